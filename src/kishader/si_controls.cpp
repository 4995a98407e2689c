// The module's 45 control keys (0x50001 to 0x50066): each is a setting of the calling
// thread's context, with its type, its default (the context's start value) and the
// rules of its set function. Any other key gives 0x20000012 on get and set.

#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "si_internal.h"

namespace {

using si::kBad;
using si::kNoMemory;

// This is an inclusive limit: the set function takes 1000 and refuses 1001. It sets no lower
// limit, so 0 is accepted.
constexpr KtNat32 kMaxImpulses = 1000;
// This bit asks for a report and is not part of the setting. The set function tests it in the
// incoming value but masks it out of what it stores.
constexpr KtBitfield kContributionReport = 0x10000u;

// This helper and the two after it start from an empty record, then set the type tag and the
// matching union member together. Keep the two in step: a reader picks the member by the tag, and
// an enumeration tagged as a colour would be read as three floats.
_data data_enum(KtEnum v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return d;
}

_data data_colour(const KtColour &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = v;
  return d;
}

// The pointer goes out in value.ptr, the same member the set function reads for the pipeline keys,
// so an answer can be passed back as a value. No reference is taken on the shader here.
_data data_shader(struct _KtShader *v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_SHADER;
  d.value.ptr = v;
  return d;
}

// Stores a copy of the text as the path; the old path goes first.
KtStatus set_path(char **path, const char *text) {
  // The pointer is cleared right after the release, so that neither the early return for a null
  // text nor a failed copy leaves the context pointing at freed memory.
  KiDeallocate(*path);
  *path = nullptr;
  // A null text is a valid request: it removes the path and counts as success.
  if (!text) return 0;
  *path = ks_si_new_string(text);
  // When the copy fails the path stays null. The old text is already gone, so a caller that gets
  // the out-of-memory status has no path set, not the previous one.
  return *path ? 0 : kNoMemory;
}

// Binds a shader of the pipeline's class as the current pipeline: the shader with its
// full execute function, data and prototype, also in the thread's globals.
KtStatus set_pipeline(SiContext *c, struct _KtShader *shader, KtNat32 class_id) {
  // The null test must come first because the class query is given the shader. Both refusals
  // happen before anything is written, so a null shader or one of another class leaves the current
  // pipeline bound.
  if (!shader || ks_si_shader_get_class(shader) != class_id) return kBad;
  const bool vertex = class_id == KI_SHADER_CLASS_VERTEX;
  SiPipelineSlot &slot = vertex ? c->vertex_pipeline : c->shading_pipeline;
  // A shader without execute methods is still bound, with a null function. Function, data and
  // prototype are read once here, so if a shader's methods or data pointer are replaced later, the
  // slot keeps the old values until the shader is set again.
  const KtShaderExecuteMethods *m = KsShaderGetExecuteMethods(shader);
  slot.shader = shader;
  slot.function = m ? m->full : nullptr;
  slot.data = KiShaderGetData(shader);
  slot.prototype = KsShaderPrototypeFromShader(shader);
  // Without a globals record only the slot is filled. With one, the same three values go into its
  // arrays at the place of the class: 6 is kSlotPipeline and 7 is kSlotVertex in SiSlot. Slot and
  // globals have to change together, or the two would name different pipelines.
  if (KtShaderGlobals *g = c->globals) {
    const int i = vertex ? 7 : 6;
    g->execute[i] = slot.function;
    g->shader_data[i] = slot.data;
    g->prototypes[i] = slot.prototype;
  }
  return 0;
}

// The method must already be checked to be 0, 1 or 2, the only ones the function table is declared
// for.
KtStatus install_noise(KtEnum method) {
  const SiNoiseFunctions &f = ks_si_noise_functions(method);
  // The order here is the order of the hook keys, since entry i goes to the first noise key plus
  // i. For example, turbulence1 at place 3 goes to the first key plus 3. Swapping two entries
  // would install them under each other's hooks.
  const KtFunc functions[] = {f.noise1, f.noise2, f.noise3, f.turbulence1, f.turbulence2, f.turbulence3};
  KtStatus s = 0;
  // The loop does not stop at a failure: all six hooks are tried and their status bits are merged.
  // A nonzero result therefore tells that some hook failed, but not which one, and the others may
  // have been installed.
  for (KtNat32 i = 0; i < 6; ++i) s |= KiCallBackSet(KI_CB_SHADING_NOISE1 + i, functions[i]);
  return s;
}

}  // namespace

// Each case builds a typed record in d, and the common exit hands it to the caller's record. An
// unknown key returns before that, so the caller's record is not touched.
KtStatus ks_si_entry_control_get(KtNat32 key, _data *answer) {
  SiContext *c = ks_si_context();
  // The context is null while the module is not started, so this test has to stand before the
  // first use of c.
  if (!answer || !c) return kBad;
  _data d;
  switch (key) {
    case KI_CTL_SHADING_DEFAULT_COLOUR:
    case KI_CTL_SHADING_DEFAULT_REFLECTANCE:
    case KI_CTL_SHADING_DEFAULT_DISPLACEMENT:
    case KI_CTL_SHADING_DEFAULT_TRANSPARENCY:
      // The default components are answered by their own function, which gets the caller's record
      // directly and so bypasses the common exit below.
      return ks_si_get_default_component(key, answer);
    case KI_CTL_SHADING_SHADOWS: d = ki::data_bool(c->shadow_status); break;
    case KI_CTL_SHADING_SUPPORT_RAY_TRACE: d = ki::data_bool(c->support_ray_trace); break;
    case KI_CTL_SHADING_TRANSPARENT_SHADOW: d = ki::data_bits(c->transparent_shadow); break;
    case KI_CTL_SHADING_CLAMP_VERTEX_SHADE: d = ki::data_bool(c->clamp_vertex_shade); break;
    case KI_CTL_SHADING_NOISE_METHOD: d = data_enum(c->noise_method); break;
    case KI_CTL_SHADING_NUM_IMPULSES: d = ki::data_nat32(c->num_impulses); break;
    case KI_CTL_SHADING_CLAMP_VERTEX_MAX: d = ki::data_double(c->clamp_vertex_max); break;
    case KI_CTL_SHADING_BACKGROUND_SCALE: d = ki::data_double(c->background_scale); break;
    case KI_CTL_SHADING_FOREGROUND_SCALE: d = ki::data_double(c->foreground_scale); break;
    case KI_CTL_SHADING_TONE_BACKGROUND: d = data_enum(c->tone_background); break;
    case KI_CTL_SHADING_TONE_FOREGROUND: d = data_enum(c->tone_foreground); break;
    case KI_CTL_SHADING_PIXEL_POLYGONS: d = ki::data_bool(c->pixel_polygons); break;
    case KI_CTL_SHADING_SCAN_SAMPLE_METHOD: d = data_enum(c->scan_sample_method); break;
    case KI_CTL_SHADING_WRAPPED_SOFTNESS: d = ki::data_float(c->wrapped_softness); break;
    case KI_CTL_SHADING_SOLID_INSIDE_TEST: d = data_enum(c->solid_inside_test); break;
    case KI_CTL_SHADING_TEXTURE_PATH: d = ki::data_string(c->texture_path); break;
    case KI_CTL_SHADING_IMAGE_PATH: d = ki::data_string(c->image_path); break;
    case KI_CTL_SHADING_AUTO_PIXEL_SATURATION: d = ki::data_bool(c->auto_pixel_saturation); break;
    case KI_CTL_SHADING_PIXEL_SATURATION: d = data_colour(c->pixel_saturation_value); break;
    case KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY: d = data_enum(c->aa_state.wrapped_image_quality); break;
    case KI_CTL_SHADING_ANTIALIASING_MODE: d = ki::data_bits(c->antialiasing_mode); break;
    case KI_CTL_SHADING_DETACH_TEXTURES: d = ki::data_bool(c->detach_textures); break;
    // Only the shader is answered. The function, data and prototype kept beside it in the slot are
    // derived again from the shader when it is set.
    case KI_CTL_SHADING_SHADING_PIPELINE: d = data_shader(c->shading_pipeline.shader); break;
    case KI_CTL_SHADING_VERTEX_PIPELINE: d = data_shader(c->vertex_pipeline.shader); break;
    case KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES: d = ki::data_bool(c->tone_ignore_subimages); break;
    case KI_CTL_SHADING_ADDED_COLOUR: d = data_colour(c->added_colour); break;
    case KI_CTL_SHADING_TEXTURE_MAP_A: d = ki::data_bool(c->texture_map_a); break;
    case KI_CTL_SHADING_TEXTURE_MAP_B: d = ki::data_bool(c->texture_map_b); break;
    case KI_CTL_SHADING_TEXTURE_MAP_LIMIT_A: d = ki::data_nat32(c->texture_map_limit_a); break;
    case KI_CTL_SHADING_TEXTURE_MAP_LIMIT_B: d = ki::data_nat32(c->texture_map_limit_b); break;
    case KI_CTL_SHADING_TILED_SAT_LIMIT: d = ki::data_nat32(c->tiled_sat_limit); break;
    case KI_CTL_SHADING_TILED_SAT_TILE_X: d = ki::data_nat32(c->tiled_sat_tile_x); break;
    case KI_CTL_SHADING_TILED_SAT_TILE_Y: d = ki::data_nat32(c->tiled_sat_tile_y); break;
    case KI_CTL_SHADING_SAT_BUILD: d = ki::data_bool(c->sat_build); break;
    case KI_CTL_SHADING_TEXTURE_CREATE_FLAG: d = ki::data_bool(c->texture_create_flag); break;
    case KI_CTL_SHADING_TEXTURE_PURGE: d = ki::data_nat32(c->texture_purge); break;
    case KI_CTL_SHADING_TEXTURE_SIDE: d = ki::data_nat32(c->texture_side); break;
    case KI_CTL_SHADING_PROTRUDED_BUMP: d = ki::data_bool(c->protruded_bump); break;
    case KI_CTL_SHADING_SHADOW_MAP_MODE: d = ki::data_bits(c->shadow_map_mode); break;
    case KI_CTL_SHADING_ALPHA_THRESHOLD: d = ki::data_float(c->alpha_threshold); break;
    case KI_CTL_SHADING_LIGHT_CONTRIBUTION: d = ki::data_bits(c->light_contribution_flags); break;
    default: return kBad;
  }
  return ki::answer(answer, d);
}

// Values are written straight into the context, so a change shows in the next get on the same
// thread.
KtStatus ks_si_entry_control_set(KtNat32 key, _data *value) {
  SiContext *c = ks_si_context();
  if (!value || !c) return kBad;
  // Most cases read the union member that belongs to their key without looking at value->type, so
  // the caller must fill that very member. In this switch only the subimage, added-colour and
  // light-contribution keys test the type.
  const KtDataValue &v = value->value;
  switch (key) {
    case KI_CTL_SHADING_DEFAULT_COLOUR:
    case KI_CTL_SHADING_DEFAULT_REFLECTANCE:
    case KI_CTL_SHADING_DEFAULT_DISPLACEMENT:
    case KI_CTL_SHADING_DEFAULT_TRANSPARENCY:
      return ks_si_set_default_component(key, value);
    case KI_CTL_SHADING_SHADOWS: c->shadow_status = v.boolean; return 0;
    case KI_CTL_SHADING_SUPPORT_RAY_TRACE: c->support_ray_trace = v.boolean; return 0;
    case KI_CTL_SHADING_TRANSPARENT_SHADOW: c->transparent_shadow = v.bits; return 0;
    case KI_CTL_SHADING_CLAMP_VERTEX_SHADE: c->clamp_vertex_shade = v.boolean; return 0;
    case KI_CTL_SHADING_NOISE_METHOD:
      // The range test precedes both the store and the hook installation, so a refused method such
      // as 3 leaves the number and the functions as they were.
      if (v.enumeration > 2) return kBad;
      c->noise_method = v.enumeration;
      return install_noise(v.enumeration);
    case KI_CTL_SHADING_NUM_IMPULSES:
      if (v.nat32 > kMaxImpulses) return kBad;
      c->num_impulses = v.nat32;
      return 0;
    case KI_CTL_SHADING_CLAMP_VERTEX_MAX: c->clamp_vertex_max = v.dbl; return 0;
    case KI_CTL_SHADING_BACKGROUND_SCALE: c->background_scale = v.dbl; return 0;
    case KI_CTL_SHADING_FOREGROUND_SCALE: c->foreground_scale = v.dbl; return 0;
    case KI_CTL_SHADING_TONE_BACKGROUND: c->tone_background = v.enumeration; return 0;
    case KI_CTL_SHADING_TONE_FOREGROUND: c->tone_foreground = v.enumeration; return 0;
    case KI_CTL_SHADING_PIXEL_POLYGONS: c->pixel_polygons = v.boolean; return 0;
    case KI_CTL_SHADING_SCAN_SAMPLE_METHOD: c->scan_sample_method = v.enumeration; return 0;
    // Written as a positive test so that a NaN also becomes 0, because every comparison with NaN
    // is false. Thus -0.5 and NaN give 0, while 0.25 is kept.
    case KI_CTL_SHADING_WRAPPED_SOFTNESS: c->wrapped_softness = v.flt > 0.0f ? v.flt : 0.0f; return 0;
    case KI_CTL_SHADING_SOLID_INSIDE_TEST: c->solid_inside_test = v.enumeration; return 0;
    case KI_CTL_SHADING_TEXTURE_PATH: return set_path(&c->texture_path, v.string);
    case KI_CTL_SHADING_IMAGE_PATH: return set_path(&c->image_path, v.string);
    case KI_CTL_SHADING_AUTO_PIXEL_SATURATION: c->auto_pixel_saturation = v.boolean; return 0;
    case KI_CTL_SHADING_PIXEL_SATURATION: c->pixel_saturation_value = v.colour; return 0;
    case KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY: c->aa_state.wrapped_image_quality = v.enumeration; return 0;
    case KI_CTL_SHADING_ANTIALIASING_MODE: c->antialiasing_mode = v.bits; return 0;
    case KI_CTL_SHADING_DETACH_TEXTURES: c->detach_textures = v.boolean; return 0;
    case KI_CTL_SHADING_SHADING_PIPELINE:
      return set_pipeline(c, static_cast<struct _KtShader *>(v.ptr), KI_SHADER_CLASS_PIPELINE);
    case KI_CTL_SHADING_VERTEX_PIPELINE:
      return set_pipeline(c, static_cast<struct _KtShader *>(v.ptr), KI_SHADER_CLASS_VERTEX);
    case KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES:
      // A wrong type is refused here with an error status that differs from kBad, and the context
      // keeps its value.
      if (value->type != KI_TYPE_BOOLEAN) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
      c->tone_ignore_subimages = v.boolean;
      return 0;
    case KI_CTL_SHADING_ADDED_COLOUR: {
      // The colour starts black and is filled only from a value of the right type. A wrongly typed
      // value therefore still has an effect: it resets the added colour to black before kBad is
      // returned.
      KtColour a{0, 0, 0};
      if (value->type == KI_TYPE_COLOUR) {
        a.r = v.colour.r > 0.0f ? v.colour.r : 0.0f;
        a.g = v.colour.g > 0.0f ? v.colour.g : 0.0f;
        a.b = v.colour.b > 0.0f ? v.colour.b : 0.0f;
      }
      c->added_colour = a;
      // The flag is derived from the clamped colour and must be renewed whenever the colour is
      // written. For example, (-0.2, 0.5, 0) is stored as (0, 0.5, 0) and gives false, while (-1,
      // 0, 0) becomes black and gives true.
      c->added_colour_black = a.r == 0.0f && a.g == 0.0f && a.b == 0.0f;
      return value->type == KI_TYPE_COLOUR ? 0 : kBad;
    }
    case KI_CTL_SHADING_TEXTURE_MAP_A: c->texture_map_a = v.boolean; return 0;
    case KI_CTL_SHADING_TEXTURE_MAP_B: c->texture_map_b = v.boolean; return 0;
    case KI_CTL_SHADING_TEXTURE_MAP_LIMIT_A: c->texture_map_limit_a = v.nat32; return 0;
    case KI_CTL_SHADING_TEXTURE_MAP_LIMIT_B: c->texture_map_limit_b = v.nat32; return 0;
    case KI_CTL_SHADING_TILED_SAT_LIMIT: c->tiled_sat_limit = v.nat32; return 0;
    case KI_CTL_SHADING_TILED_SAT_TILE_X: c->tiled_sat_tile_x = v.nat32; return 0;
    case KI_CTL_SHADING_TILED_SAT_TILE_Y: c->tiled_sat_tile_y = v.nat32; return 0;
    case KI_CTL_SHADING_SAT_BUILD: c->sat_build = v.boolean; return 0;
    case KI_CTL_SHADING_TEXTURE_CREATE_FLAG: c->texture_create_flag = v.boolean; return 0;
    case KI_CTL_SHADING_TEXTURE_PURGE: c->texture_purge = v.nat32; return 0;
    case KI_CTL_SHADING_TEXTURE_SIDE: c->texture_side = v.nat32; return 0;
    case KI_CTL_SHADING_PROTRUDED_BUMP:
      // The samplers it chooses between come with bump maps.
      c->protruded_bump = v.boolean;
      return 0;
    case KI_CTL_SHADING_SHADOW_MAP_MODE: c->shadow_map_mode = v.bits; return 0;
    case KI_CTL_SHADING_ALPHA_THRESHOLD: c->alpha_threshold = v.flt; return 0;
    case KI_CTL_SHADING_LIGHT_CONTRIBUTION: {
      // As with the added colour, a wrong type is refused but also resets the setting, here to no
      // flags.
      if (value->type != KI_TYPE_BITFIELD) {
        c->light_contribution_flags = 0;
        return kBad;
      }
      // The value 0x10003 stores 3 and then sends the message with 3. The value 3 stores the same
      // flags silently, and 0x10000 alone clears the flags and reports 0.
      c->light_contribution_flags = v.bits & ~kContributionReport;
      if (v.bits & kContributionReport)
        ki::diagnostic(KI_STATUS_INFO, KI_DIAG_SHADING_LIGHT_CONTRIBUTION, KI_MODULE_SHADER,
                       static_cast<KtNat32>(c->light_contribution_flags));
      return 0;
    }
    default: return kBad;
  }
}
