// VexdeskClient: what the stock and margin trading APIs reach the local trading client
// through. It owns one authenticated session for its whole life, passes each JSON request
// through it and runs each registered push callback on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/common/vdcodes.hpp"
#include "corvanta/mod/tradeapi/sdk/vdlink.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::sdk {

class VexdeskClient {
 public:
  // Called with PacketType::Push and the push's decoded body, on the callback's thread.
  using PushCallback = std::function<void(PacketType packet_type, const host::Value& body)>;

  // Returns once the session is connected and authenticated; an error of either
  // propagates and leaves no thread behind.
  explicit VexdeskClient(std::string ip = "127.0.0.1", int port = 9999);
  ~VexdeskClient();
  VexdeskClient(const VexdeskClient&) = delete;
  VexdeskClient& operator=(const VexdeskClient&) = delete;

  // The decoded response of the same context id; requests from several threads go one
  // after another.
  host::Value call_rpc_json(const host::Value& args);
  // Routes every later push to `fncpush` on a new thread; an earlier registration's
  // queue is closed and its thread ended, so only the newest one receives.
  void register_callback(PushCallback fncpush);
  // Ends the newest registration and withdraws its push route: for a subscription that
  // the trading client refused after its route was set up.
  void withdraw_callback();
  // Closes the session, then the push queues, and joins the callback threads.
  void close();

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  VexdeskSession& session() { return *session_; }

 private:
  struct Registration {
    PacketQueuePtr queue;
    std::thread thread;
  };

  std::unique_ptr<VexdeskSession> make_session(SessionOptions options = {});  // _make_session
  // _get_callback: the loop of `func` over `queue`, run by the thread it is given to.
  std::function<void()> get_callback(PushCallback func, PacketQueuePtr queue);
  void callback_loop(const PushCallback& func, const PacketQueuePtr& queue);  // _callback
  static void end_registration(Registration& registration);

  std::string ip_;
  int port_;
  std::unique_ptr<VexdeskSession> session_;
  std::mutex registrations_mutex_;
  std::vector<Registration> registrations_;
};

}  // namespace corvanta::mod::tradeapi::sdk
