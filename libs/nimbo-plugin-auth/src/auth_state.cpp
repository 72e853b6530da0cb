/*
 * Carries a stop request to a bound listener, whichever of the two comes first, and builds the
 * sign-in state. Stopping and attaching meet under one mutex, so each registered closer runs at
 * most once.
 */
#include "auth_state.hpp"

namespace nimbo_plugin_auth {

void ListenerControl::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  if (close_) {
    close_();
    close_ = nullptr;
  }
}

void ListenerControl::attach(std::function<void()> close) {
  std::lock_guard lock(mu_);
  if (stopped_) {
    close();
    return;
  }
  close_ = std::move(close);
}

void ListenerControl::detach() {
  std::lock_guard lock(mu_);
  close_ = nullptr;
}

bool ListenerControl::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    fire();
    control_ = std::move(other.control_);
  }
  return *this;
}

void StopSender::fire() {
  // Moving the pointer out leaves control_ null, so the destructor after an explicit fire finds
  // nothing left to stop.
  if (auto control = std::move(control_)) control->stop();
}

nimbo::Result<std::shared_ptr<AuthState>> make_auth_state(AuthConfig config, AuthEnvironment env) {
  auto client = build_oauth_client(config, env.listener_address);
  if (!client) return nimbo::fail(client.error());
  return std::make_shared<AuthState>(std::move(config), std::move(client.value()), std::move(env));
}

}  // namespace nimbo_plugin_auth
