// Layer keys, the flags a layer starts with, and layer states shared by key.
#include "ir_layer.h"
#include "ir_test.h"

namespace irtest {
namespace {

using ir::layer_key;
using ir::LayerKey;

TEST(LayerKey, EveryIdHasAFieldOfItsOwn) {
  // Combinations that an arithmetic tag (material + texture space x 8192 + contents x
  // 4194304, in 32 bits) would give one value.
  const LayerKey pairs[][2] = {
      {layer_key(0, true, 512, 0), layer_key(0, false, 0, 1)},
      {layer_key(8192, false, 0, 0), layer_key(0, true, 1, 0)},
      {layer_key(0, false, 0, 1024), layer_key(0, false, 0, 0)},
      {layer_key(5, true, 3, 7), layer_key(5 + 8192 * 3, false, 0, 7)},
  };
  for (const auto &p : pairs) {
    EXPECT_FALSE(p[0] == p[1]);
    EXPECT_TRUE(p[0] < p[1] || p[1] < p[0]);
  }
  // A texture space the primitive has not leaves its field 0.
  EXPECT_TRUE(layer_key(5, false, 99, 7) == layer_key(5, true, 0, 7));
  EXPECT_FALSE(layer_key(0, false, 0, 0) == ir::kNoPrimitiveKey);
}

TEST(LayerFlags, FromTheVertexPropertiesPresent) {
  const struct {
    std::vector<KtNat32> codes;
    bool transformed, sided;
    KtNat32 flags;
  } rows[] = {
      {{}, false, false, 0x20000},
      {{0x401}, false, false, 0x20000 | 0x4 | 0x8010},
      {{0x401}, true, false, 0x20000 | 0x4 | 0x8010 | 0x2},
      {{0x406}, true, false, 0x20000 | 0x8},  // no point, so no object point either
      {{0x40A, 0x407}, false, false, 0x20000 | 0x60 | 0x80},
      {{0x404, 0x409, 0x414, 0x415, 0x416, 0x417, 0x418}, false, false,
       0x20000 | 0x4000 | 0x100 | 0x400 | 0x800 | 0x200 | 0x1000 | 0x2000},
      {{0x402, 0x403}, false, true, 0x20000 | 0xC0000},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(ir::layer_flags(r.codes.data(), static_cast<KtNat32>(r.codes.size()), r.transformed, r.sided), r.flags)
        << std::hex << r.flags;
  }
  // Neither texture coordinates nor parameters: no texture data at all.
  const KtNat32 plain[] = {0x401, 0x406};
  EXPECT_EQ(ir::layer_flags(plain, 2, false, false) & (0x20 | 0x80), 0u);
}

class LayerStateTest : public IirTest {};

TEST_F(LayerStateTest, LayersOfOneKeyShareOneState) {
  KtIIRObject *o = KiIIRObjectCreate();
  ASSERT_NE(o, nullptr);
  ir::LayerStates &states = *o->layer_states;
  int first = 0, second = 0;
  ir::LayerState *a = states.acquire(layer_key(3, true, 2, 9), &first);
  ir::LayerState *b = states.acquire(layer_key(3, true, 2, 9), &second);
  ir::LayerState *c = states.acquire(layer_key(3, true, 2, 10), &second);
  ir::LayerState *none = states.acquire(ir::kNoPrimitiveKey, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->references, 2u);
  EXPECT_EQ(a->primitive, &first);
  EXPECT_NE(a, c);
  EXPECT_EQ(a->flags & ir::kStateNoPrimitive, 0u);
  EXPECT_EQ(none->flags & ir::kStateNoPrimitive, ir::kStateNoPrimitive);
  for (KtNat32 link : a->link_state) EXPECT_EQ(link, ir::kLinkCleared);
  EXPECT_EQ(states.size(), 3u);
  EXPECT_EQ(states.release(a), 0u);
  EXPECT_EQ(states.size(), 3u);
  EXPECT_EQ(states.release(b), 0u);
  EXPECT_EQ(states.size(), 2u);
  EXPECT_EQ(states.release(nullptr), 0x12u);
  // The remaining states go with the object.
  KiIIRObjectDestroy(o);
}

}  // namespace
}  // namespace irtest
