/*
 * Turns the bytes of a recording into mono 16-bit samples at kRecogniserRate. decode_audio picks a
 * decoder from the leading bytes; the WAVE and MP3 decoders both gather interleaved floats at the
 * source's own rate and channel count, and finish hands those to to_recogniser_rate for mixing and
 * resampling. Failures travel back as an AudioResult carrying an error text. Apart from the
 * one-time start of mpg123, calls share no state.
 */
#include "audio.hpp"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace standin {
namespace {

// The length is checked before substr, which would throw if at lay beyond the end.
bool starts_with(std::string_view bytes, std::string_view magic, size_t at = 0) {
  return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. Bytes 10 00
// 00 00 in hex give 16.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

AudioResult fail(std::string error) {
  AudioResult r;
  r.error = std::move(error);
  return r;
}

// The duration comes from the source's frames, before resampling: 88200 floats in 2 channels at
// 44100 Hz are 44100 frames, so 1 second.
AudioResult finish(const std::vector<float>& interleaved, int channels, long rate,
                   std::string format) {
  AudioResult r;
  r.ok = true;
  r.audio.format = std::move(format);
  r.audio.seconds =
      rate > 0 && channels > 0 ? double(interleaved.size() / size_t(channels)) / double(rate) : 0;
  r.audio.samples = to_recogniser_rate(interleaved, channels, rate);
  return r;
}

// Walks the RIFF chunks, remembering the format until the data chunk arrives, and returns at the
// first data chunk. The caller has already matched "RIFF" and "WAVE", so at least 12 bytes are
// present.
AudioResult decode_wav(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 12;
  int format = 0, channels = 0, bits = 0;
  long rate = 0;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = le32(p + pos + 4);
    std::string_view id = bytes.substr(pos, 4);
    size_t body = pos + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      format = le16(p + body);
      channels = le16(p + body + 2);
      rate = long(le32(p + body + 4));
      bits = le16(p + body + 14);
      // 0xFFFE marks the extensible header, where the real format code is the first two bytes of
      // the sub-format field, 24 bytes into the chunk.
      if (format == 0xFFFE && size >= 26 && body + 26 <= bytes.size()) format = le16(p + body + 24);
    } else if (id == "data") {
      if (channels <= 0 || rate <= 0) return fail("WAVE data before its format");
      // A declared size that runs past the input is cut to what is there, so a truncated file
      // still yields its samples. The loops below drop an incomplete last sample.
      size_t end = std::min(bytes.size(), body + size);
      std::vector<float> samples;
      if (format == 1 && bits == 16) {
        for (size_t i = body; i + 2 <= end; i += 2) {
          samples.push_back(float(int16_t(le16(p + i))) / 32768.0f);
        }
      } else if (format == 3 && bits == 32) {
        for (size_t i = body; i + 4 <= end; i += 4) {
          uint32_t bitsv = le32(p + i);
          float v;
          std::memcpy(&v, &bitsv, sizeof v);
          samples.push_back(v);
        }
      } else {
        return fail("WAVE encoding not supported (16-bit PCM or 32-bit float only)");
      }
      return finish(samples, channels, rate, "wav");
    }
    // Chunks are padded to an even length, and the pad byte isn't counted in size. A 5-byte chunk
    // at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    pos = body + size + (size & 1);
  }
  return fail("WAVE file without audio data");
}

// Lets the unique_ptr release the handle on every return path of decode_mp3.
struct Mpg123Deleter {
  void operator()(mpg123_handle* h) const {
    mpg123_close(h);
    mpg123_delete(h);
  }
};

// Feeds the whole input in the first decode call, then calls again with no input to drain the
// output buffer by buffer.
AudioResult decode_mp3(std::string_view bytes) {
  static std::once_flag once;
  // The library is initialised once per process, even when several threads decode at the same
  // time.
  std::call_once(once, [] { mpg123_init(); });
  int err = MPG123_OK;
  std::unique_ptr<mpg123_handle, Mpg123Deleter> mh(mpg123_new(nullptr, &err));
  if (!mh) return fail("the MP3 decoder could not start");
  mpg123_param(mh.get(), MPG123_FLAGS, MPG123_QUIET, 0);
  // Take whatever rate and channel count the stream has, as float samples;
  // mixing and resampling are ours so that every upload is treated alike.
  mpg123_format_none(mh.get());
  const long* rates = nullptr;
  size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (size_t i = 0; i < rate_count; ++i) {
    mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  if (mpg123_open_feed(mh.get()) != MPG123_OK) return fail("the MP3 decoder could not start");

  std::vector<float> samples;
  long rate = 0;
  int channels = 0, encoding = 0;
  std::vector<unsigned char> out(1 << 16);
  size_t done = 0;
  int ret = mpg123_decode(mh.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          bytes.size(), out.data(), out.size(), &done);
  while (true) {
    // Reported when the stream's format becomes known. rate and channels stay 0 until then, which
    // the check after the loop relies on.
    if (ret == MPG123_NEW_FORMAT) {
      mpg123_getformat(mh.get(), &rate, &channels, &encoding);
    }
    if (done > 0) {
      const float* f = reinterpret_cast<const float*>(out.data());
      samples.insert(samples.end(), f, f + done / sizeof(float));
    }
    if (ret == MPG123_ERR) {
      if (samples.empty()) return fail(std::string("not MP3 audio: ") + mpg123_strerror(mh.get()));
      break;  // keep what decoded before a damaged tail
    }
    // All input was fed at the start, so a request for more means the stream has ended.
    if (ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
    ret = mpg123_decode(mh.get(), nullptr, 0, out.data(), out.size(), &done);
  }
  if (samples.empty() || rate <= 0 || channels <= 0) return fail("no MP3 frames found");
  return finish(samples, channels, rate, "mp3");
}

}  // namespace

// Averages the channels of each frame, then converts directly or resamples. A non-positive rate or
// channel count gives an empty result, and samples short of a full frame at the end are ignored.
std::vector<int16_t> to_recogniser_rate(const std::vector<float>& interleaved, int channels,
                                        long rate) {
  std::vector<int16_t> out;
  if (channels <= 0 || rate <= 0) return out;
  size_t frames = interleaved.size() / size_t(channels);
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[i * size_t(channels) + size_t(c)];
    mono[i] = sum / float(channels);
  }
  // The upper limit is one step below 1.0, because 1.0 would scale to 32768 and overflow int16_t.
  // So 1.0 becomes 32767, 0.5 becomes 16384 and -1.0 becomes -32768.
  auto clamp = [](double v) {
    return int16_t(std::lround(std::clamp(v, -1.0, 32767.0 / 32768.0) * 32768.0));
  };
  if (rate == kRecogniserRate) {
    out.reserve(frames);
    for (float v : mono) out.push_back(clamp(v));
    return out;
  }
  // Band-limited interpolation with a Hann-windowed sinc whose cut-off is the
  // lower of the two Nyquist frequencies.
  const double ratio = double(kRecogniserRate) / double(rate);
  const double cutoff = std::min(1.0, ratio);
  const int half = 16;
  // Reach of the filter on either side, in input frames. At a third of the source rate the cut-off
  // is 1/3 and the span 48; when upsampling it stays 16.
  const double span = half / cutoff;
  size_t count = size_t(std::floor(double(frames) * ratio));
  out.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    // Position of output sample n on the input's time axis, usually between two frames.
    double t = double(n) / ratio;
    long first = long(std::ceil(t - span));
    long last = long(std::floor(t + span));
    double acc = 0, norm = 0;
    for (long k = std::max(0L, first); k <= last && k < long(frames); ++k) {
      double x = (double(k) - t) * cutoff;
      // The sinc's limit at 0 is 1, and the formula would divide 0 by 0 there.
      double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      // The window is 1 at the centre and falls to 0 at a distance of span.
      double w = 0.5 + 0.5 * std::cos(M_PI * (double(k) - t) / span);
      acc += mono[size_t(k)] * sinc * w;
      norm += sinc * w;
    }
    // Dividing by the sum of the weights keeps the level steady, also near both ends, where part
    // of the filter falls outside the recording.
    out.push_back(clamp(norm != 0 ? acc / norm : 0));
  }
  return out;
}

// Empty input counts as success, with format "empty" and no samples.
AudioResult decode_audio(std::string_view bytes) {
  if (bytes.empty()) {
    AudioResult r;
    r.ok = true;
    r.audio.format = "empty";
    return r;
  }
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WAVE", 8)) return decode_wav(bytes);
  if (starts_with(bytes, "\x1A\x45\xDF\xA3")) return fail("WebM/Matroska audio is not supported");
  if (starts_with(bytes, "OggS")) return fail("Ogg audio is not supported");
  // In MP4 files the first four bytes hold a box size, so the marker sits at offset 4.
  if (starts_with(bytes, "ftyp", 4)) return fail("MP4 audio is not supported");
  // MP3 has no single leading signature, as a file may open with a tag or directly with a frame.
  // Anything unrecognised therefore goes to mpg123, whose failure becomes the error.
  return decode_mp3(bytes);
}

}  // namespace standin
