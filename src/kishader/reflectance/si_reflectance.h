// The reflectance classes' own declarations that their terms call: the default group
// contribution of a class and the calling thread's class records.
#ifndef KI_SI_REFLECTANCE_H
#define KI_SI_REFLECTANCE_H

#include "si_internal.h"

// The default group contribution of a class.
KtStatus ks_si_default_group_contribution(KtReflectanceClass *cls, struct _KtShaderGlobals *globals,
                                          KtLightGroup *group, KtBitfield needed, KtColour *out,
                                          KtBoolean *contributed);
// The calling thread's record of a class id, or null.
KtReflectanceClass *ks_si_reflection_class(struct _KtShadingModuleContext *c, KtNat32 id);

#endif /* KI_SI_REFLECTANCE_H */
