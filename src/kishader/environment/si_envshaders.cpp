// The entries of the environment interface shaders: the instance's map made at load
// and destroyed at unload, and the flag bits that tell the next update what to do.
// The entries take no lock: an instance's arguments are not changed while another
// thread updates its map.

#include "environment/si_envmap.hpp"
#include "ki_envshaders.hpp"
#include "kishaddb.h"

namespace ki::envshader {
namespace {

// Where the map and the two versions of "size" are among a prototype's arguments.
struct Places {
  // Indices into the record's argument array. They must follow the order of the prototype's
  // arguments, since nothing here checks that an index points to the argument meant.
  KtNat32 interface_data;
  KtNat32 size = kNoArgument, earlier_size = kNoArgument;
};
// For kCube the map is argument 17, the size 14 and its earlier version 18. Entries with a single
// number have no size, and none of the adaptors below uses them.
constexpr Places kCube{17, 14, 18}, kFixedCube{16, 13, 17}, kInfiniteCube{14}, kFixedCross{6, 3, 7},
    kInfiniteCross{4}, kSphere{4}, kLatLong{7}, kAngular{7}, kAuto{8, 5, 9};

KtShaderData *data_of(void *record) { return static_cast<KtShaderData *>(record); }

KtEnvironment *map_of(void *record, const Places &p) {
  KtShaderData *d = data_of(record);
  // A record with too few arguments yields null, as does one whose map was not created, so callers
  // need just one test.
  if (!d || p.interface_data >= d->arg_count) return nullptr;
  return static_cast<KtEnvironment *>(d->args[p.interface_data].value.ptr);
}

KtStatus load(void *record, const Places &p) {
  KtShaderData *d = data_of(record);
  if (!d || p.interface_data >= d->arg_count) return 0;
  // A failed creation is not reported: the argument then holds null and mark does nothing for this
  // instance.
  KtEnvironment *e = KsEnvironmentCreate();
  d->args[p.interface_data].type = KI_TYPE_POINTER;
  d->args[p.interface_data].value.ptr = e;
  if (e) {
    // The bits are set at once so that the first update finds a map that still has to be built and
    // placed.
    e->flags |= KI_ENV_NOT_BUILT | KI_ENV_REBUILD | KI_ENV_REPLACE;
    // unload finds the map through this second pointer, not through the argument, so an instance
    // without uniforms does not have its map destroyed there.
    if (d->uniform_count > 0) d->uniforms[0].value.ptr = e;
  }
  return 0;
}

KtStatus unload(void *record) {
  KtShaderData *d = data_of(record);
  if (!d || d->uniform_count == 0) return 0;
  if (auto *e = static_cast<KtEnvironment *>(d->uniforms[0].value.ptr)) {
    d->uniforms[0].value.ptr = nullptr;  // never destroyed twice
    KiEnvironmentDestroy(e);
  }
  return 0;
}

KtStatus mark(void *record, const Places &p, KtNat32 bits) {
  // Bits are added and never cleared here, so several changes before one update add up. Without a
  // map there is nothing to mark, and the result is still 0.
  if (KtEnvironment *e = map_of(record, p)) e->flags |= bits;
  return 0;
}

KtStatus adapt(void *record, const Places &p) {
  KtShaderData *d = data_of(record);
  if (!d || p.size >= d->arg_count || p.earlier_size >= d->arg_count) return 0;
  // If the earlier size is zero, negative or NaN, the size becomes 1.0; if it is positive, the
  // size argument is left as it is. The negated comparison is what catches NaN.
  if (!(d->args[p.earlier_size].value.dbl > 0.0)) d->args[p.size].value.dbl = 1.0;
  return 0;
}

}  // namespace

// Makes the four entries of one shader, their names ending in the stem. A change of any argument
// asks for a full rebuild, whichever argument it was, while the uniforms entry has nothing to do.
#define KI_ENV_SHADER_DEFINE(stem, places)                                                   \
  KtStatus ki_uniforms_function_##stem(void *) { return 0; }                                 \
  KtStatus ki_load_function_##stem(void *record) { return load(record, places); }            \
  KtStatus ki_unload_function_##stem(void *record) { return unload(record); }                \
  KtStatus ki_onsetarg_function_##stem(void *record) { return mark(record, places, KI_ENV_REBUILD); }
KI_ENV_SHADER_DEFINE(cube_map_interface, kCube)
KI_ENV_SHADER_DEFINE(fixed_cube_map_interface, kFixedCube)
KI_ENV_SHADER_DEFINE(infinite_cube_map_interface, kInfiniteCube)
KI_ENV_SHADER_DEFINE(fixed_cross_map_interface, kFixedCross)
KI_ENV_SHADER_DEFINE(infinite_cross_map_interface, kInfiniteCross)
KI_ENV_SHADER_DEFINE(sphere_map_interface, kSphere)
KI_ENV_SHADER_DEFINE(latitude_longitude_map_interface, kLatLong)
KI_ENV_SHADER_DEFINE(angular_map_interface, kAngular)
KI_ENV_SHADER_DEFINE(auto_interface, kAuto)
#undef KI_ENV_SHADER_DEFINE

KtStatus ki_adaptor_function_cube_map_interface_76r(void *record) { return adapt(record, kCube); }
// Adaptors exist just for the four shaders whose Places names both sizes.
KtStatus ki_adaptor_function_fixed_cube_map_interface_76r(void *record) { return adapt(record, kFixedCube); }
KtStatus ki_adaptor_function_fixed_cross_map_interface_76r(void *record) { return adapt(record, kFixedCross); }
KtStatus ki_adaptor_function_auto_interface_76r(void *record) { return adapt(record, kAuto); }

// The entry has the same name for each shader, so a namespace named after the stem keeps them
// apart. It sets only KI_ENV_REPLACE, without asking for the rebuild that the set-argument entry
// requests.
#define KI_ENV_SET_FUNCTION(stem, places) \
  namespace stem {                        \
  KtStatus ki_on_set_twist_and_up(void *record) { return mark(record, places, KI_ENV_REPLACE); } \
  }
KI_ENV_SET_FUNCTION(cube_map_interface, kCube)
KI_ENV_SET_FUNCTION(fixed_cube_map_interface, kFixedCube)
KI_ENV_SET_FUNCTION(infinite_cube_map_interface, kInfiniteCube)
KI_ENV_SET_FUNCTION(fixed_cross_map_interface, kFixedCross)
KI_ENV_SET_FUNCTION(infinite_cross_map_interface, kInfiniteCross)
KI_ENV_SET_FUNCTION(sphere_map_interface, kSphere)
KI_ENV_SET_FUNCTION(latitude_longitude_map_interface, kLatLong)
KI_ENV_SET_FUNCTION(auto_interface, kAuto)
#undef KI_ENV_SET_FUNCTION
KtStatus ki_on_set_twist_and_shout(void *record) { return mark(record, kAngular, KI_ENV_REPLACE); }
// The same action as auto_interface::ki_on_set_twist_and_up, offered under a name of its own
// outside that namespace.
KtStatus ki_on_set_twist_and_up_auto(void *record) { return mark(record, kAuto, KI_ENV_REPLACE); }

// The shader for no environment has no load or unload entry here, so it never owns a map.
KtStatus ki_shader_function_none_interface(struct _KtShaderProto *, void *, void *) { return 0; }
KtStatus ki_uniforms_function_none_interface(void *) { return 0; }

}  // namespace ki::envshader
