/*
 * Builds a text from ordered parts, some fixed and some produced later by makers, so that the slow
 * ones can run on several workers. Appending only records parts; make_parts runs the pending
 * makers of one or more texts, and take runs those still left, then joins everything in append
 * order. An exception from a maker is kept in its part until failure or take looks for it.
 */
#include "run/parted_text.hpp"

#include <utility>

#include "host/workers.hpp"

namespace corvanta::run {

void PartedText::append(std::string_view text) {
  // Fixed texts next to each other share one part.
  if (parts_.empty() || parts_.back().make || parts_.back().error) parts_.emplace_back();
  parts_.back().text += text;
}

void PartedText::append_made(Maker make) { parts_.push_back(Part{{}, std::move(make), nullptr}); }

void PartedText::append_failure(std::exception_ptr error) { parts_.push_back(Part{{}, nullptr, std::move(error)}); }

// Gives the first error in text order, whichever maker failed first in time. Makers that have not
// run yet are not counted.
std::exception_ptr PartedText::failure() const {
  for (const Part& part : parts_) {
    if (part.error) return part.error;
  }
  return nullptr;
}

std::string PartedText::take() {
  PartedText* self = this;
  // A one-element span over this text; parts made by an earlier make_parts are skipped.
  make_parts({&self, 1}, 1);
  if (std::exception_ptr error = failure()) {
    // Cleared before throwing, so the object is left empty on this path as well.
    parts_.clear();
    std::rethrow_exception(error);
  }
  size_t size = 0;
  for (const Part& part : parts_) size += part.text.size();
  std::string text;
  text.reserve(size);
  for (Part& part : parts_) {
    text += part.text;
    // Let go of each part once copied, so that the text and its parts are not all held
    // at once.
    std::string().swap(part.text);
  }
  parts_.clear();
  return text;
}

// The texts must be distinct and must not be appended to meanwhile, because waiting holds pointers
// into their parts. Each index owns one part, so the workers need no lock.
void make_parts(std::span<PartedText* const> texts, size_t workers) {
  std::vector<PartedText::Part*> waiting;
  for (PartedText* text : texts) {
    for (PartedText::Part& part : text->parts_) {
      if (part.make && !part.error) waiting.push_back(&part);
    }
  }
  host::for_each_on_workers(waiting.size(), workers, [&](size_t i) {
    PartedText::Part& part = *waiting[i];
    // Emptying make marks the part as done, so a later call does not run it twice.
    PartedText::Maker make = std::exchange(part.make, nullptr);
    try {
      make(part.text);
    } catch (...) {
      part.error = std::current_exception();
    }
  });
}

}  // namespace corvanta::run
