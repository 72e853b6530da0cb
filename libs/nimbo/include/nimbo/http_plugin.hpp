#pragma once
// The framework's built-in "http" plugin: the page's fetch over the host's
// HTTP client, limited by the application context's allow-list.
#include "nimbo/app.hpp"

namespace nimbo {

// "plugin:http|fetch" {url, method, headers: {name: value}, body: base64 | null}
// -> {status, statusText: "", headers: {lower-case name: value}, url, body}.
// The allow-list and the extra CA file are read from AppHandle::context()
// (http_allow, http_ca_file). A refused address rejects with
// "url not allowed on the configured scope: <url>"; a transport failure
// rejects with its text.
Plugin http_plugin();

}  // namespace nimbo
