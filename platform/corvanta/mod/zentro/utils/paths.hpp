// The user's paths: where the engine's data bundles lie under the user's engine home, and
// the folders of the platform's users, below which each user's strategies keep their state.
#pragma once

#include <string>
#include <vector>

#include "host/scoped_override.hpp"

namespace corvanta::mod::zentro::utils {

// The engine home of the user: the folder ".ztquant" of the home folder ($HOME).
std::string engine_home();

// `parts` joined under the engine home, each one plain path component (a ValueError
// names one that is not). The path is only named, never made or read.
std::string backtest_path(const std::vector<std::string>& parts);

// The process-wide current user of the platform, which every user path follows. A user id
// is one plain name (a ValueError names one that is not); "default" until one is set.
struct User {
  static void set_user_id(const std::string& user_id);
  static std::string user_id();
};

// The current user's id.
std::string get_user_id();

// The folder of every user: the engine home's "users" unless a UsersRootOverride is in
// force.
std::string users_root();
// The current user's folder (users_root / user id), or `relative` below it; only named,
// never made.
std::string get_user_path(const std::string& relative = "");

// The process's work folder: the working folder when the process started.
extern const std::string WORK_DIR;

// Makes `root` the folder of every user for the lifetime of this object (a test's folder,
// or the folder the program's settings name).
class UsersRootOverride {
 public:
  explicit UsersRootOverride(std::string root);

 private:
  std::string root_;
  host::ScopedOverride<std::string> scope_;
};

}  // namespace corvanta::mod::zentro::utils
