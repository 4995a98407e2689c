// The archive form of primitives: the element "Prim" (its flags word and the codes
// of the properties it holds) with "PrimProps" (the primitive's own properties,
// one child each, in index order), "ProcClass" (the procedural class by name) and
// "NoProp" (the empty place of the procedural data), declared once the archive
// module offers its functions.
//
// Reading trusts nothing: a code list naming a kind outside primitive, polygon,
// edge and vertex, an index of 128 or more or an undeclared property, flags
// without a code list, or more children than codes fail the read with 2, and a
// failed read destroys the primitive it made.

#include <vector>

#include "kigeom.h"
#include "kiksaio.h"
#include "pg_internal.h"

namespace {

constexpr KtNat32 kTagPrim = 0x20001u, kTagPrimProps = 0x20003u, kTagProcClass = 0x2000Du, kTagNoProp = 0x2000Eu;
constexpr KtNat32 kObjectPrim = 0x20001u;
constexpr KtNat32 kArchiveVersion = 0x07040000u;
enum : KtNat32 { kAttrFlags = 1, kAttrProps = 2 };
enum : KtNat32 { kAttrName = 1 };
constexpr KtNat32 kWriteFull = 0x2u;        // write mode bit: the element in full
constexpr KtNat32 kTopLevelTypes = 8;       // types whose outermost primitive numbers its entities afresh
constexpr KtNat32 kMaxCodes = 512;          // four kinds of 128 properties
constexpr KtNat32 kErrorBit = 0x2u;         // a read status with this bit carries a failure
constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtNat32 kConsumed = 0xFFFFFFFFu;
constexpr KtInt32 kSet = 1;

// The archive functions this file calls, fetched while the archive module runs.
struct Archive {
  decltype(&KsKSAInterpreterDeclare) declare = nullptr;
  decltype(&KsKSAInterpreterDeclareAttribute) declare_attribute = nullptr;
  decltype(&KsKSAInterpreterGet) known = nullptr;
  decltype(&KsKSAMapTAG2LOB) map = nullptr;
  decltype(&KsKSAAttributeAdd) attribute_add = nullptr;
  decltype(&KsKSAWriteStartElement) start = nullptr;
  decltype(&KsKSAWriteEndElement) end = nullptr;
  decltype(&KsKSAInterpreterWrite) write = nullptr;
  decltype(&KsKSAReadStackGetAttribute) attribute = nullptr;
  decltype(&KsKSAReadStackReturn) give = nullptr;
  decltype(&KsKSAReadStackGetData) get_data = nullptr;
  decltype(&KsKSAReadStackSetData) set_data = nullptr;
  decltype(&KsKSAReadStackGetPrev) prev = nullptr;
  decltype(&KsKSAReadStackGetSubElements) children = nullptr;
  decltype(&KsKSADestroyUnknownData) destroy_unknown = nullptr;
  bool complete() const {
    return declare && declare_attribute && map && attribute_add && start && end && write && attribute && give &&
           get_data && set_data && prev && children && destroy_unknown;
  }
};
Archive g_archive;

template <typename F> void fetch(F &slot, KtNat32 id) { slot = reinterpret_cast<F>(KiCallBackGet(id)); }

void fetch_archive(Archive &a) {
  fetch(a.declare, 0x96042Eu);
  fetch(a.declare_attribute, 0x960430u);
  fetch(a.known, KI_CB_KSA_INTERPRETER_GET);
  fetch(a.map, 0x960447u);
  fetch(a.attribute_add, 0x960420u);
  fetch(a.start, 0x960422u);
  fetch(a.end, 0x960423u);
  fetch(a.write, 0x960436u);
  fetch(a.attribute, 0x960428u);
  fetch(a.give, 0x960429u);
  fetch(a.get_data, 0x960424u);
  fetch(a.set_data, 0x960425u);
  fetch(a.prev, 0x960426u);
  fetch(a.children, 0x96042Bu);
  fetch(a.destroy_unknown, 0x96041Eu);
}

constexpr KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }
bool holds(const KtContents *c, KtNat32 kind_index, KtNat32 index) {
  return c && pg_mask_test(c->layout[kind_index]->mask, index);
}
bool is_list(KtNat32 index) {
  return index == idx(KI_PRIM_PROPERTY_VERTS) || index == idx(KI_PRIM_PROPERTY_POLYS) ||
         index == idx(KI_PRIM_PROPERTY_EDGES);
}

// The results of an element's children, in the order they came.
template <typename F> void each_child(KcTagStackElement *e, F &&f) {
  KtGenericReference ring = g_archive.children ? g_archive.children(e) : nullptr;
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    if (auto *r = static_cast<_KtKSAObject *>(n->datum)) f(r);
    if (n == ring) return;
  }
}
bool unconsumed(const _KtKSAObject *r) { return r->id != kConsumed; }

KtContents *write_target(KtPrim *p) {
  KtContents *c = g_pg ? g_pg->control.write_contents.load(std::memory_order_relaxed) : nullptr;
  return c ? c : p->contents;
}

KtPrimFlag written_flags(const KtPrim *p, const KtContents *target) {
  KtPrimFlag f = p->flags;
  auto both = [&](KtNat32 code) { return holds(p->contents, pg::kPrim, idx(code)) && holds(target, pg::kPrim, idx(code)); };
  if (!both(KI_PRIM_PROPERTY_RETAINED)) f &= ~KtPrimFlag{KI_PRIM_FLAG_RETAINED};
  if (!both(KI_PRIM_PROPERTY_EDGES)) f &= ~KtPrimFlag{KI_PRIM_FLAG_EDGES};
  return f;
}

// The codes held by both the primitive and the target, kind by kind and index by index.
std::vector<KtNat32> held_codes(const KtPrim *p, const KtContents *target) {
  std::vector<KtNat32> codes;
  for (KtNat32 k = 0; k < pg::kKinds; ++k)
    for (KtNat32 i = 0; i < pg::kProps && codes.size() < kMaxCodes; ++i)
      if (holds(p->contents, k, i) && holds(target, k, i)) codes.push_back(i | ((k + 1) << 8));
  return codes;
}

// What a "Prim" element carries while it is read: the primitive it defines and the
// codes it listed (the children of "PrimProps" are matched against them).
struct PrimRead {
  KtPrim *prim = nullptr;
  std::vector<KtNat32> codes;
  size_t position = 0;
  bool definition = false;
  bool reset_bounds = false;
};

/* ---- "Prim" ------------------------------------------------------------------------------------------------ */

KtStatus write_prim_props(KcWriter *w, KtPrim *p, const KtContents *target, KcTagAttributes *attributes) {
  KtStatus st = g_archive.start(w, kTagPrimProps, attributes);
  if (KI_FAILED(st)) return st;
  for (KtNat32 i = 0; i < pg::kProps && !KI_FAILED(st); ++i) {
    if (is_list(i) || !holds(p->contents, pg::kPrim, i) || !holds(target, pg::kPrim, i) ||
        !ks_pg_has_archive_form(pg::kPrim, i))
      continue;
    st |= ks_pg_evaluate_property_ksa_write(pg::kPrim, i, p, p->properties, w);
  }
  return st | g_archive.end(w, kTagPrimProps);
}

KtStatus prim_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  if (!g_archive.complete()) return KI_STATUS_FAIL;
  const KtNat32 mode = g_pg->control.pref_write_mode.load(std::memory_order_relaxed);
  if (!(mode & kWriteFull)) return KI_STATUS_FAIL;  // references alone are not written yet
  const KtContents *target = write_target(p);
  _data flags = ki::data_bits(written_flags(p, target));
  std::vector<KtNat32> codes = held_codes(p, target);
  _data props = ki::data_none();
  props.type = KI_TYPE_NAT32_ARRAY;
  props.value.array.count = static_cast<KtNat32>(codes.size());
  props.value.array.elements = codes.data();
  KtStatus st = g_archive.attribute_add(attributes, kAttrFlags, &flags, 0);
  st |= g_archive.attribute_add(attributes, kAttrProps, &props, 0);
  if (KI_FAILED(st)) return st;
  st |= g_archive.start(w, kTagPrim, attributes);
  if (KI_FAILED(st)) return st;
  // Each child is written through its own element, which the writer closes.
  st |= g_archive.write(kTagPrimProps, w, 0, 0, p);
  return st | g_archive.end(w, kTagPrim);
}

// The four masks of a code list, over the mandatory properties; false when a code
// names no kind, an index past the table or a property nobody declared.
bool masks_of_codes(const std::vector<KtNat32> &codes, PgMask masks[pg::kKinds]) {
  ks_pg_default_property_masks(masks);
  for (KtNat32 code : codes) {
    const KtNat32 kind = code >> 8, index = idx(code);
    if (kind < 1 || kind > pg::kKinds || index >= pg::kProps) return false;
    if (!ks_pg_def(kind - 1, index).in_use) return false;
    pg_mask_set(masks[kind - 1], index);
  }
  return true;
}

// The header made into a primitive of the listed contents, or the status that refused it.
KtStatus define_prim(KtPrim *p, KtPrimFlag flags, PrimRead &r) {
  PgMask masks[pg::kKinds];
  if (!masks_of_codes(r.codes, masks)) return KI_STATUS_FAIL;
  KtContents *read = ks_pg_contents_from_masks(masks);
  KtContents *united = read ? KiContentsUnionContents(read, KiPrimTypeGetDefaultContents(flags & KI_PRIM_TYPE_MASK), 15) : nullptr;
  if (!united) return KI_STATUS_FAIL;
  p->contents = united;
  p->flags = flags;
  p->retained_users = 0;
  p->unknown_data = nullptr;
  p->properties = ks_pg_allocate_block(united->layout[pg::kPrim]);
  if (!p->properties) {
    p->contents = nullptr;
    return kNoMemory;
  }
  ks_pg_create_properties(p, pg::kPrim, united->layout[pg::kPrim], p->properties);
  r.reset_bounds = holds(united, pg::kPrim, idx(KI_PRIM_PROPERTY_BOUNDS)) && !holds(read, pg::kPrim, idx(KI_PRIM_PROPERTY_BOUNDS));
  return 0;
}

void release_header(KtPrim *p) {
  if (p && g_pg && g_pg->prim_headers) KiFreeListDeallocate(g_pg->prim_headers, p);
}

KtStatus prim_pre_read(KcTagStackElement *e) {
  if (!g_archive.complete() || !g_pg) return KI_STATUS_FAIL;
  auto *r = new (std::nothrow) PrimRead;
  if (!r) return kNoMemory;
  if (KtStatus st = g_archive.set_data(e, r)) {
    delete r;
    return st;
  }
  const _data *flags = g_archive.attribute(e, kAttrFlags, 1);
  const _data *props = g_archive.attribute(e, kAttrProps, 1);
  if (!props) return flags ? KI_STATUS_FAIL : 0;  // a reference element
  if (props->type != KI_TYPE_NAT32_ARRAY || props->value.array.count > kMaxCodes) return KI_STATUS_FAIL;
  const auto *codes = static_cast<const KtNat32 *>(props->value.array.elements);
  if (props->value.array.count && !codes) return KI_STATUS_FAIL;
  r->codes.assign(codes, codes + props->value.array.count);
  auto *p = static_cast<KtPrim *>(KiFreeListAllocate(g_pg->prim_headers));
  if (!p) return kNoMemory;
  p->contents = nullptr;
  p->properties = nullptr;
  if (KtStatus st = define_prim(p, flags ? flags->value.bits : 0, *r)) {
    release_header(p);
    return st;
  }
  r->prim = p;
  r->definition = true;
  return g_archive.give(e, p);
}

// Returns the primitive the element defined; a read that failed anywhere below
// destroys it (the archive gives back nothing of a failed element).
KtStatus prim_read(KcTagStackElement *e, KtNat32 status) {
  if (!g_archive.complete()) return KI_STATUS_FAIL;
  auto *r = static_cast<PrimRead *>(g_archive.get_data(e));
  g_archive.set_data(e, nullptr);
  if (!r) return kNoMemory;
  KtPrim *p = r->prim;
  const bool definition = r->definition, reset_bounds = r->reset_bounds;
  delete r;
  // The primitive is the element's object from the pre-read on: on failure the
  // archive destroys it through the element's destroy function.
  if (status & kErrorBit) return status;
  if (!definition) return KI_STATUS_FAIL;  // references to primitives are not read yet
  KiPolygonResetProperty(p, nullptr, KI_POLY_PROPERTY_PLANE);
  if (reset_bounds) KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
  return 0;
}

void prim_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KiPrimitiveDestroy(static_cast<KtPrim *>(record->data));
  record->data = nullptr;
}

// Content nobody recognised stays with the primitive and is written back with it.
KtStatus prim_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  if (!record || !record->data || !unknown) return 0;
  auto *p = static_cast<KtPrim *>(record->data);
  if (mode == kSet) {
    if (p->unknown_data && g_archive.destroy_unknown)
      g_archive.destroy_unknown(static_cast<KcUnknownElement *>(p->unknown_data));
    p->unknown_data = *unknown;
    return 0;
  }
  *unknown = static_cast<KcUnknownElement *>(p->unknown_data);
  return 0;
}

/* ---- "PrimProps" ------------------------------------------------------------------------------------------- */

// The children match, in order, the listed primitive codes of properties with an
// archive form (the writer writes one child for each of those, nothing for the
// rest), lists left out.
KtStatus prim_props_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  KcTagStackElement *parent = g_archive.prev(e);
  auto *r = parent ? static_cast<PrimRead *>(g_archive.get_data(parent)) : nullptr;
  if (!r || !r->definition) return KI_STATUS_FAIL;
  KtStatus st = 0;
  each_child(e, [&](_KtKSAObject *child) {
    if (KI_FAILED(st) || !unconsumed(child)) return;
    while (r->position < r->codes.size()) {
      const KtNat32 code = r->codes[r->position++];
      if (KI_PROPERTY_KIND(code) == 1 && !is_list(idx(code)) && ks_pg_has_archive_form(pg::kPrim, idx(code))) {
        // The property takes what it keeps of the child's object (a reference of its
        // own); the archive disposes of the child as usual.
        st |= ks_pg_evaluate_property_ksa_read(pg::kPrim, idx(code), r->prim, r->prim->properties, child->data);
        return;
      }
    }
    st |= KI_STATUS_FAIL;  // more children than listed properties
  });
  return st;
}

KtStatus prim_props_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  return write_prim_props(w, p, write_target(p), attributes);
}

/* ---- "ProcClass" and "NoProp" ---------------------------------------------------------------------------- */

KtStatus no_prop_read(KcTagStackElement *, KtNat32 status) { return status & kErrorBit ? status : 0; }

KtStatus no_prop_write(KcWriter *w, void *, KcTagAttributes *attributes) {
  KtStatus st = g_archive.start(w, kTagNoProp, attributes);
  return KI_FAILED(st) ? st : st | g_archive.end(w, kTagNoProp);
}

void **procdata_at(KtPrim *p) {
  return static_cast<void **>(pg_at(p->contents->layout[pg::kPrim], p->properties, idx(KI_PRIM_PROPERTY_PROCDATA)));
}

// The class by name; what its procedural data holds is the class's own business,
// written through its archive call-back inside the element.
KtStatus proc_class_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *p = static_cast<KtPrim *>(object);
  if (!p || !p->contents) return KI_STATUS_BAD_ARG;
  void *data = nullptr;
  KtProceduralClass *cls = ks_pg_procedural_class(p, &data);
  const char *name = cls ? KiProceduralClassGetName(cls) : nullptr;
  KtStatus st = 0;
  if (name) {
    _data value = ki::data_none();
    value.type = KI_TYPE_STRING;
    value.value.string = const_cast<char *>(name);
    st |= g_archive.attribute_add(attributes, kAttrName, &value, 0);
  }
  st |= g_archive.start(w, kTagProcClass, attributes);
  if (KI_FAILED(st)) return st;
  using Write = KtStatus (*)(KtPrim *, void *, KcWriter *, KcTagAttributes *);
  if (auto write = name ? reinterpret_cast<Write>(ks_pg_procedural_callback(cls, KI_PROC_CB_ARCHIVE_WRITE)) : nullptr)
    st |= write(p, data, w, nullptr);
  return st | g_archive.end(w, kTagProcClass);
}

// The "Prim" element being read two levels up ("Prim", "PrimProps", "ProcClass").
PrimRead *defining_prim(KcTagStackElement *e) {
  KcTagStackElement *props = g_archive.prev(e);
  KcTagStackElement *prim = props ? g_archive.prev(props) : nullptr;
  auto *r = prim ? static_cast<PrimRead *>(g_archive.get_data(prim)) : nullptr;
  return r && r->definition ? r : nullptr;
}

KtStatus proc_class_pre_read(KcTagStackElement *e) {
  PrimRead *r = defining_prim(e);
  if (!r) return 0;
  const _data *name = g_archive.attribute(e, kAttrName, 1);
  if (!name || name->type != KI_TYPE_STRING || !name->value.string) return 0;
  KtProceduralClass *cls = ks_pg_procedural_class_find(name->value.string);
  const PgSlot &slot = r->prim->contents->layout[pg::kPrim]->slot[idx(KI_PRIM_PROPERTY_PROCCLASS)];
  if (!cls || slot.offset < 0) return 0;  // no class of that name here: the primitive stays without one
  pg_store_ptr(r->prim->properties, slot.offset, cls);
  using PreRead = KtStatus (*)(KcTagStackElement *, KtPrim *, void **);
  auto pre_read = reinterpret_cast<PreRead>(ks_pg_procedural_callback(cls, KI_PROC_CB_ARCHIVE_PRE_READ));
  void **data = procdata_at(r->prim);
  return pre_read && data ? pre_read(e, r->prim, data) : 0;
}

KtStatus proc_class_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  PrimRead *r = defining_prim(e);
  if (!r) return 0;
  void *data = nullptr;
  KtProceduralClass *cls = ks_pg_procedural_class(r->prim, &data);
  using Read = KtStatus (*)(KtPrim *, void *, _KtKSAObject *);
  auto read = reinterpret_cast<Read>(ks_pg_procedural_callback(cls, KI_PROC_CB_ARCHIVE_READ));
  if (!read) return 0;
  _KtKSAObject *first = nullptr;
  each_child(e, [&](_KtKSAObject *c) {
    if (!first && unconsumed(c)) first = c;
  });
  const KtStatus st = read(r->prim, data, first);
  if (!st && first) first->id = kConsumed;
  return st;
}

// The archive forms of the class and its data: their elements do the reading.
KtStatus procclass_ksa_write(KtPrim *p, void *writer) {
  return g_archive.write(kTagProcClass, static_cast<KcWriter *>(writer), 0, 0, p);
}
KtStatus procdata_ksa_write(KtPrim *p, void *writer) {
  return g_archive.write(kTagNoProp, static_cast<KcWriter *>(writer), 0, 0, p);
}
KtStatus nothing_to_read(KtPrim *, void *) { return 0; }

KtStatus install_archive_forms() {
  using ki::as_func;
  KtStatus st = KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCCLASS, KI_PROPERTY_CB_KSA_READ, as_func(nothing_to_read));
  st |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCCLASS, KI_PROPERTY_CB_KSA_WRITE, as_func(procclass_ksa_write));
  st |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_KSA_READ, as_func(nothing_to_read));
  st |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_KSA_WRITE, as_func(procdata_ksa_write));
  return st;
}

/* ---- declarations ------------------------------------------------------------------------------------------ */

// The element, or the one the archive kept from an earlier start of this module
// (it names the same functions).
KcTagIntBase *declare(KtNat32 tag, const char *name, KtKSAPreReadFunc pre_read, KtKSAReadFunc read,
                      KtKSAWriteFunc write, KtKSADestroyFunc destroy, KtKSAHandleUnknownFunc unknown, bool *kept) {
  if (KcTagIntBase *made = g_archive.declare(tag, name, kArchiveVersion, pre_read, read, write, destroy, nullptr, unknown, nullptr))
    return made;
  KcTagIntBase *found = g_archive.known ? g_archive.known(tag) : nullptr;
  if (found) *kept = true;
  return found;
}

KtStatus declare_elements() {
  bool kept = false;
  KcTagIntBase *prim = declare(kTagPrim, "Prim", prim_pre_read, prim_read, prim_write, prim_destroy, prim_unknown, &kept);
  if (!prim) return KI_STATUS_FAIL;
  KtStatus st = 0;
  if (!kept) {
    st |= g_archive.declare_attribute(prim, kAttrFlags, "prim_flags", KI_TYPE_BITFIELD);
    st |= g_archive.declare_attribute(prim, kAttrProps, "props", KI_TYPE_NAT32_ARRAY);
    st |= g_archive.map(kTagPrim, kObjectPrim);
  }
  bool props_kept = false, class_kept = false, none_kept = false;
  st |= declare(kTagPrimProps, "PrimProps", nullptr, prim_props_read, prim_props_write, nullptr, nullptr, &props_kept)
            ? 0 : KI_STATUS_FAIL;
  KcTagIntBase *cls = declare(kTagProcClass, "ProcClass", proc_class_pre_read, proc_class_read, proc_class_write, nullptr,
                              nullptr, &class_kept);
  if (!cls) st |= KI_STATUS_FAIL;
  else if (!class_kept) st |= g_archive.declare_attribute(cls, kAttrName, "name", KI_TYPE_STRING);
  st |= declare(kTagNoProp, "NoProp", nullptr, no_prop_read, no_prop_write, nullptr, nullptr, &none_kept)
            ? 0 : KI_STATUS_FAIL;
  st |= install_archive_forms();
  return KI_FAILED(st) ? KI_STATUS_FAIL : 0;
}

}  // namespace

// Declares the elements once the archive module's functions are at hand (once in
// the geometry module's life), and forgets those functions when it stops.
KtStatus ks_pg_init_prim_ksa_interp(void) {
  PgVars *v = g_pg;
  if (!v) return KI_STATUS_FAIL;
  if (KiModuleIsInitialised(pg::kModuleArchive, 0) != 0) {
    g_archive = Archive{};
    v->archive_elements_declared = 0;
    return 0;
  }
  if (v->archive_elements_declared) return 0;
  fetch_archive(g_archive);
  if (!g_archive.complete()) return 0;
  v->archive_elements_declared = 1;
  return declare_elements();
}
