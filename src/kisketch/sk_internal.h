// What the module's files share.
#ifndef KI_SK_INTERNAL_H
#define KI_SK_INTERNAL_H

#include "sk_style.h"

namespace kisketch {

// Registers the sketch interface shaders, in the module's order.
void register_interfaces();
// Clears the current sketch style when it is the shader given (it is being unloaded).
void forget_style(struct _KtShader *style);

}  // namespace kisketch

#endif
