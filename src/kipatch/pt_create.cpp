// The public patch creators: each turns a caller's control points into one surface
// primitive of the trimmed-surface machinery and computes, once, what faceting relies
// on (parameter range, box, crease parameters, closed, linear, planar and pole
// flags). Also the trimming calls and face edges made of uv curves, the bases of
// bicubic primitives and the standard cubic bases.

#include <cstring>
#include <initializer_list>
#include <tuple>

#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

/* ---- properties --------------------------------------------------------------------------------------- */

template <typename T> KtStatus set(KtPrim *p, KtNat32 code, const T *value) {
  _data v = ki::data_ptr(const_cast<T *>(value));
  return KiPrimitiveSetProperty(p, code, &v);
}

// The order u min, u max, v min, v max is the same as that of the range arrays given to the crease
// checks.
KtStatus set_range(KtPrim *p, KtDouble u0, KtDouble u1, KtDouble v0, KtDouble v1) {
  const KtDouble r[4] = {u0, u1, v0, v1};
  return set(p, KI_SURF_PROPERTY_UV_BOUND, r);
}

KtStatus set_box(KtPrim *p, bool rational, KtNat32 nu, KtNat32 nv, const KtDouble *grid) {
  KtFloat box[6];
  KtStatus s = KsCMeshGetBound(rational, KtNat16(nu), KtNat16(nv), grid, box);
  // The box is set only when it was computed; after a failure its values are not to be relied on.
  if (!KI_FAILED(s)) s |= set(p, KI_PRIM_PROPERTY_BOUNDS, box);
  return s;
}

// The flag procedure: planar, then closed or linear in each direction, then poles.
KtStatus set_flags(KtPrim *p, bool rational, KtNat32 nu32, KtNat32 nv32, const KtDouble *g, KtNat32 mask) {
  const KtNat16 nu = KtNat16(nu32), nv = KtNat16(nv32);
  KtNat32 flags = 0;
  if (KsCMeshIsPlanar(rational, nu, nv, g)) flags |= KI_SURF_FLAG_PLANAR;
  // Linear is tested only where closed was not found. With the closed bit missing from the mask
  // the closed test is skipped, but the linear one still runs.
  if ((mask & KI_SURF_FLAG_U_CLOSED) && KsCMeshIsUClosed(rational, nu, nv, g))
    flags |= KI_SURF_FLAG_U_CLOSED;
  else if (KsCMeshIsULinear(rational, nu, nv, g))
    flags |= KI_SURF_FLAG_U_LINEAR;
  if ((mask & KI_SURF_FLAG_V_CLOSED) && KsCMeshIsVClosed(rational, nu, nv, g))
    flags |= KI_SURF_FLAG_V_CLOSED;
  else if (KsCMeshIsVLinear(rational, nu, nv, g))
    flags |= KI_SURF_FLAG_V_LINEAR;
  if (mask & KI_SURF_FLAG_POLES) flags |= KsCMeshHasPoles(rational, nu, nv, g);
  // Bits found outside the mask are dropped, so a caller can keep a property from being claimed by
  // leaving its bit out.
  return KiPrimitiveSetSurfaceFlags(p, flags & mask, mask);
}

// Filters the candidate lists and hands the ones left to the primitive; the lists are
// owned arrays (either may be null with count 0).
KtStatus set_creases(KtPrim *p, KtPatch *patch, const KtPatchFuncs *funcs, const KtDouble *range, KtNat32 nu,
                     KtDouble *u, KtNat32 nv, KtDouble *v) {
  // B-spline patches are judged on their control points, other kinds by sampling normals on both
  // sides of a candidate. Either check shrinks nu and nv and packs the arrays in place.
  KtStatus s = patch->kind == KI_PATCH_KIND_BSPLINE
                   ? KsCheckPatchDiscontinuities(reinterpret_cast<KtBSplinePatch *>(patch), range, &nu, u, &nv, v)
                   : KsCheckPatchDiscontinuitiesOld(patch, funcs, range, &nu, u, &nv, v);
  for (auto [count, values, count_code, array_code] :
       {std::tuple{nu, u, KI_SURF_PROPERTY_NUM_U_DISC, KI_SURF_PROPERTY_U_DISC},
        std::tuple{nv, v, KI_SURF_PROPERTY_NUM_V_DISC, KI_SURF_PROPERTY_V_DISC}}) {
    if (!values) continue;
    // An empty list sets no property, and after any failure the remaining list is released rather
    // than set.
    if (!count || KI_FAILED(s)) {
      KiDeallocate(values);
      continue;
    }
    s |= set(p, count_code, &count);
    // The property receives the address of the array pointer. Once it is accepted the array
    // belongs to the primitive; when it is refused it is freed here, so callers of set_creases
    // never free the lists.
    const KtStatus taken = set(p, array_code, &values);
    if (KI_FAILED(taken)) KiDeallocate(values);
    s |= taken;
  }
  return s;
}

// k / count for k = 1 .. count - 1, or null when there are none.
KtDouble *even_candidates(KtNat32 count, bool &failed) {
  // Four patches give 0.25, 0.5 and 0.75. Null with `failed` untouched means there are no inner
  // borders, so the caller must start `failed` as false to tell that from a failed allocation.
  if (count < 2) return nullptr;
  auto *a = static_cast<KtDouble *>(KiAllocate((count - 1) * sizeof(KtDouble)));
  failed = !a;
  for (KtNat32 k = 1; a && k < count; ++k) a[k - 1] = KtDouble(k) / count;
  return a;
}

KtDouble *copy_points(bool rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) {
  // Checked before the casts, which would otherwise turn 65537 into 1.
  if (nu > 0xFFFFu || nv > 0xFFFFu) return nullptr;
  return KsCMeshCreate(rational, KtNat16(nu), KtNat16(nv), points);
}

KtNat16 kind_flags(bool rational) { return rational ? KI_PATCH_FLAG_RATIONAL : 0; }

// The primitive of a record; a failing creation destroys the record.
KtPrim *primitive(KtSurfaceClass *c, void *record, KtSurfDestroyFunc destroy) {
  // A missing class is handled like a failed creation, so after a null result the caller must not
  // touch the record or the grid it owns.
  KtPrim *p = c ? KiPrimitiveCreateSurface(c, record) : nullptr;
  if (!p) destroy(record);
  return p;
}

// Returns null so that creators can leave with one statement once the primitive owns the record.
KtPrim *fail(KtPrim *p) {
  KiPrimitiveDestroy(p);
  return nullptr;
}

/* ---- meshes -------------------------------------------------------------------------------------------------- */

KtPrim *mesh_primitive(bool cubic, bool rational, KtNat32 nu, KtNat32 u_step, bool u_wrap, KtNat32 nv, KtNat32 v_step,
                       bool v_wrap, const KtDouble *points) {
  KtDouble *grid = copy_points(rational, nu, nv, points);
  if (!grid) return nullptr;
  KtPatchMesh *m = ks_pt_build_mesh(cubic, rational, nu, u_step, u_wrap, nv, v_step, v_wrap, grid);
  // The build did not take the grid, so it is freed here; once a mesh exists, the grid is released
  // with it.
  if (!m) {
    KiDeallocate(grid);
    return nullptr;
  }
  KtPrim *p = primitive(KsPatchMeshClass(), m, KsPatchMeshFuncs()->destroy);
  if (!p) return nullptr;
  KtStatus s = set_range(p, 0, 1, 0, 1);
  bool failed_u = false, failed_v = false;
  // The inner borders between sub-patches are the crease candidates, since the mesh spreads its
  // patches evenly over 0 to 1.
  KtDouble *u = even_candidates(m->header.nu, failed_u), *v = even_candidates(m->header.nv, failed_v);
  // Neither list has been handed over yet, so both are released here.
  if (failed_u || failed_v) {
    if (u) KiDeallocate(u);
    if (v) KiDeallocate(v);
    return fail(p);
  }
  const KtDouble range[4] = {0, 1, 0, 1};
  // Both lists pass to set_creases here and must not be used afterwards.
  if (u || v)
    s |= set_creases(p, &m->header, KsPatchMeshFuncs(), range, u ? m->header.nu - 1u : 0, u,
                     v ? m->header.nv - 1u : 0, v);
  s |= set_box(p, rational, nu, nv, grid);
  // For cubic meshes the closed flags come from the wrap arguments alone, and only those two bits
  // are in the mask. No linear, planar or pole flags are set.
  if (cubic) {
    const KtNat32 flags = (u_wrap ? KI_SURF_FLAG_U_CLOSED : 0) | (v_wrap ? KI_SURF_FLAG_V_CLOSED : 0);
    s |= KiPrimitiveSetSurfaceFlags(p, flags, KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED);
  } else {
    // Closed where the mesh wraps; otherwise linear where the grid is, then planar and poles.
    KtNat32 flags = 0;
    if (u_wrap)
      flags |= KI_SURF_FLAG_U_CLOSED;
    else if (KsCMeshIsULinear(rational, KtNat16(nu), KtNat16(nv), grid))
      flags |= KI_SURF_FLAG_U_LINEAR;
    if (v_wrap)
      flags |= KI_SURF_FLAG_V_CLOSED;
    else if (KsCMeshIsVLinear(rational, KtNat16(nu), KtNat16(nv), grid))
      flags |= KI_SURF_FLAG_V_LINEAR;
    if (KsCMeshIsPlanar(rational, KtNat16(nu), KtNat16(nv), grid)) flags |= KI_SURF_FLAG_PLANAR;
    flags |= KsCMeshHasPoles(rational, KtNat16(nu), KtNat16(nv), grid);
    s |= KiPrimitiveSetSurfaceFlags(p, flags, 0xFFFu);
  }
  return KI_FAILED(s) ? fail(p) : p;
}

/* ---- bases ------------------------------------------------------------------------------------------------------ */

// The bicubic record or mesh of a primitive whose surface is bicubic, or null.
KtPatch *bicubic_data(KtPrim *p) {
  // The low four bits of the flags hold the primitive's type.
  if (!p || (KiPrimitiveGetFlags(p) & 0xFu) != KI_PRIM_TYPE_SURFACE) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_DATA, &v)) || !v.value.ptr) return nullptr;
  // The property gives the address where the record pointer is kept, hence the second dereference.
  auto *patch = *static_cast<KtPatch **>(v.value.ptr);
  // The kind is tested as a bit, so a single patch and a mesh of patches both pass; callers look
  // at KI_PATCH_KIND_MESH before casting.
  return patch && (patch->kind & KI_PATCH_KIND_BICUBIC) ? patch : nullptr;
}

/* ---- trimming ---------------------------------------------------------------------------------------------------- */

// Adds the loop; a missing edge removes the primitive's face loops instead.
KtStatus finish_loop(KtPrim *p, KtSfFaceLoop *loop, bool complete, KtStatus s) {
  // The unfinished loop was never added, so it is destroyed here. kBad is merged in because append
  // reports a missing edge only through `complete`.
  if (!complete) {
    if (loop) KiFaceLoopDestroy(loop);
    return s | KiPrimitiveAddFaceLoop(p, nullptr) | kBad;
  }
  if (!loop) return s;  // an empty loop adds nothing and keeps the face's other loops
  const KtStatus added = KiPrimitiveAddFaceLoop(p, loop);
  // A refused loop is still owned here.
  if (KI_FAILED(added)) KiFaceLoopDestroy(loop);
  return s | added;
}

KtStatus append(KtSfFaceLoop **loop, KtSfFaceEdge *edge, bool &complete) {
  // A null edge means its creation failed. The flag stops the caller's loop, and finish_loop turns
  // it into an error status.
  if (!edge) {
    complete = false;
    return 0;
  }
  const KtStatus s = KiFaceLoopAddFaceEdge(loop, edge);
  if (KI_FAILED(s)) complete = false;
  return s;
}

}  // namespace

/* ---- creators ------------------------------------------------------------------------------------------------------ */

KI_API KtPrim *KiPrimitiveCreateBiLinearPatch(KtNat32 rational, const KtDouble *points) {
  KtDouble *grid = points ? copy_points(rational, 2, 2, points) : nullptr;
  if (!grid) return nullptr;
  KtPatch *b = KsBiLinearPatchCreate(kind_flags(rational), grid);
  if (!b) {
    KiDeallocate(grid);
    return nullptr;
  }
  KtPrim *p = primitive(KsBiLinearPatchClass(), b, KsBiLinearPatchFuncs()->destroy);
  if (!p) return nullptr;
  KtStatus s = set_range(p, 0, 1, 0, 1) | set_box(p, rational, 2, 2, grid);
  // Two points in each direction are always linear, so these flags need no test.
  KtNat32 flags = KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR;
  if (KsCMeshIsPlanar(rational, 2, 2, grid)) flags |= KI_SURF_FLAG_PLANAR;
  // Planar and pole bits enter the mask only when they were found, so this call does not mention
  // them otherwise.
  KtNat32 mask = flags;
  if (const KtNat32 poles = KsCMeshHasPoles(rational, 2, 2, grid)) {
    flags |= poles;
    mask |= KI_SURF_FLAG_POLES;
  }
  s |= KiPrimitiveSetSurfaceFlags(p, flags, mask);
  return KI_FAILED(s) ? fail(p) : p;
}

KI_API KtPrim *KiPrimitiveCreateBiLinearMesh(KtNat32 rational, KtNat32 nu, KtNat32 u_wrap, KtNat32 nv, KtNat32 v_wrap,
                                             const KtDouble *points) {
  // With fewer than two points a direction has no span; for 0 points the unwrapped count in
  // ks_pt_mesh_count would wrap round.
  if (nu < 2 || nv < 2 || !points) return nullptr;
  return mesh_primitive(false, rational, nu, 1, u_wrap, nv, 1, v_wrap, points);
}

KI_API KtPrim *KiPrimitiveCreateBiCubicPatch(KtNat32 rational, const KtDouble *points) {
  KtDouble *grid = points ? copy_points(rational, 4, 4, points) : nullptr;
  if (!grid) return nullptr;
  KtBiCubicPatch *b = KsBiCubicPatchCreate(kind_flags(rational), nullptr, nullptr, grid);
  if (!b) {
    KiDeallocate(grid);
    return nullptr;
  }
  KtPrim *p = primitive(KsBiCubicPatchClass(), b, KsBiCubicPatchFuncs()->destroy);
  if (!p) return nullptr;
  const KtStatus s = set_range(p, 0, 1, 0, 1) | set_box(p, rational, 4, 4, grid);
  return KI_FAILED(s) ? fail(p) : p;
}

KI_API KtPrim *KiPrimitiveCreateBiCubicMesh(KtNat32 rational, KtNat32 nu, KtNat32 u_step, KtNat32 u_wrap, KtNat32 nv,
                                            KtNat32 v_step, KtNat32 v_wrap, const KtDouble *points) {
  // A step of 0 would lead to a division by zero in ks_pt_mesh_count.
  if (nu < 4 || nv < 4 || u_step < 1 || v_step < 1 || !points) return nullptr;
  // An unwrapped grid must end exactly on a patch: with step 3, 10 points fit and 11 do not, as 7
  // % 3 is 1. A step of 1 fits any count.
  if (u_step >= 2 && !u_wrap && (nu - 4) % u_step) return nullptr;
  if (v_step >= 2 && !v_wrap && (nv - 4) % v_step) return nullptr;
  return mesh_primitive(true, rational, nu, u_step, u_wrap, nv, v_step, v_wrap, points);
}

KI_API KtPrim *KiPrimitiveCreateBezierPatch(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) {
  if (nu < 2 || nv < 2 || !points) return nullptr;
  KtDouble *grid = copy_points(rational, nu, nv, points);
  if (!grid) return nullptr;
  // copy_points has already refused counts above 0xFFFF, so the narrowing loses nothing.
  KtBSplinePatch *b = KsBezierPatchCreate(kind_flags(rational), KtNat16(nu), KtNat16(nv), grid);
  if (!b) {
    KiDeallocate(grid);
    return nullptr;
  }
  KtPrim *p = primitive(KsBezierPatchClass(), b, KsBezierPatchFuncs()->destroy);
  if (!p) return nullptr;
  KtStatus s = set_range(p, 0, 1, 0, 1) | set_box(p, rational, nu, nv, grid);
  s |= set_flags(p, rational, nu, nv, grid, 0xFFFu);
  return KI_FAILED(s) ? fail(p) : p;
}

// Copies the caller's data into a record, clamps the range, then sets range, creases, box and
// flags. Until the record exists the copies are freed one by one; afterwards they go with the
// record, and later with the primitive.
KI_API KtPrim *KiPrimitiveCreateBSplinePatch(KtNat32 rational, KtNat32 nu, KtNat32 u_order, const KtDouble *u_knots,
                                             KtDouble u_min, KtDouble u_max, KtNat32 nv, KtNat32 v_order,
                                             const KtDouble *v_knots, KtDouble v_min, KtDouble v_max,
                                             const KtDouble *points) {
  if (nu < 2 || u_order < 2 || u_order > nu || !u_knots || nv < 2 || v_order < 2 || v_order > nv || !v_knots ||
      !points || nu > 0xFFFFu || nv > 0xFFFFu)
    return nullptr;
  // A range running backwards is refused, except by an amount that same() treats as equal.
  if ((u_min > u_max && !same(u_min, u_max)) || (v_min > v_max && !same(v_min, v_max))) return nullptr;
  // A spline is fully defined only between these knots. For 7 points of order 4 and knots 0 0 0 0
  // 1 1 1 2 2 2 2 they are indices 3 and 7, so the range is 0 to 2.
  const KtDouble u_lo = u_knots[u_order - 1], u_hi = u_knots[nu], v_lo = v_knots[v_order - 1], v_hi = v_knots[nv];
  u_min = std::max(u_min, u_lo);
  u_max = std::min(u_max, u_hi);
  v_min = std::max(v_min, v_lo);
  v_max = std::min(v_max, v_hi);
  KtDouble *tu = KsCopyKnotVector(nu + u_order, u_knots), *tv = KsCopyKnotVector(nv + v_order, v_knots);
  KtDouble *grid = copy_points(rational, nu, nv, points);
  KtBSplinePatch *b = tu && tv && grid ? KsBSplinePatchCreate(kind_flags(rational), KtNat16(nu), KtNat16(u_order), tu,
                                                              KtNat16(nv), KtNat16(v_order), tv, grid)
                                       : nullptr;
  // Reached when any of the three copies or the record itself failed; whichever copies were made
  // are released.
  if (!b) {
    for (KtDouble *x : {tu, tv, grid})
      if (x) KiDeallocate(x);
    return nullptr;
  }
  KtPrim *p = primitive(KsBSplinePatchClass(), b, KsBSplinePatchFuncs()->destroy);
  if (!p) return nullptr;
  KtStatus s = set_range(p, u_min, u_max, v_min, v_max);
  KtDouble *u = nullptr, *v = nullptr;
  const KtNat32 cu = KsBSplineKnotDiscontinuities(KtNat16(nu), KtNat16(u_order), tu, u_min, u_max, &u);
  const KtNat32 cv = KsBSplineKnotDiscontinuities(KtNat16(nv), KtNat16(v_order), tv, v_min, v_max, &v);
  // A count without an array means the list could not be delivered, and leaving it out would hide
  // creases.
  if ((cu && !u) || (cv && !v)) {
    if (u) KiDeallocate(u);
    if (v) KiDeallocate(v);
    return fail(p);
  }
  const KtDouble range[4] = {u_min, u_max, v_min, v_max};
  if (cu || cv) s |= set_creases(p, &b->header, KsBSplinePatchFuncs(), range, cu, u, cv, v);
  s |= set_box(p, rational, nu, nv, grid);
  // A range end strictly inside the knot range cannot close or collapse that border.
  KtNat32 mask = 0xFFFu;
  // The grid tests compare the outer rows and columns, which are the surface's border only where
  // the range reaches the end of the knots. With knots running 0 to 2 and u_max 1.5, u1 is false
  // and the u closed bit leaves the mask.
  const bool u0 = same(u_min, u_lo), u1 = same(u_max, u_hi), v0 = same(v_min, v_lo), v1 = same(v_max, v_hi);
  if (u0 != u1) mask &= ~KI_SURF_FLAG_U_CLOSED;
  if (!u0 && !u1) mask &= ~(KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_POLE_U_MIN | KI_SURF_FLAG_POLE_U_MAX);
  if (v0 != v1) mask &= ~KI_SURF_FLAG_V_CLOSED;
  if (!v0 && !v1) mask &= ~(KI_SURF_FLAG_V_CLOSED | KI_SURF_FLAG_POLE_V_MIN | KI_SURF_FLAG_POLE_V_MAX);
  s |= set_flags(p, rational, nu, nv, grid, mask);
  return KI_FAILED(s) ? fail(p) : p;
}

/* ---- face edges and trimming ------------------------------------------------------------------------------------------ */

KI_API KtSfFaceEdge *KiFaceEdgeCreateLinear(KtNat32 n, const KtDouble *params, const KtDouble *uv) {
  if (n < 2 || !uv) return nullptr;
  KtDouble *even = nullptr;
  // Without parameters they are spread evenly from 0 to 1: five points get 0, 0.25, 0.5, 0.75 and
  // 1. The n < 2 test above keeps n - 1 from being 0.
  if (!params) {
    even = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
    if (!even) return nullptr;
    const KtDouble step = 1.0 / (n - 1);
    for (KtNat32 i = 0; i < n; ++i) even[i] = i * step;
    params = even;
  }
  KtPieceWiseLine2d *c = KsPieceWiseLine2dCreate(n, params, uv);
  KtSfFaceEdge *e = nullptr;
  // A single segment has no inner joint, so it gets no crease list and is not closed.
  if (c && n == 2) {
    e = KiFaceEdgeCreate(KsPieceWiseLine2dClass(), c, params[0], params[1], 0, 1, 0, nullptr);
  } else if (c) {
    // uv holds pairs, so the last point starts at 2 * (n - 1): for 4 points that is elements 6 and
    // 7.
    const bool closed = same(uv[0], uv[2 * (n - 1)]) && same(uv[1], uv[2 * (n - 1) + 1]);
    KtNat32 count = n - 2;
    // Too many inner points are treated like a failed allocation: the curve is destroyed and the
    // result is null.
    KtDouble *inner = n - 2 <= 0xFFFFu ? static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble))) : nullptr;
    if (inner) {
      std::memcpy(inner, params + 1, count * sizeof(KtDouble));
      // Each inner joint is a candidate; the check lowers count to the ones that remain, at the
      // front of inner.
      KsCheckCurve2dDiscontinuities(c, KsPieceWiseLine2dFuncs(), params[0], params[n - 1], &count, inner);
      e = KiFaceEdgeCreate(KsPieceWiseLine2dClass(), c, params[0], params[n - 1], closed, 1, count, inner);
      KiDeallocate(inner);
    } else {
      KsPieceWiseLine2dDestroy(c);
      c = nullptr;
    }
  }
  if (even) KiDeallocate(even);
  return e;
}

KI_API KtSfFaceEdge *KiFaceEdgeCreateBSpline(KtNat32 rational, KtNat32 n, KtNat32 order, const KtDouble *knots,
                                             KtDouble t_min, KtDouble t_max, const KtDouble *points) {
  if (n < 2 || order < 2 || n < order || n > 0xFFFFu || !knots || !points) return nullptr;
  // The interval may pass the ends of the knot vector only by what same() allows.
  if (t_min < knots[0] && !same(t_min, knots[0])) return nullptr;
  if (t_max > knots[n + order - 1] && !same(t_max, knots[n + order - 1])) return nullptr;
  KtBSplineCurve2d *c = KsBSplineCurve2dCreate(rational, KtNat16(n), KtNat16(order), knots, points);
  if (!c) return nullptr;
  const KtCurve2dFuncs *f = KsBSplineCurve2dFuncs();
  KtDouble *discs = nullptr;
  KtNat32 count = KsBSplineKnotDiscontinuities(KtNat16(n), KtNat16(order), c->knots, t_min, t_max, &discs);
  if (count && !discs) {
    KsBSplineCurve2dDestroy(c);
    return nullptr;
  }
  if (count) KsCheckCurve2dDiscontinuities(c, f, t_min, t_max, &count, discs);
  KtDouble a[2], b[2];
  // Closed is judged on the points at t_min and t_max, not on the end control points, as the
  // interval may cover just part of the curve. The && order keeps a and b unread unless both
  // evaluations succeeded.
  const bool closed = f->point(c, t_min, a) == 0 && f->point(c, t_max, b) == 0 && same(a[0], b[0]) && same(a[1], b[1]);
  KtSfFaceEdge *e = KiFaceEdgeCreate(KsBSplineCurve2dClass(), c, t_min, t_max, closed, 0, count, discs);
  if (discs) KiDeallocate(discs);
  return e;
}

// Each loop is a run of uv points. With loops 0 the primitive is left as it is and the status is
// 0.
KI_API KtStatus KiPrimitiveLinearTrimming(KtPrim *p, KtNat32 loops, const KtNat32 *counts, const KtDouble *uv) {
  if (!p || (loops && (!counts || !uv))) return kBad;
  KtStatus s = 0;
  const KtDouble *at = uv;
  for (KtNat32 l = 0; l < loops; ++l) {
    const KtNat32 m = counts[l];
    if (m < 2) {
      // Too few points for an edge: the loop is skipped, the others are kept.
      s |= kBad;
      // The cursor must still pass the skipped points, or the following loops would start in the
      // wrong place.
      at += 2 * std::size_t(m);
      continue;
    }
    KtSfFaceLoop *loop = nullptr;
    bool complete = true;
    // m points give m - 1 edges, with edge k running over parameters k - 1 to k. No edge joins the
    // last point to the first, so a closed loop has to repeat its first point.
    for (KtNat32 k = 1; k < m && complete; ++k) {
      const KtDouble t[2] = {KtDouble(k - 1), KtDouble(k)};
      s |= append(&loop, KiFaceEdgeCreateLinear(2, t, at + 2 * (k - 1)), complete);
    }
    s = finish_loop(p, loop, complete, s);
    // A failed edge ends the whole call; loops after it are not processed.
    if (!complete) return s;
    at += 2 * std::size_t(m);
  }
  return s;
}

KI_API KtStatus KiPrimitiveBSplineTrimming(KtPrim *p, KtNat32 rational, KtNat32 loops, const KtNat32 *curve_counts,
                                           const KtNat32 *point_counts, const KtNat32 *orders, const KtDouble *knots,
                                           const KtDouble *t_mins, const KtDouble *t_maxs, const KtDouble *points) {
  if (!p) return kBad;
  if (loops && (!curve_counts || !point_counts || !orders || !knots || !t_mins || !t_maxs || !points)) return kBad;
  KtStatus s = 0;
  KtNat32 curve = 0;
  for (KtNat32 l = 0; l < loops; ++l) {
    KtSfFaceLoop *loop = nullptr;
    bool complete = true;
    // curve runs on across loops, since the per-curve arrays are one flat list; only c restarts
    // with each loop.
    for (KtNat32 c = 0; c < curve_counts[l] && complete; ++c, ++curve) {
      const KtNat32 n = point_counts[curve], k = orders[curve];
      s |= append(&loop, KiFaceEdgeCreateBSpline(rational, n, k, knots, t_mins[curve], t_maxs[curve], points),
                  complete);
      // Knots and points of all curves lie end to end: a curve with 5 points of order 4 uses 9
      // knots, and 15 doubles of points when rational or 10 when not.
      knots += n + k;
      points += std::size_t(n) * (rational ? 3 : 2);
    }
    s = finish_loop(p, loop, complete, s);
    if (!complete) return s;
  }
  return s;
}

/* ---- bases ------------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiPrimitiveSetBases(KtPrim *p, const KtDouble *u_basis, const KtDouble *v_basis) {
  KtPatch *patch = bicubic_data(p);
  if (!patch || !u_basis || !v_basis) return kBad;
  // The mesh bit decides which record type the pointer really has, so it must be tested before
  // either cast.
  if (patch->kind & KI_PATCH_KIND_MESH) return KsPatchMeshSetBases(reinterpret_cast<KtPatchMesh *>(patch), u_basis, v_basis);
  return KsBiCubicPatchSetBases(reinterpret_cast<KtBiCubicPatch *>(patch), u_basis, v_basis);
}

KI_API KtStatus KiPrimitiveGetBases(KtPrim *p, const KtDouble **u_basis, const KtDouble **v_basis) {
  KtPatch *patch = bicubic_data(p);
  if (!patch || !u_basis || !v_basis) return kBad;
  if (patch->kind & KI_PATCH_KIND_MESH) return KsPatchMeshGetBases(reinterpret_cast<KtPatchMesh *>(patch), u_basis, v_basis);
  return KsBiCubicPatchGetBases(reinterpret_cast<KtBiCubicPatch *>(patch), u_basis, v_basis);
}

KI_API KtStatus KiGetStandardCubicBasis(KtNat32 id, const KtDouble **basis) {
  // id is unsigned, so the upper bound is the only one needed to stay inside the table. The caller
  // receives a pointer to the shared table itself and must not free it.
  if (id > KI_CUBIC_BASIS_HERMITE || !basis) return kBad;
  *basis = kStandardBases[id];
  return 0;
}
