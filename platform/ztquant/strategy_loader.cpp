#include "ztquant/strategy_loader.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "host/demangle.hpp"
#include "host/error.hpp"
#include "host/nearest_name.hpp"

namespace ztquant {
namespace {

// `factory()`, whose errors, of any type, are told as the factory's of `what`.
template <class Factory>
std::unique_ptr<StrategyProgram> made_by(const Factory& factory, const std::string& what) {
  try {
    return std::unique_ptr<StrategyProgram>(factory());
  } catch (const host::Error& error) {
    throw host::Error(error.kind(), fmt::format("the factory of {} raised {}: {}", what, host::kind_name(error.kind()),
                                                error.what()));
  } catch (const std::exception& error) {
    throw host::RuntimeError("the factory of {} raised: {}", what, error.what());
  } catch (...) {
    throw host::RuntimeError("the factory of {} raised an exception that is no std::exception", what);
  }
}

// The stamp `library` carries, or nothing when it has none. The text is read no further
// than the symbol's own size: a symbol of that name that holds no text is not read past.
std::optional<std::string> stamp_of(void* library) {
  const void* symbol = ::dlsym(library, kStrategyStampSymbol);
  if (symbol == nullptr) return std::nullopt;
  Dl_info info;
  void* entry = nullptr;
  if (::dladdr1(symbol, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) return std::string();
  const char* text = static_cast<const char*>(symbol);
  return std::string(text, ::strnlen(text, static_cast<const ElfW(Sym)*>(entry)->st_size));
}

// Refuses a library compiled for another engine interface or string ABI than this
// program: its objects would not be the ones the engine takes them for.
void check_stamp(void* library, const std::string& locator) {
  const std::optional<std::string> stamp = stamp_of(library);
  if (!stamp) {
    throw host::ValueError(
        "strategy library '{}' carries no stamp ({}), where this program's is '{}': export its factory with "
        "CORVANTA_EXPORT_STRATEGY of ztquant/strategy_loader.hpp",
        locator, kStrategyStampSymbol, kStrategyStamp);
  }
  if (*stamp != kStrategyStamp) {
    throw host::ValueError(
        "strategy library '{}' is stamped '{}', where this program's is '{}': build it again against this "
        "program's headers and with the compile settings of its package's corvanta::strategy target, which "
        "the stamp names where they differ",
        locator, *stamp, kStrategyStamp);
  }
}

// Why a library did not load, as the loader says it, with a readable name for a function
// the library calls and this program lacks: most often one the engine's headers named
// otherwise when the library was built, before its stamp can be read.
std::string load_failure(const char* said) {
  std::string text = said != nullptr ? said : "unknown error";
  constexpr std::string_view kUndefined = "undefined symbol: ";
  const size_t at = text.find(kUndefined);
  if (at == std::string::npos) return text;
  const size_t name_at = at + kUndefined.size();
  const std::string name = text.substr(name_at, text.find_first_of(" ,", name_at) - name_at);
  if (const std::optional<std::string> readable = host::demangled(name.c_str())) text += " (" + *readable + ")";
  return text +
         "; a library built against other headers of the engine calls functions this program has not: "
         "build it again against this program's headers";
}

// The registered name a mistyped one was meant for, or else all of them, as a misspelt
// option is told.
std::string names_near(const std::string& locator, const std::vector<std::string>& registered) {
  if (registered.empty()) return "";
  if (const std::string* nearest = host::nearest_name(locator, registered)) {
    return fmt::format("; the nearest registered one is '{}'", *nearest);
  }
  return fmt::format("; the registered ones are {}", fmt::join(registered, ", "));
}

}  // namespace

StrategyRegistry& StrategyRegistry::instance() {
  static StrategyRegistry registry;
  return registry;
}

void StrategyRegistry::add(const std::string& name, StrategyFactory factory) {
  if (contains(name)) throw host::ValueError("strategy '{}' is registered already", name);
  if (!factory) throw host::ValueError("strategy '{}' needs a factory", name);
  factories_.emplace_back(name, std::move(factory));
}

bool StrategyRegistry::contains(const std::string& name) const {
  return std::any_of(factories_.begin(), factories_.end(), [&](const auto& entry) { return entry.first == name; });
}

std::vector<std::string> StrategyRegistry::names() const {
  std::vector<std::string> names;
  for (const auto& entry : factories_) names.push_back(entry.first);
  return names;
}

std::unique_ptr<StrategyProgram> StrategyRegistry::locate(const std::string& locator) const {
  for (const auto& [name, factory] : factories_) {
    if (name != locator) continue;
    std::unique_ptr<StrategyProgram> strategy = made_by(factory, fmt::format("strategy '{}'", locator));
    if (!strategy) throw host::ValueError("the factory of strategy '{}' made no strategy", locator);
    return strategy;
  }
  // A name the system cannot take as a path (too long, say) is no library either.
  std::error_code unreadable;
  if (!std::filesystem::is_regular_file(locator, unreadable)) {
    throw host::ValueError("unknown strategy '{}': no registered strategy has that name and no such library exists{}",
                           locator, names_near(locator, names()));
  }
  // Libraries stay loaded: the strategy's code must outlive every object it made.
  void* library = ::dlopen(std::filesystem::absolute(locator).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    throw host::ValueError("strategy library '{}' does not load: {}", locator, load_failure(::dlerror()));
  }
  auto factory = reinterpret_cast<StrategyLibraryFactory>(::dlsym(library, kStrategyFactorySymbol));
  if (factory == nullptr) {
    throw host::ValueError(
        "strategy library '{}' exports no {}: export its factory with CORVANTA_EXPORT_STRATEGY of "
        "ztquant/strategy_loader.hpp",
        locator, kStrategyFactorySymbol);
  }
  check_stamp(library, locator);
  std::unique_ptr<StrategyProgram> strategy = made_by(factory, fmt::format("strategy library '{}'", locator));
  if (!strategy) throw host::ValueError("the factory of strategy library '{}' made no strategy", locator);
  return strategy;
}

}  // namespace ztquant
