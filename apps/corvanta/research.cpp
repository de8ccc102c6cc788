/*
 * Runs one data query chosen by name and returns its answer as text: CSV for tables, JSON for a
 * contract's details, plain lines for codes. The arguments become a store of named values, and the
 * chosen handler takes out the ones it knows, converting them as it goes. Each handler must do all
 * its reading before it asks for the leftover check, and runs its query only after that, so a
 * misspelt parameter is reported instead of being ignored. Names in the command table are the
 * names a caller gives.
 */
#include "apps/corvanta/research.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "corvanta/mod/stock/studybench.hpp"
#include "host/error.hpp"
#include "host/frame_csv.hpp"
#include "host/json.hpp"
#include "host/number.hpp"

namespace corvanta::app {
namespace {

namespace sb = mod::stock::studybench;

// The flags of one call by parameter name; each read takes its value out, so that what
// is left over names a parameter the function does not take.
class Params {
 public:
  // Arguments are read in pairs, a name and its value, and the names are stored without their
  // dashes. A bare "--" is refused, as it would leave an empty name.
  Params(const std::string& function, const std::vector<std::string>& arguments) : function_(function) {
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::string& name = arguments[i];
      if (!name.starts_with("--") || name.size() == 2)
        throw host::ValueError("{}: {} is no --parameter", function, name);
      if (i + 1 >= arguments.size()) throw host::ValueError("{}: {} needs a value", function, name);
      // Here i moves on to the value, while name still refers to the option, so the message below
      // names the right one. An insertion that fails means that the name is already stored.
      if (!values_.emplace(name.substr(2), arguments[++i]).second) {
        throw host::ValueError("{}: {} is given twice", function, name);
      }
    }
  }

  std::optional<std::string> text(const std::string& name) { return take(name); }
  // A text where "None" stands for no value, as for an adjustment that defaults to one.
  std::optional<std::string> text_or_none(const std::string& name, std::optional<std::string> otherwise) {
    // There are three outcomes: a parameter not given yields the default, the text "None" yields
    // no value even where there is a default, and any other text is passed on as it is.
    std::optional<std::string> value = take(name);
    if (!value) return otherwise;
    return *value == "None" ? std::nullopt : value;
  }
  std::string required(const std::string& name) {
    std::optional<std::string> value = take(name);
    if (!value) throw host::ValueError("{} needs --{}", function_, name);
    return *value;
  }
  sb::DateArg date(const std::string& name) {
    std::optional<std::string> value = take(name);
    return value ? sb::DateArg(*value) : sb::DateArg();
  }
  // A parameter not given is no list at all, which differs from an empty text, which gives a list
  // without items. Empty items are kept: "a,,b" gives three.
  std::optional<sb::Fields> list(const std::string& name) {
    std::optional<std::string> value = take(name);
    if (!value) return std::nullopt;
    sb::Fields items;
    std::stringstream in(*value);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    // getline yields nothing after a final comma, so the last empty item is added by hand: "a,"
    // becomes "a" and an empty text.
    if (!value->empty() && value->back() == ',') items.emplace_back();
    return items;
  }
  int64_t whole(const std::string& name, int64_t otherwise) {
    std::optional<std::string> value = take(name);
    if (!value) return otherwise;
    try {
      return host::py_int(*value);
    } catch (const host::Error&) {
      // The parser's error is replaced by one that names the parameter and shows the text given.
      throw host::ValueError("--{} needs a whole number, not '{}'", name, *value);
    }
  }
  // A flag still needs a value, as the constructor takes pairs only. The spelling is exact, so
  // "True" is refused; a flag not given is false.
  bool flag(const std::string& name) {
    std::optional<std::string> value = take(name);
    if (!value) return false;
    if (*value == "true" || *value == "1") return true;
    if (*value == "false" || *value == "0") return false;
    throw host::ValueError("--{} is true or false, not '{}'", name, *value);
  }
  // What no read took.
  void check_all_read() const {
    // Must come after the last read, or a valid parameter would count as unknown. Only one
    // leftover is named, the first in alphabetical order, as the map is sorted.
    if (!values_.empty()) {
      throw host::ValueError("{} takes no --{} (given '{}')", function_, values_.begin()->first,
                             values_.begin()->second);
    }
  }

 private:
  // Erasing the entry is what marks it as read. A second read of the same name would find nothing
  // and fall back to the default, so a handler reads each parameter once and keeps the result.
  std::optional<std::string> take(const std::string& name) {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    std::string value = std::move(found->second);
    values_.erase(found);
    return value;
  }

  std::string function_;
  std::map<std::string, std::string> values_;
};

// One code's value or several: a comma makes a list.
bool is_list(const std::string& value) { return value.find(',') != std::string::npos; }
// Unlike Params::list, a final comma adds nothing here: "A," gives the one code "A". As is_list
// looks for a comma alone, that spelling asks for the list form of a query with a single code.
sb::Codes codes_of(const std::string& value) {
  sb::Codes codes;
  std::stringstream in(value);
  for (std::string code; std::getline(in, code, ',');) codes.push_back(code);
  return codes;
}

// The tables one below the other, each line led by the table's key under `key_name`.
std::string keyed_csv(const std::string& key_name, const std::vector<std::pair<std::string, host::Frame>>& tables) {
  std::string out;
  for (const auto& [key, table] : tables) {
    const std::string text = host::frame_csv_text(table);
    size_t start = 0;
    bool header = true;
    while (start < text.size()) {
      // The search counts on every line, the last one included, ending in a newline, since the
      // next line starts at end + 1.
      const size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end - start);
      if (header && out.empty()) out += key_name + "," + line + "\n";
      if (!header) out += key + "," + line + "\n";
      header = false;
      start = end + 1;
    }
  }
  return out;
}

// The result holds either one table per code or a panel with one table per field, so the leading
// column is named "code" or "field" to match. In a panel, the item and the frame at the same index
// belong together.
std::string print_price(const sb::PriceResult& result) {
  if (const auto* tables = std::get_if<sb::CodeTables>(&result)) return keyed_csv("code", *tables);
  const sb::Panel& panel = std::get<sb::Panel>(result);
  std::vector<std::pair<std::string, host::Frame>> items;
  for (size_t i = 0; i < panel.items.size(); ++i) items.emplace_back(panel.items[i], panel.frames[i]);
  return keyed_csv("field", items);
}

std::string price_future(Params& p) {
  const std::string symbols = p.required("symbol_list");
  const sb::DateArg start = p.date("start_date");
  const sb::DateArg end = p.date("end_date");
  const std::string fre_step = p.required("fre_step");
  sb::PriceFutureOptions options;
  options.fields = p.list("fields");
  options.skip_paused = p.flag("skip_paused");
  // No adjustment is the default here, whereas the candle and stock queries keep the default of
  // their own options.
  options.fq = p.text_or_none("fq", std::nullopt);
  options.bar_count = p.whole("bar_count", 0);
  options.is_panel = p.flag("is_panel");
  p.check_all_read();
  // A single code is passed as a text and gives one plain table; with a comma, the codes go as a
  // list and the answer needs a key column.
  if (!is_list(symbols)) return host::frame_csv_text(sb::get_price_future(symbols, start, end, fre_step, options));
  return print_price(sb::get_price_future(codes_of(symbols), start, end, fre_step, options));
}

std::string candle_stick_future(Params& p) {
  const std::string codes = p.required("securities");
  sb::CandleOptions options;
  // Set only when given, so that otherwise the options keep their own default end.
  if (std::optional<std::string> end = p.text("end_date")) options.end_date = *end;
  options.fre_step = p.text("fre_step").value_or(options.fre_step);
  options.fields = p.list("fields");
  options.skip_paused = p.flag("skip_paused");
  options.fq = p.text_or_none("fq", options.fq);
  options.bar_count = p.whole("bar_count", 0);
  options.is_panel = p.flag("is_panel");
  p.check_all_read();
  const sb::Securities securities = is_list(codes) ? sb::Securities(codes_of(codes)) : sb::Securities(codes);
  // The answer may be absent, one table, a table per code or a panel, and each form is tried in
  // turn below. An absent answer is printed as "None", so that it differs from an empty table.
  const std::optional<sb::CandleResult> candles = sb::get_candle_stick_future(securities, options);
  if (!candles) return "None\n";
  if (const auto* table = std::get_if<host::Frame>(&*candles)) return host::frame_csv_text(*table);
  if (const auto* tables = std::get_if<sb::CodeTables>(&*candles)) return print_price(*tables);
  return print_price(std::get<sb::Panel>(*candles));
}

std::string price_stock(Params& p) {
  const std::string codes = p.required("inst_id_list");
  const sb::DateArg start = p.date("start_date");
  const sb::DateArg end = p.date("end_date");
  sb::PriceStockOptions options;
  options.fre_step = p.text("fre_step").value_or("1d");
  options.fields = p.list("fields");
  options.bar_count = p.whole("bar_count", 0);
  options.fq = p.text_or_none("fq", options.fq);
  p.check_all_read();
  // The codes go as a list even when there is just one, so the output has the code column in every
  // case.
  return keyed_csv("code", sb::get_price_stock(codes_of(codes), start, end, options));
}

std::string tick(Params& p) {
  const std::string codes = p.required("securities");
  const sb::DateArg start = p.date("start_date");
  const sb::DateArg end = p.date("end_date");
  const std::optional<sb::Fields> fields = p.list("fields");
  p.check_all_read();
  // The fields are read as optional but required here, after the leftover check, so an unknown
  // parameter is reported before missing fields. An empty text passes this test as a list without
  // items.
  if (!fields) throw host::ValueError("get_tick needs --fields");
  std::optional<host::Frame> ticks = sb::get_tick(codes_of(codes), start, end, *fields);
  return ticks ? host::frame_csv_text(*ticks) : "None\n";
}

std::string future_code(Params& p) {
  const std::string variety = p.required("underlying_symbol");
  const sb::DateArg date = p.date("date");
  p.check_all_read();
  std::string out;
  // One code per line; when there are none, the text is empty.
  for (const std::string& code : sb::get_future_code(variety, date)) out += code + "\n";
  return out;
}

std::string futures_info(Params& p) {
  const std::string symbol = p.required("symbol");
  const sb::DateArg date = p.date("date");
  p.check_all_read();
  return host::json_dumps(host::Value(sb::get_futures_info(symbol, date))) + "\n";
}

std::string futures_dominate(Params& p) {
  const std::string symbol = p.required("symbol");
  const sb::DateArg date = p.date("date");
  const int64_t seq = p.whole("seq", 0);
  p.check_all_read();
  // When there is no such contract, the line reads "None", in the same way as for absent tables.
  return sb::get_futures_dominate(symbol, date, seq).value_or("None") + "\n";
}

std::string all_securities(Params& p) {
  // Left without a value when not given; no default type is put in its place here.
  const std::optional<std::string> ty = p.text("ty");
  const sb::DateArg date = p.date("date");
  p.check_all_read();
  return host::frame_csv_text(sb::get_all_securities(ty, date));
}

std::string dividend_information(Params& p) {
  const std::string codes = p.required("symbol");
  const sb::DateArg start = p.date("start_date");
  const sb::DateArg end = p.date("end_date");
  const std::optional<sb::Fields> fields = p.list("fields");
  p.check_all_read();
  return host::frame_csv_text(sb::get_dividend_information(codes_of(codes), start, end, fields));
}

std::string option_code(Params& p) {
  const sb::DateArg date = p.date("date");
  p.check_all_read();
  return host::frame_csv_text(sb::get_option_code(date));
}

using Command = std::function<std::string(Params&)>;

const std::vector<std::pair<std::string, Command>>& commands() {
  // Built once, at the first call, and returned by reference. To add a query, write a handler and
  // enter it here: both the lookup and the list of names in the error message follow this table
  // and its order.
  static const std::vector<std::pair<std::string, Command>> table{{"get_price_future", price_future},
                                                                  {"get_candle_stick_future", candle_stick_future},
                                                                  {"get_futures_dominate", futures_dominate},
                                                                  {"get_futures_info", futures_info},
                                                                  {"get_future_code", future_code},
                                                                  {"get_all_securities", all_securities},
                                                                  {"get_dividend_information", dividend_information},
                                                                  {"get_option_code", option_code},
                                                                  {"get_tick", tick},
                                                                  {"get_price_stock", price_stock}};
  return table;
}

}  // namespace

std::vector<std::string> research_functions() {
  std::vector<std::string> names;
  for (const auto& [name, command] : commands()) names.push_back(name);
  return names;
}

std::string run_research(const std::string& function, const std::vector<std::string>& arguments) {
  for (const auto& [name, command] : commands()) {
    if (name != function) continue;
    // Made only once the function is found, so an unknown function is reported before any fault in
    // its arguments. The handler gets it by reference because reading empties it.
    Params params(function, arguments);
    return command(params);
  }
  throw host::ValueError("research has no function '{}': it has {}", function, fmt::join(research_functions(), ", "));
}

}  // namespace corvanta::app
