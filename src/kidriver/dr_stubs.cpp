// The driver module's native stubs: its public functions that compiled shader
// programs may call, registered once with the bytecode machine.

#include "dr_internal.h"
#include "ki_stub.hpp"

namespace {

// Builds a constant table that pairs each function's name with a wrapper generated for it at
// compile time, and hands the table to one registry object. The two macros choose the wrapper by
// what the function returns, and the table is the single place where a function is made callable
// by name. ks_id_register_vm_stubs passes the table to the registry, and ks_id_stubs_reset resets
// that same registry, so the two functions work on shared state. The macros are undefined right
// after the table, as they serve nothing else.
#define KI_S(f) {#f, ki::native_status_stub<f>}
// For functions whose result is a value or a pointer rather than a KtStatus, such as KiImageCreate
// or KiImageGetWidth. A new entry must take the macro that fits its return type: a getter that
// returns its value directly belongs here, while one that fills an out parameter and returns a
// status, such as KiImageGetRegion, takes KI_S.
#define KI_V(f) {#f, ki::native_stub<f>}
// The name string is the function's own spelling, so renaming a function also renames its entry.
// The wrapper takes the function as a template argument, so each function must be declared, with
// its full signature, by the headers included above.
const ki::StubEntry kStubs[] = {
    // drivers
    KI_V(KiDriverCreate), KI_S(KiDriverDestroy), KI_S(KiDriverSet), KI_V(KiDriverGet), KI_S(KiDriverEnable),
    KI_V(KiDriverFindFromName), KI_S(KiDriverGetList), KI_S(KiDriverSetCallBack), KI_V(KiDriverGetCallBack),
    // driver calls
    KI_S(KiDriverDisplayBegin), KI_S(KiDriverDisplayEnd), KI_S(KiDriverImageBegin), KI_S(KiDriverImageEnd),
    KI_S(KiDriverClear), KI_S(KiDriverColourIndex), KI_S(KiDriverBGColourIndex), KI_S(KiDriverColourRGBNat8),
    KI_S(KiDriverBGColourRGBNat8), KI_S(KiDriverColourRGBFloat), KI_S(KiDriverBGColourRGBFloat),
    KI_S(KiDriverScanIndex), KI_S(KiDriverScanRGBNat8), KI_S(KiDriverScanRGBFloat), KI_S(KiDriverScanRGBAFloat),
    KI_S(KiDriverScanRGBANat8), KI_S(KiDriverPoint2), KI_S(KiDriverPoint3), KI_S(KiDriverPoint4),
    KI_S(KiDriverGetColourCell), KI_V(KiDriverTextInput), KI_S(KiDriverTextOutput), KI_S(KiDriverInputData),
    KI_S(KiDriverInputTest), KI_S(KiDriverCheckInterrupt), KI_S(KiDriverGeometry), KI_S(KiDriverLine2),
    KI_S(KiDriverLine3), KI_S(KiDriverLine4), KI_S(KiDriverEdgeFlag), KI_S(KiDriverImageType),
    KI_S(KiDriverPolygon3), KI_S(KiDriverImagePrimitive), KI_S(KiDriverRefresh), KI_S(KiDriverReset),
    KI_S(KiDriverGetPointingDevice), KI_S(KiDriverNextPointingDevice), KI_S(KiDriverRtInitialise),
    KI_S(KiDriverRtTerminate), KI_S(KiDriverSetColourCells), KI_V(KiDriverBitBlt), KI_S(KiDriverPrimGeometry),
    KI_S(KiDriverEdgeGeometry), KI_S(KiDriverUpdate), KI_S(KiDriverLineThickness), KI_S(KiDriverLinePattern),
    KI_S(KiDriverPackedLinePattern), KI_S(KiDriverGetControl), KI_S(KiDriverSetControl),
    KI_S(KiDriverResizeNotify), KI_S(KiDriverImageBeginExt), KI_S(KiDriverImageEndExt), KI_S(KiDriverImageExt),
    KI_S(KiDriverChannelSupported), KI_S(KiDriverInitLineClip), KI_V(KiDriverLineClip), KI_S(KiDriverCopyImage),
    KI_S(KiImageToDisplayFmt),
    // colour index utilities
    KI_S(KiDriverInitialiseImageUtils), KI_S(KiDriverSetImageSize), KI_V(KiDriverIndexFromRGBNat8),
    KI_S(KiDriverTerminateImageUtils), KI_S(KiDriverUpdateImageUtils),
    // images
    KI_V(KiImageCreate), KI_V(KiKirtImageCreate), KI_V(KiHDRIImageCreate), KI_V(KiDisplayImageCreate),
    KI_S(KiImageDestroy), KI_S(KiImageAllocateData), KI_S(KiImageDeallocateData), KI_S(KiImageDup),
    KI_S(KiImageSetDepth), KI_S(KiImageSetArchiveFmtDepth), KI_V(KsImageEnable32BPP), KI_S(KiImageSetAttribute),
    KI_S(KiImageGetAttribute), KI_S(KiImageDataBegin), KI_S(KiImageDataEnd), KI_S(KiImageDataDecode),
    KI_S(KiImageGetPixelExt), KI_S(KiImageSetPixelExt), KI_S(KiImageResample), KI_S(KiImageCompare),
    KI_V(KiImageRead), KI_V(KiImageReadFromFile),
    // image fields and pixels
    KI_V(KiImageGetWidth), KI_S(KiImageSetWidth), KI_V(KiImageGetHeight), KI_S(KiImageSetHeight),
    KI_V(KiImageGetDepth), KI_V(KiImageGetData), KI_V(KiImageGetDataFast), KI_S(KiImageSetData),
    KI_S(KiImageSetDataFast), KI_V(KiImageGetXMin), KI_S(KiImageSetXMin), KI_V(KiImageGetXMax),
    KI_S(KiImageSetXMax), KI_V(KiImageGetYMin), KI_S(KiImageSetYMin), KI_V(KiImageGetYMax), KI_S(KiImageSetYMax),
    KI_S(KiImageGetRegion), KI_S(KiImageSetRegion), KI_V(KiImageGetRowOffset), KI_S(KiImageSetRowOffset),
    KI_V(KiImageGetXOffset), KI_S(KiImageSetXOffset), KI_V(KiImageGetYOffset), KI_S(KiImageSetYOffset),
    KI_S(KiImageGetXYOffset), KI_S(KiImageSetXYOffset), KI_V(KiImageGetFormat), KI_S(KiImageSetFormat),
    KI_V(KiImageGetSampling), KI_S(KiImageSetSampling), KI_S(KiImageGetSamples), KI_S(KiImageSetSamples),
    KI_V(KiImageGetFileName), KI_S(KiImageSetFileName), KI_V(KiImageGetFilePtr), KI_S(KiImageSetFilePtr),
    KI_V(KiImageGetPixel), KI_V(KiImageGetPixel8), KI_V(KiImageGetPixel24), KI_V(KiImageGetPixel32),
    KI_S(KiImageSetPixel), KI_S(KiImageSetClipPixel), KI_S(KiImageGetPixelRGBFloat), KI_S(KiImageSetPixelRGBFloat),
    KI_V(KiImageGetPixelFast), KI_V(KiImageGetPixel8Fast), KI_V(KiImageGetPixel24Fast), KI_V(KiImageGetPixel32Fast),
    KI_S(KiImageSetPixelFast), KI_S(KiImageSetClipPixelFast), KI_S(KiImageGetPixelRGBFloatFast),
    KI_S(KiImageSetPixelRGBFloatFast),
    // codecs
    KI_S(KiImageCodecSetCallBack), KI_S(KiImageCodecGetCallBack), KI_S(KsImageCodecSetProperties),
    KI_V(KsImageCodecGetProperties), KI_S(KsImageCodecSetDriverName), KI_V(KsImageCodecFromDriver),
    // the module
    KI_S(KiEntryDriver),
};
#undef KI_S
#undef KI_V

// The one registry that both functions below act on; being in the unnamed namespace, it can be
// reached from elsewhere only through them.
ki::StubRegistry g_stubs;

}  // namespace

// The table is passed as an array with no separate count, so entries can be added or removed
// without updating a number. The registry's status goes back to the caller unchanged.
KtStatus ks_id_register_vm_stubs(void) { return g_stubs.register_once(kStubs); }
// Acts on the registry only; the table is constant and can be handed over again afterwards.
void ks_id_stubs_reset(void) { g_stubs.reset(); }
