/*
 * Plays the server side of a framed JSON protocol over one TCP connection, using two threads. The
 * server thread accepts, reads a packet, records it and writes the reply; the push thread drains a
 * queue of outgoing bytes once a connection exists. Both send through the same writer, whose own
 * mutex keeps their frames whole. A second mutex guards the queue, records and answers, and one
 * condition variable signals changes to the queue, connection and stop flag.
 */
#include "support/fake_trading_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "support/loopback_listener.hpp"

namespace test_support {
namespace {

constexpr int kClientAuth = 594176;

// Writes the lowest byte first whatever the host's byte order: 300 (0x012C) becomes 2C 01 00 00.
void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const char* bytes) {
  uint32_t value = 0;
  // Going through unsigned char stops a byte such as 0xAA from being sign-extended and filling the
  // higher bits.
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

}  // namespace

std::string vexdesk_frame(uint32_t type, std::string_view body, std::string_view magic) {
  std::string frame;
  frame.reserve(magic.size() + 8 + body.size() + 1);
  frame.append(magic);
  put_u32(frame, type);
  // The length counts the body alone: "{}" with a 4-byte magic gives length 2 in a 15-byte frame.
  put_u32(frame, static_cast<uint32_t>(body.size()));
  frame.append(body);
  frame += '\0';
  return frame;
}

std::string vexdesk_response(const nlohmann::ordered_json& request, const nlohmann::ordered_json& members) {
  nlohmann::ordered_json body;
  // Throws if the request has no "id"; on the server thread that ends the connection.
  body["id"] = request.at("id");
  for (const auto& [key, value] : members.items()) body[key] = value;
  return body.dump();
}

FakeTradingClient::FakeTradingClient(int port) : port_(port) {
  listener_ = listen_on_loopback(port_, "the fake trading client");
  // The threads start last because they use the listener at once.
  server_ = std::thread([this] { serve(); });
  pusher_ = std::thread([this] { run_pushes(); });
}

FakeTradingClient::~FakeTradingClient() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the push thread cannot miss the wake-up between testing its
    // condition and sleeping.
    stopping_ = true;
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  close_connection();
  // The shutdowns above unblock accept and recv; descriptors are closed only after both joins, so
  // neither thread can touch a reused number.
  server_.join();
  pusher_.join();
  ::close(listener_);
  if (connection_ >= 0) ::close(connection_);
}

void FakeTradingClient::answer(int req_type, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[req_type] = std::move(answer);
}

void FakeTradingClient::push(std::string body) { send_raw(vexdesk_frame(4, body)); }

void FakeTradingClient::send_raw(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    outgoing_.push_back(std::move(bytes));
  }
  changed_.notify_all();
}

void FakeTradingClient::close_connection() {
  std::lock_guard lock(mutex_);
  if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
}

std::vector<nlohmann::ordered_json> FakeTradingClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeTradingClient::raw_requests() const {
  std::lock_guard lock(mutex_);
  return raw_requests_;
}

bool FakeTradingClient::wait_until_sent() {
  std::unique_lock lock(mutex_);
  // A push leaves the queue before it is sent, so `writing_` covers the gap. True means the writes
  // were attempted, not that the peer read them.
  return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return outgoing_.empty() && writing_ == 0; });
}

void FakeTradingClient::serve() {
  int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return;
  int on = 1;
  ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  {
    std::lock_guard lock(mutex_);
    connection_ = accepted;
    // Covers a stop that came before `connection_` was set, when the destructor had nothing to
    // shut down.
    if (stopping_) ::shutdown(connection_, SHUT_RDWR);
  }
  changed_.notify_all();
  try {
    serve_connection();
  } catch (const std::exception&) {
    // A request that is not JSON ends the fake's side of the link, as a broken peer would.
    close_connection();
  }
}

void FakeTradingClient::serve_connection() {
  char header[12];
  while (read_exact(header, sizeof header)) {
    std::string packet(header, sizeof header);
    // Header, body and the trailing zero byte; the parse below leaves that last byte out.
    packet.resize(sizeof header + get_u32(header + 8) + 1);
    if (!read_exact(packet.data() + sizeof header, packet.size() - sizeof header)) return;
    auto request = nlohmann::ordered_json::parse(packet.substr(sizeof header, packet.size() - sizeof header - 1));
    {
      // Recorded before replying, so a client holding its reply will find the request listed.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      raw_requests_.push_back(packet);
    }
    FakeReply reply = reply_to(request);
    write_out(reply.bytes);
    if (reply.close_after) close_connection();
  }
}

FakeReply FakeTradingClient::reply_to(const nlohmann::ordered_json& request) {
  int kind = request.value("ReqType", 0);
  // Copied under the lock but called outside it, so an answer may itself call `push` or `answer`
  // without deadlock.
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    auto found = answers_.find(kind);
    if (found != answers_.end()) answer = found->second;
  }
  if (answer) return answer(request);
  nlohmann::ordered_json result =
      kind == kClientAuth ? nlohmann::ordered_json{{"Permission", true}} : nlohmann::ordered_json{{"ReqType", kind}};
  return {vexdesk_frame(2, vexdesk_response(request, {{"result", result}})), false};
}

void FakeTradingClient::run_pushes() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (!outgoing_.empty() && connection_ >= 0); });
    // Stopping wins over queued bytes, which are then dropped.
    if (stopping_) return;
    std::string bytes = std::move(outgoing_.front());
    outgoing_.pop_front();
    ++writing_;
    lock.unlock();
    write_out(bytes);
    lock.lock();
    --writing_;
    changed_.notify_all();
  }
}

bool FakeTradingClient::read_exact(char* into, size_t size) {
  while (size > 0) {
    ssize_t got = ::recv(connection_, into, size, 0);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void FakeTradingClient::write_out(std::string_view bytes) {
  std::lock_guard lock(write_mutex_);
  std::vector<size_t> pieces;
  if (split_writes_) {
    for (size_t first : {size_t{5}, size_t{7}}) pieces.push_back(first);
  }
  size_t at = 0;
  size_t piece_index = 0;
  while (at < bytes.size()) {
    size_t size = bytes.size() - at;
    // While splitting, 20 bytes go out as 5, 7, 3, 3 and 2.
    if (split_writes_) size = std::min(size, piece_index < pieces.size() ? pieces[piece_index] : size_t{3});
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // could kill the test process.
    ssize_t sent = ::send(connection_, bytes.data() + at, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<size_t>(sent);
    ++piece_index;
    // A pause between pieces, so that the reader meets each one as a read of its own.
    if (split_writes_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace test_support
