// Flat mirrors drawn through the stencil buffer: each mirror seen from its front
// marks where it covers the picture, the scene is drawn mirrored in its plane only
// there, then the mirrors and the rest of the scene are drawn.
#ifndef KI_GL_REFLECTION_H
#define KI_GL_REFLECTION_H

#include "gl_internal.h"

namespace kiopengl {

// Tags of a primitive's renderer record while mirrors are drawn: not drawn; a
// mirror drawn seen from its front; a mirror (drawn stencil-only in reflections).
constexpr KtBitfield kTagSkip = 0x20, kTagMirrorFront = 0x40, kTagMirror = 0x80;
// Bits of the module's render flags: stencil-only drawing (or a mirror seen in a
// mirror); the mirror being drawn is seen from its front.
constexpr KtBitfield kRenderStencilOnly = 0x1, kRenderMirrorFront = 0x4;

// The plane (a, b, c, d) of the mirror's first polygon and a point of it (its first
// vertex); 0x20000012 without a primitive, polygon, vertex reference or vertex.
KtStatus mirror_plane(KtPrim *mirror, KtFloat plane[4]);
KtStatus mirror_point(KtPrim *mirror, KtFloat point[3]);
// The reflection in the plane through `point` with unit normal `normal`, in OpenGL's
// column order.
void mirror_matrix(KtFloat m[16], const KtFloat point[3], const KtFloat normal[3]);
KtStatus tag_prim(KtPrim *prim, KtBitfield bits, bool on);
// The frame with mirrors.
KtStatus reflection_frame();
// One primitive of a list drawn while mirrors are set: tagged ones skipped, other
// mirrors drawn stencil-only.
KtStatus render_with_reflectors(KtPrim *prim);

}  // namespace kiopengl

#endif
