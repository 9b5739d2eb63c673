// The built program killed with SIGKILL at random moments while it writes answers: the
// application file is always one whole version, and the directory never holds more than one
// temporary file of ours, however many runs were killed in it.
//
// APPLY_CRASH_RUNS sets the number of killed runs (50 by default), APPLY_CRASH_SEED the seed of
// the random kill moments (printed by every run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_terminal.h"

namespace {

using e2e::Terminal;

const std::string kProgram = APPLY_E2E_PROGRAM;
const std::string kFileName = "ab-art.app";
constexpr std::string_view kDown = "\x1b[B", kUp = "\x1b[A";

// Runs go on side by side in this many directories, one after another in each.
constexpr int kLanes = 10;
// Answers typed in one go after the shortcut: each rewrites the file.
constexpr int kAnswers = 60;
// The kill comes this long at most after the answers were sent.
constexpr int kKillWindowMs = 150;

int FromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(bytes.substr(at, end - at));
  }
  if (at != bytes.size()) lines.push_back(bytes.substr(at));  // a last line without its end
  return lines;
}

// The answer typed as real name for answer k of run `run`, and the item text it makes.
std::string Answer(int run, int k) {
  return "r" + std::to_string(run) + "a" + std::to_string(k);
}

// The version that answer k of run `run` writes: the first version with the real name changed.
std::string Version(const std::string& first, int run, int k) {
  const std::size_t line_end = first.find("\r\n");
  return "[" + Answer(run, k) + "]" + first.substr(line_end);
}

struct Outcome {
  std::vector<std::string> failures;
  int runs = 0;
  int killed_mid_answers = 0;  // the file held neither the first nor the last answer's version
  int temporaries_seen = 0;    // runs after whose kill a temporary file of ours was there
};

// Temporary files of ours in `dir`: ".ab-art.app.<pid>-<n>.tmp".
std::vector<std::string> Temporaries(const e2e::ScratchDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.Names()) {
    if (name.rfind("." + kFileName + ".", 0) == 0 && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}

// Starts the program and brings it to the artist form, faded in and waiting for keys, its first
// item highlighted in light grey; false when it did not get there.
bool OpenForm(Terminal& t) {
  if (!t.WaitUntil([&] { return t.Text(23, 15, 6) == "artist"; })) return false;
  t.Send("\r");
  return t.WaitUntil([&] {
    return t.Text(5, 2, 20) == "two letter shortcut " &&
           t.Background(3, 12) == e2e::Rgb{170, 170, 170};
  });
}

void RunLane(int lane, int runs, uint32_t seed, Outcome& outcome) {
  auto fail = [&](const std::string& what) {
    outcome.failures.push_back("lane " + std::to_string(lane) + ": " + what);
  };
  e2e::ScratchDir dir;
  std::mt19937 random(seed + static_cast<uint32_t>(lane));

  // A first run that is killed only once the first version is surely on the disk, to learn it.
  std::string first;
  {
    Terminal t(kProgram, dir.path());
    if (!OpenForm(t)) return fail("the form never showed\n" + t.Dump());
    t.Send(std::string(kDown) + std::string(kDown) + "\rab\r");
    // The screen shows the answer at the next key wait, after the file has been written.
    if (!t.WaitUntil([&] { return t.Text(5, 22, 4) == "[ab]"; })) {
      return fail("the shortcut never showed\n" + t.Dump());
    }
    ::kill(t.pid(), SIGKILL);
    t.WaitForEnd();
    first = dir.Read(kFileName);
  }
  const std::vector<std::string> lines = Lines(first);
  if (lines.size() != 19 || lines[2] != "[ab]" || !first.ends_with("\r\n")) {
    return fail("the first version is not an artist application: " + first);
  }

  std::set<std::string> whole = {first};  // every version written in this directory so far
  for (int run = 1; run <= runs; ++run) {
    Terminal t(kProgram, dir.path());
    if (!OpenForm(t)) return fail("run " + std::to_string(run) + ": no form\n" + t.Dump());
    std::string keys =
        std::string(kDown) + std::string(kDown) + "\rab\r" + std::string(kUp) + std::string(kUp);
    for (int k = 1; k <= kAnswers; ++k) {
      keys += "\r" + Answer(run, k) + "\r";
      whole.insert(Version(first, run, k));
    }
    t.Send(keys);
    const int wait_ms = std::uniform_int_distribution<int>(0, kKillWindowMs)(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    ::kill(t.pid(), SIGKILL);
    const auto ending = t.WaitForEnd();
    ++outcome.runs;
    const std::string where =
        "run " + std::to_string(run) + ", killed after " + std::to_string(wait_ms) + " ms: ";
    if (!ending || ending->exited || ending->signal != SIGKILL) {
      fail(where + "did not end by the kill: " + (ending ? ending->Describe() : "still running"));
    }
    const std::string now = dir.Read(kFileName);
    if (whole.count(now) == 0) fail(where + "the file is no whole version:\n" + now);
    if (now != first && now != Version(first, run, kAnswers)) ++outcome.killed_mid_answers;
    const std::vector<std::string> temporaries = Temporaries(dir);
    if (temporaries.size() > 1) {
      fail(where + std::to_string(temporaries.size()) + " temporary files stayed");
    }
    outcome.temporaries_seen += temporaries.empty() ? 0 : 1;
    for (const std::string& name : temporaries) {
      struct stat st {};
      if (::lstat((dir.path() + "/" + name).c_str(), &st) == 0 && (st.st_mode & 0777) != 0600) {
        fail(where + name + " is readable by others");
      }
    }
  }
}

TEST(CrashTest, KilledAtRandomWhileWritingTheFileIsAlwaysWholeAndAtMostOneTemporaryStays) {
  const int runs = std::max(1, FromEnvironment("APPLY_CRASH_RUNS", 50));
  const auto seed = static_cast<uint32_t>(
      FromEnvironment("APPLY_CRASH_SEED", static_cast<int>(std::random_device{}() & 0x7FFFFFFF)));
  std::printf("[ crash    ] %d runs, APPLY_CRASH_SEED=%u\n", runs, seed);
  const int lanes = std::min(kLanes, runs);
  std::vector<Outcome> outcomes(static_cast<std::size_t>(lanes));
  std::vector<std::thread> threads;
  for (int lane = 0; lane < lanes; ++lane) {
    const int lane_runs = runs / lanes + (lane < runs % lanes ? 1 : 0);
    threads.emplace_back(RunLane, lane, lane_runs, seed,
                         std::ref(outcomes[static_cast<std::size_t>(lane)]));
  }
  for (std::thread& thread : threads) thread.join();
  Outcome total;
  for (const Outcome& o : outcomes) {
    for (const std::string& failure : o.failures) ADD_FAILURE() << failure;
    total.runs += o.runs;
    total.killed_mid_answers += o.killed_mid_answers;
    total.temporaries_seen += o.temporaries_seen;
  }
  EXPECT_EQ(total.runs, runs);
  std::printf(
      "[ crash    ] %d runs killed: %d in the middle of the answers, %d left a temporary "
      "file\n",
      total.runs, total.killed_mid_answers, total.temporaries_seen);
}

}  // namespace
