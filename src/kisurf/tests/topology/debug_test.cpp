// The debug prints of the trimming topology: each kind of entity prints its own
// message with the numbers it holds, a face edge its link and its curve, the
// entity print leads with the topology data; and a split prim-face edge gives back
// its pieces' own curves once each.

#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "sf_archive.h"
#include "topo_test.h"

namespace {

using namespace sftest;

// A diagnostic of the module as its number, its numbers and its texts.
struct Line {
  KtNat32 number;
  // Every numeric argument is widened to double, which holds any 32-bit integer exactly, so
  // signed, unsigned and floating values share one list in the order they were sent and can be
  // compared with ==.
  std::vector<double> numbers;
  std::vector<std::string> texts;
  bool operator==(const Line &o) const { return number == o.number && numbers == o.numbers && texts == o.texts; }
};
// Lets a failed EXPECT_EQ show readable messages: {403, {3567}, {"destroy"}} comes out as 403:
// 3567 'destroy'.
std::ostream &operator<<(std::ostream &o, const Line &l) {
  o << l.number << ":";
  for (double x : l.numbers) o << " " << x;
  for (const std::string &t : l.texts) o << " '" << t << "'";
  return o;
}

// Keeps the surface module's messages in the order captured. Numbers and texts land in separate
// lists, so a test sees the order within each list but not how the two were interleaved; an
// argument of another type is left out of the numbers.
std::vector<Line> lines(const kitest::DiagnosticCapture &d) {
  std::vector<Line> out;
  for (const auto &x : d.all()) {
    if (x.module != KI_MODULE_SURFACES) continue;
    Line l{x.number, {}, x.strings};
    for (const auto &a : x.args) {
      if (a.type == KI_TYPE_NAT32) l.numbers.push_back(a.value.nat32);
      if (a.type == KI_TYPE_INT32) l.numbers.push_back(a.value.int32);
      if (a.type == KI_TYPE_DOUBLE) l.numbers.push_back(a.value.dbl);
    }
    out.push_back(l);
  }
  return out;
}

struct Debug : Topo {};

// What a face edge's curve of the segment class over [0, 1] prints: its call-backs
// (debug unset), linear, its range and no discontinuities.
const std::vector<Line> kSegmentCurve = {{435, {}, {}},
                                         {403, {3567}, {"destroy"}},
                                         {403, {3567}, {"uvpoint"}},
                                         {403, {3567}, {"uvderiv"}},
                                         {403, {0}, {"copy"}},
                                         {403, {0}, {"debug"}},
                                         {409, {1}, {"Linear"}},
                                         {436, {0, 1}, {}},
                                         {405, {0}, {"Disc"}}};

// The first list is taken by value, so kSegmentCurve can be extended for one case without changing
// it for the next.
std::vector<Line> joined(std::vector<Line> a, const std::vector<Line> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Debug, EachEntityPrintsWhatItHolds) {
  std::vector<KtSfFaceEdge *> e;
  KtSfFaceLoop *l = square_loop(seg, 0, 0, &e);
  // Linking gives e[0] both a link and an Edge; these supply the 432 line below and the Edge
  // entity printed last.
  ASSERT_EQ(KiFaceEdgeLink(e[0], e[2], 1), 0u);
  KtSfFaceEdge *first = nullptr;
  // The parent e[1] stays printable after the split, its 783 text changing from "null" to
  // "Face-Edge", while the piece that begins at 0.25 reports that parameter in its 431 line.
  KtSfFaceEdge *second = KsFaceEdgeSplit(e[1], 0.25, &first);
  ASSERT_NE(second, nullptr);
  KtPrimFace *face = KsPrimFaceCreate(nullptr);
  KsFaceAttachFaceLoop(&face->f, l);
  KtSfFace *plain = KsFaceCreate(nullptr);
  KtSfFaceLoop *plain_loop = KsFaceLoopCreate();
  KtSfEdge *edge = ks_sf_edge_of(e[0]);
  // The sense is read back from the link, so the expected 432 line follows whatever linking stored
  // there.
  const KtNat32 sense = e[0]->link->flags;
  const struct {
    const char *what;
    KtSfEntity *entity;
    std::vector<Line> printed;
  } cases[] = {
      {"a linked prim-face edge", &e[0]->h,
       joined(joined({{515, {}, {}}}, kSegmentCurve), {{783, {0, 1}, {"null"}}, {432, {double(sense)}, {}}})},
      {"a split prim-face edge", &e[1]->h, joined(joined({{515, {}, {}}}, kSegmentCurve), {{783, {0, 1}, {"Face-Edge"}}})},
      {"a piece", &second->h, joined({{515, {}, {}}, {431, {0.25}, {}}}, kSegmentCurve)},
      {"a prim-face loop", &l->h, {{515, {}, {}}, {782, {}, {}}}},
      {"a plain loop", &plain_loop->h, {{515, {}, {}}, {430, {}, {}}}},
      {"a prim-face", &face->f.h, {{515, {}, {}}, {781, {1, 0, 0}, {}}}},
      {"a plain face", &plain->h, {{515, {}, {}}, {429, {}, {}}}},
      {"an Edge", &edge->h, {{515, {}, {}}, {433, {}, {}}}},
  };
  for (const auto &c : cases) {
    // A capture per case keeps one entity's messages out of the next comparison.
    kitest::DiagnosticCapture d;
    EXPECT_EQ(KsDebugEntity(c.entity), 0u) << c.what;
    EXPECT_EQ(lines(d), c.printed) << c.what;
  }
  kitest::DiagnosticCapture d;
  ASSERT_NE(edge->start, nullptr);
  EXPECT_EQ(KsVertexDebug(edge->start), 0u);
  // A vertex prints one message with its reference count and no leading 515 line, unlike the
  // entities above.
  EXPECT_EQ(lines(d), (std::vector<Line>{{434, {double(edge->start->refs)}, {}}}));
  // The plain loop and plain face were attached to nothing, so each is released by itself; l has
  // no call of its own because it goes with the prim-face.
  KsEntityDelete(&plain_loop->h);
  KsFaceDestroy(plain);
  KsPrimFaceDestroy(face);
}

TEST_F(Debug, ACurvePrintsItsFlagsRangeAndDiscontinuities) {
  // With this call-back set, the 403 line for "debug" carries 3567 instead of 0, and the
  // call-back's own message, number 1, must come after everything the curve prints itself.
  KiSurfaceCurveClassSetCallBack(seg, KI_SURF_CURVE_DEBUG, ki::as_func(+[](void *) -> KtStatus {
                                   ki::diagnostic(KI_STATUS_DEBUG, 1u, KI_MODULE_SURFACES);
                                   return 0;
                                 }));
  const KtDouble discs[2] = {0.25, 0.5};
  // The Segment passes to the curve, which gives it back through the class when destroyed. Here
  // the range ends at 2 and two discontinuities are given, so the 436 and 405 lines differ from
  // those of kSegmentCurve and a 407 line with the values appears.
  KtSurfCurve *c = KsSurfCurveCreate(seg, new Segment{{0, 0}, {1, 1}}, nullptr, 0, 2, 1, 1, 2, discs);
  ASSERT_NE(c, nullptr);
  kitest::DiagnosticCapture d;
  EXPECT_EQ(c->base.table->debug(&c->base), 0u);
  EXPECT_EQ(lines(d), (std::vector<Line>{{435, {}, {}},
                                         {403, {3567}, {"destroy"}},
                                         {403, {3567}, {"uvpoint"}},
                                         {403, {3567}, {"uvderiv"}},
                                         {403, {0}, {"copy"}},
                                         {403, {3567}, {"debug"}},
                                         {409, {1}, {"Closed"}},
                                         {409, {1}, {"Linear"}},
                                         {436, {0, 2}, {}},
                                         {405, {2}, {"Disc"}},
                                         {407, {0, 1, 0.25, 0.5}, {}},
                                         {1, {}, {}}}));
  KsSurfCurveDestroy(c);
}

// Pieces p1 (the edge's own curve), p2 and p3 (one curve between them) and p4 (a
// curve of its own): two curves go.
TEST_F(Debug, ASplitPrimFaceEdgeGivesBackItsPiecesOwnCurvesOnce) {
  KtSfFaceEdge *f = segment_edge(seg, 0, 0, 1, 0);
  KtSfFaceLoop *l = nullptr;
  KiFaceLoopAddFaceEdge(&l, f);
  KtSfFaceEdge *first = nullptr;
  // Each split cuts the piece made by the one before, so f ends up with four pieces, all still
  // using f's curve.
  KtSfFaceEdge *p2 = KsFaceEdgeSplit(f, 0.25, &first);
  KtSfFaceEdge *p3 = KsFaceEdgeSplit(p2, 0.5, &first);
  KtSfFaceEdge *p4 = KsFaceEdgeSplit(p3, 0.75, &first);
  ASSERT_NE(p4, nullptr);
  ASSERT_EQ(ks_sf_first_piece(f)->curve, f->curve);
  KtSurfCurve *c2 = KsSurfCurveCreate(seg, new Segment{}, nullptr, 0, 1, 0, 0, 0, nullptr);
  KtSurfCurve *c3 = KsSurfCurveCreate(seg, new Segment{}, nullptr, 0, 1, 0, 0, 0, nullptr);
  // Two neighbouring pieces share c2, so freeing one curve per piece would destroy it twice; the
  // count of 2 below stands for c2 and c3.
  p2->curve = p3->curve = ks_sf_curve(c2);
  p4->curve = ks_sf_curve(c3);
  // The counter is shared, so it is reset just before the call being measured.
  segments_destroyed() = 0;
  KsPrimFaceEdgeDestroy(f);
  EXPECT_EQ(segments_destroyed(), 2);
  // The pieces still exist but point at curves that are gone. They are turned back to f's curve
  // before the loop is destroyed, which then frees that one curve and brings the count from 2 to
  // 3.
  p2->curve = p3->curve = p4->curve = f->curve;
  KiFaceLoopDestroy(l);
  EXPECT_EQ(segments_destroyed(), 3);
}

}  // namespace
