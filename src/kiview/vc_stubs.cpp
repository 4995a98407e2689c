// The view module's native stubs: the public functions that compiled shader programs
// may call, registered once with the bytecode machine in this order.

#include "ki_stub.hpp"
#include "vc_internal.h"

namespace {

// Each row pairs the name a compiled program imports with a wrapper instantiated at compile time
// around one public function, so the machine can call it through its uniform stub signature of
// argument records, count and result record. Nothing ties the text to the template argument: a row
// whose two halves differ still compiles, and programs importing that name would run the other
// function. A misspelt name leaves the right one unregistered, the case KI_DIAG_VM_IMPORT reports.
// Row order matters too, because KsVirtualMachineGetFirstStubName and its Next partner walk names
// in registration order.
const ki::StubEntry kStubs[] = {
    {"KiViewEvaluate", ki::native_status_stub<KiViewEvaluate>},
    {"KiViewParamGet", ki::native_status_stub<KiViewParamGet>},
    {"KiViewGetParameter", ki::native_status_stub<KiViewGetParameter>},
    {"KiViewSetInterface", ki::native_status_stub<KiViewSetInterface>},
    {"KiViewGetInterface", ki::native_stub<KiViewGetInterface>},
    {"KiViewGetType", ki::native_status_stub<KiViewGetType>},
    {"KiPolygonClip", ki::native_stub<KiPolygonClip>},
    {"KiPrimitiveProjectAndClip", ki::native_stub<KiPrimitiveProjectAndClip>},
    {"KiPrimitiveProject", ki::native_stub<KiPrimitiveProject>},
    {"KiPathPoint4", ki::native_status_stub<KiPathPoint4>},
    {"KiPathPoint3", ki::native_status_stub<KiPathPoint3>},
    {"KiPathEnd", ki::native_status_stub<KiPathEnd>},
    {"KiPathBegin", ki::native_status_stub<KiPathBegin>},
    {"KiViewClassifyScreenPoints", ki::native_stub<KiViewClassifyScreenPoints>},
    {"KiViewProjectBoundsToImage", ki::native_stub<KiViewProjectBoundsToImage>},
    {"KiViewProjectImageToWorld", ki::native_status_stub<KiViewProjectImageToWorld>},
    {"KiViewProjectScreenToWorld", ki::native_status_stub<KiViewProjectScreenToWorld>},
    {"KiViewProjectScreenToImage", ki::native_status_stub<KiViewProjectScreenToImage>},
    {"KiViewProjectWorldToImage", ki::native_status_stub<KiViewProjectWorldToImage>},
    {"KiViewProjectWorldToScreen", ki::native_status_stub<KiViewProjectWorldToScreen>},
    {"KiViewGetGeneralClipping", ki::native_status_stub<KiViewGetGeneralClipping>},
    {"KiViewSetGeneralClipping", ki::native_status_stub<KiViewSetGeneralClipping>},
    {"KiViewAutoClipping", ki::native_status_stub<KiViewAutoClipping>},
    {"KiViewGetBoundsClipping", ki::native_status_stub<KiViewGetBoundsClipping>},
    {"KiViewGetClipping", ki::native_status_stub<KiViewGetClipping>},
    {"KiViewSetClipping", ki::native_status_stub<KiViewSetClipping>},
    {"KiViewGetViewport", ki::native_status_stub<KiViewGetViewport>},
    {"KiViewSetViewport", ki::native_status_stub<KiViewSetViewport>},
    {"KiViewScaleImage", ki::native_status_stub<KiViewScaleImage>},
    {"KiViewGetSubImage", ki::native_status_stub<KiViewGetSubImage>},
    {"KiViewSetSubImage", ki::native_status_stub<KiViewSetSubImage>},
    {"KiViewGetResolution", ki::native_status_stub<KiViewGetResolution>},
    {"KiViewSetResolution", ki::native_status_stub<KiViewSetResolution>},
    {"KiViewGetShutterInterval", ki::native_stub<KiViewGetShutterInterval>},
    {"KiViewSetShutterInterval", ki::native_status_stub<KiViewSetShutterInterval>},
    {"KiViewSetProjection", ki::native_status_stub<KiViewSetProjection>},
    {"KiViewFit", ki::native_status_stub<KiViewFit>},
    {"KiViewSetWindow", ki::native_status_stub<KiViewSetWindow>},
    {"KiViewSetViewUp", ki::native_status_stub<KiViewSetViewUp>},
    {"KiViewUpTrack", ki::native_status_stub<KiViewUpTrack>},
    {"KiViewWalk", ki::native_status_stub<KiViewWalk>},
    {"KiViewMove", ki::native_status_stub<KiViewMove>},
    {"KiViewZoom", ki::native_status_stub<KiViewZoom>},
    {"KiViewRoll", ki::native_status_stub<KiViewRoll>},
    {"KiViewPan", ki::native_status_stub<KiViewPan>},
    {"KiViewTrack", ki::native_status_stub<KiViewTrack>},
    {"KiViewOrbit", ki::native_status_stub<KiViewOrbit>},
    {"KiViewGetGeneral", ki::native_status_stub<KiViewGetGeneral>},
    {"KiViewSetGeneral", ki::native_status_stub<KiViewSetGeneral>},
    {"KiViewGetOpenGLViewingVolume", ki::native_status_stub<KiViewGetOpenGLViewingVolume>},
    {"KiViewSetOpenGLViewingVolume", ki::native_status_stub<KiViewSetOpenGLViewingVolume>},
    {"KiViewGetOpenGLMatrices", ki::native_status_stub<KiViewGetOpenGLMatrices>},
    {"KiViewSetOpenGLMatrices", ki::native_status_stub<KiViewSetOpenGLMatrices>},
    {"KiViewGetPinhole", ki::native_status_stub<KiViewGetPinhole>},
    {"KiViewSetPinhole", ki::native_status_stub<KiViewSetPinhole>},
    {"KiViewGetMatrices", ki::native_status_stub<KiViewGetMatrices>},
    {"KiViewSetMatrices", ki::native_status_stub<KiViewSetMatrices>},
    {"KiViewSize", ki::native_stub<KiViewSize>},
    {"KiViewCompare", ki::native_status_stub<KiViewCompare>},
    {"KiViewPop", ki::native_status_stub<KiViewPop>},
    {"KiViewPush", ki::native_stub<KiViewPush>},
    {"KiViewGet", ki::native_stub<KiViewGet>},
    {"KiViewSet", ki::native_status_stub<KiViewSet>},
    {"KiViewDestroy", ki::native_status_stub<KiViewDestroy>},
    {"KiViewDebug", ki::native_status_stub<KiViewDebug>},
    {"KiViewCopy", ki::native_stub<KiViewCopy>},
    {"KiViewCreate", ki::native_stub<KiViewCreate>},
    {"KiEntryView", ki::native_status_stub<KiEntryView>},
};
// The array bound is deduced from the rows, so dividing the whole size by one element's size gives
// the row count at compile time. Adding a function makes it 69 and stops the build until the
// number here is raised as well; dropping a row by accident gives 67 and stops it too. Only the
// count is tested: one name listed twice while another is left out still gives 68.
static_assert(sizeof kStubs / sizeof kStubs[0] == 68, "every public function once");

// Registration state for this module, kept at namespace scope because the register and forget
// functions below must work on the same object. The unnamed namespace keeps it private to this
// source, so those two functions are the only way to it from elsewhere.
ki::StubRegistry g_stubs;

}  // namespace

// Hands the whole table over in one call and passes the resulting status back unchanged, so a
// failure is visible only to a caller that checks it.
KtStatus ks_vc_register_vm_stubs(void) { return g_stubs.register_once(kStubs); }

// Takes no table and reports no status: it works purely on what g_stubs holds, and the constant
// rows of kStubs stay as they are.
void ks_vc_forget_vm_stubs(void) { g_stubs.reset(); }
