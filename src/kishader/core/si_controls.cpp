// The module's 45 control keys (0x50001 to 0x50066): each is a setting of the calling
// thread's context, with its type, its default (the context's start value) and the
// rules of its set function. Any other key gives 0x20000012 on get and set.

#include <cstddef>
#include <cstring>

#include "core/si_core.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "lights/si_shadow.h"
#include "si_antialias.h"
#include "si_texture.h"

namespace {

using si::kBad;
using si::kNoMemory;

// A request bit inside the light contribution value, not a setting: the set strips it before
// storing, so a later get never returns it from that set.
constexpr KtBitfield kContributionReport = 0x10000u;

// Builds the value as a nat32 and then changes the tag alone, so a caller that looks at the type
// sees an enum and not a plain number.
_data data_enum(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// Starts from an empty value, then sets tag and pointer. A null shader still gives a value of type
// KI_TYPE_SHADER, so the caller has to test the pointer and not the type to learn whether a shader
// is set.
_data data_shader(struct _KtShader *v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_SHADER;
  d.value.ptr = v;
  return d;
}

// The settings a control reads and writes as they are: the key, the type of its value
// and the context field that holds it.
struct Setting {
  KtNat32 key;
  // Also decides how many bytes are copied, through KiTypeGetTypeSize. It must therefore fit the
  // field at offset: a wider type would make get read, and set overwrite, the field next to it.
  KtType type;
  std::size_t offset;
};

// Takes the offset from the field's name, so rows stay right when SiContext is rearranged.
// Changing a field's type still means changing the row's type by hand.
#define KI_SI_SETTING(key, type, field) \
  { key, type, offsetof(SiContext, field) }

// Looked up after the switches in get and set, so a row is passed over in a direction where its
// key has a case. KI_CTL_SHADING_ADDED_COLOUR, for example, is set by rule but read straight from
// its field, while KI_CTL_SHADING_TEXTURE_SIDE uses its row both ways. A new plain setting needs
// just a row here.
constexpr Setting kSettings[] = {
    KI_SI_SETTING(KI_CTL_SHADING_SHADOWS, KI_TYPE_BOOLEAN, shadow_status),
    KI_SI_SETTING(KI_CTL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD, transparent_shadow),
    KI_SI_SETTING(KI_CTL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, noise_method),
    KI_SI_SETTING(KI_CTL_SHADING_PIXEL_POLYGONS, KI_TYPE_BOOLEAN, pixel_polygons),
    KI_SI_SETTING(KI_CTL_SHADING_WRAPPED_SOFTNESS, KI_TYPE_FLOAT, wrapped_softness),
    KI_SI_SETTING(KI_CTL_SHADING_ANTIALIASING_MODE, KI_TYPE_BITFIELD, antialiasing_mode),
    KI_SI_SETTING(KI_CTL_SHADING_DETACH_TEXTURES, KI_TYPE_BOOLEAN, detach_textures),
    KI_SI_SETTING(KI_CTL_SHADING_ADDED_COLOUR, KI_TYPE_COLOUR, added_colour),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_MAP_A, KI_TYPE_BOOLEAN, texture_map_a),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_MAP_B, KI_TYPE_BOOLEAN, texture_map_b),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_MAP_LIMIT_A, KI_TYPE_NAT32, texture_map_limit_a),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_MAP_LIMIT_B, KI_TYPE_NAT32, texture_map_limit_b),
    KI_SI_SETTING(KI_CTL_SHADING_TILED_SAT_LIMIT, KI_TYPE_NAT32, tiled_sat_limit),
    KI_SI_SETTING(KI_CTL_SHADING_TILED_SAT_TILE_X, KI_TYPE_NAT32, tiled_sat_tile_x),
    KI_SI_SETTING(KI_CTL_SHADING_TILED_SAT_TILE_Y, KI_TYPE_NAT32, tiled_sat_tile_y),
    KI_SI_SETTING(KI_CTL_SHADING_SAT_BUILD, KI_TYPE_BOOLEAN, sat_build),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_CREATE_FLAG, KI_TYPE_BOOLEAN, texture_create_flag),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_PURGE, KI_TYPE_NAT32, texture_purge),
    KI_SI_SETTING(KI_CTL_SHADING_TEXTURE_SIDE, KI_TYPE_NAT32, texture_side),
    // Set by rule: it also installs the matching bump samplers.
    KI_SI_SETTING(KI_CTL_SHADING_PROTRUDED_BUMP, KI_TYPE_BOOLEAN, protruded_bump),
    KI_SI_SETTING(KI_CTL_SHADING_SHADOW_MAP_MODE, KI_TYPE_BITFIELD, shadow_map_mode),
    KI_SI_SETTING(KI_CTL_SHADING_ALPHA_THRESHOLD, KI_TYPE_FLOAT, alpha_threshold),
    KI_SI_SETTING(KI_CTL_SHADING_LIGHT_CONTRIBUTION, KI_TYPE_BITFIELD, light_contribution_flags),
};

#undef KI_SI_SETTING

// Linear search in table order; the first row with the key wins. Null means that the key has no
// row, which both callers turn into kBad.
const Setting *setting_of(KtNat32 key) {
  for (const Setting &s : kSettings)
    if (s.key == key) return &s;
  return nullptr;
}

// The offset counts bytes, hence the step through char * before adding it. The result has no type
// of its own, so it is meant for memcpy with the size of the row's type.
inline void *field_of(SiContext *c, const Setting &s) { return reinterpret_cast<char *>(c) + s.offset; }

// The sets with rules of their own: true when the key is one (its status in *status).
bool set_by_rule(SiContext *c, KtNat32 key, const _data *value, KtStatus *status) {
  const KtDataValue &v = value->value;
  KtStatus &s = *status;
  // A case returns true even when its set function fails: the failure then reaches the caller, and
  // the plain copy from kSettings does not run over it. For the cases that pass one member of v,
  // the key alone picks the member, so the caller must have filled the one that the key expects.
  switch (key) {
    case KI_CTL_SHADING_DEFAULT_COLOUR:
    case KI_CTL_SHADING_DEFAULT_REFLECTANCE:
    case KI_CTL_SHADING_DEFAULT_DISPLACEMENT:
    case KI_CTL_SHADING_DEFAULT_TRANSPARENCY:
      // Takes the key and the whole value, because one function serves all four components and has
      // to tell them apart.
      s = ks_si_set_default_component(key, value);
      return true;
    case KI_CTL_SHADING_NOISE_METHOD: s = ks_si_set_noise_method(v.enumeration); return true;
    case KI_CTL_SHADING_NUM_IMPULSES: s = ks_si_set_num_impulses(c, v.nat32); return true;
    case KI_CTL_SHADING_SUPPORT_RAY_TRACE: s = ks_si_set_support_ray_trace(c, v.boolean); return true;
    case KI_CTL_SHADING_CLAMP_VERTEX_SHADE: s = ks_si_set_clamp_vertex_shade(c, v.boolean); return true;
    case KI_CTL_SHADING_CLAMP_VERTEX_MAX: s = ks_si_set_clamp_vertex_max(c, v.dbl); return true;
    case KI_CTL_SHADING_BACKGROUND_SCALE: s = ks_si_set_background_scale(c, v.dbl); return true;
    case KI_CTL_SHADING_FOREGROUND_SCALE: s = ks_si_set_foreground_scale(c, v.dbl); return true;
    case KI_CTL_SHADING_TONE_BACKGROUND: s = ks_si_set_tone_background(c, v.enumeration); return true;
    case KI_CTL_SHADING_TONE_FOREGROUND: s = ks_si_set_tone_foreground(c, v.enumeration); return true;
    case KI_CTL_SHADING_SCAN_SAMPLE_METHOD: s = ks_si_set_scan_sample_method(c, v.enumeration); return true;
    case KI_CTL_SHADING_AUTO_PIXEL_SATURATION: s = ks_si_set_auto_pixel_saturation(c, v.boolean); return true;
    case KI_CTL_SHADING_PIXEL_SATURATION: s = ks_si_set_pixel_saturation_value(c, v.colour); return true;
    case KI_CTL_SHADING_WRAPPED_SOFTNESS: s = ks_si_set_wrapped_softness(c, v.flt); return true;
    case KI_CTL_SHADING_DETACH_TEXTURES: s = ks_si_set_detach_textures(c, v.boolean); return true;
    case KI_CTL_SHADING_SHADOWS: s = ks_si_set_shadow_status(c, v.boolean); return true;
    case KI_CTL_SHADING_TRANSPARENT_SHADOW: s = ks_si_set_transparent_shadow(c, v.bits); return true;
    case KI_CTL_SHADING_SHADOW_MAP_MODE: s = ks_si_set_shadow_map_mode(c, v.bits); return true;
    case KI_CTL_SHADING_ALPHA_THRESHOLD: s = ks_si_set_alpha_threshold(c, v.flt); return true;
    case KI_CTL_SHADING_SOLID_INSIDE_TEST: s = ks_si_set_solid_inside_test(c, v.enumeration); return true;
    case KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY: s = ks_si_set_wrapped_image_quality(c, v.enumeration); return true;
    case KI_CTL_SHADING_ANTIALIASING_MODE: s = ks_si_set_antialiasing_mode(c, v.bits); return true;
    case KI_CTL_SHADING_TEXTURE_PATH:
    // Both path keys share this function; the key passed along tells it which path to replace.
    case KI_CTL_SHADING_IMAGE_PATH: s = ks_si_set_path(c, key, v.string); return true;
    case KI_CTL_SHADING_PROTRUDED_BUMP:
      // The samplers always follow the flag stored, whatever the value's type.
      c->protruded_bump = v.boolean ? 1 : 0;
      // Must come after the store above: the call gets nothing but the context, so the flag has to
      // be in place before the samplers are chosen from it.
      ks_si_bump_choose_samplers(c);
      s = 0;
      return true;
    case KI_CTL_SHADING_SHADING_PIPELINE:
      s = ks_si_set_shading_pipeline(c, static_cast<struct _KtShader *>(v.ptr));
      return true;
    case KI_CTL_SHADING_VERTEX_PIPELINE:
      s = ks_si_set_vertex_pipeline(c, static_cast<struct _KtShader *>(v.ptr));
      return true;
    // Passes the whole value and not one member, so the type tag reaches the set function as well.
    case KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES: s = ks_si_set_tone_ignore_subimages(c, value); return true;
    case KI_CTL_SHADING_ADDED_COLOUR: {
      // Starts black, and stays so for a value that is not a colour. That case still overwrites
      // the stored colour below, and then answers kBad.
      KtColour a{0, 0, 0};
      if (value->type == KI_TYPE_COLOUR) {
        // Negative channels become 0, and so does a NaN, since its comparison with 0 is false.
        // There is no upper limit: (1.5, -0.2, 0) is stored as (1.5, 0, 0).
        a.r = v.colour.r > 0.0f ? v.colour.r : 0.0f;
        a.g = v.colour.g > 0.0f ? v.colour.g : 0.0f;
        a.b = v.colour.b > 0.0f ? v.colour.b : 0.0f;
      }
      c->added_colour = a;
      // Kept in step with added_colour, so that users of the context can test one flag instead of
      // three channels. Code that writes the colour elsewhere has to renew this flag too. It is
      // computed after the clamp, so (-1, 0, 0) counts as black.
      c->added_colour_black = a.r == 0.0f && a.g == 0.0f && a.b == 0.0f;
      s = value->type == KI_TYPE_COLOUR ? 0 : kBad;
      return true;
    }
    case KI_CTL_SHADING_LIGHT_CONTRIBUTION:
      // A value of another type is not ignored: it clears the flags and then reports kBad, so the
      // earlier setting is lost.
      if (value->type != KI_TYPE_BITFIELD) {
        c->light_contribution_flags = 0;
        s = kBad;
        return true;
      }
      // With v.bits at 0x10005 the context keeps 0x5, and the diagnostic below reports 5, the
      // flags as stored. With 0x5 the same flags are stored without a report.
      c->light_contribution_flags = v.bits & ~kContributionReport;
      if (v.bits & kContributionReport)
        ki::diagnostic(KI_STATUS_INFO, KI_DIAG_SHADING_LIGHT_CONTRIBUTION, KI_MODULE_SHADER,
                       static_cast<KtNat32>(c->light_contribution_flags));
      s = 0;
      return true;
    default:
      // Leaves *status untouched; the caller then goes on to the table and does not read it.
      return false;
  }
}

}  // namespace

KtStatus ks_si_set_solid_inside_test(SiContext *c, KtEnum test) {
  if (!c) return kBad;
  // Kept as the opposite of the switch: inside_solid follows reverse while the stored
  // word is set.
  c->solid_inside_test = test ? 0 : 1;
  return 0;
}

// Undoes the inversion of the set function: setting 1 stores 0 and reads back as 1. Any nonzero
// test reads back as 1, so 5 does not survive the round trip. A null context answers 0, the same
// as a switch that is off.
KtEnum ks_si_get_solid_inside_test(const SiContext *c) { return c && !c->solid_inside_test ? 1 : 0; }

KtStatus ks_si_entry_control_get(KtNat32 key, _data *answer) {
  SiContext *c = ks_si_context();
  if (!answer || !c) return kBad;
  // Keys that have a get function, or whose value is not a plain field of the context, are
  // answered here; the others fall through to the table.
  switch (key) {
    case KI_CTL_SHADING_DEFAULT_COLOUR:
    case KI_CTL_SHADING_DEFAULT_REFLECTANCE:
    case KI_CTL_SHADING_DEFAULT_DISPLACEMENT:
    case KI_CTL_SHADING_DEFAULT_TRANSPARENCY:
      return ks_si_get_default_component(key, answer);
    case KI_CTL_SHADING_TEXTURE_PATH:
    case KI_CTL_SHADING_IMAGE_PATH: return ki::answer(answer, ki::data_string(ks_si_get_path(c, key)));
    case KI_CTL_SHADING_WRAPPED_SOFTNESS: return ki::answer(answer, ki::data_float(ks_si_get_wrapped_softness(c)));
    case KI_CTL_SHADING_DETACH_TEXTURES: return ki::answer(answer, ki::data_bool(ks_si_get_detach_textures(c)));
    case KI_CTL_SHADING_SHADOWS: return ki::answer(answer, ki::data_bool(ks_si_get_shadow_status(c)));
    case KI_CTL_SHADING_TRANSPARENT_SHADOW: return ki::answer(answer, ki::data_bits(ks_si_get_transparent_shadow(c)));
    case KI_CTL_SHADING_SHADOW_MAP_MODE: return ki::answer(answer, ki::data_bits(ks_si_get_shadow_map_mode(c)));
    case KI_CTL_SHADING_ALPHA_THRESHOLD: return ki::answer(answer, ki::data_float(ks_si_get_alpha_threshold(c)));
    // Reads the shader held in the pipeline record directly; the pointer is handed out as it is,
    // null included.
    case KI_CTL_SHADING_SHADING_PIPELINE: return ki::answer(answer, data_shader(c->shading_pipeline.shader));
    case KI_CTL_SHADING_VERTEX_PIPELINE: return ki::answer(answer, data_shader(c->vertex_pipeline.shader));
    case KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY: {
      _data d = ki::data_nat32(ks_si_get_wrapped_image_quality(c));
      d.type = KI_TYPE_ENUM;
      return ki::answer(answer, d);
    }
    case KI_CTL_SHADING_NOISE_METHOD: {
      // Asked without the context, just as its set function is called without it, unlike most
      // settings here.
      _data d = ki::data_nat32(ks_si_get_noise_method());
      d.type = KI_TYPE_ENUM;
      return ki::answer(answer, d);
    }
    case KI_CTL_SHADING_SOLID_INSIDE_TEST: return ki::answer(answer, data_enum(ks_si_get_solid_inside_test(c)));
    case KI_CTL_SHADING_NUM_IMPULSES: return ki::answer(answer, ki::data_nat32(ks_si_get_num_impulses(c)));
    case KI_CTL_SHADING_SUPPORT_RAY_TRACE: return ki::answer(answer, ki::data_bool(ks_si_get_support_ray_trace(c)));
    case KI_CTL_SHADING_CLAMP_VERTEX_SHADE: return ki::answer(answer, ki::data_bool(ks_si_get_clamp_vertex_shade(c)));
    case KI_CTL_SHADING_CLAMP_VERTEX_MAX: return ki::answer(answer, ki::data_double(ks_si_get_clamp_vertex_max(c)));
    case KI_CTL_SHADING_BACKGROUND_SCALE: return ki::answer(answer, ki::data_double(ks_si_get_background_scale(c)));
    case KI_CTL_SHADING_FOREGROUND_SCALE: return ki::answer(answer, ki::data_double(ks_si_get_foreground_scale(c)));
    case KI_CTL_SHADING_TONE_BACKGROUND: return ki::answer(answer, data_enum(ks_si_get_tone_background(c)));
    case KI_CTL_SHADING_TONE_FOREGROUND: return ki::answer(answer, data_enum(ks_si_get_tone_foreground(c)));
    case KI_CTL_SHADING_SCAN_SAMPLE_METHOD: return ki::answer(answer, data_enum(ks_si_get_scan_sample_method(c)));
    case KI_CTL_SHADING_AUTO_PIXEL_SATURATION:
      return ki::answer(answer, ki::data_bool(ks_si_get_auto_pixel_saturation(c)));
    case KI_CTL_SHADING_PIXEL_SATURATION: {
      // Built by hand from an empty value: tag first, then the colour member.
      _data d = ki::data_none();
      d.type = KI_TYPE_COLOUR;
      d.value.colour = ks_si_get_pixel_saturation_value(c);
      return ki::answer(answer, d);
    }
    case KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES:
      return ki::answer(answer, ki::data_bool(ks_si_get_tone_ignore_subimages(c)));
    default: break;
  }
  const Setting *s = setting_of(key);
  if (!s) return kBad;
  _data d = ki::data_none();
  // The tag comes from the row, so the caller learns the type of a setting from the answer and
  // need not know it beforehand.
  d.type = s->type;
  std::memcpy(d.value.bytes, field_of(c, *s), KiTypeGetTypeSize(s->type));
  return ki::answer(answer, d);
}

KtStatus ks_si_entry_control_set(KtNat32 key, _data *value) {
  SiContext *c = ks_si_context();
  if (!value || !c) return kBad;
  KtStatus status = 0;
  // The rules go first because some of their keys also have a row in kSettings; a plain copy for
  // those would skip the clamping, the derived flags and the samplers.
  if (set_by_rule(c, key, value, &status)) return status;
  const Setting *s = setting_of(key);
  if (!s) return kBad;
  // The row's type, not value->type, gives the number of bytes, so the caller must supply a value
  // of that type. The bytes are stored unchanged, without a range check.
  std::memcpy(field_of(c, *s), value->value.bytes, KiTypeGetTypeSize(s->type));
  return 0;
}
