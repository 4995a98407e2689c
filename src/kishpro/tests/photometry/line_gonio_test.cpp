// The line goniometric light's render data: its arguments, the segments of open and
// closed poly-lines with their shared end points and links, dropped zero-length
// segments, the order of the levels of detail, the distribution aimed per light,
// primitive validation, the free lists, bad input and running out of memory.

#include <cstring>
#include <utility>
#include <vector>

#include "line_test_support.h"
#include "ki_fault.hpp"
#include "ki_geom_expand.h"
#include "ki_line_gonio.h"
#include "po_gonio.h"
#include "po_internal.h"
#include "photometry/po_line_gonio.h"
#include "ki_shadow.h"

namespace {

using namespace areatest;
using namespace linetest;
using po::line::segment_of;

constexpr KtStatus kBad = 0x40000012u;

struct LineGonio : testing::Test, System {
  LineGonio() : System(true) {}
};

TEST_F(LineGonio, OpenAndClosedPolyLinesGiveTheirSegments) {
  struct Case {
    const char *what;
    bool open;
    KtNat32 segments;
    float length;
  };
  const Case cases[] = {{"open", true, 3, 3}, {"closed", false, 4, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto e = poly_line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, c.open);
    Line l;
    ASSERT_EQ(l.prepare(e->p), 0u);
    ASSERT_EQ(l.rd->root_count, c.segments);
    EXPECT_NEAR(l.rd->total_length, c.length, 1e-6);
    EXPECT_NEAR(l.rd->inverse_length, 1 / c.length, 1e-6);
    for (KtNat32 i = 0; i < c.segments; ++i) {
      EXPECT_NEAR(segment_of(l.root(i))->length, 1, 1e-6);
      EXPECT_NEAR(segment_of(l.root(i))->weight, 1 / c.length, 1e-6);
      EXPECT_EQ(l.root(i)->flags & (po::line::kRoot | po::line::kLeaf), po::line::kRoot | po::line::kLeaf);
      // Consecutive segments share their end point and are linked.
      if (i + 1 < c.segments) {
        EXPECT_EQ(segment_of(l.root(i))->end, segment_of(l.root(i + 1))->start);
        EXPECT_TRUE(l.linked(i, i + 1)) << i;
      }
    }
    const KtNat32 last = c.segments - 1;
    EXPECT_EQ(segment_of(l.root(last))->end == segment_of(l.root(0))->start, !c.open) << "closed back to the start";
    EXPECT_EQ(l.linked(last, 0), !c.open);
    EXPECT_EQ(l.links(0)->previous != nullptr, !c.open);
    const KtFloat *mid = segment_of(l.root(1))->midpoint;
    EXPECT_EQ((std::array<float, 3>{mid[0], mid[1], mid[2]}), (std::array<float, 3>{1, 0.5f, 0}));
    EXPECT_NE(l.rd->ring_head, nullptr);
    EXPECT_EQ(l.rd->tag_count, 1u);
  }
}

// A zero-length segment in the middle goes; its neighbours are no longer linked.
TEST_F(LineGonio, AZeroLengthSegmentIsDroppedAndBreaksTheChain) {
  auto e = poly_line({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 2, 0}}, true);
  Line l;
  ASSERT_EQ(l.prepare(e->p), 0u);
  ASSERT_EQ(l.rd->root_count, 2u);
  EXPECT_NEAR(l.rd->total_length, 3, 1e-6);
  EXPECT_EQ(l.links(0)->next, nullptr);
  EXPECT_EQ(l.links(1)->previous, nullptr);
  EXPECT_NEAR(segment_of(l.root(1))->length, 2, 1e-6);
}

// The pages the four line-sampling lists hold, by their free-list report.
KtInt32 line_list_pages(kitest::DiagnosticCapture &capture) {
  KtInt32 pages = 0;
  for (KtNat32 id : {po::line::kEndPointList, po::line::kSegmentList, po::line::kLinkList, po::line::kNodeList}) {
    EXPECT_EQ(KiMemoryDiagnostic(id), 0u);
    for (const kitest::Diagnostic &d : capture.numbered(KI_DIAG_FREELIST_REPORT))
      if (d.args.size() == 6) pages += d.args[4].value.int32;
    capture.clear();
  }
  return pages;
}

// The render data that held the last items of the line-sampling lists gives their
// pages back when it goes; while another one holds items the pages stay.
TEST_F(LineGonio, TheLastRenderDataToGoGivesTheListsPagesBack) {
  auto e = poly_line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true);
  auto keeper = std::make_unique<Line>();
  ASSERT_EQ(keeper->prepare(e->p), 0u);
  {
    Line l;
    ASSERT_EQ(l.prepare(e->p), 0u);
    ASSERT_GT(line_list_pages(*capture), 0);
  }
  EXPECT_GT(line_list_pages(*capture), 0) << "the keeper's items stay where they are";
  keeper.reset();
  EXPECT_EQ(line_list_pages(*capture), 0);
}

TEST_F(LineGonio, LevelsOfDetailAreOrderedAndEqualOnesSwitchRefinementOff) {
  auto e = poly_line({{0, 0, 0}, {1, 0, 0}}, true);
  struct Case {
    float min, max;
    float low, high;
    KtNat32 range;
  };
  const Case cases[] = {
      {0.2f, 0.8f, 0.2f, 0.8f, 1},
      {0.8f, 0.2f, 0.2f, 0.8f, 1},      // swapped
      {0.5f, 0.50001f, 0.5f, 0.50001f, 0},  // equal within 1e-4
      {-1, 0, 0, 0, 0},                 // below 0 becomes 0
  };
  for (const Case &c : cases) {
    Line l;
    ASSERT_EQ(l.prepare(e->p, c.min, c.max), 0u);
    EXPECT_EQ(l.rd->min_lod, c.low) << c.min << " " << c.max;
    EXPECT_EQ(l.rd->max_lod, c.high);
    EXPECT_EQ(l.rd->lod_range, c.range) << c.min << " " << c.max;
    EXPECT_NEAR(l.rd->min_ratio, 13.875f * c.low + 1.125f, 1e-6);
    EXPECT_NEAR(l.rd->max_ratio, 13.875f * c.high + 1.125f, 1e-6);
  }
}

TEST_F(LineGonio, ArgumentsAreCheckedAndClamped) {
  Line l;
  EXPECT_EQ(l.set(KI_LINE_GONIO_ARG_NOISE_FACTOR, ki::data_float(0.00005f)), 0u);
  EXPECT_EQ(l.rd->noise, nullptr) << "below 1e-4 there is no jitter";
  EXPECT_EQ(l.set(KI_LINE_GONIO_ARG_NOISE_FACTOR, ki::data_float(7)), 0u);
  EXPECT_EQ(l.rd->noise_factor, 1.0f);
  EXPECT_EQ(l.rd->noise, &l.rd->noise_factor);
  EXPECT_EQ(l.set(KI_LINE_GONIO_ARG_ERROR_BOUND, ki::data_float(0)), 0u);
  EXPECT_EQ(l.rd->error_bound, 0.001f);
  EXPECT_EQ(l.set(KI_LINE_GONIO_ARG_MIN_LOD, ki::data_ptr(nullptr)), kBad) << "wrong type";
  EXPECT_EQ(l.set(KI_LINE_GONIO_ARG_PRIMITIVE, ki::data_float(1)), kBad);
  EXPECT_EQ(l.set(9, ki::data_float(1)), 0x102u) << "unknown key";
  const _data v = ki::data_float(1);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(nullptr, 2, &v), kBad);
  EXPECT_EQ(KiLightLineGonioRenderDataPrerender(nullptr), kBad);
  KiLightLineGonioRenderDataDestroy(nullptr);
  // Without a goniometric shader the light emits white.
  EXPECT_EQ(l.set(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(l.rd->gonio, nullptr);
  EXPECT_EQ(l.rd->colour.g, 1.0f);
}

// Two line lights on one goniometric light each mirror its frame for themselves.
TEST_F(LineGonio, TwoLightsOnOneDistributionLeaveItsRecordAlone) {
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
  ASSERT_NE(shader, nullptr);
  auto *gl = static_cast<KtGenericLight *>(KiShaderGetData(shader));
  KtGonioLight *g = KiGonioLightCreate();
  float one = 1;
  g->emission = [](void *d, KtDouble, KtDouble) { return *static_cast<float *>(d); };
  g->emission_data = &one;
  g->power = 2;
  g->colour = {1, 1, 1};
  gl->render_data = g;
  const po::GonioAxes record = po::gonio_axes(g);
  Line a, b;
  ASSERT_EQ(a.set(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(shader)), 0u);
  ASSERT_EQ(b.set(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(shader)), 0u);
  const po::GonioAxes after = po::gonio_axes(g);
  EXPECT_EQ(std::memcmp(&record, &after, sizeof record), 0);
  for (const Line *l : {&a, &b}) {
    EXPECT_EQ(l->rd->gonio_mode, 1u);
    EXPECT_EQ(l->rd->axes.H0.x, -record.H0.x);
    EXPECT_EQ(l->rd->axes.H90.y, -record.H90.y);
    EXPECT_EQ(l->rd->colour.g, 2.0f) << "power times colour";
    EXPECT_GT(l->rd->luminous_power, 0);
  }
  gl->render_data = nullptr;
  KiShaderDestroy(shader);
  KiGonioLightFree(g);
}

TEST_F(LineGonio, PrerenderFailuresKeepNoSegment) {
  // No segment, and segments too short together.
  auto point = poly_line({{0, 0, 0}}, true);
  auto tiny = poly_line({{0, 0, 0}, {1e-6f, 0, 0}}, true);
  {
    Line l;
    EXPECT_EQ(l.prepare(point->p), kBad);
    EXPECT_EQ(l.rd->roots, nullptr);
    Line t;
    EXPECT_EQ(t.prepare(tiny->p), 0x102u);
    EXPECT_EQ(t.rd->roots, nullptr);
    EXPECT_EQ(t.rd->root_count, 0u);
    Line none;
    EXPECT_EQ(none.prepare(nullptr), 0x40000002u);
  }
  // Every allocation failing in turn: the trees and records made so far go back (the
  // leak check of the sanitizer build sees them otherwise).
  auto e = poly_line({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, false);
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const auto runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
      Line l;
      if (!l.rd) return;  // the render data itself was not made
      const KtStatus s = l.prepare(e->p);
      if (ki::fault::injected(site) > 0) {
        EXPECT_NE(s, 0u) << n;
        EXPECT_EQ(l.rd->roots, nullptr) << n;
        EXPECT_EQ(l.rd->ring, nullptr) << n;
      }
    });
    EXPECT_GT(runs, 0u);
  }
  Line again;
  ASSERT_EQ(again.prepare(e->p), 0u);
  ASSERT_EQ(again.prepare(e->p), 0u) << "prepared again from nothing";
  EXPECT_EQ(again.rd->root_count, 4u);
}

TEST_F(LineGonio, OnlyPolyLineGeometryIsValid) {
  auto line = poly_line({{0, 0, 0}, {1, 0, 0}}, true);
  Emitter panel(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(panel, 0, 0, 1, 1, 1);
  EXPECT_EQ(KiLineGonioValidatePrimitive(line->p), 0u);
  EXPECT_EQ(KiLineGonioValidatePrimitive(panel.p), kBad);
  EXPECT_EQ(KiLineGonioValidatePrimitive(nullptr), kBad);
}

TEST(LineGonioLists, FreeListsAreMadeOnceAndEndedOnce) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  po::Utilities<4> block{};
  EXPECT_EQ(po::ks_po_lgutl_term(&block), kBad) << "not made";
  ASSERT_EQ(po::ks_po_lgutl_init(&block), 0u);
  EXPECT_EQ(block.ready, 1u);
  EXPECT_EQ(po::ks_po_lgutl_init(&block), kBad) << "made already";
  EXPECT_EQ(po::ks_po_lgutl_init(nullptr), kBad);
  EXPECT_EQ(po::ks_po_lgutl_term(&block), 0u);
  EXPECT_EQ(block.ready, 0u);
  // A list left over, and a list that cannot be made.
  block.lists[2] = KiFreeListCreate(0x4C0009u, 16);
  EXPECT_EQ(po::ks_po_lgutl_init(&block), 0x40000002u);
  KiFreeListDestroy(block.lists[0]);
  KiFreeListDestroy(block.lists[1]);
  KiFreeListDestroy(block.lists[2]);
  block = {};
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    const KtStatus s = po::ks_po_lgutl_init(&block);
    if (ki::fault::injected(ki::fault::Site::allocate) > 0) {
      EXPECT_EQ(s, 0x20000006u);
      for (KtFreeList l : block.lists) EXPECT_EQ(l, nullptr);
    }
  }
  if (!block.ready) {
    ASSERT_EQ(po::ks_po_lgutl_init(&block), 0u);
  }
  KtFreeList lost = block.lists[3];
  block.lists[3] = nullptr;
  EXPECT_EQ(po::ks_po_lgutl_term(&block), 0x40000002u) << "a list missing";
  EXPECT_EQ(block.ready, 1u);
  KiFreeListDestroy(lost);
}

}  // namespace

namespace {

// The shadow map is an area-light map of the line with the goniometric light's shadow
// settings: a setting that cannot be read, or an area map that cannot be made (this
// kernel has no depth pass to render it with), is passed on without a map.
TEST_F(LineGonio, TheShadowMapPassesOnWhatStopsIt) {
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
  KtShader *sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
  ASSERT_TRUE(shader && sky);
  auto line = poly_line({{0, 0, 1}, {1, 0, 1}}, true);
  _data unused = ki::data_none();
  const KtStatus missing = KiShaderGetArg(sky, "shadow resolution", &unused);
  KtShadowMap *map = nullptr;
  if (missing != 0) {
    EXPECT_EQ(KiLightLineGonioShadowMapCreate(nullptr, sky, line->p, &map), missing);
  }
  EXPECT_EQ(map, nullptr);
  EXPECT_TRUE(KI_FAILED(KiLightLineGonioShadowMapCreate(nullptr, shader, line->p, &map)));
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(KiLightLineGonioShadowMapCreate(nullptr, nullptr, line->p, &map), kBad);
  EXPECT_EQ(KiLightLineGonioShadowMapCreate(nullptr, shader, line->p, nullptr), kBad);
  KiShaderDestroy(sky);
  KiShaderDestroy(shader);
}

}  // namespace
