// Transform objects: creation, copies, the creator's destroy, holders' references,
// reset, update, invert, concatenation and its flag algebra, the type word, the
// matrix, debug output, and the identity class.

#include <cstdio>

#include "kiksaio.h"
#include "xf_internal.h"

// Starts null, before there is any module state. The functions below ask ks_xf_state() on entry
// when they need a store or the identity class, and refuse the call when it answers null.
std::atomic<KtXfState *> g_ks_xf_state{nullptr};
std::atomic<KtDouble> g_ks_xf_tolerance{kXfDefaultTolerance};

namespace {

/* ---- the identity class ------------------------------------------------------------------ */

KtStatus identity_nothing(KtTransform) { return 0; }
// Null is a fair answer here because an identity transform has no data, and KsCopyTransform and
// KsConcatenateTransforms call a class's copy only when the source's data is not null.
void *identity_copy(KtTransform) { return nullptr; }
// KiTransformGetMatrix answers for the identity kind before it asks the class, so this refusal
// concerns only calls made through the class record.
KtStatus identity_get_matrix(KtTransform, KtDouble **, KtDouble **) { return kXfBad; }
// State 0 means nothing changed, and the version stays 1, the same answer KiTransformUpdate gives
// for null and identity transforms.
KtInt32 identity_update(KtTransform, KtNat32 *version) {
  if (version) *version = 1;
  return 0;
}

// The release of the last reference: unknown archive content, the class's data, the object.
KtStatus free_object(KtXfState *s, KtTransform t) {
  // Status values are OR-ed together so that a failure in one step does not keep the later ones
  // from running.
  KtStatus status = 0;
  if (t->unknown) {
    using DestroyUnknown = decltype(&KsKSADestroyUnknownData);
    // The function comes from a slot of the state's archive table, which may be empty. The cast is
    // unchecked, so the slot must hold a function with exactly the signature of
    // KsKSADestroyUnknownData.
    if (auto destroy = reinterpret_cast<DestroyUnknown>(s->archive[XF_AR_DESTROY_UNKNOWN]))
      status |= destroy(static_cast<KcUnknownElement *>(t->unknown));
    t->unknown = nullptr;
  }
  // The class's destroy must run while cls and data are still in place: a procedural class reads
  // both to find the user data and its destroy call-back.
  status |= t->cls->destroy(t);
  t->data = nullptr;
  ks_xf_set_class(t, nullptr);
  t->~_KtTransform();
  // The memory goes back to the store last, after the destructor; t must not be touched from here
  // on.
  status |= KiFreeListDeallocate(s->transforms, t);
  return status;
}

}  // namespace

// Names longer than the record's array are cut to fit and remain terminated; a null name becomes
// an empty one.
void ks_xf_class_name(_KtTransformClass *c, const char *name) {
  std::snprintf(c->name, sizeof c->name, "%s", name ? name : "");
}

void ks_xf_fill_identity_class(_KtTransformClass *c) {
  // Clears the whole record, so that a member not assigned below, such as read or write, is null
  // and not left over.
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  ks_xf_class_name(c, "ks:identity-transform");
  c->destroy = identity_nothing;
  c->copy = identity_copy;
  c->get_matrix = identity_get_matrix;
  c->invert = identity_nothing;
  c->initialise = identity_nothing;
  c->update = identity_update;
  c->terminate = identity_nothing;
  c->debug = identity_nothing;
  // Never reached through the class (the public functions treat identity themselves);
  // the public functions stand in so that a call through the record is still right.
  c->point = KiTransformPoint;
  c->vector = KiTransformVector;
  c->normal = KiTransformNormal;
  c->plane_equation = KiTransformPlaneEquation;
  c->hpoint = KiTransformHPoint;
  c->bounds = KiTransformBounds;
  c->inverse_point = KiTransformInversePoint;
  c->inverse_normal = KiTransformInverseNormal;
  c->double_point = KiTransformDoublePoint;
  c->double_vector = KiTransformDoubleVector;
  c->double_normal = KiTransformDoubleNormal;
  c->double_plane_equation = KiTransformDoublePlaneEquation;
  c->double_hpoint = KiTransformDoubleHPoint;
  c->inverse_double_point = KiTransformInverseDoublePoint;
  c->inverse_double_normal = KiTransformInverseDoubleNormal;
  c->kind = KI_TRANSFORM_KIND_IDENTITY;
  c->archive_tag = -1;
}

// Gives the caller a reference of its own, to be given back with KsDeallocateTransform. A
// builder's temporary cannot be counted, so the holder gets a real copy and the result then
// differs from t. Null comes back for a null t, but also when that copy fails; KiTransformAssign
// tells the two apart by looking at t again.
KtTransform ks_xf_hold(KtTransform t) {
  if (!t) return nullptr;
  if (ks_xf_is_temporary(t)) return KsCopyTransform(t);
  t->refs.fetch_add(1, std::memory_order_relaxed);
  return t;
}

/* ---- objects -------------------------------------------------------------------------------- */

KI_API KtTransform KsAllocateTransform(void) {
  // A new transform is an identity with one reference, the creator's. Its cls is set from the
  // start because the other functions read t->cls->kind without testing cls for null.
  KtXfState *s = ks_xf_state();
  if (!s || !s->transforms) return nullptr;
  void *p = KiFreeListAllocate(s->transforms);
  if (!p) return nullptr;
  // The store hands out raw memory, so the object is constructed in place; free_object runs the
  // matching destructor by hand.
  auto *t = new (p) _KtTransform;
  t->cls = &s->identity_class;
  t->data = nullptr;
  t->refs.store(1, std::memory_order_relaxed);
  t->flags = 0;
  t->unknown = nullptr;
  return t;
}

KI_API KtTransform KiTransformCreate(void) { return KsAllocateTransform(); }

KI_API KtStatus KsDeallocateTransform(KtTransform t) {
  // Without the module its store, and every transform in it, has gone.
  KtXfState *s = ks_xf_state();
  if (!t || !s) return kXfBad;
  // A builder's temporary (count 0) belongs to its thread and is never released.
  if (ks_xf_is_temporary(t)) return kXfBad;
  // fetch_sub returns the count before the decrement. With two references the first call sees 2
  // and returns 0, the second sees 1 and frees the object. The acquire-release order lets the
  // freeing thread see what other holders wrote before they let go.
  if (t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  return free_object(s, t);
}

// Makes a separate object with a count of 1, whatever the count of the source. The class decides
// in its copy function whether the data is duplicated or shared. The unknown archive content is
// not taken along.
KI_API KtTransform KsCopyTransform(KtTransform source) {
  if (!source) return nullptr;
  KtTransform t = KsAllocateTransform();
  if (!t) return nullptr;
  void *data = nullptr;
  if (source->data) {
    data = source->cls->copy(source);
    // A copy that could not get its data is no copy: give it up rather than hand
    // out a transform that silently maps differently.
    if (!data) {
      // t still has the identity class at this point, so releasing it does not run the source
      // class's destroy on data that was never obtained.
      KsDeallocateTransform(t);
      return nullptr;
    }
  }
  ks_xf_set_class(t, source->cls);
  t->data = data;
  // The destroyed mark belongs to the source's creator; a copy has a creator of its own, who must
  // still be able to destroy it.
  t->flags = static_cast<KtNat16>(source->flags & ~KI_TRANSFORM_FLAG_DESTROYED);
  return t;
}

KI_API KtTransform KiTransformCopy(KtTransform t) { return KsCopyTransform(t); }

// Gives up the creator's reference, once. While other holders keep the object alive, the flag
// makes a second destroy fail instead of taking a reference that belongs to one of them.
KI_API KtStatus KiTransformDestroy(KtTransform t) {
  if (!t || (t->flags & KI_TRANSFORM_FLAG_DESTROYED) || ks_xf_is_temporary(t)) return kXfBad;
  // Set before the release, since the object may no longer exist afterwards.
  t->flags |= KI_TRANSFORM_FLAG_DESTROYED;
  return KsDeallocateTransform(t);
}

KI_API KtStatus KiTransformAssign(KtTransform *slot, KtTransform t) {
  if (!slot) return kXfBad;
  if (*slot == t) return 0;
  // The new reference is taken before the old one is dropped, so a failed copy leaves the slot as
  // it was.
  KtTransform held = ks_xf_hold(t);
  if (t && !held) return kXfNoMemory;
  KtTransform old = *slot;
  *slot = held;
  if (old) KsDeallocateTransform(old);
  return 0;
}

KI_API KtStatus KiTransformSetType(KtTransform, KtNat32) { return kXfBad; }

KI_API KtNat32 KiTransformGetType(KtTransform t) {
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) return 0;
  // The type word is the flags with the kind added, without the destroyed mark, which concerns
  // ownership and not the mapping.
  return (static_cast<KtNat32>(t->flags) & ~KtNat32{KI_TRANSFORM_FLAG_DESTROYED}) |
         static_cast<KtNat32>(t->cls->kind);
}

KI_API KtStatus KiTransformGetMatrix(KtTransform t, KtMatrix out) {
  if (!out) return kXfBad;
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) return KiMatrixSetIdentity(out);
  KtDouble *m = nullptr;
  // The class hands out a pointer to a matrix, which is copied below. The inverse is not wanted,
  // so a class's get_matrix, and through proc_get_matrix the application's call-back, must accept
  // null as its last argument.
  KtStatus s = t->cls->get_matrix(t, &m, nullptr);
  if (KI_FAILED(s)) return s;
  if (!m) return kXfBad;
  std::memcpy(out, m, sizeof(KtMatrix));
  return 0;
}

// Turns t into an identity in place: its address, its references and the destroyed mark stay, so
// all holders see the change. The old class's destroy has to come first, as it needs cls and data.
KI_API KtStatus KsIdentityTransformation(KtTransform t) {
  if (!t || ks_xf_is_temporary(t)) return kXfBad;
  KtXfState *s = ks_xf_state();
  if (!s) return kXfBad;
  KtStatus status = t->cls->destroy(t);
  if (KI_FAILED(status)) return status;
  ks_xf_set_class(t, &s->identity_class);
  t->data = nullptr;
  t->flags &= KI_TRANSFORM_FLAG_DESTROYED;
  return 0;
}

KI_API KtStatus KiTransformReset(KtTransform t) {
  if (t && t->cls->kind != KI_TRANSFORM_KIND_IDENTITY) KsIdentityTransformation(t);
  return 0;
}

KI_API KtNat32 KiTransformUpdate(KtTransform t) {
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) return 1;
  KtNat32 version = 1;
  KtInt32 state = t->cls->update(t, &version);
  // State 2 is a failed update: it is recorded in the flags and reported as version 0.
  if (state == 2) {
    t->flags |= KI_TRANSFORM_FLAG_UPDATE_FAILED;
    return 0;
  }
  return version;
}

KI_API KtStatus KiTransformInvert(KtTransform t) {
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) return 0;
  return t->cls->invert(t);
}

/* ---- concatenation ------------------------------------------------------------------------- */

KI_API KtNat16 KsTransformConcatenateFlags(KtNat16 a, KtNat16 b) {
  // Exclusive or, because two mirrorings cancel: mirrored with mirrored gives not mirrored, and
  // mirrored with plain gives mirrored.
  KtNat32 mirror = (KtNat32{a} ^ KtNat32{b}) & KI_TRANSFORM_FLAG_MIRRORED;
  KtNat32 ca = a & 0x0FF0u, cb = b & 0x0FF0u;
  // This field is compared as a number and the larger value wins. For 0x0040 and 0x0010 the result
  // is 0x0040, where OR would give 0x0050, a value neither input had.
  KtNat32 general = ca > cb ? ca : cb;
  KtNat32 ored = (KtNat32{a} | KtNat32{b}) & (kXfCarried | KI_TRANSFORM_FLAG_UPDATE_FAILED);
  return static_cast<KtNat16>(mirror | general | ored);
}

KI_API KtStatus KsConcatenateTransforms(KtTransform a, KtTransform b) {
  if (!b || b->cls->kind == KI_TRANSFORM_KIND_IDENTITY) return 0;
  if (!a || ks_xf_is_temporary(a)) return kXfBad;
  // The destroyed mark tells whether a's creator has let go, so it is kept aside and put back
  // whatever b contributes.
  const KtNat16 destroyed = a->flags & KI_TRANSFORM_FLAG_DESTROYED;
  ks_xf_bounds_reset();

  if (a->cls->kind == KI_TRANSFORM_KIND_IDENTITY) {
    // a becomes a copy of b; the data is copied first so that a failure changes nothing.
    void *data = nullptr;
    if (b->data) {
      data = b->cls->copy(b);
      if (!data) return kXfNoMemory;
    }
    a->cls->destroy(a);  // the identity class holds nothing
    a->flags = static_cast<KtNat16>((b->flags & ~KI_TRANSFORM_FLAG_DESTROYED) | destroyed);
    ks_xf_set_class(a, b->cls);
    a->data = data;
    return 0;
  }

  // Worked out from both flag words before a's data changes, and stored only after success.
  const KtNat16 combined = KsTransformConcatenateFlags(a->flags, b->flags);
  KtStatus s;
  if (a->cls->kind == KI_TRANSFORM_KIND_LINEAR && b->cls->kind == KI_TRANSFORM_KIND_LINEAR)
    s = KsLinearTransformConcatenate(ks_xf_linear(a), ks_xf_linear(b));
  else
    s = KsTransformListConcatenate(a, b);
  if (KI_FAILED(s)) return s;
  a->flags = static_cast<KtNat16>(combined | destroyed);
  return 0;
}

KI_API KtStatus KiTransformConcatenate(KtTransform a, KtTransform b) {
  if (!b) return 0;
  if (!a) return kXfBad;
  KtStatus s = KsConcatenateTransforms(a, b);
  if (KI_FAILED(s)) return s;
  // Tested again after the concatenation.
  if (a->cls->kind == KI_TRANSFORM_KIND_LINEAR) {
    KtNat32 version = 0;
    a->cls->update(a, &version);  // re-analysis: a product that is the identity becomes one
  }
  return 0;
}

/* ---- debug ------------------------------------------------------------------------------------ */

KtStatus ks_xf_debug_string(KtTransform t) {
  // Indexed by the kind's number; a kind outside 0 to 3 prints as '?'.
  static constexpr char kKind[4] = {'I', 'L', 'P', 'G'};
  // Letters repeat, so the position decides the meaning: 'R' in the first group is orthogonal, in
  // the second mirrored. Kind 1 with the affine and mirrored flags gives "L#-A--#R---".
  const KtNat16 f = t->flags;
  char text[12];
  KtInt32 kind = t->cls->kind;
  text[0] = (kind >= 0 && kind < 4) ? kKind[kind] : '?';
  text[1] = '#';
  text[2] = (f & KI_TRANSFORM_FLAG_ORTHOGONAL) ? 'R' : '-';
  text[3] = (f & KI_TRANSFORM_FLAG_AFFINE) ? 'A' : '-';
  text[4] = (f & KI_TRANSFORM_FLAG_PROJECTIVE) ? 'P' : '-';
  text[5] = (f & KI_TRANSFORM_FLAG_SINGULAR) ? 'N' : '-';
  text[6] = '#';
  text[7] = (f & KI_TRANSFORM_FLAG_MIRRORED) ? 'R' : '-';
  text[8] = (f & kXfCarried) ? 'T' : '-';
  text[9] = (f & KI_TRANSFORM_FLAG_DESTROYED) ? 'D' : '-';
  text[10] = (f & KI_TRANSFORM_FLAG_UPDATE_FAILED) ? 'I' : '-';
  text[11] = '\0';
  ki::diagnostic(kXfDebugSeverity, 366, KI_MODULE_XFORM, static_cast<const char *>(text),
                 static_cast<KtInt32>(t->refs.load(std::memory_order_relaxed)));
  return 0;
}

KI_API KtStatus KsDebugTransformHeader(KtTransform t) {
  ki::diagnostic(kXfDebugSeverity, 386, KI_MODULE_XFORM, static_cast<const void *>(t));
  return 0;
}

KI_API KtStatus KsDebugTransform(KtTransform t) {
  // Comes before the null test, so that a null transform still leaves a line in the output.
  KsDebugTransformHeader(t);
  if (!t) return 0;
  ks_xf_debug_string(t);
  return t->cls->debug(t);
}

KI_API KtStatus KiTransformDebug(KtTransform t) { return KsDebugTransform(t); }

KI_API KtStatus KsDebugTransformMatrix(const char *caption, const KtMatrix m) {
  if (!m) return kXfBad;
  KiDiagnosticBegin(kXfDebugSeverity, 367, KI_MODULE_XFORM);
  KiDiagnosticString(caption ? caption : "");
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) KiDiagnosticDouble(m[r][c]);
  KiDiagnosticEnd();
  return 0;
}

/* ---- module steps of the object layer ------------------------------------------------------------ */

KtStatus KsInitialiseTransforms(void) {
  KtXfState *s = ks_xf_state();
  // An existing store means the step has run already; creating another would lose the first one
  // and its transforms.
  if (!s || s->transforms) return kXfBad;
  s->transforms = KiFreeListCreate(KI_FREELIST_XFORM_TRANSFORMS, sizeof(_KtTransform));
  if (!s->transforms) return kXfNoMemory;
  ks_xf_fill_identity_class(&s->identity_class);
  s->identity_ready = true;
  return 0;
}

KtStatus KsPurgeTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->transforms) return kXfBad;
  return KiFreeListPurge(s->transforms);
}

KtStatus KsTerminateTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->transforms) return kXfBad;
  KtStatus status = KiFreeListDestroy(s->transforms);
  s->transforms = nullptr;
  s->identity_ready = false;
  return status;
}
