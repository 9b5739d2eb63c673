#include "host/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host/signals.h"

namespace host {
namespace {

constexpr pc::FileServices::Handle kTheHandle = 1;
constexpr int kNameAttempts = 100;
constexpr mode_t kTemporaryMode = 0600;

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
int RealLinkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

constexpr FileCalls kRealCalls{RealOpenat,   RealWrite,    RealFsync, RealClose,
                               RealRenameat, RealUnlinkat, RealLinkat};

// An unnamed file is given a name through its entry in /proc; without /proc every new file is
// named from the start.
bool UnnamedFilesWork() {
#ifdef O_TMPFILE
  static const bool kWorks = ::access("/proc/self/fd", X_OK) == 0;
  return kWorks;
#else
  return false;
#endif
}

// The process of a temporary file name made by TemporaryName, or 0 when `entry` is none.
long TemporaryOwner(std::string_view entry) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() < 2 || entry[0] != '.' || !entry.ends_with(kSuffix)) return 0;
  entry.remove_suffix(kSuffix.size());
  const std::size_t dot = entry.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return 0;
  const std::string_view numbers = entry.substr(dot + 1);
  const std::size_t dash = numbers.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == numbers.size()) return 0;
  long pid = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i == dash) continue;
    if (numbers[i] < '0' || numbers[i] > '9' || (i < dash && pid > 100000000)) return 0;
    if (i < dash) pid = pid * 10 + (numbers[i] - '0');
  }
  return pid;
}

}  // namespace

const FileCalls& RealFileCalls() {
  return kRealCalls;
}

std::string TemporaryName(const std::string& name, long pid, int attempt) {
  return "." + name + "." + std::to_string(pid) + "-" + std::to_string(attempt) + ".tmp";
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

void PrepareProcessForFiles() {
  // A write past the file-size limit ends the process by default; ignored, it fails with EFBIG
  // instead, which the program reports like a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  SetCleanupHook(RemovePendingTemporaryFile);
}

PosixFiles::PosixFiles(std::string directory, const FileCalls& calls)
    : directory_(std::move(directory)), calls_(calls), umask_(::umask(0)) {
  ::umask(umask_);
}

PosixFiles::~PosixFiles() {
  Discard();
  if (dir_fd_ >= 0) calls_.close(dir_fd_);
}

void PosixFiles::Discard() {
  if (fd_ < 0) return;
  calls_.close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) calls_.unlinkat(dir_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  g_pending = 0;
}

int PosixFiles::OpenDirectory() {
  if (dir_fd_ >= 0) return 0;
  dir_fd_ = calls_.openat(AT_FDCWD, directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir_fd_ < 0) return FileErrorNumber(errno);
  RemoveStaleTemporaries();
  return 0;
}

void PosixFiles::RemoveStaleTemporaries() const {
  const int fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  const long self = ::getpid();
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = TemporaryOwner(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    // Only a regular file of ours, whose process is gone: a live process may still need its own.
    struct stat st {};
    if (::fstatat(dir_fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    calls_.unlinkat(dir_fd_, entry->d_name, 0);
  }
  ::closedir(dir);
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
  if (const int error = OpenDirectory()) return error;

  // What is under the name now. A symbolic link is replaced by the new file like any other
  // name, whatever it points to; a file must take writing, as creating it anew would, and one
  // without any write permission is read-only for everyone, root included.
  struct stat st {};
  bool exists = false, is_link = false;
  if (::fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    is_link = S_ISLNK(st.st_mode);
    exists = !is_link;
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)) {
      return pc::fileerror::kAccessDenied;
    }
  } else if (errno != ENOENT) {
    return FileErrorNumber(errno);
  }
  if (exists) {
    const int target = calls_.openat(dir_fd_, name.c_str(),
                                     O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (target < 0) return FileErrorNumber(errno);
    calls_.close(target);
  }
  name_ = name;
  mode_ = exists ? (st.st_mode & 0777) : (0666 & ~umask_);
  written_ = false;
  if (const int error = OpenNew(exists, is_link)) return error;
  handle = kTheHandle;
  return 0;
}

int PosixFiles::OpenNew(bool exists, bool is_link) {
  temp_name_.clear();
#ifdef O_TMPFILE
  if (UnnamedFilesWork()) {
    fd_ = calls_.openat(dir_fd_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kTemporaryMode);
    if (fd_ >= 0) {
      kind_ = Kind::kUnnamed;
      return 0;
    }
    // Otherwise the file system has no unnamed files, or the directory takes no new file;
    // a named one tells which.
  }
#endif
  kind_ = Kind::kNamed;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp_name_ = TemporaryName(name_, ::getpid(), attempt);
    fd_ = calls_.openat(dir_fd_, temp_name_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                        kTemporaryMode);
    if (fd_ >= 0) {
      SetPending(directory_ + "/" + temp_name_);
      return 0;
    }
    if (errno == EEXIST) continue;
    const int error = errno;
    temp_name_.clear();
    if (!exists || (error != EACCES && error != EPERM)) {
      // A link cannot be replaced in a directory that takes no new file, and is not written
      // through.
      return is_link && (error == EACCES || error == EPERM) ? pc::fileerror::kAccessDenied
                                                            : FileErrorNumber(error);
    }
    // The directory takes no new file, but the file itself may be written.
    kind_ = Kind::kInPlace;
    fd_ = calls_.openat(dir_fd_, name_.c_str(),
                        O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0);
    return fd_ < 0 ? FileErrorNumber(errno) : 0;
  }
  temp_name_.clear();
  return pc::fileerror::kAccessDenied;
}

int PosixFiles::NameTemporary() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temp_name_ = TemporaryName(name_, ::getpid(), attempt);
    // Pending before the link exists, so that a signal in between still removes it.
    SetPending(directory_ + "/" + temp_name_);
    if (calls_.linkat(AT_FDCWD, path, dir_fd_, temp_name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return 0;
    const int error = errno;
    g_pending = 0;
    temp_name_.clear();
    if (error != EEXIST) return FileErrorNumber(error);
  }
  return pc::fileerror::kAccessDenied;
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
  if (kind_ == Kind::kUnnamed) {
    if (const int error = NameTemporary()) {
      Discard();
      return error;
    }
  }
  int error = 0;
  if (calls_.close(fd_) != 0 && errno != EINTR)
    error = errno == EIO ? pc::fileerror::kWriteFault : FileErrorNumber(errno);
  fd_ = -1;
  if (kind_ != Kind::kInPlace) {
    if (error == 0 && calls_.renameat(dir_fd_, temp_name_.c_str(), dir_fd_, name_.c_str()) != 0) {
      error = FileErrorNumber(errno);
    }
    if (error != 0) {
      calls_.unlinkat(dir_fd_, temp_name_.c_str(), 0);
    } else {
      // The new version takes the permissions of the one it replaces only now that it is in
      // place: until then it is readable by its owner alone. A kill in between, or a failure
      // here, leaves it so, which loses nothing.
      [[maybe_unused]] const int chmod_result =
          ::fchmodat(dir_fd_, name_.c_str(), mode_, AT_SYMLINK_NOFOLLOW);
      calls_.fsync(dir_fd_);  // the rename itself reaches the disk; a failure here loses nothing
    }
  }
  temp_name_.clear();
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
