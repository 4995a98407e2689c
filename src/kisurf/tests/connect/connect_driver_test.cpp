// Stitching runs through the public calls: two patches connected and taken apart, the
// statistic, an interrupt from the driver, face edges split where their curves turn,
// trim boundaries made by the patch module, and consistent orientation with groups.

#include <array>
#include <cmath>
#include <cstring>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_geom_expand.h"
#include "kidriver.h"
#include "kixform.h"
#include "connect_test.h"
#include "expand_test.h"

namespace {

using namespace sftest;

constexpr KtNat32 kCreateLinear = 0x18040Cu;  // the patch module's linear face edge

// The driver's interrupt query: interrupts from poll number `g_interrupt_at` on.
int g_polls = 0, g_interrupt_at = -1;
KtStatus check_interrupt(_KtDriver *) {
  ++g_polls;
  return g_interrupt_at >= 0 && g_polls >= g_interrupt_at ? KI_STATUS_INTERRUPTED : 0;
}

// The patch module's linear face edge, as a segment of the test class.
KtSurfaceCurveClass *g_seg = nullptr;
KtSfFaceEdge *linear_edge(KtNat32 n, const KtDouble *, const KtDouble *uv) {
  return n == 2 ? segment_edge(g_seg, uv[0], uv[1], uv[2], uv[3]) : nullptr;
}

// A polyline in (u, v) through its points at t = 0, 1, 2, ...
struct Polyline {
  std::vector<std::array<double, 2>> p;
};
size_t segment_of(const Polyline *l, double t) {
  const double k = std::floor(t);
  return k < 0 ? 0 : std::min(size_t(k), l->p.size() - 2);
}
KtStatus poly_uv(void *d, KtDouble t, KtDouble *uv) {
  const auto *l = static_cast<Polyline *>(d);
  const size_t k = segment_of(l, t);
  for (int c = 0; c < 2; ++c) uv[c] = l->p[k][c] + (t - double(k)) * (l->p[k + 1][c] - l->p[k][c]);
  return 0;
}
KtStatus poly_deriv(void *d, KtDouble t, KtDouble *uv, KtDouble *duv) {
  const auto *l = static_cast<Polyline *>(d);
  const size_t k = segment_of(l, t);
  poly_uv(d, t, uv);
  for (int c = 0; c < 2; ++c) duv[c] = l->p[k + 1][c] - l->p[k][c];
  return 0;
}
KtStatus poly_destroy(void *d) {
  delete static_cast<Polyline *>(d);
  return 0;
}

struct ConnectDriver : Expand {
  void SetUp() override {
    g_polls = 0;
    g_interrupt_at = -1;
    driver.callbacks[KI_CALLBACK_DRIVER_CHECK_INTERRUPT] = ki::as_func(check_interrupt);
    patches.callbacks[kCreateLinear] = ki::as_func(linear_edge);
    others = {&driver, &patches};
    start();
    g_seg = seg;
  }
  // The unit square from x along the flat surface, trimmed by four face edges unless
  // `trimmed` is false.
  KtPrim *square_at(double x, std::vector<KtSfFaceEdge *> *edges = nullptr, bool trimmed = true) {
    auto *b = new Bilinear{};
    const double corners[4][3] = {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}, {x + 1, 1, 0}};
    std::memcpy(b->p, corners, sizeof corners);
    KtPrim *p = bilinear_primitive(c, b);
    prims.push_back(p);
    if (trimmed) {
      EXPECT_EQ(KiPrimitiveAddFaceLoop(p, square_loop(seg, 0, 0, edges)), 0u);
    }
    const KtFloat box[6] = {KtFloat(x), KtFloat(x + 1), 0, 1, 0, 0};
    EXPECT_EQ(KiPrimitiveSetBounds(p, box), 0u);
    return p;
  }
  static int linked(const std::vector<KtSfFaceEdge *> &edges) {
    int n = 0;
    for (KtSfFaceEdge *e : edges) n += KsFaceEdgeNumberOfCompanions(e) > 1;
    return n;
  }
  static std::vector<double> shares(const kitest::DiagnosticCapture &d) {
    std::vector<double> out;
    for (const auto &x : d.numbered(825))
      if (x.module == KI_MODULE_SURFACES && x.args.size() == 1 && x.args[0].type == KI_TYPE_DOUBLE)
        out.push_back(x.args[0].value.dbl);
    return out;
  }
  kitest::FakeModule &driver = kitest::make_fake(26, "kidriver");
  kitest::FakeModule &patches = kitest::make_fake(24, "kipatch");
};

TEST_F(ConnectDriver, ThePublicCallsStitchReportAndTakeApart) {
  std::vector<KtSfFaceEdge *> edges;
  KtPrim *a = square_at(0, &edges), *b = square_at(1, &edges);
  KtPrim *polygon = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  prims.push_back(polygon);
  for (KtPrim *wrong : {polygon, static_cast<KtPrim *>(nullptr)}) {
    EXPECT_EQ(KiPrimitiveConnectSurfaces(a, wrong), KI_STATUS_SURF_BAD);
    EXPECT_EQ(ks_surf_get_status(), KI_STATUS_SURF_BAD);
  }
  KtFloat before[2][6];
  for (int i = 0; i < 2; ++i) ASSERT_EQ(KiPrimitiveGetBounds(prims[i], before[i]), 0u);
  {
    kitest::DiagnosticCapture d;
    EXPECT_EQ(KiPrimitiveConnectSurfaces(a, b), 0u);
    EXPECT_EQ(shares(d), std::vector<double>{25.0}) << "2 of 8 face edges linked";
    // The statistic is information, not a debugging message.
    for (const auto &x : d.numbered(825)) EXPECT_EQ(x.status, KI_STATUS_INFO);
  }
  EXPECT_EQ(linked(edges), 2);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(edges[1], edges[7]));
  for (int i = 0; i < 2; ++i) {
    KtFloat now[6];
    ASSERT_EQ(KiPrimitiveGetBounds(prims[i], now), 0u);
    EXPECT_EQ(std::memcmp(now, before[i], sizeof now), 0) << i;
  }
  // The statistic over the current list, with the bounds left as they are.
  _pref *list = KiPrimitiveListCreate(3, prims.data());
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  {
    kitest::DiagnosticCapture d;
    EXPECT_EQ(KiConnectSurfacesDebug(), 0u);
    EXPECT_EQ(shares(d), std::vector<double>{25.0});
  }
  KtFloat now[6];
  ASSERT_EQ(KiPrimitiveGetBounds(a, now), 0u);
  EXPECT_EQ(std::memcmp(now, before[0], sizeof now), 0);
  // The same list twice takes every shared edge apart.
  EXPECT_EQ(KiPrimitiveReferenceDisconnectSurfaces(list, list), 0u);
  EXPECT_EQ(linked(edges), 0);
  // A primitive given twice is one list member whose own face edges are compared,
  // unless the quality keeps a primitive's edges apart.
  for (const KtBitfield quality : {KtBitfield(4), KtBitfield(4 | KI_SF_QUALITY_OTHER_PRIMS_ONLY)}) {
    KtPrim *p = surface();
    std::vector<KtSfFaceEdge *> own;
    KtSfFaceLoop *l = nullptr;
    for (const auto &s : {std::array<double, 4>{1, 0, 1, 1}, std::array<double, 4>{1, 1, 1, 0}}) {
      own.push_back(segment_edge(seg, s[0], s[1], s[2], s[3]));
      KiFaceLoopAddFaceEdge(&l, own.back());
    }
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    const KtFloat unit[6] = {0, 1, 0, 1, 0, 0};
    ASSERT_EQ(KiPrimitiveSetBounds(p, unit), 0u);
    KsSetSurfaceConnectQuality(quality);
    EXPECT_EQ(KiPrimitiveConnectSurfaces(p, p), 0u);
    EXPECT_EQ(KsFaceEdgeIsCompanion(own[0], own[1]) != 0, quality == 4) << quality;
  }
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
}

// A run that fails while a primitive is paired with the next still compares the first
// one's own face edges, which had their working data; only a failure while that data is
// made passes them over.
TEST_F(ConnectDriver, AFailedPairingStillComparesThePrimitivesOwnFaceEdges) {
  auto unlinked_failures = [&](bool with_neighbour) {
    int unlinked = 0;
    for (std::uint64_t n = 1; n < 2000; ++n) {
      KtPrim *p = surface();
      std::vector<KtSfFaceEdge *> own;
      KtSfFaceLoop *l = nullptr;
      for (const auto &e : {std::array<double, 4>{1, 0, 1, 1}, std::array<double, 4>{1, 1, 1, 0}}) {
        own.push_back(segment_edge(seg, e[0], e[1], e[2], e[3]));
        KiFaceLoopAddFaceEdge(&l, own.back());
      }
      EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
      const KtFloat unit[6] = {0, 1, 0, 1, 0, 0};
      EXPECT_EQ(KiPrimitiveSetBounds(p, unit), 0u);
      std::vector<KtPrim *> row = {p};
      if (with_neighbour) row.push_back(square_at(0.5));
      KsSetSurfaceConnectQuality(4);
      _pref *list = KiPrimitiveListCreate(KtInt32(row.size()), row.data());
      ki::fault::arm(ki::fault::Site::free_list, n);
      const KtStatus s = KiPrimitiveReferenceConnectSurfaces(list);
      const bool reached = ki::fault::injected(ki::fault::Site::free_list) > 0;
      ki::fault::disarm(ki::fault::Site::free_list);
      if (reached && KI_FAILED(s)) unlinked += !KsFaceEdgeIsCompanion(own[0], own[1]);
      KiPrimitiveReferenceDestroy(list, 0);
      if (!reached) break;
    }
    return unlinked;
  };
  // Alone, the failures that keep the two edges apart are those while the patch's own
  // data are made (and while they are compared, before the link); a neighbour adds the
  // failures of its own data and of the pair, after which the own edges are still met.
  const int alone = unlinked_failures(false);
  EXPECT_GT(alone, 0);
  EXPECT_LE(unlinked_failures(true), alone);
}

TEST_F(ConnectDriver, AnInterruptStopsTheRunAndLeavesNoWorkingData) {
  const struct {
    int interrupt_at;
    bool second_linked;
  } rows[] = {{-1, true}, {1, false}};
  for (const auto &r : rows) {
    std::vector<KtSfFaceEdge *> e0, e1, e2;
    KtPrim *row[3] = {square_at(0, &e0), square_at(1, &e1), square_at(2, &e2)};
    KsSetSurfaceConnectQuality(4 | KI_SF_QUALITY_OTHER_PRIMS_ONLY);
    g_polls = 0;
    g_interrupt_at = r.interrupt_at;
    _pref *list = KiPrimitiveListCreate(3, row);
    EXPECT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    EXPECT_GT(g_polls, 0);
    // The pair compared before the interrupt stays stitched; the rest is never reached.
    EXPECT_TRUE(KsFaceEdgeIsCompanion(e0[1], e1[3])) << r.interrupt_at;
    EXPECT_EQ(KsFaceEdgeIsCompanion(e1[1], e2[3]) != 0, r.second_linked) << r.interrupt_at;
    for (KtPrim *p : row) EXPECT_EQ(KiPrimitiveGetSurfContents(p), ks_sf_connect()->empty_contents);
    KiPrimitiveReferenceDestroy(list, 0);
  }
  // The consistency run stops at the interrupt too: the third patch is never turned.
  g_polls = 0;
  g_interrupt_at = 1;
  KsSetSurfaceConnected(0);
  std::vector<KtPrim *> row = {square_at(10), square_at(11), square_at(12)};
  _pref *list = KiPrimitiveListCreate(3, row.data());
  EXPECT_EQ(KiPrimitiveConsistentSurfaces(list, 0), nullptr);
  EXPECT_EQ(g_polls, 1);
  KiPrimitiveReferenceDestroy(list, 0);
}

TEST_F(ConnectDriver, FaceEdgesAreSplitWhereTheirCurvesTurnSharply) {
  KtSurfaceCurveClass *poly = KiSurfaceCurveClassCreate();
  KiSurfaceCurveClassSetName(poly, "polyline");
  KiSurfaceCurveClassSetCallBack(poly, KI_SURF_CURVE_UV_POINT, ki::as_func(poly_uv));
  KiSurfaceCurveClassSetCallBack(poly, KI_SURF_CURVE_UV_DERIV, ki::as_func(poly_deriv));
  KiSurfaceCurveClassSetCallBack(poly, KI_SURF_CURVE_DESTROY, ki::as_func(poly_destroy));
  // Polylines of 0.3-long legs, each turning left by the angles given at t = 1, 2, ...
  const struct {
    std::vector<double> turns;
    KtBitfield quality;
    std::vector<double> starts;  // of the pieces, none when not split
  } rows[] = {{{90}, 4, {0, 1}},
              {{45}, 4, {}},
              {{120}, 4, {0, 1}},
              {{90}, 4 | KI_SF_QUALITY_NO_DISC_SPLIT, {}},
              {{90, 90}, 4, {0, 1, 2}},
              {{30, 90}, 4, {0, 2}},
              {{90, 30}, 4, {0, 1}}};
  for (const auto &r : rows) {
    auto *line = new Polyline{{{0.2, 0.2}}};
    std::vector<KtDouble> discs;
    double heading = 0;
    for (size_t k = 0; k <= r.turns.size(); ++k) {
      if (k) {
        heading += r.turns[k - 1] * M_PI / 180;
        discs.push_back(double(k));
      }
      const auto &last = line->p.back();
      line->p.push_back({last[0] + 0.3 * std::cos(heading), last[1] + 0.3 * std::sin(heading)});
    }
    KtSfFaceEdge *fe = KiFaceEdgeCreate(poly, line, 0, KtDouble(discs.size() + 1), 0, 0, KtNat32(discs.size()),
                                        discs.data());
    ASSERT_NE(fe, nullptr);
    KtSfFaceLoop *l = nullptr;
    KiFaceLoopAddFaceEdge(&l, fe);
    KtPrim *p = surface();
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    const KtFloat unit[6] = {0, 1, 0, 1, 0, 0};
    ASSERT_EQ(KiPrimitiveSetBounds(p, unit), 0u);
    KsSetSurfaceConnectQuality(r.quality);
    _pref *list = KiPrimitiveListCreate(1, &p);
    for (int run = 0; run < 2; ++run) {  // a face is split once
      EXPECT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
      std::vector<double> starts;
      for (KtSfFaceEdge *q = ks_sf_first_piece(fe); q; q = q->next) starts.push_back(q->start);
      EXPECT_EQ(starts, r.starts) << r.turns[0] << " " << r.quality;
    }
    EXPECT_EQ((face_of(p)->flags & 1u) != 0, !(r.quality & KI_SF_QUALITY_NO_DISC_SPLIT));
    KiPrimitiveReferenceDestroy(list, 0);
  }
}

TEST_F(ConnectDriver, PatchesWithoutLoopsGetTrimBoundariesWhenAsked) {
  for (KtBoolean add : {0, 1}) {
    _data value = ki::data_bool(add);
    ASSERT_EQ(KiControlSet(KI_CTL_SURF_ADD_TRIM_BOUNDARY, &value), 0u);
    KtPrim *pair[2] = {square_at(0, nullptr, false), square_at(1, nullptr, false)};
    _pref *list = KiPrimitiveListCreate(2, pair);
    EXPECT_EQ(KiPrimitiveReferenceConnectSurfaces(list), 0u);
    KiPrimitiveReferenceDestroy(list, 0);
    std::vector<KtSfFaceEdge *> edges;
    for (KtPrim *p : pair) {
      KtPrimFace *face = face_of(p);
      if (!add) {
        EXPECT_TRUE(!face || !face->f.first);
        continue;
      }
      ASSERT_NE(face, nullptr);
      ASSERT_NE(face->f.first, nullptr);
      const auto loop = walk(face->f.first);
      ASSERT_EQ(loop.size(), 4u);
      // Counter-clockwise round the parameter range from (u0, v0).
      double uv[2];
      ASSERT_EQ(loop[0]->curve->table->t_to_uv_point(loop[0]->curve, loop[0]->start, uv), 0u);
      EXPECT_EQ(uv[0], 0.0);
      EXPECT_EQ(uv[1], 0.0);
      edges.insert(edges.end(), loop.begin(), loop.end());
    }
    if (add) {
      EXPECT_EQ(linked(edges), 2) << "the shared side";
    }
  }
}

// Two patches named to be joined are stitched along their face loops only: one
// without a loop takes its parameter range's boundary as its loop only when the
// add-trim-boundary control asks for it, as the list call does.
TEST_F(ConnectDriver, TwoPatchesNamedToBeJoinedTakeTrimBoundariesOnlyWhenAsked) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "boundaries asked for" : "boundaries not asked for");
    _data on = ki::data_bool(asked ? 1 : 0);
    ASSERT_EQ(KiControlSet(KI_CTL_SURF_ADD_TRIM_BOUNDARY, &on), 0u);
    std::vector<KtSfFaceEdge *> given;
    KtPrim *a = square_at(0, &given, true), *b = square_at(1, nullptr, false);
    EXPECT_EQ(KiPrimitiveConnectSurfaces(a, b), 0u);
    EXPECT_EQ(walk(face_of(a)->f.first), given) << "a trimmed patch keeps its own loop";
    KtPrimFace *face = face_of(b);
    if (!asked) {
      EXPECT_TRUE(!face || !face->f.first) << "the untrimmed patch is given no loop";
      EXPECT_EQ(linked(given), 0);
      continue;
    }
    ASSERT_TRUE(face && face->f.first);
    std::vector<KtSfFaceEdge *> edges = given;
    const auto loop = walk(face->f.first);
    EXPECT_EQ(loop.size(), 4u);
    edges.insert(edges.end(), loop.begin(), loop.end());
    EXPECT_EQ(linked(edges), 2) << "the shared side";
  }
}

// With the transforms module: primitives are compared where they stand.
struct ConnectWorld : ConnectDriver {
  void SetUp() override {
    transforms = true;
    ConnectDriver::SetUp();
  }
};

TEST_F(ConnectWorld, TransformedPrimitivesAreComparedByTheirWorldBounds) {
  // A stands at x = 2 to 3; B is the unit square moved one along x, so that its side at
  // x = 1 of its own space lies on A's side at x = 2. Their own bounds never meet.
  std::vector<KtSfFaceEdge *> ea, eb;
  KtPrim *a = square_at(2, &ea), *b = square_at(0, &eb);
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  ASSERT_EQ(KiPrimitiveSetContents(b, KiContentsUnion(KiPrimitiveGetContents(b), 1, &code)), 0u);
  const KtDoubleVector along{1, 0, 0};
  ASSERT_EQ(KiPrimitiveSetTransform(b, KsTranslateTransformation(&along)), 0u);
  ASSERT_TRUE(KiPrimitiveGetFlags(b) & KI_PRIM_FLAG_TRANSFORMED);
  KtFloat before[6];
  ASSERT_EQ(KiPrimitiveGetBounds(b, before), 0u);
  EXPECT_EQ(KiPrimitiveConnectSurfaces(a, b), 0u);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(ea[3], eb[1]));
  KtFloat after[6];
  ASSERT_EQ(KiPrimitiveGetBounds(b, after), 0u);
  EXPECT_EQ(std::memcmp(after, before, sizeof after), 0) << "bounds back in the primitive's own space";
}

TEST_F(ConnectDriver, ConsistencyHandsBackAGroupPrimitivePerConnectedSet) {
  KsSetSurfaceConnected(0);
  // Both run up x = 1: the first in the list turns. The third touches nothing.
  auto patch = [&](std::array<double, 4> s, KtFloat x) {
    KtPrim *p = surface();
    KtSfFaceLoop *l = nullptr;
    KiFaceLoopAddFaceEdge(&l, segment_edge(seg, s[0], s[1], s[2], s[3]));
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    const KtFloat box[6] = {x, x + 1, 0, 1, 0, 0};
    EXPECT_EQ(KiPrimitiveSetBounds(p, box), 0u);
    return p;
  };
  KtPrim *in[3] = {patch({1, 0, 1, 1}, 0), patch({1, 0, 1, 1}, 1), patch({10, 10, 11, 10}, 10)};
  _pref *list = KiPrimitiveListCreate(3, in);
  _pref *groups = KiPrimitiveConsistentSurfaces(list, 1);
  EXPECT_EQ(ks_surf_get_status(), 0u);
  EXPECT_NE(KiPrimitiveGetSurfaceFlags(in[0], KI_SURF_FLAG_REVERSED), 0u);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(in[1], KI_SURF_FLAG_REVERSED), 0u);
  std::vector<size_t> sizes;
  ASSERT_NE(groups, nullptr);
  _pref *node = groups;
  do {
    node = node->next;
    auto *g = static_cast<KtPrim *>(node->datum);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_GROUP);
    _data v = ki::data_none();
    ASSERT_EQ(KiPrimitiveGetProperty(g, KI_PRIM_PROPERTY_PREFS, &v) & 2u, 0u);
    _pref *members = *static_cast<_pref **>(v.value.ptr);
    size_t n = 0;
    for (_pref *m = members; m && n < 10;) {
      m = m->next;
      ++n;
      if (m == members) break;
    }
    sizes.push_back(n);
  } while (node != groups);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2}));
  KiPrimitiveReferenceDestroy(groups, 1);  // the groups, not their members
  // Without make-groups nothing comes back.
  EXPECT_EQ(KiPrimitiveConsistentSurfaces(list, 0), nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
}

}  // namespace
