// A loopback stand-in for the local trading client: it listens on 127.0.0.1 on a free port,
// accepts one connection, frames packets with a reader and writer of its own, answers
// scripted replies by "ReqType", and sends pushes and raw bytes from a thread of its own on
// demand. It admits the program by default.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// A packet as the local trading client frames it: magic, type and length little-endian,
// the body and one 0x00 byte.
std::string vexdesk_frame(uint32_t type, std::string_view body,
                          std::string_view magic = std::string_view("\xAA\0\0\0", 4));
// The body of a Response to `request`: its "id" first, then `members`.
std::string vexdesk_response(const nlohmann::ordered_json& request, const nlohmann::ordered_json& members);

struct FakeReply {
  std::string bytes;         // whole frames, or anything else to put on the wire
  bool close_after = false;  // closes the connection once the bytes are out
};

class FakeTradingClient {
 public:
  using Answer = std::function<FakeReply(const nlohmann::ordered_json& request)>;

  // On a free port, or on `port`: a restarted trading client listens where it did before.
  explicit FakeTradingClient(int port = 0);
  ~FakeTradingClient();
  FakeTradingClient(const FakeTradingClient&) = delete;
  FakeTradingClient& operator=(const FakeTradingClient&) = delete;

  int port() const { return port_; }
  // Replaces the answer to requests of this "ReqType"; a kind without one is answered
  // {"id": ..., "result": {"ReqType": kind}}.
  void answer(int req_type, Answer answer);
  // Sends a Push with this body, or any bytes, from the push thread.
  void push(std::string body);
  void send_raw(std::string bytes);
  // Every later write goes out in pieces: 5 bytes, 7 bytes, then 3 at a time.
  void set_split_writes(bool split) { split_writes_ = split; }
  void close_connection();

  // The requests received so far, parsed, and each one's packet bytes as they came.
  std::vector<nlohmann::ordered_json> requests() const;
  std::vector<std::string> raw_requests() const;
  // Waits (up to 5 s) until every queued push and raw write has gone out.
  bool wait_until_sent();

 private:
  void serve();
  void serve_connection();
  void run_pushes();
  bool read_exact(char* into, size_t size);
  void write_out(std::string_view bytes);
  FakeReply reply_to(const nlohmann::ordered_json& request);

  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::atomic<bool> split_writes_{false};
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::mutex write_mutex_;
  std::condition_variable changed_;
  std::map<int, Answer> answers_;
  std::deque<std::string> outgoing_;
  size_t writing_ = 0;
  std::vector<nlohmann::ordered_json> requests_;
  std::vector<std::string> raw_requests_;
  std::thread server_;
  std::thread pusher_;
};

}  // namespace test_support
