// The transcription upload against a server on 127.0.0.1 that records each
// request byte for byte.
#include "audio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <random>
#include <sstream>

#include "http_test_server.hpp"

namespace audio = app::audio;
using nimbo::json;
using nimbo::test::RawRequest;
using nimbo::test::RawServer;
using nimbo::test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// A complete answer with all twelve fields. Tests below cut and insert in this text directly, so
// they rely on its having no spaces after colons or commas and on "provider" being followed by
// another key.
const char* kFull = R"({"id":"TRN_1","userId":"user-1","organizationId":"org-1","transcript":"hello there",)"
                    R"("audioLength":12,"wordCount":2,"totalTranscriptionTime":3,"languages":["en","fr"],)"
                    R"("primaryLanguage":"en","provider":"standin","createdAt":"2025-01-01T00:00:00Z",)"
                    R"("updatedAt":"2025-01-01T00:00:01Z"})";

// The same twelve values by position instead of by key. The reader takes this form too, and the
// result must equal that of kFull.
const char* kArray = R"(["TRN_1","user-1","org-1","hello there",12,2,3,["en","fr"],"en","standin",)"
                     R"("2025-01-01T00:00:00Z","2025-01-01T00:00:01Z"])";

// What the command resolves with for kFull: every key, in field order.
const char* kFullWritten = kFull;

// What the completion callback was given. When ok is false, value is a bare string for an argument
// that could not be decoded and an object with a message for a failure of the upload itself.
struct Outcome {
  bool ok = false;
  json value;
};

// Turns the callback interface into a blocking call. The callback captures the promise by
// reference, which holds because get() below keeps this frame alive until the value is set. A
// second call of the callback would throw from set_value, and a callback that never comes hangs
// the test.
Outcome transcribe(const json& args, audio::UploadSettings settings) {
  std::promise<Outcome> done;
  audio::run_transcription(args, std::move(settings),
                           [&](bool ok, json value) { done.set_value({ok, std::move(value)}); });
  return done.get_future().get();
}

// A recording of the page, its bytes beside the arguments.
Outcome transcribe_data(const json& args, std::string bytes, audio::UploadSettings settings) {
  std::promise<Outcome> done;
  audio::run_data_transcription(args, std::move(bytes), std::move(settings),
                                [&](bool ok, json value) { done.set_value({ok, std::move(value)}); });
  // As in transcribe, waiting here is what keeps the captured promise valid until the callback has
  // run.
  return done.get_future().get();
}

// The temporary stream is closed at the end of its statement, so the bytes are on disk before the
// path is returned and an upload can read them at once. Binary mode keeps line ends as they are.
std::string write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Bytes that look like a multipart body inside, and every byte value.
std::string awkward_bytes(std::size_t size) {
  // The opening text imitates a part delimiter and header, so a sender or a comparison that treats
  // the content as text or scans it for a delimiter shows up.
  std::string out = "\r\n--boundary\r\nContent-Type: text/plain\r\n\r\n";
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  while (out.size() < size) out += static_cast<char>(rng() & 0xff);
  // Has an effect only when size is shorter than the opening text, which is then cut; the loop
  // above stops exactly at size otherwise.
  out.resize(size);
  return out;
}

// The body is exactly one part "audio" with the given file name, the given
// type of its own (none for a file on disk), and the bytes unchanged.
void expect_one_audio_part(const RawRequest& r, const std::string& file_name, const std::string& bytes,
                           const std::string& part_type = "") {
  // The ASSERT lines leave only this helper, not the test that called it. They guard the substr
  // and the boundary use below, which need a header of the expected form.
  auto type = r.header("content-type");
  ASSERT_TRUE(type.has_value());
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_THAT(*type, StartsWith(prefix));
  const std::string boundary = type->substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // The boundary is the sender's choice, and one that also occurred in the content could end the
  // part early for the receiver.
  EXPECT_EQ(bytes.find(boundary), std::string::npos);
  // The whole body is rebuilt from the boundary the request announced. With boundary B, it runs
  // from "--B" through one header block, an empty line and the bytes to the closing "--B--", so a
  // second part or a stray line end makes it differ.
  const std::string expected = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"" +
                               file_name + "\"\r\n" + (part_type.empty() ? "" : "Content-Type: " + part_type + "\r\n") +
                               "\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(r.body.size(), expected.size());
  // Compared as a bool so that a failure prints this short message and not megabytes of binary;
  // the size check before it gives the numbers.
  EXPECT_TRUE(r.body == expected) << "the body is not the one part of the file";
  // The announced length covers the framing as well as the file bytes.
  EXPECT_EQ(r.header("content-length"), std::to_string(expected.size()));
}

// Gives each test its own server, directory and record of user files, so requests and permissions
// do not carry over from one test to the next. The server answers with kFull until a test sets
// another answer.
class TranscribeTest : public ::testing::Test {
 protected:
  TranscribeTest() { server.answer({200, "OK", kFull}); }

  // The server's own address is added to the patterns in extra, so uploads to it pass unless a
  // test changes the endpoint. The port differs by run and therefore has to be read from the
  // server.
  audio::UploadSettings settings(std::vector<std::string> extra = {}) const {
    extra.push_back("http://127.0.0.1:" + std::to_string(server.port()) + "/**");
    audio::UploadSettings s;
    s.allow = std::make_shared<const nimbo::http::AllowList>(extra);
    // The record is shared, not copied. In calls such as transcribe(args(path), settings()) C++
    // leaves the order of the two arguments open, and sharing makes the file known in either
    // order.
    s.user_files = given;
    return s;
  }

  // The arguments for a file the user dropped on the window.
  json args(const std::string& path) const {
    // Building the arguments also registers the path as given. A test that wants the refusal for
    // an unknown file must use not_given_args instead.
    given->add({path});
    return not_given_args(path);
  }
  // Leaves the record untouched and sends no retryCount, so the header falls back to "0" unless a
  // test adds the key.
  json not_given_args(const std::string& path) const {
    return {{"accessToken", "tok-123"}, {"filePath", path}, {"endpoint", server.url("/v1/transcriptions")}};
  }

  RawServer server;
  TempDir dir;
  // Held by pointer so that the const method args can still add to the record and settings can
  // hand out the same one.
  std::shared_ptr<nimbo::UserFiles> given = std::make_shared<nimbo::UserFiles>();
};

}  // namespace

TEST_F(TranscribeTest, UploadsTheFileAsOnePartAndResolvesWithTheTranscription) {
  // 3,145,733 bytes: several megabytes with an uneven end, so the upload does not finish on a
  // round block size.
  const std::string bytes = awkward_bytes(3 * 1024 * 1024 + 5);
  const auto path = write_file(dir.path() / "visit 1.mp3", bytes);
  auto a = args(path);
  a["retryCount"] = 2;

  auto out = transcribe(a, settings());
  ASSERT_TRUE(out.ok) << out.value.dump();
  // Comparing the written text rather than the values makes the key order part of the check.
  EXPECT_EQ(out.value.dump(), json::parse(kFullWritten).dump());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/transcriptions");
  // Counted apart from its value, because a header sent twice could still read correctly through
  // header().
  EXPECT_EQ(r.count("authorization"), 1u);
  EXPECT_EQ(r.header("authorization"), "Bearer tok-123");
  EXPECT_EQ(r.header("x-retry-count"), "2");
  expect_one_audio_part(r, "visit 1.mp3", bytes);
}

TEST_F(TranscribeTest, UploadsARecordingAsTheFormPartOfABlob) {
  // A recording has no path, so neither filePath nor the user-file record plays a part here; the
  // bytes travel beside the arguments and the part is named "blob".
  const std::string bytes = awkward_bytes(2 * 1024 * 1024 + 3);
  const json base = {{"accessToken", "tok-123"}, {"endpoint", server.url("/v1/transcriptions")}};
  struct Case {
    const char* name;
    json extra;
    std::string part_type, retries;
  } cases[] = {
      {"typed, retried", {{"retryCount", 3}, {"contentType", "audio/mpeg"}}, "audio/mpeg", "3"},
      {"a blob without a type", {{"contentType", ""}}, "application/octet-stream", "0"},
      {"no type given", {{"retryCount", nullptr}}, "application/octet-stream", "0"},
  };
  // A missing contentType and an empty one both become application/octet-stream, while a missing
  // retryCount and a null one both become "0". Unlike a file's part, a recording's part has a
  // Content-Type line in each of these cases.
  for (const auto& c : cases) {
    json a = base;
    a.update(c.extra);
    auto out = transcribe_data(a, bytes, settings());
    ASSERT_TRUE(out.ok) << c.name << ": " << out.value.dump();
    EXPECT_EQ(out.value.dump(), json::parse(kFullWritten).dump()) << c.name;
    const auto r = server.requests().back();
    EXPECT_EQ(r.header("authorization"), "Bearer tok-123") << c.name;
    EXPECT_EQ(r.header("x-retry-count"), c.retries) << c.name;
    expect_one_audio_part(r, "blob", bytes, c.part_type);
  }
  // Taken after the successful uploads, so the comparison at the end shows that none of the
  // refusals reached the server.
  const auto sent = server.requests().size();

  // The same checks as a file's upload, before anything is sent.
  struct Refusal {
    // The complete arguments, not laid over base, so that a key can be left out altogether.
    json args;
    std::string expected;
  } refusals[] = {
      {{{"endpoint", server.url("/")}},
       "invalid args `accessToken` for command `transcribe_audio_data`: command transcribe_audio_data missing "
       "required key accessToken"},
      {{{"accessToken", "t"}, {"endpoint", server.url("/")}, {"contentType", 5}},
       "invalid args `contentType` for command `transcribe_audio_data`: invalid type: integer `5`, expected a string"},
      {{{"accessToken", "t"}, {"endpoint", server.url("/")}, {"contentType", "audio/mpeg\r\nX-Injected: 1"}},
       R"({"status":500,"message":"invalid content type: it holds a control character"})"},
      {{{"accessToken", "t\n"}, {"endpoint", server.url("/")}},
       R"({"status":500,"message":"invalid access token: it holds a control character"})"},
      {{{"accessToken", "t"}, {"endpoint", "https://elsewhere.example/v1/transcriptions"}},
       R"({"status":500,"message":"url not allowed on the configured scope: https://elsewhere.example/v1/transcriptions"})"},
  };
  // The line break in the content type and in the token would otherwise reach a header, where it
  // starts a new line. Both are refused with status 500, and so is an endpoint outside the list.
  for (const auto& c : refusals) {
    auto out = transcribe_data(c.args, "ID3", settings());
    EXPECT_FALSE(out.ok);
    // Argument errors are strings and upload errors are objects. Dumping a string would add quotes
    // and escapes, so it is taken as it is and both kinds compare with plain text.
    EXPECT_EQ(out.value.is_string() ? out.value.get<std::string>() : out.value.dump(), c.expected);
  }
  EXPECT_EQ(server.requests().size(), sent);
}

// A recording's answer reaches the page as the service sent it, as the page's
// own upload always read it: only an answer that is no JSON at all fails.
TEST_F(TranscribeTest, HandsOnARecordingsAnswerAsSent) {
  // Lacks fields such as userId and provider and has an unknown key. The file upload would fail
  // this with a missing field; the recording's path passes it on unchanged, "extra" included.
  const std::string partial = R"({"id":"TRN_2","transcript":"hello","audioLength":4,"extra":[1]})";
  server.answer({200, "OK", partial});
  const json a = {{"accessToken", "t"}, {"endpoint", server.url("/v1/transcriptions")}};
  auto out = transcribe_data(a, "ID3", settings());
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_EQ(out.value, json::parse(partial));

  server.answer({200, "OK", "<html>gateway</html>"});
  out = transcribe_data(a, "ID3", settings());
  EXPECT_FALSE(out.ok);
  // The defaults 0 and "" make a missing key fail the expectation instead of throwing.
  EXPECT_EQ(out.value.value("status", 0), 500);
  EXPECT_THAT(out.value.value("message", ""), StartsWith("error decoding response body: "));
}

TEST_F(TranscribeTest, AnswersOfTheService) {
  const auto path = write_file(dir.path() / "a.mp3", "ID3");
  // The expected result for two answers, one with these three keys null and one without them: in
  // both, the keys are written out as null and not dropped.
  json nulls = json::parse(kFull);
  nulls["organizationId"] = nullptr;
  nulls["transcript"] = nullptr;
  nulls["primaryLanguage"] = nullptr;
  const std::string without_nullables =
      R"({"id":"TRN_1","userId":"user-1","audioLength":12,"wordCount":2,"totalTranscriptionTime":3,)"
      R"("languages":["en","fr"],"provider":"standin","createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:01Z"})";
  // Replaces a value in the raw text, so that a spelling such as 12.0 reaches the reader
  // untouched. For wordCount it finds the key, takes the 2 up to the next comma and puts the new
  // text there. The end is the first comma or brace, so it does not suit arrays or strings that
  // contain one.
  auto with = [](const char* key, const char* raw) {
    std::string body = kFull;
    std::string k = std::string("\"") + key + "\":";
    auto at = body.find(k) + k.size();
    auto end = body.find_first_of(",}", at);
    return body.substr(0, at) + raw + body.substr(end);
  };
  std::string missing_provider = kFull;
  // Removes the key together with its trailing comma, which keeps the rest valid JSON; the failure
  // is then about the field and not the syntax.
  missing_provider.erase(missing_provider.find(R"("provider":"standin",)"), std::string(R"("provider":"standin",)").size());
  std::string extra = kFull;
  // Position 1 is just after the opening brace, so the unknown key comes before the known ones.
  extra.insert(1, R"("extra":{"nested":[1,2]},)");
  std::string eleven = kArray;
  // Drops the last element with the comma before it, leaving eleven of the twelve positions
  // filled.
  eleven.erase(eleven.find(R"(,"2025-01-01T00:00:01Z")"), std::string(R"(,"2025-01-01T00:00:01Z")").size());

  struct Case {
    const char* name;
    int status;
    std::string reason, body;
    bool ok;
    std::string expected;  // the JSON written, or for a 500 the start of the message
  } cases[] = {
      {"object", 200, "OK", kFull, true, json::parse(kFull).dump()},
      {"created", 201, "Created", kFull, true, json::parse(kFull).dump()},
      {"nullables missing", 200, "OK", without_nullables, true, nulls.dump()},
      {"nullables null", 200, "OK", nulls.dump(), true, nulls.dump()},
      {"extra key", 200, "OK", extra, true, json::parse(kFull).dump()},
      {"array of twelve", 200, "OK", kArray, true, json::parse(kFull).dump()},
      {"missing provider", 200, "OK", missing_provider, false,
       "error decoding response body: missing field `provider`"},
      {"array of eleven", 200, "OK", eleven, false,
       "error decoding response body: invalid length 11, expected struct TranscriptionResponse with 12 elements"},
      {"float", 200, "OK", with("wordCount", "12.0"), false,
       "error decoding response body: invalid type: floating point `12.0`, expected i32"},
      {"above i32", 200, "OK", with("wordCount", "2147483648"), false,
       "error decoding response body: invalid value: integer `2147483648`, expected i32"},
      {"empty body", 200, "OK", "", false, "error decoding response body: "},
      {"html", 200, "OK", "<html><body>gateway</body></html>", false, "error decoding response body: "},
      // Hostile answers: each one ends this call only, with the usual error.
      {"nested 30,000 deep", 200, "OK", std::string(30000, '[') + std::string(30000, ']'), false,
       "error decoding response body: nested deeper than 64 levels"},
      {"number out of range", 200, "OK", R"({"audioLength":1e400})", false,
       "error decoding response body: number overflow parsing '1e400'"},
  };
  // Every row uses the same file and differs only in the answer. A body that cannot be read gives
  // status 500 even though the service said 200, since the failure arose on this side.
  for (const auto& c : cases) {
    server.answer({c.status, c.reason, c.body});
    auto out = transcribe(args(path), settings());
    EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.value.dump();
    if (c.ok) {
      EXPECT_EQ(out.value.dump(), c.expected) << c.name;
    } else {
      ASSERT_TRUE(out.value.is_object()) << c.name;
      // The page receives status before message; looking at the first key checks that order.
      EXPECT_EQ(out.value.begin().key(), "status") << c.name;
      EXPECT_EQ(out.value["status"], 500) << c.name;
      // Only the start is compared, because the rest of some messages is the JSON parser's own
      // wording.
      EXPECT_THAT(out.value["message"].get<std::string>(), StartsWith(c.expected)) << c.name;
    }
  }

  struct StatusCase {
    int status;
    const char* reason;
    const char* written;
  } statuses[] = {
      {413, "Payload Too Large", R"({"status":413,"message":"Transcription failed with status: 413 Payload Too Large"})"},
      {599, "Whatever", R"({"status":599,"message":"Transcription failed with status: 599 <unknown status code>"})"},
      {401, "Unauthorized", R"({"status":401,"message":"Transcription failed with status: 401 Unauthorized"})"},
      {500, "Oops", R"({"status":500,"message":"Transcription failed with status: 500 Internal Server Error"})"},
  };
  // The message takes its reason from the status code, not from the server's line: 500 sent with
  // "Oops" is written as "Internal Server Error", and 599, which has no standard name, as
  // "<unknown status code>". The body of the refusal does not appear either.
  for (const auto& c : statuses) {
    server.answer({c.status, c.reason, R"({"error":"no"})"});
    auto out = transcribe(args(path), settings());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value.dump(), c.written);
  }

  // A service that refuses a large upload before taking its body: the
  // status arrives, not a broken send.
  const auto large = write_file(dir.path() / "large.mp3", std::string(4 * 1024 * 1024, 'a'));
  server.answer({413, "Payload Too Large", ""});
  auto out = transcribe(args(large), settings());
  EXPECT_FALSE(out.ok);
  // The first row of statuses is the 413 case, so the early refusal must read exactly like one
  // that came after a full upload.
  EXPECT_EQ(out.value.dump(), statuses[0].written);
}

TEST_F(TranscribeTest, RetryCountAndArgumentDecoding) {
  const auto path = write_file(dir.path() / "a.mp3", "ID3");
  struct Sent {
    json value;  // null: leave the key out
    bool absent;
    const char* header;
  } sent[] = {{nullptr, true, "0"}, {nullptr, false, "0"}, {0, false, "0"}, {3, false, "3"},
              {18446744073709551615ull, false, "18446744073709551615"}};
  for (const auto& c : sent) {
    auto a = args(path);
    // Separates a key that is not there from one that is null; both must send "0". The largest
    // value tried, 18446744073709551615, is the top of an unsigned 64-bit integer and must arrive
    // without rounding or a sign.
    if (!c.absent) a["retryCount"] = c.value;
    auto out = transcribe(a, settings());
    ASSERT_TRUE(out.ok) << out.value.dump();
    EXPECT_EQ(server.requests().back().header("x-retry-count"), c.header) << a.dump();
  }

  // The uploads above have already been counted by the server, so the end of the test compares
  // with this number instead of zero.
  const std::size_t before = server.requests().size();
  const std::string prefix = "invalid args `retryCount` for command `transcribe_audio_file`: ";
  struct Refused {
    json args;
    std::string text;
  } refused[] = {
      {{{"retryCount", -1}}, prefix + "invalid value: integer `-1`, expected u64"},
      {{{"retryCount", 1.5}}, prefix + "invalid type: floating point `1.5`, expected u64"},
      {{{"retryCount", "3"}}, prefix + "invalid type: string \"3\", expected u64"},
      {{{"filePath", nullptr}},
       "invalid args `filePath` for command `transcribe_audio_file`: invalid type: null, expected a string"},
      {{{"endpoint", 5}}, "invalid args `endpoint` for command `transcribe_audio_file`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : refused) {
    auto a = args(path);
    // Replaces one argument of an otherwise valid set, so the error can only be about that one.
    a.update(c.args);
    auto out = transcribe(a, settings());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.text);
  }
  // Missing keys: the first in parameter order decides.
  auto out = transcribe(json{{"endpoint", server.url()}}, settings());
  EXPECT_EQ(out.value,
            "invalid args `accessToken` for command `transcribe_audio_file`: command transcribe_audio_file missing "
            "required key accessToken");
  // An empty token counts as present, so the search for missing keys moves on to filePath.
  out = transcribe(json{{"accessToken", ""}, {"endpoint", server.url()}}, settings());
  EXPECT_EQ(out.value,
            "invalid args `filePath` for command `transcribe_audio_file`: command transcribe_audio_file missing "
            "required key filePath");
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(TranscribeTest, FileFailuresAndTheEmptyFile) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does here. An upload that opened it that way would hang the test.
  const std::string fifo = (dir.path() / "pipe.mp3").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* written;
  } cases[] = {
      {(dir.path() / "missing.mp3").string(), R"({"message":"No such file or directory"})"},
      {dir.path().string(), R"({"message":"Is a directory"})"},
      {"", R"({"message":"No such file or directory"})"},
      {fifo, R"({"message":"not a regular file"})"},  // and no wait for a writer
  };
  // args registers each of these paths as given, so the permission check passes and the error
  // comes from the file itself. These errors have no status key, unlike those of the endpoint, the
  // token or the service.
  for (const auto& c : cases) {
    auto out = transcribe(args(c.path), settings());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value.dump(), c.written) << c.path;
  }
  EXPECT_TRUE(server.requests().empty());

  // An empty file is an empty part.
  const auto empty = write_file(dir.path() / "empty.mp3", "");
  // Captured around this one upload, so the size line found below belongs to the empty file.
  testing::internal::CaptureStderr();
  auto out = transcribe(args(empty), settings());
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_THAT(log, HasSubstr("[app::audio][\x1b[37mINFO\x1b[0m] Transcription audio (0 bytes)"));
  ASSERT_EQ(server.requests().size(), 1u);
  expect_one_audio_part(server.requests()[0], "empty.mp3", "");
}

TEST_F(TranscribeTest, ReadsOnlyAFileTheUserGaveTheApp) {
  const auto dropped = write_file(dir.path() / "dropped.mp3", "ID3 dropped");
  const auto other = write_file(dir.path() / "other.mp3", "ID3 other");
  // This upload must succeed first: it shows that the record works, so the refusals that follow
  // are due to the paths.
  ASSERT_TRUE(transcribe(args(dropped), settings()).ok);
  const std::string not_given = R"({"message":"the file was not given to the app in this run"})";
  // Two of these lead to the dropped file itself, through "/./" and "//". They are refused all the
  // same: a path must be spelled the way it was given, and another spelling is not resolved to it.
  for (const std::string& path : {other, (dir.path() / "." / "dropped.mp3").string(), dir.path().string() + "//dropped.mp3",
                                  std::string("/etc/passwd")}) {
    auto out = transcribe(not_given_args(path), settings());
    EXPECT_FALSE(out.ok) << path;
    EXPECT_EQ(out.value.dump(), not_given) << path;
  }
  // Without a record of what the user gave, nothing is read.
  auto no_record = settings();
  // args below still registers the file, but these settings no longer carry the record, and a
  // missing record refuses just like an empty one.
  no_record.user_files = nullptr;
  EXPECT_EQ(transcribe(args(dropped), no_record).value.dump(), not_given);
  // The single request is the upload of the dropped file at the start.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranscribeTest, EndpointAndTokenCheckedBeforeAnythingIsReadOrSent) {
  // The file does not exist: a check that came after the read would answer
  // with the file's error instead.
  const std::string missing = (dir.path() / "missing.mp3").string();
  const std::string port = std::to_string(server.port());
  const auto s = settings({"http://api.example/**", "https://api.example/**", "ftp://127.0.0.1:" + port + "/**"});
  struct Case {
    // The last row uses port 1, or 2 should the server itself have port 1, so its port cannot
    // match the allowed one. The row with a user and password has the right host and port and is
    // refused for carrying them.
    std::string endpoint;
    std::string message_start;
  } cases[] = {
      {"/v1/transcriptions", "invalid endpoint: "},
      {"v1/transcriptions", "invalid endpoint: "},
      {"not a url", "invalid endpoint: "},
      {"", "invalid endpoint: "},
      {"ftp://127.0.0.1:" + port + "/x", "url not allowed on the configured scope: ftp://"},
      {"http://api.example/v1/transcriptions", "url not allowed on the configured scope: http://api.example"},
      {"https://elsewhere.example/v1/transcriptions", "url not allowed on the configured scope: https://elsewhere"},
      {"http://user:pw@127.0.0.1:" + port + "/v1", "url not allowed on the configured scope: "},
      {"http://127.0.0.1:" + std::to_string(server.port() == 1 ? 2 : 1) + "/v1", "url not allowed"},
  };
  // The path is registered but missing on disk, and the token is valid, so the endpoint is the one
  // thing that can produce these messages.
  for (const auto& c : cases) {
    auto a = args(missing);
    a["endpoint"] = c.endpoint;
    auto out = transcribe(a, s);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value["status"], 500) << c.endpoint << " " << out.value.dump();
    EXPECT_THAT(out.value["message"].get<std::string>(), StartsWith(c.message_start)) << c.endpoint;
  }
  // The length given for "a\0b" is needed because building a string from the literal alone would
  // stop at the zero. Tab and DEL are refused along with the line breaks, wherever they stand in
  // the token.
  for (const std::string& token :
       std::vector<std::string>{"abc\r\nX-Injected: 1", "abc\n", std::string("a\0b", 3), "tab\there", "del\x7f"}) {
    // The endpoint is the allowed one here, so getting this message and not the file's error shows
    // that the token is checked before the read.
    auto a = args(missing);
    a["accessToken"] = token;
    auto out = transcribe(a, s);
    EXPECT_EQ(out.value.dump(), R"({"status":500,"message":"invalid access token: it holds a control character"})");
  }
  EXPECT_TRUE(server.requests().empty());

  // An allowed address where nobody listens: the send fails with 500.
  const auto path = write_file(dir.path() / "a.mp3", "ID3");
  const int closed = nimbo::test::refused_port();
  auto a = args(path);
  a["endpoint"] = "http://localhost:" + std::to_string(closed) + "/v1/transcriptions";
  // The closed port has to be on the list; otherwise the scope check would answer and no
  // connection would be tried.
  auto out = transcribe(a, settings({"http://localhost:" + std::to_string(closed) + "/**"}));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value["status"], 500);
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_THAT(out.value["message"].get<std::string>(), HasSubstr("onnect"));

  // An empty token still sends "Bearer " and nothing after it.
  a = args(path);
  a["accessToken"] = "";
  out = transcribe(a, settings());
  ASSERT_TRUE(out.ok) << out.value.dump();
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer ");
}

TEST_F(TranscribeTest, StalledServerEndsWithStatus500) {
  nimbo::test::SilentServer silent;
  const auto path = write_file(dir.path() / "a.mp3", "ID3");
  auto a = args(path);
  a["endpoint"] = "http://127.0.0.1:" + std::to_string(silent.port()) + "/v1/transcriptions";
  // The silent server has a port of its own, which the pattern for the fixture's server does not
  // cover.
  auto s = settings({"http://127.0.0.1:" + std::to_string(silent.port()) + "/**"});
  // One second without progress is the limit here, so the upload ends by itself and the test stays
  // short.
  s.stall_timeout_ms = 1000;
  auto out = transcribe(a, s);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value["status"], 500);
  EXPECT_THAT(out.value["message"].get<std::string>(), HasSubstr("too slow"));
}

TEST_F(TranscribeTest, LogLinesNeverHoldTheToken) {
  const std::string token = "tok-SECRET-9f8e7d";
  const auto path = write_file(dir.path() / "visit 2.mp3", "ID3 audio");
  // Three uploads share one capture: one that succeeds, one refused with 413 and one whose file is
  // missing. The token is the same in all three, so each of these roads is searched for it.
  auto a = args(path);
  a["accessToken"] = token;
  testing::internal::CaptureStderr();
  auto ok = transcribe(a, settings());
  server.answer({413, "Payload Too Large", ""});
  auto refused = transcribe(a, settings());
  auto b = args((dir.path() / "gone.mp3").string());
  b["accessToken"] = token;
  auto missing = transcribe(b, settings());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok.ok);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(missing.ok);
  // The two prefixes differ only in the level name. They tell apart the lines that may show a path
  // from those that may not.
  const std::string info = "[app::audio][\x1b[37mINFO\x1b[0m] ", debug = "[app::audio][\x1b[37mDEBUG\x1b[0m] ";
  // File names (often a patient's name) only at Debug; Info keeps the size.
  EXPECT_THAT(log, HasSubstr(debug + "Transcribing file: " + path + "\n"));
  // "ID3 audio" is nine characters long, hence the nine bytes.
  EXPECT_THAT(log, HasSubstr(info + "Transcription audio (9 bytes)\n"));
  EXPECT_THAT(log, HasSubstr(info + "Transcription response status: 200\n"));
  EXPECT_THAT(log, HasSubstr(info + "Transcription response status: 413\n"));
  EXPECT_THAT(log, HasSubstr(debug + "Transcribing file: " + (dir.path() / "gone.mp3").string() + "\n"));
  // The paths are expected in the log as a whole, so the search for them has to go line by line
  // and skip what is not Info.
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(info) == std::string::npos) continue;
    EXPECT_EQ(line.find("visit 2"), std::string::npos) << line;
    EXPECT_EQ(line.find("gone"), std::string::npos) << line;
  }
  // Looks for the middle of the token, so a shortened or partly masked token would be found as
  // well.
  EXPECT_EQ(log.find("SECRET"), std::string::npos);
  // Nothing after a file failure: two uploads, two size lines.
  std::size_t sizes = 0;
  // Counts the occurrences by searching on from one past the last hit. The successful and the
  // refused upload give one each; the missing file fails before its size is known.
  for (auto at = log.find("Transcription audio ("); at != std::string::npos; at = log.find("Transcription audio (", at + 1))
    ++sizes;
  EXPECT_EQ(sizes, 2u);
}

TEST(TranscriptionFileName, LastComponentUnderBothSeparators) {
  // Both separators count on every platform, even mixed in one path. Trailing separators and "."
  // components are passed over, so "dir/./visit.mp3/." still gives "visit.mp3". A path that ends
  // in "..", or holds nothing but a root or a drive, has no name and gives "unknown".
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/a/visit 1.mp3", "visit 1.mp3"},
      {"C:\\Users\\a\\visit 1.mp3", "visit 1.mp3"},
      {"C:/Users/a\\visit 1.mp3", "visit 1.mp3"},
      {"visit.mp3", "visit.mp3"},
      {"dir/visit.mp3/", "visit.mp3"},
      {"dir/./visit.mp3/.", "visit.mp3"},
      {"../visit.mp3", "visit.mp3"},
      {"", "unknown"},
      {"/", "unknown"},
      {"\\", "unknown"},
      {"C:\\", "unknown"},
      {"C:", "unknown"},
      {".", "unknown"},
      {"..", "unknown"},
      {"/home/a/..", "unknown"},
      {"C:\\a\\..\\", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::file_name_of(c.path), c.name) << c.path;
}

TEST(TranscriptionResponseReader, StrictShapes) {
  struct Case {
    // Passed to the reader directly, without a server. An extra value at the front of the array
    // shifts the rest by one: "hello there" lands on the fifth position, where audioLength expects
    // an i32, so the type error comes before the length is judged. At the end, the same extra
    // value is a length error.
    std::string body;
    std::string error;  // empty: reads
  } cases[] = {
      {std::string(" \n") + kFull + "\t\n", ""},
      {kArray, ""},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {std::string(kFull).insert(1, R"("provider":"x",)"), "duplicate field `provider`"},
      {std::string(kFull).insert(1, R"("other":1,"other":2,)"), ""},  // unknown keys, even twice, are skipped
      {std::string(kArray).insert(1, R"("extra",)"), "invalid type: string \"hello there\", expected i32"},
      {std::string(kArray).insert(std::string(kArray).size() - 1, R"(,"extra")"),
       "invalid length 13, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct TranscriptionResponse with 12 elements"},
      {"null", "invalid type: null, expected struct TranscriptionResponse"},
      {"\"text\"", "invalid type: string \"text\", expected struct TranscriptionResponse"},
      {"12", "invalid type: integer `12`, expected struct TranscriptionResponse"},
      {std::string(kFull) + "x", "parse error"},
      {std::string(kFull) + kFull, "parse error"},
      {"{}", "missing field `id`"},
      {std::string(65, '[') + std::string(65, ']'), "nested deeper than 64 levels"},
      {std::string(kFull).insert(1, R"("extra":)" + std::string(100, '[') + std::string(100, ']') + ","),
       "nested deeper than 64 levels"},  // also under a key that would be skipped
      {R"({"wordCount":-1e400})", "number overflow"},
      {std::string(kFull).insert(1, R"("extra":")" + std::string(16 * 1024 * 1024, 'x') + "\","),
       "larger than 16777216 bytes"},
  };
  // The limits are tried just past their edge: 65 levels where 64 are allowed, and a string of
  // 16,777,216 characters that the surrounding text pushes over the size limit. An empty error
  // means the body must read.
  for (const auto& c : cases) {
    auto r = audio::read_transcription_response(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.body << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_THAT(r.error(), StartsWith("error decoding response body: ")) << c.body;
      EXPECT_THAT(r.error(), HasSubstr(c.error)) << c.body;
    }
  }

  // Values of the fields.
  auto with = [](const char* key, const std::string& raw) {
    // Works on the parsed object, unlike the text version in the test of the answers, so it can
    // replace the languages array whole. The replacement must itself be valid JSON.
    auto j = json::parse(kFull);
    j[key] = json::parse(raw);
    return j.dump();
  };
  struct Field {
    const char* key;
    const char* raw;
    bool reads;
  } fields[] = {
      {"wordCount", "2147483647", true},   {"wordCount", "-2147483648", true}, {"wordCount", "-2147483649", false},
      {"wordCount", "1e2", false},         {"wordCount", "\"2\"", false},      {"wordCount", "null", false},
      {"audioLength", "0", true},          {"id", "null", false},              {"id", "1", false},
      {"transcript", "null", true},        {"transcript", "3", false},         {"languages", "[]", true},
      {"languages", "[1]", false},         {"languages", "null", false},       {"languages", "\"en\"", false},
      {"primaryLanguage", "null", true},   {"provider", "null", false},        {"updatedAt", "{}", false},
  };
  // The rows try both ends of the i32 range and one below it. 1e2 is refused although it equals
  // 100, since its form is a floating point number. Null passes only for the nullable transcript
  // and primaryLanguage, and an empty languages array is fine where null is not.
  for (const auto& f : fields) {
    auto r = audio::read_transcription_response(with(f.key, f.raw));
    EXPECT_EQ(r.ok(), f.reads) << f.key << " = " << f.raw << (r.ok() ? "" : ": " + r.error());
  }
  auto r = audio::read_transcription_response(with("wordCount", "-2147483648"));
  ASSERT_TRUE(r.ok());
  // Reading without an error is not enough at the edge; the value must also arrive without
  // wrapping.
  EXPECT_EQ(r->word_count, INT32_MIN);
}

TEST(TranscriptionWriters, KeysInFieldOrder) {
  // The three optional fields and languages are left unset on purpose: the optionals are written
  // as null, the list as [], and no key disappears.
  audio::TranscriptionResponse r;
  r.id = "i";
  r.user_id = "u";
  r.audio_length = 1;
  r.word_count = 2;
  r.total_transcription_time = 3;
  r.provider = "p";
  r.created_at = "c";
  r.updated_at = "d";
  EXPECT_EQ(audio::to_json(r).dump(),
            R"({"id":"i","userId":"u","organizationId":null,"transcript":null,"audioLength":1,"wordCount":2,)"
            R"("totalTranscriptionTime":3,"languages":[],"primaryLanguage":null,"provider":"p","createdAt":"c",)"
            R"("updatedAt":"d"})");
  EXPECT_EQ(audio::to_json(audio::TranscriptionError{413, "m"}).dump(), R"({"status":413,"message":"m"})");
  // An error without a status drops the key, in contrast to the nulls of a transcription. This is
  // the form the file errors take.
  EXPECT_EQ(audio::to_json(audio::TranscriptionError{std::nullopt, "m"}).dump(), R"({"message":"m"})");
}
