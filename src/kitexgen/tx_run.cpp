// A conversion run: which primitives of the scene are converted and in which order,
// their orientations, the swap of a primitive for its textured copies, and the undo
// that puts the scene back.

#include <cmath>

#include "kishader.h"
#include "ki_material.h"
#include "kishaddb.h"
#include "tx_internal.h"

namespace tx {
namespace {

constexpr KtNat32 kReplace = 0x660004u;
constexpr KtNat32 kAdd = 0x660005u;
constexpr KtNat32 kRenderExpansion = 2;

KtPrim *prim_of(_pref *r) { return static_cast<KtPrim *>(r->datum); }
KtNat32 type_of(KtPrim *p) { return KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK; }

bool same_orientation(const KtFloat *a, const KtFloat *b) {
  const double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
  return std::fabs(1.0 - d) < kSameNormal;
}

const KtFloat *plane_of(KtPrim *p, KtPolygon *poly) {
  _data d = ki::data_none();
  if (KI_FAILED(KiPolygonGetProperty(p, poly, KI_POLY_PROPERTY_PLANE, &d))) return nullptr;
  return static_cast<const KtFloat *>(d.value.ptr);
}

// The distinct polygon normals of the primitive (of its expansion when it carries a
// transform, which then stays in the record for the conversion).
bool collect_orientations(Vars &v, KtPrim *prim) {
  release_expansion(v);
  v.orientations.clear();
  v.orientation_count = 1;
  KtPrim *source = prim;
  if (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_TRANSFORMED) {
    v.expansion = KiPrimitiveExpand(prim, nullptr, kRenderExpansion);
    source = v.expansion && v.expansion->next ? prim_of(v.expansion->next) : nullptr;
    if (!source) {
      release_expansion(v);
      return false;
    }
  }
  if (KiContentsFindOffset(source->contents, KI_POLY_PROPERTY_NEXT) < 0) return true;
  KtPolygon *head = prim_ptr<KtPolygon>(source, KI_PRIM_PROPERTY_POLYS);
  for (KtPolygon *p = head; p;) {
    if (const KtFloat *n = plane_of(source, p)) {
      bool known = false;
      for (KtNat32 i = 0; i < v.orientations.count && !known; ++i)
        known = same_orientation(v.orientations.items[i].normal, n);
      if (!known && !v.orientations.push(Orientation{{n[0], n[1], n[2]}, p})) {
        release_expansion(v);
        return false;
      }
    }
    p = poly_next(source, p);
    if (p == head) break;
  }
  if (v.orientations.count > 1) v.orientation_count = v.orientations.count;
  return true;
}

// ks_tx_process_this_pref
bool is_candidate(Vars &v, _pref *ref) {
  KtPrim *prim = prim_of(ref);
  if (!prim) return false;
  KtTexGenPrimState *state = nullptr;
  if (!state_of(v, prim, &state)) {
    const KtNat32 type = type_of(prim);
    return (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH) && collect_orientations(v, prim);
  }
  if (!state) return false;
  if (state->state == KI_TEXGEN_STATE_SKIP || state->state == KI_TEXGEN_STATE_REPLACED ||
      state->state == KI_TEXGEN_STATE_ADDED)
    return false;
  // Each candidate has orientations of its own.
  return collect_orientations(v, prim);
}

// A material showing the record's file name without further lighting; false when
// it could not be attached.
bool attach_material(Vars &v, KtPrim *t) {
  KtShader *reflectance = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant");
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  KtMaterial *m = KiMaterialCreate();
  _data name = ki::data_string(v.file_name);
  const bool ok = reflectance && colour && m && KiShaderSetArg(colour, "file name", &name) == 0 &&
                  KiMaterialSetShader(m, reflectance) == 0 && KiMaterialSetShader(m, colour) == 0 &&
                  KiPrimitiveSetMaterial(t, m) == 0;
  if (ok) KiPrimitiveSetTextureSpace(t, nullptr);  // the vertices carry the coordinates
  // The material and the primitive hold what they need.
  if (reflectance) KiShaderDestroy(reflectance);
  if (colour) KiShaderDestroy(colour);
  if (m) KiMaterialDestroy(m);
  return ok;
}

// Contents with the state property and vertex texture coordinates, and the
// coordinates from the frame.
KtStatus lay_texture(Vars &v, KtPrim *t, const Frame &f) {
  const KtNat32 codes[] = {v.state_code, KI_VERT_PROPERTY_TEXCOORDS};
  KtContents *c = KiContentsUnion(t->contents, 2, codes);
  if (!c) return kNoMemory;
  KtStatus s = KiPrimitiveSetContents(t, c);
  if (KI_FAILED(s)) return s;
  s |= KiPrimitiveResetProperty(t, KI_PRIM_PROPERTY_BOUNDS);
  return s | set_vert_texture_coords(f, t);
}

// Gives a textured primitive the state property and texture coordinates.
KtStatus extend(Vars &v, KtPrim *t, KtTexGenPrimState *record, const Frame &f) {
  KtStatus s = lay_texture(v, t, f);
  if (KI_FAILED(s)) return s;
  _data d = ki::data_ptr(&record);
  return s | KiPrimitiveSetProperty(t, v.state_code, &d);
}

KtTexGenPrimState *new_record(Vars &v, KtNat32 state) {
  auto *r = static_cast<KtTexGenPrimState *>(KiFreeListAllocate(v.states));
  if (r) *r = KtTexGenPrimState{nullptr, state};
  return r;
}

// ks_tx_swap_prim_for_textured. *taken tells whether the textured primitive went
// into the scene (else the caller destroys it).
KtStatus swap(Vars &v, _pref *ref, KtNat32 mode, KtPrim *t, const Frame &f, bool *taken) {
  *taken = false;
  if (mode == kAdd) {
    KtTexGenPrimState *r = new_record(v, KI_TEXGEN_STATE_ADDED);
    if (!r) return kNoMemory;
    KtStatus s = extend(v, t, r, f);
    _pref *node = KI_FAILED(s) ? nullptr : KiPrimitiveReferenceCreate(t);
    if (!node) {
      KiFreeListDeallocate(v.states, r);
      return KI_FAILED(s) ? s : kNoMemory;
    }
    v.list = KiPrimitiveReferenceAppend(v.list, node);
    *taken = true;
    if (!attach_material(v, t)) s |= KI_STATUS_WARNING;
    return s;
  }
  if (mode != kReplace) return kError;
  KtTexGenPrimState *r = nullptr;
  KtStatus s = 0;
  if (!state_of(v, t, &r)) {
    r = new_record(v, KI_TEXGEN_STATE_DONE);
    if (!r) return kNoMemory;
    s = extend(v, t, r, f);
    if (KI_FAILED(s)) {
      KiFreeListDeallocate(v.states, r);
      return s;
    }
  } else {
    // Inherited from its source: the source's record decides.
    KtTexGenPrimState *own = nullptr;
    state_of(v, prim_of(ref), &own);
    if (!own) return kError;
    if (own->state == KI_TEXGEN_STATE_SKIP || own->state == KI_TEXGEN_STATE_REPLACED) return 0;
    if (own->state == KI_TEXGEN_STATE_DONE) return kError;
    if (own->state == KI_TEXGEN_STATE_RETRY) own->state = KI_TEXGEN_STATE_DONE;
    // The image was made with this frame.
    s |= lay_texture(v, t, f);
    if (KI_FAILED(s)) return s;
    if (KtPrim *original = own->replaced) {
      // The reference holds an earlier textured copy whose material could not be
      // attached: the new copy takes its place and the primitive it replaced, so
      // that an undo still puts that primitive back.
      r = new_record(v, KI_TEXGEN_STATE_DONE);
      if (!r) return kNoMemory;
      _data d = ki::data_ptr(&r);
      s |= KiPrimitiveSetProperty(t, v.state_code, &d);
      KtPrim *failed = prim_of(ref);
      ref->datum = t;
      *taken = true;
      KiFreeListDeallocate(v.states, own);
      s |= KiPrimitiveDestroy(failed);
      r->replaced = v.destroy_replaced ? nullptr : original;
      if (v.destroy_replaced) s |= KiPrimitiveDestroy(original);
      const bool attached = attach_material(v, t);
      r->state = !attached ? KI_TEXGEN_STATE_RETRY
                           : v.destroy_replaced ? KI_TEXGEN_STATE_DONE : KI_TEXGEN_STATE_REPLACED;
      return s;
    }
    r = own;
  }
  KtPrim *replaced = prim_of(ref);
  ref->datum = t;
  *taken = true;
  if (v.destroy_replaced) {
    r->replaced = nullptr;
    release_expansion(v);  // it may hold parts of the replaced primitive
    s |= KiPrimitiveDestroy(replaced);
  } else {
    r->replaced = replaced;
  }
  const bool attached = attach_material(v, t);
  r->state = !attached ? KI_TEXGEN_STATE_RETRY : v.destroy_replaced ? KI_TEXGEN_STATE_DONE : KI_TEXGEN_STATE_REPLACED;
  return s;
}

// Keeps the polygons of the copy that face the normal; answers the last one kept.
KtPolygon *keep_facing(KtPrim *c, const KtFloat *normal) {
  Array<KtPolygon *> all;
  KtPolygon *head = prim_ptr<KtPolygon>(c, KI_PRIM_PROPERTY_POLYS);
  for (KtPolygon *p = head; p;) {
    if (!all.push(p)) {
      all.release();
      return nullptr;
    }
    p = poly_next(c, p);
    if (p == head) break;
  }
  Array<KtPolygon *> kept;
  bool ok = true;
  for (KtNat32 i = 0; i < all.count && ok; ++i) {
    const KtFloat *n = plane_of(c, all.items[i]);
    if (n && same_orientation(n, normal)) ok = kept.push(all.items[i]);
  }
  KtPolygon *last = ok && kept.count ? kept.items[kept.count - 1] : nullptr;
  if (last) {
    const bool has_prev = KiContentsFindOffset(c->contents, KI_POLY_PROPERTY_PREV) >= 0;
    for (KtNat32 i = 0; i < kept.count; ++i) {
      KtPolygon *next = kept.items[(i + 1) % kept.count];
      _data d = ki::data_ptr(&next);
      KiPolygonSetProperty(c, kept.items[i], KI_POLY_PROPERTY_NEXT, &d);
      if (has_prev) {
        KtPolygon *self = kept.items[i];
        _data p = ki::data_ptr(&self);
        KiPolygonSetProperty(c, next, KI_POLY_PROPERTY_PREV, &p);
      }
    }
    KtPolygon *new_head = head;
    for (KtNat32 i = 0, j = 0; i < all.count; ++i) {
      if (j < kept.count && kept.items[j] == all.items[i]) {
        ++j;
        continue;
      }
      if (all.items[i] == head) new_head = last;
      KiPolygonDestroy(c, all.items[i]);
    }
    _data d = ki::data_ptr(&new_head);
    KiPrimitiveSetProperty(c, KI_PRIM_PROPERTY_POLYS, &d);
    KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_NPOLYS);
    if (KiContentsFindOffset(c->contents, KI_PRIM_PROPERTY_EDGES) >= 0)
      KiPrimitiveResetProperty(c, KI_PRIM_PROPERTY_EDGES);
  }
  all.release();
  kept.release();
  return last;
}

void forget_textured(Vars &v, bool destroy) {
  if (destroy)
    for (KtNat32 i = 0; i < v.textured.count; ++i) KiPrimitiveDestroy(v.textured.items[i]);
  v.textured.release();
}

// One textured primitive per orientation, all swapped in only when every face rendered.
KtStatus convert_faces(Vars &v, _pref *ref, KtPrim *source) {
  forget_textured(v, false);
  Array<char *> names;
  Array<Frame> frames;
  auto clean_up = [&](KtStatus s) {
    forget_textured(v, true);
    for (KtNat32 i = 0; i < names.count; ++i) replace_string(&names.items[i], nullptr);
    names.release();
    frames.release();
    release_expansion(v);
    return s;
  };
  for (KtNat32 i = 0; i < v.orientations.count; ++i) {
    KtPrim *c = KiPrimitiveCopy(source, nullptr);
    if (!c) return clean_up(kNoMemory);
    KtPolygon *last = keep_facing(c, v.orientations.items[i].normal);
    KtPrim *t = nullptr;
    Edge e{};
    KtNat32 n = 0;
    KtStatus s = last ? generate_new_prim(v, c, &t, &e, &n) : kNoMemory;
    Frame f{};
    if (!KI_FAILED(s)) s |= generate_prim_bounds(c, last, t, e, n, v, &f);
    KtNat32 state = KI_TEXGEN_STATE_DONE;
    if (!KI_FAILED(s)) s |= render_to_file(v, ref, f, &state);
    KiPrimitiveDestroy(c);
    char *name = nullptr;
    const bool kept = !KI_FAILED(s) && state == KI_TEXGEN_STATE_DONE && replace_string(&name, v.file_name) &&
                      names.push(name) && frames.push(f) && v.textured.push(t);
    if (!kept) {
      if (t && (v.textured.count == 0 || v.textured.items[v.textured.count - 1] != t)) KiPrimitiveDestroy(t);
      if (name && (names.count == 0 || names.items[names.count - 1] != name)) replace_string(&name, nullptr);
      if (KI_FAILED(s)) return clean_up(s);
      // A face refused: none of this primitive's faces is swapped in.
      return clean_up(state == KI_TEXGEN_STATE_DONE ? kNoMemory : 0);
    }
  }
  KtStatus s = 0;
  for (KtNat32 i = 0; i < v.textured.count; ++i) {
    replace_string(&v.file_name, names.items[i]);
    bool taken = false;
    s |= swap(v, ref, i == 0 ? kReplace : kAdd, v.textured.items[i], frames.items[i], &taken);
    if (!taken) {
      KiPrimitiveDestroy(v.textured.items[i]);
      v.textured.items[i] = nullptr;
    }
  }
  // What is in the scene stays there; the array only remembers it until the next undo.
  for (KtNat32 i = 0; i < names.count; ++i) replace_string(&names.items[i], nullptr);
  names.release();
  frames.release();
  release_expansion(v);
  return s;
}

// ks_tx_generate_output_prim_simple
KtStatus convert(Vars &v, _pref *ref) {
  KtPrim *source = prim_of(ref);
  if (v.expansion) {
    source = prim_of(v.expansion->next);
    KiPrimitiveSetFlags(source, KiPrimitiveGetFlags(source) & ~KI_PRIM_FLAG_TEMPORARY);
    v.expanded_source = source;
  }
  if (v.orientations.count > 1) return convert_faces(v, ref, source);
  KtPrim *t = nullptr;
  Edge e{};
  KtNat32 n = 0;
  KtStatus s = generate_new_prim(v, source, &t, &e, &n);
  Frame f{};
  if (!KI_FAILED(s)) s |= generate_prim_bounds(source, nullptr, t, e, n, v, &f);
  KtNat32 state = KI_TEXGEN_STATE_DONE;
  if (!KI_FAILED(s)) s |= render_to_file(v, ref, f, &state);
  bool taken = false;
  if (!KI_FAILED(s) && state == KI_TEXGEN_STATE_DONE) s |= swap(v, ref, kReplace, t, f, &taken);
  if (!taken && t) KiPrimitiveDestroy(t);
  release_expansion(v);
  return s;
}

KtBoolean counts_reached(const Vars &v) { return v.maximum_count != 0 && v.converted >= v.maximum_count; }

double volume_of(KtPrim *p) {
  KtFloat b[6];
  if (!p || KI_FAILED(KiPrimitiveGetBounds(p, b))) return 0;
  double volume = 1;
  for (int i = 0; i < 3; ++i) {
    const double extent = double(b[2 * i + 1]) - b[2 * i];
    volume *= extent == 0 ? 1 : extent;
  }
  return volume;
}

// The references from the first to the list's own node: what the swaps append comes
// after that node and is not walked.
KtStatus walk_in_order(Vars &v, _pref *last) {
  for (_pref *r = last->next;; r = r->next) {
    const bool end = r == last;
    if (is_candidate(v, r)) {
      const KtStatus s = convert(v, r);
      if (KI_FAILED(s)) return s;
      ++v.converted;
      if (counts_reached(v)) return s;
    }
    if (end) return 0;
  }
}

KtStatus walk_largest_first(Vars &v, _pref *last) {
  _pref *const first = last->next;
  KtNat32 n = 0;
  for (_pref *r = first;; r = r->next) {
    ++n;
    if (r == last) break;
  }
  Array<_pref *> chosen;
  KtStatus s = 0;
  for (KtNat32 round = 0; round < 2 * n; ++round) {
    _pref *pick = nullptr;
    double best = 0;
    for (_pref *r = first;; r = r->next) {
      bool taken = false;
      for (KtNat32 i = 0; i < chosen.count && !taken; ++i) taken = chosen.items[i] == r;
      const double volume = taken ? 0 : volume_of(prim_of(r));
      if (volume > 0 && volume <= kMaximumVolume && volume > best) best = volume, pick = r;
      if (r == last) break;
    }
    if (!pick) break;
    if (!chosen.push(pick)) {
      s = kNoMemory;
      break;
    }
    if (is_candidate(v, pick)) {
      const KtStatus c = convert(v, pick);
      if (KI_FAILED(c)) {
        s = c;
        break;
      }
      ++v.converted;
      if (counts_reached(v)) break;
    }
  }
  chosen.release();
  return s;
}

// Takes the reference out of the list ring; answers the list (its predecessor when
// the reference was the list's own node, null when it was the only one).
_pref *unlink(_pref *list, _pref *node) {
  _pref *before = node;
  while (before->next != node) before = before->next;
  if (before == node) return nullptr;
  before->next = node->next;
  node->next = node;
  return node == list ? before : list;
}

// ks_tx_prim_undo_texgen
KtStatus undo_one(Vars &v, _pref *node, _pref **list) {
  KtPrim *t = prim_of(node);
  KtTexGenPrimState *r = nullptr;
  if (!state_of(v, t, &r) || !r) return 0;
  // A swap whose material could not be attached still holds what it replaced.
  const bool restorable = r->state == KI_TEXGEN_STATE_REPLACED || r->state == KI_TEXGEN_STATE_ADDED ||
                          (r->state == KI_TEXGEN_STATE_RETRY && r->replaced);
  if (!restorable) {
    ++v.undo_refusals;
    return 0;
  }
  if (KtPrim *replaced = r->replaced) {
    node->datum = replaced;
    *r = KtTexGenPrimState{nullptr, KI_TEXGEN_STATE_DONE};
    // The record goes back unless the restored primitive carries it too (a textured
    // primitive converted again shares its source's record).
    KtTexGenPrimState *kept = nullptr;
    if (!state_of(v, replaced, &kept) || kept != r) KiFreeListDeallocate(v.states, r);
    return KiPrimitiveDestroy(t);  // with its material and the material's shaders
  }
  *list = unlink(*list, node);
  const KtStatus s = KiPrimitiveReferenceDestroy(node, 1);
  KiFreeListDeallocate(v.states, r);
  return s;
}

}  // namespace

void release_expansion(Vars &v) {
  if (v.expanded_source)
    KiPrimitiveSetFlags(v.expanded_source, KiPrimitiveGetFlags(v.expanded_source) | KI_PRIM_FLAG_TEMPORARY);
  v.expanded_source = nullptr;
  if (v.expansion) KiPrimitiveReferenceContract(v.expansion);
  v.expansion = nullptr;
}

KtStatus execute_run(Vars &v) {
  _pref *list = KiPrimitiveListGet();
  if (!list) return kError;
  if (!v.driver) return ki::diagnostic(KI_STATUS_ERROR, kDiagNoDriver, KI_MODULE_TEXGEN), kError;
  if (counts_reached(v)) return 0;
  v.list = list;
  KtStatus s = v.list_order || v.maximum_count == 0 ? walk_in_order(v, list) : walk_largest_first(v, list);
  release_expansion(v);
  v.orientations.release();
  const KtStatus published = KiPrimitiveListSet(v.list);
  v.list = nullptr;
  return KI_FAILED(s) ? s : (s | published);
}

KtStatus execute_undo(Vars &v) {
  _pref *list = KiPrimitiveListGet();
  if (!list) return kError;
  KtStatus s = 0;
  // Every reference once, from the first to the list's own node.
  for (_pref *node = list->next; node;) {
    _pref *next = node->next;
    const bool last = node == list;
    s |= undo_one(v, node, &list);
    if (KI_FAILED(s) || last || !list) break;
    node = next;
  }
  if (!KI_FAILED(s) && v.destroy_replaced)
    s |= ki::diagnostic(KI_STATUS_WARNING, kDiagUndoDestroyed, KI_MODULE_TEXGEN);
  if (v.undo_refusals) ki::diagnostic(KI_STATUS_WARNING, kDiagUndoRefused, KI_MODULE_TEXGEN, v.undo_refusals);
  s |= KiFreeListPurge(v.states);
  v.file_counter = v.converted = v.undo_refusals = 0;
  replace_string(&v.file_name, nullptr);
  forget_textured(v, false);
  return s | KiPrimitiveListSet(list);
}

}  // namespace tx
