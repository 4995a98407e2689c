// The sketch styles at 1920 x 1080 on the room (floor, two walls, a table and a
// cabinet), each run as a render style, against as many plain a-buffer renders of
// the same scene as the style counts passes (NumberOfRenders), in the same run.

#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kinpr.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenhid.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishlite.h"
#include "kishpost.h"
#include "kishslte.h"
#include "kisketch.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// The view resolution and the target image both take these values, so a change here keeps the two
// in step.
constexpr KtNat32 kWidth = 1920, kHeight = 1080;

// Makes a polygon mesh from world-space positions, three floats to a vertex. loops holds the
// vertex count of each polygon and idx the vertex indices of all polygons end to end, so the
// counts must add up to the size of idx: a box passes six 4s and 24 indices.
KtPrim *mesh(const std::vector<float> &v, const std::vector<KtNat32> &loops, const std::vector<KtNat32> &idx) {
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(v.data());
  return KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), idx.data(), 1, &code, &value);
}
// Vertices 0 to 3 go round the z0 side and 4 to 7 repeat them at z1, so vertex k + 4 lies straight
// across from k. The faces come in the order z0, z1, y0, y1, x1, x0, each wound anticlockwise as
// seen from outside. That holds only while x0 < x1, y0 < y1 and z0 < z1; swapping one pair turns
// the faces inward.
KtPrim *box(float x0, float y0, float z0, float x1, float y1, float z1) {
  return mesh({x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1},
              {4, 4, 4, 4, 4, 4}, {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3});
}

// Brings up the kernel, the scene, the view and the image driver in its constructor, in that
// order. The renders take no scene or target argument: they work on the state set here.
struct System {
  std::vector<KtPrim *> room;
  KtImage *image = nullptr;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryPolygons, KiEntryTransforms, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryHiddenLine,
                            KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntryScreenBuffer,
                            KiEntryPostprocess, KiEntrySketch, KiEntryNPR, KiEntryLiteShaders, KiEntryMultiThread,
                            KiEntryRayTraceCore})
      KiInstallModule(e);
    KiSystemStart();
    // The floor is 8 x 8 at y = 0, with walls 3 high along z = -4 and x = -4, all three wound to
    // face into the room. Both boxes start at y = 0 and so stand on the floor. The sides towards
    // the camera, which looks from z = 6.5 down to z = -2, are left open.
    room = {
        mesh({-4, 0, -4, 4, 0, -4, 4, 0, 4, -4, 0, 4}, {4}, {0, 3, 2, 1}),
        mesh({-4, 0, -4, 4, 0, -4, 4, 3, -4, -4, 3, -4}, {4}, {0, 1, 2, 3}),
        mesh({-4, 0, -4, -4, 3, -4, -4, 3, 4, -4, 0, 4}, {4}, {0, 1, 2, 3}),
        box(-1, 0, -1.5f, 1.2f, 0.8f, 0),
        box(2, 0, -3.5f, 3.2f, 1.8f, -2.6f),
    };
    KiPrimitiveListSet(KiPrimitiveListCreate(KtNat32(room.size()), room.data()));
    const KtPoint from{2.5f, 2.2f, 6.5f}, to{-0.5f, 0.8f, -2};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    // Measured along the view direction the room lies between about 2.2 and 12.3, well inside
    // these planes, so nothing is clipped by depth.
    KiViewSetClipping(nullptr, 0.5, 100.0);
    // The hidden-line module collects without chaining.
    _data off = ki::data_bool(0);
    KiControlSet(KI_CTL_NPR_CONTINUOUS, &off);
    image = KiImageCreate();
    // The size, depth and format have to be filled in before KiImageAllocateData, which is given
    // nothing but the image.
    image->width = KtInt32(kWidth), image->height = KtInt32(kHeight), image->depth = 24;
    image->format = KI_IMAGE_FORMAT_RGB;
    KiImageAllocateData(image);
    _KtDriver *memory = KiDriverFindFromName("kidrvimg");
    KiDriverSet(memory);
    _data target = ki::data_ptr(image);
    KiDriverDisplayBegin(memory);
    // The driver gets a pointer to the image, which has to stay allocated for as long as renders
    // run; the static System keeps it until the program ends.
    KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target);
  }
};

// Built on the first call, so whichever benchmark runs first, also under a filter, sets up the
// system, and the later ones reuse the same scene and target.
System &system_up() {
  static System s;
  return s;
}

// Runs one render style by its interface name. The system must be up before the shader is created,
// since the modules are installed there. Creating and destroying the shader stay outside the loop,
// so the time covers only the execution of the style.
void style(benchmark::State &state, const char *name) {
  system_up();
  KtShader *s = KiInterfaceCreate(name);
  for (auto _ : state) benchmark::DoNotOptimize(KiRenderStyleExecute(s));
  KiShaderDestroy(s);
}
void BM_HandDrawn(benchmark::State &state) { style(state, "hand drawn"); }
void BM_SoftPencil(benchmark::State &state) { style(state, "soft pencil"); }
void BM_RoughPencil(benchmark::State &state) { style(state, "rough pencil"); }
// A fixed count of three replaces the library's own search for an iteration count, so each style,
// like the plain renders, reports the mean of three runs.
BENCHMARK(BM_HandDrawn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SoftPencil)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoughPencil)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Stipple(benchmark::State &state) { style(state, "stipple"); }
void BM_Hatch(benchmark::State &state) { style(state, "hatch"); }
void BM_Contour(benchmark::State &state) { style(state, "contour"); }
void BM_Mosaic(benchmark::State &state) { style(state, "mosaic"); }
// Its depth pass renders through the ray tracer.
void BM_OilPainting(benchmark::State &state) { style(state, "oil painting"); }
BENCHMARK(BM_Stipple)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Hatch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Contour)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mosaic)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LinesAndShadow(benchmark::State &state) { style(state, "lines and shadow"); }
void BM_Cartoon(benchmark::State &state) { style(state, "cartoon"); }
void BM_InkPrint(benchmark::State &state) { style(state, "ink print"); }
void BM_ColourWash(benchmark::State &state) { style(state, "colour wash"); }
void BM_LinesAndColourFill(benchmark::State &state) { style(state, "lines and colour fill"); }
BENCHMARK(BM_LinesAndShadow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Cartoon)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InkPrint)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ColourWash)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LinesAndColourFill)->Unit(benchmark::kMillisecond)->Iterations(3);


// n plain a-buffer renders of the scene: n = the style's NumberOfRenders (2 for hand
// drawn, soft pencil, stipple, hatch and mosaic, 3 for oil painting and the
// edge-and-shading styles, 4 for rough pencil at its default line count and for contour).
void BM_PlainRenders(benchmark::State &state) {
  system_up();
  // All n renders happen inside one iteration, so the reported time is that of the whole group:
  // with Arg(2) an iteration is two full renders, which compares directly with one execution of a
  // two-pass style.
  for (auto _ : state)
    for (int64_t i = 0; i < state.range(0); ++i) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_AR_FULL));
}
// These arguments have to cover each pass count named in the table in main; a style with five
// passes would need Arg(5) here too.
BENCHMARK(BM_PlainRenders)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OilPainting)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Runs the benchmarks, then prints the ratios from their times. Each row pairs a style with the
// plain renders of the same pass count, so a ratio near 1 means that the style costs little beyond
// its renders. The rows find runs by name: a new or renamed benchmark needs its row changed here,
// and a style whose pass count changes needs another number after the slash.
int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same scene, same binary)",
                          {{"BM_HandDrawn", "BM_PlainRenders/2"},
                           {"BM_SoftPencil", "BM_PlainRenders/2"},
                           {"BM_RoughPencil", "BM_PlainRenders/4"},
                           {"BM_Stipple", "BM_PlainRenders/2"},
                           {"BM_Hatch", "BM_PlainRenders/2"},
                           {"BM_OilPainting", "BM_PlainRenders/3"},
                           {"BM_Contour", "BM_PlainRenders/4"},
                           {"BM_Mosaic", "BM_PlainRenders/2"},
                           {"BM_LinesAndShadow", "BM_PlainRenders/3"},
                           {"BM_Cartoon", "BM_PlainRenders/3"},
                           {"BM_InkPrint", "BM_PlainRenders/3"},
                           {"BM_ColourWash", "BM_PlainRenders/3"},
                           {"BM_LinesAndColourFill", "BM_PlainRenders/3"}});
  });
}
