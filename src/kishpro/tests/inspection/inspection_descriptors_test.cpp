// The descriptors of the inspection and composite colours and of the image foreground,
// as the start-up registers them: class, the flags of a new instance, entries,
// capabilities, the sizes of their collections, programs and adaptors; and their
// allocation failures.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ki_shader_checks.h"
#include "ki_shpro_inspection.hpp"
#include "ki_shslte.hpp"
#include "ki_support.hpp"
#include "kishslte.h"
#include "po_test_kernel.h"

namespace {

// Compares what the kernel holds after its start with tables of expected values, one row for a
// shader or an argument. Each test brings up its own potest::Kernel and asserts its start status
// first, because the lookups by class and name read what that start registered. A prototype gives
// the collections, capabilities and argument definitions, while flags, entries, programs and
// adaptors are asked of an instance made from the same class and name. Constraints are flattened
// by intervals_of and compared by expect_intervals. The last test instead runs single descriptor
// functions while allocations fail.
constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR, kForeground = KI_SHADER_CLASS_FOREGROUND;

// One expected row. The vectors are compared whole, so order and length count as well as the
// members: entries must follow the order of frame_entries in the test below.
struct Registered {
  KtNat32 class_id;
  const char *name;
  std::vector<KtNat32> flags;         // of a new instance (after its load)
  std::vector<KtNat32> entries;       // the non-null native entries among the frame's
  std::vector<KtNat32> capabilities;
  // A size of 0 covers both an absent collection and an empty one, since the lookup below gives 0
  // for either.
  KtNat32 params, histories, uniforms;  // sizes of the collections (0: none)
  // One flag for two languages: true asks for both an OpenGL 2 and a Cg source, false for neither.
  bool programs;
  // Versions whose adaptor must be answered. An empty list checks nothing, so it does not state
  // that the shader has no adaptor.
  std::vector<KtNat32> adaptor_versions;
};

// Rows are looked up by class and name together, so their order is free. A name alone is no key:
// "scaled image" exists as a foreground and as a background.
const Registered kShaders[] = {
    {kColour, "absolute curvature", {3, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {0}, 4, 2, 1, false, {}},
    {kColour, "gaussian curvature", {3, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {0}, 2, 0, 1, false, {}},
    {kColour, "mean curvature", {3, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {0}, 4, 2, 1, false, {}},
    {kColour, "geometric curvature", {3, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4, 5, 6}, {0}, 9, 2, 6, false,
     {KI_VERSION_RAVD56}},
    {kColour, "draft angle evaluation", {3, 0, 4, 35, 0, 0, 0, 0x22, 0}, {2, 3, 4, 5, 6}, {0}, 8, 1, 11, true, {}},
    {kColour, "surface evaluation", {3, 0, 4, 35, 0, 1, 0, 0x10023, 0}, {2, 3, 4, 5, 6}, {0}, 15, 5, 21, true,
     {KI_VERSION_RAVD76, KI_VERSION_RAVD60}},
    {kColour, "layered", {0, 0, 4, 35, 16, 0, 0, 0, 0}, {2, 3, 4}, {0}, 6, 0, 0, false, {}},
    {kColour, "wrapped random image", {1, 0, 3, 35, 16, 0, 0, 0, 0}, {2, 3, 4, 5, 6}, {0}, 7, 0, 3, false, {}},
    {kColour, "wrapped brick formation", {1, 0, 3, 35, 16, 0, 0, 0, 0}, {2, 3, 4, 5, 6}, {0}, 7, 0, 5, false, {}},
    {kColour, "wrapped paint splat", {1, 0, 3, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {0, 226}, 8, 2, 8, false, {}},
    // Its load sets words 0 and 4.
    {kForeground, "scaled image", {1, 0, 4, 35, 2, 0, 0, 0, 0}, {2, 3, 4, 5, 6, 11}, {5}, 17, 0, 21, false, {}},
};

TEST(InspectionDescriptors, EachShaderRegistersAsTheStartUpDescribesIt) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  // The status test above looks at the failure bits alone, so a start that merely warned would
  // pass it; the captured diagnostics are therefore asked separately.
  EXPECT_FALSE(kernel.capture->has(1251));
  // The entry numbers that are asked for. An entry outside this list goes unnoticed, and a row's
  // entries can match only if they are taken from here in this order.
  const std::vector<KtNat32> frame_entries = {1, 2, 3, 4, 5, 6, 11, 13, 14, 15, 18, 19, 20, 21, 22, 23};
  for (const Registered &r : kShaders) {
    SCOPED_TRACE(r.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(r.class_id, r.name);
    ASSERT_NE(p, nullptr);
    KtShader *s = KiShaderCreate(r.class_id, r.name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kitest::capabilities_of(p), r.capabilities);
    EXPECT_EQ(kitest::flags_of(s), r.flags);
    std::vector<KtNat32> set;
    for (KtNat32 e : frame_entries) {
      // Made anew on each pass, so that a function answered for one entry cannot be counted for
      // the next one that leaves the data alone.
      _data d = ki::data_none();
      if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
    }
    EXPECT_EQ(set, r.entries);
    // Reads the prototype of the current row, which it captures by reference.
    const auto size = [&](const char *key) {
      KtCollection *c = kitest::collection(p, key);
      return c ? kitest::count(c) : 0u;
    };
    EXPECT_EQ(size("KSD:parameters"), r.params);
    EXPECT_EQ(size("KSD:histories"), r.histories);
    EXPECT_EQ(size("KSD:uniforms"), r.uniforms);
    const char *glsl = nullptr, *cg = nullptr;
    KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
    KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg);
    EXPECT_EQ(glsl != nullptr, r.programs);
    EXPECT_EQ(cg != nullptr, r.programs);
    for (KtNat32 version : r.adaptor_versions) {
      // The pair works both ways: the second element carries the version asked for, the first
      // receives the adaptor's function.
      _data pair[2] = {ki::data_none(), ki::data_nat32(version)};
      EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, pair), 0u) << version;
      EXPECT_NE(pair[0].value.func, nullptr) << version;
    }
    KiShaderDestroy(s);
  }
  // The draft program is one text for both languages.
  KtShader *draft = KiShaderCreate(kColour, "draft angle evaluation");
  const char *glsl = nullptr, *cg = nullptr;
  KsShaderGetSource(draft, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
  KsShaderGetSource(draft, KI_SHADER_CODE_CG_SHADER, &cg);
  // Both texts must exist before they are compared, because EXPECT_STREQ takes two null pointers
  // as equal and would pass without any program.
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(cg, nullptr);
  EXPECT_STREQ(glsl, cg);
  KiShaderDestroy(draft);
  // Two "scaled image" shaders of two classes.
  EXPECT_NE(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, "scaled image"),
            KiShaderPrototypeFindFromName(kForeground, "scaled image"));
}

// One interval of a range or hint constraint; an end that is not in force still keeps
// its stored bound.
struct Interval {
  // Doubles hold each 32-bit integer and each float exactly, so one type serves both kinds of
  // argument.
  double lower, upper;
  bool has_lower, has_upper;
};
// The bound stored at an end that is not in force. kFromZero, for example, is limited below at 0
// and still has 1e20 stored above with its flag off.
constexpr double kFar = 1e20;
constexpr Interval kFromZero{0, kFar, true, false}, kOpenFloat{-kFar, kFar, false, false};
constexpr Interval kToTen{0, 10, true, true}, kTenEitherWay{-10, 10, true, true}, kToOne{0, 1, true, true};

// The interval of each component of a definition's constraint (nullopt without it).
std::optional<std::vector<Interval>> intervals_of(const KtParamDef *d, KtNat32 query) {
  _data c = ki::data_none();
  // No constraint at all gives nullopt, which the caller tells apart from a constraint that cannot
  // be read.
  if (KiParameterEnquire(d, query, &c) != 0 || !c.value.ptr) return std::nullopt;
  const auto *constraint = static_cast<const KtParamConstraint *>(c.value.ptr);
  _data count = ki::data_none(), values = ki::data_none(), base = ki::data_none(), flags = ki::data_none();
  KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_COUNT, &count);
  KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_VALUES, &values);
  KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_BASE_TYPE, &base);
  KiParamConstraintEnquire(constraint, KI_CONSTRAINT_QUERY_LIMIT_FLAGS, &flags);
  const auto *in_force = static_cast<const KtBoolean *>(flags.value.ptr);
  // A constraint without values or flags gives an empty list. It then fails the comparison whether
  // a row expects an interval, because the size differs, or none, because a result is present.
  if (!values.value.ptr || !in_force) return std::vector<Interval>{};
  // The value array is untyped, so the base type decides how it is read; integers read as floats
  // would give meaningless bounds.
  const auto bound = [&](KtNat32 i) {
    return base.value.enumeration == KI_TYPE_INT32 ? double(static_cast<const KtInt32 *>(values.value.ptr)[i])
                                                   : double(static_cast<const KtFloat *>(values.value.ptr)[i]);
  };
  std::vector<Interval> out;
  // Values and flags are laid out in pairs, lower then upper. With three components, component 2
  // takes its bounds and flags from indices 4 and 5.
  for (KtNat32 i = 0; i < count.value.nat32; ++i)
    out.push_back({bound(2 * i), bound(2 * i + 1), in_force[2 * i] != 0, in_force[2 * i + 1] != 0});
  return out;
}

// A want of nullopt demands that no constraint exists; otherwise the one interval must hold for
// each component. The ASSERTs leave only this helper, so the caller goes on to its next check.
void expect_intervals(const KtParamDef *d, KtNat32 query, const std::optional<Interval> &want, KtNat32 components) {
  const auto got = intervals_of(d, query);
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  ASSERT_EQ(got->size(), components);
  // Both sides are narrowed to float because 1e20 has no exact float form: a stored bound widened
  // to double would differ from kFar.
  for (const Interval &i : *got) {
    // The bounds are stored in the argument's own type.
    EXPECT_EQ(static_cast<float>(i.lower), static_cast<float>(want->lower));
    EXPECT_EQ(static_cast<float>(i.upper), static_cast<float>(want->upper));
    EXPECT_EQ(i.has_lower, want->has_lower);
    EXPECT_EQ(i.has_upper, want->has_upper);
  }
}

TEST(InspectionDescriptors, CurvatureArgumentsCarryTheirUidsRangesAndHints) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  constexpr KtNat32 V56 = KI_VERSION_RAVD56, V60 = KI_VERSION_RAVD60;
  // Ten million lies below 2^24 (16777216), so the comparison in float keeps it exact.
  constexpr Interval kOpenCount{-10000000, 10000000, false, false};
  // The position indexes the prototype's parameter collection, and the uid does not follow it:
  // "absolute curvature" has uid 52 at position 2 and 51 at position 3.
  const struct {
    const char *shader;
    KtNat32 position, uid, version;
    std::optional<Interval> range, hint;
    KtNat32 components;
  } rows[] = {
      {"absolute curvature", 0, 49, V60, kFromZero, kToTen, 1},
      {"absolute curvature", 1, 50, V60, kFromZero, kToTen, 1},
      {"absolute curvature", 2, 52, V56, kFromZero, std::nullopt, 1},
      {"absolute curvature", 3, 51, V56, kFromZero, std::nullopt, 1},
      {"gaussian curvature", 0, 49, V56, kOpenFloat, kTenEitherWay, 1},
      {"gaussian curvature", 1, 50, V56, kOpenFloat, kTenEitherWay, 1},
      {"mean curvature", 0, 49, V60, kOpenFloat, kTenEitherWay, 1},
      {"mean curvature", 1, 50, V60, kOpenFloat, kTenEitherWay, 1},
      {"mean curvature", 2, 52, V56, kFromZero, kToTen, 1},
      {"mean curvature", 3, 51, V56, kFromZero, kToTen, 1},
      {"geometric curvature", 1, 50, V56, kOpenFloat, kTenEitherWay, 1},
      {"geometric curvature", 2, 51, V56, kOpenFloat, kTenEitherWay, 1},
      {"geometric curvature", 3, 52, V56, kFromZero, kToOne, 3},
      {"geometric curvature", 4, 53, V56, kFromZero, kToOne, 3},
      {"geometric curvature", 5, 54, V60, kOpenCount, Interval{0, 20, true, true}, 1},
      {"geometric curvature", 6, 55, V56, std::nullopt, std::nullopt, 1},
      {"geometric curvature", 7, 57, V56, std::nullopt, std::nullopt, 1},
      {"geometric curvature", 8, 56, V56, std::nullopt, std::nullopt, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.shader) + " " + std::to_string(r.position));
    KtShaderProto *p = KiShaderPrototypeFindFromName(kColour, r.shader);
    ASSERT_NE(p, nullptr);
    const auto *d = static_cast<const KtParamDef *>(kitest::element(kitest::collection(p, "KSD:parameters"), r.position));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_UID), r.uid);
    EXPECT_EQ(kitest::enquire(d, KI_PARAM_QUERY_VERSION), r.version);
    expect_intervals(d, KI_PARAM_QUERY_RANGE, r.range, r.components);
    expect_intervals(d, KI_PARAM_QUERY_HINT, r.hint, r.components);
  }
}

// Which of the foreground "scaled image"'s arguments bound their values: the offsets,
// brightness, softness and the two choices; no flag and no output does, and none hints.
TEST(InspectionDescriptors, TheScaledImageForegroundBoundsOnlyItsMeasuresAndChoices) {
  potest::Kernel kernel({.interfaces = true});
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(kForeground, "scaled image");
  ASSERT_NE(p, nullptr);
  KtCollection *params = kitest::collection(p, "KSD:parameters");
  // Indexed by parameter position: 0 to 3, 10 and 12 have a range, the other eleven none.
  constexpr bool kRanged[] = {true,  true, true,  true, false, false, false, false, false,
                              false, true, false, true, false, false, false, false};
  // Must hold before the loop, which uses one index for both the table and the collection.
  ASSERT_EQ(kitest::count(params), std::size(kRanged));
  for (KtNat32 i = 0; i < std::size(kRanged); ++i) {
    const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
    _data range = ki::data_none(), hint = ki::data_none();
    KiParameterEnquire(d, KI_PARAM_QUERY_RANGE, &range);
    KiParameterEnquire(d, KI_PARAM_QUERY_HINT, &hint);
    EXPECT_EQ(range.value.ptr != nullptr, kRanged[i]) << i;
    EXPECT_EQ(hint.value.ptr, nullptr) << i;
  }
}

TEST(InspectionDescriptors, AnAllocationFailureRegistersNoPrototypeOfThatName) {
  potest::Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  // Called here, outside the helper that makes allocations fail, so that the failures fall on the
  // descriptor under test.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  // Each descriptor function is paired with the class and name under which nothing may be found
  // after it fails.
  const struct {
    KtStatus (*descriptor)(void);
    KtNat32 class_id;
    const char *name;
  } cases[] = {{kss_geometric_curvature_colour, kColour, "geometric curvature"},
               {kss_surface_evaluation_colour, kColour, "surface evaluation"},
               {kss_layered_colour, kColour, "layered"},
               {kss_scaled_image_foreground, kForeground, "scaled image"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kitest::expect_allocation_failures_register_nothing(*kernel.capture, c.descriptor, c.class_id, c.name);
  }
}

}  // namespace
