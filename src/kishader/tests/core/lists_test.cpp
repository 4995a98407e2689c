// Splines of float, colour and point tables, shader reference lists and the module's
// string tables.

#include <cmath>
#include <limits>
#include <vector>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The cubic segment of four values at t, evaluated as the interpolation is defined.
double segment(double p0, double p1, double p2, double p3, double t) {
  // This coefficient is rounded to float while the rest stays in double, and the expected values
  // depend on that. Rounding aside, the sum is p1 at t = 0 and its terms cancel to p2 at t = 1, so
  // a segment runs between its two inner values.
  const double square = static_cast<float>(2 * p0 - 2 * p1 + p2 - p3);
  return p1 + (p2 - p0) * t + square * t * t + (-p0 + p1 - p2 + p3) * t * t * t;
}

TEST(Splines, FloatTablesPassThroughTheirInnerValues) {
  // Four values make a single segment, so x is t itself and the curve goes from 2 to 3; the outer
  // two only shape it.
  const float four[] = {0.5f, 2.0f, 3.0f, -1.0f};
  struct Case {
    double x;
    double expected;
  };
  // The case for 0.5 is written out term by term, independently of the helper: 2 + 1.25 + 0.25 -
  // 0.3125 = 3.1875.
  const Case cases[] = {{0.0, 2.0},
                        {1.0, 3.0},
                        {0.5, 2.0 + (3.0 - 0.5) / 2 + (2 * 0.5 - 2 * 2.0 + 3.0 + 1.0) / 4 + (-0.5 + 2.0 - 3.0 - 1.0) / 8},
                        {0.25, segment(0.5, 2, 3, -1, 0.25)}};
  for (const Case &c : cases) {
    // No case expects -99, so a call that reports success without writing its output is caught.
    float out = -99;
    ASSERT_EQ(KiSplineFloat(&out, c.x, 4, four), 1u) << c.x;
    EXPECT_FLOAT_EQ(out, static_cast<float>(c.expected)) << c.x;
  }
  // Seven values: x = 0.5 is value 3 exactly (u = 2, t = 0); x = 0.625 is the segment
  // of values 2 to 5 at t = 0.5.
  const float seven[] = {1, 4, 9, 16, 25, 36, 49};
  float out = 0;
  ASSERT_EQ(KiSplineFloat(&out, 0.5, 7, seven), 1u);
  EXPECT_EQ(out, 16.0f);
  // The place is u = 0.625 * (7 - 3) = 2.5. With the values 9, 16, 25 and 36 that gives 16 + 8 -
  // 6.25 + 2.25 = 20.
  ASSERT_EQ(KiSplineFloat(&out, 0.625, 7, seven), 1u);
  EXPECT_FLOAT_EQ(out, static_cast<float>(segment(9, 16, 25, 36, 0.5)));
  // Here u is 4, and a segment starting at value 4 would need a value 7 that the table lacks. The
  // end must still give value 5, which is 36.
  ASSERT_EQ(KiSplineFloat(&out, 1.0, 7, seven), 1u);
  EXPECT_EQ(out, 36.0f) << "x = 1 is value count - 2";
  ASSERT_EQ(KiSplineFloat(&out, 0.0, 7, seven), 1u);
  EXPECT_EQ(out, 4.0f);
}

TEST(Splines, BadTablesAndPlacesLeaveTheOutputAlone) {
  const float values[] = {1, 2, 3, 4, 5};
  // NaN fails every ordered comparison, so a test that only looks for x below 0 or above 1 would
  // let it through.
  for (double x : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    float out = -7;
    EXPECT_EQ(KiSplineFloat(&out, x, 5, values), 0u) << x;
    EXPECT_EQ(out, -7.0f) << x;
  }
  float out = -7;
  // A segment needs four values, so a count of 3 is refused even though x is in range and the
  // array behind it holds five.
  EXPECT_EQ(KiSplineFloat(&out, 0.5, 3, values), 0u);
  EXPECT_EQ(out, -7.0f);
  EXPECT_EQ(KiSplineFloat(&out, 0.5, 5, nullptr), 0u);
  KtColour c = {-7, -7, -7};
  const KtColour three[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  EXPECT_EQ(KiSplineColour(&c, 0.5, 3, three), 0u);
  EXPECT_EQ(c.r, -7.0f);
}

TEST(Splines, ColoursAndPointsInterpolateEachComponentWithTheSameT) {
  const KtColour colours[] = {{0, 1, 10}, {1, 3, 20}, {2, 2, 40}, {3, 0, 80}, {4, 5, 160}};
  const KtPoint points[] = {{0, 1, 10}, {1, 3, 20}, {2, 2, 40}, {3, 0, 80}, {4, 5, 160}};
  // With five values u is 2 * x, so these places cover both ends, the joint between the two
  // segments at 0.5 and an inner point of each segment.
  for (double x : {0.0, 0.2, 0.5, 0.8, 1.0}) {
    KtColour c{};
    KtPoint p{};
    ASSERT_EQ(KiSplineColour(&c, x, 5, colours), 1u);
    ASSERT_EQ(KiSplinePoint(&p, x, 5, points), 1u);
    // The same numbers as in the two tables above, split by component. The results are compared
    // for exact equality, so the colour and point versions must do the same arithmetic as the
    // float one, rounding included.
    const float reds[] = {0, 1, 2, 3, 4}, greens[] = {1, 3, 2, 0, 5}, blues[] = {10, 20, 40, 80, 160};
    float r = 0, g = 0, b = 0;
    KiSplineFloat(&r, x, 5, reds);
    KiSplineFloat(&g, x, 5, greens);
    KiSplineFloat(&b, x, 5, blues);
    EXPECT_EQ(c.r, r) << x;
    EXPECT_EQ(c.g, g) << x;
    EXPECT_EQ(c.b, b) << x;
    EXPECT_EQ(p.x, r) << x;
    EXPECT_EQ(p.y, g) << x;
    EXPECT_EQ(p.z, b) << x;
  }
}

// An entry that reports success and writes nothing, for a shader that only has to exist.
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

class ShaderListTest : public ShadingTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(define(KI_SHADER_CLASS_LIGHT, "listed", nothing));
    // Each handle is one reference held by the fixture. A test must leave those counts as it found
    // them, since TearDown gives up exactly one per shader.
    for (KtShader *&s : shaders) s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "listed");
  }
  void TearDown() override {
    for (KtShader *s : shaders) KiShaderDestroy(s);
  }
  static std::vector<KtShader *> walk(KtShaderReference list) {
    // From the node after the designated one round to it: oldest first.
    std::vector<KtShader *> out;
    if (!list) return out;
    KtShaderReference n = list;
    // The body has to run before the comparison: in a ring of one node next is the start itself,
    // and a loop testing first would return nothing.
    do {
      n = n->next;
      out.push_back(static_cast<KtShader *>(n->datum));
    } while (n != list);
    return out;
  }
  // Reads the count through a pair of calls that cancel out. The increment returns the new count,
  // so one less is what it was before.
  static KtNat32 count_of(KtShader *s) {
    const KtNat32 n = KiShaderIncrementReferenceCount(s);
    KiShaderDecrementReferenceCount(s);
    return n - 1;
  }
  KtShader *shaders[3] = {};
};

TEST_F(ShaderListTest, RemoveTakesTheOldestNode) {
  KtShader *a = shaders[0], *b = shaders[1], *c = shaders[2];
  KtShaderReference list = KiShaderReferenceCreate(a);
  // Append returns the handle to use from now on, the node just added, so the result has to be
  // assigned back.
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(b));
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(c));
  EXPECT_EQ(list->datum, c) << "held by the newest";
  EXPECT_EQ(walk(list), (std::vector<KtShader *>{a, b, c}));
  KtShaderReference node = nullptr;
  // The handle stays on c while a, the node after it, is cut out, so b becomes the oldest.
  list = KiShaderReferenceRemove(list, &node);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->datum, a);
  EXPECT_EQ(node->next, node) << "a ring of its own";
  EXPECT_EQ(list->datum, c);
  EXPECT_EQ(walk(list), (std::vector<KtShader *>{b, c}));
  EXPECT_EQ(KiShaderReferenceDestroy(node, 0), 0u);
  // A list of one becomes null when its only node is taken, and the node comes back through the
  // second argument.
  KtShaderReference one = KiShaderReferenceCreate(a);
  EXPECT_EQ(KiShaderReferenceRemove(one, &node), nullptr);
  EXPECT_EQ(node, one);
  // An empty list still writes the output: node held the address of one until here and is null
  // afterwards.
  EXPECT_EQ(KiShaderReferenceRemove(nullptr, &node), nullptr);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(KiShaderReferenceAppend(list, nullptr), list);
  // The removed node belongs to the caller and is destroyed apart from the list. The flag 0 leaves
  // the shaders alone.
  KiShaderReferenceDestroy(one, 0);
  KiShaderReferenceDestroy(list, 0);
  for (KtShader *s : shaders) EXPECT_EQ(count_of(s), 1u) << "a list owns no shader";
}

TEST_F(ShaderListTest, ListsFromArraysSkipNulls) {
  // The gap in the middle yields no node, so the list has two nodes in array order. An array of
  // nulls gives a null list, not an empty ring.
  KtShader *array[] = {shaders[0], nullptr, shaders[1]};
  KtShaderReference list = KiShaderListCreate(3, array);
  EXPECT_EQ(walk(list), (std::vector<KtShader *>{shaders[0], shaders[1]}));
  KiShaderReferenceDestroy(list, 0);
  KtShader *none[] = {nullptr, nullptr};
  EXPECT_EQ(KiShaderListCreate(2, none), nullptr);
}

TEST_F(ShaderListTest, CopiesShareOrCopyTheShaders) {
  KtShaderReference list = KiShaderListCreate(3, shaders);
  // With 0 the nodes are new but point at the same shaders, without taking references. That is why
  // the list is destroyed with 0 too; a 1 there would give up references it never had.
  KtShaderReference same = KiShaderReferenceCopy(list, 0);
  EXPECT_NE(same, list);
  EXPECT_EQ(walk(same), walk(list));
  EXPECT_EQ(KiShaderReferenceDestroy(same, 0), 0u);
  for (KtShader *s : shaders) EXPECT_EQ(count_of(s), 1u) << "still alive, uncounted";

  KtShaderReference copies = KiShaderReferenceCopy(list, 1);
  const std::vector<KtShader *> copied = walk(copies);
  ASSERT_EQ(copied.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(copied[i], shaders[i]);
    // A copied shader is a separate object that shares the prototype of its source.
    EXPECT_EQ(KsShaderPrototypeFromShader(copied[i]), KsShaderPrototypeFromShader(shaders[i]));
  }
  EXPECT_EQ(copies->datum, copied.back()) << "designated by the copy of the designated node";
  // Destroying with the flag destroys each referenced shader: the copies go.
  KiShaderIncrementReferenceCount(copied[0]);
  EXPECT_EQ(KiShaderReferenceDestroy(copies, 1), 0u);
  EXPECT_EQ(count_of(copied[0]), 1u) << "one reference went with the list";
  KiShaderDestroy(copied[0]);
  EXPECT_EQ(KiShaderReferenceCopy(nullptr, 1), nullptr);
  KiShaderReferenceDestroy(list, 0);
}

TEST_F(ShadingTest, StringTablesKeepTheirOwnCopies) {
  char first[] = "red", second[] = "green";
  char *strings[] = {first, second};
  ASSERT_EQ(KiStringTableCreate("colours", 2, strings), 0u);
  // Changing the caller's buffer after the table is made shows whose memory the lookup returns:
  // the table must still read "red".
  first[0] = 'X';
  char **kept = ks_si_find_string_table("colours");
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept[0], "red");
  EXPECT_STREQ(kept[1], "green");
  EXPECT_EQ(ks_si_find_string_table("Colours"), nullptr) << "names compare byte by byte";

  DiagnosticCapture capture;
  char *other[] = {second};
  // An existing name is refused, not replaced. The refusal is reported once, without arguments.
  EXPECT_EQ(KiStringTableCreate("colours", 1, other), kBad);
  const auto d = capture.numbered(KI_DIAG_STRING_TABLE_EXISTS);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, kBad);
  EXPECT_TRUE(d[0].args.empty());
  EXPECT_STREQ(ks_si_find_string_table("colours")[0], "red") << "the first table is unchanged";

  // A count of 0, a null name and a null array are accepted with status 0 but store nothing, so a
  // caller cannot take a 0 as proof that the table can be found.
  EXPECT_EQ(KiStringTableCreate("empty", 0, strings), 0u);
  EXPECT_EQ(ks_si_find_string_table("empty"), nullptr);
  EXPECT_EQ(KiStringTableCreate(nullptr, 2, strings), 0u);
  EXPECT_EQ(KiStringTableCreate("none", 2, nullptr), 0u);
  EXPECT_EQ(ks_si_find_string_table("none"), nullptr);
  // Bad input is refused, not read.
  char *holes[] = {first, nullptr};
  // In contrast to the empty cases above, a null entry inside the array or a negative count is an
  // error, and no partial table stays behind.
  EXPECT_EQ(KiStringTableCreate("holes", 2, holes), kBad);
  EXPECT_EQ(KiStringTableCreate("negative", -3, strings), kBad);
  EXPECT_EQ(ks_si_find_string_table("holes"), nullptr);
  {
    // A failed allocation must leave no entry under the name, or a later lookup would find an
    // unfinished table. The scope ends before the checks.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiStringTableCreate("no room", 2, strings), KI_STATUS_NO_MEMORY);
  }
  EXPECT_TRUE(capture.has(KI_DIAG_STRING_TABLE_MEMORY));
  EXPECT_EQ(ks_si_find_string_table("no room"), nullptr);
  // Newest first: a second table is found as well.
  ASSERT_EQ(KiStringTableCreate("sizes", 1, other), 0u);
  EXPECT_STREQ(ks_si_find_string_table("sizes")[0], "green");
  EXPECT_STREQ(ks_si_find_string_table("colours")[1], "green");
  EXPECT_EQ(KiStringTableRead(nullptr, nullptr), nullptr);
}

}  // namespace
