/*
 * Answers browser requests with small HTML pages built from one shared frame, plus an SVG picture.
 * The sign-in and sign-out handlers choose their page by the result parameter, while the site
 * pages come from a table that is turned into one route per row. Text from a request is escaped
 * before it enters a page, and no state is kept between requests.
 */
#include "pages.hpp"

#include <cctype>

#include "util.hpp"

namespace standin {
namespace {

// The title is escaped here, but body goes in as it is because it carries markup; callers must
// escape any text they put into it.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
         " - MARVEK</title><style>body{font-family:sans-serif;max-width:40rem;margin:3rem auto;"
         "padding:0 1rem;color:#1a2b2b}h1{color:#0d7377}</style></head><body><h1>" +
         html_escape(title) + "</h1>" + body + "</body></html>";
}

void send_page(httplib::Response& res, int status, const std::string& title, const std::string& body) {
  res.status = status;
  res.set_content(page(title, body), "text/html; charset=utf-8");
}

struct SitePage {
  const char* path;
  const char* title;
  const char* text;
};

// A new row is enough to add a page. The texts are plain, not HTML, since the handler escapes
// them.
const SitePage kSitePages[] = {
    {"/site", "MARVEK", "Your clinical scribe: record a consultation, get the transcript, summary, letter and codes."},
    {"/site/faqs", "Frequently asked questions",
     "Answers about network settings, microphones, templates and your account."},
    {"/site/feedback", "Feedback", "Tell us what works and what does not."},
    {"/site/contact", "Contact us", "Write to support@marvek.example and we will answer within one working day."},
    {"/site/profile", "Your profile", "Manage your clinician profile and signature."},
    {"/site/help/microphone", "Microphone help",
     "Check that MARVEK may use your microphone and that the right input device is chosen."},
    {"/site/upgrade", "Upgrade your plan", "Compare plans and upgrade your subscription."},
};

}  // namespace

void add_page_routes(Router& router) {
  router.get("/auth/app/login", [](const httplib::Request& req, httplib::Response& res) {
    std::string result = req.get_param_value("result");
    if (result == "ok") {
      return send_page(res, 200, "You are signed in",
                       "<p id=\"result\" data-result=\"ok\">You can close this tab and return to MARVEK.</p>");
    }
    if (result == "error") {
      std::string message = req.get_param_value("message");
      // A failed sign-in is still answered with 200, because the page itself was served as asked;
      // 400 is kept for an unknown or absent result.
      return send_page(res, 200, "Sign-in failed",
                       "<p id=\"result\" data-result=\"error\">We could not sign you in.</p>"
                       "<p>Reason: <code id=\"message\">" +
                           html_escape(message.empty() ? "unknown" : message) +
                           "</code></p><p>Return to MARVEK and try again.</p>");
    }
    send_page(res, 400, "Unknown result", "<p>This page expects result=ok or result=error.</p>");
  });
  router.get("/auth/app/logout", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("result") != "ok") {
      return send_page(res, 400, "Unknown result", "<p>This page expects result=ok.</p>");
    }
    send_page(res, 200, "You are signed out",
              "<p id=\"result\" data-result=\"ok\">You can close this tab.</p>");
  });

  for (const auto& p : kSitePages) {
    // The trailing slash is optional: /site/faqs and /site/faqs/ give the same page.
    std::string pattern = std::string(p.path) + "/?";
    // The handler runs long after this loop, so it holds its own copy of the row; the copied
    // pointers stay valid because they refer to string literals.
    router.get(pattern, [p](const httplib::Request& req, httplib::Response& res) {
      std::string body = "<p>" + html_escape(p.text) + "</p>";
      std::string context = req.get_param_value("context");
      if (!context.empty()) body += "<p>Topic: <code id=\"context\">" + html_escape(context) + "</code></p>";
      send_page(res, 200, p.title, body);
    });
  }

  // The name only has to fit the pattern of letters, digits, '_' and '-'; it is not looked up, and
  // each one gets the same picture.
  router.get(R"(/avatars/([A-Za-z0-9_-]+)\.svg)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
        "<circle cx=\"32\" cy=\"32\" r=\"32\" fill=\"#0d7377\"/><text x=\"32\" y=\"41\" font-size=\"26\" "
        "font-family=\"sans-serif\" fill=\"#fff\" text-anchor=\"middle\">AM</text></svg>",
        "image/svg+xml");
  });
}

}  // namespace standin
