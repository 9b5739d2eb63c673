// File services on a POSIX file system. A file is not cut short in place: Create checks that the
// name may be written and opens a temporary file beside it; Close flushes the temporary file to
// the disk and renames it over the name, so the name always holds one complete version.
// Where a rename would change what the name is (a link, a file of another owner) or the
// directory takes no new files while the file itself may be written, the file is rewritten in
// place instead, as creating it anew would.
#pragma once

#include <string>

#include "pc/pc.h"

namespace host {

// The system calls the file services make, so that tests can inject faults.
struct FileCalls {
  int (*openat)(int dirfd, const char* path, int flags, unsigned mode);
  long (*write)(int fd, const void* data, unsigned long size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*renameat)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath);
  int (*unlinkat)(int dirfd, const char* path, int flags);
};

const FileCalls& RealFileCalls();

// Maps an errno value of a failed call to the error number of the file services.
int FileErrorNumber(int errno_value);

class PosixFiles final : public pc::FileServices {
 public:
  // Files live in the directory `directory` (the current directory by default).
  explicit PosixFiles(std::string directory = ".", const FileCalls& calls = RealFileCalls());
  ~PosixFiles() override;
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  int Create(const std::string& name, Handle& handle) override;
  int Write(Handle handle, const char* data, std::size_t size) override;
  int Close(Handle handle) override;
  void Abandon(Handle handle) override;

 private:
  void Discard();

  std::string directory_;
  const FileCalls& calls_;
  int dir_fd_ = -1;
  int fd_ = -1;  // the open file: the temporary one, or the named one when in place
  bool in_place_ = false;
  bool written_ = false;  // something was written since the file was created
  std::string name_;
  std::string temp_name_;
};

// Removes the temporary file of an unfinished write. Safe to call from a signal handler.
void RemovePendingTemporaryFile();

}  // namespace host
