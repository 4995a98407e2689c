// The public creators of lights and light studios: guarded frames that check the
// shader against its class and make the entity.

#include "ki_sesman.h"
#include "kishaddb.h"
#include "sn_entry.h"
#include "sn_light.h"
#include "sn_shent.h"

namespace {

constexpr KtNat32 kLightClass = 0x50008u, kInterfaceClass = 0x8C0001u;
constexpr KtNat32 kAnyCapability = 100, kStudioCapability = 106;

_KtEntity *create_checked(const char *name, void *shader, KtNat32 class_code, KtNat32 capability,
                          _KtEntity *(*create)(const char *, void *)) {
  SnFrame frame;
  if (!frame) return nullptr;
  bool made = false;
  void *s = ks_sn_api_check_shader(shader, class_code, capability, &made);
  if (!s) return nullptr;
  _KtEntity *e = create(name, s);
  if (!e && made) KiShaderDestroy(static_cast<_KtShader *>(s));
  return e;
}

}  // namespace

KI_API _KtEntity *KiEntityCreateLight(const char *name, void *shader) {
  return create_checked(name, shader, kLightClass, kAnyCapability, ks_sn_light_create);
}

KI_API _KtEntity *KiEntityCreateLightStudio(const char *name, void *shader) {
  return create_checked(name, shader, kInterfaceClass, kStudioCapability, ks_sn_light_studio_create);
}
