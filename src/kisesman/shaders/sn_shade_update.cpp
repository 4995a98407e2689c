// Bringing shader-table entries up to date with the shader database: a class's
// shaders marked hidden or missing, a shader's arguments checked against an instance
// of its prototype (names, types, which scale), and the enum arguments' types.
//
// Nothing can be judged while the shader database is not running: entries then keep
// their mark until it is.

#include <cstring>

#include "ki_shader_calls.h"
#include "ki_param.h"
#include "kishaddb.h"
#include "shaders/sn_shade.h"

namespace {

// An entry's word of 100 is replaced by the number the instance reports only under this class
// code.
constexpr KtNat32 kInterfaceClass = 0x8C0001u;
constexpr KtNat32 kScaleByPrototype = 0x070102FFu;  // later tables take "scale" from the prototype
constexpr KtNat32 kParamScales = 0x10u;
constexpr KtNat16 kKindFileName = 0x18A, kKindPointer = 0x10B, kKindPrim = 0x13A;

// The module call answers zero for a running module, hence the comparison with 0.
bool database_up() { return KiModuleIsInitialised(KI_MODULE_SHADER_DATABASE, 0) == 0; }

// The argument bit does not settle it alone: class and enum value kinds are ruled out by name, so
// a walk filtered on kShadeArgBit still needs this test.
bool is_argument(const KtSnShadeEntry *e) {
  return (e->kind & kShadeArgBit) && e->kind != kShadeClass && e->kind != kShadeEnumValue;
}

// Gives the status to be added to a result: 2 for severity 3, otherwise 0, so an obsolete argument
// is disabled without changing the check's outcome. With a null arg nothing is disabled and the
// shader's own index is printed.
KtStatus arg_diag(KtNat32 severity, KtSnShadeEntry *shader, KtSnShadeEntry *arg, const char *name, const char *text) {
  if (arg) arg->flags |= kShadeDisabled;
  sn_shade_issue_diag(severity, "Shader \"%s\": (%u): Arg = \"%s\"\n   %s\n", shader->name,
                      static_cast<unsigned>(arg ? arg->index : shader->index), name ? name : "<Unknown>", text);
  return severity == 3 ? 2 : 0;
}

// The parameter flags of the prototype's argument of that name (0 when none).
KtBitfield param_flags(_KtShader *instance, const char *name) {
  const KtParamDef *def = sn_shade_param_def(KsShaderPrototypeFromShader(instance), name);
  _data flags = ki::data_none();
  return def && KiParameterEnquire(def, KI_PARAM_QUERY_FLAGS, &flags) == 0 ? flags.value.bits : 0;
}

KtNat32 interface_class_of(_KtShader *instance) {
  // 100 stands for a class not known yet. The call's status is not looked at: if it writes
  // nothing, 100 comes back and a later update tries again.
  KtNat32 kind = 100;
  ks_sn_shader_get_class(instance, nullptr, &kind);
  return kind;
}

}  // namespace

// Walks the argument collection in insertion order and hands out the element itself, not a copy.
// Null covers a missing prototype or name, a failed enquiry, an empty answer and no match alike.
const KtParamDef *sn_shade_param_def(void *prototype, const char *name) {
  _data arguments = ki::data_none();
  if (!prototype || !name ||
      KiShaderPrototypeEnquire(static_cast<KtShaderProto *>(prototype), KI_SHADER_PROTO_QUERY_ARGUMENTS, nullptr,
                               &arguments) != 0 ||
      !arguments.value.ptr)
    return nullptr;
  const auto *collection = static_cast<const KtCollection *>(arguments.value.ptr);
  KtNat32 n = 0;
  KiCollectionGetCount(collection, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *d = nullptr;
    _data own = ki::data_none();
    if (KiCollectionGetElement(collection, KI_COLLECTION_INDEX_INSERTION, i, &d) != 0 || !d) continue;
    const auto *def = static_cast<const KtParamDef *>(d);
    if (KiParameterEnquire(def, KI_PARAM_QUERY_NAME, &own) == 0 && own.value.string &&
        std::strcmp(own.value.string, name) == 0)
      return def;
  }
  return nullptr;
}

// The low byte of the kind is compared with the data type, reduced modulo 128 unless it is one of
// the two exempt types. Kind 0x10B gives 0x0B, so type 11 matches directly. The later tests accept
// particular pairs whose numbers differ.
bool sn_shade_same_arg_types(KtNat16 kind, KtNat32 type) {
  KtNat32 own = kind & 0xFFu;
  if (own != KI_TYPE_SHADER && own != KI_TYPE_INTERFACE) own %= 128;
  if (own == type) return true;
  if (kind == kKindPrim && type == KI_TYPE_POINTER) return true;
  if (kind == kKindPointer && type == 55) return true;  // a screen buffer
  return kind == kShadeArgEnum && (type == KI_TYPE_STRING || type == 53);
}

// Compares the table's children of s with the argument names the instance reports. It disables
// entries and adds flags but never clears any, and a finding does not end the walk, so one call
// reports them all. A result with bit 2 set means some type did not fit.
KtStatus sn_shade_check_shader(KtSnShadeEntry *s, void *shader, bool report_new) {
  KtSnShadeTable *t = sn_shade_table();
  auto *instance = static_cast<_KtShader *>(shader);
  KtNat32 count = 0;
  const char **names = nullptr;
  if (!t || !s || !instance || KI_FAILED(KiShaderEnquire(instance, nullptr, nullptr, &count, &names))) return kSnBad;
  KtNat32 noted = 0;
  KtStatus result = 0;
  // Every child, disabled ones too; the walk is bounded by the entry count.
  KtNat32 index = s->first_child;
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *a = sn_shade_table_lookup(index, 0);
    if (!a) break;
    // The next index is taken before the entry is judged, so that the continue below still moves
    // the walk on.
    index = a->next_sibling;
    // The value count means "not found", as real positions end at count - 1.
    KtNat32 at = count;
    for (KtNat32 i = 0; i < count && at == count; ++i)
      if (names[i] && std::strcmp(names[i], a->name) == 0) at = i;
    if (at == count) {
      if (!(a->flags & kShadeObsolete)) result |= arg_diag(2, s, a, a->name, "Obsolete argument");
      continue;
    }
    _data type = ki::data_none();
    // The shader is marked along with the argument, so one scaled argument is enough to make the
    // whole shader scaled.
    if (t->version > kScaleByPrototype && (param_flags(instance, a->name) & kParamScales)) {
      a->flags |= kShadeScaled;
      s->flags |= kShadeScaled;
    }
    // When the type cannot be enquired, the argument is left as it is rather than reported.
    if (KiShaderParameterEnquire(instance, a->name, KI_SHADER_PARAM_QUERY_TYPE, &type) == 0 &&
        !sn_shade_same_arg_types(a->kind, type.value.enumeration))
      result |= arg_diag(3, s, a, a->name, "Incorrect type");
    // This is reached after a type mismatch too, so an argument of the wrong type is not also
    // reported as new.
    noted |= 1u << (at % 32);
  }
  if (report_new && !(s->flags & kShadeHidden))
    for (KtNat32 i = 0; i < count; ++i)
      if (!(noted & (1u << (i % 32)))) result |= arg_diag(2, s, nullptr, names[i], "New argument");
  return result;
}

// With a class code, a fresh instance is made by name, used and destroyed here, and the shader
// parameter is ignored. With 0, the caller's instance is examined and stays the caller's.
KtStatus sn_shade_update_shader_entry(KtSnShadeEntry *s, KtNat32 class_code, void *shader) {
  if (!s || !database_up()) return 0;
  // The mark goes before the outcome is known, so a shader without a prototype returns 2 once and
  // is not tried again by each later walk over stale entries.
  s->flags &= static_cast<KtNat16>(~kShadeStale);
  auto *instance = static_cast<_KtShader *>(shader);
  bool made = false;
  if (class_code) {
    instance = KsShaderExists(class_code, s->name) ? KiShaderCreate(class_code, s->name) : nullptr;
    if (!instance) return 2;
    made = true;
  }
  if (!instance) return kSnBad;
  if (class_code == kInterfaceClass && s->word == 100) s->word = interface_class_of(instance);
  // New arguments are not reported on this path; obsolete and wrongly typed ones are.
  const KtStatus result = sn_shade_check_shader(s, instance, false);
  for (KtSnShadeEntry *a = sn_shade_first_entry(s, kShadeArgBit); a; a = sn_shade_next_entry(a, kShadeArgBit)) {
    if (!is_argument(a) || a->kind == kKindFileName) continue;
    if (a->kind == kShadeArgEnum || a->kind == kShadeArgBitfield) {
      // The table value names the enum type, or one of its values.
      const KtSnShadeEntry *type = sn_shade_table_lookup(a->value.value.nat32, 0);
      // If the entry found is not a type, its parent is looked up as one. A null here means that
      // neither step led to an enum type.
      if (type && type->kind != kShadeEnumType) type = sn_shade_table_lookup(type->parent, kShadeEnumType);
      if (!type)
        arg_diag(3, s, a, a->name, a->kind == kShadeArgEnum ? "Enum-value is invalid" : "Bitfield-value is invalid");
      else
        a->first_child = type->first_child;  // a walk over the argument's children meets the type's values
      continue;
    }
    _data value = ki::data_none();
    // An argument the instance cannot deliver is marked invalid as well as disabled, and no
    // diagnostic is printed for it.
    if (KI_FAILED(KiShaderGetArg(instance, a->name, &value))) {
      a->flags |= kShadeInvalid | kShadeDisabled;
      continue;
    }
    if (!sn_shade_same_arg_types(a->kind, value.type)) arg_diag(3, s, a, a->name, "Type mis-match");
  }
  if (made) KiShaderDestroy(instance);
  return result;  // the check's: what the arguments' values show is reported only
}

// Missing shaders do not make this fail: they are marked and the walk goes on. The stale mark
// cleared at the end is the class's own; those of its shaders are left for
// sn_shade_update_shader_entry.
KtStatus sn_shade_update_class_entry(KtSnShadeEntry *c) {
  if (!c || !database_up()) return 0;
  for (KtSnShadeEntry *s = sn_shade_first_entry(c, kShadeShader); s; s = sn_shade_next_entry(s, kShadeShader)) {
    _KtShader *instance = KsShaderExists(c->word, s->name) ? KiShaderCreate(c->word, s->name) : nullptr;
    if (!instance) {
      s->flags |= kShadeInvalid | kShadeDisabled;  // no such prototype
      continue;
    }
    if (KtShaderProto *p = KsShaderPrototypeFromShader(instance); p && KiShaderPrototypeIsHidden(p)) s->flags |= kShadeHidden;
    if (c->word == kInterfaceClass && s->word == 100) s->word = interface_class_of(instance);
    KiShaderDestroy(instance);
  }
  c->flags &= static_cast<KtNat16>(~kShadeStale);
  return 0;
}

// Goes through the classes in sibling order and gathers the statuses with a bitwise or, so one bad
// shader does not keep the others from being updated.
KtStatus sn_shade_update_stale_shaders(void) {
  KtSnShadeTable *t = sn_shade_table();
  if (!t) return kSnBad;
  if (!database_up()) return 0;
  KtStatus result = 0;
  KtNat32 index = t->first_class;
  for (KtNat32 steps = 0; index && steps <= t->count; ++steps) {
    KtSnShadeEntry *c = sn_shade_table_lookup(index, kShadeClass);
    if (!c) break;
    for (KtSnShadeEntry *s = sn_shade_first_entry(c, kShadeShader); s; s = sn_shade_next_entry(s, kShadeShader))
      if (s->flags & kShadeStale) result |= sn_shade_update_shader_entry(s, c->word, nullptr);
    index = c->next_sibling;
  }
  return result;
}
