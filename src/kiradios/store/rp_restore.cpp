// Restoring a saved solution: the mesh file is read through the mesh module's
// current read hook, everything it says is checked before any of it is used, the
// settings of its state block are applied, and the primitives of the current
// primitive list become entities again with the saved meshes, which must fit them
// (pairing is by order). A file that does not fit leaves a fresh module behind.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "ki_material.h"
#include "kimeshio.h"
#include "kixform.h"
#include "rp_store.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagOverScene = 886, kDiagGlobalDiffers = 1322;
constexpr KtStatus kNewerVersion = 0x100;
constexpr KtPrimFlag kMeshFlags = KI_PRIM_FLAG_RP_GENERATED | KI_PRIM_TYPE_MESH;
// Marks that say a derived size is valid. apply() keeps the ones in force and never takes them
// from the file, because the sizes themselves are made anew.
constexpr KtNat32 kValidMarks = kBitMinAreaValid | kBitMaxEdgeValid | kBitMaxEltEdgeValid | kBitMinPatAreaValid;

// Property codes that complete_contents joins to the saved meshes: this set and the next go on
// each of them, and the midpoint setting picks one of the last two.
constexpr KtNat32 kStandard[] = {0x10F, 0x143, 0x204, 0x202, 0x203, 0x206, 0x401, 0x403, 0x404};
constexpr KtNat32 kRadiositySet[] = {0x140, 0x20C, 0x209, 0x20D, 0x210, 0x20B, 0x404, 0x40C};
constexpr KtNat32 kMidpointSet[] = {0x20A, 0x217, 0x411, 0x412};
constexpr KtNat32 kVertexSet[] = {0x40E};

// The state block keeps floats as the bit patterns of integer words: 0x3F800000 reads as 1.0.
// Copying the bytes avoids both a numeric conversion and an aliased access.
KtFloat real(KtInt32 w) {
  KtFloat f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}
// The reverse of real(), used to place a default float in a block word.
KtInt32 word_of(KtFloat f) {
  KtInt32 w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// The offset is in bytes and is not checked, so the caller must have found the property first; a
// negative offset would point before the block.
template <class T>
T *at(void *block, KtInt32 offset) {
  return reinterpret_cast<T *>(static_cast<char *>(block) + offset);
}

// The list pointer is the last node of a ring, so the walk starts one past it and takes it last: a
// ring A, B, C held by C gives A, B, C.
std::vector<KtPrim *> members(_pref *list) {
  std::vector<KtPrim *> out;
  if (!list) return out;
  _pref *n = list;
  do {
    n = n->next;
    out.push_back(static_cast<KtPrim *>(n->datum));
  } while (n != list);
  return out;
}

bool holds(KtPrim *p, KtNat32 code) { return p && KiContentsFindOffset(KiPrimitiveGetContents(p), code) >= 0; }

// The polygons of a primitive's ring, in ring order; false for a ring that is not one.
bool polygons_of(KtPrim *p, std::vector<KtPolygon *> &out) {
  // Callers reuse one vector for several primitives, so the earlier content goes first, also when
  // the result is false.
  out.clear();
  KtContents *c = KiPrimitiveGetContents(p);
  const KtInt32 first_at = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS), next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
  if (first_at < 0 || next < 0) return false;
  KtPolygon *first = word<KtPolygon *>(p->properties, first_at);
  // An empty ring gives an empty vector and true; callers that need polygons have to test the
  // size.
  for (KtPolygon *x = first; x;) {
    out.push_back(x);
    x = word<KtPolygon *>(x, next);
    if (x == first) return true;
    // A damaged ring may loop without meeting its first polygon again; the limit of 8388608
    // entries ends such a walk.
    if (out.size() > (1u << 23)) return false;
  }
  return true;
}

// Works as polygons_of does. The order of the vertices matters, because saved patches name their
// corners by position in this ring.
bool vertices_of(KtPrim *p, std::vector<KtVert *> &out) {
  out.clear();
  KtContents *c = KiPrimitiveGetContents(p);
  const KtInt32 first_at = KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS), next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  if (first_at < 0 || next < 0) return false;
  KtVert *first = word<KtVert *>(p->properties, first_at);
  for (KtVert *x = first; x;) {
    out.push_back(x);
    x = word<KtVert *>(x, next);
    if (x == first) return true;
    if (out.size() > (1u << 23)) return false;
  }
  return true;
}

/* ---- what was read -------------------------------------------------------------------------------------- */

// The primitives of the file: the entity meshes and their patch primitives, taken in
// turns, then the state primitive. What the scene does not take is destroyed.
struct Loaded {
  // The reference nodes from the load hook. They are released apart from the primitives they point
  // to.
  _pref *list = nullptr;
  std::vector<KtPrim *> meshes, patches;
  // One flag per mesh, raised when an entity takes the mesh; from then on the destructor leaves it
  // alone.
  std::unique_ptr<bool[]> adopted;
  KtPrim *state = nullptr;
  // Points into the two vectors and the flags above, so they must not change size after split()
  // has filled it.
  RestoreCursor cursor;

  explicit Loaded(_pref *l) : list(l) {}
  // Runs on each way out of the restore. Before the flags exist no mesh can have been taken, so
  // all the meshes go.
  ~Loaded() {
    for (size_t i = 0; i < meshes.size(); ++i)
      if (!adopted || !adopted[i]) KiPrimitiveDestroy(meshes[i]);
    for (KtPrim *p : patches) KiPrimitiveDestroy(p);
    if (state) KiPrimitiveDestroy(state);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
  }
  // A copy would destroy the same primitives a second time.
  Loaded(const Loaded &) = delete;
  Loaded &operator=(const Loaded &) = delete;

  // Splits the list; false when it is not the file of a solution.
  bool split() {
    std::vector<KtPrim *> all = members(list);
    // The vectors are still empty here, so the destructor could not reach these primitives and
    // they are destroyed on the spot.
    if (all.empty() || !holds(all.back(), kPrimSaveState)) {
      for (KtPrim *p : all) KiPrimitiveDestroy(p);
      return false;
    }
    state = all.back();
    all.pop_back();
    // An odd number is remembered now but refused further down, after each pointer has found a
    // place where the destructor sees it.
    const bool paired = all.size() % 2 == 0;
    // Mesh 0, patches 0, mesh 1, patches 1 is the order expected, so even positions are meshes and
    // odd ones patch primitives.
    for (size_t i = 0; i < all.size(); ++i) (i % 2 ? patches : meshes).push_back(all[i]);
    if (meshes.size() != patches.size()) {
      // An unpaired mesh is destroyed with the rest.
      patches.push_back(meshes.back());
      meshes.pop_back();
    }
    // The extra element keeps the array from being empty when a file has no entities, and the
    // parentheses start the flags as false.
    adopted.reset(new (std::nothrow) bool[meshes.size() + 1]());
    if (!adopted) return false;
    if (!paired) return false;
    // Later steps use the offsets of these three properties without testing them, which this check
    // makes possible.
    for (KtPrim *p : patches)
      if (!holds(p, kPolyPatchUnshot) || !holds(p, kPolyPatchVertices) || !holds(p, kPolyPatch)) return false;
    for (KtPrim *p : meshes)
      if ((KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_MESH) return false;
    cursor.meshes = meshes.data();
    cursor.patches = patches.data();
    cursor.adopted = adopted.get();
    cursor.count = static_cast<KtNat32>(meshes.size());
    return true;
  }
};

/* ---- the state block ---------------------------------------------------------------------------------------- */

struct Block {
  // The raw words of the file, with the gaps of older versions filled by complete().
  KtInt32 w[kStateWords] = {};
  KtNat32 version = 0;
  KtNat32 bits = 0, setbits = 0;  // of the default criteria
  KtNat32 global = 5;
  // These point into the polygons of the state primitive and are good only as long as the Loaded
  // object lives.
  std::vector<const KtInt32 *> sources;  // the six words of each source in flight
};

// Words a version lacks take their values.
void complete(State &s, Block &b) {
  // The tests on the version add up, so an old file passes through several of them. Version 3 gets
  // its progress step and the later words filled in but keeps its own words 48 to 50; version 8
  // keeps word 52 and loses 53 to 66.
  KtInt32 *w = b.w;
  const KtNat32 v = b.version;
  const KtRadiosityRefinement *d = s.default_criteria;
  // Before version 5 words 5 and 7 have the old mixed layout. Each is translated whole, and the
  // half that is not wanted goes to the scratch word.
  if (v < 5) {
    KtNat32 unused = 0;
    ks_rp_ref_newbits(static_cast<KtNat32>(w[5]), &b.bits, &unused);
    ks_rp_ref_newbits(static_cast<KtNat32>(w[7]), &unused, &b.setbits);
    b.global = 5;
  } else {
    b.bits = static_cast<KtNat32>(w[5]);
    b.setbits = static_cast<KtNat32>(w[7]);
    b.global = static_cast<KtNat32>(w[9]);
  }
  if (v < 6) w[10] = w[46] = 0;
  if (v == 1) {
    w[48] = (d->bits & kBitKeepEdges) ? 1 : 0;
    // Stored as a bit pattern because apply() reads this word back through real().
    w[49] = word_of(d->max_area);
  }
  if (v <= 2) w[50] = 6;
  if (v <= 3) w[51] = 1000;
  if (v < 8) {
    w[34] = w[38] = 0;
    for (int k = 52; k <= 66; ++k) w[k] = 0;
  }
  if (v == 8)
    for (int k = 53; k <= 66; ++k) w[k] = 0;
  if (v < 9) w[19] = w[23] = 0;
}

// Every count, position and value the block gives the module is checked against
// the file and the module's ranges before anything is applied.
KtStatus check(const Block &b, const Loaded &f, const std::vector<KtPolygon *> &state_polys) {
  const KtInt32 *w = b.w;
  const auto pairs = static_cast<int64_t>(f.meshes.size());
  // The negative case is tested first, since the cast would turn it into a huge count.
  if (w[1] < 0 || static_cast<size_t>(w[1]) > state_polys.size()) return kRefused;
  if (w[1] > 0 && !holds(f.state, kPolySaveSource)) return kRefused;
  // A position equal to the number of pairs is accepted as one past the last; entity_at answers
  // null when it runs off the entity list.
  if (w[2] < 0 || w[2] > pairs) return kRefused;
  if (w[3] < 0 || w[4] < 0) return kRefused;
  if (w[14] < 0 || w[14] > 9 || w[27] < 0 || w[27] > 2) return kRefused;
  if (w[28] != kFresh && w[28] != kUnderWay && w[28] != kAfterResetSolution && w[28] != kShooting) return kRefused;
  if (w[50] < 0 || w[50] > 6) return kRefused;
  if (b.global < 1 || b.global > 5) return kRefused;
  // The first word tells the kinds apart: 1 is a source without a patch, for which word 4 must
  // merely not be negative, and 0 is a patch.
  for (const KtInt32 *src : b.sources) {
    if (src[0] != 0 && src[0] != 1) return kRefused;
    if (src[0] == 1) {
      if (src[4] < 0) return kRefused;
      continue;
    }
    // A patch: its entity's position and the number of the patch among its patches.
    if (src[5] < 0 || src[5] >= pairs || src[4] <= 0) return kRefused;
  }
  return 0;
}

// Takes the value by copy so that callers can pass a temporary, whose address the criterion call
// could not be given directly.
KtStatus set(KtRadiosityRefinement *r, KtNat32 id, _data v) { return KiRadiosityRefinementSetCriterion(r, id, &v); }
_data enumeration(KtEnum e) {
  _data d = ki::data_nat32(e);
  d.type = KI_TYPE_ENUM;
  return d;
}

// The state block becomes the module's; the unit control, which may refuse its
// value, goes first.
KtStatus apply(State &s, const Block &b) {
  const KtInt32 *w = b.w;
  Model &m = ks_ra_model();
  Sources &q = ks_ra_sources();
  _data units = enumeration(static_cast<KtEnum>(w[26]));
  KtStatus st = KiControlSet(KI_CONTROL_UNITS, &units);
  // Any status other than zero counts, not just a failure; the caller turns one that is no failure
  // into a refusal.
  if (st) return st;
  // The quality value goes in before the single criteria, so that it cannot overwrite what the
  // file says about them.
  if ((st = ks_ra_set_ctrl_from_qual_val(s, static_cast<KtNat32>(w[14])))) return st;
  KtRadiosityRefinement *d = s.default_criteria;
  // The value bits first: absolute sizes decide how the areas are taken.
  d->bits = (b.bits & ~kValidMarks) | (d->bits & kValidMarks);
  st = set(d, KI_RP_CRIT_MAX_ELEMENTS, ki::data_nat32(static_cast<KtNat32>(w[11])));
  st |= set(d, KI_RP_CRIT_MIN_SAMPLES, ki::data_nat32(static_cast<KtNat32>(w[12])));
  st |= set(d, KI_RP_CRIT_MAX_SAMPLES, ki::data_nat32(static_cast<KtNat32>(w[13])));
  // The minimum is set once more now that the saved maximum is in place, so its final setting is
  // made against that maximum and not against the one in force before.
  st |= set(d, KI_RP_CRIT_MIN_SAMPLES, ki::data_nat32(static_cast<KtNat32>(w[12])));
  st |= set(d, KI_RP_CRIT_ADAP_MESHING, ki::data_bool(w[24] ? 1 : 0));
  st |= set(d, KI_RP_CRIT_KEEP_EDGES, ki::data_bool(w[48] ? 1 : 0));
  st |= set(d, KI_RP_CRIT_FF_ACCURACY, enumeration(static_cast<KtEnum>(w[27])));
  st |= set(d, KI_RP_CRIT_MESH_ACCURACY, ki::data_float(real(w[43])));
  st |= set(d, KI_RP_CRIT_MIN_AREA, ki::data_float(real(w[44])));
  st |= set(d, KI_RP_CRIT_MAX_ELT_AREA, ki::data_float(real(w[49])));
  st |= set(d, KI_RP_CRIT_MIN_PAT_AREA, ki::data_float(real(w[52])));
  st |= set(d, KI_RP_CRIT_MAX_AREA, ki::data_float(real(w[45])));
  if (st) return st;
  // The bits as saved; the sizes derived from relative areas are made anew.
  d->bits = (b.bits & ~kValidMarks) | (d->bits & kValidMarks) | kBitGlobal;
  // Files older than version 5 keep the set bits that the calls above have left.
  if (b.version >= 5) d->setbits = b.setbits;

  s.step_count = static_cast<KtNat32>(w[6]);
  // Zero and negative words give 1, so a step has at least one source.
  s.sources_per_step = w[8] > 1 ? static_cast<KtNat32>(w[8]) : 1;
  ks_rp_store().saved_global_state = b.global;
  m.interrupted_process = static_cast<KtNat32>(w[10]);
  m.interrupted_percentage = real(w[46]);
  m.visibility_rays = static_cast<KtNat32>(w[15]);
  s.view_dependent = w[16] ? 1 : 0;
  s.shadows = w[17] ? 1 : 0;
  s.ambient = w[18] ? 1 : 0;
  s.highlight_flags = static_cast<KtBitfield>(w[19]);
  s.midpoints = w[22] ? 1 : 0;
  s.percent_mode = static_cast<KtBitfield>(w[23]) & 3u;
  s.max_includes_emitters = w[25] ? 1 : 0;
  s.flags = static_cast<KtNat32>(w[28]);
  q.stats[0] = real(w[34]);
  q.stats[1] = real(w[64]);
  q.stats[2] = real(w[38]);
  q.stats[3] = 0.0;
  s.initial_unshot = real(w[35]);
  s.percent_done = real(w[36]);
  s.shot_energy = real(w[37]);
  s.cutoff = real(w[39]);
  s.convergence = real(w[40]);
  s.ratio = real(w[41]);
  s.threshold = real(w[47]);
  m.meshing_pass = static_cast<KtNat32>(w[50]);
  // Pass 6 is a finished meshing. complete() gives this value to files of versions 1 and 2, so
  // they restore as fully meshed.
  if (m.meshing_pass == 6) {
    s.meshing_done = 100.0f;
    m.meshing_state = 2;
  }
  // At least 10: a word of 3 becomes 10, while the 1000 given to old files stays.
  s.progress_step = w[51] < 10 ? 10u : static_cast<KtNat32>(w[51]);
  s.highlight_colour = KtColour{real(w[53]), real(w[54]), real(w[55])};
  for (int k = 0; k < 6; ++k) s.bounds[k] = real(w[56 + k]);
  // The bounds hold the low and high end of each axis in turn. Old files have zeros here, so their
  // diagonal is 0 and no box is in force.
  const double dx = s.bounds[1] - s.bounds[0], dy = s.bounds[3] - s.bounds[2], dz = s.bounds[5] - s.bounds[4];
  s.bounds_in_force = std::sqrt(dx * dx + dy * dy + dz * dz) >= 1e-5;
  s.time_limit = real(w[65]);
  s.accumulated_time = real(w[66]);
  // A limit of zero means none. With a limit of 60 an accumulated time of 60 already counts as
  // converged.
  s.converged_by_time = s.time_limit > 0 && s.time_limit <= s.accumulated_time;
  s.sources_shot = static_cast<KtNat32>(w[3]);
  if (m.meshing_pass == 6) s.steps_all_primaries = static_cast<KtNat32>(w[4]);
  return 0;
}

/* ---- entities ------------------------------------------------------------------------------------------------ */

_pref *append(_pref *list, KtPrim *prim, KtStatus *st) {
  // Without a node the list comes back unchanged and the failure is added to the caller's status.
  _pref *node = KiPrimitiveReferenceCreate(prim);
  if (!node) {
    *st |= kNoMemory;
    return list;
  }
  return KiPrimitiveReferenceAppend(list, node);
}

// The saved global refinement state a scene's global criteria go with.
bool global_fits(const State &s, KtNat32 saved) {
  // Without global criteria the saved states 4 and 5 fit; criteria that leave receiving unset also
  // accept 3. Where receiving is set, the state must be 1 for on and 2 for off.
  const KtRadiosityRefinement *g = s.global_criteria;
  if (!g) return saved == 4 || saved == 5;
  if (!(g->setbits & kSetReceive)) return saved == 3 || saved == 4 || saved == 5;
  return saved == ((g->bits & kBitReceive) ? 1u : 2u);
}

// Whether the saved mesh may be the mesh of the expanded primitive: the same box
// and at least the polygons that meshing it makes.
bool fits(KtPrim *mesh, KtPrim *expanded, bool meshed) {
  KtFloat a[6], b[6];
  if (KiPrimitiveGetBounds(expanded, a) != 0 || KiPrimitiveGetBounds(mesh, b) != 0) return false;
  double diagonal = 0;
  for (int k = 0; k < 3; ++k) diagonal += double(a[2 * k + 1] - a[2 * k]) * (a[2 * k + 1] - a[2 * k]);
  // Relative to the box with a small absolute part, so a primitive shrunk to a point still has
  // some room: a diagonal of 10 allows 0.001001 per bound.
  const double tolerance = 1e-4 * std::sqrt(diagonal) + 1e-6;
  // The comparison is written as a negated <= so that a bound that is not a number fails too.
  for (int k = 0; k < 6; ++k)
    if (!(std::fabs(double(a[k]) - b[k]) <= tolerance)) return false;
  std::vector<KtPolygon *> source, saved;
  if (!polygons_of(expanded, source) || !polygons_of(mesh, saved)) return false;
  size_t least = source.size();
  // The count is a lower limit, since meshing may divide further.
  if (meshed) {
    // A polygon of n corners becomes at least n - 2 triangles.
    least = 0;
    const KtInt32 vrefs = KiContentsFindOffset(KiPrimitiveGetContents(expanded), KI_POLY_PROPERTY_VREFS);
    for (KtPolygon *p : source) {
      size_t n = 0;
      auto *start = vrefs >= 0 ? word<KtVertexReference *>(p, vrefs) : nullptr;
      // The limit on the corners ends a walk over a ring that does not close. Without vertex
      // references n stays 0 and the polygon counts as one triangle.
      for (KtVertexReference *r = start; r && n < 1000000;) {
        ++n;
        r = r->next;
        if (r == start) break;
      }
      least += n > 3 ? n - 2 : 1;
    }
  }
  return saved.size() >= least;
}

// The patches of the entity from its patch primitive, and its elements pointed at
// them; an entity saved before it was meshed has none.
KtStatus restore_patches(State &s, Entity *e, KtPrim *mesh, KtPrim *saved) {
  // The saved patch pointers serve purely as keys here: a row and the elements of its patch carry
  // the same number, which is looked up and never followed as an address.
  std::vector<KtPolygon *> rows, elements;
  std::vector<KtVert *> vertices;
  if (!polygons_of(saved, rows) || !vertices_of(mesh, vertices)) return kRefused;
  KtContents *pc = KiPrimitiveGetContents(saved);
  const KtInt32 key_at = KiContentsFindOffset(pc, kPolyPatch), unshot_at = KiContentsFindOffset(pc, kPolyPatchUnshot),
                corners_at = KiContentsFindOffset(pc, kPolyPatchVertices);
  ks_ra_prim_get_offset(mesh);
  const Layout &l = ks_ra_model().layout;
  if (l.p_patch < 0 || l.p_edges < 0 || l.p_plane < 0 || l.p_area < 0 || l.p_vrefs < 0) return kRefused;
  if (!polygons_of(mesh, elements)) return kRefused;
  std::unordered_map<uintptr_t, Patch *> by_key;
  std::vector<Patch *> made;
  // Patches are linked in the order of their rows, because a source in flight finds its patch by
  // counting along this list.
  Patch **tail = &e->patches;
  KtStatus st = 0;
  for (KtPolygon *row : rows) {
    const auto key = word<uintptr_t>(row, key_at);
    if (!key) continue;  // the row of an entity without patches
    // The three corners are positions in the vertex ring of the mesh, so they are checked against
    // its length before use.
    const KtNat32 *c = at<KtNat32>(row, corners_at);
    if (c[0] >= vertices.size() || c[1] >= vertices.size() || c[2] >= vertices.size()) return kRefused;
    KtVert *const v[3] = {vertices[c[0]], vertices[c[1]], vertices[c[2]]};
    const KtFloat *u = at<KtFloat>(row, unshot_at);
    Patch *p = ks_rp_restore_patch(s, e, v, KtColour{u[0], u[1], u[2]});
    if (!p) return kNoMemory;
    *tail = p;
    tail = &p->next;
    made.push_back(p);
    // A second row of the same key gets no element: refused below.
    by_key.emplace(key, p);
  }
  if (made.empty()) {
    // Any key left in an element would later be taken for a pointer, so the field is cleared.
    for (KtPolygon *x : elements) set_word<Patch *>(x, l.p_patch, nullptr);
    return 0;
  }
  std::unordered_map<const Patch *, bool> used;
  for (KtPolygon *x : elements) {
    // An element without a known key refuses the file; the key found is then overwritten with the
    // new patch pointer.
    auto it = by_key.find(word<uintptr_t>(x, l.p_patch));
    if (it == by_key.end()) return kRefused;
    // A triangle of three corners of its own.
    auto *r = word<KtVertexReference *>(x, l.p_vrefs);
    if (!r || !r->next || !r->next->next || r->next->next->next != r) return kRefused;
    if (r->datum == r->next->datum || r->datum == r->next->next->datum || r->next->datum == r->next->next->datum)
      return kRefused;
    Patch *p = it->second;
    set_word(x, l.p_patch, p);
    // The first element met lends the patch its plane; the pointer leads into that element's own
    // data.
    if (!p->plane) p->plane = field<KtFloat>(x, l.p_plane);
    used[p] = true;
  }
  // Each patch needs at least one element, so a repeated key ends here: its second patch was never
  // entered in the map.
  for (Patch *p : made)
    if (!used.count(p)) return kRefused;
  e->first_element = elements.front();
  // The geometry is computed after the links are complete. Running out of memory is reported as
  // such, and other trouble makes the file refused.
  for (KtPolygon *x : elements) {
    if ((st = ks_rp_poly_geometry(x, e))) return st == kNoMemory ? st : kRefused;
    if (s.midpoints) rp_poly_centre(x);
  }
  if (s.midpoints) ks_rp_init_entity_vert_IFCs(e);
  e->element_count = static_cast<KtNat32>(elements.size());
  e->flags |= kEntityMeshed;
  rp_entity_facing(e);
  if (l.v_flags >= 0)
    for (KtVert *v : vertices)
      if (word<KtNat32>(v, l.v_flags) & 1u) {
        e->flags |= kEntityVisible;
        break;
      }
  return 0;
}

// The source primitive's looks go to its saved mesh.
void dress(KtPrim *mesh, KtPrim *source, KtPrim *group) {
  // A mesh not yet marked as generated takes the source's flags, with the primitive type replaced
  // by that of a mesh.
  if (!(KiPrimitiveGetFlags(mesh) & KI_PRIM_FLAG_RP_GENERATED))
    KiPrimitiveSetFlags(mesh, (KiPrimitiveGetFlags(source) & ~KtPrimFlag{KI_PRIM_TYPE_MASK}) | kMeshFlags);
  // A texture space, material or transform that the source lacks leaves the mesh with what it was
  // saved with.
  if (struct _KtShader *space = KiPrimitiveGetTextureSpace(source)) KiPrimitiveSetTextureSpace(mesh, space);
  if (KtMaterial *material = KiPrimitiveGetMaterial(source)) KiPrimitiveSetMaterial(mesh, material);
  if (KtTransform t = KiPrimitiveGetTransform(source)) KiPrimitiveSetTransform(mesh, t);
  // Done after the transform has been set, so the mesh ends without this mark whatever the
  // source's flags brought in.
  KiPrimitiveSetFlags(mesh, KiPrimitiveGetFlags(mesh) & ~KtPrimFlag{KI_PRIM_FLAG_TRANSFORMED});
  ks_rp_set_parent(mesh, group);
}

// The module's extra properties on every saved mesh, as the scene build gives them.
bool complete_contents(State &s, Loaded &f) {
  // Needs the midpoint setting, so it runs after apply(). A union that fails gives null, which
  // skips the remaining ones and ends in false; meshes already widened stay so.
  for (KtPrim *mesh : f.meshes) {
    KtContents *c = KiContentsUnion(KiPrimitiveGetContents(mesh), std::size(kStandard), kStandard);
    if (c) c = KiContentsUnion(c, std::size(kRadiositySet), kRadiositySet);
    if (c) c = s.midpoints ? KiContentsUnion(c, std::size(kMidpointSet), kMidpointSet)
                           : KiContentsUnion(c, std::size(kVertexSet), kVertexSet);
    if (!c || KiPrimitiveSetContents(mesh, c) != 0) return false;
  }
  return true;
}

// Back to a fresh module; the application's global criteria stay installed.
KtStatus refuse(State &s, KtStatus st) {
  // The exit for failures once apply() has begun to change the module. It returns the status it
  // was given, so callers can return its result directly.
  ks_rp_store().old_solution = false;
  ks_rp_store().saved_global_state = 5;
  // Taken before the reset and put back through the control entry afterwards.
  KtRadiosityRefinement *global = s.global_criteria;
  ks_ra_reset(s, KI_PROCESS_RADIOS_RESET);
  if (global) {
    _data v = ki::data_ptr(global);
    rp_entry_control_set(KI_CONTROL_RADIOS_REFINEMENT, &v);
  }
  return st;
}

}  // namespace

// Only warns; the restored solution stays in use.
void ks_rp_restore_check_global(State &s) {
  if (!global_fits(s, ks_rp_store().saved_global_state))
    ki::diagnostic(kWarning, kDiagGlobalDiffers, kModule, static_cast<const void *>(s.global_criteria));
}

KtStatus ks_rp_restore_mesh(State &s, KtPrim *p, KtPrim *e, KtNat32 f, KtPrim *group, RestoreCursor &cursor,
                            Lists &l) {
  KtStatus st = 0;
  // The next saved mesh must be this primitive's.
  const KtNat32 i = cursor.next;
  KtPrim *mesh = i < cursor.count ? cursor.meshes[i] : nullptr;
  bool meshed = false;
  if (mesh) {
    std::vector<KtPolygon *> rows;
    // A row with a key other than zero shows that the entity was meshed when it was saved, which
    // changes the least number of polygons fits() asks for.
    const KtInt32 key_at = KiContentsFindOffset(KiPrimitiveGetContents(cursor.patches[i]), kPolyPatch);
    if (polygons_of(cursor.patches[i], rows))
      for (KtPolygon *row : rows) meshed |= word<uintptr_t>(row, key_at) != 0;
  }
  if (!mesh || !fits(mesh, e, meshed)) return kRefused;
  dress(mesh, p, group);
  Entity *entity = ks_rp_create_entity(s, p, mesh, f);
  if (!entity) return kRefused;
  // The mesh joins the solution list only if the patches were restored. When either step fails the
  // entity goes, and the cursor and the flag stay as they were, so Loaded still holds the mesh.
  if ((st = restore_patches(s, entity, mesh, cursor.patches[i])) != 0 ||
      ((l.solution = append(l.solution, mesh, &st)), KI_FAILED(st))) {
    ks_rp_deallocate_entity(s, entity);
    return st;
  }
  // Set only now that the entity is complete; from here on Loaded no longer destroys this mesh.
  cursor.adopted[i] = true;
  cursor.next = i + 1;
  // A failure here does not return early: the entity is linked first, so that the caller finds it
  // in the lists it discards.
  st |= ks_rp_manage_visi_lists(s, p, group, e, l);
  if (l.last)
    l.last->next = entity;
  else
    l.first = entity;
  l.last = entity;
  return st;
}

}  // namespace rp

// Reads and checks the file before the module changes. Up to the call of apply() a failure simply
// returns; after it, failures go through refuse(), which resets the module. Loaded destroys what
// no entity has taken on either path.
KI_API KtStatus KiRadiosityRestore(void) {
  using namespace rp;
  State *sp = ks_ra_state();
  Store &store = ks_rp_store();
  if (!sp || !store.restore_ready) return kBad;
  State &s = *sp;
  // A restore needs an empty module, so one that already has entities or filled lists is refused
  // with a message.
  if (entity_list() || s.scene.direct_only || s.scene.all_light || s.scene.indirect_only) {
    ki::diagnostic(kSevere, kDiagOverScene, kModule);
    return kBad;
  }
  auto load = ki::callback<KtMeshLoadFunc>(KI_CB_MESH_LOAD);
  if (!load) return kBad;
  _pref *list = nullptr;
  {
    _data was = ki::data_none(), on = ki::data_bool(1);
    // The mesh keys are switched on just for the load and then put back, and this only when the
    // present setting could be read.
    const bool keys = KiControlGet(KI_CTL_MESH_KEYS, &was) == 0;
    if (keys) KiControlSet(KI_CTL_MESH_KEYS, &on);
    list = load();
    if (keys) KiControlSet(KI_CTL_MESH_KEYS, &was);
  }
  if (!list) return kRefused;
  // Takes over the list and, through split(), its primitives, so the returns below need no
  // clean-up of their own.
  Loaded f(list);
  if (!f.split()) return kRefused;

  // The state block and the sources in flight, checked whole.
  Block b;
  KtContents *sc = KiPrimitiveGetContents(f.state);
  const KtInt32 state_at = KiContentsFindOffset(sc, kPrimSaveState), source_at = KiContentsFindOffset(sc, kPolySaveSource);
  std::memcpy(b.w, at<KtInt32>(f.state->properties, state_at), sizeof b.w);
  // A newer version is turned away first and with a status of its own, as its words may not mean
  // what the code below takes them for.
  if (b.w[0] > static_cast<KtInt32>(kSaveVersion)) return kNewerVersion;
  if (b.w[0] < 1) return kRefused;
  b.version = static_cast<KtNat32>(b.w[0]);
  std::vector<KtPolygon *> state_polys;
  if (!polygons_of(f.state, state_polys)) return kRefused;
  // The number of sources has not been checked yet, so the loop limits itself to the polygons
  // there are; check() then refuses a number that was too high.
  for (KtInt32 n = 0; n < b.w[1] && static_cast<size_t>(n) < state_polys.size() && source_at >= 0; ++n)
    b.sources.push_back(at<KtInt32>(state_polys[n], source_at));
  // Filling the gaps comes before the check, which also looks at words that old files do not have.
  complete(s, b);
  if (const KtStatus bad = check(b, f, state_polys)) return bad;
  // check() has confirmed the entity position but not the patch number, which needs the rows of
  // that entity's patch primitive.
  for (const KtInt32 *src : b.sources) {
    if (src[0] != 0) continue;
    std::vector<KtPolygon *> rows;
    if (!polygons_of(f.patches[src[5]], rows) || static_cast<size_t>(src[4]) > rows.size()) return kRefused;
  }
  _pref *input = KiPrimitiveListGet();
  if (!input) return kBad;
  store.old_solution = b.version <= 9;
  // A status other than zero that is no failure becomes kRefused, so the caller of the restore
  // sees a failure.
  if (const KtStatus st = apply(s, b)) return refuse(s, KI_FAILED(st) ? st : kRefused);
  if (!complete_contents(s, f)) return refuse(s, kRefused);

  // The primitives of the list become entities again.
  KtStatus st = ks_rp_delete_scene(s, true);
  if (const KtStatus m = ks_rp_default_material(s)) return refuse(s, m);
  Lists l;
  s.scene.group = nullptr;
  // members() gives a copy of the list, and its order is the order in which the saved meshes are
  // handed out.
  for (KtPrim *p : members(input)) {
    st |= ks_rp_restore_enti(s, p, f.cursor, l);
    if (KI_FAILED(st)) break;
  }
  // Primitives that end in none of the lists are an error, unless the lists themselves say that
  // there was nothing to build.
  if (!KI_FAILED(st) && !l.direct_only && !l.all_light && !l.indirect_only && !l.nothing) st = kBad;
  if (KI_FAILED(st)) {
    // The lists are not installed yet, so they are discarded here before the module is reset.
    ks_rp_discard_lists(s, l);
    return refuse(s, st);
  }
  ks_rp_install_lists(s, l);

  // The sources of the lights; an area light's own geometry takes the saved meshes left.
  const KtStatus sources = ks_rp_light_to_source(s, &f.cursor);
  if (KI_FAILED(sources)) return refuse(s, sources);
  st |= sources;
  // Each saved mesh must have found its primitive: with five pairs in the file and four taken, the
  // restore is refused.
  if (f.cursor.next != f.cursor.count) return refuse(s, kRefused);  // meshes of primitives the scene lacks

  // The module's counts, from every entity with patches.
  Model &m = ks_ra_model();
  // The counts start over and are built from the entities, not taken from the file.
  s.elements = 0;
  s.total_element_area = 0.0f;
  m.vertices = m.vertex_refs = 0;
  std::vector<KtPolygon *> elements;
  std::vector<KtVert *> vertices;
  for (Entity *e = entity_list(); e; e = e->next) {
    if (!e->patches) continue;
    // The rings are walked again and must agree with the count the entity was given when its
    // patches were restored.
    if (!polygons_of(e->mesh, elements) || elements.size() != e->element_count || !vertices_of(e->mesh, vertices))
      return refuse(s, kRefused);
    // The offsets depend on the contents of the mesh, so they are fetched again for each entity
    // before an element's area is read.
    ks_ra_prim_get_offset(e->mesh);
    const Layout &lay = m.layout;
    for (KtPolygon *x : elements) s.total_element_area += word<KtFloat>(x, lay.p_area);
    s.elements += e->element_count;
    m.vertices += static_cast<KtNat32>(vertices.size());
  }
  // restore_patches accepts nothing but triangles, so 200 elements have 600 references.
  m.vertex_refs = 3 * s.elements;
  // The test covers the whole merged status; warnings gathered so far pass on to the result.
  if ((st |= ks_rp_scene_aabb(s)) & KI_STATUS_FAIL) return refuse(s, st);
  // Sizes derived from relative areas are dropped and made again, since the patch test below needs
  // them for the restored scene.
  ks_rp_ref_invalidate_sizes(s, s.scene.solution);
  if (const KtStatus v = ks_rp_ref_validate_scene(s)) return refuse(s, v);

  // Patches too small or outside the box do not bounce.
  for (Entity *e = entity_list(); e; e = e->next) {
    if ((e->flags & kEntityNoBounce) || !e->patches) continue;
    if (const KtStatus r = ks_rp_ref_merge(s, e, nullptr, false)) return refuse(s, r);
    // Taken after the merge because the limit may differ between entities; without effective
    // criteria it is 0 and no patch is too small.
    const KtFloat least = s.effective ? s.effective->min_pat_area_eps : 0.0f;
    for (Patch *p = e->patches; p; p = p->next) {
      if (p->flags & kPatchNoBounce) continue;
      if (p->area < least || (s.bounds_in_force && rp_patch_outside_box(s.bounds, p))) {
        p->flags |= kPatchNoBounce;
        // The counter is unsigned, so it is not lowered below zero, where it would wrap round.
        if (s.bouncing_patches) --s.bouncing_patches;
      }
    }
  }

  // Where shooting and meshing stood.
  Sources &q = ks_ra_sources();
  // Position 0 is the first entity; a position past the end gives null.
  auto entity_at = [](KtInt32 n) {
    Entity *e = entity_list();
    for (; e && n > 0; --n) e = e->next;
    return e;
  };
  q.in_flight = nullptr;
  q.resume_entity = nullptr;
  m.resume = nullptr;
  // Pass 6 means that meshing was finished, so shooting is taken up again; a lower pass leads to
  // the branch that resumes meshing at the saved entity.
  if (m.meshing_pass > 5) {
    if (const KtStatus r = ks_rp_restore_src_ptrs(s, b.version, static_cast<KtNat32>(b.w[3]), static_cast<KtNat32>(b.w[4])))
      return refuse(s, r);
    s.primaries_to_go = ks_rp_primaries_2go();
    if (!b.sources.empty()) {
      q.resume_entity = entity_at(b.w[2]);
      Source *first = nullptr, **tail = &first;
      KtNat32 n = 0;
      for (const KtInt32 *w : b.sources) {
        Patch *patch = nullptr;
        if (w[0] == 0) {
          Entity *e = entity_at(w[5]);
          patch = e ? e->patches : nullptr;
          // The number counts from 1, so 1 stays on the first patch and 3 moves on twice. A list
          // that is too short ends in null and is refused.
          for (KtInt32 k = 1; patch && k < w[4]; ++k) patch = patch->next;
          if (!patch) {
            // The sources made so far hang on this local chain and not yet on the module, so the
            // reset could not reach them.
            ks_ra_delete_source(first);
            return refuse(s, kRefused);
          }
        }
        Source *src = ks_rp_restore_source(s, w, b.version, patch);
        if (!src) {
          ks_ra_delete_source(first);
          return refuse(s, kRefused);
        }
        *tail = src;
        tail = &src->next;
        ++n;
      }
      // The module gets the chain once it is complete, in the order of the file.
      q.in_flight = first;
      // The share of the step the finished entities had.
      const KtNat32 count = m.entity_count ? m.entity_count : 1;
      // Two sources that had reached entity position 3 of 12 give 2 * 3 / 12 = 0.5 of a step.
      s.step_fraction = static_cast<KtFloat>(double(n) * ks_rp_entity_position(q.resume_entity) / count);
    }
  } else {
    // A saved position past the last entity leaves the resume pointer null.
    m.resume = entity_at(b.w[2]);
  }
  return st;
}
