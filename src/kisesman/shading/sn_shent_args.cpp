// The shader attributes of shader-holding entities: reading and writing them by
// argument index and key with the owner's access checked, entity-valued arguments,
// the companion argument offered to the application, and the actions that reach
// them.

#include <cstring>
#include <string>

#include "kishaddb.h"
#include "kishader.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"

namespace {

constexpr KtNat32 kNoCheck = 0x20, kAskOnly = 0x10000, kCompanion = 0x200;
constexpr KtNat32 kDefault = 0x170001u, kValue = 0x170002u, kHeldEntity = 0x170009u, kTableArgFlags = 0x17000Au,
                  kArgFlags = 0x170010u, kShaderFlags = 0x170023u, kIndex = 0x170025u, kCount = 0x170026u,
                  kList = 0x170027u, kAccess = 0x17002Au;
constexpr KtStatus kNoAccess = 0x20000402u;
constexpr KtNat32 kRead = 0x1, kWrite = 0x2;
constexpr KtNat32 kCompanionQuestion = 306, kArgChanged = 302;
constexpr KtInt32 kAccept = 2;
constexpr KtNat32 kActionFlags = 0x300;

KtNat32 access_of(_KtEntity *owner) {
  if (!owner) return 0;
  return (ks_sn_entity_get_access(owner, kRead, 0x10000) ? kRead : 0) |
         (ks_sn_entity_get_access(owner, kWrite, 0x10000) ? kWrite : 0);
}

// 0 when the right is there; with ask-only 2 instead of the failure.
KtStatus check(_KtEntity *owner, KtNat32 right, KtNat32 flags) {
  if (flags & kNoCheck) return 0;
  if (access_of(owner) & right) return 0;
  return (flags & kAskOnly) ? 2 : kNoAccess;
}

const KtSnShadeEntry *argument_entry(const KtSnShaderDesc *d, KtNat32 index) {
  const KtSnShadeEntry *a = sn_shade_table_lookup(index, 0);
  return a && d && a->parent == d->index ? a : nullptr;
}

constexpr KtNat16 kShaderArg = 0x134, kInterfaceArg = 0x13E;

bool takes_shader(const KtSnShadeEntry *a) { return a && (a->kind == kShaderArg || a->kind == kInterfaceArg); }

KtNat32 arg_flags(const KtSnShaderDesc *d, const KtSnShadeEntry *a) {
  KtNat32 flags = a->flags;
  KtNat32 own = 0;
  if (d->shader && !KI_FAILED(KiShaderGetArgFlags(static_cast<_KtShader *>(d->shader), a->name, &own))) flags |= own;
  return flags;
}

void notify_set(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, const _data *value) {
  d->flags |= 0x03;
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, kArgChanged, nullptr, owner, index, value);
}

// The companion of an argument: a "file name" pairs with "image" (with "data" on the
// goniometric light 587), and the other way round.
KtNat32 companion_of(const KtSnShaderDesc *d, const KtSnShadeEntry *a) {
  struct Row {
    KtNat32 shader;
    const char *first, *second;
  };
  static constexpr Row kRows[] = {{587, "file name", "data"}, {0, "file name", "image"}};
  const std::string name = a->name ? a->name : "";
  for (const Row &r : kRows) {
    if (r.shader && r.shader != d->index) continue;
    std::string other;
    if (size_t at = name.find(r.first); at != std::string::npos)
      other = name.substr(0, at) + r.second + name.substr(at + std::strlen(r.first));
    else if (size_t at2 = name.find(r.second); at2 != std::string::npos)
      other = name.substr(0, at2) + r.first + name.substr(at2 + std::strlen(r.second));
    else
      continue;
    const KtNat32 index = ks_sn_string_index_get_sub_index(d->index, other.c_str());
    const KtSnShadeEntry *c = index ? sn_shade_table_lookup(index, 0) : nullptr;
    if (c && !(c->flags & kShadeDisabled)) return index;
  }
  return 0;
}

bool equal(const _data &a, const _data &b) {
  KtBoolean same = 0;
  return !KI_FAILED(KiDataCompare(&a, &b, &same)) && same;
}

void offer_companion(_KtEntity *owner, KtSnShaderDesc *d, const KtSnShadeEntry *a, KtNat32 flags, const _data &value) {
  _data def = ki::data_none();
  if (!KI_FAILED(ks_sn_shader_query_arg(d->shader, a->index, kDefault, 7, &def)) && equal(def, value)) return;
  const KtNat32 companion = companion_of(d, a);
  if (!companion || KI_FAILED(check(owner, kWrite, flags & ~kAskOnly)) || (flags & kAskOnly)) return;
  _data wanted = ki::data_none(), now = ki::data_none();
  if (KI_FAILED(ks_sn_shader_query_arg(d->shader, companion, kDefault, 7, &wanted))) return;
  if (!KI_FAILED(ks_sn_shader_query_arg(d->shader, companion, kValue, 7, &now)) && equal(now, wanted)) return;
  const KtInt32 answer =
      KiSessionNotify(nullptr, 4, kCompanionQuestion, nullptr, ks_sn_shade_get_string(a->index),
                      ks_sn_shade_get_string(d->index), ks_sn_shade_get_string(companion),
                      ks_sn_entity_get_name_for_output(owner), owner, a->index, static_cast<KtNat32>(d->index), companion);
  if (answer != kAccept) return;
  if (!KI_FAILED(ks_sn_shader_set_arg(d->shader, companion, 7, &wanted))) notify_set(owner, d, companion, &wanted);
}

KtStatus set_arg(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, KtNat32 flags, const _data &value) {
  KtStatus s = check(owner, kWrite, flags);
  if (s) return s;
  const KtSnShadeEntry *a = argument_entry(d, index);
  if (!a) return kSnBad;
  if (arg_flags(d, a) & 0x40000u) return kNoAccess;  // read-only
  if (value.type == KI_TYPE_SHADER && takes_shader(a)) {
    auto *entity = static_cast<_KtEntity *>(value.value.ptr);
    _KtEntity *held = ks_sn_shader_desc_get_entity_arg(d, index);
    if (!entity) {
      if (!held) return 0;
      return ks_sn_shader_desc_set_entity_arg(owner, d, index, nullptr) == 0
                 ? ks_sn_entity_destroy(held, 0x40000001u)
                 : kSnBad;
    }
    if (entity == held) return kSnNothingChanged;
    if (ks_sn_entity_get_parent(entity)) {  // another's: a copy of it
      entity = ks_sn_entity_copy(entity, nullptr, 2);
      if (!entity) return 2;
    }
    return ks_sn_shader_desc_set_entity_arg(owner, d, index, entity);
  }
  s = ks_sn_shader_set_arg(d->shader, index, flags & 0xFFu, &value);
  if (s) return s;
  notify_set(owner, d, index, &value);
  if (flags & kCompanion) offer_companion(owner, d, a, flags, value);
  return 0;
}

}  // namespace

KtStatus ks_sn_shader_entity_get_attrib(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, KtNat32 key,
                                        KtNat32 flags, _data *out) {
  if (!d || !out) return kSnBad;
  if (key == kAccess) {
    *out = ki::data_bits(access_of(owner));
    return 0;
  }
  if (key == kValue) {
    const KtStatus s = check(owner, kRead, flags);
    if (s || (flags & kAskOnly)) return s;
  }
  if (index) {
    const KtSnShadeEntry *a = argument_entry(d, index);
    if (!a) return kSnBad;
    if ((key == kValue && takes_shader(a)) || key == kHeldEntity) {
      if (!takes_shader(a)) return kSnBad;
      *out = ki::data_none();
      out->type = KI_TYPE_SHADER;
      out->value.ptr = ks_sn_shader_desc_get_entity_arg(d, index);
      return 0;
    }
    if (key == kTableArgFlags || key == kArgFlags) {
      *out = ki::data_bits(arg_flags(d, a));
      return 0;
    }
    return ks_sn_shader_query_arg(d->shader, index, key, flags, out);
  }
  const KtSnShadeEntry *entry = sn_shade_table_lookup(d->index, kShadeShader);
  switch (key) {
    case kIndex: *out = ki::data_nat32(d->index); return 0;
    case kShaderFlags:
      if (!entry) return kSnBad;
      *out = ki::data_bits(entry->flags);
      return 0;
    case kCount:
    case kList: {
      const KtSnShadeEnquiry *enquiry = nullptr;
      const KtStatus s = ks_sn_shader_index_enquire(d->index, &enquiry);
      if (KI_FAILED(s)) return s;
      if (key == kCount) {
        *out = ki::data_nat32(enquiry->arguments.count);
      } else {
        *out = ki::data_none();
        out->type = KI_TYPE_NAT16_ARRAY;
        out->value.array.count = enquiry->arguments.count;
        out->value.array.elements = enquiry->arguments.count ? ks_sn_variable_array_at(&enquiry->arguments, 0) : nullptr;
      }
      return 0;
    }
    // Every other key of the shader itself (its name, display name, class, ...) is
    // the shader table's answer for the entity's index.
    default: return ks_sn_shader_index_query(d->index, key, out);
  }
}

KtStatus ks_sn_shader_entity_set_attrib(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, KtNat32 key,
                                        KtNat32 flags, const _data *value) {
  if (!d || !value) return kSnBad;
  // A new table index is a change like any other: it needs the right to write.
  KtStatus s = check(owner, kWrite, flags);
  if (s || (flags & kAskOnly)) return s;
  if (!index) {
    if (key != kIndex) return kSnBad;
    return ks_sn_shader_desc_set_index(owner, d, value->value.nat32 & 0xFFFFu);
  }
  if (key == kValue) return set_arg(owner, d, index, flags | kNoCheck, *value);
  if (key != kArgFlags) return kSnBad;
  const KtSnShadeEntry *a = argument_entry(d, index);
  if (!a || !d->shader) return kSnBad;
  KtNat32 old = 0;
  KiShaderGetArgFlags(static_cast<_KtShader *>(d->shader), a->name, &old);
  KtNat32 now = old;
  s = ks_sn_flags_set(&now, value->value.bits);
  if (KI_FAILED(s)) return s;
  if (now == old) return kSnNothingChanged;
  s = KiShaderSetArgFlags(static_cast<_KtShader *>(d->shader), a->name, now);
  if (KI_FAILED(s)) return s;
  notify_set(owner, d, index, nullptr);
  return 0;
}

KtStatus ks_sn_shader_entity_action(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 id, KtEntityWord *args) {
  const KtNat32 action = id & 0xFFFFu;
  switch (action) {
    case 0x000A: case 0x0012: case 0x0013: case 0x8009: case 0x800B: case 0x8010: break;
    default: return kSnBad;
  }
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (action == 0x8010 || (action == 0x8009 && (id & 0x20000u))) return 2;
  if (!d || !args) return kSnBad;
  const auto index = static_cast<KtNat32>(args[0]);
  switch (action) {
    case 0x000A:
      return ks_sn_shader_entity_get_attrib(owner, d, index, static_cast<KtNat32>(args[1]), kActionFlags,
                                            reinterpret_cast<_data *>(args[2]));
    case 0x0012:
      return ks_sn_shader_desc_has_capability(d, index, reinterpret_cast<KtBoolean *>(args[1]));
    case 0x0013: {
      // The owner's shader runs once with the execution switch off, so that entities
      // it attaches meanwhile are not linked to primitives; the switch is on again
      // afterwards, also after a refused key.
      KtSnModule *m = ks_sn_module();
      KtStatus s = kSnBad;
      if (index == kDefault) {
        if (m) m->execution_switch = 0;
        s = KiShaderExecute(static_cast<_KtShader *>(d->shader));
      }
      if (m) m->execution_switch = 1;
      return s;
    }
    case 0x8009: {
      auto *value = reinterpret_cast<const _data *>(args[1]);
      return value ? set_arg(owner, d, index, kActionFlags, *value) : kSnBad;
    }
    default:
      return ks_sn_shader_entity_set_attrib(owner, d, index, static_cast<KtNat32>(args[1]), kActionFlags,
                                            reinterpret_cast<const _data *>(args[2]));
  }
}
