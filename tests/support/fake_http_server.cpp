/*
 * Serves queued replies over HTTP on a free loopback port and keeps what it was asked. GET and
 * POST share one handler, which stores the request, takes the next reply for its path, waits out
 * that reply's stall and then answers. The test and the server's threads share the requests, the
 * replies and the stop flag under one mutex. A reply has to be queued before its request arrives,
 * or the client gets a 404.
 */
#include "support/fake_http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace test_support {
namespace {

// HTTP header names ignore case. The casts matter because tolower is undefined for negative char
// values.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Gives the first match, and empty text both for an absent header and for an empty one; has_header
// tells the two apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& item) { return same_name(item.first, name); });
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      // The server adds these itself; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(name, value);
    }
    {
      std::lock_guard lock(mutex_);
      // Stored before the answer is sent, so a client that has its answer finds the request in the
      // record.
      requests_.push_back(std::move(recorded));
    }
    CannedReply reply = next_reply(request.path);
    stall(reply.stall_seconds);
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type.c_str());
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake server cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the loop runs would be lost, and the loop would never end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      server_->stop();
      // Destroying a thread that is still joinable would end the process, so it is joined before
      // the throw.
      thread_.join();
      throw std::runtime_error("the fake server does not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a stalled handler cannot miss it between its check and its wait.
    // The notify comes before the stop, or the join could wait out a long stall.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FakeHttpServer::reply(const std::string& path, CannedReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path].push_back(std::move(reply));
}

CannedReply FakeHttpServer::next_reply(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = replies_.find(path);
  if (found == replies_.end() || found->second.empty()) return CannedReply{404, "no reply for " + path, "text/plain", 0};
  CannedReply reply = found->second.front();
  // The last reply stays queued and repeats: with A and B queued, three requests get A, B and B.
  if (found->second.size() > 1) found->second.erase(found->second.begin());
  return reply;
}

void FakeHttpServer::stall(double seconds) {
  if (seconds <= 0) return;
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other requests are served during a stall, and it returns at
  // once if the server is already stopping.
  stopping_cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  // Works on the copy that requests() returns, so moving entries out leaves the record whole.
  for (RecordedRequest& request : requests()) {
    if (request.path == path) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace test_support
