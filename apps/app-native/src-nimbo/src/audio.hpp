#pragma once
// app::audio: the transcription upload. Audio goes to the cloud service's
// transcription endpoint as one multipart part "audio" (a file on disk
// streamed from the disk, or a recording the page hands over as the call's
// bytes), and the answer comes back as a TranscriptionResponse (or a
// TranscriptionError).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbo/app.hpp"
#include "nimbo/command.hpp"
#include "nimbo/http.hpp"
#include "nimbo/result.hpp"
#include "nimbo/user_files.hpp"

namespace app::audio {

inline constexpr const char* kTarget = "app::audio";
inline constexpr const char* kCommand = "transcribe_audio_file";
inline constexpr const char* kDataCommand = "transcribe_audio_data";

// One transcription as the cloud service returns it.
struct TranscriptionResponse {
  std::string id;
  std::string user_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> transcript;
  std::int32_t audio_length = 0;
  std::int32_t word_count = 0;
  std::int32_t total_transcription_time = 0;
  std::vector<std::string> languages;
  std::optional<std::string> primary_language;
  std::string provider;
  std::string created_at;
  std::string updated_at;
};

// The command's failure: with a status from building the request onwards,
// without one when the file could not be opened or read.
struct TranscriptionError {
  std::optional<long> status;
  std::string message;
};

// The strict reader of an answer's body: an object (unknown keys skipped,
// duplicates and missing required keys refused) or an array of the twelve
// values in field order. The error is the decoder's text.
nimbo::Result<TranscriptionResponse> read_transcription_response(std::string_view body);

// Writers: every key, in field order.
nimbo::json to_json(const TranscriptionResponse& response);
nimbo::json to_json(const TranscriptionError& error);

// The part's file name: the last component of the path, "\" and "/" both
// separating; "unknown" when there is none (empty, a root, ending in "..").
std::string file_name_of(std::string_view path);

// "Transcription failed with status: 413 Payload Too Large".
std::string failed_status_text(long status);

// Where an upload goes and with what.
struct UploadTarget {
  std::string access_token;
  std::string endpoint;
  std::uint64_t retry_count = 0;  // absent or null: 0
};

struct TranscribeArgs : UploadTarget {
  std::string file_path;
};

// A recording of the page: its bytes come as the call's body.
struct TranscribeDataArgs : UploadTarget {
  std::string content_type;  // the blob's type; may be empty
};

// The part's file name, and its own content type when it has one.
struct AudioPart {
  std::string file_name;
  std::optional<std::string> content_type;
};

// Decodes {accessToken, filePath, endpoint, retryCount} in that order; the
// first failing key gives the framework's text.
nimbo::Result<TranscribeArgs> decode_args(const nimbo::json& args);
// Decodes {accessToken, endpoint, retryCount, contentType} in that order.
nimbo::Result<TranscribeDataArgs> decode_data_args(const nimbo::json& args);

// An upload goes only to an https address inside the allow-list, or to the
// plain-http development origin on the loopback when the list holds it.
bool endpoint_allowed(const nimbo::http::Url& url, const nimbo::http::AllowList& allow);

struct UploadSettings {
  std::shared_ptr<const nimbo::http::AllowList> allow;
  // Only a file the user gave the app in this run is read; none when null.
  std::shared_ptr<const nimbo::UserFiles> user_files;
  std::string ca_file;
  long connect_timeout_ms = 15000;
  // No bytes either way for this long ends the upload, reported like any
  // other failure to reach the service (status 500 and the client's text).
  // Generous, since the service transcribes before it answers; a big upload
  // that keeps moving is never cut.
  long stall_timeout_ms = 300000;
  int max_redirects = 10;
};

// Settles once, with the response or the error as JSON in key order (or
// with the framework's text for arguments that do not decode).
using Settle = std::function<void(bool ok, nimbo::json payload)>;

// The refusal of a path the user did not give the app (a file failure: no
// status).
inline constexpr const char* kNotGivenText = "the file was not given to the app in this run";

// The command after dispatch: decodes and checks on the calling thread,
// then opens, streams and uploads the file on the blocking pool and settles
// from there.
void run_transcription(const nimbo::json& args, UploadSettings settings, Settle settle);

// The upload of a recording of the page, the bytes in `audio`: the part is
// named "blob" and carries the content type ("application/octet-stream"
// when none is given), as a form encodes a blob; the same checks, request and
// answers as a file's upload otherwise.
void run_data_transcription(const nimbo::json& args, std::string audio, UploadSettings settings, Settle settle);

// The dispatcher's entries for "transcribe_audio_file" and
// "transcribe_audio_data" (the recording's bytes as the call's body): each
// starts a task and returns at once.
void transcribe_audio_file(nimbo::AppHandle& app, nimbo::Invoke invoke);
void transcribe_audio_data(nimbo::AppHandle& app, nimbo::Invoke invoke);

}  // namespace app::audio
