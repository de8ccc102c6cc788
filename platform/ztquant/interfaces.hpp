// The engine's abstract services that a run's environment holds. Subsystems derive
// their concrete classes from these and add the operations their callers need.
#pragma once

namespace ztquant {

class AbstractDataProxy {
 public:
  virtual ~AbstractDataProxy() = default;
};

class AbstractDataSource {
 public:
  virtual ~AbstractDataSource() = default;
};

class AbstractBroker {
 public:
  virtual ~AbstractBroker() = default;
};

class AbstractPriceBoard {
 public:
  virtual ~AbstractPriceBoard() = default;
};

class AbstractPortfolio {
 public:
  virtual ~AbstractPortfolio() = default;
};

}  // namespace ztquant
