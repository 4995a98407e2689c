// The four view interface shaders: "pinhole view", "general view", "matrix view"
// and "opengl view". Each is registered from a table of its arguments; its shading
// function writes the camera its arguments describe into the evaluation block of
// the view that owns the instance (the "interface data" argument, null for the
// calling thread's current view).

#include "vc_internal.h"

#include "ki_collection.h"
#include "ki_param.h"
#include "ki_string.h"

namespace {

using namespace vc;

constexpr KtNat32 kVersion = 0x07030300u;
constexpr KtNat32 kNameTag = 4384u;
constexpr KtNat32 kDataId = 13u;
constexpr KtNat32 kCapabilityView = 123u;
constexpr KtNat32 kDefaultFlags[9] = {0, 0, 4, 35, 0, 0, 0, 0, 0};
constexpr KtNat32 kEmptyEntries[] = {11, 13, 14, 15, 18, 19, 20, 21, 22, 23};

// The camera at (1, 0, 0) looking at the origin, for row vectors: the origin gives (0.5, 0.5, 0,
// 1), the screen centre at depth 0, and the eye gives a fourth value of 0.
constexpr KtMatrix kDefaultWorldToScreen = {
    {-0.5, -0.5, -1.001, -1}, {0.375, 0, 0, 0}, {0, -0.5, 0, 0}, {0.5, 0.5, 0, 1}};
// The inverse of the matrix above, rounded: (0.5, 0.5, 0, 1) comes back as the origin. A change to
// one of the two needs a matching change in the other.
constexpr KtMatrix kDefaultScreenToWorld = {
    {0, 2.66667, 0, 0}, {0, 0, -2, 0}, {-0.999, 0, 0, -0.999}, {0, -1.33333, 1, 1}};
// The same camera in two steps. The model matrix takes the origin to (0, 0, -1), one unit ahead of
// the eye, and the projection gives that point depth -1 and fourth value 1, so clip depth starts
// at -1 where screen depth starts at 0.
constexpr KtMatrix kDefaultModel = {{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 1}};
constexpr KtMatrix kDefaultProjection = {{0.75, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1.002, -1}, {0, 0, -2.002, 0}};

/* ---- reaching the view from an instance ------------------------------------------------------------------ */

// Null for an interface left without its values (a kind change that ran out of
// memory): such an interface evaluates to a refusal, never to a camera.
_data *args_of(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  return d ? d->args : nullptr;
}

// The evaluation block of the owning view while it is being evaluated, else null.
KtViewEvaluation *evaluating(VcContext *c, void *handle, _view_config **record = nullptr) {
  // A null handle leads to the current view. The record is handed out even when the result is
  // null, so callers test the result before they use it.
  _view_config *r = ks_vc_data(c, static_cast<KtView>(handle));
  KtViewEvaluation *e = r ? r->evaluation : nullptr;
  if (record) *record = r;
  return e && (e->given & KI_VIEW_EVALUATING) ? e : nullptr;
}

void float3(double *out, const _data &v) {
  for (int i = 0; i < 3; ++i) out[i] = v.value.floats[i];
}

// Steps shared by the pinhole and general cameras: projection, eye, direction and
// target, and an up vector that is not parallel to `against`.
void place_camera(KtViewEvaluation *e, KtEnum projection, const double *from, const double *to, const double *up,
                  const double *against_or_null) {
  e->perspective = projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 1 : 0;
  copy3(e->from, from);
  double d[3];
  sub3(to, from, d);
  const double l = length(d);
  // Eye and target in one place give no direction. The view then looks along -x at a target one
  // unit away: from (5, 0, 0) to itself becomes a target of (4, 0, 0).
  if (l < kTiny) {
    set3(e->direction, -1, 0, 0);
    for (int i = 0; i < 3; ++i) e->to[i] = from[i] + e->direction[i];
  } else {
    for (int i = 0; i < 3; ++i) e->direction[i] = d[i] / l;
    copy3(e->to, to);
  }
  const double *against = against_or_null ? against_or_null : e->direction;
  double x[3];
  // The cross product shrinks with the sine of the angle and with both lengths, so a very short up
  // vector is replaced as well as a parallel one. Looking along (0, 0, -1) with up (0, 0, 1), the
  // product is zero, z itself is the viewing axis, and up becomes (0, 1, 0); for other axes z
  // serves.
  cross(up, against, x);
  if (length(x) < 0.001) {
    if (std::fabs(against[0]) >= kTiny || std::fabs(against[1]) >= kTiny)
      set3(e->up, 0, 0, 1);
    else
      set3(e->up, 0, 1, 0);
  } else {
    copy3(e->up, up);
  }
}

bool usable(double dimension) { return std::isfinite(dimension) && dimension > kTiny; }

/* ---- pinhole ---------------------------------------------------------------------------------------------- */

KtStatus ki_shader_function_pinhole_view_interface(KtShaderProto *, void *, void *data) {
  const _data *a = args_of(data);
  if (!a) return kBad;
  VcContext *c = ks_vc_context();
  _view_config *r = nullptr;
  KtViewEvaluation *e = evaluating(c, a[kPinData].value.ptr, &r);
  if (!e) return kBad;
  double from[3], to[3], up[3];
  float3(from, a[kPinFrom]);
  float3(to, a[kPinTo]);
  float3(up, a[kPinUp]);
  place_camera(e, a[kPinProjection].value.enumeration, from, to, up, nullptr);
  // One argument with two meanings: an angle in degrees for perspective, the window's size for
  // orthographic views, which then use it for both fields. At 90 degrees and window distance 1 the
  // size is 2 * 1 * tan(45 degrees) = 2.
  const double given = a[kPinDimension].value.dbl;
  KtNat32 bits = KI_VIEW_GIVEN_FROM | KI_VIEW_GIVEN_TO | KI_VIEW_GIVEN_UP | KI_VIEW_GIVEN_DIRECTION |
                 KI_VIEW_GIVEN_PROJECTION;
  if (e->perspective) {
    e->view_angle = given * kRadians;
    e->view_dimension = 2.0 * r->vectors_double[KI_VIEW_VEC_WINDOW_DISTANCE] * std::tan(e->view_angle / 2);
  } else {
    e->view_angle = e->view_dimension = given;
  }
  // A window of no size is not given: the evaluation refuses the camera.
  if (usable(e->view_dimension) && e->view_angle > 0.0) bits |= KI_VIEW_GIVEN_VIEW_DIMENSION | KI_VIEW_GIVEN_VIEW_ANGLE;
  // ORed in, since given also carries the evaluating bit that evaluating() looks for.
  e->given |= bits;
  return 0;
}

// Clamps a perspective angle above 179 degrees and marks the view modified.
KtStatus clamp_angle(void *data, int projection, int angle, int owner) {
  _data *a = args_of(data);
  if (!a) return kBad;
  // Orthographic values pass unchanged. For the pinhole camera, half of 180 degrees is 90, where
  // the tangent has no finite value; half of 179 still gives a window about 229 times as large as
  // its distance.
  if (a[projection].value.enumeration == KI_VIEW_PROJECTION_PERSPECTIVE && a[angle].value.dbl > 179.0) {
    ki::diagnostic(0, KI_DIAG_VIEW_DIMENSION, kModule, a[angle].value.dbl);
    a[angle].value.dbl = 179.0;
  }
  ks_vc_mark_modified(ks_vc_context(), static_cast<KtView>(a[owner].value.ptr));
  return 0;
}

KtStatus ki_uniforms_function_pinhole_view_interface(void *data) {
  return clamp_angle(data, kPinProjection, kPinDimension, kPinData);
}

/* ---- general -------------------------------------------------------------------------------------------- */

KtStatus ki_shader_function_general_view_interface(KtShaderProto *, void *, void *data) {
  const _data *a = args_of(data);
  if (!a) return kBad;
  KtViewEvaluation *e = evaluating(ks_vc_context(), a[kGenData].value.ptr);
  if (!e) return kBad;
  // The plane normal, not the viewing direction, is what up must not be parallel to here, as the
  // two may differ in this camera.
  const double *vpn = a[kGenVpn].value.doubles;
  place_camera(e, a[kGenProjection].value.enumeration, a[kGenFrom].value.doubles, a[kGenTo].value.doubles,
               a[kGenUp].value.doubles, vpn);
  e->view_dimension = a[kGenSize].value.dbl;
  copy3(e->vpn, vpn);
  copy3(e->vpr, a[kGenVpr].value.doubles);
  KtNat32 bits = 0xFFu & ~KI_VIEW_GIVEN_VIEW_DIMENSION;
  if (usable(e->view_dimension)) bits |= KI_VIEW_GIVEN_VIEW_DIMENSION;
  e->given |= bits;
  return 0;
}

KtStatus ki_uniforms_function_general_view_interface(void *data) {
  return clamp_angle(data, kGenProjection, kGenSize, kGenData);
}

/* ---- matrix ------------------------------------------------------------------------------------------------ */

KtStatus ki_shader_function_matrix_view_interface(KtShaderProto *, void *, void *data) {
  const _data *a = args_of(data);
  if (!a) return kBad;
  KtViewEvaluation *e = evaluating(ks_vc_context(), a[kMatData].value.ptr);
  const auto *w2s = static_cast<const KtMatrix *>(a[kMatWorldToScreen].value.ptr);
  const auto *s2w = static_cast<const KtMatrix *>(a[kMatScreenToWorld].value.ptr);
  if (!e || !w2s || !s2w) return kBad;
  // Both matrices are taken as they are. Neither is worked out from the other, so whoever sets the
  // arguments has to keep them inverse to each other.
  KiMatrixAssign(e->world_to_screen, *w2s);
  KiMatrixAssign(e->screen_to_world, *s2w);
  e->given |= KI_VIEW_GIVEN_WORLD_TO_SCREEN | KI_VIEW_GIVEN_SCREEN_TO_WORLD;
  return 0;
}

KtStatus mark_owner(void *data, int owner) {
  const _data *a = args_of(data);
  if (!a) return kBad;
  ks_vc_mark_modified(ks_vc_context(), static_cast<KtView>(a[owner].value.ptr));
  return 0;
}

KtStatus ki_uniforms_function_matrix_view_interface(void *data) { return mark_owner(data, kMatData); }

// Two matrices of the module's free list, filled with the defaults.
KtStatus load_matrices(void *data, int first, const KtMatrix a, const KtMatrix b) {
  // Both matrices or none: a failure for the second gives the first back, and the arguments stay
  // untouched. The two arguments must stand next to each other in the table, since the second is
  // written at first + 1.
  KtFreeList list = ks_vc_matrices();
  _data *args = args_of(data);
  if (!list) return kBad;
  void *m0 = KiFreeListAllocate(list);
  void *m1 = m0 ? KiFreeListAllocate(list) : nullptr;
  if (!m1) {
    if (m0) KiFreeListDeallocate(list, m0);
    return kNoMemory;
  }
  KiMatrixAssign(*static_cast<KtMatrix *>(m0), a);
  KiMatrixAssign(*static_cast<KtMatrix *>(m1), b);
  args[first] = ki::data_ptr(m0);
  args[first + 1] = ki::data_ptr(m1);
  return 0;
}

// Counterpart of load_matrices. A missing matrix is recorded as an error but does not stop the
// other from being freed, and each pointer is cleared so that the arguments no longer lead to a
// freed block.
KtStatus unload_matrices(void *data, int first) {
  KtFreeList list = ks_vc_matrices();
  _data *args = args_of(data);
  KtStatus s = 0;
  for (int i = first; i < first + 2; ++i) {
    void *m = args[i].value.ptr;
    if (!m || !list)
      s |= kBad;
    else
      s |= KiFreeListDeallocate(list, m);
    args[i].value.ptr = nullptr;
  }
  return s;
}

KtStatus ki_load_function_matrix_view_interface(void *data) {
  return load_matrices(data, kMatWorldToScreen, kDefaultWorldToScreen, kDefaultScreenToWorld);
}
KtStatus ki_unload_function_matrix_view_interface(void *data) { return unload_matrices(data, kMatWorldToScreen); }

/* ---- opengl --------------------------------------------------------------------------------------------------- */

KtNat32 &gl_flags(void *data) { return args_of(data)[kGlFlags].value.bits; }

KtStatus ki_shader_function_opengl_view_interface(KtShaderProto *, void *, void *data) {
  _data *a = args_of(data);
  VcContext *c = ks_vc_context();
  // The block is only tested for, not filled here: the result goes to the view through
  // KiViewSetParameter at the end.
  if (!a || !c || !evaluating(c, a[kGlData].value.ptr)) return kBad;
  auto *projection = static_cast<KtMatrix *>(a[kGlProjectionMatrix].value.ptr);
  const auto *model = static_cast<const KtMatrix *>(a[kGlModel].value.ptr);
  if (!projection || !model) return kBad;
  KtNat32 &flags = gl_flags(data);
  // Three cases: a valid matrix is used as stored; a changed volume is turned into a matrix once
  // and then marked valid; with neither, the identity serves and stays unmarked. A refused volume
  // leaves the valid bit clear, so the next evaluation tries again.
  if (!(flags & kGlProjectionValid)) {
    if (flags & kGlVolumeSet) {
      const KtDouble volume[6] = {a[kGlLeft].value.dbl,   a[kGlRight].value.dbl, a[kGlBottom].value.dbl,
                                  a[kGlTop].value.dbl,    a[kGlNear].value.dbl,  a[kGlFar].value.dbl};
      const KtStatus s = ks_vc_opengl_generate(a[kGlProjection].value.enumeration, volume, *projection);
      if (KI_FAILED(s)) return s;
      flags |= kGlProjectionValid;
    } else {
      KiMatrixSetIdentity(*projection);
    }
  }
  KtMatrix m, w;
  if (flags & kGlModelSet)
    KiMatrixMultiply(m, *model, *projection);
  else
    KiMatrixAssign(m, *projection);
  KiMatrixMultiply(w, m, c->clip_to_screen);
  _data value = ki::data_ptr(w);
  // The type is changed to say that the pointer leads to doubles. w is a local, so the pointer is
  // good only until this function returns.
  value.type = KI_TYPE_DOUBLE_PTR;
  return KiViewSetParameter(static_cast<KtView>(a[kGlData].value.ptr), KI_VIEW_PARAM_WORLD_TO_SCREEN, &value);
}

KtStatus ki_uniforms_function_opengl_view_interface(void *data) { return mark_owner(data, kGlData); }
KtStatus ki_load_function_opengl_view_interface(void *data) {
  return load_matrices(data, kGlModel, kDefaultModel, kDefaultProjection);
}
KtStatus ki_unload_function_opengl_view_interface(void *data) { return unload_matrices(data, kGlModel); }

KtStatus ki_on_set_model_matrix(void *data) {
  gl_flags(data) |= kGlModelSet;
  return 0;
}
// A matrix set directly replaces the volume: the volume bit goes, the valid bit comes, and the
// shading function takes the matrix as it is.
KtStatus ki_on_set_proj_matrix(void *data) {
  KtNat32 &f = gl_flags(data);
  f = (f & ~(kGlProjectionValid | kGlVolumeSet)) | kGlProjectionValid;
  return 0;
}
// The reverse of ki_on_set_proj_matrix, so the later setting wins. After a matrix and then a new
// left value, valid is clear and volume set, and the next evaluation writes a generated matrix
// over the stored one.
KtStatus ki_on_set_lrbtnf(void *data) {
  KtNat32 &f = gl_flags(data);
  f = (f & ~kGlProjectionValid) | kGlVolumeSet;
  return 0;
}

/* ---- descriptors -------------------------------------------------------------------------------------------- */

enum class Range { kNone, kOpen, kAtLeast, kChoice };

struct ArgSpec {
  const char *name;
  KtType type;
  KtNat32 id;
  _data value;  // default
  Range range;
  double lowest;
  KtFunc hook;
};

// Holds borrowed pointers: args is a local table of the caller, so a descriptor must not be kept
// beyond the call to declare.
struct Descriptor {
  const char *name;
  const char *collection;
  const ArgSpec *args;
  KtNat32 count;
  KtFunc shade, uniforms, load, unload;
};

// The type decides the precision stored, and the reader has to match: the pinhole function reads
// floats from these values, the general one doubles.
_data point(KtType type, double x, double y, double z) {
  _data d = ki::data_none();
  d.type = type;
  if (type == KI_TYPE_POINT || type == KI_TYPE_VECTOR)
    d.value.point = KtPoint{static_cast<KtFloat>(x), static_cast<KtFloat>(y), static_cast<KtFloat>(z)};
  else
    d.value.dpoint = KtDoublePoint{x, y, z};
  return d;
}

_data enumeration(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

_data bits(KtBitfield v) { return ki::data_bits(v); }

// Null means either that no range is wanted or that something failed. declare calls this only for
// arguments with a range, so there it can take null as a failure.
KtParamConstraint *make_constraint(const ArgSpec &a) {
  if (a.range == Range::kNone) return nullptr;
  KtParamConstraint *c = KiParamConstraintCreate(a.type, KiTypeGetDefaultConstraintType(a.type));
  if (!c) return nullptr;
  KtStatus s = 0;
  if (a.range == Range::kChoice) {
    // Once KiParamConstraintModify accepts the array it is left alone here; only a refusal frees
    // it. The limits and checks below follow the same rule.
    auto *values = static_cast<KtNat32 *>(KiAllocate(2 * sizeof(KtNat32)));
    if (!values) s = kNoMemory;
    if (values) {
      values[0] = KI_VIEW_PROJECTION_ORTHOGRAPHIC;
      values[1] = KI_VIEW_PROJECTION_PERSPECTIVE;
      _data n = ki::data_nat32(2), v = ki::data_ptr(values), none = ki::data_ptr(nullptr);
      _data *list[3] = {&n, &v, &none};
      s = KiParamConstraintModify(c, list);
      if (KI_FAILED(s)) KiDeallocate(values);
    }
  } else {
    // The number of single values in the type: three floats of 4 bytes in a point of 12 give 3,
    // hence 6 limits and 6 checks, stored as low, high pairs.
    const KtNat32 components = KiTypeGetTypeSize(a.type) / KiTypeGetTypeSize(KiTypeGetRangeBaseType(a.type));
    const bool floats = KiTypeGetRangeBaseType(a.type) == KI_TYPE_FLOAT;
    const size_t limit_size = floats ? sizeof(KtFloat) : sizeof(KtDouble);
    void *limits = KiAllocate(static_cast<KtNat32>(2 * components * limit_size));
    auto *checks = static_cast<KtBoolean *>(KiAllocate(static_cast<KtNat32>(2 * components * sizeof(KtBoolean))));
    if (!limits || !checks) {
      KiDeallocate(limits);
      KiDeallocate(checks);
      s = kNoMemory;
    } else {
      for (KtNat32 i = 0; i < components; ++i) {
        // Only the lower limit of kAtLeast is switched on. For a lowest of 0.0001 the pair is
        // 0.0001 and 1e20 with checks 1 and 0; an open range gets -1e20 and 1e20 with both checks
        // 0.
        const double lo = a.range == Range::kAtLeast ? a.lowest : -1e20, hi = 1e20;
        if (floats) {
          static_cast<KtFloat *>(limits)[2 * i] = static_cast<KtFloat>(lo);
          static_cast<KtFloat *>(limits)[2 * i + 1] = static_cast<KtFloat>(hi);
        } else {
          static_cast<KtDouble *>(limits)[2 * i] = lo;
          static_cast<KtDouble *>(limits)[2 * i + 1] = hi;
        }
        checks[2 * i] = a.range == Range::kAtLeast ? 1 : 0;
        checks[2 * i + 1] = 0;
      }
      _data n = ki::data_nat32(components), l = ki::data_ptr(limits), f = ki::data_ptr(checks);
      f.type = KI_TYPE_BOOLEAN_PTR;
      _data *list[3] = {&n, &l, &f};
      s = KiParamConstraintModify(c, list);
      if (KI_FAILED(s)) {
        KiDeallocate(limits);
        KiDeallocate(checks);
      }
    }
  }
  if (KI_FAILED(s)) {
    KiParamConstraintDestroy(c);
    return nullptr;
  }
  return c;
}

KtStatus destroy_definition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

KtStatus destroy_name(void *element, KtNat32) {
  auto *r = static_cast<KtHistoryElement *>(element);
  KiDeallocate(const_cast<char *>(r->name));
  KiDeallocate(r);
  return 0;
}

// Errors are gathered in s instead of ending the function, because the commit must be reached in
// each case. An argument that fails is left out and the rest still pass through, but the prototype
// is created only if s is still good.
KtStatus declare(const Descriptor &d) {
  KtStatus s = 0;
  // 1. The names history and the arguments.
  KtHistory *names = KiHistoryCreate();
  auto *record = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  char *name = KsStringNew(d.name);
  if (!names || !record || !name) {
    s |= kNoMemory;
    KiDeallocate(record);
    KiDeallocate(name);
  } else {
    KiHistoryElementInitialise(record, KI_SHADER_CLASS_INTERFACE, name, kVersion);
    record->kind = kNameTag;
    const KtStatus added = KiHistoryAddElement(names, record);
    if (KI_FAILED(added)) {
      s |= added;
      destroy_name(record, 0);
    }
  }
  // Sized for the opengl table, the longest of the four with 11 arguments; a longer table would
  // need a larger array.
  KtParamDef *defs[kGlCount] = {};
  for (KtNat32 i = 0; i < d.count; ++i) {
    const ArgSpec &a = d.args[i];
    const KtBitfield flags = a.id == kDataId ? (KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF) : KI_PARAM_TYPE_LOCAL;
    const KtStatus made = KiParameterCreate(flags, a.type, 0, a.name, &a.value, kVersion, a.id, &defs[i]);
    if (KI_FAILED(made) || !defs[i]) {
      s |= made ? made : kNoMemory;
      continue;
    }
    if (a.range != Range::kNone) {
      KtParamConstraint *c = make_constraint(a);
      if (!c) {
        s |= kNoMemory;
      } else {
        _data v = ki::data_ptr(c);
        s |= KiParameterOverride(defs[i], KI_PARAM_QUERY_RANGE, &v);
      }
    }
    if (a.hook) {
      _data entry = ki::data_nat32(0), f = ki::data_func(a.hook);
      s |= KiParameterSetArg(defs[i], "KSD:param set arg", &entry, &f);
    }
  }
  // 2. The collection.
  KtCollection *collection = KiCollectionCreate(d.collection);
  if (!collection) s |= kNoMemory;
  for (KtNat32 i = 0; i < d.count; ++i) {
    if (!defs[i]) continue;
    // From here an accepted definition belongs to the collection and is destroyed with it; one
    // without a collection to go to, or refused by it, is destroyed at once.
    const KtStatus added = collection ? KiCollectionAddElement(collection, defs[i]) : kNoMemory;
    if (KI_FAILED(added)) {
      s |= added;
      KiParameterDestroy(defs[i]);
      defs[i] = nullptr;
    }
  }

  // 3. The prototype.
  bool owned = false;
  if (!KI_FAILED(s)) {
    s |= KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, names, collection, nullptr, nullptr);
    KtShaderProto *p = KsShaderGetCurrentProto();
    // Ownership is read from the current prototype, not from the status: only if it holds this
    // very history have the pieces been taken, and then they must not be destroyed below, even
    // when a later step fails.
    owned = p && p->names == names;
    if (owned && !KI_FAILED(s)) {
      _data flags = ki::data_ptr(kDefaultFlags);
      s |= KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &flags);
      const struct {
        KtNat32 code;
        KtFunc f;
      } set[] = {{KI_SHADER_ENTRY_PREVIEW, d.shade}, {KI_SHADER_ENTRY_FULL, d.shade}, {KI_SHADER_ENTRY_UNIFORMS, d.uniforms},
                 {KI_SHADER_ENTRY_LOAD, d.load},     {KI_SHADER_ENTRY_UNLOAD, d.unload}};
      for (const auto &e : set) {
        _data v = ki::data_func(e.f);
        s |= KiShaderSetEntry(e.code, &v);
      }
      for (KtNat32 code : kEmptyEntries) {
        _data v = ki::data_func(static_cast<KtFunc>(nullptr));
        s |= KiShaderSetEntry(code, &v);
      }
      s |= KsShaderPrototypeAddCapability(p, KI_SHADER_CAPABILITY_INTERFACE);
      s |= KsShaderPrototypeAddCapability(p, kCapabilityView);
    }
  }
  if (!owned) {
    // Nothing took the pieces: they are given back here.
    if (collection) KiCollectionDestroy(collection, destroy_definition);
    if (names) KiHistoryDestroy(names, destroy_name);
    // Without this, a run in which each call succeeded but no prototype took the pieces would be
    // committed as a success.
    if (!KI_FAILED(s)) s |= kNoMemory;
  }
  // 4. The commit, with everything that went before: a failure makes it fail and
  // report the prototype that could not be made.
  return KiShaderPrototypeCommit(s);
}

const _data kNull = ki::data_ptr(nullptr);

}  // namespace

/* ---- descriptors ------------------------------------------------------------------------------------------------ */

KtStatus kss_pinhole_view_interface(void) {
  // The shading functions pick arguments by position, so the rows must follow the order of the
  // kPin constants. The assertion checks the count alone; two swapped rows would still compile.
  const ArgSpec args[] = {
      {"from", KI_TYPE_POINT, 49, point(KI_TYPE_POINT, 1, 0, 0), Range::kOpen, 0, nullptr},
      {"to", KI_TYPE_POINT, 50, point(KI_TYPE_POINT, 0, 0, 0), Range::kOpen, 0, nullptr},
      {"up", KI_TYPE_VECTOR, 51, point(KI_TYPE_VECTOR, 0, 0, 1), Range::kOpen, 0, nullptr},
      {"projection", KI_TYPE_ENUM, 52, enumeration(2), Range::kChoice, 0, nullptr},
      {"view dimension", KI_TYPE_DOUBLE, 53, ki::data_double(90), Range::kAtLeast, 0, nullptr},
      {"interface data", KI_TYPE_POINTER, kDataId, kNull, Range::kNone, 0, nullptr},
  };
  static_assert(sizeof args / sizeof args[0] == kPinCount, "argument positions");
  return declare({KI_VIEW_KIND_PINHOLE, "pinhole view_params", args, kPinCount,
                  ki::as_func(ki_shader_function_pinhole_view_interface),
                  ki::as_func(ki_uniforms_function_pinhole_view_interface), nullptr, nullptr});
}

KtStatus kss_general_view_interface(void) {
  // Points and vectors are doubles here, to suit the reads through value.doubles. The size has a
  // lower limit of 0.0001, while the pinhole table admits 0 and leaves its refusal to usable().
  const ArgSpec args[] = {
      {"from", KI_TYPE_DOUBLE_POINT, 49, point(KI_TYPE_DOUBLE_POINT, 1, 0, 0), Range::kOpen, 0, nullptr},
      {"to", KI_TYPE_DOUBLE_POINT, 50, point(KI_TYPE_DOUBLE_POINT, 0, 0, 0), Range::kOpen, 0, nullptr},
      {"up", KI_TYPE_DOUBLE_VECTOR, 51, point(KI_TYPE_DOUBLE_VECTOR, 0, 0, 1), Range::kOpen, 0, nullptr},
      {"projection", KI_TYPE_ENUM, 52, enumeration(2), Range::kChoice, 0, nullptr},
      {"screen size", KI_TYPE_DOUBLE, 53, ki::data_double(2), Range::kAtLeast, 0.0001, nullptr},
      {"vpn", KI_TYPE_DOUBLE_VECTOR, 54, point(KI_TYPE_DOUBLE_VECTOR, -1, 0, 0), Range::kOpen, 0, nullptr},
      {"vpr", KI_TYPE_DOUBLE_VECTOR, 55, point(KI_TYPE_DOUBLE_VECTOR, 0, 1, 0), Range::kOpen, 0, nullptr},
      {"interface data", KI_TYPE_POINTER, kDataId, kNull, Range::kNone, 0, nullptr},
  };
  static_assert(sizeof args / sizeof args[0] == kGenCount, "argument positions");
  return declare({KI_VIEW_KIND_GENERAL, "general view_params", args, kGenCount,
                  ki::as_func(ki_shader_function_general_view_interface),
                  ki::as_func(ki_uniforms_function_general_view_interface), nullptr, nullptr});
}

KtStatus kss_matrix_view_interface(void) {
  const ArgSpec args[] = {
      {"world to screen", KI_TYPE_POINTER, 49, kNull, Range::kNone, 0, nullptr},
      {"screen to world", KI_TYPE_POINTER, 50, kNull, Range::kNone, 0, nullptr},
      {"interface data", KI_TYPE_POINTER, kDataId, kNull, Range::kNone, 0, nullptr},
  };
  static_assert(sizeof args / sizeof args[0] == kMatCount, "argument positions");
  return declare({KI_VIEW_KIND_MATRIX, "matrix view_params", args, kMatCount,
                  ki::as_func(ki_shader_function_matrix_view_interface),
                  ki::as_func(ki_uniforms_function_matrix_view_interface),
                  ki::as_func(ki_load_function_matrix_view_interface),
                  ki::as_func(ki_unload_function_matrix_view_interface)});
}

KtStatus kss_opengl_view_interface(void) {
  // One hook serves the six volume limits and the projection kind, as a change to any of these
  // seven calls for a new projection matrix.
  const KtFunc volume = ki::as_func(ki_on_set_lrbtnf);
  const ArgSpec args[] = {
      {"model matrix", KI_TYPE_POINTER, 49, kNull, Range::kNone, 0, ki::as_func(ki_on_set_model_matrix)},
      {"projection matrix", KI_TYPE_POINTER, 50, kNull, Range::kNone, 0, ki::as_func(ki_on_set_proj_matrix)},
      {"left", KI_TYPE_DOUBLE, 51, ki::data_double(-1.33333), Range::kOpen, 0, volume},
      {"right", KI_TYPE_DOUBLE, 52, ki::data_double(1.33333), Range::kOpen, 0, volume},
      {"bottom", KI_TYPE_DOUBLE, 53, ki::data_double(-1), Range::kOpen, 0, volume},
      {"top", KI_TYPE_DOUBLE, 54, ki::data_double(1), Range::kOpen, 0, volume},
      {"near distance", KI_TYPE_DOUBLE, 55, ki::data_double(1), Range::kOpen, 0, volume},
      {"far distance", KI_TYPE_DOUBLE, 56, ki::data_double(1000), Range::kOpen, 0, volume},
      {"projection", KI_TYPE_ENUM, 57, enumeration(2), Range::kChoice, 0, volume},
      {"flags", KI_TYPE_BITFIELD, 58, bits(7), Range::kNone, 0, nullptr},
      {"interface data", KI_TYPE_POINTER, kDataId, kNull, Range::kNone, 0, nullptr},
  };
  static_assert(sizeof args / sizeof args[0] == kGlCount, "argument positions");
  return declare({KI_VIEW_KIND_OPENGL, "opengl view_params", args, kGlCount,
                  ki::as_func(ki_shader_function_opengl_view_interface),
                  ki::as_func(ki_uniforms_function_opengl_view_interface),
                  ki::as_func(ki_load_function_opengl_view_interface),
                  ki::as_func(ki_unload_function_opengl_view_interface)});
}

KtStatus ks_vc_declare_interfaces(void) {
  // In this order; a prototype that cannot be declared leaves the others.
  kss_general_view_interface();
  kss_matrix_view_interface();
  kss_opengl_view_interface();
  kss_pinhole_view_interface();
  return 0;
}
