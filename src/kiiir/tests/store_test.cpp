// The memory limit while caching: never asked without a limit, asked at the first row
// change once the planes pass it, and the hook's answers.
#include <memory>

#include "ir_store.h"
#include "ir_test.h"

namespace irtest {
namespace {

// What the hook answers and what it saw, held in a global because the hook is a plain function.
struct Hook {
  int calls = 0;
  KtNat32 answer = KI_IIR_CACHING_CONTINUE;
  KtNat32 extra_seen = 0;
};
Hook g_hook;

KtStatus counting_hook(KtIIRObject *, KtNat32 *, KtNat32 *state, _data *extra) {
  ++g_hook.calls;
  g_hook.extra_seen = extra->value.nat32;
  *state = g_hook.answer;
  return 0;
}

class StoreTest : public IirTest {
 protected:
  void SetUp() override {
    IirTest::SetUp();
    // The global outlives each test, so counts and answer are set back here.
    g_hook = Hook{};
    ASSERT_EQ(KiCallBackSet(KI_CB_IIR_MEMORY_LIMIT, ki::as_func(counting_hook)), 0u);
    object = KiIIRObjectCreate();
    sb = KiScreenBufferCreate();
    object->screen_buffer = sb;
    ASSERT_EQ(descriptions.make(), 0u);
    layer = std::make_unique<ir::LayerSamples>(sb, &descriptions, 0x20000u);
    ASSERT_EQ(layer->create(), 0u);
  }
  void TearDown() override {
    layer.reset();
    descriptions.destroy();
    // The buffer was attached by hand in SetUp and is destroyed here, so the object lets go of it
    // first.
    object->screen_buffer = nullptr;
    KiScreenBufferDestroy(sb);
    KiIIRObjectDestroy(object);
  }
  // Caches rows 0 to 2, three pixels each; the status of the first refused pixel.
  KtStatus cache_rows(KtNat32 limit) {
    // Set before begin(), so that the limit holds from the first pixel.
    object->memory_limit = limit;
    store.begin(object, ir::kModeCaching);
    KtStatus s = 0;
    // Both loops stop at the first nonzero status, and end() still closes the run after a refusal.
    for (KtInt32 y = 0; y < 3 && s == 0; ++y)
      for (KtInt32 x = 0; x < 3 && s == 0; ++x) store.new_sample(*layer, x, y, &s);
    store.end();
    return s;
  }
  KtIIRObject *object = nullptr;
  _KtScreenBuffer *sb = nullptr;
  ir::SampleDescriptions descriptions;
  std::unique_ptr<ir::LayerSamples> layer;
  ir::SampleStore store;
};

TEST_F(StoreTest, NoLimitNeverAsksTheHook) {
  EXPECT_EQ(cache_rows(0), 0u);
  EXPECT_EQ(g_hook.calls, 0);
}

TEST_F(StoreTest, AOneByteLimitAsksAtTheFirstRowChange) {
  object->memory_limit = 1;
  store.begin(object, ir::kModeCaching);
  KtStatus s = 0;
  // Driven by hand rather than through cache_rows, to look at the count between the last pixel of
  // row 0 and the first of row 1.
  for (KtInt32 x = 0; x < 3; ++x) store.new_sample(*layer, x, 0, &s);
  EXPECT_EQ(g_hook.calls, 0);
  store.new_sample(*layer, 0, 1, &s);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(g_hook.calls, 1);
  EXPECT_GT(g_hook.extra_seen, 0u);
  store.end();
}

TEST_F(StoreTest, TheHooksAnswers) {
  const struct {
    KtNat32 answer;
    KtStatus status;
    int calls;
    // Three rows have two row changes, at y = 1 and y = 2. Answer 1 lets caching go on, so the
    // hook is asked at both; the others stop it at the first, with one call.
    bool interrupted;
  } rows[] = {{1, 0, 2, false}, {2, 0x40, 1, true}, {3, 0x40, 1, false}, {4, 0x20000102u, 1, false}};
  KtStatus *word = ir::context()->status_word;
  ASSERT_NE(word, nullptr);
  for (const auto &r : rows) {
    g_hook = Hook{};
    g_hook.answer = r.answer;
    // Bit 0x40 is cleared before each case, so finding it set afterwards can only come from that
    // case's answer.
    const KtStatus before = *word;
    *word &= ~0x40u;
    EXPECT_EQ(cache_rows(1), r.status) << r.answer;
    EXPECT_EQ(g_hook.calls, r.calls) << r.answer;
    EXPECT_EQ((*word & 0x40u) != 0, r.interrupted) << r.answer;
    *word = before & ~0x40u;
  }
}

TEST_F(StoreTest, TheDefaultHookContinues) {
  ASSERT_EQ(KiCallBackSet(KI_CB_IIR_MEMORY_LIMIT, ki::as_func(ir_default_memory_limit_fun)), 0u);
  EXPECT_EQ(cache_rows(1), 0u);
  EXPECT_EQ(object->caching_state, KI_IIR_CACHING_CONTINUE);
}

}  // namespace
}  // namespace irtest
