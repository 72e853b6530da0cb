// The sign-in callback's request target, as any local process can send it to
// the loopback listener.
#include <cstdint>
#include <string>
#include <string_view>

#include "callback_query.hpp"
#include "fuzz_check.hpp"
#include "nimbo/command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::string_view query = nimbo_plugin_auth::query_of(target);
  auto decoded = nimbo_plugin_auth::decode_callback_query(query);
  if (decoded) {
    // Every value goes into an event payload: it must be text that JSON holds.
    for (const auto* v : {&decoded->code, &decoded->error, &decoded->error_description, &decoded->state})
      if (*v) FUZZ_CHECK(!nimbo::json(**v).dump().empty());
  }
  (void)nimbo::json(nimbo_plugin_auth::form_decode(target)).dump();
  return 0;
}
