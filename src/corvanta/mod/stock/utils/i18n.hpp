// Translation of the messages the trading model shows to users into Chinese, through GNU
// MO catalogues of the domain "messages"; a message without a translation comes back
// unchanged.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/scoped_override.hpp"

namespace corvanta::mod::stock::utils {

// One parsed MO catalogue: its singular entries, texts in UTF-8. Plural entries are not
// kept, since only singular lookups are made.
class MoCatalogue {
 public:
  // Reads the MO layout in either byte order, every offset checked against the size.
  // Fails with an OSError for a bad magic number, version or table, and a ValueError for
  // text that its declared charset (UTF-8, ASCII or ISO-8859-1) does not decode.
  static MoCatalogue parse(std::string_view bytes);

  const std::string* find(std::string_view message) const;
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

class Translation {
 public:
  virtual ~Translation() = default;
  virtual std::string gettext(std::string_view message) const = 0;
};

// Hands every message back unchanged.
class NullTranslations final : public Translation {
 public:
  std::string gettext(std::string_view message) const override { return std::string(message); }
};

// A chain of catalogues, the most specific first: a message missing from one is looked
// up in the next, and one that none holds comes back unchanged.
class GNUTranslations final : public Translation {
 public:
  explicit GNUTranslations(std::vector<std::shared_ptr<const MoCatalogue>> chain) : chain_(std::move(chain)) {}
  std::string gettext(std::string_view message) const override;

 private:
  std::vector<std::shared_ptr<const MoCatalogue>> chain_;
};

// The holder of the active translation.
class Localization {
 public:
  explicit Localization(std::shared_ptr<const Translation> trans = nullptr);

  // Selects the translation for `locales`, the first entry deciding: none or one that
  // holds "en" (any case) gives the identity; one that holds "cn" selects "zh_Hans_CN".
  // The catalogues are searched under `trans_dir`, else under the default folder. A
  // catalogue that is missing or cannot be read is logged at debug level and gives the
  // identity. An empty list fails with an IndexError and changes nothing.
  void set_locale(const std::vector<std::optional<std::string>>& locales,
                  const std::optional<std::string>& trans_dir = std::nullopt);

  std::shared_ptr<const Translation> trans() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Translation> trans_;
};

// The process's holder.
Localization& localization();

// `message` through the Chinese catalogue, selected afresh on every call.
std::string gettext(std::string_view message);

// The folder "translations" beside the module, where the build puts the catalogue.
std::string default_translations_dir();

// Makes the default folder another one for the lifetime of this object (tests).
class TranslationsDirOverride {
 public:
  explicit TranslationsDirOverride(std::string folder);

 private:
  std::string folder_;
  host::ScopedOverride<const std::string> scope_;
};

}  // namespace corvanta::mod::stock::utils
