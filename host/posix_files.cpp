#include "host/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "host/signals.h"

namespace host {
namespace {

constexpr pc::FileServices::Handle kTheHandle = 1;

// The temporary file of an unfinished write, for a signal handler to remove.
char g_pending_temporary[4096];
volatile sig_atomic_t g_pending = 0;

void SetPending(const std::string& path) {
  g_pending = 0;
  if (path.size() >= sizeof g_pending_temporary) return;
  std::memcpy(g_pending_temporary, path.c_str(), path.size() + 1);
  g_pending = 1;
}

int RealOpenat(int dirfd, const char* path, int flags, unsigned mode) {
  return ::openat(dirfd, path, flags, static_cast<mode_t>(mode));
}
long RealWrite(int fd, const void* data, unsigned long size) {
  return ::write(fd, data, size);
}
int RealFsync(int fd) {
  return ::fsync(fd);
}
int RealClose(int fd) {
  return ::close(fd);
}
int RealRenameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  return ::renameat(olddirfd, oldpath, newdirfd, newpath);
}
int RealUnlinkat(int dirfd, const char* path, int flags) {
  return ::unlinkat(dirfd, path, flags);
}

constexpr FileCalls kRealCalls{RealOpenat, RealWrite,    RealFsync,
                               RealClose,  RealRenameat, RealUnlinkat};

}  // namespace

const FileCalls& RealFileCalls() {
  return kRealCalls;
}

int FileErrorNumber(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return pc::fileerror::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      return pc::fileerror::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return pc::fileerror::kTooManyOpenFiles;
    case EBADF:
      return pc::fileerror::kInvalidHandle;
    case ENOMEM:
      return pc::fileerror::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return pc::fileerror::kDiskWriteError;
    case EROFS:
      return pc::fileerror::kWriteProtected;
    case EIO:
      return pc::fileerror::kGeneralFailure;
    default:  // EACCES, EPERM, EISDIR, ETXTBSY, EBUSY and the rest: the file may not be written
      return pc::fileerror::kAccessDenied;
  }
}

PosixFiles::PosixFiles(std::string directory, const FileCalls& calls)
    : directory_(std::move(directory)), calls_(calls) {
  // A signal that ends the process takes the unfinished temporary file with it.
  SetCleanupHook(RemovePendingTemporaryFile);
}

PosixFiles::~PosixFiles() {
  Discard();
  if (dir_fd_ >= 0) calls_.close(dir_fd_);
}

void PosixFiles::Discard() {
  if (fd_ < 0) return;
  calls_.close(fd_);
  fd_ = -1;
  if (!in_place_) calls_.unlinkat(dir_fd_, temp_name_.c_str(), 0);
  g_pending = 0;
}

int PosixFiles::Create(const std::string& name, Handle& handle) {
  // Creating anew a file that was just created and holds nothing yet changes nothing.
  if (fd_ >= 0 && !written_ && name == name_) {
    handle = kTheHandle;
    return 0;
  }
  handle = kNoHandle;
  Discard();
  // The name comes from the keyboard: it may not reach outside the directory.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return pc::fileerror::kPathNotFound;
  }
  if (dir_fd_ < 0) {
    dir_fd_ = calls_.openat(AT_FDCWD, directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir_fd_ < 0) return FileErrorNumber(errno);
  }
  // A file already under the name must take writing, as creating it anew would; it is neither
  // cut short nor made here, so the name never holds an empty or partial version.
  struct stat st {};
  bool exists = false;
  const int target =
      calls_.openat(dir_fd_, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (target >= 0) {
    exists = ::fstat(target, &st) == 0;
    calls_.close(target);
    if (exists && !S_ISREG(st.st_mode)) return pc::fileerror::kAccessDenied;
  } else if (errno != ENOENT) {
    return FileErrorNumber(errno);
  }
  name_ = name;
  struct stat link {};
  const bool is_link =
      ::fstatat(dir_fd_, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
  in_place_ = exists && (is_link || st.st_nlink > 1 || st.st_uid != ::geteuid());
  if (!in_place_) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temp_name_ =
          "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
      fd_ = calls_.openat(dir_fd_, temp_name_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd_ >= 0 || errno == EEXIST) continue;
      if (!exists || (errno != EACCES && errno != EPERM)) return FileErrorNumber(errno);
      in_place_ = true;  // the directory takes no new file, but the file itself may be written
      break;
    }
    if (fd_ < 0 && !in_place_) return pc::fileerror::kAccessDenied;
  }
  written_ = false;
  if (in_place_) {
    fd_ = calls_.openat(dir_fd_, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0);
    if (fd_ < 0) return FileErrorNumber(errno);
  } else {
    SetPending(directory_ + "/" + temp_name_);
    if (exists) ::fchmod(fd_, st.st_mode & 07777);
  }
  handle = kTheHandle;
  return 0;
}

int PosixFiles::Write(Handle handle, const char* data, std::size_t size) {
  if (handle != kTheHandle || fd_ < 0) return pc::fileerror::kInvalidHandle;
  written_ = true;
  while (size > 0) {
    const long written = calls_.write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = written == 0 ? pc::fileerror::kDiskWriteError : FileErrorNumber(errno);
      Discard();
      return error;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int PosixFiles::Close(Handle handle) {
  if (handle != kTheHandle || fd_ < 0) return pc::fileerror::kInvalidHandle;
  if (calls_.fsync(fd_) != 0) {
    const int error = errno == EIO ? pc::fileerror::kWriteFault : FileErrorNumber(errno);
    Discard();
    return error;
  }
  int error = 0;
  if (calls_.close(fd_) != 0 && errno != EINTR)
    error = errno == EIO ? pc::fileerror::kWriteFault : FileErrorNumber(errno);
  fd_ = -1;
  if (!in_place_) {
    if (error == 0 && calls_.renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
      error = FileErrorNumber(errno);
    }
    if (error != 0) {
      calls_.unlinkat(dir_fd_, temp_name_.c_str(), 0);
    } else {
      calls_.fsync(dir_fd_);  // the rename itself reaches the disk; a failure here loses nothing
    }
  }
  g_pending = 0;
  return error;
}

void PosixFiles::Abandon(Handle handle) {
  if (handle == kTheHandle) Discard();
}

void RemovePendingTemporaryFile() {
  if (g_pending) ::unlink(g_pending_temporary);
  g_pending = 0;
}

}  // namespace host
