// The radiosity light source: while a renderer shades one of the solution's meshes it
// turns the radiosity interpolated from the vertex colours back into the light that
// arrives at the point, so the surface's own reflectance gives the radiosity again;
// optionally it paints patch edges or patch interiors to show the meshing.

#include <cmath>

#include "ki_lighting.h"
#include "kishader.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kLightSourceType = 1;
constexpr KtNat32 kFlagsAll = 0x47FF, kFlagsAllNoShadow = 0x7FF, kFlagsIndirect = 0x4604, kFlagsIndirectNoShadow = 0x604;

KtLightSource *g_source = nullptr;

// The offsets of one mesh layout, looked up again only when the contents change; one
// cache per rendering thread.
struct Offsets {
  KtContents *contents = nullptr;
  KtInt32 diffuse = -1, patch = -1, point = -1;
};
thread_local Offsets t_offsets;

const Offsets &offsets_of(KtPrim *prim) {
  KtContents *c = KiPrimitiveGetContents(prim);
  Offsets &o = t_offsets;
  if (c != o.contents) {
    o.contents = c;
    o.diffuse = c ? KiContentsFindOffset(c, kPrimDiffuseFactor) : -1;
    o.patch = c ? KiContentsFindOffset(c, kPolyPatch) : -1;
    o.point = c ? KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD) : -1;
  }
  return o;
}

}  // namespace

double eval_barycentric(const KtFloat p[3], const KtFloat a[3], const KtFloat b[3], const KtFloat c[3]) {
  double cb[3], pb[3], ab[3];
  for (int k = 0; k < 3; ++k) cb[k] = double(c[k]) - b[k], pb[k] = double(p[k]) - b[k], ab[k] = double(a[k]) - b[k];
  auto cross_len = [](const double x[3], const double y[3]) {
    const double z[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    return std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
  };
  const double whole = cross_len(ab, cb);
  if (!(whole > 1e-5)) return 0.0;
  const double w = cross_len(cb, pb) / whole;
  return w > 1.0 ? 1.0 : w;
}

bool near_edge(const KtFloat p[3], const KtFloat *v0, const KtFloat *v1, const KtFloat *v2) {
  const double x = eval_barycentric(p, v0, v1, v2);
  if (x < 0.05 || x > 0.9) return true;
  const double y = eval_barycentric(p, v1, v2, v0);
  return y < 0.05 || 1.0 - x - y < 0.05;
}

KtStatus rp_light_source_execute(KtLightSource *, KtShaderGlobals *g, KtReflectanceClass *cls, KtContribution *out) {
  if (!out) return kBad;
  out->mask = 0;
  out->colour = KtColour{0, 0, 0};
  State *s = ks_ra_state();
  auto *prim = g ? static_cast<KtPrim *>(g->prim) : nullptr;
  const KtNat32 id = cls ? KiReflectanceClassGetId(cls) : ~0u;
  if (!s || !prim || (id != 0 && id != 9) || !(KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RP_GENERATED)) return 0;
  const Offsets &o = offsets_of(prim);
  const KtFloat K = o.diffuse >= 0 ? word<KtFloat>(prim->properties, o.diffuse) : 0.0f;
  bool no_shadow = false;
  if (K >= 1e-6f) {
    int m = 0;
    if ((s->highlight_flags & 3u) == 3u) m = 3;
    else if (s->highlight_flags & 1u) m = 1;
    else if (s->highlight_flags & 2u) m = 2;
    const KtNat32 f = s->highlight_flags & 0xCu;
    bool highlight = false;
    if (m && f && g->poly && o.patch >= 0) {
      const Patch *p = word<Patch *>(g->poly, o.patch);
      const bool bounces = p && !(p->flags & kPatchNoBounce);
      if (p && ((bounces && (f & 4u)) || (!bounces && (f & 8u)))) {
        if (m == 3) {
          highlight = true;
        } else if (g->Pw && o.point >= 0) {
          const KtFloat *pw = &g->Pw->x;
          const bool near = near_edge(pw, field<KtFloat>(p->vertices[0], o.point), field<KtFloat>(p->vertices[1], o.point),
                                      field<KtFloat>(p->vertices[2], o.point));
          highlight = m == 1 ? near : !near;
        }
      }
    }
    if (highlight) {
      g->Co = KtColour{1, 1, 1};
      out->colour = s->highlight_colour;
    } else {
      const KtColour ci = g->Ci ? *g->Ci : KtColour{0, 0, 0};
      KtColour c{ci.r / K, ci.g / K, ci.b / K};
      if (s->ambient) {
        const KtColour &a = ks_ra_globals().ambient;
        c.r += a.r, c.g += a.g, c.b += a.b;
      }
      out->colour = c;
      no_shadow = KiPrimitiveGetInternalFlags(prim) & 0x2u;
    }
  }
  const KtNat32 flags = KiPrimitiveGetFlags(prim);
  if (!(flags & KI_PRIM_FLAG_DIRECT_REMOVED))
    out->mask = no_shadow ? kFlagsAllNoShadow : kFlagsAll;
  else if (!(flags & KI_PRIM_FLAG_AREA_DIRECT_REMOVED))
    out->mask = no_shadow ? kFlagsIndirectNoShadow : kFlagsIndirect;
  return 0;
}

KtLightSource *ks_rp_light_source() { return g_source; }

// Makes and registers the light source; 0x20000006 when the shading core cannot make
// one (it is not running yet).
KtStatus ks_rp_make_light_source() {
  if (g_source) return 0;
  g_source = KsLightSourceCreate();
  if (!g_source) return KI_STATUS_WARNING | KI_COND_NO_MEMORY;
  return KsLightSourceRegister(g_source, kLightSourceType) |
         KsLightSourceSetCallBack(g_source, KI_LIGHT_SOURCE_CB_EXECUTE, ki::as_func(rp_light_source_execute));
}

KtStatus ks_ra_init_plug_in(State &s) {
  s.highlight_flags = 0;
  s.highlight_colour = KtColour{1, 0, 1};
  // The module starts without the shading core as well; the light source is then made
  // at the next update.
  const KtStatus st = ks_rp_make_light_source();
  return st == (KI_STATUS_WARNING | KI_COND_NO_MEMORY) ? 0 : st;
}

KtStatus ks_rp_reset_plugin(State &s, KtNat32 reset) {
  if (reset != KI_PROCESS_RADIOS_RESET_SOLUTION) {
    s.highlight_flags = 0;
    s.highlight_colour = KtColour{1, 0, 1};
  }
  return 0;
}

KtStatus ks_ra_term_plug_in(State &) {
  if (!g_source) return 0;
  const KtStatus st = KsLightSourceUnregister(g_source, kLightSourceType) | KsLightSourceDestroy(g_source);
  g_source = nullptr;
  return st;
}

}  // namespace rp
