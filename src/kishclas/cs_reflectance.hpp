// What the classic library's reflectances share: access to their shader data and
// globals, and the rows of their parameter and uniform tables.
#ifndef KI_CS_REFLECTANCE_HPP
#define KI_CS_REFLECTANCE_HPP

#include "ki_shader_frame.hpp"
#include "kimemman.h"
#include "kishader.h"

namespace cs::refl {

using namespace ki::shframe;

inline KtFloat arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }
inline KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }
// The globals a role is given, or the calling thread's.
inline KtShaderGlobals *globals_of(void *globals) {
  return globals ? static_cast<KtShaderGlobals *>(globals) : KiShaderGetGlobals();
}
// The shading normal, or the geometric one where there is none.
inline KtVector &normal_of(KtShaderGlobals *g) { return g->N ? *g->N : g->Ng; }
// Bit 0x1 of flag word 8: the shader has a glossy lobe (the cached-lighting path asks
// it for its scatter integral).
inline void set_glossy_lobe(KtShaderData *d, bool glossy) { d->flags[8] = (d->flags[8] & ~1u) | (glossy ? 1u : 0u); }

// The cumulative probabilities of the absorbed, diffuse and glossy events of a
// reflectance whose ambient, diffuse, specular and mirror factors are its first four
// arguments, kept behind the value word of its "scatter data" argument.
inline KtFloat *&probabilities(KtShaderData *d, KtNat32 at) { return reinterpret_cast<KtFloat *&>(d->args[at].value.ptr); }
inline void free_probabilities(KtShaderData *d, KtNat32 at) {
  KiDeallocate(probabilities(d, at));
  probabilities(d, at) = nullptr;
}
// With nothing to choose from every draw is absorbed: (2, 0, 0).
inline void fill_probabilities(KtShaderData *d, KtNat32 at) {
  const KtFloat a = arg(d, 0), dd = arg(d, 1), s = arg(d, 2), m = arg(d, 3), t = a + dd + s + m;
  KtFloat *p = probabilities(d, at);
  if (t == 0) {
    p[0] = 2.0f;
    p[1] = p[2] = 0.0f;
  } else {
    p[0] = a / t;
    p[1] = (a + dd) / t;
    p[2] = (a + dd + s) / t;
  }
}
// Makes the record on demand; 0x20000006 and none when out of memory.
inline KtStatus make_probabilities(KtShaderData *d, KtNat32 at) {
  if (probabilities(d, at)) return 0;
  auto *p = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
  if (!p) return KI_STATUS_NO_MEMORY;
  probabilities(d, at) = p;
  fill_probabilities(d, at);
  return 0;
}

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kHidden = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kSoftware = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kProgram = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kExtendedSpecExp = 5;
inline constexpr KtNat32 kReflectanceCapabilities[] = {1};

// The dictionary's own definition of a standard argument.
constexpr Param standard(KtNat32 uid) { return Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }
// A copy of it with an index and a default of the shader's own.
constexpr Param standard_copy(KtNat32 uid, KtNat32 own_uid, double def) {
  return Param{.source = Source::standard, .def = num(def), .version = KI_VERSION_RAVD60, .uid = uid, .own_uid = own_uid};
}
constexpr Param own(const char *name, KtNat32 uid, double def, Limits range, Limits hint = {}) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = range, .hint = hint};
}
constexpr Param hidden(const char *name, KtNat32 uid, KtType type = KI_TYPE_FLOAT) {
  return Param{.name = name, .type = type, .flags = kHidden, .def = type == KI_TYPE_FLOAT ? num(0) : none(),
               .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr Param uniform(const char *name, KtType type, KtBitfield flags, KtNat32 extended = 0) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags, .extended = extended};
}

}  // namespace cs::refl

#endif
