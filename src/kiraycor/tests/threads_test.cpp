// Threads and the shared geometry: a worker's terminate hands its expansions over,
// only the main thread's terminate undoes them and releases the render list; the
// faceter's view-dependent refinement is off from a thread's initialise to its
// terminate; the release of a thread's memory; pools; the interrupt check.

#include <algorithm>
#include <vector>

#include "kixform.h"
#include "rc_test.h"

namespace {

using namespace rctest;

class RayThreadTest : public RayTest {
 protected:
  // A quad moved by a transform: its expansion is a retained copy.
  KtPrim *moved_quad(double dx) {
    KtPrim *p = polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
    KtTransform t = KiTransformCreate();
    const KtDoubleVector offset{dx, 0, 0};
    EXPECT_EQ(KiTransformTranslate(t, &offset), 0u);
    EXPECT_EQ(KiPrimitiveSetTransform(p, t), 0u);
    KiTransformDestroy(t);
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
    return p;
  }
  // The render-list primitive whose expansion the ray hits.
  static KtPrim *down_hit(double x) {
    const KtPoint o{static_cast<float>(x), 0.25f, 10};
    const KtVector d{0, 0, -1};
    if (!KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr)) return nullptr;
    return ctx().prims[rc::hot(ctx(), ctx().hit_code >> 3).prim].primitive;
  }
  static bool retained(KtPrim *p) { return (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_RETAINED) != 0; }
  static int length(_pref *list) {
    int n = 0;
    if (list) {
      _pref *node = list;
      do {
        node = node->next;
        ++n;
      } while (node != list);
    }
    return n;
  }
};

TEST_F(RayThreadTest, WorkersHandTheirExpansionsOverAndOnlyTheMainThreadUndoesThem) {
  KtPrim *left = moved_quad(-5), *right = moved_quad(5);
  polygon({{-1, 8, 0}, {1, 8, 0}, {0, 9, 0}});
  scene();
  ASSERT_EQ(KiRayTraceInitialise(), 0u);  // the main thread fetches the render list
  rc::Context &main = ctx();
  ASSERT_TRUE(main.shared->expanded);
  ASSERT_NE(main.shared->render_list, nullptr);
  EXPECT_EQ(down_hit(-5), left);
  EXPECT_NE(KiRayTraceIntersectPrimitive(), left) << "the hit's primitive is the moved copy";
  ASSERT_EQ(on_worker([&] {
              EXPECT_EQ(down_hit(5), right);
              EXPECT_EQ(down_hit(-5), left);
              EXPECT_GE(length(ctx().expanded), 2);
              EXPECT_EQ(KiRayTraceTerminate(), 0u);
              EXPECT_EQ(ctx().expanded, nullptr) << "handed over";
            }),
            0u);
  EXPECT_GE(length(main.shared->handed_over), 2);
  EXPECT_TRUE(retained(left)) << "a worker does not undo expansions";
  EXPECT_TRUE(retained(right));
  EXPECT_TRUE(main.shared->expanded) << "nor release the render list";
  EXPECT_EQ(KiRayTraceTerminate(), 0u);
  EXPECT_FALSE(retained(left)) << "the main thread undoes them all";
  EXPECT_FALSE(retained(right));
  EXPECT_EQ(main.shared->handed_over, nullptr);
  EXPECT_EQ(main.shared->render_list, nullptr);
  EXPECT_FALSE(main.shared->expanded);
  EXPECT_EQ(main.expanded, nullptr);
  EXPECT_EQ(main.built, 0u);
  // And the next ray starts again.
  EXPECT_EQ(down_hit(5), right);
}

// A hit names the primitive that owns its polygon: the primitive itself, or the part of
// the expansion it came from, whichever order the thread's rays expanded them in.
TEST_F(RayThreadTest, AHitNamesThePrimitiveOwningItsPolygon) {
  KtPrim *left = moved_quad(-5), *right = moved_quad(5);
  KtPrim *plain[3] = {polygon({{-11, -1, 0}, {-9, -1, 0}, {-10, 1, 0}}), polygon({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}),
                      polygon({{9, -1, 0}, {11, -1, 0}, {10, 1, 0}})};
  scene();
  // The centre of the hit primitive's bounds in x.
  auto hit_centre = [](double x) {
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    if (!down_hit(x)) return 1e9;
    KiPrimitiveGetBounds(KiRayTraceIntersectPrimitive(), b);
    return 0.5 * (b[0] + b[1]);
  };
  // Each order starts from a new table: the terminate before it released the last.
  auto check = [&](const std::vector<double> &order) {
    for (int round = 0; round < 2; ++round) {  // the second finds every polygon in the table
      for (double x : order) {
        SCOPED_TRACE(testing::Message() << "x " << x << " round " << round);
        const bool moved = x == -5 || x == 5;
        KtPrim *owner = down_hit(x);
        ASSERT_EQ(owner, x == -5 ? left : x == 5 ? right : plain[static_cast<int>(x + 10) / 10]);
        if (moved)
          EXPECT_NE(KiRayTraceIntersectPrimitive(), owner) << "the moved copy";
        else
          EXPECT_EQ(KiRayTraceIntersectPrimitive(), owner);
        EXPECT_NEAR(hit_centre(x), x, 1e-4);
      }
    }
    EXPECT_EQ(KiRayTraceTerminate(), 0u);
  };
  check({-10, -5, 0, 5, 10});
  check({5, 0, -5, 10, -10});
  check({-5, 5, -10, 0, 10});
  // A worker's own table, with the main thread's render list.
  ASSERT_EQ(down_hit(0), plain[1]);
  ASSERT_EQ(on_worker([&] { check({10, 5, 0, -5, -10}); }), 0u);
  EXPECT_EQ(KiRayTraceTerminate(), 0u);
}

// The records of the render list's primitives are made once and read by every thread;
// each thread keeps its own tree's state of them. They go with the render list.
TEST_F(RayThreadTest, ThreadsShareTheRecordsOfTheRenderList) {
  KtPrim *left = moved_quad(-5), *right = moved_quad(5);
  KtPrim *middle = polygon({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}});
  scene();
  ASSERT_EQ(down_hit(-5), left);
  rc::Context &main = ctx();
  const rc::PrimRecord *records = main.prims;
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(main.prim_count, 3u);
  EXPECT_EQ(records, main.shared->prims);
  ASSERT_EQ(on_worker([&] {
              EXPECT_EQ(down_hit(0), middle);
              EXPECT_EQ(ctx().prims, records) << "the same records";
              EXPECT_NE(ctx().prim_states, main.prim_states) << "its own state of them";
              EXPECT_EQ(down_hit(5), right);
              EXPECT_EQ(down_hit(-5), left);
              EXPECT_EQ(KiRayTraceTerminate(), 0u);
            }),
            0u);
  for (KtNat32 i = 0; i < main.prim_count; ++i) {
    if (records[i].primitive == right) {
      EXPECT_NE(rc::state_of(main, i), rc::kExpanded) << "the main thread's tree has not expanded right";
    }
  }
  EXPECT_EQ(down_hit(5), right);
  EXPECT_EQ(main.shared->prims, records) << "a worker's terminate leaves them";
  EXPECT_EQ(KiRayTraceTerminate(), 0u);
  EXPECT_EQ(main.shared->prims, nullptr) << "given back with the render list";
  EXPECT_EQ(main.shared->prim_count, 0u);
  EXPECT_EQ(down_hit(0), middle) << "made again for the next list";
  EXPECT_NE(ctx().prims, nullptr);
  EXPECT_EQ(KiRayTraceTerminate(), 0u);
}

// The polygon table is the render list's: a thread takes the records another thread
// made of the same expansion and makes only those of the primitives no thread has
// expanded yet; the stamps of the rays stay each thread's own. Records whose polygons
// are not the ones the thread's expansion gives are not taken.
TEST_F(RayThreadTest, ThreadsShareThePolygonTableAndKeepTheirOwnStamps) {
  KtPrim *left = moved_quad(-5), *right = moved_quad(5);
  KtPrim *middle = polygon({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}});
  // Three triangles side by side at y 20, expanded by the main thread.
  KtPrim *row = mesh({{-1, 19, 0}, {1, 19, 0}, {0, 21, 0}, {2, 19, 0}, {4, 19, 0}, {3, 21, 0}, {5, 19, 0},
                      {7, 19, 0}, {6, 21, 0}},
                     {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
  scene();
  rc::Context &main = ctx();
  auto row_hit = [](double x) {
    const KtPoint o{static_cast<float>(x), 19.5f, 10};
    const KtVector d{0, 0, -1};
    return KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr) ? KiRayTraceIntersectPrimitive() : nullptr;
  };
  std::vector<KtNat32> row_records;
  for (double x : {0.0, 3.0, 6.0}) {
    ASSERT_EQ(row_hit(x), row);
    row_records.push_back(main.hit_code >> 3);
  }
  ASSERT_EQ(down_hit(-5), left);  // the main thread's tree leaves right pending
  const KtNat32 left_record = main.hit_code >> 3, left_stamp = main.stamp;
  const KtNat32 made = main.shared->record_count;
  ASSERT_EQ(made, main.record_count);
  KtNat32 right_record = 0;
  ASSERT_EQ(on_worker([&] {
              rc::Context &c = ctx();
              // The worker's next ray has the stamp the main thread's last ray left on
              // the left polygon.
              c.stamp = left_stamp - 1;
              EXPECT_EQ(down_hit(-5), left) << "a stamp of another thread's ray";
              EXPECT_EQ(c.stamp, left_stamp);
              EXPECT_EQ(c.hit_code >> 3, left_record) << "the main thread's record";
              EXPECT_NE(c.stamps, main.stamps);
              for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(row_hit(3.0 * i), row);
                EXPECT_EQ(c.hit_code >> 3, row_records[i]) << "the main thread's run of records";
              }
              EXPECT_EQ(c.shared->record_count, made) << "nothing made twice";
              EXPECT_EQ(down_hit(5), right);
              right_record = c.hit_code >> 3;
              EXPECT_GE(right_record, made) << "made by the worker";
              EXPECT_EQ(down_hit(0), middle);
              EXPECT_EQ(KiRayTraceTerminate(), 0u);
            }),
            0u);
  const KtNat32 all = main.shared->record_count;
  EXPECT_GT(all, made);
  EXPECT_EQ(down_hit(5), right);
  EXPECT_EQ(main.hit_code >> 3, right_record) << "the worker's record";
  EXPECT_EQ(down_hit(0), middle);
  EXPECT_EQ(main.shared->record_count, all);
  // Records naming another polygon than the expansion's are left to their maker.
  rc::ColdRecord &k = rc::cold(main, left_record);
  KtPolygon *const kept = k.polygon;
  k.polygon = nullptr;
  ASSERT_EQ(on_worker([&] {
              EXPECT_EQ(down_hit(-5), left);
              EXPECT_NE(ctx().hit_code >> 3, left_record) << "a record of its own";
              EXPECT_EQ(rc::cold(ctx(), ctx().hit_code >> 3).polygon, kept);
              EXPECT_EQ(KiRayTraceTerminate(), 0u);
            }),
            0u);
  k.polygon = kept;
  EXPECT_EQ(main.shared->record_count, all + 1);
  EXPECT_EQ(down_hit(-5), left);
  EXPECT_EQ(main.hit_code >> 3, left_record);
  EXPECT_EQ(KiRayTraceTerminate(), 0u);
}

// Memory running out anywhere in a worker's first rays, while it takes the main
// thread's records and makes those of the parts no thread has expanded, never makes
// a hit name another primitive than the one owning the polygon, on the worker or on
// the main thread afterwards.
TEST_F(RayThreadTest, EachFailingAllocationOfAWorkersRaysKeepsTheOwnersOfItsHits) {
  using ki::fault::Site;
  const auto runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t n) {
    SCOPED_TRACE(testing::Message() << "failing call " << n);
    ki::fault::disarm(Site::allocate);
    KtPrim *moved[3] = {moved_quad(-5), moved_quad(0), moved_quad(5)};
    scene();
    ASSERT_EQ(down_hit(-5), moved[0]);
    ASSERT_EQ(on_worker([&] {
                ki::fault::arm(Site::allocate, n);
                // (A failure that stays in the system status word stops later
                // expansions: those rays miss.)
                for (int i : {1, 2, 0}) {
                  if (KtPrim *owner = down_hit(5.0 * (i - 1))) {
                    EXPECT_EQ(owner, moved[i]);
                  }
                }
                ki::fault::disarm(Site::allocate);
                for (int i : {0, 1, 2}) {
                  if (KtPrim *owner = down_hit(5.0 * (i - 1))) {
                    EXPECT_EQ(owner, moved[i]);
                    EXPECT_NE(KiRayTraceIntersectPrimitive(), owner) << "the moved copy";
                  }
                }
                KiRayTraceTerminate();
              }),
              0u);
    if (ctx().system_status) *ctx().system_status = 0;  // as the next process does when it starts
    // A failed expansion on the worker costs the main thread nothing.
    for (int i : {0, 1, 2}) EXPECT_EQ(down_hit(5.0 * (i - 1)), moved[i]) << "quad " << i;
    KiRayTraceTerminate();
    RayTest::TearDown();
    faces_.clear();
  });
  EXPECT_GT(runs, 2u);
}

// Counts the nodes taken from the system's generic-reference list.
KtFreeListAllocateFunc g_real_allocate = nullptr;
int g_reference_nodes = 0;
void *counting_allocate(KtFreeList list) {
  if (list == KiGenericReferenceGetFreeList()) ++g_reference_nodes;
  return g_real_allocate(list);
}
struct CountReferenceNodes {
  CountReferenceNodes() {
    g_real_allocate = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
    g_reference_nodes = 0;
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(counting_allocate));
  }
  ~CountReferenceNodes() { KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(g_real_allocate)); }
};

// A polygon that is not moved is its own expansion; it still expands through the
// geometry module's base expansion, on every thread, and is listed for its expansion
// to be undone at the end. (Moved ones mixed with plain ones:
// AHitNamesThePrimitiveOwningItsPolygon.)
TEST_F(RayThreadTest, APlainPolygonExpandsThroughTheBaseExpansionAndIsListedForUndoing) {
  KtPrim *plain[3] = {polygon({{-11, -1, 0}, {-9, -1, 0}, {-10, 1, 0}}), polygon({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}),
                      polygon({{9, -1, 0}, {11, -1, 0}, {10, 1, 0}})};
  scene();
  auto rays = [&] {
    for (int i : {2, 0, 1}) EXPECT_EQ(down_hit(10.0 * (i - 1)), plain[i]) << "triangle " << i;
    EXPECT_EQ(down_hit(5), nullptr);
  };
  // The primitives the thread lists, in list order.
  auto listed = [] {
    std::vector<void *> out;
    if (_pref *first = ctx().expanded) {
      _pref *r = first;
      do {
        r = r->next;
        out.push_back(r->datum);
      } while (r != first);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<void *> all(plain, plain + 3);
  std::sort(all.begin(), all.end());
  rays();  // the first expansions
  ASSERT_EQ(KiRayTraceTerminate(), 0u);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  {
    CountReferenceNodes count;
    rays();
    EXPECT_GE(g_reference_nodes, 3) << "the main thread";
    EXPECT_EQ(listed(), all);
  }
  ASSERT_EQ(on_worker([&] {
              ASSERT_EQ(KiRayTraceInitialise(), 0u);
              CountReferenceNodes count;
              rays();
              rays();
              EXPECT_GE(g_reference_nodes, 3) << "a worker";
              EXPECT_EQ(listed(), all);
              EXPECT_EQ(KiRayTraceTerminate(), 0u);
            }),
            0u);
  EXPECT_EQ(KiRayTraceTerminate(), 0u);
}

TEST_F(RayThreadTest, AWorkerNeedsTheGeometryTheMainThreadFetched) {
  polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  scene();
  ASSERT_EQ(on_worker([&] {
              kitest::DiagnosticCapture diagnostics;
              EXPECT_EQ(KiRayTraceInitialise(), 2u);
              EXPECT_TRUE(diagnostics.has(KI_DIAG_RT_NO_GEOMETRY));
              EXPECT_EQ(down_hit(0), nullptr);
            }),
            0u);
}

TEST_F(RayThreadTest, ViewDependentRefinementIsOffWhileAThreadsRayTracerRuns) {
  kitest::FakeModule &faceter = kitest::make_fake(13, "kifacet");
  faceter.controls[0xD0002u] = ki::data_bool(1);
  KiInstallModule(faceter.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  scene();
  auto on = [&] { return faceter.controls[0xD0002u].value.boolean; };
  EXPECT_EQ(on(), 1u);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(on(), 0u) << "off from the initialise";
  ASSERT_EQ(on_worker([&] {
              EXPECT_NE(down_hit(0), nullptr);
              EXPECT_EQ(on(), 0u);
              KiRayTraceTerminate();
              EXPECT_EQ(on(), 0u) << "the worker puts back what it found: off";
            }),
            0u);
  EXPECT_EQ(on(), 0u);
  ASSERT_EQ(KiRayTraceTerminate(), 0u);
  EXPECT_EQ(on(), 1u) << "back at the terminate";
  // Without the faceter nothing is asked.
  faceter.controls[0xD0002u] = ki::data_bool(0);
  EXPECT_NE(down_hit(0), nullptr);
  EXPECT_EQ(on(), 0u);
}

TEST_F(RayThreadTest, ReleasingMemoryBuildsTheThreadsOctreeAgain) {
  KtPrim *left = moved_quad(-5), *right = moved_quad(5);
  polygon({{-1, 8, 0}, {1, 8, 0}, {0, 9, 0}});
  scene();
  EXPECT_EQ(down_hit(-5), left);
  EXPECT_EQ(down_hit(5), right);
  rc::Context &c = ctx();
  EXPECT_GT(c.record_count, 0u);
  EXPECT_EQ(KsRayTraceReleaseMemory(), 0u);
  EXPECT_EQ(c.record_count, 0u) << "thrown away";
  EXPECT_NE(c.root, nullptr) << "and created again";
  EXPECT_EQ(c.built, 1u);
  EXPECT_EQ(down_hit(5), right);
  EXPECT_EQ(down_hit(-5), left);
}

TEST_F(RayThreadTest, CodeArraysFromPoolsGiveTheSameHits) {
  std::mt19937 random(21);
  soup(random, 200, 1.0, 8.0);
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_USE_POOLS, ki::data_bool(1)), 0u);
  ASSERT_EQ(set(KI_CONTROL_RT_POOL_BLOCK, ki::data_nat32(0x1000)), 0u);
  std::uniform_real_distribution<double> u(-8, 8);
  int checked = 0;
  for (int i = 0; i < 400; ++i) checked += expect_brute({float(u(random)), float(u(random)), 20}, {0, 0, -1}, 16) >= 0;
  EXPECT_GT(checked, 300);
  EXPECT_NE(ctx().pools[0], nullptr);
  EXPECT_GT(tree_counts().nodes, 0);
  EXPECT_EQ(KsRayTraceReleaseMemory(), 0u);
  const KtPoint o{0, 0, 20};
  const KtVector d{0, 0, -1};
  KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr);
}

TEST_F(RayThreadTest, TheInterruptCheckAsksTheDriverAndMarksTheSystem) {
  driver().interrupt = 0;
  EXPECT_EQ(KsRayTraceCheckInterrupt(), 0u);
  EXPECT_EQ(driver().checks, 1);
  driver().interrupt = 1;
  EXPECT_EQ(KsRayTraceCheckInterrupt(), KI_STATUS_INTERRUPTED);
  ASSERT_NE(ctx().system_status, nullptr);
  EXPECT_TRUE(*ctx().system_status & KI_STATUS_INTERRUPTED);
  *ctx().system_status = 0;
  driver().interrupt = 0;
  // An interrupted expansion contributes nothing.
  polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  scene();
  driver().interrupt = 1;
  EXPECT_EQ(down_hit(0), nullptr);
  driver().interrupt = 0;
  *ctx().system_status = 0;
  EXPECT_EQ(down_hit(0), nullptr) << "the primitive is done";
}

// Every expansion asks the driver whether the render was interrupted; an interrupt it
// answers ends the expansions at once, and for good.
TEST_F(RayThreadTest, EveryExpansionChecksTheInterrupt) {
  constexpr int kQuads = 40, kFirst = 20;
  std::vector<KtPrim *> quads;
  for (int i = 0; i < kQuads; ++i) {
    const double x = 3.0 * i;
    quads.push_back(polygon({{x - 1, -1, 0}, {x + 1, -1, 0}, {x + 1, 1, 0}, {x - 1, 1, 0}}));
  }
  scene();
  driver().interrupt = 0;
  ASSERT_EQ(down_hit(0), quads[0]);
  const int before = driver().checks;
  EXPECT_GE(before, 1) << "the first expansion asks";
  for (int i = 1; i < kFirst; ++i) ASSERT_EQ(down_hit(3.0 * i), quads[static_cast<size_t>(i)]) << i;
  EXPECT_GE(driver().checks - before, kFirst / 2) << "a question an expansion (a quad may come with its neighbour's leaf)";
  driver().interrupt = 1;
  for (int i = kFirst; i < kQuads; ++i) EXPECT_EQ(down_hit(3.0 * i), nullptr) << i;
  ASSERT_NE(ctx().system_status, nullptr);
  EXPECT_TRUE(*ctx().system_status & KI_STATUS_INTERRUPTED);
  *ctx().system_status = 0;
  driver().interrupt = 0;
}

}  // namespace
