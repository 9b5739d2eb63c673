// The telnet protocol on a door's connection, from the server's side: the options a server of a
// character terminal wants (it echoes, it suppresses go-ahead, both sides send 8-bit binary),
// every option the client offers or asks for answered or refused, commands and subnegotiations
// taken out of the data (a subnegotiation skipped to its end, none of it kept), CR NUL and CR LF
// read as the CR of Enter, and every FFh sent doubled. Pure: the caller reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

class TelnetServer {
 public:
  static constexpr uint8_t kIac = 0xFF;
  static constexpr uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3;

  // What the server says first: WILL ECHO, WILL SGA, WILL BINARY, DO BINARY, DO SGA. The
  // options it asks for count as asked, so that the client's agreement is not answered again.
  std::string Greeting();

  // Takes bytes from the client: the caller's data is appended to *data, what the protocol
  // answers to *replies (to be sent as they are).
  void Receive(std::string_view bytes, std::string& data, std::string& replies);

  // Appends data for the client to *out, every FFh doubled.
  static void Send(std::string_view data, std::string& out);

  // Whether an option is on: ours (WILL) and the client's (DO).
  bool Ours(uint8_t option) const { return ours_[option] == Side::kYes; }
  bool Theirs(uint8_t option) const { return theirs_[option] == Side::kYes; }

 private:
  enum class State : uint8_t { kData, kCarriageReturn, kIac, kOption, kSub, kSubIac };
  enum class Side : uint8_t { kNo, kYes, kAsked };

  void Option(uint8_t verb, uint8_t option, std::string& replies);
  static bool WeOffer(uint8_t option);
  static bool WeAccept(uint8_t option);

  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::array<Side, 256> ours_{}, theirs_{};
};

}  // namespace term
