// The module's control keys: types and defaults, the keys that do not exist, the
// refusals and the rules of the set functions.

#include <cstring>

#include "core/si_core.h"
#include "lights/si_shadow.h"
#include "shading_test.h"
#include "si_texture.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

// Checks the shading module's controls by three routes: the get_control and set_control helpers,
// the two ks_si_entry_control functions, and the set and get functions of single controls. A value
// travels as _data, whose type tag says which union member holds it, so a wrong tag is an input to
// test in its own right. A test looks at the returned status, then at what the control reads back
// and, where the stored form matters, at the fields of the SiContext or its globals. Several tests
// count on the controls being at their defaults when they begin, so a value set in one test must
// not last into the next.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Every key with its type and default; the default component keys need their
// prototypes and are checked with the materials.
TEST_F(ShadingTest, ControlsHaveTheirTypesAndDefaults) {
  struct Case {
    KtNat32 key;
    KtType type;
    double value;  // the default, as a number (colours: every component)
  };
  // The one number column serves every type, so it is read differently by row: strings and shaders
  // ignore it and check the pointer instead, and a colour has to match it in r, g and b. The jumps
  // in the key numbers are deliberate; several of the numbers left out are tested as refused in
  // the next test.
  const Case cases[] = {
      {0x50005, KI_TYPE_BOOLEAN, 1},  {0x50006, KI_TYPE_BOOLEAN, 1},     {0x50007, KI_TYPE_BITFIELD, 0},
      {0x50008, KI_TYPE_BOOLEAN, 1},  {0x50009, KI_TYPE_ENUM, 1},        {0x5000A, KI_TYPE_NAT32, 1},
      {0x5000E, KI_TYPE_DOUBLE, 1.0}, {0x5000F, KI_TYPE_DOUBLE, 1.0},    {0x50010, KI_TYPE_DOUBLE, 1.0},
      {0x50011, KI_TYPE_ENUM, 2},     {0x50012, KI_TYPE_ENUM, 2},        {0x50013, KI_TYPE_BOOLEAN, 1},
      {0x50014, KI_TYPE_ENUM, 2},     {0x50015, KI_TYPE_FLOAT, 1.0},     {0x50016, KI_TYPE_ENUM, 0},
      {0x50017, KI_TYPE_STRING, 0},   {0x50018, KI_TYPE_STRING, 0},      {0x50019, KI_TYPE_BOOLEAN, 1},
      {0x5001A, KI_TYPE_COLOUR, 1.0}, {0x5001B, KI_TYPE_ENUM, 2},        {0x5001C, KI_TYPE_BITFIELD, 0xF7F},
      {0x50020, KI_TYPE_BOOLEAN, 0},  {0x50023, KI_TYPE_SHADER, 0},      {0x50024, KI_TYPE_SHADER, 0},
      {0x50025, KI_TYPE_BOOLEAN, 0},  {0x50026, KI_TYPE_COLOUR, 0.0},    {0x50027, KI_TYPE_BOOLEAN, 0},
      {0x50028, KI_TYPE_BOOLEAN, 0},  {0x50029, KI_TYPE_NAT32, 4096},    {0x5002A, KI_TYPE_NAT32, 1024},
      {0x5002B, KI_TYPE_NAT32, 4096}, {0x5002C, KI_TYPE_NAT32, 512},     {0x5002D, KI_TYPE_NAT32, 512},
      {0x5002E, KI_TYPE_BOOLEAN, 1},  {0x5002F, KI_TYPE_BOOLEAN, 0},     {0x50030, KI_TYPE_NAT32, 100},
      {0x50031, KI_TYPE_NAT32, 16384}, {0x50032, KI_TYPE_BOOLEAN, 0},    {0x50064, KI_TYPE_BITFIELD, 0},
      {0x50065, KI_TYPE_FLOAT, 0.3},  {0x50066, KI_TYPE_BITFIELD, 0x70},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.key);
    const _data v = get_control(c.key);
    // Fatal, because the switch below picks the union member from the expected type. With another
    // type in the value, the comparison would read a member that was never set.
    ASSERT_EQ(v.type, c.type);
    switch (c.type) {
      case KI_TYPE_DOUBLE: EXPECT_EQ(v.value.dbl, c.value); break;
      // The cast is needed: 0.3 as a double is not equal to the float nearest 0.3, so comparing
      // the table's number directly would fail for 0x50065.
      case KI_TYPE_FLOAT: EXPECT_EQ(v.value.flt, static_cast<float>(c.value)); break;
      case KI_TYPE_STRING: EXPECT_EQ(v.value.ptr, nullptr); break;
      case KI_TYPE_SHADER:  // the module's own "default" of the class
        ASSERT_NE(v.value.ptr, nullptr);
        EXPECT_STREQ(ks_si_shader_get_name(static_cast<KtShader *>(v.value.ptr)), "default");
        // Two rows have the shader type. The shading pipeline key must hold a pipeline-class
        // shader, and the other one a vertex-class shader, although both are called "default".
        EXPECT_EQ(ks_si_shader_get_class(static_cast<KtShader *>(v.value.ptr)),
                  c.key == KI_CTL_SHADING_SHADING_PIPELINE ? KI_SHADER_CLASS_PIPELINE : KI_SHADER_CLASS_VERTEX);
        break;
      case KI_TYPE_COLOUR:
        EXPECT_EQ(v.value.colour.r, c.value);
        EXPECT_EQ(v.value.colour.g, c.value);
        EXPECT_EQ(v.value.colour.b, c.value);
        break;
      default: EXPECT_EQ(v.value.nat32, static_cast<KtNat32>(c.value)); break;
    }
  }
}

TEST_F(ShadingTest, KeysThatDoNotExistAreRefused) {
  // The numbers sit at the edges of the valid ranges as well as in the gaps: 0x50033 follows the
  // last key of the first block (0x50032), 0x50063 comes just before 0x50064, and 0x50067 just
  // after 0x50066. A new key added at one of these numbers has to be taken off this list and put
  // in the defaults table.
  for (KtNat32 key : {0x50000u, 0x5000Bu, 0x5000Cu, 0x5000Du, 0x5001Du, 0x50021u, 0x50022u, 0x50033u, 0x50063u,
                      0x50067u}) {
    // Made afresh for each key, so nothing a get may have written is carried over to the next key.
    _data v = ki::data_nat32(1);
    EXPECT_EQ(ks_si_entry_control_get(key, &v), kBad) << std::hex << key;
    EXPECT_EQ(ks_si_entry_control_set(key, &v), kBad) << std::hex << key;
  }
}

TEST_F(ShadingTest, SetsKeepTheirRanges) {
  // Reading the control first gives a value already tagged as an enum, so only its number has to
  // change. The refused 3 must leave the default 1 in place; 2 is accepted.
  _data e = get_control(KI_CTL_SHADING_NOISE_METHOD);
  e.value.enumeration = 3;
  EXPECT_EQ(set_control(KI_CTL_SHADING_NOISE_METHOD, e), kBad);
  EXPECT_EQ(get_control(KI_CTL_SHADING_NOISE_METHOD).value.enumeration, 1u);
  e.value.enumeration = 2;
  EXPECT_EQ(set_control(KI_CTL_SHADING_NOISE_METHOD, e), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_NOISE_METHOD).value.enumeration, 2u);

  // The limit is inclusive: 1000 is stored, 1001 is refused and not cut down to 1000.
  EXPECT_EQ(set_control(KI_CTL_SHADING_NUM_IMPULSES, ki::data_nat32(1000)), 0u);
  EXPECT_EQ(set_control(KI_CTL_SHADING_NUM_IMPULSES, ki::data_nat32(1001)), kBad);
  EXPECT_EQ(get_control(KI_CTL_SHADING_NUM_IMPULSES).value.nat32, 1000u);

  // Softness treats a value out of range differently from the two controls above: -2 is accepted
  // with status 0 and stored as 0, so a caller learns of the change only by reading it back.
  EXPECT_EQ(set_control(KI_CTL_SHADING_WRAPPED_SOFTNESS, ki::data_float(-2.0f)), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_WRAPPED_SOFTNESS).value.flt, 0.0f);
  EXPECT_EQ(set_control(KI_CTL_SHADING_WRAPPED_SOFTNESS, ki::data_float(0.25f)), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_WRAPPED_SOFTNESS).value.flt, 0.25f);
}

TEST_F(ShadingTest, TheLightContributionFlagsAreReportedOnRequest) {
  DiagnosticCapture capture;
  // Bit 0x10000 is not kept: 0x10071 reads back as 0x71, and the report carries that stored value,
  // not the one passed in.
  EXPECT_EQ(set_control(KI_CTL_SHADING_LIGHT_CONTRIBUTION, ki::data_bits(0x10071)), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_LIGHT_CONTRIBUTION).value.bits, 0x71u);
  const auto reports = capture.numbered(KI_DIAG_SHADING_LIGHT_CONTRIBUTION);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, KI_STATUS_INFO);
  EXPECT_EQ(reports[0].module, KI_MODULE_SHADER);
  ASSERT_EQ(reports[0].args.size(), 1u);
  EXPECT_EQ(reports[0].args[0].value.nat32, 0x71u);
  // Without this the report of the first set would still be in the capture and has() would find
  // it. The second value, 0x30, lacks bit 0x10000 and has to be stored silently.
  capture.clear();
  EXPECT_EQ(set_control(KI_CTL_SHADING_LIGHT_CONTRIBUTION, ki::data_bits(0x30)), 0u);
  EXPECT_FALSE(capture.has(KI_DIAG_SHADING_LIGHT_CONTRIBUTION));
}

// The set functions as other code reaches them directly, with values of another type.
TEST_F(ShadingTest, WronglyTypedValuesAreRefusedAsEachKeySays) {
  SiContext *c = context();
  // A number where a boolean, a colour and a bit field are expected. The three keys react in
  // different ways: the first leaves its word alone, the other two refuse the value and also clear
  // what was stored, so a failed set does not always mean that nothing changed.
  _data wrong = ki::data_nat32(1);
  EXPECT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES, &wrong), 0x40000012u);
  EXPECT_EQ(c->tone_ignore_subimages, 0u) << "kept";

  // A colour other than black goes in first, so that the later reset shows both in the red
  // component (0.5 to 0) and in the black flag (0 to 1).
  _data red = colour_value(0.5f, 0, 0);
  ASSERT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_ADDED_COLOUR, &red), 0u);
  EXPECT_EQ(c->added_colour_black, 0u);
  EXPECT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_ADDED_COLOUR, &wrong), kBad);
  EXPECT_EQ(c->added_colour.r, 0.0f) << "reset to black";
  EXPECT_EQ(c->added_colour_black, 1u);

  // Some flags must be set beforehand for the same reason: from 0x55 the fall to 0 can be seen.
  _data flags = ki::data_bits(0x55);
  ASSERT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &flags), 0u);
  EXPECT_EQ(ks_si_entry_control_set(KI_CTL_SHADING_LIGHT_CONTRIBUTION, &wrong), kBad);
  EXPECT_EQ(c->light_contribution_flags, 0u) << "reset to none";
}

TEST_F(ShadingTest, AddedColourKeepsNoNegativeComponent) {
  struct Case {
    KtColour set, got;
    KtBoolean black;
  };
  // Each component is raised to 0 by itself, and there is no upper cut at 1: {0.25, -3, 2} becomes
  // {0.25, 0, 2}. The black flag follows the colour as stored, not as passed, so {-1, 0, 0} counts
  // as black.
  const Case cases[] = {{{-1, 0, 0}, {0, 0, 0}, 1}, {{0, 0.5f, 0}, {0, 0.5f, 0}, 0}, {{0.25f, -3, 2}, {0.25f, 0, 2}, 0}};
  for (const Case &k : cases) {
    ASSERT_EQ(set_control(KI_CTL_SHADING_ADDED_COLOUR, colour_value(k.set.r, k.set.g, k.set.b)), 0u);
    const KtColour got = get_control(KI_CTL_SHADING_ADDED_COLOUR).value.colour;
    EXPECT_EQ(got.r, k.got.r);
    EXPECT_EQ(got.g, k.got.g);
    EXPECT_EQ(got.b, k.got.b);
    EXPECT_EQ(context()->added_colour_black, k.black);
  }
}

TEST_F(ShadingTest, PathsAreCopiesOfTheirOwn) {
  // An array and not a pointer to a literal, because the test writes into the text and a string
  // literal must not be modified.
  char text[] = "/textures/a";
  for (KtNat32 key : {KI_CTL_SHADING_TEXTURE_PATH, KI_CTL_SHADING_IMAGE_PATH}) {
    ASSERT_EQ(set_control(key, ki::data_string(text)), 0u);
    text[1] = 'X';  // the caller's text changes; the stored path does not
    EXPECT_STREQ(get_control(key).value.string, "/textures/a");
    // Puts the text back for the second key. Otherwise its pass would store "/Xextures/a" and the
    // comparison would fail.
    text[1] = 't';
    ASSERT_EQ(set_control(key, ki::data_string("/other")), 0u);
    EXPECT_STREQ(get_control(key).value.string, "/other");
    {
      // The braces end the forced allocation failure right after this one set, so the calls that
      // follow run with allocation working again.
      ki::fault::Scope fail(ki::fault::Site::allocate, 1);
      EXPECT_EQ(set_control(key, ki::data_string("/no room")), KI_STATUS_NO_MEMORY);
    }
    EXPECT_EQ(get_control(key).value.string, nullptr) << "the old path went, the new could not be kept";
    // A null path is a valid value that clears the setting; it returns 0 and leaves the key at its
    // default.
    ASSERT_EQ(set_control(key, ki::data_string(nullptr)), 0u);
  }
}

// The texture and shadow controls go through their own set and get functions, which
// the control switch calls: what one side stores the other answers.
TEST_F(ShadingTest, TextureAndShadowControlsHaveSetAndGetFunctionsOfTheirOwn) {
  SiContext *c = context();
  ASSERT_NE(c, nullptr);
  // The search paths take their two ids only.
  EXPECT_EQ(ks_si_set_path(c, KI_CTL_SHADING_TEXTURE_PATH, "/a"), 0u);
  EXPECT_STREQ(get_control(KI_CTL_SHADING_TEXTURE_PATH).value.string, "/a");
  EXPECT_EQ(ks_si_set_path(c, KI_CTL_SHADING_IMAGE_PATH, "/b"), 0u);
  EXPECT_STREQ(ks_si_get_path(c, KI_CTL_SHADING_IMAGE_PATH), "/b");
  // An id that belongs to another control is refused by the setter with a status. The getter
  // returns a pointer and has no status to give, so it answers null, which is also what an unset
  // path reads as.
  EXPECT_EQ(ks_si_set_path(c, KI_CTL_SHADING_WRAPPED_SOFTNESS, "/c"), kBad);
  EXPECT_EQ(ks_si_get_path(c, KI_CTL_SHADING_WRAPPED_SOFTNESS), nullptr);
  EXPECT_STREQ(ks_si_get_path(c, KI_CTL_SHADING_TEXTURE_PATH), "/a") << "a refused id changes no path";
  EXPECT_EQ(ks_si_set_path(c, KI_CTL_SHADING_TEXTURE_PATH, nullptr), 0u);
  EXPECT_EQ(ks_si_set_path(c, KI_CTL_SHADING_IMAGE_PATH, nullptr), 0u);
  // Softness keeps no negative value; the others are stored as they are.
  EXPECT_EQ(ks_si_set_wrapped_softness(c, -2.0f), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_WRAPPED_SOFTNESS).value.flt, 0.0f);
  // From here the direction changes: the control stores and the function answers, so both sides
  // must use the same field.
  ASSERT_EQ(set_control(KI_CTL_SHADING_WRAPPED_SOFTNESS, ki::data_float(0.5f)), 0u);
  EXPECT_EQ(ks_si_get_wrapped_softness(c), 0.5f);
  EXPECT_EQ(ks_si_set_detach_textures(c, 1), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_DETACH_TEXTURES).value.boolean, 1);
  EXPECT_EQ(ks_si_set_shadow_status(c, 0), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_SHADOWS).value.boolean, 0);
  EXPECT_EQ(ks_si_set_transparent_shadow(c, 0x7u), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_TRANSPARENT_SHADOW).value.bits, 0x7u);
  ASSERT_EQ(set_control(KI_CTL_SHADING_SHADOW_MAP_MODE, ki::data_bits(0x12u)), 0u);
  EXPECT_EQ(ks_si_get_shadow_map_mode(c), 0x12u);
  ASSERT_EQ(set_control(KI_CTL_SHADING_ALPHA_THRESHOLD, ki::data_float(-1.0f)), 0u);
  EXPECT_EQ(ks_si_get_alpha_threshold(c), -1.0f) << "unchecked";
  // These three read what the setters above stored (1, 0 and 0x7). A value changed there has to be
  // changed here too.
  EXPECT_EQ(ks_si_get_detach_textures(c), 1);
  EXPECT_EQ(ks_si_get_shadow_status(c), 0);
  EXPECT_EQ(ks_si_get_transparent_shadow(c), 0x7u);
}

// The shading controls have their set and get functions too: a value set through the
// function is what the control answers, and one set through the control is what the
// function answers.
TEST_F(ShadingTest, ShadingControlsHaveSetAndGetFunctionsOfTheirOwn) {
  SiContext *c = context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ks_si_set_support_ray_trace(c, 0), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_SUPPORT_RAY_TRACE).value.boolean, 0);
  EXPECT_EQ(ks_si_set_clamp_vertex_shade(c, 0), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE).value.boolean, 0);
  EXPECT_EQ(ks_si_set_clamp_vertex_max(c, 2.5), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_CLAMP_VERTEX_MAX).value.dbl, 2.5);
  EXPECT_EQ(ks_si_set_background_scale(c, 0.5), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_BACKGROUND_SCALE).value.dbl, 0.5);
  EXPECT_EQ(ks_si_set_tone_background(c, 1), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_TONE_BACKGROUND).value.enumeration, 1u);
  EXPECT_EQ(ks_si_set_scan_sample_method(c, 3), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_SCAN_SAMPLE_METHOD).value.enumeration, 3u);
  EXPECT_EQ(ks_si_set_auto_pixel_saturation(c, 0), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_AUTO_PIXEL_SATURATION).value.boolean, 0);
  // Three different components, so a mix-up between them would show: green is read through the
  // control here, blue through the function further down.
  EXPECT_EQ(ks_si_set_pixel_saturation_value(c, KtColour{2, 3, 4}), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_PIXEL_SATURATION).value.colour.g, 3.0f);
  EXPECT_EQ(ks_si_set_num_impulses(c, 1000), 0u);
  EXPECT_EQ(ks_si_set_num_impulses(c, 1001), kBad);
  EXPECT_EQ(get_control(KI_CTL_SHADING_NUM_IMPULSES).value.nat32, 1000u) << "a refused count changes nothing";
  // Both values carry the number 1 and differ only in their tag, so it is the type that decides.
  // This setter takes the whole _data, unlike its neighbours, which take plain values.
  _data on = ki::data_bool(1), wrong = ki::data_nat32(1);
  EXPECT_EQ(ks_si_set_tone_ignore_subimages(c, &on), 0u);
  EXPECT_EQ(ks_si_set_tone_ignore_subimages(c, &wrong), 0x40000012u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_TONE_IGNORE_SUBIMAGES).value.boolean, 1);
  // The caller's 1 is stored as 0 and turned back on reading, so code that reads the context field
  // directly sees the inverse of the control.
  EXPECT_EQ(ks_si_set_solid_inside_test(c, 1), 0u);
  EXPECT_EQ(c->solid_inside_test, 0) << "the context keeps the opposite";
  EXPECT_EQ(get_control(KI_CTL_SHADING_SOLID_INSIDE_TEST).value.enumeration, 1u);

  _data e = get_control(KI_CTL_SHADING_TONE_FOREGROUND);
  e.value.enumeration = 1;
  ASSERT_EQ(set_control(KI_CTL_SHADING_TONE_FOREGROUND, e), 0u);
  EXPECT_EQ(ks_si_get_tone_foreground(c), 1u);
  ASSERT_EQ(set_control(KI_CTL_SHADING_FOREGROUND_SCALE, ki::data_double(0.25)), 0u);
  EXPECT_EQ(ks_si_get_foreground_scale(c), 0.25);
  // From here on the getters are checked against the values set earlier in this test, by either
  // route; num_impulses is still 1000 because 1001 was refused.
  EXPECT_EQ(ks_si_get_support_ray_trace(c), 0);
  EXPECT_EQ(ks_si_get_clamp_vertex_shade(c), 0);
  EXPECT_EQ(ks_si_get_clamp_vertex_max(c), 2.5);
  EXPECT_EQ(ks_si_get_background_scale(c), 0.5);
  EXPECT_EQ(ks_si_get_tone_background(c), 1u);
  EXPECT_EQ(ks_si_get_scan_sample_method(c), 3u);
  EXPECT_EQ(ks_si_get_auto_pixel_saturation(c), 0);
  EXPECT_EQ(ks_si_get_pixel_saturation_value(c).b, 4.0f);
  EXPECT_EQ(ks_si_get_num_impulses(c), 1000u);
  EXPECT_EQ(ks_si_get_tone_ignore_subimages(c), 1);
  EXPECT_EQ(ks_si_get_solid_inside_test(c), 1u);
}

// Both test prototypes use this one function, so its address cannot tell the pipeline shader from
// the vertex shader. The test therefore also compares shader data and prototypes.
KtStatus pipeline_shade(KtShaderProto *, void *, void *) { return 0; }

TEST_F(ShadingTest, PipelineControlsTakeShadersOfTheirClassOnly) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_PIPELINE, "test pipeline", pipeline_shade));
  ASSERT_TRUE(define(KI_SHADER_CLASS_VERTEX, "test vertex", pipeline_shade));
  KtShader *pipeline = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "test pipeline");
  KtShader *vertex = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "test vertex");
  ASSERT_TRUE(pipeline && vertex);
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = vertex;
  // Kept to show that the refused set leaves the earlier shader in place and does not clear the
  // control, as a badly typed colour would.
  KtShader *before = static_cast<KtShader *>(get_control(KI_CTL_SHADING_SHADING_PIPELINE).value.ptr);
  EXPECT_EQ(set_control(KI_CTL_SHADING_SHADING_PIPELINE, v), kBad);
  EXPECT_EQ(get_control(KI_CTL_SHADING_SHADING_PIPELINE).value.ptr, before);
  EXPECT_EQ(set_control(KI_CTL_SHADING_VERTEX_PIPELINE, v), 0u);
  v.value.ptr = pipeline;
  EXPECT_EQ(set_control(KI_CTL_SHADING_SHADING_PIPELINE, v), 0u);
  EXPECT_EQ(get_control(KI_CTL_SHADING_SHADING_PIPELINE).value.ptr, pipeline);
  EXPECT_EQ(get_control(KI_CTL_SHADING_VERTEX_PIPELINE).value.ptr, vertex);
  // The thread's globals run them: their full entries, data and prototypes.
  const KtShaderGlobals *g = context()->globals;
  // Setting the controls also filled the globals: slot 6 belongs to the shading pipeline and slot
  // 7 to the vertex pipeline. Code that changes a control without updating these slots would leave
  // the old shader's entry there.
  EXPECT_EQ(g->execute[6], ki::as_func(pipeline_shade));
  EXPECT_EQ(g->shader_data[6], KiShaderGetData(pipeline));
  EXPECT_EQ(g->prototypes[7], KsShaderPrototypeFromShader(vertex));
  KiShaderDestroy(pipeline);
  KiShaderDestroy(vertex);
}

// The context keeps the opposite of the switch: its word starts at 1 (inside_solid
// follows reverse) while the control reads 0.
TEST_F(ShadingTest, TheSolidInsideTestKeepsTheOppositeOfItsSwitch) {
  EXPECT_EQ(context()->solid_inside_test, 1);
  // The stored word is 1 only for a switch of 0. Any other number counts as on, so 5 is stored as
  // 0 and reads back as 1, not as 5.
  struct Case {
    KtNat32 set, stored, read;
  } cases[] = {{1, 0, 1}, {0, 1, 0}, {5, 0, 1}};
  for (const Case &c : cases) {
    _data v = ki::data_nat32(c.set);
    v.type = KI_TYPE_ENUM;
    EXPECT_EQ(set_control(KI_CTL_SHADING_SOLID_INSIDE_TEST, v), 0u) << c.set;
    EXPECT_EQ(static_cast<KtNat32>(context()->solid_inside_test), c.stored) << c.set;
    const _data r = get_control(KI_CTL_SHADING_SOLID_INSIDE_TEST);
    EXPECT_EQ(r.type, KI_TYPE_ENUM);
    EXPECT_EQ(r.value.enumeration, c.read) << c.set;
  }
}

}  // namespace
