// Reading a JSON model file into the host model, against nlohmann-json's own parse of
// the same bytes into a tree (the anchor, in the same program), and their ratio.
//
//     host_json_bench [MODEL.json] [benchmark flags]
//
// Without a file, a grid of 10^6 triangles (each one face, as bench/scene_speed.py
// writes its sphere grids) is written to a temporary file first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "host_model.hpp"

namespace {

std::string g_path;

std::string write_grid(int triangles) {
  char path[] = "/tmp/host-json-bench-XXXXXX.json";
  const int fd = mkstemps(path, 5);
  if (fd < 0) return {};
  close(fd);
  std::ofstream out(path);
  out << R"({"version": "6.4.112", "layers": [{"name": "Layer0"}], "materials": [{"name": "Ball", "color": [200, 60, 40]}],)"
      << "\n \"entities\": {\"faces\": [\n";
  char line[256];
  for (int t = 0; t < triangles; ++t) {
    const double x = (t % 1000) * 0.0137, z = (t / 1000) * 0.0211, y = 0.001 * (t % 7);
    std::snprintf(line, sizeof line, R"(%s   {"outer": [[%.6g,%.6g,%.6g],[%.6g,%.6g,%.6g],[%.6g,%.6g,%.6g]], "front": "Ball"})",
                  t ? ",\n" : "", x, y, z, x + 0.0137, y, z, x, y + 0.002, z + 0.0211);
    out << line;
  }
  out << "\n ]},\n \"view\": [640, 480]\n}\n";
  return path;
}

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The faces meshed on `threads` threads (0: the machine's processors).
void read_model_file(benchmark::State &state, int threads) {
  std::size_t faces = 0;
  for (auto _ : state) {
    auto model = host::load_json_file(g_path, threads);
    faces = model->entities.faces.size();
    benchmark::DoNotOptimize(model.get());
  }
  state.counters["faces"] = static_cast<double>(faces);
}

// As the command reads without --threads.
void BM_ReadModelFile(benchmark::State &state) { read_model_file(state, 0); }
BENCHMARK(BM_ReadModelFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// As with --threads 1.
void BM_ReadModelFileOnOneThread(benchmark::State &state) { read_model_file(state, 1); }
BENCHMARK(BM_ReadModelFileOnOneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The anchor: the file's bytes read and parsed into nlohmann-json's tree.
void BM_NlohmannTreeParse(benchmark::State &state) {
  for (auto _ : state) {
    const std::string text = read_all(g_path);
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(&tree);
  }
}
BENCHMARK(BM_NlohmannTreeParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints as the console does, then the ratio of the reading to the anchor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.iterations > 0 && !r.aggregate_name.size()) time_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto tree = time_.find("BM_NlohmannTreeParse/min_time:2.000");
    if (tree == time_.end() || tree->second <= 0) return;
    for (const auto &[name, title] : {std::pair{"BM_ReadModelFile/min_time:2.000", "reading"},
                                      {"BM_ReadModelFileOnOneThread/min_time:2.000", "reading on one thread"}})
      if (const auto read = time_.find(name); read != time_.end())
        std::printf("%s / nlohmann-json tree parse: %.2f\n", title, read->second / tree->second);
  }

 private:
  std::map<std::string, double> time_;
};

}  // namespace

int main(int argc, char **argv) {
  bool made = false;
  if (argc > 1 && argv[1][0] != '-') {
    g_path = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  } else {
    g_path = write_grid(1000000);
    made = true;
  }
  if (g_path.empty()) return 1;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (made) std::remove(g_path.c_str());
  return 0;
}
