// The named-global table and the offsets of the shader globals record.

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>

#include "kishader.h"

namespace {

// Every named global: its offset index, name and descriptor index.
struct Row {
  // Counts the slots in the order of their offsets; this is the number that
  // KiShaderGlobalGetOffset takes.
  KtNat32 offset_index;
  const char *name;
  // A separate numbering, dense from 0 to 53, which KsGlobalGetDescriptorByIndex takes. The two
  // must not be mixed: "Ni" is 56 in the first and 53 here.
  KtNat32 descriptor;
};
// Offset indexes 34, 35 and 55 have no row, since no name leads to them: 0 to 33, 36 to 54 and 56
// make 34 + 19 + 1 = 54 rows.
constexpr Row kRows[] = {
    {0, "prim", 0},           {1, "poly", 1},          {2, "Ci", 4},           {3, "dPds", 6},
    {4, "dPdt", 7},           {5, "dPdu", 8},          {6, "dPdv", 9},         {7, "N", 17},
    {8, "P", 19},             {9, "Pw", 20},           {10, "Ti", 23},         {11, "Bi", 41},
    {12, "Bo", 42},           {13, "alpha", 2},        {14, "Cb", 3},          {15, "Co", 5},
    {16, "ds", 10},           {17, "dt", 11},          {18, "du", 12},         {19, "dv", 13},
    {20, "E", 14},            {21, "I", 15},           {22, "modI", 16},       {23, "Ng", 18},
    {24, "s", 21},            {25, "t", 22},           {26, "To", 24},         {27, "u", 25},
    {28, "unitI", 26},        {29, "v", 27},           {30, "xi", 28},         {31, "yi", 29},
    {32, "xs", 30},           {33, "ys", 31},          {36, "kgauss", 32},     {37, "kmean", 33},
    {38, "kabs", 34},         {39, "kmin", 35},        {40, "kmax", 36},       {41, "Pm", 52},
    {42, "phong_power", 37},  {43, "specular_power", 38}, {44, "xp", 39},      {45, "yp", 40},
    {46, "xf", 43},           {47, "yf", 44},          {48, "Fwidth", 45},     {49, "Fheight", 46},
    {50, "sample_type", 47},  {51, "reverse", 48},     {52, "inside_solid", 49}, {53, "inside_shadow", 50},
    {54, "glob_kt", 51},      {56, "Ni", 53},
};

TEST(ShaderGlobals, EveryNameHasItsIndexesAndTheOffsetOfItsSlot) {
  ASSERT_EQ(KsGlobalsGetNumber(), 54u);
  // Ties the table to the library's own count, so a global added on one side alone fails here
  // before the rows are compared.
  ASSERT_EQ(std::size(kRows), 54u);
  std::set<KtNat32> descriptors;
  for (const Row &r : kRows) {
    const KtGlobalDescriptor *d = KsGlobalGetDescriptor(r.name);
    ASSERT_NE(d, nullptr) << r.name;
    EXPECT_STREQ(d->name, r.name);
    EXPECT_EQ(d->index, r.descriptor) << r.name;
    // Compares pointers: the lookups by name and by index must give the same descriptor object,
    // not two equal ones.
    EXPECT_EQ(KsGlobalGetDescriptorByIndex(r.descriptor), d) << r.name;
    EXPECT_EQ(d->offset, KiShaderGlobalGetOffset(r.offset_index)) << r.name;
    EXPECT_EQ(KiShaderFindGlobalOffset(r.name), d->offset) << r.name;
    descriptors.insert(r.descriptor);
  }
  // A descriptor index used by two rows would make the set smaller than the table.
  EXPECT_EQ(descriptors.size(), 54u);
  EXPECT_EQ(KsGlobalGetDescriptorByIndex(54), nullptr);
}

TEST(ShaderGlobals, OffsetsAreThoseOfTheRecord) {
  EXPECT_EQ(KiShaderGlobalGetOffset(0), static_cast<KtInt32>(offsetof(KtShaderGlobals, prim)));
  EXPECT_EQ(KiShaderGlobalGetOffset(0), 32) << "the first 32 bytes carry no named global";
  EXPECT_EQ(KiShaderGlobalGetOffset(7), static_cast<KtInt32>(offsetof(KtShaderGlobals, N)));
  EXPECT_EQ(KiShaderGlobalGetOffset(56), static_cast<KtInt32>(offsetof(KtShaderGlobals, Ni)));
  // Indexes 256 and 257 are valid although they lie far above 56; the numbers between give -1 like
  // those above 257.
  EXPECT_EQ(KiShaderGlobalGetOffset(256), static_cast<KtInt32>(offsetof(KtShaderGlobals, material)));
  EXPECT_EQ(KiShaderGlobalGetOffset(257), static_cast<KtInt32>(offsetof(KtShaderGlobals, texture_space_done)));
  EXPECT_EQ(KiShaderGlobalGetOffset(34), static_cast<KtInt32>(offsetof(KtShaderGlobals, unnamed_a)));
  EXPECT_EQ(KiShaderGlobalGetOffset(55), static_cast<KtInt32>(offsetof(KtShaderGlobals, unnamed_word)));
  // The values on both edges of the gap, the first one past the end, and the largest, which a
  // signed comparison would take for -1.
  for (KtNat32 bad : {57u, 255u, 258u, 0xFFFFFFFFu}) EXPECT_EQ(KiShaderGlobalGetOffset(bad), -1) << bad;
  // Offset indexes run in offset order, so a slot never overlaps the next one.
  for (KtNat32 i = 1; i < KI_SHADER_GLOBAL_OFFSET_COUNT; ++i)
    EXPECT_LT(KiShaderGlobalGetOffset(i - 1), KiShaderGlobalGetOffset(i)) << i;
  // Writing through an offset reaches the named member.
  KtShaderGlobals g{};
  // Offsets count bytes, so the base is a byte pointer. The type written has to match the member:
  // a float for s, a 32-bit integer for sample_type.
  auto *base = reinterpret_cast<unsigned char *>(&g);
  *reinterpret_cast<KtFloat *>(base + KiShaderFindGlobalOffset("s")) = 0.25f;
  *reinterpret_cast<KtInt32 *>(base + KiShaderFindGlobalOffset("sample_type")) = 5;
  EXPECT_EQ(g.s, 0.25f);
  EXPECT_EQ(g.sample_type, 5);
}

TEST(ShaderGlobals, TextureFlagMarksTheSixTextureGlobals) {
  const std::set<std::string> texture = {"s", "t", "dPds", "dPdt", "ds", "dt"};
  for (KtNat32 i = 0; i < KsGlobalsGetNumber(); ++i) {
    const KtGlobalDescriptor *d = KsGlobalGetDescriptorByIndex(i);
    // The flag is compared with exactly 1 or 0, so any other non-zero value fails. Related globals
    // such as du, dv and dPdu must have 0.
    EXPECT_EQ(d->texture, texture.count(d->name) ? 1u : 0u) << d->name;
  }
  EXPECT_EQ(KsGlobalGetDescriptor("s")->index, KI_SHADER_GLOBAL_INDEX_S);
  EXPECT_EQ(KsGlobalGetDescriptor("t")->index, KI_SHADER_GLOBAL_INDEX_T);
  EXPECT_EQ(KsGlobalGetDescriptor("N")->texture, 0u);
}

// An unknown name gives offset 0, whereas an unknown index gives -1. The 0 cannot be mistaken for
// a hit, because the first named global lies at byte 32.
TEST(ShaderGlobals, NamesAreExactAndCaseSensitive) {
  for (const char *name : {"n", "ALPHA", "s ", "", "raytrace"}) {
    EXPECT_EQ(KsGlobalGetDescriptor(name), nullptr) << name;
    EXPECT_EQ(KiShaderFindGlobalOffset(name), 0) << name;
  }
  EXPECT_EQ(KsGlobalGetDescriptor(nullptr), nullptr);
  EXPECT_EQ(KiShaderFindGlobalOffset(nullptr), 0);
}

}  // namespace
