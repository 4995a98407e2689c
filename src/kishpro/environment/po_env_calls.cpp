// The tables of record calls the environment, simple sky and portal light shaders
// make; the records' own calls unless a test put a stand-in in their place.

#include "environment/po_env_calls.h"

#include <atomic>

namespace po {
namespace {

// Keeps one current table for base environment records and one for portal records, each behind an
// atomic pointer that starts at the constant table of real calls. The shaders fetch a table
// through the two getters when they need it, so a table put in by a replace function takes effect
// at the next fetch.
constexpr BaseEnvironmentCalls kBaseEnvironment = {
    .create = KiLightBaseEnvironmentCreate,
    .setup_environment = KiLightEnvironmentSetup,
    .setup_simple_environment = KiLightSimpleEnvironmentSetup,
    .setup_simple_sky = KiLightSimpleSkySetup,
    .create_extension = KiLightBaseEnvironmentCreateExtension,
    .set_environment_arg = KiLightEnvironmentSetArg,
    .set_simple_environment_arg = KiLightSimpleEnvironmentSetArg,
    .set_simple_sky_arg = KiLightSimpleSkySetArg,
    .populate = KiLightBaseEnvironmentPopulate,
    .copy = KiLightBaseEnvironmentCopy,
    .destroy = KiLightBaseEnvironmentDestroy,
    .detach_shadow_data = KiLightBaseEnvironmentDetachShadowData,
};

constexpr PortalCalls kPortal = {
    .create = KiLightPortalCreate,
    .set_arg = KiLightPortalSetArg,
    .populate = KiLightPortalPopulate,
    .copy = KiLightPortalCopy,
    .destroy = KiLightPortalDestroy,
};

std::atomic<const BaseEnvironmentCalls *> g_base_environment{&kBaseEnvironment};
std::atomic<const PortalCalls *> g_portal{&kPortal};

}  // namespace

const BaseEnvironmentCalls &base_environment_calls() { return *g_base_environment.load(std::memory_order_acquire); }
const PortalCalls &portal_calls() { return *g_portal.load(std::memory_order_acquire); }

void replace_base_environment_calls(const BaseEnvironmentCalls *calls) {
  // Only the pointer is stored, so a replacement table must outlive its use. The release pairs
  // with the acquire in the getter, so a table filled before this call is seen complete by a
  // thread that loads it.
  g_base_environment.store(calls ? calls : &kBaseEnvironment, std::memory_order_release);
}
void replace_portal_calls(const PortalCalls *calls) { g_portal.store(calls ? calls : &kPortal, std::memory_order_release); }

}  // namespace po
