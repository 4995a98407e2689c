// What the module's illustrative shaders register: arguments (names, types, uids,
// versions, flags), uniforms, globals, flag words and capability codes.

#include <string>

#include "np_shading.h"

namespace {

using namespace nptest;

using ShaderRegistration = NprTest;

// Two flag words cover the arguments expected here. An argument that a shader declares for itself
// carries the local bit alone, and a predefined one carries the local bit as well, so a comparison
// against kLocal fails for kd and kt.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// What one registered parameter must look like. The last two fields have defaults, so a row needs
// to give them only where a shader departs from the usual, as "fill colour" and "bg shader" do
// with their later version.
struct Arg {
  const char *name;
  KtType type;
  KtNat32 uid;
  KtNat32 flags = kLocal;
  KtNat32 version = KI_VERSION_RAVD56;
};
// These two close the argument list of each reflectance row and keep the uids 5 and 6, although
// they come after local arguments numbered from 49. They must stay above the tables that copy
// them, because objects at namespace scope are initialised in the order they are written.
const Arg kKd{"reflectance kd", KI_TYPE_FLOAT, 5, kPredef}, kKt{"reflectance kt", KI_TYPE_FLOAT, 6, kPredef};

// Expected registration of one shader. Arguments and uniforms are compared by position and count,
// so their order in a row matters. Globals are just looked up by name, so a global the shader uses
// beyond those in its row goes unnoticed.
struct ShaderRow {
  KtNat32 cls;
  const char *name;
  std::vector<Arg> args;
  std::vector<KtType> uniforms;
  std::vector<const char *> globals;
  std::vector<KtNat32> flags;
  KtNat32 capability;
};

// Builds the nine flag words from the four that differ between most rows. For example words(2, 0,
// 0, 1) gives 2, 0, 4, 35, 0, 1, 0, 0, 0. Rows whose third word is 3 instead of 4 have to spell
// all nine out.
std::vector<KtNat32> words(KtNat32 a, KtNat32 b, KtNat32 c = 0, KtNat32 d = 0) { return {a, b, 4, 35, c, d, 0, 0, 0}; }

// Ten local arguments with uids 49 to 58, then kd and kt, so twelve parameters are expected.
const std::vector<Arg> kCartoonArgs = {
    {"ambient factor", KI_TYPE_FLOAT, 49},   {"light intensity", KI_TYPE_FLOAT, 50}, {"light filter", KI_TYPE_COLOUR, 51},
    {"shade factor", KI_TYPE_FLOAT, 52},     {"shade area", KI_TYPE_FLOAT, 53},      {"shade smooth", KI_TYPE_FLOAT, 54},
    {"shade filter", KI_TYPE_COLOUR, 55},    {"highlight intensity", KI_TYPE_FLOAT, 56},
    {"highlight colour", KI_TYPE_COLOUR, 57}, {"exponent", KI_TYPE_FLOAT, 58},        kKd, kKt};
// Seventeen local arguments with uids 49 to 65, then kd and kt, nineteen in all. From "light
// filter on" onwards the uids mean something else than in the list above, so the two lists can't
// share their entries.
const std::vector<Arg> kCartoon3Args = {
    {"ambient factor", KI_TYPE_FLOAT, 49},        {"light intensity", KI_TYPE_FLOAT, 50},
    {"light filter", KI_TYPE_COLOUR, 51},         {"light filter on", KI_TYPE_BOOLEAN, 52},
    {"light shade factor", KI_TYPE_FLOAT, 53},    {"light shade area", KI_TYPE_FLOAT, 54},
    {"light shade smooth", KI_TYPE_FLOAT, 55},    {"light shade filter", KI_TYPE_COLOUR, 56},
    {"light shade filter on", KI_TYPE_BOOLEAN, 57}, {"dark shade factor", KI_TYPE_FLOAT, 58},
    {"dark shade area", KI_TYPE_FLOAT, 59},       {"dark shade smooth", KI_TYPE_FLOAT, 60},
    {"dark shade filter", KI_TYPE_COLOUR, 61},    {"dark shade filter on", KI_TYPE_BOOLEAN, 62},
    {"highlight intensity", KI_TYPE_FLOAT, 63},   {"highlight colour", KI_TYPE_COLOUR, 64},
    {"exponent", KI_TYPE_FLOAT, 65},              kKd, kKt};

// Fourteen of the shaders that the order test below names. The postprocess shaders and "z colour"
// have no row here and are covered by that test alone. The capability code follows the class: 0
// for colour, 1 for reflectance, 2 for transparency, 5 for foreground and 6 for background.
const ShaderRow kShaders[] = {
    {KI_SHADER_CLASS_BACKGROUND, "buffered image", {{"buffer", KI_TYPE_POINTER, 49}}, {}, {"Cb", "xp", "yp"},
     {1, 0, 3, 35, 0, 0, 0, 0, 0}, 6},
    {KI_SHADER_CLASS_BACKGROUND, "npr image", {{"background", KI_TYPE_POINTER, 49}}, {}, {"Cb", "xp", "yp"},
     {1, 0, 3, 35, 0, 0, 0, 0, 0}, 6},
    {KI_SHADER_CLASS_TRANSPARENCY, "edge",
     {{"step size", KI_TYPE_FLOAT, 49}, {"edge level", KI_TYPE_FLOAT, 50}, {"centre level", KI_TYPE_FLOAT, 51}},
     {}, {"t", "alpha"}, {1, 1, 3, 35, 0, 0, 0, 0, 0}, 2},
    {KI_SHADER_CLASS_COLOUR, "npr blue marble", {{"scale", KI_TYPE_FLOAT, 49}, {"detail", KI_TYPE_INT32, 50}},
     {KI_TYPE_FLOAT}, {"Co", "Pw"}, words(2, 0, 0, 1), 0},
    {KI_SHADER_CLASS_REFLECTANCE, "phong cartoon", kCartoonArgs,
     {KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_INT32, KI_TYPE_COLOUR}, {"Co", "phong_power"}, words(0, 0),
     1},
    {KI_SHADER_CLASS_REFLECTANCE, "phong cartoon 3", kCartoon3Args,
     {KI_TYPE_FLOAT, KI_TYPE_INT32, KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT,
      KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_COLOUR, KI_TYPE_COLOUR, KI_TYPE_COLOUR, KI_TYPE_BOOLEAN,
      KI_TYPE_BOOLEAN, KI_TYPE_BOOLEAN},
     {"Co", "phong_power"}, words(0, 0), 1},
    {KI_SHADER_CLASS_REFLECTANCE, "3band mphong",
     {{"band1 colour", KI_TYPE_COLOUR, 49}, {"band2 max", KI_TYPE_FLOAT, 50}, {"band2 smooth", KI_TYPE_FLOAT, 51},
      {"band2 colour", KI_TYPE_COLOUR, 52}, {"band3 max", KI_TYPE_FLOAT, 53}, {"band3 smooth", KI_TYPE_FLOAT, 54},
      {"band3 colour", KI_TYPE_COLOUR, 55}, kKd, kKt},
     {KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT,
      KI_TYPE_COLOUR, KI_TYPE_COLOUR, KI_TYPE_COLOUR},
     {"Co"}, words(0, 0), 1},
    {KI_SHADER_CLASS_REFLECTANCE, "shadow",
     {{"fill colour", KI_TYPE_COLOUR, 49, kLocal, KI_VERSION_RAVD76},
      {"bg shader", KI_TYPE_SHADER, 50, kLocal, KI_VERSION_RAVD76},
      {"shadow colour", KI_TYPE_COLOUR, 51}, {"shadow blend", KI_TYPE_FLOAT, 52}, {"shadow clamp", KI_TYPE_FLOAT, 53},
      {"background", KI_TYPE_POINTER, 54}, {"light list", KI_TYPE_POINTER, 55}, {"normal", KI_TYPE_VECTOR, 56},
      {"use normal", KI_TYPE_BOOLEAN, 57}, kKd, kKt},
     {KI_TYPE_POINTER}, {"Co", "Cb", "Pw", "N"}, words(3, 0, 16, 1), 1},
    {KI_SHADER_CLASS_TRANSPARENCY, "shadow",
     {{"light list", KI_TYPE_POINTER, 49}, {"normal", KI_TYPE_VECTOR, 50}, {"use normal", KI_TYPE_BOOLEAN, 51}},
     {KI_TYPE_POINTER}, {"Pw", "N", "alpha"}, words(3, 1, 0, 1), 2},
    {KI_SHADER_CLASS_COLOUR, "pencil seed",
     {{"vector field", KI_TYPE_POINTER, 49}, {"object field", KI_TYPE_POINTER, 50}},
     {KI_TYPE_VECTOR, KI_TYPE_VECTOR, KI_TYPE_VECTOR, KI_TYPE_INT32, KI_TYPE_INT32, KI_TYPE_NAT32, KI_TYPE_NAT32,
      KI_TYPE_NAT32, KI_TYPE_NAT32},
     {"Co", "N", "xp", "yp"}, words(3, 0), 0},
    {KI_SHADER_CLASS_COLOUR, "npr simple wood",
     {{"scale", KI_TYPE_FLOAT, 49}, {"light wood colour", KI_TYPE_COLOUR, 50}, {"dark wood colour", KI_TYPE_COLOUR, 51},
      {"point on axis", KI_TYPE_POINT, 52}, {"axis direction", KI_TYPE_VECTOR, 53}, {"noise", KI_TYPE_FLOAT, 54}},
     {KI_TYPE_FLOAT, KI_TYPE_VECTOR}, {"Co", "Pw"}, words(2, 0, 0, 1), 0},
    {KI_SHADER_CLASS_REFLECTANCE, "technical",
     {{"cool colour", KI_TYPE_COLOUR, 49}, {"warm colour", KI_TYPE_COLOUR, 50}, {"cool factor", KI_TYPE_FLOAT, 51},
      {"warm factor", KI_TYPE_FLOAT, 52}, {"diffuse factor", KI_TYPE_FLOAT, 53},
      {"specular factor", KI_TYPE_FLOAT, 54}, {"exponent", KI_TYPE_FLOAT, 55}, kKd, kKt},
     {KI_TYPE_POINTER}, {"Co", "Pw", "N"}, words(3, 0, 0, 1), 1},
    {KI_SHADER_CLASS_FOREGROUND, "two shaders", {{"shader 1", KI_TYPE_SHADER, 49}, {"shader 2", KI_TYPE_SHADER, 50}},
     {}, {}, words(0, 0, 16, 0), 5},
    {KI_SHADER_CLASS_FOREGROUND, "npr atmospheric",
     {{"fog half distance", KI_TYPE_FLOAT, 49}, {"fog min half distance", KI_TYPE_FLOAT, 50},
      {"fog max distance", KI_TYPE_FLOAT, 51}, {"fog vertical variation", KI_TYPE_FLOAT, 52},
      {"fog noise", KI_TYPE_FLOAT, 53}, {"fog noise scale", KI_TYPE_FLOAT, 54}, {"fog colour", KI_TYPE_COLOUR, 55},
      {"fog amount", KI_TYPE_FLOAT, 56}, {"snow near scale", KI_TYPE_FLOAT, 57},
      {"snow far scale", KI_TYPE_FLOAT, 58}, {"snow flake size", KI_TYPE_FLOAT, 59},
      {"snow flake density", KI_TYPE_FLOAT, 60}, {"snow noise amplitude", KI_TYPE_FLOAT, 61},
      {"snow noise scale", KI_TYPE_FLOAT, 62}, {"snow flake colour", KI_TYPE_COLOUR, 63},
      {"snow amount", KI_TYPE_FLOAT, 64}},
     {KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_POINTER, KI_TYPE_VECTOR, KI_TYPE_VECTOR, KI_TYPE_VECTOR},
     {"Co", "xi", "yi", "unitI", "modI"}, words(3, 0), 5},
};

TEST_F(ShaderRegistration, EveryShaderRegistersItsArgumentsUniformsFlagsAndCapability) {
  for (const ShaderRow &r : kShaders) {
    // Adds the shader's name to failure messages, which otherwise show just an argument's name or
    // an index.
    SCOPED_TRACE(r.name);
    // The class is part of the key: "shadow" exists both as a reflectance and as a transparency
    // shader, with different arguments.
    KtShaderProto *p = KiShaderPrototypeFindFromName(r.cls, r.name);
    ASSERT_NE(p, nullptr);
    KtCollection *params = kitest::collection(p, "KSD:parameters");
    // This has to stop the test on a mismatch, because the loop below takes its bound from the
    // expected list and would ask the collection for elements it doesn't have.
    ASSERT_EQ(kitest::count(params), r.args.size());
    // The collection is named after its shader, for example "edge_params".
    EXPECT_EQ(std::string(params->header.name), std::string(r.name) + "_params");
    for (KtNat32 i = 0; i < r.args.size(); ++i) {
      const auto *d = static_cast<const KtParamDef *>(kitest::element(params, i));
      EXPECT_STREQ(d->header.name, r.args[i].name);
      // The uid is checked apart from the position: in "phong cartoon" the element at index 10 is
      // kd with uid 5, not 59.
      EXPECT_EQ(d->header.id, r.args[i].uid) << r.args[i].name;
      EXPECT_EQ(d->type, r.args[i].type) << r.args[i].name;
      EXPECT_EQ(d->flags, r.args[i].flags) << r.args[i].name;
      EXPECT_EQ(d->header.version, r.args[i].version) << r.args[i].name;
    }
    KtCollection *uniforms = kitest::collection(p, "KSD:uniforms");
    ASSERT_EQ(kitest::count(uniforms), r.uniforms.size());
    // The name is compared only where the row expects uniforms. "edge", for one, has none, and
    // nothing is asked of its collection's name.
    if (!r.uniforms.empty()) {
      EXPECT_EQ(std::string(uniforms->header.name), std::string(r.name) + "_uniforms");
    }
    for (KtNat32 i = 0; i < r.uniforms.size(); ++i) {
      const auto *u = static_cast<const KtParamDef *>(kitest::element(uniforms, i));
      // Unlike arguments, uniforms are numbered by their position from 0 and all share one
      // placeholder name, so order and type are what tells them apart.
      EXPECT_EQ(u->header.id, i);
      EXPECT_EQ(u->type, r.uniforms[i]) << i;
      EXPECT_EQ(u->flags, KI_PARAM_TYPE_UNIFORM);
      EXPECT_STREQ(u->header.name, "Unnamed");
    }
    for (const char *g : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    // The braces make a vector holding the one code, so a second capability would fail too.
    // Parentheses would make a vector of that many zeros.
    EXPECT_EQ(kitest::capabilities_of(p), std::vector<KtNat32>{r.capability});
    // The checks so far read the prototype. The flag words and entries are read from an instance
    // made from it.
    Instance s(r.cls, r.name);
    ASSERT_NE(s.shader, nullptr);
    EXPECT_EQ(kitest::flags_of(s.shader), r.flags);
    EXPECT_NE(s.entry(2), nullptr);
    // Slots 2 and 3 must hold the very same function, not merely both be filled.
    EXPECT_EQ(s.entry(2), s.entry(3));
    EXPECT_NE(s.entry(4), nullptr);
  }
}

// Within each class the module's shaders come in the order of its start-up, and the
// atmosphere alone has a prerender entry.
TEST_F(ShaderRegistration, TheModuleRegistersItsShadersInItsOrder) {
  // A shader class and the names expected in it, listed in the order they must be found.
  struct Class {
    KtNat32 id;
    std::vector<std::string> names;
  };
  const Class classes[] = {
      {KI_SHADER_CLASS_REFLECTANCE, {"phong cartoon", "phong cartoon 3", "3band mphong", "technical", "shadow"}},
      {KI_SHADER_CLASS_POSTPROCESS,
       {"painting", "random stipple", "line integral convolution", "lowpass filter", "random grid", "pen"}},
      {KI_SHADER_CLASS_COLOUR, {"z colour", "pencil seed", "npr simple wood", "npr blue marble"}},
      {KI_SHADER_CLASS_TRANSPARENCY, {"edge", "shadow"}},
      {KI_SHADER_CLASS_BACKGROUND, {"buffered image", "npr image"}},
      {KI_SHADER_CLASS_FOREGROUND, {"two shaders", "npr atmospheric"}},
  };
  // Sums the matches over the classes, as a cross-check on the table itself.
  std::size_t total = 0;
  for (const Class &c : classes) {
    KtNat32 count = 0;
    const char **names = nullptr;
    ASSERT_EQ(KiShaderGetPrototypes(c.id, &count, &names), 0u);
    std::vector<std::string> ours;
    // Walks the registry's list on the outside and the expected names on the inside, so the result
    // keeps the registry's order. Names that aren't expected are skipped, which lets shaders from
    // elsewhere stand in between. A name registered twice would be collected twice and fail the
    // comparison.
    for (KtNat32 i = 0; i < count; ++i)
      for (const std::string &n : c.names)
        if (n == names[i]) ours.push_back(n);
    EXPECT_EQ(ours, c.names) << c.id;
    total += ours.size();
  }
  // 5 + 6 + 4 + 2 + 2 + 2 over the classes above. A shader added to the table has to raise this
  // number as well.
  EXPECT_EQ(total, 21u) << "every shader of the module";
  // Two shaders of the same class are compared, so that the difference in entry 11 can't come from
  // the class. Both fill entry 5.
  Instance fog(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric"), two(KI_SHADER_CLASS_FOREGROUND, "two shaders");
  EXPECT_NE(fog.entry(11), nullptr);
  EXPECT_NE(fog.entry(5), nullptr);
  EXPECT_NE(fog.entry(6), nullptr);
  EXPECT_EQ(two.entry(11), nullptr);
  EXPECT_NE(two.entry(5), nullptr);
}

// A parameter carries two separate limits, a range and a hint, and the same check function answers
// for either one depending on the key passed.
TEST_F(ShaderRegistration, ShadowFillColourHasItsRangeAndHint) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  ASSERT_NE(p, nullptr);
  // Index 0 is "fill colour", the first argument in the reflectance "shadow" row above.
  const auto *fill = static_cast<const KtParamDef *>(kitest::element(kitest::collection(p, "KSD:parameters"), 0));
  ASSERT_NE(fill, nullptr);
  ASSERT_NE(fill->range, nullptr);
  ASSERT_NE(fill->hint, nullptr);
  // Returns whether the value passes the limit chosen by the key. The status is tested with EXPECT
  // because the fatal ASSERT macros can't be used in a function that returns a value.
  const auto check = [&](KtNat32 key, const _data &v) {
    // Starts as false, so a check that leaves it unwritten counts as a refusal.
    KtBoolean in = 0;
    EXPECT_EQ(KsParameterValueCheck(fill, &v, key, &in), 0u);
    return in != 0;
  };
  EXPECT_TRUE(check(KI_PARAM_QUERY_RANGE, colour(0, 0, 0)));
  // The range refuses negative components but has no upper bound that 1e10 would reach.
  EXPECT_TRUE(check(KI_PARAM_QUERY_RANGE, colour(5, 1e10f, 2)));
  EXPECT_FALSE(check(KI_PARAM_QUERY_RANGE, colour(-0.1f, 0, 0)));
  EXPECT_TRUE(check(KI_PARAM_QUERY_HINT, colour(1, 0.5f, 0)));
  // The hint is narrower than the range: full red at 1 passes it, while 1.5 does not.
  EXPECT_FALSE(check(KI_PARAM_QUERY_HINT, colour(1.5f, 0, 0)));
}

// Pointer arguments and uniforms must begin as null in a fresh instance, before anything has been
// set on it.
TEST_F(ShaderRegistration, ShadersThatKeepPointersStartWithoutThem) {
  Instance r(KI_SHADER_CLASS_REFLECTANCE, "shadow"), t(KI_SHADER_CLASS_TRANSPARENCY, "shadow"),
      image(KI_SHADER_CLASS_BACKGROUND, "npr image");
  EXPECT_EQ(r.uniform(0).ptr, nullptr);
  // Indices 5 and 6 are "background" and "light list" in the argument table above. They are
  // positions, not uids, so an argument inserted before them shifts both.
  EXPECT_EQ(r.data()->args[5].value.ptr, nullptr);
  EXPECT_EQ(r.data()->args[6].value.ptr, nullptr);
  EXPECT_EQ(t.uniform(0).ptr, nullptr);
  EXPECT_EQ(t.data()->args[0].value.ptr, nullptr);
  EXPECT_EQ(image.data()->args[0].value.ptr, nullptr);
}

}  // namespace
