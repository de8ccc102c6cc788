// A loopback HTTP server for the clients' tests: it records every request, serves canned
// replies per path in order (the last one repeating) and stalls before a reply on demand,
// so that read time-outs can be shown without a real service.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string path;
  // The path with its query as sent, undecoded.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (any letter case), empty when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

struct CannedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // Seconds to wait before answering; the wait ends early when the server stops.
  double stall_seconds = 0;
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string base_url() const;
  // Queues a reply for requests to `path` (without the query); a path with no reply
  // answers 404.
  void reply(const std::string& path, CannedReply reply);
  std::vector<RecordedRequest> requests() const;
  // The requests to one path, in order.
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  CannedReply next_reply(const std::string& path);
  void stall(double seconds);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<CannedReply>> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace test_support
