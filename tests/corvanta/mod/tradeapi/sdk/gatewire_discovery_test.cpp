// Broker discovery and site selection against the loopback fake directory, serving the
// documents of scripts/fixtures/broker_discovery.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"
#include "host/error.hpp"
#include "host/sequence_match.hpp"
#include "support/expect_error.hpp"
#include "support/fake_http_server.hpp"
#include "support/fixtures.hpp"
#include "support/gateway_fixtures.hpp"
#include "support/settings_home.hpp"

namespace {

using corvanta::mod::tradeapi::sdk::gatewire::GatewayClient;
using host::ErrorKind;
using test_support::CannedReply;
using test_support::expect_error;

// The paths start with a slash because the fake matches request paths. The settings in
// DirectoryTest append the same paths without it, since base_url() already ends in one, so both
// spellings must change together.
constexpr const char* kListPath = "/futures/ctp_address.xml";
constexpr const char* kSitePath = "/futgwapi/api/trade/v1/trade/gateway/config";

// Any fixture can be served with any status, so a test can pair a valid body with a failing status
// and know that the status alone caused the refusal.
CannedReply document(const std::string& name, int status = 200) {
  return CannedReply{status, test_support::read_fixture("gateway/directory/" + name), "text/plain", 0};
}

// Each test gets a server of its own and settings whose two addresses point at it. The client is
// used through static calls, so the fixture also has to reset what the client keeps between tests.
class DirectoryTest : public ::testing::Test {
 protected:
  DirectoryTest() {
    // The {} in qs_site_url is where the client puts the broker's qsid; the tests see it filled
    // in, as in ?qsidList=2021.
    home_ = std::make_unique<test_support::SettingsHome>(
        "qs_info_url: \"" + server_.base_url() + "futures/ctp_address.xml\"\n" + "qs_site_url: \"" +
        server_.base_url() + "futgwapi/api/trade/v1/trade/gateway/config?qsidList={}\"\n");
    // The broker list is cached in static state. A list left by an earlier test would suppress the
    // request that this one counts.
    GatewayClient::reset_cache();
    // A fixed seed makes the site drawn from several candidates the same in each run.
    GatewayClient::seed_site_choice(7);
  }
  ~DirectoryTest() override { GatewayClient::reset_cache(); }

  // Declared before home_, so the server is destroyed after the settings that name its address.
  test_support::FakeHttpServer server_;
  std::unique_ptr<test_support::SettingsHome> home_;
};

// The three closest names by difflib's ratios, highest first, ties to the greater name.
std::string closest_of(const nlohmann::json& ratios) {
  // The ratio comes first in the pair, so comparing pairs ranks by ratio and looks at the name
  // just for equal ratios. For "ab", (0.5, "bx") sorts before (0.5, "ax").
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& [name, ratio] : ratios.items()) scored.emplace_back(ratio.get<double>(), name);
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a > b; });
  std::string out;
  // With fewer than three ratios the text is simply shorter, and with none it is empty.
  for (size_t i = 0; i < 3 && i < scored.size(); ++i) out += (i == 0 ? "" : ", ") + scored[i].second;
  return out;
}

// Accepted and refused texts share one cached list, and the expected ratios come from the fixture
// rather than from the code under test.
TEST_F(DirectoryTest, SelectsOnlyANameThatIsEqualOrAClearBestMatch) {
  struct Case {
    std::string typed;
    std::string qsid;  // empty: refused
  };
  const std::vector<Case> cases{
      {"华泰期货", "2021"},                 // ratio 1.0; the later of two elements of the name
      {"  guotai junan FUTURES ", "4040"},  // equal after trimming, whatever the ratio
      {"宏源期货", "3030"},                 // 0.8, and no other name ties it
      {"信", ""},                           // 0.1 inside the 19-character name: a guess
      {"ab", ""},                           // ax and bx tie at 0.5
      {"完全不同", ""},
  };
  server_.reply(kListPath, document("brokers.xml"));
  // One queued reply is enough for the three accepted texts, because the fake repeats its last
  // one.
  server_.reply(kSitePath, document("three.json"));
  const auto directory = test_support::gateway_fixture("directory/directory.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case needs an entry for its text in the fixture: the first entry stays selected when
    // none matches, and its ratios belong to another text.
    const auto* oracle = &directory["typed"][0];
    for (const auto& entry : directory["typed"]) {
      if (entry["typed"] == c.typed) oracle = &entry;
    }
    for (const auto& [name, ratio] : (*oracle)["ratios"].items()) {
      // The doubles are compared without tolerance, so the ratio has to be computed as difflib
      // computes it. The order of arguments matters too, since difflib's ratio can change when the
      // two strings are swapped.
      EXPECT_EQ(host::similarity_ratio(name, c.typed), ratio.get<double>()) << name;
    }
    if (c.qsid.empty()) {
      // A refusal must name the typed text unchanged and the closest brokers in the order
      // closest_of gives.
      expect_error([&] { GatewayClient::select_site_auto(c.typed); }, ErrorKind::ValueError,
                   "未匹配到支持的券商: " + c.typed + " (最接近的券商: " + closest_of((*oracle)["ratios"]) + ")");
      continue;
    }
    auto chosen = GatewayClient::select_site_auto(c.typed);
    EXPECT_EQ(chosen.qsinfo.at("qsid").as_str(), c.qsid);
    // The chosen entry's own qsname finds its expected attributes, so a selection that dropped
    // some of them would fail here.
    EXPECT_EQ(chosen.qsinfo.size(), directory["cache"][chosen.qsinfo.at("qsname").as_str()].size());
    // The site request must carry the qsid of the broker just chosen, so the last request is the
    // one to look at.
    EXPECT_EQ(server_.requests_to(kSitePath).back().target, std::string(kSitePath) + "?qsidList=" + c.qsid);
  }
  // The list was fetched once, for every selection.
  EXPECT_EQ(server_.requests_to(kListPath).size(), 1u);
}

TEST_F(DirectoryTest, CacheHoldsEveryAttributeOfTheLastElementOfEachName) {
  server_.reply(kListPath, document("brokers.xml"));
  // The element is copied out of the temporary fixture, so it stays valid for the loops below.
  const auto expected = test_support::gateway_fixture("directory/directory.json")["cache"];
  host::Dict cache = GatewayClient::get_qs_info();
  // Equal sizes together with a successful lookup of each expected name leave no room for an extra
  // name. The attributes of each entry are checked in the same way.
  ASSERT_EQ(cache.size(), expected.size());
  for (const auto& [name, attributes] : expected.items()) {
    const host::Dict& entry = cache.at(name).as_dict();
    ASSERT_EQ(entry.size(), attributes.size()) << name;
    for (const auto& [key, text] : attributes.items()) EXPECT_EQ(entry.at(key).as_str(), text.get<std::string>());
  }
}

// Four calls make three requests: an empty list and a refused one are not kept, the third reply
// fills the cache, and the fourth call is served from it.
TEST_F(DirectoryTest, ListWithoutBrokersOrRefusedIsFetchedAgain) {
  server_.reply(kListPath, document("no_brokers.xml"));
  // The body is the valid list, so the failure can come from nothing but the status 500.
  server_.reply(kListPath, document("brokers.xml", 500));
  server_.reply(kListPath, document("brokers.xml"));
  server_.reply(kSitePath, document("port_text.json"));
  expect_error([] { GatewayClient::select_site_auto("华泰期货"); }, ErrorKind::ValueError,
               "未匹配到支持的券商: 华泰期货 (最接近的券商: 无)");
  expect_error([] { GatewayClient::get_qs_info(); }, ErrorKind::ValueError, "the broker list answered with status 500");
  EXPECT_EQ(GatewayClient::select_site_auto("华泰期货").qsinfo.at("wtid").as_str(), "8");
  GatewayClient::get_qs_info();
  EXPECT_EQ(server_.requests_to(kListPath).size(), 3u);
}

TEST_F(DirectoryTest, MalformedListFailsAndLeavesTheCacheEmpty) {
  // The broker element is never closed, so the text is not well-formed XML.
  server_.reply(kListPath, CannedReply{200, "<brokers><broker qsname='a'></brokers>", "text/xml", 0});
  server_.reply(kListPath, document("brokers.xml"));
  expect_error([] { GatewayClient::get_qs_info(); }, ErrorKind::ValueError);
  // Six names prove that the second reply was fetched and that nothing of the broken list was
  // kept.
  EXPECT_EQ(GatewayClient::get_qs_info().size(), 6u);
}

TEST_F(DirectoryTest, SiteListsOfEachDocument) {
  struct Case {
    std::string document;
    std::vector<std::string> ips;  // the site list's
    std::string error;             // or the failure's text
    // Read just for cases with an error text. An empty error means success, even when no address
    // is expected: empty_arrays.json gives an empty list, while no_data.json raises.
    ErrorKind kind = ErrorKind::ValueError;
  };
  const std::vector<Case> cases{
      {"three.json", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, ""},
      {"empty_arrays.json", {}, ""},
      {"no_data.json", {}, "该券商无可用站点!"},
      {"code_1.json", {}, "该券商无可用站点!"},
      {"no_code.json", {}, "'code'", ErrorKind::KeyError},
  };
  // The fake answers its queued replies in order, the last one repeating.
  for (const Case& c : cases) server_.reply(kSitePath, document(c.document));
  // One reply more than there are cases, for the escaping call after the loop. Site lists are
  // requested anew on each call, so the replies stay in step with the cases even when a call
  // fails.
  server_.reply(kSitePath, document("three.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    if (!c.error.empty()) {
      expect_error([] { GatewayClient::get_qs_site("2020"); }, c.kind, c.error);
      continue;
    }
    host::List sites = GatewayClient::get_qs_site("2020");
    std::vector<std::string> ips;
    for (const host::Value& site : sites) ips.push_back(site.at("ip").as_str());
    EXPECT_EQ(ips, c.ips);
  }
  GatewayClient::get_qs_site("ax 1/中");
  // The qsid is form-encoded: the space becomes a plus, the slash %2F, and the Chinese character
  // the three bytes of its UTF-8 form.
  EXPECT_EQ(server_.requests_to(kSitePath).back().target, std::string(kSitePath) + "?qsidList=ax+1%2F%E4%B8%AD");
}

// The broker list is cached but the sites are not, so the three selections take the three site
// documents in this order.
TEST_F(DirectoryTest, SelectedSiteHasAnIntegerPortOrFails) {
  server_.reply(kListPath, document("brokers.xml"));
  server_.reply(kSitePath, document("port_text.json"));
  server_.reply(kSitePath, document("bad_port.json"));
  server_.reply(kSitePath, document("empty_arrays.json"));
  auto chosen = GatewayClient::select_site_auto("华泰期货");
  EXPECT_EQ(chosen.site.ip, "10.1.2.3");
  EXPECT_EQ(chosen.site.port, 8001);
  expect_error([] { GatewayClient::select_site_auto("华泰期货"); }, ErrorKind::ValueError,
               "a gateway site's port must be a whole number from 1 to 65535, not '80x1'");
  // An empty site list is no error in get_qs_site, but a selection has nothing to draw from and
  // must fail.
  expect_error([] { GatewayClient::select_site_auto("华泰期货"); }, ErrorKind::ValueError,
               "the broker '2021' has no gateway site");
}

TEST_F(DirectoryTest, ConcurrentFirstCallsFetchTheListOnce) {
  server_.reply(kListPath, document("brokers.xml"));
  std::vector<std::thread> callers;
  // The threads race on an empty cache, and each must still see the complete list of six,
  // whichever of them fetched it.
  for (int t = 0; t < 4; ++t) callers.emplace_back([] { EXPECT_EQ(GatewayClient::get_qs_info().size(), 6u); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(server_.requests_to(kListPath).size(), 1u);
}

TEST_F(DirectoryTest, SitesAreDrawnFromTheSeededGenerator) {
  server_.reply(kListPath, document("brokers.xml"));
  server_.reply(kSitePath, document("three.json"));
  std::set<std::string> drawn;
  // The seed is set again before each selection because a draw advances the generator. Equal seeds
  // must then give equal sites.
  for (uint64_t seed = 0; seed < 40; ++seed) {
    GatewayClient::seed_site_choice(seed);
    auto first = GatewayClient::select_site_auto("华泰期货").site;
    GatewayClient::seed_site_choice(seed);
    auto again = GatewayClient::select_site_auto("华泰期货").site;
    EXPECT_EQ(first.ip, again.ip);
    drawn.insert(first.ip + ":" + std::to_string(first.port));
  }
  // Over forty seeds each of the three sites turns up, and each address keeps its own port.
  EXPECT_EQ(drawn, (std::set<std::string>{"10.0.0.1:8001", "10.0.0.2:8002", "10.0.0.3:8003"}));
}

}  // namespace
