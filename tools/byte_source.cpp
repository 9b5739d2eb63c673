/*
 * Hands out the bytes of a file or of memory through one interface. ReadSome may give fewer bytes
 * than asked; ReadBytes makes up for that by calling it until it has them all, ByteReader by
 * fetching another piece when the last is used up.
 */
#include "tools/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/artwork.h"

namespace art {

std::size_t MemorySource::ReadSome(std::size_t offset, std::size_t max, std::string& out) {
  // Also keeps substr from throwing, which it does for an offset past the end.
  if (offset >= bytes_.size()) return 0;
  const std::string_view piece = bytes_.substr(offset, max);
  out.append(piece);
  return piece.size();
}

FileSource::FileSource(const std::string& path) {
  // O_NONBLOCK keeps the opening of a pipe from waiting for a writer, so that the test below can
  // refuse it.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) throw FormatError(std::string("cannot be read: ") + std::strerror(errno));
  struct stat status {};
  // The destructor does not run when a constructor throws, hence the close by hand.
  if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd_);
    throw FormatError("cannot be read: not a regular file");
  }
  size_ = static_cast<std::size_t>(status.st_size);
}

FileSource::~FileSource() {
  ::close(fd_);
}

std::size_t FileSource::ReadSome(std::size_t offset, std::size_t max, std::string& out) {
  if (offset >= size_) return 0;
  const std::size_t n = std::min(max, size_ - offset);
  const std::size_t old = out.size();
  out.resize(old + n);
  ssize_t got = 0;
  do {
    got = ::pread(fd_, out.data() + old, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    out.resize(old);
    // A file that shrinks while it is read ends early.
    throw FormatError(got < 0 ? std::string("cannot be read: ") + std::strerror(errno)
                              : "cannot be read: it became shorter while it was read");
  }
  // A short read is no error: out shrinks to the bytes that came.
  out.resize(old + static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

std::string ReadBytes(ByteSource& source, std::size_t offset, std::size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (source.ReadSome(offset + out.size(), n - out.size(), out) == 0)
      throw FormatError("cannot be read: it became shorter while it was read");
  }
  return out;
}

bool ByteReader::Refill() {
  const std::size_t next = piece_start_ + piece_.size();
  // Nothing has changed yet, so Next keeps giving false at the end. With end_ at 100000 the pieces
  // are 65536 and 34464 bytes, if ReadSome gives all it is asked for.
  if (next >= end_) return false;
  piece_.clear();
  piece_start_ = next;
  at_ = 0;
  if (source_.ReadSome(next, std::min(kPiece, end_ - next), piece_) == 0)
    throw FormatError("cannot be read: it became shorter while it was read");
  return true;
}

}  // namespace art
