// File services on a POSIX file system. A file is not cut short in place: Create checks that the
// name may be written and opens a new file in the same directory, unnamed where the system has
// such files (mode 0600 while it is written); Close flushes it to the disk and only then puts it
// in place of the name in one rename, so the name always holds one complete version. A symbolic
// link under the name is replaced like a file, never written through. Only where the directory
// takes no new file while the file itself may be written is the file rewritten in place.
#pragma once

#include <sys/types.h>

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
  int (*linkat)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
};

const FileCalls& RealFileCalls();

// Maps an errno value of a failed call to the error number of the file services.
int FileErrorNumber(int errno_value);

// The name of the temporary file that the process `pid` uses for its attempt'th try at a new
// version of `name`: ".NAME.PID-N.tmp", beside the name.
std::string TemporaryName(const std::string& name, long pid, int attempt);

// The process-wide part of the file services, for main to call once before any file is written:
// a write past the file-size limit fails with an error rather than ending the process, and a
// signal that ends the process takes an unfinished temporary file with it.
void PrepareProcessForFiles();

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
  enum class Kind { kUnnamed, kNamed, kInPlace };  // what the open file is

  int OpenDirectory();
  // Removes the temporary files that runs killed before they could remove them left behind.
  void RemoveStaleTemporaries() const;
  int OpenNew(bool exists, bool is_link);
  // Gives the unnamed file a temporary name beside the name.
  int NameTemporary();
  void Discard();

  std::string directory_;
  const FileCalls& calls_;
  mode_t umask_;
  int dir_fd_ = -1;
  int fd_ = -1;  // the open file
  Kind kind_ = Kind::kNamed;
  bool written_ = false;  // something was written since the file was created
  mode_t mode_ = 0;       // what the new version's permissions become once it is in place
  std::string name_;
  std::string temp_name_;  // empty while the new file has no name
};

// Removes the temporary file of an unfinished write. Safe to call from a signal handler.
void RemovePendingTemporaryFile();

}  // namespace host
