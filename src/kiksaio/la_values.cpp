// Element kinds that carry one typed value (scalars, geometry, arrays, the string
// list and the two code kinds), matrices and views, and objects of the object
// streams embedded in an archive; the factory that gives each built-in kind its
// interpreter.

#include <type_traits>

#include "kiiomgr.h"
#include "kiview.h"
#include "la_kinds.h"

namespace {

using la::kBadArg;
using la::kFail;
using la::kNoMemory;
using la::kNoObject;

/* ---- typed values ----------------------------------------------------------------------------------------- */

// One value as the element's contents.
struct KcTagIntValue : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  // Takes the contents, attribute 0, and passes them to the parent as a value on the heap. The
  // copy is shallow: the new value takes over the pointers in the contents, which is why the
  // contents are freed only when no copy could be made.
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    if (status & kFail) return status;
    _data *contents = e->GetAttrValue(0, 1);
    // An element without contents is no error; it just gives its parent nothing.
    if (!contents) return 0;
    _data *value = la_data_new(*contents);
    if (!value) {
      la_data_free_deep(contents);
      return kNoMemory;
    }
    const KtStatus st = e->Return(value);
    // A parent that refuses the value does not own it, so it is released here with all it points
    // to.
    if (st) la_data_delete(value);
    return st;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    KtStatus st = attributes->AddAttribute(0, static_cast<const _data *>(object), 1);
    // The statuses are joined with a bitwise or, so a failure to add the contents still shows
    // after the element has started.
    return st | w->SAX2StartElement(id, attributes);
  }
  // The value owns what it points to.
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    la_data_delete(static_cast<_data *>(record->data));
    // Cleared so that a second call for the same record frees nothing twice.
    record->data = nullptr;
  }
};

// The string list: one "KtString" child per string.
struct KcTagIntKtStringArray : KcTagIntValue {
  using KcTagIntValue::KcTagIntValue;
  // Goes over the children twice, first to count the strings and then to move them into one array
  // of that size. Both passes use the same test, so i cannot run past the block.
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    if (status & kFail) return status;
    auto matches = [](const _KtKSAObject *r) { return r->group == 0 && r->id == la::kIdString && r->data; };
    KtNat32 count = 0;
    la_each_child(e, [&](_KtKSAObject *r) { count += matches(r) ? 1 : 0; });
    // One byte is asked for when there are no strings, so null always means that memory ran out.
    auto **strings = static_cast<char **>(KiAllocate(count ? count * KtNat32(sizeof(char *)) : 1));
    if (!strings) return kNoMemory;
    KtNat32 i = 0;
    la_each_child(e, [&](_KtKSAObject *r) {
      if (!matches(r)) return;
      auto *s = static_cast<_data *>(r->data);
      // The pointer moves into the list. Only the emptied record is destroyed after that;
      // la_data_delete would free the string as well and leave the list with a dead pointer.
      strings[i++] = s->value.string;
      KiDataDestroy(s);
      // The child's value is gone by now, so the child is marked as consumed.
      la_consume(r);
    });
    _data list = ki::data_none();
    list.type = KI_TYPE_POINTER_ARRAY;
    list.value.array.count = count;
    list.value.array.elements = strings;
    _data *value = la_data_new(list);
    if (!value) {
      // By now the list holds the strings, so a deep free releases them together with the array.
      la_data_free_deep(&list);
      return kNoMemory;
    }
    const KtStatus st = e->Return(value);
    if (st) la_data_delete(value);
    return st;
  }
  // Unlike the plain value, this kind closes its own element, because the strings must stand
  // between start and end as children.
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object) return kNoObject;
    const auto *list = static_cast<const _data *>(object);
    KtStatus st = w->SAX2StartElement(id, attributes);
    KcTagIntBase *text = w->Scope(la::kIdString).interp;
    auto *const *strings = static_cast<char *const *>(list->value.array.elements);
    // A list with a count but no array is written without children.
    for (KtNat32 i = 0; i < list->value.array.count && strings; ++i) {
      // Borrows the pointer from the list for the length of the write; nothing is copied or freed
      // here.
      _data s = ki::data_string(strings[i]);
      st |= text ? text->Write(la::kIdString, w, &s, 0, 0) : kBadArg;
    }
    return st | w->SAX2EndElement(id);
  }
};

/* ---- matrices ----------------------------------------------------------------------------------------------- */

constexpr KtNat32 kMatrixCount = 16;

// Sixteen doubles in memory order.
struct KcTagIntMatrix : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  KtStatus ReadPop(KcTagStackElement *e, KtNat32) override {
    if (!e) return kBadArg;
    _data *contents = e->GetAttrValue(0, 1);
    if (!contents) return 0;
    // Whoever receives a matrix reads sixteen doubles: other counts are refused.
    if (contents->value.array.count != kMatrixCount || !contents->value.array.elements) {
      la_data_free_deep(contents);
      return kFail;
    }
    // The parent gets the bare array of doubles and not a typed value around it.
    void *doubles = contents->value.array.elements;
    const KtStatus st = e->Return(doubles);
    // The block is freed only if the parent did not take it.
    if (st) KiDeallocate(doubles);
    return st;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    _data m = ki::data_none();
    m.type = KI_TYPE_DOUBLE_ARRAY;
    m.value.array.count = kMatrixCount;
    // Points at the caller's sixteen doubles, so the object must be a matrix and stay alive during
    // the call.
    m.value.array.elements = object;
    KtStatus st = attributes->AddAttribute(0, &m, 1);
    return st | w->SAX2StartElement(id, attributes);
  }
};

/* ---- views ---------------------------------------------------------------------------------------------------- */

enum ViewAttr : KtNat32 { kFrom = 1, kTo, kUp, kProjection, kScreenSize, kVpn, kVpr, kWidth, kHeight, kAspect, kViewType };
// General is the default type: Atomise writes no type attribute for it, and ReadPop assumes it
// when the attribute is absent.
constexpr KtInt32 kViewGeneral = 4, kViewPinhole = 1;

// A view of whatever type travels in its general form, with a type attribute added when it is not
// a general one. Reading sets the general form first and then derives the pinhole form from it if
// the type asks for that.
struct KcTagIntView : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  KtStatus ReadPop(KcTagStackElement *e, KtNat32) override {
    if (!e) return kBadArg;
    // The general form needs every one of its attributes: a view is never made of absent values.
    _data *a[kViewType + 1] = {};
    // Indexed by attribute id, which starts at 1, so slot 0 stays unused. Only the view type may
    // be missing.
    for (KtNat32 i = kFrom; i <= kViewType; ++i) {
      a[i] = e->GetAttrValue(i, 0);
      if (!a[i] && i != kViewType) return kFail;
    }
    KtView view = KiViewCreate();
    if (!view) return kNoMemory;
    const KtNat32 type = a[kViewType] ? a[kViewType]->value.nat32 : KtNat32(kViewGeneral);
    KtStatus st = KiViewSetGeneral(view, &a[kFrom]->value.dpoint, &a[kTo]->value.dpoint, &a[kUp]->value.dvector,
                                   a[kProjection]->value.nat32, a[kScreenSize]->value.dbl, &a[kVpn]->value.dvector,
                                   &a[kVpr]->value.dvector);
    st |= KiViewSetResolution(view, a[kWidth]->value.nat32, a[kHeight]->value.nat32, a[kAspect]->value.dbl);
    // The pinhole parameters are read back from the general ones just set and then set themselves,
    // so this has to follow KiViewSetGeneral.
    if (type == KtNat32(kViewPinhole)) {
      KtPoint from{}, to{};
      KtVector up{};
      KtEnum projection = 0;
      KtDouble dimension = 0;
      st |= KiViewGetPinhole(view, &from, &to, &up, &projection, &dimension);
      st |= KiViewSetPinhole(view, &from, &to, &up, projection, dimension);
    }
    const KtStatus r = e->Return(view);
    // Destroyed only if the parent did not take the view; errors of the setters reach the caller
    // through st in either case.
    if (r) KiViewDestroy(view);
    return st | r;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    auto view = static_cast<KtView>(object);
    KtStatus st = KiViewEvaluate(view);
    KtInt32 type = kViewGeneral;
    void *interface = nullptr;
    KiViewGetType(view, &type, &interface);
    // Copies n raw bytes into the value, so the type and the size must agree with the variable
    // passed in. The value d lives only until AddAttribute returns.
    auto add = [&](KtNat32 attribute, KtType t, const void *bytes, size_t n) {
      _data d = ki::data_none();
      d.type = t;
      std::memcpy(&d.value, bytes, n);
      st |= attributes->AddAttribute(attribute, &d, 1);
    };
    if (type != kViewGeneral) {
      const KtNat32 word = KtNat32(type);
      add(kViewType, KI_TYPE_NAT32, &word, 4);
    }
    KtDoublePoint from{}, to{};
    KtDoubleVector up{}, vpn{}, vpr{};
    KtEnum projection = 0;
    KtDouble screen = 0;
    st |= KiViewGetGeneral(view, &from, &to, &up, &projection, &screen, &vpn, &vpr);
    // All ten attributes from here to the aspect are written for each view, since ReadPop refuses
    // a view that lacks one of them.
    add(kFrom, KI_TYPE_DOUBLE_POINT, &from, sizeof from);
    add(kTo, KI_TYPE_DOUBLE_POINT, &to, sizeof to);
    add(kUp, KI_TYPE_DOUBLE_VECTOR, &up, sizeof up);
    // Held in a 32-bit variable so that the four bytes copied below are right whatever the width
    // of KtEnum.
    const KtNat32 proj = projection;
    add(kProjection, KI_TYPE_NAT32, &proj, 4);
    add(kScreenSize, KI_TYPE_DOUBLE, &screen, sizeof screen);
    add(kVpn, KI_TYPE_DOUBLE_VECTOR, &vpn, sizeof vpn);
    add(kVpr, KI_TYPE_DOUBLE_VECTOR, &vpr, sizeof vpr);
    KtNat32 width = 0, height = 0;
    KtDouble aspect = 0;
    st |= KiViewGetResolution(view, &width, &height, &aspect);
    add(kWidth, KI_TYPE_NAT32, &width, 4);
    add(kHeight, KI_TYPE_NAT32, &height, 4);
    add(kAspect, KI_TYPE_DOUBLE, &aspect, sizeof aspect);
    return st | w->SAX2StartElement(id, attributes);
  }
  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    KiViewDestroy(static_cast<KtView>(record->data));
    record->data = nullptr;
  }
};

/* ---- objects of the object streams -------------------------------------------------------------------------- */

constexpr KtNat32 kStreamOpen = 0x70041Du, kStreamClose = 0x70041Cu, kStreamWrite = 0x700007u,
                  kStreamRead = 0x700008u, kStreamGetFunc = 0x700410u;
// The object-stream module's byte hooks, which embedded streams run through.
constexpr KtNat32 kStreamReadHook = 0x700002u, kStreamWriteHook = 0x700001u;
// Given when one of the object-stream functions is not registered, so that embedded objects can be
// neither read nor written.
constexpr KtStatus kNoStreams = 0x40000102u;
constexpr KtNat32 kEmbeddedBlock = 0x10000;

using OpenFn = KtStatus (*)(void *, KtNat32);
using CloseFn = KtStatus (*)(void *);
using RecordFn = KtStatus (*)(void *, _lob_struct *);
using ReadHook = KtStreamReadHook;
using WriteHook = KtStreamWriteHook;

// The handle is the KcGrowBuffer that Atomise passes to the stream's open function, not a file.
KtStatus la_write_mem_buf(const void *bytes, KtNat32 length, void *handle) {
  return static_cast<KcGrowBuffer *>(handle)->Put(bytes, length);
}

// A read that finds fewer bytes than it asks for fails: the embedded stream is cut short.
KtStatus la_read_mem_buf(void *bytes, KtNat32 length, void *handle) {
  auto *buffer = static_cast<KcGrowBuffer *>(handle);
  const bool cut = buffer->Left() < length;
  // Copies what is left even when that is too little; the status below still reports the failure.
  if (length) buffer->Get(bytes, cut ? KtNat32(buffer->Left()) : length);
  return cut ? kFail : 0;
}

// Installs a byte hook of the object streams and puts the one before back on
// every way out.
struct HookSwap {
  // Each hook with the type the object streams call it through.
  template <typename Hook> HookSwap(KtNat32 hook_id, Hook hook) : id(hook_id), saved(KiCallBackGet(hook_id)) {
    // ki::as_func takes the type off the function, so a hook with the wrong signature has to be
    // caught here, at compile time.
    static_assert(std::is_same_v<Hook, ReadHook> || std::is_same_v<Hook, WriteHook>);
    status = KiCallBackSet(id, ki::as_func(hook));
  }
  // Runs whether or not the new hook could be set, so callers need only look at status and leave
  // the scope.
  ~HookSwap() { KiCallBackSet(id, saved); }
  // A copy would put the saved hook back a second time, perhaps over one set in the meantime.
  HookSwap(const HookSwap &) = delete;
  HookSwap &operator=(const HookSwap &) = delete;
  KtNat32 id;
  KtFunc saved;
  KtStatus status;
};

// Lets the object-stream module do the conversion: its byte hook is pointed at a memory buffer
// while one object is written or read, and the bytes become the contents of the element. On
// reading, the object is then returned under the element id of its own kind.
struct KcTagIntEmbeddedLOB : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }

  // The record read from the stream decides what is returned: atoms become typed values, matrices
  // a block of doubles, and everything else goes on as the pointer in the record. Each branch
  // releases its object when the parent refuses it.
  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    auto open = reinterpret_cast<OpenFn>(KiCallBackGet(kStreamOpen));
    auto close = reinterpret_cast<CloseFn>(KiCallBackGet(kStreamClose));
    auto read = reinterpret_cast<RecordFn>(KiCallBackGet(kStreamRead));
    if (!open || !close || !read) return kNoStreams;
    if (status & kFail) return status;
    _data *contents = e->GetAttrValue(0, 1);
    if (!contents) return status;
    auto *buffer = new KcGrowBuffer(kEmbeddedBlock, kEmbeddedBlock);
    if (!buffer) {
      la_data_free_deep(contents);
      return kNoMemory;
    }
    // The buffer takes over the decoded bytes here, so from now on only the buffer is deleted and
    // the contents are not.
    if (contents->value.array.elements)
      buffer->AttachBuffer(contents->value.array.elements, contents->value.array.count);
    _lob_struct record{};
    KtStatus st;
    {
      // The inner block ends the life of the hook swap, so the former hook is back before the
      // parent receives anything.
      HookSwap hook(kStreamReadHook, la_read_mem_buf);
      st = hook.status;
      if (!KI_FAILED(st)) {
        const KtStatus opened = open(buffer, 1);
        st |= opened;
        // A stream that did not open is neither read nor closed.
        if (!KI_FAILED(opened)) {
          st |= read(buffer, &record);
          st |= close(buffer);
        }
      }
    }
    if (!(st & kFail)) {
      // A negative result means that no element kind exists for this object; nobody could take it,
      // so it is destroyed.
      const KtInt32 element = ks_la_get_tag_from_lob(record.type);
      if (element < 0) {
        DestroyLOB(&record);
        st = kFail;
      } else if (la_object_is_atom(record.type)) {
        // Atoms travel in the record itself: the parent gets them as typed values.
        _data *value = la_data_new(la_object_to_data(record));
        const KtStatus r = value ? e->ReturnSpecial(value, KtNat32(element)) : kNoMemory;
        if (r) {
          // With a value made, the deep delete frees a string too. Without one the string still
          // hangs on the record and has to be freed from there; the other atoms own no memory.
          if (value) la_data_delete(value);
          else if ((record.type & la::kIdMask) == KI_DATA_OBJECT_STRING) KiDeallocate(record.value.ptr);
        }
        st |= r;
      } else if ((record.type & la::kIdMask) == KI_DATA_OBJECT_MATRIX) {
        // The record holds the sixteen doubles themselves.
        void *doubles = KiAllocate(16 * sizeof(KtDouble));
        // The record is a local variable, so the doubles need a block of their own to outlive this
        // call.
        if (doubles) std::memcpy(doubles, &record.value, 16 * sizeof(KtDouble));
        const KtStatus r = doubles ? e->ReturnSpecial(doubles, KtNat32(element)) : kNoMemory;
        if (r) KiDeallocate(doubles);
        st |= r;
      } else {
        const KtStatus r = e->ReturnSpecial(record.value.ptr, KtNat32(element));
        // Once taken, the object belongs to the parent.
        if (r) DestroyLOB(&record);
        st |= r;
      }
    }
    delete buffer;
    return st;
  }

  // The object is a _lob_struct. It is turned into bytes before the element starts, so a stream
  // that fails leaves no half-written element behind.
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    auto open = reinterpret_cast<OpenFn>(KiCallBackGet(kStreamOpen));
    auto close = reinterpret_cast<CloseFn>(KiCallBackGet(kStreamClose));
    auto write = reinterpret_cast<RecordFn>(KiCallBackGet(kStreamWrite));
    if (!open || !close || !write) return kNoStreams;
    auto *record = static_cast<_lob_struct *>(object);
    auto *buffer = new KcGrowBuffer(kEmbeddedBlock, kEmbeddedBlock);
    if (!buffer) return kNoMemory;
    KtStatus st;
    {
      HookSwap hook(kStreamWriteHook, la_write_mem_buf);
      st = hook.status;
      if (!KI_FAILED(st)) {
        const KtStatus opened = open(buffer, 2);
        st |= opened;
        if (!KI_FAILED(opened)) {
          st |= write(buffer, record);
          st |= close(buffer);
        }
      }
    }
    // Even a warning from the stream keeps the object out of the archive; the status then goes
    // back as it is.
    if (st == 0) {
      // Attribute 1 repeats the object type beside the bytes; ReadPop works from the type in the
      // stream's own record.
      _data tag = ki::data_nat32(record->type);
      st |= attributes->AddAttribute(1, &tag, 0);
      void *bytes = nullptr;
      const KtNat32 length = buffer->GetBuffer(&bytes);
      _data contents = ki::data_none();
      contents.type = KI_TYPE_NAT8_ARRAY;
      contents.value.array.count = length;
      contents.value.array.elements = bytes;
      // Makes the buffer let go of the bytes the contents now point to, so that the delete below
      // does not free them.
      if (bytes) buffer->OrphanBuffer();
      st |= attributes->AddAttribute(0, &contents, 0);
      if (!st) st = w->SAX2StartElement(id, attributes);
    }
    delete buffer;
    return st;
  }

  // Objects read from an embedded stream carry the element id of their own kind.
  void Destroy(_KtKSAObject *record) override {
    // A record that still has this kind's id holds no object of another kind, and passing it on
    // could lead straight back here.
    if (!record || !record->data || (record->id & la::kIdMask) == id) return;
    if (KcTagIntBase *i = la_record_interpreter(record)) i->Destroy(record);
  }

  // Strings are freed directly, other atoms and matrices lie in the record and need nothing, and
  // the rest go to the deallocator registered for their type, if there is one.
  static void DestroyLOB(_lob_struct *record) {
    if (!KiCallBackGet(kStreamGetFunc)) return;
    if ((record->type & la::kIdMask) == KI_DATA_OBJECT_STRING) {
      KiDeallocate(record->value.ptr);
      return;
    }
    if (la_object_is_atom(record->type) || (record->type & la::kIdMask) == KI_DATA_OBJECT_MATRIX) return;
    if (auto free_object = reinterpret_cast<KtDataObjectDeallocator>(
            KiObjectGetFunc(record->type & la::kIdMask, KI_OBJECT_FUNC_DEALLOCATOR)))
      free_object(record->value.ptr);
  }
};

}  // namespace

/* ---- typed values for the other units ------------------------------------------------------------------------- */

_data *la_data_new(const _data &value) {
  // A shallow copy: afterwards both values have the same pointers, and only one of them may be
  // freed deeply.
  _data *d = KiDataCreate();
  if (d) *d = value;
  return d;
}

// What the value points to goes first, since the record has to be readable for that.
void la_data_delete(_data *value) {
  if (!value) return;
  la_data_free_deep(value);
  KiDataDestroy(value);
}

namespace {

// Object types whose value the object record holds itself, as the object streams
// keep them, with the typed value that carries them in an archive.
struct Atom {
  // Compared after masking the type, so the other bits of a record's type do not matter.
  KtNat32 object;
  KtType type;
  // The number of bytes copied between record and value: 12 for three floats, 24 for six floats or
  // three doubles. It must not exceed what either side holds.
  KtNat32 bytes;
};
// Two object types, FLOAT and SINGLE, share one typed value. Going back is still clear, because
// la_data_to_object looks up the type already in the record.
constexpr Atom kAtoms[] = {
    {KI_DATA_OBJECT_INT32, KI_TYPE_INT32, 4},           {KI_DATA_OBJECT_NAT32, KI_TYPE_NAT32, 4},
    {KI_DATA_OBJECT_ENUM, KI_TYPE_ENUM, 4},             {KI_DATA_OBJECT_FLOAT, KI_TYPE_FLOAT, 4},
    {KI_DATA_OBJECT_SINGLE, KI_TYPE_FLOAT, 4},          {KI_DATA_OBJECT_DOUBLE, KI_TYPE_DOUBLE, 8},
    {KI_DATA_OBJECT_STRING, KI_TYPE_STRING, sizeof(void *)},
    {KI_DATA_OBJECT_VECTOR, KI_TYPE_VECTOR, 12},        {KI_DATA_OBJECT_POINT, KI_TYPE_POINT, 12},
    {KI_DATA_OBJECT_COLOUR, KI_TYPE_COLOUR, 12},        {KI_DATA_OBJECT_BOUNDS, KI_TYPE_BOUNDS, 24},
    {KI_DATA_OBJECT_DOUBLE_VECTOR, KI_TYPE_DOUBLE_VECTOR, 24},
    {KI_DATA_OBJECT_DOUBLE_POINT, KI_TYPE_DOUBLE_POINT, 24},
    {KI_DATA_OBJECT_COMPLEX, KI_TYPE_COMPLEX, 8},       {KI_DATA_OBJECT_COLOUR4, KI_TYPE_COLOUR4, 16},
};

const Atom *atom_of(KtNat32 type) {
  for (const Atom &a : kAtoms)
    if (a.object == (type & la::kIdMask)) return &a;
  return nullptr;
}

}  // namespace

bool la_object_is_atom(KtNat32 type) { return atom_of(type) != nullptr; }

// For a string only the pointer is copied, so record and value then share the text. A type that is
// no atom gives a value of no type.
_data la_object_to_data(const _lob_struct &record) {
  _data d = ki::data_none();
  if (const Atom *a = atom_of(record.type)) {
    d.type = a->type;
    std::memcpy(&d.value, &record.value, a->bytes);
  }
  return d;
}

// The caller has to set the record's type first, as it selects how many bytes are copied; with a
// type that is no atom the record stays unchanged.
void la_data_to_object(const _data &value, _lob_struct *record) {
  if (const Atom *a = atom_of(record->type)) std::memcpy(&record->value, &value.value, a->bytes);
}

/* ---- the factory ---------------------------------------------------------------------------------------------------- */

KcTagIntBase *la_make_image_kind(KtNat32 id, const char *name, KtNat32 version);
KcTagIntBase *la_make_scene_kind(KtNat32 id, const char *name, KtNat32 version);

// The id alone picks the class: the typed values are tested first, then the kinds with code of
// their own, and whatever is left goes to the scene factory, unknown ids included.
KcTagIntBase *la_make_kind(KtNat32 id, const char *name, KtNat32 version) {
  if ((id >= 1 && id <= 17) || (id >= 112 && id <= 120) || id == la::kIdBinaryCode || id == la::kIdTextCode)
    return new KcTagIntValue(id, name, version);
  switch (id) {
    case la::kIdStringArray: return new KcTagIntKtStringArray(id, name, version);
    case la::kIdMatrix: return new KcTagIntMatrix(id, name, version);
    case la::kIdView: return new KcTagIntView(id, name, version);
    case la::kIdEmbedded: return new KcTagIntEmbeddedLOB(id, name, version);
    case la::kIdImage:
    case la::kIdImageAttr: return la_make_image_kind(id, name, version);
    default: return la_make_scene_kind(id, name, version);
  }
}
