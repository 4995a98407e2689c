// Render methods: the execute id of a renderer with the interface shader that
// describes it (arguments filled from the renderers' module controls), or a
// render-style entity standing for both.

#include <cstring>

#include "kishaddb.h"
#include "views/sn_render_method.h"
#include "sn_persist.h"
#include "sn_entities.h"

namespace {

using InterfaceCreate = _KtShader *(*)(const char *name);

constexpr KtNat32 kStyleInterfaceVar = 0x1100001u;  // a render style's interface shader
constexpr KtNat32 kQtvrFirst = 0x500001u, kQtvrSecond = 0x500002u;
constexpr KtNat32 kCapabilityCached = 218, kCapabilityQtvr = 219, kCapabilityTraversal = 220;
constexpr KtNat32 kExecuteTraversal = 0x840001u;
constexpr KtNat32 kTraversalModule = 133;

// interface_for makes no shader for these two ids, so ks_sn_render_method_update accepts them
// without an interface instead of returning 2.
bool execute_only(KtNat32 execute) { return execute == 0x430001u || execute == 0x660001u; }

// The call-back is looked up on each call. When none is bound the result is null, the argument
// filling is skipped and the method keeps its execute without an interface.
_KtShader *make_interface(const char *name) {
  auto create = ki::callback<InterfaceCreate>(kSnCallbackInterfaceCreate);
  return create ? create(name) : nullptr;
}

KtStatus set_bool(_KtShader *s, const char *name, bool v) {
  const _data d = ki::data_bool(v ? 1 : 0);
  return KiShaderSetArg(s, name, &d);
}

KtStatus set_enum(_KtShader *s, const char *name, KtEnum v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  return KiShaderSetArg(s, name, &d);
}

// The value is cleared before the read because callers reuse one _data for several controls, and
// nothing of the previous control may carry over.
bool read_control(KtNat32 id, _data *value) {
  *value = ki::data_none();
  return !KI_FAILED(KiControlGet(id, value));
}

// Floating values are truncated, so 2.9 gives 2; they must fit KtNat32 once truncated, as C++
// leaves other conversions undefined. Any other type is read through the nat32 member as it
// stands.
KtNat32 control_word(const _data &d) {
  switch (d.type) {
    case KI_TYPE_FLOAT: return static_cast<KtNat32>(d.value.flt);
    case KI_TYPE_DOUBLE: return static_cast<KtNat32>(d.value.dbl);
    default: return d.value.nat32;
  }
}

// Unlike control_word this keeps the fraction, and the sign of an int32: -1 gives -1.0.
double control_real(const _data &d) {
  switch (d.type) {
    case KI_TYPE_FLOAT: return d.value.flt;
    case KI_TYPE_DOUBLE: return d.value.dbl;
    case KI_TYPE_INT32: return d.value.int32;
    default: return d.value.nat32;
  }
}

// One step of the comparing fillers: the argument is set only when it differs.
enum class Kind { boolean, nat32, bits, real };

// Scale applies to Kind::real alone, with the product formed in double before it is narrowed: a
// control of 0.05 with scale 100 becomes the argument 5.0.
_data typed(Kind kind, const _data &control, double scale) {
  switch (kind) {
    case Kind::boolean: return ki::data_bool(control_word(control) ? 1 : 0);
    case Kind::nat32: return ki::data_nat32(control_word(control));
    case Kind::bits: return ki::data_bits(control_word(control));
    default: return ki::data_float(static_cast<KtFloat>(control_real(control) * scale));
  }
}

// Table rows that give three values keep the scale of 1.0.
struct Step {
  KtNat32 control;
  const char *argument;
  Kind kind;
  double scale = 1.0;
};

// A different type counts as a difference, so the argument is then set with the type of the wanted
// value. Booleans compare by truth, so 1 and 2 are the same; reals must match exactly.
bool same(Kind kind, const _data &a, const _data &b) {
  if (a.type != b.type) return false;
  switch (kind) {
    case Kind::boolean: return (a.value.boolean != 0) == (b.value.boolean != 0);
    case Kind::real: return a.value.flt == b.value.flt;
    default: return a.value.nat32 == b.value.nat32;
  }
}

// Each step reads a control; a failed read or set ends the filling silently (false).
bool fill_comparing(_KtShader *shader, const Step *steps, size_t count) {
  // The order of the steps matters: a failure at one step leaves the earlier arguments set and the
  // later ones as they were.
  for (size_t i = 0; i < count; ++i) {
    _data control;
    if (!read_control(steps[i].control, &control)) return false;
    const _data wanted = typed(steps[i].kind, control, steps[i].scale);
    _data current = ki::data_none();
    if (KI_FAILED(KiShaderGetArg(shader, steps[i].argument, &current))) return false;
    // An argument that already holds the wanted value is not set again.
    if (same(steps[i].kind, current, wanted)) continue;
    if (KI_FAILED(KiShaderSetArg(shader, steps[i].argument, &wanted))) return false;
  }
  return true;
}

void fill_photoreal(_KtShader *s, bool then_iir) {
  sn_interface_set_photoreal_args_from_controls(s);
  if (then_iir) sn_interface_set_IIR_args_from_controls(s);
}

// The hidden-line controls: each step only while every earlier read and set worked.
void fill_hidden_line(_KtShader *s) {
  _data v;
  // The && chain does the stopping: once ok is false, neither the later reads nor the later sets
  // are evaluated.
  bool ok = read_control(0x190006u, &v) && !KI_FAILED(set_bool(s, "show intersections", control_word(v) != 0));
  ok = ok && read_control(0x190002u, &v) && !KI_FAILED(set_bool(s, "visible edges", control_word(v) != 0));
  ok = ok && read_control(0x19001Au, &v) &&
       !KI_FAILED(set_bool(s, "exclude marked edges", (control_word(v) & 0x400000u) != 0));
  if (ok && read_control(0x190001u, &v)) {
    // The argument names the edges to ignore, so the control's bits are inverted. A control of 0x5
    // gives 0xFFFFFFFA, and with a mask of 0xF that leaves 0xA.
    KtNat32 bits = ~control_word(v);
    _data range = ki::data_none();
    if (!KI_FAILED(KiShaderGetArg(s, "ignore edges", &range)) && range.type == KI_TYPE_BITFIELD) {
      // The argument's own bit range, when the shader tells it.
      KtNat32 mask = 0;
      // Without a mask, or with a mask of 0, all the inverted bits are kept.
      if (!KI_FAILED(KiShaderGetFlags(s, 0x9B0005u, &mask)) && mask) bits &= mask;
    }
    const _data d = ki::data_bits(bits);
    KiShaderSetArg(s, "ignore edges", &d);
  }
  // Set even when an earlier step failed, since this argument tells the hidden-line use of the
  // "vector" interface from the plain vector execute, which sets it to true.
  set_bool(s, "show all edges", false);
}

bool traversal_up() { return KiModuleIsInitialised(kTraversalModule, 0) == 0; }

// When the module is not up or the control cannot be read, the argument keeps the value the
// interface was made with.
void frame_rate_from_control(_KtShader *s) {
  _data v;
  if (traversal_up() && read_control(0x850003u, &v)) {
    const _data d = ki::data_float(static_cast<KtFloat>(control_real(v)));
    KiShaderSetArg(s, "frame rate", &d);
  }
}

// The interface shader of an execute, with its arguments; null for executes without one.
_KtShader *interface_for(KtNat32 execute) {
  _KtShader *s = nullptr;
  // The lambda stores the new shader in s as well as returning it, so each case can test and fill
  // it while the one return at the end hands it out, or null.
  auto make = [&](const char *name) { return s = make_interface(name); };
  switch (execute) {
    case 0xA0001u:
      if (make("vector")) set_bool(s, "show all edges", true);
      break;
    case 0x190001u:
      if (make("vector")) fill_hidden_line(s);
      break;
    case 0xC0001u:
      if (make("simple shaded")) set_bool(s, "use smoothing", false);
      break;
    case 0xC0002u:
    case 0xC0003u:
      if (make("simple shaded")) {
        set_bool(s, "use smoothing", true);
        set_enum(s, "smoothing effect", execute == 0xC0002u ? 0 : 1);
      }
      break;
    case 0x170001u:
    case 0x200004u:
    case 0x880001u:
      if (make("photorealistic")) {
        // The photoreal controls touch none of the arguments set here, so these values hold
        // whatever the renderers' controls say.
        set_bool(s, "anti aliasing", false);
        set_bool(s, "transparency", true);
        set_bool(s, "reflections", true);
        fill_photoreal(s, false);
      }
      break;
    case 0x170002u:
    case 0x200002u:
      if (make("photorealistic")) {
        for (const char *a : {"transparency", "reflections", "anti aliasing", "anti alias edges"}) set_bool(s, a, true);
        set_enum(s, "texture quality", 1);
        fill_photoreal(s, false);
      }
      break;
    case 0x170003u:
    case 0x890001u:
      // No controls are read for these two executes; the remaining arguments stay as the interface
      // was made.
      if (make("photorealistic"))
        for (const char *a : {"transparency", "reflections", "anti aliasing", "anti alias edges", "anti alias shadows"})
          set_bool(s, a, true);
      break;
    case 0x200001u:
      if (make("photorealistic")) {
        set_bool(s, "transparency", false);
        set_bool(s, "anti aliasing", false);
        set_bool(s, "reflections", true);
        fill_photoreal(s, false);
      }
      break;
    case 0x170004u:
    case 0x170005u:
      if (make("real time shaded")) {
        sn_interface_set_real_time_args_from_controls(s);
        // Both executes receive the frame rate, but only 0x170005 asks for it to be guaranteed.
        set_bool(s, "guarantee frame rate", execute == 0x170005u);
        frame_rate_from_control(s);
      }
      break;
    case 0x6F0001u:
      if (make("real time shaded")) {
        sn_interface_set_real_time_args_from_controls(s);
        _data v;
        // Here the guarantee comes from a control instead of the execute, and is left alone when
        // the traversal module is not up.
        if (traversal_up() && read_control(0x850001u, &v)) set_bool(s, "guarantee frame rate", control_word(v) != 0);
        frame_rate_from_control(s);
      }
      break;
    case 0x720001u:
    case 0x720005u:
    case 0x720006u:
      if (make("IIR")) {
        set_bool(s, "transparency", execute != 0x720001u);
        set_bool(s, "reflections", true);
        fill_photoreal(s, true);
      }
      break;
    // Ids not listed, among them the execute-only ones and the redirecting ids 0x170014 to
    // 0x170016, give null.
    default: break;
  }
  return s;
}

// Ends the method: the interface destroyed unless a style lends it, the style dropped.
KtStatus end(KtRenderMethod *m, bool destroy_style) {
  KtStatus s = 0;
  m->execute = 0;
  m->qtvr_execute = 0;
  // Under a style the interface pointer was fetched from the style entity by
  // ks_sn_render_method_update. Destroying it here would take the shader from the style, so only
  // the style itself may be destroyed, and only on request.
  if (m->style) {
    if (destroy_style) s = ks_sn_entity_destroy(m->style, KI_ENTITY_DESTROY_RELAXED);
    m->style = nullptr;
  } else if (m->interface) {
    s = KiShaderDestroy(m->interface);
  }
  // Every field is now zero, so ending the method a second time does nothing.
  m->interface = nullptr;
  return s;
}

}  // namespace

// Two nulls are equal, a null and a shader are not. The count starts at 1 and a failed compare
// gives false, so shaders are equal only when the comparison succeeds and reports 0.
bool sn_shaders_equal(_KtShader *a, _KtShader *b) {
  if (a == b) return true;
  if (!a || !b) return false;
  KtNat32 differing = 1;
  return !KI_FAILED(KiShaderCompare(a, b, &differing, nullptr)) && differing == 0;
}

// The fields are overwritten without releasing anything, so the method must not own an interface
// at this point.
KtStatus ks_sn_render_method_initialise(KtRenderMethod *method) {
  if (method) *method = KtRenderMethod{};
  return 0;
}

KtStatus ks_sn_render_method_terminate(KtRenderMethod *method, KtBoolean destroy_style) {
  return method ? end(method, destroy_style != 0) : kSnBad;
}

KtStatus ks_sn_render_method_assign_execute(KtRenderMethod *method, KtNat32 execute) {
  if (!method) return kSnBad;
  // These ids go to their own field and leave the execute, interface and style alone. Assigning a
  // different main execute afterwards clears the field through end, so the main one has to come
  // first.
  if (execute == kQtvrFirst || execute == kQtvrSecond) {
    method->qtvr_execute = execute;
    return 0;
  }
  // An unchanged execute keeps its interface with the arguments it has now, instead of building a
  // new one from the controls.
  if (execute == method->execute) return kSnNothingChanged;  // 0 for a method given by a style
  end(method, false);
  method->execute = execute;
  method->interface = interface_for(execute);  // none made: the method keeps its execute alone
  return 0;
}

KtStatus ks_sn_render_method_assign_style(KtRenderMethod *method, _KtEntity *style) {
  if (!method) return kSnBad;
  // This also covers a null style for a method that has none: its execute and interface stay.
  if (style == method->style) return 0;
  end(method, false);
  // The interface stays null until ks_sn_render_method_update fetches it from the style.
  method->style = style;
  return 0;
}

KtStatus ks_sn_render_method_copy(KtRenderMethod *destination, const KtRenderMethod *source, KtBoolean copy_style) {
  if (!destination || !source) return kSnBad;
  // The destination is emptied before the source is read, so the two must be different methods.
  end(destination, false);
  if (!source->style) {
    if (!source->execute) return 0;
    // The interface is built anew from the current controls, not copied, so arguments changed on
    // the source's interface are not carried over.
    const KtStatus s = ks_sn_render_method_assign_execute(destination, source->execute);
    return s == kSnNothingChanged ? 0 : s;
  }
  // A source given by a style leaves the destination empty, with status 0, when the style is not
  // to be copied.
  if (!copy_style) return 0;
  _KtEntity *copy = ks_sn_entity_copy(source->style, nullptr, 4);
  if (!copy) return kSnNoMemory;
  // The copied entity is destroyed by ks_sn_render_method_terminate with destroy_style set; the
  // other ways of ending a method only drop the pointer.
  destination->style = copy;
  return 0;
}

// The result is the target variable of the held entity, not the held entity itself, as the method
// may hold one that stands for the style. Null for a method without a style or when the read
// fails.
_KtEntity *ks_sn_render_method_get_style(const KtRenderMethod *method) {
  if (!method || !method->style) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(ks_sn_entity_get_variable(method->style, KI_ENTITY_VAR_TARGET, &v))) return nullptr;
  return static_cast<_KtEntity *>(v.value.ptr);
}

// Returns 0 when the method is ready and 2 when it has neither an interface nor an execute-only
// id, as an empty method does. For a style the borrowed interface is fetched anew on each call; if
// that fails, the previous pointer stays.
KtStatus ks_sn_render_method_update(KtRenderMethod *method) {
  if (!method) return kSnBad;
  if (method->style) {
    _data v = ki::data_none();
    KtStatus s = ks_sn_entity_get_variable(method->style, KI_ENTITY_VAR_TARGET, &v);
    if (KI_FAILED(s)) return s;
    auto *style = static_cast<_KtEntity *>(v.value.ptr);
    if (!style) return kSnBad;
    // Two reads are needed: the first led from the held entity to the style, this one leads from
    // the style to its interface shader.
    v = ki::data_none();
    s = ks_sn_entity_get_variable(style, kStyleInterfaceVar, &v);
    if (KI_FAILED(s)) return s;
    method->interface = static_cast<_KtShader *>(v.value.ptr);
    return 0;
  }
  if (method->interface) return 0;
  return execute_only(method->execute) ? 0 : 2;
}

KtBoolean ks_sn_render_method_has_capability(KtRenderMethod *method, KtNat32 capability) {
  // Any result other than 0 answers no, the 2 of a method without an interface included.
  if (!method || ks_sn_render_method_update(method) != 0) return 0;
  switch (capability) {
    case kCapabilityTraversal: return method->execute == kExecuteTraversal;
    case kSnCapabilityExecuteOnly: return !method->interface && execute_only(method->execute);
    case kCapabilityQtvr: return method->qtvr_execute != 0;
    default: break;
  }
  if (!method->interface) return 0;
  KtBoolean answer = 0;
  return !KI_FAILED(KiShaderHasCapability(method->interface, capability, &answer)) && answer;
}

// The interface is used as the last ks_sn_render_method_update left it; a style not yet updated
// answers 0.
KtBoolean ks_sn_render_method_style_has_flags(KtRenderMethod *method, KtNat32 flags) {
  if (!method || !method->interface) return 0;
  if (KI_FAILED(KiShaderReset(method->interface))) return 0;
  KtNat32 word = 0;
  if (KI_FAILED(KiShaderGetFlags(method->interface, 6, &word))) return 0;
  // One common bit is enough: a word of 0x5 asked for 0x6 answers yes through 0x4.
  return (word & flags) != 0;
}

// Interfaces decide as soon as either method has one, so different executes whose interfaces are
// equal count as unchanged. The executes are compared only when both interfaces are null. A null
// method counts as changed.
KtBoolean ks_sn_render_method_changed(const KtRenderMethod *a, const KtRenderMethod *b) {
  if (!a || !b) return 1;
  if (a->interface || b->interface) return !sn_shaders_equal(a->interface, b->interface);
  return a->execute != b->execute;
}

KtStatus ks_sn_render_method_store_method(KtRenderMethod *source, KtRenderMethod *destination) {
  // The contents move: the source is emptied so that the interface keeps a single owner. The
  // destination is overwritten without being ended, so it must own nothing beforehand.
  if (!source || !destination) return kSnBad;
  *destination = *source;
  *source = KtRenderMethod{};
  return 0;
}

KtStatus ks_sn_render_method_restore_method(KtRenderMethod *destination, KtRenderMethod *source) {
  if (!source || !destination) return kSnBad;
  // Unlike the store, this releases what the destination holds before the contents move back; a
  // style it had is dropped, not destroyed.
  end(destination, false);
  *destination = *source;
  *source = KtRenderMethod{};
  return 0;
}

/* ---- the binary form ------------------------------------------------------------------------------------ */

struct KtObjectStream;

namespace {
using StreamFunc = KtStatus (*)(KtNat32 code, void *value, KtObjectStream *stream);
constexpr KtNat32 kStreamWrite = 0x700004u, kStreamRead = 0x700005u;
constexpr KtNat32 kWordKind = 3;
}  // namespace

KtStatus ks_sn_render_method_save(const KtRenderMethod *method, void *stream) {
  auto write = ki::callback<StreamFunc>(kStreamWrite);
  if (!method || !write) return kSnBad;
  // The first word tells the reader which form follows. For an execute it is all that is written,
  // and the interface arguments are built from the controls again on restore.
  KtNat32 word = method->style ? kSnMethodByStyle : method->execute;
  const KtStatus s = write(kWordKind, &word, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(s) || !method->style) return s;
  // The statuses are combined with OR, so a non-zero result of either write shows in the answer.
  return s | ks_sn_entity_encode(method->style, stream);
}

KtStatus ks_sn_render_method_restore(KtRenderMethod *method, void *stream) {
  auto read = ki::callback<StreamFunc>(kStreamRead);
  if (!method || !read) return kSnBad;
  KtNat32 word = 0;
  KtStatus s = read(kWordKind, &word, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(s)) return s;
  if (word == kSnMethodByStyle) {
    _KtEntity *style = nullptr;
    s = ks_sn_entity_decode(&style, stream);
    // When decoding yields no entity the method is left as it was, even with a good status.
    if (KI_FAILED(s) || !style) return s;
    return ks_sn_render_method_assign_style(method, style);
  }
  s = ks_sn_render_method_assign_execute(method, word);
  // A stored execute equal to the current one is a success here, not a special result.
  return s == kSnNothingChanged ? 0 : s;
}

/* ---- arguments from the renderers' controls ---------------------------------------------------- */

KtStatus sn_interface_set_photoreal_args_from_controls(_KtShader *shader) {
  if (!shader) return kSnBad;
  KtBoolean cached = 0;
  const bool has_cached = !KI_FAILED(KiShaderHasCapability(shader, kCapabilityCached, &cached)) && cached;
  static const Step kOversampling[] = {{0xC000Eu, "oversampling level", Kind::nat32}};
  static const Step kRest[] = {{0x2000Bu, "contract geometry", Kind::boolean},
                               {0xC0014u, "min ray contribution", Kind::real, 100.0},
                               {0xC0013u, "max ray bounces", Kind::nat32}};
  // A shader with the cached capability is not given the oversampling level. For the others a
  // failure at that step skips the remaining controls too, and the status is still 0.
  if (!has_cached && !fill_comparing(shader, kOversampling, 1)) return 0;
  fill_comparing(shader, kRest, std::size(kRest));
  return 0;
}

KtStatus sn_interface_set_IIR_args_from_controls(_KtShader *shader) {
  if (!shader) return kSnBad;
  static const Step kSteps[] = {{0x2000Au, "use geometry groups", Kind::boolean},
                                {0x720064u, "regenerate flags", Kind::bits},
                                {0x720003u, "initial progress", Kind::nat32},
                                {0x720004u, "progress frequency", Kind::nat32},
                                {0x720001u, "initial interrupt", Kind::nat32},
                                {0x720002u, "interrupt frequency", Kind::nat32}};
  // The filling stops at the first step that fails, and the caller is not told.
  fill_comparing(shader, kSteps, std::size(kSteps));
  return 0;
}

KtStatus sn_interface_set_real_time_args_from_controls(_KtShader *shader) {
  if (!shader) return kSnBad;
  // Here each control stands alone: one that cannot be read leaves its argument and the later
  // controls are still tried. Only the statuses of the sets are gathered in s.
  KtStatus s = 0;
  _data v;
  if (read_control(0x6F000Cu, &v)) s |= set_bool(shader, "textures", control_word(v) != 0);
  // The textures are of the higher quality unless the renderer says 1.
  s |= set_enum(shader, "texture quality", read_control(0x6F0007u, &v) && control_word(v) == 1 ? 0 : 1);
  if (read_control(0x6F0006u, &v)) {
    const KtNat32 t = control_word(v);
    s |= set_bool(shader, "transparency", t != 0);
    // Values 1 and 4 give quality 0, 2 gives 1 and any other non-zero value gives 2. With 0
    // transparency is off and the quality stays untouched.
    if (t) s |= set_enum(shader, "transparency quality", (t == 1 || t == 4) ? 0 : t == 2 ? 1 : 2);
  }
  if (read_control(0x6F0005u, &v)) {
    static constexpr KtEnum kColour[] = {0, 1, 2, 3, 1, 3};
    const KtNat32 c = control_word(v);
    // The control indexes the table: 4 gives colour quality 1 and 5 gives 3. From 6 upwards the
    // argument is left alone, which also keeps the index in range.
    if (c < std::size(kColour)) s |= set_enum(shader, "colour quality", kColour[c]);
  }
  if (read_control(0x6F0010u, &v)) {
    static constexpr KtEnum kBackground[] = {0, 1, 2, 0, 2};
    const KtNat32 b = control_word(v);
    // Controls 3 and 4 map back to qualities 0 and 2; larger ones change nothing.
    if (b < std::size(kBackground)) s |= set_enum(shader, "background quality", kBackground[b]);
  }
  if (read_control(0x6F0003u, &v)) {
    static constexpr KtEnum kFaceting[] = {2, 0, 1};
    const KtNat32 f = control_word(v);
    // The order is rotated, not kept: 0 gives 2, 1 gives 0 and 2 gives 1.
    if (f < std::size(kFaceting)) s |= set_enum(shader, "faceting quality", kFaceting[f]);
  }
  if (read_control(0x6F0001u, &v)) {
    const KtNat32 g = control_word(v);
    // One control drives both arguments: 1 turns both on, 2 only the memory saving, 3 only the
    // precompiling, and any other value turns both off.
    s |= set_bool(shader, "precompile geometry", g == 1 || g == 3);
    s |= set_bool(shader, "save model memory", g == 1 || g == 2);
  }
  return s;
}
