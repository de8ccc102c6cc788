// fuzz-links: corvanta_mod_stock_utils_i18n
// The MO reader on any bytes: it either reads a catalogue or fails with a host error.
// What it reads, written again as a UTF-8 catalogue, reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/stock/utils/i18n.hpp"
#include "host/error.hpp"

namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

void append_word(std::string& out, uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((word >> shift) & 0xFF);
}

// A little-endian MO file of `entries`, the header first so that every text is read as
// UTF-8, the texts the reader gave.
std::string mo_file(const Entries& entries) {
  std::vector<std::pair<std::string, std::string>> items{{"", "Content-Type: text/plain; charset=UTF-8\n"}};
  for (const auto& [message, translation] : entries) {
    if (!message.empty()) items.emplace_back(message, translation);
  }
  auto count = static_cast<uint32_t>(items.size());
  uint32_t originals = 28;
  uint32_t translations = originals + 8 * count;
  uint32_t strings = translations + 8 * count;
  std::string head, originals_table, translations_table, texts;
  for (const auto& [message, _] : items) {
    append_word(originals_table, static_cast<uint32_t>(message.size()));
    append_word(originals_table, strings + static_cast<uint32_t>(texts.size()));
    texts += message + '\0';
  }
  for (const auto& [_, translation] : items) {
    append_word(translations_table, static_cast<uint32_t>(translation.size()));
    append_word(translations_table, strings + static_cast<uint32_t>(texts.size()));
    texts += translation + '\0';
  }
  for (uint32_t word : {0x950412deu, 0u, count, originals, translations, 0u, 0u}) append_word(head, word);
  return head + originals_table + translations_table + texts;
}

Entries without_header(Entries entries) {
  entries.erase("");
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace i18n = corvanta::mod::stock::utils;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Entries entries;
  try {
    entries = i18n::MoCatalogue::parse(bytes).entries();
  } catch (const host::Error&) {
    return 0;
  }
  Entries again = i18n::MoCatalogue::parse(mo_file(entries)).entries();
  if (without_header(again) != without_header(entries)) __builtin_trap();
  return 0;
}
