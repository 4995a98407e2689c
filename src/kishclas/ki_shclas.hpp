/*
 * ki_shclas.hpp - the descriptors of the classic shader library, one per built-in
 * shader: each defines and commits one prototype and answers the commit's status
 * (0 when registered). KiInitialiseShaders runs them at their place in the start-up
 * order. Internal to the rendering system (C++).
 */
#ifndef KI_SHCLAS_HPP
#define KI_SHCLAS_HPP

#include "ki_types.h"

KtStatus kss_sun_light(void);
KtStatus kss_ray_cube_background(void);
KtStatus kss_conductor_reflectance(void);
KtStatus kss_dielectric_reflectance(void);
KtStatus kss_environment_reflectance(void);
KtStatus kss_wrapped_mirror_map_reflecta(void);
KtStatus kss_projector_light(void);
KtStatus kss_decal_colour(void);
KtStatus kss_decal_reflectance(void);
KtStatus kss_environment_background(void);
KtStatus kss_two_planes_background(void);
KtStatus kss_fog_light_foreground(void);
KtStatus kss_ground_fog_foreground(void);
KtStatus kss_birch_colour(void);
KtStatus kss_cherry_colour(void);
KtStatus kss_granite_colour(void);
KtStatus kss_maple_colour(void);
KtStatus kss_pine_colour(void);
KtStatus kss_oak_colour(void);
KtStatus kss_wood_colour(void);
KtStatus kss_wrapped_birch_floor_colour(void);
KtStatus kss_wrapped_cherry_floor_colour(void);
KtStatus kss_wrapped_maple_floor_colour(void);
KtStatus kss_wrapped_oak_floor_colour(void);
KtStatus kss_wrapped_pine_floor_colour(void);
KtStatus kss_wrapped_wood_floor_colour(void);
// the displacements over an inner colour of the same name
KtStatus kss_birch_displacement(void);
KtStatus kss_cherry_displacement(void);
KtStatus kss_granite_displacement(void);
KtStatus kss_maple_displacement(void);
KtStatus kss_oak_displacement(void);
KtStatus kss_pine_displacement(void);
KtStatus kss_wrapped_birch_floor_displac(void);
KtStatus kss_wrapped_cherry_floor_displa(void);
KtStatus kss_wrapped_wood_floor_displace(void);
KtStatus kss_wrapped_maple_floor_displac(void);
KtStatus kss_wrapped_oak_floor_displacem(void);
KtStatus kss_wood_displacement(void);
KtStatus kss_wrapped_pine_floor_displace(void);

#endif
