/*
 * Supplies the host description and hardware address, each from an installed source or else from
 * the system. Getters and setters share one mutex-guarded pair of functions; an empty function
 * means the host's own value is used.
 */
#include "corvanta/mod/tradeapi/ctp/datacollect.hpp"

#include <fmt/format.h>
#include <ifaddrs.h>
#include <netpacket/packet.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>
#include <random>

namespace corvanta::mod::tradeapi::ctp::datacollect {
namespace {

struct Sources {
  std::mutex mutex;
  std::function<std::string()> system_info;
  std::function<uint64_t()> hardware_address;
};

Sources& sources() {
  static Sources all;
  return all;
}

std::optional<uint64_t> first_interface_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<uint64_t> found;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    // An interface may come without an address, so the null test must precede the family test.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    uint64_t address = 0;
    // Packs the first byte highest: 02:00:00:00:00:01 becomes 0x020000000001.
    for (int i = 0; i < 6; ++i) address = (address << 8) | link->sll_addr[i];
    // An all-zero address counts as none, and the search goes on to the next interface.
    if (address != 0) found = address;
  }
  ::freeifaddrs(list);
  return found;
}

uint64_t host_hardware_address() {
  // A static initialiser runs once even under concurrent calls, so a drawn address stays the same
  // for the life of the process.
  static const uint64_t address = [] {
    if (auto found = first_interface_address()) return *found;
    std::random_device device;
    uint64_t drawn = (uint64_t{device()} << 32 | device()) & 0xFFFFFFFFFFFFull;
    // The first byte fills bits 40 to 47, so bit 40 is its lowest; setting it keeps a drawn number
    // apart from any unicast interface address.
    return drawn | (uint64_t{1} << 40);  // the multicast bit of the first byte
  }();
  return address;
}

std::string host_system_info() {
  std::array<char, 256> name{};
  // The last byte is withheld from the call and stays zero, so even a truncated name ends
  // properly. On failure the name reads as empty.
  if (::gethostname(name.data(), name.size() - 1) != 0) name[0] = '\0';
  return fmt::format("host={}|os={}", name.data(), platform_description());
}

}  // namespace

std::string get_system_info() {
  std::function<std::string()> source;
  {
    // The source is copied under the lock and called after its release, so it may itself call a
    // setter without deadlock.
    std::lock_guard lock(sources().mutex);
    source = sources().system_info;
  }
  return source ? source() : host_system_info();
}

uint64_t hardware_address() {
  std::function<uint64_t()> source;
  {
    std::lock_guard lock(sources().mutex);
    source = sources().hardware_address;
  }
  return source ? source() : host_hardware_address();
}

std::string platform_description() {
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return fmt::format("{}-{}-{}", names.sysname, names.release, names.machine);
}

void set_system_info_source(std::function<std::string()> source) {
  std::lock_guard lock(sources().mutex);
  sources().system_info = std::move(source);
}

void set_hardware_address_source(std::function<uint64_t()> source) {
  std::lock_guard lock(sources().mutex);
  sources().hardware_address = std::move(source);
}

}  // namespace corvanta::mod::tradeapi::ctp::datacollect
