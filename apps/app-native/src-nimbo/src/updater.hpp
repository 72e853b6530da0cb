#pragma once
// Update commands share one lock so two installs cannot run at once.
#include <mutex>

namespace app::updater {

struct State {
  std::mutex install_lock;
};

}  // namespace app::updater
