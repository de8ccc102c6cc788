/*
 * Plays the server side of a gateway session over loopback TCP. The constructor makes the RSA key
 * pair, opens the listener and starts the accept thread, which gives each connection a worker of
 * its own. A worker reads a six-byte header and a payload, notes them, and answers by packet type:
 * 1 to 3 with plain protobuf envelopes, 4 and 7 with JSON sealed by the payload codecs. The
 * session key arrives with type 2, so that step must come before sealed traffic under encryption
 * 3. The script and the recorded connections are shared with the test under one mutex.
 */
#include "support/fake_gateway.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/base64.hpp"
#include "host/des.hpp"
#include "host/lz4_frame.hpp"
#include "host/rsa.hpp"
#include "host/snappy.hpp"
#include "host/zlib.hpp"
#include "support/loopback_listener.hpp"

namespace test_support {
namespace {

// The limit handed to each decompressor, 64 MiB or 67,108,864 bytes.
constexpr size_t kCap = size_t{64} << 20;

// Writes seven bits a byte, lowest group first, with the high bit set while more follow: 300
// becomes AC 02. Zero still takes one byte, and a negative integer cast to unsigned takes ten.
void put_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Leaves `pos` just past the varint, ready for the next read. AC 02 gives 44, then 2 shifted by 7,
// which is 256, so 300. Input that ends before a byte with a clear high bit throws.
uint64_t get_varint(std::string_view bytes, size_t& pos) {
  uint64_t value = 0;
  for (int shift = 0; pos < bytes.size(); shift += 7) {
    auto byte = static_cast<unsigned char>(bytes[pos++]);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return value;
  }
  throw std::runtime_error("a varint is cut short");
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The count covers the type name and its closing zero byte, so a name of two characters has count
// 3 and its body starts at offset 7. The name itself is skipped unchecked, since the packet type
// already tells the message. An envelope under four bytes makes `at` throw.
std::string envelope_body(std::string_view envelope) {
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) count |= uint32_t{static_cast<unsigned char>(envelope.at(i))} << (8 * i);
  return std::string(envelope.substr(4 + count));
}

// The payload codecs by their numbers, as the gateway confirms them.
class Payloads {
 public:
  Payloads(int64_t compress, int64_t encrypt) : compress_(compress), encrypt_(encrypt) {}
  void set_key(std::string key) { key_ = std::move(key); }

  // Compression comes first and encryption last, so `open` has to undo them in the opposite order.
  std::string seal(std::string_view text) const { return encrypt(compress(text)); }
  std::string open(std::string_view payload) const { return uncompress(decrypt(payload)); }

 private:
  std::string compress(std::string_view data) const {
    if (compress_ == 1) return host::snappy_compress(data);
    if (compress_ == 2) return host::gzip_compress(data);
    if (compress_ == 3) return host::lz4_frame_compress(data);
    return std::string(data);
  }
  std::string uncompress(std::string_view data) const {
    if (compress_ == 1) return host::snappy_decompress(data, kCap);
    if (compress_ == 2) return host::gzip_decompress(data, kCap);
    if (compress_ == 3) return host::lz4_frame_decompress(data, kCap);
    return std::string(data);
  }
  // 1 is base64 alone, 3 is DES in ECB mode and then base64, and other numbers leave the data as
  // it is. For 3 the key must have been set first.
  std::string encrypt(std::string data) const {
    if (encrypt_ == 1) return host::base64_encode(data);
    if (encrypt_ != 3) return data;
    // Pads to whole 8-byte blocks, each added byte holding the number added: 13 bytes get three
    // bytes of 3. Data already at a multiple of 8 gets a full block of eight, so there is padding
    // to strip in every case.
    data.append(8 - data.size() % 8, static_cast<char>(8 - data.size() % 8));
    return host::base64_encode(host::DesEcbKey(key_).encrypt(data));
  }
  std::string decrypt(std::string_view data) const {
    if (encrypt_ == 1) return host::base64_decode(data);
    if (encrypt_ != 3) return std::string(data);
    std::string plain = host::DesEcbKey(key_).decrypt(host::base64_decode(data));
    // The last byte says how much padding to drop: 16 bytes ending in 3 leave 13.
    plain.resize(plain.size() - static_cast<unsigned char>(plain.back()));
    return plain;
  }

  int64_t compress_;
  int64_t encrypt_;
  std::string key_;
};

}  // namespace

std::string proto_encode(const ProtoFields& fields) {
  std::string out;
  for (const auto& [number, value] : fields) {
    if (const auto* integer = std::get_if<int64_t>(&value)) {
      if (*integer == 0) continue;
      // The tag is the field number above three bits of wire type, 0 for a varint: field 3 with
      // value 7 is written as 18 07.
      put_varint(out, static_cast<uint64_t>(number) << 3);
      put_varint(out, static_cast<uint64_t>(*integer));
    } else {
      const std::string& text = std::get<std::string>(value);
      if (text.empty()) continue;
      // Wire type 2 puts a length before the bytes: field 2 with "ok" is written as 12 02 and then
      // the two characters.
      put_varint(out, static_cast<uint64_t>(number) << 3 | 2);
      put_varint(out, text.size());
      out += text;
    }
  }
  return out;
}

// Fields the sender left out are simply absent from the map, so a reader checks for them or takes
// them as zero or empty. A repeated field keeps its last value.
ProtoFields proto_decode(std::string_view bytes) {
  ProtoFields fields;
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint64_t tag = get_varint(bytes, pos);
    int number = static_cast<int>(tag >> 3);
    if ((tag & 7) == 0) {
      fields[number] = static_cast<int64_t>(get_varint(bytes, pos));
    } else if ((tag & 7) == 2) {
      size_t length = get_varint(bytes, pos);
      if (pos + length > bytes.size()) throw std::runtime_error("a field is cut short");
      fields[number] = std::string(bytes.substr(pos, length));
      pos += length;
    } else {
      throw std::runtime_error("a wire type the handshake does not use");
    }
  }
  return fields;
}

std::string gateway_envelope(std::string_view name, std::string_view body) {
  std::string out;
  // One more than the name's size, for the zero byte after it; the count is then written low byte
  // first.
  uint32_t count = static_cast<uint32_t>(name.size() + 1);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((count >> (8 * i)) & 0xFF);
  out += name;
  out += '\0';
  out += body;
  return out;
}

// Needs the openssl command on the path. The keys and the listener are ready before the accept
// thread starts, because that thread and its workers read them without a lock; a failure up to
// then leaves no thread to join.
FakeGateway::FakeGateway() {
  std::string command = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + (keys_ / "key.pem") +
                        " 2>/dev/null && openssl pkey -in " + (keys_ / "key.pem") + " -pubout -out " +
                        (keys_ / "pub.pem");
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the fake gateway cannot make its RSA key");
  private_key_ = read_text(keys_ / "key.pem");
  public_key_ = read_text(keys_ / "pub.pem");
  listener_ = listen_on_loopback(port_, "the fake gateway");
  server_ = std::thread([this] { serve(); });
}

// The flag is set before the listener is shut down, so the accept loop, once woken, finds it set
// or its accept failing and ends.
FakeGateway::~FakeGateway() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  server_.join();
  ::close(listener_);
  // Safe to walk unlocked only after the accept thread is joined, as that thread is what adds to
  // both lists. Shutting the streams down ends reads that would otherwise keep the workers, and so
  // the joins, waiting.
  for (auto& stream : streams_) stream->shutdown();
  for (auto& worker : workers_) worker.join();
}

void FakeGateway::set_script(GatewayScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

GatewayScript FakeGateway::script() const {
  std::lock_guard lock(mutex_);
  return script_;
}

std::vector<GatewaySeen> FakeGateway::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

namespace {

// The entries of `seen` past those `kept` has: a session's lists only grow, and a long one
// (a benchmark's thousands of orders) must not be copied whole at every frame.
template <class Item>
void append_new(std::vector<Item>& kept, const std::vector<Item>& seen) {
  // Relies on `kept` being a prefix of `seen`: with 3 kept and 5 seen, the entries at 3 and 4 are
  // copied.
  kept.insert(kept.end(), seen.begin() + static_cast<std::ptrdiff_t>(kept.size()), seen.end());
}

}  // namespace

void FakeGateway::record(const GatewaySeen& seen, size_t index) {
  std::lock_guard lock(mutex_);
  // Looked up by index at each call, because another connection's worker may grow the vector and
  // move its elements.
  GatewaySeen& kept = connections_[index];
  append_new(kept.begins, seen.begins);
  append_new(kept.packet_types, seen.packet_types);
  append_new(kept.requests, seen.requests);
  kept.confirm_request = seen.confirm_request;
  kept.session_key = seen.session_key;
  kept.auth_code = seen.auth_code;
  kept.host_name = seen.host_name;
  kept.login = seen.login;
}

void FakeGateway::serve() {
  while (!stopping_) {
    int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;
    // Held by pointer so that the stream's address, which the worker keeps, survives growth of the
    // vector.
    streams_.push_back(std::make_unique<host::TcpStream>(accepted));
    host::TcpStream* stream = streams_.back().get();
    workers_.emplace_back([this, stream] {
      // An exception leaving a thread's function would end the whole process.
      try {
        serve_connection(*stream);
      } catch (...) {
        // A connection that breaks off ends; the others go on.
      }
    });
  }
}

void FakeGateway::serve_connection(host::TcpStream& stream) {
  // A copy for the whole connection: a later set_script reaches only connections whose worker
  // starts after it.
  GatewayScript script = this->script();
  size_t index = 0;
  {
    // The slot is taken by the worker, so connections opened at the same moment may be recorded in
    // either order.
    std::lock_guard lock(mutex_);
    index = connections_.size();
    connections_.emplace_back();
  }
  GatewaySeen seen;
  Payloads payloads(script.compress_type, script.encryption_type);
  const host::RsaKey key = host::RsaKey::import(private_key_);
  auto refused = [&](const char* step) { return script.refuse_step == step; };
  for (;;) {
    unsigned char header[6];
    // The header is a start byte, a packet type and a four-byte length, low byte first: 10 01 00
    // 00 means 272 bytes of payload. A stream that ends here or in the payload ends the worker.
    if (!stream.read_exact(reinterpret_cast<char*>(header), 6)) return;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t{header[2 + i]} << (8 * i);
    std::string payload(length, '\0');
    if (!stream.read_exact(payload.data(), length)) return;
    seen.begins.push_back(header[0]);
    seen.packet_types.push_back(header[1]);
    // Recorded before each answer, so that a client that has its answer finds it there.
    auto send = [&](int type, const std::string& body) {
      record(seen, index);
      // The answer repeats the start byte of the client's own frame.
      std::string frame{static_cast<char>(header[0]), static_cast<char>(type)};
      for (int i = 0; i < 4; ++i) frame += static_cast<char>((body.size() >> (8 * i)) & 0xFF);
      stream.write_all(frame + body);
    };
    auto send_json = [&](int type, const nlohmann::ordered_json& value) { send(type, payloads.seal(value.dump())); };
    // Sent in the clear, since the client learns the codecs and the public key from this answer. A
    // codec number of 0 is left out by the encoder, so the client sees no such field.
    if (header[1] == 1) {
      seen.confirm_request = payload;
      send(1,
           gateway_envelope("gateway.auth.ProtocolConfirmRsp",
                            proto_encode({{2, public_key_}, {3, script.compress_type}, {4, script.encryption_type}})));
    } else if (header[1] == 2) {
      ProtoFields request = proto_decode(envelope_body(payload));
      // The client chose the key and sent it encrypted to the public key, in base64. A request
      // without field 1 throws in std::get and ends the connection.
      seen.session_key = key.decrypt(host::base64_decode(std::get<std::string>(request[1]))).value_or("");
      payloads.set_key(seen.session_key);
      // Success is an empty message, because a code of zero would not be encoded anyway. A refusal
      // here or below does not close the connection; the loop waits for the next frame.
      ProtoFields reply = refused("protocol_auth") ? ProtoFields{{1, int64_t{5}}, {2, script.refusal}} : ProtoFields{};
      send(2, gateway_envelope("gateway.auth.ProtocolAuthRsp", proto_encode(reply)));
    } else if (header[1] == 3) {
      ProtoFields request = proto_decode(envelope_body(payload));
      if (request.count(1)) seen.auth_code = std::get<std::string>(request[1]);
      if (request.count(3)) seen.host_name = std::get<std::string>(request[3]);
      bool admitted = !refused("client_auth") && (script.auth_code.empty() || seen.auth_code == script.auth_code);
      ProtoFields reply{{3, int64_t{7}}};
      // Replaces the whole reply, so a refused client gets no field 3.
      if (!admitted) reply = {{1, int64_t{5}}, {2, script.refusal}};
      send(3, gateway_envelope("gateway.auth.ClientAuthRsp", proto_encode(reply)));
    } else if (header[1] == 4) {
      seen.login = nlohmann::ordered_json::parse(payloads.open(payload));
      bool ok = !refused("client_login");
      send_json(4, {{"code", ok ? 0 : 5}, {"message", ok ? "" : script.refusal}});
    } else if (header[1] == 7) {
      auto request = nlohmann::ordered_json::parse(payloads.open(payload));
      seen.requests.push_back(request);
      const std::string method = request["meta"]["method_name"];
      // This login is answered from the script's login fields, so replies scripted under "login"
      // serve only other services.
      if (request["meta"]["service_name"] == "rpc.account" && method == "login") {
        send_json(8, {{"meta", {{"error_code", script.login_error_code}, {"error_text", script.login_error_text}}},
                      {"body", {{"login", {{"investor_key", script.investor_key}}}}},
                      {"final", true}});
      } else {
        // Chosen by method name alone, whatever the service. The list is copied and not used up,
        // so a repeated request gets the same replies again.
        std::vector<nlohmann::ordered_json> replies = script.replies[method];
        if (replies.empty()) replies.push_back({{"meta", {{"error_code", 0}, {"error_text", ""}}}, {"body", nullptr}});
        for (size_t i = 0; i < replies.size(); ++i) {
          nlohmann::ordered_json reply = replies[i];
          // Overwrites a "final" the script may hold: of three replies the first two carry false
          // and the last true.
          reply["final"] = i + 1 == replies.size();
          send_json(8, reply);
        }
      }
    }
    // Catches frames of types without a branch above, which are noted but get no answer.
    record(seen, index);
  }
}

}  // namespace test_support
