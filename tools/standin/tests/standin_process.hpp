#pragma once
// The real stand-in program on free ports, for tests: keys made once per test
// process with make-keys.sh, one standin process per fixture.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace standin::test {

using json = nlohmann::json;

// Runs a program from an argument list; stdout and stderr go to `log` when
// given. Returns the exit status (-1 when it could not run).
inline int run_program(const std::vector<std::string>& args, const std::string& log = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool have_program(const std::string& name) {
  return run_program({"sh", "-c", "command -v \"$0\"", name}) == 0;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path make_temp_dir(const char* tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Keys for every stand-in of this test process, removed when it ends.
struct SharedStateDir {
  std::filesystem::path dir = make_temp_dir("standin-test");
  SharedStateDir() {
    if (run_program({STANDIN_MAKE_KEYS, dir.string()}) != 0) throw std::runtime_error("make-keys.sh failed");
  }
  ~SharedStateDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline const std::filesystem::path& shared_state_dir() {
  static const SharedStateDir shared;
  return shared.dir;
}

class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> extra = {}) : state_dir_(shared_state_dir()) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {STANDIN_BINARY, "--cloud-port", "0", "--idp-port", "0",
                                     "--state-dir", state_dir_.string(), "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // fork rather than posix_spawn: the child asks to be ended with this
    // test process, so that a crashed test leaves no stand-in behind. Only
    // async-signal-safe calls happen between fork and exec.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("cannot start standin");
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // Wait for the ready line; the program prints it once both ports listen.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
    close(out[0]);
    if (sscanf(line.c_str(), "standin ready cloud=%d idp=%d", &cloud_port_, &idp_port_) != 2) {
      stop();
      throw std::runtime_error("standin did not start: " + line);
    }
  }
  ~StandinProcess() { stop(); }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  int cloud_port() const { return cloud_port_; }
  int idp_port() const { return idp_port_; }
  const std::filesystem::path& state_dir() const { return state_dir_; }

  std::unique_ptr<httplib::Client> cloud() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", cloud_port_);
    c->set_read_timeout(60, 0);
    return c;
  }
  // The provider as the host reaches it: https://localhost with the local CA.
  std::unique_ptr<httplib::SSLClient> idp() const {
    auto c = std::make_unique<httplib::SSLClient>("localhost", idp_port_);
    c->set_ca_cert_path((state_dir_ / "ca.pem").c_str());
    c->enable_server_certificate_verification(true);
    return c;
  }

  json control_post(const std::string& path, const json& body) const {
    auto res = cloud()->Post(("/__control/" + path).c_str(), body.dump(), "application/json");
    if (!res) throw std::runtime_error("control " + path + " failed");
    if (res->status != 200) throw std::runtime_error("control " + path + ": " + res->body);
    return json::parse(res->body);
  }
  json control_get(const std::string& path) const {
    auto res = cloud()->Get(("/__control/" + path).c_str());
    if (!res || res->status != 200) throw std::runtime_error("control " + path + " failed");
    return json::parse(res->body);
  }
  // A token answer without a browser; -1 keeps the configured lifetime.
  json tokens(int expires_in = -1) const {
    json body = json::object();
    if (expires_in >= 0) body["expiresIn"] = expires_in;
    return control_post("tokens", body);
  }
  httplib::Headers bearer(const std::string& access_token) const {
    return {{"Authorization", "Bearer " + access_token}};
  }
  httplib::Headers bearer() const { return bearer(tokens()["access_token"].get<std::string>()); }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path state_dir_;
  pid_t pid_ = -1;
  int cloud_port_ = 0;
  int idp_port_ = 0;
};

}  // namespace standin::test
