// The "lens flares" post-process as the shader database sees it (descriptor,
// parameters, the adaptor of instances stored by the first version, its entries) and
// the lens presets: named parameter sets kept as cameras of the camera store, which
// an instance loads when its "lens" selects one.

#include <cstring>

#include "ki_shader_frame.hpp"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "sp_flare.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace sp {
namespace {

constexpr KtNat32 kDiagMissingPreset = 848;
constexpr KtNat32 kPrivateData = 34;
constexpr KtNat32 kFlagFlareState = 0x200;

// Kinds of value in the record: nat and real take 4 bytes, colour takes 12. kLayout has to agree,
// position by position, with kParams; the two booleans at 32 and 33 travel as nat.
enum class Word : unsigned char { nat, real, colour };
// Positions 0 to 33 in order, as the words of the parameter record hold them.
constexpr Word kLayout[34] = {
    Word::nat,  Word::real, Word::real,   Word::real, Word::real, Word::real, Word::nat,  Word::colour, Word::real,
    Word::real, Word::nat,  Word::real,   Word::nat,  Word::real, Word::real, Word::colour, Word::real, Word::nat,
    Word::nat,  Word::nat,  Word::colour, Word::real, Word::real, Word::real, Word::real, Word::nat,  Word::nat,
    Word::real, Word::real, Word::real,   Word::real, Word::real, Word::nat,  Word::nat,
};

// Copies arguments 0 to 33 back to back, without padding: 31 words and 3 colours make 160 bytes.
// The glow colour at position 7, for instance, follows seven words and fills bytes 28 to 39. A
// field added to _KtFlareParams therefore needs the same place in kLayout and kParams.
void pack(const KtShaderData *d, _KtFlareParams *record) {
  auto *w = reinterpret_cast<unsigned char *>(record);
  for (KtNat32 i = 0; i < 34; ++i) {
    const _data &v = d->args[i];
    switch (kLayout[i]) {
      case Word::nat: std::memcpy(w, &v.value.nat32, 4), w += 4; break;
      case Word::real: std::memcpy(w, &v.value.flt, 4), w += 4; break;
      case Word::colour: std::memcpy(w, &v.value.colour, 12), w += 12; break;
    }
  }
}

void unpack(const _KtFlareParams &record, KtShaderData *d) {
  const auto *w = reinterpret_cast<const unsigned char *>(&record);
  for (KtNat32 i = 0; i < 34; ++i) {
    _data &v = d->args[i];
    switch (kLayout[i]) {
      case Word::nat: std::memcpy(&v.value.nat32, w, 4), w += 4; break;
      case Word::real: std::memcpy(&v.value.flt, w, 4), w += 4; break;
      case Word::colour: std::memcpy(&v.value.colour, w, 12), w += 12; break;
    }
  }
}

// The index is the number held by the "lens" parameter and the text is the name of the camera with
// that preset, so both kLensValues and the names given to take_preset depend on this table.
constexpr const char *kLensNames[] = {"standard", "lens35",    "lens50", "lens105", "polygon",
                                      "polygon35", "polygon50", "star4",  "spark"};

// An instance's own state. The database's copy of an instance takes its source's
// state pointer with the other arguments (after its own load made it a state), and
// that source may be gone by now: the state is found by its owner, never through
// the argument, which is set right again.
_KtFlare *own_state(KtShaderData *d) {
  _KtFlare *f = flare_of(d);
  d->args[kPrivateData] = ki::data_ptr(f);
  return f;
}

}  // namespace

const char *sp_lens_type_get_name(KtNat32 lens) {
  if (lens < std::size(kLensNames)) return kLensNames[lens];
  return lens == kLensCustom ? "custom" : "invalid";
}

// Copies the parameters of a preset's own state into flare. A missing camera gives kBad; a camera
// without this shader, or whose shader has no state, gives 0 and leaves flare->params as it was.
// Nothing is converted here: ks_sp_flare_uniforms does that afterwards.
KtStatus sp_load_camera_to_flare(_KtFlare *flare, KtNat32 lens) {
  Camera *camera = ks_sp_cam_retrieve(sp_lens_type_get_name(lens));
  if (!camera) return kBad;
  KtShader *preset = ks_sp_cam_get_shader(camera, "lens flares");
  if (!preset) return 0;
  _data value = ki::data_none();
  KtBoolean found = 0;
  if (const KtStatus s = KiShaderGetPredefinedArg(preset, "shader private data", &value, &found)) return s;
  if (!found || !value.value.ptr) return 0;
  // The pointer found above only shows that the preset was given a state. The state itself is
  // looked up by owner, since that pointer may belong to the instance the preset was copied from.
  const _KtFlare *source = own_state(static_cast<KtShaderData *>(preset->data));
  if (!source) return 0;
  // The whole record is taken, lens included, so flare->params.lens becomes what the preset's
  // state holds, which need not be the lens asked for.
  flare->params = source->params;
  return 0;
}

// Decides whether the caller's record or a preset supplies the parameters, then has the drawing
// data rebuilt from them. When *changed comes back as 1 the record was rewritten and the caller
// has to copy it to its arguments.
KtStatus ks_sp_flare_uniforms(_KtFlareParams *record, _KtFlare *flare, KtBoolean *changed) {
  *changed = 0;
  // A state straight from ks_sp_flare_load takes preset 0 first, to have something to compare the
  // record with. If that camera does not exist, as when ks_sp_cman_init is still making
  // "standard", the record is taken as it stands and nothing is converted in this call.
  if (flare->params.lens == kLensFresh && sp_load_camera_to_flare(flare, 0) != 0) {
    flare->params = *record;
    return 0;
  }
  const KtNat32 a = record->lens;
  // An unchanged lens number is taken to mean that another parameter was edited, so the record
  // wins and the lens turns custom. With lens 2 on both sides, an edited glow radius is kept and
  // both end at kLensCustom. Otherwise the preset's name would stay on values that are no longer
  // the preset's.
  if (a == flare->params.lens || a == kLensCustom) {
    flare->params = *record;
    if (a != kLensCustom) {
      flare->params.lens = kLensCustom;
      *record = flare->params;
      *changed = 1;
    }
  } else {
    // A different number, other than custom, selects a preset whose values replace those of the
    // record. If its camera is missing, the warning names it and the record is left alone, with
    // *changed still 0.
    if (const KtStatus s = sp_load_camera_to_flare(flare, a)) {
      ki::diagnostic(KI_STATUS_WARNING, kDiagMissingPreset, kModule, sp_lens_type_get_name(a));
      return s;
    }
    *record = flare->params;
    *changed = 1;
  }
  return convert_all_params(flare, context());
}

/* ---- presets ------------------------------------------------------------------------------------ */

namespace {

KtStatus set_enum(KtShader *s, const char *name, KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return KiShaderSetArg(s, name, &d);
}
KtStatus set_count(KtShader *s, const char *name, KtNat32 v) {
  const _data d = ki::data_nat32(v);
  return KiShaderSetArg(s, name, &d);
}
KtStatus set_real(KtShader *s, const char *name, KtFloat v) {
  const _data d = ki::data_float(v);
  return KiShaderSetArg(s, name, &d);
}
KtStatus set_colour(KtShader *s, const char *name, KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return KiShaderSetArg(s, name, &d);
}

// Puts the working shader into a new camera under the preset's name and stores the camera. The
// working shader stays the caller's, which goes on editing it for the next preset and destroys it
// at the end.
KtStatus take_preset(KtShader *working, const char *name) {
  Camera *camera = ks_sp_cam_camera_create(name);
  if (!camera) return kNoMemory;
  KtStatus s = ks_sp_cam_set_shader(camera, working);
  s |= ks_sp_cam_store(camera);
  if (s) ks_sp_cam_camera_destroy(camera);
  return s;
}

}  // namespace

// Builds nine presets with one working shader: select a stored preset as the base, change a few
// parameters, store the result under a new name. A base must be stored before its number is used,
// which is why "spark" (8) is made before "star4" (7), and "lens35" and "lens50" before their
// polygon variants.
KtStatus ks_sp_cman_init() {
  KtShader *w = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
  if (!w) {
    ks_sp_cam_purge();
    return kBad;
  }
  KtStatus s = take_preset(w, "standard");
  // Leaves lens 0 for a moment. With 0 still stored in the state, ks_sp_flare_uniforms would read
  // a second lens 0 as an edit and turn the state custom instead of loading "standard".
  s |= set_enum(w, "lens", kLensCustom) | KiShaderReset(w);
  s |= set_enum(w, "lens", 0) | KiShaderReset(w) | set_enum(w, "ghosts shape", 3) | KiShaderReset(w);
  s |= take_preset(w, "polygon");
  s |= set_enum(w, "lens", 0) | KiShaderReset(w) | set_enum(w, "rays type", 3) | set_real(w, "glow focus", 0.8f) |
       set_count(w, "ghosts", 5);
  s |= take_preset(w, "lens35");
  s |= set_enum(w, "lens", 1) | KiShaderReset(w) | set_enum(w, "ghosts shape", 2);
  s |= take_preset(w, "polygon35");
  s |= set_enum(w, "lens", 0) | KiShaderReset(w) | set_colour(w, "glow colour", 1.0f, 0.4f, 0.8f) |
       set_real(w, "rays range", 0.5f) | set_count(w, "ghosts", 8);
  s |= take_preset(w, "lens50");
  s |= set_enum(w, "lens", 2) | KiShaderReset(w) | set_enum(w, "ghosts shape", 2);
  s |= take_preset(w, "polygon50");
  s |= set_enum(w, "lens", 0) | KiShaderReset(w) | set_colour(w, "glow colour", 0.2f, 0.2f, 1.0f) |
       set_real(w, "glow focus", 0.8f) | set_real(w, "glow radius", 10.0f) |
       set_colour(w, "halo colour", 0.6f, 0.6f, 1.0f) | set_real(w, "halo width", 6.0f) |
       set_real(w, "halo radius", 4.0f) | set_enum(w, "rays type", 3) | set_count(w, "rays count", 2) |
       set_real(w, "rays range", 0.8f) | set_real(w, "rays factor", 0.8f) | set_count(w, "ghosts", 20) |
       set_enum(w, "ghosts shape", 3) | set_real(w, "rotation", 5.0f);
  s |= take_preset(w, "lens105");
  s |= set_enum(w, "lens", 0) | KiShaderReset(w) | set_colour(w, "glow colour", 0.8f, 0.8f, 1.0f) |
       set_real(w, "glow radius", 3.0f) | set_enum(w, "ghosts shape", 0) | set_enum(w, "halo shape", 0) |
       set_enum(w, "rays type", 3) | set_count(w, "rays count", 5) | set_real(w, "rays contrast", 0.3f) |
       set_real(w, "rays factor", 2.5f) | set_real(w, "rotation", 30.0f);
  s |= take_preset(w, "spark");
  // Starts from "spark", so what is not set here, such as the rotation of 30 degrees, comes from
  // that preset.
  s |= set_enum(w, "lens", 8) | KiShaderReset(w) | set_enum(w, "rays type", 2) | set_count(w, "rays count", 2) |
       set_real(w, "rays contrast", 0.2f) | set_real(w, "rays factor", 1.5f) | set_real(w, "rays range", 2.0f);
  s |= take_preset(w, "star4");
  KiShaderDestroy(w);
  // One failed step discards the presets made so far, so a partial set is not left in the store.
  if (s) ks_sp_cam_purge();
  return s;
}

KtStatus ks_sp_cman_term() {
  ks_sp_cam_purge();
  return 0;
}

}  // namespace sp

/* ---- the shader ------------------------------------------------------------------------------------- */

namespace {

using namespace ki::shframe;
using namespace sp;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtInt32 kMode = 0x13;

KtStatus ki_load_function_lens_flares_postprocess(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  _KtFlare *f = nullptr;
  const KtStatus s = ks_sp_flare_load(&f, d);
  // Set whether or not the load worked: ks_sp_flare_load gives null when memory runs out, and
  // own_state later finds no state for such an instance.
  d->args[kPrivateData] = ki::data_ptr(f);
  d->flags[KI_SHADER_FLAG_CHAIN] |= kFlagFlareState;
  return s;
}

KtStatus ki_unload_function_lens_flares_postprocess(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  // Found by owner, because the argument may still hold the pointer of the instance this one was
  // copied from, and freeing through it would destroy that instance's state.
  ks_sp_flare_unload(flare_of(d));
  d->args[kPrivateData] = ki::data_ptr(nullptr);
  return 0;
}

// Packs the arguments, lets ks_sp_flare_uniforms work on the record, and unpacks it again only if
// a preset or the switch to custom rewrote it. An instance whose load failed has no state and
// reports kNoMemory.
KtStatus ki_uniforms_function_lens_flares_postprocess(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  _KtFlare *f = own_state(d);
  KtStatus s = kNoMemory;
  if (f) {
    _KtFlareParams record;
    pack(d, &record);
    KtBoolean changed = 0;
    s = ks_sp_flare_uniforms(&record, f, &changed);
    if (!KI_FAILED(s) && changed) unpack(record, d);
  }
  ks_sp_set_exec_status(s);
  return s;
}

KtStatus prevki_shader_function_lens_flares_postprocess(KtShaderProto *, void *, void *data) {
  if (_KtFlare *f = own_state(static_cast<KtShaderData *>(data))) ks_sp_flare_preview(f);
  ks_sp_set_exec_status(0);
  return 0;
}
KtStatus fullki_shader_function_lens_flares_postprocess(KtShaderProto *, void *, void *data) {
  if (_KtFlare *f = own_state(static_cast<KtShaderData *>(data))) ks_sp_flare_full(f);
  ks_sp_set_exec_status(0);
  return 0;
}

// An exact search of a name table; the fallback for a name it does not hold.
KtNat32 sp_lens_flares_get_mapping(const char *name, std::span<const char *const> names, KtNat32 fallback) {
  // A null name ends the loop before the first comparison and so gives the fallback.
  for (KtNat32 i = 0; name && i < names.size(); ++i)
    if (std::strcmp(name, names[i]) == 0) return i;
  return fallback;
}

// The index in this table and the next is the stored enumeration value, so reordering the names
// would change the meaning of existing instances.
constexpr const char *kShapeNames[] = {"none", "circle", "polygon", "arc polygon"};
constexpr const char *kRayTypeNames[] = {"none", "random", "regular", "mixed", "semi-regular"};

// Instances of the first version named their lens, shapes and ray type.
KtStatus ki_adaptor_function_lens_flares_postprocess_56r(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  auto text = [&](KtNat32 i) { return d->args[i].value.string; };
  const char *lens = text(35);
  KtNat32 value = 0;
  // "custom" is not in kLensNames, so it is matched first; otherwise it would fall back to 0 and
  // be taken for "standard".
  if (lens && std::strcmp(lens, "custom") == 0) value = kLensCustom;
  else value = sp_lens_flares_get_mapping(lens, kLensNames, 0);
  d->args[0].value.nat32 = value;
  // The fallback 1 is "circle" for the shapes and "random" for the ray type, as in the defaults of
  // kParams, so a missing or unknown text does not make the adaptor fail.
  d->args[6].value.nat32 = sp_lens_flares_get_mapping(text(36), kShapeNames, 1);
  d->args[12].value.nat32 = sp_lens_flares_get_mapping(text(38), kShapeNames, 1);
  d->args[17].value.nat32 = sp_lens_flares_get_mapping(text(40), kRayTypeNames, 1);
  d->args[18].value.nat32 = sp_lens_flares_get_mapping(text(41), kShapeNames, 1);
  d->args[26].value.nat32 = sp_lens_flares_get_mapping(text(43), kShapeNames, 1);
  return 0;
}

constexpr KtNat32 kV56 = KI_VERSION_RAVD56, kV60 = KI_VERSION_RAVD60, kV76 = KI_VERSION_RAVD76;
constexpr KtNat32 kLensValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 101};
constexpr KtNat32 kShapeValues[] = {0, 1, 2, 3};
constexpr KtNat32 kRayTypeValues[] = {0, 1, 2, 3, 4};

constexpr Param real(const char *name, double def, KtNat32 uid, Limits range = {}) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = kV56, .uid = uid,
               .range = range};
}
constexpr Param count(const char *name, double def, KtNat32 uid, Limits range) {
  return Param{.name = name, .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(def), .version = kV56, .uid = uid,
               .range = range};
}
constexpr Param choice(const char *name, double def, KtNat32 uid, std::span<const KtNat32> values) {
  return Param{.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = kV76, .uid = uid,
               .choices = values};
}
constexpr Param colour(const char *name, Value def, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_COLOUR, .flags = kOwn, .def = def, .version = kV60, .uid = uid,
               .range = at_least(0), .hint = between(0, 1)};
}
// The texts the first version's lens, shape and ray-type strings were held to.
constexpr const char *kOldLensTexts[] = {"custom",    "standard",  "polygon", "lens35", "polygon35",
                                         "polygon50", "lens50",    "lens105", "star4",  "spark"};
// The texts only limit what the string may be. kOldLensTexts is ordered differently from
// kLensNames ("polygon" is at 2 here and at 4 there), so a position in it is not a lens number.
constexpr Param old_text(const char *name, const char *def, KtNat32 uid, std::span<const char *const> texts) {
  return Param{.name = name, .type = KI_TYPE_STRING, .flags = kOwn, .def = text(def), .version = kV56, .uid = uid,
               .texts = texts};
}
constexpr Param old_colour(const char *name, Value def, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_COLOUR, .flags = kOwn, .def = def, .version = kV56, .uid = uid};
}
constexpr Param flag(const char *name, double def, KtNat32 uid) {
  return Param{.name = name, .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(def), .version = kV56, .uid = uid};
}

// The positions are a contract: kLayout and pack rely on 0 to 33, kPrivateData on 34, and the
// adaptor and kHistories on 35 to 43, where the old parameters repeat names of current ones.
// Inserting an entry means updating those places too.
const Param kParams[] = {
    choice("lens", 0, 49, kLensValues),
    real("fov", 50.0, 50, between(1, 179)),
    real("size range", 5.0, 51, at_least(1)),
    real("intensity", 1.0, 52),
    real("rotation", 0.0, 53, between(0, 360)),
    real("glow radius", 8.0, 54, between(1, 179)),
    choice("glow shape", 1, 55, kShapeValues),
    colour("glow colour", rgb(1.0f, 0.4f, 0.6f), 56),
    real("glow focus", 1.0, 57, between(0, 1)),
    real("glow factor", 1.0, 58, between(0, 10)),
    count("iris blades", 6, 59, between(3, 30)),
    real("iris blade shape", 1.0, 60, between(1, 1000000)),
    choice("halo shape", 1, 61, kShapeValues),
    real("halo radius", 9.0, 62, between(1, 179)),
    real("halo width", 2.0, 63, between(0.1, 179)),
    colour("halo colour", rgb(1.0f, 0.5f, 0.5f), 64),
    real("halo factor", 0.3, 65, between(0, 10)),
    choice("rays type", 1, 66, kRayTypeValues),
    choice("rays shape", 1, 67, kShapeValues),
    count("rays count", 4, 68, between(1, 100)),
    colour("rays colour", rgb(1.0f, 1.0f, 1.0f), 69),
    real("rays factor", 0.5, 70, between(0, 10)),
    real("rays contrast", 0.0, 71, between(0, 1)),
    real("rays range", 0.7, 72, between(0, 10)),
    real("rays rotation", 0.0, 73, between(0, 360)),
    count("ghosts", 1, 74, between(0, 100)),
    choice("ghosts shape", 1, 75, kShapeValues),
    real("ghosts factor", 1.0, 76, between(0, 10)),
    real("ghosts min radius", 1.0, 77, between(0.1, 179)),
    real("ghosts max radius", 7.0, 78, between(0.1, 179)),
    real("min intensity", 10.0, 79, between(1, 1000000)),
    real("max intensity", 1000.0, 80, between(1, 1000000)),
    flag("check depth", 0, 81),
    flag("clamp colour", 1, 82),
    {.name = "shader private data", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF,
     .version = kV56, .uid = 10},
    old_text("lens", "standard", 83, kOldLensTexts),
    old_text("glow shape", "circle", 84, kShapeNames),
    old_colour("glow colour", rgb(1.0f, 0.4f, 0.6f), 85),
    old_text("halo shape", "circle", 86, kShapeNames),
    old_colour("halo colour", rgb(1.0f, 0.5f, 0.5f), 87),
    old_text("rays type", "random", 88, kRayTypeNames),
    old_text("rays shape", "circle", 89, kShapeNames),
    old_colour("rays colour", rgb(1.0f, 1.0f, 1.0f), 90),
    old_text("ghosts shape", "circle", 91, kShapeNames),
};
// These are 34 record parameters, the private pointer and nine old parameters. The assertion
// catches a lost or extra entry but not two that were swapped.
static_assert(std::size(kParams) == 44);
const History kHistories[] = {{0, 35}, {6, 36}, {7, 37}, {12, 38}, {15, 39}, {17, 40}, {18, 41}, {20, 42}, {26, 43}};
constexpr const char *kGlobals[] = {"Bi", "Bo"};
constexpr KtNat32 kCapabilities[] = {15, 254, 224};
const Adaptor kAdaptors[] = {{ki_adaptor_function_lens_flares_postprocess_56r, KI_VERSION_RAVD56}};

}  // namespace

// The roles share one state per instance: load creates it, uniforms fills it from the arguments,
// preview and full draw from it, and unload frees it.
KtStatus kss_lens_flares_postprocess(void) {
  return register_shader({.name = "lens flares", .class_id = KI_SHADER_CLASS_POSTPROCESS, .version = KI_VERSION_RAVD56,
                          .params = kParams, .histories = kHistories, .globals = kGlobals,
                          .flags = {0, 0, 4, kMode, 0, 0, 0, 0, 0}, .mode = kMode,
                          .roles = {.preview = prevki_shader_function_lens_flares_postprocess,
                                    .full = fullki_shader_function_lens_flares_postprocess,
                                    .uniforms = ki_uniforms_function_lens_flares_postprocess,
                                    .load = ki_load_function_lens_flares_postprocess,
                                    .unload = ki_unload_function_lens_flares_postprocess},
                          .capabilities = kCapabilities, .adaptors = kAdaptors});
}
