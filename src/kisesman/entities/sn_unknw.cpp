// The unknown class (type 29): an archive item of a class this session manager has
// not registered is read into it. Its class data is only the class name the item
// was read with; the foreign class data element stays among the item's unknown
// elements and is written back from there, so the item travels through unchanged.

#include <cstring>

#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kListId = 0x170035u;
constexpr KtInt32 kTag = 0x17002B;
// The class reads at once: a foreign item's data cannot wait in the archive.
constexpr KtNat32 kNoDeferredRead = KI_ENTITY_REMOVE_FLAGS | CLASS_DEFERRED_READ;

struct UnknownData {
  char *class_name;  // own copy
};

struct Unit {
  bool up = false;
  KtFreeList list = nullptr;
  KtEntityClass *cls = nullptr;
};
Unit g_unit;

void free_data(UnknownData *d) {
  KiDeallocate(d->class_name);
  KiFreeListDeallocate(g_unit.list, d);
}

KtStatus unknown_destroy(_KtEntity *, void *data, KtNat32) {
  if (data) free_data(static_cast<UnknownData *>(data));
  return 0;
}

KtStatus unknown_debug(void *data, KtNat32) {
  const char *name = ks_sn_unknown_get_class(data);
  ks_sn_session_output_message(nullptr, "Unknown: %s\n", name ? name : "");
  return 0;
}

}  // namespace

void *ks_sn_unknown_create(const char *class_name) {
  if (!g_unit.up) return nullptr;
  auto *d = static_cast<UnknownData *>(sn_zalloc(g_unit.list, sizeof(UnknownData)));
  if (!d) return nullptr;
  const size_t n = class_name ? std::strlen(class_name) : 0;
  d->class_name = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n + 1)));
  if (!d->class_name) {
    KiFreeListDeallocate(g_unit.list, d);
    return nullptr;
  }
  if (n) std::memcpy(d->class_name, class_name, n);
  d->class_name[n] = 0;
  return d;
}

const char *ks_sn_unknown_get_class(const void *data) {
  return data ? static_cast<const UnknownData *>(data)->class_name : nullptr;
}

KtEntityClass *ks_sn_unknown_class(void) { return g_unit.up ? g_unit.cls : nullptr; }

KtStatus ks_sn_unknw_initialise(void) {
  if (g_unit.up) return kSnBad;
  const KtSnSlot slots[] = {{KI_ENTITY_CB_DESTROY, ki::as_func(unknown_destroy)},
                            {KI_ENTITY_CB_DEBUG, ki::as_func(unknown_debug)}};
  KtEntityClass *c = ks_sn_class_register("unknown", KI_ENTITY_TYPE_UNKNOWN, kTag, slots, kListId,
                                          sizeof(UnknownData), &g_unit.list);
  if (!c) return kSnNoMemory;
  _data flags = ki::data_bits(kNoDeferredRead);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  g_unit.cls = c;
  g_unit.up = true;
  return 0;
}

KtStatus ks_sn_unknw_purge(void) { return g_unit.up ? KiFreeListPurge(g_unit.list) : kSnBad; }

// The class and its list go when the tree's terminate destroys every class.
KtStatus ks_sn_unknw_terminate(void) {
  if (!g_unit.up) return kSnBad;
  g_unit = Unit{};
  return 0;
}
