#pragma once
// The sign-in plugin's state for the life of the process and what it needs
// from the running application.
//
// Lock order, everywhere: shutdown_signal, csrf_state, pkce, access_token.
// No task waits for an earlier slot while it holds a later one.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "loopback_server.hpp"
#include "nimbo_plugin_auth/auth.hpp"
#include "nimbo/command.hpp"
#include "nimbo/result.hpp"
#include "nimbo/shell.hpp"
#include "oauth_client.hpp"
#include "pkce.hpp"

namespace nimbo_plugin_auth {

// An optional value behind its own mutex. Tasks run on the runtime's growing
// pool, so a task waiting here never starves another.
template <class T>
class Slot {
 public:
  class Guard {
   public:
    Guard(std::mutex& mu, std::optional<T>& value) : lock_(mu), value_(value) {}
    std::optional<T>& operator*() { return value_; }
    std::optional<T>* operator->() { return &value_; }
    // Lets go before the end of the scope; the value must not be used after.
    void unlock() { lock_.unlock(); }

   private:
    std::unique_lock<std::mutex> lock_;
    std::optional<T>& value_;
  };
  Guard lock() { return Guard(mu_, value_); }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

// The shared end of a listener's stop signal. stop() closes the listening
// socket at once when the listener is bound, so the port is free when it
// returns; a listener that binds after stop() closes its socket at once.
class ListenerControl {
 public:
  void stop();
  // Registers how to close the bound socket; runs it at once when stopped.
  void attach(std::function<void()> close);
  // The listener has ended: nothing to close any more.
  void detach();
  bool stopped() const;

 private:
  mutable std::mutex mu_;
  bool stopped_ = false;
  std::function<void()> close_;
};

// The sending end of a one-shot stop signal: fired explicitly, or when it is
// dropped or replaced. Firing a signal whose listener has ended does nothing.
class StopSender {
 public:
  explicit StopSender(std::shared_ptr<ListenerControl> control) : control_(std::move(control)) {}
  StopSender(StopSender&& other) noexcept : control_(std::move(other.control_)) {}
  StopSender& operator=(StopSender&& other) noexcept;
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { fire(); }
  void fire();

 private:
  std::shared_ptr<ListenerControl> control_;
};

// What the plugin needs from the running application. plugin.cpp adapts
// nimbo::AppHandle to it.
class AuthHost {
 public:
  virtual ~AuthHost() = default;
  // An event to every window.
  virtual nimbo::Result<void> emit(const std::string& event, const nimbo::json& payload) = 0;
  // Gives the window "main" the keyboard focus, which brings it to the front.
  virtual nimbo::Result<void> focus_main() = 0;
};

using BrowserOpener = std::function<nimbo::Result<void>(const std::string& url)>;


// What the product fixes and tests replace.
struct AuthEnvironment {
  std::string listener_address = kListenerAddress;
  // Bounds the whole token request; a provider that never answers must not
  // keep the browser, and every later login, waiting.
  std::chrono::milliseconds token_timeout{30000};
  // How long a listener retries a bind that finds its address in use (the
  // listener it replaces may still be closing its socket).
  std::chrono::milliseconds bind_retry{1000};
  ServerLimits listener_limits;
  RandomSource random = system_random();
  BrowserOpener open_browser = nimbo::open_in_system_browser;
};

struct AuthState {
  AuthState(AuthConfig config, OAuthClient client, AuthEnvironment env)
      : config(std::move(config)), client(std::move(client)), env(std::move(env)) {}

  const AuthConfig config;
  const OAuthClient client;
  const AuthEnvironment env;

  Slot<StopSender> shutdown_signal;  // the running listener's stop signal
  Slot<std::string> csrf_state;      // the latest login's state
  Slot<PkcePair> pkce;               // the latest login's PKCE pair
  Slot<std::string> access_token;    // the last sign-in's access token

  // Whether the running listener has logged a callback without the pending
  // state: once is enough, and any local process could otherwise fill the
  // log by sending them.
  std::atomic<bool> mismatch_logged{false};
};

// Copies the configuration and builds the OAuth client from it.
nimbo::Result<std::shared_ptr<AuthState>> make_auth_state(AuthConfig config, AuthEnvironment env = {});

}  // namespace nimbo_plugin_auth
