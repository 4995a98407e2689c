// The "photorealistic" render style run by KiRenderStyleExecute among fake neighbours
// (shading, scan line, multithreading, renderers and ray tracers): the process it
// chooses, each control's value while the process runs, and every control back as
// it was afterwards.

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sl_test.h"

namespace {

// Renders with the style in a kernel where the modules around it are fakes, and checks what it
// does to controls it does not own. Neighbours installs the fakes and records the controls before
// a render; a handler shared by the renderers and ray tracers records them again, with the process
// id, while the style's changes are in force. The tests then compare both records with the values
// read after the render. Some tests count writes in the fakes' global call log instead, where a
// value alone could not tell whether a write took place. The last test builds a barer kernel by
// hand.
constexpr KtNat32 kMode = 0x5001C, kShadows = 0x50007, kContract = 0x2000B, kThreads = 0x520001;
constexpr KtNat32 kOversampling = 0xC000E, kRayDepth = 0xC0013, kRayContribution = 0xC0014, kReflectDepth = 0xC0015,
                  kTransmitDepth = 0xC0016, kAlphaDepth = 0xC0017, kReflectContribution = 0xC0018,
                  kTransmitContribution = 0xC0019, kAlphaContribution = 0xC001A;
// snapshot() reads just these ids, so a further control the style changes goes unchecked until it
// is added here.
const KtNat32 kControls[] = {kMode,          kShadows,         kContract,   kThreads,
                             kOversampling,  kRayDepth,        kRayContribution, kReflectDepth,
                             kTransmitDepth, kAlphaDepth,      kReflectContribution, kTransmitContribution,
                             kAlphaContribution};

_data bits(KtBitfield v) { return ki::data_bits(v); }
_data nat(KtNat32 v) { return ki::data_nat32(v); }
_data flt(KtFloat v) { return ki::data_float(v); }
_data boolean(bool v) { return ki::data_bool(v ? 1 : 0); }
// The number is stored as a KtNat32 and then retagged, because both the comparison and the
// arguments go by type.
_data enumeration(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}

// Global because the shading call-back is a plain function and cannot carry a pointer to the
// test's kernel. Neighbours empties it, so the record starts afresh with each kernel.
std::vector<KtInt32> g_methods;
KtStatus record_method(KtInt32 method) {
  g_methods.push_back(method);
  return 0;
}

// The values every control holds before a render; the contributions are fractions
// that do not survive a trip through percentages.
std::map<KtNat32, _data> initial_scan_line() {
  return {{kOversampling, nat(7)},         {kRayDepth, nat(10)},           {kReflectDepth, nat(9)},
          {kTransmitDepth, nat(8)},        {kAlphaDepth, nat(11)},         {kRayContribution, flt(0.0123456789f)},
          {kReflectContribution, flt(0.0333333f)}, {kTransmitContribution, flt(0.0777777f)},
          {kAlphaContribution, flt(0.0654321f)}};
}

std::map<KtNat32, _data> snapshot() {
  std::map<KtNat32, _data> out;
  // A control that cannot be read is left out instead of being stored as an empty value.
  for (KtNat32 id : kControls) {
    _data v = ki::data_none();
    if (KiControlGet(id, &v) == 0) out[id] = v;
  }
  return out;
}

bool same(const _data &a, const _data &b) {
  // Three floats are compared whatever the type, so for a scalar the bytes behind it count too:
  // both sides have to be built in the same way. Comparing bytes also tells apart floats that
  // differ in the last bit.
  return a.type == b.type && std::memcmp(&a.value, &b.value, sizeof(KtFloat) * 3) == 0;
}

// The kernel with the style's neighbours as fakes; the process run is recorded with
// every control's value while it runs.
struct Neighbours : kitest::KernelUp {
  // `process_status` is what the fake process answers, and `scan_values` replaces single scan-line
  // controls before the start, in value or in type.
  explicit Neighbours(bool full_tracer, KtStatus process_status = 0, std::map<KtNat32, _data> scan_values = {}) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    g_methods.clear();
    auto &shading = kitest::make_fake(5, "kishader");
    shading.controls = {{kMode, bits(0)}, {kShadows, bits(1)}};
    shading.callbacks = {{0x50565, ki::as_func(record_method)}};
    auto &scan = kitest::make_fake(12, "kirenstd");
    scan.controls = initial_scan_line();
    for (const auto &[id, v] : scan_values) scan.controls[id] = v;
    auto &threads = kitest::make_fake(82, "kimultit");
    // The thread control is signed while the style's argument is a KtNat32, so the style has to
    // convert; the cases cover both ends of that.
    threads.controls = {{kThreads, ki::data_int32(4)}};
    // Captures `this`, so the object must not move after construction. Reading the controls here,
    // inside the process, is what shows the style's temporary values.
    auto run = [this, process_status](KtNat32 id) {
      processes.push_back(id);
      during = snapshot();
      return process_status;
    };
    std::vector<KtModuleEntry> entries = {shading.entry(), scan.entry(), threads.entry()};
    // The high half of a process id names the module that runs it: 0x200004 goes to 32, 0x880001
    // to 136 and 0x890001 to 137. The recorded id is therefore enough to tell them apart, and one
    // handler serves all three.
    for (auto [number, name] : {std::pair{32u, "kirenadv"}, std::pair{136u, "kiraycor"}, std::pair{137u, "kirayful"}}) {
      if (number == 137 && !full_tracer) continue;
      auto &m = kitest::make_fake(number, name);
      m.on_execute = run;
      entries.push_back(m.entry());
    }
    for (KtModuleEntry e : entries) KiInstallModule(e);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
    // Read after the second start, so that the real geometry module's kContract is included with
    // whatever value it starts with.
    before = snapshot();
  }
  KtStatus start_status = 0;
  std::vector<KtNat32> processes;
  std::map<KtNat32, _data> before, during;
};

// Unlike a list of changes, `while_running` is complete: a control missing from it must keep its
// old value during the process. `methods` covers the whole render, not just the part before the
// process.
struct Case {
  const char *what;
  bool full_tracer;
  std::vector<std::pair<const char *, _data>> args;
  KtNat32 process;
  std::vector<KtInt32> methods;
  std::map<KtNat32, _data> while_running;  // controls the process sees (others as they were)
};

KtFloat percent(KtFloat p) { return 0.01f * p; }

TEST(PhotorealisticStyle, RunsTheProcessItChoosesAndPutsEveryControlBack) {
  const std::map<KtNat32, _data> defaults = {
      {kThreads, ki::data_int32(-1)}, {kRayContribution, flt(percent(5))}, {kReflectContribution, flt(percent(5))},
      {kTransmitContribution, flt(percent(5))}, {kAlphaContribution, flt(percent(5))}, {kRayDepth, nat(6)},
      {kReflectDepth, nat(6)}, {kTransmitDepth, nat(6)}, {kAlphaDepth, nat(6)}};
  // Lays a case's changes over a copy of the defaults, so an id in both takes the case's value.
  auto with = [&](std::map<KtNat32, _data> changes) {
    std::map<KtNat32, _data> m = defaults;
    for (auto &[id, v] : changes) m[id] = v;
    return m;
  };
  // Two or more threads move a render without anti-aliasing to 0x880001. A count of 0xFFFFFFFF
  // must become INT32_MAX, since reinterpreted as signed it would be -1, the value the defaults
  // expect. Reflections off means depth 0 for the ray-traced process but 1 for the scan line. The
  // refraction arguments drive both the transmit and the alpha controls: 5 bounces set both depths
  // to 5, while the general ray depth stays at 6.
  const Case cases[] = {
      {"defaults", false, {}, 0x200004, {0}, defaults},
      {"two threads without anti-aliasing", false, {{"number of threads", nat(2)}}, 0x880001, {0},
       with({{kThreads, ki::data_int32(2)}})},
      {"a thread count beyond the control's range", false, {{"number of threads", nat(0xFFFFFFFFu)}}, 0x880001, {0},
       with({{kThreads, ki::data_int32(INT32_MAX)}})},
      {"anti-aliasing with four threads and both ray tracers", true,
       {{"anti aliasing", boolean(true)}, {"number of threads", nat(4)}}, 0x890001, {0},
       with({{kThreads, ki::data_int32(4)}, {kReflectDepth, nat(6)}})},
      {"anti-aliased shadows on one thread", true,
       {{"anti aliasing", boolean(true)}, {"number of threads", nat(1)}, {"anti alias shadows", boolean(true)}},
       0x890001, {0, 3}, with({{kThreads, ki::data_int32(1)}, {kMode, bits(0x75F)}})},
      {"anti-aliasing without the full ray tracer", false,
       {{"anti aliasing", boolean(true)}, {"oversampling level", nat(4)}}, 0x200004, {0, 2},
       with({{kOversampling, nat(4)}})},
      {"anti-aliased edges, texture quality and reflections", true,
       {{"anti aliasing", boolean(true)}, {"anti alias edges", boolean(true)}, {"texture quality", enumeration(1)},
        {"anti alias reflections", boolean(true)}},
       0x200002, {0, 3}, with({{kMode, bits(0x75F)}, {kOversampling, nat(1)}})},
      {"anti-aliasing on the scan line without analytic filtering", true,
       {{"anti aliasing", boolean(true)}, {"transparency", boolean(false)}}, 0x200001, {0, 2},
       with({{kOversampling, nat(1)}, {kTransmitDepth, nat(1)}, {kAlphaDepth, nat(1)}, {kShadows, bits(0)}})},
      {"no reflections, ray traced", false, {{"reflections", boolean(false)}, {"number of threads", nat(3)}},
       0x880001, {0}, with({{kThreads, ki::data_int32(3)}, {kReflectDepth, nat(0)}})},
      {"no reflections, scan line", false, {{"reflections", boolean(false)}}, 0x200004, {0},
       with({{kReflectDepth, nat(1)}})},
      {"no transparency", false, {{"transparency", boolean(false)}}, 0x200001, {0},
       with({{kTransmitDepth, nat(1)}, {kAlphaDepth, nat(1)}, {kShadows, bits(0)}})},
      {"own bounces and contributions", false,
       {{"override global bounces", boolean(true)}, {"max reflections", nat(2)}, {"max refractions", nat(5)},
        {"override global contribution", boolean(true)}, {"min reflection ray contribution", flt(10)},
        {"min refraction ray contribution", flt(20)}},
       0x200004, {0},
       with({{kReflectDepth, nat(2)}, {kTransmitDepth, nat(5)}, {kAlphaDepth, nat(5)},
             {kReflectContribution, flt(percent(10))}, {kTransmitContribution, flt(percent(20))},
             {kAlphaContribution, flt(percent(20))}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Neighbours n(c.full_tracer);
    ASSERT_EQ(n.start_status & KI_STATUS_FAIL, 0u);
    KtShader *style = KiInterfaceCreate("photorealistic");
    ASSERT_NE(style, nullptr);
    for (const auto &[name, value] : c.args) ASSERT_EQ(KiShaderSetArg(style, name, &value), 0u) << name;
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    // Fatal on failure, since the lookups in `during` below would throw if no process had filled
    // it.
    ASSERT_EQ(n.processes, std::vector<KtNat32>{c.process});
    // The order counts: {0, 3} expects method 0 first and 3 after it, and a call too many fails as
    // well.
    EXPECT_EQ(g_methods, c.methods);
    for (const auto &[id, was] : n.before) {
      auto expected = c.while_running.find(id);
      const _data &want = expected == c.while_running.end() ? was : expected->second;
      EXPECT_TRUE(same(n.during.at(id), want)) << "control " << std::hex << id << " while running";
    }
    // The loop below goes through the controls that answer now, so without this check one that had
    // stopped answering would pass unnoticed.
    EXPECT_EQ(snapshot().size(), n.before.size());
    for (const auto &[id, now] : snapshot())
      EXPECT_TRUE(same(now, n.before.at(id))) << "control " << std::hex << id << " afterwards";
    KiShaderDestroy(style);
  }
}

// Transparency off changes the transmit and alpha depths and the shadow bits, which gives the
// failing render something to put back.
TEST(PhotorealisticStyle, AFailingProcessReachesTheCallerAndTheControlsAreStillRestored) {
  const KtStatus failure = KI_STATUS_WARNING | 0x42;
  Neighbours n(false, failure);
  KtShader *style = KiInterfaceCreate("photorealistic");
  const _data off = boolean(false);
  KiShaderSetArg(style, "transparency", &off);
  EXPECT_EQ(KiRenderStyleExecute(style), failure);
  // Checked before the second render below, which appends its own process to the list.
  EXPECT_EQ(n.processes, std::vector<KtNat32>{0x200001});
  for (const auto &[id, now] : snapshot()) EXPECT_TRUE(same(now, n.before.at(id))) << std::hex << id;
  EXPECT_EQ(KiRenderStyleExecute(style), failure) << "the status is the run's, not a left-over";
  KiShaderDestroy(style);
}

TEST(PhotorealisticStyle, AContributionReadBackExactlyIsLeftAlone) {
  Neighbours n(false);
  // 0.05 reads back as 5 percent; 0.049999997 (5 x 0.01) as 4.9999995, which differs.
  const _data exact = flt(0.05f);
  KiControlSet(kRayContribution, const_cast<_data *>(&exact));
  const _data written = flt(percent(5));
  KiControlSet(kReflectContribution, const_cast<_data *>(&written));
  KtShader *style = KiInterfaceCreate("photorealistic");
  // Emptied after the two writes above, so the counts hold the style's writes alone.
  kitest::call_log().clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  auto sets = [](KtNat32 id) {
    char text[32];
    std::snprintf(text, sizeof text, "kirenstd:control-set 0x%x", id);
    int count = 0;
    for (const std::string &call : kitest::call_log()) count += call == text;
    return count;
  };
  EXPECT_EQ(sets(kRayContribution), 0);
  // The value being set is the very one already there, percent(5), so comparing values could not
  // show this; the count can. The style compares in percent, and 4.9999995 is not 5.
  EXPECT_EQ(sets(kReflectContribution), 2) << "set, then put back";
  KiShaderDestroy(style);
}

// A control is marked when the prerender sets it, whatever the set answers: the
// postrender writes back what was read. Here the scan line's ray depth holds a value of
// another type, so that the kernel refuses both writes of a KtNat32 (diagnostic 444).
TEST(PhotorealisticStyle, AControlIsPutBackAlsoWhenItsSetWasRefused) {
  // The same number 10 as usual, but signed: the type alone causes the refusal.
  Neighbours n(false, 0, {{kRayDepth, ki::data_int32(10)}});
  // Declared after the kernel, and so destroyed before it.
  kitest::DiagnosticCapture capture;
  KtShader *style = KiInterfaceCreate("photorealistic");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(capture.numbered(444).size(), 2u) << "the set, then the write-back";
  // The control must still have its original type as well as its number, which shows that neither
  // write got through.
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(kRayDepth, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_INT32);
  EXPECT_EQ(v.value.int32, 10);
  KiShaderDestroy(style);
}

// Bit 0x4 of flag word 6 is expected when anti-aliasing and the full ray tracer come together, and
// bit 0x2 in the other three combinations. No render is run: the reset decides.
TEST(PhotorealisticStyle, IsARenderStyleWhosePostprocessFollowsItsAntiAliasing) {
  struct Flags {
    bool full_tracer, anti_aliasing;
    KtNat32 word6;
  };
  for (const Flags &f : {Flags{false, false, 0x2}, Flags{false, true, 0x2}, Flags{true, false, 0x2},
                         Flags{true, true, 0x4}}) {
    Neighbours n(f.full_tracer);
    KtShader *style = KiInterfaceCreate("photorealistic");
    EXPECT_EQ(KiInterfaceGetClass(style), KI_INTERFACE_CLASS_RENDER_STYLE);
    const _data aa = boolean(f.anti_aliasing);
    KiShaderSetArg(style, "anti aliasing", &aa);
    KtNat32 word = 0x6;  // both bits set before: one is cleared
    // Starting from 0x6 makes the test strict: a reset that just added the wanted bit would leave
    // 0x6 and fail.
    KsShaderSetFlags(style, 6, &word);
    ASSERT_EQ(KiShaderReset(style), 0u);
    KiShaderGetFlags(style, 6, &word);
    EXPECT_EQ(word, f.word6) << f.full_tracer << f.anti_aliasing;
    KiShaderDestroy(style);
  }
}

TEST(PhotorealisticStyle, ControlsThatCannotBeReadAreLeftAlone) {
  // Without the scan-line renderer and the multithreading module only the shading
  // and geometry controls can be read: the process runs all the same.
  kitest::KernelUp kernel;
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  g_methods.clear();
  auto &shading = kitest::make_fake(5, "kishader");
  shading.controls = {{kShadows, bits(1)}};  // no anti-aliasing mode: oversampling is not handled
  shading.callbacks = {{0x50565, ki::as_func(record_method)}};
  auto &renderer = kitest::make_fake(32, "kirenadv");
  // The processes are listed by their low half: 4 here is the 0x200004 counted below.
  renderer.executes = {1, 2, 4};
  KiInstallModule(shading.entry());
  KiInstallModule(renderer.entry());
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KtShader *style = KiInterfaceCreate("photorealistic");
  const _data on = boolean(true), off = boolean(false);
  KiShaderSetArg(style, "anti aliasing", &on);
  KiShaderSetArg(style, "transparency", &off);
  kitest::call_log().clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(renderer.count("execute 0x200004"), 1);
  // The shading methods are set although most controls are missing, since they go through the
  // call-back and not through a control.
  EXPECT_EQ(g_methods, (std::vector<KtInt32>{0, 2}));
  EXPECT_EQ(shading.count("control-set 0x5001c"), 0);
  // With readable depths, transparency off would clear these bits, as the cases above expect. Here
  // that step is not reached, so the value 1 read below is the original and not a restored one.
  EXPECT_EQ(shading.count("control-set 0x50007"), 0) << "the depths could not be read: the prerender ended there";
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(kShadows, &v), 0u);
  EXPECT_EQ(v.value.bits, 1u);
  KiShaderDestroy(style);
}

}  // namespace
