// Surface shader set-up: before the samples of a surface are shaded, the method slots
// of the thread's globals get the function, data and prototype of every class shader
// of the surface's material, by the image's shading method; and the transform of
// texture-space derivatives into the surface's tangent plane.

#include <cmath>

#include "kishaddb.h"
#include "road/si_road.h"
#include "si_internal.h"

namespace {

// Tested against the flags KiShaderGetFlags fills in. When set, ks_si_derivatives_transform only
// scales the derivatives and skips the tangent-plane projection.
constexpr KtNat32 kFlagSimpleDerivatives = 0x1u;  // flag word 5 of a texture space
constexpr KtNat32 kFlagTexspace = 5;
constexpr KtPrimFlag kFlagScaledPosition = 0x20000000u;  // primitive flag: P carries the transform's scale

using VectorFunc = KtStatus (*)(KtVector *, const KtVector *, void *);
// The transform module's decomposition: 16 doubles, the three scale factors first.
using ComponentsFunc = KtStatus (*)(void *, KtDouble *);

using Entry = SiShaderEntry;
inline Entry entry_of(KtShader *shader) { return ks_si_shader_entry(shader); }

// Every overload ends in ks_si_set_slot, so function, data and prototype of a slot are replaced
// together and no slot keeps data that belongs to another shader.
void set_slot(KtShaderGlobals *g, int slot, KtFunc f, void *data, void *prototype) {
  ks_si_set_slot(g, slot, f, data, prototype);
}

// An Entry holds two functions that share one data pointer and one prototype; second picks which
// of the two goes into the slot.
void set_slot(KtShaderGlobals *g, int slot, const Entry &e, bool second) {
  set_slot(g, slot, second ? e.second : e.first, e.data, e.prototype);
}

void set_slot(KtShaderGlobals *g, int slot, const SiPipelineSlot &p) {
  set_slot(g, slot, p.function, p.data, p.prototype);
}

// Products are widened to double before they are summed, which limits cancellation when the result
// is near zero, as in the test on w below.
inline KtDouble dot(const KtVector &a, const KtVector &b) {
  return static_cast<KtDouble>(a.x) * b.x + static_cast<KtDouble>(a.y) * b.y + static_cast<KtDouble>(a.z) * b.z;
}

inline KtVector cross(const KtVector &a, const KtVector &b) {
  return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline KtVector scaled(const KtVector &v, KtDouble k) {
  return KtVector{static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
}

inline KtVector plus(const KtVector &a, const KtVector &b) { return KtVector{a.x + b.x, a.y + b.y, a.z + b.z}; }

// v moved along c onto the plane through the origin normal to N; its length and its
// direction.
void project(KtVector *v, KtFloat *length, const KtVector &c, const KtVector &n, KtDouble w) {
  // The caller must pass w = dot(n, c). Adding a * c then cancels the part of v along n. With n =
  // (0,0,1), c = (0,0,2), v = (3,4,1): w = 2, a = -0.5, p = (3,4,0), so the length is 5 and v
  // becomes (0.6, 0.8, 0). With w zero, v is not moved, only normalised.
  const KtDouble a = w != 0.0 ? -dot(*v, n) / w : 0.0;
  const KtVector p = plus(*v, scaled(c, a));
  const KtDouble l = std::sqrt(dot(p, p));
  *length = static_cast<KtFloat>(l);
  *v = l > 0.0 ? scaled(p, 1.0 / l) : KtVector{0, 0, 0};
}

}  // namespace

// A null shader gives the default entry, so callers can pass a material's optional shaders without
// testing them first.
SiShaderEntry ks_si_shader_entry(KtShader *shader) {
  SiShaderEntry e;
  if (!shader) return e;
  void *const shaders[1] = {shader};
  KtShaderExecuteMethods *m = nullptr;
  KsShaderGetComponents(shaders, 1, &e.prototype, &e.data, &m);
  // first is the preview function and second the full one. Shading method 2 installs first and
  // method 3 installs second.
  if (m) {
    e.first = m->preview;
    e.second = m->full;
  }
  return e;
}

void ks_si_set_slot(KtShaderGlobals *g, int slot, KtFunc f, void *data, void *prototype) {
  g->execute[slot] = f;
  g->shader_data[slot] = data;
  g->prototypes[slot] = prototype;
}

// Stands in for the material's colour shader under method 1. Its third argument is the slot's
// data, which is why the material itself is installed as that data.
KtStatus simple_colour_shader(struct _KtShaderProto *, void *globals, void *material) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *m = static_cast<const KtMaterial *>(material);
  if (g && m) g->Co = m->average_colour;
  return 0;
}

// Order matters here: the material is swapped for the thread's copy before its shaders are looked
// up, the texture space is settled before the slots are filled, and bound_method is written last,
// only once a known method has filled them.
void si_init_shaders_for_surface(KtPrim *prim, KtMaterial *material, KtShader *texture_space, SiContext *c,
                                 bool fallback) {
  KtShaderGlobals *g = c->globals;
  if (!g) return;
  g->surface_prim = prim;
  // 1. The material: the thread's own copy of it.
  KtMaterial *m = material ? material : (prim ? KiPrimitiveGetMaterial(prim) : nullptr);
  // From here on m is what the thread tables return, and the writes to its texture-space fields
  // below go to that object, not to the material passed in.
  m = ks_si_thread_get_material_func(&c->thread_tables, m);
  g->material = m;
  const SiShadingThreadTables *t = &c->thread_tables;
  // 2. The material's own pipeline and vertex shaders.
  const Entry pipeline = entry_of(m ? ks_si_thread_get_shader_func(t, m->pipeline) : nullptr);
  const Entry vertex = entry_of(m ? ks_si_thread_get_shader_func(t, m->vertex) : nullptr);
  // 3.
  g->phong_power = g->specular_power = 0.0f;
  // Without a material the globals hold a null material and zero powers, while the method slots
  // and bound_method stay as they were.
  if (!m) return;
  // 4, 5. The texture space.
  m->requires_texture_space = KsShadersRequireTextureSpace(m->colour, m->displacement, m->transparency, m->reflectance);
  KtShader *space = nullptr;
  // The texture space is chosen in order: the caller's, then the primitive's own, then the z
  // plane. The last is used only if fallback is set and the primitive has no texture coordinates,
  // shown by a negative offset.
  if (m->requires_texture_space) {
    space = texture_space ? texture_space : (prim ? KiPrimitiveGetTextureSpace(prim) : nullptr);
    if (!space && fallback && prim && KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_TEXCOORDS) < 0)
      space = c->z_plane;
    space = ks_si_thread_get_shader_func(t, space);
  } else {
    m->texspace_per_sample = 0;
  }
  g->texture_space_shader = space;
  // Methods 2 and 3 fill this slot only when there is a space, so it must be cleared here or the
  // previous surface's function would remain.
  if (!space) set_slot(g, kSlotTextureSpace, nullptr, nullptr, nullptr);
  const Entry ts = entry_of(space);

  // 6. By shading method.
  const KtInt32 method = c->shading_method;
  switch (method) {
    case 1: {
      // Method 1 evaluates no texture space, transparency or displacement. Their slots are cleared
      // so that nothing from an earlier surface runs.
      set_slot(g, kSlotColour, ki::as_func(simple_colour_shader), m, nullptr);
      set_slot(g, kSlotReflectance, entry_of(m->reflectance), false);
      set_slot(g, kSlotTransparency, nullptr, nullptr, nullptr);
      set_slot(g, kSlotDisplacement, nullptr, nullptr, nullptr);
      set_slot(g, kSlotTextureSpace, nullptr, nullptr, nullptr);
      m->texspace_data = nullptr;
      m->texspace_function = nullptr;
      set_slot(g, kSlotPipeline, c->shading_pipeline);
      set_slot(g, kSlotVertex, c->vertex_pipeline);
      break;
    }
    case 2: {
      set_slot(g, kSlotColour, entry_of(m->colour), false);
      set_slot(g, kSlotReflectance, entry_of(m->reflectance), false);
      const Entry tr = entry_of(m->transparency), di = entry_of(m->displacement);
      // The material's flag gates only the function; data and prototype are set either way.
      // Displacement below works the same way.
      set_slot(g, kSlotTransparency, m->transparent ? tr.first : nullptr, tr.data, tr.prototype);
      set_slot(g, kSlotDisplacement, m->displaced ? di.first : nullptr, di.data, di.prototype);
      if (space) {
        set_slot(g, kSlotTextureSpace, ts, false);
        if (m->texspace_per_sample) {
          m->texspace_function = ts.first;
          m->texspace_data = ts.data;
        }
      }
      // A material's own pipeline wins only if it has a function for this method; otherwise the
      // context's default is used.
      if (pipeline.first) set_slot(g, kSlotPipeline, pipeline, false);
      else set_slot(g, kSlotPipeline, c->shading_pipeline);
      if (vertex.first) set_slot(g, kSlotVertex, vertex, false);
      else set_slot(g, kSlotVertex, c->vertex_pipeline);
      break;
    }
    case 3: {
      if (pipeline.second) set_slot(g, kSlotPipeline, pipeline, true);
      else set_slot(g, kSlotPipeline, c->shading_pipeline);
      if (vertex.second) set_slot(g, kSlotVertex, vertex, true);
      else set_slot(g, kSlotVertex, c->vertex_pipeline);
      g->filter_method = nullptr;
      g->filter_data = nullptr;
      const bool filters = m->filters.any_filter || ks_si_module_filters().any_filter;
      // ks_si_install_filters is reached only for pixel samples with some filter present. If it
      // returns true, the four slots below are left alone; in every other case they get the full
      // functions.
      if (!(g->sample_type == KI_SAMPLE_PIXEL && filters && ks_si_install_filters(c, g, m))) {
        set_slot(g, kSlotColour, entry_of(m->colour), true);
        set_slot(g, kSlotReflectance, entry_of(m->reflectance), true);
        set_slot(g, kSlotDisplacement, entry_of(m->displacement), true);
        set_slot(g, kSlotTransparency, entry_of(m->transparency), true);
      }
      if (space) {
        set_slot(g, kSlotTextureSpace, ts, true);
        if (m->texspace_per_sample) {
          m->texspace_function = ts.second;
          m->texspace_data = ts.data;
        }
      }
      break;
    }
    default:
      // An unknown method leaves bound_method at its old value.
      return;
  }
  // 7.
  g->bound_method = static_cast<KtNat32>(method);
}

// On entry dPds and dPdt are derivatives and ds and dt their step sizes. The full path returns
// unit directions in the vectors and their lengths in ds and dt; the simple path returns scaled
// vectors and leaves ds and dt unchanged.
KtStatus ks_si_derivatives_transform(KtShader *texture_space, void *transform, const KtVector *normal, SiContext *c,
                                     KtVector *dPds, KtVector *dPdt, KtFloat *ds, KtFloat *dt) {
  KtNat32 flags = 0;
  if (texture_space) KiShaderGetFlags(texture_space, kFlagTexspace, &flags);
  auto transform_vector = reinterpret_cast<VectorFunc>(c->transform_vector);
  // 1. The simple case.
  if (!transform || !texture_space || (flags & kFlagSimpleDerivatives) || !transform_vector) {
    *dPds = scaled(*dPds, *ds);
    *dPdt = scaled(*dPdt, *dt);
    return 0;
  }
  // 2. Into world space, undoing the scale the object-space position carries.
  KtDouble k[3] = {1, 1, 1};
  const KtShaderGlobals *g = c->globals;
  const auto *prim = g ? static_cast<const KtPrim *>(g->prim) : nullptr;
  KtDouble parts[16] = {};
  auto components = reinterpret_cast<ComponentsFunc>(c->transform_get_components);
  // The factors stay 1 unless the flag is set and the decomposition returns 0. A transform scale
  // of 2 in x gives k[0] = 0.5, so the transform does not apply that scale a second time.
  if (prim && (prim->flags & kFlagScaledPosition) && components && components(transform, parts) == 0)
    for (int i = 0; i < 3; ++i) k[i] = 1.0 / parts[i];
  auto to_world = [&](const KtVector &v, KtFloat length) {
    const KtVector in{static_cast<KtFloat>(k[0] * length * v.x), static_cast<KtFloat>(k[1] * length * v.y),
                      static_cast<KtFloat>(k[2] * length * v.z)};
    // Input and output are separate objects, and out starts as a copy of in because the call's
    // status is not checked.
    KtVector out = in;
    transform_vector(&out, &in, transform);
    return out;
  };
  *dPds = to_world(*dPds, *ds);
  *dPdt = to_world(*dPdt, *dt);
  // 3, 4. A normal in the derivative plane: nudge one derivative off it.
  const KtVector n = *normal;
  KtVector cv = cross(*dPds, *dPdt);
  KtDouble w = dot(n, cv);
  // Here w is near zero, so project could not divide by it reliably. For dPds = (1,0,0), dPdt =
  // (0,1,0), n = (1,0,0) and unit steps, cv is (0,0,1) and w is 0. The nudge makes dPds
  // (1,0,0.05), and w becomes -0.05.
  if (std::fabs(w) < 1e-6) {
    // The vectors already include their step, so dividing by it compares slopes along the normal
    // independently of step size. The derivative leaning more towards the normal is the one moved.
    const KtDouble bs = *ds != 0.0f ? std::fabs(dot(*dPds, n) / *ds) : std::fabs(dot(*dPds, n));
    const KtDouble bt = *dt != 0.0f ? std::fabs(dot(*dPdt, n) / *dt) : std::fabs(dot(*dPdt, n));
    const KtDouble l = std::sqrt(dot(cv, cv));
    if (l != 0.0) cv = scaled(cv, 1.0 / l);
    if (bs > bt) *dPds = plus(*dPds, scaled(cv, 0.05 * *ds));
    else *dPdt = plus(*dPdt, scaled(cv, 0.05 * *dt));
    // The nudge changed one derivative, so cv and w must be recomputed together before both
    // projections use them.
    cv = cross(*dPds, *dPdt);
    w = dot(n, cv);
  }
  // 5. Into the tangent plane.
  project(dPds, ds, cv, n, w);
  project(dPdt, dt, cv, n, w);
  return 0;
}
