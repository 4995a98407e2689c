// The texture spaces of a fixed-function pass: the coordinates of the first texture
// layer from the primitive's or the material's texture space, with the layer's
// scales and offsets on the texture matrix.
#ifndef KI_GL_MATERIAL_TEXSPACE_H
#define KI_GL_MATERIAL_TEXSPACE_H

#include "gl_draw.h"

struct _KtGLTextureLayer;

namespace kiopengl {

KtStatus set_texture_spaces(_KtOpenGLProcRenContext *context, struct _KtShader *prim_space,
                            struct _KtShader *material_space, const _KtGLTextureLayer *layer, KtTransform transform,
                            KtBitfield requested);

}  // namespace kiopengl

#endif
