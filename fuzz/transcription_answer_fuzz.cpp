// The body of a 2xx answer of the transcription endpoint.
#include <cstdint>
#include <string_view>

#include "audio.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto read = app::audio::read_transcription_response(body);
  if (!read) return 0;
  // What the page gets reads back as the same record.
  const std::string written = app::audio::to_json(read.value()).dump(-1, ' ', false, nimbo::json::error_handler_t::replace);
  auto again = app::audio::read_transcription_response(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(app::audio::to_json(again.value()).dump(-1, ' ', false, nimbo::json::error_handler_t::replace) ==
             written);
  return 0;
}
