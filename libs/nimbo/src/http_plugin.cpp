// The page's fetch: "plugin:http|fetch". Each call runs as a task; the page
// gets the status, the headers, the final address and the raw body text.
// A fetch that names a "requestId" can be ended by "plugin:http|abort" with
// the same id: the page's abort signal reaches the transfer, which closes
// its connection instead of running on to its time-outs.
#include "nimbo/http_plugin.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <string_view>

#include "http_internal.hpp"
#include "nimbo/runtime.hpp"
#include "plugin_command.hpp"

namespace nimbo {
namespace http::detail {
namespace {

constexpr const char* kPlugin = "http";
constexpr const char* kFetch = "fetch";
constexpr const char* kAbort = "abort";

std::string invalid_args(const char* key, const std::string& reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, kFetch, reason);
}

// The page reads the body as text; bytes that are not UTF-8 become U+FFFD,
// as a text decoder would make them, so the reply can always be written.
std::string as_text(const std::string& bytes) {
  json probe = bytes;
  return json::parse(probe.dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

// Headers the page may not set, as in a browser's fetch: they belong to the
// connection and the message framing, which the client owns.
bool forbidden_header(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::string_view kNames[] = {"host",    "content-length", "transfer-encoding", "connection",
                                                "keep-alive", "expect",      "te",                "trailer",
                                                "upgrade"};
  for (auto n : kNames)
    if (name == n) return true;
  return false;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

void fetch(const Invoke& invoke, const FetchSettings& settings, std::function<bool()> cancelled) {
  const json& args = invoke.args();
  Args decoder(kFetch, args);
  auto url = decoder.string("url");
  if (!url) return invoke.reject(url.error());
  auto method = decoder.optional_string("method");
  if (!method) return invoke.reject(method.error());

  Request request;
  request.url = *url;
  request.method = method->value_or("GET");
  if (args.is_object() && args.contains("headers") && !args["headers"].is_null()) {
    const json& headers = args["headers"];
    if (!headers.is_object()) return invoke.reject(invalid_args("headers", decode_error(headers, "a map")));
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) return invoke.reject(invalid_args("headers", decode_error(value, "a string")));
      if (forbidden_header(name)) continue;
      request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  auto body = decoder.optional_string("body");
  if (!body) return invoke.reject(body.error());
  if (*body) {
    auto bytes = base64_decode(**body);
    if (!bytes) return invoke.reject(invalid_args("body", "invalid base64 text"));
    request.body = std::move(*bytes);
  }
  request.allow = settings.allow.get();
  request.ca_file = settings.ca_file;
  request.max_redirects = settings.max_redirects;
  request.connect_timeout_ms = settings.connect_timeout_ms;
  request.stall_timeout_ms = settings.stall_timeout_ms;
  request.cancelled = std::move(cancelled);

  auto response = send(request);
  if (!response) return invoke.reject(response.error());

  json headers = json::object();
  for (const auto& [name, value] : response->headers) {
    auto it = headers.find(name);
    if (it == headers.end())
      headers[name] = value;
    else
      *it = it->get<std::string>() + ", " + value;  // repeated fields, joined as a fetch Headers object does
  }
  invoke.resolve(json{{"status", response->status},
                      {"statusText", ""},
                      {"headers", std::move(headers)},
                      {"url", response->url},
                      {"body", as_text(response->body)}});
}

namespace {

// The page's requests under way that it may abort, by the id it gave them.
class InFlight {
 public:
  // Null when a request with this id is already under way.
  std::shared_ptr<std::atomic<bool>> add(const std::string& id) {
    std::lock_guard lock(mu_);
    auto [at, added] = requests_.try_emplace(id, std::make_shared<std::atomic<bool>>(false));
    return added ? at->second : nullptr;
  }
  void remove(const std::string& id) {
    std::lock_guard lock(mu_);
    requests_.erase(id);
  }
  // An id that is not under way (finished, or never sent) changes nothing.
  void abort(const std::string& id) {
    std::lock_guard lock(mu_);
    if (auto at = requests_.find(id); at != requests_.end()) at->second->store(true);
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> requests_;
};

// The optional "requestId" of a call; an error text when it is not a text.
Result<std::optional<std::string>> request_id(const Invoke& invoke, const char* cmd) {
  return Args(cmd, invoke.args()).optional_string("requestId");
}

}  // namespace
}  // namespace http::detail

Plugin http_plugin() {
  // The allow-list is built once, from the context of the first call.
  struct Shared {
    std::once_flag once;
    http::detail::FetchSettings settings;
    http::detail::InFlight in_flight;
  };
  auto shared = std::make_shared<Shared>();
  Plugin plugin;
  plugin.name = http::detail::kPlugin;
  plugin.dispatch = [shared](AppHandle& app, Invoke invoke) {
    std::string cmd = detail::plugin_command(invoke.command(), http::detail::kPlugin);
    if (cmd != http::detail::kFetch && cmd != http::detail::kAbort) {
      invoke.reject(command_not_found(invoke.command()));
      return;
    }
    auto id = http::detail::request_id(invoke, cmd == http::detail::kFetch ? http::detail::kFetch : http::detail::kAbort);
    if (!id) return invoke.reject(id.error());
    if (cmd == http::detail::kAbort) {
      if (*id) shared->in_flight.abort(**id);
      return invoke.resolve(nullptr);
    }
    // Registered here, on the thread that takes the page's calls in order,
    // so an abort sent after the fetch always finds it.
    std::shared_ptr<std::atomic<bool>> aborted;
    if (*id) {
      aborted = shared->in_flight.add(**id);
      if (!aborted) return invoke.reject(fmt::format("a request with the id {} is already under way", **id));
    }
    std::call_once(shared->once, [&] {
      const Context& context = app.context();
      shared->settings.allow = std::make_shared<const http::AllowList>(context.http_allow);
      shared->settings.ca_file = context.http_ca_file;
    });
    runtime::spawn([shared, invoke = std::move(invoke), id = *id, aborted] {
      std::function<bool()> cancelled;
      if (aborted) cancelled = [aborted] { return aborted->load(); };
      http::detail::fetch(invoke, shared->settings, std::move(cancelled));
      if (id) shared->in_flight.remove(*id);
    });
  };
  return plugin;
}

}  // namespace nimbo
