// Vertex tables and vertex interpolation. A vertex table lists, for one vertex
// layout (or a pair of layouts), which properties are interpolated and how:
// summed with the weights, summed and renormalised, copied from the heaviest
// source, or computed by a property's own function; and which interpolation
// function serves the layout. Tables are built once per layout and kept.

#include <cmath>
#include <new>

#include "ki_thread_own.hpp"
#include "pg_internal.h"

namespace {

// A property's interpolation value may be a marker instead of a callable function, so it is
// compared here and must not be called before the markers are ruled out.
inline bool is_marker(KtFunc f, KtNat32 m) { return f == KI_INTERP_MARKER(m); }

inline KtFunc param_change() { return ki::as_func(ks_pg_interp_param_change); }
inline KtFunc param_derivs() { return ki::as_func(ks_pg_interp_param_derivs); }

// Carries a finished plan from build to fill. It has no destructor: the arrays pass to the table
// in fill, and whoever abandons a plan before that must free them.
struct Built {
  PgVertexEntry *entries = nullptr;
  KtVertexCustomInterpolateFunc *customs = nullptr;
  KtNat32 linear = 0, normalise = 0, copy = 0, custom = 0;
  KtVertexInterpolateFunc function = KiVertexInterpolate;
};

// The interpolation plan of `target` (written) reading sources laid out by `source`;
// only properties both layouts hold take part.
bool build(const KtEntityContents *target, const KtEntityContents *source, Built &out) {
  KtNat32 visit[pg::kProps];
  KtNat32 visits = 0;
  const KtFunc kParamChange = param_change(), kParamDerivs = param_derivs();
  bool has_change = false, has_derivs = false;
  for (KtNat32 k = 0; k < target->present; ++k) {
    const KtNat32 i = target->order[k];
    if (i == 0 || source->slot[i].offset < 0) continue;  // vertex tables cover indexes 1 to 127
    // Roles cannot be assigned in this pass: parametric change and derivatives each depend on
    // whether the other is present, and either may come first in the layout's order.
    visit[visits++] = i;
    const KtFunc f = ks_pg_def(pg::kVert, i).interpolation;
    has_change |= f == kParamChange;
    has_derivs |= f == kParamDerivs;
  }
  enum Role : KtNat8 { kSkip = 0, kLinear = 1, kNormalise = 2, kCopy = 4, kCustom = 8 };
  KtNat8 role[pg::kProps] = {};
  KtNat32 linear = 0, normalise = 0, copy = 0, custom = 0;
  for (KtNat32 k = 0; k < visits; ++k) {
    const KtFunc f = ks_pg_def(pg::kVert, visit[k]).interpolation;
    KtNat8 r;
    if (!f) r = kSkip;
    else if (is_marker(f, KI_INTERP_LINEAR)) r = kLinear;
    else if (is_marker(f, KI_INTERP_NORMALISE)) r = kLinear | kNormalise;
    else if (is_marker(f, KI_INTERP_COPY)) r = kCopy;
    else if (f == kParamDerivs) r = has_change ? kCustom : (kLinear | kNormalise);
    else if (f == kParamChange) r = has_derivs ? kSkip : kLinear;  // the derivatives' function computes it
    else r = kCustom;
    role[k] = r;
    linear += (r & kLinear) != 0;
    normalise += (r & kNormalise) != 0;
    copy += (r & kCopy) != 0;
    custom += (r & kCustom) != 0;
  }
  // One array holds three runs in the order linear, copy, normalise, and readers walk it with a
  // single cursor. A renormalised property counts twice, once in the linear run for its sum and
  // once in the last run.
  const KtNat32 entries = linear + copy + normalise;
  out.entries = entries ? static_cast<PgVertexEntry *>(KiAllocate(entries * sizeof(PgVertexEntry))) : nullptr;
  out.customs = custom ? static_cast<KtVertexCustomInterpolateFunc *>(
                             KiAllocate(custom * sizeof(KtVertexCustomInterpolateFunc)))
                       : nullptr;
  if ((entries && !out.entries) || (custom && !out.customs)) {
    KiDeallocate(out.entries);
    KiDeallocate(out.customs);
    out = Built{};
    return false;
  }
  KtNat32 nl = 0, nc = 0, nn = 0, nu = 0;
  for (KtNat32 k = 0; k < visits; ++k) {
    const KtNat32 i = visit[k];
    const KtInt32 t = target->slot[i].offset, s = source->slot[i].offset;
    const KtNat32 size = target->slot[i].size;
    // The amount has a different unit in each run: floats for linear, bytes for copy, three-float
    // vectors for normalise. A 12-byte normal gives a linear entry of 3 and a normalise entry of
    // 1; 24 bytes of derivatives give 6 and 2.
    if (role[k] & kLinear) out.entries[nl++] = {t, s, size / 4};
    if (role[k] & kCopy) out.entries[linear + nc++] = {t, s, size};
    if (role[k] & kNormalise) out.entries[linear + copy + nn++] = {t, s, size / 12};
    if (role[k] & kCustom)
      out.customs[nu++] = reinterpret_cast<KtVertexCustomInterpolateFunc>(ks_pg_def(pg::kVert, i).interpolation);
  }
  out.linear = linear;
  out.copy = copy;
  out.normalise = normalise;
  out.custom = custom;

  // A layout that interpolates nothing beyond positions, normals and texture
  // coordinates gets a fast function.
  out.function = KiVertexInterpolate;
  // The fast functions neither call custom functions nor copy from the heaviest source, so a plan
  // with either keeps the general function.
  if (custom || copy) return true;
  bool normal = false, tex = false;
  for (KtNat32 k = 0; k < visits; ++k) {
    const KtNat32 code = KI_PROPERTY_CODE(KI_ENTITY_VERTEX, visit[k]);
    switch (code) {
      case KI_VERT_PROPERTY_WORLD: case KI_VERT_PROPERTY_NEXT: case KI_VERT_PROPERTY_SCREEN:
      case KI_VERT_PROPERTY_COVERT: case KI_VERT_PROPERTY_FLAGS:
        break;
      case KI_VERT_PROPERTY_NORMAL: normal = true; break;
      case KI_VERT_PROPERTY_TEXCOORDS: tex = true; break;
      default:
        // A further property rules out the fast functions if it has an interpolation setting. One
        // without any is left alone by the general function too, so it makes no difference.
        if (ks_pg_def(pg::kVert, visit[k]).interpolation) return true;
    }
  }
  out.function = normal ? (tex ? ks_pg_vert_interp_nrm_tex : ks_pg_vert_interp_nrm)
                        : (tex ? ks_pg_vert_interp_tex : ks_pg_vert_interp_world);
  return true;
}

// Replaces the plan inside an existing table, freeing the old arrays and taking over those of b.
// The table's address, list link and layouts stay as they are, which lets a rebuild happen in
// place.
void fill(KtVertexTable *t, Built &b) {
  KiDeallocate(t->entries);
  KiDeallocate(t->customs);
  t->entries = b.entries;
  t->customs = b.customs;
  t->linear = b.linear;
  t->normalise = b.normalise;
  t->copy = b.copy;
  t->custom = b.custom;
  t->function = b.function;
}

KtVertexTable *make(const KtEntityContents *layout, const KtEntityContents *source) {
  Built b;
  if (!build(layout, source, b)) return nullptr;
  auto *t = static_cast<KtVertexTable *>(KiAllocate(sizeof(KtVertexTable)));
  if (!t) {
    KiDeallocate(b.entries);
    KiDeallocate(b.customs);
    return nullptr;
  }
  // The zeroing must come before fill, which frees whatever entries and customs the table already
  // holds. It also leaves next null until the table is put in a list.
  std::memset(t, 0, sizeof *t);
  t->layout = layout;
  t->source = source;
  fill(t, b);
  return t;
}

void table_free(KtVertexTable *t) {
  if (!t) return;
  KiDeallocate(t->entries);
  KiDeallocate(t->customs);
  KiDeallocate(t);
}

// The calling thread's table for the last pair of different layouts it interpolated
// between; dropped when the module restarts or interpolation changes.
struct PairCache {
  KtNat32 generation = 0;
  KtVertexTable *table = nullptr;
  ~PairCache() { table_free(table); }
};
using ThreadPair = ki::ThreadOwn<PairCache>;

// Returns a table owned by the calling thread's cache, so the caller must not free it. It lasts
// until this thread asks for another pair or the generation moves on. The cache has one slot:
// alternating between two pairs rebuilds the table each time. Null means no cache or no table
// could be had.
const KtVertexTable *pair_table(const KtEntityContents *target, const KtEntityContents *source) {
  PairCache *cache = ThreadPair::get();
  if (!cache) return nullptr;
  PairCache &c = *cache;
  // The generation is read before the table is built. If it advances during the build, the table
  // is stored under the older number and the next call rebuilds it.
  const KtNat32 g = g_pg_generation.load(std::memory_order_acquire);
  if (c.table && c.generation == g && c.table->layout == target && c.table->source == source) return c.table;
  table_free(c.table);
  c.table = make(target, source);
  c.generation = g;
  return c.table;
}

inline KtFloat *floats(void *vertex, KtInt32 offset) {
  return reinterpret_cast<KtFloat *>(static_cast<char *>(vertex) + offset);
}

// Needs n of at least 1, since the first vertex starts the sum. With weights 0.25 and 0.75 over
// values 2 and 6, the result is 0.5 + 4.5 = 5. Each component is stored after all sources have
// been read for it, so d may be the same slot of one of the vertices.
void weighted_sum(KtFloat *d, KtVert **v, const KtFloat *w, KtNat32 n, KtInt32 source, KtNat32 count) {
  for (KtNat32 a = 0; a < count; ++a) {
    KtFloat acc = static_cast<KtFloat>(double(w[0]) * floats(v[0], source)[a]);
    for (KtNat32 i = 1; i < n; ++i) acc = static_cast<KtFloat>(acc + double(w[i]) * floats(v[i], source)[a]);
    d[a] = acc;
  }
}

// The fast functions: positions, and normals and texture coordinates as named,
// summed over every vertex given.
template <bool kNormal, bool kTex>
KtStatus fast(KtPrim *p, KtPrim *q, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  if (!p || !v || !w || !d || n == 0) return 0;
  const KtEntityContents *l = p->contents->layout[pg::kVert];
  // The offsets below come from p's layout and are used for sources and destination alike. Sources
  // laid out differently go to the general function, which has a table for the pair.
  if (q && q->contents->layout[pg::kVert] != l) return KiVertexInterpolate(p, q, n, v, w, d);
  const KtNat32 m = n;
  auto sum = [&](KtNat32 index, KtNat32 count) -> KtFloat * {
    const KtInt32 off = l->slot[index].offset;
    // A negative offset means the layout does not hold the property; nothing is written, and the
    // null result also skips the renormalising of a missing normal.
    if (off < 0) return nullptr;
    weighted_sum(floats(d, off), v, w, m, off, count);
    return floats(d, off);
  };
  sum(KI_PROPERTY_INDEX(KI_VERT_PROPERTY_WORLD), 3);
  if (kNormal) {
    const KtNat32 i = KI_PROPERTY_INDEX(KI_VERT_PROPERTY_NORMAL);
    if (KtFloat *nrm = sum(i, 3)) ks_pg_normalise3(nrm, floats(v[0], l->slot[i].offset));
  }
  if (kTex) sum(KI_PROPERTY_INDEX(KI_VERT_PROPERTY_TEXCOORDS), 2);
  return 0;
}

}  // namespace

// A vector too short to normalise takes the fallback's direction, or zero.
void ks_pg_normalise3(KtFloat *v, const KtFloat *fallback) {
  // Squaring in double keeps large floats usable: a component of 1e30 squares to 1e60, beyond the
  // range of float. For (3,0,4) the length is 5 and the result (0.6,0,0.8).
  const double n = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (n >= 1e-10) {
    for (int a = 0; a < 3; ++a) v[a] = static_cast<KtFloat>(v[a] / n);
    return;
  }
  // The fallback is divided by its own length, so it need not be a unit vector. If it is null or
  // too short as well, the result is zero.
  const double f = fallback ? std::sqrt(double(fallback[0]) * fallback[0] + double(fallback[1]) * fallback[1] +
                                        double(fallback[2]) * fallback[2])
                            : 0.0;
  for (int a = 0; a < 3; ++a) v[a] = f >= 1e-10 ? static_cast<KtFloat>(fallback[a] / f) : 0.0f;
}

/* ---- tables ------------------------------------------------------------------------------------------ */

KtVertexTable *ks_pg_find_vertex_table(const KtEntityContents *layout, const KtEntityContents *other) {
  PgVars *v = g_pg;
  if (!v || !layout) return nullptr;
  // This path never searches or extends the module's list: each call builds a new table, which the
  // caller must free.
  if (other) return make(layout, other);  // kept by the caller
  // The module's list; called under the contents lock.
  for (KtVertexTable *t = v->vertex_tables; t; t = t->next)
    if (t->layout == layout) return t;
  // A listed table has the same layout as target and source, so both offsets of an entry are
  // equal. It is linked at the head of the list, which then owns it.
  KtVertexTable *t = make(layout, layout);
  if (t) {
    t->next = v->vertex_tables;
    v->vertex_tables = t;
  }
  return t;
}

// Refreshes the plans after the interpolation of property index has changed. Tables whose layout
// lacks the property are passed over, and an index outside the property range touches none.
KtStatus ks_pg_rebuild_vertex_tables(KtNat32 index) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  {
    PgLock hold(v->contents_lock, s);
    for (KtVertexTable *t = v->vertex_tables; t; t = t->next) {
      if (index >= pg::kProps || t->layout->slot[index].offset < 0) continue;
      Built b;
      // The new plan is built completely before fill frees the old one, so a failed build leaves
      // the table with its previous plan. The loop still goes on to the other tables and reports
      // the failure at the end.
      if (!build(t->layout, t->source, b)) {
        s |= KI_STATUS_FAIL;
        continue;
      }
      fill(t, b);
    }
  }
  // Pair tables are not in the module's list, so the loop cannot reach them. The new generation
  // makes each thread rebuild its own at its next use.
  g_pg_generation.fetch_add(1, std::memory_order_acq_rel);
  return s;
}

// Removes the listed tables built for any layout in the given chain. The chain is walked through
// its next links, so the layouts must still be allocated when this is called.
void ks_pg_drop_vertex_tables(const KtEntityContents *layouts) {
  PgVars *v = g_pg;
  if (!v || !layouts) return;
  auto listed = [layouts](const KtEntityContents *l) {
    for (const KtEntityContents *x = layouts; x; x = x->next.load(std::memory_order_acquire))
      if (x == l) return true;
    return false;
  };
  KtStatus s = 0;
  {
    PgLock hold(v->contents_lock, s);
    // The cursor at points to the link that leads to the current table. After a removal that link
    // already leads to the following table, so at advances only when a table is kept.
    for (KtVertexTable **at = &v->vertex_tables; *at;) {
      KtVertexTable *t = *at;
      if (listed(t->layout)) {
        *at = t->next;
        table_free(t);
      } else {
        at = &t->next;
      }
    }
  }
  // A freed layout's address may come back for another layout: no cached pair
  // table may match it then.
  g_pg_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Empties the module's list, unlinking each table before freeing it. Pair tables are released by
// the thread caches that own them.
void ks_pg_free_vertex_tables(void) {
  PgVars *v = g_pg;
  if (!v) return;
  while (KtVertexTable *t = v->vertex_tables) {
    v->vertex_tables = t->next;
    table_free(t);
  }
}

/* ---- interpolation ----------------------------------------------------------------------------------- */

KtStatus ks_pg_interp_param_change(KtPrim *, KtNat32, KtVert **, const KtFloat *, KtVert *) { return 0; }

// For each of two parameters, blends the full derivative vectors, change times direction, then
// splits the result into length and direction. With weights 0.5 and 0.5, changes 2 and 4 and both
// directions (1,0,0), the sum is (3,0,0): change becomes 3 and the direction stays (1,0,0).
KtStatus ks_pg_interp_param_derivs(KtPrim *p, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  if (!p || !v || !w || !d) return 0;
  const KtEntityContents *l = p->contents->layout[pg::kVert];
  const KtInt32 change = l->slot[KI_PROPERTY_INDEX(KI_VERT_PROPERTY_PARAMETRICCHANGE)].offset;
  const KtInt32 derivs = l->slot[KI_PROPERTY_INDEX(KI_VERT_PROPERTY_PARAMETRICDERIVS)].offset;
  // Both slots are needed, as either one alone does not give the full vector.
  if (change < 0 || derivs < 0) return 0;
  for (int k = 0; k < 2; ++k) {
    double dk[3] = {0, 0, 0};
    for (KtNat32 i = 0; i < n; ++i) {
      const double c = double(w[i]) * floats(v[i], change)[k];
      for (int a = 0; a < 3; ++a) dk[a] += c * floats(v[i], derivs)[3 * k + a];
    }
    const double len = std::sqrt(dk[0] * dk[0] + dk[1] * dk[1] + dk[2] * dk[2]);
    floats(d, change)[k] = static_cast<KtFloat>(len);
    // Below 1e-5 the vector is stored undivided, which avoids dividing by a length at or near
    // zero; the change still receives the small length.
    for (int a = 0; a < 3; ++a) floats(d, derivs)[3 * k + a] = static_cast<KtFloat>(len >= 1e-5 ? dk[a] / len : dk[a]);
  }
  return 0;
}

KtStatus ks_pg_vert_interp_world(KtPrim *p, KtPrim *q, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  return fast<false, false>(p, q, n, v, w, d);
}
KtStatus ks_pg_vert_interp_nrm(KtPrim *p, KtPrim *q, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  return fast<true, false>(p, q, n, v, w, d);
}
KtStatus ks_pg_vert_interp_tex(KtPrim *p, KtPrim *q, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  return fast<false, true>(p, q, n, v, w, d);
}
KtStatus ks_pg_vert_interp_nrm_tex(KtPrim *p, KtPrim *q, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  return fast<true, true>(p, q, n, v, w, d);
}

KI_API KtStatus KiVertexInterpolate(KtPrim *p, KtPrim *q, KtNat32 n, KtVert **v, const KtFloat *w, KtVert *d) {
  if (!p || !v || !w || !d || n == 0) return 0;
  const KtVertexTable *t = p->contents->vertex_table;
  const KtEntityContents *target = p->contents->layout[pg::kVert];
  // p's own table describes sources in p's layout. For another layout in q, the pair's table
  // supplies separate source offsets and covers the properties both layouts hold.
  if (q && q->contents->layout[pg::kVert] != target) {
    // A table of the pair is made only of memory: none means none could be had.
    t = pair_table(target, q->contents->layout[pg::kVert]);
    if (!t) return KI_STATUS_NO_MEMORY;
  }
  if (!t) return 0;
  // Custom functions run before the table's own steps write to d, so if d is also a source they do
  // not see its sums or copies.
  for (KtNat32 c = 0; c < t->custom; ++c) t->customs[c](p, n, v, w, d);
  const PgVertexEntry *e = t->entries;
  for (KtNat32 k = 0; k < t->linear; ++k, ++e) weighted_sum(floats(d, e->target), v, w, n, e->source, e->amount);
  if (t->copy) {
    // On equal weights the earliest vertex wins: 0.4, 0.4, 0.2 picks index 0. Copied properties
    // all come from this one vertex and are never blended.
    KtNat32 heaviest = 0;
    for (KtNat32 i = 1; i < n; ++i)
      if (w[i] > w[heaviest]) heaviest = i;
    // Amounts are bytes in this run. The move tolerates overlap, which occurs when d is itself the
    // heaviest vertex.
    for (KtNat32 k = 0; k < t->copy; ++k, ++e)
      std::memmove(static_cast<char *>(static_cast<void *>(d)) + e->target,
                   static_cast<char *>(static_cast<void *>(v[heaviest])) + e->source, e->amount);
  }
  // These slots already hold the linear sums. Opposite vectors (1,0,0) and (-1,0,0) at 0.5 each
  // cancel to zero, and the result then takes the direction found in v[0].
  for (KtNat32 k = 0; k < t->normalise; ++k, ++e)
    for (KtNat32 a = 0; a < e->amount; ++a)
      ks_pg_normalise3(floats(d, e->target) + 3 * a, floats(v[0], e->source) + 3 * a);
  return 0;
}
