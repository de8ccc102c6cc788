// The terminal information a futures login carries: a short description of this host,
// its hardware address and its platform. Each can be replaced, so that tests see fixed
// values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvanta::mod::tradeapi::ctp::datacollect {

// The collected terminal information as bytes: by default "host=<name>|os=<platform>".
std::string get_system_info();
// The host's 48-bit hardware address: the first interface's that has one, else a random
// number with the multicast bit set, drawn once for the process.
uint64_t hardware_address();
// The operating system's name and release with the machine, as one line.
std::string platform_description();

// Replace the three sources; an empty function restores the host's own.
void set_system_info_source(std::function<std::string()> source);
void set_hardware_address_source(std::function<uint64_t()> source);

}  // namespace corvanta::mod::tradeapi::ctp::datacollect
