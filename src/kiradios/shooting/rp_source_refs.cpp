// Rings of references to sources, and what is done with them between steps: the
// sources of one light found on either side of the cursor, sources put in the list
// right at the cursor so that they are shot next, and sources taken out of the list.

#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "ki_lighting.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtStatus kNoSources = 0x08000000u;                  // lights, but no sources made of them

template <class F>
void each_ref(SourceRef *ring, F f) {
  if (!ring) return;
  SourceRef *r = ring->next;
  for (;;) {
    SourceRef *next = r->next;
    const bool last = r == ring;
    f(r);
    if (last) break;
    r = next;
  }
}

// Links the ring's sources along next in ring order; the first, the last and the count.
Source *chain(SourceRef *ring, Source **last, KtNat32 *count) {
  Source *first = nullptr, *prev = nullptr;
  *count = 0;
  each_ref(ring, [&](SourceRef *r) {
    if (!r->source) return;
    if (prev)
      prev->next = r->source;
    else
      first = r->source;
    prev = r->source;
    ++*count;
  });
  if (prev) prev->next = nullptr;
  *last = prev;
  return first;
}

void lower(KtNat32 &n) {
  if (n) --n;
}

}  // namespace

SourceRef *ks_rp_create_sref(Source *src) {
  auto *r = static_cast<SourceRef *>(KiAllocate(sizeof(SourceRef)));
  if (!r) return nullptr;
  r->source = src;
  r->next = r;
  return r;
}

SourceRef *ks_rp_append_sref(SourceRef *ring, SourceRef *more) {
  if (!ring) return more;
  if (!more) return ring;
  SourceRef *first = ring->next;
  ring->next = more->next;
  more->next = first;
  return more;
}

void ks_rp_destroy_sref(SourceRef *ring, bool delete_sources) {
  each_ref(ring, [&](SourceRef *r) {
    if (delete_sources && r->source) {
      r->source->next = nullptr;
      ks_ra_delete_source(r->source);
    }
    KiDeallocate(r);
  });
}

void ks_rp_append_sources(SourceRef *ring) {
  Sources &q = ks_ra_sources();
  State *s = ks_ra_state();
  Source *last = nullptr;
  KtNat32 n = 0;
  Source *first = chain(ring, &last, &n);
  if (!first) return;
  ks_ra_globals().light_count += n;
  if (s) s->primaries_to_go += n;
  Source **at = &q.list;
  if (q.cursor)
    while (*at && *at != q.cursor) at = &(*at)->next;
  else
    while (*at) at = &(*at)->next;
  last->next = *at;
  *at = first;
  q.cursor = first;
}

void ks_rp_delete_sources(SourceRef *ring) {
  Sources &q = ks_ra_sources();
  State *s = ks_ra_state();
  each_ref(ring, [&](SourceRef *r) {
    Source *src = r->source;
    if (!src) return;
    for (Source **at = &q.list; *at; at = &(*at)->next) {
      if (*at != src) continue;
      *at = src->next;
      if (q.cursor == src) q.cursor = src->next;
      break;
    }
    src->next = nullptr;
    ks_ra_delete_source(src);
    r->source = nullptr;
    lower(ks_ra_globals().light_count);
    if (s) lower(s->primaries_to_go);
  });
}

KtStatus ks_rp_source_from_shader(KtShader *light, SourceRef **unshot, SourceRef **shot) {
  if (unshot) *unshot = nullptr;
  if (shot) *shot = nullptr;
  if (!light || !unshot || !shot) return KI_COND_BAD_ARG;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  if (const KtStatus st = KiShaderEnquire(light, &class_id, &name, &count, &names)) return st;
  if (class_id != KI_SHADER_CLASS_LIGHT) return KI_COND_BAD_ARG;
  Sources &q = ks_ra_sources();
  if (!q.list) return KiLightListGet() ? kNoSources : 0;
  bool before = true;
  for (Source *x = q.list; x; x = x->next) {
    if (x == q.cursor) before = false;
    if (x->light != light) continue;
    SourceRef *r = ks_rp_create_sref(x);
    if (!r) {
      ks_rp_destroy_sref(*shot, false);
      ks_rp_destroy_sref(*unshot, false);
      *shot = *unshot = nullptr;
      return kNoMemory;
    }
    SourceRef *&ring = before ? *shot : *unshot;
    ring = ks_rp_append_sref(ring, r);
  }
  return 0;
}

}  // namespace rp
