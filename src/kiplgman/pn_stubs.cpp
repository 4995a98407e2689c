// The plug-ins manager's calls offered to compiled shader programs by name.

#include "ki_stub.hpp"
#include "pn_internal.h"

namespace {

// The two words of a descriptor reference, read and written directly.
KtPlugInDesc KiPlugInDescReferenceGetPlugInDesc(KtGenericReference r) {
  // A null reference gives a null descriptor, which a program cannot tell from a node that holds
  // none.
  return r ? static_cast<KtPlugInDesc>(r->datum) : nullptr;
}
KtStatus KiPlugInDescReferenceSetPlugInDesc(KtGenericReference r, KtPlugInDesc d) {
  if (!r) return pn::kBad;
  r->datum = d;
  return 0;
}
KtGenericReference KiPlugInDescReferenceGetNext(KtGenericReference r) { return r ? r->next : nullptr; }
// Writes this one link and nothing else. References form a ring, so a program that relinks nodes
// must close the ring itself or walks over it will not end where they began.
KtStatus KiPlugInDescReferenceSetNext(KtGenericReference r, KtGenericReference next) {
  if (!r) return pn::kBad;
  r->next = next;
  return 0;
}

// The function's own name becomes the string it is offered under, so renaming a function here also
// changes what shader programs must call.
#define KI_PN_STUB(name) {#name, ki::native_status_stub<name>}  // a KtStatus result
#define KI_PN_VALUE(name) {#name, ki::native_stub<name>}        // another result

// Each entry must use the macro that fits its function's result: KiPlugInsTrustedSupplierFind, for
// example, returns a yes or no rather than a status and so is a KI_PN_VALUE. A call left out of
// this table is not registered by ks_pn_register_stubs.
const ki::StubEntry kStubs[] = {
    KI_PN_STUB(KiPlugInsCommit),
    KI_PN_STUB(KiPlugInsTrustedSuppliersClear),
    KI_PN_STUB(KiPlugInsTrustedSupplierRemove),
    KI_PN_STUB(KiPlugInsGetTrustedSuppliers),
    KI_PN_VALUE(KiPlugInsTrustedSupplierFind),
    KI_PN_STUB(KiPlugInsTrustedSupplierAdd),
    KI_PN_VALUE(KiPlugInDescReferenceGetPlugInDesc),
    KI_PN_STUB(KiPlugInDescReferenceSetPlugInDesc),
    KI_PN_VALUE(KiPlugInDescReferenceGetNext),
    KI_PN_STUB(KiPlugInDescReferenceSetNext),
    KI_PN_VALUE(KiPlugInDescReferenceRemove),
    KI_PN_STUB(KiPlugInDescReferenceDestroy),
    KI_PN_VALUE(KiPlugInDescReferenceCreate),
    KI_PN_VALUE(KiPlugInDescReferenceAppend),
    KI_PN_STUB(KiPlugInDescSetPlugInArg),
    KI_PN_STUB(KiPlugInDescGetPlugInArg),
    KI_PN_VALUE(KiPlugInDescGetFileName),
    KI_PN_VALUE(KiPlugInDescGetState),
    KI_PN_VALUE(KiPlugInDescGetPlugIn),
    KI_PN_STUB(KiPlugInsDisablePlugIn),
    KI_PN_STUB(KiPlugInsEnablePlugIn),
    KI_PN_STUB(KiPlugInsRestorePlugIn),
    KI_PN_STUB(KiPlugInsRemovePlugIn),
    KI_PN_STUB(KiPlugInsInstallPlugIn),
    KI_PN_STUB(KiPlugInsInstallFromFile),
    KI_PN_VALUE(KiPlugInsIsNewPlugIn),
    KI_PN_VALUE(KiPlugInsFindPlugInDesc),
    KI_PN_VALUE(KiPlugInsFind),
    KI_PN_STUB(KiPlugInsLoad),
    KI_PN_STUB(KiPlugInsListRebuild),
    KI_PN_STUB(KiPlugInsInitialise),
    KI_PN_STUB(KiEntryPlugInsManager),
};

#undef KI_PN_STUB
#undef KI_PN_VALUE

// Shared by the two functions below: it carries the registration from one to the other, so both
// must work on this same object.
ki::StubRegistry g_stubs;

}  // namespace

KtStatus ks_pn_register_stubs(void) { return g_stubs.register_once(kStubs); }
// A manager started again registers with the machine's new table.
void ks_pn_stubs_forget(void) { g_stubs.reset(); }
