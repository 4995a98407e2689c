// Photometric files and emission-set lookups. The readers parse five small files
// (IES, CIE, CIBSE, EULUMDAT, Koito) against std::getline over the same files' lines
// (the floor any line-based reader pays); the lookup of a resampled set against a
// bilinear blend of the same array written by hand.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ki_bench_kernel.h"
#include "kidriver.h"
#include "kishpro.h"
#include "po_photometry.h"

namespace {

// Everything timed here rests on two objects built once, on first use. files() starts the kernel
// and writes the five texts to a temporary folder that is removed at exit; table() calls files()
// first, so the kernel is running before it creates an emission set. The benchmarks fetch their
// object before the timed loop, which keeps the set-up out of the results. The two readers walk
// one list of paths, and the two lookups step through the same directions over one set, so the
// times within a pair compare directly.
std::string eulumdat() {
  std::string f = "bench\n1\n0\n4\n90\n19\n5\n";
  for (int i = 8; i <= 25; ++i) f += "0\n";
  f += "1\n1\nlamp\n1000\n3000\n80\n100\n";
  for (int i = 0; i < 10; ++i) f += "0.5\n";
  for (int p = 0; p < 4; ++p) f += std::to_string(p * 90) + "\n";
  for (int c = 0; c < 19; ++c) f += std::to_string(c * 10) + "\n";
  // 76 is 4 planes times 19 cones, running from 1000.5 down to 925.5; it must change with either
  // count.
  for (int i = 0; i < 76; ++i) f += std::to_string(1000 - i) + ".5\n";
  return f;
}

struct Files {
  Files() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryProShaders);
    KiSystemStart();
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/ki_photometry_bench_XXXXXX";
    folder = ::mkdtemp(t);
    std::string cones, values;
    for (int c = 0; c < 19; ++c) cones += std::to_string(c * 5) + " ";
    for (int i = 0; i < 19 * 5; ++i) values += std::to_string(1000 - i) + ".25" + ((i + 1) % 10 ? " " : "\n");
    put("lamp.ies", "IESNA:LM-63-1995\n[TEST] bench\nTILT=NONE\n1 1000 1 19 5 1 2 0.5 0.5 0.1\n1 1 50\n" + cones +
                        "\n0 22.5 45 67.5 90\n" + values + "\n");
    // One plane of 19 cones needs 19 values: the first line of values holds ten (1000.25 to
    // 991.25), and the digits 1 to 9 make up the rest.
    put("lamp.cie", "CIEF=CIE File Format\nIDNM=1\nTOLU=1200\nPTYP=C\nNCON=19\nNPLA=1\nCONA=" + cones + "\n0 " +
                        values.substr(0, values.find('\n')) + " 1 2 3 4 5 6 7 8 9\n");
    put("lamp.cib", "CIBSE/1\n\n\n\n\n\nbench\nx\n1 1 1 1 1\n1 950 0\n0\n19 5\n" + cones + "\n0 22.5 45 67.5 90\n" +
                        values + "\n100 0 0 0\n");
    put("lamp.ldt", eulumdat());
    std::string kto = "0 0 45\n-90 0 10\n3 19\n";
    for (int i = 0; i < 57; ++i) kto += std::to_string(i) + ".5\n";
    put("lamp.kto", kto);
  }
  ~Files() { std::filesystem::remove_all(folder); }
  void put(const std::string &name, const std::string &text) {
    paths.push_back(folder + "/" + name);
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // benchmark opens the path.
    std::ofstream(paths.back(), std::ios::binary) << text;
  }
  std::string folder;
  std::vector<std::string> paths;
};

Files &files() {
  static Files f;
  return f;
}

void BM_ReadPhotometricFiles(benchmark::State &state) {
  Files &f = files();
  for (auto _ : state)
    for (const std::string &p : f.paths) {
      KtEmissionSet *set = nullptr;
      if (KiEmissionSetRead(p.c_str(), &set) != 0 || !set) state.SkipWithError("a file did not read");
      benchmark::DoNotOptimize(set);
      KiEmissionSetDestroy(set);
    }
}
BENCHMARK(BM_ReadPhotometricFiles)->Iterations(1000);

void BM_GetlineOverTheSameFiles(benchmark::State &state) {
  Files &f = files();
  for (auto _ : state)
    for (const std::string &p : f.paths) {
      std::ifstream in(p, std::ios::binary);
      size_t n = 0;
      for (std::string line; std::getline(in, line);) n += line.size();
      benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_GetlineOverTheSameFiles)->Iterations(1000);

constexpr int kLookups = 10000000;

struct Table {
  Table() {
    files();
    std::vector<float> planes, cones, values;
    for (int p = 0; p < 25; ++p) planes.push_back(float(p * 15));
    for (int c = 0; c < 37; ++c) cones.push_back(float(c * 5));
    for (int i = 0; i < 25 * 37; ++i) values.push_back(float(1000 + (i * 37) % 101));
    set = KiEmissionSetCreate(25, planes.data(), 37, cones.data(), values.data(), 4);
    KiEmissionSetPreProcess(set);
  }
  KtEmissionSet *set = nullptr;
};

Table &table() {
  static Table t;
  return t;
}

void BM_EmissionLookup(benchmark::State &state) {
  const KtEmissionSet *s = table().set;
  for (auto _ : state) {
    float sum = 0;
    double phi = 0.1, theta = 0.05;
    // One iteration is ten million lookups, so a reported millisecond means 0.1 ns per lookup.
    for (int i = 0; i < kLookups; ++i) {
      sum += po::ks_po_conv_get_light_intensity(s, phi, theta);
      phi += 0.000613;
      theta += 0.000311;
      // Wrapping just under a full turn (and theta just under a half turn) keeps both angles
      // positive and inside the grid.
      if (phi > 6.28) phi -= 6.28;
      if (theta > 3.14) theta -= 3.14;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_EmissionLookup)->Unit(benchmark::kMillisecond);

// The same grid and directions blended by hand: index, fraction, four values.
void BM_HandWrittenBilinear(benchmark::State &state) {
  const KtEmissionSet *s = table().set;
  const float *val = s->values;
  const int nv = int(s->cone_count), nh = int(s->plane_count);
  const double dv = s->cone_step, dh = s->plane_step;
  for (auto _ : state) {
    float sum = 0;
    double phi = 0.1, theta = 0.05;
    for (int i = 0; i < kLookups; ++i) {
      // The clamp keeps a[1] and the row at b inside the array. With 37 cones, a quotient of
      // exactly 36 gives ci = 35 and t = 1, which yields the last cone's value.
      const int ci = std::min(int(theta / dv), nv - 2), pj = std::min(int(phi / dh), nh - 2);
      const double t = theta / dv - ci, u = phi / dh - pj;
      const float *a = val + pj * nv + ci, *b = a + nv;
      sum += float((a[0] + t * (a[1] - a[0])) * (1 - u) + (b[0] + t * (b[1] - b[0])) * u);
      phi += 0.000613;
      theta += 0.000311;
      if (phi > 6.28) phi -= 6.28;
      if (theta > 3.14) theta -= 3.14;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_HandWrittenBilinear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
