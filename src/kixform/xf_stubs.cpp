// The transform module's native stubs: the public functions that compiled shader
// programs may call, registered once with the bytecode machine in this order.

#include "xf_internal.h"

namespace {

// Each row pairs the name a program calls with a wrapper instantiated from the function itself, so
// the compiler ties the wrapper to the function's real signature while the string is plain text
// that nothing here compares with it. Keep the two halves of a row in step when renaming. The
// wrapper follows the kind of result: KiPrimitiveSetTransform returns a KtStatus and goes through
// native_status_stub, while KiPrimitiveGetTransform hands back a transform and goes through
// native_stub.
const ki::StubEntry kStubs[] = {
    {"KiPrimitiveGetTransform", ki::native_stub<KiPrimitiveGetTransform>},
    {"KiPrimitiveSetTransform", ki::native_status_stub<KiPrimitiveSetTransform>},
    {"KiTransformDebug", ki::native_status_stub<KiTransformDebug>},
    {"KiTransformGetComponents", ki::native_status_stub<KiTransformGetComponents>},
    {"KiTransformMirror", ki::native_status_stub<KiTransformMirror>},
    {"KiTransformRotateMatrix", ki::native_status_stub<KiTransformRotateMatrix>},
    {"KiTransformSkew", ki::native_status_stub<KiTransformSkew>},
    {"KiTransformScale", ki::native_status_stub<KiTransformScale>},
    {"KiTransformRotateAxis", ki::native_status_stub<KiTransformRotateAxis>},
    {"KiTransformTranslate", ki::native_status_stub<KiTransformTranslate>},
    {"KiTransformInverseDoubleNormal", ki::native_status_stub<KiTransformInverseDoubleNormal>},
    {"KiTransformInverseDoublePoint", ki::native_status_stub<KiTransformInverseDoublePoint>},
    {"KiTransformDoublePlaneEquation", ki::native_status_stub<KiTransformDoublePlaneEquation>},
    {"KiTransformDoublePlane", ki::native_status_stub<KiTransformDoublePlane>},
    {"KiTransformDoubleHPoint", ki::native_status_stub<KiTransformDoubleHPoint>},
    {"KiTransformDoubleVector", ki::native_status_stub<KiTransformDoubleVector>},
    {"KiTransformDoubleNormal", ki::native_status_stub<KiTransformDoubleNormal>},
    {"KiTransformDoublePoint", ki::native_status_stub<KiTransformDoublePoint>},
    {"KiTransformInverseVector", ki::native_status_stub<KiTransformInverseVector>},
    {"KiTransformInverseNormal", ki::native_status_stub<KiTransformInverseNormal>},
    {"KiTransformInversePoint", ki::native_status_stub<KiTransformInversePoint>},
    {"KiTransformBounds", ki::native_status_stub<KiTransformBounds>},
    {"KiTransformPlaneEquation", ki::native_status_stub<KiTransformPlaneEquation>},
    {"KiTransformPlane", ki::native_status_stub<KiTransformPlane>},
    {"KiTransformHPoint", ki::native_status_stub<KiTransformHPoint>},
    {"KiTransformVector", ki::native_status_stub<KiTransformVector>},
    {"KiTransformNormal", ki::native_status_stub<KiTransformNormal>},
    {"KiTransformPoint", ki::native_status_stub<KiTransformPoint>},
    {"KiTransformConcatenate", ki::native_status_stub<KiTransformConcatenate>},
    {"KiTransformInvert", ki::native_status_stub<KiTransformInvert>},
    {"KiTransformUpdate", ki::native_stub<KiTransformUpdate>},
    {"KiTransformReset", ki::native_status_stub<KiTransformReset>},
    {"KiTransformGetMatrix", ki::native_status_stub<KiTransformGetMatrix>},
    {"KiTransformGetType", ki::native_stub<KiTransformGetType>},
    {"KiTransformSetType", ki::native_status_stub<KiTransformSetType>},
    {"KiTransformCreateProcedural", ki::native_stub<KiTransformCreateProcedural>},
    {"KiTransformClassDestroy", ki::native_status_stub<KiTransformClassDestroy>},
    {"KiTransformClassSetCallBack", ki::native_status_stub<KiTransformClassSetCallBack>},
    {"KiTransformClassSetName", ki::native_status_stub<KiTransformClassSetName>},
    {"KiTransformClassCreate", ki::native_stub<KiTransformClassCreate>},
    {"KiTransformAssign", ki::native_status_stub<KiTransformAssign>},
    {"KiTransformDestroy", ki::native_status_stub<KiTransformDestroy>},
    {"KiTransformCopy", ki::native_stub<KiTransformCopy>},
    {"KiTransformDefine", ki::native_stub<KiTransformDefine>},
    {"KiTransformCreate", ki::native_stub<KiTransformCreate>},
    {"KiEntryTransforms", ki::native_status_stub<KiEntryTransforms>},
};
// The size of the whole array divided by the size of one row gives the number of rows, so adding
// or dropping a row without changing the 46 stops the build. Only the count is compared: the order
// of the rows, their spelling and a row repeated in place of another do not affect it.
static_assert(sizeof kStubs / sizeof kStubs[0] == 46, "every public function once");

}  // namespace

// Needs the module state to exist, because the record that makes registration happen once is the
// state's stubs member and not a static of this file. With no state it returns kXfBad and
// registers nothing. Otherwise the caller gets the status of register_once unchanged. The table is
// a constant with static storage, so its rows stay valid after this call returns.
KtStatus ks_xf_register_vm_stubs(void) {
  KtXfState *s = ks_xf_state();
  if (!s) return kXfBad;
  return s->stubs.register_once(kStubs);
}
