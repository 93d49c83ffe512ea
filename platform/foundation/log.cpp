// The system log and the stand-in's own notes. Each line is one write(2) so that lines from
// several threads never interleave.

#include <errno.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/foundation/foundation.h"

namespace {

// Formats log lines and writes them to standard error, and holds a process-wide exit request.
// NSLog expands the format, then gives the bare message to the test sink if one is set, or else
// adds the prefix and goes through writeLine; sim::note goes straight to writeLine and so bypasses
// the sink. The sink and the exit status each sit behind their own mutex, in an object made on
// first use and never destroyed.
void writeLine(const std::string& line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      // A signal interrupted the call before any byte went out, so the same range is tried again.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

struct LogSink {
  std::mutex mutex;
  std::function<void(const std::string&)> sink;
};

LogSink& logSink() {
  static LogSink* const s = new LogSink;
  return *s;
}

std::string formatMessage(std::string_view format, const Value& argument) {
  std::string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); ++i) {
    // Every "%@" gets the same single argument, so "50%% of %@" with 3 gives "50% of 3". A '%' at
    // the end or before another character is copied as it stands.
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        out += argument.description();
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::string linePrefix() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  char prefix[160];
  std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%ld:%ld] ", date, ts.tv_nsec / 1000000,
                program_invocation_short_name, static_cast<long>(getpid()), static_cast<long>(gettid()));
  return prefix;
}

struct ExitRequest {
  std::mutex mutex;
  std::optional<int> status;
};

ExitRequest& exitRequest() {
  static ExitRequest* const e = new ExitRequest;
  return *e;
}

}  // namespace

void NSLog(std::string_view format, const Value& argument) {
  std::string message = formatMessage(format, argument);
  // The sink is copied under the lock but called after it is released, so a sink that itself logs
  // does not deadlock.
  std::function<void(const std::string&)> sink;
  {
    LogSink& s = logSink();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  if (sink) {
    sink(message);
    return;
  }
  writeLine(linePrefix() + message + "\n");
}

void setLogSinkForTesting(std::function<void(const std::string& message)> sink) {
  LogSink& s = logSink();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

namespace sim {

void note(std::string_view message) {
  std::string line = "sim: ";
  line += message;
  line += '\n';
  writeLine(line);
}

void requestExit(int status) {
  {
    ExitRequest& e = exitRequest();
    std::lock_guard lock(e.mutex);
    // The first status wins: after requestExit(3), requestExit(0) changes nothing and wakes
    // nobody.
    if (e.status) return;
    e.status = status;
  }
  // The main loop's drain waits on activity changes; this wakes it at once.
  activity::notifyChange();
}

std::optional<int> exitRequested() {
  ExitRequest& e = exitRequest();
  std::lock_guard lock(e.mutex);
  return e.status;
}

void resetExitRequestForTesting() {
  ExitRequest& e = exitRequest();
  std::lock_guard lock(e.mutex);
  e.status.reset();
}

}  // namespace sim
