// Generic reference lists: circular singly linked lists of pointers whose handle
// is the last node (its next is the first node); an empty list is null. Nodes
// come from the system's generic-reference free list (id 0x10002), or from a
// generator: a child of that list with locking off, for one thread's own work.
// A destroyed generator's pages and nodes move into the system list, so nodes
// taken from it stay valid and can be returned to the system list.

#include <atomic>

#include "memory/ss_freelist.h"

namespace {

std::atomic<KtFreeList> g_references{nullptr};

inline KtFreeList system_list() { return g_references.load(std::memory_order_acquire); }

inline KtGenericReference node_new(void *datum, KtFreeList from) {
  if (!from) return nullptr;
  auto *node = static_cast<KtGenericReference>(KiFreeListAllocate(from));
  if (!node) return nullptr;
  node->next = node;
  node->datum = datum;
  return node;
}

// Visits the handle node, then the first, second, ... node: the destroy function
// on each non-null datum, then the node back to `into`.
KtStatus destroy_into(KtGenericReference list, KtGenericDestroyFunc destroy, KtFreeList into) {
  if (!list) return 0;
  if (!into) return KI_STATUS_BAD_ARG;
  KtGenericReference node = list->next;
  if (destroy && list->datum) destroy(list->datum);
  KtStatus s = KiFreeListDeallocate(into, list);
  while (node != list) {
    KtGenericReference next = node->next;
    if (destroy && node->datum) destroy(node->datum);
    s |= KiFreeListDeallocate(into, node);
    node = next;
  }
  return s;
}

// Copies in the order handle, first, second, ...: the copy of the handle is the
// new handle and the others go before it, so order and shape are the same.
KtGenericReference copy_from(KtGenericReference list, KtGenericCopyFunc copy, KtFreeList from) {
  if (!list) return nullptr;
  KtGenericReference handle = node_new(copy ? copy(list->datum) : list->datum, from);
  if (!handle) return nullptr;
  KtGenericReference last = handle;  // the node before the handle
  for (KtGenericReference n = list->next; n != list; n = n->next) {
    KtGenericReference node = node_new(copy ? copy(n->datum) : n->datum, from);
    if (!node) {
      destroy_into(handle, nullptr, from);
      return nullptr;
    }
    node->next = handle;
    last->next = node;
    last = node;
  }
  return handle;
}

KtGenericReference list_from(KtNat32 count, void *const *items, KtFreeList from) {
  if (!items) return nullptr;
  KtGenericReference list = nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    if (!items[i]) continue;
    KtGenericReference node = node_new(items[i], from);
    if (!node) {
      destroy_into(list, nullptr, from);
      return nullptr;
    }
    list = KiGenericReferenceAppend(list, node);
  }
  return list;
}

}  // namespace

/* ---- layer functions of module 1 -------------------------------------------------------- */

KtStatus ks_ss_generic_references_start(void) {
  if (system_list()) return 0;
  KtFreeList list = KiFreeListCreate(KI_FREELIST_GENERIC_REFERENCE, sizeof(_KtGenericReference));
  if (!list) return KI_STATUS_FAIL;
  g_references.store(list, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_generic_references_terminate(void) {
  KtFreeList list = g_references.exchange(nullptr, std::memory_order_acq_rel);
  return list ? KiFreeListDestroy(list) : 0;  // generators still alive go with it
}

/* ---- lists ---------------------------------------------------------------------------------- */

KI_API KtGenericReference KiGenericReferenceCreate(void *datum) { return node_new(datum, system_list()); }

KI_API KtGenericReference KiGenericReferenceAppend(KtGenericReference list, KtGenericReference other) {
  if (!other) return list;
  if (list) {
    KtGenericReference first = list->next;
    list->next = other->next;
    other->next = first;
  }
  return other;
}

KI_API KtGenericReference KiGenericListCreate(KtNat32 count, void *const *items) {
  return list_from(count, items, system_list());
}

KI_API KtStatus KiGenericReferenceDestroy(KtGenericReference list, KtGenericDestroyFunc destroy) {
  return destroy_into(list, destroy, system_list());
}

KI_API KtGenericReference KiGenericReferenceRemove(KtGenericReference list, KtGenericReference *node) {
  if (!node) return list;  // nowhere to hand the node: the list stays whole
  if (!list) {
    *node = nullptr;
    return nullptr;
  }
  KtGenericReference first = list->next;
  if (first == list) {
    *node = list;
    return nullptr;
  }
  list->next = first->next;
  first->next = first;
  *node = first;
  return list;
}

KI_API KtGenericReference KiGenericReferenceCopy(KtGenericReference list, KtGenericCopyFunc copy) {
  return copy_from(list, copy, system_list());
}

KI_API KtFreeList KiGenericReferenceGetFreeList(void) { return system_list(); }

KI_API KtStatus KiGenericReferenceDebug(void) { return 0; }

KI_API KtGenericReference KiGenericReferenceGetNext(KtGenericReference node) { return node ? node->next : nullptr; }

KI_API KtStatus KiGenericReferenceSetNext(KtGenericReference node, KtGenericReference next) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->next = next;
  return 0;
}

KI_API void *KiGenericReferenceGetItem(KtGenericReference node) { return node ? node->datum : nullptr; }

KI_API KtStatus KiGenericReferenceSetItem(KtGenericReference node, void *datum) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->datum = datum;
  return 0;
}

/* ---- generators ------------------------------------------------------------------------------- */

KI_API KtFreeList KiGenericReferenceGeneratorCreate(void) {
  KtFreeList generator = KiFreeListChildCreate(system_list());
  if (generator) KiFreeListThreadSafetySet(generator, 1);
  return generator;
}

KI_API KtFreeList KiGenericReferenceGeneratorDebugCreate(void) { return KiGenericReferenceGeneratorCreate(); }

KI_API KtGenericReference KiGenericReferenceGeneratorAllocate(void *datum, KtFreeList generator) {
  return node_new(datum, generator);
}

KI_API KtStatus KiGenericReferenceGeneratorDeallocate(KtGenericReference list, KtGenericDestroyFunc destroy,
                                                      KtFreeList generator) {
  return destroy_into(list, destroy, generator);
}

KI_API KtGenericReference KiGenericReferenceGeneratorCopy(KtGenericReference list, KtGenericCopyFunc copy,
                                                          KtFreeList generator) {
  return copy_from(list, copy, generator);
}

KI_API KtGenericReference KiGenericGeneratorListCreate(KtNat32 count, void *const *items,
                                                       KtFreeList generator) {
  return list_from(count, items, generator);
}

KI_API KtStatus KiGenericReferenceGeneratorDestroy(KtFreeList generator) {
  if (!generator) return KI_STATUS_BAD_ARG;
  KtFreeList into = system_list();
  // Without the system list its generators went with it at terminate.
  if (!into) return KI_STATUS_BAD_ARG;
  // No collection on the way (the generator's pages all move); the global setting
  // is left alone, so generators destroyed on several threads at once cannot leave
  // it switched off.
  KtStatus s = ks_ss_free_list_append(into, generator, false);
  return s | KiFreeListChildDestroy(generator);
}
