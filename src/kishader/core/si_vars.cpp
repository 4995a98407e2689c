// The shading module context: its creation with the start values of every field (the
// first start-up step), the copy a worker thread starts with and its deletion, its
// release at shut-down, the update that re-reads the view and re-fetches the other
// modules' functions, the interrupt check and the progress report.

#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "ki_progress.h"
#include "si_antialias.h"
#include "core/si_core.h"

// The transforms module's transform, reached only by call-back id.
struct _KtTransform;

namespace {

using si::kBad;
using si::kNoMemory;

SiModule g_module;

// Call-back ids of other modules.
constexpr KtNat32 kViewParamGet = 0x90401u;
constexpr KtNat32 kTransformCreate = 0xF0003u;
constexpr KtNat32 kTransformDestroy = 0xF0007u;
constexpr KtNat32 kTransformGetType = 0xF000Au;
constexpr KtNat32 kTransformVector = 0xF0009u;
constexpr KtNat32 kTransformInverseVector = 0xF000Du;
constexpr KtNat32 kTransformInversePoint = 0xF0008u;
constexpr KtNat32 kTransformInverseNormal = 0xF000Cu;
constexpr KtNat32 kTransformNormal = 0xF000Bu;
constexpr KtNat32 kTransformGetComponents = 0xF0403u;
constexpr KtNat32 kInterruptCheck = 0x1A001Au;
constexpr KtNat32 kFilterExecute = 0x620002u;
constexpr KtNat32 kPixelPolygonGet = 0x620003u;
constexpr KtNat32 kIsFarming = 0x52000Bu;
constexpr KtNat32 kPostprocessListSet = 0x440001u;
constexpr KtNat32 kPostprocessListGet = 0x440002u;
constexpr KtNat32 kArchiveWrite = 0x960436u;
constexpr KtNat32 kInvokeByteCode = 0x9A0007u;
constexpr KtNat32 kPurgeTextures = 0x880406u;
constexpr KtNat32 kCanPurgeTextures = 0x880407u;

using ViewParamGetFunc = KtStatus (*)(KtNat32, _data *);
// The transforms module's own types: a call through a pointer of another function
// type is undefined.
using TransformCreateFunc = _KtTransform *(*)(void);
using TransformDestroyFunc = KtStatus (*)(_KtTransform *);
using InterruptCheckFunc = KtNat32 (*)(void);

KtNat32 default_transform_get_type(void) { return 0; }

bool initialised(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

// The start values of the fields that the first step sets.
void start_values(SiContext *c) {
  c->main = 1;
  c->execution_entry = KI_SHADER_ENTRY_PREVIEW;
  c->background_scale = c->foreground_scale = 1.0;
  c->tone_background = c->tone_foreground = 2;
  c->tone_setup[0] = c->tone_setup[1] = 1;
  c->per_pixel_direction = 1;
  c->clamp_vertex_shade = 1;
  c->solid_inside_test = 1;
  c->clamp_vertex_max = 1.0;
  c->noise_method = 1;
  c->noise = ks_si_noise_functions(1);
  c->num_impulses = 1;
  c->default_dPds = KtVector{1, 0, 0};
  c->default_dPdv = KtVector{0, 1, 0};
  c->default_dPdt = KtVector{0, -1, 0};
  c->default_zero = KtVector{0, 0, 0};
  c->black = KtColour{0, 0, 0};
  c->wrapped_softness = c->wrapped_softness_inverse = 1.0f;
  c->pixel_polygons = 1;
  c->polygon_lookup = 1;
  c->scan_sample_method = 2;
  c->pixel_saturation_value = c->thread_saturation_value = KtColour{1, 1, 1};
  c->auto_pixel_saturation = 1;
  c->antialiasing_mode = 0xF7F;
  c->alpha_threshold = 0.3f;
  c->next_environment_id = 1;
  c->added_colour_black = 1;
  c->light_contribution_flags = 0x70;
  c->texture_map_limit_a = 4096;
  c->texture_map_limit_b = 1024;
  c->tiled_sat_limit = 4096;
  c->tiled_sat_tile_x = c->tiled_sat_tile_y = 512;
  c->sat_build = 1;
  c->texture_purge = 100;
  c->texture_side = 16384;
  c->polygon_init_hook = ki::as_func(ks_si_shad_init_poly);
  c->ray_shade_hook = ki::as_func(default_ray_trace_shade);
  c->connect_ray_tracer_hook = ki::as_func(ks_si_connect_ray_tracer);
  c->empty_pixel_shade_hook = ki::as_func(ks_si_empty_pixel_shade);
  // The hooks whose functions come with their parts start empty; the material-name
  // and image hooks start empty by definition.
}

bool buffer_make(SiBuffer *b) {
  b->key = nullptr;
  b->count = 0;
  b->data = KiAllocate(si::kBufferBytes);
  b->capacity = b->data ? si::kBufferBytes : 0;
  return b->data != nullptr;
}

void buffer_free(SiBuffer *b) {
  KiDeallocate(b->data);
  *b = SiBuffer{};
}

KtRandomGenerator generator_make(KtNat32 seed) {
  KtRandomGenerator g = KiRandomGeneratorCreate();
  if (g) KiRandomGeneratorInitialise(static_cast<KtInt32>(seed), g);
  return g;
}

// A copy of the source's generator, seeded from the source's next draw rounded to
// single precision, so that copies made one after the other draw differently.
KtRandomGenerator generator_reseeded(KtRandomGenerator source) {
  KtRandomGenerator g = KiRandomGeneratorCopy(source);
  if (!g) return nullptr;
  const KtFloat next = static_cast<KtFloat>(KiRandomGeneratorDouble(source));
  KtInt32 seed = 0;
  std::memcpy(&seed, &next, sizeof seed);
  KiRandomGeneratorInitialise(seed, g);
  return g;
}

KtStatus generators_destroy(SiContext *c) {
  KtStatus s = KiRandomGeneratorDestroy(c->scatter_random);
  s |= KiRandomGeneratorDestroy(c->shading_random);
  c->scatter_random = c->shading_random = nullptr;
  return s;
}

// Releases what the first step made (in the order it was made, last first).
KtStatus vars_release(SiContext *c) {
  KtStatus s = ks_si_term_glight(c);
  s |= generators_destroy(c);
  buffer_free(&c->transparent_shadow_buffer);
  buffer_free(&c->vertex_buffer);
  KiDeallocate(c->random_table);
  c->random_table = nullptr;
  if (c->lock) s |= KiThreadLockDestroy(c->lock);
  c->lock = nullptr;
  ks_si_identity_transform_release(c);
  return s;
}

// Steps 4 to 9 of the creation; false when something could not be made.
bool vars_make(SiContext *c, KtStatus *) {
  start_values(c);
  if (KI_FAILED(ks_si_identity_transform_make(c))) return false;
  c->lock = KiThreadLockCreate();
  if (!c->lock) return false;
  c->random_table = static_cast<KtFloat *>(KiAllocate(si::kRandomTableSize * sizeof(KtFloat)));
  if (!c->random_table) return false;
  KiSimpleRandomFloatReset();
  for (KtNat32 i = 0; i < si::kRandomTableSize; ++i) c->random_table[i] = KiSimpleRandomFloat();
  if (!buffer_make(&c->vertex_buffer) || !buffer_make(&c->transparent_shadow_buffer)) return false;
  if (KI_FAILED(ks_si_init_glight(c))) return false;
  c->scatter_random = generator_make(si::kScatterSeed);
  c->shading_random = generator_make(si::kShadingSeed);
  return c->scatter_random && c->shading_random;
}

}  // namespace

SiModule &ks_si_module(void) { return g_module; }

/* ---- the identity transform, when the transform module answers ------------------------------------- */

KtStatus ks_si_identity_transform_make(SiContext *c) {
  c->identity_transform = nullptr;
  if (!initialised(si::kModuleTransform)) return 0;
  auto create = ki::callback<TransformCreateFunc>(kTransformCreate);
  if (!create) return 0;
  c->identity_transform = create();
  return c->identity_transform ? 0 : kNoMemory;
}

void ks_si_identity_transform_release(SiContext *c) {
  if (!c->identity_transform) return;
  if (auto destroy = ki::callback<TransformDestroyFunc>(kTransformDestroy))
    destroy(static_cast<_KtTransform *>(c->identity_transform));
  c->identity_transform = nullptr;
}

/* ---- creation (start-up step 1) ---------------------------------------------------------------------- */

KtStatus ks_si_init_vars(SiContext *) {
  // A context of this thread that is still registered is kept, registered again.
  if (SiContext *c = ks_si_context()) {
    KiContextUnregister(si::kModule);
    const KtStatus s = KiContextRegister(si::kModule, c, ks_si_contx_copy, ks_si_contx_delete, ks_si_contx_update);
    if (s != 0) return s;
    if (!c->identity_transform && KI_FAILED(ks_si_identity_transform_make(c))) return kNoMemory;
    g_module.main.store(c, std::memory_order_release);
    return 0;
  }
  auto *c = static_cast<SiContext *>(KiAllocate(sizeof(SiContext)));
  if (!c) return kNoMemory;
  std::memset(c, 0, sizeof *c);
  KtStatus s = KiContextRegister(si::kModule, c, ks_si_contx_copy, ks_si_contx_delete, ks_si_contx_update);
  if (s != 0) {
    KiDeallocate(c);
    return s;
  }
  KtStatus made = 0;
  if (!vars_make(c, &made)) {
    s = kNoMemory | vars_release(c) | KiContextUnregister(si::kModule);
    KiDeallocate(c);
    return s;
  }
  g_module.next_material_id.store(1, std::memory_order_relaxed);
  g_module.main.store(c, std::memory_order_release);
  return made;
}

/* ---- a worker's copy ---------------------------------------------------------------------------------- */

KtStatus ks_si_contx_copy(void *source, void **slot) {
  if (!slot) return kBad;
  *slot = nullptr;
  auto *m = static_cast<SiContext *>(source);
  if (!m) return kBad;
  auto *c = static_cast<SiContext *>(KiAllocate(sizeof(SiContext)));
  if (!c) return kNoMemory;
  std::memcpy(c, m, sizeof *c);
  // What the copy owns is its own or nothing, never the source's, so that deleting a
  // copy that failed part-way releases only what it made.
  c->main = 0;
  c->globals = nullptr;
  c->globals_free_list = nullptr;
  c->vertex_buffer = SiBuffer{};
  c->transparent_shadow_buffer = SiBuffer{};
  c->identity_transform = nullptr;
  c->scatter_random = c->shading_random = nullptr;
  c->aa_state = nullptr;
  c->thread_tables.materials = nullptr;
  c->thread_tables.shaders = nullptr;
  c->thread_tables.tf2d_caches = nullptr;
  c->thread_tables.material_count = c->thread_tables.shader_count = c->thread_tables.tf2d_cache_count = 0;
  c->model_state = nullptr;
  c->silenced_events = 0;
  *slot = c;

  KsShaderTimeWarp();
  KtStatus s = ks_si_lights_copy_context(m, c);
  s |= ks_si_enquire_view_configuration(c);
  s |= ks_si_copy_globals(m, c);
  if (KI_FAILED(s)) return s;
  if (!buffer_make(&c->vertex_buffer) || !buffer_make(&c->transparent_shadow_buffer)) s |= kNoMemory;
  // The image state and the per-thread tables are copied from shared shaders and
  // materials, which a worker already started may be resetting at its start of shading
  // (under the module lock): the copy reads them under the same lock.
  KtStatus l = 0;
  KiThreadDebugLock(m->lock, &l);
  if (m->image_initialised) s |= ks_si_copy_image_state(m, c);
  s |= ks_si_thread_copy_context(m, c);
  KiThreadDebugUnlock(m->lock, &l);
  if (l) s |= KI_STATUS_FAIL;
  if (KI_FAILED(ks_si_identity_transform_make(c))) s |= kNoMemory;
  s |= ks_si_aacs_copy(m, c);
  s |= ks_si_events_copy(m, c);
  c->ray_depth = 0;
  c->scatter_random = generator_reseeded(m->scatter_random);
  c->shading_random = generator_reseeded(m->shading_random);
  if (!c->scatter_random || !c->shading_random) s |= kNoMemory;
  c->thread_initialised = 0;
  return s;
}

KtStatus ks_si_contx_delete(void *context) {
  auto *c = static_cast<SiContext *>(context);
  if (!c) return 0;
  ks_si_aacs_destroy(c);
  ks_si_events_destroy(c);
  buffer_free(&c->vertex_buffer);
  buffer_free(&c->transparent_shadow_buffer);
  KtStatus s = c->image_initialised ? ks_si_delete_image_state(c) : 0;
  s |= ks_si_lights_destroy_context(c);
  ks_si_thread_delete_context(c);
  s |= ks_si_model_state_delete_context(c);
  ks_si_identity_transform_release(c);
  ks_si_destroy_globals(c);
  generators_destroy(c);
  KiDeallocate(c);
  return s;
}

KtStatus ks_si_contx_update(void *) { return 0; }

/* ---- shut-down (last step) ------------------------------------------------------------------------------- */

KtStatus ks_si_term_vars(SiContext *c) {
  if (!c) return 0;
  ks_si_aacs_destroy(c);
  ks_si_events_destroy(c);
  KtStatus s = vars_release(c);
  KiDeallocate(c->texture_path);
  KiDeallocate(c->image_path);
  c->texture_path = c->image_path = nullptr;
  if (g_module.default_texture_space) KiShaderDestroy(g_module.default_texture_space);
  g_module.default_texture_space = nullptr;
  if (c->z_plane) KiShaderDestroy(c->z_plane);
  c->z_plane = nullptr;
  g_module.main.store(nullptr, std::memory_order_release);
  KiDeallocate(c);
  s |= KiContextUnregister(si::kModule);
  return s;
}

/* ---- update (step 1) ----------------------------------------------------------------------------------- */

KtStatus ks_si_update_vars(SiContext *c) {
  if (!c) return 0;
  const KtStatus s = ks_si_enquire_view_configuration(c);

  c->transform_get_type = KiCallBackGet(kTransformGetType);
  if (c->transform_get_type) {
    c->transform_vector = KiCallBackGet(kTransformVector);
    c->transform_inverse_vector = KiCallBackGet(kTransformInverseVector);
    c->transform_inverse_point = KiCallBackGet(kTransformInversePoint);
    c->transform_inverse_normal = KiCallBackGet(kTransformInverseNormal);
    c->transform_normal = KiCallBackGet(kTransformNormal);
    c->transform_get_components = KiCallBackGet(kTransformGetComponents);
  } else {
    c->transform_get_type = ki::as_func(default_transform_get_type);
    c->transform_vector = c->transform_inverse_vector = c->transform_inverse_point = nullptr;
    c->transform_inverse_normal = c->transform_normal = c->transform_get_components = nullptr;
  }

  // The fallback texture space, from the first update after a shader library has
  // defined it; before that the shader database reports it missing.
  if (!c->z_plane) {
    c->z_plane = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
    if (c->z_plane) KiShaderReset(c->z_plane);
  }

  c->interrupt_check = KiCallBackGet(kInterruptCheck);
  _data word = ki::data_none();
  c->system_status =
      KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtNat32 *>(word.value.ptr) : nullptr;
  if (initialised(si::kModuleFilter)) {
    c->filter_execute = KiCallBackGet(kFilterExecute);
    c->pixel_polygon_get = KiCallBackGet(kPixelPolygonGet);
  }
  if (initialised(si::kModuleMultithread)) c->is_farming = KiCallBackGet(kIsFarming);
  c->postprocess_list_set = KiCallBackGet(kPostprocessListSet);
  c->postprocess_list_get = KiCallBackGet(kPostprocessListGet);
  if (!initialised(si::kModuleArchive))
    c->archive_write = nullptr;
  else if (!c->archive_write)
    c->archive_write = KiCallBackGet(kArchiveWrite);
  ks_si_aa_fetch_view_functions(c);
  c->invoke_bytecode_by_id = initialised(si::kModuleByteCode) ? KiCallBackGet(kInvokeByteCode) : nullptr;
  if (initialised(si::kModuleRayTraceCore)) {
    c->purge_textures = KiCallBackGet(kPurgeTextures);
    c->can_purge_textures = KiCallBackGet(kCanPurgeTextures);
  } else {
    c->purge_textures = c->can_purge_textures = nullptr;
  }
  return s;
}

/* ---- the view ------------------------------------------------------------------------------------------- */

KtStatus ks_si_enquire_view_configuration(SiContext *c) {
  for (const void *&p : c->view_parameters) p = nullptr;
  auto get = ki::callback<ViewParamGetFunc>(kViewParamGet);
  if (!get) return 0;  // no view module: nothing to point at
  struct Ask {
    KtNat32 parameter;
    KtNat32 pointer;  // 1 to 20
    KtNat32 more;     // pointers that follow the first, one element further each
    KtNat32 step;     // bytes between them
    KtNat32 offset;   // bytes into the parameter's data
  };
  static constexpr Ask kAsk[] = {
      {28, 18, 1, sizeof(KtDouble) * 3, 0}, {14, 13, 1, sizeof(KtFloat) * 3, 0},
      {27, 20, 0, 0, 0},                    {15, 15, 0, 0, 0},
      {12, 7, 1, sizeof(KtNat32), 0},       {9, 9, 3, sizeof(KtNat32), 0},
      {4, 1, 0, 0, 0},                      {17, 2, 0, 0, 0},
      {19, 3, 0, 0, 0},                     {6, 4, 0, 0, sizeof(KtDouble) * 16},
      {11, 5, 0, 0, 0},                     {22, 6, 0, 0, 0},
      {24, 16, 0, 0, 0},                    {26, 17, 0, 0, 0},
  };
  KtStatus s = 0;
  for (const Ask &a : kAsk) {
    _data v = ki::data_none();
    s |= get(a.parameter, &v);
    const auto *base = static_cast<const char *>(v.value.ptr);
    if (!base) continue;
    for (KtNat32 k = 0; k <= a.more; ++k) c->view_parameters[a.pointer - 1 + k] = base + a.offset + k * a.step;
  }
  return s;
}

/* ---- interrupt and progress ------------------------------------------------------------------------------- */

KtNat32 ks_si_check_interrupt(void) {
  SiContext *c = ks_si_context();
  auto check = c ? reinterpret_cast<InterruptCheckFunc>(c->interrupt_check) : nullptr;
  if (!check || check() == 0) return 0;
  KsSystemStatusOr(KI_STATUS_INTERRUPTED);  // the word behind system_status, atomically
  return KI_STATUS_INTERRUPTED;
}

KtStatus ks_si_progress(KtInt32 index, KtDouble fraction) {
  _data v = ki::data_double(fraction);
  const KtNat32 id = (KI_MODULE_SHADER << 16) | (static_cast<KtNat32>(index & 0xFF) << 8) | 4u;
  return KiProgress(id, &v);
}
