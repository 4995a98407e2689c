// Light groups: the group record and its arguments, the sorting of the light list into
// the groups (unclaimed lights go to the module's default group), the hidden lights of
// a group, the active-group list, and a worker thread's copies of the groups with
// aliases of their lights.

#include <cstring>

#include "kimemman.h"
#include "kishaddb.h"
#include "lights/si_lights.h"
#include "si_internal.h"

namespace {

// Keeps the light groups of a shading context and decides which group owns each light of the
// scene. The state lives in the context's light record: the free list that group records come
// from, the id counter, the installed group list, the default group and the active list.
// KiLightGroupListSet does the central work: it empties the sorted lists, finds an owner for each
// light and rebuilds the active list, which per-point lighting walks. ks_si_init_ligrp has to run
// before a group can be made, since group_make needs the free list. Worker threads work on private
// copies.
constexpr KtNat32 kDiag = KI_DIAG_LIGHTING_NULL_ARGUMENT;

KtStatus bad(const char *function, KtInt32 argument) {
  return ki::diagnostic(si::kBad, kDiag, si::kModule, function, argument);
}

SiLightState *state() {
  SiContext *c = ks_si_context();
  return c ? &c->light : nullptr;
}

bool not_zero(KtFloat f) { return !(f == 0.0f); }  // a NaN is not 0

// A group is active when it has light references, a non-zero scale and at least one non-zero
// colour component. Scale 0.5 with colour (0, 0, 1) is active, scale 0 is not. The flag is stored,
// so code that changes one of these inputs has to run this again.
void recompute_active(KtLightGroup *g) {
  g->active = g->lights && not_zero(g->scale) &&
                      (not_zero(g->colour.r) || not_zero(g->colour.g) || not_zero(g->colour.b))
                  ? 1
                  : 0;
}

// Takes a record from the free list, clears it and gives it neutral values, so a new group scales
// nothing. Each success uses up an id, even for a copy that will carry another one;
// group_copy_for_thread takes that step back.
KtLightGroup *group_make(SiLightState *l) {
  auto *g = l && l->group_free_list ? static_cast<KtLightGroup *>(KiFreeListAllocate(l->group_free_list)) : nullptr;
  if (!g) return nullptr;
  std::memset(g, 0, sizeof *g);
  g->scale = 1.0f;
  g->colour = g->effective = KtColour{1, 1, 1};
  g->id = l->next_group_id++;
  return g;
}

void group_free(SiLightState *l, KtLightGroup *g) {
  if (l && l->group_free_list) KiFreeListDeallocate(l->group_free_list, g);
}

void clear_sorted(KtLightGroup *g) { g->ambient = g->other = g->positional = g->extended = g->hidden = nullptr; }

// True when the group's light references hold the shader.
bool holds(const KtLightGroup *g, KtShader *shader) {
  // The reference is a ring entered through its last node, so stepping before testing visits the
  // first node first and the handle last. With nodes A, B, C and the handle on C, the order is A,
  // B, C.
  KtShaderReference r = g->lights;
  if (!r) return false;
  KtShaderReference n = r;
  do {
    n = n->next;
    if (n->datum == shader) return true;
  } while (n != r);
  return false;
}

bool in_hidden(const KtLightGroup *g, const KtGenericLight *light) {
  for (const KtGenericLight *h = g->hidden; h; h = h->hidden_next)
    if (h == light) return true;
  return false;
}

// Puts a light at the head of the group's list for its kind.
KtStatus sort_into(KtLightGroup *g, KtGenericLight *light) {
  KtGenericLight **list = nullptr;
  if (light->kind == KI_LIGHT_KIND_POSITIONAL)
    list = &g->positional;
  else if (light->kind == KI_LIGHT_KIND_EXTENDED)
    list = &g->extended;
  else if (light->kind == KI_LIGHT_KIND_NON_POSITIONAL && light->family == KI_LIGHT_FAMILY_AMBIENT)
    list = &g->ambient;
  else if (light->kind == KI_LIGHT_KIND_NON_POSITIONAL && light->family == KI_LIGHT_FAMILY_OTHER)
    list = &g->other;
  if (!list) return ki::diagnostic(si::kBad, KI_DIAG_LIGHT_NOT_A_LIGHT, si::kModule, static_cast<const void *>(light->shader));
  // A light has one next link, so it can sit on one sorted list at a time. Pushing at the head
  // reverses the order: lights A, B, C end up as C, B, A.
  light->next = *list;
  *list = light;
  return 0;
}

void group_destroy_record(SiLightState *l, KtLightGroup *g) {
  KiShaderReferenceDestroy(g->lights, 0);
  group_free(l, g);
}

void destroy_group_datum(void *g) { KiLightGroupDestroy(static_cast<KtLightGroup *>(g)); }
void *copy_group_datum(void *g) { return KiLightGroupCopy(static_cast<KtLightGroup *>(g)); }

}  // namespace

bool ks_si_light_group_scale_in_effect(const KtLightGroup *group) { return group && group->scaled != 0; }

// KiShadingInitialiseLightsFromLightGroup fills list_b from extended lights that serve diffuse
// alone and list_c from the others that serve in part. Samples that serve all classes are in
// list_a and are not returned here. An unknown id gives null, the same answer as an empty list.
KtLightSample *ks_si_group_class_list(const KtLightGroup *group, KtNat32 class_id) {
  switch (class_id) {
    case 0: case 7: case 9: return group->list_b;
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 10: return group->list_c;
    default: return nullptr;
  }
}

// Builds the ring of active groups anew, the default group first and then the installed groups.
// The old nodes are freed with a null destructor because the ring borrows its groups. It has to
// run when an active flag or the group list changes, or per-point lighting would walk outdated
// entries.
KtStatus ks_si_active_groups_rebuild(SiContext *c) {
  SiLightState &l = c->light;
  KiGenericReferenceDestroy(l.active, nullptr);
  l.active = nullptr;
  KtStatus s = 0;
  auto add = [&](KtLightGroup *g) {
    if (!g || !g->active) return;
    KtGenericReference r = KiGenericReferenceCreate(g);
    if (!r) s |= si::kNoMemory;
    l.active = KiGenericReferenceAppend(l.active, r);
  };
  add(l.default_group);
  ks_si_each_group(l.group_list, add);
  return s;
}

// Collects the lights that a light's shader takes as arguments, and in turn those of their
// shaders, into the group's hidden list. Arguments that are no light add nothing.
KtStatus ks_si_hidden_lights_setup(KtLightGroup *group, KtShader *shader) {
  KtNat32 flags = 0;
  if (!shader || KiShaderGetFlags(shader, 4, &flags) != 0 || !(flags & 0x10)) return 0;
  const KtInt32 count = ks_si_shader_get_arg_count(shader);
  KtStatus s = 0;
  for (KtInt32 i = 0; i < count; ++i) {
    _data v = ki::data_none();
    if (KsShaderGetArgByIndex(shader, static_cast<KtNat32>(i), &v) != 0 || v.type != KI_TYPE_SHADER) continue;
    auto *hidden_shader = static_cast<KtShader *>(v.value.ptr);
    KtGenericLight *hidden = ks_si_shader_light(hidden_shader);
    // The light is linked before the recursive call below, so shaders that refer to each other
    // meet a listed light here and the recursion ends. A light shared by two shaders is also
    // linked just once.
    if (!hidden || in_hidden(group, hidden)) continue;
    hidden->shader = hidden_shader;
    hidden->hidden_next = group->hidden;
    group->hidden = hidden;
    hidden->group = nullptr;
    s |= ks_si_hidden_lights_setup(group, hidden_shader);
  }
  return s;
}

/* ---- the group record ----------------------------------------------------------------------------- */

KI_API KtLightGroup *KiLightGroupCreate(void) { return group_make(state()); }

KI_API KtStatus KiLightGroupDestroy(KtLightGroup *group) {
  if (!group) return bad("KiLightGroupDestroy", 1);
  group_destroy_record(state(), group);
  return 0;
}

KI_API KtLightGroup *KiLightGroupCopy(KtLightGroup *group) {
  if (!group) {
    bad("KiLightGroupCopy", 1);
    return nullptr;
  }
  SiLightState *l = state();
  KtLightGroup *copy = group_make(l);
  if (!copy) return nullptr;
  const KtNat32 id = copy->id;
  std::memcpy(copy, group, sizeof *copy);
  copy->id = id;
  copy->lights = KiShaderReferenceCopy(group->lights, 0);
  if (group->lights && !copy->lights) {
    group_free(l, copy);
    return nullptr;
  }
  return copy;
}

// Appends a copy of the references, leaving the caller's list with the caller; a null list empties
// the group instead. This updates the active flag but sorts no light: that happens in
// KiLightGroupListSet.
KI_API KtStatus KiLightGroupAddLights(KtLightGroup *group, KtShaderReference lights) {
  if (!group) return bad("KiLightGroupAddLights", 1);
  if (lights) {
    KtShaderReference copy = KiShaderReferenceCopy(lights, 0);
    if (!copy) return si::kNoMemory;
    group->lights = KiShaderReferenceAppend(group->lights, copy);
  } else {
    KiShaderReferenceDestroy(group->lights, 0);
    group->lights = nullptr;
  }
  recompute_active(group);
  return 0;
}

KI_API KtShaderReference KiLightGroupGetLights(KtLightGroup *group) {
  if (!group) {
    bad("KiLightGroupGetLights", 1);
    return nullptr;
  }
  return KiShaderReferenceCopy(group->lights, 0);
}

KI_API KtStatus KiLightGroupSetId(KtLightGroup *group, KtNat32 id) {
  if (!group) return bad("KiLightGroupSetId", 1);
  group->id = id;
  return 0;
}

KI_API KtNat32 KiLightGroupGetId(KtLightGroup *group) {
  if (!group) {
    bad("KiLightGroupGetId", 1);
    return 0;
  }
  return group->id;
}

KI_API KtStatus KiLightGroupSetArg(KtLightGroup *group, KtNat32 index, const _data *value) {
  constexpr const char *kName = "KiLightGroupSetArg";
  if (!group) {
    bad(kName, 1);
    if (!value) bad(kName, 3);
    return si::kBad;
  }
  if (index == 0) {
    if (!value || value->type != KI_TYPE_FLOAT) return bad(kName, 3);
    const KtFloat f = value->value.flt;
    if (!(f == group->scale)) {
      group->scale = f;
      if (f == 1.0f)
        group->scaled &= ~KI_LIGHT_GROUP_SCALED_SCALE;
      else
        group->scaled |= KI_LIGHT_GROUP_SCALED_SCALE;
    }
  } else if (index == 1) {
    if (!value || value->type != KI_TYPE_COLOUR) return bad(kName, 3);
    const KtColour c = value->value.colour;
    if (!(c.r == group->colour.r) || !(c.g == group->colour.g) || !(c.b == group->colour.b)) {
      group->colour = c;
      if (c.r == 1.0f && c.g == 1.0f && c.b == 1.0f)
        group->scaled &= ~KI_LIGHT_GROUP_SCALED_COLOUR;
      else
        group->scaled |= KI_LIGHT_GROUP_SCALED_COLOUR;
    }
  } else {
    return bad(kName, 2);
  }
  // Recomputed from both arguments, whichever was set. Scale 2 with colour (1, 0.5, 0) gives (2,
  // 1, 0).
  group->effective = KtColour{group->scale * group->colour.r, group->scale * group->colour.g,
                              group->scale * group->colour.b};
  const KtInt32 was = group->active;
  recompute_active(group);
  // The active list is rebuilt just when the flag flips, for instance when the scale goes from 1
  // to 0. A change from 1 to 2 leaves the list valid.
  if (group->active != was)
    if (SiContext *c = ks_si_context()) ks_si_active_groups_rebuild(c);
  return 0;
}

KI_API KtStatus KiLightGroupGetArg(KtLightGroup *group, KtNat32 index, _data *value) {
  constexpr const char *kName = "KiLightGroupGetArg";
  if (!group) {
    bad(kName, 1);
    if (!value) bad(kName, 3);
    return si::kBad;
  }
  if (index > 1) return bad(kName, 2);
  if (!value) return bad(kName, 3);
  *value = index == 0 ? ki::data_float(group->scale) : ki::data_none();
  if (index == 1) {
    value->type = KI_TYPE_COLOUR;
    value->value.colour = group->colour;
  }
  return 0;
}

/* ---- the group list and the sorting of the lights ------------------------------------------------ */

KI_API KtStatus KiLightGroupListSet(KtLightGroupReference list) {
  SiContext *c = ks_si_context();
  if (!c) return si::kBad;
  SiLightState &l = c->light;
  // The module keeps the caller's list without copying it, and ks_si_term_ligrp merely forgets it,
  // so the list must outlive its use here.
  l.group_list = list;
  KtLightGroup *fallback = l.default_group;
  if (fallback) {
    KiShaderReferenceDestroy(fallback->lights, 0);
    fallback->lights = nullptr;
    clear_sorted(fallback);
  }
  ks_si_each_group(list, clear_sorted);
  KtStatus s = 0;
  if (KtShaderReference lights = l.list) {
    KtShaderReference n = lights;
    do {
      n = n->next;
      auto *shader = static_cast<KtShader *>(n->datum);
      KtGenericLight *light = KiLightAliasGetLight(shader);
      if (!light) continue;
      light->group = nullptr;
      KtLightGroup *owner = nullptr;
      // The first group in the list that holds the shader wins and later holders are ignored. With
      // lights A, B, C and one group holding B, that group gets B and the default group gets A and
      // C.
      ks_si_each_group(list, [&](KtLightGroup *g) {
        if (!owner && holds(g, shader)) owner = g;
      });
      if (!owner && fallback) {
        KtShaderReference r = KiShaderReferenceCreate(shader);
        if (!r) {
          s |= si::kNoMemory;
          continue;
        }
        fallback->lights = KiShaderReferenceAppend(fallback->lights, r);
        owner = fallback;
      }
      if (!owner) continue;
      light->group = owner;
      s |= ks_si_hidden_lights_setup(owner, shader);
      s |= sort_into(owner, light);
    } while (n != lights);
  }
  // Listed groups keep their references through this call, but the default group's have just been
  // replaced, so its flag has to be settled before the active list is built from it.
  if (fallback) recompute_active(fallback);
  s |= ks_si_active_groups_rebuild(c);
  return s;
}

KI_API KtLightGroupReference KiLightGroupListGet(void) {
  SiLightState *l = state();
  return l ? l->group_list : nullptr;
}

KI_API KtLightGroupReference KiLightGroupReferenceCreate(KtLightGroup *group) { return KiGenericReferenceCreate(group); }

KI_API KtLightGroupReference KiLightGroupReferenceListCreate(KtNat32 count, KtLightGroup **groups) {
  return KiGenericListCreate(count, reinterpret_cast<void *const *>(groups));
}

// When the list to free is the installed one, the active ring goes first and both pointers are
// cleared, since they would otherwise lead to freed nodes or groups.
KI_API KtStatus KiLightGroupReferenceDestroy(KtLightGroupReference list, KtBoolean destroy_groups) {
  SiLightState *l = state();
  if (l && list && list == l->group_list) {
    KiGenericReferenceDestroy(l->active, nullptr);
    l->active = nullptr;
    l->group_list = nullptr;
  }
  return KiGenericReferenceDestroy(list, destroy_groups ? destroy_group_datum : nullptr);
}

KI_API KtLightGroupReference KiLightGroupReferenceAppend(KtLightGroupReference list, KtLightGroupReference other) {
  return KiGenericReferenceAppend(list, other);
}

KI_API KtLightGroupReference KiLightGroupReferenceRemove(KtLightGroupReference list, KtLightGroupReference *node) {
  return KiGenericReferenceRemove(list, node);
}

KI_API KtLightGroupReference KiLightGroupReferenceCopy(KtLightGroupReference list, KtBoolean deep) {
  return KiGenericReferenceCopy(list, deep ? copy_group_datum : nullptr);
}

/* ---- module steps -------------------------------------------------------------------------------------- */

KtStatus ks_si_init_ligrp(SiContext *c) {
  if (!c) return 0;
  SiLightState &l = c->light;
  // Set before group_make, so the default group takes id 1 and the next group created gets 2.
  l.next_group_id = 1;
  l.group_list = l.active = nullptr;
  l.own_groups = 0;
  l.group_free_list = KiFreeListCreate(si::kListLightGroups, sizeof(KtLightGroup));
  l.default_group = l.group_free_list ? group_make(&l) : nullptr;
  if (l.default_group) return 0;
  if (l.group_free_list) KiFreeListDestroy(l.group_free_list);
  l.group_free_list = nullptr;
  return si::kNoMemory;
}

KtStatus ks_si_term_ligrp(SiContext *c) {
  if (!c) return 0;
  SiLightState &l = c->light;
  KiGenericReferenceDestroy(l.active, nullptr);
  // The default group's record came from the free list and has to go back before that list is
  // destroyed.
  if (l.default_group) group_destroy_record(&l, l.default_group);
  KtStatus s = l.group_free_list ? KiFreeListDestroy(l.group_free_list) : 0;
  l.active = nullptr;
  l.default_group = nullptr;
  l.group_free_list = nullptr;
  l.group_list = nullptr;
  return s;
}

namespace {

// Aliases of one sorted list, in the same order, owned by the group copy.
KtStatus alias_list(KtGenericLight **list, KtGenericLight *KtGenericLight::*link, KtLightGroup *owner) {
  KtGenericLight *head = nullptr, **tail = &head;
  KtStatus s = 0;
  for (KtGenericLight *l = *list; l; l = l->*link) {
    KtGenericLight *alias = ks_si_light_alias_make(l);
    if (!alias) {
      s = si::kNoMemory;
      // Leaving the loop rather than returning stores the aliases made so far in the copy, where
      // destroy_aliases can find them.
      break;
    }
    // Hidden lights stay without a group in every thread: they are lit unscaled.
    alias->group = link == &KtGenericLight::hidden_next ? nullptr : owner;
    *tail = alias;
    tail = &(alias->*link);
  }
  *list = head;
  return s;
}

KtLightGroup *group_copy_for_thread(SiLightState *l, const KtLightGroup *g, KtStatus *s) {
  KtLightGroup *copy = group_make(l);
  if (!copy) {
    *s |= si::kNoMemory;
    return nullptr;
  }
  --l->next_group_id;  // the copy keeps the group's id
  std::memcpy(copy, g, sizeof *copy);
  copy->list_a = copy->list_b = copy->list_c = nullptr;
  copy->done = 0;
  copy->lights = KiShaderReferenceCopy(g->lights, 0);
  if (g->lights && !copy->lights) {
    group_free(l, copy);
    *s |= si::kNoMemory;
    return nullptr;
  }
  // After the memcpy the four heads still point at the source's lights. Each is either replaced by
  // aliases or, once something has failed, set to null, so that destroy_aliases cannot reach the
  // source's records.
  for (KtGenericLight **list : {&copy->ambient, &copy->other, &copy->positional, &copy->extended}) {
    if (*s) {
      *list = nullptr;
      continue;
    }
    *s |= alias_list(list, &KtGenericLight::next, copy);
  }
  if (*s)
    copy->hidden = nullptr;
  else
    *s |= alias_list(&copy->hidden, &KtGenericLight::hidden_next, copy);
  // Returned even when an alias could not be made: s carries the failure, and the caller still
  // links the copy so that the teardown frees what exists.
  return copy;
}

void destroy_aliases(KtLightGroup *g) {
  for (KtGenericLight *list : {g->ambient, g->other, g->positional, g->extended})
    for (KtGenericLight *l = list; l;) {
      KtGenericLight *next = l->next;
      KiLightAliasDestroy(l);
      l = next;
    }
  for (KtGenericLight *l = g->hidden; l;) {
    KtGenericLight *next = l->hidden_next;
    KiLightAliasDestroy(l);
    l = next;
  }
  clear_sorted(g);
}

}  // namespace

KtStatus ks_si_ligrp_copy_context(SiContext *source, SiContext *copy) {
  SiLightState &l = copy->light;
  l.group_list = l.active = nullptr;
  l.default_group = nullptr;
  l.own_groups = 1;
  l.group_free_list = KiFreeListCreate(si::kListLightGroups, sizeof(KtLightGroup));
  if (!l.group_free_list) return si::kNoMemory;
  KtStatus s = 0;
  ks_si_each_group(source->light.group_list, [&](KtLightGroup *g) {
    if (s) return;
    KtLightGroup *group = group_copy_for_thread(&l, g, &s);
    if (!group) return;
    KtGenericReference r = KiGenericReferenceCreate(group);
    if (!r) {
      destroy_aliases(group);
      group_destroy_record(&l, group);
      s |= si::kNoMemory;
      return;
    }
    l.group_list = KiGenericReferenceAppend(l.group_list, r);
  });
  if (!s && source->light.default_group) l.default_group = group_copy_for_thread(&l, source->light.default_group, &s);
  s |= ks_si_active_groups_rebuild(copy);
  return s;
}

// Each group gives up its aliases, then its record. The list nodes follow, and the free list goes
// last, since the records are returned to it.
KtStatus ks_si_ligrp_destroy_context(SiContext *c) {
  SiLightState &l = c->light;
  KiGenericReferenceDestroy(l.active, nullptr);
  l.active = nullptr;
  if (l.own_groups) {
    ks_si_each_group(l.group_list, [&](KtLightGroup *g) {
      destroy_aliases(g);
      group_destroy_record(&l, g);
    });
    KiGenericReferenceDestroy(l.group_list, nullptr);
  }
  l.group_list = nullptr;
  if (l.default_group) {
    destroy_aliases(l.default_group);
    group_destroy_record(&l, l.default_group);
  }
  l.default_group = nullptr;
  KtStatus s = l.group_free_list ? KiFreeListDestroy(l.group_free_list) : 0;
  l.group_free_list = nullptr;
  return s;
}
