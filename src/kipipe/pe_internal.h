/*
 * pe_internal.h - the contract between the files of the pipe module: the module
 * record with its defaults, the per-call view data, and the class's call-backs.
 */
#ifndef KI_PE_INTERNAL_H
#define KI_PE_INTERNAL_H

#include <mutex>

#include "ki_support.hpp"
#include "kifacet.h"
#include "kigeom.h"
#include "kipipe.h"

namespace pe {

constexpr KtNat32 kModule = KI_MODULE_PIPE;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;        // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY; // 0x20000006
constexpr KtNat32 kFacetRefinementProperty = 0x11Du;
constexpr KtNat32 kPrimitive = KI_PIPE_MESH_OBJECT_KIND & 0xFFFFFFu;  // the archive kind of a primitive

// What a pipe that carries none of its own is drawn with.
struct Defaults {
  KtDouble width = 1.0;
  KtBitfield flags = 15;
  KtFacetRefinement *refinement = nullptr;
  void *material = nullptr;
};

// The one record of the process. The defaults change only under the lock; the
// refinement default holds a reference of its own, and `initial` is the module's
// own record made at the start.
struct PeRecord {
  std::mutex lock;
  Defaults defaults;
  KtFacetRefinement *initial = nullptr;
  KtProceduralClass *pipe_class = nullptr;
};

PeRecord *record();

// A copy of the defaults; its refinement holds a reference that release() gives
// back, so that a control set on another thread cannot free it under the caller.
struct DefaultsHeld {
  Defaults d;
  DefaultsHeld();
  ~DefaultsHeld();
  DefaultsHeld(const DefaultsHeld &) = delete;
  DefaultsHeld &operator=(const DefaultsHeld &) = delete;
};

// The current view's data one expansion or bounds call works with: taken at the
// start of the call and kept in the call's own frame.
struct PipeView {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;
  KtDouble pixel_x = 0, pixel_y = 0;  // sqrt(1/2) / width and / height
};

/* Takes the current (evaluated) view's matrices and resolution; a status. */
KtStatus view_take(PipeView &view);
/* The tube radius at a point: the half width, or with KI_PIPE_FLAG_PIXEL_WIDTH the
 * world radius that the half width in pixels spans on screen (0 on the eye plane). */
KtDouble pipe_radius(const PipeView *view, KtBitfield flags, const KtFloat *point, KtDouble half_width);

/* The per-pipe settings, each the pipe's own when its contents holds it. */
KtBitfield pipe_flags(KtPrim *pipe, const Defaults &d);
KtDouble pipe_width(KtPrim *pipe, const Defaults &d);
void *pipe_material(KtPrim *pipe, const Defaults &d);
KtFacetRefinement *pipe_refinement(KtPrim *pipe, const Defaults &d);

/* The class's call-backs. */
KtStatus pe_pipe_create(KtPrim *pipe, void *mesh);
KtStatus pe_pipe_destroy(KtPrim *pipe, void *mesh);
_pref *pe_pipe_expand(KtPrim *pipe, void *mesh, void *argument, KtNat32 flags);
KtStatus pe_pipe_bounds(KtPrim *pipe, void *mesh);
KtStatus pe_pipe_debug(KtPrim *pipe, void *mesh);
KtStatus pe_pipe_read(KtPrim *pipe, void **mesh, void *stream);
KtStatus pe_pipe_write(KtPrim *pipe, void *mesh, void *stream);
KtStatus pe_pipe_ksa_read(KtPrim *pipe, void *mesh, void *child);
KtStatus pe_pipe_ksa_write(KtPrim *pipe, void *mesh, void *writer, void *attributes);

/* Gives a mesh the edge list and its links; the ORed statuses. */
KtStatus pe_add_edges(KtPrim *mesh);

/* The facet refinement's reference counting (the faceter's). */
KtFacetRefinement *refinement_hold(KtFacetRefinement *refinement);
KtStatus refinement_release(KtFacetRefinement *refinement);

}  // namespace pe

#endif /* KI_PE_INTERNAL_H */
