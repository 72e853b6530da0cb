#pragma once
// The splash window: shown at start; 4.5 s later the side panel replaces it.
#include <chrono>

#include "nimbo/app.hpp"

namespace app::splash {

inline constexpr std::chrono::nanoseconds kDelay = std::chrono::seconds(4) + std::chrono::nanoseconds(500'000'000);

nimbo::Result<void> setup_splash(nimbo::AppHandle& app);
// The splash thread's body.
void finish_splash(nimbo::Window splash, nimbo::Window main, std::chrono::nanoseconds delay = kDelay);

}  // namespace app::splash
