// The "generic filter", the built-in shader of the filter class: its arguments choose
// a pulse generator, a map and a reconstructor, from which it builds a filter; when
// the shading core calls it in place of a material component's shader it samples that
// component over the fragment's pixel polygon, or shades it plainly where there is no
// pixel polygon to sample.

#include "fi_internal.h"
#include "ki_shader_frame.hpp"
#include "kimemman.h"
#include "kishaddb.h"

namespace {

using namespace fi;
using namespace ki::shframe;

using SamplerFunc = KtFilterSamplerFunc;

// Indices into the shader's argument array, in the order of kParams. The kPrivate slot is where
// load keeps its record, and kArgCount is the least number of arguments the entries accept.
enum Arg : KtNat32 { kPulse, kMap, kRecon, kWidth, kHeight, kLevel, kThreshold, kPrivate, kArgCount };

// The arguments carry the naming version: the shader database takes no argument of a
// shader's own that is older than every version the shader is named in.
constexpr KtNat32 kVersion = 0x05060300u, kArgVersion = kVersion;
constexpr KtNat32 kCapability = 9;
constexpr KtEnum kLattice = 0, kAdaptive = 1;
constexpr KtEnum kScreen = 1, kWorld = 2, kTexture = 3;
constexpr KtEnum kBox = 16, kTriangle = 17, kGaussian = 18;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

// Returns a reference to the argument's own slot, so that load can store the record there and
// unload can clear it in place.
_KtGenericFilterData *&private_of(KtShaderData *d) {
  return reinterpret_cast<_KtGenericFilterData *&>(d->args[kPrivate].value.ptr);
}

// Runs at load and again at every uniforms call, so the record follows later changes of the
// arguments.
void copy_arguments(const KtShaderData *d, _KtGenericFilterData *p) {
  p->pulse_kind = d->args[kPulse].value.enumeration;
  p->map_kind = d->args[kMap].value.enumeration;
  p->recon_kind = d->args[kRecon].value.enumeration;
  p->width = d->args[kWidth].value.int32;
  p->height = d->args[kHeight].value.int32;
  p->level = d->args[kLevel].value.int32;
  p->threshold = d->args[kThreshold].value.flt;
}

// The filter does not own its parts, so all three are destroyed one by one. Clearing the pointers
// makes a second call do nothing; the record itself stays with the caller.
void release(_KtGenericFilterData *p) {
  if (p->generator) KiPulseGeneratorDestroy(p->generator);
  if (p->reconstructor) KiReconstructorDestroy(p->reconstructor);
  if (p->filter) KiFilterDestroy(p->filter);
  p->generator = nullptr;
  p->reconstructor = nullptr;
  p->filter = nullptr;
}

// Only allocates the record and copies the arguments; the generator, map, reconstructor and filter
// are first made by the uniforms entry.
KtStatus ki_load_function_generic_filter(void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < kArgCount) return kBad;
  auto *p = static_cast<_KtGenericFilterData *>(KiAllocate(sizeof(_KtGenericFilterData)));
  if (p) {
    // The zeroes matter: the uniforms entry tests the part pointers before destroying what they
    // point to, and would otherwise act on garbage the first time.
    std::memset(p, 0, sizeof *p);
    copy_arguments(d, p);
  }
  // The slot is written on failure too, so the other entries find null there and not a stale
  // pointer.
  private_of(d) = p;
  return p ? 0 : kNoMemory;
}

KtStatus ki_unload_function_generic_filter(void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < kArgCount) return 0;
  if (_KtGenericFilterData *p = private_of(d)) {
    release(p);
    KiDeallocate(p);
  }
  private_of(d) = nullptr;
  return 0;
}

// Rebuilds every part from the current arguments, whether or not they have changed. Without a
// record there is nothing to build into, and that counts as success.
KtStatus ki_uniforms_function_generic_filter(void *data) {
  KtShaderData *d = data_of(data);
  if (!d || d->arg_count < kArgCount) return 0;
  _KtGenericFilterData *p = private_of(d);
  if (!p) return 0;
  copy_arguments(d, p);
  if (p->generator) KiPulseGeneratorDestroy(p->generator);
  // Any kind other than adaptive gets the lattice, just as an unknown reconstruction kind gets the
  // box further down.
  p->generator = KiPulseGeneratorCreate(p->pulse_kind == kAdaptive ? KiPulseAdaptiveRect : KiPulseLatticeRect);
  // On the first call the previous map is the null left by load. An unknown kind then makes
  // KiFilterExecute refuse the run, and the component is shaded plainly.
  switch (p->map_kind) {
    case kScreen: p->map = KiPulseMapScreen; break;
    case kWorld: p->map = KiPulseMapWorld; break;
    case kTexture: p->map = KiPulseMapTexture; break;
    default: break;  // the previous map stays
  }
  if (p->reconstructor) KiReconstructorDestroy(p->reconstructor);
  p->reconstructor = KiReconstructorCreate(p->recon_kind == kTriangle   ? KiReconstructorTriangle
                                           : p->recon_kind == kGaussian ? KiReconstructorGaussian
                                                                        : KiReconstructorBox);
  const _data width = ki::data_int32(p->width), height = ki::data_int32(p->height),
              level = ki::data_nat32(static_cast<KtNat32>(p->level)), threshold = ki::data_float(p->threshold);
  // Width and height become the columns and rows of the pulse grid, 2 by 2 by default. All four
  // arguments are offered to whichever generator was made, including those meant for the adaptive
  // one.
  KiPulseGeneratorSetArg(p->generator, KI_PULSE_ARG_COLUMNS, &width);
  KiPulseGeneratorSetArg(p->generator, KI_PULSE_ARG_ROWS, &height);
  KiPulseGeneratorSetArg(p->generator, KI_PULSE_ARG_LEVEL, &level);
  KiPulseGeneratorSetArg(p->generator, KI_PULSE_ARG_THRESHOLD, &threshold);
  // The old filter still points to the parts just destroyed, so it must be replaced here, once
  // both new parts are known.
  if (p->filter) KiFilterDestroy(p->filter);
  // A part that could not be made fails the filter's runs, and the component is then
  // shaded plainly.
  p->filter = KiFilterCreate(p->generator, p->reconstructor);
  return 0;
}

// The scratch vertex record holds one vertex of the primitive's contents; false when
// it cannot be made big enough (the record is then left as it was).
bool scratch_for(FiContext *c, KtContents *contents) {
  if (!contents) return false;
  // Contents among the last two seen were already measured, and the record never shrinks while
  // they are remembered, so the size query can be skipped. Primitives that alternate between two
  // contents thus cost no further queries.
  if (contents == c->seen[0] || contents == c->seen[1]) return c->vertex != nullptr;
  const KtNat32 size = KiContentsGetEntitySize(contents, KI_CONTENTS_VERTEX);
  if (size > c->capacity || !c->vertex) {
    // The record only grows: with a capacity of 64, a vertex of 96 bytes raises it to 96 and a
    // later one of 48 leaves it there. A size of 0 still asks for one byte, so that a null result
    // can only mean failure.
    void *grown = KiReallocate(c->vertex, std::max<KtNat32>(size, 1));
    if (!grown) return false;
    c->vertex = grown;
    c->capacity = std::max<KtNat32>(size, 1);
  }
  // After contents A and then B the pair is B, A; a third one, C, makes it C, B, and A would be
  // measured again.
  c->seen[1] = c->seen[0];
  c->seen[0] = contents;
  return true;
}

// Remembers the offset for one contents, the one asked about last. A negative offset, for contents
// without a world position, is remembered as well, and the caller has to test for it.
KtInt32 world_offset(FiContext *c, KtContents *contents) {
  if (contents != c->offset_contents) {
    c->offset_contents = contents;
    c->offset = KiContentsFindOffset(contents, KI_VERT_PROPERTY_WORLD);
  }
  return c->offset;
}

// Here data is the private record itself, not the shader data that load, unload and uniforms
// receive. Every way out that yields no sampled result shades the component plainly, so a fragment
// is never left without shading.
KtStatus filter_execute(void *data, KtShaderGlobals *g, KtShader *shader, SamplerFunc sampler) {
  auto *p = static_cast<_KtGenericFilterData *>(data);
  FiContext *c = ks_fi_context();
  auto plainly = [&] { return KiShaderExecute(shader); };
  if (!g || !c) return plainly();
  // A missing record passes this test, but it is caught further down, where the run keeps its
  // failing status.
  if (p && KiPulseGeneratorPreSample(p->generator) != 0) return plainly();
  auto *pixel = static_cast<KtPolygon *>(KiPixelPolygonGet());
  if (!pixel) return plainly();
  auto *prim = static_cast<KtPrim *>(g->prim);
  // The returns up to the test of this ring have nothing to release. Past that test both the ring
  // and the context must reach the clean-up at the end, so no early return may be added there.
  KtSCref *ring = KiShadeContextPolygonCreate(prim, pixel);
  if (!ring) return plainly();
  KtShadeContext *sc = KiShadeContextCreate();
  KtStatus s = 0;
  KtContents *contents = prim ? KiPrimitiveGetContents(prim) : nullptr;
  // Without a context or a vertex record to sample with, the component is shaded
  // plainly rather than left unshaded.
  if (!sc || !scratch_for(c, contents)) {
    s = plainly();
  } else {
    const KtInt32 offset = world_offset(c, contents);
    // The position is written only if it fits the record: at offset 24 a position of 12 bytes,
    // say, needs a capacity of at least 36. Testing the sign first keeps a negative offset from
    // turning into a huge unsigned one.
    if (offset >= 0 && g->Pw && static_cast<KtNat32>(offset) + sizeof(KtPoint) <= c->capacity)
      std::memcpy(static_cast<char *>(c->vertex) + offset, g->Pw, sizeof(KtPoint));
    KiShadeContextSetPrim(sc, prim);
    KiShadeContextSetVert(sc, c->vertex);
    if (g->Pw) KiShadeContextSetPw(sc, g->Pw);
    KiShadeContextSetCo(sc, &g->Co);
    // Starts out as failed, so that a missing record or filter takes the plain path without a test
    // of its own.
    KtStatus run = KI_STATUS_FAIL;
    if (p && p->filter) {
      // Push and pop enclose the run with no return between them, so the environment stack is
      // level again before any plain shading starts.
      KiShaderPushEnvironment();
      run = KiFilterExecute(p->filter, p->map, ring, sampler, sc, g);
      KiShaderPopEnvironment();
    }
    if (run == 0) {
      // Sampled outputs are copied to the globals only from a run that succeeded throughout. After
      // a partial failure the reconstructed value is dropped and the component is shaded plainly.
      KiShadeContextGetCo(sc, &g->Co);
      KiShadeContextGetTo(sc, &g->To);
      if (g->N) KiShadeContextGetN(sc, g->N);
      KiShadeContextGetAlpha(sc, &g->alpha);
    } else {
      s = plainly();
    }
  }
  // The context may be null here, since a failure to create it also comes this way.
  if (sc) KiShadeContextDestroy(sc);
  KiShadeContextPolygonDestroy(ring);
  return s;
}

// The full entry until the prototype is committed.
KtStatus not_yet(KtShaderProto *, void *, void *) { return 0; }

// The predefined flag goes to the private data argument alone, the one KiFilterShaderGetData looks
// up by name.
constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL, kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kPulses[] = {kLattice, kAdaptive};
constexpr KtNat32 kMaps[] = {kScreen, kWorld, kTexture};
constexpr KtNat32 kRecons[] = {kBox, kTriangle, kGaussian};

const Param kParams[] = {
    {.name = "pulse generator", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(kLattice), .version = kArgVersion,
     .uid = 49, .choices = kPulses},
    {.name = "map", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(kScreen), .version = kArgVersion, .uid = 50,
     .choices = kMaps},
    {.name = "reconstruction filter", .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(kBox), .version = kArgVersion,
     .uid = 51, .choices = kRecons},
    {.name = "width", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(2), .version = kArgVersion, .uid = 52,
     .range = at_least(0, 10000000), .hint = between(2, 5)},
    {.name = "height", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(2), .version = kArgVersion, .uid = 53,
     .range = at_least(0, 10000000), .hint = between(2, 5)},
    {.name = "adaptive level", .type = KI_TYPE_INT32, .flags = kOwn, .def = num(2), .version = kArgVersion, .uid = 54,
     .range = at_least(1, 10000000), .hint = between(2, 6)},
    {.name = "adaptive threshold", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(0.1), .version = kArgVersion,
     .uid = 55, .range = at_least(0), .hint = between(0, 1)},
    {.name = "shader private data", .type = KI_TYPE_POINTER, .flags = kPredefined, .version = kArgVersion, .uid = 10},
};
// Checks the number of parameters, not their order. Swapping two entries of kParams without
// changing Arg would still compile, and width, for example, would be read as height.
static_assert(std::size(kParams) == kArgCount);

constexpr KtNat32 kCapabilities[] = {kCapability};

}  // namespace

// Defines and commits the prototype, its full entry still empty.
KtStatus kss_generic_filter(void) {
  return register_shader({.name = "generic filter",
                        .class_id = KI_SHADER_CLASS_FILTER,
                        .version = kVersion,
                        .params = kParams,
                        .flags = flags_with(0, 0),
                        .roles = {.full = not_yet,
                                  .uniforms = ki_uniforms_function_generic_filter,
                                  .load = ki_load_function_generic_filter,
                                  .unload = ki_unload_function_generic_filter},
                        .capabilities = kCapabilities});
}

// Works in two steps: the prototype is registered with an entry that does nothing, then found
// again and given filter_execute. The look-up goes by class and name, so the name here must stay
// equal to the registered one.
KtStatus kss_filter(void) {
  const KtStatus s = kss_generic_filter();
  if (s != 0) return s;
  KtShaderProto *proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_FILTER, "generic filter");
  if (!proto) return kFail;
  const _data full = ki::data_func(filter_execute);
  return KiShaderPrototypeSetEntryCode(proto, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_NATIVE, &full);
}
