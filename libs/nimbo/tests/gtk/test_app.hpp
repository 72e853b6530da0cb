#pragma once
// The application most GTK tests share: three hidden windows over a tiny
// front end, a dispatcher with a few probe commands, two plugins, a menu,
// and hooks that write down what they see. Built on first use.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace nimbo::test {

struct Records {
  std::mutex mu;
  std::vector<std::string> window_events;  // "<label>:<kind>"
  std::vector<std::string> menu_events;
  std::vector<std::string> plugin_setups;
  std::atomic<int> record_calls{0};
  bool prevent_close = false;  // main thread
  std::optional<Invoke> held;   // the call "hold" leaves open, main thread

  std::vector<std::string> take_window_events() {
    std::lock_guard lock(mu);
    return std::exchange(window_events, {});
  }
  bool saw_window_event(const std::string& e) {
    std::lock_guard lock(mu);
    return std::find(window_events.begin(), window_events.end(), e) != window_events.end();
  }
};

struct TestApp {
  std::optional<App> app;
  AppHandle handle() const { return app->handle(); }
  Context context;
  Records records;
  std::filesystem::path dir;          // scratch folder of this run
  std::filesystem::path opened_file;  // where the stand-in xdg-open writes its argument
  std::filesystem::path log_file;     // nimbo's log records of this run
};

// The shared application, built on the first call.
TestApp& shared();

// The test front end and context (also used by tests that build their own
// application).
std::vector<Asset> test_assets();
Context test_context();

std::string read_file(const std::filesystem::path& p);

}  // namespace nimbo::test
