// The shading debug dump: the argument definitions of the database as
// comma-separated lines (all classes, one class, one prototype, one version, or
// only what changed in a version), and a prototype's real-time source text.

#include <cstring>

#include "db_internal.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// These fifteen columns must stay in step with the order of the writes in
// db_dump_argument_description_line. The row goes out before the options are checked, so a call
// refused for its options still leaves it in the stream.
constexpr const char *kHeader =
    "Class,Shader Name,Arg Name,Arg Version,UID,Standard,Predef,Scale,Angle,Dimension,Data Type,Default,Range,Hint,"
    "Changes\n";
// Compared as a whole value before any bit is tested. It differs from a zero mask, which would
// leave the last column empty instead of printing N/A.
constexpr KtNat32 kNoChangeInfo = KI_SHADING_DUMP_NO_CHANGE_INFO;
constexpr KtNat32 kUnmarkedVersion = 0x05060300u;  // never counts as a parameter's own version
constexpr KtNat32 kChangeNew = KI_PARAM_CHANGE_ADDED;
constexpr KtNat32 kChangeObsolete = KI_PARAM_CHANGE_REMOVED;

// No options: a null array or one whose first value has no type.
inline const _data *options_or_null(const _data *o) { return o && o->type != KI_TYPE_NULL ? o : nullptr; }
inline bool is_key(const _data *o, KtNat32 key) { return o && o->type == KI_TYPE_ENUM && o->value.enumeration == key; }

// The comma is part of the answer, so the five flag columns are printed with no separators in the
// format.
const char *yes_no(KtBitfield flags, KtBitfield bit) { return (flags & bit) ? "Yes," : "No,"; }

// Fills the range or the hint column, as key selects. The quotes keep a comma inside the text from
// splitting the column.
void write_constraint(FILE *f, const KtParamDef *d, KtNat32 key) {
  _data c = ki::data_none();
  if (KI_FAILED(KiParameterEnquire(d, key, &c))) return;  // unreadable: no column
  // An argument without this constraint still gets its comma, so that the columns after it keep
  // their place.
  if (!c.value.ptr) {
    std::fputs(",", f);
    return;
  }
  _data text = ki::data_none();
  KiParamConstraintEnquire(static_cast<const KtParamConstraint *>(c.value.ptr), KI_CONSTRAINT_QUERY_TEXT, &text);
  std::fprintf(f, "\"%s\",", text.value.string ? text.value.string : "");
}

// Ends the line in each case. Added is tested before removed, and either one hides the finer bits:
// added with name prints only "New!", while name with default prints "Name; Default; ".
void write_changes(FILE *f, KtNat32 changes) {
  if (changes == kNoChangeInfo) std::fputs("N/A", f);
  else if (changes & kChangeNew) std::fputs("New!", f);
  else if (changes & kChangeObsolete) std::fputs("Obsolete!\n", f);  // the line's own end follows: a blank line
  else {
    if (changes & KI_PARAM_DIFF_NAME) std::fputs("Name; ", f);
    if (changes & KI_PARAM_DIFF_TYPE) std::fputs("Type; ", f);
    if (changes & KI_PARAM_DIFF_RANGE) std::fputs("Range; ", f);
    if (changes & KI_PARAM_DIFF_HINT) std::fputs("Hint; ", f);
    if (changes & KI_PARAM_DIFF_DEFAULT) std::fputs("Default; ", f);
  }
  std::fputs("\n", f);
}

// Writes one definition as one line. It returns 0 whatever the enquiries answer, so a value that
// cannot be read does not stop a longer dump.
KtStatus db_dump_argument_description_line(FILE *f, const char *class_name, const KtShaderProto *p,
                                           const KtParamDef *d, KtNat32 changes) {
  std::fprintf(f, "%s,%s,", class_name ? class_name : "", p->header.name ? p->header.name : "");
  _data name = ki::data_none();
  if (KiParameterEnquire(d, KI_PARAM_QUERY_NAME, &name) == 0) std::fprintf(f, "%s,", name.value.string);
  else std::fputs(",", f);
  _data version = ki::data_none();
  const char *text = nullptr;
  // The order of the tests matters: the conversion runs only on a version that was really read,
  // and its text is printed only when there is one.
  if (KiParameterEnquire(d, KI_PARAM_QUERY_VERSION, &version) == 0 &&
      KiVersionToString(version.value.nat32, &text) == 0 && text)
    std::fprintf(f, "%s,", text);
  else
    std::fputs(",", f);
  _data uid = ki::data_none();
  if (KiParameterEnquire(d, KI_PARAM_QUERY_UID, &uid) == 0) std::fprintf(f, "%d,", uid.value.int32);
  else std::fputs(",", f);
  _data flags = ki::data_none();
  bool obsolete = false;
  if (KiParameterEnquire(d, KI_PARAM_QUERY_FLAGS, &flags) == 0) {
    const KtBitfield b = flags.value.bits;
    std::fprintf(f, "%s%s%s%s%s", yes_no(b, KI_PARAM_TYPE_STANDARD), yes_no(b, KI_PARAM_TYPE_PREDEF),
                 yes_no(b, KI_PARAM_TYPE_SCALE), yes_no(b, KI_PARAM_TYPE_ANGLE), yes_no(b, KI_PARAM_TYPE_DIMENSION));
    obsolete = (b & KI_PARAM_TYPE_OBSOLETE) != 0;
  } else {
    std::fputs(",", f);
  }
  // An obsolete argument is not asked for its type, default, range and hint; four N/A entries
  // stand in those four columns. Flags that could not be read count as not obsolete.
  if (obsolete) {
    std::fputs("N/A,N/A,N/A,N/A,", f);
  } else {
    _data type = ki::data_none();
    if (KiParameterEnquire(d, KI_PARAM_QUERY_TYPE, &type) == 0) {
      const char *type_name = KiTypeGetTypeName(type.value.enumeration);
      std::fprintf(f, "%s,", type_name ? type_name : "");
    } else {
      std::fputs(",", f);
    }
    _data value = ki::data_none();
    if (KiParameterEnquire(d, KI_PARAM_QUERY_DEFAULT, &value) == 0) {
      const char *shown = nullptr;
      KiDataToString(&value, &shown);
      std::fprintf(f, "\"%s\",", shown ? shown : "??");
    }
    write_constraint(f, d, KI_PARAM_QUERY_RANGE);
    write_constraint(f, d, KI_PARAM_QUERY_HINT);
  }
  write_changes(f, changes);
  return 0;
}

// What changed in the argument at the version (bits of KiParameterHistoryChangeInVersion);
// a history that cannot say (a version before its earliest) answers its failure.
KtStatus change_bits(const KtShaderProto *p, const KtParamDef *d, const KtParamHistory *h, KtNat32 version,
                     KtNat32 *bits) {
  *bits = 0;
  // When there is a history, it alone decides. The rules below serve arguments without one, which
  // can only come out as new or unchanged.
  if (h) return KiParameterHistoryChangeInVersion(h, version, bits);
  if (version == d->header.version && version != kUnmarkedVersion) *bits = kChangeNew;
  void *earliest = nullptr;
  // An argument in the prototype's earliest version is new at that version, even when its own
  // version is the unmarked one and the test above passed it over.
  if (p->versions && KiHistoryGetEarliestElement(p->versions, &earliest) == 0 && earliest &&
      static_cast<const KtShaderVersion *>(earliest)->header.version == version)
    *bits = kChangeNew;
  return 0;
}

// The definition before d in its history, or null.
const KtParamDef *previous_definition(const KtParamHistory *h, const KtParamDef *d) {
  KtNat32 position = 0;
  // Position 0 has nothing before it and must be caught here, because position - 1 would wrap
  // round in unsigned arithmetic. A definition at position 2 gives the element at position 1.
  if (!h || KiCollectionGetPosition(&h->history, KI_COLLECTION_INDEX_VERSION, d, &position) || position == 0)
    return nullptr;
  void *e = nullptr;
  KiCollectionGetElement(&h->history, KI_COLLECTION_INDEX_VERSION, position - 1, &e);
  return static_cast<const KtParamDef *>(e);
}

// Reads the options from front to back: first an optional choice of list (current or a version),
// then an optional request for changes with its mask. With no options it lists p->parameters, one
// line each, with N/A as the change.
KtStatus db_dump_proto_arguments(FILE *f, const char *class_name, const KtShaderProto *p, const _data *options) {
  if (!ks_db_is_proto(p)) return db::kBad;
  // The version that changes are measured against unless the options name one. After the "current"
  // key the arguments come from p->current, but their changes are still judged at this UI version.
  KtNat32 version = ks_db_get_shaders_ui_version();
  const KtCollection *list = p->parameters;
  const _data *rest = options_or_null(options);
  if (rest) {
    if (rest->type != KI_TYPE_ENUM) return db::kBad;
    if (is_key(rest, KI_SHADING_DUMP_CURRENT)) {
      list = p->current ? p->current->arguments : nullptr;
      rest = options_or_null(rest + 1);
    } else if (is_key(rest, KI_SHADING_DUMP_VERSION)) {
      // This key takes two entries, itself and the number, so rest moves on by two; the "current"
      // key above takes one.
      version = rest[1].value.nat32;
      void *e = nullptr;
      if (!p->versions || KiHistoryGetElementAtVersion(p->versions, version, KI_COLLECTION_SEARCH_BELOW, &e) || !e)
        return 0;  // nothing valid at that version
      list = static_cast<const KtShaderVersion *>(e)->arguments;
      rest = options_or_null(rest + 2);
    }
  }
  KtNat32 n = 0;
  // A prototype with no list adds no lines and counts as success, so a dump of many prototypes
  // carries on.
  if (!list || KiCollectionGetCount(list, KI_COLLECTION_INDEX_INSERTION, &n)) return 0;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (const KtStatus s = KiCollectionGetElement(list, KI_COLLECTION_INDEX_INSERTION, i, &e)) return s;
    const auto *d = static_cast<const KtParamDef *>(e);
    if (!rest) {
      db_dump_argument_description_line(f, class_name, p, d, kNoChangeInfo);
      continue;
    }
    if (!is_key(rest, KI_SHADING_DUMP_CHANGES)) return db::kBad;
    if (rest[1].type != KI_TYPE_BITFIELD) continue;
    const KtBitfield mask = rest[1].value.bits;
    if (mask == 0) return db::kBad;
    KtParamHistory *h = nullptr;
    ks_db_proto_find_param_history(p, d, &h);
    KtNat32 bits = 0;
    if (const KtStatus s = change_bits(p, d, h, version, &bits)) return s;
    // Only the kinds asked for count. Name and default changes under a mask of name alone leave
    // name, and that is all the line shows; when nothing is left the argument is not listed.
    bits &= mask;
    if (!bits) continue;
    db_dump_argument_description_line(f, class_name, p, d, bits);
    // What it was before; a new argument has nothing before it.
    if (const KtParamDef *before = previous_definition(h, d))
      db_dump_argument_description_line(f, class_name, p, before, kNoChangeInfo);
    // An empty line closes the group: the changed definition, then the one before it, if any,
    // marked N/A.
    std::fputs("\n", f);
  }
  return 0;
}

// Either follows the "one prototype" key, whose next entry is the pointer, or hands the same
// options to each prototype of the class in turn.
KtStatus db_dump_class_arguments(FILE *f, const KtShaderClass *cls, const _data *options) {
  options = options_or_null(options);
  if (is_key(options, KI_SHADING_DUMP_ONE_PROTOTYPE))
    return db_dump_proto_arguments(f, cls->name, static_cast<const KtShaderProto *>(options[1].value.ptr), options + 2);
  if (options && options->type != KI_TYPE_ENUM) return db::kBad;
  if (!cls->data || !cls->data->prototypes) return 0;
  KtNat32 n = 0;
  KtStatus s = KiCollectionGetCount(cls->data->prototypes, KI_COLLECTION_INDEX_INSERTION, &n);
  // The first failure ends the loop and is returned; a failed count keeps it from starting.
  for (KtNat32 i = 0; !s && i < n; ++i) {
    void *e = nullptr;
    s = KiCollectionGetElement(cls->data->prototypes, KI_COLLECTION_INDEX_INSERTION, i, &e);
    if (!s) s = db_dump_proto_arguments(f, cls->name, static_cast<const KtShaderProto *>(e), options);
  }
  return s;
}

}  // namespace

KI_API KtStatus KiShadingDebugDump(FILE *stream, KtNat32 what, const _data *options) {
  if (!stream) return db::kBad;
  if (what != KI_SHADING_DUMP_CLASSES && what != KI_SHADING_DUMP_PROTOTYPE) return db::kBad;
  std::fputs(kHeader, stream);
  options = options_or_null(options);
  // Held until the return, across all the walking and writing below. The lock is recursive, so a
  // function called from here may take it again.
  Hold hold(ks_db_lock());
  if (what == KI_SHADING_DUMP_PROTOTYPE) {
    if (!options || options->type != KI_TYPE_POINTER) return db::kBad;
    const auto *p = static_cast<const KtShaderProto *>(options->value.ptr);
    // Must come before the next line, which reads the prototype's header for the class name.
    if (!ks_db_is_proto(p)) return db::kBad;
    return db_dump_proto_arguments(stream, KsShaderClassGetName(p->header.id), p, options + 1);
  }
  if (options && options->type != KI_TYPE_ENUM) return db::kBad;
  if (is_key(options, KI_SHADING_DUMP_CLASS)) {
    const KtShaderClass *cls = ks_db_shader_class_get_by_class_id(options[1].value.nat32);
    return cls ? db_dump_class_arguments(stream, cls, options + 2) : db::kBad;
  }
  const KtNat32 count = ks_db_shader_class_get_classes_count();
  for (KtNat32 i = 0; i < count; ++i) {
    const KtShaderClass *cls = ks_db_shader_class_get_by_index(i);
    if (!cls || !cls->data) continue;
    if (const KtStatus s = db_dump_class_arguments(stream, cls, options)) return s;
  }
  return 0;
}

// Builds the option list by hand. The key is retyped because is_key accepts only the enum type,
// the number after it is read by its position, and the last entry ends the list.
KI_API KtStatus KsShadingDumpInterface(FILE *stream, KtNat32 version) {
  _data options[3] = {ki::data_nat32(KI_SHADING_DUMP_VERSION), ki::data_nat32(version), ki::data_none()};
  options[0].type = KI_TYPE_ENUM;
  return KiShadingDebugDump(stream, KI_SHADING_DUMP_CLASSES, options);
}

KI_API KtStatus KsShadingDumpInterfaceChanges(FILE *stream) {
  _data options[4] = {ki::data_nat32(KI_SHADING_DUMP_CURRENT), ki::data_nat32(KI_SHADING_DUMP_CHANGES),
                      ki::data_bits(127), ki::data_none()};
  options[0].type = KI_TYPE_ENUM;
  options[1].type = KI_TYPE_ENUM;
  return KiShadingDebugDump(stream, KI_SHADING_DUMP_CLASSES, options);
}

// A null stream is no error here, unlike in KiShadingDebugDump. The text is written whenever there
// is one, even if the status returned with it is a failure.
KI_API KtStatus KsShadingDumpSource(FILE *stream, KtNat32 class_id, const char *name, KtNat32 language) {
  if (!stream) return 0;
  KtShaderProto *p = ks_db_find_shader_prototype(class_id, name);
  if (!p) return db::kBad;
  const char *text = nullptr;
  const KtStatus s = ks_db_get_rt_source(p, language, &text);
  if (text) std::fputs(text, stream);
  return s;
}
