// A short string: 0 to 255 single-byte characters with the length kept beside them. Assignment
// and appending cut a longer text to the capacity.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class ShortString {
 public:
  static constexpr std::size_t kCapacity = 255;

  constexpr ShortString() = default;
  constexpr ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design

  constexpr ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  constexpr void Assign(std::string_view text) {
    length_ = static_cast<uint8_t>(std::min(text.size(), kCapacity));
    std::copy_n(text.data(), length_, bytes_.data());
  }
  constexpr void Append(std::string_view text) {
    const std::size_t room = kCapacity - length_;
    const std::size_t n = std::min(text.size(), room);
    std::copy_n(text.data(), n, bytes_.data() + length_);
    length_ = static_cast<uint8_t>(length_ + n);
  }
  constexpr void Append(char c) { Append(std::string_view(&c, 1)); }
  constexpr void Clear() { length_ = 0; }
  constexpr void Truncate(std::size_t n) {
    length_ = static_cast<uint8_t>(std::min<std::size_t>(n, length_));
  }

  constexpr std::size_t size() const { return length_; }
  constexpr bool empty() const { return length_ == 0; }
  // Character i counted from 1, as the system counts them. Pre: 1 <= i <= size().
  constexpr char At(std::size_t i) const { return bytes_[i - 1]; }
  constexpr char& At(std::size_t i) { return bytes_[i - 1]; }
  constexpr std::string_view view() const { return {bytes_.data(), length_}; }
  std::string str() const { return std::string(view()); }

  friend constexpr bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend constexpr bool operator==(const ShortString& a, std::string_view b) {
    return a.view() == b;
  }

 private:
  std::array<char, kCapacity> bytes_{};
  uint8_t length_ = 0;
};

}  // namespace pc
