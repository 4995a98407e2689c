// Module 74, "kishlite": the lite shader library's entry. Its shaders are registered
// by KiInitialiseShaders, not here; the module has no context, controls, processes
// or call-backs of its own and registers no bytecode stubs, so its initialise and
// update steps have nothing to do.

#include "ki_module.hpp"
#include "kishlite.h"

namespace {

KtStatus sl_entry_update(void) { return 0; }

constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_LITE_SHADERS,
    .name = "kishlite",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = KiInitialiseLiteShaders,
    .update = sl_entry_update,
};

}  // namespace

KI_API KtStatus KiInitialiseLiteShaders(void) { return 0; }

KI_API KtStatus KiEntryLiteShaders(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
