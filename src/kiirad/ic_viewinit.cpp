// The view-dependent set-up of an irradiance cache: image positions spread over the
// view by a two-dimensional Halton sequence become eye rays; at every diffuse surface
// they hit the cache is asked for the irradiance (storing a new sample where the
// stored ones do not cover the point); rays continue through transmitting materials
// and off mirrors. The positions go in jobs of 64 to a thread farm, whose workers
// commit the jobs' samples in the order of the positions, so that the cache holds what
// one thread would have stored whatever the number of threads and however they ran;
// the handler on the calling thread reports progress and checks for interrupts.

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "ic_internal.h"
#include "ki_pipeline.h"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimultit_farm.hpp"
#include "kiraycor.h"
#include "kishader.h"
#include "kiview.h"

namespace ic {

namespace {

constexpr KtNat32 kCtlGeometryFlags = 0x20009u, kCtlRowFormat = 0xC000Fu;
constexpr KtBitfield kTracedExpansion = 0x82800u;
constexpr KtNat32 kFreeListJobs = 0xA30004u;
constexpr KtNat32 kJobSize = 64;
constexpr KtNat32 kProgressBegin = 0xA30103u, kProgressValue = 0xA30105u, kProgressEnd = 0xA30109u;
constexpr KtNat32 kContextGather = 4;
constexpr double kHexagonalPacking = 1.1547005;
constexpr KtDouble kStep = 0.00001;

inline KtFloat dot3(const KtFloat *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// What the jobs read of the view: evaluated once on the calling thread before the
// farm starts, so that no worker writes the shared view.
struct Frame {
  KtNat32 sub[4];
  KtFloat vpn[3];
  KtDouble near_distance, far_distance;
  bool perspective;
  KtFloat plane_distance;
};

// Reads the view's parameters into the frame (after the view was evaluated).
KtStatus read_frame(KtView view, Frame *f) {
  KtStatus s = KiViewGetSubImage(view, f->sub);
  _data d = ki::data_none();
  auto get = [&](KtNat32 id) -> const void * {
    d = ki::data_none();
    const KtStatus r = KiViewGetParameter(view, id, &d);
    s |= r;
    return r == 0 ? d.value.ptr : nullptr;
  };
  const auto *vpn = static_cast<const KtFloat *>(get(KI_VIEW_PARAM_VPN));
  const auto *n = static_cast<const KtDouble *>(get(KI_VIEW_PARAM_NEAR_D));
  const auto *far = static_cast<const KtDouble *>(get(KI_VIEW_PARAM_FAR_D));
  const auto *projection = static_cast<const KtEnum *>(get(KI_VIEW_PARAM_PROJECTION));
  const auto *plane = static_cast<const KtFloat *>(get(KI_VIEW_PARAM_WINDOW_DISTANCE));
  if (KI_FAILED(s) || !vpn || !n || !far || !projection || !plane) return s ? s : kBadArg;
  const KtFloat l = std::sqrt(dot3(vpn, vpn));
  for (int k = 0; k < 3; ++k) f->vpn[k] = l > 0 ? vpn[k] / l : vpn[k];
  f->near_distance = *n;
  f->far_distance = *far;
  f->perspective = *projection == KI_VIEW_PROJECTION_PERSPECTIVE;
  f->plane_distance = *plane;
  return 0;
}

// The geometric, smooth and facing normals at a hit; status of the reads.
KtStatus hit_normals(Context *ctx, KtPrim *prim, KtPolygon *poly, const KtPoint &h, KtFloat *ng, KtFloat *ns,
                     KtFloat *n1) {
  if (!prim || !poly) return kBadArg;
  _data plane = ki::data_none();
  KtStatus s = KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &plane);
  if (s != 0 || !plane.value.ptr) return s ? s : kBadArg;
  std::memcpy(ng, plane.value.ptr, 3 * sizeof(KtFloat));
  std::memcpy(ns, ng, 3 * sizeof(KtFloat));
  const KtVector normal{ng[0], ng[1], ng[2]};
  KtVert *v[4] = {nullptr, nullptr, nullptr, nullptr};
  KtFloat bracket[2] = {0, 0}, lower[2] = {0, 0}, upper[2] = {0, 0};
  KsPointWeightPolygon(&h, prim, poly, &normal, v, bracket, lower, upper);
  if (!v[0] || !v[2]) {
    _data refs = ki::data_none();
    if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &refs) != 0 || !refs.value.ptr) return kBadArg;
    auto *ring = *static_cast<KtVertexReference **>(refs.value.ptr);
    if (!ring) return kBadArg;
    auto *first = static_cast<KtVert *>(ring->datum);
    if (!v[0]) {
      v[0] = v[1] = first;
      lower[0] = 0, lower[1] = 1;
      bracket[0] = 0, bracket[1] = 1;
    }
    if (!v[2]) {
      v[2] = v[3] = first;
      upper[0] = 1, upper[1] = 0;
      bracket[0] = 1, bracket[1] = 0;
    }
  }
  const KtFloat w[4] = {lower[0] * bracket[0], lower[1] * bracket[0], upper[0] * bracket[1], upper[1] * bracket[1]};
  if (prim->contents != ctx->last_contents) {
    const KtNat32 size = KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX);
    if (size > ctx->vertex_buffer_size) {
      void *grown = KiReallocate(ctx->vertex_buffer, size);
      if (!grown) return kNoMemory;
      ctx->vertex_buffer = grown;
      ctx->vertex_buffer_size = size;
    }
    ctx->last_contents = prim->contents;
    ctx->normal_offset = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_NORMAL);
  }
  s = KiVertexInterpolate(prim, nullptr, 4, v, w, static_cast<KtVert *>(ctx->vertex_buffer));
  if (KI_FAILED(s)) return s;
  if (ctx->normal_offset >= 0)
    std::memcpy(ns, static_cast<const char *>(ctx->vertex_buffer) + ctx->normal_offset, 3 * sizeof(KtFloat));
  const KtFloat sign = dot3(ns, ng) > 0 ? 1.0f : -1.0f;
  for (int k = 0; k < 3; ++k) n1[k] = sign * ng[k];
  return 0;
}

// The path of one set-up ray: the diffuse hits it meets, each handed to visit (hit
// point, facing geometric normal, smooth normal, polygon), and the transmission and
// mirror rays it goes on as. A visit's non-zero answer ends the path.
template <typename Visit>
KtStatus trace_path(Context *ctx, const KtPoint &p, const KtVector &d, KtDouble near_distance, KtDouble far_distance,
                    KtInt32 depth, KtInt32 reflect, KtInt32 transmit, KtPolygon *exclude, Visit &visit) {
  if (!KiRayTraceVisibility(&p, &d, near_distance, far_distance, exclude)) return 0;
  KtPrim *prim = nullptr;
  KtPolygon *poly = nullptr;
  KtPoint h{0, 0, 0};
  KtStatus s = KiRayTraceIntersect(&prim, &poly, &h);
  if (s != 0) return s;
  KtBoolean diffuse = 1, mirror = 0, transmission = 0;
  s |= ks_ic_analyse_material(ctx, prim ? KiPrimitiveGetMaterial(prim) : nullptr, &diffuse,
                              transmit ? &transmission : nullptr, reflect ? &mirror : nullptr);
  KtFloat ng[3], ns[3], n1[3];
  if (const KtStatus n = hit_normals(ctx, prim, poly, h, ng, ns, n1); n != 0) return s | n;
  const KtFloat dir[3] = {d.x, d.y, d.z};
  if (dot3(ns, dir) > 0)
    for (int k = 0; k < 3; ++k) ns[k] = -ns[k], n1[k] = -n1[k];
  if (s == 0 && diffuse)
    if (const KtStatus v = visit(h, n1, ns, poly); v != 0) return s | v;
  if (depth <= 0) return s;
  if (transmission) s |= trace_path(ctx, h, d, 0, far_distance, depth - 1, reflect, 1, poly, visit);
  if (mirror) {
    const KtFloat k = 2 * dot3(ns, dir);
    const KtVector r{d.x - k * ns[0], d.y - k * ns[1], d.z - k * ns[2]};
    s |= trace_path(ctx, h, r, 0, far_distance, depth - 2, 1, transmit, poly, visit);
  }
  return s;
}

// The gathering light-source context for a scope, in which a sample's rays light
// what they hit.
struct Gathering {
  KtStatus pushed;
  Gathering() : pushed(KsLightSourceContextPush(kContextGather)) {}
  ~Gathering() {
    if (pushed == 0) KsLightSourceContextPop();
  }
};

}  // namespace

KtStatus init_ray_process(Context *ctx, const KtPoint &p, const KtVector &d, KtDouble near_distance,
                          KtDouble far_distance, KtInt32 depth, KtInt32 reflect, KtInt32 transmit, KtPolygon *exclude,
                          KcIrradianceCache *cache, KtInt32 store_mode, InitPoint *result) {
  auto visit = [&](const KtPoint &h, const KtFloat *n1, const KtFloat *ns, KtPolygon *poly) -> KtStatus {
    KtFloat irradiance[3] = {0, 0, 0};
    KtInt32 fresh = 0;
    KtStatus pushed = 0;
    {
      Gathering gathering;
      pushed = gathering.pushed;
      if (store_mode)
        fresh = cache->SampleAndStore(ctx, &h.x, n1, ns, ns, poly, irradiance);
      else
        cache->GetIrradiance(ctx, &h.x, n1, ns, ns, poly, irradiance, &fresh);
    }
    // Once a new sample is recorded, the position's record keeps it.
    if (result && !result->fresh) {
      std::memcpy(result->irradiance, irradiance, sizeof irradiance);
      result->fresh = fresh;
    }
    return pushed;
  };
  return trace_path(ctx, p, d, near_distance, far_distance, depth, reflect, transmit, exclude, visit);
}

namespace {

// The image position of a Halton index.
KtFloat image_x(const Frame &f, KtNat32 index) {
  const KtFloat w = static_cast<KtFloat>(f.sub[1]) - static_cast<KtFloat>(f.sub[0]);
  return static_cast<KtFloat>(f.sub[0]) + halton(3, static_cast<KtInt32>(index)) * w;
}
KtFloat image_y(const Frame &f, KtNat32 index) {
  const KtFloat h = static_cast<KtFloat>(f.sub[3]) - static_cast<KtFloat>(f.sub[2]);
  return static_cast<KtFloat>(f.sub[2]) + halton(5, static_cast<KtInt32>(index)) * h;
}

// A diffuse hit of a job's rays that the store did not cover when the job looked. The
// jobs run side by side, each seeing the samples committed before it, so what a hit
// needs is settled at the commit, job after job and hit after hit, as one thread
// meeting the image positions in order would settle it; a job only measures, ahead,
// the samples the commit will probably take.
struct PendingHit {
  KtNat32 position;  // within the job
  KtPoint p;
  KtFloat n1[3], ns[3];
  KtPolygon *polygon;
  KcIrradianceSample *sample;  // measured by the job (null: none could be made, or not measured)
  bool measured;
};

class KcICInitJob;

// Commits the finished jobs in their order, on the worker that finishes the job next
// in line, one worker at a time; the calling thread traces nothing meanwhile (its
// expansions of the geometry would meet the workers').
class KcICInitSequence {
 public:
  KcICInitSequence(KcICInitJob *const *jobs, KtNat32 count) : jobs_(jobs), count_(count) {}
  // The job is finished: commits it and the finished jobs after it, unless a job
  // before it is still running or another worker is committing (which then goes on).
  void Finished(KcICInitJob *job, Context *ctx);

 private:
  KcICInitJob *const *jobs_;
  KtNat32 count_;
  KtNat32 next_ = 0;  // the first job not committed (the committing worker's)
  std::atomic<bool> committing_{false};
};

class KcICInitJob : public KcThreadJob {
 public:
  KtStatus Process(KcThreadFarmer *farmer) override;
  // Commits the job's hits to the cache (in their order) and calls the point
  // call-back for each position that got a new sample.
  KtStatus Commit(Context *ctx);
  // Gives back what the job holds (samples not committed included).
  void Release();

  KtView view = nullptr;
  KcIrradianceCache *cache = nullptr;
  const Frame *frame = nullptr;
  KtNat32 first = 0;
  KtNat32 count = 0;
  KtInt32 depth = 1;
  KtInt32 reflect = 0;
  KtInt32 transmit = 0;
  KtICInitPointFunc callback = nullptr;
  void *data = nullptr;

  PendingHit *hits = nullptr;
  KtNat32 hit_count = 0, hit_capacity = 0;
  SphereList measured;  // the samples of hits, for the job's later hits to look at
  KcICInitSequence *sequence = nullptr;
  std::atomic<bool> finished{false};

 private:
  KtStatus Note(const PendingHit &hit);
};

KtStatus KcICInitJob::Note(const PendingHit &hit) {
  if (hit_count == hit_capacity) {
    const KtNat32 grown = hit_capacity ? 2 * hit_capacity : kJobSize;
    void *block = hits ? KiReallocate(hits, grown * sizeof(PendingHit)) : KiAllocate(grown * sizeof(PendingHit));
    if (!block) return kNoMemory;
    hits = static_cast<PendingHit *>(block);
    hit_capacity = grown;
  }
  hits[hit_count++] = hit;
  return 0;
}

void KcICInitJob::Release() {
  for (KtNat32 k = 0; k < hit_count; ++k) delete hits[k].sample;
  if (hits) KiDeallocate(hits);
  hits = nullptr;
  hit_count = hit_capacity = 0;
  measured.Release();
}

KtStatus KcICInitJob::Process(KcThreadFarmer *farmer) {
  if (!view || !cache || !frame || count > kJobSize) return 0;
  Context *ctx = context();
  if (!ctx) return 0;
  const Frame &f = *frame;
  if (count == 0 || (farmer && farmer->IsStopped())) return 1;
  KtStatus s = 0;
  KtNat32 position = 0;
  // A hit the store covers now is covered for good (samples are only added); one that
  // the job's own samples cover waits for the commit, which measures it should they
  // not be taken.
  auto visit = [&](const KtPoint &p, const KtFloat *n1, const KtFloat *ns, KtPolygon *poly) -> KtStatus {
    if (cache->Covers(ctx, &p.x, ns, nullptr)) return 0;
    PendingHit hit{position, p, {n1[0], n1[1], n1[2]}, {ns[0], ns[1], ns[2]}, poly, nullptr, false};
    if (measured.count == 0 || !cache->Covers(ctx, &p.x, ns, &measured)) {
      Gathering gathering;
      hit.sample = cache->Measure(ctx, &p.x, n1, ns, poly);
      hit.measured = true;
      if (gathering.pushed != 0) {
        delete hit.sample;
        return gathering.pushed;
      }
    }
    if (const KtStatus noted = Note(hit); noted != 0) {
      delete hit.sample;
      return noted;
    }
    return hit.sample ? measured.Append(hit.sample) : 0;
  };
  for (; position < count; ++position) {
    KtPoint p{0, 0, 0};
    KtVector d{0, 0, 0};
    const KtFloat at[2] = {image_x(f, first + position), image_y(f, first + position)};
    if (const KtStatus r = KsViewProjectImageToWorld(view, at, &p, &d); KI_FAILED(r)) {
      s |= r;
    } else {
      KtDouble near_distance = 0, far_distance = 0;
      if (f.perspective) {
        const KtDouble cosine = d.x * f.vpn[0] + d.y * f.vpn[1] + d.z * f.vpn[2];
        near_distance = f.near_distance / cosine;
        if (!(near_distance > 0)) near_distance = 0;
        far_distance = f.far_distance / cosine;
      } else {
        const KtDouble shift = f.near_distance - f.plane_distance;
        p = KtPoint{static_cast<KtFloat>(p.x + d.x * shift), static_cast<KtFloat>(p.y + d.y * shift),
                    static_cast<KtFloat>(p.z + d.z * shift)};
        far_distance = f.far_distance - f.near_distance;
      }
      s |= trace_path(ctx, p, d, near_distance, far_distance, depth, reflect, transmit, nullptr, visit);
    }
    if (farmer && farmer->IsStopped()) break;
  }
  // A path that ran out of memory left its positions without their samples; the job's
  // answer is the handler's count alone.
  if (short_of_memory(s)) tell_no_memory(ctx);
  // A stopped run commits no more: what was committed stays.
  if (sequence && !(farmer && farmer->IsStopped())) sequence->Finished(this, ctx);
  return s != 0 ? 0 : 1;
}

void KcICInitSequence::Finished(KcICInitJob *job, Context *ctx) {
  job->finished.store(true);
  for (;;) {
    bool idle = false;
    if (!committing_.compare_exchange_strong(idle, true)) return;
    KtNat32 k = next_;
    for (; k < count_ && jobs_[k]->finished.load(); ++k)
      if (short_of_memory(jobs_[k]->Commit(ctx))) tell_no_memory(ctx);
    next_ = k;
    committing_.store(false);
    // A job that finished while this worker committed found it busy: its turn may
    // have come.
    if (k >= count_ || !jobs_[k]->finished.load()) return;
  }
}

KtStatus KcICInitJob::Commit(Context *ctx) {
  KtStatus s = 0;
  InitPoint points[kJobSize]{};
  for (KtNat32 k = 0; k < hit_count; ++k) {
    PendingHit &hit = hits[k];
    KcIrradianceSample *sample = hit.sample;
    hit.sample = nullptr;
    if (cache->Covers(ctx, &hit.p.x, hit.ns, nullptr)) {
      delete sample;
      continue;
    }
    if (!hit.measured) {
      Gathering gathering;
      sample = cache->Measure(ctx, &hit.p.x, hit.n1, hit.ns, hit.polygon);
    }
    if (!sample) continue;
    if (const KtStatus added = cache->Augment(sample); added != 0) {
      if (short_of_memory(added)) s |= kNoMemory;
      delete sample;
      continue;
    }
    InitPoint &result = points[hit.position];
    if (!result.fresh) {
      sample->CalculateIrradiance(&hit.p.x, hit.ns, result.irradiance);
      result.fresh = 1;
    }
  }
  Release();
  if (callback)
    for (KtNat32 k = 0; k < count; ++k)
      if (points[k].fresh)
        s |= callback(image_x(*frame, first + k), image_y(*frame, first + k), points[k].irradiance, 1, data);
  return s;
}

class KcICInitHandler : public KcThreadOutputHandler {
 public:
  KcICInitHandler(KtNat32 total, KtNat32 *done, Context *ctx) : total_(total), done_(done), ctx_(ctx) {}
  KtStatus Process(KcThreadJob *job) override {
    if (auto *j = static_cast<KcICInitJob *>(job)) {
      *done_ += j->count;
      const double fraction = total_ ? static_cast<double>(*done_) / total_ : 1.0;
      const KtFloat p = fraction > 1 ? 100.0f : fraction >= 0 ? static_cast<KtFloat>(100.0 * fraction) : 0.0f;
      _data v = ki::data_float(p);
      KiProgress(kProgressValue, &v);
    }
    auto check = ctx_ ? reinterpret_cast<KtStatus (*)(void)>(ctx_->interrupt_check) : nullptr;
    return check && check() ? KI_STATUS_INTERRUPTED : 0;
  }

 private:
  KtNat32 total_;
  KtNat32 *done_;
  Context *ctx_;
};

KtStatus init_thread_func(void) {
  _data format = ki::data_none();
  KtStatus s = KiControlGet(kCtlRowFormat, &format);
  if (s == 0) s |= KiMultiThreadDriverSetup(&format);
  return s | KiShadingInitialiseThread() | KiRayTraceInitialise();
}

KtStatus term_thread_func(void) { return KiShadingTerminateThread() | KiRayTraceTerminate(); }

// The number of image positions spacing pixels apart in a hexagonal packing.
KtNat32 position_count(const KtNat32 *sub, KtFloat spacing) {
  const double w = static_cast<double>(sub[1]) - sub[0] + 1, h = static_cast<double>(sub[3]) - sub[2] + 1;
  const double p = w * h * kHexagonalPacking / (static_cast<double>(spacing) * spacing);
  if (!(p > 0)) return 0;
  if (p >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(p);
}

KtStatus run_farm(Context *ctx, KtView view, KcIrradianceCache *cache, const Frame &frame, KtFloat spacing,
                  KtInt32 depth, KtInt32 reflect, KtInt32 transmit, KtICInitPointFunc callback, void *data) {
  const KtNat32 jobs = (position_count(frame.sub, spacing) >> 6) + 1;
  const KtNat32 total = kJobSize * jobs;
  auto **made = static_cast<KcICInitJob **>(KiAllocate(jobs * static_cast<KtNat32>(sizeof(KcICInitJob *))));
  if (!made) return kNoMemory;
  KtFreeList list = KiFreeListCreate(kFreeListJobs, sizeof(KcICInitJob));
  if (!list) {
    KiDeallocate(made);
    return kNoMemory;
  }
  KtStatus farm_status = 0;
  KtNat32 count = 0;
  KcICInitSequence sequence(made, jobs);
  auto *farmer = new KcThreadFarmer(init_thread_func, term_thread_func);
  if (!farmer) {
    farm_status |= kNoMemory;
  } else {
    _data none = ki::data_none();
    KiProgress(kProgressBegin, &none);
    KtNat32 done = 0;
    auto *handler = new KcICInitHandler(total, &done, ctx);
    if (!handler) farm_status |= kNoMemory;
    const KtNat32 first = KiIrradianceCacheGetNumIrradianceSamples(cache);
    farm_status |= KiFreeListThreadSafetySet(list, 1);
    for (; count < jobs && !KI_FAILED(farm_status); ++count) {
      void *item = KiFreeListAllocate(list);
      if (!item) {
        farm_status |= kNoMemory;
        break;
      }
      auto *job = ::new (item) KcICInitJob;
      job->view = view;
      job->cache = cache;
      job->frame = &frame;
      job->first = first + kJobSize * count;
      job->count = kJobSize;
      job->depth = depth;
      job->reflect = reflect;
      job->transmit = transmit;
      job->callback = callback;
      job->data = data;
      job->sequence = &sequence;
      made[count] = job;
    }
    // The workers take the newest job first: the first positions go last, so that
    // they are traced first and the commits, which keep their order, seldom wait.
    if (!KI_FAILED(farm_status)) {
      for (KtNat32 k = count; k-- > 0;) farmer->SubmitNewJob(made[k]);
      farmer->SetOutputHandler(handler);
      const KtInt32 threads = KiMultiThreadThreads();
      const KtStatus r = farmer->Process(threads > 0 ? static_cast<KtNat32>(threads) : 1u);
      farm_status |= r;
      if (r != 0) farmer->ClearJobs();
      farmer->SetOutputHandler(nullptr);
    }
    delete handler;
    KiProgress(kProgressEnd, &none);
    delete farmer;
  }
  // What an interrupted run did not commit goes; the jobs' items go back with the
  // list.
  for (KtNat32 k = 0; k < count; ++k) made[k]->Release();
  KiDeallocate(made);
  return farm_status | KiFreeListDestroy(list);
}

}  // namespace

KtFloat halton(KtInt32 base, KtInt32 index) {
  if (base <= 2 || index <= 0) return 0;
  double f = 1.0 / base, sum = 0;
  KtInt32 i = index, q;
  do {
    q = i / base;
    sum += (i - base * q) * f;
    f /= base;
    i = q;
  } while (q > 0);
  return static_cast<KtFloat>(sum);
}

}  // namespace ic

using namespace ic;

KI_API KtStatus KsIrradianceCacheInitialiseFromView(KcIrradianceCache *cache, void *view_handle, KtFloat spacing,
                                                    KtInt32 scatters, KtInt32 reflect, KtInt32 transmit,
                                                    KtICInitPointFunc callback, void *data) {
  auto view = static_cast<KtView>(view_handle);
  if (!cache || !view) return kBadArg;
  if (scatters == 0) reflect = transmit = 0;
  Context *ctx = context();
  if (ctx && ctx->status_word) __atomic_fetch_and(ctx->status_word, ~KI_STATUS_INTERRUPTED, __ATOMIC_RELAXED);
  KtFloat bounds[6] = {0, 0, 0, 0, 0, 0};
  KtStatus s = KiBoundsGet(bounds) | KsBoundsLock(1) | KsIrradianceCacheCreateStore(cache) | KiViewEvaluate(view) |
               KiShadingInitialiseImage(2);
  _data flags = ki::data_none();
  const KtStatus read = KiControlGet(kCtlGeometryFlags, &flags);
  const bool restore = read == 0;
  if (restore) {
    _data more = ki::data_bits(flags.value.bits | kTracedExpansion);
    s |= KiControlSet(kCtlGeometryFlags, &more) | KiRayTraceInitialise();
  } else {
    s |= read;
  }
  KtStatus farmed = 0;
  if (s == 0) {
    Frame frame{};
    const KtStatus f = read_frame(view, &frame);
    if (f == 0) {
      const KtInt32 depth = 2 * scatters > 1 ? 2 * scatters : 1;
      farmed = run_farm(ctx, view, cache, frame, spacing, depth, reflect, transmit, callback, data);
      s |= farmed;
      if (!KI_FAILED(s)) cache->filled_from_view.store(1, std::memory_order_relaxed);
    } else {
      s |= f;
    }
  }
  s |= KsBoundsLock(0) | KiShadingTerminateImage() | KiRayTraceTerminate();
  if (restore) {
    _data back = ki::data_bits(flags.value.bits);
    s |= KiControlSet(kCtlGeometryFlags, &back);
  }
  // What the workers' rays, samples and lights could not answer for themselves they
  // told in the status word: a set-up short of memory left points without their light.
  if (ctx && ctx->status_word && short_of_memory(__atomic_load_n(ctx->status_word, __ATOMIC_ACQUIRE)))
    s |= kNoMemory;
  const KtStatus answer = s == KI_STATUS_INTERRUPTED ? 0 : s;
  // What the final-gather pass answers: a farm that failed, or memory that ran out
  // anywhere in the set-up. A scene the set-up cannot work over (no bounds, no frame)
  // leaves the render's points to measure for themselves, as it always has.
  const bool failed = (KI_FAILED(farmed) && !(farmed & KI_STATUS_INTERRUPTED)) || short_of_memory(answer);
  cache->set_up_status.store(failed ? answer : 0, std::memory_order_release);
  return answer;
}
