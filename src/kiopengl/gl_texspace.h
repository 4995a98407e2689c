// Texture spaces of fixed-function materials: the primitive's and the material's
// texture space mapped onto OpenGL's object-linear generation, or handed to the
// per-vertex evaluation, and the texture matrix of the layer.
#ifndef KI_GL_TEXSPACE_H
#define KI_GL_TEXSPACE_H

#include "gl_draw.h"

namespace kiopengl {

// Generation modes of texture-space entry 0 (its words[1]).
constexpr KtNat32 kGenNone = 1, kGenObjectLinear = 2, kGenPerVertex = 3;
// Caller flag: without a texture space, switch generation off instead of s = x, t = -y.
constexpr KtBitfield kTexSpaceNoDefault = 0x4;

// What the texture matrix takes of a material's texture layer.
struct TexSpaceLayer {
  bool has_texture = false;  // the layer holds a GL texture
  KtFloat matrix_scale = 1;
  KtFloat aspect = 1;
  KtFloat s_scale = 1, t_scale = 1;
  KtFloat s_offset = 0, t_offset = 0;
};

// Sets texture-space entry 0 of the context and the texture matrix for a pass of a
// fixed-function material: the primitive's space first, the material's over it.
// Nothing changes for a layer without texture or at shading level 0.
KtStatus set_texture_spaces(_KtOpenGLProcRenContext *context, struct _KtShader *primitive_space,
                            struct _KtShader *material_space, const TexSpaceLayer &layer, KtTransform transform,
                            KtBitfield caller_flags);
// One texture space into an entry; `first` for the primitive's own. 2 for a
// two-dimensional texture transformation without its transform.
KtStatus set_texture_space(_KtGLTexSpaceEntry *entry, struct _KtShader *space, KtTransform transform, bool first,
                           KtBitfield caller_flags);
// The plane (a, b, c, d) as seen before the transform; copied when its matrix cannot be read.
void tex_plane_trans(GLfloat out[4], const GLfloat plane[4], KtTransform transform);
void apply_texture_transform(KtTransform transform);
// Appends the inverse of the transform to the module's texture transform (nothing
// when it cannot be inverted).
void concat_texture_transform(KtTransform transform);

}  // namespace kiopengl

#endif
