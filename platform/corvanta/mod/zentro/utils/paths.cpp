#include "corvanta/mod/zentro/utils/paths.hpp"

#include <cstdlib>
#include <filesystem>

#include "host/error.hpp"
#include "host/path_name.hpp"

namespace corvanta::mod::zentro::utils {

std::string engine_home() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path root = home != nullptr && *home != '\0' ? home : "/";
  return (root / ".ztquant").string();
}

std::string backtest_path(const std::vector<std::string>& parts) {
  std::filesystem::path path = engine_home();
  for (const std::string& part : parts) {
    host::check_plain_name("a part of the bundle path", part);
    path /= part;
  }
  return path.string();
}

std::string get_user_id() {
  const char* user = std::getenv("CORVANTA_USER_ID");
  if (user == nullptr || *user == '\0') throw host::ValueError("the platform user id is not set (CORVANTA_USER_ID)");
  return user;
}

}  // namespace corvanta::mod::zentro::utils
