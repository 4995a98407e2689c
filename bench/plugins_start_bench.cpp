// The plug-ins manager's start (initialise, load, commit) on a folder of 100 archive
// plug-ins, the first start (which scans and writes "config.kpm") and a later one
// (which reads it and looks for new files), against reading the 100 archives alone.
// Each start runs on a kernel of its own, brought up and down outside the timing.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiplgman.h"
#include "kiplugin.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

namespace fs = std::filesystem;

// The same 100 archives, written once by folder(), serve the three benchmarks. A Kernel object
// brings up a whole system with one plug-in handler and takes it down again in its destructor, and
// only one lives at a time. The first call of folder() makes a Kernel of its own, so it has to
// come before any other is built. What separates a first start from a later one is whether
// "config.kpm" is in the folder when start() begins its timing.
constexpr int kPlugIns = 100;
constexpr KtNat32 kClass = 7u;

// Succeeds without doing anything, so the class's own initialisation adds next to nothing to a
// measured start.
KtStatus accept(KtPlugIn, KtFunc, KtFunc) { return 0; }

std::string file_of(int i) {
  std::string name = "p";
  name += std::to_string(i);
  name += ".ksp";
  return name;
}

struct Kernel {
  KtPlugInHandler handler = nullptr;
  explicit Kernel(const fs::path &folder) {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryKSAIO, KiEntryObject,
                            KiEntryIOManager, KiEntryPlugIn, KiEntryPlugInsManager})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
    handler = KiPlugInHandlerCreate();
    _data cls = ki::data_word(KI_TYPE_ENUM, kClass), tag = ki::data_nat32(17), init = ki::data_func(accept);
    KiPlugInHandlerSetArg(handler, "KSD:class", &cls);
    KiPlugInHandlerSetArg(handler, "KSD:KSA tag", &tag);
    KiPlugInHandlerSetArg(handler, "KSD:initialise function", &init);
    // The handler is registered under the class number that folder() writes into the archives; the
    // two must agree.
    KiPlugInHandlerSet(handler, kClass);
    _data f = ki::data_string(folder.c_str());
    KiControlSet(KI_CONTROL_PLUGINS_FOLDER, &f);
  }
  ~Kernel() {
    // Taken down in reverse: the class lets go of the handler before it is destroyed, and the
    // system ends last.
    KiPlugInHandlerSet(nullptr, kClass);
    KiPlugInHandlerDestroy(handler);
    KiSystemTerminate();
  }
};

const fs::path &folder() {
  static const fs::path path = [] {
    std::string leaf = "plugins_start_bench_";
    // The process number keeps simultaneous runs apart; the removal below clears what an earlier
    // process with the same number may have left.
    leaf += std::to_string(::getpid());
    fs::path p = fs::temp_directory_path() / leaf;
    fs::remove_all(p);
    fs::create_directories(p);
    Kernel k(p);
    for (int i = 0; i < kPlugIns; ++i) {
      KtPlugIn plugin = KiPlugInCreate();
      std::string name = "plug-in ";
      name += std::to_string(i);
      _data c = ki::data_word(KI_TYPE_ENUM, kClass), kind = ki::data_word(KI_TYPE_ENUM, KI_PLUGIN_KIND_DATA),
            v = ki::data_word(KI_TYPE_ENUM, 0x07070000u), n = ki::data_string(name.c_str()),
            s = ki::data_string("Acme");
      KiPlugInSetArg(plugin, "KSD:class", nullptr, &c);
      KiPlugInSetArg(plugin, "KSD:type", nullptr, &kind);
      KiPlugInSetArg(plugin, "KSD:version", nullptr, &v);
      KiPlugInSetArg(plugin, "KSD:required version", nullptr, &v);
      KiPlugInSetArg(plugin, "KSD:name", nullptr, &n);
      KiPlugInSetArg(plugin, "KSD:supplier", nullptr, &s);
      KsPlugInSaveToArchiveFile((p / file_of(i)).c_str(), plugin);
      KiPlugInDestroy(plugin);
    }
    return p;
  }();
  // Declared after path, so it is destroyed before it: path is still valid when the folder is
  // deleted at exit.
  static const struct Remove {
    ~Remove() { fs::remove_all(path); }
  } remove;
  return path;
}

void start(benchmark::State &state, bool first) {
  const fs::path &f = folder();
  for (auto _ : state) {
    state.PauseTiming();
    // Deleted in every iteration, since the start that follows writes the file again and the next
    // one would otherwise count as a later start.
    if (first) fs::remove(f / "config.kpm");
    {
      Kernel k(f);
      state.ResumeTiming();
      const KtStatus s = KiPlugInsInitialise() | KiPlugInsLoad() | KiPlugInsCommit();
      state.PauseTiming();
      if (s) state.SkipWithError("the start failed");
      // Counted while the clock is stopped. It catches a start that reports success but lists
      // fewer than the 100 plug-ins.
      KtNat32 n = KiPlugInsFind(0xFFFFFFFFu, nullptr, KI_PLUGINS_ANY_CLASS, nullptr, 0, nullptr, nullptr);
      if (n != kPlugIns) state.SkipWithError("not every plug-in was listed");
    }
    // Comes after the block has closed, so taking the kernel down is not timed. The clock must run
    // again before the next iteration pauses it.
    state.ResumeTiming();
  }
}

void BM_FirstStart100ArchivePlugIns(benchmark::State &state) { start(state, true); }
void BM_LaterStart100ArchivePlugIns(benchmark::State &state) {
  // An untimed first start from a clean folder leaves a fresh "config.kpm", so the result does not
  // depend on which benchmarks ran before. Its kernel is gone before start() builds the next.
  fs::remove(folder() / "config.kpm");
  {
    Kernel k(folder());
    KiPlugInsInitialise();
    KiPlugInsLoad();
    KiPlugInsCommit();
  }
  start(state, false);
}

void BM_Read100ArchivesAlone(benchmark::State &state) {
  const fs::path &f = folder();
  std::vector<std::string> paths;
  for (int i = 0; i < kPlugIns; ++i) paths.push_back((f / file_of(i)).string());
  // One kernel serves all iterations and is brought up before the loop, so no pausing is needed.
  Kernel k(f);
  for (auto _ : state) {
    for (const std::string &p : paths) {
      // Reset for each file, so a pointer from the previous archive cannot pass the check below.
      KtPlugIn plugin = nullptr;
      if (KsPlugInCreateFromArchiveFile(p.c_str(), nullptr, &plugin) || !plugin) state.SkipWithError("unread");
      KiPlugInDestroy(plugin);
    }
  }
}

BENCHMARK(BM_FirstStart100ArchivePlugIns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterStart100ArchivePlugIns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read100ArchivesAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
