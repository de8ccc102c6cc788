// The phase of the run the current call comes from. The engine enters a phase around
// each callback it makes, so that code deep in the call can tell where it runs.
#pragma once

#include "ztquant/const.hpp"

namespace ztquant {

class ExecutionContext {
 public:
  // Enters `phase` until this object goes; phases nest.
  explicit ExecutionContext(EXECUTION_PHASE phase);
  ~ExecutionContext();
  ExecutionContext(const ExecutionContext&) = delete;
  ExecutionContext& operator=(const ExecutionContext&) = delete;

  // The innermost phase entered, GLOBAL outside any.
  static EXECUTION_PHASE phase();
};

}  // namespace ztquant
