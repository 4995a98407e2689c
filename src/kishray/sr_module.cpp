// Module 139, "kishray": the entry of the ray-traced shaders. Its initialisation
// registers them (none is built yet); it has no controls, processes or call-backs.

#include "ki_module.hpp"
#include "kishray.h"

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

KI_API KtStatus KiInitialiseRayTraceShaders(void) { return 0; }

KI_API KtStatus KiEntryRayTraceShaders(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
