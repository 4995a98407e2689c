// Hatch lines: filed apart from the merged vectors, grouped by face and flags, and
// sent last as two-point lines.

#include "store_support.h"

namespace {

using namespace hltest;

// Checks how hatch lines are filed, ordered and sent, and how their store starts, fails and ends.
// Tests build vectors with hatch(), file them through ks_hl_add_vector_list or ks_hl_add_hatch,
// run an output call and read the shapes left in g_driver. The flag words passed to the edge_flag
// hook collect in g_edge_flags, a global that SetUp empties before each test.
inline std::vector<KtNat32> g_edge_flags;
KtStatus record_flag(KtNat32 flags) {
  g_edge_flags.push_back(flags);
  return 0;
}

class HatchTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    g_edge_flags.clear();
    start();
    hl::state().edge_flag = record_flag;
  }
  static hl::KtHlVector *hatch(float x, KtNat32 flags, float w = 1.0f) {
    hl::KtHlVector *v = vec(x, 0.2f, x, 0.8f, flags | hl::kVecHatch);
    // The fourth coordinate is the weight; x stays as given, so x = 0.2 with w = 2 is expected at
    // the driver as 0.4.
    v->start[3] = v->end[3] = w;
    return v;
  }
};

TEST_F(HatchTest, GroupsGoOutNewestFirstAndTheirLinesLastFiledFirst) {
  // The two flag words differ, so v1 and v3 share one group and v2 opens a second, later one.
  constexpr KtNat32 a = KI_HL_EDGE_VISIBLE, b = KI_HL_EDGE_VISIBLE | KI_HL_EDGE_SILHOUETTE;
  hl::KtHlVector *v1 = hatch(0.1f, a), *v2 = hatch(0.2f, b, 2.0f), *v3 = hatch(0.3f, a);
  v1->next = v2, v2->next = v3;
  ASSERT_EQ(hl::ks_hl_add_vector_list(v1), 0u);
  EXPECT_EQ(total_row_count(), 0) << "hatch lines stay out of the grid";
  // The output mask does not apply to hatch lines.
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x1));
  EXPECT_EQ(hl::ks_hl_output_hidpp(), 0u);
  ASSERT_EQ(g_driver.shapes.size(), 3u);
  const float want_x[] = {0.4f, 0.3f, 0.1f};  // the second group, then the first, newest line first
  for (size_t i = 0; i < 3; ++i) {
    const Shape &s = g_driver.shapes[i];
    EXPECT_EQ(s.type, KtBitfield(KI_HL_PRIM_LINE_SCREEN));
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_FLOAT_EQ(s.points[0][0], want_x[i]) << "homogeneous: x times w";
  }
  // One call per line, even when the flags repeat, with the hatch bit still set.
  EXPECT_EQ(g_edge_flags, (std::vector<KtNat32>{b | hl::kVecHatch, a | hl::kVecHatch, a | hl::kVecHatch}));
  // Everything filed went out: a second output sends nothing.
  g_driver = Driver{};
  EXPECT_EQ(hl::ks_hl_output_hatch(), 0u);
  EXPECT_TRUE(g_driver.shapes.empty());
}

TEST_F(HatchTest, HatchLinesGoOutWhenTheChainsCannot) {
  hl::KtHlVector *line = vec(0.1f, 0.5f, 0.6f, 0.5f), *h = hatch(0.8f, KI_HL_EDGE_VISIBLE);
  line->next = h;
  ASSERT_EQ(hl::ks_hl_add_vector_list(line), 0u);
  // The extra bit tells the driver's own answer from a plain KI_STATUS_FAIL.
  constexpr KtStatus kRefused = KI_STATUS_FAIL | 0x100u;
  g_driver.answer = kRefused;
  EXPECT_EQ(hl::ks_hl_output_hidpp(), kRefused);
  ASSERT_EQ(g_driver.shapes.size(), 2u) << "the chain the driver refused, then the hatch line";
  EXPECT_EQ(g_driver.shapes[1].points.size(), 2u);
  EXPECT_FLOAT_EQ(g_driver.shapes[1].points[0][0], 0.8f);
}

TEST_F(HatchTest, LifecycleAndFailures) {
  EXPECT_EQ(hl::ks_hl_output_hidpp(), 0u) << "no hatch lines";
  EXPECT_TRUE(g_driver.shapes.empty());
  // The store is already up here, so a second init is refused.
  EXPECT_EQ(hl::ks_hl_init_hatch(), KI_STATUS_FAIL);
  EXPECT_EQ(hl::ks_hl_reset_hatch(), 0u);
  for (std::uint64_t nth : {1, 2}) {  // the group, then the member
    hl::KtHlVector *v = hatch(0.1f + 0.1f * nth, KI_HL_EDGE_VISIBLE);
    if (nth == 2) {
      // With the group already made, the single failure below hits v's member instead.
      ASSERT_EQ(hl::ks_hl_add_hatch(hatch(0.1f, KI_HL_EDGE_VISIBLE)), 0u);  // v joins its group
    }
    FailItems fail(1);
    EXPECT_EQ(hl::ks_hl_add_hatch(v), KI_STATUS_NO_MEMORY);
  }
  // Only the 0.1 line from the second pass was filed.
  EXPECT_EQ(hl::ks_hl_output_hatch(), 0u);
  EXPECT_EQ(g_driver.shapes.size(), 1u) << "a line that could not be filed is dropped";
  ASSERT_EQ(hl::ks_hl_add_hatch(hatch(0.1f, KI_HL_EDGE_VISIBLE)), 0u);
  EXPECT_EQ(hl::ks_hl_term_hatch(), 0u) << "frees what is still filed";
  EXPECT_EQ(hl::ks_hl_term_hatch(), KI_STATUS_FAIL);
  EXPECT_EQ(hl::ks_hl_output_hatch(), KI_STATUS_FAIL);
  // Unlike term and output, clean still succeeds after the store has ended.
  EXPECT_EQ(hl::ks_hl_clean_hatch(), 0u);
}

}  // namespace
