// The final-gather interface shaders: "final gather" (a render style that lights the
// render with the irradiance cache through its two light sources), "final gather
// controller" (the same settings for a final-gather phase driven by the session
// manager), "view dependent ic initialisation" (fills the cache from the view before
// a render) and "final gather specular" (the specular term's switch and size); and
// the two debug post-processes that paint where final gathering has worked.

#include "ic_internal.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "kiitface.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

namespace ic {
namespace {

using namespace ki::shframe;

// V76 equals the version that all six registrations pass. V77 is higher and marks two parameter
// rows: the controller's "specular term" and the current definition of "number of rays".
constexpr KtNat32 kNameVersion = 0x07060300u, V76 = kNameVersion, V77 = 0x07070000u;
// kSubShader and kSubShaderLater mark the interface arguments that load creates and unload
// destroys. kData marks the "interface data" pointers, which another part of the code fills in.
// 0xC001 is 0x4001 with the bit 0x8000 added.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kSubShader = 0x4001u, kSubShaderLater = 0xC001u,
                     kShowCache = 0x8001u, kData = 0x5u;
constexpr KtNat32 kProcessFullRayTrace = 0x890001u, kProcessPostprocess = 0x440001u;
constexpr KtNat32 kCbListSet = 0x440001u, kCbListGet = 0x440002u;
constexpr KtNat32 kSourceContextRender = 3;
constexpr KtBitfield kDomeDiffuse = 0x2u, kDomeAll = 0x70u;

constexpr KtNat32 kStyle[] = {KI_SHADER_CAPABILITY_INTERFACE, 117};
constexpr KtNat32 kGathering[] = {KI_SHADER_CAPABILITY_INTERFACE, 210};
constexpr KtNat32 kSpecularTerm[] = {KI_SHADER_CAPABILITY_INTERFACE, 246};
constexpr KtNat32 kCacheDisplay[] = {15, 242};
constexpr KtNat32 kDomeMask[] = {0x7A};

// Every role that touches its arguments goes through this check, so that an enum value can then be
// used as an index without another test. The counts are minimums: larger blocks pass. With
// uniforms left at 0 the uniform block is not looked at, and a shader without uniforms passes.
KtShaderData *shader_data(void *data, KtNat32 args, KtNat32 uniforms = 0) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || !d->args || d->arg_count < args) return nullptr;
  if (uniforms && (!d->uniforms || d->uniform_count < uniforms)) return nullptr;
  return d;
}

KtShader *shader_at(const _data &v) { return static_cast<KtShader *>(v.value.ptr); }

// A null shader is silently skipped, so callers need not test optional sub-shaders. A null value
// is still written: that is how prerender clears "callback" and how feed_sources detaches a
// missing cache.
void set_ptr(KtShader *shader, const char *name, const void *value) {
  if (!shader) return;
  const _data v = ki::data_ptr(value);
  KiShaderSetArg(shader, name, &v);
}

// The slot owns its shader. It is set to null after the destroy, so a second call on the same slot
// does nothing.
void destroy_at(_data &v) {
  if (KtShader *s = shader_at(v)) KiShaderDestroy(s);
  v.value.ptr = nullptr;
}

// The bit 0x2 of "domelight components" stands for every dome component.
KtStatus on_set_lighting_components(void *data, KtNat32 index) {
  // Element index is read below, so index + 1 arguments must exist. Both outer shaders hold the
  // bitfield at index 6, which asks for at least 7.
  KtShaderData *d = shader_data(data, index + 1);
  if (!d) return kCondBad;
  // The whole value is replaced, not merged: 0x12 becomes 0x70, while 0x30 lacks the bit 0x2 and
  // stays as it is.
  if (d->args[index].value.bits & kDomeDiffuse) d->args[index].value.bits = kDomeAll;
  return 0;
}

// The scaling settings both outer shaders hand to the two sources' records.
struct Settings {
  // Both callers fill this by position, so the order saturation, filter, intensity is part of the
  // contract.
  KtFloat saturation;
  KtColour filter;
  KtFloat intensity;
};

// Copies one set of output settings into both sources' records, so that the diffuse and the
// specular term are scaled alike, then points the two parameter interfaces at what they work on.
// Any of the four pointers behind it may be absent: a missing record or interface is passed over.
void feed_sources(KtLightSource *plug, KtLightSource *specular, const Settings &v, KtShader *parameters,
                  KtShader *term) {
  KtICGatherData *g = gather_data(plug);
  if (g) {
    g->multiplier = v.intensity;
    g->saturation = v.saturation;
    g->scale[0] = v.filter.r, g->scale[1] = v.filter.g, g->scale[2] = v.filter.b;
  }
  // The interface receives the cache itself, not the gather record, and the reset comes after the
  // pointer is in place. Without a record the pointer becomes null, which the view dependent
  // initialisation takes as nothing to do.
  if (parameters) {
    set_ptr(parameters, "interface data", g ? g->cache : nullptr);
    KiShaderReset(parameters);
  }
  KtICSpecularData *s = specular_data(specular);
  if (s) {
    s->multiplier = v.intensity;
    s->saturation = v.saturation;
    s->scale[0] = v.filter.r, s->scale[1] = v.filter.g, s->scale[2] = v.filter.b;
  }
  // Here the whole specular record is handed over, because sp::apply writes the ray count and the
  // switch straight into it.
  if (term) {
    set_ptr(term, "interface data", s);
    KiShaderReset(term);
  }
}

// Creates the "final gathering" and "final gather specular" interfaces of an outer
// shader and points them at the sources' records.
void make_parameter_interfaces(KtLightSource *plug, KtLightSource *specular, _data &parameters, _data &term) {
  // The argument slots become the owners of both interfaces, and unload releases them with
  // destroy_at. A failed creation leaves a null in its slot, which set_ptr, shader_at's callers
  // and destroy_at all tolerate. The sources must exist before this runs, since their cache and
  // record are what the interfaces are pointed at.
  KtShader *p = KiInterfaceCreate("final gathering");
  KtShader *t = KiInterfaceCreate("final gather specular");
  parameters.type = term.type = KI_TYPE_INTERFACE;
  parameters.value.ptr = p;
  term.value.ptr = t;
  if (KcIrradianceCache *cache = plug_cache(plug)) set_ptr(p, "interface data", cache);
  if (KtICSpecularData *s = specular_data(specular)) set_ptr(t, "interface data", s);
}

// The value is blanked before the read, so a failed read does not leave the caller with an older
// value.
KtStatus read_control(KtNat32 id, _data *v) {
  *v = ki::data_none();
  return KiControlGet(id, v);
}

/* ---- "final gather" ----------------------------------------------------------------------------------------- */

namespace fg {

// The values index the argument block, so they must follow the row order of kParams. The assertion
// below the table compares only the counts: two swapped rows would still compile and would be read
// as each other.
enum Arg : KtNat32 { kRenderStyle, kParameters, kTerm, kSaturate, kFilter, kIntensity, kDome, kDebug, kArgCount };
// kSpare keeps index 2 occupied, which puts kSavedLighting at 3, the bitfield row of kUniforms.
enum Uniform : KtNat32 { kPlug, kSpecular, kSpare, kSavedLighting, kUniformCount };

// The set call-back receives only the data block, so this wrapper supplies the index of the
// bitfield.
KtStatus on_set_dome(void *data) { return on_set_lighting_components(data, kDome); }

KtLightSource *plug_of(const KtShaderData *d) { return static_cast<KtLightSource *>(d->uniforms[kPlug].value.ptr); }
KtLightSource *specular_of(const KtShaderData *d) {
  return static_cast<KtLightSource *>(d->uniforms[kSpecular].value.ptr);
}

// The sources are made first because make_parameter_interfaces reads their cache and record. This
// shader owns both sources through its uniforms until unload.
KtStatus load(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  d->uniforms[kPlug].value.ptr = ks_ic_init_plug();
  d->uniforms[kSpecular].value.ptr = ks_ic_init_specular_light_source();
  make_parameter_interfaces(plug_of(d), specular_of(d), d->args[kParameters], d->args[kTerm]);
  return 0;
}

// The interfaces go before the sources, since they hold pointers to the cache and the record that
// belong to those sources. The statuses are joined by or, so a failure on the first source does
// not keep the second from being released.
KtStatus unload(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  destroy_at(d->args[kParameters]);
  destroy_at(d->args[kTerm]);
  KtStatus s = 0;
  if (KtLightSource *p = plug_of(d)) s |= ks_ic_term_plug(p);
  if (KtLightSource *sp = specular_of(d)) s |= ks_ic_term_specular_light_source(sp);
  d->uniforms[kPlug].value.ptr = d->uniforms[kSpecular].value.ptr = nullptr;
  return s;
}

KtStatus uniforms(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  const Settings v{d->args[kSaturate].value.flt, d->args[kFilter].value.colour, d->args[kIntensity].value.flt};
  feed_sources(plug_of(d), specular_of(d), v, shader_at(d->args[kParameters]), shader_at(d->args[kTerm]));
  return 0;
}

// Prepares one render: seeds the generator, swaps the lighting control, lets the parameter
// interfaces run (which may fill the cache), then begins the image on both sources and enables
// them. postrender takes back the control and the sources, so the two have to stay in step.
KtStatus prerender(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  // The same sequence of rays on every render of the same scene.
  seed_render();
  _data saved = ki::data_none();
  // The old bits have to be saved before the control is overwritten below. If the read fails, the
  // uniform keeps what it held, at first its declared default of 16, and postrender writes that
  // back.
  if (read_control(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &saved) == 0) d->uniforms[kSavedLighting].value.bits = saved.value.bits;
  _data dome = ki::data_bits(d->args[kDome].value.bits);
  KiControlSet(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &dome);
  if (KtShader *parameters = shader_at(d->args[kParameters])) {
    _data init = ki::data_none();
    // This shader collects no initialisation points, so the call-back is cleared before the run.
    // The view dependent shader then passes a null function and null data to the cache pass, and
    // no record left in the argument is followed.
    if (KiShaderGetArg(parameters, "initialisation", &init) == 0 && init.value.ptr) {
      set_ptr(shader_at(init), "callback", nullptr);
      KiShaderReset(shader_at(init));
    }
    // Running the parameters must precede the enabling of the sources below, so the pass that
    // fills the cache comes first. The view dependent shader reports a failed pass itself through
    // the global status.
    KiShaderExecute(parameters);
  }
  if (KtShader *term = shader_at(d->args[kTerm])) KiShaderExecute(term);
  KtStatus s = 0;
  // The operator is a bitwise or and does not short-circuit: both calls are made whatever either
  // of them returns.
  if (KtLightSource *p = plug_of(d)) s |= ks_ic_plug_image_begin(p) | KsLightSourceEnable(p, 1);
  if (KtLightSource *sp = specular_of(d)) s |= ks_ic_specular_source_image_begin(sp) | KsLightSourceEnable(sp, 1);
  return s;
}

// A screen buffer of the view's resolution with a colour plane, made current.
_KtScreenBuffer *debug_screen_buffer() {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  if (KiViewGetResolution(KiViewGet(), &w, &h, &aspect) != 0) return nullptr;
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  if (!sb) return nullptr;
  _data width = ki::data_nat32(w), height = ki::data_nat32(h);
  // The chain stops at the first failure, and the buffer becomes current only as the last step,
  // once its size and colour plane are set. On failure the half-built buffer is destroyed here; on
  // success the caller owns it.
  if (KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &width) != 0 ||
      KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &height) != 0 ||
      KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR) != 0 || KiScreenBufferSet(sb) != 0) {
    KiScreenBufferDestroy(sb);
    return nullptr;
  }
  return sb;
}

// Paints the cache's samples over the render with "show irradiance cache".
void show_cache(KtLightSource *plug) {
  // Runs a post-process outside the scene's own list: the current list is remembered, a list with
  // just the display shader is installed for one execution, and the remembered one is put back.
  // The restore also happens when the shader or its reference could not be created, because those
  // cases fall through to the end.
  KtICGatherData *g = gather_data(plug);
  auto get = ki::callback<void *(*)(void)>(kCbListGet);
  auto set = ki::callback<KtStatus (*)(void *)>(kCbListSet);
  if (!g || !get || !set) return;
  void *kept = get();
  KtShader *post = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "show irradiance cache");
  KtShaderReference list = post ? KiShaderReferenceCreate(post) : nullptr;
  if (list) {
    set_ptr(post, "interface data", g->cache);
    set(list);
    KiExecute(kProcessPostprocess);
    set(nullptr);
    // The list was taken out of use just before, so nothing current refers to it when it is
    // destroyed. The shader it refers to is released after it.
    KiShaderReferenceDestroy(list, 0);
  }
  if (post) KiShaderDestroy(post);
  set(kept);
}

KtStatus shade(KtShaderProto *, void *, void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  const bool debug = d->args[kDebug].value.boolean != 0;
  // A buffer is made only in debug mode and only when none is current. If one exists, made stays
  // null and the clean-up at the end leaves that buffer alone.
  _KtScreenBuffer *made = debug && !KiScreenBufferGet() ? debug_screen_buffer() : nullptr;
  // The context is pushed around the render alone. Both branches below run on to the pop, whatever
  // their status, so pushes and pops stay balanced.
  KtStatus s = KsLightSourceContextPush(kSourceContextRender);
  // The chosen render style does the work. With no style set, a plain full ray trace takes its
  // place.
  if (KtShader *style = shader_at(d->args[kRenderStyle]))
    s |= KiRenderStyleExecute(style);
  else
    s |= KiExecute(kProcessFullRayTrace);
  KsLightSourceContextPop();
  // Painting follows the render, because the samples go on top of the finished image, and precedes
  // the release of the buffer they are painted into.
  if (debug && gather_data(plug_of(d))) show_cache(plug_of(d));
  if (made) {
    // The buffer is detached before it is destroyed, so the current buffer does not point to freed
    // memory.
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(made);
  }
  // A failed or interrupted render is the style's outcome.
  if (s != 0) KsInterfaceSetGlobalStatus(s);
  return 0;
}

// The counterpart of prerender: both sources are switched off and their image ended, and the
// lighting control gets back the bits kept in kSavedLighting. Unlike in the controller, the
// specular source is handled whenever it exists, without a separate enabled flag.
KtStatus postrender(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  KtStatus s = 0;
  if (KtLightSource *p = plug_of(d)) s |= KsLightSourceEnable(p, 0) | ks_ic_plug_image_end(p);
  if (KtLightSource *sp = specular_of(d)) s |= KsLightSourceEnable(sp, 0) | ks_ic_specular_source_image_end(sp);
  _data saved = ki::data_bits(d->uniforms[kSavedLighting].value.bits);
  KiControlSet(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &saved);
  return s;
}

// The rows stand in the order of Arg. The default 0x70 of "domelight components" equals kDomeAll,
// the value that on_set_dome stores when the bit 0x2 is given.
const Param kParams[] = {
    {.name = "render style", .type = KI_TYPE_INTERFACE, .flags = kOwn, .version = V76, .uid = 49, .choices = kStyle},
    {.name = "final gather parameters", .type = KI_TYPE_INTERFACE, .flags = kSubShader, .version = V76, .uid = 50,
     .choices = kGathering},
    {.name = "specular term", .type = KI_TYPE_INTERFACE, .flags = kSubShader, .version = V76, .uid = 51,
     .choices = kSpecularTerm},
    {.name = "saturate output colour", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0), .version = V76,
     .uid = 52, .range = between(-1, 1)},
    {.name = "filter output colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1), .version = V76,
     .uid = 53},
    {.name = "scale output intensity", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = V76,
     .uid = 54, .range = at_least(0)},
    {.name = "domelight components", .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(0x70), .version = V76,
     .uid = 55, .choices = kDomeMask, .on_set = on_set_dome},
    {.name = "debug", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = V76, .uid = 56},
};
static_assert(std::size(kParams) == kArgCount);

// All uniforms share one name, so the code reaches them by index and their order has to match the
// Uniform enum.
constexpr Param uniform(KtType type, double def = 0) {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = type, .flags = KI_PARAM_TYPE_UNIFORM,
               .def = num(def)};
}
const Param kUniforms[] = {uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER), uniform(KI_TYPE_POINTER),
                           uniform(KI_TYPE_BITFIELD, 16)};
static_assert(std::size(kUniforms) == kUniformCount);

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 117};

}  // namespace fg

/* ---- "final gather controller" ------------------------------------------------------------------------------ */

namespace ctl {

// There is no render style here, so the first indices are one lower than in "final gather": the
// parameters are 0 instead of 1. "show cache" fills the gap, and the dome bits are at 6 in both.
enum Arg : KtNat32 { kParameters, kTerm, kSaturate, kFilter, kIntensity, kShow, kDome, kInterfaceData, kArgCount };
enum Uniform : KtNat32 { kPlug, kSpecular, kUniformCount };

KtStatus on_set_dome(void *data) { return on_set_lighting_components(data, kDome); }

// The object this instance made. A copy of an instance takes its source's arguments,
// "interface data" among them, but keeps the sources (uniforms) its own load made:
// the object is found through them, never shared between two instances.
KtICFGObject *object_of(const KtShaderData *d) {
  // KsICFGObjectInit stores the object in the diffuse source's owner, which makes the uniform the
  // reliable way back. The argument is the fallback for an object whose diffuse source could not
  // be made: its uniform is null, yet the object still has to be found for unload.
  auto *plug = static_cast<KtLightSource *>(d->uniforms[kPlug].value.ptr);
  if (plug) return static_cast<KtICFGObject *>(plug->owner);
  return static_cast<KtICFGObject *>(d->args[kInterfaceData].value.ptr);
}

// The object owns both sources; the uniforms only borrow them. If no object can be made, the
// argument and both uniforms are null.
KtStatus load(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  KtICFGObject *o = KsICFGObjectInit();
  d->args[kInterfaceData].value.ptr = o;
  d->uniforms[kPlug].value.ptr = o ? o->diffuse : nullptr;
  d->uniforms[kSpecular].value.ptr = o ? o->specular : nullptr;
  make_parameter_interfaces(o ? o->diffuse : nullptr, o ? o->specular : nullptr, d->args[kParameters],
                            d->args[kTerm]);
  return 0;
}

KtStatus unload(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  destroy_at(d->args[kParameters]);
  destroy_at(d->args[kTerm]);
  KtStatus s = 0;
  // Terminating the object also releases its two sources, so they are not terminated separately as
  // in "final gather". The lookup goes through the kPlug uniform and must therefore come before
  // the uniforms are cleared.
  if (KtICFGObject *o = object_of(d)) s = KsICFGObjectTerm(o);
  d->args[kInterfaceData].value.ptr = nullptr;
  d->uniforms[kPlug].value.ptr = d->uniforms[kSpecular].value.ptr = nullptr;
  return s;
}

KtStatus uniforms(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  auto *plug = static_cast<KtLightSource *>(d->uniforms[kPlug].value.ptr);
  auto *specular = static_cast<KtLightSource *>(d->uniforms[kSpecular].value.ptr);
  const Settings v{d->args[kSaturate].value.flt, d->args[kFilter].value.colour, d->args[kIntensity].value.flt};
  KtShader *term = shader_at(d->args[kTerm]);
  // This runs before the switch below is set. The term's record receives the switch when sp::apply
  // next runs, for example when KsICFGObjectInitialiseCache executes the "specular term".
  feed_sources(plug, specular, v, shader_at(d->args[kParameters]), term);
  KtICFGObject *o = object_of(d);
  if (o) d->args[kInterfaceData].value.ptr = o;  // a copy's own object
  // The specular term needs both its interface and its source. Enabling the object makes
  // KsICFGObjectImageBegin and KsICFGObjectImageEnd include the specular source; if either part is
  // missing, the code below switches both off.
  if (term && specular) {
    const _data on = ki::data_bool(1);
    KiShaderSetArg(term, "evaluate specular", &on);
    if (o) KsICFGObjectEnable(o, 1);
    return 0;
  }
  if (term) {
    const _data off = ki::data_bool(0);
    KiShaderSetArg(term, "evaluate specular", &off);
  }
  if (o) KsICFGObjectEnable(o, 0);
  return 0;
}

// The controller renders nothing itself.
KtStatus shade(KtShaderProto *, void *, void *) { return 0; }

// Ends the life of the debug points. KsICFGObjectInitialiseShowCache hands the display shader
// pointers to the store's two lists, so the painting must be over by now. The null keeps the next
// cache initialisation from destroying the same store again.
KtStatus postrender(void *data) {
  KtShaderData *d = shader_data(data, kArgCount, kUniformCount);
  if (!d) return kCondBad;
  KtICGatherData *g = gather_data(static_cast<KtLightSource *>(d->uniforms[kPlug].value.ptr));
  if (d->args[kShow].value.ptr && g && g->debug) {
    ks_ic_debug_store_destroy(g->debug);
    g->debug = nullptr;
  }
  return 0;
}

const Param kParams[] = {
    {.name = "final gather parameters", .type = KI_TYPE_INTERFACE, .flags = kSubShader, .version = V76, .uid = 49,
     .choices = kGathering},
    {.name = "specular term", .type = KI_TYPE_INTERFACE, .flags = kSubShaderLater, .version = V77, .uid = 50,
     .choices = kSpecularTerm},
    {.name = "saturate output colour", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0), .version = V76,
     .uid = 51, .range = between(-1, 1)},
    {.name = "filter output colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1), .version = V76,
     .uid = 52},
    {.name = "scale output intensity", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = V76,
     .uid = 53, .range = at_least(0)},
    {.name = "show cache", .type = KI_TYPE_SHADER, .flags = kShowCache, .version = V76, .uid = 54,
     .choices = kCacheDisplay},
    {.name = "domelight components", .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(0x70), .version = V76,
     .uid = 55, .choices = kDomeMask, .on_set = on_set_dome},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kData, .version = V76, .uid = 13},
};
static_assert(std::size(kParams) == kArgCount);

constexpr Param uniform() {
  return Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM};
}
const Param kUniforms[] = {uniform(), uniform()};

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 128, 306};

}  // namespace ctl

/* ---- "view dependent ic initialisation" --------------------------------------------------------------------- */

namespace vd {

enum Arg : KtNat32 { kInitialise, kSpacing, kScatters, kReflect, kTransmit, kCallback, kInterfaceData, kArgCount };

// The cache is supplied later through "interface data". Until then the null makes shade return
// without doing anything.
KtStatus load(void *data) {
  KtShaderData *d = shader_data(data, kArgCount);
  if (!d) return kCondBad;
  d->args[kInterfaceData].value.ptr = nullptr;
  return 0;
}

KtStatus empty(void *) { return 0; }

KtStatus shade(KtShaderProto *, void *, void *data) {
  KtShaderData *d = shader_data(data, kArgCount);
  if (!d) return kCondBad;
  auto *cache = static_cast<KcIrradianceCache *>(d->args[kInterfaceData].value.ptr);
  KtView view = KiViewGet();
  // A cleared switch, no cache or no view counts as nothing to do, not as a failure, so the answer
  // is 0 and the global status stays untouched.
  if (!d->args[kInitialise].value.boolean || !cache || !view) return 0;
  // The argument holds the address of a function and data pair, not a function.
  // KsICFGObjectInitialiseCache points it at its shared record, or at null when no points are
  // wanted.
  const auto *callback = static_cast<const KtICPointCallBack *>(d->args[kCallback].value.ptr);
  const KtStatus s = KsIrradianceCacheInitialiseFromView(
      cache, view, d->args[kSpacing].value.flt, static_cast<KtInt32>(d->args[kScatters].value.nat32),
      d->args[kReflect].value.boolean, d->args[kTransmit].value.boolean, callback ? callback->function : nullptr,
      callback ? callback->data : nullptr);
  // A failed or interrupted set-up stops the render style that runs it.
  if (s != 0) KsInterfaceSetGlobalStatus(s);
  return s;
}

// "specular scatters" is declared unsigned with the range 0 to 10, so the cast to a signed count
// in shade changes no value within it.
const Param kParams[] = {
    {.name = "initialise cache", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(1), .version = V76, .uid = 49},
    {.name = "min distance", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(2.0), .version = V76, .uid = 50,
     .range = between(0.2, 20)},
    {.name = "specular scatters", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(3), .version = V76, .uid = 51,
     .range = between(0, 10)},
    {.name = "follow reflection", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(1), .version = V76, .uid = 52},
    {.name = "follow transmission", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(1), .version = V76,
     .uid = 53},
    {.name = "callback", .type = KI_TYPE_POINTER, .flags = kOwn, .version = V76, .uid = 54},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kData, .version = V76, .uid = 13},
};
static_assert(std::size(kParams) == kArgCount);

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 128, 211};

}  // namespace vd

/* ---- "final gather specular" -------------------------------------------------------------------------------- */

namespace sp {

enum Arg : KtNat32 { kEvaluate, kRays, kInterfaceData, kArgCount };

KtStatus load(void *data) {
  KtShaderData *d = shader_data(data, kArgCount);
  if (!d) return kCondBad;
  d->args[kInterfaceData].value.ptr = nullptr;
  return 0;
}

// Serves both as the uniforms role and, through shade, as the execution, so the record follows the
// arguments either way. Without a record it succeeds and does nothing.
KtStatus apply(void *data) {
  KtShaderData *d = shader_data(data, kArgCount);
  if (!d) return kCondBad;
  if (auto *s = static_cast<KtICSpecularData *>(d->args[kInterfaceData].value.ptr)) {
    s->samples = d->args[kRays].value.nat32;
    // Zero rays switch the term off even when it is asked for: 100 rays with "evaluate specular"
    // set give 1, 0 rays give 0, and so does any count with the switch cleared.
    s->enabled = s->samples != 0 && d->args[kEvaluate].value.boolean ? 1 : 0;
  }
  return 0;
}

KtStatus shade(KtShaderProto *, void *, void *data) { return apply(data); }

// The table has four rows for three arguments: the last row is an older definition and has no
// index of its own in Arg. The current "number of rays" allows 0, which apply takes as off, while
// the older one starts at 1.
const Param kParams[] = {
    {.name = "evaluate specular", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = V76, .uid = 49},
    {.name = "number of rays", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(100), .version = V77, .uid = 50,
     .range = between(0, 10000)},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kData, .version = V76, .uid = 13},
    // The count as the first version defined it.
    {.name = "number of rays", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(100), .version = V76, .uid = 51,
     .range = between(1, 10000)},
};
// Links argument kRays (row 1) to its older definition at row kArgCount (row 3), the first row
// after the real arguments. A new argument must go before that row, so that kArgCount still names
// it.
constexpr History kHistories[] = {{kRays, kArgCount}};

constexpr KtNat32 kCapabilities[] = {KI_SHADER_CAPABILITY_INTERFACE, 128, 246};

}  // namespace sp

/* ---- the debug post-processes --------------------------------------------------------------------------------- */

namespace pp {

constexpr const char *kGlobals[] = {"Bo"};
constexpr KtInt32 kInPlace = 19;

// The bounds are ordered left, right, low, high and include both ends. With {0, 639, 0, 479}, x =
// 639 is inside, while 640 and -1 are outside. The bounds are cast to signed so that a negative
// pixel compares as negative.
bool inside(const KtNat32 *sub, KtInt32 x, KtInt32 y) {
  return x >= static_cast<KtInt32>(sub[0]) && x <= static_cast<KtInt32>(sub[1]) && y >= static_cast<KtInt32>(sub[2]) &&
         y <= static_cast<KtInt32>(sub[3]);
}

// The pixel is cast to unsigned here, so callers must have tested it with inside first, as both
// do.
KtStatus paint(_KtScreenBuffer *sb, KtInt32 x, KtInt32 y, const KtColour &colour) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = colour;
  return KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, static_cast<KtNat32>(x), static_cast<KtNat32>(y), &v);
}

// Without globals the answer is null, and both post-processes then return 0 without painting.
_KtScreenBuffer *target(void *globals) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  return g ? static_cast<_KtScreenBuffer *>(g->Bo) : nullptr;
}

KtStatus empty(void *) { return 0; }

namespace dfg {

enum Arg : KtNat32 { kRenderList, kInitList, kRenderColour, kInitColour, kArgCount };

KtStatus shade(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = shader_data(data, kArgCount);
  _KtScreenBuffer *sb = target(globals);
  if (!d || !sb) return 0;
  KtNat32 sub[4] = {0, 0, 0, 0};
  if (const KtStatus s = KiScreenBufferGetSubImage(sb, sub); s != 0) return s;
  // Both bounds are inclusive, hence the + 1: 0 to 639 is 640 pixels wide. InitPointFunc divides
  // by a size computed in the same way when it stores a point, and the multiplication below turns
  // that back into pixels.
  const KtFloat w = static_cast<KtFloat>(sub[1]) - static_cast<KtFloat>(sub[0]) + 1;
  const KtFloat h = static_cast<KtFloat>(sub[3]) - static_cast<KtFloat>(sub[2]) + 1;
  KtStatus s = 0;
  // Both lists hold normalised image positions; the render points (the shading
  // points' "xi" and "yi") are painted over the initialisation points, a row above the
  // image on row 0.
  auto paint_list = [&](KtGenericReference list, const KtColour &colour, bool clamp_row) {
    // The list is circular and the pointer names its last node. Stepping to next before use starts
    // at the first node, and the loop ends after the last one has been handled. A single node that
    // points to itself is visited once, and a null list is skipped.
    if (KtGenericReference r = list) do {
        r = r->next;
        const auto *p = static_cast<const KtICDebugPoint *>(r->datum);
        const KtFloat row = h * p->y;
        // The cast cuts toward zero. With h = 480 and y = -0.004 the row is -1.92, which would
        // become -1 and be rejected by inside; with clamp_row it becomes 0 and is painted.
        const auto x = static_cast<KtInt32>(w * p->x), y = clamp_row && row < 0 ? 0 : static_cast<KtInt32>(row);
        if (inside(sub, x, y)) s = paint(sb, x, y, colour);
      } while (r != list);
  };
  paint_list(static_cast<KtGenericReference>(d->args[kInitList].value.ptr), d->args[kInitColour].value.colour, false);
  paint_list(static_cast<KtGenericReference>(d->args[kRenderList].value.ptr), d->args[kRenderColour].value.colour,
             true);
  return s;
}

// KsICFGObjectInitialiseShowCache sets the two lists by their names, so "render point list" and
// "init point list" must stay the same in both places.
const Param kParams[] = {
    {.name = "render point list", .type = KI_TYPE_POINTER, .flags = kOwn, .version = V76, .uid = 49},
    {.name = "init point list", .type = KI_TYPE_POINTER, .flags = kOwn, .version = V76, .uid = 50},
    {.name = "render point colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 0, 0), .version = V76,
     .uid = 51},
    {.name = "init point colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(0, 1, 0.5f), .version = V76,
     .uid = 52},
};

}  // namespace dfg

namespace sic {

enum Arg : KtNat32 { kColour, kInterfaceData, kArgCount };

// Carries what the sample call-back needs from shade. It lives on shade's stack for the one export
// call, and it borrows the window instead of copying it.
struct PaintRecord {
  _KtScreenBuffer *sb;
  KtColour colour;
  KtNat32 sub[4];
  KtStatus sub_status;
  const KtFloat *window;  // the view's screen window: x0, x1, y0, y1
};

// A sample's position through the current view. A projection clamps a point outside
// the view to the image's border, so the screen position is tested against the
// view's window first: samples out of sight paint nothing.
KtStatus display_bm_sample_function(void *data, const KtFloat *position, const KtFloat *, KtFloat, const KtFloat *,
                                    const KtFloat *) {
  auto *r = static_cast<PaintRecord *>(data);
  if (!r || !position || !r->window) return kCondBad;
  const KtPoint p{position[0], position[1], position[2]};
  KtHPoint h{0, 0, 0, 1};
  // A failed read of the sub-image or window is already in sub_status, so the test below returns
  // before anything is painted with those values.
  KtStatus s = r->sub_status | KiViewProjectWorldToScreen(&p, &h);
  // A point whose w is not positive cannot be divided into a screen position. It is skipped with
  // status 0, so the export does not see it as an error. Written as a negation, the test also
  // catches a NaN.
  if (s != 0 || !(h.w > 0)) return s;
  const double x = h.x / h.w, y = h.y / h.w;
  const KtFloat *w = r->window;
  // The window is half open: with bounds -1 and 1, x = -1 is kept and x = 1 is dropped.
  if (x < w[0] || x >= w[1] || y < w[2] || y >= w[3]) return s;
  KtInt32 pixel[2] = {0, 0};
  s |= KiViewProjectScreenToImage(&h, pixel);
  // A sample in the view can still lie outside the buffer's sub-image, so the pixel gets its own
  // test before it is painted.
  if (s == 0 && inside(r->sub, pixel[0], pixel[1])) s |= paint(r->sb, pixel[0], pixel[1], r->colour);
  return s;
}

KtStatus shade(KtShaderProto *, void *globals, void *data) {
  KtShaderData *d = shader_data(data, kArgCount);
  _KtScreenBuffer *sb = target(globals);
  auto *cache = d ? static_cast<KcIrradianceCache *>(d->args[kInterfaceData].value.ptr) : nullptr;
  // Only a cache of the bump type is displayed. Any other type, like a missing buffer or cache,
  // leaves the image as it is and counts as success.
  if (!sb || !cache || KiIrradianceCacheGetType(cache) != KI_IC_CACHE_BUMP) return 0;
  PaintRecord r{sb, d->args[kColour].value.colour, {0, 0, 0, 0}, 0, nullptr};
  // The sub-image and the window are read once; every sample's status carries the reads.
  r.sub_status = KiScreenBufferGetSubImage(sb, r.sub);
  _data window = ki::data_none();
  r.sub_status |= KiViewParamGet(KI_VIEW_PARAM_SCREEN_WINDOW, &window);
  r.window = static_cast<const KtFloat *>(window.value.ptr);
  return KiIrradianceCacheExportSamples(cache, display_bm_sample_function, &r);
}

const Param kParams[] = {
    {.name = "irradiance sample colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(0, 1, 0.5f),
     .version = V76, .uid = 49},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kData, .version = V76, .uid = 13},
};

}  // namespace sic

}  // namespace pp

// Only the controller uses this set. "final gather" spells out its own in its registration, with
// 19 instead of 35 in the fourth place.
constexpr Flags kOuterFlags = {0, 0, 4, 35, 16, 0, 0, 0, 0};
constexpr Flags kInnerFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0};
constexpr Flags kPostFlags = {0, 0, 4, 19, 0, 0, 0, 0, 0};

}  // namespace
}  // namespace ic

// Preview and full renders share one shade. This is the only registration here with a prerender
// role, since this shader prepares and closes its own image.
KI_INNER KtStatus kss_final_gather_interface(void) {
  using namespace ic;
  return register_shader({.name = "final gather",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kNameVersion,
                          .params = fg::kParams,
                          .uniforms = fg::kUniforms,
                          .flags = {0, 0, 4, 19, 16, 0, 0, 0, 0},
                          .roles = {.preview = fg::shade,
                                    .full = fg::shade,
                                    .uniforms = fg::uniforms,
                                    .prerender = fg::prerender,
                                    .postrender = fg::postrender,
                                    .load = fg::load,
                                    .unload = fg::unload},
                          .capabilities = fg::kCapabilities});
}

// There is no prerender role: beginning and ending the image on the sources is left to
// KsICFGObjectImageBegin and KsICFGObjectImageEnd, which work on the object that load creates.
KI_INNER KtStatus kss_final_gather_controller_int(void) {
  using namespace ic;
  return register_shader({.name = "final gather controller",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kNameVersion,
                          .params = ctl::kParams,
                          .uniforms = ctl::kUniforms,
                          .flags = kOuterFlags,
                          .roles = {.preview = ctl::shade,
                                    .full = ctl::shade,
                                    .uniforms = ctl::uniforms,
                                    .postrender = ctl::postrender,
                                    .load = ctl::load,
                                    .unload = ctl::unload},
                          .capabilities = ctl::kCapabilities});
}

// The uniforms role is empty because shade reads its arguments directly, and unload is empty
// because the cache is only borrowed.
KI_INNER KtStatus kss_view_dependent_ic_initialis(void) {
  using namespace ic;
  return register_shader({.name = "view dependent ic initialisation",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kNameVersion,
                          .params = vd::kParams,
                          .flags = kInnerFlags,
                          .roles = {.preview = vd::shade,
                                    .full = vd::shade,
                                    .uniforms = vd::empty,
                                    .load = vd::load,
                                    .unload = vd::empty},
                          .capabilities = vd::kCapabilities});
}

// make_parameter_interfaces creates this shader by name, so the string must match there. Unload
// has nothing to release, since the record belongs to the specular source.
KI_INNER KtStatus kss_final_gather_specular_inter(void) {
  using namespace ic;
  return register_shader({.name = "final gather specular",
                          .class_id = KI_SHADER_CLASS_INTERFACE,
                          .version = kNameVersion,
                          .params = sp::kParams,
                          .histories = sp::kHistories,
                          .flags = kInnerFlags,
                          .roles = {.preview = sp::shade,
                                    .full = sp::shade,
                                    .uniforms = sp::apply,
                                    .load = sp::load,
                                    .unload = pp::empty},
                          .capabilities = sp::kCapabilities});
}

KI_INNER KtStatus kss_debug_final_gather_postproc(void) {
  using namespace ic;
  return register_shader({.name = "debug final gather",
                          .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = kNameVersion,
                          .params = pp::dfg::kParams,
                          .globals = pp::kGlobals,
                          .flags = kPostFlags,
                          .mode = pp::kInPlace,
                          .roles = {.preview = pp::dfg::shade, .full = pp::dfg::shade, .uniforms = pp::empty},
                          .capabilities = kCacheDisplay});
}

// show_cache creates this shader by the name given here and passes it the cache as "interface
// data". If the names differ, the debug painting of "final gather" finds no shader.
KI_INNER KtStatus kss_show_irradiance_cache_postp(void) {
  using namespace ic;
  return register_shader({.name = "show irradiance cache",
                          .class_id = KI_SHADER_CLASS_POSTPROCESS,
                          .version = kNameVersion,
                          .params = pp::sic::kParams,
                          .globals = pp::kGlobals,
                          .flags = kPostFlags,
                          .mode = pp::kInPlace,
                          .roles = {.preview = pp::sic::shade, .full = pp::sic::shade, .uniforms = pp::empty},
                          .capabilities = kCacheDisplay});
}
