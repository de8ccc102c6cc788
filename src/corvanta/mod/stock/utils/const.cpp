#include "corvanta/mod/stock/utils/const.hpp"
