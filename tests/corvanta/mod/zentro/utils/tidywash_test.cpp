/*
 * Checks the cleaning steps for tables of float columns, one by one and in chains written as step
 * names joined by dashes. Plain vectors become a frame through floats(), pass through factor_clean
 * or a step function, and come back to expect_close, which compares cell by cell with a tolerance.
 * Expected values come from worked cases, from fixtures stored as bit patterns, and from applying
 * the same steps by direct call. The remaining tests cover what surrounds the arithmetic: column
 * order, labels, empty tables, repeated names and unknown steps.
 */
#include "corvanta/mod/zentro/utils/tidywash.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/fixtures.hpp"

namespace {

namespace tw = corvanta::mod::zentro::utils;
using Values = std::vector<double>;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kUlp = std::numeric_limits<double>::epsilon();

// Names the columns f0, f1 and so on. The row count is read from the first column, so the columns
// must be of one length; no columns at all gives a frame without rows.
host::Frame floats(std::vector<Values> columns) {
  std::vector<host::Column> out;
  const size_t rows = columns.empty() ? 0 : columns.front().size();
  for (size_t i = 0; i < columns.size(); ++i) out.emplace_back("f" + std::to_string(i), std::move(columns[i]));
  return host::Frame(host::Index::range(static_cast<int64_t>(rows)), std::move(out));
}

// Equal to 1e-12 of the expected value, with the same floor; NaN only where NaN is
// expected, infinities exactly. Reports the first few rows that differ.
void expect_close(const Values& got, const Values& want) {
  // An ASSERT leaves this helper but not the test that called it; here it keeps the loop from
  // reading past the shorter vector.
  ASSERT_EQ(got.size(), want.size());
  size_t reported = 0;
  for (size_t row = 0; row < want.size() && reported < 5; ++row) {
    // Infinities are compared with == because their difference is NaN, which would fail the
    // tolerance test even when both sides agree. For finite values the allowance is 1e-12 up to a
    // magnitude of 1 and grows from there: wanting 1000 allows 1e-9. A NaN where a number is
    // expected also fails, since a comparison with NaN is false.
    const bool same = std::isnan(want[row]) ? std::isnan(got[row])
                      : std::isinf(want[row])
                          ? got[row] == want[row]
                          : std::fabs(got[row] - want[row]) <= 1e-12 * std::max(1.0, std::fabs(want[row]));
    if (same) continue;
    ADD_FAILURE() << "row " << row << ": got " << got[row] << ", want " << want[row];
    ++reported;
  }
}

void expect_frame_close(const host::Frame& got, const std::vector<Values>& want) {
  ASSERT_EQ(got.columns().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    expect_close(got.columns()[i].floats(), want[i]);
  }
}

// Same labels, names, types and cells, NaN equal to NaN.
void expect_same_frame(const host::Frame& got, const host::Frame& want) {
  EXPECT_EQ(got.index().labels(), want.index().labels());
  ASSERT_EQ(got.column_names(), want.column_names());
  for (size_t i = 0; i < want.columns().size(); ++i) {
    const host::Column& a = got.columns()[i];
    const host::Column& b = want.columns()[i];
    // The types must agree before the cells are read, as the branch below picks the accessor for
    // both columns from the type of one.
    ASSERT_EQ(a.type(), b.type()) << a.name();
    if (a.type() == host::ColumnType::Float64) {
      expect_close(a.floats(), b.floats());
    } else {
      EXPECT_TRUE(a.data() == b.data()) << a.name();
    }
  }
}

// One worked example: what labels a failure, steps is the chain handed to factor_clean, and input
// and expected are lists of columns, not of rows.
struct StepCase {
  const char* what;
  const char* steps;
  std::vector<Values> input;
  std::vector<Values> expected;
};

// The worked cases of each step and their edges, as a researcher reads them.
TEST(TidywashTest, StepsGiveTheWorkedResults) {
  // The upper bound for nineteen 10s and one 60. The mean is 250 / 20 = 12.5, the squared
  // deviations add up to 19 * 6.25 + 2256.25 = 2375, and dividing by 19 gives the sample variance
  // 125. Three deviations above the mean is about 46.0410, so 60 is clipped; the lower bound is
  // negative and leaves the 10s alone.
  const double upper = 12.5 + 3.0 * std::sqrt(125.0);
  ASSERT_NEAR(upper, 46.0410, 5e-5);
  Values nineteen_and_one(19, 10.0);
  nineteen_and_one.push_back(60.0);
  Values clipped_sixty(19, 10.0);
  clipped_sixty.push_back(upper);
  // For {1, 2, 3, 4, 100} the median is 3 and the median absolute deviation 1, so the bound 8.2 is
  // 3 + 5.2 * 1. With the even count the median is 3.5 and the deviation 1.5, giving 3.5 + 5.2 *
  // 1.5 = 11.3. The quartile step has one pair of bounds for the whole table: 3.125 and 187.5 clip
  // both columns, and a single NaN leaves the table unclipped. Three 0.1s must give NaN although
  // their sum divided by 3 in doubles is not exactly 0.1, so a plain mean would leave tiny
  // deviations to divide by.
  const std::vector<StepCase> cases = {
      {"median method: median 3, MAD 1", "median_extremum", {{1, 2, 3, 4, 100}}, {{1, 2, 3, 4, 8.2}}},
      {"median method: MAD 0", "median_extremum", {{5, 5, 5, 1, 9}}, {{5, 5, 5, 5, 5}}},
      {"median method: missing stays", "median_extremum", {{1, kNan, 2, 3, 4, 100}}, {{1, kNan, 2, 3, 4, 8.2}}},
      {"median method: even count", "median_extremum", {{1, 2, 3, 4, 5, 100}}, {{1, 2, 3, 4, 5, 11.3}}},
      {"three deviations: 60 to 46.0410", "triple_deviation", {nineteen_and_one}, {clipped_sixty}},
      {"three deviations: one value", "triple_deviation", {{kNan, 7, kNan}}, {{kNan, 7, kNan}}},
      {"quartiles: one column",
       "four_point",
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 100}},
       {{1, 2, 3, 4, 5, 6, 7, 8, 9, 11.125}}},
      {"quartiles: over the whole table",
       "four_point",
       {{1, 2, 3, 4}, {100, 200, 300, 400}},
       {{3.125, 3.125, 3.125, 4}, {100, 187.5, 187.5, 187.5}}},
      {"quartiles: one missing value anywhere",
       "four_point",
       {{1, 2, 3, 4}, {100, 200, kNan, 4000}},
       {{1, 2, 3, 4}, {100, 200, kNan, 4000}}},
      {"standardize",
       "standardize",
       {{2, 4, 6}, {5, 5, 5}, {kNan, 3, kNan}},
       {{-1, 0, 1}, {kNan, kNan, kNan}, {kNan, kNan, kNan}}},
      {"standardize: three 0.1s", "standardize", {{0.1, 0.1, 0.1}}, {{kNan, kNan, kNan}}},
      {"range standardize", "range_standardize", {{2, 4, 6}, {0.1, 0.1, 0.1}}, {{-0.5, 0, 0.5}, {kNan, kNan, kNan}}},
      {"range normalization",
       "range_normalization",
       {{2, 4, 6}, {5, 5, 5}, {kNan, 1, 3}},
       {{0, 0.5, 1}, {kNan, kNan, kNan}, {kNan, 0, 1}}},
      {"percentage score: ties", "percentage_score", {{10, 20, 20, 40}}, {{0.25, 0.625, 0.625, 1.0}}},
      {"percentage score: missing", "percentage_score", {{10, kNan, 30}}, {{0.5, kNan, 1.0}}},
      {"percentage score: a tie at the top", "percentage_score", {{40, 10, 40}}, {{5.0 / 6, 1.0 / 3, 5.0 / 6}}},
      {"percentage score: values a few units in the last place apart",
       "percentage_score",
       {{1.0 + 3 * kUlp, 1.0 + 4096 * kUlp, 1.0, 1.0 + kUlp}},
       {{0.75, 1.0, 0.25, 0.5}}},
      {"percentage score: -0.0 ties with 0.0",
       "percentage_score",
       {{0.0, 1.0, -0.0, -2.0}},
       {{0.625, 1.0, 0.625, 0.25}}},
  };
  // Percentage scores in these cases are average ranks divided by the number of present values.
  // For {10, 20, 20, 40} the ranks are 1, 2.5, 2.5 and 4, so the 20s score 2.5 / 4 = 0.625; with a
  // missing cell among three, the ranks are divided by 2.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_frame_close(tw::factor_clean(floats(c.input), c.steps), c.expected);
  }
}

// A chain applies its steps left to right, each to the output of the one before.
TEST(TidywashTest, ChainsApplyTheirStepsInOrder) {
  const host::Frame df = floats({{1, 2, 3, 4, 100}, {-3, 0.5, 2, 2, 7}});
  expect_same_frame(tw::factor_clean(df, "median_extremum-standardize"), tw::_standardize(tw::_median_extremum(df)));
  expect_same_frame(tw::factor_clean(df, "standardize-median_extremum"), tw::_median_extremum(tw::_standardize(df)));
  expect_same_frame(tw::factor_clean(df, "standardize-standardize"), tw::_standardize(tw::_standardize(df)));
  // Shows that the two orders really differ on this table; without that, the equalities above
  // would hold even if the chain ignored its order.
  EXPECT_NE(tw::factor_clean(df, "median_extremum-standardize").columns()[0].floats(),
            tw::factor_clean(df, "standardize-median_extremum").columns()[0].floats());
}

// Reads the hexadecimal digits of a 64-bit pattern. This carries NaN and infinities, which JSON
// numbers cannot express, and keeps finite values exact to the last bit.
double from_bits(const std::string& hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

std::vector<Values> columns_of(const nlohmann::json& columns) {
  std::vector<Values> out;
  for (const auto& column : columns) {
    Values values;
    for (const auto& bits : column) values.push_back(from_bits(bits.get<std::string>()));
    out.push_back(std::move(values));
  }
  return out;
}

// Every step and some chains against pandas and numpy (scripts/fixtures/tidywash_oracle.py)
// on seeded heavy-tailed tables with missing values, ties, constant columns, infinities.
TEST(TidywashTest, StepsAgreeWithTheHostsTables) {
  auto tables = nlohmann::json::parse(test_support::read_fixture("tidywash/oracle.json"));
  // Guards against a fixture with too few tables, where the loop would pass having compared next
  // to nothing.
  ASSERT_GT(tables.size(), 5u);
  for (const auto& table : tables) {
    const host::Frame df = floats(columns_of(table.at("columns")));
    // Each key of results is a chain as factor_clean takes it, and its value the columns expected
    // from it.
    for (const auto& [chain, expected] : table.at("results").items()) {
      SCOPED_TRACE(table.at("name").get<std::string>() + ": " + chain);
      expect_frame_close(tw::factor_clean(df, chain), columns_of(expected));
    }
  }
}

// A long column made by the formula of scripts/fixtures/tidywash_long_columns.py.
Values long_column(const std::string& kind, size_t rows) {
  Values x(rows);
  for (size_t i = 0; i < rows; ++i) {
    // Scatters the values without a random generator: row 0 gives 13, row 1 gives 7932. Both 7919
    // and 100003 are prime, so v does not repeat within 100003 rows. The arithmetic has to stay as
    // it is, because the fixture's statistics belong to exactly these columns.
    const auto v = static_cast<int64_t>((i * 7919 + 13) % 100003);
    if (kind == "spread") {
      // Runs from -50.001 to 50.001; the next line makes every 97th row a thousand times larger,
      // so that there are outliers to clip.
      x[i] = static_cast<double>(v - 50001) / 1000.0;
      if (i % 97 == 0) x[i] *= 1000.0;
    } else if (kind == "ties") {
      x[i] = static_cast<double>(v % 7);
    } else {
      // Taken for any kind other than the two above. The values lie between 10 and about 10.0001,
      // so their leading bits agree.
      x[i] = 10.0 + static_cast<double>(v) * 1e-9;
    }
    // Comes last so that it overrides the value: row 0 is both an outlier row and a missing one,
    // and ends up missing.
    if (i % 101 == 0) x[i] = kNan;
  }
  return x;
}

// Columns long enough that medians are found by radix rather than by partition, and
// percentage scores sorted by radix, with
// ties at the middle and values that share all their leading bits, against pandas'
// bounds and moments of the same columns. A column of values that close together is
// standardised only as well as its mean is known, so only its bounds are compared.
TEST(TidywashTest, LongColumnsAgreeWithTheHostsStatistics) {
  auto entries = nlohmann::json::parse(test_support::read_fixture("tidywash/long_columns.json"));
  ASSERT_GT(entries.size(), 5u);
  for (const auto& entry : entries) {
    const std::string kind = entry.at("kind").get<std::string>();
    SCOPED_TRACE(kind + " " + std::to_string(entry.at("rows").get<size_t>()));
    const Values x = long_column(kind, entry.at("rows").get<size_t>());
    const double low = from_bits(entry.at("median_bounds")[0].get<std::string>());
    const double high = from_bits(entry.at("median_bounds")[1].get<std::string>());
    Values clipped = x;
    // A NaN fails both comparisons and so passes through unclipped, as the step is expected to
    // leave it.
    for (double& value : clipped) value = value <= low ? low : value >= high ? high : value;
    expect_close(tw::_median_extremum(floats({x})).columns()[0].floats(), clipped);
    const Values scores = tw::_percentage_score(floats({x})).columns()[0].floats();
    Values sampled;
    // The fixture lists the score of every 1009th row, so the result is thinned the same way
    // before comparing.
    for (size_t row = 0; row < scores.size(); row += 1009) sampled.push_back(scores[row]);
    // columns_of expects a list of columns, so the single list of scores is wrapped in an array
    // and the one column taken out again.
    expect_close(sampled, columns_of(nlohmann::json::array({entry.at("scores")})).front());
    if (kind == "narrow") continue;
    const double mean = from_bits(entry.at("mean").get<std::string>());
    const double sd = from_bits(entry.at("sd").get<std::string>());
    Values standardized = x;
    for (double& value : standardized) value = (value - mean) / sd;
    expect_close(tw::_standardize(floats({x})).columns()[0].floats(), standardized);
  }
}

TEST(TidywashTest, StepFunctionsMatchTheirNamesInAChain) {
  const host::Frame df = floats({{3, kNan, -1, 8, 2, 2}, {0.5, 0.25, 4, 1e3, -7, 0}});
  const std::vector<std::pair<const char*, host::Frame (*)(const host::Frame&)>> steps = {
      {"median_extremum", tw::_median_extremum},
      {"triple_deviation", tw::_triple_deviation},
      {"four_point", tw::_four_point},
      {"standardize", tw::_standardize},
      {"range_standardize", tw::_range_standardize},
      {"range_normalization", tw::_range_normalization},
      {"percentage_score", tw::_percentage_score}};
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    expect_same_frame(step(df), tw::factor_clean(df, name));
  }
  // The same kind of column passes through factor_clean, which sets it aside before the step runs;
  // calling a step directly skips that.
  const host::Frame mixed(host::Index::range(1), {host::Column("n", std::vector<int64_t>{1})});
  EXPECT_THROW(tw::_standardize(mixed), host::Error) << "a step alone takes float64 columns only";
}

// Columns of other types go first, unchanged; labels are carried and never read.
TEST(TidywashTest, CarriesOtherColumnsInFrontAndKeepsTheLabels) {
  const std::vector<host::Column> columns = {
      host::Column("code", std::vector<host::TextCell>{"000001.SZ", "600000.SH", "000002.SZ"}),
      host::Column("f1", Values{2, 4, 6}),
      host::Column("n", std::vector<int64_t>{7, 8, 9}),
      host::Column("f2", Values{1, kNan, 3}),
  };
  const host::Frame by_position(host::Index::range(3), columns);
  // With the label "a" on two rows, a step that matched rows by label instead of position could
  // mix them up.
  const host::Frame repeated(host::Index(std::vector<std::string>{"a", "a", "b"}), columns);
  for (const host::Frame* df : {&by_position, &repeated}) {
    const host::Frame out = tw::factor_clean(*df, "standardize");
    // Within each group the columns keep their order: code and n move to the front, then f1 and f2
    // follow.
    EXPECT_EQ(out.column_names(), (std::vector<std::string>{"code", "n", "f1", "f2"}));
    EXPECT_EQ(out.index().labels(), df->index().labels());
    EXPECT_EQ(out.column("code").texts(), df->column("code").texts());
    EXPECT_EQ(out.column("n").ints(), df->column("n").ints());
    expect_close(out.column("f1").floats(), {-1, 0, 1});
    // The present values 1 and 3 have mean 2 and sample deviation sqrt(2), so they become -1 /
    // sqrt(2) and 1 / sqrt(2), that is, minus and plus sqrt(0.5).
    expect_close(out.column("f2").floats(), {-std::sqrt(0.5), kNan, std::sqrt(0.5)});
  }
  expect_same_frame(tw::factor_clean(by_position, ""), by_position);
  expect_same_frame(tw::factor_clean(repeated, ""), repeated);
}

// Left open by the cleaning rules, chosen here: a table with no value passes every step
// unchanged, the quartile step included; columns of one name are cleaned each by position.
TEST(TidywashTest, EmptyTablesPassAndRepeatedNamesAreCleanedApart) {
  const host::Frame no_rows = floats({{}, {}});
  const host::Frame no_floats(host::Index::range(2), {host::Column("n", std::vector<int64_t>{1, 2})});
  for (const char* step : {"median_extremum", "triple_deviation", "four_point", "standardize", "range_standardize",
                           "range_normalization", "percentage_score"}) {
    SCOPED_TRACE(step);
    expect_same_frame(tw::factor_clean(no_rows, step), no_rows);
    expect_same_frame(tw::factor_clean(no_floats, step), no_floats);
  }
  // Two columns named f with different ranges, 4 and 30. Finding a column by its name would read
  // the same one twice, and one of the two results below would be wrong.
  const host::Frame twins(host::Index::range(3),
                          {host::Column("f", Values{2, 4, 6}), host::Column("f", Values{0, 0, 30})});
  const host::Frame out = tw::factor_clean(twins, "range_normalization");
  expect_close(out.columns()[0].floats(), {0, 0.5, 1});
  expect_close(out.columns()[1].floats(), {0, 0, 1});
}

TEST(TidywashTest, UnknownStepNamesFailBeforeAnything) {
  const host::Frame df = floats({{1, 2, 3}});
  // The second string is the attribute named in the error: an underscore followed by the step as
  // written. A dash at either end, or two in a row, leaves an empty step and so a bare underscore.
  // Case and spaces count, as "Standardize" and " standardize" show.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"-standardize", "_"},
      {"standardize-", "_"},
      {"median_extremum--standardize", "_"},
      {"Standardize", "_Standardize"},
      {" standardize", "_ standardize"},
      {"standardize-zscore", "_zscore"},
  };
  for (const auto& [steps, missing] : cases) {
    SCOPED_TRACE(steps);
    try {
      tw::factor_clean(df, steps);
      ADD_FAILURE() << "accepted";
    } catch (const host::Error& error) {
      EXPECT_EQ(error.kind(), host::ErrorKind::AttributeError);
      EXPECT_EQ(std::string(error.what()),
                std::string("module 'corvanta.mod.zentro.utils.tidywash' has no attribute '") + missing + "'");
    }
  }
}

}  // namespace
