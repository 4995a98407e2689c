// The stored forms of trees: the binary form on object streams (the record's fields
// in order, then the kind's name) and the archive element "Tree" (scale, theta,
// position and kind as attributes; the bounds, the transform, the material and the
// two texture spaces as sub-elements).
//
// Scale and theta are stored single precision in both forms (object type 4 is a
// float), so they are narrowed on the way out and widened on the way in. A record
// being read is the reader's until it is handed on: any failure, or a kind that is
// not known here, gives it back to the free list with what it had taken.

#include <cstring>

#include "ki_ksa_client.hpp"
#include "ki_value_call.hpp"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "tr_internal.h"

namespace tr {
namespace {

constexpr KtNat32 kDataWrite = 0x700004u, kDataRead = 0x700005u;
constexpr KtNat32 kTransformObject = 0x10F0001u, kMaterialObject = 0x100001Fu, kShaderObject = 0x100001Eu;
constexpr KtNat32 kBoundsTag = 15, kTransformTag = 0xF0001u, kMaterialTag = 65, kShaderTag = 64;
constexpr KtNat32 kReference = 0x1000000u;
enum : KtNat32 { kAttrScale = 1, kAttrTheta, kAttrPosition, kAttrType };


template <typename F> F ar(int which) {
  TrVars *v = vars();
  return v ? reinterpret_cast<F>(v->archive[which]) : nullptr;
}

// A record read in full takes its kind, whose material it shares: a material read
// with it is the kind's when the kind has none yet, else it is let go.
KtStatus adopt_kind(TrVars &v, KtSimpleTree *r, const char *name) {
  KtSimpleTreeType *kind = kind_find(v, name);
  if (!kind) return 2;
  record_set_kind(r, kind);
  if (r->material && !kind->material)
    kind->material = r->material;
  else if (r->material && r->material != kind->material)
    KiMaterialDestroy(r->material);
  r->material = kind->material;
  return 0;
}

/* ---- binary form ---------------------------------------------------------------------------------------------- */

KtStatus read_fields(KtSimpleTree *r, void *stream, char **name) {
  auto read = ki::value_call(kDataRead);
  if (!read) return kFail;
  KtFloat scale = 0, theta = 0;
  KtStatus s = read(KI_DATA_OBJECT_FLOAT, &scale, stream);
  s |= read(KI_DATA_OBJECT_FLOAT, &theta, stream);
  s |= read(KI_DATA_OBJECT_POINT, r->position, stream);
  s |= read(KI_DATA_OBJECT_BOUNDS, r->bounds, stream);
  s |= read(kTransformObject, &r->transform, stream);
  s |= read(kMaterialObject, &r->material, stream);
  s |= read(kShaderObject, &r->space[0], stream);
  s |= read(kShaderObject, &r->space[1], stream);
  s |= read(KI_DATA_OBJECT_STRING, name, stream);
  r->scale = scale;
  r->theta = theta;
  return s;
}

/* ---- archive element ----------------------------------------------------------------------------------------- */

KtStatus element_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  auto *r = static_cast<KtSimpleTree *>(object);
  auto add = ar<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = ar<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = ar<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  auto nested = ar<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  if (!r || !r->type) return kRefused;
  if (!add || !start || !end || !nested) return kFail;
  _data position = ki::data_none();
  position.type = KI_TYPE_POINT;
  std::memcpy(&position.value.point, r->position, sizeof r->position);
  const _data values[] = {ki::data_float(static_cast<KtFloat>(r->scale)), ki::data_float(static_cast<KtFloat>(r->theta)),
                          position, ki::data_string(r->type->name)};
  KtStatus s = 0;
  for (KtNat32 i = 0; i < 4; ++i) s |= add(attributes, kAttrScale + i, &values[i], 0);
  if (KI_FAILED(s)) return s;
  s |= start(w, KI_TREE_TAG, attributes);
  _data bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  std::memcpy(bounds.value.floats, r->bounds, sizeof r->bounds);
  s |= nested(kBoundsTag, w, 0, 0, &bounds);
  s |= nested(kTransformTag | kReference, w, 0, 0, r->transform);
  s |= nested(kMaterialTag | kReference, w, 0, 0, r->material);
  for (KtShader *space : r->space) s |= nested(kShaderTag | kReference, w, 0, 0, space);
  return s | end(w, KI_TREE_TAG);
}

// The attributes; false when one is missing.
bool read_attributes(KcTagStackElement *e, KtSimpleTree *r, const char **name) {
  auto attribute = ar<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  if (!attribute) return false;
  const _data *scale = attribute(e, kAttrScale, 1), *theta = attribute(e, kAttrTheta, 1);
  const _data *position = attribute(e, kAttrPosition, 1), *type = attribute(e, kAttrType, 1);
  if (!scale || !theta || !position || !type || !type->value.string) return false;
  r->scale = scale->value.flt;
  r->theta = theta->value.flt;
  std::memcpy(r->position, &position->value.point, sizeof r->position);
  *name = type->value.string;
  return true;
}

// The sub-elements not taken yet; what the record takes is claimed from the archive.
void take_parts(KcTagStackElement *e, KtSimpleTree *r) {
  auto children = ar<decltype(&KsKSAReadStackGetSubElements)>(kArGetSubElements);
  if (!children) return;
  bool bounds = false;
  int spaces = 0;
  ki::ksa::each_record(children(e), [&](_KtKSAObject *c) {
    if (!c->data) return;
    if (c->id == kBoundsTag && !bounds) {
      // Only the floats are kept: the value itself is released through the archive.
      std::memcpy(r->bounds, static_cast<const _data *>(c->data)->value.floats, sizeof r->bounds);
      bounds = true;
      if (auto release = ki::callback<decltype(&KiKSAObjectDestroy)>(KI_CB_KSA_OBJECT_DESTROY)) {
        release(c);
        ki::ksa::claim(c);
      }
    } else if (c->id == kTransformTag && !r->transform) {
      r->transform = static_cast<KtTransform>(c->data);
      ki::ksa::claim(c);
    } else if (c->id == kMaterialTag && !r->material) {
      r->material = static_cast<KtMaterial *>(c->data);
      ki::ksa::claim(c);
    } else if (c->id == kShaderTag && spaces < 2) {
      r->space[spaces++] = static_cast<KtShader *>(c->data);
      ki::ksa::claim(c);
    }
  });
}

KtStatus element_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  TrVars *v = vars();
  auto give = ar<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!v || !give) return kFail;
  const std::lock_guard hold(v->lock);
  KtSimpleTree *r = record_take(*v);
  if (!r) return kNoMemory;
  const char *name = nullptr;
  KtStatus s = read_attributes(e, r, &name) ? 0 : 2;
  // The kind is checked before anything is taken: an unknown kind leaves every
  // sub-element with the archive.
  if (!s && !kind_find(*v, name)) s = 2;
  if (!s) {
    take_parts(e, r);
    s = adopt_kind(*v, r, name);
  }
  if (!s) s = give(e, r);
  if (s) record_release(*v, r);
  return s;
}

void element_destroy(_KtKSAObject *record) {
  TrVars *v = vars();
  if (!v || !record || !record->data) return;
  const std::lock_guard hold(v->lock);
  record_release(*v, static_cast<KtSimpleTree *>(record->data));
  record->data = nullptr;
}

}  // namespace

KtStatus binary_write(KtPrim *, void *data, void *stream) {
  auto *r = static_cast<KtSimpleTree *>(data);
  auto write = ki::value_call(kDataWrite);
  if (!r || !r->type) return kRefused;
  if (!write) return kFail;
  const KtFloat scale = static_cast<KtFloat>(r->scale), theta = static_cast<KtFloat>(r->theta);
  KtStatus s = write(KI_DATA_OBJECT_FLOAT, &scale, stream);
  s |= write(KI_DATA_OBJECT_FLOAT, &theta, stream);
  s |= write(KI_DATA_OBJECT_POINT, r->position, stream);
  s |= write(KI_DATA_OBJECT_BOUNDS, r->bounds, stream);
  s |= write(kTransformObject, &r->transform, stream);
  s |= write(kMaterialObject, &r->material, stream);
  s |= write(kShaderObject, &r->space[0], stream);
  s |= write(kShaderObject, &r->space[1], stream);
  return s | write(KI_DATA_OBJECT_STRING, r->type->name, stream);
}

KtStatus binary_read(KtPrim *, void **data, void *stream) {
  TrVars *v = vars();
  if (!v || !data) return kFail;
  const std::lock_guard hold(v->lock);
  KtSimpleTree *r = record_take(*v);
  if (!r) return kNoMemory;
  char *name = nullptr;
  KtStatus s = read_fields(r, stream, &name);
  if (!KI_FAILED(s)) s |= adopt_kind(*v, r, name);
  KiDeallocate(name);
  if (KI_FAILED(s) || (s & 2u)) {
    // A material read without a kind to take it is the reader's to let go.
    if (r->material && !r->type) KiMaterialDestroy(r->material);
    r->material = nullptr;
    record_release(*v, r);
    return s | kFail;
  }
  *data = r;
  return s;
}

KtStatus archive_write(KtPrim *, void *data, void *writer, void *) {
  auto nested = ar<decltype(&KsKSAInterpreterWrite)>(kArInterpreterWrite);
  if (!nested) return kRefused;
  return nested(KI_TREE_TAG, static_cast<KcWriter *>(writer), 0, 0, data);
}

// The record the "Tree" element gave becomes the primitive's data.
KtStatus archive_read(KtPrim *p, void *, void *child) {
  auto *c = static_cast<_KtKSAObject *>(child);
  if (!p || !c || c->id != KI_TREE_TAG || !c->data) return kFail;
  void *record = c->data;
  const _data value = ki::data_ptr(&record);
  const KtStatus s = KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_PROCDATA, &value);
  if (s == 0) c->data = nullptr;
  return s;
}

KtStatus declare_element(TrVars &v) {
  auto declare = reinterpret_cast<decltype(&KsKSAInterpreterDeclare)>(v.archive[kArDeclare]);
  auto attribute = reinterpret_cast<decltype(&KsKSAInterpreterDeclareAttribute)>(v.archive[kArDeclareAttribute]);
  if (!declare || !attribute) return 2;
  KcTagIntBase *i = declare(KI_TREE_TAG, "Tree", KI_TREE_ARCHIVE_VERSION, nullptr, element_read, element_write,
                            element_destroy, nullptr, nullptr, nullptr);
  if (!i) return 2;
  return attribute(i, kAttrScale, "scale", KI_TYPE_FLOAT) | attribute(i, kAttrTheta, "theta", KI_TYPE_FLOAT) |
         attribute(i, kAttrPosition, "position", KI_TYPE_POINT) | attribute(i, kAttrType, "type", KI_TYPE_STRING);
}

}  // namespace tr
