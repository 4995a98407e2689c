// Inside the lite shader library: what the backgrounds and foregrounds drawn over
// the image plane share. The renderers give a sample's position across the view in
// "xi" and "yi" (its pixel's middle as a fraction of the view's width and height), and
// the patterns are laid over the view in those fractions.
#ifndef KI_LT_LAYERS_H
#define KI_LT_LAYERS_H

#include "kiview.h"
#include "lt_internal.h"

namespace lt {

struct ViewFraction {
  KtFloat x, y;
};

inline ViewFraction view_fraction(const KtShaderGlobals *g) { return {g->xi, g->yi}; }

// Word 4 of a layer's flags after its uniforms run: the shader is a background or a
// foreground, and nothing else.
inline void mark_layer(KtShaderData *d) { d->flags[kWordState] = kStateLayer; }

}  // namespace lt

#endif  // KI_LT_LAYERS_H
