// The plug-in module's calls offered to compiled shader programs by name, registered
// with the bytecode machine at update until a registration has succeeded once.

#include "ki_stub.hpp"
#include "pl_internal.h"

namespace {

// The two words of a plug-in reference, read and written directly.
KtPlugIn KiPlugInReferenceGetPlugIn(KtGenericReference r) { return r ? static_cast<KtPlugIn>(r->datum) : nullptr; }
KtStatus KiPlugInReferenceSetPlugIn(KtGenericReference r, KtPlugIn p) {
  if (!r) return pl::kBad;
  r->datum = p;
  return 0;
}
KtGenericReference KiPlugInReferenceGetNext(KtGenericReference r) { return r ? r->next : nullptr; }
KtStatus KiPlugInReferenceSetNext(KtGenericReference r, KtGenericReference next) {
  if (!r) return pl::kBad;
  r->next = next;
  return 0;
}

#define KI_PL_STUB(name) {#name, ki::native_status_stub<name>}  // a KtStatus result
#define KI_PL_VALUE(name) {#name, ki::native_stub<name>}        // another result

const ki::StubEntry kStubs[] = {
    KI_PL_STUB(KiPlugInShaderUnload),
    KI_PL_STUB(KiPlugInShaderDisable),
    KI_PL_STUB(KiPlugInShaderEnable),
    KI_PL_STUB(KiPlugInClassEnable),
    KI_PL_VALUE(KiPlugInHandlerGet),
    KI_PL_STUB(KiPlugInHandlerSet),
    KI_PL_STUB(KiPlugInHandlerGetArg),
    KI_PL_STUB(KiPlugInHandlerSetArg),
    KI_PL_STUB(KiPlugInHandlerDestroy),
    KI_PL_VALUE(KiPlugInHandlerCreate),
    KI_PL_STUB(KiRunTimeInterpCallFunction),
    KI_PL_VALUE(KiPlugInReferenceGetPlugIn),
    KI_PL_STUB(KiPlugInReferenceSetPlugIn),
    KI_PL_VALUE(KiPlugInReferenceGetNext),
    KI_PL_STUB(KiPlugInReferenceSetNext),
    KI_PL_VALUE(KiPlugInReferenceRemove),
    KI_PL_VALUE(KiPlugInReferenceAppend),
    KI_PL_STUB(KiPlugInReferenceDestroy),
    KI_PL_VALUE(KiPlugInReferenceCreate),
    KI_PL_STUB(KiPlugInValidate),
    KI_PL_STUB(KiPlugInSetArg),
    KI_PL_STUB(KiPlugInGetArg),
    KI_PL_STUB(KiPlugInTerminate),
    KI_PL_STUB(KiPlugInInitialise),
    KI_PL_STUB(KiPlugInDestroy),
    KI_PL_VALUE(KiPlugInCreate),
    KI_PL_STUB(KiEntryPlugIn),
};

#undef KI_PL_STUB
#undef KI_PL_VALUE

}  // namespace

// Once per context: a registration that failed in part is made again at the next update.
KtStatus ks_pl_register_stubs(PlContext *c) {
  if (c->stubs_registered) return 0;
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  if (!reg) return 0;
  const KtStatus s = ki::register_stubs(reg, kStubs);
  if (s == 0) c->stubs_registered = 1;
  return s;
}
