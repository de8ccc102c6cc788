// Single DES in ECB mode without padding, over whole 8-byte blocks. DES is weak: it is
// here only because a broker's gateway protects the trading password and the auth code
// with it; use it for nothing else.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace host {

class DesEcbKey {
 public:
  // Schedules the 8-byte `key` once; another length fails with a ValueError that gives
  // the length only, never the key.
  explicit DesEcbKey(std::string_view key);
  ~DesEcbKey();
  DesEcbKey(const DesEcbKey&) = delete;
  DesEcbKey& operator=(const DesEcbKey&) = delete;

  // Each 8-byte block on its own. Input whose length is not a multiple of 8 fails with a
  // ValueError. A key serves any number of calls from any number of threads at once.
  std::string encrypt(std::string_view blocks) const;
  std::string decrypt(std::string_view blocks) const;

 private:
  std::string run(std::string_view blocks, bool encrypt) const;

  struct Schedule;
  std::unique_ptr<Schedule> schedule_;
};

}  // namespace host
