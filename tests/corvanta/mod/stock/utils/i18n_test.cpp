/*
 * Tests a reader of compiled message catalogues and the translation lookup built on it. The parser
 * tests feed fixture bytes straight to parse(); the others go through gettext() or a Localization
 * of their own, with the folder to search chosen by an override or an argument. Since a failed
 * search still hands the message back, the returned text alone cannot show it, so the fixture
 * captures the debug log and the tests also check what was logged.
 */
#include "corvanta/mod/stock/utils/i18n.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "support/fixtures.hpp"
#include "support/tagged_value.hpp"
#include "ztquant/logger.hpp"

namespace {

namespace i18n = corvanta::mod::stock::utils;
using Locales = std::vector<std::optional<std::string>>;

const std::string kMissing = "id_or_symbols {} does not exist";

std::string fixture_dir(const std::string& name) { return test_support::fixture_path("i18n/" + name); }

// Captures the system log at debug level.
class I18nTest : public testing::Test {
 protected:
  // The log sink and level are shared by the whole process, so TearDown() resets them to keep one
  // test's capture out of the next.
  void SetUp() override {
    ztquant::set_log_sink(sink);
    ztquant::system_log().set_level(ztquant::LogLevel::DEBUG);
  }
  void TearDown() override { ztquant::reset_loggers(); }

  size_t debug_lines() const {
    size_t count = 0;
    // The comparison adds 0 or 1, so records at other levels leave the count alone.
    for (const auto& record : sink->records()) count += record.level == ztquant::LogLevel::DEBUG;
    return count;
  }

  // Shared with the logger: the test keeps its own handle so it can read the records while logging
  // goes on.
  std::shared_ptr<ztquant::CapturingSink> sink = std::make_shared<ztquant::CapturingSink>();
};

TEST(MoCatalogueTest, ReadsWhatTheHostRuntimesReaderReads) {
  auto expected = test_support::load_json_fixture("i18n/expected.json");
  // Pins the number of files, so a fixture that lost some entries cannot pass by looping over
  // fewer.
  ASSERT_EQ(expected.size(), 13u);
  for (const auto& [name, entries] : expected.items()) {
    std::string bytes = test_support::read_fixture("i18n/files/" + name);
    // An entry is either the word "error", for a file that must be refused, or an object holding
    // the messages expected from it.
    if (entries == "error") {
      EXPECT_THROW(i18n::MoCatalogue::parse(bytes), host::Error) << name;
      continue;
    }
    std::map<std::string, std::string, std::less<>> wanted;
    for (const auto& [key, value] : entries.items()) wanted[key] = value.get<std::string>();
    // Turns an unexpected exception into a failure that names the file, so the loop goes on to the
    // remaining ones.
    try {
      EXPECT_EQ(i18n::MoCatalogue::parse(bytes).entries(), wanted) << name;
    } catch (const std::exception& error) {
      ADD_FAILURE() << name << ": " << error.what();
    }
  }
}

TEST(MoCatalogueTest, TheFailureTextsOfBrokenFiles) {
  // Returns the failure's text, or "no failure" when the file parses, so a file wrongly accepted
  // shows up as a plain text mismatch.
  auto failure = [](const std::string& name) {
    try {
      i18n::MoCatalogue::parse(test_support::read_fixture("i18n/files/" + name));
    } catch (const host::Error& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  EXPECT_EQ(failure("bad_magic.mo"), "Bad magic number");
  EXPECT_EQ(failure("bad_version.mo"), "Bad version number 2");
  EXPECT_EQ(failure("offset_past_end.mo"), "File is corrupt");
  EXPECT_EQ(failure("truncated_table.mo"), "File is corrupt");
  EXPECT_EQ(failure("empty.mo"), "File is corrupt");
}

TEST(MoCatalogueTest, EveryTruncationOfAGoodFileFailsCleanly) {
  std::string bytes = test_support::read_fixture("i18n/files/little.mo");
  // Tries the prefixes of 0 up to size - 1 bytes; the complete file is left out because it must
  // parse. The view copies nothing, so bytes has to outlive the loop.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_THROW(i18n::MoCatalogue::parse(std::string_view(bytes).substr(0, size)), host::Error) << size;
  }
}

TEST_F(I18nTest, TheBuiltCatalogueTranslatesTheSystemsMessages) {
  EXPECT_EQ(i18n::gettext(kMissing), "合约 {} 不存在");
  EXPECT_EQ(i18n::gettext("[abandon] {} is no longer valid."), "[已弃用] {} 已不再有效。");
  // A message the catalogue lacks comes back unchanged and logs nothing; a debug line is left for
  // a search that fails.
  EXPECT_EQ(i18n::gettext("seq -1 不合法"), "seq -1 不合法");
  EXPECT_EQ(debug_lines(), 0u);
}

TEST_F(I18nTest, WithoutACatalogueGettextHandsTheMessageBackAndLogsEveryCall) {
  i18n::TranslationsDirOverride none(fixture_dir("no-such-folder"));
  EXPECT_EQ(i18n::gettext(kMissing), kMissing);
  EXPECT_EQ(i18n::gettext(kMissing), kMissing);
  // Two calls give two lines, so the failed search is not remembered and is tried again on the
  // next call.
  EXPECT_EQ(debug_lines(), 2u);
  EXPECT_EQ(sink->messages()[0], "[Errno 2] No translation file found for domain: 'messages'");
}

TEST_F(I18nTest, ACorruptCatalogueGivesTheIdentity) {
  i18n::TranslationsDirOverride corrupt(fixture_dir("corrupt"));
  EXPECT_EQ(i18n::gettext(kMissing), kMissing);
  // The log shows the path in normal form, so the expected one is normalised too before it is
  // compared.
  std::string file = (std::filesystem::path(fixture_dir("corrupt")) / "zh_Hans_CN/LC_MESSAGES/messages.mo")
                         .lexically_normal()
                         .string();
  // Compares the complete list of messages, so a second line would fail as well.
  EXPECT_EQ(sink->messages(), std::vector<std::string>{"[Errno 0] File is corrupt: '" + file + "'"});
}

// A catalogue that cannot be read is reported as the reader's failure, never read as
// an empty file.
TEST_F(I18nTest, AnUnreadableCatalogueIsLoggedWithItsFailure) {
  std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "i18n-unreadable";
  std::filesystem::path file = folder / "zh_Hans_CN/LC_MESSAGES/messages.mo";
  // Clears what an earlier run may have left, since a fatal failure below skips the clean-up at
  // the end.
  std::filesystem::remove_all(folder);
  // Creates a directory where the catalogue file is expected, so the failure comes from reading
  // it: error 21, not the missing file's 2 or the corrupt file's 0.
  std::filesystem::create_directories(file);
  i18n::TranslationsDirOverride unreadable(folder.string());
  EXPECT_EQ(i18n::gettext(kMissing), kMissing);
  // Has to be fatal, because the next check reads the first message.
  ASSERT_EQ(sink->messages().size(), 1u);
  EXPECT_EQ(sink->messages()[0], "[Errno 21] Is a directory: '" + file.lexically_normal().string() + "' (read)");
  std::filesystem::remove_all(folder);
}

TEST_F(I18nTest, TheChainFallsBackFromTheFullFormToTheBareLanguage) {
  // A message absent from the first catalogue is looked up in the second, and one absent from both
  // comes back as it was.
  i18n::TranslationsDirOverride both(fixture_dir("both"));
  EXPECT_EQ(i18n::gettext(kMissing), "合约 {} 不存在");
  EXPECT_EQ(i18n::gettext("only in first"), "第一");
  EXPECT_EQ(i18n::gettext("only in second"), "第二");
  EXPECT_EQ(i18n::gettext("in neither"), "in neither");
  // Made while the first override is still alive, so the newer one must win. The bare-language
  // catalogue has its own text for "only in first", which the full form's entry hid under the
  // "both" folder.
  i18n::TranslationsDirOverride zh_only(fixture_dir("zh_only"));
  EXPECT_EQ(i18n::gettext("only in first"), "不该用");
}

struct LocaleCase {
  // Becomes part of the test's name in GoogleTest, so it must be unique and made of letters,
  // digits or underscores.
  std::string name;
  Locales locales;
  std::string translated;  // of "only in first", searched under the "both" folder
  // 1 when a search ran and failed, 0 when it found a catalogue or was not needed.
  size_t debug_lines;
};

class LocaleTest : public I18nTest, public testing::WithParamInterface<LocaleCase> {};

TEST_P(LocaleTest, TheFirstEntrySelects) {
  i18n::Localization holder;
  holder.set_locale(GetParam().locales, fixture_dir("both"));
  EXPECT_EQ(holder.trans()->gettext("only in first"), GetParam().translated);
  EXPECT_EQ(debug_lines(), GetParam().debug_lines);
}

// The first entry decides. One containing "en", as "French" does, or an absent one gives the
// message back without a search, and one containing "cn" in either case selects the full Chinese
// form. Otherwise the list is searched in order: "zh_TW" reaches the bare "zh" catalogue, "C"
// stops the search before the "zh" after it, and an absent later entry makes it fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleTest,
    testing::Values(LocaleCase{"English", {"en_US"}, "only in first", 0},
                    LocaleCase{"FrenchHoldsEn", {"French"}, "only in first", 0},
                    LocaleCase{"None", {std::nullopt}, "only in first", 0},
                    LocaleCase{"UpperCaseCn", {"CN"}, "第一", 0}, LocaleCase{"ZhCn", {"zh_CN"}, "第一", 0},
                    LocaleCase{"OnlyTheFirstIsExamined", {"zh_CN", "en"}, "第一", 0},
                    LocaleCase{"OtherLanguagesAreSearchedInOrder", {"de_DE", "fr_FR"}, "only in first", 1},
                    LocaleCase{"TheBareLanguageOfALaterEntry", {"de_DE", "zh_TW"}, "不该用", 0},
                    LocaleCase{"TheFullFormFirst", {"zh_Hans_CN.UTF-8"}, "第一", 0},
                    LocaleCase{"CEndsTheSearch", {"C", "zh"}, "only in first", 1},
                    LocaleCase{"APathIsNoLanguage", {"../both/zh", "de"}, "only in first", 1},
                    LocaleCase{"AMissingLaterEntryFails", {"zh", std::nullopt}, "only in first", 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(I18nTest, AnEmptyListFailsAndKeepsTheTranslation) {
  i18n::Localization holder;
  holder.set_locale({"cn"}, fixture_dir("both"));
  auto before = holder.trans();
  try {
    // An empty list has no first entry to examine, so it must throw before the current translation
    // is replaced.
    holder.set_locale({});
    ADD_FAILURE() << "no failure";
  } catch (const host::Error& error) {
    EXPECT_EQ(error.kind(), host::ErrorKind::IndexError);
  }
  // Compares the pointers, so the holder must still have the very same translation object, not an
  // equal one.
  EXPECT_EQ(holder.trans(), before);
}

// Changes the message visibly, so its answer cannot be taken for that of the translation that
// hands messages back.
class Shouting final : public i18n::Translation {
 public:
  std::string gettext(std::string_view message) const override { return std::string(message) + "!"; }
};

TEST_F(I18nTest, AHolderAnswersWithItsTranslationUntilALocaleIsSet) {
  i18n::Localization holder(std::make_shared<Shouting>());
  EXPECT_EQ(holder.trans()->gettext("hi"), "hi!");
  holder.set_locale({"en"});
  EXPECT_EQ(holder.trans()->gettext("hi"), "hi");
}

TEST_F(I18nTest, GettextSelectsChineseAgainAfterADirectSelection) {
  i18n::TranslationsDirOverride both(fixture_dir("both"));
  // Selecting English directly does not carry over to gettext(), which still answers in Chinese.
  i18n::localization().set_locale({"en"});
  EXPECT_EQ(i18n::gettext("only in first"), "第一");
}

}  // namespace
