// The geometry side of a thread's ray tracer: its initialise (the render list fetched
// by the main thread, the faceter's view-dependent refinement switched off, the
// octree made once per thread), the expansion of a primitive into the polygons of the
// table, the decision taken when memory runs out while materials are prepared, and
// its terminate (expanded geometry handed over by workers, undone by the main thread).

#include <cstring>
#include <initializer_list>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kiview.h"
#include "rc_internal.h"

namespace rc {

namespace {

constexpr KtStatus kOutOfMemoryBits = 0x6u;
constexpr KtStatus kMemoryStatusBits = KI_STATUS_NO_MEMORY;  // 0x20000006

template <typename T> T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

void lock(KtThreadLock l, KtStatus *s) { KiThreadDebugLock(l, s); }
void unlock(KtThreadLock l, KtStatus *s) { KiThreadDebugUnlock(l, s); }

void policy_or(Context &c, KtNat32 bits) {
  if (c.error_policy) __atomic_fetch_or(c.error_policy, bits, __ATOMIC_ACQ_REL);
}
void policy_clear(Context &c, KtNat32 bits) {
  if (c.error_policy) __atomic_fetch_and(c.error_policy, ~bits, __ATOMIC_ACQ_REL);
}
KtNat32 policy(const Context &c) { return c.error_policy ? __atomic_load_n(c.error_policy, __ATOMIC_ACQUIRE) : 0; }

KtNat32 prim_type(KtPrim *p) { return KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK; }

// After a continue answer the out-of-memory bits leave the system status word (where
// the shader database reports them), so that the work goes on; they are set aside.
KtStatus take_memory_failure(Context &c) {
  return c.system_status ? __atomic_fetch_and(c.system_status, ~kMemoryStatusBits, __ATOMIC_ACQ_REL) & kMemoryStatusBits
                         : 0;
}

// Resets a material and a texture space; other threads reset the same ones, so the
// reset itself is taken under the geometry lock. Each expanded primitive's are reset
// at every expansion, whatever was reset before at the same shader time: what a reset
// finds up to date is the shading module's to decide. Without a texture space there is
// nothing to reset.
KtStatus reset_material(Context &c, KtPrim *prim, bool texture_space) {
  KtStatus s = 0, l = 0;
  if (!texture_space) {
    lock(c.geometry_lock, &l);
    s = KiMaterialReset(KiPrimitiveGetMaterial(prim));
    unlock(c.geometry_lock, &l);
  } else if (KtShader *ts = KiPrimitiveGetTextureSpace(prim)) {
    lock(c.geometry_lock, &l);
    s = KiShaderReset(ts);
    unlock(c.geometry_lock, &l);
  }
  return s;
}

// The material's reset under the bit that tells the row checks a reset is under way.
KtStatus reset_material_flagged(Context &c, KtPrim *prim) {
  policy_or(c, kPolicyResetting);
  const KtStatus s = reset_material(c, prim, false);
  policy_clear(c, kPolicyResetting);
  return s;
}

// The shared polygon table grown to hold `more` further records (under the geometry
// lock). Block pointers never move: a thread reads a record's block without the lock.
KtStatus grow_table(Shared &s, KtNat32 more) {
  const std::uint64_t total = std::uint64_t{s.record_count} + more;
  if (total > kMaxRecords || !s.blocks) return kNoMemory;
  while (s.block_count <= (total >> kBlockShift) && s.block_count < kMaxBlocks) {
    // A block on a cache-line boundary; the address of the allocation is kept before it.
    void *raw = KiAllocate(static_cast<KtNat32>(sizeof(Block) + 64 + sizeof(void *)));
    if (!raw) return kNoMemory;
    auto at_least = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    auto *block = reinterpret_cast<Block *>((at_least + 63) & ~std::uintptr_t{63});
    reinterpret_cast<void **>(block)[-1] = raw;
    s.blocks[s.block_count++] = block;
  }
  return 0;
}

// The thread's stamp chunks of the records [first, first + n), made (all zero) where
// it has none yet.
KtStatus hold_stamps(Context &c, KtNat32 first, KtNat32 n) {
  if (!n) return 0;
  const KtNat32 last = (first + (n - 1)) >> kStampShift;
  if (last >= c.stamp_chunks) {
    KtNat32 wanted = c.stamp_chunks ? c.stamp_chunks : 16;
    while (wanted <= last) wanted *= 2;
    void *grown = KiReallocate(c.stamps, wanted * static_cast<KtNat32>(sizeof(KtNat16 *)));
    if (!grown) return kNoMemory;
    c.stamps = static_cast<KtNat16 **>(grown);
    std::memset(c.stamps + c.stamp_chunks, 0, (wanted - c.stamp_chunks) * sizeof(KtNat16 *));
    c.stamp_chunks = wanted;
  }
  for (KtNat32 b = first >> kStampShift; b <= last; ++b) {
    if (c.stamps[b]) continue;
    c.stamps[b] = static_cast<KtNat16 *>(KiAllocate(kStampChunk * static_cast<KtNat32>(sizeof(KtNat16))));
    if (!c.stamps[b]) return kNoMemory;
    std::memset(c.stamps[b], 0, kStampChunk * sizeof(KtNat16));
  }
  return 0;
}

// Room in the shared table for `more` further part runs (under the geometry lock).
KtStatus grow_parts(Shared &s, KtNat32 more) {
  if (!more) return 0;
  if (!s.parts) {
    s.parts = static_cast<PartRun **>(KiAllocate(kMaxPartChunks * static_cast<KtNat32>(sizeof(PartRun *))));
    if (!s.parts) return kNoMemory;
    std::memset(s.parts, 0, kMaxPartChunks * sizeof(PartRun *));
  }
  const std::uint64_t total = std::uint64_t{s.part_count} + more;
  if (total > std::uint64_t{kMaxPartChunks} << kPartShift) return kNoMemory;
  while ((std::uint64_t{s.part_chunks} << kPartShift) < total) {
    auto *chunk = static_cast<PartRun *>(KiAllocate(kPartChunk * static_cast<KtNat32>(sizeof(PartRun))));
    if (!chunk) return kNoMemory;
    s.parts[s.part_chunks++] = chunk;
  }
  return 0;
}

// The thread's tree takes `count` records from `first`, whose codes follow `start` in
// the code array (dropped when the thread cannot stamp them).
KtStatus take_records(Context &c, KtNat32 first, KtNat32 count, KtNat32 *n, KtNat32 start) {
  const KtStatus s = hold_stamps(c, first, count);
  if (s != 0) {
    *n = start;
    return s;
  }
  c.record_count += count;
  return 0;
}

// Fills record `index` of the table from a polygon of the primitive, of an expansion
// of `stride` polygons; answers its code.
KtNat32 fill_record(Context &c, KtNat32 index, KtPrim *prim, KtPolygon *poly, const PrimRecord *record,
                    KtNat32 stride) {
  HotRecord &h = hot(c, index);
  ColdRecord &k = cold(c, index);
  h = HotRecord{};
  const KtPrimFlag flags = KiPrimitiveGetFlags(prim);
  h.two_sided = (flags & KI_PRIM_FLAG_SIDEDNESS) != 0;
  h.no_shadow = (flags & KI_PRIM_FLAG_NO_SHADOW_CAST) != 0;
  h.prim = static_cast<KtNat32>(record - c.prims);
  h.in_part = prim != record->primitive;
  k = ColdRecord{poly};
  const Layout &l = c.layout;
  if (l.plane >= 0) {
    std::memcpy(h.plane, at<KtFloat>(poly, l.plane), sizeof h.plane);
  } else {
    _data v = ki::data_none();
    if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &v) == 0 && v.value.ptr)
      std::memcpy(h.plane, v.value.ptr, sizeof h.plane);
  }
  KtNat32 n = 0;
  if (l.vrefs >= 0 && l.world >= 0) {
    auto *first = *at<KtVertexReference *>(poly, l.vrefs);
    KtVertexReference *node = first;
    if (node) do {
        if (node->datum) {
          const KtFloat *w = at<KtFloat>(node->datum, l.world);
          if (n < 3) std::memcpy(h.v + 3 * n, w, 3 * sizeof(KtFloat));
          ++n;
        }
        node = node->next;
      } while (node && node != first);
  }
  h.vertices = n < kMaxRingVertices ? n : kMaxRingVertices;
  // A copy of the triangle `stride` records before it (the same face of the primitive
  // before, when one face or one mesh is repeated, each copy its own primitive whose
  // expansion follows the last one's in the table): a ray's test takes the verdict of
  // the one for the other.
  KtNat16 copy = 0;
  if (n == 3 && stride && stride <= 0xFFFFu && index >= stride) {
    const HotRecord &before = hot(c, index - stride);
    if (before.vertices == 3 && before.two_sided == h.two_sided && before.no_shadow == h.no_shadow &&
        std::memcmp(before.plane, h.plane, sizeof h.plane) == 0 && std::memcmp(before.v, h.v, sizeof h.v) == 0)
      copy = static_cast<KtNat16>(stride);
  }
  c.blocks[index >> kBlockShift]->copy[index & kBlockMask] = copy;
  if (copy && !c.shared->copies) __atomic_store_n(&c.shared->copies, KtBoolean{1}, __ATOMIC_RELAXED);
  return (index << 3) | polygon_class(h.plane, n);
}

// Calls visit(part, polygon) for the polygons of an expansion in table order, at most
// `limit` of them, while it answers true.
template <typename Visit> void each_polygon(Context &c, _pref *list, std::uint64_t limit, Visit &&visit) {
  std::uint64_t done = 0;
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    if (!p) continue;
    const KtNat32 type = prim_type(p);
    if (type != KI_PRIM_TYPE_POLYGON && type != KI_PRIM_TYPE_MESH) continue;
    refresh_layout(c, KiPrimitiveGetContents(p));
    const KtInt32 polys = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PRIM_PROPERTY_POLYS);
    const KtInt32 next = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_POLY_PROPERTY_NEXT);
    if (polys < 0) continue;
    auto *first = *at<KtPolygon *>(p->properties, polys);
    KtPolygon *poly = first;
    while (poly && done < limit) {
      if (!visit(p, poly)) return;
      ++done;
      if (type == KI_PRIM_TYPE_POLYGON || next < 0) break;
      poly = *at<KtPolygon *>(poly, next);
      if (poly == first) break;
    }
  } while (node != list);
}

}  // namespace

/* ---- status words ----------------------------------------------------------------------------------- */

KtStatus system_status(const Context &c) {
  return c.system_status ? __atomic_load_n(c.system_status, __ATOMIC_ACQUIRE) : 0;
}

void system_status_or(Context &c, KtStatus bits) {
  if (c.system_status) __atomic_fetch_or(c.system_status, bits, __ATOMIC_ACQ_REL);
}

void load_depth_tables(Context &c) {
  for (int k = 0; k < 4; ++k) {
    _data d = ki::data_none();
    if (KiControlGet(kCtlScanDepth[k], &d) == 0) c.max_depth[k] = d.value.nat32;
    d = ki::data_none();
    if (KiControlGet(kCtlScanWeight[k], &d) == 0) c.min_weight[k] = d.value.flt;
  }
}

/* ---- memory exhaustion ------------------------------------------------------------------------------- */

bool handle_memory_exhaustion(Context &c, KtStatus previous, KtStatus *status, bool report) {
  bool go_on = false;
  KtStatus l = 0;
  lock(c.exhaustion_lock, &l);
  if (policy(c) & kPolicyContinue) {
    go_on = true;
  } else {
    auto hook = ki::callback<ExhaustedFunc>(kCbMemoryExhausted);
    switch (hook ? hook() : -1) {
      case 0:
        policy_or(c, kPolicyStop);
        break;
      case 1:
        ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_RT_MEMORY_CONTINUE, kModule);
        policy_or(c, kPolicyContinue);
        go_on = true;
        break;
      case 2:
        ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_RT_MEMORY_CONTINUE, kModule);
        go_on = true;
        break;
      default: break;
    }
  }
  unlock(c.exhaustion_lock, &l);
  if (!go_on && report) ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_RT_MEMORY_STOP, kModule);
  if (go_on && status && !(previous & kMemoryStatusBits)) *status &= ~kMemoryStatusBits;
  return go_on;
}

Reset reset_shading(Context &c, KtPrim *prim, KtStatus *status, KtStatus *set_aside) {
  const KtStatus previous = *status;
  *status |= reset_material_flagged(c, prim);
  if ((*status & kOutOfMemoryBits) == kOutOfMemoryBits) {
    const KtStatus failure = *status;
    if (!handle_memory_exhaustion(c, previous, status, true)) return Reset::stop;
    const KtStatus taken = take_memory_failure(c);
    if (set_aside) *set_aside |= (failure & kMemoryStatusBits) | taken;
    *status = 0;
    return Reset::skip;
  }
  *status |= reset_material(c, prim, true);
  return Reset::go;
}

/* ---- expansion -------------------------------------------------------------------------------------- */

namespace {

// Gives the node of the thread's list of expanded primitives that an expansion owes
// it: a node of the expansion's own list, now naming the render-list primitive. The
// references come from the system's one generic-reference list, whose lock every
// thread takes; taking a node made already spares a creation and a release.
void owe_expanded(Context &c, KtPrim *prim, _pref **list) {
  _pref *node = nullptr;
  *list = KiPrimitiveReferenceRemove(*list, &node);
  node->datum = prim;
  c.expanded = KiPrimitiveReferenceAppend(c.expanded, node);
}

}  // namespace

KtStatus expand_prim_geom(Context &c, KtPrim *prim, _pref **out, bool *owed) {
  *out = nullptr;
  *owed = false;
  // 1. Every thread facets under the whole task's window.
  KtNat32 saved[4] = {0, 0, 0, 0};
  bool moved = false;
  KtMultiThreadSubImage task{};
  if (KiViewGetSubImage(nullptr, saved) == 0 && KiMultiThreadTaskGetSubimage(nullptr, &task) == 0) {
    const KtNat32 window[4] = {static_cast<KtNat32>(task.first_x), static_cast<KtNat32>(task.last_x),
                               static_cast<KtNat32>(task.first_y), static_cast<KtNat32>(task.last_y)};
    if (KiViewSetSubImage(nullptr, window) == 0) moved = true;
  }
  KtStatus result = 0;
  // 2. Every expansion asks the driver whether the render was interrupted.
  const bool interrupted = KsRayTraceCheckInterrupt() != 0;
  const KtStatus word = system_status(c);
  if (!interrupted && word == 0) {
    // 3. The layout asked for.
    KtContents *layout = c.required;
    const KtNat32 type = prim_type(prim);
    if ((type == KI_PRIM_TYPE_POLY_LINE || type == KI_PRIM_TYPE_POLY_LINE_SET) &&
        KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_VERT_PROPERTY_COLOUR) >= 0 && c.required_colour)
      layout = c.required_colour;
    const bool was_retained = (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RETAINED) != 0;
    // 4.
    _pref *expansion = KiPrimitiveExpandBase(prim, layout, 118);
    KtStatus status = 0;
    if (!expansion) {
      status = kFailed;
    } else {
      // 5.
      _pref *node = expansion->next;
      bool last = false;
      bool stopped = false;
      while (!last) {
        _pref *ref = node;
        last = ref == expansion;
        node = ref->next;
        ref->next = ref;
        auto *p = static_cast<KtPrim *>(ref->datum);
        bool keep = p != nullptr && !stopped;
        if (keep && prim_type(p) == KI_PRIM_TYPE_MESH &&
            KiContentsFindOffset(KiPrimitiveGetContents(p), KI_POLY_PROPERTY_PLANE) < 0) {
          ki::diagnostic(KI_STATUS_BAD_ARG, KI_DIAG_RT_NO_PLANE, kModule, static_cast<const void *>(p),
                         KiPrimitiveGetTag(p));
          keep = false;
        }
        if (keep) {
          const KtStatus before = status;
          status |= reset_material_flagged(c, p);
          if ((status & kOutOfMemoryBits) == kOutOfMemoryBits) {
            if (handle_memory_exhaustion(c, before, &status, true)) {
              __atomic_fetch_or(memory_failure_word(), take_memory_failure(c) | kMemoryStatusBits, __ATOMIC_ACQ_REL);
              status = 0;
            } else {
              stopped = true;
            }
          }
          if (!stopped) status |= reset_material(c, p, true);
          keep = !stopped;
        }
        if (keep)
          *out = KiPrimitiveReferenceAppend(*out, ref);
        else
          KiPrimitiveReferenceDestroy(ref, 0);
      }
    }
    // 6. The render-list primitive's expansion is undone at terminate: a non-empty
    // expansion gives one of its nodes for it once its polygons are added.
    if (*out) {
      *owed = true;
    } else if (!was_retained && (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RETAINED)) {
      if (_pref *ref = KiPrimitiveReferenceCreate(prim))
        c.expanded = KiPrimitiveReferenceAppend(c.expanded, ref);
      else
        status |= kNoMemory;
    }
    result = status;
  } else {
    result = word;
  }
  // 7.
  const KtStatus now = system_status(c);
  if (interrupted || (now & KI_STATUS_INTERRUPTED)) {
    system_status_or(c, KI_STATUS_INTERRUPTED);
    result = KI_STATUS_INTERRUPTED;
  } else {
    result |= now;
  }
  if (KiMultiThreadIsFarming()) {
    result |= reset_material(c, prim, false);
    result |= reset_material(c, prim, true);
  }
  if (moved) {
    result |= KiViewSetSubImage(nullptr, saved);
    result |= KiViewEvaluate(nullptr);
  }
  if (result != 0 && *out) {
    end_expansion(c, prim, out, owed);
  }
  return result;
}

void end_expansion(Context &c, KtPrim *prim, _pref **list, bool *owed) {
  if (*owed && *list) owe_expanded(c, prim, list);
  *owed = false;
  if (*list) KiPrimitiveReferenceDestroy(*list, 0);
  *list = nullptr;
}

KtStatus add_polygons(Context &c, _pref *list, const PrimRecord *record, KtNat32 **codes, KtNat32 *n, bool pool) {
  if (!list) return 0;
  // 1. The polygons of the list, and the parts other than the primitive itself.
  std::uint64_t total = 0;
  KtNat32 parts = 0;
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    if (!p) continue;
    const KtNat32 type = prim_type(p);
    if ((type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH) && p != record->primitive) ++parts;
    if (type == KI_PRIM_TYPE_POLYGON) {
      ++total;
    } else if (type == KI_PRIM_TYPE_MESH) {
      _data v = ki::data_none();
      if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_NPOLYS, &v) == 0 && v.value.ptr)
        total += *static_cast<const KtNat32 *>(v.value.ptr);
    }
  } while (node != list);
  if (total == 0) return 0;
  if (total > kMaxRecords) return kNoMemory;
  // 2. Room in the code array.
  const std::uint64_t bytes = (std::uint64_t{*n} + total) * sizeof(KtNat32);
  if (bytes > 0xFFFFFFFFu) return kNoMemory;
  void *grown = pool && c.pools[1]
                    ? KiMemoryPoolReallocate(c.pools[1], *codes, *n * static_cast<KtNat32>(sizeof(KtNat32)),
                                             static_cast<KtNat32>(bytes))
                    : KiReallocate(*codes, static_cast<KtNat32>(bytes));
  if (!grown) return kNoMemory;
  *codes = static_cast<KtNat32 *>(grown);
  // 3. The records another thread made of this expansion, when they are of the same
  // polygons (a base expansion is retained, so every thread meets the same ones). A
  // range is published by its first record, stored after the records and runs and
  // never changed, so that a thread reads a made one without the lock.
  Shared &s = *c.shared;
  KtNat32 &range = s.ranges[record - c.prims];
  const KtNat32 start = *n;
  KtStatus l = 0;
  KtNat32 made = __atomic_load_n(&range, __ATOMIC_ACQUIRE);
  bool locked = false;
  if (made == kNoRange) {
    lock(c.geometry_lock, &l);
    locked = true;
    made = range;
  }
  if (made != kNoRange) {
    if (locked) unlock(c.geometry_lock, &l);
    if (l) return kFailed;
    KtNat32 at_record = made;
    bool ended = made == kNoRecords;
    // `ended`: the records so far match the polygons and the last one is reached.
    each_polygon(c, list, total, [&](KtPrim *p, KtPolygon *poly) {
      if (ended || cold(c, at_record).polygon != poly || hot(c, at_record).in_part != (p != record->primitive)) {
        ended = false;
        return false;
      }
      const HotRecord &h = hot(c, at_record);
      (*codes)[(*n)++] = (at_record << 3) | polygon_class(h.plane, h.vertices);
      ++at_record;
      ended = h.last;
      return true;
    });
    if (ended) return made == kNoRecords ? 0 : take_records(c, made, at_record - made, n, start);
    // Other polygons than the first thread's: the thread makes records of its own.
    *n = start;
    lock(c.geometry_lock, &l);
  }
  // 4. One record per polygon, made under the lock; the first records made of an
  // expansion are the ones every thread takes.
  KtStatus status = l ? kFailed : grow_table(s, static_cast<KtNat32>(total));
  if (status == 0) status = grow_parts(s, parts);
  KtNat32 first = s.record_count, next = first;
  if (status == 0) {
    KtPrim *part = nullptr;
    each_polygon(c, list, total, [&](KtPrim *p, KtPolygon *poly) {
      if (p != record->primitive && p != part) {
        const KtNat32 i = s.part_count;
        s.parts[i >> kPartShift][i & (kPartChunk - 1)] = PartRun{next, p};
        __atomic_store_n(&s.part_count, i + 1, __ATOMIC_RELEASE);
        part = p;
      }
      (*codes)[(*n)++] = fill_record(c, next++, p, poly, record, static_cast<KtNat32>(total));
      return true;
    });
    if (next > first) hot(c, next - 1).last = 1;
    s.record_count = next;
    if (range == kNoRange) __atomic_store_n(&range, next > first ? first : kNoRecords, __ATOMIC_RELEASE);
  }
  unlock(c.geometry_lock, &l);
  if (l) status |= kFailed;
  if (status != 0) {
    *n = start;
    return status;
  }
  return take_records(c, first, next - first, n, start);
}

/* ---- initialise and terminate ------------------------------------------------------------------------ */

KtStatus api_terminate(Context &c) {
  if (!c.built) return 0;
  KtStatus s = 0;
  if (c.faceter_restore && KiModuleIsInitialised(kFaceterModule, 0) == 0)
    s |= KiControlSet(kCtlFaceterViewDependent, &c.faceter_saved);
  c.faceter_restore = 0;
  s |= release_octree(c);
  free_coordinates(c);
  free_backdrop(c);
  for (KtMemoryPool &p : c.pools) {
    KiMemoryPoolDestroy(p);
    p = nullptr;
  }
  c.built = 0;
  return s;
}

KtStatus collapse_geometry(Context &c) {
  KtStatus s = 0, l = 0;
  if (KiThreadIsChild()) {
    lock(c.geometry_lock, &l);
    c.shared->handed_over = KiPrimitiveReferenceAppend(c.shared->handed_over, c.expanded);
    unlock(c.geometry_lock, &l);
    c.expanded = nullptr;
    c.render_list = nullptr;
    return l ? kFailed : 0;
  }
  lock(c.geometry_lock, &l);
  _pref *list = KiPrimitiveReferenceAppend(c.expanded, c.shared->handed_over);
  c.shared->handed_over = nullptr;
  const bool fetched = c.shared->render_list != nullptr;
  c.shared->render_list = nullptr;
  free_shared_prims(*c.shared);
  c.shared->expanded = 0;
  unlock(c.geometry_lock, &l);
  c.expanded = nullptr;
  if (list) {
    s |= KiPrimitiveReferenceContractRetained(list);
    s |= KiPrimitiveReferenceDestroy(list, 0);
  }
  if (c.temporary) s |= KiPrimitiveReferenceDestroy(c.temporary, 0);
  c.temporary = nullptr;
  c.render_list = nullptr;
  if (fetched) s |= KiRenderPrimitiveListRelease();
  s |= KiSystemPurge();
  return s | (l ? kFailed : 0);
}

namespace {

// The main thread's fetch of the render list into the shared record.
KtStatus fetch_render_list(Context &c) {
  if (KiThreadIsChild()) return 0;
  KtStatus l = 0, s = 0;
  lock(c.geometry_lock, &l);
  if (!c.shared->expanded) {
    // A list that could not be made (memory ran out) fails the start: taken for an
    // empty scene, every ray would miss.
    s = KiRenderPrimitiveListFetch(&c.shared->render_list);
    c.shared->expanded = KI_FAILED(s) ? 0 : 1;
  }
  unlock(c.geometry_lock, &l);
  return s | (l ? kFailed : 0);
}

KtStatus create_step(void *argument) {
  Context &c = *static_cast<Context *>(argument);
  KtStatus l = 0;
  lock(c.geometry_lock, &l);
  const KtBoolean fetched = c.shared->expanded;
  c.render_list = c.shared->render_list;
  unlock(c.geometry_lock, &l);
  if (!fetched) {
    ki::diagnostic(kFailed, KI_DIAG_RT_NO_GEOMETRY, kModule);
    api_terminate(c);
    return kFailed;
  }
  return create_octree(c) | (l ? kFailed : 0);
}

// A background or foreground shader counts only with entry code for the method.
KtShader *usable(KtShader *shader, bool background) {
  if (!shader) return nullptr;
  KtShaderProto *proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return nullptr;
  for (KtNat32 form : {0u, 1u}) {
    if (!background && form == 0) continue;
    _data code = ki::data_none();
    if (KiShaderPrototypeGetEntryCode(proto, 2, form, &code) == 0 && code.value.ptr) return shader;
  }
  return nullptr;
}

}  // namespace

void lookup_pass_shaders(Context &c) {
  c.background = usable(KiBackgroundGet(), true);
  c.foreground = usable(KiForegroundGet(), false);
}

}  // namespace rc

using namespace rc;

KI_API KtStatus KiRayTraceInitialise(void) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  KtStatus result = 0;
  if (!c.built && c.enabled && c.build_status == 0) {
    if (KiModuleIsInitialised(kMultiThreadModule, 0) != 0) {
      result = ki::diagnostic(kFailed, KI_DIAG_RT_NO_MULTITHREAD, kModule);
    } else {
      c.built = 1;
      c.faceter_restore = 0;
      if (KiModuleIsInitialised(kFaceterModule, 0) == 0) {
        _data d = ki::data_none();
        if (KiControlGet(kCtlFaceterViewDependent, &d) == 0) {
          c.faceter_saved = d;
          c.faceter_restore = 1;
          if (d.value.boolean) {
            _data off = ki::data_bool(0);
            KiControlSet(kCtlFaceterViewDependent, &off);
          }
        }
      }
      free_backdrop(c);
      KtStatus l = 0;
      KiThreadDebugLock(c.initialise_lock, &l);
      if (l) {
        // Without the lock no octree is made: the thread starts again once the
        // build status is cleared.
        api_terminate(c);
        result = kFailed;
      } else {
        refresh_view(c);
        lookup_pass_shaders(c);
        c.in_use = 0;
        c.budget = c.memory_control ? c.memory_control : 1;
        c.rows_finished = 0;
        const KtStatus fetched = fetch_render_list(c);
        if (fetched != 0) {
          api_terminate(c);
          result |= fetched;
        } else {
          result |= KiMultiThreadWorkerOnce(create_step, &c);
        }
        KiThreadDebugUnlock(c.initialise_lock, &l);
        if (l) result |= kFailed;
        load_depth_tables(c);
      }
    }
  }
  c.build_status |= result;
  return c.build_status;
}

KI_API KtStatus KiRayTraceTerminate(void) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  KtStatus s = api_terminate(c), l = 0;
  KiThreadDebugLock(c.geometry_lock, &l);
  const bool marked = c.shared && c.shared->expanded;
  KiThreadDebugUnlock(c.geometry_lock, &l);
  if (marked || c.expanded) s |= collapse_geometry(c);
  return s | (l ? kFailed : 0);
}

KI_API KtStatus KsRayTraceReleaseMemory(void) {
  Context *cp = context();
  if (!cp) return kBad;
  Context &c = *cp;
  if (!c.built) return 0;
  KtStatus s = release_octree(c);
  free_coordinates(c);
  free_backdrop(c);
  c.in_use = 0;
  c.rows_finished = 0;
  s |= collapse_geometry(c);
  s |= fetch_render_list(c);
  KtStatus l = 0;
  KiThreadDebugLock(c.geometry_lock, &l);
  c.render_list = c.shared->render_list;
  KiThreadDebugUnlock(c.geometry_lock, &l);
  s |= create_octree(c);
  return s | (l ? kFailed : 0);
}
