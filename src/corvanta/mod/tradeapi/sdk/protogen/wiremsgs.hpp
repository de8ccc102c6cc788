// The envelope around every protobuf message on the broker gateway link: a 4-byte
// little-endian count, the message's full type name, a zero byte, then the message.
#pragma once

#include <string>
#include <string_view>

#include <google/protobuf/message.h>

namespace corvanta::mod::tradeapi::sdk::protogen::wiremsgs {

// The envelope of `s`; a message that does not serialize fails with a ValueError.
std::string encode(const google::protobuf::Message& s);

// The message bytes of the envelope `s`, which must be whole and alone: the type name is
// not examined. An envelope shorter than its count, with a count of 0, or whose name is
// not followed by the zero byte fails with a ValueError naming the lengths, so that a
// cut reply is never read as a message of default fields.
std::string decode(std::string_view s);

}  // namespace corvanta::mod::tradeapi::sdk::protogen::wiremsgs
