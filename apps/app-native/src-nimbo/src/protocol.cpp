/*
 * Receives links of the URI scheme and makes this executable their handler in the user's desktop
 * files. register_deep_link first creates the inbox, then starts the listener thread, then writes
 * the desktop entry and the default-handler list, and last treats a link given on the command
 * line. Each line the listener delivers goes to handle_deep_link, which focuses visible windows,
 * emits the link and, for a launch, asks the inbox whether to send it now or keep it. The page
 * drives the inbox through open_link_inbox and close_link_inbox; a mutex guards it, since links
 * arrive on another thread.
 */
#include "protocol.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "app.hpp"
#include "nimbo/files.hpp"
#include "nimbo/log.hpp"
#include "settings.hpp"

namespace app::protocol {

namespace {

constexpr const char* kTarget = "app::protocol";

// The desktop's own files: readable by the desktop's other programs as
// before, replaced as a whole.
nimbo::Result<void> write_atomically(const std::filesystem::path& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return nimbo::fail(path.parent_path().string() + ": " + ec.message());
  using std::filesystem::perms;
  auto written = nimbo::replace_file(path, content,
                                     perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  if (!written) return nimbo::fail(path.string() + ": " + written.error());
  return {};
}

// Sets key=value in [section] of an ini-style file, keeping every other line.
std::string set_ini_value(const std::string& text, const std::string& section, const std::string& key,
                          const std::string& value) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool in_section = false, found_section = false, written = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      // The section ends here without the key, so the entry goes in before the next header. For
      // section A and key k with value 1, the lines [A], x=2, [B] become [A], x=2, k=1, [B].
      if (in_section && !written) {
        out << key << '=' << value << '\n';
        written = true;
      }
      in_section = line == "[" + section + "]";
      found_section = found_section || in_section;
    } else if (in_section && line.rfind(key + "=", 0) == 0) {
      // The first match is replaced in place; further lines with the same key in this section are
      // dropped.
      if (!written) out << key << '=' << value << '\n';
      written = true;
      continue;
    }
    out << line << '\n';
  }
  // Still unwritten means that the section is the last one or is absent. Empty text therefore
  // gives the header followed by the entry.
  if (!written) {
    if (!found_section) out << '[' << section << "]\n";
    out << key << '=' << value << '\n';
  }
  return out.str();
}

bool is_launch(const std::string& link) { return link.find("access_token") != std::string::npos; }

}  // namespace

bool LinkInbox::offer(const std::string& link) {
  std::lock_guard lock(mu_);
  // The test and the push share one lock with open(), so a link cannot be kept just after open()
  // has emptied the list.
  if (open_) return true;
  kept_.push_back(link);
  return false;
}

std::vector<std::string> LinkInbox::open() {
  std::lock_guard lock(mu_);
  open_ = true;
  return std::exchange(kept_, {});
}

void LinkInbox::close() {
  std::lock_guard lock(mu_);
  open_ = false;
}

LinkTarget link_target(const nimbo::AppHandle& app) {
  LinkTarget t;
  // The closures hold copies of the app handle, so the target can outlive this call and be used on
  // the listener thread. The inbox is looked up once, here, so it must be managed beforehand.
  t.windows = [app] {
    std::vector<LinkTarget::Window> out;
    for (auto w : app.windows()) {
      out.push_back({[w]() mutable { return w.is_visible(); }, [w]() mutable { return w.set_focus(); }});
    }
    return out;
  };
  t.emit = [app](const std::string& event, const std::string& payload) {
    return app.emit(event, nimbo::json(payload));
  };
  t.inbox = app.state<LinkInbox>();
  return t;
}

nimbo::Result<void> handle_deep_link(const LinkTarget& target, const std::string& link) {
  nimbo::log::info(kTarget, "Deep link received");
  for (auto& w : target.windows()) {
    auto visible = w.is_visible();
    // A failed visibility query skips the window, and a failed focus does not stop the link from
    // being delivered.
    if (visible.ok() && visible.value()) (void)w.set_focus();
  }
  if (auto r = target.emit("deeplink:received", link); !r.ok()) return r;
  if (!is_launch(link)) return {};
  if (target.inbox && !target.inbox->offer(link)) {
    nimbo::log::info(kTarget, "Deep link kept until the page can take it");
    return {};
  }
  return target.emit("auth:success", link);
}

std::string desktop_exec_quote(const std::string& argument) {
  // Quoting is needed only for reserved characters; a plain path stays bare,
  // which simple launchers (the generic xdg-open among them) also understand.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (!argument.empty() && argument.find_first_of(kReserved) == std::string::npos) {
    std::string bare;
    for (char c : argument) bare += c == '%' ? std::string("%%") : std::string(1, c);
    return bare;
  }
  // Inside a quoted argument, " ` $ and \ take a backslash; the string
  // escapes then double every backslash; a literal % is written %%.
  std::string quoted = "\"";
  // A dollar sign ends up as two backslashes and the sign: this pass adds one backslash and the
  // next doubles it. A backslash in the argument ends up as four.
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

nimbo::Result<std::filesystem::path> data_home() {
  // A relative or empty XDG_DATA_HOME counts as unset, and HOME is tried next.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') return std::filesystem::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local" / "share";
  return nimbo::fail("neither XDG_DATA_HOME nor HOME is set");
}

nimbo::Result<void> register_scheme(const std::filesystem::path& data_home, const std::string& identifier,
                                    const std::string& scheme, const std::filesystem::path& executable) {
  const auto apps = data_home / "applications";
  const std::string desktop_name = identifier + ".desktop";
  std::ostringstream entry;
  entry << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << settings().at("app").at("name").get<std::string>() << "\n"
        << "Comment=URL:" << identifier << "\n"
        << "Exec=" << desktop_exec_quote(executable.string()) << " %u\n"
        << "NoDisplay=true\n"
        << "Terminal=false\n"
        << "MimeType=x-scheme-handler/" << scheme << ";\n";
  // The entry is written before the list that names it, so a failure here leaves the default
  // handler as it was.
  if (auto r = write_atomically(apps / desktop_name, entry.str()); !r.ok()) return r;

  const auto list = apps / "mimeapps.list";
  std::string current;
  // With no list yet, current stays empty and set_ini_value creates the section.
  if (std::ifstream in(list, std::ios::binary); in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    current = ss.str();
  }
  return write_atomically(list, set_ini_value(current, "Default Applications", "x-scheme-handler/" + scheme,
                                              desktop_name));
}

nimbo::Result<void> register_deep_link(nimbo::AppHandle& app,
                                       std::shared_ptr<nimbo::single_instance::Listener> listener) {
  // Must come before link_target and before the start-up link below, which both fetch the inbox
  // from the managed state.
  app.manage(std::make_shared<LinkInbox>());
  // The listener first, so links arrive even when the registration fails.
  if (!listener) {
    nimbo::log::error(kTarget, "Can't create listener");
  } else {
    LinkTarget target = link_target(app);
    // The detached thread keeps the listener alive through its shared pointer and owns its copy of
    // target, so neither depends on this function's frame.
    std::thread([listener, target] {
      listener->serve([&target](const std::string& line) {
        auto handled = handle_deep_link(target, line);
        if (!handled.ok()) nimbo::log::error(kTarget, "{}", handled.error());
        return handled.ok();
      });
    }).detach();
  }

  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  nimbo::Result<void> registered = nimbo::fail(ec ? ec.message() : std::string());
  if (!ec) {
    auto home = data_home();
    registered = home.ok() ? register_scheme(home.value(), app.context().package.identifier, kScheme, exe)
                           : nimbo::Result<void>(nimbo::fail(home.error()));
  }
  if (!registered.ok()) nimbo::log::warn(kTarget, "Error registering deep link handler: {}", registered.error());

  const auto& args = app.args();
  if (args.size() > 1) {
    if (auto r = app.emit("deeplink:received", nimbo::json(args[1])); !r.ok()) return r;
    // No page listens yet: a launch waits in the inbox.
    if (is_launch(args[1])) app.state<LinkInbox>()->offer(args[1]);
  }
  return {};
}

void open_link_inbox(const nimbo::AppHandle& app, const nimbo::Invoke& invoke) {
  auto inbox = app.state<LinkInbox>();
  nimbo::json links = nimbo::json::array();
  if (inbox && invoke.window_label() == "main") {
    // open() also lets later launches go straight to the page, so the call has an effect even when
    // the list is empty.
    for (auto& link : inbox->open()) links.push_back(std::move(link));
  }
  invoke.resolve(links);
}

void close_link_inbox(const nimbo::AppHandle& app, const nimbo::Invoke& invoke) {
  auto inbox = app.state<LinkInbox>();
  if (inbox && invoke.window_label() == "main") inbox->close();
  invoke.resolve(nullptr);
}

}  // namespace app::protocol
