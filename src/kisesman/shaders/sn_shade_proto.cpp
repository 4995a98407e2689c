// What the shader table asks of a shader's prototype beyond its arguments: the
// prototype's version, the name an argument of an older version goes by now, and
// the release of the sub-shaders a shader was read with.

#include "ki_collection.h"
#include "ki_param.h"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "lights/sn_light.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_args.h"

namespace {

constexpr KtNat32 kNoVersion = 1024;  // what a shader without a prototype version counts as

KtNat32 table_version() {
  const KtSnShadeTable *t = sn_shade_table();
  return t && t->version ? t->version : kShadeOwnVersion;
}

// The definition of the name among the prototype's arguments as of the version.
const KtParamDef *argument_at(KtShaderProto *prototype, KtNat32 version, const char *name) {
  // Versions of one release differ only in their build digits.
  const _data as_of = sn_enum_value((version & ~0xF00u) | 0x300u);
  _data list = ki::data_none();
  if (KI_FAILED(KiShaderPrototypeEnquire(prototype, KI_SHADER_PROTO_QUERY_ARGUMENTS, &as_of, &list)) ||
      !list.value.ptr)
    return nullptr;
  const _data key = ki::data_string(name);
  KtNat32 position = 0;
  void *found = nullptr;
  if (KI_FAILED(KiCollectionSearchBy(static_cast<const KtCollection *>(list.value.ptr), KI_COLLECTION_INDEX_NAME, &key,
                                     KI_COLLECTION_SEARCH_EXACT, &position, &found)))
    return nullptr;
  return static_cast<const KtParamDef *>(found);
}

}  // namespace

KtStatus ks_sn_shader_get_proto_version(void *shader, KtNat32 *version) {
  if (!version) return kSnBad;
  *version = kNoVersion;
  KtShaderProto *p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!p) return kSnBad;
  _data v = ki::data_none();
  const KtStatus st = KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_VERSION, nullptr, &v);
  if (!KI_FAILED(st)) *version = v.value.nat32;
  return st;
}

KtStatus ks_sn_shader_proto_find_arg_in_current_version(void *prototype, KtNat32 version, const char *name,
                                                        const char **current) {
  if (current) *current = nullptr;
  auto *p = static_cast<KtShaderProto *>(prototype);
  if (!p || !name || !current) return kSnBad;
  const KtNat32 now = table_version();
  if ((version >> 12) == (now >> 12)) {
    *current = name;
    return 0;
  }
  const KtParamDef *def = argument_at(p, version, name);
  if (!def) return kSnBad;
  const _data key = ki::data_ptr(const_cast<KtParamDef *>(def));
  _data history = ki::data_none();
  if (!KI_FAILED(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_PARAM_HISTORY, &key, &history)) &&
      history.value.ptr) {
    void *at = nullptr;
    if (KI_FAILED(KiHistoryGetElementAtVersion(&static_cast<KtParamHistory *>(history.value.ptr)->history, now,
                                               KI_COLLECTION_SEARCH_BELOW, &at)) ||
        !at)
      return kSnBad;
    def = static_cast<const KtParamDef *>(at);
  }
  // An argument retired since answers with no name.
  if (!(def->flags & KI_PARAM_TYPE_OBSOLETE)) *current = def->header.name;
  return 0;
}

KtStatus ks_sn_shader_destroy_deep_arg(void *shader, const KtParamDef *def) {
  auto *s = static_cast<_KtShader *>(shader);
  if (!s || !def || !(def->flags & KI_PARAM_TYPE_COPY_SUBSHADER)) return 0;
  _data held = ki::data_none();
  if (KI_FAILED(KiShaderGetArg(s, def->header.name, &held)) || !held.value.ptr ||
      (held.type != KI_TYPE_SHADER && held.type != KI_TYPE_INTERFACE))
    return 0;
  _data empty = ki::data_none();
  empty.type = held.type;
  const KtStatus set = KiShaderSetArg(s, def->header.name, &empty);
  // The argument held the one reference the shader had to it.
  return KI_FAILED(set) ? set : KiShaderDestroy(static_cast<_KtShader *>(held.value.ptr));
}

KtStatus ks_sn_shader_destroy_deep_args(void *shader) {
  KtShaderProto *p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  _data list = ki::data_none();
  if (!p || KI_FAILED(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_QUERY_ARGUMENTS, nullptr, &list)) ||
      !list.value.ptr)
    return kSnBad;
  auto *args = static_cast<const KtCollection *>(list.value.ptr);
  KtNat32 count = 0;
  KtStatus st = KiCollectionGetCount(args, KI_COLLECTION_INDEX_INSERTION, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *e = nullptr;
    if (!KI_FAILED(KiCollectionGetElement(args, KI_COLLECTION_INDEX_INSERTION, i, &e)) && e)
      st |= ks_sn_shader_destroy_deep_arg(shader, static_cast<const KtParamDef *>(e));
  }
  return st;
}
