// Per-thread shaders and materials: at image start every material and shader the
// image can reach is listed and given a dense index; a worker thread's context gets
// exact duplicates of those shaders and copies of those materials wired to them, so
// that a lookup by index turns a shared instance into the thread's own. The same
// record keeps the thread's 2D texture-function caches.

#include <cstring>

#include "core/si_core.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "si_internal.h"

namespace {

constexpr KtNat32 kMaterialTableSize = 1000;
constexpr KtNat32 kShaderTableSize = 4000;
constexpr KtStatus kTablesNoMemory = KI_STATUS_ERROR | KI_COND_NO_MEMORY;  // 0x40000006
constexpr KtNat32 kFlagShaderArguments = 0x10u;                           // flag word 4
constexpr KtNat32 kGroupKinds[] = {KI_PRIM_TYPE_GROUP, KI_PRIM_TYPE_INSTANCE};

struct Walk {
  KtHashTable materials;
  KtHashTable shaders;
  KtNat32 material_count;
  KtNat32 shader_count;
  KtBoolean raytrace_required;
  // The two materials listed or looked up last: neighbouring primitives mostly take
  // turns between one or two, which then need no table look-up.
  KtMaterial *recent[2];
};

bool seen_lately(const Walk &w, const KtMaterial *m) { return m == w.recent[0] || m == w.recent[1]; }

void remember(Walk &w, KtMaterial *m) {
  w.recent[1] = w.recent[0];
  w.recent[0] = m;
}

inline void *as_key(KtNat32 n) { return reinterpret_cast<void *>(static_cast<uintptr_t>(n)); }

// Adds the shader (and, when it is new, the shaders its arguments hold) to the table.
// A shader already listed has had its arguments listed too, so a shader that holds
// itself, directly or through others, ends the walk instead of repeating it.
KtStatus add_shader(Walk &w, KtShader *shader) {
  if (!shader) return 0;
  if (KiHashTableExtractRecord(w.shaders, shader)) return 0;
  const KtStatus stored = KiHashTableStoreRecord(w.shaders, shader, as_key(w.shader_count + 1));
  if (stored != 0) return stored;
  ++w.shader_count;
  KtNat32 flags = 0;
  if (KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &flags) != 0 || !(flags & kFlagShaderArguments)) return 0;
  KtStatus s = 0;
  const KtInt32 n = ks_si_shader_get_arg_count(shader);
  for (KtInt32 i = 0; i < n; ++i) {
    _data v = ki::data_none();
    if (KsShaderGetArgByIndex(shader, static_cast<KtNat32>(i), &v) != 0) continue;
    if (v.type == KI_TYPE_SHADER && v.value.ptr) s |= add_shader(w, static_cast<KtShader *>(v.value.ptr));
  }
  return s;
}

KtPrim *prim_of(_pref *node) { return static_cast<KtPrim *>(node->datum); }

// The members of a group or an instance, or null.
_pref *members_of(KtPrim *prim) {
  const KtNat32 type = KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK;
  if (type != kGroupKinds[0] && type != kGroupKinds[1]) return nullptr;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<_pref **>(v.value.ptr);
}

KtStatus add_material(Walk &w, KtPrim *prim, KtMaterial *m) {
  if (!m) return 0;
  w.raytrace_required |= m->requires_raytrace;
  if (seen_lately(w, m)) return 0;
  if (KiHashTableExtractRecord(w.materials, m)) {
    remember(w, m);
    return 0;
  }
  const KtStatus stored = KiHashTableStoreRecord(w.materials, m, as_key(w.material_count + 1));
  if (stored != 0) return stored;
  remember(w, m);
  ++w.material_count;
  KtStatus s = 0;
  const KtMaterialFilters &f = m->filters;
  for (KtShader *shader : {m->colour, m->reflectance, m->transparency, m->displacement, KiPrimitiveGetTextureSpace(prim),
                           m->pipeline, m->vertex, f.all_filter, f.displacement_filter, f.colour_filter,
                           f.reflectance_filter, f.transparency_filter})
    s |= add_shader(w, shader);
  return s;
}

// Walks a circular primitive list from its first node; groups and instances are
// walked into. The first failure ends the walk.
KtStatus walk_primitives(Walk &w, _pref *list) {
  if (!list) return 0;
  _pref *node = list;
  do {
    node = node->next;
    KtPrim *prim = prim_of(node);
    if (prim) {
      KtStatus s = add_material(w, prim, KiPrimitiveGetMaterial(prim));
      if (s == 0) s = walk_primitives(w, members_of(prim));
      if (s != 0) return s;
    }
  } while (node != list);
  return 0;
}

KtStatus add_module_shaders(Walk &w, SiContext *c) {
  KtStatus s = 0;
  for (KtShader *shader : {c->background, c->foreground, c->shading_pipeline.shader, c->vertex_pipeline.shader,
                           c->shadow_map_pipeline})
    s |= add_shader(w, shader);
  if (KtShaderReference last = c->tone_list) {
    KtShaderReference node = last;
    do {
      node = node->next;
      s |= add_shader(w, static_cast<KtShader *>(node->datum));
    } while (node != last);
  }
  return s;
}

template <typename T> T **array_of(KtNat32 count) {
  if (count == 0) return nullptr;
  return static_cast<T **>(KiAllocate(count * static_cast<KtNat32>(sizeof(T *))));
}

void release_tables(SiShadingThreadTables *t) {
  KiDeallocate(t->materials);
  KiDeallocate(t->shaders);
  t->materials = nullptr;
  t->shaders = nullptr;
  t->material_count = t->shader_count = 0;
  t->raytrace_required = 0;
}

// The caches, always the record's own.
void destroy_caches(SiShadingThreadTables *t) {
  if (t->tf2d_caches)
    for (KtNat32 i = 0; i < t->tf2d_cache_count; ++i) ks_si_destroy_tf2d_cache(t->tf2d_caches[i]);
  KiDeallocate(t->tf2d_caches);
  t->tf2d_caches = nullptr;
}

// A worker's own objects and arrays, given back after a failure or with the context.
void destroy_copies(SiShadingThreadTables *t) {
  if (t->shaders)
    for (KtNat32 i = 0; i < t->shader_count; ++i) KsShaderDuplicateDestroy(t->shaders[i]);
  if (t->materials)
    for (KtNat32 i = 0; i < t->material_count; ++i) ks_si_material_destroy_exact(t->materials[i]);
  release_tables(t);
  destroy_caches(t);
}

// The duplicate of a shared shader in the copy's table (the shared one when it is not
// listed).
KtShader *duplicate_of(const SiShadingThreadTables &parent, const SiShadingThreadTables &copy, KtShader *shader) {
  if (!shader || !copy.shaders) return shader;
  const KtNat32 id = KsShaderGetVariableId(shader);
  if (id >= parent.shader_count || parent.shaders[id] != shader) return shader;
  return copy.shaders[id];
}

// On worker threads only the foreground, background and tone shaders would be
// passed, and their duplicates share the shared instances' data: the main or render
// thread runs the pass for every entry, and a worker runs none, so no data record is
// written from two threads.
template <KtStatus (*Pass)(KtShader *)> KtStatus threadsafe_pass() {
  SiContext *c = ks_si_context();
  if (!c || KiThreadIsChild()) return 0;
  const SiShadingThreadTables &t = c->thread_tables;
  if (!t.shaders || t.shader_count == 0) return 0;
  KtStatus s = 0;
  for (KtNat32 i = 0; i < t.shader_count; ++i) s |= Pass(t.shaders[i]);
  return s;
}

}  // namespace

/* ---- module start-up and shut-down -------------------------------------------------------------- */

KtStatus ks_si_init_thread(SiContext *c) {
  if (c) c->thread_tables = SiShadingThreadTables{};
  return 0;
}

KtStatus ks_si_term_thread(SiContext *c) {
  if (!c) return 0;
  SiShadingThreadTables &t = c->thread_tables;
  release_tables(&t);
  destroy_caches(&t);
  t = SiShadingThreadTables{};
  return 0;
}

/* ---- the image ------------------------------------------------------------------------------------ */

KtStatus ks_si_thread_initialise_image(SiContext *c, SiShadingThreadTables *t) {
  Walk w{KiHashTableCreate(kMaterialTableSize), KiHashTableCreate(kShaderTableSize), 0, 0, 0, {nullptr, nullptr}};
  if (!w.materials || !w.shaders) {
    KiHashTableDestroy(w.materials);
    KiHashTableDestroy(w.shaders);
    return kTablesNoMemory;
  }
  release_tables(t);
  KtStatus s = walk_primitives(w, KiPrimitiveListGet());
  s |= add_module_shaders(w, c);
  if (s == 0) {
    KtMaterial **materials = array_of<KtMaterial>(w.material_count);
    KtShader **shaders = array_of<KtShader>(w.shader_count);
    if ((w.material_count && !materials) || (w.shader_count && !shaders)) {
      KiDeallocate(materials);
      KiDeallocate(shaders);
      s = kTablesNoMemory;
    } else {
      // The n-th record of a walk goes to position n.
      void *key = nullptr;
      KtNat32 n = 0;
      for (bool more = KiHashTableGetFirst(w.materials, &key, nullptr); more;
           more = KiHashTableGetNext(w.materials, &key, nullptr), ++n) {
        auto *m = static_cast<KtMaterial *>(key);
        m->thread_index = static_cast<KtInt32>(n);
        materials[n] = m;
      }
      n = 0;
      for (bool more = KiHashTableGetFirst(w.shaders, &key, nullptr); more;
           more = KiHashTableGetNext(w.shaders, &key, nullptr), ++n) {
        auto *shader = static_cast<KtShader *>(key);
        KsShaderSetVariableId(shader, n);
        shaders[n] = shader;
      }
      t->materials = materials;
      t->shaders = shaders;
      t->material_count = w.material_count;
      t->shader_count = w.shader_count;
    }
  }
  t->raytrace_required = w.raytrace_required;
  KiHashTableDestroy(w.materials);
  KiHashTableDestroy(w.shaders);
  return s;
}

KtStatus ks_si_thread_terminate_image(SiShadingThreadTables *t) {
  if (t) release_tables(t);
  return 0;
}

/* ---- worker contexts --------------------------------------------------------------------------------- */

KtStatus ks_si_thread_copy_context(SiContext *source, SiContext *copy) {
  SiShadingThreadTables &t = copy->thread_tables;
  const SiShadingThreadTables &parent = source->thread_tables;
  t.materials = nullptr;
  t.shaders = nullptr;
  t.tf2d_caches = nullptr;
  t.material_count = parent.material_count;
  t.shader_count = parent.shader_count;
  t.tf2d_cache_count = 0;
  bool ok = true;
  if (parent.shaders && parent.shader_count) {
    t.shaders = array_of<KtShader>(parent.shader_count);
    ok = t.shaders != nullptr;
    if (ok) std::memset(t.shaders, 0, parent.shader_count * sizeof(KtShader *));
    for (KtNat32 i = 0; ok && i < parent.shader_count; ++i) ok = (t.shaders[i] = KsShaderDuplicateExact(parent.shaders[i])) != nullptr;
  } else {
    t.shader_count = 0;
  }
  if (ok && parent.materials && parent.material_count) {
    t.materials = array_of<KtMaterial>(parent.material_count);
    ok = t.materials != nullptr;
    if (ok) std::memset(t.materials, 0, parent.material_count * sizeof(KtMaterial *));
    for (KtNat32 i = 0; ok && i < parent.material_count; ++i) {
      KtMaterial *m = ks_si_material_copy_exact(parent.materials[i]);
      t.materials[i] = m;
      if (!(ok = m != nullptr)) break;
      for (KtShader **slot : {&m->colour, &m->reflectance, &m->displacement, &m->transparency})
        *slot = duplicate_of(parent, t, *slot);
      KtMaterialFilters &f = m->filters;
      for (KtShader **slot : {&f.all_filter, &f.transparency_filter, &f.reflectance_filter, &f.displacement_filter,
                              &f.colour_filter})
        *slot = duplicate_of(parent, t, *slot);
    }
  } else if (!parent.materials) {
    t.material_count = 0;
  }
  // Every cache index valid in the parent is valid in the worker.
  if (ok && parent.materials && parent.tf2d_cache_count) {
    t.tf2d_caches = array_of<void>(parent.tf2d_cache_count);
    ok = t.tf2d_caches != nullptr;
    if (ok) std::memset(t.tf2d_caches, 0, parent.tf2d_cache_count * sizeof(void *));
    t.tf2d_cache_count = ok ? parent.tf2d_cache_count : 0;
    for (KtNat32 i = 0; ok && i < parent.tf2d_cache_count; ++i) ok = (t.tf2d_caches[i] = ks_si_create_tf2d_cache()) != nullptr;
  }
  if (ok) return 0;
  destroy_copies(&t);
  t.material_count = t.shader_count = t.tf2d_cache_count = 0;
  return kTablesNoMemory;
}

KtStatus ks_si_thread_delete_context(SiContext *c) {
  SiShadingThreadTables &t = c->thread_tables;
  destroy_copies(&t);
  t = SiShadingThreadTables{};
  return 0;
}

/* ---- look-ups --------------------------------------------------------------------------------------- */

// An index is only the object's place in the current image's table: one left from an
// earlier image, or never given, must not hand out another object. The entry is the
// object itself (main context) or its copy, which holds the same words.
KtMaterial *ks_si_thread_get_material_func(const SiShadingThreadTables *t, KtMaterial *material) {
  if (!t || !t->materials || !material) return material;
  const KtInt32 i = material->thread_index;
  if (i < 0 || static_cast<KtNat32>(i) >= t->material_count) return material;
  KtMaterial *entry = t->materials[i];
  return entry == material || entry->id == material->id ? entry : material;
}

KtShader *ks_si_thread_get_shader_func(const SiShadingThreadTables *t, KtShader *shader) {
  if (!t || !t->shaders || !shader) return shader;
  const KtNat32 id = KsShaderGetVariableId(shader);
  if (id >= t->shader_count) return shader;
  KtShader *entry = t->shaders[id];
  return entry == shader || (entry->id == shader->id && entry->data == shader->data) ? entry : shader;
}

/* ---- passes over the thread's shaders ------------------------------------------------------------------ */

KtStatus ks_si_prerender_threadsafe_shaders(void) { return threadsafe_pass<KiShaderPrerender>(); }
KtStatus ks_si_reset_threadsafe_shaders(void) { return threadsafe_pass<KiShaderReset>(); }
KtStatus ks_si_postrender_threadsafe_shaders(void) { return threadsafe_pass<KiShaderPostrender>(); }

/* ---- 2D texture-function caches ---------------------------------------------------------------------------- */

KtNat32 ks_si_add_tf2d_cache(SiShadingThreadTables *t) {
  for (KtNat32 i = 0; i < t->tf2d_cache_count; ++i)
    if (!t->tf2d_caches[i]) {
      t->tf2d_caches[i] = ks_si_create_tf2d_cache();
      return i;
    }
  const KtNat32 n = t->tf2d_cache_count;
  auto **grown = static_cast<void **>(KiReallocate(t->tf2d_caches, (n + 1) * static_cast<KtNat32>(sizeof(void *))));
  // Without room the caller's index names no cache: its look-ups answer null.
  if (!grown) return n;
  t->tf2d_caches = grown;
  grown[n] = ks_si_create_tf2d_cache();
  t->tf2d_cache_count = n + 1;
  return n;
}

KtStatus ks_si_remove_tf2d_cache(SiShadingThreadTables *t, KtNat32 index) {
  if (index >= t->tf2d_cache_count) return 0;
  const KtStatus s = ks_si_destroy_tf2d_cache(t->tf2d_caches[index]);
  t->tf2d_caches[index] = nullptr;
  return s;
}

void *ks_si_get_tf2d_cache(const SiShadingThreadTables *t, KtNat32 index) {
  return index < t->tf2d_cache_count ? t->tf2d_caches[index] : nullptr;
}
