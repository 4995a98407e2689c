// The GPU noise libraries "KSD noise", "KSD inoise", "KSD snoise" and "KSD turbulence"
// (class "realtime libs"): shaders without parameters whose Cg and GLSL helper texts
// are the functions the library's shaders call.
//
// ksd_noise3 is the software Perlin noise (KiNoise3 by default) on the GPU: the same
// 256-cell lattice, gradients and permutation, so a point gives the same value within
// float rounding. Neither language version here has constant arrays, so each table is a
// function that finds its entry by halving the index range. The tables are made from
// the shading module's own builder, so the texts follow it. The three noise variants
// carry the same functions (the renderer picks one by vendor or setting); "KSD
// turbulence" sums four octaves of ksd_noise3 with the caller's weights and is named
// together with a noise variant.

#include <cstdio>
#include <string>

#include "ki_numeric.h"
#include "lt_internal.h"
#include "patterns/si_noise.h"

namespace {

using namespace lt;

constexpr KtStatus kNoMemory = 0x20000006u;

// The words that differ between the languages.
struct Language {
  const char *vec2, *vec3, *vec4;
};
constexpr Language kCg{"float2", "float3", "float4"};
constexpr Language kGlsl{"vec2", "vec3", "vec4"};

std::string number(KtFloat v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
  std::string s = b;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Entries lo..hi-1 of a table as nested comparisons of `i`, each leaf a return.
template <typename Leaf> void lookup(std::string &out, unsigned lo, unsigned hi, int depth, const Leaf &leaf) {
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  if (hi - lo == 1) {
    out += pad + "return " + leaf(lo) + ";\n";
    return;
  }
  const unsigned mid = (lo + hi) / 2;
  out += pad + "if (i < " + std::to_string(mid) + ".0) {\n";
  lookup(out, lo, mid, depth + 1, leaf);
  out += pad + "} else {\n";
  lookup(out, mid, hi, depth + 1, leaf);
  out += pad + "}\n";
}

std::string noise_text(const Language &l, const KtFloat (*grad)[3], const KtNat8 *perm) {
  const std::string v2 = l.vec2, v3 = l.vec3;
  std::string t = "// Gradient noise on a lattice of 256 cells a side, centred on 0.5.\n"
                  "float ksd_noise_perm(float i)\n{\n";
  lookup(t, 0, 256, 1, [&](unsigned k) { return std::to_string(perm[k]) + ".0"; });
  t += "}\n\n" + v3 + " ksd_noise_gradient(float i)\n{\n";
  lookup(t, 0, 256, 1, [&](unsigned k) {
    const KtFloat *g = grad[perm[k]];
    return v3 + "(" + number(g[0]) + ", " + number(g[1]) + ", " + number(g[2]) + ")";
  });
  t += "}\n\n"
       "float ksd_noise_wrap(float c)\n{\n  return c - 256.0 * floor(c / 256.0);\n}\n\n"
       "float ksd_noise_lerp(float a, float b, float s)\n{\n  return a + s * (b - a);\n}\n\n"
       "float ksd_noise_corner(float k, " + v3 + " d)\n{\n"
       "  return dot(ksd_noise_gradient(ksd_noise_wrap(k)), d);\n}\n\n"
       "float ksd_noise3(" + v3 + " p)\n{\n"
       "  " + v3 + " c = floor(p);\n"
       "  " + v3 + " f = p - c;\n"
       "  " + v3 + " g = f - " + v3 + "(1.0, 1.0, 1.0);\n"
       "  " + v3 + " s = f * f * (" + v3 + "(3.0, 3.0, 3.0) - 2.0 * f);\n"
       "  c = " + v3 + "(ksd_noise_wrap(c.x), ksd_noise_wrap(c.y), ksd_noise_wrap(c.z));\n"
       "  float pz0 = ksd_noise_perm(c.z);\n"
       "  float pz1 = ksd_noise_perm(ksd_noise_wrap(c.z + 1.0));\n"
       "  float y0z0 = ksd_noise_perm(ksd_noise_wrap(c.y + pz0)) + c.x;\n"
       "  float y1z0 = ksd_noise_perm(ksd_noise_wrap(c.y + 1.0 + pz0)) + c.x;\n"
       "  float y0z1 = ksd_noise_perm(ksd_noise_wrap(c.y + pz1)) + c.x;\n"
       "  float y1z1 = ksd_noise_perm(ksd_noise_wrap(c.y + 1.0 + pz1)) + c.x;\n"
       "  float a0 = ksd_noise_lerp(ksd_noise_corner(y0z0, f), ksd_noise_corner(y0z0 + 1.0, " + v3 +
       "(g.x, f.y, f.z)), s.x);\n"
       "  float b0 = ksd_noise_lerp(ksd_noise_corner(y1z0, " + v3 + "(f.x, g.y, f.z)), ksd_noise_corner(y1z0 + 1.0, " +
       v3 + "(g.x, g.y, f.z)), s.x);\n"
       "  float a1 = ksd_noise_lerp(ksd_noise_corner(y0z1, " + v3 + "(f.x, f.y, g.z)), ksd_noise_corner(y0z1 + 1.0, " +
       v3 + "(g.x, f.y, g.z)), s.x);\n"
       "  float b1 = ksd_noise_lerp(ksd_noise_corner(y1z1, " + v3 + "(f.x, g.y, g.z)), ksd_noise_corner(y1z1 + 1.0, g), s.x);\n"
       "  float n = ksd_noise_lerp(ksd_noise_lerp(a0, b0, s.y), ksd_noise_lerp(a1, b1, s.y), s.z);\n"
       "  return (n + 0.6) * 0.85;\n}\n\n"
       "float ksd_noise2(" + v2 + " p)\n{\n  return ksd_noise3(" + v3 + "(p.x, p.y, 0.0));\n}\n";
  return t;
}

// A loop rather than four calls: the compilers expand every call of ksd_noise3 with
// its two tables, and four copies cost seconds of compile time.
std::string turbulence_text(const Language &l) {
  const std::string v3 = l.vec3, v4 = l.vec4;
  return "// Four octaves of ksd_noise3, weighted by w.\n"
         "float ksd_turbulence3(" + v3 + " p, " + v4 + " w)\n{\n"
         "  float sum = 0.0;\n"
         "  float scale = 1.0;\n"
         "  for (int i = 0; i < 4; i++) {\n"
         "    float weight = i == 0 ? w.x : (i == 1 ? w.y : (i == 2 ? w.z : w.w));\n"
         "    sum += weight * abs(ksd_noise3(scale * p));\n"
         "    scale *= 2.0;\n"
         "  }\n"
         "  return sum;\n}\n";
}

std::string hex_of(const std::string &text) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string h;
  h.reserve(2 * text.size());
  for (unsigned char c : text) {
    h += kDigits[c >> 4];
    h += kDigits[c & 0xF];
  }
  return h;
}

// The hex-encoded helper texts, made once; the database decodes a copy of its own.
struct Texts {
  std::string noise_cg, noise_glsl, turbulence_cg, turbulence_glsl;
  bool made = false;
};

KtStatus texts(const Texts **out) {
  static Texts t;
  *out = &t;
  if (t.made) return 0;
  KtRandomGenerator r = KiRandomGeneratorCreate();
  if (!r) return kNoMemory;
  KtFloat grad[256][3];
  KtNat8 perm[256];
  ks_si_build_perlin(grad, perm, r);
  KiRandomGeneratorDestroy(r);
  t.noise_cg = hex_of(noise_text(kCg, grad, perm));
  t.noise_glsl = hex_of(noise_text(kGlsl, grad, perm));
  t.turbulence_cg = hex_of(turbulence_text(kCg));
  t.turbulence_glsl = hex_of(turbulence_text(kGlsl));
  t.made = true;
  return 0;
}

// The libraries have no uniforms: nothing to derive when an instance is reset.
KtStatus no_uniforms(void *) { return 0; }

KtStatus register_library(const char *name, bool turbulence) {
  const Texts *t = nullptr;
  if (const KtStatus s = texts(&t); s != 0) return s;
  return register_shader({.name = name,
                          .class_id = KI_SHADER_CLASS_REALTIME_LIBS,
                          .version = KI_VERSION_RAVD56,
                          .roles = {.uniforms = no_uniforms},
                          .cg = "",
                          .glsl = "",
                          .cg_helpers = (turbulence ? t->turbulence_cg : t->noise_cg).c_str(),
                          .glsl_helpers = (turbulence ? t->turbulence_glsl : t->noise_glsl).c_str()});
}

}  // namespace

KtStatus kss_KSD_noise(void) { return register_library("KSD noise", false); }
KtStatus kss_KSD_inoise(void) { return register_library("KSD inoise", false); }
KtStatus kss_KSD_snoise(void) { return register_library("KSD snoise", false); }
KtStatus kss_KSD_turbulence(void) { return register_library("KSD turbulence", true); }
