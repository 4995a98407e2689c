// Pattern objects: one handle for the solid procedural patterns. An object holds its
// kind, the kind's record and the kind's eight functions, and forwards argument
// setting, resetting and sampling to them; index 1 changes the kind. The samplers
// build the sample record on the stack from the calling thread's shading globals.

#include <cstring>

#include "ki_antialias.h"
#include "kimemman.h"
#include "patterns/si_pattern.h"
#include "si_internal.h"

namespace {

// Gives callers one object type whose behaviour is a set of function pointers stored beside a data
// record that only those functions understand. Creating an object or changing its kind copies in a
// kind's table first and then calls that table's create, so pointers and record belong together.
// Later calls check that the record is there and hand it to the matching pointer. Sampling gathers
// the shading point and a footprint callback into one sample record; the callback runs later, in
// ks_si_pattern_footprint.
constexpr KtStatus kRefused = 2;

// The kinds built so far; roof tiles and brick bonds have no functions yet.
const _KtPattern *kind_functions(KtNat32 kind) {
  switch (kind) {
    case KI_PATTERN_WOOD: return &ks_si_wood_kind;
    case KI_PATTERN_WRAPPED_WOOD: return &ks_si_wrp_wood_kind;
    case KI_PATTERN_GRANITE: return &ks_si_granite_kind;
    default: return nullptr;
  }
}

// The kind and the eight functions of the kind; the data stays.
void install(_KtPattern *p, const _KtPattern &kind) {
  // The kind tables carry no record, so copying the whole struct would overwrite the object's own
  // pointer; it is saved and put back.
  void *data = p->data;
  *p = kind;
  p->data = data;
}

enum class Space { P, Pw };

KtStatus sample(_KtPattern *p, KtColour *colour, bool area, Space space, KtPatternTransform transform,
                void *user_data) {
  if (!p || !p->data || !colour) return kRefused;
  const SiContext *c = ks_si_context();
  // Without a context, globals or the point itself, the sample is taken at the origin instead of
  // failing.
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  // Zeroed so that samples in P carry a null transform, which ks_si_pattern_footprint reads as
  // "leave the corners alone".
  _KtPatternSample s{};
  if (space == Space::P) {
    s.point = g && g->P ? *g->P : KtPoint{0, 0, 0};
    s.footprint = KiAAContextGetSPPCoordsP;
  } else {
    const KtPoint pw = g && g->Pw ? *g->Pw : KtPoint{0, 0, 0};
    s.transform = transform;
    s.user_data = user_data;
    if (transform) transform(&s.point, &pw, user_data);
    else s.point = pw;
    s.footprint = KiAAContextGetSPPCoordsPw;
  }
  return (area ? p->sample_area : p->sample_point)(p->data, colour, &s);
}

}  // namespace

// The corners land in the same space as the sampled point, because the sample holds both the
// callback for that space and the transform used on the point. On false, count and out are
// untouched; on true the count can still be 0, when the context gave no points.
bool ks_si_pattern_footprint(const _KtPatternSample *sample, KtPoint *out, KtNat32 *count) {
  KtAAContext *ctx = KiAAContextGet();
  if (!ctx || !sample->footprint) return false;
  KtNat32 n = 0;
  KtFloat *points = nullptr;
  if (KI_FAILED(sample->footprint(ctx, &n, &points))) return false;
  if (!points) n = 0;
  // A footprint of 24 corners is cut to its first 20, the room the caller has.
  if (n > kSiFootprintCorners) n = kSiFootprintCorners;
  for (KtNat32 i = 0; i < n; ++i) {
    const KtPoint p{points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    if (sample->transform) sample->transform(&out[i], &p, sample->user_data);
    else out[i] = p;
  }
  *count = n;
  return true;
}

KtStatus ks_si_pattern_record_destroy(void *data) {
  KiDeallocate(data);
  return 0;
}

void *ks_si_pattern_record_copy(const void *data, std::size_t size) {
  if (!data) return nullptr;
  void *copy = KiAllocate(size);
  if (copy) std::memcpy(copy, data, size);
  return copy;
}

KI_API _KtPattern *KiPatternCreate(void) {
  auto *p = static_cast<_KtPattern *>(KiAllocate(sizeof(_KtPattern)));
  if (!p) return nullptr;
  // install keeps whatever data holds, so the fresh memory needs a defined value first.
  p->data = nullptr;
  install(p, ks_si_wood_kind);
  p->data = p->create();
  if (!p->data) {
    KiDeallocate(p);
    return nullptr;
  }
  return p;
}

KI_API KtStatus KiPatternDestroy(_KtPattern *pattern) {
  if (!pattern) return kRefused;
  if (pattern->data) {
    // If the record's destroy fails, the object stays allocated with its record and the caller
    // still owns it.
    const KtStatus s = pattern->destroy(pattern->data);
    if (s != 0) return s;
  }
  KiDeallocate(pattern);
  return 0;
}

KI_API _KtPattern *KiPatternCopy(_KtPattern *pattern) {
  if (!pattern) return nullptr;
  auto *p = static_cast<_KtPattern *>(KiAllocate(sizeof(_KtPattern)));
  if (!p) return nullptr;
  *p = *pattern;
  p->data = nullptr;
  if (pattern->data) {
    p->data = pattern->copy(pattern->data);
    if (!p->data) {
      KiDeallocate(p);
      return nullptr;
    }
  }
  return p;
}

KI_API KtStatus KiPatternReset(_KtPattern *pattern) {
  if (!pattern || !pattern->data || !pattern->reset) return kRefused;
  return pattern->reset(pattern->data);
}

KI_API KtStatus KiPatternSetArg(_KtPattern *pattern, KtNat32 index, const _data *value) {
  if (!pattern || !value) return kRefused;
  if (index != KI_PATTERN_ARG_KIND) return pattern->data ? pattern->set_arg(pattern->data, index, value) : kRefused;
  if (value->type != KI_TYPE_ENUM || value->value.enumeration < 1 || value->value.enumeration > 5) return kRefused;
  const KtPatternKind kind = value->value.enumeration;
  // Setting the current kind again keeps its arguments. The data test lets the same call try again
  // after an earlier create failed.
  if (kind == pattern->kind && pattern->data) return 0;
  // A kind without functions yet is refused before anything is destroyed.
  const _KtPattern *k = kind_functions(kind);
  if (!k) return kRefused;
  if (pattern->data) {
    const KtStatus s = pattern->destroy(pattern->data);
    if (s != 0) return s;
    pattern->data = nullptr;
  }
  install(pattern, *k);
  // The new record starts from create's defaults. If create fails, the object keeps the new kind
  // without a record, and calls that need one are refused until a kind is set successfully.
  pattern->data = pattern->create();
  return pattern->data ? 0 : kRefused;
}

KI_API KtStatus KiPatternGetArg(_KtPattern *pattern, KtNat32 index, _data *value) {
  if (!pattern || !value) return kRefused;
  if (index == KI_PATTERN_ARG_KIND) {
    *value = ki::data_none();
    value->type = KI_TYPE_ENUM;
    value->value.enumeration = pattern->kind;
    return 0;
  }
  return pattern->data ? pattern->get_arg(pattern->data, index, value) : kRefused;
}

KI_API KtStatus KiPatternSamplePoint(_KtPattern *pattern, KtColour *colour) {
  return sample(pattern, colour, false, Space::P, nullptr, nullptr);
}

KI_API KtStatus KiPatternSampleArea(_KtPattern *pattern, KtColour *colour) {
  return sample(pattern, colour, true, Space::P, nullptr, nullptr);
}

KI_API KtStatus KiSolidPatternSamplePointPw(_KtPattern *pattern, KtColour *colour, KtPatternTransform transform,
                                            void *user_data) {
  return sample(pattern, colour, false, Space::Pw, transform, user_data);
}

KI_API KtStatus KiSolidPatternSampleAreaPw(_KtPattern *pattern, KtColour *colour, KtPatternTransform transform,
                                           void *user_data) {
  return sample(pattern, colour, true, Space::Pw, transform, user_data);
}
