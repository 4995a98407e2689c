// Depth passes made ahead of the render thread: the engine's steps of a pass over the
// shadow list on another thread, with a state, copies of the primitives and records of
// the pass's own, and the render thread's passes taking the rows they made.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_geom_run.hpp"
#include "ki_material.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishaddb.h"
#include "kiview.h"
#include "sr_ahead.h"

namespace sr {

// Blocks of one size for the edges' scratch vertices, given back one at a time.
struct ScratchBlocks {
  size_t size = 0;
  void *free = nullptr;
  std::vector<void *> pages;
};

// The copies of the primitives whose polygons are active, by the row after which they
// go (as the engine's queue holds the primitives to contract).
struct CopyChain {
  KtInt32 first = -1;
};
struct CopyEntry {
  KtVcCopy copy;
  KtInt32 next;
};

struct AheadWork {
  const AheadView *view = nullptr;
  std::vector<unsigned char> *expanded = nullptr;
  const std::vector<KtMaterial *> *stale = nullptr;
  std::vector<unsigned char> met;  // by the stale materials: already noted
  KtInt32 resets_from = 0;         // the first row whose resets are noted (a band's)
  std::vector<std::pair<KtInt32, KtMaterial *>> *resets = nullptr;
  KtVcArena arena;
  std::vector<CopyEntry> entries;
  KtInt32 free_entry = -1;
  std::vector<CopyChain> chains;
  CopyChain pending;  // given back a row late: the rows' edges read them up to their last row
  std::vector<ScratchBlocks> scratch;
  KtContents *scratch_contents = nullptr;  // the contents last asked about and their blocks
  size_t scratch_index = 0;
  bool failed = false;

  ~AheadWork() {
    for (ScratchBlocks &b : scratch)
      for (void *page : b.pages) KiDeallocate(page);
  }
};

namespace {

constexpr size_t kScratchPage = 64 * 1024;

AheadWork *work() { return state().ahead; }

ScratchBlocks *blocks_of(AheadWork &w, KtPrim *prim) {
  if (w.scratch_contents == prim->contents && w.scratch_index < w.scratch.size()) return &w.scratch[w.scratch_index];
  const size_t size = (KiContentsGetEntitySize(prim->contents, KI_CONTENTS_VERTEX) + 15) / 16 * 16;
  if (size == 0) return nullptr;
  size_t k = 0;
  while (k < w.scratch.size() && w.scratch[k].size != size) ++k;
  if (k == w.scratch.size()) {
    try {
      w.scratch.push_back(ScratchBlocks{size, nullptr, {}});
    } catch (...) {
      return nullptr;
    }
  }
  w.scratch_contents = prim->contents;
  w.scratch_index = k;
  return &w.scratch[k];
}

void release_chain(AheadWork &w, CopyChain &chain) {
  for (KtInt32 at = chain.first; at >= 0;) {
    CopyEntry &e = w.entries[static_cast<size_t>(at)];
    const KtInt32 next = e.next;
    ks_vc_release_copy(w.arena, &e.copy);
    e.next = w.free_entry;
    w.free_entry = at;
    at = next;
  }
  chain.first = -1;
}

bool keep_copy(AheadWork &w, size_t row, const KtVcCopy &copy) {
  KtInt32 at = w.free_entry;
  if (at >= 0) {
    w.free_entry = w.entries[static_cast<size_t>(at)].next;
  } else {
    try {
      w.entries.push_back(CopyEntry{});
    } catch (...) {
      return false;
    }
    at = static_cast<KtInt32>(w.entries.size() - 1);
  }
  CopyEntry &e = w.entries[static_cast<size_t>(at)];
  e.copy = copy;
  e.next = w.chains[row].first;
  w.chains[row].first = at;
  return true;
}

}  // namespace

void ahead_failed() {
  if (AheadWork *w = work()) w->failed = true;
}

bool running_ahead() { return work() != nullptr; }

bool ahead_view_rows(const KtFloat *bounds, KtHPoint corners[8], KtInt32 *answer) {
  AheadWork *w = work();
  if (!w) return false;
  *answer = ks_vc_project_box_plain(w->view->screen.world_to_screen, bounds, corners);
  return true;
}

KtVert *ahead_scratch(KtPrim *prim) {
  AheadWork &w = *work();
  ScratchBlocks *b = blocks_of(w, prim);
  if (!b) {
    w.failed = true;
    return nullptr;
  }
  if (!b->free) {
    void *page = KiAllocate(static_cast<KtNat32>(kScratchPage));
    if (!page) {
      w.failed = true;
      return nullptr;
    }
    try {
      b->pages.push_back(page);
    } catch (...) {
      KiDeallocate(page);
      w.failed = true;
      return nullptr;
    }
    char *p = static_cast<char *>(page);
    for (size_t at = 0; at + b->size <= kScratchPage; at += b->size) {
      *reinterpret_cast<void **>(p + at) = b->free;
      b->free = p + at;
    }
  }
  void *block = b->free;
  b->free = *static_cast<void **>(block);
  return static_cast<KtVert *>(block);
}

void destroy_scratch(KtPrim *prim, KtVert *vertex) {
  AheadWork *w = work();
  if (!w) {
    KiVertexDestroy(prim, vertex);
    return;
  }
  if (!vertex) return;
  ScratchBlocks *b = blocks_of(*w, prim);
  if (!b) return;  // its page goes with the pass
  *reinterpret_cast<void **>(vertex) = b->free;
  b->free = vertex;
}

// expand_row for a pass made ahead: each primitive of the row projected into a copy of
// its own, its polygons set up from the copy; no material is reset (list_passes_ahead
// found every one up to date) and nothing the engine's pass would report is reported.
// The status word is read before each primitive, as the engine's expansion reads it: a
// row can hold every primitive of the list (a tenth of a second for 10^5), and an
// interrupted pass stops there.
KtStatus expand_row_ahead(KtInt32 row) {
  State &s = state();
  AheadWork &w = *s.ahead;
  const RowChain bucket = s.bucket_a[static_cast<size_t>(row)];
  s.bucket_a[static_cast<size_t>(row)] = RowChain{};
  if (bucket.first < 0) return 0;
  (*w.expanded)[static_cast<size_t>(row)] = 1;
  const PassView &v = s.view;
  const KtStatus *word = w.view->status_word;
  for (KtInt32 entry = bucket.first; entry >= 0;) {
    auto *prim = s.queue.entries[entry].prim;
    const KtInt32 next = s.queue.entries[entry].next;
    s.queue.give_back(entry);
    entry = next;
    if (!prim) continue;
    if (word && (__atomic_load_n(word, __ATOMIC_ACQUIRE) & KI_STATUS_INTERRUPTED)) return KI_STATUS_INTERRUPTED;
    KtVcCopy copy;
    const KtInt32 left = ks_vc_project_copy(prim, w.view->screen, w.arena, &copy);
    if (left < 0) {
      w.failed = true;
      return KI_STATUS_NO_MEMORY;
    }
    if (left == 0) continue;
    if (!w.stale->empty() && row >= w.resets_from)
      if (KtMaterial *m = KiPrimitiveGetMaterial(prim)) {
        const auto at = std::lower_bound(w.stale->begin(), w.stale->end(), m);
        if (at != w.stale->end() && *at == m) {
          unsigned char &met = w.met[static_cast<size_t>(at - w.stale->begin())];
          if (!met) {
            met = 1;
            try {
              w.resets->emplace_back(row, m);
            } catch (...) {
              ks_vc_release_copy(w.arena, &copy);
              w.failed = true;
              return KI_STATUS_NO_MEMORY;
            }
          }
        }
      }
    update_offsets_of(prim);
    if (s.offsets.polys < 0) {
      ks_vc_release_copy(w.arena, &copy);
      continue;
    }
    const bool mesh = (KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_MESH;
    const KtNat32 polygons = mesh && s.offsets.pnext >= 0 ? copy.count : 1;
    KtInt32 last_row = -1;
    bool created = false;
    for (KtNat32 k = 0; k < polygons; ++k) {
      auto *poly = reinterpret_cast<KtPolygon *>(copy.polygons + static_cast<size_t>(k) * copy.polygon_bytes);
      created |= create_polygon(row, prim, poly, &last_row);
    }
    if (w.failed) {
      ks_vc_release_copy(w.arena, &copy);
      return KI_STATUS_FAIL;
    }
    if (!created) {
      ks_vc_release_copy(w.arena, &copy);
      continue;
    }
    KtInt32 index = std::min(last_row - static_cast<KtInt32>(v.first), v.height - 1);
    if (index < row) index = row;
    if (!keep_copy(w, static_cast<size_t>(index), copy)) {
      ks_vc_release_copy(w.arena, &copy);
      w.failed = true;
      return KI_STATUS_NO_MEMORY;
    }
  }
  return 0;
}

void release_ahead(size_t row, bool all) {
  AheadWork &w = *work();
  if (all) {
    release_chain(w, w.pending);
    for (CopyChain &c : w.chains) release_chain(w, c);
    return;
  }
  if (row >= w.chains.size()) return;
  release_chain(w, w.pending);
  w.pending = w.chains[row];
  w.chains[row] = CopyChain{};
}

/* ---- the view --------------------------------------------------------------------------------------------- */

bool capture_view(AheadView *out) {
  AheadView v;
  if (KiViewEvaluate(nullptr) != 0) return false;
  read_pass_view(v.pass);
  bool plain = false;
  if (!ks_vc_current_screen(&v.screen, &plain) || !plain) return false;
  _data near_value = ki::data_none();
  if (KiViewParamGet(KI_VIEW_PARAM_NEAR, &near_value) == 0 && near_value.value.ptr)
    v.near_distance = *static_cast<const KtFloat *>(near_value.value.ptr);
  const KtVector &d = v.pass.direction;
  const KtDouble l = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
  if (l > 0)
    v.unit = KtVector{static_cast<KtFloat>(d.x / l), static_cast<KtFloat>(d.y / l), static_cast<KtFloat>(d.z / l)};
  v.check_interrupt = state().check_interrupt;
  v.status_word = state().status_word;
  v.render_thread = std::this_thread::get_id();
  *out = v;
  return true;
}

namespace {
template <typename T> bool same_bits(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }
}  // namespace

bool same_view(const AheadView &a, const AheadView &b) {
  const PassView &p = a.pass, &q = b.pass;
  const KtViewScreenData &s = a.screen, &t = b.screen;
  return p.left == q.left && p.right == q.right && p.first == q.first && p.last == q.last && p.res_x == q.res_x &&
         p.res_y == q.res_y && same_bits(p.window, q.window) && same_bits(p.screen_to_world, q.screen_to_world) &&
         same_bits(p.eye, q.eye) && same_bits(p.direction, q.direction) && p.perspective == q.perspective &&
         same_bits(s.world_to_screen, t.world_to_screen) && same_bits(s.screen_to_world, t.screen_to_world) &&
         same_bits(s.screen_window, t.screen_window) && same_bits(s.depth_range, t.depth_range) &&
         s.projection == t.projection && s.image_width == t.image_width && s.image_height == t.image_height &&
         s.image_x_min == t.image_x_min && s.image_x_max == t.image_x_max && s.image_y_min == t.image_y_min &&
         s.image_y_max == t.image_y_max && same_bits(a.near_distance, b.near_distance) && same_bits(a.unit, b.unit);
}

bool list_passes_ahead(_pref *list, std::vector<KtMaterial *> *stale, std::vector<KtPrim *> *prims) {
  constexpr size_t kFewMaterials = 32;
  stale->clear();
  prims->clear();
  if (!list) return false;
  const KtNat32 now = KsShaderCurrentTime();
  KtMaterial *last = nullptr;
  KtContents *checked = nullptr;
  _pref *node = list;
  do {
    node = node->next;
    auto *prim = static_cast<KtPrim *>(node->datum);
    if (!prim) continue;
    try {
      prims->push_back(prim);
    } catch (...) {
      return false;
    }
    const KtPrimFlag flags = KiPrimitiveGetFlags(prim);
    // A retained expansion would be contracted by the engine's pass.
    if (!ki::geom::own_base_expansion(flags) || (flags & KI_PRIM_FLAG_RETAINED)) return false;
    if (prim->contents != checked) {
      if (KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_SCREEN) < 0 ||
          KiContentsFindOffset(prim->contents, KI_POLY_PROPERTY_VREFSCLIP) < 0)
        return false;
      checked = prim->contents;
    }
    if (KiPrimitiveGetTextureSpace(prim)) return false;
    KtMaterial *m = KiPrimitiveGetMaterial(prim);
    // A scene of a few materials lists each once; one of many sorts them out below.
    if (m && m != last && __atomic_load_n(&m->reset_time, __ATOMIC_ACQUIRE) != now &&
        (stale->size() > kFewMaterials || std::find(stale->begin(), stale->end(), m) == stale->end())) {
      try {
        stale->push_back(m);
      } catch (...) {
        return false;
      }
    }
    last = m;
  } while (node != list);
  std::sort(stale->begin(), stale->end());
  stale->erase(std::unique(stale->begin(), stale->end()), stale->end());
  return true;
}

/* ---- the pass ------------------------------------------------------------------------------------------------- */

namespace {

// A primitive's box reaches at least as far down the view as its polygons do, give or
// take the rounding of their projections: a band expands every primitive whose box ends
// this many rows above it or lower.
constexpr KtInt32 kBandMargin = 4;

const std::vector<KtMaterial *> kNoMaterials;

size_t width_of(const PassView &v) { return v.width > 0 ? static_cast<size_t>(v.width) : 0; }
size_t height_of(const PassView &v) { return v.height > 0 ? static_cast<size_t>(v.height) : 0; }

// A state of the pass's own for the calling thread, with the work record `w`.
void own_state(State &own, AheadWork &w, const AheadView &view, KtScanLineClass *cls) {
  own.ahead = &w;
  own.current = cls;
  own.view = view.pass;
  w.view = &view;
}

// The engine's rows 0 to `to` - 1 of a pass with the state `own` in place: `sort` fills
// the buckets, rows before `from` are stepped through by `skip`, and the rows from
// `from` on are kept in the pass. True when every row got there.
template <typename Sort>
bool run_rows(AheadPass &pass, KtScanLineClass *cls, State &own, const AheadWork &w, KtInt32 from, KtInt32 to,
              KtStatus (*skip)(KtInt32), Sort sort) {
  const PassView &v = own.view;
  const size_t width = width_of(v);
  KtStatus status = buckets_create(v.height);
  if (status != 0) return false;
  status = sort();
  KtNat32 countdown = cls->first_check;
  KtInt32 i = 0;
  for (; status == 0 && !w.failed && i < to; ++i) {
    if (countdown == 0) {
      // The render thread's pass, made instead of an interrupted one, stops at its
      // first check.
      if (ahead_interrupted(pass.view)) break;
      countdown = cls->check_every;
    } else {
      --countdown;
    }
    const KtInt32 y = static_cast<KtInt32>(v.first) + i;
    KtStatus row_status = expand_row(i, nullptr, 0);
    if (row_status == 0) row_status = cls->update(i, &own.bucket_c[static_cast<size_t>(i)]);
    if (row_status == 0 && i < from) {
      row_status = skip(y);
    } else if (row_status == 0) {
      row_status = cls->convert_row(y);
      const void *row = cls->row_buffer ? *cls->row_buffer : nullptr;
      if (row_status == 0 && row)
        std::memcpy(pass.rows.data() + static_cast<size_t>(i) * width, row, width * sizeof(KtFloat));
      else
        row_status |= KI_STATUS_FAIL;
    }
    release_expanded(static_cast<size_t>(i));
    status = row_status;
  }
  buckets_release(i);
  return status == 0 && !w.failed && i == to;
}

// sort_prims from the sorted rows, for the primitives the rows of a band can meet: those
// expanded before its end whose box reaches it.
KtStatus sort_band(const std::vector<std::vector<AheadRows>> &runs, KtInt32 from, KtInt32 to) {
  State &s = state();
  const KtInt32 top = static_cast<KtInt32>(s.view.first);
  for (const std::vector<AheadRows> &rows : runs)
    for (const AheadRows &r : rows) {
      const KtInt32 index = std::max(r.first - top - 1, 0);
      if (index >= to || r.last - top + kBandMargin < from) continue;
      if (!s.queue.push(s.bucket_a[static_cast<size_t>(index)], r.prim)) return KI_STATUS_NO_MEMORY;
    }
  return 0;
}

// run_rows with a state of the pass's own in place on the calling thread, the work
// record's marks, stale materials and resets pointed where the caller wants them; then
// `end` ends the class's pass.
template <typename Sort>
bool run_own(AheadPass &pass, KtScanLineClass *cls, AheadWork &w, KtInt32 from, KtInt32 to, KtStatus (*skip)(KtInt32),
             Sort sort, void (*end)()) {
  State own;
  own_state(own, w, pass.view, cls);
  try {
    w.met.assign(w.stale->size(), 0);
    w.chains.assign(height_of(own.view) + 1, CopyChain{});
  } catch (...) {
    end();
    return false;
  }
  State *before = use_thread_state(&own);
  const bool made = run_rows(pass, cls, own, w, from, to, skip, sort);
  end();
  use_thread_state(before);
  return made;
}

}  // namespace

void run_ahead(AheadPass &pass, void (*end)()) {
  pass.made = false;
  if (!pass.cls || !pass.list) {
    end();
    return;
  }
  AheadWork w;
  w.expanded = &pass.expanded;
  w.stale = pass.stale ? pass.stale : &kNoMaterials;
  w.resets = &pass.resets;
  pass.resets.clear();
  const PassView &v = pass.view.pass;
  try {
    pass.rows.assign(width_of(v) * height_of(v), 0.0f);
    pass.expanded.assign(height_of(v), 0);
  } catch (...) {
    end();
    return;
  }
  pass.made = run_own(pass, pass.cls, w, 0, v.height, nullptr, [&pass] { return sort_prims(pass.list, 0); }, end);
}

bool ahead_interrupted(const AheadView &view) {
  const bool asked = view.check_interrupt && std::this_thread::get_id() == view.render_thread;
  const KtStatus answer = asked ? view.check_interrupt() : 0;
  if (answer != 0 && view.status_word) __atomic_fetch_or(view.status_word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  return answer != 0 ||
         (view.status_word && (__atomic_load_n(view.status_word, __ATOMIC_ACQUIRE) & KI_STATUS_INTERRUPTED));
}

bool sort_ahead(const AheadView &view, KtPrim *const *prims, size_t count, std::vector<AheadRows> *rows) {
  rows->clear();
  State own;
  AheadWork w;
  own_state(own, w, view, nullptr);
  State *before = use_thread_state(&own);
  bool sorted = true;
  KtVcBoxView boxes;
  try {
    for (size_t k = 0; k < count; ++k) {
      KtPrim *prim = prims[k];
      if (is_polyline(prim)) {
        sorted = false;
        break;
      }
      KtInt32 first = 0, last = 0;
      if (prim_rows(boxes, prim, &first, &last)) rows->push_back(AheadRows{prim, first, last});
    }
  } catch (...) {
    sorted = false;
  }
  use_thread_state(before);
  if (!sorted) rows->clear();
  return sorted;
}

bool run_band(AheadPass &pass, KtScanLineClass *cls, const AheadBand &band,
              std::vector<std::pair<KtInt32, KtMaterial *>> *resets, void (*end)()) {
  const PassView &v = pass.view.pass;
  const KtInt32 from = std::max(band.first, 0), to = std::min(band.end, v.height);
  if (!cls || !pass.list || !band.rows || !band.skip || from >= to ||
      pass.rows.size() != width_of(v) * height_of(v) || pass.expanded.size() != height_of(v)) {
    end();
    return false;
  }
  // The marks of the rows before the band are other bands' to write, and so are the
  // resets there: a material first met above the band is noted again in it.
  std::vector<unsigned char> expanded;
  AheadWork w;
  w.expanded = &expanded;
  w.stale = pass.stale ? pass.stale : &kNoMaterials;
  w.resets = resets;
  w.resets_from = from;
  resets->clear();
  try {
    expanded.assign(height_of(v), 0);
  } catch (...) {
    end();
    return false;
  }
  const bool made = run_own(pass, cls, w, from, to, band.skip, [&] { return sort_band(*band.rows, from, to); }, end);
  if (made) std::copy(expanded.begin() + from, expanded.begin() + to, pass.expanded.begin() + from);
  return made;
}

void offer_ahead(const AheadOffer *offer) { state().ahead_offer = offer; }

}  // namespace sr
