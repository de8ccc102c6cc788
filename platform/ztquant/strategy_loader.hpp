// Strategies written in C++: the callbacks a strategy class gives the engine, and the
// strategy locator that the engine's `source_code` names: the name of a strategy
// registered by the program, or the path of a shared library that exports a factory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ztquant/bar.hpp"
#include "ztquant/strategy.hpp"
#include "ztquant/tick_view.hpp"

namespace ztquant {

// A strategy class. Every callback may be left out; state that must survive a resumed
// run belongs in the context's persisted fields, not in the object.
class StrategyProgram {
 public:
  virtual ~StrategyProgram() = default;
  // The context every callback receives; a strategy with state of its own gives one of
  // its own class.
  virtual std::shared_ptr<UserContext> make_context() { return std::make_shared<UserContext>(); }
  virtual void init(UserContext& /*context*/) {}
  virtual void before_trading(UserContext& /*context*/) {}
  virtual void handle_bar(UserContext& /*context*/, BarMap& /*bar_dict*/) {}
  virtual void handle_tick(UserContext& /*context*/, const AbstractTick& /*tick*/) {}
  virtual void after_trading(UserContext& /*context*/) {}
  // The names the engine looks up in the strategy besides these callbacks ("on_order", an
  // OrderCallback; "on_trade", a TradeCallback), put into its scope once as the run loads it.
  virtual void define_scope(StrategyScope& /*scope*/) {}
};

using StrategyFactory = std::function<std::unique_ptr<StrategyProgram>()>;

// What a strategy library exports under the name "corvanta_strategy_factory": a new
// strategy object that the caller owns.
extern "C" using StrategyLibraryFactory = StrategyProgram * (*)();
inline constexpr const char* kStrategyFactorySymbol = "corvanta_strategy_factory";

// The version of the engine's interface to strategies: raised whenever a change to these
// headers makes a library compiled against the old ones wrong to load (a class's layout,
// a virtual function, a type a callback receives).
#define CORVANTA_STRATEGY_INTERFACE 5

#define CORVANTA_STRATEGY_TEXT_(x) #x
#define CORVANTA_STRATEGY_TEXT(x) CORVANTA_STRATEGY_TEXT_(x)
// What a library was compiled for: the engine's interface, the standard library's string
// ABI, whose two kinds of std::string cannot be handed across, and whether its checked
// containers (_GLIBCXX_DEBUG), whose layouts are others, are on.
#define CORVANTA_STRATEGY_VERSION_TEXT \
  "corvanta strategy interface " CORVANTA_STRATEGY_TEXT(CORVANTA_STRATEGY_INTERFACE)
#define CORVANTA_STRATEGY_STRING_ABI_TEXT "_GLIBCXX_USE_CXX11_ABI=" CORVANTA_STRATEGY_TEXT(_GLIBCXX_USE_CXX11_ABI)
#if defined(_GLIBCXX_DEBUG)
#define CORVANTA_STRATEGY_CONTAINERS_TEXT ", _GLIBCXX_DEBUG"
#else
#define CORVANTA_STRATEGY_CONTAINERS_TEXT ""
#endif
#define CORVANTA_STRATEGY_STAMP \
  CORVANTA_STRATEGY_VERSION_TEXT ", " CORVANTA_STRATEGY_STRING_ABI_TEXT CORVANTA_STRATEGY_CONTAINERS_TEXT

// The stamp a strategy library carries under the name "corvanta_strategy_stamp", and the
// one the engine was built with, which the library's must equal.
inline constexpr const char* kStrategyStampSymbol = "corvanta_strategy_stamp";
inline constexpr const char* kStrategyStamp = CORVANTA_STRATEGY_STAMP;

// Exports a strategy library's factory, which makes a `Class` (default-constructed),
// together with the stamp of the headers it is compiled with. Written once, at namespace
// scope outside any namespace, in one source file of the library:
//   CORVANTA_EXPORT_STRATEGY(my::Strategy)
// Both names stay visible to the loader whatever visibility the library is built with.
#define CORVANTA_EXPORT_STRATEGY(Class)                                                                             \
  extern "C" __attribute__((visibility("default"))) const char corvanta_strategy_stamp[] = CORVANTA_STRATEGY_STAMP; \
  extern "C" __attribute__((visibility("default"))) ::ztquant::StrategyProgram* corvanta_strategy_factory() {       \
    return new Class();                                                                                             \
  }

// The closed table of the program's strategies. Names are registered at start-up; a
// second registration of a name is a ValueError.
class StrategyRegistry {
 public:
  static StrategyRegistry& instance();

  void add(const std::string& name, StrategyFactory factory);
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;

  // The strategy `locator` names: a registered name first, else a shared library at that
  // path, which stays loaded for the rest of the process. A ValueError naming the locator
  // when it is neither, when the library lacks the factory, carries no stamp or another
  // stamp than kStrategyStamp, or when the factory gives null.
  std::unique_ptr<StrategyProgram> locate(const std::string& locator) const;

 private:
  std::vector<std::pair<std::string, StrategyFactory>> factories_;
};

}  // namespace ztquant
