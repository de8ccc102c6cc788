#include "ztquant/log_tofile.hpp"

#include <fstream>
#include <memory>

#include "ztquant/environment.hpp"

namespace ztquant {
namespace {

class FileSink final : public LogSink {
 public:
  explicit FileSink(std::ofstream out) : out_(std::move(out)) {}

  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex_);
    out_ << "[" << record.logger << "] " << level_name(record.level) << " " << record.message.py_str() << "\n";
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

}  // namespace

bool log_tofile(Logger& logger, const std::string& filename) {
  std::ofstream out(filename, std::ios::app);
  if (!out) return false;
  logger.set_sink(std::make_shared<FileSink>(std::move(out)));
  return true;
}

namespace {

// The run clock's text of `time`, kept for the lines that follow at the same time: a run
// that refuses many orders at one bar logs them all at one time.
const std::string& time_text(host::Timestamp time) {
  thread_local int64_t kept_ns = 0;
  thread_local std::string kept;
  if (kept.empty() || kept_ns != time.ns()) {
    kept = time.strftime("%Y-%m-%d %H:%M:%S");
    kept_ns = time.ns();
  }
  return kept;
}

// Appends the line of `record` to `line`.
void append_run_log_line(std::string& line, const LogRecord& record) {
  // A run's clock stands at 1970's first instant until the run publishes its first event.
  if (const Environment* env = Environment::instance(); env != nullptr && env->calendar_dt.ns() != 0) {
    line += time_text(env->calendar_dt);
    line += ' ';
  }
  line += '[';
  line += record.logger;
  line += "] ";
  line += level_name(record.level);
  line += ' ';
  if (record.message.is_str()) {
    line += record.message.as_str();
  } else {
    line += record.message.py_str();
  }
  if (!record.extra.empty()) {
    line += ' ';
    line += host::Value(record.extra).py_repr();
  }
  line += '\n';
}

}  // namespace

std::string run_log_line(const LogRecord& record) {
  std::string line;
  append_run_log_line(line, record);
  return line;
}

void RunLogLines::write(const LogRecord& record) {
  // Made outside the lock, in a buffer each thread keeps for its next line.
  thread_local std::string line;
  line.clear();
  append_run_log_line(line, record);
  std::lock_guard lock(mutex_);
  text_ += line;
  ++count_;
}

std::string RunLogLines::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

size_t RunLogLines::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace ztquant
