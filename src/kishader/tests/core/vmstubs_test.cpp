// The shading module's bytecode stubs: registered in the order of its list of public
// functions, each once, the internal ones after them; none without a bytecode machine.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ki_environment.h"
#include "ki_fake_vm.h"
#include "shading_test.h"

namespace {

// The public functions in their registration order; those built so far register.
const std::vector<std::string> kOrder = {
    "KiLightIrradianceAtPoint", "KiLightGroupReferenceCopy", "KiLightGroupReferenceRemove",
    "KiLightGroupReferenceAppend", "KiLightGroupReferenceDestroy", "KiLightGroupReferenceListCreate",
    "KiLightGroupReferenceCreate", "KiLightGroupListGet", "KiLightGroupListSet",
    "KiShadingInitialiseLightsFromLightGroup", "KiLightGroupGetArg", "KiLightGroupSetArg", "KiLightGroupGetId",
    "KiLightGroupSetId", "KiLightGroupGetLights", "KiLightGroupAddLights", "KiLightGroupDestroy",
    "KiLightGroupCopy", "KiLightGroupCreate", "KiReflectanceClassGetMethod", "KiReflectanceClassSetMethod",
    "KiReflectanceClassSetData", "KiReflectanceClassGetData", "KiReflectanceClassGetId",
    "KiReflectanceClassThreadData", "KiReflectanceClassFindById", "KiReflectanceClassGetNextId",
    "KiReflectanceClassDestroy", "KiReflectanceClassCreate", "KiMaterialPluginLightGetData",
    "KiMaterialPluginLightSetData", "KiMaterialPluginLightListGet", "KiMaterialPluginLightIsAttached",
    "KiMaterialPluginLightDetach", "KiMaterialPluginLightAttach", "KiShadingPluginLightListSet",
    "KiShadingPluginLightListGet", "KiShadingPluginLightIsRegistered", "KiShadingPluginLightUnregister",
    "KiShadingPluginLightRegisterAsFirst", "KiShadingPluginLightRegister", "KiShadingPluginLightCallBackGet",
    "KiShadingPluginLightCallBackSet", "KiShadingPluginLightGetData", "KiShadingPluginLightSetData",
    "KiShadingPluginLightDestroy", "KiShadingPluginLightCreate", "KiPluginLightListRemove",
    "KiPluginLightListCopy", "KiPluginLightReferenceCopy", "KiPluginLightReferenceRemove",
    "KiPluginLightReferenceAppend", "KiPluginLightReferenceGetNext", "KiPluginLightReferenceSetNext",
    "KiPluginLightReferenceGetLight", "KiPluginLightReferenceSetLight", "KiPluginLightListDestroy",
    "KiPluginLightReferenceDestroy", "KiPluginLightReferenceCreate", "KiLightConfinedDistantIlluminateRay",
    "KiLightDistantIlluminateRay", "KiLightSpotIlluminateRay", "KiLightOmniIlluminateRay",
    "KiLightGenericRayDataDestroy", "KiLightGenericRayDataCreate", "KiLightIlluminateRay",
    "KiLightRayDataDestroy", "KiLightRayDataCreate", "KiRayClipToSphere", "KiRayClipToCone",
    "KiRayClipToBounds", "KiLightMediumShaderDensity", "KiLightMediumDestroy", "KiLightMediumCreate",
    "KiLightDistantEvaluateColour", "KiLightPointEvaluateColour", "KiLightApproximateHardShadow",
    "KiLightEvaluateTransparentHardShadow", "KiLightEvaluateTransparentSoftShadow",
    "KiLightEvaluateHardShadow", "KiLightEvaluateSoftShadow", "KiLightPointToPointTransparentHardShadow",
    "KiLightPointToPointHardShadow", "KiLightGetShadowDistance", "KiLightPointToPointSoftShadow",
    "KiLightShadowMapDestroy", "KiLightAreaShadowMapValidate", "KiLightAreaShadowMapCreate",
    "KiLightOrthoShadowMapValidate", "KiLightClippedOrthoShadowMapValidate", "KiLightOrthoShadowMapCreate",
    "KiLightClippedOrthoShadowMapCreate", "KiLightDistantShadowMapValidate", "KiLightDistantShadowMapCreate",
    "KiLightOmniShadowMapValidate", "KiLightOmniShadowMapCreate", "KiLightSpotShadowMapValidate",
    "KiLightClippedSpotShadowMapValidate", "KiLightSpotShadowMapCreate", "KiLightClippedSpotShadowMapCreate",
    "KiLightShadowMapGetValid", "KiLightShadowMapSetValid", "KiLightCalculateShadowType",
    "KiLightCalculateUpVector", "KiLightCalculateScreen", "KiLightShadowMapSetSampling",
    "KiLightSampleListCreate", "KiLightSampleVisibleListCreate", "KiLightSampleVisibleRemove",
    "KiLightSampleVisibleAppend", "KiLightSampleReferenceRemove", "KiLightSampleReferenceAppend",
    "KiLightSampleReferenceDestroy", "KiLightSampleReferenceCreate", "KiLightSampleCopy",
    "KiLightSampleDestroy", "KiLightSampleCreate", "KiLightContextDestroy", "KiLightContextFill",
    "KiLightContextCreate", "KiLightSetFallOffData", "KiLightGetFallOffData", "KiLightSetMethod",
    "KiLightGetMethod", "KiLightAliasGetLight", "KiLightAliasDestroy", "KiLightAliasCreate",
    "KiLightGenericLightInitialise", "KiLightGenericLightDestroy", "KiLightGenericLightCreate",
    "KiShadingGetVisibleSamples", "KiLightIlluminatePoint", "KiGenericReflectanceTerm",
    "KiLightShadingTerminate", "KiLightShadingInitialise", "KiLightShadingThreadEnd",
    "KiLightShadingThreadBegin", "KiLightShadingEnd", "KiLightShadingBegin", "KiLightSampleReferenceGetSample",
    "KiLightSampleReferenceSetSample", "KiLightSampleReferenceGetNext", "KiLightSampleReferenceSetNext",
    "KiLightMediumGetBounds", "KiLightMediumSetBounds", "KiLightMediumGetColour", "KiLightMediumSetColour",
    "KiLightMediumGetShadows", "KiLightMediumSetShadows", "KiLightMediumGetAttenuation",
    "KiLightMediumSetAttenuation", "KiLightMediumGetDensity", "KiLightMediumSetDensity",
    "KiLightMediumGetDensityData", "KiLightMediumSetDensityData", "KiLightMediumGetPhaseData",
    "KiLightMediumSetPhaseData", "KiLightMediumGetType", "KiLightMediumSetType",
    "KiPointLightContextSetSourceIntensity", "KiPointLightContextGetSourceIntensity",
    "KiPointLightContextNormalise", "KiPointLightContextEvaluatePoint", "KiPointLightContextGetDirection",
    "KiPointLightContextSetDirection", "KiPointLightContextGetSample", "KiLightContextIsEyeRay",
    "KiLightContextIsVolume", "KiLightContextIsPointSource", "KiLightContextGetData", "KiLightContextSetData",
    "KiLightContextGetSamples", "KiLightContextSetSamples", "KiLightContextGetVis", "KiLightContextSetVis",
    "KiLightContextGetVisType", "KiLightContextSetVisType", "KiLightContextGetNormal",
    "KiLightContextSetNormal", "KiLightContextGetPoint", "KiLightContextSetPoint", "KiLightContextGetPoly",
    "KiLightContextSetPoly", "KiLightContextGetPrimitive", "KiLightContextSetPrimitive",
    "KiLightContextGetShadows", "KiLightContextSetShadows", "KiLightContextGetLight",
    "KiLightSampleVisibleCreate", "KiLightSampleVisibleSetNext", "KiLightSampleVisibleGetNext",
    "KiLightSampleGetData", "KiLightSampleSetData", "KiLightSampleGetAverageFilter",
    "KiLightSampleSetAverageFilter", "KiLightSampleGetFilter", "KiLightSampleSetFilter",
    "KiLightSampleGetVisibility", "KiLightSampleSetVisibility", "KiLightSampleGetFF", "KiLightSampleSetFF",
    "KiLightSampleGetCo", "KiLightSampleSetCo", "KiLightSampleGetLdotN", "KiLightSampleSetLdotN",
    "KiLightSampleGetOneOverModL", "KiLightSampleSetOneOverModL", "KiLightSampleGetModLSquared",
    "KiLightSampleSetModLSquared", "KiLightSampleGetModL", "KiLightSampleSetModL", "KiLightSampleGetL",
    "KiLightSampleSetL", "KiLightSampleGetCl", "KiLightSampleSetCl", "KiLightSampleGetContext",
    "KiLightSampleSetContext", "KiLightSampleGetNextBrother", "KiLightSampleSetNextBrother",
    "KiLightSampleGetFirstChild", "KiLightSampleSetFirstChild", "KiLightSampleGetParent",
    "KiLightSampleSetParent", "KiPointLightContextEvaluateFallOff", "KiPointLightContextCreate",
    "KiLightSetPostProcess", "KiLightGetPostProcess", "KiLightSetScattering", "KiLightGetScattering",
    "KiLightSetSamples", "KiLightGetSamples", "KiLightGetActualColour", "KiLightGetInstanceData",
    "KiLightSetInstanceData", "KiLightGetRayData", "KiLightSetRayData", "KiLightGetRenderData",
    "KiLightSetRenderData", "KiLightGetShadowData", "KiLightSetShadowData", "KiLightGetFallOff",
    "KiLightSetFallOff", "KiLightGetShadowAcceleration", "KiLightSetShadowAcceleration",
    "KiLightGetShadowTransparency", "KiLightSetShadowTransparency", "KiLightGetShadowType",
    "KiLightSetShadowType", "KiLightGetShadows", "KiLightSetShadows", "KiLightGetLightGroup",
    "KiLightGetShader", "KiLightSetShader", "KiLightGetResultType", "KiLightSetResultType",
    "KiLightGetSubType", "KiLightGetType", "KiLightGetArgsValid", "KiLightSetArgsValid", "KiAAContextScnReset",
    "KiAAContextPwReset", "KiAAContextStReset", "KiAAContextPolygonInitialise", "KiAAContextVertexShadeEnd",
    "KiAAContextVertexShadeBegin", "KiAAContextTermThread", "KiAAContextInitThread", "KiAAContextFilteringEnd",
    "KiAAContextFilteringBegin", "KiAAContextSecondaryRayEnd", "KiAAContextSecondaryRayBegin",
    "KiAAContextRefractedRayEnd", "KiAAContextRefractedRayBegin", "KiAAContextReflectedRayEnd",
    "KiAAContextReflectedRayBegin", "KiAAContextShadowEnd", "KiAAContextShadowBegin", "KiAAContextLightsEnd",
    "KiAAContextLightsBegin", "KiAAContextBackSampleEnd", "KiAAContextBackSampleBegin",
    "KiAAContextFrontSampleEnd", "KiAAContextFrontSampleBegin", "KiAAContextGetSPPCoordsPwN",
    "KiAAContextGetSPPCoordsPw", "KiAAContextGetSPPCoordsP", "KiAAContextGetDecomposedSTArea",
    "KiAAContextGetPPAreaPoly", "KiAAContextGetSTAreaPoly", "KiAAContextViewReset", "KiAAContextSTReset",
    "KiAAContextPReset", "KiAAContextUpdateForShadowTest", "KiAAContextUpdateForUndefSecondaryRay",
    "KiAAContextUpdateForRefractedRay", "KiAAContextUpdateForReflectedRay", "KiAAContextUpdateForFiltering",
    "KiAAContextSetForScreenSample", "KiAAContextPop", "KiAAContextPush", "KiAAContextGetEnabled",
    "KiAAContextSetEnabled", "KiAAContextSet", "KiAAContextGet", "KiAAContextSetDefaults",
    "KiAAContextGetShadingContext", "KiAAContextSetShadingContext", "KiAAContextSetSoftness",
    "KiAAContextSTSetArg", "KiAAContextPPSetArg", "KiAAContextSTGetArg", "KiAAContextPPGetArg",
    "KiAAContextSTConfigure", "KiAAContextPPConfigure", "KiAAContextCopy", "KiAAContextDestroy",
    "KiAAContextCreate", "KiShaderGetGlobals", "KiShaderGlobalGetOffset", "KiBumpGetSourceImage",
    "KiTextureGetSourceImage", "KiTextureInfoGet", "KiTextureInfoSet", "KiTextureInfoDestroy",
    "KiTextureInfoCreate", "KiPipelineGetVertexData", "KiPipelineSetVertexData",
    "KiPipelineInitialiseTransparency", "KiPipelineExecuteMaterialTextureSpace",
    "KiPipelineExecuteReflectance", "KiPipelineExecuteForeground", "KiPipelineExecuteTransparency",
    "KiPipelineExecuteTextureSpace", "KiPipelineExecuteDisplacement", "KiPipelineExecuteColour",
    "KiPipelineHasTransparency", "KiPipelineNoLightingEnd", "KiPipelineEnd", "KiPipelineNoLightingBegin",
    "KiPipelineBegin", "KiShaderPrepareVertex", "KiShadingEvalPatchColour", "KiTextureDataSize",
    "KiTextureDataIsLinked", "KiTextureDataLink", "KiTextureDataFree", "KiTextureDataUnlink",
    "KiTextureDataGet", "KiShadingSTRangeExtended", "KiShadingSTRange", "KiModelStateObjectGetItem",
    "KiModelStateObjectSetItem", "KiModelStateObjectSetClassId", "KiModelStateObjectGetClassId",
    "KiModelStateObjectSetId", "KiModelStateObjectGetId", "KiModelStateObjectGetCallBack",
    "KiModelStateObjectSetCallBack", "KiModelStateObjectDestroyInstance", "KiModelStateObjectCreateInstance",
    "KiModelStateClassGetObject", "KiModelStateClassRemoveObject", "KiModelStateClassAddObject",
    "KiModelStateClassSetInstanceId", "KiModelStateClassGetInstanceId", "KiModelStateClassGetNextObject",
    "KiModelStateClassGetFirstObject", "KiModelStateClassSetId", "KiModelStateClassGetId",
    "KiModelStateClassGetCallBack", "KiModelStateClassSetCallBack", "KiModelStateClassDestroyInstance",
    "KiModelStateClassDestroy", "KiModelStateClassCreateInstance", "KiModelStateClassCreate",
    "KiModelStateGetClass", "KiModelStateRemoveClass", "KiModelStateAddClass", "KiModelStateGetNextClass",
    "KiModelStateGetFirstClass", "KiModelStateClassSetObjectSize", "KiModelStateClassGetObjectSize",
    "KiModelStateMemory", "KiModelStateSetId", "KiModelStateGetId", "KiModelStateGetCallBack",
    "KiModelStateSetCallBack", "KiModelStateEnquire", "KiModelStateUpdate", "KiModelStateCompare",
    "KiModelStateStore", "KiModelStateDestroy", "KiModelStateCreate", "KiPixelSaturationValue",
    "KiEventSignal", "KiEventHandlerUnregister", "KiEventHandlerRegister", "KiEventHandlerDestructorSet",
    "KiEventHandlerDataGet", "KiEventHandlerCallBackGet", "KiEventHandlerDataSet", "KiEventHandlerCallBackSet",
    "KiEventHandlerDestroy", "KiEventHandlerCreate", "KiShadowMapToImage", "KiTextureSpace2DFilter",
    "KiTextureSpace2DTransform", "KiTextureSpace2DGetArg", "KiTextureSpace2DSetArg", "KiTextureSpace2DReset",
    "KiTextureSpace2DCopy", "KiTextureSpace2DDestroy", "KiTextureSpace2DCreate", "KiSolidPatternSampleAreaPw",
    "KiSolidPatternSamplePointPw", "KiPatternSampleArea", "KiPatternSamplePoint", "KiPatternGetArg",
    "KiPatternSetArg", "KiPatternReset", "KiPatternCopy", "KiPatternDestroy", "KiPatternCreate",
    "KiPixelPrimitiveGet", "KiPixelPolygonGet", "KiPixelPolygonAvailable", "KiTexturePropertyGet",
    "KiTexturePropertySet", "KiShaderEvaluateShadeableColour", "KiShaderLazyEvaluateShadeableColour",
    "KiPrimitiveGetTextureSpace", "KiPrimitiveSetTextureSpace", "KiPrimitiveGetMaterial",
    "KiPrimitiveSetMaterial", "KiBumpSampleArea", "KiBumpSamplePoint", "KiBumpDestroy", "KiBumpTileRead",
    "KiBumpRead", "KiBumpTileCreate", "KiBumpCreate", "KiTextureCachePurge", "KiTextureToImage",
    "KiTextureSampleArea", "KiTextureSamplePoint", "KiTextureDestroy", "KiTextureRead", "KiTextureCreate",
    "KiSurfaceCurvature", "KiAASampleGlobalEnvironment", "KiAAEnvironmentSample", "KiSampleGlobalEnvironment",
    "KiEnvironmentSample", "KiRayTraceAlpha", "KiRayTraceReflected", "KiRayTraceRefracted", "KiRayTrace",
    "KiTranslucentTerm", "KiShadowTerm", "KiSpecularTermWithNormal", "KiDiffuseTermWithNormal",
    "KiFresnelReflectCoeff", "KiSpecularDiffuseSchlickTerm", "KiMicroFacetSchlick",
    "KiSpecularSolidFresnelTerm", "KiSpecularFresnelTerm", "KiSpecularSolidTerm", "KiSpecularTerm",
    "KiPhongTerm", "KiDiffuseTerm", "KiAmbientTerm", "KiSpecularSolidFresnelScatter",
    "KiSpecularFresnelScatter", "KiSpecularSolidScatter", "KiSpecularScatter", "KiDiffuseScatter",
    "KiReverseNormals", "KiClampNormal", "KiCalculateNormal3DBytecode", "KiCalculateNormal2DBytecode",
    "KiCalculateNormal3D", "KiCalculateNormal2D", "KiFresnelSolidReflect", "KiFresnelReflect", "KiRefract",
    "KiReflect", "KiSplinePoint", "KiSplineColour", "KiSplineFloat", "KiRectWaveIntegration", "KiSmoothStep",
    "KiTurbulence3SparseConv", "KiNoise3SparseConv", "KiTurbulence2SparseConv", "KiNoise2SparseConv",
    "KiTurbulence1SparseConv", "KiNoise1SparseConv", "KiTurbulence3Perlin", "KiNoise3Perlin",
    "KiTurbulence2Perlin", "KiNoise2Perlin", "KiTurbulence1Perlin", "KiNoise1Perlin", "KiTurbulence3Classic",
    "KiNoise3Classic", "KiTurbulence2Classic", "KiNoise2Classic", "KiTurbulence1Classic", "KiNoise1Classic",
    "KiTurbulence3", "KiNoise3", "KiTurbulence2", "KiNoise2", "KiTurbulence1", "KiNoise1",
    "KiShadeRandomDouble", "KiShadeRandomFloat", "KiShadeRandomInitialise", "KiShadeContextSetBi",
    "KiShadeContextGetBi", "KiShadeContextSetBo", "KiShadeContextGetBo", "KiShadeContextSetFHeight",
    "KiShadeContextGetFHeight", "KiShadeContextSetFWidth", "KiShadeContextGetFWidth", "KiShadeContextSetYf",
    "KiShadeContextGetYf", "KiShadeContextSetXf", "KiShadeContextGetXf", "KiShadeContextSetKMax",
    "KiShadeContextGetKMax", "KiShadeContextSetKMin", "KiShadeContextGetKMin", "KiShadeContextSetKAbs",
    "KiShadeContextGetKAbs", "KiShadeContextSetKMean", "KiShadeContextGetKMean", "KiShadeContextSetKGauss",
    "KiShadeContextGetKGauss", "KiShadeContextSetSpecularPower", "KiShadeContextGetSpecularPower",
    "KiShadeContextSetPhongPower", "KiShadeContextGetPhongPower", "KiShadeContextSetDt", "KiShadeContextGetDt",
    "KiShadeContextSetDs", "KiShadeContextGetDs", "KiShadeContextSetDv", "KiShadeContextGetDv",
    "KiShadeContextSetDu", "KiShadeContextGetDu", "KiShadeContextSetdPdv", "KiShadeContextGetdPdv",
    "KiShadeContextSetdPdu", "KiShadeContextGetdPdu", "KiShadeContextGetV", "KiShadeContextSetV",
    "KiShadeContextGetU", "KiShadeContextSetU", "KiShadeContextSetAlpha", "KiShadeContextGetAlpha",
    "KiShadeContextSetReverse", "KiShadeContextGetReverse", "KiShadeContextSetYp", "KiShadeContextGetYp",
    "KiShadeContextSetXp", "KiShadeContextGetXp", "KiShadeContextSetYi", "KiShadeContextGetYi",
    "KiShadeContextSetXi", "KiShadeContextGetXi", "KiShadeContextSetdPdt", "KiShadeContextGetdPdt",
    "KiShadeContextSetdPds", "KiShadeContextGetdPds", "KiShadeContextSetE", "KiShadeContextGetE",
    "KiShadeContextSetTo", "KiShadeContextGetTo", "KiShadeContextSetTi", "KiShadeContextGetTi",
    "KiShadeContextSetCb", "KiShadeContextGetCb", "KiShadeContextSetCi", "KiShadeContextGetCi",
    "KiShadeContextSetT", "KiShadeContextGetT", "KiShadeContextSetS", "KiShadeContextGetS",
    "KiShadeContextSetModI", "KiShadeContextGetModI", "KiShadeContextSetI", "KiShadeContextGetI",
    "KiShadeContextSetCo", "KiShadeContextGetCo", "KiShadeContextSetN", "KiShadeContextGetN",
    "KiShadeContextGetDisplacedN", "KiShadeContextSetNg", "KiShadeContextGetNg", "KiShadeContextSetUnitI",
    "KiShadeContextGetUnitI", "KiShadeContextSetP", "KiShadeContextGetP", "KiShadeContextSetPw",
    "KiShadeContextGetPw", "KiShadeContextSetYo", "KiShadeContextGetYo", "KiShadeContextSetXo",
    "KiShadeContextGetXo", "KiShadeContextSetVert", "KiShadeContextGetVert", "KiShadeContextSetPrim",
    "KiShadeContextGetPrim", "KiShadeContextPointInTexturePolygon", "KiShadeContextPointInWorldPolygon",
    "KiShadeContextPointInOffsetPolygon", "KiShadeContextPolygonDestroy", "KiShadeContextSetTexValid",
    "KiShadeContextClear", "KiShadeContextPolygonCreate", "KiShadeContextReferenceDestroy",
    "KiShadeContextReferenceCreate", "KiShadeContextDestroy", "KiShadeContextCreate", "KiShaderContextGetNi",
    "KiShaderContextGetsample_type", "KiShaderContextGetglob_kt", "KiShaderContextGetinside_shadow",
    "KiShaderContextGetinside_solid", "KiShaderContextGetBo", "KiShaderContextGetBi",
    "KiShaderContextGetFheight", "KiShaderContextGetFwidth", "KiShaderContextGetyf", "KiShaderContextGetxf",
    "KiShaderContextGetkmax", "KiShaderContextGetkmin", "KiShaderContextGetkabs", "KiShaderContextGetkmean",
    "KiShaderContextGetkgauss", "KiShaderContextGetspecular_power", "KiShaderContextGetphong_power",
    "KiShaderContextGetdt", "KiShaderContextGetds", "KiShaderContextGetdv", "KiShaderContextGetdu",
    "KiShaderContextGetdPdv", "KiShaderContextGetdPdu", "KiShaderContextGetv", "KiShaderContextGetu",
    "KiShaderContextGetalpha", "KiShaderContextGetreverse", "KiShaderContextGetmodI",
    "KiShaderContextGetunitI", "KiShaderContextGetyp", "KiShaderContextGetxp", "KiShaderContextGetys",
    "KiShaderContextGetxs", "KiShaderContextGetyi", "KiShaderContextGetxi", "KiShaderContextGetdPdt",
    "KiShaderContextGetdPds", "KiShaderContextGett", "KiShaderContextGets", "KiShaderContextGetI",
    "KiShaderContextGetN", "KiShaderContextGetNg", "KiShaderContextGetE", "KiShaderContextGetP",
    "KiShaderContextGetPw", "KiShaderContextGetTo", "KiShaderContextGetTi", "KiShaderContextGetCb",
    "KiShaderContextGetCo", "KiShaderContextGetCi", "KiShaderPopEnvironment", "KiShaderPushEnvironment",
    "KiShaderFindGlobalAddress", "KiShaderFindGlobalOffset", "KiShaderAddGlobal", "KiShaderGetImage",
    "KiMaterialGetFlags", "KiMaterialGetWrappedResolution", "KiShaderGetWrappedResolution",
    "KiShaderEvaluateInverseTone", "KiShaderEvaluateTone", "KiShaderEvaluateAll",
    "KiShaderEvaluateTextureCoordinates", "KiShaderEvaluateBackground", "KiShaderEvaluateTransparency",
    "KiShaderEvaluateColour", "KiShaderGetAverageBackground", "KiShaderGetAverageTransparency",
    "KiShaderGetAverageColour", "KiShaderCreateBackgroundTextureMap", "KiShaderCreateTransparencyTextureMap",
    "KiShaderCreateColourTextureMap", "KiShadingRequiresUVGlobals", "KiScanSampleMethod",
    "KiApplyVertexShading", "KiEmptyPixelShade", "KiEyeRayShade", "KiRayShade", "KiEyeVertexShade",
    "KiVertexShade", "KiShaderExecute", "KiShadingSetMethod", "KiShadingInitialisePoint",
    "KiShadingInitialisePolygon", "KiShadingInitLightsShadingPoint", "KiShadingTerminateLights",
    "KiShadingInitialiseLights", "KiShadingTerminateThread", "KiShadingInitialiseThread",
    "KiShadingTerminateImage", "KiShadingInitialiseImage", "KiEnvironmentTimestampGet", "KiEnvironmentSave",
    "KiEnvironmentCreateFromInterface", "KiEnvironmentCreate", "KiEnvironmentDetectMapType",
    "KiEnvironmentDestroy", "KiEnvironmentGet", "KiEnvironmentSet", "KiEnvironmentCreateFixedAngular",
    "KiEnvironmentCreateAngular", "KiEnvironmentCreateFixedLatitudeLongitude",
    "KiEnvironmentCreateLatitudeLongitude", "KiEnvironmentCreateSphere",
    "KiEnvironmentCreateFixedHorizontalCross", "KiEnvironmentCreateFixedVerticalStrip",
    "KiEnvironmentCreateFixedCross", "KiEnvironmentCreateFixedCube", "KiEnvironmentCreateVerticalStrip",
    "KiEnvironmentCreateHorizontalCross", "KiEnvironmentCreateCross", "KiEnvironmentCreateCube",
    "KiInterfaceUpdateEnvironment", "KiInterfaceGetEnvironment", "KiEnvironmentRenderInfiniteCube",
    "KiEnvironmentRenderCube", "KiToneListAutoSetup", "KiInverseToneShade", "KiToneShade",
    "KiToneInverseListGet", "KiToneListGet", "KiToneListSet", "KiForegroundGet", "KiForegroundSet",
    "KiBackgroundGet", "KiBackgroundSet", "KiLightExtendedInverseFallOff", "KiLightExtendedFallOff",
    "KiLightInverseFallOff", "KiLightFallOff", "KiShadowBoundsReset", "KiShadowBoundsGet", "KiShadowBoundsSet",
    "KiLightGetIntensity", "KiLightGetPrimitive", "KiLightEvaluatePower", "KiLightSampleShadow",
    "KiLightListDestroyShadows", "KiLightListCreateShadows", "KiLightDestroyShadow", "KiLightCreateShadow",
    "KiLightListGet", "KiLightListSet", "KiShaderListCreate", "KiShaderReferenceCopy",
    "KiShaderReferenceRemove", "KiShaderReferenceAppend", "KiShaderReferenceDestroy",
    "KiShaderReferenceCreate", "KiMaterialGetName", "KiMaterialSupportsPatchProps", "KiMaterialGetId",
    "KiMaterialSetId", "KiMaterialSpecularTransmission", "KiMaterialDiffuseReflectance",
    "KiMaterialGetGenericPtr", "KiMaterialSetGenericPtr", "KiMaterialSetColour", "KiMaterialGetAverageColour",
    "KiMaterialGetShader", "KiMaterialSetShaderByPrototype", "KiMaterialSetShader",
    "KiMaterialGetTextureSpace", "KiMaterialSetTextureSpace", "KiMaterialDecrementReferenceCount",
    "KiMaterialIncrementReferenceCount", "KiMaterialReset", "KiMaterialIsOpaque", "KiMaterialCompare",
    "KiMaterialDestroy", "KiMaterialCopy", "KiMaterialCreate", "KiStringTableRead", "KiStringTableCreate",
    "KiShaderGlobalsReset", "KiEntryShader", "KiShadeContextReferenceGetNext",
    "KiShadeContextReferenceSetNext", "KiShadeContextReferenceGetShade", "KiShadeContextReferenceSetShade",
    "KiShaderReferenceGetNext", "KiShaderReferenceSetNext", "KiShaderReferenceGetShader",
    "KiShaderReferenceSetShader", "KsEnvironmentIsHDRI", "KiImageSetColourPixel", "KiLightGenericIlluminateRay",
};

// A kernel with a fake bytecode machine among its modules, started by the constructor. The members
// are built before the constructor body runs, so vm.entry() can be installed there. Anything that
// has to be arranged on the machine before the start cannot use this type, which is why the
// failure test at the end installs its modules by hand.
struct WithMachine : kitest::KernelUp {
  WithMachine() {
    // The shading module goes in last, after the machine and the modules before it. shading_names
    // relies on this: it takes everything from the first shading name to the end as the shading
    // module's, so a module registering later would have its names counted too.
    KiInstallModule(KiEntryMemory);
    KiInstallModule(vm.entry());
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    // A constructor cannot use the ASSERT macros, which return from the function, so the status is
    // kept for the test to check before it relies on the stubs.
    start_status = KiSystemStart();
  }
  // Records the stub names in the order they are registered and hands out a stub by its name, so
  // the tests can check the order and also call what was registered.
  kitest::FakeVirtualMachine vm;
  KtStatus start_status = 0;
};

// The names the shading module registered, in order: from its first built one on.
std::vector<std::string> shading_names(const kitest::FakeVirtualMachine &vm) {
  // Keeps the list in a local so that both iterators come from the same vector. Names in front of
  // the first shading one belong to modules installed earlier and are dropped.
  const std::vector<std::string> all = vm.names();
  auto at = std::find(all.begin(), all.end(), "KiLightIrradianceAtPoint");
  // If the first name was not registered, the search ends at all.end() and the result is empty;
  // the caller checks for that before it looks at the order.
  return std::vector<std::string>(at, all.end());
}

// Checks the names first and then calls a few stubs. The names are split into a public part, which
// has to follow kOrder, and a tail of three internal ones. The calls cover the ways a result comes
// back: a status in the result record, a value written through a pointer argument, a float and a
// new object.
TEST(ShadingStubs, RegisterInTheListsOrderEachOnce) {
  WithMachine k;
  // Looks at one bit of the status, the bit that AFailedRegistrationIsMadeAgainInFull finds set
  // when a stub is refused during the start. Other bits do not stop this test.
  ASSERT_EQ(k.start_status & 2u, 0u);
  // Two updates follow the start to show that registration is not repeated. If either one
  // registered the stubs again, the names would appear twice in the machine's list and the count
  // of each name below would be 2 instead of 1.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  const std::vector<std::string> got = shading_names(k.vm);
  ASSERT_FALSE(got.empty());
  // These names are not looked up in kOrder. They are compared as a block, so their order among
  // themselves counts as well as their place at the end.
  const std::vector<std::string> internal = {"KsSpecularScatterIntegral", "KsEnvironmentCreate", "KsBackgroundSampleEnvironment"};
  // Makes the iterator subtraction in the next check valid, as it steps back three places from the
  // end, and asks for at least one public name in front of the internal ones.
  ASSERT_GT(got.size(), internal.size());
  EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(internal.size()), got.end()), internal)
      << "the internal ones come last";
  // The public ones follow the list: each once, in its order.
  std::map<std::string, size_t> place;
  // Turns the list round, from name to position, so that the order can be checked with one look-up
  // per registered name.
  for (size_t i = 0; i < kOrder.size(); ++i) place[kOrder[i]] = i;
  size_t last = 0;
  std::map<std::string, int> times;
  // Adding on the left avoids an unsigned subtraction and stops the loop before the internal tail.
  // With 770 names and 3 internal ones, i runs from 0 to 766, which makes 767 public names.
  for (size_t i = 0; i + internal.size() < got.size(); ++i) {
    // Has to come before place[got[i]] is read: the index operator would add an unknown name with
    // position 0, and the failure would then look like one of order.
    ASSERT_TRUE(place.count(got[i])) << got[i];
    // Positions may skip but not go back: 0 then 2 passes although the name at 1 is not
    // registered, while 2 then 1 fails. Equal positions pass here too, so a name registered twice
    // in a row is left for the count below to catch.
    EXPECT_GE(place[got[i]], last) << got[i];
    last = place[got[i]];
    ++times[got[i]];
  }
  // Catches what the order check lets through, a name that appears again directly after itself.
  for (const auto &[name, n] : times) EXPECT_EQ(n, 1) << name;
  // The order check accepts gaps, so a stub that dropped out would go unnoticed without this
  // number. It counts the distinct public names and has to change whenever a public stub is added
  // or removed.
  EXPECT_EQ(times.size(), 767u);
  // Names picked from different parts of the list, so that a missing one is reported by name and
  // not just as a wrong total. The loop must stay after the size check, because times[name] adds
  // an entry with 0 when the name is absent.
  for (const char *name : {"KiEntryShader", "KiShaderContextGetys", "KiShaderContextGetCi", "KiShaderExecute",
                           "KiMaterialCreate", "KiShadingInitialiseImage", "KiLightGetShader",
                           "KiLightMediumGetColour", "KsEnvironmentIsHDRI", "KiImageSetColourPixel",
                           "KiLightGenericIlluminateRay"})
    EXPECT_EQ(times[name], 1) << name;
  // The context's own record that the stubs are registered; the failure test below shows it
  // staying 0 when one of them is refused.
  EXPECT_EQ(shadetest::context()->vm_stubs_registered, 1u);
  // KiEntryShader answers through its stub as it does directly.
  KtNativeStub entry = k.vm.stub("KiEntryShader");
  ASSERT_NE(entry, nullptr);
  _data out = ki::data_none();
  // The second argument is the address of out, so the answer arrives there and r carries the
  // function's status.
  _data args[2] = {ki::data_nat32(4), ki::data_ptr(&out)};
  _data r = ki::data_none();
  EXPECT_EQ(entry(args, 2, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(out.value.nat32, 5u) << "module 5";
  // The environment's question answers through its stub as it does directly.
  KtNativeStub hdri = k.vm.stub("KsEnvironmentIsHDRI");
  ASSERT_NE(hdri, nullptr);
  KtBoolean flag = 7;
  _data hdri_args[2] = {ki::data_ptr(nullptr), ki::data_ptr(&flag)};
  // The stub returns 0 because the call was made, even though the function refuses the null map.
  // That refusal is in r.value.nat32, so a caller that looks at the return value alone would miss
  // it.
  EXPECT_EQ(hdri(hdri_args, 2, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(r.value.nat32, KI_STATUS_BAD_ARG) << "no map";
  // So do the texture functions.
  KtNativeStub size = k.vm.stub("KiTextureDataSize");
  ASSERT_NE(size, nullptr);
  // Starts at 0 so that the comparison with 123 fails if the stub does not write through the
  // pointer.
  KtNat32 bytes = 0;
  // Four numbers go in by value and the fifth record holds the address for the result. The size is
  // therefore read from bytes and not from r, and a wrong order or number of arguments in the stub
  // would show up in it.
  _data size_args[5] = {ki::data_nat32(4), ki::data_nat32(4), ki::data_nat32(3), ki::data_nat32(1), ki::data_ptr(&bytes)};
  EXPECT_EQ(size(size_args, 5, &r), 0u);
  EXPECT_EQ(bytes, 123u);
  // Noise passes its arguments through and returns the float.
  KtNativeStub noise = k.vm.stub("KiNoise3Perlin");
  ASSERT_NE(noise, nullptr);
  const KtPoint p{0.25f, 0.5f, 0.75f};
  // The point goes in by address, so p has to stay alive until the call returns.
  _data noise_args[1] = {ki::data_ptr(&p)};
  EXPECT_EQ(noise(noise_args, 1, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_FLOAT});
  // Compared for exact equality with a direct call: the stub should pass the same point to the
  // same function, so there is no rounding to allow for.
  EXPECT_EQ(r.value.flt, KiNoise3Perlin(&p));
  KtNativeStub turbulence = k.vm.stub("KiTurbulence1Classic");
  ASSERT_NE(turbulence, nullptr);
  // Here both arguments travel by value, a double and an integer. This checks that the stub reads
  // each from the right member of its record, where the noise call above needed just a pointer.
  _data turbulence_args[2] = {ki::data_double(1.25), ki::data_nat32(3)};
  // r still holds the noise result at this point, so the comparison after the call depends on the
  // stub having replaced it.
  EXPECT_EQ(turbulence(turbulence_args, 2, &r), 0u);
  EXPECT_EQ(r.value.flt, KiTurbulence1Classic(1.25, 3));
  // And the pattern objects theirs.
  KtNativeStub create = k.vm.stub("KiPatternCreate");
  KtNativeStub destroy = k.vm.stub("KiPatternDestroy");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  // The function takes no arguments, so a null array with a count of 0 is a valid call. The new
  // object comes back as a pointer in the result record and belongs to the test from then on.
  EXPECT_EQ(create(nullptr, 0, &r), 0u);
  ASSERT_NE(r.value.ptr, nullptr);
  // Copies the pointer out of r first, because the destroy call uses the same record for its
  // result and overwrites the pointer with a status.
  _data destroy_args[1] = {ki::data_ptr(r.value.ptr)};
  EXPECT_EQ(destroy(destroy_args, 1, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(r.value.nat32, 0u);
}

// The three internal stubs: the scatter integral answers its status, the environment
// its new map, and the background lookup only its colour.
TEST(ShadingStubs, TheInternalStubsAnswerAsTheirFunctionsDo) {
  WithMachine k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  // This function hands back nothing but the colour, which it writes through its first argument,
  // so the test has to look at the colour and at an untouched kind of result separately.
  KtNativeStub lookup = k.vm.stub("KsBackgroundSampleEnvironment");
  ASSERT_NE(lookup, nullptr);
  // Starts at 9 so that black has to be written by the lookup. With a colour that began as 0, a
  // stub that did nothing would pass.
  KtColour colour{9, 9, 9};
  // Unlike the point given to the noise stub, these two are carried inside the records themselves.
  // The type is set by hand and the three floats are then copied into the value's bytes, so a stub
  // that expected an address here would read coordinates as a pointer.
  _data origin = ki::data_none(), direction = ki::data_none();
  origin.type = KI_TYPE_POINT;
  direction.type = KI_TYPE_VECTOR;
  const KtPoint o{0, 0, 0};
  const KtVector d{0, 0, 1};
  std::memcpy(origin.value.bytes, &o, sizeof o);
  std::memcpy(direction.value.bytes, &d, sizeof d);
  // The records stand in the order of the function's parameters: the colour to fill, a null
  // pointer, the origin, the direction and a double. The null second argument goes with the black
  // result expected below.
  _data args[5] = {ki::data_ptr(&colour), ki::data_ptr(nullptr), origin, direction, ki::data_double(0.01)};
  // Given a type and a value beforehand, so that finding KI_TYPE_NULL afterwards shows that the
  // stub cleared the record and did not just leave it alone.
  _data r = ki::data_nat32(7);
  EXPECT_EQ(lookup(args, 5, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_NULL}) << "no result";
  EXPECT_EQ(colour.r, 0.0f) << "black without an environment";
  EXPECT_EQ(colour.b, 0.0f);

  KtNativeStub create = k.vm.stub("KsEnvironmentCreate");
  ASSERT_NE(create, nullptr);
  // Reuses r, which the lookup left with the null type, so the pointer type and the address
  // checked next must both come from this call.
  EXPECT_EQ(create(nullptr, 0, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_POINTER});
  ASSERT_NE(r.value.ptr, nullptr);
  // The new map belongs to the caller, so the test destroys it. The status of 0 also shows that
  // the pointer in the record was a usable environment.
  EXPECT_EQ(KiEnvironmentDestroy(static_cast<KtEnvironment *>(r.value.ptr)), 0u);
}

// The module has to run without a bytecode machine as well. The plain test kernel installs none,
// and the test reaches the registration in two ways, through a system update and by a direct call.
// Both have to succeed without marking the stubs as registered.
TEST(ShadingStubs, WithoutAMachineUpdatesRegisterNothing) {
  shadetest::Kernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  // Having no machine is not an error here, so the status is 0 just as after a real registration.
  // The flag checked next is what tells the two cases apart.
  EXPECT_EQ(ks_si_register_all_vm_stubs(shadetest::context()), 0u);
  EXPECT_EQ(shadetest::context()->vm_stubs_registered, 0u);
}

// Follows one refused stub through the start and the next update. The start has to report the
// failure and leave the flag at 0, and the update then has to register the stubs from the
// beginning. The modules are installed here, in the same order as in WithMachine, because the
// failure must be arranged before the system starts.
TEST(ShadingStubs, AFailedRegistrationIsMadeAgainInFull) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  // Makes the machine refuse this name a single time, so the attempt during the start fails and
  // the one during the update can succeed. The name comes before KiEntryShader in kOrder, and the
  // count at the end depends on that.
  vm.fail_once("KiMaterialCreate");
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  // The same bit that the other tests require to be clear. The whole status is not compared, so
  // further bits may be set without failing the test.
  EXPECT_TRUE(KiSystemStart() & 2u);
  // One refused stub is enough to keep the flag at 0, although others were registered in the same
  // attempt. Setting it here would make the next update skip the registration.
  EXPECT_EQ(shadetest::context()->vm_stubs_registered, 0u);
  // The flag is still 0, so this update tries again; the machine has used up its one refusal and
  // the attempt goes through.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(shadetest::context()->vm_stubs_registered, 1u);
  int times = 0;
  // The comparison gives 0 or 1, so the sum is the number of times the name was registered. The
  // machine's list keeps repeats, which makes this count possible.
  for (const std::string &n : vm.names()) times += n == "KiEntryShader";
  // KiEntryShader comes after the refused name in the order, so the first of the two shows that
  // the failed attempt carried on to the end of the list. The second shows that the retry
  // registers again what had already been accepted. Stopping at the failure, or retrying just the
  // refused name, would give 1.
  EXPECT_EQ(times, 2);
  // A worker's copy made now has them registered.
  EXPECT_EQ(shadetest::on_worker([] { EXPECT_EQ(shadetest::context()->vm_stubs_registered, 1u); }), 0u);
}

}  // namespace
