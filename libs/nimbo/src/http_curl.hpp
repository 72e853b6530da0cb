#pragma once
// What the HTTP client's units share over libcurl: its one-time set-up, the
// owners of its handles and the one URL parser (curl's), so the handle the
// allow-list checked is the handle that is sent.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "nimbo/http.hpp"

namespace nimbo::http::detail {

void ensure_curl();

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlString = std::unique_ptr<char, CurlFree>;

std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
int default_port(std::string_view scheme);

struct Parsed {
  UrlHandle handle;
  Url url;
};

// The address read by curl: the handle to send and the parts to check.
Result<Parsed> parse_handle(std::string_view text);

}  // namespace nimbo::http::detail
