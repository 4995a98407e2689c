// The shader libraries' benchmarks: a kernel whose interfaces module registered the
// built-in shaders, and a point lit by an ambient and a distant light that
// reflectances are evaluated at.
#ifndef KI_BENCH_SHADERS_H
#define KI_BENCH_SHADERS_H

#include <cmath>
#include <initializer_list>

#include "ki_bench_kernel.h"
#include "ki_lighting.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"

namespace kibench {

// The shader database, geometry, shading and interfaces modules, then `libraries`,
// started together.
inline void start_shader_libraries(std::initializer_list<KtModuleEntry> libraries) {
  kernel();
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryInterfaces);  // registers the built-in shaders
  for (KtModuleEntry e : libraries) KiInstallModule(e);
  KiSystemStart();
}

// The calling thread's light list of an ambient and a distant light, and its globals
// at the origin of the plane z = 0 (normal +z), seen at 30 degrees.
struct LitPoint {
  LitPoint() {
    ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    distant = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    KiShaderReset(ambient);
    KiShaderReset(distant);
    lights = KiShaderReferenceCreate(ambient);
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(distant));
    KiLightListSet(lights);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->N = &normal;
    g->Ng = normal;
    g->Pw = &point;
    g->unitI = KtVector{0.5f, 0, -std::sqrt(0.75f)};
    g->inside_solid = 0;
  }
  KtShader *ambient = nullptr, *distant = nullptr;
  KtShaderReference lights = nullptr;
  KtVector normal{0, 0, 1};
  KtPoint point{0, 0, 0};
};

}  // namespace kibench

#endif
