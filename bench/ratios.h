#pragma once
// A console reporter that also keeps each benchmark's time per iteration (the median when the
// benchmark has repetitions), so a program can print its figures as ratios to the references
// measured in the same run once all benchmarks are done.

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type == Run::RT_Aggregate && !median) continue;
      // CPU time for single-threaded benchmarks, so that other load on the machine weighs less;
      // wall time for those that asked for it (work on other threads).
      const double total = r.run_name.time_type.empty() ? r.cpu_accumulated_time : r.real_accumulated_time;
      auto& slot = seconds_[r.run_name.function_name];
      if (median || !slot.from_median) slot = {total / static_cast<double>(r.iterations), median};
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of a benchmark by its registered name, if it ran.
  [[nodiscard]] std::optional<double> seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end()) return std::nullopt;
    return it->second.seconds;
  }

  // Prints ours as a multiple of the reference's time (below 1: ours is faster) and the speed-up.
  void print_ratio(const std::string& label, const std::string& ours, const std::string& reference,
                   const std::string& goal) const {
    const auto a = seconds(ours);
    const auto b = seconds(reference);
    if (!a || !b) return;
    fmt::print("ratio {:<48} time ours/ref {:6.3f}  speed-up {:6.2f}x  (goal: {})\n", label, *a / *b, *b / *a, goal);
  }

 private:
  struct Entry {
    double seconds = 0;
    bool from_median = false;
  };
  std::map<std::string, Entry> seconds_;
};

// Runs the registered benchmarks with a RatioReporter and hands it back for the summary.
inline int run(int argc, char** argv, RatioReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace bench
