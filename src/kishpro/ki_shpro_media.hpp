/*
 * ki_shpro_media.hpp - the pro library's foregrounds of participating media: their
 * descriptors, which KiInitialiseShaders runs at their place in the start-up order,
 * and the pieces their tests and benchmarks reach. Internal to the rendering system
 * (C++).
 */
#ifndef KI_SHPRO_MEDIA_HPP
#define KI_SHPRO_MEDIA_HPP

#include "ki_types.h"


KtStatus kss_light_scattering_foreground(void);
KtStatus kss_scattering_medium_foregroun(void);

namespace po {

/* The factor the "scattering medium" phase function of a model (1 Rayleigh, 2 hazy
 * Mie, 3 murky Mie, 4 Henyey-Greenstein with the eccentricity; others none: 1) gives
 * at the cosine c between the two directions. */
KtFloat scattering_medium_phase(KtInt32 model, KtFloat eccentricity, KtFloat c);

/* The "light scattering" phase of a model at the squared cosine c2 of the scattering
 * angle, e the signed distance along the ray from the point to the light's closest
 * approach (negative: the light lies behind the point). */
KtFloat light_scattering_phase(KtInt32 model, KtFloat g, KtFloat c2, KtFloat e);

/* What the calling thread prepared for an instance of "light scattering" (its shader
 * data): the number of sample slots (0 without a state) and the bounds box (false
 * without a state or with bounds off). */
KtNat32 light_scattering_slot_count(const void *instance);
bool light_scattering_box(const void *instance, KtFloat box[6]);

}  // namespace po

#endif
