// The sample capture of a cache render: the hooks into the shading module that record
// each pixel's points into their layers.
#ifndef KI_IR_CAPTURE_H
#define KI_IR_CAPTURE_H

#include "ir_cache.h"

namespace ir {

// Puts the vertex shader "IIR" into the vertex pipeline and the connect-ray-tracer
// hook in place; while caching (mode 2) also listens to the eye-sample events. Without
// the vertex shader's instance the status has 0x2.
KtStatus capture_begin(KtIIRObject *object, KtNat32 mode);
// Puts back the hooks, the pipeline and the ray-shade hook; a second call does nothing.
KtStatus capture_end();
bool capture_active();

// The ray-shade hook while caching: follows a secondary ray of `kind` into the layer it
// reaches (an empty layer of the kind when it reaches nothing).
KtStatus ir_ray_trace(KtColour *out, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                      KtDouble weight);
// The same while regenerating without ray tracing (object control 1).
KtStatus ir_fixed_path_ray_trace(KtColour *out, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                 KtDouble weight);
// The shader globals of the current sample's point, restored for shading it again.
KtStatus regen_init_vert(void *globals, void *vertex);

// The connect-ray-tracer hook: the saved hook, then the ray-shade hook replaced.
KtStatus ir_connect_rt(void *shading_context);

}  // namespace ir

#endif
