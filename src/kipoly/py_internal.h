/*
 * py_internal.h - the contract between the parts of the polygons module: its
 * variables, the polygonal builder's record, loop records and the hole merge,
 * the contents cache, and the flat key tables the builder looks vertices and
 * edges up in.
 */
#ifndef KI_PY_INTERNAL_H
#define KI_PY_INTERNAL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "ki_freelist.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kipoly.h"

namespace py {

constexpr KtStatus kFailed = KI_STATUS_POLYGONAL_FAILED;
constexpr KtStatus kNoMemory = KI_STATUS_POLYGONAL_NO_MEMORY;
constexpr KtStatus kBadKind = KI_STATUS_POLYGONAL_BAD_KIND;
constexpr KtStatus kNotNow = KI_STATUS_POLYGONAL_NOT_NOW;
constexpr KtStatus kNoLoops = KI_STATUS_POLYGONAL_NO_LOOPS;

constexpr KtFloat kDefaultEpsilon = 1e-8f;
constexpr KtBitfield kDefaultChecks = 0;
constexpr KtBitfield kDefaultTolerant = KI_POLYGONS_TOLERANT;

// Slots of the key table when a build begins (about the 1999 buckets the table was
// once fixed at); it doubles as keys are stored.
constexpr size_t kKeyTableSlots = 2048;

// Declared vertex codes the builder keeps without an allocation of their own.
constexpr size_t kHeldCodes = 8;
// Contents changes the builder remembers (see PyBuilder::steps).
constexpr size_t kSteps = 4;

// Builder states.
enum : KtNat32 { kIdle = 0, kBegun = 1, kInPolygon = 2, kInHole = 3, kEdges = 7, kEdgesEnded = 8 };

// The cached contents: index of a primitive type 1, 3, 5 or 6.
enum : KtNat32 { kSingle = 0, kPolygons = 1, kLine = 2, kLines = 3, kCachedTypes = 4 };

}  // namespace py

/* ---- raw access to entity blocks ----------------------------------------------------------- */
inline void *py_ptr(const void *block, KtInt32 offset) {
  void *p;
  std::memcpy(&p, static_cast<const char *>(block) + offset, sizeof p);
  return p;
}
inline void py_set_ptr(void *block, KtInt32 offset, const void *p) {
  std::memcpy(static_cast<char *>(block) + offset, &p, sizeof p);
}
inline KtFloat *py_floats(void *block, KtInt32 offset) {
  return reinterpret_cast<KtFloat *>(static_cast<char *>(block) + offset);
}
inline const KtFloat *py_position(const KtVert *v, KtInt32 world) {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(v) + world);
}

/* Byte offsets the builders write through, taken from a primitive's contents (-1:
 * the contents lack the property). */
struct PyOffsets {
  KtInt32 prim_polys, prim_verts;
  KtInt32 poly_next, poly_vrefs, poly_plane;
  KtInt32 vert_next, vert_world, vert_normal;
};
void ks_py_offsets(KtContents *contents, PyOffsets *out);

/* Appends the vertex to the primitive's vertex ring (first, last: the ring so far);
 * the first vertex becomes the primitive's `verts`. */
inline void ks_py_link_vertex(KtPrim *prim, const PyOffsets &at, KtVert *v, KtVert *&first, KtVert *&last) {
  if (!first) {
    first = v;
    py_set_ptr(v, at.vert_next, v);
    if (at.prim_verts >= 0) py_set_ptr(prim->properties, at.prim_verts, v);
  } else {
    py_set_ptr(v, at.vert_next, first);
    py_set_ptr(last, at.vert_next, v);
  }
  last = v;
}

/* Consecutive positions within the creators' tolerance: every coordinate pair a, b
 * differs by less than (|a| + 1 + |b|) x epsilon. */
bool ks_py_same_position(const KtFloat *a, const KtFloat *b, KtFloat epsilon);

/* ---- flat hash tables ------------------------------------------------------------------------ */
/* Open addressing with linear probing over a power-of-two array from KiAllocate,
 * at most half full; a key equal to Key{} marks an empty slot and is never stored. */
inline uint64_t py_mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

inline size_t py_hash_word(uintptr_t x) { return static_cast<size_t>(py_mix(x)); }

struct PyPair {  // an unordered pair of vertices, the smaller address first
  const void *a = nullptr, *b = nullptr;
  bool operator==(const PyPair &o) const { return a == o.a && b == o.b; }
};
inline PyPair py_pair(const void *x, const void *y) { return x < y ? PyPair{x, y} : PyPair{y, x}; }

inline size_t py_hash(const void *k) { return py_hash_word(reinterpret_cast<uintptr_t>(k)); }
inline size_t py_hash(const PyPair &k) {
  return static_cast<size_t>(py_mix(reinterpret_cast<uintptr_t>(k.a) * 0x9E3779B97F4A7C15ull ^
                                    reinterpret_cast<uintptr_t>(k.b)));
}

template <typename Key, typename Value> class PyTable {
 public:
  struct Slot {
    Key key;
    Value value;
  };

  // Makes the array of `slots` (a power of two); false without memory.
  bool create(size_t slots) {
    destroy();
    return allocate(slots);
  }
  void destroy() {
    if (slots_) KiDeallocate(slots_);
    slots_ = nullptr;
    mask_ = 0;
    count_ = 0;
  }
  bool created() const { return slots_ != nullptr; }
  size_t size() const { return count_; }
  size_t capacity() const { return slots_ ? mask_ + 1 : 0; }

  // Empties the table; a table grown beyond `slots` goes back to that size, so that
  // emptying costs no more than the build that filled it.
  bool clear(size_t slots) {
    if (capacity() > slots || !slots_) {
      destroy();
      return allocate(slots);
    }
    std::memset(static_cast<void *>(slots_), 0, capacity() * sizeof(Slot));
    count_ = 0;
    return true;
  }

  Value *find(const Key &key) const {
    if (!slots_ || key == Key{}) return nullptr;
    for (size_t i = py_hash(key) & mask_;; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (s.key == key) return &s.value;
      if (s.key == Key{}) return nullptr;
    }
  }

  // Stores the value under the key, replacing an earlier one unless `keep` is set;
  // false without memory.
  bool store(const Key &key, const Value &value, bool keep = false) {
    if (key == Key{}) return true;
    if (!slots_ && !allocate(kSmall)) return false;
    if ((count_ + 1) * 2 > capacity() && !rehash(capacity() * 2)) return false;
    for (size_t i = py_hash(key) & mask_;; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (s.key == key) {
        if (!keep) s.value = value;
        return true;
      }
      if (s.key == Key{}) {
        s.key = key;
        s.value = value;
        ++count_;
        return true;
      }
    }
  }

 private:
  static constexpr size_t kSmall = 64;

  bool allocate(size_t slots) {
    if (slots * sizeof(Slot) > 0xFFFFFFFFull) return false;
    void *p = KiAllocate(static_cast<KtNat32>(slots * sizeof(Slot)));
    if (!p) return false;
    std::memset(p, 0, slots * sizeof(Slot));
    slots_ = static_cast<Slot *>(p);
    mask_ = slots - 1;
    count_ = 0;
    return true;
  }

  bool rehash(size_t slots) {
    Slot *old = slots_;
    const size_t old_capacity = capacity();
    if (!allocate(slots)) {
      slots_ = old;
      mask_ = old_capacity - 1;
      return false;
    }
    size_t moved = 0;
    for (size_t j = 0; j < old_capacity; ++j) {
      if (old[j].key == Key{}) continue;
      size_t i = py_hash(old[j].key) & mask_;
      while (!(slots_[i].key == Key{})) i = (i + 1) & mask_;
      slots_[i] = old[j];
      ++moved;
    }
    count_ = moved;
    KiDeallocate(old);
    return true;
  }

  Slot *slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
};

/* ---- loop records and the hole merge ------------------------------------------------------------ */
/* One loop of a polygon on its way into the polygon's single ring. */
struct _KtPolygonalLoop {
  KtVertexReference *start;  // a node of the ring; after preparation the extreme vertex's
  KtFloat u_min, u_max, v_min, v_max;  // bounds in the projection plane
  _KtPolygonalLoop *next;    // next loop of the polygon (a ring held by its first loop)
  KtInt32 u_axis, v_axis;    // world coordinates used as u and v (0 x, 1 y, 2 z)
  KtInt32 orientation;       // 1 when the dropped coordinate of the loop's normal is positive
  KtPrim *prim;              // the primitive the references belong to
};
typedef _KtPolygonalLoop KtPolygonalLoop;

/* A record from the loop free list holding the ring (null without memory). */
KtPolygonalLoop *ks_py_loop_create(KtPrim *prim, KtVertexReference *ring);
/* Projects the loop: 0, 2 when no normal can be found (the ring's own, or else the
 * one passed in), 0x40000012 for a missing loop, ring or offset. A normal found is
 * written to `normal`. */
KtStatus ks_py_loop_prepare(KtPolygonalLoop *loop, KtInt32 world, KtFloat normal[3]);
/* Returns every record of the list (a ring or a null-ended chain) to the free list;
 * with the flag the ring each record holds is destroyed too (the vertices stay). */
KtStatus ks_py_loop_release(KtPolygonalLoop *first, bool destroy_rings);
/* Inserts a record into the list held by *first (as the first, or right after it). */
void ks_py_loop_insert(KtPolygonalLoop **first, KtPolygonalLoop *loop);
/* Joins every other loop of the list into one ring by bridges; *first then names the
 * outer loop, alone in the list, whose start reference starts the polygon's ring.
 * On failure the list still holds every ring not yet joined, for release. */
KtStatus ks_py_loop_merge(KtPolygonalLoop **first, KtInt32 world);

/* A loop ring whose every vertex has exactly its successor's position. */
bool ks_py_loop_singular(KtVertexReference *ring, KtInt32 world);

/* ---- the polygonal builder ------------------------------------------------------------------------ */
/* A change of contents a build makes: `from` extended by the codes gives `to`, whose
 * offsets are `at`. */
struct PyStep {
  KtContents *from = nullptr, *to = nullptr;
  KtNat32 count = 0;
  KtNat32 codes[py::kHeldCodes] = {};
  PyOffsets at{};
};

struct PyBuilder;
typedef KtStatus (*PyAddVertexFunc)(PyBuilder &b, KtVert *v);

struct PyBuilder {
  PyTable<const void *, KtVert *> keys;  // caller key -> vertex of the build
  bool keys_used = false;
  KtNat32 state = py::kIdle;
  KtNat32 errors = 0;
  KtNat32 kind = 0;
  PyAddVertexFunc add = nullptr;
  KtPrim *prim = nullptr;
  KtNat32 normals = 0;                // 0 undecided, 1 without, 2 with
  KtVertexReference *loop = nullptr;  // current loop: its last reference
  KtNat32 loop_count = 0;
  KtPolygonalLoop *loops = nullptr;   // ended loops of the polygon, the first the outer one
  KtPolygon *first_poly = nullptr;
  KtVert *first_vert = nullptr, *last_vert = nullptr;
  KtVert *slot_a = nullptr, *slot_b = nullptr, *slot_c = nullptr;
  bool parity = false;
  KtFloat projection[3] = {0, 0, 0};
  bool holes_merged = false;
  bool adding = false;
  bool section_ended = false;
  KtNat32 *codes = nullptr;  // declared vertex properties: held_codes, or a block of their own
  KtNat32 code_count = 0;
  KtNat32 held_codes[py::kHeldCodes] = {};  // the usual few declared codes, kept without an allocation per build
  PyOffsets at{};
  // Builds one after another make the same primitive contents and the same changes
  // of them (the declared codes, the normal). While the building thread's contents
  // last as long as the geometry module, the contents a build began with and the
  // changes made since are kept with their offsets, so that a repeat looks nothing
  // up. Contents are never freed before the module ends, and a union of the same
  // contents and codes answers the same contents each time; a new derivation of the
  // cached contents (`generation`) forgets them all.
  bool lasting = false;      // this build's thread makes lasting contents
  KtNat32 generation = 0;    // of the contents cache when the memory below was made
  KtContents *base = nullptr, *base_default = nullptr;  // the cached contents of base_type under that default
  KtNat32 base_type = 0;
  KtContents *begun = nullptr;
  PyOffsets begun_at{};
  PyStep steps[py::kSteps];
  size_t step_count = 0, next_step = 0;
  KtContents *ended = nullptr;  // the contents the last build ended with, and which
  KtNat32 ended_codes = 0;      // of the stale counts and measures they hold
  // Edge phase: the first edge of the ring for each pair of end vertices.
  PyTable<PyPair, KtEdge *> edge_index;
  KtContents *edge_index_contents = nullptr;
};

/* ---- module variables ------------------------------------------------------------------------------ */
struct PyContentsCache {
  std::mutex lock;
  std::atomic<KtNat32> generation{0};  // grows whenever the derived contents are made again or cleared
  KtContents *seen = nullptr;  // the default contents the derived ones were made from
  KtContents *derived[py::kCachedTypes] = {};
};

struct PyVars {
  std::atomic<KtFloat> epsilon{py::kDefaultEpsilon};
  std::atomic<KtBitfield> checks{py::kDefaultChecks};
  std::atomic<KtBitfield> tolerant{py::kDefaultTolerant};
  PyContentsCache cache;
  KtFreeList loops = nullptr;
  ki::StubRegistry stubs;
  // The thread building, if any; others that begin wait for it to end.
  std::mutex owner_lock;
  std::condition_variable owner_free;
  std::atomic<std::thread::id> owner{};
  bool terminating = false;  // under owner_lock
  PyBuilder builder;
};

extern std::atomic<PyVars *> g_py;
inline PyVars *ks_py_vars() { return g_py.load(std::memory_order_acquire); }

/* The cached contents of a primitive type (1, 3, 5 or 6) extended by the codes. */
KtContents *ks_py_contents(KtNat32 type, KtNat32 count, const KtNat32 *codes);
void ks_py_contents_clear(PyContentsCache &cache);

KtStatus ks_py_builder_initialise(PyVars *v);
KtStatus ks_py_builder_terminate(PyVars *v);
KtStatus ks_py_register_vm_stubs(void);

#endif /* KI_PY_INTERNAL_H */
