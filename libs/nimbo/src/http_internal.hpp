#pragma once
// The http plugin's fetch, apart from the application handle so tests can
// drive it with their own settle callback.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nimbo/command.hpp"
#include "nimbo/http.hpp"

namespace nimbo::http::detail {

struct FetchSettings {
  std::shared_ptr<const AllowList> allow;
  std::string ca_file;
  int max_redirects = 20;
  long connect_timeout_ms = 15000;
  long stall_timeout_ms = 300000;
};

// Decodes the arguments of fetch and runs the request on the calling
// thread; settles invoke. cancelled, when given, ends the transfer once it
// says true.
void fetch(const Invoke& invoke, const FetchSettings& settings, std::function<bool()> cancelled = {});

// The certificates to trust when an extra CA file is configured: the
// system's bundle (curl's default) followed by that file.
Result<std::string> trust_bundle(const std::string& ca_file);

// Base64 (standard alphabet, padded) to bytes; nullopt when malformed.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace nimbo::http::detail
