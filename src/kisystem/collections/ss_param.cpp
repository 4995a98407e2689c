// Parameter definitions and parameter histories.
//
// A definition owns its name, its default record (and a text in it) and its two
// locale lists with every string in them; it holds its constraints, which it
// shares with its clones. Nothing guards a definition or a history: each belongs
// to one thread at a time.

#include <cstring>

#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "ss_internal.h"

// Builds, clones, queries, changes and destroys parameter definitions, and keeps their versions in
// histories that may carry an earliest and a latest limit. Creation copies the name and default
// into a zeroed record; overrides and named arguments then fill its constraints, locale lists and
// other fields, and enquiries read them back. Some enquiries use the answer record as input too,
// for the locale. Handles are told apart by their kind word, so a wrong or null one is answered
// with a bad-argument status. For a version, a history finds the definition in force and compares
// it with its predecessor to say what changed.
struct KcUnknownElement;  // the archive module's unknown data, kept by pointer

// The count must be the one the array was built with, as nothing marks its end. A null array
// returns at once whatever the count, so a list that was never filled can be passed as it is.
void ks_ss_strings_free(char **strings, KtNat32 count) {
  if (!strings) return;
  for (KtNat32 i = 0; i < count; ++i) KiDeallocate(strings[i]);
  KiDeallocate(strings);
}

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;

// Diagnostics of module 1.
constexpr KtNat32 kDiagDefaultType = 1263;
constexpr KtNat32 kDiagOverrideKey = 1264;
constexpr KtNat32 kDiagEnquireKey = 1265;

// Only bits 4 to 15 of the kind are compared, so kinds that differ in their low four bits all
// pass. KiParameterDestroy clears the kind, which makes this test fail from then on.
inline bool is_def(const void *p) {
  return p && (static_cast<const KtCollectable *>(p)->kind & 0xFFF0u) == KI_KIND_PARAM_DEF;
}

// Keeps versions with special bits out of new definitions, history searches and limits.
inline bool bad_version(KtNat32 version) { return (version & KI_VERSION_SPECIAL_MASK) != 0; }

// The name is const to readers, but the definition owns the copy KiParameterCreate made, and
// KiParameterDestroy needs a plain pointer to free it.
inline char *text_of(const KtParamDef *d) { return const_cast<char *>(d->header.name); }

inline _data data_typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

// The elements are lent: the record points at the given array and whoever built that array still
// owns it.
inline _data data_array(KtType type, KtNat32 count, void *elements) {
  _data d = ki::data_none();
  d.type = type;
  d.value.array.count = count;
  d.value.array.elements = elements;
  return d;
}

// ---- locale lists -------------------------------------------------------------------------------

void entry_free(void *datum) {
  // The void parameter lets this serve as the callback of KiGenericReferenceDestroy. append_entry
  // also uses it on a half-built entry, which works because that entry was zeroed first and so has
  // no names and a count of 0.
  auto *e = static_cast<KtParamLocale *>(datum);
  KiDeallocate(e->locale);
  KiDeallocate(e->text);
  ks_ss_strings_free(e->names, e->count);
  KiDeallocate(e);
}

// Takes the reference itself so that the caller's list reads as empty afterwards instead of
// pointing at freed nodes.
void list_free(KtGenericReference &list) {
  KiGenericReferenceDestroy(list, entry_free);
  list = nullptr;
}

// Calls f on every entry in list order.
template <typename F> void for_each_entry(KtGenericReference list, F f) {
  if (!list) return;
  // The list is a ring held by its last node, so the walk begins at the node after it and stops
  // once the held node was visited. With entries A, B, C the reference is to C, C's next is A, and
  // f sees A, B, C.
  for (KtGenericReference n = list->next;; n = n->next) {
    f(static_cast<KtParamLocale *>(n->datum));
    if (n == list) break;
  }
}

inline bool locales_match(const char *a, const char *b) {
  // A null locale is a locale of its own: it matches another null and no text. Texts are compared
  // without regard to case.
  if (!a || !b) return a == b;
  return KsStringsAreEqualIgnoreCase(a, b) != 0;
}

KtParamLocale *find_entry(KtGenericReference list, const char *locale) {
  KtParamLocale *found = nullptr;
  // The walk has no early exit, so the test on found is what makes the first match win when
  // locales repeat.
  for_each_entry(list, [&](KtParamLocale *e) {
    if (!found && locales_match(e->locale, locale)) found = e;
  });
  return found;
}

// A copy of a text that may be null; false when memory runs out.
bool copy_text(const char *text, char **out) {
  *out = text ? KsStringNew(text) : nullptr;
  return !text || *out;
}

// A new entry for the locale appended to the list; null when memory runs out.
KtParamLocale *append_entry(KtGenericReference &list, const char *locale) {
  auto *e = static_cast<KtParamLocale *>(KiAllocate(sizeof(KtParamLocale)));
  if (!e) return nullptr;
  // entry_free and the list walks read text, names and count before anything is set, so they must
  // start at zero.
  std::memset(e, 0, sizeof *e);
  KtGenericReference node = nullptr;
  // A node is made only once the locale was copied; a null node therefore stands for either
  // failure and one branch cleans up both.
  if (copy_text(locale, &e->locale)) node = KiGenericReferenceCreate(e);
  if (!node) {
    entry_free(e);
    return nullptr;
  }
  // The append may change which node the list is held by, so the result must go back into the
  // caller's reference.
  list = KiGenericReferenceAppend(list, node);
  return e;
}

// Sets the text for a locale, adding an entry when the locale has none and leaving the value names
// of an existing entry alone. A null text is allowed and clears the entry's text.
KtStatus set_text(KtGenericReference &list, const char *locale, const char *text) {
  char *copy;
  // The copy comes first: if memory runs out the old text stays, and the new text may even be the
  // one the entry holds now.
  if (!copy_text(text, &copy)) return kNoMemory;
  KtParamLocale *e = find_entry(list, locale);
  if (!e) e = append_entry(list, locale);
  if (!e) {
    KiDeallocate(copy);
    return kNoMemory;
  }
  KiDeallocate(e->text);
  e->text = copy;
  return 0;
}

// Copies of count names; the names that cannot be copied stay null (and the
// result says so). Null when not even the array can be had.
char **copy_names(KtNat32 count, char *const *names, bool *complete) {
  *complete = true;
  // The allocator takes a 32-bit size, so the product is checked in 64 bits first. With 8-byte
  // pointers a count of 0x20000000 gives 0x100000000, which would be cut to 0.
  if (static_cast<uint64_t>(count) * sizeof(char *) > UINT32_MAX) return nullptr;
  auto **copies = static_cast<char **>(KiAllocate(static_cast<KtNat32>(count * sizeof(char *))));
  if (!copies) return nullptr;
  // The loop goes on after a failure so that each slot holds a copy or null; a slot left unset
  // would later be freed as if it were a string.
  for (KtNat32 i = 0; i < count; ++i)
    if (!copy_text(names[i], &copies[i])) *complete = false;
  return copies;
}

// Replaces the value names of a locale and leaves its text alone. A count of 0 is no error and
// changes nothing, so it does not remove names set before.
KtStatus set_names(KtGenericReference &list, const char *locale, KtNat32 count, char *const *names) {
  if (count == 0) return 0;
  if (!names) return kBad;
  bool complete;
  char **copies = copy_names(count, names, &complete);
  if (!copies) return kNoMemory;
  KtParamLocale *e = find_entry(list, locale);
  if (!e) e = append_entry(list, locale);
  if (!e) {
    ks_ss_strings_free(copies, count);
    return kNoMemory;
  }
  ks_ss_strings_free(e->names, e->count);
  e->names = copies;
  e->count = count;
  // Names that were copied only in part are kept in the entry all the same; the status tells the
  // caller that some of them are null.
  return complete ? 0 : kNoMemory;
}

// Sets every entry of `from` into `to`: its text, and its value names when it has any.
KtStatus copy_list(KtGenericReference from, KtGenericReference &to) {
  // This merges rather than replaces: entries of the target whose locale the source lacks stay.
  // Statuses are gathered with OR, so one failing entry does not stop the rest from being copied.
  KtStatus s = 0;
  for_each_entry(from, [&](const KtParamLocale *e) {
    s |= set_text(to, e->locale, e->text);
    if (e->names && e->count) s |= set_names(to, e->locale, e->count, e->names);
  });
  return s;
}

// ---- default values ------------------------------------------------------------------------------

void value_release(_data *record) {
  // Only a text is owned by the record; other pointer values belong to someone else and are just
  // forgotten. The type is left as it was, so the caller must set it or destroy the record.
  if (record->type == KI_TYPE_STRING) KiDeallocate(record->value.string);
  record->value.string = nullptr;
}

// Assigns a value to an owned record: texts are copied (the previous text freed);
// a text goes only into an empty record or one that holds a text.
KtStatus value_assign(_data *record, const _data *value) {
  if (value->type != KI_TYPE_STRING) {
    value_release(record);
    record->type = value->type;
    // A plain copy of the value: for pointer and array types the record shares what the caller's
    // value points at.
    record->value = value->value;
    return 0;
  }
  if (record->type != KI_TYPE_NULL && record->type != KI_TYPE_STRING) return kBad;
  char *copy;
  // The text is copied before the old one is released, so a failure leaves the record unchanged.
  if (!copy_text(value->value.string, &copy)) return kNoMemory;
  value_release(record);
  std::memset(&record->value, 0, sizeof record->value);
  record->type = KI_TYPE_STRING;
  record->value.string = copy;
  return 0;
}

void default_free(_data *record) {
  if (!record) return;
  value_release(record);
  KiDataDestroy(record);
}

// ---- enquiries -------------------------------------------------------------------------------------

// {count, values} of the range constraint, as an array of the given type.
KtStatus range_values(const KtParamDef *d, KtType array_type, _data *out) {
  *out = data_array(array_type, 0, nullptr);
  // The answer already holds an empty array of the asked type, which is what the caller sees with
  // each bad status below.
  if (!d->range) return kBad;
  _data count, values;
  if (KI_FAILED(KiParamConstraintEnquire(d->range, KI_CONSTRAINT_QUERY_COUNT, &count)) ||
      KI_FAILED(KiParamConstraintEnquire(d->range, KI_CONSTRAINT_QUERY_VALUES, &values)))
    return kBad;
  // The values stay the constraint's own; the answer only points at them and must not outlive or
  // free them.
  if (count.value.nat32 == 0 || !values.value.ptr) return kBad;
  *out = data_array(array_type, count.value.nat32, values.value.ptr);
  return 0;
}

// The record is both question and answer: its string is read as the locale before the found text
// overwrites it. An unknown locale gives a null text and a bad status.
KtStatus locale_text(KtGenericReference list, _data *out) {
  const KtParamLocale *e = find_entry(list, out->value.string);
  *out = ki::data_string(e ? e->text : nullptr);
  return e ? 0 : kBad;
}

// Reads the locale from the answer record as locale_text does. The names handed out are the
// entry's own array, valid until that locale's names are set again or the definition goes.
KtStatus locale_names(KtGenericReference list, _data *out) {
  const KtParamLocale *e = find_entry(list, out->value.string);
  if (!e || !e->names) {
    *out = data_array(KI_TYPE_POINTER_ARRAY, 0, nullptr);
    return kBad;
  }
  *out = data_array(KI_TYPE_POINTER_ARRAY, e->count, e->names);
  return 0;
}

// ---- named arguments --------------------------------------------------------------------------------

enum class Arg { kNone, kLocaleName, kHelp, kEnumNames, kBitfieldNames, kStandardUid, kLinked, kSetArg };

// Names must match exactly, case included; an unknown one gives kNone, which KiParameterSetArg and
// KiParameterGetArg turn into a bad-argument status.
Arg arg_of(const char *name) {
  static constexpr struct {
    const char *name;
    Arg arg;
  } kArgs[] = {
      {"KSD:locale name", Arg::kLocaleName},  {"KSD:help string", Arg::kHelp},
      {"KSD:enum names", Arg::kEnumNames},    {"KSD:bitfield names", Arg::kBitfieldNames},
      {"KSD:used std param uid", Arg::kStandardUid}, {"KSD:linked param", Arg::kLinked},
      {"KSD:param set arg", Arg::kSetArg},
  };
  for (const auto &a : kArgs)
    if (std::strcmp(a.name, name) == 0) return a.arg;
  return Arg::kNone;
}

// The locale an entry record carries; false when it carries none.
inline bool entry_locale(const _data *entry, const char **locale) {
  // The text itself may be null, which names the null locale; only a missing record or one of
  // another type is refused.
  if (!entry || entry->type != KI_TYPE_STRING) return false;
  *locale = entry->value.string;
  return true;
}

// ---- histories -------------------------------------------------------------------------------------

// Parameter histories are told from plain histories (whose records lack the
// limits) by the address of their name text.
constexpr char kParamHistoryName[] = "";

// The name pointers are compared, not the characters, so a plain history with an equal text is
// still told apart. KiParameterHistoryCreate is what puts this pointer in.
inline bool is_param_history(const KtParamHistory *h) {
  return h && h->history.header.kind == KI_KIND_HISTORY && h->history.header.name == kParamHistoryName;
}

// Drops const only because the version search takes a plain pointer.
inline KtHistory *as_history(const KtParamHistory *h) { return const_cast<KtHistory *>(&h->history); }

// Finds the definition in force at a version, which may carry an earlier version of its own. It
// ignores the history's limits, so callers that must respect them test first.
KtStatus def_at(const KtParamHistory *h, KtNat32 version, KtParamDef **out) {
  void *e = nullptr;
  const KtStatus s = KiHistoryGetElementAtVersion(as_history(h), version, KI_COLLECTION_SEARCH_BELOW, &e);
  *out = static_cast<KtParamDef *>(e);
  return s;
}

}  // namespace

// ---- definitions --------------------------------------------------------------------------------------

KI_API KtStatus KiParameterCreate(KtBitfield flags, KtType type, KtNat32 extra_flags, const char *name,
                                  const _data *default_value, KtNat32 version, KtNat32 uid,
                                  KtParamDef **definition) {
  if (!definition) return kBad;
  *definition = nullptr;
  // A type of size 0 cannot be defined. The name is required even for definitions that will be
  // known by uid.
  if (KiTypeGetTypeSize(type) == 0 || !name || bad_version(version)) return kBad;
  auto *d = static_cast<KtParamDef *>(KiAllocate(sizeof(KtParamDef)));
  if (!d) return kNoMemory;
  std::memset(d, 0, sizeof *d);
  char *copy = KsStringNew(name);
  if (!copy) {
    // The kind is not set yet, so KiParameterDestroy would refuse this record; it is freed by
    // hand.
    KiDeallocate(d);
    return kNoMemory;
  }
  KiHistoryElementInitialise(d, uid, copy, version);
  // The kind must be set before the default is assigned, because the failure branch below relies
  // on KiParameterDestroy accepting the record.
  d->header.kind = KI_KIND_PARAM_DEF;
  d->flags = flags;
  d->type = type;
  d->extra_flags = extra_flags;
  if (default_value) {
    d->default_value = KiDataCreate();
    const KtStatus s = d->default_value ? value_assign(d->default_value, default_value) : kNoMemory;
    if (KI_FAILED(s)) {
      KiParameterDestroy(d);
      return s;
    }
  }
  *definition = d;
  return 0;
}

// Null or zero arguments fall back to the old definition: name, default and version. Flags and uid
// have no such fallback and are taken as given. The new definition has its own copies of the name,
// default text and locale lists.
KI_API KtStatus KiParameterClone(const KtParamDef *old, KtBitfield flags, const char *name,
                                 const _data *default_value, KtNat32 version, KtNat32 uid,
                                 KtParamDef **definition) {
  if (!definition) return kBad;
  *definition = nullptr;
  if (!is_def(old)) return kBad;
  KtParamDef *d;
  KtStatus s = KiParameterCreate(flags, old->type, old->extra_flags, name ? name : old->header.name,
                                 default_value ? default_value : old->default_value,
                                 version ? version : old->header.version, uid, &d);
  if (KI_FAILED(s)) return s;
  s = copy_list(old->locale_names, d->locale_names) | copy_list(old->locale_help, d->locale_help);
  if (KI_FAILED(s)) {
    KiParameterDestroy(d);
    return s;
  }
  d->standard_uid = old->standard_uid;
  // Constraints are shared, not copied; each definition lets go of its hold in KiParameterDestroy.
  // The linked parameter, the set-arg function and data, and the archive's unknown data are not
  // carried over and stay zero.
  d->range = ks_ss_param_const_use(old->range);
  d->hint = ks_ss_param_const_use(old->hint);
  *definition = d;
  return 0;
}

// Releases what the definition owns and lets go of its constraints. It carries on after a failing
// step, so the record is freed even when the returned status is bad.
KI_API KtStatus KiParameterDestroy(KtParamDef *d) {
  if (!is_def(d)) return kBad;
  KtStatus s = 0;
  if (d->range) s |= KiParamConstraintDestroy(d->range);
  if (d->hint) s |= KiParamConstraintDestroy(d->hint);
  default_free(d->default_value);
  list_free(d->locale_names);
  list_free(d->locale_help);
  KiDeallocate(text_of(d));
  if (d->archive_extra) {
    // The archive module's KsKSADestroyUnknownData, called through its own type.
    using DestroyUnknown = KtStatus (*)(KcUnknownElement *);
    // The function comes from the neighbour table and may be absent, in which case the call is
    // skipped.
    if (auto release = reinterpret_cast<DestroyUnknown>(ks_ss_neighbours().ksa_destroy_unknown_data))
      s |= release(static_cast<KcUnknownElement *>(d->archive_extra));
  }
  d->header.kind = 0;  // a stale pointer to it is no definition any more
  KiDeallocate(d);
  return s;
}

// Answers one property by key. For the locale keys the answer record must hold the locale on
// entry, since locale_text and locale_names read it from there.
KI_API KtStatus KiParameterEnquire(const KtParamDef *d, KtNat32 key, _data *out) {
  if (!is_def(d) || !out) return kBad;
  switch (key) {
    case KI_PARAM_QUERY_FLAGS: *out = ki::data_bits(d->flags); return 0;
    case KI_PARAM_QUERY_TYPE: *out = data_typed(KI_TYPE_ENUM, d->type); return 0;
    case KI_PARAM_QUERY_NAME: *out = ki::data_string(d->header.name); return 0;
    case KI_PARAM_QUERY_HINT: *out = ki::data_ptr(d->hint); return 0;
    case KI_PARAM_QUERY_RANGE: *out = ki::data_ptr(d->range); return 0;
    // The record is copied as it stands, so a text default still belongs to the definition and
    // must not be freed by the caller. Without a default the answer is an empty value tagged with
    // the parameter's type.
    case KI_PARAM_QUERY_DEFAULT:
      if (d->default_value) {
        *out = *d->default_value;
      } else {
        *out = ki::data_none();
        out->type = d->type;
      }
      return 0;
    case KI_PARAM_QUERY_VERSION: *out = ki::data_nat32(d->header.version); return 0;
    case KI_PARAM_QUERY_UID: *out = ki::data_nat32(d->header.id); return 0;
    case KI_PARAM_QUERY_LOCALE_NAME: return locale_text(d->locale_names, out);
    case KI_PARAM_QUERY_ENUM_VALUES: return range_values(d, KI_TYPE_ENUM_ARRAY, out);
    // Enumeration and bitfield names live in the same list, so both keys give the same answer.
    case KI_PARAM_QUERY_ENUM_NAMES:
    case KI_PARAM_QUERY_BITFIELD_NAMES: return locale_names(d->locale_names, out);
    case KI_PARAM_QUERY_BITFIELD_VALUES: return range_values(d, KI_TYPE_BITFIELD_ARRAY, out);
    case KI_PARAM_QUERY_HELP: return locale_text(d->locale_help, out);
    case KI_PARAM_QUERY_EXTRA_FLAGS: *out = data_typed(KI_TYPE_ENUM, d->extra_flags); return 0;
    default: return ki::diagnostic(kBad, kDiagEnquireKey, KI_MODULE_SYSTEM, key);
  }
}

// Replaces a constraint or the default, or merges in the locale texts of another definition. Other
// properties cannot be changed here and give a diagnostic.
KI_API KtStatus KiParameterOverride(KtParamDef *d, KtNat32 key, const _data *value) {
  if (!is_def(d) || !value) return kBad;
  switch (key) {
    case KI_PARAM_QUERY_HINT:
    case KI_PARAM_QUERY_RANGE: {
      if (value->type != KI_TYPE_POINTER) return kBad;
      KtParamConstraint *&slot = key == KI_PARAM_QUERY_HINT ? d->hint : d->range;
      // The new one is taken before the old one is let go: they may be the same.
      KtParamConstraint *old = slot;
      slot = ks_ss_param_const_use(static_cast<KtParamConstraint *>(value->value.ptr));
      return old ? KiParamConstraintDestroy(old) : 0;
    }
    case KI_PARAM_QUERY_DEFAULT: {
      // A default is held in the transfer type of the parameter's type, so the value must already
      // have that type; nothing is converted.
      const KtType transfer = KiTypeGetTransferType(d->type);
      if (value->type != transfer)
        return ki::diagnostic(kBad, kDiagDefaultType, KI_MODULE_SYSTEM, value->type, KiTypeGetTypeName(value->type),
                              transfer, KiTypeGetTypeName(transfer));
      if (!d->default_value && !(d->default_value = KiDataCreate())) return kNoMemory;
      return value_assign(d->default_value, value);
    }
    case KI_PARAM_OVERRIDE_LOCALE_NAMES:
    case KI_PARAM_OVERRIDE_HELP: {
      const auto *from = static_cast<const KtParamDef *>(value->value.ptr);
      // The value's type is tested before is_def reads through its pointer. Value names only make
      // sense between definitions of one type, hence the last test.
      if (value->type != KI_TYPE_POINTER || !is_def(from) || from->type != d->type) return kBad;
      if (key == KI_PARAM_OVERRIDE_HELP) return copy_list(from->locale_help, d->locale_help);
      return copy_list(from->locale_names, d->locale_names);
    }
    default: return ki::diagnostic(kBad, kDiagOverrideKey, KI_MODULE_SYSTEM, key);
  }
}

// Sets a property by name. The entry record carries a locale for the text and name arguments and a
// number for the set arg; the standard uid and linked parameter ignore it, so it may be null
// there.
KI_API KtStatus KiParameterSetArg(KtParamDef *d, const char *name, const _data *entry, const _data *value) {
  if (!is_def(d) || !name || !value) return kBad;
  const char *locale = nullptr;
  switch (arg_of(name)) {
    case Arg::kLocaleName:
    case Arg::kHelp: {
      if (!entry_locale(entry, &locale) || value->type != KI_TYPE_STRING) return kBad;
      return set_text(arg_of(name) == Arg::kHelp ? d->locale_help : d->locale_names, locale, value->value.string);
    }
    case Arg::kEnumNames:
    case Arg::kBitfieldNames:
      if (!entry_locale(entry, &locale) || value->type != KI_TYPE_POINTER_ARRAY) return kBad;
      return set_names(d->locale_names, locale, value->value.array.count,
                       static_cast<char *const *>(value->value.array.elements));
    case Arg::kStandardUid:
      if (value->type != KI_TYPE_NAT32) return kBad;
      d->standard_uid = value->value.nat32;
      return 0;
    case Arg::kLinked:
      if (value->type != KI_TYPE_POINTER) return kBad;
      d->linked_param = value->value.ptr;
      return 0;
    case Arg::kSetArg:
      if (!entry) return kBad;
      // The number in the entry selects the half to set: 0 stores the function, 1 stores the data
      // pointer. Each call leaves the other half unchanged.
      if (entry->value.nat32 == 0) d->set_arg_function = value->value.func;
      else if (entry->value.nat32 == 1) d->set_arg_data = value->value.ptr;
      else return kBad;
      return 0;
    case Arg::kNone: break;
  }
  return kBad;
}

// Answers the simple arguments directly; those that depend on a locale are turned into a key and
// passed to KiParameterEnquire.
KI_API KtStatus KiParameterGetArg(const KtParamDef *d, const char *name, const _data *entry, _data *answer) {
  if (!is_def(d) || !name || !answer) return kBad;
  KtNat32 key;
  switch (arg_of(name)) {
    case Arg::kLocaleName: key = KI_PARAM_QUERY_LOCALE_NAME; break;
    case Arg::kHelp: key = KI_PARAM_QUERY_HELP; break;
    case Arg::kEnumNames: key = KI_PARAM_QUERY_ENUM_NAMES; break;
    case Arg::kBitfieldNames: key = KI_PARAM_QUERY_BITFIELD_NAMES; break;
    case Arg::kStandardUid: *answer = ki::data_nat32(d->standard_uid); return 0;
    case Arg::kLinked: *answer = ki::data_ptr(d->linked_param); return 0;
    case Arg::kSetArg:
      // Data wins when it is set; the function is answered only while the data pointer is null.
      if (d->set_arg_data) *answer = ki::data_ptr(d->set_arg_data);
      else *answer = ki::data_func(d->set_arg_function);
      return 0;
    case Arg::kNone:
    default: return kBad;
  }
  const char *locale;
  if (!entry_locale(entry, &locale)) return kBad;
  *answer = ki::data_string(locale);
  // The line above puts the locale into the answer because the enquiry reads it from there before
  // writing the result.
  return KiParameterEnquire(d, key, answer);
}

KI_API KtStatus KsParameterValueCheck(const KtParamDef *d, const _data *value, KtNat32 key, KtBoolean *in_range) {
  if (!is_def(d) || !value || !in_range || (key != KI_PARAM_QUERY_HINT && key != KI_PARAM_QUERY_RANGE))
    return kBad;
  const KtParamConstraint *c = key == KI_PARAM_QUERY_HINT ? d->hint : d->range;
  // Without a constraint in the chosen slot, any value counts as in range.
  if (!c) {
    *in_range = 1;
    return 0;
  }
  return KiParamConstraintCheckValue(c, value, in_range);
}

KI_API KtStatus KsParameterSetSealed(KtParamDef *d, KtBoolean sealed) {
  if (!is_def(d)) return kBad;
  if (sealed) d->flags |= KI_PARAM_TYPE_SEALED;
  else d->flags &= ~KI_PARAM_TYPE_SEALED;
  return 0;
}

// Gathers one bit for each property that differs. Locale texts, flags, uid and version are not
// compared.
KI_INNER KtStatus ks_ss_compare_params(const KtParamDef *a, const KtParamDef *b, KtNat32 *differences) {
  if (!differences) return kBad;
  *differences = 0;
  if (!is_def(a) || !is_def(b)) return kBad;
  KtNat32 bits = 0;
  if (!ks_ss_texts_equal(a->header.name, b->header.name)) bits |= KI_PARAM_DIFF_NAME;
  // Defaults and constraints of different types are not comparable, so the work ends here with the
  // type bit and perhaps the name bit.
  if (a->type != b->type) {
    *differences = bits | KI_PARAM_DIFF_TYPE;
    return 0;
  }
  KtBoolean equal = 0;
  // A comparison that fails counts as a difference and does not fail the call.
  if (KI_FAILED(KiDataCompare(a->default_value, b->default_value, &equal)) || !equal) bits |= KI_PARAM_DIFF_DEFAULT;
  KtStatus s = ks_ss_param_const_compare(a->range, b->range, &equal);
  if (!equal) bits |= KI_PARAM_DIFF_RANGE;
  s |= ks_ss_param_const_compare(a->hint, b->hint, &equal);
  if (!equal) bits |= KI_PARAM_DIFF_HINT;
  *differences = bits;
  return s;
}

// ---- histories -----------------------------------------------------------------------------------------

KI_API KtParamHistory *KiParameterHistoryCreate(void) {
  // Asks for the larger size so that the limits follow the plain history in one block, then marks
  // it with the name pointer is_param_history looks for.
  auto *h = reinterpret_cast<KtParamHistory *>(KsHistoryCreateSized(sizeof(KtParamHistory)));
  if (h) h->history.header.name = kParamHistoryName;
  return h;
}

KI_API KtStatus KiParameterHistoryDestroy(KtParamHistory *h, KtCollectionElementDestroyFunc destroy) {
  if (!is_param_history(h)) return kBad;
  return KiHistoryDestroy(&h->history, destroy);
}

KI_API KtStatus KiParameterHistoryAddVersion(KtParamHistory *h, KtParamDef *d) {
  // The element check returns a status, so 0 means the definition can be added.
  if (!is_param_history(h) || KiHistoryElementIsValid(d) != 0) return kBad;
  return KiHistoryAddElement(&h->history, d);
}

KI_API KtStatus KiParameterHistoryGetDefAtVersion(const KtParamHistory *h, KtNat32 version, KtParamDef **out) {
  if (!out) return kBad;
  *out = nullptr;
  if (!is_param_history(h) || bad_version(version)) return kBad;
  // A limit of 0 means none is set: no version is below 0, while the latest limit needs its own
  // test for 0.
  if (version < h->earliest_limit || (h->latest_limit && version > h->latest_limit)) return kBad;
  return def_at(h, version, out);
}

KI_API KtStatus KiParameterHistorySetEarliestVersion(KtParamHistory *h, KtNat32 version) {
  if (!is_param_history(h) || bad_version(version)) return kBad;
  KtParamDef *d;
  // A limit is accepted only where the search finds a definition, so limit_def can later look one
  // up at that version.
  if (const KtStatus s = def_at(h, version, &d)) return s;
  h->earliest_limit = version;
  return 0;
}

KI_API KtStatus KiParameterHistorySetLatestVersion(KtParamHistory *h, KtNat32 version) {
  if (!is_param_history(h) || bad_version(version)) return kBad;
  KtParamDef *d;
  if (const KtStatus s = def_at(h, version, &d)) return s;
  h->latest_limit = version;
  return 0;
}

namespace {

// A set limit is answered as it is, not as the version of the definition in force there. With a
// definition at 0x07050000 and the earliest limit at 0x07070000, the answer is 0x07070000.
KtStatus limit_version(const KtParamHistory *h, bool latest, KtNat32 *version) {
  if (!version) return kBad;
  if (!is_param_history(h)) return kBad;
  const KtNat32 limit = latest ? h->latest_limit : h->earliest_limit;
  if (limit) {
    *version = limit;
    return 0;
  }
  void *e = nullptr;
  const KtStatus s = latest ? KiHistoryGetLatestElement(&h->history, &e) : KiHistoryGetEarliestElement(&h->history, &e);
  *version = e ? static_cast<const KtParamDef *>(e)->header.version : KI_VERSION_INVALID;
  // An empty history must not look like success: when no element came back, a status that is not a
  // failure becomes bad.
  return e ? s : (KI_FAILED(s) ? s : kBad);
}

// Unlike limit_version this gives the definition in force at the limit, whose own version may be
// earlier than the limit.
KtStatus limit_def(const KtParamHistory *h, bool latest, KtParamDef **out) {
  if (!out) return kBad;
  *out = nullptr;
  if (!is_param_history(h)) return kBad;
  const KtNat32 limit = latest ? h->latest_limit : h->earliest_limit;
  if (limit) return def_at(h, limit, out);
  void *e = nullptr;
  const KtStatus s = latest ? KiHistoryGetLatestElement(&h->history, &e) : KiHistoryGetEarliestElement(&h->history, &e);
  *out = static_cast<KtParamDef *>(e);
  return s;
}

}  // namespace

KI_API KtStatus KiParameterHistoryGetEarliestVersion(const KtParamHistory *h, KtNat32 *version) {
  return limit_version(h, false, version);
}

KI_API KtStatus KiParameterHistoryGetLatestVersion(const KtParamHistory *h, KtNat32 *version) {
  return limit_version(h, true, version);
}

KI_API KtStatus KiParameterHistoryGetEarliestDef(const KtParamHistory *h, KtParamDef **out) {
  return limit_def(h, false, out);
}

KI_API KtStatus KiParameterHistoryGetLatestDef(const KtParamHistory *h, KtParamDef **out) {
  return limit_def(h, true, out);
}

// The code is either a special value for added, removed or none, or the difference bits of
// ks_ss_compare_params.
KI_API KtStatus KiParameterHistoryChangeInVersion(const KtParamHistory *h, KtNat32 version, KtNat32 *code) {
  if (!code) return kBad;
  *code = KI_PARAM_CHANGE_NONE;
  if (!is_param_history(h) || bad_version(version)) return kBad;
  KtNat32 earliest;
  if (const KtStatus s = KiParameterHistoryGetEarliestVersion(h, &earliest); KI_FAILED(s)) return s;
  if (version < earliest) return kBad;
  KtParamDef *d;
  if (const KtStatus s = KiParameterHistoryGetDefAtVersion(h, version, &d)) return s;
  _data flags;
  // An obsolete definition reads as removed at its own version and at later ones it still covers,
  // because this test comes before the version test.
  if (KI_FAILED(KiParameterEnquire(d, KI_PARAM_QUERY_FLAGS, &flags)) || (flags.value.bits & KI_PARAM_TYPE_OBSOLETE)) {
    *code = KI_PARAM_CHANGE_REMOVED;
    return 0;
  }
  if (d->header.version != version) return 0;  // valid from an earlier version: no change here
  KtNat32 position = 0;
  if (const KtStatus s = KiCollectionGetPosition(&h->history, KI_COLLECTION_INDEX_VERSION, d, &position)) return s;
  // The first definition in version order has no predecessor to compare with, and position - 1
  // would wrap around.
  if (position == 0) {
    *code = KI_PARAM_CHANGE_ADDED;
    return 0;
  }
  void *previous = nullptr;
  if (const KtStatus s = KiCollectionGetElement(&h->history, KI_COLLECTION_INDEX_VERSION, position - 1, &previous))
    return s;
  // The previous definition goes first and the result bits go straight to the caller, so 0
  // differences are possible even for a definition added at this version.
  return ks_ss_compare_params(static_cast<const KtParamDef *>(previous), d, code);
}
