// Direct light taken out of a settled solution and put back: a renderer that
// computes the lights itself with exact shadows draws the meshes with only the light
// that came from other surfaces. The direct share of the primary sources (copies in
// two lists, point-like and area-like) is recomputed at every vertex or element
// centre and subtracted, clamped at black; what was subtracted is remembered per
// vertex, so that putting it back restores the colours exactly. Two primitive flags
// say what has been taken out.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>

#include "kigeom.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtPrimFlag kRemoved = KI_PRIM_FLAG_DIRECT_REMOVED, kAreaRemoved = KI_PRIM_FLAG_AREA_DIRECT_REMOVED;
constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;                 // 0x40000002
constexpr KtStatus kBadSource = KI_STATUS_ERROR | KI_STATUS_FAIL | 0x100u;     // 0x40000102
constexpr KtNat32 kRemoveKind = 2, kReplaceKind = 3;  // progress kinds

struct Primaries {
  Source *area = nullptr;   // kinds 1, 3, 4, 5
  Source *point = nullptr;  // kinds 2, 6
};
Primaries g_primaries;

// What removal subtracted from each vertex of an entity, channel by channel.
using Taken = std::unordered_map<const KtVert *, KtColour>;
std::unordered_map<const Entity *, Taken> g_taken;

// What a point-like source shot alone gave an element's centre, by element and light:
// the receiver it was asked for (the bits of its point and normal, whether shadows
// were traced) and the answer. A refinement that moves the element's centre, or a
// change of the receiver, leaves an entry that no longer matches; the light is asked
// again then.
struct ShotKey {
  const KtPolygon *element;
  const struct _KtShader *light;
  bool operator==(const ShotKey &o) const { return element == o.element && light == o.light; }
};
struct ShotKeyHash {
  size_t operator()(const ShotKey &k) const {
    return std::hash<const void *>()(k.element) * 31u ^ std::hash<const void *>()(k.light);
  }
};
struct Shot {
  std::uint32_t receiver[6];  // point, normal
  bool shadows, received;
  KtColour E;
};
std::unordered_map<ShotKey, Shot, ShotKeyHash> g_shots;

bool point_like(const Source *x) { return x->kind == kSourcePoint || x->kind == kSourcePortal; }
bool traced(const State &s, const Source *x, const Receiver &r) { return s.shadows && x->shadows && r.shadows; }

void receiver_bits(const Receiver &r, std::uint32_t out[6]) {
  std::memcpy(out, r.point, 3 * sizeof(KtFloat));
  std::memcpy(out + 3, r.normal, 3 * sizeof(KtFloat));
}

// The light the point list's sources gave the element in their shots, summed in the
// list's order as a query of the list sums it; false when any of them has no entry
// for this receiver.
bool shot_light(const State &s, Source *list, const KtPolygon *element, const Receiver &r, KtColour *E,
                bool *received) {
  std::uint32_t bits[6];
  receiver_bits(r, bits);
  KtColour sum{0, 0, 0};
  bool got = false;
  for (const Source *x = list; x; x = x->next) {
    const auto found = g_shots.find(ShotKey{element, x->light});
    if (found == g_shots.end()) return false;
    const Shot &shot = found->second;
    if (std::memcmp(shot.receiver, bits, sizeof bits) != 0 || shot.shadows != traced(s, x, r)) return false;
    if (shot.received) {
      sum.r += shot.E.r, sum.g += shot.E.g, sum.b += shot.E.b;
      got = true;
    }
  }
  *E = sum;
  *received = got;
  return true;
}

const Layout &L() { return ks_ra_model().layout; }

template <class F>
void for_each_vertex(Entity *e, F f) {
  const Layout &l = L();
  KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
  for (KtVert *v = first; v;) {
    KtVert *next = word<KtVert *>(v, l.v_next);
    f(v);
    v = next;
    if (v == first) break;
  }
}

Receiver receiver_of(Entity *e) {
  Receiver r{};
  r.shadows = (KiPrimitiveGetFlags(e->mesh) & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 0 : 1;
  r.primitive = e->mesh;
  return r;
}

// Takes K x E x w from the vertex colour, never below black, and books what it took.
void take(KtVert *v, const KtColour &E, KtFloat Kw, Taken &taken) {
  KtFloat *c = field<KtFloat>(v, L().v_colour);
  KtColour &t = taken[v];
  const KtFloat d[3] = {Kw * E.r, Kw * E.g, Kw * E.b};
  KtFloat *booked[3] = {&t.r, &t.g, &t.b};
  for (int k = 0; k < 3; ++k) {
    const KtFloat before = c[k];
    c[k] = std::max(0.0f, before - d[k]);
    *booked[k] += before - c[k];
  }
}

void give(KtVert *v, const KtColour &E, KtFloat Kw) {
  KtFloat *c = field<KtFloat>(v, L().v_colour);
  c[0] += Kw * E.r, c[1] += Kw * E.g, c[2] += Kw * E.b;
}

// The sources' direct light at every vertex (vertex mode) or element centre spread
// to the corners by their inverse face counts (mid-point mode), taken out or put back.
KtStatus direct_walk(State &s, Entity *e, Source *list, bool midpoint, bool remove) {
  const KtFloat K = rp_diffuse_factor(e);
  if (K == 0.0f || !list) return 0;
  const Layout &l = L();
  if (l.verts < 0 || l.v_colour < 0) return 0;
  Taken *taken = nullptr;
  if (remove) {
    try {
      taken = &g_taken[e];
    } catch (const std::bad_alloc &) {
      return kNoMemory;
    }
  }
  Receiver r = receiver_of(e);
  KtStatus st = 0;
  try {
    if (!midpoint) {
      for_each_vertex(e, [&](KtVert *v) {
        rp_vertex_receiver(e, v, r);
        KtColour E{0, 0, 0};
        bool got = false;
        st |= rp_irradiance(s, list, r, &E, &got);
        if (!got) return;
        if (remove)
          take(v, E, K, *taken);
        else
          give(v, E, K);
      });
      return st;
    }
    KtPolygon *first = e->first_element;
    for (KtPolygon *p = first; p;) {
      rp_element_receiver(e, p, r);
      KtColour E{0, 0, 0};
      bool got = false;
      if (!(remove && list == g_primaries.point && shot_light(s, list, p, r, &E, &got)))
        st |= rp_irradiance(s, list, r, &E, &got);
      if (got) {
        KtVert *v[3];
        poly_vertices(p, v);
        for (KtVert *x : v) {
          const KtFloat w = l.v_ifc >= 0 ? word<KtFloat>(x, l.v_ifc) : 0.0f;
          if (remove)
            take(x, E, K * w, *taken);
          else
            give(x, E, K * w);
        }
      }
      p = word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
  } catch (const std::bad_alloc &) {
    st |= kNoMemory;
  }
  return st;
}

// Gives back exactly what removal took from each vertex; false when nothing of the
// entity is booked (a solution restored with the light already taken out).
bool give_back(Entity *e) {
  auto it = g_taken.find(e);
  if (it == g_taken.end()) return false;
  const Layout &l = L();
  if (l.verts >= 0 && l.v_colour >= 0)
    for_each_vertex(e, [&](KtVert *v) {
      auto t = it->second.find(v);
      if (t != it->second.end()) give(v, t->second, 1.0f);
    });
  g_taken.erase(it);
  return true;
}

}  // namespace

/* ---- the per-mode workers --------------------------------------------------------------------------------- */

KtStatus rp_vtx_remove_direct(State &s, Entity *e, Source *list) { return direct_walk(s, e, list, false, true); }
KtStatus rp_vtx_replace_direct(State &s, Entity *e, Source *list) { return direct_walk(s, e, list, false, false); }
KtStatus rp_mp_remove_direct(State &s, Entity *e, Source *list) { return direct_walk(s, e, list, true, true); }
KtStatus rp_mp_replace_direct(State &s, Entity *e, Source *list) { return direct_walk(s, e, list, true, false); }

// An entity that goes takes its elements with it: what was kept of their shots goes
// too, before a new element can take an element's place.
void rp_direct_forget(const Entity *e) {
  g_taken.erase(e);
  g_shots.clear();
}
void rp_direct_forget_all() {
  g_taken.clear();
  g_shots.clear();
}

void rp_direct_keep_shot(const State &s, const Source *group, const Receiver &r, const KtPolygon *element,
                         const KtColour &E, bool received) {
  if (!group || group->next || !point_like(group)) return;
  Shot shot{};
  receiver_bits(r, shot.receiver);
  shot.shadows = traced(s, group, r);
  shot.received = received;
  shot.E = E;
  // Only a new entry allocates, and one that cannot be made is not there: the removal
  // asks the light for that element.
  try {
    g_shots.insert_or_assign(ShotKey{element, group->light}, shot);
  } catch (const std::bad_alloc &) {
  }
}

/* ---- the primary lists -------------------------------------------------------------------------------------- */

bool rp_primary_lists_exist() { return g_primaries.area || g_primaries.point; }
Source *rp_area_primaries() { return g_primaries.area; }
Source *rp_point_primaries() { return g_primaries.point; }

KtStatus rp_create_primary_lists() {
  if (rp_primary_lists_exist()) return 0;
  Sources &q = ks_ra_sources();
  if (!q.list) return kBad;
  Source **area = &g_primaries.area, **point = &g_primaries.point;
  for (Source *x = q.list; x; x = x->next) {
    Source ***end = nullptr;
    switch (x->kind) {
      case kSourceArea:
      case kSourceGeneral:
      case kSourceArea4:
      case kSourceArea5: end = &area; break;
      case kSourcePoint:
      case kSourcePortal: end = &point; break;
      default: return kBadSource;
    }
    Source *copy = rp_copy_source(x);
    if (!copy) return kFailed;
    **end = copy;
    *end = &copy->next;
  }
  return 0;
}

KtStatus rp_destroy_primary_lists() {
  Sources &q = ks_ra_sources();
  if (!rp_primary_lists_exist()) return kBad;
  ks_ra_delete_source(g_primaries.area);
  ks_ra_delete_source(g_primaries.point);
  g_primaries = Primaries{};
  return q.records ? KiFreeListPurge(q.records) : 0;
}

/* ---- one action on one entity ---------------------------------------------------------------------------------- */

KtStatus ks_rp_direct_action(State &s, Entity *e, KtNat32 action, bool midpoint) {
  if (!e || !e->mesh) return kBad;
  ks_ra_prim_get_offset(e->mesh);
  const Layout &l = L();
  const Sources &q = ks_ra_sources();
  KtPrimFlag f = KiPrimitiveGetFlags(e->mesh);
  Source *area = g_primaries.area, *point = g_primaries.point;
  KtStatus st = 0;
  // Nothing but the primaries' light in the solution: removal leaves black.
  const bool only_primaries = s.sources_shot == s.steps_all_primaries && !q.in_flight && !e->source_record;
  if (only_primaries && (action == kDirectBoth || (action == kDirectPoint && !area) ||
                         (action == kDirectArea && (f & kRemoved)))) {
    if (l.verts >= 0 && l.v_colour >= 0) {
      try {
        Taken &taken = g_taken[e];
        for_each_vertex(e, [&](KtVert *v) {
          KtFloat *c = field<KtFloat>(v, l.v_colour);
          KtColour &t = taken[v];
          t.r += c[0], t.g += c[1], t.b += c[2];
          c[0] = c[1] = c[2] = 0.0f;
        });
      } catch (const std::bad_alloc &) {
        return kNoMemory;
      }
    }
    f |= area ? (kRemoved | kAreaRemoved) : kRemoved;
  } else if (action == kDirectPutBack) {
    if (!give_back(e)) {
      if (point) st |= midpoint ? rp_mp_replace_direct(s, e, point) : rp_vtx_replace_direct(s, e, point);
      if ((f & kAreaRemoved) && area)
        st |= midpoint ? rp_mp_replace_direct(s, e, area) : rp_vtx_replace_direct(s, e, area);
    }
    f &= (f & kAreaRemoved) ? ~(kRemoved | kAreaRemoved) : ~kRemoved;
  } else {
    if (action & kDirectPoint) {
      if (point) st |= midpoint ? rp_mp_remove_direct(s, e, point) : rp_vtx_remove_direct(s, e, point);
      f |= kRemoved;
    }
    if (action & kDirectArea) {
      if (area) st |= midpoint ? rp_mp_remove_direct(s, e, area) : rp_vtx_remove_direct(s, e, area);
      f |= kAreaRemoved;
    }
  }
  return st | KiPrimitiveSetFlags(e->mesh, f);
}

/* ---- the calls and the processes ------------------------------------------------------------------------------ */

namespace {

// What every entry refuses: no source part, a step being shot, sources in flight or
// primaries still to take; an empty source list has nothing to remove (`empty`).
KtStatus refused(State *s, bool *empty) {
  const Sources &q = ks_ra_sources();
  *empty = false;
  if (!s || !q.records) return kBad;
  if (!q.list) {
    *empty = true;
    return 0;
  }
  if (s->flags == kShooting || q.in_flight || q.cursor) return kBad;
  return 0;
}

// The removal action the primitive needs, 0 when nothing is left to take out.
KtNat32 removal_action(const State &s, KtPrimFlag f) {
  const bool area = s.effective && (s.effective->bits & kBitRemoveAreaDirect) && g_primaries.area;
  if (f & kRemoved) return (f & kAreaRemoved) || !area ? 0u : KtNat32{kDirectArea};
  return area ? kDirectBoth : kDirectPoint;
}

KtStatus one_primitive(KtPrim *prim, bool remove) {
  State *s = ks_ra_state();
  bool empty = false;
  if (const KtStatus st = refused(s, &empty)) return st;
  if (!prim) return kBad;
  if (empty) return 0;
  if (!remove && !(KiPrimitiveGetFlags(prim) & kRemoved)) return 0;
  Entity *e = ks_rp_entity_from_prim(prim);
  if (!e) return kBad;
  const bool made = !rp_primary_lists_exist();
  if (made)
    if (const KtStatus st = rp_create_primary_lists()) {
      if (rp_primary_lists_exist()) rp_destroy_primary_lists();
      return st;
    }
  auto done = [&](KtStatus st) {
    if (made) rp_destroy_primary_lists();
    return st;
  };
  if (const KtStatus st = ks_rp_ref_merge(*s, e, nullptr, false)) return done(st);
  const KtNat32 action = remove ? removal_action(*s, KiPrimitiveGetFlags(prim)) : KtNat32{kDirectPutBack};
  if (!action) return done(0);
  ks_ra_prim_get_offset(e->mesh);
  KtStatus st = ks_ra_simulation_start(*s, remove ? KI_PROCESS_RADIOS_REMOVE_DIRECT : KI_PROCESS_RADIOS_REPLACE_DIRECT);
  if (!KI_FAILED(st)) st |= ks_rp_direct_action(*s, e, action, s->midpoints);
  st |= ks_ra_simulation_end(*s);
  return done(st);
}

KtStatus walk(State &s, bool remove) {
  bool empty = false;
  if (const KtStatus st = refused(&s, &empty)) return st;
  if (empty) return 0;
  const KtNat32 kind = remove ? kRemoveKind : kReplaceKind;
  const KtNat32 process = remove ? KI_PROCESS_RADIOS_REMOVE_DIRECT : KI_PROCESS_RADIOS_REPLACE_DIRECT;
  if (const KtStatus st = ks_rp_prgrs_begin(kind, true)) return st;
  if (const KtStatus st = ks_rp_progress(kind, 0.0, 0.0, true)) return st;
  const bool made = !rp_primary_lists_exist();
  if (made)
    if (const KtStatus st = rp_create_primary_lists()) {
      if (rp_primary_lists_exist()) rp_destroy_primary_lists();
      return st;
    }
  auto drop = [&] {
    if (made) rp_destroy_primary_lists();
  };
  // The walk sees the list current now; the occluder arrangement replaces it while
  // the light is traced.
  _pref *list = KiPrimitiveListGet();
  if (!list) {
    drop();
    return 0;
  }
  KtNat32 n = 0;
  for (_pref *x = list->next;; x = x->next) {
    ++n;
    if (x == list) break;
  }
  // The entities by their meshes, the first of each as the entity list holds them: the
  // walk asks for one at every primitive of the list, which a search of the entity
  // list would make quadratic in the meshes. Nothing the walk does makes or removes an
  // entity.
  std::unordered_map<const KtPrim *, Entity *> by_mesh;
  try {
    by_mesh.reserve(n);
    for (Entity *e = entity_list(); e; e = e->next)
      if (e->mesh) by_mesh.emplace(e->mesh, e);
  } catch (const std::bad_alloc &) {
    drop();
    return kNoMemory;
  }
  const double share = 100.0 / n;
  if (const KtStatus st = ks_ra_simulation_start(s, process); KI_FAILED(st)) {
    drop();
    return st | ks_ra_simulation_end(s);
  }
  const KtNat32 interval = std::max<KtNat32>(100, s.progress_step);
  KtNat32 counter = 0;
  double done = 0.0;
  KtStatus st = 0;
  for (_pref *x = list->next;; x = x->next) {
    auto *prim = static_cast<KtPrim *>(x->datum);
    const KtPrimFlag f = prim ? KiPrimitiveGetFlags(prim) : 0u;
    if ((f & KI_PRIM_FLAG_RP_GENERATED) && (remove || (f & kRemoved))) {
      ks_ra_prim_get_offset(prim);
      const auto found = (f & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_MESH ? by_mesh.find(prim) : by_mesh.end();
      Entity *e = found == by_mesh.end() ? nullptr : found->second;
      if (!e) {
        st |= kBad;
        break;
      }
      if (const KtStatus m = ks_rp_ref_merge(s, e, nullptr, false)) {
        st |= m;
        break;
      }
      if (s.effective && (s.effective->bits & kBitReceive)) {
        const KtNat32 action = remove ? removal_action(s, f) : KtNat32{kDirectPutBack};
        if (action) {
          const KtStatus a = ks_rp_direct_action(s, e, action, s.midpoints);
          st |= a;
          if (KI_FAILED(a) || (a & KI_STATUS_INTERRUPTED)) break;
        }
      }
      counter += e->element_count;
      if (counter > interval) {
        counter = 0;
        st |= ks_rp_check_interrupt(s);
        if (st & KI_STATUS_INTERRUPTED) break;
      }
    }
    done += share;
    if (const KtStatus p = ks_rp_progress(kind, std::min(done, 100.0), 0.0, true)) {
      st |= p;
      break;
    }
    if (x == list) {
      drop();
      const KtStatus end = ks_ra_simulation_end(s);
      return st | end | ks_rp_prgrs_end(kind, true);
    }
  }
  drop();
  return st | ks_ra_simulation_end(s);
}

}  // namespace

KtStatus ks_rp_exec_remove_direct(State &s) { return walk(s, true); }
KtStatus ks_rp_exec_replace_direct(State &s) { return walk(s, false); }

}  // namespace rp

KI_API KtStatus KiPrimitiveRemoveDirect(KtPrim *prim) { return rp::one_primitive(prim, true); }
KI_API KtStatus KiPrimitiveReplaceDirect(KtPrim *prim) { return rp::one_primitive(prim, false); }
