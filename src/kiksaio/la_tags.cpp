// The element model: attribute declarations, attribute values and sets with their
// binary lists, interpreters, unknown elements and the root's result, the program's
// tag table with its built-in rows, the overlays of what archives define, the
// element-to-object map and the declaration calls.

#include <cstdio>
#include <mutex>

#include "ki_ksa_client.hpp"
#include "la_internal.h"
#include "la_kinds.h"
#include "lo_values.h"

namespace {

using la::kBadArg;
using la::kFail;
using la::kNoMemory;

// A null text is a name left out, not an error, as for the declaration of contents. The flag is
// only ever set to false, and constructors pass their made member so that ok() can report the
// failure.
char *copy_name(const char *text, bool *ok) {
  if (!text) return nullptr;
  char *c = KsStringNew(text);
  if (!c) *ok = false;
  return c;
}

}  // namespace

/* ---- deep data of typed values --------------------------------------------------------------------------------- */

void la_data_free_deep(_data *value) { ks_lo_data_free_deep(value); }

bool la_data_copy_deep(_data *value) { return ks_lo_data_copy_deep(value); }

/* ---- declarations ------------------------------------------------------------------------------------------------- */

KcTagArg::KcTagArg(KtNat32 attribute, const char *text, KtNat32 declared) : id(attribute & 0xFFu), type(declared) {
  // The id is cut to its low byte, so 0x101 would declare attribute 1. If the name cannot be
  // copied the object exists but is not usable, and its creators test ok() before adding it.
  name = copy_name(text, &made);
}

KcTagArgEx::KcTagArgEx(KtNat32 attribute, const char *text, KtNat32 declared, KtNat32 must, const _data *value)
    : KcTagArg(attribute, text, declared), def(ki::data_none()), required(must) {
  if (value) {
    // The struct is copied first and what it points to is then duplicated, so the declaration does
    // not depend on the caller's value. After a failed copy def is reset, or the destructor would
    // free data that is still the caller's.
    def = *value;
    if (!la_data_copy_deep(&def)) {
      def = ki::data_none();
      made = false;
    }
  }
}

KcTagArgEx::~KcTagArgEx() { la_data_free_deep(&def); }

// The table ends at the first entry whose name is null, and is counted anew on each call. Without
// a table the count is 0.
KtNat32 KcTagArgEx::GetEnumerationValuesCount() const {
  KtNat32 n = 0;
  if (enums)
    while (enums[n].name) ++n;
  return n;
}

const KtNameValue *KcTagArgEx::GetEnumerationValue(KtNat32 i) const {
  return i < GetEnumerationValuesCount() ? &enums[i] : nullptr;
}

// Gives the first name with this value, so if two names share a value the earlier one wins. Null
// means that the value has no name or that there is no table.
const char *KcTagArgEx::GetEnumerationName(KtNat32 value) const {
  for (const KtNameValue *e = enums; e && e->name; ++e)
    if (e->value == value) return e->name;
  return nullptr;
}

/* ---- attribute values and sets ---------------------------------------------------------------------------------------- */

KcTagAttrValue::~KcTagAttrValue() {
  if (owned) la_data_free_deep(&value);
}

// Uses a free slot inside the set before it turns to the heap. Bit i of used_ says that slot i is
// taken: with used_ at binary 101 the value goes to slot 1 and used_ becomes 111. The new value is
// not yet in the list; the caller adds it.
KcTagAttrValue *KcTagAttributes::make_value(KtNat32 attribute, const _data &value, KtNat32 owned) {
  for (unsigned i = 0; i < kInline; ++i)
    if (!(used_ & (1u << i))) {
      used_ |= 1u << i;
      return ::new (slots_[i]) KcTagAttrValue(attribute, value, owned);
    }
  return new KcTagAttrValue(attribute, value, owned);
}

// The counterpart of make_value. An inline value is destroyed in place and its bit cleared: an
// address two value sizes past slots_[0] is slot 2, bit 4. What the value owns is freed by its
// destructor in both cases. It must already be out of the list.
void KcTagAttributes::free_value(KcTagAttrValue *value) {
  if (is_inline(value)) {
    used_ &= ~(1u << unsigned((reinterpret_cast<unsigned char *>(value) - slots_[0]) / sizeof(KcTagAttrValue)));
    value->~KcTagAttrValue();
  } else {
    delete value;
  }
}

// Moves one value from another set into this one. If the id is present here or memory runs out, it
// returns false and the value stays where it was. A heap value changes sets as it is, while an
// inline one has to move, because its storage goes away with the other set.
bool KcTagAttributes::adopt(KcTagAttributes *from, KcTagAttrValue *value) {
  if (values.find(value->id)) return false;
  KcTagAttrValue *moved = value;
  if (from->is_inline(value)) {
    // A value held inside the other set is copied out of it, what it owns with it.
    moved = make_value(value->id, value->value, value->owned);
    if (!moved) return false;
    // The copy now owns the deep data. Without this, free_value below would release it underneath
    // the copy.
    value->owned = 0;
  }
  from->values.remove(value);
  if (moved != value) from->free_value(value);
  values.add(moved);
  return true;
}

KcTagAttributes::~KcTagAttributes() {
  // The callback frees the value it is visiting, so each must have fetched the following one
  // beforehand. Transfer and MoveUnknown depend on the same, as they take values out of the list
  // while walking it.
  values.each([this](KcTagAttrValue *v) { free_value(v); });
}

// Adds a copy of the _data struct under the low byte of the id. With keep 0 the set takes over
// what the value points to; with keep set the data stays the caller's and has to live as long as
// the set uses it.
KtStatus KcTagAttributes::AddAttribute(KtNat32 attribute, const _data *value, int keep) {
  if (!value) return kBadArg;
  if (values.find(attribute & 0xFFu)) return kFail;  // refused: what the value points to stays with the caller
  KcTagAttrValue *v = make_value(attribute & 0xFFu, *value, keep ? 0 : 1);
  if (!v) return kBadArg;
  values.add(v);
  return 0;
}

_data *KcTagAttributes::GetValue(KtNat32 attribute, int take) {
  KcTagAttrValue *v = Find(attribute);
  if (!v) return nullptr;
  // Only the duty to free passes to the caller. The value stays in the set and can still be found
  // there, so the deep data must not be freed while the set is still read.
  if (take) v->owned = 0;
  return &v->value;
}

KtStatus KcTagAttributes::Remove(KcTagAttrValue *value) {
  // A value that is not in this set is refused and left untouched, so a wrong pointer does not
  // free another set's value.
  if (!values.remove(value)) return kFail;
  free_value(value);
  return 0;
}

// Moves over all it can. Values whose id is already present stay in the other set and make the
// status a failure, but the rest are still moved.
KtStatus KcTagAttributes::Transfer(KcTagAttributes *other) {
  if (!other) return kBadArg;
  KtStatus st = 0;
  other->values.each([&](KcTagAttrValue *v) {
    if (!adopt(other, v)) st |= kFail;
  });
  return st;
}

// Bit 0x01 limits the transfer to attributes declared as unknown, and bit 0x02 moves values
// instead of copying them. Reading uses 0x03, writing uses 0. Problems with single values are
// gathered in the status while the others go on.
KtStatus KcTagAttributes::MoveUnknown(const TagScope &scope, KcTagAttributes *source, KtNat32 options) {
  if (!source) return kBadArg;
  KtStatus st = 0;
  source->values.each([&](KcTagAttrValue *v) {
    if (options & 0x01) {
      const KcTagArg *d = scope.Declaration(v->id);
      if (!d || !d->unknown) return;
    }
    if (values.find(v->id)) {
      st |= kFail;
      return;
    }
    if (options & 0x02) {
      if (!adopt(source, v)) st |= kNoMemory;
      return;
    }
    // A value that owns its data gets a full copy. One that does not is copied as a bare struct
    // and points to the same data as the original, so it must not outlive that data.
    _data copy = v->value;
    if (v->owned && !la_data_copy_deep(&copy)) {
      st |= kNoMemory;
      return;
    }
    KcTagAttrValue *c = make_value(v->id, copy, v->owned);
    if (!c) {
      // No set holds the copy yet, so it is released here; an unowned one shares the source's data
      // and is left alone.
      if (v->owned) la_data_free_deep(&copy);
      st |= kNoMemory;
      return;
    }
    values.add(c);
  });
  return st;
}

namespace {

KtStatus put_id(KcWriteBuffer *b, KtNat32 id, bool narrow) { return narrow ? b->PutNat8(KtNat8(id)) : b->PutNat32(id); }

// Reads an id or a type in either width. In the narrow form the byte 0xFF becomes kEnd, so that
// callers test one end mark for both widths. This is also why 255 cannot serve as an attribute id.
KtStatus take_id(KcReadBuffer *b, KtNat32 *id, bool narrow) {
  if (!narrow) return b->TakeNat32(id);
  KtNat8 n = 0;
  KtStatus st = b->TakeNat8(&n);
  *id = n == 0xFF ? la::kEnd : n;
  return st;
}

}  // namespace

// Writes each value as its id, then its type if the declaration leaves that open, then its data,
// which is the order walk_attributes reads. The end mark is not written here, so the caller has to
// add it.
KtStatus KcTagAttributes::writeAttr(const TagScope &scope, KcWriteBuffer *buffer, KtNat32 options) const {
  KtStatus st = 0;
  values.each([&](KcTagAttrValue *v) {
    // The walk cannot be broken off, so after the first failure the remaining values are passed
    // over and the first status is kept.
    if (st) return;
    const KcTagArg *d = scope.Declaration(v->id);
    // An attribute the archive does not declare could not be read back.
    if (!d) {
      st = kFail;
      return;
    }
    if ((options & KI_KSA_FORMAT_UNKNOWN_ONLY) && !d->unknown) return;
    if (d->type == 0) {
      // With one-byte types a number above 0xFF would lose its upper bits and be read back as
      // another type, so it is refused.
      if ((options & KI_KSA_FORMAT_TYPES8) && v->value.type > 0xFFu) {
        st = kFail;
        return;
      }
    } else if (la_encoding_class(d->type) != la_encoding_class(v->value.type)) {
      st = kFail;  // a value the reader would decode as another layout
      return;
    }
    st = put_id(buffer, v->id, options & KI_KSA_FORMAT_IDS8);
    if (!st && d->type == 0) st = put_id(buffer, v->value.type, options & KI_KSA_FORMAT_TYPES8);
    if (!st) st = buffer->WriteData(&v->value);
  });
  return st;
}

namespace {

// Reads (into a set) or skips (into none) an attribute list.
KtStatus walk_attributes(const TagScope &scope, KcReadBuffer *buffer, KtNat32 options, KcTagAttributes *into) {
  for (;;) {
    KtNat32 id = 0;
    // One loop serves both reading and skipping, so the two cannot disagree on where a list ends.
    // Each round takes an id, perhaps a type, and the data.
    if (KtStatus st = take_id(buffer, &id, options & KI_KSA_FORMAT_IDS8)) return st;
    if (id == la::kEnd) return 0;
    // Ids above 254 are none: 255 ends a list of one-byte ids.
    const KcTagArg *d = id < 0xFFu ? scope.Declaration(id) : nullptr;
    // Without a declaration neither the type nor the length of the data is known, so there is no
    // way past it and the whole list fails. The comma expression reports it and still yields
    // kFail; when skipping, no report is made.
    if (!d) return into ? ki::diagnostic(KI_STATUS_ERROR, la::kDiagUndeclared, la::kModule), kFail : kFail;
    _data v = ki::data_none();
    v.type = d->type;
    // Type 0 in a declaration means that each value brings its own type, stored between id and
    // data.
    if (!v.type)
      if (KtStatus st = take_id(buffer, &v.type, options & KI_KSA_FORMAT_TYPES8)) return st;
    if (!into) {
      if (KtStatus st = buffer->SkipData(v.type)) return st;
      continue;
    }
    if (KtStatus st = buffer->ReadData(&v)) return st;
    if (KtStatus st = into->AddRead(id, v)) return st;
  }
}

}  // namespace

// Unlike AddAttribute this takes the value in every case: on a repeated id or lack of memory it
// frees the deep data, so walk_attributes can simply return the status.
KtStatus KcTagAttributes::AddRead(KtNat32 id, _data &v) {
  KcTagAttrValue *value = values.find(id) ? nullptr : make_value(id, v, 1);
  if (!value) {
    const KtStatus st = values.find(id) ? kFail : kNoMemory;
    la_data_free_deep(&v);
    return st;
  }
  values.add(value);
  return 0;
}

KtStatus KcTagAttributes::readAttr(const TagScope &scope, KcReadBuffer *buffer, KtNat32 options) {
  return walk_attributes(scope, buffer, options, this);
}

// Skipping also needs the declarations, since the types in them decide how far to move on.
KtStatus KcTagAttributes::skipAttr(const TagScope &scope, KcReadBuffer *buffer, KtNat32 options) {
  return walk_attributes(scope, buffer, options, nullptr);
}

/* ---- records ------------------------------------------------------------------------------------------------------------- */

namespace {

// The interpreter of unknown data: its operations look only at the unknown element.
KcTagIntUnknown &unknown_operations() {
  // One object serves all unknown records. Its id is 0 and it has no name, so whatever depends on
  // the element has to come from the KcUnknownElement in the record.
  static KcTagIntUnknown ops(0, nullptr, 0, false);
  return ops;
}

}  // namespace

// Records flagged as unknown go to the shared operations, others to the program's table by id.
// Peek is used so that releasing a record does not build the table. Null means that there is no
// table or no such element, and callers then do not destroy the object.
KcTagIntBase *la_record_interpreter(const _KtKSAObject *record) {
  if (!record) return nullptr;
  if (record->flags & KI_KSA_RECORD_UNKNOWN) return &unknown_operations();
  KcTagManager *m = KcTagManager::Peek();
  return m ? m->Get(record->id) : nullptr;
}

_KtKSAObject *la_record_create(KtNat32 id, void *data, KtNat8 group, KtNat32 flags) {
  // Plain allocated memory, matching KiDeallocate in la_record_destroy. If it fails, null is
  // returned and the data remains the caller's.
  auto *r = static_cast<_KtKSAObject *>(KiAllocate(sizeof(_KtKSAObject)));
  if (r) *r = _KtKSAObject{id, data, group, flags};
  return r;
}

// Frees the record and, unless it is borrowed, its object. It does not tell a data source that a
// shared object is gone; code that still has the source clears the record through it first.
void la_record_destroy(_KtKSAObject *record) {
  if (!record) return;
  if (record->data && !(record->flags & KI_KSA_RECORD_BORROWED))
    if (KcTagIntBase *i = la_record_interpreter(record)) i->Destroy(record);
  KiDeallocate(record);
}

/* ---- unknown elements ---------------------------------------------------------------------------------------------------- */

KcUnknownElement *KcUnknownElement::Create(KcTagOverlay *overlay) {
  auto *u = new KcUnknownElement;
  if (u && overlay) {
    // The overlay holds the archive's definitions of this element. A reference to it keeps them
    // alive after the data source has been closed, as long as the unknown element exists.
    overlay->IncRef();
    u->overlay = overlay;
  }
  return u;
}

KtStatus KcUnknownElement::DecRef() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order lets the deleting thread see what other holders wrote before they
  // let go.
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  return 0;
}

KcUnknownElement::~KcUnknownElement() {
  // Attributes and kept children are owned. The overlay's reference is given up last, after
  // everything that was read with its definitions.
  delete attributes;
  for (KtNat32 i = 0; i < sub_count; ++i) la_record_destroy(subs[i]);
  KiDeallocate(subs);
  if (overlay) overlay->DecRef();
}

// Takes over the record only when it returns 0; keep_unknown relies on this to decide who destroys
// it. The array grows to 4, 8, 16 and so on, and if it cannot grow, the old array and its count
// stay valid.
KtStatus KcUnknownElement::AddSubElem(_KtKSAObject *record) {
  if (sub_count == sub_capacity) {
    const KtNat32 n = sub_capacity ? sub_capacity * 2 : 4;
    auto *g = static_cast<_KtKSAObject **>(KiReallocate(subs, n * KtNat32(sizeof(_KtKSAObject *))));
    if (!g) return kNoMemory;
    subs = g;
    sub_capacity = n;
  }
  subs[sub_count++] = record;
  return 0;
}

/* ---- interpreters ------------------------------------------------------------------------------------------------------ */

KcTagIntBase::KcTagIntBase(KtNat32 element, const char *text, KtNat32 since)
    : id(element & la::kIdMask), version(since) {
  // The id was masked above, so flag bits such as the one for referenceable kinds do not become
  // part of it. A failed copy of the name shows in ok().
  name = copy_name(text, &made);
}

KcTagIntBase::~KcTagIntBase() {
  decls.destroy_all([](KcTagArg *d) { delete d; });
  for (KcTagChildrenList *c = children, *next; c; c = next) {
    // Saved before the node is deleted, as the link lies inside it.
    next = c->next;
    delete c;
  }
  KiDeallocate(name);
}

// The default fits objects that are one allocated block. Interpreters whose objects hold more, or
// count references, need their own version. The pointer is cleared so that a second call does
// nothing.
void KcTagIntBase::Destroy(_KtKSAObject *record) {
  if (record && record->data) {
    KiDeallocate(record->data);
    record->data = nullptr;
  }
}

// Contents are declared as attribute 0. The answer 0 covers both an element without contents and
// contents whose type comes with each value, so look at the declaration itself to tell them apart.
KtNat32 KcTagIntBase::GetContentsType() const {
  const KcTagArg *d = decls.find(0);
  return d ? d->type : 0;
}

// Takes the declaration only when it returns true; after false the caller still has to delete it.
// The unknown flag must be set on the declaration beforehand, as has_unknown is updated only here
// and in SetUnknown.
bool KcTagIntBase::AddElementCheck(KcTagArg *declaration) {
  if (!decls.add(declaration)) return false;
  if (declaration->unknown) has_unknown = 1;
  return true;
}

// A child already listed is accepted without a second entry. New ones go to the front, so children
// added as 68, 69, 70, 18 are listed as 18, 70, 69, 68.
KtStatus KcTagIntBase::AddChild(KtNat32 child) {
  for (KcTagChildrenList *c = children; c; c = c->next)
    if (c->child == child) return 0;
  auto *node = new KcTagChildrenList;
  if (!node) return kNoMemory;
  node->child = child;
  node->next = children;
  children = node;
  return 0;
}

// Starts a walk over the child ids that GetNextChildElemenet continues. The position is kept in
// the interpreter itself, so only one walk at a time is possible on it. 0 marks the end of the
// list.
KtNat32 KcTagIntBase::GetFirstChildElemenet() {
  child_iter = children;
  return child_iter ? child_iter->child : 0;
}

KtNat32 KcTagIntBase::GetNextChildElemenet() {
  if (child_iter) child_iter = child_iter->next;
  return child_iter ? child_iter->child : 0;
}

// Marks the element and all attributes declared so far; attributes declared later carry their own
// flag.
void KcTagIntBase::SetUnknown(KtNat32 flag) {
  unknown = flag;
  decls.each([&](KcTagArg *d) { d->unknown = flag; });
  if (flag && decls.count.load()) has_unknown = 1;
}

// A destroy function given at declaration replaces the default completely. Without one the object
// has to be a single allocated block.
void KcTagIntUser::Destroy(_KtKSAObject *record) {
  if (destroy)
    destroy(record);
  else
    KcTagIntBase::Destroy(record);
}

KcTagIntRoot::KcTagIntRoot() : KcTagIntBase(KI_KSA_ID_ROOT, "KSARoot", 0) {
  for (auto [aid, text] : {std::pair<KtNat32, const char *>{1, "xmlns:xsi"}, {2, "xsi:noNamespaceSchemaLocation"}}) {
    auto *d = new KcTagArg(aid, text, KI_TYPE_STRING);
    // A refused declaration is deleted here and recorded in made, so that building the table fails
    // rather than leaving a root without its attributes.
    if (!d || !d->ok() || !AddElementCheck(d)) {
      delete d;
      made = false;
    }
  }
}

// Turns the records of the elements read into a KcRootElement and returns that as the root's
// object. The status of sub-elements is not looked at, so a failed element does not fail the
// archive.
KtStatus KcTagIntRoot::ReadPop(KcTagStackElement *element, KtNat32) {
  if (!element) return kBadArg;
  auto *root = new KcRootElement(element->children);
  if (!root) return kNoMemory;
  // From here on the ring has one owner. The mark pointed into that ring, so it is cleared as
  // well. If returning the root fails, deleting it destroys the records with it.
  element->children = nullptr;  // the root holds the records now
  element->mark = nullptr;
  const KtStatus st = element->Return(root);
  if (st) delete root;
  return st;
}

void KcTagIntRoot::Destroy(_KtKSAObject *record) {
  if (record && record->data) {
    delete static_cast<KcRootElement *>(record->data);
    record->data = nullptr;
  }
}

KcTagIntNull::KcTagIntNull() : KcTagIntBase(KI_KSA_ID_NULL, "Null", 0x07040000u) {
  auto *d = new KcTagArg(1, "tag", KI_TYPE_NAT32);
  if (!d || !d->ok() || !AddElementCheck(d)) {
    delete d;
    made = false;
  }
}

// Gives a result without data under the id named by the tag: a Null element with tag 18 yields a
// record with id 18 and a null pointer. The parent thus sees which kind of object was null.
// Without the tag the element fails.
KtStatus KcTagIntNull::ReadPop(KcTagStackElement *element, KtNat32) {
  if (!element) return kBadArg;
  _data *tag = element->GetAttrValue(1, 1);
  if (!tag) return kFail;
  element->ReturnSpecial(nullptr, tag->value.nat32 & la::kIdMask);
  return 0;
}

// The object is not a user's object but points to the id of the element that is null, as
// KcTagIntBase::Write passes it. Ending the element is left to that method.
KtStatus KcTagIntNull::Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  if (!writer || !object || !attributes) return la::kNoObject;
  _data tag = ki::data_nat32(*static_cast<const KtNat32 *>(object));
  KtStatus st = attributes->AddAttribute(1, &tag, 1);
  return st | writer->SAX2StartElement(KI_KSA_ID_NULL, attributes);
}

KcTagIntUnknown::KcTagIntUnknown(KtNat32 element, const char *text, KtNat32 since, bool extension)
    : KcTagIntBase(element, text, since), extends(extension) {
  // An extension entry only adds attributes to an element the program knows, so it is not itself
  // unknown. Other entries stand for elements that only the archive defines.
  unknown = extension ? 0 : 1;
}

// Uses the id and attributes stored in the unknown element. The set passed in is ignored, because
// this interpreter serves elements of any id.
KtStatus KcTagIntUnknown::Atomise(KcWriter *writer, void *object, KcTagAttributes *) {
  if (!writer || !object) return la::kNoObject;
  auto *u = static_cast<KcUnknownElement *>(object);
  KtStatus st = writer->SAX2StartElement(u->id, u->attributes);
  return st | u->WriteAllSubElements(writer);
}

void KcTagIntUnknown::Destroy(_KtKSAObject *record) {
  if (record && record->data) {
    // Gives back one reference; the element lives on while other records share it.
    static_cast<KcUnknownElement *>(record->data)->DecRef();
    record->data = nullptr;
  }
}

void *KcTagIntUnknown::RefGenerator(_KtKSAObject *record) {
  if (!record || !record->data) return nullptr;
  // Each shared record gets a reference of its own, which Destroy later gives back.
  static_cast<KcUnknownElement *>(record->data)->IncRef();
  return record->data;
}

/* ---- tables and overlays ---------------------------------------------------------------------------------------------- */

KcTagTable::~KcTagTable() {
  ints.destroy_all([](KcTagIntBase *i) { delete i; });
}

namespace {

// Readers load this pointer without a lock, so it is set only when the table is complete. The list
// of overlays below changes and is walked under its own lock.
std::atomic<KcTagManager *> g_manager{nullptr};

std::mutex g_overlays_lock;
KcTagOverlay *g_overlays = nullptr;

}  // namespace

// Returns the table if it exists and does not build it, which suits clean-up code and lookups that
// can do without.
KcTagManager *KcTagManager::Peek() { return g_manager.load(std::memory_order_acquire); }

// Builds the table on first use. The first test avoids the lock once the table exists; the second,
// under the lock, catches a thread that finished building it while this one waited.
KcTagManager *KcTagManager::Instance() {
  if (KcTagManager *m = g_manager.load(std::memory_order_acquire)) return m;
  LaDeclareHold hold;
  if (KcTagManager *m = g_manager.load(std::memory_order_acquire)) return m;
  auto *m = new KcTagManager;
  if (!m) return nullptr;
  if (ks_la_tag_table_build(m)) {
    delete m;  // the next call tries again
    return nullptr;
  }
  // Published only after the build, with release order, so that a thread that sees the pointer
  // also sees the filled table.
  g_manager.store(m, std::memory_order_release);
  return m;
}

KtStatus KcTagManager::Terminate() {
  // The exchange gives the pointer to one caller only, so two calls cannot delete the table twice.
  // Interpreters obtained earlier are deleted with it and must no longer be used.
  KcTagManager *m = g_manager.exchange(nullptr, std::memory_order_acq_rel);
  delete m;
  return 0;
}

// A live overlay is also entered in the global list, where MergeLive of other overlays finds its
// definitions. One that is not live stays private to its holders.
KcTagOverlay *KcTagOverlay::Create(bool live) {
  auto *o = new KcTagOverlay;
  if (o && live) {
    std::lock_guard<std::mutex> hold(g_overlays_lock);
    o->registered = true;
    o->next = g_overlays;
    if (g_overlays) g_overlays->prev = o;
    g_overlays = o;
  }
  return o;
}

void KcTagOverlay::DecRef() {
  if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // MergeLive may still be walking over this overlay after its count has reached 0. Taking the
  // lock waits for that walk, and only once unlinked is the overlay deleted.
  if (registered) {
    std::lock_guard<std::mutex> hold(g_overlays_lock);
    if (prev) prev->next = next;
    else g_overlays = next;
    if (next) next->prev = prev;
  }
  delete this;
}

// Finds or makes the entry for an element. An existing one is returned as it is, whatever text,
// version or kind is passed. The cast requires that an overlay holds nothing but KcTagIntUnknown
// entries.
KcTagIntUnknown *KcTagOverlay::Entry(KtNat32 element, const char *text, KtNat32 version, bool extension) {
  if (KcTagIntBase *e = Get(element)) return static_cast<KcTagIntUnknown *>(e);
  auto *u = new KcTagIntUnknown(element, text, version, extension);
  if (!u || !u->ok() || !Add(u)) {
    delete u;
    return nullptr;
  }
  return u;
}

// Copies into this overlay what the other live overlays define beyond the program's own table, so
// that data kept from several archives can be written to one. The list lock is held throughout,
// which keeps the other overlays from being deleted meanwhile.
KtStatus KcTagOverlay::MergeLive() {
  KcTagManager *program = KcTagManager::Peek();
  KtStatus st = 0;
  std::lock_guard<std::mutex> hold(g_overlays_lock);
  for (KcTagOverlay *o = g_overlays; o; o = o->next) {
    // Merging with itself would add entries to the very table being walked.
    if (o == this) continue;
    o->ints.each([&](KcTagIntBase *from) {
      KcTagIntBase *p = program ? program->Get(from->id) : nullptr;
      // An element the program knows gets an extension entry with the program's name and version;
      // otherwise the definition of the other archive is taken over.
      KcTagIntUnknown *to = p ? Entry(from->id, p->name, p->version, true)
                              : Entry(from->id, from->name, from->version, false);
      if (!to) {
        st |= kNoMemory;
        return;
      }
      from->decls.each([&](KcTagArg *d) {
        // What the program declares itself needs no entry here, and its declaration takes
        // precedence.
        if (p && p->Declaration(d->id)) return;
        if (KcTagArg *e = to->Declaration(d->id)) {
          // If one archive declared the attribute as a number and another as a string, neither
          // type fits all values. With type 0 the type is written along with each value instead.
          if (e->type != d->type) e->type = 0;  // two archives typed it differently: each value says
          return;
        }
        auto *c = new KcTagArgUnknown(d->id, d->name, d->type);
        if (!c || !c->ok()) {
          delete c;
          st |= kNoMemory;
          return;
        }
        // Set before AddElementCheck, which looks at it to update has_unknown.
        c->unknown = 1;
        to->AddElementCheck(c);
      });
    });
  }
  return st;
}

// Combines both sources of definitions. The program's interpreter comes first and the overlay's
// entry only extends it with attributes; an element known to the overlay alone is handled by its
// entry. If neither knows it, interp stays null and callers have to test for that.
TagScope la_scope(KtNat32 element, const KcTagOverlay *overlay) {
  TagScope s;
  KcTagManager *m = KcTagManager::Peek();
  KcTagIntBase *p = m ? m->Get(element) : nullptr;
  KcTagIntBase *o = overlay ? overlay->Get(element) : nullptr;
  if (p) {
    s.interp = p;
    s.ext = o;
  } else {
    s.interp = o;
  }
  return s;
}

/* ---- the root's result ---------------------------------------------------------------------------------------------------- */

KcRootElement::~KcRootElement() {
  while (_KtKSAObject *r = ExtractNextChild()) la_record_destroy(r);
}

// Shows the record that ExtractNextChild would give next, without passing ownership. Null means
// that no records are left.
_KtKSAObject *KcRootElement::PeekNextChild() const {
  return ring_ ? static_cast<_KtKSAObject *>(ring_->next->datum) : nullptr;
}

// Takes the oldest record out of the ring, so that A, B, C held by C gives A and leaves B, C. The
// caller owns the record and its object from then on. Once the last one is out, finished_ is set
// and further calls return null.
_KtKSAObject *KcRootElement::ExtractNextChild() {
  if (!ring_) return nullptr;
  KtGenericReference first = ring_->next;
  auto *r = static_cast<_KtKSAObject *>(first->datum);
  if (first == ring_) {
    ring_ = nullptr;
    finished_ = true;
  } else {
    ring_->next = first->next;
  }
  // The node is turned into a ring of one without a record, so that destroying it touches neither
  // the remaining nodes nor the record being returned.
  first->next = first;
  first->datum = nullptr;
  KiGenericReferenceDestroy(first, nullptr);
  at_ = ring_ ? ring_->next : nullptr;
  return r;
}

KtNat32 KcRootElement::GetChildrenCount() const {
  if (!ring_) return 0;
  // Starts at 1 for the last node, where the loop stops without counting it.
  KtNat32 n = 1;
  for (KtGenericReference p = ring_->next; p != ring_; p = p->next) ++n;
  return n;
}

/* ---- the element-to-object map ------------------------------------------------------------------------------------------- */

namespace {

// The type comes first here, whereas the functions take the element first.
struct MapPair {
  KtNat32 type;
  KtNat32 element;
};
MapPair *g_map = nullptr;
KtNat32 g_map_count = 0, g_map_capacity = 0;

// Under the declaration lock.
KtStatus map_locked(KtNat32 element, KtNat32 type) {
  // Grows in steps of 10. Pairs are not compared with those present: lookups go from the front, so
  // the first entry for a type or an element decides. The caller must hold the declaration lock,
  // since the array can move.
  if (g_map_count == g_map_capacity) {
    const KtNat32 n = g_map_capacity + 10;
    auto *g = static_cast<MapPair *>(KiReallocate(g_map, n * KtNat32(sizeof(MapPair))));
    if (!g) return kNoMemory;
    g_map = g;
    g_map_capacity = n;
  }
  g_map[g_map_count++] = MapPair{type, element};
  return 0;
}

}  // namespace

KI_API KtStatus KsKSAMapTAG2LOB(KtNat32 element, KtNat32 type) {
  LaDeclareHold hold;
  return map_locked(element, type);
}

// Only the requested type is masked, so a type stored with higher bits set would not be found. -1
// means there is no such type in the map.
KtInt32 ks_la_get_tag_from_lob(KtNat32 type) {
  LaDeclareHold hold;
  for (KtNat32 i = 0; i < g_map_count; ++i)
    if (g_map[i].type == (type & la::kIdMask)) return KtInt32(g_map[i].element);
  return -1;
}

// Several types can lead to one element, and the one entered first is returned. Among the built-in
// pairs element 4 is listed with 4 and then 8, so 4 comes before 8. 0 means not found.
KtNat32 ks_la_get_lob_from_tag(KtNat32 element) {
  LaDeclareHold hold;
  for (KtNat32 i = 0; i < g_map_count; ++i)
    if ((g_map[i].element & la::kIdMask) == (element & la::kIdMask)) return g_map[i].type;
  return 0;
}

void la_map_destroy() {
  LaDeclareHold hold;
  KiDeallocate(g_map);
  g_map = nullptr;
  // Count and capacity go back to 0 with the pointer, so that map_locked can start afresh.
  g_map_count = g_map_capacity = 0;
}

// Unlike the map above this table is fixed and needs no lock. Type 3, for instance, gives element
// 4, while type 11 is not listed and gives -1.
KtInt32 ks_la_type_get_tag(KtNat32 type) {
  static constexpr struct {
    KtNat32 type;
    KtInt32 tag;
  } kTags[] = {{1, 1},    {2, 2},    {3, 4},    {4, 5},    {5, 12},  {6, 14},  {7, 6},   {8, 8},   {9, 9},
               {10, 17},  {23, 116}, {24, 115}, {25, 117}, {26, 118}, {27, 119}, {32, 121}, {37, 114}, {38, 113},
               {39, 13},  {41, 120}, {42, 10},  {43, 11},  {44, 15},  {45, 3},  {48, 16},  {49, 7}};
  for (const auto &t : kTags)
    if (t.type == type) return t.tag;
  return -1;
}

/* ---- the built-in rows ------------------------------------------------------------------------------------------------ */

namespace {

enum class Kind { pending, root, null };
// A plain attribute gets a simple declaration; the other two get an extended one, which says
// whether the attribute is required and can hold an enumeration table.
enum Mark : char { plain = 0, req = 'r', opt = 'o' };

// The id is what binary lists store, so changing one would make existing archives unreadable; the
// order of the rows is free. Type 0 lets each value bring its own type.
struct AttrRow {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  Mark mark;
};

struct Row {
  KtNat32 id;
  const char *name;
  KtNat32 version;
  // 0 is a valid type here, meaning one that comes with the value, hence -1 for no contents.
  KtInt32 contents;  // -1: no contents
  Kind kind;
  const AttrRow *attrs;
  KtNat32 count;
};

constexpr KtNat32 kV74 = 0x07040000u, kV75 = 0x07050000u;

constexpr AttrRow kEmbedded[] = {{1, "tag", KI_TYPE_NAT32, req}};
constexpr AttrRow kImage[] = {
    {1, "width", KI_TYPE_NAT32, req},       {2, "height", KI_TYPE_NAT32, req},   {3, "bpp", KI_TYPE_NAT32, req},
    {4, "xoffset", KI_TYPE_NAT32, req},     {5, "yoffset", KI_TYPE_NAT32, req},  {6, "row_offset", KI_TYPE_NAT32, opt},
    {7, "xmin", KI_TYPE_NAT32, req},        {8, "ymin", KI_TYPE_NAT32, req},     {9, "xmax", KI_TYPE_NAT32, req},
    {10, "ymax", KI_TYPE_NAT32, req},       {11, "codec", KI_TYPE_ENUM, req},    {12, "samples", KI_TYPE_FLOAT_ARRAY, opt},
    {13, "sampling_type", KI_TYPE_ENUM, opt}, {14, "format", KI_TYPE_ENUM, opt}};
constexpr AttrRow kImageAttr[] = {{1, "name", KI_TYPE_STRING, plain}, {2, "width", 0, plain}};
constexpr AttrRow kShader[] = {{1, "version", KI_TYPE_NAT32, opt},
                               {2, "class", KI_TYPE_ENUM, req},
                               {3, "type_name", KI_TYPE_STRING, req},
                               {4, "plugin_url", KI_TYPE_STRING, opt},
                               {6, "misc_flags", KI_TYPE_BITFIELD, opt}};
constexpr AttrRow kArg[] = {{1, "name", KI_TYPE_STRING, req},
                            {2, "type", KI_TYPE_ENUM, opt},
                            {5, "flags", KI_TYPE_BITFIELD, opt},
                            {4, "value", 0, req}};
constexpr AttrRow kTimeDate[] = {{1, "sec", KI_TYPE_NAT32, req},  {3, "min", KI_TYPE_NAT32, req},
                                 {4, "hour", KI_TYPE_NAT32, req}, {5, "day", KI_TYPE_NAT32, req},
                                 {6, "mon", KI_TYPE_NAT32, req},  {7, "year", KI_TYPE_INT32, req},
                                 {8, "tz", KI_TYPE_INT32, req}};
constexpr AttrRow kSkyType[] = {{1, "cloudiness", KI_TYPE_FLOAT, req},
                                {2, "pressure", KI_TYPE_FLOAT, req},
                                {3, "alpha", KI_TYPE_FLOAT, req},
                                {4, "aod", KI_TYPE_FLOAT, req}};
constexpr AttrRow kEmission[] = {{1, "thetas", KI_TYPE_FLOAT_ARRAY, req},
                                 {2, "phis", KI_TYPE_FLOAT_ARRAY, req},
                                 {3, "values", KI_TYPE_FLOAT_ARRAY, req},
                                 {4, "extras", KI_TYPE_BITFIELD, req}};
constexpr AttrRow kView[] = {{1, "from", KI_TYPE_DOUBLE_POINT, req},     {2, "to", KI_TYPE_DOUBLE_POINT, req},
                             {3, "up", KI_TYPE_DOUBLE_VECTOR, req},      {4, "projection", KI_TYPE_NAT32, req},
                             {5, "screen_size", KI_TYPE_DOUBLE, req},    {6, "vpn", KI_TYPE_DOUBLE_VECTOR, req},
                             {7, "vpr", KI_TYPE_DOUBLE_VECTOR, req},     {8, "width", KI_TYPE_NAT32, req},
                             {9, "height", KI_TYPE_NAT32, req},          {10, "ar", KI_TYPE_DOUBLE, req},
                             {11, "view_type", KI_TYPE_NAT32, opt}};

// Supplies the pointer and the number of rows together, so the count follows when an attribute is
// added.
#define LA_ATTRS(a) a, KtNat32(sizeof(a) / sizeof(a[0]))
constexpr Row kRows[] = {
    {34, "EmbeddedLOB", 0, KI_TYPE_NAT8_ARRAY, Kind::pending, LA_ATTRS(kEmbedded)},
    {KI_KSA_ID_ROOT, "KSARoot", 0, -1, Kind::root, nullptr, 0},
    {KI_KSA_ID_NULL, "Null", kV74, -1, Kind::null, nullptr, 0},
    {1, "KtInt32", 0, KI_TYPE_INT32, Kind::pending, nullptr, 0},
    {2, "KtNat32", 0, KI_TYPE_NAT32, Kind::pending, nullptr, 0},
    {3, "KtNat8", 0, KI_TYPE_NAT8, Kind::pending, nullptr, 0},
    {4, "KtFloat", 0, KI_TYPE_FLOAT, Kind::pending, nullptr, 0},
    {5, "KtDouble", 0, KI_TYPE_DOUBLE, Kind::pending, nullptr, 0},
    {6, "KtColour", 0, KI_TYPE_COLOUR, Kind::pending, nullptr, 0},
    {7, "KtColour4", 0, KI_TYPE_COLOUR4, Kind::pending, nullptr, 0},
    {9, "KtPoint", 0, KI_TYPE_POINT, Kind::pending, nullptr, 0},
    {8, "KtVector", 0, KI_TYPE_VECTOR, Kind::pending, nullptr, 0},
    {10, "KtDoublePoint", 0, KI_TYPE_DOUBLE_POINT, Kind::pending, nullptr, 0},
    {11, "KtDoubleVector", 0, KI_TYPE_DOUBLE_VECTOR, Kind::pending, nullptr, 0},
    {12, "KtEnum", 0, KI_TYPE_ENUM, Kind::pending, nullptr, 0},
    {13, "KtBitfield", 0, KI_TYPE_BITFIELD, Kind::pending, nullptr, 0},
    {14, "KtBoolean", 0, KI_TYPE_BOOLEAN, Kind::pending, nullptr, 0},
    {15, "KtBounds", 0, KI_TYPE_BOUNDS, Kind::pending, nullptr, 0},
    {16, "KtComplex", 0, KI_TYPE_COMPLEX, Kind::pending, nullptr, 0},
    {17, "KtString", 0, KI_TYPE_STRING, Kind::pending, nullptr, 0},
    {18, "KtImage", kV75, KI_TYPE_NAT8_ARRAY, Kind::pending, LA_ATTRS(kImage)},
    {19, "KtImageAttr", kV75, -1, Kind::pending, LA_ATTRS(kImageAttr)},
    {112, "KtNat8Array", kV74, KI_TYPE_NAT8_ARRAY, Kind::pending, nullptr, 0},
    {113, "KtNat16Array", kV74, KI_TYPE_NAT16_ARRAY, Kind::pending, nullptr, 0},
    {114, "KtInt16Array", kV74, KI_TYPE_INT16_ARRAY, Kind::pending, nullptr, 0},
    {115, "KtNat32Array", kV74, KI_TYPE_NAT32_ARRAY, Kind::pending, nullptr, 0},
    {116, "KtInt32Array", kV74, KI_TYPE_INT32_ARRAY, Kind::pending, nullptr, 0},
    {117, "KtFloatArray", kV74, KI_TYPE_FLOAT_ARRAY, Kind::pending, nullptr, 0},
    {118, "KtDoubleArray", kV74, KI_TYPE_DOUBLE_ARRAY, Kind::pending, nullptr, 0},
    {119, "KtEnumArray", kV74, KI_TYPE_ENUM_ARRAY, Kind::pending, nullptr, 0},
    {120, "KtBitfieldArray", kV74, KI_TYPE_BITFIELD_ARRAY, Kind::pending, nullptr, 0},
    {121, "KtStringArray", kV74, KI_TYPE_POINTER_ARRAY, Kind::pending, nullptr, 0},
    {32, "BinaryCode", 0, KI_TYPE_NAT8_ARRAY, Kind::pending, nullptr, 0},
    {33, "TextCode", 0, KI_TYPE_STRING, Kind::pending, nullptr, 0},
    {64, "Shader", 0, -1, Kind::pending, LA_ATTRS(kShader)},
    {65, "Material", 0, -1, Kind::pending, nullptr, 0},
    {67, "Arg", 0, -1, Kind::pending, LA_ATTRS(kArg)},
    {68, "TimeDate", 0, -1, Kind::pending, LA_ATTRS(kTimeDate)},
    {69, "SkyType", 0, -1, Kind::pending, LA_ATTRS(kSkyType)},
    {70, "EmissionSet", 0, -1, Kind::pending, LA_ATTRS(kEmission)},
    {96, "View", 0, -1, Kind::pending, LA_ATTRS(kView)},
    {97, "Matrix", 0, KI_TYPE_DOUBLE_ARRAY, Kind::pending, nullptr, 0},
};
#undef LA_ATTRS

// Pairs of element and type, in the order map_locked takes them. The order of the rows counts,
// because the first match answers a lookup: element 4 stands with 4 and 8, and both types lead
// back to it.
constexpr KtNat32 kMapping[][2] = {{1, 1},   {2, 2},   {4, 4},   {4, 8},   {5, 5},   {6, 12},  {7, 21},
                                   {9, 11},  {8, 10},  {10, 15}, {11, 14}, {12, 3},  {15, 13}, {16, 16},
                                   {17, 6},  {18, 37}, {64, 30}, {65, 31}, {96, 32}, {97, 19}};


// Makes one interpreter with its declarations. It may return null or an interpreter that is not
// ok(), and the caller tests both. Root and Null declare their attributes in their constructors,
// so they are returned at once.
KcTagIntBase *make_row(const Row &r) {
  KcTagIntBase *i = nullptr;
  switch (r.kind) {
    case Kind::root: return new KcTagIntRoot;
    case Kind::null: return new KcTagIntNull;
    case Kind::pending:
      i = la_make_kind(r.id, r.name, r.version);
      // Where la_make_kind has nothing for the id, a pending interpreter takes the place, so that
      // the element and its attributes are still declared.
      if (!i) i = new KcTagIntPending(r.id, r.name, r.version);
      break;
  }
  if (!i || !i->ok()) return i;
  // Deletes a declaration that was refused and marks the interpreter as unusable, so one failed
  // attribute rejects the whole row.
  auto declare = [&](KcTagArg *d) {
    if (!d || !d->ok() || !i->AddElementCheck(d)) {
      delete d;
      i->made = false;
    }
  };
  // Contents become the unnamed attribute 0, which GetContentsType looks for.
  if (r.contents >= 0) declare(new KcTagArg(0, nullptr, KtNat32(r.contents)));
  for (KtNat32 k = 0; k < r.count; ++k) {
    const AttrRow &a = r.attrs[k];
    if (a.mark == plain)
      declare(new KcTagArg(a.id, a.name, a.type));
    else
      declare(new KcTagArgEx(a.id, a.name, a.type, a.mark == req ? 1 : 0, nullptr));
  }
  return i;
}

}  // namespace

// Fills a new table that is not yet visible to others. It must run under the declaration lock,
// which map_locked requires and Instance holds. On any error Instance deletes the table again.
KtStatus ks_la_tag_table_build(KcTagManager *m) {
  KtStatus st = 0;
  for (const Row &r : kRows) {
    KcTagIntBase *i = make_row(r);
    if (!i || !i->ok() || !m->Add(i)) {
      delete i;
      st |= kNoMemory;
    }
  }
  // Must come before the lines below, which use the interpreters 64, 65 and 67 without testing for
  // null.
  if (st) return st;
  for (const auto &p : kMapping) st |= map_locked(p[0], p[1]);
  if (auto *klass = m->Get(64) ? m->Get(64)->Declaration(2) : nullptr)
    if (klass->IsExtended()) static_cast<KcTagArgEx *>(klass)->enums = ki::ksa::kShaderClassNames;
  // Says which elements may stand in which: Arg in Shader; TimeDate, SkyType, EmissionSet and
  // KtImage in Arg; Shader in Material.
  st |= m->Get(64)->AddChild(67);
  for (KtNat32 child : {68u, 69u, 70u, 18u}) st |= m->Get(67)->AddChild(child);
  st |= m->Get(65)->AddChild(64);
  return st;
}

/* ---- the declaration calls ----------------------------------------------------------------------------------------------- */

namespace {

// Other modules' kinds whose reference generator does nothing but count: the
// transform module's "Transform". A data source keeps a reference of its own to each
// such object it shares, so that one its first holder let go early is never named
// again by a later reference.
constexpr KtNat32 kCountingKinds[] = {0xF0001u};

// The id is masked first, since a declaration may carry flags such as the referenceable one.
bool counts_only(KtNat32 id) {
  for (KtNat32 k : kCountingKinds)
    if ((id & KI_KSA_ID_MASK) == k) return true;
  return false;
}

}  // namespace

// Declares an element type of another module. The interpreter returned belongs to the table, so
// the caller must not delete it. Null is returned if the table cannot be built, memory runs out or
// the id is taken.
KI_API KcTagIntBase *KsKSAInterpreterDeclare(KtNat32 id, const char *name, KtNat32 version, KtKSAPreReadFunc pre_read,
                                             KtKSAReadFunc read, KtKSAWriteFunc write, KtKSADestroyFunc destroy,
                                             KtKSARefGeneratorFunc ref_generator, KtKSAHandleUnknownFunc handle_unknown,
                                             KtKSAIndexChildFunc index_child) {
  KcTagManager *m = KcTagManager::Instance();
  if (!m) return nullptr;
  auto *i = new KcTagIntUser(id, name, version);
  if (!i) return nullptr;
  if (!i->ok()) {
    delete i;
    return nullptr;
  }
  // All callbacks are set before the interpreter enters the table, so that a lookup does not meet
  // one that is half filled.
  i->pre_read = pre_read;
  i->read = read;
  i->write = write;
  i->destroy = destroy;
  i->ref_generator = ref_generator;
  i->handle_unknown = handle_unknown;
  i->index_child = index_child;
  i->share_counted = counts_only(id);
  LaDeclareHold hold;
  // The class is counted before the table is asked: a declaration refused as a
  // repeat has used its number, and the next referenceable kind takes the one after.
  if (id & KI_KSA_REFERENCEABLE) i->ref_class = ks_la_next_reference_class();
  if (m->Get(i->id)) {
    delete i;
    return nullptr;
  }
  m->Add(i);
  return i;
}

namespace {

// Adds a declaration under the lock and takes it over in every case: a refused one is deleted
// here, so callers can pass a new object straight in. A repeated id gives kFail and leaves the
// first declaration in place.
KtStatus declare(KcTagIntBase *interpreter, KcTagArg *d) {
  if (!interpreter || !d || !d->ok()) {
    delete d;
    return kNoMemory;
  }
  // Attribute 255 ends the lists of one-byte ids: an attribute of that id could not be read back.
  if (interpreter->GetClass() != 1 || d->id == 0xFFu) {
    delete d;
    return kBadArg;
  }
  LaDeclareHold hold;
  if (!interpreter->AddElementCheck(d)) {
    delete d;
    return kFail;
  }
  return 0;
}

// Guards the cast: a simple declaration has no members for a default or an enumeration. Null
// covers a missing interpreter, an undeclared attribute and a simple one.
KcTagArgEx *extended(KcTagIntBase *interpreter, KtNat32 attribute) {
  KcTagArg *d = interpreter ? interpreter->Declaration(attribute) : nullptr;
  return d && d->IsExtended() ? static_cast<KcTagArgEx *>(d) : nullptr;
}

}  // namespace

KI_API KtStatus KsKSAInterpreterDeclareAttribute(KcTagIntBase *interpreter, KtNat32 id, const char *name, KtNat32 type) {
  return declare(interpreter, interpreter ? new KcTagArg(id, name, type) : nullptr);
}

// The default value is copied with all it points to, so the caller may release its own afterwards.
// Null means that there is no default.
KI_API KtStatus KsKSAInterpreterDeclareAttributeEx(KcTagIntBase *interpreter, KtNat32 id, const char *name, KtNat32 type,
                                                   KtBoolean required, const _data *default_value) {
  return declare(interpreter, interpreter ? new KcTagArgEx(id, name, type, required, default_value) : nullptr);
}

KI_API KtStatus KsKSAInterpreterDefineEnumerationByObject(KcTagIntBase *interpreter, KtNat32 attribute,
                                                          const KtNameValue *table) {
  KcTagArgEx *d = extended(interpreter, attribute);
  if (!d || !table) return kBadArg;
  // The table is kept by address and not copied, so it has to stay in place as long as the
  // interpreter is used, and it must end with an entry whose name is null. The attribute has to be
  // declared with the extended call first.
  d->enums = table;
  return 0;
}

KI_API KtStatus KsKSAInterpreterDefineEnumeration(KtNat32 element, KtNat32 attribute, const KtNameValue *table) {
  return KsKSAInterpreterDefineEnumerationByObject(KsKSAInterpreterGet(element), attribute, table);
}

KI_API KtStatus KsKSAInterpreterAssignChildByObject(KcTagIntBase *interpreter, KtNat32 child) {
  if (!interpreter) return kBadArg;
  // The list of children is changed under the same lock as declarations, since AddChild itself
  // does no locking.
  LaDeclareHold hold;
  return interpreter->AddChild(child);
}

KI_API KtStatus KsKSAInterpreterAssignChild(KtNat32 element, KtNat32 child) {
  return KsKSAInterpreterAssignChildByObject(KsKSAInterpreterGet(element), child);
}

// Copies id, name, type and the unknown mark. The copies are simple declarations, so required
// marks, defaults and enumerations are not taken along. An attribute the target already has makes
// the status a failure, but the others are still copied.
KI_API KtStatus KsKSAInterpreterCopyAttributes(KcTagIntBase *source, KcTagIntBase *target) {
  if (!source || !target || target->GetClass() != 1) return kBadArg;
  KtStatus st = 0;
  source->decls.each([&](KcTagArg *d) {
    auto *c = new KcTagArg(d->id, d->name, d->type);
    if (c) c->unknown = d->unknown;
    st |= declare(target, c);
  });
  return st;
}

KI_API KtStatus KsKSAInterpreterSetUnknown(KtNat32 element, KtBoolean flag) {
  KcTagIntBase *i = KsKSAInterpreterGet(element);
  if (!i) return kBadArg;
  LaDeclareHold hold;
  // Any nonzero flag is stored as 1.
  i->SetUnknown(flag ? 1 : 0);
  return 0;
}

// Builds the program's table if this is the first call to need it. Null therefore means either
// that the element is not declared or that the table could not be built.
KI_API KcTagIntBase *KsKSAInterpreterGet(KtNat32 element) {
  KcTagManager *m = KcTagManager::Instance();
  return m ? m->Get(element) : nullptr;
}

KI_API KcTagAttributes *KsKSACreateAttributes(void) { return new KcTagAttributes; }

KI_API KtStatus KsKSADestroyAttributes(KcTagAttributes *attributes) {
  delete attributes;
  return 0;
}

// The flag is the reverse of the keep of AddAttribute: with give set the attribute set will free
// what the value points to, and without it the caller's data must outlive the set. After a failure
// the data is still the caller's even if it was to be given.
KI_API KtStatus KsKSAAttributeAdd(KcTagAttributes *attributes, KtNat32 id, const _data *value, KtBoolean give) {
  if (!attributes) return kFail;
  return attributes->AddAttribute(id, value, give ? 0 : 1);
}

// With keep 0 the caller becomes responsible for what the value points to. The returned pointer
// itself leads into the set and is valid only while the value stays there.
KI_API _data *KsKSAAttributeGet(KcTagAttributes *attributes, KtNat32 id, KtBoolean keep) {
  return attributes ? attributes->GetValue(id, keep ? 0 : 1) : nullptr;
}

// Gives up one reference. The data is destroyed only if no object or record still holds another.
KI_API KtStatus KsKSADestroyUnknownData(KcUnknownElement *unknown) { return unknown ? unknown->DecRef() : 0; }

// Destroys the object but not the record, which suits a record the caller holds itself, such as
// the result of KsKSARead. A repeated call does nothing once data is null. If the element has no
// interpreter, the pointer is left as it is.
KI_API KtStatus KiKSAObjectDestroy(_KtKSAObject *record) {
  if (!record || !record->data) return 0;
  if (record->flags & KI_KSA_RECORD_BORROWED)
    record->data = nullptr;  // another record's object
  else if (KcTagIntBase *i = la_record_interpreter(record))
    i->Destroy(record);
  return 0;
}
