/*
 * Looks messages up in GNU MO catalogues and returns their Chinese text. The free gettext has the
 * process-wide Localization select the Chinese chain, then asks the selected translation for the
 * message. Selecting expands the language names into folder names, collects the messages.mo files
 * that exist and takes each parsed catalogue from a cache shared by the process. Translations are
 * constant and held by shared pointers, so a thread can go on using one while another thread
 * selects the next.
 */
#include "corvanta/mod/stock/utils/i18n.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "host/path_name.hpp"
#include "host/error.hpp"
#include "host/file.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"
#include "ztquant/logger.hpp"

#ifndef CORVANTA_TRANSLATIONS_DIR
#error "the build names the folder of the compiled catalogues"
#endif

namespace corvanta::mod::stock::utils {
namespace {

using host::ascii_lower;
using host::Error;
using host::ErrorKind;

constexpr uint32_t kLittleEndianMagic = 0x950412de;
// The same word with its bytes reversed, which is what a big-endian file shows when read as
// little-endian.
constexpr uint32_t kBigEndianMagic = 0xde120495;

// The OSError kind matters: parse_file adds the path to errors of that kind only.
Error corrupt() { return host::OSError("File is corrupt"); }

// Reads the 32-bit words of an MO file in its own byte order, never past its end.
class Words {
 public:
  // Keeps a view, so the bytes must outlive this object.
  Words(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

  uint32_t at(uint64_t offset) const {
    // Offsets are 64-bit and built from 32-bit words, so adding 4 cannot wrap past the check.
    if (offset + 4 > bytes_.size()) throw corrupt();
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      // The most significant byte is taken first: it is byte 0 in a big-endian file and byte 3 in
      // a little-endian one. The little-endian bytes de 12 04 95 thus give 0x950412de.
      auto byte = static_cast<uint8_t>(bytes_[offset + (big_endian_ ? i : 3 - i)]);
      word = (word << 8) | byte;
    }
    return word;
  }

 private:
  std::string_view bytes_;
  bool big_endian_;
};

// Reads the magic number before the byte order is known; the value found then tells the order.
uint32_t little_endian_word(std::string_view bytes) {
  if (bytes.size() < 4) throw corrupt();
  return Words(bytes, false).at(0);
}

// The string of the entry described at `table` + 8 * `index`; its end must lie before the
// end of the file, where the terminating NUL is.
std::string_view entry_string(std::string_view bytes, const Words& words, uint64_t table, uint64_t index) {
  // Each table entry is 8 bytes, the length and then the offset of the text. The sum is 64-bit
  // because a large index would overflow 32 bits.
  uint64_t at = table + 8 * index;
  uint64_t length = words.at(at);
  uint64_t offset = words.at(at + 4);
  if (offset + length >= bytes.size()) throw corrupt();
  return bytes.substr(offset, length);
}

// The charset the catalogue's header declares, if it names one.
std::optional<std::string> header_charset(std::string_view header) {
  if (!host::is_valid_utf8(header)) throw host::ValueError("the catalogue header is not UTF-8");
  std::optional<std::string> charset;
  for (const std::string& line : host::split(header, '\n')) {
    std::string_view item = host::strip(line);
    size_t colon = item.find(':');
    if (colon == std::string_view::npos || ascii_lower(host::strip(item.substr(0, colon))) != "content-type") continue;
    std::string_view value = host::strip(item.substr(colon + 1));
    size_t at = value.find("charset=");
    // A Content-Type line without a charset is an error, whereas a header with no such line leaves
    // the charset empty, which codec_name reads as ASCII.
    if (at == std::string_view::npos) throw host::ValueError("no charset in the catalogue's Content-Type");
    value = value.substr(at + 8);
    // "text/plain; charset=UTF-8" leaves "UTF-8". The search cuts the value at a second
    // "charset=", and without one the whole rest is kept.
    charset = std::string(value.substr(0, value.find("charset=")));
  }
  return charset;
}

// Drops case, hyphens and underscores so that spellings meet: "UTF-8" and "utf_8" both give
// "utf8".
std::string codec_name(const std::optional<std::string>& charset) {
  std::string name;
  for (char c : ascii_lower(charset.value_or("ascii"))) {
    if (c != '-' && c != '_') name += c;
  }
  return name;
}

std::string decoded(std::string_view text, const std::string& codec) {
  if (codec == "utf8") {
    if (!host::is_valid_utf8(text)) throw host::ValueError("catalogue text is not valid UTF-8");
    return std::string(text);
  }
  if (codec == "ascii" || codec == "usascii") {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) throw host::ValueError("catalogue text is not ASCII");
    }
    return std::string(text);
  }
  if (codec == "iso88591" || codec == "latin1") {
    std::string out;
    // In ISO-8859-1 a byte is its own code point, so 0xE9 comes out as the two UTF-8 bytes C3 A9.
    for (char c : text) host::append_utf8(static_cast<unsigned char>(c), out);
    return out;
  }
  throw host::ValueError("unknown encoding: " + codec);
}

// The language forms of `locale`, most specific first: "zh_CN.UTF-8@x" gives
// "zh_CN.UTF-8@x", "zh_CN@x", "zh.UTF-8@x", "zh@x", "zh_CN.UTF-8", "zh_CN", "zh.UTF-8", "zh".
std::vector<std::string> expand_lang(std::string locale) {
  // The weights set the search order: counting down from the mask tries forms with the modifier
  // first, then the territory, then the codeset.
  constexpr int kCodeset = 1, kTerritory = 2, kModifier = 4;
  int mask = 0;
  auto split_off = [&](char mark, int component) {
    size_t at = locale.find(mark);
    if (at == std::string::npos) return std::string();
    std::string part = locale.substr(at);
    locale.erase(at);
    mask |= component;
    return part;
  };
  // The marks must be split off in this order, since each cut takes everything up to the end;
  // cutting at "_" first would swallow the codeset and modifier. Each part keeps its mark, so
  // joining restores the name.
  std::string modifier = split_off('@', kModifier);
  std::string codeset = split_off('.', kCodeset);
  std::string territory = split_off('_', kTerritory);
  std::vector<std::string> forms;
  for (int i = mask; i >= 0; --i) {
    // Skips combinations with a part the locale lacks: "zh_CN" has mask 2, so 1 is passed over and
    // the forms are "zh_CN" and "zh".
    if (i & ~mask) continue;
    forms.push_back(locale + (i & kTerritory ? territory : "") + (i & kCodeset ? codeset : "") +
                    (i & kModifier ? modifier : ""));
  }
  return forms;
}


// The catalogue files of `languages` under `folder` that exist, in search order.
std::vector<std::string> find_catalogues(const std::vector<std::string>& languages, const std::string& folder) {
  std::vector<std::string> forms;
  for (const std::string& language : languages) {
    for (const std::string& form : expand_lang(language)) {
      // A form reached from two languages keeps its first, higher place.
      if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
    }
  }
  std::vector<std::string> found;
  for (const std::string& form : forms) {
    // "C" means untranslated, so the forms after it are not searched.
    if (form == "C") break;
    if (!host::is_plain_name(form)) continue;
    std::filesystem::path file = std::filesystem::path(folder) / form / "LC_MESSAGES" / "messages.mo";
    std::error_code error;
    // The error code keeps a failed look at the folder from throwing; the file then counts as
    // absent. The absolute path is what the cache uses as its key.
    if (std::filesystem::exists(file, error))
      found.push_back(std::filesystem::absolute(file).lexically_normal().string());
  }
  if (found.empty()) throw host::FileNotFoundError("[Errno 2] No translation file found for domain: 'messages'");
  return found;
}

// A file the reader rejects is named in the failure, as the host's reader words it:
// "[Errno 0] File is corrupt: '/path/messages.mo'".
MoCatalogue parse_file(const std::string& path) {
  std::string bytes = host::read_file(path);
  try {
    return MoCatalogue::parse(bytes);
  } catch (const Error& error) {
    // Errors about the text itself, such as a ValueError, pass on as they are.
    if (error.kind() != ErrorKind::OSError) throw;
    throw host::OSError("[Errno 0] {}: '{}'", error.what(), path);
  }
}

// Catalogues are parsed once per process and shared by every translation using them.
std::shared_ptr<const MoCatalogue> cached_catalogue(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const MoCatalogue>> cache;
  // Held while parsing too, so two threads never parse the same file side by side.
  std::lock_guard lock(mutex);
  // If parsing throws, an empty entry stays behind and the next call tries the file again.
  auto& entry = cache[path];
  if (!entry) entry = std::make_shared<const MoCatalogue>(parse_file(path));
  return entry;
}

// Returns a reference so that TranslationsDirOverride can swap the pointer; null stands for the
// folder named by the build.
const std::string*& translations_dir_override() {
  static const std::string* folder = nullptr;
  return folder;
}

std::shared_ptr<const Translation> identity() {
  static auto translation = std::make_shared<const NullTranslations>();
  return translation;
}

std::shared_ptr<const Translation> catalogue_translation(const std::vector<std::string>& languages,
                                                         const std::string& folder) {
  std::vector<std::shared_ptr<const MoCatalogue>> chain;
  // One catalogue that fails to parse fails the whole chain, even when the others are readable.
  for (const std::string& path : find_catalogues(languages, folder)) chain.push_back(cached_catalogue(path));
  return std::make_shared<const GNUTranslations>(std::move(chain));
}

// The languages to search: "zh_Hans_CN" alone when the first holds "cn", else all of
// them; a missing language name fails the search.
std::vector<std::string> search_languages(const std::vector<std::optional<std::string>>& locales) {
  // The list must not be empty and its first entry must be set; set_locale tests both before it
  // gets here.
  if (ascii_lower(*locales.front()).find("cn") != std::string::npos) return {"zh_Hans_CN"};
  std::vector<std::string> languages;
  for (const auto& locale : locales) {
    if (!locale) throw host::TypeError("a language name is missing");
    languages.push_back(*locale);
  }
  return languages;
}

}  // namespace

MoCatalogue MoCatalogue::parse(std::string_view bytes) {
  uint32_t magic = little_endian_word(bytes);
  if (magic != kLittleEndianMagic && magic != kBigEndianMagic) throw host::OSError("Bad magic number");
  Words words(bytes, magic == kBigEndianMagic);
  uint32_t version = words.at(4);
  uint32_t count = words.at(8);
  uint32_t originals = words.at(12);
  uint32_t translations = words.at(16);
  // The upper 16 bits are the major version, of which 0 and 1 are accepted; 0x00020000 fails.
  if (version >> 16 > 1) throw host::OSError("Bad version number {}", version >> 16);
  MoCatalogue catalogue;
  // Lives across the loop: the header's charset applies to the entries from the header onwards,
  // and any before it are read as ASCII.
  std::optional<std::string> charset;
  // A count larger than the tables ends in a "File is corrupt" error from the bounds checks.
  for (uint32_t i = 0; i < count; ++i) {
    std::string_view message = entry_string(bytes, words, originals, i);
    std::string_view translation = entry_string(bytes, words, translations, i);
    if (message.empty()) charset = header_charset(translation);
    // A NUL inside the message separates singular from plural, which marks a plural entry.
    if (message.find('\0') != std::string_view::npos) continue;
    std::string codec = codec_name(charset);
    catalogue.entries_[decoded(message, codec)] = decoded(translation, codec);
  }
  return catalogue;
}

// The pointer belongs to the catalogue and lives only as long as it does.
const std::string* MoCatalogue::find(std::string_view message) const {
  auto found = entries_.find(message);
  return found == entries_.end() ? nullptr : &found->second;
}

std::string GNUTranslations::gettext(std::string_view message) const {
  for (const auto& catalogue : chain_) {
    if (const std::string* translated = catalogue->find(message)) return *translated;
  }
  return std::string(message);
}

// A null argument becomes the identity, so trans_ is never null and callers need no test.
Localization::Localization(std::shared_ptr<const Translation> trans) : trans_(trans ? std::move(trans) : identity()) {}

void Localization::set_locale(const std::vector<std::optional<std::string>>& locales,
                              const std::optional<std::string>& trans_dir) {
  if (locales.empty()) throw host::IndexError("list index out of range");
  std::shared_ptr<const Translation> selected = identity();
  const std::optional<std::string>& first = locales.front();
  // "en" is tested ahead of "cn", so "en_CN" gives the identity.
  if (first && ascii_lower(*first).find("en") == std::string::npos) {
    try {
      selected = catalogue_translation(search_languages(locales), trans_dir.value_or(default_translations_dir()));
    } catch (const std::exception& error) {
      ztquant::system_log().debug(error.what());
    }
  }
  // Taken only for the swap, so that readers do not wait while catalogues are searched and parsed.
  std::lock_guard lock(mutex_);
  trans_ = std::move(selected);
}

std::shared_ptr<const Translation> Localization::trans() const {
  std::lock_guard lock(mutex_);
  return trans_;
}

Localization& localization() {
  static Localization holder;
  return holder;
}

std::string gettext(std::string_view message) {
  // Replaces whatever another caller selected on the shared holder, and the choice stays after the
  // call. It also lets a changed default folder take effect at the next message.
  localization().set_locale({"cn"});
  return localization().trans()->gettext(message);
}

std::string default_translations_dir() {
  const std::string* folder = translations_dir_override();
  return folder ? *folder : CORVANTA_TRANSLATIONS_DIR;
}

TranslationsDirOverride::TranslationsDirOverride(std::string folder)
    : folder_(std::move(folder)), scope_(translations_dir_override(), &folder_) {}

}  // namespace corvanta::mod::stock::utils
