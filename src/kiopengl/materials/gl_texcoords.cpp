// Texture coordinates a pass computes on the processor: the pass's texture-space
// shaders evaluated vertex by vertex in the module's shade context, the small record
// that carries the results and the calls that hand them to GL.

#include <GL/gl.h>

#include <algorithm>
#include <cstdlib>

#include "gl_draw.h"
#include "gl_extension_table.h"
#include "ki_antialias.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shader_eval.h"
#include "kishader.h"

namespace kiopengl {
namespace {

// Runs texture-space shaders for one point at a time and keeps the results in a record of float
// vectors. KiOpenGLEvaluateTexCoordsInfo isolates the shader environment, evaluate_texcoords picks
// the spaces, and calc_texcoords primes the shade context and evaluates one shader.
// KiOpenGLSetTexCoordsInfo then sends the record to GL. The calls that return plain arrays build a
// temporary record, copy from it and destroy it. The shade context is shared by the module, so one
// evaluation overwrites what the last one left there.
constexpr KtStatus kBad = 2, kNoMemory = 6;
constexpr KtNat32 kTexSpaceFlags = 5;
// Two floats are written for coordinates and three for a derivative; the rest stay zero from
// calloc, so a three-component send of a plain s, t pair has 0 as its third value.
constexpr KtNat32 kVectorWords = 4;
// These positions hold derivatives when a single space is in use; with several spaces the same
// positions hold the coordinates of further spaces.
constexpr KtNat32 kDerivsVector = 1, kDerivtVector = 2;

// The unit axes are the fallback: evaluate_texcoords stores them even when calc_texcoords returns
// before running a shader.
struct Derivatives {
  KtVector dPds{1, 0, 0};
  KtVector dPdt{0, 1, 0};
};

// Whether the normal faces away from the viewer at the world point.
bool faces_away(const Vars &v, const KtPoint &world, const KtVector &n) {
  KtFloat to_eye[3];
  // In perspective the direction to the eye differs from point to point; otherwise one view
  // direction, negated, serves for all points.
  if (v.projection_type == static_cast<KtInt32>(KI_VIEW_PROJECTION_PERSPECTIVE)) {
    to_eye[0] = v.eye[0] - world.x, to_eye[1] = v.eye[1] - world.y, to_eye[2] = v.eye[2] - world.z;
  } else {
    for (int i = 0; i < 3; ++i) to_eye[i] = -v.view_direction[i];
  }
  // A normal (0, 0, 1) with the eye direction (0, 0, -5) gives -5, so it faces away. Exactly 0,
  // seen edge-on, counts as facing the viewer.
  return n.x * to_eye[0] + n.y * to_eye[1] + n.z * to_eye[2] < 0;
}

void put(KtFloat *vector, const KtVector &d) {
  if (!vector) return;
  vector[0] = d.x, vector[1] = d.y, vector[2] = d.z;
}

// Null for an index past the record's count, and for a slot whose vector was not set, so callers
// test the result before writing.
KtFloat *vector_of(_KtOpenGLTexCoords *r, KtNat32 i) { return i < r->count ? r->vectors[i] : nullptr; }

// Evaluates every texture space in use into a fresh record of owned vectors.
KtStatus evaluate_fresh(_KtOpenGLProcRenContext *c, const KtPoint *point, const KtVector *normal,
                        _KtOpenGLTexCoords **out) {
  // A failed creation leaves *out null, while a failed evaluation leaves a record there. Callers
  // tell the two apart by that pointer and must destroy the record in the second case.
  if (const KtStatus s = KiOpenGLTexCoordsCreate(c, out, 1)) return s;
  return KiOpenGLEvaluateTexCoordsInfo(c, point, normal, *out);
}

}  // namespace

// Also false when no GL context is current or its extension table is not there yet, which keeps
// callers away from the multitexture entry points.
bool multitexture() {
  const Vars *v = vars();
  return v && v->current_gl_context && v->current_gl_context->extensions &&
         v->current_gl_context->extensions->hasARBMultitexture();
}

// The order matters: fill the shade context, turn the normal if asked, then evaluate, since the
// shader reads what the earlier steps stored. Any of the four result pointers may be null when the
// caller has no use for that value.
KtStatus calc_texcoords(const _KtGLTexSpaceEntry *entry, KtTransform transform, const KtPoint *point,
                        const KtVector *normal, bool face_forward, KtFloat *st, KtFloat *scales, KtVector *dPds,
                        KtVector *dPdt) {
  Vars *v = vars();
  if (!entry || !point || !v || !v->shade_context) return kBad;
  KtShadeContext *sc = v->shade_context;
  struct _KtShader *shader = entry->shader;
  // set_texture_space sets these kinds for local auto axis (1) and local auto plane (2). It copied
  // the arguments to the entry's own shaders, so those are evaluated instead of the space itself.
  if (entry->kind == 1 || entry->kind == 2) {
    setup_local_aa_shade_context(point, normal, transform);
    shader = entry->kind == 1 ? entry->auto_axis : entry->auto_plane;
  } else {
    KtNat32 flags = 0;
    KiShaderGetFlags(shader, kTexSpaceFlags, &flags);
    // With bit 0x1 set the point goes in as given, without the transform; otherwise the transform
    // is handed over too.
    if (flags & 0x1)
      setup_shade_context(point, normal, nullptr, false);
    else
      setup_shade_context(point, normal, transform, true);
  }
  KtVector n{0, 0, 1};
  KiShadeContextGetN(sc, &n);
  if (face_forward) {
    KtPoint world{};
    KiShadeContextGetPw(sc, &world);
    // The test uses the world point and the normal read back from the context, not the caller's
    // arguments, because the setup may have transformed them.
    if (faces_away(*v, world, n)) {
      n = {-n.x, -n.y, -n.z};
      KiShadeContextSetN(sc, &n);
    }
  }
  // The geometric normal is set after any flip, so a shader that reads either normal sees the same
  // side of the surface.
  KiShadeContextSetNg(sc, &n);
  KtFloat s = 0, t = 0, ds = 1, dt = 1;
  Derivatives d;
  KsShaderEvaluateTextureCoordsWithDerivs(sc, shader, &s, &t, &ds, &dt, &d.dPds, &d.dPdt);
  if (st) st[0] = s, st[1] = t;
  if (scales) scales[0] = ds, scales[1] = dt;
  if (dPds) *dPds = d.dPds;
  if (dPdt) *dPdt = d.dPdt;
  return 0;
}

KtStatus evaluate_texcoords(_KtOpenGLProcRenContext *c, const KtPoint *point, const KtVector *normal,
                            _KtOpenGLTexCoords *r) {
  if (!c || !r || !c->spaces) return kBad;
  // Both counts bound the loop, so a pass that asks for more spaces than the array holds does not
  // read past its end.
  const KtNat32 spaces = std::min(c->textured_spaces, c->texspace_count);
  if (spaces == 0) return 0;
  if (c->textured_spaces == 1) {
    const _KtGLTexSpaceEntry &e = c->spaces[0];
    // No shader means there is nothing to compute here, as when set_texture_space left the
    // coordinates to GL's own generation. The record stays as it was and the call succeeds.
    if (!e.shader) return 0;
    KtFloat st[2] = {0, 0};
    Derivatives d;
    const KtStatus s = calc_texcoords(&e, c->inverse_model, point, normal, c->two_sided != 0, st, nullptr, &d.dPds,
                                      &d.dPdt);
    if (KtFloat *v0 = vector_of(r, 0)) v0[0] = st[0], v0[1] = st[1];
    // Derivatives are stored in the single-space case alone, and only when the pass asks for them.
    if (c->pass_flags & (kPassDerivsA | kPassDerivsB)) {
      put(vector_of(r, kDerivsVector), d.dPds);
      put(vector_of(r, kDerivtVector), d.dPdt);
    }
    return s;
  }
  KtStatus s = 0;
  // Counts the spaces that have a shader, so results are packed: with shaders in spaces 0 and 2
  // but not 1, they land in vectors 0 and 1.
  KtNat32 j = 0;
  for (KtNat32 i = 0; i < spaces; ++i) {
    const _KtGLTexSpaceEntry &e = c->spaces[i];
    if (!e.shader) continue;
    KtFloat st[2] = {0, 0};
    // Statuses are combined with OR, so one failure does not stop the other spaces. A nonzero
    // result tells that something failed, not which code: 2 and 6 together give 6.
    s |= calc_texcoords(&e, c->inverse_model, point, normal, c->two_sided != 0, st, nullptr, nullptr, nullptr);
    if (KtFloat *vj = vector_of(r, j)) vj[0] = st[0], vj[1] = st[1];
    ++j;
  }
  return s;
}

}  // namespace kiopengl

using namespace kiopengl;

KI_API KtStatus KiOpenGLTexCoordsCreate(_KtOpenGLProcRenContext *context, _KtOpenGLTexCoords **record,
                                        KtBoolean owns_vectors) {
  if (!context || !record) return kBad;
  *record = nullptr;
  // Zeroed memory lets KiOpenGLTexCoordsDestroy take a half-built record, since vectors not yet
  // allocated are null and free ignores them.
  auto *r = static_cast<_KtOpenGLTexCoords *>(std::calloc(1, sizeof(_KtOpenGLTexCoords)));
  if (!r) return kNoMemory;
  r->owns_vectors = owns_vectors ? 1 : 0;
  r->count = context->texcoord_sets;
  // At least one pointer is allocated, because calloc of zero elements may return null and would
  // look like a lack of memory.
  r->vectors = static_cast<KtFloat **>(std::calloc(r->count ? r->count : 1, sizeof(KtFloat *)));
  bool complete = r->vectors != nullptr;
  // Without ownership the pointers stay null, and destroying the record will not free whatever is
  // put there later.
  for (KtNat32 i = 0; complete && r->owns_vectors && i < r->count; ++i)
    complete = (r->vectors[i] = static_cast<KtFloat *>(std::calloc(kVectorWords, sizeof(KtFloat)))) != nullptr;
  if (!complete) {
    KiOpenGLTexCoordsDestroy(context, r);
    return kNoMemory;
  }
  *record = r;
  return 0;
}

KI_API KtStatus KiOpenGLTexCoordsDestroy(_KtOpenGLProcRenContext *, _KtOpenGLTexCoords *record) {
  if (!record) return 0;
  if (record->vectors && record->owns_vectors)
    for (KtNat32 i = 0; i < record->count; ++i) std::free(record->vectors[i]);
  std::free(record->vectors);
  std::free(record);
  return 0;
}

KI_API KtStatus KiOpenGLTexCoordsGet(_KtOpenGLTexCoords *record, KtInt32 kind, _data *value) {
  if (!record || !value) return kBad;
  if (kind != 1) return kUnknownKind;
  value->type = KI_TYPE_POINTER;
  // This is the record's own array, not a copy, so it is valid until the record is destroyed.
  value->value.ptr = record->vectors;
  return 0;
}

KI_API KtStatus KiOpenGLEvaluateTexCoordsInfo(_KtOpenGLProcRenContext *context, const KtPoint *point,
                                              const KtVector *normal, _KtOpenGLTexCoords *record) {
  Vars *v = vars();
  if (!context || !record || !point || !v || !v->shade_context) return kBad;
  // Evaluation runs in a pushed environment with globals reset and the shade context cleared, so
  // nothing from an earlier shader leaks in. The status is held until after the pop, which keeps
  // push and pop paired on failure.
  KiShaderPushEnvironment();
  KiShaderGlobalsReset();
  KiShadeContextClear(v->shade_context);
  const KtStatus s = evaluate_texcoords(context, point, normal, record);
  KiShaderPopEnvironment();
  return s;
}

KI_API KtStatus KiOpenGLEvaluateTexDerivs(_KtOpenGLProcRenContext *context, const KtPoint *points,
                                          const KtVector *normal, const KtFloat *st, _KtOpenGLTexCoords *record) {
  if (!context || !record || !points || !st) return kBad;
  KiShaderPushEnvironment();
  KiShaderGlobalsReset();
  KtFloat steps[2] = {0, 0};
  KtVector directions[2] = {{1, 0, 0}, {0, 1, 0}};
  const KtStatus s = KsShadingVerticesEvaluateTextureDerivatives(points, normal, st, steps, directions);
  KiShaderPopEnvironment();
  // Vector 0 is left alone, and put skips a vector the record does not have.
  put(vector_of(record, kDerivsVector), directions[0]);
  put(vector_of(record, kDerivtVector), directions[1]);
  return s;
}

KI_API KtStatus KiOpenGLSetTexCoordsInfo(_KtOpenGLProcRenContext *context, _KtOpenGLTexCoords *record) {
  if (!context || !record) return kBad;
  if (multitexture()) {
    for (KtNat32 i = 0; i < record->count && i < kTexSpaceSlots; ++i) {
      const _KtGLTexCoordDescriptor *d = context->descriptors ? context->descriptors[i] : nullptr;
      // A set without a descriptor has no known unit, so it is passed over. Of the rest, those
      // with 2 or 3 components are sent.
      if (!d || !record->vectors[i]) continue;
      if (d->components == 2) KS_glMultiTexCoord2fvARB(GL_TEXTURE0_ARB + d->unit, record->vectors[i]);
      if (d->components == 3) KS_glMultiTexCoord3fvARB(GL_TEXTURE0_ARB + d->unit, record->vectors[i]);
    }
  } else if ((context->pass_flags & (kPassPrimTexCoords | kPassCpuTexCoords)) && record->count > 0 &&
             record->vectors[0]) {
    glTexCoord2fv(record->vectors[0]);
  }
  return 0;
}

KI_API KtStatus KiOpenGLProcRenEvalTexCoords(_KtOpenGLProcRenContext *context, const KtPoint *point,
                                             const KtVector *normal, KtFloat *coords, KtNat32 *components) {
  if (!context || !point || !coords || !components) return kBad;
  const KtNat32 spaces = context->textured_spaces;
  // Narrows the pass to entry 0 for this evaluation. The old count is put back before the first
  // return that follows.
  context->textured_spaces = 1;
  _KtOpenGLTexCoords *r = nullptr;
  const KtStatus s = evaluate_fresh(context, point, normal, &r);
  context->textured_spaces = spaces;
  if (!r) return s;
  const KtFloat *v0 = vector_of(r, 0);
  coords[0] = v0 ? v0[0] : 0, coords[1] = v0 ? v0[1] : 0, coords[2] = coords[3] = 0;
  *components = context->descriptors && context->descriptors[0] ? context->descriptors[0]->components : 2;
  KiOpenGLTexCoordsDestroy(context, r);
  return 0;
}

KI_API KtStatus KiOpenGLEvaluateTexCoords(_KtOpenGLProcRenContext *context, const KtPoint *point,
                                          const KtVector *normal, KtNat32 *count, KtFloat (*vectors)[4],
                                          KtNat32 *components) {
  if (!context || !point || !count || !vectors || !components) return kBad;
  _KtOpenGLTexCoords *r = nullptr;
  const KtStatus s = evaluate_fresh(context, point, normal, &r);
  if (!r) return s;
  *count = std::min(r->count, kTexSpaceSlots);
  for (KtNat32 i = 0; i < *count; ++i) {
    // The record was created owning its vectors, so none below its count is null.
    const KtFloat *vi = r->vectors[i];
    vectors[i][0] = vi[0], vectors[i][1] = vi[1], vectors[i][2] = vectors[i][3] = 0;
    components[i] = context->descriptors && context->descriptors[i] ? context->descriptors[i]->components : 2;
  }
  KiOpenGLTexCoordsDestroy(context, r);
  return s;
}

KI_API KtStatus KiOpenGLSetTexCoords(_KtOpenGLProcRenContext *context, KtBoolean single, const KtFloat (*vectors)[4],
                                     const KtBoolean *enabled) {
  if (!context || !vectors || !enabled) return kBad;
  if (single == 1) {
    if (enabled[0]) glTexCoord2fv(vectors[0]);
    return 0;
  }
  if (!multitexture()) return 0;
  // Here the index is itself the texture unit; no descriptor is consulted.
  const KtNat32 spaces = std::min(context->textured_spaces, kTexSpaceSlots);
  for (KtNat32 i = 0; i < spaces; ++i)
    if (enabled[i]) KS_glMultiTexCoord2fvARB(GL_TEXTURE0_ARB + i, vectors[i]);
  return 0;
}
