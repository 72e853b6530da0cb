// The maker's cloud service: account records, templates, transcription,
// document generation, EHR filing, updates, the web application's result
// pages and the product site; plus the control routes under /__control/.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "control.hpp"
#include "documents.hpp"
#include "identity.hpp"
#include "recogniser.hpp"
#include "releases.hpp"
#include "server.hpp"

namespace standin {

class CloudService {
 public:
  CloudService(IdentityProvider& idp, Control& control, Recogniser& recogniser, Releases& releases);

  // "http://localhost:<port>": the origin of the links the service hands out.
  void set_base_url(std::string base_url);
  void add_routes(Router& router);
  void add_control_routes(Router& router);
  // The records as at start: user, plan, usage, flags; no custom templates,
  // notes or workflow runs.
  void reset_records();

 private:
  struct EhrGrant {
    std::string patient_id;
    std::chrono::system_clock::time_point expires_at;
  };

  bool authorised(const httplib::Request& req, httplib::Response& res);
  std::vector<Template> summary_templates_locked() const;

  void health(const httplib::Request& req, httplib::Response& res);
  void get_user(const httplib::Request& req, httplib::Response& res);
  void patch_user(const httplib::Request& req, httplib::Response& res);
  void get_plan(const httplib::Request& req, httplib::Response& res);
  void get_usage(const httplib::Request& req, httplib::Response& res);
  void get_flags(const httplib::Request& req, httplib::Response& res);
  void get_specialities(const httplib::Request& req, httplib::Response& res);
  void list_user_templates(const httplib::Request& req, httplib::Response& res);
  void create_user_template(const httplib::Request& req, httplib::Response& res);
  void delete_user_template(const httplib::Request& req, httplib::Response& res);
  void template_headings(const httplib::Request& req, httplib::Response& res);
  void transcribe(const httplib::Request& req, httplib::Response& res);
  void summary(const httplib::Request& req, httplib::Response& res);
  void letter(const httplib::Request& req, httplib::Response& res);
  void codes(const httplib::Request& req, httplib::Response& res);
  void summary_template_list(const httplib::Request& req, httplib::Response& res);
  void letter_template_list(const httplib::Request& req, httplib::Response& res);
  void epic_note(const httplib::Request& req, httplib::Response& res);
  void run_workflow(const httplib::Request& req, httplib::Response& res);
  void update_manifest(const httplib::Request& req, httplib::Response& res);
  void update_archive(const httplib::Request& req, httplib::Response& res);

  IdentityProvider& idp_;
  Control& control_;
  Recogniser& recogniser_;
  Releases& releases_;

  mutable std::mutex mutex_;
  std::string base_url_;
  json user_, plan_, usage_, flags_;
  std::vector<Template> custom_templates_;
  json notes_ = json::array();
  json workflow_runs_ = json::array();
  std::map<std::string, EhrGrant> ehr_tokens_;
};

const json& specialities();
json default_feature_flags();

}  // namespace standin
