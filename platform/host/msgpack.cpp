/*
 * Decodes a payload in two passes. The library first parses it into its own object tree under
 * fixed limits; convert then walks that tree recursively and builds host values, refusing what
 * they cannot hold. Syntax faults come from the first pass and are rethrown as ValueError, while
 * faults of content, such as bad UTF-8 or a non-text key, are raised by the second.
 */
#include "host/msgpack.hpp"

#include <msgpack.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/error.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

// Bounds on what one payload may declare, checked before anything is allocated.
constexpr size_t kMaxItems = size_t{1} << 24;
constexpr size_t kMaxBytes = size_t{1} << 30;
// Also bounds the recursion of convert, which descends one call per nesting level.
constexpr size_t kMaxDepth = 256;

std::string text_of(const msgpack::object& object) {
  std::string text(object.via.str.ptr, object.via.str.size);
  if (!is_valid_utf8(text)) throw ValueError("MessagePack text is not valid UTF-8");
  return text;
}

Value convert(const msgpack::object& object) {
  switch (object.type) {
    case msgpack::type::NIL: return None;
    case msgpack::type::BOOLEAN: return object.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
      // Checked before the cast, which would turn 2^63 into a negative number; 2^63 - 1 still
      // passes.
      if (object.via.u64 > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw ValueError("MessagePack integer {} is beyond 64 signed bits", object.via.u64);
      }
      return static_cast<int64_t>(object.via.u64);
    case msgpack::type::NEGATIVE_INTEGER: return object.via.i64;
    case msgpack::type::FLOAT32:
    // The library widens 32-bit floats when parsing, so both kinds are read from the same double.
    case msgpack::type::FLOAT64: return object.via.f64;
    case msgpack::type::STR: return text_of(object);
    case msgpack::type::BIN: return Bytes{std::string(object.via.bin.ptr, object.via.bin.size)};
    case msgpack::type::ARRAY: {
      List items;
      items.reserve(object.via.array.size);
      for (uint32_t i = 0; i < object.via.array.size; ++i) items.push_back(convert(object.via.array.ptr[i]));
      return items;
    }
    case msgpack::type::MAP: {
      // Gathered, then made a map at once: a repeated key keeps its first place and its
      // last value, as setting the items one by one would, in time linear in the items.
      std::vector<Dict::Item> items;
      items.reserve(object.via.map.size);
      for (uint32_t i = 0; i < object.via.map.size; ++i) {
        const msgpack::object_kv& item = object.via.map.ptr[i];
        if (item.key.type != msgpack::type::STR) throw ValueError("MessagePack map key is not a text");
        items.emplace_back(text_of(item.key), convert(item.val));
      }
      return Dict(std::move(items));
    }
    case msgpack::type::EXT: break;
  }
  throw ValueError("MessagePack extension types are not supported");
}

}  // namespace

Value msgpack_loads(std::string_view payload) {
  // Owns the parsed tree, so it is declared outside the try block to outlive the conversion below.
  msgpack::object_handle handle;
  size_t offset = 0;
  try {
    msgpack::unpack_limit limit(kMaxItems, kMaxItems, kMaxBytes, kMaxBytes, kMaxBytes, kMaxDepth);
    handle = msgpack::unpack(payload.data(), payload.size(), offset, nullptr, nullptr, limit);
  } catch (const std::exception& error) {
    throw ValueError("MessagePack data is malformed: {}", error.what());
  }
  // The parser stops after the first complete value: for the two bytes 01 02 the offset is 1, and
  // the 1 byte left is an error.
  if (offset != payload.size()) throw ValueError("MessagePack value ends {} bytes before the payload", payload.size() - offset);
  return convert(handle.get());
}

}  // namespace host
