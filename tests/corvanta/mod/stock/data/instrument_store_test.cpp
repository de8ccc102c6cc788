/*
 * Round-trips an instrument list through the writer and InstrumentStore, then gives the store
 * files that hold no such list and a path with no file.
 */
#include "corvanta/mod/stock/data/instrument_store.hpp"

#include <gtest/gtest.h>

#include "host/file.hpp"
#include "host/pickle.hpp"
#include "support/expect_error.hpp"
#include "support/temp_folder.hpp"

namespace {

using corvanta::mod::stock::data::InstrumentStore;

// The list is B before A on purpose: a store that sorted by id would fail the position checks
// below.
TEST(InstrumentStore, ReadsWhatItsWriterWroteInOrder) {
  test_support::TempFolder folder;
  std::string path = folder / "instruments.pk";
  corvanta::mod::stock::data::write_instruments(
      path, {host::Dict{{"order_book_id", host::Value("B")}, {"type", host::Value("stock")}},
             host::Dict{
                 {"order_book_id", host::Value("A")}, {"type", host::Value("futures")}, {"margin", host::Value(0.1)}}});
  InstrumentStore store(path, "stock");
  ASSERT_EQ(store.get_all_instruments().size(), 2u);
  EXPECT_EQ(store.get_all_instruments()[0]->order_book_id(), "B");
  // A field of one entry only, the margin comes back through attribute.
  EXPECT_EQ(store.get_all_instruments()[1]->attribute("margin"), host::Value(0.1));
}

// The cases go from the outer shape inwards: a dict for the list, a number for an entry, an entry
// without a type, and an entry whose type is unknown.
TEST(InstrumentStore, RefusesFilesThatHoldNoInstrumentList) {
  test_support::TempFolder folder;
  std::string path = folder / "instruments.pk";
  struct Case {
    host::Value contents;
    host::ErrorKind kind;
  } cases[] = {
      {host::Value(host::Dict{{"order_book_id", host::Value("A")}}), host::ErrorKind::ValueError},
      {host::Value::list({host::Value(1)}), host::ErrorKind::ValueError},
      {host::Value::list({host::Value::dict({{"order_book_id", host::Value("A")}})}), host::ErrorKind::ValueError},
      {host::Value::list({host::Value::dict({{"order_book_id", host::Value("A")}, {"type", host::Value("Nope")}})}),
       host::ErrorKind::ValueError},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same path, so every store must read the file afresh.
    host::replace_file(path, host::pickle_dumps(c.contents));
    test_support::expect_error([&] { InstrumentStore(path, "stock"); }, c.kind);
  }
  // A missing file has its own error kind, apart from the ValueError of unusable contents.
  test_support::expect_error([&] { InstrumentStore(folder / "missing.pk", "stock"); },
                             host::ErrorKind::FileNotFoundError);
}

}  // namespace
