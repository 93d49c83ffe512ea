// Cold start: whole process runs of a copy of App.app whose bundle registers "main" and leaves
// nothing to do (with a scenario without events), against bare_jsc running the same bundle text.
// Each iteration spawns one process and waits for it; the ratio of the medians is printed as
// `ratio cold-start = X (goal <= 1.2)`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

// 100 runs of each, in 20 short rounds of 5 in shuffled order: a burst of load elsewhere on the
// machine then hits both sides alike.
constexpr int kRepetitions = 20;
constexpr int kIterations = 5;

// Runs `argv` with standard output and error sent to /dev/null; answers the exit status (or -1 when
// the process could not be started or did not exit normally).
int runQuietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::vector<double>& samples(const std::string& name) {
  static std::vector<double> app, bare;
  return name == "app" ? app : bare;
}
bool failed = false;

void timeProcess(benchmark::State& state, const std::string& name, const std::vector<std::string>& args) {
  if (runQuietly(args) != 0) {  // also warms the page cache before the timed runs
    state.SkipWithError(("exit status of " + args[0] + " is not 0").c_str());
    failed = true;
    return;
  }
  auto& out = samples(name);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int status = runQuietly(args);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (status != 0) {
      state.SkipWithError(("exit status of " + args[0] + " is not 0").c_str());
      failed = true;
      break;
    }
    state.SetIterationTime(elapsed.count());
    out.push_back(elapsed.count());
  }
}

void BM_ColdStartApp(benchmark::State& state) {
  timeProcess(state, "app", {COLD_START_APP, "--scenario", COLD_START_SCENARIO});
}
void BM_ColdStartBareEngine(benchmark::State& state) { timeProcess(state, "bare", {BARE_JSC, COLD_START_BUNDLE}); }

BENCHMARK(BM_ColdStartBareEngine)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStartApp)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::runInterleaved(argc, argv, kRepetitions)) return 1;
  const auto& app = samples("app");
  const auto& bare = samples("bare");
  if (failed) return 1;
  if (app.empty() || bare.empty()) return 0;  // one side filtered out: no ratio
  std::printf("median cold start: App %.2f ms, bare engine %.2f ms\n", bench::median(app) * 1e3, bench::median(bare) * 1e3);
  std::printf("ratio cold-start = %.2f (goal <= 1.2)\n", bench::median(app) / bench::median(bare));
  return 0;
}
