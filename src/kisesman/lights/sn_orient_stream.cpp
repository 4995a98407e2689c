// The placement record in the object streams: a packed word of its modes and
// content bits, then only the vectors those bits say are there.

#include "kiobject.h"
#include "lights/sn_light.h"
#include "sn_persist.h"

namespace {

// Content bits of the packed word's flags.
constexpr KtNat32 kUserScale = 0x1, kUserRotation = 0x2 | 0x4 | 0x8, kUserOffset = 0x10, kFixedBounds = 0x20,
                  kAxes = 0x40;
constexpr KtNat32 kRefreshBits = kSnOrientScale | kSnOrientRotation | kSnOrientOffset;
constexpr KtFloat kTolerance = 1e-5f;

bool near(KtFloat a, KtFloat b) { return a - b < kTolerance && b - a < kTolerance; }

// The flags as written: the stored ones without the refresh requests and axes this
// record has none of, with the content bits of the user's values.
KtNat32 content_flags(const KtSnOrientation &o) {
  KtNat32 f = o.flags & ~(kRefreshBits | kAxes | kUserScale | kUserRotation | kUserOffset);
  for (int i = 0; i < 3; ++i) {
    if (!near(o.scale[i], 0) && !near(o.scale[i], 1)) f |= kUserScale;
    if (!near(o.rotation[i], 0)) f |= 0x2u << i;
    if (!near(o.offset[i], 0)) f |= kUserOffset;
  }
  return f;
}

KtStatus vector_save(const KtFloat v[3], KtObjectStream *out) {
  KtVector w{v[0], v[1], v[2]};
  return KiDataObjectWrite(KI_DATA_OBJECT_VECTOR, &w, out);
}

KtStatus vector_restore(KtFloat v[3], KtObjectStream *in) {
  KtVector w{};
  const KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_VECTOR, &w, in);
  if (!KI_FAILED(st)) {
    v[0] = w.x;
    v[1] = w.y;
    v[2] = w.z;
  }
  return st;
}

}  // namespace

// Fixed bounds go as their size and centre.
KtStatus ks_sn_orient_save(const KtSnOrientation *o, void *stream) {
  if (!o) return kSnBad;
  auto *out = static_cast<KtObjectStream *>(stream);
  const KtNat32 flags = content_flags(*o);
  KtStatus st = ks_sn_word_save((o->type & 0xFFu) | (o->scale_type & 0xFFu) << 8 | flags << 16, stream);
  if (flags & kFixedBounds) {
    KtFloat size[3], centre[3];
    for (int i = 0; i < 3; ++i) {
      size[i] = o->bounds[3 + i] - o->bounds[i];
      centre[i] = (o->bounds[i] + o->bounds[3 + i]) * 0.5f;
    }
    st |= vector_save(size, out);
    st |= vector_save(centre, out);
  }
  if (flags & kUserScale) st |= vector_save(o->scale, out);
  if (flags & kUserRotation) st |= vector_save(o->rotation, out);
  if (flags & kUserOffset) st |= vector_save(o->offset, out);
  return st;
}

// Axes, which this record does not keep, are read and dropped.
KtStatus ks_sn_orient_restore(KtSnOrientation *o, void *stream) {
  if (!o) return kSnBad;
  auto *in = static_cast<KtObjectStream *>(stream);
  KtNat32 word = 0;
  KtStatus st = ks_sn_word_restore(&word, stream);
  if (KI_FAILED(st)) return st;
  const KtNat32 flags = word >> 16;
  o->type = word & 0xFFu;
  o->scale_type = word >> 8 & 0xFFu;
  o->flags = static_cast<KtNat16>(flags & ~kAxes);
  if (flags & kFixedBounds) {
    KtFloat size[3] = {}, centre[3] = {};
    st |= vector_restore(size, in);
    st |= vector_restore(centre, in);
    for (int i = 0; i < 3; ++i) {
      o->bounds[i] = centre[i] - size[i] * 0.5f;
      o->bounds[3 + i] = centre[i] + size[i] * 0.5f;
    }
  }
  KtFloat axis[3];
  if (flags & kAxes) st |= vector_restore(axis, in) | vector_restore(axis, in);
  if (!KI_FAILED(st) && (flags & kUserScale)) st |= vector_restore(o->scale, in);
  if (!KI_FAILED(st) && (flags & kUserRotation)) st |= vector_restore(o->rotation, in);
  if (!KI_FAILED(st) && (flags & kUserOffset)) st |= vector_restore(o->offset, in);
  return st;
}
