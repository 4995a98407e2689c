// The public forms of the shader database's prototype and class operations. Each
// journals the call (while the kernel's journal is on) and calls its inner
// form, the one the call-back table hands out by id: calls made by id are never
// journalled. Calls that only make sense inside a prototype definition, or that pass
// function addresses, are journalled as comments ("# " before the name).

#include "db_internal.h"
#include "db_journal.hpp"

using db::Journal;

// Each form here takes the same path: a Journal is made under the call's name, the arguments are
// recorded if it is on, then the inner form runs and its result passes through the Journal to the
// caller. Because the arguments go in before the inner call, an output such as answer has no value
// to show yet, so output_data() is given no pointer.
KI_API KtStatus KiEntryShaderDatabase(KtNat32 query, _data *answer) {
  Journal j("KiEntryShaderDatabase");
  if (j) j.enumeration(query).output_data();
  return j.returns_status(__EntryShaderDatabase(query, answer));
}

KI_API KtShaderProto *KiShaderPrototypeFindFromName(KtNat32 class_id, const char *name) {
  Journal j("KiShaderPrototypeFindFromName");
  // The class id is written as a bit field, not as a plain number; the other forms that take a
  // class_id do the same.
  if (j) j.bitfield(class_id).string(name);
  // The call has no status of its own: the pointer is the whole answer, so it is recorded with
  // returns_pointer().
  return j.returns_pointer(__ShaderPrototypeFindFromName(class_id, name));
}

KI_API KtStatus KiShaderPrototypeCommit(KtStatus status) {
  // The "# " is part of the name handed to the Journal, and that alone turns the entry into a
  // comment. Keep it if the call is renamed, or the line becomes a live call in the journal.
  Journal j("# KiShaderPrototypeCommit");
  if (j) j.nat32(status);
  // The inner form runs inside no_throw, so a standard library allocation failure reaches the
  // caller as KI_STATUS_NO_MEMORY and no exception crosses the public interface.
  // KiShaderPrototypeCreate is guarded the same way.
  return j.returns_status(ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return __ShaderPrototypeCommit(status); }));
}

KI_API KtStatus KiShaderPrototypeCreate(KtNat32 class_id, KtHistory *names, KtCollection *parameters,
                                        KtCollection *histories, KtCollection *uniforms) {
  Journal j("KiShaderPrototypeCreate");
  if (j) j.bitfield(class_id).pointer(names).pointer(parameters).pointer(histories);
  // A definition that runs out of memory in the standard library answers it.
  return j.returns_status(ki::no_throw(
      KI_STATUS_NO_MEMORY, [&] { return __ShaderPrototypeCreate(class_id, names, parameters, histories, uniforms); }));
}

KI_API KtStatus KiShaderGetPrototypes(KtNat32 class_id, KtNat32 *count, const char ***names) {
  Journal j("KiShaderGetPrototypes");
  // count and names together describe one output list, so the pair takes a single placeholder in
  // the record. KiShaderCompare and KiShaderEnquire follow the same rule.
  if (j) j.bitfield(class_id).placeholder();
  return j.returns_status(__ShaderGetPrototypes(class_id, count, names));
}

// No prototype is passed: the entry belongs to the definition in progress, which is why the call
// is journalled as a comment. KiShaderPrototypeSetEntryCode is the form that names its prototype.
KI_API KtStatus KiShaderSetEntry(KtNat32 code, const _data *value) {
  Journal j("# KiShaderSetEntry");
  if (j) j.enumeration(code).data(value);
  return j.returns_status(__ShaderSetEntry(code, value));
}

KI_API KtStatus KiShaderGetEntry(void *shader, KtNat32 code, _data *answer) {
  Journal j("# KiShaderGetEntry");
  if (j) j.shader(shader).enumeration(code).output_data();
  return j.returns_status(__ShaderGetEntry(shader, code, answer));
}

KI_API KtStatus KiShaderPrototypeSetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              const _data *value) {
  Journal j("# KiShaderPrototypeSetEntryCode");
  // code and code_kind are recorded in parameter order with the same writer, so swapping them here
  // would give a record that looks valid but means another call.
  if (j) j.pointer(prototype).enumeration(code).enumeration(code_kind).data(value);
  return j.returns_status(__ShaderPrototypeSetEntryCode(prototype, code, code_kind, value));
}

KI_API KtStatus KiShaderPrototypeGetEntryCode(KtShaderProto *prototype, KtNat32 code, KtNat32 code_kind,
                                              _data *answer) {
  Journal j("# KiShaderPrototypeGetEntryCode");
  if (j) j.pointer(prototype).enumeration(code).enumeration(code_kind).output_data();
  return j.returns_status(__ShaderPrototypeGetEntryCode(prototype, code, code_kind, answer));
}

// Like KiShaderSetEntry, this takes no prototype; KiShaderSetGlobalUse does the naming form's work
// on an explicit one.
KI_API KtStatus KiShaderUseGlobal(const char *name) {
  Journal j("# KiShaderUseGlobal");
  if (j) j.string(name);
  return j.returns_status(__ShaderUseGlobal(name));
}

KI_API KtStatus KiShaderSetGlobalUse(KtShaderProto *prototype, const char *name) {
  Journal j("# KiShaderSetGlobalUse");
  if (j) j.pointer(prototype).string(name);
  return j.returns_status(__ShaderSetGlobalUse(prototype, name));
}

// The answer is a bare KtBoolean, with no status beside it, so a caller cannot read a reason out
// of a zero.
KI_API KtBoolean KiShaderGetGlobalUse(KtShaderProto *prototype, const char *name) {
  Journal j("# KiShaderGetGlobalUse");
  if (j) j.pointer(prototype).string(name);
  return j.returns_boolean(__ShaderGetGlobalUse(prototype, name));
}

KI_API KtStatus KiShaderPrototypeOverride(KtShaderProto *prototype, KtNat32 id, const _data *value) {
  Journal j("KiShaderPrototypeOverride");
  if (j) j.pointer(prototype).nat32(id).data(value);
  return j.returns_status(__ShaderPrototypeOverride(prototype, id, value));
}

KI_API KtShaderProto *KiShaderGetShaderPrototype(void *shader) {
  Journal j("KiShaderGetShaderPrototype");
  // Instances are recorded with shader() and prototypes with pointer(). The parameter is a void
  // pointer here, so the compiler will not point out a prototype passed by mistake.
  if (j) j.shader(shader);
  return j.returns_pointer(__ShaderGetShaderPrototype(shader));
}

KI_API KtStatus KiShaderParameterEnquire(void *shader, const char *name, KtNat32 id, _data *answer) {
  Journal j("KiShaderParameterEnquire");
  // name and id are both recorded as given, whichever of them the enquiry turns out to need.
  if (j) j.shader(shader).string(name).nat32(id).output_data();
  return j.returns_status(__ShaderParameterEnquire(shader, name, id, answer));
}

KI_API KtStatus KiShaderPrototypeEnquire(KtShaderProto *prototype, KtNat32 id, const _data *key, _data *answer) {
  Journal j("KiShaderPrototypeEnquire");
  if (j) j.pointer(prototype).nat32(id).data(key);
  return j.returns_status(__ShaderPrototypeEnquire(prototype, id, key, answer));
}

KI_API KtStatus KiShaderPrototypeHide(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeHide");
  if (j) j.pointer(prototype);
  return j.returns_status(__ShaderPrototypeHide(prototype));
}

KI_API KtStatus KiShaderPrototypeUnhide(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeUnhide");
  if (j) j.pointer(prototype);
  return j.returns_status(__ShaderPrototypeUnhide(prototype));
}

KI_API KtBoolean KiShaderPrototypeIsHidden(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeIsHidden");
  if (j) j.pointer(prototype);
  return j.returns_boolean(__ShaderPrototypeIsHidden(prototype));
}

KI_API KtParamDef *KiShaderArgFindFromName(KtShaderProto *prototype, const char *name) {
  Journal j("KiShaderArgFindFromName");
  if (j) j.pointer(prototype).string(name);
  return j.returns_pointer(__ShaderArgFindFromName(prototype, name));
}

KI_API KtShaderProto *KiShaderPrototypeCreateInstance(void) {
  // With no arguments to record there is no test of j; the returned pointer is still handed to the
  // Journal.
  Journal j("KiShaderPrototypeCreateInstance");
  return j.returns_pointer(__ShaderPrototypeCreateInstance());
}

KI_API KtStatus KiShaderPrototypeDestroyInstance(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeDestroyInstance");
  if (j) j.pointer(prototype);
  return j.returns_status(__ShaderPrototypeDestroyInstance(prototype));
}

KI_API KtStatus KiShaderPrototypeRegister(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeRegister");
  if (j) j.pointer(prototype);
  return j.returns_status(__ShaderPrototypeRegister(prototype));
}

KI_API KtStatus KiShaderPrototypeUnregister(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeUnregister");
  if (j) j.pointer(prototype);
  return j.returns_status(__ShaderPrototypeUnregister(prototype));
}

KI_API KtStatus KiShaderPrototypeSetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        const _data *value) {
  Journal j("KiShaderPrototypeSetArg");
  // key and value have the same type and are told apart in the record only by their order, which
  // must stay that of the parameters.
  if (j) j.pointer(prototype).string(name).data(key).data(value);
  return j.returns_status(__ShaderPrototypeSetArg(prototype, name, key, value));
}

KI_API KtStatus KiShaderPrototypeGetArg(KtShaderProto *prototype, const char *name, const _data *key,
                                        _data *answer) {
  Journal j("KiShaderPrototypeGetArg");
  // key is an input and is recorded with its contents, while answer is still unfilled and gets
  // only output_data().
  if (j) j.pointer(prototype).string(name).data(key).output_data();
  return j.returns_status(__ShaderPrototypeGetArg(prototype, name, key, answer));
}

KI_API KtStatus KiShaderPrototypeCreateInterfaces(KtShaderProto *prototype) {
  Journal j("KiShaderPrototypeCreateInterfaces");
  if (j) j.pointer(prototype);
  return j.returns_status(__ShaderPrototypeCreateInterfaces(prototype));
}
