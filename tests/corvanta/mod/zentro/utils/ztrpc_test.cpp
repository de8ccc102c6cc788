/*
 * Drives the ztrpc API client against a fake HTTP server, from its request table and wire format
 * to its retries, reply decoding and token handling. The fixture gives each test its own home
 * directory, settings, manual clock and empty token cache, so no login leaks between tests. A
 * typical test queues replies by path, writes a refresh token to the auth file, builds a client
 * and calls it; the first call exchanges that token at /login for an access token, sent on as a
 * Bearer header. Replies for a path are used in order and the last one repeats, so queueing order
 * matters.
 */
#include "corvanta/mod/zentro/utils/ztrpc.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "host/clock.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/http.hpp"
#include "host/json.hpp"
#include "host/pickle.hpp"
#include "support/expect_error.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/frame_fixture.hpp"
#include "support/killed_writer.hpp"
#include "support/tagged_value.hpp"

namespace {

namespace fs = std::filesystem;
using corvanta::mod::zentro::EnvLookup;
using corvanta::mod::zentro::Setting;
using corvanta::mod::zentro::SettingOverride;
using corvanta::mod::zentro::utils::APIClient;
using corvanta::mod::zentro::utils::Reply;
using host::ErrorKind;
using host::Value;
using test_support::CannedReply;
using test_support::expect_error;
using test_support::FakeHttpServer;
using test_support::load_json_fixture;
using test_support::read_fixture;
using test_support::tagged_value;
using test_support::unhex;

// Expected when the client holds no refresh token at all; kRefused is for a token that the server
// did not accept in an exchange.
const char* const kNotLoggedIn = "账号未登录, 请先登录!";
const char* const kRefused = "账号认证失败, 请重新登录!";

// The last field of the reply is its delay: 0 answers at once, while the timeout test uses 4 to
// outlast a _timeout of 1.
CannedReply json_reply(const Value& value, int status = 200) {
  return CannedReply{status, host::json_dumps(value), "application/json", 0};
}

// The code must be the number 200, since the client refuses the text "200". The notice key is left
// out altogether when there is none.
CannedReply accepted(const std::string& token, Value notice = host::None) {
  host::Dict data{{"token", token}};
  if (!notice.is_none()) data.set("notice", notice);
  return json_reply(Value::dict({{"meta", Value::dict({{"code", 200}})}, {"data", data}}));
}

CannedReply service_reply() {
  return CannedReply{200, read_fixture("ztrpc/reply_msgpack_map.bin"), "application/octet-stream", 0};
}

// Throws std::bad_variant_access when the reply holds a frame, so a reply of the wrong form fails
// the test.
Value plain(const Reply& reply) { return std::get<Value>(reply); }

class ZtrpcTest : public ::testing::Test {
 protected:
  ZtrpcTest() {
    // The process id and test name keep test processes running side by side out of each other's
    // directories; the removal below clears what an earlier run may have left under the same name.
    home_ = fs::temp_directory_path() / ("ztrpc_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    // An ofstream does not create directories, so write_token_file depends on this one being
    // there.
    fs::create_directories(home_ / ".ztquant");
    std::string home = home_.string();
    // The lookup answers for HOME alone, so variables set on the machine running the tests cannot
    // change a result. It captures the path by value because it outlives this constructor.
    setting_ = std::make_unique<Setting>(EnvLookup([home](const std::string& name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    }));
    use_setting_ = std::make_unique<SettingOverride>(*setting_);
    // The cache is shared between clients and outlives them, so it is emptied both here and in the
    // destructor.
    corvanta::mod::zentro::utils::clear_token_cache();
  }
  ~ZtrpcTest() override {
    corvanta::mod::zentro::utils::clear_token_cache();
    fs::remove_all(home_);
  }

  fs::path root() const { return home_ / ".ztquant"; }
  std::string token_file_text() const { return host::read_file((root() / "auth").string()); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // client is built to read it. Any earlier token is overwritten.
  void write_token_file(const std::string& text) const { std::ofstream(root() / "auth", std::ios::binary) << text; }
  // A client takes its refresh token from the auth file when it is built; later writes to the file
  // do not change the token it holds.
  APIClient client() const { return APIClient("utf-8", server_.base_url()); }
  // A client that holds a refresh token and whose first request exchanges it.
  APIClient logged_in(const std::string& token = "refresh-0") const {
    write_token_file(token);
    return client();
  }

  fs::path home_;
  // Members are destroyed in reverse order, so each override, of the settings here and of the
  // clock below, goes before the object it refers to. Keep each override after its target.
  std::unique_ptr<Setting> setting_;
  std::unique_ptr<SettingOverride> use_setting_;
  host::ManualClock clock_;
  host::ClockOverride use_clock_{clock_};
  FakeHttpServer server_;
};

TEST_F(ZtrpcTest, RequestTableHasItsPathsAndTimeouts) {
  struct Row {
    const char* name;
    std::optional<double> timeout;
  };
  // Rows are compared by index, so their order is checked too. An empty timeout means that the
  // entry sets none of its own.
  const Row rows[] = {{"api_usage", {}},       {"instruments", {}}, {"trading_dates", {}}, {"sidehdf", {}},
                      {"tessmar_request", {}}, {"data_array", {}},  {"all_api", 30},       {"run_api", 30},
                      {"trade_api", 30},       {"upload_file", 30}, {"download_file", 30}, {"get_fundamentals", 60}};
  const auto& table = APIClient::request_methods();
  // Has to be an ASSERT: with a longer table the loop below would read past the end of rows.
  ASSERT_EQ(table.size(), std::size(rows));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, rows[i].name);
    EXPECT_EQ(table[i].method, "POST");
    EXPECT_EQ(table[i].path, "api/sdk_" + std::string(rows[i].name));
    EXPECT_EQ(table[i].timeout, rows[i].timeout) << rows[i].name;
  }
}

TEST_F(ZtrpcTest, SidehdfPostsThePickledKeywordsWithTheServiceHeaders) {
  server_.reply("/login", accepted("access-1"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  APIClient api = logged_in();
  Value got = plain(api.call("sidehdf", {{"sql", "U0VMRUNUICogRlJPTSB0"}}));
  EXPECT_EQ(got.at("data").at("order_book_id"), Value("000001.SZ"));

  auto sent = server_.requests_to("/api/sdk_sidehdf");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("serialize-type"), "0");
  EXPECT_EQ(sent[0].header("x-consumer-sdk-version"), corvanta::mod::zentro::utils::kPackageVersion);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-1");
  // The body is a raw pickle, announced by serialize-type and not by a content type.
  EXPECT_FALSE(sent[0].has_header("Content-Type"));
  // The body the host runtime's own writer gives for {"sql": ...}.
  auto writes = load_json_fixture("ztrpc/pickle_writes.json");
  for (const auto& c : writes["cases"]) {
    // This case fits because a dict of one item is pickled with SETITEM, where several items would
    // use the batched SETITEMS.
    if (c["name"] == "one item uses SETITEM") {
      EXPECT_EQ(sent[0].body, unhex(c["pickle"].get<std::string>()));
    }
  }
}

TEST_F(ZtrpcTest, CallerKeywordsAndHeadersReplaceTheEntrys) {
  server_.reply("/login", accepted("access-1"));
  server_.reply("/elsewhere", service_reply());
  APIClient api = logged_in();
  // Keywords with a leading underscore steer the request and are taken out of the body, which
  // leaves only atype to be pickled. The lower-case authorization replaces the client's own Bearer
  // header, as header names ignore case.
  api.call("trade_api", {{"atype", "futures"},
                         {"_path", "elsewhere"},
                         {"_method", "post"},
                         {"_headers", Value::dict({{"authorization", "Token x"}, {"X-Extra", "1"}})}});
  auto sent = server_.requests_to("/elsewhere");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Token x");
  EXPECT_EQ(sent[0].header("X-Extra"), "1");
  EXPECT_EQ(sent[0].body, host::pickle_dumps(Value::dict({{"atype", "futures"}})));
}

TEST_F(ZtrpcTest, HeadersThatAreNoMapFailBeforeAnythingIsSent) {
  APIClient api = logged_in();
  expect_error([&] { api.call("sidehdf", {{"_headers", "x"}}); }, ErrorKind::TypeError);
  // No request at all means that the headers are checked even before the token exchange at /login.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ZtrpcTest, NamesOutsideTheTableFail) {
  APIClient api = logged_in();
  // The lookup itself throws, before any call is made. "login" is refused too: it is a path the
  // client uses, but not an entry of the table.
  for (const char* name : {"foo", "__len__", "_request_x", "login"}) {
    expect_error([&] { api.method(name); }, ErrorKind::APIException, fmt::format("该方法({})暂不支持.", name));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ZtrpcTest, ReadTimeoutsAreRetriedAtOnce) {
  struct Case {
    const char* name;
    int64_t timeout_retry;
    int stalled_replies;  // before one prompt reply
    size_t attempts;
    bool succeeds;
  };
  // The attempts come to the smaller of stalled_replies and timeout_retry, plus one. With three
  // stalls and three retries the fourth attempt gets the prompt reply; with two stalls and one
  // retry the second timeout is final.
  const Case cases[] = {
      {"first attempt times out", 1, 1, 2, true},
      {"both attempts time out", 1, 2, 2, false},
      {"no retry", 0, 1, 1, false},
      {"three retries", 3, 3, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case lets the request count start from zero and leaves no unused replies
    // behind for the next one.
    FakeHttpServer server;
    server.reply("/login", accepted("access-1"));
    for (int i = 0; i < c.stalled_replies; ++i) server.reply("/api/sdk_sidehdf", CannedReply{200, "", "text/plain", 4});
    server.reply("/api/sdk_sidehdf", service_reply());
    write_token_file("refresh-0");
    APIClient api("utf-8", server.base_url());
    host::Dict kwargs{{"sql", "x"}, {"_timeout", 1}, {"_timeout_retry", c.timeout_retry}};
    if (c.succeeds) {
      EXPECT_TRUE(plain(api.call("sidehdf", kwargs)).is_dict());
    } else {
      // Once the retries are used up, the timeout reaches the caller as it is, not wrapped in an
      // APIException.
      EXPECT_THROW(api.call("sidehdf", kwargs), host::ReadTimeout);
    }
    EXPECT_EQ(server.requests_to("/api/sdk_sidehdf").size(), c.attempts);
    // Makes the next case begin with an exchange of its own instead of an access token cached by
    // this one.
    corvanta::mod::zentro::utils::clear_token_cache();
  }
}

TEST_F(ZtrpcTest, OtherStatusesFailWithTheBodyAfterOneAttempt) {
  server_.reply("/login", accepted("access-1"));
  // A 401 neither triggers a retry nor a new token exchange; its body becomes the error message.
  server_.reply("/api/sdk_sidehdf", CannedReply{401, "令牌无效", "text/plain", 0});
  // These two bytes are not valid UTF-8, so the body cannot be turned into a message and the
  // decoding error surfaces instead.
  server_.reply("/api/sdk_trade_api", CannedReply{500, "\xff\xfe", "text/plain", 0});
  APIClient api = logged_in();
  expect_error([&] { api.call("sidehdf", {{"sql", "x"}}); }, ErrorKind::APIException, "令牌无效");
  EXPECT_EQ(server_.requests_to("/api/sdk_sidehdf").size(), 1u);
  expect_error([&] { api.call("trade_api"); }, ErrorKind::ValueError);
}

TEST_F(ZtrpcTest, RepliesDecodeThroughMessagePackOrThePickleFallback) {
  APIClient api = client();
  auto index = load_json_fixture("ztrpc/replies.json");
  // The index maps each fixture file to its outcome: a value, a frame, or a fragment of the error
  // message under "fails". The replies go straight to handle_response, so no server or token is
  // involved.
  for (const auto& [file, expected] : index.items()) {
    SCOPED_TRACE(file);
    host::HttpResponse response{200, read_fixture("ztrpc/" + file)};
    if (expected.contains("value")) {
      EXPECT_EQ(plain(api.handle_response(response)).py_repr(), tagged_value(expected["value"]).py_repr());
    } else if (expected.contains("frame")) {
      Reply reply = api.handle_response(response);
      ASSERT_TRUE(std::holds_alternative<host::Frame>(reply));
      test_support::expect_frame(std::get<host::Frame>(reply), expected["frame"]);
    } else {
      // The fragment "bytes-like" does double duty: it is looked for in the message and also
      // selects TypeError over ValueError.
      std::string message =
          expect_error([&] { api.handle_response(response); },
                       expected["fails"] == "bytes-like" ? ErrorKind::TypeError : ErrorKind::ValueError);
      EXPECT_NE(message.find(expected["fails"].get<std::string>()), std::string::npos) << message;
    }
  }
}

TEST_F(ZtrpcTest, BaseAddressByCase) {
  auto env = [](std::optional<std::string> url) {
    return EnvLookup([url](const std::string& name) { return name == "CORVANTA_URL" ? url : std::nullopt; });
  };
  // Unset and empty differ here: an unset variable gives the default address, while an empty one
  // is passed on as empty. The constructor, in contrast, takes an empty address as a request for
  // the class-level one.
  EXPECT_EQ(APIClient::base_url_from(env(std::nullopt)), corvanta::mod::zentro::utils::kDefaultBaseUrl);
  EXPECT_EQ(APIClient::base_url_from(env("https://x.test/api/")), "https://x.test/api/");
  EXPECT_EQ(APIClient::base_url_from(env("")), "");
  EXPECT_EQ(APIClient("utf-8", "https://mine.test").base_url(), "https://mine.test");
  EXPECT_EQ(APIClient("utf-8", "").base_url(), APIClient::class_base_url());
  // The parts are joined without a separator, so a base address has to bring its own trailing
  // slash.
  EXPECT_EQ(APIClient("utf-8", "https://mine.test").compose_url("login"),
            "https://mine.test"
            "login");
}

TEST_F(ZtrpcTest, UnusableAddressesFailInTheTransport) {
  for (const char* base : {"", "http://192.0.2.1/sdk/", "ftp://127.0.0.1/"}) {
    write_token_file("refresh-0");
    APIClient api("utf-8", base);
    if (std::string(base).empty()) {
      // An empty base keeps the class-level address; the transport sees only the path.
      continue;
    }
    expect_error([&] { api.call("sidehdf", {{"sql", "x"}}); }, ErrorKind::ValueError);
  }
  // This is what the transport would get from an empty base: a path with no scheme or host, which
  // it rejects.
  expect_error(
      [] {
        host::http_send(host::HttpRequest{"POST", "api/sdk_sidehdf", {}, "", 1, 10});
      },
      ErrorKind::ValueError);
}

TEST_F(ZtrpcTest, WithoutATokenEveryRequestFailsBeforeSending) {
  APIClient api = client();
  EXPECT_FALSE(api.refresh_token());
  // The second round shows that the failure leaves nothing behind that would let a later call
  // through.
  for (int i = 0; i < 2; ++i)
    expect_error([&] { api.call("sidehdf", {{"sql", "x"}}); }, ErrorKind::APIException, kNotLoggedIn);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ZtrpcTest, TheTokenFileIsReadWhole) {
  // The trailing newline stays part of the token, so a file edited by hand must not gain one.
  write_token_file("abc\n");
  EXPECT_EQ(client().refresh_token(), "abc\n");
}

TEST_F(ZtrpcTest, LoginKeepsTheTokenOwnerOnly) {
  server_.reply("/login", accepted("tok-1", "系统维护通知"));
  APIClient api = client();
  EXPECT_TRUE(api.login("demo_user", "secret-pass"));
  EXPECT_EQ(api.refresh_token(), "tok-1");
  EXPECT_EQ(token_file_text(), "tok-1");
  struct stat info {};
  ASSERT_EQ(::stat((root() / "auth").c_str(), &info), 0);
  // The mask drops the file type bits from the mode; what is left must be read and write for the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(host::read_file((root() / "notice").string()), "系统维护通知");
  // A new client has only the file to go by, so this shows that the login outlives the object that
  // made it.
  EXPECT_EQ(client().refresh_token(), "tok-1");

  auto sent = server_.requests_to("/login");
  ASSERT_EQ(sent.size(), 1u);
  // A login carries neither a token nor the pickle marker, since its body is JSON.
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_FALSE(sent[0].has_header("serialize-type"));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  std::string passport;
  auto writes = load_json_fixture("ztrpc/pickle_writes.json");
  // The expected passport is looked up by user name. Without a matching entry it stays empty and
  // the body comparison below fails, so a new name here needs one in the fixture.
  for (const auto& c : writes["passports"]) {
    if (c["username"] == "demo_user") passport = c["passport"];
  }
  EXPECT_EQ(sent[0].body, host::json_dumps(Value::dict({{"passport", passport}, {"action", "login"}})));
}

TEST_F(ZtrpcTest, RefusedLoginsRaiseTheirDetailAndChangeNothing) {
  struct Case {
    const char* name;
    Value reply;
    ErrorKind kind;
    const char* message;
  };
  auto meta = [](Value code) { return Value::dict({{"code", code}, {"message", "密码错误"}}); };
  // Null, empty and zero data fall back to the message in meta. Other data is itself the detail,
  // with a dict printed in Python style, and a reply without the data key is a KeyError.
  const Case cases[] = {
      {"null data", Value::dict({{"meta", meta(401)}, {"data", host::None}}), ErrorKind::APIException, "密码错误"},
      {"empty data", Value::dict({{"meta", meta(401)}, {"data", ""}}), ErrorKind::APIException, "密码错误"},
      {"zero data", Value::dict({{"meta", meta(401)}, {"data", 0}}), ErrorKind::APIException, "密码错误"},
      {"detail in data", Value::dict({{"meta", meta(401)}, {"data", "账号已冻结"}}), ErrorKind::APIException,
       "账号已冻结"},
      {"code as text", Value::dict({{"meta", meta("200")}, {"data", Value::dict({{"token", "t"}})}}),
       ErrorKind::APIException, "{'token': 't'}"},
      {"no data", Value::dict({{"meta", meta(401)}}), ErrorKind::KeyError, "'data'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    // The refusals arrive with HTTP status 401, and the client still has to parse the body to find
    // their detail.
    server.reply("/login", json_reply(c.reply, 401));
    write_token_file("old");
    APIClient api("utf-8", server.base_url());
    expect_error([&] { api.login("u", "p"); }, c.kind, c.message);
    // A refused login must leave the earlier one usable, both in memory and on disk.
    EXPECT_EQ(api.refresh_token(), "old");
    EXPECT_EQ(token_file_text(), "old");
  }
  server_.reply("/login", CannedReply{200, "<html>", "text/html", 0});
  APIClient api = client();
  expect_error([&] { api.login("u", "p"); }, ErrorKind::ValueError);
}

TEST_F(ZtrpcTest, OneExchangePerLifetimeOfTheAccessToken) {
  server_.reply("/login", accepted("access-1", "换发通知"));
  server_.reply("/login", accepted("access-2"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  APIClient api = logged_in("refresh-0");
  api.call("sidehdf", {{"sql", "a"}});
  // The access token lives 7,200 s. At 7,199 s it is still reused; the one second added below
  // reaches the limit exactly, and that already forces a new exchange.
  clock_.advance(7199);
  api.call("sidehdf", {{"sql", "b"}});
  EXPECT_EQ(server_.requests_to("/login").size(), 1u);
  clock_.advance(1);
  api.call("sidehdf", {{"sql", "c"}});

  auto exchanges = server_.requests_to("/login");
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].body, R"({"passport": "refresh-0", "action": "refresh"})");
  // The second exchange presents access-1 because each accepted token replaces the client's
  // refresh token in memory. The file is not rewritten by an exchange and keeps refresh-0, as
  // checked below.
  EXPECT_EQ(exchanges[1].body, R"({"passport": "access-1", "action": "refresh"})");
  auto sent = server_.requests_to("/api/sdk_sidehdf");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer access-2");
  EXPECT_EQ(token_file_text(), "refresh-0");
  // The second exchange brought no notice, and that leaves the first one in place.
  EXPECT_EQ(host::read_file((root() / "notice").string()), "换发通知");
}

// Requests may start on several threads at once, each finding no access token yet: each
// may exchange the refresh token, which they read and replace under its lock.
TEST_F(ZtrpcTest, ThreadsThatFindNoAccessTokenExchangeSafely) {
  // One repeating reply gives the same token however many threads make the exchange, so the test
  // does not depend on how they interleave and does not count the exchanges.
  server_.reply("/login", accepted("access-1"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  APIClient api = logged_in("refresh-0");
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      api.call("sidehdf", {{"sql", "x"}});
      ++answered;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(api.refresh_token(), "access-1");
  for (const auto& sent : server_.requests_to("/api/sdk_sidehdf")) {
    EXPECT_EQ(sent.header("Authorization"), "Bearer access-1");
  }
}

TEST_F(ZtrpcTest, ARefusedExchangeSendsNothingAndKeepsTheToken) {
  // Refused on two counts: the code is text and there is no data. Unlike a login, an exchange
  // reports a fixed message and not the server's detail.
  server_.reply("/login", json_reply(Value::dict({{"meta", Value::dict({{"code", "200"}})}})));
  APIClient api = logged_in("refresh-0");
  for (int i = 0; i < 2; ++i)
    expect_error([&] { api.call("sidehdf", {{"sql", "x"}}); }, ErrorKind::APIException, kRefused);
  // A refusal is not remembered, so each call tries the exchange again.
  EXPECT_EQ(server_.requests_to("/login").size(), 2u);
  EXPECT_TRUE(server_.requests_to("/api/sdk_sidehdf").empty());
  EXPECT_EQ(api.refresh_token(), "refresh-0");
  EXPECT_EQ(token_file_text(), "refresh-0");
}

TEST_F(ZtrpcTest, LoginAndLogoutEmptyTheAccessTokenCache) {
  // The three replies serve, in order, the first call's exchange, the login as another user and
  // the exchange that the emptied cache forces afterwards.
  server_.reply("/login", accepted("access-1"));
  server_.reply("/login", accepted("tok-new"));
  server_.reply("/login", accepted("access-2"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  APIClient api = logged_in("refresh-0");
  api.call("sidehdf", {{"sql", "a"}});
  // A new login must not go on sending the previous user's access token.
  api.login("other", "pw");
  api.call("sidehdf", {{"sql", "b"}});
  auto sent = server_.requests_to("/api/sdk_sidehdf");
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer access-2");
  EXPECT_EQ(server_.requests_to("/login").back().body, R"({"passport": "tok-new", "action": "refresh"})");

  api.logout();
  EXPECT_FALSE(api.refresh_token());
  EXPECT_FALSE(fs::exists(root() / "auth"));
  expect_error([&] { api.call("sidehdf", {{"sql", "c"}}); }, ErrorKind::APIException, kNotLoggedIn);
  // Logging out twice is allowed: a token file that is already gone is no error.
  EXPECT_NO_THROW(api.logout());
}

// A login killed while it writes the token file leaves the token in its temporary;
// logout removes that copy with the file.
TEST_F(ZtrpcTest, LogoutRemovesTheTokenCopiesOfKilledLogins) {
  const std::string token = "refresh-token-of-a-login-killed-while-it-wrote-it";
  // The write is cut four bytes short of the full token, so the search below looks for this
  // prefix; the whole token would match nothing.
  const std::string copied = token.substr(0, token.size() - 4);
  server_.reply("/login", accepted(token));
  // The HTTP library is loaded here, in the threaded parent, and not by the forked login.
  host::check_address("https://localhost/");
  // The client is built inside the forked login, so the parent keeps no token from it. Logout
  // later has to find the copy on disk without one.
  ASSERT_TRUE(test_support::killed_at_write(copied.size(), [&] { client().login("u", "p"); }));
  auto holding_token = [&] {
    std::vector<std::string> files;
    // Files are searched by content, so the test does not depend on how the temporary file is
    // named.
    for (const auto& entry : fs::directory_iterator(root())) {
      if (host::read_file(entry.path().string()).find(copied) != std::string::npos) {
        files.push_back(entry.path().filename().string());
      }
    }
    return files;
  };
  ASSERT_EQ(holding_token().size(), 1u) << "the killed login left a copy of the token";
  client().logout();
  EXPECT_EQ(holding_token(), std::vector<std::string>{});
}

TEST_F(ZtrpcTest, OneServersTokenNeverGoesToAnother) {
  FakeHttpServer other;
  server_.reply("/login", accepted("access-a"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  other.reply("/login", accepted("access-b"));
  other.reply("/api/sdk_sidehdf", service_reply());
  // Both clients start from the same refresh token, so the server address is all that sets their
  // cached access tokens apart.
  write_token_file("refresh-0");
  APIClient a("utf-8", server_.base_url());
  APIClient b("utf-8", other.base_url());
  a.call("sidehdf", {{"sql", "x"}});
  b.call("sidehdf", {{"sql", "x"}});
  EXPECT_EQ(other.requests_to("/api/sdk_sidehdf").at(0).header("Authorization"), "Bearer access-b");
  EXPECT_EQ(other.requests_to("/login").size(), 1u);
}

// Clients of one login share its access token; a client logged in as someone else
// never sends it, nor is sent theirs.
TEST_F(ZtrpcTest, OneLoginsAccessTokenNeverGoesToAnother) {
  server_.reply("/login", accepted("access-a"));
  server_.reply("/login", accepted("access-b"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  // The order matters: a and a_again are built while the file holds refresh-a, before logged_in
  // overwrites it for b.
  APIClient a = logged_in("refresh-a");
  APIClient a_again = client();
  APIClient b = logged_in("refresh-b");
  a.call("sidehdf", {{"sql", "x"}});
  b.call("sidehdf", {{"sql", "x"}});
  a_again.call("sidehdf", {{"sql", "x"}});
  auto sent = server_.requests_to("/api/sdk_sidehdf");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer access-a");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer access-b");
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer access-a");
  // Three calls need only two exchanges. a_again still holds refresh-a and finds the access token
  // that a obtained with it, although a's own token has since become access-a.
  EXPECT_EQ(server_.requests_to("/login").size(), 2u);
}

// A wall clock that can be set, beside a steady one that only the time passing moves.
class SettableClock final : public host::Clock {
 public:
  double time() const override { return wall_; }
  double steady_time() const override { return steady_; }
  host::Timestamp now() const override { return host::Timestamp::of(2024, 1, 2); }
  // Sleeping moves both clocks, as real time does. A test that assigns wall_ directly imitates the
  // clock being set by hand.
  void sleep(double seconds) override {
    wall_ += seconds;
    steady_ += seconds;
  }
  double wall_ = 1.7e9;
  double steady_ = 0;
};

// The access token lives its 7,200 s of time passing, whatever the wall clock is set to.
TEST_F(ZtrpcTest, TheAccessTokensLifetimeIgnoresTheWallClock) {
  SettableClock steady;
  // Takes over from the fixture's manual clock for this test. The clock is declared first so that
  // it outlives the override.
  host::ClockOverride use_steady(steady);
  server_.reply("/login", accepted("access-1"));
  server_.reply("/login", accepted("access-2"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  APIClient api = logged_in("refresh-0");
  api.call("sidehdf", {{"sql", "a"}});
  steady.wall_ += 86400;
  api.call("sidehdf", {{"sql", "b"}});
  EXPECT_EQ(server_.requests_to("/login").size(), 1u);
  // The wall clock ends up a day behind its start, so by its reading the token would be far from
  // expiry after the 7,200 s sleep. Only the steady clock can cause the second exchange.
  steady.wall_ -= 2 * 86400;
  steady.sleep(7200);
  api.call("sidehdf", {{"sql", "c"}});
  EXPECT_EQ(server_.requests_to("/login").size(), 2u);
}

// A login on one thread while another thread's requests run on the same client: the
// requests read the login's token as the login replaces it (a race the thread checker of
// the tests' threaded run reports).
TEST_F(ZtrpcTest, ALoginWhileAnotherThreadRequests) {
  // Strings this long live on the heap, so replacing one frees the buffer that an unguarded reader
  // could still be using.
  server_.reply("/login", accepted("token-long-enough-not-to-fit-the-small-buffer"));
  server_.reply("/api/sdk_sidehdf", service_reply());
  APIClient api = logged_in("refresh-token-long-enough-not-to-fit-the-small-buffer");
  std::thread requests([&] {
    for (int i = 0; i < 20; ++i) api.call("sidehdf", {{"sql", "x"}});
  });
  for (int i = 0; i < 20; ++i) api.login("u", "p");
  // The thread uses api and the server by reference, so it has to finish before either is
  // destroyed.
  requests.join();
}

TEST_F(ZtrpcTest, TheModuleClientIsMadeOnceUntilReset) {
  write_token_file("refresh-z");
  // Drops a client that earlier code may have made for another home directory. The token file is
  // written first because the client reads it when it is made.
  corvanta::mod::zentro::utils::reset_zt_api();
  APIClient& first = corvanta::mod::zentro::utils::zt_api();
  EXPECT_EQ(&first, &corvanta::mod::zentro::utils::zt_api());
  EXPECT_EQ(first.refresh_token(), "refresh-z");
  EXPECT_EQ(first.token_file(), (root() / "auth").string());
  EXPECT_EQ(first.notice_file(), (root() / "notice").string());
  // The module client would otherwise outlive this test with paths into a home directory that the
  // fixture is about to delete.
  corvanta::mod::zentro::utils::reset_zt_api();
}

}  // namespace
