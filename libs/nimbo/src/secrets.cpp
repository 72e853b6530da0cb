// The "secrets" plugin: get, set and delete of allow-listed secrets in the
// per-user protected store. Every call runs as a task; the store is opened
// (and the Secret Service probed) on the first call, never on the main thread.
#include <memory>
#include <mutex>

#include "nimbo/plugins.hpp"
#include "nimbo/runtime.hpp"
#include "secrets_store.hpp"

namespace nimbo::plugins {

Plugin secrets() {
  struct State {
    std::mutex mu;
    std::unique_ptr<secrets::SecretStore> store;
  };
  auto state = std::make_shared<State>();

  Plugin plugin;
  plugin.name = "secrets";
  plugin.dispatch = [state](AppHandle& app, Invoke call) {
    runtime::spawn([state, app, call] {
      secrets::SecretStore* store = nullptr;
      {
        std::lock_guard lock(state->mu);
        if (!state->store) {
          auto dir = app.local_data_dir();
          if (!dir) {
            call.reject(dir.error());
            return;
          }
          state->store = secrets::open_store(dir.value(), app.context().package.identifier);
        }
        store = state->store.get();
      }
      // The store serialises the operations itself.
      secrets::handle_command(*store, call);
    });
  };
  return plugin;
}

}  // namespace nimbo::plugins
