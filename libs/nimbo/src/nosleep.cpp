// The "nosleep" plugin: block {noSleepType} and unblock, over GDBus. Every
// bus is a private connection of ours, so a bus that goes away ends only our
// calls (GLib's shared bus connections end the process when they close).
#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "glib_ptr.hpp"
#include "nimbo/plugins.hpp"
#include "nimbo/runtime.hpp"
#include "nosleep_internal.hpp"
#include "plugin_command.hpp"
#include "nimbo/unique_fd.hpp"

namespace nimbo {
namespace detail {
namespace {

// Keeps the machine or its display awake by holding inhibitors obtained over D-Bus. The plugin's
// dispatcher hands each command to a runtime task, and those tasks share one Inhibitor, created at
// the first block or unblock. The Inhibitor keeps a separate slot and mutex for each kind: a
// descriptor for system sleep, a cookie with its connection for the display. A filled slot means
// that kind is held, and unblock empties both. This timeout, five seconds, applies to each method
// call.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kReason = "Recording in progress";

// A private connection is closed explicitly: its socket and worker go now,
// not whenever the last internal reference does.
struct ConnectionClose {
  // The closed check avoids a second close when the bus has already gone; the reference is dropped
  // in either case.
  void operator()(GDBusConnection* c) const {
    if (!g_dbus_connection_is_closed(c)) g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionClose>;
using FdList = glib::Ref<GUnixFDList>;
using glib::ErrorSlot;
using glib::Variant;

std::mutex g_buses_mu;
BusAddresses g_buses;

// An empty address is looked up through GLib for the given bus type, while a non-empty one is used
// as it stands. bus_name serves only the error messages.
Result<Connection> connect(const std::string& address, GBusType type, const char* bus_name) {
  std::string where = address;
  if (where.empty()) {
    ErrorSlot err;
    glib::GChars found(g_dbus_address_get_for_bus_sync(type, nullptr, err.out()));
    if (!found) return fail(fmt::format("cannot reach the {} bus: {}", bus_name, err.message()));
    where = found.get();
  }
  ErrorSlot err;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, err.out());
  if (!conn) return fail(fmt::format("cannot reach the {} bus: {}", bus_name, err.message()));
  // Set before the connection is handed out, so that losing the bus shows up as failed calls
  // rather than ending the process.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  return Connection(conn);
}

}  // namespace

// logind keeps the inhibitor while this descriptor is open.
struct Inhibitor::System {
  UniqueFd fd;
};

// The screen saver ties the cookie to the connection that asked for it.
struct Inhibitor::Display {
  Connection conn;
  guint32 cookie = 0;
};

// Affects inhibitors built afterwards; one that exists keeps the copy it was given. For the
// plugin, this has to run before its first block or unblock command.
void set_nosleep_buses(BusAddresses buses) {
  std::lock_guard lock(g_buses_mu);
  g_buses = std::move(buses);
}

BusAddresses nosleep_buses() {
  std::lock_guard lock(g_buses_mu);
  return g_buses;
}

Inhibitor::Inhibitor(BusAddresses buses) : buses_(std::move(buses)) {}
Inhibitor::~Inhibitor() = default;

// The kind's mutex stays locked through the whole exchange, so two simultaneous requests cannot
// both take an inhibitor: the second waits, then finds the slot filled. The slot is filled last,
// so a failure leaves it empty and a later call can try again.
Result<void> Inhibitor::block(const std::string& no_sleep_type, const std::string& app_name) {
  if (no_sleep_type == kPreventSystemSleep) {
    std::lock_guard lock(system_mu_);
    if (system_) return {};
    auto conn = connect(buses_.system, G_BUS_TYPE_SYSTEM, "system");
    if (!conn) return fail(conn.error());
    ErrorSlot err;
    GUnixFDList* out_fds = nullptr;
    // g_variant_new returns a floating reference that the call consumes, so the arguments need no
    // release here. The connection may close when this branch returns, because the descriptor
    // alone keeps the inhibitor.
    auto reply = Variant::adopt(g_dbus_connection_call_with_unix_fd_list_sync(
        conn->get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit", g_variant_new("(ssss)", "idle:sleep", app_name.c_str(), kReason, "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &out_fds, nullptr, err.out()));
    // Adopted before the reply is checked, so the list is released on the error returns as well.
    auto fds = FdList::adopt(out_fds);
    if (!reply) return fail(fmt::format("cannot inhibit system sleep: {}", err.message()));
    gint32 index = -1;
    // A D-Bus "h" value is an index into the descriptor list sent with the message, not a
    // descriptor itself, hence the range check before it is used.
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get()))
      return fail("cannot inhibit system sleep: no descriptor in the answer");
    ErrorSlot fd_err;
    // g_unix_fd_list_get returns a duplicate that the caller owns, so it stays open after the list
    // is released and must be stored in the slot to be closed later.
    int fd = g_unix_fd_list_get(fds.get(), index, fd_err.out());
    if (fd < 0) return fail(fmt::format("cannot inhibit system sleep: {}", fd_err.message()));
    system_ = std::make_unique<System>();
    system_->fd.reset(fd);
    return {};
  }
  if (no_sleep_type == kPreventDisplaySleep) {
    std::lock_guard lock(display_mu_);
    if (display_) return {};
    auto conn = connect(buses_.session, G_BUS_TYPE_SESSION, "session");
    if (!conn) return fail(conn.error());
    ErrorSlot err;
    auto reply = Variant::adopt(g_dbus_connection_call_sync(conn->get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                              "org.freedesktop.ScreenSaver", "Inhibit",
                                              g_variant_new("(ss)", app_name.c_str(), kReason), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, err.out()));
    if (!reply) return fail(fmt::format("cannot inhibit the screen saver: {}", err.message()));
    // Cookie and connection are put together in a local object first, so display_ never holds one
    // without the other. The connection has to move in here, or it would close on return and could
    // take the inhibitor with it.
    auto held = std::make_unique<Display>();
    g_variant_get(reply.get(), "(u)", &held->cookie);
    held->conn = std::move(conn.value());
    display_ = std::move(held);
    return {};
  }
  return fail(fmt::format("unknown variant `{}`, expected `{}` or `{}`", no_sleep_type, kPreventSystemSleep,
                          kPreventDisplaySleep));
}

// Both slots are emptied under their locks and released afterwards, so no mutex is held during the
// bus call and a new block can start afresh. With nothing held it succeeds without touching a bus.
Result<void> Inhibitor::unblock() {
  std::unique_ptr<System> system;
  std::unique_ptr<Display> display;
  {
    std::lock_guard lock(system_mu_);
    system = std::move(system_);
  }
  {
    std::lock_guard lock(display_mu_);
    display = std::move(display_);
  }
  system.reset();  // closing the descriptor ends logind's inhibitor
  if (!display) return {};
  ErrorSlot err;
  // Sent on the connection that obtained the cookie, since the cookie belongs to that client. The
  // local display object closes this connection on return, whether or not the call succeeded.
  auto reply = Variant::adopt(g_dbus_connection_call_sync(display->conn.get(), "org.freedesktop.ScreenSaver",
                                            "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "UnInhibit",
                                            g_variant_new("(u)", display->cookie), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            kCallTimeoutMs, nullptr, err.out()));
  // Dropping the connection also ends the inhibitor for a screen saver that
  // tracks its clients, so nothing is left held after a failed call.
  if (!reply) return fail(fmt::format("cannot release the screen saver: {}", err.message()));
  return {};
}

}  // namespace detail

namespace plugins {

Plugin nosleep() {
  // A shared pointer to a shared pointer: the outer one is a slot common to the copies of get, the
  // inner one stays null until get fills it under the mutex. Creation is delayed so that the bus
  // addresses are read at first use.
  auto inhibitor = std::make_shared<std::shared_ptr<detail::Inhibitor>>();
  auto mu = std::make_shared<std::mutex>();
  auto get = [inhibitor, mu] {
    std::lock_guard lock(*mu);
    if (!*inhibitor) *inhibitor = std::make_shared<detail::Inhibitor>(detail::nosleep_buses());
    return *inhibitor;
  };
  Plugin plugin;
  plugin.name = "nosleep";
  plugin.dispatch = [get](AppHandle& app, Invoke invoke) {
    const std::string cmd = detail::plugin_command(invoke.command(), "nosleep");
    if (cmd == "block") {
      std::string app_name = app.context().package.name;
      // The bus calls can block for seconds, so they run in a task and not in the dispatcher. The
      // task owns copies of the name and the inhibitor pointer, and so does not depend on the app
      // reference outliving the dispatch.
      runtime::spawn([invoke, cmd, app_name, inhibitor = get()] {
        Args args(cmd, invoke.args());
        auto type = args.string("noSleepType");
        if (!type) return invoke.reject(type.error());
        auto done = inhibitor->block(type.value(), app_name);
        if (!done) return invoke.reject(done.error());
        invoke.resolve(nullptr);
      });
    } else if (cmd == "unblock") {
      runtime::spawn([invoke, inhibitor = get()] {
        auto done = inhibitor->unblock();
        if (!done) return invoke.reject(done.error());
        invoke.resolve(nullptr);
      });
    } else {
      invoke.reject(command_not_found(invoke.command()));
    }
  };
  return plugin;
}

}  // namespace plugins
}  // namespace nimbo
