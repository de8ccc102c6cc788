// The user's paths: where the engine's data bundles lie under the user's engine home.
#pragma once

#include <string>
#include <vector>

namespace corvanta::mod::zentro::utils {

// The engine home of the user: the folder ".ztquant" of the home folder ($HOME).
std::string engine_home();

// `parts` joined under the engine home, each one plain path component (a ValueError
// names one that is not). The path is only named, never made or read.
std::string backtest_path(const std::vector<std::string>& parts);

// The platform user id: the environment variable CORVANTA_USER_ID; unset or empty fails
// with a ValueError naming it.
std::string get_user_id();

}  // namespace corvanta::mod::zentro::utils
