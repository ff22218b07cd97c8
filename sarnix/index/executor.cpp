#include "sarnix/index/executor.h"

namespace sarnix {

std::shared_ptr<const Executor> Executor::single_thread() {
  static const std::shared_ptr<const Executor> executor(new Executor(1));
  return executor;
}

}  // namespace sarnix
