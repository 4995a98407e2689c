// The archive form of transforms: the elements "Transform" (0xf0001, the flags
// with the kind and one sub-element with the kind's data), "TransformLinear"
// (0xf0002, one matrix) and "TransformList" (0xf0003, the members in order), the
// primitive property's archive call-backs, and the declarations made once the
// archive module offers its functions.
//
// A transform is an object of the archive like any other: one referred to twice
// is written once and read back once, shared.

#include "kigeom.h"
#include "kiksaio.h"
#include "xf_internal.h"

namespace {

constexpr KtNat32 kTagTransform = 0xF0001u, kTagLinear = 0xF0002u, kTagList = 0xF0003u;
constexpr KtNat32 kTagMatrix = 97;
constexpr KtNat32 kObjectType = 0xF0001u;
constexpr KtNat32 kArchiveModule = 150;
constexpr KtNat32 kArchiveVersion = 0x07040000u;
constexpr KtNat32 kKindMask = 3u;
constexpr KtNat32 kErrorBit = 0x2u;  // a read status with this bit carries a failure
enum : KtNat32 { kAttrFlags = 1, kAttrName = 2 };
constexpr KtNat32 kConsumed = 0xFFFFFFFFu;
constexpr KtInt32 kNoTag = -1;
constexpr KtInt32 kSet = 1;

template <typename F> F archive(int which) {
  KtXfState *s = ks_xf_state();
  return s ? reinterpret_cast<F>(s->archive[which]) : nullptr;
}

// The results of an element's children, in the order they came.
template <typename F> void each_child(KcTagStackElement *e, F &&f) {
  auto children = archive<decltype(&KsKSAReadStackGetSubElements)>(XF_AR_GET_SUB_ELEMENTS);
  KtGenericReference ring = children ? children(e) : nullptr;
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    if (auto *r = static_cast<_KtKSAObject *>(n->datum)) f(r);
    if (n == ring) return;
  }
}

bool unconsumed(const _KtKSAObject *r) { return r->id != kConsumed && r->data; }
bool of_tag(const _KtKSAObject *r, KtNat32 tag) { return (r->id & KI_KSA_ID_MASK) == tag; }

// A child's result taken over: the archive destroys nothing of it.
void consume(_KtKSAObject *r) {
  r->id = kConsumed;
  r->data = nullptr;
}

_KtTransformClass *class_of_kind(KtXfState *s, KtNat32 word) {
  switch (word & kKindMask) {
    case KI_TRANSFORM_KIND_LINEAR: return &s->linear_class;
    case KI_TRANSFORM_KIND_PROCEDURAL: return &s->general_class;
    case KI_TRANSFORM_KIND_LIST: return &s->list_class;
    default: return &s->identity_class;
  }
}

KtNat32 stored_word(KtTransform t) {
  return (KtNat32{t->flags} & ~KtNat32{KI_TRANSFORM_FLAG_DESTROYED}) | static_cast<KtNat32>(t->cls->kind);
}

/* ---- "Transform" -------------------------------------------------------------------------------------- */

KtStatus transform_pre_read(KcTagStackElement *e) {
  auto set = archive<decltype(&KsKSAReadStackSetData)>(XF_AR_SET_DATA);
  if (!set) return kXfUnsupported;
  KtTransform t = KsAllocateTransform();
  if (!t) return kXfNoMemory;
  const KtStatus st = set(e, t);
  if (st) KsDeallocateTransform(t);
  return st;
}

// The kind's data comes from the last sub-element not yet taken, and only from an
// element of the kind's own tag (a list's chain is no linear block); the flags are
// those written, the kind their low two bits. Sub-elements left are the archive's.
KtStatus transform_read(KcTagStackElement *e, KtNat32 status) {
  KtXfState *s = ks_xf_state();
  auto get = archive<decltype(&KsKSAReadStackGetData)>(XF_AR_GET_DATA);
  auto set = archive<decltype(&KsKSAReadStackSetData)>(XF_AR_SET_DATA);
  auto attribute = archive<decltype(&KsKSAReadStackGetAttribute)>(XF_AR_GET_ATTRIBUTE);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(XF_AR_RETURN);
  if (!s || !get || !set || !attribute || !give) return kXfUnsupported;
  auto t = static_cast<KtTransform>(get(e));
  if (!t) return kXfNoMemory;
  set(e, nullptr);
  if (status & kErrorBit) {
    KsDeallocateTransform(t);
    return status;
  }
  const _data *flags = attribute(e, kAttrFlags, 1);
  if (!flags) {
    KsDeallocateTransform(t);
    return kXfUnsupported;
  }
  const KtNat32 word = flags->value.bits;
  _KtTransformClass *cls = class_of_kind(s, word);
  _KtKSAObject *data = nullptr;
  each_child(e, [&](_KtKSAObject *r) {
    if (unconsumed(r) && cls->archive_tag != kNoTag && of_tag(r, static_cast<KtNat32>(cls->archive_tag))) data = r;
  });
  if (data) {
    ks_xf_set_class(t, cls);
    t->data = data->data;
    consume(data);
  }
  const KtNat16 destroyed = t->flags & KI_TRANSFORM_FLAG_DESTROYED;
  t->flags = static_cast<KtNat16>((word & ~kKindMask & 0xFFFFu & ~KtNat32{KI_TRANSFORM_FLAG_DESTROYED}) | destroyed);
  const KtStatus st = give(e, t);
  if (st) KsDeallocateTransform(t);
  return st;
}

KtStatus transform_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto t = static_cast<KtTransform>(object);
  if (!t) return kXfBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(XF_AR_ATTRIBUTE_ADD);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(XF_AR_WRITE_START);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(XF_AR_WRITE_END);
  auto write = archive<decltype(&KsKSAInterpreterWrite)>(XF_AR_INTERPRETER_WRITE);
  if (!add || !start || !end || !write) return kXfUnsupported;
  _data flags = ki::data_bits(stored_word(t));
  KtStatus st = add(attributes, kAttrFlags, &flags, 0);
  st |= start(w, kTagTransform, attributes);
  if (KI_FAILED(st)) return st;
  if (t->cls->archive_tag != kNoTag && t->data) st |= write(static_cast<KtNat32>(t->cls->archive_tag), w, 0, 0, t);
  return st | end(w, kTagTransform);
}

void transform_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KsDeallocateTransform(static_cast<KtTransform>(record->data));
  record->data = nullptr;
}

void *transform_reference(_KtKSAObject *record) {
  return record ? ks_xf_hold(static_cast<KtTransform>(record->data)) : nullptr;
}

// Content nobody recognised stays with the transform and is written back with it.
KtStatus transform_unknown(_KtKSAObject *record, KtInt32 mode, KcUnknownElement **unknown) {
  if (!record || !record->data || !unknown) return 0;
  auto t = static_cast<KtTransform>(record->data);
  if (mode == kSet) {
    auto destroy = archive<decltype(&KsKSADestroyUnknownData)>(XF_AR_DESTROY_UNKNOWN);
    if (t->unknown && destroy) destroy(static_cast<KcUnknownElement *>(t->unknown));
    t->unknown = *unknown;
    return 0;
  }
  *unknown = static_cast<KcUnknownElement *>(t->unknown);
  return 0;
}

/* ---- "TransformLinear" ---------------------------------------------------------------------------------- */

KtStatus linear_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  KtXfState *s = ks_xf_state();
  auto give = archive<decltype(&KsKSAReadStackReturn)>(XF_AR_RETURN);
  if (!s || !give) return kXfUnsupported;
  _KtKSAObject *matrix = nullptr;
  each_child(e, [&](_KtKSAObject *r) {
    if (!matrix && unconsumed(r) && of_tag(r, kTagMatrix)) matrix = r;
  });
  if (!matrix) return 0;  // no matrix: the transform stays the identity
  KtXfLinear *d = ks_xf_linear_new();
  if (!d) return kXfNoMemory;
  std::memcpy(d->matrix, matrix->data, sizeof d->matrix);
  KiDeallocate(matrix->data);
  consume(matrix);
  KtBoolean mirrored = 0;
  KsAnalyseLinearTransform(d->matrix, d->inverse, &d->scale, &mirrored);
  const KtStatus st = give(e, d);
  if (st) KiFreeListDeallocate(s->linear, d);
  return st;
}

KtStatus linear_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto t = static_cast<KtTransform>(object);
  KtXfLinear *d = t ? ks_xf_linear(t) : nullptr;
  if (!d) return kXfBad;
  auto start = archive<decltype(&KsKSAWriteStartElement)>(XF_AR_WRITE_START);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(XF_AR_WRITE_END);
  auto write = archive<decltype(&KsKSAInterpreterWrite)>(XF_AR_INTERPRETER_WRITE);
  if (!start || !end || !write) return kXfUnsupported;
  KtStatus st = start(w, kTagLinear, attributes);
  if (KI_FAILED(st)) return st;
  st |= write(kTagMatrix, w, 0, 0, d->matrix);
  return st | end(w, kTagLinear);
}

void linear_destroy(_KtKSAObject *record) {
  KtXfState *s = ks_xf_state();
  if (!record || !record->data || !s) return;
  KiFreeListDeallocate(s->linear, record->data);
  record->data = nullptr;
}

/* ---- "TransformList" ------------------------------------------------------------------------------------ */

// The members are taken over (marked consumed), so that the archive destroys none
// of the transforms the list keeps.
KtStatus list_read(KcTagStackElement *e, KtNat32 status) {
  if (status & kErrorBit) return status;
  KtXfState *s = ks_xf_state();
  auto give = archive<decltype(&KsKSAReadStackReturn)>(XF_AR_RETURN);
  if (!s || !give || !s->nodes) return kXfUnsupported;
  KtXfNode *first = nullptr, *last = nullptr;
  bool short_of_memory = false;
  each_child(e, [&](_KtKSAObject *r) {
    if (short_of_memory || !unconsumed(r) || !of_tag(r, kTagTransform)) return;
    auto *n = static_cast<KtXfNode *>(KiFreeListAllocate(s->nodes));
    if (!n) {
      short_of_memory = true;
      return;
    }
    *n = KtXfNode{static_cast<KtTransform>(r->data), nullptr};
    consume(r);
    (last ? last->next : first) = n;
    last = n;
  });
  if (short_of_memory) {
    ks_xf_chain_destroy(first);
    return kXfNoMemory;
  }
  if (!first) return 0;
  const KtStatus st = give(e, first);
  if (st) ks_xf_chain_destroy(first);
  return st;
}

KtStatus list_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto t = static_cast<KtTransform>(object);
  if (!t) return kXfBad;
  auto start = archive<decltype(&KsKSAWriteStartElement)>(XF_AR_WRITE_START);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(XF_AR_WRITE_END);
  auto write = archive<decltype(&KsKSAInterpreterWrite)>(XF_AR_INTERPRETER_WRITE);
  if (!start || !end || !write) return kXfUnsupported;
  KtStatus st = start(w, kTagList, attributes);
  for (auto *n = static_cast<KtXfNode *>(t->data); n && !KI_FAILED(st); n = n->next)
    st |= write(kTagTransform | KI_KSA_WRITE_REFERENCE, w, 0, 0, n->member);
  return st | end(w, kTagList);
}

void list_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  ks_xf_chain_destroy(static_cast<KtXfNode *>(record->data));
  record->data = nullptr;
}

/* ---- declarations ---------------------------------------------------------------------------------------- */

// The element, or the one the archive kept from an earlier start of this module
// (it names the same functions).
KcTagIntBase *declare(KtNat32 tag, const char *name, KtKSAPreReadFunc pre_read, KtKSAReadFunc read,
                      KtKSAWriteFunc write, KtKSADestroyFunc destroy, KtKSARefGeneratorFunc reference,
                      KtKSAHandleUnknownFunc unknown, bool *kept = nullptr) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(XF_AR_DECLARE);
  if (!declare) return nullptr;
  if (KcTagIntBase *made = declare(tag, name, kArchiveVersion, pre_read, read, write, destroy, reference, unknown, nullptr))
    return made;
  auto known = reinterpret_cast<decltype(&KsKSAInterpreterGet)>(KiCallBackGet(KI_CB_KSA_INTERPRETER_GET));
  KcTagIntBase *found = known ? known(tag) : nullptr;
  if (found && kept) *kept = true;
  return found;
}

KtStatus declare_transform(KtXfState *s) {
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(XF_AR_DECLARE_ATTRIBUTE);
  auto map = archive<decltype(&KsKSAMapTAG2LOB)>(XF_AR_MAP_TAG);
  if (!attribute || !map) return kXfUnsupported;
  bool kept = false;
  KcTagIntBase *element = declare(kTagTransform, "Transform", transform_pre_read, transform_read, transform_write,
                                  transform_destroy, transform_reference, transform_unknown, &kept);
  if (!element) return kXfUnsupported;
  s->transform_element = element;
  if (kept) return 0;
  KtStatus st = attribute(element, kAttrFlags, "flags", KI_TYPE_BITFIELD);
  st |= attribute(element, kAttrName, "name", KI_TYPE_BITFIELD);
  st |= map(kTagTransform, kObjectType);
  return KI_FAILED(st) ? st : 0;
}

// The kind's data element; the class writes through it from then on.
KtStatus declare_kind(_KtTransformClass &cls, KtNat32 tag, const char *name, KtKSAReadFunc read, KtKSAWriteFunc write,
                      KtKSADestroyFunc destroy) {
  if (cls.archive_tag != kNoTag) return 0;
  if (!declare(tag, name, nullptr, read, write, destroy, nullptr, nullptr)) return kXfUnsupported;
  cls.archive_tag = static_cast<KtInt32>(tag);
  return 0;
}

}  // namespace

/* ---- the primitive property --------------------------------------------------------------------------------- */

// The transform by reference: written in full where the archive meets it first.
KtStatus ks_xf_archive_write_transform(KtTransform t, void *writer) {
  auto write = archive<decltype(&KsKSAInterpreterWrite)>(XF_AR_INTERPRETER_WRITE);
  if (!write) return kXfUnsupported;
  return write(kTagTransform | KI_KSA_WRITE_REFERENCE, static_cast<KcWriter *>(writer), 0, 0, t);
}

/* ---- binding ------------------------------------------------------------------------------------------------ */

// "Transform" is declared once per process while the archive module runs (the archive
// keeps its elements).
KtStatus ks_xf_archive_bind_transform(void) {
  KtXfState *s = ks_xf_state();
  if (!s || s->transform_element || !s->archive[XF_AR_DECLARE] || KiModuleIsInitialised(kArchiveModule, 0) != 0)
    return 0;
  return declare_transform(s);
}

// The kinds' data elements; a class's archive tag stays set once its element is declared.
KtStatus ks_xf_archive_bind_linear(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->archive[XF_AR_DECLARE]) return 0;
  return declare_kind(s->linear_class, kTagLinear, "TransformLinear", linear_read, linear_write, linear_destroy);
}

KtStatus ks_xf_archive_bind_list(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->archive[XF_AR_DECLARE] || KiModuleIsInitialised(kArchiveModule, 0) != 0) return 0;
  return declare_kind(s->list_class, kTagList, "TransformList", list_read, list_write, list_destroy);
}
