// The generic binary form of property values, through an object-stream module's
// data items.

#include <deque>

#include "geom_test.h"

namespace {

// One value as the fake stream module received it: the item type passed to the write call and a
// private copy of its bytes, so the caller's buffer may go away afterwards.
struct Item {
  KtNat32 type;
  std::vector<unsigned char> bytes;
};
// First in, first out: writes append at the back and reads take from the front, so values must be
// read back in the order they were written.
std::deque<Item> g_stream;

// The array record passed by pointer in both directions; data points at count elements of 4 bytes
// each.
struct StreamArray {
  KtNat32 count;
  KtNat32 type;
  void *data;
};

// Type 0x800000 means value is a StreamArray and its elements are copied, not the record: six
// floats give 24 bytes. For other types value points at the scalar itself.
KtStatus data_write(KtNat32 type, void *value, void *) {
  Item it{type, {}};
  if (type == 0x800000) {
    auto *a = static_cast<StreamArray *>(value);
    it.bytes.assign(static_cast<unsigned char *>(a->data), static_cast<unsigned char *>(a->data) + 4 * a->count);
  } else {
    // Type 5 takes 8 bytes and the rest take 4, so a 16-bit value has to be widened before it gets
    // here.
    const size_t size = type == 5 ? 8 : 4;
    it.bytes.assign(static_cast<unsigned char *>(value), static_cast<unsigned char *>(value) + size);
  }
  g_stream.push_back(it);
  return 0;
}

// Returns 2 on an empty stream or a type mismatch; a mismatched item has already been removed by
// then.
KtStatus data_read(KtNat32 type, void *value, void *) {
  if (g_stream.empty()) return 2;
  Item it = g_stream.front();
  g_stream.pop_front();
  // An array is asked for as 0x800004 but stored as 0x800000. The count comes back from the byte
  // size, 24 / 4 = 6, and the buffer allocated here stays allocated until data_release frees it.
  if (type == 0x800004) {
    if (it.type != 0x800000) return 2;
    auto *a = static_cast<StreamArray *>(value);
    a->count = static_cast<KtNat32>(it.bytes.size() / 4);
    a->type = 4;
    a->data = KiAllocate(static_cast<KtNat32>(it.bytes.size()));
    std::memcpy(a->data, it.bytes.data(), it.bytes.size());
    return 0;
  }
  if (it.type != type) return 2;
  std::memcpy(value, it.bytes.data(), it.bytes.size());
  return 0;
}

int g_released = 0;
// Frees only the element buffer that data_read allocated; the StreamArray record belongs to the
// caller.
KtStatus data_release(void *array, void *) {
  KiDeallocate(static_cast<StreamArray *>(array)->data);
  ++g_released;
  return 0;
}

struct GeomStream : ::testing::Test {
  geomtest::Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    kitest::FakeModule &objects = kitest::make_fake(112, "kiobject");
    // The call-backs are filled in before the module is installed and the system started; the
    // assertion below confirms that the write service was picked up.
    objects.callbacks[0x700004] = ki::as_func(data_write);
    objects.callbacks[0x700005] = ki::as_func(data_read);
    objects.callbacks[0x70000A] = ki::as_func(data_release);
    KiInstallModule(objects.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    KiSystemUpdate();
    ASSERT_NE(g_pg->services.data_write, nullptr);
    g_stream.clear();
  }
};

TEST_F(GeomStream, ValuesGoAsItemsOfTheirTypes) {
  // The number in the name fixes the code: 1100 is 0x44C, so code & 0xFF gives index 0x4C in the
  // calls below.
  const KtNat32 f6 = KiVertexDeclareProperty("kigeom:f6:1100", KI_TYPE_FLOAT, 6);
  const KtNat32 f2 = KiVertexDeclareProperty("kigeom:f2:1101", KI_TYPE_FLOAT, 2);
  const KtNat32 col = KiVertexDeclareProperty("kigeom:col:1102", KI_TYPE_COLOUR, 1);
  const KtNat32 h = KiVertexDeclareProperty("kigeom:h:1103", KI_TYPE_INT16, 2);
  const KtNat32 dbl = KiVertexDeclareProperty("kigeom:dbl:1104", KI_TYPE_DOUBLE, 1);
  const KtNat32 codes[] = {f6, f2, col, h, dbl};
  KtPrim *p = KiPrimitiveCreate(KiContentsMatch(5, codes), 1);
  void *v = geomtest::make_entity(p, pg::kVert);
  const float six[6] = {1, 2, 3, 4, 5, 6}, two[2] = {7, 8}, rgb[3] = {0.1f, 0.2f, 0.3f};
  const KtInt16 shorts[2] = {-2, 300};
  const double d = 2.5;
  std::memcpy(geomtest::entity_ptr(p, pg::kVert, v, f6), six, sizeof six);
  std::memcpy(geomtest::entity_ptr(p, pg::kVert, v, f2), two, sizeof two);
  std::memcpy(geomtest::entity_ptr(p, pg::kVert, v, col), rgb, sizeof rgb);
  std::memcpy(geomtest::entity_ptr(p, pg::kVert, v, h), shorts, sizeof shorts);
  std::memcpy(geomtest::entity_ptr(p, pg::kVert, v, dbl), &d, sizeof d);
  for (KtNat32 code : codes) EXPECT_EQ(ks_pg_evaluate_property_write(pg::kVert, code & 0xFF, p, v, nullptr), 0u);
  std::vector<KtNat32> types;
  for (const Item &it : g_stream) types.push_back(it.type);
  // Six floats travel as one array, two floats and the three colour components as single items,
  // then two widened shorts and the double: 1 + 2 + 3 + 2 + 1 = 9 items. Item 6 is therefore the
  // first short.
  EXPECT_EQ(types, (std::vector<KtNat32>{0x800000, 4, 4, 4, 4, 4, 1, 1, 5}));
  KtInt32 wide;
  std::memcpy(&wide, g_stream[6].bytes.data(), 4);
  EXPECT_EQ(wide, -2);  // sign-extended

  void *back = geomtest::make_entity(p, pg::kVert);
  for (KtNat32 code : codes) EXPECT_EQ(ks_pg_evaluate_property_read(pg::kVert, code & 0xFF, p, back, nullptr), 0u);
  // Only the six-float property came back as an array, so there is one buffer to release.
  EXPECT_EQ(g_released, 1);
  for (KtNat32 code : codes)
    EXPECT_EQ(std::memcmp(geomtest::entity_ptr(p, pg::kVert, v, code), geomtest::entity_ptr(p, pg::kVert, back, code),
                          ks_pg_def(pg::kVert, code & 0xFF).size),
              0)
        << std::hex << code;
  // Pointers have no generic form: nothing is written.
  g_stream.clear();
  EXPECT_EQ(ks_pg_evaluate_property_write(pg::kVert, KI_PROPERTY_INDEX(KI_VERT_PROPERTY_COVERT), p, v, nullptr), 0u);
  EXPECT_TRUE(g_stream.empty());
  // A primitive property reads its block from the primitive.
  EXPECT_EQ(ks_pg_evaluate_property_write(pg::kPrim, KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_TAG), p, nullptr, nullptr), 0u);
  ASSERT_EQ(g_stream.size(), 1u);
  EXPECT_EQ(g_stream[0].type, 2u);
  KtNat32 tag;
  std::memcpy(&tag, g_stream[0].bytes.data(), 4);
  EXPECT_EQ(tag, KiPrimitiveGetTag(p));
  // No archive form yet: the archive slots of plain values are empty.
  EXPECT_EQ(ks_pg_evaluate_property_ksa_write(pg::kVert, f2 & 0xFF, p, v, nullptr), 2u);
  KiPrimitiveDestroy(p);
}

}  // namespace
