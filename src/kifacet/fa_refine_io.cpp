// The two stored forms of facet refinements: the object-stream record of type
// 0xD0001 and the archive element "FacetRefinement", each bound at update while its
// module runs and forgotten when it stops.
//
// The object-stream record is the ten doubles in field order, the flatness once
// more, the flag word and one word with the minimum level in its lower and the
// maximum level in its upper half. The archive element has thirteen attributes.

#include <cstddef>

#include "fa_internal.h"
#include "ki_object_type.hpp"
#include "kiksaio.h"
#include "kiobject.h"

namespace {

using namespace fa;

constexpr KtNat32 kTag = KI_FACET_REFINEMENT_TAG;
constexpr KtNat32 kObjectModule = 112, kArchiveModule = 150;
constexpr KtNat32 kValueNat32 = KI_DATA_OBJECT_NAT32, kValueDouble = KI_DATA_OBJECT_DOUBLE;
constexpr KtNat32 kDoubles = 10;

bool module_up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

// The ten doubles of a record in field order.
KtDouble *doubles(_KtFacetRefinement &r) { return &r.flatness; }
static_assert(offsetof(_KtFacetRefinement, bdy_factor) == offsetof(_KtFacetRefinement, flatness) + 9 * sizeof(KtDouble),
              "the doubles lie in field order");

// A record read from a store: not destroyed, not held by anyone but its reader.
void adopt(KtFacetRefinement *r, const _KtFacetRefinement &read) {
  const KtNat32 holders = r->refs;
  *r = read;
  r->flags &= ~kFrDestroyed;
  r->refs = holders;
}

/* ---- object streams --------------------------------------------------------------------------------------- */

using ValueFn = KtStatus (*)(KtNat32 type, void *value, KtObjectStream *stream);
using VersionFn = KtNat32 (*)(KtObjectStream *stream, KtNat32 type);

constexpr KtNat32 kValueWrite = 0x700004u, kValueRead = 0x700005u, kStreamVersion = 0x70001Au;

FaRefinements *block() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->refinements : nullptr;
}

KtStatus encode(void *value, KtObjectStream *stream) {
  FaRefinements *b = block();
  auto *r = static_cast<KtFacetRefinement *>(value);
  auto write = b ? reinterpret_cast<ValueFn>(b->stream_write) : nullptr;
  if (!r || !write) return kBad;
  KtStatus s = 0;
  KtDouble *d = doubles(*r);
  for (KtNat32 i = 0; i < kDoubles && !KI_FAILED(s); ++i) s |= write(kValueDouble, &d[i], stream);
  KtNat32 levels = KtNat32{r->min_level} | KtNat32{r->max_level} << 16;
  if (!KI_FAILED(s)) s |= write(kValueDouble, &r->flatness, stream);
  if (!KI_FAILED(s)) s |= write(kValueNat32, &r->flags, stream);
  if (!KI_FAILED(s)) s |= write(kValueNat32, &levels, stream);
  return s;
}

// A record of another version, or one that cannot be read whole, leaves the record
// as it was.
KtStatus decode(void *value, KtObjectStream *stream) {
  FaRefinements *b = block();
  auto *r = static_cast<KtFacetRefinement *>(value);
  auto read = b ? reinterpret_cast<ValueFn>(b->stream_read) : nullptr;
  auto version = b ? reinterpret_cast<VersionFn>(b->stream_version) : nullptr;
  if (!r || !read) return kBad;
  if (version && version(stream, kTag) != KI_FACET_REFINEMENT_STREAM_VERSION) return kBad;
  _KtFacetRefinement got = *r;
  KtDouble *d = doubles(got);
  KtStatus s = 0;
  for (KtNat32 i = 0; i < kDoubles && !KI_FAILED(s); ++i) s |= read(kValueDouble, &d[i], stream);
  KtNat32 levels = 0;
  if (!KI_FAILED(s)) s |= read(kValueDouble, &got.flatness, stream);  // the second flatness is the one kept
  if (!KI_FAILED(s)) s |= read(kValueNat32, &got.flags, stream);
  if (!KI_FAILED(s)) s |= read(kValueNat32, &levels, stream);
  if (KI_FAILED(s)) return s;
  got.min_level = static_cast<KtNat16>(levels & 0xFFFFu);
  got.max_level = static_cast<KtNat16>(levels >> 16);
  adopt(r, got);
  return s;
}

void *allocate(KtNat32) { return KsFacetRefinementCreate(); }
KtStatus deallocate(void *object) { return KsFacetRefinementDelete(static_cast<KtFacetRefinement *>(object)); }
// A second reference on a stream to a record already read shares it.
void *reference(void *object) { return ks_fa_refinement_hold(static_cast<KtFacetRefinement *>(object)); }

/* ---- archives --------------------------------------------------------------------------------------------- */

// The archive module's functions, in the order of the block's table.
enum {
  kArDeclare, kArDeclareAttribute, kArWriteStart, kArWriteEnd, kArReturn, kArGetAttribute, kArInterpreterWrite,
  kArMapTag, kArAttributeAdd, kArInterpreterGet
};
constexpr KtNat32 kArchiveIds[kArchiveCallBacks] = {0x96042Eu, 0x960430u, 0x960422u, 0x960423u, 0x960429u,
                                                    0x960428u, 0x960436u, 0x960447u, 0x960420u, 0x960435u};

constexpr const char *kAttributeNames[13] = {"flatness", "sil_tol",    "min_pixel_area", "surf_dev", "norm_dev",
                                             "min_facet_size", "aspect_ratio", "uv_flatness", "arc_length",
                                             "bdy_factor", "flags",    "min_level",      "max_level"};

template <typename F> F archive(const FaRefinements &b, int which) { return reinterpret_cast<F>(b.archive[which]); }

KtStatus element_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  FaRefinements *b = block();
  auto *r = static_cast<KtFacetRefinement *>(object);
  if (!r || !b) return kBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(*b, kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(*b, kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(*b, kArWriteEnd);
  if (!add || !start || !end) return kBad;
  KtStatus s = 0;
  const KtDouble *d = doubles(*r);
  for (KtNat32 i = 0; i < kDoubles; ++i) {
    _data v = ki::data_double(d[i]);
    s |= add(attributes, i + 1, &v, 0);
  }
  const KtNat32 words[3] = {r->flags, r->min_level, r->max_level};
  for (KtNat32 i = 0; i < 3; ++i) {
    _data v = ki::data_nat32(words[i]);
    s |= add(attributes, kDoubles + 1 + i, &v, 0);
  }
  s |= start(writer, kTag, attributes);
  return s | end(writer, kTag);
}

// Only a record with all thirteen attributes is handed to the reader.
KtStatus element_read(KcTagStackElement *element, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  FaRefinements *b = block();
  if (!b) return kBad;
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(*b, kArGetAttribute);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(*b, kArReturn);
  if (!get || !give) return kBad;
  KtFacetRefinement *r = KsFacetRefinementCreate();
  if (!r) return kNoMemory;
  _KtFacetRefinement got = *r;
  KtDouble *d = doubles(got);
  KtNat32 words[3] = {};
  bool whole = true;
  for (KtNat32 id = 1; id <= 13 && whole; ++id) {
    const _data *a = get(element, id, 1);
    if (!a) {
      whole = false;
    } else if (id <= kDoubles) {
      d[id - 1] = a->type == KI_TYPE_FLOAT ? a->value.flt : a->value.dbl;
    } else {
      words[id - kDoubles - 1] = a->value.nat32;
    }
  }
  if (!whole) {
    KsFacetRefinementDelete(r);
    return KI_STATUS_FAIL;
  }
  got.flags = words[0];
  got.min_level = static_cast<KtNat16>(words[1] > 0xFFFFu ? 0xFFFFu : words[1]);
  got.max_level = static_cast<KtNat16>(words[2] > 0xFFFFu ? 0xFFFFu : words[2]);
  adopt(r, got);
  const KtStatus s = give(element, r);
  if (s) KsFacetRefinementDelete(r);
  return s;
}

void element_destroy(_KtKSAObject *record) {
  if (!record) return;
  KsFacetRefinementDelete(static_cast<KtFacetRefinement *>(record->data));
  record->data = nullptr;
}

void *element_reference(_KtKSAObject *record) {
  return record ? ks_fa_refinement_hold(static_cast<KtFacetRefinement *>(record->data)) : nullptr;
}

}  // namespace

/* ---- binding ---------------------------------------------------------------------------------------------------- */

// While the object module runs, the object type is declared once (with the shared
// reference generator) and the streams' value functions are kept.
KtStatus ks_fa_refinement_bind_streams(FaRefinements &b) {
  const bool up = module_up(kObjectModule);
  if (!up) {
    b.stream_write = b.stream_read = b.stream_version = nullptr;
    return 0;
  }
  if (b.stream_write) return 0;
  const KtStatus s =
      ki::declare_object_type(kTag, KI_FACET_REFINEMENT_STREAM_VERSION, encode, decode, allocate, deallocate, reference);
  if (KI_FAILED(s)) return s;
  b.stream_write = KiCallBackGet(kValueWrite);
  b.stream_read = KiCallBackGet(kValueRead);
  b.stream_version = KiCallBackGet(kStreamVersion);
  return s;
}

// While the archive module runs, its functions are kept and the element with its
// attributes is declared once, ending with the mapping of the element onto the
// object type.
KtStatus ks_fa_refinement_bind_archives(FaRefinements &b) {
  if (!module_up(kArchiveModule)) {
    for (KtFunc &f : b.archive) f = nullptr;
    b.interpreter = nullptr;
    return 0;
  }
  if (b.interpreter) return 0;
  for (int i = 0; i < kArchiveCallBacks; ++i) b.archive[i] = KiCallBackGet(kArchiveIds[i]);
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(b, kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(b, kArDeclareAttribute);
  auto map = archive<decltype(&KsKSAMapTAG2LOB)>(b, kArMapTag);
  auto known = archive<decltype(&KsKSAInterpreterGet)>(b, kArInterpreterGet);
  if (!declare || !attribute || !map) return KI_STATUS_FAIL;
  KcTagIntBase *element = declare(kTag, "FacetRefinement", KI_FACET_REFINEMENT_ARCHIVE_VERSION, nullptr, element_read,
                                  element_write, element_destroy, element_reference, nullptr, nullptr);
  if (!element) {
    // The archive module kept the element of an earlier start of this module.
    if (KcTagIntBase *kept = known ? known(kTag) : nullptr) {
      b.interpreter = kept;
      return 0;
    }
    return KI_STATUS_FAIL;
  }
  KtStatus s = 0;
  for (KtNat32 id = 1; id <= 13; ++id)
    s |= attribute(element, id, kAttributeNames[id - 1], id <= kDoubles ? KI_TYPE_DOUBLE : KI_TYPE_NAT32);
  s |= map(kTag, kTag);
  b.interpreter = element;
  return s;
}
