#include "corvanta/mod/tradeapi/sdk/vdport.hpp"

#include <utility>

#include "corvanta/utils/logger.hpp"

namespace corvanta::mod::tradeapi::sdk {

VexdeskClient::VexdeskClient(std::string ip, int port) : ip_(std::move(ip)), port_(port) { session_ = make_session(); }

VexdeskClient::~VexdeskClient() {
  try {
    close();
  } catch (...) {
    // Nothing to tell from a destructor; the session's own destructor still runs.
  }
}

std::unique_ptr<VexdeskSession> VexdeskClient::make_session(SessionOptions options) {
  auto session = std::make_unique<VexdeskSession>(ip_, port_, std::move(options));
  session->client_auth();
  return session;
}

host::Value VexdeskClient::call_rpc_json(const host::Value& args) { return session_->request_json(args); }

void VexdeskClient::register_callback(PushCallback fncpush) {
  auto push_queue = std::make_shared<PacketQueue>();
  session_->update_packet_queue({{PacketType::Push, push_queue}});
  std::vector<Registration> earlier;
  {
    std::lock_guard lock(registrations_mutex_);
    earlier.swap(registrations_);
    registrations_.push_back(Registration{push_queue, std::thread(get_callback(std::move(fncpush), push_queue))});
  }
  for (Registration& registration : earlier) end_registration(registration);
}

void VexdeskClient::withdraw_callback() {
  std::vector<Registration> newest;
  {
    std::lock_guard lock(registrations_mutex_);
    newest.swap(registrations_);
  }
  for (Registration& registration : newest) {
    session_->packet_queue()->erase(PacketType::Push, registration.queue);
    end_registration(registration);
  }
}

std::function<void()> VexdeskClient::get_callback(PushCallback func, PacketQueuePtr queue) {
  return [this, func = std::move(func), queue = std::move(queue)] {
    // An error leaving a thread would end the process; the loop itself catches what its
    // pushes and callbacks raise, so only a failure to log can come here.
    try {
      callback_loop(func, queue);
    } catch (...) {
    }
  };
}

void VexdeskClient::callback_loop(const PushCallback& func, const PacketQueuePtr& queue) {
  // Runs until its queue is closed; neither a push that does not decode nor a callback
  // that raises ends it, so one bad push never stops the later ones.
  for (;;) {
    std::pair<PacketType, host::Value> push;
    try {
      push = session_->recv_packet(std::nullopt, queue);
    } catch (...) {
      if (queue->closed()) return;
      continue;
    }
    try {
      func(push.first, push.second);
    } catch (const std::exception& failure) {
      utils::system_log().error("push_callback_fail", {{"reason", failure.what()}});
    } catch (...) {
      utils::system_log().error("push_callback_fail", {{"reason", "an error that is not an exception"}});
    }
  }
}

void VexdeskClient::end_registration(Registration& registration) {
  registration.queue->close();
  if (!registration.thread.joinable()) return;
  // A callback that registers anew or closes the client ends its own loop at its return.
  if (registration.thread.get_id() == std::this_thread::get_id()) {
    registration.thread.detach();
  } else {
    registration.thread.join();
  }
}

void VexdeskClient::close() {
  if (!session_) return;
  session_->close();
  std::vector<Registration> registrations;
  {
    std::lock_guard lock(registrations_mutex_);
    registrations.swap(registrations_);
  }
  for (Registration& registration : registrations) end_registration(registration);
}

}  // namespace corvanta::mod::tradeapi::sdk
