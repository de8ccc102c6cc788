/*
 * Names the folders of the engine and of its users without touching the disk. User paths are put
 * together on each call from the users' root and the current user id, so a change of user or an
 * override shows in the next path asked for. The user id is kept behind a mutex.
 */
#include "corvanta/mod/zentro/utils/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "host/path_name.hpp"

namespace corvanta::mod::zentro::utils {
namespace {

std::mutex user_mutex;
std::string current_user = "default";
std::string* root_override = nullptr;

}  // namespace

std::string engine_home() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one and gives "/.ztquant".
  const std::filesystem::path root = home != nullptr && *home != '\0' ? home : "/";
  return (root / ".ztquant").string();
}

std::string backtest_path(const std::vector<std::string>& parts) {
  std::filesystem::path path = engine_home();
  for (const std::string& part : parts) {
    // Checked before joining, since an absolute part would replace the whole path built so far.
    host::check_plain_name("a part of the bundle path", part);
    path /= part;
  }
  return path.string();
}

void User::set_user_id(const std::string& user_id) {
  host::check_plain_name("the user id", user_id);
  const std::lock_guard<std::mutex> held(user_mutex);
  current_user = user_id;
}

std::string User::user_id() {
  const std::lock_guard<std::mutex> held(user_mutex);
  return current_user;
}

std::string get_user_id() { return User::user_id(); }

std::string users_root() {
  if (root_override != nullptr) return *root_override;
  return (std::filesystem::path(engine_home()) / "users").string();
}

std::string get_user_path(const std::string& relative) {
  std::filesystem::path path = std::filesystem::path(users_root()) / User::user_id();
  // Joining an empty path would leave a trailing separator.
  if (!relative.empty()) path /= relative;
  return path.string();
}

// A working folder that is gone by then gives the root, rather than ending the process.
const std::string WORK_DIR = [] {
  std::error_code gone;
  const std::filesystem::path folder = std::filesystem::current_path(gone);
  return gone ? std::string("/") : folder.string();
}();

// scope_ takes the address of root_, so root_ has to be the member initialised first.
UsersRootOverride::UsersRootOverride(std::string root) : root_(std::move(root)), scope_(root_override, &root_) {}

}  // namespace corvanta::mod::zentro::utils
