/*
 * Logs a futures account in at its broker's gateway and sends later calls with the keys that login
 * returned. The constructor encrypts the password and gathers the terminal information before it
 * opens the session, because the login request carries both. make_session then fetches the
 * platform's credentials, picks a site, runs the handshake, sends the account login and stores the
 * keys. call_rpc reads those keys for its calls. The keys, broker entry and site are shared
 * between threads and are read and written under login_mutex_.
 */
#include "corvanta/mod/tradeapi/sdk/gatewire.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "corvanta/mod/tradeapi/ctp/datacollect.hpp"
#include "corvanta/mod/tradeapi/sdk/common/encryption.hpp"
#include "corvanta/mod/zentro/setting.hpp"
#include "corvanta/mod/zentro/utils/paths.hpp"
#include "corvanta/mod/zentro/utils/ztrpc.hpp"
#include "corvanta/utils/logger.hpp"
#include "host/base64.hpp"
#include "host/error.hpp"
#include "host/json.hpp"
#include "host/md5.hpp"
#include "host/utf8.hpp"

namespace corvanta::mod::tradeapi::sdk::gatewire {
namespace {

using common::encryption::EncryptionBase64;
using common::encryption::EncryptionDesBase64;

// Formats the low 48 bits as six bytes, highest first: 0x0A1B2C3D4E5F gives "0a:1b:2c:3d:4e:5f".
// Higher bits are dropped by the mask.
std::string mac_text(uint64_t address) {
  std::string out;
  for (int shift = 40; shift >= 0; shift -= 8) {
    out += fmt::format("{}{:02x}", out.empty() ? "" : ":", (address >> shift) & 0xFF);
  }
  return out;
}

// C++ division rounds toward zero, so a negative key with a remainder needs one less: -150 / 100
// is -1, but the floor is -2.
int64_t floor_div_100(int64_t key) {
  int64_t quotient = key / 100;
  return (key % 100 != 0 && key < 0) ? quotient - 1 : quotient;
}

// The auth object of the platform's credentials: Base16 of the UTF-8 text of JSON.
host::Value auth_object(const host::Value& credentials) {
  // Each layer is checked before the next is read: Base16 to bytes, bytes as UTF-8, then JSON that
  // must be an object. The error texts leave the content out, since it holds the auth code.
  std::string text = host::base16_decode(credentials.at("data").as_str());
  if (!host::is_valid_utf8(text)) throw host::ValueError("the platform's trading credentials are not UTF-8 text");
  host::Value auth = host::json_loads(text);
  if (!auth.is_dict()) throw host::ValueError("the platform's trading credentials are not a JSON object");
  return auth;
}

// md5(user id + exp + version), characters 9 to 16: made at each login, never stored.
std::string auth_code_key(const std::string& user_id, const host::Value& credentials) {
  // Eight characters are taken because the DES codec needs a token of exactly 8 bytes. `exp` has
  // to come from the same reply as the credentials' `data`, or the auth code will not decrypt.
  return host::md5_hex(user_id + credentials.at("exp").as_str() + std::string(zentro::utils::kPackageVersion))
      .substr(8, 8);
}

// Makes the form of the login request that may be logged. A new sensitive field in login_request
// must be added to this list, or it reaches the log readable.
host::Value masked_login(host::Value request) {
  host::Value& login = request.at("login");
  for (const char* secret : {"trade_password", "collect_info", "client_info"}) {
    login.as_dict().set(secret, utils::kMaskedValue);
  }
  return request;
}

}  // namespace

// Traced for 1234567: the channel key is "12345", its second and third characters are "23", and
// the service type is 2^23 = 8388608. For 950 the channel key is "9", which has no second
// character, so the key is refused.
LoginKeys login_keys(int64_t investor_key) {
  std::string channel = std::to_string(floor_div_100(investor_key));
  std::string digits = channel.size() < 2 ? "" : channel.substr(1, 2);
  bool ok = !digits.empty();
  int exponent = 0;
  for (char c : digits) {
    ok = ok && c >= '0' && c <= '9';
    exponent = exponent * 10 + (c - '0');
  }
  // A shift by 64 or more is undefined for a 64-bit value, so the exponent stops at 63: key 17000
  // gives channel "170" and exponent 70, and fails here.
  if (!ok || exponent > 63) {
    throw host::ValueError("the login's investor_key {} gives the channel key {}, which names no service type",
                           investor_key, channel);
  }
  return LoginKeys{investor_key, channel, uint64_t{1} << exponent};
}

std::string GatewayClient::password_key() {
  host::Value key = zentro::setting().confile().get("password_key");
  if (key.is_none()) throw host::ValueError("the setting password_key is not set");
  if (!key.is_str()) throw host::ValueError("the setting password_key must be text");
  return key.as_str();
}

GatewayClient::GatewayClient(std::string broker_id, std::string account_id, std::string_view password)
    : client::GatewayClient(host::None, host::None, host::None, host::None),
      broker_id_(std::move(broker_id)),
      account_id_(std::move(account_id)),
      password_(EncryptionDesBase64::encode(password, password_key())),
      system_info_(get_system_info()) {
  // Runs in this constructor's body, when password_ and system_info_ are set and the virtual
  // make_session resolves to this class.
  open_session();
}

SystemInfo GatewayClient::get_system_info() {
  std::string client_info = fmt::format("mac={}|osv={}|clientver={}", mac_text(ctp::datacollect::hardware_address()),
                                        ctp::datacollect::platform_description(), zentro::utils::kPackageVersion);
  return SystemInfo{EncryptionBase64::encode(ctp::datacollect::get_system_info()), std::move(client_info)};
}

// Reads the stored broker entry, so make_session must have set qsinfo_ first. The caller must not
// hold login_mutex_, because qsinfo() locks it and the mutex is not recursive.
host::Value GatewayClient::login_request(const std::string& user_id) const {
  host::Dict qsinfo = this->qsinfo();
  host::Value login = host::Value::dict({{"investor_id", account_id_},
                                         {"trade_password", password_},
                                         {"collect_info", system_info_.collect_info},
                                         {"client_info", system_info_.client_info},
                                         {"is_auto_confirm", true}});
  return host::Value::dict(
      {{"client_id", user_id}, {"qsid", qsinfo.at("qsid")}, {"wtid", qsinfo.at("wtid")}, {"login", login}});
}

void GatewayClient::keep_login(const host::Value& data) {
  const host::Value& key = data.at("login").at("investor_key");
  // A JSON true is refused explicitly, so that it is not taken for a number.
  if (!key.is_int() || key.is_bool()) throw host::ValueError("the login's investor_key is not an integer");
  // Worked out before the lock is taken: a key that login_keys refuses throws here and leaves the
  // stored keys as they were.
  LoginKeys keys = login_keys(key.as_int());
  std::lock_guard lock(login_mutex_);
  keys_ = std::move(keys);
}

std::unique_ptr<client::GatewaySession> GatewayClient::make_session(const client::SessionOptions& options) {
  std::string user_id = zentro::utils::get_user_id();
  zentro::utils::Reply reply = zentro::utils::zt_api().call("trade_api", host::Dict{{"atype", "futures"}});
  // Refers into `reply`, which must therefore live until the auth code's key has been derived
  // below.
  const host::Value& credentials = std::get<host::Value>(reply);
  host::Value auth = auth_object(credentials);
  BrokerSite chosen = select_site_auto(broker_id_);
  {
    // Stored before the login because login_request reads qsinfo_. The lock ends with this block,
    // so readers do not wait for the network steps that follow. If a later step fails, the new
    // broker entry and site stay stored.
    std::lock_guard lock(login_mutex_);
    qsinfo_ = chosen.qsinfo;
    site_ = chosen.site;
  }
  auto session =
      std::make_unique<client::GatewaySession>(chosen.site.ip, static_cast<int>(chosen.site.port), kBegin, options);
  session->protocol_comfirm();
  session->protocol_auth();
  // decode_once keeps this login's key out of the process-wide key store, whose entries are never
  // removed and would otherwise grow as `exp` changes.
  session->client_auth(
      EncryptionDesBase64::decode_once(auth.at("auth_code").as_str(), auth_code_key(user_id, credentials)));
  session->client_login(user_id, kProduct);
  host::Value request = login_request(user_id);
  utils::system_log().debug("futures login request", host::Dict{{"args", masked_login(request)}});
  host::Value meta = host::Value::dict({{"service_name", "rpc.account"}, {"method_name", "login"}});
  client::GatewayReply answer = session->request_json(meta, request);
  // A refused login ends here, before keep_login, so the keys of an earlier login are not
  // overwritten. make_return checks that the gateway's text is UTF-8 before it goes into the
  // message.
  if (answer.meta.error_code != 0) {
    throw host::ValueError("登录失败: {}", make_return(answer.meta, host::None).at("msg").as_str());
  }
  keep_login(answer.body);
  utils::user_log().info(fmt::format("登录券商[{}]账号[{}]成功", chosen.qsinfo.at("qsname").as_str(), account_id_));
  return session;
}

client::CallResult GatewayClient::call_rpc(std::string_view method_name, const host::Dict& args, bool stream,
                                           std::string_view service_name) {
  // One copy taken under the lock serves the whole call, so a login on another thread cannot mix
  // its channel key with the old investor key.
  LoginKeys keys = this->keys();
  host::Dict sent{{"investor_key", keys.investor_key}};
  // An investor_key in `args` changes only the field that is sent; channel key and service type
  // still come from the login.
  for (const auto& [name, value] : args) sent.set(name, value);
  return call_rpc_json(service_name, method_name, host::Value(std::move(sent)), stream, keys.channel_key,
                       keys.service_type);
}

host::Value GatewayClient::make_return(const client::ReplyMeta& meta, const host::Value& result) {
  // Checked even when the call succeeded, because the text goes into `msg` either way.
  if (!host::is_valid_utf8(meta.error_text)) throw host::ValueError("the gateway's error_text is not UTF-8");
  return host::Value::dict({{"success", meta.error_code == 0}, {"msg", meta.error_text}, {"result", result}});
}

// Returns a copy, so the caller can use the three keys together after the lock is released.
LoginKeys GatewayClient::keys() const {
  std::lock_guard lock(login_mutex_);
  return keys_;
}

host::Dict GatewayClient::qsinfo() const {
  std::lock_guard lock(login_mutex_);
  return qsinfo_;
}

SelectedSite GatewayClient::site() const {
  std::lock_guard lock(login_mutex_);
  return site_;
}

}  // namespace corvanta::mod::tradeapi::sdk::gatewire
