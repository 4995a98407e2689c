// The dictionary of standard shader arguments: one shared definition for each of 78
// arguments that many shaders have in common, registered as dictionary number 1
// before every other built-in shader. Shaders find a definition by its uid.

#include "ki_shader_frame.hpp"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

// Turns one table of argument definitions into a parameter collection, pairs it with a names
// element and adds both to the standard dictionary. The letters below are shorthand for flags and
// types that keep each definition on one line, and the named limits are shared between rows.
// Ownership decides the flow of the registering function: after a successful add the two objects
// are no longer its own, while on a failure they are detached from any half-built prototype and
// released here.
constexpr KtBitfield S = KI_PARAM_TYPE_STANDARD, SC = KI_PARAM_TYPE_SCALE, D = KI_PARAM_TYPE_DIMENSION;
constexpr KtNat32 kVersion = KI_VERSION_RAVD60;
constexpr KtNat32 kHistoryId = 1;  // where a shader's names element holds its class
constexpr const char *kName = "shader arguments";
constexpr const char *kParams = "shader arguments_params";

// Source::own marks a full definition, in contrast to the copies in other shaders that refer to
// one by uid. Limits or choices left out stay empty, and the version is the same for every row.
constexpr Param row(KtNat32 uid, const char *name, KtType type, KtBitfield flags, Value def, Limits range = {},
                    Limits hint = {}, std::span<const KtNat32> choices = {}) {
  return Param{.source = Source::own, .name = name, .type = type, .flags = flags, .def = def, .version = kVersion,
               .uid = uid, .range = range, .hint = hint, .choices = choices};
}

constexpr KtNat32 kShadowTypes[] = {1, 2};
// For a bit field the list holds a single value that covers the permitted bits: the default 0x8 of
// "shadow transparency" lies within 0xF. The enumerations list their values one by one instead.
constexpr KtNat32 kShadowTransparency[] = {0xF};
constexpr KtNat32 kShadowAcceleration[] = {0x2};
// These are the values themselves and not in numeric order, so a stored 5 means the value 5, which
// is the second entry, and not the sixth entry.
constexpr KtNat32 kIntensityUnits[] = {0, 5, 6, 3, 4, 8};
constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr KtNat32 kLightingComponents[] = {0x1007A};
constexpr KtNat32 kReplicationTypes[] = {1, 2, 3, 4};

constexpr KtType F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR, V = KI_TYPE_VECTOR, P = KI_TYPE_POINT;
constexpr KtType I = KI_TYPE_INT32, N = KI_TYPE_NAT32, B = KI_TYPE_BOOLEAN, E = KI_TYPE_ENUM, BF = KI_TYPE_BITFIELD;

// The tiny lower bound shuts out zero and negative sizes. The hint is a narrower span within the
// permitted range.
constexpr Limits kPositive = at_least(0.000001), kHintScale = between(0.01, 1000);
// kUnit is used as a hint for the components of direction vectors; their range is kAny, so a
// direction need not have length 1.
constexpr Limits kAny = any_value(), kUnit = between(-1, 1), kNonNegative = at_least(0), kZeroOne = between(0, 1);

// In collection order (not uid order).
const Param kRows[] = {
    row(10001, "scale", F, S | SC, num(1), kPositive, kHintScale),
    row(10072, "scale", F, S, num(1), kPositive, kHintScale),
    row(10071, "aspect ratio", F, S, num(1), kPositive, kHintScale),
    row(10076, "width", F, S | D, num(1), kPositive, kHintScale),
    row(10077, "height", F, S | D, num(1), kPositive, kHintScale),
    row(10058, "origin", P, S, rgb(0, 0, 0), kAny),
    row(10059, "origin", P, S, rgb(1, 0, 0), kAny),
    row(10060, "axis direction", V, S, rgb(0, 0, 1), kAny, kUnit),
    row(10061, "centre point", P, S, rgb(0, 0, 0), kAny),
    row(10062, "image", KI_TYPE_POINTER, S, none()),
    row(10063, "colour", C, S, rgb(1, 1, 1), kNonNegative, kZeroOne),
    row(10064, "colour", C, S, rgb(0, 0, 0), kNonNegative, kZeroOne),
    row(10057, "file name", KI_TYPE_STRING, S, text("")),
    row(10017, "intensity", F, S, num(1), kNonNegative),
    row(10018, "location", P, S, rgb(0, 0, 1), kAny),
    row(10019, "to", P, S, rgb(0, 0, 0), kAny),
    row(10020, "colour", C, S, rgb(1, 1, 1), kNonNegative, kZeroOne),
    row(10021, "colour temperature", F, S, num(0), between(0, 50000), between(150, 50000)),
    row(10022, "shadow resolution", I, S, num(256), between(0, 8000), between(50, 2048)),
    row(10023, "shadow quality", I, S, num(4), between(1, 16), between(4, 9)),
    row(10029, "shadow softness", F, S, num(1), between(0.1, 20), between(1, 4)),
    row(10024, "shadows", B, S, num(0)),
    row(10025, "shadow type", E, S, num(1), {}, {}, kShadowTypes),
    row(10026, "shadow transparency", BF, S, num(0x8), {}, {}, kShadowTransparency),
    row(10027, "shadow acceleration", BF, S, num(0x0), {}, {}, kShadowAcceleration),
    row(10028, "shadow tolerance", F, S, num(0), kZeroOne, between(0, 0.1)),
    row(10030, "intensity units", E, S, num(0), {}, {}, kIntensityUnits),
    row(10037, "scattering", B, S, num(0)),
    row(10031, "forwards", B, S, num(0)),
    row(10032, "fall off", E, S, num(1), {}, {}, kFallOffs),
    row(10033, "noise factor", F, S, num(0), kZeroOne),
    row(10034, "min lod", F, S, num(0), kNonNegative, between(0, 0.6)),
    row(10035, "max lod", F, S, num(1), kNonNegative, between(0.5, 1)),
    row(10036, "error bound", F, S, num(1), kNonNegative, between(0.01, 2)),
    row(10078, "lighting components", BF, S, num(0x10000), {}, {}, kLightingComponents),
    row(10002, "up", V, S, rgb(0, 0, 1), kAny, kUnit),
    row(10003, "up", V, S, rgb(0, 1, 0), kAny, kUnit),
    row(10004, "grid size", F, S | D, num(0.2), kNonNegative, kZeroOne),
    row(10005, "roughness", F, S, num(0.1), at_least(0.0001), between(0.001, 1)),
    row(10012, "reflectance factor", F, S, num(0.3), kNonNegative, kZeroOne),
    row(10006, "ambient factor", F, S, num(0.1), kNonNegative, kZeroOne),
    row(10007, "diffuse factor", F, S, num(0.5), kNonNegative, kZeroOne),
    row(10008, "specular factor", F, S, num(0.5), kNonNegative, kZeroOne),
    row(10009, "mirror factor", F, S, num(0.8), kNonNegative, kZeroOne),
    row(10010, "transmission factor", F, S, num(0.9), kNonNegative, kZeroOne),
    row(10011, "translucency factor", F, S, num(1), kNonNegative, kZeroOne),
    row(10065, "chrome factor", F, S, num(0.3), kNonNegative, kZeroOne),
    row(10066, "environment factor", F, S, num(0.3), kNonNegative, kZeroOne),
    row(10067, "metallic layer factor", F, S, num(0), kNonNegative, kZeroOne),
    row(10013, "max world luminance", F, S, num(-1), kAny, between(-1, 100)),
    row(10014, "min world luminance", F, S, num(-1), kAny, between(-1, 100)),
    row(10015, "max display luminance", F, S, num(100), kNonNegative, between(1, 1000)),
    row(10016, "min display luminance", F, S, num(1), kNonNegative, between(0, 100)),
    row(10042, "ring fuzz in", F, S, num(0.3), kZeroOne, between(0.1, 1)),
    row(10038, "ring fuzz out", F, S, num(0.1), kZeroOne, between(0.1, 1)),
    row(10039, "ring width", F, S, num(0.4), kZeroOne, between(0.1, 0.6)),
    row(10040, "ring fuzz grain", F, S, num(0.2), kNonNegative, between(0, 0.5)),
    row(10041, "ring colour", C, S, rgb(0.3f, 0.18f, 0.06f), kNonNegative, kZeroOne),
    row(10043, "gnarl", F, S, num(0.2), kNonNegative, between(0, 2)),
    row(10044, "grain", F, S, num(0.4), kNonNegative, between(0, 2)),
    row(10045, "grain colour", C, S, rgb(0.1f, 0.06f, 0.03f), kNonNegative, kZeroOne),
    row(10046, "wood colour", C, S, rgb(0.67f, 0.44f, 0.28f), kNonNegative, kZeroOne),
    row(10047, "trunk centre", P, S, rgb(0, 0, 0), kAny),
    row(10073, "trunk centre", P, S | SC | D, rgb(0, 0, 0), kAny),
    row(10048, "trunk direction", V, S, rgb(1, 0, 0), kAny, kUnit),
    row(10049, "plank length", F, S, num(0.6), at_least(0.0001), between(0.3, 1)),
    row(10050, "plank width", F, S, num(0.3), at_least(0.0001), between(0.0001, 1)),
    row(10074, "plank length", F, S | D, num(0.6), at_least(0.0001), between(0.3, 1)),
    row(10075, "plank width", F, S | D, num(0.3), at_least(0.0001), between(0.0001, 1)),
    row(10051, "plank variation", F, S, num(0), kZeroOne, between(0, 0.5)),
    row(10052, "replication type", E, S, num(3), {}, {}, kReplicationTypes),
    row(10053, "strips", N, S, num(1), between(1, 10), between(1, 4)),
    row(10054, "offset", F, S, num(0), kZeroOne, between(0, 0.5)),
    row(10055, "groove width", F, S, num(0.004), between(0, 0.5), between(0, 0.02)),
    row(10056, "groove colour", C, S, rgb(0.05f, 0.05f, 0), kNonNegative, kZeroOne),
    row(10068, "grain scale", F, S, num(0.05), kPositive, between(0.1, 2)),
    row(10069, "pattern scale", F, S, num(0.01), kPositive),
    row(10070, "object colours", B, S, num(0)),
};
// Adding or removing a row without adjusting the constant stops the build.
static_assert(std::size(kRows) == KI_STANDARD_ARGUMENTS);

}  // namespace

// Returns 0 once the dictionary holds the definitions, otherwise a nonzero status with both
// objects released.
KtStatus kss_shader_arguments_dictionary(void) {
  // Both pointers start as null, so that the releases at the end never see an indeterminate value
  // if one of the two cannot be made.
  KtHistory *names = nullptr;
  KtCollection *params = nullptr;
  KtStatus s = make_names(kHistoryId, kName, kVersion, &names);
  // The parameters are made even if the names failed, and the two statuses are merged bit by bit.
  // After two different errors the result is only good for telling failure from success.
  s |= make_parameters(kRows, kParams, &params);
  // The dictionary is asked for only when both parts exist.
  KtDataDictionary *d = s == 0 ? KiDataDictionaryGet(KI_STANDARD_DICTIONARY) : nullptr;
  // A missing dictionary brings no status of its own, so one is set here; otherwise the function
  // would go on with a null dictionary.
  if (s == 0 && !d) s = KI_STATUS_NO_MEMORY;
  if (s == 0) {
    // On success the function leaves at once, because the names and parameters now belong to the
    // dictionary and must not reach the releases below.
    s = KiDataDictionaryAdd(d, names, params, nullptr);
    if (s == 0) return 0;
    // A prototype the add could not finish is still under construction, holding
    // what it was given: it gives them back and goes, and they are released here.
    if (KtShaderProto *p = KsShaderGetCurrentProto(); p && p->names == names) {
      // The check on names makes sure that this is the prototype built from our objects, and not
      // some other one under construction. Both fields have to be cleared before the commit:
      // otherwise the prototype would still refer to objects that are released below.
      p->names = nullptr;
      p->parameters = nullptr;
      // The commit receives the failed status, and its own result is ignored so that the caller
      // gets the error from the add.
      KiShaderPrototypeCommit(s);
    }
  }
  // Every failure ends here, whether in making the parts, finding the dictionary or adding to it,
  // so each object is released in one place.
  release_names(names);
  release_parameters(params, true);
  return s;
}
