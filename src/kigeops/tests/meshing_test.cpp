// Meshing call-backs and refinements: the records' states, criteria and references,
// the default hooks on small primitives, refinements on primitives and groups, and
// the working refinement a triangulation merges.

#include "go_prim_test.h"

namespace {

using namespace goprim;

// Exercises the call-back and refinement records, the default hooks that edit polygons, and the
// merge that builds the module's working refinement. The records are counted: the creator, a
// primitive or another record that names one holds a reference, so several tests destroy a record
// early and go on reading it through a remaining holder. Primitives come from the shared helpers,
// and results are read back as corner, vertex and polygon lists. Order matters inside the tests,
// since later expectations build on the states, counts and corners left by earlier steps.
struct Meshing : ::testing::Test {
  Kernel kernel;
  // A fatal failure here makes the framework skip the test body, so no test runs against a kernel
  // that did not start.
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Serves by its address alone: it is stored, read back and compared, and no pass in these tests
// runs it.
KtStatus my_swap(KtPrim *, KtPolygon *, KtVertexReference *, KtPolygon *, KtVertexReference *) { return 0; }

TEST_F(Meshing, CallBacksRecordWhatAClientSet) {
  KtMeshingCallBacks *c = KiMeshingCallBacksCreate();
  ASSERT_NE(c, nullptr);
  // A state of 2 means the hook exists but was not set, 1 means it was set, and 0 means there is
  // no such hook or no record.
  for (KtNat32 hook = 0x160001; hook <= 0x160004; ++hook) EXPECT_EQ(KiMeshingCallBacksCallState(c, hook), 2u) << hook;
  KtFunc f = nullptr;
  ASSERT_EQ(KiMeshingCallBacksGetCall(c, KI_MESHING_HOOK_EDGE_SWAP, &f), 0u);
  EXPECT_EQ(f, ki::as_func(KiMeshingEdgeSwap)) << "the default is there while not set";
  EXPECT_EQ(KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_EDGE_SWAP, ki::as_func(my_swap)), 0u);
  EXPECT_EQ(KiMeshingCallBacksCallState(c, KI_MESHING_HOOK_EDGE_SWAP), 1u);
  // The state follows the act of setting, not the pointer: this hook goes from 2 to 1 although
  // nothing callable was given.
  EXPECT_EQ(KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_TRI_PROPERTIES, nullptr), 0u);
  EXPECT_EQ(KiMeshingCallBacksCallState(c, KI_MESHING_HOOK_TRI_PROPERTIES), 1u) << "a null hook is set too";
  ASSERT_EQ(KiMeshingCallBacksGetCall(c, KI_MESHING_HOOK_EDGE_SWAP, &f), 0u);
  EXPECT_EQ(f, ki::as_func(my_swap));
  // 0x160005 is one past the last of the four hooks, so asking for its state gives 0 while setting
  // it gives an error.
  EXPECT_EQ(KiMeshingCallBacksCallState(c, 0x160005), 0u);
  EXPECT_EQ(KiMeshingCallBacksCallState(nullptr, 0x160001), 0u);
  EXPECT_EQ(KiMeshingCallBacksSetCall(c, 0x160005, nullptr), 0x40000012u);
  EXPECT_EQ(KiMeshingCallBacksGetCall(c, 0x160001, nullptr), 0x40000012u);

  KtMeshingCallBacks *copy = KiMeshingCallBacksCopy(c);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiMeshingCallBacksCallState(copy, KI_MESHING_HOOK_EDGE_SWAP), 1u);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiMeshingCallBacksDebug(c), 0u);
  ASSERT_EQ(diags.numbered(KI_DIAG_GEOPS_CALLBACKS).size(), 1u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(c), 0u);
  // Destroyed while a holder keeps it: usable still, and not destroyed twice.
  KtMeshingCallBacks *holder = nullptr;
  // Gives the copy a second holder beside its creator. Destroying it then drops the creator's
  // reference while the record stays in memory, which is what lets the next lines see the repeated
  // destroy refused and the dead state printed.
  ASSERT_EQ(ks_go_callbacks_assign(&holder, copy), 0u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(copy), 0u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(copy), 0x40000012u) << "destroyed once already";
  ASSERT_EQ(KiMeshingCallBacksDebug(copy), 0u);
  EXPECT_EQ(diags.numbered(KI_DIAG_GEOPS_CALLBACKS).back().strings.back(), "Dead");
  // Clearing the holder gives up the last reference, so the copy must not be touched after this.
  EXPECT_EQ(ks_go_callbacks_assign(&holder, nullptr), 0u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(nullptr), 0x40000012u);
}

TEST_F(Meshing, RefinementsHoldTheirCriteria) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  ASSERT_NE(r, nullptr);
  // Criteria are numbered 0 to 7; 8 is the first number that names none and gives state 0.
  for (KtNat32 c = 0; c < 8; ++c) EXPECT_EQ(KiMeshingRefinementCriterionState(r, c), 2u) << c;
  EXPECT_EQ(KiMeshingRefinementCriterionState(r, 8), 0u);
  _data d = ki::data_none();
  // An unset criterion can still be read and gives its default, here an edge length of 1.0.
  ASSERT_EQ(KiMeshingRefinementGetCriterion(r, 1, &d), 0u);
  EXPECT_EQ(d.type, KtType{KI_TYPE_DOUBLE});
  EXPECT_EQ(d.value.dbl, 1.0);
  ASSERT_EQ(KiMeshingRefinementGetCriterion(r, 6, &d), 0u);
  EXPECT_NE(d.value.boolean, 0u);

  kitest::DiagnosticCapture diags;
  // The type is right and the value alone is refused. The refusal must leave both the old value
  // and the unset state, as the reads below check.
  _data tiny = ki::data_double(1e-6);
  EXPECT_EQ(KiMeshingRefinementSetCriterion(r, 1, &tiny), 0x40000012u);
  ASSERT_EQ(diags.numbered(KI_DIAG_GEOPS_EDGE_LENGTH).size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_GEOPS_EDGE_LENGTH)[0].status, KtStatus{KI_STATUS_WARNING});
  ASSERT_EQ(KiMeshingRefinementGetCriterion(r, 1, &d), 0u);
  EXPECT_EQ(d.value.dbl, 1.0) << "kept";
  EXPECT_EQ(KiMeshingRefinementCriterionState(r, 1), 2u);

  // Wrong values and wrong types change nothing.
  struct {
    KtNat32 criterion;
    _data value;
  } refused[] = {{3, enumeration(3)}, {0, ki::data_int32(5)}, {5, ki::data_nat32(1)}, {2, ki::data_int32(1)},
                 {4, ki::data_nat32(0)}, {8, ki::data_nat32(0)}};
  // The first entry has the right type but a value past the range, as 2 is accepted further down;
  // the next four carry a wrong type, and the last names no criterion.
  for (auto &x : refused) {
    EXPECT_EQ(KiMeshingRefinementSetCriterion(r, x.criterion, &x.value), 0x40000012u) << x.criterion;
    // Compared with 1 rather than 2 because criterion 8 gives 0 while the others stay at 2.
    EXPECT_NE(KiMeshingRefinementCriterionState(r, x.criterion), 1u) << x.criterion;
  }
  EXPECT_EQ(KiMeshingRefinementSetCriterion(nullptr, 0, &d), 0x40000012u);
  EXPECT_EQ(KiMeshingRefinementSetCriterion(r, 0, nullptr), 0x40000012u);

  _data on = ki::data_bool(1), count = ki::data_nat32(40), swap = enumeration(2);
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, 2, &on), 0u);
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, 0, &count), 0u);
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, 3, &swap), 0u);
  // Criterion n has bit n in the low byte: 0, 2 and 3 are set, so 1 + 4 + 8 = 0x0D. Bit 1 is clear
  // because the tiny edge length was refused.
  EXPECT_EQ(r->flags & 0xFFu, 0x0Du);
  ASSERT_EQ(KiMeshingRefinementGetCriterion(r, 2, &d), 0u);
  // A true boolean reads back as 0x10000, so callers should test it against zero and not against
  // 1.
  EXPECT_EQ(d.value.boolean, 0x10000u);
  // Unsetting clears the bit but not the stored value, so a reader must ask for the state to know
  // whether the 2 still counts.
  EXPECT_EQ(KiMeshingRefinementUnSetCriterion(r, 3), 0u);
  EXPECT_EQ(KiMeshingRefinementCriterionState(r, 3), 2u);
  ASSERT_EQ(KiMeshingRefinementGetCriterion(r, 3, &d), 0u);
  EXPECT_EQ(d.value.enumeration, 2u) << "the value stays";

  // The call-backs are held by each refinement that names them.
  KtMeshingCallBacks *c = KiMeshingCallBacksCreate();
  _data cb = ki::data_ptr(c);
  // The count goes from 1 for the creator to 2 for r, then to 3 when r is copied. Destroying c
  // leaves 2 and destroying the copy leaves 1, so c can still be read through r.
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, 4, &cb), 0u);
  KtMeshingRefinement *copy = KiMeshingRefinementCopy(r);
  EXPECT_EQ(c->refs, 3);
  EXPECT_EQ(KiMeshingCallBacksDestroy(c), 0u);
  EXPECT_EQ(KiMeshingRefinementDebug(r), 0u);
  ASSERT_EQ(diags.numbered(KI_DIAG_GEOPS_REFINEMENT).size(), 1u);
  EXPECT_EQ(KiMeshingRefinementDestroy(copy), 0u);
  EXPECT_EQ(c->refs, 1);
  // Destroyed while a primitive names it: not destroyed twice.
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
  // The primitive's reference keeps r in memory after the first destroy, so the second can be
  // refused. Destroying the primitive afterwards lets go of that reference.
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, r), 0u);
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0x40000012u);
  KiPrimitiveDestroy(p);
}

TEST_F(Meshing, PrimitivesAndGroupsNameRefinements) {
  KtPrim *a = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
  KtPrim *b = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  KtPrim *group = KiPrimitiveCreateGroup(list);
  ASSERT_NE(group, nullptr);
  // Setting it on the group passes it to the members. The count of 3 is the creator, a and b, so
  // the group itself takes no reference.
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(group, r), 0u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(a), r);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(b), r);
  EXPECT_EQ(r->refs, 3);
  // A copy shares it; the destroyed refinement lives on with its holders.
  KtPrim *copy = KiPrimitiveCopy(a, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(copy), r);
  EXPECT_EQ(r->refs, 4);
  // From 4 the count falls to 3 here, to 2 when the copy goes and to 1 when a is cleared, which
  // leaves b as the last holder.
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(a), r);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(r->refs, 2);
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(a, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(a), nullptr);
  EXPECT_EQ(r->refs, 1);

  // Kinds that carry none, and a group without members.
  EXPECT_EQ(KiPrimitiveSetMeshingRefinement(nullptr, r), 0x40000012u);
  KtPrim *line = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLY_LINE);
  EXPECT_EQ(KiPrimitiveSetMeshingRefinement(line, r), 0x40000012u);
  KtPrim *empty = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_GROUP);
  EXPECT_EQ(KiPrimitiveSetMeshingRefinement(empty, r), 0x40000012u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(nullptr), nullptr);
  KiPrimitiveDestroy(line);
  KiPrimitiveDestroy(empty);
  KiPrimitiveDestroy(group);
}

TEST_F(Meshing, TheWorkingRefinementTakesThePrimitivesCriteriaOverTheDefaults) {
  GoVars *v = ks_go_vars();
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
  // The client default swaps every pair and keeps edges below 0.7.
  KtMeshingRefinement *client = refinement({{3, enumeration(1)}, {1, ki::data_double(0.7)}});
  _data d = ki::data_ptr(client);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_DEFAULT_REFINEMENT, &d), 0u);
  KtMeshingRefinement *own = refinement({{5, enumeration(2)}});
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, own), 0u);
  ASSERT_EQ(ks_go_meshref_merge(p), 0u);
  EXPECT_EQ(v->working->method, 2u);
  EXPECT_EQ(v->working->swap_mode, 1u);
  EXPECT_EQ(v->working->max_edge, 0.7);
  // The merged flags join both sources: bits 1 and 3 from the client default and bit 5 from the
  // primitive's own, so 2 + 8 + 32 = 0x2A.
  EXPECT_EQ(v->working->flags & 0xFFu, 0x2Au);
  // Without a client default, the module's: no swaps, edges of 1, its own call-backs.
  d = ki::data_ptr(nullptr);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_DEFAULT_REFINEMENT, &d), 0u);
  // Merging again must start afresh. The swap mode falls back from 1 to 0 and the edge length from
  // 0.7 to 1.0, while the method stays 2 because the primitive still names it.
  ASSERT_EQ(ks_go_meshref_merge(p), 0u);
  EXPECT_EQ(v->working->method, 2u);
  EXPECT_EQ(v->working->swap_mode, 0u);
  EXPECT_EQ(v->working->max_edge, 1.0);
  EXPECT_EQ(v->working->callbacks, v->module_callbacks);
  EXPECT_EQ(ks_go_meshref_merge(nullptr), 0x40000012u);
  KiMeshingRefinementDestroy(client);
  KiMeshingRefinementDestroy(own);
  KiPrimitiveDestroy(p);
}

TEST_F(Meshing, TheDefaultHooksSplitSwapAndBridge) {
  // Split: halfway between x = 0 and x = 2 with the mean of the normals.
  const std::vector<P3> normals = {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}};
  KtPrim *p = mesh({{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{0, 1, 2}}, &normals);
  KtPolygon *t = polygons(p)[0];
  auto *r = static_cast<KtVertexReference *>(ptr_at(t, offset(p, KI_POLY_PROPERTY_VREFS)));
  // Fractions this near an end are refused: on this edge of length 2 the new vertex would stand
  // 0.0001 from a corner. The null polygon and reference say that no neighbour shares the edge.
  EXPECT_EQ(KiMeshingEdgeSplit(p, t, r, nullptr, nullptr, 0.00005), nullptr);
  EXPECT_EQ(KiMeshingEdgeSplit(p, t, r, nullptr, nullptr, 0.99995), nullptr);
  KtVert *w = KiMeshingEdgeSplit(p, t, r, nullptr, nullptr, 0.5);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(position(p, w), (P3{1, 0, 0}));
  const P3 n = floats3(p, w, KI_VERT_PROPERTY_NORMAL);
  EXPECT_NEAR(n[1], n[2], 1e-6);  // the normalised mean of (0, 1, 0) and (0, 0, 1)
  EXPECT_NEAR(n[1], std::sqrt(0.5), 1e-6);
  // The split adds a corner in place and makes no new polygon, so the triangle is now a quad until
  // a bridge cuts it.
  ASSERT_EQ(corners(p, t).size(), 4u);
  EXPECT_EQ(corners(p, t)[1], w);
  EXPECT_EQ(vertices(p).size(), 4u);
  EXPECT_EQ(vertices(p)[1], w) << "right after the edge's first vertex";

  // Bridge: the quad (0, w, 1, 2) cut along w-2.
  auto *rw = r->next, *r2 = rw->next->next;
  KtPolygon *q = KiMeshingInsertBridge(p, t, rw, r2);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(polygons(p).size(), 2u);
  EXPECT_EQ(polygons(p)[1], q);
  std::vector<KtVert *> vs = vertices(p);
  // With w put in second, the vertex list is 0, w, 1, 2, so vs[2] is the old corner 1 and vs[3]
  // the old corner 2. The old polygon runs the cut from w to 2 and the new one from 2 to w, which
  // keeps both windings.
  EXPECT_EQ(corners(p, t), (std::vector<KtVert *>{w, vs[3], vs[0]}));
  EXPECT_EQ(corners(p, q), (std::vector<KtVert *>{vs[3], w, vs[2]}));
  EXPECT_EQ(KiMeshingInsertBridge(p, t, nullptr, r2), nullptr);

  // A cut whose far side has no plane (its corners on one line) is not made: the
  // polygon keeps its corners, and nothing of the new one is left.
  KtPrim *dent = mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 3}});
  KtPolygon *whole = polygons(dent)[0];
  const std::vector<KtVert *> before = corners(dent, whole);
  auto *r0 = static_cast<KtVertexReference *>(ptr_at(whole, offset(dent, KI_POLY_PROPERTY_VREFS)));
  // Counted once the primitive stands, so an equal count afterwards shows that the refused cut
  // gave back whatever items it took.
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  // Cutting from corner 0 to corner 2 would leave (2, 0, 1) on the far side, three points on the x
  // axis with no area and so no normal.
  EXPECT_EQ(KiMeshingInsertBridge(dent, whole, r0, r0->next->next), nullptr);
  EXPECT_EQ(corners(dent, whole), before);
  EXPECT_EQ(polygons(dent).size(), 1u);
  EXPECT_EQ(kitest::free_list_items_in_use(), in_use);
  KiPrimitiveDestroy(dent);

  KiPrimitiveDestroy(p);

  // Swap: (0, 2, 3) and (2, 0, 1) of a square share 0-2: they become (3, 1, 2) and (1, 3, 0).
  KtPrim *sq = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 2, 3}, {2, 0, 1}});
  KtPolygon *pt = polygons(sq)[0], *pq = polygons(sq)[1];
  std::vector<KtVert *> sv = vertices(sq);
  // Each reference stands for the edge from its corner to the next: at_0 runs 0 to 2 in the first
  // triangle, at_2 runs 2 to 0 in the second. The swap needs one from each, so passing at_0 twice
  // is refused.
  auto *at_0 = static_cast<KtVertexReference *>(ptr_at(pt, offset(sq, KI_POLY_PROPERTY_VREFS)));
  auto *at_2 = static_cast<KtVertexReference *>(ptr_at(pq, offset(sq, KI_POLY_PROPERTY_VREFS)));
  EXPECT_EQ(KiMeshingEdgeSwap(sq, pt, at_0, pq, at_0), 0x40000012u) << "not two triangles on one edge";
  EXPECT_EQ(KiMeshingEdgeSwap(sq, pt, nullptr, pq, at_2), 0x40000012u);
  ASSERT_EQ(KiMeshingEdgeSwap(sq, pt, at_0, pq, at_2), 0u);
  // The two polygon records are reused with new corners, and the shared edge is now 3-1, run in
  // opposite directions by the two.
  EXPECT_EQ(corners(sq, pt), (std::vector<KtVert *>{sv[3], sv[1], sv[2]}));
  EXPECT_EQ(corners(sq, pq), (std::vector<KtVert *>{sv[1], sv[3], sv[0]}));
  for (KtPolygon *x : {pt, pq}) EXPECT_GT(plane(sq, x)[2], 0.99f) << "windings kept";
  KiPrimitiveDestroy(sq);
}

}  // namespace
