// The messages of the broker gateway's authentication handshake, compiled by protoc from
// auth.proto at build time and registered with the protobuf runtime's generated pool
// under the file name "auth.proto"; with the descriptors the gateway session looks up.
// protoc's code also declares the nested kinds at namespace level
// (gateway::auth::ProtocolConfirmRsp_EncryptionType_RSA_DES): harmless, and unused here.
#pragma once

#include <google/protobuf/descriptor.h>

#include "corvanta/mod/tradeapi/sdk/protogen/auth.pb.h"

namespace corvanta::mod::tradeapi::sdk::protogen::gatepact {

using gateway::auth::ClientAuthReq;
using gateway::auth::ClientAuthRsp;
using gateway::auth::ProtocolAuthReq;
using gateway::auth::ProtocolAuthRsp;
using gateway::auth::ProtocolConfirmReq;
using gateway::auth::ProtocolConfirmRsp;

// The file "auth.proto" (the Part's `DESCRIPTOR`).
const google::protobuf::FileDescriptor* descriptor();
// `ProtocolConfirmRsp.EncryptionType` (the Part's `_PROTOCOLCONFIRMRSP_ENCRYPTIONTYPE`).
const google::protobuf::EnumDescriptor* protocolconfirmrsp_encryptiontype();
// The six messages' descriptors (the Part's `_PROTOCOLCONFIRMREQ` and so on).
const google::protobuf::Descriptor* protocolconfirmreq();
const google::protobuf::Descriptor* protocolconfirmrsp();
const google::protobuf::Descriptor* protocolauthreq();
const google::protobuf::Descriptor* protocolauthrsp();
const google::protobuf::Descriptor* clientauthreq();
const google::protobuf::Descriptor* clientauthrsp();

}  // namespace corvanta::mod::tradeapi::sdk::protogen::gatepact
