#include "host/text_map.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/text.hpp"

namespace {

using host::TextMap;

// Keys where a word-at-a-time hash and compare can go wrong: the empty key, lengths
// around one and two machine words, and families that differ only in their last byte
// (at a word's end, just past it, and inside a partial word), NUL and high bytes included.
std::vector<std::string> edge_keys() {
  std::vector<std::string> keys = {"", "1234567", "12345678", "123456789", "0123456789abcdef", "0123456789abcdefg"};
  for (size_t length : {1, 7, 8, 9, 15, 16, 17}) {
    for (char last : {'A', 'B', '\0', '\x01', '\x80', '\xff'}) {
      std::string key(length - 1, 'k');
      key.push_back(last);
      keys.push_back(key);
    }
  }
  // A key and the same key padded with NUL bytes to the next word.
  keys.push_back(std::string("abcdefgh") + std::string(8, '\0'));
  return keys;
}

// Instrument codes as the runs use them, and short texts of random bytes.
std::vector<std::string> random_keys(std::mt19937& random, size_t count) {
  std::vector<std::string> keys;
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> length(0, 20);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    if (i % 2 == 0) {
      for (int d = 0; d < 6; ++d) key.push_back(static_cast<char>('0' + digit(random)));
      key += i % 4 == 0 ? ".SH" : ".SZ";
    } else {
      for (int n = length(random); n > 0; --n) key.push_back(static_cast<char>(byte(random)));
    }
    keys.push_back(key);
  }
  return keys;
}

void expect_same_as(const TextMap<int64_t>& map, const std::map<std::string, int64_t>& model) {
  ASSERT_EQ(map.size(), model.size());
  std::map<std::string, int64_t> seen;
  map.for_each([&](std::string_view key, const int64_t& value) {
    EXPECT_TRUE(seen.emplace(std::string(key), value).second) << "visited twice: " << testing::PrintToString(key);
  });
  EXPECT_EQ(seen, model);
  for (const auto& [key, value] : model) {
    const int64_t* found = map.find(key);
    ASSERT_NE(found, nullptr) << testing::PrintToString(key);
    EXPECT_EQ(*found, value);
  }
}

TEST(TextMap, AgreesWithAnOrderedMapOverRandomAndEdgeKeys) {
  std::mt19937 random(20240102);
  std::vector<std::string> keys = edge_keys();
  for (std::string& key : random_keys(random, 400)) keys.push_back(std::move(key));
  // Keys never inserted, so that misses are asked about too.
  const std::vector<std::string> absent = {"600000.XSHH", "kkkkkkkkkkkkkkkkC", "abcdefgh", std::string(3, '\0')};

  TextMap<int64_t> map;
  const TextMap<int64_t>& readonly = map;
  std::map<std::string, int64_t> model;
  EXPECT_EQ(map.find(""), nullptr) << "an empty map finds nothing";
  std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
  for (int64_t step = 0; step < 3000; ++step) {
    const std::string& key = keys[pick(random)];
    switch (step % 4) {
      case 0:
      case 1: {
        // New keys and replacements alike; the reference is to the value as stored.
        int64_t& stored = map.insert(key, step);
        model[key] = step;
        EXPECT_EQ(stored, step);
        EXPECT_EQ(&stored, map.find(key));
        break;
      }
      case 2:
        // A write through find is the stored value.
        if (int64_t* found = map.find(key)) {
          *found = -step;
          model.at(key) = -step;
        } else {
          EXPECT_EQ(model.count(key), 0u) << testing::PrintToString(key);
        }
        break;
      default:
        EXPECT_EQ(readonly.contains(key), model.count(key) == 1) << testing::PrintToString(key);
        EXPECT_EQ(readonly.find(key) != nullptr, model.count(key) == 1);
    }
    ASSERT_EQ(map.size(), model.size());
    if (step % 500 == 0) expect_same_as(map, model);
  }
  expect_same_as(map, model);
  for (const std::string& key : absent) {
    if (model.count(key) == 0) {
      EXPECT_FALSE(map.contains(key)) << testing::PrintToString(key);
    }
  }
}

// Every length from 0 to 24 (past three words), each key with its single-byte changes
// at every position: inserted, found with their own values, and other changes at the
// same positions not found. Two families: distinct bytes, so that a compare at a wrong
// offset shows, and NUL bytes, which a zero-padded word would hide.
TEST(TextMap, KeysThatDifferInOneByteAtAnyPositionStayApart) {
  const std::string letters = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> present;
  std::vector<std::string> absent;
  for (size_t length = 0; length <= 24; ++length) {
    for (bool nul : {false, true}) {
      if (nul && length == 0) continue;  // one empty key
      const std::string base = nul ? std::string(length, '\0') : letters.substr(0, length);
      present.push_back(base);
      for (size_t at = 0; at < length; ++at) {
        std::string changed = base;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        present.push_back(changed);
        for (int flip : {0x80, 0x02}) {
          changed = base;
          changed[at] = static_cast<char>(changed[at] ^ flip);
          absent.push_back(changed);
        }
      }
    }
  }
  TextMap<int64_t> map;
  for (size_t i = 0; i < present.size(); ++i) map.insert(present[i], static_cast<int64_t>(i));
  ASSERT_EQ(map.size(), present.size());
  for (size_t i = 0; i < present.size(); ++i) {
    const int64_t* found = map.find(present[i]);
    ASSERT_NE(found, nullptr) << testing::PrintToString(present[i]);
    EXPECT_EQ(*found, static_cast<int64_t>(i)) << testing::PrintToString(present[i]);
  }
  for (const std::string& key : absent) EXPECT_FALSE(map.contains(key)) << testing::PrintToString(key);
}

// The keys are told apart by their texts only when their hashes agree. Such keys are
// made here by undoing the hash's mixing step, which multiplies by an odd number and
// folds the high bits down, both of which can be undone.
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * kMultiplier;
  return hash ^ (hash >> 29);
}

// The word that takes the hash from `before` to `after` in one mixing step.
uint64_t word_between(uint64_t before, uint64_t after) {
  uint64_t inverse = kMultiplier;  // Newton's steps to the inverse modulo 2^64
  for (int step = 0; step < 5; ++step) inverse *= 2 - kMultiplier * inverse;
  const uint64_t unfolded = after ^ (after >> 29) ^ (after >> 58);
  return (unfolded * inverse) ^ before;
}

uint64_t word_of(const std::string& key, size_t at) {
  uint64_t word;
  std::memcpy(&word, key.data() + at, 8);
  return word;
}

void set_word(std::string& key, size_t at, uint64_t word) { std::memcpy(key.data() + at, &word, 8); }

// A key of the length of `key` (9 to 24 bytes) that differs from it and hashes alike.
// Up to 16 bytes the second word is the partial one: a change `change` of its bytes is
// matched by a change of the first word. Past 16 bytes the first word changes and the
// second is solved for.
std::string same_hash_key(const std::string& key, uint64_t change) {
  std::string other = key;
  const uint64_t start = key.size() * kMultiplier;
  const uint64_t after_first = mix(start, word_of(key, 0));
  if (key.size() <= 16) {
    const size_t rest = key.size() - 8;
    for (size_t i = 0; i < rest; ++i) other[8 + i] = static_cast<char>(other[8 + i] ^ (change >> (8 * i)));
    const uint64_t tail_change = rest == 8 ? change : change & ((uint64_t{1} << (8 * rest)) - 1);
    set_word(other, 0, word_between(start, after_first ^ tail_change));
  } else {
    const uint64_t after_second = mix(after_first, word_of(key, 8));
    set_word(other, 0, word_of(key, 0) ^ change);
    set_word(other, 8, word_between(mix(start, word_of(other, 0)), after_second));
  }
  return other;
}

TEST(TextMap, KeysWithTheSameHashStayApart) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWX";
  for (size_t length = 9; length <= 24; ++length) {
    for (uint64_t change : {uint64_t{1}, uint64_t{0x80} << (8 * ((length - 9) % 8)), uint64_t{0x0101010101010101}}) {
      const std::string key = letters.substr(0, length);
      const std::string twin = same_hash_key(key, change);
      SCOPED_TRACE(testing::PrintToString(twin));
      ASSERT_NE(twin, key);
      ASSERT_EQ(twin.size(), key.size());
      ASSERT_EQ(host::short_text_hash(twin), host::short_text_hash(key)) << "the hash changed: make the twins anew";

      TextMap<int> map;
      map.insert(key, 1);
      EXPECT_EQ(map.find(twin), nullptr) << "the twin is found as the key";
      map.insert(twin, 2);
      EXPECT_EQ(map.size(), 2u);
      ASSERT_NE(map.find(key), nullptr);
      EXPECT_EQ(*map.find(key), 1);
      ASSERT_NE(map.find(twin), nullptr);
      EXPECT_EQ(*map.find(twin), 2);
    }
  }
}

// A table holds up to half its slots: 8 codes fill a table of 16 exactly.
std::string half_full_code(int64_t i) { return "60000" + std::to_string(i) + ".SH"; }

void fill_half(TextMap<int64_t>& map) {
  for (int64_t i = 0; i < 8; ++i) map.insert(half_full_code(i), i);
  ASSERT_EQ(map.size(), 8u);
}

TEST(TextMap, ReplacingAKeyAtExactlyHalfFullKeepsOneEntryOfIt) {
  TextMap<int64_t> map;
  fill_half(map);
  map.insert(half_full_code(3), 33);
  EXPECT_EQ(map.size(), 8u);
  std::map<std::string, int64_t> seen;
  map.for_each([&](std::string_view key, const int64_t& value) { seen[std::string(key)] += value; });
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[half_full_code(3)], 33);
  EXPECT_EQ(*map.find(half_full_code(3)), 33);
}

// Room is made only for a new entry: a replacement in a half-full table adds none, so
// the table must keep its size and every entry its slot.
TEST(TextMap, ReplacingAKeyAtExactlyHalfFullDoesNotGrowTheTable) {
  TextMap<int64_t> map;
  fill_half(map);
  std::vector<const int64_t*> before;
  for (int64_t i = 0; i < 8; ++i) before.push_back(map.find(half_full_code(i)));
  map.insert(half_full_code(3), 33);
  // A table that grew has moved every entry to a new slot.
  int moved = 0;
  for (int64_t i = 0; i < 8; ++i) moved += map.find(half_full_code(i)) != before[static_cast<size_t>(i)];
  EXPECT_EQ(moved, 0) << "the replacement grew the table";
}

TEST(TextMap, ClearDropsEveryEntryAndItsValueAndTheMapServesAgain) {
  TextMap<std::shared_ptr<int>> map;
  std::vector<std::shared_ptr<int>> kept;
  for (int i = 0; i < 100; ++i) {
    kept.push_back(std::make_shared<int>(i));
    map.insert("key" + std::to_string(i), kept.back());
  }
  for (const auto& value : kept) ASSERT_EQ(value.use_count(), 2);

  map.clear();
  EXPECT_EQ(map.size(), 0u);
  for (const auto& value : kept) EXPECT_EQ(value.use_count(), 1) << "the cleared value is destroyed";
  int visits = 0;
  map.for_each([&](std::string_view, const std::shared_ptr<int>&) { ++visits; });
  EXPECT_EQ(visits, 0);
  map.clear();  // clearing an empty map is harmless
  EXPECT_EQ(map.size(), 0u);

  // Every other old key comes back with a new value; the rest stay gone.
  for (int i = 0; i < 100; i += 2) map.insert("key" + std::to_string(i), std::make_shared<int>(1000 + i));
  EXPECT_EQ(map.size(), 50u);
  for (int i = 0; i < 100; ++i) {
    const std::shared_ptr<int>* found = map.find("key" + std::to_string(i));
    if (i % 2 == 1) {
      EXPECT_EQ(found, nullptr) << i;
      continue;
    }
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(**found, 1000 + i);
  }
  for (const auto& value : kept) EXPECT_EQ(value.use_count(), 1);
}

// Growth hands each value on to its new slot: a shared value is neither leaked nor
// doubled, a container keeps its content, and a move-only value is the same object.
TEST(TextMap, HeavyValuesAreMovedWhenTheTableGrows) {
  constexpr int kCount = 300;  // past several doublings from 16 slots
  TextMap<std::shared_ptr<int>> shared;
  TextMap<std::map<std::string, int>> maps;
  TextMap<std::unique_ptr<std::string>> owned;
  std::vector<std::shared_ptr<int>> kept;
  std::vector<const std::string*> owned_objects;
  for (int i = 0; i < kCount; ++i) {
    const std::string key = std::to_string(600000 + i) + ".SH";
    kept.push_back(std::make_shared<int>(i));
    shared.insert(key, kept.back());
    maps.insert(key, {{"open", i}, {"close", i + 1}, {key, -i}});
    auto text = std::make_unique<std::string>("a text past the short-string buffer " + key);
    owned_objects.push_back(text.get());
    owned.insert(key, std::move(text));
  }
  for (int i = 0; i < kCount; ++i) {
    const std::string key = std::to_string(600000 + i) + ".SH";
    SCOPED_TRACE(key);
    EXPECT_EQ(kept[static_cast<size_t>(i)].use_count(), 2);
    ASSERT_NE(shared.find(key), nullptr);
    EXPECT_EQ(shared.find(key)->get(), kept[static_cast<size_t>(i)].get());
    const std::map<std::string, int> expected{{"open", i}, {"close", i + 1}, {key, -i}};
    ASSERT_NE(maps.find(key), nullptr);
    EXPECT_EQ(*maps.find(key), expected);
    ASSERT_NE(owned.find(key), nullptr);
    EXPECT_EQ(owned.find(key)->get(), owned_objects[static_cast<size_t>(i)]);
    EXPECT_EQ(**owned.find(key), "a text past the short-string buffer " + key);
  }
}

}  // namespace
