#pragma once
// Knobs of the single-instance claim that tests turn.
#include <chrono>

namespace nimbo::single_instance::detail {

// How long a second start keeps trying to reach a primary that holds the lock
// but has not bound its socket yet (3 s unless changed).
void set_connect_window(std::chrono::milliseconds window);

}  // namespace nimbo::single_instance::detail
