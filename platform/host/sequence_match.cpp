/*
 * Scores how alike two UTF-8 texts are, from 0 to 1, as twice the matched characters over the
 * characters of both. The texts are decoded first, so code points are counted, not bytes. Matcher
 * indexes the second text, takes the longest common run, and repeats on what lies before and after
 * it. Only the second text is indexed and thinned, so swapping the arguments can change the score.
 */
#include "host/sequence_match.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "host/utf8.hpp"

namespace host {
namespace {

using Text = std::vector<int32_t>;

Text code_points(std::string_view utf8) {
  Text out;
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t start = pos;
    // A negative result marks a byte that does not decode: 0xE9 (233) is stored as -234, which
    // equals only another such byte.
    int32_t c = next_code_point(utf8, pos);
    // A stray byte stands for itself, apart from every real character.
    out.push_back(c < 0 ? -1 - static_cast<int32_t>(static_cast<unsigned char>(utf8[start])) : c);
  }
  return out;
}

struct Block {
  size_t a = 0;
  size_t b = 0;
  size_t size = 0;
};

// Holds references, so both texts must outlive it.
class Matcher {
 public:
  Matcher(const Text& a, const Text& b) : a_(a), b_(b) { index_b(); }

  size_t matched_characters() const {
    size_t total = 0;
    // Each entry is a range still to search, from its low corner up to but not including its high
    // one; the sizes of these corner blocks go unused. Only sums are kept, so the order of the
    // work does not matter.
    std::vector<std::pair<Block, Block>> queue{{{0, 0, 0}, {a_.size(), b_.size(), 0}}};
    while (!queue.empty()) {
      auto [low, high] = queue.back();
      queue.pop_back();
      Block found = longest_match(low.a, high.a, low.b, high.b);
      if (found.size == 0) continue;
      total += found.size;
      if (low.a < found.a && low.b < found.b) queue.push_back({low, {found.a, found.b, 0}});
      if (found.a + found.size < high.a && found.b + found.size < high.b) {
        queue.push_back({{found.a + found.size, found.b + found.size, 0}, high});
      }
    }
    return total;
  }

 private:
  // Where each character of b stands; with 200 characters or more, one that stands in
  // more than a hundredth of b (plus one) places is left out of the search.
  void index_b() {
    // Positions go in ascending, which lets longest_match stop at the first one past its range.
    for (size_t j = 0; j < b_.size(); ++j) positions_[b_[j]].push_back(j);
    if (b_.size() < 200) return;
    // For 250 characters the limit is 2 + 1 = 3: a character in four places is dropped, one in
    // three stays.
    size_t most = b_.size() / 100 + 1;
    std::erase_if(positions_, [most](const auto& entry) { return entry.second.size() > most; });
  }

  // Row by row over a, slot j + 1 holds the length of the common run ending at b[j], so j = 0
  // reads slot 0, which stays zero. The strict comparison keeps the earliest run among equals.
  Block longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    Block best{alo, blo, 0};
    std::vector<size_t> previous(b_.size() + 1, 0);
    std::vector<size_t> current(b_.size() + 1, 0);
    std::vector<size_t> touched;
    for (size_t i = alo; i < ahi; ++i) {
      for (size_t j : touched) current[j + 1] = 0;
      std::vector<size_t> now_touched;
      auto found = positions_.find(a_[i]);
      if (found != positions_.end()) {
        for (size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          size_t k = previous[j] + 1;  // previous[j] is the run ending at j - 1
          current[j + 1] = k;
          now_touched.push_back(j);
          if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
      }
      // Clear before copying: a slot used in both rows would otherwise lose its new length.
      for (size_t j : touched) previous[j + 1] = 0;
      for (size_t j : now_touched) previous[j + 1] = current[j + 1];
      touched = std::move(now_touched);
    }
    // Even with no run found this can grow one forward from the start of the range, over
    // characters missing from the index.
    extend(best, alo, ahi, blo, bhi);
    return best;
  }

  // Grows the run over equal neighbours, which the search skips when they were left out.
  void extend(Block& best, size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    while (best.a > alo && best.b > blo && a_[best.a - 1] == b_[best.b - 1]) {
      --best.a;
      --best.b;
      ++best.size;
    }
    while (best.a + best.size < ahi && best.b + best.size < bhi && a_[best.a + best.size] == b_[best.b + best.size]) {
      ++best.size;
    }
  }

  const Text& a_;
  const Text& b_;
  std::map<int32_t, std::vector<size_t>> positions_;
};

}  // namespace

double similarity_ratio(std::string_view a, std::string_view b) {
  Text first = code_points(a);
  Text second = code_points(b);
  size_t length = first.size() + second.size();
  if (length == 0) return 1.0;
  // "abxcd" and "abcd" match "ab" and then "cd": 2 * 4 / 9, about 0.89.
  return 2.0 * static_cast<double>(Matcher(first, second).matched_characters()) / static_cast<double>(length);
}

}  // namespace host
