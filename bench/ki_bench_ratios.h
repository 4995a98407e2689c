// Console reporters that keep each run's time by the benchmark's name, for the
// ratios a benchmark prints after its runs.
#ifndef KI_BENCH_RATIOS_H
#define KI_BENCH_RATIOS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kibench {

// Each run's real time in the benchmark's own unit, by its full name.
class RunTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the run named `prefix` or `prefix/<arguments>`; 0 when none ran.
  double find(const std::string &prefix) const {
    for (const auto &[name, t] : seconds_)
      if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return t;
    return 0;
  }
  const std::map<std::string, double> &times() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

// The time of every run with the argument "embree:0" over that of the same run
// with "embree:1".

class EmbreeRatios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / (r.time_unit == benchmark::kMillisecond ? 1e3 : 1e9);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The ratios under a heading (1 = as fast as Embree).
  void print(const char *heading, int width) const {
    std::printf("\n%s\n", heading);
    for (const auto &[name, seconds] : seconds_) {
      const auto at = name.find("/embree:0");
      if (at == std::string::npos) continue;
      std::string other = name;
      other.replace(at, 9, "/embree:1");
      const auto e = seconds_.find(other);
      if (e != seconds_.end() && e->second > 0) std::printf("  %-*s %8.2f\n", width, name.c_str(), seconds / e->second);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> seconds_;
};

// Two runs of one program whose times are printed as a ratio, the run's over its
// anchor's.
struct Ratio {
  const char *run, *anchor;
};

// Prints each ratio found under a heading, the runs named without their "BM_".
inline void print_ratios(const RunTimes &runs, const char *heading, std::initializer_list<Ratio> ratios) {
  std::printf("\n%s\n", heading);
  int width = 0, anchor_width = 0;
  for (const Ratio &r : ratios) {
    width = std::max(width, static_cast<int>(std::strlen(r.run)) - 3);
    anchor_width = std::max(anchor_width, static_cast<int>(std::strlen(r.anchor)) - 3);
  }
  for (const Ratio &r : ratios) {
    const double x = runs.find(r.run), y = runs.find(r.anchor);
    if (x > 0 && y > 0) std::printf("  %-*s / %-*s %6.2f\n", width, r.run + 3, anchor_width, r.anchor + 3, x / y);
  }
  std::fflush(stdout);
}

// The main program of a benchmark: every run, then `after` with their times.
template <typename After> int run_all(int argc, char **argv, After after) {
  benchmark::Initialize(&argc, argv);
  RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  after(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace kibench

#endif
