/*
 * Puts a fake module 32 into the fixture kernel whose two call-backs answer from one file-wide
 * record, so a test steers the filter module by writing through fragment() before it runs a
 * generator. positions() drives a generator by hand and reads each place back from the shade
 * context.
 */
#include "fi_test.h"

namespace fitest {

namespace {
Fragment g_fragment;
KtFloat area() { return g_fragment.area; }
KtStatus hint(KtFloat *p0, KtFloat *p1, KtFloat *q0, KtFloat *q1) {
  // Answering 0 without writing leaves the caller's corners as they were.
  if (g_fragment.hint_status != 0 || !g_fragment.hint_writes) return g_fragment.hint_status;
  KtFloat *out[4] = {p0, p1, q0, q1};
  for (int i = 0; i < 4; ++i) out[i][0] = g_fragment.hint[i][0], out[i][1] = g_fragment.hint[i][1];
  return 0;
}
}  // namespace

Fragment &fragment() { return g_fragment; }

Kernel::Kernel() : shadetest::Kernel({.polygons = true}) {
  // The record outlives each kernel, so it goes back to its defaults here.
  g_fragment = Fragment{};
  kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
  advanced.callbacks[0x200003u] = ki::as_func(area);
  advanced.callbacks[0x200004u] = ki::as_func(hint);
  KiInstallModule(advanced.entry());
  KiInstallModule(KiEntryFilter);
  start_status |= KiSystemStart();
}

void FilterModuleTest::SetUp() {
  ASSERT_EQ(kernel.start_status, 0u);
  sc = KiShadeContextCreate();
  ASSERT_NE(sc, nullptr);
}

void FilterModuleTest::TearDown() { KiShadeContextDestroy(sc); }

std::vector<std::array<KtFloat, 2>> positions(_KtPulseGenerator *g, KtShadeContext *sc, size_t limit) {
  std::vector<std::array<KtFloat, 2>> out;
  if (KiPulseGeneratorReset(g) != 0) return out;
  while (!KiPulseGeneratorFinished(g) && out.size() < limit) {
    if (KiPulseGeneratorNext(g, sc) != 0) continue;
    KtFloat x = 0, y = 0;
    KiShadeContextGetXo(sc, &x);
    KiShadeContextGetYo(sc, &y);
    out.push_back({x, y});
  }
  return out;
}

}  // namespace fitest
