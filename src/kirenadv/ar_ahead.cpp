// The depth passes of a shadow map's faces made ahead of the render thread: each face's
// view is taken as the map sets it up, threads of the render make the faces' rows with
// the engine's steps (sr_ahead.h) and a z-buffer record of their own, and the "Shadow
// Map" process's pass of each view takes its rows instead of making them. The render
// thread keeps every call of its passes, in their order: only the rows come from here.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "ar_internal.h"
#include "ki_depth_ahead.hpp"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "sr_ahead.h"

namespace ar {

namespace {

constexpr KtNat32 kRenderThreads = 0x520001u;    // the multithreading module's thread count

// What one thread makes passes with: a copy of the z-buffer class whose records come
// from lists of its own, and the class's record for the pass.
struct Maker {
  KtScanLineClass cls{};
  KtFreeList polys = nullptr, edges = nullptr;
  Vars vars;
  ~Maker() {
    if (polys) KiFreeListDestroy(polys);
    if (edges) KiFreeListDestroy(edges);
  }
};

// Primitives a band of a face's pass has at the least: a band sorts, and steps through
// the rows above it, for its share of the work. A run of the list sorted on a thread of
// its own has as many.
std::atomic<size_t> g_band_prims{16384};

using Resets = std::vector<std::pair<KtInt32, KtMaterial *>>;

// A face's pass is made whole by one thread, or in steps by any: its list sorted in
// runs, then its rows in bands.
struct Face {
  sr::AheadPass pass;
  // The face's first job (which splits the face, or makes it whole): waiting, taken, or
  // done with every row of the face there.
  enum State { kWaiting, kTaken, kDone } state = kWaiting;
  std::vector<std::vector<sr::AheadRows>> rows;  // each run's sort
  size_t sorts_taken = 0, sorts_done = 0;        // of the runs
  bool sorted = true;
  std::vector<KtInt32> cuts;  // band b makes the rows cuts[b] to cuts[b + 1] - 1
  std::vector<Resets> resets;  // each band's
  size_t bands_taken = 0, bands_done = 0;
  bool bands_made = true;
  size_t sorts() const { return rows.size(); }
  size_t bands() const { return cuts.empty() ? 0 : cuts.size() - 1; }
};

struct Job {
  enum Kind { kFirst, kSort, kBand } kind;
  size_t index;
};
// How often the render thread, waiting for a face, asks whether the render is interrupted.
constexpr std::chrono::milliseconds kPoll{20};

struct Ahead {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Face>> faces;
  size_t next = 0;       // the first face no thread has taken
  size_t consumed = 0;   // the first face no pass has taken
  bool closing = false;
  bool quiet = false;    // the render thread makes a pass itself: the helpers take no job
  bool refused = false;  // the scene cannot be passed ahead
  size_t busy = 0;       // jobs the helpers are making
  std::vector<std::unique_ptr<Maker>> makers;  // the render thread's first
  std::vector<std::thread> helpers;
  _pref *list = nullptr;  // the shadow list, from the first pass
  std::vector<KtPrim *> prims;  // its primitives
  std::vector<KtMaterial *> stale;
  KtScanLineClass *zbuffer = nullptr;
  // The class as the map's passes begin, which the makers copy: the render thread's
  // passes write controls of the class itself while the helpers work.
  KtScanLineClass zbuffer_record{};
};

Ahead *g_ahead = nullptr;  // the render thread's, while a map is made

KtInt32 render_threads() {
  _data n = ki::data_none();
  if (KiControlGet(kRenderThreads, &n) != 0) return 1;
  if (n.value.int32 < 0) return static_cast<KtInt32>(std::max<KtNat32>(KiThreadProcessors(), 1));
  return n.value.int32;
}

// The maker's record for a pass of the view, as the process's pass sets it up.
Vars &prepare(Maker &m, const sr::AheadView &view, const KtScanLineClass &zbuffer) {
  Vars &v = m.vars;
  v.~Vars();
  new (&v) Vars;
  v.zbuffer = &m.cls;
  v.z_polys = m.polys;
  v.z_edges = m.edges;
  v.class_index = 0;
  v.process = KI_PROCESS_AR_SHADOW_MAP;
  v.mode = KI_AR_MODE_SHADOW_MAP;
  v.status_word = view.status_word;  // read, as the render thread's record reads it
  // read_view's values; the globals' eye and unit direction are the record's own.
  const sr::PassView &p = view.pass;
  v.x0 = static_cast<KtInt32>(p.left);
  v.x1 = static_cast<KtInt32>(p.right);
  v.y0 = static_cast<KtInt32>(p.first);
  v.y1 = static_cast<KtInt32>(p.last);
  v.res_x = p.res_x;
  v.res_y = p.res_y;
  v.eye = p.eye;
  v.direction = view.unit;
  v.near_distance = view.near_distance;
  v.perspective = p.perspective;
  v.width = v.x1 - v.x0 + 1;
  v.height = v.y1 - v.y0 + 1;
  m.cls = zbuffer;
  m.cls.poly_list = m.polys;
  m.cls.edge_list = m.edges;
  m.cls.row_buffer = &v.row_buffer;
  return v;
}

void end_pass() { end_zbuffer_pass(vars()); }

// The face's rows, as the process's pass of its view makes them, on the calling thread.
void make(Face &f, Maker &m, const KtScanLineClass &zbuffer, _pref *list, const std::vector<KtMaterial *> *stale) {
  Vars &v = prepare(m, f.pass.view, zbuffer);
  f.pass.cls = &m.cls;
  f.pass.list = list;
  f.pass.stale = stale;
  Vars *before = use_thread_vars(&v);
  if (begin_zbuffer_pass(v) == 0) {
    sr::run_ahead(f.pass, end_pass);
  } else {
    f.pass.made = false;
  }
  use_thread_vars(before);
}

// Band b of the face's rows, on the calling thread.
bool make_band(Face &f, Maker &m, const KtScanLineClass &zbuffer, size_t b) {
  Vars &v = prepare(m, f.pass.view, zbuffer);
  Vars *before = use_thread_vars(&v);
  bool made = false;
  if (begin_zbuffer_pass(v) == 0) {
    const sr::AheadBand band{&f.rows, f.cuts[b], f.cuts[b + 1], zbuffer_skip_row};
    made = sr::run_band(f.pass, &m.cls, band, &f.resets[b], end_pass);
  }
  use_thread_vars(before);
  return made;
}

// The threads a face may be split among (the helpers are all there: a job starts once
// the first pass has named the list).
size_t threads_of(const Ahead *a) { return a->helpers.size() + 1; }

// The runs the list's sort is split into for the face: none when the face cannot have
// bands of its own.
size_t sort_runs(const Ahead *a) {
  const size_t per = std::max<size_t>(g_band_prims.load(), 1), threads = threads_of(a);
  if (threads < 2 || a->prims.size() < 2 * per) return 0;
  return std::min(threads, a->prims.size() / per);
}

// Run r of the face's sort.
bool sort_run(const Ahead *a, Face &f, size_t r) {
  const size_t n = a->prims.size(), runs = f.sorts();
  const size_t first = n * r / runs, end = n * (r + 1) / runs;
  return sr::sort_ahead(f.pass.view, a->prims.data() + first, end - first, &f.rows[r]);
}

// The bands of a face's pass, as the rows where they start and the view's height last,
// so that each band expands about as many primitives; none when the face does not have
// enough of them for two.
std::vector<KtInt32> plan_bands(const Face &f, size_t threads) {
  const sr::PassView &v = f.pass.view.pass;
  const KtInt32 height = v.height;
  size_t count = 0;
  for (const auto &run : f.rows) count += run.size();
  const size_t bands = std::min(threads, count / std::max<size_t>(g_band_prims.load(), 1));
  if (bands < 2 || height < 2) return {};
  const KtInt32 top = static_cast<KtInt32>(v.first);
  std::vector<size_t> at_row(static_cast<size_t>(height), 0);
  for (const auto &run : f.rows)
    for (const sr::AheadRows &r : run) ++at_row[static_cast<size_t>(std::clamp(r.first - top - 1, 0, height - 1))];
  std::vector<KtInt32> cuts{0};
  size_t sum = 0;
  for (KtInt32 y = 0; y + 1 < height && cuts.size() < bands; ++y) {
    sum += at_row[static_cast<size_t>(y)];
    if (sum * bands >= cuts.size() * count) cuts.push_back(y + 1);
  }
  cuts.push_back(height);
  return cuts.size() > 2 ? cuts : std::vector<KtInt32>{};
}

// The bands of the sorted face, with the pass's rows made room for; false when the face
// is made whole instead.
bool plan(const Ahead *a, Face &f, std::vector<KtInt32> *cuts) {
  if (!f.sorted) return false;
  const sr::PassView &v = f.pass.view.pass;
  try {
    *cuts = plan_bands(f, threads_of(a));
    if (cuts->empty()) return false;
    const size_t width = v.width > 0 ? static_cast<size_t>(v.width) : 0;
    f.pass.rows.assign(width * static_cast<size_t>(v.height), 0.0f);
    f.pass.expanded.assign(static_cast<size_t>(v.height), 0);
    f.pass.resets.clear();
    f.resets.assign(cuts->size() - 1, {});
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// The pass's resets from its bands': each stale material where a band meets it first.
bool merge_resets(Face &f, const std::vector<KtMaterial *> &stale) {
  try {
    std::vector<unsigned char> met(stale.size(), 0);
    for (const Resets &band : f.resets)
      for (const auto &reset : band) {
        const auto at = std::lower_bound(stale.begin(), stale.end(), reset.second);
        unsigned char &m = met[static_cast<size_t>(at - stale.begin())];
        if (!m) f.pass.resets.push_back(reset);
        m = 1;
      }
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Under the lock: the face is done.
void done(Ahead *a, Face &f) {
  f.rows = {};
  f.resets = {};
  f.state = Face::kDone;
  a->changed.notify_all();
}

// The face made whole on the calling thread (lock not held); done under the lock.
void make_whole(Ahead *a, Face &f, Maker &m, std::unique_lock<std::mutex> &hold) {
  make(f, m, a->zbuffer_record, a->list, &a->stale);
  hold.lock();
  done(a, f);
}

// Makes a job of the face with the lock held on entry and on return (not while it
// works): the face's first job splits its sort into runs, or makes the face whole; the
// last run sorted plans the bands and makes the first, or makes the face whole.
void run_job(Ahead *a, Face &f, Job job, Maker &m, std::unique_lock<std::mutex> &hold) {
  if (job.kind == Job::kFirst) {
    hold.unlock();
    f.pass.list = a->list;
    f.pass.stale = &a->stale;
    f.pass.made = false;
    std::vector<std::vector<sr::AheadRows>> runs;
    try {
      runs.resize(sort_runs(a));
    } catch (const std::bad_alloc &) {
      runs.clear();
    }
    if (runs.empty()) return make_whole(a, f, m, hold);
    hold.lock();
    f.rows = std::move(runs);  // the other threads read how many there are
    f.sorts_taken = 1;
    a->changed.notify_all();
    job = Job{Job::kSort, 0};
  }
  if (job.kind == Job::kSort) {
    hold.unlock();
    const bool sorted = sort_run(a, f, job.index);
    hold.lock();
    f.sorted = f.sorted && sorted;
    if (++f.sorts_done < f.sorts()) return;
    hold.unlock();
    std::vector<KtInt32> cuts;
    if (!plan(a, f, &cuts)) return make_whole(a, f, m, hold);
    hold.lock();
    f.cuts = std::move(cuts);
    f.bands_taken = 1;
    a->changed.notify_all();
    job = Job{Job::kBand, 0};
  }
  hold.unlock();
  const bool made = make_band(f, m, a->zbuffer_record, job.index);
  hold.lock();
  f.bands_made = f.bands_made && made;
  if (++f.bands_done < f.bands()) return;
  f.pass.made = f.bands_made && merge_resets(f, a->stale);
  done(a, f);
}

// Under the lock: a step of the face no thread has taken yet, a run of its sort or a
// band of its rows.
bool step_of(Face &f, Job *job) {
  if (f.sorts_taken < f.sorts()) {
    *job = Job{Job::kSort, f.sorts_taken++};
    return true;
  }
  if (f.bands_taken < f.bands()) {
    *job = Job{Job::kBand, f.bands_taken++};
    return true;
  }
  return false;
}

// Under the lock: the next job in the order the passes take the faces (a step of the
// first face that has one to take, else the first face no thread has taken), or false.
bool next_job(Ahead *a, Face **face, Job *job) {
  for (auto &f : a->faces)
    if (step_of(*f, job)) {
      *face = f.get();
      return true;
    }
  while (a->next < a->faces.size()) {
    Face &f = *a->faces[a->next++];
    if (f.state != Face::kWaiting) continue;
    f.state = Face::kTaken;
    *face = &f;
    *job = Job{Job::kFirst, 0};
    return true;
  }
  return false;
}

void help(Ahead *a, Maker *m) {
  std::unique_lock<std::mutex> hold(a->lock);
  for (;;) {
    Face *f = nullptr;
    Job job{Job::kFirst, 0};
    a->changed.wait(hold, [&] { return a->closing || (!a->quiet && a->list && next_job(a, &f, &job)); });
    if (a->closing) return;
    ++a->busy;
    run_job(a, *f, job, *m, hold);
    --a->busy;
    a->changed.notify_all();
  }
}

// The helpers finish the jobs they make and take no more; the render thread makes a
// pass of its own after this, which writes to the scene they read.
void quiesce() {
  Ahead *a = g_ahead;
  if (!a) return;
  std::unique_lock<std::mutex> hold(a->lock);
  a->quiet = true;
  a->changed.wait(hold, [a] { return a->busy == 0; });
}

const sr::AheadPass *take(const sr::AheadView &view, KtScanLineClass *cls, _pref *list) {
  Ahead *a = g_ahead;
  if (!a || a->refused || cls != a->zbuffer || !list) return nullptr;
  std::unique_lock<std::mutex> hold(a->lock);
  if (!a->list) {
    // The first pass names the shadow list: the helpers start with it.
    hold.unlock();
    const bool usable = sr::list_passes_ahead(list, &a->stale, &a->prims);
    hold.lock();
    if (!usable) {
      a->refused = true;
      return nullptr;
    }
    a->list = list;
    a->changed.notify_all();
  }
  if (list != a->list) return nullptr;
  size_t k = a->consumed;
  while (k < a->faces.size() && !sr::same_view(a->faces[k]->pass.view, view)) ++k;
  if (k == a->faces.size()) return nullptr;
  a->consumed = k + 1;
  Face &f = *a->faces[k];
  Maker &own = *a->makers.front();
  if (f.state == Face::kWaiting) {
    // No helper has taken it: the render thread makes it, as a helper would.
    f.state = Face::kTaken;
    run_job(a, f, Job{Job::kFirst, 0}, own, hold);
  }
  // The render thread makes the face's steps no helper has taken yet, and while it
  // waits asks the driver whether the render is interrupted (the passes made ahead stop
  // at their next check if it is).
  Job job{Job::kFirst, 0};
  while (f.state != Face::kDone) {
    if (step_of(f, &job)) {
      run_job(a, f, job, own, hold);
    } else if (a->changed.wait_for(hold, kPoll) == std::cv_status::timeout) {
      hold.unlock();
      sr::ahead_interrupted(f.pass.view);
      hold.lock();
    }
  }
  return f.pass.made ? &f.pass : nullptr;
}

constexpr sr::AheadOffer kOffer{take, quiesce};

KtStatus ahead_end();

KtStatus ahead_begin(KtNat32 faces) {
  ahead_end();
  Vars &v = vars();
  if (faces < 1 || !v.zbuffer) return 0;
  const KtInt32 threads = render_threads();
  if (threads < 2) return 0;
  _data contract = ki::data_none();
  // The passes give the shadow list back as they end; only a list that is kept may be
  // read meanwhile.
  if (KiControlGet(KI_CONTROL_CONTRACT_GEOMETRY, &contract) != 0 || contract.value.boolean) return 0;
  auto *a = new (std::nothrow) Ahead;
  if (!a) return 0;
  a->zbuffer = v.zbuffer;
  a->zbuffer_record = *v.zbuffer;
  const size_t makers = static_cast<size_t>(threads);
  try {
    for (size_t k = 0; k < makers; ++k) {
      auto m = std::make_unique<Maker>();
      m->polys = KiFreeListCreate(KI_FREELIST_AR_POLYGONS, sizeof(Poly));
      m->edges = KiFreeListCreate(KI_FREELIST_AR_EDGES, sizeof(Edge));
      if (!m->polys || !m->edges) break;
      a->makers.push_back(std::move(m));
    }
    for (size_t k = 1; k < a->makers.size(); ++k) {
      if (ki::fault::should_fail(ki::fault::Site::thread_create)) break;
      try {
        a->helpers.emplace_back(help, a, a->makers[k].get());
      } catch (const std::system_error &) {
        break;  // the render thread makes what no helper takes
      }
    }
  } catch (const std::bad_alloc &) {
  }
  if (a->makers.empty() || a->helpers.empty()) {
    g_ahead = a;
    ahead_end();
    return 0;
  }
  g_ahead = a;
  sr::offer_ahead(&kOffer);
  return 0;
}

KtStatus ahead_face() {
  Ahead *a = g_ahead;
  if (!a) return 0;
  auto f = std::unique_ptr<Face>(new (std::nothrow) Face);
  if (!f || !sr::capture_view(&f->pass.view)) return 0;  // that face's pass makes its rows
  std::lock_guard<std::mutex> hold(a->lock);
  try {
    a->faces.push_back(std::move(f));
  } catch (const std::bad_alloc &) {
    return 0;
  }
  a->changed.notify_all();
  return 0;
}

KtStatus ahead_end() {
  Ahead *a = g_ahead;
  if (!a) return 0;
  {
    std::lock_guard<std::mutex> hold(a->lock);
    a->closing = true;
  }
  a->changed.notify_all();
  for (std::thread &t : a->helpers) t.join();
  sr::offer_ahead(nullptr);
  g_ahead = nullptr;
  delete a;
  return 0;
}

constexpr ki::shadow::DepthAhead kDepthAhead{ahead_begin, ahead_face, ahead_end};

}  // namespace

void offer_ahead() { ki::shadow::offer_depth_ahead(&kDepthAhead); }

size_t set_band_primitives(size_t count) { return g_band_prims.exchange(count); }

void withdraw_ahead() {
  ahead_end();
  if (ki::shadow::depth_ahead() == &kDepthAhead) ki::shadow::offer_depth_ahead(nullptr);
}

}  // namespace ar
