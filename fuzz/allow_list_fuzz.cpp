// An address the page asks the HTTP service to fetch, matched against the
// allow-list; and a redirect's Location resolved the same way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "nimbo/http.hpp"

namespace {

const std::vector<std::string> kPatterns = {
    "http://localhost:6060/**", "https://localhost:6443/**", "https://idp.example/**",
    "https://api.example/v1/**", "https://browser-intake.example/api/v2/rum"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const nimbo::http::AllowList allow(kPatterns);
  if (!allow.allows(text)) return 0;
  // What was allowed is what will be sent: the parsed address is on one of
  // the allowed origins, under its path, and carries no user information.
  auto url = nimbo::http::parse_url(text);
  FUZZ_CHECK(url.ok());
  FUZZ_CHECK(!url->has_userinfo);
  bool under_one = false;
  for (const auto& pattern : kPatterns) {
    auto p = nimbo::http::parse_url(pattern);
    FUZZ_CHECK(p.ok());
    std::string prefix = p->path;
    if (prefix.size() >= 3 && prefix.ends_with("/**")) prefix.resize(prefix.size() - 2);
    // A folder pattern also admits the folder itself ("/v1" under "/v1/**").
    const bool in_folder = url->path.starts_with(prefix) || (prefix.size() > 1 && url->path + "/" == prefix);
    if (url->origin() == p->origin() && in_folder) under_one = true;
  }
  FUZZ_CHECK(under_one);
  FUZZ_CHECK(url->path.find("/../") == std::string::npos && !url->path.ends_with("/.."));
  // The normalised text reads back to the same decision.
  FUZZ_CHECK(allow.allows(url->text));
  return 0;
}
