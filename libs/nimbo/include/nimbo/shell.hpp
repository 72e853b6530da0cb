#pragma once
// The system-browser opener.
#include <string>

#include "nimbo/result.hpp"

namespace nimbo {

// Opens an address with the desktop's opener (xdg-open), started from an
// argument list, never a shell, so nothing in the address is interpreted.
// Returns once the opener is started; its exit is reaped in the background.
Result<void> open_in_system_browser(const std::string& url);

}  // namespace nimbo
