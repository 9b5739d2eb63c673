// Where the picture readers take their bytes from: a file, read piece by piece so that a reader
// holds no more of it than it needs, or bytes already in memory. The readers ask for bounded
// pieces, so that reading any file takes memory in proportion to the picture, not to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace art {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t Size() const = 0;
  // Appends to out up to max bytes from offset on, at least one unless offset is at the end;
  // returns how many. Throws FormatError when the bytes cannot be read.
  virtual std::size_t ReadSome(std::size_t offset, std::size_t max, std::string& out) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Size() const override { return bytes_.size(); }
  std::size_t ReadSome(std::size_t offset, std::size_t max, std::string& out) override;

 private:
  std::string_view bytes_;
};

// A regular file; anything else (a directory, a pipe, a device) cannot be read.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path);  // throws FormatError without the path
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::size_t Size() const override { return size_; }
  std::size_t ReadSome(std::size_t offset, std::size_t max, std::string& out) override;

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// The n bytes from offset on. Pre: offset + n <= source.Size().
std::string ReadBytes(ByteSource& source, std::size_t offset, std::size_t n);

// The bytes of [0, end) of a source one after another, a bounded piece at a time.
class ByteReader {
 public:
  ByteReader(ByteSource& source, std::size_t end) : source_(source), end_(end) {}
  // The next byte, false at the end.
  bool Next(uint8_t& byte) {
    if (at_ == piece_.size() && !Refill()) return false;
    byte = static_cast<uint8_t>(piece_[at_++]);
    return true;
  }
  // The offset of the byte that Next gives next.
  std::size_t offset() const { return piece_start_ + at_; }

 private:
  bool Refill();
  static constexpr std::size_t kPiece = std::size_t{64} * 1024;
  ByteSource& source_;
  std::size_t end_;
  std::string piece_;
  std::size_t piece_start_ = 0, at_ = 0;
};

}  // namespace art
