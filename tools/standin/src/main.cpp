// standin: the identity provider and the cloud service on the loopback, for
// local runs and for every cross-process test.
//
//   standin --cloud-port 6060 --idp-port 6443 --state-dir build/standin
//
// Prints "standin ready cloud=<port> idp=<port>" once both listen.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud.hpp"
#include "control.hpp"
#include "identity.hpp"
#include "recogniser.hpp"
#include "releases.hpp"
#include "server.hpp"

namespace {

// Settings of one run, holding the defaults until parse overwrites them. The two address lists
// start empty on purpose: parse fills in their defaults after reading the arguments.
struct Options {
  int cloud_port = 6060;
  int idp_port = 6443;
  std::string state_dir = "build/standin";
  std::string client_id = STANDIN_DEFAULT_CLIENT_ID;
  std::string audience = STANDIN_DEFAULT_AUDIENCE;
  int access_token_lifetime = 3600;
  int refresh_reuse_interval = 0;
  std::vector<std::string> redirect_uris;
  std::vector<std::string> logout_urls;
  std::string release_version = "1.4.0";
  std::string model_dir = STANDIN_MODEL_DIR;
  std::string corpus = STANDIN_CLINICAL_CORPUS;
  // No option sets this one; main leaves it out when the corpus is empty.
  std::string extra_dict = STANDIN_CLINICAL_DICT;
  size_t max_upload_bytes = 100u * 1024u * 1024u;
  bool quiet = false;
};

const char* kUsage =
    "usage: standin [options]\n"
    "  --cloud-port N              cloud service, plain HTTP on 127.0.0.1 (default 6060; 0 = free port)\n"
    "  --idp-port N                identity provider, HTTPS on 127.0.0.1 (default 6443; 0 = free port)\n"
    "  --state-dir DIR             keys made by make-keys.sh; work files (default build/standin)\n"
    "  --client-id ID              the one client the provider knows (default: the local profile's)\n"
    "  --audience URL              the API the provider issues tokens for (default: the local profile's)\n"
    "  --access-token-lifetime S   seconds an access token lives (default 3600)\n"
    "  --refresh-reuse-interval S  seconds a rotated refresh token stays usable (default 0)\n"
    "  --redirect-uri URI          an allowed callback address (repeatable; default\n"
    "                              http://127.0.0.1:9133/auth/login)\n"
    "  --logout-url URI            an allowed returnTo address (repeatable; default\n"
    "                              http://127.0.0.1:9133/auth/logout)\n"
    "  --release-version V         the version the update channel offers (default 1.4.0)\n"
    "  --model-dir DIR             pocketsphinx en-us model folder\n"
    "  --clinical-corpus FILE      utterances of the clinical language model (\"\" for none)\n"
    "  --max-upload-bytes N        larger uploads are refused with 413 (default 104857600)\n"
    "  --quiet                     no request lines on stderr\n";

// Fills o from the arguments and returns false with a message in error at the first bad one, when
// o may be partly changed. error must be empty on entry, because the check at the end of the loop
// takes any text in it for a failure.
bool parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Help goes to stdout and ends the program with status 0 at once; arguments after it are not
      // looked at.
      std::cout << kUsage;
      std::exit(0);
    }
    if (arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    // An option that takes a value needs an entry here and a branch in the chain below. Without
    // the entry it is reported as unknown; without the branch its value is accepted and ignored.
    static const char* with_value[] = {"--cloud-port", "--idp-port", "--state-dir", "--client-id", "--audience",
                                       "--access-token-lifetime", "--refresh-reuse-interval", "--redirect-uri",
                                       "--logout-url", "--release-version", "--model-dir", "--clinical-corpus",
                                       "--max-upload-bytes"};
    if (std::find(std::begin(with_value), std::end(with_value), arg) == std::end(with_value)) {
      error = "unknown option " + arg;
      return false;
    }
    if (i + 1 >= argc) {
      error = "missing value after " + arg;
      return false;
    }
    // The next argument is taken as the value whatever it looks like, so "--client-id --quiet"
    // sets the client id to "--quiet".
    std::string value = argv[++i];
    // Converts value and checks it against both bounds, which are allowed themselves. On failure
    // it sets error and returns -1; the caller still stores that -1, but parse then returns false
    // and main never uses it.
    auto number = [&](long min, long max) -> long {
      try {
        size_t used = 0;
        long n = std::stol(value, &used);
        // std::stol stops at the first character that is no digit, so "6060x" gives 6060 with used
        // = 4 against a size of 5 and is refused. Text without a number, or one too large for
        // long, throws and ends at the same message.
        if (used == value.size() && n >= min && n <= max) return n;
      } catch (...) {
      }
      error = arg + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max);
      return -1;
    };
    if (arg == "--cloud-port") {
      o.cloud_port = int(number(0, 65535));
    } else if (arg == "--idp-port") {
      o.idp_port = int(number(0, 65535));
    } else if (arg == "--state-dir") {
      o.state_dir = value;
    } else if (arg == "--client-id") {
      o.client_id = value;
    } else if (arg == "--audience") {
      o.audience = value;
    } else if (arg == "--access-token-lifetime") {
      // The upper bound of 100000000 fits a 32-bit int, so the cast loses nothing.
      o.access_token_lifetime = int(number(0, 100000000));
    } else if (arg == "--refresh-reuse-interval") {
      o.refresh_reuse_interval = int(number(0, 100000000));
    } else if (arg == "--redirect-uri") {
      o.redirect_uris.push_back(value);
    } else if (arg == "--logout-url") {
      o.logout_urls.push_back(value);
    } else if (arg == "--release-version") {
      if (!standin::parse_semver(value)) error = "--release-version needs a semantic version";
      o.release_version = value;
    } else if (arg == "--model-dir") {
      o.model_dir = value;
    } else if (arg == "--clinical-corpus") {
      o.corpus = value;
    } else if (arg == "--max-upload-bytes") {
      o.max_upload_bytes = size_t(number(1, 1L << 40));
    }
    // One check serves all branches: a number out of range and a malformed version both report
    // through error.
    if (!error.empty()) return false;
  }
  // Added only after the loop, so addresses given on the command line replace the default instead
  // of joining it.
  if (o.redirect_uris.empty()) o.redirect_uris.push_back("http://127.0.0.1:9133/auth/login");
  if (o.logout_urls.empty()) o.logout_urls.push_back("http://127.0.0.1:9133/auth/logout");
  return true;
}

}  // namespace

// Exit status 2 means bad options or unusable key files, 1 a port that could not be bound, and 0 a
// stop by signal.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace standin;

  Options o;
  std::string error;
  if (!parse(argc, argv, o, error)) {
    std::cerr << "standin: " << error << "\n" << kUsage;
    return 2;
  }
  // Checked up front so that the message can name the absent file and the script that makes it;
  // whether the contents load is tested later with is_valid().
  for (const char* file : {"idp.pem", "idp.key"}) {
    if (!fs::exists(fs::path(o.state_dir) / file)) {
      std::cerr << "standin: " << (fs::path(o.state_dir) / file).string()
                << " is missing; run tools/standin/make-keys.sh " << o.state_dir << "\n";
      return 2;
    }
  }

  // Signals are taken by sigwait below; no worker thread may see them. A
  // peer that hangs up must not end the program.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // New threads inherit the signal mask of their creator, so this has to run before the listeners
  // and the warm-up thread start. sigwait also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Locals are destroyed in reverse order, so control, idp, recogniser and releases outlive the
  // service, routers and listeners declared after them.
  Control control;
  // The issuer stays empty here because it contains the port, which is known only after bind.
  IdentityProvider idp({o.client_id, o.audience, o.redirect_uris, o.logout_urls, o.access_token_lifetime,
                        o.refresh_reuse_interval, ""});
  // Without a corpus the extra pronunciations are dropped too, and the recogniser runs on the
  // general model alone.
  Recogniser recogniser({o.model_dir, o.corpus, o.corpus.empty() ? "" : o.extra_dict,
                         (fs::path(o.state_dir) / "recogniser").string()});
  Releases releases(o.state_dir, o.release_version);

  auto cloud_server = std::make_unique<httplib::Server>();
  auto idp_server = std::make_unique<httplib::SSLServer>((fs::path(o.state_dir) / "idp.pem").c_str(),
                                                         (fs::path(o.state_dir) / "idp.key").c_str());
  if (!idp_server->is_valid()) {
    std::cerr << "standin: cannot load the certificate and key in " << o.state_dir << "\n";
    return 2;
  }
  prepare_server(*cloud_server, Service::cloud, control, o.max_upload_bytes, !o.quiet);
  // The upload option applies to the cloud server only; this one gets a fixed 1u << 20, or
  // 1048576.
  prepare_server(*idp_server, Service::idp, control, 1u << 20, !o.quiet);
  allow_cross_origin(*cloud_server);

  CloudService cloud(idp, control, recogniser, releases);
  Router cloud_routes(*cloud_server, Service::cloud, control);
  cloud.add_routes(cloud_routes);
  cloud.add_control_routes(cloud_routes);
  Router idp_routes(*idp_server, Service::idp, control);
  idp.add_routes(idp_routes);

  // The moves leave both pointers null, so all set-up through *cloud_server and *idp_server has to
  // come before them.
  Listener cloud_listener(std::move(cloud_server));
  Listener idp_listener(std::move(idp_server));
  int cloud_port = cloud_listener.bind(o.cloud_port);
  if (cloud_port <= 0) {
    std::cerr << "standin: cannot listen on 127.0.0.1:" << o.cloud_port << "\n";
    return 1;
  }
  int idp_port = idp_listener.bind(o.idp_port);
  if (idp_port <= 0) {
    std::cerr << "standin: cannot listen on 127.0.0.1:" << o.idp_port << "\n";
    return 1;
  }
  // Built from the ports bind returned, not the requested ones, since 0 asks for a free port. Both
  // addresses are set before the listeners start.
  cloud.set_base_url("http://localhost:" + std::to_string(cloud_port));
  idp.set_issuer("https://localhost:" + std::to_string(idp_port) + "/");
  cloud.reset_records();
  // A failure here costs only the updates: it is reported and the start goes on.
  if (std::string why = releases.prepare(); !why.empty()) {
    std::cerr << "standin: updates unavailable: " << why << "\n";
  }

  cloud_listener.start();
  idp_listener.start();
  // std::endl flushes, so a process reading this through a pipe sees the line at once.
  std::cout << "standin ready cloud=" << cloud_port << " idp=" << idp_port << std::endl;

  // The recogniser's model takes a moment to load; do it before the first
  // upload needs it.
  std::atomic<bool> warmed{false};
  std::thread warm_up([&recogniser, &warmed] {
    // An exception that leaves a thread function ends the whole program. Caught here, a model that
    // fails to load leaves both servers running, and a later upload tries the load again.
    try {
      recogniser.warm_up();
    } catch (const std::exception& e) {
      std::cerr << "standin: speech recognition unavailable: " << e.what() << "\n";
    }
    // Set after a failure as well: it says that the thread is finished with loading, not that a
    // decoder is ready.
    warmed = true;
  });

  int signal_number = 0;
  // The main thread waits here for the whole run, until one of the three blocked signals arrives.
  sigwait(&stop_signals, &signal_number);
  control.shutdown();
  cloud_listener.stop();
  idp_listener.stop();
  if (!warmed) {
    // A model still loading holds nothing worth waiting for.
    std::cout.flush();
    // Skips destructors, among them that of the still joinable thread, which would call
    // std::terminate. It need not flush streams either, hence the explicit flush before it.
    std::_Exit(0);
  }
  // Waits only for the thread's last steps, as warmed is already true; recogniser must not be
  // destroyed while the thread can use it.
  warm_up.join();
  return 0;
}
