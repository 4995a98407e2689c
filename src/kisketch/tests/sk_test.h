// The sketch module's tests share the stroke module's kernel (memory, drivers, the
// scene modules, shading, the super-lite shaders, the hidden-line module, the
// scan-line renderers, a fake bytecode machine) plus the screen buffer, the
// post-process module and the sketch module. The in-memory driver's image begin,
// float rows and image end are counted on their way to it.
#ifndef KI_SK_TEST_H
#define KI_SK_TEST_H

#include <gtest/gtest.h>

#include <vector>

#include "kiscrbuf.h"
#include "kishpost.h"
#include "kisketch.h"
#include "np_test.h"
#include "sk_style.h"

namespace sktest {

// What reached the driver.
struct DriverLog {
  int begins = 0, ends = 0, rows = 0;
  KtFunc begin = nullptr, end = nullptr, scan = nullptr;
};
inline DriverLog g_log;

inline KtStatus log_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  ++g_log.begins;
  return g_log.begin ? reinterpret_cast<KtDriverImageBeginFunc>(g_log.begin)(x0, x1, y0, y1) : 0;
}
inline KtStatus log_end() {
  ++g_log.ends;
  return g_log.end ? reinterpret_cast<KtStatus (*)()>(g_log.end)() : 0;
}
inline KtStatus log_scan(KtInt32 y, const KtColour4 *row) {
  ++g_log.rows;
  return g_log.scan ? reinterpret_cast<KtStatus (*)(KtInt32, const KtColour4 *)>(g_log.scan)(y, row) : 0;
}

// The stroke module's kernel and helpers, with the screen buffer, the post-process
// module and the sketch module started on top.
class SketchTest : public nptest::NprTest {
 protected:
  void SetUp() override {
    NprTest::SetUp();
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryPostprocess);
    KiInstallModule(KiEntrySketch);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
  void TearDown() override {
    KiSketchStyleSet(nullptr);
    KiScreenBufferSet(nullptr);
    NprTest::TearDown();
  }
  // A grey RGB image on the in-memory driver, current, with its picture calls counted.
  void picture(KtInt32 w, KtInt32 h) {
    NprTest::picture(w, h);
    std::memset(image->data, 77, size_t(image->row_offset) * size_t(h));
    g_log = DriverLog{};
    g_log.begin = KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_BEGIN);
    g_log.end = KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_END);
    g_log.scan = KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT);
    KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_BEGIN, ki::as_func(log_begin));
    KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_IMAGE_END, ki::as_func(log_end));
    KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, ki::as_func(log_scan));
  }
  // A box in front of the eye, the scene.
  void box_scene() { scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))}); }
};

// A style that records what it was asked to do.
struct ProbeStyle : KcPluginStyle {
  KtStatus Render(KtNat32 full) override {
    ++renders;
    last_full = full;
    _data q = ki::data_none();
    KiControlGet(KI_CONTROL_SR_PIXEL_FORMAT, &q);
    quantisation = q.value.enumeration;
    _data b = ki::data_none();
    KiControlGet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &b);
    batch = b.value.boolean;
    if (_KtScreenBuffer *sb = KiScreenBufferGet()) KiScreenBufferCheckContents(sb, &contents);
    return answer;
  }
  KtInt32 RequireShadows() override { return 0; }
  KtInt32 NumberOfRenders() override { return 1; }
  int renders = 0;
  KtNat32 last_full = 99;
  KtEnum quantisation = 0;
  KtBoolean batch = 0;
  KtScreenBufferVal contents = 0;
  KtStatus answer = 0;
};

}  // namespace sktest

#endif
