/*
 * Finds the drawing library beside the running program, loads it on first use and forwards each
 * call to an entry looked up by name. The three drawing functions pass their arguments through
 * unchanged. Calling load_drawing first only moves a load failure earlier, as the others load the
 * library themselves.
 */
#include "apps/corvanta/drawing.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "host/error.hpp"

namespace corvanta::app {
namespace {

// The library beside the program, loaded once and kept for the rest of the process.
void* drawing_library() {
  // A static's initialiser runs once even with several threads calling; if it throws, nothing is
  // stored and the next call tries again.
  static void* const library = [] {
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) {
      throw host::RuntimeError("the report and the chart need {} beside the program, which cannot be found: {}",
                               kDrawingLibrary, failure.message());
    }
    const std::string path = (program.parent_path() / kDrawingLibrary).string();
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load rather than
    // a later drawing call.
    void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
      throw host::RuntimeError("the report and the chart need {}, which does not load: {}", path, ::dlerror());
    }
    return loaded;
  }();
  return library;
}

// A symbol lookup carries no type, so Entry must match the function behind the name.
template <class Entry>
Entry& entry(const char* name) {
  void* found = ::dlsym(drawing_library(), name);
  if (found == nullptr) throw host::RuntimeError("{} has no entry {}: {}", kDrawingLibrary, name, ::dlerror());
  return *reinterpret_cast<Entry*>(found);
}

}  // namespace

void load_drawing() { entry<PrepareEntry>(kPrepareEntry)(); }

void write_report(const ztquant::ResultDict& tables, const std::string& folder) {
  entry<DrawingEntry>(kReportEntry)(tables, folder);
}

void draw_chart(const ztquant::ResultDict& tables, const std::string& folder) {
  entry<DrawingEntry>(kChartEntry)(tables, folder);
}

void draw_profit_chart(const mod::realtime::ProfitProxy& profits, const std::optional<std::string>& code,
                       const std::string& png) {
  entry<ProfitChartEntry>(kProfitChartEntry)(profits, code, png);
}

}  // namespace corvanta::app
