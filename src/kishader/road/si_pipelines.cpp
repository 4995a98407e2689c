// The built-in pipeline shaders: the default pipeline and vertex shader the module
// runs every sample through, the shadow-map pipeline of depth passes, the two
// final-gather pipelines of gather rays and the pipeline that shows displacement
// under a fixed light. Each is a descriptor that registers its prototype and the
// execute function the prototype runs.

#include <cmath>
#include <initializer_list>

#include "kimemman.h"
#include "kishaddb.h"
#include "ki_string.h"
#include "si_internal.h"
#include "road/si_pipeline.hpp"
#include "road/si_road.h"

namespace {

using ExecuteFunc = KtStatus (*)(KtShaderProto *, void *, void *);
using InversePointFunc = KtStatus (*)(KtPoint *, const KtPoint *, void *);
using ComponentsFunc = KtStatus (*)(void *, KtDouble *);
using IntersectFunc = KtStatus (*)(KtPrim **, KtPolygon **, KtPoint *);

constexpr KtNat32 kNameTag = 4384;  // 0x1120: a version record
constexpr KtNat32 kCapabilityPipeline = 13;
constexpr KtNat32 kCapabilityVertex = 14;
// On a primitive with this flag, default_vertex multiplies the inverse-transformed position by the
// transform's scale factors.
constexpr KtPrimFlag kFlagScaledPosition = 0x20000000u;
constexpr KtNat32 kFlagTranslucent = 0x4u;  // flag word 8 of a reflectance
constexpr KtDouble kPi = 3.1415927;
constexpr KtNat32 kExtendedSamples = 16;
constexpr KtNat32 kLightSourceTranslucent = 3;
constexpr int kSelfHitTries = 32;  // a ray that keeps hitting its own start gives up

// The entries every descriptor sets to none, in this order.
constexpr KtNat32 kNoEntries[] = {
    KI_SHADER_ENTRY_INVERSE,     KI_SHADER_ENTRY_AUTOSETUP,        KI_SHADER_ENTRY_PRERENDER,
    KI_SHADER_ENTRY_POSTRENDER,  KI_SHADER_ENTRY_PRESCATTER,       KI_SHADER_ENTRY_SCATTER_INTEGRAL,
    KI_SHADER_ENTRY_SCATTER,     KI_SHADER_ENTRY_POSTSCATTER,      KI_SHADER_ENTRY_LOAD,
    KI_SHADER_ENTRY_BOUNDS,      KI_SHADER_ENTRY_ON_SET_ARG,       KI_SHADER_ENTRY_UNLOAD,
};

// The flag tables have nine words each and no stored length. declare hands them on by address, so
// they live at namespace scope and not inside the temporary descriptor.
constexpr KtNat32 kPipelineFlags[9] = {0, 0, 4, 35, 0, 0, 0, 0, 0};
constexpr KtNat32 kVertexFlags[9] = {3, 0, 4, 35, 0, 1, 0, 0, 0};
constexpr KtNat32 kGatherFlags[9] = {3, 3, 4, 35, 0, 1, 0, 0, 0};
constexpr KtNat32 kDisplacementFlags[9] = {3, 3, 4, 35, 0, 0, 0, 0, 0};

// One shader parameter with its default value. Its place in the descriptor's list matters:
// parameters_of numbers the definitions from 1 in that order, and add_displacement reads its
// arguments by position.
struct Argument {
  const char *name;
  _data value;
};

// A view over literals and temporary lists that owns nothing. It is meant to be built in the call
// to declare and must not be kept afterwards, because the arrays behind the initializer lists end
// with that call.
struct Descriptor {
  KtNat32 class_id;
  const char *name;
  KtNat32 version;
  std::initializer_list<const char *> globals;
  const KtNat32 *flags;
  KtFunc execute;
  KtNat32 capability;
  const char *collection;  // the parameter collection, or null for none
  std::initializer_list<Argument> arguments;
};

KtStatus uniforms(void *) { return 0; }

// Frees the name before the record that points to it. It serves both as the callback that empties
// a history and as a direct call for a record that never got into one.
KtStatus destroy_name(void *element, KtNat32) {
  auto *r = static_cast<KtHistoryElement *>(element);
  KiDeallocate(const_cast<char *>(r->name));
  KiDeallocate(r);
  return 0;
}

KtStatus destroy_definition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

// Builds a history holding one record with the class, name and version. On failure it returns
// null, adds kNoMemory to the caller's status and leaves nothing allocated; on success the caller
// owns the history, which in turn owns the record and its name.
KtHistory *names_of(const Descriptor &d, KtStatus *s) {
  KtHistory *names = KiHistoryCreate();
  auto *record = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  char *name = KsStringNew(d.name);
  if (!names || !record || !name) {
    KiDeallocate(record);
    KiDeallocate(name);
    if (names) KiHistoryDestroy(names, destroy_name);
    *s |= si::kNoMemory;
    return nullptr;
  }
  KiHistoryElementInitialise(record, d.class_id, name, d.version);
  // Written after the initialise call so that this value is the one that stands.
  record->kind = kNameTag;
  if (KI_FAILED(KiHistoryAddElement(names, record))) {
    // The history did not take the record, so destroying the history alone would not free it.
    destroy_name(record, 0);
    KiHistoryDestroy(names, destroy_name);
    *s |= si::kNoMemory;
    return nullptr;
  }
  return names;
}

// Returns null in two cases that the caller tells apart by the status: no collection was asked for
// (status unchanged), or it could not be created (kNoMemory added). A parameter that fails does
// not stop the loop; the partly filled collection is still returned, and the error bit makes
// declare destroy it.
KtCollection *parameters_of(const Descriptor &d, KtStatus *s) {
  if (!d.collection) return nullptr;
  KtCollection *collection = KiCollectionCreate(d.collection);
  if (!collection) {
    *s |= si::kNoMemory;
    return nullptr;
  }
  KtNat32 uid = 0;
  for (const Argument &a : d.arguments) {
    KtParamDef *def = nullptr;
    const KtStatus made = KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.value.type, 0, a.name, &a.value, d.version, ++uid, &def);
    if (KI_FAILED(made) || !def || KI_FAILED(KiCollectionAddElement(collection, def))) {
      // A definition that is not in the collection still belongs to this function; once added, it
      // is released with the collection.
      if (def) KiParameterDestroy(def);
      *s |= si::kNoMemory;
    }
  }
  return collection;
}

// Registers one shader: builds the names and parameters, creates the prototype, fills in its
// globals, flags, entries and capability, then commits. Status bits are gathered with OR, so a
// failing step does not stop the later ones and the commit receives the combined result.
KtStatus declare(const Descriptor &d) {
  KtStatus s = 0;
  KtHistory *names = names_of(d, &s);
  KtCollection *parameters = parameters_of(d, &s);
  bool owned = false;
  if (names && !KI_FAILED(s)) {
    s |= KiShaderPrototypeCreate(d.class_id, names, parameters, nullptr, nullptr);
    KtShaderProto *p = KsShaderGetCurrentProto();
    // The current prototype carrying this very names pointer is the proof that the create call
    // took the pieces. From then on they must not be freed here, even if a later step fails.
    owned = p && p->names == names;
    if (owned) {
      for (const char *global : d.globals) s |= KiShaderUseGlobal(global);
      _data flags = ki::data_ptr(d.flags);
      s |= KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &flags);
      // One function serves both the preview and the full entry. The none value is a null pointer
      // of function type, so the entries in kNoEntries are cleared explicitly.
      _data execute = ki::data_func(d.execute), uniform = ki::data_func(uniforms), none = ki::data_func(KtFunc{});
      s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &execute);
      s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &execute);
      s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &uniform);
      for (KtNat32 code : kNoEntries) s |= KiShaderSetEntry(code, &none);
      s |= KsShaderPrototypeAddCapability(p, d.capability);
    }
  }
  if (!owned) {
    // Nothing took the pieces: they are given back here.
    if (parameters) KiCollectionDestroy(parameters, destroy_definition);
    if (names) KiHistoryDestroy(names, destroy_name);
    // Without a prototype the call has to report a failure, even when no earlier step set an error
    // bit.
    if (!KI_FAILED(s)) s |= si::kNoMemory;
    return s;
  }
  return KiShaderPrototypeCommit(s);
}

inline KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline void multiply(KtColour &c, KtFloat k) {
  c.r *= k;
  c.g *= k;
  c.b *= k;
}

inline KtColour times(const KtColour &a, const KtColour &b) { return KtColour{a.r * b.r, a.g * b.g, a.b * b.b}; }

void clear_input_transparency(KtShaderGlobals *g) {
  // Ti is a pointer and may be null, while To is stored in the globals themselves.
  if (g->Ti) *g->Ti = KtColour{0, 0, 0};
  g->To = KtColour{0, 0, 0};
}

// Colour, reflectance and foreground of a sample.
void shade_surface(KtShaderGlobals *g) {
  // The colour must come first, because si_execute_reflectance multiplies the Co it finds by the
  // added colour when there is one. The slots' statuses are dropped, so a failing slot does not
  // end the sample.
  si_run(g, kSlotColour);
  si_execute_reflectance(g);
  si_execute_foreground(g);
}

// The transparency steps shared by the default and the add-displacement pipelines.
void shade_with_transparency(KtShaderGlobals *g) {
  // Alpha starts at 1 and To at black, so a transparency slot that writes just one of them leaves
  // the other with a defined value.
  si_initialise_transparency(g);
  if (!si_has_transparency(g)) {
    clear_input_transparency(g);
    shade_surface(g);
    return;
  }
  si_run(g, kSlotTransparency);
  if (g->alpha >= 1.0f) {
    shade_surface(g);
  } else if (g->alpha > 0.0f) {
    shade_surface(g);
    // The foreground has already run inside shade_surface, so its part is weighted too. With alpha
    // 0.25, a Co of 0.8 becomes 0.2 and a To of 0.4 becomes 0.1.
    multiply(g->Co, g->alpha);
    multiply(g->To, g->alpha);
  } else {
    // A fully transparent sample skips colour and reflectance. The foreground slot still runs for
    // whatever else it writes to the globals, and the colour it leaves in Co is then discarded.
    g->Co = g->To = KtColour{0, 0, 0};
    si_execute_foreground(g);
    g->Co = KtColour{0, 0, 0};
  }
}

// A sample begins: the derivatives saved, then the surface's and the material's
// texture spaces.
void begin_with_texture_spaces(KtShaderGlobals *g, KtPipelineSaved *saved) {
  // The begin step must come first: it saves the derivatives that the texture spaces then
  // transform in place. Each call here needs a matching si_pipeline_end with the same saved block.
  si_pipeline_begin(g, saved, true);
  si_execute_texture_space(g);
  si_execute_material_texture_space(g);
}

/* ---- the default pipeline ---------------------------------------------------------------------- */

KtStatus default_pipeline(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g) return 0;
  KtPipelineSaved saved;
  begin_with_texture_spaces(g, &saved);
  // Displacement runs ahead of transparency and shading so that those slots see the normal it
  // leaves.
  si_run(g, kSlotDisplacement);
  shade_with_transparency(g);
  si_pipeline_end(g, &saved);
  return 0;
}

/* ---- the shadow-map pipeline ----------------------------------------------------------------------- */

KtStatus shadow_map_pipeline(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g) return 0;
  KtPipelineSaved saved;
  begin_with_texture_spaces(g, &saved);
  // A depth pass needs just alpha and To, so displacement, colour, reflectance and foreground are
  // not run here.
  si_initialise_transparency(g);
  if (si_has_transparency(g)) {
    si_run(g, kSlotTransparency);
    // The weight applies strictly between 0 and 1; at either end To stays as the slot left it.
    if (g->alpha > 0.0f && g->alpha < 1.0f) multiply(g->To, g->alpha);
  } else {
    clear_input_transparency(g);
  }
  si_pipeline_end(g, &saved);
  return 0;
}

/* ---- the default vertex shader ------------------------------------------------------------------------ */

template <typename T> const T *at(const void *vertex, KtInt32 offset) {
  // Offsets are in bytes from the start of the vertex, and a negative one means the vertex does
  // not carry the value. Callers test for null and choose a default.
  return offset >= 0 ? reinterpret_cast<const T *>(static_cast<const char *>(vertex) + offset) : nullptr;
}

// The scale factors of the primitive's transform, cached per primitive.
const KtVector &scale_factors(SiContext *c, KtShaderGlobals *g) {
  // The key and the 1, 1, 1 default are stored before the lookup, so a transform whose components
  // can't be read is not asked again for the same primitive.
  if (c->scale_prim != g->prim) {
    c->scale_prim = g->prim;
    c->scale_factors = KtVector{1, 1, 1};
    KtDouble parts[16] = {};
    auto components = reinterpret_cast<ComponentsFunc>(c->transform_get_components);
    if (components && components(g->transform, parts) == 0)
      c->scale_factors =
          KtVector{static_cast<KtFloat>(parts[0]), static_cast<KtFloat>(parts[1]), static_cast<KtFloat>(parts[2])};
  }
  return c->scale_factors;
}

// Fills the globals from one vertex. The offset table is indexed by meaning: 0 position, 1 Ci, 3
// normal, 4 s and t, 5 u and v, 6 du and dv, 7 the dPdu and dPdv pair, 8 to 12 the curvatures. The
// order of steps matters: the planar mapping near the end uses the positions worked out at the
// start.
KtStatus default_vertex(KtShaderProto *, void *globals, void *, void *vertex) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !vertex) return 0;
  SiContext *c = si_context_of(g);
  const KtInt32 *o = g->vertex_offsets;
  // 1, 2. Positions.
  g->Pw = &g->Pw_storage;
  // P and Pw are pointers, aimed here at storage inside the globals, so changing them for a sample
  // does not touch the vertex.
  g->P = &g->P_storage;
  if (const auto *w = at<KtPoint>(vertex, o[0])) g->Pw_storage = *w;
  auto inverse = reinterpret_cast<InversePointFunc>(c->transform_inverse_point);
  if (g->transform && inverse) {
    inverse(&g->P_storage, &g->Pw_storage, g->transform);
    const auto *prim = static_cast<const KtPrim *>(g->prim);
    if (prim && (prim->flags & kFlagScaledPosition)) {
      const KtVector &k = scale_factors(c, g);
      g->P_storage = KtPoint{g->P_storage.x * k.x, g->P_storage.y * k.y, g->P_storage.z * k.z};
    }
  } else {
    g->P_storage = g->Pw_storage;
  }
  // 3. The model scale.
  const KtPoint unscaled = g->P_storage;
  // The position before scaling is kept for the planar mapping below. P and Pm are scaled
  // separately, P from the inverse-transformed point and Pm from Pw: with a scale of 0.1, a P.x of
  // 20 becomes 2.
  const KtFloat ms = g->model_scale;
  if (ms != 1.0f) {
    g->P_storage = KtPoint{unscaled.x * ms, unscaled.y * ms, unscaled.z * ms};
    g->Pm = KtPoint{g->Pw_storage.x * ms, g->Pw_storage.y * ms, g->Pw_storage.z * ms};
  } else {
    g->Pm = g->Pw_storage;
  }
  // 4. Colour.
  if (o[1] >= 0) g->Ci = const_cast<KtColour *>(at<KtColour>(vertex, o[1]));
  // 5. Normals.
  g->N = &g->N_storage;
  if (const auto *n = at<KtVector>(vertex, o[3])) {
    g->N_storage = *n;
    // The sign changes only for a reversed polygon of a two-sided primitive. The fallback to Ng
    // below is taken as it is.
    if (g->prim_two_sided && g->reverse) g->N_storage = KtVector{-n->x, -n->y, -n->z};
  } else {
    g->N_storage = g->Ng;
  }
  // Ni keeps a copy by value, so a later change made through N does not reach it.
  g->Ni = g->N_storage;
  // 6. Parametric coordinates and their derivatives.
  if (const auto *uv = at<KtFloat>(vertex, o[5])) {
    g->u = uv[0];
    g->v = uv[1];
  } else {
    g->u = g->v = 0.0f;
  }
  if (const auto *d = at<KtFloat>(vertex, o[6])) {
    g->du = d[0];
    g->dv = d[1];
  } else {
    g->du = g->dv = 1.0f;
  }
  if (const auto *d = at<KtVector>(vertex, o[7])) {
    // These point at two consecutive vectors in the vertex; the fallback below points at vectors
    // in the context, which its samples share.
    g->dPdu = const_cast<KtVector *>(d);
    g->dPdv = const_cast<KtVector *>(d + 1);
  } else {
    g->dPdu = &c->default_dPds;
    g->dPdv = &c->default_dPdv;
  }
  // Only the pointers are set here. si_save_derivatives reads through both, so they must be valid
  // before a pipeline begins.
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
  // 7. Texture coordinates, or a planar mapping.
  if (const auto *st = at<KtFloat>(vertex, o[4])) {
    g->s = st[0];
    g->t = st[1];
  } else {
    g->ds = g->dt = 1.0f;
    // A switch of exactly 1 takes the scaled position. For an unscaled point (3, 2) and a model
    // scale of 10, that gives s = 30 and t = -20; any other switch value gives 3 and -2.
    const KtPoint &p = g->planar_switch == 1.0f ? g->P_storage : unscaled;
    g->s = p.x;
    g->t = -p.y;
  }
  // 8. Curvatures.
  KtFloat *k[5] = {&g->kgauss, &g->kmean, &g->kabs, &g->kmin, &g->kmax};
  // The order of the pointers in k must match offsets 8 to 12. A curvature missing from the vertex
  // becomes 0, so no value from an earlier sample stays behind.
  for (int i = 0; i < 5; ++i) {
    const auto *value = at<KtFloat>(vertex, o[8 + i]);
    *k[i] = value ? *value : 0.0f;
  }
  return 0;
}

/* ---- final gather ------------------------------------------------------------------------------------- */

bool predefined(KtShader *shader, const char *name, KtFloat *out) {
  // Returns true only for a float or double value. In the other cases out is left untouched, so
  // the caller must have given it a value or set one afterwards.
  if (!shader) return false;
  _data v = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(shader, name, &v, &found) != 0 || !found) return false;
  switch (v.type) {
    case KI_TYPE_FLOAT: *out = v.value.flt; return true;
    case KI_TYPE_DOUBLE: *out = static_cast<KtFloat>(v.value.dbl); return true;
    default: return false;
  }
}

KtColour scaled(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

// The surface of a gather sample up to its colour: texture spaces, displacement, colour.
void gather_surface(KtShaderGlobals *g, KtPipelineSaved *saved) {
  SiContext *c = si_context_of(g);
  // The normal is turned against the incident ray before the begin step, because that step passes
  // it to the anti-aliasing context. It is changed in place, so the slots that follow see the
  // turned one.
  if (dot(*g->N, g->I) > 0.0f) *g->N = KtVector{-g->N->x, -g->N->y, -g->N->z};
  ks_si_clear_light_samples(c);
  begin_with_texture_spaces(g, saved);
  si_run(g, kSlotDisplacement);
  si_run(g, kSlotColour);
}

// The light arriving along the ray from O: what the nearest surface shades to, or the
// extended lights when nothing is hit.
KtColour trace_on(SiContext *c, KtShaderGlobals *g, const KtPoint &origin, const KtVector &direction, bool leave_own,
                  KtDouble step) {
  // The result stays black if the environment can't be pushed or if every try meets the starting
  // surface again.
  KtColour r{0, 0, 0};
  auto extended = [&] {
    ks_si_sample_extended_light_radiance(c, &direction, &r);
    r = scaled(r, static_cast<KtFloat>(kPi));
  };
  void *own = g->poly;
  if (KI_FAILED(KiShaderPushEnvironment())) return r;
  KtPoint start = origin;
  KtDouble e = step;
  // The first try starts at the origin itself; later ones start further along the ray. With
  // leave_own the own polygon is passed to the visibility call and a self hit is judged by
  // position; without it, a self hit is the same polygon coming back.
  for (int attempt = 0; attempt < kSelfHitTries; ++attempt) {
    void *hit_poly = ks_si_ray_trace_visibility(c, &start, &direction, 0.0, 1e20, leave_own ? own : nullptr);
    if (!hit_poly) {
      extended();
      break;
    }
    KtPrim *prim = nullptr;
    KtPolygon *poly = nullptr;
    KtPoint hit{0, 0, 0};
    if (auto intersect = reinterpret_cast<IntersectFunc>(c->ray_trace_intersect)) intersect(&prim, &poly, &hit);
    // The tolerance grows with the coordinates, and all three axes must agree. For origin.x = 10
    // and hit.x = 10.0001 it is about 21 * 1e-5 = 0.00021, so the two count as the same place.
    const bool self = leave_own ? std::fabs(hit.x - origin.x) < (std::fabs(origin.x) + std::fabs(hit.x) + 1) * 1e-5 &&
                                      std::fabs(hit.y - origin.y) < (std::fabs(origin.y) + std::fabs(hit.y) + 1) * 1e-5 &&
                                      std::fabs(hit.z - origin.z) < (std::fabs(origin.z) + std::fabs(hit.z) + 1) * 1e-5
                                : hit_poly == own;
    if (!self) {
      // The surface met is seen from the sample, wherever the last retry started:
      // its eye and incident vector run from the gather point.
      KsRayShadePipeline(leave_own ? &origin : &start, &direction, nullptr, &r);
      break;
    }
    // With leave_own the offset grows tenfold, so a step of 1e-8 retries at 1e-7, then 1e-6.
    // Otherwise it grows evenly: 1e-4 retries at 2e-4, then 3e-4. Each offset is measured from the
    // origin, not from the last start.
    e = leave_own ? e * 10.0 : e + step;
    start = KtPoint{static_cast<KtFloat>(origin.x + e * direction.x), static_cast<KtFloat>(origin.y + e * direction.y),
                    static_cast<KtFloat>(origin.z + e * direction.z)};
  }
  // The loop is left by break and never by return, so that this pop always matches the push.
  KiShaderPopEnvironment();
  return r;
}

// Shades a gather ray's hit: the surface up to its colour, then the diffuse light d, then the
// light r from further along the ray, mixed by the weights w, F and K. The translucent variant
// adds a translucent term to d and retries its ray by polygon identity. A normal is required,
// since gather_surface reads through it at once.
template <bool kTranslucency> KtStatus final_gather(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!g || !g->N) return 0;
  SiContext *c = si_context_of(g);
  KtPipelineSaved saved;
  gather_surface(g, &saved);
  // 3. The diffuse term and the specular transmission of the reflectance.
  auto *m = static_cast<KtMaterial *>(g->material);
  KtShader *reflectance = m ? m->reflectance : nullptr;
  // The light terms below are evaluated between this call and its matching end, as
  // si_execute_reflectance does for the slot.
  ks_si_plug_in_light_point_begin(c);
  KtFloat kd = 0, kt = 0;
  KtColour d{0, 0, 0};
  const bool has_kd = predefined(reflectance, "reflectance kd", &kd);
  if (has_kd && (!kTranslucency || kd != 0.0f)) {
    ks_si_diffuse_term(c, &d);
    d = scaled(d, kd);
  }
  if (!predefined(reflectance, "reflectance kt", &kt)) kt = 0;
  // The clamp keeps both kt and 1 - kt, used as weights below, between 0 and 1.
  kt = kt < 0 ? 0 : (kt > 1 ? 1 : kt);
  if constexpr (kTranslucency) {
    KtNat32 flags = 0;
    KtBoolean has = 0;
    KtFloat f = 0;
    // The factor counts only if the reflectance has the translucent flag, owns the argument and
    // holds it as a float. Otherwise f stays 0 and the translucent term is skipped.
    if (reflectance && KiShaderGetFlags(reflectance, 8, &flags) == 0 && (flags & kFlagTranslucent) &&
        KsShaderHasArg(reflectance, "translucency factor", &has) == 0 && has) {
      _data v = ki::data_none();
      if (KiShaderGetArg(reflectance, "translucency factor", &v) == 0 && v.type == KI_TYPE_FLOAT) f = v.value.flt;
    }
    if (f != 0.0f) {
      KtColour t{0, 0, 0};
      // The push selects the translucent light source context for this one term; the pop must
      // follow before the light point ends.
      ks_si_light_source_context_push(c, kLightSourceTranslucent);
      ks_si_translucent_term(c, &t);
      ks_si_light_source_context_pop(c);
      d = KtColour{d.r + f * t.r, d.g + f * t.g, d.b + f * t.b};
    }
  }
  ks_si_plug_in_light_point_end(c);
  // 4. The weights of the light carried through and of the light reflected.
  KtFloat w = 1;
  KtColour F{1, 1, 1}, K{0, 0, 0};
  bool finished = false;
  auto *prim = static_cast<KtPrim *>(g->prim);
  // A primitive that casts no shadow keeps w = 1, F = 1 and K = 0, so the final mix gives exactly
  // r, as if the surface were not there. A missing primitive is treated as casting.
  if (!prim || KiPrimitiveGetShadowCast(prim)) {
    if (!si_has_transparency(g)) {
      // With no transmission and no transparency slot nothing behind can contribute, so the ray is
      // saved. Otherwise kt divides the colour: Co = 0.8 and kt = 0.25 give F = 0.2 and K = 0.6.
      if (kt <= 0) {
        g->Co = times(g->Co, d);
        finished = true;
      } else {
        F = scaled(g->Co, kt);
        K = scaled(g->Co, 1 - kt);
      }
    } else {
      g->alpha = 1;
      g->To = KtColour{0, 0, 0};
      si_run(g, kSlotTransparency);
      w = g->alpha;
      F = KtColour{(kt + g->To.r) * w * g->Co.r, (kt + g->To.g) * w * g->Co.g, (kt + g->To.b) * w * g->Co.b};
      // The light behind is weighted by (1 - w) + F in the final mix, so F <= w - 1 means that
      // weight is zero or less. If that holds in all three channels the trace is skipped; for
      // example, w = 1 with kt and To at 0 gives F = 0.
      if (F.r <= w - 1 && F.g <= w - 1 && F.b <= w - 1) {
        g->Co = times(g->Co, d);
        finished = true;
      } else {
        K = KtColour{w * g->Co.r * (2 - kt - g->To.r), w * g->Co.g * (2 - kt - g->To.g),
                     w * g->Co.b * (2 - kt - g->To.b)};
      }
    }
  }
  if (!finished) {
    // 5, 6. The light behind.
    KtColour r{0, 0, 0};
    if constexpr (kTranslucency) {
      const KtFloat length = std::sqrt(dot(g->I, g->I));
      // The incident vector is normalised here, and a near-zero one would give no usable
      // direction. In that case nothing is traced and r stays black.
      if (length > 1e-4f) {
        const KtVector direction{g->I.x / length, g->I.y / length, g->I.z / length};
        r = trace_on(c, g, *g->Pw, direction, false, 1e-4);
      }
    } else {
      const KtPoint o = *g->Pw;
      // The first step follows the largest coordinate, since float positions get coarser away from
      // zero. A point at (500, 2, 3) gets 5e-6, and one with all coordinates below 1 gets 1e-8.
      const KtDouble e = 1e-8 * std::fmax(1.0, std::fmax(std::fabs(o.x), std::fmax(std::fabs(o.y), std::fabs(o.z))));
      r = trace_on(c, g, o, g->unitI, true, e);
    }
    g->Co = KtColour{(1 - w) * r.r + F.r * r.r + K.r * d.r, (1 - w) * r.g + F.g * r.g + K.g * d.g,
                     (1 - w) * r.b + F.b * r.b + K.b * d.b};
  }
  // 7, 8.
  si_pipeline_end(g, &saved);
  return 0;
}

/* ---- add displacement ------------------------------------------------------------------------------------- */

constexpr KtVector kLight{-0.6124f, 0.3536f, 0.7071f};

// Compares the normal before and after displacement under the fixed light kLight and changes the
// shaded colour by the difference: by a factor as standard, or with an added highlight when use
// addition is set.
KtStatus add_displacement(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !g->N) return 0;
  // Arguments are read by position and without a type check, so they must keep the order and types
  // given in the descriptor. Missing data means a factor of 1 and no addition.
  const KtFloat scale_factor = d && d->arg_count > 0 ? d->args[0].value.flt : 1.0f;
  const bool use_addition = d && d->arg_count > 1 && d->args[1].value.boolean;
  KtPipelineSaved saved;
  begin_with_texture_spaces(g, &saved);
  // Copied by value, because displacement changes the vector behind N.
  const KtVector n0 = *g->N;
  si_run(g, kSlotDisplacement);
  const KtVector n = *g->N;
  const KtFloat cosine = dot(n, n0), d0 = dot(n0, kLight);
  KtFloat sh = dot(n, kLight);
  // Dividing by the undisplaced cosine makes an unchanged normal neutral, since sh * k is then 1.
  // With d0 = 0.5 and a displaced sh of 0.4 the colour is multiplied by 0.8. A cosine too near 0
  // uses 1 instead of a huge quotient.
  const KtFloat k = std::fabs(d0) >= 1e-5f ? 1.0f / d0 : 1.0f;
  KtVector rf{0, 0, 0};
  KiReflect(&rf, &g->unitI, &n);
  const KtFloat sp = dot(rf, kLight);
  shade_with_transparency(g);
  if (use_addition) {
    // The fourth power would turn a negative sp positive, so reflections away from the light are
    // left out. With sp = 0.5 and a factor of 2 the highlight is 0.0625 * 2 = 0.125.
    if (sp > 0) {
      const KtFloat highlight = sp * sp * sp * sp * scale_factor;
      g->Co = KtColour{g->Co.r + highlight, g->Co.g + highlight, g->Co.b + highlight};
    }
    // The shift is taken off whether or not a highlight was added, and it grows with the same
    // factor.
    const KtFloat shift = 0.24999f * scale_factor;
    g->Co = KtColour{g->Co.r - shift, g->Co.g - shift, g->Co.b - shift};
  } else {
    // The factor applies only once the normal has clearly moved: for unit normals, 0.995 is an
    // angle of about 5.7 degrees. Below that the displaced cosine is used unscaled.
    if (cosine < 0.995f) sh *= scale_factor;
    multiply(g->Co, sh);
    multiply(g->Co, k);
  }
  si_pipeline_end(g, &saved);
  return 0;
}

_data boolean(KtBoolean v) { return ki::data_bool(v); }

}  // namespace

/* ---- descriptors -------------------------------------------------------------------------------------------- */

KtStatus kss_default_pipeline(void) {
  return declare({KI_SHADER_CLASS_PIPELINE, "default", 0x07010300u, {}, kPipelineFlags, ki::as_func(default_pipeline),
                  kCapabilityPipeline, nullptr, {}});
}

KtStatus kss_default_vertex(void) {
  // Unlike the pipelines, this execute function takes a fourth argument, the vertex, and returns
  // at once without it.
  return declare({KI_SHADER_CLASS_VERTEX, "default", 0x07010300u,
                  {"Ci", "Pw", "P", "Ng", "N", "s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds",
                   "dt", "Pm"},
                  kVertexFlags, ki::as_func(default_vertex), kCapabilityVertex, nullptr, {}});
}

KtStatus kss_shadow_map_pipeline(void) {
  return declare({KI_SHADER_CLASS_PIPELINE, "shadow map", 0x07030300u, {}, kPipelineFlags,
                  ki::as_func(shadow_map_pipeline), kCapabilityPipeline, nullptr, {}});
}

KtStatus kss_final_gather_pipeline(void) {
  // unitI is in this list because this variant traces along it.
  return declare({KI_SHADER_CLASS_PIPELINE, "final gather", 0x07060300u, {"Co", "To", "Pw", "N", "I", "unitI", "alpha"},
                  kGatherFlags, ki::as_func(final_gather<false>), kCapabilityPipeline, nullptr, {}});
}

KtStatus kss_final_gather_translucency_p(void) {
  return declare({KI_SHADER_CLASS_PIPELINE, "final gather translucency", 0x07060300u,
                  {"Co", "To", "Pw", "N", "I", "alpha"}, kGatherFlags, ki::as_func(final_gather<true>),
                  kCapabilityPipeline, nullptr, {}});
}

KtStatus kss_add_displacement_pipeline(void) {
  // The order of the two arguments is a contract with add_displacement: index 0 is read as a float
  // and index 1 as a boolean.
  return declare({KI_SHADER_CLASS_PIPELINE, "add displacement", 0x07040300u, {"Co", "Ti", "To", "N", "unitI", "alpha"},
                  kDisplacementFlags, ki::as_func(add_displacement), kCapabilityPipeline, "add displacement_params",
                  {{"scale factor", ki::data_float(1.0f)}, {"use addition", boolean(0)}}});
}
