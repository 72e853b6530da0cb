// A host for tests/host/*.test.ts: WebKitWebDriver starts this binary with
// "--gtest_filter=DriverHost.*" and "--automation", and drives the page of
// the "main" window. Skipped in an ordinary run.
//
// NIMBO_DRIVER_HOST=1 serves the shared test application's front end.
// NIMBO_DRIVER_ASSETS=<dir> serves instead a built front end from that
// folder (every file packed as the embedding step packs it, so the
// content-security policy carries the real script hashes) in one visible
// "main" window under the product's policy.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "test_app.hpp"

namespace nimbo::test {
namespace {

namespace fs = std::filesystem;

std::string mime_of(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"}, {".woff2", "font/woff2"},
  };
  auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Every file below dir, as assets ("/assets/x.js" for dir/assets/x.js).
std::vector<Asset> assets_of(const fs::path& dir) {
  std::vector<Asset> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    out.push_back(make_asset("/" + fs::relative(entry.path(), dir).generic_string(), mime_of(entry.path()),
                             body.str()));
  }
  return out;
}

// The product's policy, with the framework's origin for calls and workers.
Context built_front_end_context(const fs::path& dir) {
  Context c;
  c.package = {"ai.marvek.nimbo-driver-test", "NimboDriverTest", "1.0.0", "A test", "Tester Ltd"};
  WindowConfig main;
  main.label = "main";
  main.route = "/";
  main.title = "Main";
  main.size = {800, 600};
  main.visible = true;  // getUserMedia waits until the page is shown
  c.windows = {main};
  const std::string framework = kFrameworkOrigin;
  c.csp = {{"default-src", {"'self'"}},
           {"connect-src", {"'self'", framework}},
           {"media-src", {"'self'", "blob:", framework}},
           {"script-src", {"'self' 'wasm-unsafe-eval'"}},
           {"style-src", {"'self' 'unsafe-inline'"}},
           {"worker-src", {"'self'", "blob:", framework}}};
  c.assets = assets_of(dir);
  return c;
}

TEST(DriverHost, ServesAWebDriverSession) {
  if (const char* dir = std::getenv("NIMBO_DRIVER_ASSETS"); dir && *dir) {
    // The page's storage goes where XDG_DATA_HOME points; the caller chooses.
    Context context = built_front_end_context(dir);
    ASSERT_FALSE(context.assets.empty()) << "no files in " << dir;
    auto app = Builder().build(context);
    ASSERT_TRUE(app) << app.error();
    // Runs until the driver ends the session and with it this process.
    ASSERT_TRUE(app->run());
    return;
  }
  if (!std::getenv("NIMBO_DRIVER_HOST")) GTEST_SKIP() << "started by tests/host/webdriver.test.ts";
  auto app = shared().handle();
  ASSERT_TRUE(app.get_window("main")->show());
  // Runs until the driver ends the session and with it this process.
  ASSERT_TRUE(shared().app->run());
}

}  // namespace
}  // namespace nimbo::test
