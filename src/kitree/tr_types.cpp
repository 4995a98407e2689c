// The kinds of tree: the ring of kinds with the nine built in, the list of their
// names, and the material of a kind, made when its first tree is made from the image
// found along the tree path or the texture search path.

#include <cstring>

#include "ki_file.h"
#include "kimemman.h"
#include "kishader.h"
#include "kitree.h"
#include "tr_internal.h"

namespace tr {
namespace {

constexpr KtNat32 kColour = 0x50001u, kReflectance = 0x50002u, kTransparency = 0x50003u, kDisplacement = 0x50004u;

struct BuiltIn {
  const char *name, *file;
};
constexpr BuiltIn kBuiltIn[] = {
    {"birch", "birch.ksi"},     {"chestnut", "chestnut.ksi"}, {"horsechestnut", "hc_nut.ksi"},
    {"lime", "lime.ksi"},       {"conifer", "conifer.ksi"},   {"sapling", "sapling.ksi"},
    {"beech", "beech.ksi"},     {"sycamore", "sycamore.ksi"}, {"xmastree", "xmastree.ksi"},
};

// The copy belongs to the caller, who gives it back with KiDeallocate; null means the allocation
// failed. The text itself must not be null.
char *copy_of(const char *text) {
  // The count takes in the closing zero, so "lime" needs 5 bytes.
  const size_t n = std::strlen(text) + 1;
  auto *c = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (c) std::memcpy(c, text, n);
  return c;
}

// The record is not unlinked here: it must already be out of the ring, or never have entered it,
// as when add gives up half way.
void kind_free(TrVars &v, KtSimpleTreeType *k) {
  KiDeallocate(k->name);
  KiDeallocate(k->file);
  if (k->material) KiMaterialDestroy(k->material);
  KiFreeListDeallocate(v.kind_list, k);
}

// Takes no lock itself; KiSimpleTreeAdd holds it around the call. A name already in the ring gives
// 2 and leaves the existing kind and its image file as they were.
KtStatus add(TrVars &v, const char *name, const char *file) {
  if (!name || !file) return kUnanswered;
  if (kind_find(v, name)) return 2;
  auto *k = static_cast<KtSimpleTreeType *>(KiFreeListAllocate(v.kind_list));
  if (!k) return kShort;
  *k = KtSimpleTreeType{nullptr, copy_of(name), copy_of(file), nullptr, 0};
  if (!k->name || !k->file) {
    kind_free(v, k);
    return kShort;
  }
  // Behind the newest kind, which it then becomes: its next is the oldest.
  k->next = v.kinds ? v.kinds->next : k;
  // The new record's next is read from the old newest before that link is overwritten. With birch
  // alone, birch points to itself; adding chestnut gives chestnut to birch and birch to chestnut,
  // and v.kinds moves to chestnut.
  if (v.kinds) v.kinds->next = k;
  v.kinds = k;
  return 0;
}

// The found path is the file module's buffer until the next search: a copy is kept.
char *search(const char *file, const char *path, KtBoolean name_first) {
  const char *found = nullptr;
  if (KI_FAILED(KiFileSearch(file, path, &found, name_first)) || !found) return nullptr;
  return copy_of(found);
}

// The tree path wins; the texture path is asked only when the first search yields nothing. The
// caller frees the result.
char *find_image(TrVars &v, const char *file) {
  if (char *p = search(file, v.path, 0)) return p;
  _data textures = ki::data_none();
  if (KiControlGet(KI_CTL_SHADING_TEXTURE_PATH, &textures) != 0 || textures.type != KI_TYPE_STRING) return nullptr;
  return search(file, textures.value.string, 1);
}

// The shader of this class must already be set on the material, so make_material sets each
// prototype before naming its file; with no shader the result is kFail.
KtStatus set_file(KtMaterial *m, KtNat32 class_id, const char *path) {
  KtShader *s = KiMaterialGetShader(m, class_id);
  const _data name = ki::data_string(path);
  return s ? KiShaderSetArg(s, "file name", &name) : kFail;
}

KtMaterial *make_material(const char *path) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  KtStatus s = KiMaterialSetShaderByPrototype(m, kColour, KI_TREE_MASK_COLOUR);
  s |= set_file(m, kColour, path);
  s |= KiMaterialSetShaderByPrototype(m, kTransparency, KI_TREE_MASK_TRANSPARENCY);
  s |= set_file(m, kTransparency, path);
  s |= KiMaterialSetShaderByPrototype(m, kReflectance, "constant");
  s |= KiMaterialSetShaderByPrototype(m, kDisplacement, "none");
  if (KI_FAILED(s)) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

}  // namespace

// The search starts at the newest kind, whose address also marks the end of the round, hence the
// test after the step. Case counts in the comparison.
KtSimpleTreeType *kind_find(TrVars &v, const char *name) {
  if (!v.kinds || !name) return nullptr;
  KtSimpleTreeType *k = v.kinds;
  do {
    if (std::strcmp(k->name, name) == 0) return k;
    k = k->next;
  } while (k != v.kinds);
  return nullptr;
}

// The kind owns the material and its trees share it, so callers must not destroy it. A failure
// leaves the field null, and the next call searches again.
KtMaterial *kind_material(TrVars &v, KtSimpleTreeType *kind) {
  if (kind->material) return kind->material;
  char *path = find_image(v, kind->file);
  if (!path) return nullptr;
  kind->material = make_material(path);
  KiDeallocate(path);
  return kind->material;
}

KtStatus kinds_initialise(TrVars &v) {
  v.kind_list = KiFreeListCreate(kKindListId, sizeof(KtSimpleTreeType));
  if (!v.kind_list) return kShort;
  // The first failure stops the loop with the earlier kinds still in the ring. After a full run
  // v.kinds is xmastree and its next is birch.
  for (const BuiltIn &b : kBuiltIn)
    if (const KtStatus s = add(v, b.name, b.file); s != 0) return s;
  return 0;
}

void kinds_terminate(TrVars &v) {
  if (KtSimpleTreeType *k = v.kinds) {
    k = k->next;
    // Cutting the ring behind the newest kind turns it into a list from oldest to newest that ends
    // in null, so the walk never meets a freed record.
    v.kinds->next = nullptr;
    while (k) {
      KtSimpleTreeType *next = k->next;
      kind_free(v, k);
      k = next;
    }
  }
  v.kinds = nullptr;
  if (v.kind_list) KiFreeListDestroy(v.kind_list);
  v.kind_list = nullptr;
  KiDeallocate(v.names);
  v.names = nullptr;
  // The capacity must fall with the array, or a later KiSimpleTreeGetTypes would take the null
  // array for one large enough.
  v.names_capacity = 0;
  KiDeallocate(v.path);
  v.path = nullptr;
}

}  // namespace tr

KI_API KtStatus KiSimpleTreeAdd(const char *name, const char *image_file) {
  tr::TrVars *v = tr::vars();
  if (!v) return tr::kUnanswered;
  const std::lock_guard hold(v->lock);
  return tr::add(*v, name, image_file);
}

KI_API KtStatus KiSimpleTreeGetTypes(KtInt32 *count, char ***names) {
  // Both results are cleared first, so they read as empty on every failing return.
  if (count) *count = 0;
  if (names) *names = nullptr;
  tr::TrVars *v = tr::vars();
  if (!v || !count || !names) return tr::kUnanswered;
  const std::lock_guard hold(v->lock);
  if (!v->kinds) return tr::kShort;
  KtInt32 n = 0;
  KtSimpleTreeType *k = v->kinds;
  do {
    ++n;
    k = k->next;
  } while (k != v->kinds);
  // The array is kept in v and reused, growing only when there are more kinds than before; the
  // caller must not free it or the names, which are the kinds' own strings.
  if (n > v->names_capacity) {
    void *grown = KiReallocate(v->names, static_cast<KtNat32>(sizeof(char *) * static_cast<size_t>(n)));
    if (!grown) return tr::kShort;
    v->names = static_cast<char **>(grown);
    v->names_capacity = n;
  }
  // The newest first, then from the oldest on.
  k = v->kinds;
  // With only the built-in kinds the order is xmastree, birch, chestnut and so on to sycamore.
  for (KtInt32 i = 0; i < n; ++i, k = k->next) v->names[i] = k->name;
  *count = n;
  *names = v->names;
  return 0;
}
