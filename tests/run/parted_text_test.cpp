/*
 * Checks that text built from fixed pieces and callbacks comes out in append order, even when
 * several texts share one make_parts call. Failures raised by callbacks stay with their text until
 * take, which throws the earliest in part order.
 */
#include "run/parted_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using corvanta::run::make_parts;
using corvanta::run::PartedText;

// Only std::runtime_error is turned into its message; an exception of another type escapes and
// fails the calling test.
std::string failure_text(PartedText& text) {
  try {
    text.take();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

TEST(PartedTextTest, JoinsThePartsOfEveryTextInOrder) {
  PartedText texts[3];
  std::string expected[3];
  for (int t = 0; t < 3; ++t) {
    texts[t].append("<");
    expected[t] = "<";
    for (int i = 0; i < 40; ++i) {
      std::string part = std::to_string(t) + ":" + std::to_string(i) + ";";
      // The lambda keeps its own copy of part, since it may run after this iteration's string is
      // gone.
      texts[t].append_made([part](std::string& out) { out += part; });
      // Commas follow parts 0, 7, 14, 21, 28 and 35, mixing fixed text between made parts.
      if (i % 7 == 0) texts[t].append(",");
      expected[t] += part + (i % 7 == 0 ? "," : "");
    }
    texts[t].append(">");
    expected[t] += ">";
  }
  PartedText* const all[] = {&texts[0], &texts[1], &texts[2]};
  make_parts(all, 4);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(texts[t].take(), expected[t]);
}

TEST(PartedTextTest, ReportsTheFirstFailureInPartOrder) {
  // Whichever worker fails first, the failure of the earlier part is the one reported.
  PartedText text;
  text.append_made([](std::string& out) { out += "fine"; });
  text.append_made([](std::string&) { throw std::runtime_error("earlier"); });
  for (int i = 0; i < 8; ++i) text.append_made([](std::string&) { throw std::runtime_error("later"); });
  PartedText* const all[] = {&text};
  make_parts(all, 4);
  EXPECT_EQ(failure_text(text), "earlier");

  // A failure known before the parts are made comes after the parts before it.
  PartedText planned;
  planned.append_made([](std::string&) { throw std::runtime_error("made"); });
  planned.append_failure(std::make_exception_ptr(std::runtime_error("planned")));
  PartedText* const one[] = {&planned};
  make_parts(one, 2);
  EXPECT_EQ(failure_text(planned), "made");
}

TEST(PartedTextTest, TakeMakesWhatNoWorkerMade) {
  PartedText text;
  text.append("a");
  text.append_made([](std::string& out) { out += "b"; });
  EXPECT_EQ(text.take(), "ab");
  // The first take empties the text, so a second one yields nothing.
  EXPECT_EQ(text.take(), "");
}

}  // namespace
