// What the benchmark launchers share: the run with interleaved repetitions and the median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace bench {

// Runs the registered benchmarks in `repetitions` rounds whose order is shuffled, so that the
// baseline and the subject share whatever the machine is doing meanwhile; prints the aggregates
// only. Flags on the command line come after these and win. Answers false on a bad flag.
inline bool runInterleaved(int argc, char** argv, int repetitions) {
  std::string reps = "--benchmark_repetitions=" + std::to_string(repetitions);
  std::vector<char*> args{argv[0], reps.data(), const_cast<char*>("--benchmark_enable_random_interleaving=true"),
                          const_cast<char*>("--benchmark_report_aggregates_only=true")};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
