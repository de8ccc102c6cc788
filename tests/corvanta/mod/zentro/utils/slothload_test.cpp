/*
 * Checks the lazy proxy that stands for a module or attribute named by a dotted path. Building a
 * proxy imports nothing; its first use runs the registered importer, walks the rest of the path
 * and stores the result under the full path, while a failed use stores nothing. Importers and
 * stored results are shared by the whole process, so a test may find sloth_pkg already imported by
 * an earlier one.
 */
#include "corvanta/mod/zentro/utils/slothload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host/error.hpp"
#include "host/value.hpp"

namespace {

namespace utils = corvanta::mod::zentro::utils;
using host::Value;

// A package "sloth_pkg" with a function "add", and a submodule "sub" that becomes its
// attribute only once something imports it.
struct Package {
  Package() {
    // The importer captures this, so the Package must outlive its registration; the local static
    // in package() sees to that.
    utils::register_module("sloth_pkg", [this] {
      ++imports;
      auto package = std::make_shared<utils::HostModule>("sloth_pkg");
      package->set_attribute("add",
                             std::make_shared<utils::HostFunction>([](const host::List& args, const host::Dict&) {
                               return Value(args.at(0).as_int() + args.at(1).as_int());
                             }));
      module = package;
      return package;
    });
  }
  // Needs the importer to have run: module is null until then.
  void import_sub() const {
    auto sub = std::make_shared<utils::HostModule>("sloth_pkg.sub");
    sub->set_attribute("name", std::make_shared<utils::HostModule>("sloth_pkg.sub.name"));
    module->set_attribute("sub", sub);
  }

  int imports = 0;
  std::shared_ptr<utils::HostModule> module;
};

Package& package() {
  static Package instance;
  return instance;
}

// Returns the error by value so that a test can check its kind and message; an action that does
// not fail ends the test through the logic_error.
template <class Action>
host::Error failure_of(Action action) {
  try {
    action();
  } catch (const host::Error& error) {
    return error;
  }
  throw std::logic_error("no failure");
}

TEST(SlothLoadTest, BuildingAProxyImportsNothingAndItsPathIsItsOwn) {
  Package& pkg = package();
  // Compared with a count taken beforehand, as an earlier test may have imported the package.
  int before = pkg.imports;
  utils::SlothLoad proxy("sloth_pkg.add");
  EXPECT_EQ(proxy.module_path(), "sloth_pkg.add");
  utils::SlothLoad missing("no_such_module.x");
  EXPECT_EQ(pkg.imports, before);
  EXPECT_EQ(utils::SlothLoad::imported_modules().count("no_such_module.x"), 0u);
}

TEST(SlothLoadTest, APathWithoutADotIsTheModuleAndProxiesOfOnePathShareTheImport) {
  Package& pkg = package();
  utils::SlothLoad first("sloth_pkg");
  auto add = first.getattr("add");
  EXPECT_EQ(add->call({2, 3}, {}), Value(5));
  EXPECT_EQ(pkg.imports, 1);
  utils::SlothLoad second("sloth_pkg");
  EXPECT_EQ(second.module(), first.module());
  EXPECT_EQ(pkg.imports, 1);
}

TEST(SlothLoadTest, AProxyOfAFunctionForwardsCallsAndLongerPathsHaveTheirOwnEntry) {
  package();
  utils::SlothLoad add("sloth_pkg.add");
  EXPECT_EQ(add({40, 2}), Value(42));
  utils::SlothLoad("sloth_pkg").module();
  auto imported = utils::SlothLoad::imported_modules();
  ASSERT_EQ(imported.count("sloth_pkg.add"), 1u);
  ASSERT_EQ(imported.count("sloth_pkg"), 1u);
  EXPECT_NE(imported["sloth_pkg.add"], imported["sloth_pkg"]);
}

TEST(SlothLoadTest, ASubmoduleNobodyImportedIsNoAttributeYet) {
  package();
  utils::SlothLoad name("sloth_pkg.sub.name");
  // The package itself imports here, so import_sub has a module to add to; the walk then stops at
  // sub.
  auto error = failure_of([&] { name.module(); });
  EXPECT_EQ(error.kind(), host::ErrorKind::AttributeError);
  EXPECT_STREQ(error.what(), "module 'sloth_pkg' has no attribute 'sub'");
  EXPECT_EQ(utils::SlothLoad::imported_modules().count("sloth_pkg.sub.name"), 0u);
  package().import_sub();
  EXPECT_EQ(name.module()->describe(), "module 'sloth_pkg.sub.name'");
}

TEST(SlothLoadTest, FailuresComeAtFirstUseAndStoreNothing) {
  utils::SlothLoad missing("no_such_module.x");
  EXPECT_THROW(missing.getattr("y"), utils::ImportError);
  EXPECT_STREQ(failure_of([&] { missing(); }).what(), "No module named 'no_such_module'");
  EXPECT_EQ(utils::SlothLoad::imported_modules().count("no_such_module.x"), 0u);
  package();
  utils::SlothLoad module("sloth_pkg");
  EXPECT_EQ(failure_of([&] { module.getattr("nothing"); }).kind(), host::ErrorKind::AttributeError);
  EXPECT_EQ(failure_of([&] { module(); }).kind(), host::ErrorKind::TypeError);
}

TEST(SlothLoadTest, AFailedImportIsTriedAgainOnTheNextUse) {
  int attempts = 0;
  utils::register_module("sloth_flaky", [&]() -> std::shared_ptr<utils::HostObject> {
    // Run one throws and run two succeeds, so attempts reaching 2 shows that the failure was not
    // remembered. The importer refers to a local, so nothing may import this name once the test
    // has returned.
    if (++attempts == 1) throw utils::ImportError("flaky");
    return std::make_shared<utils::HostModule>("sloth_flaky");
  });
  utils::SlothLoad flaky("sloth_flaky");
  EXPECT_THROW(flaky.module(), utils::ImportError);
  EXPECT_EQ(flaky.module()->describe(), "module 'sloth_flaky'");
  EXPECT_EQ(attempts, 2);
}

// Two threads that make the first import of one module at the same time: its importer
// runs once, and both get its module.
TEST(SlothLoadTest, TwoFirstImportsAtOnceRunTheImporterOnce) {
  std::atomic<int> imports{0};
  std::atomic<int> inside{0};
  utils::register_module("sloth_twice", [&]() -> std::shared_ptr<utils::HostObject> {
    ++imports;
    ++inside;
    // Keeps the importer open for up to 200 one-millisecond sleeps, so that a second run, if one
    // were let in, would overlap it; inside would then reach 2 and both would stop waiting.
    for (int i = 0; i < 200 && inside.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::make_shared<utils::HostModule>("sloth_twice");
  });
  std::shared_ptr<utils::HostObject> got[2];
  std::thread a([&] { got[0] = utils::import_module("sloth_twice"); });
  std::thread b([&] { got[1] = utils::import_module("sloth_twice"); });
  a.join();
  b.join();
  // Shared pointers compare by address: this asks for one object, not two alike.
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(imports.load(), 1) << "the module's importer ran more than once";
}

}  // namespace
