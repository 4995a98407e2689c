// Intersection records and rings, the pick ray and the process over kept records,
// the accuracy of casts against shapes with closed-form hits, picks on two threads,
// and casts that run out of memory.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "gs_test.h"
#include "ki_fault.hpp"

namespace {

using namespace gstest;

// Each test gets a Kernel of its own. A fatal failure in SetUp keeps the test body from running,
// so no test works on a kernel that did not start. The RecordsMemory tests below are plain TESTs
// and repeat the start check, because they build their Kernel with a different argument.
struct Records : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

TEST_F(Records, ItemsConvertBetweenPrecisionsAsTheirKindsSay) {
  KtIntersection *r = KiIntersectionCreate();
  ASSERT_NE(r, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_USER_DATA, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_NULL) << "no user data yet";

  // A third has no exact binary form, so its double and float roundings differ. A value such as
  // 0.5 would read back the same from either precision and could not show which one the record
  // keeps.
  const double third = 1.0 / 3.0;
  v = ki::data_none();
  v.type = KI_TYPE_DOUBLE_POINT;
  v.value.dpoint = {third, -third, 2 * third};
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_POINT, &v), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_POINT, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_DOUBLE_POINT);
  EXPECT_EQ(v.value.dpoint.x, third) << "kept in double";
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_POINT_SINGLE, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_POINT);
  EXPECT_EQ(v.value.point.x, float(third));
  EXPECT_EQ(v.value.point.z, float(2 * third));

  v.type = KI_TYPE_DOUBLE_VECTOR;
  // Unlike the point, a normal given in double loses precision on the way in. The third comes back
  // as about 0.33333334, the float rounding widened to double, although the item asked for is the
  // double one.
  v.value.dvector = {third, 0, -1};
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_NORMAL_DOUBLE, &v), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_NORMAL_DOUBLE, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_DOUBLE_VECTOR);
  EXPECT_EQ(v.value.dvector.x, double(float(third))) << "stored in single precision";
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_NORMAL, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_VECTOR);
  EXPECT_EQ(v.value.vector.z, -1.0f);

  // The item is given as a float while the field compares equal to a double. 2.5 is exact in both,
  // so the comparison can be exact.
  v = ki::data_float(2.5f);
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_DISTANCE, &v), 0u);
  EXPECT_EQ(r->distance, 2.5);
  // The record's own address serves as the primitive here. Just the pointer's value is compared
  // after the round trip, so a real primitive is not needed.
  v = ki::data_ptr(r);
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_PRIMITIVE, &v), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_PRIMITIVE, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_POINTER);
  EXPECT_EQ(v.value.ptr, r);

  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = {0.25f, 0.5f, 0.75f};
  ASSERT_EQ(KiIntersectionSetData(r, KI_INTERSECTION_USER_DATA, &colour), 0u);
  ASSERT_EQ(KiIntersectionGetData(r, KI_INTERSECTION_USER_DATA, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_COLOUR);
  EXPECT_EQ(v.value.colour.g, 0.5f);

  // v starts as a float so that the null type seen after the refused read must have been written
  // by the call. An unknown item therefore clears the output as well as returning its status, and
  // setting that item is refused with the same status.
  v = ki::data_float(1);
  EXPECT_EQ(KiIntersectionGetData(r, 7, &v), 0x20000102u);
  EXPECT_EQ(v.type, KI_TYPE_NULL);
  EXPECT_EQ(KiIntersectionSetData(r, 7, &colour), 0x20000102u);
  EXPECT_EQ(KiIntersectionGetData(nullptr, 0, &v), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiIntersectionGetData(r, 0, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiIntersectionSetData(r, 0, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiIntersectionSetData(nullptr, 0, &v), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiIntersectionDestroy(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiIntersectionDestroy(r), 0u);
}

// Counts the runs of the destroy hook. It is shared by the tests and keeps its value between them,
// so a test sets it to zero just before the destruction it measures.
int g_destroyed = 0;
KtStatus count_destroy(KtIntersection *) {
  ++g_destroyed;
  return 0;
}

TEST_F(Records, RingsRemoveAppendAndDestroyTheirNodesAndRecords) {
  KtIntersection *r[3];
  KtIntersectionReference *ring = nullptr;
  // The ring starts as null, so the first append also covers making a ring out of a lone node.
  // Each record gets its counting hook before it goes in, which lets the end of the test tell how
  // many records were destroyed.
  for (auto &x : r) {
    x = KiIntersectionCreate();
    x->destroy = count_destroy;
    ring = KiIntersectionReferenceAppend(ring, KiIntersectionReferenceCreate(x));
  }
  EXPECT_EQ(KiIntersectionReferenceAppend(ring, nullptr), ring);
  // Remove takes out the node after the handle, not the handle itself. From r0, r1, r2 it hands
  // back r1 and returns r0, so the caller's handle stays usable and the ring left holds r0 and r2.
  KtIntersectionReference *node = nullptr;
  KtIntersectionReference *handle = ring;
  KtIntersectionReference *second = ring->next;
  EXPECT_EQ(KiIntersectionReferenceRemove(ring, &node), handle);
  EXPECT_EQ(node, second);
  EXPECT_EQ(node->next, node) << "a ring of its own";
  EXPECT_EQ(records_of(ring).size(), 2u);
  // In a ring of one node the next node is the handle itself. Taking it out leaves no ring, hence
  // the null return, with the node delivered through the second argument. A null ring also gives
  // null and clears the node.
  KtIntersectionReference *single = node;
  EXPECT_EQ(KiIntersectionReferenceRemove(single, &node), nullptr);
  EXPECT_EQ(node, single);
  EXPECT_EQ(KiIntersectionReferenceRemove(nullptr, &node), nullptr);
  EXPECT_EQ(node, nullptr);
  // The removed node goes back in so that all three records hang on one ring again. Without this
  // step the count after destruction would be two and r1 would be left over.
  ring = KiIntersectionReferenceAppend(ring, single);
  ASSERT_EQ(records_of(ring).size(), 3u);

  // The flag 1 asks for the records to go with their nodes, which the hooks prove: three records,
  // three calls. Destroying a null ring is accepted and returns 0.
  g_destroyed = 0;
  EXPECT_EQ(KiIntersectionReferenceDestroy(ring, 1), 0u);
  EXPECT_EQ(g_destroyed, 3) << "each hook once";
  EXPECT_EQ(KiIntersectionReferenceDestroy(nullptr, 1), 0u);
}

TEST_F(Records, APickRayChecksItsArgumentsAndAMissGivesNoRing) {
  Scene scene({square(0)});
  // The value 8 is a marker that is compared and not followed. Since a miss writes null, a null
  // start could not tell an untouched output from one that was cleared.
  KtIntersectionReference *out = reinterpret_cast<KtIntersectionReference *>(8);
  const KtDoublePoint o = {0, 0, 5};
  const KtDoubleVector d = {0, 0, -1};
  int reserved = 0;
  EXPECT_EQ(KiIntersectionPickRay(&o, &d, &reserved, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(out, reinterpret_cast<KtIntersectionReference *>(8)) << "left untouched";
  EXPECT_EQ(KiIntersectionPickRay(&o, &d, nullptr, nullptr), KI_STATUS_BAD_ARG);
  // A miss is a success with a null ring, so callers have to test the ring as well as the status
  // before they walk the records.
  EXPECT_EQ(pick_ray({5, 5, 5}, {0, 0, -1}, &out), 0u);
  EXPECT_EQ(out, nullptr);
}

// One callback of KiIntersectionProcess: the record it was given, the primitive hit, which may be
// a group's child, and the world position of the hit vertex, copied by value.
struct Call {
  KtIntersection *record;
  KtPrim *prim;
  P3 vertex;
};
// The callback has no argument for a context of the test's own, so its calls are gathered in this
// global. It has to be cleared before each process run whose calls are counted.
std::vector<Call> g_calls;
// Reads the vertex's world position through the pointer the property call returns and copies it at
// once. With no vertex, or a failed read, the position stays at the origin, and the test's check
// against x = 0.25 then fails.
KtStatus remember(KtIntersection *record, const KtDoublePoint *, const KtDoubleVector *, KtPrim *prim, KtVert *v) {
  _data w = ki::data_none();
  P3 at = {0, 0, 0};
  if (v && KiVertexGetProperty(prim, v, KI_VERT_PROPERTY_WORLD, &w) == 0)
    std::memcpy(at.data(), w.value.ptr, sizeof at);
  g_calls.push_back({record, prim, at});
  // A lighting probe stores what it found as the record's user data.
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = {1, 0, 0};
  return KiIntersectionSetData(record, KI_INTERSECTION_USER_DATA, &c);
}

TEST_F(Records, AProcessCallsBackAtEveryPolygonalPrimitiveHitWithTheHitVertex) {
  KtPrim *a = square(0), *b = square(2, -0.5f, 0.5f, -0.5f, 0.5f);
  _pref *members = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  KtPrim *group = KiPrimitiveCreateGroup(members);
  // The flag 0 drops the reference nodes and leaves the primitives alive. Both squares are still
  // needed by the group, and the test destroys them itself at the end.
  KiPrimitiveReferenceDestroy(members, 0);
  KtPrim *alone = square(1);
  // The scene is held by pointer so that it can be torn down before the end of the test, ahead of
  // the two squares it does not own.
  auto scene = std::make_unique<Scene>(std::vector<KtPrim *>{group, alone});
  const KtDoublePoint o = {0.25, 0.125, 10};
  const KtDoubleVector d = {0, 0, -1};
  KtIntersectionReference *ring = nullptr;
  ASSERT_EQ(KiIntersectionPickRay(&o, &d, nullptr, &ring), 0u);
  // The ray starts at z = 10 and looks down. The group is hit on b at z = 2, distance 8, and on a
  // at z = 0, distance 10, yet gives one record with the nearer hit. The lone square at z = 1
  // follows at distance 9.
  const std::vector<KtIntersection *> hits = records_of(ring);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]->primitive, group) << "the scene-list primitive, not a child";
  EXPECT_NEAR(hits[0]->distance, 8, 1e-5);
  EXPECT_EQ(hits[1]->primitive, alone);

  // Processing goes down to the children, so two records give three calls: the group's record for
  // a and for b, then the lone square's. The group's record still reports distance 8 afterwards,
  // although a was hit at 10.
  g_calls.clear();
  ASSERT_EQ(KiIntersectionProcess(&o, &d, ring, remember, count_destroy), 0u);
  ASSERT_EQ(g_calls.size(), 3u) << "both children of the group, and the lone square";
  for (const Call &c : g_calls) {
    EXPECT_NEAR(c.vertex[0], 0.25f, 1e-6);
    EXPECT_NEAR(c.vertex[1], 0.125f, 1e-6);
  }
  EXPECT_EQ(g_calls[2].prim, alone);
  EXPECT_NEAR(hits[0]->distance, 8, 1e-5) << "the records' hits stay";
  _data v = ki::data_none();
  ASSERT_EQ(KiIntersectionGetData(hits[1], KI_INTERSECTION_USER_DATA, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_COLOUR);

  // The first run already stored count_destroy in the records. The hooks are cleared here so that
  // finding them again proves that a run without a callback still stores the hook.
  g_calls.clear();
  for (KtIntersection *h : hits) h->destroy = nullptr;
  ASSERT_EQ(KiIntersectionProcess(&o, &d, ring, nullptr, count_destroy), 0u);
  EXPECT_TRUE(g_calls.empty());
  for (KtIntersection *h : hits) EXPECT_EQ(h->destroy, count_destroy) << "the hook is stored all the same";
  EXPECT_EQ(KiIntersectionProcess(&o, &d, nullptr, remember, nullptr), 0u);
  g_destroyed = 0;
  KiIntersectionReferenceDestroy(ring, 1);
  EXPECT_EQ(g_destroyed, 2);
  // The scene goes first because the group refers to a and b for as long as it lives. Destroying
  // the squares before it would leave the group with dangling members.
  scene.reset();  // the group does not own its members
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
}

/* ---- accuracy ------------------------------------------------------------------------------------------------ */

// The twelve triangles of the box [-1, 1]^3, facing out.
KtPrim *triangulated_box() {
  std::vector<P3> p;
  // The bits of the corner index choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner
  // 5, binary 101, is (1, -1, 1).
  for (int i = 0; i < 8; ++i) p.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
  const std::vector<std::vector<KtNat32>> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                   {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<std::vector<KtNat32>> tris;
  // Each quad is split along the diagonal from its first to its third corner, which keeps the
  // winding. The top {4, 5, 7, 6} becomes (4, 5, 7) and (4, 7, 6), both counter-clockwise seen
  // from above, so both still face out.
  for (const auto &q : quads) {
    tris.push_back({q[0], q[1], q[2]});
    tris.push_back({q[0], q[2], q[3]});
  }
  return mesh(p, tris);
}

TEST_F(Records, RandomRaysFindEveryClosedFormHitSortedAndAccurate) {
  KtPrim *box = triangulated_box();
  KtPrim *ground = mesh({{-50, -50, -3}, {50, -50, -3}, {50, 50, -3}, {-50, 50, -3}}, {{0, 1, 2}, {0, 2, 3}});
  Scene scene({ground, box});
  // The constant seed makes a given standard library produce the same rays on every run, so a
  // failing count can be reproduced.
  std::mt19937 random(128);
  std::uniform_real_distribution<double> unit(-1, 1);
  int misses = 0, unsorted = 0, inaccurate = 0;
  for (int i = 0; i < 10000; ++i) {
    double o[3], target[3], d[3];
    // Origins lie in a cube of half-width 5 and are drawn again when they fall inside or close to
    // the box, or near or below the ground at z = -3. So (1, 1, 1) is rejected and (1, 1, 2) is
    // kept. The closed forms below rely on the ray starting outside the box and above the ground.
    do {
      for (double &x : o) x = unit(random) * 5;
    } while ((std::fabs(o[0]) < 1.5 && std::fabs(o[1]) < 1.5 && std::fabs(o[2]) < 1.5) || o[2] < -2.5);
    // Targets stay within 0.9 of the centre on each axis, so they lie inside the box and the ray
    // must enter it. The direction is not normalised: the target is at t = 1, and record distances
    // are expected to be this t, not a length.
    for (double &x : target) x = unit(random) * 0.9;
    for (int k = 0; k < 3; ++k) d[k] = target[k] - o[k];
    // The box's entry along the ray (slabs), and the ground's hit when it faces the ray.
    double tnear = -1e30;
    // On each axis the smaller of the two t values is where the ray enters that slab, and the box
    // is entered at the largest of them. From (3, 2, 5) towards the origin the three entries are
    // 0.667, 0.5 and 0.8, so the box is hit at t = 0.8.
    for (int k = 0; k < 3; ++k) tnear = std::max(tnear, std::min((-1 - o[k]) / d[k], (1 - o[k]) / d[k]));
    std::vector<double> expected = {tnear};
    // The origin is above the ground, so only a ray going down can reach it. In the same example t
    // = (-3 - 5) / -5 = 1.6, at (-1.8, -1.2). A shallow ray may cross the plane outside the square
    // of half-width 50, and then no hit is expected.
    if (d[2] < 0) {
      const double t = (-3 - o[2]) / d[2];
      if (std::fabs(o[0] + t * d[0]) < 50 && std::fabs(o[1] + t * d[1]) < 50) expected.push_back(t);
    }
    std::sort(expected.begin(), expected.end());
    KtIntersectionReference *ring = nullptr;
    ASSERT_EQ(pick_ray({o[0], o[1], o[2]}, {d[0], d[1], d[2]}, &ring), 0u);
    const std::vector<KtIntersection *> hits = records_of(ring);
    // With unequal counts the hits cannot be paired by position, so the ray counts as one miss and
    // its distances are skipped. Failures are tallied rather than asserted in place, so a
    // systematic error gives three totals instead of thousands of messages.
    if (hits.size() != expected.size()) {
      ++misses;
    } else {
      for (size_t k = 0; k < hits.size(); ++k) {
        if (k && hits[k]->distance < hits[k - 1]->distance) ++unsorted;
        // The tolerance grows with the distance: a hit expected at t = 1.6 may be off by 1.6e-5.
        // The expected values are positive, because the rays start outside the box and above the
        // ground.
        if (std::fabs(hits[k]->distance - expected[k]) > 1e-5 * expected[k]) ++inaccurate;
      }
    }
    KiIntersectionReferenceDestroy(ring, 1);
  }
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(unsorted, 0);
  EXPECT_EQ(inaccurate, 0);
}

/* ---- threads --------------------------------------------------------------------------------------------------- */

TEST_F(Records, TwoThreadsPickingAtOnceGetTheSingleThreadedAnswers) {
  std::vector<KtPrim *> prims;
  for (int i = 0; i < 6; ++i) prims.push_back(square(float(i), -1, 1, -1, 1, false, i % 2 == 1));
  prims.push_back(triangulated_box());
  Scene scene(prims);
  struct Probe {
    KtDoublePoint o;
    KtDoubleVector d;
  };
  const std::vector<Probe> probes = {{{0, 0, 10}, {0, 0, -1}}, {{0.5, 0.5, -10}, {0, 0, 1}},
                                     {{-5, 0.2, 0.5}, {1, 0, 0}}, {{3, 3, 3}, {-1, -1, -1}}};
  // Reduces a ring to pairs of primitive and distance, in ring order, and frees it, so runs can be
  // compared after their records are gone. A failed pick gives an empty list. Distances are
  // compared exactly: the same ray has to give the same double on either thread.
  auto answers = [&](const Probe &p) {
    std::vector<std::pair<const void *, double>> out;
    KtIntersectionReference *ring = nullptr;
    if (KiIntersectionPickRay(&p.o, &p.d, nullptr, &ring) != 0) return out;
    for (KtIntersection *r : records_of(ring)) out.push_back({r->primitive, r->distance});
    KiIntersectionReferenceDestroy(ring, 1);
    return out;
  };
  std::vector<std::vector<std::pair<const void *, double>>> single;
  // The reference answers are complete before a thread starts, and from then on the workers just
  // read them, so they need no lock. The first probe looks down through the six squares and the
  // box, hence seven hits.
  for (const Probe &p : probes) single.push_back(answers(p));
  ASSERT_EQ(single[0].size(), 7u);
  std::atomic<int> wrong{0};
  // The starting offsets 0 and 1 put the workers on different probes at equal round numbers. In
  // 200 rounds over four probes each worker casts every ray 50 times. Both may find a mismatch at
  // once, so the counter is atomic.
  auto worker = [&](size_t first) {
    for (int round = 0; round < 200; ++round) {
      const size_t k = (first + round) % probes.size();
      if (answers(probes[k]) != single[k]) ++wrong;
    }
  };
  std::thread t1(worker, 0), t2(worker, 1);
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
}

/* ---- memory ----------------------------------------------------------------------------------------------------- */

TEST(RecordsMemory, ACastOutOfMemoryDestroysItsPartialRing) {
  Kernel kernel(true);
  ASSERT_EQ(kernel.start_status, 0u);
  look_down();
  std::vector<KtPrim *> prims;
  for (int i = 0; i < 5; ++i) prims.push_back(square(float(i)));
  Scene scene(prims);
  int failed = 0;
  // Each round lets one more allocation succeed before the failures begin, so the steps of the
  // cast that allocate take turns at being the first to fail. The loop ends at the first round in
  // which the cast gets through.
  for (std::uint64_t nth = 1; nth < 200; ++nth) {
    // The marker 8 makes the later null check meaningful: a failed cast has to write null, not
    // merely leave the output alone.
    KtIntersectionReference *ring = reinterpret_cast<KtIntersectionReference *>(8);
    KtStatus s;
    _pref *picked;
    {
      // The fault is confined to this block, so the checks and the clean-up below run with working
      // allocation. The pick gets a scope of its own and is tested with the same nth,
      // independently of how many allocations the cast made.
      ki::fault::Scope scope(ki::fault::Site::allocate, nth, true);
      s = pick_ray({0, 0, 10}, {0, 0, -1}, &ring);
    }
    {
      ki::fault::Scope scope(ki::fault::Site::allocate, nth, true);
      picked = KiPrimitivePick(50, 50);
    }
    if (s == 0) {
      EXPECT_EQ(records_of(ring).size(), 5u);
      KiIntersectionReferenceDestroy(ring, 1);
      // The pick may need a free-list page the cast did not: the lists' fill depends on
      // what the start-up allocated before. A refused pick leaves nothing; a later one works.
      for (std::uint64_t more = nth + 1; !picked && more < 200; ++more) {
        ki::fault::Scope again(ki::fault::Site::allocate, more, true);
        picked = KiPrimitivePick(50, 50);
      }
      EXPECT_EQ(prims_of(picked).size(), 5u);
      KiPrimitiveReferenceDestroy(picked, 0);
      break;
    }
    ++failed;
    EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << nth;
    EXPECT_EQ(ring, nullptr) << nth;
    EXPECT_EQ(picked, nullptr) << nth;
  }
  // Without this check the test would also pass if the first cast succeeded, that is, if no
  // allocation had been refused and no clean-up path had run.
  EXPECT_GT(failed, 0);
}

// Failing from the nth call on: records of free lists (the references of the selection
// among them), or every allocation (the copy of the view the pick pushes among them,
// which must not be used once it failed). The view current before stays current and
// picks again.
TEST(RecordsMemory, ARegionPickOutOfMemoryDestroysItsPartialList) {
  for (const ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    const unsigned label = static_cast<unsigned>(site);
    Kernel kernel(true);
    ASSERT_EQ(kernel.start_status, 0u);
    look_down();
    std::vector<KtPrim *> prims;
    for (int i = 0; i < 5; ++i) prims.push_back(square(float(i), -0.2f, 0.2f, -0.2f, 0.2f));
    Scene scene(prims);
    const KtInt32 region[4] = {0, 99, 0, 99};
    // The view current before the picks. It is compared after each attempt, failed or not, since a
    // pick that gives up halfway must not leave another view current.
    const KtView before = KiViewGet();
    int failed = 0;
    for (std::uint64_t nth = 1; nth < 400; ++nth) {
      _pref *out = nullptr;
      KtStatus s;
      {
        ki::fault::Scope scope(site, nth, true);
        s = KsPrimitivePickInRegion(region, 0, -1, 0, &out);
      }
      EXPECT_EQ(KiViewGet(), before) << label << " " << nth;
      if (s == 0) {
        EXPECT_EQ(prims_of(out).size(), 5u) << label;
        KiPrimitiveReferenceDestroy(out, 0);
        break;
      }
      ++failed;
      // The status may carry other bits beside the out-of-memory ones, so it is masked and not
      // compared whole. All the bits of KI_STATUS_NO_MEMORY have to be set.
      EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << label << " " << nth << " " << std::hex << s;
      EXPECT_EQ(out, nullptr) << label << " " << nth;
    }
    EXPECT_GT(failed, 0) << label;
    // One more pick with no fault in force. Five primitives again show that the run of refused
    // picks left neither the view nor the selection in a state that spoils later ones.
    _pref *out = nullptr;
    ASSERT_EQ(KsPrimitivePickInRegion(region, 0, -1, 0, &out), 0u) << label;
    EXPECT_EQ(prims_of(out).size(), 5u) << label;
    KiPrimitiveReferenceDestroy(out, 0);
  }
}

}  // namespace
