// The module's entry, its call-backs and processes, the current sketch style, and the
// preparation and restoration around a style render.

#include "ki_fault.hpp"
#include "sk_test.h"

namespace {

using namespace sktest;

// Asks the entry for the module's process-name function and casts the generic function pointer
// back to its real type. The pointer is not checked here, so a caller has to test it for null
// before calling through it.
KtModuleProcessNameFunc process_names() {
  _data a = ki::data_none();
  KiEntrySketch(KI_QUERY_PROCESS_NAME, &a);
  return reinterpret_cast<KtModuleProcessNameFunc>(a.value.func);
}

// Queries the module has no answer for still return 0, so the type left in the value, not the
// status, tells an answered query from an unanswered one.
TEST_F(SketchTest, TheEntryAnswersItsTable) {
  struct Row {
    KtNat32 query;
    KtType type;
    KtNat32 word;
  } rows[] = {{3, KI_TYPE_INT32, 4},      {4, KI_TYPE_NAT32, 130},          {13, KI_TYPE_NAT32, 0x07071307u},
              {15, KI_TYPE_NAT32, 0x45C8D686u}, {16, KI_TYPE_BOOLEAN, 1}, {14, KI_TYPE_NULL, 0},
              {0, KI_TYPE_NULL, 0},       {7, KI_TYPE_NULL, 0},             {17, KI_TYPE_NULL, 0},
              {21, KI_TYPE_NULL, 0}};
  for (const Row &r : rows) {
    // A fresh empty value for each row keeps one answer from being mistaken for the next query's.
    _data a = ki::data_none();
    EXPECT_EQ(KiEntrySketch(r.query, &a), 0u) << r.query;
    EXPECT_EQ(a.type, r.type) << r.query;
    if (r.type != KI_TYPE_NULL) {
      // The word is read through nat32 whatever the row's type, so the signed 4 and the boolean 1
      // are compared as plain words. Rows of null type carry no word to compare.
      EXPECT_EQ(a.value.nat32, r.word) << r.query;
    }
  }
  _data a = ki::data_none();
  KiEntrySketch(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.string, "kisketch");
  KiEntrySketch(KI_QUERY_BANNER, &a);
  EXPECT_STREQ(a.value.string, "RAVD 7.71.7 (release)   Built for macintel/osx/gcc4");
  KtModuleProcessNameFunc names = process_names();
  ASSERT_NE(names, nullptr);
  const char *expected[] = {"Preview", "Full", "Primary operation", "Supplementary operation"};
  for (KtNat32 n = 0; n < 4; ++n) EXPECT_STREQ(names(n), expected[n]);
  // Four names exist, numbered 0 to 3. The first number past them answers null, which is how a
  // caller walking the list finds its end.
  EXPECT_EQ(names(4), nullptr);
}

TEST_F(SketchTest, ControlsCallBacksAndProcessesRefuseWhatTheModuleDoesNotHave) {
  _data v = ki::data_float(1);
  // The 0 in the list stands in for 0x820005, so the keys tried are 0x820005, 0x820000 and
  // 0x820001. Key 0 itself is not passed to either call.
  for (KtNat32 key : {0u, 0x820000u, 0x820001u}) {
    EXPECT_EQ(KiControlSet(key == 0 ? 0x820005u : key, &v), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiControlGet(key == 0 ? 0x820005u : key, &v), KI_STATUS_BAD_ARG);
  }
  EXPECT_EQ(KiCallBackGet(KI_CB_SKETCH_STYLE_GET), ki::as_func(KiSketchStyleGet));
  EXPECT_EQ(KiCallBackGet(KI_CB_SKETCH_STYLE_SET), ki::as_func(KiSketchStyleSet));
  _data cb = ki::data_none();
  KiEntrySketch(KI_QUERY_CALLBACK, &cb);
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  // A function other than the installed getter is offered as the replacement, so the read that
  // follows would show it if the replacement had taken effect.
  KtFunc other = ki::as_func(KiSketchStyleDestroy), word = nullptr;
  // A replacement is accepted and changes nothing.
  EXPECT_EQ(callback(KI_CALLBACK_SET, KI_CB_SKETCH_STYLE_GET, &other), 0u);
  // With 0 in place of KI_CALLBACK_SET the same function reads the call-back into its last
  // argument.
  EXPECT_EQ(callback(0, KI_CB_SKETCH_STYLE_GET, &word), 0u);
  EXPECT_EQ(word, ki::as_func(KiSketchStyleGet));
  EXPECT_EQ(callback(0, 0x820002u, &word), KI_STATUS_BAD_ARG);
  // The word still held the getter's address from the read before, so null here shows that a
  // refused read clears its output instead of leaving the old value.
  EXPECT_EQ(word, nullptr);
  // Both processes work on the current style. This test sets none, and they report that as a bad
  // argument.
  EXPECT_EQ(KiExecute(KI_PROCESS_SKETCH_PREVIEW), KI_STATUS_BAD_ARG) << "no current style";
  EXPECT_EQ(KiExecute(KI_PROCESS_SKETCH_FULL), KI_STATUS_BAD_ARG);
}

TEST_F(SketchTest, OnlyAnInterfaceShaderBecomesTheCurrentStyle) {
  KtShader *style = KiInterfaceCreate("hand drawn");
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_TRUE(style && colour);
  EXPECT_EQ(KiSketchStyleSet(style), 0u);
  EXPECT_EQ(KiSketchStyleGet(), style);
  EXPECT_EQ(KiSketchStyleSet(colour), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiSketchStyleGet(), style) << "the previous style is kept";
  // Null is a valid argument that clears the current style, unlike a shader of the wrong class,
  // which is refused and changes nothing.
  EXPECT_EQ(KiSketchStyleSet(nullptr), 0u);
  EXPECT_EQ(KiSketchStyleGet(), nullptr);
  KiShaderDestroy(colour);
  // Destroying the current style's instance leaves no dangling current style.
  EXPECT_EQ(KiSketchStyleSet(style), 0u);
  // The style is destroyed while it is current. Without the reset checked next, the getter would
  // hand out a pointer to a destroyed instance.
  KiShaderDestroy(style);
  EXPECT_EQ(KiSketchStyleGet(), nullptr);
}

// The thirteen stroke controls a render starts from, whatever they held before.
TEST_F(SketchTest, ARenderWithoutAScreenBufferMakesOneAndSendsTheWholePicture) {
  view(40, 30);
  picture(40, 30);
  // This format differs from the 0xC0005 the probe sees while rendering, so the check after the
  // render can tell a restored format from one that was left changed.
  ASSERT_EQ(nptest::set(KI_CONTROL_SR_PIXEL_FORMAT, ki::data_word(KI_TYPE_ENUM, 0xC0001u)), 0u);
  ASSERT_EQ(nptest::set(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, ki::data_bool(0)), 0u);
  // The value 7.5 matches no start value in the table below, so a control that the render failed
  // to reset would show up. The same goes for the wobble switch and the width of 4.0 set next.
  for (KtNat32 id : {KI_CTL_NPR_NEAR_Z_SIZE, KI_CTL_NPR_WOBBLE_INTERVAL, KI_CTL_NPR_NOISE_OFFSET, KI_CTL_NPR_NOISE1_SCALE})
    nptest::set(id, ki::data_float(7.5f));
  nptest::set(KI_CTL_NPR_WOBBLE, ki::data_bool(1));
  nptest::set(KI_CTL_NPR_MIN_WIDTH, ki::data_double(4.0));
  ProbeStyle probe;
  EXPECT_EQ(KiSketchStyleRender(&probe, 1), 0u);
  EXPECT_EQ(probe.renders, 1);
  // The second argument of the render call, 1 here, reaches the style as its quality flag.
  EXPECT_EQ(probe.last_full, 1u);
  EXPECT_EQ(probe.quantisation, 0xC0005u);
  EXPECT_EQ(probe.batch, 1u);
  EXPECT_EQ(probe.contents & 3u, 3u) << "colour and alpha";
  // The buffer was made for this render alone, so none may be current afterwards.
  EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the buffer is gone";
  // One begin, one row for each of the 30 picture lines and one end: the picture is sent once and
  // in full.
  EXPECT_EQ(g_log.begins, 1);
  EXPECT_EQ(g_log.rows, 30);
  EXPECT_EQ(g_log.ends, 1);
  EXPECT_EQ(nptest::get(KI_CONTROL_SR_PIXEL_FORMAT).value.enumeration, 0xC0001u);
  EXPECT_EQ(nptest::get(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT).value.boolean, 0u);
  // These ten floats, the two switches and the double width checked after them make up the
  // thirteen controls. They are read after the render, so they also show what it leaves behind for
  // the next one.
  struct Control {
    KtNat32 id;
    float value;
  } floats[] = {{KI_CTL_NPR_FAR_Z_SIZE, 0.002f},    {KI_CTL_NPR_NEAR_Z_SIZE, 0.002f},  {KI_CTL_NPR_SKETCHY_THIN_MUL, 1},
                {KI_CTL_NPR_WOBBLE_INTERVAL, 1},    {KI_CTL_NPR_NOISE1_AMPLITUDE, 1},  {KI_CTL_NPR_NOISE1_SCALE, 10},
                {KI_CTL_NPR_NOISE2_AMPLITUDE, 1},   {KI_CTL_NPR_NOISE2_SCALE, 10},     {KI_CTL_NPR_WOBBLE_RANDOM, 0},
                {KI_CTL_NPR_NOISE_OFFSET, 0}};
  for (const Control &c : floats) EXPECT_EQ(nptest::get(c.id).value.flt, c.value) << std::hex << c.id;
  EXPECT_EQ(nptest::get(KI_CTL_NPR_SKETCHY).value.boolean, 0u);
  EXPECT_EQ(nptest::get(KI_CTL_NPR_WOBBLE).value.boolean, 0u);
  EXPECT_EQ(nptest::get(KI_CTL_NPR_MIN_WIDTH).value.dbl, 1.0);
}

TEST_F(SketchTest, ABufferWithoutAlphaHasItOnlyDuringTheRender) {
  view(20, 10);
  picture(20, 10);
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  ASSERT_NE(sb, nullptr);
  // The rectangle lists first and last column, then first and last row, both ends included: 20
  // columns are 0 to 19 and 10 rows are 0 to 9.
  const KtNat32 size[2] = {20, 10}, rect[4] = {0, 19, 0, 9};
  _data v = ki::data_ptr(size);
  // Colour is allocated but alpha is not, which is the case under test.
  ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) | KiScreenBufferSetSubImage(sb, rect) |
                KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR) | KiScreenBufferSet(sb),
            0u);
  ProbeStyle probe;
  EXPECT_EQ(KiSketchStyleRender(&probe, 0), 0u);
  // Masked with 3, the contents read 3 while the style runs and 1 afterwards: the alpha bit is
  // there for the render and gone again, while the caller's colour stays.
  EXPECT_EQ(probe.contents & 3u, 3u);
  KtScreenBufferVal after = 0;
  KiScreenBufferCheckContents(sb, &after);
  EXPECT_EQ(after & 3u, 1u);
  EXPECT_EQ(KiScreenBufferGet(), sb) << "the caller's buffer stays current";
  EXPECT_EQ(g_log.begins, 1);
  EXPECT_EQ(g_log.ends, 1);
  // The buffer is taken out of use before it is destroyed, so that no destroyed buffer remains
  // current for the tests that follow.
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

// A buffer without colour is refused before batch mode, the geometry context or the
// stroke controls are touched; the quantisation comes back.
TEST_F(SketchTest, ABufferWithoutColourIsRefusedAndPutsBackTheQuantisation) {
  view(20, 10);
  picture(20, 10);
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {20, 10}, rect[4] = {0, 19, 0, 9};
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) | KiScreenBufferSetSubImage(sb, rect) |
                KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR) | KiScreenBufferSet(sb),
            0u);
  // Allocating colour and then freeing it leaves a current buffer that has a size but no colour.
  ASSERT_EQ(KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  // A render that got as far as the stroke controls would set this interval to 1, so finding 7.5
  // afterwards shows that the refusal came earlier.
  nptest::set(KI_CTL_NPR_WOBBLE_INTERVAL, ki::data_float(7.5f));
  const KtEnum quantisation = nptest::get(KI_CONTROL_SR_PIXEL_FORMAT).value.enumeration;
  ProbeStyle probe;
  // The mask lets the status carry further bits beside the bad-argument one.
  EXPECT_EQ(KiSketchStyleRender(&probe, 0) & KI_STATUS_BAD_ARG, KI_STATUS_BAD_ARG);
  EXPECT_EQ(nptest::get(KI_CONTROL_SR_PIXEL_FORMAT).value.enumeration, quantisation);
  EXPECT_EQ(nptest::get(KI_CTL_NPR_WOBBLE_INTERVAL).value.flt, 7.5f);
  EXPECT_EQ(g_log.begins, 0) << "nothing finished to send";
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

TEST_F(SketchTest, WithoutAScreenBufferTheStyleIsNotRunAndTheFailureReturned) {
  view(20, 10);
  picture(20, 10);
  ProbeStyle probe;
  // Allocation is made to fail for this one call and disarmed straight after it, so neither the
  // checks nor the second render run into the fault.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = KiSketchStyleRender(&probe, 0);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_NE(s & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(probe.renders, 0);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  // The no-output switch must be off after a failed render too, or later pictures would not be
  // sent.
  EXPECT_EQ(nptest::get(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT).value.boolean, 0u);
  // The next render works as ever.
  EXPECT_EQ(KiSketchStyleRender(&probe, 0), 0u);
  EXPECT_EQ(probe.renders, 1);
}

// The processes impose their quality on the style whatever its "anti aliasing" says.
TEST_F(SketchTest, TheProcessesRenderTheCurrentStyleAtTheirQuality) {
  view(20, 10);
  picture(20, 10);
  KtShader *style = KiInterfaceCreate("hand drawn");
  ASSERT_NE(style, nullptr);
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(style));
  // The instance keeps its style object in the first uniform. The one it was created with is
  // destroyed before the probe takes its place, because the pointer to it is lost with the
  // assignment.
  KiSketchStyleDestroy(static_cast<KcPluginStyle *>(d->uniforms[0].value.ptr));
  auto *probe = new ProbeStyle;
  d->uniforms[0].value.ptr = probe;
  // Each row sets the argument against the process: preview with anti aliasing on must still give
  // 0, and full with it off must still give 1. A process that followed the argument would fail
  // both rows.
  struct Row {
    KtNat32 process;
    KtBoolean anti_aliasing;
    KtNat32 full;
  } rows[] = {{KI_PROCESS_SKETCH_PREVIEW, 1, 0}, {KI_PROCESS_SKETCH_FULL, 0, 1}};
  ASSERT_EQ(KiSketchStyleSet(style), 0u);
  for (const Row &r : rows) {
    _data aa = ki::data_bool(r.anti_aliasing);
    ASSERT_EQ(KiShaderSetArg(style, "anti aliasing", &aa), 0u);
    EXPECT_EQ(KiExecute(r.process), 0u);
    EXPECT_EQ(probe->last_full, r.full) << std::hex << r.process;
  }
  EXPECT_EQ(probe->renders, 2);
  // Outside a process the argument decides.
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(probe->last_full, 0u);
  KiShaderDestroy(style);
}

// The names are compared as a sequence, so moving a stub fails this test just as removing one
// does.
TEST_F(SketchTest, TheStyleCallsAreStubsForBytecode) {
  EXPECT_EQ(kernel.vm.run_from("KiEntrySketch", 3),
            (std::vector<std::string>{"KiEntrySketch", "KiSketchStyleSet", "KiSketchStyleGet"}));
}

}  // namespace
