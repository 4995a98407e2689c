// Typed values (data object 25) and arrays (data object 0x800000): their coders,
// and the release of what a value read from a stream owns.

#include "lo_internal.h"
#include "lo_scene.h"

namespace {

constexpr KtNat32 kPrimitive = KI_DATA_OBJECT_PRIMITIVE;
constexpr KtBitfield kWriteShaders = 1u;   // bit 0 of control 0x70000A

KtDataObject *typed_value_desc(void) { return ks_lo_lookup(KI_DATA_OBJECT_DATA); }

// An atom or a string inside a typed value: its body only, without type word.
KtStatus atom_write(KtNat32 id, void *value, KtObjectStream *s) {
  KtDataObject *a = ks_lo_lookup(id);
  return a ? ks_lo_body_write(typed_value_desc(), a, id, value, s) : lo::kFail;
}

KtStatus atom_read(KtNat32 id, void *value, KtObjectStream *s) {
  KtDataObject *a = ks_lo_lookup(id);
  if (!a) return lo::kFail;
  KtNat32 size = 0, version = 0;
  ks_lo_stream_object_details(s, id, &size, &version);
  return ks_lo_body_read(typed_value_desc(), a, id, value, version, s);
}

KtNat32 stride_of(KtNat32 element_type, const KtDataObject *e) {
  return (element_type & lo::kRef) ? KtNat32(sizeof(void *)) : e->memory_size;
}

KtDataObject *element_desc(KtNat32 element_type) {
  const KtNat32 id = element_type & lo::kIdMask;
  return id >= lo::kIdArray ? ks_lo_array_desc() : ks_lo_lookup(id);
}

}  // namespace

void ks_lo_value_release(KtNat32 type, void *value);

/* ---- typed values ----------------------------------------------------------------------------------- */

KtStatus ks_lo_write_data(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto *d = static_cast<_data *>(value);
  if (!d) return lo::kFail;
  KtDataObject *self = typed_value_desc();
  KtStatus st = ks_lo_write_word(s, d->type);
  if (st) return st;
  switch (d->type) {
    case KI_TYPE_NULL:
    case KI_TYPE_FUNC: return 0;
    case KI_TYPE_INT32:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD: return atom_write(KI_DATA_OBJECT_INT32, &d->value.int32, s);
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM: return atom_write(KI_DATA_OBJECT_NAT32, &d->value.nat32, s);
    case KI_TYPE_FLOAT: return atom_write(KI_DATA_OBJECT_FLOAT, &d->value.flt, s);
    case KI_TYPE_DOUBLE: return atom_write(KI_DATA_OBJECT_DOUBLE, &d->value.dbl, s);
    case KI_TYPE_COLOUR: return KsDataObjectWrite(self, KI_DATA_OBJECT_COLOUR, &d->value.colour, s);
    case KI_TYPE_VECTOR: return KsDataObjectWrite(self, KI_DATA_OBJECT_VECTOR, &d->value.vector, s);
    case KI_TYPE_POINT: return KsDataObjectWrite(self, KI_DATA_OBJECT_POINT, &d->value.point, s);
    case KI_TYPE_STRING: return atom_write(KI_DATA_OBJECT_STRING, d->value.string, s);
    case KI_TYPE_POINTER: {
      // No address goes into a stream: the word is 0, or the id of the object that follows.
      const KtNat32 id = s->pointer_id;
      s->pointer_id = 0;
      return ks_lo_write_word(s, id);
    }
    case KI_TYPE_BOUNDS: return KsDataObjectWrite(self, KI_DATA_OBJECT_BOUNDS, d->value.floats, s);
    case KI_TYPE_SHADER: {
      LoContext *c = ks_lo_context();
      void *shader = (c && (c->shader_flags & kWriteShaders)) ? d->value.ptr : nullptr;
      return KsDataObjectWrite(self, KI_DATA_OBJECT_SHADER | lo::kRef, &shader, s);
    }
    case KI_TYPE_PRIM: return KsDataObjectWrite(self, kPrimitive | lo::kRef | lo::kCompressed, &d->value.ptr, s);
    default: return lo::kWarn;  // no stream form: the value is left out
  }
}

KtStatus ks_lo_read_data(KtNat32, KtNat32, void *value, KtNat32, KtObjectStream *s) {
  auto *d = static_cast<_data *>(value);
  if (!d) return lo::kFail;
  std::memset(d, 0, sizeof *d);
  KtDataObject *self = typed_value_desc();
  KtNat32 code = 0;
  KtStatus st = ks_lo_read_word(s, &code);
  if (st) return st;
  switch (code) {
    case KI_TYPE_NULL:
    case KI_TYPE_FUNC: break;
    case KI_TYPE_INT32:
    case KI_TYPE_BOOLEAN:
    case KI_TYPE_BITFIELD: st = atom_read(KI_DATA_OBJECT_INT32, &d->value.int32, s); break;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM: st = atom_read(KI_DATA_OBJECT_NAT32, &d->value.nat32, s); break;
    case KI_TYPE_FLOAT: st = atom_read(KI_DATA_OBJECT_FLOAT, &d->value.flt, s); break;
    case KI_TYPE_DOUBLE: st = atom_read(KI_DATA_OBJECT_DOUBLE, &d->value.dbl, s); break;
    case KI_TYPE_COLOUR: st = KsDataObjectRead(self, KI_DATA_OBJECT_COLOUR, &d->value.colour, s); break;
    case KI_TYPE_VECTOR: st = KsDataObjectRead(self, KI_DATA_OBJECT_VECTOR, &d->value.vector, s); break;
    case KI_TYPE_POINT: st = KsDataObjectRead(self, KI_DATA_OBJECT_POINT, &d->value.point, s); break;
    case KI_TYPE_STRING: st = atom_read(KI_DATA_OBJECT_STRING, &d->value.string, s); break;
    case KI_TYPE_POINTER: {
      // No address comes out of a stream: the value reads as null, noted as skipped.
      KtNat32 word = 0;
      st = ks_lo_read_word(s, &word);
      if (st) return st;
      s->pointer_id = word;
      d->type = KI_TYPE_POINTER;
      return lo::kWarn;
    }
    case KI_TYPE_BOUNDS: st = KsDataObjectRead(self, KI_DATA_OBJECT_BOUNDS, d->value.floats, s); break;
    case KI_TYPE_SHADER:
      st = KsDataObjectRead(self, KI_DATA_OBJECT_SHADER | lo::kRef, &d->value.ptr, s);
      // The reference a back reference took is dropped again: the value only names the shader.
      if (!KI_FAILED(st)) ks_lo_shader_decrement_reference(static_cast<struct _KtShader *>(d->value.ptr), 1);
      break;
    case KI_TYPE_PRIM: st = KsDataObjectRead(self, kPrimitive | lo::kRef, &d->value.ptr, s); break;
    default: return lo::kWarn;  // a type this reader cannot hold: read as nothing
  }
  if (KI_FAILED(st)) {
    if (code == KI_TYPE_STRING) KiDeallocate(d->value.string);
    std::memset(d, 0, sizeof *d);
    return st;
  }
  d->type = code;
  return st;
}

/* ---- arrays ------------------------------------------------------------------------------------------ */

KtStatus ks_lo_array_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto *a = static_cast<KtDataObjectArray *>(value);
  if (!a) return lo::kFail;
  const KtNat32 et = a->type & (lo::kIdMask | lo::kRef);
  KtDataObject *e = element_desc(et);
  if (!e) return lo::kFail;
  const KtNat32 stride = stride_of(et, e);
  if (stride == 0 || (a->count && !a->data)) return lo::kFail;
  KtStatus st = ks_lo_write_word(s, et);
  if (!st) st = ks_lo_write_word(s, a->count);
  if (st) return st;
  KtDataObject *self = ks_lo_array_desc();
  auto *at = static_cast<unsigned char *>(a->data);
  for (KtNat32 k = 0; k < a->count; ++k) {
    st |= ks_lo_raw_write(self, e, et, at + size_t(k) * stride, s, false);
    if (KI_FAILED(st)) return st;
  }
  return st;
}

KtStatus ks_lo_array_read(KtNat32, KtNat32 type, void *value, KtNat32, KtObjectStream *s) {
  auto *a = static_cast<KtDataObjectArray *>(value);
  if (!a) return lo::kFail;
  std::memset(a, 0, sizeof *a);
  const KtNat32 wanted = (type & lo::kIdMask) - lo::kIdArray;  // 0: any element type
  KtNat32 et = 0, count = 0;
  KtStatus st = ks_lo_read_word(s, &et);
  if (st) return st;
  if ((et & ~(lo::kIdMask | lo::kRef)) || (wanted && (et & lo::kIdMask) != wanted)) return lo::kFail;
  KtDataObject *e = element_desc(et);
  if (!e) return lo::kFail;
  const KtNat32 stride = stride_of(et, e);
  if (stride == 0) return lo::kFail;
  if ((st = ks_lo_read_word(s, &count))) return st;
  a->type = et;
  if (count == 0) return 0;
  // Every element takes at least one word of the stream.
  const uint64_t bytes = uint64_t(count) * stride;
  if (!ks_lo_may_allocate(s, bytes, uint64_t(count) * 4)) return lo::kFail;
  KtDataObject *self = ks_lo_array_desc();
  auto *data = static_cast<unsigned char *>(self->allocator(static_cast<KtNat32>(bytes)));
  if (!data) return lo::kNoMemory;
  if (!ks_lo_is_default_allocator(self->allocator)) std::memset(data, 0, bytes);
  KtNat32 size = 0, version = 0;
  ks_lo_stream_object_details(s, e->id, &size, &version);
  for (KtNat32 k = 0; k < count; ++k) {
    const KtStatus r = ks_lo_raw_read(self, e, et, false, size, version, data + size_t(k) * stride, s);
    st |= r;
    if (KI_FAILED(r)) {
      a->count = count;
      a->data = data;
      ks_lo_value_release(lo::kIdArray, a);
      return st;
    }
  }
  a->count = count;
  a->data = data;
  return st;
}

/* ---- releasing what a value read owns ------------------------------------------------------------------ */

// Frees the strings, arrays and typed-value strings a value read from a stream
// owns, and the references an array holds to counted objects; other objects read
// by reference belong to whoever holds them.
void ks_lo_value_release(KtNat32 type, void *value) {
  if (!value) return;
  if (type & lo::kRef) {
    KtDataObject *d = element_desc(type);
    void **slot = static_cast<void **>(value);
    if (d && d->ref_generator && *slot) d->deallocator(*slot);
    *slot = nullptr;
    return;
  }
  const KtNat32 id = type & lo::kIdMask;
  if (KtDataObject *d = id < lo::kIdArray ? ks_lo_lookup(id) : nullptr; d && (d->flags & lo::kFlagSelfCreating)) {
    // A value that makes itself is read into the caller's pointer: the object goes.
    void **slot = static_cast<void **>(value);
    if (*slot && d->deallocator) d->deallocator(*slot);
    *slot = nullptr;
    return;
  }
  if (id == KI_DATA_OBJECT_STRING || id == KI_DATA_OBJECT_WSTRING) {
    void **text = static_cast<void **>(value);
    KiDeallocate(*text);
    *text = nullptr;
  } else if (id == KI_DATA_OBJECT_DATA) {
    auto *d = static_cast<_data *>(value);
    if (d->type == KI_TYPE_STRING) KiDeallocate(d->value.string);
    std::memset(d, 0, sizeof *d);
  } else if (id >= lo::kIdArray) {
    auto *a = static_cast<KtDataObjectArray *>(value);
    if (KtDataObject *e = a->data ? element_desc(a->type) : nullptr) {
      const KtNat32 stride = stride_of(a->type, e);
      const bool elements = !(a->type & lo::kRef) || e->ref_generator;
      for (KtNat32 k = 0; elements && k < a->count; ++k)
        ks_lo_value_release(a->type, static_cast<unsigned char *>(a->data) + size_t(k) * stride);
    }
    KiDataObjectDeallocateArray(a);
  }
}
