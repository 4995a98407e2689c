// Faceting a primitive list on workers (process 0xE0001): only surface primitives
// are faceted, each once, alike on any number of workers, and the process answers
// the faceting statuses' failure and interrupt bits.

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "ki_diag_capture.h"
#include "sf_test.h"

namespace {

using namespace sftest;

struct Record {
  std::mutex lock;
  std::map<KtPrim *, int> faceted;   // times each primitive was faceted
  std::map<KtPrim *, KtStatus> answers;
  std::set<std::thread::id> threads;
};
Record &record() {
  static Record r;
  return r;
}

KtStatus facet(KtPrim *p, KtContents *c) {
  Record &r = record();
  std::lock_guard<std::mutex> hold(r.lock);
  ++r.faceted[p];
  r.threads.insert(std::this_thread::get_id());
  EXPECT_EQ(c, KiContentsGetDefault());
  auto it = r.answers.find(p);
  return it == r.answers.end() ? 0 : it->second;
}

KtStatus set_threads(KtInt32 n) {
  _data v = ki::data_int32(n);
  return KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &v);
}

struct FacetList : ::testing::Test {
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(record().lock);
      record().faceted.clear();
      record().answers.clear();
      record().threads.clear();
    }
    fake.callbacks[0xD0001] = ki::as_func(facet);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(fake.entry());
    KiInstallModule(KiEntrySurfaces);
    ASSERT_EQ(KiSystemStart(), 0u);
    c = bilinear_class();
  }
  void TearDown() override {
    _pref *list = KiPrimitiveListGet();
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  // n surface primitives, a polygon primitive after the first.
  void make_list(int n) {
    std::vector<KtPrim *> all;
    for (int i = 0; i < n; ++i) {
      surfaces.push_back(bilinear_primitive(c));
      all.push_back(surfaces.back());
      if (i == 0) {
        polygon = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
        all.push_back(polygon);
      }
    }
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(KtNat32(all.size()), all.data())), 0u);
  }
  std::map<KtPrim *, int> faceted() {
    std::lock_guard<std::mutex> hold(record().lock);
    return record().faceted;
  }
  kitest::KernelUp up;
  kitest::FakeModule &fake = kitest::make_fake(13, "kifacet");
  KtSurfaceClass *c = nullptr;
  std::vector<KtPrim *> surfaces;
  KtPrim *polygon = nullptr;
};

TEST_F(FacetList, EverySurfacePrimitiveIsFacetedOnceOnAnyNumberOfWorkers) {
  make_list(24);
  std::map<KtPrim *, int> want;
  for (KtPrim *p : surfaces) want[p] = 1;
  for (KtInt32 workers : {0, 1, 8}) {
    {
      std::lock_guard<std::mutex> hold(record().lock);
      record().faceted.clear();
      record().threads.clear();
    }
    ASSERT_EQ(set_threads(workers), 0u);
    EXPECT_EQ(KiExecute(KI_PROCESS_SURF_FACET), 0u) << workers;
    EXPECT_EQ(faceted(), want) << workers << " workers; the polygon is not faceted";
    if (workers == 0) {
      std::lock_guard<std::mutex> hold(record().lock);
      EXPECT_EQ(record().threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

// Only the failure and interrupt bits of the faceting statuses come back, on the
// calling thread as from the workers.
TEST_F(FacetList, TheProcessAnswersTheFacetingFailureAndInterruptBits) {
  make_list(6);
  const struct {
    KtStatus answer;
    KtStatus want;
  } rows[] = {{0x40u | 0x10000u, 0x40u}, {0x10000u, 0}, {0x40000006u, 0x2u}};
  for (KtInt32 workers : {0, 4})
    for (const auto &r : rows) {
      {
        std::lock_guard<std::mutex> hold(record().lock);
        record().answers.clear();
        record().answers[surfaces[0]] = r.answer;
      }
      ASSERT_EQ(set_threads(workers), 0u);
      ks_surf_set_status(0);
      const KtStatus s = KiExecute(KI_PROCESS_SURF_FACET);
      EXPECT_EQ(s & (0x10000u | 0x40000000u), 0u) << std::hex << r.answer << " on " << workers;
      // On workers a failed packet also interrupts the farm, which says so.
      const KtStatus also = workers && (r.want & 0x2u) ? 0x40u : 0u;
      EXPECT_EQ(s & 0x42u, r.want | also) << std::hex << r.answer << " on " << workers;
    }
}

TEST_F(FacetList, AnEmptyListOrAPolygonAloneFacetsNothing) {
  EXPECT_EQ(KsSurfaceFacetPrimitiveList(nullptr, facet), 0u);
  KtPrim *only = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  _pref *list = KiPrimitiveListCreate(1, &only);
  EXPECT_EQ(KsSurfaceFacetPrimitiveList(list, facet), 0u);
  EXPECT_TRUE(faceted().empty());
  KiPrimitiveReferenceDestroy(list, 1);
}

// The worker record is the module's only one: a call while it is taken is refused.
TEST_F(FacetList, ACallWhileTheWorkerRecordIsBusyIsRefused) {
  make_list(2);
  SfWorkerRecord &w = ks_sf_expand()->worker;
  w.busy.store(1);
  w.facet = nullptr;
  EXPECT_EQ(KsSurfaceFacetPrimitiveList(KiPrimitiveListGet(), facet), 0x20000012u);
  EXPECT_EQ(w.facet, nullptr) << "nothing changed";
  EXPECT_EQ(w.busy.load(), 1u);
  EXPECT_TRUE(faceted().empty());
  w.busy.store(0);
  EXPECT_EQ(KsSurfaceFacetPrimitiveList(KiPrimitiveListGet(), facet), 0u);
  EXPECT_EQ(faceted().size(), 2u);
  EXPECT_EQ(w.busy.load(), 0u);
}

}  // namespace
