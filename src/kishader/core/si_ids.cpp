// The public functions of module 5 by call-back id: seven runs of consecutive ids from
// 0x50400 to 0x5070C, with holes between them. Every name keeps its id; an id in a
// hole between the runs, or past the last, names no function and answers 0x20000012.

#include <iterator>

#include "ki_bump.h"
#include "ki_environment.h"
#include "ki_shader_eval.h"
#include "ki_light_eval.h"
#include "ki_texture.h"
#include "kishaddb.h"
#include "si_internal.h"
#include "core/si_core.h"

namespace {

// Maps a numeric call-back id to a public function and its name through constant tables indexed by
// position. An entry holds no id of its own: its id is the first id of its run plus its place in
// the array, so the order of the lines is the data. Both lookups at the end go through the same
// search over the runs, which picks the run an id falls in and steps to the entry. Inserting,
// removing or swapping a line shifts ids without any compile error; one line added at the head of
// kRun1 would move KiShaderFindGlobalAddress from 0x50547 to 0x50548.
struct SiPublic {
  // The identifier as text, from a string literal, so it lives as long as the program and nobody
  // frees it. The search never reads it: an entry is found by position alone, and a changed name
  // would alter what is reported for an id but not which function the id reaches.
  const char *name;
  // The address converted by ki::as_func to the one common pointer type, which lets functions of
  // unlike signatures share an array. The real signature is lost here, so whoever calls through
  // this pointer must first cast it back to the exact type of the function, as the event code does
  // with its stored call-backs; a call through any other function type is undefined behaviour.
  KtFunc function;
};

// One argument yields both fields, so the text and the address cannot drift apart:
// KI_SI_FUNC(KiEventSignal) becomes the pair "KiEventSignal" and ki::as_func(KiEventSignal). The
// name must be declared by one of the included headers, so a misspelt entry stops the build
// instead of leaving a bad slot. That check covers spelling only; an entry that is valid but
// stands in the wrong place still compiles and answers for the wrong id. The trailing id notes in
// the tables are plain comments that nothing compares with the position, so they have to be kept
// right by hand.
#define KI_SI_FUNC(name) \
  { #name, ki::as_func(name) }
#define KI_SI_LATER(name) \
  { #name, nullptr }

// 0x50400 to 0x50541.
const SiPublic kRun0[] = {
    KI_SI_FUNC(KiShadingEvalPatchColour),
    KI_SI_FUNC(KiTextureDataSize),
    KI_SI_FUNC(KiTextureDataIsLinked),
    KI_SI_FUNC(KiTextureDataLink),
    KI_SI_FUNC(KiTextureDataFree),
    KI_SI_FUNC(KiTextureDataUnlink),
    KI_SI_FUNC(KiTextureDataGet),
    KI_SI_FUNC(KiShadingSTRangeExtended),
    KI_SI_FUNC(KiShadingSTRange),
    KI_SI_FUNC(KiModelStateObjectGetItem),
    KI_SI_FUNC(KiModelStateObjectSetItem),
    KI_SI_FUNC(KiModelStateObjectSetClassId),
    KI_SI_FUNC(KiModelStateObjectGetClassId),
    KI_SI_FUNC(KiModelStateObjectSetId),
    KI_SI_FUNC(KiModelStateObjectGetId),
    KI_SI_FUNC(KiModelStateObjectGetCallBack),
    KI_SI_FUNC(KiModelStateObjectSetCallBack),
    KI_SI_FUNC(KiModelStateObjectDestroyInstance),
    KI_SI_FUNC(KiModelStateObjectCreateInstance),
    KI_SI_FUNC(KiModelStateClassGetObject),
    KI_SI_FUNC(KiModelStateClassRemoveObject),
    KI_SI_FUNC(KiModelStateClassAddObject),
    KI_SI_FUNC(KiModelStateClassSetInstanceId),
    KI_SI_FUNC(KiModelStateClassGetInstanceId),
    KI_SI_FUNC(KiModelStateClassGetNextObject),
    KI_SI_FUNC(KiModelStateClassGetFirstObject),
    KI_SI_FUNC(KiModelStateClassSetId),
    KI_SI_FUNC(KiModelStateClassGetId),
    KI_SI_FUNC(KiModelStateClassGetCallBack),
    KI_SI_FUNC(KiModelStateClassSetCallBack),
    KI_SI_FUNC(KiModelStateClassDestroyInstance),
    KI_SI_FUNC(KiModelStateClassDestroy),
    KI_SI_FUNC(KiModelStateClassCreateInstance),
    KI_SI_FUNC(KiModelStateClassCreate),
    KI_SI_FUNC(KiModelStateGetClass),
    KI_SI_FUNC(KiModelStateRemoveClass),
    KI_SI_FUNC(KiModelStateAddClass),
    KI_SI_FUNC(KiModelStateGetNextClass),
    KI_SI_FUNC(KiModelStateGetFirstClass),
    KI_SI_FUNC(KiModelStateClassSetObjectSize),
    KI_SI_FUNC(KiModelStateClassGetObjectSize),
    KI_SI_FUNC(KiModelStateMemory),
    KI_SI_FUNC(KiModelStateSetId),
    KI_SI_FUNC(KiModelStateGetId),
    KI_SI_FUNC(KiModelStateGetCallBack),
    KI_SI_FUNC(KiModelStateSetCallBack),
    KI_SI_FUNC(KiModelStateEnquire),
    KI_SI_FUNC(KiModelStateUpdate),
    KI_SI_FUNC(KiModelStateCompare),
    KI_SI_FUNC(KiModelStateStore),
    KI_SI_FUNC(KiModelStateDestroy),
    KI_SI_FUNC(KiModelStateCreate),
    KI_SI_FUNC(KiPixelSaturationValue),
    KI_SI_FUNC(KiEventSignal),
    KI_SI_FUNC(KiEventHandlerUnregister),
    KI_SI_FUNC(KiEventHandlerRegister),
    KI_SI_FUNC(KiEventHandlerDestructorSet),
    KI_SI_FUNC(KiEventHandlerDataGet),
    KI_SI_FUNC(KiEventHandlerCallBackGet),
    KI_SI_FUNC(KiEventHandlerDataSet),
    KI_SI_FUNC(KiEventHandlerCallBackSet),
    KI_SI_FUNC(KiEventHandlerDestroy),
    KI_SI_FUNC(KiEventHandlerCreate),
    KI_SI_FUNC(KiShadowMapToImage),
    KI_SI_FUNC(KiTextureSpace2DFilter),
    KI_SI_FUNC(KiTextureSpace2DTransform),
    KI_SI_FUNC(KiTextureSpace2DGetArg),
    KI_SI_FUNC(KiTextureSpace2DSetArg),
    KI_SI_FUNC(KiTextureSpace2DReset),
    KI_SI_FUNC(KiTextureSpace2DCopy),
    KI_SI_FUNC(KiTextureSpace2DDestroy),
    KI_SI_FUNC(KiTextureSpace2DCreate),
    KI_SI_FUNC(KiPatternSampleArea),
    KI_SI_FUNC(KiPatternSamplePoint),
    KI_SI_FUNC(KiPatternGetArg),
    KI_SI_FUNC(KiPatternSetArg),
    KI_SI_FUNC(KiPatternReset),
    KI_SI_FUNC(KiPatternCopy),
    KI_SI_FUNC(KiPatternDestroy),
    KI_SI_FUNC(KiPatternCreate),
    KI_SI_FUNC(KiPixelPrimitiveGet),
    KI_SI_FUNC(KiPixelPolygonGet),
    KI_SI_FUNC(KiPixelPolygonAvailable),
    KI_SI_FUNC(KiTexturePropertyGet),
    KI_SI_FUNC(KiTexturePropertySet),
    KI_SI_FUNC(KiShaderEvaluateShadeableColour),  // 0x50455
    KI_SI_FUNC(KiShaderLazyEvaluateShadeableColour),  // 0x50456
    KI_SI_FUNC(KiPrimitiveGetTextureSpace),  // 0x50457
    KI_SI_FUNC(KiPrimitiveSetTextureSpace),  // 0x50458
    KI_SI_FUNC(KiPrimitiveGetMaterial),  // 0x50459
    KI_SI_FUNC(KiPrimitiveSetMaterial),  // 0x5045A
    KI_SI_FUNC(KiBumpSampleArea),
    KI_SI_FUNC(KiBumpSamplePoint),
    KI_SI_FUNC(KiBumpDestroy),
    KI_SI_FUNC(KiBumpTileRead),
    KI_SI_FUNC(KiBumpRead),
    KI_SI_FUNC(KiBumpTileCreate),
    KI_SI_FUNC(KiBumpCreate),
    KI_SI_FUNC(KiTextureToImage),
    KI_SI_FUNC(KiTextureSampleArea),
    KI_SI_FUNC(KiTextureSamplePoint),
    KI_SI_FUNC(KiTextureDestroy),
    KI_SI_FUNC(KiTextureRead),
    KI_SI_FUNC(KiTextureCreate),
    KI_SI_FUNC(KiSurfaceCurvature),
    KI_SI_FUNC(KiAASampleGlobalEnvironment),
    KI_SI_FUNC(KiAAEnvironmentSample),
    KI_SI_FUNC(KiSampleGlobalEnvironment),
    KI_SI_FUNC(KiEnvironmentSample),
    KI_SI_FUNC(KiRayTraceAlpha),
    KI_SI_FUNC(KiRayTraceReflected),
    KI_SI_FUNC(KiRayTraceRefracted),
    KI_SI_FUNC(KiRayTrace),
    KI_SI_FUNC(KiTranslucentTerm),
    KI_SI_FUNC(KiShadowTerm),
    KI_SI_FUNC(KiSpecularTermWithNormal),
    KI_SI_FUNC(KiDiffuseTermWithNormal),
    KI_SI_FUNC(KiFresnelReflectCoeff),
    KI_SI_FUNC(KiSpecularDiffuseSchlickTerm),
    KI_SI_FUNC(KiMicroFacetSchlick),
    KI_SI_FUNC(KiSpecularSolidFresnelTerm),
    KI_SI_FUNC(KiSpecularFresnelTerm),
    KI_SI_FUNC(KiSpecularSolidTerm),
    KI_SI_FUNC(KiSpecularTerm),
    KI_SI_FUNC(KiPhongTerm),
    KI_SI_FUNC(KiDiffuseTerm),
    KI_SI_FUNC(KiAmbientTerm),
    KI_SI_FUNC(KiReverseNormals),  // 0x5047F
    KI_SI_FUNC(KiClampNormal),  // 0x50480
    KI_SI_FUNC(KiCalculateNormal3D),
    KI_SI_FUNC(KiCalculateNormal2D),
    KI_SI_FUNC(KiFresnelSolidReflect),
    KI_SI_FUNC(KiFresnelReflect),
    KI_SI_FUNC(KiRefract),  // 0x50485
    KI_SI_FUNC(KiReflect),  // 0x50486
    KI_SI_FUNC(KiSplinePoint),  // 0x50487
    KI_SI_FUNC(KiSplineColour),  // 0x50488
    KI_SI_FUNC(KiSplineFloat),  // 0x50489
    KI_SI_FUNC(KiRectWaveIntegration),  // 0x5048A
    KI_SI_FUNC(KiSmoothStep),  // 0x5048B
    KI_SI_FUNC(KiTurbulence3SparseConv),
    KI_SI_FUNC(KiNoise3SparseConv),
    KI_SI_FUNC(KiTurbulence2SparseConv),
    KI_SI_FUNC(KiNoise2SparseConv),
    KI_SI_FUNC(KiTurbulence1SparseConv),
    KI_SI_FUNC(KiNoise1SparseConv),
    KI_SI_FUNC(KiTurbulence3Perlin),
    KI_SI_FUNC(KiNoise3Perlin),
    KI_SI_FUNC(KiTurbulence2Perlin),
    KI_SI_FUNC(KiNoise2Perlin),
    KI_SI_FUNC(KiTurbulence1Perlin),
    KI_SI_FUNC(KiNoise1Perlin),
    KI_SI_FUNC(KiTurbulence3Classic),
    KI_SI_FUNC(KiNoise3Classic),
    KI_SI_FUNC(KiTurbulence2Classic),
    KI_SI_FUNC(KiNoise2Classic),
    KI_SI_FUNC(KiTurbulence1Classic),
    KI_SI_FUNC(KiNoise1Classic),
    KI_SI_FUNC(KiTurbulence3),
    KI_SI_FUNC(KiNoise3),
    KI_SI_FUNC(KiTurbulence2),
    KI_SI_FUNC(KiNoise2),
    KI_SI_FUNC(KiTurbulence1),
    KI_SI_FUNC(KiNoise1),
    KI_SI_FUNC(KiShadeContextSetBi),
    KI_SI_FUNC(KiShadeContextGetBi),
    KI_SI_FUNC(KiShadeContextSetBo),
    KI_SI_FUNC(KiShadeContextGetBo),
    KI_SI_FUNC(KiShadeContextSetFHeight),
    KI_SI_FUNC(KiShadeContextGetFHeight),
    KI_SI_FUNC(KiShadeContextSetFWidth),
    KI_SI_FUNC(KiShadeContextGetFWidth),
    KI_SI_FUNC(KiShadeContextSetYf),
    KI_SI_FUNC(KiShadeContextGetYf),
    KI_SI_FUNC(KiShadeContextSetXf),
    KI_SI_FUNC(KiShadeContextGetXf),
    KI_SI_FUNC(KiShadeContextSetKMax),
    KI_SI_FUNC(KiShadeContextGetKMax),
    KI_SI_FUNC(KiShadeContextSetKMin),
    KI_SI_FUNC(KiShadeContextGetKMin),
    KI_SI_FUNC(KiShadeContextSetKAbs),
    KI_SI_FUNC(KiShadeContextGetKAbs),
    KI_SI_FUNC(KiShadeContextSetKMean),
    KI_SI_FUNC(KiShadeContextGetKMean),
    KI_SI_FUNC(KiShadeContextSetKGauss),
    KI_SI_FUNC(KiShadeContextGetKGauss),
    KI_SI_FUNC(KiShadeContextSetSpecularPower),
    KI_SI_FUNC(KiShadeContextGetSpecularPower),
    KI_SI_FUNC(KiShadeContextSetPhongPower),
    KI_SI_FUNC(KiShadeContextGetPhongPower),
    KI_SI_FUNC(KiShadeContextSetDt),
    KI_SI_FUNC(KiShadeContextGetDt),
    KI_SI_FUNC(KiShadeContextSetDs),
    KI_SI_FUNC(KiShadeContextGetDs),
    KI_SI_FUNC(KiShadeContextSetDv),
    KI_SI_FUNC(KiShadeContextGetDv),
    KI_SI_FUNC(KiShadeContextSetDu),
    KI_SI_FUNC(KiShadeContextGetDu),
    KI_SI_FUNC(KiShadeContextSetdPdv),
    KI_SI_FUNC(KiShadeContextGetdPdv),
    KI_SI_FUNC(KiShadeContextSetdPdu),
    KI_SI_FUNC(KiShadeContextGetdPdu),
    KI_SI_FUNC(KiShadeContextGetV),
    KI_SI_FUNC(KiShadeContextSetV),
    KI_SI_FUNC(KiShadeContextGetU),
    KI_SI_FUNC(KiShadeContextSetU),
    KI_SI_FUNC(KiShadeContextSetAlpha),
    KI_SI_FUNC(KiShadeContextGetAlpha),
    KI_SI_FUNC(KiShadeContextSetReverse),
    KI_SI_FUNC(KiShadeContextGetReverse),
    KI_SI_FUNC(KiShadeContextSetYp),
    KI_SI_FUNC(KiShadeContextGetYp),
    KI_SI_FUNC(KiShadeContextSetXp),
    KI_SI_FUNC(KiShadeContextGetXp),
    KI_SI_FUNC(KiShadeContextSetYi),
    KI_SI_FUNC(KiShadeContextGetYi),
    KI_SI_FUNC(KiShadeContextSetXi),
    KI_SI_FUNC(KiShadeContextGetXi),
    KI_SI_FUNC(KiShadeContextSetdPdt),
    KI_SI_FUNC(KiShadeContextGetdPdt),
    KI_SI_FUNC(KiShadeContextSetdPds),
    KI_SI_FUNC(KiShadeContextGetdPds),
    KI_SI_FUNC(KiShadeContextSetE),
    KI_SI_FUNC(KiShadeContextGetE),
    KI_SI_FUNC(KiShadeContextSetTo),
    KI_SI_FUNC(KiShadeContextGetTo),
    KI_SI_FUNC(KiShadeContextSetTi),
    KI_SI_FUNC(KiShadeContextGetTi),
    KI_SI_FUNC(KiShadeContextSetCb),
    KI_SI_FUNC(KiShadeContextGetCb),
    KI_SI_FUNC(KiShadeContextSetCi),
    KI_SI_FUNC(KiShadeContextGetCi),
    KI_SI_FUNC(KiShadeContextSetT),
    KI_SI_FUNC(KiShadeContextGetT),
    KI_SI_FUNC(KiShadeContextSetS),
    KI_SI_FUNC(KiShadeContextGetS),
    KI_SI_FUNC(KiShadeContextSetModI),
    KI_SI_FUNC(KiShadeContextGetModI),
    KI_SI_FUNC(KiShadeContextSetI),
    KI_SI_FUNC(KiShadeContextGetI),
    KI_SI_FUNC(KiShadeContextSetCo),
    KI_SI_FUNC(KiShadeContextGetCo),
    KI_SI_FUNC(KiShadeContextSetN),
    KI_SI_FUNC(KiShadeContextGetN),
    KI_SI_FUNC(KiShadeContextGetDisplacedN),
    KI_SI_FUNC(KiShadeContextSetNg),
    KI_SI_FUNC(KiShadeContextGetNg),
    KI_SI_FUNC(KiShadeContextSetUnitI),
    KI_SI_FUNC(KiShadeContextGetUnitI),
    KI_SI_FUNC(KiShadeContextSetP),
    KI_SI_FUNC(KiShadeContextGetP),
    KI_SI_FUNC(KiShadeContextSetPw),
    KI_SI_FUNC(KiShadeContextGetPw),
    KI_SI_FUNC(KiShadeContextSetYo),
    KI_SI_FUNC(KiShadeContextGetYo),
    KI_SI_FUNC(KiShadeContextSetXo),
    KI_SI_FUNC(KiShadeContextGetXo),
    KI_SI_FUNC(KiShadeContextSetVert),
    KI_SI_FUNC(KiShadeContextGetVert),
    KI_SI_FUNC(KiShadeContextSetPrim),
    KI_SI_FUNC(KiShadeContextGetPrim),
    KI_SI_FUNC(KiShadeContextPointInTexturePolygon),
    KI_SI_FUNC(KiShadeContextPointInWorldPolygon),
    KI_SI_FUNC(KiShadeContextPointInOffsetPolygon),
    KI_SI_FUNC(KiShadeContextPolygonDestroy),
    KI_SI_FUNC(KiShadeContextSetTexValid),
    KI_SI_FUNC(KiShadeContextClear),
    KI_SI_FUNC(KiShadeContextPolygonCreate),
    KI_SI_FUNC(KiShadeContextReferenceDestroy),
    KI_SI_FUNC(KiShadeContextReferenceCreate),
    KI_SI_FUNC(KiShadeContextDestroy),
    KI_SI_FUNC(KiShadeContextCreate),
    KI_SI_FUNC(KiShaderContextGetsample_type),
    KI_SI_FUNC(KiShaderContextGetglob_kt),
    KI_SI_FUNC(KiShaderContextGetinside_shadow),
    KI_SI_FUNC(KiShaderContextGetinside_solid),
    KI_SI_FUNC(KiShaderContextGetBo),
    KI_SI_FUNC(KiShaderContextGetBi),
    KI_SI_FUNC(KiShaderContextGetFheight),
    KI_SI_FUNC(KiShaderContextGetFwidth),
    KI_SI_FUNC(KiShaderContextGetyf),
    KI_SI_FUNC(KiShaderContextGetxf),
    KI_SI_FUNC(KiShaderContextGetkmax),
    KI_SI_FUNC(KiShaderContextGetkmin),
    KI_SI_FUNC(KiShaderContextGetkabs),
    KI_SI_FUNC(KiShaderContextGetkmean),
    KI_SI_FUNC(KiShaderContextGetkgauss),
    KI_SI_FUNC(KiShaderContextGetspecular_power),
    KI_SI_FUNC(KiShaderContextGetphong_power),
    KI_SI_FUNC(KiShaderContextGetdt),
    KI_SI_FUNC(KiShaderContextGetds),
    KI_SI_FUNC(KiShaderContextGetdv),
    KI_SI_FUNC(KiShaderContextGetdu),
    KI_SI_FUNC(KiShaderContextGetdPdv),
    KI_SI_FUNC(KiShaderContextGetdPdu),
    KI_SI_FUNC(KiShaderContextGetv),
    KI_SI_FUNC(KiShaderContextGetu),
    KI_SI_FUNC(KiShaderContextGetalpha),
    KI_SI_FUNC(KiShaderContextGetreverse),
    KI_SI_FUNC(KiShaderContextGetmodI),
    KI_SI_FUNC(KiShaderContextGetunitI),
    KI_SI_FUNC(KiShaderContextGetyp),
    KI_SI_FUNC(KiShaderContextGetxp),
    KI_SI_FUNC(KiShaderContextGetys),
    KI_SI_FUNC(KiShaderContextGetxs),
    KI_SI_FUNC(KiShaderContextGetyi),
    KI_SI_FUNC(KiShaderContextGetxi),
    KI_SI_FUNC(KiShaderContextGetdPdt),
    KI_SI_FUNC(KiShaderContextGetdPds),
    KI_SI_FUNC(KiShaderContextGett),
    KI_SI_FUNC(KiShaderContextGets),
    KI_SI_FUNC(KiShaderContextGetI),
    KI_SI_FUNC(KiShaderContextGetN),
    KI_SI_FUNC(KiShaderContextGetNg),
    KI_SI_FUNC(KiShaderContextGetE),
    KI_SI_FUNC(KiShaderContextGetP),
    KI_SI_FUNC(KiShaderContextGetPw),
    KI_SI_FUNC(KiShaderContextGetTo),
    KI_SI_FUNC(KiShaderContextGetTi),
    KI_SI_FUNC(KiShaderContextGetCb),
    KI_SI_FUNC(KiShaderContextGetCo),
    KI_SI_FUNC(KiShaderContextGetCi),
};

// 0x50545 to 0x5054B.
const SiPublic kRun1[] = {
    KI_SI_FUNC(KiShaderPopEnvironment),  // 0x50545
    KI_SI_FUNC(KiShaderPushEnvironment),  // 0x50546
    KI_SI_FUNC(KiShaderFindGlobalAddress),  // 0x50547
    KI_SI_FUNC(KiShaderFindGlobalOffset),  // 0x50548
    KI_SI_FUNC(KiShaderAddGlobal),  // 0x50549
    KI_SI_FUNC(KiShaderGetImage),
    KI_SI_FUNC(KiMaterialGetFlags),
};

// 0x5054D to 0x50566.
const SiPublic kRun2[] = {
    KI_SI_FUNC(KiMaterialGetWrappedResolution),
    KI_SI_FUNC(KiShaderGetWrappedResolution),
    KI_SI_FUNC(KiShaderEvaluateInverseTone),
    KI_SI_FUNC(KiShaderEvaluateTone),
    KI_SI_FUNC(KiShaderEvaluateAll),
    KI_SI_FUNC(KiShaderEvaluateTextureCoordinates),
    KI_SI_FUNC(KiShaderEvaluateBackground),
    KI_SI_FUNC(KiShaderEvaluateTransparency),
    KI_SI_FUNC(KiShaderEvaluateColour),
    KI_SI_FUNC(KiShaderGetAverageBackground),
    KI_SI_FUNC(KiShaderGetAverageTransparency),
    KI_SI_FUNC(KiShaderGetAverageColour),
    KI_SI_FUNC(KiShaderCreateBackgroundTextureMap),
    KI_SI_FUNC(KiShaderCreateTransparencyTextureMap),
    KI_SI_FUNC(KiShaderCreateColourTextureMap),
    KI_SI_FUNC(KiShadingRequiresUVGlobals),
    KI_SI_FUNC(KiScanSampleMethod),
    KI_SI_FUNC(KiApplyVertexShading),
    KI_SI_FUNC(KiEmptyPixelShade),
    KI_SI_FUNC(KiEyeRayShade),
    KI_SI_FUNC(KiRayShade),
    KI_SI_FUNC(KiEyeVertexShade),
    KI_SI_FUNC(KiVertexShade),
    KI_SI_FUNC(KiShaderExecute),  // 0x50564
    KI_SI_FUNC(KiShadingSetMethod),
    KI_SI_FUNC(KiShadingInitialisePoint),
};

// 0x50568 to 0x505AF.
const SiPublic kRun3[] = {
    KI_SI_FUNC(KiShadingInitLightsShadingPoint),
    KI_SI_FUNC(KiShadingTerminateLights),
    KI_SI_FUNC(KiShadingInitialiseLights),
    KI_SI_FUNC(KiShadingTerminateThread),
    KI_SI_FUNC(KiShadingInitialiseThread),
    KI_SI_FUNC(KiShadingTerminateImage),
    KI_SI_FUNC(KiShadingInitialiseImage),
    KI_SI_FUNC(KiEnvironmentDestroy),
    KI_SI_FUNC(KiEnvironmentGet),
    KI_SI_FUNC(KiEnvironmentSet),
    KI_SI_FUNC(KiEnvironmentCreateFixedCube),
    KI_SI_FUNC(KiEnvironmentCreateCube),
    KI_SI_FUNC(KiEnvironmentRenderCube),
    KI_SI_FUNC(KiToneListAutoSetup),
    KI_SI_FUNC(KiInverseToneShade),
    KI_SI_FUNC(KiToneShade),
    KI_SI_FUNC(KiToneInverseListGet),
    KI_SI_FUNC(KiToneListGet),
    KI_SI_FUNC(KiToneListSet),
    KI_SI_FUNC(KiForegroundGet),
    KI_SI_FUNC(KiForegroundSet),
    KI_SI_FUNC(KiBackgroundGet),
    KI_SI_FUNC(KiBackgroundSet),
    KI_SI_FUNC(KiLightExtendedInverseFallOff),
    KI_SI_FUNC(KiLightExtendedFallOff),
    KI_SI_FUNC(KiLightInverseFallOff),
    KI_SI_FUNC(KiLightFallOff),
    KI_SI_FUNC(KiShadowBoundsReset),
    KI_SI_FUNC(KiShadowBoundsGet),
    KI_SI_FUNC(KiShadowBoundsSet),
    KI_SI_FUNC(KiLightGetIntensity),
    KI_SI_FUNC(KiLightGetPrimitive),
    KI_SI_FUNC(KiLightEvaluatePower),
    KI_SI_FUNC(KiLightSampleShadow),
    KI_SI_FUNC(KiLightListDestroyShadows),
    KI_SI_FUNC(KiLightListCreateShadows),
    KI_SI_FUNC(KiLightDestroyShadow),  // 0x5058C
    KI_SI_FUNC(KiLightCreateShadow),
    KI_SI_FUNC(KiLightListGet),
    KI_SI_FUNC(KiLightListSet),
    KI_SI_FUNC(KiShaderListCreate),  // 0x50590
    KI_SI_FUNC(KiShaderReferenceCopy),  // 0x50591
    KI_SI_FUNC(KiShaderReferenceRemove),  // 0x50592
    KI_SI_FUNC(KiShaderReferenceAppend),  // 0x50593
    KI_SI_FUNC(KiShaderReferenceDestroy),  // 0x50594
    KI_SI_FUNC(KiShaderReferenceCreate),  // 0x50595
    KI_SI_FUNC(KiMaterialSupportsPatchProps),  // 0x50596
    KI_SI_FUNC(KiMaterialGetId),  // 0x50597
    KI_SI_FUNC(KiMaterialSetId),  // 0x50598
    KI_SI_FUNC(KiMaterialSpecularTransmission),  // 0x50599
    KI_SI_FUNC(KiMaterialDiffuseReflectance),  // 0x5059A
    KI_SI_FUNC(KiMaterialGetGenericPtr),  // 0x5059B
    KI_SI_FUNC(KiMaterialSetGenericPtr),  // 0x5059C
    KI_SI_FUNC(KiMaterialSetColour),  // 0x5059D
    KI_SI_FUNC(KiMaterialGetAverageColour),  // 0x5059E
    KI_SI_FUNC(KiMaterialGetShader),  // 0x5059F
    KI_SI_FUNC(KiMaterialSetShaderByPrototype),  // 0x505A0
    KI_SI_FUNC(KiMaterialSetShader),  // 0x505A1
    KI_SI_FUNC(KiMaterialGetTextureSpace),  // 0x505A2
    KI_SI_FUNC(KiMaterialSetTextureSpace),  // 0x505A3
    KI_SI_FUNC(KiMaterialDecrementReferenceCount),  // 0x505A4
    KI_SI_FUNC(KiMaterialIncrementReferenceCount),  // 0x505A5
    KI_SI_FUNC(KiMaterialReset),  // 0x505A6
    KI_SI_FUNC(KiMaterialIsOpaque),  // 0x505A7
    KI_SI_FUNC(KiMaterialCompare),
    KI_SI_FUNC(KiMaterialDestroy),  // 0x505A9
    KI_SI_FUNC(KiMaterialCopy),  // 0x505AA
    KI_SI_FUNC(KiMaterialCreate),  // 0x505AB
    KI_SI_FUNC(KiShaderGetGlobals),  // 0x505AC
    KI_SI_FUNC(KiStringTableRead),  // 0x505AD
    KI_SI_FUNC(KiStringTableCreate),  // 0x505AE
    KI_SI_FUNC(KiShaderGlobalsReset),  // 0x505AF
};

// 0x505F0 to 0x50608.
const SiPublic kRun4[] = {
    KI_SI_FUNC(KiLightSetMethod),  // 0x505F0
    KI_SI_FUNC(KiLightShadowMapDestroy),
    KI_SI_FUNC(KiLightOmniShadowMapCreate),
    KI_SI_FUNC(KiLightOmniIlluminateRay),
    KI_SI_FUNC(KiLightOmniShadowMapValidate),
    KI_SI_FUNC(KiLightShadowMapSetSampling),
    KI_SI_FUNC(KiLightPointEvaluateColour),
    KI_SI_FUNC(KiLightCalculateShadowType),
    KI_SI_FUNC(KiLightGenericRayDataCreate),
    KI_SI_FUNC(KiLightGenericRayDataDestroy),
    KI_SI_FUNC(KiPipelineBegin),
    KI_SI_FUNC(KiPipelineEnd),
    KI_SI_FUNC(KiPipelineHasTransparency),
    KI_SI_FUNC(KiPipelineExecuteColour),
    KI_SI_FUNC(KiPipelineExecuteDisplacement),
    KI_SI_FUNC(KiPipelineExecuteTextureSpace),
    KI_SI_FUNC(KiPipelineExecuteTransparency),
    KI_SI_FUNC(KiPipelineExecuteForeground),
    KI_SI_FUNC(KiPipelineExecuteReflectance),
    KI_SI_FUNC(KiPipelineExecuteMaterialTextureSpace),
    KI_SI_FUNC(KiPipelineInitialiseTransparency),
    KI_SI_FUNC(KiPipelineSetVertexData),
    KI_SI_FUNC(KiPipelineGetVertexData),
    KI_SI_FUNC(KiPipelineNoLightingBegin),
    KI_SI_FUNC(KiPipelineNoLightingEnd),
};

// 0x50612 to 0x506D9.
const SiPublic kRun5[] = {
    KI_SI_FUNC(KiLightIrradianceAtPoint),
    KI_SI_FUNC(KiLightGroupReferenceCopy),
    KI_SI_FUNC(KiLightGroupReferenceRemove),
    KI_SI_FUNC(KiLightGroupReferenceAppend),
    KI_SI_FUNC(KiLightGroupReferenceDestroy),
    KI_SI_FUNC(KiLightGroupReferenceListCreate),
    KI_SI_FUNC(KiLightGroupReferenceCreate),
    KI_SI_FUNC(KiLightGroupListGet),
    KI_SI_FUNC(KiLightGroupListSet),
    KI_SI_FUNC(KiShadingInitialiseLightsFromLightGroup),
    KI_SI_FUNC(KiLightGroupGetArg),
    KI_SI_FUNC(KiLightGroupSetArg),
    KI_SI_FUNC(KiLightGroupGetId),
    KI_SI_FUNC(KiLightGroupSetId),
    KI_SI_FUNC(KiLightGroupGetLights),
    KI_SI_FUNC(KiLightGroupAddLights),
    KI_SI_FUNC(KiLightGroupDestroy),
    KI_SI_FUNC(KiLightGroupCopy),
    KI_SI_FUNC(KiLightGroupCreate),
    KI_SI_FUNC(KiReflectanceClassGetMethod),
    KI_SI_FUNC(KiReflectanceClassSetMethod),
    KI_SI_FUNC(KiReflectanceClassSetData),
    KI_SI_FUNC(KiReflectanceClassGetData),
    KI_SI_FUNC(KiReflectanceClassGetId),
    KI_SI_FUNC(KiReflectanceClassThreadData),
    KI_SI_FUNC(KiReflectanceClassFindById),
    KI_SI_FUNC(KiReflectanceClassGetNextId),
    KI_SI_FUNC(KiReflectanceClassDestroy),
    KI_SI_FUNC(KiReflectanceClassCreate),
    KI_SI_FUNC(KiMaterialPluginLightGetData),  // 0x5062F
    KI_SI_FUNC(KiMaterialPluginLightSetData),  // 0x50630
    KI_SI_FUNC(KiMaterialPluginLightListGet),  // 0x50631
    KI_SI_FUNC(KiMaterialPluginLightIsAttached),  // 0x50632
    KI_SI_FUNC(KiMaterialPluginLightDetach),  // 0x50633
    KI_SI_FUNC(KiMaterialPluginLightAttach),  // 0x50634
    KI_SI_FUNC(KiShadingPluginLightListSet),
    KI_SI_FUNC(KiShadingPluginLightListGet),
    KI_SI_FUNC(KiShadingPluginLightIsRegistered),
    KI_SI_FUNC(KiShadingPluginLightUnregister),
    KI_SI_FUNC(KiShadingPluginLightRegisterAsFirst),
    KI_SI_FUNC(KiShadingPluginLightRegister),
    KI_SI_FUNC(KiShadingPluginLightCallBackGet),
    KI_SI_FUNC(KiShadingPluginLightCallBackSet),
    KI_SI_FUNC(KiShadingPluginLightGetData),
    KI_SI_FUNC(KiShadingPluginLightSetData),
    KI_SI_FUNC(KiShadingPluginLightDestroy),
    KI_SI_FUNC(KiShadingPluginLightCreate),
    KI_SI_FUNC(KiPluginLightListRemove),
    KI_SI_FUNC(KiPluginLightListCopy),
    KI_SI_FUNC(KiPluginLightReferenceCopy),
    KI_SI_FUNC(KiPluginLightReferenceRemove),
    KI_SI_FUNC(KiPluginLightReferenceAppend),
    KI_SI_FUNC(KiPluginLightListDestroy),
    KI_SI_FUNC(KiPluginLightReferenceDestroy),
    KI_SI_FUNC(KiPluginLightReferenceCreate),
    KI_SI_FUNC(KiLightDistantIlluminateRay),
    KI_SI_FUNC(KiLightSpotIlluminateRay),
    KI_SI_FUNC(KiLightIlluminateRay),
    KI_SI_FUNC(KiLightRayDataDestroy),
    KI_SI_FUNC(KiLightRayDataCreate),
    KI_SI_FUNC(KiRayClipToSphere),
    KI_SI_FUNC(KiRayClipToCone),
    KI_SI_FUNC(KiRayClipToBounds),
    KI_SI_FUNC(KiLightMediumShaderDensity),
    KI_SI_FUNC(KiLightMediumDestroy),
    KI_SI_FUNC(KiLightMediumCreate),
    KI_SI_FUNC(KiLightDistantEvaluateColour),
    KI_SI_FUNC(KiLightApproximateHardShadow),
    KI_SI_FUNC(KiLightEvaluateTransparentHardShadow),
    KI_SI_FUNC(KiLightEvaluateTransparentSoftShadow),
    KI_SI_FUNC(KiLightEvaluateHardShadow),
    KI_SI_FUNC(KiLightEvaluateSoftShadow),
    KI_SI_FUNC(KiLightPointToPointTransparentHardShadow),
    KI_SI_FUNC(KiLightPointToPointHardShadow),
    KI_SI_FUNC(KiLightGetShadowDistance),
    KI_SI_FUNC(KiLightPointToPointSoftShadow),
    KI_SI_FUNC(KiLightAreaShadowMapValidate),
    KI_SI_FUNC(KiLightAreaShadowMapCreate),
    KI_SI_FUNC(KiLightOrthoShadowMapValidate),
    KI_SI_FUNC(KiLightOrthoShadowMapCreate),
    KI_SI_FUNC(KiLightDistantShadowMapValidate),
    KI_SI_FUNC(KiLightDistantShadowMapCreate),
    KI_SI_FUNC(KiLightSpotShadowMapValidate),
    KI_SI_FUNC(KiLightSpotShadowMapCreate),
    KI_SI_FUNC(KiLightShadowMapGetValid),
    KI_SI_FUNC(KiLightShadowMapSetValid),
    KI_SI_FUNC(KiLightCalculateUpVector),
    KI_SI_FUNC(KiLightCalculateScreen),
    KI_SI_FUNC(KiLightSampleListCreate),
    KI_SI_FUNC(KiLightSampleVisibleListCreate),
    KI_SI_FUNC(KiLightSampleVisibleRemove),
    KI_SI_FUNC(KiLightSampleVisibleAppend),
    KI_SI_FUNC(KiLightSampleReferenceRemove),
    KI_SI_FUNC(KiLightSampleReferenceAppend),
    KI_SI_FUNC(KiLightSampleReferenceDestroy),
    KI_SI_FUNC(KiLightSampleReferenceCreate),
    KI_SI_FUNC(KiLightSampleCopy),
    KI_SI_FUNC(KiLightSampleDestroy),
    KI_SI_FUNC(KiLightSampleCreate),
    KI_SI_FUNC(KiLightContextDestroy),
    KI_SI_FUNC(KiLightContextFill),
    KI_SI_FUNC(KiLightContextCreate),
    KI_SI_FUNC(KiLightSetFallOffData),
    KI_SI_FUNC(KiLightGetFallOffData),
    KI_SI_FUNC(KiLightGetMethod),  // 0x5067A
    KI_SI_FUNC(KiLightAliasGetLight),
    KI_SI_FUNC(KiLightAliasDestroy),
    KI_SI_FUNC(KiLightAliasCreate),
    KI_SI_FUNC(KiLightGenericLightInitialise),
    KI_SI_FUNC(KiLightGenericLightDestroy),  // 0x5067F
    KI_SI_FUNC(KiLightGenericLightCreate),  // 0x50680
    KI_SI_FUNC(KiShadingGetVisibleSamples),
    KI_SI_FUNC(KiLightIlluminatePoint),
    KI_SI_FUNC(KiGenericReflectanceTerm),
    KI_SI_FUNC(KiLightShadingTerminate),
    KI_SI_FUNC(KiLightShadingInitialise),
    KI_SI_FUNC(KiLightShadingThreadEnd),
    KI_SI_FUNC(KiLightShadingThreadBegin),
    KI_SI_FUNC(KiLightShadingEnd),
    KI_SI_FUNC(KiLightShadingBegin),
    KI_SI_FUNC(KiEnvironmentCreateCross),
    KI_SI_FUNC(KiEnvironmentCreateSphere),
    KI_SI_FUNC(KiEnvironmentCreateFixedCross),
    KI_SI_FUNC(KiAAContextScnReset),
    KI_SI_FUNC(KiAAContextPwReset),
    KI_SI_FUNC(KiAAContextStReset),
    KI_SI_FUNC(KiAAContextPolygonInitialise),
    KI_SI_FUNC(KiAAContextVertexShadeEnd),
    KI_SI_FUNC(KiAAContextVertexShadeBegin),
    KI_SI_FUNC(KiAAContextTermThread),
    KI_SI_FUNC(KiAAContextInitThread),
    KI_SI_FUNC(KiAAContextFilteringEnd),
    KI_SI_FUNC(KiAAContextFilteringBegin),
    KI_SI_FUNC(KiAAContextSecondaryRayEnd),
    KI_SI_FUNC(KiAAContextSecondaryRayBegin),
    KI_SI_FUNC(KiAAContextRefractedRayEnd),
    KI_SI_FUNC(KiAAContextRefractedRayBegin),
    KI_SI_FUNC(KiAAContextReflectedRayEnd),
    KI_SI_FUNC(KiAAContextReflectedRayBegin),
    KI_SI_FUNC(KiAAContextShadowEnd),
    KI_SI_FUNC(KiAAContextShadowBegin),
    KI_SI_FUNC(KiAAContextLightsEnd),
    KI_SI_FUNC(KiAAContextLightsBegin),
    KI_SI_FUNC(KiAAContextBackSampleEnd),
    KI_SI_FUNC(KiAAContextBackSampleBegin),
    KI_SI_FUNC(KiAAContextFrontSampleEnd),
    KI_SI_FUNC(KiAAContextFrontSampleBegin),
    KI_SI_FUNC(KiAAContextGetSPPCoordsPwN),
    KI_SI_FUNC(KiAAContextGetSPPCoordsPw),
    KI_SI_FUNC(KiAAContextGetSPPCoordsP),
    KI_SI_FUNC(KiAAContextGetDecomposedSTArea),
    KI_SI_FUNC(KiAAContextGetPPAreaPoly),
    KI_SI_FUNC(KiAAContextGetSTAreaPoly),
    KI_SI_FUNC(KiAAContextViewReset),
    KI_SI_FUNC(KiAAContextPReset),
    KI_SI_FUNC(KiAAContextUpdateForShadowTest),
    KI_SI_FUNC(KiAAContextUpdateForUndefSecondaryRay),
    KI_SI_FUNC(KiAAContextUpdateForRefractedRay),
    KI_SI_FUNC(KiAAContextUpdateForReflectedRay),
    KI_SI_FUNC(KiAAContextUpdateForFiltering),
    KI_SI_FUNC(KiAAContextSetForScreenSample),
    KI_SI_FUNC(KiAAContextPop),
    KI_SI_FUNC(KiAAContextPush),
    KI_SI_FUNC(KiAAContextGetEnabled),
    KI_SI_FUNC(KiAAContextSetEnabled),
    KI_SI_FUNC(KiAAContextSet),
    KI_SI_FUNC(KiAAContextGet),
    KI_SI_FUNC(KiAAContextSetDefaults),
    KI_SI_FUNC(KiAAContextGetShadingContext),
    KI_SI_FUNC(KiAAContextSetShadingContext),
    KI_SI_FUNC(KiAAContextSetSoftness),
    KI_SI_FUNC(KiAAContextSTSetArg),
    KI_SI_FUNC(KiAAContextPPSetArg),
    KI_SI_FUNC(KiAAContextSTGetArg),
    KI_SI_FUNC(KiAAContextPPGetArg),
    KI_SI_FUNC(KiAAContextSTConfigure),
    KI_SI_FUNC(KiAAContextPPConfigure),
    KI_SI_FUNC(KiAAContextCopy),
    KI_SI_FUNC(KiAAContextDestroy),
    KI_SI_FUNC(KiAAContextCreate),
    KI_SI_FUNC(KiShaderPrepareVertex),
    KI_SI_FUNC(KiEnvironmentCreate),
    KI_SI_FUNC(KiEnvironmentDetectMapType),
    KI_SI_FUNC(KiSpecularFresnelScatter),
    KI_SI_FUNC(KiSpecularScatter),
    KI_SI_FUNC(KiDiffuseScatter),
    KI_SI_FUNC(KsEnvironmentIsHDRI),
    KI_SI_FUNC(KiEnvironmentCreateAngular),
    KI_SI_FUNC(KiEnvironmentCreateLatitudeLongitude),
    KI_SI_FUNC(KiEnvironmentCreateFixedHorizontalCross),
    KI_SI_FUNC(KiEnvironmentCreateFixedVerticalStrip),
    KI_SI_FUNC(KiEnvironmentCreateHorizontalCross),
    KI_SI_FUNC(KiEnvironmentRenderInfiniteCube),
    KI_SI_FUNC(KsSpecularScatterIntegral),
    KI_SI_FUNC(KsThreadInitialiseShaderGlobals),  // 0x506D4
    KI_SI_FUNC(KsThreadTerminateShaderGlobals),  // 0x506D5
    KI_SI_FUNC(KiSpecularSolidFresnelScatter),
    KI_SI_FUNC(KiSpecularSolidScatter),
    KI_SI_FUNC(KiSolidPatternSampleAreaPw),
    KI_SI_FUNC(KiSolidPatternSamplePointPw),
};

// 0x50708 to 0x5070C.
const SiPublic kRun6[] = {
    KI_SI_FUNC(KiLightClippedSpotShadowMapCreate),
    KI_SI_FUNC(KiLightClippedSpotShadowMapValidate),
    KI_SI_FUNC(KiLightClippedOrthoShadowMapCreate),
    KI_SI_FUNC(KiLightClippedOrthoShadowMapValidate),
    KI_SI_FUNC(KiLightConfinedDistantIlluminateRay),
};

#undef KI_SI_FUNC
#undef KI_SI_LATER

// One block of consecutive ids and the array that serves it. Splitting the ids into runs lets the
// gaps between them cost no table space and need no filler entries: between the end of kRun3 at
// 0x505AF and the start of kRun4 at 0x505F0 there are 64 ids that simply belong to no run. The ids
// covered are first up to, but not including, first + count.
struct SiRun {
  // The id of entries[0], from which every other id in the run is counted. Changing it renumbers
  // the whole run at once: with 0x505F0 as the base, entry 10 of kRun4, KiPipelineBegin, answers
  // to 0x505FA.
  KtNat32 first;
  // Points at one of the constant arrays above and does not own it. The arrays have static
  // storage, so the pointer, and any entry address derived from it, stays valid for the whole run
  // of the program. A plain pointer carries no length, which is why the count travels beside it.
  const SiPublic *entries;
  // Number of entries, and so the first offset that is out of range. kRun1 has 7, so its last
  // valid offset is 6, which is id 0x5054B; offset 7, id 0x5054C, already lies in the hole before
  // kRun2.
  KtNat32 count;
};

// Ties each array to its first id. The sizes come from std::size on the arrays themselves, so an
// entry appended to a run extends its range without an edit here. What nothing checks is that a
// longer run still ends before the next one begins. kRun1 has a single free id after it, 0x5054C;
// a second appended entry would fall on 0x5054D, and because the search takes the first run that
// matches, it would hide KiMaterialGetWrappedResolution at the head of kRun2. A wholly new block
// of ids needs its own array and a row here, or no lookup will see it.
const SiRun kRuns[] = {
    {0x50400u, kRun0, static_cast<KtNat32>(std::size(kRun0))},
    {0x50545u, kRun1, static_cast<KtNat32>(std::size(kRun1))},
    {0x5054Du, kRun2, static_cast<KtNat32>(std::size(kRun2))},
    {0x50568u, kRun3, static_cast<KtNat32>(std::size(kRun3))},
    {0x505F0u, kRun4, static_cast<KtNat32>(std::size(kRun4))},
    {0x50612u, kRun5, static_cast<KtNat32>(std::size(kRun5))},
    {0x50708u, kRun6, static_cast<KtNat32>(std::size(kRun6))},
};

// Returns the entry for an id, or null when the id lies below the first run, in a hole, or past
// the last run. The result points into the constant tables, so callers may keep it but must
// neither change nor free it. Null is the only sign of an unknown id, and both callers test for it
// before they read a field.
const SiPublic *find(KtNat32 id) {
  // Seven range tests at most, however many entries the runs hold, since the step inside a run is
  // a direct index. The lower bound is tested before the subtraction, so an id below the run never
  // produces a wrapped offset that is used as an index. For 0x50435 the first run matches with
  // offset 0x35, or 53, which is KiEventSignal. For 0x5070C the first six runs fail and the last
  // gives offset 4, KiLightConfinedDistantIlluminateRay. The rows stand in ascending order for the
  // reader; as long as the ranges do not overlap, the result does not depend on that order.
  for (const SiRun &r : kRuns)
    if (id >= r.first && id - r.first < r.count) return &r.entries[id - r.first];
  // Reached when every run has refused the id. For 0x5054C, kRun0 and kRun1 fail on the upper
  // bound, the latter because offset 7 is not below its count of 7, and the later runs fail on the
  // lower bound because they start at 0x5054D or above. 0x5070D also ends here: its offset in
  // kRun6 is 5, equal to the count.
  return nullptr;
}

}  // namespace

// Gives the address behind an id without calling it. It consults neither the calling thread's
// context nor the event registry, only the constant tables, so the answer for an id is the same
// whether the module is up or down, and no lock is needed. Getting an address therefore says
// nothing about whether the function can do its work yet: KiEventHandlerRegister, for one, is
// found here at any time but refuses a handler while there is no registry.
KtFunc ks_si_public_function(KtNat32 id) {
  // The id may be any value, including zero or one that belongs to another module; the range tests
  // turn it into a null entry, so callers need not check the range beforehand.
  const SiPublic *p = find(id);
  // An unknown id yields a null pointer and no diagnostic or status, so the caller has to test the
  // result before calling through it and choose its own error answer. A pointer that is not null
  // still has to be cast to the true signature of the function first.
  return p ? p->function : nullptr;
}

// The text counterpart of the function lookup. Both go through the same entry, so for a given id
// the name always belongs to the function that the other call returns: 0x50608 is offset 24 in
// kRun4 and gives "KiPipelineNoLightingEnd" here and that function's address there. There is no
// search in the other direction, from a name to an id.
const char *ks_si_public_name(KtNat32 id) {
  // Repeats the search instead of sharing a result with the function lookup; nothing is cached
  // between calls, so the two may be called in any order, or one without the other.
  const SiPublic *p = find(id);
  // The string is the literal held in the table, not a copy, so it must not be freed and stays
  // readable after the call. An id without an entry gives null and not an empty string; code that
  // prints the name must handle that case, since passing null to a string format is undefined
  // behaviour.
  return p ? p->name : nullptr;
}
