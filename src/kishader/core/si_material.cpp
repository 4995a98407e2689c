// Materials: the module's default material, copies, reference counts, the shader of
// each surface class, the values derived from the shaders at a reset, the material
// name, shader-valued arguments evaluated into a colour, and the controls that name
// the default material's shaders.
//
// The default material and the material free list belong to the module and are
// shared by every thread's context; reference counting never touches the default.

#include <bit>
#include <cstring>
#include <mutex>

#include "core/si_core.h"
#include "kishaddb.h"
#include "si_antialias.h"

namespace {

using si::kBad;
using si::kNoMemory;

constexpr KtBitfield kAntialiasingMaterials = 0x800u;  // the mode bit of footprint evaluation
// Stored as the antialiasing state's current_index while evaluate_average_colour runs the colour
// shader, and replaced by the saved index afterwards.
constexpr KtInt32 kSamplingMaterial = 7;
// The next three are indices passed to flag_word. kTexspaceOnce is different: it is a value that
// the word at kFlagTexspace is compared with.
constexpr KtNat32 kFlagTransmits = 1;                  // flag words of a shader
constexpr KtNat32 kFlagPatch = 4;
constexpr KtNat32 kFlagTexspace = 5;
constexpr KtNat32 kTexspaceOnce = 8;
constexpr KtNat32 kSessionManagerName = 0x170001u;

std::mutex g_default_lock;  // the default material is made once, by whichever thread asks first

SiModule &module() { return ks_si_module(); }

// Materials live in the module's free list: without it (before start-up, after
// shut-down) no pointer is a live material.
bool running(void) { return module().materials.load(std::memory_order_acquire) != nullptr; }

// The null test matters: before the default material is made the stored pointer is null too, and a
// null argument must not match it. Asking here never makes the default.
bool is_default(const KtMaterial *m) { return m && m == module().default_material.load(std::memory_order_acquire); }

// Cleared memory is part of the contract: empty slots read as null, so drop and release can run on
// a material that is only partly filled.
KtMaterial *item_take(void) {
  KtFreeList list = module().materials.load(std::memory_order_acquire);
  auto *m = list ? static_cast<KtMaterial *>(KiFreeListAllocate(list)) : nullptr;
  if (m) std::memset(m, 0, sizeof *m);
  return m;
}

// Needs the list still published, which is why shut-down releases the default material before it
// clears the list pointer.
KtStatus item_give(KtMaterial *m) {
  KtFreeList list = module().materials.load(std::memory_order_acquire);
  return list ? KiFreeListDeallocate(list, m) : kBad;
}

// Returns the number before the addition, so the first material after start-up gets 1. Relaxed
// order is enough because the counter guards no other data.
KtNat32 next_id(void) { return module().next_material_id.fetch_add(1, std::memory_order_relaxed); }

// The slot of a surface class, or null for a class without one.
KtShader **slot_of(KtMaterial *m, KtNat32 class_id) {
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return &m->colour;
    case KI_SHADER_CLASS_REFLECTANCE: return &m->reflectance;
    case KI_SHADER_CLASS_TRANSPARENCY: return &m->transparency;
    case KI_SHADER_CLASS_DISPLACEMENT: return &m->displacement;
    case KI_SHADER_CLASS_TEXTURE_SPACE: return &m->texture_space;
    case KI_SHADER_CLASS_PIPELINE: return &m->pipeline;
    case KI_SHADER_CLASS_VERTEX: return &m->vertex;
    default: return nullptr;
  }
}

// A missing shader and a failed read both give 0. A caller that must tell failure from a clear
// flag passes status, into which the result is or-ed, so one variable can gather several reads.
KtNat32 flag_word(KtShader *shader, KtNat32 index, KtStatus *status = nullptr) {
  KtNat32 w = 0;
  if (!shader) return 0;
  const KtStatus s = KiShaderGetFlags(shader, index, &w);
  if (status) *status |= s;
  return KI_FAILED(s) ? 0 : w;
}

// Takes the slot by reference and empties it even when the destroy reports a failure, so the
// material never keeps a pointer whose reference it has given up.
KtStatus drop(KtShader *&shader) {
  KtStatus s = shader ? KiShaderDestroy(shader) : 0;
  shader = nullptr;
  return s;
}

KtShader *copy_of(KtShader *shader) { return shader ? KiShaderCopy(shader) : nullptr; }

// The last reference has gone: the shaders, the filters and the item.
KtStatus release(KtMaterial *m) {
  // Statuses are or-ed rather than tested, so a failing shader does not keep the remaining slots
  // from being dropped or the item from going back to the list.
  KtStatus s = 0;
  KtMaterialFilters &f = m->filters;
  for (KtShader **slot : {&m->colour, &m->reflectance, &m->displacement, &m->transparency, &m->texture_space,
                          &m->pipeline, &m->vertex, &f.all_filter, &f.displacement_filter, &f.colour_filter,
                          &f.reflectance_filter, &f.transparency_filter})
    s |= drop(*slot);
  f.any_filter = 0;
  f.filter_flags = 0;
  return s | item_give(m);
}

// Whether the four main slots make the material need texture space or ray tracing
// (left as they are while one of them is empty).
void derive_requirements(KtMaterial *m) {
  // While a material is being built this returns early. In make_default the first three shaders
  // change nothing and the fourth, the displacement, brings the first real computation.
  KtShader *const four[] = {m->colour, m->displacement, m->transparency, m->reflectance};
  for (KtShader *s : four)
    if (!s) return;
  m->requires_texture_space = 0;
  m->requires_raytrace = 0;
  for (KtShader *s : four) m->requires_texture_space |= KsShaderRequiresTextureSpace(s) ? 1 : 0;
  for (KtShader *s : four) m->requires_raytrace |= KsShaderRequiresRaytrace(s) ? 1 : 0;
}

// Runs with g_default_lock held and before the pointer is published. Nothing called from here may
// ask for the default material, since std::mutex is not recursive and the thread would block on
// itself.
KtMaterial *make_default(void) {
  KtMaterial *m = item_take();
  if (!m) return nullptr;
  m->reference_count = 1;
  m->reset_time = KsShaderAdvanceTime();  // the time before the advance: the first reset recomputes
  m->transparent = 1;
  m->displaced = 1;
  m->patch_props = KI_MATERIAL_PATCH_PROPS_UNKNOWN;
  m->average_colour = KtColour{1, 1, 1};
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  // Either slot is still null if its prototype could not be set, hence the tests. The entries kept
  // here are cleared again by ks_si_term_materials.
  const KtShaderExecuteMethods *d = m->displacement ? KsShaderGetExecuteMethods(m->displacement) : nullptr;
  const KtShaderExecuteMethods *t = m->transparency ? KsShaderGetExecuteMethods(m->transparency) : nullptr;
  module().none_displacement_entry = d ? d->full : nullptr;
  module().none_transparency_entry = t ? t->full : nullptr;
  m->id = next_id();
  return m;
}

// The canonical sample of a material's evaluation, on the thread's (pushed) record.
void canonical_sample(SiContext *c, KtShaderGlobals *g) {
  ks_si_globals_own_storage(g);
  g->P_storage = g->Pw_storage = KtPoint{0, 0, 0};
  g->N_storage = KtVector{0, 0, 1};
  g->Ci_storage = KtColour{0, 0, 0};
  g->dPds_storage = c->default_dPds;
  g->dPdt_storage = c->default_dPdt;
  g->dPdu = &c->default_dPds;
  g->dPdv = &c->default_dPdv;
  // The sample sits at the corner (0, 0) with steps of 1, so it spans the same unit square that
  // unit_square_footprint describes by its corners.
  g->s = g->t = g->u = g->v = 0.0f;
  g->ds = g->dt = g->du = g->dv = 1.0f;
  // The sample lies at no pixel: shaders that record per pixel (the pencil seed's
  // field) must not take the last pixel shaded, which may be of another view.
  g->xp = g->yp = -1;
}

// The footprint of the canonical sample: the unit square of s and t, lying in z = 0
// with normals leaning out from its centre.
void unit_square_footprint(KtAAContext *footprint) {
  // Corners run (0,0), (0,1), (1,1), (1,0), and the four arrays must keep that order together. The
  // third corner, for example, has s = 1, t = 1, position (1, 1, 0) and normal (a, a, a). The
  // arrays are static, so the pointers handed over stay valid after the return.
  static constexpr KtFloat kS[4] = {0, 0, 1, 1}, kT[4] = {0, 1, 1, 0};
  static constexpr KtFloat kPositions[12] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
  // Close to 1 / sqrt(3), which makes each normal (±a, ±a, a) very nearly of unit length. The bit
  // pattern fixes the exact float.
  constexpr KtFloat a = std::bit_cast<KtFloat>(0x3F13CDDDu);  // 0.57736
  static constexpr KtFloat kNormals[12] = {-a, -a, a, -a, a, a, a, a, a, a, -a, a};
  // Argument 3 carries the number of corners, 4 and 5 the s and t arrays, 6 and 7 the positions
  // and normals. The count must agree with the array lengths: four floats for s and t, twelve for
  // the others.
  _data v = ki::data_nat32(4);
  KiAAContextSTSetArg(footprint, 3, &v);
  v = ki::data_none();
  v.type = KI_TYPE_FLOAT_PTR;
  v.value.ptr = const_cast<KtFloat *>(kS);
  KiAAContextSTSetArg(footprint, 4, &v);
  v.value.ptr = const_cast<KtFloat *>(kT);
  KiAAContextSTSetArg(footprint, 5, &v);
  v = ki::data_ptr(kPositions);
  KiAAContextSTSetArg(footprint, 6, &v);
  v = ki::data_ptr(kNormals);
  KiAAContextSTSetArg(footprint, 7, &v);
}

// Runs the colour shader at the canonical sample into the average colour.
KtStatus evaluate_average_colour(SiContext *c, KtMaterial *m) {
  // Without a colour shader the average keeps its earlier value, which is white from creation
  // until an evaluation replaces it.
  if (!m->colour) return 0;
  // The evaluation may be asked for in the middle of shading, so it works on a pushed record. A
  // failed push returns at once, because there is then nothing to pop.
  KtStatus s = ks_si_push_environment(c);
  if (KI_FAILED(s)) return s;
  KtShaderGlobals *g = c->globals;
  canonical_sample(c, g);
  if (c->antialiasing_mode & kAntialiasingMaterials) {
    KtAAState *aa = c->aa_state;
    // The sampling kind and the execution entry belong to whatever the thread was doing. Both are
    // saved here and put back after the shader has run, whether or not it succeeded.
    const KtNat32 kind = aa ? aa->current_index : 0;
    const KtInt32 entry = c->execution_entry;
    if (aa) aa->current_index = kSamplingMaterial;
    g->prim = nullptr;
    if (KtAAContext *footprint = ks_si_aa_context_get(c)) unit_square_footprint(footprint);
    // The full entry is forced because the thread may be in the middle of another entry when the
    // reset is asked for.
    c->execution_entry = KI_SHADER_ENTRY_FULL;
    s |= KiShaderExecute(m->colour);
    if (aa) aa->current_index = kind;
    c->execution_entry = entry;
  } else {
    s |= KiShaderExecute(m->colour);
  }
  // Must be read before the pop, while the record the shader wrote to is still the current one.
  m->average_colour = g->Co;
  return s | ks_si_pop_environment(c);
}

// Resets the shader itself because the public reflectance queries can be called without a material
// reset before them. Any nonzero status, an argument not found or a type other than float or
// double gives 0.
KtFloat predefined_float(KtShader *shader, const char *name) {
  if (!shader) return 0.0f;
  KiShaderReset(shader);
  _data v = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(shader, name, &v, &found) != 0 || !found) return 0.0f;
  switch (v.type) {
    case KI_TYPE_FLOAT: return v.value.flt;
    case KI_TYPE_DOUBLE: return static_cast<KtFloat>(v.value.dbl);
    default: return 0.0f;
  }
}

// Compares prototypes, so any shader made from that prototype counts whatever its arguments are.
// The existence test comes first, so the prototype is looked up just for a name that is known.
bool is_wrapped_image(KtShader *colour) {
  if (!KsShaderExists(KI_SHADER_CLASS_COLOUR, "wrapped image")) return false;
  return KsShaderPrototypeFromShader(colour) == KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wrapped image");
}

// Evaluates a shader-valued argument: the result by the shader's class.
KtStatus evaluate_shadeable(KtColour *out, KtShader *shader) {
  // The result is copied out before the environment is popped. If the shader fails, or a
  // displacement leaves no normal, the caller's colour stays as it was.
  SiContext *c = ks_si_context();
  if (!c || !out) return kBad;
  KtStatus s = ks_si_push_environment(c);
  if (KI_FAILED(s)) return s;
  s = KiShaderExecute(shader);
  if (!KI_FAILED(s)) {
    const KtShaderGlobals *g = c->globals;
    switch (ks_si_shader_get_class(shader)) {
      case KI_SHADER_CLASS_TRANSPARENCY: *out = g->To; break;
      case KI_SHADER_CLASS_DISPLACEMENT:
        if (g->N) *out = KtColour{g->N->x, g->N->y, g->N->z};
        break;
      case KI_SHADER_CLASS_BACKGROUND: *out = g->Cb; break;
      default: *out = g->Co; break;
    }
  }
  ks_si_pop_environment(c);
  return s;
}

// The default material's slot that a default-component control addresses (3 and 4 are
// swapped against the class codes).
KtNat32 component_class(KtNat32 key) {
  switch (key) {
    case KI_CTL_SHADING_DEFAULT_COLOUR: return KI_SHADER_CLASS_COLOUR;
    case KI_CTL_SHADING_DEFAULT_REFLECTANCE: return KI_SHADER_CLASS_REFLECTANCE;
    case KI_CTL_SHADING_DEFAULT_DISPLACEMENT: return KI_SHADER_CLASS_DISPLACEMENT;
    case KI_CTL_SHADING_DEFAULT_TRANSPARENCY: return KI_SHADER_CLASS_TRANSPARENCY;
    // Zero means no class. Both controls test for it before asking for the default material, so an
    // unknown key does not cause one to be made.
    default: return 0;
  }
}

}  // namespace

/* ---- the module's default material and the free list ------------------------------------------ */

KtMaterial *ks_si_default_material(void) {
  SiModule &mod = module();
  // The usual path takes no lock: this acquire pairs with the release store below, so a thread
  // that sees the pointer also sees the finished material.
  if (KtMaterial *m = mod.default_material.load(std::memory_order_acquire)) return m;
  std::lock_guard<std::mutex> hold(g_default_lock);
  // Looked up again under the lock, because another thread may have made the material while this
  // one waited. Without the second look two defaults could be made and the first one lost.
  KtMaterial *m = mod.default_material.load(std::memory_order_acquire);
  // Before start-up there is no list, so the answer is null. Nothing is remembered about a
  // failure, and a later call tries again.
  if (!m && mod.materials.load(std::memory_order_acquire)) {
    m = make_default();
    // Written ahead of the release store, so a reader that finds the atomic pointer set finds this
    // plain copy set as well.
    mod.default_material_value = m;
    mod.default_material.store(m, std::memory_order_release);
  }
  return m;
}

KtStatus ks_si_init_materials(SiContext *) {
  SiModule &mod = module();
  mod.next_material_id.store(1, std::memory_order_relaxed);
  // A list that already exists is kept, since replacing it would cut live materials off from the
  // list they came from.
  if (mod.materials.load(std::memory_order_acquire)) return 0;
  KtFreeList list = KiFreeListCreate(si::kListMaterials, static_cast<KtNat32>(sizeof(KtMaterial)));
  if (!list) return kNoMemory;
  mod.materials.store(list, std::memory_order_release);
  return 0;
}

// The order matters. The default goes first, while item_give can still find the list; then the
// list pointer is cleared, which makes running() false and later destroy calls harmless no-ops;
// the list itself is destroyed last. A second call finds no list and returns 0.
KtStatus ks_si_term_materials(SiContext *) {
  SiModule &mod = module();
  KtFreeList list = mod.materials.load(std::memory_order_acquire);
  if (!list) return 0;
  if (KtMaterial *d = mod.default_material.exchange(nullptr, std::memory_order_acq_rel)) release(d);
  ks_si_filters_release(&ks_si_module_filters());
  mod.default_material_value = nullptr;
  mod.none_displacement_entry = mod.none_transparency_entry = nullptr;
  mod.materials.store(nullptr, std::memory_order_release);
  return KiFreeListDestroy(list);
}

// A bitwise copy: it shares the shader pointers without taking references and repeats the id and
// the reference count. It must go back through ks_si_material_destroy_exact, because
// KiMaterialDestroy could drop shaders that the original still owns.
KtMaterial *ks_si_material_copy_exact(KtMaterial *material) {
  if (!material) return nullptr;
  KtMaterial *m = item_take();
  if (m) std::memcpy(m, material, sizeof *m);
  return m;
}

// Returns the item alone and leaves its shaders untouched, the counterpart of the exact copy.
KtStatus ks_si_material_destroy_exact(KtMaterial *material) { return material ? item_give(material) : 0; }

/* ---- creation, copies and references ----------------------------------------------------------------- */

KI_API KtMaterial *KiMaterialCreate(void) { return KiMaterialCopy(nullptr); }

// A null source means the default material, which is how KiMaterialCreate works. Shaders and
// filters are copied one by one rather than shared, so changing an argument on the copy's shader
// does not go through the source's slot.
KI_API KtMaterial *KiMaterialCopy(KtMaterial *source) {
  KtMaterial *m = item_take();
  if (!m) return nullptr;
  if (!source) source = ks_si_default_material();
  if (!source) {
    // The item is still all zero here, so it goes straight back without release.
    item_give(m);
    return nullptr;
  }
  m->reference_count = 1;
  // One behind the clock, so the first KiMaterialReset does not take its early return and fills in
  // the derived values that are not copied here.
  m->reset_time = KsShaderCurrentTime() - 1;
  m->transparent = source->transparent;
  m->displaced = source->displaced;
  m->texspace_per_sample = source->texspace_per_sample;
  m->requires_texture_space = source->requires_texture_space;
  m->requires_raytrace = source->requires_raytrace;
  // Just the pointer is copied; both materials then refer to the same caller data, which release
  // does not free.
  m->generic_ptr = source->generic_ptr;
  m->thread_index = source->thread_index;
  // Unknown makes the first KiMaterialSupportsPatchProps in footprint mode run a reset to find the
  // answer.
  m->patch_props = KI_MATERIAL_PATCH_PROPS_UNKNOWN;
  m->colour = copy_of(source->colour);
  m->transparency = copy_of(source->transparency);
  m->displacement = copy_of(source->displacement);
  m->reflectance = copy_of(source->reflectance);
  m->texture_space = copy_of(source->texture_space);
  m->pipeline = copy_of(source->pipeline);
  m->vertex = copy_of(source->vertex);
  const KtMaterialFilters &from = source->filters;
  KtMaterialFilters &to = m->filters;
  to.filter_flags = from.filter_flags;
  to.all_filter = copy_of(from.all_filter);
  to.colour_filter = copy_of(from.colour_filter);
  to.displacement_filter = copy_of(from.displacement_filter);
  to.reflectance_filter = copy_of(from.reflectance_filter);
  to.transparency_filter = copy_of(from.transparency_filter);
  // Worked out from the copies instead of taken from the source, so the flag agrees with the
  // filters this material really holds.
  to.any_filter = (to.all_filter || to.colour_filter || to.displacement_filter || to.reflectance_filter ||
                   to.transparency_filter)
                      ? 1
                      : 0;
  m->average_colour = KtColour{1, 1, 1};
  m->id = next_id();
  return m;
}

KI_API KtStatus KiMaterialDestroy(KtMaterial *m) {
  if (!m) return ki::diagnostic(kBad, KI_DIAG_MATERIAL_DESTROY_NULL, KI_MODULE_SHADER, static_cast<const void *>(m));
  // Tested before the count is touched: the default is not counted, and after shut-down the item's
  // list is gone, so its memory must not be read.
  if (is_default(m) || !running()) return 0;
  // The fetch returns the count before the subtraction. With two holders the first call sees 2 and
  // leaves the material alone; the second sees 1 and releases it.
  if (__atomic_fetch_sub(&m->reference_count, 1, __ATOMIC_ACQ_REL) != 1) return 0;
  return release(m);
}

// Returns the new count, or 0 for a null or default material or when the module is not running; 0
// there means not counted.
KI_API KtInt32 KiMaterialIncrementReferenceCount(KtMaterial *m) {
  if (!m || is_default(m) || !running()) return 0;
  return __atomic_add_fetch(&m->reference_count, 1, __ATOMIC_ACQ_REL);
}

// Uses compare-and-swap instead of a plain subtraction, so a count already at 0 is never taken
// below it. From 3 the call stores and returns 2; from 1 it stores 0, releases the material and
// returns 0.
KI_API KtInt32 KiMaterialDecrementReferenceCount(KtMaterial *m) {
  if (!m || is_default(m) || !running()) return 0;
  KtInt32 count = __atomic_load_n(&m->reference_count, __ATOMIC_ACQUIRE);
  // A failed exchange reloads count with the present value, so the loop retries with fresh data
  // and ends once one reference or none is left.
  while (count > 1) {
    if (__atomic_compare_exchange_n(&m->reference_count, &count, count - 1, true, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
      return count - 1;
  }
  // The strong form is needed here: this step is outside the loop, and a spurious failure would
  // leave the last reference in place.
  if (count == 1 && __atomic_compare_exchange_n(&m->reference_count, &count, 0, false, __ATOMIC_ACQ_REL,
                                                __ATOMIC_ACQUIRE))
    release(m);
  return 0;
}

/* ---- shaders ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiMaterialSetShader(KtMaterial *m, struct _KtShader *shader) {
  if (!m) return ki::diagnostic(kBad, KI_DIAG_MATERIAL_SET_NULL, KI_MODULE_SHADER, static_cast<const void *>(m));
  // The shader's own class picks the slot, so the caller cannot put it in the wrong one. A null
  // shader or a class without a slot is refused, which means this call cannot empty a slot.
  KtShader **slot = shader ? slot_of(m, ks_si_shader_get_class(shader)) : nullptr;
  if (!slot)
    return ki::diagnostic(kBad, KI_DIAG_MATERIAL_BAD_SHADER, KI_MODULE_SHADER, static_cast<const void *>(shader),
                          static_cast<const void *>(m));
  // Setting the same shader again changes neither its count nor the clock, so no material is made
  // to reset for it.
  if (*slot == shader) return 0;
  // The new reference is taken before the old one is dropped, so the incoming shader stays alive
  // whatever the drop destroys.
  KiShaderIncrementReferenceCount(shader);
  const KtStatus s = drop(*slot);
  *slot = shader;
  // The clock is shared by all materials: moving it makes each stored reset_time out of date, so
  // the next KiMaterialReset of any material recomputes.
  KsShaderAdvanceTime();
  derive_requirements(m);
  return s;
}

// The pointer is lent: no reference is added, so a caller that keeps it beyond the material's hold
// must take one itself.
KI_API struct _KtShader *KiMaterialGetShader(KtMaterial *m, KtNat32 class_id) {
  if (!m) {
    ki::diagnostic(kBad, KI_DIAG_MATERIAL_GET_NULL, KI_MODULE_SHADER, static_cast<const void *>(m));
    return nullptr;
  }
  KtShader **slot = slot_of(m, class_id);
  if (!slot) {
    ki::diagnostic(kBad, KI_DIAG_MATERIAL_BAD_CLASS, KI_MODULE_SHADER, static_cast<KtInt32>(class_id),
                   static_cast<const void *>(m));
    return nullptr;
  }
  return *slot;
}

KI_API KtStatus KiMaterialSetShaderByPrototype(KtMaterial *m, KtNat32 class_id, const char *name) {
  if (!m) return ki::diagnostic(kBad, KI_DIAG_MATERIAL_SET_NULL, KI_MODULE_SHADER, static_cast<const void *>(m));
  KtShader *shader = KiShaderCreate(class_id, name);
  if (!shader) return kBad;
  // The creator's reference and the material's exist together for a moment, then the destroy below
  // gives up the creator's. If the set is refused, that same destroy disposes of the unused
  // shader.
  const KtStatus s = KiMaterialSetShader(m, shader);
  KiShaderDestroy(shader);  // the material holds the only reference
  return s;
}

// Unlike KiMaterialSetShader, this accepts null, which removes the texture space. The clock
// advances even when the shader is unchanged.
KI_API KtStatus KiMaterialSetTextureSpace(KtMaterial *m, struct _KtShader *shader) {
  if (!m) return kBad;
  if (shader && ks_si_shader_get_class(shader) != KI_SHADER_CLASS_TEXTURE_SPACE) return kBad;
  KtStatus s = 0;
  if (shader != m->texture_space) {
    if (shader) KiShaderIncrementReferenceCount(shader);
    s = drop(m->texture_space);
    m->texture_space = shader;
  }
  // With no texture space there is nothing to evaluate per sample; KiMaterialReset arrives at the
  // same 0.
  if (!shader) m->texspace_per_sample = 0;
  KsShaderAdvanceTime();
  return s;
}

KI_API struct _KtShader *KiMaterialGetTextureSpace(KtMaterial *m) { return m ? m->texture_space : nullptr; }

KI_API KtStatus KiMaterialSetColour(KtMaterial *m, const KtColour *colour) {
  // The colour is an argument of the shader, not a field of the material, so a colour shader is
  // required. Other materials that hold the same shader see the change too.
  if (!m || !colour || !m->colour) return kBad;
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = *colour;
  return KiShaderSetArg(m->colour, "colour", &v);
}

KI_API KtStatus KiMaterialSetGenericPtr(KtMaterial *m, KtGenericPtr pointer) {
  if (!m) return kBad;
  m->generic_ptr = pointer;
  return 0;
}

KI_API KtGenericPtr KiMaterialGetGenericPtr(KtMaterial *m) { return m ? m->generic_ptr : nullptr; }

// The number is not compared with those handed out by next_id, so keeping ids distinct is up to
// the caller.
KI_API KtStatus KiMaterialSetId(KtMaterial *m, KtNat32 id) {
  if (!m) return kBad;
  m->id = id;
  return 0;
}

KI_API KtNat32 KiMaterialGetId(KtMaterial *m) { return m ? m->id : 0; }

/* ---- derived values ---------------------------------------------------------------------------------------- */

KI_API KtStatus KiMaterialReset(KtMaterial *m) {
  if (!m) return ki::diagnostic(kBad, KI_DIAG_MATERIAL_RESET_NULL, KI_MODULE_SHADER);
  // Nothing to do if the clock has not moved since the last reset, which makes the call cheap
  // enough to put in front of a read.
  if (__atomic_load_n(&m->reset_time, __ATOMIC_ACQUIRE) == KsShaderCurrentTime()) return 0;
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  KtStatus s = 0;
  // A failure in one of the four main shaders returns before any derived value is touched.
  // reset_time keeps its old value, so the next call tries again.
  for (KtShader *shader : {m->colour, m->reflectance, m->transparency, m->displacement}) {
    if (shader) s |= KiShaderReset(shader);
    if (KI_FAILED(s)) return s;
  }
  const KtMaterialFilters &f = m->filters;
  for (KtShader *shader : {m->texture_space, f.all_filter, f.colour_filter, f.displacement_filter,
                           f.reflectance_filter, f.transparency_filter})
    if (shader) s |= KiShaderReset(shader);

  // Comes after the shader resets, because it executes the colour shader.
  s |= evaluate_average_colour(c, m);
  m->diffuse_reflectance = KiMaterialDiffuseReflectance(m);
  if (m->reflectance) {
    // Two separate facts: refl_transmits is what the shader's flag word declares, while transmits
    // follows the coefficient. A coefficient of 0.3 sets transmits, and 0 clears it whatever the
    // flag says.
    m->refl_transmits = flag_word(m->reflectance, kFlagTransmits, &s) != 0;
    m->specular_transmission = KiMaterialSpecularTransmission(m);
    m->transmits = m->specular_transmission > 0.0f;
  } else {
    m->refl_transmits = m->transmits = 0;
    m->specular_transmission = 0.0f;
  }
  m->transparent = flag_word(m->transparency, kFlagTransmits, &s) != 0;
  // A flag word of 8 gives 0, and any other value gives 1, including the 0 that flag_word returns
  // for a failed read. Without a texture space the result is 0.
  m->texspace_per_sample = m->texture_space ? flag_word(m->texture_space, kFlagTexspace, &s) != kTexspaceOnce : 0;
  m->patch_props = KI_MATERIAL_PATCH_PROPS_NO;
  // The wrapped image qualifies by its prototype alone and its flag word is not read; other colour
  // shaders qualify through bit 0 of word 4.
  if (m->colour && (is_wrapped_image(m->colour) || (flag_word(m->colour, kFlagPatch, &s) & 0x1u)))
    m->patch_props = KI_MATERIAL_PATCH_PROPS_YES;
  // The time last: a reader that sees it current without a lock sees the fields too.
  __atomic_store_n(&m->reset_time, KsShaderCurrentTime(), __ATOMIC_RELEASE);
  return s;
}

KI_API KtStatus KiMaterialGetAverageColour(KtMaterial *m, KtColour *colour) {
  if (!m) {
    if (colour) *colour = KtColour{0, 0, 0};
    return ki::diagnostic(kBad, KI_DIAG_MATERIAL_AVERAGE_NULL, KI_MODULE_SHADER);
  }
  const KtStatus s = KiMaterialReset(m);
  if (colour) *colour = m->average_colour;
  // A null colour still lets the reset run, but the missing destination is added to the status.
  return colour ? s : s | kBad;
}

KI_API KtFloat KiMaterialDiffuseReflectance(KtMaterial *m) {
  return m ? predefined_float(m->reflectance, "reflectance kd") : 0.0f;
}

KI_API KtFloat KiMaterialSpecularTransmission(KtMaterial *m) {
  return m ? predefined_float(m->reflectance, "reflectance kt") : 0.0f;
}

// Gives the value stored by the last KiMaterialReset without resetting or asking the shader. It is
// 0 on a new material that has not been reset yet.
KI_API KtFloat KsMaterialGetDiffuseReflectance(KtMaterial *m) { return m ? m->diffuse_reflectance : 0.0f; }

// Reads the flag words directly, so it does not depend on an earlier reset. A missing shader
// counts as not transmitting, while a failed read answers not opaque.
KI_API KtBoolean KiMaterialIsOpaque(KtMaterial *m) {
  if (!m) return 0;
  KtStatus s = 0;
  const KtNat32 transparency = flag_word(m->transparency, kFlagTransmits, &s);
  const KtNat32 reflectance = flag_word(m->reflectance, kFlagTransmits, &s);
  if (KI_FAILED(s)) return 0;
  return transparency == 0 && reflectance == 0;
}

KI_API KtBoolean KiMaterialSupportsPatchProps(KtMaterial *m) {
  SiContext *c = ks_si_context();
  if (!m || !c || !(c->antialiasing_mode & kAntialiasingMaterials)) return 0;
  // Once a reset has settled the answer it is reused. If the reset fails early the value stays
  // unknown, and the comparison below then gives 0.
  if (m->patch_props == KI_MATERIAL_PATCH_PROPS_UNKNOWN) KiMaterialReset(m);
  return m->patch_props == KI_MATERIAL_PATCH_PROPS_YES;
}

KI_API KtStatus KiMaterialGetName(struct _prim *prim, KtMaterial *m, KtString *name) {
  if (!name) return kBad;
  *name = nullptr;
  if (!m) return kBad;
  SiContext *c = ks_si_context();
  // The context's hook takes precedence and is called even without a primitive; the session
  // manager's callback is tried just when there is a primitive and no hook.
  if (c && c->material_name_hook) return reinterpret_cast<KtMaterialNameFunc>(c->material_name_hook)(prim, m, name);
  // With nobody to ask, the call succeeds and the name stays null, so callers must test the name
  // as well as the status.
  if (!prim || KiModuleIsInitialised(si::kModuleSessionManager, 0) != 0) return 0;
  auto session_name = ki::callback<KtMaterialNameFunc>(kSessionManagerName);
  return session_name ? session_name(prim, m, name) : 0;
}

/* ---- plug-in lights on materials: not supported ------------------------------------------------------ */

KI_API KtStatus KiMaterialPluginLightAttach(KtMaterial *, void *) { return 0; }
KI_API KtStatus KiMaterialPluginLightDetach(KtMaterial *, void *) { return 0; }
KI_API KtBoolean KiMaterialPluginLightIsAttached(KtMaterial *, void *) { return 0; }
KI_API void *KiMaterialPluginLightListGet(KtMaterial *) { return nullptr; }
KI_API KtStatus KiMaterialPluginLightSetData(KtMaterial *, void *, void *) { return 0; }
KI_API void *KiMaterialPluginLightGetData(KtMaterial *, void *) { return nullptr; }

/* ---- shader-valued arguments ------------------------------------------------------------------------- */

KI_API KtInt32 KiShaderEvaluateShadeableColour(KtColour *out, struct _KtShader *shader, KtInt32 *pending) {
  // With a shader, the pending count is cleared and 0 is returned. Without one, the count is
  // handed back unchanged and out is not written.
  if (shader) {
    evaluate_shadeable(out, shader);
    if (pending) *pending = 0;
  }
  return pending ? *pending : 0;
}

KI_API KtColour *KiShaderLazyEvaluateShadeableColour(KtColour *out, struct _KtShader **slot,
                                                     KtShadeableNotifyFunc notify, KtInt32 *flag) {
  // The slot is emptied after the evaluation, so a second call with it leaves out alone and
  // returns it as it stands. The shader's reference is not dropped here.
  if (slot && *slot) {
    evaluate_shadeable(out, *slot);
    *slot = nullptr;
    // Both are needed: the flag is raised first, so the notified function already finds it set.
    if (notify && flag) {
      *flag = 1;
      notify(flag);
    }
  }
  return out;
}

/* ---- controls 0x50001 to 0x50004 ------------------------------------------------------------------------ */

KtStatus ks_si_get_default_component(KtNat32 key, _data *answer) {
  const KtNat32 class_id = component_class(key);
  KtMaterial *d = class_id ? ks_si_default_material() : nullptr;
  if (!d || !answer) return KI_STATUS_FAIL;
  // slot_of cannot return null here, because component_class yields just classes that have a slot.
  return ki::answer(answer, ki::data_string(ks_si_shader_get_name(*slot_of(d, class_id))));
}

KtStatus ks_si_set_default_component(KtNat32 key, const _data *value) {
  const KtNat32 class_id = component_class(key);
  KtMaterial *d = class_id ? ks_si_default_material() : nullptr;
  if (!d || !value) return KI_STATUS_FAIL;
  // The value is read as a string without a look at its type. Materials copied from the default
  // earlier keep their own shaders; later copies start from the new one.
  return KiMaterialSetShaderByPrototype(d, class_id, value->value.string);
}
