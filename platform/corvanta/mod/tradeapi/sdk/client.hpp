// The broker gateway link: GatewaySession speaks this repository's own framing and
// handshake to a gateway, and the base GatewayClient keeps one logged-in session and
// sends JSON calls over it. Only this module speaks the link.
//
// Wire format (little-endian throughout). Every packet is a frame:
//   start byte (1) | PacketType number (1) | payload length (u32) | payload
// The start byte is the one the session was made with: 0x0F for the futures client, and
// kDefaultBegin (0x5A) when none is given, as the stock client does.
// Handshake, each a request frame answered by one frame of the same type, whose payload
// is the gateway message envelope (a u32 count, the message's type name, a zero byte, the
// message) around an auth.proto message:
//   ProtocolConfirm: ProtocolConfirmReq -> ProtocolConfirmRsp. The reply names the
//     payload codecs by number (compress_type, encryption_type: the CompressType and
//     EncryptionType numbers) and carries the gateway's RSA public key (PEM) in
//     protocol_content; protocol_type must be RSA_DES.
//   ProtocolAuth: ProtocolAuthReq whose content_pwd is a fresh 8-character DES session key
//     RSA-encrypted under that public key (Base64) -> ProtocolAuthRsp.
//   Auth: ClientAuthReq (auth_code, host_name) -> ClientAuthRsp.
// A reply whose code is not 0 fails its step with the gateway's message.
// Afterwards every payload is JSON text, compressed and then encrypted as confirmed (a
// DES payload key is the session key):
//   Login: {"user_id", "product"} -> {"code", "message"}
//   Request: {"meta": {...}, "args": {...}} -> one Response frame or more, each
//     (a client's call sends the meta {"service_name", "method_name", "channel_key",
//     "service_type" as decimal text, since it may pass 2^63, "stream"})
//     {"meta": {"error_code", "error_text"}, "body": ..., "final": bool}; the one with
//     final true ends the reply.
// Trust: plain TCP, neither end authenticated; the gateway's key is taken as the confirm
// reply gives it, so the link is only as safe as the network between the two ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/tcp.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::sdk::client {

inline constexpr uint8_t kDefaultBegin = 0x5A;
// The PacketType numbers of the frames this module sends and reads.
enum class Packet : uint8_t { ProtocolConfirm = 1, ProtocolAuth = 2, Auth = 3, Login = 4, Request = 7, Response = 8 };
// No frame may announce more than this: the gateway decides what it sends.
inline constexpr uint32_t kMaxPayload = uint32_t{64} << 20;

struct ConfirmReply {
  int64_t protocol_type = 0;  // 0: RSA_DES
  std::string protocol_content;
  int64_t compress_type = 0;
  int64_t encryption_type = 0;
};
struct StepReply {
  int64_t code = 0;
  std::string message;
};
struct ClientAuthFields {
  std::string auth_code;
  std::string host_name;
};
// A payload codec: encryption takes the session key, compression ignores it.
struct PayloadCodec {
  std::function<std::string(std::string_view payload, std::string_view key)> encode;
  std::function<std::string(std::string_view payload, std::string_view key)> decode;
};

// What the session needs of the gateway codecs and messages, which are modules above the
// platform: the program fills it at start-up, and tests the same way.
struct GatewayCodecs {
  std::function<std::string()> confirm_request;
  std::function<ConfirmReply(std::string_view envelope)> read_confirm;
  std::function<std::string(const std::string& content_pwd)> auth_request;
  std::function<StepReply(std::string_view envelope)> read_auth;
  std::function<std::string(const ClientAuthFields&)> client_auth_request;
  std::function<StepReply(std::string_view envelope)> read_client_auth;
  // The codecs of a confirmed number; a number no codec has fails naming it.
  std::function<PayloadCodec(int64_t compress_type)> compressor;
  std::function<PayloadCodec(int64_t encryption_type)> encryptor;
  // The session key RSA-encrypted under the public key's text, as Base64.
  std::function<std::string(std::string_view session_key, std::string_view public_key)> seal_session_key;
};
void install_gateway_codecs(GatewayCodecs codecs);
// Fails with a RuntimeError when none were installed.
const GatewayCodecs& gateway_codecs();

// The meta of a gateway reply; error_text is the gateway's bytes.
struct ReplyMeta {
  int64_t error_code = 0;
  std::string error_text;
};
struct GatewayReply {
  ReplyMeta meta;
  host::Value body;
};

// Keyword options of a session beyond its address and start byte.
struct SessionOptions {
  // The host name sent in the client authentication.
  std::string host_name = "corvanta";
};

class GatewaySession {
 public:
  // Connects; an OSError names the address.
  GatewaySession(std::string ip, int port, uint8_t begin = kDefaultBegin, SessionOptions options = {});
  ~GatewaySession();
  GatewaySession(const GatewaySession&) = delete;
  GatewaySession& operator=(const GatewaySession&) = delete;

  void protocol_comfirm();
  void protocol_auth();
  void client_auth(std::string_view auth_code = {});
  void client_login(std::string_view user_id, std::string_view product);
  // One request, answered by one reply.
  GatewayReply request_json(const host::Value& meta, const host::Value& args);
  // One request; its replies are then read with next_reply until it gives none.
  void send_request(const host::Value& meta, const host::Value& args);
  std::optional<GatewayReply> next_reply();

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  uint8_t begin() const { return begin_; }

 private:
  std::string exchange(Packet type, std::string_view payload);
  void write_frame(Packet type, std::string_view payload);
  std::string read_frame(Packet expected);
  std::string seal(const host::Value& value) const;
  host::Value open(std::string_view payload) const;
  void require_link() const;

  std::string ip_;
  int port_;
  uint8_t begin_;
  SessionOptions options_;
  host::TcpStream stream_;
  ConfirmReply confirmed_;
  std::optional<PayloadCodec> compressor_;
  std::optional<PayloadCodec> encryptor_;
  std::string session_key_;
  bool in_reply_ = false;
  // Set at the first failure of the link: every later call fails with it.
  std::string broken_;
};

class GatewayClient;

// The replies of a stream call, pulled one by one; the client's session stays taken until
// the last one is read or the stream is dropped, which reads the rest.
class ReplyStream {
 public:
  ReplyStream(std::unique_lock<std::mutex> lock, GatewaySession& session);
  ~ReplyStream();
  ReplyStream(ReplyStream&&) = default;
  std::optional<GatewayReply> next();

 private:
  std::unique_lock<std::mutex> lock_;
  GatewaySession* session_;
  bool done_ = false;
};

using CallResult = std::variant<GatewayReply, ReplyStream>;

// The base client. A derived client's constructor ends with open_session(), which asks its
// make_session for the logged-in session; a virtual cannot be reached from the base's own
// constructor. The session is never replaced: a broken link fails every later call.
class GatewayClient {
 public:
  // The derived clients' four values, which this link does not need: the futures client
  // passes its encrypted password as the fourth, the stock client none.
  GatewayClient(const host::Value& a, const host::Value& b, const host::Value& c, const host::Value& d);
  virtual ~GatewayClient();

  CallResult call_rpc_json(std::string_view service, std::string_view method, const host::Value& args,
                           bool stream = false, std::string_view channel_key = "", uint64_t service_type = 0);

 protected:
  // The session factory (`_make_session`): a connected, logged-in session.
  virtual std::unique_ptr<GatewaySession> make_session(const SessionOptions& options) = 0;
  void open_session(const SessionOptions& options = {});

 private:
  std::mutex session_mutex_;
  std::unique_ptr<GatewaySession> session_;
};

}  // namespace corvanta::mod::tradeapi::sdk::client
