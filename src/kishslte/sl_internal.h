// Inside the basic shader library: the descriptors and what the role functions share.
#ifndef KI_SL_INTERNAL_H
#define KI_SL_INTERNAL_H

#include "ki_shader_frame.hpp"
#include "ki_shslte.hpp"
#include "kishaddb.h"
#include "kishader.h"

namespace sl {

inline KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
inline KtShaderGlobals *globals_of(void *globals) { return static_cast<KtShaderGlobals *>(globals); }

// Bits of flag word 7: the variables of the generated real-time program.
constexpr KtNat32 kProgramCo = 0x20u;
constexpr KtNat32 kProgramAlpha = 0x40u;

// Capability codes: the first of every shader names its kind.
constexpr KtNat32 kColourKind = 0, kReflectanceKind = 1, kTransparencyKind = 2, kDisplacementKind = 3,
                  kForegroundKind = 5, kBackgroundKind = 6, kToneKind = 11, kInterfaceKind = 16;

// The exponent of a glossy lobe from a roughness r: e = 1 / r (the limit when |r| is
// below 0.001) and the integer exponent n, which is e rounded when e lies within 0.01
// of a whole number and 0 otherwise.
struct SpecularExponent {
  KtFloat e;
  KtInt32 n;
};
SpecularExponent exponent_from(KtFloat roughness, KtFloat limit);
// n, e truncated, kept, rounded up, or 0 by the rule above.
KtInt32 rounded_exponent(KtFloat e, KtInt32 n);

}  // namespace sl

#endif  // KI_SL_INTERNAL_H
