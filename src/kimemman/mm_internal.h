/*
 * mm_internal.h - what the parts of the memory module share. Not part of the
 * call interface.
 */
#ifndef KI_MM_INTERNAL_H
#define KI_MM_INTERNAL_H

#include <stdio.h>

#include "ki_memory_failures.hpp"
#include "ki_types.h"

/* A tracked block as the memory dump reads it. */
struct KsMmTrackedBlock {
  KsMmTrackedBlock *next;
  KtNat32 size;
  KtNat32 block_class;
  const char *file; /* may be null */
  KtInt32 line;
  KtNat32 number;   /* allocation number */
  void *address;    /* the address handed to the caller */
};

/* The memory state: created on first need, freed by the module's terminate. */
KtStatus ks_mm_state_create(void);
KtStatus ks_mm_state_destroy(void);
bool ks_mm_state_exists(void);

/* The reserve block and the exhaustion report. Nothing in the system fills the
 * reserve or turns the report on; these set them up for the retry path. */
KtStatus ks_mm_reserve_hold(KtNat32 size);
KtNat32 ks_mm_reserve_size(void);
void ks_mm_report_exhaustion_set(bool report);

/* After a failed first attempt: gives up the reserve when one is held (true
 * when it did, so the attempt is worth repeating). */
bool ks_mm_reserve_release(void);
/* After a failed first attempt: ORs the exhaustion into the system status word
 * when the report is on. */
void ks_mm_exhausted(void);

/* One heap call with the reserve and the report around it. */
template <typename Attempt> inline void *ks_mm_attempt(Attempt &&attempt) {
  void *block = attempt();
  if (block) [[likely]]
    return block;
  if (ks_mm_reserve_release()) block = attempt();
  ks_mm_exhausted();
  if (!block) ki::memory::count_failure();
  return block;
}

/* Writes the dump of the tracked blocks from `head` with an allocation number
 * above `since`. */
void ks_mm_dump(KtNat32 since, const KsMmTrackedBlock *head, FILE *stream);

/* Module 17's update: registers the stub names once. */
KtStatus ks_mm_update(void);

#endif /* KI_MM_INTERNAL_H */
