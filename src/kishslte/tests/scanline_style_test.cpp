// The "scan line" render style run by KiRenderStyleExecute among fake neighbours
// (shading, scan line, ray-tracing core, advanced renderer, optionally the full ray
// tracer): the process it runs, each control while it runs, and every control bit
// for bit as it was afterwards.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sl_style_test.h"

namespace {

using namespace sltest;

// Builds a small kernel from real and fake modules, renders with the style in it and compares
// three views of the controls: before, during and after. Neighbours takes the first view at the
// end of its constructor. The fake renderer takes the second from inside the process the style
// starts, along with the process id and the shading methods set so far. The tests take the third
// with snapshot(). Expected values are the defaults() map with a case's changes laid over it. The
// method record and the fakes' call log are global: the constructor empties the first, and tests
// that count writes empty the second just before rendering.
constexpr KtNat32 kAnalytic = 0x50013, kFeatures = 0x5001C, kWrapped = 0x5001B, kSample = 0x50014, kInside = 0x50016,
                  kShadows = 0x50007, kContract = 0x2000B;
constexpr KtNat32 kOversampling = 0xC000E, kRayDepth = 0xC0013, kRayContribution = 0xC0014, kReflectDepth = 0xC0015,
                  kTransmitDepth = 0xC0016, kAlphaDepth = 0xC0017, kReflectContribution = 0xC0018,
                  kTransmitContribution = 0xC0019, kAlphaContribution = 0xC001A;
// The high 16 bits of an id are the number of the module that owns it: 0x5 is shading, 0xC the
// scan line (12) and 0x88 the ray-tracing core (136). A new control therefore belongs in the map
// of the fake made with that number.
constexpr KtNat32 kOctreeDepth = 0x880001, kOctreeOccupancy = 0x880002, kOctreeBytes = 0x880003;

// Values before a render that no argument default matches, the floats among them
// chosen so that no trip through percentages gives them back.
std::map<KtNat32, _data> shading_controls() {
  // The type tags matter as much as the numbers, since same() compares both: an enum or bit field
  // given as a plain KtNat32 would not match.
  return {{kAnalytic, boolean(true)}, {kFeatures, bits(0x3)}, {kWrapped, enumeration(4)},
          {kSample, enumeration(1)},  {kInside, enumeration(1)}, {kShadows, bits(0x5)}};
}
std::map<KtNat32, _data> scan_controls() {
  return {{kOversampling, nat(3)}, {kRayDepth, nat(10)}, {kReflectDepth, nat(9)}, {kTransmitDepth, nat(8)},
          {kAlphaDepth, nat(11)}, {kRayContribution, flt(0.0123456789f)}, {kReflectContribution, flt(0.0333333f)},
          {kTransmitContribution, flt(0.0777777f)}, {kAlphaContribution, flt(0.0654321f)}};
}
std::map<KtNat32, _data> octree_controls() {
  // A default render raises these to 8, 8 and 256 << 20, so both the change and its undoing can be
  // seen.
  return {{kOctreeDepth, nat(3)}, {kOctreeOccupancy, nat(2)}, {kOctreeBytes, nat(1024)}};
}

const std::vector<KtNat32> &all_controls() {
  static const std::vector<KtNat32> ids = [] {
    // The geometry module is the real one, so its control has no fake's map to come from and is
    // listed by hand.
    std::vector<KtNat32> v = {kContract};
    for (auto m : {shading_controls(), scan_controls(), octree_controls()})
      for (auto &[id, value] : m) v.push_back(id);
    return v;
  }();
  return ids;
}

// A control that does not answer is missing from the result, and looking it up with at() throws.
std::map<KtNat32, _data> snapshot() { return sltest::snapshot(all_controls()); }

// The order of construction matters: the memory module is installed and started first, the fakes
// are filled in before the second start, and `before` is read when everything is up. The
// renderer's handler holds `this`, so an instance must stay where it was constructed.
struct Neighbours : kitest::KernelUp {
  explicit Neighbours(bool full_tracer, KtStatus process_status = 0) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    g_methods.clear();
    auto &shading = kitest::make_fake(5, "kishader");
    shading.controls = shading_controls();
    shading.callbacks = {{0x50565, ki::as_func(record_method)}};
    auto &scan = kitest::make_fake(12, "kirenstd");
    scan.controls = scan_controls();
    auto &core = kitest::make_fake(136, "kiraycor");
    core.controls = octree_controls();
    auto &renderer = kitest::make_fake(32, "kirenadv");
    // Runs inside KiRenderStyleExecute while the style's changes are in force. This is the one
    // moment at which `during` can be read, and copying g_methods here separates the methods set
    // before the process from a later reset.
    renderer.on_execute = [this, process_status](KtNat32 id) {
      processes.push_back(id);
      during = snapshot();
      methods_during = g_methods;
      return process_status;
    };
    std::vector<KtModuleEntry> entries = {shading.entry(), scan.entry(), core.entry(), renderer.entry()};
    // The full ray tracer needs no handler: its presence alone turns the anti-aliasing choice to
    // 0x200002, a process that still belongs to the renderer, module 32 (0x20).
    if (full_tracer) entries.push_back(kitest::make_fake(137, "kirayful").entry());
    for (KtModuleEntry e : entries) KiInstallModule(e);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
    // A default render asks for true, so starting from true would show no change. The write has to
    // come before the snapshot, which is the reference for the restore.
    const _data off = boolean(false);  // the geometry's default is the argument's
    KiControlSet(kContract, const_cast<_data *>(&off));
    before = snapshot();
  }
  KtStatus start_status = 0;
  std::vector<KtNat32> processes;
  std::vector<KtInt32> methods_during;
  std::map<KtNat32, _data> before, during;
};

// What the defaults set while the process runs.
std::map<KtNat32, _data> defaults() {
  // kFeatures, kWrapped and kShadows have no entry because a default render should leave them as
  // they were. The contributions go through percent() since the comparison is by bits: 0.01f * 5
  // gives 0.049999997, which is not the float 0.05f.
  return {{kAnalytic, boolean(false)},
          {kSample, enumeration(2)},
          {kInside, enumeration(0)},
          {kContract, boolean(true)},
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
          {kOctreeBytes, nat(256u << 20)}};
}

// `changes` overrides defaults() id by id, so an empty map means the default values, not untouched
// controls.
struct Case {
  const char *what;
  bool full_tracer;
  std::vector<std::pair<const char *, _data>> args;
  KtNat32 process;
  std::vector<KtInt32> methods;           // shading methods set before the process runs
  std::map<KtNat32, _data> changes;       // beyond the defaults' values
};

TEST(ScanLineStyle, RunsTheProcessItChoosesAndPutsEveryControlBackBitForBit) {
  // Anti-aliasing picks 0x200002 when the full ray tracer is there; otherwise transparency
  // decides, 0x200004 with it and 0x200001 without. Turning reflections or transparency off gives
  // a depth of 1, not 0, even where the reflection depth argument is 0. For the octree, 4096 << 20
  // is 2^32, which would wrap to 0 in 32 bits, so 0xFFFFFFFF is expected. In the last case the
  // depths that get no argument stay at 6.
  const Case cases[] = {
      {"defaults", false, {}, 0x200004, {}, {}},
      {"anti-aliasing with the full ray tracer", true, {{"anti aliasing", boolean(true)}}, 0x200002, {},
       {{kFeatures, bits(0x77F)}, {kWrapped, enumeration(2)}}},
      {"anti-aliasing without it", false, {{"anti aliasing", boolean(true)}}, 0x200004, {},
       {{kFeatures, bits(0x77F)}, {kWrapped, enumeration(2)}}},
      {"anti-aliasing without it or transparency", false,
       {{"anti aliasing", boolean(true)}, {"transparency", boolean(false)}}, 0x200001, {},
       {{kFeatures, bits(0x77F)}, {kWrapped, enumeration(2)}, {kTransmitDepth, nat(1)}, {kAlphaDepth, nat(1)},
        {kShadows, bits(0)}}},
      {"anti-aliasing and no transparency with the full ray tracer", true,
       {{"anti aliasing", boolean(true)}, {"transparency", boolean(false)}}, 0x200002, {},
       {{kFeatures, bits(0x77F)}, {kWrapped, enumeration(2)}, {kTransmitDepth, nat(1)}, {kAlphaDepth, nat(1)},
        {kShadows, bits(0)}}},
      {"no reflections", false, {{"reflections", boolean(false)}, {"max reflection render depth", nat(0)}}, 0x200004,
       {}, {{kReflectDepth, nat(1)}}},
      {"low and high shader quality", false, {{"shader quality", enumeration(1)}}, 0x200004, {2}, {}},
      {"high shader quality", false, {{"shader quality", enumeration(2)}}, 0x200004, {3}, {}},
      {"the largest octree", false, {{"max octtree bytes", nat(4096)}}, 0x200004, {},
       {{kOctreeBytes, nat(0xFFFFFFFFu)}}},
      {"own depths, contributions and settings", false,
       {{"max render depth", nat(2)}, {"max alpha render depth", nat(4)}, {"min render contribution", flt(10)},
        {"min alpha render contribution", flt(0)}, {"oversampling level", nat(4)}, {"sample method", enumeration(0)},
        {"analytic anti aliasing", boolean(true)}, {"contract geometry", boolean(false)}},
       0x200004, {},
       {{kRayDepth, nat(2)}, {kAlphaDepth, nat(4)}, {kRayContribution, flt(percent(10))},
        {kAlphaContribution, flt(0)}, {kOversampling, nat(4)}, {kSample, enumeration(0)},
        {kAnalytic, boolean(true)}, {kContract, boolean(false)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Neighbours n(c.full_tracer);
    ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
    KtShader *style = KiInterfaceCreate("scan line");
    ASSERT_NE(style, nullptr);
    // A refused argument would keep its default, and the case would then check a different render
    // under its own name.
    for (const auto &[name, value] : c.args) ASSERT_EQ(KiShaderSetArg(style, name, &value), 0u) << name;
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    // This has to hold before the lookups below: with no process run, `during` is empty and at()
    // would throw.
    ASSERT_EQ(n.processes, std::vector<KtNat32>{c.process});
    EXPECT_EQ(n.methods_during, c.methods);
    std::map<KtNat32, _data> want = defaults();
    for (const auto &[id, v] : c.changes) want[id] = v;
    // Going through `before` rather than `want` also covers the controls the style should not
    // touch; those are compared with their old value.
    for (const auto &[id, was] : n.before) {
      auto it = want.find(id);
      EXPECT_TRUE(same(n.during.at(id), it == want.end() ? was : it->second))
          << "control " << std::hex << id << " while running";
    }
    for (const auto &[id, now] : snapshot())
      EXPECT_TRUE(same(now, n.before.at(id))) << "control " << std::hex << id << " afterwards";
    // {3} becomes {3, 0}, while an empty list stays empty: a style that set no method must not
    // reset one either.
    std::vector<KtInt32> reset = c.methods;
    if (!reset.empty()) reset.push_back(0);
    EXPECT_EQ(g_methods, reset) << "a changed method is reset to 0";
    KiShaderDestroy(style);
  }
}

// Transparency off selects 0x200001 and quality 2 sets method 3, so there is state to undo when
// the process answers with a non-zero status. That status must come back unaltered by the
// clean-up.
TEST(ScanLineStyle, AFailingProcessReachesTheCallerAndTheControlsAreStillRestored) {
  const KtStatus failure = KI_STATUS_WARNING | 0x42;
  Neighbours n(false, failure);
  KtShader *style = KiInterfaceCreate("scan line");
  const _data off = boolean(false), high = enumeration(2);
  KiShaderSetArg(style, "transparency", &off);
  KiShaderSetArg(style, "shader quality", &high);
  EXPECT_EQ(KiRenderStyleExecute(style), failure);
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0x200001});
  for (const auto &[id, now] : snapshot()) EXPECT_TRUE(same(now, n.before.at(id))) << std::hex << id;
  EXPECT_EQ(g_methods, (std::vector<KtInt32>{3, 0}));
  KiShaderDestroy(style);
}

// The argument's 5 percent is 0.049999997. The first value is about 1e-8 away and is not written;
// the second is 1e-4 away and is.
TEST(ScanLineStyle, AContributionWithinTheToleranceIsLeftAlone) {
  Neighbours n(false);
  const _data close = flt(0.05000001f), far = flt(0.0501f);
  KiControlSet(kRayContribution, const_cast<_data *>(&close));
  KiControlSet(kAlphaContribution, const_cast<_data *>(&far));
  KtShader *style = KiInterfaceCreate("scan line");
  // Emptied after the two writes above, which would otherwise be counted with the style's.
  kitest::call_log().clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(sets(kRayContribution, "kirenstd"), 0);
  EXPECT_EQ(sets(kAlphaContribution, "kirenstd"), 2) << "set, then put back";
  KiShaderDestroy(style);
}

TEST(ScanLineStyle, ARenderWritesBackOnlyWhatItChanged) {
  // The first render changes the ray depth; the second finds it already at the
  // argument's value and must not write back the first render's saved value.
  Neighbours n(false);
  KtShader *style = KiInterfaceCreate("scan line");
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  // The first render has put the depth back to 10. Setting 6 by hand makes the second render find
  // nothing to change; writing back a stale 10 would show both in the count and in the value read
  // at the end.
  const _data six = nat(6);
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
  // Positions follow the order in which the style's arguments were inserted, so adding one in the
  // middle shifts the numbers in the table below. The result is null when no such prototype is
  // registered.
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "scan line");
  void *e = nullptr;
  if (p) KiCollectionGetElement(p->parameters, KI_COLLECTION_INDEX_INSERTION, position, &e);
  return static_cast<const KtParamDef *>(e);
}

TEST(ScanLineStyle, IsARenderStyleWithNamedChoices) {
  Neighbours n(false);
  KtShader *style = KiInterfaceCreate("scan line");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiInterfaceGetClass(style), KI_INTERFACE_CLASS_RENDER_STYLE);
  struct Names {
    KtNat32 position;
    const char *key;
    std::vector<std::string> names;
  };
  const Names table[] = {
      {3, "KSD:enum names", {"Auto", "Low", "High"}},
      {5, "KSD:bitfield names",
       {"Use SAT", "ST area image eye", "ST area image secondary", "ST area analytic eye",
        "ST area analytic secondary", "PP analytic eye", "PP analytic secondary", "ST area image shadow",
        "ST area analytic shadow", "PP analytic shadow", "Off render"}},
      {8, "KSD:bitfield names", {"Displacement", "Colour", "Reflectance", "Transparency"}},
      {30, "KSD:enum names", {"Edge", "Interior", "Shader"}},
  };
  for (const Names &t : table) {
    const KtParamDef *def = argument(t.position);
    ASSERT_NE(def, nullptr) << t.position;
    _data locale = ki::data_string(nullptr), names = ki::data_none();
    ASSERT_EQ(KiParameterGetArg(def, t.key, &locale, &names), 0u) << t.position;
    // The equal count must be asserted first, because the loop indexes the returned array by the
    // expected length.
    ASSERT_EQ(names.value.array.count, t.names.size());
    auto *texts = static_cast<char **>(names.value.array.elements);
    for (size_t i = 0; i < t.names.size(); ++i) EXPECT_EQ(texts[i], t.names[i]) << t.position;
  }
  KiShaderDestroy(style);
}

}  // namespace
