/*
 * Keeps the send times of the latest requests oldest first, so that the age of sent_[0] decides
 * silence, loss and lag; Busy updates this state as time passes, NextTimeout only reads it.
 */
#include "term/link_pacer.h"

#include <algorithm>

namespace term {

void LinkPacer::Sent(Clock::time_point now) {
  ++unanswered_;
  if (in_flight_ == kInFlight) {
    // Only after a lost answer: the oldest request makes room.
    std::copy(sent_.begin() + 1, sent_.end(), sent_.begin());
    --in_flight_;
  }
  sent_[static_cast<std::size_t>(in_flight_++)] = now;
}

void LinkPacer::Answered(int count) {
  if (count <= 0) return;
  unanswered_ = std::max(0, unanswered_ - count);
  answered_ = true;
  // Even a late answer lifts the silence, so Requesting turns true again.
  silent_ = false;
  const int n = std::min(count, in_flight_);
  std::copy(sent_.begin() + n, sent_.end(), sent_.begin());
  in_flight_ -= n;
}

bool LinkPacer::Busy(Clock::time_point now) {
  if (in_flight_ == 0 || silent_) return false;
  const Clock::duration age = now - sent_[0];
  if (!answered_) {
    if (age >= kSilence) {
      silent_ = true;
      in_flight_ = 0;
    }
    return false;
  }
  if (age >= kLost) {
    // unanswered_ still counts the lost request. With ages of 5100 and 150 ms the first is dropped
    // and the second, past kBehind, still gives true.
    std::copy(sent_.begin() + 1, sent_.end(), sent_.begin());
    --in_flight_;
    return Busy(now);
  }
  return in_flight_ >= kInFlight || age >= kBehind;
}

std::optional<LinkPacer::Clock::time_point> LinkPacer::NextTimeout() const {
  if (in_flight_ == 0 || silent_) return std::nullopt;
  // Busy is already false here; called from this time on, it marks the terminal silent.
  if (!answered_) return sent_[0] + kSilence;
  return sent_[0] + kLost;
}

}  // namespace term
