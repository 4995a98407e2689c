// Module 12, "kirenstd": its entry, its state, its controls (the scan-line settings
// other renderers read), its hooks and call-back table, its per-thread context (the
// address of the thread's alpha global) and its processes.

#include <atomic>
#include <new>

#include "ki_module.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "sr_internal.h"

namespace sr {

namespace {

constexpr KtNat32 kModule = KI_MODULE_STANDARD_RENDERER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Null means that the module is down. Release on the store and acquire on the loads make a thread
// that sees the pointer also see the State constructed behind it.
std::atomic<State *> g_state{nullptr};
KtFloat **g_master = nullptr;  // the registering thread's context record
State g_fallback;  // answers while the module is down, so that stray calls find empty lists

KtStatus depth_colour_default(void *a, void *b, void *c, void *d, KtColour *out) {
  return default_depth_colour(a, b, c, d, out);
}

}  // namespace

// Callers need no null test, because they get g_fallback instead; its class list is null, so
// KiScanLineCreateClass then returns null. The reference must not be kept past terminate, which
// frees the State.
State &state() {
  State *s = g_state.load(std::memory_order_acquire);
  return s ? *s : g_fallback;
}

KtShaderGlobals *globals() { return KiShaderGetGlobals(); }

// Three floats take 12 bytes, four take 16, and three byte components take 3. Unknown formats
// count as bytes, as they do in the engine's consumer_for; a new format has to be added in both,
// or the row size and the consumer would disagree.
KtNat32 format_bytes(KtEnum format) {
  switch (format) {
    case KI_SR_FORMAT_RGB_FLOAT:
    case KI_SR_FORMAT_RGB_FLOAT_CLAMP: return 12;
    case KI_SR_FORMAT_RGBA_FLOAT_CLAMP:
    case KI_SR_FORMAT_RGBA_FLOAT: return 16;
    default: return 3;
  }
}

// The ambient term belongs to the lighting code; until it answers, the colour is black.
KtStatus default_depth_colour(void *, void *, void *, void *, KtColour *out) {
  if (!out) return 0;
  if (auto ambient = state().ambient_term) return ambient(out);
  *out = KtColour{0, 0, 0};
  return 0;
}

// Caches the call-backs that run_pass uses row by row. One that changes elsewhere takes effect
// when this runs again, as it does in initialise and update.
void refresh_callbacks() {
  State &s = state();
  s.image_begin = ki::callback<KtDriverImageBeginFunc>(KI_CALLBACK_DRIVER_IMAGE_BEGIN);
  s.image_end = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_IMAGE_END);
  s.scan_nat8 = ki::callback<KtDriverScanNat8Func>(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  s.scan_float = ki::callback<KtDriverScanFloatFunc>(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT);
  s.scan_float4 = ki::callback<KtDriverScanFloat4Func>(KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT);
  s.check_interrupt = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  s.image_type = ki::callback<KtDriverImageTypeFunc>(KI_CALLBACK_DRIVER_IMAGE_TYPE);
  s.bounds_transform = KiCallBackGet(0xF0002u);
  _data word = ki::data_none();
  // A refused control keeps the former pointer, which may be null, so the engine tests status_word
  // before it uses it.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) s.status_word = static_cast<KtStatus *>(word.value.ptr);
  s.raytracer_up = KiModuleIsInitialised(136, 0) == 0;
  // The ambient term of the point being shaded, or black without the shading module.
  s.ambient_term = KiModuleIsInitialised(KI_MODULE_SHADER, 0) == 0
                       ? reinterpret_cast<KtStatus (*)(KtColour *)>(KiCallBackGet(0x5047Eu))
                       : nullptr;
  // Filled only when empty, so that a hook set by an application outlives a refresh.
  if (!s.depth_colour) s.depth_colour = depth_colour_default;
}

namespace {

/* ---- per-thread context -------------------------------------------------------------------------- */

KtFloat *alpha_of_caller() {
  // The address is that of the calling thread, so the context functions must run on the thread
  // whose record they fill. Without globals the record holds null.
  KtShaderGlobals *g = KiShaderGetGlobals();
  return g ? &g->alpha : nullptr;
}

// The source context is ignored: a new thread needs the address of its own alpha, and a plain copy
// would point at the other thread's. The entry stays null if the allocation fails.
KtStatus context_copy(void *, void **entry) {
  *entry = nullptr;
  auto *word = static_cast<KtFloat **>(KiAllocate(sizeof(KtFloat *)));
  if (!word) return KI_STATUS_NO_MEMORY;
  *word = alpha_of_caller();
  *entry = word;
  return 0;
}
// Frees the record alone; the alpha it points to is part of the shader globals.
KtStatus context_delete(void *c) { return c ? KiDeallocate(c) : 0; }
KtStatus context_update(void *c) {
  if (c) *static_cast<KtFloat **>(c) = alpha_of_caller();
  return 0;
}

/* ---- controls ------------------------------------------------------------------------------------- */

KtStatus control_set(KtNat32 id, _data *v) {
  State &s = state();
  if (!v) return kBad;
  switch (id) {
    case KI_CONTROL_SR_FLAT_FIRST_CHECK: case KI_CONTROL_SR_FLAT_CHECK_EVERY:
    case KI_CONTROL_SR_GOURAUD_FIRST_CHECK: case KI_CONTROL_SR_GOURAUD_CHECK_EVERY:
    case KI_CONTROL_SR_PHONG_FIRST_CHECK: case KI_CONTROL_SR_PHONG_CHECK_EVERY: {
      // The six ids must be consecutive, in pairs of first check and interval for flat, Gouraud
      // and Phong. The Phong interval gives k = 5, which picks s.phong, and the odd k picks
      // check_every. The value is also kept in checks, so control_get can answer when the class
      // does not exist.
      const KtNat32 k = id - KI_CONTROL_SR_FLAT_FIRST_CHECK;
      s.checks[k] = v->value.nat32;
      KtScanLineClass *c = k < 2 ? s.flat : k < 4 ? s.gouraud : s.phong;
      if (c) (k % 2 ? c->check_every : c->first_check) = v->value.nat32;
      return 0;
    }
    case KI_CONTROL_SR_SUPERSAMPLE: {
      const KtNat32 given = v->value.nat32;
      // Kept between 1 and KI_SR_SUPERSAMPLE_MAX, because run_pass divides by it; 0 becomes 1. A
      // corrected value is reported with both numbers, but the call still returns 0.
      KtNat32 n = given == 0 ? 1 : given > KI_SR_SUPERSAMPLE_MAX ? KI_SR_SUPERSAMPLE_MAX : given;
      s.supersample = n;
      if (n != given) ki::diagnostic(KI_STATUS_ERROR, KI_DIAG_SR_SUPERSAMPLE, kModule, given, n);
      return 0;
    }
    case KI_CONTROL_SR_PIXEL_FORMAT:
      s.format.store(v->value.enumeration, std::memory_order_relaxed);
      select_conversions();
      return 0;
    case KI_CONTROL_SR_SPARE_SETTING: s.spare_setting = v->value.enumeration; return 0;
    case KI_CONTROL_SR_MAX_DEPTH: s.depth[0] = v->value.nat32; return 0;
    case KI_CONTROL_SR_REFLECT_DEPTH: s.depth[1] = v->value.nat32; return 0;
    case KI_CONTROL_SR_TRANSMIT_DEPTH: s.depth[2] = v->value.nat32; return 0;
    case KI_CONTROL_SR_ALPHA_DEPTH: s.depth[3] = v->value.nat32; return 0;
    case KI_CONTROL_SR_MIN_CONTRIBUTION: s.contribution[0] = v->value.flt; return 0;
    case KI_CONTROL_SR_REFLECT_CONTRIBUTION: s.contribution[1] = v->value.flt; return 0;
    case KI_CONTROL_SR_TRANSMIT_CONTRIBUTION: s.contribution[2] = v->value.flt; return 0;
    case KI_CONTROL_SR_ALPHA_CONTRIBUTION: s.contribution[3] = v->value.flt; return 0;
    // The address can be read but not changed: setting it is accepted and has no effect.
    case KI_CONTROL_SR_FLAGS_ADDRESS: return 0;
    default: return KI_COND_BAD_ARG;
  }
}

KtStatus control_get(KtNat32 id, _data *v) {
  State &s = state();
  if (!v) return kBad;
  // The answer is put together here first, so an unknown id returns before the caller's v is
  // written.
  _data d = ki::data_none();
  switch (id) {
    case KI_CONTROL_SR_FLAT_FIRST_CHECK: case KI_CONTROL_SR_FLAT_CHECK_EVERY:
    case KI_CONTROL_SR_GOURAUD_FIRST_CHECK: case KI_CONTROL_SR_GOURAUD_CHECK_EVERY:
    case KI_CONTROL_SR_PHONG_FIRST_CHECK: case KI_CONTROL_SR_PHONG_CHECK_EVERY:
      d = ki::data_nat32(s.checks[id - KI_CONTROL_SR_FLAT_FIRST_CHECK]);
      break;
    case KI_CONTROL_SR_SUPERSAMPLE: d = ki::data_nat32(s.supersample); break;
    case KI_CONTROL_SR_PIXEL_FORMAT:
      d.type = KI_TYPE_ENUM;
      d.value.enumeration = s.format.load(std::memory_order_relaxed);
      break;
    case KI_CONTROL_SR_SPARE_SETTING: d.type = KI_TYPE_ENUM; d.value.enumeration = s.spare_setting; break;
    case KI_CONTROL_SR_MAX_DEPTH: d = ki::data_nat32(s.depth[0]); break;
    case KI_CONTROL_SR_REFLECT_DEPTH: d = ki::data_nat32(s.depth[1]); break;
    case KI_CONTROL_SR_TRANSMIT_DEPTH: d = ki::data_nat32(s.depth[2]); break;
    case KI_CONTROL_SR_ALPHA_DEPTH: d = ki::data_nat32(s.depth[3]); break;
    case KI_CONTROL_SR_MIN_CONTRIBUTION: d = ki::data_float(static_cast<KtFloat>(s.contribution[0])); break;
    case KI_CONTROL_SR_REFLECT_CONTRIBUTION: d = ki::data_float(static_cast<KtFloat>(s.contribution[1])); break;
    case KI_CONTROL_SR_TRANSMIT_CONTRIBUTION: d = ki::data_float(static_cast<KtFloat>(s.contribution[2])); break;
    case KI_CONTROL_SR_ALPHA_CONTRIBUTION: d = ki::data_float(static_cast<KtFloat>(s.contribution[3])); break;
    // Hands out the live word inside the State, so a reader sees changes without asking again.
    // KiScanLineExecute clears it at the start, and the address holds until terminate frees the
    // State.
    case KI_CONTROL_SR_FLAGS_ADDRESS: d = ki::data_ptr(&s.flags); break;
    default: return KI_COND_BAD_ARG;
  }
  return ki::answer(v, d);
}

/* ---- call-backs --------------------------------------------------------------------------------------- */

const KtFunc kPublic[] = {
    ki::as_func(KiScanLineExecute),
    ki::as_func(KiScanLineGetControl),
    ki::as_func(KiScanLineSetControl),
    ki::as_func(KiScanLineSetCallBack),
    ki::as_func(KiScanLineDestroyClass),
    ki::as_func(KiScanLineCreateClass),
    ki::as_func(KiScanLineCreateEdges),
    ki::as_func(KiScanLineEdgeRemove),
    ki::as_func(KiScanLineEdgeRemoveLast),
    ki::as_func(KiScanLineEdgeRemoveFirst),
    ki::as_func(KiScanLineEdgeInsertAfter),
    ki::as_func(KiScanLineEdgeInsertFirst),
    ki::as_func(KiScanLineEdgeInsertLast),
    ki::as_func(KiScanLinePolygonRemove),
    ki::as_func(KiScanLinePolygonRemoveLast),
    ki::as_func(KiScanLinePolygonRemoveFirst),
    ki::as_func(KiScanLinePolygonInsertAfter),
    ki::as_func(KiScanLinePolygonInsertFirst),
    ki::as_func(KiScanLinePolygonInsertLast),
    ki::as_func(KiRenderMemoryExhaustedStop),
    ki::as_func(KiRenderMemoryExhaustedContinue),
    ki::as_func(KiRenderMemoryExhaustedReleaseAndContinue),
};
// This checks the count alone. The order must follow the ids as well, since call_back indexes the
// table with id - KI_CB_SR_EXECUTE: offset 0 gives KiScanLineExecute, offset 1
// KiScanLineGetControl.
static_assert(sizeof kPublic / sizeof kPublic[0] == KI_CB_SR_LAST - KI_CB_SR_EXECUTE + 1, "one function per id");

// KI_CALLBACK_SET takes the function from word; any other operation writes the current one into
// it. The functions of kPublic can be read but not replaced, as their ids end in kBad when set.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  State &s = state();
  if (!word) return kBad;
  if (operation == KI_CALLBACK_SET) {
    switch (id) {
      // Null switches the override off and gives the rows back to the driver.
      case KI_CB_SR_ROW_OUTPUT: s.row_override = reinterpret_cast<KtSrRowFunc>(*word); return 0;
      case KI_CB_SR_PIXEL_CONVERT:
        // Null is refused for the two conversions: a set can replace one but not remove it.
        if (!*word) return kBad;
        s.pixel.store(reinterpret_cast<KtSrPixelFunc>(*word), std::memory_order_relaxed);
        return 0;
      case KI_CB_SR_BACKGROUND_CONVERT:
        if (!*word) return kBad;
        s.background.store(reinterpret_cast<KtSrBackgroundFunc>(*word), std::memory_order_relaxed);
        return 0;
      case KI_CB_SR_DEPTH_EXHAUSTED:
        // Null brings back the default rather than leaving the hook empty.
        s.depth_colour = *word ? reinterpret_cast<KtSrDepthColourFunc>(*word) : depth_colour_default;
        return 0;
      case KI_CB_SR_MEMORY_RELEASE: s.release = reinterpret_cast<KtSrReleaseFunc>(*word); return 0;
      case KI_CB_SR_MEMORY_EXHAUSTED: s.exhausted = reinterpret_cast<KtSrExhaustedFunc>(*word); return 0;
      default: return kBad;
    }
  }
  switch (id) {
    case KI_CB_SR_ROW_OUTPUT: *word = ki::as_func(s.row_override); return 0;
    case KI_CB_SR_PIXEL_CONVERT: *word = ki::as_func(s.pixel.load(std::memory_order_relaxed)); return 0;
    case KI_CB_SR_BACKGROUND_CONVERT: *word = ki::as_func(s.background.load(std::memory_order_relaxed)); return 0;
    case KI_CB_SR_DEPTH_EXHAUSTED: *word = ki::as_func(s.depth_colour); return 0;
    case KI_CB_SR_MEMORY_RELEASE: *word = ki::as_func(s.release); return 0;
    case KI_CB_SR_MEMORY_EXHAUSTED: *word = ki::as_func(s.exhausted); return 0;
    default: break;
  }
  if (id >= KI_CB_SR_EXECUTE && id <= KI_CB_SR_LAST) {
    *word = kPublic[id - KI_CB_SR_EXECUTE];
    return 0;
  }
  *word = nullptr;
  return kBad;
}

/* ---- lifecycle -------------------------------------------------------------------------------------------- */

KtContents *expansion_contents(bool normals) {
  // The normal must stay last: the plain set takes the first 13 codes and so leaves it out. A new
  // code goes in front of it, and both counts grow by one.
  const KtNat32 codes[14] = {KI_PRIM_PROPERTY_POLYS,    KI_PRIM_PROPERTY_VERTS,   KI_PRIM_PROPERTY_BOUNDS,
                             KI_PRIM_PROPERTY_TRANSFORM, KI_PRIM_PROPERTY_MATERIAL, KI_PRIM_PROPERTY_TEXSPACE,
                             KI_POLY_PROPERTY_VREFS,    KI_POLY_PROPERTY_VREFSCLIP, KI_POLY_PROPERTY_NEXT,
                             KI_POLY_PROPERTY_NVERTS,   KI_POLY_PROPERTY_PLANE,   KI_VERT_PROPERTY_WORLD,
                             KI_VERT_PROPERTY_SCREEN,   KI_VERT_PROPERTY_NORMAL};
  return KiContentsMatch(normals ? 14 : 13, codes);
}

KtStatus terminate(void);

// A second call while the module is up does nothing. A failure before the State is published is
// undone by hand, step by step; after that, terminate does the whole clean-up.
KtStatus initialise(void) {
  if (g_state.load(std::memory_order_acquire)) return 0;
  void *block = KiAllocate(sizeof(State));
  if (!block) return KI_STATUS_NO_MEMORY;
  // Constructed in place, because State holds vectors and atomics that raw memory would not set
  // up. Its destructor must therefore be called by name before the block is given back.
  auto *s = new (block) State;
  auto *master = static_cast<KtFloat **>(KiAllocate(sizeof(KtFloat *)));
  if (!master) {
    s->~State();
    KiDeallocate(block);
    return KI_STATUS_NO_MEMORY;
  }
  *master = alpha_of_caller();
  if (KiContextRegister(kModule, master, context_copy, context_delete, context_update) != 0) {
    KiDeallocate(master);
    s->~State();
    KiDeallocate(block);
    return KI_STATUS_NO_MEMORY;
  }
  g_master = master;
  // Published before the class list and the standard classes are made, because
  // KiScanLineCreateClass finds its list through state() and would otherwise get g_fallback.
  g_state.store(s, std::memory_order_release);
  s->class_list = KiFreeListCreate(KI_FREELIST_SR_CLASSES, sizeof(KtScanLineClass));
  if (!s->class_list || standard_create() != 0) {
    terminate();
    return KI_STATUS_NO_MEMORY;
  }
  s->contents_normals = expansion_contents(true);
  s->contents_plain = expansion_contents(false);
  select_conversions();
  refresh_callbacks();
  return 0;
}

KtStatus terminate(void) {
  State *s = g_state.load(std::memory_order_acquire);
  if (!s) return 0;
  // The standard classes go first, while the class list and the published State can still serve
  // KiScanLineDestroyClass. The context is unregistered before its master record is freed, so that
  // it does not refer to released memory.
  standard_destroy();
  if (s->class_list) KiFreeListDestroy(s->class_list);
  g_state.store(nullptr, std::memory_order_release);
  KiContextUnregister(kModule);
  KiDeallocate(g_master);
  g_master = nullptr;
  s->~State();
  return KiDeallocate(s);
}

KtStatus update(void) {
  State *s = g_state.load(std::memory_order_acquire);
  if (!s) return 0;
  refresh_callbacks();
  // Tries again for a set that initialise could not match; one already found is kept.
  if (!s->contents_normals) s->contents_normals = expansion_contents(true);
  if (!s->contents_plain) s->contents_plain = expansion_contents(false);
  return 0;
}

KtStatus execute(KtNat32 id) {
  // Without this test the process would run on g_fallback, which has no standard classes.
  if (!g_state.load(std::memory_order_acquire)) return KI_STATUS_MODULE_UNINIT;
  return standard_execute(id);
}

const char *process_name(KtNat32 id) {
  switch (id) {
    case KI_PROCESS_RENDER_FLAT: return "Flat";
    case KI_PROCESS_RENDER_GOURAUD: return "Gouraud";
    case KI_PROCESS_RENDER_PHONG: return "Phong";
    default: return nullptr;
  }
}

// The functions named here are local to the source file; KiEntryStandardRenderer hands this table
// to ki::answer_entry, which is how they are reached from outside.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kirenstd",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .process_name = process_name,
    .build_time = 0x47162BEDu,
    .build_machine = nullptr,
};

}  // namespace

}  // namespace sr

KI_API KtStatus KiEntryStandardRenderer(KtNat32 query, _data *answer) {
  return ki::answer_entry(sr::kInfo, query, answer);
}
