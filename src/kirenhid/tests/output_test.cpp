// Output lists: chains of stored vectors as polylines with their edge records,
// parameters and world points, circles and arcs, and the buffers behind them.

#include <cmath>
#include <cstring>

#include "ki_fault.hpp"
#include "store_support.h"

namespace {

using namespace hltest;

// Each test builds vectors by hand, links them with chain(), sends them through flush() and reads
// what reached the driver from g_driver. That record accumulates, so a test that loops over cases
// resets it before it indexes shapes from 0.
class OutputTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    start();
  }
  // A chain linked through next, in the given order, each vector running from its
  // start to its end.
  static hl::KtHlVector *chain(std::initializer_list<hl::KtHlVector *> vs) {
    // tail points at the link to fill next, so the first vector needs no special case and an empty
    // list gives null. The last vector's own next is left as it was. Here kVecReversed set means
    // that the chain runs through the vector from start to end; a test that wants the other
    // direction clears the bit after this call.
    hl::KtHlVector *first = nullptr, **tail = &first;
    for (hl::KtHlVector *v : vs) {
      v->flags |= hl::kVecReversed;
      *tail = v;
      tail = &v->next;
    }
    return first;
  }
  // n is the number of vectors to take from first, and it must match the chain or be a shorter
  // prefix of it. The flag word is fixed to visible, with no edge and no chain record.
  static KtStatus flush(hl::KtHlVector *first, KtNat32 n, KtPrim *prim = nullptr) {
    return hl::ks_hl_flush_output_list(prim, nullptr, KI_HL_EDGE_VISIBLE, nullptr, first, nullptr, n);
  }
};

// Three vectors have two inner joints, so a polyline has 4 points when both are kept and 2 when
// both are dropped. The bends are given in units of the tolerance: 0.05 of it is flat enough to
// drop, 0.5 is not.
TEST_F(OutputTest, StraightJointsAreDroppedAndCornersKept) {
  const float tol = hl::hl_tolerance();
  struct Case {
    float y2, y3;  // of the second and third vector's far ends
    float w;
    size_t points;
  } cases[] = {
      {0.5f + 0.05f * tol, 0.5f, 1.0f, 2},  // within 0.1 x the tolerance
      {0.5f + 0.5f * tol, 0.5f, 1.0f, 4},   // both joints bend
      {0.5f, 0.5f, 2.0f, 2},                // perspective: judged on the stored points
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.y2 << " w " << c.w);
    g_driver = Driver{};
    hl::KtHlVector *a = vec(0.1f, 0.5f, 0.3f, 0.5f), *b = vec(0.3f, 0.5f, 0.5f, c.y2), *d = vec(0.5f, c.y2, 0.7f, c.y3);
    for (hl::KtHlVector *v : {a, b, d}) v->start[3] = v->end[3] = c.w;
    // Must follow the loop above, which gives every end the case's w. In the third case the chain
    // then starts at w 1 and goes on at w 2, yet stays straight in the stored coordinates, so its
    // joints must still go.
    a->start[3] = 1.0f;  // a projective chain: the w differ along it
    hl::KtHlVector *first = chain({a, b, d});
    EXPECT_EQ(flush(first, 3), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 1u);
    const Shape &s = g_driver.shapes[0];
    EXPECT_EQ(s.type, KtBitfield(KI_HL_PRIM_LINE_SCREEN));
    ASSERT_EQ(s.points.size(), c.points);
    // Homogeneous copies go out; the stored points stay divided.
    EXPECT_FLOAT_EQ(s.points.back()[0], 0.7f * c.w);
    // With w 2 the last point goes out as x = 0.7 x 2 = 1.4. The check on d->end just below shows
    // that the multiplication was made on a copy.
    EXPECT_FLOAT_EQ(s.points.back()[3], c.w);
    EXPECT_FLOAT_EQ(d->end[0], 0.7f);
    hl::ks_hl_clean_output_list(first, nullptr, 1);
  }
}

TEST_F(OutputTest, RightAngleGivesThreePointsAndTwoEdgeRecords) {
  // The driver records edge_calls only through this hook, so it has to be in place before the
  // flush.
  hook(KI_CB_HL_POLYLINE_EDGES, ki::as_func(drv_polyline_edges));
  // b is stored from (0.5, 0.5) to (0.5, 0.1), against the direction of the chain: its end, not
  // its start, meets the end of a.
  hl::KtHlVector *a = vec(0.1f, 0.1f, 0.5f, 0.1f), *b = vec(0.5f, 0.5f, 0.5f, 0.1f);
  b->id = 9;
  hl::KtHlVector *first = chain({a, b});
  // Has to come after chain(), which sets the bit on every vector. The extra 0x800 must not reach
  // the driver: the edge record below is expected to hold the visible flag alone.
  b->flags = (b->flags & ~hl::kVecReversed) | 0x800;  // runs end to start; a working bit
  EXPECT_EQ(flush(first, 2), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 1u);
  const Shape &s = g_driver.shapes[0];
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_FLOAT_EQ(s.points[2][1], 0.5f);
  ASSERT_EQ(g_driver.edge_calls.size(), 1u);
  const auto &e = g_driver.edge_calls[0];
  ASSERT_EQ(e.size(), 2u);
  // The record follows the chain's direction, not the stored one, so b's start and end come out
  // swapped: y goes from 0.1 to 0.5.
  EXPECT_FLOAT_EQ(e[1].start[1], 0.1f);
  EXPECT_FLOAT_EQ(e[1].end[1], 0.5f);
  EXPECT_EQ(e[1].id, 9u);
  EXPECT_EQ(e[1].flags, KI_HL_EDGE_VISIBLE);
  EXPECT_EQ(e[0].flags, KI_HL_EDGE_VISIBLE);
  // Parametric output is not switched on in this test, and -1 marks parameters that are not given.
  for (float p : e[0].parameters) EXPECT_EQ(p, -1.0f);
  hl::ks_hl_clean_output_list(a, nullptr, 1);
}

TEST_F(OutputTest, PieceOfTheChainsPrimitiveComesFromTheAlternative) {
  hook(KI_CB_HL_POLYLINE_EDGES, ki::as_func(drv_polyline_edges));
  set(KI_CTL_HL_PARAMETRIC, ki::data_bool(1));
  KtPrim *mine = prim(), *theirs = prim();
  hl::KtHlVector *a = vec(0.1f, 0.1f, 0.5f, 0.1f, KI_HL_EDGE_VISIBLE, 0.5f, 0.5f, mine);
  hl::KtHlVector *b = vec(0.5f, 0.1f, 0.5f, 0.5f, KI_HL_EDGE_VISIBLE, 0.5f, 0.5f, theirs);
  // The alternative covers the same stretch as b but with depths 0.25 to 0.75 instead of 0.5, so
  // the depth of the last point tells which of the two was used.
  hl::KtHlVector *alt = vec(0.5f, 0.1f, 0.5f, 0.5f, KI_HL_EDGE_VISIBLE, 0.25f, 0.75f, mine);
  alt->id = 4;
  const float params[4] = {0.0f, 0.25f, 1.0f, 0.75f};
  std::memcpy(alt->parameters, params, sizeof params);
  b->alternative = alt;
  // The chain is flushed for mine, while b itself belongs to theirs; that mismatch makes the
  // output turn to b's alternative. chain() marks only a and b, and the last point expected is
  // still the alternative's end, the one that lies on b's end.
  EXPECT_EQ(flush(chain({a, b}), 2, mine), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 1u);
  const Shape &s = g_driver.shapes[0];
  EXPECT_EQ(s.type, KtBitfield(KI_HL_PRIM_LINE_SCREEN | KI_HL_PRIM_PARAMETRIC));
  ASSERT_EQ(s.points.size(), 3u);
  EXPECT_FLOAT_EQ(s.points[2][2], 0.75f);  // the alternative's depth
  const auto &e = g_driver.edge_calls.at(0);
  ASSERT_EQ(e.size(), 2u);
  // Primitive, id and parameters must all come from the alternative too, not just the coordinates.
  EXPECT_EQ(e[1].primitive, mine);
  EXPECT_EQ(e[1].id, 4u);
  EXPECT_FLOAT_EQ(e[1].parameters[1], 0.25f);
  EXPECT_FLOAT_EQ(e[1].parameters[3], 0.75f);
  hl::ks_hl_clean_output_list(a, nullptr, 1);
}

TEST_F(OutputTest, WorldOutputUnprojectsOrCopies) {
  set(KI_CTL_HL_WORLD_OUTPUT, ki::data_bool(1));
  // When given is true the stored points already count as world points and are copied; otherwise
  // they are unprojected through the view. The coordinates lie outside the 0 to 1 screen range, so
  // a copy is easy to tell from a projected point.
  for (bool given : {true, false}) {
    SCOPED_TRACE(given);
    g_driver = Driver{};
    set(KI_CTL_HL_CONT_WORLD_OUTPUT, ki::data_bool(given));
    hl::KtHlVector *a = vec(2.0f, 3.0f, 4.0f, 3.0f, KI_HL_EDGE_VISIBLE, -5.0f, -5.0f);
    EXPECT_EQ(flush(chain({a}), 1), 0u);
    ASSERT_EQ(g_driver.shapes.size(), 1u);
    const Shape &s = g_driver.shapes[0];
    EXPECT_EQ(s.type, KtBitfield(KI_HL_PRIM_LINE_WORLD));
    // World points have three components, without the w that screen points carry.
    ASSERT_EQ(s.points.size(), 2u);
    if (given) {
      EXPECT_EQ(s.points[0], (std::vector<float>{2.0f, 3.0f, -5.0f}));
    } else {
      // The expected point comes from the view's own unprojection, so the test does not depend on
      // the camera's settings.
      const KtHPoint h{2.0f, 3.0f, -5.0f, 1.0f};
      KtPoint w{};
      ASSERT_EQ(KiViewProjectScreenToWorld(&h, &w), 0u);
      EXPECT_EQ(s.points[0], (std::vector<float>{w.x, w.y, w.z}));
    }
    hl::ks_hl_clean_output_list(a, nullptr, 1);
  }
}

TEST_F(OutputTest, CirclesAndArcsCarryTheirCentreFirst) {
  // With radius 0.1 the circle's second point is the centre moved along x, 0.5 + 0.1 = 0.6, and
  // the third entry holds the radius itself in its first component. An arc has its two end points
  // there instead: angle 0 gives (0.6, 0.4) and a quarter turn gives (0.5, 0.5).
  const float centre[4] = {0.5f, 0.4f, 0.3f, 1.0f};
  EXPECT_EQ(hl::ks_hl_flush_output_circle(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, nullptr, centre,
                                          0.1),
            0u);
  EXPECT_EQ(hl::ks_hl_flush_output_arc(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, nullptr, centre, 0.0,
                                       M_PI / 2, 0.1),
            0u);
  ASSERT_EQ(g_driver.shapes.size(), 2u);
  const Shape &c = g_driver.shapes[0], &a = g_driver.shapes[1];
  EXPECT_EQ(c.type, 0x2004u);
  EXPECT_EQ(c.points[0], (std::vector<float>{0.5f, 0.4f, 0.3f, 1.0f}));
  EXPECT_EQ(c.points[1], (std::vector<float>{0.6f, 0.4f, 0.3f, 1.0f}));
  EXPECT_FLOAT_EQ(c.points[2][0], 0.1f);
  EXPECT_EQ(a.type, 0x8004u);
  EXPECT_FLOAT_EQ(a.points[1][0], 0.6f);
  // A tolerance is needed here because the cosine of M_PI / 2 is not exactly 0 in floating point.
  EXPECT_NEAR(a.points[2][0], 0.5f, 1e-7f);
  EXPECT_FLOAT_EQ(a.points[2][1], 0.5f);
  // World form: the radius is the distance of the unprojected points.
  set(KI_CTL_HL_WORLD_OUTPUT, ki::data_bool(1));
  set(KI_CTL_HL_PARAMETRIC, ki::data_bool(1));
  const float p0[2] = {0, 0}, p1[2] = {1, 1};
  EXPECT_EQ(hl::ks_hl_flush_output_circle(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, p0, p1, centre, 0.1), 0u);
  // The driver record is not reset, so this is the third shape. c and a refer into the same
  // container and should not be read after this flush, which adds to it.
  const Shape &w = g_driver.shapes.at(2);
  EXPECT_EQ(w.type, 0x2008u | KI_HL_PRIM_PARAMETRIC);
  const double d = std::hypot(w.points[1][0] - w.points[0][0], w.points[1][1] - w.points[0][1],
                              w.points[1][2] - w.points[0][2]);
  EXPECT_NEAR(w.points[2][0], d, 1e-5);
}

// Global because the hook is a plain function without a context argument. It outlives a case, so
// it is cleared before each one.
std::vector<KtHlDrvEdge *> g_geometry_hook_calls;
KtStatus record_geometry_hook(KtHlDrvEdge *edge) {
  g_geometry_hook_calls.push_back(edge);
  return 0;
}

TEST_F(OutputTest, InAllEdgesModeTheChainsRecordSpeaksToTheDriver) {
  hook(KI_CB_HL_GEOMETRY, ki::as_func(record_geometry_hook));
  set(KI_CTL_HL_PRIM_GEOMETRY, ki::data_bool(1));
  set(KI_CTL_HL_EDGE_GEOMETRY, ki::data_bool(1));
  KtPrim *own = prim(), *member = prim();
  int own_edge = 0, member_edge = 0;
  KtHlDrvEdge record{};
  record.primitive = member;
  record.edge = &member_edge;
  // The extra bit lets the test see that the record's flag word goes out whole, in place of the
  // visible flag passed to the call.
  record.flags = KI_HL_EDGE_HIDDEN | 0x4u;
  const float centre[4] = {0.5f, 0.4f, 0.3f, 1.0f};
  struct Case {
    bool all_edges;
    KtHlDrvEdge *chain;
    void *prim, *edge;
    KtNat32 flags;
    bool hook_called;
  } cases[] = {
      {true, &record, member, &member_edge, record.flags, true},
      {false, &record, own, &own_edge, KI_HL_EDGE_VISIBLE, false},
      {true, nullptr, own, &own_edge, KI_HL_EDGE_VISIBLE, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "all edges " << c.all_edges << " chain " << (c.chain != nullptr));
    g_driver = Driver{};
    g_geometry_hook_calls.clear();
    set(KI_CTL_HL_ALL_EDGES, ki::data_bool(c.all_edges));
    // The last flag word sent starts each case at 0.
    hl::state().last_flags = 0;
    EXPECT_EQ(hl::ks_hl_flush_output_circle(own, &own_edge, KI_HL_EDGE_VISIBLE, c.chain, nullptr, nullptr, centre, 0.1),
              0u);
    EXPECT_EQ(g_driver.prim_geometry, (std::vector<void *>{c.prim}));
    ASSERT_EQ(g_driver.edge_geometry.size(), 1u);
    EXPECT_EQ(g_driver.edge_geometry[0], std::make_pair(c.prim, c.edge));
    EXPECT_EQ(g_driver.flags_sent, (std::vector<KtNat32>{c.flags}));
    EXPECT_EQ(g_geometry_hook_calls, c.hook_called ? std::vector<KtHlDrvEdge *>{&record} : std::vector<KtHlDrvEdge *>{});
    EXPECT_EQ(g_driver.shapes.size(), 1u);
  }
}

// A run's clip edges go out as hidden lines: only the sides on the view boundary,
// only when the output mask takes them with the hidden bit; all-edges mode sends none
// the mask refuses. A continuous run files them with its hidden lines.
TEST_F(OutputTest, ClippedEdgesGoOutAsHiddenLinesWhenTheMaskTakesThem) {
  // Points are stored divided, with their w beside them. The first edge's end (1, 0.8, 0.5) with w
  // 2 is therefore sent as (2, 1.6, 1, 2).
  const std::vector<hl::HlClipEdge> edges = {
      {nullptr, nullptr, KI_HL_EDGE_CLIP_X | KI_HL_EDGE_BOUNDARY, {1, 0.2, 0.5, 2}, {1, 0.8, 0.5, 2}},
      {nullptr, nullptr, KI_HL_EDGE_BOUNDARY, {0.2, 0.2, 0.5, 1}, {0.8, 0.2, 0.5, 1}},  // not on the boundary
  };
  // The hidden bit is added to the edge's own flags, which is why a mask of hidden alone is enough
  // to take it.
  const KtNat32 sent = KI_HL_EDGE_CLIP_X | KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_HIDDEN;
  struct Case {
    KtNat32 mask;
    bool all_edges;
    size_t lines;
  } cases[] = {{KI_HL_EDGE_VISIBLE, false, 0}, {KI_HL_EDGE_VISIBLE, true, 0}, {KI_HL_EDGE_HIDDEN, false, 1},
               {KI_HL_EDGE_CLIP_X, false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask << " all edges " << c.all_edges);
    set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(c.mask));
    set(KI_CTL_HL_ALL_EDGES, ki::data_bool(c.all_edges));
    g_driver = Driver{};
    // The third and fourth cases send the same flag word, so the remembered word is cleared to
    // make each case send its own.
    hl::state().last_flags = 0;
    EXPECT_EQ(hl::ks_hl_output_clipped_edges(edges), 0u);
    ASSERT_EQ(g_driver.shapes.size(), c.lines);
    if (!c.lines) continue;
    EXPECT_EQ(g_driver.flags_sent, std::vector<KtNat32>{sent});
    EXPECT_EQ(g_driver.shapes[0].type, KtBitfield(KI_HL_PRIM_LINE_SCREEN));
    EXPECT_EQ(g_driver.shapes[0].points[1], (std::vector<float>{2, 1.6f, 1, 2}));  // homogeneous
  }
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(0));
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(KI_HL_EDGE_HIDDEN));
  set(KI_CTL_HL_CONTINUOUS, ki::data_bool(1));
  g_driver = Driver{};
  EXPECT_EQ(hl::ks_hl_output_clipped_edges(edges), 0u);
  set(KI_CTL_HL_CONTINUOUS, ki::data_bool(0));
  // In a continuous run nothing goes to the driver at this point; the edge waits in the store's
  // hidden list, flagged the same way but with its end still divided, y 0.8 and not 1.6.
  EXPECT_TRUE(g_driver.shapes.empty());
  ASSERT_EQ(hl::store().hidden_count, 1u);
  EXPECT_EQ(hl::store().hidden->flags, sent);
  EXPECT_FLOAT_EQ(hl::store().hidden->end[1], 0.8f);
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(KI_HL_EDGE_VISIBLE));
}

TEST_F(OutputTest, EmptyChainsAndFailedBuffers) {
  hook(KI_CB_HL_POLYLINE_EDGES, ki::as_func(drv_polyline_edges));
  EXPECT_EQ(flush(nullptr, 0), 0u);
  EXPECT_TRUE(g_driver.shapes.empty());
  EXPECT_EQ(hl::ks_hl_reset_output_list(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, 1), 0u);
  EXPECT_TRUE(g_driver.shapes.empty());
  // The empty flush and the reset together reach the edge hook once, though neither sends a
  // polyline.
  EXPECT_EQ(g_driver.edge_calls.size(), 1u);
  // The buffers grow with the chain and are released by the output step.
  hl::KtHlVector *a = vec(0.1f, 0.1f, 0.5f, 0.1f), *b = vec(0.5f, 0.1f, 0.5f, 0.5f);
  EXPECT_EQ(flush(chain({a, b}), 2), 0u);
  // Two vectors meeting at a right angle need three points, and the edge buffer has the same
  // capacity.
  EXPECT_EQ(hl::store().screen_cap, 3u);
  EXPECT_EQ(hl::store().edge_cap, 3u);
  // a is still linked to b, so the count of 1 is what ends this chain. It needs less room, and the
  // capacity stays at 3: a flush does not shrink the buffers.
  EXPECT_EQ(flush(a, 1), 0u);
  EXPECT_EQ(hl::store().screen_cap, 3u);
  hl::ks_hl_clean_output_list(a, nullptr, 1);
  hl::ks_hl_output_hidpp();
  EXPECT_EQ(hl::store().screen_cap, 0u);
  EXPECT_EQ(hl::store().screen_buf, nullptr);
}

TEST_F(OutputTest, ABufferThatCannotBeHadEmitsNothing) {
  hook(KI_CB_HL_POLYLINE_EDGES, ki::as_func(drv_polyline_edges));
  set(KI_CTL_HL_PARAMETRIC, ki::data_bool(1));
  // With the edge hook and parametric output both on, a flush makes at least three allocations,
  // and each of the first three is made to fail in turn.
  for (std::uint64_t nth : {1u, 2u, 3u}) {
    // Buffers kept from an earlier flush would need no new allocation, and the chosen failure
    // would not be reached.
    hl::hl_free_output_buffers();
    hl::KtHlVector *a = vec(0.1f, 0.1f, 0.5f, 0.1f);
    {
      // Opened after the vector is made, so that the count covers the flush alone, and closed
      // before the clean-up below.
      ki::fault::Scope fail(ki::fault::Site::allocate, nth);
      EXPECT_EQ(flush(chain({a}), 1), KI_STATUS_NO_MEMORY) << nth;
    }
    // Holds for the second and third failure as well, when earlier buffers were already obtained:
    // the driver must hear nothing until all of them are there. The record is not reset between
    // passes, so output from any pass would show.
    EXPECT_TRUE(g_driver.shapes.empty());
    EXPECT_TRUE(g_driver.edge_calls.empty());
    hl::ks_hl_clean_output_list(a, nullptr, 1);
  }
}

}  // namespace
