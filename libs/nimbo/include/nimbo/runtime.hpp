#pragma once
// The task runtime: every command runs as a task here, never on the GTK main
// thread. Tasks may block (locks, network); the pool grows instead of
// starving, and idle threads retire.
#include <functional>

namespace nimbo::runtime {

using Task = std::function<void()>;

// Runs task on a worker thread; returns at once. The handle is not kept.
void spawn(Task task);
// Runs task on the blocking pool (file reads and other blocking work).
void spawn_blocking(Task task);

}  // namespace nimbo::runtime
