// A scratch directory for a test, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace testing_host {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Read(const std::string& name) const;  // the file's bytes; "" if missing
  bool Exists(const std::string& name) const;
  std::vector<std::string> Names() const;  // every entry, sorted

 private:
  std::string path_;
};

}  // namespace testing_host
