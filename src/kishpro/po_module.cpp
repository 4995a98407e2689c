// Module 76, "kishpro": the pro shader library's entry, its per-thread context with
// the copies worker threads get, its call-backs and the bytecode stubs of its public
// functions. Its shaders are registered by KiInitialiseShaders, not here.
//
// The context's free lists and locks are made once at the start and shared by every
// thread copy; each copy owns its random generator.

#include <atomic>
#include <cstring>

#include "ki_area_gonio.h"
#include "ki_area_sky.h"
#include "ki_env_light.h"
#include "ki_final_gather.h"
#include "ki_line_gonio.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "po_aniso.h"
#include "po_area_internal.h"
#include "po_gonio.h"
#include "po_internal.h"
#include "po_photometry.h"

namespace po {
namespace {

// Keeps one master context record for the module and gives each thread copy its own generator,
// luminance buffer and copy cache, while the lock and free-list handles stay common to all of
// them. Control arrives through kModule: initialise builds and publishes the master, update
// registers the stubs, the call-back entry turns ids into function pointers, and terminate takes
// the parts down with the context last. The kernel calls the copy and delete functions handed to
// it at registration. Statuses are gathered with OR, so a later step still runs after an earlier
// one has failed.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The master record, made at the start by the starting thread and freed at the end.
std::atomic<Context *> g_master{nullptr};

// Makes a thread's context from `source`. The whole record is copied first, then the fields that
// must not be shared are replaced one by one, so a new owned pointer added to Context needs a line
// here as well as one in ks_po_contx_delete.
KtStatus ks_po_contx_copy(void *source, void **out) {
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  *out = c;
  if (!c) return KI_STATUS_NO_MEMORY;
  const auto *s = static_cast<const Context *>(source);
  // The lock handles and the free-list blocks are meant to stay as copied: they name the source's
  // objects, which only the master's teardown destroys.
  std::memcpy(c, s, sizeof(Context));
  KtStatus status = 0;
  // The hook gets the source's record and the address of the copy's field, so it can put a
  // separate record there. Without a hook both contexts keep the same lg_data pointer.
  if (c->copy_hook) status = c->copy_hook(s->lg_data, &c->lg_data);
  c->generator = s->generator ? KiRandomGeneratorCopy(s->generator) : nullptr;
  // A source that has no generator gives a copy that has none, and that is no failure; only a
  // generator that could not be copied ends here.
  if (s->generator && !c->generator) {
    // A copy without a generator of its own would share its source's.
    if (c->delete_hook) c->delete_hook(c->lg_data);
    // Only the bare record is freed. At this point `agarwal.luminance` and `copies` still hold the
    // source's pointers, so calling ks_po_contx_delete instead would release memory the source
    // goes on using.
    KiDeallocate(c);
    *out = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  // What a run or a shading thread keeps is the thread's own.
  c->agarwal.luminance = nullptr;
  // An empty cache, since the copied one points at entries the source owns; keeping it would have
  // both contexts release the same entries.
  c->copies = ThreadCopyCache{nullptr, 0, 0};
  c->copy = 1;
  // A failure from the copy hook is passed on, but the copy stays in *out and is complete in every
  // other field.
  return status;
}

// Undoes ks_po_contx_copy for one thread: the hook's record, the cache, the luminance buffer and
// the generator go, then the record itself. The locks and free lists are left alone because other
// contexts hold the same handles. A null context answers 0.
KtStatus ks_po_contx_delete(void *context) {
  if (!context) return 0;
  auto *c = static_cast<Context *>(context);
  // Runs before anything is freed, as lg_data is read out of the record. The copy is released even
  // when the hook reports a failure, which only shows in the returned status.
  KtStatus status = c->delete_hook ? c->delete_hook(c->lg_data) : 0;
  thread_copy_cache_release(&c->copies);
  KiDeallocate(c->agarwal.luminance);
  if (c->generator) status |= KiRandomGeneratorDestroy(c->generator);
  KiDeallocate(c);
  return status;
}

// Destroys the four locks and clears each handle, so a second call finds nothing to do. Handles
// that were never made are null and are skipped, which lets a half-finished start use it too.
void destroy_locks(Context *c, KtStatus *status) {
  for (KtThreadLock *l : {&c->area_lock, &c->line_gonio_lock, &c->sky_lock, &c->portal_lock}) {
    if (*l) *status |= KiThreadLockDestroy(*l);
    *l = nullptr;
  }
}

KtStatus ks_po_vars_init() {
  // The acquire load pairs with the release store at the end, so whoever sees the pointer also
  // sees the filled record. While a master exists another start changes nothing and answers 0,
  // even if the first one reported a block it could not make.
  if (g_master.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return KI_STATUS_NO_MEMORY;
  // Zero is the starting state the rest relies on: the hooks are null until
  // ks_po_vars_set_mt_callback sets them, the stub flag is clear, and `copy` is 0 as the master
  // needs.
  std::memset(c, 0, sizeof *c);
  const KtStatus registered = KiContextRegister(KI_MODULE_PRO_SHADERS, c, ks_po_contx_copy, ks_po_contx_delete, nullptr);
  // Only failure bits stop the start. Any other bits in `registered` are kept and become part of
  // the status returned below.
  if (registered & KI_STATUS_FAIL) {
    KiDeallocate(c);
    return registered;
  }
  c->area_lock = KiThreadLockCreate();
  c->line_gonio_lock = KiThreadLockCreate();
  c->sky_lock = KiThreadLockCreate();
  c->portal_lock = KiThreadLockCreate();
  c->generator = KiRandomGeneratorCreate();
  if (!c->area_lock || !c->line_gonio_lock || !c->sky_lock || !c->portal_lock || !c->generator) {
    // A failed start leaves nothing behind.
    KtStatus ignored = 0;
    destroy_locks(c, &ignored);
    if (c->generator) KiRandomGeneratorDestroy(c->generator);
    // Unregistered before the record is freed, so the kernel is not left holding a pointer to
    // released memory.
    KiContextUnregister(KI_MODULE_PRO_SHADERS);
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  c->copy = 0;
  // From here on nothing is undone. A block that fails adds its status to the result, but the
  // context is still published with the blocks that did succeed, and the master stays until
  // ks_po_vars_term.
  KtStatus s = registered;
  s |= ks_po_autil_init(&c->area);
  s |= ks_po_lgutl_init(&c->line_gonio);
  s |= ks_po_skyut_init(&c->sky);
  s |= ks_po_gathr_init(&c->gather);
  s |= ks_po_agw_init(&c->agarwal);
  c->stubs_registered = 0;
  // Published last, once every field is written.
  g_master.store(c, std::memory_order_release);
  return s;
}

// Tears down the context and gathers each step's refusal without stopping at the first. The result
// can mix codes: 0x40000022 from the gather registry and 0x40000012 from the line goniometric
// lists give 0x40000032, which equals neither, so test bits and do not compare whole values.
KtStatus ks_po_vars_term() {
  // The checked lookup also answers null where the module is not installed, so ending a module
  // that never started returns 0.
  Context *c = context_checked();
  if (!c) return 0;
  // A block that could not be made at the start answers its refusal here.
  KtStatus s = ks_po_gathr_term(&c->gather);
  s |= ks_po_skyut_term(&c->sky);
  s |= ks_po_lgutl_term(&c->line_gonio);
  s |= ks_po_autil_term(&c->area);
  s |= ks_po_agw_term(&c->agarwal);
  thread_copy_cache_release(&c->copies);
  destroy_locks(c, &s);
  if (c->generator) KiRandomGeneratorDestroy(c->generator);
  // The kernel must forget the context before its memory is freed just below.
  s |= KiContextUnregister(KI_MODULE_PRO_SHADERS);
  // Emptying g_master is what allows a later start, because ks_po_vars_init returns at once while
  // it is set. The exchanged pointer is the record freed; the calling thread's own context is
  // freed only when no master was published.
  Context *master = g_master.exchange(nullptr, std::memory_order_acq_rel);
  KiDeallocate(master ? master : c);
  return s;
}

// The public names compiled shader programs reach, each with its stub, in
// registration order.
#define PO_STATUS(name) {#name, ki::native_status_stub<name>}
// PO_STATUS takes the published name from the function's own spelling, so the two cannot drift
// apart. Entries written out in full repeat the name by hand, and there the string and the
// template argument must be kept equal.
const ki::StubEntry kStubs[] = {
    PO_STATUS(KiLightPortalDestroyShadowMap), PO_STATUS(KiLightPortalCreateShadowMap),
    PO_STATUS(KiLightPortalCreateContext), PO_STATUS(KiLightPortalPopulate), PO_STATUS(KiLightPortalSetArg),
    PO_STATUS(KiLightPortalDestroy), {"KiLightPortalCopy", ki::native_stub<KiLightPortalCopy>},
    {"KiLightPortalCreate", ki::native_stub<KiLightPortalCreate>},
    PO_STATUS(KiLightEnvironmentSetup), PO_STATUS(KiLightEnvironmentSetArg), PO_STATUS(KiLightSimpleEnvironmentSetup),
    PO_STATUS(KiLightSimpleEnvironmentSetArg), PO_STATUS(KiLightSimpleSkySetup), PO_STATUS(KiLightSimpleSkySetArg),
    PO_STATUS(KiLightSkyAppearance), PO_STATUS(KiLightBaseEnvironmentAppearance),
    PO_STATUS(KiLightBaseEnvironmentDetachShadowData), PO_STATUS(KiLightBaseEnvironmentEvaluatePower),
    PO_STATUS(KiLightBaseEnvironmentDestroyShadowMap), PO_STATUS(KiLightBaseEnvironmentCreateShadowMap),
    PO_STATUS(KiLightBaseEnvironmentCreateExtension), PO_STATUS(KiLightBaseEnvironmentCreateContext),
    PO_STATUS(KiLightBaseEnvironmentPopulate), PO_STATUS(KiLightBaseEnvironmentSetArg),
    PO_STATUS(KiLightBaseEnvironmentDestroy), {"KiLightBaseEnvironmentCopy", ki::native_stub<KiLightBaseEnvironmentCopy>},
    {"KiLightBaseEnvironmentCreate", ki::native_stub<KiLightBaseEnvironmentCreate>},
    PO_STATUS(KiFinalGatherClassGetCallBack),
    PO_STATUS(KiFinalGatherClassSetCallBack), PO_STATUS(KiFinalGatherClassDestroy), PO_STATUS(KiFinalGatherClassCreate),
    PO_STATUS(KiFinalGatherDataGetArg), PO_STATUS(KiFinalGatherDataSetArg), PO_STATUS(KiFinalGatherIrradiance),
    PO_STATUS(KiFinalGatherSamples), PO_STATUS(KiFinalGatherEnd), PO_STATUS(KiFinalGatherBegin),
    PO_STATUS(KiDefaultGonioFreeFunc), {"KiDefaultGonioEmissionFunc", ki::native_stub<KiDefaultGonioEmissionFunc>},
    PO_STATUS(KiDefaultGonioNormaliseFunc),
    PO_STATUS(KiEmissionSetFromImage), PO_STATUS(KiEmissionSetToImage), PO_STATUS(KiEmissionSetWrite),
    PO_STATUS(KiEmissionSetRead), PO_STATUS(KiEmissionSetDebug), {"KiEmissionSetCopy", ki::native_stub<KiEmissionSetCopy>},
    PO_STATUS(KiEmissionSetEnquire), PO_STATUS(KiEmissionSetDestroy), PO_STATUS(KiEmissionSetPreProcess),
    {"KiEmissionSetCreate", ki::native_stub<KiEmissionSetCreate>}, PO_STATUS(KiGonioLightFree),
    {"KiGonioLightPower", ki::native_stub<KiGonioLightPower>},
    {"KiGonioLightCreate", ki::native_stub<KiGonioLightCreate>}, PO_STATUS(KiGonioLightGetData),
    {"KiGonioRadiantIntensity", ki::native_stub<KiGonioRadiantIntensity>}, PO_STATUS(KiGonioLightOrient),
    PO_STATUS(KiGonioLightLoadFromImage), PO_STATUS(KiGonioLightLoad),
    PO_STATUS(KiLightLineGonioRefineSolution), PO_STATUS(KiLightLineGonioSamplesInitialise),
    PO_STATUS(KiLightLineGonioRenderDataPrerender), PO_STATUS(KiLightLineGonioShadowMapCreate),
    {"KiLightLineGonioRenderDataDestroy", ki::native_stub<KiLightLineGonioRenderDataDestroy>},
    PO_STATUS(KiLineGonioValidatePrimitive), PO_STATUS(KiLightLineGonioRenderDataSetArg),
    {"KiLightLineGonioRenderDataCreate", ki::native_stub<KiLightLineGonioRenderDataCreate>},
    PO_STATUS(KiLightSkyRefineSolution), PO_STATUS(KiLightSkySamplesInitialise), PO_STATUS(KiSkyRadiance),
    PO_STATUS(KiLightSkyEvaluatePower), PO_STATUS(KiLightSkyRenderDataDestroy),
    {"KiLightSkyRenderDataCreate", ki::native_stub<KiLightSkyRenderDataCreate>},
    PO_STATUS(KiLightSkyRenderDataPrerender), PO_STATUS(KiLightSkyRenderDataSetArg),
    PO_STATUS(KiLightAreaSkySamplesInitialise), PO_STATUS(KiLightAreaSkyEvaluatePower),
    PO_STATUS(KiLightAreaSkyDestroyShadow), PO_STATUS(KiLightAreaSkyCreateShadow),
    {"KiLightAreaSkyTypeDataDestroy", ki::native_stub<KiLightAreaSkyTypeDataDestroy>},
    {"KiLightAreaSkyTypeDataCreate", ki::native_stub<KiLightAreaSkyTypeDataCreate>},
    {"KiLightAreaSkyGetPrimitive", ki::native_stub<KiLightAreaSkyGetPrimitive>}, PO_STATUS(KiLightAreaGonioSamplesInitialise),
    PO_STATUS(KiLightAreaGonioDestroyShadow), PO_STATUS(KiLightAreaGonioCreateShadow),
    {"KiLightAreaGonioTypeDataDestroy", ki::native_stub<KiLightAreaGonioTypeDataDestroy>},
    {"KiLightAreaGonioTypeDataCreate", ki::native_stub<KiLightAreaGonioTypeDataCreate>},
    {"KiLightAreaGonioGetPrimitive", ki::native_stub<KiLightAreaGonioGetPrimitive>}, PO_STATUS(KiLightAreaGonioBindParameters),
    PO_STATUS(KiLightAreaGonioRenderDataPrerender), PO_STATUS(KiLightAreaSamplesInitialise),
    PO_STATUS(KiLightAreaEvaluatePower), PO_STATUS(KiLightAreaRefineSolution), PO_STATUS(KiLightAreaRenderDataGetArg),
    PO_STATUS(KiLightAreaRenderDataSetArg), PO_STATUS(KiLightAreaRenderDataPrerender),
    PO_STATUS(KiLightAreaRenderDataDestroy), {"KiLightAreaRenderDataCreate", ki::native_stub<KiLightAreaRenderDataCreate>},
    PO_STATUS(KiLightAreaTypeDataDestroy), {"KiLightAreaTypeDataCreate", ki::native_stub<KiLightAreaTypeDataCreate>}, {"KiAnisotropicTermUniforms", ki::native_stub<KiAnisotropicTermUniforms>},
    PO_STATUS(KiAnisotropicSpecularTerm), PO_STATUS(KiAnisotropicDiffuseTerm), PO_STATUS(KiInitialiseProShaders),
    PO_STATUS(KiEntryProShaders),
};
#undef PO_STATUS
// Adding or dropping an entry stops the build until this count is changed with it.
static_assert(sizeof kStubs / sizeof kStubs[0] == 104);
// Once per context: every name is registered together, and a refusal of any leaves
// the flag clear, so the next update tries all of them again. Without the bytecode
// machine there is nothing to register and the flag stays clear.
KtStatus ks_po_register_vm_stubs() {
  // This is the calling thread's context, so the flag belongs to it. A copy made after
  // registration inherits a set flag and does not register again; one made earlier starts with a
  // clear flag.
  Context *c = context();
  if (!c || c->stubs_registered) return 0;
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  if (!reg) return 0;
  const KtStatus s = ki::register_stubs(reg, kStubs);
  if (s == 0) c->stubs_registered = 1;
  return s;
}

// Runs all four steps whatever the earlier ones returned. The context comes first and
// po_entry_terminate ends with it, so it exists for the whole time the emission sets and
// reflection terms do.
KtStatus po_entry_initialise(void) {
  KtStatus s = ks_po_vars_init();
  s |= ks_po_emiss_init();
  s |= KiInitialiseProShaders();
  s |= ks_po_init_reflection_terms();
  return s;
}

// Registration sits in the update entry, not the initialise entry, so that it is tried again on
// later updates until the stub call-back is there and accepts every name.
KtStatus po_entry_update(void) { return ks_po_register_vm_stubs(); }

KtStatus po_entry_terminate(void) {
  KtStatus s = ks_po_term_reflection_terms();
  s |= ks_po_emiss_term();
  s |= ks_po_vars_term();
  return s;
}

// Get only: module 76 has no replaceable hooks.
KtStatus po_entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *function) {
  // Any operation other than 0 is refused, as is a null `function`, before anything is written.
  if (operation != 0 || !function) return kBad;
  // Emission-set ids are resolved first, so an id known there never reaches the switch.
  if (KtFunc e = po_emission_call_back(id)) {
    *function = e;
    return 0;
  }
  KtFunc f = nullptr;
  // This list is kept apart from kStubs and the two differ: KsColourSaturate has a case here but
  // no stub, while the KiLightPortal functions have stubs but no case. A new public function may
  // need an entry in each. as_func erases the signature, so a caller must cast back to the exact
  // function type before calling.
  switch (id) {
    case KI_CB_FINAL_GATHER_BEGIN: f = ki::as_func(KiFinalGatherBegin); break;
    case KI_CB_FINAL_GATHER_END: f = ki::as_func(KiFinalGatherEnd); break;
    case KI_CB_FINAL_GATHER_IRRADIANCE: f = ki::as_func(KiFinalGatherIrradiance); break;
    case KI_CB_FINAL_GATHER_SAMPLES: f = ki::as_func(KiFinalGatherSamples); break;
    case KI_CB_FINAL_GATHER_DATA_SET_ARG: f = ki::as_func(KiFinalGatherDataSetArg); break;
    case KI_CB_FINAL_GATHER_DATA_GET_ARG: f = ki::as_func(KiFinalGatherDataGetArg); break;
    case KI_CB_FINAL_GATHER_CLASS_CREATE: f = ki::as_func(KiFinalGatherClassCreate); break;
    case KI_CB_FINAL_GATHER_CLASS_DESTROY: f = ki::as_func(KiFinalGatherClassDestroy); break;
    case KI_CB_FINAL_GATHER_CLASS_SET_CALL_BACK: f = ki::as_func(KiFinalGatherClassSetCallBack); break;
    case KI_CB_FINAL_GATHER_CLASS_GET_CALL_BACK: f = ki::as_func(KiFinalGatherClassGetCallBack); break;
    case KI_CB_LIGHT_SKY_REFINE_SOLUTION: f = ki::as_func(KiLightSkyRefineSolution); break;
    case KI_CB_LIGHT_SKY_SAMPLES_INITIALISE: f = ki::as_func(KiLightSkySamplesInitialise); break;
    case KI_CB_SKY_RADIANCE: f = ki::as_func(KiSkyRadiance); break;
    case KI_CB_LIGHT_SKY_EVALUATE_POWER: f = ki::as_func(KiLightSkyEvaluatePower); break;
    case KI_CB_LIGHT_SKY_RENDER_DATA_DESTROY: f = ki::as_func(KiLightSkyRenderDataDestroy); break;
    case KI_CB_LIGHT_SKY_RENDER_DATA_CREATE: f = ki::as_func(KiLightSkyRenderDataCreate); break;
    case KI_CB_LIGHT_SKY_RENDER_DATA_PRERENDER: f = ki::as_func(KiLightSkyRenderDataPrerender); break;
    case KI_CB_LIGHT_SKY_RENDER_DATA_SET_ARG: f = ki::as_func(KiLightSkyRenderDataSetArg); break;
    case KI_CB_COLOUR_SATURATE: f = ki::as_func(KsColourSaturate); break;
    case KI_CB_LIGHT_BASE_ENVIRONMENT_APPEARANCE: f = ki::as_func(KiLightBaseEnvironmentAppearance); break;
    case KI_CB_LIGHT_SKY_APPEARANCE: f = ki::as_func(KiLightSkyAppearance); break;
    case KI_CB_LIGHT_AREA_SKY_SAMPLES_INITIALISE: f = ki::as_func(KiLightAreaSkySamplesInitialise); break;
    case KI_CB_LIGHT_AREA_SKY_EVALUATE_POWER: f = ki::as_func(KiLightAreaSkyEvaluatePower); break;
    case KI_CB_LIGHT_AREA_SKY_TYPE_DATA_DESTROY: f = ki::as_func(KiLightAreaSkyTypeDataDestroy); break;
    case KI_CB_LIGHT_AREA_SKY_TYPE_DATA_CREATE: f = ki::as_func(KiLightAreaSkyTypeDataCreate); break;
    case KI_CB_LIGHT_AREA_SKY_GET_PRIMITIVE: f = ki::as_func(KiLightAreaSkyGetPrimitive); break;
    case KI_CB_LIGHT_AREA_SKY_DESTROY_SHADOW: f = ki::as_func(KiLightAreaSkyDestroyShadow); break;
    case KI_CB_LIGHT_AREA_SKY_CREATE_SHADOW: f = ki::as_func(KiLightAreaSkyCreateShadow); break;
    case KI_CB_LIGHT_LINE_GONIO_REFINE_SOLUTION: f = ki::as_func(KiLightLineGonioRefineSolution); break;
    case KI_CB_LIGHT_LINE_GONIO_SAMPLES_INITIALISE: f = ki::as_func(KiLightLineGonioSamplesInitialise); break;
    case KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_PRERENDER: f = ki::as_func(KiLightLineGonioRenderDataPrerender); break;
    case KI_CB_LIGHT_LINE_GONIO_SHADOW_MAP_CREATE: f = ki::as_func(KiLightLineGonioShadowMapCreate); break;
    case KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_DESTROY: f = ki::as_func(KiLightLineGonioRenderDataDestroy); break;
    case KI_CB_LINE_GONIO_VALIDATE_PRIMITIVE: f = ki::as_func(KiLineGonioValidatePrimitive); break;
    case KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_SET_ARG: f = ki::as_func(KiLightLineGonioRenderDataSetArg); break;
    case KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_CREATE: f = ki::as_func(KiLightLineGonioRenderDataCreate); break;
    case KI_CB_LIGHT_AREA_GONIO_SAMPLES_INITIALISE: f = ki::as_func(KiLightAreaGonioSamplesInitialise); break;
    case KI_CB_LIGHT_AREA_GONIO_DESTROY_SHADOW: f = ki::as_func(KiLightAreaGonioDestroyShadow); break;
    case KI_CB_LIGHT_AREA_GONIO_CREATE_SHADOW: f = ki::as_func(KiLightAreaGonioCreateShadow); break;
    case KI_CB_LIGHT_AREA_GONIO_TYPE_DATA_DESTROY: f = ki::as_func(KiLightAreaGonioTypeDataDestroy); break;
    case KI_CB_LIGHT_AREA_GONIO_TYPE_DATA_CREATE: f = ki::as_func(KiLightAreaGonioTypeDataCreate); break;
    case KI_CB_LIGHT_AREA_GONIO_GET_PRIMITIVE: f = ki::as_func(KiLightAreaGonioGetPrimitive); break;
    case KI_CB_LIGHT_AREA_GONIO_RENDER_DATA_PRERENDER: f = ki::as_func(KiLightAreaGonioRenderDataPrerender); break;
    case KI_CB_LIGHT_AREA_GONIO_BIND_PARAMETERS: f = ki::as_func(KiLightAreaGonioBindParameters); break;
    case KI_CB_LIGHT_AREA_SAMPLES_INITIALISE: f = ki::as_func(KiLightAreaSamplesInitialise); break;
    case KI_CB_LIGHT_AREA_EVALUATE_POWER: f = ki::as_func(KiLightAreaEvaluatePower); break;
    case KI_CB_LIGHT_AREA_REFINE_SOLUTION: f = ki::as_func(KiLightAreaRefineSolution); break;
    case KI_CB_LIGHT_AREA_RENDER_DATA_GET_ARG: f = ki::as_func(KiLightAreaRenderDataGetArg); break;
    case KI_CB_LIGHT_AREA_RENDER_DATA_SET_ARG: f = ki::as_func(KiLightAreaRenderDataSetArg); break;
    case KI_CB_LIGHT_AREA_RENDER_DATA_PRERENDER: f = ki::as_func(KiLightAreaRenderDataPrerender); break;
    case KI_CB_LIGHT_AREA_RENDER_DATA_DESTROY: f = ki::as_func(KiLightAreaRenderDataDestroy); break;
    case KI_CB_LIGHT_AREA_RENDER_DATA_CREATE: f = ki::as_func(KiLightAreaRenderDataCreate); break;
    case KI_CB_LIGHT_AREA_TYPE_DATA_DESTROY: f = ki::as_func(KiLightAreaTypeDataDestroy); break;
    case KI_CB_LIGHT_AREA_TYPE_DATA_CREATE: f = ki::as_func(KiLightAreaTypeDataCreate); break;
    case KI_CB_DEFAULT_GONIO_FREE_FUNC: f = ki::as_func(KiDefaultGonioFreeFunc); break;
    case KI_CB_DEFAULT_GONIO_EMISSION_FUNC: f = ki::as_func(KiDefaultGonioEmissionFunc); break;
    case KI_CB_DEFAULT_GONIO_NORMALISE_FUNC: f = ki::as_func(KiDefaultGonioNormaliseFunc); break;
    case KI_CB_GONIO_LIGHT_FREE: f = ki::as_func(KiGonioLightFree); break;
    case KI_CB_GONIO_LIGHT_POWER: f = ki::as_func(KiGonioLightPower); break;
    case KI_CB_GONIO_LIGHT_CREATE: f = ki::as_func(KiGonioLightCreate); break;
    case KI_CB_GONIO_RADIANT_INTENSITY: f = ki::as_func(KiGonioRadiantIntensity); break;
    case KI_CB_GONIO_LIGHT_ORIENT: f = ki::as_func(KiGonioLightOrient); break;
    case KI_CB_GONIO_LIGHT_LOAD: f = ki::as_func(KiGonioLightLoad); break;
    case KI_CB_GONIO_LIGHT_LOAD_FROM_IMAGE: f = ki::as_func(KiGonioLightLoadFromImage); break;
    case KI_CB_GONIO_LIGHT_GET_DATA: f = ki::as_func(KiGonioLightGetData); break;
    case KI_CB_ANISOTROPIC_TERM_UNIFORMS: f = ki::as_func(KiAnisotropicTermUniforms); break;
    case KI_CB_ANISOTROPIC_SPECULAR_TERM: f = ki::as_func(KiAnisotropicSpecularTerm); break;
    case KI_CB_ANISOTROPIC_DIFFUSE_TERM: f = ki::as_func(KiAnisotropicDiffuseTerm); break;
    // An unknown id leaves *function as the caller had it.
    default: return kBad;
  }
  *function = f;
  return 0;
}

// Binds the four entry functions to the module number, the same number under which the context is
// registered and looked up.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_PRO_SHADERS,
    .name = "kishpro",
    .banner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4",
    .version = 0x07074303u,
    .initialise = po_entry_initialise,
    .terminate = po_entry_terminate,
    .update = po_entry_update,
    .callback = po_entry_call_back,
    .build_time = 0x47162F89u,
};

}  // namespace

Context *context() { return static_cast<Context *>(KiContext(KI_MODULE_PRO_SHADERS)); }
Context *context_checked() { return static_cast<Context *>(KiContextDebug(KI_MODULE_PRO_SHADERS)); }

// Gives the address of the field, not its value, so the foreground can store its record through
// it. The address lies inside the calling thread's context and lasts only as long as that context;
// null without one.
void **ks_po_vars_get_lg_data() {
  Context *c = context();
  return c ? &c->lg_data : nullptr;
}

// Sets the hooks in the calling thread's context only. Copies made from it later inherit them,
// while copies that already exist keep what they had. Null is accepted for either, but the two
// belong together: with a delete hook and no copy hook, deleting a copy would hand the hook the
// lg_data its source still uses.
KtStatus ks_po_vars_set_mt_callback(CopyHook copy, DeleteHook del) {
  Context *c = context();
  if (!c) return KI_STATUS_BAD_ARG;
  c->copy_hook = copy;
  c->delete_hook = del;
  return 0;
}

}  // namespace po

// The module's exported entry: it answers a query out of kModule, which is how the kernel reaches
// the functions kept in the unnamed namespace above.
KI_API KtStatus KiEntryProShaders(KtNat32 query, _data *answer) { return ki::answer_entry(po::kModule, query, answer); }

// Does nothing and answers 0, but the name must stay: po_entry_initialise calls it and kStubs
// publishes it.
KI_API KtStatus KiInitialiseProShaders(void) { return 0; }
