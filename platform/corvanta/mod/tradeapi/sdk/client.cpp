/*
 * Carries JSON calls to a broker gateway over one framed TCP link. The handshake leaves a session
 * with its payload codecs and a session key, and seal and open need all of them for login,
 * requests and replies. A call is one request frame followed by response frames that must be read
 * up to the final one, because the frames carry no call number to tell one reply from another.
 * GatewayClient therefore guards its session with a mutex, and a streamed call takes that lock
 * along in its ReplyStream.
 */
#include "corvanta/mod/tradeapi/sdk/client.hpp"

#include <array>
#include <random>
#include <utility>

#include "host/error.hpp"
#include "host/json.hpp"

namespace corvanta::mod::tradeapi::sdk::client {
namespace {

constexpr size_t kHeaderSize = 6;

// The one slot behind install_gateway_codecs and gateway_codecs, built at first use. It has no
// lock, so the codecs must be installed before any thread starts a session.
std::optional<GatewayCodecs>& installed() {
  static std::optional<GatewayCodecs> codecs;
  return codecs;
}

// Eight characters that are each one byte in UTF-8, as a DES key text must be.
std::string fresh_session_key() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // Both bounds are inclusive: the 62 characters have the indexes 0 to 61.
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string key;
  for (int i = 0; i < 8; ++i) key += kAlphabet[pick(device)];
  return key;
}

// Runs after the step's answer has been read whole, so a refusal throws without setting broken_:
// the link is still in step.
void check_step(std::string_view step, const StepReply& reply) {
  if (reply.code != 0) throw host::RuntimeError("{} refused by the gateway ({}): {}", step, reply.code, reply.message);
}

// A nonzero error_code is handed on in the meta for the caller to judge, not thrown. A meta of the
// wrong shape does throw, and next_reply then marks the link broken.
GatewayReply reply_of(const host::Value& frame) {
  const host::Value& meta = frame.at("meta");
  const host::Value& code = meta.at("error_code");
  const host::Value& text = meta.at("error_text");
  if (!code.is_int() || !text.is_str()) throw host::ValueError("a gateway reply's meta is malformed");
  return GatewayReply{ReplyMeta{code.as_int(), text.as_str()}, frame.get("body")};
}

}  // namespace

void install_gateway_codecs(GatewayCodecs codecs) { installed() = std::move(codecs); }

const GatewayCodecs& gateway_codecs() {
  if (!installed()) throw host::RuntimeError("the gateway link's codecs are not installed");
  return *installed();
}

// stream_ connects with the members ip_ and port_, not the parameters, since ip has been moved
// from by then. That relies on both being declared before stream_.
GatewaySession::GatewaySession(std::string ip, int port, uint8_t begin, SessionOptions options)
    : ip_(std::move(ip)), port_(port), begin_(begin), options_(std::move(options)), stream_(ip_, port_) {
  stream_.set_no_delay();
}

GatewaySession::~GatewaySession() { stream_.shutdown(); }

void GatewaySession::require_link() const {
  if (!broken_.empty()) throw host::OSError("the gateway link to {}:{} is broken: {}", ip_, port_, broken_);
}

void GatewaySession::write_frame(Packet type, std::string_view payload) {
  if (payload.size() > kMaxPayload) throw host::ValueError("a gateway packet of {} bytes is too long", payload.size());
  std::string frame(kHeaderSize, '\0');
  frame[0] = static_cast<char>(begin_);
  frame[1] = static_cast<char>(type);
  // Lowest byte first, whatever the machine's own order: 300 bytes (0x12C) go out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame[2 + i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  frame.append(payload);
  stream_.write_all(frame);
}

std::string GatewaySession::read_frame(Packet expected) {
  std::array<unsigned char, kHeaderSize> header{};
  if (!stream_.read_exact(reinterpret_cast<char*>(header.data()), header.size())) {
    throw host::OSError("the gateway closed the connection");
  }
  if (header[0] != begin_ || header[1] != static_cast<uint8_t>(expected)) {
    throw host::ValueError("the gateway sent a packet of start byte {} and type {} where type {} was due", header[0],
                           header[1], static_cast<int>(expected));
  }
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= uint32_t{header[2 + i]} << (8 * i);
  // Checked before the buffer is made, so that an announced length cannot claim more than
  // kMaxPayload of memory.
  if (length > kMaxPayload) throw host::ValueError("the gateway announced a packet of {} bytes", length);
  std::string payload(length, '\0');
  if (!stream_.read_exact(payload.data(), length)) throw host::OSError("the gateway closed the connection");
  return payload;
}

// A failure while a frame is on its way leaves the link out of step: it is broken then.
std::string GatewaySession::exchange(Packet type, std::string_view payload) {
  require_link();
  try {
    write_frame(type, payload);
    return read_frame(type);
  } catch (const std::exception& error) {
    broken_ = error.what();
    throw;
  }
}

void GatewaySession::protocol_comfirm() {
  const GatewayCodecs& codecs = gateway_codecs();
  ConfirmReply reply = codecs.read_confirm(exchange(Packet::ProtocolConfirm, codecs.confirm_request()));
  if (reply.protocol_type != 0) {
    throw host::ValueError("the gateway offers the handshake kind {}; only RSA_DES (0) is spoken", reply.protocol_type);
  }
  // Both codecs are looked up before any member changes: if either number is refused, the session
  // stays unconfirmed. The two are then set together, which is why testing encryptor_ alone is
  // enough in protocol_auth.
  PayloadCodec compressor = codecs.compressor(reply.compress_type);
  PayloadCodec encryptor = codecs.encryptor(reply.encryption_type);
  confirmed_ = std::move(reply);
  compressor_ = std::move(compressor);
  encryptor_ = std::move(encryptor);
}

void GatewaySession::protocol_auth() {
  if (!encryptor_) throw host::RuntimeError("protocol_auth comes after protocol_comfirm");
  const GatewayCodecs& codecs = gateway_codecs();
  std::string key = fresh_session_key();
  std::string sealed = codecs.seal_session_key(key, confirmed_.protocol_content);
  check_step("protocol_auth", codecs.read_auth(exchange(Packet::ProtocolAuth, codecs.auth_request(sealed))));
  // Kept only once the gateway has accepted it: a non-empty session_key_ is how the later steps
  // know that protocol_auth succeeded.
  session_key_ = std::move(key);
}

void GatewaySession::client_auth(std::string_view auth_code) {
  if (session_key_.empty()) throw host::RuntimeError("client_auth comes after protocol_auth");
  const GatewayCodecs& codecs = gateway_codecs();
  std::string request = codecs.client_auth_request(ClientAuthFields{std::string(auth_code), options_.host_name});
  check_step("client_auth", codecs.read_client_auth(exchange(Packet::Auth, request)));
}

// Compresses first and encrypts second; open undoes the two in reverse. Callers must have checked
// session_key_, which also implies that both codecs are set.
std::string GatewaySession::seal(const host::Value& value) const {
  std::string packed = compressor_->encode(host::json_dumps(value), {});
  return encryptor_->encode(packed, session_key_);
}

host::Value GatewaySession::open(std::string_view payload) const {
  return host::json_loads(compressor_->decode(encryptor_->decode(payload, session_key_), {}));
}

void GatewaySession::client_login(std::string_view user_id, std::string_view product) {
  if (session_key_.empty()) throw host::RuntimeError("client_login comes after protocol_auth");
  host::Value request = host::Value::dict({{"user_id", std::string(user_id)}, {"product", std::string(product)}});
  host::Value reply;
  std::string payload = exchange(Packet::Login, seal(request));
  // The frame has already arrived whole, so exchange no longer watches over it; a payload that
  // cannot be opened has to mark the link broken here.
  try {
    reply = open(payload);
  } catch (const std::exception& error) {
    broken_ = error.what();
    throw;
  }
  const host::Value& code = reply.at("code");
  // A code that is not an integer counts as -1, and so as a refusal.
  check_step("client_login", StepReply{code.is_int() ? code.as_int() : -1, reply.get("message", "").py_str()});
}

void GatewaySession::send_request(const host::Value& meta, const host::Value& args) {
  require_link();
  if (session_key_.empty()) throw host::RuntimeError("a request comes after protocol_auth");
  if (in_reply_) throw host::RuntimeError("a request was sent before the last reply was read");
  // Sealed outside the try: a value that cannot be written as JSON fails this call alone and
  // leaves the link usable, as nothing has been sent.
  std::string payload = seal(host::Value::dict({{"meta", meta}, {"args", args}}));
  try {
    write_frame(Packet::Request, payload);
  } catch (const std::exception& error) {
    broken_ = error.what();
    throw;
  }
  in_reply_ = true;
}

// Gives nothing when no reply is under way, which is what ends the callers' reading loops. A
// failure also clears in_reply_, so a loop that goes on after it stops instead of failing again.
std::optional<GatewayReply> GatewaySession::next_reply() {
  if (!in_reply_) return std::nullopt;
  require_link();
  try {
    host::Value frame = open(read_frame(Packet::Response));
    GatewayReply reply = reply_of(frame);
    // A frame that does not say "final" counts as not the last.
    in_reply_ = !frame.get("final", false).truthy();
    return reply;
  } catch (const std::exception& error) {
    broken_ = error.what();
    in_reply_ = false;
    throw;
  }
}

GatewayReply GatewaySession::request_json(const host::Value& meta, const host::Value& args) {
  send_request(meta, args);
  // Never empty here: send_request has just set in_reply_, so next_reply gives a reply or throws.
  // The first reply is the answer; the loop reads any others away up to the final one.
  GatewayReply reply = *next_reply();
  while (next_reply()) {
  }
  return reply;
}

ReplyStream::ReplyStream(std::unique_lock<std::mutex> lock, GatewaySession& session)
    : lock_(std::move(lock)), session_(&session) {}

ReplyStream::~ReplyStream() {
  // A stream that was moved from no longer owns the lock, and must not read from a session another
  // stream now holds.
  if (!lock_.owns_lock()) return;
  // What the caller did not read is read here, so that the next call finds the link in step.
  try {
    // Still under the lock, which lock_ releases after this body. An exception may not leave a
    // destructor, hence the catch of everything.
    while (next()) {
    }
  } catch (...) {
    // The session is marked broken and reports it at the next call.
  }
}

std::optional<GatewayReply> ReplyStream::next() {
  if (done_) return std::nullopt;
  std::optional<GatewayReply> reply = session_->next_reply();
  if (!reply) done_ = true;
  return reply;
}

GatewayClient::GatewayClient(const host::Value&, const host::Value&, const host::Value&, const host::Value&) {}

GatewayClient::~GatewayClient() = default;

void GatewayClient::open_session(const SessionOptions& options) {
  // Made before the mutex is taken, so a slow or failing handshake neither holds up calls nor
  // touches session_. The swap itself waits for any open ReplyStream, which points at the old
  // session.
  std::unique_ptr<GatewaySession> session = make_session(options);
  std::lock_guard lock(session_mutex_);
  session_ = std::move(session);
}

CallResult GatewayClient::call_rpc_json(std::string_view service, std::string_view method, const host::Value& args,
                                        bool stream, std::string_view channel_key, uint64_t service_type) {
  host::Value meta = host::Value::dict({{"service_name", std::string(service)},
                                        {"method_name", std::string(method)},
                                        {"channel_key", std::string(channel_key)},
                                        {"service_type", std::to_string(service_type)},
                                        {"stream", stream}});
  std::unique_lock lock(session_mutex_);
  if (!session_) throw host::RuntimeError("the gateway client has no session");
  session_->send_request(meta, args);
  // The lock goes with the stream and is released when the stream is destroyed, so a thread must
  // drop its stream before it calls this client again.
  if (stream) return ReplyStream(std::move(lock), *session_);
  GatewayReply reply = *session_->next_reply();
  while (session_->next_reply()) {
  }
  return reply;
}

}  // namespace corvanta::mod::tradeapi::sdk::client
