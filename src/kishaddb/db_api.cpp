// The public forms of the shader database's prototype and class operations. Each
// journals the call (while a journal text hook is installed) and calls its inner
// form, the one the call-back table hands out by id: calls made by id are never
// journalled. Calls that only make sense inside a prototype definition, or that pass
// function addresses, are journalled as comments ("# " before the name).

#include "db_internal.h"
#include "db_journal.hpp"

using db::Journal;

KI_API KtStatus KiEntryShaderDatabase(KtNat32 query, _data *answer) {
  Journal j("KiEntryShaderDatabase");
  if (j) j.enumeration(query).output_data();
  const KtStatus s = __EntryShaderDatabase(query, answer);
  if (j) j.result_status(s);
  return s;
}

KI_API KtShaderProto *KiShaderPrototypeFindFromName(KtNat32 class_id, const char *name) {
  Journal j("KiShaderPrototypeFindFromName");
  if (j) j.bitfield(class_id).string(name);
  KtShaderProto *p = __ShaderPrototypeFindFromName(class_id, name);
  if (j) j.result_pointer(p);
  return p;
}

KI_API KtStatus KiShaderPrototypeCommit(KtStatus status) {
  Journal j("# KiShaderPrototypeCommit");
  if (j) j.nat32(status);
  const KtStatus s = __ShaderPrototypeCommit(status);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeCreate(KtNat32 class_id, KtHistory *names, KtCollection *parameters,
                                        KtCollection *histories, KtCollection *uniforms) {
  Journal j("KiShaderPrototypeCreate");
  if (j) j.bitfield(class_id).pointer(names).pointer(parameters).pointer(histories);
  const KtStatus s = __ShaderPrototypeCreate(class_id, names, parameters, histories, uniforms);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char ***names) {
  Journal j("KiShaderGetPrototypes");
  if (j) j.bitfield(class_id).placeholder();
  const KtStatus s = __ShaderGetPrototypes(class_id, count, names);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderSetEntry(KtNat32 code, const _data *value) {
  Journal j("# KiShaderSetEntry");
  if (j) j.enumeration(code).data(value);
  const KtStatus s = __ShaderSetEntry(code, value);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderGetEntry(void *shader, KtNat32 code, _data *answer) {
  Journal j("# KiShaderGetEntry");
  if (j) j.shader(shader).enumeration(code).output_data();
  const KtStatus s = __ShaderGetEntry(shader, code, answer);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeSetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              const _data *value) {
  Journal j("# KiShaderPrototypeSetEntryCode");
  if (j) j.pointer(prototype).enumeration(code).enumeration(code_kind).data(value);
  const KtStatus s = __ShaderPrototypeSetEntryCode(prototype, code, code_kind, value);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeGetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              _data *answer) {
  Journal j("# KiShaderPrototypeGetEntryCode");
  if (j) j.pointer(prototype).enumeration(code).enumeration(code_kind).output_data();
  const KtStatus s = __ShaderPrototypeGetEntryCode(prototype, code, code_kind, answer);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderUseGlobal(const char *name) {
  Journal j("# KiShaderUseGlobal");
  if (j) j.string(name);
  const KtStatus s = __ShaderUseGlobal(name);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderSetGlobalUse(KtShaderProto *prototype, const char *name) {
  Journal j("# KiShaderSetGlobalUse");
  if (j) j.pointer(prototype).string(name);
  const KtStatus s = __ShaderSetGlobalUse(prototype, name);
  if (j) j.result_status(s);
  return s;
}

KI_API KtBoolean KiShaderGetGlobalUse(KtShaderProto *prototype, const char *name) {
  Journal j("# KiShaderGetGlobalUse");
  if (j) j.pointer(prototype).string(name);
  const KtBoolean b = __ShaderGetGlobalUse(prototype, name);
  if (j) j.result_boolean(b);
  return b;
}

KI_API KtStatus KiShaderPrototypeOverride(KtShaderProto *prototype, KtNat32 id, const _data *value) {
  Journal j("KiShaderPrototypeOverride");
  if (j) j.pointer(prototype).nat32(id).data(value);
  const KtStatus s = __ShaderPrototypeOverride(prototype, id, value);
  if (j) j.result_status(s);
  return s;
}

KI_API KtShaderProto *KiShaderGetShaderPrototype(void *shader) {
  Journal j("KiShaderGetShaderPrototype");
  if (j) j.shader(shader);
  KtShaderProto *p = __ShaderGetShaderPrototype(shader);
  if (j) j.result_pointer(p);
  return p;
}

KI_API KtStatus KiShaderParameterEnquire(void *shader, const char *name, KtNat32 id, _data *answer) {
  Journal j("KiShaderParameterEnquire");
  if (j) j.shader(shader).string(name).nat32(id).output_data();
  const KtStatus s = __ShaderParameterEnquire(shader, name, id, answer);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeEnquire(KtShaderProto *prototype, KtNat32 id, const _data *key, _data *answer) {
  Journal j("KiShaderPrototypeEnquire");
  if (j) j.pointer(prototype).nat32(id).data(key);
  const KtStatus s = __ShaderPrototypeEnquire(prototype, id, key, answer);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeHide(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeHide");
  if (j) j.pointer(prototype);
  const KtStatus s = __ShaderPrototypeHide(prototype);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeUnhide(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeUnhide");
  if (j) j.pointer(prototype);
  const KtStatus s = __ShaderPrototypeUnhide(prototype);
  if (j) j.result_status(s);
  return s;
}

KI_API KtBoolean KiShaderPrototypeIsHidden(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeIsHidden");
  if (j) j.pointer(prototype);
  const KtBoolean b = __ShaderPrototypeIsHidden(prototype);
  if (j) j.result_boolean(b);
  return b;
}

KI_API KtParamDef *KiShaderArgFindFromName(KtShaderProto *prototype, const char *name) {
  Journal j("KiShaderArgFindFromName");
  if (j) j.pointer(prototype).string(name);
  KtParamDef *d = __ShaderArgFindFromName(prototype, name);
  if (j) j.result_pointer(d);
  return d;
}

KI_API KtShaderProto *KiShaderPrototypeCreateInstance(void) {
  Journal j("KiShaderPrototypeCreateInstance");
  KtShaderProto *p = __ShaderPrototypeCreateInstance();
  if (j) j.result_pointer(p);
  return p;
}

KI_API KtStatus KiShaderPrototypeDestroyInstance(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeDestroyInstance");
  if (j) j.pointer(prototype);
  const KtStatus s = __ShaderPrototypeDestroyInstance(prototype);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeRegister(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeRegister");
  if (j) j.pointer(prototype);
  const KtStatus s = __ShaderPrototypeRegister(prototype);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeUnregister(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeUnregister");
  if (j) j.pointer(prototype);
  const KtStatus s = __ShaderPrototypeUnregister(prototype);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeSetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        const _data *value) {
  Journal j("KiShaderPrototypeSetArg");
  if (j) j.pointer(prototype).string(name).data(key).data(value);
  const KtStatus s = __ShaderPrototypeSetArg(prototype, name, key, value);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeGetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        _data *answer) {
  Journal j("KiShaderPrototypeGetArg");
  if (j) j.pointer(prototype).string(name).data(key).output_data();
  const KtStatus s = __ShaderPrototypeGetArg(prototype, name, key, answer);
  if (j) j.result_status(s);
  return s;
}

KI_API KtStatus KiShaderPrototypeCreateInterfaces(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeCreateInterfaces");
  if (j) j.pointer(prototype);
  const KtStatus s = __ShaderPrototypeCreateInterfaces(prototype);
  if (j) j.result_status(s);
  return s;
}
