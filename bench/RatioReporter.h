#ifndef VELMORA_BENCH_RATIOREPORTER_H
#define VELMORA_BENCH_RATIOREPORTER_H

// Runs a program's benchmarks and, after the usual table, prints each
// benchmark beside its baseline measured in the same run: real and CPU time
// per item (the median when repetitions are asked for), their ratios, and
// the allocations per item when the benchmark counts them
// ("allocs_per_packet").

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
  // Pairs of (benchmark, its baseline), by function name.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : d_pairs(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      auto allocs = r.counters.find("allocs_per_packet");
      d_runs[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime(),
                                          allocs != r.counters.end() ? allocs->second.value : -1.0};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, base] : d_pairs) {
      auto a = d_runs.find(name), b = d_runs.find(base);
      if (a == d_runs.end() || b == d_runs.end() || b->second.real <= 0 || b->second.cpu <= 0) continue;
      printf("%s %.0f ns real %.0f ns CPU", name.c_str(), a->second.real, a->second.cpu);
      if (a->second.allocs >= 0) printf(", %.2f allocations an item", a->second.allocs);
      printf("; %s %.0f ns real %.0f ns CPU; ratio %.3f real %.3f CPU\n", base.c_str(), b->second.real,
             b->second.cpu, a->second.real / b->second.real, a->second.cpu / b->second.cpu);
    }
  }

private:
  struct Figures {
    double real, cpu, allocs;
  };
  std::vector<std::pair<std::string, std::string>> d_pairs;
  std::map<std::string, Figures> d_runs;
};

// The main of a benchmark program that prints ratios.
inline int run_with_ratios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

#endif
