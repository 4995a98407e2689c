/*
 * ki_shpro.hpp - the descriptors of the pro shader library, one per built-in shader:
 * each defines and commits one prototype and answers the commit's status (0 when
 * registered). KiInitialiseShaders runs them at their place in the start-up order.
 * Internal to the rendering system (C++).
 */
#ifndef KI_SHPRO_HPP
#define KI_SHPRO_HPP

#include "ki_types.h"

KtStatus kss_area_light(void);
KtStatus kss_goniometric_light(void);
KtStatus kss_area_sky_light(void);
KtStatus kss_environment_light(void);
KtStatus kss_simple_environment_light(void);
KtStatus kss_portal_light(void);
KtStatus kss_simple_sky_light(void);
KtStatus kss_radiosity_reflectance(void);
KtStatus kss_radiosity_stepped_false_ref(void);
KtStatus kss_leather_displacement(void);
KtStatus kss_local_leather_displacement(void);
KtStatus kss_wrapped_leather_displacemen(void);
KtStatus kss_paving_colour(void);
KtStatus kss_paving_displacement(void);
KtStatus kss_turbulent_colour(void);
KtStatus kss_turbulent_displacement(void);
KtStatus kss_glow_transparency(void);
KtStatus kss_wrapped_roof_shingles_displ(void);
KtStatus kss_wrapped_circular_anisotropi(void);
KtStatus kss_wrapped_anisotropic_reflect(void);
KtStatus kss_wrapped_woven_anisotropic_r(void);
KtStatus kss_multilayer_paint_reflectanc(void);
KtStatus kss_translucency_reflectance(void);
KtStatus kss_translucent_plastic_reflect(void);

#endif
