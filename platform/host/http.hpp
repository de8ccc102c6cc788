// One HTTP exchange over libcurl, with the safety the system's clients share: TLS always
// verified, no redirects followed, plain http only to this machine, separate connect and
// read time-outs and a cap on the reply body. No connection outlives its request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error.hpp"

namespace host {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order. No content type is sent unless one is named here.
  HttpHeaders headers;
  std::string body;
  // Seconds allowed for connecting, and again for each wait for reply data.
  double timeout = 10;
  size_t max_body = size_t{64} << 20;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Failures of the exchange itself (an OSError); the messages name the address without
// its query, and never a header or body.
class HttpError : public Error {
 public:
  explicit HttpError(const std::string& message) : Error(ErrorKind::OSError, message) {}
};
// The server did not accept the connection in time.
class ConnectTimeout : public HttpError {
 public:
  using HttpError::HttpError;
};
// The server accepted the connection but sent no data within the time-out.
class ReadTimeout : public HttpError {
 public:
  using HttpError::HttpError;
};

// An address the clients may reach: https anywhere, http only to a loopback host.
// Anything else fails with a ValueError before any connection is made.
// The first call of this or http_send loads the HTTP library: a threaded process that
// forks a child which sends requests, without exec, calls it before forking, since the
// child of a threaded process cannot safely load libraries.
void check_address(const std::string& url);

// Sends the request and returns the status and body, whatever the status.
HttpResponse http_send(const HttpRequest& request);

// `text` UTF-8 percent-encoded as one query value (a space as "+").
std::string query_value_encode(std::string_view text);

// `params` as form values ("a=1&b=x+y"), UTF-8 percent-encoded, in their order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace host
