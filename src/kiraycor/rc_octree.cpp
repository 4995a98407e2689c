// The calling thread's octree: its creation from the render list (one pending record
// per primitive, the backdrops in a leaf of their own), the memory budget, the leaf
// operations the traversal drives (expansion of pending primitives, insertion of
// their polygons, splitting) and the release.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kixform.h"
#include "rc_internal.h"

namespace rc {

namespace {

constexpr std::uint64_t kMaxBudget = ~std::uint64_t{0};

bool disjoint(const KtFloat a[6], const KtFloat b[6]) {
  for (int k = 0; k < 3; ++k)
    if (a[2 * k + 1] < b[2 * k] || a[2 * k] > b[2 * k + 1]) return true;
  return false;
}

// a lies strictly inside b.
bool strictly_inside(const KtFloat a[6], const KtFloat b[6]) {
  for (int k = 0; k < 3; ++k)
    if (!(a[2 * k] > b[2 * k] && a[2 * k + 1] < b[2 * k + 1])) return false;
  return true;
}

void *allocate(size_t bytes) { return bytes <= 0xFFFFFFFFu ? KiAllocate(static_cast<KtNat32>(bytes)) : nullptr; }

// The voxel of child j (real index: bit a set for the upper half along axis a).
void child_voxel(const KtInt32 v[4], KtNat32 flags, KtNat32 j, KtInt32 out[4]) {
  const KtInt32 half = v[3] >> 1;
  const KtNat32 reduce = flags ^ j;
  for (int a = 0; a < 3; ++a) out[a] = (reduce >> a) & 1u ? v[a] - half : v[a];
  out[3] = half;
}

bool leaf_empty(const Context &c, const void *p);

bool node_empty(const Context &c, const Node *n) {
  for (void *child : n->child)
    if (!leaf_empty(c, child)) return false;
  return true;
}

// Holds nothing: the empty leaf, a leaf with no codes and no pending entries, or a node
// whose children all hold nothing.
bool leaf_empty(const Context &c, const void *p) {
  if (p == &c.empty) return true;
  if (is_interior(p)) return node_empty(c, static_cast<const Node *>(p));
  const Leaf *l = static_cast<const Leaf *>(p);
  return l->count == 0 && !l->pending;
}

// Gives back a leaf's pending array (its entries uncounted with `account`).
void free_pending(Context &c, Leaf &l, bool account) {
  if (l.pending) KiDeallocate(l.pending);
  if (account) uncount(c, kLinkBytes * pending_size(l));
  l.pending = nullptr;
  l.pending_count = 0;
}

// Frees a subtree (the empty leaf stays); with `account` its records are uncounted.
void free_subtree(Context &c, void *p, bool account) {
  if (!p || p == &c.empty) return;
  if (is_interior(p)) {
    Node *n = static_cast<Node *>(p);
    for (void *child : n->child) free_subtree(c, child, account);
    KiFreeListDeallocate(c.nodes, n);
    if (account) uncount(c, kNodeBytes);
    return;
  }
  Leaf *l = static_cast<Leaf *>(p);
  if (account) uncount(c, kCodeBytes * l->count + kLeafBytes);
  free_pending(c, *l, account);
  code_free(c, l);
}

constexpr size_t leaf_bytes(size_t codes) { return sizeof(Leaf) + sizeof(KtNat32) * codes; }

// The codes a leaf of `codes` codes has room for: as many, or past a few dozen the
// next power of two, so that a leaf gaining codes an expansion at a time (thousands of
// primitives over one voxel) grows by doubling rather than by a copy each time.
constexpr size_t kExactRoom = 32;
constexpr size_t leaf_room(size_t codes) { return codes <= kExactRoom ? codes : std::bit_ceil(codes); }

// A leaf with room for `codes` codes (none yet), or null.
Leaf *new_leaf(Context &c, KtNat32 codes) {
  auto *l = static_cast<Leaf *>(code_alloc(c, leaf_bytes(leaf_room(codes))));
  if (l) *l = Leaf{nullptr, 0, 0, 0};
  return l;
}

// Scratch kept between leaf operations; more is given back after the split that grew it.
constexpr size_t kKeptScratchBytes = size_t{1} << 16;

// The scratch bytes of the leaf operations, at least `bytes` of them.
void *scratch(Context &c, size_t bytes) {
  if (bytes <= c.scratch_bytes) return c.scratch;
  size_t grown = c.scratch_bytes ? c.scratch_bytes : 4096;
  while (grown < bytes) grown *= 2;
  void *block = allocate(grown);
  if (!block) return nullptr;
  if (c.scratch) KiDeallocate(c.scratch);
  c.scratch = block;
  c.scratch_bytes = grown;
  return block;
}

// A pending entry of a leaf being split, read once: its record, and for each child j
// (bit j) whether the record's bounds meet the child's box, and whether they strictly
// enclose that box.
struct PendingEntry {
  KtNat32 record;
  KtNat8 meets, encloses;
};

// The eight children's boxes of a split, axis by axis. Along axis a a child's extent is
// one of two, the lower or the upper half, as bit a of its index says; so whether a box
// meets (or strictly encloses) each child is decided by two tests an axis, with the
// same comparisons the whole boxes would make.
class ChildBoxes {
 public:
  explicit ChildBoxes(const KtFloat cb[8][6]) {
    for (int a = 0; a < 3; ++a)
      for (int side = 0; side < 2; ++side) {
        lo_[a][side] = cb[side << a][2 * a];
        hi_[a][side] = cb[side << a][2 * a + 1];
      }
  }
  // Bit j: the box b is not disjoint from child j's box.
  KtNat8 meeting(const KtFloat b[6]) const {
    KtNat32 mask = 0xFFu;
    for (int a = 0; a < 3; ++a) {
      KtNat32 axis = 0;
      for (int side = 0; side < 2; ++side)
        if (!(b[2 * a + 1] < lo_[a][side] || b[2 * a] > hi_[a][side])) axis |= kSide[a][side];
      mask &= axis;
    }
    return static_cast<KtNat8>(mask);
  }
  // Bit j: child j's box lies strictly inside the box b.
  KtNat8 inside(const KtFloat b[6]) const {
    KtNat32 mask = 0xFFu;
    for (int a = 0; a < 3; ++a) {
      KtNat32 axis = 0;
      for (int side = 0; side < 2; ++side)
        if (lo_[a][side] > b[2 * a] && hi_[a][side] < b[2 * a + 1]) axis |= kSide[a][side];
      mask &= axis;
    }
    return static_cast<KtNat8>(mask);
  }
  // Whether a split of a child could part the box b from the others: b is no larger
  // than a child of the child (its diagonal at most half the child's).
  bool partable(const KtFloat b[6]) const {
    KtFloat own = 0, child = 0;
    for (int a = 0; a < 3; ++a) {
      const KtFloat e = b[2 * a + 1] - b[2 * a], h = hi_[a][0] - lo_[a][0];
      own += e * e;
      child += h * h;
    }
    return 4 * own <= child;
  }

 private:
  // The children on the lower (bit a clear) and upper side of axis a.
  static constexpr KtNat32 kSide[3][2] = {{0x55u, 0xAAu}, {0x33u, 0xCCu}, {0x0Fu, 0xF0u}};
  KtFloat lo_[3][2], hi_[3][2];
};

// The copies among a leaf's codes: for a code whose record is marked a copy (the same
// triangle, bit for bit, with the same sides), the place of its original among the
// codes before it, within kCopyReach of it. What a split decides of a code (its box,
// its face, which children keep it) it decides alike of the code's copies, so a leaf
// of thousands of copies of a few faces is split in the time of those faces.
class Copies {
 public:
  explicit Copies(const Context &c) : c_(c), any_(__atomic_load_n(&c.shared->copies, __ATOMIC_RELAXED)) {}
  // The place of the original of codes[i], or i for none.
  KtNat32 original(const KtNat32 *codes, KtNat32 i) {
    if (!any_) return i;
    const KtNat32 stride = copy_stride(c_, codes[i] >> 3);
    if (!stride) return i;
    const KtNat32 code = codes[i] - 8 * stride;
    // Copies come in runs, each copy's codes the same distance after its original's.
    if (last_ && last_ <= i && codes[i - last_] == code) return i - last_;
    for (KtNat32 d = 1; d <= kCopyReach && d <= i; ++d)
      if (codes[i - d] == code) {
        last_ = d;
        return i - d;
      }
    return i;
  }

 private:
  static constexpr KtNat32 kCopyReach = 64;
  const Context &c_;
  const bool any_;
  KtNat32 last_ = 0;
};

// Whether a split of a child of the leaf could confine one of its codes (a code
// without vertices, which meets every box, cannot be).
bool any_partable(Context &c, const Leaf &leaf, const ChildBoxes &halves) {
  Copies copies(c);
  for (KtNat32 i = 0; i < leaf.count; ++i) {
    if (copies.original(leaf.codes(), i) != i) continue;  // its original's box
    KtFloat b[6];
    if (record_bounds(c, leaf.codes()[i] >> 3, b) && halves.partable(b)) return true;
  }
  return false;
}

// A leaf for a child (bit `bit`) made from the codes of `old` whose bit is set in
// `keep` (already classified) and the `meeting` pending entries that meet the child's
// box (`enclosing` of them enclose it, `partable` of them a split of it could part);
// the empty leaf when nothing is kept; null when memory runs out (nothing is left
// behind). A child whose entries a split would not part expands them when a ray comes
// instead of splitting for them: each encloses it, or none is small enough to lie in
// one of its children. Without the second, a mesh given as one primitive a face split
// down to the deepest level wherever three faces' boxes met, which is everywhere on
// its surface.
Leaf *leaf_for_child(Context &c, const Leaf *old, const KtNat8 *keep, KtNat8 bit, KtNat32 kept,
                     const PendingEntry *pending, KtNat32 pending_n, KtNat32 meeting, KtNat32 enclosing,
                     KtNat32 partable) {
  if (kept && !count(c, kCodeBytes * kept)) return nullptr;
  // The child's pending entries: those meeting its box, in the reverse of the old
  // leaf's order (the order in which the child's expansions have always run).
  KtNat32 *list = nullptr;
  bool failed = false;
  if (meeting) {
    if (!count(c, kLinkBytes * meeting)) {
      failed = true;
    } else if (!(list = static_cast<KtNat32 *>(allocate(sizeof(KtNat32) * meeting)))) {
      uncount(c, kLinkBytes * meeting);
      failed = true;
    } else {
      KtNat32 k = 0;
      for (KtNat32 i = pending_n; i-- > 0;)
        if (pending[i].meets & bit) list[k++] = pending[i].record;
    }
  }
  Leaf *leaf = nullptr;
  if (!failed) {
    if (!kept && !meeting) return &c.empty;
    if (count(c, kLeafBytes)) {
      leaf = new_leaf(c, kept);
      if (!leaf) uncount(c, kLeafBytes);
    }
  }
  if (!leaf) {
    if (list) {
      KiDeallocate(list);
      uncount(c, kLinkBytes * meeting);
    }
    if (kept) uncount(c, kCodeBytes * kept);
    return nullptr;
  }
  KtNat32 *codes = leaf->codes();
  const KtNat32 *from = old->codes();
  KtNat32 k = 0;
  for (KtNat32 i = 0; i < old->count && k < kept; ++i)
    if (keep[i] & bit) codes[k++] = from[i];
  const auto entries = static_cast<KtInt32>(meeting);
  leaf->count = kept;
  leaf->pending_count = meeting > 0 && (enclosing == meeting || partable == 0) ? -entries : entries;
  leaf->pending = list;
  return leaf;
}

// The spread of a leaf's codes' boxes: each of the six bounds, the least and the
// greatest over the codes; a code without vertices (it meets every box) spreads over
// everything.
class Spread {
 public:
  void add(const KtFloat *b) {
    if (!b) {
      unbounded_ = true;
      return;
    }
    for (int k = 0; k < 6; ++k) {
      if (empty_ || b[k] < least_[k]) least_[k] = b[k];
      if (empty_ || b[k] > greatest_[k]) greatest_[k] = b[k];
    }
    empty_ = false;
  }
  // Every bound lies within a finest cell of the grid along its axis over the codes.
  bool within(const Context &c) const {
    if (unbounded_ || empty_) return false;
    for (int a = 0; a < 3; ++a) {
      const KtDouble cell = (KtDouble(c.box[2 * a + 1]) - c.box[2 * a]) / c.grid;
      for (int k = 2 * a; k < 2 * a + 2; ++k)
        if (KtDouble(greatest_[k]) - least_[k] > cell) return false;
    }
    return true;
  }
  // The box of the codes.
  const KtFloat *box() {
    for (int a = 0; a < 3; ++a) {
      union_[2 * a] = least_[2 * a];
      union_[2 * a + 1] = greatest_[2 * a + 1];
    }
    return union_;
  }

 private:
  KtFloat least_[6] = {}, greatest_[6] = {}, union_[6] = {};
  bool empty_ = true, unbounded_ = false;
};

// Whether two records are one face: the same polygon, bit for bit, with the same
// sides. A ring of more than kComparedRing corners counts as a face of its own.
constexpr KtNat32 kComparedRing = 8;
bool same_face(Context &c, KtNat32 a, KtNat32 b) {
  const HotRecord &x = hot(c, a), &y = hot(c, b);
  if (x.vertices != y.vertices || x.two_sided != y.two_sided || x.no_shadow != y.no_shadow ||
      std::memcmp(x.plane, y.plane, sizeof x.plane) != 0 || std::memcmp(x.v, y.v, sizeof x.v) != 0)
    return false;
  if (x.vertices <= 3) return true;
  if (x.vertices > kComparedRing) return false;
  KtFloat ring[3 * kComparedRing];
  KtNat32 n = 0, m = 0;
  const KtFloat *p = vertices_of(c, a, &n);
  if (!p) return false;
  std::memcpy(ring, p, sizeof(KtFloat) * 3 * n);
  const KtFloat *q = vertices_of(c, b, &m);
  return q && n == m && std::memcmp(ring, q, sizeof(KtFloat) * 3 * n) == 0;
}

// Whether a leaf's codes are copies of at most `most` faces (kMostFaces at most).
constexpr KtNat32 kMostFaces = 64;
bool copies_of_few(Context &c, const Leaf &leaf, KtNat32 most) {
  KtNat32 faces[kMostFaces], n = 0;
  Copies copies(c);
  for (KtNat32 i = 0; i < leaf.count; ++i) {
    if (copies.original(leaf.codes(), i) != i) continue;  // its original's face
    const KtNat32 r = leaf.codes()[i] >> 3;
    bool seen = false;
    for (KtNat32 k = n; k-- > 0 && !seen;) seen = same_face(c, faces[k], r);  // copies come in runs
    if (seen) continue;
    if (n == most) return false;
    faces[n++] = r;
  }
  return true;
}

/* ---- insertion ---------------------------------------------------------------------------------------- */

// The codes an insertion carries down the tree: the primitive's new codes with their
// bounding boxes (made once; a code without vertices gets a box that meets every
// voxel), and one index array per level below the start, so that a level lists the
// codes its child receives without allocating.
struct Insertion {
  const KtNat32 *codes;
  const KtFloat *bounds;  // 6 per code
  KtNat32 *levels;        // `stride` indices per level
  KtNat32 stride;
  const PrimRecord *record;
};

// A leaf keeps its codes in one canonical order: by the render-list primitive that owns
// them, then by their place in that primitive's expansion (the table gives a primitive's
// polygons consecutive rising indices). Near-coincident hits are decided in the order a
// leaf lists its codes; were it the order of insertion, it would follow the rays each
// thread happened to trace first, and threads would break such ties differently.
struct CanonicalKey {
  KtNat32 prim, index;
  bool operator<(const CanonicalKey &o) const { return prim != o.prim ? prim < o.prim : index < o.index; }
};

CanonicalKey key_of(Context &c, KtNat32 code) { return {hot(c, code >> 3).prim, code >> 3}; }

// Where the codes of one expansion, whose first code has key `first`, go among a leaf's
// codes: after every code that orders before it.
KtNat32 canonical_place(Context &c, const Leaf &leaf, CanonicalKey first) {
  const KtNat32 *codes = leaf.codes();
  KtNat32 lo = 0, hi = leaf.count;
  while (lo < hi) {
    const KtNat32 mid = lo + (hi - lo) / 2;
    if (first < key_of(c, codes[mid])) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Adds the listed codes that belong to the box of the leaf in *slot at their canonical
// place (the slot follows the leaf when it moves). The codes of one insertion are one
// primitive's, in rising order, so they go in as one run.
KtStatus insert_into_leaf(Context &c, void **slot, const KtFloat box[6], const Insertion &in, const KtNat32 *list,
                          KtNat32 n) {
  if (!n) return 0;
  KtNat32 *kept = static_cast<KtNat32 *>(scratch(c, sizeof(KtNat32) * n));
  if (!kept) return kNoMemory;
  KtNat32 k = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    const KtNat32 code = in.codes[list[i]];
    if (box_classify(c, code, box) != 2) kept[k++] = code;
  }
  if (!k) return 0;
  if (!count(c, kCodeBytes * k)) return kNoMemory;  // the leaf is left as it was
  Leaf *leaf = static_cast<Leaf *>(*slot);
  const size_t room = leaf_room(leaf->count), needed = leaf_room(size_t{leaf->count} + k);
  if (needed != room) {
    void *grown = code_grow(c, leaf, leaf_bytes(room), leaf_bytes(needed));
    if (!grown) {
      uncount(c, kCodeBytes * k);
      return kNoMemory;
    }
    *slot = grown;
    leaf = static_cast<Leaf *>(grown);
  }
  KtNat32 *codes = leaf->codes();
  const KtNat32 at = canonical_place(c, *leaf, key_of(c, kept[0]));
  std::memmove(codes + at + k, codes + at, sizeof(KtNat32) * (leaf->count - at));
  std::memcpy(codes + at, kept, sizeof(KtNat32) * k);
  leaf->count += k;
  leaf->whole = 0;  // what parts the new codes is for a split to find
  return 0;
}

// Inserts the listed codes into the subtree in *slot (not the empty leaf), whose voxel
// `v` has the box `box`, at `level` below the start; *empty tells whether it holds
// nothing afterwards.
KtStatus insert(Context &c, void **slot, KtNat32 flags, const KtInt32 v[4], const KtFloat box[6], const Insertion &in,
                const KtNat32 *list, KtNat32 n, KtNat32 level, bool *empty) {
  *empty = false;
  void *p = *slot;
  if (disjoint(in.record->bounds, box)) {
    *empty = leaf_empty(c, p);
    return 0;
  }
  if (!is_interior(p)) {
    const KtStatus s = insert_into_leaf(c, slot, box, in, list, n);
    *empty = leaf_empty(c, *slot);
    return s;
  }
  Node *node = static_cast<Node *>(p);
  // Each child gets the codes whose bounding boxes meet its box: the others would
  // classify as disjoint anyway.
  KtNat32 *sub = in.levels + std::size_t{level} * in.stride;
  KtStatus s = 0;
  bool all_empty = true;
  // Along each axis a child's box is that of child 0 or of child 7, as bit a of its
  // index says.
  KtFloat sides[2][6];
  bool sided = false;
  for (KtNat32 j = 0; j < 8 && s == 0; ++j) {
    if (node->child[j] != &c.empty) {
      if (!sided) {
        for (KtNat32 side = 0; side < 2; ++side) {
          KtInt32 sv[4];
          child_voxel(v, flags, side ? 7u : 0u, sv);
          voxel_box(c, flags, sv, sides[side]);
        }
        sided = true;
      }
      KtInt32 cv[4];
      child_voxel(v, flags, j, cv);
      KtFloat cb[6];
      for (KtNat32 a = 0; a < 3; ++a) {
        const KtFloat *from = sides[(j >> a) & 1u];
        cb[2 * a] = from[2 * a];
        cb[2 * a + 1] = from[2 * a + 1];
      }
      KtNat32 k = 0;
      for (KtNat32 i = 0; i < n; ++i)
        if (!disjoint(in.bounds + 6 * list[i], cb)) sub[k++] = list[i];
      bool child_empty = false;
      s = insert(c, &node->child[j], flags, cv, cb, in, sub, k, level + 1, &child_empty);
      if (child_empty) {
        free_subtree(c, node->child[j], true);
        node->child[j] = &c.empty;
      }
    }
    all_empty = all_empty && node->child[j] == &c.empty;
  }
  if (s != 0) all_empty = false;
  *empty = all_empty;
  return s;
}

// Inserts codes into the subtree in *slot from voxel `v`.
KtStatus insert_from(Context &c, void **slot, KtNat32 flags, const KtInt32 v[4], const KtNat32 *codes, KtNat32 n,
                     const PrimRecord *record) {
  if (*slot == &c.empty) return 0;
  KtFloat box[6];
  voxel_box(c, flags, v, box);
  // One index array per level the walk can go down (the voxel's size halves each
  // time), plus the codes' boxes; a few codes use the stack.
  KtNat32 levels = 1;
  for (KtInt32 size = v[3]; size > 1; size >>= 1) ++levels;
  constexpr KtNat32 kOnStack = 16, kMaxLevels = 33;
  KtNat32 stack_levels[kOnStack * kMaxLevels];
  KtFloat stack_bounds[6 * kOnStack];
  KtNat32 *index = stack_levels;
  KtFloat *bounds = stack_bounds;
  void *block = nullptr;
  const std::size_t stride = n ? n : 1;
  if (n > kOnStack || levels + 1 > kMaxLevels) {
    const std::size_t bytes = sizeof(KtFloat) * 6 * stride + sizeof(KtNat32) * stride * (std::size_t{levels} + 1);
    block = allocate(bytes);
    if (!block) return kNoMemory;
    bounds = static_cast<KtFloat *>(block);
    index = reinterpret_cast<KtNat32 *>(bounds + 6 * stride);
  }
  // A code without vertices meets every box.
  constexpr KtFloat kBig = std::numeric_limits<KtFloat>::infinity();
  for (KtNat32 i = 0; i < n; ++i) {
    KtFloat *b = bounds + 6 * i;
    if (!record_bounds(c, codes[i] >> 3, b))
      for (int a = 0; a < 3; ++a) b[2 * a] = -kBig, b[2 * a + 1] = kBig;
    index[i] = i;
  }
  const Insertion in{codes, bounds, index + stride, static_cast<KtNat32>(stride), record};
  bool empty = false;
  const KtStatus s = insert(c, slot, flags, v, box, in, index, n, 0, &empty);
  if (block) KiDeallocate(block);
  return s;
}

}  // namespace

/* ---- memory --------------------------------------------------------------------------------------------- */

KtFloat diagonal_of(const KtFloat b[6]) {
  const KtDouble x = KtDouble(b[1]) - b[0], y = KtDouble(b[3]) - b[2], z = KtDouble(b[5]) - b[4];
  return static_cast<KtFloat>(std::sqrt(x * x + y * y + z * z));
}

bool count(Context &c, std::uint64_t bytes) {
  c.in_use += bytes;
  if (c.in_use <= c.budget) return true;
  // Within the first five rows of a pass the budget grows to what is needed.
  if (c.rows_finished < 5) {
    if (c.budget == 0) c.budget = 1;
    while (c.budget < c.in_use) c.budget = c.budget > kMaxBudget / 2 ? kMaxBudget : c.budget * 2;
    return true;
  }
  c.in_use -= bytes;
  return false;
}

void uncount(Context &c, std::uint64_t bytes) { c.in_use = bytes > c.in_use ? 0 : c.in_use - bytes; }

void *code_alloc(Context &c, size_t bytes) {
  if (!bytes) bytes = sizeof(KtNat32);
  if (c.pools[0])
    return bytes <= 0xFFFFFFFFu ? KiMemoryPoolAllocate(c.pools[0], static_cast<KtNat32>(bytes)) : nullptr;
  return allocate(bytes);
}

void code_free(Context &c, void *block) {
  forget_repeats(c, block);
  if (!block || (c.pools[0])) return;  // pool memory goes as a whole
  KiDeallocate(block);
}

void *code_grow(Context &c, void *block, size_t old_bytes, size_t new_bytes) {
  if (new_bytes > 0xFFFFFFFFu) return nullptr;
  forget_repeats(c, block);
  if (c.pools[0])
    return KiMemoryPoolReallocate(c.pools[0], block, static_cast<KtNat32>(old_bytes), static_cast<KtNat32>(new_bytes));
  return KiReallocate(block, static_cast<KtNat32>(new_bytes));
}

void voxel_box(const Context &c, KtNat32 flags, const KtInt32 v[4], KtFloat box[6]) {
  const KtInt32 g = static_cast<KtInt32>(c.grid), size = v[3];
  for (int a = 0; a < 3; ++a) {
    const KtFloat *e = c.coords[a];
    if ((flags >> a) & 1u) {
      box[2 * a] = e[v[a] - size];
      box[2 * a + 1] = e[v[a]];
    } else {
      box[2 * a] = e[g - v[a]];
      box[2 * a + 1] = e[g - v[a] + size];
    }
  }
}

/* ---- leaf operations --------------------------------------------------------------------------------------- */

KtInt32 split_leaf(Context &c, void **slot, const KtInt32 v[4], KtNat32 flags) {
  Leaf *old = static_cast<Leaf *>(*slot);
  if (!count(c, kNodeBytes)) return 1;
  auto *node = static_cast<Node *>(KiFreeListAllocate(c.nodes));
  if (!node) {
    uncount(c, kNodeBytes);
    return 1;
  }
  // Its place in the table, which pending primitives remember it by.
  if (c.node_table_count == c.node_table_capacity) {
    const std::uint64_t grown = c.node_table_capacity ? std::uint64_t{c.node_table_capacity} * 2 : 256;
    void *table = grown * sizeof(Node *) <= 0xFFFFFFFFu && grown < kExpandedState
                      ? KiReallocate(c.node_table, static_cast<KtNat32>(grown * sizeof(Node *)))
                      : nullptr;
    if (!table) {
      KiFreeListDeallocate(c.nodes, node);
      uncount(c, kNodeBytes);
      return 1;
    }
    c.node_table = static_cast<Node **>(table);
    c.node_table_capacity = static_cast<KtNat32>(grown);
  }
  c.node_table[c.node_table_count++] = node;
  const KtNat32 place = c.node_table_count;  // plus one
  node->marker = kInteriorMarker;
  for (void *&child : node->child) child = &c.empty;
  std::memcpy(node->voxel, v, sizeof node->voxel);
  node->flags = flags;
  KtInt32 cv[8][4];
  KtFloat cb[8][6];
  for (KtNat32 j = 0; j < 8; ++j) {
    child_voxel(v, flags, j, cv[j]);
    voxel_box(c, flags, cv[j], cb[j]);
  }
  // The scratch bytes: which children keep each code (bit j of keep[i]), then the
  // pending entries, read once for all eight children.
  const KtNat32 pending_n = old->pending ? pending_size(*old) : 0;
  const size_t keep_bytes = (size_t{old->count} + alignof(PendingEntry) - 1) & ~(alignof(PendingEntry) - 1);
  const size_t bytes = keep_bytes + sizeof(PendingEntry) * pending_n;
  void *block = bytes ? scratch(c, bytes) : nullptr;
  // A large split (the root's, with every primitive pending) grows the scratch to 8
  // bytes an entry; it is given back afterwards rather than held for the render.
  struct Trim {
    Context &c;
    ~Trim() {
      if (c.scratch_bytes > kKeptScratchBytes) {
        KiDeallocate(c.scratch);
        c.scratch = nullptr;
        c.scratch_bytes = 0;
      }
    }
  } trim{c};
  if (bytes && !block) {
    KiFreeListDeallocate(c.nodes, node);
    uncount(c, kNodeBytes);
    return 1;
  }
  auto *keep = static_cast<KtNat8 *>(block);
  auto *pending = reinterpret_cast<PendingEntry *>(static_cast<char *>(block) + keep_bytes);
  // 2. Pending primitives lying strictly inside remember the node. The children take
  // the entries of primitives expanded since (through another leaf) as well: a leaf's
  // entries are then those of the primitives that meet it whatever the rays traced
  // before, and so are the splits they decide. Their polygons are in the leaf already;
  // the expansion of a child only lets go of such entries.
  KtFloat vbox[6];
  voxel_box(c, flags, v, vbox);
  const ChildBoxes halves(cb);
  // How many entries meet, enclose and could be parted within each child, counted with
  // the entries' masks.
  KtNat32 meeting[8] = {0, 0, 0, 0, 0, 0, 0, 0}, enclosing[8] = {0, 0, 0, 0, 0, 0, 0, 0},
          partable[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  {
    for (KtNat32 i = 0; i < pending_n; ++i) {
      const PrimRecord *r = &c.prims[old->pending[i]];
      KtNat32 &state = c.prim_states[old->pending[i]];
      if (state != kExpandedState && strictly_inside(r->bounds, vbox)) state = place;
      const KtNat8 meets = halves.meeting(r->bounds);
      const KtNat8 encloses = meets ? static_cast<KtNat8>(halves.inside(r->bounds) & meets) : 0;
      const KtNat32 small = halves.partable(r->bounds) ? 1u : 0u;
      for (KtNat32 j = 0; j < 8; ++j) {
        meeting[j] += (meets >> j) & 1u;
        enclosing[j] += (encloses >> j) & 1u;
        partable[j] += (meets >> j) & small;
      }
      pending[i] = PendingEntry{old->pending[i], meets, encloses};
    }
  }
  // A leaf whose codes are copies of as few faces as a leaf that is not split holds
  // (the same face repeated, each copy its own primitive, as exported models have) is
  // as the leaf of those faces alone: it stays whole, unless a split would confine
  // them. Split for its codes, each leaf down to the deepest level would list every
  // copy. Its codes are final once nothing is pending, so this depends on the leaf
  // alone.
  auto keep_whole = [&] {
    --c.node_table_count;
    KiFreeListDeallocate(c.nodes, node);
    uncount(c, kNodeBytes);
    old->whole = 1;
    return 0;
  };
  if (!pending_n && old->count && copies_of_few(c, *old, std::min(c.leaf_polygons, kMostFaces)) &&
      !any_partable(c, *old, halves))
    return keep_whole();
  // 3. The children.
  if (old->count || old->pending) {
    KtNat32 kept[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Each bound of the codes' boxes, the least and the greatest over them.
    Spread spread;
    Copies copies(c);
    for (KtNat32 i = 0; i < old->count; ++i) {
      const KtNat32 original = copies.original(old->codes(), i);
      if (original != i) {
        // Its original's box and children.
        keep[i] = keep[original];
        for (KtNat32 j = 0; j < 8; ++j) kept[j] += (keep[i] >> j) & 1u;
        continue;
      }
      KtNat8 bits = 0;
      KtFloat b[6];
      const KtNat32 code = old->codes()[i];
      const bool bounded = record_bounds(c, code >> 3, b);
      const KtNat8 meets = bounded ? halves.meeting(b) : 0xFFu;
      spread.add(bounded ? b : nullptr);
      for (KtNat32 j = 0; j < 8; ++j) {
        if (!(meets & (1u << j))) continue;
        if (box_classify(c, code, cb[j]) != 2) {
          bits = static_cast<KtNat8>(bits | (1u << j));
          ++kept[j];
        }
      }
      keep[i] = bits;
    }
    // Faces that nearly lie on one another (within a finest cell of one another, none
    // small enough for a split to confine it) no split parts: each child would take all
    // of them or none, and so would every split below it. The leaf stays whole.
    if (!pending_n && std::all_of(kept, kept + 8, [&](KtNat32 k) { return k == 0 || k == old->count; }) &&
        spread.within(c) && !halves.partable(spread.box()))
      return keep_whole();
    for (KtNat32 j = 0; j < 8; ++j) {
      Leaf *child = leaf_for_child(c, old, keep, static_cast<KtNat8>(1u << j), kept[j], pending, pending_n,
                                   meeting[j], enclosing[j], partable[j]);
      if (!child) {
        // 5. The slot keeps the old leaf.
        free_subtree(c, node, true);
        return 1;
      }
      node->child[j] = child;
    }
  }
  // 4.
  if (node_empty(c, node)) {
    free_subtree(c, node, true);
    *slot = &c.empty;
  } else {
    *slot = node;
  }
  uncount(c, kCodeBytes * old->count + kLeafBytes);
  free_pending(c, *old, true);
  code_free(c, old);
  return 0;
}

KtStatus insert_codes(Context &c, const PrimRecord *record, const KtNat32 *codes, KtNat32 n, KtNat32 flags) {
  const KtNat32 state = c.prim_states[record - c.prims];
  if (state != kNoNode && state != kExpandedState) {
    Node *remembered = c.node_table[state - 1];
    void *node = remembered;  // interior: stays where it is
    return insert_from(c, &node, remembered->flags, remembered->voxel, codes, n, record);
  }
  if (!c.root) return 0;
  const KtInt32 g = static_cast<KtInt32>(c.grid);
  const KtInt32 root[4] = {g, g, g, g};
  return insert_from(c, &c.root, flags, root, codes, n, record);
}

KtInt32 expand_pending(Context &c, void **slot, KtNat32 flags) {
  KtNat32 *pending = static_cast<Leaf *>(*slot)->pending;
  const KtNat32 total = pending ? pending_size(*static_cast<Leaf *>(*slot)) : 0;
  // In the order of the render list, which is the order the leaves keep their codes
  // in, so that each expansion's codes go in after those already there: over thousands
  // of primitives sharing a voxel, each went in at the front, moving all the others.
  // Which primitive is expanded first changes nothing a ray sees (the leaves order
  // their codes whatever the order of the rays that expand them).
  if (pending && !std::is_sorted(pending, pending + total)) std::sort(pending, pending + total);
  KtNat32 done = 0;
  KtInt32 result = 0;
  for (; done < total; ++done) {
    const PrimRecord *r = &c.prims[pending[done]];
    KtNat32 &state = c.prim_states[pending[done]];
    if (state != kExpandedState) {
      _pref *list = nullptr;
      bool owed = false;
      const KtStatus s = expand_prim_geom(c, r->primitive, &list, &owed);
      if (s != 0) {
        // A failed expansion contributes nothing; the walk stops here.
        state = kExpandedState;
        end_expansion(c, r->primitive, &list, &owed);
        break;
      }
      if (list) {
        KtNat32 *codes = nullptr, n = 0;
        KtStatus a = add_polygons(c, list, r, &codes, &n, true);
        end_expansion(c, r->primitive, &list, &owed);
        if (a == 0) a = insert_codes(c, r, codes, n, flags);
        if (codes && !(c.pools[1])) KiDeallocate(codes);
        if (a != 0) {
          // The tree cannot take the polygons: the walk reports memory exhaustion and
          // the octree is built again, so that no leaf misses them.
          result = 1;
          break;
        }
      }
      // A primitive that expands to nothing is done as well.
      state = kExpandedState;
    }
  }
  // The entries done leave the array; those after a failure stay, first. (The
  // insertions may have moved the leaf.)
  Leaf *leaf = static_cast<Leaf *>(*slot);
  if (done == total) {
    if (pending) KiDeallocate(pending);
    leaf->pending = nullptr;
  } else if (done) {
    std::memmove(pending, pending + done, sizeof(KtNat32) * (total - done));
  }
  const auto freed = static_cast<KtInt32>(done);
  uncount(c, kLinkBytes * static_cast<std::uint64_t>(freed));
  if (leaf->pending_count < 0)
    leaf->pending_count = leaf->pending_count + freed > 0 ? 0 : leaf->pending_count + freed;
  else
    leaf->pending_count = leaf->pending_count - freed < 0 ? 0 : leaf->pending_count - freed;
  return result;
}

/* ---- creation ---------------------------------------------------------------------------------------------- */

namespace {

// The world bounds of a render-list primitive.
void world_bounds(KtPrim *prim, KtFloat out[6]) {
  KtFloat b[6] = {0, 0, 0, 0, 0, 0};
  KiPrimitiveGetBounds(prim, b);
  if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRANSFORMED) {
    if (KtTransform t = KiPrimitiveGetTransform(prim)) {
      KtFloat moved[6];
      if (KiTransformBounds(moved, b, t) == 0) std::memcpy(b, moved, sizeof b);
    }
  }
  std::memcpy(out, b, sizeof b);
}


KtStatus make_pools(Context &c) {
  for (KtMemoryPool &p : c.pools) {
    KiMemoryPoolDestroy(p);
    p = nullptr;
  }
  if (!c.use_pools) return 0;
  for (KtMemoryPool &p : c.pools)
    if (!(p = KiMemoryPoolCreate(c.pool_block))) return kNoMemory;
  return 0;
}

void fill_coordinates(KtFloat *e, KtNat32 lo, KtNat32 hi) {
  if (hi - lo < 2) return;
  const KtNat32 m = (lo + hi) >> 1;
  e[m] = (e[lo] + e[hi]) * 0.5f;
  fill_coordinates(e, lo, m);
  fill_coordinates(e, m, hi);
}

// Gives back what the root's header holds, and uncounts it with the header.
void free_header(Context &c, Leaf &head) {
  uncount(c, kCodeBytes * head.count + kLeafBytes);
  free_pending(c, head, true);
}

// The shared records of the render list, made now when no thread has made them for
// this list: false when memory ran out.
bool shared_prims(Context &c) {
  c.prims = nullptr;
  c.prim_count = 0;
  if (!c.render_list) return true;
  KtStatus l = 0;
  KiThreadDebugLock(c.geometry_lock, &l);
  Shared &s = *c.shared;
  bool made = s.prims_of == c.render_list;
  if (!made) {
    free_shared_prims(s);
    KtNat32 n = 0;
    _pref *node = c.render_list;
    do {
      node = node->next;
      auto *prim = static_cast<KtPrim *>(node->datum);
      if (prim && (KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_GROUP) ++n;
    } while (node != c.render_list);
    auto *records = n ? static_cast<PrimRecord *>(allocate(sizeof(PrimRecord) * n)) : nullptr;
    auto *ranges = n ? static_cast<KtNat32 *>(allocate(sizeof(KtNat32) * n)) : nullptr;
    auto *blocks = n ? static_cast<Block **>(allocate(sizeof(Block *) * kMaxBlocks)) : nullptr;
    if (n && (!records || !ranges || !blocks)) {
      if (records) KiDeallocate(records);
      if (ranges) KiDeallocate(ranges);
      if (blocks) KiDeallocate(blocks);
    } else {
      if (blocks) std::memset(blocks, 0, sizeof(Block *) * kMaxBlocks);
      KtNat32 i = 0;
      node = c.render_list;
      do {
        node = node->next;
        auto *prim = static_cast<KtPrim *>(node->datum);
        if (!prim || (KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_GROUP) continue;
        records[i].primitive = prim;
        world_bounds(prim, records[i].bounds);
        ranges[i] = kNoRange;
        ++i;
      } while (node != c.render_list);
      s.prims = records;
      s.prim_count = n;
      s.prims_of = c.render_list;
      s.ranges = ranges;
      s.blocks = blocks;
      s.block_count = s.record_count = 0;
      s.part_count = s.part_chunks = 0;
      __atomic_store_n(&s.copies, KtBoolean{0}, __ATOMIC_RELAXED);
      made = true;
    }
  }
  if (made) {
    c.prims = s.prims;
    c.prim_count = s.prim_count;
    c.blocks = s.blocks;
  }
  KiThreadDebugUnlock(c.geometry_lock, &l);
  return made && l == 0;
}

KtStatus no_coordinates(Context &c) {
  ki::diagnostic(kNoMemory, KI_DIAG_RT_OCTREE_MEMORY, kModule,
                 static_cast<KtNat32>(c.budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : c.budget));
  api_terminate(c);
  return kNoMemory;
}

}  // namespace

KtStatus create_octree(Context &c) {
  // 1. The scene's bounds; the union of the primitives' starts inverted.
  KtFloat scene[6] = {0, 0, 0, 0, 0, 0};
  if (c.render_list) KiBoundsGet(scene);
  KtFloat u[6] = {scene[1], scene[0], scene[3], scene[2], scene[5], scene[4]};
  // 2. The root leaf: its header, made a leaf of the tree once the pools are made.
  count(c, kLeafBytes);
  Leaf head{nullptr, 0, 0, 0};
  Leaf *root = &head;
  c.record_count = 0;
  c.hit_code = 0;
  // 3. One record per primitive of the list (shared), one node entry per record.
  if (!shared_prims(c)) {
    api_terminate(c);
    return kNoMemory;
  }
  const KtNat32 n = c.prim_count;
  // The root's pending entries, at most one a primitive.
  c.prim_states = n ? static_cast<KtNat32 *>(allocate(sizeof(KtNat32) * n)) : nullptr;
  c.node_table_count = 0;
  root->pending = n ? static_cast<KtNat32 *>(allocate(sizeof(KtNat32) * n)) : nullptr;
  if (n && (!c.prim_states || !root->pending)) {
    free_pending(c, *root, false);
    if (c.prim_states) KiDeallocate(c.prim_states);
    c.prim_states = nullptr;
    api_terminate(c);
    return kNoMemory;
  }
  // A primitive the walk leaves out (skipped or after a stop) counts as expanded: it
  // is pending nowhere and has no polygons.
  for (KtNat32 i = 0; i < n; ++i) c.prim_states[i] = kExpandedState;
  free_backdrop(c);
  // 4. The walk.
  KtStatus set_aside = 0, status = 0;
  KtNat32 next = 0;  // the record of the next primitive that is not a group
  bool mismatch = false;
  if (_pref *list = c.render_list) {
    _pref *node = list;
    do {
      node = node->next;
      auto *prim = static_cast<KtPrim *>(node->datum);
      if (!prim) continue;
      const KtPrimFlag flags = KiPrimitiveGetFlags(prim);
      const bool group = (flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_GROUP;
      const KtNat32 index = group ? 0 : next++;
      const Reset reset = reset_shading(c, prim, &status, &set_aside);
      if (reset == Reset::stop) break;
      if (reset == Reset::skip || group) continue;
      if (index >= n || c.prims[index].primitive != prim) {
        mismatch = true;  // not the list the records were made from
        break;
      }
      const PrimRecord *r = &c.prims[index];
      const KtFloat *b = r->bounds;
      if (flags & KI_PRIM_FLAG_BACKDROP) {
        _pref *expansion = nullptr;
        bool owed = false;
        if (expand_prim_geom(c, prim, &expansion, &owed) == 0 && expansion)
          add_polygons(c, expansion, r, &c.backdrop.codes, &c.backdrop.count, false);
        end_expansion(c, prim, &expansion, &owed);
        continue;
      }
      c.prim_states[index] = kNoNode;
      for (int a = 0; a < 3; ++a) {
        if (b[2 * a] < u[2 * a]) u[2 * a] = b[2 * a];
        if (b[2 * a + 1] > u[2 * a + 1]) u[2 * a + 1] = b[2 * a + 1];
      }
      root->pending[root->pending_count++] = index;
    } while (node != list);
  }
  // The last primitive of the list expands first.
  std::reverse(root->pending, root->pending + root->pending_count);
  if (!root->pending_count) free_pending(c, *root, false);
  // 5.
  __atomic_fetch_or(memory_failure_word(), set_aside, __ATOMIC_ACQ_REL);
  KtStatus result = system_status(c) | (mismatch ? kFailed : 0);
  // 6. The box: the union within the scene's bounds.
  KtFloat box[6];
  for (int a = 0; a < 3; ++a) {
    KtFloat lo = u[2 * a] > scene[2 * a] ? u[2 * a] : scene[2 * a];
    KtFloat hi = u[2 * a + 1] < scene[2 * a + 1] ? u[2 * a + 1] : scene[2 * a + 1];
    if (lo > hi) std::swap(lo, hi);
    box[2 * a] = lo;
    box[2 * a + 1] = hi;
  }
  // 7.
  count(c, kCodeBytes * root->count + kLinkBytes * static_cast<KtNat32>(root->pending_count));
  if (!root->count && !root->pending) {
    uncount(c, kLeafBytes);
    if (result != 0) api_terminate(c);
    return result;  // no octree: only backdrops can be hit
  }
  // 8.
  const KtNat32 exponent = c.depth_exponent & 31u;
  c.grid = 1u << exponent;
  // 9. The box with its margins and half a cell beyond.
  const KtDouble g = c.grid;
  for (int a = 0; a < 3; ++a) {
    const KtDouble lo = box[2 * a], hi = box[2 * a + 1], e = hi - lo;
    const KtDouble m = e <= 1 ? 1e-4 : e * 1e-4;
    const KtDouble enlarged = (hi + m) - (lo - m);
    c.box[2 * a] = static_cast<KtFloat>(lo - m - enlarged * 0.5 / g);
    c.box[2 * a + 1] = static_cast<KtFloat>(hi + m + enlarged * 0.5 / g);
    KtDouble extent = KtDouble(c.box[2 * a + 1]) - c.box[2 * a];
    if (extent < 1e-6) extent = 1e-6;
    c.inverse[a] = static_cast<KtFloat>(1.0 / extent);
  }
  // 10.
  c.hit_code = 0;
  if (make_pools(c) != 0) {
    free_header(c, head);
    ki::diagnostic(kNoMemory, KI_DIAG_RT_OCTREE_MEMORY, kModule,
                   static_cast<KtNat32>(c.budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : c.budget));
    api_terminate(c);
    return kNoMemory;
  }
  // 11. The coordinates.
  const std::uint64_t bytes = (std::uint64_t{c.grid} + 1) * sizeof(KtFloat);
  for (int a = 0; a < 3; ++a) {
    c.coords[a] = bytes <= 0xFFFFFFFFu ? static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(bytes))) : nullptr;
    if (!c.coords[a]) {
      free_header(c, head);
      return no_coordinates(c);
    }
    KtFloat *e = c.coords[a];
    e[0] = c.box[2 * a];
    e[c.grid] = c.box[2 * a + 1];
    fill_coordinates(e, 0, c.grid);
  }
  // 12, 13. (The root leaf holds pending primitives only.)
  root = new_leaf(c, 0);
  if (!root) {
    free_header(c, head);
    return no_coordinates(c);
  }
  *root = head;
  c.root = root;
  if (result != 0) api_terminate(c);
  return result;
}

/* ---- release ---------------------------------------------------------------------------------------------- */

KtStatus release_octree(Context &c) {
  const bool pooled = c.pools[0] != nullptr;
  forget_tested(c);  // the stamps go too
  if (c.root) {
    // The pending arrays are heap blocks, pooled or not.
    free_subtree(c, c.root, false);
    if (pooled) {
      // Every record goes with its free list.
      KiFreeListDestroy(c.nodes);
      c.nodes = KiFreeListCreate(KI_FREELIST_RT_NODES, sizeof(Node));
    }
    c.in_use = 0;
    c.root = nullptr;
  }
  if (c.stamps) {
    for (KtNat32 i = 0; i < c.stamp_chunks; ++i)
      if (c.stamps[i]) KiDeallocate(c.stamps[i]);
    KiDeallocate(c.stamps);
  }
  c.stamps = nullptr;
  c.stamp_chunks = 0;
  c.blocks = nullptr;  // shared: given back with the render list
  c.record_count = 0;
  if (c.prim_states) KiDeallocate(c.prim_states);
  c.prim_states = nullptr;
  if (c.node_table) KiDeallocate(c.node_table);
  c.node_table = nullptr;
  c.node_table_count = c.node_table_capacity = 0;
  c.prims = nullptr;  // shared: given back with the render list
  c.prim_count = 0;
  c.hit_code = 0;
  if (!pooled) {
    KiFreeListPurge(c.nodes);
  }
  if (c.scratch) KiDeallocate(c.scratch);
  c.scratch = nullptr;
  c.scratch_bytes = 0;
  if (c.ring) KiDeallocate(c.ring);
  c.ring = nullptr;
  c.ring_capacity = 0;
  c.layout = Layout{nullptr, -1, -1, -1, -1, -1};
  if (c.pools[0]) KiMemoryPoolPurge(c.pools[0]);
  return c.nodes ? 0 : kNoMemory;
}

void free_coordinates(Context &c) {
  for (KtFloat *&e : c.coords) {
    if (e) KiDeallocate(e);
    e = nullptr;
  }
}

void free_shared_prims(Shared &s) {
  if (s.prims) KiDeallocate(s.prims);
  s.prims = nullptr;
  s.prim_count = 0;
  s.prims_of = nullptr;
  if (s.ranges) KiDeallocate(s.ranges);
  s.ranges = nullptr;
  if (s.blocks) {
    for (KtNat32 i = 0; i < s.block_count; ++i) KiDeallocate(reinterpret_cast<void **>(s.blocks[i])[-1]);
    KiDeallocate(s.blocks);
  }
  s.blocks = nullptr;
  s.block_count = s.record_count = 0;
  if (s.parts) {
    for (KtNat32 i = 0; i < s.part_chunks; ++i) KiDeallocate(s.parts[i]);
    KiDeallocate(s.parts);
  }
  s.parts = nullptr;
  s.part_count = s.part_chunks = 0;
  __atomic_store_n(&s.copies, KtBoolean{0}, __ATOMIC_RELAXED);
}

void free_backdrop(Context &c) {
  if (c.backdrop.codes) KiDeallocate(c.backdrop.codes);
  c.backdrop = CodeList{nullptr, 0};
}

}  // namespace rc
