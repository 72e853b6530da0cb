// A page's call as the host receives it: the message {token, cmd, args} with
// the arguments as JSON text, then the command layer's decoding of them.
#include <cstdint>
#include <string>
#include <string_view>

#include "audio.hpp"
#include "call_message.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = nimbo::detail::read_call_message(text, "tok");
  if (!read.call) {
    FUZZ_CHECK(!read.refusal.empty());
    return 0;
  }
  const nimbo::json& args = read.call->args;
  (void)app::audio::decode_args(args);
  nimbo::Args decoder(read.call->cmd, args);
  for (const char* key : {"key", "value", "accessToken", "filePath", "retryCount", "width"}) {
    (void)decoder.string(key);
    (void)decoder.optional_string(key);
    (void)decoder.u32(key);
    (void)decoder.optional_u32(key);
    (void)decoder.i64(key);
    (void)decoder.optional_u64(key);
    (void)decoder.f64(key);
    (void)decoder.boolean(key);
    (void)decoder.any(key);
  }
  // An answer or error built from the arguments is written back to the page.
  (void)args.dump(-1, ' ', false, nimbo::json::error_handler_t::replace);
  FUZZ_CHECK(nimbo::json(args) == args);
  return 0;
}
