// The placeholder prototypes "unknown", one per shader class a scene can name (see
// ki_shunknown.hpp). A placeholder keeps the record of the missing shader in its
// argument "shader data" and shades with a substitute held in uniform 0: the record's
// replacement when it has one, else a simple shader of the class made by the
// placeholder itself ("plain" colour, "plastic" reflectance, "none" otherwise), marked
// so in uniform 1 and destroyed when the placeholder unloads. The light placeholder
// only lights with a colour: its intensity (uniform 0) times its colour (uniform 1).

#include <cstring>

#include "db_internal.h"
#include "ki_shader_names.hpp"
#include "ki_shunknown.hpp"
#include "ki_string.h"

namespace {

// The name is the link to the records: KsShaderIsUnknown compares a prototype's name with this
// text, and record_of returns null for a shader that fails the comparison. The same holds for the
// argument name below, which KsUnknownShaderCreate uses to store the record.
constexpr const char *kUnknown = "unknown";
constexpr const char *kRecordArg = "shader data";
constexpr const char *kUnnamed = "Unnamed";
constexpr KtNat32 kRecordUid = 49;
constexpr KtNat32 kKdUid = 5, kKtUid = 6;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kVersion = 0x05060300u, kInterfaceVersion = 0x07000300u;
constexpr KtInt32 kPostProcessMode = 35;
constexpr KtFloat kLightIntensity = 0.3f;

// Uniforms of the shading placeholders, and of the light's.
constexpr KtNat32 kSubstitute = 0, kMadeHere = 1;
// These reuse the numbers 0 and 1 of the pair above. make_uniforms defines one pair or the other
// by kind, so uniform_shader, made_here and set_substitute must not be used on a light's data.
constexpr KtNat32 kIntensity = 0, kColour = 1;

// The two flag tables differ only in word 4, where the shading kinds carry the chain reset flag
// and the light has 0. Their addresses are handed to the prototype, so they need static storage.
constexpr KtNat32 kFlags[KI_SHADER_FLAG_WORDS] = {0, 0, 4, 35, KI_SHADER_FLAG_CHAIN_RESET, 0, 0, 0, 0};
constexpr KtNat32 kLightFlags[KI_SHADER_FLAG_WORDS] = {0, 0, 4, 35, 0, 0, 0, 0, 0};
constexpr KtNat32 kLightData[3] = {1, 8, 1};

// Light swaps the flags, uniforms and methods for its own set. Reflectance adds two parameters and
// postprocess a default mode, and both otherwise share everything with shading.
enum class Kind { shading, reflectance, light, postprocess };

struct Placeholder {
  KtNat32 class_id;
  KtNat32 version;
  KtNat32 capability;
  Kind kind;
};

/* ---- methods ----------------------------------------------------------------------------------- */

KtShader *uniform_shader(KtShaderData *d) {
  _data v = ki::data_none();
  // A failed read and a stored null both come back as null, which callers treat as having no
  // substitute.
  return KsShaderDataGetArg(d, KI_SHADER_DATA_UNIFORM, kSubstitute, &v) == 0 ? static_cast<KtShader *>(v.value.ptr)
                                                                            : nullptr;
}

bool made_here(KtShaderData *d) {
  _data v = ki::data_none();
  // A failed read counts as not made here, so a shader of uncertain ownership is never destroyed.
  return KsShaderDataGetArg(d, KI_SHADER_DATA_UNIFORM, kMadeHere, &v) == 0 && v.value.boolean;
}

// The two uniforms are written as a pair because the mark decides ownership: true means the
// placeholder must destroy the shader, false that it is borrowed from the record, whose
// free_record destroys it.
void set_substitute(KtShaderData *d, KtShader *substitute, bool made) {
  _data s = ki::data_ptr(substitute);
  // The uniform is defined with the shader type in make_uniforms, so the pointer value is retagged
  // to match.
  s.type = KI_TYPE_SHADER;
  const _data m = ki::data_bool(made ? 1 : 0);
  KsShaderDataSetArg(d, KI_SHADER_DATA_UNIFORM, kSubstitute, &s);
  KsShaderDataSetArg(d, KI_SHADER_DATA_UNIFORM, kMadeHere, &m);
}

const char *substitute_name(KtNat32 class_id) {
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return "plain";
    case KI_SHADER_CLASS_REFLECTANCE: return "plastic";
    default: return "none";
  }
}

// The replacement the record names displaces a substitute made here; without one a
// substitute of the class is made once and reset again by later resets.
KtStatus placeholder_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  KtShader *self = KsShaderDataGetShader(d);
  KtShader *current = uniform_shader(d);
  const bool mine = made_here(d);
  KtNat32 class_id = 0;
  // The class id comes from the record, not from the prototype. Without a shader or a record there
  // is no class to make a substitute for, so the placeholder is left with none and the reset still
  // succeeds.
  if (!self || KsUnknownShaderEnquire(self, &class_id, nullptr, nullptr, nullptr, nullptr) != 0) {
    set_substitute(d, nullptr, false);
    return 0;
  }
  if (KtShader *replacement = ks_db_unknown_replacement(self)) {
    // The comparison keeps the replacement alive if it is already the current shader. The destroy
    // comes before the uniform is overwritten, while the old pointer is still at hand.
    if (mine && current && current != replacement) KiShaderDestroy(current);
    set_substitute(d, replacement, false);
    return KiShaderReset(replacement);
  }
  // For a colour shader without a replacement, the first reset finds null and false, creates
  // "plain" and marks it. The second finds it marked and only resets it, so repeated resets do not
  // pile up shaders.
  if (mine && current) return KiShaderReset(current);
  KtShader *made = KiShaderCreate(class_id, substitute_name(class_id));
  // A failed creation stores null and false and returns 0 below, so the next reset tries again.
  set_substitute(d, made, made != nullptr);
  return made ? KiShaderReset(made) : 0;
}

// Serves both the preview and the full entry. Without a substitute it returns 0 and leaves the
// globals as they were.
KtStatus placeholder_shade(KtShaderProto *, void *globals, void *data) {
  KtShader *substitute = uniform_shader(static_cast<KtShaderData *>(data));
  return substitute ? KsShaderExecute(substitute, static_cast<KtShaderGlobals *>(globals), nullptr) : 0;
}

// There is nothing to prepare here, since the substitute is chosen by the uniforms method, which
// runs on reset.
KtStatus placeholder_load(void *) { return 0; }

KtStatus placeholder_unload(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  KtShader *current = uniform_shader(d);
  if (made_here(d) && current) {
    KiShaderDestroy(current);
    // Clearing both uniforms makes a second unload harmless and lets a later reset create a fresh
    // substitute. A replacement never reaches this branch, because its mark is false.
    set_substitute(d, nullptr, false);
  }
  return 0;
}

// A light's method receives the light record instead of the shader data, so the data is reached
// through it and either may be null.
KtStatus light_uniforms(void *data) {
  auto *light = static_cast<KtGenericLight *>(data);
  auto *d = light ? static_cast<KtShaderData *>(light->shader_data) : nullptr;
  _data intensity = ki::data_none(), colour = ki::data_none();
  if (!d || KsShaderDataGetArg(d, KI_SHADER_DATA_UNIFORM, kIntensity, &intensity) ||
      KsShaderDataGetArg(d, KI_SHADER_DATA_UNIFORM, kColour, &colour))
    return db::kBad;
  const KtFloat k = intensity.value.flt;
  // With the defaults, 0.3 times white (1, 1, 1) gives a light colour of (0.3, 0.3, 0.3).
  light->colour = KtColour{k * colour.value.colour.r, k * colour.value.colour.g, k * colour.value.colour.b};
  return 0;
}

/* ---- definition -------------------------------------------------------------------------------- */

KtStatus destroy_definition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

// On success the collection holds the definition. On failure it is destroyed here, so the caller
// has only the collection itself to clean up.
KtStatus add_definition(KtCollection *c, KtBitfield flags, KtType type, const char *name, const _data *def,
                        KtNat32 version, KtNat32 uid) {
  KtParamDef *d = nullptr;
  KtStatus s = KiParameterCreate(flags, type, 0, name, def, version, uid, &d);
  if (s == 0) s = KiCollectionAddElement(c, d);
  if (s != 0 && d) KiParameterDestroy(d);
  return s;
}

KtStatus make_params(const Placeholder &p, KtCollection **out) {
  KtCollection *c = KiCollectionCreate("unknown_params");
  if (!c) return db::kNoMemory;
  KtStatus s = add_definition(c, KI_PARAM_TYPE_LOCAL, KI_TYPE_POINTER, kRecordArg, nullptr, p.version, kRecordUid);
  if (p.kind == Kind::reflectance) {
    const _data zero = ki::data_float(0.0f);
    s |= add_definition(c, kPredefined, KI_TYPE_FLOAT, "reflectance kd", &zero, p.version, kKdUid);
    s |= add_definition(c, kPredefined, KI_TYPE_FLOAT, "reflectance kt", &zero, p.version, kKtUid);
  }
  // The statuses are ORed, so one failed definition discards the whole collection with those
  // already added. The output is written only on success, which keeps the caller's pointer null
  // otherwise.
  if (s != 0) {
    KiCollectionDestroy(c, destroy_definition);
    return s;
  }
  *out = c;
  return 0;
}

KtStatus make_uniforms(const Placeholder &p, KtCollection **out) {
  KtCollection *c = KiCollectionCreate("unknown_uniforms");
  if (!c) return db::kNoMemory;
  KtStatus s = 0;
  if (p.kind == Kind::light) {
    const _data intensity = ki::data_float(kLightIntensity);
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    s |= add_definition(c, KI_PARAM_TYPE_UNIFORM, KI_TYPE_FLOAT, kUnnamed, &intensity, 0, kIntensity);
    s |= add_definition(c, KI_PARAM_TYPE_UNIFORM, KI_TYPE_COLOUR, kUnnamed, &white, 0, kColour);
  } else {
    // The defaults are a null shader and false, the state in which the first reset finds no
    // substitute.
    _data none = ki::data_ptr(nullptr);
    none.type = KI_TYPE_SHADER;
    const _data no = ki::data_bool(0);
    s |= add_definition(c, KI_PARAM_TYPE_UNIFORM, KI_TYPE_SHADER, kUnnamed, &none, 0, kSubstitute);
    s |= add_definition(c, KI_PARAM_TYPE_UNIFORM, KI_TYPE_BOOLEAN, kUnnamed, &no, 0, kMadeHere);
  }
  if (s != 0) {
    KiCollectionDestroy(c, destroy_definition);
    return s;
  }
  *out = c;
  return 0;
}

// Methods of different signatures are stored as one function type. Each must be called through its
// real signature again, so an entry code has to be paired with a method of the matching form.
template <typename F> _data entry(F f) { return ki::data_func(reinterpret_cast<KtFunc>(f)); }

// Flags, light data or mode, methods and capability of the prototype under definition.
KtStatus declare(const Placeholder &p, KtShaderProto *proto) {
  const bool light = p.kind == Kind::light;
  const _data flags = ki::data_ptr(const_cast<KtNat32 *>(light ? kLightFlags : kFlags));
  KtStatus s = KiShaderPrototypeSetArg(proto, "KSD:default flags", nullptr, &flags);
  if (light) {
    const _data data = ki::data_ptr(const_cast<KtNat32 *>(kLightData));
    s |= KiShaderPrototypeSetArg(proto, "KSD:light data", nullptr, &data);
  }
  if (p.kind == Kind::postprocess) {
    const _data mode = ki::data_int32(kPostProcessMode);
    s |= KiShaderPrototypeSetArg(proto, "KSD:default mode", nullptr, &mode);
  }
  static constexpr KtNat32 kEmpty[] = {
      KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_INVERSE,    KI_SHADER_ENTRY_AUTOSETUP,
      KI_SHADER_ENTRY_BOUNDS,    KI_SHADER_ENTRY_PRESCATTER, KI_SHADER_ENTRY_SCATTER,    KI_SHADER_ENTRY_POSTSCATTER,
      KI_SHADER_ENTRY_ON_SET_ARG, KI_SHADER_ENTRY_SCATTER_INTEGRAL};
  const _data none = ki::data_func(static_cast<KtFunc>(nullptr));
  if (light) {
    const _data u = entry(light_uniforms);
    // KiShaderSetEntry takes no prototype and acts on the one under definition, so this must run
    // between the create and the commit.
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
    for (KtNat32 code : {KI_SHADER_ENTRY_LOAD, KI_SHADER_ENTRY_UNLOAD}) s |= KiShaderSetEntry(code, &none);
  } else {
    const _data shade = entry(placeholder_shade), u = entry(placeholder_uniforms), load = entry(placeholder_load),
                unload = entry(placeholder_unload);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &shade);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &shade);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_LOAD, &load);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNLOAD, &unload);
  }
  // These entries are set to null for every kind. The codes set above are not in the list, or this
  // loop would wipe them.
  for (KtNat32 code : kEmpty) s |= KiShaderSetEntry(code, &none);
  return s | KsShaderPrototypeAddCapability(proto, p.capability);
}

// Builds the pieces, creates the prototype and hands the ORed status to the commit,
// which registers it or, on any failure, reports and discards it.
KtStatus define(const Placeholder &p) {
  KtHistory *names = nullptr;
  KtCollection *params = nullptr, *uniforms = nullptr;
  KtStatus s = ks_db_names_create(p.class_id, kUnknown, p.version, &names);
  if (s == 0) s = make_params(p, &params);
  if (s == 0) s = make_uniforms(p, &uniforms);
  if (s == 0) {
    s = KiShaderPrototypeCreate(p.class_id, names, params, nullptr, uniforms);
    KtShaderProto *proto = KsShaderGetCurrentProto();
    // Comparing the names pointer proves that the current prototype is the one just created from
    // these pieces. Only then are the local pointers cleared, so that the cleanup below does not
    // free what the prototype owns, even when the create returned an error.
    if (proto && proto->names == names) {
      names = nullptr;  // the prototype under definition owns them now
      params = uniforms = nullptr;
      if (s == 0) s = declare(p, proto);
    } else if (s == 0) {
      // The create reported success but its prototype is not the current one, so the commit must
      // be given a failure.
      s = db::kBad;
    }
  }
  // Whatever is still non-null was never handed over: for example, if make_uniforms fails, the
  // names and parameters are freed here.
  if (names) KiHistoryDestroy(names, ks_db_name_destroy);
  if (params) KiCollectionDestroy(params, destroy_definition);
  if (uniforms) KiCollectionDestroy(uniforms, destroy_definition);
  // Reached on every path, also when a piece could not be built and no prototype was created.
  return KiShaderPrototypeCommit(s);
}

}  // namespace

// Each definition pairs a class with its own capability number. The numbers are not consecutive:
// they run from 0 to 7, then 11, 15 and 16.
KtStatus kss_unknown_colour(void) { return define({KI_SHADER_CLASS_COLOUR, kVersion, 0, Kind::shading}); }
KtStatus kss_unknown_reflectance(void) {
  return define({KI_SHADER_CLASS_REFLECTANCE, kVersion, 1, Kind::reflectance});
}
KtStatus kss_unknown_transparency(void) {
  return define({KI_SHADER_CLASS_TRANSPARENCY, kVersion, 2, Kind::shading});
}
KtStatus kss_unknown_displacement(void) {
  return define({KI_SHADER_CLASS_DISPLACEMENT, kVersion, 3, Kind::shading});
}
KtStatus kss_unknown_texture_space(void) {
  return define({KI_SHADER_CLASS_TEXTURE_SPACE, kVersion, 4, Kind::shading});
}
KtStatus kss_unknown_foreground(void) { return define({KI_SHADER_CLASS_FOREGROUND, kVersion, 5, Kind::shading}); }
KtStatus kss_unknown_background(void) { return define({KI_SHADER_CLASS_BACKGROUND, kVersion, 6, Kind::shading}); }
KtStatus kss_unknown_light(void) { return define({KI_SHADER_CLASS_LIGHT, kVersion, 7, Kind::light}); }
KtStatus kss_unknown_tone(void) { return define({KI_SHADER_CLASS_TONE, kVersion, 11, Kind::shading}); }
KtStatus kss_unknown_postprocess(void) {
  return define({KI_SHADER_CLASS_POSTPROCESS, kVersion, 15, Kind::postprocess});
}
KtStatus kss_unknown_interface(void) {
  // The interface class alone uses its own version, which goes into both its names and its
  // parameters.
  return define({KI_SHADER_CLASS_INTERFACE, kInterfaceVersion, 16, Kind::shading});
}
