#include "host/double_byte_table.hpp"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace host {
namespace {

constexpr unsigned kHighBit = 0x80;
constexpr size_t kLeads = 0x80;  // lead bytes 0x80..0xFF
constexpr size_t kTrails = 0x100;
constexpr uint64_t kHighBits = 0x8080808080808080;

// One two-byte code's UTF-8 bytes (up to three: every code of these encodings lies in the
// basic plane) and their count; a count of 0 marks a code iconv does not read.
struct Entry {
  std::array<char, 3> bytes{};
  uint8_t size = 0;
};
static_assert(sizeof(Entry) == 4, "an entry is copied as one 4-byte word");

size_t utf8_length_of(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  return lead >= 0xE0 ? 3 : 2;
}

// The entry of one code: the code must convert whole into exactly one character.
Entry entry_of(iconv_t handle, unsigned char lead, unsigned char trail) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  char out[8];
  char* in_at = in;
  size_t in_left = sizeof in;
  char* out_at = out;
  size_t out_left = sizeof out;
  const size_t status = iconv(handle, &in_at, &in_left, &out_at, &out_left);
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  const size_t size = sizeof out - out_left;
  Entry entry;
  if (status == static_cast<size_t>(-1) || in_left != 0 || size < 2 || size > entry.bytes.size()) return entry;
  if (utf8_length_of(static_cast<unsigned char>(out[0])) != size) return entry;
  std::memcpy(entry.bytes.data(), out, size);
  entry.size = static_cast<uint8_t>(size);
  return entry;
}

// Indexed by (lead - 0x80) * 256 + trail; a converter iconv lacks leaves every entry
// empty, so that each text goes to iconv and fails as it always did.
std::vector<Entry> table_from_iconv(const char* name) {
  std::vector<Entry> table(kLeads * kTrails);
  iconv_t handle = iconv_open("UTF-8", name);
  if (handle == reinterpret_cast<iconv_t>(-1)) return table;
  for (unsigned lead = kHighBit; lead < kHighBit + kLeads; ++lead) {
    for (unsigned trail = 0; trail < kTrails; ++trail) {
      table[(lead - kHighBit) * kTrails + trail] =
          entry_of(handle, static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
    }
  }
  iconv_close(handle);
  return table;
}

const std::vector<Entry>& table_of(DoubleByteFamily family) {
  if (family == DoubleByteFamily::Gbk) {
    static const std::vector<Entry> gbk = table_from_iconv("GBK");
    return gbk;
  }
  static const std::vector<Entry> gb2312 = table_from_iconv("GB2312");
  return gb2312;
}

bool same_name(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<DoubleByteFamily> double_byte_family(std::string_view encoding) {
  if (same_name(encoding, "gbk")) return DoubleByteFamily::Gbk;
  if (same_name(encoding, "gb2312")) return DoubleByteFamily::Gb2312;
  return std::nullopt;
}

std::optional<std::string> decode_double_byte(std::string_view bytes, DoubleByteFamily family) {
  const std::vector<Entry>& table = table_of(family);
  // At most three bytes of UTF-8 for two of input, and room for the last entry's word.
  std::string out(bytes.size() + bytes.size() / 2 + sizeof(Entry), '\0');
  char* to = out.data();
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at < end) {
    uint64_t word;
    while (end - at >= 8 && (std::memcpy(&word, at, 8), (word & kHighBits) == 0)) {
      std::memcpy(to, at, 8);
      at += 8;
      to += 8;
    }
    if (at == end) break;
    if (*at < kHighBit) {
      *to++ = static_cast<char>(*at++);
      continue;
    }
    if (end - at < 2) return std::nullopt;
    const Entry& entry = table[(at[0] - kHighBit) * kTrails + at[1]];
    if (entry.size == 0) return std::nullopt;
    std::memcpy(to, &entry, sizeof entry);
    to += entry.size;
    at += 2;
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

}  // namespace host
