// The shader database's native stubs: its public calls and five internal ones, which
// compiled shader programs may call by name, registered with the bytecode machine
// once per module context when the module updates.

#include "db_internal.h"
#include "ki_stub.hpp"

namespace {

// The name is used twice, as text and as a template argument, so the name a program calls by
// cannot drift from the function it reaches.
#define KI_DB_STUB(name) {#name, ki::native_status_stub<name>}  // a KtStatus result
// Serves calls that return a pointer, a number or nothing, such as KiShaderCopy or
// KiDataDictionaryDestroy. The choice between the two macros follows the declared return type, so
// a call whose result type changes may need the other one.
#define KI_DB_VALUE(name) {#name, ki::native_stub<name>}        // another result

// Constant for the life of the module, and passed as a whole to the registration. A call added
// here becomes reachable by name from shader programs.
const ki::StubEntry kPublic[] = {
    KI_DB_VALUE(KiDataDictionaryDestroy),
    KI_DB_STUB(KiDataDictionaryAdd),
    KI_DB_STUB(KiDataDictionaryFindHistory),
    KI_DB_STUB(KiDataDictionaryFindDefinition),
    KI_DB_VALUE(KiDataDictionaryGet),
    KI_DB_STUB(KiShaderHasCapability),
    KI_DB_VALUE(KiShaderGetData),
    KI_DB_STUB(KiShaderGetFlags),
    KI_DB_STUB(KiShaderExecuteEntry),
    KI_DB_VALUE(KiShaderCopy),
    KI_DB_STUB(KiShaderDestroy),
    KI_DB_STUB(KiShaderReplace),
    KI_DB_VALUE(KiShaderCreate),
    KI_DB_STUB(KiShaderAutoSetupPostProcess),
    KI_DB_STUB(KiShaderAutoSetupResetBuffer),
    KI_DB_STUB(KiShaderAutoSetupSetBuffer),
    KI_DB_VALUE(KiShaderAutoSetupSet),
    KI_DB_VALUE(KiShaderAutoSetupGet),
    KI_DB_STUB(KiShaderAutoSetupGetArg),
    KI_DB_STUB(KiShaderAutoSetupSetArg),
    KI_DB_STUB(KiShaderAutoSetupDestroy),
    KI_DB_VALUE(KiShaderAutoSetupCreate),
    KI_DB_STUB(KiShaderAutoSetup),
    KI_DB_VALUE(KiShaderDecrementReferenceCount),
    KI_DB_VALUE(KiShaderIncrementReferenceCount),
    KI_DB_VALUE(KiShaderGetId),
    KI_DB_STUB(KiShaderSetId),
    KI_DB_STUB(KiShaderSetColour),
    KI_DB_STUB(KiShaderGetPredefinedArg),
    KI_DB_STUB(KiShaderSetPredefinedArg),
    KI_DB_STUB(KiShaderSetArgFlags),
    KI_DB_STUB(KiShaderGetArgFlags),
    KI_DB_STUB(KiShaderGetArgById),
    KI_DB_STUB(KiShaderSetArgById),
    KI_DB_STUB(KiShaderGetArg),
    KI_DB_STUB(KiShaderSetArg),
    KI_DB_STUB(KiShaderDebug),
    KI_DB_STUB(KiShaderEnquire),
    KI_DB_STUB(KiShaderInverse),
    KI_DB_STUB(KiShaderAliasPostrender),
    KI_DB_STUB(KiShaderAliasPrerender),
    KI_DB_STUB(KiShaderPostscatter),
    KI_DB_STUB(KiShaderScatter),
    KI_DB_STUB(KiShaderScatterIntegral),
    KI_DB_STUB(KiShaderPrescatter),
    KI_DB_STUB(KiShaderPostrender),
    KI_DB_STUB(KiShaderPrerender),
    KI_DB_STUB(KiShaderReset),
    KI_DB_STUB(KiShaderCompare),
    KI_DB_VALUE(KiShaderArgFindFromName),
    KI_DB_STUB(KiShaderPrototypeOverride),
    KI_DB_STUB(KiShaderPrototypeEnquire),
    KI_DB_VALUE(KiShaderGetShaderPrototype),
    KI_DB_STUB(KiShaderParameterEnquire),
    KI_DB_VALUE(KiShaderGetGlobalUse),
    KI_DB_STUB(KiShaderSetGlobalUse),
    KI_DB_STUB(KiShaderUseGlobal),
    KI_DB_STUB(KiShaderGetEntry),
    KI_DB_STUB(KiShaderSetEntry),
    KI_DB_VALUE(KiShaderPrototypeIsHidden),
    KI_DB_STUB(KiShaderPrototypeUnhide),
    KI_DB_STUB(KiShaderPrototypeHide),
    KI_DB_STUB(KiShaderPrototypeCreateInterfaces),
    KI_DB_STUB(KiShaderPrototypeUnregister),
    KI_DB_STUB(KiShaderPrototypeRegister),
    KI_DB_STUB(KiShaderPrototypeGetArg),
    KI_DB_STUB(KiShaderPrototypeSetArg),
    KI_DB_STUB(KiShaderPrototypeGetEntryCode),
    KI_DB_STUB(KiShaderPrototypeSetEntryCode),
    KI_DB_STUB(KiShaderPrototypeDestroyInstance),
    KI_DB_VALUE(KiShaderPrototypeCreateInstance),
    KI_DB_STUB(KiShaderGetPrototypes),
    KI_DB_STUB(KiShaderClassCreate),
    KI_DB_STUB(KiShaderPrototypeCommit),
    KI_DB_STUB(KiShaderPrototypeCreate),
    KI_DB_VALUE(KiShaderPrototypeFindFromName),
    KI_DB_STUB(KiShadingDebugDump),
    KI_DB_STUB(KiEntryShaderDatabase),
};
// Compares the number of entries at compile time, so adding or removing a line above fails the
// build until the number is changed with it.
static_assert(sizeof kPublic / sizeof kPublic[0] == 78, "every public call once");

// Kept apart from the public table because ks_db_register_vm_stubs registers only that one. These
// are added by ks_db_register_all_vm_stubs alone.
const ki::StubEntry kInternal[] = {
    KI_DB_VALUE(KsShaderDataGetArgFlagsAddr),
    KI_DB_VALUE(KsShaderDataGetShader),
    KI_DB_STUB(KsShaderDataMarkInvalid),
    KI_DB_VALUE(KsShaderGetLastChangeTime),
    KI_DB_STUB(KsShaderHasArg),
};

#undef KI_DB_STUB
#undef KI_DB_VALUE

}  // namespace

KtStatus ks_db_register_vm_stubs(void) {
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  // A missing call-back gives 0, the same as success, so a caller that must know the difference
  // has to look the call-back up itself.
  return reg ? ki::register_stubs(reg, kPublic) : 0;
}

// Once per context: a registration that failed in part is made again in full at the
// next update.
KtStatus ks_db_register_all_vm_stubs(void) {
  KtShaderDatabaseContext *c = ks_db_context();
  // Without a context there is nowhere to remember the registration, so nothing is registered. A
  // context already marked is left alone, which makes repeated updates cheap.
  if (!c || c->vm_stubs_registered) return 0;
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  // The call-back is looked up here as well, because the 0 returned for a missing one would
  // otherwise set the mark below with nothing registered. The mark stays clear, so a later update
  // tries again.
  if (!reg) return 0;
  // The bitwise OR evaluates both sides, so a failure in the public table does not keep the
  // internal one from being registered. A logical OR would skip the second call and lose the
  // status value.
  const KtStatus s = ks_db_register_vm_stubs() | ki::register_stubs(reg, kInternal);
  // Set only when both tables succeeded: 0 from one and an error from the other gives the error,
  // and the mark stays clear.
  if (s == 0) c->vm_stubs_registered = 1;
  return s;
}
