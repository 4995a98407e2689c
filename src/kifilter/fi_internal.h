// Inside the filter module: the records of filters, generators and reconstructors,
// the adaptive generator's quads and points, and the per-thread module context.
#ifndef KI_FI_INTERNAL_H
#define KI_FI_INTERNAL_H

#include "ki_freelist.h"
#include "ki_support.hpp"
#include "kifilter.h"
#include "kigeom.h"
#include "kishaddb.h"

namespace fi {

constexpr KtNat32 kModule = KI_MODULE_FILTER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kFail = KI_STATUS_FAIL;

}  // namespace fi

struct _KtFilter {
  _KtPulseGenerator *generator;
  _KtReconstructor *reconstructor;
};

// The operations of a generator class, as its class function answers them.
using FiStateFunc = KtStatus (*)(void **state);
using FiResetFunc = KtStatus (*)(void *state);
using FiNextFunc = KtStatus (*)(void *state, KtShadeContext *context);
using FiFinishedFunc = KtBoolean (*)(void *state);
using FiArgFunc = KtStatus (*)(void *state, KtNat32 argument, _data *value);
using FiFeedbackFunc = KtStatus (*)(void *state, KtShadeContext *context);
using FiPreSampleFunc = KtStatus (*)(void *state);

struct _KtPulseGenerator {
  KtFilterClassFunc class_function;
  FiStateFunc create, destroy;
  FiResetFunc reset;
  FiNextFunc next;
  FiFinishedFunc finished;
  FiFeedbackFunc feedback;
  FiPreSampleFunc pre_sample;
  FiArgFunc get_arg, set_arg;
  void *state;
};

using FiSampleFunc = KtStatus (*)(void *state, KtShadeContext *context);

struct _KtReconstructor {
  KtFilterClassFunc class_function;
  FiStateFunc create, destroy;
  FiResetFunc reset;
  FiSampleFunc accumulate, value;
  void *state;
};

// A point of the adaptive generator: shared by a quad, its parent and its siblings.
enum FiPointState : KtNat32 { kPointNew = 0, kPointOutside = 1, kPointShaded = 2, kPointInterpolated = 3,
                              kPointRecycled = 4 };
struct FiPoint {
  KtNat32 state;
  KtFloat x, y;
  KtColour colour;
  KtFloat alpha;
  FiPoint *link;  // the pending list or the recycling chain
};

// A quad of the adaptive subdivision: c0, c1 the first row's first and last
// position, c2, c3 the last row's.
enum FiQuadState : KtNat32 { kQuadNew = 0, kQuadCorners = 1, kQuadCentre = 2, kQuadOutside = 4 };
struct FiQuad {
  KtNat32 state;
  KtNat32 depth;
  FiPoint *c[4];
  FiPoint *centre;
  FiQuad *link;  // the stack or the recycling chain
  FiQuad *parent;
  FiQuad *child[4];
  KtNat32 index;  // 1 to 4 in the parent; 0 for the root and the weighting's children
};

// Functions of other modules the context keeps.
using FiAreaFunc = KtFloat (*)(void);
using FiHintFunc = KtStatus (*)(KtFloat *p0, KtFloat *p1, KtFloat *q0, KtFloat *q1);

/* The module context. The free lists and the fetched functions are shared by every
 * thread's copy; the current filter, the recycling chains and the scratch vertex
 * record are each thread's own, so that filtered shading runs on any thread. */
struct FiContext {
  bool main;
  KtFreeList filters, generators, reconstructors, quads, points;
  _KtFilter *current;
  KtFunc material_set, material_get, class_set, class_get;
  KtFunc pixel_polygon, pixel_primitive, pixel_area, sample_hint;
  FiPoint *points_chain;
  FiQuad *quads_chain;
  // The scratch vertex of the generic filter: the two contents seen last, the
  // record's capacity and the record, and the offset of the vertex position in one
  // contents.
  KtContents *seen[2];
  KtNat32 capacity;
  void *vertex;
  KtContents *offset_contents;
  KtInt32 offset;
  bool stubs_registered;
};

// The calling thread's context, null while the module is down.
FiContext *ks_fi_context(void);

// Points and quads, from the thread's recycling chains first.
FiPoint *ks_fi_point_take(FiContext *c);
FiQuad *ks_fi_quad_take(FiContext *c);
// Gives the chains' items back to their free lists.
void ks_fi_chains_empty(FiContext *c);

// The generic filter shader (registered at initialise): its descriptor, and the
// registration that then gives it its full entry.
KtStatus kss_generic_filter(void);
KtStatus kss_filter(void);

#endif
