/*
 * Builds one file at a time in a buffer: Create starts it, Write appends, and Close moves it into
 * the map under its name. Create discards whatever an unclosed file held, even when it rejects the
 * new name.
 */
#include "web/memory_files.h"

namespace web {

int MemoryFiles::Create(const std::string& name, Handle& handle) {
  handle = kNoHandle;
  open_ = false;
  bytes_.clear();
  // The name comes from the keyboard: as on a disk, it names a file, never a directory.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return pc::fileerror::kPathNotFound;
  }
  name_ = name;
  open_ = true;
  handle = kTheHandle;
  return 0;
}

int MemoryFiles::Write(Handle handle, const char* data, std::size_t size) {
  if (handle != kTheHandle || !open_) return pc::fileerror::kInvalidHandle;
  // The buffer never exceeds the limit, so this subtraction cannot wrap, whereas adding a huge
  // size could.
  if (size > kMaxFileSize - bytes_.size()) {
    Abandon(handle);
    return pc::fileerror::kDiskWriteError;
  }
  bytes_.append(data, size);
  return 0;
}

int MemoryFiles::Close(Handle handle) {
  if (handle != kTheHandle || !open_) return pc::fileerror::kInvalidHandle;
  open_ = false;
  files_[name_] = std::move(bytes_);
  bytes_.clear();
  last_closed_ = name_;
  return 0;
}

void MemoryFiles::Abandon(Handle handle) {
  if (handle != kTheHandle) return;
  open_ = false;
  bytes_.clear();
}

}  // namespace web
