// Directory records in object streams and archives: the child count, the child
// mask, the kind, the children (last first, so that adding each at the front gives
// them back in order) and the template directory of an ordinary directory.

#include "kiksaio.h"
#include "sn_persist.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kTagDirectoryEntity = 0x17000Fu, kTagDirectory = 0x17006Du, kTagEntity = 0x17000Au;
constexpr KtStatus kNothingKept = 0x20000002u;
// These ids tie the attributes added by directory_write and fetched by directory_read to those
// declared at the end; kKind appears in the archive under the name "flags".
enum DirectoryAttr : KtNat32 { kContents = 1, kKind = 2 };

bool is_template(const KtDirectory *d) { return d->kind & kSnDirTemplate; }

// Bit 0 lets a directory stay although none of its recorded children could be restored;
// ks_sn_dir_initialise starts with it clear.
bool keep_empty() {
  KtSnModule *m = ks_sn_module();
  return m && (m->dirs.keep_empty & 0x1u);
}

// The children of a record, first to last.
template <typename F> void each_child(const KtDirectory *d, F &&f) {
  for (_KtEntity *c = d->first_child; c; c = c->next_sibling) f(c);
}

_KtEntity *last_child(const KtDirectory *d) {
  _KtEntity *e = d->first_child;
  while (e && e->next_sibling) e = e->next_sibling;
  return e;
}

// Puts a child read at the front of the record; the child belongs to the directory.
KtStatus add_front(KtDirectory *d, _KtEntity *child) {
  // A null position with mode 0 makes ks_sn_dir_add insert before the first child: C, B, A read in
  // turn give C, then B C, then A B C. In a template directory the add first destroys an earlier
  // child of the same class.
  return ks_sn_dir_add(d, child, nullptr, 0);
}

}  // namespace

/* ---- the binary form ------------------------------------------------------------------------------------------------ */

KtStatus ks_sn_dir_save(const KtDirectory *d, void *stream) {
  if (!d) return kSnBad;
  const KtNat32 v = ks_sn_entity_write_item_version();
  KtNat32 count = 0;
  // The count must use the same test as the encoding loop below, because the reader decodes
  // exactly that many entities. With three children of which one is not valid for the version, 2
  // is written and two entities follow.
  each_child(d, [&](_KtEntity *c) { count += ks_sn_entity_version_is_valid(c, 0) ? 1 : 0; });
  KtStatus st = ks_sn_word_save(count, stream);
  if (!KI_FAILED(st)) st |= ks_sn_mask_save(d->child_mask, stream);
  if (!KI_FAILED(st) && v >= 22) st |= ks_sn_word_save(d->kind, stream);
  for (_KtEntity *c = last_child(d); c && !KI_FAILED(st); c = c->prev_sibling)
    if (ks_sn_entity_version_is_valid(c, 0)) st |= ks_sn_entity_encode(c, stream);
  // A null template directory is encoded too, since the reader decodes one entity here for every
  // ordinary directory from version 22 on. In a template directory the same field holds a class
  // mask, not an entity, and must not be encoded.
  if (!KI_FAILED(st) && v >= 22 && !is_template(d))
    st |= ks_sn_entity_encode(static_cast<_KtEntity *>(d->templates), stream);
  return st;
}

// Gives the record to the caller only on success; on every other way out *out stays null and what
// was built so far is given to ks_sn_dir_destroy.
KtStatus ks_sn_dir_restore(void *stream, KtDirectory **out) {
  if (!out) return kSnBad;
  *out = nullptr;
  const KtNat32 v = ks_sn_entity_read_item_version(stream);
  // Streams before version 22 hold no kind, so it stays 0 and the record becomes an ordinary
  // directory.
  KtNat32 count = 0, kind = 0;
  _KtMask mask = KI_MASK_ALL_ENTITIES;
  KtStatus st = ks_sn_word_restore(&count, stream);
  if (!KI_FAILED(st)) st = ks_sn_mask_restore(&mask, stream);
  if (!KI_FAILED(st) && v > 21) st = ks_sn_word_restore(&kind, stream);
  if (KI_FAILED(st)) return st;
  KtDirectory *d = ks_sn_dir_create(static_cast<KtNat16>(kind), mask);
  if (!d) return kSnNoMemory;
  KtNat32 added = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    _KtEntity *child = nullptr;
    if (KI_FAILED(ks_sn_entity_decode(&child, stream))) {
      // The rest of the record cannot be found any more.
      ks_sn_dir_destroy(d, 0x40000001u);
      return KI_STATUS_FAIL;
    }
    if (!child) continue;  // a child that failed to restore is left out
    // A child that was refused is not in the list, so destroying the record would not reach it; it
    // is destroyed here and reading goes on with the next.
    if (KI_FAILED(add_front(d, child))) {
      ks_sn_entity_destroy(child, 0x40000001u);
      continue;
    }
    ++added;
  }
  // A directory saved empty is kept, but one that lost all its children is not: count 3 with added
  // 0 gives false unless keep_empty() holds or a template directory follows.
  bool kept = keep_empty() || count == 0 || added > 0;
  if (v > 21 && !is_template(d)) {
    _KtEntity *templates = nullptr;
    st = ks_sn_entity_decode(&templates, stream);
    if (KI_FAILED(st)) {
      ks_sn_dir_destroy(d, 0x40000001u);
      return st;
    }
    if (templates) {
      // Stored directly, because ks_sn_dir_add would list it among the children and count it.
      d->templates = templates;
      kept = true;
    }
  }
  if (!kept) {
    ks_sn_dir_destroy(d, 0x40000001u);
    return kNothingKept;
  }
  *out = d;
  return 0;
}

KtStatus sn_dir_item_save(_KtEntity *, void *data, void *stream) {
  KtSnTree *t = ks_sn_tree();
  // The layout depends on the item version, so nothing is written while that version is 0.
  if (!t || t->write_item_version == 0) return kSnBad;
  return ks_sn_dir_save(static_cast<KtDirectory *>(data), stream);
}

KtStatus sn_dir_item_restore(_KtEntity *, void *stream, void **data) {
  KtDirectory *d = nullptr;
  const KtStatus st = ks_sn_dir_restore(stream, &d);
  *data = d;
  return st;
}

/* ---- the archive form ------------------------------------------------------------------------------------------------ */

namespace {

KtStatus directory_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *d = static_cast<KtDirectory *>(object);
  if (!d) return kSnBad;
  KtStatus st = 0;
  // The attributes are taken as they are when the element starts.
  _data contents = ki::data_none();
  // A mask that cannot be turned into an array is left out, and directory_read then falls back to
  // accepting all entities.
  const bool with_contents = ks_sn_mask_to_bitfield_array(d->child_mask, &contents) == 0;
  if (with_contents) st |= KsKSAAttributeAdd(a, kContents, &contents, 0);
  _data kind = ki::data_bits(d->kind);
  st |= KsKSAAttributeAdd(a, kKind, &kind, 0);
  st |= KsKSAWriteStartElement(w, kTagDirectory, a);
  if (with_contents) KiDeallocate(contents.value.array.elements);
  for (_KtEntity *c = last_child(d); c && !KI_FAILED(st); c = c->prev_sibling)
    st |= KsKSAInterpreterWrite(kTagEntity | KI_KSA_WRITE_REFERENCE, w, 0, 0, c);
  // Group 1 sets the template directory apart from the children, written with group 0;
  // directory_read sorts them by that number.
  if (!KI_FAILED(st) && !is_template(d) && d->templates)
    st |= KsKSAInterpreterWrite(kTagEntity | KI_KSA_WRITE_REFERENCE, w, 1, 0, d->templates);
  return st;
}

// Builds the record from the attributes and the sub-elements already read. Unlike the binary form,
// one child that cannot be added fails the whole directory.
KtStatus directory_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  _KtMask mask = KI_MASK_ALL_ENTITIES;
  if (const _data *contents = KsKSAReadStackGetAttribute(e, kContents, 1))
    if (KI_FAILED(ks_sn_mask_from_bitfield_array(&mask, contents))) return KI_STATUS_FAIL;
  const _data *kind = KsKSAReadStackGetAttribute(e, kKind, 1);
  KtDirectory *d = ks_sn_dir_create(static_cast<KtNat16>(kind ? kind->value.bits : 0), mask);
  if (!d) return kSnNoMemory;
  bool failed = false, any = false, kept = keep_empty();
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  // The list is circular and is entered at its last element: with ring at C the walk goes A, B, C
  // and stops after C. A single element is its own next and is visited once.
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    // Set even for an element without data, so that a directory whose children were all lost
    // differs from one written empty.
    if (c) any = true;
    if (c && c->data && (c->id & KI_KSA_ID_MASK) == kTagEntity && !failed) {
      auto *child = static_cast<_KtEntity *>(c->data);
      if (c->group == 0) {
        // The child is taken out of its element before the add, so that it has one owner whether
        // the add succeeds or the child is destroyed.
        c->data = nullptr;
        c->id = KI_KSA_END;
        if (KI_FAILED(add_front(d, child))) {
          ks_sn_entity_destroy(child, 0x40000001u);
          failed = true;
        }
      } else if (c->group == 1 && !is_template(d) && !d->templates) {
        c->data = nullptr;
        c->id = KI_KSA_END;
        d->templates = child;
        kept = true;
      }
    }
    if (n == ring) break;
  }
  if (failed) {
    ks_sn_dir_destroy(d, 0x40000001u);
    return KI_STATUS_FAIL;
  }
  // With two child elements that gave no data, no template directory and keep_empty() false, all
  // three terms are false and the record is dropped.
  if (!(kept || !any || d->child_count > 0)) {
    ks_sn_dir_destroy(d, 0x40000001u);
    return kNothingKept;
  }
  const KtStatus st = KsKSAReadStackReturn(e, d);
  // Any non-zero answer, not just a failing one, is taken to mean that the record was not handed
  // over.
  if (st) ks_sn_dir_destroy(d, 0x40000001u);
  return st;
}

// Serves both elements, since each returns a KtDirectory as its data; the pointer is cleared so
// that a second call finds nothing to destroy.
void directory_destroy(_KtKSAObject *record) {
  if (record && record->data) ks_sn_dir_destroy(static_cast<KtDirectory *>(record->data), 0x40000001u);
  if (record) record->data = nullptr;
}

KtStatus directory_entity_write(KcWriter *w, void *object, KcTagAttributes *a) {
  if (!object) return kSnBad;
  KtStatus st = KsKSAWriteStartElement(w, kTagDirectoryEntity, a);
  return st | KsKSAInterpreterWrite(kTagDirectory, w, 0, 0, object);
}

KtStatus directory_entity_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  // The entity element has no data of its own: it takes over the record of its inner element and
  // passes it up, and fails when there is none.
  auto *d = static_cast<KtDirectory *>(ks_sn_ksa_take_child(e, kTagDirectory, -1));
  if (!d) return KI_STATUS_FAIL;
  const KtStatus st = KsKSAReadStackReturn(e, d);
  if (st) ks_sn_dir_destroy(d, 0x40000001u);
  return st;
}

}  // namespace

KtStatus ks_sn_dir_declare_ksa_interpreters(void) {
  KcTagIntBase *entity = KsKSAInterpreterDeclare(kTagDirectoryEntity, "DirectoryEntity", 0, nullptr,
                                                 directory_entity_read, directory_entity_write, directory_destroy,
                                                 nullptr, nullptr, nullptr);
  KcTagIntBase *dir = KsKSAInterpreterDeclare(kTagDirectory, "Directory", 0, nullptr, directory_read,
                                              directory_write, directory_destroy, nullptr, nullptr, nullptr);
  if (!entity || !dir) return kSnNoMemory;
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(dir, kContents, "contents", KI_TYPE_BITFIELD_ARRAY, 0, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(dir, kKind, "flags", KI_TYPE_BITFIELD, 0, nullptr);
  st |= KsKSAInterpreterAssignChild(kTagDirectoryEntity, kTagDirectory);
  st |= KsKSAInterpreterAssignChild(kTagDirectory, kTagEntity);
  return st;
}
