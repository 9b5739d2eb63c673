/*
 * Drives LinkPacer with hand-made time points, so no test sleeps and limits can be checked to the
 * millisecond. Requests go in through Sent and answers through Answered, and Busy then tells
 * whether another frame must wait. Until a first answer comes nothing waits, and long silence ends
 * the requesting; after it, two requests under way or one old one make the link busy. A request
 * given up on leaves the in-flight count but stays in Unanswered until answers or Forget clear it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "term/link_pacer.h"

namespace term {
namespace {

using std::chrono::milliseconds;
using Clock = LinkPacer::Clock;

// One event at a time after the start: a request sent, answers come, or a look at whether the
// terminal is busy, with what that look must find.
struct Event {
  enum Kind { kSend, kAnswer, kBusy, kIdle } kind;
  int at_ms;
  // Read for kAnswer alone; a 2 or 3 stands for answers that arrive together and reach the pacer
  // in one call.
  int answers = 1;
};

// Events stand in time order, because each at_ms goes to the pacer as an offset from the same
// start.
struct Case {
  const char* what;
  std::vector<Event> events;
  bool requesting_after = true;
};

// The table fixes both sides of the limits: after an answer, a lone request 10 ms old leaves the
// link free and one 110 ms old does not. A request sent at 10 still blocks at 5009 and is given up
// at 5010, when it is 5000 ms old.
TEST(LinkPacerTest, FramesWaitWhileEarlierOnesAreOnTheirWay) {
  const Case cases[] = {
      {"nothing sent", {{Event::kIdle, 0}}},
      {"a young frame leaves room for one more",
       {{Event::kSend, 0},
        {Event::kAnswer, 5},
        {Event::kSend, 10},
        {Event::kIdle, 20},
        {Event::kSend, 20},
        {Event::kBusy, 30}}},
      {"an old unanswered frame means the link is behind",
       {{Event::kSend, 0}, {Event::kAnswer, 10}, {Event::kSend, 20}, {Event::kBusy, 130}}},
      {"an answer frees the link",
       {{Event::kSend, 0},
        {Event::kAnswer, 0},
        {Event::kSend, 0},
        {Event::kSend, 20},
        {Event::kBusy, 40},
        {Event::kAnswer, 150},
        {Event::kBusy, 150},  // the second frame is 130 ms old by now
        {Event::kAnswer, 160},
        {Event::kIdle, 160}}},
      {"two answers at once",
       {{Event::kSend, 0},
        {Event::kAnswer, 0},
        {Event::kSend, 0},
        {Event::kSend, 20},
        {Event::kBusy, 30},
        {Event::kAnswer, 50, 2},
        {Event::kIdle, 50}}},
      {"more answers than requests free the link and no more",
       {{Event::kSend, 0},
        {Event::kAnswer, 10, 3},
        {Event::kIdle, 10},
        {Event::kSend, 20},
        {Event::kSend, 30},
        {Event::kBusy, 40}}},
      {"before the first answer no frame waits, however many are on their way",
       {{Event::kSend, 0},
        {Event::kSend, 10},
        {Event::kIdle, 20},
        {Event::kSend, 20},
        {Event::kSend, 30},
        {Event::kIdle, 500},
        {Event::kIdle, 999}}},
      {"a terminal that never answers is left alone after a second",
       {{Event::kSend, 0}, {Event::kSend, 10}, {Event::kIdle, 999}, {Event::kIdle, 1000}},
       false},
      {"pacing starts with the first answer, however late",
       {{Event::kSend, 0},
        {Event::kSend, 10},
        {Event::kIdle, 900},
        {Event::kAnswer, 950},
        {Event::kBusy, 950},  // the second frame is 940 ms old
        {Event::kAnswer, 960},
        {Event::kIdle, 960},
        {Event::kSend, 960},
        {Event::kSend, 970},
        {Event::kBusy, 980}}},
      {"a terminal that answered once is waited for longer",
       {{Event::kSend, 0},
        {Event::kAnswer, 5},
        {Event::kSend, 10},
        {Event::kBusy, 2000},
        {Event::kBusy, 5009},
        {Event::kIdle, 5010}}},
  };
  for (const Case& c : cases) {
    // A fresh pacer for each case, since one answer changes how all later requests are judged.
    LinkPacer pacer;
    const Clock::time_point start{};
    for (const Event& e : c.events) {
      const Clock::time_point now = start + milliseconds(e.at_ms);
      switch (e.kind) {
        case Event::kSend:
          pacer.Sent(now);
          break;
        case Event::kAnswer:
          pacer.Answered(e.answers);
          break;
        case Event::kBusy:
        case Event::kIdle:
          // The kind is itself the expectation: kBusy wants true, kIdle false.
          EXPECT_EQ(pacer.Busy(now), e.kind == Event::kBusy) << c.what << " at " << e.at_ms;
          break;
      }
    }
    // Checked after the last event, because giving up on a silent terminal shows only once Busy
    // has been asked late enough.
    EXPECT_EQ(pacer.Requesting(), c.requesting_after) << c.what;
  }
}

TEST(LinkPacerTest, TimeoutsSayWhenToLookAgain) {
  LinkPacer pacer;
  const Clock::time_point start{};
  EXPECT_EQ(pacer.NextTimeout(), std::nullopt);
  pacer.Sent(start);
  EXPECT_EQ(pacer.NextTimeout(), start + LinkPacer::kSilence);
  pacer.Answered(1);
  EXPECT_EQ(pacer.NextTimeout(), std::nullopt);
  pacer.Sent(start + milliseconds(100));
  // With one answer seen, the limit is kLost instead of kSilence, counted from this request's own
  // time.
  EXPECT_EQ(pacer.NextTimeout(), start + milliseconds(100) + LinkPacer::kLost);
  pacer.Forget();
  EXPECT_EQ(pacer.InFlight(), 0);
  EXPECT_FALSE(pacer.Busy(start + milliseconds(200)));
}

// The answers that may still come, which the way out waits for: a request the pacer stopped
// waiting for, lost or from a silent terminal, may still be answered.
TEST(LinkPacerTest, UnansweredCountsEveryRequestUntilItsAnswer) {
  const Clock::time_point start{};
  LinkPacer lost;
  lost.Sent(start);
  lost.Answered(1);
  lost.Sent(start + milliseconds(10));
  // Exactly kLost after sending already counts as lost. InFlight takes no time, so this call must
  // come before it for the loss to show.
  EXPECT_FALSE(lost.Busy(start + milliseconds(10) + LinkPacer::kLost));
  EXPECT_EQ(lost.InFlight(), 0);
  EXPECT_EQ(lost.Unanswered(), 1) << "a lost answer may still come";
  // Two answers too many must leave zero, not a negative count that would hide later requests.
  lost.Answered(3);
  EXPECT_EQ(lost.Unanswered(), 0) << "more answers than requests count as all";

  LinkPacer silent;
  silent.Sent(start);
  silent.Sent(start + milliseconds(1));
  // Silence is measured from the first request: the second is 1 ms short of kSilence, yet
  // requesting stops.
  EXPECT_FALSE(silent.Busy(start + LinkPacer::kSilence));
  EXPECT_FALSE(silent.Requesting());
  EXPECT_EQ(silent.Unanswered(), 2);
  silent.Forget();
  EXPECT_EQ(silent.Unanswered(), 0) << "forgotten, as after a stop";
}

}  // namespace
}  // namespace term
