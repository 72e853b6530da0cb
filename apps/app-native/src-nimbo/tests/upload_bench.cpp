// The upload benchmark's two halves (driven by scripts/bench-upload.sh):
//   upload_bench sink                 a loopback server that discards bodies,
//                                     until SIGTERM
//   upload_bench upload <file> <url>  the transcription command's code path
// The upload half prints its resident-memory high-water mark before and
// after the upload, and the upload's wall time.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <string>

#include "audio.hpp"
#include "http_test_server.hpp"

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

const char* kAnswer =
    R"({"id":"TRN_bench","userId":"bench","organizationId":null,"transcript":"","audioLength":0,"wordCount":0,)"
    R"("totalTranscriptionTime":0,"languages":[],"primaryLanguage":null,"provider":"bench",)"
    R"("createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-01T00:00:00Z"})";

int sink() {
  // Serve until the driver sends SIGTERM (or SIGINT); blocked before the
  // server's thread starts so that only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  nimbo::test::RawServer server(/*keep_body=*/false);
  server.answer({200, "OK", kAnswer});
  std::cout << "sink port=" << server.port() << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  for (const auto& r : server.requests()) std::cerr << "sink received " << r.body_size << " body bytes\n";
  return 0;
}

int upload(const std::string& file, const std::string& url) {
  auto parsed = nimbo::http::parse_url(url);
  if (!parsed) {
    std::cerr << parsed.error() << "\n";
    return 2;
  }
  app::audio::UploadSettings settings;
  settings.allow = std::make_shared<const nimbo::http::AllowList>(std::vector<std::string>{parsed->origin() + "/**"});
  // As if the user had dropped the file on the window.
  auto given = std::make_shared<nimbo::UserFiles>();
  given->add({file});
  settings.user_files = given;
  std::cout << "idle_hwm_kib=" << status_kib("VmHWM") << std::endl;

  std::promise<std::pair<bool, nimbo::json>> done;
  const auto start = std::chrono::steady_clock::now();
  app::audio::run_transcription(
      nimbo::json{{"accessToken", "bench"}, {"filePath", file}, {"endpoint", url}, {"retryCount", 0}}, settings,
      [&](bool ok, nimbo::json value) { done.set_value({ok, std::move(value)}); });
  auto [ok, value] = done.get_future().get();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "peak_hwm_kib=" << status_kib("VmHWM") << "\n"
            << "seconds=" << seconds << "\n"
            << "result=" << (ok ? "ok" : "error " + value.dump()) << std::endl;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sink") return sink();
  if (mode == "upload" && argc == 4) return upload(argv[2], argv[3]);
  std::cerr << "usage: upload_bench sink | upload_bench upload <file> <url>\n";
  return 2;
}
