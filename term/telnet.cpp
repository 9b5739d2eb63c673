#include "term/telnet.h"

namespace term {

namespace {

constexpr uint8_t kIac = TelnetServer::kIac;
constexpr uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254;

void Reply(std::string& replies, uint8_t verb, uint8_t option) {
  replies += static_cast<char>(kIac);
  replies += static_cast<char>(verb);
  replies += static_cast<char>(option);
}

}  // namespace

bool TelnetServer::WeOffer(uint8_t option) {
  return option == kBinary || option == kEcho || option == kSuppressGoAhead;
}

bool TelnetServer::WeAccept(uint8_t option) {
  // The client echoing what it types would show every key twice.
  return option == kBinary || option == kSuppressGoAhead;
}

std::string TelnetServer::Greeting() {
  std::string out;
  for (const uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    Reply(out, kWill, option);
    ours_[option] = Side::kAsked;
  }
  for (const uint8_t option : {kBinary, kSuppressGoAhead}) {
    Reply(out, kDo, option);
    theirs_[option] = Side::kAsked;
  }
  return out;
}

void TelnetServer::Option(uint8_t verb, uint8_t option, std::string& replies) {
  // Each side of an option answers a request only when it changes the option's state, so two
  // servers of this kind, or a client that repeats itself, never loop.
  switch (verb) {
    case kDo:
      if (!WeOffer(option)) {
        Reply(replies, kWont, option);
      } else if (ours_[option] == Side::kNo) {
        ours_[option] = Side::kYes;
        Reply(replies, kWill, option);
      } else {
        ours_[option] = Side::kYes;
      }
      break;
    case kDont:
      if (ours_[option] == Side::kYes) Reply(replies, kWont, option);
      ours_[option] = Side::kNo;
      break;
    case kWill:
      if (!WeAccept(option)) {
        Reply(replies, kDont, option);
      } else if (theirs_[option] == Side::kNo) {
        theirs_[option] = Side::kYes;
        Reply(replies, kDo, option);
      } else {
        theirs_[option] = Side::kYes;
      }
      break;
    case kWont:
      if (theirs_[option] == Side::kYes) Reply(replies, kDont, option);
      theirs_[option] = Side::kNo;
      break;
    default:
      break;
  }
}

void TelnetServer::Receive(std::string_view bytes, std::string& data, std::string& replies) {
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kCarriageReturn:
        // CR NUL and CR LF are the end of a line, which the caller gets as the CR alone.
        state_ = State::kData;
        if (b == 0x00 || b == '\n') break;
        [[fallthrough]];
      case State::kData:
        if (b == kIac) {
          state_ = State::kIac;
        } else {
          data += c;
          if (b == '\r') state_ = State::kCarriageReturn;
        }
        break;
      case State::kIac:
        state_ = State::kData;
        if (b == kIac) {
          data += c;  // IAC IAC: a data byte FFh
        } else if (b >= kWill) {
          verb_ = b;
          state_ = State::kOption;
        } else if (b == kSb) {
          state_ = State::kSub;
        }
        // Every other command (NOP, DM, BRK, IP, AO, AYT, EC, EL, GA) carries nothing here.
        break;
      case State::kOption:
        state_ = State::kData;
        Option(verb_, b, replies);
        break;
      case State::kSub:
        if (b == kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // IAC SE ends it; IAC IAC is a data byte of it; anything else is a broken one, ended.
        if (b == kIac) {
          state_ = State::kSub;
        } else {
          state_ = State::kData;
          if (b != kSe) {
            state_ = State::kIac;
            Receive(std::string_view(&c, 1), data, replies);
          }
        }
        break;
    }
  }
}

void TelnetServer::Send(std::string_view data, std::string& out) {
  for (const char c : data) {
    out += c;
    if (static_cast<uint8_t>(c) == kIac) out += c;
  }
}

}  // namespace term
