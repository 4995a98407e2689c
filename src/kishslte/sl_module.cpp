// Module 73, "kishslte": the basic shader library's entry. Its shaders are
// registered by KiInitialiseShaders; the module has no controls, processes or
// call-backs of its own and registers no bytecode stubs.

#include "ki_module.hpp"
#include "kishslte.h"

namespace {

KtStatus st_entry_update(void) { return 0; }

constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_SUPER_LITE_SHADERS,
    .name = "kishslte",
    .banner = "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4",
    .version = 0x07077301u,
    .initialise = KiInitialiseSuperLiteShaders,
    .update = st_entry_update,
    .build_time = 0x47F0BDB8u,
    .build_machine = nullptr,
};

}  // namespace

KI_API KtStatus KiInitialiseSuperLiteShaders(void) { return 0; }

KI_API KtStatus KiEntrySuperLiteShaders(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
