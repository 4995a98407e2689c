// The renderer's module record: its settings, the hooks callers may replace and the
// state of the image being drawn. One record serves the process; it is used from
// the thread the OpenGL context is current on.
#ifndef KI_GL_INTERNAL_H
#define KI_GL_INTERNAL_H

#include <string>

#include "kiopengl.h"

namespace kiopengl {

constexpr KtNat32 kModule = KI_MODULE_OPENGL;
constexpr KtNat32 kDiagNotSettable = 1277;
constexpr KtNat32 kDiagUnknownCallBack = 1278;

// Settings, one per control; words hold the value word a set gives.
struct Settings {
  KtNat32 lighting_cache_mode = 0;
  KtNat32 draw_style = 1;
  KtNat32 faceting_level = 1;
  KtNat32 lighting_model = 2;
  KtNat32 shading_level = 5;
  KtNat32 transparency_method = 4;
  KtNat32 texture_quality = 1;
  KtNat32 lighting_cache_detail = 20;
  KtColour background_colour = {0, 0, 0};
  KtNat32 decals_enabled = 1;
  KtNat32 textures_enabled = 1;
  KtNat32 suppress_swap = 0;
  KtNat32 clear_mask = 3;
  KtNat32 procedural_texture_size = 128;
  KtNat32 background_quality = 4;
  KtNat32 decal_transparency_mode = 1;
  KtNat32 copy_primitives = 0;
  KtNat32 software_lighting = 0;
  KtNat32 spare_switch_a = 0;
  KtNat32 auto_tone_setup = 1;
  KtNat32 outline_single_pass = 1;
  KtColour override_colour = {1, 1, 1};
  KtNat32 background_texture_limit = 256;
  KtNat32 spare_switch_b = 1;
  KtNat32 shadow_mode = 0;
  KtNat32 shadow_depth_request = 2;
  KtNat32 mipmaps = 0;
  KtNat32 limit_texture_size = 0;
  KtNat32 texture_size_limit = 64;
  KtNat32 programs_enabled = 0;
  KtNat32 glsl_material_option = 0;
  KtNat32 edge_export_mask = 0;
  KtNat32 edge_export_flags = 0;
  KtNat32 program_options = 0;
  KtNat32 program_language = 0;
  KtNat32 shadow_target_mask = 1;
  KtNat32 program_library_variant = 0;
  KtNat32 multisample = 0;
  KtNat32 clip_planes_enabled = 0;
  KtNat32 line_options = 0;
  KtNat32 primitive_options = 1;
  KtNat32 viewport_x = 0;
  KtNat32 viewport_y = 0;
  KtFloat wrap_scale = 1;
  KtNat32 program_debug_output = 0;
  KtFloat default_reflectivity = 0.5f;
  KtNat32 outline_edge_connectivity = 0;
  KtNat32 polygon_offset_mode = 0;
  KtNat32 program_libraries = 1;
  KtNat32 allow_software_glsl = 0;
};

struct LineStipple {
  KtNat16 factor = 1;
  KtNat16 pattern = 0x0F0F;
};

struct Hooks {
  KtFunc image_begin = nullptr;
  KtFunc image_end = nullptr;
  KtFunc plist_render = nullptr;
  KtFunc scene_passes = nullptr;
  KtFunc scene_begin_pass = nullptr;
  KtFunc scene_end_pass = nullptr;
  KtFunc texture_image = nullptr;
  KtFunc shadow_map = nullptr;
};

struct Vars {
  Settings settings;
  std::string program_debug_prefix = "glsl_shader";
  Hooks hooks;
  LineStipple line_stipple;
  bool initialised = false;
  bool image_in_progress = false;
};

// The record, or null outside initialise and terminate.
Vars *vars();

}  // namespace kiopengl

#endif
