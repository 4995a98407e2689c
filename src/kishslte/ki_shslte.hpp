/*
 * ki_shslte.hpp - the descriptors of the basic shader library, one per built-in
 * shader: each defines and commits one prototype and answers the commit's status
 * (0 when registered). KiInitialiseShaders runs them at their place in the start-up
 * order, the dictionary first. Internal to the rendering system (C++).
 */
#ifndef KI_SHSLTE_HPP
#define KI_SHSLTE_HPP

#include "ki_types.h"

// Has to run before the others: a parameter row with Source::standard names its definition by uid
// and takes it from this dictionary, either shared or as a copy.
KtStatus kss_shader_arguments_dictionary(void);
KtStatus kss_plain_colour(void);
KtStatus kss_constant_reflectance(void);
KtStatus kss_plain_transparency(void);
KtStatus kss_plain_coverage_transparency(void);
// The none_ functions differ only in the class that ends their names, as shaders are addressed by
// name and class together.
KtStatus kss_none_background(void);
KtStatus kss_plain_background(void);
KtStatus kss_graduated_background(void);
KtStatus kss_graduated_three_colour_back(void);
KtStatus kss_image_background(void);
KtStatus kss_none_displacement(void);
// No function name here is longer than 31 characters; longer ones are cut there, in mid-word if
// need be, as in this one. Definitions and callers must use the cut spelling.
KtStatus kss_colour_displacement_displac(void);
KtStatus kss_link_to_colour_displacement(void);
KtStatus kss_none_foreground(void);
KtStatus kss_none_tone(void);
KtStatus kss_scale_tone(void);
KtStatus kss_none_transparency(void);
KtStatus kss_photorealistic_interface(void);
KtStatus kss_scan_line_interface(void);
KtStatus kss_ray_traced_interface(void);
KtStatus kss_matte_reflectance(void);
KtStatus kss_metal_reflectance(void);
KtStatus kss_phong_reflectance(void);
KtStatus kss_plastic_reflectance(void);
KtStatus kss_shadow_catcher_reflectance(void);
KtStatus kss_eye_light_plastic_reflectan(void);
// The lights take a different path through register_shader: their tables supply light_data, and
// shading entries 2 and 3 are not set for them.
KtStatus kss_ambient_light(void);
KtStatus kss_eye_light(void);
KtStatus kss_distant_light(void);
KtStatus kss_point_light(void);
KtStatus kss_spot_light(void);
KtStatus kss_simple_shaded_interface(void);
KtStatus kss_vector_interface(void);
KtStatus kss_real_time_shaded_interface(void);
KtStatus kss_wrapped_image_colour(void);
KtStatus kss_wrapped_filtered_image_colo(void);
KtStatus kss_x_plane_texture_space(void);
KtStatus kss_y_plane_texture_space(void);
KtStatus kss_z_plane_texture_space(void);
KtStatus kss_arbitrary_plane_texture_spa(void);
KtStatus kss_auto_axis_texture_space(void);
KtStatus kss_local_auto_axis_texture_spa(void);
KtStatus kss_auto_plane_texture_space(void);
KtStatus kss_cylindrical_texture_space(void);
KtStatus kss_spherical_texture_space(void);
KtStatus kss_uv_texture_space(void);
KtStatus kss_layout_texture_space(void);
KtStatus kss_transformation_texture_spac(void);
KtStatus kss_none_texture_space(void);
// the environment interfaces
KtStatus kss_infinite_cube_map_interface(void);
KtStatus kss_fixed_cube_map_interface(void);
KtStatus kss_infinite_cross_map_interfac(void);
KtStatus kss_fixed_cross_map_interface(void);
KtStatus kss_latitude_longitude_map_inte(void);
KtStatus kss_angular_map_interface(void);
KtStatus kss_sphere_map_interface(void);
KtStatus kss_none_interface(void);
KtStatus kss_auto_interface(void);
// A declaration registers nothing by itself. A new shader also needs its place in the table of
// KiInitialiseShaders, after the dictionary. Each function reports only its own prototype, so one
// failure says nothing about the rest.
KtStatus kss_cube_map_interface(void);

#endif  // KI_SHSLTE_HPP
