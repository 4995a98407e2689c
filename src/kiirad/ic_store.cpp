// The sphere store: an adaptive tree of boxes filing spheres of influence. A leaf holds
// up to 20 spheres; the 21st splits it along its long axes, and from then on a sphere
// goes into the child that holds it whole or stays in the box when it straddles the
// split. A lookup walks one path from the root and tests the spheres kept on it.

#include <cmath>
#include <cstring>
#include <new>

#include "ic_internal.h"
#include "kigeom.h"
#include "kimemman.h"

namespace ic {

/* ---- sphere lists ------------------------------------------------------------------------------------------------- */

KtStatus SphereList::Append(KcSphereObject *s) {
  if (count == capacity) {
    const KtNat32 grown = capacity ? capacity * 2 : kVoxelCapacity + 1;
    void *block = items ? KiReallocate(items, grown * sizeof(void *)) : KiAllocate(grown * sizeof(void *));
    if (!block) return kNoMemory;
    items = static_cast<KcSphereObject **>(block);
    block = where ? KiReallocate(where, grown * sizeof *where) : KiAllocate(grown * sizeof *where);
    if (!block) return kNoMemory;  // the pointers' larger block is kept for the next try
    where = static_cast<KtFloat(*)[4]>(block);
    capacity = grown;
  }
  where[count][0] = s->position[0];
  where[count][1] = s->position[1];
  where[count][2] = s->position[2];
  where[count][3] = s->Radius();
  items[count++] = s;
  return 0;
}

KtStatus SphereList::AppendAll(SphereList &other) {
  if (!items) {
    *this = other;
    other = SphereList{};
    return 0;
  }
  for (KtNat32 k = 0; k < other.count; ++k)
    if (const KtStatus s = Append(other.items[k])) {
      // Keep what did not fit in the other list, so that nothing is left unowned.
      std::memmove(other.items, other.items + k, (other.count - k) * sizeof(void *));
      std::memmove(other.where, other.where + k, (other.count - k) * sizeof *other.where);
      other.count -= k;
      return s;
    }
  other.Release();
  return 0;
}

void SphereList::Release() {
  if (items) KiDeallocate(items);
  if (where) KiDeallocate(where);
  *this = SphereList{};
}

/* ---- voxels ------------------------------------------------------------------------------------------------------- */

KcSphereVoxel *KcSphereVoxel::Create(const KtFloat *box) {
  KtFreeList list = free_list(KI_FREELIST_IC_VOXEL);
  void *item = list ? KiFreeListAllocate(list) : nullptr;
  if (!item) return nullptr;
  auto *v = new (item) KcSphereVoxel;
  for (auto &c : v->children) c = nullptr;
  v->split = 0;
  v->axes[0] = v->axes[1] = v->axes[2] = 0;
  v->axis_count = 0;
  for (int k = 0; k < 6; ++k) v->box[k] = box[k];
  for (int a = 0; a < 3; ++a) v->centre[a] = 0.5f * (box[2 * a] + box[2 * a + 1]);
  v->contents = SphereList{};
  return v;
}

void KcSphereVoxel::DestroyContentsFunc(KcSphereObject *sphere) { delete sphere; }

void KcSphereVoxel::Destroy(KcSphereVoxel *v) {
  if (!v) return;
  for (KtNat32 k = 0; k < v->contents.count; ++k) DestroyContentsFunc(v->contents.items[k]);
  v->contents.Release();
  if (v->split)
    for (KtInt32 i = 0; i < (1 << v->axis_count); ++i) Destroy(v->children[i]);
  if (KtFreeList list = free_list(KI_FREELIST_IC_VOXEL)) KiFreeListDeallocate(list, v);
}

KtStatus KcSphereVoxel::CreateChildVoxels() {
  if (split) return kBadArg;
  const KtFloat e[3] = {box[1] - box[0], box[3] - box[2], box[5] - box[4]};
  const KtFloat s = std::fmin(e[0], std::fmin(e[1], e[2]));
  const KtFloat l = std::fmax(e[0], std::fmax(e[1], e[2]));
  KtInt32 n = 0;
  if (l / s < 1.5f) {
    for (KtInt32 a = 0; a < 3; ++a) axes[n++] = a;
  } else {
    // The axes at least 1.5 times the shortest: with two or one of them these are
    // the two other than the smallest ratio, or the one of the largest.
    for (KtInt32 a = 0; a < 3; ++a)
      if (e[a] / s >= 1.5f) axes[n++] = a;
  }
  if (n == 0) return kNothing;
  axis_count = n;
  split = 1;
  for (auto &c : children) c = nullptr;
  return 0;
}

KtStatus KcSphereVoxel::ClassifyPoint(const KtFloat *p, KtInt32 *index) const {
  if (!split || !p || !index) return kBadArg;
  KtInt32 i = 0;
  for (KtInt32 b = 0; b < axis_count; ++b)
    if (p[axes[b]] > centre[axes[b]]) i |= 1 << b;
  *index = i;
  return 0;
}

void KcSphereVoxel::CalculateChildBounds(KtInt32 index, KtFloat *out) const {
  if (split && index >= 0 && index < 8 && children[index]) {
    std::memcpy(out, children[index]->box, sizeof box);
    return;
  }
  std::memcpy(out, box, sizeof box);
  for (KtInt32 b = 0; b < axis_count; ++b) {
    const KtInt32 a = axes[b];
    if (index & (1 << b))
      out[2 * a] = centre[a];
    else
      out[2 * a + 1] = centre[a];
  }
}

bool KcSphereVoxel::SphereFitsVoxel(KtInt32 index, const KcSphereObject *sphere) const {
  if (!sphere) return false;
  KtFloat b[6];
  CalculateChildBounds(index, b);
  const KtFloat r = sphere->Radius();
  for (int a = 0; a < 3; ++a)
    if (!(b[2 * a] <= sphere->position[a] - r && b[2 * a + 1] >= sphere->position[a] + r)) return false;
  return true;
}

KtStatus KcSphereVoxel::AddSphere(KcSphereObject *sphere) {
  if (split) {
    KtInt32 index = 0;
    ClassifyPoint(sphere->position, &index);
    if (SphereFitsVoxel(index, sphere)) {
      if (!children[index]) {
        KtFloat b[6];
        CalculateChildBounds(index, b);
        children[index] = Create(b);
      }
      // A child that cannot be made (or take the sphere) leaves it here, where every
      // lookup through this voxel still finds it.
      if (children[index] && children[index]->AddSphere(sphere) == 0) return 0;
    }
    return contents.Append(sphere);
  }
  if (const KtStatus s = contents.Append(sphere)) return s;
  if (contents.count <= kVoxelCapacity) return 0;
  // The 21st sphere: split, then file the spheres again. Those that go down leave
  // the array; the others are packed in place, so that re-filing needs no memory.
  if (CreateChildVoxels() != 0) return 0;  // a degenerate box keeps growing
  KtNat32 kept = 0;
  for (KtNat32 k = 0; k < contents.count; ++k) {
    KcSphereObject *s = contents.items[k];
    KtInt32 index = 0;
    ClassifyPoint(s->position, &index);
    bool filed = false;
    if (SphereFitsVoxel(index, s)) {
      if (!children[index]) {
        KtFloat b[6];
        CalculateChildBounds(index, b);
        children[index] = Create(b);
      }
      filed = children[index] && children[index]->AddSphere(s) == 0;
    }
    if (!filed) {
      std::memmove(contents.where[kept], contents.where[k], sizeof *contents.where);
      contents.items[kept++] = s;
    }
  }
  contents.count = kept;
  return 0;
}

KtStatus KcSphereVoxel::LookUp(const KtFloat *p, KtSphereFilter filter, const void *data,
                               KcNeighbours *neighbours) const {
  const KcSphereVoxel *v = this;
  while (v) {
    KtStatus s = 0;
    const SphereList &c = v->contents;
    for (KtNat32 k = 0; k < c.count; ++k) {
      if (!c.Contains(k, p)) continue;
      KcSphereObject *sphere = c.items[k];
      if (!filter || filter(p, data, sphere)) s |= neighbours->AddSample(static_cast<KcIrradianceSample *>(sphere));
    }
    if (s) return s;
    if (!v->split) break;
    KtInt32 index = 0;
    v->ClassifyPoint(p, &index);
    v = v->children[index];
  }
  return 0;
}

KtStatus KcSphereVoxel::Flatten(SphereList *list) {
  if (!list) return kBadArg;
  KtStatus s = list->AppendAll(contents);
  if (s) return s;
  if (split)
    for (KtInt32 i = 0; i < (1 << axis_count); ++i)
      if (children[i] && (s = children[i]->Flatten(list))) return s;
  return 0;
}

/* ---- the store ---------------------------------------------------------------------------------------------------- */

namespace {
struct WriteLock {
  explicit WriteLock(KtThreadLockReadWrite l, bool write) : lock(l), write(write) {
    KiThreadLockReadWrite(lock, write, &status);
  }
  ~WriteLock() { KiThreadUnlockReadWrite(lock, write, &status); }
  KtThreadLockReadWrite lock;
  KtBoolean write;
  KtStatus status = 0;
};
}  // namespace

KcSphereStore *KcSphereStore::Create() {
  void *block = KiAllocate(sizeof(KcSphereStore));
  if (!block) return nullptr;
  auto *s = new (block) KcSphereStore;
  s->lock = KiThreadLockReadWriteCreate();
  if (!s->lock) {
    s->~KcSphereStore();
    KiDeallocate(s);
    return nullptr;
  }
  return s;
}

void KcSphereStore::Destroy(KcSphereStore *s) {
  if (!s) return;
  KcSphereVoxel::Destroy(s->root);
  if (s->lock) KiThreadLockReadWriteDestroy(s->lock);
  s->~KcSphereStore();
  KiDeallocate(s);
}

KtStatus KcSphereStore::AddSphere(KcSphereObject *sphere) {
  WriteLock guard(lock, true);
  if (!sphere) return guard.status;
  KtStatus s = guard.status;
  if (!root) {
    KtFloat b[6] = {0, 0, 0, 0, 0, 0};
    const KtStatus bounds = KiBoundsGet(b);
    const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
    const KtFloat grow = 0.25f * std::sqrt(dx * dx + dy * dy + dz * dz);
    for (int a = 0; a < 3; ++a) {
      b[2 * a] -= grow;
      b[2 * a + 1] += grow;
    }
    std::memcpy(box, b, sizeof box);
    root = KcSphereVoxel::Create(b);
    // The sphere stays its caller's on every failure, like one that did not fit.
    if (!root) return kNoMemory | bounds | s;
  }
  const KtStatus added = root->AddSphere(sphere);
  if (added == 0) ++count;
  return s | added;
}

KtStatus KcSphereStore::LookUp(const KtFloat *p, KtSphereFilter filter, const void *data, KcNeighbours *neighbours) {
  if (!p || !neighbours) return kBadArg;
  WriteLock guard(lock, false);
  KtStatus s = guard.status;
  if (root) s |= root->LookUp(p, filter, data, neighbours);
  return s;
}

KtStatus KcSphereStore::Flatten(SphereList *out) {
  if (!out) return kBadArg;
  WriteLock guard(lock, true);
  *out = SphereList{};
  if (!root) return guard.status;
  const KtStatus s = root->Flatten(out);
  if (s) return s | guard.status;
  KcSphereVoxel::Destroy(root);
  root = nullptr;
  count = 0;
  return guard.status;
}

}  // namespace ic
