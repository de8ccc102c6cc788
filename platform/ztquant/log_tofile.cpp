#include "ztquant/log_tofile.hpp"

#include <fstream>
#include <memory>
#include <mutex>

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

}  // namespace ztquant
