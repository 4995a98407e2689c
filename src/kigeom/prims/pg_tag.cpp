// Primitive tags: the tag property, the module's counter from which new
// primitives take their tags, and the expansion tags: the tag handed to a
// primitive produced by expanding an instance, a group or a procedural primitive
// is remembered under the source's tag and a key, so that expanding the same
// source again hands out the same tags. The counter and the three trees are
// guarded by the tag lock.

#include "pg_internal.h"

namespace {

constexpr KtNat32 kListTagElements = 0x2000C;
constexpr KtStatus kNoTag = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
enum : int { kInstanceTree = 0, kGroupTree = 1, kProceduralTree = 2 };

// The data of a tree entry: a tree from a key (a tag or a procedural key) to the
// tag handed out for it.
struct GroupElement {
  KtBinaryTree tree;
};

inline void *as_key(KtNat32 tag) { return reinterpret_cast<void *>(static_cast<uintptr_t>(tag)); }

void destroy_group_element(void *data) {
  auto *e = static_cast<GroupElement *>(data);
  if (!e) return;
  if (e->tree) KiBinaryTreeDestroy(e->tree);
  if (PgVars *v = g_pg; v && v->tag_elements) KiFreeListDeallocate(v->tag_elements, e);
}

// The counter's tag, after which it moves on; the caller holds the tag lock.
KtNat32 next_tag(PgVars *v) {
  const KtNat32 tag = v->tag_counter++;
  if (v->tag_counter == 0) v->tag_counter = 1;  // 0 is no tag
  return tag;
}

void destroy_trees(PgVars *v) {
  for (KtBinaryTree &t : v->tag_trees)
    if (t) {
      KiBinaryTreeDestroy(t);
      t = nullptr;
    }
}

KtStatus create_trees(PgVars *v) {
  for (KtBinaryTree &t : v->tag_trees) {
    t = KiBinaryTreeCreate(destroy_group_element);
    if (!t) {
      destroy_trees(v);
      return KI_STATUS_FATAL_MEMORY;
    }
  }
  return 0;
}

// Finds or hands out the tag for (source tag, key) in the tree; the caller holds
// the tag lock. *tag is 0 when none can be given.
KtStatus expansion_tag(PgVars *v, KtBinaryTree tree, KtNat32 source_tag, void *key, bool forget, KtNat32 *tag) {
  *tag = 0;
  if (!tree || !v->tag_elements) return KI_STATUS_FATAL_MEMORY;  // the trees could not be made anew
  void *data = nullptr;
  KiBinaryTreeGetData(tree, as_key(source_tag), &data);
  if (auto *e = static_cast<GroupElement *>(data)) {
    if (forget) KiBinaryTreeRemove(e->tree, key);
    void *remembered = nullptr;
    if (KiBinaryTreeGetData(e->tree, key, &remembered) == 0 && remembered) {
      *tag = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(remembered));
      return 0;
    }
    *tag = next_tag(v);
    return KiBinaryTreeInsert(e->tree, key, as_key(*tag));
  }
  const KtNat32 fresh = next_tag(v);
  auto *e = static_cast<GroupElement *>(KiFreeListAllocate(v->tag_elements));
  if (!e) return KI_STATUS_FATAL_MEMORY;
  e->tree = KiBinaryTreeCreate(nullptr);
  if (!e->tree) {
    KiFreeListDeallocate(v->tag_elements, e);
    return KI_STATUS_FATAL_MEMORY;
  }
  KtStatus s = KiBinaryTreeInsert(e->tree, key, as_key(fresh));
  if (s == 0) {
    s = KiBinaryTreeInsert(tree, as_key(source_tag), e);
    if (s == 0) {
      *tag = fresh;
      return 0;
    }
  }
  KiBinaryTreeDestroy(e->tree);
  return s | KiFreeListDeallocate(v->tag_elements, e);
}

// Gives the produced primitive the tag remembered for (the source's tag, key).
KtStatus set_expansion_tag(KtPrim *source, KtPrim *produced, int which, void *key, bool forget) {
  PgVars *v = g_pg;
  if (!v || !source || !produced) return KI_STATUS_BAD_ARG;
  const KtNat32 source_tag = KiPrimitiveGetTag(source);
  if (source_tag == 0 || !key) return kNoTag;
  KtNat32 tag = 0;
  KtStatus s = 0, lock_status = 0;
  {
    PgLock hold(v->tag_lock, lock_status);
    s = expansion_tag(v, v->tag_trees[which], source_tag, key, forget, &tag);
  }
  // Set outside the lock: a primitive whose contents lack the tag changes contents,
  // which may hand out tags.
  if (tag) s |= KiPrimitiveSetTag(produced, tag);
  return s;
}

}  // namespace

KtStatus ks_pg_init_ptag(void) {
  PgVars *v = g_pg;
  {
    KtStatus s = 0;
    PgLock hold(v->tag_lock, s);
    v->tag_counter = 1;
  }
  v->tag_elements = ks_pg_free_list_create(kListTagElements, sizeof(GroupElement));
  if (!v->tag_elements || create_trees(v) != 0) {
    if (v->tag_elements) KiFreeListDestroy(v->tag_elements);
    v->tag_elements = nullptr;
    return KI_STATUS_FATAL_MEMORY;
  }
  return 0;
}

KtStatus ks_pg_term_ptag(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  {
    PgLock hold(v->tag_lock, s);
    destroy_trees(v);  // their elements go back to the element list
  }
  if (v->tag_elements) s |= KiFreeListDestroy(v->tag_elements);
  v->tag_elements = nullptr;
  return s;
}

// A produced primitive without a tag is keyed by a new one, also when the source turns
// out to have none.
KtStatus ks_pg_set_instance_expansion_tag(KtPrim *source, KtPrim *produced) {
  if (!produced) return KI_STATUS_BAD_ARG;
  KtNat32 key = KiPrimitiveGetTag(produced);
  if (key == 0) key = KiPrimitiveTagGenerate();
  return set_expansion_tag(source, produced, kInstanceTree, as_key(key), false);
}

KtStatus ks_pg_set_group_expansion_tag(KtPrim *source, KtPrim *produced) {
  if (!produced) return KI_STATUS_BAD_ARG;
  return set_expansion_tag(source, produced, kGroupTree, as_key(KiPrimitiveGetTag(produced)), false);
}

KtStatus ks_pg_set_procedural_expansion_tag(KtPrim *source, KtPrim *produced, void *key, KtBoolean forget) {
  return set_expansion_tag(source, produced, kProceduralTree, key, forget != 0);
}

KI_API KtStatus KiPrimitiveSetTag(KtPrim *p, KtNat32 tag) {
  if (!p || tag == 0) return KI_COND_BAD_ARG;
  _data v = pg_value(KI_TYPE_NAT32_PTR, &tag);
  return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_TAG, &v);
}

KI_API KtNat32 KiPrimitiveGetTag(KtPrim *p) {
  if (!p) return 0;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TAG, &v) != 0 || !v.value.ptr) return 0;
  KtNat32 tag;
  std::memcpy(&tag, v.value.ptr, sizeof tag);
  return tag;
}

KI_API KtNat32 KiPrimitiveTagGenerate(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  PgLock hold(v->tag_lock, s);
  return next_tag(v);
}

KI_API KtStatus KiPrimitiveTagSetSeed(KtNat32 seed) {
  PgVars *v = g_pg;
  if (seed == 0 || !v) return KI_COND_BAD_ARG;
  KtStatus s = 0;
  PgLock hold(v->tag_lock, s);
  v->tag_counter = seed;
  return 0;
}

// Forgets every remembered expansion tag and restarts the counter at 1. Taken under
// the tag lock, so that it may run while other threads generate tags.
KI_API KtStatus KiPrimitiveTagReset(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  PgLock hold(v->tag_lock, s);
  destroy_trees(v);
  s |= create_trees(v);
  v->tag_counter = 1;
  return s;
}
