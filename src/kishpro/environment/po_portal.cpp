// The portal light's record: the wrapped "sun" or "distant" light with the cache of
// its values that tells which of them changed, the portal primitive, the copies made
// for renders, and the expansion mode that lets the shading tell a primitive expanded
// from the portal.
//
// While bit 0x8000 of the geometry's expansion mode (control 0x20009) is set, every
// primitive an expansion makes gets an ancestor list naming what it was expanded
// from. Each record that set up its portal counts once; the first count saves the
// mode and adds the bit, the last one gone restores the saved mode. The count changes
// under the module's portal lock.

#include <cstddef>
#include <cstring>

#include "ki_geom_expand.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "po_internal.h"
#include "environment/po_portal.h"

namespace po {
namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;             // 0x40000012
// Answer for an argument id that this record does not handle.
constexpr KtStatus kNotMine = KI_STATUS_ERROR | KI_COND_NOT_AVAILABLE;    // 0x40000102
// Populate's answer while the portal primitive or the light has not been set yet.
constexpr KtStatus kIncomplete = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;  // 0x20000102
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kLockFailed = KI_STATUS_FAIL;
constexpr KtBitfield kExpandAncestors = KI_EXPAND_ANCESTORS;  // 0x8000
constexpr const char *kSun = "sun", *kDistant = "distant";

// Records counted and the expansion mode before the first.
KtNat32 g_expmode_changes = 0;
// Meaningful only while g_expmode_changes is above zero: written by the first count and read when
// the last one goes.
KtBitfield g_orig_expand_mode = 0;

/* ---- the cache of the wrapped light ----------------------------------------------------------- */

enum class Value { scalar, word, vector, pointer };
// Which wrapped lights have the argument; mark_changes skips rows that do not fit the light at
// hand.
enum class Kinds { not_sun, sun, all };
// One cached argument: its name on the light, the bit it raises in the record's changes, and where
// the record keeps the last value. The value kind must match the field at the offset, because
// differs and keep cast the raw address by it and nothing else checks the type.
struct Cached {
  const char *name;
  KtNat32 bit;
  Kinds kinds;
  Value value;
  std::size_t offset;
};
#define PO_AT(field) offsetof(_KtLightPortal, field)
constexpr Cached kDistantValues[] = {
    {"location", 0x8, Kinds::not_sun, Value::vector, PO_AT(location)},
    {"to", 0x10, Kinds::not_sun, Value::vector, PO_AT(to)},
};
// "time" and "sky type" are cached as pointers, so the comparison is of addresses and not of what
// they point to.
constexpr Cached kSunValues[] = {
    {"altitude", 0x20, Kinds::sun, Value::scalar, PO_AT(altitude)},
    {"azimuth", 0x40, Kinds::sun, Value::scalar, PO_AT(azimuth)},
    {"north", 0x80, Kinds::sun, Value::vector, PO_AT(north)},
    {"up", 0x100, Kinds::sun, Value::vector, PO_AT(up)},
    {"mode", 0x200, Kinds::sun, Value::word, PO_AT(mode)},
    {"latitude", 0x400, Kinds::sun, Value::scalar, PO_AT(latitude)},
    {"longitude", 0x800, Kinds::sun, Value::scalar, PO_AT(longitude)},
    {"time", 0x1000, Kinds::sun, Value::pointer, PO_AT(time)},
    {"sky type", 0x2000, Kinds::sun, Value::pointer, PO_AT(sky_type)},
};
// Read for both kinds of light, after the kind's own table. The colour goes through the vector
// case, which handles it as three floats.
constexpr Cached kCommonValues[] = {
    {"intensity", 0x4000, Kinds::all, Value::scalar, PO_AT(intensity)},
    {"intensity units", 0x8000, Kinds::all, Value::word, PO_AT(intensity_units)},
    {"colour", kPortalChangeColour, Kinds::all, Value::vector, PO_AT(colour)},
    {"colour temperature", 0x20000, Kinds::all, Value::scalar, PO_AT(colour_temperature)},
    {"shadows", 0x40000, Kinds::all, Value::word, PO_AT(shadows)},
    {"shadow type", 0x80000, Kinds::all, Value::word, PO_AT(shadow_type)},
    {"shadow transparency", 0x100000, Kinds::all, Value::word, PO_AT(shadow_transparency)},
    {"shadow acceleration", 0x200000, Kinds::all, Value::word, PO_AT(shadow_acceleration)},
    {"shadow resolution", 0x400000, Kinds::all, Value::word, PO_AT(shadow_resolution)},
    {"shadow quality", 0x800000, Kinds::all, Value::word, PO_AT(shadow_quality)},
    {"shadow softness", 0x1000000, Kinds::all, Value::scalar, PO_AT(shadow_softness)},
    {"shadow tolerance", 0x2000000, Kinds::all, Value::scalar, PO_AT(shadow_tolerance)},
    {"scattering", 0x4000000, Kinds::all, Value::word, PO_AT(scattering)},
};
#undef PO_AT

void *field_of(KtLightPortal *r, const Cached &c) { return reinterpret_cast<char *>(r) + c.offset; }

// Whether the light's current value differs from the cached one.
bool differs(KtLightPortal *r, const Cached &c, const _data &now) {
  const void *field = field_of(r, c);
  switch (c.value) {
    case Value::scalar: return floats_differ(*static_cast<const KtFloat *>(field), now.value.flt);
    case Value::word: return *static_cast<const KtNat32 *>(field) != now.value.nat32;
    case Value::vector: return vectors_differ(*static_cast<const KtVector *>(field), now.value.vector);
    case Value::pointer: return *static_cast<void *const *>(field) != now.value.ptr;
  }
  // Reached only by a value kind outside the enumeration, which then counts as changed.
  return true;
}

void keep(KtLightPortal *r, const Cached &c, const _data &now) {
  void *field = field_of(r, c);
  switch (c.value) {
    case Value::scalar: *static_cast<KtFloat *>(field) = now.value.flt; break;
    case Value::word: *static_cast<KtNat32 *>(field) = now.value.nat32; break;
    case Value::vector: *static_cast<KtVector *>(field) = now.value.vector; break;
    case Value::pointer: *static_cast<void **>(field) = now.value.ptr; break;
  }
}

// Reads every value of the table into the cache; the first failing read ends it.
template <std::size_t N> KtStatus cache_values(KtLightPortal *r, const Cached (&table)[N]) {
  for (const Cached &c : table) {
    _data now = ki::data_none();
    // Any nonzero status ends the loop, a warning included. Rows read before it have already
    // replaced their cached values.
    if (const KtStatus s = KiShaderGetArg(r->light, c.name, &now)) return s;
    keep(r, c, now);
  }
  return 0;
}

// Sets a bit for every value of the table that moved since the last populate.
template <std::size_t N> KtStatus mark_changes(KtLightPortal *r, const Cached (&table)[N], bool sun) {
  for (const Cached &c : table) {
    // With sun false the rows marked sun are passed over, and with sun true those marked not_sun;
    // rows marked all are compared either way.
    if ((c.kinds == Kinds::sun && !sun) || (c.kinds == Kinds::not_sun && sun)) continue;
    _data now = ki::data_none();
    if (const KtStatus s = KiShaderGetArg(r->light, c.name, &now)) return s;
    // Bits only gather here and the cache is left alone, so a value that moves and then moves back
    // before the next populate keeps its bit.
    if (differs(r, c, now)) r->changes |= c.bit;
  }
  return 0;
}

KtStatus portal_common_populate(KtLightPortal *r) { return cache_values(r, kCommonValues); }

/* ---- kinds and methods ------------------------------------------------------------------------------- */

PortalMethods methods_of(const char *prototype) {
  // Stays empty when the probe cannot be made or has no shader data, so a caller may get null
  // methods.
  PortalMethods m{};
  // A throwaway light of the wanted prototype, made only to ask for its methods; the pointers stay
  // in use after it is destroyed.
  KtShader *probe = KiShaderCreate(KI_SHADER_CLASS_LIGHT, prototype);
  if (!probe) return m;
  if (const auto *l = static_cast<const KtGenericLight *>(KsShaderGetShaderData(probe))) {
    m.create_context = reinterpret_cast<DistantContextMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    m.create_map = reinterpret_cast<DistantMapMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
    m.destroy_map = reinterpret_cast<DistantMapMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  }
  KiShaderDestroy(probe);
  return m;
}

// The kind of the light by its prototype's whole name.
KtStatus light_kind(KtShader *light, KtNat16 *kind) {
  *kind = KI_PORTAL_KIND_NONE;
  _data name = ki::data_none();
  KtShaderProto *p = KiShaderGetShaderPrototype(light);
  const KtStatus s = p ? KiShaderPrototypeGetArg(p, "KSD:name", nullptr, &name) : kBad;
  if (KI_FAILED(s)) return s;
  const char *text = name.value.string;
  if (!text) return kBad;
  // The whole name must match: a name that merely begins with "sun" is refused with kBad, and the
  // kind stays KI_PORTAL_KIND_NONE.
  if (std::strcmp(text, kSun) == 0)
    *kind = KI_PORTAL_KIND_SUN;
  else if (std::strcmp(text, kDistant) == 0)
    *kind = KI_PORTAL_KIND_DISTANT;
  else
    return kBad;
  return 0;
}

/* ---- the expansion mode -------------------------------------------------------------------------------- */

// The module's portal lock for a scope; a lock that cannot be taken or released
// adds status 2.
class PortalLock {
 public:
  // The status must outlive the lock, because the destructor may write to it; callers therefore
  // declare the status first.
  explicit PortalLock(KtStatus *status) : status_(status) {
    const Context *c = context();
    lock_ = c ? c->portal_lock : nullptr;
    KtStatus s = 0;
    if (lock_) KiThreadDebugLock(lock_, &s);
    if (!lock_ || s) {
      *status_ |= kLockFailed;
      // Forgetting the lock makes held() false and keeps the destructor from releasing what was
      // never taken.
      lock_ = nullptr;
    }
  }
  ~PortalLock() {
    KtStatus s = 0;
    if (lock_) KiThreadDebugUnlock(lock_, &s);
    if (s) *status_ |= kLockFailed;
  }
  // A copy would release the same lock a second time.
  PortalLock(const PortalLock &) = delete;
  PortalLock &operator=(const PortalLock &) = delete;
  bool held() const { return lock_ != nullptr; }

 private:
  KtStatus *status_;
  KtThreadLock lock_;
};

// Counts the record at most once, however often it is populated; the counted flag is what
// portal_uncount later relies on.
KtStatus portal_count(KtLightPortal *r) {
  if (r->counted) return 0;
  KtStatus s = 0;
  PortalLock lock(&s);
  if (!lock.held()) return s;
  // Later records find the bit already set and only raise the count. With a mode of 0x3, the first
  // record sets 0x8003 and the removal of the last one writes 0x3 back.
  if (g_expmode_changes == 0) {
    _data mode = ki::data_none();
    if (const KtStatus got = KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &mode); KI_FAILED(got)) return s | got;
    _data with = ki::data_bits(mode.value.bits | kExpandAncestors);
    if (const KtStatus set = KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &with); KI_FAILED(set)) return s | set;
    // Saved only after both control calls went through. A failure before this leaves the count at
    // zero and the record uncounted, so the next attempt starts afresh.
    g_orig_expand_mode = mode.value.bits;
  }
  ++g_expmode_changes;
  r->counted = 1;
  return s;
}

/* ---- ancestors --------------------------------------------------------------------------------------- */

bool names(_pref *list, const KtPrim *prim) {
  if (!list) return false;
  _pref *n = list;
  // The list is circular, so the walk ends on coming back to the first node, not on a null link.
  do {
    if (n->datum == prim) return true;
    n = n->next;
  } while (n != list);
  return false;
}

// The primitive's ancestor list with the primitive itself at its end.
KtStatus append_self(KtPrim *P) {
  _pref *own = KiPrimitiveReferenceCreate(P);
  if (!own) return kNoMemory;
  _pref *list = own;
  if (_pref *held = KiPrimitiveGetAncestors(P, 0)) {
    // The list the primitive holds is not edited; a copy is extended and then set in its place.
    list = KiPrimitiveReferenceCopy(held, 0);
    if (!list) {
      KiPrimitiveReferenceDestroy(own, 0);
      return kNoMemory;
    }
    // The list's handle is its first node: the new one goes before it.
    _pref *last = list;
    while (last->next != list) last = last->next;
    // With nodes A and B, the ring A, B, A becomes A, B, P, A, and the handle still points at A.
    last->next = own;
    own->next = list;
  }
  const _data value = ki::data_ptr(&list);
  const KtStatus s = KiPrimitiveSetAncestors(P, &value, 1);
  // The list is destroyed here only when setting it failed; after a success it is left to the
  // primitive.
  if (s) KiPrimitiveReferenceDestroy(list, 0);
  return s;
}

}  // namespace

// Needs a portal primitive, which both callers check first. The test for the name keeps repeated
// populates from adding the primitive to its own list again.
KtStatus portal_setup_ancestors(KtLightPortal *r) {
  KtPrim *P = r->portal;
  if (!names(KiPrimitiveGetAncestors(P, 0), P))
    if (const KtStatus s = append_self(P)) return s;
  return portal_count(r);
}

KtStatus portal_uncount(KtLightPortal *r) {
  // A record that never counted, such as one that failed before its first populate or a copy made
  // without counting, must not lower the count for others.
  if (!r->counted) return 0;
  KtStatus s = 0;
  PortalLock lock(&s);
  if (!lock.held()) return s;
  r->counted = 0;
  // The test for zero comes before the decrement because the count is unsigned and would wrap.
  if (g_expmode_changes > 0 && --g_expmode_changes == 0) {
    _data saved = ki::data_bits(g_orig_expand_mode);
    s |= KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &saved);
  }
  return s;
}

KtNat32 portal_expmode_changes() {
  KtStatus s = 0;
  PortalLock lock(&s);
  return g_expmode_changes;
}

KtLightPortal *portal_copy(KtLightPortal *source, bool count) {
  auto *c = static_cast<KtLightPortal *>(KiAllocate(sizeof(KtLightPortal)));
  if (!c) return nullptr;
  // Takes over every field as it stands, cached values, kind, methods and pending changes
  // included; the lines below replace what two records must not share.
  std::memcpy(c, source, sizeof *c);
  c->light = nullptr;
  // The copied shader belongs to this record, so KiLightPortalDestroy destroys it. A record from
  // KiLightPortalCreate starts with this flag at zero.
  c->owns_light = 1;
  // Without this the copy would look counted, and destroying it would take away a count it never
  // added.
  c->counted = 0;
  // Done before the first failure path, since KiLightPortalDestroy releases this set and must not
  // find the source's.
  thread_copies_init(&c->copies);
  if (source->light) {
    c->light = KiShaderCopy(source->light);
    if (!c->light || KI_FAILED(KiShaderReset(c->light))) {
      KiLightPortalDestroy(c);
      return nullptr;
    }
  }
  // Without count the copy leaves the ancestor list and the expansion mode untouched.
  if (count && c->portal && KI_FAILED(portal_setup_ancestors(c))) {
    KiLightPortalDestroy(c);
    return nullptr;
  }
  return c;
}

}  // namespace po

using namespace po;

KI_API KtLightPortal *KiLightPortalCreate(void) {
  auto *r = static_cast<KtLightPortal *>(KiAllocate(sizeof(KtLightPortal)));
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  r->location = KtVector{0, 0, 1};
  r->north = KtVector{0, 1, 0};
  r->up = KtVector{0, 1, 1};
  // Both method sets are fetched once here; populate then only picks one of them by the light's
  // kind.
  r->distant = methods_of(kDistant);
  r->sun = methods_of(kSun);
  thread_copies_init(&r->copies);
  return r;
}

KI_API KtStatus KiLightPortalDestroy(KtLightPortal *r) {
  if (!r) return 0;
  // The thread copies go first and the record's own memory last. Statuses are joined, so a failing
  // step does not stop the later ones.
  KtStatus s = thread_copies_release(&r->copies);
  s |= portal_uncount(r);
  if (r->owns_light && r->light) s |= KiShaderDestroy(r->light);
  KiDeallocate(r);
  return s;
}

KI_API KtLightPortal *KiLightPortalCopy(KtLightPortal *r) { return r ? portal_copy(r, true) : nullptr; }

KI_API KtStatus KiLightPortalSetArg(KtGenericLight *owner, KtLightPortal *r, KtNat32 id, const _data *v) {
  if (!owner || !r || !v) return kBad;
  switch (id) {
    case KI_PORTAL_ARG_PRIMITIVE: {
      if (v->type != KI_TYPE_POINTER) return kBad;
      auto *prim = static_cast<KtPrim *>(v->value.ptr);
      // The first primitive raises no bit; only replacing one already set does.
      if (r->portal && prim != r->portal) r->changes |= kPortalChangePrimitive;
      r->portal = prim;
      return 0;
    }
    case KI_PORTAL_ARG_LIGHT: {
      if (v->type != KI_TYPE_SHADER) return kBad;
      auto *light = static_cast<KtShader *>(v->value.ptr);
      KtStatus s = 0;
      // Another light raises just this one bit: the cached values came from the old light, so
      // comparing them one by one would say nothing useful.
      if (r->light && light != r->light) {
        r->changes |= kPortalChangeLight;
      } else if (r->light) {
        // The same light given again may have new values. The kind found by the last populate
        // chooses the table to compare.
        const bool sun = r->kind == KI_PORTAL_KIND_SUN;
        s = sun ? mark_changes(r, kSunValues, true) : mark_changes(r, kDistantValues, false);
        if (!s) s = mark_changes(r, kCommonValues, sun);
      }
      r->light = light;
      return s;
    }
    default: return kNotMine;
  }
}

KI_API KtStatus KiLightPortalPopulate(KtGenericLight *owner, KtLightPortal *r) {
  if (!owner || !r) return kBad;
  // Returns before anything is counted or cached, and the pending changes are kept.
  if (!r->portal || !r->light) return kIncomplete;
  if (const KtStatus s = portal_setup_ancestors(r)) return s;
  // The kind must be known before the cache is filled, since it decides between the sun and the
  // distant table.
  if (const KtStatus s = light_kind(r->light, &r->kind)) return s;
  const bool sun = r->kind == KI_PORTAL_KIND_SUN;
  KtStatus s = sun ? cache_values(r, kSunValues) : cache_values(r, kDistantValues);
  if (!s) s = portal_common_populate(r);
  if (s) {
    r->changes = 0;
    return s;
  }
  r->active = sun ? r->sun : r->distant;
  // The owner takes the wrapped light's shadow settings from the fresh cache, so this has to
  // follow the reads. The acceleration value goes into the owner's shadow_options.
  owner->shadows = r->shadows;
  owner->shadow_kind = static_cast<KtInt32>(r->shadow_type);
  owner->shadow_transparency = static_cast<KtInt32>(r->shadow_transparency);
  owner->shadow_options = static_cast<KtInt32>(r->shadow_acceleration);
  // Cleared as well as set, so that switching scattering off takes back the flag an earlier
  // populate left.
  if (r->scattering)
    owner->flags |= KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  else
    owner->flags &= ~KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  // The cache now matches the light, so later changes are measured from here.
  r->changes = 0;
  return 0;
}
