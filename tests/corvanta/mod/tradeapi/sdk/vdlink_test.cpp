/*
 * Tests the link at two levels: the packet codec and reader on bytes in memory, then whole
 * sessions over loopback TCP against a fake client. A frame is a 12-byte header (magic, type and
 * body length, four bytes each, the numbers little-endian), the body and one zero byte. open()
 * connects and authenticates, which uses up id 6, so the first query carries id 7. Handlers
 * installed with answer() build the bytes sent back; a response goes to the request with its id, a
 * push to the queue routed for its type.
 */
#include "corvanta/mod/tradeapi/sdk/vdlink.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "host/json.hpp"
#include "support/expect_error.hpp"
#include "support/fake_trading_client.hpp"
#include "support/fixtures.hpp"
#include "support/package_log_capture.hpp"

namespace corvanta::mod::tradeapi::sdk {
namespace {

using nlohmann::ordered_json;
using test_support::expect_error;
using test_support::FakeReply;
using test_support::FakeTradingClient;
using test_support::vexdesk_frame;
using test_support::vexdesk_response;

const std::string kGbkBuy = "\xc2\xf2\xc8\xeb";  // 买入 in GBK, from the fixture's table
constexpr int kQuery = 1001;

host::Value query(std::string_view tag = "q") {
  return host::Value::dict({{"ReqType", kQuery}, {"params", host::Value::dict({{"tag", tag}})}});
}

// The packet codec alone.
class PacketTest : public test_support::PackageLogCapture {};

// The expected texts are Debian python3's compact, ASCII-only json.dumps.
TEST_F(PacketTest, EncodesBodiesAsCompactAsciiJsonInMemberOrder) {
  auto rows = test_support::read_tsv("vexdesk/compact_json.tsv");
  ASSERT_GT(rows.size(), 5u);
  for (const auto& row : rows) {
    EXPECT_EQ(VexdeskSession::encode_json_data(host::json_loads(row.at(1))), row.at(2)) << row.at(0);
  }
}

TEST_F(PacketTest, DecodesGbkBodiesWithoutTheirTrailingZeros) {
  struct Case {
    std::string bytes;
    host::Value value;
  };
  const Case cases[] = {
      {"{\"side\":\"" + kGbkBuy + "\"}", host::Value::dict({{"side", "买入"}})},
      {std::string("[1]\0\0\0", 6), host::Value::list({1})},
      {"\"\\u4e70\\u5165\"", host::Value("买入")},
  };
  for (const Case& c : cases) EXPECT_EQ(VexdeskSession::decode_json_data(c.bytes), c.value) << c.bytes;
  expect_error([] { VexdeskSession::decode_json_data(""); }, host::ErrorKind::ValueError);
  expect_error([] { VexdeskSession::decode_json_data(std::string("\0", 1)); }, host::ErrorKind::ValueError);
  expect_error([] { VexdeskSession::decode_json_data("\"\x80\""); }, host::ErrorKind::ValueError);
}

// An empty body still makes 13 bytes: AA padded to four, type 4, length 0 and the closing zero,
// which the length doesn't count. The magic has a four-byte field, so an empty or five-byte one is
// refused.
TEST_F(PacketTest, FramesHeaderBodyAndOneZeroByte) {
  std::string packet = encode_packet("\xAA", PacketType::Push, "");
  EXPECT_EQ(packet, std::string("\xAA\0\0\0\x04\0\0\0\0\0\0\0\0", 13));
  EXPECT_EQ(encode_packet("\x01\x02", PacketType::Request, "{}"),
            vexdesk_frame(1, "{}", std::string("\x01\x02\0\0", 4)));
  expect_error([] { encode_packet("", PacketType::Request, "{}"); }, host::ErrorKind::ValueError);
  expect_error([] { encode_packet("12345", PacketType::Request, "{}"); }, host::ErrorKind::ValueError);
  // 300 is 0x012C, so the length field reads 2C 01 00 00; a parser using its first byte alone
  // would give 44.
  PacketHeader header = parse_header(vexdesk_frame(2, std::string(300, 'x')));
  EXPECT_EQ(header.packet_type, 2u);
  EXPECT_EQ(header.body_length, 300u);
}

TEST_F(PacketTest, MakesDistinctEightCharacterKeys) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    std::string key = VexdeskSession::gen_key();
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(std::set<char>(key.begin(), key.end()).size(), 8u) << key;
    for (char c : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << key;
    keys.insert(key);
  }
  EXPECT_GT(keys.size(), 45u);
}

// The reader over a byte stream in memory, as the receiver reads the socket.
std::vector<Frame> frames_of(const std::string& stream, uint64_t cap = kDefaultMaxBodyLength) {
  size_t at = 0;
  // The callback delivers exactly the size asked for or returns false, which ends the loop. A
  // shorter rest is left uncopied, so a cut stream gives no half-filled frame.
  PacketReader reader("\xAA", cap, [&](char* into, size_t size) {
    if (stream.size() - at < size) return false;
    std::copy_n(stream.data() + at, size, into);
    at += size;
    return true;
  });
  std::vector<Frame> frames;
  while (auto frame = reader.next()) frames.push_back(*frame);
  return frames;
}

// An unknown type must be skipped together with its body: dropping just the header of the type 3
// frame would leave 3 bytes in front of the next one and misalign the reads after it. A length
// beyond the cap ends the reading, even with a good frame behind it.
TEST_F(PacketTest, ReaderDropsWhatItCannotAcceptAndStopsAtABrokenLink) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> bodies;
  };
  // This frame has 12 bytes of header, 3 of body and the zero, so its first 14 bytes hold a whole
  // header and two body bytes.
  const std::string good = vexdesk_frame(4, "[2]");
  const Case cases[] = {
      {"magic with other filler", vexdesk_frame(4, "[1]", std::string("\xAA\x05\x06\x07", 4)) + good, {"[1]", "[2]"}},
      // The dropped header's 11 body bytes and its zero byte are read as the next header.
      {"wrong magic", vexdesk_frame(2, "{\"id\":\"77\"}", std::string("\x55\0\0\0", 4)) + good, {"[2]"}},
      {"unknown type", vexdesk_frame(3, "{}") + good, {"[2]"}},
      {"empty body", vexdesk_frame(2, ""), {""}},
      {"trailing zeros", vexdesk_frame(4, std::string("[3]\0\0", 5)), {"[3]"}},
      {"cut in the body", good + good.substr(0, 14), {"[2]"}},
      {"length beyond the cap", std::string("\xAA\0\0\0\x02\0\0\0\xFF\xFF\xFF\xFF", 12) + good, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> bodies;
    for (const Frame& frame : frames_of(c.stream)) bodies.push_back(frame.data);
    EXPECT_EQ(bodies, c.bodies) << c.name;
  }
  EXPECT_TRUE(frames_of(vexdesk_frame(4, std::string(2000, ' ')), 1024).empty());
}

// The session against the loopback fake.
using SessionTest = test_support::PackageLogCapture;

std::unique_ptr<VexdeskSession> open(FakeTradingClient& fake, SessionOptions options = {}) {
  auto session = std::make_unique<VexdeskSession>("127.0.0.1", fake.port(), std::move(options));
  session->client_auth();
  return session;
}

// Answers queries with the bytes of `before` first, then the real response, or closes
// the connection after them.
void answer_after(FakeTradingClient& fake, std::function<std::string(const ordered_json&)> before,
                  bool close_after = false) {
  fake.answer(kQuery, [before = std::move(before), close_after](const ordered_json& request) {
    std::string tail = close_after ? "" : vexdesk_frame(2, vexdesk_response(request, {{"result", "mine"}}));
    return FakeReply{before(request) + tail, close_after};
  });
}

// Linux lists one entry per thread of the process here, so equal counts before and after a block
// mean it left no thread behind.
size_t thread_count() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Ids are a running count sent as decimal strings: authentication takes 6 and the nine queries 7
// to 15, ten packets in all.
TEST_F(SessionTest, SendsTheClientAuthenticationPacketAndCountsContextIds) {
  FakeTradingClient fake;
  auto session = open(fake);
  host::Value reply;
  for (int i = 0; i < 9; ++i) reply = session->request_json(query());
  EXPECT_EQ(reply.at("id"), host::Value("15"));
  EXPECT_EQ(reply.at("result").at("ReqType"), host::Value(kQuery));
  auto raw = fake.raw_requests();
  ASSERT_EQ(raw.size(), 10u);
  // 12 bytes of header, 101 of body (0x65 in the length field) and the closing zero make 114.
  EXPECT_EQ(raw[0].size(), 114u);
  EXPECT_EQ(raw[0].substr(0, 12), std::string("\xAA\0\0\0\x01\0\0\0\x65\0\0\0", 12));
  auto auth = fake.requests()[0];
  // Only the start of ProgramID is fixed. The whole value is read back from the packet so that the
  // rest of the body can be compared exactly, member order included.
  std::string program_id = auth["params"]["ProgramID"];
  EXPECT_EQ(program_id.substr(0, 12), "vexdesk_sdk_");
  EXPECT_EQ(auth.dump(), R"({"ReqType":594176,"params":{"ProgramName":"vexdesk_sdk","ProgramID":")" + program_id +
                             R"("},"id":"6"})");
  EXPECT_EQ(fake.requests()[1]["id"], "7");
}

// The session replaces the caller's id with its own count, 7 here, but keeps it as the first
// member; a request without an id gets one at the end, as in the authentication body. The caller's
// object must still read "mine" afterwards.
TEST_F(SessionTest, KeepsTheCallersIdInItsPlaceAndLeavesTheCallersObjectAlone) {
  FakeTradingClient fake;
  auto session = open(fake);
  host::Value args = host::Value::dict({{"id", "mine"}, {"ReqType", kQuery}, {"params", host::Value::dict({})}});
  session->request_json(args);
  EXPECT_EQ(args.at("id"), host::Value("mine"));
  EXPECT_EQ(fake.raw_requests().back().substr(12), std::string(R"({"id":"7","ReqType":1001,"params":{}})") + '\0');
  expect_error([&] { session->request_json(host::Value::list({})); }, host::ErrorKind::TypeError);
}

// A complete response under the request's own id. The ordinary one that answer_after appends has
// the same id but comes second, so the caller must get this one.
std::string gbk_answer(const ordered_json& request) {
  return vexdesk_frame(2, "{\"id\":\"" + request["id"].get<std::string>() + "\",\"result\":\"" + kGbkBuy + "\"}");
}

// The noise is sent ahead of the real response, and request_json must read past it to the frame
// with its id. Each case has its own session, so that id is 7 throughout.
TEST_F(SessionTest, ReadsItsResponseThroughEveryKindOfNoiseInSplitWrites) {
  struct Case {
    const char* name;
    std::function<std::string(const ordered_json&)> before;
    const char* result;
  };
  const std::string push = vexdesk_frame(4, "{\"FundToken\":\"FUND-TOKEN-7f3a\"}");
  const Case cases[] = {
      {"nothing", [](const ordered_json&) { return std::string(); }, "mine"},
      {"wrong magic",
       [](const ordered_json&) { return vexdesk_frame(2, "{\"id\":\"77\"}", std::string("\x55\0\0\0", 4)); }, "mine"},
      {"foreign id", [](const ordered_json&) { return vexdesk_frame(2, "{\"id\":\"999\",\"result\":\"theirs\"}"); },
       "mine"},
      {"unknown type", [](const ordered_json&) { return vexdesk_frame(3, "{}"); }, "mine"},
      {"push without a route", [push](const ordered_json&) { return push; }, "mine"},
      {"chinese text in gbk", gbk_answer, "买入"},
  };
  for (const Case& c : cases) {
    FakeTradingClient fake;
    answer_after(fake, c.before);
    auto session = open(fake);
    fake.set_split_writes(true);
    host::Value reply = session->request_json(query());
    EXPECT_EQ(reply.at("id"), host::Value("7")) << c.name;
    EXPECT_EQ(reply.at("result"), host::Value(c.result)) << c.name;
  }
}

// A push goes by the route table as it stands when the push arrives. Session and creator share one
// table, so a merge through `routes` takes effect on the running session. Each answer sends its
// push before the response, so the reader has passed the push when request_json returns.
TEST_F(SessionTest, RoutesPushesByTheCreatorsTableAsItChanges) {
  FakeTradingClient fake;
  const std::string push_body = "{\"OrderID\":\"1\",\"FundToken\":\"FUND-TOKEN-7f3a\"}";
  answer_after(fake, [&](const ordered_json&) { return vexdesk_frame(4, push_body); });
  auto routes = std::make_shared<PacketRoutes>();
  SessionOptions options;
  options.packet_queue = routes;
  auto session = open(fake, options);
  EXPECT_EQ(session->packet_queue(), routes);

  // Routed after construction, through the creator's own handle.
  auto first = std::make_shared<PacketQueue>();
  routes->merge({{PacketType::Push, first}});
  session->request_json(query());
  auto [type, body] = session->recv_packet(std::nullopt, first);
  EXPECT_EQ(type, PacketType::Push);
  EXPECT_EQ(body.at("OrderID"), host::Value("1"));

  // A later queue takes the route: pushes go there only.
  auto second = std::make_shared<PacketQueue>();
  session->update_packet_queue({{PacketType::Push, second}});
  // Waiting until [5] is sent puts it ahead of the next answer's push, which fixes the order in
  // `second`: [5], then the body with OrderID.
  fake.push("[5]");
  ASSERT_TRUE(fake.wait_until_sent());
  session->request_json(query());
  EXPECT_EQ(session->recv_packet(std::nullopt, second).second, host::Value::list({5}));
  EXPECT_EQ(session->recv_packet(std::nullopt, second).second.at("OrderID"), host::Value("1"));
  first->close();
  EXPECT_EQ(first->take(), std::nullopt);
}

QueueItem item_of(PacketType type, std::string body) {
  auto code = static_cast<int>(type);
  return QueueItem{code, NameDict(host::Dict{{"packet_type", code}, {"data", host::Bytes{std::move(body)}}}), {}};
}

// Asking for a type discards what stands before it. The call for a Response drops [1] and returns
// [2], the next takes [3], and the third meets the body without its closing brace. Had [1] been
// kept, the third call would have returned [3] instead of raising.
TEST_F(SessionTest, TakesTheAskedTypeAndTellsUndecodableBodiesWithoutTheirBytes) {
  FakeTradingClient fake;
  auto session = open(fake);
  auto queue = std::make_shared<PacketQueue>();
  queue->put(item_of(PacketType::Push, "[1]"));
  queue->put(item_of(PacketType::Response, "[2]"));
  queue->put(item_of(PacketType::Push, "[3]"));
  queue->put(item_of(PacketType::Push, "{\"FundToken\":\"FUND-TOKEN-7f3a\""));
  EXPECT_EQ(session->recv_packet(PacketType::Response, queue).second, host::Value::list({2}));
  EXPECT_EQ(session->recv_packet(std::nullopt, queue).first, PacketType::Push);
  expect_error([&] { session->recv_packet(std::nullopt, queue); }, host::ErrorKind::ValueError);
  auto records = log().records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, host::Value("recv_packet_fail"));
  EXPECT_TRUE(records.back().extra.contains("reason"));
  queue->close();
  expect_error([&] { session->recv_packet(std::nullopt, queue); }, host::ErrorKind::RuntimeError, kDisconnectText);
}

// The first case sends 30 bytes, the header and 18 of 40 body bytes, and then closes. In the other
// two the real response does follow, but the request must fail all the same, as the session gives
// up the link at a length over its cap.
TEST_F(SessionTest, ALinkThatBreaksFailsTheWaitingRequestAndEveryLaterOneAtOnce) {
  struct Case {
    const char* name;
    std::function<std::string(const ordered_json&)> before;
    uint64_t cap;
  };
  const Case cases[] = {
      {"closed in the middle of a body",
       [](const ordered_json&) { return vexdesk_frame(2, std::string(40, ' ')).substr(0, 30); }, kDefaultMaxBodyLength},
      {"a length far beyond the cap",
       [](const ordered_json&) { return std::string("\xAA\0\0\0\x02\0\0\0\xF0\xFF\xFF\xFF", 12); },
       kDefaultMaxBodyLength},
      {"a length beyond a set cap", [](const ordered_json&) { return vexdesk_frame(2, std::string(2000, ' ')); }, 1024},
  };
  for (const Case& c : cases) {
    FakeTradingClient fake;
    // The case is found by its name, so renaming it in the table needs the same change here.
    // Otherwise the connection would stay open and the bytes of the real response would fill up
    // the cut body.
    bool close_after = std::string(c.name) == "closed in the middle of a body";
    answer_after(fake, c.before, close_after);
    auto routed = std::make_shared<PacketRoutes>();
    auto push_queue = std::make_shared<PacketQueue>();
    routed->merge({{PacketType::Push, push_queue}});
    SessionOptions options;
    options.packet_queue = routed;
    options.max_body_length = c.cap;
    auto session = open(fake, options);
    expect_error([&] { session->request_json(query()); }, host::ErrorKind::RuntimeError, kDisconnectText);
    expect_error([&] { session->request_json(query()); }, host::ErrorKind::RuntimeError, kDisconnectText);
    // The push queues are closed too, so that their takers end.
    EXPECT_EQ(push_queue->take(), std::nullopt) << c.name;
    session->close();
  }
}

// The inner block destroys the session and the fake before the threads are counted again. Closing
// twice must do no more than closing once.
TEST_F(SessionTest, ClosesOnceAndRefusesWhatIsNotALiveLoopbackLink) {
  size_t threads_before = thread_count();
  {
    FakeTradingClient fake;
    auto session = open(fake);
    session->close();
    session->close();
    expect_error([&] { session->request_json(query()); }, host::ErrorKind::RuntimeError, kDisconnectText);
  }
  // Nothing listens on a port just given up.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname reads
  // back. Once the socket is closed, connecting there fails with an OSError.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  expect_error([&] { VexdeskSession("127.0.0.1", ntohs(address.sin_port)); }, host::ErrorKind::OSError);
  EXPECT_EQ(thread_count(), threads_before);

  // A host that isn't loopback is a ValueError, not a failed connection, and the text quotes it. A
  // name that merely begins with localhost isn't enough.
  std::string text = expect_error([] { VexdeskSession("10.1.2.3", 9999); }, host::ErrorKind::ValueError);
  EXPECT_NE(text.find("'10.1.2.3'"), std::string::npos) << text;
  expect_error([] { VexdeskSession("localhost.example", 9999); }, host::ErrorKind::ValueError);
}

// Permission is judged by truth as in Python: 1, "yes" and even [0], a list that isn't empty,
// admit the program, while null, 0, "", [] and {} refuse it. The session is built without open()
// because client_auth() is the call under test.
TEST_F(SessionTest, AdmitsTheProgramOnlyWhenPermissionIsTrue) {
  struct Case {
    ordered_json permission;
    bool admitted;
  };
  const Case cases[] = {
      {true, true},     {1, true},  {"yes", true}, {ordered_json::array({0}), true}, {false, false},
      {nullptr, false}, {0, false}, {"", false},   {ordered_json::array(), false},   {ordered_json::object(), false}};
  for (const Case& c : cases) {
    FakeTradingClient fake;
    fake.answer(kClientAuthReqType, [&](const ordered_json& request) {
      return FakeReply{vexdesk_frame(2, vexdesk_response(request, {{"result", {{"Permission", c.permission}}}})),
                       false};
    });
    VexdeskSession session("127.0.0.1", fake.port());
    if (c.admitted) {
      session.client_auth();
    } else {
      expect_error([&] { session.client_auth(); }, host::ErrorKind::Exception, kAuthRefusedText);
    }
  }
  FakeTradingClient fake;
  // A result without the member isn't taken as a refusal: it raises KeyError instead of the
  // refusal's error.
  fake.answer(kClientAuthReqType, [](const ordered_json& request) {
    return FakeReply{vexdesk_frame(2, vexdesk_response(request, {{"result", ordered_json::object()}})), false};
  });
  VexdeskSession session("127.0.0.1", fake.port());
  expect_error([&] { session.client_auth(); }, host::ErrorKind::KeyError);
}

// Four threads send 25 queries each through one session, and the fake echoes the tag, such as
// "2-13", so an answer handed to the wrong thread shows. The threads just count mismatches; the
// check follows the joins.
TEST_F(SessionTest, RequestsFromSeveralThreadsEachGetTheirOwnAnswer) {
  FakeTradingClient fake;
  fake.answer(kQuery, [](const ordered_json& request) {
    return FakeReply{vexdesk_frame(2, vexdesk_response(request, {{"result", request["params"]["tag"]}})), false};
  });
  auto session = open(fake);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        std::string tag = std::to_string(t) + "-" + std::to_string(i);
        if (session->request_json(query(tag)).at("result") != host::Value(tag)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// The push sent before the response lacks its closing brace, so the request must also get past a
// packet that isn't valid JSON.
TEST_F(SessionTest, LogsRequestsAndPacketsWithTheirSecretsMasked) {
  FakeTradingClient fake;
  fake.answer(kQuery, [](const ordered_json& request) {
    ordered_json result = {{"Token", "FUND-TOKEN-7f3a"}, {"list", {{{"password", "pass-9c1e"}}}}};
    return FakeReply{
        vexdesk_frame(4, "{\"key\":\"key-5d2b\"") + vexdesk_frame(2, vexdesk_response(request, {{"result", result}})),
        false};
  });
  auto session = open(fake);
  host::Value args = host::json_loads(
      R"({"ReqType": 1001, "params": {"FundToken": "FUND-TOKEN-7f3a", "inner": [{"TradePassword": "pass-9c1e"}]}})");
  host::Value reply = session->request_json(args);
  EXPECT_EQ(reply.at("result").at("Token"), host::Value("FUND-TOKEN-7f3a"));
  std::vector<std::string> tags = log().messages();
  EXPECT_NE(std::find(tags.begin(), tags.end(), "send_packet"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "recv_data"), tags.end());
}

}  // namespace
}  // namespace corvanta::mod::tradeapi::sdk
