// A realistic, deterministic store for trying the program: an index of modest drift and
// stocks that follow it, years of daily bars (suspensions and limit days among them), a
// few minute tables, yearly cash dividends and splits, written by the package's writers;
// and for the research functions, two futures varieties of four contracts each and three
// options over the last year, and the first stock's ticks of the last day.
#pragma once

#include <cstdint>
#include <string>

namespace corvanta::app {

struct SampleStoreOptions {
  int stocks = 300;
  // Trading days from 2014-01-02 on (weekdays less New Year and the October holiday).
  int days = 2500;
  // Stocks that also get minute bars of their last five trading days.
  int minute_stocks = 3;
  uint64_t seed = 20140102;
};

// Writes the store under `root` (instruments, calendar, dividends) and the bar tables
// under `data_folder` (one folder per dataset). A root that holds an instrument file
// already is refused with a ValueError, so that a store is never half replaced.
void write_sample_store(const std::string& root, const std::string& data_folder,
                        const SampleStoreOptions& options = {});

}  // namespace corvanta::app
