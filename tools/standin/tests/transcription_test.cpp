// Uploads to /v1/transcriptions: the multipart form, the kept audio, and real
// recognition of synthesised speech.
#include <gtest/gtest.h>

#include <cmath>

#include "audio.hpp"
#include "standin_process.hpp"
#include "util.hpp"

namespace standin::test {
namespace {

namespace fs = std::filesystem;

httplib::Headers upload_headers(const StandinProcess& s) {
  auto h = s.bearer();
  h.emplace("x-retry-count", "0");
  return h;
}

// A RIFF/WAVE file of 16-bit mono samples.
std::string wav(const std::vector<int16_t>& samples, uint32_t rate) {
  // Little-endian, lowest byte first: 16000 is 0x3E80 and becomes 80 3E 00 00.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Copies the samples as they lie in memory, which matches the WAVE format on a little-endian
  // host.
  std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the fmt chunk and 8
  // for the data header make 36. For 16000 samples the data is 32000 bytes, the size field 32036
  // and the file 32044. Rate * 2 is the bytes per second, as one mono sample takes 2 bytes.
  return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
         u32(rate * 2) + u16(2) + u16(16) + "data" + u32(uint32_t(data.size())) + data;
}

TEST(Audio, WaveIsResampledToTheRecogniserRate) {
  // Two seconds at 44.1 kHz, a rate that has to be converted.
  std::vector<int16_t> tone(44100 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
  AudioResult r = decode_audio(wav(tone, 44100));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_DOUBLE_EQ(r.audio.seconds, 2.0);
  // Allows two samples either way for rounding at the ends of the resampled signal.
  EXPECT_NEAR(double(r.audio.samples.size()), 2.0 * kRecogniserRate, 2.0);
  int16_t peak = 0;
  // std::abs promotes to int, hence the cast back and the explicit type for std::max.
  for (int16_t v : r.audio.samples) peak = std::max<int16_t>(peak, int16_t(std::abs(v)));
  EXPECT_NEAR(peak, 8000, 400);  // a tone well below the cut-off keeps its level

  EXPECT_FALSE(decode_audio(std::string("\x1A\x45\xDF\xA3 webm bytes", 16)).ok);
  EXPECT_FALSE(decode_audio("plain text, not audio at all").ok);
  EXPECT_TRUE(decode_audio("").ok);  // nothing recorded: zero seconds
}

TEST(Transcription, FormMustHoldExactlyOnePartNamedAudio) {
  StandinProcess s;
  std::string silence = wav(std::vector<int16_t>(16000), 16000);
  struct Case {
    const char* name;
    httplib::MultipartFormDataItems items;
    int status;
  };
  // A form of the wrong shape gives 400, and a good form whose content cannot be decoded gives
  // 415. The silence case shows that the same form is accepted once both are right.
  const Case cases[] = {
      {"no audio part", {{"file", silence, "a.wav", ""}}, 400},
      {"two parts", {{"audio", silence, "a.wav", ""}, {"audio", silence, "b.wav", ""}}, 400},
      {"audio and another field", {{"audio", silence, "a.wav", ""}, {"note", "x", "", ""}}, 400},
      {"not audio", {{"audio", "hello, this is text", "a.mp3", ""}}, 415},
      {"silence", {{"audio", silence, "a.wav", ""}}, 200},
  };
  for (const auto& c : cases) {
    auto res = s.cloud()->Post("/v1/transcriptions", upload_headers(s), c.items);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
  // The same audio sent as the bare body, without a multipart form around it.
  auto plain = s.cloud()->Post("/v1/transcriptions", upload_headers(s), silence, "audio/wav");
  EXPECT_EQ(plain->status, 400);
  // A valid form in which just the x-retry-count header is missing.
  auto no_count = s.cloud()->Post("/v1/transcriptions", s.bearer(), httplib::MultipartFormDataItems{{"audio", silence, "a.wav", ""}});
  EXPECT_EQ(no_count->status, 400);
}

TEST(Transcription, UploadIsKeptWithItsFileName) {
  StandinProcess s;
  std::string silence = wav(std::vector<int16_t>(8000), 16000);
  auto res = s.cloud()->Post("/v1/transcriptions", upload_headers(s),
                             httplib::MultipartFormDataItems{{"audio", silence, "visit 1.wav", "audio/wav"}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json answer = json::parse(res->body);
  EXPECT_EQ(answer["transcript"], "");  // nothing to hear in silence
  EXPECT_EQ(answer["wordCount"], 0);

  auto audio = s.cloud()->Get("/__control/audio");
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->status, 200);
  // The audio is kept byte for byte as uploaded, not as decoded samples.
  EXPECT_EQ(audio->body, silence);
  EXPECT_EQ(audio->get_header_value("X-Standin-Filename"), "visit 1.wav");
  EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/wav");

  json log = s.control_get("log?path=/v1/transcriptions")["requests"];
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0]["files"].size(), 1u);
  EXPECT_EQ(log[0]["files"][0]["name"], "audio");
  EXPECT_EQ(log[0]["files"][0]["filename"], "visit 1.wav");
  EXPECT_EQ(log[0]["files"][0]["size"], silence.size());
  // The body also holds the multipart boundaries and part headers, so it is larger than the file
  // inside it.
  EXPECT_GT(log[0]["bodySize"].get<size_t>(), silence.size());
}

TEST(Transcription, ConnectionCutMidUploadKeepsNothingAndTheNextUploadIsServed) {
  StandinProcess s;
  // An unknown drop mode is refused when it is scripted. This posts directly because control_post
  // throws on anything but 200.
  EXPECT_EQ(s.cloud()->Post("/__control/script", R"({"path":"/v1/transcriptions","answer":{"drop":"later"}})",
                            "application/json")->status,
            400);
  s.control_post("script", {{"path", "/v1/transcriptions"}, {"answer", {{"drop", "upload"}}}});
  // Larger than the socket buffers, so the client is still sending when the connection is cut.
  std::string minute = wav(std::vector<int16_t>(16000 * 60, 1000), 16000);
  // One minute is 60 * 16000 samples of 2 bytes, about 1.9 MB.
  auto cut = s.cloud()->Post("/v1/transcriptions", upload_headers(s),
                             httplib::MultipartFormDataItems{{"audio", minute, "a.wav", "audio/wav"}});
  // A false result means that no HTTP response arrived at all, as opposed to an error status.
  EXPECT_FALSE(cut);
  EXPECT_TRUE(s.control_get("uploads")["uploads"].empty());

  std::string silence = wav(std::vector<int16_t>(8000), 16000);
  auto next = s.cloud()->Post("/v1/transcriptions", upload_headers(s),
                              httplib::MultipartFormDataItems{{"audio", silence, "a.wav", "audio/wav"}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);

  json log = s.control_get("log?path=/v1/transcriptions")["requests"];
  // The cut upload is logged too, ahead of the one that was served, although it left no entry
  // among the uploads.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["dropped"], true);
  EXPECT_TRUE(log[0]["files"].empty());  // the body was never read
  // The logged size covers the whole request even though no file was taken from it.
  EXPECT_GT(log[0]["bodySize"].get<size_t>(), minute.size());
  EXPECT_EQ(log[1]["dropped"], false);
}

// The sentence spoken by flite, as MP3 at the given bit rate (mono, 16 kHz).
std::string spoken_mp3(const char* kbps) {
  auto dir = make_temp_dir("standin-speech");
  std::string wav_path = (dir / "speech.wav").string(), mp3_path = (dir / "speech.mp3").string();
  int said = run_program({"flite", "-voice", "rms", "-t",
                          "The patient reports a headache for three days with nausea. No fever. Blood pressure is normal.",
                          "-o", wav_path});
  int encoded = run_program({"lame", "--quiet", "-b", kbps, "-m", "m", "--resample", "16", wav_path, mp3_path});
  // A failure of either program gives an empty string, which the caller asserts on. The directory
  // is removed in both cases.
  std::string mp3 = said == 0 && encoded == 0 ? read_file(mp3_path) : "";
  fs::remove_all(dir);
  return mp3;
}

// 32 kbit/s as the test equipment makes it; 16 kbit/s as the product's own
// recorder encodes speech.
TEST(Transcription, RecognisesSpokenClinicalSpeech) {
  for (const char* tool : {"flite", "lame"}) {
    // GTEST_SKIP returns from the test, so nothing below runs without both tools.
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  StandinProcess s;
  for (const char* kbps : {"32", "16"}) {
    std::string mp3 = spoken_mp3(kbps);
    ASSERT_FALSE(mp3.empty()) << kbps;
    auto res = s.cloud()->Post("/v1/transcriptions", upload_headers(s),
                               httplib::MultipartFormDataItems{{"audio", mp3, "speech.mp3", ""}});
    ASSERT_TRUE(res) << kbps;
    ASSERT_EQ(res->status, 200) << res->body;
    json answer = json::parse(res->body);
    std::string transcript = to_lower(answer["transcript"].get<std::string>());
    // Looks for a few phrases in lower case instead of the full sentence, since recognition need
    // not get every word right.
    for (const char* words : {"headache", "three days", "blood pressure"}) {
      EXPECT_NE(transcript.find(words), std::string::npos) << kbps << " kbit/s: " << words << " not in: " << transcript;
    }
    // Every field of a TranscriptionResponse, in its order.
    std::vector<std::string> keys;
    // nlohmann::json sorts object keys, so the order of the fields can be seen only through
    // ordered_json.
    auto ordered = nlohmann::ordered_json::parse(res->body);
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "userId", "organizationId", "transcript", "audioLength", "wordCount",
                                              "totalTranscriptionTime", "languages", "primaryLanguage", "provider",
                                              "createdAt", "updatedAt"}));
    EXPECT_NEAR(answer["audioLength"].get<int>(), 6, 1);  // flite speaks the sentence in about six seconds
    // The sentence has 16 words, which leaves room for four to be missed.
    EXPECT_GE(answer["wordCount"].get<int>(), 12);
    EXPECT_TRUE(answer["totalTranscriptionTime"].is_number_integer());
    EXPECT_EQ(answer["languages"], json({"en"}));
    for (const char* key : {"id", "userId", "organizationId", "primaryLanguage", "provider", "createdAt", "updatedAt"}) {
      EXPECT_TRUE(answer[key].is_string()) << key;
    }
    // Each pass adds one upload, so the last entry belongs to this bit rate.
    EXPECT_EQ(s.control_get("uploads")["uploads"].back()["transcript"], answer["transcript"]);
  }
}

}  // namespace
}  // namespace standin::test
