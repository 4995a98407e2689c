// Module 71, "kipipe": its entry, the module record with the defaults and their
// controls, the two pipe properties, the procedural class, the call-back and the
// native stubs.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>

#include "fa_internal.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "pe_internal.h"

namespace pe {
namespace {

constexpr const char *kName = "kipipe";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678274u;

std::atomic<PeRecord *> g_record{nullptr};

// What the default call-backs of the two properties answer: the calling thread's
// own copy of the default, so that no reader shares storage a control set rewrites.
thread_local KtDouble t_width = 1.0;
thread_local KtEnum t_flags = 15;

/* ---- the properties --------------------------------------------------------------------------------- */

struct PropertyDecl {
  const char *name;
  KtNat32 code;
  KtType type;
};
constexpr PropertyDecl kProperties[] = {{"pipewidth", KI_PIPE_PROPERTY_WIDTH, KI_TYPE_DOUBLE},
                                        {"pipeflags", KI_PIPE_PROPERTY_FLAGS, KI_TYPE_ENUM}};

template <typename T> T *slot_in(KtPrim *prim, void *block, KtNat32 code) {
  if (!prim || !block) return nullptr;
  const KtInt32 at = KiContentsFindOffset(prim->contents, code);
  return at < 0 ? nullptr : reinterpret_cast<T *>(static_cast<char *>(block) + at);
}

Defaults current_defaults() {
  PeRecord *r = record();
  if (!r) return Defaults{};
  std::lock_guard<std::mutex> hold(r->lock);
  return r->defaults;
}

KtStatus width_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtDouble *slot = slot_in<KtDouble>(prim, block, KI_PIPE_PROPERTY_WIDTH)) *slot = current_defaults().width;
  return 0;
}

KtStatus flags_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtEnum *slot = slot_in<KtEnum>(prim, block, KI_PIPE_PROPERTY_FLAGS))
    *slot = static_cast<KtEnum>(current_defaults().flags);
  return 0;
}

KtStatus width_default(KtPrim *, _data *value) {
  if (!value) return kBad;
  t_width = current_defaults().width;
  value->type = KI_TYPE_DOUBLE_PTR;
  value->value.ptr = &t_width;
  return 0;
}

KtStatus flags_default(KtPrim *, _data *value) {
  if (!value) return kBad;
  t_flags = static_cast<KtEnum>(current_defaults().flags);
  value->type = KI_TYPE_ENUM_PTR;
  value->value.ptr = &t_flags;
  return 0;
}

// Each property must receive its fixed code: the pipes' getters address them so.
// A later start finds them declared and puts the call-backs in place again.
KtStatus declare_properties() {
  KtStatus s = 0;
  for (const PropertyDecl &p : kProperties) {
    const char *declared = nullptr;
    KtType type = 0;
    KtNat32 count = 0, size = 0;
    if (KiPropertyEnquire(p.code, &declared, &type, &count, &size) == 0) {
      if (type != p.type || count != 1) return KI_STATUS_ERROR | KI_STATUS_FAIL;
      continue;
    }
    char name[64];
    std::snprintf(name, sizeof name, "kipipe:%s:%d", p.name, static_cast<int>(p.code));
    if (KiPrimitiveDeclareProperty(name, p.type, 1) != p.code) return KI_STATUS_ERROR | KI_STATUS_FAIL;
  }
  using ki::as_func;
  s |= KiPropertySetCallBack(KI_PIPE_PROPERTY_WIDTH, KI_PROPERTY_CB_CREATE, as_func(width_create));
  s |= KiPropertySetCallBack(KI_PIPE_PROPERTY_WIDTH, KI_PROPERTY_CB_DEFAULT, as_func(width_default));
  s |= KiPropertySetCallBack(KI_PIPE_PROPERTY_FLAGS, KI_PROPERTY_CB_CREATE, as_func(flags_create));
  s |= KiPropertySetCallBack(KI_PIPE_PROPERTY_FLAGS, KI_PROPERTY_CB_DEFAULT, as_func(flags_default));
  return s;
}

/* ---- the procedural class ---------------------------------------------------------------------------- */

KtStatus create_class(PeRecord &r) {
  r.pipe_class = KiProceduralClassCreate();
  if (!r.pipe_class) return 0;  // no class: pipes cannot be made, and nothing is reported
  using ki::as_func;
  const struct {
    KtNat32 kind;
    KtFunc f;
  } call_backs[] = {{KI_PROC_CB_CREATE, as_func(pe_pipe_create)},
                    {KI_PROC_CB_DESTROY, as_func(pe_pipe_destroy)},
                    {KI_PROC_CB_EXPAND, as_func(pe_pipe_expand)},
                    {KI_PROC_CB_BOUNDS, as_func(pe_pipe_bounds)},
                    {KI_PROC_CB_DEBUG, as_func(pe_pipe_debug)},
                    {KI_PROC_CB_READ, as_func(pe_pipe_read)},
                    {KI_PROC_CB_WRITE, as_func(pe_pipe_write)},
                    {KI_PROC_CB_ARCHIVE_READ, as_func(pe_pipe_ksa_read)},
                    {KI_PROC_CB_ARCHIVE_WRITE, as_func(pe_pipe_ksa_write)}};
  KtStatus s = 0;
  for (const auto &c : call_backs) s |= KiProceduralClassSetCallBack(r.pipe_class, c.kind, c.f);
  return s | KiProceduralClassSetName(r.pipe_class, KI_PIPE_CLASS_NAME);
}

/* ---- controls -------------------------------------------------------------------------------------------- */

KtStatus control_refused() { return KI_STATUS_FAIL; }

// Each control takes a value of its own type only.
KtStatus entry_control_set(KtNat32 id, _data *value) {
  PeRecord *r = record();
  if (!r || !value) return kBad;
  std::lock_guard<std::mutex> hold(r->lock);
  Defaults &d = r->defaults;
  switch (id) {
    case KI_CTL_PIPE_WIDTH:
      if (value->type != KI_TYPE_DOUBLE || !std::isfinite(value->value.dbl) || value->value.dbl < 0)
        return control_refused();
      d.width = value->value.dbl;
      return 0;
    case KI_CTL_PIPE_FLAGS:
      if (value->type != KI_TYPE_BITFIELD) return control_refused();
      d.flags = value->value.bits;
      return 0;
    case KI_CTL_PIPE_REFINEMENT: {
      if (value->type != KI_TYPE_POINTER) return control_refused();
      auto *next = static_cast<KtFacetRefinement *>(value->value.ptr);
      if (next == d.refinement) return 0;
      KtFacetRefinement *old = d.refinement;
      d.refinement = refinement_hold(next);
      return refinement_release(old);
    }
    case KI_CTL_PIPE_MATERIAL:
      if (value->type != KI_TYPE_POINTER) return control_refused();
      d.material = value->value.ptr;
      return 0;
    default: return control_refused();
  }
}

KtStatus entry_control_get(KtNat32 id, _data *value) {
  PeRecord *r = record();
  if (!r || !value) return kBad;
  const Defaults d = current_defaults();
  switch (id) {
    case KI_CTL_PIPE_WIDTH: return ki::answer(value, ki::data_double(d.width));
    case KI_CTL_PIPE_FLAGS: return ki::answer(value, ki::data_bits(d.flags));
    case KI_CTL_PIPE_REFINEMENT: return ki::answer(value, ki::data_ptr(d.refinement));
    case KI_CTL_PIPE_MATERIAL: return ki::answer(value, ki::data_ptr(d.material));
    default: return control_refused();
  }
}

/* ---- call-backs and stubs ---------------------------------------------------------------------------------- */

// Only gets: the pipe's call-back cannot be replaced.
KtStatus entry_call_back(KtNat32 mode, KtNat32 id, KtFunc *function) {
  if (mode != KI_CALLBACK_GET || !function) return kBad;
  if (id == KI_CB_PIPE_CREATE_FROM_MESH) {
    *function = ki::as_func(KiPrimitiveCreatePipeFromMesh);
    return 0;
  }
  *function = nullptr;
  return kBad;
}

const ki::StubEntry kStubs[] = {
    {"KiPrimitiveCreatePipeFromMesh", ki::native_stub<KiPrimitiveCreatePipeFromMesh>},
    {"KiEntryPipe", ki::native_status_stub<KiEntryPipe>},
};

ki::StubRegistry g_stubs;

/* ---- lifecycle ------------------------------------------------------------------------------------------------- */

KtStatus entry_terminate(void);

KtStatus entry_initialise(void) {
  if (g_record.load(std::memory_order_acquire)) return kBad;
  void *block = KiAllocate(sizeof(PeRecord));
  if (!block) return kNoMemory;
  auto *r = new (block) PeRecord;
  r->initial = KiFacetRefinementCreate();
  if (!r->initial) {
    r->~PeRecord();
    KiDeallocate(block);
    return kNoMemory;
  }
  // A fixed two-level subdivision of every generated surface.
  _data levels = ki::data_nat32(2), none = ki::data_double(0);
  KtStatus s = KiFacetRefinementSetCriterion(r->initial, KI_FACET_CRITERION_MIN_LEVEL, &levels);
  s |= KiFacetRefinementSetCriterion(r->initial, KI_FACET_CRITERION_MAX_LEVEL, &levels);
  s |= KiFacetRefinementSetCriterion(r->initial, KI_FACET_CRITERION_FLATNESS, &none);
  s |= KiFacetRefinementSetCriterion(r->initial, KI_FACET_CRITERION_ASPECT_RATIO, &none);
  r->defaults.refinement = refinement_hold(r->initial);
  g_record.store(r, std::memory_order_release);
  s |= declare_properties();
  s |= create_class(*r);
  if (KI_FAILED(s)) {
    // A start that fails part way is taken down, so that the next begins afresh.
    entry_terminate();
    return s;
  }
  return s;
}

// The view's resolution and matrices are not kept here: every call that needs them
// takes them from the current view itself.
KtStatus entry_update(void) {
  if (!record()) return kBad;
  return g_stubs.register_once(kStubs);
}

KtStatus entry_terminate(void) {
  PeRecord *r = g_record.exchange(nullptr, std::memory_order_acq_rel);
  if (!r) return kBad;
  KtStatus s = 0;
  // The properties stay declared with their call-backs, which without the record
  // answer the initial defaults.
  if (r->pipe_class) s |= KiProceduralClassDestroy(r->pipe_class);
  // The module gives back what it holds: its hold on the default, and the record it
  // made. A refinement the caller set stays the caller's.
  s |= refinement_release(r->defaults.refinement);
  if (r->initial) s |= KiFacetRefinementDestroy(r->initial);
  r->~PeRecord();
  KiDeallocate(r);
  g_stubs.reset();
  return s;
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = entry_initialise,
    .terminate = entry_terminate,
    .update = entry_update,
    .control_set = entry_control_set,
    .control_get = entry_control_get,
    .execute = nullptr,
    .callback = entry_call_back,
    .purge = nullptr,
    .build_time = kBuildTime,
};

}  // namespace

PeRecord *record() { return g_record.load(std::memory_order_acquire); }

DefaultsHeld::DefaultsHeld() {
  PeRecord *r = record();
  if (!r) return;
  std::lock_guard<std::mutex> hold(r->lock);
  d = r->defaults;
  refinement_hold(d.refinement);
}

DefaultsHeld::~DefaultsHeld() { refinement_release(d.refinement); }

KtFacetRefinement *refinement_hold(KtFacetRefinement *refinement) { return ks_fa_refinement_hold(refinement); }

KtStatus refinement_release(KtFacetRefinement *refinement) {
  return refinement ? KsFacetRefinementDelete(refinement) : 0;
}

}  // namespace pe

KI_API KtStatus KiEntryPipe(KtNat32 query, _data *answer) { return ki::answer_entry(pe::kModuleInfo, query, answer); }
