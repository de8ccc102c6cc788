/*
 * Asks a web service for the stock pools that match a question over a span of days. question runs
 * attempt through a retry wrapper; attempt builds the address from the settings, sends the request
 * and checks the HTTP status, the encoding, the JSON shape and the service's own status in turn. A
 * reply that passes becomes pairs of a key and its codes. A failure becomes a warning and an empty
 * optional, which keeps it distinct from a valid pool with no entries.
 */
#include "corvanta/mod/stock/utils/sorquin.hpp"

#include <fmt/format.h>

#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/cachecraft.hpp"
#include "corvanta/mod/zentro/utils/recorder.hpp"
#include "host/error.hpp"
#include "host/http.hpp"
#include "host/json.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace corvanta::mod::stock::utils {
namespace {

using zentro::utils::log;

// 16 shifted left by 20 bits is 16777216 bytes, or 16 MiB.
constexpr size_t kMaxReplyBody = size_t{16} << 20;

// The package's error for a failed contact with a server.
class ContactServerError : public host::Error {
 public:
  explicit ContactServerError(long code)
      : host::Error(host::ErrorKind::Exception, fmt::format("ContactServerError(code={})", code)) {}
};

std::string sorquin_url() {
  host::Value url = zentro::setting().confile().get(kSorquinUrlKey);
  // attempt catches this, so a missing setting shows up there as a failed attempt.
  if (url.is_none()) throw host::AttributeError("the settings have no SORQUIN_URL ('{}')", kSorquinUrlKey);
  return url.as_str();
}

std::string day_text(const host::Value& when) { return when.as_datetime().strftime("%Y%m%d"); }

// Commas at both ends are dropped: ",600000,000001," gives two codes. Text made of commas alone is
// replaced by an empty view, because substr would throw for a start of npos.
std::vector<std::string> codes_of(const host::Value& value) {
  if (!value.truthy()) return {};
  std::string_view text = value.as_str();
  size_t first = text.find_first_not_of(',');
  text =
      first == std::string_view::npos ? std::string_view{} : text.substr(first, text.find_last_not_of(',') - first + 1);
  std::vector<std::string> codes;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    // At the last code `comma` is npos, and substr cuts the huge count down to the end of the
    // text.
    codes.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return codes;
}

StockPool pool_of(const host::Value& reply) {
  StockPool pool;
  // A missing result is a success with an empty pool, not a failure.
  if (!reply.contains("result")) return pool;
  for (const auto& [key, value] : reply.at("result").as_dict()) pool.emplace_back(key, codes_of(value));
  return pool;
}

void warn(const std::string& text) { log.warn(text); }

}  // namespace

std::optional<StockPool> SorQuin::attempt(const std::string& question_str, const host::Value& start_dt,
                                          const host::Value& end_dt) const {
  // Declared outside the try block because the last warning still reads the service's message from
  // it.
  host::Value reply;
  try {
    host::HttpRequest request;
    std::string url = sorquin_url();
    std::string query = host::form_encode({{"query", question_str},
                                           {"startDate", day_text(start_dt)},
                                           {"endDate", day_text(end_dt)},
                                           {"parserVersion", version_}});
    // An address that already has a query is extended with "&".
    request.url = url + (url.find('?') == std::string::npos ? "?" : "&") + query;
    request.timeout = kTimeout;
    request.max_body = kMaxReplyBody;
    host::HttpResponse response = host::http_send(request);
    if (response.status != 200) throw ContactServerError(response.status);
    if (!host::is_valid_utf8(response.body)) throw host::ValueError("the reply is not UTF-8");
    reply = host::json_loads(host::strip(response.body));
    if (!reply.is_dict()) throw host::TypeError("the reply is not an object");
    // The default of -1 makes a reply without a status code count as failed. pool_of runs inside
    // the try block, so a malformed result fails the attempt too.
    if (reply.get("status_code", -1) == host::Value(0)) return pool_of(reply);
  } catch (const std::exception&) {
    warn("初始化sorquin股票池失败.");
    return std::nullopt;
  }
  warn(fmt::format("初始化sorquin股票池失败: {}.", reply.get("status_msg").py_str()));
  return std::nullopt;
}

StockPool SorQuin::question(const std::string& question_str, const host::Value& start_dt,
                            const host::Value& end_dt) const {
  using Attempt = std::optional<StockPool>;
  // Built once and shared by every SorQuin, which is why the object comes in as an argument and is
  // not captured.
  static const auto retried =
      zentro::utils::retry_on_result<Attempt>(std::nullopt, Attempt(StockPool{}), 2, 1, 1, warn)(
          [](const SorQuin* self, const std::string& text, const host::Value& start, const host::Value& end) {
            return self->attempt(text, start, end);
          });
  // Needs an optional that holds a pool; the Attempt(StockPool{}) passed above does hold one,
  // though an empty one.
  return *retried(this, question_str, start_dt, end_dt);
}

}  // namespace corvanta::mod::stock::utils
