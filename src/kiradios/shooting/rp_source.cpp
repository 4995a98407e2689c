// Radiosity sources: the records of the scene's lights (kept in one list, shot first
// and in list order) and of bright patches (made when they are shot), the choice of
// the next group of sources, the unshot energy and progress weights of sources, and
// the occluder arrangements that decide what blocks light in each phase.

#include <cstring>

#include "ki_light.h"
#include "ki_lighting.h"
#include "kimemman.h"
#include "kiraycor.h"
#include "kishaddb.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagNoLight = 887, kDiagNothingToBounce = 508;
constexpr KtStatus kFailed = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002

// State shared by all the functions here. The cursor divides the list: sources before it have been
// taken for shooting, and the one it points at is next. A null cursor means that no primary is
// left.
Sources g_sources;

// The data pointer leads into the record itself, so a copied source must get its own pointer and
// only the bytes of the block.
void set_block(Source *src) {
  src->data = &src->block;
  std::memset(&src->block, 0, sizeof src->block);
}

void warn_kind(const Source *src) {
  ki::diagnostic(kWarning, kDiagNoLight, kModule, static_cast<const void *>(src ? src->light : nullptr));
}

}  // namespace

Sources &ks_ra_sources() { return g_sources; }

KtStatus ks_ra_init_sources(State &) {
  Sources &q = g_sources;
  if (q.records) return kBad;
  q = Sources{};
  q.records = KiFreeListCreate(KI_FREELIST_RADIOS_SOURCE, sizeof(Source));
  return q.records ? 0 : kNoMemory;
}

// Sources go back to the free list before the list itself is destroyed, and the final assignment
// clears the records pointer that ks_ra_init_sources tests.
KtStatus ks_ra_term_sources(State &) {
  Sources &q = g_sources;
  if (!q.records) return kBad;
  if (rp_primary_lists_exist()) rp_destroy_primary_lists();
  rp_direct_forget_all();
  ks_ra_delete_source(q.in_flight);
  for (Source *x = q.list; x;) {
    Source *next = x->next;
    // ks_ra_delete_source follows next to the end, so the record is cut loose first; otherwise the
    // rest of the list would go with it and the saved next would be stale.
    x->next = nullptr;
    ks_ra_delete_source(x);
    x = next;
  }
  KiFreeListDestroy(q.records);
  q = Sources{};
  ks_ra_globals().light_count = 0;
  return 0;
}

// A reset of the solution keeps the lights and only rewinds to the first of them. The other resets
// discard the list too and set both light counts to zero.
KtStatus ks_ra_reset_sources(State &s, KtNat32 reset) {
  Sources &q = g_sources;
  if (!q.records) return kBad;
  q.cursor = q.list;
  // If the source in flight belongs to a patch, deleting it also clears that patch's unshot
  // energy.
  ks_ra_delete_source(q.in_flight);
  q.in_flight = nullptr;
  q.resume_entity = nullptr;
  std::memset(q.stats, 0, sizeof q.stats);
  q.overshoot_patch = nullptr;
  rp_direct_forget_all();
  if (reset == KI_PROCESS_RADIOS_RESET_SOLUTION) {
    s.primaries_to_go = ks_ra_globals().light_count;
    return 0;
  }
  Source *list = q.list;
  // The shared pointers are cleared before the records they lead to are released.
  q.list = q.cursor = nullptr;
  ks_ra_delete_source(list);
  ks_ra_globals().light_count = 0;
  s.primaries_to_go = 0;
  if (rp_primary_lists_exist()) return rp_destroy_primary_lists();
  return KiFreeListPurge(q.records);
}

Source *ks_ra_init_source_ptr() { return g_sources.cursor = g_sources.list; }

// Hands back an unlinked record with a zeroed block and shadows on. Failure to allocate also
// raises the shared out_of_memory flag, while a bad kind gives only null.
Source *ks_ra_create_source(KtNat32 kind) {
  if (kind >= kSourceKinds) return nullptr;
  auto *src = g_sources.records ? static_cast<Source *>(KiFreeListAllocate(g_sources.records)) : nullptr;
  if (!src) {
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  src->kind = kind;
  src->shadows = 1;
  src->negative = 0;
  src->light = nullptr;
  src->next = nullptr;
  set_block(src);
  return src;
}

// Copies sources of lights only. The copy has no next, so it can be put in a group and deleted
// there without disturbing the scene's list.
Source *rp_copy_source(const Source *src) {
  if (!src || src->kind == kSourcePatch || src->kind >= kSourceKinds) return nullptr;
  Source *copy = ks_ra_create_source(src->kind);
  if (!copy) return nullptr;
  copy->shadows = src->shadows;
  copy->negative = src->negative;
  copy->light = src->light;
  std::memcpy(copy->data, src->data, sizeof src->block);
  return copy;
}

// Deletes the whole chain that starts at src, and null is accepted. To delete one member of a
// list, cut its next first.
void ks_ra_delete_source(Source *src) {
  while (src) {
    Source *next = src->next;
    // The energy a patch source carried is spent once the source goes, so the patch starts again
    // from zero and is not chosen for the same energy twice.
    if (src->kind == kSourcePatch && patch_data(src).patch) patch_data(src).patch->unshot = KtColour{0, 0, 0};
    KiFreeListDeallocate(g_sources.records, src);
    src = next;
  }
}

// Unknown names, values of the wrong type and patch sources are ignored without a report. The
// geometry and unshot arguments apply to area kinds alone.
void ks_ra_set_source_arg(Source *src, const char *name, const _data &value) {
  if (!src || !name || src->kind == kSourcePatch || src->kind >= kSourceKinds) return;
  const bool area = is_area_kind(src->kind);
  if (std::strcmp(name, "shadows") == 0) {
    if (value.type == KI_TYPE_BOOLEAN) src->shadows = value.value.boolean ? 1 : 0;
  } else if (std::strcmp(name, "shader") == 0) {
    if (value.type == KI_TYPE_POINTER || value.type == KI_TYPE_SHADER)
      src->light = static_cast<struct _KtShader *>(value.value.ptr);
  } else if (area && std::strcmp(name, "geometry") == 0) {
    // The first entity given is the one that emits; the others of its light only
    // point at the source.
    if (value.type == KI_TYPE_POINTER && !area_data(src).entity)
      area_data(src).entity = static_cast<Entity *>(value.value.ptr);
  } else if (area && std::strcmp(name, "unshot") == 0) {
    if (value.type != KI_TYPE_COLOUR) return;
    area_data(src).unshot = value.value.colour;
    // The entity is marked as an emitter only if it is already known, so geometry has to be given
    // before unshot.
    if (Entity *e = area_data(src).entity) e->flags |= kEntityEmitter;
  }
}

Source *rp_patch_source(State &, Patch *p, const KtColour &colour) {
  Source *src = ks_ra_create_source(kSourcePatch);
  if (!src) return nullptr;
  patch_data(src).patch = p;
  patch_data(src).unshot = colour;
  patch_data(src).transparent = g_sources.transparent;
  return src;
}

// Takes a whole chain, adds it behind the last source and counts each of its members as a light
// and as a primary to go. The chain must not already be in the list, or the links would form a
// loop.
KtStatus ks_rp_build_src_list(Source *chain) {
  if (!chain) return kFailed;
  State *s = ks_ra_state();
  Source **end = &g_sources.list;
  while (*end) end = &(*end)->next;
  *end = chain;
  for (Source *x = chain; x; x = x->next) {
    ++ks_ra_globals().light_count;
    if (s) ++s->primaries_to_go;
  }
  return 0;
}

// Counts the source at the cursor and those behind it; a null cursor gives 0.
KtNat32 ks_rp_primaries_2go() {
  KtNat32 n = 0;
  for (Source *x = g_sources.cursor; x; x = x->next) ++n;
  return n;
}

// Null asks about the source at the cursor, and if there is none either the answer is 1. The
// answer 0 is kept for an unknown kind, which ks_rp_its_for_all_primaries turns into a failure.
KtNat32 ks_rp_its_for_one_primary(const Source *src) {
  if (!src) src = g_sources.cursor;
  if (!src) return 1;
  if (src->kind >= 1 && src->kind <= 6) return 1;
  warn_kind(src);
  return 0;
}

KtStatus ks_rp_its_for_all_primaries(KtNat32 process, KtNat32 *count) {
  KtNat32 n = 0;
  for (Source *x = g_sources.list; x; x = x->next) {
    const KtNat32 k = ks_rp_its_for_one_primary(x);
    if (!k) return kFailed;
    n += k;
  }
  if (count) *count = n;
  // An empty list is acceptable only for meshing. The count has been written by now, even where
  // the answer is a failure.
  if (n == 0 && process != KI_PROCESS_RADIOS_MESH) return kFailed;
  return 0;
}

// Adds up the energy of src and of every source linked behind it, so a single source must be
// unlinked to be measured alone. Null starts at the cursor.
KtFloat ks_rp_source_unshot(State &s, const Source *src) {
  if (!src) src = g_sources.cursor;
  double total = 0.0;
  for (; src; src = src->next) {
    switch (src->kind) {
      case kSourcePatch: {
        const PatchSourceData &d = *static_cast<const PatchSourceData *>(src->data);
        KtFloat area = d.patch ? d.patch->area : 0.0f;
        // The scaling works in place, hence on a local copy; the patch keeps its own area.
        KiUnitsSquareScale(&area);
        total += double(area) * (double(d.unshot.r) + d.unshot.g + d.unshot.b);
        break;
      }
      case kSourceArea:
      case kSourceArea4:
      case kSourceArea5: {
        const AreaSourceData &d = *static_cast<const AreaSourceData *>(src->data);
        total += double(d.area) * (double(d.unshot.r) + d.unshot.g + d.unshot.b);
        break;
      }
      case kSourcePoint:
      case kSourceGeneral:
      case kSourcePortal: {
        const LightSourceData &d = *static_cast<const LightSourceData *>(src->data);
        // Power is either a total already or an amount per unit of area. In the second case a
        // power of 2 over a scaled element area of 50 counts as 100.
        if (d.flags & kPowerTotal) {
          total += d.power;
        } else {
          KtFloat area = s.total_element_area;
          KiUnitsSquareScale(&area);
          total += double(d.power) * area;
        }
        break;
      }
      default: warn_kind(src); break;
    }
  }
  return static_cast<KtFloat>(total);
}

// Weight of the k-th source from the cursor, or from the head of the list once the cursor is null.
// Past the end, or for a source without a light, it is the neutral 1.0.
double ks_rp_src_weight(KtNat32 k) {
  Source *src = g_sources.cursor ? g_sources.cursor : g_sources.list;
  for (; src && k; --k) src = src->next;
  if (!src || !src->light) return 1.0;
  static constexpr struct {
    const char *name;
    double weight;
  } kWeights[] = {{"distant", 0.6206},         {"point", 0.6918},        {"spot", 0.4111},
                  {"goniometric", 0.6076},     {"projector", 0.4598},    {"line goniometric", 4.1324},
                  {"area", 10.3017},           {"area goniometric", 11.2651}, {"area sky", 6.8088},
                  {"sky", 30.1345}};
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  // The shader's name is tried first; a failed enquiry or a name not in the table falls through to
  // the kind and family of the light.
  if (KiShaderEnquire(src->light, &class_id, &name, &count, &names) == 0 && name)
    for (const auto &w : kWeights)
      if (std::strcmp(name, w.name) == 0) return w.weight;
  const KtGenericLight *l = KiLightAliasGetLight(src->light);
  if (!l) return 1.0;
  if (l->kind == KI_LIGHT_KIND_EXTENDED) return l->family == KI_LIGHT_FAMILY_AREA ? 10.3017 : 1.0;
  if (l->kind == KI_LIGHT_KIND_POSITIONAL) {
    switch (l->family) {
      case KI_LIGHT_FAMILY_DISTANT: return 0.6206;
      case KI_LIGHT_FAMILY_SPOT: return 0.4111;
      case KI_LIGHT_FAMILY_POINT: return 0.6918;
      default: return 1.0;
    }
  }
  return 1.0;
}

/* ---- the brightest patches ------------------------------------------------------------------------------ */

Patch **rp_find_brightest(State &s, KtNat32 n) {
  // Only one slot exists when sources are shot singly, whatever n the caller asked for, so a
  // caller must not read beyond it. The array is the caller's to release with KiDeallocate.
  if (s.sources_per_step < 2) n = 1;
  if (n == 0) n = 1;
  auto *slots = static_cast<Patch **>(KiAllocate(n * sizeof(Patch *)));
  auto *values = static_cast<double *>(KiAllocate(n * sizeof(double)));
  if (!slots || !values) {
    if (slots) KiDeallocate(slots);
    if (values) KiDeallocate(values);
    // Without the arrays no patch is handed out, which the shooting loop takes for a
    // solution with nothing left to shoot: it answers the want of memory instead, as
    // for a source record that cannot be had.
    ks_ra_globals().out_of_memory = true;
    return nullptr;
  }
  for (KtNat32 i = 0; i < n; ++i) slots[i] = nullptr, values[i] = 0.0;
  for (Entity *e = entity_list(); e; e = e->next) {
    if (e->flags & kEntityNoBounce) continue;
    for (Patch *p = e->patches; p; p = p->next) {
      if (p->flags & kPatchNoBounce) continue;
      KtColour rho{0, 0, 0};
      ks_rp_get_patch_colour(p, &rho);
      // Ranks by the energy the patch would send back: unshot light times its colour, summed over
      // the channels, times area. Unshot (1, 2, 0) with a colour of 0.5 in each channel and area 4
      // gives 1.5 * 4 = 6.
      const double b =
          (double(p->unshot.r) * rho.r + double(p->unshot.g) * rho.g + double(p->unshot.b) * rho.b) * p->area;
      // Written as a negation so that a value that is not a number is skipped as well.
      if (!(b > 0)) continue;
      // After every slot holding as much or more: earlier patches win ties.
      KtNat32 at = 0;
      while (at < n && slots[at] && values[at] >= b) ++at;
      if (at == n) continue;
      // Shifts from the back so that nothing is overwritten too early, and the weakest entry drops
      // out: 6 put into 9, 5, 2 gives 9, 6, 5.
      for (KtNat32 j = n - 1; j > at; --j) slots[j] = slots[j - 1], values[j] = values[j - 1];
      slots[at] = p, values[at] = b;
    }
  }
  KiDeallocate(values);
  // Slots fill from the front, so an empty first slot means that no patch has anything to give,
  // and the solution counts as complete.
  if (!slots[0]) {
    ki::diagnostic(kWarning, kDiagNothingToBounce, kModule);
    s.percent_done = 100.0f;
  }
  return slots;
}

namespace {

// Uses the same product of unshot light and colour as the ranking, but per channel and without the
// area, which ks_rp_source_unshot multiplies in.
Source *brightest_source(State &s, Patch *p) {
  KtColour rho{0, 0, 0};
  ks_rp_get_patch_colour(p, &rho);
  return rp_patch_source(s, p, KtColour{p->unshot.r * rho.r, p->unshot.g * rho.g, p->unshot.b * rho.b});
}

// The old arrangement is ended first, because ks_rp_visibility_start saves the current primitive
// list and would otherwise save the arrangement itself. Light shading is restarted between the
// two, and any failure stops the sequence.
KtStatus change_phase(State &s, KtNat32 process) {
  KtStatus st = ks_rp_visibility_end();
  if (KI_FAILED(st)) return st;
  st = KiLightShadingTerminate();
  if (KI_FAILED(st)) return st;
  st = KiLightShadingInitialise(7, nullptr);
  if (KI_FAILED(st)) return st;
  st = ks_rp_visibility_start(s, process);
  // Statuses that are not failures become 0, since the caller takes any other value as a reason to
  // stop.
  return KI_FAILED(st) ? st : 0;
}

}  // namespace

KtStatus ks_ra_get_next_source(State &s, Source **group, KtNat32 process, KtNat32 steps_left) {
  Sources &q = g_sources;
  // The stored count is still that of the previous call, so the change of phase happens on the one
  // call that finds it fallen to 0; later calls skip this block.
  if (s.primaries_to_go != 0) {
    s.primaries_to_go = ks_rp_primaries_2go();
    if (s.primaries_to_go == 0 && (process == KI_PROCESS_RADIOS_N_STEPS || process == KI_PROCESS_RADIOS_CONVERGE)) {
      // Without the arrangement of the patches' phase nothing can be shot: the failure
      // is answered, so that the loop does not take the empty group for convergence.
      if (const KtStatus st = change_phase(s, process)) {
        *group = nullptr;
        return st;
      }
    }
  }
  if (s.sources_per_step > 1) {
    KtNat32 count = s.sources_per_step;
    // With 8 sources per step and 3 steps left, the group is limited to 3.
    if (process == KI_PROCESS_RADIOS_N_STEPS && steps_left < count) count = steps_left;
    // The group pointer is not written here, so it must hold a sensible value on entry.
    if (count == 0) return 0;
    Source *first = nullptr, **tail = &first;
    KtNat32 places = 0;
    while (places < count && q.cursor) {
      // The place is counted before the kind is looked at, so the loop ends even if the cursor
      // stays on a source of unknown kind.
      ++places;
      if (q.cursor->kind >= 1 && q.cursor->kind <= 6) {
        if (Source *c = rp_copy_source(q.cursor)) {
          *tail = c;
          tail = &c->next;
        }
        q.cursor = q.cursor->next;
      } else {
        warn_kind(q.cursor);
      }
    }
    // Patches fill the places the primaries left free, but only once something has been shot: with
    // 5 places and 2 primaries, up to 3 patches are added behind them.
    if (places < count && process != KI_PROCESS_RADIOS_PRIMARIES && s.sources_shot > 0) {
      const KtNat32 left = count - places;
      if (Patch **slots = rp_find_brightest(s, left)) {
        const KtNat32 n = s.sources_per_step < 2 ? 1 : left;
        for (KtNat32 i = 0; i < n && slots[i]; ++i) {
          Source *c = brightest_source(s, slots[i]);
          if (!c) break;
          *tail = c;
          tail = &c->next;
        }
        KiDeallocate(slots);
      }
    }
    *group = first;
    return 0;
  }
  if (q.cursor) {
    if (q.cursor->kind >= 1 && q.cursor->kind <= 6) {
      if (Source *c = rp_copy_source(q.cursor)) {
        *group = c;
        // The cursor moves on only when the copy was made, so a primary that could not be copied
        // stays next in line.
        q.cursor = q.cursor->next;
      }
    } else {
      warn_kind(q.cursor);
    }
    return 0;
  }
  *group = nullptr;
  if (process == KI_PROCESS_RADIOS_PRIMARIES) return 0;
  // A patch noted as overshot goes before any bright patch. Its source is marked negative and
  // carries the stored colour as it is, without multiplying by the patch's own.
  if (q.overshoot_patch) {
    Source *c = rp_patch_source(s, q.overshoot_patch, q.overshoot_colour);
    if (c) c->negative = 1;
    *group = c;
    return 0;
  }
  if (Patch **slots = rp_find_brightest(s, 1)) {
    // With no patch found the group stays null, and rp_find_brightest has already set the
    // percentage to 100.
    if (slots[0]) *group = brightest_source(s, slots[0]);
    KiDeallocate(slots);
  }
  return 0;
}

/* ---- occluder arrangements ------------------------------------------------------------------------------ */

namespace {

// Joins two rings held at their last members into one (held at the first's), and
// splits them again by the same exchange.
void exchange(_pref *a, _pref *b) {
  _pref *t = a->next;
  a->next = b->next;
  b->next = t;
}

// Keeps the current list for ks_rp_visibility_end to put back. There is room for one saved list
// only, so each start needs its end before the next start.
KtStatus make_current(State &s, _pref *ring, KtNat32 state) {
  Sources &q = g_sources;
  q.saved_list = KiPrimitiveListGet();
  q.saved = true;
  q.visibility = state;
  // The ray tracer builds its octree from the list current when it is next asked.
  KiRayTraceTerminate();
  (void)s;
  return KiPrimitiveListSet(ring);
}

}  // namespace

// Chooses the occluders by phase and records the choice: 1 leaves the list alone, 2 to 4 use a
// single ring (direct_only, all_light, indirect_only), and 5 and 6 join two rings that must be
// split again.
KtStatus ks_rp_visibility_start(State &s, KtNat32 process) {
  Sources &q = g_sources;
  Scene &sc = s.scene;
  // The source in flight counts too, because the cursor has already moved past it: while the last
  // primary is being shot, the cursor may be null.
  const bool primaries_left = q.cursor || q.in_flight;
  bool direct = false, indirect = false;
  switch (process) {
    case KI_PROCESS_RADIOS_N_STEPS:
    case KI_PROCESS_RADIOS_CONVERGE:
      direct = primaries_left;
      indirect = !primaries_left;
      break;
    case KI_PROCESS_RADIOS_PRIMARIES:
    // With no primaries left neither phase is chosen, and the answer is kNoProcess.
    case KI_PROCESS_RADIOS_SINGLE_STEP: direct = primaries_left; break;
    case KI_PROCESS_RADIOS_REMOVE_DIRECT:
    case KI_PROCESS_RADIOS_REPLACE_DIRECT: direct = true; break;
    default: break;
  }
  if (direct) {
    if (sc.direct_only && sc.all_light) {
      exchange(sc.direct_only, sc.all_light);
      return make_current(s, sc.direct_only, 5);
    }
    if (sc.direct_only) return make_current(s, sc.direct_only, 2);
    if (sc.all_light) return make_current(s, sc.all_light, 3);
    // No ring is given for this phase, so the current list stays and there will be nothing to
    // restore.
    q.visibility = 1;
    return 0;
  }
  if (indirect) {
    if (sc.all_light && sc.indirect_only) {
      exchange(sc.all_light, sc.indirect_only);
      return make_current(s, sc.all_light, 6);
    }
    if (sc.all_light) return make_current(s, sc.all_light, 3);
    if (sc.indirect_only) return make_current(s, sc.indirect_only, 4);
    q.visibility = 1;
    return 0;
  }
  // State 1 is set here as well, so a following ks_rp_visibility_end still succeeds.
  q.visibility = 1;
  return kNoProcess;
}

// The visibility part: the shadows switch, view dependence and the count of the
// visibility rays that view dependence casts. Every reset starts the count again; a
// reset that discards the meshes returns the switches to their defaults as well.
KtStatus ks_ra_init_visibility(State &s) {
  s.shadows = 1;
  s.view_dependent = 0;
  ks_ra_model().visibility_rays = 0;
  g_sources.saved_list = nullptr;
  g_sources.saved = false;
  return 0;
}

KtStatus ks_ra_term_visibility(State &s) {
  s.shadows = 1;
  s.view_dependent = 0;
  ks_ra_model().visibility_rays = 0;
  return 0;
}

KtStatus ks_ra_reset_visibility(State &s, KtNat32 reset) {
  ks_ra_model().visibility_rays = 0;
  if (reset == KI_PROCESS_RADIOS_RESET || reset == KI_PROCESS_RADIOS_RESET_KEEP_RESULT) {
    s.shadows = 1;
    s.view_dependent = 0;
  }
  return 0;
}

KtStatus ks_rp_visibility_end() {
  Sources &q = g_sources;
  State *s = ks_ra_state();
  const KtNat32 state = q.visibility;
  // Cleared at once, so a second end without a new start finds state 0 and answers an error
  // instead of splitting the rings again.
  q.visibility = 0;
  if (state == 1) return 0;
  if (state < 2 || state > 6 || !s) return KI_STATUS_ERROR | 0x82u;
  Scene &sc = s->scene;
  // Exchanging the same two members a second time undoes the join. The scene's ring pointers must
  // therefore not change between start and end.
  if (state == 5) exchange(sc.direct_only, sc.all_light);
  if (state == 6) exchange(sc.all_light, sc.indirect_only);
  KiRayTraceTerminate();
  const KtStatus st = KiPrimitiveListSet(q.saved ? q.saved_list : nullptr);
  q.saved = false;
  q.saved_list = nullptr;
  return st;
}

}  // namespace rp
