// Inside the lite shader library: what the backgrounds and foregrounds drawn over
// the image plane share. The renderers give a sample's pixel in "xi" and "yi"; the
// patterns are laid over the view, so they take that pixel's middle as a fraction of
// the current view's width and height (a view without a resolution counts as one
// pixel square).
#ifndef KI_LT_LAYERS_H
#define KI_LT_LAYERS_H

#include "kiview.h"
#include "lt_internal.h"

namespace lt {

struct ViewFraction {
  KtFloat x, y;
};

inline ViewFraction view_fraction(const KtShaderGlobals *g) {
  KtNat32 width = 0, height = 0;
  KtDouble pixel_aspect = 1;
  KiViewGetResolution(nullptr, &width, &height, &pixel_aspect);
  const KtFloat w = width ? static_cast<KtFloat>(width) : 1.0f, h = height ? static_cast<KtFloat>(height) : 1.0f;
  return {(static_cast<KtFloat>(g->xi) + 0.5f) / w, (static_cast<KtFloat>(g->yi) + 0.5f) / h};
}

// Word 4 of a layer's flags after its uniforms run: the shader is a background or a
// foreground, and nothing else.
inline void mark_layer(KtShaderData *d) { d->flags[kWordState] = kStateLayer; }

}  // namespace lt

#endif  // KI_LT_LAYERS_H
