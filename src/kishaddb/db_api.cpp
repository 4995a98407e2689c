// The public forms of the shader database's prototype and class operations. Each
// calls its inner form, the one the call-back table hands out by id: these public
// forms are what an API journal records, calls made by id never are.

#include "db_internal.h"

KI_API KtStatus KiEntryShaderDatabase(KtNat32 query, _data *answer) { return __EntryShaderDatabase(query, answer); }

KI_API KtShaderProto *KiShaderPrototypeFindFromName(KtNat32 class_id, const char *name) {
  return __ShaderPrototypeFindFromName(class_id, name);
}

KI_API KtStatus KiShaderPrototypeCommit(KtStatus status) { return __ShaderPrototypeCommit(status); }

KI_API KtStatus KiShaderPrototypeCreate(KtNat32 class_id, KtHistory *names, KtCollection *parameters,
                                        KtCollection *histories, KtCollection *uniforms) {
  return __ShaderPrototypeCreate(class_id, names, parameters, histories, uniforms);
}

KI_API KtStatus KiShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char ***names) {
  return __ShaderGetPrototypes(class_id, count, names);
}

KI_API KtStatus KiShaderSetEntry(KtNat32 code, const _data *value) { return __ShaderSetEntry(code, value); }

KI_API KtStatus KiShaderGetEntry(void *shader, KtNat32 code, _data *answer) {
  return __ShaderGetEntry(shader, code, answer);
}

KI_API KtStatus KiShaderPrototypeSetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              const _data *value) {
  return __ShaderPrototypeSetEntryCode(prototype, code, code_kind, value);
}

KI_API KtStatus KiShaderPrototypeGetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              _data *answer) {
  return __ShaderPrototypeGetEntryCode(prototype, code, code_kind, answer);
}

KI_API KtStatus KiShaderUseGlobal(const char *name) { return __ShaderUseGlobal(name); }

KI_API KtStatus KiShaderSetGlobalUse(KtShaderProto *prototype, const char *name) {
  return __ShaderSetGlobalUse(prototype, name);
}

KI_API KtBoolean KiShaderGetGlobalUse(KtShaderProto *prototype, const char *name) {
  return __ShaderGetGlobalUse(prototype, name);
}

KI_API KtStatus KiShaderPrototypeOverride(KtShaderProto *prototype, KtNat32 id, const _data *value) {
  return __ShaderPrototypeOverride(prototype, id, value);
}

KI_API KtShaderProto *KiShaderGetShaderPrototype(void *shader) { return __ShaderGetShaderPrototype(shader); }

KI_API KtStatus KiShaderParameterEnquire(void *shader, const char *name, KtNat32 id, _data *answer) {
  return __ShaderParameterEnquire(shader, name, id, answer);
}

KI_API KtStatus KiShaderPrototypeEnquire(KtShaderProto *prototype, KtNat32 id, const _data *key, _data *answer) {
  return __ShaderPrototypeEnquire(prototype, id, key, answer);
}

KI_API KtStatus KiShaderPrototypeHide(KtShaderProto *prototype) { return __ShaderPrototypeHide(prototype); }
KI_API KtStatus KiShaderPrototypeUnhide(KtShaderProto *prototype) { return __ShaderPrototypeUnhide(prototype); }
KI_API KtBoolean KiShaderPrototypeIsHidden(KtShaderProto *prototype) { return __ShaderPrototypeIsHidden(prototype); }

KI_API KtParamDef *KiShaderArgFindFromName(KtShaderProto *prototype, const char *name) {
  return __ShaderArgFindFromName(prototype, name);
}

KI_API KtShaderProto *KiShaderPrototypeCreateInstance(void) { return __ShaderPrototypeCreateInstance(); }

KI_API KtStatus KiShaderPrototypeDestroyInstance(KtShaderProto *prototype) {
  return __ShaderPrototypeDestroyInstance(prototype);
}

KI_API KtStatus KiShaderPrototypeRegister(KtShaderProto *prototype) { return __ShaderPrototypeRegister(prototype); }

KI_API KtStatus KiShaderPrototypeUnregister(KtShaderProto *prototype) {
  return __ShaderPrototypeUnregister(prototype);
}

KI_API KtStatus KiShaderPrototypeSetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        const _data *value) {
  return __ShaderPrototypeSetArg(prototype, name, key, value);
}

KI_API KtStatus KiShaderPrototypeGetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        _data *answer) {
  return __ShaderPrototypeGetArg(prototype, name, key, answer);
}

KI_API KtStatus KiShaderPrototypeCreateInterfaces(KtShaderProto *prototype) {
  return __ShaderPrototypeCreateInterfaces(prototype);
}
