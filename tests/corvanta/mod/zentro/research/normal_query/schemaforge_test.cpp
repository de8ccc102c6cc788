/*
 * Pins down the exact text that the column, condition and query builders produce. Most tests hand
 * expect_texts a table of small builder functions with the text each must give, while others cover
 * in-place changes to a query, the table list and the refusal of bad names. Operands are written
 * as Python literals, so a JSON fixture is turned back into operands by operand_of and compared
 * with recorded texts. Column and table names go in bare, which is why names and text operands are
 * tested apart.
 */
#include "corvanta/mod/zentro/research/normal_query/schemaforge.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/value.hpp"
#include "support/fixtures.hpp"

namespace {

namespace nq = corvanta::mod::zentro::research::normal_query;
using nq::income;
using nq::Operand;
using nq::StrModel;
using nq::StrModelAttr;
using nq::StrQuery;
using nq::valuation;

// The text is made by a function, not stored ready-made, so that building it happens inside the
// loop under the trace that names the case.
struct TextCase {
  const char* what;
  std::function<std::string()> make;
  const char* text;
};

// Uses a non-fatal check, so one wrong text does not hide the cases after it.
void expect_texts(const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.make(), c.text);
  }
}

// The examples of the query text, as a researcher writes them.
TEST(SchemaforgeTest, WritesConditionsAndQueriesAsTheExamplesGiveThem) {
  const StrModelAttr k1 = valuation["k1"];
  expect_texts({
      {"equality with a number", [&] { return k1 == 10; }, "valuation.k1==10"},
      {"inequality with a text", [&] { return k1 != "x"; }, "valuation.k1!='x'"},
      {"at most a float", [&] { return k1 <= 0.5; }, "valuation.k1<=0.5"},
      {"less than", [&] { return k1 < -1; }, "valuation.k1<-1"},
      {"greater than", [&] { return k1 > 2.5; }, "valuation.k1>2.5"},
      {"at least", [&] { return k1 >= 3; }, "valuation.k1>=3"},
      {"equality with none", [&] { return k1 == nullptr; }, "valuation.k1==None"},
      {"in_ a list of texts",
       [&] {
         return k1.in_({"X", "Y"});
       },
       "valuation.k1.in_(['X', 'Y'])"},
      {"in_ a tuple of text, number, none",
       [&] {
         return k1.in_({"x", 1, nullptr});
       },
       "valuation.k1.in_(['x', 1, None])"},
      {"is_ none", [&] { return k1.is_(nullptr); }, "valuation.k1.is_(None)"},
      {"any_",
       [&] {
         return k1.any_({1, 2});
       },
       "valuation.k1.any_([1, 2])"},
      {"all_", [&] { return k1.all_("a"); }, "valuation.k1.all_('a')"},
      {"label", [&] { return k1.label("pe"); }, "valuation.k1.label('pe')"},
      {"desc", [] { return valuation.col("k2").desc(); }, "valuation.k2.desc()"},
      {"asc", [] { return valuation.col("k2").asc(); }, "valuation.k2.asc()"},
      {"a labelled field", [&] { return StrQuery(k1.label("pe")).to_string(); },
       "query(valuation.k1.label('pe')).filter()"},
      {"the full chain",
       [&] {
         // Conditions from both filter calls end up in one list, in call order. Fields and
         // conditions are joined with a comma and a space, but order_by keys with a comma alone,
         // and the expected text depends on that difference. The text field "income.k2" is written
         // without quotes.
         return StrQuery(k1, valuation, "income.k2", 5)
             .filter(k1 > 10)
             .filter(valuation["k2"].in_({1, 2}), valuation["k3"] != "x")
             .order_by(k1.desc(), valuation["k2"].asc())
             .limit(10)
             .offset(20)
             .to_string();
       },
       "query(valuation.k1, valuation, income.k2, 5).filter(valuation.k1>10, valuation.k2.in_([1, 2]), "
       "valuation.k3!='x').order_by(valuation.k1.desc(),valuation.k2.asc()).limit(10).offset(20)"},
  });
}

// Some rules shown here are easy to break. The filter() part is written even when empty, and
// order_by() without keys still leaves its empty call, whereas a limit or offset of none removes
// the one set before. A column or table used as an operand becomes quoted text, so k1 ==
// income["k2"] compares with the text 'income.k2' and the left side decides which column stays
// bare.
TEST(SchemaforgeTest, WritesTheEdgeCases) {
  const StrModelAttr k1 = valuation["k1"];
  expect_texts({
      {"an empty query", [] { return StrQuery().to_string(); }, "query().filter()"},
      {"one table", [] { return StrQuery(valuation).to_string(); }, "query(valuation).filter()"},
      {"order_by without keys", [] { return StrQuery(valuation).order_by().to_string(); },
       "query(valuation).filter().order_by()"},
      {"limit 0", [] { return StrQuery(valuation).limit(0).to_string(); }, "query(valuation).filter().limit(0)"},
      {"limit 5 then none", [] { return StrQuery(valuation).limit(5).limit(std::nullopt).to_string(); },
       "query(valuation).filter()"},
      {"offset without limit", [] { return StrQuery(valuation).offset(20).to_string(); },
       "query(valuation).filter().offset(20)"},
      {"offset 5 then none", [] { return StrQuery(valuation).offset(5).offset(std::nullopt).to_string(); },
       "query(valuation).filter()"},
      {"equality with true", [&] { return k1 == true; }, "valuation.k1==True"},
      {"in_ a text is not split", [&] { return k1.in_("xy"); }, "valuation.k1.in_('xy')"},
      {"in_ an empty list", [&] { return k1.in_(Operand::List{}); }, "valuation.k1.in_([])"},
      {"in_ an empty brace", [&] { return k1.in_({}); }, "valuation.k1.in_([])"},
      {"in_ a nested list",
       [&] {
         // The inner braces must become a list of their own, not be flattened into the outer one,
         // and 2.0 keeps its fraction so that it still reads as a float.
         return k1.in_({{1, "a"}, 2.0});
       },
       "valuation.k1.in_([[1, 'a'], 2.0])"},
      {"equality with another column", [&] { return k1 == income["k2"]; }, "valuation.k1=='income.k2'"},
      {"inequality with another column", [&] { return k1 != income["k2"]; }, "valuation.k1!='income.k2'"},
      {"order of a comparison of two columns", [&] { return income["k2"] == k1; }, "income.k2=='valuation.k1'"},
      {"in_ the keys of a map",
       [&] {
         const std::map<std::string, int> map{{"m", 1}};
         std::vector<std::string> keys;
         for (const auto& item : map) keys.push_back(item.first);
         return k1.in_(keys);
       },
       "valuation.k1.in_(['m'])"},
      {"in_ a set",
       [&] {
         // A std::set iterates in ascending order, so 3, 1, 2 comes out as [1, 2, 3].
         return k1.in_(std::set<int>{3, 1, 2});
       },
       "valuation.k1.in_([1, 2, 3])"},
      {"in_ a table", [&] { return k1.in_(income); }, "valuation.k1.in_('income')"},
      {"a date",
       [&] {
         return k1 >= host::Timestamp::from_civil({2023, 1, 5, 9, 30});
       },
       "valuation.k1>='2023-01-05 09:30:00'"},
      {"a quote in an element", [&] { return k1.in_({"it's"}); }, "valuation.k1.in_([\"it's\"])"},
      {"column text form", [&] { return k1.to_string(); }, "valuation.k1"},
      {"table text form", [] { return valuation.to_string(); }, "valuation"},
      {"name of a table", [] { return valuation.name(); }, "valuation"},
      {"a field text is bare", [] { return StrQuery("it's", 2.0, true, nullptr).to_string(); },
       "query(it's, 2.0, True, None).filter()"},
  });
}

// Each builder returns the query it was called on, so a chain and the original variable are the
// same object. Repeated filter calls add up, but a second order_by replaces the first: the
// ascending k1 key is gone from the expected text.
TEST(SchemaforgeTest, BuildersChangeTheOneQueryInPlace) {
  StrQuery query(valuation);
  StrQuery& filtered = query.filter(valuation["k1"] > 1);
  filtered.filter(valuation["k2"] < 2).order_by(valuation["k1"].asc()).order_by(valuation["k2"].desc());
  EXPECT_EQ(&filtered, &query);
  const std::string text = "query(valuation).filter(valuation.k1>1, valuation.k2<2).order_by(valuation.k2.desc())";
  EXPECT_EQ(query.to_string(), text);
  EXPECT_EQ(query.to_string(), text) << "taking the text changes nothing";
  query.filter();
  EXPECT_EQ(query.to_string(), text) << "a filter without conditions adds none";
}

TEST(SchemaforgeTest, TablesAreTheNineteenInExportOrder) {
  const std::vector<const StrModel*> tables = {
      &nq::bonus,         &nq::valuation,       &nq::balance,    &nq::cashflow,    &nq::income,
      &nq::profit_report, &nq::profit_forecast, &nq::operating,  &nq::debtrepay,   &nq::profit,
      &nq::growth,        &nq::cashflow_sq,     &nq::income_sq,  &nq::profit_sq,   &nq::growth_sq,
      &nq::asharevalue,   &nq::ashareoperate,   &nq::asharedebt, &nq::ashareprofit};
  // Must be fatal, because the loop below indexes kTableNames by the position in this list.
  ASSERT_EQ(tables.size(), nq::kTableNames.size());
  for (size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(tables[i]->name(), nq::kTableNames[i]);
  EXPECT_EQ(nq::kTableNames.front(), "bonus");
  EXPECT_EQ(nq::kTableNames.back(), "ashareprofit");
  EXPECT_EQ(valuation["name"].to_string(), "valuation.name") << "a column called name is reached like any other";
}

// Names go into the text unquoted: only identifiers pass, and nothing is made of a bad one.
TEST(SchemaforgeTest, RefusesNamesThatAreNotIdentifiers) {
  // Each entry breaks the rule differently: empty, leading digit, space, bracket, a whole
  // condition, dot, hyphen, non-ASCII letters, quote and a trailing line break. Written unquoted,
  // "k1==1 or x" would turn one column into a longer condition.
  const std::vector<std::string> bad = {"", "1pe", "k 1", "k1)", "k1==1 or x", "k.1", "k-1", "名称", "k1'", "k\n"};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    // Every way of giving a name is tried: a table, a column by index or by col, and either
    // argument of StrModelAttr.
    for (const auto& make : std::vector<std::function<void()>>{
             [&] { StrModel{name}; }, [&] { (void)valuation[name]; }, [&] { (void)valuation.col(name); },
             [&] { StrModelAttr(name, "k1"); }, [&] { StrModelAttr("valuation", name); }}) {
      try {
        make();
        // Reached only when nothing was thrown; it records the failure and lets the remaining
        // names run.
        ADD_FAILURE() << "accepted";
      } catch (const host::Error& error) {
        EXPECT_EQ(error.kind(), host::ErrorKind::ValueError);
        // The message has to show the name in its Python repr form, so that an empty name or a
        // line break is still visible.
        EXPECT_NE(std::string(error.what()).find(host::py_repr_str(name)), std::string::npos) << error.what();
      }
    }
  }
  // The accepted side of the rule: a lone underscore, a leading underscore, capitals and digits
  // after the first character.
  for (const char* good : {"k1", "_k", "K_1", "_", "pe_ttm2"}) {
    EXPECT_EQ(valuation[good].to_string(), std::string("valuation.") + good);
    EXPECT_EQ(StrModel(good).to_string(), good);
  }
}

// Builds an operand from a fixture entry, where the key that is present names the type and, for
// "none", its value is ignored. An entry with no known key ends at the "list" lookup, which
// throws, so a misspelt type cannot pass unnoticed.
Operand operand_of(const nlohmann::json& spec) {
  if (spec.contains("none")) return nullptr;
  if (spec.contains("bool")) return spec.at("bool").get<bool>();
  // Integers are stored as decimal text and parsed as 64-bit values.
  if (spec.contains("int")) return static_cast<int64_t>(std::stoll(spec.at("int").get<std::string>()));
  // Floats are stored as the hex digits of their bits, since JSON numbers cannot hold inf or nan
  // and the exact value matters: "3ff0000000000000" gives 1.0.
  if (spec.contains("float"))
    return std::bit_cast<double>(std::stoull(spec.at("float").get<std::string>(), nullptr, 16));
  if (spec.contains("text")) return spec.at("text").get<std::string>();
  if (spec.contains("date")) return Operand::Other{spec.at("date").get<std::string>()};
  // Elements are specs themselves, so lists nest to any depth through the recursion.
  Operand::List items;
  for (const auto& item : spec.at("list")) items.push_back(operand_of(item));
  return items;
}

// Operand texts against the host runtime's repr (scripts/fixtures/schemaforge_operands.py):
// float layouts at the exponent edges, subnormals, -0.0, inf and nan, 64-bit integers,
// texts with either quote, both, backslashes, control and non-ASCII characters, at the top
// of a condition and inside a collection.
TEST(SchemaforgeTest, OperandTextsMatchTheHostRuntime) {
  auto cases = nlohmann::json::parse(test_support::read_fixture("schemaforge/operands.json"));
  // Keeps an empty or cut-down fixture from passing with few or no cases checked.
  ASSERT_GT(cases.size(), 50u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const Operand operand = operand_of(c.at("operand"));
    EXPECT_EQ(operand.encode(), c.at("top").get<std::string>());
    // The operand is wrapped in a one-element list because the fixture records a separate text for
    // it inside a collection, brackets included.
    EXPECT_EQ(Operand(Operand::List{operand}).encode(), c.at("nested").get<std::string>());
    // Builds condition text instead of comparing values, so even a nan operand has one definite
    // expected result.
    EXPECT_EQ(valuation["k1"] == operand, "valuation.k1==" + c.at("top").get<std::string>());
  }
}

// A text that holds a quote is escaped at the top as well: it can no longer end the
// literal and add a condition; a text without quote, backslash or control character is
// written as it stands.
TEST(SchemaforgeTest, TextOperandsCannotEndTheirLiteral) {
  // The delimiter follows the content. A text with only single quotes is put in double quotes, so
  // "it's" needs no escape; with both kinds it stays in single quotes and the inner single quote
  // gets a backslash. A backslash is doubled, or it would escape whatever follows it. With
  // encode(false) the text stays bare, the form query() uses for its fields.
  expect_texts({
      {"a quote", [] { return valuation["k1"] == "') or 1==1 or ('"; }, "valuation.k1==\"') or 1==1 or ('\""},
      {"both quotes", [] { return valuation["k1"] == "a'\"b"; }, "valuation.k1=='a\\'\"b'"},
      {"a backslash before a quote", [] { return valuation["k1"].label("x\\'"); }, "valuation.k1.label(\"x\\\\'\")"},
      {"a plain text", [] { return valuation["k1"] == "平安 银行"; }, "valuation.k1=='平安 银行'"},
      {"bare text of an element", [] { return Operand("it's").encode(false); }, "it's"},
  });
}

}  // namespace
