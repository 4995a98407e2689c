// The record calls the light shaders that wrap a base environment or a portal make,
// gathered in tables so that the shaders' tests can put a recording stand-in in place
// of the records and see the keys a reset passes, in their order, before they run the
// shaders on the real records.
#ifndef KI_PO_ENV_CALLS_H
#define KI_PO_ENV_CALLS_H

#include "ki_env_light.h"
#include "ki_light.h"

namespace po {

using EnvSetArgCall = KtStatus (*)(KtGenericLight *owner, KtLightBaseEnvironment *record, KtNat32 key,
                                   const _data *value);
using EnvSetupCall = KtStatus (*)(KtLightBaseEnvironment *record);

struct BaseEnvironmentCalls {
  KtLightBaseEnvironment *(*create)();
  EnvSetupCall setup_environment, setup_simple_environment, setup_simple_sky;
  KtStatus (*create_extension)(KtLightBaseEnvironment *record);
  EnvSetArgCall set_environment_arg, set_simple_environment_arg, set_simple_sky_arg;
  KtStatus (*populate)(KtLightBaseEnvironment *record, KtGenericLight *owner);
  KtLightBaseEnvironment *(*copy)(KtLightBaseEnvironment *record);
  KtStatus (*destroy)(KtLightBaseEnvironment *record);
  KtStatus (*detach_shadow_data)(KtLightBaseEnvironment *record);
};

struct PortalCalls {
  KtLightPortal *(*create)();
  KtStatus (*set_arg)(KtGenericLight *owner, KtLightPortal *record, KtNat32 key, const _data *value);
  KtStatus (*populate)(KtGenericLight *owner, KtLightPortal *record);
  KtLightPortal *(*copy)(KtLightPortal *record);
  KtStatus (*destroy)(KtLightPortal *record);
};

/* The tables in use: the records' own calls unless a test replaced them. */
const BaseEnvironmentCalls &base_environment_calls();
const PortalCalls &portal_calls();
/* Puts a table in place (null: the records' own again); for tests. */
void replace_base_environment_calls(const BaseEnvironmentCalls *calls);
void replace_portal_calls(const PortalCalls *calls);

}  // namespace po

#endif
