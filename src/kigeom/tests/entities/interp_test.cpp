// Vertex tables and interpolation.

#include <array>
#include <cmath>
#include <thread>

#include "geom_test.h"
#include "ki_fault.hpp"
#include "ki_thread_exit_probe.h"

namespace {

using geomtest::entity_ptr;
using geomtest::GeomTest;
using geomtest::make_entity;

using F3 = std::array<float, 3>;

// Checks vertex interpolation by writing property bytes straight into vertices, calling an
// interpolation function and comparing the target's bytes. The helpers find a property through
// entity_ptr, so the property setters and getters play no part in the results. The contents decide
// which function serves: a fast one for some sets of properties, the general KiVertexInterpolate
// for the others, and the choice changes when a property's call-back changes. Further tests cover
// sources with another layout, tables kept for each thread, and a failed allocation.
void put(KtPrim *p, KtVert *v, KtNat32 code, const void *value, size_t size) {
  std::memcpy(entity_ptr(p, pg::kVert, v, code), value, size);
}
// Copies exactly three floats, so the code must name a property at least that large that the
// contents of p hold.
F3 get3(KtPrim *p, KtVert *v, KtNat32 code) {
  F3 out;
  std::memcpy(out.data(), entity_ptr(p, pg::kVert, v, code), sizeof out);
  return out;
}
KtVert *vertex(KtPrim *p) { return static_cast<KtVert *>(make_entity(p, pg::kVert)); }

TEST_F(GeomTest, InterpolationSumsCopiesAndRenormalises) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_FLAGS, KI_VERT_PROPERTY_COLOUR};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(3, codes), 1);
  KtVert *a = vertex(p), *b = vertex(p), *d = vertex(p);
  const F3 wa{0, 0, 0}, wb{2, 4, 6}, na{0, 0, 2}, nb{0, 0, -2}, ca{1, 0, 0}, cb{0, 1, 0};
  // The two values share no bits, so a result taken from a, from b, or mixed from both can be told
  // apart.
  const KtBitfield fa = 0x11, fb = 0x22;
  put(p, a, KI_VERT_PROPERTY_WORLD, &wa, sizeof wa);
  put(p, b, KI_VERT_PROPERTY_WORLD, &wb, sizeof wb);
  put(p, a, KI_VERT_PROPERTY_NORMAL, &na, sizeof na);
  put(p, b, KI_VERT_PROPERTY_NORMAL, &nb, sizeof nb);
  put(p, a, KI_VERT_PROPERTY_COLOUR, &ca, sizeof ca);
  put(p, b, KI_VERT_PROPERTY_COLOUR, &cb, sizeof cb);
  put(p, a, KI_VERT_PROPERTY_FLAGS, &fa, sizeof fa);
  put(p, b, KI_VERT_PROPERTY_FLAGS, &fb, sizeof fb);
  KtVert *vs[2] = {a, b};
  const float half[2] = {0.5f, 0.5f};
  // This set of properties has no fast function, so the contents name the general one, and the
  // calls below go the way that a user of the contents would.
  ASSERT_EQ(KiContentsGetVertexInterpolateFunc(p->contents), KiVertexInterpolate);
  EXPECT_EQ(KiVertexInterpolate(p, nullptr, 2, vs, half, d), 0u);
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_WORLD), (F3{1, 2, 3}));
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_COLOUR), (F3{0.5f, 0.5f, 0}));
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_NORMAL), (F3{0, 0, 1}));  // opposite normals: the first's, normalised
  KtBitfield fd = 0;
  std::memcpy(&fd, entity_ptr(p, pg::kVert, d, KI_VERT_PROPERTY_FLAGS), sizeof fd);
  EXPECT_EQ(fd, fa);  // equal weights: the first
  // A copied property follows the vertex of greatest weight, now b with 0.75. The normals sum to
  // 0.25 * 2 - 0.75 * 2 = -1 along z, which is not zero, so the fallback to the first vertex is
  // not used.
  const float more_b[2] = {0.25f, 0.75f};
  KiVertexInterpolate(p, nullptr, 2, vs, more_b, d);
  std::memcpy(&fd, entity_ptr(p, pg::kVert, d, KI_VERT_PROPERTY_FLAGS), sizeof fd);
  EXPECT_EQ(fd, fb);
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_NORMAL), (F3{0, 0, -1}));
  EXPECT_EQ(KiVertexInterpolate(nullptr, nullptr, 2, vs, half, d), 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, FastFunctionsInterpolateTheirProperties) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(2, codes), 1);
  KtVertexInterpolateFunc f = KiContentsGetVertexInterpolateFunc(p->contents);
  ASSERT_EQ(f, ks_pg_vert_interp_nrm_tex);
  KtVert *v[4], *d = vertex(p);
  for (int i = 0; i < 4; ++i) {
    v[i] = vertex(p);
    const F3 w{float(i), float(2 * i), 0};
    const F3 n{0, 1, 0};
    const float t[2] = {float(i), 1};
    put(p, v[i], KI_VERT_PROPERTY_WORLD, &w, sizeof w);
    put(p, v[i], KI_VERT_PROPERTY_NORMAL, &n, sizeof n);
    put(p, v[i], KI_VERT_PROPERTY_TEXCOORDS, t, sizeof t);
  }
  // Quarter weights are exact in float, so exact comparison works: x is (0+1+2+3)/4 = 1.5 and y is
  // (0+2+4+6)/4 = 3.
  const float w4[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  EXPECT_EQ(f(p, nullptr, 4, v, w4, d), 0u);
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_WORLD), (F3{1.5f, 3, 0}));
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_NORMAL), (F3{0, 1, 0}));
  float t[2];
  std::memcpy(t, entity_ptr(p, pg::kVert, d, KI_VERT_PROPERTY_TEXCOORDS), sizeof t);
  EXPECT_FLOAT_EQ(t[0], 1.5f);
  EXPECT_FLOAT_EQ(t[1], 1.0f);
  // With another count only the first two take part; one vertex reads no further.
  const float w2[2] = {0.5f, 0.5f};
  f(p, nullptr, 2, v, w2, d);
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_WORLD), (F3{0.5f, 1, 0}));
  const float w1[1] = {1.0f};
  // The array and the weights hold one entry each, so reading a second would go past their ends.
  // Using v[3] gives (3, 6, 0), which no earlier call left in d.
  KtVert *one[1] = {v[3]};
  f(p, nullptr, 1, one, w1, d);
  EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_WORLD), (F3{3, 6, 0}));
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, InterpolatingFromOtherContentsReadsTheSourcesOwnOffsets) {
  // The source layout holds texture coordinates ahead of the colour; the target not.
  const KtNat32 target_codes[] = {KI_VERT_PROPERTY_COLOUR};
  const KtNat32 source_codes[] = {KI_VERT_PROPERTY_COLOUR, KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_SCREEN};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(1, target_codes), 1);
  KtPrim *q = KiPrimitiveCreate(KiContentsMatch(3, source_codes), 1);
  // The test depends on this difference. With equal offsets, reading the source vertices at the
  // target's offset would also give the right colour.
  ASSERT_NE(KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_COLOUR),
            KiContentsFindOffset(q->contents, KI_VERT_PROPERTY_COLOUR));
  KtVert *a = vertex(q), *b = vertex(q), *d = vertex(p);
  const F3 ca{1, 0, 0}, cb{0, 0, 1}, wa{1, 1, 1}, wb{3, 3, 3};
  put(q, a, KI_VERT_PROPERTY_COLOUR, &ca, sizeof ca);
  put(q, b, KI_VERT_PROPERTY_COLOUR, &cb, sizeof cb);
  put(q, a, KI_VERT_PROPERTY_WORLD, &wa, sizeof wa);
  put(q, b, KI_VERT_PROPERTY_WORLD, &wb, sizeof wb);
  KtVert *vs[2] = {a, b};
  const float half[2] = {0.5f, 0.5f};
  for (int round = 0; round < 2; ++round) {  // the second uses the thread's cached pair
    EXPECT_EQ(KiVertexInterpolate(p, q, 2, vs, half, d), 0u);
    EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_COLOUR), (F3{0.5f, 0, 0.5f}));
    EXPECT_EQ(get3(p, d, KI_VERT_PROPERTY_WORLD), (F3{2, 2, 2}));
  }
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}

// On a thread of its own the pair's table is the thread's, kept without a thread-local
// object the C library must register a destructor for (a registration that ends the
// process when memory is short), as is the array of property codes; and a table that
// cannot be made is a want of memory, not an interpolation done.
TEST_F(GeomTest, AThreadsTablesNeedNoThreadExitRegistrationAndAMissingOneIsAWantOfMemory) {
  const KtNat32 target_codes[] = {KI_VERT_PROPERTY_COLOUR};
  const KtNat32 source_codes[] = {KI_VERT_PROPERTY_COLOUR, KI_VERT_PROPERTY_TEXCOORDS};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(1, target_codes), 1);
  KtPrim *q = KiPrimitiveCreate(KiContentsMatch(2, source_codes), 1);
  KtVert *a = vertex(q), *b = vertex(q), *d = vertex(p);
  KtVert *vs[2] = {a, b};
  const float half[2] = {0.5f, 0.5f};
  // The probe runs the calls on a thread and returns how many exit registrations they caused. The
  // property match is made there too, because its array of codes is also kept by the thread.
  const int registered = kitest::thread_exit_registrations([&] {
    EXPECT_EQ(KiVertexInterpolate(p, q, 2, vs, half, d), 0u);
    KtNat32 count = 0, *codes = nullptr;
    EXPECT_EQ(KiPropertiesMatch(p->contents, &count, &codes), 0u);
    EXPECT_GT(count, 0u);
  });
  EXPECT_EQ(registered, 0);
  // A new thread has no table yet for the pair p and q, so the call has to allocate one and meets
  // the forced failure. On a thread that had already made the table, no allocation need happen.
  // The join keeps the primitives alive until the thread is done.
  std::thread([&] {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KiVertexInterpolate(p, q, 2, vs, half, d), KI_STATUS_NO_MEMORY);
  }).join();
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}

int g_custom_calls = 0;
// Adds the number of vertices rather than 1, so the total shows both that the call came and what
// count was passed. It writes nothing to the target.
KtStatus custom(KtPrim *, KtNat32 n, KtVert **, const KtFloat *, KtVert *) {
  g_custom_calls += static_cast<int>(n);
  return 0;
}

TEST_F(GeomTest, CustomFunctionsAndMarkerChanges) {
  const KtNat32 code = KiVertexDeclareProperty("kigeom:custom:1120", KI_TYPE_FLOAT, 1);
  // 0x460 is 1120, the number at the end of the declared name.
  ASSERT_EQ(code, 0x460u);
  ASSERT_EQ(KiPropertySetCallBack(code, 21, ki::as_func(custom)), 0u);
  const KtNat32 codes[] = {code, KI_VERT_PROPERTY_NORMAL};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(2, codes), 1);
  // A property with an interpolation function of its own, set as call-back 21, cannot be served by
  // a fast function, so the general one is chosen even though the normal alone has a fast one.
  EXPECT_EQ(KiContentsGetVertexInterpolateFunc(p->contents), KiVertexInterpolate);
  KtVert *a = vertex(p), *d = vertex(p);
  KtVert *vs[1] = {a};
  const float one[1] = {1};
  KiVertexInterpolate(p, nullptr, 1, vs, one, d);
  EXPECT_EQ(g_custom_calls, 1);
  // Taking the function away rebuilds the table in place: the fast function serves.
  ASSERT_EQ(KiPropertySetCallBack(code, 21, nullptr), 0u);
  // The contents were made before the call-back was removed, so this shows that existing contents
  // are updated, not just ones matched later.
  EXPECT_EQ(KiContentsGetVertexInterpolateFunc(p->contents), ks_pg_vert_interp_nrm);
  KiVertexInterpolate(p, nullptr, 1, vs, one, d);
  EXPECT_EQ(g_custom_calls, 1);
  // The colour made linear again or not at all.
  const KtNat32 colour[] = {KI_VERT_PROPERTY_COLOUR};
  KtContents *c = KiContentsMatch(1, colour);
  EXPECT_EQ(KiContentsGetVertexInterpolateFunc(c), KiVertexInterpolate);
  // Colour has its own function to begin with, which is why its contents started with the general
  // one. Without it, the function for the world position alone is chosen.
  ASSERT_EQ(KiPropertySetCallBack(KI_VERT_PROPERTY_COLOUR, 21, nullptr), 0u);
  EXPECT_EQ(KiContentsGetVertexInterpolateFunc(c), ks_pg_vert_interp_world);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, ParametricDerivativesAreInterpolatedAsUnitVectorsAndLengths) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_PARAMETRICCHANGE, KI_VERT_PROPERTY_PARAMETRICDERIVS};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(2, codes), 1);
  EXPECT_EQ(p->contents->vertex_table->custom, 1u);
  KtVert *a = vertex(p), *b = vertex(p), *d = vertex(p);
  // Each change value is the length belonging to one of the two unit vectors in derivs. The first
  // pair gives 0.5 * 2 * (1,0,0) + 0.5 * 2 * (0,1,0) = (1,1,0), of length sqrt(2); averaging the
  // lengths alone would give 2. The second gives 0.5 * 1 * (0,1,0) + 0.5 * 3 * (0,1,0) = (0,2,0),
  // of length 2.
  const float change_a[2] = {2, 1}, change_b[2] = {2, 3};
  const float derivs_a[6] = {1, 0, 0, 0, 1, 0}, derivs_b[6] = {0, 1, 0, 0, 1, 0};
  put(p, a, KI_VERT_PROPERTY_PARAMETRICCHANGE, change_a, sizeof change_a);
  put(p, b, KI_VERT_PROPERTY_PARAMETRICCHANGE, change_b, sizeof change_b);
  put(p, a, KI_VERT_PROPERTY_PARAMETRICDERIVS, derivs_a, sizeof derivs_a);
  put(p, b, KI_VERT_PROPERTY_PARAMETRICDERIVS, derivs_b, sizeof derivs_b);
  KtVert *vs[2] = {a, b};
  const float half[2] = {0.5f, 0.5f};
  KiVertexInterpolate(p, nullptr, 2, vs, half, d);
  float change[2], derivs[6];
  std::memcpy(change, entity_ptr(p, pg::kVert, d, KI_VERT_PROPERTY_PARAMETRICCHANGE), sizeof change);
  std::memcpy(derivs, entity_ptr(p, pg::kVert, d, KI_VERT_PROPERTY_PARAMETRICDERIVS), sizeof derivs);
  EXPECT_FLOAT_EQ(change[0], std::sqrt(2.0f));  // |(1, 1, 0)|
  EXPECT_FLOAT_EQ(change[1], 2.0f);             // |(0, 2, 0)|
  EXPECT_FLOAT_EQ(derivs[0], 1 / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(derivs[1], 1 / std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(derivs[4], 1.0f);
  KiPrimitiveDestroy(p);
}

}  // namespace
