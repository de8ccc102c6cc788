// Broker discovery and site selection of the futures gateway client.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <pugixml.hpp>

#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "host/error.hpp"
#include "host/http.hpp"
#include "host/json.hpp"
#include "host/sequence_match.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace corvanta::mod::tradeapi::sdk::gatewire {
namespace {

constexpr std::string_view kDefaultInfoUrl = "https://brokers.corvanta.example/futures/ctp_address.xml";
constexpr std::string_view kDefaultSiteUrl =
    "https://brokers.corvanta.example/futgwapi/api/trade/v1/trade/gateway/config?qsidList={}";

// The fallback serves only an absent key. A value that is present but not text fails, so a
// mistyped setting is noticed instead of being replaced by the default.
std::string setting_text(std::string_view key, std::string_view fallback) {
  host::Value value = zentro::setting().confile().get(key, host::Value(std::string(fallback)));
  if (!value.is_str()) throw host::ValueError("the setting {} must be text", key);
  return value.as_str();
}

// The body of a 200 reply; any other status fails naming it, so that an error page never
// becomes the broker list.
std::string fetch(const std::string& url, std::string_view what) {
  host::HttpRequest request;
  request.url = url;
  request.timeout = GatewayClient::kRequestTimeout;
  host::HttpResponse response = host::http_send(request);
  if (response.status != 200) {
    throw host::ValueError("the {} answered with status {}", what, response.status);
  }
  return response.body;
}

// Cuts the template at the first "{}" and joins the encoded id in, without a format call, so other
// braces in the URL pass through unchanged. An id "a&b" becomes "a%26b" and cannot add a query
// parameter of its own.
std::string site_url(const std::string& url_template, std::string_view qsid) {
  size_t place = url_template.find("{}");
  if (place == std::string::npos) throw host::ValueError("the setting qs_site_url has no {{}} for the broker id");
  return url_template.substr(0, place) + host::query_value_encode(qsid) + url_template.substr(place + 2);
}

// Digits only: a sign, a space or a fraction is no port.
std::optional<int64_t> decimal_port(std::string_view text) {
  // Five characters are enough for 65535 and keep the sum far from overflow. "70000" still passes
  // here and is refused by site_port; "08080" gives 8080.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Takes the port as a JSON integer or as digits in text, so 443 and "443" are equal. A boolean,
// another type or unreadable text leaves `number` empty and meets the same error as 0 or 65536.
int64_t site_port(const host::Value& port) {
  std::optional<int64_t> number;
  if (port.is_int() && !port.is_bool()) number = port.as_int();
  if (port.is_str()) number = decimal_port(port.as_str());
  if (!number || *number < 1 || *number > 65535) {
    throw host::ValueError("a gateway site's port must be a whole number from 1 to 65535, not {}", port.py_repr());
  }
  return *number;
}

// Checks one site's shape when it is about to be used; select_site_auto passes only the drawn
// site, so a malformed entry elsewhere in the list does not fail the login.
SelectedSite selected_site(const host::Value& site) {
  if (!site.is_dict()) throw host::ValueError("a gateway site is not an object");
  const host::Value& ip = site.at("ip");
  if (!ip.is_str()) throw host::ValueError("a gateway site's ip must be text, not {}", ip.py_repr());
  return SelectedSite{ip.as_str(), site_port(site.at("port"))};
}

// The form in which names are compared: trimmed, with only ASCII letters lowered. Chinese
// characters stay as they are.
std::string folded(std::string_view name) { return host::ascii_lower(host::strip(name)); }

}  // namespace

// Reads the children of the root element, whatever their tag, and keys them by qsname, so a later
// element with the same name replaces the earlier one.
host::Dict read_broker_list(std::string_view body) {
  if (!host::is_valid_utf8(body)) throw host::ValueError("the broker list is not UTF-8 text");
  pugi::xml_document document;
  // The encoding is fixed to match the check above; otherwise pugixml would guess it from the
  // first bytes.
  pugi::xml_parse_result parsed =
      document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    throw host::ValueError("the broker list is not well-formed XML: {} at byte {}", parsed.description(),
                           parsed.offset);
  }
  host::Dict brokers;
  for (pugi::xml_node element : document.document_element().children()) {
    // Text between the elements is also a child node, and has no attributes to read.
    if (element.type() != pugi::node_element) continue;
    host::Dict entry;
    for (pugi::xml_attribute attribute : element.attributes()) entry.set(attribute.name(), attribute.value());
    // An element without a name cannot be asked for: it is left out.
    const host::Value* name = entry.find("qsname");
    if (name == nullptr) continue;
    brokers.set(name->as_str(), std::move(entry));
  }
  return brokers;
}

host::List read_site_list(std::string_view body) {
  host::Value config = host::json_loads(body);
  if (!config.is_dict()) throw host::ValueError("the site configuration is not a JSON object");
  // `data` is looked at only when `code` is the integer 0, so a refusal that carries no `data`
  // still ends in the no-site message below.
  const host::Value& code = config.at("code");
  bool ok = code.is_int() && !code.is_bool() && code.as_int() == 0;
  if (ok) {
    const host::Value& data = config.at("data");
    ok = data.is_list() && !data.as_list().empty();
  }
  if (!ok) throw host::ValueError("该券商无可用站点!");
  const host::Value& first = config.at("data").as_list().front();
  if (!first.is_dict()) throw host::ValueError("the site configuration's first data element is not an object");
  host::List sites;
  // Joins each list found in the first data element, whatever its key: {"a": [s1, s2], "b": "x",
  // "c": [s3]} gives s1, s2, s3. Without such a list the result is empty, which select_site_auto
  // has to refuse. Further data elements are not read.
  for (const auto& [key, member] : first.as_dict()) {
    if (!member.is_list()) continue;
    sites.insert(sites.end(), member.as_list().begin(), member.as_list().end());
  }
  return sites;
}

DirectorySettings GatewayClient::settings() {
  return DirectorySettings{setting_text("qs_info_url", kDefaultInfoUrl), setting_text("qs_site_url", kDefaultSiteUrl)};
}

// Guards both the broker cache and the random generator. cache() and random() do not lock by
// themselves, so their callers must hold this mutex, and must not call another method that takes
// it, since it is not recursive.
std::mutex& GatewayClient::mutex() {
  static std::mutex lock;
  return lock;
}

// The broker cache (`_qs_info`).
host::Dict& GatewayClient::cache() {
  static host::Dict brokers;
  return brokers;
}

// Seeded once from the system's random device, at first use; seed_site_choice replaces that state.
std::mt19937_64& GatewayClient::random() {
  static std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// The lock is held during the fetch: threads that arrive meanwhile wait and then find the cache
// filled. Site draws and reset_cache wait as well, for as long as the request takes. A failed
// fetch or parse throws before the assignment and leaves the cache empty.
host::Dict GatewayClient::get_qs_info() {
  std::lock_guard lock(mutex());
  if (!cache().empty()) return cache();
  // A list without brokers leaves the cache empty, so that the next call asks again.
  cache() = read_broker_list(fetch(settings().qs_info_url, "broker list"));
  return cache();
}

// Touches no shared state and takes no lock, so a slow site request does not hold up other
// clients.
host::List GatewayClient::get_qs_site(std::string_view qsid) {
  return read_site_list(fetch(site_url(settings().qs_site_url, qsid), "site configuration"));
}

// Goes from the typed name to a broker entry, then by its qsid to the site list and one drawn
// site. A failure on the way throws; there is no fallback to another broker.
BrokerSite GatewayClient::select_site_auto(std::string_view broker_id) {
  host::Dict brokers = get_qs_info();
  host::Dict entry = brokers.at(choose_broker(brokers.keys(), broker_id)).as_dict();
  const host::Value& qsid = entry.at("qsid");
  host::List sites = get_qs_site(qsid.as_str());
  // Must precede the draw: with no sites, size() - 1 would wrap round to the largest size_t and
  // the index would lie outside the list.
  if (sites.empty()) throw host::ValueError("the broker {} has no gateway site", qsid.py_repr());
  size_t drawn = 0;
  {
    // Locked only for the draw, because get_qs_info above takes the same mutex itself. Both bounds
    // of the distribution are inclusive: three sites give an index from 0 to 2.
    std::lock_guard lock(mutex());
    drawn = std::uniform_int_distribution<size_t>(0, sites.size() - 1)(random());
  }
  return BrokerSite{std::move(entry), selected_site(sites[drawn])};
}

void GatewayClient::reset_cache() {
  std::lock_guard lock(mutex());
  cache() = host::Dict();
}

// The generator is shared by the process, so draws by other clients after this call also advance
// the seeded sequence.
void GatewayClient::seed_site_choice(uint64_t seed) {
  std::lock_guard lock(mutex());
  random().seed(seed);
}

// Tries equality over the whole list before similarity, so a close but different name can never
// beat an exact one. An empty list falls through both steps and ends in the error.
std::string choose_broker(const std::vector<std::string>& names, std::string_view typed) {
  for (const std::string& name : names) {
    if (folded(name) == folded(typed)) return name;
  }
  std::vector<std::pair<double, std::string>> scored;
  // Scored on the names as written, not folded, so letter case and outer blanks in `typed` can
  // lower the ratio here.
  for (const std::string& name : names) scored.emplace_back(host::similarity_ratio(name, typed), name);
  // Highest ratio first, ties to the name greatest in code-point order (UTF-8 bytes sort so).
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a > b; });
  // Relies on the descending sort: only the second entry can tie the first. Ratios 0.8 and 0.7
  // choose the first name, 0.8 and 0.8 choose none, and a single name needs only to reach
  // kLeastRatio.
  bool unique = scored.size() < 2 || scored[1].first < scored[0].first;
  if (!scored.empty() && scored[0].first >= GatewayClient::kLeastRatio && unique) return scored[0].second;
  std::string closest;
  // The sort order also puts the best suggestions first; with fewer than three names the loop
  // stops at the end of the list.
  for (size_t i = 0; i < scored.size() && i < 3; ++i) closest += (i == 0 ? "" : ", ") + scored[i].second;
  throw host::ValueError("未匹配到支持的券商: {} (最接近的券商: {})", typed, closest.empty() ? "无" : closest);
}

}  // namespace corvanta::mod::tradeapi::sdk::gatewire
