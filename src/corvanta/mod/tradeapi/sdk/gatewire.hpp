// The futures account's broker gateway client: it finds the account's broker and a
// gateway site from the broker directory, logs the account in over the gateway session
// and sends the futures trading API's calls with the login's keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/client.hpp"
#include "host/value.hpp"

namespace corvanta::mod::tradeapi::sdk::gatewire {

// One gateway site of a broker, as selection hands it on.
struct SelectedSite {
  std::string ip;
  int64_t port = 0;
};

// The broker entry (every attribute of the broker's element) and the site drawn for it.
struct BrokerSite {
  host::Dict qsinfo;
  SelectedSite site;
};

// Where the broker directory lies: keys of the settings file, each with a default on the
// directory's documented paths.
struct DirectorySettings {
  std::string qs_info_url;
  // Its one "{}" is the broker id's place, percent-encoded as the query value of qsidList.
  std::string qs_site_url;
};

// The terminal information of a futures login, in the order it is sent.
struct SystemInfo {
  std::string collect_info;
  std::string client_info;
};

// The three keys of a login that every later call carries.
struct LoginKeys {
  int64_t investor_key = 0;
  std::string channel_key;
  uint64_t service_type = 0;
};

// The keys of a login's `investor_key`: the channel key is its floor division by 100 as
// decimal text, the service type 2 to the power of that text's second and third
// characters (only the second when it has two). A key whose channel key has no exponent
// there, or whose power passes 64 bits, fails with a ValueError naming the key.
LoginKeys login_keys(int64_t investor_key);

// The futures client. Its directory operations are class operations that every client of
// the process shares, with the one broker cache; they take the class's lock, so that
// concurrent first calls fetch the list once.
//
// The trading password is kept only as the Base64 of its DES-ECB cipher text under the
// setting password_key: DES is weak, and is used only because the broker gateway requires
// it. The clear text is not kept; password_key, the auth-code key and the auth code never
// reach a log record or an error text.
class GatewayClient : public client::GatewayClient {
 public:
  static constexpr uint8_t kBegin = 0x0F;
  static constexpr std::string_view kProduct = "corvanta";

  // Logs in before it returns (see make_session); a failed login fails the construction.
  GatewayClient(std::string broker_id, std::string account_id, std::string_view password);

  // password_key: the settings file's key; a missing one fails naming the key.
  static std::string password_key();
  static SystemInfo get_system_info();

  // The base client's reply: `args` after the login's investor_key (which an
  // investor_key of `args` replaces), sent with the login's channel key and service type.
  client::CallResult call_rpc(std::string_view method_name, const host::Dict& args = {}, bool stream = false,
                              std::string_view service_name = "rpc.trader.futures");
  // {success, msg, result}; an error_text that is not UTF-8 fails with a ValueError.
  static host::Value make_return(const client::ReplyMeta& meta, const host::Value& result);

  const std::string& broker_id() const { return broker_id_; }
  const std::string& account_id() const { return account_id_; }
  const std::string& password() const { return password_; }
  const SystemInfo& system_info() const { return system_info_; }
  LoginKeys keys() const;
  host::Dict qsinfo() const;
  SelectedSite site() const;

  static constexpr double kRequestTimeout = 10;
  // The least similarity ratio at which a typed name that equals no broker's is taken.
  static constexpr double kLeastRatio = 0.6;

  static DirectorySettings settings();
  // get_qs_info: the broker cache (qsname → broker entry), fetched while it is empty.
  static host::Dict get_qs_info();
  // get_qs_site: the site list of the broker id `qsid`, fetched at every call.
  static host::List get_qs_site(std::string_view qsid);
  // select_site_auto: the broker that `broker_id` names and one of its sites at random.
  static BrokerSite select_site_auto(std::string_view broker_id);

  // For tests: forget the cache; draw the sites from `seed`.
  static void reset_cache();
  static void seed_site_choice(uint64_t seed);

 protected:
  std::unique_ptr<client::GatewaySession> make_session(const client::SessionOptions& options) override;

 private:
  host::Value login_request(const std::string& user_id) const;
  void keep_login(const host::Value& data);

  std::string broker_id_;
  std::string account_id_;
  std::string password_;
  SystemInfo system_info_;
  // Written by a login, read by calls on any thread.
  mutable std::mutex login_mutex_;
  LoginKeys keys_;
  host::Dict qsinfo_;
  SelectedSite site_;

  static std::mutex& mutex();
  static host::Dict& cache();
  static std::mt19937_64& random();
};

// The broker list's brokers by qsname (elements without one are left out); a text that is
// no well-formed XML fails with a ValueError.
host::Dict read_broker_list(std::string_view body);
// The site list of a site configuration (see get_qs_site).
host::List read_site_list(std::string_view body);

// The broker name `typed` means among `names`: one equal to it after trimming (Latin
// letters in either case), else the one best match of ratio at least kLeastRatio that no
// other name ties. Anything else fails with a ValueError naming the typed name and up to
// three closest names, so that no account is sent to a broker chosen on a guess.
std::string choose_broker(const std::vector<std::string>& names, std::string_view typed);

}  // namespace corvanta::mod::tradeapi::sdk::gatewire
