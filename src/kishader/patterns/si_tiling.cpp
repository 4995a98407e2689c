// The services the roof-tile and brick-bond kinds share: their random table, the
// footprint in s and t and the split of a footprint between two tiles.

#include <utility>

#include "ki_antialias.h"
#include "ki_numeric.h"
#include "patterns/si_sequence.h"
#include "patterns/si_tiling.h"
#include "si_internal.h"

namespace {

constexpr double kWideSide = 0.15;

}  // namespace

void ks_si_tile_randoms(KtFloat table[kSiTileRandoms]) {
  SiSeededSequence random(kSiTileSeed);
  for (int i = 0; i < kSiTileRandoms; ++i) table[i] = random.next();
}

void ks_si_shading_st(KtFloat *s, KtFloat *t) {
  const SiContext *c = ks_si_context();
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  *s = g ? g->s : 0.0f;
  *t = g ? g->t : 0.0f;
}

bool ks_si_st_range(SiSTRange *range) {
  KtDouble r[4] = {0, 0, 0, 0};
  if (KI_FAILED(KiShadingSTRange(r))) return false;
  // A range handed over high side first is the same rectangle.
  if (r[0] > r[1]) std::swap(r[0], r[1]);
  if (r[2] > r[3]) std::swap(r[2], r[3]);
  *range = {r[0], r[1], r[2], r[3]};
  return true;
}

SiSpan ks_si_span(KtFloat lo, KtFloat hi) {
  SiSpan s{lo, hi, hi - lo, (lo + hi) / 2};
  if (s.width > kWideSide) {
    s.width = static_cast<KtFloat>(4.0 * s.width - 0.45);
    s.lo = s.centre - s.width / 2;
    s.hi = s.centre + s.width / 2;
  }
  return s;
}

void ks_si_span_at_least(SiSpan *span, KtFloat least) {
  if (!(span->width < least)) return;
  span->width = least;
  span->lo = span->centre - least / 2;
  span->hi = span->centre + least / 2;
}

SiMix find_mix_factor_core(KtFloat xf, KtFloat yf, KtFloat wx, KtFloat wy) {
  SiMix m{1.0f, 1, 0.0f};
  const KtFloat hx = wx / 2, hy = wy / 2;
  if (hy > yf) {
    m.mf = (hy + yf) / wy;
    m.offset = -m.mf;
  }
  if (static_cast<double>(yf) > 1.0 - hy) {
    const KtFloat t = (1 - yf + hy) / wy;
    if (t < m.mf) m = {t, 1, t};
  }
  if (hx > xf) {
    const KtFloat t = (hx + xf) / wx;
    if (t < m.mf) m = {t, 0, -t};
  }
  if (static_cast<double>(xf) > 1.0 - hx) {
    const KtFloat t = (1 - xf + hx) / wx;
    if (t < m.mf) m = {t, 0, t};
  }
  return m;
}
