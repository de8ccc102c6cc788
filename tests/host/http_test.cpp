#include "host/http.hpp"

#include <gtest/gtest.h>

#include "host/error.hpp"
#include "support/expect_error.hpp"
#include "support/fake_http_server.hpp"

namespace {

using test_support::CannedReply;
using test_support::FakeHttpServer;

TEST(HttpTest, OnlyHttpsOrLoopbackHttpIsReached) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://service.test/sdk/", true},
      {"HTTPS://service.test/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://service.test/sdk/", false},
      {"http://127.0.0.1.evil.test/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"api/sdk_sidehdf", false},
  };
  for (const Case& c : cases) {
    if (c.allowed) {
      EXPECT_NO_THROW(host::check_address(c.url)) << c.url;
    } else {
      EXPECT_THROW(host::check_address(c.url), host::Error) << c.url;
    }
  }
}

TEST(HttpTest, RedirectsAreNotFollowedAndBodiesAreCapped) {
  FakeHttpServer server;
  server.reply("/moved", CannedReply{302, "", "text/plain", 0});
  server.reply("/big", CannedReply{200, std::string(5000, 'b'), "text/plain", 0});
  host::HttpResponse moved = host::http_send({"GET", server.base_url() + "moved", {}, "", 5, 100});
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(host::http_send({"GET", server.base_url() + "big", {}, "", 5, 5000}).body.size(), 5000u);
  EXPECT_THROW(host::http_send({"GET", server.base_url() + "big", {}, "", 5, 4999}), host::HttpError);
}

TEST(HttpTest, ARefusedConnectionIsNoTimeout) {
  std::string url;
  {
    FakeHttpServer closed;
    url = closed.base_url();
  }
  try {
    host::http_send({"GET", url, {}, "", 1, 100});
    ADD_FAILURE() << "sent";
  } catch (const host::ReadTimeout&) {
    ADD_FAILURE() << "a refused connection taken for a read time-out";
  } catch (const host::ConnectTimeout&) {
    ADD_FAILURE() << "a refused connection taken for a connect time-out";
  } catch (const host::HttpError& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::OSError);
  }
}

// A header whose text would add a header of its own, or a name that is no name, is
// refused before anything is sent.
TEST(HttpTest, HeadersThatWouldBreakTheirLineAreRefused) {
  FakeHttpServer server;
  server.reply("/x", CannedReply{200, "ok", "text/plain", 0});
  const host::HttpHeaders bad[] = {
      {{"Authorization", "Bearer access-1\r\nX-Injected: evil"}},
      {{"X-A", "v\nX-Injected: evil"}},
      {{"X-A", std::string("v\0w", 3)}},
      {{"X-A: evil\r\nX-B", "v"}},
      {{"X A", "v"}},
      {{"", "v"}},
  };
  for (const host::HttpHeaders& headers : bad) {
    test_support::expect_error(
        [&] {
          host::http_send({"GET", server.base_url() + "x", headers, "", 5, 100});
        },
        host::ErrorKind::ValueError);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(host::http_send({"GET", server.base_url() + "x", {{"X-A", "v w: x"}}, "", 5, 100}).body, "ok");
}

// A method that could break the request line in two would write a request of its own:
// to another path, with headers of its own and the caller's token.
TEST(HttpTest, MethodsThatAreNoOneWordAreRefused) {
  FakeHttpServer server;
  server.reply("/x", CannedReply{200, "ok", "text/plain", 0});
  for (const char* method : {"POST /api/other HTTP/1.1\r\nX-Injected: yes\r\nX-Pad:", "PO ST", "GET\n", ""}) {
    test_support::expect_error(
        [&] {
          host::http_send({method, server.base_url() + "x", {}, "", 5, 100});
        },
        host::ErrorKind::ValueError);
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(host::http_send({"POST", server.base_url() + "x", {}, "b", 5, 100}).body, "ok");
}

// The user name and password an address may carry never reach an error's text.
TEST(HttpTest, ErrorsDoNotShowTheAddresssPassword) {
  std::string port;
  {
    FakeHttpServer closed;
    port = closed.base_url().substr(closed.base_url().rfind(':'));
  }
  // Refused at the connection, and refused before it for plain http to another machine.
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:s3cret@127.0.0.1" + port + "/sdk/x?token=t0k", "127.0.0.1"},
      {"http://s3cret@127.0.0.1" + port + "/sdk/x", "127.0.0.1"},
      {"http://user:s3cret@service.test/x", "service.test"},
      {"http://user:pa?s3cret@127.0.0.1" + port + "/x", "127.0.0.1"},
      {"https://user:pa#s3cret@service.test/x", "service.test"},
      {"http://user:pa/s3cret@127.0.0.1" + port + "/x", "127.0.0.1"},
      // No scheme: the address is refused, still without them.
      {"admin:s3cret@service.test/sdk/x", "service.test"},
  };
  for (const auto& [url, named_host] : cases) {
    try {
      host::http_send({"GET", url, {}, "", 1, 100});
      ADD_FAILURE() << "sent";
    } catch (const host::Error& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
      EXPECT_EQ(text.find("t0k"), std::string::npos) << text;
      EXPECT_NE(text.find(named_host), std::string::npos) << text;
    }
  }
}

TEST(HttpTest, FormValuesAreEncodedInOrder) {
  EXPECT_EQ(host::form_encode({{"query", "a b&c=d/中"}, {"empty", ""}, {"safe", "A-z_0.9~"}}),
            "query=a+b%26c%3Dd%2F%E4%B8%AD&empty=&safe=A-z_0.9~");
}

}  // namespace
