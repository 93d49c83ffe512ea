// End-to-end harness: runs a private copy of the built App.app with a bundle and a scenario of the
// test's own, and gives back what it printed and how it ended.
//
//   e2e::AppSandbox app;                       // a fresh copy of APP_BUNDLE_DIR
//   app.setBundle(R"(host.registerApplication("main", () => console.log("hi"));)");
//   auto run = app.run({.scenario = R"({"maxRunMs": 2000})"});
//   EXPECT_EQ(run.exitStatus, 0);
//   EXPECT_EQ(run.stdoutLines(), std::vector<std::string>{"hi"});
//
// Or, in one call: e2e::runApp({.bundle = "...", .scenario = "..."}).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One line that the process wrote, and when the harness read it, counted from the start of the
// process. A line cannot have been written later than `at`, so `at` is an upper bound of when the
// process wrote it; it is never earlier than the start.
struct OutputLine {
  std::string text;
  std::chrono::milliseconds at;
};

struct RunResult {
  // The exit status; -1 when the process ended by a signal (then `signal` is set) or timed out.
  int exitStatus = -1;
  int signal = 0;
  bool timedOut = false;  // the harness killed the process when its timeout ran out
  std::string stdoutText;
  std::string stderrText;
  std::vector<OutputLine> stdoutTimed;
  std::vector<OutputLine> stderrTimed;

  std::vector<std::string> stdoutLines() const;
  // Standard error without the system log's prefix: "YYYY-MM-DD HH:MM:SS.mmm App[PID:TID] " is
  // dropped from log lines, so that tests can compare messages; `sim:` notes are kept as they are.
  std::vector<std::string> stderrMessages() const;
  // The lines of standard error that start with "sim: ".
  std::vector<std::string> simNotes() const;
  // A summary for failure messages: status and both outputs.
  std::string describe() const;
};

struct RunOptions {
  // main.jsbundle's new text; the built bundle is kept when unset.
  std::optional<std::string> bundle;
  // The scenario's JSON text, written to a file in the sandbox. It is passed as `--scenario FILE`
  // before `args`, unless an argument is "{scenario}", which is then replaced by the file's path.
  std::optional<std::string> scenario;
  std::vector<std::string> args;
  // Killed (SIGKILL) when it runs longer; generous, since sanitizer builds are slow.
  std::chrono::milliseconds timeout{60000};
};

// A fresh temporary directory that holds a copy of App.app, removed with the sandbox (kept when the
// environment variable E2E_KEEP_SANDBOX is set, for looking at a failure).
class AppSandbox {
 public:
  // Copies `appBundleDir` (the built App.app by default).
  explicit AppSandbox(const std::string& appBundleDir = APP_BUNDLE_DIR);
  ~AppSandbox();
  AppSandbox(const AppSandbox&) = delete;
  AppSandbox& operator=(const AppSandbox&) = delete;

  // The sandbox's directory, and the copy of App.app inside it.
  const std::string& root() const { return root_; }
  std::string bundleDir() const { return root_ + "/App.app"; }

  // Replaces main.jsbundle in the copy.
  void setBundle(const std::string& text) const;
  // Writes a file at `relativePath` under root() (directories are created); answers its path.
  std::string writeFile(const std::string& relativePath, const std::string& text) const;
  void removeFile(const std::string& relativePath) const;

  // Runs the copy's App (standard input is /dev/null) and waits for it to end or time out.
  RunResult run(const RunOptions& options = {}) const;

 private:
  std::string root_;
};

// A sandbox, the options' bundle, one run.
RunResult runApp(const RunOptions& options);

// The text of a file in tests/e2e/fixtures.
std::string fixture(const std::string& name);

}  // namespace e2e
