// The built-in shaders: the descriptor of every built-in shader prototype, called in
// a fixed order while the interfaces module starts, the dictionary of standard
// arguments first (every later descriptor looks standard arguments up in it). Each
// library adds its descriptors at their place in this table; the order is that of
// start-up, by runs of one class.

#include <array>
#include <cstddef>

#include "ki_shclas.hpp"
#include "ki_shlite.hpp"
#include "ki_shpost.hpp"
#include "ki_shpro_media.hpp"
#include "ki_shpro.hpp"
#include "ki_shpro_lights.hpp"
#include "ki_shpro_inspection.hpp"
#include "ki_shslte.hpp"
#include "ki_shunknown.hpp"
#include "kiptstor.h"
#include "if_internal.h"
#include "kiitface.h"

// The shading module's pipelines: those that shade hemisphere ray hits, and the one
// that adds a displacement.
KtStatus kss_final_gather_pipeline(void);
// Stands at place 162 of the table, straight after kss_final_gather_pipeline at 161, which makes
// "final gather translucency" the second prototype of the pipeline class.
KtStatus kss_final_gather_translucency_p(void);
// Called much later than the other two pipelines, at place 190, behind the placeholders. A class
// lists its prototypes in the order they were registered, so "add displacement" still comes third
// and last among the pipelines.
KtStatus kss_add_displacement_pipeline(void);
// The pro library's lights.
KtStatus kss_sky_light(void);
// The pro shader library's tones.
KtStatus kss_brighten_up_tone(void);
// The second tone, at place 132, between kss_brighten_up_tone and kss_scale_tone. The name has to
// be spelled exactly as in its definition, because the table takes the function's address through
// this declaration.
KtStatus kss_polynomial_approximation_to(void);
// The cached re-rendering module's render style.
KtStatus kss_IIR_interface(void);

namespace {

using Descriptor = KtStatus (*)(void);

// The position in this list is the registration order, and it decides the order in which a shader
// class lists its prototypes. A class may be spread over several runs: the backgrounds stand at
// places 2 to 12, then "lighting environment" at 163 and "unknown" at 182, and are listed in that
// order. A line put in the middle moves every later place up by one and breaks the places the
// tests pin, for example 198 for kss_birch_displacement. New descriptors that must not disturb the
// others go after kss_auto_plane_texture_space, place 234.
constexpr std::array kDescriptors = {
    // the dictionary of standard shader arguments
    kss_shader_arguments_dictionary,
    // backgrounds
    kss_graduated_background,
    kss_graduated_three_colour_back,
    kss_image_background,
    kss_plain_background,
    kss_none_background,
    kss_clouds_background,
    kss_mixed_background,
    kss_scaled_image_background,
    kss_ray_cube_background,
    kss_two_planes_background,
    kss_environment_background,
    // foregrounds
    kss_none_foreground,
    kss_depth_cue_foreground,
    kss_fog_foreground,
    kss_snow_foreground,
    kss_fog_light_foreground,
    kss_ground_fog_foreground,
    kss_light_scattering_foreground,
    kss_scattering_medium_foregroun,
    // colours
    kss_plain_colour,
    kss_wrapped_image_colour,
    kss_wrapped_filtered_image_colo,
    kss_base_colour,
    kss_blue_marble_colour,
    kss_chrome_colour,
    kss_cubes_colour,
    kss_marble_colour,
    kss_simple_wood_colour,
    kss_solid_clouds_colour,
    kss_solid_polka_colour,
    kss_wrapped_brick_colour,
    kss_wrapped_brick_bonds_colour,
    kss_wrapped_checker_colour,
    kss_wrapped_grid_colour,
    kss_wrapped_diagonal_colour,
    kss_wrapped_polka_colour,
    kss_wrapped_s_stripe_colour,
    kss_wrapped_t_stripe_colour,
    kss_wrapped_textured_brick_colo,
    kss_wrapped_roof_tiles_colour,
    kss_birch_colour,
    kss_wrapped_birch_floor_colour,
    kss_cherry_colour,
    kss_wrapped_cherry_floor_colour,
    kss_decal_colour,
    kss_granite_colour,
    kss_maple_colour,
    kss_wrapped_maple_floor_colour,
    kss_pine_colour,
    kss_wrapped_pine_floor_colour,
    kss_oak_colour,
    kss_wrapped_oak_floor_colour,
    kss_wood_colour,
    kss_wrapped_wood_floor_colour,
    kss_absolute_curvature_colour,
    kss_draft_angle_evaluation_colo,
    kss_gaussian_curvature_colour,
    kss_geometric_curvature_colour,
    kss_mean_curvature_colour,
    kss_surface_evaluation_colour,
    kss_turbulent_colour,
    // displacements
    kss_none_displacement,
    kss_casting_displacement,
    kss_rough_displacement,
    kss_wrapped_bump_map_displaceme,
    kss_wrapped_dimple_displacement,
    kss_wrapped_knurl_displacement,
    kss_wrapped_rough_displacement,
    kss_wrapped_tread_plate_displac,
    kss_wrapped_leather_displacemen,
    kss_local_leather_displacement,
    kss_leather_displacement,
    // texture spaces
    kss_arbitrary_plane_texture_spa,
    kss_auto_axis_texture_space,
    kss_cylindrical_texture_space,
    kss_layout_texture_space,
    kss_local_auto_axis_texture_spa,
    kss_spherical_texture_space,
    kss_transformation_texture_spac,
    kss_uv_texture_space,
    kss_x_plane_texture_space,
    kss_y_plane_texture_space,
    kss_z_plane_texture_space,
    kss_none_texture_space,
    // transparencies
    kss_none_transparency,
    kss_plain_transparency,
    kss_plain_coverage_transparency,
    kss_base_transparency,
    kss_eroded_transparency,
    kss_wrapped_checker_transparenc,
    kss_wrapped_grid_transparency,
    kss_wrapped_image_transparency,
    kss_wrapped_mask_transparency,
    kss_wrapped_square_transparency,
    kss_glow_transparency,
    // lights
    kss_ambient_light,
    kss_distant_light,
    kss_eye_light,
    kss_point_light,
    kss_spot_light,
    kss_projector_light,
    kss_sun_light,
    kss_area_light,
    kss_area_goniometric_light,
    kss_area_sky_light,
    kss_line_goniometric_light,
    kss_goniometric_light,
    kss_sky_light,
    // reflectances
    kss_constant_reflectance,
    kss_matte_reflectance,
    kss_metal_reflectance,
    kss_phong_reflectance,
    kss_plastic_reflectance,
    kss_shadow_catcher_reflectance,
    kss_base_reflectance,
    kss_chrome_2D_reflectance,
    kss_conductor_reflectance,
    kss_decal_reflectance,
    kss_dielectric_reflectance,
    kss_environment_reflectance,
    kss_wrapped_mirror_map_reflecta,
    kss_multilayer_paint_reflectanc,
    kss_radiosity_stepped_false_ref,
    kss_translucency_reflectance,
    kss_translucent_plastic_reflect,
    kss_wrapped_anisotropic_reflect,
    kss_wrapped_circular_anisotropi,
    kss_wrapped_woven_anisotropic_r,
    kss_radiosity_reflectance,
    // tones
    kss_brighten_up_tone,
    kss_polynomial_approximation_to,
    kss_scale_tone,
    kss_none_tone,
    // post-processes
    kss_add_grounds_postprocess,
    kss_archive_postprocess,
    kss_average_frames_postprocess,
    kss_depth_of_field_postprocess,
    kss_execute_postprocess,
    kss_ffaa_propagator_postprocess,
    kss_ffaa_seed_postprocess,
    kss_flares_3d_postprocess,
    kss_interlace_postprocess,
    kss_lens_flares_postprocess,
    kss_linear_scale_postprocess,
    kss_matrix_postprocess,
    kss_render_depth_postprocess,
    kss_render_lights_postprocess,
    kss_tone_postprocess,
    kss_tone_contrast_scale_postpro,
    kss_tone_linear_ceiling_postpro,
    kss_tone_diagnostic_postprocess,
    kss_none_postprocess,
    // interfaces
    kss_IIR_interface,
    kss_photorealistic_interface,
    kss_ray_traced_interface,
    kss_scan_line_interface,
    // displacements
    kss_wrapped_height_map_displace,
    // interfaces
    kss_simple_shaded_interface,
    kss_vector_interface,
    // pipelines
    kss_final_gather_pipeline,
    kss_final_gather_translucency_p,
    // backgrounds
    kss_lighting_environment_backgr,
    // environment interfaces
    kss_infinite_cube_map_interface,
    kss_fixed_cube_map_interface,
    kss_infinite_cross_map_interfac,
    kss_fixed_cross_map_interface,
    kss_latitude_longitude_map_inte,
    kss_angular_map_interface,
    kss_sphere_map_interface,
    kss_none_interface,
    // lights
    kss_simple_sky_light,
    kss_simple_environment_light,
    kss_environment_light,
    // interfaces
    kss_point_oct_tree_interface,
    // placeholders of shaders whose prototype is missing
    kss_unknown_colour,
    kss_unknown_reflectance,
    kss_unknown_transparency,
    kss_unknown_displacement,
    kss_unknown_texture_space,
    kss_unknown_foreground,
    kss_unknown_background,
    kss_unknown_light,
    kss_unknown_tone,
    kss_unknown_postprocess,
    kss_unknown_interface,
    // colours
    kss_wrapped_paint_splat_colour,
    kss_layered_colour,
    // lights
    kss_portal_light,
    // pipelines
    kss_add_displacement_pipeline,
    // environment interfaces
    kss_auto_interface,
    kss_cube_map_interface,
    // colours
    kss_wrapped_brick_formation_col,
    kss_wrapped_random_image_colour,
    // foregrounds
    kss_scaled_image_foreground,
    // interfaces
    kss_grid_interface,
    // geometry
    kss_advanced_geometry_grid_inte,
    // displacements
    kss_birch_displacement,
    kss_cherry_displacement,
    kss_granite_displacement,
    kss_maple_displacement,
    kss_oak_displacement,
    kss_pine_displacement,
    kss_wrapped_birch_floor_displac,
    kss_wrapped_cherry_floor_displa,
    kss_wrapped_wood_floor_displace,
    kss_wrapped_maple_floor_displac,
    kss_wrapped_oak_floor_displacem,
    kss_wood_displacement,
    kss_wrapped_pine_floor_displace,
    kss_paving_displacement,
    // colours
    kss_paving_colour,
    // displacements
    kss_wrapped_roof_shingles_displ,
    kss_turbulent_displacement,
    kss_wrapped_brick_bonds_displac,
    kss_blue_marble_displacement,
    kss_wrapped_brick_displacement,
    kss_wrapped_checker_displacemen,
    kss_solid_clouds_displacement,
    kss_cubes_displacement,
    kss_wrapped_diagonal_displaceme,
    kss_wrapped_grid_displacement,
    kss_marble_displacement,
    kss_wrapped_polka_displacement,
    kss_wrapped_roof_tiles_displace,
    kss_solid_polka_displacement,
    kss_simple_wood_displacement,
    kss_wrapped_s_stripe_displaceme,
    kss_wrapped_textured_brick_disp,
    kss_wrapped_t_stripe_displaceme,
    kss_colour_displacement_displac,
    // reflectances
    kss_eye_light_plastic_reflectan,
    // displacements
    kss_link_to_colour_displacement,
    // texture spaces
    kss_auto_plane_texture_space,
    // Registered after every other built-in shader so that each of those keeps its
    // place in the start-up order; nothing looks these up before a render.
    // interfaces
    kss_real_time_shaded_interface,
    // the GPU noise libraries the lite shaders' programs call
    kss_KSD_noise,
    kss_KSD_inoise,
    kss_KSD_snoise,
    kss_KSD_turbulence,
};

}  // namespace

// The length is deduced from the initialiser, so the count follows the table without a constant to
// maintain. It is 239 now: 234 places up to kss_auto_plane_texture_space, one real-time interface
// and four noise libraries.
KtNat32 ks_if_descriptor_count(void) { return static_cast<KtNat32>(kDescriptors.size()); }

// Finds a descriptor by comparing function addresses, without calling it, so it works before the
// module has started and changes nothing. The answer counts from 1, which leaves 0 free to mean
// "not in the table"; a caller that wants an array index has to subtract one.
KtNat32 ks_if_descriptor_place(KtStatus (*descriptor)(void)) {
  // The scan stops at the first match, so a descriptor entered twice would report its earlier
  // place. For example kss_birch_colour is found at index 41 and answered as 42, and
  // kss_shader_arguments_dictionary at index 0 as 1.
  for (std::size_t i = 0; i < kDescriptors.size(); ++i)
    if (kDescriptors[i] == descriptor) return static_cast<KtNat32>(i + 1);
  // Also the answer for a null pointer, since the table holds no null entry.
  return 0;
}

// Calls the descriptors from first to last. During start-up initialise calls it once the
// post-process and real-time-library classes exist, and does not use the status. It is exported
// too, so other code can run the whole registration again, as the start-up test does after the
// module is up.
KI_API KtStatus KiInitialiseShaders(void) {
  // The value for an empty table; with entries present it is overwritten by the first call.
  KtStatus s = 0;
  // Each status replaces the one before instead of being or-ed into it, and a failure does not end
  // the loop. One descriptor that fails therefore does not keep the later ones from being
  // registered.
  for (Descriptor d : kDescriptors) s = d();
  // This is the status of kss_KSD_turbulence, the last entry at place 239. It says nothing about
  // the 238 calls before it, so a caller who needs to know whether a given prototype was
  // registered has to look for it in its class. A descriptor added at the end of the table takes
  // over this role.
  return s;
}
