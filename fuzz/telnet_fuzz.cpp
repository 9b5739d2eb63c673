// The telnet server's side fed any bytes, whole and in pieces: the pieces give the same data and
// answers as the whole; every answer is a three-byte option reply; the data is never longer than
// what came; and data sent through Send reads back as it was (CR aside, which telnet folds).
//
// Input: the first byte chooses where the pieces are cut (a cut after every byte whose low bits
// match it), the rest is what the client sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "term/telnet.h"

namespace {

void Check(bool property) {
  if (!property) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t cut = data[0] & 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  term::TelnetServer whole;
  whole.Greeting();
  std::string whole_data, whole_replies;
  whole.Receive(bytes, whole_data, whole_replies);

  term::TelnetServer pieces;
  pieces.Greeting();
  std::string piece_data, piece_replies;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if ((static_cast<uint8_t>(bytes[i]) & 7) == cut) {
      pieces.Receive(bytes.substr(start, i + 1 - start), piece_data, piece_replies);
      start = i + 1;
    }
  }
  pieces.Receive(bytes.substr(start), piece_data, piece_replies);
  Check(piece_data == whole_data && piece_replies == whole_replies);

  Check(whole_data.size() <= bytes.size());
  Check(whole_replies.size() % 3 == 0);
  for (std::size_t i = 0; i < whole_replies.size(); i += 3) {
    const auto verb = static_cast<uint8_t>(whole_replies[i + 1]);
    Check(static_cast<uint8_t>(whole_replies[i]) == term::TelnetServer::kIac);
    Check(verb >= 251 && verb <= 254);
  }

  std::string plain;
  for (const char c : bytes) {
    if (c != '\r') plain += c;
  }
  std::string sent, back, replies;
  term::TelnetServer::Send(plain, sent);
  term::TelnetServer reader;
  reader.Receive(sent, back, replies);
  Check(back == plain && replies.empty());
  return 0;
}
