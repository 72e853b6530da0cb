#pragma once
// A window looked up by label. Every operation is safe from any thread: off
// the main thread it is posted to the event loop and waited for; on the main
// thread it runs at once. A window that is gone yields an error.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "nimbo/context.hpp"
#include "nimbo/json.hpp"
#include "nimbo/result.hpp"

namespace nimbo {

struct PhysicalPosition {
  double x = 0;
  double y = 0;
};
struct PhysicalSize {
  double width = 0;
  double height = 0;
};
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
};
struct NativeHandle {
  std::string kind;  // "x11"
  std::uint64_t id = 0;
};

namespace detail {
struct WindowState;
}

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowState> state);
  const std::string& label() const;

  Result<void> show();
  Result<void> hide();
  Result<void> close();    // like the user closing it: a close request first
  Result<void> destroy();  // at once, no close request
  Result<void> set_focus();
  Result<void> minimize();
  Result<void> start_dragging();
  Result<bool> is_visible();
  Result<double> scale_factor();
  Result<PhysicalPosition> inner_position();
  Result<PhysicalPosition> outer_position();
  Result<PhysicalSize> inner_size();
  Result<PhysicalSize> outer_size();
  Result<std::optional<Monitor>> current_monitor();
  // Logical sizes; they resolve once the window manager applied them (or
  // after a short time-out), so what is read afterwards is real.
  Result<void> set_size(LogicalSize size);
  Result<void> set_position(double x, double y);
  Result<void> set_min_size(std::optional<LogicalSize> size);
  Result<NativeHandle> native_handle();
  // An event to this window's page only.
  Result<void> emit(const std::string& event, const nimbo::json& payload);
  // The same; `heard` is then called on the main thread with whether one of
  // the page's listeners took it, so an event that nobody was there to hear
  // is not lost silently.
  Result<void> emit_heard(const std::string& event, const nimbo::json& payload,
                          std::function<void(bool heard)> heard);

 private:
  std::shared_ptr<detail::WindowState> state_;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind;
  // CloseRequested only: keep the window open.
  std::shared_ptr<bool> prevent_close;
};

}  // namespace nimbo
