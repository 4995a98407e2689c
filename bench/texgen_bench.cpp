// Texture generation of a unit cube: a run renders its six faces into KSI files
// with the a-buffer and swaps in six textured primitives, and an undo puts the cube
// back. The anchor, in the same binary, renders the same six views into six files
// with the a-buffer alone (the views set as the run sets them); the difference is
// what the module adds (copies, frames, swaps, materials and the undo).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ki_bench_kernel.h"
#include "ki_file.h"
#include "ki_material.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvksi.h"
#include "kigeom.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishslte.h"
#include "kitexgen.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// Times a texture generation run with its undo against plain renders of the same six cube faces. A
// Face holds what places a view: the centre to look at, the outward normal to back off along and
// an up vector. Scene is built on first use and shared by both benchmarks, so the undo has to give
// the cube back before anything else uses it. Both work through the current primitive list and
// unset it before they destroy their own.
struct Face {
  KtPoint centre;
  KtVector normal, up;
};

struct Scene {
  KtPrim *cube = nullptr;
  KtMaterial *material = nullptr;
  _KtDriver *ksi = nullptr;
  std::filesystem::path folder;
  Face faces[6];
  Scene() {
    kibench::kernel();
    // The driver module is installed and started alone, so that its mode is set before the
    // renderers and the KSI driver come in.
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    _data mode = ki::data_bits(1);
    KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryPolygons, KiEntryTransforms,
                            KiEntryView, KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders,
                            KiEntryGeometryOperators, KiEntryStandardRenderer, KiEntryAdvancedRenderer,
                            KiEntryDriverKsi, KiEntryTexGen})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
    // The process id keeps the folders of parallel runs apart. The folder becomes the current
    // directory, so relative names such as tex/view001.ksi land in it.
    folder = std::filesystem::temp_directory_path() / ("texgen_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "tex");
    std::filesystem::current_path(folder);
    ksi = KiDriverFindFromName("kidrvksi");
    material = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "constant");
    KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_COLOUR, "plain");
    const float world[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    const KtNat32 counts[] = {4, 4, 4, 4, 4, 4};
    // Corners wind so that normals point outwards: 0, 3, 2 has edges (0, 1, 0) and (1, 0, 0),
    // whose cross product is (0, 0, -1), right for the face at z = 0. The six faces come in the
    // same order as the Face table below.
    const KtNat32 indices[] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world);
    cube = KiPrimitiveCreateMesh(6, nullptr, counts, indices, 1, &code, &value);
    // Clears the old type bits before setting the new ones; the other flags stay as they were.
    KiPrimitiveSetFlags(cube, (KiPrimitiveGetFlags(cube) & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_POLYGON);
    KiPrimitiveSetMaterial(cube, material);
    const Face f[6] = {{{0.5f, 0.5f, 0}, {0, 0, -1}, {0, 1, 0}}, {{0.5f, 0.5f, 1}, {0, 0, 1}, {0, 1, 0}},
                       {{0.5f, 0, 0.5f}, {0, -1, 0}, {0, 0, 1}}, {{1, 0.5f, 0.5f}, {1, 0, 0}, {0, 0, 1}},
                       {{0.5f, 1, 0.5f}, {0, 1, 0}, {0, 0, 1}}, {{0, 0.5f, 0.5f}, {-1, 0, 0}, {0, 0, 1}}};
    for (int i = 0; i < 6; ++i) faces[i] = f[i];
  }
  ~Scene() {
    // Step out first, or the process would be left in a directory that no longer exists.
    std::filesystem::current_path(folder.parent_path());
    std::filesystem::remove_all(folder);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_TexGenCube(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    // The list is made and destroyed within the iteration, so its cost is part of the measured
    // time, unlike in the anchor.
    KiPrimitiveListSet(KiPrimitiveListCreate(1, &s.cube));
    if (KiExecute(KI_EXEC_TEXGEN_RUN) != 0) state.SkipWithError("run failed");
    _pref *list = KiPrimitiveListGet();
    // In this circular list a node that is its own successor is the sole entry, so the cube was
    // not replaced by several primitives. SkipWithError does not leave the loop body: the undo and
    // the clean-up below still run.
    if (!list || list->next == list) state.SkipWithError("nothing converted");
    if (KiExecute(KI_EXEC_TEXGEN_UNDO) != 0) state.SkipWithError("undo failed");
    // Read again, since the run and the undo work on the list and the earlier head may be out of
    // date.
    list = KiPrimitiveListGet();
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
  }
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_TexGenCube)->Unit(benchmark::kMicrosecond);

// The anchor: the same six 10 x 10 parallel views of the cube alone, each rendered
// into a file of its own.
void BM_SixViewsRenderedAlone(benchmark::State &state) {
  Scene &s = scene();
  _pref *list = KiPrimitiveListCreate(1, &s.cube);
  KiPrimitiveListSet(list);
  KtView view = KiViewGet();
  KiDriverSet(s.ksi);
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) {
      const Face &f = s.faces[i];
      // The eye sits one unit outside the face: centre (1, 0.5, 0.5) with normal (1, 0, 0) gives
      // (2, 0.5, 0.5).
      const KtPoint eye{f.centre.x + f.normal.x, f.centre.y + f.normal.y, f.centre.z + f.normal.z};
      KiViewSetResolution(view, 10, 10, 1);
      KiViewSetPinhole(view, &eye, &f.centre, &f.up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1);
      KiViewAutoClipping(view);
      const std::string name = "tex/view00" + std::to_string(i + 1) + ".ksi";
      FILE *file = KiFileOpen(name.c_str(), 2);
      _data fd = ki::data_ptr(file);
      KiDriverSetControl(s.ksi, KI_CONTROL_DRIVER_FILE, &fd);
      // A failed open short-circuits the test, so nothing is rendered without a file.
      if (!file || KiExecute(KI_PROCESS_AR_FULL) != 0) state.SkipWithError("render failed");
      _data none = ki::data_ptr(nullptr);
      // The driver lets go of the file before it is closed, so it is not left holding a dead
      // handle.
      KiDriverSetControl(s.ksi, KI_CONTROL_DRIVER_FILE, &none);
      if (file) KiFileClose(file);
    }
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_SixViewsRenderedAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
