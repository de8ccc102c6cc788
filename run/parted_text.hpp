// A text put together from parts, most of them made by worker threads: the run's result
// files hold megabytes of records, which are written a slice of records to a part.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::run {

class PartedText {
 public:
  using Maker = std::function<void(std::string& out)>;

  // A part as it stands.
  void append(std::string_view text);
  // A part that `make` appends to an empty text when make_parts runs, perhaps on another
  // thread: whatever it reads must stay unchanged until then.
  void append_made(Maker make);
  // A part that failed before it could be made, such as a record missing from the run's
  // result: the text fails with it unless an earlier part fails first.
  void append_failure(std::exception_ptr error);

  // The failure of the first part that failed, the one a writer making the parts in
  // order would have met; null when every part was made.
  std::exception_ptr failure() const;
  // The parts joined in order, or failure() thrown; parts still waiting are made first,
  // on the calling thread. Leaves the parts empty.
  std::string take();

 private:
  friend void make_parts(std::span<PartedText* const> texts, size_t workers);

  struct Part {
    std::string text;
    Maker make;
    std::exception_ptr error;
  };
  std::vector<Part> parts_;
};

// Makes every part that waits for its maker, of all `texts`, on up to `workers` threads
// (the calling one among them), handing them out in order. A maker's exception stays
// with its part; fewer threads than asked are used when no more can be started.
void make_parts(std::span<PartedText* const> texts, size_t workers);

}  // namespace corvanta::run
