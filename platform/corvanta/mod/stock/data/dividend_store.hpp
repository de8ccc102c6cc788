// The package's dividend store: cash dividends, splits and stock dividends of every
// instrument, kept in the store root's "dividends.pk" as the host runtime's pickle of a
// map {"dividends": [...], "splits": [...], "stock_dividends": [...]} of records with
// "order_book_id" and "ex_date" ("YYYY-MM-DD") and, by kind, "book_closure_date" and
// "dividend_cash_before_tax" (cash per share), "split_ratio" (old shares per new share)
// or "dividend_ratio" (bonus shares per share).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/text_map.hpp"
#include "host/timestamp.hpp"
#include "host/value.hpp"

namespace corvanta::mod::stock::data {

// What one ex-date does to a share: `cash` paid on it, and the shares it becomes.
struct CorporateAction {
  int64_t ex_date = 0;
  double cash = 0;
  double shares = 1;
};

// One ex-date of one instrument as the research API lists it: the nine values of the
// store's rows, the cash, bonus and split records of the date merged. The store keeps no
// allotments nor considerations, so those are 0 and the share split count 1.
struct DividendRow {
  int64_t ex_date = 0;
  double amount = 0;          // cash per share
  double dividend_ratio = 0;  // bonus shares per share
  double split_ratio = 1;     // old shares per new share
  double allotment_price = 0;
  double allotment_num = 0;
  double consideration_cash = 0;
  double consideration_num = 0;
  double share_split_num = 1;
};

class DividendStore {
 public:
  // A store without events: what a store root without a dividend file holds.
  DividendStore() = default;
  // Reads `path` when it exists. A file that does not read as described is a
  // ValueError naming it.
  explicit DividendStore(const std::string& path);

  // The record of that kind whose ex-date is the date of `date`, none when there is none.
  std::optional<host::Dict> get_dividends_with_ex_date(const std::string& order_book_id, host::Timestamp date) const;
  std::optional<host::Dict> get_splits_with_ex_date(const std::string& order_book_id, host::Timestamp date) const;
  std::optional<host::Dict> get_stock_dividends_with_ex_date(const std::string& order_book_id,
                                                             host::Timestamp date) const;
  // The cash dividend whose book-closure date is the date of `date`.
  std::optional<host::Dict> get_dividend_by_book_date(const std::string& order_book_id, host::Timestamp date) const;
  // Every ex-date of the instrument, ascending, with its cash and share change merged.
  std::vector<CorporateAction> actions_of(const std::string& order_book_id) const;
  // The instrument's ex-dates from `start_ns` to `end_ns`, both included, ascending.
  std::vector<DividendRow> get_pre_with_symbol(const std::string& order_book_id, int64_t start_ns,
                                               int64_t end_ns) const;
  // Whether any instrument has a split or a stock dividend whose ex-date is the date of
  // `date`; whether any has a cash dividend whose book-closure date it is.
  bool any_split_on(host::Timestamp date) const;
  bool any_dividend_booked_on(host::Timestamp date) const;

 private:
  enum Kind { DIVIDEND, SPLIT, STOCK_DIVIDEND, KINDS };
  // One code's records by the date's 00:00 in ns, ascending: searched for every held
  // position every day, so the dates lie together rather than in a tree's nodes.
  struct Dated {
    std::vector<int64_t> dates;
    std::vector<host::Dict> records;
  };
  // The days (00:00 in ns) on which any code has a record: most days of a run have none,
  // and are answered without looking the code up.
  class DaySet {
   public:
    DaySet() = default;
    explicit DaySet(std::vector<int64_t> days);
    bool contains(int64_t day) const;

   private:
    int64_t first_ = 0;  // in days since the epoch
    std::vector<bool> held_;
  };
  struct Table {
    host::TextMap<Dated> by_code;
    DaySet days;
  };
  std::optional<host::Dict> find(Kind kind, const std::string& order_book_id, host::Timestamp date) const;

  Table events_[KINDS];
  Table by_book_date_;
};

// Writes the three lists as the store reads them, replacing the file whole.
void write_dividends(const std::string& path, const std::vector<host::Dict>& dividends,
                     const std::vector<host::Dict>& splits, const std::vector<host::Dict>& stock_dividends);

}  // namespace corvanta::mod::stock::data
