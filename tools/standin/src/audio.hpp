// Uploaded audio to 16 kHz mono samples, the form the recogniser takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

inline constexpr int kRecogniserRate = 16000;

struct DecodedAudio {
  std::vector<int16_t> samples;  // mono, kRecogniserRate
  double seconds = 0;            // length of the upload as decoded
  std::string format;            // "mp3" or "wav"
};

struct AudioResult {
  bool ok = false;
  DecodedAudio audio;
  std::string error;  // why the bytes could not be read as audio
};

// MP3 (any MPEG audio that libmpg123 reads) or RIFF/WAVE PCM (16-bit integer
// or 32-bit float). Other containers (WebM, Ogg, MP4) are named in the error.
// An empty input is zero seconds of audio.
AudioResult decode_audio(std::string_view bytes);

// Windowed-sinc resampling and channel mixing to mono 16 kHz.
std::vector<int16_t> to_recogniser_rate(const std::vector<float>& interleaved, int channels,
                                        long rate);

}  // namespace standin
