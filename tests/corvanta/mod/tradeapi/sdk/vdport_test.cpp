/*
 * Tests the client that wraps one authenticated session and hands pushes to a registered callback,
 * against a fake peer on loopback. Constructing the client connects and authenticates; queries
 * then go out through call_rpc_json, while pushes reach the callback on a thread of the client's.
 * Pushes records what a callback got and lets the test thread wait for it. Several tests compare
 * thread counts around a block, so whatever owns threads must be destroyed, or have ended, before
 * the second count.
 */
#include "corvanta/mod/tradeapi/sdk/vdport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/expect_error.hpp"
#include "support/fake_trading_client.hpp"
#include "support/package_log_capture.hpp"

namespace corvanta::mod::tradeapi::sdk {
namespace {

using nlohmann::ordered_json;
using test_support::FakeReply;
using test_support::FakeTradingClient;
using test_support::vexdesk_frame;
using test_support::vexdesk_response;

constexpr int kQuery = 1001;

host::Value query(std::string_view tag) {
  return host::Value::dict({{"ReqType", kQuery}, {"params", host::Value::dict({{"tag", tag}})}});
}

// What a callback received, and on which thread.
class Pushes {
 public:
  VexdeskClient::PushCallback callback() {
    // The three vectors grow together under the lock, so one index describes one push in all of
    // them. The callback runs on another thread than the one reading them.
    return [this](PacketType type, const host::Value& body) {
      std::lock_guard lock(mutex_);
      types_.push_back(type);
      bodies_.push_back(body);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }

  // The bodies once there are `count` of them (what there is after 5 s).
  std::vector<host::Value> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a count already reached returns at once. A
    // timeout isn't an error here, which is why callers assert the size before they index.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return bodies_.size() >= count; });
    return bodies_;
  }
  std::vector<PacketType> types() {
    std::lock_guard lock(mutex_);
    return types_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PacketType> types_;
  std::vector<host::Value> bodies_;
  std::vector<std::thread::id> threads_;
};

// Counts the entries Linux keeps for this process, one per thread.
size_t thread_count() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The fake's answer to a query: the query's tag as its result.
void answer_with_tags(FakeTradingClient& fake) {
  fake.answer(kQuery, [](const ordered_json& request) {
    return FakeReply{vexdesk_frame(2, vexdesk_response(request, {{"result", request["params"]["tag"]}})), false};
  });
}

using ClientTest = test_support::PackageLogCapture;

TEST_F(ClientTest, PassesRequestsThroughItsOneAuthenticatedSession) {
  FakeTradingClient fake;
  answer_with_tags(fake);
  VexdeskClient client("127.0.0.1", fake.port());
  EXPECT_EQ(fake.requests().size(), 1u);  // authenticated before the constructor returned
  EXPECT_EQ(client.call_rpc_json(query("a")).at("result"), host::Value("a"));
  host::Value second = client.call_rpc_json(query("b"));
  // Authentication took id 6 and query "a" took 7, so 8 shows that both queries used the same
  // session.
  EXPECT_EQ(second.at("id"), host::Value("8"));
  EXPECT_EQ(second.at("result"), host::Value("b"));
  EXPECT_EQ(client.ip(), "127.0.0.1");
  EXPECT_EQ(client.port(), fake.port());
}

// No client object exists after the throw, so nothing could be closed later: the constructor
// itself has to end the threads it started. The block also destroys the fake before the second
// count.
TEST_F(ClientTest, RefusedAuthenticationFailsTheConstructorAndLeavesNoThread) {
  size_t threads_before = thread_count();
  {
    FakeTradingClient fake;
    fake.answer(kClientAuthReqType, [](const ordered_json& request) {
      return FakeReply{vexdesk_frame(2, vexdesk_response(request, {{"result", {{"Permission", false}}}})), false};
    });
    test_support::expect_error([&] { VexdeskClient("127.0.0.1", fake.port()); }, host::ErrorKind::Exception,
                               kAuthRefusedText);
  }
  EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(ClientTest, DeliversPushesToTheNewestCallbackOnItsOwnThread) {
  FakeTradingClient fake;
  VexdeskClient client("127.0.0.1", fake.port());
  Pushes first;
  Pushes second;
  client.register_callback(first.callback());
  fake.push(R"({"OrderID":"1","FundToken":"FUND-TOKEN-7f3a"})");
  ASSERT_EQ(first.wait_for(1).size(), 1u);
  EXPECT_EQ(first.types(), std::vector<PacketType>{PacketType::Push});
  EXPECT_EQ(first.wait_for(1)[0].at("OrderID"), host::Value("1"));
  EXPECT_NE(first.threads()[0], std::this_thread::get_id());

  client.register_callback(second.callback());
  fake.push("[2]");
  ASSERT_EQ(second.wait_for(1).size(), 1u);
  EXPECT_EQ(second.wait_for(1)[0], host::Value::list({2}));
  // `second` has its push by now, so a copy delivered to `first` as well would probably show as a
  // second body. The wait returns at once, as one body is already there.
  EXPECT_EQ(first.wait_for(1).size(), 1u);
}

// Pushes are handled in order: the first can't be decoded, the second makes the callback throw,
// and the third must still arrive. Once [3] is seen, the two failures are over, so their log
// records can be read without another wait.
TEST_F(ClientTest, APushThatFailsSkipsOnlyItselfAndTheCallbackLivesOn) {
  FakeTradingClient fake;
  VexdeskClient client("127.0.0.1", fake.port());
  Pushes seen;
  auto record = seen.callback();
  // The type is tested first because the last body is a list and has no members to look up.
  client.register_callback([record](PacketType type, const host::Value& body) {
    if (body.is_dict() && body.contains("raise")) throw host::ValueError("no member 'OrderID'");
    record(type, body);
  });
  fake.push("{not json");
  fake.push(R"({"raise":1})");
  fake.push("[3]");
  ASSERT_EQ(seen.wait_for(1).size(), 1u);
  EXPECT_EQ(seen.wait_for(1)[0], host::Value::list({3}));
  std::vector<std::string> tags = log().messages();
  EXPECT_NE(std::find(tags.begin(), tags.end(), "recv_packet_fail"), tags.end());
  auto records = log().records();
  auto failed = std::find_if(records.begin(), records.end(),
                             [](const auto& r) { return r.message == host::Value("push_callback_fail"); });
  ASSERT_NE(failed, records.end());
  EXPECT_EQ(failed->extra.at("reason"), host::Value("no member 'OrderID'"));
}

// The callback waits for an answer of its own, so it can't run on the thread that reads the
// socket, or that answer would never be read. Push [7] leads to the query "push-7", whose result
// is recorded. Results must keep the order of the pushes, while the main thread's 20 queries get
// their own tags back.
TEST_F(ClientTest, ACallbackThatQueriesWhileTheCallerQueriesGetsItsOwnAnswer) {
  FakeTradingClient fake;
  answer_with_tags(fake);
  VexdeskClient client("127.0.0.1", fake.port());
  Pushes answers;
  auto record = answers.callback();
  client.register_callback([&client, record](PacketType type, const host::Value& body) {
    std::string tag = "push-" + body.at(0).py_str();
    record(type, client.call_rpc_json(query(tag)).at("result"));
  });
  for (int i = 0; i < 20; ++i) fake.push("[" + std::to_string(i) + "]");
  int wrong = 0;
  for (int i = 0; i < 20; ++i) {
    std::string tag = "main-" + std::to_string(i);
    if (client.call_rpc_json(query(tag)).at("result") != host::Value(tag)) ++wrong;
  }
  auto bodies = answers.wait_for(20);
  ASSERT_EQ(bodies.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(bodies[i], host::Value("push-" + std::to_string(i)));
  EXPECT_EQ(wrong, 0);
}

// Registering `b` replaces `a`, yet the threads of both must be gone after the block. The late
// query must fail with the disconnect text instead of waiting for an answer, and a second close()
// must do no harm.
TEST_F(ClientTest, CloseEndsTheSessionAndEveryCallbackThread) {
  size_t threads_before = thread_count();
  {
    FakeTradingClient fake;
    VexdeskClient client("127.0.0.1", fake.port());
    Pushes a;
    Pushes b;
    client.register_callback(a.callback());
    client.register_callback(b.callback());
    client.close();
    client.close();
    test_support::expect_error([&] { client.call_rpc_json(query("late")); }, host::ErrorKind::RuntimeError,
                               kDisconnectText);
  }
  EXPECT_EQ(thread_count(), threads_before);
  // A client left open with a live callback ends as it goes out of scope.
  {
    FakeTradingClient fake;
    VexdeskClient client("127.0.0.1", fake.port());
    Pushes c;
    client.register_callback(c.callback());
  }
  EXPECT_EQ(thread_count(), threads_before);
}

TEST_F(ClientTest, ALinkDroppedByThePeerEndsTheCallbackThreads) {
  size_t threads_before = thread_count();
  FakeTradingClient fake;
  auto client = std::make_unique<VexdeskClient>("127.0.0.1", fake.port());
  Pushes seen;
  client->register_callback(seen.callback());
  fake.close_connection();
  test_support::expect_error([&] { client->call_rpc_json(query("x")); }, host::ErrorKind::RuntimeError,
                             kDisconnectText);
  // Left are the fake's push thread, and no receiver or callback thread, without a close.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The request may fail a little before the threads have exited, so the count is polled for up to
  // 5 seconds. The client is still alive here, so its destructor can't be what ended them.
  while (thread_count() > threads_before + 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(thread_count(), threads_before + 1);
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::sdk
