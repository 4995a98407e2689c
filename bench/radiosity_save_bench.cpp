// Saving and restoring a radiosity solution of about 10^5 elements through the
// object-stream record (the mesh file made and compressed, or decompressed and read
// back into the module) against zlib's compress and uncompress of the same mesh-file
// bytes, as ratios of their times in the same binary.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_median" lines.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_light.h"
#include "ki_material.h"
#include "kigeops.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimeshio.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "ki_support.hpp"
#include "kiradios.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr int kSide = 224;  // quads a side: 2 x 224^2 = 100352 triangles

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// The write callback has no argument for a caller's own pointer, so the pieces are gathered in
// this global. They are appended in the order they arrive, and whoever starts a new capture must
// clear it first.
std::vector<unsigned char> g_bytes;
KtStatus collect(KtNat32 n, const void *bytes) {
  auto *p = static_cast<const unsigned char *>(bytes);
  g_bytes.insert(g_bytes.end(), p, p + n);
  return 0;
}

// One solved scene and the three forms of its bytes. The constructor fills them and the benchmarks
// only read them, so each stream benchmark and its zlib partner work from the same solution.
struct System {
  std::vector<unsigned char> record;  // the object-stream record
  std::vector<unsigned char> file;    // the mesh-file bytes inside it
  std::vector<unsigned char> packed;  // zlib's compression of them
  KtNat32 elements = 0;
  System() {
    kibench::kernel();
    // Set before the modules are installed, so that whatever they report from then on is dropped
    // and stays out of the benchmark's output.
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    for (KtModuleEntry e : {KiEntryMultiThread, KiEntryKSAIO, KiEntryObject, KiEntryIOManager, KiEntryShaderDatabase,
                            KiEntryView, KiEntryGeometry, KiEntryTransforms, KiEntryPolygons, KiEntryMeshIO,
                            KiEntryGeometryOperators, KiEntryShader, KiEntryInterfaces, KiEntrySuperLiteShaders,
                            KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRadiosity})
      KiInstallModule(e);
    KiSystemStart();
    // A floor of kSide x kSide quads, lit from above.
    std::vector<float> points;
    for (int j = 0; j <= kSide; ++j)
      for (int i = 0; i <= kSide; ++i) points.insert(points.end(), {float(i), float(j), 0.0f});
    std::vector<KtNat32> counts, indices;
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        // The lower left corner of quad (i, j). A row has kSide + 1 = 225 vertices, so quad (0, 1)
        // starts at 225 and runs 225, 226, 451, 450, counter-clockwise seen from above.
        const KtNat32 a = KtNat32(j * (kSide + 1) + i);
        counts.push_back(4);
        indices.insert(indices.end(), {a, a + 1, a + kSide + 2, a + kSide + 1});
      }
    KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
    _data values[1] = {ki::data_ptr(points.data())};
    KtPrim *floor = KiPrimitiveCreateMesh(KtInt32(counts.size()), nullptr, counts.data(), indices.data(), 1, codes, values);
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
    KiPrimitiveSetMaterial(floor, m);
    KiPrimitiveListSet(KiPrimitiveReferenceCreate(floor));
    KtShader *light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    // The light stands over the middle of the floor, at (112, 112, 56).
    _data where = ki::data_none();
    where.type = KI_TYPE_POINT;
    where.value.point = KtPoint{kSide / 2.0f, kSide / 2.0f, kSide / 4.0f};
    KiShaderSetArg(light, "location", &where);
    KiLightListSet(KiShaderReferenceCreate(light));
    _data v = ki::data_nat32(0);
    KiControlSet(KI_CONTROL_RAD_QUALITY, &v);
    v = ki::data_bool(0);
    KiControlSet(KI_CONTROL_RAD_SHADOWS, &v);
    // One step will do, because the benchmarks measure how the solution's bytes are handled and
    // not how far it has converged.
    v = ki::data_nat32(1);
    KiControlSet(KI_CONTROL_RAD_NUM_STEPS, &v);
    KiExecute(KI_PROCESS_RADIOS_N_STEPS);
    _data n = ki::data_none();
    KiControlGet(KI_CONTROL_RADIOS_ELEMENT_COUNT, &n);
    elements = n.value.nat32;
    record = save();
    g_bytes.clear();
    // The write callback is swapped for this one save and put back straight after, so g_bytes
    // receives the bare mesh file and later saves find the callback they had before.
    KtFunc kept = KiCallBackGet(KI_CB_MESH_WRITE);
    KiCallBackSet(KI_CB_MESH_WRITE, ki::as_func(collect));
    KiRadiositySave();
    KiCallBackSet(KI_CB_MESH_WRITE, kept);
    file = g_bytes;
    // To compress, size is the room available on entry and the length written on return.
    // compressBound gives the worst case, so the room cannot run out, and the second resize cuts
    // the buffer to the real length.
    uLongf size = compressBound(uLong(file.size()));
    packed.resize(size);
    compress(packed.data(), &size, file.data(), uLong(file.size()));
    packed.resize(size);
    std::printf("elements %u, mesh file %zu bytes, record %zu bytes\n", elements, file.size(), record.size());
  }
  static std::vector<unsigned char> save() {
    KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    // The object number and the big-endian flag must be the same here and in restore, or the
    // record would not be read back as it was written.
    KiDataObjectWrite(0x60002, nullptr, s);
    auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
    // Copied while the stream is still open, since p points into the stream's memory.
    std::vector<unsigned char> out(p, p + KsStreamLength(s));
    KiStreamClose(s, 1);
    return out;
  }
  KtStatus restore() {
    KtObjectStream *s = KiStreamOpenMemory(record.data(), KtNat32(record.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    const KtStatus st = KiDataObjectRead(0x60002, nullptr, s);
    KiStreamClose(s, 0);
    return st;
  }
};

// Built on the first call, so the solve and the reference compression are done once and stay
// outside the timed loops.
System &sys() {
  static System s;
  return s;
}

void BM_SaveThroughTheStream(benchmark::State &state) {
  System &s = sys();
  // save is static but depends on the solution held by the radiosity module, so sys() has to run
  // first. The time includes opening the stream and copying the record out.
  for (auto _ : state) benchmark::DoNotOptimize(System::save());
  state.counters["elements"] = s.elements;
}

void BM_ZlibCompress(benchmark::State &state) {
  System &s = sys();
  std::vector<unsigned char> out(compressBound(uLong(s.file.size())));
  for (auto _ : state) {
    // Set again on each pass, because compress overwrites it with the compressed length and the
    // next call would take that for the size of the buffer.
    uLongf n = uLongf(out.size());
    benchmark::DoNotOptimize(compress(out.data(), &n, s.file.data(), uLong(s.file.size())));
  }
}

void BM_RestoreThroughTheStream(benchmark::State &state) {
  System &s = sys();
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed, so that each restore starts from a module that has been reset instead of one still
    // holding the last solution.
    KiExecute(KI_PROCESS_RADIOS_RESET);
    state.ResumeTiming();
    if (s.restore() & KI_STATUS_FAIL) state.SkipWithError("restore failed");
  }
}

void BM_ZlibUncompress(benchmark::State &state) {
  System &s = sys();
  // The unpacked length is known from the original bytes, so the buffer fits exactly; n is
  // refilled on each pass for the same reason as in BM_ZlibCompress.
  std::vector<unsigned char> out(s.file.size());
  for (auto _ : state) {
    uLongf n = uLongf(out.size());
    benchmark::DoNotOptimize(uncompress(out.data(), &n, s.packed.data(), uLong(s.packed.size())));
  }
}

BENCHMARK(BM_SaveThroughTheStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreThroughTheStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  // Each pair sets a stream benchmark beside the zlib call on the same bytes. The strings are the
  // names the BENCHMARK lines register, so renaming a function means changing its string here too.
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (the same mesh-file bytes, same binary)",
                          {{"BM_SaveThroughTheStream", "BM_ZlibCompress"},
                           {"BM_RestoreThroughTheStream", "BM_ZlibUncompress"}});
  });
}
