#pragma once
// Calls that carry bytes. The script message channel takes only text, so a
// call whose bytes would otherwise travel as base64 inside its JSON (a
// recording's upload) is sent by the transport script as a POST of the
// "nimbo" scheme: the call {token, cmd, args} percent-encoded in a header,
// the bytes as the request body. The answer is the same envelope as any
// call's, as the response body.
#include <webkit2/webkit2.h>

#include <memory>

#include "app_core.hpp"

namespace nimbo::detail {

// Both also written in the transport script.
inline constexpr const char* kBodyCallPath = "/__nimbo/invoke";
inline constexpr const char* kBodyCallHeader = "x-nimbo-call";

// nimbo://localhost with no port and no user part (webview.cpp).
bool is_app_origin(const char* uri);

// Whether a request of the scheme is a call (a POST to kBodyCallPath).
bool is_body_call(WebKitURISchemeRequest* request);

// Checks the calling page and the token like any call, then routes it with
// its bytes; the request is finished once the call settles (main thread).
void answer_body_call(const std::shared_ptr<AppCore>& core, WebKitURISchemeRequest* request);

}  // namespace nimbo::detail
