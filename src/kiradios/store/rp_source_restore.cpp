// Sources of a restored solution: where the cursor of the source list stood when the
// solution was saved, and the sources that were in flight. Solutions of older
// versions counted some primaries as several steps (one per entity, or one per patch,
// that the light lay on); the step counts are told by the save version.

#include <cstring>

#include "rp_store.h"

namespace rp {
namespace {

constexpr KtNat32 kDiagNoLight = 887, kDiagSourcesDiffer = 1310, kDiagSourcesShort = 1347;

void warn_kind(const Source *src) {
  ki::diagnostic(kWarning, kDiagNoLight, kModule, static_cast<const void *>(src ? src->light : nullptr));
}

// The run of consecutive entities, from the source's emitting entity on, whose source
// is this one; with patches the total of their patches instead.
KtNat32 emitting_run(const Source *src, bool patches) {
  const Entity *first = static_cast<const AreaSourceData *>(src->data)->entity;
  if (!first || first->source_record != src) return 0;
  KtNat32 n = 0;
  for (const Entity *e = first; e && e->source_record == src; e = e->next) {
    if (!patches) {
      ++n;
      continue;
    }
    for (const Patch *p = e->patches; p; p = p->next) ++n;
  }
  return n;
}

}  // namespace

KtNat32 rp_its_per_src_at_save(const Source *src, KtNat32 version) {
  if (!src) return 0;
  switch (src->kind) {
    case kSourcePoint:
    case kSourceGeneral:
    case kSourcePortal: return 1;
    case kSourceArea4:
    case kSourceArea5: return version > 6 ? 1 : emitting_run(src, false);
    case kSourceArea: return version > 6 ? 1 : emitting_run(src, version <= 4);
    default: warn_kind(src); return 0;
  }
}

KtStatus ks_rp_src_index(const Source *src, KtNat32 *index) {
  KtNat32 n = 0;
  for (const Source *x = ks_ra_sources().list; x; x = x->next) {
    if (x->light == src->light) {
      if (x->kind == kSourcePatch || x->kind >= kSourceKinds) {
        warn_kind(x);
        return kNoScene;
      }
      *index = n;
      return 0;
    }
    n += ks_rp_its_for_one_primary(x);
  }
  return kRefused;
}

KtStatus ks_rp_restore_src_ptrs(State &s, KtNat32 version, KtNat32 shot, KtNat32 steps_all) {
  Sources &q = ks_ra_sources();
  if (shot < steps_all) {
    // The primaries were being shot: the cursor goes behind those taken.
    q.cursor = q.list;
    s.sources_shot = 0;
    KtNat32 sum = 0;
    while (sum < shot) {
      if (!q.cursor) {
        ki::diagnostic(kSevere, kDiagSourcesShort, kModule);
        return kRefused;
      }
      sum += rp_its_per_src_at_save(q.cursor, version);
      q.cursor = q.cursor->next;
      ++s.sources_shot;
    }
    if (sum > shot) {
      ki::diagnostic(kSevere, kDiagSourcesDiffer, kModule, static_cast<const void *>(q.cursor ? q.cursor->light : nullptr));
      return kRefused;
    }
    s.percent_done = 0.0f;
    s.shot_energy = 0.0f;
    return q.cursor ? 0 : kRefused;
  }
  // Every primary was shot: each counts one step now.
  q.cursor = nullptr;
  KtNat32 extra = 0;
  for (const Source *x = q.list; x; x = x->next) {
    const KtNat32 k = rp_its_per_src_at_save(x, version);
    if (k > 1) extra += k - 1;
  }
  s.sources_shot = extra < s.sources_shot ? s.sources_shot - extra : 0;
  if (shot == steps_all) {
    s.percent_done = 0.0f;
    s.shot_energy = 0.0f;
  }
  return 0;
}

Source *ks_rp_restore_source(State &s, const KtInt32 w[6], KtNat32 version, Patch *patch) {
  KtColour unshot;
  std::memcpy(&unshot.r, &w[1], 4);
  std::memcpy(&unshot.g, &w[2], 4);
  std::memcpy(&unshot.b, &w[3], 4);
  if (w[0] != 1) return patch ? rp_patch_source(s, patch, unshot) : nullptr;
  Sources &q = ks_ra_sources();
  if (w[4] < 0) return nullptr;
  KtNat32 index = static_cast<KtNat32>(w[4]);
  Source *src = q.list;
  while (src && index > 0) {
    const KtNat32 k = rp_its_per_src_at_save(src, version);
    if (k == 0) return nullptr;
    if (k > index) {
      ki::diagnostic(kSevere, kDiagSourcesDiffer, kModule, static_cast<const void *>(src->light));
      return nullptr;
    }
    index -= k;
    src = src->next;
  }
  if (!src) return nullptr;
  if (src->kind == kSourcePatch || src->kind >= kSourceKinds) {
    warn_kind(src);
    return nullptr;
  }
  Source *copy = rp_copy_source(src);
  if (!copy) return nullptr;
  if (is_area_kind(copy->kind)) area_data(copy).unshot = unshot;
  if (q.cursor) q.cursor = q.cursor->next;
  return copy;
}

}  // namespace rp
