/*
 * ki_shlite.hpp - the descriptors of the lite shader library, one per built-in
 * shader: each defines and commits one prototype and answers the commit's status
 * (0 when registered). KiInitialiseShaders runs them at their place in the start-up
 * order. Internal to the rendering system (C++).
 */
#ifndef KI_SHLITE_HPP
#define KI_SHLITE_HPP

#include "ki_types.h"

// backgrounds
KtStatus kss_clouds_background(void);
KtStatus kss_mixed_background(void);
KtStatus kss_scaled_image_background(void);
// foregrounds
KtStatus kss_depth_cue_foreground(void);
KtStatus kss_fog_foreground(void);
KtStatus kss_snow_foreground(void);
// GPU noise libraries
KtStatus kss_KSD_noise(void);
// A shader refers to a GPU library by its registered name, a string in gpu_libraries
// (lt_helper_bump.cpp does so with "KSD displacement"), so the compiler does not notice when a
// library's name and a shader's list drift apart.
KtStatus kss_KSD_inoise(void);
KtStatus kss_KSD_snoise(void);
KtStatus kss_KSD_turbulence(void);
// colours
KtStatus kss_base_colour(void);
KtStatus kss_blue_marble_colour(void);
KtStatus kss_chrome_colour(void);
KtStatus kss_cubes_colour(void);
KtStatus kss_marble_colour(void);
KtStatus kss_simple_wood_colour(void);
KtStatus kss_solid_clouds_colour(void);
KtStatus kss_solid_polka_colour(void);
KtStatus kss_wrapped_brick_colour(void);
KtStatus kss_wrapped_brick_bonds_colour(void);
// The point kernels and the box average of lt_checker.cpp have opposite senses: at frequency 1 the
// point s = 0.25, t = 0.75 gives 1, a tiny box there gives 0. Code that uses both must swap its
// two colours for one of them.
KtStatus kss_wrapped_checker_colour(void);
KtStatus kss_wrapped_grid_colour(void);
KtStatus kss_wrapped_diagonal_colour(void);
KtStatus kss_wrapped_polka_colour(void);
KtStatus kss_wrapped_s_stripe_colour(void);
KtStatus kss_wrapped_t_stripe_colour(void);
// The longer identifiers in this list stop at 31 characters. The definition and the start-up call
// must repeat the cut spelling exactly, or the link fails.
KtStatus kss_wrapped_textured_brick_colo(void);
KtStatus kss_wrapped_roof_tiles_colour(void);
// transparencies
KtStatus kss_base_transparency(void);
KtStatus kss_eroded_transparency(void);
KtStatus kss_wrapped_checker_transparenc(void);
KtStatus kss_wrapped_grid_transparency(void);
KtStatus kss_wrapped_image_transparency(void);
KtStatus kss_wrapped_mask_transparency(void);
KtStatus kss_wrapped_square_transparency(void);
// displacements
KtStatus kss_casting_displacement(void);
// A displacement built on lt_helper_bump.h creates its helper shaders by name when an instance
// loads, not when its prototype is registered. The helpers' prototypes must therefore be
// registered before the first such instance is loaded; a creation that fails leaves that helper's
// slot empty.
KtStatus kss_rough_displacement(void);
KtStatus kss_wrapped_bump_map_displaceme(void);
KtStatus kss_wrapped_dimple_displacement(void);
KtStatus kss_wrapped_knurl_displacement(void);
KtStatus kss_wrapped_rough_displacement(void);
KtStatus kss_wrapped_tread_plate_displac(void);
KtStatus kss_wrapped_checker_displacemen(void);
KtStatus kss_wrapped_diagonal_displaceme(void);
KtStatus kss_wrapped_grid_displacement(void);
KtStatus kss_wrapped_s_stripe_displaceme(void);
KtStatus kss_wrapped_t_stripe_displaceme(void);
KtStatus kss_wrapped_polka_displacement(void);
KtStatus kss_solid_polka_displacement(void);
KtStatus kss_marble_displacement(void);
KtStatus kss_blue_marble_displacement(void);
KtStatus kss_solid_clouds_displacement(void);
KtStatus kss_simple_wood_displacement(void);
// The height field in lt_cubes.h gives the half-way height on a face, so heights of 0 and 1 meet
// at 0.5 there.
KtStatus kss_cubes_displacement(void);
KtStatus kss_wrapped_brick_displacement(void);
KtStatus kss_wrapped_textured_brick_disp(void);
KtStatus kss_wrapped_brick_bonds_displac(void);
KtStatus kss_wrapped_height_map_displace(void);
KtStatus kss_wrapped_roof_tiles_displace(void);
// reflectances
KtStatus kss_base_reflectance(void);
KtStatus kss_chrome_2D_reflectance(void);
// interfaces
KtStatus kss_grid_interface(void);
KtStatus kss_advanced_geometry_grid_inte(void);

#endif
