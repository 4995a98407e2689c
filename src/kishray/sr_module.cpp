// Module 139, "kishray": the entry of the ray-traced shaders. Its initialisation
// registers "glass" and then "mirror"; it has no controls, processes or call-backs.

#include "ki_module.hpp"
#include "kishray.h"
#include "sr_internal.h"

namespace {

KtStatus terminate(void) { return 0; }

constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_RAY_TRACE_SHADERS,
    .name = "kishray",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = KiInitialiseRayTraceShaders,
    .terminate = terminate,
    .build_time = 0x47162F8Eu,
    .build_machine = nullptr,
};

}  // namespace

// A shader that cannot be registered leaves a diagnostic of the shader database; the
// module starts all the same.
KI_API KtStatus KiInitialiseRayTraceShaders(void) {
  kss_glass_reflectance();
  kss_mirror_reflectance();
  return 0;
}

KI_API KtStatus KiEntryRayTraceShaders(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
