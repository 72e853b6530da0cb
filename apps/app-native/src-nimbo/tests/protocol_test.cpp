/*
 * Checks how deep links are handled, how a URL scheme is registered in a desktop entry, and how a
 * second instance hands over to the first. The link tests run handle_deep_link against a FakeApp
 * whose window and emit callbacks append to one list of strings, so a single comparison covers
 * both what happened and in which order. The desktop entry tests let register_scheme write into
 * temporary directories and compare the resulting text. The last test is built only with
 * MARVEK_EXE defined: this process claims the instance, and the real executable, started as a
 * child, must find that claim.
 */
#include "protocol.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "nimbo/single_instance.hpp"

namespace fs = std::filesystem;
using app::protocol::LinkTarget;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps parallel runs apart, and clearing the directory first stops files left by
// an earlier run from leaking into this one. The caller removes the directory at the end.
fs::path temp_dir(const std::string& name) {
  auto dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Plays the application behind a LinkTarget. The callbacks point back to this object and to
// elements of windows, so the object must outlive the target, and windows must not be resized
// while a list made by t.windows is in use.
struct FakeApp {
  struct FakeWindow {
    std::string label;
    bool visible;
    // False makes the visibility query return an error, as for a window that has gone away by the
    // time it is asked.
    bool readable = true;
  };
  std::vector<FakeWindow> windows;
  std::vector<std::string> calls;
  bool emit_fails = false;

  LinkTarget target() {
    LinkTarget t;
    t.windows = [this] {
      std::vector<LinkTarget::Window> out;
      for (auto& w : windows) {
        // The braces fill LinkTarget::Window by position: first the query for visibility, then the
        // action that focuses the window.
        out.push_back({[&w]() -> nimbo::Result<bool> {
                         if (!w.readable) return nimbo::fail("gone");
                         return w.visible;
                       },
                       [this, &w]() -> nimbo::Result<void> {
                         calls.push_back("focus " + w.label);
                         return {};
                       }});
      }
      return out;
    };
    t.emit = [this](const std::string& e, const std::string& p) -> nimbo::Result<void> {
      // Returning before the push keeps failed emissions out of calls.
      if (emit_fails) return nimbo::fail("no web view");
      calls.push_back(e + " " + p);
      return {};
    };
    return t;
  }
};

}  // namespace

TEST(DeepLink, FocusesVisibleWindowsThenEmitsInOrder) {
  struct Case {
    std::string link;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"brelo://launch?patientId=1", {"focus splash", "deeplink:received brelo://launch?patientId=1"}},
      {"brelo://launch?access_token=abc&x=1",
       {"focus splash", "deeplink:received brelo://launch?access_token=abc&x=1",
        "auth:success brelo://launch?access_token=abc&x=1"}},
      // A plain text search: the path or fragment counts too.
      {"brelo://access_token/x#y",
       {"focus splash", "deeplink:received brelo://access_token/x#y", "auth:success brelo://access_token/x#y"}},
      {"", {"focus splash", "deeplink:received "}},
  };
  for (const auto& c : cases) {
    FakeApp fake;
    // One window of each sort: visible, hidden, and one whose visibility cannot be read. Only
    // splash may be focused, and the unreadable window must not turn the whole call into an error.
    fake.windows = {{"splash", true}, {"main", false}, {"gone", true, false}};
    ASSERT_TRUE(app::protocol::handle_deep_link(fake.target(), c.link).ok());
    EXPECT_EQ(fake.calls, c.expected) << c.link;
  }
}

TEST(DeepLink, LaunchesWaitInTheClosedInboxAndAreHandedOverOnce) {
  FakeApp fake;
  fake.windows = {{"main", true}};
  auto target = fake.target();
  // The inbox starts closed. While it is, a link with access_token is stored there and no
  // auth:success goes out.
  target.inbox = std::make_shared<app::protocol::LinkInbox>();
  const std::string first = "brelo://launch?access_token=a", second = "brelo://launch?access_token=b";

  ASSERT_TRUE(app::protocol::handle_deep_link(target, first).ok());
  ASSERT_TRUE(app::protocol::handle_deep_link(target, "brelo://other").ok());
  ASSERT_TRUE(app::protocol::handle_deep_link(target, second).ok());
  // Only the event nobody handles went out; both launches are kept, in order.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"focus main", "deeplink:received " + first, "focus main",
                                                  "deeplink:received brelo://other", "focus main",
                                                  "deeplink:received " + second}));
  EXPECT_EQ(target.inbox->open(), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(target.inbox->open().empty());

  // The inbox is still open from the calls above, so this link goes straight out as auth:success.
  fake.calls.clear();
  ASSERT_TRUE(app::protocol::handle_deep_link(target, first).ok());
  EXPECT_EQ(fake.calls.back(), "auth:success " + first);

  // After closing, links wait again: the last event is the plain deeplink:received, and the link
  // comes out of the next open().
  target.inbox->close();
  fake.calls.clear();
  ASSERT_TRUE(app::protocol::handle_deep_link(target, second).ok());
  EXPECT_EQ(fake.calls.back(), "deeplink:received " + second);
  EXPECT_EQ(target.inbox->open(), (std::vector<std::string>{second}));
}

// There are no windows here, so the error can only come from emit.
TEST(DeepLink, FailedEmissionIsReported) {
  FakeApp fake;
  fake.emit_fails = true;
  EXPECT_FALSE(app::protocol::handle_deep_link(fake.target(), "brelo://x").ok());
}

TEST(DesktopEntry, ExecArgumentQuoting) {
  // Two layers of escaping add up. Inside quotes, a backslash goes before each quote, dollar,
  // backtick and backslash, and the string rules of desktop files then double every backslash. One
  // backslash in a path thus becomes two, then four. A percent sign is doubled with or without
  // quotes, because a single one starts a field code such as %u.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/marvek/marvek", "/opt/marvek/marvek"},
      {"/home/a b/marvek", "\"/home/a b/marvek\""},
      {"/home/it\"s/marvek", "\"/home/it\\\\\"s/marvek\""},
      {"/srv/$HOME/`x`", "\"/srv/\\\\$HOME/\\\\`x\\\\`\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/m", "/100%%/m"},
      {"/100% x/m", "\"/100%% x/m\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(app::protocol::desktop_exec_quote(in), out) << in;
}

TEST(DesktopEntry, WritesEntryAndDefaultHandlerKeepingOtherEntries) {
  auto home = temp_dir("marvek-xdg");
  fs::create_directories(home / "applications");
  {
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // register_scheme reads it.
    std::ofstream(home / "applications" / "mimeapps.list")
        << "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/brelo=old.desktop\n"
        << "[Added Associations]\nimage/png=viewer.desktop;\n";
  }
  const fs::path exe = "/home/a b/it\"s/marvek";
  ASSERT_TRUE(app::protocol::register_scheme(home, "ai.marvek.brelo", "brelo", exe).ok());

  const auto entry = read_file(home / "applications" / "ai.marvek.brelo.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/home/a b/it\\\\\"s/marvek\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/brelo;\n"), std::string::npos);
  EXPECT_NE(entry.find("Comment=URL:ai.marvek.brelo\n"), std::string::npos);

  const auto list = read_file(home / "applications" / "mimeapps.list");
  // Comparing the whole file shows that the brelo line is replaced where it stood, and that no
  // second line for the scheme appears.
  EXPECT_EQ(list,
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/brelo=ai.marvek.brelo.desktop\n"
            "[Added Associations]\nimage/png=viewer.desktop;\n");

  // A fresh home gets the section made.
  auto fresh = temp_dir("marvek-xdg-fresh");
  ASSERT_TRUE(app::protocol::register_scheme(fresh, "ai.marvek.brelo", "brelo", "/x/marvek").ok());
  EXPECT_NE(read_file(fresh / "applications" / "ai.marvek.brelo.desktop").find("Exec=/x/marvek %u\n"),
            std::string::npos);
  EXPECT_EQ(read_file(fresh / "applications" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/brelo=ai.marvek.brelo.desktop\n");
  fs::remove_all(home);
  fs::remove_all(fresh);
}

#ifdef MARVEK_EXE
// The real executable started as a second instance hands its argument to the
// primary and ends with 0, without needing a display.
TEST(SingleInstance, RealExecutableHandsOverAndExits) {
  auto runtime = temp_dir("marvek-runtime");
  // The XDG rules ask for a runtime directory that only its owner can access. The child inherits
  // the variable set next, so both processes look in the same place.
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto claim = nimbo::single_instance::claim("ai.marvek.brelo", "");
  ASSERT_TRUE(claim.ok()) << claim.error();
  ASSERT_TRUE(claim->primary);

  std::promise<std::vector<std::string>> got;
  std::thread server([&] {
    std::vector<std::string> lines;
    // Testing for exactly 2 keeps set_value to a single call, as another one would throw. The
    // vector stays in this thread and reaches the test only through the promise.
    claim->listener->serve([&](const std::string& line) {
      lines.push_back(line);
      if (lines.size() == 2) {
        got.set_value(lines);
        return false;
      }
      return true;
    });
  });

  // The empty string stands for a start without an argument, which must still reach the primary as
  // an empty line.
  for (const char* arg : {"brelo://launch?access_token=t", ""}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      if (*arg) ::execl(MARVEK_EXE, MARVEK_EXE, arg, nullptr);
      else ::execl(MARVEK_EXE, MARVEK_EXE, nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // A status of 127 would mean that execl itself failed in the child.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto fut = got.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fut.get(), (std::vector<std::string>{"brelo://launch?access_token=t", ""}));
  claim->listener->close();
  server.join();
  fs::remove_all(runtime);
}
#endif
