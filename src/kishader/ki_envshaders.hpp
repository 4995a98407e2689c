/*
 * ki_envshaders.hpp - the entries of the environment interface shaders (the shading
 * module's side; the shader library registers the prototypes). Each entry takes the
 * instance's shader data record: LOAD makes the instance's map and keeps it in the
 * "interface data" argument and the uniform, UNLOAD destroys it, an argument change
 * marks it for a rebuild, a change of "centre", "size", "up" or "twist" only for
 * re-placing, and the adaptor reads an earlier "size" that is not positive as 1.
 *
 * Internal to the rendering system's libraries (C++, not part of the call interface).
 */
#ifndef KI_ENVSHADERS_HPP
#define KI_ENVSHADERS_HPP

#include "ki_types.h"

struct _KtShaderProto;

namespace ki::envshader {

// Positions of the arguments the entries read, in declaration order.
constexpr KtNat32 kNoArgument = ~0u;

#define KI_ENV_SHADER_ENTRIES(stem)                   \
  KtStatus ki_uniforms_function_##stem(void *record); \
  KtStatus ki_load_function_##stem(void *record);     \
  KtStatus ki_unload_function_##stem(void *record);   \
  KtStatus ki_onsetarg_function_##stem(void *record);
KI_ENV_SHADER_ENTRIES(cube_map_interface)
KI_ENV_SHADER_ENTRIES(fixed_cube_map_interface)
KI_ENV_SHADER_ENTRIES(infinite_cube_map_interface)
KI_ENV_SHADER_ENTRIES(fixed_cross_map_interface)
KI_ENV_SHADER_ENTRIES(infinite_cross_map_interface)
KI_ENV_SHADER_ENTRIES(sphere_map_interface)
KI_ENV_SHADER_ENTRIES(latitude_longitude_map_interface)
KI_ENV_SHADER_ENTRIES(angular_map_interface)
KI_ENV_SHADER_ENTRIES(auto_interface)
#undef KI_ENV_SHADER_ENTRIES

KtStatus ki_adaptor_function_cube_map_interface_76r(void *record);
KtStatus ki_adaptor_function_fixed_cube_map_interface_76r(void *record);
KtStatus ki_adaptor_function_fixed_cross_map_interface_76r(void *record);
KtStatus ki_adaptor_function_auto_interface_76r(void *record);

// The set function of "centre", "size", "up" and "twist", one per prototype, each in
// the namespace of the prototype's stem ("angular map" has its own name).
namespace cube_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace fixed_cube_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace infinite_cube_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace fixed_cross_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace infinite_cross_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace sphere_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace latitude_longitude_map_interface { KtStatus ki_on_set_twist_and_up(void *record); }
namespace auto_interface { KtStatus ki_on_set_twist_and_up(void *record); }
KtStatus ki_on_set_twist_and_shout(void *record);  // "angular map"

// "none": both entries do nothing.
KtStatus ki_shader_function_none_interface(struct _KtShaderProto *prototype, void *context, void *record);
KtStatus ki_uniforms_function_none_interface(void *record);

}  // namespace ki::envshader

#endif  // KI_ENVSHADERS_HPP
