// The two tone interfaces of the plug-in: "auto and brightness" drives the automatic
// exposure tone ("polynomial approximation") from a brightness and a contrast;
// "auto and brighten up" drives a brightness/contrast tone ("brighten up") and
// switches the automatic exposure on or off. Each publishes the shaders of its tones
// in "kitonelist", the list the tone-mapping phase installs.

#include "ki_shader_frame.hpp"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "my_ks_calls.hpp"
#include "shaders/sd_internal.hpp"

namespace sd {
namespace {

using namespace ki::shframe;
namespace e = entry;

constexpr KtNat32 kVersion = 0x07070300u;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kReference = 0x8001u, kPredefined = 0x5u;
constexpr KtNat32 kVarShader = 0x41;

// Brightness: its tone entity, the changed flag, the two contrast mappings.
enum : KtNat32 { kBrBrightness = 0, kBrContrast, kBrPolynomial, kBrList, kBrArgCount };
// The order must match kBrUniforms, which holds the defaults: 1 and 15 for the first mapping, 70
// and 150 for the second.
enum : KtNat32 { kBrEntity = 0, kBrChanged, kBrLow1, kBrHigh1, kBrLow2, kBrHigh2 };
// Brighten up: its two tone entities, the changed flag, the two scales.
enum : KtNat32 { kBuAuto = 0, kBuBrightness, kBuContrast, kBuPolynomial, kBuBrighten, kBuList, kBuArgCount };
enum : KtNat32 { kBuPolyEntity = 0, kBuBrightenEntity, kBuChanged, kBuBrightnessScale, kBuShiftScale };

_KtEntity *slot_entity(const KtShaderData *d, KtNat32 at) { return static_cast<_KtEntity *>(d->uniforms[at].value.ptr); }

// Asks the entity for its shader. Null comes back for a null entity, or when the answer has the
// bit of value 2 set, and add then leaves the list as it was.
KtShader *shader_of(_KtEntity *entity) {
  _data v = ki::data_none();
  if (!entity || (ks::calls().KiEntityGetVariable(entity, kVarShader, &v) & 2u)) return nullptr;
  return static_cast<KtShader *>(v.value.ptr);
}

// The list's nodes go, the shaders in them stay.
void drop_list(_data &list) {
  if (list.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderReference>(list.value.ptr), 0);
  // Clearing the pointer makes a second call harmless, since the nodes would otherwise be
  // destroyed twice.
  list = ki::data_ptr(nullptr);
}

// Gives back the list to go on with, so the caller must keep the result. A null shader or a failed
// node returns the list unchanged, and with no list yet the new node becomes the list.
KtShaderReference add(KtShaderReference list, KtShader *shader) {
  if (!shader) return list;
  KtShaderReference r = KiShaderReferenceCreate(shader);
  if (!r) return list;
  return list ? KiShaderReferenceAppend(list, r) : r;
}

}  // namespace

// Writes brightness and contrast into the tone only when the changed flag is up and a tone entity
// has arrived; otherwise the tone keeps the values it has. The published list is rebuilt on every
// run, whatever the flag says.
KtStatus auto_brightness_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kBrArgCount) return 0;
  _KtEntity *P = slot_entity(d, kBrEntity);
  if (d->uniforms[kBrChanged].value.boolean && P) {
    if (_KtEntity *S = entity_arg(P, e::kToneSubShader)) {
      const KtFloat B = d->args[kBrBrightness].value.flt, C = d->args[kBrContrast].value.flt;
      const _data *u = d->uniforms;
      write_float(S, e::kToneBrightness, B);
      // Contrast widens the span between the two ends. With the default mappings, contrast 0 gives
      // 15 and 70, contrast 1 gives 1 and 150, and contrast 0.5 gives 8 and 110.
      write_float(S, e::kToneLow, u[kBrHigh1].value.flt - C * (u[kBrHigh1].value.flt - u[kBrLow1].value.flt));
      write_float(S, e::kToneHigh, u[kBrLow2].value.flt + C * (u[kBrHigh2].value.flt - u[kBrLow2].value.flt));
    }
  }
  // The old nodes must go before the argument is overwritten, as it holds the pointer by which
  // they are freed here. Without a tone entity the new list is null.
  drop_list(d->args[kBrList]);
  d->args[kBrList] = ki::data_ptr(add(nullptr, shader_of(P)));
  return 0;
}

// Works like the brightness interface but with two tones: the changed flag covers only the
// brighten up tone, while the list depends on the auto adjust choice at each run.
KtStatus auto_brighten_up_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kBuArgCount) return 0;
  _KtEntity *P = slot_entity(d, kBuPolyEntity), *T = slot_entity(d, kBuBrightenEntity);
  if (d->uniforms[kBuChanged].value.boolean && T) {
    const KtFloat B = d->args[kBuBrightness].value.flt, C = d->args[kBuContrast].value.flt;
    // Both sliders run from -10 to 10, and with the default scales of 1 the results fall between 0
    // and 1, with 0.5 for sliders at rest. Brightness 4 and contrast 2 give 6 * 0.5 / 20 + 0.5 =
    // 0.65 here and -2 * 0.5 / 20 + 0.5 = 0.45 for the shift.
    write_float(T, e::kBrightenBrightness, (B + C) * (d->uniforms[kBuBrightnessScale].value.flt - 0.5f) / 20 + 0.5f);
    write_float(T, e::kBrightenShift, (C - B) * (d->uniforms[kBuShiftScale].value.flt - 0.5f) / 20 + 0.5f);
  }
  drop_list(d->args[kBuList]);
  // The exposure tone enters the list first and only while auto adjust is on; the brighten up tone
  // is appended after it. If either has no shader, the list simply holds the other.
  KtShaderReference list = d->args[kBuAuto].value.boolean ? add(nullptr, shader_of(P)) : nullptr;
  d->args[kBuList] = ki::data_ptr(add(list, shader_of(T)));
  return 0;
}

namespace {

// Moves the handle out of the argument into the slot that the uniforms method reads. A later
// handle replaces an earlier one.
KtStatus br_on_set_polynomial(void *data) {
  return move_into_slot(static_cast<KtShaderData *>(data), kBrPolynomial, kBrEntity);
}
// Only raises the flag; the new brightness or contrast reaches the tone when
// auto_brightness_uniforms next runs.
KtStatus br_on_set_normal_parameter(void *data) {
  static_cast<KtShaderData *>(data)->uniforms[kBrChanged].value.boolean = 1;
  return 0;
}
// The list nodes belong to this instance and go with it; the shaders they point to are left alone.
KtStatus br_unload(void *data) {
  drop_list(static_cast<KtShaderData *>(data)->args[kBrList]);
  return 0;
}
KtStatus bu_on_set_polynomial(void *data) {
  return move_into_slot(static_cast<KtShaderData *>(data), kBuPolynomial, kBuPolyEntity);
}
KtStatus bu_on_set_brighten_up(void *data) {
  return move_into_slot(static_cast<KtShaderData *>(data), kBuBrighten, kBuBrightenEntity);
}
KtStatus bu_on_set_normal_parameter(void *data) {
  static_cast<KtShaderData *>(data)->uniforms[kBuChanged].value.boolean = 1;
  return 0;
}
// Switches the exposure tone's entity at once, when the choice is set. The list follows later,
// when auto_brighten_up_uniforms rebuilds it.
KtStatus bu_on_set_auto_adjust(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  enable(slot_entity(d, kBuPolyEntity), d->args[kBuAuto].value.boolean != 0);
  return 0;
}
KtStatus bu_unload(void *data) {
  drop_list(static_cast<KtShaderData *>(data)->args[kBuList]);
  return 0;
}
// Both interfaces work through their uniforms methods, so there is nothing to shade.
KtStatus shade_nothing(KtShaderProto *, void *, void *) { return 0; }

constexpr KtNat32 kCapabilities[] = {16, 128, 307};

// The range is closed on both sides, and the hook lets each parameter say what a change of it sets
// off.
constexpr Param fl(const char *name, KtNat32 uid, double def, double lo, double hi, KtShaderDataMethod hook) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = kVersion, .uid = uid,
          .range = between(lo, hi), .on_set = hook};
}
// Entity handles arrive here (flag word 4 bit 0x100), which a capability list would
// take for shaders: no capability list.
constexpr Param tone(const char *name, KtNat32 uid, KtShaderDataMethod hook) {
  return {.name = name, .type = KI_TYPE_INTERFACE, .flags = kReference, .version = kVersion, .uid = uid,
          .on_set = hook};
}
// Both interfaces declare the list with the same name and uid. It has no set hook, because the
// uniforms methods fill it themselves.
constexpr Param tone_list() {
  return {.name = "kitonelist", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = kVersion, .uid = 45};
}
constexpr Param uniform(KtType type, double def = 0) {
  return {.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM, .def = num(def)};
}

// The order must follow the enum that starts with kBrBrightness, because the methods above index
// the arguments by it.
const Param kBrParams[] = {
    fl("brightness", 49, 0.5, 0.1, 0.9, br_on_set_normal_parameter),
    fl("contrast", 50, 1.0, 0, 1, br_on_set_normal_parameter),
    tone("polynomial approximation", 51, br_on_set_polynomial),
    tone_list(),
};
// Slot by slot this is the tone entity, the changed flag, then low and high of the first mapping
// and low and high of the second.
const Param kBrUniforms[] = {uniform(KI_TYPE_POINTER),   uniform(KI_TYPE_BOOLEAN),  uniform(KI_TYPE_FLOAT, 1),
                             uniform(KI_TYPE_FLOAT, 15), uniform(KI_TYPE_FLOAT, 70), uniform(KI_TYPE_FLOAT, 150)};
const Param kBuParams[] = {
    {.name = "auto adjust", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(1), .version = kVersion, .uid = 49,
     .on_set = bu_on_set_auto_adjust},
    fl("brightness", 50, 0, -10, 10, bu_on_set_normal_parameter),
    fl("contrast", 51, 0, -10, 10, bu_on_set_normal_parameter),
    tone("polynomial approximation", 52, bu_on_set_polynomial),
    tone("brighten up", 53, bu_on_set_brighten_up),
    tone_list(),
};
// Two tone entities, the changed flag, then the two scales, in the order of the enum that starts
// with kBuPolyEntity.
const Param kBuUniforms[] = {uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER), uniform(KI_TYPE_BOOLEAN),
                             uniform(KI_TYPE_FLOAT, 1), uniform(KI_TYPE_FLOAT, 1)};

}  // namespace
}  // namespace sd

void kss_auto_and_brightness_interfa(void) {
  using namespace sd;
  // Loading sets the flag word that lets entity handles arrive, and unloading frees the published
  // list.
  register_shader({.name = "auto and brightness",
                   .class_id = KI_SHADER_CLASS_INTERFACE,
                   .version = kVersion,
                   .params = kBrParams,
                   .uniforms = kBrUniforms,
                   .flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0},
                   .roles = {.preview = shade_nothing,
                             .full = shade_nothing,
                             .uniforms = auto_brightness_uniforms,
                             .load = receive_entities,
                             .unload = br_unload},
                   .capabilities = kCapabilities});
}

void kss_auto_and_brighten_up_interf(void) {
  using namespace sd;
  register_shader({.name = "auto and brighten up",
                   .class_id = KI_SHADER_CLASS_INTERFACE,
                   .version = kVersion,
                   .params = kBuParams,
                   .uniforms = kBuUniforms,
                   .flags = {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0},
                   .roles = {.preview = shade_nothing,
                             .full = shade_nothing,
                             .uniforms = auto_brighten_up_uniforms,
                             .load = receive_entities,
                             .unload = bu_unload},
                   .capabilities = kCapabilities});
}
