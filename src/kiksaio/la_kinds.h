// Inside the archive module: the built-in element kinds that carry objects
// (typed values, arrays, code, images, embedded object streams, matrices, views
// and the scene elements) and the object back end of the object I/O manager.
#ifndef KI_LA_KINDS_H
#define KI_LA_KINDS_H

#include "kiobject.h"
#include "la_internal.h"

namespace la {

// Limits of images read from archives: each side at most 65535 pixels and the
// pixels at most 2^31 bytes.
constexpr KtNat32 kMaxImageSide = 65535;
constexpr uint64_t kMaxImageBytes = 0x80000000u;

constexpr KtNat32 kDiagFloatJpeg = 1391;

// Element ids of the kinds.
enum : KtNat32 {
  kIdInt32 = 1, kIdNat32 = 2, kIdNat8 = 3, kIdFloat = 4, kIdDouble = 5, kIdEnum = 12, kIdString = 17,
  kIdImage = 18, kIdImageAttr = 19, kIdBinaryCode = 32, kIdTextCode = 33, kIdEmbedded = 34,
  kIdShader = 64, kIdMaterial = 65, kIdArg = 67, kIdTimeDate = 68, kIdSkyType = 69, kIdEmission = 70,
  kIdView = 96, kIdMatrix = 97, kIdStringArray = 121,
};

// Object types of the object I/O manager the back end converts itself.
constexpr KtNat32 kObjectEnd = 9;

}  // namespace la

// The interpreter of a built-in kind whose reading and writing live in these
// files; null for a kind without one (the caller then keeps a placeholder).
KcTagIntBase *la_make_kind(KtNat32 id, const char *name, KtNat32 version);

// The object back end's functions by call-back id; null for other ids.
KtFunc la_object_function(KtNat32 id);
// Closes every stream still open (the module ends).
void la_object_close_all();

// The child records of a stack element in list order (the ring is held by its last node).
template <typename F> void la_each_child(KcTagStackElement *e, F &&f) {
  KtGenericReference ring = e ? e->children : nullptr;
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    const bool last = n == ring;
    if (auto *r = static_cast<_KtKSAObject *>(n->datum)) f(r);
    if (last) return;
  }
}

// A record a parent took: marked consumed so that nobody destroys its object again.
inline void la_consume(_KtKSAObject *r) {
  r->id = la::kEnd;
  r->data = nullptr;
}

// A new typed value holding what `value` holds (null when out of memory).
_data *la_data_new(const _data &value);
// Frees a typed value record with what it points to.
void la_data_delete(_data *value);

// Atom object types (1 to 6) as typed values and back.
bool la_object_is_atom(KtNat32 type);
_data la_object_to_data(const _lob_struct &record);
void la_data_to_object(const _data &value, _lob_struct *record);

#endif /* KI_LA_KINDS_H */
