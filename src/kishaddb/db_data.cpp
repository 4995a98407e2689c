// Shader data records: the per-instance store of argument, uniform and run-time
// values, argument flag words and shader flag words, with the change and reset
// times that say whether an instance's derived state is current.

#include <cstring>

#include "db_internal.h"
#include "ki_string.h"

namespace {

constexpr const char *kSource = "kishaddb/db_data";
// A new record starts with its change later than its reset (2 against 1), so it counts as out of
// date until the first reset is recorded.
constexpr KtNat32 kFirstChange = 2;
constexpr KtNat32 kFirstReset = 1;

// No collection, or a count that cannot be read, gives 0.
KtNat32 count_of(const KtCollection *c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  return n;
}

// Null means either a count of 0 or no memory, so a caller has to look at its count to tell them
// apart, as KsShaderDataCreate does.
_data *zeroed_values(KtNat32 count) {
  if (!count) return nullptr;
  auto *v = static_cast<_data *>(KiAllocate(count * KI_DATA_SIZE));
  if (v) std::memset(v, 0, count * KI_DATA_SIZE);
  return v;
}

// Strings are the only values the record owns; pointers of other types are left to their owners. A
// null array is accepted whatever the count.
void free_strings(_data *values, KtNat32 count) {
  for (KtNat32 i = 0; values && i < count; ++i)
    if (values[i].type == KI_TYPE_STRING) {
      KiDeallocate(values[i].value.string);
      values[i].value.string = nullptr;
    }
}

// The interface time never goes back; a record stamped later than it is broken.
void check_times(const KtShaderData *d, KtNat32 now) {
  // A new record's change time is 2, so the counter must have reached 2 by the first stamp for
  // this check to hold.
  if (d->last_change > now || d->last_reset > now) ks_db_assert(kSource, __LINE__);
}

KtShaderData *record_of(const KtShader *shader) { return ks_db_shader_get_data_record(shader); }

}  // namespace

/* ---- values that the record owns --------------------------------------------------------- */

// Stores a value into a slot of the record. A string is kept as the record's own
// copy (the stored one when it is the same text); a string held before is freed.
KtStatus ks_db_data_store_value(_data *slot, const _data *value) {
  if (value->type == KI_TYPE_STRING) {
    const char *text = value->value.string;
    char *held = slot->type == KI_TYPE_STRING ? slot->value.string : nullptr;
    KtStatus s = 0;
    // The held copy stays when it is the same pointer or the same text. That also makes storing a
    // slot's own string into itself harmless, as it would otherwise be freed before being copied.
    if (held != text && !(held && text && std::strcmp(held, text) == 0)) {
      KiDeallocate(held);
      held = text ? KsStringNew(text) : nullptr;
      // The old text is already gone by now: the slot becomes a string with a null pointer, and
      // the caller learns of it from the status.
      if (text && !held) s = db::kNoMemory;
    }
    *slot = ki::data_none();
    slot->type = KI_TYPE_STRING;
    slot->value.string = held;
    return s;
  }
  // The old string is freed before a value of another type overwrites the only pointer to it.
  if (slot->type == KI_TYPE_STRING) KiDeallocate(slot->value.string);
  ks_db_data_store_plain(slot, value);
  return 0;
}

/* ---- creation and destruction ------------------------------------------------------------------ */

KI_API KtStatus KsShaderDataCreate(KtShaderProto *p, KtShader *shader, KtShaderData **out) {
  if (!out) return db::kBad;
  *out = nullptr;
  // The output was cleared first, so the caller sees null after a bad prototype or when the record
  // cannot be allocated.
  if (!ks_db_is_proto(p)) return db::kBad;
  auto *d = static_cast<KtShaderData *>(KiAllocate(sizeof(KtShaderData)));
  if (!d) return db::kNoMemory;
  std::memset(d, 0, sizeof *d);
  KtStatus s = 0;
  // Arguments: one per definition of the full list, with a flag word each.
  d->arg_count = count_of(p->parameters);
  if (d->arg_count) {
    d->args = zeroed_values(d->arg_count);
    d->arg_flags = static_cast<KtNat32 *>(KiAllocate(d->arg_count * sizeof(KtNat32)));
    if (d->arg_flags) std::memset(d->arg_flags, 0, d->arg_count * sizeof(KtNat32));
  }
  // Uniforms: typed as their definitions.
  d->uniform_count = count_of(p->uniforms);
  if (d->uniform_count) {
    d->uniforms = zeroed_values(d->uniform_count);
    for (KtNat32 i = 0; d->uniforms && i < d->uniform_count; ++i) {
      void *e = nullptr;
      s |= KiCollectionGetElement(p->uniforms, KI_COLLECTION_INDEX_INSERTION, i, &e);
      // Only the type is set and the value stays zero, so a uniform nobody has stored yet still
      // reads with its declared type. Arguments get no type until one is stored.
      if (e) d->uniforms[i].type = static_cast<const KtParamDef *>(e)->type;
    }
  }
  // Each array is checked against its count, because null is the right result for a count of 0.
  if ((d->arg_count && (!d->args || !d->arg_flags)) || (d->uniform_count && !d->uniforms)) {
    // Out of memory: nothing is left behind.
    KiDeallocate(d->args);
    KiDeallocate(d->arg_flags);
    KiDeallocate(d->uniforms);
    KiDeallocate(d);
    return db::kNoMemory;
  }
  d->mode = p->default_mode;
  // The flags are copied, so later changes to the prototype's defaults do not reach this instance.
  std::memcpy(d->flags, p->default_flags, sizeof d->flags);
  d->last_change = kFirstChange;
  d->last_reset = kFirstReset;
  d->shader = shader;
  // A plug-in prototype keeps run-time values of its own: first, prototype, second, third.
  if (const KtShaderExternalMethods *runtime = ks_db_runtime_table(p)) {
    d->runtime = zeroed_values(KI_SHADER_RUNTIME_VALUES);
    if (!d->runtime) {
      // Unlike the failures above, this one does not undo the record: it is still handed out, with
      // a run-time count of 0 and kNoMemory in the status.
      s |= db::kNoMemory;
    } else {
      d->runtime_count = KI_SHADER_RUNTIME_VALUES;
      void *first = nullptr, *second = nullptr, *third = nullptr;
      s |= ks_db_call_initialise_func(runtime, p, &first, &second, &third);
      d->runtime[0] = ki::data_ptr(first);
      d->runtime[1] = ki::data_ptr(p);
      d->runtime[2] = ki::data_ptr(second);
      d->runtime[3] = ki::data_ptr(third);
      // Set whatever the initialise method returned, so the terminate method is called on
      // destruction even after a failure.
      d->runtime_initialised = 1;
    }
  }
  *out = d;
  return s;
}

KI_API KtStatus KsShaderDataDestroy(KtShaderData *d) {
  if (!d) return 0;
  KtStatus s = 0;
  // Terminate is given the whole record, so it runs before the arguments and uniforms are freed.
  // Its prototype is taken from run-time value 1, which means that the prototype must still be
  // alive here.
  if (d->runtime) {
    if (d->runtime_initialised) {
      const auto *p = static_cast<const KtShaderProto *>(d->runtime[1].value.ptr);
      s = ks_db_call_terminate_func(ks_db_runtime_table(p), d);
    }
    KiDeallocate(d->runtime);
  }
  free_strings(d->args, d->arg_count);
  KiDeallocate(d->args);
  KiDeallocate(d->arg_flags);
  free_strings(d->uniforms, d->uniform_count);
  KiDeallocate(d->uniforms);
  KiDeallocate(d);
  return s;
}

/* ---- access by kind ---------------------------------------------------------------------------------- */

KI_API KtStatus KsShaderDataGetArg(KtShaderData *d, KtNat32 kind, KtNat32 index, _data *value) {
  // Values are copied out, but a string in them is still the record's own and is gone once other
  // text is stored or the record is destroyed. The address kinds point into the record and last as
  // long as it does.
  if (!d || !value) return db::kBad;
  switch (kind) {
    case KI_SHADER_DATA_FLAG:
      if (index >= KI_SHADER_FLAG_WORDS) return db::kBad;
      *value = ki::data_bits(d->flags[index]);
      return 0;
    case KI_SHADER_DATA_ARG:
      if (index >= d->arg_count) return db::kBad;
      *value = d->args[index];
      return 0;
    case KI_SHADER_DATA_UNIFORM:
      if (index >= d->uniform_count) return db::kBad;
      *value = d->uniforms[index];
      return 0;
    case KI_SHADER_DATA_RESERVED: return db::kBad;
    case KI_SHADER_DATA_RUNTIME:
      if (index >= d->runtime_count) return db::kBad;
      *value = d->runtime[index];
      return 0;
    case KI_SHADER_DATA_FLAGS_ADDR:
      if (index >= KI_SHADER_FLAG_WORDS) return db::kBad;
      *value = ki::data_none();
      value->type = KI_TYPE_BITFIELD_ARRAY;
      value->value.array.count = KI_SHADER_FLAG_WORDS;
      value->value.array.elements = &d->flags[index];
      return 0;
    case KI_SHADER_DATA_ARG_ADDR:
      if (index >= d->arg_count) return db::kBad;
      *value = ki::data_ptr(&d->args[index]);
      return 0;
    case KI_SHADER_DATA_UNIFORM_ADDR:
      if (index >= d->uniform_count) return db::kBad;
      *value = ki::data_ptr(&d->uniforms[index]);
      return 0;
    case KI_SHADER_DATA_RUNTIME_ADDR:
      if (index >= d->runtime_count) return db::kBad;
      *value = ki::data_ptr(&d->runtime[index]);
      return 0;
    // An unknown kind gives 0 and leaves the value untouched, unlike the reserved kind, which is
    // refused.
    default: return 0;
  }
}

// Storing does not move the change time; a caller that wants the shader reset again has to record
// the change or mark it invalid.
KI_API KtStatus KsShaderDataSetArg(KtShaderData *d, KtNat32 kind, KtNat32 index, const _data *value) {
  if (!d || !value) return db::kBad;
  switch (kind) {
    case KI_SHADER_DATA_FLAG:
      if (index >= KI_SHADER_FLAG_WORDS) return db::kBad;
      d->flags[index] = value->value.bits;
      return 0;
    case KI_SHADER_DATA_ARG:
      if (index >= d->arg_count) return db::kBad;
      return ks_db_data_store_value(&d->args[index], value);
    case KI_SHADER_DATA_UNIFORM:
      if (index >= d->uniform_count) return db::kBad;
      return ks_db_data_store_value(&d->uniforms[index], value);
    case KI_SHADER_DATA_RUNTIME:
      if (index >= d->runtime_count) return db::kBad;
      // Run-time values are stored as they are: strings are neither copied nor freed. Index 1 is
      // the prototype that KsShaderDataDestroy reads.
      d->runtime[index] = *value;
      return 0;
    case KI_SHADER_DATA_RESERVED:
    case KI_SHADER_DATA_FLAGS_ADDR:
    case KI_SHADER_DATA_ARG_ADDR:
    case KI_SHADER_DATA_UNIFORM_ADDR:
    case KI_SHADER_DATA_RUNTIME_ADDR: return db::kBad;
    default: return 0;
  }
}

KI_API KtInt32 KsShaderDataGetMode(const KtShaderData *d) { return d ? d->mode : 0; }

KI_API KtShader *KsShaderDataGetShader(const KtShaderData *d) {
  return d ? static_cast<KtShader *>(d->shader) : nullptr;
}

KI_API KtStatus KsShaderDataMarkInvalid(KtShaderData *d) {
  if (!d) return db::kBad;
  // Puts the reset just behind the change without touching the shared counter: with a change at 7
  // the reset becomes 6, and 6 >= 7 fails the up-to-date test.
  d->last_reset = d->last_change - 1;
  return 0;
}

KI_API KtNat32 *KsShaderDataGetArgFlagsAddr(KtShaderData *d, const char *name) {
  if (!d || !name) return nullptr;
  const auto *shader = static_cast<const KtShader *>(d->shader);
  KtParamDef *def = nullptr;
  KtNat32 index = 0;
  // An unknown name has no flag word (it is not argument 0's).
  if (!shader || ks_db_proto_find_arg(shader->prototype, name, &def, &index) || !def) return nullptr;
  // The definition found by name is turned into its position, and that position picks the flag
  // word; the index from the lookup is not used. It is checked against arg_count, which was fixed
  // when the record was created.
  const KtInt32 position = ks_db_proto_arg_get_idx(shader->prototype, def);
  if (position < 0 || static_cast<KtNat32>(position) >= d->arg_count || !d->arg_flags) return nullptr;
  return &d->arg_flags[position];
}

// Only the pointer is replaced; a record attached before is not destroyed.
KI_API KtStatus KsShaderSetShaderData(KtShader *shader, void *data) {
  if (shader) shader->data = data;
  return 0;
}

KI_API void *KsShaderGetShaderData(KtShader *shader) { return shader ? shader->data : nullptr; }

/* ---- times --------------------------------------------------------------------------------------------- */

KtNat32 ks_db_get_interface_time(KtShaderDatabaseContext *c) {
  return c && c->change_counter ? __atomic_load_n(c->change_counter, __ATOMIC_ACQUIRE) : 0;
}

// A shader without a record is never up to date. Equal times are enough: a change at 6 followed by
// a reset with the counter still at 6 gives 6 >= 6.
KtBoolean ks_db_shader_is_up_to_date(const KtShader *shader) {
  const KtShaderData *d = record_of(shader);
  return d && d->last_reset >= d->last_change ? 1 : 0;
}

KtStatus ks_db_shader_mark_invalid(KtShader *shader) {
  if (KtShaderData *d = record_of(shader)) d->last_reset = d->last_change - 1;
  return 0;
}

KtNat32 ks_db_shader_get_last_change(const KtShader *shader) {
  const KtShaderData *d = record_of(shader);
  return d ? d->last_change : 0;
}

KtNat32 ks_db_shader_get_last_reset(const KtShader *shader) {
  const KtShaderData *d = record_of(shader);
  return d ? d->last_reset : 0;
}

// Out of date like after ks_db_shader_mark_invalid, since change times start at 2, but a reset
// time of 0 also reads the same as having no record.
KtStatus ks_db_shader_zero_last_reset(KtShader *shader) {
  if (KtShaderData *d = record_of(shader)) d->last_reset = 0;
  return 0;
}

// The shared counter is one atomic word: a change takes the next value, a reset the
// current one, so no two changes share a time and a reset is never ahead of it.
KtStatus ks_db_shader_record_change(KtShader *shader, KtShaderDatabaseContext *c) {
  KtShaderData *d = record_of(shader);
  if (!d || !c || !c->change_counter) return db::kBad;
  // Add and read are one step, so two threads changing shaders at once get different times, such
  // as 6 and 7 from a counter at 5.
  const KtNat32 now = __atomic_add_fetch(c->change_counter, 1u, __ATOMIC_ACQ_REL);
  check_times(d, now);
  d->last_change = now;
  return 0;
}

// Takes the counter as it stands without advancing it, so a reset does not make other shaders'
// times look old. Any later change gets a higher value and puts this shader out of date again.
KtStatus ks_db_shader_record_reset(KtShader *shader, KtShaderDatabaseContext *c) {
  KtShaderData *d = record_of(shader);
  if (!d || !c || !c->change_counter) return db::kBad;
  const KtNat32 now = __atomic_load_n(c->change_counter, __ATOMIC_ACQUIRE);
  check_times(d, now);
  d->last_reset = now;
  return 0;
}
