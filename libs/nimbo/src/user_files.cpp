#include "nimbo/user_files.hpp"

namespace nimbo {

void UserFiles::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mu_);
  paths_.insert(paths.begin(), paths.end());
}

bool UserFiles::contains(std::string_view path) const {
  std::lock_guard lock(mu_);
  return paths_.find(path) != paths_.end();
}

}  // namespace nimbo
