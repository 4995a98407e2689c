// The session manager's public calls as the bytecode machine calls them: one native
// stub per function, registered by name in the order below at the end of a module
// update, once all of them are taken.

#include <atomic>

#include "ki_entity.h"
#include "ki_scene.h"
#include "ki_sesman.h"
#include "ki_session_view.h"
#include "ki_shading.h"
#include "ki_stub.hpp"
#include "kisesman.h"

namespace {

// Each row pairs the name bytecode uses with a stub made at compile time for that one function.
// The function is a template argument, so a misspelt one does not compile, but the string is not
// checked against it: a wrong string registers the function under a wrong name.
// KiSessionManagerInitialise and KiSessionManagerTerminate, which return a KtStatus, use
// native_status_stub; a new row needs the wrapper that suits its function's result. The table has
// no closing row, since it is passed on as a whole array.
const ki::StubEntry kStubs[] = {
    {"KiSessionTextOutput", ki::native_status_stub<KiSessionTextOutput>},
    {"KiSessionTextInput", ki::native_stub<KiSessionTextInput>},
    {"KiSessionDestroyDevice", ki::native_status_stub<KiSessionDestroyDevice>},
    {"KiSessionCreateDevice", ki::native_stub<KiSessionCreateDevice>},
    {"KiSesmanAssert", ki::native_status_stub<KiSesmanAssert>},
    {"KiRenderQueueAction", ki::native_status_stub<KiRenderQueueAction>},
    {"KiApplicationGetThreadID", ki::native_stub<KiApplicationGetThreadID>},
    {"KiApplicationModifyPath", ki::native_status_stub<KiApplicationModifyPath>},
    {"KiMessageIdGetGString", ki::native_stub<KiMessageIdGetGString>},
    {"KiGStringDestroy", ki::native_status_stub<KiGStringDestroy>},
    {"KiGStringCreate", ki::native_stub<KiGStringCreate>},
    {"KiEntityCreateReference", ki::native_stub<KiEntityCreateReference>},
    {"KiEntityCreateDirectory", ki::native_stub<KiEntityCreateDirectory>},
    {"KiEntityClassGetType", ki::native_stub<KiEntityClassGetType>},
    {"KiEntityClassGetAttribute", ki::native_status_stub<KiEntityClassGetAttribute>},
    {"KiEntityClassSetAttribute", ki::native_status_stub<KiEntityClassSetAttribute>},
    {"KiEntityClassSetCallBack", ki::native_status_stub<KiEntityClassSetCallBack>},
    {"KiEntityClassDestroy", ki::native_status_stub<KiEntityClassDestroy>},
    {"KiEntityClassCreateUser", ki::native_stub<KiEntityClassCreateUser>},
    {"KiEntityClassCreate", ki::native_stub<KiEntityClassCreate>},
    {"KiEntityDebug", ki::native_status_stub<KiEntityDebug>},
    {"KiEntityRead", ki::native_stub<KiEntityRead>},
    {"KiEntityRestore", ki::native_stub<KiEntityRestore>},
    {"KiEntityWrite", ki::native_status_stub<KiEntityWrite>},
    {"KiEntitySave", ki::native_status_stub<KiEntitySave>},
    {"KiEntityPurge", ki::native_status_stub<KiEntityPurge>},
    {"KiEntityUpdate", ki::native_stub<KiEntityUpdate>},
    {"KiEntitySearch", ki::native_status_stub<KiEntitySearch>},
    {"KiEntityFind", ki::native_stub<KiEntityFind>},
    {"KiEntityGetChildren", ki::native_stub<KiEntityGetChildren>},
    {"KiEntityMerge", ki::native_stub<KiEntityMerge>},
    {"KiEntitySetEntity", ki::native_status_stub<KiEntitySetEntity>},
    {"KiEntityGetType", ki::native_stub<KiEntityGetType>},
    {"KiEntityIsType", ki::native_stub<KiEntityIsType>},
    {"KiEntityIsLeaf", ki::native_stub<KiEntityIsLeaf>},
    {"KiEntityGetUserData", ki::native_status_stub<KiEntityGetUserData>},
    {"KiEntitySetUserData", ki::native_status_stub<KiEntitySetUserData>},
    {"KiEntityGetVariable", ki::native_status_stub<KiEntityGetVariable>},
    {"KiEntitySetVariable", ki::native_status_stub<KiEntitySetVariable>},
    {"KiEntityDestroy", ki::native_status_stub<KiEntityDestroy>},
    {"KiEntityAssign", ki::native_status_stub<KiEntityAssign>},
    {"KiEntityLink", ki::native_stub<KiEntityLink>},
    {"KiEntityCopy", ki::native_stub<KiEntityCopy>},
    {"KiEntityCreateCopy", ki::native_stub<KiEntityCreateCopy>},
    {"KiEntityCreateUser", ki::native_stub<KiEntityCreateUser>},
    {"KiEntityCreate", ki::native_stub<KiEntityCreate>},
    {"KiCapsMaskGetEntityMask", ki::native_stub<KiCapsMaskGetEntityMask>},
    {"KiEntityMaskGetCapsMask", ki::native_stub<KiEntityMaskGetCapsMask>},
    {"KiMaskGetFlags", ki::native_stub<KiMaskGetFlags>},
    {"KiMaskBinaryOperation", ki::native_stub<KiMaskBinaryOperation>},
    {"KiMaskOperation", ki::native_stub<KiMaskOperation>},
    {"KiMaskFlagOperation", ki::native_stub<KiMaskFlagOperation>},
    {"KiEntityRefDestroy", ki::native_status_stub<KiEntityRefDestroy>},
    {"KiEntityRefPrepend", ki::native_stub<KiEntityRefPrepend>},
    {"KiEntityRefGetNext", ki::native_stub<KiEntityRefGetNext>},
    {"KiEntityRefGetEntity", ki::native_stub<KiEntityRefGetEntity>},
    {"KiShaderStringGetIndex", ki::native_stub<KiShaderStringGetIndex>},
    {"KiShaderIndexGetHelpString", ki::native_stub<KiShaderIndexGetHelpString>},
    {"KiShaderIndexGetString", ki::native_stub<KiShaderIndexGetString>},
    {"KiShaderEnumGetIndices", ki::native_status_stub<KiShaderEnumGetIndices>},
    {"KiShaderEnquireByIndex", ki::native_status_stub<KiShaderEnquireByIndex>},
    {"KiShaderGetIndex", ki::native_stub<KiShaderGetIndex>},
    {"KiShaderQueryArgByIndex", ki::native_status_stub<KiShaderQueryArgByIndex>},
    {"KiShaderSetArgByIndex", ki::native_status_stub<KiShaderSetArgByIndex>},
    {"KiShaderCreateByIndex", ki::native_stub<KiShaderCreateByIndex>},
    {"KiShaderCapabilitiesGetIndices", ki::native_status_stub<KiShaderCapabilitiesGetIndices>},
    {"KiShaderClassGetIndices", ki::native_status_stub<KiShaderClassGetIndices>},
    {"KiEntityCreateControlInterface", ki::native_stub<KiEntityCreateControlInterface>},
    {"KiEntityCreateToneMap", ki::native_stub<KiEntityCreateToneMap>},
    {"KiEntityCreatePostprocess", ki::native_stub<KiEntityCreatePostprocess>},
    {"KiEntityCreateProceduralGeometry", ki::native_stub<KiEntityCreateProceduralGeometry>},
    {"KiEntityCreatePlugIn", ki::native_stub<KiEntityCreatePlugIn>},
    {"KiEntityCreateRPCObject", ki::native_stub<KiEntityCreateRPCObject>},
    {"KiEntityCreateView", ki::native_stub<KiEntityCreateView>},
    {"KiPrimitiveGetEntity", ki::native_stub<KiPrimitiveGetEntity>},
    {"KiPrimitiveSetEntity", ki::native_status_stub<KiPrimitiveSetEntity>},
    {"KiEntityCreatePrimitive", ki::native_stub<KiEntityCreatePrimitive>},
    {"KiEntityCreateScheme", ki::native_stub<KiEntityCreateScheme>},
    {"KiEntityCreateRadiosityControl", ki::native_stub<KiEntityCreateRadiosityControl>},
    {"KiEntityCreateRadiosityRef", ki::native_stub<KiEntityCreateRadiosityRef>},
    {"KiEntityCreateEnvironment", ki::native_stub<KiEntityCreateEnvironment>},
    {"KiEntityCreateScenery", ki::native_stub<KiEntityCreateScenery>},
    {"KiEntityCreateBackground", ki::native_stub<KiEntityCreateBackground>},
    {"KiEntityCreateForeground", ki::native_stub<KiEntityCreateForeground>},
    {"KiEntityCreateScene", ki::native_stub<KiEntityCreateScene>},
    {"KiEntityCreateLight", ki::native_stub<KiEntityCreateLight>},
    {"KiEntityCreateLightStudio", ki::native_stub<KiEntityCreateLightStudio>},
    {"KiEntityCreateArchive", ki::native_stub<KiEntityCreateArchive>},
    {"KiEntityCreateTextureSpace", ki::native_stub<KiEntityCreateTextureSpace>},
    {"KiEntityCreateDecal", ki::native_stub<KiEntityCreateDecal>},
    {"KiEntityCreateShader", ki::native_stub<KiEntityCreateShader>},
    {"KiEntityCreateMaterial", ki::native_stub<KiEntityCreateMaterial>},
    {"KiEntityCreateRenderStyle", ki::native_stub<KiEntityCreateRenderStyle>},
    {"KiSessionViewSetSession", ki::native_status_stub<KiSessionViewSetSession>},
    {"KiEntityCreateSessionView", ki::native_stub<KiEntityCreateSessionView>},
    {"KiSessionGet", ki::native_stub<KiSessionGet>},
    {"KiSessionSet", ki::native_status_stub<KiSessionSet>},
    {"KiSessionLookup", ki::native_stub<KiSessionLookup>},
    {"KiEntityCreateSession", ki::native_stub<KiEntityCreateSession>},
    {"KiSessionManagerTerminate", ki::native_status_stub<KiSessionManagerTerminate>},
    {"KiSessionManagerInitialise", ki::native_status_stub<KiSessionManagerInitialise>},
    {"KiEntrySessionManager", ki::native_status_stub<KiEntrySessionManager>},
};

// Set once every name is registered without a failure; a failure leaves every name
// to be registered again at the next update.
std::atomic<bool> g_registered{false};
// An update reached again from inside a registration (or from another thread) leaves
// the registering to the one in progress.
std::atomic<bool> g_registering{false};

}  // namespace

// May be called at every module update: it does its work once the machine's call-back is there and
// then returns early until ks_sn_forget_vm_stubs is called. A result of 0 does not prove that the
// names are registered. It is also returned when there is no call-back yet and when another
// registration is in progress; a failing status comes only from an attempt made by this very call.
KtStatus ks_sn_register_vm_stubs(void) {
  // The usual way out after the first success, taken before the call-back is looked up. The
  // acquire pairs with the release store below, so a thread that reads true also sees what the
  // registering thread wrote before it.
  if (g_registered.load(std::memory_order_acquire)) return 0;
  // Looked up anew at each attempt and not kept, so a machine that installs its call-back later is
  // found at a following update.
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  // The order of the two tests matters. With no call-back, the exchange is not reached and
  // g_registering stays false; were it set first, this return would leave it set and block every
  // later attempt. The exchange reads and sets in one step: of two threads arriving together, one
  // gets false and goes on, the other gets true and returns 0. A nested call on the same thread
  // also gets true and returns, where waiting on a plain lock would hang.
  if (!reg || g_registering.exchange(true, std::memory_order_acq_rel)) return 0;
  // Registers the whole table under one status, so a failure does not say which name was refused,
  // and the next attempt starts again from the first row.
  const KtStatus s = ki::register_stubs(reg, kStubs);
  // Set before g_registering is cleared. The other way round, there would be a moment after a
  // success when both flags read false, and an update arriving then would register every name
  // again.
  if (!KI_FAILED(s)) g_registered.store(true, std::memory_order_release);
  // Cleared after a failure as well as a success; otherwise a failed attempt would be the last
  // one, as each later call would take it for a registration still running.
  g_registering.store(false, std::memory_order_release);
  // A status that is not zero but does not count as failed is turned into 0, so callers see either
  // 0 or a real failure.
  return KI_FAILED(s) ? s : 0;
}

// Makes the next ks_sn_register_vm_stubs register the whole table again. It takes no name out of
// the machine and leaves g_registering alone. Call it while no registration is running, because
// one that succeeds afterwards sets the flag again.
void ks_sn_forget_vm_stubs(void) { g_registered.store(false, std::memory_order_release); }
