// The shader attributes of shader-holding entities: reading and writing them by
// argument index and key with the owner's access checked, entity-valued arguments,
// the companion argument offered to the application, and the actions that reach
// them.

#include <cstring>
#include <string>
#include <vector>

#include "kishaddb.h"
#include "ki_image.h"
#include "ki_journal.h"
#include "kishader.h"
#include "entities/sn_tree.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"

namespace {

constexpr KtNat32 kNoCheck = 0x20, kAskOnly = 0x10000, kCompanion = 0x200;
constexpr KtNat32 kDefault = 0x170001u, kValue = 0x170002u, kHeldEntity = 0x170009u, kTableArgFlags = 0x17000Au,
                  kArgFlags = 0x170010u, kShaderFlags = 0x170023u, kIndex = 0x170025u, kCount = 0x170026u,
                  kList = 0x170027u, kAccess = 0x17002Au, kCapabilityMask = 0x17002Bu, kCapabilityIndices = 0x17002Cu;
constexpr KtStatus kNoAccess = 0x20000402u;
constexpr KtNat32 kRead = 0x1, kWrite = 0x2;
constexpr KtNat32 kCompanionQuestion = 306;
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

// The argument flags as a key reads them: the table's with the instance's merged in
// (0x17000A) or the other way round (0x170010); 0 when they cannot be read.
KtNat32 arg_flags(const KtSnShaderDesc *d, KtNat32 index, KtNat32 key) {
  _data v = ki::data_none();
  return KI_FAILED(ks_sn_shader_query_arg(d->shader, index, key, 0, &v)) ? 0 : v.value.bits;
}

void notify_set(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, const _data *value) {
  d->flags |= 0x03;
  ks_sn_shader_desc_notify_set_arg(owner, d, index, value);
}

bool equal(const _data &a, const _data &b) {
  KtBoolean same = 0;
  return !KI_FAILED(KiDataCompare(&a, &b, &same)) && same;
}

// A value set away from its default may leave the argument's companion at odds with
// it (a new file name beside the image read from the old one): the companion's
// default is offered to the application.
void offer_companion(_KtEntity *owner, KtSnShaderDesc *d, const KtSnShadeEntry *a, KtNat32 flags, const _data &value) {
  KtInt32 is_default = 0;
  if (!KI_FAILED(ks_sn_shader_arg_is_default(d->shader, a->index, 7, &value, &is_default)) && is_default) return;
  _data wanted = ki::data_none(), now = ki::data_none();
  const KtNat32 companion = ks_sn_shader_arg_get_companion(d->shader, a->index, nullptr, &wanted);
  if (!companion || KI_FAILED(check(owner, kWrite, flags & ~kAskOnly)) || (flags & kAskOnly)) return;
  if (!KI_FAILED(ks_sn_shader_query_arg(d->shader, companion, kValue, 7, &now)) && equal(now, wanted)) return;
  const KtInt32 answer =
      KiSessionNotify(nullptr, 4, kCompanionQuestion, nullptr, ks_sn_shade_get_string(a->index),
                      ks_sn_shade_get_string(d->index), ks_sn_shade_get_string(companion),
                      ks_sn_entity_get_name_for_output(owner), owner, a->index, static_cast<KtNat32>(d->index), companion);
  if (answer != kAccept) return;
  if (!KI_FAILED(ks_sn_shader_set_arg(d->shader, companion, 7, &wanted))) notify_set(owner, d, companion, &wanted);
}

bool keeps_children(const _KtEntity *owner) {
  return sn_slot<KtEntityExchangeFunc>(sn_class_of(owner), KI_ENTITY_CB_EXCHANGE) != nullptr;
}

// The entity becomes the owner's child under the argument: the exchange asks the
// owner, whose exchange files the marked entity under the index. An owner whose class
// keeps no children holds it as an argument alone.
KtStatus attach(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, _KtEntity *entity) {
  if (!owner || !keeps_children(owner)) return ks_sn_shader_desc_set_entity_arg(owner, d, index, entity);
  SnArgMarker marker(entity, index);
  return ks_sn_entity_exchange(entity, owner, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH);
}

KtStatus set_entity(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, _KtEntity *entity) {
  _KtEntity *held = ks_sn_shader_desc_get_entity_arg(d, index);
  if (!entity) {
    const KtSnShaderDescArg *node = nullptr;
    for (const KtSnShaderDescArg *n = d->args; n && !node; n = n->next)
      if (n->index == index) node = n;
    if (!node) return 0;
    if (!held) return kSnNothingChanged;
    // A child's detach empties its argument; an entity held without a place is let go here.
    if (held->parent != owner) {
      const KtStatus s = ks_sn_shader_desc_set_entity_arg(owner, d, index, nullptr);
      if (KI_FAILED(s)) return s;
    }
    const KtStatus s = ks_sn_entity_destroy(held, KI_ENTITY_DESTROY_FORCE);
    if (!KI_FAILED(s) && ks_sn_shader_desc_get_entity_arg(d, index) == held)
      ks_sn_shader_desc_set_entity_arg(owner, d, index, nullptr);  // a child the owner's exchange did not let go
    return s;
  }
  if (entity == held) return kSnNothingChanged;
  _KtEntity *copy = nullptr;
  if (_KtEntity *parent = ks_sn_entity_get_parent(entity)) {
    if (parent == owner && held == entity) return kSnNothingChanged;
    copy = ks_sn_entity_copy(entity, nullptr, 2);  // another's: a copy of it
    if (!copy) return 2;
    entity = copy;
  }
  const KtStatus s = attach(owner, d, index, entity);
  if (KI_FAILED(s) && copy) ks_sn_entity_destroy(copy, KI_ENTITY_DESTROY_FORCE | KI_ENTITY_DESTROY_QUIET);
  return s;
}

KtStatus set_arg(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, KtNat32 flags, const _data &value) {
  KtStatus s = check(owner, kWrite, flags);
  if (s) return s;
  const KtSnShadeEntry *a = argument_entry(d, index);
  if (!a) return kSnBad;
  if (d->shader && ks_sn_shader_arg_is_read_only(d->shader, index)) return kNoAccess;
  if (value.type == KI_TYPE_SHADER && takes_shader(a))
    return set_entity(owner, d, index, static_cast<_KtEntity *>(value.value.ptr));
  s = ks_sn_shader_set_arg(d->shader, index, flags & 0xFFu, &value);
  if (s) return s;
  notify_set(owner, d, index, &value);
  if (flags & kCompanion) offer_companion(owner, d, a, flags, value);
  return 0;
}

}  // namespace

namespace {

// The index under which a descriptor holds the entity; 0 for none.
KtNat32 held_index(const KtSnShaderDesc *d, const _KtEntity *entity) {
  for (const KtSnShaderDescArg *n = d ? d->args : nullptr; n; n = n->next)
    if (n->entity == entity) return n->index;
  return 0;
}

// The argument indices of the descriptor's entry that are not hidden: their count, or
// the list in the unit's buffer (valid until the next list asked for).
std::vector<KtNat16> g_visible;

KtStatus visible_arguments(const KtSnShaderDesc *d, KtNat32 key, _data *out) {
  const KtSnShadeEnquiry *enquiry = nullptr;
  const KtStatus s = ks_sn_shader_index_enquire(d->index, &enquiry);
  if (KI_FAILED(s)) return s;
  g_visible.clear();
  for (KtNat32 i = 0; i < enquiry->arguments.count; ++i) {
    const KtNat16 index = *static_cast<const KtNat16 *>(ks_sn_variable_array_at(&enquiry->arguments, i));
    if (!ks_sn_shader_arg_is_hidden(d->shader, index)) g_visible.push_back(index);
  }
  if (key == kCount) {
    *out = ki::data_nat32(static_cast<KtNat32>(g_visible.size()));
    return 0;
  }
  *out = ki::data_none();
  out->type = KI_TYPE_NAT16_ARRAY;
  out->value.array.count = static_cast<KtNat32>(g_visible.size());
  out->value.array.elements = g_visible.empty() ? nullptr : g_visible.data();
  return 0;
}

// The descriptor's capability codes as a class mask, or the table indices of the
// shaders that have all of its codes up to 198 (the others say nothing of classes).
KtStatus capabilities_of(const KtSnShaderDesc *d, KtNat32 key, _data *out) {
  constexpr KtNat32 kLastClassCode = 198;
  KtNat32 count = 0;
  const KtNat32 *codes = nullptr;
  KtStatus s = ks_sn_shader_get_capabilities(nullptr, d->index, &count, &codes);
  if (KI_FAILED(s)) return s;
  if (key == kCapabilityMask) {
    *out = ki::data_ptr(ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(count), codes));
    return 0;
  }
  std::vector<KtNat32> kept;
  for (KtNat32 i = 0; i < count; ++i)
    if (codes[i] <= kLastClassCode) kept.push_back(codes[i]);
  KtNat32 n = 0;
  const KtNat16 *indices = nullptr;
  s = ks_sn_shader_capabilities_get_indices(static_cast<KtNat32>(kept.size()), kept.data(), &n, &indices);
  if (KI_FAILED(s)) return s;
  *out = ki::data_none();
  out->type = KI_TYPE_NAT16_ARRAY;
  out->value.array.count = n;
  out->value.array.elements = const_cast<KtNat16 *>(indices);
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
    return ks_sn_shader_query_arg(d->shader, index, key, flags, out);
  }
  // What an entity held as a shader argument may be is what its parent's argument
  // takes.
  if (key == kCapabilityMask || key == kCapabilityIndices) {
    _KtEntity *parent = owner ? ks_sn_entity_get_parent(owner) : nullptr;
    KtSnShaderDesc *pd = parent ? ks_sn_shader_entity_get_shader_desc(parent) : nullptr;
    if (const KtNat32 held = pd ? held_index(pd, owner) : 0)
      return ks_sn_shader_entity_get_attrib(parent, pd, held, key, flags, out);
  }
  const KtStatus s = ks_sn_shader_index_query(d->index, key, out);
  if (KI_FAILED(s)) return s;
  switch (key) {
    case kCount:
    case kList: return visible_arguments(d, key, out);
    case kCapabilityMask:
    case kCapabilityIndices: return capabilities_of(d, key, out);
    default: return s;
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
  const KtNat32 old = arg_flags(d, index, kArgFlags);
  KtNat32 now = old;
  s = ks_sn_flags_set(&now, value->value.bits);
  if (KI_FAILED(s)) return s;
  if (now == old) return kSnNothingChanged;
  s = ks_sn_shader_set_arg_flags(d->shader, index, now);
  if (KI_FAILED(s)) return s;
  notify_set(owner, d, index, nullptr);
  return 0;
}

KtStatus ks_sn_shader_entity_arg_has_value(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 index, const _data *value,
                                           KtBoolean *equal) {
  if (equal) *equal = 0;
  if (!d && owner) d = ks_sn_shader_entity_get_shader_desc(owner);
  if (!d || !value || !equal) return kSnBad;
  _data now = ki::data_none();
  const KtStatus s = ks_sn_shader_entity_get_attrib(owner, d, index, kValue, 7, &now);
  if (KI_FAILED(s)) return s;
  return KiDataCompare(&now, value, equal);
}

KtStatus ks_sn_shader_entity_get_predef_arg(_KtEntity *, KtSnShaderDesc *d, const char *name, _data *value) {
  if (!d || !d->shader || !name) return kSnBad;
  _data scratch = ki::data_none();
  KtBoolean found = 0;
  const KtStatus s =
      KiShaderGetPredefinedArg(static_cast<_KtShader *>(d->shader), name, value ? value : &scratch, &found);
  if (KI_FAILED(s)) return s;
  return found ? 0 : 2;
}

KtStatus ks_sn_shader_entity_set_predef_arg(_KtEntity *owner, KtSnShaderDesc *d, const char *name, const _data *value) {
  if (!value) return kSnBad;
  const KtStatus there = ks_sn_shader_entity_get_predef_arg(owner, d, name, nullptr);
  if (there) return there;
  KtBoolean set = 0;
  return KiShaderSetPredefinedArg(static_cast<_KtShader *>(d->shader), name, value, &set);
}

namespace {

// The journal's record of an action's arguments; a read ends its record with the value
// read, once it is there.
void journal_action(KtNat32 action, const KtEntityWord *args) {
  const auto word = [args](int n) { return args ? static_cast<KtNat32>(args[n]) : 0u; };
  const auto value = [args](int n) { return args ? reinterpret_cast<const _data *>(args[n]) : nullptr; };
  switch (action) {
    case 0x000A:
      KiJournalNat32(word(0));
      KiJournalEnum(word(1));
      return;
    case 0x0012:
    case 0x0013: KiJournalEnum(word(0)); break;
    case 0x8009:
      KiJournalNat32(word(0));
      KiJournalDataPtr(value(1));
      break;
    case 0x800B:
      KiJournalNat32(word(0));
      KiJournalEnum(word(1));
      KiJournalDataPtr(value(2));
      break;
    case 0x800F: KiJournalBitfield(word(0)); break;
    default: break;
  }
  KiJournalEnd();
}

class ReadRecord {
 public:
  ReadRecord(bool on, const _data *out) : on_(on), out_(out) {}
  ~ReadRecord() {
    if (!on_) return;
    KiJournalDataPtrForOutput(out_);
    KiJournalEnd();
  }
  ReadRecord(const ReadRecord &) = delete;
  ReadRecord &operator=(const ReadRecord &) = delete;

 private:
  bool on_;
  const _data *out_;
};

}  // namespace

KtStatus ks_sn_shader_entity_action(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 id, KtEntityWord *args) {
  const KtNat32 action = id & 0xFFFFu;
  switch (action) {
    case 0x000A: case 0x0012: case 0x0013: case 0x8009: case 0x800B: case 0x800F: case 0x8010: break;
    default: return kSnBad;
  }
  const bool journal = id & KI_ENTITY_VAR_JOURNAL;
  if (journal) journal_action(action, args);
  // A read's record ends with the value read, whichever way the call ends.
  const bool reading = journal && action == 0x000A;
  const ReadRecord read(reading, reading && args ? reinterpret_cast<_data *>(args[2]) : nullptr);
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
    case 0x800F: return ks_sn_shader_entity_embed_texture(owner, d, index);
    default:
      return ks_sn_shader_entity_set_attrib(owner, d, index, static_cast<KtNat32>(args[1]), kActionFlags,
                                            reinterpret_cast<const _data *>(args[2]));
  }
}

/* ---- exchange, enabling, embedding and merging ---------------------------------------------------------- */

KtStatus ks_sn_shader_entity_exchange(_KtEntity *owner, KtSnShaderDesc *d, _KtEntity *entity, _KtEntity *,
                                      KtNat32 flags, KtInt32 *not_handled) {
  KtInt32 ignored = 1;
  KtInt32 &out = not_handled ? *not_handled : ignored;
  out = 1;
  if (!(flags & (KI_CONTAINER_REMOVE | KI_CONTAINER_ADD))) return kSnNothingChanged;
  if (!d || !entity) return kSnBad;
  KtNat32 index = 0;  // a child leaving goes by itself
  if (flags & KI_CONTAINER_ADD) {
    index = ks_sn_shader_desc_get_arg_index(d, entity);
    if (!index) return 0;
  }
  if (!(flags & KI_CONTAINER_TEST)) {
    const KtStatus s = ks_sn_shader_desc_set_entity_arg(owner, d, index, entity);
    if (KI_FAILED(s)) return s;
  }
  out = 0;
  return 0;
}

KtInt32 ks_sn_shader_entity_exchange_answer(_KtEntity *owner, KtSnShaderDesc *d, _KtEntity *entity,
                                            _KtEntity *position, KtNat32 flags) {
  KtInt32 out = 1;
  const KtStatus s = ks_sn_shader_entity_exchange(owner, d, entity, position, flags, &out);
  return s == kSnNothingChanged ? 1 : out;
}

KtSnShaderDesc *ks_sn_shader_entity_get_shader_desc(_KtEntity *entity) {
  _data index = ki::data_none();
  void *data = nullptr;
  if (!entity || ks_sn_entity_get_variable(entity, 0x8045u | KI_ENTITY_VAR_QUERY, &index) != 0 ||
      KI_FAILED(ks_sn_entity_get_data(entity, &data)) || !data)
    return nullptr;
  return *static_cast<KtSnShaderDesc **>(data);
}

namespace {

constexpr KtNat32 kSwitchable = 0x20000u, kDisabledBit = 0x1u;
constexpr KtNat32 kAskSwitch = 0x10000u, kAskState = 0x2u, kEnable = 0x1u;
constexpr KtBitfield kRemoveBits = 0x80000000u, kAddBits = 0x40000000u;

}  // namespace

KtStatus ks_sn_shader_entity_enable(_KtEntity *entity, KtNat32 request, KtNat32 flags) {
  _KtEntity *parent = ks_sn_entity_get_parent(entity);
  KtSnShaderDesc *d = parent ? ks_sn_shader_entity_get_shader_desc(parent) : nullptr;
  const KtNat32 index = held_index(d, entity);
  if (request & kAskSwitch) return index && (arg_flags(d, index, kTableArgFlags) & kSwitchable) ? 0 : 2;
  if (!index) return kSnBad;
  if (flags & kAskState) {
    const bool disabled = arg_flags(d, index, kArgFlags) & kDisabledBit;
    const bool agrees = (flags & kEnable) ? !disabled : disabled;
    return kSnNothingChanged | (agrees ? 0u : 2u);
  }
  const _data bits = ki::data_bits(((flags & kEnable) ? kRemoveBits : kAddBits) | kDisabledBit);
  return ks_sn_shader_entity_set_attrib(parent, d, index, kArgFlags, 0, &bits);
}

KtStatus ks_sn_shader_entity_embed_texture(_KtEntity *owner, KtSnShaderDesc *d, KtNat32 flags) {
  constexpr KtNat32 kKeepName = 0x1, kKeepImage = 0x2, kRawValue = 7;
  constexpr KtStatus kNoArgument = 0x20000022u;
  if (!d || !d->shader) return kSnBad;
  auto *shader = static_cast<_KtShader *>(d->shader);
  KtBoolean has = 0;
  if (KsShaderHasArg(shader, "image", &has) != 0 || !has) return 0;
  const KtNat32 image_index = ks_sn_string_index_get_sub_index(d->index, "image");
  if (!image_index) return kNoArgument;
  _data held = ki::data_none();
  KtStatus s = ks_sn_shader_entity_get_attrib(owner, d, image_index, kValue, kRawValue, &held);
  if (KI_FAILED(s)) return s;
  if (held.value.ptr && (flags & kKeepImage)) return 0;
  if (KsShaderHasArg(shader, "file name", &has) != 0 || !has) return 0;
  const KtNat32 name_index = ks_sn_string_index_get_sub_index(d->index, "file name");
  if (!name_index) return kNoArgument;
  _data name = ki::data_none();
  s = ks_sn_shader_entity_get_attrib(owner, d, name_index, kValue, kRawValue, &name);
  if (KI_FAILED(s)) return s;
  if (!name.value.string || KsGStringIsNull(name.value.string)) return kSnBad;
  const std::string file = name.value.string;  // the read may reuse the table's buffer
  const bool pushed = ks_sn_ravd_file_push(1) == 0;
  KtImage *image = KiImageRead(file.c_str());
  if (pushed) ks_sn_ravd_file_pop();
  if (!image) return kSnBad;
  const _data value = ki::data_ptr(image);
  s = ks_sn_shader_entity_set_attrib(owner, d, image_index, kValue, kRawValue, &value);
  if (KI_FAILED(s)) {
    KiImageDestroy(image);  // the argument did not take it
    return s;
  }
  if (held.value.ptr && held.value.ptr != image) KiImageDestroy(static_cast<KtImage *>(held.value.ptr));
  if (flags & kKeepName) return 0;
  const _data empty = ki::data_string("");
  return ks_sn_shader_entity_set_attrib(owner, d, name_index, kValue, kRawValue, &empty);
}

KtStatus ks_sn_shader_entity_merge(_KtEntity *destination, KtSnShaderDesc *to, _KtEntity *source, KtSnShaderDesc *from,
                                   _KtMask mask, KtNat32 flags) {
  constexpr KtNat32 kKeepDestination = 0x8, kRawValue = 7, kDeciding = 0x2;
  if (!to || !from || !to->shader || !from->shader) return kSnBad;
  if (to->index != from->index) return 2;
  const KtSnShadeEnquiry *enquiry = nullptr;
  KtStatus s = ks_sn_shader_index_enquire(to->index, &enquiry);
  if (KI_FAILED(s)) return s;
  // The enquiry's list is the table's until its next enquiry: the indices are kept.
  std::vector<KtNat16> indices;
  for (KtNat32 i = 0; i < enquiry->arguments.count; ++i)
    indices.push_back(*static_cast<const KtNat16 *>(ks_sn_variable_array_at(&enquiry->arguments, i)));
  KtStatus result = 0;
  for (KtNat16 index : indices) {
    KtBoolean take = (flags & kKeepDestination) ? 0 : 1;
    KtNat32 own = 0, theirs = 0;
    if (KI_FAILED(ks_sn_shader_get_arg_flags(to->shader, index, &own)) ||
        KI_FAILED(ks_sn_shader_get_arg_flags(from->shader, index, &theirs)))
      continue;
    // Bit 0x2 of the instances' flags decides where the two differ: the source's value
    // goes in only when the destination lacks it.
    const bool same_flags = !((own ^ theirs) & kDeciding);
    if ((own ^ theirs) & kDeciding) take = (own & kDeciding) ? 0 : 1;
    _data value = ki::data_none();
    if (KI_FAILED(ks_sn_shader_entity_get_attrib(source, from, index, kValue, kRawValue, &value))) continue;
    if (value.type == KI_TYPE_SHADER) {
      // Entities merge with the destination's entity of the argument, which may keep it.
      result |= ks_sn_entity_do_merge(destination, to, index, ks_sn_shader_desc_get_entity_arg(to, index),
                                      static_cast<_KtEntity *>(value.value.ptr), mask, flags, same_flags ? 1 : 0,
                                      &take);
    } else if (take) {
      s = ks_sn_shader_entity_set_attrib(destination, to, index, kValue, kRawValue, &value);
      if (s != kSnNothingChanged) result |= s;
      if (!KI_FAILED(s)) ks_sn_entity_set_modified(destination);
    }
    if (take) result |= ks_sn_shader_set_arg_flags(to->shader, index, theirs);
  }
  return result;
}
