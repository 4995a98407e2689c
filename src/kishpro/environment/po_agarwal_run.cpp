// One run of the structured importance sampling: the luminance strata of equal
// energy, the 8-connected regions of each stratum, each region's share of the N
// centres, farthest-point centres inside a region, then the nearest centre of every
// pixel and the centres' mean colours.
//
// Strata go from the brightest down, and each labelling takes every pixel labelled so
// far, so a region of one stratum holds whole regions of the brighter ones; its net
// share is what is left after theirs. A region's samples are the pixels that entered
// at its stratum, in raster order. Region ids grow across the run from 1, so the
// record of id i sits at position i - 1 of the run's output.
//
// The nearest-centre passes cost samples x centres distance calls per stratum; the
// luminance call-back runs once per pixel for the buffer and once per pixel per
// stratum; the thresholds need one sort of all luminances.

#include <algorithm>
#include <cmath>
#include <limits>

#include "po_agarwal.h"

namespace po {
namespace {

constexpr KtFloat kFourPi = 12.566371f;
constexpr KtNat32 kFirstId = 1;

// Float order for the luminances, NaN after every number (a NaN compares with
// nothing, which no sort survives).
bool luminance_before(KtFloat a, KtFloat b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// floor(v + 0.5) as an unsigned count, saturating at 0 and 2^32 - 1 (NaN gives 0).
KtNat32 rounded_count(KtFloat v) {
  const KtDouble r = std::floor(static_cast<KtDouble>(v) + 0.5);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(r);
}

bool is_live(const KtConnectedComponent *r, KtNat32 position, KtNat32 first) { return r->id == first + position; }

KtConnectedComponent *region_create(KtNat32 id, KtNat32 x, KtNat32 y, KtFloat luminance, KtFloat solid_angle) {
  auto *r = static_cast<KtConnectedComponent *>(KiAllocate(sizeof(KtConnectedComponent)));
  auto *seed = static_cast<KtNat16 *>(KiAllocate(2 * sizeof(KtNat16)));
  if (!r || !seed) {
    KiDeallocate(r);
    KiDeallocate(seed);
    return nullptr;
  }
  KsConnectedComponentInitialise(r);
  seed[0] = static_cast<KtNat16>(x);
  seed[1] = static_cast<KtNat16>(y);
  r->id = id;
  r->seed = seed;
  r->luminance_sum = luminance;
  r->solid_angle_sum = solid_angle;
  return r;
}

// Makes `sample` the next centre: its own index at distance 0.
KtStatus add_centre(Centres &centres, KtSample *sample) {
  auto *c = static_cast<KtChosenSampleInfo *>(KiAllocate(sizeof(KtChosenSampleInfo)));
  if (!c) return kAgwNoMemory;
  KsChosenSampleInfoInitialise(c);
  c->sample = sample;
  if (!centres.push(c)) {
    KiDeallocate(c);
    return kAgwNoMemory;
  }
  sample->index = static_cast<KtInt32>(centres.size() - 1);
  sample->dist = 0.0f;
  return 0;
}

// The regions of one labelling as a union-find forest: a record's id names its
// parent, a root names itself, and a root always has the smallest id of its tree, so
// that after the pass each record names the live region it became part of.
class Forest {
 public:
  Forest(Regions &regions, KtNat32 first) : regions_(regions), first_(first) {}
  KtConnectedComponent *record(KtNat32 id) { return regions_[id - first_]; }
  KtNat32 root(KtNat32 id) {
    for (;;) {
      const KtNat32 parent = record(id)->id;
      if (parent == id) return id;
      const KtNat32 grand = record(parent)->id;
      record(id)->id = grand;  // halves the path for the next walk
      id = grand;
    }
  }
  // Region `into` takes over `from` (a larger root) and its sums.
  void join(KtNat32 into, KtNat32 from) {
    KtConnectedComponent *a = record(into), *b = record(from);
    b->id = into;
    a->luminance_sum += b->luminance_sum;
    a->solid_angle_sum += b->solid_angle_sum;
  }
  void flatten() {
    for (KtNat32 i = 0; i < regions_.size(); ++i) regions_[i]->id = root(regions_[i]->id);
  }

 private:
  Regions &regions_;
  KtNat32 first_;
};

// The live regions of the already visited foreground neighbours of (x, y): up-left,
// up, up-right, left.
KtNat32 neighbour_roots(Forest &forest, const KtNat32 *labels, KtNat32 w, KtNat32 x, KtNat32 y, KtNat32 out[4]) {
  KtNat32 n = 0;
  auto look = [&](KtNat32 nx, KtNat32 ny) {
    if (const KtNat32 v = labels[static_cast<std::size_t>(ny) * w + nx]) out[n++] = forest.root(v);
  };
  if (y > 0) {
    if (x > 0) look(x - 1, y - 1);
    look(x, y - 1);
    if (x + 1 < w) look(x + 1, y - 1);
  }
  if (x > 0) look(x - 1, y);
  return n;
}

/* ---- one run ------------------------------------------------------------------------------------ */

class Run {
 public:
  Run(const Pixels &pixels, Regions &output, Centres &centres)
      : px_(pixels), out_(output), centres_(centres), state_(*agarwal_state()), ctl_(state_.controls) {}
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  ~Run();
  KtStatus execute();

 private:
  KtStatus measure();
  KtStatus make_thresholds();
  KtStatus stratum(KtFloat threshold, bool first_processed);
  KtStatus mark_new_samples(KtFloat threshold);
  void share_centres(bool first_processed);
  KtStatus distribute_new_samples();
  void compare_with_centres();
  KtStatus keep_current();
  KtStatus complement_deferred();
  KtStatus average_centres();
  KtNat32 pixel_count() const { return px_.width() * px_.height(); }

  const Pixels &px_;
  Regions &out_;
  Centres &centres_;
  AgarwalState &state_;
  const KtAgarwalControls &ctl_;  // the thread's controls, read at each step
  KtNat32 *labels_ = nullptr;
  KtFloat *thresholds_ = nullptr;
  Regions current_, previous_;
  bool current_kept_ = false;     // the current records are in the output already
  KtNat32 first_ = kFirstId, previous_first_ = kFirstId, next_id_ = kFirstId;
  Array<KtSample *> new_samples_;  // this stratum's pixels, raster order, until handed to their regions
  Array<KtNat32> deferred_;
};

Run::~Run() {
  KiDeallocate(labels_);
  KiDeallocate(thresholds_);
  KiDeallocate(state_.luminance);
  state_.luminance = nullptr;
  for (KtSample *s : new_samples_) {
    KsSampleDestroy(s);
    KiDeallocate(s);
  }
  if (!current_kept_)
    for (KtConnectedComponent *r : current_) po_release_component(r);
}

KtStatus Run::execute() {
  const KtNat32 n = pixel_count();
  if (n == 0) return kAgwBad;
  if (n > 0xFFFFFFFFu / sizeof(KtNat32)) return kAgwNoMemory;
  labels_ = static_cast<KtNat32 *>(KiAllocate(n * static_cast<KtNat32>(sizeof(KtNat32))));
  if (!labels_) return kAgwNoMemory;
  std::memset(labels_, 0, static_cast<std::size_t>(n) * sizeof(KtNat32));
  if (const KtStatus s = measure()) return s;
  if (const KtStatus s = make_thresholds()) return s;
  const KtNat32 strata = ctl_.strata_count;
  for (KtNat32 L = strata; L-- > 0;)
    if (const KtStatus s = stratum(thresholds_[L], L + 1 == strata); KI_FAILED(s)) return s;
  if (const KtStatus s = complement_deferred()) return s;
  return average_centres();
}

// Every pixel's luminance into the buffer, their sum and the metric of the whole sphere.
KtStatus Run::measure() {
  const KtNat32 n = pixel_count(), w = px_.width(), h = px_.height();
  state_.pixel_count = n;
  state_.luminance_sum = 0;
  KiDeallocate(state_.luminance);
  state_.luminance = static_cast<KtFloat *>(KiAllocate(n * static_cast<KtNat32>(sizeof(KtFloat))));
  if (!state_.luminance) return kAgwNoMemory;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const KtColour c = px_.at(x, y);
      const KtFloat l = ctl_.luminance(&c, x, y, w, h);
      state_.luminance[static_cast<std::size_t>(y) * w + x] = l;
      state_.luminance_sum += l;
    }
  state_.total_metric = ctl_.metric(state_.luminance_sum, kFourPi, ctl_.user_data);
  return 0;
}

// Thresholds T[0] = 0 < T[1] <= ... such that each stratum carries about 1/S of the
// luminance; a threshold whose run uses the sorted values up lies beyond them all.
KtStatus Run::make_thresholds() {
  const KtNat32 S = ctl_.strata_count, n = state_.pixel_count;
  if (S == 0 || n == 0 || !state_.luminance) return kAgwBad;
  if (S > 0xFFFFFFFFu / sizeof(KtFloat)) return kAgwNoMemory;
  thresholds_ = static_cast<KtFloat *>(KiAllocate(S * static_cast<KtNat32>(sizeof(KtFloat))));
  if (!thresholds_) return kAgwNoMemory;
  KtFloat *sorted = state_.luminance;
  std::sort(sorted, sorted + n, luminance_before);
  const KtFloat E = state_.luminance_sum / static_cast<KtFloat>(S);
  thresholds_[0] = 0;
  KtNat32 at = 0;
  for (KtNat32 j = 1; j < S; ++j) {
    if (E > 0 && at < n) {
      KtFloat run = 0;
      while (at < n && run < E) run += sorted[at++];
    }
    thresholds_[j] = at < n ? sorted[at] : std::numeric_limits<KtFloat>::infinity();
  }
  KiDeallocate(state_.luminance);
  state_.luminance = nullptr;
  return 0;
}

KtStatus Run::stratum(KtFloat threshold, bool first_processed) {
  if (!first_processed) {
    previous_.swap(current_);
    previous_first_ = first_;
  }
  current_.clear();
  current_kept_ = false;
  first_ = next_id_;
  if (const KtStatus s = mark_new_samples(threshold)) return s;
  if (const KtStatus s = po_find_image_components(px_, ctl_, labels_, current_, first_, &next_id_); KI_FAILED(s))
    return s;
  if (!(state_.total_metric > 0)) return kAgwBad;
  share_centres(first_processed);
  if (const KtStatus s = distribute_new_samples()) return s;
  if (!first_processed) compare_with_centres();
  const KtStatus chosen = po_agarwal_choose_samples(ctl_, current_, first_, centres_, deferred_);
  if (KI_FAILED(chosen)) return chosen;
  return chosen | keep_current();
}

// Labels 1 and a sample for every pixel not yet taken whose luminance reaches the
// threshold (a NaN luminance reaches none).
KtStatus Run::mark_new_samples(KtFloat threshold) {
  const KtNat32 w = px_.width(), h = px_.height();
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtNat32 &label = labels_[static_cast<std::size_t>(y) * w + x];
      if (label) continue;
      const KtColour c = px_.at(x, y);
      if (!(ctl_.luminance(&c, x, y, w, h) >= threshold)) continue;
      KtSample *s = po_sample_create(x, y);
      if (!s) return kAgwNoMemory;
      if (!new_samples_.push(s)) {
        KsSampleDestroy(s);
        KiDeallocate(s);
        return kAgwNoMemory;
      }
      label = 1;
    }
  return 0;
}

// Each live region's share of the N centres by its metric; the brighter regions
// inside it take theirs off its net share.
void Run::share_centres(bool first_processed) {
  const KtFloat N = static_cast<KtFloat>(ctl_.sample_count);
  for (KtNat32 i = 0; i < current_.size(); ++i) {
    KtConnectedComponent *r = current_[i];
    if (!is_live(r, i, first_)) continue;
    r->total_samples = N * ctl_.metric(r->luminance_sum, r->solid_angle_sum, ctl_.user_data) / state_.total_metric;
    r->net_samples = r->total_samples;
  }
  if (first_processed) return;
  const KtNat32 w = px_.width();
  for (KtNat32 i = 0; i < previous_.size(); ++i) {
    const KtConnectedComponent *p = previous_[i];
    if (!is_live(p, i, previous_first_)) continue;
    const KtNat32 label = labels_[static_cast<std::size_t>(p->seed[1]) * w + p->seed[0]];
    current_[label - first_]->net_samples -= p->total_samples;
  }
}

// Hands this stratum's samples to the live regions their pixels belong to.
KtStatus Run::distribute_new_samples() {
  const KtNat32 w = px_.width();
  auto region_of = [&](const KtSample *s) {
    return current_[labels_[static_cast<std::size_t>(s->coords[1]) * w + s->coords[0]] - first_];
  };
  Array<KtNat32> counts;
  for (KtNat32 i = 0; i < current_.size(); ++i)
    if (!counts.push(0)) return kAgwNoMemory;
  for (KtSample *s : new_samples_) ++counts[region_of(s)->id - first_];
  for (KtNat32 i = 0; i < current_.size(); ++i) {
    if (counts[i] == 0) continue;
    auto *a = static_cast<KtSample **>(KiAllocate(counts[i] * static_cast<KtNat32>(sizeof(KtSample *))));
    if (!a) return kAgwNoMemory;
    current_[i]->samples = a;
    current_[i]->sample_count = 0;
  }
  for (KtSample *s : new_samples_) {
    KtConnectedComponent *r = region_of(s);
    r->samples[r->sample_count++] = s;
  }
  new_samples_.clear();
  return 0;
}

// A region due at least one centre first learns its nearest earlier centres.
void Run::compare_with_centres() {
  for (KtNat32 i = 0; i < current_.size(); ++i) {
    KtConnectedComponent *r = current_[i];
    if (!is_live(r, i, first_) || !(r->net_samples >= 1)) continue;
    for (KtNat32 k = 0; k < r->sample_count; ++k) po_assign_to_centres(ctl_, r->samples[k], centres_);
  }
}

KtStatus Run::keep_current() {
  const KtNat32 before = out_.size();
  for (KtConnectedComponent *r : current_)
    if (!out_.push(r)) {
      out_.truncate(before);
      return kAgwNoMemory;
    }
  current_kept_ = true;
  return 0;
}

// Deferred regions, the dimmest stratum's last first, give their first pixels as
// centres while fewer than N exist; then their pixels, and any pixel still without a
// centre (a region left without one because N were already chosen), join the
// nearest centre.
KtStatus Run::complement_deferred() {
  for (KtNat32 i = deferred_.size(); i-- > 0 && centres_.size() < ctl_.sample_count;) {
    KtConnectedComponent *r = out_[deferred_[i] - kFirstId];
    if (const KtStatus s = add_centre(centres_, r->samples[0])) return s;
  }
  for (KtNat32 i = deferred_.size(); i-- > 0;) {
    const KtConnectedComponent *r = out_[deferred_[i] - kFirstId];
    for (KtNat32 k = 0; k < r->sample_count; ++k) po_assign_to_centres(ctl_, r->samples[k], centres_);
  }
  for (KtConnectedComponent *r : out_)
    for (KtNat32 k = 0; k < r->sample_count; ++k)
      if (r->samples[k]->index < 0) po_assign_to_centres(ctl_, r->samples[k], centres_);
  return 0;
}

// Each centre's pixel count and the mean of their (weighted) colours.
KtStatus Run::average_centres() {
  for (KtChosenSampleInfo *c : centres_) {
    c->count = 0;
    c->average = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
    if (!c->average) return kAgwNoMemory;
    c->average[0] = c->average[1] = c->average[2] = 0;
  }
  const KtNat32 w = px_.width(), h = px_.height(), n = centres_.size();
  for (const KtConnectedComponent *r : out_)
    for (KtNat32 k = 0; k < r->sample_count; ++k) {
      const KtSample *s = r->samples[k];
      if (s->index < 0 || static_cast<KtNat32>(s->index) >= n) continue;
      const KtNat32 x = s->coords[0], y = s->coords[1];
      KtColour colour = px_.at(x, y);
      if (ctl_.post) ctl_.post(&colour, x, y, w, h);
      KtChosenSampleInfo *c = centres_[static_cast<KtNat32>(s->index)];
      c->average[0] += colour.r;
      c->average[1] += colour.g;
      c->average[2] += colour.b;
      ++c->count;
    }
  for (KtChosenSampleInfo *c : centres_) {
    if (c->count == 0) continue;
    const KtFloat count = static_cast<KtFloat>(c->count);
    for (int i = 0; i < 3; ++i) c->average[i] /= count;
  }
  return 0;
}

}  // namespace

/* ---- the steps the entries share ------------------------------------------------------------------ */

KtStatus po_find_image_components(const Pixels &pixels, const KtAgarwalControls &controls, KtNat32 *labels,
                                  Regions &regions, KtNat32 first, KtNat32 *next_id) {
  const KtNat32 w = pixels.width(), h = pixels.height();
  Forest forest(regions, first);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtNat32 &label = labels[static_cast<std::size_t>(y) * w + x];
      if (!label) continue;
      KtNat32 ids[4];
      const KtNat32 n = neighbour_roots(forest, labels, w, x, y, ids);
      const KtColour c = pixels.at(x, y);
      const KtFloat lum = controls.luminance(&c, x, y, w, h), sa = controls.solid_angle(&c, x, y, w, h);
      if (n == 0) {
        KtConnectedComponent *r = region_create(*next_id, x, y, lum, sa);
        if (!r) return kAgwNoMemory;
        if (!regions.push(r)) {
          po_release_component(r);
          return kAgwNoMemory;
        }
        label = (*next_id)++;
        continue;
      }
      const KtNat32 I = *std::min_element(ids, ids + n);
      KtConnectedComponent *into = forest.record(I);
      into->luminance_sum += lum;
      into->solid_angle_sum += sa;
      for (KtNat32 i = 0; i < n; ++i)
        if (forest.record(ids[i])->id > I) forest.join(I, ids[i]);
      label = I;
    }
  forest.flatten();
  const std::size_t count = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < count; ++i)
    if (labels[i]) labels[i] = forest.record(labels[i])->id;
  return 0;
}

void po_assign_to_centres(const KtAgarwalControls &controls, KtSample *sample, const Centres &centres) {
  for (KtNat32 i = centres.size(); i-- > 0;) {
    const KtFloat d = controls.distance(sample, centres[i]->sample);
    if (sample->dist > d) {
      sample->dist = d;
      sample->index = static_cast<KtInt32>(i);
    }
  }
}

KtStatus po_agarwal_choose_samples(const KtAgarwalControls &controls, Regions &regions, KtNat32 first,
                                   Centres &centres, Array<KtNat32> &deferred) {
  KtStatus status = 0;
  for (KtNat32 i = 0; i < regions.size(); ++i) {
    KtConnectedComponent *r = regions[i];
    if (!is_live(r, i, first) || r->sample_count == 0) continue;
    if (r->net_samples < 1) {
      if (!deferred.push(r->id)) status |= kAgwNoMemory;
      continue;
    }
    KtNat32 k = std::min(rounded_count(r->net_samples), r->sample_count);
    const KtNat32 room = controls.sample_count > centres.size() ? controls.sample_count - centres.size() : 0;
    k = std::min(k, room);
    if (k == 0) continue;
    if (const KtStatus s = add_centre(centres, r->samples[0])) {
      status |= s;
      continue;
    }
    for (KtNat32 j = 1; j <= k; ++j) {
      const KtInt32 newest = static_cast<KtInt32>(centres.size() - 1);
      const KtSample *centre = centres[centres.size() - 1]->sample;
      KtSample *farthest = nullptr;
      KtFloat far = -1.0f;
      for (KtNat32 m = 0; m < r->sample_count; ++m) {
        KtSample *s = r->samples[m];
        if (s->dist == 0.0f) continue;
        const KtFloat d = controls.distance(s, centre);
        if (s->dist > d) {
          s->dist = d;
          s->index = newest;
        }
        if (s->dist > far) {
          far = s->dist;
          farthest = s;
        }
      }
      if (j == k || !farthest) break;
      if (const KtStatus s = add_centre(centres, farthest)) {
        status |= s;
        break;
      }
    }
  }
  return status;
}

KtStatus po_agarwal_image_sampling(const Pixels &pixels, Regions &output, Centres &centres) {
  if (!agarwal_state()) return kAgwBad;
  Run run(pixels, output, centres);
  return run.execute();
}

}  // namespace po
