// Bounds of primitives and of the scene: a primitive's `bounds` property, and the
// module's cached scene box with its valid flag and a lock count that keeps it
// valid across invalidations.

#include "pg_expand.hpp"

namespace {

constexpr KtStatus kNullArgument = 0x10;

void widen(KtFloat *box, const KtFloat *other) {
  for (int a = 0; a < 3; ++a) {
    if (other[2 * a] < box[2 * a]) box[2 * a] = other[2 * a];
    if (other[2 * a + 1] > box[2 * a + 1]) box[2 * a + 1] = other[2 * a + 1];
  }
}

}  // namespace

KtStatus ks_pg_init_bounds(void) {
  PgVars *v = g_pg;
  std::memset(v->scene_bounds, 0, sizeof v->scene_bounds);
  v->scene_bounds_valid = 0;
  v->scene_bounds_locks = 0;
  return 0;
}

void ks_pg_invalidate_bounds(void) {
  PgVars *v = g_pg;
  if (v && v->scene_bounds_locks == 0) v->scene_bounds_valid = 0;
}

KI_API KtStatus KiPrimitiveGetBounds(KtPrim *p, KtFloat *bounds) {
  if (!p || !bounds) return kNullArgument;
  if (pgx::is_composite_type(p) && !pgx::has_prop(p, KI_PRIM_PROPERTY_BOUNDS)) {
    // The union of the members' (zero without members); a member that closes a
    // cycle gives nothing and is reported.
    bool cyclic = false;
    ks_pg_composite_bounds(p, bounds, &cyclic);
    return cyclic ? KI_STATUS_BAD_ARG : 0;
  }
  // A procedural primitive whose bounds do not stand asks its class first.
  if (KtStatus s = 0; ks_pg_procedural_bounds(p, bounds, &s)) return s;
  _data v = ki::data_none();
  KtStatus s = KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &v);
  if (!v.value.ptr) return s | KI_STATUS_BAD_ARG;
  std::memcpy(bounds, v.value.ptr, 6 * sizeof(KtFloat));
  return 0;
}

KI_API KtStatus KiPrimitiveSetBounds(KtPrim *p, const KtFloat *bounds) {
  if (!p || !bounds) return kNullArgument;
  _data v = pg_value(KI_TYPE_FLOAT_PTR, bounds);
  const KtStatus s = KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &v);
  ks_pg_invalidate_bounds();
  return s;
}

KI_API KtStatus KiBoundsSet(const KtFloat *bounds) {
  PgVars *v = g_pg;
  if (!v || !bounds) return KI_STATUS_BAD_ARG;
  std::memcpy(v->scene_bounds, bounds, sizeof v->scene_bounds);
  v->scene_bounds_valid = 1;
  return 0;
}

KI_API KtStatus KiBoundsReset(void) {
  ks_pg_invalidate_bounds();
  return 0;
}

KI_API KtStatus KsBoundsLock(KtBoolean lock) {
  PgVars *v = g_pg;
  if (!v) return 0;
  if (lock)
    ++v->scene_bounds_locks;
  else if (v->scene_bounds_locks > 0)
    --v->scene_bounds_locks;
  return 0;
}

KI_API KtStatus KiBoundsGet(KtFloat *bounds) {
  PgVars *v = g_pg;
  if (!v || !bounds) return KI_STATUS_BAD_ARG;
  if (v->scene_bounds_valid) {
    std::memcpy(bounds, v->scene_bounds, sizeof v->scene_bounds);
    return 0;
  }
  KtStatus s = 0;
  void *context = nullptr;
  _pref *list = nullptr;
  bool render_list = false;
  const KtStatus cs = KiGeometryStateGetContext(nullptr, &context);
  if (cs) {
    s = cs;
  } else if (context == KI_GEOMETRY_CONTEXT_SHADOW) {
    // The render list's calls are the other part's; reached by id so that bounds
    // work whether or not render lists are built into the module.
    using Get = _pref *(*)(void);
    if (auto get = ki::callback<Get>(KI_CB_GEOMETRY_RENDER_LIST_GET)) {
      list = get();
      render_list = true;
    }
  } else {
    s |= KiGeometryStateGetInputList(nullptr, &list);
  }
  if (list) {
    bool first = true, cyclic = false;
    pgx::each_node(list, [&](_pref *node) {
      auto *p = static_cast<KtPrim *>(node->datum);
      KtFloat b[6];
      if (!p || ks_pg_get_prim_bounds(p, b, &cyclic) != 0) return;
      if (first) std::memcpy(v->scene_bounds, b, sizeof b);
      else widen(v->scene_bounds, b);
      first = false;
    });
    v->scene_bounds_valid = 1;
    if (cyclic) s |= KI_STATUS_BAD_ARG;
  } else {
    s |= KI_STATUS_BAD_ARG;
  }
  if (render_list) {
    using Release = KtStatus (*)(void);
    if (auto release = ki::callback<Release>(KI_CB_GEOMETRY_RENDER_LIST_RELEASE)) s |= release();
  }
  std::memcpy(bounds, v->scene_bounds, sizeof v->scene_bounds);
  return s;
}
