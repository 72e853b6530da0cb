// A host for tests/host/webdriver.test.ts: WebKitWebDriver starts this
// binary with "--gtest_filter=DriverHost.*" and "--automation", and drives
// the page of the shared test application's "main" window. Skipped in an
// ordinary run.
#include <cstdlib>

#include "test_app.hpp"

namespace nimbo::test {
namespace {

TEST(DriverHost, ServesAWebDriverSession) {
  if (!std::getenv("NIMBO_DRIVER_HOST")) GTEST_SKIP() << "started by tests/host/webdriver.test.ts";
  auto app = shared().handle();
  ASSERT_TRUE(app.get_window("main")->show());
  // Runs until the driver ends the session and with it this process.
  ASSERT_TRUE(shared().app->run());
}

}  // namespace
}  // namespace nimbo::test
