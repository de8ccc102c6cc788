// VexdeskSession: one TCP connection to the local trading client on this machine, with one
// receiver thread that frames every incoming packet and hands it to a queue chosen by its
// type. Requests are sent and their responses awaited on the caller's thread, one at a
// time; pushes are taken from queues of their own by other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/common/vdcodes.hpp"
#include "corvanta/mod/tradeapi/sdk/utils.hpp"
#include "host/blocking_queue.hpp"
#include "host/tcp.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::sdk {

using common::PacketType;

// What a taker reads when the receiver has ended, and every take after it.
inline constexpr const char* kDisconnectText = "服务端连接断开。";
inline constexpr const char* kAuthRefusedText = "认证失败，请确认客户端是否开启";
// A body length above this breaks the link: after one bad frame the next "header" may be
// body bytes, and its length must not make the receiver allocate or wait for gigabytes.
inline constexpr uint64_t kDefaultMaxBodyLength = uint64_t{64} << 20;
inline constexpr int kClientAuthReqType = 594176;
inline constexpr size_t kHeaderSize = 12;

// One item of a packet queue: a packet (code 1, 2 or 4, with its record of packet_type and
// data, the body still GBK bytes without its trailing 0x00 bytes) or the disconnect
// record (code -1 and its text).
struct QueueItem {
  int code = 0;
  NameDict record;
  std::string disconnect_text;
};
using PacketQueue = host::BlockingQueue<QueueItem>;
using PacketQueuePtr = std::shared_ptr<PacketQueue>;
using RouteEntries = std::map<PacketType, PacketQueuePtr>;

// The routing table: the creator keeps its own handle, and entries it adds later route
// too. Each lookup and change is atomic against the others.
class PacketRoutes {
 public:
  void merge(const RouteEntries& entries);
  PacketQueuePtr find(PacketType type) const;
  // Withdraws the route of `type` when it still leads to `queue`.
  void erase(PacketType type, const PacketQueuePtr& queue);
  std::vector<PacketQueuePtr> queues() const;

 private:
  mutable std::mutex mutex_;
  RouteEntries routes_;
};

struct PacketHeader {
  std::string magic;  // the four bytes of the magic field
  uint32_t packet_type = 0;
  uint32_t body_length = 0;
};

// Header (the magic filled up to 4 bytes with 0x00, type and length little-endian), the
// body and one 0x00 byte.
std::string encode_packet(std::string_view begin, PacketType type, std::string_view body);
PacketHeader parse_header(std::string_view twelve_bytes);
// A 1 to 4 byte magic; fails with a ValueError otherwise.
void check_magic(std::string_view begin);

// One framed packet: its type number and its body without the trailing 0x00 bytes.
struct Frame {
  PacketType packet_type = PacketType::Push;
  uint32_t body_length = 0;
  std::string data;
};

// Frames packets out of a byte stream read by `read_exact`. A header whose magic field
// does not begin with the reader's magic is dropped and the next 12 bytes are read as a
// header; a packet of an unknown type is read and dropped.
class PacketReader {
 public:
  using ReadExact = std::function<bool(char* into, size_t size)>;
  PacketReader(std::string begin, uint64_t max_body_length, ReadExact read_exact);

  // The next accepted packet; none once the link is broken: the stream ended or failed,
  // or a header announced a body longer than the cap.
  std::optional<Frame> next();

 private:
  std::string begin_;
  uint64_t max_body_length_;
  ReadExact read_exact_;
};

struct SessionOptions {
  std::string begin = "\xAA";
  // The creator's routing table; a new empty one when none is given.
  std::shared_ptr<PacketRoutes> packet_queue;
  uint64_t max_body_length = kDefaultMaxBodyLength;
};

class VexdeskSession {
 public:
  // Connects, then starts the receiver. The address must be a loopback address: the
  // link carries fund tokens in the clear and its peer is not authenticated. A refused
  // connection fails with its OSError and starts no thread.
  VexdeskSession(std::string ip, int port, SessionOptions options = {});
  ~VexdeskSession();
  VexdeskSession(const VexdeskSession&) = delete;
  VexdeskSession& operator=(const VexdeskSession&) = delete;

  void update_packet_queue(const RouteEntries& entries);
  void send_packet(PacketType packet_type, const host::Value& data);
  // The next packet of `queue` (the default queue when none), decoded; packets of another
  // type than `packet_type`, when one is asked for, are dropped. Fails with a RuntimeError
  // "服务端连接断开。" once the link is down or the queue is closed.
  std::pair<PacketType, host::Value> recv_packet(std::optional<PacketType> packet_type = std::nullopt,
                                                 const PacketQueuePtr& queue = nullptr);
  // Sends `args` (an object) as a Request with a fresh context id and returns the body of
  // its Response. Requests from several threads go one after another.
  host::Value request_json(const host::Value& args);
  void client_auth();
  // True once the receiver has ended: nothing sent on this session can be answered.
  bool disconnected() const { return queue_->closed(); }
  // Shuts the connection down, ends the receiver and closes the socket; again: nothing.
  void close();

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  const std::shared_ptr<PacketRoutes>& packet_queue() const { return routes_; }

  // _encode_json_data: compact JSON in member order, pure ASCII with \u escapes.
  static std::string encode_json_data(const host::Value& value);
  // _decode_json_data: trailing 0x00 bytes off, GBK to text, JSON.
  static host::Value decode_json_data(std::string_view bytes);
  // _gen_key: 8 distinct characters of the 62 ASCII letters and digits.
  static std::string gen_key();
  // _get_context_id: "6" first, then "7", ...
  std::string get_context_id();
  // The client-authentication request of this session's key, without its context id.
  host::Value client_auth_request() const;

 private:
  void recv_data();  // _recv_data, on the receiver thread
  void receive_loop();
  void log_received(const Frame& frame) const;
  host::Value wait_for_response(const std::string& context_id);

  std::string ip_;
  int port_;
  std::string begin_;
  uint64_t max_body_length_;
  std::atomic<int64_t> id_counter_{5};
  std::unique_ptr<host::TcpStream> socket_;
  std::atomic<bool> closed_{true};
  std::shared_ptr<PacketRoutes> routes_;
  PacketQueuePtr queue_;
  std::string key_;
  std::mutex request_mutex_;  // held from a request's send to its response
  std::mutex write_mutex_;    // one packet on the wire at a time; guards socket_ teardown
  std::mutex close_mutex_;
  std::thread recv_d_;
};

}  // namespace corvanta::mod::tradeapi::sdk
