// Screen-buffer regions: sets of pixels held as sorted, non-overlapping spans per
// row, each with a data word. A table indexed by row gives each row's first span;
// the non-empty rows are chained through the table by their distances to the
// previous and next non-empty row, so walks skip empty rows. Spans and region
// records come from the module's free lists.

#include <algorithm>
#include <new>
#include <vector>

#include "ki_freelist.h"
#include "kimemman.h"
#include "sb_internal.h"

namespace {

using namespace sb;

// Tags handed to KiFreeListCreate, one for each of the module's two lists.
constexpr KtNat32 kRegionList = 0x450001u, kSpanList = 0x450002u;
constexpr KtNat32 kInitialRows = 25;
// kFree is 0, so a region record zeroed by memset starts with every walk slot free.
constexpr KtNat32 kFree = 0, kWalking = 1, kBegun = 2, kAtEnd = 3;

// Covers columns x0 to x1 with both ends included, so a one-pixel span has x0 == x1. The data word
// belongs to column x0 and counts up by one per column: with x0 = 10 and data = 100, column 13
// stands for 103. Code that moves x0 must therefore move data by the same amount.
struct Span {
  Span *prev, *next;
  KtInt32 x0, x1;
  KtInt32 data;
};

// A row of the table. The distances are 32-bit, so non-empty rows of one region may
// lie any distance apart.
struct Row {
  // Null marks an empty row. A zeroed entry is thus a valid empty row, which cover relies on when
  // it adds entries.
  Span *first;
  KtNat32 back, forward;  // to the previous and next non-empty row; 0 = none
};

// One open walk. The span pointer refers to the span reported last, which the region still owns,
// and row is the row it lies in; both count only in state kWalking.
struct Access {
  KtNat32 state;
  Span *span;
  KtInt32 row;
};

struct Lists {
  KtFreeList regions = nullptr, spans = nullptr;
};
Lists g_lists;

}  // namespace

// Whenever rows is set, capacity equals end_row - first_row. The bounds and last_linked mean
// something only while nonempty is set. Spans are replaced but pixels are not taken out in place,
// so the bounds only widen and last_linked keeps naming a row with spans until the record is
// cleared or exchanged.
struct _KtScreenBufferRegion {
  KtInt32 first_row, end_row;  // the table covers first_row .. end_row - 1
  KtInt32 min_x, min_row, max_x, max_row;
  KtBoolean nonempty;
  KtNat32 capacity;
  Row *rows;
  KtInt32 last_linked;
  Access access[KI_SCREEN_BUFFER_REGION_ACCESSES];
};

namespace {

// Gives null before the lists exist as well as when the list yields no record, so add_span reports
// both as lack of memory.
Span *span_new() { return g_lists.spans ? static_cast<Span *>(KiFreeListAllocate(g_lists.spans)) : nullptr; }
void span_free(Span *s) { KiFreeListDeallocate(g_lists.spans, s); }

Row *row_of(_KtScreenBufferRegion *r, KtInt32 row) {
  if (!r->rows || row < r->first_row || row >= r->end_row) return nullptr;
  return &r->rows[row - r->first_row];
}

// Makes the table cover `row`; false when it cannot grow (the region unchanged).
bool cover(_KtScreenBufferRegion *r, KtInt32 row) {
  if (!r->rows) {
    auto *rows = static_cast<Row *>(KiAllocate(kInitialRows * sizeof(Row)));
    if (!rows) return false;
    std::memset(rows, 0, kInitialRows * sizeof(Row));
    r->rows = rows;
    r->capacity = kInitialRows;
    r->first_row = row;
    r->end_row = row + static_cast<KtInt32>(kInitialRows);
    return true;
  }
  // The table grows by at least kInitialRows on the side that needs it, so rows added one after
  // another do not reallocate each time. With a table over 0..24, row 30 gives back = max(25, 6) =
  // 25 and end_row 50, while row 100 gives max(25, 76) = 76 and end_row 101. The differences are
  // taken in 64 bits because two 32-bit rows can lie further apart than KtInt32 can hold.
  long long front = 0, back = 0;
  if (row < r->first_row) front = std::max<long long>(kInitialRows, static_cast<long long>(r->first_row) - row);
  else if (row >= r->end_row) back = std::max<long long>(kInitialRows, static_cast<long long>(row) - r->end_row + 1);
  else return true;
  const long long capacity = static_cast<long long>(r->capacity) + front + back;
  // Keeps the size in bytes within 31 bits, so the cast to KtNat32 below cannot cut it short.
  if (capacity > 0x7FFFFFFFLL / static_cast<long long>(sizeof(Row))) return false;
  auto *rows = static_cast<Row *>(KiAllocate(static_cast<KtNat32>(capacity * sizeof(Row))));
  if (!rows) return false;
  std::memset(rows, 0, static_cast<size_t>(capacity) * sizeof(Row));
  // The old entries move up by front places, which keeps each one under its own row number once
  // first_row drops by front. The chain needs no repair, since it holds distances between rows and
  // not indexes or pointers.
  std::memcpy(rows + front, r->rows, r->capacity * sizeof(Row));
  KiDeallocate(r->rows);
  r->rows = rows;
  r->capacity = static_cast<KtNat32>(capacity);
  r->first_row -= static_cast<KtInt32>(front);
  r->end_row += static_cast<KtInt32>(back);
  return true;
}

// Links a row that has just become non-empty into the chain, searching from the row
// linked last.
void link_row(_KtScreenBufferRegion *r, KtInt32 row) {
  Row *entry = row_of(r, row);
  // For the region's first span nonempty is still clear, because add_span calls include only after
  // this function. The row is then the whole chain.
  if (!r->nonempty) {
    entry->back = entry->forward = 0;
    r->last_linked = row;
    return;
  }
  KtInt32 at = r->last_linked;
  KtInt32 before = 0, after = 0;
  bool has_before = false, has_after = false;
  // The search can start at last_linked because that row holds spans and is therefore in the
  // chain. It cannot equal row, which was empty until now.
  if (at < row) {
    while (row_of(r, at)->forward && at + static_cast<KtInt32>(row_of(r, at)->forward) < row)
      at += static_cast<KtInt32>(row_of(r, at)->forward);
    before = at;
    has_before = true;
    if (KtNat32 f = row_of(r, at)->forward) {
      after = at + static_cast<KtInt32>(f);
      has_after = true;
    }
  } else {
    while (row_of(r, at)->back && at - static_cast<KtInt32>(row_of(r, at)->back) > row)
      at -= static_cast<KtInt32>(row_of(r, at)->back);
    after = at;
    has_after = true;
    if (KtNat32 b = row_of(r, at)->back) {
      before = at - static_cast<KtInt32>(b);
      has_before = true;
    }
  }
  // With rows 3 and 10 chained, 10 linked last and row 7 arriving, the search stays at 10 and
  // finds before = 3 and after = 10. Row 7 gets back 4 and forward 3, row 3 gets forward 4 and row
  // 10 gets back 3.
  entry->back = has_before ? static_cast<KtNat32>(row - before) : 0;
  entry->forward = has_after ? static_cast<KtNat32>(after - row) : 0;
  if (has_before) row_of(r, before)->forward = static_cast<KtNat32>(row - before);
  if (has_after) row_of(r, after)->back = static_cast<KtNat32>(after - row);
  r->last_linked = row;
}

// The first span sets the bounds outright; taking minima against the zeroed fields would pull
// column 0 and row 0 into them.
void include(_KtScreenBufferRegion *r, KtInt32 row, KtInt32 x0, KtInt32 x1) {
  if (!r->nonempty) {
    r->min_x = x0, r->max_x = x1, r->min_row = r->max_row = row;
    r->nonempty = 1;
    return;
  }
  r->min_x = std::min(r->min_x, x0);
  r->max_x = std::max(r->max_x, x1);
  r->min_row = std::min(r->min_row, row);
  r->max_row = std::max(r->max_row, row);
}

// Where the new span overlaps old ones it wins: they are trimmed, split or freed, so the row stays
// sorted and free of overlaps. Spans that merely touch are not joined, and each keeps its own data
// word. The ends may come in either order. When kNoMemory is returned the region's pixels are as
// before.
KtStatus add_span(_KtScreenBufferRegion *r, KtInt32 row, KtInt32 x0, KtInt32 x1, KtInt32 data) {
  if (x0 > x1) std::swap(x0, x1);
  // Every record the change needs is had before anything changes.
  Span *fresh = span_new();
  if (!fresh) return kNoMemory;
  // While the region is empty its table holds only zeroed entries, so it can be renumbered without
  // moving or allocating anything.
  if (!r->nonempty && r->rows) {
    // An empty region's table starts at the row of its first span.
    r->end_row = row + static_cast<KtInt32>(r->capacity);
    r->first_row = row;
  } else if (!cover(r, row)) {
    span_free(fresh);
    return kNoMemory;
  }
  // Looked up only after cover, which may have replaced the table and freed the old one.
  Row *entry = row_of(r, row);
  Span *split = nullptr;
  // A second record is needed only when an old span sticks out on both sides of the new one. Spans
  // of a row do not overlap, so at most one can do that, and it is then the only span affected.
  for (Span *s = entry->first; s && s->x0 <= x1; s = s->next)
    if (s->x0 < x0 && s->x1 > x1) {
      if (!(split = span_new())) {
        span_free(fresh);
        return kNoMemory;
      }
      break;
    }
  fresh->x0 = x0, fresh->x1 = x1, fresh->data = data, fresh->prev = fresh->next = nullptr;
  if (!entry->first) {
    entry->first = fresh;
    link_row(r, row);
    include(r, row, x0, x1);
    return 0;
  }
  // The new span takes over the columns it covers.
  Span *before = nullptr;  // the last span left of the new one
  // The successor is read first because s may be freed below. At the end, before is the last span
  // lying left of x0, and it never refers to a freed one.
  for (Span *s = entry->first; s;) {
    Span *next = s->next;
    if (s->x1 < x0) {
      before = s;
    } else if (s->x0 > x1) {
      break;
    } else if (s->x0 >= x0 && s->x1 <= x1) {
      // Wholly covered: unlinked and freed.
      (s->prev ? s->prev->next : entry->first) = s->next;
      if (s->next) s->next->prev = s->prev;
      span_free(s);
    } else if (s->x0 < x0 && s->x1 > x1) {
      // For an old span 0..9 with data 100 and a new span 3..5, the right part becomes 6..9 with
      // data 100 + 6 = 106, and s is cut to 0..2 with data 100. The right part must copy s->x1
      // before s is shortened.
      split->x0 = x1 + 1;
      split->x1 = s->x1;
      split->data = s->data + (x1 + 1 - s->x0);
      split->next = s->next;
      split->prev = s;
      if (s->next) s->next->prev = split;
      s->next = split;
      s->x1 = x0 - 1;
      before = s;
      break;
    } else if (s->x0 < x0) {
      s->x1 = x0 - 1;
      before = s;
    } else {
      // Only the left part is covered. An old span 5..12 with data 50 under a new span 3..7
      // becomes 8..12 with data 53. The shift is computed from the old x0, so data has to change
      // first.
      s->data += x1 + 1 - s->x0;
      s->x0 = x1 + 1;
      break;
    }
    s = next;
  }
  // Covered spans are gone or trimmed by now, so whatever follows before starts right of x1.
  // Without a before, the new span becomes the first of the row.
  Span *after = before ? before->next : entry->first;
  fresh->prev = before;
  fresh->next = after;
  (before ? before->next : entry->first) = fresh;
  if (after) after->prev = fresh;
  include(r, row, x0, x1);
  return 0;
}

// The span of the row that a query a..b meets: the one holding a, or the first one
// starting within the query and reaching to its end.
Span *find(_KtScreenBufferRegion *r, KtInt32 row, KtInt32 a, KtInt32 b) {
  // The bounds turn a query away without looking at the row. They are valid only with nonempty
  // set, so that is tested first.
  if (!r->nonempty || row < r->min_row || row > r->max_row || b < r->min_x || a > r->max_x) return nullptr;
  Row *entry = row_of(r, row);
  if (!entry) return nullptr;
  for (Span *s = entry->first; s && s->x0 <= b; s = s->next) {
    // A span lying strictly inside the query is passed over: for a query 0..9, a span 2..4 is
    // skipped and a following span 7..12 is returned.
    if (s->x0 <= a && a <= s->x1) return s;
    if (a < s->x0 && b <= s->x1) return s;
  }
  return nullptr;
}

// The walk: every span row by row along the chain.
struct Walk {
  _KtScreenBufferRegion *r;
  KtInt32 row = 0;
  Span *span = nullptr;
  explicit Walk(_KtScreenBufferRegion *region) : r(region) {
    if (r->nonempty) {
      row = r->min_row;
      span = row_of(r, row)->first;
    }
  }
  void next() { step(r, row, span); }
  // The span must not be null on entry. Row and span are passed by reference so that the same step
  // serves both this walk and the positions saved in an Access. A row reached through forward
  // holds at least one span, so its first needs no check.
  static void step(_KtScreenBufferRegion *r, KtInt32 &row, Span *&span) {
    if (span->next) {
      span = span->next;
      return;
    }
    const KtNat32 f = row_of(r, row)->forward;
    if (!f) {
      span = nullptr;
      return;
    }
    row += static_cast<KtInt32>(f);
    span = row_of(r, row)->first;
  }
};

void clear(_KtScreenBufferRegion *r) {
  for (Walk w(r); w.span;) {
    Span *s = w.span;
    // Moves on before the span is freed, since step reads the next pointer out of it. The table is
    // needed for the distances and so is freed after the walk.
    w.next();
    span_free(s);
  }
  KiDeallocate(r->rows);
  std::memset(r, 0, sizeof *r);
}

// Swaps the contents of two records; a's walks start again.
void exchange(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b) {
  std::swap(*a, *b);
  // The spans these slots pointed to now belong to b, so the slots are set free. A handle from
  // before gives kBad until KiScreenBufferRegionAccessBegin hands it out again.
  for (Access &x : a->access) x = Access{kFree, nullptr, 0};
}

// On true, rect holds the sub-image of the current screen buffer. On false there is no current
// buffer or its sub-image could not be had, and rect must not be read.
bool clipping(KtNat32 rect[4]) {
  _KtScreenBuffer *sb = KiScreenBufferGet();
  if (!sb || KiScreenBufferGetSubImage(sb, rect) != 0) return false;
  return true;
}

// A span against the sub-image rect (x0, x1, y0, y1): whether it reaches into it.
bool inside(const KtNat32 rect[4], KtInt32 row, KtInt32 x0, KtInt32 x1) {
  // Widened to 64 bits because rect is unsigned: compared directly, row -1 would turn into
  // 4294967295 and pass the test against the lower edge.
  const long long r0 = rect[2], r1 = rect[3], c0 = rect[0], c1 = rect[1];
  return row >= r0 && row <= r1 && x1 >= c0 && x0 <= c1;
}

// Runs of a row (neighbouring spans without a gap joined), as closed intervals.
using Runs = std::vector<std::pair<KtInt32, KtInt32>>;
void runs_of(_KtScreenBufferRegion *r, KtInt32 row, Runs &out) {
  out.clear();
  Row *entry = row_of(r, row);
  if (!r->nonempty || !entry) return;
  for (Span *s = entry->first; s; s = s->next) {
    // Neighbours are joined whatever their data, so 0..4 and 5..9 give the one run 0..9. The
    // 64-bit sum keeps the + 1 from overflowing at the largest column.
    if (!out.empty() && static_cast<long long>(out.back().second) + 1 == s->x0) out.back().second = s->x1;
    else out.emplace_back(s->x0, s->x1);
  }
}

// The row after `row` that holds spans, or false at the end.
bool next_row(_KtScreenBufferRegion *r, KtInt32 &row) {
  const KtNat32 f = row_of(r, row)->forward;
  if (!f) return false;
  row += static_cast<KtInt32>(f);
  return true;
}

// Builds a result row by row from the runs of both regions (rows of either one in
// order), combining the runs of a row exactly, and exchanges it into a.
template <typename Combine> KtStatus combine(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b, Combine op) {
  // The result is built apart from a, so a failure leaves a unchanged and a and b may be the same
  // region. The spans of the result carry data 0.
  _KtScreenBufferRegion *result = KiScreenBufferRegionCreate();
  if (!result) return kNoMemory;
  KtStatus s = 0;
  try {
    Runs ra, rb, out;
    bool more_a = a->nonempty, more_b = b->nonempty;
    KtInt32 row_a = a->min_row, row_b = b->min_row;
    while (s == 0 && (more_a || more_b)) {
      // Takes the lower of the two current rows. With a at rows 2 and 5 and b at row 5, row 2
      // combines a's runs with an empty list and row 5 combines the runs of both.
      const KtInt32 row = !more_b ? row_a : !more_a ? row_b : std::min(row_a, row_b);
      const bool in_a = more_a && row_a == row, in_b = more_b && row_b == row;
      if (in_a) runs_of(a, row, ra);
      else ra.clear();
      if (in_b) runs_of(b, row, rb);
      else rb.clear();
      op(ra, rb, out);
      for (const auto &[x0, x1] : out)
        if ((s = add_span(result, row, x0, x1, 0)) != 0) break;
      if (in_a) more_a = next_row(a, row_a);
      if (in_b) more_b = next_row(b, row_b);
    }
  } catch (const std::bad_alloc &) {
    s = kNoMemory;
  }
  if (s != 0) {
    KiScreenBufferRegionDestroy(result);
    return s;
  }
  // Afterwards result holds a's former spans and table, and destroying it releases them.
  exchange(a, result);
  KiScreenBufferRegionDestroy(result);
  return 0;
}

// Closed intervals of one sorted run list against another: the pixels in exactly one
// (want_both false) or in both (true).
void merge_runs(const Runs &a, const Runs &b, Runs &out, bool want_both) {
  out.clear();
  // Boundary events: +1 at a run's first column, -1 after its last.
  std::vector<std::pair<long long, int>> edges;
  edges.reserve(2 * (a.size() + b.size()));
  for (const auto &[x0, x1] : a) edges.emplace_back(x0, 1), edges.emplace_back(static_cast<long long>(x1) + 1, -1);
  for (const auto &[x0, x1] : b) edges.emplace_back(x0, 1), edges.emplace_back(static_cast<long long>(x1) + 1, -1);
  std::sort(edges.begin(), edges.end());
  int depth = 0;
  long long start = 0;
  bool open = false;
  for (size_t i = 0; i < edges.size();) {
    // All events at one column are summed before the depth is judged, so an end and a start that
    // meet cancel out. For 0..4 and 5..9 with want_both false, column 5 adds -1 + 1, the depth
    // stays 1 and the output is the single run 0..9.
    const long long x = edges[i].first;
    while (i < edges.size() && edges[i].first == x) depth += edges[i++].second;
    // Runs within one list do not overlap, so the depth is the number of lists covering column x:
    // 0, 1 or 2. For 0..9 against 3..5, want_both gives 3..5, and otherwise the result is 0..2 and
    // 6..9.
    const bool in = want_both ? depth == 2 : depth == 1;
    if (in && !open) {
      start = x;
      open = true;
    } else if (!in && open) {
      out.emplace_back(static_cast<KtInt32>(start), static_cast<KtInt32>(x - 1));
      open = false;
    }
  }
}

}  // namespace

/* ---- module lifecycle ------------------------------------------------------------------------------ */

KtStatus ks_sb_regions_initialise(void) {
  g_lists.regions = KiFreeListCreate(kRegionList, sizeof(_KtScreenBufferRegion));
  g_lists.spans = KiFreeListCreate(kSpanList, sizeof(Span));
  if (g_lists.regions && g_lists.spans) return 0;
  // Copes with either list being null, so a list that was created alone is destroyed here.
  ks_sb_regions_terminate();
  return kNoMemory;
}

// The status words are ORed, so both lists are tried and a failure of either shows in the result.
// With g_lists back to null, KiScreenBufferRegionCreate returns null.
KtStatus ks_sb_regions_terminate(void) {
  KtStatus s = 0;
  if (g_lists.spans) s |= KiFreeListDestroy(g_lists.spans);
  if (g_lists.regions) s |= KiFreeListDestroy(g_lists.regions);
  g_lists = Lists{};
  return s;
}

/* ---- the call interface --------------------------------------------------------------------------- */

KI_API _KtScreenBufferRegion *KiScreenBufferRegionCreate(void) {
  if (!g_lists.regions) return nullptr;
  auto *r = static_cast<_KtScreenBufferRegion *>(KiFreeListAllocate(g_lists.regions));
  if (!r) return nullptr;
  // All zero is the empty state: no spans, free access slots and no table, which sends cover down
  // its first-allocation path for rows 0..24.
  std::memset(r, 0, sizeof *r);
  if (!cover(r, 0)) {
    KiFreeListDeallocate(g_lists.regions, r);
    return nullptr;
  }
  return r;
}

KI_API KtStatus KiScreenBufferRegionDestroy(_KtScreenBufferRegion *region) {
  if (!region) return kBad;
  clear(region);
  KiFreeListDeallocate(g_lists.regions, region);
  return 0;
}

KI_API KtStatus KiScreenBufferRegionAddSpan(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                            KtInt32 data) {
  if (!region) return kBad;
  return add_span(region, row, x0, x1, data);
}

KI_API KtBoolean KiScreenBufferRegionContainsSpan(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0,
                                                  KtInt32 x1) {
  if (!region) return 0;
  if (x0 > x1) std::swap(x0, x1);
  // The span found may hold only x0 or reach only x1, so both ends are checked. The query must lie
  // within one stored span: with 0..4 and 5..9 stored separately, 3..6 gives 0.
  const Span *s = find(region, row, x0, x1);
  return s && s->x0 <= x0 && x1 <= s->x1 ? 1 : 0;
}

KI_API KtBoolean KiScreenBufferRegionContainsPixel(_KtScreenBufferRegion *region, KtInt32 x, KtInt32 row) {
  return KiScreenBufferRegionContainsSpan(region, row, x, x);
}

KI_API KtStatus KiScreenBufferRegionGetSpanData(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                                KtInt32 *data) {
  if (!region || !data) return kBad;
  if (x0 > x1) std::swap(x0, x1);
  // The value is reckoned for column x0 even when the span starts further right: a span 10..20
  // with data 100 and a query 8..15 give 98. The sum is unsigned so that it wraps around instead
  // of overflowing.
  const Span *s = find(region, row, x0, x1);
  if (!s) return KI_STATUS_FAIL;
  *data = static_cast<KtInt32>(static_cast<KtNat32>(s->data) + static_cast<KtNat32>(x0 - s->x0));
  return 0;
}

KI_API KtStatus KiScreenBufferRegionGetSpanByPixel(_KtScreenBufferRegion *region, KtInt32 x, KtInt32 row,
                                                   KtInt32 *x0, KtInt32 *x1) {
  if (!region || !x0 || !x1) return kBad;
  const Span *s = find(region, row, x, x);
  if (!s || s->x0 > x) return KI_STATUS_FAIL;
  *x0 = s->x0;
  *x1 = s->x1;
  return 0;
}

KI_API KtStatus KiScreenBufferRegionEnquire(_KtScreenBufferRegion *region, KtNat32 what, _data *value) {
  SbContext *c = ks_sb_context();
  // Each enquiry frees the bounds array of the one before, even if it asks for something else or
  // has bad arguments. The context owns the array, so a caller has to copy the four values before
  // enquiring again.
  if (c && c->region_bounds) {
    KiDeallocate(c->region_bounds);
    c->region_bounds = nullptr;
  }
  if (!region || !value) return kBad;
  switch (what) {
    case KI_SCREEN_BUFFER_REGION_BOUNDS: {
      if (!c) return kBad;
      auto *b = static_cast<KtNat32 *>(KiAllocate(4 * sizeof(KtNat32)));
      if (!b) return kNoMemory;
      // Columns come before rows, as in the sub-image rect. Negative coordinates come out as
      // unsigned words and need a cast back to KtInt32. An empty region gives four zeros.
      b[0] = static_cast<KtNat32>(region->min_x);
      b[1] = static_cast<KtNat32>(region->max_x);
      b[2] = static_cast<KtNat32>(region->min_row);
      b[3] = static_cast<KtNat32>(region->max_row);
      c->region_bounds = b;
      *value = ki::data_ptr(b);
      value->type = KI_TYPE_NAT32_PTR;
      return 0;
    }
    case KI_SCREEN_BUFFER_REGION_KIND: {
      *value = ki::data_nat32(KI_SCREEN_BUFFER_REGION_SPANS);
      value->type = KI_TYPE_ENUM;
      return 0;
    }
    case KI_SCREEN_BUFFER_REGION_PIXELS: {
      KtNat32 rect[4];
      if (!clipping(rect)) return kBad;  // the count is of the current sub-image's pixels
      KtNat32 n = 0;
      for (Walk w(region); w.span; w.next()) {
        if (!inside(rect, w.row, w.span->x0, w.span->x1)) continue;
        // A span -5..9 against columns 0..7 is cut to 0..7 and adds 8 pixels. The test with inside
        // has shown that the two overlap, so at least 1 is added.
        const long long l = std::max<long long>(w.span->x0, rect[0]), r = std::min<long long>(w.span->x1, rect[1]);
        n += static_cast<KtNat32>(r - l + 1);
      }
      *value = ki::data_nat32(n);
      return 0;
    }
    default: return kBad;
  }
}

KI_API KtStatus KiScreenBufferRegionAccessBegin(_KtScreenBufferRegion *region, KtNat32 *handle) {
  if (!region || !handle) return kBad;
  for (KtNat32 i = 0; i < KI_SCREEN_BUFFER_REGION_ACCESSES; ++i)
    if (region->access[i].state == kFree) {
      // The handle is the slot index plus one, which leaves 0 to mean that no slot was free.
      region->access[i] = Access{kBegun, nullptr, 0};
      *handle = i + 1;
      return 0;
    }
  *handle = 0;
  return KI_STATUS_FAIL;
}

KI_API KtStatus KiScreenBufferRegionSpanAccessNext(_KtScreenBufferRegion *region, KtNat32 handle, KtInt32 *row,
                                                   KtInt32 *x0, KtInt32 *x1, KtInt32 *data, KtNat32 *status) {
  if (!region || handle < 1 || handle > KI_SCREEN_BUFFER_REGION_ACCESSES) return kBad;
  Access &a = region->access[handle - 1];
  if (a.state == kFree) return kBad;
  KtNat32 rect[4];
  // The sub-image is read anew at every call, so a change during a walk applies from the next span
  // on. Without one, spans are reported whole.
  const bool clip = clipping(rect);
  KtInt32 r = 0;
  Span *s = nullptr;
  // kBegun starts at the first row, and kWalking moves one span on from the saved one. kAtEnd
  // leaves s null, so further calls report the end again instead of starting over.
  if (a.state == kBegun) {
    if (region->nonempty) {
      r = region->min_row;
      s = row_of(region, r)->first;
    }
  } else if (a.state == kWalking && a.span) {
    r = a.row;
    s = a.span;
    Walk::step(region, r, s);
  }
  while (s && clip && !inside(rect, r, s->x0, s->x1)) Walk::step(region, r, s);
  if (!s) {
    a = Access{kAtEnd, nullptr, 0};
    if (status) *status = KI_SCREEN_BUFFER_REGION_END;
    return 0;
  }
  // Saves the span itself, not its clipped ends, for the next call to step from. The output
  // pointers below may each be null.
  a = Access{kWalking, s, r};
  if (row) *row = r;
  if (x0) *x0 = clip ? std::max<KtInt32>(s->x0, static_cast<KtInt32>(rect[0])) : s->x0;
  if (x1) *x1 = clip ? std::min<KtInt32>(s->x1, static_cast<KtInt32>(rect[1])) : s->x1;
  if (data) *data = s->data;
  if (status) *status = KI_SCREEN_BUFFER_REGION_SPAN;
  return 0;
}

KI_API KtStatus KiScreenBufferRegionAccessEnd(_KtScreenBufferRegion *region, KtNat32 handle) {
  if (!region || handle < 1 || handle > KI_SCREEN_BUFFER_REGION_ACCESSES) return kBad;
  region->access[handle - 1] = Access{kFree, nullptr, 0};
  return 0;
}

KI_API _KtScreenBufferRegion *KiScreenBufferRegionCopy(_KtScreenBufferRegion *region) {
  if (!region) return nullptr;
  _KtScreenBufferRegion *copy = KiScreenBufferRegionCreate();
  if (!copy) return nullptr;
  // Boundaries and data words carry over, but open walks do not. Rows arrive in ascending order,
  // so link_row finds each place at once from the row linked last.
  for (Walk w(region); w.span; w.next())
    if (add_span(copy, w.row, w.span->x0, w.span->x1, w.span->data) != 0) {
      KiScreenBufferRegionDestroy(copy);
      return nullptr;
    }
  return copy;
}

KI_API KtStatus KiScreenBufferRegionUnion(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b) {
  if (!a || !b) return kBad;
  // Adding a region's spans to itself would free each span while the walk still stands on it,
  // since the new span covers it exactly. The pixels stay the same, so only the data words are
  // zeroed.
  if (a == b) {
    for (Walk w(a); w.span; w.next()) w.span->data = 0;
    return 0;
  }
  // The pixels of b come in with data 0, also where a had them already; elsewhere a keeps its
  // data. On failure the spans added so far stay in a, whereas combine leaves a as it was.
  for (Walk w(b); w.span; w.next())
    if (KtStatus s = add_span(a, w.row, w.span->x0, w.span->x1, 0)) return s;
  return 0;
}

KI_API KtStatus KiScreenBufferRegionDifference(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b) {
  if (!a || !b) return kBad;
  if (!a->nonempty && !b->nonempty) return 0;
  return combine(a, b, [](const Runs &x, const Runs &y, Runs &out) { merge_runs(x, y, out, false); });
}

KI_API KtStatus KiScreenBufferRegionIntersection(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b) {
  if (!a || !b) return kBad;
  // An empty a stays empty whatever b holds. Its open walks survive this path, while combine sets
  // them free.
  if (!a->nonempty) return 0;
  return combine(a, b, [](const Runs &x, const Runs &y, Runs &out) {
    // A row held by only one region has no common pixels, so the sort in merge_runs is skipped.
    if (x.empty() || y.empty()) out.clear();
    else merge_runs(x, y, out, true);
  });
}
