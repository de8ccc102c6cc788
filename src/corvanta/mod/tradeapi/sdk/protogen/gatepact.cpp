/*
 * Hands out the protobuf descriptors of the handshake messages by forwarding to accessors that
 * protoc generated. No state is kept here, and the returned pointers belong to the protobuf
 * runtime, so callers must not delete them.
 */
#include "corvanta/mod/tradeapi/sdk/protogen/gatepact.hpp"

namespace corvanta::mod::tradeapi::sdk::protogen::gatepact {

// Every message of one .proto file leads to the same FileDescriptor, so ProtocolConfirmReq stands
// for all six.
const google::protobuf::FileDescriptor* descriptor() { return ProtocolConfirmReq::descriptor()->file(); }

const google::protobuf::EnumDescriptor* protocolconfirmrsp_encryptiontype() {
  return gateway::auth::ProtocolConfirmRsp_EncryptionType_descriptor();
}

const google::protobuf::Descriptor* protocolconfirmreq() { return ProtocolConfirmReq::descriptor(); }
const google::protobuf::Descriptor* protocolconfirmrsp() { return ProtocolConfirmRsp::descriptor(); }
const google::protobuf::Descriptor* protocolauthreq() { return ProtocolAuthReq::descriptor(); }
const google::protobuf::Descriptor* protocolauthrsp() { return ProtocolAuthRsp::descriptor(); }
const google::protobuf::Descriptor* clientauthreq() { return ClientAuthReq::descriptor(); }
const google::protobuf::Descriptor* clientauthrsp() { return ClientAuthRsp::descriptor(); }

}  // namespace corvanta::mod::tradeapi::sdk::protogen::gatepact
