/*
 * ki_depth_ahead.hpp - the advanced renderer's offer to make the depth passes of a
 * map of several faces ahead of the render thread, on the render's threads. Not part
 * of the call interface (module code links it statically): callers see the same maps
 * and the same calls of the "Shadow Map" process, in the same order, with or without
 * it.
 */
#ifndef KI_DEPTH_AHEAD_HPP
#define KI_DEPTH_AHEAD_HPP

#include "ki_types.h"

namespace ki::shadow {

/* `begin` (the number of faces) before the faces' views are set up; `face` once for
 * each face's view as its pass will see it, in order; the process's passes of those
 * views then take the rows made ahead; `end` after the last pass. A pass whose view
 * or scene the faces made ahead do not match makes its rows itself. */
struct DepthAhead {
  KtStatus (*begin)(KtNat32 faces);
  KtStatus (*face)(void);
  KtStatus (*end)(void);
};

/* Offers the record (one that lives as long as the offer), or withdraws it with null. */
void offer_depth_ahead(const DepthAhead *offer);
/* The record on offer, or null. */
const DepthAhead *depth_ahead(void);

}  // namespace ki::shadow

#endif /* KI_DEPTH_AHEAD_HPP */
