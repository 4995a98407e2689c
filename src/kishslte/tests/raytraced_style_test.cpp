// The "ray traced" render style run by KiRenderStyleExecute among fake neighbours
// (shading, scan line, multithreading, ray-tracing core, optionally the full ray
// tracer and the post-processes): the process it chooses, each control while it
// runs, and every control bit for bit as it was afterwards, also after a failure.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sl_style_test.h"

namespace {

using namespace sltest;

// The upper half of an id is the number of the module holding the control: 0x52 is 82, 0x88 is 136
// and 0x89 is 137, the numbers passed to make_fake below. kContract has no fake; the real geometry
// module answers for it.
constexpr KtNat32 kAnalytic = 0x50013, kFeatures = 0x5001C, kWrapped = 0x5001B, kInside = 0x50016, kShadows = 0x50007,
                  kContract = 0x2000B, kThreads = 0x520001, kAlphaContrast = 0x890001, kThreshold = 0x890002;
constexpr KtNat32 kOversampling = 0xC000E, kRayDepth = 0xC0013, kRayContribution = 0xC0014, kReflectDepth = 0xC0015,
                  kTransmitDepth = 0xC0016, kAlphaDepth = 0xC0017, kReflectContribution = 0xC0018,
                  kTransmitContribution = 0xC0019, kAlphaContribution = 0xC001A;
constexpr KtNat32 kOctreeDepth = 0x880001, kOctreeOccupancy = 0x880002, kOctreeBytes = 0x880003;

// Values before a render that no argument default matches; the floats chosen so
// that no trip through percentages gives them back.
std::map<KtNat32, _data> shading_controls() {
  // Apart from kInside, the defaults leave these controls alone, so during a default render they
  // must still hold the values given here.
  return {{kAnalytic, boolean(true)}, {kFeatures, bits(0x3)}, {kWrapped, enumeration(4)}, {kInside, enumeration(1)},
          {kShadows, bits(0x5)}};
}
std::map<KtNat32, _data> scan_controls() {
  // The four depths differ from each other as well as from the default 6, so a value put back into
  // the wrong control shows up.
  return {{kOversampling, nat(3)}, {kRayDepth, nat(10)}, {kReflectDepth, nat(9)}, {kTransmitDepth, nat(8)},
          {kAlphaDepth, nat(11)}, {kRayContribution, flt(0.0123456789f)}, {kReflectContribution, flt(0.0333333f)},
          {kTransmitContribution, flt(0.0777777f)}, {kAlphaContribution, flt(0.0654321f)}};
}
std::map<KtNat32, _data> octree_controls() {
  return {{kOctreeDepth, nat(3)}, {kOctreeOccupancy, nat(2)}, {kOctreeBytes, nat(1024)}};
}
std::map<KtNat32, _data> full_controls() { return {{kAlphaContrast, boolean(true)}, {kThreshold, flt(0.3f)}}; }

// The ids include the full ray tracer's controls even when that module is not installed, so one
// list serves both setups.
std::vector<KtNat32> all_controls() {
  std::vector<KtNat32> v = {kContract, kThreads};
  for (auto m : {shading_controls(), scan_controls(), octree_controls(), full_controls()})
    for (auto &[id, value] : m) v.push_back(id);
  return v;
}

// This overload hides the one from sltest within the unnamed namespace, which is why the call has
// to be qualified.
std::map<KtNat32, _data> snapshot() { return sltest::snapshot(all_controls()); }

// The execute callbacks capture `this`, so an object must stay where it was built and outlive the
// renders run against it.
struct Neighbours : kitest::KernelUp {
  explicit Neighbours(bool full_tracer, KtStatus process_status = 0) {
    // The kernel starts twice: first with the memory module alone, before any fake is made, and
    // again once the fakes and the real modules are installed. The status of the second start is
    // the one kept.
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    // g_methods is shared by all tests, so calls recorded by an earlier case would otherwise count
    // towards this one.
    g_methods.clear();
    auto &shading = kitest::make_fake(5, "kishader");
    shading.controls = shading_controls();
    shading.callbacks = {{0x50565, ki::as_func(record_method)}};
    auto &scan = kitest::make_fake(12, "kirenstd");
    scan.controls = scan_controls();
    auto &threads = kitest::make_fake(82, "kimultit");
    threads.controls = {{kThreads, ki::data_int32(7)}};
    // Every fake that can execute shares this callback, so `processes` lists the runs in order
    // whichever module was chosen. g_methods is copied here because the reset that follows the
    // process is added to the same list: high shader quality gives {3} now and {3, 0} at the end.
    auto run = [this, process_status](KtNat32 id) {
      processes.push_back(id);
      during = snapshot();
      methods_during = g_methods;
      return process_status;
    };
    auto &core = kitest::make_fake(136, "kiraycor");
    core.controls = octree_controls();
    core.on_execute = run;
    std::vector<KtModuleEntry> entries = {shading.entry(), scan.entry(), threads.entry(), core.entry()};
    // Processes 0x890001 and 0x440006 belong to modules 137 and 68, which exist only in this
    // branch. Without them the same arguments must fall back to 0x880001.
    if (full_tracer) {
      auto &full = kitest::make_fake(137, "kirayful");
      full.controls = full_controls();
      full.on_execute = run;
      auto &post = kitest::make_fake(68, "kishpost");
      post.on_execute = run;
      entries.push_back(full.entry());
      entries.push_back(post.entry());
    }
    for (KtModuleEntry e : entries) KiInstallModule(e);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
    // Starting from false makes the default render change the control to true, so that putting it
    // back can be observed.
    const _data off = boolean(false);  // the geometry's default is the argument's
    KiControlSet(kContract, const_cast<_data *>(&off));
    // Must come after the set above and before any render, since this is the state the checks
    // compare with afterwards.
    before = snapshot();
  }
  KtStatus start_status = 0;
  std::vector<KtNat32> processes;
  std::vector<KtInt32> methods_during;
  // `during` is replaced by each process that runs and stays empty if none does.
  std::map<KtNat32, _data> before, during;
};

// What the defaults set while the process runs.
std::map<KtNat32, _data> defaults(bool full_tracer) {
  // Controls missing from this map are expected to keep their earlier value. The octree's
  // 268435456 bytes are 256 times 1048576. The contributions go through percent() so that the
  // expected floats can match bit for bit.
  std::map<KtNat32, _data> d = {{kInside, enumeration(0)},
                                {kContract, boolean(true)},
                                {kThreads, ki::data_int32(-2)},
                                {kOversampling, nat(1)},
                                {kRayContribution, flt(percent(5))},
                                {kReflectContribution, flt(percent(5))},
                                {kTransmitContribution, flt(percent(5))},
                                {kAlphaContribution, flt(percent(5))},
                                {kRayDepth, nat(6)},
                                {kReflectDepth, nat(6)},
                                {kTransmitDepth, nat(6)},
                                {kAlphaDepth, nat(6)},
                                {kOctreeDepth, nat(8)},
                                {kOctreeOccupancy, nat(8)},
                                {kOctreeBytes, nat(268435456u)}};
  // Without the full ray tracer these two controls get no expected value of their own and are
  // compared with what the first snapshot gave.
  if (full_tracer) {
    d[kAlphaContrast] = boolean(false);
    d[kThreshold] = flt(0.1f);
  }
  return d;
}

struct Case {
  const char *what;
  bool full_tracer;
  std::vector<std::pair<const char *, _data>> args;
  KtNat32 process;
  std::vector<KtInt32> methods;      // shading methods set before the process runs
  // An entry here replaces the default for the same control or adds one the defaults lack, such as
  // kShadows.
  std::map<KtNat32, _data> changes;  // beyond the defaults' values
};

// Each case sets its arguments on a fresh style, renders once, and compares three moments: the
// controls before, the copy taken inside the process, and the controls after the call returns.
TEST(RayTracedStyle, RunsTheProcessItChoosesAndPutsEveryControlBackBitForBit) {
  // Turning on "anti aliasing" changes these three controls with or without the full ray tracer;
  // what differs between the two cases is the process. 0x77F sets bits 0 to 6 and 8 to 10, leaving
  // bit 7 clear.
  const auto aa = std::map<KtNat32, _data>{{kAnalytic, boolean(false)}, {kFeatures, bits(0x77F)},
                                           {kWrapped, enumeration(2)}};
  // The thread count shows the limits: -2 without multi threading, -1 with it and no number, 3
  // when 3 is asked for, and 0xFFFFFFF0 cut to 0x7FFFFFFF so that it does not turn negative. The
  // octree size is held in 32 bits too: 4096 times 1048576 is 4294967296, one too many, so
  // 0xFFFFFFFF is expected. "No transparency" clears the transmission and alpha depths and the
  // shadow bits, but leaves the reflection depth at its default 6.
  const Case cases[] = {
      {"defaults", false, {}, 0x880001, {}, {}},
      {"defaults with the full ray tracer", true, {}, 0x880001, {}, {}},
      {"anti-aliasing without the full ray tracer", false, {{"anti aliasing", boolean(true)}}, 0x880001, {}, aa},
      {"anti-aliasing with it", true, {{"anti aliasing", boolean(true)}}, 0x890001, {}, aa},
      {"feature following with it", true, {{"feature following anti aliasing", boolean(true)}}, 0x440006, {}, {}},
      {"feature following without it", false, {{"feature following anti aliasing", boolean(true)}}, 0x880001, {},
       {}},
      {"multi threading on every processor", false, {{"multi threading", boolean(true)}}, 0x880001, {},
       {{kThreads, ki::data_int32(-1)}}},
      {"three threads", false, {{"multi threading", boolean(true)}, {"number of threads", nat(3)}}, 0x880001, {},
       {{kThreads, ki::data_int32(3)}}},
      {"more threads than a KtInt32 holds", false,
       {{"multi threading", boolean(true)}, {"number of threads", nat(0xFFFFFFF0u)}}, 0x880001, {},
       {{kThreads, ki::data_int32(0x7FFFFFFF)}}},
      {"no reflections", false, {{"reflections", boolean(false)}}, 0x880001, {}, {{kReflectDepth, nat(0)}}},
      {"no transparency", false, {{"transparency", boolean(false)}}, 0x880001, {},
       {{kTransmitDepth, nat(0)}, {kAlphaDepth, nat(0)}, {kShadows, bits(0)}}},
      {"low shader quality", false, {{"shader quality", enumeration(1)}}, 0x880001, {2}, {}},
      {"high shader quality", false, {{"shader quality", enumeration(2)}}, 0x880001, {3}, {}},
      {"the largest octree", false, {{"max octtree bytes", nat(4096)}}, 0x880001, {},
       {{kOctreeBytes, nat(0xFFFFFFFFu)}}},
      {"own settings", true,
       {{"anti alias alpha", boolean(true)}, {"pixel threshold", flt(0.25f)}, {"oversampling level", nat(2)},
        {"max ray bounces", nat(3)}, {"min alpha ray contribution", flt(10)}, {"max octtree depth", nat(5)},
        {"min octtree occupancy", nat(4)}, {"inside solid test", enumeration(1)},
        {"contract geometry", boolean(false)}},
       0x880001, {},
       {{kAlphaContrast, boolean(true)}, {kThreshold, flt(0.25f)}, {kOversampling, nat(2)}, {kRayDepth, nat(3)},
        {kAlphaContribution, flt(percent(10))}, {kOctreeDepth, nat(5)}, {kOctreeOccupancy, nat(4)},
        {kInside, enumeration(1)}, {kContract, boolean(false)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Neighbours n(c.full_tracer);
    // Only the failure bits are tested, so a start that merely returns other status bits does not
    // stop the case.
    ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
    KtShader *style = KiInterfaceCreate("ray traced");
    ASSERT_NE(style, nullptr);
    for (const auto &[name, value] : c.args) ASSERT_EQ(KiShaderSetArg(style, name, &value), 0u) << name;
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    // An assertion rather than an expectation, because without a run `during` is empty and the
    // at() below would throw.
    ASSERT_EQ(n.processes, std::vector<KtNat32>{c.process});
    EXPECT_EQ(n.methods_during, c.methods);
    std::map<KtNat32, _data> want = defaults(c.full_tracer);
    for (const auto &[id, v] : c.changes) want[id] = v;
    // Walking over every control of the first snapshot, not just the expected changes, also
    // catches a control the style should have left alone. With "no reflections", kReflectDepth
    // must be 0 while kShadows still reads 0x5.
    for (const auto &[id, was] : n.before) {
      auto it = want.find(id);
      EXPECT_TRUE(same(n.during.at(id), it == want.end() ? was : it->second))
          << "control " << std::hex << id << " while running: " << n.during.at(id).value.nat32;
    }
    for (const auto &[id, now] : snapshot())
      EXPECT_TRUE(same(now, n.before.at(id))) << "control " << std::hex << id << " afterwards";
    // A case that sets no method expects no reset either: {2} becomes {2, 0}, but an empty list
    // stays empty.
    std::vector<KtInt32> reset = c.methods;
    if (!reset.empty()) reset.push_back(0);
    EXPECT_EQ(g_methods, reset) << "a changed method is reset to 0";
    // The style goes before `n` leaves scope, while the kernel it was created in is still up.
    KiShaderDestroy(style);
  }
}

// The three arguments touch different kinds of state: shading controls, ray depths with the shadow
// bits, and the shading method. Restoring has to cover all of them although the process did not
// return 0.
TEST(RayTracedStyle, AFailingProcessReachesTheCallerAndTheControlsAreStillRestored) {
  const KtStatus failure = KI_STATUS_WARNING | 0x42;
  Neighbours n(true, failure);
  KtShader *style = KiInterfaceCreate("ray traced");
  const _data on = boolean(true), off = boolean(false), high = enumeration(2);
  KiShaderSetArg(style, "anti aliasing", &on);
  KiShaderSetArg(style, "transparency", &off);
  KiShaderSetArg(style, "shader quality", &high);
  // The status must come back unchanged, including its low bits, not merely as some nonzero value.
  EXPECT_EQ(KiRenderStyleExecute(style), failure);
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0x890001});
  for (const auto &[id, now] : snapshot()) EXPECT_TRUE(same(now, n.before.at(id))) << std::hex << id;
  // The 3 is high shader quality; the 0 after it shows that the method is reset on the failure
  // path as well.
  EXPECT_EQ(g_methods, (std::vector<KtInt32>{3, 0}));
  KiShaderDestroy(style);
}

// "pixel threshold" 0.1 over a control holding 0.1 as a float changes nothing; a
// control changed by one render and equal to the argument at the next is not
// written back by the next.
TEST(RayTracedStyle, EqualValuesAreLeftAloneAndOnlyThisRendersChangesGoBack) {
  Neighbours n(true);
  const _data tenth = flt(0.1f);
  // This replaces the 0.3 the fixture installed, so n.before no longer describes this control.
  KiControlSet(kThreshold, const_cast<_data *>(&tenth));
  KtShader *style = KiInterfaceCreate("ray traced");
  // Clearing the log after the set above keeps the test's own write out of the counts.
  kitest::call_log().clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(sets(kThreshold, "kirayful"), 0);
  // The first write takes the depth from 10 to the default 6, the second takes it back to 10.
  EXPECT_EQ(sets(kRayDepth, "kirenstd"), 2) << "set, then put back";
  const _data six = nat(6);
  // With the control already at 6 the second render has nothing to change. Had the 10 saved by the
  // first render been kept, it would be written back here and the final read would not give 6.
  KiControlSet(kRayDepth, const_cast<_data *>(&six));
  kitest::call_log().clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(sets(kRayDepth, "kirenstd"), 0);
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(kRayDepth, &v), 0u);
  EXPECT_EQ(v.value.nat32, 6u);
  KiShaderDestroy(style);
}

// The definition at a position of the style's arguments.
const KtParamDef *argument(KtNat32 position) {
  // An unknown prototype or a position past the end leaves `e` null. The order test relies on this
  // to prove that no argument follows the last name.
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "ray traced");
  void *e = nullptr;
  if (p) KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, position, &e);
  return static_cast<const KtParamDef *>(e);
}

TEST(RayTracedStyle, IsARenderStyleWithItsArgumentsInOrder) {
  // The full ray tracer is absent, yet its arguments "anti alias alpha" and "pixel threshold" must
  // still be listed.
  Neighbours n(false);
  KtShader *style = KiInterfaceCreate("ray traced");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiInterfaceGetClass(style), KI_INTERFACE_CLASS_RENDER_STYLE);
  // Names are compared letter for letter, so "octtree" has to stay spelled this way here and in
  // the cases above.
  const char *names[] = {"transparency", "reflections", "anti aliasing", "shader quality",
                         "feature following anti aliasing", "analytic anti aliasing",
                         "analytic anti aliasing features", "wrapped image quality", "anti alias alpha",
                         "pixel threshold", "oversampling level", "max ray bounces", "max reflection bounces",
                         "max transmission bounces", "max alpha bounces", "min ray contribution",
                         "min reflection ray contribution", "min transmission ray contribution",
                         "min alpha ray contribution", "multi threading", "number of threads", "max octtree bytes",
                         "max octtree depth", "min octtree occupancy", "inside solid test", "contract geometry"};
  for (KtNat32 i = 0; i < std::size(names); ++i) {
    const KtParamDef *def = argument(i);
    ASSERT_NE(def, nullptr) << i;
    EXPECT_STREQ(def->header.name, names[i]) << i;
  }
  EXPECT_EQ(argument(std::size(names)), nullptr);
  struct Names {
    KtNat32 position;
    const char *key;
    std::vector<std::string> names;
  };
  // Positions count from 0 in the list above: 3 is "shader quality", 6 the analytic features, 7
  // "wrapped image quality" and 24 "inside solid test".
  const Names table[] = {
      {3, "KSD:enum names", {"Auto", "Low", "High"}},
      {6, "KSD:bitfield names",
       {"Use SAT", "ST area image eye", "ST area image secondary", "ST area analytic eye",
        "ST area analytic secondary", "PP analytic eye", "PP analytic secondary", "ST area image shadow",
        "ST area analytic shadow", "PP analytic shadow", "Off render"}},
      {7, "KSD:enum names", {"Draft", "Fair", "Good", "Superb"}},
      {24, "KSD:enum names", {"Normal", "Intersect"}},
  };
  for (const Names &t : table) {
    const KtParamDef *def = argument(t.position);
    ASSERT_NE(def, nullptr) << t.position;
    _data locale = ki::data_string(nullptr), list = ki::data_none();
    ASSERT_EQ(KiParameterGetArg(def, t.key, &locale, &list), 0u) << t.position;
    // Equal counts have to be certain before the loop, which indexes the returned array by the
    // size of the expected list.
    ASSERT_EQ(list.value.array.count, t.names.size());
    auto *texts = static_cast<char **>(list.value.array.elements);
    // Comparing with a std::string makes this a comparison of text, not of pointers.
    for (size_t i = 0; i < t.names.size(); ++i) EXPECT_EQ(texts[i], t.names[i]) << t.position;
  }
  KiShaderDestroy(style);
}

}  // namespace
