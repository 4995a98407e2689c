// Saving a solution: the properties the save primitives carry, the patch primitive
// of every entity (its patches' unshot radiosity and corners), the state primitive
// (the sources in flight and the state block of the module) and the mesh file that
// the mesh module writes through its current write hook.
//
// Patches are named in the file by stable numbers: their position in the entity's
// patch list counted from 1 (0 is no patch). While the file is written the elements'
// patch slots hold these numbers and the mesh module writes them as such.

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kimeshio.h"
#include "rp_store.h"

namespace rp {
namespace {

// The one record of this module, handed out by ks_rp_store. Its save_ready flag decides whether
// KiRadiositySave may run.
Store g_store;

// Consulted only for codes that ks_rp_prop_specifics reports as the system's own. 0x102 is left
// out on purpose, since file_codes appends it itself after sorting and would otherwise be able to
// list it twice.
constexpr KtNat32 kKeepCodes[] = {0x106, 0x10A, 0x13B, 0x206, 0x209, 0x20B, 0x20C, 0x20D, 0x210,
                                  0x218, 0x219, 0x21A, 0x401, 0x404, 0x406, 0x407, 0x408, 0x409,
                                  0x40A, 0x40C, 0x40E};
constexpr KtNat32 kFlagsCode = 0x102;
constexpr KtNat32 kPatchCodes[] = {0x10A, 0x106, 0x101, 0x102, 0x202, 0x204, 0x210, 0x218, 0x219, 0x401, 0x402};
constexpr KtNat32 kStateCodes[] = {0x10A, 0x106, 0x101, 0x102, 0x13B, 0x202, 0x204, 0x401, 0x402};
// Kept apart from kStateCodes because state_primitive adds it only when sources are in flight.
constexpr KtNat32 kSourceCode[] = {kPolySaveSource};

struct Declaration {
  const char *name;
  KtNat32 code;
  KtType type;
  KtNat32 count;
};
// One table serves both ks_rp_init_save, which declares each entry, and file_codes, which lists
// each code for the file. The counts must agree with the memcpy sizes used on these properties:
// three floats, three indices, kStateWords words and six words.
constexpr Declaration kDeclarations[] = {
    {"patch_unshot", kPolyPatchUnshot, KI_TYPE_FLOAT, 3},
    {"patch_vertices", kPolyPatchVertices, KI_TYPE_NAT32, 3},
    {"save_state", kPrimSaveState, KI_TYPE_INT32, kStateWords},
    {"save_source", kPolySaveSource, KI_TYPE_INT32, 6},
};

// Whether a code of a mesh goes into the file: the system's own codes only when
// listed, edge codes never, other codes always.
bool written(KtNat32 code) {
  bool own = false;
  const KtNat32 kind = ks_rp_prop_specifics(code, &own);
  if (kind == KI_ENTITY_EDGE) return false;
  // For example an own code 0x206 is kept and an own code 0x207 is dropped, while a foreign 0x207
  // passes without a look at the list.
  return !own || std::find(std::begin(kKeepCodes), std::end(kKeepCodes), code) != std::end(kKeepCodes);
}

// Copies the bit pattern without converting the value, so 1.0f becomes 0x3F800000 and not 1.
// Whoever reads such a word has to copy the bits back the same way.
KtInt32 bits_of(KtFloat f) {
  KtInt32 w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

/* ---- the save primitives --------------------------------------------------------------------------------- */

// Offsets of the save primitives' properties.
struct SaveLayout {
  // The offsets belong to the contents they were looked up in, so a new SaveLayout is built for
  // each primitive. The patch primitive uses unshot and corners, the state primitive state, and
  // source only when sources are in flight.
  KtInt32 verts, polys, vrefs, p_next, v_point, v_next, key, unshot, corners, state, source;
  explicit SaveLayout(KtContents *c)
      : verts(KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS)),
        polys(KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS)),
        vrefs(KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS)),
        p_next(KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT)),
        v_point(KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD)),
        v_next(KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT)),
        key(KiContentsFindOffset(c, kPolyPatch)),
        unshot(KiContentsFindOffset(c, kPolyPatchUnshot)),
        corners(KiContentsFindOffset(c, kPolyPatchVertices)),
        state(KiContentsFindOffset(c, kPrimSaveState)),
        source(KiContentsFindOffset(c, kPolySaveSource)) {}
};

// The three marker vertices at the unit points, in a ring held as the primitive's
// first vertex.
KtVert **rp_pat_prim_verts(KtPrim *prim, const SaveLayout &l, KtVert *out[3]) {
  static constexpr KtFloat kUnit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    out[i] = KiVertexCreate(prim);
    // Vertices already created are not released here; both callers destroy the whole primitive
    // when this returns null.
    if (!out[i]) return nullptr;
    std::memcpy(field<KtFloat>(out[i], l.v_point), kUnit[i], sizeof kUnit[i]);
  }
  // Links 0 to 1, 1 to 2 and 2 back to 0, before the primitive is given its first vertex.
  for (int i = 0; i < 3; ++i) set_word(out[i], l.v_next, out[(i + 1) % 3]);
  set_word(prim->properties, l.verts, out[0]);
  return out;
}

// A polygon of the save primitive over the markers, appended to its polygon ring.
KtPolygon *rp_pat_prim_poly_create(KtPrim *prim, const SaveLayout &l, KtVert *const markers[3], KtPolygon **last) {
  KtPolygon *poly = KiPolygonCreate(prim);
  if (!poly) return nullptr;
  KtVertexReference *ring = nullptr;
  for (int i = 0; i < 3; ++i) {
    KtVertexReference *node = KiVertexReferenceCreate(markers[i]);
    if (!node) {
      // The polygon has not been linked yet, so dropping it with its partial references leaves the
      // primitive's polygon ring as it was.
      if (ring) KiVertexReferenceDestroy(prim, ring, 0);
      KiPolygonDestroy(prim, poly);
      return nullptr;
    }
    ring = KiVertexReferenceAppend(ring, node);
  }
  // The polygon starts at ring->next, ring itself being what the last append returned.
  set_word(poly, l.vrefs, ring->next);
  KtPolygon *first = word<KtPolygon *>(prim->properties, l.polys);
  // The first polygon points to itself, a ring of one. Adding B to A then gives A to B to A. The
  // caller has to pass the same last pointer for every polygon of a primitive, as it is read as
  // soon as the ring is not empty.
  if (!first) {
    set_word(prim->properties, l.polys, poly);
    set_word(poly, l.p_next, poly);
  } else {
    set_word(*last, l.p_next, poly);
    set_word(poly, l.p_next, first);
  }
  *last = poly;
  return poly;
}

// The stable numbers of an entity's patches and the positions of its vertices.
struct Numbering {
  std::unordered_map<const Patch *, KtNat32> patch;
  std::unordered_map<const KtVert *, KtNat32> vertex;
  // Valid for one entity at a time: both maps are cleared first, so whatever needs the numbers of
  // an entity must run before the next call. Patches count from 1, vertices from 0, so three
  // patches get 1, 2, 3 and three vertices 0, 1, 2.
  void of(Entity *e) {
    patch.clear();
    vertex.clear();
    KtNat32 n = 0;
    for (Patch *p = e->patches; p; p = p->next) patch.emplace(p, ++n);
    const Layout &l = ks_ra_model().layout;
    KtVert *first = word<KtVert *>(e->mesh->properties, l.verts);
    n = 0;
    for (KtVert *v = first; v;) {
      vertex.emplace(v, n++);
      v = word<KtVert *>(v, l.v_next);
      // The vertices form a ring, so the walk ends on returning to the first; a null link ends it
      // too, and a mesh without vertices leaves the map empty.
      if (v == first) break;
    }
  }
  KtNat32 of_patch(const Patch *p) const {
    auto it = patch.find(p);
    // A patch that is not in this entity's list gets 0, the same as no patch.
    return it == patch.end() ? 0 : it->second;
  }
};

// The elements' patch slots hold the stable numbers while the file is written; the
// patches are put back when this goes.
class KeyedElements {
 public:
  KeyedElements() = default;
  // A copy would hold the same slots and put the patches back a second time when it goes.
  KeyedElements(const KeyedElements &) = delete;
  KeyedElements &operator=(const KeyedElements &) = delete;
  ~KeyedElements() {
    // Uses the offset stored with each polygon, because the model's layout may by now describe the
    // mesh of a later entity.
    for (const Kept &k : kept_) set_word(k.poly, k.offset, k.patch);
  }
  void key(Entity *e, const Numbering &n) {
    const Layout &l = ks_ra_model().layout;
    // A mesh without a patch slot or polygons has nothing to replace and is left untouched.
    if (l.p_patch < 0 || l.polys < 0) return;
    KtPolygon *first = word<KtPolygon *>(e->mesh->properties, l.polys);
    for (KtPolygon *p = first; p;) {
      auto *patch = word<Patch *>(p, l.p_patch);
      // The old patch is recorded before the slot is overwritten, so a slot never holds a number
      // without a record to undo it.
      kept_.push_back(Kept{p, l.p_patch, patch});
      // The slot has the size of a pointer, so the number is stored as a pointer value that must
      // not be dereferenced. Until the destructor runs, code that follows these slots as patches
      // would fail.
      set_word(p, l.p_patch, reinterpret_cast<void *>(static_cast<uintptr_t>(patch ? n.of_patch(patch) : 0)));
      p = word<KtPolygon *>(p, l.p_next);
      if (p == first) break;
    }
  }

 private:
  struct Kept {
    KtPolygon *poly;
    KtInt32 offset;
    Patch *patch;
  };
  std::vector<Kept> kept_;
};

// The patch primitive of the entity: one polygon per patch in list order, or one of
// no patch.
KtPrim *patch_primitive(Entity *e, KtContents *contents, const Numbering &n) {
  KtPrim *prim = KiPrimitiveCreate(contents, KI_PRIM_TYPE_MESH);
  if (!prim) return nullptr;
  const SaveLayout l(contents);
  KtVert *markers[3];
  if (!rp_pat_prim_verts(prim, l, markers)) {
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  KtPolygon *last = nullptr;
  // Captures last by reference, so that successive calls extend one polygon ring.
  auto polygon = [&](KtNat32 key, const KtColour &unshot, const KtNat32 corners[3]) {
    KtPolygon *poly = rp_pat_prim_poly_create(prim, l, markers, &last);
    if (!poly) return false;
    set_word(poly, l.key, reinterpret_cast<void *>(static_cast<uintptr_t>(key)));
    const KtFloat u[3] = {unshot.r, unshot.g, unshot.b};
    std::memcpy(field<KtFloat>(poly, l.unshot), u, sizeof u);
    std::memcpy(field<KtNat32>(poly, l.corners), corners, 3 * sizeof(KtNat32));
    return true;
  };
  bool ok = true;
  // An entity without patches still gets one polygon, with key 0 and zero values, so the primitive
  // is never without polygons.
  if (!e->patches) {
    const KtNat32 none[3] = {0, 0, 0};
    ok = polygon(0, KtColour{0, 0, 0}, none);
  }
  for (Patch *p = e->patches; p && ok; p = p->next) {
    KtNat32 corners[3];
    for (int i = 0; i < 3; ++i) {
      auto it = n.vertex.find(p->vertices[i]);
      // A corner outside the mesh's vertex ring has no position to write, so the whole primitive
      // is given up rather than saved with a wrong index.
      if (it == n.vertex.end()) {
        ok = false;
        break;
      }
      corners[i] = it->second;
    }
    // Testing ok first keeps a corners array that was only partly filled from being written.
    ok = ok && polygon(n.of_patch(p), p->unshot, corners);
  }
  if (!ok) {
    KiPrimitiveDestroy(prim);
    return nullptr;
  }
  return prim;
}

// The six words of a source in flight.
KtStatus source_words(const Source *src, KtInt32 w[6]) {
  // Word 0 is 0 for a patch source and 1 for the others, words 1 to 3 hold the unshot colour as
  // float bits, word 4 the patch number or source index, and word 5 the entity position. Words
  // that a kind does not set stay 0.
  std::memset(w, 0, 6 * sizeof(KtInt32));
  if (src->kind == kSourcePatch) {
    const PatchSourceData &d = *static_cast<const PatchSourceData *>(src->data);
    if (!d.patch || !d.patch->entity) return kRefused;
    // The number is counted again here because Numbering holds only the entity it was last run on.
    // If the patch is third in its list, n becomes 3 and agrees with the key in the patch
    // primitive; 0 means it was not found.
    KtNat32 n = 0, k = 0;
    for (Patch *p = d.patch->entity->patches; p; p = p->next) {
      ++k;
      if (p == d.patch) n = k;
    }
    const KtNat32 at = ks_rp_entity_position(d.patch->entity);
    // ks_rp_entity_position returns the length of the list for an entity it does not find, which
    // this comparison catches.
    if (!n || at >= ks_ra_model().entity_count) return kRefused;
    w[1] = bits_of(d.unshot.r), w[2] = bits_of(d.unshot.g), w[3] = bits_of(d.unshot.b);
    w[4] = static_cast<KtInt32>(n);
    w[5] = static_cast<KtInt32>(at);
    return 0;
  }
  w[0] = 1;
  // Other kinds leave the colour words at 0 and are identified by their index alone.
  if (is_area_kind(src->kind)) {
    const AreaSourceData &d = *static_cast<const AreaSourceData *>(src->data);
    w[1] = bits_of(d.unshot.r), w[2] = bits_of(d.unshot.g), w[3] = bits_of(d.unshot.b);
  }
  KtNat32 index = 0;
  if (const KtStatus st = ks_rp_src_index(src, &index)) return st;
  w[4] = static_cast<KtInt32>(index);
  return 0;
}

// The state primitive: one polygon per source in flight, or one without sources.
KtStatus state_primitive(State &s, KtPrim **out) {
  *out = nullptr;
  const Source *group = ks_ra_sources().in_flight;
  KtContents *contents = KiContentsMatch(std::size(kStateCodes), kStateCodes);
  // The source property is added to the contents only when there is a source to fill it.
  if (contents && group) contents = KiContentsUnion(contents, 1, kSourceCode);
  if (!contents) return kRefused;
  KtPrim *prim = KiPrimitiveCreate(contents, KI_PRIM_TYPE_MESH);
  if (!prim) return kRefused;
  const SaveLayout l(contents);
  KtVert *markers[3];
  KtPolygon *last = nullptr;
  KtStatus st = rp_pat_prim_verts(prim, l, markers) ? 0 : kRefused;
  // Without sources a single bare polygon is made, so here too the primitive has at least one.
  if (!st && !group && !rp_pat_prim_poly_create(prim, l, markers, &last)) st = kRefused;
  for (const Source *src = group; src && !st; src = src->next) {
    KtInt32 w[6];
    st = source_words(src, w);
    if (st) break;
    KtPolygon *poly = rp_pat_prim_poly_create(prim, l, markers, &last);
    if (!poly) {
      st = kRefused;
      break;
    }
    std::memcpy(field<KtInt32>(poly, l.source), w, sizeof w);
  }
  KtInt32 block[kStateWords];
  if (!st) st = ks_rp_save_state_block(s, block);
  if (!st) std::memcpy(field<KtInt32>(prim->properties, l.state), block, sizeof block);
  // Every failure after the creation ends here: the primitive is destroyed and *out stays null, so
  // the caller has nothing to release.
  if (st) {
    KiPrimitiveDestroy(prim);
    return st;
  }
  *out = prim;
  return 0;
}

// The codes of the file: every code of the entity meshes and the save primitives that
// a file keeps, in kind and index order, and the flag word last.
bool file_codes(std::vector<KtNat32> &codes) {
  auto take = [&](KtContents *c) {
    KtNat32 count = 0, *list = nullptr;
    if (KiPropertiesMatch(c, &count, &list) != 0) return false;
    for (KtNat32 i = 0; i < count; ++i)
      if (written(list[i])) codes.push_back(list[i]);
    return true;
  };
  for (Entity *e = entity_list(); e; e = e->next)
    if (!take(KiPrimitiveGetContents(e->mesh))) return false;
  // The save primitives are not asked for their contents; their own codes come from the table and
  // the patch slot's code is added by hand.
  for (const Declaration &d : kDeclarations) codes.push_back(d.code);
  codes.push_back(kPolyPatch);
  // unique removes only neighbouring duplicates, so the sort has to come first; meshes sharing a
  // code then list it once.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  // Added after the sort, which would otherwise place 0x102 ahead of codes such as 0x106.
  codes.push_back(kFlagsCode);
  return true;
}

// Sets the mesh module's keys control for a scope and puts the one before back.
class MeshKeys {
 public:
  MeshKeys() {
    _data was = ki::data_none();
    // If the control cannot be read there is no earlier value to return to, so it is neither set
    // nor restored.
    had_ = KiControlGet(KI_CTL_MESH_KEYS, &was) == 0;
    before_ = had_ ? was.value.boolean : 0;
    _data on = ki::data_bool(1);
    if (had_) KiControlSet(KI_CTL_MESH_KEYS, &on);
  }
  ~MeshKeys() {
    _data back = ki::data_bool(before_);
    if (had_) KiControlSet(KI_CTL_MESH_KEYS, &back);
  }
  MeshKeys(const MeshKeys &) = delete;
  MeshKeys &operator=(const MeshKeys &) = delete;

 private:
  bool had_ = false;
  KtBoolean before_ = 0;
};

}  // namespace

Store &ks_rp_store() { return g_store; }

// Counts from 0. In a list of three, the second entity gives 1, while null or an entity not in the
// list gives 3.
KtNat32 ks_rp_entity_position(const Entity *e) {
  KtNat32 n = 0;
  for (Entity *x = entity_list(); x && x != e; x = x->next) ++n;
  return n;
}

KtStatus ks_rp_save_state_block(State &s, KtInt32 w[kStateWords]) {
  // Words not assigned below, such as 20, 21, 29 to 33 and 42, are written as 0. The word
  // positions are the file's format, and the highest one used is 66.
  std::memset(w, 0, kStateWords * sizeof(KtInt32));
  _data units = ki::data_none();
  if (KiControlGet(KI_CONTROL_UNITS, &units) != 0) return kRefused;
  const Model &m = ks_ra_model();
  const Sources &q = ks_ra_sources();
  const KtRadiosityRefinement *d = s.default_criteria;
  KtNat32 in_flight = 0;
  for (const Source *x = q.in_flight; x; x = x->next) ++in_flight;
  // With sources in flight the position comes from the sources' resume entity, otherwise from the
  // model's. When neither applies it stays 0.
  KtNat32 resume = 0;
  if (in_flight)
    resume = ks_rp_entity_position(q.resume_entity);  // the entity count when none is left
  else if (m.resume)
    resume = ks_rp_entity_position(m.resume);
  // 4 means no global criteria, 3 criteria that leave receiving unset, 1 receiving set and on, 2
  // set and off.
  KtNat32 global = 4;
  if (const KtRadiosityRefinement *g = s.global_criteria)
    global = !(g->setbits & kSetReceive) ? 3 : (g->bits & kBitReceive) ? 1 : 2;
  auto i = [](KtNat32 v) { return static_cast<KtInt32>(v); };
  w[0] = i(kSaveVersion);
  w[1] = i(in_flight);
  w[2] = i(resume);
  w[3] = i(s.sources_shot);
  w[4] = i(m.meshing_pass == 6 ? s.steps_all_primaries : 0);
  w[5] = i(d->bits);
  w[6] = i(s.step_count);
  w[7] = i(d->setbits);
  w[8] = i(s.sources_per_step);
  w[9] = i(global);
  w[10] = i(m.interrupted_process);
  w[11] = i(d->max_elts);
  w[12] = i(d->min_samples);
  w[13] = i(d->max_samples);
  w[14] = i(d->quality);
  w[15] = i(m.visibility_rays);
  w[16] = i(s.view_dependent);
  w[17] = i(s.shadows);
  w[18] = i(s.ambient);
  w[19] = i(s.highlight_flags);
  w[22] = i(s.midpoints);
  w[23] = i(s.percent_mode);
  // The adaptive bit gets a word of its own although word 5 already carries all the bits; word 48
  // does the same for the keep-edges bit.
  w[24] = i(d->bits & kBitAdaptive ? 1 : 0);
  w[25] = i(s.max_includes_emitters);
  w[26] = i(units.value.enumeration);
  w[27] = i(d->ff_accu);
  w[28] = i(s.flags);
  // The stats are narrowed to float to fit one word, and they are spread out: stats 0 goes to word
  // 34, 2 to word 38 and 1 to word 64.
  w[34] = bits_of(static_cast<KtFloat>(q.stats[0]));
  w[35] = bits_of(s.initial_unshot);
  w[36] = bits_of(s.percent_done);
  w[37] = bits_of(s.shot_energy);
  w[38] = bits_of(static_cast<KtFloat>(q.stats[2]));
  w[39] = bits_of(s.cutoff);
  w[40] = bits_of(s.convergence);
  w[41] = bits_of(s.ratio);
  // Stored as a percentage, so an accuracy of 0.05 is written as 5; a reader has to divide by 100.
  w[43] = bits_of(d->mesh_accu * 100.0f);
  w[44] = bits_of(d->min_area);
  w[45] = bits_of(d->max_area);
  w[46] = bits_of(static_cast<KtFloat>(m.interrupted_percentage));
  w[47] = bits_of(s.threshold);
  w[48] = i(d->bits & kBitKeepEdges ? 1 : 0);
  w[49] = bits_of(d->max_elt_area);
  w[50] = i(m.meshing_pass);
  w[51] = i(s.progress_step);
  w[52] = bits_of(d->min_pat_area);
  w[53] = bits_of(s.highlight_colour.r);
  w[54] = bits_of(s.highlight_colour.g);
  w[55] = bits_of(s.highlight_colour.b);
  // Fills words 56 to 61.
  for (int k = 0; k < 6; ++k) w[56 + k] = bits_of(s.bounds[k]);
  w[64] = bits_of(static_cast<KtFloat>(q.stats[1]));
  w[65] = bits_of(s.time_limit);
  w[66] = bits_of(static_cast<KtFloat>(s.accumulated_time));
  return 0;
}

// A second call without ks_rp_term_save in between returns kBad. Each property must come back with
// exactly the code asked for, and save_ready is set only once all of them have.
KtStatus ks_rp_init_save(State &) {
  if (g_store.save_ready) return kBad;
  for (const Declaration &d : kDeclarations)
    if (ks_rp_declare_property(d.name, d.code, d.type, d.count) != d.code) return kRefused;
  g_store.save_ready = true;
  return 0;
}

// Afterwards KiRadiositySave returns kBad until ks_rp_init_save has run again.
KtStatus ks_rp_term_save(State &) {
  if (!g_store.save_ready) return kBad;
  g_store.save_ready = false;
  g_store.stream_declared = false;
  g_store.element_declared = false;
  g_store.current = nullptr;
  return 0;
}

}  // namespace rp

// Builds a patch primitive for each entity and one state primitive, passes them with the entity
// meshes to the save hook, then restores the elements and frees what it made. Two entities give
// five primitives in this order: mesh, patches, mesh, patches, state.
KI_API KtStatus KiRadiositySave(void) {
  using namespace rp;
  State *s = ks_ra_state();
  if (!s || !g_store.save_ready) return kBad;
  auto save = ki::callback<KtMeshSaveFunc>(KI_CB_MESH_SAVE);
  if (!save) return kBad;
  KtContents *patch_contents = KiContentsMatch(std::size(kPatchCodes), kPatchCodes);
  std::vector<KtNat32> codes;
  if (!patch_contents || !file_codes(codes)) return kRefused;

  // ring refers to everything passed to the hook, including meshes that belong to the entities;
  // made refers only to primitives created here, so the two can be released differently.
  _pref *ring = nullptr, *made = nullptr;  // the file's primitives; the primitives made for it
  auto add = [](_pref *&list, KtPrim *p) {
    _pref *node = KiPrimitiveReferenceCreate(p);
    if (!node) return false;
    list = KiPrimitiveReferenceAppend(list, node);
    return true;
  };
  KtStatus st = 0;
  {
    // The block ends before the lists are destroyed, so the patch slots are restored while the
    // meshes are untouched, on failure as well as on success.
    KeyedElements keyed;
    Numbering numbers;
    for (Entity *e = entity_list(); e && !st; e = e->next) {
      // Numbering and KeyedElements both read the layout held in the model, so this has to come
      // before them for each mesh.
      ks_ra_prim_get_offset(e->mesh);
      numbers.of(e);
      KtPrim *patches = patch_primitive(e, patch_contents, numbers);
      if (!patches) {
        st = kRefused;
        break;
      }
      // Entering made first means a later failure still releases the primitive through that list.
      // Only when this step itself fails must it be destroyed directly.
      if (!add(made, patches)) {
        KiPrimitiveDestroy(patches);
        st = kRefused;
        break;
      }
      if (!add(ring, e->mesh) || !add(ring, patches)) st = kRefused;
      // Has to happen in this pass, as numbers is refilled for the next entity.
      keyed.key(e, numbers);
    }
    KtPrim *state = nullptr;
    if (!st) st = state_primitive(*s, &state);
    if (!st && !add(made, state)) {
      KiPrimitiveDestroy(state);
      st = kRefused;
    }
    if (!st && !add(ring, state)) st = kRefused;
    if (!st) {
      // The keys control is on only during the hook's call and is put back at the end of this
      // block.
      MeshKeys keys;
      st = save(ring, static_cast<KtNat32>(codes.size()), codes.data());
    }
  }
  // The 0 releases the references alone, leaving the entity meshes alive; the 1 for made destroys
  // the primitives too.
  KtStatus freed = ring ? KiPrimitiveReferenceDestroy(ring, 0) : 0;
  freed = made ? KiPrimitiveReferenceDestroy(made, 1) : freed;
  // An error from building or writing takes precedence over one from the cleanup.
  return st ? st : freed;
}
