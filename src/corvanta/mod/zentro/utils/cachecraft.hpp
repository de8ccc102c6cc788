// Memoised members (per object or per class, with or without a lifetime), a live view of
// a mapping, the process-wide text-keyed result cache, copy-returning wrappers and the
// retry wrappers that the other modules build on.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro::utils {

namespace detail {

// The lock of one memo. A copy of a memo is a memo of its own with a lock of its own.
struct MemoLock : std::mutex {
  MemoLock() = default;
  MemoLock(const MemoLock&) : std::mutex() {}
  MemoLock& operator=(const MemoLock&) { return *this; }
};

}  // namespace detail

// The lock of a memo that its owner reads from one thread at a time: it locks nothing.
struct NoMemoLock {
  void lock() {}
  void unlock() {}
};

// `lazy_property`:
// "lazy_property for lazy load only once": a member whose value is computed on first read
// and is then an ordinary value of the object: it can be replaced, and after `reset` the
// next read computes it again.
template <class T>
class LazyProperty {
 public:
  template <class F>
  const T& get(F&& func) {
    if (!value_) value_.emplace(std::forward<F>(func)());
    return *value_;
  }
  void set(T value) { value_ = std::move(value); }
  void reset() { value_.reset(); }
  bool has_value() const { return value_.has_value(); }

 private:
  std::optional<T> value_;
};

// `lazyval`:
// "Decorator that marks that an attribute of an instance should not be
// computed until needed, and that the value should be memoized."
// Held as a member, so the memo goes with its object. It has no setter: the value is
// read-only. `erase` drops it so that the next read computes anew.
// Threads that read it at once, the first time, may each run the function; the first
// value stored is the one kept, so that no reader's reference is replaced under it.
template <class T>
class LazyVal {
 public:
  template <class F>
  const T& get(F&& func) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return *value_;
    }
    T fresh = std::forward<F>(func)();
    std::lock_guard lock(mutex_);
    if (!value_) value_.emplace(std::move(fresh));
    return *value_;
  }
  // Fails with a KeyError when nothing is memoised.
  void erase() {
    std::lock_guard lock(mutex_);
    if (!value_) throw host::KeyError("<lazyval>");
    value_.reset();
  }

 private:
  detail::MemoLock mutex_;
  std::optional<T> value_;
};

// `classlazyval`:
// "Decorator that marks that an attribute of a class should not be
// computed until needed, and that the value should be memoized."
// Held as a static member; each class it is read through (a subclass included) gets a
// value of its own, computed by the function given that class.
template <class T>
class ClassLazyVal {
 public:
  template <class F>
  const T& get(std::type_index owner, F&& func) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = values_.find(owner); found != values_.end()) return found->second;
    }
    T fresh = std::forward<F>(func)(owner);
    std::lock_guard lock(mutex_);
    return values_.emplace(owner, std::move(fresh)).first->second;
  }
  // Fails with a KeyError when nothing is memoised for `owner`.
  void erase(std::type_index owner) {
    std::lock_guard lock(mutex_);
    if (values_.erase(owner) == 0) throw host::KeyError(owner.name());
  }

 private:
  detail::MemoLock mutex_;
  std::map<std::type_index, T> values_;
};

namespace detail {

// A memo stamped with the clock time at which the read that computed it began. A value
// is fresh while its age is at most the lifetime; no lifetime (or zero) never expires.
template <class T, class Lock = MemoLock>
class StampedValue {
 public:
  // A copy of the memo, taken under its lock.
  template <class F>
  T get(std::optional<double> ttl, F&& func) {
    std::unique_lock lock(mutex_);
    return refresh(ttl, std::forward<F>(func), lock);
  }
  // The memo itself, valid until a later read replaces it.
  template <class F>
  const T& get_ref(std::optional<double> ttl, F&& func) {
    std::unique_lock lock(mutex_);
    return refresh(ttl, std::forward<F>(func), lock);
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return !value_;
  }
  // The memo as it stands, its lifetime not looked at; null when nothing is memoised.
  const T* peek() const {
    std::lock_guard lock(mutex_);
    return value_ ? &value_->first : nullptr;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  // The memo, made anew when it is missing or stale. The function runs without the lock,
  // so threads that find it stale at once may each run it; a fresh value that another
  // stored meanwhile is kept.
  template <class F>
  const T& refresh(std::optional<double> ttl, F&& func, std::unique_lock<Lock>& lock) {
    double now = host::clock().coarse_time();
    if (value_ && !expired(ttl, now)) return value_->first;
    lock.unlock();
    T fresh = std::forward<F>(func)();
    lock.lock();
    if (!value_ || expired(ttl, host::clock().coarse_time())) value_.emplace(std::move(fresh), now);
    return value_->first;
  }
  bool expired(std::optional<double> ttl, double now) const { return ttl && *ttl != 0 && *ttl < now - value_->second; }

  mutable Lock mutex_;
  std::optional<std::pair<T, double>> value_;
};

}  // namespace detail

// `ttllazyval`:
// "Decorator that marks that an attribute of an instance should not be
// computed until needed, and that the value should be memoized, add ttl support."
// Reads return a copy, since a later read may replace the memo; hold large values
// through a shared pointer. A failing recompute keeps the stale value. `Lock` is
// NoMemoLock for an owner that reads the memo from one thread at a time and would
// rather not pay for a lock at every read.
template <class T, class Lock = detail::MemoLock>
class TtlLazyVal {
 public:
  TtlLazyVal() = default;
  explicit TtlLazyVal(double ttl) : ttl_(ttl) {}

  template <class F>
  T get(F&& func) {
    return value_.get(ttl_, std::forward<F>(func));
  }
  // The memo itself, valid until a later read replaces it: for callers that only look
  // inside it at once.
  template <class F>
  const T& get_ref(F&& func) {
    return value_.get_ref(ttl_, std::forward<F>(func));
  }
  // The memo as it stands, valid until a later read replaces it, without a look at its
  // lifetime (which reads the clock); null when nothing is memoised.
  const T* peek() const { return value_.peek(); }
  // Fails with a KeyError when nothing is memoised.
  void erase() {
    if (value_.empty()) throw host::KeyError("<ttllazyval>");
    value_.reset();
  }
  std::optional<double> ttl() const { return ttl_; }

 private:
  std::optional<double> ttl_;
  detail::StampedValue<T, Lock> value_;
};

// `classttllazyval`:
// "Decorator that marks that an attribute of a class should not be
// computed until needed, and that the value should be memoized."
// The per-class form of `ttllazyval`.
template <class T>
class ClassTtlLazyVal {
 public:
  ClassTtlLazyVal() = default;
  explicit ClassTtlLazyVal(double ttl) : ttl_(ttl) {}

  template <class F>
  T get(std::type_index owner, F&& func) {
    detail::StampedValue<T>* value;
    {
      std::lock_guard lock(mutex_);
      value = &values_[owner];
    }
    return value->get(ttl_, [&] { return std::forward<F>(func)(owner); });
  }
  // Fails with a KeyError when nothing is memoised for `owner`.
  void erase(std::type_index owner) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(owner);
    if (found == values_.end() || found->second.empty()) throw host::KeyError(owner.name());
    values_.erase(found);
  }
  std::optional<double> ttl() const { return ttl_; }

 private:
  std::optional<double> ttl_;
  detail::MemoLock mutex_;
  std::map<std::type_index, detail::StampedValue<T>> values_;
};

// A live view of a mapping: every use asks the function for the mapping afresh, so a
// view kept for long always reads the mapping that is current at the time of use.
template <class Map>
class ActiveDescriptor {
 public:
  using Mapping = std::shared_ptr<const Map>;
  using Entry = std::shared_ptr<const typename Map::mapped_type>;

  explicit ActiveDescriptor(std::function<Mapping()> func) : func_(std::move(func)) {}

  // The fresh mapping itself.
  Mapping mapping() const { return func_(); }
  // The entry under `key`, null when absent; it keeps the mapping it came from alive.
  Entry get(const typename Map::key_type& key) const {
    Mapping map = func_();
    auto found = map->find(key);
    if (found == map->end()) return nullptr;
    return Entry(map, &found->second);
  }
  // The entry under `key`; fails with a KeyError naming the key when absent.
  Entry operator[](const typename Map::key_type& key) const {
    Entry entry = get(key);
    if (!entry) throw host::KeyError(host::Value(key).py_repr());
    return entry;
  }

 private:
  std::function<Mapping()> func_;
};

// `activedictval`:
// Hands out live views of the mapping that a member function of `Owner` returns. Making a
// view runs nothing; each use of the view calls the member function once. A view shares
// the ownership of its instance, so that it reads a live object for as long as it is
// kept; an owner that keeps views of itself (in the stores it holds) must drop them to
// be freed.
template <class Map, class Owner>
class ActiveDictVal {
 public:
  using Func = std::shared_ptr<const Map> (Owner::*)();

  explicit ActiveDictVal(Func func) : func_(func) {}

  ActiveDescriptor<Map> get(std::shared_ptr<Owner> instance) const {
    return ActiveDescriptor<Map>([func = func_, instance = std::move(instance)] { return ((*instance).*func)(); });
  }

 private:
  Func func_;
};

// A least-recently-used cache of results of any type, keyed by text.
class LRUCache {
 public:
  explicit LRUCache(size_t capacity) : capacity_(capacity) {}

  // The stored result under `key` (now the most recently used), or nothing.
  std::optional<std::any> find(const std::string& key);
  // Stores `value`, evicting the least recently used entry when the cache is full.
  void store(const std::string& key, std::any value);
  size_t size() const;

 private:
  using Entries = std::list<std::pair<std::string, std::any>>;

  size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::unordered_map<std::string, Entries::iterator> index_;
};

// `GLOBAL_CACHE`: the cache of every GlobalCache function, 128 results in all, for the
// process.
LRUCache& global_cache();

namespace detail {

template <class A>
std::string argument_repr(const A& argument) {
  return host::Value(argument).py_repr();
}

// The text form of the tuple of positional arguments: "()", "(1,)", "(1, 2)".
template <class... A>
std::string arguments_repr(const A&... arguments) {
  std::vector<std::string> parts{argument_repr(arguments)...};
  std::string text = "(";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
  if (parts.size() == 1) text += ",";
  return text + ")";
}

}  // namespace detail

// `global_cache`:
// A function whose results are memoised in global_cache() under "name-(args)-{}". Arguments
// count as equal when their text forms are; a hit hands out the very stored result.
template <class F>
class GlobalCache {
 public:
  GlobalCache(std::string name, F f) : name_(std::move(name)), f_(std::move(f)) {}

  const std::string& name() const { return name_; }

  template <class... A>
  auto operator()(const A&... arguments) const {
    using Result = std::decay_t<std::invoke_result_t<const F&, const A&...>>;
    using Stored = std::shared_ptr<const Result>;
    std::string key = name_ + "-" + detail::arguments_repr(arguments...) + "-{}";
    if (auto hit = global_cache().find(key)) return stored<Stored>(*hit, key);
    Stored result = std::make_shared<const Result>(f_(arguments...));
    global_cache().store(key, result);
    return result;
  }

 private:
  template <class Stored>
  static Stored stored(const std::any& value, const std::string& key) {
    if (const Stored* found = std::any_cast<Stored>(&value)) return *found;
    throw host::TypeError("cached result of another type under {}", key);
  }

  std::string name_;
  F f_;
};

namespace detail {

template <class T, class = void>
struct IsPointerLike : std::false_type {};
template <class T>
struct IsPointerLike<T, std::void_t<typename T::element_type>> : std::true_type {};

}  // namespace detail

// Wraps `func` so that every call returns a new shallow copy of its result: a container
// held by a memo beneath is never handed out itself. A result held through a pointer is
// copied from what it points to; a null one fails with a TypeError, having nothing to copy.
template <class F>
auto copy_val(F func) {
  return [func = std::move(func)](auto&&... arguments) {
    decltype(auto) result = func(std::forward<decltype(arguments)>(arguments)...);
    using Result = std::decay_t<decltype(result)>;
    if constexpr (detail::IsPointerLike<Result>::value) {
      if (!result) throw host::TypeError("copy_val: the result is null, nothing to copy");
      return std::remove_const_t<typename Result::element_type>(*result);
    } else {
      return Result(result);
    }
  };
}

// What the retry wrappers announce their waits through; the engine's system log unless
// the caller gives another.
using WarnFn = std::function<void(const std::string& text)>;
WarnFn system_log_warn();

namespace detail {

// `delay` as the host runtime's int() writes it: cut toward zero, every digit kept.
std::string whole_seconds_text(double delay);
// Fails with a ValueError for a negative wait, as the host's sleep does.
void wait(double seconds);
// True when `error` is of one of `kinds`; a non-host exception matches only Exception.
bool matches(const std::exception& error, const std::vector<host::ErrorKind>& kinds);

// What both retry decorators are made with, held unchanged by every wrapper.
struct RetrySettings {
  int64_t tries;
  double delay;
  double backoff;
  WarnFn logger;
};

// The attempts of one call of a wrapper: `tries` in all, the last one unguarded, and
// before each further attempt a warning and a wait that grows by `backoff`.
class Attempts {
 public:
  explicit Attempts(const RetrySettings& settings)
      : settings_(settings), tries_left_(settings.tries), delay_(settings.delay) {}

  bool guarded() const { return tries_left_ > 1; }
  // Announces the wait, `cause` leading the text, then waits.
  void pause(const std::string& cause) {
    settings_.logger(cause + "Retrying in " + whole_seconds_text(delay_) + " seconds...");
    wait(delay_);
    --tries_left_;
    delay_ *= settings_.backoff;
  }

 private:
  const RetrySettings& settings_;
  int64_t tries_left_;  // `mtries`
  double delay_;        // `mdelay`
};

}  // namespace detail

// `deco_retry`:
// The decorator `retry` makes: the wrapper `f_retry` calls `f` up to `tries` times while
// it raises an exception of one of the kinds of `except_check`, warning and waiting
// before each further attempt; the last attempt is not guarded.
class DecoRetry {
 public:
  DecoRetry(std::vector<host::ErrorKind> except_check, detail::RetrySettings settings)
      : except_check_(std::move(except_check)), settings_(std::move(settings)) {}

  template <class F>
  auto operator()(F f) const {
    return [self = *this, f = std::move(f)](auto&&... arguments) {
      for (detail::Attempts attempts(self.settings_); attempts.guarded();) {
        try {
          return f(arguments...);
        } catch (const std::exception& e) {
          if (!detail::matches(e, self.except_check_)) throw;
          attempts.pause(std::string(e.what()) + ", ");
        }
      }
      return f(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  std::vector<host::ErrorKind> except_check_;
  detail::RetrySettings settings_;
};

inline DecoRetry retry(std::vector<host::ErrorKind> except_check = {host::ErrorKind::Exception}, int64_t tries = 1,
                       double delay = 1, double backoff = 1, WarnFn logger = system_log_warn()) {
  return DecoRetry(std::move(except_check), {tries, delay, backoff, std::move(logger)});
}

// `deco_retry_on_result`:
// The decorator `retry_on_result` makes: the wrapper calls `f` up to `tries` times while
// its result equals `except_result`, and hands out `except_return` (when given) if the
// last result still does. Exceptions of `f` are not caught.
template <class R>
class DecoRetryOnResult {
 public:
  DecoRetryOnResult(R except_result, std::optional<R> except_return, detail::RetrySettings settings)
      : except_result_(std::move(except_result)),
        except_return_(std::move(except_return)),
        settings_(std::move(settings)) {}

  template <class F>
  auto operator()(F f) const {
    return [self = *this, f = std::move(f)](auto&&... arguments) -> R {
      for (detail::Attempts attempts(self.settings_); attempts.guarded();) {
        R result = f(arguments...);
        if (!(result == self.except_result_)) return result;
        attempts.pause("");
      }
      R result = f(std::forward<decltype(arguments)>(arguments)...);
      if (self.except_return_ && result == self.except_result_) return *self.except_return_;
      return result;
    };
  }

 private:
  R except_result_;
  std::optional<R> except_return_;
  detail::RetrySettings settings_;
};

template <class R>
DecoRetryOnResult<R> retry_on_result(R except_result, std::optional<R> except_return = std::nullopt, int64_t tries = 1,
                                     double delay = 1, double backoff = 1, WarnFn logger = system_log_warn()) {
  return DecoRetryOnResult<R>(std::move(except_result), std::move(except_return),
                              {tries, delay, backoff, std::move(logger)});
}

}  // namespace corvanta::mod::zentro::utils
