// Regeneration: the layers change detection lists, in the order of their priority, each
// walked run by run; a pixel of a surface is shaded again from its cached sample, an
// empty pixel through the empty-pixel shading, and the rows go back to the object's
// screen buffer with progress reports and interrupt checks.

#include "ir_regen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ir_capture.h"
#include "ir_store.h"
#include "ki_kernel.h"
#include "kidriver.h"
#include "ki_material.h"
#include "ki_pipeline.h"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kishader.h"
#include "kiview.h"

namespace ir {
namespace {

// Event ids of a progress run. report() sets the kind into bits 8 and up, so kind 1 turns 0x720005
// into 0x720105; the low byte has to stay as it is here.
constexpr KtNat32 kProgressBegin = 0x720003u, kProgressValue = 0x720005u, kProgressEnd = 0x720009u;
constexpr KtNat32 kControlDriverClear = 0x1A000Cu;
constexpr KtNat32 kOutputToDriver = 1, kOutputDisplayAtEnd = 3;
constexpr KtStatus kDriverLacksCall = 0x102u;  // the driver has no function for the call
constexpr KtNat32 kPriorityFlags = 0x38000u;
constexpr KtFloat kFar = 1.0e20f;

// One run of pixels of a row, both ends included, so a run of a single pixel has x0 equal to x1.
struct Span {
  KtInt32 row, x0, x1;
};

// The runs of a region, row by row.
KtStatus spans_of(_KtScreenBufferRegion *region, std::vector<Span> *out) {
  // The list is emptied before the region is looked at, so a caller that gets an error sees no
  // runs of an earlier region.
  out->clear();
  KtNat32 handle = 0;
  if (!region || KiScreenBufferRegionAccessBegin(region, &handle) != 0 || handle == 0) return kNoMemory;
  KtStatus s = 0;
  try {
    for (;;) {
      KtInt32 row = 0, x0 = 0, x1 = 0, data = 0;
      KtNat32 at = 0;
      if ((s = KiScreenBufferRegionSpanAccessNext(region, handle, &row, &x0, &x1, &data, &at)) != 0) break;
      // Another answer than 0x450002 ends the walk with status 0, whereas a failing call above
      // ends it with its own status.
      if (at != 0x450002u) break;
      // The ends are put in ascending order because the loops and clipping below count upwards
      // from x0 to x1.
      out->push_back({row, std::min(x0, x1), std::max(x0, x1)});
    }
  } catch (const std::bad_alloc &) {
    s = kNoMemory;
  }
  // Reached after a normal end, a failed step and a failed allocation alike, so an access that was
  // begun is closed again.
  KiScreenBufferRegionAccessEnd(region, handle);
  return s;
}

// Sample words are typed as integers; copying the bytes reads the float's bit pattern without
// breaking the aliasing rules, where a cast would convert the number.
float get_float(const KtNat32 *w) {
  float f;
  std::memcpy(&f, w, sizeof f);
  return f;
}
// A null target is skipped, since several of the globals are pointers that need not be set.
void get_point(const KtNat32 *w, KtPoint *p) {
  if (!p) return;
  p->x = get_float(w);
  p->y = get_float(w + 1);
  p->z = get_float(w + 2);
}
void get_vector(const KtNat32 *w, KtVector *v) {
  if (!v) return;
  v->x = get_float(w);
  v->y = get_float(w + 1);
  v->z = get_float(w + 2);
}

}  // namespace

// The shader globals of the point a sample holds, as far as the layer kept them.
KtStatus regen_init_vert(void *globals, void *) {
  // Runs as the vertex_init hook that object_pixel() sets, and takes its sample and layer from the
  // shade state pushed there. Without either of them the globals stay untouched and the status is
  // still 0.
  ShadeState &state = shade_state();
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtNat32 *w = state.sample;
  if (!g || !w || !state.layer) return 0;
  const KtNat32 f = state.layer->flags;
  // Words 33, 9 to 11 and 0 to 2 are read without a flag test. They come first because the ray, P
  // and N below are derived from them.
  g->modI = get_float(w + 33);
  get_vector(w + 9, &g->Ng);
  get_point(w + 0, g->Pw);
  // The eye ray that reached the point: without a vertex the shading core aims it from
  // the pixel alone. Through a perspective view it is aimed here from the eye at the
  // restored point; a parallel view keeps the view's direction and starts it the
  // point's distance back along it.
  if (state.ray_kind == ShadeState::kEye && g->Pw) {
    const KtPoint &p = *g->Pw;
    if (state.parallel_view) {
      g->E = KtPoint{p.x - g->modI * g->unitI.x, p.y - g->modI * g->unitI.y, p.z - g->modI * g->unitI.z};
      g->I = KtVector{g->modI * g->unitI.x, g->modI * g->unitI.y, g->modI * g->unitI.z};
    } else {
      g->I = KtVector{p.x - g->E.x, p.y - g->E.y, p.z - g->E.z};
      const KtFloat length = std::sqrt(g->I.x * g->I.x + g->I.y * g->I.y + g->I.z * g->I.z);
      // A point that coincides with E has no direction; the test avoids a division by zero and
      // keeps the former unitI.
      if (length > 0) g->unitI = KtVector{g->I.x / length, g->I.y / length, g->I.z / length};
    }
  }
  // Without separately kept coordinates P takes the value of Pw. This has to be settled before s
  // and t are derived from P further down.
  if (f & layer_flag::kTransformed)
    get_point(w + 3, g->P);
  else if (g->P && g->Pw)
    *g->P = *g->Pw;
  if ((f & layer_flag::kColour) && g->Ci) {
    g->Ci->r = get_float(w + 22);
    g->Ci->g = get_float(w + 23);
    g->Ci->b = get_float(w + 24);
  }
  // N falls back to Ng, which was restored from words 9 to 11 above.
  if (f & layer_flag::kShadingNormal)
    get_vector(w + 6, g->N);
  else if (g->N)
    *g->N = g->Ng;
  // Words 12 to 15 hold either s, t, ds, dt or u, v, du, dv, never both sets, so 0x20 decides how
  // they are read and wins over kParameters.
  if (f & 0x20u) {
    get_vector(w + 16, g->dPds);
    get_vector(w + 19, g->dPdt);
    g->s = get_float(w + 12);
    g->t = get_float(w + 13);
    g->ds = get_float(w + 14);
    g->dt = get_float(w + 15);
  } else {
    if (f & layer_flag::kParameters) {
      g->u = get_float(w + 12);
      g->v = get_float(w + 13);
      g->du = get_float(w + 14);
      g->dv = get_float(w + 15);
    }
    // With no stored s and t they are made from P, with y turned over: P at (3, 2, 0) gives s 3
    // and t -2.
    if (g->P) {
      g->s = static_cast<KtFloat>(g->P->x);
      g->t = static_cast<KtFloat>(-g->P->y);
    }
  }
  if (f & layer_flag::kGauss) g->kgauss = get_float(w + 25);
  if (f & layer_flag::kMean) g->kmean = get_float(w + 26);
  if (f & layer_flag::kAbs) g->kabs = get_float(w + 27);
  if (f & layer_flag::kMin) g->kmin = get_float(w + 28);
  if (f & layer_flag::kMax) g->kmax = get_float(w + 29);
  // The stored word counts as true when it is non-zero and is reduced to 0 or 1. Layers without
  // the flag leave the global as it was.
  if (f & 0x40000u) g->reverse = w[34] ? 1 : 0;
  if (f & 0x80000u) g->inside_solid = w[35] ? 1 : 0;
  auto *prim = static_cast<KtPrim *>(state.layer->primitive);
  KtMaterial *material = state.layer->state ? static_cast<KtMaterial *>(state.layer->state->material) : nullptr;
  if (prim) KsShadingInitialisePrimitive(prim, material, nullptr, (state.layer->flags & 0x40u) ? 2 : 0);
  return 0;
}

namespace {

// Places the globals on the centre of the pixel. In a picture 4 pixels wide, x 0 gives xs 0.5 and
// xi 0.125; a width or height of 0 is replaced by 1 to keep the division defined.
void pixel_globals(KtShaderGlobals *g, const KtIIRObject *o, KtInt32 x, KtInt32 y) {
  g->xp = x;
  g->yp = y;
  g->xs = static_cast<KtFloat>(x) + 0.5f;
  g->ys = static_cast<KtFloat>(y) + 0.5f;
  g->xi = g->xs / static_cast<KtFloat>(o->width ? o->width : 1);
  g->yi = g->ys / static_cast<KtFloat>(o->height ? o->height : 1);
  // Starts out as if nothing was hit. For a surface pixel regen_init_vert() later replaces this
  // distance with the cached one.
  g->modI = kFar;
  g->prim = nullptr;
  g->poly = nullptr;
}

// A pixel of a surface, shaded again from its cached sample.
KtStatus object_pixel(KtIIRObject *o, Layer *layer, KtInt32 x, KtInt32 y, KtColour *out) {
  ShadeState &state = shade_state();
  Context *c = context();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!c || !c->store || !g) return kBadArg;
  // Once the push has succeeded there is no early return, so the pop at the end matches it whether
  // or not a sample was found.
  if (!state.push(ShadeState::kEye)) return kNoMemory;
  state.x = x;
  state.y = y;
  bool none = true;
  KtStatus s = 0;
  KtNat32 *sample = c->store->get_sample(layer->samples, x, y, &none, &s, true);
  // Where the layer has no sample, *out is left alone and the pixel keeps the colour that
  // load_row() fetched.
  if (sample && !none) {
    state.layer = layer;
    state.sample = sample;
    pixel_globals(g, o, x, y);
    // The hook must be in place, and the state's layer and sample set, before the shading call,
    // because regen_init_vert() reads them from there.
    c->vertex_init = regen_init_vert;
    s = KiEyeVertexShade(static_cast<KtPrim *>(layer->primitive), nullptr, 1, 1.0, 1.0);
    *out = g->Co;
    // Words 30 to 32 are those of the shaded-colour descriptor in ir_samples.cpp, so the cached
    // sample carries the new colour along with the picture.
    std::memcpy(sample + 30, &g->Co, sizeof(KtColour));
  }
  state.pop();
  return s;
}

// Needs no cached sample and writes none back; the layer parameter is there to give both pixel
// functions the same signature.
KtStatus empty_pixel(KtIIRObject *o, Layer *, KtInt32 x, KtInt32 y, KtColour *out) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return kBadArg;
  pixel_globals(g, o, x, y);
  const KtStatus s = KiEmptyPixelShade(0x7u);
  *out = g->Co;
  return s;
}

using PixelFunc = KtStatus (*)(KtIIRObject *, Layer *, KtInt32, KtInt32, KtColour *);

// What stays the same over a layer's walk. The row holds the rectangle's width, so the pixel at x
// sits at index x - rect[0].
struct Walk {
  KtIIRObject *object;
  _KtScreenBuffer *buffer;
  const KtNat32 *rect;  // x0, x1, y0, y1
  std::vector<KtColour> &row;
  RowProgress &progress;
  _KtDriver *driver = nullptr;  // also shown there, the box's part of each row
  KtInt32 box_x0 = 0;
};

// Buffer rows count from the top of the rectangle: with rect[2] 10, row 12 is scan 2. The
// subtraction is unsigned, so y must not lie below rect[2].
KtStatus load_row(const Walk &w, KtInt32 y) {
  return KiScreenBufferGetScanRGBFloat(w.buffer, static_cast<KtNat32>(y) - w.rect[2], &w.row[0].r);
}

// The driver gets the absolute row and a pointer to the first colour of the box: with the
// rectangle starting at 100 and the box at 130, that is index 30. The buffer is written first, and
// a failure there skips the driver.
KtStatus put_row(const Walk &w, KtInt32 y) {
  KtStatus s = KiScreenBufferSetScanRGBFloat(w.buffer, static_cast<KtNat32>(y) - w.rect[2], &w.row[0].r);
  if (!s && w.driver) {
    s = KiDriverScanRGBFloat(w.driver, y, &w.row[static_cast<size_t>(w.box_x0 - static_cast<KtInt32>(w.rect[0]))]);
  }
  // A written row counts as one step of progress. An interrupt found there comes back as this
  // function's status and so stops the walk.
  return s ? s : w.progress.rows(1);
}

// The bounding box of the layer's pixels inside the rectangle; false when it has none.
bool box_of(_KtScreenBufferRegion *region, const KtNat32 *rect, KtInt32 *box) {
  std::vector<Span> spans;
  // A region whose runs cannot be read is treated like one without pixels, so the layer gets no
  // image on the driver.
  if (spans_of(region, &spans) != 0) return false;
  bool any = false;
  for (const Span &s : spans) {
    const KtInt32 a = std::max(s.x0, static_cast<KtInt32>(rect[0])), b = std::min(s.x1, static_cast<KtInt32>(rect[1]));
    // The run is clipped to the rectangle first; a > b means nothing is left of it. Thus box[0] is
    // not below rect[0], which the index in put_row() relies on.
    if (s.row < static_cast<KtInt32>(rect[2]) || s.row > static_cast<KtInt32>(rect[3]) || a > b) continue;
    if (!any) {
      box[0] = a, box[1] = b, box[2] = box[3] = s.row;
    } else {
      box[0] = std::min(box[0], a), box[1] = std::max(box[1], b);
      box[2] = std::min(box[2], s.row), box[3] = std::max(box[3], s.row);
    }
    any = true;
  }
  return any;
}

// The layer's pixels inside the rectangle, run by run; a row goes out once the walk
// leaves it.
KtStatus regenerate_layer(const Walk &w, Layer *layer, PixelFunc pixel) {
  std::vector<Span> spans;
  if (const KtStatus s = spans_of(layer->samples.region(), &spans)) return s;
  const auto x0 = static_cast<KtInt32>(w.rect[0]), x1 = static_cast<KtInt32>(w.rect[1]);
  const auto y0 = static_cast<KtInt32>(w.rect[2]), y1 = static_cast<KtInt32>(w.rect[3]);
  KtStatus s = 0;
  bool loaded = false;
  KtInt32 loaded_row = 0;
  for (const Span &span : spans) {
    if (span.row < y0 || span.row > y1) continue;
    // Runs that follow each other on one row share a single load and a single write: 0..3 and 8..9
    // on row 5 go out together. Loading first keeps the colours of other layers' pixels on that
    // row.
    if (!loaded || span.row != loaded_row) {
      if (loaded && (s = put_row(w, loaded_row)) != 0) return s;
      if ((s = load_row(w, span.row)) != 0) return s;
      loaded = true;
      loaded_row = span.row;
    }
    for (KtInt32 x = std::max(span.x0, x0); x <= std::min(span.x1, x1) && !s; ++x)
      s |= pixel(w.object, layer, x, span.row, &w.row[static_cast<size_t>(x - x0)]);
    // Returning here skips put_row(), so a row whose shading failed halfway does not reach the
    // buffer or the driver.
    if (s) return s;
  }
  // The loop writes a row when it meets the next one, which leaves the last row to be written
  // here. If no row was inside, nothing goes out.
  return loaded ? put_row(w, loaded_row) : 0;
}

KtNat32 pixels_inside(_KtScreenBufferRegion *region, const KtNat32 *rect, KtNat32 *rows) {
  std::vector<Span> spans;
  *rows = 0;
  if (spans_of(region, &spans) != 0) return 0;
  KtNat32 n = 0;
  KtInt32 last = -1;
  bool any = false;
  for (const Span &s : spans) {
    if (!any || s.row != last) ++*rows;
    any = true;
    last = s.row;
    // The run 3..7 clipped to a rectangle starting at x 5 leaves 5..7 and adds 3 pixels.
    const KtInt32 a = std::max(s.x0, static_cast<KtInt32>(rect[0])), b = std::min(s.x1, static_cast<KtInt32>(rect[1]));
    if (s.row >= static_cast<KtInt32>(rect[2]) && s.row <= static_cast<KtInt32>(rect[3]) && a <= b)
      n += static_cast<KtNat32>(b - a + 1);
  }
  return n;
}

// The layers in the order they are regenerated; those of priority 0 are left out.
KtStatus order_layers(const Context &c, const KtNat32 *rect, std::vector<Layer *> &layers,
                      std::vector<Layer *> &left_out) {
  // With a single layer there is nothing to order, so the priority function is not called and the
  // layer stays in the list.
  if (layers.size() < 2) return 0;
  // Both bounds are included, hence the + 1. The factors are made double before multiplying, so a
  // large picture cannot overflow 32 bits.
  const double area = static_cast<double>(rect[1] - rect[0] + 1) * static_cast<double>(rect[3] - rect[2] + 1);
  std::vector<std::pair<KtNat32, Layer *>> ranked;
  for (Layer *l : layers) {
    KtNat32 rows = 0, priority = 0;
    // The share of the rectangle the layer covers: 50 pixels in a 20 by 10 rectangle give 25.
    const double percentage = 100.0 * pixels_inside(l->samples.region(), rect, &rows) / area;
    auto *material = l->state ? static_cast<KtMaterial *>(l->state->material) : nullptr;
    const KtNat32 flags = l->state ? l->state->flags & kPriorityFlags : 0;
    KtIIRPriorityFunc f = c.priority ? c.priority : ks_ir_standard_priority_fun;
    // A failing priority function ends the ordering before the caller's list is changed.
    if (const KtStatus s = f(material, percentage, flags, &priority)) return s;
    if (priority == 0)
      left_out.push_back(l);
    else
      ranked.push_back({priority, l});
  }
  // Highest priority first. The sort is stable, so layers of equal priority keep the order in
  // which change detection listed them.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  layers.clear();
  for (const auto &r : ranked) layers.push_back(r.second);
  return 0;
}

// The part of the picture both the cached and the current view show.
bool regeneration_rect(const KtIIRObject *o, KtNat32 *rect) {
  rect[0] = 0;
  rect[2] = 0;
  // The test for 0 keeps the unsigned subtraction from wrapping; an empty picture is then refused
  // by the return below.
  rect[1] = o->width ? o->width - 1 : 0;
  rect[3] = o->height ? o->height - 1 : 0;
  KtNat32 now[4];
  if (KtView view = KiViewGet(); view && KiViewGetSubImage(view, now) == 0) {
    rect[0] = std::max(rect[0], now[0]);
    rect[1] = std::min(rect[1], now[1]);
    rect[2] = std::max(rect[2], now[2]);
    rect[3] = std::min(rect[3], now[3]);
  }
  // Bounds are inclusive, so a sub-image that misses the picture shows up as a first column or row
  // beyond the last.
  return o->width && o->height && rect[0] <= rect[1] && rect[2] <= rect[3];
}

KtStatus run_layers(Context *c, KtIIRObject *o, const KtNat32 *rect, Regeneration &changes, bool *regenerated) {
  // Works on a copy, so the caller's list of changes stays complete while finished layers are
  // taken off this one.
  std::vector<Layer *> pending = changes.layers, left_out, done;
  if (const KtStatus s = order_layers(*c, rect, pending, left_out)) return s;
  KtNat32 total = 0;
  for (Layer *l : pending) {
    KtNat32 rows = 0;
    pixels_inside(l->samples.region(), rect, &rows);
    total += rows;
  }
  // One buffer serves the rows of all layers. Its size needs rect[0] <= rect[1], which
  // regeneration_rect() has checked before this is called.
  std::vector<KtColour> row(rect[1] - rect[0] + 1);
  RowProgress progress;
  progress.begin(*c, 1, 1, total);
  Walk walk{o, static_cast<_KtScreenBuffer *>(o->screen_buffer), rect, row, progress};
  _KtDriver *driver = c->output_mode == kOutputToDriver ? KiDriverGet() : nullptr;
  KtStatus s = 0;
  while (!pending.empty() && s == 0) {
    Layer *l = pending.front();
    // Each layer's box is an image of its own on the driver.
    KtInt32 box[4] = {};
    walk.driver = driver && box_of(l->samples.region(), rect, box) ? driver : nullptr;
    walk.box_x0 = box[0];
    if (walk.driver && (s = KiDriverImageBegin(driver, box[0], box[1], box[2], box[3])) == kDriverLacksCall) {
      // A driver without images (none set): the picture is in the buffer all the same.
      walk.driver = nullptr;
      s = 0;
    }
    if (!s) s = regenerate_layer(walk, l, l->primitive ? object_pixel : empty_pixel);
    // The driver's image is closed after a failed or interrupted walk too, and the OR keeps the
    // walk's status beside that of the close.
    if (walk.driver) s |= KiDriverImageEnd(driver);
    walk.driver = nullptr;
    // A layer leaves the list when it went through completely. With another status it stays and
    // the loop ends on s.
    if (s == 0) {
      done.push_back(l);
      pending.erase(pending.begin());
    }
  }
  // The closing reports go out after a failure as well; end() returns 0, so it does not alter s.
  // One finished layer is enough to report the pass as having regenerated something, even if a
  // later one stopped.
  s |= progress.end();
  *regenerated = !done.empty();
  return s;
}

}  // namespace

void RowProgress::begin(const Context &c, KtNat32 kind, KtNat32 scale, KtNat32 total) {
  kind_ = kind;
  scale_ = scale ? scale : 1;
  total_ = total;
  done_ = 0;
  interrupt_every_ = c.interrupt_frequency;
  progress_every_ = c.progress_frequency;
  // The counter starts part of the way up, so the first check comes after the initial count. With
  // scale 1, frequency 10 and initial 3 it starts at 7 and reaches 10 after 3 rows. It is signed
  // because an initial count above the frequency starts it below 0.
  to_interrupt_ = static_cast<long long>(scale_) * (static_cast<long long>(c.interrupt_frequency) - c.initial_interrupt);
  to_progress_ = static_cast<long long>(scale_) * (static_cast<long long>(c.progress_frequency) - c.initial_progress);
  check_ = reinterpret_cast<InterruptCheck>(c.interrupt_check);
  status_word_ = c.status_word;
  report(kProgressBegin, nullptr);
  _data zero = ki::data_none();
  zero.type = KI_TYPE_DOUBLE;
  zero.value.dbl = 0.0;
  report(kProgressValue, &zero);
}

// The value is copied because the parameter is const and the call gets a pointer to it that is
// not; a report without a value passes null.
KtStatus RowProgress::report(KtNat32 id, const _data *value) {
  _data copy = value ? *value : ki::data_none();
  return KiProgress(id | kind_ << 8, value ? &copy : nullptr);
}

KtStatus RowProgress::rows(KtNat32 n) {
  done_ += n;
  to_interrupt_ += n;
  to_progress_ += n;
  KtStatus s = 0;
  // A frequency of 0 turns the check off. The counter goes back to 0 when it is due, so rows
  // beyond the limit are not carried over.
  if (interrupt_every_ && to_interrupt_ >= static_cast<long long>(scale_) * interrupt_every_) {
    to_interrupt_ = 0;
    if (check_ && check_()) {
      if (status_word_) *status_word_ |= kInterrupted;
      // Leaves before the progress part, so an interrupted step sends no percentage. The flag also
      // goes into the status word, where one is set.
      return kInterrupted;
    }
  }
  if (progress_every_ && to_progress_ >= static_cast<long long>(scale_) * progress_every_) {
    to_progress_ = 0;
    _data v = ki::data_none();
    v.type = KI_TYPE_DOUBLE;
    // The share of rows done as a percentage: 25 of 200 gives 12.5. A total of 0 counts as
    // finished and avoids the division.
    v.value.dbl = total_ ? done_ * 100.0 / total_ : 100.0;
    s = report(kProgressValue, &v);
  }
  return s;
}

// Reports 100 whatever the row count reached, then the end event that matches the one sent by
// begin().
KtStatus RowProgress::end() {
  _data v = ki::data_none();
  v.type = KI_TYPE_DOUBLE;
  v.value.dbl = 100.0;
  report(kProgressValue, &v);
  report(kProgressEnd, nullptr);
  return 0;
}

KtStatus regenerate_layers(Context *c, KtIIRObject *o) {
  if (!c || !o || !o->cache_valid || !o->screen_buffer) return kBadArg;
  const bool edit = material_edit_mode(c);
  // Clears an edit left from before, so that what is read from c->edited after the pass was
  // recorded during it.
  if (edit) c->edited = EditedMaterial{};
  _data saved_clear = ki::data_none();
  // The driver's clear is switched off for the pass. Its old value is put back at the end, and
  // just when it could be read here.
  const bool have_clear = KiControlGet(kControlDriverClear, &saved_clear) == 0;
  if (have_clear) {
    _data off = ki::data_word(KI_TYPE_BOOLEAN, 0);
    KiControlSet(kControlDriverClear, &off);
  }
  KtNat32 rect[4];
  KtStatus s = 0;
  _KtScreenBuffer *remembered = KiScreenBufferGet();
  if (regeneration_rect(o, rect)) {
    KiScreenBufferSet(static_cast<_KtScreenBuffer *>(o->screen_buffer));
    if (c->status_word) *c->status_word = 0;
    // The three begins are joined with OR and so run even if one before them fails; their ends
    // below likewise run unconditionally and in reverse order.
    s = light_plugs_begin(o);
    s |= shade_state().begin(o, kModeRegenerating);
    s |= access_begin(o, kModeRegenerating);
    if (!s) s = scene_regenerate_begin(o);
    if (!s) {
      s = capture_begin(o, kModeRegenerating);
      Regeneration changes;
      bool imaged = false, regenerated = false;
      if (!s) imaged = (s = KiShadingInitialiseImage(2)) == 0;
      // Without a compared state and outside edit mode no changes are looked for, the list stays
      // empty and run_layers() is not called.
      if (!s && (o->compared_state || edit)) s = layers_for_regeneration(o, &changes);
      // Method 0 is the one carried out; 1 gives kNotAvailable and other values kBadArg.
      if (!s && c->regeneration_method != 0) s = c->regeneration_method == 1 ? kNotAvailable : kBadArg;
      if (!s && !changes.layers.empty()) s = run_layers(c, o, rect, changes, &regenerated);
      // Called whatever the status so far. It is given that status and whether a layer was
      // finished, and its result becomes the status of the pass.
      s = scene_update(o, s, regenerated);
      if (edit) {
        // The cached scene takes the edit, so that the next pass compares with it.
        const EditedMaterial e = c->edited;
        c->edited = EditedMaterial{};
        _data m = ki::data_ptr(e.material);
        if (e.has_tag && e.material && o->cached_state && !s)
          s = KiModelStateUpdate(o->cached_state, KI_MODEL_STATE_MATERIALS, e.tag, &m);
      }
      // Joined with OR because RowProgress::rows() may already have put the interrupt flag there.
      if (c->status_word) *c->status_word |= s;
      // Paired with KiShadingInitialiseImage(): it runs just when that call succeeded, whatever
      // failed afterwards.
      if (imaged) KiShadingTerminateImage();
      if (c->output_mode == kOutputDisplayAtEnd) KiScreenBufferDisplay(static_cast<_KtScreenBuffer *>(o->screen_buffer));
      capture_end();
    }
    access_end(o, kModeRegenerating);
    shade_state().end();
    light_plugs_end();
  }
  // The caller's buffer is made current again before the picture is copied into it. Both steps
  // also happen when the rectangle was empty.
  KiScreenBufferSet(remembered);
  if (remembered) KiScreenBufferCopyContents(remembered, static_cast<_KtScreenBuffer *>(o->screen_buffer));
  if (have_clear) KiControlSet(kControlDriverClear, &saved_clear);
  return s;
}

}  // namespace ir
