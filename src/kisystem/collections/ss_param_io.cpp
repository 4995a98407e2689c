// The archive form of parameter definitions: the element "ArgDef" with its default
// value, its range and hint constraints and its texts per locale, and the elements of
// those parts. The archive module is reached only through the functions module 1
// keeps of it (refetched at every update); the elements are declared at the first
// update that finds the archive module running.
//
// Reading an "ArgDef" gathers what its children carry in a record made when the
// element starts; the definition is built when it ends, from its attributes, the
// last value a child handed up (the default) and that record. A definition derived
// from a standard one of the shader database's dictionary is a clone of it, or the
// standard definition itself when nothing of it changed.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki_data_deep.hpp"
#include "ki_ksa_client.hpp"
#include "ki_support.hpp"
#include "ki_string.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

// Writes parameter definitions to an archive and builds them again from it. Each element type is
// declared with callbacks: writers set attributes, open the element, write children and close it,
// while readers of locale and constraint children store what they took in the record of the
// enclosing element. When that element ends, its reader creates or clones a definition, moves
// texts and constraints into it and hands it to the archive. Calls into the archive go through
// function pointers that may be null, so small wrappers test them first. Ownership passes step by
// step, and each failure path frees what was not passed on.
struct _KtDataDictionary;  // the shader database's; only pointers to it pass here

namespace {

constexpr KtNat32 kArchiveModule = 150;
constexpr KtNat32 kArgDef = 0x10001, kLocaleArgName = 0x10010, kLocaleNames = 0x10011, kLocaleArgHelp = 0x10014;
constexpr KtNat32 kArgDefVersion = 0x07050000;
constexpr KtNat32 kVersionWhenAbsent = 0x07070000;
constexpr KtNat32 kStringList = 121;  // the data element of a KtGenericPtr [] (texts)
constexpr KtNat32 kLastValueTag = 17;  // the data elements of single values are 1 to 17 (KtString)
constexpr KtNat32 kNoTag = 0xFFFFFFFFu;

// These numbers are the ids declared in kArgDefAttributes, running from 1 for kType to 12 for
// kPredef. Inserting one in the middle renumbers those after it.
enum ArgDefAttribute : KtNat32 {
  kType = 1, kName, kUid, kVersion, kObsolete, kScale, kAngle, kUses, kFlags, kExtended, kParamType, kPredef
};
// Shared by the three locale elements; in a "LocaleNames" element kText stands for the list of
// names.
enum LocaleAttribute : KtNat32 { kLocale = 1, kText = 2 };
constexpr KtNat32 kSlotAttribute = 1, kContents = 0;
// The slots use the query keys themselves, so set_constraints can pass them to KiParameterOverride
// as they are.
constexpr KtNat32 kHintSlot = KI_PARAM_QUERY_HINT, kRangeSlot = KI_PARAM_QUERY_RANGE;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kPlainFail = KI_STATUS_FAIL;
constexpr KtStatus kNotServed = 0x100;
constexpr KtStatus kUnknownKept = 0x102;

constexpr KtNat32 kSampleMode = 0x1;
constexpr KtBitfield kHighFlags = 0xFFFFFFF0u;  // a standard definition's flags a clone keeps
constexpr double kFlagThreshold = 1e-6;

/* ---- the archive module's functions ----------------------------------------------------------------- */

// The types of the neighbours' functions, exactly as they are declared: a call through
// a pointer of another type is undefined.
using Declare = decltype(&KsKSAInterpreterDeclare);
using DeclareAttribute = decltype(&KsKSAInterpreterDeclareAttributeEx);
using DefineEnumeration = decltype(&KsKSAInterpreterDefineEnumeration);
using InterpreterGet = decltype(&KsKSAInterpreterGet);
using AttributeAdd = decltype(&KsKSAAttributeAdd);
using StartElement = decltype(&KsKSAWriteStartElement);
using EndElement = decltype(&KsKSAWriteEndElement);
using WriteComment = decltype(&KsKSAWriteComment);
using InterpreterWrite = decltype(&KsKSAInterpreterWrite);
using WriterFlags = decltype(&KsKSAElementWriterGetFlags);
using DataTag = decltype(&KsKSADataTypeGetTag);
using GetData = decltype(&KsKSAReadStackGetData);
using SetData = decltype(&KsKSAReadStackSetData);
using GetPrev = decltype(&KsKSAReadStackGetPrev);
using GetAttribute = decltype(&KsKSAReadStackGetAttribute);
using Return = decltype(&KsKSAReadStackReturn);
using SubElements = decltype(&KsKSAReadStackGetSubElements);
using GetId = decltype(&KsKSAReadStackGetId);
using DestroyUnknown = decltype(&KsKSADestroyUnknownData);
using DictionaryGet = _KtDataDictionary *(*)(KtNat32);                       // KiDataDictionaryGet
using FindDefinition = KtStatus (*)(_KtDataDictionary *, KtNat32, KtParamDef **);  // KiDataDictionaryFindDefinition

// Turns a stored generic pointer back into its real type. Null stays null, so each user can test
// the result before calling.
template <typename F> F fn(KtFunc f) { return reinterpret_cast<F>(f); }
const KsSsNeighbours &ar() { return ks_ss_neighbours(); }

// The archive's calls an element function makes; a missing one answers "bad".
KtStatus add(KcTagAttributes *a, KtNat32 id, const _data &v, bool give) {
  // The last argument says who owns the value: true gives its contents to the attribute set, false
  // only lends them for the write.
  auto f = fn<AttributeAdd>(ar().ksa_attribute_add);
  return f ? f(a, id, &v, give ? 1 : 0) : kBad;
}
KtStatus start(KcWriter *w, KtNat32 tag, KcTagAttributes *a) {
  auto f = fn<StartElement>(ar().ksa_write_start_element);
  return f ? f(w, tag, a) : kBad;
}
KtStatus end(KcWriter *w, KtNat32 tag) {
  auto f = fn<EndElement>(ar().ksa_write_end_element);
  return f ? f(w, tag) : kBad;
}
KtStatus comment(KcWriter *w, const char *text) {
  auto f = fn<WriteComment>(ar().ksa_write_comment);
  return f ? f(w, text) : kBad;
}
KtStatus child(KtNat32 tag, KcWriter *w, void *object) {
  auto f = fn<InterpreterWrite>(ar().ksa_interpreter_write);
  return f ? f(tag, w, 0, 0, object) : kBad;
}
// Whether the writer writes the text (XML) form.
bool writes_text(KcWriter *w) {
  using SourceOf = KcDataSource *(*)(KcWriter *, void *);
  using IsText = KtNat32 (*)(KcDataSource *);
  auto source_of = ki::callback<SourceOf>(KI_CB_KSA_HANDLER_GET_DATA_SOURCE);
  auto is_text = ki::callback<IsText>(KI_CB_KSA_DATA_SOURCE_IS_TEXT);
  KcDataSource *source = source_of ? source_of(w, w) : nullptr;
  return source && is_text && is_text(source);
}
bool sample_mode(KcWriter *w) {
  auto f = fn<WriterFlags>(ar().ksa_element_writer_get_flags);
  return f && (f(w) & kSampleMode);
}
// With keep true the value stays the attribute set's and may only be read; with keep false the
// caller takes over what it points at and must free or store it.
_data *attribute(KcTagStackElement *e, KtNat32 id, bool keep) {
  auto f = fn<GetAttribute>(ar().ksa_read_stack_get_attribute);
  return f ? f(e, id, keep ? 1 : 0) : nullptr;
}
KcTagStackElement *parent_of(KcTagStackElement *e) {
  auto f = fn<GetPrev>(ar().ksa_read_stack_get_prev);
  return f ? f(e) : nullptr;
}
KtNat32 id_of(KcTagStackElement *e) {
  // A null element, such as the missing parent of an outermost one, gives kNoTag, which matches no
  // element handled here.
  auto f = fn<GetId>(ar().ksa_read_stack_get_id);
  return f && e ? f(e) : kNoTag;
}
void *data_of(KcTagStackElement *e) {
  auto f = fn<GetData>(ar().ksa_read_stack_get_data);
  return f && e ? f(e) : nullptr;
}
void set_data(KcTagStackElement *e, void *d) {
  if (auto f = fn<SetData>(ar().ksa_read_stack_set_data)) f(e, d);
}

template <typename F> void each_child(KcTagStackElement *e, F &&f) {
  // Without the archive function the list is null and is passed on as such to each_record.
  auto subs = fn<SubElements>(ar().ksa_read_stack_get_sub_elements);
  ki::ksa::each_record(subs ? subs(e) : nullptr, f);
}
using ki::ksa::claim;

// A text-list child, taken over (value names, and a string list in the text form).
_data *take_list(KcTagStackElement *e) {
  _data *found = nullptr;
  each_child(e, [&](_KtKSAObject *c) {
    // Only the first list is claimed; later ones stay with the archive, which still owns them.
    if (found || c->id != kStringList || !c->data) return;
    found = static_cast<_data *>(c->data);
    claim(c);
  });
  return found;
}


// For values that came from the archive whole: first what the record points at, then the record. A
// null value is allowed, so callers need not test for a missing child.
void free_value(_data *v) {
  if (!v) return;
  ks_ss_data_free_deep(v);
  KiDataDestroy(v);
}

/* ---- constraint elements --------------------------------------------------------------------------------- */

struct ConstraintElement {
  KtNat32 tag;
  const char *name;
  KtType contents;
  KtType definition;  // the definition type written with this element
};
// Each parameter type occurs once, so the lookup by type has one answer. The last row also serves
// ks_ss_parameters_io_update as the sign that all elements are declared, so rows should be added
// with that in mind.
constexpr ConstraintElement kConstraintElements[] = {
    {0x10002, "ConstraintInt32", KI_TYPE_INT32_ARRAY, KI_TYPE_INT32},
    {0x10003, "ConstraintNat32", KI_TYPE_NAT32_ARRAY, KI_TYPE_NAT32},
    {0x10004, "ConstraintNat8", KI_TYPE_NAT8_ARRAY, KI_TYPE_NAT8},
    {0x10005, "ConstraintFloat", KI_TYPE_FLOAT_ARRAY, KI_TYPE_FLOAT},
    {0x10006, "ConstraintDouble", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE},
    {0x10007, "ConstraintColour", KI_TYPE_FLOAT_ARRAY, KI_TYPE_COLOUR},
    {0x10008, "ConstraintPoint", KI_TYPE_FLOAT_ARRAY, KI_TYPE_POINT},
    {0x10009, "ConstraintVector", KI_TYPE_FLOAT_ARRAY, KI_TYPE_VECTOR},
    {0x1000A, "ConstraintDoublePoint", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE_POINT},
    {0x1000B, "ConstraintDoubleVector", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE_VECTOR},
    {0x1000C, "ConstraintEnum", KI_TYPE_ENUM_ARRAY, KI_TYPE_ENUM},
    {0x1000D, "ConstraintBitfield", KI_TYPE_BITFIELD_ARRAY, KI_TYPE_BITFIELD},
    {0x1000E, "ConstraintString", KI_TYPE_POINTER_ARRAY, KI_TYPE_STRING},
    {0x1000F, "ConstraintShader", KI_TYPE_ENUM_ARRAY, KI_TYPE_SHADER},
    {0x10012, "ConstraintInterface", KI_TYPE_ENUM_ARRAY, KI_TYPE_INTERFACE},
    {0x10013, "ConstraintBoolean", KI_TYPE_ENUM_ARRAY, KI_TYPE_BOOLEAN},
};

// Null means the type has no constraint element, and write_constraints then writes nothing for it.
const ConstraintElement *element_for_type(KtType type) {
  for (const ConstraintElement &c : kConstraintElements)
    if (c.definition == type) return &c;
  return nullptr;
}

// What a constraint element writes: the constraint, the slot it fills and the element
// of the definition's type.
struct ConstraintSlot {
  const KtParamConstraint *constraint;
  KtNat32 slot;
  const ConstraintElement *element;
};

// The number of {minimum, maximum} pairs in a range of the type: a float has 1, a colour or point
// 3. 0 marks types without a value range, which fill_range refuses.
KtNat32 components(KtType type) {
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_NAT8: case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: return 1;
    case KI_TYPE_COLOUR: case KI_TYPE_POINT: case KI_TYPE_VECTOR: case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR:
      return 3;
    default: return 0;
  }
}

// Answers 4 for types it does not list, pointer arrays included, so is_numeric_array must be asked
// as well before the size is relied on.
KtNat32 element_size(KtType array) {
  switch (array) {
    case KI_TYPE_DOUBLE_ARRAY: return 8;
    case KI_TYPE_NAT8_ARRAY: return 1;
    case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY: return 2;
    default: return 4;
  }
}

// Lists the types element can read; anything else would be read there as 32-bit words.
bool is_numeric_array(KtType type) {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY:
    case KI_TYPE_ENUM_ARRAY: case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_NAT8_ARRAY: case KI_TYPE_INT16_ARRAY:
    case KI_TYPE_NAT16_ARRAY:
      return true;
    default: return false;
  }
}

// Element i of a numeric array as a double.
double element(const _data &a, KtNat32 i) {
  // A double holds each of these integer types exactly, so ranges of all types can pass through
  // one loop without loss.
  const void *e = a.value.array.elements;
  switch (a.type) {
    case KI_TYPE_INT32_ARRAY: return static_cast<const KtInt32 *>(e)[i];
    case KI_TYPE_FLOAT_ARRAY: return static_cast<const KtFloat *>(e)[i];
    case KI_TYPE_DOUBLE_ARRAY: return static_cast<const KtDouble *>(e)[i];
    case KI_TYPE_NAT8_ARRAY: return static_cast<const KtNat8 *>(e)[i];
    case KI_TYPE_INT16_ARRAY: return static_cast<const KtInt16 *>(e)[i];
    case KI_TYPE_NAT16_ARRAY: return static_cast<const KtNat16 *>(e)[i];
    default: return static_cast<const KtNat32 *>(e)[i];
  }
}

// Takes array types and single types alike: range_contents passes the element's array type,
// fill_range the base type of the parameter. The array must have been sized for the same type.
void put_element(void *array, KtType type, KtNat32 i, double v) {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_INT32: static_cast<KtInt32 *>(array)[i] = static_cast<KtInt32>(v); break;
    case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_FLOAT: static_cast<KtFloat *>(array)[i] = static_cast<KtFloat>(v); break;
    case KI_TYPE_DOUBLE_ARRAY: case KI_TYPE_DOUBLE: static_cast<KtDouble *>(array)[i] = v; break;
    case KI_TYPE_NAT8_ARRAY: static_cast<KtNat8 *>(array)[i] = static_cast<KtNat8>(v); break;
    default: static_cast<KtNat32 *>(array)[i] = static_cast<KtNat32>(v); break;
  }
}

// Reads a limit in the constraint's base type, which can differ from the type the element's
// contents are written in.
double limit_of(const void *limits, KtType base, KtNat32 i) {
  switch (base) {
    case KI_TYPE_INT32: return static_cast<const KtInt32 *>(limits)[i];
    case KI_TYPE_NAT32: return static_cast<const KtNat32 *>(limits)[i];
    case KI_TYPE_FLOAT: return static_cast<const KtFloat *>(limits)[i];
    default: return static_cast<const KtDouble *>(limits)[i];
  }
}

// Anything but status 0 gives 0, so callers cannot tell a failed enquiry from a real 0 and treat
// both as nothing to write.
KtNat32 enquire_word(const KtParamConstraint *c, KtNat32 key) {
  _data d = ki::data_none();
  return KiParamConstraintEnquire(c, key, &d) == 0 ? d.value.nat32 : 0;
}
void *enquire_pointer(const KtParamConstraint *c, KtNat32 key) {
  _data d = ki::data_none();
  return KiParamConstraintEnquire(c, key, &d) == 0 ? d.value.ptr : nullptr;
}

// The n {minimum, maximum} pairs, then the n {has minimum, has maximum} pairs.
KtStatus range_contents(const KtParamConstraint *c, KtType contents, _data *out) {
  const KtNat32 n = enquire_word(c, KI_CONSTRAINT_QUERY_COUNT);
  const void *limits = enquire_pointer(c, KI_CONSTRAINT_QUERY_VALUES);
  const auto *flags = static_cast<const KtBoolean *>(enquire_pointer(c, KI_CONSTRAINT_QUERY_LIMIT_FLAGS));
  const KtType base = enquire_word(c, KI_CONSTRAINT_QUERY_BASE_TYPE);
  if (n == 0 || !limits || !flags) return kNotServed;
  // Four numbers for each pair: two limits and two flags. Three pairs of doubles need 4 * 3 * 8 =
  // 96 bytes.
  void *a = KiAllocate(4 * n * element_size(contents));
  if (!a) return kNoMemory;
  // Limits fill the first half and flags the second. A float range with minimum 0.5 and no maximum
  // becomes {0.5, 0, 1, 0}; the 0 in place of the maximum is ignored on reading because its flag
  // is 0.
  for (KtNat32 i = 0; i < 2 * n; ++i) {
    put_element(a, contents, i, flags[i] ? limit_of(limits, base, i) : 0.0);
    put_element(a, contents, 2 * n + i, flags[i] ? 1.0 : 0.0);
  }
  *out = ki::data_array(contents, 4 * n, a);
  return 0;
}

// Writes a list of 32-bit values. They are copied because the caller gives the array away to the
// attribute set, while the constraint must keep its own.
KtStatus listed_contents(const KtParamConstraint *c, KtType contents, _data *out) {
  const KtNat32 n = enquire_word(c, KI_CONSTRAINT_QUERY_COUNT);
  const auto *values = static_cast<const KtNat32 *>(enquire_pointer(c, KI_CONSTRAINT_QUERY_VALUES));
  if (n == 0 || !values) return kNotServed;
  auto *a = static_cast<KtNat32 *>(KiAllocate(n * KtNat32(sizeof(KtNat32))));
  if (!a) return kNoMemory;
  std::memcpy(a, values, n * sizeof(KtNat32));
  *out = ki::data_array(contents == KI_TYPE_BITFIELD_ARRAY ? contents : KtType{KI_TYPE_ENUM_ARRAY}, n, a);
  return 0;
}


// Writes one constraint: an optional slot, then the contents as an attribute or a child. The
// object is a ConstraintSlot on the stack of write_constraints, so nothing may hold on to it after
// the call.
KtStatus constraint_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  const auto *cs = static_cast<const ConstraintSlot *>(object);
  if (!w || !cs || !cs->constraint || !cs->element || !attributes) return kBad;
  KtStatus s = 0;
  // The range slot is left out since constraint_read takes a missing slot to mean the range; only
  // a hint needs the attribute.
  if (cs->slot != kRangeSlot) s |= add(attributes, kSlotAttribute, ki::data_nat32(cs->slot), false);
  _data contents = ki::data_none();
  bool lent = false;
  switch (enquire_word(cs->constraint, KI_CONSTRAINT_QUERY_TYPE)) {
    case KI_CONSTRAINT_RANGE: s |= range_contents(cs->constraint, cs->element->contents, &contents); break;
    case KI_CONSTRAINT_ENUM:
    case KI_CONSTRAINT_BITFIELD:
    case KI_CONSTRAINT_SHADER: s |= listed_contents(cs->constraint, cs->element->contents, &contents); break;
    case KI_CONSTRAINT_STRINGS:
      // The constraint's own texts, lent to the element.
      contents = ki::data_array(KI_TYPE_POINTER_ARRAY, enquire_word(cs->constraint, KI_CONSTRAINT_QUERY_COUNT),
                          enquire_pointer(cs->constraint, KI_CONSTRAINT_QUERY_VALUES));
      lent = true;
      break;
    default: s |= kNotServed; break;
  }
  // Nothing was gathered, so the element is not started at all and the archive has no open tag to
  // close.
  if (contents.type == KI_TYPE_NULL) return s;
  // The text form holds no list of texts as an element's text: there they are a
  // text-list child.
  const bool as_child = contents.type == KI_TYPE_POINTER_ARRAY && writes_text(w);
  // Numeric contents were allocated for this write and are given away; texts still belong to the
  // constraint and are only lent.
  if (!as_child) s |= add(attributes, kContents, contents, !lent);
  s |= start(w, cs->element->tag, attributes);
  if (as_child) s |= child(kStringList, w, &contents);
  // The end is written even when a child failed, so that start and end stay paired.
  return s | end(w, cs->element->tag);
}

/* ---- what an "ArgDef" element gathers while it is read --------------------------------------------------- */

template <typename T> struct List {
  T *items = nullptr;
  KtNat32 count = 0, capacity = 0;
  bool push(const T &t) {
    if (count == capacity) {
      // Capacity goes 0, 4, 8, 16 and so on.
      const KtNat32 n = capacity ? 2 * capacity : 4;
      auto *grown = static_cast<T *>(KiReallocate(items, n * KtNat32(sizeof(T))));
      // The old array and its items are still intact here. A false result means the new item was
      // not taken, so the caller still owns its strings.
      if (!grown) return false;
      items = grown;
      capacity = n;
    }
    items[count++] = t;
    return true;
  }
};

// Both strings are owned here and either may be null, when its attribute was absent.
struct LocaleText {
  char *locale;
  char *text;
};
struct LocaleList {
  char *locale;
  char **names;
  KtNat32 count;
};

// Lives from argdef_pre_read to argdef_read as the element's data. Children find it through their
// parent, and whatever they put in belongs to it until it is moved into the definition or freed.
struct PreRead {
  KtType type;
  List<LocaleText> names;
  List<LocaleList> lists;
  List<LocaleText> helps;
  KtParamConstraint *range;
  KtParamConstraint *hint;
};

void free_texts(List<LocaleText> &l) {
  for (KtNat32 i = 0; i < l.count; ++i) {
    KiDeallocate(l.items[i].locale);
    KiDeallocate(l.items[i].text);
  }
  KiDeallocate(l.items);
  // Leaves an empty list, so a second call would find nothing to free.
  l = {};
}

// Frees all that is still in the record. set_constraints nulls each constraint it moved, and the
// texts were only copied into the definition, so both can be left to this one call.
void free_pre_read(PreRead *r) {
  if (!r) return;
  free_texts(r->names);
  free_texts(r->helps);
  for (KtNat32 i = 0; i < r->lists.count; ++i) {
    KiDeallocate(r->lists.items[i].locale);
    ks_ss_strings_free(r->lists.items[i].names, r->lists.items[i].count);
  }
  KiDeallocate(r->lists.items);
  if (r->range) KiParamConstraintDestroy(r->range);
  if (r->hint) KiParamConstraintDestroy(r->hint);
  KiDeallocate(r);
}

// The text of an attribute, taken over from the attribute set (null when absent).
char *take_text(KcTagStackElement *e, KtNat32 id) {
  // With keep false the string now belongs to the caller, who must store or free it on each path.
  _data *v = attribute(e, id, false);
  // A value of another type is answered as null, like an absent one.
  return v && v->type == KI_TYPE_STRING ? v->value.string : nullptr;
}

// The record of the "ArgDef" a child is read under; null under any other parent.
PreRead *argdef_record(KcTagStackElement *e) {
  KcTagStackElement *parent = parent_of(e);
  // The tag is checked before the cast, since another element's data would be of an unrelated
  // type.
  return id_of(parent) == kArgDef ? static_cast<PreRead *>(data_of(parent)) : nullptr;
}

/* ---- locale elements ---------------------------------------------------------------------------------------------- */

KtStatus locale_text_read(KcTagStackElement *e, KtNat32 status) {
  // Both attributes are taken before the status is looked at, so there is one place below that
  // frees them when they cannot be stored.
  char *locale = take_text(e, kLocale);
  char *text = take_text(e, kText);
  PreRead *r = KI_FAILED(status) ? nullptr : argdef_record(e);
  // One reader serves two elements; the tag decides whether the text is a help text or a parameter
  // name.
  List<LocaleText> *to = !r ? nullptr : id_of(e) == kLocaleArgHelp ? &r->helps : &r->names;
  // After a successful push the record owns both strings, so nothing may be freed on this path.
  if (to && to->push({locale, text})) return 0;
  KiDeallocate(locale);
  KiDeallocate(text);
  if (KI_FAILED(status)) return status;
  // With a list chosen only the push can have failed, hence no memory; without one the element
  // stood outside an "ArgDef".
  return to ? kNoMemory : kPlainFail;
}

// The names of a "LocaleNames": its text-list child, else its attribute 2.
bool take_names(KcTagStackElement *e, char ***names, KtNat32 *count) {
  if (_data *v = take_list(e)) {
    *names = static_cast<char **>(v->value.array.elements);
    *count = v->value.array.count;
    // Only the outer record goes; the array and its texts now belong to the caller.
    KiDataDestroy(v);
    return true;
  }
  // The archive's text form puts the names in a child and the other form in this attribute, so
  // both places must be tried.
  _data *v = attribute(e, kText, false);
  if (!v || v->type != KI_TYPE_POINTER_ARRAY) return false;
  *names = static_cast<char **>(v->value.array.elements);
  *count = v->value.array.count;
  return true;
}

KtStatus locale_names_read(KcTagStackElement *e, KtNat32 status) {
  char *locale = take_text(e, kLocale);
  char **names = nullptr;
  KtNat32 count = 0;
  const bool has = take_names(e, &names, &count);
  PreRead *r = KI_FAILED(status) ? nullptr : argdef_record(e);
  // The list is stored even with a status that is only a warning; a failing status left r null
  // above.
  if (r && has && r->lists.push({locale, names, count})) return 0;
  KiDeallocate(locale);
  // If no names were found the pointer is still null and this does nothing.
  ks_ss_strings_free(names, count);
  if (KI_FAILED(status)) return status;
  // Tells three cases apart: no enclosing "ArgDef", names that could not be stored, and an element
  // without names.
  return !r ? kPlainFail : has ? kNoMemory : kBad;
}

// Shared by names and help texts, which differ only in their tag. The entry's strings are lent to
// the attribute set, so the entry must stay unchanged until the element is ended.
KtStatus locale_text_write(KcWriter *w, void *object, KcTagAttributes *attributes, KtNat32 tag) {
  const auto *entry = static_cast<const KtParamLocale *>(object);
  if (!w || !entry || !attributes) return kBad;
  KtStatus s = add(attributes, kText, ki::data_string(entry->text), false);
  if (entry->locale) s |= add(attributes, kLocale, ki::data_string(entry->locale), false);
  s |= start(w, tag, attributes);
  return s | end(w, tag);
}
KtStatus locale_name_write(KcWriter *w, void *o, KcTagAttributes *a) { return locale_text_write(w, o, a, kLocaleArgName); }
KtStatus locale_help_write(KcWriter *w, void *o, KcTagAttributes *a) { return locale_text_write(w, o, a, kLocaleArgHelp); }

KtStatus locale_names_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  const auto *entry = static_cast<const KtParamLocale *>(object);
  if (!w || !entry || !attributes) return kBad;
  // An entry for the null locale is written without a locale attribute, which reads back as null.
  KtStatus s = entry->locale ? add(attributes, kLocale, ki::data_string(entry->locale), false) : 0;
  s |= start(w, kLocaleNames, attributes);
  // The names go out as a text-list child in both archive forms; take_names looks for that child
  // first.
  _data names = ki::data_array(KI_TYPE_POINTER_ARRAY, entry->count, entry->names);
  s |= child(kStringList, w, &names);
  return s | end(w, kLocaleNames);
}

/* ---- reading a constraint element ----------------------------------------------------------------------------- */

// A value range from its 4 x n contents; a flag is set when its element is not 0.
KtStatus fill_range(KtParamConstraint *c, KtType type, const _data &contents) {
  const KtNat32 n = components(type);
  // Types without a value range get a status of their own, so this is not reported as bad
  // contents.
  if (n == 0) return kNotServed;
  // The size must fit the type exactly: 4 numbers for a float, 12 for a colour. This check is what
  // keeps the loop below inside the array.
  if (!is_numeric_array(contents.type) || contents.value.array.count != 4 * n || !contents.value.array.elements)
    return kBad;
  const KtType base = KiTypeGetBaseType(type);
  void *limits = KiAllocate(2 * n * KiTypeGetTypeSize(base));
  auto *flags = static_cast<KtBoolean *>(KiAllocate(2 * n * KtNat32(sizeof(KtBoolean))));
  if (!limits || !flags) {
    KiDeallocate(limits);
    KiDeallocate(flags);
    return kNoMemory;
  }
  // The reverse of range_contents. For an integer, {0, 10, 1, 1} gives limits {0, 10} with both
  // flags set; {0, 10, 1, 0} gives the same limits but no maximum.
  for (KtNat32 i = 0; i < 2 * n; ++i) {
    put_element(limits, base, i, element(contents, i));
    // Flags may arrive as floating-point numbers, so they are compared with a small threshold
    // instead of exactly with 0.
    flags[i] = std::fabs(element(contents, 2 * n + i)) >= kFlagThreshold ? 1 : 0;
  }
  _data count = ki::data_nat32(n), at = ki::data_ptr(limits), has = ki::data_ptr(flags);
  has.type = KI_TYPE_BOOLEAN_PTR;
  _data *args[] = {&count, &at, &has};
  const KtStatus s = KiParamConstraintModify(c, args);
  // On success the constraint has the two arrays and they must not be freed here; with any other
  // status, warnings included, they are still ours.
  if (s) {
    KiDeallocate(limits);
    KiDeallocate(flags);
  }
  return s;
}

KtStatus fill_list(KtParamConstraint *c, const _data &contents) {
  const KtNat32 n = contents.value.array.count;
  // Values are copied as raw 32-bit words, so only arrays of 4-byte numbers will do. The numeric
  // test is needed too, because element_size answers 4 for types it does not know.
  if (n == 0 || !contents.value.array.elements || !is_numeric_array(contents.type) || element_size(contents.type) != 4)
    return kBad;
  auto *values = static_cast<KtNat32 *>(KiAllocate(n * KtNat32(sizeof(KtNat32))));
  if (!values) return kNoMemory;
  std::memcpy(values, contents.value.array.elements, n * sizeof(KtNat32));
  _data count = ki::data_nat32(n), at = ki::data_ptr(values), names = ki::data_ptr(nullptr);
  _data *args[] = {&count, &at, &names};
  const KtStatus s = KiParamConstraintModify(c, args);
  // As in fill_range, the array belongs to the constraint only when the status is 0.
  if (s) KiDeallocate(values);
  return s;
}

// A string list is built again from the texts it was written with.
KtStatus fill_strings(KtParamConstraint *c, const _data &contents) {
  if (contents.type != KI_TYPE_POINTER_ARRAY || contents.value.array.count == 0) return kBad;
  _data copy = contents;
  // The contents belong to the attribute set or to the child list, which are freed independently
  // of the constraint, so the constraint gets texts of its own.
  if (!ks_ss_data_copy_deep(&copy)) return kNoMemory;
  _data count = ki::data_nat32(copy.value.array.count), at = ki::data_ptr(copy.value.array.elements);
  _data *args[] = {&count, &at};
  const KtStatus s = KiParamConstraintModify(c, args);
  // Frees array and texts only if the constraint did not take them.
  if (s) ks_ss_data_free_deep(&copy);
  return s;
}

// Builds a constraint from the element's contents and leaves it in the record of the enclosing
// "ArgDef", where argdef_read picks it up. Nothing is handed to the archive here.
KtStatus constraint_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  PreRead *r = argdef_record(e);
  if (!r) return kPlainFail;
  const _data *slot = attribute(e, kSlotAttribute, true);
  // A missing slot means the range, matching what constraint_write leaves out.
  const bool hint = slot && slot->value.nat32 != kRangeSlot;
  const _data *contents = attribute(e, kContents, true);
  // String lists in the text form come as a child, so the child is looked for only when there is
  // no contents attribute.
  _data *listed = contents ? nullptr : take_list(e);
  if (listed) contents = listed;
  if (!contents) return kBad;
  // The kind follows from the parameter type in the record, not from the element's tag; that type
  // was read before any child, in argdef_pre_read.
  const KtNat32 kind = KiTypeGetDefaultConstraintType(r->type);
  KtParamConstraint *c = kind ? KiParamConstraintCreate(r->type, kind) : nullptr;
  if (!c) return kind == KI_CONSTRAINT_RANGE ? kNotServed : kBad;
  KtStatus s = 0;
  switch (kind) {
    case KI_CONSTRAINT_RANGE: s = fill_range(c, r->type, *contents); break;
    case KI_CONSTRAINT_STRINGS: s = fill_strings(c, *contents); break;
    default: s = fill_list(c, *contents); break;
  }
  // The fill functions copy what they need, so the list can go whether or not they succeeded.
  free_value(listed);
  if (s) {
    KiParamConstraintDestroy(c);
    return s;
  }
  KtParamConstraint *&to = hint ? r->hint : r->range;
  // A second constraint for the same slot replaces the first, which must be let go here or it
  // would be lost.
  if (to) KiParamConstraintDestroy(to);
  to = c;
  return 0;
}

void constraint_destroy(_KtKSAObject *record) {
  if (!record || !record->data) return;
  KiParamConstraintDestroy(static_cast<KtParamConstraint *>(record->data));
  // Clearing the record keeps a second call from releasing the constraint again.
  record->data = nullptr;
}

/* ---- writing an "ArgDef" ---------------------------------------------------------------------------------------- */

bool is_pointer_type(KtType t) {
  switch (t) {
    case KI_TYPE_INT16_PTR: case KI_TYPE_NAT16_PTR: case KI_TYPE_DATA_PTR: case KI_TYPE_BITFIELD_PTR:
    case KI_TYPE_NAT8_PTR: case KI_TYPE_COMPLEX_PTR: case KI_TYPE_COLOUR4_PTR:
      return true;
    // Most pointer types form one run of numbers; the cases above are those outside it.
    default: return t >= KI_TYPE_POINTER && t <= KI_TYPE_POINT_PTR;
  }
}

// Flag 0x2 marks a definition derived from a standard one; one that is its standard
// definition unchanged is not local any more (unless it was standard already).
KtBitfield written_flags(const KtParamDef *d) {
  KtBitfield f = d->flags;
  if (!d->standard_uid) return f;
  // With LOCAL 0x1 and STANDARD 0x2: flags 0x1 become 0x2 when the uid equals the standard uid,
  // and 0x3 when it differs. Flags that held 0x2 already keep their LOCAL bit.
  if (d->standard_uid == d->header.id && !(f & KI_PARAM_TYPE_STANDARD)) f &= ~KI_PARAM_TYPE_LOCAL;
  return f | KI_PARAM_TYPE_STANDARD;
}

// Writes the identity of the definition. The strings are lent, so the definition must outlive the
// write.
KtStatus argdef_attributes(const KtParamDef *d, KtBitfield flags, bool sample, KcTagAttributes *a) {
  KtStatus s = add(a, kParamType, ki::data_bits(flags), false);
  if (!sample) s |= add(a, kFlags, ki::data_word(KI_TYPE_ENUM, d->extra_flags), false);
  s |= add(a, kType, ki::data_word(KI_TYPE_ENUM, d->type), false);
  const bool local = flags & KI_PARAM_TYPE_LOCAL;
  // The name is left out when the uid is the standard one: on reading, the clone then takes the
  // name of its standard definition.
  if (local && d->standard_uid != d->header.id) s |= add(a, kName, ki::data_string(d->header.name), false);
  s |= add(a, kUid, ki::data_nat32(d->header.id), false);
  s |= add(a, kVersion, ki::data_word(KI_TYPE_ENUM, d->header.version), false);
  // Tells the reader which standard definition to clone. Without the local flag the uid alone is
  // enough, so this is omitted.
  if (d->standard_uid && local) s |= add(a, kUses, ki::data_nat32(d->standard_uid), false);
  return s;
}

KtStatus write_default(KcWriter *w, const KtParamDef *d) {
  // Pointers, functions and shaders have no meaning outside the running process or no value
  // element here, so their default is passed over without an error.
  if (!d->default_value || is_pointer_type(d->type) || d->type == KI_TYPE_FUNC || d->type == KI_TYPE_SHADER) return 0;
  auto tag_of = fn<DataTag>(ar().ksa_data_type_get_tag);
  // A missing lookup function is treated like a type without a tag, and both fail instead of
  // writing a child under a wrong tag.
  const KtInt32 tag = tag_of ? tag_of(d->type) : -1;
  if (tag < 0) return kPlainFail;
  return child(static_cast<KtNat32>(tag), w, d->default_value);
}

KtStatus write_constraints(KcWriter *w, const KtParamDef *d) {
  const ConstraintElement *element = element_for_type(d->type);
  if (!element) return 0;
  KtStatus s = 0;
  if (d->range) {
    // The slot record lives on the stack; the child is written completely before this block ends.
    ConstraintSlot range{d->range, kRangeSlot, element};
    s |= child(element->tag, w, &range);
  }
  if (d->hint) {
    ConstraintSlot hint{d->hint, kHintSlot, element};
    s |= child(element->tag, w, &hint);
  }
  return s;
}

// The ring is held by its last node, so the visit starts at the next one and ends after the held
// one; for a single entry both are the same node.
template <typename F> void each_locale(KtGenericReference ring, F &&f) {
  if (!ring) return;
  for (KtGenericReference n = ring->next;; n = n->next) {
    f(static_cast<KtParamLocale *>(n->datum));
    if (n == ring) return;
  }
}

// The sample is lent for the duration of the call. Its strings may be literals, so nothing on the
// way may free or change them.
KtStatus write_sample(KcWriter *w, KtNat32 tag, const char *note, KtParamLocale &sample) {
  return comment(w, note) | child(tag, w, &sample);
}

// The sample value names of an enumeration or bitfield range, for a template.
KtStatus write_sample_names(KcWriter *w, const KtParamDef *d) {
  const KtNat32 kind = d->range ? enquire_word(d->range, KI_CONSTRAINT_QUERY_TYPE) : 0;
  if (kind != KI_CONSTRAINT_ENUM && kind != KI_CONSTRAINT_BITFIELD) return 0;
  const KtNat32 n = enquire_word(d->range, KI_CONSTRAINT_QUERY_COUNT);
  const auto *values = static_cast<const KtNat32 *>(enquire_pointer(d->range, KI_CONSTRAINT_QUERY_VALUES));
  // A sample is only useful with values to name; a bitfield needs at least two of them.
  if (n == 0 || !values || (kind == KI_CONSTRAINT_BITFIELD && n < 2)) return 0;
  auto **names = static_cast<char **>(KiAllocate(n * KtNat32(sizeof(char *))));
  if (!names) return kNoMemory;
  KtStatus s = 0;
  // The loop runs to the end after a failed copy so that each slot is set before
  // ks_ss_strings_free walks the array.
  for (KtNat32 i = 0; i < n; ++i) {
    char text[64];
    // A value of 16 gives "name in locale for value 16" for an enumeration and "name in locale for
    // value 0x10" for a bitfield. The longest result has 36 characters, well within the buffer.
    std::snprintf(text, sizeof text, kind == KI_CONSTRAINT_ENUM ? "name in locale for value %d" : "name in locale for value 0x%x",
                  values[i]);
    names[i] = KsStringNew(text);
    if (!names[i]) s = kNoMemory;
  }
  KtParamLocale sample{const_cast<char *>("unknown"), nullptr, names, n};
  if (s == 0)
    s = write_sample(w, kLocaleNames,
                     "Use sample LocaleNames tag below to specify locale name and names for enumeration/bitfield "
                     "values in that locale.",
                     sample);
  ks_ss_strings_free(names, n);
  return s;
}

// Goes over the entries by kind of text: names, value names, then help. An entry of locale_names
// can hold a text and value names, so it may be written twice, under two tags.
KtStatus write_locales(KcWriter *w, const KtParamDef *d, bool sample) {
  KtStatus s = 0;
  bool any = false;
  each_locale(d->locale_names, [&](KtParamLocale *e) {
    // An entry made only for value names has no text and is skipped here; the second walk writes
    // it.
    if (!e->locale || !e->text) return;
    s |= child(kLocaleArgName, w, e);
    any = true;
  });
  // Samples appear only in sample mode and only for a kind of text of which nothing was written.
  if (!any && sample) {
    KtParamLocale e{const_cast<char *>("unknown"), const_cast<char *>("parameter name in locale"), nullptr, 0};
    s |= write_sample(w, kLocaleArgName,
                      "Use sample LocaleArgName tag below to specify locale name and argument's name in that locale.", e);
  }
  any = false;
  each_locale(d->locale_names, [&](KtParamLocale *e) {
    // A null locale is allowed here, unlike for the texts, as locale_names_write can leave the
    // attribute out.
    if (!e->names || !e->count) return;
    s |= child(kLocaleNames, w, e);
    any = true;
  });
  if (!any && sample) s |= write_sample_names(w, d);
  any = false;
  each_locale(d->locale_help, [&](KtParamLocale *e) {
    if (!e->locale || !e->text) return;
    s |= child(kLocaleArgHelp, w, e);
    any = true;
  });
  if (!any && sample) {
    KtParamLocale e{const_cast<char *>("unknown"), const_cast<char *>("help string in locale"), nullptr, 0};
    s |= write_sample(w, kLocaleArgHelp,
                      "Use sample LocaleArgHelp tag below to specify locale name and help string in that locale.", e);
  }
  return s;
}

// Writes attributes first, then the children, then the end. Which children appear depends on the
// flags and on sample mode.
KtStatus argdef_write(KcWriter *w, void *object, KcTagAttributes *attributes) {
  const auto *d = static_cast<const KtParamDef *>(object);
  if (!d || !w || !attributes) return kBad;
  const bool sample = sample_mode(w);
  const KtBitfield flags = written_flags(d);
  KtStatus s = argdef_attributes(d, flags, sample, attributes);
  // Leaving before the start means no element is open yet, so no end is owed.
  if (s) return s;
  s = start(w, kArgDef, attributes);
  // A definition that is written as its unchanged standard one needs neither default nor
  // constraints, because the reader takes them from the dictionary. Sample mode leaves them out
  // too.
  if ((flags & KI_PARAM_TYPE_LOCAL) && !sample) s |= write_default(w, d) | write_constraints(w, d);
  // This asks the definition's own flags, not the written ones, so texts are written even where
  // written_flags dropped the local flag.
  if (d->flags & KI_PARAM_TYPE_LOCAL) s |= write_locales(w, d, sample);
  return s | end(w, kArgDef);
}

/* ---- reading an "ArgDef" ------------------------------------------------------------------------------------------- */

KtStatus argdef_pre_read(KcTagStackElement *e) {
  auto *r = static_cast<PreRead *>(KiAllocate(sizeof(PreRead)));
  if (!r) return kNoMemory;
  // All zero bits are the empty state of the lists and null constraints. The cast is there because
  // the lists' initialisers make the type non-trivial.
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  const _data *type = attribute(e, kType, true);
  r->type = type ? type->value.nat32 : 0;
  // From here the element holds the record, and argdef_read takes it back.
  set_data(e, r);
  return 0;
}

// Reads a 32-bit attribute without taking it over. An absent one gives the fallback, so an
// explicit value equal to the fallback cannot be told apart.
KtNat32 word_or(KcTagStackElement *e, KtNat32 id, KtNat32 absent) {
  const _data *v = attribute(e, id, true);
  return v ? v->value.nat32 : absent;
}

// The last value a child handed up is the default; the others are let go.
_data *take_default(KcTagStackElement *e) {
  _data *last = nullptr;
  each_child(e, [&](_KtKSAObject *c) {
    // Constraints, locale elements and text lists have larger ids and are passed over here. Of two
    // value children, with ids 3 and then 10, the first is freed and the second is returned.
    if (c->id == 0 || c->id > kLastValueTag || !c->data) return;
    free_value(last);
    last = static_cast<_data *>(c->data);
    // The value must be claimed, or the archive would free it as well.
    claim(c);
  });
  return last;
}

// A snapshot of the element's attributes. The name still belongs to the attribute set and is valid
// only while the element is being read.
struct Attributes {
  const char *name;  // null when absent
  KtType type;
  KtNat32 uid, version, uses, extra, predef;
  KtBitfield flags;
  bool has_predef;
};

Attributes read_attributes(KcTagStackElement *e) {
  Attributes a{};
  const _data *name = attribute(e, kName, true);
  a.name = name && name->type == KI_TYPE_STRING ? name->value.string : nullptr;
  a.type = word_or(e, kType, 0);
  a.uid = word_or(e, kUid, 0);
  a.version = word_or(e, kVersion, kVersionWhenAbsent);
  a.uses = word_or(e, kUses, 0);
  a.extra = word_or(e, kFlags, 0);
  // An element without this attribute is taken as a plain local definition, which build creates
  // from scratch.
  a.flags = word_or(e, kParamType, KI_PARAM_TYPE_LOCAL);
  // Presence is kept apart from the value because 0 may be given explicitly, and argdef_read sets
  // the link only when the attribute is there.
  a.has_predef = attribute(e, kPredef, true) != nullptr;
  a.predef = word_or(e, kPredef, 0);
  return a;
}

// Looks up a definition in the standard dictionary. The result belongs to the dictionary: callers
// may clone it or hand it on but must not change or destroy it.
KtParamDef *standard(KtNat32 uid, KtStatus *s) {
  auto get = fn<DictionaryGet>(ar().data_dictionary_get);
  auto find = fn<FindDefinition>(ar().data_dictionary_find_definition);
  _KtDataDictionary *dictionary = get ? get(1) : nullptr;
  if (!dictionary || !find) {
    *s |= kBad;
    return nullptr;
  }
  KtParamDef *d = nullptr;
  *s |= find(dictionary, uid, &d);
  // A search that reports success but finds nothing is still an error for the caller.
  if (!d) *s |= kBad;
  return d;
}

// A clone of the standard definition with the element's flags, name, default,
// version and uid; it remembers which standard definition it came from. Without a
// name of its own it keeps the standard one's.
KtParamDef *derived(const KtParamDef *from, const Attributes &a, const _data *def, KtNat32 uses, KtStatus *s) {
  // With element flags 0x3 and standard flags 0x42 this gives 0x1 | 0x40 = 0x41. The standard bit
  // is dropped here because written_flags adds it again from the standard uid.
  const KtBitfield flags = ((a.flags | KI_PARAM_TYPE_LOCAL) & ~KI_PARAM_TYPE_STANDARD) | (from->flags & kHighFlags);
  // A null name or default and a version of 0 make KiParameterClone fall back to the standard
  // definition's own. The type comes from there as well, not from the element.
  KtParamDef *d = nullptr;
  *s |= KiParameterClone(from, flags, a.name, def, a.version, a.uid, &d);
  const _data used = ki::data_nat32(uses);
  // KiParameterClone copied the uid its source was derived from, if any; the definition cloned
  // here is the one that must be remembered.
  if (d) *s |= KiParameterSetArg(d, "KSD:used std param uid", nullptr, &used);
  return d;
}

// The definition the element describes; *made tells whether the reader made it.
KtParamDef *build(const Attributes &a, const _data *def, KtStatus *s, bool *made) {
  *made = true;
  // Three ways by flags: without the standard bit a new definition is created; with standard and
  // local a clone is made; with standard alone the dictionary's definition is used unless the
  // element is newer.
  if (!(a.flags & KI_PARAM_TYPE_STANDARD)) {
    KtParamDef *d = nullptr;
    *s |= KiParameterCreate(a.flags, a.type, a.extra, a.name ? a.name : "Unnamed", def, a.version, a.uid, &d);
    return d;
  }
  if (a.flags & KI_PARAM_TYPE_LOCAL) {
    // The uid stands in when no separate source was written, for a local definition that shares
    // its uid with the standard one.
    const KtNat32 uses = a.uses ? a.uses : a.uid;
    const KtParamDef *from = standard(uses, s);
    return from ? derived(from, a, def, uses, s) : nullptr;
  }
  KtParamDef *from = standard(a.uid, s);
  if (!from) return nullptr;
  // An element newer than the dictionary's definition gets a clone with its own version, since the
  // dictionary's must not be changed. With 0x07070000 read against 0x07050000 a clone is made; the
  // other way round the standard one serves.
  if (a.version > from->header.version) return derived(from, a, def, a.uid, s);
  *made = false;
  return from;
}

// KiParameterSetArg copies each text, so the record keeps its own and frees them later. One
// failing text does not stop the others.
KtStatus set_texts(KtParamDef *d, PreRead *r) {
  KtStatus s = 0;
  for (KtNat32 i = 0; i < r->names.count; ++i) {
    const _data locale = ki::data_string(r->names.items[i].locale), text = ki::data_string(r->names.items[i].text);
    s |= KiParameterSetArg(d, "KSD:locale name", &locale, &text);
  }
  for (KtNat32 i = 0; i < r->helps.count; ++i) {
    const _data locale = ki::data_string(r->helps.items[i].locale), text = ki::data_string(r->helps.items[i].text);
    s |= KiParameterSetArg(d, "KSD:help string", &locale, &text);
  }
  // Both arguments reach the same list of the definition; the key is chosen only to suit the type.
  const char *key = d->type == KI_TYPE_BITFIELD ? "KSD:bitfield names" : "KSD:enum names";
  for (KtNat32 i = 0; i < r->lists.count; ++i) {
    const LocaleList &l = r->lists.items[i];
    const _data locale = ki::data_string(l.locale), names = ki::data_array(KI_TYPE_POINTER_ARRAY, l.count, l.names);
    s |= KiParameterSetArg(d, key, &locale, &names);
  }
  return s;
}

// The hint, then the range; each becomes the definition's.
KtStatus set_constraints(KtParamDef *d, PreRead *r) {
  // The pointers to the record's slots are walked so that each can be cleared once its constraint
  // has moved.
  for (KtParamConstraint **c : {&r->hint, &r->range}) {
    if (!*c) continue;
    // KiParameterOverride expects a pointer value and releases whatever constraint a clone had in
    // that slot.
    const _data held = ki::data_ptr(*c);
    const KtStatus s = KiParameterOverride(d, c == &r->hint ? kHintSlot : kRangeSlot, &held);
    if (s) return s;  // the record still has it and releases it
    *c = nullptr;     // the definition holds it now
  }
  return 0;
}

// Builds the definition once all children are read and either hands it to the archive or leaves
// nothing behind. Each step that fills it runs only while the status allows, and only on a
// definition made here.
KtStatus argdef_read(KcTagStackElement *e, KtNat32 status) {
  auto *r = static_cast<PreRead *>(data_of(e));
  // The element must not keep a pointer to the record, which is freed below on each path.
  set_data(e, nullptr);
  if (!r) return KI_FAILED(status) ? status : kBad;
  if (KI_FAILED(status)) {
    free_pre_read(r);
    return status;
  }
  Attributes a = read_attributes(e);
  KtStatus s = 0;
  // Taken only after the status check, so the early returns above have no default to free.
  _data *def = take_default(e);
  _data text = ki::data_string("");
  const _data *chosen = def;
  // A default of another type than the element's: the definition is built of the
  // default's type, then given up with a warning; the element reads as nothing.
  if (def && def->type != KI_TYPE_NULL && def->type != a.type) {
    a.type = def->type;
    s |= KI_STATUS_WARNING;
  }
  if (!def && a.type == KI_TYPE_STRING) chosen = &text;
  bool made = false;
  KtParamDef *d = build(a, chosen, &s, &made);
  // Creating or cloning copies the default, texts included, so the archive's value is no longer
  // needed.
  free_value(def);
  // Texts need a local definition and tolerate a warning, whereas constraints below need a status
  // of 0. The made test protects the dictionary's definition from being changed by what was read.
  if (d && !KI_FAILED(s) && (d->flags & KI_PARAM_TYPE_LOCAL) && made) s |= set_texts(d, r);
  if (d && s == 0 && made) s |= set_constraints(d, r);
  if (d && s == 0 && made && a.has_predef) {
    // The attribute is a number but the argument holds a pointer, so it is widened and stored as
    // one; it is not an address to be read through.
    const _data linked = ki::data_ptr(reinterpret_cast<void *>(static_cast<uintptr_t>(a.predef)));
    s |= KiParameterSetArg(d, "KSD:linked param", nullptr, &linked);
  }
  // After set_constraints the record holds only what was not moved, so this cannot release a
  // constraint the definition took.
  free_pre_read(r);
  if (d && s == 0) {
    auto give = fn<Return>(ar().ksa_read_stack_return);
    // With status 0 the archive has the definition from here on, and it comes back through
    // argdef_destroy if it is given up.
    s = give ? give(e, d) : kBad;
  }
  // Any status but 0, a warning included, ends the definition. One that came from the dictionary
  // is left alone.
  if (s && d && made) KiParameterDestroy(d);
  return s;
}

// Whether the definition is the standard dictionary's own (not one a read made).
bool dictionarys_own(const KtParamDef *d) {
  auto get = fn<DictionaryGet>(ar().data_dictionary_get);
  auto find = fn<FindDefinition>(ar().data_dictionary_find_definition);
  _KtDataDictionary *dictionary = get ? get(1) : nullptr;
  KtParamDef *found = nullptr;
  return dictionary && find && find(dictionary, d->header.id, &found) == 0 && found == d;
}

// A definition the archive gives up; the dictionary keeps its own.
void argdef_destroy(_KtKSAObject *record) {
  auto *d = record ? static_cast<KtParamDef *>(record->data) : nullptr;
  if (!d) return;
  // build may have handed the archive the dictionary's own definition, and destroying that would
  // leave the dictionary with a dangling pointer.
  if (!dictionarys_own(d)) KiParameterDestroy(d);
  record->data = nullptr;
}

KtStatus argdef_unknown(_KtKSAObject *record, KtInt32 keep, KcUnknownElement **unknown) {
  auto *d = record ? static_cast<KtParamDef *>(record->data) : nullptr;
  if (!d || !unknown) return kBad;
  // Without keep this is a question: the stored data is lent, and a status of its own says there
  // is none.
  if (!keep) {
    *unknown = static_cast<KcUnknownElement *>(d->archive_extra);
    return *unknown ? 0 : kUnknownKept;
  }
  // Old data is released before being replaced, but not when the same pointer is stored again, or
  // the definition would keep freed data.
  if (d->archive_extra && d->archive_extra != *unknown)
    if (auto release = fn<DestroyUnknown>(ar().ksa_destroy_unknown_data))
      release(static_cast<KcUnknownElement *>(d->archive_extra));
  // The definition holds the data from now on, and KiParameterDestroy releases it.
  d->archive_extra = *unknown;
  return 0;
}

/* ---- declaration ------------------------------------------------------------------------------------------------- */

using ki::ksa::AttributeRow;
using ki::ksa::ElementRow;

constexpr AttributeRow kArgDefAttributes[] = {
    {kType, "type", KI_TYPE_ENUM, true},         {kName, "name", KI_TYPE_STRING, true},
    {kUid, "uid", KI_TYPE_ENUM, true},           {kVersion, "kiversion", KI_TYPE_ENUM, true},
    {kObsolete, "kiobsolete", KI_TYPE_NAT32, false}, {kScale, "kiscale", KI_TYPE_FLOAT, false},
    {kAngle, "kiangle", KI_TYPE_FLOAT, false},   {kUses, "kiuses", KI_TYPE_ENUM, false},
    {kFlags, "kiflags", KI_TYPE_ENUM, false},    {kExtended, "kiextended", KI_TYPE_ENUM, false},
    {kParamType, "param_type", KI_TYPE_BITFIELD, true}, {kPredef, "kipredef", KI_TYPE_NAT32, false}};

// An element not declared yet, with its attributes.
KtStatus declare_element(const ElementRow &row) {
  const ki::ksa::Declarers d{fn<Declare>(ar().ksa_interpreter_declare), fn<InterpreterGet>(ar().ksa_interpreter_get),
                             fn<DeclareAttribute>(ar().ksa_interpreter_declare_attribute_ex)};
  return ki::ksa::declare_element(d, row, kBad, kNoMemory);
}

// The names an XML archive gives the values of the elements' enumerated attributes.
constexpr KtNameValue kTypeNames[] = {
    {"KI_TYPE_FLOAT", 3},         {"KI_TYPE_DOUBLE", 4},        {"KI_TYPE_INT32", 1},
    {"KI_TYPE_NAT32", 2},         {"KI_TYPE_ENUM", 5},          {"KI_TYPE_BOOLEAN", 6},
    {"KI_TYPE_COLOUR", 7},        {"KI_TYPE_COMPLEX", 48},      {"KI_TYPE_POINT", 9},
    {"KI_TYPE_HPOINT", 31},       {"KI_TYPE_VECTOR", 8},        {"KI_TYPE_DOUBLE_POINT", 42},
    {"KI_TYPE_DOUBLE_VECTOR", 43}, {"KI_TYPE_COLOUR4", 49},     {"KI_TYPE_BOUNDS", 44},
    {"KI_TYPE_EXECUTE", 53},      {"KI_TYPE_SCREEN_BUFFER_VAL", 54}, {"KI_TYPE_SCREEN_BUFFER", 55},
    {"KI_TYPE_SHADER", 52},       {"KI_TYPE_INTERFACE", 62},    {"KI_TYPE_STRING", 10},
    {"KI_TYPE_POINTER", 11},      {"KI_TYPE_SHADE_CONTEXT", 56}, {"KI_TYPE_SC_REF", 57},
    {"KI_TYPE_PRIM_FLAG", 61},    {"KI_TYPE_CONTENTS", 60},     {"KI_TYPE_PRIM", 58},
    {"KI_TYPE_VERT", 59},         {"KI_TYPE_BITFIELD", 39},     {"KI_TYPE_SINGLE", 63},
    {nullptr, 0}};
constexpr KtNameValue kFlagNames[] = {
    {"KI_PARAM_TYPE_NONE", 0x0},      {"KI_PARAM_TYPE_LOCAL", 0x1},    {"KI_PARAM_TYPE_STANDARD", 0x2},
    {"KI_PARAM_TYPE_PREDEF", 0x4},    {"KI_PARAM_TYPE_OBSOLETE", 0x8}, {"KI_PARAM_TYPE_SCALE", 0x10},
    {"KI_PARAM_TYPE_ANGLE", 0x20},    {"KI_PARAM_TYPE_SEALED", 0x40},  {"KI_PARAM_TYPE_DIMENSION", 0x80},
    {"KI_PARAM_TYPE_UNIFORM", 0x100}, {"KI_PARAM_TYPE_CG", 0x200},     {"KI_PARAM_TYPE_OPENGL2", 0x400},
    {"KI_PARAM_TYPE_TEXTURE", 0x800}, {"KI_PARAM_TYPE_EXTENDED", 0x1000}, {nullptr, 0}};
// The position gives the id: the first name is 0x2711, the second 0x2712. Inserting or removing a
// name in the middle shifts the ids of those after it.
constexpr const char *kStandardIdNames[] = {
    "KI_PARAM_SCALE_ID", "KI_PARAM_Z_UP_ID", "KI_PARAM_Y_UP_ID", "KI_PARAM_GRID_SIZE_ID", "KI_PARAM_ROUGHNESS_ID",
    "KI_PARAM_AMBIENT_FACTOR_ID", "KI_PARAM_DIFFUSE_FACTOR_ID", "KI_PARAM_SPECULAR_FACTOR_ID",
    "KI_PARAM_MIRROR_FACTOR_ID", "KI_PARAM_TRANSMIT_FACTOR_ID", "KI_PARAM_TRANSLUCENT_FACTOR_ID",
    "KI_PARAM_REFLECT_FACTOR_ID", "KI_PARAM_MAX_WORLD_LUM_ID", "KI_PARAM_MIN_WORLD_LUM_ID",
    "KI_PARAM_MAX_DISPLAY_LUM_ID", "KI_PARAM_MIN_DISPLAY_LUM_ID", "KI_PARAM_LIGHT_INTENSITY_ID",
    "KI_PARAM_LIGHT_LOCATION_ID", "KI_PARAM_LIGHT_TO_ID", "KI_PARAM_LIGHT_COLOUR_ID", "KI_PARAM_LIGHT_COLOUR_TEMP_ID",
    "KI_PARAM_LIGHT_SHADOW_RES_ID", "KI_PARAM_LIGHT_SHADOW_QUAL_ID", "KI_PARAM_LIGHT_SHADOWS_ID",
    "KI_PARAM_LIGHT_SHADOW_TYPE_ID", "KI_PARAM_LIGHT_SHADOW_TRANS_ID", "KI_PARAM_LIGHT_SHADOW_ACC_ID",
    "KI_PARAM_LIGHT_SHADOW_TOL_ID", "KI_PARAM_LIGHT_SHADOW_SOFT_ID", "KI_PARAM_LIGHT_INTEN_UNITS_ID",
    "KI_PARAM_LIGHT_FORWARDS_ID", "KI_PARAM_LIGHT_FALL_OFF_ID", "KI_PARAM_LIGHT_NOISE_FACTOR_ID",
    "KI_PARAM_LIGHT_MIN_LOD_ID", "KI_PARAM_LIGHT_MAX_LOD_ID", "KI_PARAM_LIGHT_ERROR_BOUND_ID",
    "KI_PARAM_LIGHT_SCATTERING_ID", "KI_PARAM_RING_FUZZ_OUT_ID", "KI_PARAM_RING_WIDTH_ID",
    "KI_PARAM_RING_FUZZ_GRAIN_ID", "KI_PARAM_RING_COLOUR_ID", "KI_PARAM_RING_FUZZ_IN_ID", "KI_PARAM_GNARL_ID",
    "KI_PARAM_GRAIN_ID", "KI_PARAM_GRAIN_COLOUR_ID", "KI_PARAM_WOOD_COLOUR_ID", "KI_PARAM_TRUNK_CENTRE_ID",
    "KI_PARAM_TRUNK_DIRECTION_ID", "KI_PARAM_PLANK_LENGTH_ID", "KI_PARAM_PLANK_WIDTH_ID",
    "KI_PARAM_PLANK_VARIATION_ID", "KI_PARAM_REPLICATION_TYPE_ID", "KI_PARAM_WOOD_STRIPS_ID",
    "KI_PARAM_WOOD_OFFSET_ID", "KI_PARAM_GROOVE_WIDTH_ID", "KI_PARAM_GROOVE_COLOUR_ID", "KI_PARAM_FILE_NAME_ID",
    "KI_PARAM_ORIGIN_ID", "KI_PARAM_X_ORIGIN_ID", "KI_PARAM_AXIS_DIRECTION_ID", "KI_PARAM_CENTRE_POINT_ID",
    "KI_PARAM_IMAGE_ID", "KI_PARAM_WHITE_COLOUR_ID", "KI_PARAM_BLACK_COLOUR_ID", "KI_PARAM_CHROME_FACTOR_ID",
    "KI_PARAM_ENVIRON_FACTOR_ID", "KI_PARAM_METAL_LAYER_FACTOR_ID", "KI_PARAM_GRAIN_SCALE_ID",
    "KI_PARAM_PATTERN_SCALE_ID", "KI_PARAM_SKETCH_OBJ_COL_ID", "KI_PARAM_ASPECT_RATIO_ID",
    "KI_PARAM_LOCAL_SCALE_ID", "KI_PARAM_TRUNK_CENTRE_DIM_ID", "KI_PARAM_PLANK_LENGTH_DIM_ID",
    "KI_PARAM_PLANK_WIDTH_DIM_ID", "KI_PARAM_LIGHT_COMPONENTS_ID"};
constexpr KtNat32 kFirstStandardId = 0x2711, kLastStandardId = 0x275E;
constexpr KtNameValue kSlotNames[] = {{"KI_PARAM_QUERY_RANGE", kRangeSlot}, {"KI_PARAM_QUERY_HINT", kHintSlot}, {nullptr, 0}};

// The standard ids in list order from 0x2711, the last one 0x275E.
const KtNameValue *standard_id_names() {
  // Built once at the first call and kept for the life of the program, so the pointer stays valid
  // for whoever stores it.
  static const auto table = [] {
    constexpr size_t n = std::size(kStandardIdNames);
    std::array<KtNameValue, n + 1> t{};
    for (size_t i = 0; i < n; ++i) t[i] = {kStandardIdNames[i], kFirstStandardId + static_cast<KtNat32>(i)};
    // The last name does not follow its position; its id is set separately.
    t[n - 1].value = kLastStandardId;
    // The closing null name is how a reader of the table finds its end, as in the other name
    // tables.
    t[n] = {nullptr, 0};
    return t;
  }();
  return table.data();
}

// Gives the text form names for enumerated attributes. It must come after the declarations, since
// it refers to the elements by tag.
KtStatus define_schema() {
  auto define = fn<DefineEnumeration>(ar().ksa_interpreter_define_enumeration);
  if (!define) return kBad;
  KtStatus s = define(kArgDef, kType, kTypeNames) | define(kArgDef, kParamType, kFlagNames);
  s |= define(kArgDef, kUid, standard_id_names()) | define(kArgDef, kUses, standard_id_names());
  const KtNameValue *versions = KsVersionGetEnumerationValues();
  // The version names come from a function that may return null, which is reported as lack of
  // memory instead of being passed on.
  s |= versions ? define(kArgDef, kVersion, versions) : kNoMemory;
  for (const ConstraintElement &c : kConstraintElements) s |= define(c.tag, kSlotAttribute, kSlotNames);
  return s;
}

}  // namespace

// Declares the elements once, at the first update that finds the archive module up
// (and at later ones while a declaration is missing).
KtStatus ks_ss_parameters_io_update(void) {
  // The archive module is not running, which is no error: a later update tries again.
  if (KiModuleIsInitialised(kArchiveModule, 0) != 0) return 0;
  // Within this function kName is this table and hides the attribute number of the same name.
  static constexpr AttributeRow kName[] = {{kText, "name", KI_TYPE_STRING, true}, {kLocale, "locale", KI_TYPE_STRING, false}};
  static constexpr AttributeRow kHelp[] = {{kText, "help", KI_TYPE_STRING, true}, {kLocale, "locale", KI_TYPE_STRING, false}};
  static constexpr AttributeRow kNames[] = {{kText, "names", KI_TYPE_POINTER_ARRAY, true},
                                            {kLocale, "locale", KI_TYPE_STRING, false}};
  const ElementRow rows[] = {
      {kArgDef, "ArgDef", kArgDefVersion, argdef_pre_read, argdef_read, argdef_write, argdef_destroy, argdef_unknown,
       kArgDefAttributes, std::size(kArgDefAttributes)},
      {kLocaleArgName, "LocaleArgName", 0, nullptr, locale_text_read, locale_name_write, nullptr, nullptr, kName,
       std::size(kName)},
      {kLocaleArgHelp, "LocaleArgHelp", 0, nullptr, locale_text_read, locale_help_write, nullptr, nullptr, kHelp,
       std::size(kHelp)},
      {kLocaleNames, "LocaleNames", 0, nullptr, locale_names_read, locale_names_write, nullptr, nullptr, kNames,
       std::size(kNames)},
  };
  auto known = fn<InterpreterGet>(ar().ksa_interpreter_get);
  // The last constraint element is declared after all others, so finding it means an earlier
  // update got through the whole list. Keep its loop last and its table order in step with this
  // test.
  if (!known || known(kConstraintElements[std::size(kConstraintElements) - 1].tag)) return 0;  // all declared
  KtStatus s = 0;
  for (const ElementRow &r : rows) s |= declare_element(r);
  for (const ConstraintElement &c : kConstraintElements) {
    // The contents attribute has no name and takes its type from the table row; the slot attribute
    // is the same for all constraint elements.
    const AttributeRow attributes[] = {{kSlotAttribute, "type", KI_TYPE_ENUM, false}, {kContents, nullptr, c.contents, true}};
    s |= declare_element({c.tag, c.name, 0, nullptr, constraint_read, constraint_write, constraint_destroy, nullptr,
                          attributes, std::size(attributes)});
  }
  return s | define_schema();
}
