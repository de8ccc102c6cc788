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

std::string run_log_line(const LogRecord& record) {
  std::string line;
  // A run's clock stands at 1970's first instant until the run publishes its first event.
  if (const Environment* env = Environment::instance(); env != nullptr && env->calendar_dt.ns() != 0) {
    line = env->calendar_dt.strftime("%Y-%m-%d %H:%M:%S") + " ";
  }
  line += "[" + record.logger + "] " + level_name(record.level) + " " + record.message.py_str();
  if (!record.extra.empty()) line += " " + host::Value(record.extra).py_repr();
  line += '\n';
  return line;
}

void RunLogLines::write(const LogRecord& record) {
  std::string line = run_log_line(record);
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
