/*
 * Checks that the C++ protobuf schema of the gateway handshake agrees with the Python one, using a
 * JSON fixture of expected results. The comparison goes from the whole file descriptor, through
 * each message, field and enumeration value, to the bytes of filled messages. The fixture is
 * parsed once and shared by the tests, and messages are built by reflection so that its field
 * names drive them. The last test needs no fixture: it spells out the bytes of default, largest
 * and negative values.
 */
#include "corvanta/mod/tradeapi/sdk/protogen/gatepact.hpp"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "support/gateway_fixtures.hpp"

namespace {

namespace gatepact = corvanta::mod::tradeapi::sdk::protogen::gatepact;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using test_support::hex_bytes;

const nlohmann::json& fixture() {
  static const nlohmann::json json = test_support::gateway_fixture("gatepact.json");
  return json;
}

TEST(GatepactTest, FileIsTheSchemaProtocWroteForPython) {
  const google::protobuf::FileDescriptor* file = gatepact::descriptor();
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  // Compared as hex so that a mismatch can be read in the test output.
  EXPECT_EQ(test_support::to_hex(proto.SerializeAsString()), fixture()["serialized_descriptor"].get<std::string>());
  // Pointer equality shows that the file is registered in the generated pool, where
  // MessageBytesMatchPython looks its types up by name.
  EXPECT_EQ(google::protobuf::DescriptorPool::generated_pool()->FindFileByName("auth.proto"), file);
  EXPECT_EQ(file->name(), fixture()["descriptor"]["name"]);
  EXPECT_EQ(file->package(), "gateway.auth");
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  // Counts cannot be negative, so a sum of 0 means that each of them is 0.
  EXPECT_EQ(file->dependency_count() + file->enum_type_count() + file->service_count() + file->extension_count(), 0);
}

// Every message, field and enumeration value as python3-protobuf reads them.
TEST(GatepactTest, MessagesAndFieldsMatchPython) {
  // The order has to be that of the messages in the schema, because the loop pairs accessor m with
  // message m.
  const Descriptor* accessors[] = {gatepact::protocolconfirmreq(), gatepact::protocolconfirmrsp(),
                                   gatepact::protocolauthreq(),    gatepact::protocolauthrsp(),
                                   gatepact::clientauthreq(),      gatepact::clientauthrsp()};
  const auto& messages = fixture()["descriptor"]["messages"];
  // Fatal checks, since the loop below indexes both lists up to 6.
  ASSERT_EQ(gatepact::descriptor()->message_type_count(), 6);
  ASSERT_EQ(messages.size(), 6u);
  for (int m = 0; m < 6; ++m) {
    const Descriptor* message = gatepact::descriptor()->message_type(m);
    const auto& expected = messages[static_cast<size_t>(m)];
    SCOPED_TRACE(message->full_name());
    EXPECT_EQ(message, accessors[m]);
    EXPECT_EQ(message->full_name(), expected["full_name"]);
    EXPECT_EQ(gatepact::descriptor()->FindMessageTypeByName(message->name()), message);
    // Has to stop the test on a mismatch, as the field index is used on the fixture's list too.
    ASSERT_EQ(static_cast<size_t>(message->field_count()), expected["fields"].size());
    for (int f = 0; f < message->field_count(); ++f) {
      const FieldDescriptor* field = message->field(f);
      const auto& want = expected["fields"][static_cast<size_t>(f)];
      EXPECT_EQ(field->name(), want["name"]);
      EXPECT_EQ(field->full_name(), want["full_name"]);
      EXPECT_EQ(field->number(), want["number"]);
      EXPECT_EQ(static_cast<int>(field->type()), want["type"]);
      EXPECT_EQ(field->index(), want["index"]);
      // A field that is no enumeration is expected as JSON null.
      EXPECT_EQ(field->enum_type() ? nlohmann::json(field->enum_type()->full_name()) : nlohmann::json(), want["enum"]);
    }
    EXPECT_EQ(static_cast<size_t>(message->enum_type_count()), expected["enums"].size());
  }
  // The enumeration is nested in the second message, hence index 1 in the fixture.
  const google::protobuf::EnumDescriptor* kinds = gatepact::protocolconfirmrsp_encryptiontype();
  const auto& want = messages[1]["enums"][0];
  EXPECT_EQ(kinds->full_name(), want["full_name"]);
  EXPECT_EQ(kinds->containing_type(), gatepact::protocolconfirmrsp());
  EXPECT_EQ(gatepact::protocolconfirmrsp()->FindFieldByName("protocol_type")->enum_type(), kinds);
  ASSERT_EQ(kinds->value_count(), 2);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(nlohmann::json({kinds->value(v)->name(), kinds->value(v)->number(), kinds->value(v)->index()}),
              want["values"][static_cast<size_t>(v)]);
  }
}

// Messages with the fields python3-protobuf was given serialize to its bytes and parse back.
TEST(GatepactTest, MessageBytesMatchPython) {
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  google::protobuf::MessageFactory* factory = google::protobuf::MessageFactory::generated_factory();
  for (const auto& c : fixture()["messages"]) {
    const Descriptor* type = pool->FindMessageTypeByName("gateway.auth." + c["type"].get<std::string>());
    ASSERT_NE(type, nullptr);
    // New() hands over ownership of the message, so it goes straight into a unique_ptr.
    std::unique_ptr<google::protobuf::Message> message(factory->GetPrototype(type)->New());
    const google::protobuf::Reflection* reflection = message->GetReflection();
    // Fields that the case does not name keep their defaults and so add no bytes.
    for (const auto& [name, value] : c["fields"].items()) {
      const FieldDescriptor* field = type->FindFieldByName(name);
      // Reflection needs the setter that matches the field's C++ type. A type without a branch
      // fails the test instead of being skipped, so a new kind of field in the fixture needs a
      // branch here.
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING: reflection->SetString(message.get(), field, value); break;
        case FieldDescriptor::CPPTYPE_INT32: reflection->SetInt32(message.get(), field, value); break;
        case FieldDescriptor::CPPTYPE_UINT64: reflection->SetUInt64(message.get(), field, value); break;
        case FieldDescriptor::CPPTYPE_ENUM: reflection->SetEnumValue(message.get(), field, value); break;
        default: FAIL() << name;
      }
    }
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(test_support::to_hex(message->SerializeAsString()), c["bytes"].get<std::string>());
    std::unique_ptr<google::protobuf::Message> parsed(message->New());
    EXPECT_TRUE(parsed->ParseFromString(hex_bytes(c["bytes"])));
    // A successful parse just says that the bytes were well formed; serializing again shows that
    // the values survived.
    EXPECT_EQ(parsed->SerializeAsString(), message->SerializeAsString());
  }
}

TEST(GatepactTest, TheHandshakesByteCases) {
  gatepact::ProtocolConfirmRsp confirm;
  // proto3 leaves out fields at their default, so a default message has no bytes at all. Parsing
  // no bytes therefore succeeds and reads as RSA_DES, the value 0.
  EXPECT_EQ(confirm.SerializeAsString(), "");
  EXPECT_TRUE(confirm.ParseFromString(""));
  EXPECT_EQ(confirm.protocol_type(), gatepact::ProtocolConfirmRsp::RSA_DES);
  confirm.set_protocol_type(gatepact::ProtocolConfirmRsp::RSA_AES);
  // 0x08 is the tag of field 1 as a varint (1 << 3 | 0), and 0x01 is the value.
  EXPECT_EQ(confirm.SerializeAsString(), "\x08\x01");
  gatepact::ClientAuthRsp reply;
  reply.set_socket_id(UINT64_MAX);
  // 0x18 is the tag of field 3. A varint carries 7 bits a byte, so 64 set bits take nine bytes of
  // 0xff and a tenth with the last bit.
  EXPECT_EQ(reply.SerializeAsString(), "\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01");
  reply.Clear();
  reply.set_code(-1);
  // A negative int32 is sign-extended to 64 bits before encoding, so -1 takes the same ten bytes
  // as the largest uint64.
  EXPECT_EQ(reply.SerializeAsString(), "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01");
  EXPECT_EQ(gatepact::ProtocolConfirmReq().SerializeAsString(), "");
}

}  // namespace
