// Small HTML pages on the cloud port: the web application's pages shown in
// the browser after sign-in and sign-out, the product site, avatars.
#pragma once

#include "server.hpp"

namespace standin {

void add_page_routes(Router& router);

}  // namespace standin
