#include "corvanta/mod/stock/data/data_proxy.hpp"

#include "host/error.hpp"

namespace corvanta::mod::stock::data {
namespace {

[[noreturn]] void not_provided(const char* operation) {
  throw host::NotImplementedError(std::string("DataProxy.") + operation);
}

}  // namespace

ztquant::BarPtr DataProxy::get_bar(const std::string&, const std::optional<ztquant::BarTime>&,
                                   const std::string&) const {
  not_provided("get_bar");
}

std::optional<double> DataProxy::get_prev_close(const std::string&, host::Timestamp, const std::string&) const {
  not_provided("get_prev_close");
}

std::optional<double> DataProxy::get_prev_settlement(const std::string&, host::Timestamp) const {
  not_provided("get_prev_settlement");
}

host::Timestamp DataProxy::get_previous_trading_date(host::Timestamp) const {
  not_provided("get_previous_trading_date");
}

std::vector<std::vector<double>> DataProxy::fast_history(const std::string&, int64_t, const std::string&,
                                                         const std::vector<std::string>&, host::Timestamp) const {
  not_provided("fast_history");
}

void DataProxy::fast_history_into(const std::string& order_book_id, int64_t intervals, const std::string& frequency,
                                  const std::string& field, host::Timestamp end, std::vector<double>& values) const {
  std::vector<std::vector<double>> columns =
      fast_history(order_book_id, intervals, frequency, std::vector<std::string>{field}, end);
  values = std::move(columns.at(0));
}

std::vector<double> DataProxy::fast_history(const std::string& order_book_id, int64_t intervals,
                                            const std::string& frequency, const std::string& field,
                                            host::Timestamp end) const {
  std::vector<double> values;
  fast_history_into(order_book_id, intervals, frequency, field, end, values);
  return values;
}

std::optional<double> DataProxy::get_dividend_by_book_date(const std::string&, host::Timestamp) const {
  not_provided("get_dividend_by_book_date");
}

std::optional<double> DataProxy::get_split_by_ex_date(const std::string&, host::Timestamp) const {
  not_provided("get_split_by_ex_date");
}

model::InstrumentPtr DataProxy::instrument_of(const std::string& order_book_id) const {
  model::InstrumentPtr instrument = instruments(order_book_id);
  if (!instrument) throw host::LookupError("no instrument for {}", host::py_repr_str(order_book_id));
  return instrument;
}

ztquant::BaseDataSource& DataProxy::data_source() const {
  if (!data_source_) throw host::RuntimeError("the data proxy has no data source");
  return *data_source_;
}

void install_data_proxy(ztquant::Environment& env, std::shared_ptr<DataProxy> proxy) {
  env.instruments = proxy;
  env.data_proxy = std::move(proxy);
}

DataProxy& data_proxy_of(const ztquant::Environment& env) {
  auto* proxy = dynamic_cast<DataProxy*>(env.data_proxy.get());
  if (proxy == nullptr) throw host::RuntimeError("the run has no data proxy");
  return *proxy;
}

DataProxy& current_data_proxy() { return data_proxy_of(ztquant::Environment::get_instance()); }

}  // namespace corvanta::mod::stock::data
