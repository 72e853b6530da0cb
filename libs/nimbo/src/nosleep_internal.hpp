#pragma once
// Keep-awake over D-Bus: logind's "idle:sleep" inhibitor on the system bus
// (held as long as the returned descriptor is open) and the ScreenSaver
// inhibitor on the session bus (held by cookie on our connection).
#include <memory>
#include <mutex>
#include <string>

#include "nimbo/result.hpp"

namespace nimbo::detail {

inline constexpr const char* kPreventSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr const char* kPreventDisplaySleep = "PreventUserIdleDisplaySleep";

// D-Bus addresses ("unix:path=…"); empty means the standard bus.
struct BusAddresses {
  std::string system;
  std::string session;
};

// The addresses the "nosleep" plugin's inhibitor uses (tests point it at a
// private bus).
void set_nosleep_buses(BusAddresses buses);
BusAddresses nosleep_buses();

class Inhibitor {
 public:
  explicit Inhibitor(BusAddresses buses = {});
  ~Inhibitor();
  Inhibitor(const Inhibitor&) = delete;
  Inhibitor& operator=(const Inhibitor&) = delete;

  // Takes the inhibitor of that kind (once; a second block of a held kind
  // changes nothing). app_name is shown by the system as who holds it.
  Result<void> block(const std::string& no_sleep_type, const std::string& app_name);
  // Releases whatever is held; the first failure is reported, but nothing
  // stays held either way.
  Result<void> unblock();

 private:
  struct System;
  struct Display;
  BusAddresses buses_;
  std::mutex system_mu_;
  std::unique_ptr<System> system_;
  std::mutex display_mu_;
  std::unique_ptr<Display> display_;
};

}  // namespace nimbo::detail
