#pragma once
// A real AppHandle over an application without windows or a toolkit,
// enough for plugins whose commands never touch a window; and a call helper
// that waits for the settlement of a plugin command.
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "nimbo/app.hpp"

namespace nimbo::test {

// The context of the headless application: the package's names only.
inline Context headless_context(const std::string& identifier = "ai.marvek.brelo") {
  Context context;
  context.package.identifier = identifier;
  context.package.name = "MARVEK";
  context.package.version = "1.3.1";
  return context;
}

inline AppHandle headless_app(const std::string& identifier = "ai.marvek.brelo") {
  return nimbo::headless_app(headless_context(identifier));
}

struct Settled {
  bool ok = false;
  nlohmann::json payload;
};

// Sends one command to the plugin's dispatcher as the page would, under its
// full name "plugin:<name>|<cmd>", and waits for the answer (a hang ends at
// the limit with a failure of the caller's check).
inline Settled call(const Plugin& plugin, AppHandle& app, const std::string& cmd,
                    nlohmann::json args = nlohmann::json::object()) {
  auto done = std::make_shared<std::promise<Settled>>();
  auto answer = done->get_future();
  Invoke invoke("plugin:" + plugin.name + "|" + cmd, std::move(args), "main",
                [done](bool ok, nlohmann::json payload) { done->set_value({ok, std::move(payload)}); });
  plugin.dispatch(app, invoke);
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return {false, "no answer within a minute"};
  return answer.get();
}

}  // namespace nimbo::test
