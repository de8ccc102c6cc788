/*
 * Sends named calls to the data service as authenticated HTTP requests and decodes the replies. A
 * call finds its table entry, RequestCall lays the caller's keywords over the entry's defaults,
 * and request adds the access token, sends, and hands the reply to handle_response. Tokens come
 * from a cache shared by all clients or, when it has none, from an exchange with the service, so a
 * client must be logged in first, by login or by the token file its constructor reads. zt_api
 * gives one client for the whole process.
 */
#include "corvanta/mod/zentro/utils/ztrpc.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "host/base64.hpp"
#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/json.hpp"
#include "host/msgpack.hpp"
#include "host/pickle.hpp"
#include "host/utf8.hpp"
#include "host/zlib.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

// Seconds, for a call where neither the table entry nor the caller's `_timeout` gives a limit.
constexpr double kDefaultTimeout = 10;
// No time-out is fixed for the login and token exchanges; this one keeps a dead
// service from holding the caller for ever.
constexpr double kLoginTimeout = 30;

// The access tokens, one per base address and login, so that one server's token never
// goes to another, nor one user's to a client logged in as another. Guarded while read or
// stored, not during an exchange.
class TokenCache {
 public:
  // The base address and the login's refresh token.
  using Key = std::pair<std::string, std::string>;

  // Returns a copy, which stays good after the lock is left. A token whose age has reached
  // kTokenLifetime counts as missing and is dropped. Ages are measured on the steady clock, so
  // setting the system time neither prolongs nor ends a token.
  std::optional<std::string> find(const Key& key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (host::clock().steady_time() - found->second.stored >= APIClient::kTokenLifetime) {
      entries_.erase(found);
      return std::nullopt;
    }
    return found->second.token;
  }
  void store(const Key& key, std::string token) {
    std::lock_guard lock(mutex_);
    entries_[key] = Entry{std::move(token), host::clock().steady_time()};
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::string token;
    double stored;
  };
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

// One cache for the process: a login or logout through one client also drops the tokens of the
// others, which then exchange again at their next request.
TokenCache& token_cache() {
  static TokenCache cache;
  return cache;
}

// The sizes must be compared first, because std::equal reads as many characters of `b` as `a` has.
// The casts are needed since tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header of the same name (in any letter case) is replaced in place.
void set_header(host::HttpHeaders& headers, const std::string& name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (same_name(key, name)) {
      key = name;
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(name, std::move(value));
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The body of a failed reply in the client's encoding, strictly.
std::string decode_text(const std::string& body, const std::string& encoding) {
  // Upper-cased so that "utf-8" and "UTF-8" are the same. A name outside the two groups below
  // fails even when the body is plain ASCII.
  std::string name = upper(encoding);
  if (name == "UTF-8" || name == "UTF8" || name == "UTF_8") {
    if (!host::is_valid_utf8(body)) throw host::ValueError("'utf-8' codec can't decode the reply body");
    return body;
  }
  if (name == "ASCII" || name == "US-ASCII") {
    for (unsigned char c : body) {
      if (c >= 0x80) throw host::ValueError("'ascii' codec can't decode the reply body");
    }
    return body;
  }
  throw host::LookupError("unknown encoding: {}", encoding);
}

// Accepts the number as an integer or a float; the text "200" counts as a failure.
bool code_is_200(const host::Value& code) {
  return (code.is_int() && code.as_int() == 200) || (code.is_float() && code.as_float() == 200.0);
}

std::string text_to_write(const host::Value& value) {
  if (!value.is_str()) throw host::TypeError("write() argument must be str, not {}", host::type_name(value.type()));
  return value.as_str();
}

struct RequestOptions {
  std::string method = "POST";
  std::string path;
  host::HttpHeaders headers;
  double timeout = kDefaultTimeout;
  int64_t timeout_retry = 1;
  host::Dict params;
};

// Splits `_request`'s keywords from the request's parameters, checking their types
// before anything is sent.
RequestOptions options_of(const host::Dict& kwargs) {
  RequestOptions options;
  for (const auto& [key, value] : kwargs) {
    if (key == "_method") {
      options.method = value.as_str();
    } else if (key == "_path") {
      options.path = value.as_str();
    } else if (key == "_headers") {
      if (!value.is_dict()) throw host::TypeError("'{}' object is not a mapping", host::type_name(value.type()));
      for (const auto& [name, text] : value.as_dict()) options.headers.emplace_back(name, text.py_str());
    } else if (key == "_timeout") {
      options.timeout = value.to_double();
    } else if (key == "_timeout_retry") {
      options.timeout_retry = value.as_int();
    } else {
      // Everything else goes to the service as a parameter, including an unknown name that starts
      // with an underscore.
      options.params.set(key, value);
    }
  }
  return options;
}

}  // namespace

Reply RequestCall::operator()(const host::Dict& kwargs) const {
  // Defaults go in first and the caller's keywords last, so the caller wins: run_api has 30
  // seconds, but with `_timeout` 5 it is sent with 5. An entry without a time-out sets none and
  // leaves the choice to RequestOptions.
  host::Dict merged;
  merged.set("_method", std::string(entry_.method));
  merged.set("_path", std::string(entry_.path));
  if (entry_.timeout) merged.set("_timeout", *entry_.timeout);
  for (const auto& [key, value] : kwargs) merged.set(key, value);
  return client_.request(merged);
}

const std::vector<RequestEntry>& APIClient::request_methods() {
  static const std::vector<RequestEntry> table = {
      {"api_usage", "POST", "api/sdk_api_usage", std::nullopt},
      {"instruments", "POST", "api/sdk_instruments", std::nullopt},
      {"trading_dates", "POST", "api/sdk_trading_dates", std::nullopt},
      {"sidehdf", "POST", "api/sdk_sidehdf", std::nullopt},
      {"tessmar_request", "POST", "api/sdk_tessmar_request", std::nullopt},
      {"data_array", "POST", "api/sdk_data_array", std::nullopt},
      {"all_api", "POST", "api/sdk_all_api", 30},
      {"run_api", "POST", "api/sdk_run_api", 30},
      {"trade_api", "POST", "api/sdk_trade_api", 30},
      {"upload_file", "POST", "api/sdk_upload_file", 30},
      {"download_file", "POST", "api/sdk_download_file", 30},
      {"get_fundamentals", "POST", "api/sdk_get_fundamentals", 60},
  };
  return table;
}

std::string APIClient::base_url_from(const EnvLookup& env) {
  return env("CORVANTA_URL").value_or(std::string(kDefaultBaseUrl));
}

const std::string& APIClient::class_base_url() {
  // The environment is read once, when the first client without its own address needs it; later
  // changes to the variable have no effect in this process.
  static const std::string value = base_url_from(process_env());
  return value;
}

// An empty `base_url` counts as none given. Nothing is sent from here, and a missing token file is
// no error: the client just starts logged out.
APIClient::APIClient(std::string encoding, std::optional<std::string> base_url)
    : encoding_(std::move(encoding)),
      base_url_(base_url && !base_url->empty() ? *base_url : class_base_url()),
      token_file_(join_path(setting().ROOT_PATH, "auth")),
      notice_file_(join_path(setting().ROOT_PATH, "notice")) {
  if (std::filesystem::exists(token_file_)) {
    std::string token = host::read_file(token_file_);
    if (!host::is_valid_utf8(token)) throw host::ValueError("the token file {} is not UTF-8 text", token_file_);
    // Both tokens start out equal but part later: each exchange replaces the refresh token, while
    // the login token stays fixed as part of the cache key.
    refresh_token_.set(token);
    login_token_.set(std::move(token));
  }
}

RequestCall APIClient::method(std::string_view func) const {
  for (const RequestEntry& entry : request_methods()) {
    if (entry.name == func) return RequestCall(*this, entry);
  }
  throw host::APIException("该方法({})暂不支持.", func);
}

Reply APIClient::call(std::string_view func, const host::Dict& kwargs) const { return method(func)(kwargs); }

Reply APIClient::request(const host::Dict& kwargs) const {
  RequestOptions options = options_of(kwargs);
  host::HttpRequest http;
  http.method = upper(options.method);
  http.url = compose_url(options.path);
  http.headers = {{"serialize-type", "0"}, {"x-consumer-sdk-version", std::string(kPackageVersion)}};
  // get_token may itself send an exchange first, and throws when the client is not logged in.
  http.headers.emplace_back("Authorization", "Bearer " + get_token());
  // Applied last, so a caller's header replaces one set above, the Authorization header included,
  // whatever its letter case.
  for (auto& [name, value] : options.headers) set_header(http.headers, name, std::move(value));
  http.body = host::pickle_dumps(options.params);
  http.timeout = options.timeout;
  http.max_body = kMaxReplyBody;
  // The count is of extra attempts. With the default of 1 the loop sends once, and after a read
  // time-out the send below is the second and last, whose time-out reaches the caller. With 0 or
  // less there is just that one send. Each attempt has the full time-out to itself.
  for (int64_t retries = options.timeout_retry; retries > 0; --retries) {
    try {
      return handle_response(host::http_send(http));
    } catch (const host::ReadTimeout&) {
      // Retried at once; every other failure is the caller's.
    }
  }
  return handle_response(host::http_send(http));
}

// Undoes the layers in order: a pickle holding bytes, zlib, then msgpack or a second pickle. A
// status other than 200 skips all that, and its body becomes the error text.
Reply APIClient::handle_response(const host::HttpResponse& response) const {
  if (response.status != 200) throw host::APIException(decode_text(response.body, encoding_));
  host::Unpickled outer = host::pickle_loads(response.body);
  const auto* value = std::get_if<host::Value>(&outer);
  if (!value || !value->is_bytes()) {
    std::string_view type = value ? host::type_name(value->type()) : "DataFrame";
    throw host::TypeError("a bytes-like object is required, not '{}'", type);
  }
  // The size limit on the reply bounds only the compressed bytes, so the expanded payload needs
  // its own.
  std::string payload = host::zlib_decompress(value->as_bytes().data, kMaxPayload);
  try {
    // msgpack has to be tried first. A payload that is neither form ends in the error of the
    // pickle reader below.
    return host::msgpack_loads(payload);
  } catch (const host::Error&) {
    // A pickled payload: its protocol marker reads as an empty map with bytes left over.
  }
  host::Unpickled inner = host::pickle_loads(payload);
  if (auto* frame = std::get_if<host::Frame>(&inner)) return std::move(*frame);
  return std::get<host::Value>(std::move(inner));
}

std::string APIClient::passport(const std::string& username, const std::string& password) {
  return host::base64_encode(host::pickle_dumps_tuple({username, password}));
}

// Both actions use the same path and the same "passport" field: "login" puts the encoded name and
// password there, "refresh" the current refresh token. The HTTP status is not looked at; callers
// judge by meta.code in the body.
host::Value APIClient::post_login_json(const std::string& passport, std::string_view action) const {
  host::HttpRequest http;
  http.method = "POST";
  http.url = compose_url("login");
  http.headers = {{"Content-Type", "application/json"}};
  http.body = host::json_dumps(host::Value::dict({{"passport", passport}, {"action", action}}));
  http.timeout = kLoginTimeout;
  http.max_body = kMaxReplyBody;
  return host::json_loads(host::http_send(http).body);
}

void APIClient::write_notice(const host::Value& data) const {
  host::Value notice = data.get("notice");
  // Without a notice in the reply, the file keeps the previous one.
  if (!notice.is_none()) host::replace_file(notice_file_, text_to_write(notice));
}

bool APIClient::login(const std::string& username, const std::string& password) {
  host::Value reply = post_login_json(passport(username, password), "login");
  if (!code_is_200(reply.at("meta").at("code"))) {
    const host::Value& data = reply.at("data");
    // A non-empty `data` is taken as the error text before the general message.
    if (data.truthy()) throw host::APIException(data.py_str());
    throw host::APIException(reply.at("meta").at("message").py_str());
  }
  const host::Value& data = reply.at("data");
  // Read and type-checked before anything changes, so a refused login or a reply with a token that
  // is not text leaves the previous login in place.
  std::string token = text_to_write(data.at("token"));
  // An access token of the previous login must not outlive it.
  token_cache().clear();
  refresh_token_.set(token);
  login_token_.set(token);
  host::replace_file(token_file_, token, {.new_mode = std::nullopt, .force_mode = 0600});
  write_notice(data);
  return true;
}

std::string APIClient::exchange() const {
  const std::optional<std::string> held = refresh_token_.get();
  if (!held) throw host::APIException("账号未登录, 请先登录!");
  host::Value reply = post_login_json(*held, "refresh");
  if (!code_is_200(reply.at("meta").at("code"))) throw host::APIException("账号认证失败, 请重新登录!");
  const host::Value& data = reply.at("data");
  std::string token = text_to_write(data.at("token"));
  // The token just received serves twice: the caller uses it for access, and the next exchange
  // presents it as the refresh token. The token file is not rewritten and keeps the token of the
  // login.
  refresh_token_.set(token);
  write_notice(data);
  return token;
}

std::string APIClient::get_token() const {
  const std::optional<std::string> login = login_token_.get();
  if (!login) return exchange();
  // Keyed by the login token because the refresh token changes with every exchange; a key made
  // from that would miss each time.
  const TokenCache::Key key{base_url_, *login};
  if (auto cached = token_cache().find(key)) return *cached;
  // No lock is held here, so two threads that both miss each make an exchange, and the later store
  // wins.
  std::string token = exchange();
  token_cache().store(key, token);
  return token;
}

// Memory is cleared before the file is touched, so the client is logged out even if the removal
// fails. A file already gone is accepted, which lets logout be repeated.
void APIClient::logout() {
  token_cache().clear();
  refresh_token_.set(std::nullopt);
  login_token_.set(std::nullopt);
  // Copies of a token that killed writers of the file left in their temporaries.
  host::remove_stale_temporaries(token_file_);
  if (::unlink(token_file_.c_str()) != 0 && errno != ENOENT) throw host::os_error("remove", token_file_);
}

// Logins are kept: the next request of a logged-in client makes a new exchange.
void clear_token_cache() { token_cache().clear(); }

namespace {

// Use only with zt_api_mutex held, as both functions below do; the slot has no lock of its own.
std::unique_ptr<APIClient>& zt_api_slot() {
  static std::unique_ptr<APIClient> client;
  return client;
}

std::mutex& zt_api_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// Built at the first call, which is when the token file is read. If the constructor throws, the
// slot stays empty and the next call tries again.
APIClient& zt_api() {
  std::lock_guard lock(zt_api_mutex());
  if (!zt_api_slot()) zt_api_slot() = std::make_unique<APIClient>();
  return *zt_api_slot();
}

// Destroys the client, so references obtained from zt_api() must no longer be in use. The next
// zt_api() reads the token file afresh; the token cache is left as it is.
void reset_zt_api() {
  std::lock_guard lock(zt_api_mutex());
  zt_api_slot().reset();
}

}  // namespace corvanta::mod::zentro::utils
