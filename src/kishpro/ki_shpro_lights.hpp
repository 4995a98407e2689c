/*
 * ki_shpro_lights.hpp - descriptors of the pro library's lights that build on other
 * lights (the area goniometric and line goniometric lights) and of the background
 * showing the lighting environment. KiInitialiseShaders runs them at their place in
 * the start-up order. Internal to the rendering system (C++).
 */
#ifndef KI_SHPRO_LIGHTS_HPP
#define KI_SHPRO_LIGHTS_HPP

#include "ki_types.h"

KtStatus kss_lighting_environment_backgr(void);
KtStatus kss_area_goniometric_light(void);
KtStatus kss_line_goniometric_light(void);

#endif
