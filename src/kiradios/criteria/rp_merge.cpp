// Effective criteria: the criteria an entity is meshed, refined and shot with, taken
// for each criterion from the most specific level that sets it (the primitive's own
// criteria, the global criteria, the defaults). Areas become sizes in scene units,
// the three size limits are kept in order, conflicts between relative and absolute
// sizes are reported, and the maximum-elements criteria become either a limit of
// the entity or a budget of the whole scene.

#include <cmath>

#include "rp_mesh.h"

namespace rp {
namespace {

using R = KtRadiosityRefinement;

// Works out the criteria in force for one entity and leaves them in State::effective, which each
// successful ks_rp_ref_merge overwrites. A merge starts from a copy of the defaults, lays the
// other levels over it and puts the size limits in order after the areas are copied. Relative
// areas are percentages of the scene size, and their derived sizes are cached in the source
// objects under valid bits. ks_rp_ref_invalidate_sizes has to clear those bits when the scene size
// changes, or a merge would reuse sizes of the old scene.
constexpr KtNat32 kDiagNoArea = 1425, kDiagLocalRelative = 1426, kDiagMixed = 1427, kDiagGlobalWins = 1428;
constexpr KtNat32 kValidBits = kBitMinAreaValid | kBitMaxEdgeValid | kBitMaxEltEdgeValid | kBitMinPatAreaValid;

// Describes one area by member pointers, so the same routines serve the four of them. value is the
// area as set, derived the size computed from it; valid_bit lives in bits, set_bit in setbits.
struct AreaCriterion {
  const char *name;
  const char *no_name;
  KtFloat R::*value;
  KtFloat R::*derived;
  KtNat32 valid_bit;
  KtNat32 set_bit;
  bool edge;  // the derived value is an edge length, else an epsilon
};
constexpr AreaCriterion kAreas[] = {
    {"KI_RP_CRIT_MIN_AREA", "no KI_RP_CRIT_MIN_AREA", &R::min_area, &R::min_area_eps, kBitMinAreaValid, kSetMinArea,
     false},
    {"KI_RP_CRIT_MAX_ELT_AREA", "no KI_RP_CRIT_MAX_ELT_AREA", &R::max_elt_area, &R::max_elt_edge_len,
     kBitMaxEltEdgeValid, kSetMaxEltArea, true},
    {"KI_RP_CRIT_MIN_PAT_AREA", "no KI_RP_CRIT_MIN_PAT_AREA", &R::min_pat_area, &R::min_pat_area_eps,
     kBitMinPatAreaValid, kSetMinPatArea, false},
    {"KI_RP_CRIT_MAX_AREA", "no KI_RP_CRIT_MAX_AREA", &R::max_area, &R::max_edge_len, kBitMaxEdgeValid, kSetMaxArea,
     true},
};

struct Flag {
  KtNat32 set_bit, value_bit;
};
constexpr Flag kFlags[] = {{kSetAdaptive, kBitAdaptive},         {kSetKeepEdges, kBitKeepEdges},
                           {kSetRemoveAreaDirect, kBitRemoveAreaDirect}, {kSetReceive, kBitReceive},
                           {kSetBounce, kBitBounce},             {kSetDoubleSided, kBitDoubleSided},
                           {kSetDirectOccluder, kBitDirectOccluder}, {kSetIndirectOccluder, kBitIndirectOccluder}};

bool sets(const R *r, KtNat32 bit) { return r && (r->setbits & bit); }
bool absolute(const R *r) { return sets(r, kSetAbsolute) && (r->bits & kBitAbsolute); }
// Neither absolute() nor relative() holds for an object that has not set its kind of size, so
// !absolute() does not mean relative().
bool relative(const R *r) { return sets(r, kSetAbsolute) && !(r->bits & kBitAbsolute); }

// The effective object becomes a copy of the base; it keeps its own reference count.
void copy_base(R *eff, const R *base) {
  const KtNat32 refs = eff->ref_count;
  *eff = *base;
  eff->ref_count = refs;
}

// The size in scene units of an area that is not derived yet, by the relative rule.
void derive_relative(R *r, const AreaCriterion &a, double scale) {
  // An absolute area gets its size and valid bit when it is set, so this test also keeps it from
  // being scaled.
  if (r->bits & a.valid_bit) return;
  // scale is one hundredth of the scene size: with a scene size of 200 it is 2, and a minimum area
  // of 0.01 gives 0.02.
  const double v = static_cast<double>(r->*a.value) * scale;
  r->*a.derived = static_cast<KtFloat>(a.edge ? std::sqrt(v * kEdgeSquarePerArea) : v);
  r->bits |= a.valid_bit;
}

void copy_area(R *eff, R *src, const AreaCriterion &a, double scale) {
  eff->*a.value = src->*a.value;
  eff->setbits |= a.set_bit;
  // The size is derived in the source and then copied, so later merges with the same object find
  // it ready. This is why src is not const.
  derive_relative(src, a, scale);
  eff->*a.derived = src->*a.derived;
  eff->bits |= a.valid_bit;
}

void copy_flags(R *eff, const R *src) {
  for (const Flag &f : kFlags)
    if (sets(src, f.set_bit)) {
      eff->bits = (eff->bits & ~f.value_bit) | (src->bits & f.value_bit);
      eff->setbits |= f.set_bit;
    }
  if (sets(src, kSetMeshBits)) {
    eff->bits = (eff->bits & ~kBitsMesh) | (src->bits & kBitsMesh);
    eff->setbits |= kSetMeshBits;
  }
  if (sets(src, kSetMeshAccuracy)) {
    eff->mesh_accu = src->mesh_accu;
    eff->setbits |= kSetMeshAccuracy;
  }
}

void copy_numbers(R *eff, const R *src) {
  if (sets(src, kSetNumPatches)) eff->num_pats = src->num_pats, eff->setbits |= kSetNumPatches;
  if (sets(src, kSetInitElements)) eff->init_elts = src->init_elts, eff->setbits |= kSetInitElements;
  if (sets(src, kSetQuality)) eff->quality = src->quality, eff->setbits |= kSetQuality;
  if (sets(src, kSetFfAccuracy)) eff->ff_accu = src->ff_accu, eff->setbits |= kSetFfAccuracy;
}

void copy_min_samples(R *eff, const R *src) {
  eff->min_samples = src->min_samples;
  eff->min_samples_index = src->min_samples_index;
  eff->setbits |= kSetMinSamples;
  if (eff->max_samples < eff->min_samples) eff->max_samples = eff->min_samples, eff->setbits |= kSetMaxSamples;
}
void copy_max_samples(R *eff, const R *src) {
  eff->max_samples = src->max_samples;
  eff->setbits |= kSetMaxSamples;
  // Callers apply this after copy_min_samples, so on a conflict the maximum wins: a minimum of 9
  // and a maximum of 3 give 3 and 3.
  if (eff->min_samples > eff->max_samples) eff->min_samples = eff->max_samples, eff->setbits |= kSetMinSamples;
}

// Takes whichever limit leaves less room: k for the scene, with made used, or m for the entity,
// with entity_made used. With k = 1000, made = 900, m = 300 and entity_made = 50, 100 is less than
// 250, so k is taken and kBitGlobal marks it as a count for the scene.
void budget(R *eff, KtNat32 k, KtNat32 m, KtNat32 made, KtNat32 entity_made) {
  // A used-up limit is handled first because the subtractions below are unsigned and would wrap to
  // a huge room. The result is 1, since the merges pass over an entity maximum of 0.
  if (k <= made || m <= entity_made) {
    eff->max_elts = 1;
    eff->bits &= ~kBitGlobal;
  } else if (k - made < m - entity_made) {
    eff->max_elts = k;
    eff->bits |= kBitGlobal;
  } else {
    eff->max_elts = m;
    eff->bits &= ~kBitGlobal;
  }
  eff->setbits |= kSetMaxElements;
}

void rp_merge_two(const State &s, Entity *e, R *eff, R *src, double scale, const R *base) {
  copy_base(eff, base);
  copy_flags(eff, src);
  for (const AreaCriterion &a : kAreas) {
    if (sets(src, a.set_bit))
      copy_area(eff, src, a, scale);
    else if (absolute(src))
      ki::diagnostic(kSevere, kDiagNoArea, kModule, static_cast<const void *>(src), a.name);
  }
  rp_order_areas(eff);
  copy_numbers(eff, src);
  if (sets(src, kSetMinSamples)) copy_min_samples(eff, src);
  if (sets(src, kSetMaxSamples)) copy_max_samples(eff, src);
  if (!sets(src, kSetMaxElements)) return;
  // kBitGlobal is already on in eff here, copied from the defaults, which are created with it.
  if (src->bits & kBitGlobal) {
    eff->max_elts = src->max_elts;
    eff->setbits |= kSetMaxElements;
  } else if (src->max_elts > 0) {
    if (sets(base, kSetMaxElements) && base->max_elts > 0) {
      budget(eff, base->max_elts, src->max_elts, s.elements, e ? e->element_count : 0);
    } else {
      eff->max_elts = src->max_elts;
      eff->bits &= ~kBitGlobal;
      eff->setbits |= kSetMaxElements;
    }
  }
}

void rp_merge_three(const State &s, Entity *e, R *eff, R *p, double scale, R *g, const R *base) {
  copy_base(eff, base);
  copy_flags(eff, g);
  copy_flags(eff, p);
  copy_numbers(eff, g);
  copy_numbers(eff, p);
  // Samples, minimum before maximum, each from the most specific level setting it.
  if (const R *from = sets(p, kSetMinSamples) ? p : sets(g, kSetMinSamples) ? g : nullptr) copy_min_samples(eff, from);
  // A global maximum can still lower the primitive's own minimum: a minimum of 8 from p and a
  // maximum of 4 from g give 4 and 4.
  if (const R *from = sets(p, kSetMaxSamples) ? p : sets(g, kSetMaxSamples) ? g : nullptr) copy_max_samples(eff, from);

  const void *gp = g, *pp = p;
  for (const AreaCriterion &a : kAreas) {
    const bool p_sets = sets(p, a.set_bit), g_sets = sets(g, a.set_bit);
    if (p_sets) {
      // The primitive's area counts if it states its kind of size or the global criteria are not
      // absolute. What is left is an area of unstated kind under absolute global sizes: the global
      // area replaces it where there is one, and a warning is given either way.
      if (sets(p, kSetAbsolute) || !absolute(g)) {
        copy_area(eff, p, a, scale);
      } else if (g_sets) {
        copy_area(eff, g, a, scale);
        ki::diagnostic(kWarning, kDiagGlobalWins, kModule, gp, "an KI_RP_CRIT_ABSOLUTE_SIZE", a.name, pp, a.name,
                       "absolute, global");
      } else {
        copy_area(eff, p, a, scale);
        ki::diagnostic(kWarning, kDiagLocalRelative, kModule, gp, "an KI_RP_CRIT_ABSOLUTE_SIZE", a.no_name, pp,
                       "relative, local");
      }
    } else if (absolute(p)) {
      // An absolute primitive without this area takes the global one, and a global object that is
      // not absolute is then reported as severe. With no global area the base size stays.
      if (g_sets) {
        copy_area(eff, g, a, scale);
        if (!absolute(g))
          ki::diagnostic(kSevere, kDiagMixed, kModule, gp, "a RELATIVE", a.name, pp, "ABSOLUTE", "relative, global");
      } else {
        ki::diagnostic(kSevere, kDiagNoArea, kModule, pp, a.name);
      }
    } else if (relative(p) && g_sets) {
      copy_area(eff, g, a, scale);
      if (absolute(g))
        ki::diagnostic(kSevere, kDiagMixed, kModule, gp, "an ABSOLUTE", a.name, pp, "RELATIVE", "absolute, global");
    } else if (g_sets) {
      copy_area(eff, g, a, scale);
    } else if (absolute(g)) {
      ki::diagnostic(kSevere, kDiagNoArea, kModule, gp, a.name);
    }
  }
  rp_order_areas(eff);

  if (sets(p, kSetMaxElements) && p->max_elts > 0) {
    // The scene budget comes from the global criteria, else from the base; 0 means there is none,
    // and the primitive's maximum then stands alone.
    const KtNat32 k = sets(g, kSetMaxElements) && g->max_elts > 0 ? g->max_elts
                      : sets(base, kSetMaxElements) && base->max_elts > 0 ? base->max_elts
                                                                         : 0;
    if (k) {
      budget(eff, k, p->max_elts, s.elements, e ? e->element_count : 0);
    } else {
      eff->max_elts = p->max_elts;
      eff->bits &= ~kBitGlobal;
      eff->setbits |= kSetMaxElements;
    }
  } else if (sets(g, kSetMaxElements)) {
    eff->max_elts = g->max_elts;
    eff->setbits |= kSetMaxElements;
    eff->bits |= kBitGlobal;
  }
}

void clear_sizes(R *r) {
  if (r && !(r->bits & kBitAbsolute)) r->bits &= ~kValidBits;
}

}  // namespace

// Restores minimum area <= maximum element size <= maximum area. The three are compared as squared
// edge lengths U, V and W, since the minimum is kept as an area and the others as lengths. u, v
// and w tell which limits were set, and that decides in each case which values move.
void rp_order_areas(R *r) {
  const bool u = sets(r, kSetMinArea), v = sets(r, kSetMaxEltArea), w = sets(r, kSetMaxArea);
  if (!u && !v && !w) return;
  double U = static_cast<double>(r->min_area_eps) * kEdgeSquarePerArea;
  double V = static_cast<double>(r->max_elt_edge_len) * r->max_elt_edge_len;
  double W = static_cast<double>(r->max_edge_len) * r->max_edge_len;
  const double u0 = U, v0 = V, w0 = W;
  if (U <= V && V <= W) return;
  if (U <= W && W < V) {
    if (v) W = V; else V = W;
  } else if (W < U && U <= V) {
    if (v) W = V;
    else if (u) V = U, W = U;
    else U = W, V = W;
  } else if (W < V && V < U) {
    // With U = 9, V = 4, W = 1 and both ends set, the two trade places: 1, 4, 9. With the minimum
    // set but not the maximum area the result is 4, 9, 9.
    if (u && w) U = w0, W = u0;
    else if (u) U = v0, V = u0, W = u0;
    else U = W, W = V;
  } else if (V < U && U <= W) {
    if (w) V = W;
    else if (u) V = U;
    else U = V;
  } else {  // V <= W < U
    if (!u) U = V;
    else if (v && w) U = v0, V = w0, W = u0;
    else if (v) U = v0, V = u0, W = u0;
    else if (w) U = w0, V = w0, W = u0;
    else V = U, W = U;
  }
  // Writes back just the changed limits, so the others do not pick up rounding from the trip
  // through squares.
  if (U != u0) r->min_area_eps = static_cast<KtFloat>(U * 0.4330127018922193);
  if (V != v0) r->max_elt_edge_len = static_cast<KtFloat>(std::sqrt(V));
  if (W != w0) r->max_edge_len = static_cast<KtFloat>(std::sqrt(W));
}

KtStatus ks_rp_ref_merge(State &s, Entity *e, R *primitive, bool given) {
  if (!given) {
    primitive = nullptr;
    if (s.primitives_with_criteria && e && e->source) {
      _data v = ki::data_none();
      const KtStatus st = KiPrimitiveGetProperty(e->source, KI_RADIOS_REFINEMENT_PROPERTY, &v);
      if (KI_FAILED(st)) return st;
      primitive = v.value.ptr ? *static_cast<R **>(v.value.ptr) : nullptr;
    }
  }
  // An object with no criterion set has nothing to add and is treated as absent, even when the
  // caller passed it in.
  if (!s.primitives_with_criteria || (primitive && primitive->setbits == 0)) primitive = nullptr;
  const double scale = static_cast<double>(s.scene_size) * 0.01;
  R *g = s.global_criteria;
  if (!primitive && !g)
    copy_base(s.effective, s.default_criteria);
  else if (!primitive)
    rp_merge_two(s, nullptr, s.effective, g, scale, s.default_criteria);
  else if (!g)
    rp_merge_two(s, e, s.effective, primitive, scale, s.default_criteria);
  else
    rp_merge_three(s, e, s.effective, primitive, scale, g, s.default_criteria);
  return 0;
}

KtStatus ks_rp_ref_validate_scene(State &s) {
  if (!s.scene_size_valid) return kNoScene;
  const double scale = static_cast<double>(s.scene_size) * 0.01;
  auto validate = [scale](R *r) {
    if (r)
      for (const AreaCriterion &a : kAreas) derive_relative(r, a, scale);
  };
  // Primitives may share one object; its sizes are derived on the first visit and passed over
  // afterwards because the valid bits are on. The global object is left to
  // ks_rp_ref_validate_global.
  for (Entity *e = entity_list(); e; e = e->next) validate(KiPrimitiveGetRadiosityRefinement(e->source));
  validate(s.default_criteria);
  return 0;
}

void ks_rp_ref_invalidate_sizes(State &s, const _pref *) {
  Model &m = ks_ra_model();
  if (m.criteria_scene_size == s.scene_size) return;
  m.criteria_scene_size = s.scene_size;
  clear_sizes(s.default_criteria);
  clear_sizes(s.global_criteria);
  for (Entity *e = entity_list(); e; e = e->next) clear_sizes(KiPrimitiveGetRadiosityRefinement(e->source));
}

}  // namespace rp
