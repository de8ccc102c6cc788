// YAML 1.1 scalars as the host runtime's safe loader resolves and constructs them, and
// the texts that read back as a given scalar: the scalar layer of host/yaml.
#pragma once

#include <string>
#include <string_view>

#include "host/value.hpp"

namespace host {

inline constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

// A stand-in (see host/yaml.hpp): the byte 0xFF, which no UTF-8 text holds, then the YAML
// text of a scalar that no Value holds as itself.
std::string yaml_stand_in(std::string_view scalar);
bool is_stand_in_text(std::string_view text);
// True for the scalar of a wide-integer stand-in: decimal digits with an optional "-".
bool is_wide_integer_text(std::string_view scalar);

// The standard tag suffix ("bool", "int", "str", "merge", ...) that the host's resolver
// gives a plain scalar, by the resolver's own patterns (matched by hand: a regex engine
// recurses per character and overflows the stack on long scalars).
std::string_view yaml_implicit_tag(std::string_view plain);

// The value of a scalar under the standard tag `suffix`, by the host's constructor of
// that tag. Fails with a ValueError when the text does not fit it, or when the host has
// no scalar constructor for the tag ("merge", "value", ...).
Value yaml_scalar_value(std::string_view suffix, std::string_view text);
// The value of a plain scalar: yaml_scalar_value of its implicit tag.
Value yaml_plain_value(std::string_view plain);

// The YAML text of a scalar Value that reads back as that value: texts double-quoted,
// bytes as "!!binary", a stand-in as the scalar it stands for. A List or Dict fails with
// a TypeError; text that is not UTF-8 or a malformed stand-in with a ValueError.
std::string yaml_scalar_text(const Value& scalar);
// A text key as written: bare when it is a plain word that reads back as that text.
std::string yaml_text_key(std::string_view key);

}  // namespace host
