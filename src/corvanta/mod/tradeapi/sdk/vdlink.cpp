/*
 * Runs one framed connection with a receiver thread that feeds queues and callers that take from
 * them. The receiver looks up each packet's type in the shared routes and falls back to the
 * session's own queue, where request_json waits for its answer. When reading stops, the receiver
 * closes its own queue and the routed ones, which turns waiting takers into errors. Closing first
 * shuts the socket down, then ends the receiver, and only then destroys the socket.
 */
#include "corvanta/mod/tradeapi/sdk/vdlink.hpp"

#include "corvanta/utils/logger.hpp"
#include "host/error.hpp"

namespace corvanta::mod::tradeapi::sdk {
namespace {

utils::PackageLogger& logger() { return utils::system_log(); }

bool debug_enabled() { return logger().is_enabled(ztquant::LogLevel::DEBUG); }

}  // namespace

// Entries of the same type are replaced and the others stay, so a new push route takes over
// without a gap.
void PacketRoutes::merge(const RouteEntries& entries) {
  std::lock_guard lock(mutex_);
  for (const auto& [type, queue] : entries) routes_[type] = queue;
}

PacketQueuePtr PacketRoutes::find(PacketType type) const {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(type);
  return found == routes_.end() ? nullptr : found->second;
}

// Comparing the queue keeps a late withdrawal from removing a route that a newer registration has
// since put in its place.
void PacketRoutes::erase(PacketType type, const PacketQueuePtr& queue) {
  std::lock_guard lock(mutex_);
  auto found = routes_.find(type);
  if (found != routes_.end() && found->second == queue) routes_.erase(found);
}

// Returns a copy of the handles, so the caller can close the queues without holding the table's
// lock.
std::vector<PacketQueuePtr> PacketRoutes::queues() const {
  std::lock_guard lock(mutex_);
  std::vector<PacketQueuePtr> queues;
  for (const auto& [type, queue] : routes_) queues.push_back(queue);
  return queues;
}

VexdeskSession::VexdeskSession(std::string ip, int port, SessionOptions options)
    : ip_(std::move(ip)), port_(port), begin_(std::move(options.begin)), max_body_length_(options.max_body_length) {
  // Both checks come before the socket is opened, so a bad magic or address never causes a
  // connection.
  check_magic(begin_);
  if (!host::is_loopback_ipv4(ip_)) {
    throw host::ValueError("the local trading client runs on this machine: '{}' is not a loopback address", ip_);
  }
  socket_ = std::make_unique<host::TcpStream>(ip_, port_);
  closed_ = false;
  routes_ = options.packet_queue ? std::move(options.packet_queue) : std::make_shared<PacketRoutes>();
  queue_ = std::make_shared<PacketQueue>();
  key_ = gen_key();
  // Started last, because the receiver uses the socket, routes and queue at once, and would return
  // without reading a packet if closed_ were still true.
  recv_d_ = std::thread([this] { recv_data(); });
}

VexdeskSession::~VexdeskSession() {
  try {
    close();
  } catch (...) {
    // A destructor has no caller to tell; the socket and the thread are gone either way.
  }
}

void VexdeskSession::update_packet_queue(const RouteEntries& entries) { routes_->merge(entries); }

void VexdeskSession::recv_data() {
  // An error leaving a thread would end the process: whatever stops the loop, the
  // takers are told the link is down.
  try {
    receive_loop();
  } catch (...) {
  }
  QueueItem disconnect{-1, NameDict(), kDisconnectText};
  // Only the session's own queue gets the disconnect record; it goes in before the close. Routed
  // queues are just closed, which recv_packet reports with the same text.
  queue_->put(std::move(disconnect));
  queue_->close();
  for (const PacketQueuePtr& routed : routes_->queues()) routed->close();
}

void VexdeskSession::receive_loop() {
  PacketReader reader(begin_, max_body_length_,
                      [this](char* into, size_t size) { return socket_->read_exact(into, size); });
  while (!closed_) {
    std::optional<Frame> frame = reader.next();
    if (!frame) return;
    PacketQueuePtr target = routes_->find(frame->packet_type);
    if (!target) target = queue_;
    // Logged before the body is moved into the record below, which leaves the frame without its
    // data.
    if (debug_enabled()) log_received(*frame);
    auto code = static_cast<int>(frame->packet_type);
    // Made from moved items: a list of initial items would copy the body, megabytes for a
    // large reply, once more.
    std::vector<host::Dict::Item> items;
    items.emplace_back("packet_type", code);
    items.emplace_back("data", host::Bytes{std::move(frame->data)});
    host::Dict record(std::move(items));
    target->put(QueueItem{code, NameDict(std::move(record)), {}});
  }
}

void VexdeskSession::log_received(const Frame& frame) const {
  // The body goes to the log as its decoded value, so that its secrets can be masked; a
  // body that does not decode is logged by its length alone.
  host::Dict extra{{"length", static_cast<int64_t>(frame.body_length)}};
  try {
    extra.set("data", decode_json_data(frame.data));
  } catch (const std::exception&) {
  }
  logger().debug("recv_data", extra);
}

void VexdeskSession::send_packet(PacketType packet_type, const host::Value& data) {
  // Encoding happens before the lock, so a value that cannot be encoded fails with nothing sent,
  // and other senders wait only for the write itself.
  std::string body = encode_json_data(data);
  std::string packet = encode_packet(begin_, packet_type, body);
  {
    std::lock_guard lock(write_mutex_);
    // Tested under write_mutex_, which close() also takes before it destroys the socket, so the
    // socket cannot vanish during the write.
    if (!socket_ || closed_) throw host::OSError("the link to the local trading client is closed");
    socket_->write_all(packet);
  }
  if (debug_enabled()) logger().debug("send_packet", {{"length", static_cast<int64_t>(body.size())}, {"data", data}});
}

std::pair<PacketType, host::Value> VexdeskSession::recv_packet(std::optional<PacketType> packet_type,
                                                               const PacketQueuePtr& queue) {
  const PacketQueuePtr& source = queue ? queue : queue_;
  for (;;) {
    std::optional<QueueItem> item = source->take();
    if (!item) throw host::RuntimeError(kDisconnectText);
    if (item->code < 0) throw host::RuntimeError(item->disconnect_text);
    auto type = static_cast<PacketType>(item->code);
    // A request waiting on the default queue thereby discards any unrouted push that arrives
    // before its response.
    if (packet_type && type != *packet_type) continue;
    try {
      return {type, decode_json_data(item->record["data"].as_bytes().data)};
    } catch (const std::exception& failure) {
      logger().error("recv_packet_fail", {{"reason", failure.what()}});
      throw;
    }
  }
}

host::Value VexdeskSession::request_json(const host::Value& args) {
  if (!args.is_dict()) throw host::TypeError("a request is a JSON object, not {}", host::type_name(args.type()));
  // Held until the response is in: two waiters on one queue would take and drop each other's
  // answers.
  std::lock_guard lock(request_mutex_);
  // Once the receiver has ended nothing can answer: the request fails at once.
  if (queue_->closed()) throw host::RuntimeError(kDisconnectText);
  std::string context_id = get_context_id();
  host::Value body = args;
  body.as_dict().set("id", context_id);
  send_packet(PacketType::Request, body);
  return wait_for_response(context_id);
}

// Reads the default queue only, so a route for PacketType::Response would divert the answers away
// from here.
host::Value VexdeskSession::wait_for_response(const std::string& context_id) {
  for (;;) {
    host::Value response = recv_packet(PacketType::Response).second;
    const host::Value& id = response.at("id");
    // While "7" is awaited, a response with id "6", or with an id that is not a string, is dropped
    // and the next one read.
    if (id.is_str() && id.as_str() == context_id) return response;
  }
}

void VexdeskSession::client_auth() {
  host::Value answer = request_json(client_auth_request());
  if (!answer.at("result").at("Permission").truthy()) throw host::Exception(kAuthRefusedText);
}

void VexdeskSession::close() {
  std::lock_guard lock(close_mutex_);
  // The exchange lets only the first call tear down; a concurrent second call waits on
  // close_mutex_ and then returns.
  if (closed_.exchange(true)) return;
  // Must precede the join: the receiver may be blocked in read_exact, and the shutdown is what
  // ends that read.
  socket_->shutdown();
  if (recv_d_.joinable()) {
    // A thread that joins itself fails with an error, so on the receiver's own thread it is
    // detached instead.
    if (recv_d_.get_id() == std::this_thread::get_id()) {
      recv_d_.detach();
    } else {
      recv_d_.join();
    }
  }
  std::lock_guard write_lock(write_mutex_);
  socket_.reset();
}

}  // namespace corvanta::mod::tradeapi::sdk
