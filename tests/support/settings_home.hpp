// A temporary home folder (or the folder given) whose settings file holds a given text, in
// force as the process's settings for the life of the object.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "corvanta/mod/zentro/setting.hpp"
#include "support/temp_folder.hpp"

namespace test_support {

class SettingsHome {
 public:
  explicit SettingsHome(const std::string& config_text, std::optional<std::string> home_folder = std::nullopt)
      : home_(home_folder ? *home_folder : own_.path()) {
    std::filesystem::create_directories(home_ + "/.ztquant");
    write(config_text);
    std::string home = home_;
    setting_ =
        std::make_unique<corvanta::mod::zentro::Setting>([home](const std::string& name) -> std::optional<std::string> {
          if (name == "HOME") return home;
          return std::nullopt;
        });
    in_force_ = std::make_unique<corvanta::mod::zentro::SettingOverride>(*setting_);
  }

  // `name` under the engine home (.ztquant).
  std::string file(const std::string& name) const { return home_ + "/.ztquant/" + name; }
  // Replaces the settings file's text and reads it again.
  void rewrite(const std::string& config_text) {
    write(config_text);
    setting_->confile().load(true);
  }

 private:
  void write(const std::string& config_text) const { std::ofstream(file("config.yml")) << config_text; }

  TempFolder own_;
  std::string home_;
  std::unique_ptr<corvanta::mod::zentro::Setting> setting_;
  std::unique_ptr<corvanta::mod::zentro::SettingOverride> in_force_;
};

}  // namespace test_support
