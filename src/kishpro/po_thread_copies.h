// Per-thread copies of the per-render records that shading writes into (the base
// environment light's ring, the portal light's wrapped light): the first time a
// shading thread lights a point with such a record it makes a copy of its own, kept
// in that thread's module context, so threads never shade one record together. The
// copies belong to the record and go when it is destroyed.
//
// A copy is reached by a link held both by the record's registry and by the thread's
// cache; whichever lets go last frees the link, so a thread that ends before the
// record and a record destroyed before the thread ends are both safe. A thread's
// cache finds a record by its serial, never reused, so a new record at the address
// of a destroyed one is never taken for it.
#ifndef KI_PO_THREAD_COPIES_H
#define KI_PO_THREAD_COPIES_H

#include <cstdint>

#include "ki_types.h"

namespace po {

struct CopyLink;
using CopyMake = void *(*)(void *record, KtStatus *status);
using CopyDestroy = KtStatus (*)(void *copy);

/* The registry inside a per-render record. */
struct ThreadCopies {
  std::uint64_t serial;
  CopyLink *links;
};

/* The cache inside a thread's module context. */
struct ThreadCopyCache {
  CopyLink **links;
  KtNat32 count, capacity;
};

/* A fresh registry: a new serial, no copies. */
void thread_copies_init(ThreadCopies *registry);
/* The calling thread's copy of `record` (whose registry is given), made by `make` at
 * the thread's first call and destroyed by `destroy` with the record; null, with the
 * reason in *status, when it cannot be made or the module has no context. */
void *thread_copy(ThreadCopies *registry, void *record, CopyMake make, CopyDestroy destroy, KtStatus *status);
/* Destroys every copy made of the record; the ORed statuses of the destroys. */
KtStatus thread_copies_release(ThreadCopies *registry);
/* Lets a thread's links go (its context ends). */
void thread_copy_cache_release(ThreadCopyCache *cache);
/* Copies alive in the process. */
KtNat32 thread_copies_alive();

}  // namespace po

#endif
