// The filter module: its entry, call-back table and native stubs, the context each
// thread has of its own, the forwarding of filter shaders to the shading core, and the
// "generic filter" shader's prototype and instances.

#include <thread>

#include "core/si_core.h"
#include "fi_test.h"
#include "ki_fault.hpp"
#include "ki_fake_vm.h"

namespace {

using namespace fitest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Drops the entry's status and starts from an empty answer, so the tests judge a query by its
// answer alone.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryFilter(query, &a);
  return a;
}

TEST(FilterModule, Entry) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 98u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kifilter");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x45678239u);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  for (KtNat32 q : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_INITIALISE, KI_QUERY_EXECUTE,
                    KI_QUERY_TERMINATE, KI_QUERY_UPDATE, KI_QUERY_CALLBACK})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {KI_QUERY_BUILD_MACHINE, KI_QUERY_PROCESS_NAME}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST_F(FilterModuleTest, CallBacksControlsAndProcesses) {
  // The upper half of an id is the module number: 0x62 is 98, so 0x620001 is entry 1 of module 98.
  // The ids tried after this table lie in gaps between entries or just past the last one,
  // 0x62041D, and must give null.
  const std::pair<KtNat32, KtFunc> table[] = {
      {0x620001u, ki::as_func(KiFilterCreate)},          {0x620002u, ki::as_func(KiFilterExecute)},
      {0x620003u, ki::as_func(KiPixelPolygonGet)},       {0x620400u, ki::as_func(KiFilterShaderGetData)},
      {0x620404u, ki::as_func(KiFilterSet)},             {0x620406u, ki::as_func(KiFilterDestroy)},
      {0x62040Au, ki::as_func(KiPulseMapScreen)},        {0x62040Cu, ki::as_func(KiPulseLatticeRect)},
      {0x620415u, ki::as_func(KiPulseGeneratorCreate)},  {0x620416u, ki::as_func(KiReconstructorGaussian)},
      {0x62041Du, ki::as_func(KiReconstructorCreate)},
  };
  for (const auto &[id, f] : table) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  for (KtNat32 id : {0x620000u, 0x620004u, 0x620405u, 0x620407u, 0x62041Eu}) EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_EQ(KiCallBackSet(0x620001u, ki::as_func(KiFilterExecute)), kBad) << "no hooks";
  _data v = ki::data_bool(1);
  // The same number names a call-back above, yet it is refused as a control and as a process: the
  // three kinds of id are looked up apart.
  EXPECT_EQ(KiControlSet(0x620001u, &v), 0x12u);
  EXPECT_EQ(KiControlGet(0x620001u, &v), 0x12u);
  EXPECT_EQ(KiExecute(0x620001u), KI_STATUS_FAIL);
  // The shading core found the filter module.
  EXPECT_NE(shadetest::context()->filter_execute, nullptr);
  EXPECT_NE(shadetest::context()->pixel_polygon_get, nullptr);
}

TEST(FilterModule, NativeStubsAreRegisteredOnce) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryFilter);
  // Set before the start, because the stubs are registered during it and the refusal has to meet
  // that first pass.
  vm.fail_once("KiPulseMapWorld");
  KiSystemStart();
  const std::vector<std::string> first = vm.run_from("KiFilterCreate", 31);
  ASSERT_EQ(first.size(), 31u);
  EXPECT_EQ(first.back(), "KiEntryFilter");
  vm.clear();
  KiSystemUpdate();
  // One refused stub makes the next update go through the whole list again, all 31 names in the
  // same order, not just the one that failed. The record is cleared first, so these names can only
  // come from this update.
  EXPECT_EQ(vm.run_from("KiFilterCreate", 31), first) << "the refused one is tried again";
  vm.clear();
  KiSystemUpdate();
  // The second pass had no refusal, so a further update registers nothing.
  EXPECT_TRUE(vm.run_from("KiFilterCreate", 1).empty());
}

TEST_F(FilterModuleTest, EachThreadHasItsOwnContext) {
  FiContext *main = ks_fi_context();
  ASSERT_NE(main, nullptr);
  _KtPulseGenerator *g = KiPulseGeneratorCreate(KiPulseAdaptiveRect);
  _KtReconstructor *r = KiReconstructorCreate(KiReconstructorBox);
  _KtFilter *f = KiFilterCreate(g, r);
  // Set by hand, so that the main thread's context differs visibly from a fresh one without
  // running the filter.
  main->current = f;
  FiContext *seen = nullptr;
  // Starts as the filter, not null, so the null check below can pass only if the worker found a
  // context and read its field.
  _KtFilter *current = f;
  const KtStatus copied = shadetest::on_worker([&] {
    seen = ks_fi_context();
    current = seen ? seen->current : f;
    // Its runs use its own chains.
    if (seen) {
      // The worker ends with a point still on its chain, so its context is not an empty one when
      // the thread goes.
      FiPoint *p = ks_fi_point_take(seen);
      p->link = nullptr;
      seen->points_chain = p;
    }
  });
  ASSERT_EQ(copied, 0u);
  EXPECT_NE(seen, nullptr);
  // Only the address is compared. What the worker's context held was copied out while the thread
  // ran, and nothing here reads through the pointer.
  EXPECT_NE(seen, main);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(main->current, f);
  // Destroying the filter that is current clears the context's pointer to it. The filter does not
  // own its two parts, so they are destroyed separately, and after it.
  KiFilterDestroy(f);
  EXPECT_EQ(main->current, nullptr);
  KiPulseGeneratorDestroy(g);
  KiReconstructorDestroy(r);
}

TEST_F(FilterModuleTest, FilterShadersGoToTheShadingCore) {
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(a, nullptr);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, a), 0u);
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_COLOUR), a);
  ASSERT_EQ(KiMaterialSetFilter(m, KI_SHADER_CLASS_ALL, a), 0u);
  EXPECT_EQ(KiMaterialGetFilter(m, KI_SHADER_CLASS_ALL), a);
  // Starts after the calls that succeed, so the two messages counted are those of the two calls
  // with a null material: 238 from the set, 239 from the get. They carry module number 5, not the
  // filter module's 98.
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiMaterialSetFilter(nullptr, KI_SHADER_CLASS_COLOUR, a), kBad);
  EXPECT_EQ(KiMaterialGetFilter(nullptr, KI_SHADER_CLASS_COLOUR), nullptr);
  ASSERT_EQ(capture.all().size(), 2u);
  EXPECT_EQ(capture.all()[0].number, 238u);
  EXPECT_EQ(capture.all()[0].module, 5u);
  EXPECT_EQ(capture.all()[1].number, 239u);
  // Takes the shader out of the module-wide slot before it is destroyed; the material that also
  // refers to it goes first for the same reason.
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, nullptr), 0u);
  KiMaterialDestroy(m);
  KiShaderDestroy(a);
}

TEST_F(FilterModuleTest, TheGenericFilterPrototype) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ks_si_proto_get_current_version(p), 0x05060300u);
  EXPECT_NE(p->execute.full, nullptr);
  EXPECT_EQ(p->execute.preview, nullptr);
  EXPECT_EQ(p->default_flags[2], 4u);
  EXPECT_EQ(p->default_flags[3], 35u);
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(s, nullptr);
  KtBoolean has = 0;
  ASSERT_EQ(KiShaderHasCapability(s, 9, &has), 0u);
  EXPECT_EQ(has, 1u);
  // The values are doubles so that one table can hold enumerations, integers and the float
  // threshold.
  struct Default {
    const char *name;
    KtType type;
    double value;
  } defaults[] = {{"pulse generator", KI_TYPE_ENUM, 0}, {"map", KI_TYPE_ENUM, 1},
                  {"reconstruction filter", KI_TYPE_ENUM, 16}, {"width", KI_TYPE_INT32, 2},
                  {"height", KI_TYPE_INT32, 2}, {"adaptive level", KI_TYPE_INT32, 2},
                  {"adaptive threshold", KI_TYPE_FLOAT, 0.1}};
  for (const Default &d : defaults) {
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, d.name, &v), 0u) << d.name;
    EXPECT_EQ(v.type, d.type) << d.name;
    // Reads the union member that the type names. The comparison is then made in float, since 0.1
    // as a float widened to double is not the double 0.1.
    const double got = d.type == KI_TYPE_FLOAT ? v.value.flt : d.type == KI_TYPE_INT32 ? v.value.int32 : v.value.enumeration;
    EXPECT_FLOAT_EQ(static_cast<float>(got), static_cast<float>(d.value)) << d.name;
  }
  // Arguments outside their constraints are refused.
  const _data negative = ki::data_int32(-1);
  EXPECT_NE(KiShaderSetArg(s, "width", &negative), 0u);
  _data bad_map = ki::data_nat32(7);
  // The number is stored as a nat32 and only its type is changed, which relies on the union
  // sharing storage between the two. The refusal is then for the value 7 and not for a wrong type.
  bad_map.type = KI_TYPE_ENUM;
  EXPECT_NE(KiShaderSetArg(s, "map", &bad_map), 0u);

  // Load made the private data; the first reset builds the filter, every later
  // argument change replaces generator, reconstructor and filter.
  auto *d = static_cast<_KtGenericFilterData *>(KiFilterShaderGetData(s));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->filter, nullptr);
  EXPECT_EQ(d->recon_kind, 16u);
  // A status is a set of bits, and only the failure bit matters here; others may be set.
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  ASSERT_NE(d->filter, nullptr);
  EXPECT_EQ(d->map, KiPulseMapScreen);
  _data v = ki::data_none();
  // The kind of generator is told by which arguments it answers: a lattice knows its columns,
  // while an adaptive generator refuses them and knows its level. The value 2 also shows that the
  // refused width of -1 left the old one in place.
  ASSERT_EQ(KiPulseGeneratorGetArg(d->generator, KI_PULSE_ARG_COLUMNS, &v), 0u) << "a lattice";
  EXPECT_EQ(v.value.int32, 2);
  _data adaptive = ki::data_nat32(1), triangle = ki::data_nat32(17), world = ki::data_nat32(2);
  for (_data *e : {&adaptive, &triangle, &world}) e->type = KI_TYPE_ENUM;
  ASSERT_EQ(KiShaderSetArg(s, "pulse generator", &adaptive), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "reconstruction filter", &triangle), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "map", &world), 0u);
  const _data level = ki::data_int32(4);
  ASSERT_EQ(KiShaderSetArg(s, "adaptive level", &level), 0u);
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(d->pulse_kind, 1u);
  EXPECT_EQ(d->map, KiPulseMapWorld);
  ASSERT_EQ(KiPulseGeneratorGetArg(d->generator, KI_PULSE_ARG_LEVEL, &v), 0u) << "adaptive now";
  // The level was set on the shader as an int32 and comes back from the generator as a nat32.
  EXPECT_EQ(v.value.nat32, 4u);
  EXPECT_EQ(KiPulseGeneratorGetArg(d->generator, KI_PULSE_ARG_COLUMNS, &v), kBad);
  ASSERT_NE(d->filter, nullptr);
  // The filter points at its parts directly, so it has to be rebuilt whenever they are replaced,
  // or it would keep the destroyed ones.
  EXPECT_EQ(d->filter->reconstructor, d->reconstructor);
  EXPECT_EQ(d->filter->generator, d->generator);
  KiShaderDestroy(s);  // the unload releases all three
}

// A reconstructor that cannot be made leaves the instance a filter all the same, of the
// generator and no reconstructor: its runs then fail, and the component is shaded
// plainly. Each failure in turn of the allocations the argument reset makes.
TEST_F(FilterModuleTest, APartThatCannotBeMadeStillGivesAFilter) {
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(s, nullptr);
  auto *d = static_cast<_KtGenericFilterData *>(KiFilterShaderGetData(s));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);  // warms the free lists
  bool without_reconstructor = false;
  // Each round lets a later allocation fail, until one leaves the instance without a
  // reconstructor. The limit of 40 ends the search if none does.
  for (std::uint64_t n = 1; n <= 40 && !without_reconstructor; ++n) {
    // Alternates between 3 for odd n and 2 for even n. The first round's 3 differs from the
    // default 2, and each later round differs from the one before, so every reset has a change to
    // apply and allocations to make.
    const _data width = ki::data_int32(2 + static_cast<KtInt32>(n % 2));
    ASSERT_EQ(KiShaderSetArg(s, "width", &width), 0u);  // so that the reset applies them
    {
      // The scope ends before the checks, so the fault cannot reach them or the next round's
      // argument call. The reset's own status is not checked, as it may vary with the allocation
      // that failed.
      ki::fault::Scope fail(ki::fault::Site::allocate, n);
      KiShaderReset(s);
    }
    // The failure fell on some other allocation, or on none; try the next one.
    if (d->reconstructor) continue;
    without_reconstructor = true;
    ASSERT_NE(d->filter, nullptr);
    EXPECT_EQ(d->filter->reconstructor, nullptr);
    EXPECT_EQ(d->filter->generator, d->generator);
  }
  EXPECT_TRUE(without_reconstructor) << "some failure met the reconstructor's creation";
  KiShaderDestroy(s);
}

// A colour shader that counts its runs.
int g_runs = 0;
// The three components are exact in binary, so the test can compare the colour with plain
// equality.
KtStatus counted(KtShaderProto *, void *globals, void *) {
  ++g_runs;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0.25f, 0.5f, 0.75f};
  return 0;
}
// Fails whenever it is called, so the expected colour can only come from the colour shader being
// run directly.
KtStatus no_sampler(KtShadeContext *, void *) { return KI_STATUS_FAIL; }

using FullEntry = KtStatus (*)(void *, KtShaderGlobals *, KtShader *, KtFilterSamplerFunc);

TEST_F(FilterModuleTest, WithoutAPixelPolygonTheComponentIsShadedPlainly) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "counted", counted));
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "counted");
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  // Needs the adaptive generator, because the lattice has no pre-sample and would not turn a small
  // fragment away.
  _data adaptive = ki::data_nat32(1);
  adaptive.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiShaderSetArg(s, "pulse generator", &adaptive), 0u);
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  // Calls the execute method directly, without a renderer. The cast is unchecked, so FullEntry
  // must match the method's real signature.
  auto run = reinterpret_cast<FullEntry>(KsShaderGetExecuteMethods(s)->full);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // A fragment below 1/16 of its pixel: adaptive level 2 does not filter it.
  fragment().area = 0.05f;
  g_runs = 0;
  // 0.05 is below 1/16 = 0.0625, so the pre-sample refuses the fragment. The answer is still 0,
  // because shading plainly counts as success.
  EXPECT_EQ(run(KiFilterShaderGetData(s), g, colour, no_sampler), 0u);
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(g->Co, (KtColour{0.25f, 0.5f, 0.75f}));
  // A whole fragment, but no a-buffer to give its pixel polygon.
  fragment().area = 1.0f;
  // An area of 1 passes the pre-sample, so this run falls back for the other reason. The count
  // going from 1 to 2 shows that the colour shader ran exactly once more.
  EXPECT_EQ(run(KiFilterShaderGetData(s), g, colour, no_sampler), 0u);
  EXPECT_EQ(g_runs, 2);
  KiShaderDestroy(s);
  KiShaderDestroy(colour);
}

}  // namespace
