// The a-buffer's run of several polygons: a stretch of a row that no edge reaches,
// which each polygon of the inside list covers wholly at every pixel. They become
// whole-pixel fragments whose depth ranges step by their gradient from pixel to
// pixel, once those hidden over the whole run are left out; one left over is shaded
// across the run without fragment lists.
//
// Depth ranges are linear along a row (each end is the plane's depth at one fixed
// corner of the pixel), so a fragment that lies behind an opaque one at both ends of
// the run lies behind it at every pixel between.

#include <algorithm>

#include "ar_internal.h"

namespace ar {

namespace {

// A fragment of a run as it starts: what each pixel's fragment list is made from.
struct RunFragment {
  Poly *poly;
  std::int64_t zmin, zmax;
};

// Reused from run to run: nothing is allocated once the rows have grown them.
struct Scratch {
  std::vector<RunFragment> kept;
  std::vector<Poly *> list;
};
Scratch g_scratch;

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
// run only one is ever seen: the one set up earlier goes.
void leave_out_duplicates(std::vector<Poly *> &list) {
  size_t kept = 1;
  for (size_t i = 1; i < list.size(); ++i) {
    Poly *a = list[kept - 1], *b = list[i];
    const bool same = a->zmin == b->zmin && a->zmax == b->zmax && a->zmin2 == b->zmin2 && a->zmax2 == b->zmax2;
    if ((a->flags & kOpaque) && (b->flags & kOpaque) && same) {
      if (b->order < a->order) continue;
      list[kept - 1] = b;
      continue;
    }
    list[kept++] = b;
  }
  list.resize(kept);
}

// Depth ranges at both ends of the run and the fragments that can be seen in it, in
// depth order at its first pixel.
void visible_fragments(std::vector<Poly *> &list, KtInt32 first, KtInt32 last, KtInt32 row) {
  for (Poly *p : list) {
    evaluate_depth_range(p, first, row, &p->zmin, &p->zmax);
    evaluate_depth_range(p, last, row, &p->zmin2, &p->zmax2);
    p->mask = kFullMask;
    p->area = 1.0f;
    p->flags &= ~KtNat32{kPartial};
  }
  std::sort(list.begin(), list.end(), nearer);
  link_fragments(list, false);
  leave_out_hidden(list);
  leave_out_duplicates(list);
}

}  // namespace

char *shade_run(Vars &v, std::vector<Poly *> &covering, KtInt32 first, KtInt32 last, KtInt32 row, char *out) {
  visible_fragments(covering, first, last, row);
  if (covering.size() == 1) return single_shade_span(v, covering.front(), first, last, out);
  KtShaderGlobals *g = globals();
  if (!g) return out;
  for (size_t i = 0; i < covering.size(); ++i) covering[i]->next_fragment = i + 1 < covering.size() ? covering[i + 1] : nullptr;
  out = shade_fragment_list_first(v, covering.front(), first, false, out);
  Scratch &s = g_scratch;
  s.kept.clear();
  for (Poly *p : covering) s.kept.push_back(RunFragment{p, p->zmin, p->zmax});
  for (KtInt32 x = first + 1; x <= last; ++x) {
    const std::int64_t columns = x - first;
    s.list.clear();
    for (const RunFragment &r : s.kept) {
      Poly *p = r.poly;
      p->zmin = r.zmin + columns * p->base.depth_step_x;
      p->zmax = r.zmax + columns * p->base.depth_step_x;
      p->span_param += p->span_step;
      s.list.push_back(p);
    }
    Poly *head = order_fragments(s.list, v.merging);
    Poly *end = append_background(v, head);
    v.weight = 1.0;
    v.depth[0] = v.depth[3] = 0;
    const Result r = pack_under_mask(head, kFullMask, 1.0, 0, 1.0);
    if (end) end->next_fragment = nullptr;
    v.fragment = nullptr;
    out = emit_pixel(v, g, r.c, static_cast<KtFloat>(r.opacity), out);
  }
  return out;
}

}  // namespace ar
