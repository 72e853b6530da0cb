// The sign-in plugin "auth" on the application builder: its setup hook
// manages the AuthState, its dispatcher runs the four commands as tasks, and
// the application handle serves as the host the listener's handlers emit
// events and focus "main" through.
#include "nimbo_plugin_auth/auth.hpp"

#include "auth_state.hpp"
#include "commands.hpp"

namespace nimbo_plugin_auth {
namespace {

class AppHandleHost final : public AuthHost {
 public:
  explicit AppHandleHost(nimbo::AppHandle app) : app_(std::move(app)) {}

  nimbo::Result<void> emit(const std::string& event, const nimbo::json& payload) override {
    return app_.emit(event, payload);
  }

  nimbo::Result<void> focus_main() override {
    auto main = app_.get_window("main");
    if (!main) return nimbo::fail("window main not found");
    return main->set_focus();
  }

 private:
  nimbo::AppHandle app_;
};

}  // namespace

nimbo::Plugin init_auth_plugin(AuthConfig config) {
  nimbo::Plugin plugin;
  plugin.name = "auth";
  plugin.dispatch = [](nimbo::AppHandle& app, nimbo::Invoke invoke) { dispatch_auth_command(app, std::move(invoke)); };
  plugin.setup = [config = std::move(config)](nimbo::AppHandle& app) { return setup_auth_plugin(app, config); };
  return plugin;
}

nimbo::Result<void> setup_auth_plugin(nimbo::AppHandle& app, const AuthConfig& config) {
  auto state = make_auth_state(config);
  if (!state) return nimbo::fail(state.error());
  app.manage<AuthState>(state.value());  // an AuthState already managed stays
  return {};
}

void dispatch_auth_command(nimbo::AppHandle& app, nimbo::Invoke invoke) {
  auto state = app.state<AuthState>();
  if (!state && is_auth_command(invoke.command())) {
    // The setup hook runs before any command can arrive.
    invoke.reject("state not managed: the auth plugin was not set up");
    return;
  }
  // An unknown name is refused there, state or not.
  dispatch_auth_command(std::move(state), std::make_shared<AppHandleHost>(app), std::move(invoke));
}

}  // namespace nimbo_plugin_auth
