// The display tables of the measure keys: names, descriptions and the keys shown as
// percentages. The texts are stored results' labels and stay as they are, byte for byte.
#include "corvanta/mod/zentro/modules/vlcelery_utils/Yieldscope.hpp"

namespace corvanta::mod::zentro::modules::vlcelery_utils {

// Refills the member on each call and returns a reference to it, so references to single elements
// should not be kept across calls. The keys are whole strings: "alpha" is listed, while "alpha+"
// and "alpha-" are separate keys that a lookup here does not find.
const std::vector<std::string>& Yieldscope::percent_keys() {
  percent_key_list_ = {"win_rate", "benchmark_win_rate", "annual_yield", "max_drawdown", "alpha"};
  return percent_key_list_;
}

// Pairs each measure key with its short label in a vector, which keeps the written order but needs
// a scan to find a key. The keys must match those the measures store their results under, such as
// "beta+" and "beta-" in dual_beta, or a result has no label. A new measure needs an entry here
// and in measure_descriptions.
const std::vector<std::pair<std::string, std::string>>& Yieldscope::measure_names() {
  measure_name_dict_ = {
      {"standard", "标准差"},
      {"yield", "策略收益率"},
      {"annual_yield", "年化收益率"},
      {"average_yield", "平均收益率"},
      {"win_rate", "胜率"},
      {"benchmark_win_rate", "相对基准胜率"},
      {"average_loss_yield", "平均亏损率"},
      {"average_win_yield", "平均盈利率"},
      {"average_win_loss_ratio", "平均盈亏比"},
      {"win_times", "盈利次数"},
      {"loss_times", "亏损次数"},
      {"trade_times", "交易次数"},
      {"max_drawdown", "历史最大回撤"},
      {"win_loss_ratio", "盈亏比"},
      {"volatility", "策略收益波动率"},
      {"benchmark_volatility", "基准收益波动率"},
      {"max_volatility", "区间波动率"},
      {"beta", "贝塔"},
      {"beta+", "贝塔+"},
      {"beta-", "贝塔-"},
      {"alpha", "阿尔法"},
      {"alpha+", "阿尔法+"},
      {"alpha-", "阿尔法-"},
      {"treynor_ratio", "特雷诺比率"},
      {"kelly_score", "科里值"},
      {"information_ratio", "信息比率"},
      {"sharpe_ratio", "夏普比率"},
      {"calmar_ratio", "卡马比率"},
      {"top5Win_ratio", "前5%收益占比"},
      {"benchmark_annual_yield", "沪深300基准年收益率"},
      {"benchmark_yield", "基准(hs300)收益率"},
      {"sortino", "索提诺比率"},
      {"downside_risk", "策略收益下行波动率"},
      {"tracking_error", "跟踪误差"},
      {"average_extra_yield", "平均超额收益率"},
      {"exceed_annual_yield", "超额年化收益率"},
      {"stock_score", "股票评分标准"},
      {"futures_score", "期货评分标准"},
  };
  return measure_name_dict_;
}

// Holds the same keys as measure_names but in another order, so the two tables must be joined by
// key and not by position. The fifth entry here is "benchmark_yield", for example, while the fifth
// entry there is "win_rate".
const std::vector<std::pair<std::string, std::string>>& Yieldscope::measure_descriptions() {
  // Some texts spell out a formula that is computed elsewhere, such as the one for "alpha", which
  // follows alpha_along. Nothing ties the two together, so a changed calculation leaves the text
  // here as it was.
  measure_descp_ = {
      {"standard", "标准差"},
      {"yield", "策略收益率"},
      {"annual_yield", "年化收益率"},
      {"average_yield", "平均收益率"},
      {"benchmark_yield", "基准(hs300)收益率"},
      {"benchmark_annual_yield", "沪深300基准年收益率"},
      {"win_rate", "胜率"},
      {"benchmark_win_rate", "单日收益率大于单日基准收益率的天数/总天数"},
      {"average_loss_yield", "平均亏损率=总亏损率/亏损次数"},
      {"average_win_yield", "平均盈利率=总盈利率/盈利次数"},
      {"average_win_loss_ratio", "平均盈亏比=平均盈利率/平均亏损率"},
      {"win_times", "盈利次数"},
      {"sortino", "索提诺比率"},
      {"downside_risk", "策略收益下行波动率"},
      {"tracking_error", "跟踪误差"},
      {"loss_times", "亏损次数"},
      {"trade_times", "交易次数"},
      {"max_drawdown", "最大回撤"},
      {"win_loss_ratio", "盈亏比"},
      {"volatility", "策略收益波动率=sqrt( sum( (策略每日收益率 - 策略每日平均收益率)^2 )/(n-1))"},
      {"benchmark_volatility", "基准收益波动率"},
      {"max_volatility", "区间波动率，(最大总资产-最小总资产)/最小总资产"},
      {"beta",
       "表示投资的系统性风险，反映了策略对大盘变化的敏感性,beta= "
       "策略每日收益与基准每日收益的协方差/基准每日收益的方差"},
      {"beta+", "回测期间，大盘涨的日期，策略的beta值，表示大盘上行时策略与大盘的关系"},
      {"beta-", "回测期间，大盘跌的日期，策略的beta值，表示大盘下行时策略与大盘的关系"},
      {"alpha",
       "非系统性风险alpha,是投资者获得与市场波动无关的回报，一般用来度量投资者的投资技艺,alpha=策略年化收益率-"
       "策略无风险收益-beta*(基准年化收益率-策略无风险收益)"},
      {"alpha+", "回测期间，大盘涨的日期，策略的alpha值"},
      {"alpha-", "回测期间，大盘跌的日期，策略的alpha值"},
      {"treynor_ratio", "含有系统风险的考虑, T = [策略年化收益率 − 策略无风险收益] / beta"},
      {"kelly_score",
       "一是赢的次数更多，二是每次赢都比输的时候多很多， 公式为: f = p – q/b 其中 p=胜率, q = 败率 = 1–p, b = 平均获利 "
       "/ 平均损失"},
      {"information_ratio",
       "信息率，用以衡量每单位的非系统风险（主动风险）可得到的超额报酬（主动报酬），简言之，就是策略的选股能力, "
       "IR=(策略每日收益 − 基准每日收益)的年化均值 / (策略每日收益 − 基准每日收益)的年化标准差"},
      {"sharpe_ratio",
       "夏普比率。表示每承受一单位总风险，会产生多少的超额报酬，可以同时对策略的收益与风险进行综合考虑.(策略年化收益率-"
       "策略无风险收益)/策略收益波动率"},
      {"calmar_ratio", "Calmar比率描述的是收益和最大回撤之间的关系。计算方式为年化收益率与历史最大回撤之间的比率"},
      {"top5Win_ratio", "前5%收益占比, 收益>0且最高的前5%收益和占所有收益>0的收益比例"},
      {"average_extra_yield", "收益率相对于基准的超额收益率的均值"},
      {"exceed_annual_yield", "超额年化收益率"},
      {"stock_score", "股票评分标准0.3夏普比率0.3超额收益率0.15年化波动率0.25最大回撤"},
      {"futures_score", "期货评分标准0.4夏普比率0.4年化收益率0.2最大回撤"},
  };
  return measure_descp_;
}

}  // namespace corvanta::mod::zentro::modules::vlcelery_utils
