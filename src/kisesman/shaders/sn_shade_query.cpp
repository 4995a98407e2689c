// Shader-table queries that ask the shader database: the capabilities of a shader
// index, the shader indices of the prototypes that offer some capabilities (in
// display-name order), the properties of one shader index, and a shader printed for
// entity debugging.

#include <cstring>

#include "ki_numeric.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "sn_entities.h"

namespace {

// The prototype argument whose value is a collection with one element per capability. The
// element's id is the capability itself, which is what the functions below compare and list.
constexpr const char *kCapabilities = "KSD:capabilities";
// An argument's value as the shader holds it: no enum or bit-field names, no
// conversion, no scaling.
constexpr KtNat32 kRaw = kSnArgEnumAsNumber | kSnArgBitsAsMask | kSnArgUtf8 | kSnArgNoScale;

// Null stands for a null prototype, a failed question and an argument that holds no collection
// alike. Callers turn it into kSnBad, which keeps "not known" apart from a collection with no
// elements.
const KtCollection *capability_collection(void *prototype) {
  _data d = ki::data_none();
  if (!prototype || KiShaderPrototypeGetArg(static_cast<KtShaderProto *>(prototype), kCapabilities, nullptr, &d) != 0)
    return nullptr;
  return static_cast<const KtCollection *>(d.value.ptr);
}

// Calls `f` with the elements in insertion order until it returns false. An element that cannot be
// fetched or is null is skipped without ending the walk, and a null collection or a failed count
// visits nothing, so callers must keep their own status.
template <typename F>
void each_element(const KtCollection *c, F &&f) {
  KtNat32 n = 0;
  if (!c || KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n) != 0) return;
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    if (KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e) == 0 && e && !f(e)) return;
  }
}

// The order function of the heap sort in list_candidates. It reads display_name directly, so both
// entries must have had their display names loaded before they are compared.
KtBoolean display_precedes(void *a, void *b) {
  const auto *x = static_cast<const KtSnShadeEntry *>(a), *y = static_cast<const KtSnShadeEntry *>(b);
  return ks_sn_string_functions()->compare(x->display_name, y->display_name, -1) >= 0 ? 1 : 0;
}

// The low byte of an argument's kind is its data type: add_parameter builds 0x100 | type, so kind
// 0x18A carries type 0x8A. Masking drops the marker bits before the comparison.
bool is_shader_valued(const KtSnShadeEntry *a) {
  const KtNat32 type = a->kind & 0xFFu;
  return type == KI_TYPE_SHADER || type == KI_TYPE_INTERFACE;
}

// The visible arguments of a shader entry (all, or only the shader-valued ones) into
// `record`; the record grows with the shader.
KtStatus fill_enquiry(const KtSnShadeEntry *s, const KtSnShadeEntry *c, bool shaders_only, KtSnShadeEnquiry &record) {
  record.class_code = c->word;
  record.flags = s->flags;
  // Size 0 empties the array, and size -1 below appends one element. The record may be reused from
  // another shader, so its old indices have to go first.
  ks_sn_variable_array_resize(&record.arguments, 0, nullptr);
  for (KtSnShadeEntry *a = sn_shade_first_entry(s, kShadeArgBit); a; a = sn_shade_next_entry(a, kShadeArgBit)) {
    if ((a->flags & kShadeHidden) || (shaders_only && !is_shader_valued(a))) continue;
    if (!ks_sn_variable_array_resize(&record.arguments, -1, &a->index)) return kSnNoMemory;
  }
  return 0;
}

// Wraps the array without copying it. The value points at the array's own storage and holds only
// until that array is next changed.
_data nat16_list(const KtSnArray &a) {
  _data d = ki::data_none();
  d.type = KI_TYPE_NAT16;
  d.value.array.count = a.count;
  d.value.array.elements = a.data;
  return d;
}

}  // namespace

// The database knows prototypes by class code and name, not by table index, so the entry and then
// its parent class are looked up first. An index that is no shader's, or whose parent is no class,
// gives null.
void *sn_shader_index_get_proto(KtNat32 index) {
  const KtSnShadeEntry *s = sn_shade_table_lookup(index, kShadeShader);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  return c ? KiShaderPrototypeFindFromName(c->word, s->name) : nullptr;
}

// A status of 0 with *result 0 means the prototype was asked and lacks the capability; kSnBad
// means it could not be asked.
KtStatus ks_sn_shade_prototype_has_capability(void *prototype, KtNat32 capability, KtInt32 *result) {
  if (result) *result = 0;
  const KtCollection *c = capability_collection(prototype);
  if (!c) return kSnBad;
  bool has = false;
  each_element(c, [&](void *e) {
    has = static_cast<const KtCollectable *>(e)->id == capability;
    // Stops at the first match, because a later element would overwrite `has` with false.
    return !has;
  });
  if (result) *result = has ? 1 : 0;
  return 0;
}

// A non-zero index takes precedence, and the shader is used only to find one when the index is 0.
// The list returned is the table's own array: the next successful call overwrites it, so a caller
// that keeps it must copy it.
KtStatus ks_sn_shader_get_capabilities(void *shader, KtNat32 index, KtNat32 *count, const KtNat32 **list) {
  if (count) *count = 0;
  if (list) *list = nullptr;
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  if (index == 0 && shader) index = ks_sn_shader_get_index(shader);
  const KtCollection *c = index ? capability_collection(sn_shader_index_get_proto(index)) : nullptr;
  if (!c) return kSnBad;
  ks_sn_variable_array_resize(&t->capabilities, 0, nullptr);
  KtStatus st = 0;
  each_element(c, [&](void *e) {
    const KtNat32 id = static_cast<const KtCollectable *>(e)->id;
    // True continues the walk. Only a failed append ends it early, with the reason left in `st`.
    if (ks_sn_variable_array_resize(&t->capabilities, -1, &id)) return true;
    st = kSnNoMemory;
    return false;
  });
  if (KI_FAILED(st)) return st;
  if (count) *count = t->capabilities.count;
  if (list) *list = static_cast<const KtNat32 *>(t->capabilities.data);
  return 0;
}

namespace {

// The shader indices of the candidates that have a visible entry, by display name,
// into `out`; the candidate list is released.
KtStatus list_candidates(KtSnShadeTable *t, KtStatus st, KtCollection *candidates, KtSnArray &out) {
  // This buffer holds entry pointers, since the sort needs the names; the indices are written to
  // `out` only once the order is settled.
  ks_sn_variable_array_resize(&t->sort_buffer, 0, nullptr);
  if (!KI_FAILED(st)) {
    // Every candidate with a visible entry, however many there are.
    each_element(candidates, [&](void *p) {
      // A prototype of the database need not have an entry in the table. Such a candidate is
      // passed over, as a hidden one is.
      KtSnShadeEntry *s = sn_shade_get_shader_entry(nullptr, p);
      if (!s || (s->flags & kShadeHidden)) return true;
      // Must come before the sort, which compares these names.
      if (KI_FAILED(st = sn_shade_load_display_name(s))) return false;
      if (ks_sn_variable_array_resize(&t->sort_buffer, -1, &s)) return true;
      st = kSnNoMemory;
      return false;
    });
  }
  // Released ahead of the status check, so the list is freed on failure too. Callers may therefore
  // pass on a failed status together with whatever list they got.
  if (candidates) KsShaderProtoListDestroy(candidates);
  if (KI_FAILED(st)) return st;
  const KtNat32 n = t->sort_buffer.count;
  auto **entries = static_cast<void **>(t->sort_buffer.data);
  // With n = 3 the sort touches elements 1 to 3 of the shifted pointer, which are entries[0] to
  // entries[2]. Fewer than two entries need no sorting, and an empty buffer's pointer is never
  // shifted.
  if (n > 1) KiHeapSort(entries - 1, static_cast<KtInt32>(n), display_precedes);  // sorts elements 1 to n
  ks_sn_variable_array_resize(&out, 0, nullptr);
  for (KtNat32 i = 0; i < n; ++i)
    if (!ks_sn_variable_array_resize(&out, -1, &static_cast<KtSnShadeEntry *>(entries[i])->index)) return kSnNoMemory;
  return 0;
}

}  // namespace

// A null capability list is accepted only with a count of 0. The result lies in t->prototypes and
// stays valid until the next call that refills it.
KtStatus ks_sn_shader_capabilities_get_indices(KtNat32 count, const KtNat32 *capabilities, KtNat32 *count_out,
                                               const KtNat16 **list) {
  if (count_out) *count_out = 0;
  if (list) *list = nullptr;
  KtSnShadeTable *t = sn_shade_table();
  if (!t || (count && !capabilities)) return kSnBad;
  KtCollection *candidates = nullptr;
  KtStatus st = KsShaderCapabilitiesGetCandidates(capabilities, count, &candidates);
  // The status of the search goes in unchecked, so that list_candidates can release the candidates
  // whatever happened.
  st = list_candidates(t, st, candidates, t->prototypes);
  if (KI_FAILED(st)) return st;
  if (count_out) *count_out = t->prototypes.count;
  if (list) *list = static_cast<const KtNat16 *>(t->prototypes.data);
  return 0;
}

// Takes over `candidates` on every path, even without a table. Its result goes to t->sub_indices,
// so it does not disturb a list obtained from ks_sn_shader_capabilities_get_indices.
KtStatus sn_shade_list_candidates(KtStatus st, KtCollection *candidates, KtNat32 *count, const KtNat16 **list) {
  if (count) *count = 0;
  if (list) *list = nullptr;
  KtSnShadeTable *t = sn_shade_table();
  if (!t) {
    if (candidates) KsShaderProtoListDestroy(candidates);
    return kSnBad;
  }
  st = list_candidates(t, st, candidates, t->sub_indices);
  if (KI_FAILED(st)) return st;
  if (count) *count = t->sub_indices.count;
  if (list) *list = static_cast<const KtNat16 *>(t->sub_indices.data);
  return 0;
}

// Finds the argument's definition through the prototype of its parent shader, then lists the
// shaders that may be assigned to it. The early refusals leave count and list untouched, so the
// status must be looked at first.
KtStatus sn_shade_argument_candidates(const KtSnShadeEntry *a, KtNat32 *count, const KtNat16 **list) {
  if (!sn_shade_table() || !a || !is_shader_valued(a)) return kSnBad;
  const KtParamDef *def = sn_shade_param_def(sn_shader_index_get_proto(a->parent), a->name);
  if (!def) return kSnBad;
  KtCollection *candidates = nullptr;
  const KtStatus st = KsShaderParamGetCandidates(def, 0, &candidates);
  return sn_shade_list_candidates(st, candidates, count, list);
}

KtStatus ks_sn_shader_index_query(KtNat32 index, KtNat32 key, _data *out) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t || !out) return kSnBad;
  *out = ki::data_none();
  // Answered before any lookup: the index comes back even if the table has no such shader.
  if (key == 0x170025) {
    *out = ki::data_nat32(index);
    return 0;
  }
  // These two keys succeed with an empty value, also without a lookup of the index.
  if (key == 0x17002B || key == 0x17002C) return 0;
  KtSnShadeEntry *s = sn_shade_table_lookup(index, kShadeShader);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!c) return kSnBad;
  switch (key) {
    case 0x170021: {
      const char *name = ks_sn_shade_get_string(index);
      if (!name) return kSnNoMemory;
      *out = ki::data_string(name);
      return 0;
    }
    case 0x170022: *out = ki::data_string(s->name); return 0;
    case 0x170029:
      out->type = KI_TYPE_ENUM;
      out->value.enumeration = s->word;
      return 0;
    default: break;
  }
  if (key == 0x170027 || key == 0x170028 || key == 0x17002D) {
    // As the enquiry: the entry brought up to date first; the shader-valued listing is
    // not the cached record's and leaves none cached.
    if (key == 0x17002D) t->cached_index = 0;
    // A stale entry is updated before its arguments are walked, or the listing would show the
    // arguments from before the update.
    if (s->flags & kShadeStale) {
      const KtStatus updated = sn_shade_update_shader_entry(s, c->word, nullptr);
      if (KI_FAILED(updated)) return updated;
    }
    // The list handed out points into t->scratch, so the next enquiry that refills the scratch
    // record changes it.
    const KtStatus st = fill_enquiry(s, c, key == 0x17002D, t->scratch);
    if (KI_FAILED(st)) return st;
    *out = nat16_list(t->scratch.arguments);
    return 0;
  }
  // What remains of this range is 0x170023, 0x170024 and 0x170026, as 0x170025 was answered above.
  // A key such as 0x17002A is refused here.
  if (key < 0x170023 || key > 0x170026) return kSnBad;
  const KtSnShadeEnquiry *record = nullptr;
  const KtStatus st = ks_sn_shader_index_enquire(index, &record);
  if (KI_FAILED(st)) return st;
  switch (key) {
    case 0x170023: *out = ki::data_bits(record->flags); return 0;
    case 0x170024:
      out->type = KI_TYPE_ENUM;
      out->value.enumeration = record->class_code;
      return 0;
    default: *out = ki::data_nat32(record->arguments.count); return 0;  // 0x170026
  }
}

// The two flag bits are independent: 0x1000000 prints the quoted class and shader names, 0x2000000
// the header and one line per visible argument. With neither set, a known shader prints nothing
// and succeeds.
KtStatus ks_sn_shader_debug(const char *, void *shader, KtNat32 flags) {
  if (!shader) return ks_sn_session_output_message(nullptr, "NULL\n");
  const KtSnShadeEntry *s = sn_shade_get_shader_entry(shader, nullptr);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!c) return kSnBad;
  const char *class_name = ks_sn_shade_get_string(c->index);
  const char *shader_name = ks_sn_shade_get_string(s->index);
  if (!class_name || !shader_name) return kSnNoMemory;
  if (flags & 0x1000000u) ks_sn_session_output_message(nullptr, "\"%s:%s\"", class_name, shader_name);
  if (!(flags & 0x2000000u)) return 0;
  auto visible = [](const KtSnShadeEntry *a) { return !(a->flags & kShadeHidden); };
  int count = 0;
  // A separate pass, because the header prints the number of arguments before the first of them.
  for (const KtSnShadeEntry *a = sn_shade_first_entry(s, kShadeArgBit); a; a = sn_shade_next_entry(a, kShadeArgBit))
    count += visible(a) ? 1 : 0;
  ks_sn_session_output_message(nullptr, "Shader (0x%p) Class: \"%s\" Name: %s Args: %d\n", shader, class_name,
                               shader_name, count);
  int position = 0;
  for (const KtSnShadeEntry *a = sn_shade_first_entry(s, kShadeArgBit); a; a = sn_shade_next_entry(a, kShadeArgBit)) {
    if (!visible(a)) continue;
    const char *name = ks_sn_shade_get_string(a->index);
    // Positions count visible arguments only: visible, hidden, visible prints as 0 and 1. If no
    // display string is available, the entry's own name stands in.
    ks_sn_session_output_message(nullptr, "   %2d: %16s ", position++, name ? name : a->name);
    _data value = ki::data_none();
    // A value that cannot be read leaves the name alone on its line; the dump goes on and the line
    // is still ended.
    if (!KI_FAILED(ks_sn_shader_query_arg(shader, a->index, 0x170002u, kRaw, &value)))
      ks_sn_session_output_data(nullptr, &value);
    ks_sn_session_output_message(nullptr, "\n");
  }
  return 0;
}
