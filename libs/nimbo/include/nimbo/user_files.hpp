#pragma once
// The files the user handed to the application in this run (dropped on one of
// its windows). A command that reads a file the page names reads only one of
// these: the page's word alone must never make the host read a file.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo {

class UserFiles {
 public:
  void add(const std::vector<std::string>& paths);
  // The path exactly as it was handed over.
  bool contains(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace nimbo
