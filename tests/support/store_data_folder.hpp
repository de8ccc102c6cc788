// The data folder of the store tests: a temporary home whose settings the columnar
// store reads at its first use, kept for the whole test program (the store fixes its
// data folder once per process).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "corvanta/mod/zentro/setting.hpp"
#include "support/temp_folder.hpp"

namespace test_support {

// The home folder of the store's settings.
inline const TempFolder& store_home() {
  static TempFolder home;
  return home;
}

inline const corvanta::mod::zentro::Setting& store_setting() {
  static const TempFolder& home = store_home();
  static corvanta::mod::zentro::Setting setting([](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return home.path();
    return std::nullopt;
  });
  static corvanta::mod::zentro::SettingOverride in_force(setting);
  return setting;
}

// A dataset folder, made when missing: nothing in the store makes one.
inline std::string dataset_folder(const std::string& dataset) {
  std::string folder = store_setting().DATA_PATH + "/" + dataset;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace test_support
