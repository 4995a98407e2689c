// Criteria objects in the two stored forms: the object-stream record of type
// 0x60001 (version 2; version 1 records mix values and set bits in one word) and the
// archive element "RadiosityRefinement", both declared at the module update once
// their modules run. Areas travel as fractions of the scene size capped at 1 in the
// stream form; the archive form carries them whole beside the fractions.

#include <cmath>

#include "ki_object_type.hpp"
#include "kiksaio.h"
#include "kiobject.h"
#include "rp_store.h"

namespace rp {
namespace {

using R = KtRadiosityRefinement;

constexpr KtNat32 kObjectModule = 112, kArchiveModule = 150;
constexpr KtNat32 kAtomNat32 = KI_DATA_OBJECT_NAT32, kAtomEnum = KI_DATA_OBJECT_ENUM, kAtomFloat = KI_DATA_OBJECT_FLOAT;
constexpr KtNat32 kValueWrite = 0x700004, kValueRead = 0x700005, kStreamVersion = 0x70001A;
constexpr KtStatus kMissing = KI_STATUS_FAIL;  // a required attribute is not there

using ValueFn = KtStatus (*)(KtNat32 type, void *value, KtObjectStream *stream);
using VersionFn = KtNat32 (*)(KtObjectStream *stream, KtNat32 type);

// A return of zero from the query is what counts as initialised here.
bool module_up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

// An area of 40 becomes 0.4 and is read back as 0.4 * 100 = 40. An area of 250 would give 2.5, is
// stored as 1 and comes back as 100, so larger areas survive only where the whole value is stored
// as well.
KtFloat fraction(KtFloat area) {
  const KtFloat f = area * 0.01f;
  return f > 1.0f ? 1.0f : f;
}

// The version-1 word: each old bit that is on adds a value bit or a set bit.
struct OldBit {
  KtNat32 old;
  bool set;  // a set bit, else a value bit
  KtNat32 bit;
};
// Old bits without a row, such as 0x20000, 0x40000 and 0x200000, are dropped in the translation.
// The set column picks the word that receives the new bit, so a value bit and the set bit of the
// same criterion need a row each.
constexpr OldBit kOldBits[] = {
    {0x1, false, kBitAdaptive},          {0x2, true, kSetAdaptive},         {0x4, false, kBitKeepEdges},
    {0x8, true, kSetKeepEdges},          {0x10, true, kSetMeshAccuracy},    {0x20, true, kSetMinArea},
    {0x40, false, kBitMinAreaValid},     {0x80, true, kSetMaxArea},         {0x100, false, kBitMaxEdgeValid},
    {0x200, true, kSetNumPatches},       {0x400, true, kSetInitElements},   {0x800, true, kSetMaxElements},
    {0x1000, true, kSetMinSamples},      {0x2000, true, kSetMaxSamples},    {0x4000, true, kSetQuality},
    {0x8000, true, kSetFfAccuracy},      {0x10000, false, kBitReleased},    {0x80000, true, kSetMaxEltArea},
    {0x100000, false, kBitMaxEltEdgeValid}, {0x400000, false, kBitRemoveAreaDirect},
    {0x800000, true, kSetRemoveAreaDirect}, {0x1000000, false, 0x4},        {0x2000000, false, 0x8},
    {0x4000000, false, 0x10},            {0x8000000, false, 0x20},          {0x10000000, true, kSetMeshBits},
};

// What a read leaves in a record whatever it says: sample counts within 1 to 64 with
// their pattern row, quality within the presets, and not released (the reader
// releases it).
KtStatus settle(R &r) {
  // An accuracy out of range refuses the whole record, while the numbers below are brought into
  // range instead.
  if (r.ff_accu > 2) return kBad;
  // 0 becomes 1 and 100 becomes 64.
  auto samples = [](KtNat32 n) { return n == 0 ? 1u : n > 64 ? 64u : n; };
  r.min_samples = samples(r.min_samples);
  r.max_samples = samples(r.max_samples);
  // The minimum wins over a smaller maximum: a minimum of 20 with a maximum of 8 leaves both at
  // 20.
  if (r.max_samples < r.min_samples) r.max_samples = r.min_samples;
  // The row is worked out from the limited minimum, so the index read from the store is
  // overwritten and cannot disagree with the sample count.
  r.min_samples_index = ks_rp_sort_sampling(r.min_samples);
  if (r.quality > 9) r.quality = 9;
  r.bits &= ~kBitReleased;
  return 0;
}

// A record read from a store takes the place of the object's values; the holders
// of the object stay.
void adopt(R *object, const R &read) {
  // The count belongs to the object in memory and not to the record. It is kept aside because the
  // assignment copies the whole structure, the count in the copy included.
  const KtNat32 holders = object->ref_count;
  *object = read;
  object->ref_count = holders;
}

/* ---- the object-stream record ---------------------------------------------------------------------- */

KtStatus rp_ref_encode(void *object, KtObjectStream *stream) {
  // The stream functions are fetched by number at each call; without them the record fails before
  // its first word is written.
  auto write = ki::callback<ValueFn>(kValueWrite);
  auto version = ki::callback<VersionFn>(kStreamVersion);
  auto *r = static_cast<R *>(object);
  if (!write || !version || !r) return kBad;
  // The fractions go into a local array because the write function takes addresses and the object
  // must keep its whole areas.
  KtFloat areas[3] = {fraction(r->min_area), fraction(r->max_area), fraction(r->max_elt_area)};
  KtStatus st = write(kAtomNat32, &r->bits, stream);
  // The decoder makes the same version test, so both sides agree on whether a second word follows
  // the first.
  if (version(stream, kCriteriaType) > 1) st |= write(kAtomNat32, &r->setbits, stream);
  st |= write(kAtomFloat, &r->mesh_accu, stream);
  st |= write(kAtomFloat, &areas[0], stream);
  st |= write(kAtomFloat, &r->min_area_eps, stream);
  st |= write(kAtomFloat, &areas[1], stream);
  st |= write(kAtomFloat, &r->max_edge_len, stream);
  st |= write(kAtomFloat, &areas[2], stream);
  st |= write(kAtomFloat, &r->max_elt_edge_len, stream);
  // The order of these seven words is part of the stored form and must match the list in
  // rp_ref_decode. A failed write does not end the sequence; its status is merged into the result.
  for (KtNat32 *n : {&r->num_pats, &r->init_elts, &r->max_elts, &r->min_samples, &r->max_samples, &r->quality,
                     &r->min_samples_index})
    st |= write(kAtomNat32, n, stream);
  st |= write(kAtomEnum, &r->ff_accu, stream);
  return st;
}

// Nothing of a record that cannot be read whole, or whose values are out of range,
// reaches the object.
KtStatus rp_ref_decode(void *object, KtObjectStream *stream) {
  auto read = ki::callback<ValueFn>(kValueRead);
  auto version = ki::callback<VersionFn>(kStreamVersion);
  auto *r = static_cast<R *>(object);
  if (!read || !version || !r) return kBad;
  // Work is done on a copy, which also gives the fields that the record does not carry the values
  // the object already has.
  R got = *r;
  KtStatus st = read(kAtomNat32, &got.bits, stream);
  if (KI_FAILED(st)) return st;
  if (version(stream, kCriteriaType) > 1) {
    st |= read(kAtomNat32, &got.setbits, stream);
  } else {
    // The old word is passed by value, so writing the new value bits over got.bits does not
    // disturb the translation.
    ks_rp_ref_newbits(got.bits, &got.bits, &got.setbits);
  }
  KtFloat areas[3] = {0, 0, 0};
  // Once a read has failed the later calls do nothing, so the sequence below needs a single test
  // at its end.
  auto value = [&](KtNat32 atom, void *at) {
    if (!KI_FAILED(st)) st |= read(atom, at, stream);
  };
  value(kAtomFloat, &got.mesh_accu);
  value(kAtomFloat, &areas[0]);
  value(kAtomFloat, &got.min_area_eps);
  value(kAtomFloat, &areas[1]);
  value(kAtomFloat, &got.max_edge_len);
  value(kAtomFloat, &areas[2]);
  value(kAtomFloat, &got.max_elt_edge_len);
  for (KtNat32 *n : {&got.num_pats, &got.init_elts, &got.max_elts, &got.min_samples, &got.max_samples,
                     &got.quality, &got.min_samples_index})
    value(kAtomNat32, n);
  value(kAtomEnum, &got.ff_accu);
  if (KI_FAILED(st)) return st;
  // Undoes the scaling of fraction(): 0.25 becomes 25, and a capped 1 becomes 100.
  got.min_area = areas[0] * 100.0f;
  got.max_area = areas[1] * 100.0f;
  got.max_elt_area = areas[2] * 100.0f;
  // The stream record has no place for the minimum patch area, so it and its derived size are
  // cleared and do not linger from the object's earlier values.
  got.min_pat_area = 0.0f;
  got.min_pat_area_eps = 0.0f;
  if (const KtStatus bad = settle(got)) return bad;
  // Reached only after each read and the range check have passed; until here the object was not
  // touched.
  adopt(r, got);
  return st;
}

void *rp_ref_allocate(KtNat32) { return KiRadiosityRefinementCreate(); }
KtStatus rp_ref_deallocate(void *object) { return KiRadiosityRefinementDestroy(static_cast<R *>(object)); }
// A further reference to an object already read shares it.
void *rp_ref_ref_generator(void *object) {
  // The hold is taken for the new reference before the same pointer is handed out again.
  ks_rp_ref_hold(static_cast<R *>(object));
  return object;
}

/* ---- the archive element ------------------------------------------------------------------------------- */

enum : KtNat32 {
  // The ids run from 1 to 22 in this order, which differs from the order of declaration and of
  // writing. The reader sizes its table by the last one, so an id added behind it needs that size
  // changed too.
  kAttrBits = 1, kAttrSetBits, kAttrMeshAccu, kAttrMinArea, kAttrMinAreaEps, kAttrMaxArea, kAttrMaxEdgeLen,
  kAttrMaxEltArea, kAttrMaxEltEdgeLen, kAttrNumPats, kAttrInitElts, kAttrMaxElts, kAttrMinSamples, kAttrMaxSamples,
  kAttrQuality, kAttrMinSamplesIndex, kAttrFfAccu, kAttrMinPatArea, kAttrMinPatAreaEps, kAttrMinAreaUsr,
  kAttrMaxAreaUsr, kAttrMaxEltAreaUsr
};

// One row of the declaration table: declare_element passes the three fields on to the archive for
// each attribute.
struct Attribute {
  KtNat32 id;
  const char *name;
  KtType type;
};
// In the order they are declared.
constexpr Attribute kAttributes[] = {
    {kAttrBits, "bits", KI_TYPE_NAT32},
    {kAttrSetBits, "setbits", KI_TYPE_NAT32},
    {kAttrMeshAccu, "mesh_accu", KI_TYPE_FLOAT},
    {kAttrMinArea, "min_area", KI_TYPE_FLOAT},
    {kAttrMinAreaEps, "min_area_eps", KI_TYPE_FLOAT},
    {kAttrMinPatArea, "min_pat_area", KI_TYPE_FLOAT},
    {kAttrMinPatAreaEps, "min_pat_area_eps", KI_TYPE_FLOAT},
    {kAttrMaxArea, "max_area", KI_TYPE_FLOAT},
    {kAttrMaxEdgeLen, "max_edge_len", KI_TYPE_FLOAT},
    {kAttrMaxEltArea, "max_elt_area", KI_TYPE_FLOAT},
    {kAttrMaxEltEdgeLen, "max_elt_edge_len", KI_TYPE_FLOAT},
    {kAttrNumPats, "num_pats", KI_TYPE_NAT32},
    {kAttrInitElts, "init_elts", KI_TYPE_NAT32},
    {kAttrMaxElts, "max_elts", KI_TYPE_NAT32},
    {kAttrMinSamples, "min_samples", KI_TYPE_NAT32},
    {kAttrMaxSamples, "max_samples", KI_TYPE_NAT32},
    {kAttrQuality, "quality", KI_TYPE_NAT32},
    {kAttrMinSamplesIndex, "min_samples_index", KI_TYPE_NAT32},
    {kAttrFfAccu, "ff_accu", KI_TYPE_ENUM},
    {kAttrMinAreaUsr, "min_area_usr", KI_TYPE_FLOAT},
    {kAttrMaxAreaUsr, "max_area_usr", KI_TYPE_FLOAT},
    {kAttrMaxEltAreaUsr, "max_elt_area_usr", KI_TYPE_FLOAT},
};
// In the order they are written and read.
constexpr KtNat32 kWritten[] = {kAttrBits,         kAttrSetBits,      kAttrMeshAccu,      kAttrMinAreaUsr,
                                kAttrMinArea,      kAttrMinAreaEps,   kAttrMinPatArea,    kAttrMinPatAreaEps,
                                kAttrMaxAreaUsr,   kAttrMaxArea,      kAttrMaxEdgeLen,    kAttrMaxEltAreaUsr,
                                kAttrMaxEltArea,   kAttrMaxEltEdgeLen, kAttrNumPats,      kAttrInitElts,
                                kAttrMaxElts,      kAttrMinSamples,   kAttrMaxSamples,    kAttrQuality,
                                kAttrMinSamplesIndex, kAttrFfAccu};

// Builds the value as a plain 32-bit word and then replaces its type tag, which is how the
// accuracy is written as an enumeration.
_data typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

// The value of an attribute of the object.
_data attribute_of(const R &r, KtNat32 id) {
  switch (id) {
    case kAttrBits: return ki::data_nat32(r.bits);
    case kAttrSetBits: return ki::data_nat32(r.setbits);
    case kAttrMeshAccu: return ki::data_float(r.mesh_accu);
    case kAttrMinArea: return ki::data_float(fraction(r.min_area));
    case kAttrMinAreaEps: return ki::data_float(r.min_area_eps);
    case kAttrMinPatArea: return ki::data_float(r.min_pat_area);
    case kAttrMinPatAreaEps: return ki::data_float(r.min_pat_area_eps);
    case kAttrMaxArea: return ki::data_float(fraction(r.max_area));
    case kAttrMaxEdgeLen: return ki::data_float(r.max_edge_len);
    case kAttrMaxEltArea: return ki::data_float(fraction(r.max_elt_area));
    case kAttrMaxEltEdgeLen: return ki::data_float(r.max_elt_edge_len);
    case kAttrNumPats: return ki::data_nat32(r.num_pats);
    case kAttrInitElts: return ki::data_nat32(r.init_elts);
    case kAttrMaxElts: return ki::data_nat32(r.max_elts);
    case kAttrMinSamples: return ki::data_nat32(r.min_samples);
    case kAttrMaxSamples: return ki::data_nat32(r.max_samples);
    case kAttrQuality: return ki::data_nat32(r.quality);
    case kAttrMinSamplesIndex: return ki::data_nat32(r.min_samples_index);
    case kAttrFfAccu: return typed(KI_TYPE_ENUM, r.ff_accu);
    case kAttrMinAreaUsr: return ki::data_float(r.min_area);
    case kAttrMaxAreaUsr: return ki::data_float(r.max_area);
    // Stands for kAttrMaxEltAreaUsr, the one id in kWritten without a case. A new id needs its own
    // case, or it would be written with the maximum element area.
    default: return ki::data_float(r.max_elt_area);
  }
}

// Collects the attributes first and then opens and closes the element with them. The three archive
// calls are looked up before anything is added, so an archive module that is not there leaves the
// attribute list untouched.
KtStatus rp_ref_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  State *s = ks_ra_state();
  auto *r = static_cast<R *>(object);
  if (!r || !s) return kBad;
  auto add = archive_call<decltype(&KsKSAAttributeAdd)>(*s, KI_CB_KSA_ATTRIBUTE_ADD);
  auto start = archive_call<decltype(&KsKSAWriteStartElement)>(*s, KI_CB_KSA_WRITE_START_ELEMENT);
  auto end = archive_call<decltype(&KsKSAWriteEndElement)>(*s, KI_CB_KSA_WRITE_END_ELEMENT);
  if (!add || !start || !end) return kBad;
  KtStatus st = 0;
  for (KtNat32 id : kWritten) {
    // An area appears under two ids: the fraction, capped at 1, and the whole value. An area of
    // 250 is written as 1 under min_area and as 250 under min_area_usr.
    const _data v = attribute_of(*r, id);
    st |= add(attributes, id, &v, 0);
  }
  // Any status other than zero, not just a failure, stops the write before the element is opened.
  if (st) return st;
  st |= start(writer, kCriteriaType, attributes);
  // The closing call is made even when opening reported a problem, and the two statuses are
  // merged.
  return st | end(writer, kCriteriaType);
}

// Builds a new object from the attributes of the element and hands it to the read stack. A failure
// that comes in with the status is passed on before anything is created.
KtStatus rp_ref_ksa_read(KcTagStackElement *element, KtNat32 status) {
  if (status & KI_STATUS_FAIL) return status;
  State *s = ks_ra_state();
  if (!s) return kBad;
  auto get = archive_call<decltype(&KsKSAReadStackGetAttribute)>(*s, KI_CB_KSA_READ_STACK_GET_ATTRIBUTE);
  auto give = archive_call<decltype(&KsKSAReadStackReturn)>(*s, KI_CB_KSA_READ_STACK_RETURN);
  if (!get || !give) return kBad;
  // From here on each failing exit has to destroy this object, because the stack takes it only at
  // the end.
  R *r = KiRadiosityRefinementCreate();
  if (!r) return kNoMemory;
  R got = *r;
  // Indexed by attribute id, so slot 0 stays unused; a null entry means that the element lacks the
  // attribute.
  const _data *at[kAttrMaxEltAreaUsr + 1] = {};
  for (KtNat32 id : kWritten) at[id] = get(element, id, 0);
  // This and the next helper follow the table entry without a test, so an id may be used only
  // after it was found present.
  auto word = [&](KtNat32 id) { return at[id]->value.nat32; };
  auto real = [&](KtNat32 id) { return at[id]->value.flt; };
  bool whole = true;
  // The areas are not in this list: three of them have two possible sources, tested below, and the
  // minimum patch area with its derived size may be absent.
  for (KtNat32 id : {kAttrBits, kAttrSetBits, kAttrMeshAccu, kAttrMinAreaEps, kAttrMaxEdgeLen, kAttrMaxEltEdgeLen,
                     kAttrNumPats, kAttrInitElts, kAttrMaxElts, kAttrMinSamples, kAttrMaxSamples, kAttrQuality,
                     kAttrMinSamplesIndex, kAttrFfAccu})
    whole &= at[id] != nullptr;
  // The whole areas are preferred; without them the fractions are required.
  whole &= at[kAttrMinAreaUsr] || at[kAttrMinArea];
  whole &= at[kAttrMaxAreaUsr] || at[kAttrMaxArea];
  whole &= at[kAttrMaxEltAreaUsr] || at[kAttrMaxEltArea];
  if (!whole) {
    KiRadiosityRefinementDestroy(r);
    return kMissing;
  }
  got.bits = word(kAttrBits);
  got.setbits = word(kAttrSetBits);
  got.mesh_accu = real(kAttrMeshAccu);
  // The whole value restores 250 as 250; the fraction alone, capped at 1, would give 100.
  got.min_area = at[kAttrMinAreaUsr] ? real(kAttrMinAreaUsr) : real(kAttrMinArea) * 100.0f;
  got.min_area_eps = real(kAttrMinAreaEps);
  got.min_pat_area = at[kAttrMinPatArea] ? real(kAttrMinPatArea) : 0.0f;
  // The minimum patch area counts only together with its derived size. Without the latter the area
  // read above is dropped again, and the derived size stays as the new object has it.
  if (at[kAttrMinPatAreaEps])
    got.min_pat_area_eps = real(kAttrMinPatAreaEps);
  else
    got.min_pat_area = 0.0f;
  got.max_area = at[kAttrMaxAreaUsr] ? real(kAttrMaxAreaUsr) : real(kAttrMaxArea) * 100.0f;
  got.max_edge_len = real(kAttrMaxEdgeLen);
  got.max_elt_area = at[kAttrMaxEltAreaUsr] ? real(kAttrMaxEltAreaUsr) : real(kAttrMaxEltArea) * 100.0f;
  got.max_elt_edge_len = real(kAttrMaxEltEdgeLen);
  got.num_pats = word(kAttrNumPats);
  got.init_elts = word(kAttrInitElts);
  got.max_elts = word(kAttrMaxElts);
  got.min_samples = word(kAttrMinSamples);
  got.max_samples = word(kAttrMaxSamples);
  got.quality = word(kAttrQuality);
  got.min_samples_index = word(kAttrMinSamplesIndex);
  got.ff_accu = at[kAttrFfAccu]->value.enumeration;
  if (const KtStatus bad = settle(got)) {
    KiRadiosityRefinementDestroy(r);
    return bad;
  }
  adopt(r, got);
  // On success the object stays with the read stack; if the stack reports a failure the object is
  // destroyed here.
  const KtStatus st = give(element, r);
  if (KI_FAILED(st)) KiRadiosityRefinementDestroy(r);
  return st;
}

// Clearing the pointer makes a second call on the same record do nothing.
void rp_ref_ksa_destructor(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KiRadiosityRefinementDestroy(static_cast<R *>(record->data));
  record->data = nullptr;
}

// A record without an object yields null; otherwise the object is held once more and shared, not
// copied.
void *rp_ref_ksa_ref_gen(_KtKSAObject *record) {
  if (!record || !record->data) return nullptr;
  ks_rp_ref_hold(static_cast<R *>(record->data));
  return record->data;
}

// Declares the element, then its attributes, then the mapping from the element to the object type
// of the same number.
KtStatus declare_element(State &s) {
  auto known = archive_call<decltype(&KsKSAInterpreterGet)>(s, KI_CB_KSA_INTERPRETER_GET);
  auto declare = archive_call<decltype(&KsKSAInterpreterDeclare)>(s, KI_CB_KSA_INTERPRETER_DECLARE);
  auto attribute = archive_call<decltype(&KsKSAInterpreterDeclareAttribute)>(s, KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE);
  auto map = archive_call<decltype(&KsKSAMapTAG2LOB)>(s, KI_CB_KSA_MAP_TAG_TO_OBJECT);
  // An element that is already known ends the work with success, so repeated module updates do not
  // declare it twice. Archive calls that are not available also count as success.
  if (!known || !declare || !attribute || !map || known(kCriteriaType)) return 0;
  KcTagIntBase *element = declare(kCriteriaType, "RadiosityRefinement", kCriteriaElementVersion, nullptr,
                                  rp_ref_ksa_read, rp_ref_ksa_write, rp_ref_ksa_destructor, rp_ref_ksa_ref_gen,
                                  nullptr, nullptr);
  if (!element) return kNoMemory;
  KtStatus st = 0;
  // A failed attribute does not stop the rest; the merged status reports it.
  for (const Attribute &a : kAttributes) st |= attribute(element, a.id, a.name, a.type);
  return st | map(kCriteriaType, kCriteriaType);
}

}  // namespace

// The value bits start from those of the template and are only added to, so a bit that is off in
// the old word does not clear one of the template. An old word of 0x6 gives the template's bits
// with kBitKeepEdges, and kSetAdaptive alone as set bits. The results are written at the end, so
// an output may be the variable the old word came from.
void ks_rp_ref_newbits(KtNat32 old, KtNat32 *bits, KtNat32 *setbits) {
  KtNat32 b = kTemplate.bits, set = 0;
  for (const OldBit &o : kOldBits)
    if (old & o.old) (o.set ? set : b) |= o.bit;
  *bits = b;
  *setbits = set;
}

// May run at each module update: the flag guards the stream type and declare_element itself guards
// the archive element.
KtStatus ks_rp_update_refs(State &s) {
  if (!s.refinements) return kBad;
  // Declared through the object I/O manager, else the object streams themselves.
  const bool declarer = KiCallBackGet(0x950006) || KiCallBackGet(0x700006);
  // The flag is raised only after a declaration that did not fail, so a failure is tried again at
  // the next update.
  if (!s.refinement_declared && declarer && module_up(kObjectModule)) {
    const KtStatus st = ki::declare_object_type(kCriteriaType, kCriteriaStreamVersion, rp_ref_encode, rp_ref_decode,
                                                rp_ref_allocate, rp_ref_deallocate, rp_ref_ref_generator);
    if (KI_FAILED(st)) return st;
    s.refinement_declared = true;
  }
  // An archive module that is not up is no error; the element is declared by a later update.
  return module_up(kArchiveModule) ? declare_element(s) : 0;
}

}  // namespace rp
