// The "radiosity control" interface shader: the parameter record of a radiosity
// control entity, which says how the session manager runs a solution in phases and
// which of the module's controls it sets. Its uniforms keep the three phase
// convergences in order and the extended hybrid rendering within the point one.

#include "ki_shader_frame.hpp"
#include "rp_internal.h"

namespace rp {
namespace {

using namespace ki::shframe;

constexpr KtNat32 V70 = 0x07000300u, V75 = 0x07050300u;
constexpr KtType B = KI_TYPE_BOOLEAN, F = KI_TYPE_FLOAT;
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kSized = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtNat32 kHighlightMask[] = {0xF};

// The defaults describe the common row: version V70, no range, no choices, the plain local flag.
// They are positional, so a row that changes only a late one must fill those before it, as
// "bounds" passes two empty braces to reach its flags.
constexpr Param arg(const char *name, KtType type, Value def, KtNat32 uid, KtNat32 version = V70, Limits range = {},
                    std::span<const KtNat32> choices = {}, KtBitfield flags = kOwn) {
  return Param{.name = name, .type = type, .flags = flags, .def = def, .version = version, .uid = uid,
               .range = range, .choices = choices};
}

// Arguments, in collection order.
enum Arg : KtNat32 {
  // These enumerators index the args array in the uniforms function, so they must stand in the
  // same order as the rows of kParams. kArgCount has to stay last, since it serves as the number
  // of arguments.
  kEnabled, kContinue, kFirst, kSecond, kThird, kTimeLimit, kBounces, kBounds, kOvershoot, kTransfer, kAmbient,
  kPointHybrid, kExtendedHybrid, kDuringPrimaries, kDuringSecondaries, kUpdateInterval, kHighlightFlags,
  kHighlightColour, kArgCount
};

// The three convergence defaults, 6, 18 and 20, already ascend, so the uniforms function leaves an
// untouched record as it is.
const Param kParams[] = {
    arg("enabled", B, num(1), 49),
    arg("continue after interrupt", B, num(1), 50),
    arg("first phase convergence", F, num(6.0), 51, V70, between(0, 100)),
    arg("second phase convergence", F, num(18.0), 52, V70, between(0, 100)),
    arg("third phase convergence", F, num(20.0), 53, V70, between(0, 100)),
    arg("time limit", F, num(0.0), 54, V75, at_least(0, 1e20)),
    arg("max number of bounces", KI_TYPE_NAT32, num(0), 55, V75, between(0, 255)),
    arg("bounds", KI_TYPE_BOUNDS, none(), 56, V75, {}, {}, kSized),
    arg("overshoot tolerance", F, num(0.0), 57, V75, between(0, 2)),
    arg("min transfer ratio", F, num(0.0), 58, V75, between(0, 1)),
    arg("ambient", B, num(0), 59),
    arg("point hybrid rendering", B, num(1), 60),
    arg("extended hybrid rendering", B, num(0), 61),
    arg("render during primaries", B, num(1), 62),
    arg("render during secondaries", B, num(1), 63),
    arg("update interval", F, num(10.0), 64, V70, at_least(1, 1e20)),
    arg("highlight flags", KI_TYPE_BITFIELD, num(0), 65, V75, {}, kHighlightMask),
    arg("highlight colour", KI_TYPE_COLOUR, rgb(1, 0, 1), 66, V75),
};
// This catches a row added without its enumerator, or the reverse. It compares counts only: two
// rows swapped would still compile and then be read under each other's index.
static_assert(std::size(kParams) == kArgCount);

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 222};

// Nothing is computed for this class; the entity only carries its arguments. The same function
// therefore stands for both the preview and the full role below.
KtStatus ki_shader_function_radiosity_control_interface(KtShaderProto *, void *, void *) { return 0; }

KtStatus ki_uniforms_function_radiosity_control_interface(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  // A record with fewer arguments than the enumeration is refused before any index is used.
  if (!d || d->arg_count < kArgCount) return kBad;
  _data *a = d->args;
  // A later phase is raised to the one before it, never the earlier one lowered. The first pair
  // must be settled before the second: 30, 18, 20 becomes 30, 30, 20 and then 30, 30, 30, whereas
  // the opposite order would leave the third at 20.
  if (a[kFirst].value.flt > a[kSecond].value.flt) a[kSecond].value.flt = a[kFirst].value.flt;
  if (a[kSecond].value.flt > a[kThird].value.flt) a[kThird].value.flt = a[kSecond].value.flt;
  // Extended hybrid rendering is switched off in the record itself when point hybrid rendering is
  // off, so later readers of the arguments need not test both.
  if (!a[kPointHybrid].value.boolean) a[kExtendedHybrid].value.boolean = 0;
  return 0;
}

}  // namespace

KtStatus kss_radiosity_control_interface(void) {
  return register_shader({.name = "radiosity control",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = V70,
                          .params = kParams,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = ki_shader_function_radiosity_control_interface,
                                    .full = ki_shader_function_radiosity_control_interface,
                                    .uniforms = ki_uniforms_function_radiosity_control_interface},
                          .capabilities = kCapabilities});
}

}  // namespace rp
