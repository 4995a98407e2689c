// Shared by the hash-table and binary-tree tests: a kernel with the memory
// module and the second start (so the system free lists exist), and free-list
// hooks that count the items taken and returned and can refuse items.
#ifndef KI_CONTAINER_TEST_SUPPORT_H
#define KI_CONTAINER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "kimemman.h"
#include "kisystem.h"

namespace kitest {

struct SystemStarted {
  SystemStarted() {
    EXPECT_FALSE(KI_FAILED(up.init_status));
    EXPECT_EQ(KiInstallModule(KiEntryMemory), 0u);
    EXPECT_FALSE(KI_FAILED(KiSystemStart()));
  }
  KernelUp up;
};

// While alive, items taken from and returned to every free list are counted,
// and with `refuse` set every allocation fails.
class FreeListCounter {
 public:
  using Allocate = void *(*)(KtFreeList);
  using Deallocate = KtStatus (*)(KtFreeList, void *);

  FreeListCounter() {
    allocate_ = reinterpret_cast<Allocate>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
    deallocate_ = reinterpret_cast<Deallocate>(KiCallBackGet(KI_CB_FREELIST_DEALLOCATE));
    active_ = this;
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, reinterpret_cast<KtFunc>(&counted_allocate));
    KsCallBackSet(KI_CB_FREELIST_DEALLOCATE, reinterpret_cast<KtFunc>(&counted_deallocate));
  }
  ~FreeListCounter() {
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, reinterpret_cast<KtFunc>(allocate_));
    KsCallBackSet(KI_CB_FREELIST_DEALLOCATE, reinterpret_cast<KtFunc>(deallocate_));
    active_ = nullptr;
  }
  // Items taken and not yet returned.
  long outstanding() const { return taken - returned; }

  bool refuse = false;
  long taken = 0, returned = 0;

 private:
  static void *counted_allocate(KtFreeList list) {
    if (active_->refuse) return nullptr;
    void *item = active_->allocate_(list);
    if (item) ++active_->taken;
    return item;
  }
  static KtStatus counted_deallocate(KtFreeList list, void *item) {
    ++active_->returned;
    return active_->deallocate_(list, item);
  }

  Allocate allocate_;
  Deallocate deallocate_;
  static inline FreeListCounter *active_ = nullptr;
};

}  // namespace kitest

#endif
