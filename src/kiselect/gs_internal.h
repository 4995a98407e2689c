/*
 * gs_internal.h - the contract between the files of geometry selection: the module's
 * process-wide state (the record store, the contents every ray cast expands into,
 * the interrupt check and status word, the lock that makes picks one at a time), the
 * ray of one cast, and the tests a cast runs.
 */
#ifndef KI_GS_INTERNAL_H
#define KI_GS_INTERNAL_H

#include <mutex>

#include "ki_kernel.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kiselect.h"

namespace gs {

constexpr KtNat32 kModule = KI_MODULE_SELECT;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;        // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY; // 0x20000006
constexpr KtStatus kBadKind = 0x20000102u;
constexpr KtStatus kInterrupted = KI_STATUS_INTERRUPTED;
constexpr KtFloat kFar = 1e20f;

using InterruptCheck = KtStatus (*)(void);

struct State {
  KtFreeList records = nullptr;       // KtIntersection records
  KtContents *pick_contents = nullptr; // what every expansion of a ray cast holds
  InterruptCheck interrupt = nullptr;
  KtNat32 *status_word = nullptr;
  ki::StubRegistry stubs;
  // Picks on different threads run one at a time; a process's call-back may pick again.
  std::recursive_mutex lock;
};

State *state();

/* A ray and the range of parameters it accepts, kept per cast. */
struct Ray {
  KtFloat origin[3] = {0, 0, 0};
  KtFloat direction[3] = {0, 1, 0};
  KtFloat inverse[3] = {0, 1, 0};
  KtInt32 sign[3] = {0, 1, 0};
  KtFloat smallest = 0, largest = kFar;

  // Stores the ray and prepares the bound test.
  void set(const KtFloat o[3], const KtFloat d[3]);
  bool meets_box(const KtFloat bounds[6]) const;
  bool in_range(KtFloat t) const { return t >= smallest && t <= largest; }
};

// The range of a perspective pixel's ray: the clipping distances along a ray at the
// given cosine to the view direction (at least 0.001), never below 0.001; a far not
// beyond near leaves the single distance near / cos.
void perspective_range(KtFloat near_d, KtFloat far_d, KtFloat cosine, Ray *ray);

/* A hit of one primitive test. */
struct Hit {
  KtFloat distance = kFar;
  KtFloat normal[3] = {0, 0, 0};
};

// Clears the system status word at the start of an operation.
void clear_status();
// True when the driver reports an interrupt (bit 0x40 goes into the status word then)
// or the status word already carries one.
bool interrupted();

// Whether the ray meets the primitive within its range; record, when given with a
// process call-back, is called back at every polygonal primitive hit.
bool prim_hit(const Ray &ray, KtPrim *prim, KtIntersection *record, Hit *hit);

// Casts the ray over the current primitive list: the ring of records, nearest first
// (null when nothing is met), or 0x20000006 with nothing delivered.
KtStatus cast(const Ray &ray, KtIntersectionReference **out);

// Destroys a ring together with its records.
void destroy_ring(KtIntersectionReference *ring);

KtStatus register_vm_stubs();

}  // namespace gs

#endif /* KI_GS_INTERNAL_H */
