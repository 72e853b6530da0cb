// The release manifest the update endpoint answers with.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "nimbo/http.hpp"
#include "nimbo/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const auto current = *nimbo::updater::parse_version("1.3.1");
  auto release = nimbo::updater::parse_manifest(body, "linux", "x86_64", current);
  if (!release) return 0;
  // A release that reads has a version that reads again and an address that
  // the HTTP client can parse.
  auto version = nimbo::updater::parse_version(release->version);
  FUZZ_CHECK(version.has_value());
  FUZZ_CHECK(release->available == (nimbo::updater::compare(*version, current) > 0));
  FUZZ_CHECK(nimbo::http::parse_url(release->download_url).ok());
  return 0;
}
