// Shader auto-setup and the tone list's automatic set-up: the record a shader's
// method reads, the reduced screen buffer the view renders into for it, the
// post-processing between tone shaders, and the state every call puts back, with the
// screen buffer, renderers and post-processing as fake modules that record what
// they are asked.

#include <cmath>
#include <map>
#include <vector>

#include "kiview.h"
#include "road/si_road.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

/* ---- the fake neighbours ------------------------------------------------------------------------ */

struct FakeBuffer {
  KtNat32 width = 0, height = 0;
  KtNat32 sub[4] = {0, 0, 0, 0};
  // Destruction sets a flag and does not free the memory, so a test can still ask a destroyed
  // buffer what happened to it.
  bool sub_set = false, allocated = false, destroyed = false;
};
struct Screen {
  // Owns every buffer of the test, destroyed or not; TearDown() frees them.
  std::vector<FakeBuffer *> made;
  void *current = nullptr;
  int creates = 0;
  // Makes sb_allocate() fail after sb_create() has succeeded, which leaves a half-made buffer for
  // the caller to clear up. A failure of sb_create() itself comes from the fault site.
  bool fail_allocation = false;
};
Screen g_screen;

// Returns whatever was put in force without following it, so tests can use a made-up address as
// the earlier buffer.
void *sb_get() { return g_screen.current; }
KtStatus sb_set(void *sb) {
  g_screen.current = sb;
  return 0;
}
// Takes part in the injected allocation failures and then returns null, so the each_failure loops
// also reach the step where no buffer exists at all.
void *sb_create() {
  ++g_screen.creates;
  if (ki::fault::should_fail(ki::fault::Site::allocate)) return nullptr;
  g_screen.made.push_back(new FakeBuffer);
  return g_screen.made.back();
}
// Follows the pointer, so it accepts only buffers made by sb_create(); a made-up earlier buffer
// must never get here.
KtStatus sb_destroy(void *sb) {
  static_cast<FakeBuffer *>(sb)->destroyed = true;
  return 0;
}
KtStatus sb_allocate(void *sb, KtBitfield planes) {
  EXPECT_EQ(planes, 5u);
  if (g_screen.fail_allocation) return KI_STATUS_NO_MEMORY;
  static_cast<FakeBuffer *>(sb)->allocated = true;
  return 0;
}
// Picks out the size, which comes as two KtNat32 behind a pointer, width first. Other controls are
// accepted and ignored.
KtStatus sb_set_control(void *sb, KtNat32 id, _data *value) {
  if (id == 0x450013u) {
    const auto *size = static_cast<const KtNat32 *>(value->value.ptr);
    static_cast<FakeBuffer *>(sb)->width = size[0];
    static_cast<FakeBuffer *>(sb)->height = size[1];
  }
  return 0;
}
// The four numbers are copied, so the check does not depend on how long the caller's array lives.
// Their order is first and last column, then first and last row, both ends included.
KtStatus sb_set_sub_image(void *sb, const KtNat32 *rect) {
  auto *b = static_cast<FakeBuffer *>(sb);
  for (int k = 0; k < 4; ++k) b->sub[k] = rect[k];
  b->sub_set = true;
  return 0;
}

// What a render saw.
struct Seen {
  KtNat32 width = 0, height = 0;
  void *buffer = nullptr;
  KtShaderReference tones = nullptr;
  // The renderer's control 0xC000F as it stood during the render.
  KtEnum method = 0;
};
std::vector<Seen> g_renders;
// This vector and the two below grow together, one entry for each run, so the same index in all
// three means the same run.
std::vector<void *> g_post_lists;  // the post-process list at each post-process run
std::vector<void *> g_post_shaders;  // the first shader of that list, or null
std::vector<bool> g_post_alone;      // that list has one shader
void *g_post_list = nullptr;
// Stores the pointer only. Tests put a made-up address in force here and check that the same one
// comes back.
KtStatus post_set(void *list) {
  g_post_list = list;
  return 0;
}
void *post_get() { return g_post_list; }

// The value starts as "none", so a key that cannot be read gives that instead of leftovers.
_data get_control(KtNat32 key) {
  _data d = ki::data_none();
  KiControlGet(key, &d);
  return d;
}

class AutoSetupTest : public ::testing::Test {
 protected:
  // The recording globals outlive a single test, so they are emptied here. The fake modules get
  // their controls and functions now, before SetUp() installs them.
  AutoSetupTest() {
    g_screen = Screen{};
    g_renders.clear();
    g_post_lists.clear();
    g_post_shaders.clear();
    g_post_alone.clear();
    g_post_list = nullptr;
    screen_ = &kitest::make_fake(0x45, "kiscrbuf");
    screen_->controls[0x450064u] = ki::data_bool(0);
    screen_->callbacks[0x450001u] = ki::as_func(sb_get);
    screen_->callbacks[0x450421u] = ki::as_func(sb_set);
    screen_->callbacks[0x45043Cu] = ki::as_func(sb_create);
    screen_->callbacks[0x45043Bu] = ki::as_func(sb_destroy);
    screen_->callbacks[0x450435u] = ki::as_func(sb_allocate);
    screen_->callbacks[0x450002u] = ki::as_func(sb_set_control);
    screen_->callbacks[0x450430u] = ki::as_func(sb_set_sub_image);
    scan_ = &kitest::make_fake(12, "kirenstd");
    _data method = ki::data_nat32(0xC0003u);
    // The control has to be of enum type, so the value is made as a KtNat32 and its type is then
    // changed.
    method.type = KI_TYPE_ENUM;
    scan_->controls[0xC000Fu] = method;
    renderer_ = &kitest::make_fake(32, "kirenadv");
    // Stands for the renderer's execute call. Only index 2 counts as a render, and any other index
    // is refused. The view, the buffer and the tone list are noted during the call, as they are
    // put back right after it.
    renderer_->on_execute = [](KtNat32 id) -> KtStatus {
      if (KI_ID_INDEX(id) != 2) return KI_COND_BAD_ARG;
      Seen s;
      KiViewGetResolution(KiViewGet(), &s.width, &s.height, nullptr);
      s.buffer = g_screen.current;
      s.tones = KiToneListGet();
      s.method = get_control(0xC000Fu).value.enumeration;
      g_renders.push_back(s);
      return 0;
    };
    post_ = &kitest::make_fake(0x44, "kipostpr");
    post_->callbacks[0x440001u] = ki::as_func(post_set);
    post_->callbacks[0x440002u] = ki::as_func(post_get);
    post_->on_execute = [](KtNat32 id) -> KtStatus {
      if (KI_ID_INDEX(id) != 1) return KI_COND_BAD_ARG;
      g_post_lists.push_back(g_post_list);
      auto *l = static_cast<KtShaderReference>(g_post_list);
      // The list is followed here, so a made-up list must have been replaced by a real one before
      // the post-process runs.
      g_post_shaders.push_back(l ? l->datum : nullptr);
      // A reference that is its own successor is a ring of one, that is, a list with a single
      // shader.
      g_post_alone.push_back(l && l->next == l);
      return 0;
    };
  }
  void SetUp() override {
    // The fakes are installed before the system starts, so that the start and the update already
    // find them.
    for (kitest::FakeModule *m : {screen_, scan_, renderer_, post_}) KiInstallModule(m->entry());
    // Only bit 2 counts as failure here; other bits in the status are let through.
    ASSERT_EQ(KiSystemStart() & 2u, 0u);
    ASSERT_EQ(KiSystemUpdate() & 2u, 0u);
    ASSERT_EQ(kernel.start_status & 2u, 0u);
    // The size all expected values start from: scale 0.5 gives 320 by 240.
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 640, 480, 1.0), 0u);
  }
  // Frees also the buffers already marked as destroyed, since sb_destroy() keeps their memory.
  void TearDown() override {
    for (FakeBuffer *b : g_screen.made) delete b;
    g_screen.made.clear();
  }
  Kernel kernel{{.transform = true, .view = true}};
  kitest::FakeModule *screen_ = nullptr, *scan_ = nullptr, *renderer_ = nullptr, *post_ = nullptr;
};

/* ---- the records ---------------------------------------------------------------------------------- */

TEST_F(AutoSetupTest, RecordsTakeTheirArgumentsByKind) {
  KtShaderAutoSetup *r = KiShaderAutoSetupCreate();
  ASSERT_NE(r, nullptr);
  // A new record starts at full scale, with rendering on, no buffer and nothing kept.
  EXPECT_EQ(r->scale, 1.0);
  EXPECT_EQ(r->render, 1u);
  EXPECT_EQ(r->keep_buffer, 0u);
  EXPECT_EQ(r->buffer, nullptr);
  _data v = ki::data_double(0.5);
  EXPECT_EQ(KiShaderAutoSetupSetArg(r, KI_AUTO_SETUP_SCALE, &v), 0u);
  v = ki::data_bool(1);
  EXPECT_EQ(KiShaderAutoSetupSetArg(r, KI_AUTO_SETUP_KEEP_BUFFER, &v), 0u);
  // Starts without a type, so the types checked below must come from the get call.
  _data out = ki::data_none();
  EXPECT_EQ(KiShaderAutoSetupGetArg(r, KI_AUTO_SETUP_SCALE, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_DOUBLE);
  EXPECT_EQ(out.value.dbl, 0.5);
  EXPECT_EQ(KiShaderAutoSetupGetArg(r, KI_AUTO_SETUP_RENDER, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_ENUM);
  EXPECT_EQ(out.value.enumeration, 1u);
  EXPECT_EQ(KiShaderAutoSetupGetArg(r, KI_AUTO_SETUP_KEEP_BUFFER, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(out.value.boolean, 1u);
  EXPECT_EQ(KiShaderAutoSetupSetArg(r, 9, &v), 2u) << "an unknown kind";
  EXPECT_EQ(KiShaderAutoSetupGetArg(r, 0, &out), 2u);
  EXPECT_EQ(KiShaderAutoSetupSetArg(nullptr, KI_AUTO_SETUP_SCALE, &v), 2u);
  // Kind 5 takes render-style interface shaders only.
  define_default_shaders();
  // A colour shader is of the wrong class for kind 5. The refusal must leave the field null, while
  // a null pointer is accepted.
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(colour, nullptr);
  v = ki::data_ptr(colour);
  EXPECT_EQ(KiShaderAutoSetupSetArg(r, KI_AUTO_SETUP_RENDER_STYLE, &v), 0x40000012u);
  EXPECT_EQ(r->render_style, nullptr);
  v = ki::data_ptr(nullptr);
  EXPECT_EQ(KiShaderAutoSetupSetArg(r, KI_AUTO_SETUP_RENDER_STYLE, &v), 0u);
  // A current record destroyed is current no more.
  KiShaderAutoSetupSet(r);
  EXPECT_EQ(KiShaderAutoSetupGet(), r);
  EXPECT_EQ(KiShaderAutoSetupDestroy(r), 0u);
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);
  EXPECT_EQ(KiShaderAutoSetupDestroy(nullptr), 0u);
  KiShaderDestroy(colour);
}

/* ---- the method call --------------------------------------------------------------------------------- */

struct MethodSeen {
  KtShaderAutoSetup *record = nullptr;
  KtDouble scale = 0;
  KtEnum render = 0;
  int runs = 0;
};
MethodSeen g_method;
// Copies scale and render while the call runs. The record pointer alone would show only what the
// record holds afterwards.
KtStatus recording_setup(void *) {
  ++g_method.runs;
  g_method.record = KiShaderAutoSetupGet();
  if (g_method.record) {
    g_method.scale = g_method.record->scale;
    g_method.render = g_method.record->render;
  }
  return 0;
}
// The main entry of the test shaders, which does nothing; these tests are about the auto-setup
// entry.
KtStatus noop(KtShaderProto *, void *, void *) { return 0; }

TEST_F(AutoSetupTest, TheMethodRunsWithARecordCurrentAndTheCurrentOneComesBack) {
  // This class has no auto-setup entry, so for its shaders the call has nothing to run.
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "plain tone", noop));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "auto tone", noop, {},
                     {{KI_SHADER_ENTRY_AUTOSETUP, ki::as_func(recording_setup)}}));
  KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_TONE, "plain tone");
  KtShader *automatic = KiShaderCreate(KI_SHADER_CLASS_TONE, "auto tone");
  ASSERT_TRUE(plain && automatic);
  // Emptied so that the run count below starts at 0.
  g_method = MethodSeen{};
  // Without the method: 0 and no change recorded.
  const KtNat32 before = KsShaderGetLastChangeTime(plain);
  EXPECT_EQ(KiShaderAutoSetup(plain, nullptr), 0u);
  EXPECT_EQ(KsShaderGetLastChangeTime(plain), before);
  // No record and none current: the default record (scale 1, render 1), and none after.
  ASSERT_EQ(KiShaderAutoSetupGet(), nullptr);
  // Taken right before the call, so that the rise in change time can come only from it.
  const KtNat32 earlier = KsShaderGetLastChangeTime(automatic);
  EXPECT_EQ(KiShaderAutoSetup(automatic, nullptr), 0u);
  EXPECT_EQ(g_method.runs, 1);
  EXPECT_EQ(g_method.record, KsShaderAutoSetupDefaultGet());
  EXPECT_EQ(g_method.scale, 1.0);
  EXPECT_EQ(g_method.render, 1u);
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);
  EXPECT_GT(KsShaderGetLastChangeTime(automatic), earlier) << "a change is recorded";
  // A record given is current for the call; the current one comes back.
  KtShaderAutoSetup *mine = KiShaderAutoSetupCreate(), *current = KiShaderAutoSetupCreate();
  KiShaderAutoSetupSet(current);
  // Two records compete: the one passed in wins over the current one for the call, and the current
  // one is back afterwards.
  EXPECT_EQ(KiShaderAutoSetup(automatic, mine), 0u);
  EXPECT_EQ(g_method.record, mine);
  EXPECT_EQ(KiShaderAutoSetupGet(), current);
  EXPECT_EQ(KiShaderAutoSetup(automatic, nullptr), 0u);
  EXPECT_EQ(g_method.record, current) << "without a record the current one serves";
  {
    kitest::DiagnosticCapture diags;
    // A null shader is reported both ways, by the status 0x12 and by diagnostic 1160.
    EXPECT_EQ(KiShaderAutoSetup(nullptr, nullptr), 0x12u);
    EXPECT_TRUE(diags.has(1160));
  }
  // No record is left current before both are destroyed.
  KiShaderAutoSetupSet(nullptr);
  KiShaderAutoSetupDestroy(mine);
  KiShaderAutoSetupDestroy(current);
  KiShaderDestroy(plain);
  KiShaderDestroy(automatic);
}

/* ---- the buffer ----------------------------------------------------------------------------------------- */

TEST_F(AutoSetupTest, TheBufferIsTheScaledViewAndTheViewComesBack) {
  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);
  // Only an address to compare with. No fake follows the current buffer, so it does not have to
  // point to a real one.
  void *previous = g_screen.current = reinterpret_cast<void *>(0x5B);
  KtShaderAutoSetup *r = KiShaderAutoSetupCreate();
  r->scale = 0.5;
  // The sub-image is columns 64 to 319 and rows 48 to 239. At scale 0.5 this becomes 32 to 159 and
  // 24 to 119; for the last column, 319 * 0.5 = 159.5 ends at 159.
  const KtNat32 part[4] = {64, 319, 48, 239};
  ASSERT_EQ(KiViewSetSubImage(KiViewGet(), part), 0u);
  // A tone list in force is off for the render.
  define_default_shaders();
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "plain tone", noop));
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "plain tone");
  KtShaderReference tones = KiShaderReferenceCreate(tone);
  ASSERT_EQ(KiToneListSet(tones), 0u);

  ASSERT_EQ(KiShaderAutoSetupSetBuffer(r), 0u);
  // Exactly one render took place, and the checks below look at what it saw: the halved view, the
  // new buffer, no tone list and method 0xC0002 in place of 0xC0003.
  ASSERT_EQ(g_renders.size(), 1u);
  EXPECT_EQ(g_renders[0].width, 320u);
  EXPECT_EQ(g_renders[0].height, 240u);
  EXPECT_EQ(g_renders[0].buffer, r->buffer);
  EXPECT_EQ(g_renders[0].tones, nullptr);
  EXPECT_EQ(g_renders[0].method, 0xC0002u);
  auto *b = static_cast<FakeBuffer *>(r->buffer);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 320u);
  EXPECT_EQ(b->height, 240u);
  EXPECT_TRUE(b->allocated);
  EXPECT_EQ((std::vector<KtNat32>(b->sub, b->sub + 4)), (std::vector<KtNat32>{32, 159, 24, 119}));
  // The new buffer stays current after the call, so that the shader's method can read the picture;
  // only the reset puts the earlier one back.
  EXPECT_EQ(g_screen.current, r->buffer);
  // The view, the renderer's control and the tone list as they were.
  KtNat32 w = 0, h = 0, sub[4] = {};
  KiViewGetResolution(KiViewGet(), &w, &h, nullptr);
  KiViewGetSubImage(KiViewGet(), sub);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ((std::vector<KtNat32>(sub, sub + 4)), (std::vector<KtNat32>(part, part + 4)))
      << "the sub-image is put back too";
  EXPECT_EQ(get_control(0xC000Fu).value.enumeration, 0xC0003u);
  EXPECT_EQ(KiToneListGet(), tones);
  // A second set-up finds the buffer: it is made current, nothing is rendered.
  g_screen.current = previous;
  // The record's buffer field decides: as long as it is set, the picture is reused, and a changed
  // scale would not show until a reset.
  EXPECT_EQ(KiShaderAutoSetupSetBuffer(r), 0u);
  EXPECT_EQ(g_renders.size(), 1u);
  EXPECT_EQ(g_screen.current, r->buffer);
  // Reset: the previous buffer current again, the buffer gone.
  EXPECT_EQ(KiShaderAutoSetupResetBuffer(r), 0u);
  EXPECT_EQ(g_screen.current, previous);
  EXPECT_TRUE(b->destroyed);
  EXPECT_EQ(r->buffer, nullptr);
  // The two calls answer a null record with different statuses, so neither check can stand for the
  // other.
  EXPECT_EQ(KiShaderAutoSetupSetBuffer(nullptr), 0x40000012u);
  EXPECT_EQ(KiShaderAutoSetupResetBuffer(nullptr), kBad);
  // The list is taken out of force before its references and its shader are destroyed.
  ASSERT_EQ(KiToneListSet(nullptr), 0u);
  KiShaderReferenceDestroy(tones, 0);
  KiShaderDestroy(tone);
  KiShaderAutoSetupDestroy(r);
}

TEST_F(AutoSetupTest, AKeptBufferStaysAndThePreviousBufferStillComesBack) {
  void *previous = g_screen.current = reinterpret_cast<void *>(0x5B);
  KtShaderAutoSetup *r = KiShaderAutoSetupCreate();
  // Keeping changes only what the reset does to the buffer: it stays in the record, but the
  // earlier buffer becomes current again just the same.
  r->keep_buffer = 1;
  r->render = 0;
  ASSERT_EQ(KiShaderAutoSetupSetBuffer(r), 0u);
  EXPECT_TRUE(g_renders.empty()) << "render 0 makes the buffer only";
  void *kept = r->buffer;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(KiShaderAutoSetupResetBuffer(r), 0u);
  EXPECT_EQ(r->buffer, kept);
  EXPECT_FALSE(static_cast<FakeBuffer *>(kept)->destroyed);
  EXPECT_EQ(g_screen.current, previous);
  // A kept buffer belongs to its record and goes with it, so whoever keeps one needs no further
  // call to free it.
  EXPECT_EQ(KiShaderAutoSetupDestroy(r), 0u);
  EXPECT_TRUE(static_cast<FakeBuffer *>(kept)->destroyed) << "the record's destruction takes it";
}

TEST_F(AutoSetupTest, AFailedBufferLeavesTheViewAndTheCurrentBufferAsTheyWere) {
  void *previous = g_screen.current = reinterpret_cast<void *>(0x5B);
  KtShaderAutoSetup *r = KiShaderAutoSetupCreate();
  r->scale = 0.25;
  g_screen.fail_allocation = true;
  // The buffer is created and then gets no memory, so it must be destroyed, the record must stay
  // without one and no render may follow.
  EXPECT_EQ(KiShaderAutoSetupSetBuffer(r) & 2u, 2u);
  g_screen.fail_allocation = false;
  EXPECT_EQ(r->buffer, nullptr);
  EXPECT_TRUE(g_renders.empty());
  EXPECT_EQ(g_screen.current, previous);
  // One buffer was made and is marked as destroyed, which shows that the failure came after the
  // creation.
  ASSERT_EQ(g_screen.made.size(), 1u);
  EXPECT_TRUE(g_screen.made[0]->destroyed);
  {
    // Now the first allocation fails and there is no buffer to clean up. The inner block ends the
    // injected failure before the view is checked.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiShaderAutoSetupSetBuffer(r), KI_STATUS_NO_MEMORY) << "no buffer can be made";
  }
  KtNat32 w = 0, h = 0, sub[4] = {};
  KiViewGetResolution(KiViewGet(), &w, &h, nullptr);
  KiViewGetSubImage(KiViewGet(), sub);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  // The sub-image is the whole 640 by 480 view again, not the quarter that scale 0.25 would have
  // given.
  EXPECT_EQ((std::vector<KtNat32>(sub, sub + 4)), (std::vector<KtNat32>{0, 639, 0, 479}));
  EXPECT_EQ(g_screen.current, previous);
  KiShaderAutoSetupDestroy(r);
}

TEST_F(AutoSetupTest, APostProcessRunsAloneWithTheOutputOnAndTheListComesBack) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_POSTPROCESS, "stand-in post", noop));
  KtShader *post = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "stand-in post");
  ASSERT_NE(post, nullptr);
  // A made-up list in force before the call. It can only be compared, never followed, so the call
  // has to swap it out for the run.
  void *kept = reinterpret_cast<void *>(0x1157);
  g_post_list = kept;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // The vectors are emptied for each run, or entries of earlier runs would be counted below.
    g_post_lists.clear();
    g_post_shaders.clear();
    g_post_alone.clear();
    const KtStatus s = KiShaderAutoSetupPostProcess(post);
    // Checked whether the call succeeded or not: the list and the output control must be back
    // after a failure at any allocation.
    EXPECT_EQ(g_post_list, kept);
    EXPECT_EQ(get_control(0x450064u).value.boolean, 0u);
    // Only a run without the failure bit must have run the post-process, exactly once, with the
    // given shader as its whole list.
    if (!(s & 2u)) {
      ASSERT_EQ(g_post_lists.size(), 1u);
      EXPECT_EQ(g_post_shaders[0], post);
      EXPECT_TRUE(g_post_alone[0]);
    }
  });
  // No shader means nothing to do, which counts as success.
  EXPECT_EQ(KiShaderAutoSetupPostProcess(nullptr), 0u);
  KiShaderDestroy(post);
}

/* ---- the tone list's set-up ------------------------------------------------------------------------------ */

struct ToneSeen {
  std::vector<int> order;
  std::vector<KtBoolean> no_output, clamp;
  std::vector<KtEnum> method;
};
ToneSeen g_tone;
// The auto-setup entry of the test tone shaders. It notes the controls while they are overridden
// and then makes, uses and releases a buffer as a real shader would.
KtStatus tone_setup(void *data) {
  const auto *d = static_cast<const KtShaderData *>(data);
  // Argument 0 is "tag", the only one of the class; its number tells the shaders apart in the
  // recorded order.
  g_tone.order.push_back(static_cast<int>(d->args[0].value.flt));
  g_tone.no_output.push_back(get_control(0x450064u).value.boolean);
  g_tone.clamp.push_back(get_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE).value.boolean);
  g_tone.method.push_back(get_control(0xC000Fu).value.enumeration);
  // The first keeps its picture for the next to see toned.
  if (KtShaderAutoSetup *r = KiShaderAutoSetupGet()) {
    // Set before the buffer is made, so the reset below returns to the earlier buffer but leaves
    // the picture in the record for the next shader.
    r->keep_buffer = 1;
    KiShaderAutoSetupSetBuffer(r);
    KiShaderAutoSetupResetBuffer(r);
  }
  return 0;
}

TEST_F(AutoSetupTest, TheToneListSetsUpEachShaderWithTheControlsOverriddenAndPutBack) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "self tone", noop, {{"tag", ki::data_float(0)}},
                     {{KI_SHADER_ENTRY_AUTOSETUP, ki::as_func(tone_setup)}}));
  _data list_arg = ki::data_ptr(nullptr);
  // The post-process class for the step between two tone shaders. The test never creates a shader
  // of it; the set-up of the list does.
  ASSERT_TRUE(define(KI_SHADER_CLASS_POSTPROCESS, "tone", noop, {{"tone list", list_arg}}));
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_TONE, "self tone");
  KtShader *b = KiShaderCreate(KI_SHADER_CLASS_TONE, "self tone");
  ASSERT_TRUE(a && b);
  _data tag = ki::data_float(1);
  KiShaderSetArg(a, "tag", &tag);
  tag = ki::data_float(2);
  KiShaderSetArg(b, "tag", &tag);
  // The earlier value is read instead of assumed, to compare with after the call.
  const _data clamp_before = get_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE);

  // One shader: no post-process; the controls as they were; no record current.
  g_tone = ToneSeen{};
  KtShaderReference one = KiShaderReferenceCreate(a);
  EXPECT_EQ(KiToneListAutoSetup(one), 0u);
  EXPECT_EQ(g_tone.order, (std::vector<int>{1}));
  // During the set-up the output control is 1, clamping is 0 and the method is 0xC0002. All three
  // were different before and are put back below.
  EXPECT_EQ(g_tone.no_output, (std::vector<KtBoolean>{1}));
  EXPECT_EQ(g_tone.clamp, (std::vector<KtBoolean>{0}));
  EXPECT_EQ(g_tone.method, (std::vector<KtEnum>{0xC0002u}));
  EXPECT_TRUE(g_post_lists.empty()) << "a single tone shader runs no post-process";
  EXPECT_EQ(get_control(0x450064u).value.boolean, 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE).value.boolean, clamp_before.value.boolean);
  EXPECT_EQ(get_control(0xC000Fu).value.enumeration, 0xC0003u);
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);
  // tone_setup() turns keep_buffer on in the record it gets, so these checks show that the change
  // does not stay behind in the default record.
  KtShaderAutoSetup *d = KsShaderAutoSetupDefaultGet();
  EXPECT_EQ(d->buffer, nullptr) << "the temporary record's kept buffer is destroyed";
  EXPECT_EQ(d->scale, 1.0);
  EXPECT_EQ(d->render, 1u);
  EXPECT_EQ(d->keep_buffer, 0u);
  ASSERT_FALSE(g_screen.made.empty());
  // The buffer was kept during the call but does not outlive it.
  EXPECT_TRUE(g_screen.made.back()->destroyed);

  // Two: the first's picture is toned by a "tone" post-process before the second.
  g_tone = ToneSeen{};
  // Shader a is now in two lists. Both lists are destroyed below before the shaders, which are
  // destroyed separately.
  KtShaderReference two = KiShaderReferenceAppend(KiShaderReferenceCreate(a), KiShaderReferenceCreate(b));
  EXPECT_EQ(KiToneListAutoSetup(two), 0u);
  EXPECT_EQ(g_tone.order, (std::vector<int>{1, 2}));
  // The single-shader call left this empty, so the one entry is from the step between shader 1 and
  // shader 2; none follows the last shader.
  ASSERT_EQ(g_post_lists.size(), 1u);
  ASSERT_NE(g_post_shaders[0], nullptr);
  EXPECT_TRUE(g_post_alone[0]);
  EXPECT_EQ(g_post_list, nullptr) << "the list in force (none) is back afterwards";
  // Without a list given, the module's; without one, nothing.
  EXPECT_EQ(KiToneListAutoSetup(nullptr), 0u);
  // The count is still 2, so no shader was set up without a list.
  EXPECT_EQ(g_tone.order.size(), 2u);
  KiShaderReferenceDestroy(one, 0);
  KiShaderReferenceDestroy(two, 0);
  KiShaderDestroy(a);
  KiShaderDestroy(b);
}

TEST_F(AutoSetupTest, TheResolutionOfAnObliqueViewIsAQuarter) {
  // A copy, so the scales written below do not change the default record.
  KtShaderAutoSetup r = *KsShaderAutoSetupDefaultGet();
  // Perspective: the set-up resolution follows the view's angle.
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0), 0u);
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 640, 480, 1.0), 0u);
  ASSERT_EQ(ks_si_thumbnail_resolution(context(), &r) & 2u, 0u);
  const KtDouble perspective = r.scale;
  // The exact scale is not checked, only that the view's own rule was used and not the fixed
  // quarter.
  EXPECT_NE(perspective, 0.25);
  EXPECT_GT(perspective, 0.0);
  // Parameters 19 and 23 apart (an oblique view): not perspective, a quarter.
  const KtDoublePoint f{0, 0, 10}, t{0, 0, 0};
  // The given normal leans away from the line of sight (0, 0, -1), and this makes the view
  // oblique.
  const KtDoubleVector u{0, 1, 0}, vpn{0.3, 0, -1};
  ASSERT_EQ(KiViewSetGeneral(KiViewGet(), &f, &t, &u, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0, &vpn, nullptr) & 2u, 0u);
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 640, 480, 1.0), 0u);
  ASSERT_EQ(ks_si_thumbnail_resolution(context(), &r) & 2u, 0u);
  EXPECT_EQ(r.scale, 0.25);
  // A small view: enough pixels for a thousand.
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 80, 60, 1.0), 0u);
  ASSERT_EQ(ks_si_thumbnail_resolution(context(), &r) & 2u, 0u);
  // A quarter of 80 by 60 is 20 by 15, only 300 pixels. The scale becomes sqrt(1000 / 300) * 0.255
  // = 0.4656, about 37.2 by 27.9 or 1040 pixels; 0.255 in place of 0.25 leaves a little above the
  // thousand.
  EXPECT_NEAR(r.scale, std::sqrt(1000.0 / (20 * 15)) * 0.255, 1e-12);
  EXPECT_EQ(ks_si_thumbnail_resolution(context(), nullptr), 0x40000022u);
}

}  // namespace

namespace {

// Starts as an address that is neither null nor a shader, so a method that never ran cannot pass
// for a hidden background.
KtShader *g_background_seen = reinterpret_cast<KtShader *>(1);
// Notes which background is in force while the method runs, as it is back by the time the call
// returns.
KtStatus background_probe(void *) {
  g_background_seen = KiBackgroundGet();
  return 0;
}

TEST_F(AutoSetupTest, ABackgroundIsHiddenForTheCallWhenAskedAndComesBackWhole) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "probe tone", noop, {},
                     {{KI_SHADER_ENTRY_AUTOSETUP, ki::as_func(background_probe)}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "sky", noop));
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "probe tone");
  KtShader *sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
  ASSERT_TRUE(tone && sky);
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  EXPECT_EQ(KiShaderAutoSetup(tone, nullptr), 0u);
  EXPECT_EQ(g_background_seen, sky) << "control 0x9B0006 is off";
  _data hide = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_AUTO_SETUP, &hide), 0u);
  EXPECT_EQ(KiShaderAutoSetup(tone, nullptr), 0u);
  EXPECT_EQ(g_background_seen, nullptr) << "hidden for the call";
  EXPECT_EQ(KiBackgroundGet(), sky) << "and back afterwards, not destroyed";
  // A background that asks to stay (flag word 0 bit 0x4) stays.
  const KtNat32 stays = 0x4;
  // The control is still on here, so if the method sees the background, that is due to the flag
  // alone.
  ASSERT_EQ(KsShaderSetFlags(sky, 0, &stays), 0u);
  EXPECT_EQ(KiShaderAutoSetup(tone, nullptr), 0u);
  EXPECT_EQ(g_background_seen, sky);
  hide = ki::data_bool(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_AUTO_SETUP, &hide), 0u);
  // The background is taken out of force before its shader is destroyed, and the control is off
  // again by then.
  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);
  KiShaderDestroy(sky);
  KiShaderDestroy(tone);
}

TEST_F(AutoSetupTest, EveryPieceOfStateIsBackAfterASetUpWhateverAllocationFailed) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "self tone", noop, {{"tag", ki::data_float(0)}},
                     {{KI_SHADER_ENTRY_AUTOSETUP, ki::as_func(tone_setup)}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_POSTPROCESS, "tone", noop, {{"tone list", ki::data_ptr(nullptr)}}));
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_TONE, "self tone");
  KtShader *b = KiShaderCreate(KI_SHADER_CLASS_TONE, "self tone");
  ASSERT_TRUE(a && b);
  KtShaderReference two = KiShaderReferenceAppend(KiShaderReferenceCreate(a), KiShaderReferenceCreate(b));
  ASSERT_NE(two, nullptr);
  // A part of the view, so that a sub-image put back as the whole view would show.
  const KtNat32 part[4] = {10, 600, 20, 400};
  ASSERT_EQ(KiViewSetSubImage(KiViewGet(), part), 0u);
  void *kept_list = reinterpret_cast<void *>(0x1157);
  void *kept_buffer = reinterpret_cast<void *>(0x5B);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // Both are set anew for each run, so a failure to restore them in one run does not carry over
    // into the next.
    g_post_list = kept_list;
    g_screen.current = kept_buffer;
    // The status is ignored on purpose: a run with a failed allocation may fail, and only the
    // state left behind counts.
    KiToneListAutoSetup(two);
    EXPECT_EQ(g_post_list, kept_list);
    EXPECT_EQ(g_screen.current, kept_buffer);
    EXPECT_EQ(get_control(0x450064u).value.boolean, 0u);
    EXPECT_EQ(get_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE).value.boolean, 1u);
    EXPECT_EQ(get_control(0xC000Fu).value.enumeration, 0xC0003u);
    EXPECT_EQ(KiToneListGet(), nullptr);
    EXPECT_EQ(KiShaderAutoSetupGet(), nullptr);
    KtNat32 w = 0, h = 0, sub[4] = {};
    KiViewGetResolution(KiViewGet(), &w, &h, nullptr);
    KiViewGetSubImage(KiViewGet(), sub);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    EXPECT_EQ((std::vector<KtNat32>(sub, sub + 4)), (std::vector<KtNat32>(part, part + 4)));
    // The list keeps growing over the runs, so this looks again at every buffer made so far; one
    // that was never destroyed shows in the run that left it.
    for (FakeBuffer *buffer : g_screen.made) EXPECT_TRUE(buffer->destroyed);
  });
  // Makes sure that at least one allocation was made to fail; without any, the checks above would
  // have covered the plain case alone.
  EXPECT_GT(runs, 0u);
  KiShaderReferenceDestroy(two, 0);
  KiShaderDestroy(a);
  KiShaderDestroy(b);
}

}  // namespace
