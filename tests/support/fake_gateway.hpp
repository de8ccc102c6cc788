// A loopback stand-in for a broker gateway: it listens on 127.0.0.1 on a free port, serves
// one connection after another on a thread of its own, runs the gateway session's
// handshake with an RSA key made when it starts, and answers the login and scripted
// requests. Its frames, envelopes, protobuf fields and payload codecs are its own code.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "host/tcp.hpp"
#include "support/temp_folder.hpp"

namespace test_support {

// A protobuf message as field number → value (an integer or bytes), for the handshake's
// few messages; `encode` writes the fields in number order, leaving out zero and empty.
using ProtoFields = std::map<int, std::variant<int64_t, std::string>>;
std::string proto_encode(const ProtoFields& fields);
ProtoFields proto_decode(std::string_view bytes);
// The gateway message envelope around `body` for the type `name`.
std::string gateway_envelope(std::string_view name, std::string_view body);

struct GatewayScript {
  int64_t compress_type = 0;
  int64_t encryption_type = 3;
  // Refuses the step of this name ("protocol_auth", "client_auth", "client_login") with
  // code 5 and `refusal`.
  std::string refuse_step;
  std::string refusal = "refused";
  // The auth code it admits; any code when empty.
  std::string auth_code;
  // The login reply's meta and "login" member.
  int64_t login_error_code = 0;
  std::string login_error_text;
  int64_t investor_key = 123456;
  // The replies of "method_name", in order; the last is sent with final true. A method
  // without replies is answered {"meta": {0, ""}, "body": null}.
  std::map<std::string, std::vector<nlohmann::ordered_json>> replies;
};

// What one connection saw.
struct GatewaySeen {
  std::vector<int> begins;        // the start byte of each frame received
  std::vector<int> packet_types;  // their types
  std::string confirm_request;    // the first frame's payload
  std::string session_key;
  std::string auth_code;
  std::string host_name;
  nlohmann::ordered_json login;  // the client_login payload
  std::vector<nlohmann::ordered_json> requests;
};

class FakeGateway {
 public:
  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }
  void set_script(GatewayScript script);
  std::vector<GatewaySeen> connections() const;

 private:
  void serve();
  void serve_connection(host::TcpStream& stream);
  GatewayScript script() const;
  void record(const GatewaySeen& seen, size_t index);

  TempFolder keys_;
  std::string private_key_;
  std::string public_key_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  GatewayScript script_;
  std::vector<GatewaySeen> connections_;
  // Each connection is served on a thread of its own, so that a client may hold one
  // session while it opens the next.
  std::vector<std::unique_ptr<host::TcpStream>> streams_;
  std::vector<std::thread> workers_;
  std::thread server_;
};

}  // namespace test_support
