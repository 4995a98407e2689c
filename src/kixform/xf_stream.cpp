// The object-stream form of transforms: object type 0xf0001 with its encode,
// decode, allocate, deallocate and reference generator, the write and read
// operations of the linear, list and procedural classes, the primitive
// property's stream call-backs, and the declaration of the type at update.
//
// A transform is a type word (the flags without 0x4000, ORed with the kind) and
// the kind's data, each a record of the object streams. Transforms are shared:
// one referenced twice on a stream is written once and read back once.

#include "ki_object_type.hpp"
#include "kigeom.h"
#include "xf_internal.h"

struct KtObjectStream;

namespace {

constexpr KtNat32 kObjectType = 0xF0001u;
constexpr KtNat32 kObjectVersion = 2;
constexpr KtNat32 kValueWord = 2;       // a 32-bit unsigned word
constexpr KtNat32 kValueString = 6;     // a string
constexpr KtNat32 kValueMatrix = 19;    // sixteen doubles, row after row
constexpr KtNat32 kTransformRef = 0x10F0001u;
constexpr KtNat32 kKindMask = 3u;
constexpr KtNat32 kStreamWriteId = 0x700004u, kStreamReadId = 0x700005u;  // KiDataObjectWrite, KiDataObjectRead

// The object streams' functions, called with their own types (the stream record
// stays opaque here).
using StreamFn = KtStatus (*)(KtNat32 type, void *value, KtObjectStream *stream);

StreamFn stream_write() {
  KtXfState *s = ks_xf_state();
  return s ? reinterpret_cast<StreamFn>(s->stream_write) : nullptr;
}

StreamFn stream_read() {
  KtXfState *s = ks_xf_state();
  return s ? reinterpret_cast<StreamFn>(s->stream_read) : nullptr;
}

/* ---- transforms being decoded ------------------------------------------------------------------------
 * A list may not hold a transform whose decoding has not ended: such a member
 * (a reference back to an enclosing transform) would make the list contain
 * itself. */
struct Decoding {
  KtTransform t;
  Decoding *outer;
};
thread_local Decoding *t_decoding = nullptr;
// The status of the last class read operation of this thread (they answer data only).
thread_local KtStatus t_read_status = 0;

bool being_decoded(KtTransform t) {
  for (const Decoding *d = t_decoding; d; d = d->outer)
    if (d->t == t) return true;
  return false;
}

/* ---- class operations ------------------------------------------------------------------------------------- */

KtStatus linear_write(KtTransform t, void *stream) {
  StreamFn w = stream_write();
  KtXfLinear *d = ks_xf_linear(t);
  if (!w || !d) return kXfUnsupported;
  return w(kValueMatrix, d->matrix, static_cast<KtObjectStream *>(stream));
}

void *linear_read(KtTransform, void *stream) {
  KtXfState *s = ks_xf_state();
  StreamFn r = stream_read();
  if (!s || !r) {
    t_read_status = kXfUnsupported;
    return nullptr;
  }
  KtXfLinear *d = ks_xf_linear_new();
  if (!d) {
    t_read_status = kXfNoMemory;
    return nullptr;
  }
  const KtStatus st = r(kValueMatrix, d->matrix, static_cast<KtObjectStream *>(stream));
  if (KI_FAILED(st)) {
    KiFreeListDeallocate(s->linear, d);
    t_read_status = st;
    return nullptr;
  }
  KtBoolean mirrored = 0;
  KsAnalyseLinearTransform(d->matrix, d->inverse, &d->scale, &mirrored);
  t_read_status = st;
  return d;
}

KtStatus list_write(KtTransform t, void *stream) {
  StreamFn w = stream_write();
  if (!w) return kXfUnsupported;
  KtStatus st = 0;
  for (auto *n = static_cast<KtXfNode *>(t->data); n && !KI_FAILED(st); n = n->next) st |= w(kTransformRef, &n->member, static_cast<KtObjectStream *>(stream));
  KtTransform end = nullptr;
  return KI_FAILED(st) ? st : st | w(kTransformRef, &end, static_cast<KtObjectStream *>(stream));
}

void *list_read(KtTransform, void *stream) {
  KtXfState *s = ks_xf_state();
  StreamFn r = stream_read();
  if (!s || !r || !s->nodes) {
    t_read_status = kXfUnsupported;
    return nullptr;
  }
  KtXfNode *first = nullptr, *last = nullptr;
  KtStatus st = 0;
  for (;;) {
    KtTransform m = nullptr;
    const KtStatus rs = r(kTransformRef, &m, static_cast<KtObjectStream *>(stream));
    st |= rs;
    if (KI_FAILED(rs)) break;
    if (!m) break;  // the end of the members
    KtXfNode *n = being_decoded(m) ? nullptr : static_cast<KtXfNode *>(KiFreeListAllocate(s->nodes));
    if (!n) {
      st |= being_decoded(m) ? kXfUnsupported : kXfNoMemory;
      KsDeallocateTransform(m);
      break;
    }
    n->member = m;
    n->next = nullptr;
    if (last)
      last->next = n;
    else
      first = n;
    last = n;
  }
  if (KI_FAILED(st)) {
    ks_xf_chain_destroy(first);
    first = nullptr;
  }
  t_read_status = st;
  return first;
}

}  // namespace

// A procedural transform is its class name and what the class's user write adds.
KtStatus ks_xf_proc_write(KtTransform t, void *stream) {
  StreamFn w = stream_write();
  if (!w) return kXfUnsupported;
  auto *c = static_cast<KtXfProcClass *>(t->cls);
  KtStatus st = w(kValueString, c->name, static_cast<KtObjectStream *>(stream));
  if (!KI_FAILED(st) && c->user_write) {
    auto *d = static_cast<KtXfProcData *>(t->data);
    st |= c->user_write(d ? d->user : nullptr, stream);
  }
  return st;
}

// Reading one back needs the user data, which no class can read back (a class has
// no user read call-back): the transform becomes the identity, and the stream
// notes what was skipped.
void *ks_xf_proc_read(KtTransform, void *stream) {
  StreamFn r = stream_read();
  char *name = nullptr;
  const KtStatus st = r ? r(kValueString, &name, static_cast<KtObjectStream *>(stream)) : kXfUnsupported;
  KiDeallocate(name);
  t_read_status = KI_FAILED(st) ? st : (st | KI_STATUS_WARNING);
  return nullptr;
}

namespace {

/* ---- the object type ------------------------------------------------------------------------------------------ */

KtStatus encode(void *value, KtObjectStream *stream) {
  auto t = static_cast<KtTransform>(value);
  StreamFn w = stream_write();
  if (!t || !w) return kXfUnsupported;
  KtNat32 word = (KtNat32{t->flags} & ~KtNat32{KI_TRANSFORM_FLAG_DESTROYED}) | static_cast<KtNat32>(t->cls->kind);
  KtStatus st = w(kValueWord, &word, stream);
  if (!KI_FAILED(st) && t->cls->write) st |= t->cls->write(t, stream);
  return st;
}

// A transform whose data cannot be read is the identity, and the failure is returned.
KtStatus decode(void *value, KtObjectStream *stream) {
  auto t = static_cast<KtTransform>(value);
  KtXfState *s = ks_xf_state();
  StreamFn r = stream_read();
  if (!t || !s || !r || ks_xf_is_temporary(t)) return kXfUnsupported;
  KsIdentityTransformation(t);
  Decoding here{t, t_decoding};
  t_decoding = &here;
  KtNat32 word = 0;
  KtStatus st = r(kValueWord, &word, stream);
  if (!KI_FAILED(st)) {
    _KtTransformClass *cls = nullptr;
    switch (word & kKindMask) {
      case KI_TRANSFORM_KIND_LINEAR: cls = &s->linear_class; break;
      case KI_TRANSFORM_KIND_PROCEDURAL: cls = &s->general_class; break;
      case KI_TRANSFORM_KIND_LIST: cls = &s->list_class; break;
      default: break;
    }
    if (cls && cls->read) {
      t_read_status = 0;
      void *data = cls->read(t, stream);
      st |= t_read_status;
      if (data) {
        ks_xf_set_class(t, cls);
        t->data = data;
        // The flags as written, but never the creator's destroy of another process.
        const KtNat16 destroyed = t->flags & KI_TRANSFORM_FLAG_DESTROYED;
        t->flags = static_cast<KtNat16>((word & ~kKindMask & 0xFFFFu & ~KtNat32{KI_TRANSFORM_FLAG_DESTROYED}) | destroyed);
      }
    } else if (cls) {
      st |= kXfUnsupported;
    }
  }
  t_decoding = here.outer;
  return st;
}

void *allocate(KtNat32) { return KsAllocateTransform(); }

KtStatus deallocate(void *object) { return KsDeallocateTransform(static_cast<KtTransform>(object)); }

// A second reference on a stream to a transform already read shares it.
void *reference(void *object) {
  auto t = static_cast<KtTransform>(object);
  if (t) t->refs.fetch_add(1, std::memory_order_relaxed);
  return t;
}

}  // namespace

/* ---- the primitive property ------------------------------------------------------------------------------------ */

// The property's reads and writes ask the object streams for their value functions
// at each call: they work as soon as that module runs, whatever this module's update
// has seen.
KtStatus ks_xf_stream_write_transform(KtTransform *slot, void *stream) {
  auto w = reinterpret_cast<StreamFn>(KiCallBackGet(kStreamWriteId));
  if (!w) return kXfUnsupported;
  KtTransform none = nullptr;
  return w(kTransformRef, slot ? slot : &none, static_cast<KtObjectStream *>(stream));
}

KtStatus ks_xf_stream_read_transform(KtTransform *out, void *stream) {
  auto r = reinterpret_cast<StreamFn>(KiCallBackGet(kStreamReadId));
  *out = nullptr;
  if (!r) return kXfUnsupported;
  return r(kTransformRef, out, static_cast<KtObjectStream *>(stream));
}

/* ---- binding ------------------------------------------------------------------------------------------------------ */

// Declares the object type and puts the classes' write and read operations in place.
KtStatus ks_xf_stream_bind(void) {
  KtXfState *s = ks_xf_state();
  if (!s) return kXfBad;
  const KtStatus st = ki::declare_object_type(kObjectType, kObjectVersion, encode, decode, allocate, deallocate, reference);
  if (KI_FAILED(st)) return st;
  s->linear_class.write = linear_write;
  s->linear_class.read = linear_read;
  s->list_class.write = list_write;
  s->list_class.read = list_read;
  return st;
}
