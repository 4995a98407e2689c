// Module 111, "kiopengl": the record, the entry, the controls and the call-back
// table. Controls are one table of key, type and field; a set stores the value word
// without looking at its type, a get reports it with the table's type.

#include <cstddef>
#include <cstring>
#include <new>

#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_material.h"
#include "gl_program.h"
#include "gl_shadow.h"
#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kimemman.h"
#include "kiogldrv.h"

namespace kiopengl {
namespace {

// Starts and stops the renderer's single shared record and answers the kernel's requests against
// it. The kernel reaches the code through KiEntryOpenGL, which hands kInfo and its table of
// functions to ki::answer_entry. A start allocates the record, fills in the default hooks, free
// lists and drawing objects, and a failed start is undone by the same terminate that ends a normal
// run. Between the two, controls read and write fields of the record's Settings by byte offset,
// and call-back queries hand out either a replaceable hook or a fixed function. Other code of the
// module gets the same record through vars(), so it must allow for null outside a start and its
// terminate.
constexpr const char *kName = "kiopengl";
constexpr const char *kBanner = "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07077301u;
constexpr KtNat32 kBuildTime = 0x47F0BDDFu;
constexpr KtStatus kUnknownControl = 0x102u;
// The id of a free list, in a number space of its own: the same 0x6F0003 in kCallBacks stands for
// KiOpenGLRender, and the two never meet.
constexpr KtNat32 kCacheNodeList = 0x6F0003u;

// Set by start_module before the rest of the start runs, and cleared as the last act of terminate.
// Null therefore means "not started", which the control and call-back functions answer with
// KI_STATUS_BAD_ARG and update and terminate treat as nothing to do.
Vars *g_vars = nullptr;

// One row ties a public key to a place in Settings. The type decides how many bytes are copied, a
// whole KtColour or one word, and is what a get reports, so it must match the field's real type.
struct Control {
  KtNat32 key;
  KtType type;
  size_t offset;  // of the field in Settings
};

#define KI_GL_FIELD(f) offsetof(Settings, f)
// A plain setting needs only a row here to be both settable and readable. Every field not typed
// KI_TYPE_COLOUR is copied as exactly one KtNat32, so a wider or narrower field would spill into
// its neighbours or be cut short. The row for KI_CTL_GL_SHADOW_DEPTH serves gets only, because
// control_set takes that key out before it looks at the table.
constexpr Control kControls[] = {
    {KI_CTL_GL_LIGHTING_CACHE, KI_TYPE_ENUM, KI_GL_FIELD(lighting_cache_mode)},
    {KI_CTL_GL_DRAW_STYLE, KI_TYPE_ENUM, KI_GL_FIELD(draw_style)},
    {KI_CTL_GL_FACETING_LEVEL, KI_TYPE_ENUM, KI_GL_FIELD(faceting_level)},
    {KI_CTL_GL_LIGHTING_MODEL, KI_TYPE_ENUM, KI_GL_FIELD(lighting_model)},
    {KI_CTL_GL_SHADING_LEVEL, KI_TYPE_ENUM, KI_GL_FIELD(shading_level)},
    {KI_CTL_GL_TRANSPARENCY, KI_TYPE_ENUM, KI_GL_FIELD(transparency_method)},
    {KI_CTL_GL_TEXTURE_QUALITY, KI_TYPE_ENUM, KI_GL_FIELD(texture_quality)},
    {KI_CTL_GL_LIGHTING_DETAIL, KI_TYPE_NAT32, KI_GL_FIELD(lighting_cache_detail)},
    {KI_CTL_GL_BACKGROUND_COLOUR, KI_TYPE_COLOUR, KI_GL_FIELD(background_colour)},
    {KI_CTL_GL_DECALS, KI_TYPE_BOOLEAN, KI_GL_FIELD(decals_enabled)},
    {KI_CTL_GL_TEXTURES, KI_TYPE_BOOLEAN, KI_GL_FIELD(textures_enabled)},
    {KI_CTL_GL_SUPPRESS_SWAP, KI_TYPE_BOOLEAN, KI_GL_FIELD(suppress_swap)},
    {KI_CTL_GL_CLEAR_MASK, KI_TYPE_BITFIELD, KI_GL_FIELD(clear_mask)},
    {KI_CTL_GL_PROCEDURAL_SIZE, KI_TYPE_NAT32, KI_GL_FIELD(procedural_texture_size)},
    {KI_CTL_GL_BACKGROUND_QUALITY, KI_TYPE_ENUM, KI_GL_FIELD(background_quality)},
    {KI_CTL_GL_DECAL_TRANSPARENCY, KI_TYPE_ENUM, KI_GL_FIELD(decal_transparency_mode)},
    {KI_CTL_GL_COPY_PRIMITIVES, KI_TYPE_BOOLEAN, KI_GL_FIELD(copy_primitives)},
    {KI_CTL_GL_SOFTWARE_LIGHTING, KI_TYPE_ENUM, KI_GL_FIELD(software_lighting)},
    {KI_CTL_GL_SPARE_A, KI_TYPE_BOOLEAN, KI_GL_FIELD(spare_switch_a)},
    {KI_CTL_GL_AUTO_TONE_SETUP, KI_TYPE_BOOLEAN, KI_GL_FIELD(auto_tone_setup)},
    {KI_CTL_GL_OUTLINE_SINGLE_PASS, KI_TYPE_ENUM, KI_GL_FIELD(outline_single_pass)},
    {KI_CTL_GL_OVERRIDE_COLOUR, KI_TYPE_COLOUR, KI_GL_FIELD(override_colour)},
    {KI_CTL_GL_BACKGROUND_LIMIT, KI_TYPE_NAT32, KI_GL_FIELD(background_texture_limit)},
    {KI_CTL_GL_SPARE_B, KI_TYPE_BOOLEAN, KI_GL_FIELD(spare_switch_b)},
    {KI_CTL_GL_SHADOW_MODE, KI_TYPE_ENUM, KI_GL_FIELD(shadow_mode)},
    {KI_CTL_GL_SHADOW_DEPTH, KI_TYPE_ENUM, KI_GL_FIELD(shadow_depth_request)},
    {KI_CTL_GL_MIPMAPS, KI_TYPE_BOOLEAN, KI_GL_FIELD(mipmaps)},
    {KI_CTL_GL_LIMIT_TEXTURES, KI_TYPE_BOOLEAN, KI_GL_FIELD(limit_texture_size)},
    {KI_CTL_GL_TEXTURE_LIMIT, KI_TYPE_NAT32, KI_GL_FIELD(texture_size_limit)},
    {KI_CTL_GL_PROGRAMS, KI_TYPE_BOOLEAN, KI_GL_FIELD(programs_enabled)},
    {KI_CTL_GL_GLSL_MATERIALS, KI_TYPE_BOOLEAN, KI_GL_FIELD(glsl_material_option)},
    {KI_CTL_GL_EDGE_EXPORT_MASK, KI_TYPE_BITFIELD, KI_GL_FIELD(edge_export_mask)},
    {KI_CTL_GL_EDGE_EXPORT_FLAGS, KI_TYPE_BITFIELD, KI_GL_FIELD(edge_export_flags)},
    {KI_CTL_GL_PROGRAM_OPTIONS, KI_TYPE_BITFIELD, KI_GL_FIELD(program_options)},
    {KI_CTL_GL_PROGRAM_LANGUAGE, KI_TYPE_ENUM, KI_GL_FIELD(program_language)},
    {KI_CTL_GL_SHADOW_TARGETS, KI_TYPE_BITFIELD, KI_GL_FIELD(shadow_target_mask)},
    {KI_CTL_GL_LIBRARY_VARIANT, KI_TYPE_ENUM, KI_GL_FIELD(program_library_variant)},
    {KI_CTL_GL_MULTISAMPLE, KI_TYPE_BOOLEAN, KI_GL_FIELD(multisample)},
    {KI_CTL_GL_CLIP_PLANES, KI_TYPE_BOOLEAN, KI_GL_FIELD(clip_planes_enabled)},
    {KI_CTL_GL_LINE_OPTIONS, KI_TYPE_BITFIELD, KI_GL_FIELD(line_options)},
    {KI_CTL_GL_PRIMITIVE_OPTIONS, KI_TYPE_ENUM, KI_GL_FIELD(primitive_options)},
    {KI_CTL_GL_VIEWPORT_X, KI_TYPE_INT32, KI_GL_FIELD(viewport_x)},
    {KI_CTL_GL_VIEWPORT_Y, KI_TYPE_INT32, KI_GL_FIELD(viewport_y)},
    {KI_CTL_GL_WRAP_SCALE, KI_TYPE_FLOAT, KI_GL_FIELD(wrap_scale)},
    {KI_CTL_GL_PROGRAM_DEBUG, KI_TYPE_BOOLEAN, KI_GL_FIELD(program_debug_output)},
    {KI_CTL_GL_REFLECTIVITY, KI_TYPE_FLOAT, KI_GL_FIELD(default_reflectivity)},
    {KI_CTL_GL_EDGE_CONNECTIVITY, KI_TYPE_BOOLEAN, KI_GL_FIELD(outline_edge_connectivity)},
    {KI_CTL_GL_POLYGON_OFFSET, KI_TYPE_ENUM, KI_GL_FIELD(polygon_offset_mode)},
    {KI_CTL_GL_PROGRAM_LIBRARIES, KI_TYPE_BOOLEAN, KI_GL_FIELD(program_libraries)},
    {KI_CTL_GL_SOFTWARE_GLSL, KI_TYPE_BOOLEAN, KI_GL_FIELD(allow_software_glsl)},
};
#undef KI_GL_FIELD
// Float settings travel through the nat32 member of the value, so a KtFloat of another size would
// be copied wrongly in both directions.
static_assert(sizeof(KtNat32) == sizeof(KtFloat), "a float setting is one value word");

// A linear search; the pointer returned leads into the static table, and null tells the callers to
// answer kUnknownControl.
const Control *find_control(KtNat32 key) {
  for (const Control &c : kControls)
    if (c.key == key) return &c;
  return nullptr;
}

// Controls that change how the image being drawn ends or clears.
bool fixed_during_image(KtNat32 key) { return key == KI_CTL_GL_SUPPRESS_SWAP || key == KI_CTL_GL_CLEAR_MASK; }

// Keys with behaviour of their own are handled before the table, and only what is left is stored
// as raw bytes. Nothing is converted or range-checked on the table's road.
KtStatus control_set(KtNat32 key, _data *value) {
  if (!g_vars || !value) return KI_STATUS_BAD_ARG;
  if (key == KI_CTL_GL_IGNORED) return 0;
  // The available depths can only be read; control_get answers them from shadow_available_depths.
  if (key == KI_CTL_GL_SHADOW_DEPTHS) return KI_STATUS_FAIL;
  // Goes through the shadow code instead of a plain store, and its status is the answer. This must
  // stay ahead of find_control, since the table has a row for this key and would otherwise store
  // the word directly.
  if (key == KI_CTL_GL_SHADOW_DEPTH) return shadow_set_depth(value->value.enumeration);
  if (key == KI_CTL_GL_PROGRAM_DEBUG_PREFIX) {
    // Copied: the caller's text need not outlive the set.
    g_vars->program_debug_prefix = value->value.string ? value->value.string : "";
    return 0;
  }
  const Control *c = find_control(key);
  if (!c) return kUnknownControl;
  // Tested after the lookup and only for these two keys; other table settings may change while an
  // image is being drawn.
  if (fixed_during_image(key) && g_vars->image_in_progress) return KI_STATUS_FAIL;
  auto *field = reinterpret_cast<unsigned char *>(&g_vars->settings) + c->offset;
  // The bits are moved, not converted: a wrap_scale of 1.5 arrives as the word 0x3FC00000, is
  // copied into the float field unchanged and reads as 1.5 there. Using memcpy keeps this free of
  // aliasing trouble between the word and the field's type.
  if (c->type == KI_TYPE_COLOUR) std::memcpy(field, &value->value.colour, sizeof(KtColour));
  else std::memcpy(field, &value->value.nat32, sizeof(KtNat32));
  return 0;
}

// Mirrors control_set key by key, but without the test for an image in progress, as reading
// disturbs nothing.
KtStatus control_get(KtNat32 key, _data *value) {
  if (!g_vars || !value) return KI_STATUS_BAD_ARG;
  if (key == KI_CTL_GL_IGNORED) {
    *value = ki::data_ptr(nullptr);
    return 0;
  }
  if (key == KI_CTL_GL_SHADOW_DEPTHS) {
    *value = ki::data_bits(shadow_available_depths());
    return 0;
  }
  // The text belongs to the record: the pointer passed on can go stale at the next set of the
  // prefix or at terminate.
  if (key == KI_CTL_GL_PROGRAM_DEBUG_PREFIX) {
    *value = ki::data_string(g_vars->program_debug_prefix.c_str());
    return 0;
  }
  const Control *c = find_control(key);
  if (!c) return kUnknownControl;
  const auto *field = reinterpret_cast<const unsigned char *>(&g_vars->settings) + c->offset;
  *value = ki::data_none();
  // Written after the whole value has been reset by data_none, which would wipe it if the order
  // were swapped.
  value->type = c->type;
  if (c->type == KI_TYPE_COLOUR) std::memcpy(&value->value.colour, field, sizeof(KtColour));
  else std::memcpy(&value->value.nat32, field, sizeof(KtNat32));
  return 0;
}

// The field of a replaceable hook, or null.
KtFunc *hook_of(KtNat32 id) {
  // Uses g_vars without a test, so a caller must have checked it first, as call_back does.
  Hooks &h = g_vars->hooks;
  switch (id) {
    case KI_CB_GL_IMAGE_BEGIN_HOOK: return &h.image_begin;
    case KI_CB_GL_IMAGE_END_HOOK: return &h.image_end;
    case KI_CB_GL_PLIST_RENDER_HOOK: return &h.plist_render;
    case KI_CB_GL_SCENE_PASSES_HOOK: return &h.scene_passes;
    case KI_CB_GL_SCENE_BEGIN_PASS_HOOK: return &h.scene_begin_pass;
    case KI_CB_GL_SCENE_END_PASS_HOOK: return &h.scene_end_pass;
    case KI_CB_GL_TEXTURE_IMAGE_HOOK: return &h.texture_image;
    case KI_CB_GL_SHADOW_MAP_HOOK: return &h.shadow_map;
    default: return nullptr;
  }
}

// The functions the call-back table answers besides the hooks; other ids answer as
// unknown.
struct CallBack {
  KtNat32 id;
  KtFunc function;
};
// Drops the signature, so whoever receives the pointer must cast it back to the function's true
// type before calling. The cast is not allowed in a constant expression, which is why kCallBacks
// is const and not constexpr like kControls.
template <typename F> constexpr KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }
const CallBack kCallBacks[] = {
    {0x6F0001u, fn(KiOpenGLInitialise)},
    {0x6F0002u, fn(KiOpenGLTerminate)},
    {0x6F0003u, fn(KiOpenGLRender)},
    {0x6F0006u, fn(KiOpenGLViewSet)},
    {0x6F0007u, fn(KiOpenGLBackgroundSet)},
    {0x6F0008u, fn(KiOpenGLLightListSet)},
    {0x6F000Au, fn(KiOpenGLPrimitiveListInvalidate)},
    {0x6F000Bu, fn(KiOpenGLLightSet)},
    {0x6F000Cu, fn(KiOpenGLPrimitiveRender)},
    {0x6F000Du, fn(KiOpenGLPrimitiveInvalidate)},
    {0x6F000Eu, fn(KiOpenGLShaderInvalidate)},
    {0x6F0011u, fn(KiOpenGLToneListSet)},
    {0x6F0012u, fn(KiOpenGLToneListInvalidate)},
    {0x6F0013u, fn(KiOpenGLPolygonOffsetEnable)},
    {0x6F0014u, fn(KiOpenGLPolygonOffsetDisable)},
    {0x6F0015u, fn(KiOpenGLViewGet)},
    {0x6F0020u, fn(KiOpenGLShadowMapCreate)},
    {0x6F0021u, fn(KiOpenGLLightListShadowMapCreate)},
    {0x6F0022u, fn(KiOpenGLShadowMapIsAvailable)},
    {0x6F0023u, fn(KiOpenGLShadowMapIsValid)},
    {0x6F0024u, fn(KiOpenGLMaterialInvalidate)},
    {0x6F0025u, fn(autosetup_tone_list)},
    {0x6F0026u, fn(KiOpenGLLightGroupInvalidate)},
    {0x6F0027u, fn(KiOpenGLLightGroupReferenceInvalidate)},
    {0x6F0028u, fn(KiOpenGLSetAnnotationFunction)},
    {0x6F0029u, fn(KiOpenGLRemoveAnnotationFunction)},
    {0x6F002Au, fn(KiOpenGLProcRenContextQuery)},
    {0x6F002Bu, fn(KiOpenGLProcRenContextSet)},
    {0x6F002Cu, fn(KiOpenGLMaterialRepInvalidate)},
    {0x6F002Fu, fn(KiOpenGLGeneralInvalidate)},
    {0x6F0030u, fn(KiOpenGLQuery)},
    {0x6F0032u, fn(KiOpenGLReflectorListSet)},
    {0x6F0033u, fn(KiOpenGLReflectorListGet)},
    {0x6F0034u, fn(KiOpenGLClipPlaneSet)},
    {0x6F0035u, fn(KiOpenGLClipPlaneGet)},
    {0x6F0036u, fn(KiOpenGLLineStippleSet)},
    {0x6F0037u, fn(KiOpenGLLineStippleGet)},
    {0x6F0038u, fn(KiOpenGLRenderHiddenLine)},
    {0x6F0039u, fn(KiOpenGLInvalidate)},
    {0x6F003Au, fn(KiOpenGLDecalInvalidate)},
    {0x6F003Bu, fn(KiOpenGLDecalRepInvalidate)},
    {0x6F0400u, fn(KiOpenGLProcRenContextGetColour)},
    {0x6F0401u, fn(KiOpenGLProcRenContextGetPass)},
    {0x6F0402u, fn(KiOpenGLProcRenEvalLightingElements)},
    {0x6F0403u, fn(KiOpenGLProcRenEvalLighting)},
    {0x6F0404u, fn(KiOpenGLProcRenEvalColour)},
    {0x6F0405u, fn(KiOpenGLProcRenEvalTexCoords)},
    {0x6F0406u, fn(KiOpenGLSetTexCoords)},
    {0x6F0407u, fn(KiOpenGLEvaluateTexCoords)},
    {0x6F0408u, fn(KiOpenGLProceduralClassSetCallback)},
    {0x6F0409u, fn(KiOpenGLProceduralClassDestroy)},
    {0x6F040Au, fn(KiOpenGLProceduralClassCreate)},
    {0x6F040Bu, fn(KiOpenGLPrimitiveSetProceduralClass)},
    {0x6F040Cu, fn(KiOpenGLSetDrawBuffer)},
    {0x6F040Du, fn(KiOpenGLGetDrawBuffer)},
};

// Null for an id without a row; call_back turns that into a diagnostic, so a null function is
// never handed out from here as an answer.
KtFunc function_of(KtNat32 id) {
  for (const CallBack &c : kCallBacks)
    if (c.id == id) return c.function;
  return nullptr;
}

// Both kinds of refusal return the same status; only the diagnostic number tells a caller which
// one it was.
KtStatus refuse(KtNat32 number) {
  ki::diagnostic(KI_STATUS_BAD_ARG, number, kModule);
  return KI_STATUS_BAD_ARG;
}

// KI_CALLBACK_SET replaces a hook, and any other operation is taken as a query. Queries look at
// the hooks first, then at the fixed table. A null slot or a module not started is refused without
// a diagnostic.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *slot) {
  if (!g_vars || !slot) return KI_STATUS_BAD_ARG;
  KtFunc *hook = hook_of(id);
  if (operation == KI_CALLBACK_SET) {
    if (!hook) return refuse(kDiagNotSettable);
    *hook = *slot;
    return 0;
  }
  // Has to come before the general hook test: hook_of knows this id, so the query would otherwise
  // be answered with the stored pointer.
  if (id == KI_CB_GL_SHADOW_MAP_HOOK) return refuse(kDiagUnknownCallBack);  // only ever set
  if (hook) {
    *slot = *hook;
    return 0;
  }
  const KtFunc function = function_of(id);
  if (!function) return refuse(kDiagUnknownCallBack);
  *slot = function;
  return 0;
}

// Process numbers are separate from call-back ids: process 0x6F0001 renders, while call-back
// 0x6F0001 hands out KiOpenGLInitialise.
constexpr KtNat32 kProcessRender = 0x6F0001u, kProcessHiddenLine = 0x6F0002u;
constexpr KtStatus kNoProcess = 0x100u;

KtStatus execute(KtNat32 process) {
  switch (process) {
    case kProcessRender: return KiOpenGLRender();
    case kProcessHiddenLine: return KiOpenGLRenderHiddenLine();
    default: return kNoProcess;
  }
}

// The faceter's six refinement calls; the faceter counts only when all are there.
bool find_faceter(FaceterCalls &f) {
  // The six calls have consecutive ids, 0xD000A to 0xD000F, so found[4] is 0xD000E, the
  // set_criterion call. The assignments below depend on this order.
  constexpr KtNat32 kFirst = 0xD000Au;
  KtFunc found[6] = {};
  for (KtNat32 i = 0; i < 6; ++i)
    if (!(found[i] = KiCallBackGet(kFirst + i))) return false;
  // Reached only with all six in hand, so a failed search leaves the caller's record untouched
  // rather than half filled.
  f.refinement_create = reinterpret_cast<decltype(f.refinement_create)>(found[0]);
  f.refinement_destroy = reinterpret_cast<decltype(f.refinement_destroy)>(found[1]);
  f.primitive_set = found[2];
  f.primitive_get = found[3];
  f.set_criterion = reinterpret_cast<decltype(f.set_criterion)>(found[4]);
  f.get_criterion = found[5];
  return true;
}

// Any failure after the allocation returns with g_vars still set and whatever was made still in
// it; initialise relies on this to let terminate clean up.
KtStatus start_module() {
  void *block = KiAllocate(sizeof(Vars));
  if (!block) return KI_STATUS_FAIL;
  // Built in place in the kernel's memory, so it must be ended by an explicit destructor call and
  // KiDeallocate, never by delete.
  g_vars = new (block) Vars;
  // Seven of the eight hooks get a default here; shadow_map is left as Vars constructs it.
  Hooks &h = g_vars->hooks;
  h.image_begin = reinterpret_cast<KtFunc>(default_image_begin);
  h.image_end = reinterpret_cast<KtFunc>(default_image_end);
  h.plist_render = reinterpret_cast<KtFunc>(default_plist_render);
  h.scene_passes = reinterpret_cast<KtFunc>(default_scene_get_num_passes);
  h.scene_begin_pass = reinterpret_cast<KtFunc>(default_scene_begin_pass);
  h.scene_end_pass = reinterpret_cast<KtFunc>(default_scene_end_pass);
  h.texture_image = reinterpret_cast<KtFunc>(generate_texture_image);
  g_vars->cache_nodes = KiFreeListCreate(kCacheNodeList, sizeof(CacheNode));
  g_vars->prop_records = KiFreeListCreate(kPropFreeList, sizeof(PrimProps));
  // A missing faceter does not fail the start; it is only noted in the record.
  g_vars->faceter_available = find_faceter(g_vars->faceter);
  // A failure here does not stop the start at once: the drawing objects are still attempted, and
  // the status is merged with theirs at the end.
  const KtStatus props = init_gl_prim_props();
  g_vars->prop_property_declared = props == 0;
  _data word = ki::data_none();
  // When the status word cannot be read, interrupt_flag keeps the value it was constructed with
  // and the start goes on.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0) g_vars->interrupt_flag = static_cast<KtStatus *>(word.value.ptr);
  if (!g_vars->cache_nodes || !g_vars->prop_records) return KI_STATUS_NO_MEMORY;
  const KtStatus kept = props | create_drawing_objects(*g_vars);
  // Any nonzero status gains the KI_STATUS_FAIL bits, so callers that test by masking with them
  // see a failure whatever the parts reported.
  return kept ? kept | KI_STATUS_FAIL : 0;
}

KtStatus terminate();

// A start that fails is taken down again: the kernel never terminates a module whose
// start failed, and a record left behind would refuse the next start.
KtStatus initialise() {
  if (g_vars) return KI_STATUS_FAIL;
  const KtStatus s = start_module();
  // The status of the clean-up is dropped, so the caller sees why the start failed. If the
  // allocation itself failed, g_vars is null and terminate returns at once.
  if (s) terminate();
  return s;
}

// With contexts unshared, the driver names each context that goes: its record
// goes with it (a client's own hook is left in place).
KtStatus update() {
  // Being asked before a start is not an error.
  if (!g_vars) return 0;
  const KtStatus s = register_vm_stubs();
  // Without a running driver there is no hook to place, so only the status of the stubs is
  // returned.
  if (KiModuleIsInitialised(KI_MODULE_OGLDRV, 0) & KI_STATUS_FAIL) return s;
  // Makes repeated updates harmless: the second finds the function placed by the first and leaves
  // it.
  if (!KiCallBackGet(KI_CB_OGLDRV_HOOK_CONTEXT_GONE))
    KiCallBackSet(KI_CB_OGLDRV_HOOK_CONTEXT_GONE, reinterpret_cast<KtFunc>(context_destroyed));
  return s;
}

// The answer holds what the destructions of the scene passes, the materials, the
// procedural-render context and the free lists answered.
KtStatus terminate() {
  // Lets terminate be called twice, or after a start that never got its record.
  if (!g_vars) return 0;
  if (g_vars->initialised) KiOpenGLTerminate();
  destroy_gl_contexts();
  delete_annotations();
  // Statuses are gathered with OR and no step returns early, so one failing destruction does not
  // keep the others from running.
  KtStatus s = 0;
  if (g_vars->scene_multipass) s |= multipass_destroy(g_vars->scene_multipass);
  g_vars->scene_multipass = nullptr;
  s |= destroy_drawing_objects(*g_vars);
  s |= destroy_material_state();
  destroy_program_lights();
  destroy_lighting();
  forget_dummy_texture();
  destroy_library_cache();
  // The lists go after the material and light tables, so that dropping those never has to give a
  // node back to a list already destroyed. Either may be null after a start that ran out of
  // memory.
  if (g_vars->cache_nodes) s |= KiFreeListDestroy(g_vars->cache_nodes);
  if (g_vars->prop_records) s |= KiFreeListDestroy(g_vars->prop_records);
  // Ends the members' lifetimes, the prefix string among them, before the raw block is given back.
  g_vars->~Vars();
  s |= KiDeallocate(g_vars);
  // Cleared even if the deallocation reported a failure; this is what allows the next initialise.
  g_vars = nullptr;
  return s;
}

// Designated initialisers must follow the order in which ki::ModuleInfo declares its members, so a
// new entry has to go in at its declared place.
constexpr ki::ModuleInfo kInfo{
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .build_time = kBuildTime,
};

}  // namespace

// Returns the live record, not a copy; the pointer must not be kept across a terminate.
Vars *vars() { return g_vars; }

}  // namespace kiopengl

KI_API KtStatus KiEntryOpenGL(KtNat32 query, _data *answer) { return ki::answer_entry(kiopengl::kInfo, query, answer); }
