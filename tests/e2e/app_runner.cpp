// The end-to-end harness: sandboxed copies of App.app, run with posix_spawn, outputs read through
// pipes with the time each line arrived.
#include "e2e/app_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// Each run happens in a private directory with its own copy of the application, so a test can
// change the bundle or add files without altering the built one. The constructor makes the
// directory and the copy, the write methods change it, run spawns the program there, and the
// destructor removes it all. run drains both output pipes through one poll loop into a RunResult,
// which cuts the text up on demand. Problems of the harness itself are thrown, while a crash or
// timeout of the application is reported in the result.
extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Adds the text of errno when it is nonzero, so callers whose failure did not set errno clear it
// first; otherwise a stale code would end up in the message.
[[noreturn]] void failHarness(const std::string& what) {
  throw std::runtime_error("e2e harness: " + what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Copies the bundle into `to`. Files are hard links when the file system allows (the executable is
// large; a test copy must not cost seconds), which is safe because the sandbox never writes into a
// file it did not create: writeFile replaces files, it does not rewrite them.
void copyBundle(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, error);
  if (!error) return;
  // The failed attempt may have left part of the tree behind, and a copy without an overwrite
  // option fails on files that exist.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// Where sandboxes go: beside App.app, so that hard links work; the system's temporary directory
// when that is not writable.
fs::path sandboxParent(const fs::path& appBundleDir) {
  fs::path beside = appBundleDir.parent_path() / "e2e-sandboxes";
  std::error_code error;
  fs::create_directories(beside, error);
  // create_directories also succeeds for an existing read-only directory, so write permission is
  // tested separately.
  if (!error && ::access(beside.c_str(), W_OK) == 0) return beside;
  return fs::temp_directory_path();
}

// Owns both ends; -1 marks a closed one, so run can close the write ends early and the destructor
// closes what remains.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) failHarness("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Collects one stream's bytes and cuts them into timed lines.
struct Collector {
  // Not owned: both pointers lead into the RunResult that run is filling, which must outlive the
  // collector.
  std::string* text;
  std::vector<OutputLine>* lines;
  std::string partial;

  // Every line completed by one read gets that read's time. After "ab" and then "c\nd", the second
  // call records "abc" and leaves "d" in partial.
  void add(const char* data, size_t n, std::chrono::milliseconds at) {
    text->append(data, n);
    partial.append(data, n);
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      lines->push_back({partial.substr(0, nl), at});
      partial.erase(0, nl + 1);
    }
  }
  void finish(std::chrono::milliseconds at) {
    if (!partial.empty()) lines->push_back({partial, at});
    partial.clear();
  }
};

}  // namespace

std::vector<std::string> RunResult::stdoutLines() const { return splitLines(stdoutText); }

std::vector<std::string> RunResult::stderrMessages() const {
  // Lines without the prefix pass through regex_replace unchanged, which is how sim: notes
  // survive.
  static const std::regex kLogPrefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} App\[\d+:\d+\] )");
  std::vector<std::string> messages;
  for (auto& line : splitLines(stderrText)) messages.push_back(std::regex_replace(line, kLogPrefix, ""));
  return messages;
}

std::vector<std::string> RunResult::simNotes() const {
  std::vector<std::string> notes;
  for (auto& line : splitLines(stderrText)) {
    if (line.rfind("sim: ", 0) == 0) notes.push_back(line);
  }
  return notes;
}

std::string RunResult::describe() const {
  std::ostringstream out;
  out << "exit status " << exitStatus;
  if (signal) out << ", signal " << signal;
  if (timedOut) out << ", timed out";
  out << "\n--- stdout ---\n" << stdoutText << "--- stderr ---\n" << stderrText << "---";
  return out.str();
}

AppSandbox::AppSandbox(const std::string& appBundleDir) {
  const fs::path from(appBundleDir);
  if (!fs::is_regular_file(from / "App")) {
    errno = 0;
    failHarness("no built application at " + (from / "App").string());
  }
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real path
  // afterwards.
  std::string pattern = (sandboxParent(from) / "run-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) failHarness("mkdtemp " + pattern);
  root_ = pattern;
  copyBundle(from, fs::path(root_) / "App.app");
}

AppSandbox::~AppSandbox() {
  if (std::getenv("E2E_KEEP_SANDBOX")) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void AppSandbox::setBundle(const std::string& text) const { writeFile("App.app/main.jsbundle", text); }

std::string AppSandbox::writeFile(const std::string& relativePath, const std::string& text) const {
  const fs::path path = fs::path(root_) / relativePath;
  fs::create_directories(path.parent_path());
  fs::remove(path);  // never write through a hard link into the built bundle
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Closing flushes the buffer, so the check below catches late write errors as well as a failed
  // open.
  out.close();
  if (!out) {
    errno = 0;
    failHarness("cannot write " + path.string());
  }
  return path.string();
}

void AppSandbox::removeFile(const std::string& relativePath) const {
  // This unlinks the sandbox's name alone, so a hard-linked built file stays; a missing file is no
  // error.
  fs::remove(fs::path(root_) / relativePath);
}

RunResult AppSandbox::run(const RunOptions& options) const {
  std::vector<std::string> args{bundleDir() + "/App"};
  if (options.scenario) {
    const std::string file = writeFile("scenario.json", *options.scenario);
    bool placed = false;
    std::vector<std::string> rest;
    // With args {"-x", "{scenario}"} the program gets -x FILE; with {"-x"} it gets --scenario FILE
    // -x.
    for (const auto& a : options.args) {
      if (a == "{scenario}") {
        rest.push_back(file);
        placed = true;
      } else {
        rest.push_back(a);
      }
    }
    if (!placed) args.insert(args.end(), {"--scenario", file});
    args.insert(args.end(), rest.begin(), rest.end());
  } else {
    args.insert(args.end(), options.args.begin(), options.args.end());
  }
  if (options.bundle) setBundle(*options.bundle);

  std::vector<char*> argv;
  // argv borrows the strings' storage, so args must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  pid_t pid = -1;
  const auto started = Clock::now();
  int spawnError = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    // posix_spawn returns its error code, whereas failHarness reads errno.
    errno = spawnError;
    failHarness("posix_spawn " + args[0]);
  }
  // While the parent holds a write end, read never reports end of file and the loop below could
  // not finish.
  out.closeWrite();
  err.closeWrite();

  RunResult result;
  Collector collectors[2] = {{&result.stdoutText, &result.stdoutTimed, {}},
                             {&result.stderrText, &result.stderrTimed, {}}};
  int fds[2] = {out.read, err.read};
  const auto deadline = started + options.timeout;
  auto since = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started); };
  bool open[2] = {true, true};
  // Ends when both streams are closed, so buffered output is not lost. Watching both at once keeps
  // the child from blocking on one full pipe while the harness waits on the other.
  while (open[0] || open[1]) {
    pollfd polled[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      polled[n] = {fds[i], POLLIN, 0};
      // Closed streams are left out, so slots need mapping back: once stdout is closed, slot 0 is
      // stderr.
      which[n++] = i;
    }
    // -1 waits without limit, which applies after the kill. Before that the remaining time is
    // clamped to 0, since a negative value would also mean no limit.
    int waitMs = -1;
    if (!result.timedOut) {
      waitMs = static_cast<int>(std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    }
    int ready = ::poll(polled, n, waitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && !result.timedOut) {
      // Killed, the process closes its ends and the loop reads what is left.
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    for (int k = 0; k < n; ++k) {
      // After a hang-up there may still be bytes to read; a read that returns 0 is what marks the
      // end.
      if (!(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        collectors[which[k]].add(buffer, static_cast<size_t>(got), since());
      } else if (got == 0 || errno != EINTR) {
        open[which[k]] = false;
        collectors[which[k]].finish(since());
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout exitStatus stays -1, even if the process managed to exit normally just before
  // the kill.
  if (WIFEXITED(status) && !result.timedOut) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

RunResult runApp(const RunOptions& options) {
  AppSandbox sandbox;
  return sandbox.run(options);
}

std::string fixture(const std::string& name) {
  const fs::path path = fs::path(E2E_FIXTURES_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errno = 0;
    failHarness("no fixture " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace e2e
