/*
 * Tests the sleep inhibitor and its plugin against real D-Bus traffic without touching the
 * machine's own buses. PrivateBus starts a dbus-daemon in a temporary folder, FakeServices
 * connects to it from its own thread and answers as logind or the screen saver, and the inhibitor
 * under test is given that bus's address. Each call the fakes receive is recorded under a mutex,
 * and the tests read copies of that record. Whether a system inhibitor is still held is read from
 * a pipe whose write end the caller was given. The bus has to be up before the services, and the
 * services before the first request.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "nimbo/plugins.hpp"
#include "nosleep_internal.hpp"
#include "test_util.hpp"

// POSIX leaves this declaration to the program; the daemon is started with the same environment as
// the test.
extern char** environ;

namespace nimbo {
namespace {

// A private message bus: its own dbus-daemon with no service activation, so
// only the names a test registers exist on it.
class PrivateBus {
 public:
  PrivateBus() {
    const auto config = dir_.path() / "bus.conf";
    socket_ = (dir_.path() / "bus").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it. The policy lets any client own any name, which the fakes need in
    // order to pose as system services.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket_
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy></busconfig>\n";
    std::string config_arg = "--config-file=" + config.string();
    // --nofork keeps the daemon our direct child, so pid_ is the process that the destructor
    // signals and waits for. The casts are there because argv wants char*.
    char* argv[] = {const_cast<char*>("dbus-daemon"), config_arg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), nullptr};
    // The daemon's complaints (fd limits as a non-system user) go to a file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.path() / "daemon.err").c_str(), O_WRONLY | O_CREAT, 0600);
    // The content of pid_ is unspecified after a failed spawn, so it is set back to -1, the value
    // that both the destructor and up() take as not started.
    if (::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // A successful spawn does not mean that the daemon listens yet; the socket file is the sign
    // for that. If it does not appear in time, up() reports false and the fixture skips its tests.
    if (pid_ > 0) test::eventually([&] { return std::filesystem::exists(socket_); });
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  test::TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// The order of the interfaces matters: run() registers them by index, 0 for logind and 1 for the
// screen saver. GDBus checks incoming arguments against these signatures before it calls on_call,
// which can therefore unpack them without checks. Type h is an index into the descriptors sent
// along with the message, not a descriptor itself.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Stand-ins for logind and the screen saver, served by GDBus on a thread of
// their own. login1's Inhibit hands out the write end of a pipe and keeps the
// read end, so the test sees when the caller lets go of its descriptor.
class FakeServices {
 public:
  // What the services were asked, in order of arrival, with the string arguments in the order of
  // the call. A copy shares the pipe descriptors but does not own them; the destructor of
  // FakeServices closes them.
  struct Seen {
    std::vector<std::vector<std::string>> login1_inhibits;
    std::vector<std::vector<std::string>> screensaver_inhibits;
    std::vector<guint32> uninhibits;
    std::vector<int> held_pipes;  // read ends
  };

  FakeServices(std::string address, bool login1, bool screensaver)
      : address_(std::move(address)), login1_(login1), screensaver_(screensaver) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { run(ready); });
    // Once this returns, the names are taken and context_ and loop_ are set, so a test may call
    // the services at once and the destructor can rely on both pointers.
    started.wait();
  }
  ~FakeServices() {
    // The quit is queued as a source of the service's context, so it runs inside the loop. Called
    // directly from here it could come before g_main_loop_run and be lost, and the join would then
    // hang.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    // No lock is needed after the join, since no other thread touches seen_ any more.
    for (int fd : seen_.held_pipes) ::close(fd);
  }

  Seen seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Whether the caller still holds the descriptor of the n-th inhibitor.
  // A ping first: the service's own copy of the descriptor is gone once a
  // later answer of the service has been written.
  bool held(std::size_t n) {
    ping();
    int fd;
    {
      std::lock_guard lock(mu_);
      // at() throws if fewer than n + 1 system inhibitors were requested. The lock ends before the
      // poll, which needs only the number.
      fd = seen_.held_pipes.at(n);
    }
    pollfd p{fd, POLLIN, 0};
    // Nothing is ever written to the pipe, so with a zero timeout poll returns 0 as long as a
    // write end is open somewhere. When the last one closes, it returns 1 for the hang-up, which
    // is reported even though only POLLIN was asked for.
    return ::poll(&p, 1, 0) == 0;  // no hang-up yet
  }

 private:
  // Uses a connection of its own and a method that GDBus answers by itself, so on_call is not
  // entered and the ping leaves no trace in seen_.
  void ping() {
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    GVariant* r = g_dbus_connection_call_sync(conn, login1_ ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver",
                                              "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    EXPECT_NE(r, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }

  void run(std::promise<void>& ready) {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default when an object is
    // registered. Without this push they would go to the global context, which nobody runs here.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeServices::on_call, nullptr, nullptr, {}};
    std::vector<guint> registrations;
    auto own = [&](const char* name) {
      // Flag 4 means do not queue: if the name is already taken, the request is turned down at
      // once instead of waiting for its owner to leave.
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
    };
    if (conn) {
      if (login1_) {
        // The object is registered before the name is requested, so a caller that finds the name
        // also finds an object that answers.
        registrations.push_back(g_dbus_connection_register_object(conn, "/org/freedesktop/login1",
                                                                  info->interfaces[0], &vtable, this, nullptr, nullptr));
        own("org.freedesktop.login1");
      }
      if (screensaver_) {
        registrations.push_back(g_dbus_connection_register_object(conn, "/org/freedesktop/ScreenSaver",
                                                                  info->interfaces[1], &vtable, this, nullptr, nullptr));
        own("org.freedesktop.ScreenSaver");
      }
    } else {
      g_error_free(err);
    }
    // Reached with or without a connection, as the constructor would otherwise wait forever.
    // Without one the loop still runs, so the destructor works the same way.
    ready.set_value();
    g_main_loop_run(loop_);
    // The list is empty if the connection failed, so conn is not used while null. The context is
    // popped on the same thread that pushed it, and only after everything attached to it is gone.
    for (guint id : registrations) g_dbus_connection_unregister_object(conn, id);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs on the service thread for both interfaces. The interface is tested first because both
  // have a method called Inhibit; what remains after the two Inhibit branches is UnInhibit.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeServices*>(self_ptr);
    std::lock_guard lock(self->mu_);
    if (g_str_equal(interface, "org.freedesktop.login1.Manager")) {
      const gchar *what, *who, *why, *mode;
      // With & the strings are borrowed from params; storing them as std::string makes the copies
      // that outlive the call.
      g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
      self->seen_.login1_inhibits.push_back({what, who, why, mode});
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
      GUnixFDList* list = g_unix_fd_list_new();
      // The list duplicates the descriptor, so our own write end is closed right after. If it
      // stayed open, the pipe would never hang up and held() would go on returning true.
      gint index = g_unix_fd_list_append(list, fds[1], nullptr);
      ::close(fds[1]);
      self->seen_.held_pipes.push_back(fds[0]);
      g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
      // The reply takes its own reference to the list. Dropping ours lets the duplicate close once
      // the reply has been sent, leaving the caller with the only write end.
      g_object_unref(list);
    } else if (g_str_equal(method, "Inhibit")) {
      const gchar *who, *why;
      g_variant_get(params, "(&s&s)", &who, &why);
      self->seen_.screensaver_inhibits.push_back({who, why});
      // The size is taken after the push, so the first cookie is 41 + 1 = 42 and the second would
      // be 43.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 41u + static_cast<guint32>(self->seen_.screensaver_inhibits.size())));
    } else {
      guint32 cookie;
      g_variant_get(params, "(u)", &cookie);
      self->seen_.uninhibits.push_back(cookie);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::string address_;
  bool login1_, screensaver_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards seen_, which the service thread fills while the test thread copies it.
  std::mutex mu_;
  Seen seen_;
  std::thread thread_;
};

class NoSleep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so a machine without dbus-daemon reports skipped
    // tests, not failures.
    if (!bus_.up()) GTEST_SKIP() << "dbus-daemon could not be started";
  }
  // One private daemon plays both the system bus and the session bus.
  detail::BusAddresses buses() const { return {bus_.address(), bus_.address()}; }

  // A member of the fixture, so the daemon outlives the services and the inhibitor that each test
  // creates as locals.
  PrivateBus bus_;
};

TEST_F(NoSleep, SystemSleepIsInhibitedThroughLogindUntilUnblocked) {
  FakeServices services(bus_.address(), true, false);
  detail::Inhibitor inhibitor(buses());
  ASSERT_TRUE(inhibitor.block("PreventUserIdleSystemSleep", "MARVEK"));
  // A second request while held takes no second inhibitor.
  ASSERT_TRUE(inhibitor.block("PreventUserIdleSystemSleep", "MARVEK"));
  auto seen = services.seen();
  ASSERT_EQ(seen.login1_inhibits.size(), 1u);
  EXPECT_EQ(seen.login1_inhibits[0], (std::vector<std::string>{"idle:sleep", "MARVEK", "Recording in progress", "block"}));
  EXPECT_TRUE(services.held(0));
  // Logind has no call for letting go: closing the descriptor is the release, and the fake sees it
  // as a hang-up.
  ASSERT_TRUE(inhibitor.unblock());
  EXPECT_FALSE(services.held(0));
}

TEST_F(NoSleep, DisplaySleepIsInhibitedThroughTheScreenSaverByCookie) {
  FakeServices services(bus_.address(), false, true);
  detail::Inhibitor inhibitor(buses());
  ASSERT_TRUE(inhibitor.block("PreventUserIdleDisplaySleep", "MARVEK"));
  auto seen = services.seen();
  ASSERT_EQ(seen.screensaver_inhibits.size(), 1u);
  EXPECT_EQ(seen.screensaver_inhibits[0], (std::vector<std::string>{"MARVEK", "Recording in progress"}));
  EXPECT_TRUE(seen.uninhibits.empty());
  ASSERT_TRUE(inhibitor.unblock());
  // Needs a fresh copy, since the earlier one was taken before the release. 42 is the cookie that
  // the fake gave to the first request.
  EXPECT_EQ(services.seen().uninhibits, std::vector<guint32>{42});
  // Nothing is held any more: a second unblock makes no call.
  ASSERT_TRUE(inhibitor.unblock());
  EXPECT_EQ(services.seen().uninhibits.size(), 1u);
}

TEST_F(NoSleep, RepeatedBlockAndUnblockLeaveNoDescriptorBehind) {
  FakeServices services(bus_.address(), true, true);
  detail::Inhibitor inhibitor(buses());
  // Descriptors of this process, less the pipe ends the fake logind keeps.
  auto open_fds = [&] {
    // The fake runs in this process, so each system block adds a read end that stays open: after
    // the first round and five more there are 6, which are subtracted again. The descriptor used
    // to list the folder is part of every count and cancels out.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}) -
           static_cast<long>(services.seen().held_pipes.size());
  };
  // One round first: GLib sets up what it keeps for the life of the process.
  ASSERT_TRUE(inhibitor.block("PreventUserIdleSystemSleep", "MARVEK"));
  ASSERT_TRUE(inhibitor.block("PreventUserIdleDisplaySleep", "MARVEK"));
  ASSERT_TRUE(inhibitor.unblock());
  const auto before = open_fds();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(inhibitor.block("PreventUserIdleSystemSleep", "MARVEK"));
    ASSERT_TRUE(inhibitor.block("PreventUserIdleDisplaySleep", "MARVEK"));
    ASSERT_TRUE(inhibitor.unblock());
  }
  // Polled, because GLib may close its descriptors on another thread a little after unblock
  // returns. The count may also fall below the first one if leftovers of the warm-up round close
  // later.
  EXPECT_TRUE(test::eventually([&] { return open_fds() <= before; })) << open_fds() << " open, " << before << " before";
}

TEST_F(NoSleep, BothKindsRequestedAtOnceAreBothHeldAndReleased) {
  FakeServices services(bus_.address(), true, true);
  detail::Inhibitor inhibitor(buses());
  // The two requests may overlap inside the inhibitor. Neither may overwrite what the other holds,
  // or one of the releases checked below would be missing.
  auto system = std::async(std::launch::async, [&] { return inhibitor.block("PreventUserIdleSystemSleep", "MARVEK"); });
  auto display = std::async(std::launch::async, [&] { return inhibitor.block("PreventUserIdleDisplaySleep", "MARVEK"); });
  EXPECT_TRUE(system.get());
  EXPECT_TRUE(display.get());
  EXPECT_TRUE(services.held(0));
  ASSERT_TRUE(inhibitor.unblock());
  EXPECT_FALSE(services.held(0));
  EXPECT_EQ(services.seen().uninhibits.size(), 1u);
}

TEST_F(NoSleep, AnUnknownTypeIsAnErrorAndCallsNothing) {
  FakeServices services(bus_.address(), true, true);
  detail::Inhibitor inhibitor(buses());
  auto done = inhibitor.block("NoSleep", "MARVEK");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "unknown variant `NoSleep`, expected `PreventUserIdleSystemSleep` or `PreventUserIdleDisplaySleep`");
  // Both services are present, so empty lists show that the type was rejected before any call, not
  // that a call found nobody.
  EXPECT_TRUE(services.seen().login1_inhibits.empty());
  EXPECT_TRUE(services.seen().screensaver_inhibits.empty());
}

TEST_F(NoSleep, AMissingServiceIsAnErrorValue) {
  // The bus works but nobody owns the names, and nothing can be activated on it, so the error
  // comes from the daemon's answer and names the service. Failed requests leave nothing held, and
  // unblock still succeeds.
  detail::Inhibitor inhibitor(buses());
  auto system = inhibitor.block("PreventUserIdleSystemSleep", "MARVEK");
  ASSERT_FALSE(system);
  EXPECT_NE(system.error().find("cannot inhibit system sleep: "), std::string::npos) << system.error();
  EXPECT_NE(system.error().find("org.freedesktop.login1"), std::string::npos) << system.error();
  auto display = inhibitor.block("PreventUserIdleDisplaySleep", "MARVEK");
  ASSERT_FALSE(display);
  EXPECT_NE(display.error().find("cannot inhibit the screen saver: "), std::string::npos) << display.error();
  EXPECT_TRUE(inhibitor.unblock());
}

TEST_F(NoSleep, ThePluginDecodesItsArgumentsAndSettlesWithNullOrTheErrorText) {
  FakeServices services(bus_.address(), true, true);
  // This setting applies to the whole process, so it is cleared again below, before the assertions
  // that could leave the test early.
  detail::set_nosleep_buses(buses());
  AppHandle app = test::headless_app();
  const Plugin plugin = plugins::nosleep();
  ASSERT_EQ(plugin.name, "nosleep");
  struct Step {
    const char* cmd;
    json args;
    bool ok;
    json payload;
  };
  // The steps share one plugin and build on each other: both kinds are held when the bad requests
  // arrive, and the later unblock must still release both. Success settles with JSON null, failure
  // with the error text.
  const Step steps[] = {
      {"block", {{"noSleepType", "PreventUserIdleSystemSleep"}}, true, nullptr},
      {"block", {{"noSleepType", "PreventUserIdleDisplaySleep"}}, true, nullptr},
      {"block", json::object(), false,
       "invalid args `noSleepType` for command `block`: command block missing required key noSleepType"},
      {"block", {{"noSleepType", 1}}, false,
       "invalid args `noSleepType` for command `block`: invalid type: integer `1`, expected a string"},
      {"block", {{"noSleepType", "Other"}}, false,
       "unknown variant `Other`, expected `PreventUserIdleSystemSleep` or `PreventUserIdleDisplaySleep`"},
      {"unblock", json::object(), true, nullptr},
      {"sleep", json::object(), false, "command plugin:nosleep|sleep not found"},
  };
  for (const auto& step : steps) {
    auto got = test::call(plugin, app, step.cmd, step.args);
    EXPECT_EQ(got.ok, step.ok) << step.cmd << " " << step.args.dump();
    EXPECT_EQ(got.payload, step.payload) << step.cmd << " " << step.args.dump();
  }
  detail::set_nosleep_buses({});
  auto seen = services.seen();
  ASSERT_EQ(seen.login1_inhibits.size(), 1u);
  EXPECT_EQ(seen.login1_inhibits[0][1], "MARVEK");  // the package name of the application
  EXPECT_FALSE(services.held(0));
  EXPECT_EQ(seen.uninhibits.size(), 1u);
}

TEST(NoSleepWithoutABus, ThePluginRejectsWithATextInsteadOfFailingHard) {
  test::TempDir dir;
  // Nothing ever creates this socket, so connecting fails at once and no daemon is needed.
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  detail::set_nosleep_buses({nowhere, nowhere});
  AppHandle app = test::headless_app();
  auto got = test::call(plugins::nosleep(), app, "block", {{"noSleepType", "PreventUserIdleDisplaySleep"}});
  detail::set_nosleep_buses({});
  EXPECT_FALSE(got.ok);
  ASSERT_TRUE(got.payload.is_string());
  // rfind with position 0 tests for a prefix; the rest of the text is the reason given by the
  // failed connection and may vary.
  EXPECT_EQ(got.payload.get<std::string>().rfind("cannot reach the session bus: ", 0), 0u) << got.payload;
}

TEST(NoSleepWithoutABus, EveryRequestIsAnErrorValue) {
  test::TempDir dir;
  const std::string nowhere = "unix:path=" + (dir.path() / "no-bus").string();
  // The prefixes checked below show which bus each kind uses: system sleep the system bus, display
  // sleep the session bus.
  detail::Inhibitor inhibitor({nowhere, nowhere});
  auto system = inhibitor.block("PreventUserIdleSystemSleep", "MARVEK");
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().rfind("cannot reach the system bus: ", 0), 0u) << system.error();
  auto display = inhibitor.block("PreventUserIdleDisplaySleep", "MARVEK");
  ASSERT_FALSE(display);
  EXPECT_EQ(display.error().rfind("cannot reach the session bus: ", 0), 0u) << display.error();
  EXPECT_TRUE(inhibitor.unblock());
}

}  // namespace
}  // namespace nimbo
