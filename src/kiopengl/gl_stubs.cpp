// The renderer's native stubs, one for each of its public functions, registered with
// the bytecode machine at module updates until one registration has succeeded.

#include "gl_internal.h"
#include "ki_stub.hpp"

namespace kiopengl {
namespace {

// Pairs the name of each listed renderer function with a wrapper generated from the function
// itself, and hands the whole table to the bytecode machine in one call. register_vm_stubs looks
// up the machine's registration function through the call-back table, passes it on with kStubs,
// and remembers success in the module variables. Until that flag is set, each call starts again
// from the lookup, so the function can be called repeatedly and in any order relative to the
// machine's arrival. The wrapper follows the return type: native_status_stub for functions that
// answer a KtStatus, native_stub for those that answer a pointer, count or other value.
const ki::StubEntry kStubs[] = {
    {"KiOpenGLReflectorListGet", ki::native_stub<KiOpenGLReflectorListGet>},
    {"KiOpenGLReflectorListSet", ki::native_status_stub<KiOpenGLReflectorListSet>},
    {"KiOpenGLLineStippleGet", ki::native_status_stub<KiOpenGLLineStippleGet>},
    {"KiOpenGLLineStippleSet", ki::native_status_stub<KiOpenGLLineStippleSet>},
    {"KiOpenGLClipPlaneGet", ki::native_status_stub<KiOpenGLClipPlaneGet>},
    {"KiOpenGLClipPlaneSet", ki::native_status_stub<KiOpenGLClipPlaneSet>},
    {"KiOpenGLQuery", ki::native_status_stub<KiOpenGLQuery>},
    {"KiOpenGLGeneralInvalidate", ki::native_status_stub<KiOpenGLGeneralInvalidate>},
    {"KiOpenGLInvalidate", ki::native_status_stub<KiOpenGLInvalidate>},
    {"KiOpenGLLightListAssign", ki::native_status_stub<KiOpenGLLightListAssign>},
    {"KiOpenGLDecalRepInvalidate", ki::native_status_stub<KiOpenGLDecalRepInvalidate>},
    {"KiOpenGLDecalInvalidate", ki::native_status_stub<KiOpenGLDecalInvalidate>},
    {"KiOpenGLMaterialRepInvalidate", ki::native_status_stub<KiOpenGLMaterialRepInvalidate>},
    {"KiOpenGLProcRenContextSet", ki::native_status_stub<KiOpenGLProcRenContextSet>},
    {"KiOpenGLRemoveAnnotationFunction", ki::native_status_stub<KiOpenGLRemoveAnnotationFunction>},
    {"KiOpenGLSetAnnotationFunction", ki::native_status_stub<KiOpenGLSetAnnotationFunction>},
    {"KiOpenGLLightGroupReferenceInvalidate", ki::native_status_stub<KiOpenGLLightGroupReferenceInvalidate>},
    {"KiOpenGLLightGroupInvalidate", ki::native_status_stub<KiOpenGLLightGroupInvalidate>},
    {"KiOpenGLSetDrawBuffer", ki::native_status_stub<KiOpenGLSetDrawBuffer>},
    {"KiOpenGLGetDrawBuffer", ki::native_stub<KiOpenGLGetDrawBuffer>},
    {"KiOpenGLShadowMapIsValid", ki::native_stub<KiOpenGLShadowMapIsValid>},
    {"KiOpenGLShadowMapIsAvailable", ki::native_stub<KiOpenGLShadowMapIsAvailable>},
    {"KiOpenGLLightListShadowMapCreate", ki::native_status_stub<KiOpenGLLightListShadowMapCreate>},
    {"KiOpenGLShadowMapCreate", ki::native_status_stub<KiOpenGLShadowMapCreate>},
    {"KiOpenGLSceneEndPass", ki::native_status_stub<KiOpenGLSceneEndPass>},
    {"KiOpenGLSceneBeginPass", ki::native_status_stub<KiOpenGLSceneBeginPass>},
    {"KiOpenGLSceneGetNumPasses", ki::native_stub<KiOpenGLSceneGetNumPasses>},
    {"KiOpenGLInvalidateState", ki::native_status_stub<KiOpenGLInvalidateState>},
    {"KiOpenGLMaterialEndPass", ki::native_status_stub<KiOpenGLMaterialEndPass>},
    {"KiOpenGLMaterialBeginPass", ki::native_stub<KiOpenGLMaterialBeginPass>},
    {"KiOpenGLMaterialGetNumPasses", ki::native_stub<KiOpenGLMaterialGetNumPasses>},
    {"KiOpenGLMaterialIsBlend", ki::native_stub<KiOpenGLMaterialIsBlend>},
    {"KiOpenGLMaterialDestroy", ki::native_status_stub<KiOpenGLMaterialDestroy>},
    {"KiOpenGLMaterialCreate", ki::native_stub<KiOpenGLMaterialCreate>},
    {"KiOpenGLPolygonOffsetDisable", ki::native_status_stub<KiOpenGLPolygonOffsetDisable>},
    {"KiOpenGLPolygonOffsetEnable", ki::native_status_stub<KiOpenGLPolygonOffsetEnable>},
    {"KiOpenGLProcRenContextGetColour", ki::native_status_stub<KiOpenGLProcRenContextGetColour>},
    {"KiOpenGLProcRenContextGetPass", ki::native_status_stub<KiOpenGLProcRenContextGetPass>},
    {"KiOpenGLProcRenContextQuery", ki::native_status_stub<KiOpenGLProcRenContextQuery>},
    {"KiOpenGLTexCoordsGet", ki::native_status_stub<KiOpenGLTexCoordsGet>},
    {"KiOpenGLTexCoordsDestroy", ki::native_status_stub<KiOpenGLTexCoordsDestroy>},
    {"KiOpenGLTexCoordsCreate", ki::native_status_stub<KiOpenGLTexCoordsCreate>},
    {"KiOpenGLSetTexCoordsInfo", ki::native_status_stub<KiOpenGLSetTexCoordsInfo>},
    {"KiOpenGLEvaluateTexCoordsInfo", ki::native_status_stub<KiOpenGLEvaluateTexCoordsInfo>},
    {"KiOpenGLProcRenEvalLightingElements", ki::native_status_stub<KiOpenGLProcRenEvalLightingElements>},
    {"KiOpenGLProcRenEvalLighting", ki::native_status_stub<KiOpenGLProcRenEvalLighting>},
    {"KiOpenGLProcRenEvalColour", ki::native_status_stub<KiOpenGLProcRenEvalColour>},
    {"KiOpenGLProcRenEvalTexCoords", ki::native_status_stub<KiOpenGLProcRenEvalTexCoords>},
    {"KiOpenGLSetTexCoords", ki::native_status_stub<KiOpenGLSetTexCoords>},
    {"KiOpenGLEvaluateTexCoords", ki::native_status_stub<KiOpenGLEvaluateTexCoords>},
    {"KiOpenGLProceduralClassSetCallback", ki::native_status_stub<KiOpenGLProceduralClassSetCallback>},
    {"KiOpenGLProceduralClassDestroy", ki::native_status_stub<KiOpenGLProceduralClassDestroy>},
    {"KiOpenGLProceduralClassCreate", ki::native_stub<KiOpenGLProceduralClassCreate>},
    {"KiOpenGLPrimitiveSetProceduralClass", ki::native_status_stub<KiOpenGLPrimitiveSetProceduralClass>},
    {"KiOpenGLToneListInvalidate", ki::native_status_stub<KiOpenGLToneListInvalidate>},
    {"KiOpenGLMaterialInvalidate", ki::native_status_stub<KiOpenGLMaterialInvalidate>},
    {"KiOpenGLPrimitiveInvalidate", ki::native_status_stub<KiOpenGLPrimitiveInvalidate>},
    {"KiOpenGLToneListSet", ki::native_status_stub<KiOpenGLToneListSet>},
    {"KiOpenGLViewGet", ki::native_stub<KiOpenGLViewGet>},
    {"KiOpenGLLightSet", ki::native_status_stub<KiOpenGLLightSet>},
    {"KiOpenGLPrimitiveRender", ki::native_status_stub<KiOpenGLPrimitiveRender>},
    {"KiOpenGLTerminate", ki::native_status_stub<KiOpenGLTerminate>},
    {"KiOpenGLInitialise", ki::native_status_stub<KiOpenGLInitialise>},
    {"KiEntryOpenGL", ki::native_status_stub<KiEntryOpenGL>},
    {"KiOpenGLShaderInvalidate", ki::native_status_stub<KiOpenGLShaderInvalidate>},
    {"KiOpenGLPrimitiveListInvalidate", ki::native_status_stub<KiOpenGLPrimitiveListInvalidate>},
    {"KiOpenGLPrimitiveListRender", ki::native_status_stub<KiOpenGLPrimitiveListRender>},
    {"KiOpenGLBackgroundSet", ki::native_status_stub<KiOpenGLBackgroundSet>},
    {"KiOpenGLViewSet", ki::native_status_stub<KiOpenGLViewSet>},
    {"KiOpenGLLightListSet", ki::native_status_stub<KiOpenGLLightListSet>},
    {"KiOpenGLRenderHiddenLine", ki::native_status_stub<KiOpenGLRenderHiddenLine>},
    {"KiOpenGLRender", ki::native_status_stub<KiOpenGLRender>},
    {"KiOpenGLImageEnd", ki::native_status_stub<KiOpenGLImageEnd>},
    {"KiOpenGLImageBegin", ki::native_status_stub<KiOpenGLImageBegin>},
};
// Adding or removing an entry stops the build until this number is changed too, which guards
// against a line lost in an edit. Only the count is compared: the compiler checks the function
// named in the template argument, but the string beside it has to be kept equal to that name by
// hand.
static_assert(sizeof kStubs / sizeof kStubs[0] == 74, "every name once");

}  // namespace

// Without a bytecode machine nothing happens and the next update tries again.
KtStatus register_vm_stubs() {
  // The flag that ends the retries lives in the module variables, so without them there is nowhere
  // to record success and the call fails before it touches the machine.
  Vars *v = vars();
  if (!v) return KI_STATUS_FAIL;
  // Later calls end here with 0, which makes the function cheap enough to call at every update and
  // keeps a table that was accepted from being registered a second time.
  if (v->stubs_registered) return 0;
  // Looked up afresh on each attempt and not kept, because the call-back may be set between one
  // update and the next.
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  // Answers 0 and not a failure, since a session may run without the machine. The flag stays
  // false, so a caller cannot take 0 to mean that the stubs are registered.
  if (!reg) return 0;
  // The table is passed as an array, so its length travels with its type and no separate count has
  // to be kept in step.
  const KtStatus s = ki::register_stubs(reg, kStubs);
  // Set only on a zero status. After any other status the next call passes the whole table again
  // from its first entry, not just the entries that were not reached.
  if (s == 0) v->stubs_registered = true;
  // A failed registration is reported to the caller even though it will be tried again.
  return s;
}

}  // namespace kiopengl
