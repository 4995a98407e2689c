// The environment interface shaders: ten prototypes of the interface class that
// describe an environment map by their arguments (images, layout, distance, centre,
// size, up and twist). Their entries live with the maps in the shading module; the
// maps are built on demand by KiInterfaceUpdateEnvironment.

#include "ki_envshaders.hpp"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;
using namespace ki::envshader;

// Encoded versions compare as plain integers, as 0x07040300 < 0x07060300 shows. The frame relies
// on that when it decides whether a standard definition is recent enough.
constexpr KtNat32 kV740 = 0x07040300u, kV750 = 0x07050300u, kV760 = 0x07060300u, kV770 = 0x07070300u;
constexpr KtNat32 kStandardVersion = 0x06000300u;
// The frame destroys only definitions flagged local or uniform when it releases a parameter
// collection, so each row built here, unlike a shared dictionary definition, must keep the local
// flag.
constexpr KtBitfield kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPlaced = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION;  // 0x91
constexpr KtBitfield kEarlier = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;                        // 0x81
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;                        // 0x5
constexpr KtNat32 kEnvironmentCapability = 114;
// Shared by all ten prototypes, "none" included. The frame adds the codes one at a time once the
// entries are set.
constexpr KtNat32 kCapabilities[] = {sl::kInterfaceKind, kEnvironmentCapability};
// The frame copies this list into the range constraint of the "layout" argument. The default given
// in layout_row has to stay a member of it.
constexpr KtNat32 kLayouts[] = {6, 5, 7, 4, 3, 8};
constexpr KtNat32 kKinds[] = {0, 1};

// Names neither type, name nor default, so the frame uses the dictionary's own definition when its
// version is at least kStandardVersion. With an older one it clones the definition as a local copy
// under the same uid. The shared definition is not destroyed with the shader.
constexpr Param image_row() { return {.source = Source::standard, .version = kStandardVersion, .uid = KI_PARAM_IMAGE_ID}; }
constexpr Param file_row() {
  return {.source = Source::standard, .version = kStandardVersion, .uid = KI_PARAM_FILE_NAME_ID};
}
// Carries no default: the frame passes a null default pointer for a row whose value kind is none.
constexpr Param face_image(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_POINTER, .flags = kLocal, .version = kV740, .uid = uid};
}
constexpr Param face_file(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_STRING, .flags = kLocal, .def = text(""), .version = kV740, .uid = uid};
}
constexpr Param layout_row(KtNat32 uid) {
  return {.name = "layout", .type = KI_TYPE_ENUM, .flags = kLocal, .def = num(6), .version = kV740, .uid = uid,
          .choices = kLayouts};
}
// The version is an argument because the tables introduce this row at different releases: 7.4 for
// the cube and auto maps, 7.7 for the latitude longitude and angular maps.
constexpr Param kind_row(KtNat32 uid, KtNat32 version) {
  return {.name = "kind", .type = KI_TYPE_ENUM, .flags = kLocal, .def = num(1), .version = version, .uid = uid,
          .choices = kKinds};
}
// The database runs on_set after it has stored a new value, and a nonzero result puts the previous
// value back. Centre, size, up and twist share one hook within a table, so a change to any of them
// goes through the same code.
constexpr Param centre_row(KtNat32 uid, KtNat32 version, KtShaderDataMethod on_set) {
  return {.name = "centre", .type = KI_TYPE_POINT, .flags = kPlaced, .def = rgb(0, 0, 0), .version = version,
          .uid = uid, .on_set = on_set};
}
// The current definition of "size", with default 1.0 and the scale flag. Tables that also hold
// earlier_size_row tie the two together with a history.
constexpr Param size_row(KtNat32 uid, KtNat32 version, KtShaderDataMethod on_set) {
  return {.name = "size", .type = KI_TYPE_DOUBLE, .flags = kPlaced, .def = num(1.0), .version = version, .uid = uid,
          .range = at_least(0.0, 1e20), .on_set = on_set};
}
// The definition of "size" as of 7.4. It shares the name with size_row but has its own uid, a
// default of 0.0 and no scale flag (0x81 instead of 0x91). It belongs last in a table, so that the
// positions of the other rows do not depend on it.
constexpr Param earlier_size_row(KtNat32 uid, KtShaderDataMethod on_set) {
  return {.name = "size", .type = KI_TYPE_DOUBLE, .flags = kEarlier, .def = num(0.0), .version = kV740, .uid = uid,
          .range = at_least(0.0, 1e20), .on_set = on_set};
}
constexpr Param up_row(KtNat32 uid, KtShaderDataMethod on_set) {
  return {.name = "up", .type = KI_TYPE_VECTOR, .flags = kLocal, .def = rgb(0, 0, 1), .version = kV750, .uid = uid,
          .range = any_value(), .on_set = on_set};
}
// The default 0.0 lies inside the range of -180 to 180. As the type is double, the frame stores
// both limits as doubles.
constexpr Param twist_row(KtNat32 uid, KtShaderDataMethod on_set) {
  return {.name = "twist", .type = KI_TYPE_DOUBLE, .flags = kLocal, .def = num(0.0), .version = kV750, .uid = uid,
          .range = between(-180.0, 180.0), .on_set = on_set};
}
// Uses uid 13 in every table, whereas the uids of the other local rows depend on the table.
constexpr Param interface_data_row() {
  return {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = kV740, .uid = 13};
}
// For a uniform row the frame ignores version and uid: it passes version 0 and the row's position,
// here 0, as the uid.
const Param kUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM}};

// Twelve rows, an image and a file name for each of six faces, with uids 49 to 60. They take
// positions 0 to 11 of a table, so the first row after them is at 12. Adding or removing a row
// here shifts the history indices of both cube tables that have one.
#define KI_FACE_ROWS                                                                                            \
  face_image("negative x image", 49), face_file("negative x file name", 50), face_image("positive x image", 51), \
      face_file("positive x file name", 52), face_image("negative y image", 53),                                 \
      face_file("negative y file name", 54), face_image("positive y image", 55),                                 \
      face_file("positive y file name", 56), face_image("negative z image", 57),                                 \
      face_file("negative z file name", 58), face_image("positive z image", 59), face_file("positive z file name", 60)

// Uids have meaning only within one table: 61 is "kind" here but "centre" in the fixed cube table.
const Param kCubeParams[] = {KI_FACE_ROWS,
                             kind_row(61, kV740),
                             centre_row(62, kV740, cube_map_interface::ki_on_set_twist_and_up),
                             size_row(63, kV760, cube_map_interface::ki_on_set_twist_and_up),
                             up_row(64, cube_map_interface::ki_on_set_twist_and_up),
                             twist_row(65, cube_map_interface::ki_on_set_twist_and_up),
                             interface_data_row(),
                             earlier_size_row(66, cube_map_interface::ki_on_set_twist_and_up)};
// Positions in the parameter table counted from 0, current definition first. After the twelve face
// rows come kind 12, centre 13, size 14, up 15, twist 16, interface data 17 and the earlier size
// 18. Reordering the table without changing this pair would join unrelated definitions.
const History kCubeHistories[] = {{14, 18}};

const Param kFixedCubeParams[] = {KI_FACE_ROWS,
                                  centre_row(61, kV740, fixed_cube_map_interface::ki_on_set_twist_and_up),
                                  size_row(62, kV760, fixed_cube_map_interface::ki_on_set_twist_and_up),
                                  up_row(63, fixed_cube_map_interface::ki_on_set_twist_and_up),
                                  twist_row(64, fixed_cube_map_interface::ki_on_set_twist_and_up),
                                  interface_data_row(),
                                  earlier_size_row(65, fixed_cube_map_interface::ki_on_set_twist_and_up)};
// One lower than for the cube map, because this table has no "kind" row: centre is 12, size 13 and
// the earlier size 17.
const History kFixedCubeHistories[] = {{13, 17}};

// Without centre and size, up and twist are the only placement arguments, so there is no earlier
// size and no history.
const Param kInfiniteCubeParams[] = {KI_FACE_ROWS, up_row(61, infinite_cube_map_interface::ki_on_set_twist_and_up),
                                     twist_row(62, infinite_cube_map_interface::ki_on_set_twist_and_up), interface_data_row()};

const Param kFixedCrossParams[] = {image_row(),
                                   file_row(),
                                   centre_row(51, kV740, fixed_cross_map_interface::ki_on_set_twist_and_up),
                                   size_row(52, kV760, fixed_cross_map_interface::ki_on_set_twist_and_up),
                                   up_row(53, fixed_cross_map_interface::ki_on_set_twist_and_up),
                                   twist_row(54, fixed_cross_map_interface::ki_on_set_twist_and_up),
                                   interface_data_row(),
                                   earlier_size_row(55, fixed_cross_map_interface::ki_on_set_twist_and_up)};
// Image 0, file 1 and centre 2 put size at 3; up, twist and interface data follow, leaving the
// earlier size at 7.
const History kFixedCrossHistories[] = {{3, 7}};

const Param kInfiniteCrossParams[] = {image_row(), file_row(), up_row(51, infinite_cross_map_interface::ki_on_set_twist_and_up),
                                      twist_row(52, infinite_cross_map_interface::ki_on_set_twist_and_up), interface_data_row()};
const Param kSphereParams[] = {image_row(), file_row(), up_row(51, sphere_map_interface::ki_on_set_twist_and_up),
                               twist_row(52, sphere_map_interface::ki_on_set_twist_and_up), interface_data_row()};

// Size first appears here at 7.7, with no 7.4 definition beside it, so this map needs neither a
// history nor an adaptor.
const Param kLatLongParams[] = {image_row(),
                                file_row(),
                                kind_row(51, kV770),
                                centre_row(52, kV770, latitude_longitude_map_interface::ki_on_set_twist_and_up),
                                size_row(53, kV770, latitude_longitude_map_interface::ki_on_set_twist_and_up),
                                up_row(54, latitude_longitude_map_interface::ki_on_set_twist_and_up),
                                twist_row(55, latitude_longitude_map_interface::ki_on_set_twist_and_up),
                                interface_data_row()};
// The four placement rows use the unqualified hook ki_on_set_twist_and_shout, where the other
// tables name a hook from the namespace of their own map.
const Param kAngularParams[] = {image_row(),
                                file_row(),
                                kind_row(51, kV770),
                                centre_row(52, kV770, ki_on_set_twist_and_shout),
                                size_row(53, kV770, ki_on_set_twist_and_shout),
                                up_row(54, ki_on_set_twist_and_shout),
                                twist_row(55, ki_on_set_twist_and_shout),
                                interface_data_row()};

const Param kAutoParams[] = {layout_row(49),
                             image_row(),
                             file_row(),
                             kind_row(52, kV740),
                             centre_row(53, kV740, auto_interface::ki_on_set_twist_and_up),
                             size_row(54, kV760, auto_interface::ki_on_set_twist_and_up),
                             up_row(55, auto_interface::ki_on_set_twist_and_up),
                             twist_row(56, auto_interface::ki_on_set_twist_and_up),
                             interface_data_row(),
                             earlier_size_row(57, auto_interface::ki_on_set_twist_and_up)};
// The layout row comes first and moves the rest along by one: image 1, file 2, kind 3, centre 4,
// size 5, and the earlier size ends up at 9.
const History kAutoHistories[] = {{5, 9}};

// Pastes the stem onto four entry names, so each function must be spelled exactly to this pattern.
// Roles left out, among them preview and full, remain at their defaults, and the frame still sets
// all fifteen entries.
#define KI_ENV_ROLES(stem)                                                                                     \
  Roles {                                                                                                      \
    .uniforms = ki_uniforms_function_##stem, .load = ki_load_function_##stem,                                 \
    .on_set_arg = ki_onsetarg_function_##stem, .unload = ki_unload_function_##stem                            \
  }

// Adaptors exist for exactly the four maps whose tables hold two definitions of "size". Their
// version, 7.6, is the one at which the current size row begins.
const Adaptor kCubeAdaptor[] = {{ki_adaptor_function_cube_map_interface_76r, kV760}};
const Adaptor kFixedCubeAdaptor[] = {{ki_adaptor_function_fixed_cube_map_interface_76r, kV760}};
const Adaptor kFixedCrossAdaptor[] = {{ki_adaptor_function_fixed_cross_map_interface_76r, kV760}};
const Adaptor kAutoAdaptor[] = {{ki_adaptor_function_auto_interface_76r, kV760}};

// Holds what the nine map prototypes have in common and returns the status of the commit. The
// prototype version is 7.4 even where rows were added later. An empty histories or adaptors span
// makes the frame skip that step.
KtStatus define(const char *name, std::span<const Param> params, std::span<const History> histories, Roles roles,
                std::span<const Adaptor> adaptors) {
  return register_shader({.name = name,
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kV740,
                          .params = params,
                          .histories = histories,
                          .uniforms = kUniforms,
                          .roles = roles,
                          .capabilities = kCapabilities,
                          .adaptors = adaptors});
}

}  // namespace

KtStatus kss_cube_map_interface(void) {
  return define("cube map", kCubeParams, kCubeHistories, KI_ENV_ROLES(cube_map_interface), kCubeAdaptor);
}
KtStatus kss_fixed_cube_map_interface(void) {
  return define("fixed cube map", kFixedCubeParams, kFixedCubeHistories, KI_ENV_ROLES(fixed_cube_map_interface),
                kFixedCubeAdaptor);
}
KtStatus kss_infinite_cube_map_interface(void) {
  return define("infinite cube map", kInfiniteCubeParams, {}, KI_ENV_ROLES(infinite_cube_map_interface), {});
}
KtStatus kss_fixed_cross_map_interface(void) {
  return define("fixed cross map", kFixedCrossParams, kFixedCrossHistories, KI_ENV_ROLES(fixed_cross_map_interface),
                kFixedCrossAdaptor);
}
// The function name ends at 31 characters, while the stem handed to KI_ENV_ROLES is spelled out in
// full because it has to match the entry names.
KtStatus kss_infinite_cross_map_interfac(void) {
  return define("infinite cross map", kInfiniteCrossParams, {}, KI_ENV_ROLES(infinite_cross_map_interface), {});
}
KtStatus kss_sphere_map_interface(void) {
  return define("sphere map", kSphereParams, {}, KI_ENV_ROLES(sphere_map_interface), {});
}
KtStatus kss_latitude_longitude_map_inte(void) {
  return define("latitude longitude map", kLatLongParams, {}, KI_ENV_ROLES(latitude_longitude_map_interface), {});
}
KtStatus kss_angular_map_interface(void) {
  return define("angular map", kAngularParams, {}, KI_ENV_ROLES(angular_map_interface), {});
}
KtStatus kss_auto_interface(void) {
  return define("auto", kAutoParams, kAutoHistories, KI_ENV_ROLES(auto_interface), kAutoAdaptor);
}
// Bypasses define because it has no parameters, uniform definitions or adaptors. It is the only
// prototype here with shading entries, one function serving both preview and full, and it sets no
// load, unload or set-argument entry.
KtStatus kss_none_interface(void) {
  return register_shader({.name = "none",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kV740,
                          .roles = {.preview = ki_shader_function_none_interface,
                                    .full = ki_shader_function_none_interface,
                                    .uniforms = ki_uniforms_function_none_interface},
                          .capabilities = kCapabilities});
}
