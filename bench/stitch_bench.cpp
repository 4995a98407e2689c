// Stitching an N x N grid of bilinear patches over a gently waved height field
// (N = 10, 30, 50), each trimmed by the four linear face edges of its parameter
// square, against Open CASCADE's sewing of the same faces (degree-1 Bezier surfaces
// with the same corners) at the same tolerance. The patches are made again for every
// iteration outside the timing; the sewing's faces are made once and added each time.
//
// Each run reports "shared", the share of face edges (of all 4 N^2) that ended on an
// edge with a neighbour; every interior side is shared, so (N - 1) / N is complete.
// The ratios printed at the end are the stitching's time over the sewing's, per N.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <Geom_BezierSurface.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Face.hxx>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_geom_lists.h"
#include "kigeom.h"
#include "kimultit.h"
#include "kipatch.h"
#include "sf_topo.h"

namespace {

constexpr double kTolerance = 1e-3;

double height(int i, int j) { return 0.15 * std::sin(0.7 * i) * std::cos(0.5 * j); }

void corner(int i, int j, double *p) {
  p[0] = i, p[1] = j, p[2] = height(i, j);
}

void start_kernel() {
  static bool up = [] {
    kibench::kernel();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryPatchGeometry);
    KiSystemStart();
    _data t = {};
    t.type = KI_TYPE_DOUBLE;
    t.value.dbl = kTolerance;
    KiControlSet(KI_CTL_SURF_CONNECT_TOLERANCE, &t);
    return true;
  }();
  (void)up;
}

// The patch with corners (i, j) to (i + 1, j + 1), trimmed round its parameter square.
KtPrim *make_patch(int i, int j) {
  double g[12];
  corner(i, j, g);
  corner(i + 1, j, g + 3);
  corner(i, j + 1, g + 6);
  corner(i + 1, j + 1, g + 9);
  KtPrim *p = KiPrimitiveCreateBiLinearPatch(0, g);
  if (!p) return nullptr;
  const double square[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  KtSfFaceLoop *loop = nullptr;
  for (int k = 0; k < 4; ++k) {
    const double uv[4] = {square[k][0], square[k][1], square[k + 1][0], square[k + 1][1]};
    KiFaceLoopAddFaceEdge(&loop, KiFaceEdgeCreateLinear(2, nullptr, uv));
  }
  KiPrimitiveAddFaceLoop(p, loop);
  KtFloat box[6] = {KtFloat(i), KtFloat(i + 1), KtFloat(j), KtFloat(j + 1), 1e9f, -1e9f};
  for (int k = 0; k < 4; ++k) {
    box[4] = std::min(box[4], KtFloat(g[3 * k + 2]));
    box[5] = std::max(box[5], KtFloat(g[3 * k + 2]));
  }
  KiPrimitiveSetBounds(p, box);
  return p;
}

// The share of the patches' face edges that have companions.
double stitched_share(const std::vector<KtPrim *> &prims) {
  _data v = {};
  KtNat32 all = 0, linked = 0;
  for (KtPrim *p : prims) {
    if (KI_FAILED(KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_FACE_LOOP, &v)) || !v.value.ptr) continue;
    KtPrimFace *face = *static_cast<KtPrimFace **>(v.value.ptr);
    for (KtSfFaceLoop *l = face ? face->f.first : nullptr; l; l = l->next) {
      KtSfFaceEdge *const head = ks_get_first_face_edge(l);
      for (KtSfFaceEdge *fe = head; fe; fe = ks_get_next_face_edge(fe)) {
        ++all;
        linked += KsFaceEdgeNumberOfCompanions(fe) > 1;
        if (ks_get_next_face_edge(fe) == head) break;
      }
    }
  }
  return all ? double(linked) / all : 0;
}

void BM_Stitch(benchmark::State &state) {
  start_kernel();
  const int n = int(state.range(0));
  double share = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KtPrim *> prims;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) prims.push_back(make_patch(i, j));
    _pref *list = KiPrimitiveListCreate(KtNat32(prims.size()), prims.data());
    state.ResumeTiming();
    benchmark::DoNotOptimize(KiPrimitiveReferenceConnectSurfaces(list));
    state.PauseTiming();
    share = stitched_share(prims);
    KiPrimitiveReferenceDestroy(list, 1);
    state.ResumeTiming();
  }
  state.counters["shared"] = share;
}
BENCHMARK(BM_Stitch)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// g++ 12 reads the pole array's inlined indexing as out of bounds (it is not).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
std::vector<TopoDS_Face> sewing_faces(int n) {
  std::vector<TopoDS_Face> faces;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      TColgp_Array2OfPnt poles(1, 2, 1, 2);
      for (int b = 0; b < 2; ++b)
        for (int a = 0; a < 2; ++a) {
          double p[3];
          corner(i + a, j + b, p);
          poles.SetValue(a + 1, b + 1, gp_Pnt(p[0], p[1], p[2]));
        }
      Handle(Geom_BezierSurface) s = new Geom_BezierSurface(poles);
      faces.push_back(BRepBuilderAPI_MakeFace(s, 1e-7).Face());
    }
  return faces;
}
#pragma GCC diagnostic pop

void BM_Sewing(benchmark::State &state) {
  const int n = int(state.range(0));
  const std::vector<TopoDS_Face> faces = sewing_faces(n);
  double share = 0;
  for (auto _ : state) {
    BRepBuilderAPI_Sewing sew(kTolerance);
    for (const TopoDS_Face &f : faces) sew.Add(f);
    sew.Perform();
    state.PauseTiming();
    TopTools_IndexedDataMapOfShapeListOfShape edges;
    TopExp::MapShapesAndAncestors(sew.SewedShape(), TopAbs_EDGE, TopAbs_FACE, edges);
    int shared = 0;
    for (int k = 1; k <= edges.Extent(); ++k) shared += edges(k).Extent() > 1 ? edges(k).Extent() : 0;
    share = double(shared) / (4.0 * n * n);
    state.ResumeTiming();
  }
  state.counters["shared"] = share;
}
BENCHMARK(BM_Sewing)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    std::printf("\nstitching / sewing (same faces, same tolerance)\n");
    for (const char *n : {"10", "30", "50"}) {
      const double x = runs.find(std::string("BM_Stitch/") + n), y = runs.find(std::string("BM_Sewing/") + n);
      if (x > 0 && y > 0) std::printf("  N = %-3s %8.3f\n", n, x / y);
    }
    std::fflush(stdout);
  });
}
