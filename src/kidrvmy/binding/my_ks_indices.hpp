// The fixed shader-string-table indices, entity classes, variables and actions the
// binding addresses.
#ifndef KI_MY_KS_INDICES_HPP
#define KI_MY_KS_INDICES_HPP

#include "ki_types.h"

namespace ks {

// Entity classes.
constexpr KtNat32 kClassMaterial = 3, kClassLightStudio = 6, kClassLight = 7, kClassBackground = 19,
                  kClassControl = 28;

// Shader string table: shaders.
constexpr KtNat32 kShaderPointLight = 0x6B, kShaderSpotLight = 0x7A, kShaderRayCube = 0x196,
                  kShaderThreadedStyle = 0x78A;
// Light arguments.
constexpr KtNat32 kPointIntensity = 0x6C, kPointColour = 0x6D, kPointLocation = 0x6E;
// An index has its meaning only on an entity that carries the matching shader, so getEngineEntity
// and setupLightMaterials compare ks::shader_index with kShaderSpotLight before they use this
// group. A point light keeps its intensity at 0x6C and a spot light at 0x7B; kSpotTo takes the
// light's target, and the two cone values have no counterpart among the point arguments.
constexpr KtNat32 kSpotIntensity = 0x7B, kSpotColour = 0x7C, kSpotLocation = 0x7D, kSpotTo = 0x7E,
                  kSpotConeAngle = 0x80, kSpotConeDelta = 0x81;
// Sun and sky.
constexpr KtNat32 kSunAltitude = 0x3DE, kSunAzimuth = 0x3DF, kSunNorth = 0x3E0, kSunIntensity = 0x3E2,
                  kSunMode = 0x3E5, kSunLatitude = 0x3E6, kSunLongitude = 0x3E7, kSunTimeDate = 0x3E8,
                  kSunSwitch = 0x3EA, kSunEnumeration = 0x3EB, kSkyIntensity = 0x424;
// These are values for the kSunMode argument, not argument indices. They travel as elements of a
// KtNat16 array, so each must fit in sixteen bits: 0x85D is 2141 and 0x85E is 2142, and the
// narrowing cast in the lighting code loses nothing.
constexpr KtNat32 kSunModeDirection = 0x85D, kSunModePlaceTime = 0x85E;
// Ray cube background.
constexpr KtNat32 kArgPrimaryShader = 0x197, kArgSecondaryShader = 0x198, kArgReflectedShader = 0x42A,
                  kArgRefractedShader = 0x42B;
// Controllers.
constexpr KtNat32 kArgControllerEntity = 0x749, kArgGIController = 0x74A;
// Materials.
constexpr KtNat32 kArgColour = 0x15, kArgWrappedImage = 0x3CA, kArgWrappedScaleS = 0x111A, kArgWrappedScaleT = 0x111B,
                  kArgBumpImage = 0x3CF, kArgBumpScaleS = 0x1120, kArgBumpScaleT = 0x1121, kArgBumpAmplitude = 0x11E,
                  kArgDisplaceScale = 0x118, kArgDisplaceAmplitude = 0x119, kArgShadowCatcherWrapped = 0x402;

// Material variables.
constexpr KtNat32 kMatColour = 0x300004, kMatReflectance = 0x300005, kMatTransparency = 0x300006,
                  kMatDisplacement = 0x300007;
// Session.
constexpr KtNat32 kSessionRenderingController = 0xC0001F, kSessionMaterials = 0xC08403, kSessionScene = 0xC08808,
                  kSessionBackground = 0xC08813;
// Session view.
constexpr KtNat32 kViewConfiguration = 0xB0800D, kViewWidth = 0xB08015, kViewHeight = 0xB08016,
                  kViewDriver = 0xB08017, kViewDevice = 0xB08018, kViewRenderStyle = 0xB08411;
// An action, not a variable: doRender passes it to ks::action on the session view, while the kView
// values above go through KiEntitySetVariable and KiEntityGetVariable.
constexpr KtNat32 kActionRender = 0xB00001;
// Render style.
constexpr KtNat32 kStyleShader = 0x1100001, kStyleShaderIndex = 0x1108002, kStyleUpdateMode = 0x1108005;
// Light studio.
constexpr KtNat32 kStudioVariable = 0x60800A, kStudioFlags = 0x60C001;

// Shader classes.
constexpr KtNat32 kShaderClassColour = 0x50001, kShaderClassTransparency = 0x50003, kShaderClassBackground = 0x50007;

}  // namespace ks

#endif /* KI_MY_KS_INDICES_HPP */
