#include "host/pyformat.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>

#include "host/error.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace host {
namespace {

// A value's decimal digits (no trailing zeros) and the position of its decimal point:
// the value is 0.DIGITS x 10^point.
struct Digits {
  std::string digits;
  int point = 0;
};

// The digits of a scientific text "d.ddde-05" (the point left out, trailing zeros dropped
// but one) written to `digits`, which has room for `end - begin` characters: their count,
// and the point, as in Digits.
struct SplitText {
  size_t count;
  int point;
};

SplitText split_scientific_into(const char* begin, const char* end, char* digits) {
  const char* e = begin;
  while (e != end && *e != 'e') ++e;
  size_t count = 0;
  for (const char* p = begin; p != e; ++p) {
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  int exponent = 0;
  const char* exponent_digits = e == end ? end : e + 1;
  bool negative = exponent_digits < end && *exponent_digits == '-';
  if (exponent_digits < end && (*exponent_digits == '-' || *exponent_digits == '+')) ++exponent_digits;
  if (exponent_digits < end) std::from_chars(exponent_digits, end, exponent);
  if (negative) exponent = -exponent;
  return {count, exponent + 1};
}

Digits split_scientific(const char* begin, const char* end) {
  Digits d;
  d.digits.resize(static_cast<size_t>(end - begin));
  SplitText split = split_scientific_into(begin, end, d.digits.data());
  d.digits.resize(split.count);
  d.point = split.point;
  return d;
}

// "e+05", "e-123": the exponent's sign and at least two digits.
void append_exponent_text(std::string& out, int exponent) {
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  int magnitude = std::abs(exponent);
  if (magnitude < 10) out += '0';
  char digits[12];
  auto written = std::to_chars(digits, digits + sizeof digits, magnitude);
  out.append(digits, written.ptr);
}

// Fixed layout of `digits` with the point `point` digits in, ".0" added when nothing
// follows the point. The layouts append to `out`: a float's text is made for every number
// a run writes.
void append_fixed(std::string& out, std::string_view digits, int point) {
  const int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
}

// `keep_point` keeps a point that no digit follows ("1.e+22").
void append_exponent(std::string& out, std::string_view digits, int point, bool keep_point = false) {
  out += digits[0];
  if (digits.size() > 1 || keep_point) {
    out += '.';
    out += digits.substr(1);
  }
  append_exponent_text(out, point - 1);
}

std::string fixed_layout(const Digits& d) {
  std::string out;
  append_fixed(out, d.digits, d.point);
  return out;
}

std::string exponent_layout(const Digits& d, bool keep_point = false) {
  std::string out;
  append_exponent(out, d.digits, d.point, keep_point);
  return out;
}

std::string printf_text(const char* format, int precision, double value) {
  int length = std::snprintf(nullptr, 0, format, precision, value);
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, precision, value);
  out.resize(static_cast<size_t>(length));
  return out;
}

// Digits of |value| rounded to `significant` digits.
Digits rounded_digits(double value, int significant) {
  std::string text = printf_text("%.*e", significant - 1, std::fabs(value));
  return split_scientific(text.data(), text.data() + text.size());
}

struct Spec {
  std::string fill = " ";
  char align = '\0';
  char sign = '\0';
  bool alternate = false;
  int width = 0;
  std::optional<int> precision;
  char type = '\0';
};

[[noreturn]] void bad_spec(std::string_view spec) { throw ValueError("Invalid format specifier '{}'", spec); }

bool is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Widths and precisions past this are refused: the host would build the text whatever
// its size, but a pattern may come from a catalogue file, and a corrupt one must not
// ask for gigabytes.
constexpr int kMaxFieldSize = 10'000;

// A width or a precision (`what`).
int read_size(std::string_view spec, size_t& pos, std::string_view what) {
  int value = 0;
  while (pos < spec.size() && spec[pos] >= '0' && spec[pos] <= '9') {
    if (value > (std::numeric_limits<int>::max() - 9) / 10)
      throw ValueError("Too many decimal digits in format string");
    value = value * 10 + (spec[pos++] - '0');
  }
  if (value > kMaxFieldSize) throw ValueError("Format {} {} exceeds the limit of {}", what, value, kMaxFieldSize);
  return value;
}

// Bytes of the character that starts `text`, so that a fill may be any character.
size_t first_char_length(std::string_view text) {
  size_t end = 0;
  next_code_point(text, end);
  return end;
}

// `default_align` is the alignment of the value's type ('>' numbers, '<' texts): a
// leading zero pads with '0' between sign and digits only where it is '>'.
Spec parse_spec(std::string_view spec, char default_align) {
  Spec s;
  size_t pos = 0;
  size_t fill_length = spec.empty() ? 0 : first_char_length(spec);
  if (spec.size() > fill_length && is_align(spec[fill_length])) {
    s.fill = std::string(spec.substr(0, fill_length));
    s.align = spec[fill_length];
    pos = fill_length + 1;
  } else if (!spec.empty() && is_align(spec[0])) {
    s.align = spec[0];
    pos = 1;
  }
  bool fill_given = pos == fill_length + 1;
  if (pos < spec.size() && (spec[pos] == '+' || spec[pos] == '-' || spec[pos] == ' ')) s.sign = spec[pos++];
  if (pos < spec.size() && spec[pos] == '#') {
    s.alternate = true;
    ++pos;
  }
  if (!fill_given && pos < spec.size() && spec[pos] == '0') {
    s.fill = "0";
    if (s.align == '\0' && default_align == '>') s.align = '=';
    ++pos;
  }
  s.width = read_size(spec, pos, "width");
  if (pos < spec.size() && spec[pos] == '.') {
    ++pos;
    size_t start = pos;
    s.precision = read_size(spec, pos, "precision");
    if (pos == start) throw ValueError("Format specifier missing precision");
  }
  if (pos < spec.size()) s.type = spec[pos++];
  if (pos != spec.size()) bad_spec(spec);
  return s;
}

std::string repeat(const std::string& fill, size_t count) {
  std::string out;
  out.reserve(fill.size() * count);
  for (size_t i = 0; i < count; ++i) out += fill;
  return out;
}

std::string pad(const std::string& sign, const std::string& body, const Spec& s, char default_align) {
  size_t length = code_point_count(sign) + code_point_count(body);
  if (static_cast<size_t>(s.width) <= length) return sign + body;
  size_t room = static_cast<size_t>(s.width) - length;
  char align = s.align ? s.align : default_align;
  switch (align) {
    case '<': return sign + body + repeat(s.fill, room);
    case '^': return repeat(s.fill, room / 2) + sign + body + repeat(s.fill, room - room / 2);
    case '=': return sign + repeat(s.fill, room) + body;
    default: return repeat(s.fill, room) + sign + body;
  }
}

std::string sign_text(bool negative, char sign) {
  if (negative) return "-";
  if (sign == '+') return "+";
  if (sign == ' ') return " ";
  return "";
}

bool is_float_type(char type) {
  switch (type) {
    case '\0':
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'n':
    case '%': return true;
    default: return false;
  }
}

// 'g' and the no-type layout with a precision, the latter keeping a digit after the
// point (`add_dot_0`); '#' keeps every significant digit and the point.
std::string general_body(double magnitude, int precision, bool alternate, bool add_dot_0) {
  int significant = std::max(precision, 1);
  Digits d = rounded_digits(magnitude, significant);
  bool use_exponent = d.point <= -4 || d.point > (add_dot_0 ? significant - 1 : significant);
  if (alternate) d.digits.resize(static_cast<size_t>(significant), '0');
  if (use_exponent) return exponent_layout(d, alternate);
  if (add_dot_0) return fixed_layout(d);
  int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) return "0." + std::string(-d.point, '0') + d.digits;
  if (d.point >= n) return d.digits + std::string(d.point - n, '0') + (alternate ? "." : "");
  return d.digits.substr(0, d.point) + "." + d.digits.substr(d.point);
}

// repr layout; '#' keeps the point of a one-digit mantissa ("1.e+22").
std::string repr_body(double magnitude, bool alternate) {
  std::string out = py_repr(magnitude);
  if (alternate && out.find('.') == std::string::npos) out.insert(1, ".");
  return out;
}

// The text of |value| in the spec's float presentation.
std::string float_body(double magnitude, const Spec& s) {
  char type = s.type;
  if (!is_float_type(type)) {
    throw ValueError("Unknown format code '{}' for object of type 'float'", type);
  }
  if (std::isnan(magnitude) || std::isinf(magnitude)) {
    std::string body = std::isnan(magnitude) ? "nan" : "inf";
    if (type == 'F' || type == 'E' || type == 'G') body = ascii_upper(body);
    return type == '%' ? body + "%" : body;
  }
  int precision = s.precision.value_or(6);
  switch (type) {
    case 'f':
    case 'F': return printf_text(s.alternate ? "%#.*f" : "%.*f", precision, magnitude);
    case 'e': return printf_text(s.alternate ? "%#.*e" : "%.*e", precision, magnitude);
    case 'E': return printf_text(s.alternate ? "%#.*E" : "%.*E", precision, magnitude);
    case 'g':
    case 'n': return general_body(magnitude, precision, s.alternate, false);
    case 'G': return ascii_upper(general_body(magnitude, precision, s.alternate, false));
    case '%': return printf_text(s.alternate ? "%#.*f" : "%.*f", precision, magnitude * 100) + "%";
    default:
      return s.precision ? general_body(magnitude, precision, s.alternate, true) : repr_body(magnitude, s.alternate);
  }
}

std::string format_float(double value, const Spec& s) {
  bool negative = std::signbit(value) && !std::isnan(value);
  return pad(sign_text(negative, s.sign), float_body(std::fabs(value), s), s, '>');
}

std::string format_int(int64_t value, const Spec& s) {
  switch (s.type) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case '%': return format_float(static_cast<double>(value), s);
    default: break;
  }
  if (s.precision) throw ValueError("Precision not allowed in integer format specifier");
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string body;
  std::string prefix;
  switch (s.type) {
    case '\0':
    case 'd':
    case 'n': body = fmt::format("{}", magnitude); break;
    case 'b':
      body = fmt::format("{:b}", magnitude);
      prefix = "0b";
      break;
    case 'o':
      body = fmt::format("{:o}", magnitude);
      prefix = "0o";
      break;
    case 'x':
      body = fmt::format("{:x}", magnitude);
      prefix = "0x";
      break;
    case 'X':
      body = fmt::format("{:X}", magnitude);
      prefix = "0X";
      break;
    default: throw ValueError("Unknown format code '{}' for object of type 'int'", s.type);
  }
  std::string sign = sign_text(value < 0, s.sign) + (s.alternate ? prefix : "");
  return pad(sign, body, s, '>');
}

std::string format_text(const std::string& text, const Spec& s) {
  if (s.type != '\0' && s.type != 's') {
    throw ValueError("Unknown format code '{}' for object of type 'str'", s.type);
  }
  if (s.sign == ' ') throw ValueError("Space not allowed in string format specifier");
  if (s.sign != '\0') throw ValueError("Sign not allowed in string format specifier");
  if (s.alternate) throw ValueError("Alternate form (#) not allowed in string format specifier");
  if (s.align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
  std::string body = text;
  if (s.precision) body.resize(code_point_prefix(body, static_cast<size_t>(*s.precision)));
  return pad("", body, s, '<');
}

}  // namespace

std::string py_repr(double value) {
  std::string out;
  out.reserve(26);
  append_py_repr(out, value);
  return out;
}

void append_py_repr(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  // The shortest digits that read back as the value, taken apart on the stack: a run
  // writes this for every number of its result files.
  char scientific[32];
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value), std::chars_format::scientific).ptr;
  char digits[sizeof scientific];
  const SplitText split = split_scientific_into(scientific, end, digits);
  if (std::signbit(value)) out += '-';
  const std::string_view kept(digits, split.count);
  const int exponent = split.point - 1;
  if (exponent < -4 || exponent >= 16) {
    append_exponent(out, kept, split.point);
  } else {
    append_fixed(out, kept, split.point);
  }
}

std::string py_repr(int64_t value) {
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, written.ptr);
}

namespace {

// The powers of ten that a double holds exactly, for the rounding without digits below.
constexpr double kExactPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// `value` rounded to `ndigits` places without writing its digits, where that is sure to
// agree with them: the scaled value's nearest integer over the scale is what the written
// digits read back as (both the double nearest that decimal), unless the exact scaled
// value may lie on the other side of a half than the computed one. None where it may.
std::optional<double> round_by_scaling(double value, int ndigits) {
  if (ndigits >= static_cast<int>(std::size(kExactPowers))) return std::nullopt;
  const double scale = kExactPowers[ndigits];
  const double scaled = value * scale;
  const double magnitude = std::fabs(scaled);
  if (!(magnitude < 0x1p52)) return std::nullopt;
  // Exact: a fraction taken off a double below 2^52, and a half off that.
  const double off_half = std::fabs(scaled - std::floor(scaled) - 0.5);
  const double ulp = std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
  if (!(off_half > 4 * ulp)) return std::nullopt;
  return std::nearbyint(scaled) / scale;
}

}  // namespace

double py_round(double value, int ndigits) {
  if (ndigits < 0) throw ValueError("round: negative ndigits are not supported");
  if (!std::isfinite(value) || ndigits > 330) return value;
  if (std::optional<double> rounded = round_by_scaling(value, ndigits)) return *rounded;
  // The exact decimal form to `ndigits` places, ties to even, read back correctly
  // rounded: what printf's "%.*f" and strtod give, without their arbitrary-precision
  // arithmetic. A double's integer part has at most 309 digits; a result the reader
  // calls out of range (a subnormal) is read by strtod.
  char text[648];
  auto written = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, ndigits);
  double rounded = 0;
  auto [end, error] = std::from_chars(text, written.ptr, rounded);
  if (error == std::errc() && end == written.ptr) return rounded;
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

std::string format_value(const Value& value, std::string_view spec) {
  switch (value.type()) {
    case Type::Float: return format_float(value.as_float(), parse_spec(spec, '>'));
    case Type::Int: return format_int(value.as_int(), parse_spec(spec, '>'));
    case Type::Bool: {
      if (spec.empty()) return value.py_str();
      return format_int(value.as_bool() ? 1 : 0, parse_spec(spec, '>'));
    }
    case Type::Str: return format_text(value.as_str(), parse_spec(spec, '<'));
    default:
      if (spec.empty()) return value.py_str();
      throw TypeError("unsupported format string passed to {}.__format__", type_name(value.type()));
  }
}

std::string py_format(std::string_view pattern, std::initializer_list<Value> args) {
  std::string out;
  size_t next_auto = 0;
  bool used_auto = false;
  bool used_manual = false;
  for (size_t pos = 0; pos < pattern.size(); ++pos) {
    char c = pattern[pos];
    if (c == '}') {
      if (pos + 1 < pattern.size() && pattern[pos + 1] == '}') {
        out += '}';
        ++pos;
        continue;
      }
      throw ValueError("Single '}' encountered in format string");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (pos + 1 < pattern.size() && pattern[pos + 1] == '{') {
      out += '{';
      ++pos;
      continue;
    }
    size_t close = pattern.find('}', pos);
    if (close == std::string_view::npos) throw ValueError("Single '{' encountered in format string");
    std::string_view field = pattern.substr(pos + 1, close - pos - 1);
    pos = close;
    // The field's name ends at a "!" or a ":"; one character after "!" names the
    // conversion, whatever it is, and the spec or the field's end follows it.
    const size_t name_end = field.find_first_of("!:");
    std::string_view head = field.substr(0, name_end);
    std::string_view spec;
    char conversion = '\0';
    if (name_end != std::string_view::npos && field[name_end] == '!') {
      if (name_end + 1 == field.size()) throw ValueError("unmatched '{' in format spec");
      conversion = field[name_end + 1];
      const size_t after = name_end + 2;
      if (after < field.size() && field[after] != ':') throw ValueError("expected ':' after conversion specifier");
      if (after < field.size()) spec = field.substr(after + 1);
    } else if (name_end != std::string_view::npos) {
      spec = field.substr(name_end + 1);
    }
    size_t index;
    if (head.empty()) {
      if (used_manual) throw ValueError("cannot switch from manual field numbering to automatic field numbering");
      used_auto = true;
      index = next_auto++;
    } else {
      if (used_auto) throw ValueError("cannot switch from automatic field numbering to manual field numbering");
      used_manual = true;
      auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), index);
      if (error != std::errc() || end != head.data() + head.size()) {
        throw KeyError(py_repr_str(head));
      }
    }
    if (index >= args.size()) throw IndexError("Replacement index {} out of range for positional args tuple", index);
    const Value& arg = *(args.begin() + index);
    switch (conversion) {
      case '\0': out += format_value(arg, spec); break;
      case 'r': out += format_value(Value(arg.py_repr()), spec); break;
      case 's': out += format_value(Value(arg.py_str()), spec); break;
      default: throw ValueError("Unknown conversion specifier {}", std::string(1, conversion));
    }
  }
  return out;
}

}  // namespace host
