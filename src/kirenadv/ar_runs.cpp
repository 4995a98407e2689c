// The run paths of the a-buffer. A run is a stretch of a row that no edge reaches, so
// every polygon over it covers each of its pixels wholly. A lone polygon is shaded
// across the run at each pixel centre without any fragment list; several become
// whole-pixel fragments whose depth ranges step by their gradient from pixel to
// pixel, once those hidden over the whole run are left out. Either way a pixel gets
// what the fragment path would give it.
//
// Depth ranges are linear along a row (each end is the plane's depth at one fixed
// corner of the pixel), so a fragment that lies behind an opaque one at both ends of
// the run lies behind it at every pixel between.

#include <algorithm>

#include "ar_internal.h"

namespace ar {

namespace {

constexpr KtInt32 kRunExhausted = 5;  // the depth-exhausted hook's kind for a run
constexpr KtInt32 kLayerEntry = 0, kAlphaEntry = 3, kRunEntry = 5;

// Co + X x To: the depth-exhausted colour X seen through a kept shading.
KtColour through(const Poly *f, const KtColour &x) {
  return KtColour{f->colour.r + x.r * f->transparency.r, f->colour.g + x.g * f->transparency.g,
                  f->colour.b + x.b * f->transparency.b};
}

// A fragment of a run as it starts: what each pixel's fragment list is made from.
struct RunFragment {
  Poly *poly;
  KtNat32 flags;
  double zmin, zmax;
};

// Reused from run to run: nothing is allocated once the rows have grown them.
struct Scratch {
  std::vector<RunFragment> kept;
  std::vector<Poly *> list;
};
Scratch g_scratch;

// A see-through polygon whose layers end at a depth limit below 2: each pixel gets
// the depth-exhausted colour through the colour and transparency the polygon kept
// from its last shading, and none is shaded.
char *exhausted_span(Vars &v, KtShaderGlobals *g, const Poly *f, KtInt32 first, KtInt32 last, char *out) {
  for (KtInt32 x = first; x <= last; ++x) {
    const KtColour behind = depth_exhausted(kRunExhausted, 1, v.min_contribution[kRunEntry]);
    out = emit_pixel(v, g, through(f, behind), opacity(f), out);
  }
  return out;
}

// The lone polygon over columns first..last, shaded at every pixel centre. A
// see-through one shows the background (shaded at each pixel) through it, or the
// colour behind without a background or foreground shader.
char *single_shade_span(Vars &v, Poly *f, KtInt32 first, KtInt32 last, char *out) {
  KtShaderGlobals *g = globals();
  if (!g) return out;
  g->xp = first;
  g->xi = image_x(v, first);
  const bool opaque = f->flags & kOpaque;
  if (!opaque && std::min(v.max_depth[kLayerEntry], v.max_depth[kAlphaEntry]) < 2)
    return exhausted_span(v, g, f, first, last, out);
  const bool has_background = v.background || v.foreground;
  Poly &background = background_fragment();
  for (KtInt32 x = first; x <= last; ++x) {
    f->flags &= ~kShaded;
    shade_fragment(f, 0);
    KtColour colour = f->colour;
    if (!opaque) {
      KtColour under = g->Cb;
      if (has_background) {
        background.flags = kBackground;
        shade_background(&background);
        under = background.colour;
      }
      colour = over(f, under);
    }
    v.fragment = nullptr;
    out = emit_pixel(v, g, colour, opacity(f), out);
  }
  return out;
}

// Whether an opaque fragment kept before position `at` reaches behind the start of
// `f` at the run's last pixel.
bool reached_behind(const std::vector<Poly *> &list, size_t at, const Poly *f) {
  for (size_t k = 0; k < at; ++k)
    if ((list[k]->flags & kOpaque) && f->zmin2 < list[k]->zmax2) return true;
  return false;
}

// Leaves out each fragment that lies behind an opaque predecessor at the run's first
// pixel, unless an opaque fragment before it reaches behind its start at the last.
void leave_out_hidden(std::vector<Poly *> &list) {
  size_t kept = 1;
  for (size_t i = 1; i < list.size(); ++i) {
    Poly *f = list[i], *w = list[kept - 1];
    if ((w->flags & kOpaque) && w->zmax <= f->zmin && !reached_behind(list, kept, f)) continue;
    list[kept++] = f;
  }
  list.resize(kept);
}

// Of two neighbouring opaque fragments with the same depth ranges at both ends of the
// run only the first (in the fixed order the sort leaves them in) is ever seen.
void leave_out_duplicates(std::vector<Poly *> &list) {
  size_t kept = 1;
  for (size_t i = 1; i < list.size(); ++i) {
    const Poly *a = list[kept - 1], *b = list[i];
    const bool same = a->zmin == b->zmin && a->zmax == b->zmax && a->zmin2 == b->zmin2 && a->zmax2 == b->zmax2;
    if ((a->flags & kOpaque) && (b->flags & kOpaque) && same) continue;
    list[kept++] = list[i];
  }
  list.resize(kept);
}

// Depth ranges at both ends of the run and the fragments that can be seen in it, in
// depth order at its first pixel.
void visible_fragments(Vars &v, std::vector<Poly *> &list, KtInt32 last, KtInt32 row) {
  for (Poly *p : list) {
    const double zmin = p->zmin, zmax = p->zmax;
    depth_range(v, p, last, row);
    p->zmin2 = p->zmin;
    p->zmax2 = p->zmax;
    p->zmin = zmin;
    p->zmax = zmax;
    p->depth_step = depth_step(v, p);
  }
  std::sort(list.begin(), list.end(), nearer);
  link_fragments(list, false);
  leave_out_hidden(list);
  leave_out_duplicates(list);
}

}  // namespace

char *shade_run(Vars &v, std::vector<Poly *> &covering, KtInt32 first, KtInt32 last, KtInt32 row, char *out) {
  for (Poly *p : covering) prepare_fragment(v, p, kFullMask, first, row);
  if (covering.size() > 1) visible_fragments(v, covering, last, row);
  if (covering.size() == 1) return single_shade_span(v, covering.front(), first, last, out);
  KtShaderGlobals *g = globals();
  if (!g) return out;
  Scratch &s = g_scratch;
  s.kept.clear();
  for (Poly *p : covering) s.kept.push_back(RunFragment{p, p->flags, p->zmin, p->zmax});
  g->xp = first;
  g->xi = image_x(v, first);
  for (KtInt32 x = first; x <= last; ++x) {
    const double columns = x - first;
    s.list.clear();
    for (const RunFragment &r : s.kept) {
      Poly *p = r.poly;
      p->mask = kFullMask;
      p->area = 1.0f;
      p->flags = r.flags;
      p->zmin = r.zmin + columns * p->depth_step;
      p->zmax = r.zmax + columns * p->depth_step;
      s.list.push_back(p);
    }
    out = write_pixel(v, order_fragments(s.list, v.merging), false, out);
  }
  return out;
}

}  // namespace ar
