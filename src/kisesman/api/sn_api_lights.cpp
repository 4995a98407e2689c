// The public creators of lights and light studios: guarded frames that check the
// shader against its class and make the entity.

#include "ki_sesman.h"
#include "lights/sn_light.h"
#include "shading/sn_shent.h"

namespace {
constexpr KtNat32 kLightClass = 0x50008u, kInterfaceClass = 0x8C0001u;
constexpr KtNat32 kAnyCapability = 100, kStudioCapability = 106;
}  // namespace

KI_API _KtEntity *KiEntityCreateLight(const char *name, void *shader) {
  return ks_sn_api_create_checked(name, shader, kLightClass, kAnyCapability, ks_sn_light_create);
}

KI_API _KtEntity *KiEntityCreateLightStudio(const char *name, void *shader) {
  return ks_sn_api_create_checked(name, shader, kInterfaceClass, kStudioCapability, ks_sn_light_studio_create);
}
