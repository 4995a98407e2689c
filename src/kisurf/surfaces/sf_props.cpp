// The properties a surface primitive carries (class and data, bounds, flags,
// periods, discontinuities, the root of its topology, its surface contents) with
// their call-backs: create, destroy, copy, default, debug and both stored forms;
// the archive element "SurfClass" that carries a primitive's class and data; and
// the array printers of the module's debug output.

#include <cstdio>
#include <cstring>
#include <vector>

#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "sf_archive.h"

namespace {

using namespace sf;

constexpr KtNat32 kDoubleArrayTag = 118;     // "KtDoubleArray" of the archives
constexpr KtNat32 kSharedObject = 0x1000000; // an object already written becomes a reference
constexpr KtNat32 kDestroyFacets = 0xD0003u; // the faceter's destroy of a primitive's facets
constexpr KtNat32 kNameAttribute = 1;
constexpr KtNat32 kDiscChunk = 1024;         // doubles read before the array grows

// Each low/high pair runs from 0 down to -1, so the low value lies above the high one and the box
// encloses nothing.
constexpr KtFloat kEmptyBox[6] = {0, -1, 0, -1, 0, -1};
// Low above high marks the range as not set: valid_discs tests 0 < -1, finds it false and skips
// its range check.
constexpr KtDouble kUnsetRange[4] = {0, -1, 0, -1};
constexpr KtDouble kZeroDouble = 0;
constexpr KtNat32 kZeroWord = 0;
// Default answers give the address of a value, so a null pointer needs an object of its own to
// point at. value() then reads through that address and gets null.
void *const kNullPointer = nullptr;
KtDouble *const kNullArray = nullptr;

using ValueFn = ki::ValueCall;

/* ---- slots ------------------------------------------------------------------------------------------- */

template <typename T> T *slot(KtPrim *prim, void *block, KtNat32 code) {
  // The block is passed apart from the primitive because the create and destroy call-backs are
  // handed one; the primitive supplies only the layout, through its contents. A property the
  // contents lack has a negative offset and gives null, which callers must test.
  if (!prim || !block) return nullptr;
  const KtInt32 at = KiContentsFindOffset(prim->contents, code);
  return at < 0 ? nullptr : reinterpret_cast<T *>(static_cast<char *>(block) + at);
}
// Looks in the primitive's current property block, where slot() looks in the block its caller
// names.
template <typename T> T *own(KtPrim *prim, KtNat32 code) { return slot<T>(prim, prim ? prim->properties : nullptr, code); }

// A property's value as read through the geometry model (its default when not held).
template <typename T> T value(KtPrim *prim, KtNat32 code, T fallback) {
  // The answer is an address that is read as a T, so T must be the stored type exactly: for a
  // pointer property, T is the pointer type itself. A failed read or an empty answer gives the
  // fallback.
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, code, &v)) || !v.value.ptr) return fallback;
  return *static_cast<T *>(v.value.ptr);
}

// Passes the address of the parameter x, which exists only until this call returns. For a pointer
// property this is the address of the pointer, the same convention that value() reads by.
template <typename T> KtStatus set(KtPrim *prim, KtNat32 code, T x) {
  _data v = ki::data_ptr(&x);
  return KiPrimitiveSetProperty(prim, code, &v);
}

// Used as a template argument, so that one set of functions serves both directions. With range_low
// at 2, the V functions compare against range[2] and range[3]; U uses range[0] and range[1].
struct Disc {
  KtNat32 array, count, range_low;  // the array's code, its count's, and the range bound of its direction
};
constexpr Disc kU{KI_SURF_PROPERTY_U_DISC, KI_SURF_PROPERTY_NUM_U_DISC, 0};
constexpr Disc kV{KI_SURF_PROPERTY_V_DISC, KI_SURF_PROPERTY_NUM_V_DISC, 2};

/* ---- create and default ------------------------------------------------------------------------------ */

KtStatus create_value(KtPrim *prim, void *block, KtNat32 kind_index, KtNat32 index) {
  // The call-back's kind index counts from zero while the kind inside a property code counts from
  // one: index 0 belongs to kind 1.
  const KtNat32 code = KI_PROPERTY_CODE(kind_index + 1, index);
  void *at = slot<void>(prim, block, code);
  if (!at) return 0;
  // The byte count written must match the declared type and count of the property: six floats for
  // the box, four doubles for the parameter range, one value for the others.
  switch (code) {
    case KI_SURF_PROPERTY_SURF_BOUND: std::memcpy(at, kEmptyBox, sizeof kEmptyBox); break;
    case KI_SURF_PROPERTY_UV_BOUND: std::memcpy(at, kUnsetRange, sizeof kUnsetRange); break;
    case KI_SURF_PROPERTY_U_PERIOD: case KI_SURF_PROPERTY_V_PERIOD: std::memcpy(at, &kZeroDouble, sizeof(KtDouble)); break;
    case KI_SURF_PROPERTY_FLAGS: case KI_SURF_PROPERTY_NUM_U_DISC: case KI_SURF_PROPERTY_NUM_V_DISC:
      std::memcpy(at, &kZeroWord, sizeof(KtNat32));
      break;
    // The remaining codes hold pointers. They must start as null because the destroy call-backs
    // take a non-null slot for something to release.
    default: std::memset(at, 0, sizeof(void *)); break;
  }
  return 0;
}

// Points the answer at one of the constants above, which outlive the call. The type is set after
// data_ptr so that the caller's type is the one that stays.
KtStatus answer(_data *v, KtType type, const void *what) {
  if (!v) return kBad;
  *v = ki::data_ptr(what);
  v->type = type;
  return 0;
}
KtStatus default_pointer(KtPrim *, _data *v) { return answer(v, KI_TYPE_POINTER, &kNullPointer); }
KtStatus default_box(KtPrim *, _data *v) { return answer(v, KI_TYPE_FLOAT_PTR, kEmptyBox); }
KtStatus default_range(KtPrim *, _data *v) { return answer(v, KI_TYPE_DOUBLE_PTR, kUnsetRange); }
KtStatus default_double(KtPrim *, _data *v) { return answer(v, KI_TYPE_DOUBLE_PTR, &kZeroDouble); }
KtStatus default_word(KtPrim *, _data *v) { return answer(v, KI_TYPE_NAT32_PTR, &kZeroWord); }
// The property's value is itself a pointer to doubles, so the answer is the address of a null
// array pointer, not a null address.
KtStatus default_array(KtPrim *, _data *v) { return answer(v, KI_TYPE_DOUBLE_PTR, &kNullArray); }

/* ---- class and data ------------------------------------------------------------------------------------ */

template <typename F> F class_call(const KtSurfaceClass *c, KtNat32 number) {
  // The caller picks F to fit the number; nothing here checks that the two agree. A null class or
  // an unset entry both give null, so callers need one test only.
  return c ? reinterpret_cast<F>(c->call_backs[number]) : nullptr;
}

// Serves both codes: the data goes through its class's destroy, and the class
// counts one primitive fewer.
KtStatus destroy_class_and_data(KtPrim *prim, void *block, KtNat32, KtNat32) {
  // Whichever of the two codes is destroyed first does the work for both and nulls both slots, so
  // the second call finds nothing left and returns 0.
  auto **c = slot<KtSurfaceClass *>(prim, block, KI_SURF_PROPERTY_CLASS);
  auto **d = slot<void *>(prim, block, KI_SURF_PROPERTY_DATA);
  KtSurfaceClass *cls = c ? *c : nullptr;
  KtStatus s = 0;
  // The data goes before the class is let go, because the function that destroys it comes from the
  // class. With data but no class or no destroy call-back, the status is kNoCallBack and the slot
  // is still cleared.
  if (d && *d) {
    auto destroy = class_call<KtSurfDestroyFunc>(cls, KI_SURF_CLASS_DESTROY);
    s |= destroy ? destroy(*d) : kNoCallBack;
    *d = nullptr;
  }
  if (c && cls) {
    // Balances the hold taken in copy_class or adopt.
    ks_sf_class_release(cls);
    *c = nullptr;
  }
  return s;
}

// Both primitives point at one class record. The hold counts the copy as a further user, which its
// own destroy later takes back.
KtStatus copy_class(KtPrim *source, KtPrim *target) {
  auto **to = own<KtSurfaceClass *>(target, KI_SURF_PROPERTY_CLASS);
  if (!to) return 0;
  auto **from = own<KtSurfaceClass *>(source, KI_SURF_PROPERTY_CLASS);
  *to = from ? *from : nullptr;
  ks_sf_class_hold(*to);
  return 0;
}

// The copy gets data of its own from the class; a class that cannot copy leaves
// the copy without data (never the source's, which would be destroyed twice).
KtStatus copy_data(KtPrim *source, KtPrim *target) {
  // The slot is nulled before anything can fail, so each early return after that leaves the copy
  // without data.
  auto **to = own<void *>(target, KI_SURF_PROPERTY_DATA);
  if (!to) return 0;
  *to = nullptr;
  auto **from = own<void *>(source, KI_SURF_PROPERTY_DATA);
  if (!from || !*from) return 0;
  // The class is taken from the source, so the result does not depend on whether the target's
  // class property has been copied yet.
  auto **c = own<KtSurfaceClass *>(source, KI_SURF_PROPERTY_CLASS);
  auto copy = class_call<KtSurfCopyFunc>(c ? *c : nullptr, KI_SURF_CLASS_COPY);
  if (!copy) return kNoCallBack;
  *to = copy(*from);
  return 0;
}

/* ---- face loop -------------------------------------------------------------------------------------------- */

KtStatus destroy_face_loop(KtPrim *prim, void *block, KtNat32, KtNat32) {
  // The face pointer is kept in a local because the slot is nulled before the release, which still
  // needs the face.
  auto **f = slot<KtPrimFace *>(prim, block, KI_SURF_PROPERTY_FACE_LOOP);
  if (!f || !*f) return 0;
  KtPrimFace *face = *f;
  // The faceter reaches the face's retained loops and edge lists through this slot, so
  // its facets go while the slot still holds the face.
  const KtStatus status = KsDestroyFacets(face, prim);
  *f = nullptr;
  // While other primitives hold the face, letting go of it is no failure.
  return status | ks_sf_prim_face_release(face, prim);
}

// The face is shared, not duplicated: the target receives the same pointer and is registered as a
// holder, which destroy_face_loop undoes for that primitive alone.
KtStatus copy_face_loop(KtPrim *source, KtPrim *target) {
  auto **to = own<KtPrimFace *>(target, KI_SURF_PROPERTY_FACE_LOOP);
  if (!to) return 0;
  auto **from = own<KtPrimFace *>(source, KI_SURF_PROPERTY_FACE_LOOP);
  *to = from ? *from : nullptr;
  return ks_sf_prim_face_hold(*to, target);
}

// Stored as a topology entity; a face shared by several primitives is written once
// and each further primitive reading it back holds it again.
KtStatus write_face_loop(KtPrim *prim, void *stream) {
  if (!prim) return kBad;
  auto **f = own<KtPrimFace *>(prim, KI_SURF_PROPERTY_FACE_LOOP);
  // A primitive without a face still writes, passing a null entity, because read_face_loop reads
  // one entity in every case and the stream would otherwise fall out of step.
  return ks_sf_entity_write(f && *f ? reinterpret_cast<KtSfEntity *>(*f) : nullptr, stream);
}

KtStatus read_face_loop(KtPrim *prim, void *stream) {
  auto **f = own<KtPrimFace *>(prim, KI_SURF_PROPERTY_FACE_LOOP);
  if (!f) return kBad;
  KtSfEntity *e = nullptr;
  // The expected kind is passed along, since the result is cast to a face below. On failure the
  // primitive keeps the face it had.
  const KtStatus s = ks_sf_entity_read(&e, KI_SF_PRIM_FACE, stream);
  if (KI_FAILED(s)) return s;
  auto *face = reinterpret_cast<KtPrimFace *>(e);
  // The old face is let go only when a different one replaces it. If the stream gives back the
  // face already in the slot, neither the release nor the hold runs and the holders stay as they
  // were.
  if (*f && *f != face) ks_sf_prim_face_release(*f, prim);
  if (face && *f != face) {
    // The face's first holder is the owner it was stored with.
    if (!face->owner)
      face->owner = prim;
    else if (face->owner != prim)
      ks_sf_prim_face_hold(face, prim);
  }
  *f = face;
  return s;
}

/* ---- discontinuities ----------------------------------------------------------------------------------------- */

template <const Disc &D> KtStatus destroy_disc(KtPrim *prim, void *block, KtNat32, KtNat32) {
  // Nulling the slot after the free makes a second destroy do nothing. The count property is not
  // touched here.
  auto **a = slot<KtDouble *>(prim, block, D.array);
  if (!a || !*a) return 0;
  const KtStatus s = KiDeallocate(*a);
  *a = nullptr;
  return s;
}

// Gives the target an array of its own, since destroy_disc frees each primitive's array
// separately. A source with no array or a zero count leaves the target with null, as does a failed
// allocation.
template <const Disc &D> KtStatus copy_disc(KtPrim *source, KtPrim *target) {
  auto **to = own<KtDouble *>(target, D.array);
  if (!to) return 0;
  *to = nullptr;
  auto **from = own<KtDouble *>(source, D.array);
  const KtNat32 n = value<KtNat32>(source, D.count, 0);
  if (!from || !*from || n == 0) return 0;
  auto *a = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  if (!a) return kNoMemory;
  std::memcpy(a, *from, n * sizeof(KtDouble));
  *to = a;
  return 0;
}

// The count written: the array's, or 0 when there is no array.
template <const Disc &D> KtNat32 written_count(KtPrim *prim, KtDouble *&array) {
  // The array decides: a primitive with a count of 4 but a null array is written as 0, so a reader
  // does not wait for values that were not stored. The array goes back through the reference.
  array = value<KtDouble *>(prim, D.array, nullptr);
  return array ? value<KtNat32>(prim, D.count, 0) : 0;
}

// Discontinuities read back must lie strictly ascending inside the parameter range
// (when the range is set).
template <const Disc &D> bool valid_discs(KtPrim *prim, const KtDouble *d, KtNat32 n) {
  // For a U range of 0 to 10, {0, 5, 10} passes because the bounds themselves are allowed, {2, 5,
  // 5} fails on the repeated value and {2, 11} fails on the bound. Without a usable range, only
  // finiteness and order are checked.
  _data r = ki::data_none();
  const KtDouble *range = KI_FAILED(KiPrimitiveGetProperty(prim, KI_SURF_PROPERTY_UV_BOUND, &r))
                              ? nullptr
                              : static_cast<const KtDouble *>(r.value.ptr);
  const bool ranged = range && range[D.range_low] < range[D.range_low + 1];
  for (KtNat32 i = 0; i < n; ++i) {
    // Finiteness needs its own test: the first value has no predecessor to compare with, and an
    // infinity at the end would still count as ascending when no range is set.
    if (!std::isfinite(d[i])) return false;
    // Written as a negated less-than so that equal neighbours are refused along with descending
    // ones.
    if (i > 0 && !(d[i - 1] < d[i])) return false;
    if (ranged && (d[i] < range[D.range_low] || d[i] > range[D.range_low + 1])) return false;
  }
  return true;
}

// Stores a read array (owned from now on) with its count, in place of the array
// the primitive held; a refused one is freed and leaves none.
template <const Disc &D> KtStatus store_discs(KtPrim *prim, KtDouble *array, KtNat32 n) {
  // The old array is freed and its slot nulled before the new values are set, so the property does
  // not hold a freed pointer while the setters run.
  if (auto **old = own<KtDouble *>(prim, D.array); old && *old) {
    KiDeallocate(*old);
    *old = nullptr;
  }
  KtStatus refused = 0;
  // The check reads the primitive's parameter range, so a range that is to limit the values must
  // already be set when the array arrives. With n at 0 there is nothing to check.
  if (n && !valid_discs<D>(prim, array, n)) {
    KiDeallocate(array);
    array = nullptr;
    n = 0;
    refused = kBad;
  }
  KtStatus s = set<KtNat32>(prim, D.count, n);
  s |= set<KtDouble *>(prim, D.array, array);
  if (KI_FAILED(s) && array) KiDeallocate(array);
  // A refusal outranks the setters' status: storing the empty result may well succeed, yet the
  // caller must learn that the values were dropped.
  return refused ? refused : s;
}

ValueFn stream_function(KtNat32 id) { return ki::value_call(id); }

// The stored form is the count followed by that many doubles, so {2, 5} becomes 2, 2.0, 5.0. The
// count property writes nothing of its own because its value travels here.
template <const Disc &D> KtStatus write_disc(KtPrim *prim, void *stream) {
  ValueFn write = stream_function(KI_CB_DATA_OBJECT_WRITE);
  if (!prim || !write) return kBad;
  KtDouble *array = nullptr;
  KtNat32 n = written_count<D>(prim, array);
  KtStatus s = write(KI_DATA_OBJECT_NAT32, &n, stream);
  // Stops at the first failed write; the statuses of the earlier writes are kept in s.
  for (KtNat32 i = 0; i < n && !KI_FAILED(s); ++i) s |= write(KI_DATA_OBJECT_DOUBLE, &array[i], stream);
  return s;
}

// The count is trusted only as far as the stream holds values: the array grows as
// they are read, and is made once they all are.
template <const Disc &D> KtStatus read_disc(KtPrim *prim, void *stream) {
  ValueFn read = stream_function(KI_CB_DATA_OBJECT_READ);
  if (!prim || !read) return kBad;
  KtNat32 n = 0;
  KtStatus s = read(KI_DATA_OBJECT_NAT32, &n, stream);
  if (KI_FAILED(s)) return s;
  // An empty list still goes through store_discs, so that an array the primitive held before is
  // freed and its count reset.
  if (n == 0) return s | store_discs<D>(prim, nullptr, 0);
  std::vector<KtDouble> got;
  // A claimed count of a million reserves room for 1024 doubles at first; the vector takes more
  // only as values really arrive.
  got.reserve(n < kDiscChunk ? n : kDiscChunk);
  for (KtNat32 i = 0; i < n; ++i) {
    KtDouble x = 0;
    const KtStatus r = read(KI_DATA_OBJECT_DOUBLE, &x, stream);
    // A stream that ends early leaves the primitive with no discontinuities at all, neither the
    // part read so far nor its earlier array.
    if (KI_FAILED(r)) {
      store_discs<D>(prim, nullptr, 0);
      return r;
    }
    got.push_back(x);
  }
  // The values move to a KiAllocate block because the property's array is later freed with
  // KiDeallocate, which the vector's own storage could not be given to.
  auto *a = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  if (!a) {
    store_discs<D>(prim, nullptr, 0);
    return kNoMemory;
  }
  std::memcpy(a, got.data(), n * sizeof(KtDouble));
  return s | store_discs<D>(prim, a, n);
}

/* ---- the class on object streams ---------------------------------------------------------------------------- */

KtStatus write_class(KtPrim *prim, void *stream) {
  // The name goes first because the reader needs it to find the class, and only the class knows
  // how its data is laid out.
  ValueFn write = stream_function(KI_CB_DATA_OBJECT_WRITE);
  if (!prim || !write) return kBad;
  KtSurfaceClass *c = value<KtSurfaceClass *>(prim, KI_SURF_PROPERTY_CLASS, nullptr);
  // A primitive without class writes an empty name, which reads back as an unknown class.
  char name[KI_SURF_CLASS_NAME_SIZE] = "";
  // Copies the whole fixed-size field, so c->name must be KI_SURF_CLASS_NAME_SIZE characters long
  // and hold its terminator.
  if (c) std::memcpy(name, c->name, sizeof name);
  KtStatus s = write(KI_DATA_OBJECT_STRING, name, stream);
  if (KI_FAILED(s)) return s;
  if (auto w = class_call<KtSurfWriteFunc>(c, KI_SURF_CLASS_WRITE))
    s |= w(value<void *>(prim, KI_SURF_PROPERTY_DATA, nullptr), stream);
  return s;
}

// Sets class and data, dropping what the primitive held before.
KtStatus adopt(KtPrim *prim, KtSurfaceClass *c, void *data) {
  // The old data must go while the old class is still in its slot, since that class destroys it.
  // The two zeros fill parameters that the destroy function does not use.
  destroy_class_and_data(prim, prim->properties, 0, 0);
  KtStatus s = set<KtSurfaceClass *>(prim, KI_SURF_PROPERTY_CLASS, c);
  if (KI_FAILED(s)) return s;
  // The hold comes only after the class is in its slot, so a failed set does not raise a count
  // that no destroy would lower again.
  ks_sf_class_hold(c);
  return s | set<void *>(prim, KI_SURF_PROPERTY_DATA, data);
}

// Nothing in the primitive changes until adopt, so a bad name, an unknown class or failed data
// leaves its earlier class and data in place.
KtStatus read_class(KtPrim *prim, void *stream) {
  ValueFn read = stream_function(KI_CB_DATA_OBJECT_READ);
  if (!prim || !read) return kBad;
  char *name = nullptr;
  const KtStatus s = read(KI_DATA_OBJECT_STRING, &name, stream);
  if (KI_FAILED(s)) {
    // The stream's reader allocates the name and it is freed here on each path, even when the read
    // reports a failure after allocating.
    if (name) KiDeallocate(name);
    return s;
  }
  KtSurfaceClass *c = name ? KsEvalSurfaceLookup(name) : nullptr;
  if (name) KiDeallocate(name);
  // Without the class there is no way to tell how long its data is, so whatever follows the name
  // in the stream stays unread.
  if (!c) return kNoEvaluation;
  // A class with no read call-back is adopted with null data, which is not an error; only a
  // call-back that returns null is.
  auto r = class_call<KtSurfReadFunc>(c, KI_SURF_CLASS_READ);
  void *data = r ? r(stream) : nullptr;
  // A class that reads its data and gives none failed to read it: the primitive is
  // not read, rather than left with the class and no data.
  if (r && !data) return kBad;
  return adopt(prim, c, data);
}

// For values that another property stores: the data goes with the class, and each count goes with
// its array. Reporting success keeps the stream free of a second copy.
KtStatus nothing_stored(KtPrim *, void *) { return 0; }
// The slot is only a pointer here; destroying the property does not free what it points at.
KtStatus nothing_destroyed(KtPrim *, void *, KtNat32, KtNat32) { return 0; }

/* ---- archives ------------------------------------------------------------------------------------------------- */

template <typename F> F ar(int which) {
  // The archive functions are reached through a table in the module's variables. F must be the
  // signature that belongs to the index, and callers must handle null.
  SfVars *v = ks_sf_vars();
  return v ? reinterpret_cast<F>(v->archive[which]) : nullptr;
}

// The tag selects the element that writes the object, and it may carry kSharedObject in addition
// to the element's number.
KtStatus write_child(KtNat32 tag, KcWriter *w, void *object) {
  auto write = ar<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  return write ? write(tag, w, 0, 0, object) : kBad;
}

// What a "SurfClass" element reads into: the class's name and its data.
struct ClassRecord {
  char *name;
  // The element that made the data, or -1 for none. release_data needs it to give the data back to
  // the right element.
  KtInt32 tag;
  void *data;
};

// The record needs text it can free itself, so the string is copied into KiAllocate memory, with
// one byte more for the terminator. Returns null when memory runs out.
char *copy_text(const char *text) {
  const size_t n = std::strlen(text) + 1;
  auto *c = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (c) std::memcpy(c, text, n);
  return c;
}

// Frees the name and the record but does not look at the data, which release_data handles.
void free_record(ClassRecord *r) {
  if (!r) return;
  if (r->name) KiDeallocate(r->name);
  KiDeallocate(r);
}

KtStatus surf_class_ksa_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *prim = static_cast<KtPrim *>(object);
  if (!prim) return kBad;
  auto add = ar<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = ar<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = ar<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  if (!add || !start || !end) return kBad;
  KtSurfaceClass *c = value<KtSurfaceClass *>(prim, KI_SURF_PROPERTY_CLASS, nullptr);
  _data name = ki::data_string(c ? c->name : "");
  // The name is added to the attributes before the element starts, because the start call is given
  // the attribute list to write.
  KtStatus s = add(attributes, kNameAttribute, &name, 0);
  s |= start(w, KI_SURF_CLASS_TAG, attributes);
  // A class tag of -1 means the class has no archive element for its data, so the element is
  // written with its name alone.
  if (c && c->tag != -1)
    s |= write_child(kSharedObject | KtNat32(c->tag), w, value<void *>(prim, KI_SURF_PROPERTY_DATA, nullptr));
  return s | end(w, KI_SURF_CLASS_TAG);
}

KtStatus surf_class_ksa_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto attribute = ar<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto children = ar<decltype(&KsKSAReadStackGetSubElements)>(kArSubElements);
  auto give = ar<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!attribute || !children || !give) return kBad;
  auto *r = static_cast<ClassRecord *>(KiAllocate(sizeof(ClassRecord)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = {nullptr, -1, nullptr};
  KtStatus s = 0;
  const _data *name = attribute(e, kNameAttribute, 1);
  if (!name || name->type != KI_TYPE_STRING || !name->value.string) {
    s = KI_STATUS_FAIL;
  } else if (!(r->name = copy_text(name->value.string))) {
    s = KI_STATUS_NO_MEMORY;
  }
  if (s == 0) {
    if (KtGenericReference ring = children(e)) {
      // The list is circular and `ring` is its last node, so the walk starts at ring->next and
      // stops after handling `ring` itself. A single node points to itself and is visited once.
      for (KtGenericReference n = ring->next;; n = n->next) {
        auto *c = static_cast<_KtKSAObject *>(n->datum);
        // Takes the first child that carries data. A masked id of -1 is passed over because the
        // record uses that value for "no data".
        if (c && c->id != KI_KSA_END && c->data && KtInt32(c->id & KI_KSA_ID_MASK) != -1) {
          r->tag = KtInt32(c->id & KI_KSA_ID_MASK);
          r->data = c->data;
          // Ownership moves to the record: turning the child into an end marker without data keeps
          // the archive from destroying the same data a second time.
          c->id = KI_KSA_END;
          c->data = nullptr;
          break;
        }
        if (n == ring) break;
      }
    }
    if (r->tag == -1) s = KI_STATUS_FAIL;
  }
  // Once this succeeds the record belongs to the archive, which frees it through
  // surf_class_ksa_destructor; until then it is freed here.
  if (s == 0) s = give(e, r);
  if (s != 0) free_record(r);
  return s;
}

// Data read for a class that cannot take it goes back through the element that made it.
void release_data(ClassRecord *r) {
  if (!r || !r->data || r->tag == -1) return;
  // Rebuilds a minimal archive object from the saved tag and data, since the destroy call-back
  // works on such an object and not on a bare pointer.
  _KtKSAObject record{KtNat32(r->tag), r->data, 0, 0};
  if (auto destroy = ki::callback<decltype(&KiKSAObjectDestroy)>(KI_CB_KSA_OBJECT_DESTROY)) destroy(&record);
  r->data = nullptr;
}

void surf_class_ksa_destructor(_KtKSAObject *record) {
  if (!record || !record->data) return;
  auto *r = static_cast<ClassRecord *>(record->data);
  // The data must go first, as free_record frees the record that holds its tag and pointer. If
  // class_ksa_read has taken the data, this step does nothing.
  release_data(r);
  free_record(r);
  record->data = nullptr;
}

KtStatus class_ksa_write(KtPrim *prim, void *writer) {
  // Passes the primitive itself as the object; surf_class_ksa_write casts it back and reads class
  // and data from it.
  return write_child(KI_SURF_CLASS_TAG, static_cast<KcWriter *>(writer), prim);
}

// The record stays the archive's (its element gives it back); only the data is taken.
KtStatus class_ksa_read(KtPrim *prim, void *object) {
  auto *r = static_cast<ClassRecord *>(object);
  if (!prim || !r) return kBad;
  KtSurfaceClass *c = r->name ? KsEvalSurfaceLookup(r->name) : nullptr;
  // For an unknown class the data is left in the record, so the element's destructor gives it back
  // later.
  if (!c) return kNoEvaluation;
  void *data = r->data;
  // Cleared before adopt so that the record and the primitive do not both own the data when the
  // destructor runs.
  r->data = nullptr;
  r->tag = -1;
  return adopt(prim, c, data);
}

template <const Disc &D> KtStatus disc_ksa_write(KtPrim *prim, void *writer) {
  KtDouble *array = nullptr;
  const KtNat32 n = written_count<D>(prim, array);
  // A local is enough, as the value is needed only during the write call below. Without an array
  // this is an empty array with count 0.
  _data v = ki::data_array(KI_TYPE_DOUBLE_ARRAY, n, array);
  return write_child(kDoubleArrayTag, static_cast<KcWriter *>(writer), &v);
}

template <const Disc &D> KtStatus disc_ksa_read(KtPrim *prim, void *object) {
  auto *v = static_cast<_data *>(object);
  if (!prim || !v) return kBad;
  // A value of another type, or one without elements, counts as an empty list and so clears what
  // the primitive held.
  const KtNat32 n = v->type == KI_TYPE_DOUBLE_ARRAY && v->value.array.elements ? v->value.array.count : 0;
  KtDouble *a = nullptr;
  KtStatus s = 0;
  if (n) {
    a = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
    if (a)
      std::memcpy(a, v->value.array.elements, n * sizeof(KtDouble));
    else
      s = kNoMemory;
  }
  // The value stays the archive's: its element gives it back.
  if (s) {
    // On a failed allocation the old array is dropped too, the same outcome as in read_disc.
    store_discs<D>(prim, nullptr, 0);
    return s;
  }
  return store_discs<D>(prim, a, n);
}

/* ---- debug ------------------------------------------------------------------------------------------------------ */

template <typename... A> void info(KtNat32 number, A... args) { ki::diagnostic(KI_STATUS_DEBUG, number, kModule, args...); }

// Name i labels call_backs[i] in debug_class, so this order must follow the numbering of the class
// call-backs.
constexpr const char *kCallBackNames[KI_SURF_CLASS_CALL_BACKS] = {
    "destroy", "point", "normal", "derivs1", "derivs2", "bound", "prop", "copy", "write", "read", "debug"};
constexpr KtInt32 kSetMark = 3567;

KtStatus debug_class(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **c = slot<KtSurfaceClass *>(prim, block, KI_SURF_PROPERTY_CLASS);
  KtSurfaceClass *cls = c ? *c : nullptr;
  // Printed for a null class as well, so the output shows that the primitive has none; the
  // call-back lines follow only for a real class.
  info(KI_DIAG_SURF_CLASS, static_cast<const void *>(cls));
  if (cls)
    for (KtNat32 i = 0; i < KI_SURF_CLASS_CALL_BACKS; ++i)
      info(KI_DIAG_SURF_CLASS_CALL_BACK, kCallBackNames[i], cls->call_backs[i] ? kSetMark : KtInt32{0});
  return 0;
}

KtStatus debug_data(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **d = slot<void *>(prim, block, KI_SURF_PROPERTY_DATA);
  auto **c = slot<KtSurfaceClass *>(prim, block, KI_SURF_PROPERTY_CLASS);
  void *data = d ? *d : nullptr;
  info(KI_DIAG_SURF_DATA, static_cast<const void *>(data));
  // The class's debug function runs only when there is data to show, so it is not called with
  // null.
  if (auto debug = data ? class_call<KtSurfDebugFunc>(c ? *c : nullptr, KI_SURF_CLASS_DEBUG) : nullptr) debug(data);
  return 0;
}

// The flag table in the order printed: the poles U-Min, U-Max, V-Min, V-Max first.
struct FlagLabel {
  // May cover several bits: a row is printed when at least one of them is set.
  KtNat32 bits;
  const char *label;
};
constexpr FlagLabel kFlagLabels[] = {
    {0x8, "U-Min Pole:"},      {0x2, "U-Max Pole:"},     {0x1, "V-Min Pole:"},     {0x4, "V-Max Pole:"},
    {0x10, "U-Closed:"},       {0x20, "V-Closed:"},      {0x40, "U-Linear:"},      {0x80, "V-Linear:"},
    {0x100, "Planar:"},        {0x200, "UV-Planar:"},    {0x400, "Reversed:"},     {0x800, "Left-Handed:"},
    {0x7000, "Facet-Mode:"},   {0x8000, "Bit-15:"},      {0x10000, "Share-Vmin:"}, {0x20000, "Share-Umax:"},
    {0x40000, "Share-Vmax:"},  {0x80000, "Share-Umin:"}, {0x100000, "Share-Useam:"}, {0x200000, "Share-Vseam:"},
    {0x400000, "Bit-22:"},     {0x800000, "Bit-23:"}};

KtStatus debug_flags(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto *f = slot<KtNat32>(prim, block, KI_SURF_PROPERTY_FLAGS);
  const KtNat32 flags = f ? *f : 0;
  // Zero would match no row of the table and print nothing, so it gets a line of its own.
  if (flags == 0) {
    info(KI_DIAG_SURF_FLAG, "All-Flags:", KtNat32{0});
    return 0;
  }
  for (const FlagLabel &l : kFlagLabels) {
    if (!(flags & l.bits)) continue;
    // The facet mode is a three-bit number from bit 12 up, the other rows print 1. Flags 0x2009
    // give U-Min Pole 1, V-Min Pole 1 and Facet-Mode 2, since 0x2000 >> 12 is 2.
    const KtNat32 shown = l.bits == KI_SURF_FLAG_FACET_MODE ? (flags & l.bits) >> 12 : 1;
    info(KI_DIAG_SURF_FLAG, l.label, shown);
  }
  return 0;
}

template <const Disc &D> KtStatus debug_disc(KtPrim *prim, void *block, KtNat32, KtNat32) {
  auto **a = slot<KtDouble *>(prim, block, D.array);
  auto *n = slot<KtNat32>(prim, block, D.count);
  // D is a reference to kU or kV itself, so comparing addresses tells which direction this
  // instance serves.
  if (a && *a) KsDebugDoubleArray(&D == &kU ? "U-Discs" : "V-Discs", n ? *n : 0, *a);
  return 0;
}

template <typename T> KtStatus debug_array(const char *label, KtNat32 n, const T *values) {
  info(KI_DIAG_SURF_ARRAY, label, n);
  if (!values) return 0;
  KtNat32 i = 0;
  // Prints full rows of three and leaves one or two values over. For n = 5 the loop prints 0 to 2
  // and stops at i = 3, and the two-value line prints 3 and 4. Testing i + 2 < n avoids n - 2,
  // which would wrap around for n below 2.
  for (; i + 2 < n; i += 3)
    info(KI_DIAG_SURF_ARRAY_ROW, i, i + 2, KtDouble(values[i]), KtDouble(values[i + 1]), KtDouble(values[i + 2]));
  if (n % 3 == 1) info(KI_DIAG_SURF_ARRAY_ONE, n - 1, n - 1, KtDouble(values[n - 1]));
  if (n % 3 == 2) info(KI_DIAG_SURF_ARRAY_TWO, n - 2, n - 1, KtDouble(values[n - 2]), KtDouble(values[n - 1]));
  return 0;
}

/* ---- the declarations -------------------------------------------------------------------------------------------- */

struct CallBack {
  KtNat32 kind;
  KtFunc function;
};

// Only the kinds listed in `callbacks` are set at declaration; a kind left out, or an empty list
// as for topo-data, keeps whatever the geometry model provides.
struct Declaration {
  KtNat32 code;
  const char *name;
  KtType type;
  std::vector<CallBack> callbacks;
};

template <typename F> KtFunc fn(F f) { return ki::as_func(f); }

// "none" slots are cleared, so that the geometry model's own handling is not used.
const std::vector<Declaration> &declarations() {
  using namespace std;
  constexpr KtNat32 kCopy = KI_PROPERTY_CB_COPY, kCreate = KI_PROPERTY_CB_CREATE, kDebug = KI_PROPERTY_CB_DEBUG,
                    kDefault = KI_PROPERTY_CB_DEFAULT, kDestroy = KI_PROPERTY_CB_DESTROY, kRead = KI_PROPERTY_CB_READ,
                    kWrite = KI_PROPERTY_CB_WRITE, kKsaRead = KI_PROPERTY_CB_KSA_READ,
                    kKsaWrite = KI_PROPERTY_CB_KSA_WRITE;
  // One create function serves many properties because it works out the code, and from it the
  // initial value, from its arguments.
  const KtFunc create = fn(create_value), none = nullptr;
  // Built on the first call and kept, so set-up and termination walk the same entries and what one
  // sets the other can clear.
  static const vector<Declaration> table = {
      {KI_SURF_PROPERTY_CLASS, "class", KI_TYPE_POINTER,
       {{kCreate, create}, {kDestroy, fn(destroy_class_and_data)}, {kCopy, fn(copy_class)},
        {kDefault, fn(default_pointer)}, {kDebug, fn(debug_class)}, {kRead, fn(read_class)},
        {kWrite, fn(write_class)}, {kKsaRead, fn(class_ksa_read)}, {kKsaWrite, fn(class_ksa_write)}}},
      {KI_SURF_PROPERTY_DATA, "data", KI_TYPE_POINTER,
       {{kCreate, create}, {kDestroy, fn(destroy_class_and_data)}, {kCopy, fn(copy_data)},
        {kDefault, fn(default_pointer)}, {kDebug, fn(debug_data)}, {kRead, fn(nothing_stored)},
        {kWrite, fn(nothing_stored)}, {kKsaRead, none}, {kKsaWrite, none}}},
      {KI_SURF_PROPERTY_SURF_BOUND, "surf_bound", KI_TYPE_FLOAT,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_box)}, {kDebug, none}}},
      {KI_SURF_PROPERTY_UV_BOUND, "surf_uv_bound", KI_TYPE_DOUBLE,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_range)}, {kDebug, none}}},
      {KI_SURF_PROPERTY_FACE_LOOP, "face_loop", KI_TYPE_POINTER,
       {{kCreate, create}, {kDestroy, fn(destroy_face_loop)}, {kCopy, fn(copy_face_loop)},
        {kDefault, fn(default_pointer)}, {kDebug, none}, {kRead, fn(read_face_loop)},
        {kWrite, fn(write_face_loop)}, {kKsaRead, fn(ks_sf_face_loop_ksa_read)},
        {kKsaWrite, fn(ks_sf_face_loop_ksa_write)}}},
      {KI_SURF_PROPERTY_FLAGS, "flags", KI_TYPE_BITFIELD,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_word)}, {kDebug, fn(debug_flags)}}},
      {KI_SURF_PROPERTY_U_PERIOD, "u_period", KI_TYPE_DOUBLE,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_double)}, {kDebug, none}}},
      {KI_SURF_PROPERTY_NUM_U_DISC, "num_u_disc", KI_TYPE_NAT32,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_word)}, {kDebug, none},
        {kRead, fn(nothing_stored)}, {kWrite, fn(nothing_stored)}, {kKsaRead, none}, {kKsaWrite, none}}},
      {KI_SURF_PROPERTY_U_DISC, "u_disc", KI_TYPE_DOUBLE_PTR,
       {{kCreate, create}, {kDestroy, fn(destroy_disc<kU>)}, {kCopy, fn(copy_disc<kU>)},
        {kDefault, fn(default_array)}, {kDebug, fn(debug_disc<kU>)}, {kRead, fn(read_disc<kU>)},
        {kWrite, fn(write_disc<kU>)}, {kKsaRead, fn(disc_ksa_read<kU>)}, {kKsaWrite, fn(disc_ksa_write<kU>)}}},
      {KI_SURF_PROPERTY_V_PERIOD, "v_period", KI_TYPE_DOUBLE,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_double)}, {kDebug, none}}},
      {KI_SURF_PROPERTY_NUM_V_DISC, "num_v_disc", KI_TYPE_NAT32,
       {{kCreate, create}, {kDestroy, none}, {kCopy, none}, {kDefault, fn(default_word)}, {kDebug, none},
        {kRead, fn(nothing_stored)}, {kWrite, fn(nothing_stored)}, {kKsaRead, none}, {kKsaWrite, none}}},
      {KI_SURF_PROPERTY_V_DISC, "v_disc", KI_TYPE_DOUBLE_PTR,
       {{kCreate, create}, {kDestroy, fn(destroy_disc<kV>)}, {kCopy, fn(copy_disc<kV>)},
        {kDefault, fn(default_array)}, {kDebug, fn(debug_disc<kV>)}, {kRead, fn(read_disc<kV>)},
        {kWrite, fn(write_disc<kV>)}, {kKsaRead, fn(disc_ksa_read<kV>)}, {kKsaWrite, fn(disc_ksa_write<kV>)}}},
      {KI_SURF_PROPERTY_TOPO_DATA, "topo-data", KI_TYPE_POINTER, {}},
      {KI_SURF_POLY_PROPERTY_TOPO_DATA, "topo-data", KI_TYPE_POINTER, {}},
      {KI_SURF_VERT_PROPERTY_TOPO_DATA, "topo-data", KI_TYPE_POINTER, {}},
      {KI_SURF_PROPERTY_CONTENTS, "surf_contents", KI_TYPE_POINTER,
       {{kCreate, create}, {kDestroy, fn(nothing_destroyed)}, {kCopy, none}, {kDefault, fn(default_pointer)},
        {kDebug, none}}},
  };
  return table;
}

}  // namespace

/* ---- set-up ---------------------------------------------------------------------------------------------------------- */

// Once the geometry model runs; the statuses of the declarations are not fatal.
KtStatus KsInitialiseSurfaceProperties(void) {
  SfVars *v = ks_sf_vars();
  if (!v) return kBad;
  // A second call does nothing. When the geometry module is not running, the flag stays false and
  // a later call can still declare the properties.
  if (v->properties_declared || KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != 0) return 0;
  for (const Declaration &d : declarations()) {
    char name[64];
    // The code is part of the name because three properties share the name "topo-data" and would
    // otherwise collide.
    std::snprintf(name, sizeof name, "kisurf:%s:%u", d.name, static_cast<unsigned>(d.code));
    // These counts must agree with the arrays create_value copies in: six floats for the box and
    // four doubles for the parameter range.
    const KtNat32 count = d.code == KI_SURF_PROPERTY_SURF_BOUND ? 6 : d.code == KI_SURF_PROPERTY_UV_BOUND ? 4 : 1;
    // The kind of entity is encoded in the property code, so the table needs no separate column
    // for it.
    switch (KI_PROPERTY_KIND(d.code)) {
      case KI_ENTITY_PRIMITIVE: KiPrimitiveDeclareProperty(name, d.type, count); break;
      case KI_ENTITY_POLYGON: KiPolygonDeclareProperty(name, d.type, count); break;
      default: KiVertexDeclareProperty(name, d.type, count); break;
    }
    for (const CallBack &cb : d.callbacks) KiPropertySetCallBack(d.code, cb.kind, cb.function);
  }
  v->properties_declared = true;
  return 0;
}

// Primitives may outlive the module: their surface properties are left alone from
// now on rather than reach records that are gone.
KtStatus KsTerminateSurfaceProperties(void) {
  SfVars *v = ks_sf_vars();
  if (!v || !v->properties_declared) return 0;
  // The default call-backs stay because they answer with constants and use no module record; the
  // others are cleared.
  for (const Declaration &d : declarations())
    for (const CallBack &cb : d.callbacks)
      if (cb.kind != KI_PROPERTY_CB_DEFAULT) KiPropertySetCallBack(d.code, cb.kind, nullptr);
  // Lets a later start of the module declare the properties and set the call-backs again.
  v->properties_declared = false;
  return 0;
}

KtStatus ks_sf_init_props_ksa_interp(void) {
  auto declare = ar<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  // The lookup is optional, unlike the other two: without it the element is simply declared.
  auto attribute = ar<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  auto known = ar<decltype(&KsKSAInterpreterGet)>(kArInterpreterGet);
  if (!declare || !attribute) return KI_STATUS_FAIL;
  // The archive module keeps the element of an earlier start of this module.
  if (known && known(KI_SURF_CLASS_TAG)) return 0;
  KcTagIntBase *e = declare(KI_SURF_CLASS_TAG, "SurfClass", KI_SURF_ARCHIVE_VERSION, nullptr, surf_class_ksa_read,
                            surf_class_ksa_write, surf_class_ksa_destructor, nullptr, nullptr, nullptr);
  if (!e) return KI_STATUS_FAIL;
  // Declared as a string, the type surf_class_ksa_read insists on; it refuses an element whose
  // name has another type.
  return attribute(e, kNameAttribute, "name", KI_TYPE_STRING);
}

/* ---- the cached facets of a prim-face ---------------------------------------------------------------------------- */

KtStatus KsDestroyFacets(KtPrimFace *face, KtPrim *prim) {
  using DestroyFn = KtStatus (*)(KtPrim *);
  // The faceter is reached through a registered call-back. When none is registered there is
  // nothing to call, and that counts as success.
  auto destroy = ki::callback<DestroyFn>(kDestroyFacets);
  if (!destroy) return 0;
  // A given primitive takes precedence; the face's owner is looked up only when no primitive is
  // given. With neither there is nothing to destroy.
  KtPrim *p = prim ? prim : face ? ks_sf_prim_face_owner(face) : nullptr;
  return p ? destroy(p) : 0;
}

/* ---- array printers -------------------------------------------------------------------------------------------------- */

KI_API KtStatus KsDebugDoubleArray(const char *label, KtNat32 count, const KtDouble *values) {
  return debug_array(label, count, values);
}

KI_API KtStatus KsDebugFloatArray(const char *label, KtNat32 count, const KtFloat *values) {
  // Each float is widened to double before printing, so both array printers share the same message
  // formats.
  return debug_array(label, count, values);
}

// The count is in points, so 3 * count doubles are read: point 2 prints values 6, 7 and 8 with its
// index as both ends of the row. Null points print the heading alone.
KI_API KtStatus KsDebugDoublePointArray(const char *label, KtNat32 count, const KtDouble *points) {
  info(KI_DIAG_SURF_ARRAY, label, count);
  for (KtNat32 i = 0; points && i < count; ++i)
    info(KI_DIAG_SURF_ARRAY_ROW, i, i, points[3 * i], points[3 * i + 1], points[3 * i + 2]);
  return 0;
}
