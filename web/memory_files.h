// File services kept in memory, as a browser has no file system for the page: the same names
// and bytes that the POSIX file services put on a disk. A file takes its name only when it is
// closed, so the name always holds one complete version, as on a disk.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "pc/pc.h"

namespace web {

class MemoryFiles final : public pc::FileServices {
 public:
  // A file may grow to this many bytes; a write beyond it fails as a full disk does.
  static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

  int Create(const std::string& name, Handle& handle) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  void Abandon(Handle handle) override;

  // The files closed so far, by name.
  const std::map<std::string, std::string>& Files() const { return files_; }
  // The name of the file closed last; empty when none was.
  const std::string& LastClosed() const { return last_closed_; }

 private:
  static constexpr Handle kTheHandle = 1;

  bool open_ = false;
  std::string name_;
  std::string bytes_;  // what the open file holds so far
  std::map<std::string, std::string> files_;
  std::string last_closed_;
};

}  // namespace web
