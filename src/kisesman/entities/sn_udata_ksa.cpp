// User data in archives: one "UserData" element per slot, holding the slot's value
// as its own typed value, or a "UserDataImage" element holding an image child for a
// slot whose value is an image. Reading makes a free-standing slot that the item
// being read takes into its list (ks_sn_user_data_take_slot).

#include <cstring>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "kiksaio.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kTagUserData = 0x17006Eu, kTagUserDataImage = 0x17006Fu, kTagImage = 0x12u;
// Both elements share these attribute numbers. The image element is declared without kValue,
// because its value travels as a child element instead.
enum SlotAttr : KtNat32 { kValue = 0, kName = 1, kFlags = 2 };
constexpr KtStatus kNoName = 2;

const char *text_of(const _data *d) { return d && d->type == KI_TYPE_STRING ? d->value.string : nullptr; }

// A copy in the session manager's string type of a text an archive holds as UTF-8.
char *from_utf8(const char *text) {
  // When the session manager already works in UTF-8 the text is copied as it stands. A failed
  // conversion gives null, which make_slot handles in the same way as a failed copy.
  const KtNat32 type = ks_sn_string_type();
  const char *converted = type == KI_GSTRING_UTF8 ? text : KsGStringConvert(text, KI_GSTRING_UTF8, type);
  return converted ? ks_sn_string_new(converted) : nullptr;
}

// A new slot holding the name, the flags and the value (strings in the session
// manager's string type); null when a copy cannot be made.
KtUserData *make_slot(const char *name, KtNat32 flags, const _data &value) {
  auto *s = static_cast<KtUserData *>(KiAllocate(sizeof(KtUserData)));
  if (!s) return nullptr;
  *s = KtUserData{from_utf8(name), value, flags, nullptr};
  // The value was copied bitwise just above, so a string value still points at the archive's text
  // until the branches below replace or clear it.
  bool made = s->name != nullptr;
  if (made && value.type == KI_TYPE_STRING && value.value.string) {
    s->value.value.string = from_utf8(value.value.string);
    made = s->value.value.string != nullptr;
  } else if (value.type == KI_TYPE_STRING) {
    // Reached for a string value that is null, or when the name could not be copied. Clearing the
    // pointer keeps ks_sn_user_data_slot_free from releasing text that still belongs to the
    // archive.
    s->value.value.string = nullptr;
  }
  if (!made) {
    ks_sn_user_data_slot_free(s);
    return nullptr;
  }
  return s;
}

// Reads either element. A value attribute takes precedence, then an image child; with neither, the
// slot keeps the empty value. An element without a name is refused with status 2 before a slot is
// made.
KtStatus slot_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const char *name = text_of(KsKSAReadStackGetAttribute(e, kName, 1));
  if (!name) return kNoName;
  const _data *flags = KsKSAReadStackGetAttribute(e, kFlags, 1);
  _data value = ki::data_none();
  if (const _data *v = KsKSAReadStackGetAttribute(e, kValue, 1)) {
    value = *v;
  } else if (void *image = ks_sn_ksa_take_child(e, kTagImage, 0)) {
    value = ki::data_ptr(image);
  }
  // Missing flags read as 0.
  KtUserData *slot = make_slot(name, flags ? flags->value.nat32 : 0, value);
  if (!slot) return kSnNoMemory;
  // Status 0 hands the slot to the reader. On any other status it is still owned here and is freed
  // on the next line.
  const KtStatus st = KsKSAReadStackReturn(e, slot);
  if (st) ks_sn_user_data_slot_free(slot);
  return st;
}

KtStatus slot_attributes(const KtUserData *slot, KcTagAttributes *a) {
  _data name = ki::data_string(ks_sn_string_to_utf8(slot->name));
  _data flags = ki::data_nat32(slot->flags);
  // The statuses are joined with |, so the flags are added even when adding the name reports
  // something.
  return KsKSAAttributeAdd(a, kName, &name, 0) | KsKSAAttributeAdd(a, kFlags, &flags, 0);
}

KtStatus slot_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *slot = static_cast<KtUserData *>(object);
  if (!slot || !slot->name) return kSnBad;
  KtStatus st = slot_attributes(slot, a);
  // The UTF-8 pointer is put into this local copy, so the slot keeps its own string, which it must
  // free later in the session manager's type.
  _data value = slot->value;
  if (value.type == KI_TYPE_STRING && value.value.string)
    value.value.string = const_cast<char *>(ks_sn_string_to_utf8(value.value.string));
  st |= KsKSAAttributeAdd(a, kValue, &value, 0);
  return st | KsKSAWriteStartElement(w, kTagUserData, a);
}

KtStatus image_slot_write(KcWriter *w, void *object, KcTagAttributes *a) {
  auto *slot = static_cast<KtUserData *>(object);
  if (!slot || !slot->name) return kSnBad;
  // The attributes go in with the start element, and the image follows as its child. After a
  // failure no child is written; an empty image pointer gives an element with no child.
  KtStatus st = slot_attributes(slot, a) | KsKSAWriteStartElement(w, kTagUserDataImage, a);
  if (!KI_FAILED(st) && slot->value.value.ptr)
    st |= KsKSAInterpreterWrite(kTagImage | KI_KSA_WRITE_REFERENCE, w, 0, 0, slot->value.value.ptr);
  return st;
}

void slot_destroy(_KtKSAObject *record) {
  if (record && record->data) ks_sn_user_data_slot_free(static_cast<KtUserData *>(record->data));
  // Clearing the pointer makes a second call on the same record do nothing.
  if (record) record->data = nullptr;
}

}  // namespace

void ks_sn_user_data_slot_free(KtUserData *slot) {
  if (!slot) return;
  const KtGStringFuncs *f = ks_sn_string_functions();
  if (slot->name) f->dealloc(slot->name);
  // The string member may be read only when the type says string. A pointer value is not released
  // here, so an image that ks_sn_user_data_take_slot has passed on outlives the slot.
  if (slot->value.type == KI_TYPE_STRING && slot->value.value.string) f->dealloc(slot->value.value.string);
  KiDeallocate(slot);
}

// Takes ownership of the slot on every path, including refusal, so a caller must not use or free
// it afterwards.
KtStatus ks_sn_user_data_take_slot(KtEntityItem *item, KtUserData *slot) {
  if (!item || !slot || !slot->name) {
    ks_sn_user_data_slot_free(slot);
    return kSnBad;
  }
  // The list head is passed by address and stored back, since setting a value may replace the
  // head.
  auto list = static_cast<KtUserDataList>(item->user_data);
  const KtStatus st = ks_sn_user_data_set_value(&list, slot->name, slot->flags, &slot->value);
  item->user_data = list;
  ks_sn_user_data_slot_free(slot);
  return st;
}

bool ks_sn_user_data_is_slot_tag(KtNat32 tag) {
  // Bits outside the id mask are dropped first, so a tag that carries extra bits still compares
  // equal.
  tag &= KI_KSA_ID_MASK;
  return tag == kTagUserData || tag == kTagUserDataImage;
}

KtStatus ks_sn_user_data_declare_ksa_interpreters(void) {
  if (KsKSAInterpreterGet(kTagUserData)) return 0;  // declared by an earlier start
  KcTagIntBase *plain = KsKSAInterpreterDeclare(kTagUserData, "UserData", 0, nullptr, slot_read, slot_write,
                                                slot_destroy, nullptr, nullptr, nullptr);
  KcTagIntBase *image = KsKSAInterpreterDeclare(kTagUserDataImage, "UserDataImage", 0, nullptr, slot_read,
                                                image_slot_write, slot_destroy, nullptr, nullptr, nullptr);
  if (!plain || !image) return kNoName;
  // Name and flags are declared on the image element and then copied to the plain one. The value
  // is declared after the copy, on the plain element alone.
  KtStatus st = KsKSAInterpreterDeclareAttributeEx(image, kName, "name", KI_TYPE_STRING, 1, nullptr);
  st |= KsKSAInterpreterDeclareAttributeEx(image, kFlags, "flags", KI_TYPE_NAT32, 1, nullptr);
  st |= KsKSAInterpreterCopyAttributes(image, plain);
  st |= KsKSAInterpreterDeclareAttribute(plain, kValue, nullptr, 0);
  return st;
}
