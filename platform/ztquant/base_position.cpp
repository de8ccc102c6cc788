/*
 * Starts a position with its code and a NaN price, and reaches the current run's environment on
 * each call.
 */
#include "ztquant/base_position.hpp"

#include <limits>
#include <utility>

namespace ztquant {

BasePosition::BasePosition(std::string order_book_id)
    : order_book_id_(std::move(order_book_id)), last_price_(std::numeric_limits<double>::quiet_NaN()) {}

BasePosition::~BasePosition() = default;

Environment& BasePosition::env() { return Environment::get_instance(); }

}  // namespace ztquant
