// The protocol-4 writer of host/pickle.hpp.
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

#include "host/error.hpp"
#include "host/pickle.hpp"
#include "host/pickle_opcodes.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

using namespace pickle_detail;

constexpr size_t kFrameHeaderSize = 9;
constexpr size_t kFrameSizeTarget = 64 * 1024;
constexpr size_t kFrameSizeMin = 4;
constexpr size_t kBatchSize = 1000;

void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

class Writer {
 public:
  std::string dump(const Value* value, const List* tuple) {
    out_ = {static_cast<char>(PROTO), 4};
    framing_ = true;
    if (tuple) {
      save_tuple(*tuple);
    } else {
      save(*value);
    }
    write(std::string(1, static_cast<char>(STOP)));
    commit_frame();
    return std::move(out_);
  }

 private:
  void write(std::string_view bytes) {
    if (framing_ && !frame_start_) {
      frame_start_ = out_.size();
      out_.append(kFrameHeaderSize, '\0');
    }
    out_ += bytes;
  }
  void write_op(Op op) { write(std::string(1, static_cast<char>(op))); }

  void commit_frame() {
    if (!framing_ || !frame_start_) return;
    size_t start = *frame_start_;
    size_t length = out_.size() - start - kFrameHeaderSize;
    if (length >= kFrameSizeMin) {
      std::string header(1, static_cast<char>(FRAME));
      put_le(header, length, 8);
      out_.replace(start, kFrameHeaderSize, header);
    } else {
      out_.erase(start, kFrameHeaderSize);
    }
    frame_start_.reset();
  }

  // The runtime closes a frame once it has grown past its target, between objects.
  void opcode_boundary() {
    if (framing_ && frame_start_ && out_.size() - *frame_start_ - kFrameHeaderSize >= kFrameSizeTarget) commit_frame();
  }

  // Large payloads go outside any frame, header included.
  void write_payload(const std::string& header, std::string_view data) {
    bool bypass = data.size() >= kFrameSizeTarget;
    bool framing = framing_;
    if (bypass) {
      commit_frame();
      framing_ = false;
    }
    write(header);
    write(data);
    framing_ = framing;
  }

  void memoize() {
    write_op(MEMOIZE);
    ++memo_size_;
  }

  // A memo get of entry `index`, as the runtime writes a second reference to one object.
  void write_get(uint32_t index) {
    std::string op;
    if (index < 256) {
      op = {static_cast<char>(BINGET)};
      put_le(op, index, 1);
    } else {
      op = {static_cast<char>(LONG_BINGET)};
      put_le(op, index, 4);
    }
    write(op);
  }

  // The runtime keeps one object each for the empty text and for each text of one
  // character below U+0100, and likewise one for the empty bytes and for each single
  // byte: every such value is that one object, and each one after the first is written
  // as a memo get. Slot 0 is the empty one, slot 1 + c the one of character or byte c.
  static std::optional<size_t> shared_text_slot(const std::string& text) {
    if (text.empty()) return 0;
    const auto first = static_cast<uint8_t>(text[0]);
    if (text.size() == 1 && first < 0x80) return 1 + first;
    // Two bytes of UTF-8 from 0xc2 0x80 to 0xc3 0xbf are U+0080 to U+00FF.
    if (text.size() == 2 && (first == 0xc2 || first == 0xc3)) {
      return 1 + (((first & 0x1f) << 6) | (static_cast<uint8_t>(text[1]) & 0x3f));
    }
    return std::nullopt;
  }
  static std::optional<size_t> shared_bytes_slot(const std::string& bytes) {
    if (bytes.size() > 1) return std::nullopt;
    return bytes.empty() ? 0 : 1 + static_cast<uint8_t>(bytes[0]);
  }
  static constexpr size_t kSharedSlots = 257;
  using SharedMemo = std::array<std::optional<uint32_t>, kSharedSlots>;

  // Writes a memo get when the value in `slot` was written before; else leaves it to the
  // caller, whose memo put the slot then names.
  bool wrote_shared(SharedMemo& memo, std::optional<size_t> slot) {
    if (!slot) return false;
    if (memo[*slot]) {
      write_get(*memo[*slot]);
      return true;
    }
    memo[*slot] = static_cast<uint32_t>(memo_size_);
    return false;
  }

  void save(const Value& value) {
    opcode_boundary();
    switch (value.type()) {
      case Type::None: write_op(NONE); return;
      case Type::Bool: write_op(value.as_bool() ? NEWTRUE : NEWFALSE); return;
      case Type::Int: save_int(value.as_int()); return;
      case Type::Float: save_float(value.as_float()); return;
      case Type::Str: save_text(value.as_str()); return;
      case Type::Bytes: save_bytes(value.as_bytes().data); return;
      case Type::List: save_list(value.as_list()); return;
      case Type::Dict: save_dict(value.as_dict()); return;
      case Type::DateTime: break;
    }
    throw TypeError("cannot pickle '{}' object", type_name(value.type()));
  }

  void save_int(int64_t value) {
    std::string op;
    if (value >= 0 && value <= 0xff) {
      op = {static_cast<char>(BININT1)};
      put_le(op, static_cast<uint64_t>(value), 1);
    } else if (value >= 0 && value <= 0xffff) {
      op = {static_cast<char>(BININT2)};
      put_le(op, static_cast<uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
      op = {static_cast<char>(BININT)};
      put_le(op, static_cast<uint64_t>(value), 4);
    } else {
      // Little-endian two's complement in the fewest bytes that keep the sign.
      std::string digits;
      put_le(digits, static_cast<uint64_t>(value), 8);
      while (digits.size() > 1) {
        auto top = static_cast<uint8_t>(digits.back());
        auto next = static_cast<uint8_t>(digits[digits.size() - 2]);
        if ((top == 0 && !(next & 0x80)) || (top == 0xff && (next & 0x80))) {
          digits.pop_back();
        } else {
          break;
        }
      }
      op = {static_cast<char>(LONG1), static_cast<char>(digits.size())};
      op += digits;
    }
    write(op);
  }

  void save_float(double value) {
    std::string op(1, static_cast<char>(BINFLOAT));
    auto bits = std::bit_cast<uint64_t>(value);
    for (int i = 7; i >= 0; --i) op += static_cast<char>((bits >> (8 * i)) & 0xff);
    write(op);
  }

  // One of the three length forms of text and bytes: a 1-, 4- or 8-byte length.
  static std::string sized_header(size_t size, Op short_op, Op op, Op long_op) {
    std::string header;
    if (size <= 0xff) {
      header = {static_cast<char>(short_op)};
      put_le(header, size, 1);
    } else if (size <= 0xffffffffu) {
      header = {static_cast<char>(op)};
      put_le(header, size, 4);
    } else {
      header = {static_cast<char>(long_op)};
      put_le(header, size, 8);
    }
    return header;
  }

  void save_text(const std::string& text) {
    if (!is_valid_utf8(text)) throw ValueError("cannot pickle text that is not valid UTF-8");
    if (wrote_shared(shared_texts_, shared_text_slot(text))) return;
    write_payload(sized_header(text.size(), SHORT_BINUNICODE, BINUNICODE, BINUNICODE8), text);
    memoize();
  }

  void save_key(const std::string& key) {
    opcode_boundary();
    save_text(key);
  }

  void save_bytes(const std::string& bytes) {
    if (wrote_shared(shared_bytes_, shared_bytes_slot(bytes))) return;
    write_payload(sized_header(bytes.size(), SHORT_BINBYTES, BINBYTES, BINBYTES8), bytes);
    memoize();
  }

  void save_tuple(const List& items) {
    opcode_boundary();
    if (items.empty()) {
      write_op(EMPTY_TUPLE);
      return;
    }
    if (items.size() <= 3) {
      for (const Value& item : items) save(item);
      static constexpr Op kSmall[] = {TUPLE1, TUPLE2, TUPLE3};
      write_op(kSmall[items.size() - 1]);
    } else {
      write_op(MARK);
      for (const Value& item : items) save(item);
      write_op(TUPLE);
    }
    memoize();
  }

  void save_list(const List& items) {
    write_op(EMPTY_LIST);
    memoize();
    if (items.size() == 1) {
      save(items[0]);
      write_op(APPEND);
      return;
    }
    for (size_t done = 0; done < items.size();) {
      write_op(MARK);
      for (size_t batch = 0; batch < kBatchSize && done < items.size(); ++batch) save(items[done++]);
      write_op(APPENDS);
    }
  }

  void save_dict(const Dict& dict) {
    write_op(EMPTY_DICT);
    memoize();
    if (dict.empty()) return;
    if (dict.size() == 1) {
      save_key(dict.begin()->first);
      save(dict.begin()->second);
      write_op(SETITEM);
      return;
    }
    // The runtime opens a further (empty) batch whenever the last one was full.
    auto item = dict.begin();
    size_t batch = 0;
    do {
      write_op(MARK);
      for (batch = 0; batch < kBatchSize && item != dict.end(); ++batch, ++item) {
        save_key(item->first);
        save(item->second);
      }
      write_op(SETITEMS);
    } while (batch == kBatchSize);
  }

  std::string out_;
  // The memo's entries so far, and those of the shared texts and bytes.
  size_t memo_size_ = 0;
  SharedMemo shared_texts_;
  SharedMemo shared_bytes_;
  bool framing_ = false;
  std::optional<size_t> frame_start_;
};

}  // namespace

std::string pickle_dumps(const Value& value) { return Writer().dump(&value, nullptr); }

std::string pickle_dumps_tuple(const List& items) { return Writer().dump(nullptr, &items); }

}  // namespace host
