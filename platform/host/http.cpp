#include "host/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <type_traits>

#include "host/value.hpp"

namespace host {
namespace {

// The HTTP library's calls, loaded at the first request or address check rather than
// with the program: the library and the ones it needs take some 10 ms to load and bind,
// which every run of the program would pay, nearly all of them without a request.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

Curl load_curl() {
  // Kept loaded for the rest of the process.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw RuntimeError("cannot load the HTTP library {}: {}", kCurlLibrary, dlerror());
  auto bind = [library](auto& call, const char* name) {
    void* found = dlsym(library, name);
    if (found == nullptr) {
      dlclose(library);
      throw RuntimeError("the HTTP library {} has no {}", kCurlLibrary, name);
    }
    call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(found);
  };
  Curl curl{};
  bind(curl.global_init, "curl_global_init");
  bind(curl.easy_init, "curl_easy_init");
  bind(curl.easy_cleanup, "curl_easy_cleanup");
  bind(curl.easy_setopt, "curl_easy_setopt");
  bind(curl.easy_getinfo, "curl_easy_getinfo");
  bind(curl.easy_perform, "curl_easy_perform");
  bind(curl.easy_strerror, "curl_easy_strerror");
  bind(curl.free, "curl_free");
  bind(curl.slist_append, "curl_slist_append");
  bind(curl.slist_free_all, "curl_slist_free_all");
  bind(curl.url, "curl_url");
  bind(curl.url_cleanup, "curl_url_cleanup");
  bind(curl.url_get, "curl_url_get");
  bind(curl.url_set, "curl_url_set");
  // The library's own set-up, once, before any handle.
  curl.global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

// A load that fails is tried again at the next call.
const Curl& curl_api() {
  static const Curl loaded = load_curl();
  return loaded;
}

// The address as errors may show it: without its query or fragment, nor the user name
// and password that an address may carry before its host. Those may hold any character
// unescaped, "/", "?" and "#" too, so everything up to the last "@" goes, shown as
// "***@": an "@" later in the address then hides more than it must, never less. An
// address without its scheme may still begin with them.
std::string shown(const std::string& url) {
  std::string kept = url;
  const size_t authority = kept.find("://");
  const size_t from = authority == std::string::npos ? 0 : authority + 3;
  const size_t at = kept.rfind('@');
  if (at != std::string::npos && at >= from) kept.replace(from, at + 1 - from, "***@");
  const size_t rest = from;
  const size_t cut = kept.find_first_of("?#", rest);
  return cut == std::string::npos ? kept : kept.substr(0, cut);
}

// A header line that a name or value could break in two would let its text add headers
// of its own, or end the head early.
void check_header(const std::string& name, const std::string& value) {
  auto breaks = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  const bool bad_name = name.empty() || std::any_of(name.begin(), name.end(), [&](char c) {
                          return breaks(c) || c == ':' || c == ' ' || c == '\t';
                        });
  if (bad_name || std::any_of(value.begin(), value.end(), breaks)) {
    throw ValueError("refusing the header '{}': a header holds no line break or NUL, nor its name a colon or space",
                     name);
  }
}

// A method is the request line's first word: one holding a space or a line break would
// write a request line, and headers, of its own.
void check_method(const std::string& method) {
  auto in_token = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  if (method.empty() || !std::all_of(method.begin(), method.end(), in_token)) {
    throw ValueError("refusing the method {}: a method is one word of letters, digits and !#$%&'*+-.^_`|~",
                     py_repr_str(method));
  }
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts parse(const std::string& url) {
  const Curl& api = curl_api();
  std::unique_ptr<CURLU, decltype(api.url_cleanup)> handle(api.url(), api.url_cleanup);
  if (!handle || api.url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw ValueError("invalid address '{}'", shown(url));
  }
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (api.url_get(handle.get(), part, &text, 0) != CURLUE_OK) throw ValueError("invalid address '{}'", shown(url));
    *out = text;
    api.free(text);
  }
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : parts.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

// A name that resolves to this machine only: "localhost", ::1 or an address of 127/8
// (a name that merely begins with "127." may be anyone's).
bool loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

struct Sink {
  std::string* body;
  size_t max_body;
  bool overflowed = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * count;
  if (bytes > sink->max_body - sink->body->size()) {
    sink->overflowed = true;
    return 0;
  }
  sink->body->append(data, bytes);
  return bytes;
}

// The read time-out: the time since the last byte went out or came in, once connected.
// (The library's low-speed check averages over a window that an upload fills, so a
// reply that never starts would not end a POST in time.)
struct Watch {
  CURL* curl;
  double timeout;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  bool timed_out = false;
};

int watch_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* watch = static_cast<Watch*>(user);
  auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  curl_api().easy_getinfo(watch->curl, CURLINFO_CONNECT_TIME_T, &connected);
  // Connecting is bounded by the connect time-out alone.
  if (connected == 0) {
    watch->last = now;
    return 0;
  }
  if (downloaded != watch->downloaded || uploaded != watch->uploaded) {
    watch->downloaded = downloaded;
    watch->uploaded = uploaded;
    watch->last = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - watch->last).count() < watch->timeout) return 0;
  watch->timed_out = true;
  return 1;
}

struct Easy {
  const Curl& api = curl_api();
  CURL* curl = api.easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    api.slist_free_all(headers);
    if (curl) api.easy_cleanup(curl);
  }
  // The library's option call on this handle.
  template <class Value>
  void set(CURLoption option, Value value) {
    api.easy_setopt(curl, option, value);
  }
  void add_header(const std::string& line) {
    curl_slist* grown = api.slist_append(headers, line.c_str());
    if (!grown) throw RuntimeError("cannot build the request headers");
    headers = grown;
  }
};

bool names_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return true;
    }
  }
  return false;
}

void set_method(Easy& easy, const HttpRequest& request) {
  if (request.method == "GET" && request.body.empty()) {
    easy.set(CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "POST") {
    easy.set(CURLOPT_POST, 1L);
  } else {
    easy.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  easy.set(CURLOPT_POSTFIELDS, request.body.data());
}

}  // namespace

void check_address(const std::string& url) {
  UrlParts parts = parse(url);
  if (parts.scheme == "https") return;
  if (parts.scheme == "http" && loopback(parts.host)) return;
  throw ValueError("refusing '{}': only https, or http to this machine, may carry the service's requests", shown(url));
}

HttpResponse http_send(const HttpRequest& request) {
  check_address(request.url);
  check_method(request.method);
  Easy easy;
  if (!easy.curl) throw RuntimeError("cannot start an HTTP request");
  HttpResponse response;
  Sink sink{&response.body, request.max_body};

  for (const auto& [name, value] : request.headers) {
    check_header(name, value);
    easy.add_header(name + ": " + value);
  }
  // Without these the library would add a form content type and a 100-continue wait.
  if (!names_header(request.headers, "Content-Type")) easy.add_header("Content-Type:");
  easy.add_header("Expect:");

  CURL* curl = easy.curl;
  easy.set(CURLOPT_URL, request.url.c_str());
  easy.set(CURLOPT_HTTPHEADER, easy.headers);
  set_method(easy, request);
  easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
  easy.set(CURLOPT_FOLLOWLOCATION, 0L);
  easy.set(CURLOPT_SSL_VERIFYPEER, 1L);
  easy.set(CURLOPT_SSL_VERIFYHOST, 2L);
  easy.set(CURLOPT_NOSIGNAL, 1L);
  easy.set(CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  easy.set(CURLOPT_FORBID_REUSE, 1L);
  auto millis = static_cast<long>(std::ceil(request.timeout * 1000));
  easy.set(CURLOPT_CONNECTTIMEOUT_MS, millis < 1 ? 1L : millis);
  // The library calls the watch at least about once a second while nothing moves.
  Watch watch{curl, request.timeout};
  easy.set(CURLOPT_NOPROGRESS, 0L);
  easy.set(CURLOPT_XFERINFOFUNCTION, watch_progress);
  easy.set(CURLOPT_XFERINFODATA, &watch);
  easy.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  easy.set(CURLOPT_WRITEFUNCTION, write_body);
  easy.set(CURLOPT_WRITEDATA, &sink);

  CURLcode code = easy.api.easy_perform(curl);
  std::string waited = fmt::format("{} within {} s", shown(request.url), request.timeout);
  if (code == CURLE_ABORTED_BY_CALLBACK && watch.timed_out) throw ReadTimeout("read timed out: no data from " + waited);
  if (code == CURLE_OPERATION_TIMEDOUT) throw ConnectTimeout("connect timed out: no connection to " + waited);
  if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
    throw HttpError(fmt::format("the reply of {} exceeds {} bytes", shown(request.url), request.max_body));
  }
  if (code != CURLE_OK)
    throw HttpError(fmt::format("request to {} failed: {}", shown(request.url), easy.api.easy_strerror(code)));
  easy.api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string query_value_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += query_value_encode(name) + "=" + query_value_encode(value);
  }
  return query;
}

}  // namespace host
