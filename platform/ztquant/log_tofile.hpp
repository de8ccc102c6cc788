// The engine's redirection of loggers' output into a file: a logger's lines appended to
// one as they come, which the run log recorders offer to their callers, or a run's lines
// kept, dated by the run's clock, for the run's log file.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "ztquant/logger.hpp"

namespace ztquant {

// Points `logger` at a sink that appends "[logger] LEVEL message" lines to `filename`.
// Returns false, leaving the logger as it was, when the file cannot be opened.
bool log_tofile(Logger& logger, const std::string& filename);

// One record as a "time [logger] LEVEL message" line ended by a line break, the time being
// the current run's when a run has begun its clock (none before), the record's extra data
// after the message.
std::string run_log_line(const LogRecord& record);

// Keeps the run's records as those lines.
class RunLogLines final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  // Every line so far, each ended by a line break.
  std::string text() const;
  size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  size_t count_ = 0;
};

}  // namespace ztquant
