// The depth passes of a shadow map's faces made ahead of the render thread: each face's
// view is taken as the map sets it up, threads of the render make the faces' rows with
// the engine's steps (sr_ahead.h) and a z-buffer record of their own, and the "Shadow
// Map" process's pass of each view takes its rows instead of making them. The render
// thread keeps every call of its passes, in their order: only the rows come from here.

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

struct Face {
  sr::AheadPass pass;
  enum State { kWaiting, kTaken, kDone } state = kWaiting;
};

struct Ahead {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Face>> faces;
  size_t next = 0;       // the first face no thread has taken
  size_t consumed = 0;   // the first face no pass has taken
  bool closing = false;
  bool quiet = false;    // the render thread makes a pass itself: the helpers take no face
  bool refused = false;  // the scene cannot be passed ahead
  size_t busy = 0;       // faces the helpers are making
  std::vector<std::unique_ptr<Maker>> makers;  // the render thread's first
  std::vector<std::thread> helpers;
  _pref *list = nullptr;  // the shadow list, from the first pass
  std::vector<KtMaterial *> stale;
  KtScanLineClass *zbuffer = nullptr;
};

Ahead *g_ahead = nullptr;  // the render thread's, while a map is made

KtInt32 render_threads() {
  _data n = ki::data_none();
  if (KiControlGet(kRenderThreads, &n) != 0) return 1;
  if (n.value.int32 < 0) return static_cast<KtInt32>(std::max<KtNat32>(KiThreadProcessors(), 1));
  return n.value.int32;
}

// The face's rows, as the process's pass of its view makes them, on the calling thread.
void make(Face &f, Maker &m, KtScanLineClass *zbuffer, _pref *list, const std::vector<KtMaterial *> *stale) {
  const sr::AheadView &view = f.pass.view;
  Vars &v = m.vars;
  v.~Vars();
  new (&v) Vars;
  v.zbuffer = &m.cls;
  v.z_polys = m.polys;
  v.z_edges = m.edges;
  v.class_index = 0;
  v.process = KI_PROCESS_AR_SHADOW_MAP;
  v.mode = KI_AR_MODE_SHADOW_MAP;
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
  m.cls = *zbuffer;
  m.cls.poly_list = m.polys;
  m.cls.edge_list = m.edges;
  m.cls.row_buffer = &v.row_buffer;
  f.pass.cls = &m.cls;
  f.pass.list = list;
  f.pass.stale = stale;
  Vars *before = use_thread_vars(&v);
  if (begin_zbuffer_pass(v) == 0) {
    sr::run_ahead(f.pass, [] { end_zbuffer_pass(vars()); });
  } else {
    f.pass.made = false;
  }
  use_thread_vars(before);
}

void help(Ahead *a, Maker *m) {
  std::unique_lock<std::mutex> hold(a->lock);
  for (;;) {
    a->changed.wait(hold, [a] { return a->closing || (!a->quiet && a->list && a->next < a->faces.size()); });
    if (a->closing) return;
    Face &f = *a->faces[a->next++];
    if (f.state != Face::kWaiting) continue;
    f.state = Face::kTaken;
    ++a->busy;
    hold.unlock();
    make(f, *m, a->zbuffer, a->list, &a->stale);
    hold.lock();
    f.state = Face::kDone;
    --a->busy;
    a->changed.notify_all();
  }
}

// The helpers finish the faces they make and take no more; the render thread makes a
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
    const bool usable = sr::list_passes_ahead(list, &a->stale);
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
  if (f.state == Face::kWaiting) {
    // No helper has taken it: the render thread makes it, as a helper would.
    f.state = Face::kTaken;
    hold.unlock();
    make(f, *a->makers.front(), a->zbuffer, a->list, &a->stale);
    hold.lock();
    f.state = Face::kDone;
  }
  a->changed.wait(hold, [&f] { return f.state == Face::kDone; });
  return f.pass.made ? &f.pass : nullptr;
}

constexpr sr::AheadOffer kOffer{take, quiesce};

KtStatus ahead_end();

KtStatus ahead_begin(KtNat32 faces) {
  ahead_end();
  Vars &v = vars();
  if (faces < 2 || !v.zbuffer) return 0;
  const KtInt32 threads = render_threads();
  if (threads < 2) return 0;
  _data contract = ki::data_none();
  // The passes give the shadow list back as they end; only a list that is kept may be
  // read meanwhile.
  if (KiControlGet(KI_CONTROL_CONTRACT_GEOMETRY, &contract) != 0 || contract.value.boolean) return 0;
  auto *a = new (std::nothrow) Ahead;
  if (!a) return 0;
  a->zbuffer = v.zbuffer;
  const size_t makers = std::min<size_t>(static_cast<size_t>(threads), faces);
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

void withdraw_ahead() {
  ahead_end();
  if (ki::shadow::depth_ahead() == &kDepthAhead) ki::shadow::offer_depth_ahead(nullptr);
}

}  // namespace ar
