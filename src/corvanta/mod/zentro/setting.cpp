#include "corvanta/mod/zentro/setting.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

#include "host/error.hpp"
#include "host/pyformat.hpp"
#include "host/text.hpp"
#include "host/utf8.hpp"

namespace corvanta::mod::zentro {
namespace {

using host::Error;
using host::ErrorKind;
using host::Value;

const std::string kTagPrefix = "tag:yaml.org,2002:";

// ---- Home folder ----------------------------------------------------------------------

// Without its trailing separators, as the host expands "~"; the root stays "/".
std::string home_folder(const EnvLookup& env) {
  if (auto home = env("HOME")) {
    std::string folder = *home;
    while (folder.ends_with('/')) folder.pop_back();
    return folder.empty() ? "/" : folder;
  }
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "~";
}

// ---- Reading: YAML 1.1 resolution of plain scalars, as a safe loader does ----------

const std::regex& bool_pattern() {
  static const std::regex re("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  return re;
}
const std::regex& int_pattern() {
  static const std::regex re(
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
  return re;
}
const std::regex& float_pattern() {
  static const std::regex re(
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
  return re;
}
const std::regex& null_pattern() {
  static const std::regex re("~|null|Null|NULL|");
  return re;
}
const std::regex& timestamp_pattern() {
  static const std::regex re(
      "([0-9][0-9][0-9][0-9])-([0-9][0-9]?)-([0-9][0-9]?)"
      "(?:(?:[Tt]|[ \\t]+)([0-9][0-9]?):([0-9][0-9]):([0-9][0-9])(?:\\.([0-9]*))?"
      "(?:[ \\t]*(Z|([-+])([0-9][0-9]?)(?::([0-9][0-9]))?))?)?");
  return re;
}
const std::regex& date_only_pattern() {
  static const std::regex re("[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]");
  return re;
}

bool full_match(const std::string& text, const std::regex& re) { return std::regex_match(text, re); }

bool is_timestamp(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, timestamp_pattern())) return false;
  return m[4].matched || full_match(text, date_only_pattern());
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string without_underscores(std::string text) {
  std::erase(text, '_');
  return text;
}

Error bad_scalar(const std::string& kind, const std::string& text) {
  return Error(ErrorKind::ValueError, "invalid " + kind + " in the settings file: " + text);
}

uint64_t parse_integer(const std::string& digits, int base, const std::string& original) {
  uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw bad_scalar("integer", original);
  }
  return value;
}

// Digits of a base-60 number such as "1:30:05", most significant first.
std::vector<std::string> sexagesimal_parts(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  return parts;
}

uint64_t parse_sexagesimal(const std::string& text, const std::string& original) {
  uint64_t value = 0;
  for (const std::string& part : sexagesimal_parts(text)) {
    if (__builtin_mul_overflow(value, uint64_t{60}, &value) ||
        __builtin_add_overflow(value, parse_integer(part, 10, original), &value)) {
      throw bad_scalar("integer", original);
    }
  }
  return value;
}

uint64_t parse_magnitude(const std::string& text, const std::string& original) {
  if (text == "0") return 0;
  if (text.starts_with("0b")) return parse_integer(text.substr(2), 2, original);
  if (text.starts_with("0x")) return parse_integer(text.substr(2), 16, original);
  if (text.starts_with('0')) return parse_integer(text, 8, original);
  if (text.find(':') != std::string::npos) return parse_sexagesimal(text, original);
  return parse_integer(text, 10, original);
}

// The host's integers are 64-bit: a larger one is refused rather than cut.
Value construct_int(const std::string& original) {
  std::string text = without_underscores(original);
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  uint64_t magnitude = parse_magnitude(text, original);
  constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > largest + (negative ? 1 : 0)) throw bad_scalar("integer", original);
  return negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
}

Value construct_float(const std::string& original) {
  std::string text = lower(without_underscores(original));
  double sign = 1;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    if (text[0] == '-') sign = -1;
    text.erase(0, 1);
  }
  if (text == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (text == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (text.find(':') != std::string::npos) {
    std::vector<std::string> parts = sexagesimal_parts(text);
    double value = 0;
    double base = 1;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part, base *= 60) {
      value += std::strtod(part->c_str(), nullptr) * base;
    }
    return sign * value;
  }
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') throw bad_scalar("float", original);
  return sign * value;
}

// Any letter case, as an explicit "!!bool" tag allows.
Value construct_bool(const std::string& text) {
  std::string word = lower(text);
  if (word == "yes" || word == "true" || word == "on") return true;
  if (word == "no" || word == "false" || word == "off") return false;
  throw bad_scalar("boolean", text);
}

int to_int(const std::ssub_match& group) { return std::stoi(group.str()); }

// Dates become midnight; a zone is folded into the naive UTC wall time, since the host's
// date-times carry none.
Value construct_timestamp(const std::string& text) {
  std::smatch m;
  if (!std::regex_match(text, m, timestamp_pattern())) throw bad_scalar("timestamp", text);
  host::CivilTime civil{to_int(m[1]), to_int(m[2]), to_int(m[3])};
  if (!m[4].matched) return host::Timestamp::from_civil(civil);
  civil.hour = to_int(m[4]);
  civil.minute = to_int(m[5]);
  civil.second = to_int(m[6]);
  std::string fraction = m[7].str().substr(0, 6);
  fraction.resize(6, '0');
  civil.nanosecond = std::stoll(fraction) * 1000;
  host::Timestamp stamp = host::Timestamp::from_civil(civil);
  if (m[9].matched) {
    int64_t minutes = to_int(m[10]) * 60 + (m[11].matched ? to_int(m[11]) : 0);
    if (m[9].str() == "+") minutes = -minutes;
    stamp = stamp + std::chrono::minutes(minutes);
  }
  return stamp;
}

Error no_constructor(const std::string& tag) {
  return Error(ErrorKind::ValueError, "could not determine a constructor for the tag '" + tag + "'");
}

Value resolve_plain(const std::string& text) {
  if (full_match(text, bool_pattern())) return construct_bool(text);
  if (full_match(text, int_pattern())) return construct_int(text);
  if (full_match(text, float_pattern())) return construct_float(text);
  if (full_match(text, null_pattern())) return host::None;
  if (is_timestamp(text)) return construct_timestamp(text);
  if (text == "=") throw no_constructor(kTagPrefix + "value");
  return text;
}

Value construct_tagged_scalar(const std::string& tag, const std::string& text) {
  if (tag == kTagPrefix + "str") return text;
  if (tag == kTagPrefix + "int") return construct_int(text);
  if (tag == kTagPrefix + "float") return construct_float(text);
  if (tag == kTagPrefix + "bool") return construct_bool(text);
  if (tag == kTagPrefix + "null") return host::None;
  if (tag == kTagPrefix + "timestamp") return construct_timestamp(text);
  throw no_constructor(tag);
}

Value to_value(const YAML::Node& node);

host::Dict construct_mapping(const YAML::Node& node);

bool is_merge_key(const YAML::Node& key) { return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<"; }

std::string mapping_key(const YAML::Node& node) {
  Value key = to_value(node);
  if (!key.is_str()) {
    throw Error(ErrorKind::TypeError, "settings keys must be text, not " + std::string(host::type_name(key.type())));
  }
  return key.as_str();
}

void merge_into(host::Dict& merged, const YAML::Node& source) {
  if (!source.IsMap()) throw Error(ErrorKind::ValueError, "expected a mapping for merging");
  for (auto& [key, value] : construct_mapping(source)) {
    if (!merged.contains(key)) merged.set(key, std::move(value));
  }
}

// A merge key "<<" supplies the entries the mapping does not give itself; of several
// merged mappings the first one listed wins.
host::Dict construct_mapping(const YAML::Node& node) {
  host::Dict own;
  std::vector<YAML::Node> merges;
  for (const auto& item : node) {
    if (is_merge_key(item.first)) {
      merges.push_back(item.second);
    } else {
      own.set(mapping_key(item.first), to_value(item.second));
    }
  }
  if (merges.empty()) return own;
  host::Dict merged;
  for (const YAML::Node& merge : merges) {
    if (merge.IsSequence()) {
      for (const YAML::Node& source : merge) merge_into(merged, source);
    } else {
      merge_into(merged, merge);
    }
  }
  for (auto& [key, value] : own) merged.set(key, std::move(value));
  return merged;
}

Value to_value(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  switch (node.Type()) {
    case YAML::NodeType::Null: return host::None;
    case YAML::NodeType::Scalar:
      if (tag == "?") return resolve_plain(node.Scalar());
      if (tag == "!") return node.Scalar();
      return construct_tagged_scalar(tag, node.Scalar());
    case YAML::NodeType::Sequence: {
      if (tag != "?" && tag != kTagPrefix + "seq") throw no_constructor(tag);
      host::List items;
      for (const YAML::Node& item : node) items.push_back(to_value(item));
      return items;
    }
    case YAML::NodeType::Map:
      if (tag != "?" && tag != kTagPrefix + "map") throw no_constructor(tag);
      return construct_mapping(node);
    case YAML::NodeType::Undefined: break;
  }
  throw Error(ErrorKind::ValueError, "unreadable settings node");
}

Value parse_settings(const std::string& text) {
  if (!host::is_valid_utf8(text)) throw Error(ErrorKind::ValueError, "the settings file is not valid UTF-8");
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    throw Error(ErrorKind::ValueError, e.what());
  }
  if (documents.size() > 1) throw Error(ErrorKind::ValueError, "expected a single document in the stream");
  if (documents.empty()) return host::Dict{};
  Value top = to_value(documents[0]);
  return top.is_none() ? Value(host::Dict{}) : top;
}

// ---- Files -----------------------------------------------------------------------------

Error os_error(const std::string& action, const std::string& path) {
  int code = errno;
  return Error(code == ENOENT ? ErrorKind::FileNotFoundError : ErrorKind::OSError,
               "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": '" + path + "' (" + action + ")");
}

// Every failure of the read is reported, a folder in the file's place included: a file
// that cannot be read must never pass for an empty one.
std::string read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error("read", path);
  std::string text;
  char buffer[16384];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      Error failure = os_error("read", path);
      ::close(fd);
      throw failure;
    }
  }
  ::close(fd);
  return text;
}

// ---- Writing ---------------------------------------------------------------------------

// Code points a YAML reader refuses to see unescaped, and the line breaks that a
// double-quoted scalar would fold.
bool must_escape(uint32_t code) {
  if (code == 0x85 || code == 0x2028 || code == 0x2029) return true;
  if (code == 0x09) return false;
  if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) return true;
  return code == 0xFEFF || code == 0xFFFE || code == 0xFFFF;
}

uint32_t decode_at(const std::string& text, size_t& i) {
  auto lead = static_cast<uint8_t>(text[i]);
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
  i += length;
  return code;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t code = decode_at(text, i);
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (code == '\n') {
      out += "\\n";
    } else if (must_escape(code)) {
      char escape[12];
      std::snprintf(escape, sizeof escape, code <= 0xFF ? "\\x%02X" : "\\u%04X", code);
      out += escape;
    } else {
      out.append(text, start, i - start);
    }
  }
  return out + "\"";
}

// A key is written bare when it is a plain word that reads back as the same text.
std::string key_text(const std::string& key) {
  static const std::regex word("[A-Za-z_][A-Za-z0-9_-]*");
  if (full_match(key, word) && resolve_plain(key).is_str()) return key;
  return quoted(key);
}

// A float as the host's safe dumper writes it, so that it reads back as a float.
std::string float_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  std::string text = host::py_repr(value);
  if (text.find('.') == std::string::npos && text.find('e') != std::string::npos) {
    text.replace(text.find('e'), 1, ".0e");
  }
  return text;
}

void check_writable(const Value& value) {
  switch (value.type()) {
    case host::Type::Bytes: throw Error(ErrorKind::TypeError, "bytes cannot be stored in the settings file");
    case host::Type::Str:
      if (!host::is_valid_utf8(value.as_str())) throw Error(ErrorKind::ValueError, "settings text must be UTF-8");
      return;
    case host::Type::List:
      for (const Value& item : value.as_list()) check_writable(item);
      return;
    case host::Type::Dict:
      for (const auto& [key, item] : value.as_dict()) {
        check_writable(key);
        check_writable(item);
      }
      return;
    default: return;
  }
}

std::string scalar_text(const Value& value) {
  switch (value.type()) {
    case host::Type::None: return "null";
    case host::Type::Bool: return value.as_bool() ? "true" : "false";
    case host::Type::Int: return std::to_string(value.as_int());
    case host::Type::Float: return float_text(value.as_float());
    case host::Type::Str: return quoted(value.as_str());
    case host::Type::DateTime: return value.as_datetime().py_str();
    default: throw Error(ErrorKind::TypeError, "not a YAML scalar");
  }
}

// Collections inside sequences are written in flow style, which reads back the same.
std::string flow_text(const Value& value) {
  if (value.is_list()) {
    std::string out = "[";
    for (const Value& item : value.as_list()) out += (out.size() > 1 ? ", " : "") + flow_text(item);
    return out + "]";
  }
  if (value.is_dict()) {
    std::string out = "{";
    for (const auto& [key, item] : value.as_dict())
      out += (out.size() > 1 ? ", " : "") + key_text(key) + ": " + flow_text(item);
    return out + "}";
  }
  return scalar_text(value);
}

bool is_block(const Value& value) {
  return (value.is_dict() && !value.as_dict().empty()) || (value.is_list() && !value.as_list().empty());
}

void write_block(const Value& value, const std::string& indent, std::string& out) {
  if (value.is_dict()) {
    for (const auto& [key, item] : value.as_dict()) {
      out += indent + key_text(key) + ":";
      if (is_block(item)) {
        out += "\n";
        write_block(item, indent + "  ", out);
      } else {
        out += " " + flow_text(item) + "\n";
      }
    }
    return;
  }
  for (const Value& item : value.as_list()) out += indent + "- " + flow_text(item) + "\n";
}

std::string yaml_document(const Value& top) {
  if (!is_block(top)) return flow_text(top) + "\n";
  std::string out;
  write_block(top, "", out);
  return out;
}

// Where a write of `path` lands: through a symbolic link to the file it names, so that a
// settings file linked in from elsewhere is updated rather than replaced by a copy.
std::string write_target(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// A new file beside `target` that nobody else has, made with `mode` less the umask.
int create_temporary(const std::string& target, mode_t mode, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target + "." + std::to_string(::getpid()) + "-" + std::to_string(random()) + ".tmp";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes `text` to a temporary file beside the target and renames it over the target, so
// that a failed write never leaves a truncated settings file. An existing file keeps its
// mode; a new one gets the mode any new file of the user gets.
void replace_file(const std::string& path, const std::string& text) {
  std::string target = write_target(path);
  struct stat existing;
  bool exists = ::stat(target.c_str(), &existing) == 0;
  std::string temporary;
  int fd = create_temporary(target, exists ? 0600 : 0666, temporary);
  if (fd < 0) throw os_error("create", temporary);
  bool written = (!exists || fchmod(fd, existing.st_mode & 07777) == 0) && write_all(fd, text) && fsync(fd) == 0;
  if (!written) {
    Error failure = os_error("write", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    throw failure;
  }
  if (::close(fd) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
    Error failure = os_error("rename", target);
    ::unlink(temporary.c_str());
    throw failure;
  }
}

// ---- Dotted keys -----------------------------------------------------------------------

const host::Dict& as_mapping(const Value& level) {
  if (!level.is_dict()) {
    throw Error(ErrorKind::AttributeError,
                "'" + std::string(host::type_name(level.type())) + "' object has no attribute 'get'");
  }
  return level.as_dict();
}

host::Dict& as_mapping(Value& level) {
  as_mapping(static_cast<const Value&>(level));
  return level.as_dict();
}

// ---- The process's module --------------------------------------------------------------

Setting*& installed_setting() {
  static Setting* installed = nullptr;
  return installed;
}

std::string data_folder(zentro::confile& file, const std::string& root, const std::string& name) {
  Value base = file.get("data.path", root);
  if (!base.is_str()) {
    throw Error(ErrorKind::TypeError,
                "expected str, bytes or os.PathLike object, not " + std::string(host::type_name(base.type())));
  }
  return join_path(base.as_str(), name);
}

}  // namespace

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

std::string join_path(const std::string& base, const std::string& part) {
  if (part.starts_with('/') || base.empty()) return part;
  return base.ends_with('/') ? base + part : base + "/" + part;
}

const Value& confile::load(bool force) {
  if (conf_ && !force) return *conf_;
  struct stat info;
  conf_ = ::stat(path_.c_str(), &info) == 0 ? parse_settings(read_file(path_)) : Value(host::Dict{});
  return *conf_;
}

Value confile::get(std::string_view key, Value default_value) {
  const Value* level = &load();
  static const Value empty{host::Dict{}};
  std::vector<std::string> parts = host::split(key, '.');
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const Value* next = as_mapping(*level).find(parts[i]);
    level = next ? next : &empty;
  }
  const Value* found = as_mapping(*level).find(parts.back());
  return found ? *found : default_value;
}

const Value& confile::set(std::string_view key, Value value) {
  check_writable(std::string(key));
  check_writable(value);
  load(true);
  Value& top = *conf_;
  std::vector<std::string> parts = host::split(key, '.');
  const Value* probe = &top;
  for (size_t i = 0; i + 1 < parts.size() && probe; ++i) probe = as_mapping(*probe).find(parts[i]);
  if (probe) as_mapping(*probe);
  Value* level = &top;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    host::Dict& mapping = as_mapping(*level);
    if (!mapping.contains(parts[i])) mapping.set(parts[i], host::Dict{});
    level = mapping.find(parts[i]);
  }
  as_mapping(*level).set(parts.back(), std::move(value));
  replace_file(path_, yaml_document(top));
  return top;
}

Setting::Setting(const EnvLookup& env) : Setting(home_folder(env)) {}

Setting::Setting(const std::string& home)
    : confile_(join_path(join_path(home, ".ztquant"), "config.yml")),
      USER_PATH(home),
      ROOT_PATH(join_path(home, ".ztquant")),
      CONF_PATH(confile_.path()),
      INFO_PATH(data_folder(confile_, ROOT_PATH, "ztquant")),
      DATA_PATH(data_folder(confile_, ROOT_PATH, "ztdata")) {}

Setting& setting() {
  if (Setting* installed = installed_setting()) return *installed;
  static Setting process(process_env());
  return process;
}

SettingOverride::SettingOverride(Setting& setting) : previous_(installed_setting()) { installed_setting() = &setting; }

SettingOverride::~SettingOverride() { installed_setting() = previous_; }

}  // namespace corvanta::mod::zentro
