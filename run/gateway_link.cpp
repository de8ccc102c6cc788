/*
 * Turns the gateway's wire format into plain values for the client link and back. codecs() gathers
 * a set of callbacks, and install_gateway_link hands the finished set over in one call. Request
 * callbacks fill a message and encode it into an envelope, while reply callbacks go through
 * parsed, which decodes and parses before a field is read. The two payload factories turn a type
 * number into a pair of functions, one for each direction. The callbacks keep no state between
 * calls.
 */
#include "run/gateway_link.hpp"

#include <string>

#include "corvanta/mod/tradeapi/sdk/client.hpp"
#include "corvanta/mod/tradeapi/sdk/common/compress.hpp"
#include "corvanta/mod/tradeapi/sdk/common/encryption.hpp"
#include "corvanta/mod/tradeapi/sdk/common/enums.hpp"
#include "corvanta/mod/tradeapi/sdk/protogen/gatepact.hpp"
#include "corvanta/mod/tradeapi/sdk/protogen/wiremsgs.hpp"
#include "host/error.hpp"

namespace corvanta::run {
namespace {

namespace client = mod::tradeapi::sdk::client;
namespace enums = mod::tradeapi::sdk::common::enums;
namespace encryption = mod::tradeapi::sdk::common::encryption;
namespace compress = mod::tradeapi::sdk::common::compress;
namespace gatepact = mod::tradeapi::sdk::protogen::gatepact;
namespace wiremsgs = mod::tradeapi::sdk::protogen::wiremsgs;

// Works in two stages: decode takes the bytes out of the envelope, then ParseFromString reads them
// as Message. ParseFromString reports malformed bytes by returning false, which becomes a
// ValueError naming the message type, so callers never see a half-filled message.
template <class Message>
Message parsed(std::string_view envelope) {
  Message message;
  std::string bytes = wiremsgs::decode(envelope);
  if (!message.ParseFromString(bytes))
    throw host::ValueError("the gateway's {} does not parse", Message::GetDescriptor()->name());
  return message;
}

// Serves the replies that carry just a code and a message. The code is passed on unjudged: a
// refusal by the gateway comes back as a normal StepReply, and only an unparsable envelope throws.
template <class Reply>
client::StepReply step_reply(std::string_view envelope) {
  Reply reply = parsed<Reply>(envelope);
  return client::StepReply{reply.code(), reply.message()};
}

// Both lambdas take a second argument, the key, to fit PayloadCodec's shape, and ignore it.
// Unpacking passes kUncompressCap along with the payload.
client::PayloadCodec compressor(int64_t number) {
  const compress::CompressCodec& codec = compress::compress_facory(enums::from_value<enums::CompressType>(number));
  // Copied out of the codec so that the lambdas capture these values and not a reference to it.
  auto pack = codec.compress;
  auto unpack = codec.uncompress;
  return client::PayloadCodec{
      [pack](std::string_view payload, std::string_view) { return pack(payload, "utf-8"); },
      [unpack](std::string_view payload, std::string_view) { return unpack(payload, "", compress::kUncompressCap); }};
}

// Refuses an unusable kind while the codec is being built, before any payload passes through it.
// For the other kinds, a payload that decode gives no value for opens as an empty string, not as
// an exception.
client::PayloadCodec encryptor(int64_t number) {
  auto kind = enums::from_value<enums::EncryptionType>(number);
  // A client holds no private key, so it could not read RSA-encrypted replies.
  if (kind == enums::EncryptionType::RsaBase64) {
    throw host::ValueError("the gateway confirmed RsaBase64 payloads, which a client cannot decrypt");
  }
  const encryption::EncryptionCodec& codec = encryption::encryption_factory(kind);
  auto seal = codec.encode;
  auto open = codec.decode;
  return client::PayloadCodec{seal, [open](std::string_view payload, std::string_view key) {
                                return open(payload, key).value_or(std::string());
                              }};
}

client::GatewayCodecs codecs() {
  client::GatewayCodecs codecs;
  codecs.confirm_request = [] { return wiremsgs::encode(gatepact::ProtocolConfirmReq()); };
  codecs.read_confirm = [](std::string_view envelope) {
    auto reply = parsed<gatepact::ProtocolConfirmRsp>(envelope);
    // Filled by position, so this order must match the members of ConfirmReply.
    return client::ConfirmReply{reply.protocol_type(), reply.protocol_content(), reply.compress_type(),
                                reply.encryption_type()};
  };
  codecs.auth_request = [](const std::string& content_pwd) {
    gatepact::ProtocolAuthReq request;
    request.set_content_pwd(content_pwd);
    return wiremsgs::encode(request);
  };
  codecs.read_auth = step_reply<gatepact::ProtocolAuthRsp>;
  codecs.client_auth_request = [](const client::ClientAuthFields& fields) {
    gatepact::ClientAuthReq request;
    request.set_auth_code(fields.auth_code);
    request.set_host_name(fields.host_name);
    return wiremsgs::encode(request);
  };
  codecs.read_client_auth = step_reply<gatepact::ClientAuthRsp>;
  codecs.compressor = compressor;
  codecs.encryptor = encryptor;
  // RSA can be used here although encryptor refuses it: the client only seals the key, which takes
  // the public key alone, and never has to open the result.
  codecs.seal_session_key = [](std::string_view key, std::string_view public_key) {
    return encryption::EncryptionRsaBase64::encode(key, public_key);
  };
  return codecs;
}

}  // namespace

void install_gateway_link() { client::install_gateway_codecs(codecs()); }

}  // namespace corvanta::run
