// The client of the platform's HTTP services: the request table through which every
// remote call of the system goes, the decoding of replies, and the login with its
// refresh and access tokens. `zt_api()` is the process's one client.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvanta/mod/zentro/setting.hpp"
#include "host/frame.hpp"
#include "host/http.hpp"
#include "host/value.hpp"

namespace corvanta::mod::zentro::utils {

// `__version__` of the package, sent with every service request.
inline constexpr std::string_view kPackageVersion = "1.0.0";

// The platform's SDK endpoint, used when CORVANTA_URL is not set.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.corvanta.example/sdk/";

// A decoded reply: plain data, or the data frame of a table reply.
using Reply = std::variant<host::Value, host::Frame>;

// One entry of `request_methods`: "_method", "_path" and, for some, "_timeout".
struct RequestEntry {
  std::string_view name;
  std::string_view method;
  std::string_view path;
  std::optional<double> timeout;
};

class APIClient;

// What a request name of the table yields: calling it posts one request whose
// parameters are the keyword arguments (`kwargs`), after the entry's own keys.
class RequestCall {
 public:
  RequestCall(const APIClient& client, const RequestEntry& entry) : client_(client), entry_(entry) {}
  Reply operator()(const host::Dict& kwargs = {}) const;

 private:
  const APIClient& client_;
  const RequestEntry& entry_;
};

class APIClient {
 public:
  static constexpr double kTokenLifetime = 7200;
  // Bounds on a reply: its body, and the payload that body inflates to.
  static constexpr size_t kMaxReplyBody = size_t{256} << 20;
  static constexpr size_t kMaxPayload = size_t{1} << 30;

  // `request_methods`, in its order.
  static const std::vector<RequestEntry>& request_methods();
  // The class-level base address: CORVANTA_URL when set (even to the empty text), else
  // the default. The process's value is read once, at first use.
  static std::string base_url_from(const EnvLookup& env);
  static const std::string& class_base_url();

  // Reads the token file of the settings root when it exists; a file that exists but
  // cannot be read fails here.
  explicit APIClient(std::string encoding = "utf-8", std::optional<std::string> base_url = std::nullopt);

  const std::string& encoding() const { return encoding_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& token_file() const { return token_file_; }
  const std::string& notice_file() const { return notice_file_; }
  std::optional<std::string> refresh_token() const { return refresh_token_.get(); }

  // `__getattr__`: the callable of a request name; any other name fails with an
  // APIException "该方法(<name>)暂不支持.".
  RequestCall method(std::string_view func) const;
  // `getattr(client, func)(**kwargs)`.
  Reply call(std::string_view func, const host::Dict& kwargs = {}) const;

  // `_request`: the keys "_method", "_path", "_headers", "_timeout" and "_timeout_retry"
  // of `kwargs` set the request; the others, in their order, are its pickled body.
  Reply request(const host::Dict& kwargs) const;
  // `_handle_response`.
  Reply handle_response(const host::HttpResponse& response) const;
  // `_compose_url`: plain joining, no separator added or removed.
  std::string compose_url(std::string_view path) const { return base_url_ + std::string(path); }

  bool login(const std::string& username, const std::string& password);
  // `_get_token`: the access token, from the cache or from a new exchange.
  std::string get_token() const;
  // Forgets the tokens and removes the token file, with the copies of it that killed
  // writers left in their temporaries.
  void logout();

  // The login passport: the pickled pair (username, password) in Base64.
  static std::string passport(const std::string& username, const std::string& password);

 private:
  host::Value post_login_json(const std::string& passport, std::string_view action) const;
  std::string exchange() const;
  void write_notice(const host::Value& data) const;

  std::string encoding_;
  std::string base_url_;
  std::string token_file_;
  // A text that threads read and replace at once: copies are made under its lock.
  class SharedText {
   public:
    SharedText() = default;
    SharedText(const SharedText& other) : text_(other.get()) {}
    SharedText& operator=(const SharedText& other) {
      set(other.get());
      return *this;
    }
    std::optional<std::string> get() const {
      std::lock_guard lock(mutex_);
      return text_;
    }
    void set(std::optional<std::string> text) {
      std::lock_guard lock(mutex_);
      text_ = std::move(text);
    }

   private:
    mutable std::mutex mutex_;
    std::optional<std::string> text_;
  };

  // Replaced by the token exchange, which `get_token` runs for a const client too, from
  // any number of threads at once.
  mutable SharedText refresh_token_;
  // The refresh token of the login, as the token file or login gave it: clients of one
  // login share its access token, clients of others never see it.
  // Read by requests on any thread while a login or logout may replace it.
  SharedText login_token_;
  std::string notice_file_;
};

// Empties the access-token cache that all clients share.
void clear_token_cache();

// `zt_api`: the process's client, made with the default arguments at first use.
APIClient& zt_api();
// Makes the next `zt_api()` build a new client (after tests changed the settings root
// or the token file).
void reset_zt_api();

}  // namespace corvanta::mod::zentro::utils
