/*
 * Checks the text written by NSLog and sim::note, and the rule that the first exit request stands.
 * Formatting is observed through the test sink, which receives the message without its prefix,
 * while the prefix and the wholeness of lines are observed on standard error through CapturedFd.
 * Worker threads are joined before their results are read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/foundation/foundation.h"
#include "support/captured_fd.h"

namespace {


struct FormatCase {
  const char* format;
  Value argument;
  const char* expected;
};

TEST(NSLog, FormatsOnlyObjectAndPercentDirectives) {
  std::vector<std::string> messages;
  setLogSinkForTesting([&](const std::string& m) { messages.push_back(m); });
  // One argument fills each %@, so "%@ and %@" gives "x and x". Scanning goes left to right: in
  // "%%@" the first two characters become a percent sign and the @ is left as plain text. Other
  // directives and a lone % at the end are copied unchanged.
  const FormatCase cases[] = {
      {"value: %@", Value(Dictionary{{"a", 1}}), "value: {\n    a = 1;\n}"},
      {"%@", Value("50%@ %% %d"), "50%@ %% %d"},  // the argument is never read as a format
      {"100%% done", Value(), "100% done"},
      {"%d %s %", Value(1), "%d %s %"},
      {"%@ and %@", Value("x"), "x and x"},
      {"%%@", Value("x"), "%@"},
      {"missing: %@", Value(), "missing: <null>"},
  };
  for (const FormatCase& c : cases) NSLog(c.format, c.argument);
  // The sink refers to the local vector, so it is removed before an assertion can return early.
  setLogSinkForTesting(nullptr);
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], cases[i].expected) << cases[i].format;
}

TEST(NSLog, WritesOnePrefixedLinePerCallToStandardError) {
  CapturedFd capture(STDERR_FILENO);
  long tid = 0;
  std::thread([&] {
    // On Linux the main thread's id equals the process id. Logging from a second thread makes the
    // two bracketed numbers differ, so swapping them would be noticed.
    tid = gettid();
    NSLog("hello %@", Value("world"));
  }).join();
  std::string text = capture.finish();
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" + std::string(program_invocation_short_name) +
                  R"(\[(\d+):(\d+)\] hello world\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  EXPECT_EQ(std::stol(m[1]), getpid());
  EXPECT_EQ(std::stol(m[2]), tid);
  EXPECT_NE(tid, getpid());
}

TEST(NSLog, LinesFromManyThreadsNeverInterleave) {
  const std::string payload(3000, 'x');
  constexpr int kThreads = 8, kLines = 50;
  CapturedFd capture(STDERR_FILENO);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) NSLog("%@", Value(std::to_string(t) + payload));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(capture.finish());
  std::string l;
  int count = 0;
  while (std::getline(in, l)) {
    ++count;
    auto body = l.find("] ");
    ASSERT_NE(body, std::string::npos) << l.substr(0, 80);
    // The 3 covers "] " and the single digit of the thread number. With body at 40, for example,
    // the line must be 3043 characters long. Ten or more threads would need a wider offset.
    EXPECT_TRUE(l.size() == body + 3 + payload.size() && l.compare(body + 3, std::string::npos, payload) == 0)
        << l.substr(0, 80);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Sim, NoteIsOneLineWithItsPrefix) {
  CapturedFd capture(STDERR_FILENO);
  sim::note("scenario ends");
  EXPECT_EQ(capture.finish(), "sim: scenario ends\n");
}

TEST(Sim, FirstExitRequestWinsAcrossThreads) {
  sim::resetExitRequestForTesting();
  EXPECT_EQ(sim::exitRequested(), std::nullopt);
  std::vector<std::thread> threads;
  for (int i = 1; i <= 8; ++i) threads.emplace_back([i] { sim::requestExit(i); });
  for (auto& t : threads) t.join();
  auto first = sim::exitRequested();
  ASSERT_TRUE(first.has_value());
  // Any of the eight values may have won the race, so the test checks only that a later request
  // leaves the winner in place.
  sim::requestExit(99);
  EXPECT_EQ(sim::exitRequested(), first);
  sim::resetExitRequestForTesting();
  EXPECT_EQ(sim::exitRequested(), std::nullopt);
}

}  // namespace
