// Run-time changes of the shader table: the entries of a shader prototype that the
// table does not hold yet (its shader, its arguments and their enum types), the
// disabling of an entry it replaces, and the pre-defined repository's shader entity
// of the prototype kept in step.

#include <cstring>
#include <string>
#include <vector>

#include "ki_shading.h"
#include "ki_string.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"
#include "sn_session_record.h"

namespace {

constexpr KtNat32 kAdd = 0x1, kDisable = 0x2;
constexpr KtNat32 kDestroyDetached = 0x80000001u, kMove = 0x30000u;
// Below the root, at any depth, by the whole name.
constexpr KtNat32 kFindExact = KI_SEARCH_ROOT_FOUND | KI_SEARCH_EXACT | KI_SEARCH_PLAIN_NAME;

KtSnShadeEntry *shader_entry_of(void *prototype) {
  const KtNat32 code = ks_sn_shader_get_class(nullptr, prototype, nullptr);
  const char *name = ks_sn_shader_get_type(nullptr, prototype);
  KtSnShadeEntry *c = code ? sn_shade_find_class(code) : nullptr;
  if (!c || !name) return nullptr;
  for (KtSnShadeEntry *s = sn_shade_first_entry(c, kShadeShader); s; s = sn_shade_next_entry(s, kShadeShader))
    if (std::strcmp(s->name, name) == 0) return s;
  return nullptr;
}

KtSnShadeEntry *enum_type_named(const char *name) {
  KtSnShadeTable *t = sn_shade_table();
  KtNat32 index = t->first_enum;
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
    if (!e) return nullptr;
    if (e->kind == kShadeEnumType && std::strcmp(e->name, name) == 0) return e;
    index = e->next_sibling;
  }
  return nullptr;
}

// The session's locale as the shader database names locales (plain text); empty
// for none.
std::string session_locale() {
  KtApplContext *a = ks_sn_appl();
  if (!a || !a->locale || !*a->locale) return {};
  const KtNat32 type = ks_sn_string_type();
  const char *plain = type == KI_GSTRING_ASCII ? a->locale : KsGStringConvert(a->locale, type, KI_GSTRING_ASCII);
  return plain ? plain : "";
}

// A text that `ask` gives for the session's locale, else for no locale, copied into
// the session's string form; null when neither answers (the text is then loaded as
// any other entry's is).
template <typename Ask>
char *localised(Ask ask) {
  const std::string locale = session_locale();
  for (int pass = locale.empty() ? 1 : 0; pass < 2; ++pass) {
    const _data selector = ki::data_string(pass == 0 ? locale.c_str() : nullptr);
    _data text = ki::data_none();
    if (KI_FAILED(ask(&selector, &text)) || text.type != KI_TYPE_STRING || !text.value.string) continue;
    const char *own = KsGStringConvert(text.value.string, KI_GSTRING_UTF8, ks_sn_string_type());
    return own ? ks_sn_string_new(own) : nullptr;
  }
  return nullptr;
}

// The display name and help text a prototype or a parameter gives its entry.
void name_from_prototype(KtSnShadeEntry *e, void *prototype) {
  auto *p = static_cast<KtShaderProto *>(prototype);
  e->display_name = localised([&](const _data *at, _data *out) { return KiShaderPrototypeGetArg(p, "KSD:locale name", at, out); });
  e->help_text = localised([&](const _data *at, _data *out) { return KiShaderPrototypeGetArg(p, "KSD:help string", at, out); });
  e->help_loaded = e->help_text != nullptr;
}

void name_from_parameter(KtSnShadeEntry *e, const KtParamDef *d) {
  e->display_name = localised([&](const _data *at, _data *out) { return KiParameterGetArg(d, "KSD:locale name", at, out); });
  e->help_text = localised([&](const _data *at, _data *out) { return KiParameterGetArg(d, "KSD:help string", at, out); });
  e->help_loaded = e->help_text != nullptr;
}

// What one call made, to undo it on failure.
struct Made {
  std::vector<KtNat16> indices;
  KtNat16 first_run_time;
  KtNat16 shader = 0, klass = 0;

  void undo() {
    KtSnShadeTable *t = sn_shade_table();
    if (KtSnShadeEntry *c = sn_shade_table_lookup(klass, 0); c && shader && c->first_child == shader)
      if (KtSnShadeEntry *s = sn_shade_table_lookup(shader, 0)) c->first_child = s->next_sibling;
    for (KtNat16 i : indices) {
      KtSnShadeEntry *e = sn_shade_table_lookup(i, 0);
      if (!e) continue;
      if (!e->parent && e->kind == kShadeEnumType && t->first_enum == i) t->first_enum = e->next_sibling;
      t->entries[i] = nullptr;
      --t->count;
      sn_shade_destroy_entry(e);
    }
    t->next_run_time = first_run_time;
    t->cached_index = 0;
  }
};

KtStatus add_made(Made &made, KtSnShadeEntry *e) {
  if (!e) return kSnNoMemory;
  const KtNat16 index = e->index;
  const KtStatus s = sn_shade_add_entry_to_table(e, false);
  if (KI_FAILED(s)) return s;
  made.indices.push_back(index);
  return 0;
}

KtStatus add_parameter(Made &made, KtSnShadeEntry *shader, const KtParamDef *p) {
  _data flags = ki::data_none(), type = ki::data_none(), name = ki::data_none();
  if (KI_FAILED(KiParameterEnquire(p, KI_PARAM_QUERY_FLAGS, &flags)) || (flags.value.bits & 0x4)) return 0;
  if (KI_FAILED(KiParameterEnquire(p, KI_PARAM_QUERY_NAME, &name)) || !name.value.string) return 0;
  if (KI_FAILED(KiParameterEnquire(p, KI_PARAM_QUERY_TYPE, &type))) return 0;
  const KtNat32 t = type.value.enumeration;
  const KtNat16 kind = t == KI_TYPE_ENUM       ? kShadeArgEnum
                       : t == KI_TYPE_BITFIELD ? kShadeArgBitfield
                       : t == KI_TYPE_STRING   ? static_cast<KtNat16>(0x18A)
                                               : static_cast<KtNat16>(0x100 | (t & 0xFF));
  KtSnShadeEntry *arg = sn_shade_create_table_entry(shader->index, kind, name.value.string);
  if (arg) name_from_parameter(arg, p);
  KtStatus s = add_made(made, arg);
  if (KI_FAILED(s) || (kind != kShadeArgEnum && kind != kShadeArgBitfield)) return s;
  const bool bits = kind == kShadeArgBitfield;
  _data values = ki::data_none(), names = ki::data_none();
  KiParameterEnquire(p, bits ? KI_PARAM_QUERY_BITFIELD_VALUES : KI_PARAM_QUERY_ENUM_VALUES, &values);
  if (values.value.array.count == 0) return 0;
  // The names in the session's locale, else in the default one.
  const std::string locale = session_locale();
  for (int pass = locale.empty() ? 1 : 0; pass < 2 && names.value.array.count == 0; ++pass) {
    names = ki::data_string(pass == 0 ? locale.c_str() : nullptr);
    if (KI_FAILED(KiParameterEnquire(p, bits ? KI_PARAM_QUERY_BITFIELD_NAMES : KI_PARAM_QUERY_ENUM_NAMES, &names)))
      names = ki::data_none();
  }
  if (names.value.array.count == 0)
    if (KtSnShadeEntry *existing = enum_type_named(name.value.string)) {
      arg->value.type = KI_TYPE_ENUM;
      arg->value.value.enumeration = existing->index;
      return 0;
    }
  KtSnEnumValue made_values[32];
  const KtNat32 n = sn_shade_enum_values(t, values.value.array.count, static_cast<const KtNat32 *>(values.value.array.elements),
                                         names.value.array.count, static_cast<const char *const *>(names.value.array.elements),
                                         made_values);
  KtSnShadeEntry *type_entry = sn_shade_create_table_entry(0, kShadeEnumType, name.value.string);
  if (type_entry && arg->display_name) type_entry->display_name = ks_sn_string_new(arg->display_name);
  s = add_made(made, type_entry);
  if (KI_FAILED(s)) return s;
  for (KtNat32 i = 0; i < n; ++i) {
    KtSnShadeEntry *v = sn_shade_create_table_entry(type_entry->index, kShadeEnumValue, made_values[i].name);
    if (v) {
      v->word = made_values[i].value;
      const char *own = KsGStringConvert(made_values[i].name, KI_GSTRING_UTF8, ks_sn_string_type());
      v->display_name = own ? ks_sn_string_new(own) : nullptr;
    }
    s = add_made(made, v);
    if (KI_FAILED(s)) return s;
  }
  arg->value.type = KI_TYPE_ENUM;
  arg->value.value.enumeration = type_entry->index;
  return 0;
}

}  // namespace

KtNat32 sn_shade_enum_values(KtNat32 type, KtNat32 value_count, const KtNat32 *values, KtNat32 name_count,
                             const char *const *names, KtSnEnumValue (&out)[32]) {
  if (!values) value_count = 0;
  if (!names) name_count = 0;
  KtNat32 n = 0;
  if (type == KI_TYPE_BITFIELD && value_count == 1 && name_count > 0) {
    // One mask and a list of names: the mask's bits from the lowest upward.
    KtNat32 mask = values[0];
    for (KtNat32 i = 0; i < name_count && mask && n < 32; ++i) {
      const KtNat32 bit = mask & (~mask + 1);
      mask &= ~bit;
      std::snprintf(out[n].name, sizeof out[n].name, "%s", names[i] ? names[i] : "");
      out[n++].value = bit;
    }
    return n;
  }
  for (KtNat32 i = 0; i < value_count && n < 32; ++i) {
    if (i < name_count && names[i])
      std::snprintf(out[n].name, sizeof out[n].name, "%s", names[i]);
    else if (type == KI_TYPE_ENUM)
      std::snprintf(out[n].name, sizeof out[n].name, "Enum-%u", static_cast<unsigned>(values[i]));
    else if (type == KI_TYPE_BITFIELD)
      std::snprintf(out[n].name, sizeof out[n].name, "Bit-%08x", static_cast<unsigned>(values[i]));
    else
      std::snprintf(out[n].name, sizeof out[n].name, "Value-%u", static_cast<unsigned>(values[i]));
    out[n++].value = values[i];
  }
  return n;
}

KtStatus sn_shade_add_proto_to_table(void *prototype, KtNat32 *define_counter, KtNat32 *shader_index) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t || !prototype) return kSnBad;
  const KtNat16 kept = t->next_run_time;
  if (define_counter) t->next_run_time = static_cast<KtNat16>(*define_counter);
  Made made;
  made.first_run_time = t->next_run_time;
  const KtNat32 code = ks_sn_shader_get_class(nullptr, prototype, nullptr);
  KtSnShadeEntry *c = code ? sn_shade_find_class(code) : nullptr;
  const char *name = ks_sn_shader_get_type(nullptr, prototype);
  KtStatus s = 0;
  if (!c)
    s = sn_shade_entry_diag(3, 0, "Unknown shader-class");
  else if (!name)
    s = sn_shade_entry_diag(3, 0, "Unknown shader-type");
  KtSnShadeEntry *shader = nullptr;
  if (!KI_FAILED(s)) {
    made.klass = c->index;
    shader = sn_shade_create_table_entry(c->index, kShadeShader, name);
    if (shader) {
      made.shader = shader->index;
      name_from_prototype(shader, prototype);
    }
    s = add_made(made, shader);
  }
  _data arguments = ki::data_none();
  if (!KI_FAILED(s) && KiShaderPrototypeEnquire(static_cast<KtShaderProto *>(prototype), KI_SHADER_PROTO_QUERY_ARGUMENTS,
                                                nullptr, &arguments) == 0 &&
      arguments.value.ptr) {
    const auto *collection = static_cast<const KtCollection *>(arguments.value.ptr);
    KtNat32 n = 0;
    KiCollectionGetCount(collection, KI_COLLECTION_INDEX_INSERTION, &n);
    for (KtNat32 i = 0; i < n && !KI_FAILED(s); ++i) {
      void *p = nullptr;
      if (KiCollectionGetElement(collection, KI_COLLECTION_INDEX_INSERTION, i, &p) == 0 && p)
        s = add_parameter(made, shader, static_cast<const KtParamDef *>(p));
    }
  }
  if (KI_FAILED(s)) {
    made.undo();
    if (define_counter) t->next_run_time = kept;
    return s;
  }
  // Arguments in parameter order; new enum types' values in order; classes sorted.
  if (!define_counter) {
    KtNat16 previous = 0, index = shader->first_child;
    while (index) {
      KtSnShadeEntry *e = sn_shade_table_lookup(index, 0);
      const KtNat16 next = e->next_sibling;
      e->next_sibling = previous;
      previous = index;
      index = next;
    }
    shader->first_child = previous;
  }
  sn_shade_order_enums();
  sn_shade_order_shaders(false);
  if (shader_index) *shader_index = shader->index;
  if (define_counter) {
    *define_counter = t->next_run_time;
    t->next_run_time = kept;
  }
  return 0;
}

namespace {

// The entity under the root of that name that holds an entry of the shader `s` (an
// earlier one: what a replacement replaces, also after a change that could not
// follow; no other entity of the same name) into `match`; false when the search could
// not be completed, so that it is not known whether there is one.
bool entity_of_shader(_KtEntity *root, const char *name, const KtSnShadeEntry *s, _KtEntity **match) {
  *match = nullptr;
  KtEntityRef *found = nullptr;
  const KtInt32 count = ks_sn_entity_find(root, name, KI_MASK_ALL_ENTITIES, nullptr, 0, kFindExact, 0, &found);
  KtInt32 listed = 0;
  for (KtEntityRef *n = found; n; n = n->next, ++listed) {
    _data v = ki::data_none();
    if (*match || ks_sn_entity_get_variable(n->entity, KI_ENTITY_VAR_SHADER_INDEX, &v) != 0) continue;
    const KtSnShadeEntry *held = sn_shade_table_lookup(v.value.nat32, kShadeShader);
    if (held && held != s && held->parent == s->parent && std::strcmp(held->name, s->name) == 0) *match = n->entity;
  }
  ks_sn_entity_ref_destroy(found);
  return count >= 0 && listed == count;
}

// The pre-defined repository's shader entity of a prototype follows its new entry:
// the old entry's entity gives way to one of the new entry, in the same directory,
// else in the repository of its type and capabilities (without one, the new entity
// goes again). Nothing here fails the change.
void keep_repository_in_step(KtNat32 old_index, KtNat32 new_index) {
  KtApplContext *a = ks_sn_appl();
  _KtEntity *root = a ? a->pre_defined_archive : nullptr;
  const KtSnShadeEntry *s = sn_shade_table_lookup(new_index, kShadeShader);
  const KtSnShadeEntry *c = s ? sn_shade_table_lookup(s->parent, kShadeClass) : nullptr;
  if (!root || !c) return;
  char *entity_name = sn_shade_capitalise(s->name);
  if (!entity_name) return;
  _KtEntity *directory = nullptr, *old = nullptr;
  if (old_index && !entity_of_shader(root, entity_name, s, &old)) {
    KiDeallocate(entity_name);  // a second entity of the prototype could stand beside the first
    return;
  }
  if (old) {
    _data v = ki::data_none();
    if (ks_sn_entity_get_variable(old, 2, &v) == 0) directory = static_cast<_KtEntity *>(v.value.ptr);
    ks_sn_entity_destroy(old, kDestroyDetached);
  }
  _KtShader *instance = KiShaderCreate(c->word, s->name);
  _KtEntity *entity = instance ? KiEntityCreateShader(entity_name, instance) : nullptr;
  KiDeallocate(entity_name);
  if (!entity) {
    if (instance) KiShaderDestroy(instance);
    return;
  }
  SnCurrentUserScope owner(a, kSnPreDefinedOwner);
  if (!directory) {
    const KtNat32 type = sn_type_of(entity);
    KtNat32 count = 0;
    const KtNat32 *capabilities = nullptr;
    if (KI_FAILED(ks_sn_shader_get_capabilities(nullptr, new_index, &count, &capabilities))) count = 0;
    directory = ks_sn_session_get_directory(nullptr, 1, type, count, count ? capabilities : nullptr, 0);
    if (!directory) directory = ks_sn_find_entity_from_type(root, type);
  }
  // An entity no directory takes would be held by nobody.
  if (!directory || ks_sn_entity_exchange(entity, directory, nullptr, kMove) != 0) ks_sn_entity_destroy(entity, 1);
}

}  // namespace

KI_API KtStatus KsShaderTableModify(void *prototype, KtNat32 flags) {
  if (!prototype || !sn_shade_table()) return kSnBad;
  KtSnShadeEntry *current = shader_entry_of(prototype);
  const KtNat32 old_index = current ? current->index : 0;
  if (!(flags & (kAdd | kDisable))) return kSnBad;
  if ((flags & kDisable) && !current && !(flags & kAdd)) return kSnBad;
  if ((flags & kAdd) && current && !(flags & kDisable)) return kSnBad;
  KtNat32 new_index = 0;
  if (flags & kAdd) {
    const KtStatus s = sn_shade_add_proto_to_table(prototype, nullptr, &new_index);
    if (KI_FAILED(s)) return s;
  }
  if ((flags & kDisable) && current) current->flags |= kShadeDisabled;
  const char *name = ks_sn_shader_get_type(nullptr, prototype);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 57, nullptr, static_cast<const void *>(prototype), name ? name : "",
             old_index, new_index);
  if (const KtSnShadeEntry *now = shader_entry_of(prototype)) keep_repository_in_step(old_index, now->index);
  return 0;
}
