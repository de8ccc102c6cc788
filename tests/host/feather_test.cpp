#include "host/feather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/json.hpp"
#include "support/expect_error.hpp"

namespace {

using host::Column;
using host::Frame;
using host::Index;
using host::Timestamp;

Frame sample(Index index) {
  return Frame(std::move(index),
               {Column("f", std::vector<double>{1.5, std::nan(""), -0.0}),
                Column("i", std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 0, 42}),
                Column("b", std::vector<bool>{true, false, true}),
                Column("s", std::vector<host::TextCell>{"上证", std::nullopt, ""}),
                Column("t", std::vector<Timestamp>{Timestamp::of(2023, 1, 5, 9, 30), Timestamp::from_ns(std::numeric_limits<int64_t>::min()),
                                                   Timestamp::from_ns(1)})});
}

void expect_same(const Frame& a, const Frame& b) {
  ASSERT_EQ(a.column_names(), b.column_names());
  ASSERT_EQ(a.rows(), b.rows());
  EXPECT_TRUE(a.index().labels() == b.index().labels());
  EXPECT_EQ(a.index().name(), b.index().name());
  for (size_t c = 0; c < a.columns().size(); ++c) {
    const Column& x = a.columns()[c];
    const Column& y = b.columns()[c];
    ASSERT_EQ(x.type(), y.type()) << x.name();
    if (x.type() == host::ColumnType::Float64) {
      for (size_t r = 0; r < x.size(); ++r) {
        double p = x.floats()[r], q = y.floats()[r];
        EXPECT_TRUE((std::isnan(p) && std::isnan(q)) || std::memcmp(&p, &q, sizeof p) == 0) << x.name() << r;
      }
    } else {
      EXPECT_TRUE(x.data() == y.data()) << x.name();
    }
  }
}

TEST(Feather, RoundTripsEveryColumnTypeAndIndexKind) {
  const Index indexes[] = {
      Index::range(3),
      Index(Index::Range{10, 16, 2}, "n"),
      Index(std::vector<int64_t>{5, 6, 7}),
      Index(std::vector<std::string>{"a", "b", "c"}, "code"),
      Index(std::vector<Timestamp>{Timestamp::of(2020, 1, 1), Timestamp::of(2020, 1, 2), Timestamp::of(2020, 1, 3)}),
  };
  for (const Index& index : indexes) {
    Frame frame = sample(index);
    expect_same(host::feather::read(host::feather::write(frame), "mem"), frame);
  }
  Frame empty(Index::range(0), {Column("x", std::vector<double>{}), Column("y", std::vector<host::TextCell>{})});
  expect_same(host::feather::read(host::feather::write(empty), "mem"), empty);
}

TEST(Feather, FileCarriesTheMagicAndTheDataFrameMetadata) {
  std::string file = host::feather::write(sample(Index::range(3)));
  EXPECT_EQ(file.substr(0, 8), std::string("ARROW1\0\0", 8));
  EXPECT_EQ(file.substr(file.size() - 6), "ARROW1");
  EXPECT_NE(file.find("\"index_columns\": [{\"kind\": \"range\", \"name\": null, \"start\": 0, \"stop\": 3, \"step\": 1}]"),
            std::string::npos);
  EXPECT_NE(file.find("{\"name\": \"s\", \"field_name\": \"s\", \"pandas_type\": \"unicode\", \"numpy_type\": \"object\""),
            std::string::npos);
}

// Every cut of a file and every flipped byte is refused or read, never a crash.
TEST(Feather, DamagedFilesAreRefusedNamingThePath) {
  std::string file = host::feather::write(sample(Index::range(3)));
  for (size_t length = 0; length < file.size(); ++length) {
    std::string message = test_support::expect_error([&] { host::feather::read(file.substr(0, length), "/x/f"); },
                                                     host::ErrorKind::ValueError);
    EXPECT_NE(message.find("'/x/f'"), std::string::npos) << message;
  }
  for (size_t at = 8; at + 10 < file.size(); ++at) {
    std::string damaged = file;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    try {
      host::feather::read(damaged, "/x/f");
    } catch (const host::Error&) {
    }
  }
}

}  // namespace
