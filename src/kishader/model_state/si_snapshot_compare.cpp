// Model-state comparisons: materials (changed or not, which shader slots, which
// reflectance classes and ray kinds their reflectance shaders use differently), the
// child-shader containers of stored materials, the background's shader-state trees and
// the primitives of the geometry class; and the default data methods of reflectance
// classes that the reflectance comparison records with.

#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "kixform.h"
#include "model_state/si_model_state.h"

namespace {

constexpr KtStatus kBad = si::kMsBad;
constexpr KtStatus kNoMemory = si::kMsNoMemory;

// Absolute bound shared by the numeric comparisons here, not scaled to the size of the values. The
// tests use >=, so a gap of 0.00005 counts as equal and one of 0.001 as a difference.
constexpr double kTolerance = 1e-4;

// The answer starts at 0, so a comparison that fails without writing one reports no difference.
// Callers have to look at the returned status as well to tell "equal" from "could not compare".
KtStatus shader_pair(KtShader *a, KtShader *b, bool *differ) {
  KtNat32 out = 0;
  const KtStatus s = KiShaderCompare(a, b, &out, nullptr);
  *differ = out != 0;
  return s;
}

// A list handle names the last node of a circular list, so the walk starts at list->next and ends
// after the handle itself: with A -> B -> C -> A and the handle on C, it visits A, B, C. A null
// handle is the empty list. The first nonzero value from f stops the walk and is returned; it need
// not be an error, since callers also use it to say "found".
template <typename F>
KtStatus each_node(KtGenericReference list, F f) {
  if (!list) return 0;
  KtGenericReference n = list->next;
  for (;;) {
    if (KtStatus s = f(n->datum)) return s;
    if (n == list) return 0;
    n = n->next;
  }
}

KtNat32 ring_length(KtGenericReference list) {
  KtNat32 n = 0;
  // The comma expression counts the node and then yields 0, which keeps the walk going to the end.
  each_node(list, [&](void *) -> KtStatus { return ++n, 0; });
  return n;
}

/* ---- slot shaders -------------------------------------------------------------------------- */

KtStatus si_material_shaders_compare(KtMaterial *l, KtMaterial *r, KtNat32 *bits) {
  // Two absent materials are equal in all slots; one absent material differs in all of them. Past
  // this point the mask starts full and a bit is cleared only once its slot is shown to be equal,
  // so an early return on failure leaves the failing slot and those not yet visited marked as
  // different.
  if (!l || !r) {
    *bits = !l && !r ? 0 : KI_MODEL_STATE_SLOT_ALL;
    return 0;
  }
  *bits = KI_MODEL_STATE_SLOT_ALL;
  struct Slot {
    KtNat32 class_id;
    KtNat32 bit;
  };
  // The order of this table is the order of examination, not the order of the bits. It matters on
  // failure: if the displacement pair fails, colour and transparency have been settled, while 0x2,
  // 0x10 and 0x8 are still set.
  constexpr Slot kOrder[] = {{KI_SHADER_CLASS_COLOUR, 0x4u},       {KI_SHADER_CLASS_TRANSPARENCY, 0x1u},
                             {KI_SHADER_CLASS_DISPLACEMENT, 0x2u}, {KI_SHADER_CLASS_REFLECTANCE, 0x10u},
                             {KI_SHADER_CLASS_TEXTURE_SPACE, 0x8u}};
  for (const Slot &slot : kOrder) {
    // The texture space is not fetched by class like the other shaders; it has a getter of its
    // own.
    KtShader *a = slot.class_id == KI_SHADER_CLASS_TEXTURE_SPACE ? KiMaterialGetTextureSpace(l)
                                                                 : KiMaterialGetShader(l, slot.class_id);
    KtShader *b = slot.class_id == KI_SHADER_CLASS_TEXTURE_SPACE ? KiMaterialGetTextureSpace(r)
                                                                 : KiMaterialGetShader(r, slot.class_id);
    if (!a && !b) {
      *bits &= ~slot.bit;
      continue;
    }
    // A shader on one side only is a difference, so the bit simply stays set.
    if (!a || !b) continue;
    bool differ = false;
    if (KtStatus s = shader_pair(a, b, &differ)) {
      if (slot.class_id == KI_SHADER_CLASS_COLOUR) *bits = KI_MODEL_STATE_SLOT_ALL;
      return s;
    }
    if (!differ) *bits &= ~slot.bit;
  }
  return 0;
}

/* ---- reflectance comparison ------------------------------------------------------------------- */

SiReflRecord *current_record(SiModelStateThread *m) {
  // Record numbers count from 1, so number 1 selects records[0] and number 2 selects records[1].
  // Number 0, the value set at start-up, selects none, and the recording functions then do nothing
  // but return black.
  return m && m->records && m->record_number >= 1 && m->record_number <= 2 ? &m->records[m->record_number - 1]
                                                                          : nullptr;
}

// Stands in for the lighting oracle while a reflectance comparison runs. Instead of lighting
// anything it returns black, marks the requested class in the current record and keeps a copy of
// the class data, which the comparison reads after both shaders have finished.
KtStatus ks_si_model_state_light_func(SiContext *, KtReflectanceClass *cls, KtColour *colour) {
  if (colour) *colour = KtColour{0, 0, 0};
  SiModelStateThread *m = ks_si_ms_thread();
  SiReflRecord *rec = current_record(m);
  if (!cls || !rec) return 0;
  // Class methods are fetched as untyped functions and must be cast to their real signature before
  // the call. A class without a copy method can't be recorded, so the request is refused before
  // any mark is made.
  auto copy = reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void **)>(
      KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_COPY_DATA));
  if (!copy) return si::kMsNoInstance;
  if (cls->id >= si::kMsLevels) return 0;  // a class beyond the recorded ones leaves no mark
  ++rec->light_calls;
  rec->used[cls->id] = 1;
  // A second request of the class replaces the data of the first.
  if (rec->data[cls->id]) {
    if (auto destroy = reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *)>(
            KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_DESTROY_DATA)))
      destroy(cls, rec->data[cls->id]);
    rec->data[cls->id] = nullptr;
  }
  // The mark was set before the copy is made, so a class whose copy fails or has no data still
  // counts as used, with a null pointer as its data.
  return copy(cls, &rec->data[cls->id]);
}

// Takes the place of the ray shading hook during a comparison. No ray is traced: the colour is
// black and the record notes which kind was asked for and in which direction. Kinds 0, 1 and 2
// keep their last direction and value; any further kind leaves only its mark.
KtStatus ks_si_ray_trace_shade_for_compare(KtColour *colour, KtInt32 kind, const KtPoint *, const KtVector *direction,
                                           KtDouble value) {
  if (colour) *colour = KtColour{0, 0, 0};
  SiReflRecord *rec = current_record(ks_si_ms_thread());
  // The kind indexes rays[], so values outside 0 to kMsRayKinds - 1 have to be dropped here.
  if (!rec || kind < 0 || kind >= KtInt32(si::kMsRayKinds)) return 0;
  rec->rays[kind] = 1;
  const KtVector d = direction ? *direction : KtVector{0, 0, 0};
  if (kind == 1) rec->reflected_direction = d, rec->reflected_value = value;
  if (kind == 2) rec->refracted_direction = d, rec->refracted_value = value;
  if (kind == 0) rec->general_direction = d, rec->general_value = value;
  return 0;
}

double distance(const KtVector &a, const KtVector &b) {
  // Components are widened before the subtraction, so the difference is not rounded to float.
  const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

// The events a reflectance comparison keeps its own thread from signalling.
constexpr KtNat32 kSilencedEvents = (1u << 14) | (1u << 15) | (1u << 16) | (1u << 17);

// Compares two materials by running their reflectance shaders under the same fixed conditions with
// recording hooks in place, then comparing the two records. Depending on the mode, the answer is a
// list of reflectance class ids or of ray kinds. The list lives in the thread's levels array, so
// the next comparison on this thread overwrites it.
KtStatus ks_si_material_reflectance_compare(KtMaterial *l, KtMaterial *r, KtNat32 mode, _data *result) {
  SiContext *c = ks_si_context();
  SiModelStateThread *m = ks_si_ms_thread();
  if (!c || !m || !m->levels || !m->records) return kBad;
  // With a material missing there is nothing to run: the answer is an empty list and success, not
  // an error.
  if (!l || !r) {
    ks_si_ms_levels_from_bits(0, result);
    return 0;
  }
  // The early returns all come before or at this push. From here on the function must run to its
  // end, because the pop, the hook restoration and the freeing of the copies happen there.
  KtStatus s = ks_si_push_environment(c);
  if (KI_FAILED(s)) return s;
  // The light function destroys any data pointer it finds set in a record, so stale pointers must
  // be cleared before the shaders run.
  std::memset(m->records, 0, 2 * sizeof(SiReflRecord));
  const KtFunc saved_hook = c->ray_shade_hook;
  KtFunc *oracle = ks_si_lighting_oracle_function(c, 0);
  const KtFunc saved_oracle = oracle ? *oracle : nullptr;
  KtShader *ls = KiMaterialGetShader(l, KI_SHADER_CLASS_REFLECTANCE);
  KtShader *rs = KiMaterialGetShader(r, KI_SHADER_CLASS_REFLECTANCE);
  // The two statuses are merged. If either reset fails, no shader runs and the result is not
  // written, but the clean-up below still takes place.
  s = (ls ? KiShaderReset(ls) : 0) | (rs ? KiShaderReset(rs) : 0);
  if (s == 0) {
    // Events 14 to 17 are silenced for this thread alone; other threads shading meanwhile
    // keep their handlers.
    const KtNat32 saved_events = c->silenced_events;
    c->silenced_events |= kSilencedEvents;
    c->ray_shade_hook = ki::as_func(ks_si_ray_trace_shade_for_compare);
    if (oracle) *oracle = ki::as_func(ks_si_model_state_light_func);
    KtShaderGlobals *g = c->globals;
    if (g) {
      // Fixed inputs make the records comparable from one run to the next: a surface at the origin
      // facing +z, met at 45 degrees, since unitI dot N is -0.7071. A mirror ray would then leave
      // along (0.7071, 0, 0.7071).
      ks_si_shader_globals_reset(c, g);
      g->s = 0.173f;
      g->t = 0.317f;
      if (g->N) *g->N = KtVector{0, 0, 1};
      g->Ng = KtVector{0, 0, 1};
      g->unitI = KtVector{0.70710677f, 0, -0.70710677f};
      if (g->Pw) *g->Pw = KtPoint{0, 0, 0};
      g->E = KtPoint{0.70710677f, 0, 0.70710677f};
    }
    // The recording functions get no hint of which shader is calling them; this number alone
    // directs their entries, so it has to change between the two executions.
    m->record_number = 1;
    if (ls) KiShaderExecute(ls);
    m->record_number = 2;
    if (rs) KiShaderExecute(rs);
    c->silenced_events = saved_events;

    const SiReflRecord &a = m->records[0], &b = m->records[1];
    KtNat32 bits = 0;
    // Relies on the enumeration placing the class modes before the ray modes. Modes outside both
    // groups are turned away by KiMaterialCompare before they get here.
    if (mode <= KI_MODEL_STATE_MODE_CLASSES_LEFT_OR_DATA) {
      for (KtNat32 id = 0; id < si::kMsLevels && s == 0; ++id) {
        const bool in_a = a.used[id], in_b = b.used[id];
        bool differ = false;
        // Data is compared only for a class both sides used, and only in the modes that ask for
        // it. In the other modes differ stays false.
        if ((mode == KI_MODEL_STATE_MODE_CLASSES_DATA || mode == KI_MODEL_STATE_MODE_CLASSES_LEFT_OR_DATA) && in_a &&
            in_b) {
          KtReflectanceClass *cls = KiReflectanceClassFindById(id);
          auto cmp = reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *, void *, KtInt32 *)>(
              cls ? KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_COMPARE_DATA) : nullptr);
          KtInt32 d = 0;
          if (cmp) s = cmp(cls, a.data[id], b.data[id], &d);
          differ = d != 0;
          // A failing data comparison ends the loop before this class is judged. Classes found
          // earlier are still listed, and the failing status is returned with them.
          if (s != 0) break;
        }
        bool list = false;
        // Suppose the left shader uses classes 2 and 5, the right one only 5, and the data of 5
        // differs. CLASSES_LEFT then lists 2, CLASSES_DATA lists 5, the default case lists both
        // (bits 0x24), and CLASSES_RIGHT lists none.
        switch (mode) {
          case KI_MODEL_STATE_MODE_CLASSES_RIGHT: list = in_b && !in_a; break;
          case KI_MODEL_STATE_MODE_CLASSES_LEFT: list = in_a && !in_b; break;
          case KI_MODEL_STATE_MODE_CLASSES_DATA: list = in_a && in_b && differ; break;
          default: list = in_a && (!in_b || differ); break;
        }
        if (list) bits |= 1u << id;
      }
    } else {
      // Kind 3 has no recorded direction, so its difference is taken from the opacity of the two
      // materials instead.
      const bool opaque_differ = KiMaterialIsOpaque(l) != KiMaterialIsOpaque(r);
      for (KtNat32 k = 0; k < si::kMsRayKinds; ++k) {
        const bool in_a = a.rays[k], in_b = b.rays[k];
        bool differ = false;
        // An unused kind has a zero direction left from the memset, which would look different
        // from a real one. That does no harm because differ counts only where both sides asked for
        // the kind.
        if (k == 1) differ = distance(a.reflected_direction, b.reflected_direction) >= kTolerance;
        if (k == 2) differ = distance(a.refracted_direction, b.refracted_direction) >= kTolerance;
        if (k == 0) differ = distance(a.general_direction, b.general_direction) >= kTolerance;
        if (k == 3) differ = opaque_differ;
        bool list = false;
        switch (mode) {
          case KI_MODEL_STATE_MODE_RAYS_RIGHT: list = in_b && !in_a; break;
          case KI_MODEL_STATE_MODE_RAYS_LEFT: list = in_a && !in_b; break;
          case KI_MODEL_STATE_MODE_RAYS_DIFFER: list = in_a && in_b && differ; break;
          default: list = in_a && (!in_b || differ); break;
        }
        if (list) bits |= 1u << k;
      }
    }
    ks_si_ms_levels_from_bits(bits, result);
  }
  // Done on the failure path too: the hooks belong to the context, and later shading would
  // otherwise keep calling the recording functions.
  c->ray_shade_hook = saved_hook;
  if (oracle) *oracle = saved_oracle;
  // Only the error bits of the pop are merged, so a warning from it does not turn a good
  // comparison into a failed one.
  s |= ks_si_pop_environment(c) & KI_STATUS_ERROR;
  // The copies were made by the copy method of each class, so they are released by the destroy
  // method of the same class, looked up again by id. Nulling the pointers leaves nothing for a
  // later run to release twice.
  for (SiReflRecord *rec : {&m->records[0], &m->records[1]})
    for (KtNat32 id = 0; id < si::kMsLevels; ++id) {
      if (!rec->used[id]) continue;
      KtReflectanceClass *cls = KiReflectanceClassFindById(id);
      auto destroy = reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *)>(
          cls ? KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_DESTROY_DATA) : nullptr);
      if (destroy) destroy(cls, rec->data[id]);
      rec->data[id] = nullptr;
    }
  return s;
}

/* ---- containers of stored materials -------------------------------------------------------------- */

bool si_shader_lists_differ(KtGenericReference a, KtGenericReference b, bool count_only) {
  // With at least one handle null, a != b is true exactly when the other is not null: two empty
  // lists are equal, an empty and a filled one differ.
  if (!a || !b) return a != b;
  // Equal lengths are also what lets the loop below step both rings together and test only x for
  // the end.
  if (ring_length(a) != ring_length(b)) return true;
  if (count_only) return false;
  bool differ = false;
  KtGenericReference x = a->next, y = b->next;
  for (;;) {
    bool d = false;
    // Shaders are compared by position. A pair whose comparison fails is not counted as different
    // here.
    if (shader_pair(static_cast<SiContainer *>(x->datum)->shader, static_cast<SiContainer *>(y->datum)->shader, &d) ==
            0 &&
        d)
      differ = true;
    if (differ || x == a) break;
    x = x->next;
    y = y->next;
  }
  return differ;
}

// Tests a contiguous range of the enumeration running from the class modes through the ray modes,
// so a mode inserted between these two ends is accepted as a level mode.
bool level_mode(KtNat32 mode) {
  return mode >= KI_MODEL_STATE_MODE_CLASSES_RIGHT && mode <= KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER;
}
bool slot_mode(KtNat32 mode) {
  return mode == KI_MODEL_STATE_MODE_FULL || mode == KI_MODEL_STATE_MODE_COMMON || mode == KI_MODEL_STATE_MODE_SLOTS;
}

// Declared ahead because the walk over lists and the check of child shaders call each other.
KtStatus si_recursively_compare_shader_lists(KtGenericReference a, KtGenericReference b, KtNat32 mode,
                                             KtMaterial *m1, KtMaterial *m2, int index, _data *result);
KtStatus si_include_tspace_diffs(SiContainer *a, SiContainer *b, int index, KtNat32 *bits);

// The child lists of a pair of containers in a slot-bit mode.
KtStatus pair_slot_bits(SiContainer *a, SiContainer *b, KtNat32 mode, KtNat32 flag, KtNat32 *bits,
                        KtStatus *last) {
  // The direct children are compared first, and the walk goes deeper only when they match.
  // Whatever differs at any depth sets the one flag of the slot the containers belong to.
  for (int i = 0; i < 5; ++i) {
    if (si_shader_lists_differ(a->lists[i], b->lists[i], false)) {
      *bits |= flag;
    } else if (a->lists[i] && b->lists[i]) {
      // No scratch materials are needed: only the level modes place shaders in them.
      _data local = ki::data_none();
      *last = si_recursively_compare_shader_lists(a->lists[i], b->lists[i], mode, nullptr, nullptr, i, &local);
      if (local.value.bits) *bits |= flag;
    }
  }
  return 0;
}

// Walks two child lists in step and gathers what differs at this depth and below. In the slot
// modes a bit stands for the index of a child list; in the level modes it stands for a class or
// ray kind. Callers must have checked that the lists have the same length, because only the end of
// the left one is tested.
KtStatus si_recursively_compare_shader_lists(KtGenericReference a, KtGenericReference b, KtNat32 mode,
                                             KtMaterial *m1, KtMaterial *m2, int index, _data *result) {
  if (!slot_mode(mode) && !level_mode(mode)) return 0;
  KtNat32 bits = 0;
  KtStatus s = 0;
  if (a && b) {
    KtGenericReference x = a->next, y = b->next;
    for (;;) {
      auto *ca = static_cast<SiContainer *>(x->datum), *cb = static_cast<SiContainer *>(y->datum);
      if (slot_mode(mode)) {
        if (!ca || !cb) {
          if (ca || cb) bits |= 1u << index;
        } else {
          for (int i = 0; i < 5; ++i) {
            if (si_shader_lists_differ(ca->lists[i], cb->lists[i], false)) {
              // A difference further down is reported under the child list of this container that
              // leads to it, not under the list where it was found. If list 2 matches but
              // something below it differs, the bit is 1 << 2 = 0x4.
              bits |= 1u << i;
            } else if (ca->lists[i] && cb->lists[i]) {
              _data local = ki::data_none();
              s = si_recursively_compare_shader_lists(ca->lists[i], cb->lists[i], mode, m1, m2, i, &local);
              if (local.value.bits) bits |= 1u << i;
            }
          }
        }
      } else if (!ca || !cb) {
        // A container on one side only can't be tied to particular classes or kinds, so all of
        // them are reported.
        bits = si::kMsAllLevels;
      } else if (index == 4 || index == 0) {
        // Only reflectance and transparency shaders use reflectance classes and trace
        // rays: pairs of the other classes are not examined.
        KtStatus set = KiMaterialSetShader(m1, ca->shader) | KiMaterialSetShader(m2, cb->shader);
        _data levels = ki::data_none();
        if (set == 0) set = KiMaterialCompare(m1, m2, mode, &levels);
        set |= KiMaterialSetShader(m2, ca->shader);
        // The list points into the thread's levels array, which the next comparison reuses. It
        // must be folded into bits before the recursive call below.
        if (set == 0 && levels.value.ptr) {
          for (const KtNat32 *p = static_cast<const KtNat32 *>(levels.value.ptr); *p != KI_MODEL_STATE_LEVELS_END; ++p)
            bits |= *p < 5 ? si_lv_shader_type_flags[*p] : (1u << *p);
        }
        s |= set;
        for (int i = 0; i < 5; ++i) {
          // Only the lengths are checked here. The shaders themselves are compared by the
          // recursion, which can name the classes or kinds that differ.
          if (si_shader_lists_differ(ca->lists[i], cb->lists[i], true)) {
            bits = si::kMsAllLevels;
          } else if (ca->lists[i] && cb->lists[i]) {
            _data local = ki::data_none();
            s |= si_recursively_compare_shader_lists(ca->lists[i], cb->lists[i], mode, m1, m2, i, &local);
            bits |= local.value.bits;
          }
        }
        // A last resort, tried only when no level has been found so far: in the data modes,
        // changed child shaders can still mean changed data.
        if (bits == 0 && (mode == KI_MODEL_STATE_MODE_CLASSES_DATA || mode == KI_MODEL_STATE_MODE_CLASSES_LEFT_OR_DATA))
          s |= si_include_tspace_diffs(ca, cb, index, &bits);
      }
      if (x == a) break;
      x = x->next;
      y = y->next;
    }
  }
  // The bits are returned raw at every depth, so that callers can merge them. The outermost caller
  // turns them into a list of levels.
  ks_si_ms_result(result, KI_TYPE_BITFIELD, bits);
  return s;
}

// Wraps each container in a temporary one-node list so that the list walk can be reused in slot
// mode. A difference under the texture space (0x8), displacement (0x2) or transparency (0x1)
// children marks all levels; colour and reflectance children are ignored.
KtStatus si_include_tspace_diffs(SiContainer *a, SiContainer *b, int index, KtNat32 *bits) {
  KtGenericReference wa = KiGenericReferenceCreate(a), wb = KiGenericReferenceCreate(b);
  KtStatus s = wa && wb ? 0 : kNoMemory;
  if (s == 0) {
    _data local = ki::data_none();
    s = si_recursively_compare_shader_lists(wa, wb, KI_MODEL_STATE_MODE_SLOTS, nullptr, nullptr, index, &local);
    if (local.value.bits & (0x8u | 0x2u | 0x1u)) *bits |= si::kMsAllLevels;
  }
  KiGenericReferenceDestroy(wa, nullptr);
  KiGenericReferenceDestroy(wb, nullptr);
  return s;
}

}  // namespace

// Turns a bit mask into an ascending list closed by KI_MODEL_STATE_LEVELS_END: bits 0x24 become 2,
// 5, end. The array needs room for kMsLevels entries and the end mark. It belongs to the thread
// and is refilled on each call, so a caller who wants to keep the list must copy it. Without
// thread state the result is left untouched.
void ks_si_ms_levels_from_bits(KtNat32 bits, _data *result) {
  SiModelStateThread *m = ks_si_ms_thread();
  if (!m || !m->levels) return;
  std::memset(m->levels, 0, 14 * sizeof(KtNat32));
  KtNat32 n = 0;
  for (KtNat32 j = 0; j < si::kMsLevels; ++j)
    if (bits & (1u << j)) m->levels[n++] = j;
  m->levels[n] = KI_MODEL_STATE_LEVELS_END;
  if (result) {
    *result = ki::data_none();
    result->type = KI_TYPE_ENUM_PTR;
    result->value.ptr = m->levels;
  }
}

// Compares two stored materials through the child lists of their containers; the shaders of the
// five top containers themselves are not compared here. The slot modes answer with a bit mask, the
// level modes with a list of levels.
KtStatus si_recursively_compare_materials(SiMaterialRecord *l, SiMaterialRecord *r, KtNat32 mode, _data *result) {
  if (!l || !r) return kBad;
  KtNat32 bits = 0;
  KtStatus s = 0;
  if (slot_mode(mode)) {
    for (int slot = 0; slot < 5; ++slot) {
      const KtNat32 f = 1u << slot;
      SiContainer *a = l->containers[slot], *b = r->containers[slot];
      if (!a && !b) continue;
      if (!a || !b) {
        // A container present on one side only settles the slot without looking at its children.
        bits |= f;
        continue;
      }
      pair_slot_bits(a, b, mode, f, &bits, &s);
    }
    ks_si_ms_result(result, KI_TYPE_BITFIELD, bits);
    return s;
  }
  if (!level_mode(mode)) return 0;
  // Scratch materials for the level modes: the list walk puts each pair of child shaders into them
  // to compare it. They are owned here and destroyed on each way out.
  KtMaterial *m1 = KiMaterialCreate(), *m2 = KiMaterialCreate();
  if (!m1 || !m2) {
    if (m1) KiMaterialDestroy(m1);
    if (m2) KiMaterialDestroy(m2);
    return kNoMemory;
  }
  KtStatus tspace = 0;
  for (int slot = 0; slot < 5; ++slot) {
    SiContainer *a = l->containers[slot], *b = r->containers[slot];
    if (!a && !b) continue;
    if (!a || !b) {
      bits = si::kMsAllLevels;
      continue;
    }
    // What each slot and child list finds adds to what the ones before found.
    for (int i = 0; i < 5; ++i) {
      if (si_shader_lists_differ(a->lists[i], b->lists[i], true)) {
        bits = si::kMsAllLevels;
      } else if (a->lists[i] && b->lists[i]) {
        _data local = ki::data_none();
        s = si_recursively_compare_shader_lists(a->lists[i], b->lists[i], mode, m1, m2, i, &local);
        // A walk that fails counts as a difference in all levels, so the change is not missed.
        bits |= s == 0 ? local.value.bits : si::kMsAllLevels;
      }
    }
    if (slot == 4 && bits == 0 &&
        (mode == KI_MODEL_STATE_MODE_CLASSES_DATA || mode == KI_MODEL_STATE_MODE_CLASSES_LEFT_OR_DATA))
      tspace = si_include_tspace_diffs(a, b, 4, &bits);
  }
  s |= tspace;
  // On failure the result is left as the caller passed it; only the status tells what happened.
  if (s == 0) ks_si_ms_levels_from_bits(bits, result);
  s |= KiMaterialDestroy(m1) | KiMaterialDestroy(m2);
  return s;
}

// Compares two shader-state trees from the root down and answers with a boolean. The shaders of
// the two nodes come first, then whether both have children, then the children pair by pair. The
// result is set to false up front, so it is defined on the error paths as well.
KtStatus si_recursively_compare_shader_states(SiShaderState *l, SiShaderState *r, _data *result) {
  ks_si_ms_result(result, KI_TYPE_BOOLEAN, 0);
  if (!l || !r) return kBad;
  bool differ = false;
  const KtStatus s = shader_pair(l->shader, r->shader, &differ);
  if (differ) {
    ks_si_ms_result(result, KI_TYPE_BOOLEAN, 1);
    return s;
  }
  if (!l->child_states) {
    ks_si_ms_result(result, KI_TYPE_BOOLEAN, r->child_states ? 1 : 0);
    return s;
  }
  if (!r->child_states) {
    ks_si_ms_result(result, KI_TYPE_BOOLEAN, 1);
    return 0;
  }
  // A private status that lets the callback stop the walk at the first change. It must not leave
  // this function, so it is translated into a true result with status 0 after the walk.
  constexpr KtStatus kChanged = 0x7FFFFFFFu;
  const KtStatus walk = each_node(l->child_states, [&](void *d) -> KtStatus {
    auto *lc = static_cast<SiShaderState *>(d);
    SiShaderState *match = nullptr;
    // Children are paired by shader id, not by position, so a different order of siblings is not a
    // change. Returning 1 only ends the search at the first match.
    each_node(r->child_states, [&](void *e) -> KtStatus {
      auto *rc = static_cast<SiShaderState *>(e);
      if (KiShaderGetId(rc->shader) != KiShaderGetId(lc->shader)) return 0;
      match = rc;
      return 1;
    });
    if (!match) return kChanged;
    _data local = ki::data_none();
    // An error inside a subtree ends the walk and becomes the status of the whole comparison.
    if (KtStatus cs = si_recursively_compare_shader_states(lc, match, &local)) return cs;
    return local.value.boolean ? kChanged : 0;
  });
  if (walk == kChanged) {
    ks_si_ms_result(result, KI_TYPE_BOOLEAN, 1);
    return 0;
  }
  return walk;
}

// Compares one primitive in two snapshots by its material, transform and texture space, in that
// order. FULL and COMMON give a single verdict and return as soon as the material or transform
// settles it; PRIMITIVE continues through all three and gives one bit for each part that differs.
KtStatus ks_si_primitive_compare(KtModelStateObject *lo, KtModelStateObject *ro, SiGeometryItem *li,
                                 SiGeometryItem *ri, KtNat32 mode, _data *result) {
  if (mode == 0) mode = KI_MODEL_STATE_MODE_FULL;
  if (mode != KI_MODEL_STATE_MODE_FULL && mode != KI_MODEL_STATE_MODE_COMMON && mode != KI_MODEL_STATE_MODE_PRIMITIVE) {
    ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
    return kBad;
  }
  const bool bits_mode = mode == KI_MODEL_STATE_MODE_PRIMITIVE;
  // Callers pass both forms of the answer, and the mode decides which one is written.
  auto answer = [&](KtNat32 value, KtNat32 bits) {
    if (bits_mode) ks_si_ms_result(result, KI_TYPE_BITFIELD, bits);
    else ks_si_ms_result(result, KI_TYPE_ENUM, value);
  };
  // Climbs from the object to its class and from there to the snapshot through the owner links. A
  // null at either step gives null, so a missing object is handled like a missing snapshot.
  auto state_of = [](KtModelStateObject *o) -> KtModelState * {
    auto *k = o ? static_cast<KtModelStateClass *>(o->owner) : nullptr;
    return k ? static_cast<KtModelState *>(k->owner) : nullptr;
  };
  KtModelState *ls = state_of(lo), *rs = state_of(ro);
  if (!ls || !rs) {
    answer(ls ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED, 0);
    return kBad;
  }
  KtNat32 bits = 0, value = KI_MODEL_STATE_UNCHANGED;
  // Material: what the two snapshots stored for the tag.
  _data options = ki::data_none();
  // The nested query uses FULL whatever the mode of this call, because the code below reads its
  // answer as a single verdict.
  options.type = KI_TYPE_ENUM;
  options.value.nat32 = KI_MODEL_STATE_MODE_FULL;
  _data material = ki::data_none();
  KtPrim *lp = li ? li->primitive : nullptr, *rp = ri ? ri->primitive : nullptr;
  // Without a stored left primitive the object's own id serves as the tag. lo can't be null here,
  // since a snapshot was reached through it.
  KtStatus s = KiModelStateCompare(ls, rs, KI_MODEL_STATE_MATERIALS, lp ? KiPrimitiveGetTag(lp) : lo->id, &options,
                                   &material);
  const KtNat32 mv = s ? KI_MODEL_STATE_UNDETERMINED : material.value.nat32;
  if (s || mv == KI_MODEL_STATE_CHANGED) {
    if (!bits_mode) {
      answer(mv, 0);
      return s;
    }
    bits |= KI_MODEL_STATE_PRIM_MATERIAL;
    value = mv;
  }
  // Transform: one present and the other absent is a change; two present ones count as equal.
  const bool lt = lp && KiPrimitiveGetTransform(lp), rt = rp && KiPrimitiveGetTransform(rp);
  if (lt != rt) {
    value = KI_MODEL_STATE_CHANGED;
    bits |= KI_MODEL_STATE_PRIM_TRANSFORM;
    if (!bits_mode) {
      answer(value, bits);
      return s;
    }
  }
  // Texture space.
  KtShader *la = li ? li->texture_space : nullptr, *ra = ri ? ri->texture_space : nullptr;
  if (!la && !ra) {
    if (!bits) value = KI_MODEL_STATE_UNCHANGED;
  } else if (!la || !ra) {
    value = KI_MODEL_STATE_CHANGED;
    bits |= KI_MODEL_STATE_PRIM_TEXTURE_SPACE;
  } else {
    bool differ = false;
    s = shader_pair(la, ra, &differ);
    if (s) {
      // A texture space that can't be compared sets its bit like a changed one, but the single
      // verdict says undetermined.
      value = KI_MODEL_STATE_UNDETERMINED;
      bits |= KI_MODEL_STATE_PRIM_TEXTURE_SPACE;
    } else if (differ) {
      value = KI_MODEL_STATE_CHANGED;
      bits |= KI_MODEL_STATE_PRIM_TEXTURE_SPACE;
    }
  }
  answer(value, bits);
  return s;
}

/* ---- the public material comparison ---------------------------------------------------------------- */

KI_API KtStatus KiMaterialCompare(KtMaterial *l, KtMaterial *r, KtNat32 mode, _data *result) {
  // The single verdict is reached in stages, each run only if the ones before found nothing: the
  // slot shaders, the stored flags, the stored averages, then the filters. Mode 0 is treated like
  // FULL.
  if (mode == 0 || mode == KI_MODEL_STATE_MODE_FULL || mode == KI_MODEL_STATE_MODE_COMMON) {
    if (!l || !r) {
      ks_si_ms_result(result, KI_TYPE_ENUM, !l && !r ? KI_MODEL_STATE_UNCHANGED : KI_MODEL_STATE_CHANGED);
      return 0;
    }
    KtNat32 bits = 0;
    const KtStatus s = si_material_shaders_compare(l, r, &bits);
    if (bits) {
      ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
      return s;
    }
    if (s) {
      ks_si_ms_result(result, KI_TYPE_ENUM, KI_MODEL_STATE_UNDETERMINED);
      return s;
    }
    bool changed = l->transparent != r->transparent || l->displaced != r->displaced || l->transmits != r->transmits ||
                   l->refl_transmits != r->refl_transmits || l->texspace_per_sample != r->texspace_per_sample ||
                   l->requires_texture_space != r->requires_texture_space ||
                   l->requires_raytrace != r->requires_raytrace;
    if (!changed) {
      const float dr = l->average_colour.r - r->average_colour.r, dg = l->average_colour.g - r->average_colour.g,
                  db = l->average_colour.b - r->average_colour.b;
      // The colour is judged by its distance, not by channel: three channels that are each off by
      // 0.00006 give about 0.000104, which is a change although no channel reaches the tolerance
      // alone.
      const float squares = dr * dr + dg * dg + db * db;
      changed = std::sqrt(double(squares)) >= kTolerance ||
                std::fabs(l->specular_transmission - r->specular_transmission) >= kTolerance ||
                std::fabs(l->diffuse_reflectance - r->diffuse_reflectance) >= kTolerance ||
                std::fabs(l->spare_value - r->spare_value) >= kTolerance;
    }
    for (KtNat32 cls : {KI_SHADER_CLASS_ALL, KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_DISPLACEMENT,
                        KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY}) {
      if (changed) break;
      KtShader *a = ks_si_material_get_filter(l, cls), *b = ks_si_material_get_filter(r, cls);
      if (!a && !b) continue;
      // Stays true when only one side has a filter, since the comparison is then skipped.
      bool differ = true;
      if (a && b && shader_pair(a, b, &differ) != 0) differ = true;  // a failing comparison counts as a change
      changed = differ;
    }
    ks_si_ms_result(result, KI_TYPE_ENUM, changed ? KI_MODEL_STATE_CHANGED : KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  if (mode == KI_MODEL_STATE_MODE_SLOTS) {
    KtNat32 bits = 0;
    const KtStatus s = si_material_shaders_compare(l, r, &bits);
    ks_si_ms_result(result, KI_TYPE_BITFIELD, bits);
    return l && r ? s : 0;
  }
  if (level_mode(mode)) return ks_si_material_reflectance_compare(l, r, mode, result);
  // An unknown mode yields a null pointer as well as the error, so a caller that ignores the
  // status does not read a stale result.
  ks_si_ms_result_ptr(result, nullptr);
  return kBad;
}

/* ---- data methods of reflectance classes -------------------------------------------------------------- */

namespace {

// Class 6 keeps the two words its term points at by value: the term's pointers belong
// to the shader call that made them and are gone when the comparison reads the copy.
struct SchlickCopy {
  KtDouble index, impedance, roughness;
  KtFloat a, b;
  // A missing word is stored as 0, so these flags are needed to tell it from a word whose value is
  // 0.
  KtBoolean has_a, has_b;
};

// Gives the number of bytes to keep for each class id. A result of 0 means that no data is
// recorded for the class. Each id with a size here needs a matching case in
// ks_si_model_state_ref_data_compare, which reads the copy back as the same type.
KtNat32 copy_size(KtNat32 id) {
  switch (id) {
    case 1:
    case 5: return sizeof(KtDouble);
    case 2:
    case 3: return sizeof(KtSolidTermData);
    case 4: return sizeof(KtFresnelTermData);
    case 6: return sizeof(SchlickCopy);
    case 7: return sizeof(KtVector);
    case 8: return sizeof(KtNormalTermData);
    case 11: return sizeof(KtShadowTermData);
    default: return 0;
  }
}
bool far(double a, double b) { return std::fabs(a - b) >= kTolerance; }
bool far(const KtVector &a, const KtVector &b) { return distance(a, b) >= kTolerance; }
bool far(const KtColour &a, const KtColour &b) { return far(KtVector{a.r, a.g, a.b}, KtVector{b.r, b.g, b.b}); }

}  // namespace

// Default copy method: duplicates the current data of the class into memory owned by the caller,
// to be released with ks_si_model_state_data_copy_destroy. A class without data gives a null copy
// and success, which the comparison takes as "no data" and not as a failure.
KtStatus ks_si_model_state_data_copy_create(KtReflectanceClass *cls, void **copy) {
  if (!cls || !copy) return kBad;
  const KtNat32 id = cls->id;
  // Class 0 returns before *copy is touched. The light function has already set the pointer to
  // null by then.
  if (id == 0) return 0;
  *copy = nullptr;
  const void *data = KiReflectanceClassGetData(cls);
  const KtNat32 size = copy_size(id);
  if (!data || !size) return 0;
  void *c = KiAllocate(size);
  if (!c) return kNoMemory;
  if (id == 6) {
    const auto *d = static_cast<const KtSchlickTermData *>(data);
    // The words have to be read now, while the pointers in the term are still valid.
    SchlickCopy k{d->index, d->impedance, d->roughness, 0, 0, d->word_a != nullptr, d->word_b != nullptr};
    if (d->word_a) std::memcpy(&k.a, d->word_a, sizeof k.a);
    if (d->word_b) std::memcpy(&k.b, d->word_b, sizeof k.b);
    std::memcpy(c, &k, sizeof k);
  } else {
    std::memcpy(c, data, size);
  }
  *copy = c;
  return 0;
}

KtStatus ks_si_model_state_data_copy_destroy(KtReflectanceClass *, void *copy) {
  KiDeallocate(copy);
  return 0;
}

// Default compare method, for copies made by ks_si_model_state_data_copy_create. Data on one side
// only is a difference; two null copies are equal, whatever the class.
KtStatus ks_si_model_state_ref_data_compare(KtReflectanceClass *cls, void *a, void *b, KtInt32 *differs) {
  if (!differs) return kBad;
  *differs = 0;
  if (!a || !b) {
    *differs = a != b;
    return 0;
  }
  // A null class is mapped to 12, an id without a case, and so ends in the error of the default
  // branch.
  switch (cls ? cls->id : 12u) {
    case 0: return 0;
    case 1:
    case 5: *differs = far(*static_cast<KtDouble *>(a), *static_cast<KtDouble *>(b)); return 0;
    case 2:
    // Compared byte by byte, without the tolerance that the numeric classes get: the smallest
    // change in a stored value counts.
    case 3: *differs = std::memcmp(a, b, sizeof(KtSolidTermData)) != 0; return 0;
    case 11: *differs = std::memcmp(a, b, sizeof(KtShadowTermData)) != 0; return 0;
    case 4: {
      auto *x = static_cast<KtFresnelTermData *>(a), *y = static_cast<KtFresnelTermData *>(b);
      *differs = far(x->exponent, y->exponent) || far(x->index, y->index) || far(x->absorption, y->absorption);
      return 0;
    }
    case 6: {
      // These are the by-value copies and not the original term data, so the cast must match what
      // the copy method stored for class 6.
      auto *x = static_cast<SchlickCopy *>(a), *y = static_cast<SchlickCopy *>(b);
      *differs = x->has_a != y->has_a || x->has_b != y->has_b || far(x->a, y->a) || far(x->b, y->b) ||
                 far(x->index, y->index) || far(x->impedance, y->impedance) || far(x->roughness, y->roughness);
      return 0;
    }
    case 7: *differs = far(*static_cast<KtVector *>(a), *static_cast<KtVector *>(b)); return 0;
    case 8: {
      auto *x = static_cast<KtNormalTermData *>(a), *y = static_cast<KtNormalTermData *>(b);
      *differs = far(x->power, y->power) || far(x->normal, y->normal);
      return 0;
    }
    default: return kBad;
  }
}

/* ---- start-up and shut-down of the comparison records -------------------------------------------------- */

KtStatus ks_si_init_model_state_utils(SiContext *c) {
  // The thread's model state must exist before this is called. A second call keeps the array
  // already allocated and only clears it.
  SiModelStateThread *m = c ? c->model_state : nullptr;
  if (!m) return kNoMemory;
  if (!m->records) m->records = static_cast<SiReflRecord *>(KiAllocate(2 * sizeof(SiReflRecord)));
  if (!m->records) return kNoMemory;
  std::memset(m->records, 0, 2 * sizeof(SiReflRecord));
  m->record_number = 0;
  return 0;
}

KtStatus ks_si_term_model_state_utils(SiContext *c) {
  SiModelStateThread *m = c ? c->model_state : nullptr;
  if (!m) return 0;
  // Only the array is freed here, as each comparison releases the data copies in the records
  // before it returns. With the pointer null, a later comparison is refused with kBad until
  // start-up runs again.
  KiDeallocate(m->records);
  m->records = nullptr;
  m->record_number = 0;
  return 0;
}
