// A footprint of the tests' own choosing for the area evaluations of shaders: an eye
// sample of an anti-aliased image whose shading context answers a given box of s and
// t, and, for the queries that also want the diagonal extents, a given polygon (the
// box's corners unless told otherwise).
#ifndef KI_TEST_FOOTPRINT_H
#define KI_TEST_FOOTPRINT_H

#include <algorithm>
#include <vector>

#include "ki_antialias.h"
#include "ki_pipeline.h"
#include "kishader.h"

namespace kitest {

class Footprint {
 public:
  Footprint() {
    KiShadingInitialiseImage(kAreaSampling);
    ctx_ = KiAAContextCreate();
    ctx_->enabled = 1;
    ctx_->find_decomposed_st_area = rectangle;
    ctx_->find_st_area_poly = polygon_points;
    saved_ = KiAAContextGetShadingContext(KI_AA_INDEX_EYE);
    KiAAContextSetShadingContext(ctx_, KI_AA_INDEX_EYE);
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size_);
    box(0, 0, 0, 0);
  }
  ~Footprint() {
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, size_);
    KiAAContextSetShadingContext(saved_, KI_AA_INDEX_EYE);
    KiAAContextDestroy(ctx_);
    KiShadingTerminateImage();
  }
  Footprint(const Footprint &) = delete;
  Footprint &operator=(const Footprint &) = delete;

  // The footprint [s0, s1] x [t0, t1].
  static void box(KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1) {
    rect() = KtSTRect{s0, s1, t0, t1};
    points() = {s0, t0, 0, s1, t0, 0, s1, t1, 0, s0, t1, 0};
  }
  // A footprint about (s, t), ds x dt.
  static void around(KtFloat s, KtFloat t, KtFloat ds, KtFloat dt) {
    box(s - ds / 2, s + ds / 2, t - dt / 2, t + dt / 2);
  }
  // The polygon of the (s, t) pairs, and its bounds as the box.
  static void polygon(const std::vector<KtFloat> &st) {
    points().clear();
    KtSTRect r{st[0], st[0], st[1], st[1]};
    for (size_t i = 0; i + 1 < st.size(); i += 2) {
      points().insert(points().end(), {st[i], st[i + 1], 0});
      r.s0 = std::min(r.s0, st[i]), r.s1 = std::max(r.s1, st[i]);
      r.t0 = std::min(r.t0, st[i + 1]), r.t1 = std::max(r.t1, st[i + 1]);
    }
    rect() = r;
  }

 private:
  static constexpr KtInt32 kAreaSampling = 3;  // the shading method of anti-aliased images
  static KtSTRect &rect() {
    static KtSTRect r;
    return r;
  }
  static std::vector<KtFloat> &points() {
    static std::vector<KtFloat> p;
    return p;
  }
  static KtStatus rectangle(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
    *count = 1;
    *rectangles = &rect();
    return 0;
  }
  static KtStatus polygon_points(KtAAContext *, KtNat32, KtNat32 *count, KtFloat **p) {
    *count = static_cast<KtNat32>(points().size() / 3);
    *p = points().data();
    return 0;
  }
  struct _KtAAContext *ctx_, *saved_;
  KtDouble size_[2] = {1, 1};
};

}  // namespace kitest

#endif
