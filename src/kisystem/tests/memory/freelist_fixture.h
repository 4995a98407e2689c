// Shared pieces of the free-list tests: a kernel brought up the way the
// application does it (module 1, the memory module, a second start), the list
// reports of KiMemoryDiagnostic read back as numbers, and a page-allocate hook
// that can hold a page request (and with it the lock of the list asking).
#ifndef KI_FREELIST_FIXTURE_H
#define KI_FREELIST_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ki_diag_capture.h"
#include "ki_freelist.h"
#include "ki_support.hpp"
#include "kimemman.h"

namespace fltest {

constexpr KtNat32 kLink = KI_FREELIST_LINK_SIZE;
constexpr KtNat32 kAlign = KI_FREELIST_ITEM_ALIGN;
constexpr KtNat32 kPage = KI_FREELIST_DEFAULT_PAGE_SIZE;
constexpr KtNat32 kPageLink = kPage - kLink;  // room for items in a default page

inline KtNat32 rounded(KtNat32 size) { return size < kAlign ? kAlign : (size + kAlign - 1) / kAlign * kAlign; }

// Takes n items from the list; each must be had.
inline std::vector<void *> take(KtFreeList list, size_t n) {
  std::vector<void *> items;
  for (size_t i = 0; i < n; ++i) {
    void *p = KiFreeListAllocate(list);
    EXPECT_NE(p, nullptr);
    items.push_back(p);
  }
  return items;
}

// Ids of a module that is not installed: reported under the name "?".
inline KtNat32 test_id(KtNat32 index) { return KI_ID(99, index); }

inline KtStatus set_nat32(KtNat32 id, KtNat32 v) {
  _data d = ki::data_nat32(v);
  return KiControlSet(id, &d);
}
inline KtStatus set_bool(KtNat32 id, bool v) {
  _data d = ki::data_bool(v ? 1 : 0);
  return KiControlSet(id, &d);
}
inline _data get(KtNat32 id) {
  _data d = ki::data_none();
  EXPECT_EQ(KiControlGet(id, &d), 0u) << std::hex << id;
  return d;
}

struct ListReport {
  std::string module;
  KtInt32 index, item_size, in_use, pages, per_page;
};
struct Totals {
  KtInt32 pages_in_use, shared_pages, pages_held;
};
struct Report {
  std::vector<ListReport> lists;
  Totals totals{};
  KtStatus list_status = 0, totals_status = 0;
  int totals_count = 0;
};

inline Report report(KtNat32 filter) {
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiMemoryDiagnostic(filter), 0u);
  Report r;
  for (const auto &d : capture.numbered(KI_DIAG_FREELIST_REPORT)) {
    EXPECT_EQ(d.module, KI_MODULE_SYSTEM);
    EXPECT_EQ(d.args.size(), 6u);
    if (d.args.size() != 6) continue;
    EXPECT_EQ(d.args[0].type, static_cast<KtType>(KI_TYPE_STRING));
    for (int i = 1; i < 6; ++i) EXPECT_EQ(d.args[i].type, static_cast<KtType>(KI_TYPE_INT32));
    r.list_status = d.status;
    r.lists.push_back({d.strings.empty() ? "" : d.strings[0], d.args[1].value.int32, d.args[2].value.int32,
                       d.args[3].value.int32, d.args[4].value.int32, d.args[5].value.int32});
  }
  auto totals = capture.numbered(KI_DIAG_FREELIST_TOTALS);
  r.totals_count = static_cast<int>(totals.size());
  if (totals.size() == 1 && totals[0].args.size() == 3) {
    r.totals_status = totals[0].status;
    r.totals = {totals[0].args[0].value.int32, totals[0].args[1].value.int32, totals[0].args[2].value.int32};
  }
  return r;
}

// The report of the one list with this id, if it holds pages.
inline std::optional<ListReport> report_of(KtNat32 id) {
  Report r = report(id);
  if (r.lists.empty()) return std::nullopt;
  EXPECT_EQ(r.lists.size(), 1u);
  return r.lists[0];
}

// The kernel as the application brings it up: module 1, then the memory module and
// a second start (which starts the free lists). `before_start` runs in between.
class Kernel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(KI_FAILED(KiSystemInitialise()));
    before_start();
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { KiSystemTerminate(); }
  virtual void before_start() {}
};

// Wraps the page-allocate hook; while armed, a page request waits until released.
class PageGate {
 public:
  PageGate() : real_(reinterpret_cast<KtFreeListPageAllocateFunc>(KiCallBackGet(KI_CB_PAGE_ALLOCATE))) {
    instance_ = this;
    KsCallBackSet(KI_CB_PAGE_ALLOCATE, ki::as_func(&PageGate::allocate));
  }
  ~PageGate() {
    open();
    KsCallBackSet(KI_CB_PAGE_ALLOCATE, ki::as_func(real_));
    instance_ = nullptr;
  }
  void arm() {
    std::lock_guard<std::mutex> hold(m_);
    armed_ = true;
  }
  // Waits until a page request is being held.
  bool wait_entered(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, limit, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> hold(m_);
    armed_ = false;
    cv_.notify_all();
  }
  std::vector<KtNat32> sizes() {
    std::lock_guard<std::mutex> hold(m_);
    return sizes_;
  }

 private:
  static void *allocate(KtNat32 size, void *heap) {
    PageGate *self = instance_;
    {
      std::unique_lock<std::mutex> hold(self->m_);
      self->sizes_.push_back(size);
      if (self->armed_) {
        self->entered_ = true;
        self->cv_.notify_all();
        self->cv_.wait(hold, [self] { return !self->armed_; });
      }
    }
    return self->real_(size, heap);
  }

  static inline PageGate *instance_ = nullptr;
  KtFreeListPageAllocateFunc real_;
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false, entered_ = false;
  std::vector<KtNat32> sizes_;
};

}  // namespace fltest

#endif
