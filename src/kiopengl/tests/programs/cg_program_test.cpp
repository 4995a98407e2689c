// The Cg back end against a recording stand-in for the Cg runtime, put in the context
// record's function table as the driver's lookup would put the real one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_draw.h"
#include "gl_program.h"
#include "gl_test.h"
#include "ki_diag_capture.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiopengl.h"

namespace {

using namespace kiopengl;

// One line per recorded call, in call order. The recorders are plain functions with no object to
// write to, so this state sits at file scope and outlives a test; SetUp empties it. Several tests
// compare the whole vector, so the wording and the order of the lines are part of what is checked.
std::vector<std::string> g_log;
// A handle is the address of an element here. A deque leaves existing elements in place when one
// is added at the end; a vector would move them as it grew and leave earlier handles dangling.
// Clearing it ends the life of each handle given out.
std::deque<std::string> g_handles;  // programs and parameters: the names they stand for
std::string g_failing_entry;
int g_error = 0;

const char *name_of(void *handle) { return static_cast<std::string *>(handle)->c_str(); }
// std::to_string writes six decimals and substr keeps four characters, so 0.25f becomes "0.250000"
// and then " 0.25" with its leading space. Digits are cut, not rounded, and a larger value keeps
// fewer decimals: 10 would read "10.0".
std::string floats(const float *f, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + std::to_string(f[i]).substr(0, 4);
  return s;
}

void enable_profile(int p) { g_log.push_back("enable " + std::to_string(p)); }
void disable_profile(int p) { g_log.push_back("disable " + std::to_string(p)); }
int latest_profile(int) { return 7000; }
// The line is logged before the failure check, so a creation that fails leaves a trace too. The
// options are read up to their null end, and a null list is accepted. A null or empty source adds
// " no text", which makes an exact comparison fail if a program is created without its source.
void *create_program(void *, int type, const char *source, int profile, const char *entry, const char **options) {
  std::string line = "create " + std::string(entry) + " " + std::to_string(profile) + " " + std::to_string(type);
  for (const char **o = options; o && *o; ++o) line += std::string(" ") + *o;
  g_log.push_back(line + (source && *source ? "" : " no text"));
  if (g_failing_entry == entry) {
    g_error = 1;
    return nullptr;
  }
  return &g_handles.emplace_back(entry == std::string("mainVertexShader") ? "V" : "F");
}
void load_program(void *p) { g_log.push_back(std::string("load ") + name_of(p)); }
void bind_program(void *p) { g_log.push_back(std::string("bind ") + name_of(p)); }
// Finds any name and makes a new handle at each call, so a parameter the program text lacks is not
// noticed here. The handle's text joins program and parameter: "Wrapped0Ks" looked up on F gives
// "F:Wrapped0Ks", which the setters then log.
void *named_parameter(void *p, const char *name) { return &g_handles.emplace_back(std::string(name_of(p)) + ":" + name); }
void set1(void *p, const float *f) { g_log.push_back(std::string("1f ") + name_of(p) + floats(f, 1)); }
void set3(void *p, const float *f) { g_log.push_back(std::string("3f ") + name_of(p) + floats(f, 3)); }
void set4(void *p, const float *f) { g_log.push_back(std::string("4f ") + name_of(p) + floats(f, 4)); }
// Index i is on the diagonal of a 4 by 4 matrix when i % 5 is 0, that is at 0, 5, 10 and 15. The
// comparison is exact, and since the identity is its own transpose the log says nothing of row or
// column order.
void matrix(void *p, const double *m) {
  bool identity = true;
  for (int i = 0; i < 16; ++i) identity = identity && m[i] == (i % 5 == 0 ? 1.0 : 0.0);
  g_log.push_back(std::string("matrix ") + name_of(p) + (identity ? " identity" : " other"));
}
void matrixf(void *p, const float *) { g_log.push_back(std::string("matrixf ") + name_of(p)); }
void texture(void *p, GLuint t) { g_log.push_back(std::string("texture ") + name_of(p) + " " + std::to_string(t)); }
void enable_texture(void *p) { g_log.push_back(std::string("enable texture ") + name_of(p)); }
void disable_texture(void *p) { g_log.push_back(std::string("disable texture ") + name_of(p)); }
// The text is kept in g_handles so that the returned pointer stays valid after the call, until the
// next SetUp.
const char *program_string(void *p, int kind) {
  return g_handles.emplace_back(std::string(name_of(p)) + " compiled " + std::to_string(kind)).c_str();
}
const char *listing(void *) { return "0(3) : error C0000: syntax error"; }
// Reading clears the code, so a second read gives 0. A caller that fetched the code twice would
// then report "No error." for a failed creation.
int get_error() {
  const int e = g_error;
  g_error = 0;
  return e;
}
const char *error_string(int e) { return e ? "The compile returned an error." : "No error."; }

class CgBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_handles.clear();
    g_failing_entry.clear();
    g_error = 0;
    // Pairs a slot of the function table with the recorder for it. KtFunc erases the signature, so
    // a recorder must have the parameters its caller casts back to; the compiler cannot check
    // that.
    const std::pair<int, KtFunc> table[] = {
        {2, KtFunc(enable_profile)},  {3, KtFunc(disable_profile)}, {5, KtFunc(latest_profile)},
        {6, KtFunc(create_program)},  {9, KtFunc(program_string)},  {10, KtFunc(load_program)},   {11, KtFunc(bind_program)},
        {12, KtFunc(named_parameter)}, {13, KtFunc(set1)},          {15, KtFunc(set3)},
        {16, KtFunc(set4)},           {17, KtFunc(matrixf)},        {22, KtFunc(matrix)},         {23, KtFunc(texture)},
        {25, KtFunc(enable_texture)}, {26, KtFunc(disable_texture)}, {28, KtFunc(listing)},
        {29, KtFunc(get_error)},      {30, KtFunc(error_string)}};
    for (const auto &[slot, f] : table) context_.cg[slot] = f;
    context_.cg_available = true;
    context_.cg_context = &context_;
    saved_ = vars()->current_gl_context;
    vars()->current_gl_context = &context_;
    program_.language = kLanguageCg;
    program_.vertex = gl_program_info_create();
    program_.fragment = gl_program_info_create();
    program_.fragment->features = program_.vertex->features = 0x1 | 0x2 | 0x20 | 0x10000 | 0x8000;
    program_.fragment->colour = &colour_;
    colour_.name = const_cast<char *>("Wrapped");
    colour_.source = "Co = Tint * Ks;";
    colour_.attributes = attributes_;
    colour_.attribute_count = 4;
    // The four cover the ways a value travels: Ks goes as one float, Tint as three, Map as a
    // texture, and Kd, which has the type and value of Ks but is flagged a literal, not at all.
    attributes_[0] = attribute("Ks", "Wrapped0Ks", kAttrFloat, KI_TYPE_FLOAT);
    attributes_[1] = attribute("Kd", "Wrapped0Kd", kAttrFloat, KI_TYPE_FLOAT);
    attributes_[1].flags |= kAttrLiteral;
    attributes_[2] = attribute("Tint", "Wrapped0Tint", kAttrFloat3, KI_TYPE_COLOUR);
    attributes_[3] = attribute("Map", "Wrapped0Map", kAttrSampler2D, KI_TYPE_POINTER);
    attributes_[3].flags |= kAttrTexture;
    attributes_[3].value.value.ptr = &map_;
    map_.name = 5;
    shadow_ = attribute("ShadowMatrix", "Spot0ShadowMatrix", kAttrFloat4x4, KI_TYPE_POINTER);
    shadow_.kind = kGlobalShadowMatrix;
    program_.vertex->shadow_matrices = &shadow_;
    program_.vertex->shadow_matrix_count = 1;
  }
  void TearDown() override {
    vars()->current_gl_context = saved_;
    program_.fragment->colour = nullptr;
    KsOpenGLProgramInfoDestroy(program_.vertex);
    KsOpenGLProgramInfoDestroy(program_.fragment);
  }
  // The three floats are written whatever the type; a caller that needs a pointer or an array sets
  // it afterwards. All three values are exact in binary, so the log shows them as 0.50, 0.25 and
  // 1.00.
  static GLProgramAttribute attribute(const char *uniform, const char *name, KtNat32 type, KtType value_type) {
    GLProgramAttribute a{};
    a.uniform_name = uniform;
    a.name = const_cast<char *>(name);
    a.type = type;
    a.value.type = value_type;
    a.value.value.floats[0] = 0.5f;
    a.value.value.floats[1] = 0.25f;
    a.value.value.floats[2] = 1.0f;
    return a;
  }
  // Back to before a compile: no programs, no texts.
  void forget_compile() {
    // The handles are only dropped, as g_handles owns what they point to, while the texts are
    // freed. Capacity, length and position go to 0 with the pointer, or the next build would count
    // on a buffer that is gone.
    program_.cg_vertex = program_.cg_fragment = nullptr;
    for (GLProgramInfo *half : {program_.vertex, program_.fragment}) {
      KiDeallocate(half->source);
      half->source = nullptr;
      half->capacity = half->length = half->position = 0;
    }
  }
  static bool logged(const std::string &line) {
    for (const std::string &l : g_log)
      if (l == line) return true;
    return false;
  }
  gltest::RendererKernel kernel_;
  GLContext context_{};
  GLContext *saved_ = nullptr;
  GLProgram program_{};
  GLProgramShader colour_{};
  GLProgramAttribute attributes_[4]{}, shadow_{};
  GLTextureMap map_{};
};

// Values the renderer supplies: the scene's environment map, and the identity for a
// shadow matrix whose light has no map.
TEST_F(CgBackEnd, RendererValuesComeFromTheEnvironmentAndTheLights) {
  GLProgramAttribute environment = attribute("EnvMap", "Mirror0EnvMap", kAttrSamplerCube, KI_TYPE_POINTER);
  environment.kind = kGlobalEnvironmentMap;
  environment.flags = kAttrTexture | kAttrGlobal;
  for (GLuint texture : {0u, 7u}) {
    program_environment().texture = texture;
    g_log.clear();
    EXPECT_EQ(KsOpenGLProgramSetAttribute(&g_handles.emplace_back("F"), &environment), 0u);
    EXPECT_EQ(g_log, std::vector<std::string>{"texture F:Mirror0EnvMap " + std::to_string(texture)});
  }
  program_environment() = ProgramEnvironment{};
  g_log.clear();
  EXPECT_EQ(KsOpenGLProgramSetAttribute(&g_handles.emplace_back("V"), &shadow_), 0u);
  EXPECT_EQ(g_log, std::vector<std::string>{"matrix V:Spot0ShadowMatrix identity"});
}

TEST_F(CgBackEnd, BothProgramsAreCreatedLoadedAndGivenTheirValues) {
  ASSERT_EQ(ks_gl_cg_compile(&program_), 0u);
  // Both programs are created before either is loaded, which is what lets a failed second creation
  // leave nothing loaded. The values go out while both profiles are enabled.
  const std::vector<std::string> expected = {
      "create mainVertexShader 6150 4112 -posinv", "create mainFragmentShader 7000 4112",
      "enable 6150", "load V", "bind V", "enable 7000", "load F", "bind F",
      "matrix V:Spot0ShadowMatrix identity",
      "1f F:Wrapped0Ks 0.50", "3f F:Wrapped0Tint 0.50 0.25 1.00", "texture F:Wrapped0Map 5",
      "disable 6150", "disable 7000"};
  EXPECT_EQ(g_log, expected);
  // Literals are compiled into the text, never sent.
  for (const std::string &l : g_log) EXPECT_EQ(l.find("Kd"), std::string::npos) << l;
  ASSERT_NE(program_.cg_vertex, nullptr);
  ASSERT_NE(program_.cg_fragment, nullptr);
  g_log.clear();
  EXPECT_EQ(KsOpenGLProgramEnableTexAttributes(program_.cg_fragment, &colour_), 0u);
  EXPECT_EQ(KsOpenGLProgramDisableTexAttributes(program_.cg_fragment, &colour_), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"enable texture F:Wrapped0Map", "disable texture F:Wrapped0Map"}));
}

TEST_F(CgBackEnd, AProgramThatDoesNotCompileIsReportedAndNothingIsLoaded) {
  for (const char *entry : {"mainFragmentShader", "mainVertexShader"}) {
    SCOPED_TRACE(entry);
    g_log.clear();
    g_failing_entry = entry;
    forget_compile();
    kitest::DiagnosticCapture capture;
    // The status is 2 whichever creation fails. With mainFragmentShader the V program already
    // exists at that point, and still it must not be loaded.
    EXPECT_EQ(ks_gl_cg_compile(&program_), 2u);
    const auto reports = capture.numbered(939);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, 0x20000000u);
    EXPECT_EQ(reports[0].strings, std::vector<std::string>{"The compile returned an error."});
    EXPECT_EQ(reports[1].strings, std::vector<std::string>{"0(3) : error C0000: syntax error"});
    EXPECT_FALSE(logged("load V"));
    EXPECT_FALSE(logged("load F"));
  }
}

// The compiled form of each program that was made is dumped, even when the other failed.
TEST_F(CgBackEnd, TheDebugFilesHoldTheCompiledFormOfEachProgramMade) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ki_cg_dump_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string prefix = (dir / "m").string();
  _data v = ki::data_string(prefix.c_str());
  ASSERT_EQ(KiControlSet(KI_CTL_GL_PROGRAM_DEBUG_PREFIX, &v), 0u);
  v = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_GL_PROGRAM_DEBUG, &v), 0u);
  // A file that cannot be opened reads as an empty string, so an expected "" below stands for a
  // dump that was not written.
  const auto read = [](const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const struct {
    const char *failing, *vertex, *fragment;
  } cases[] = {{"", "V compiled 4106", "F compiled 4106"},
               {"mainFragmentShader", "V compiled 4106", ""},
               {"mainVertexShader", "", "F compiled 4106"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failing);
    // Files of the round before would otherwise pass for this round's: the fragment dump of the
    // first case would still be there in the second, which expects none.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    g_failing_entry = c.failing;
    forget_compile();
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(ks_gl_cg_compile(&program_), *c.failing ? 2u : 0u);
    EXPECT_EQ(read(prefix + "_VERT_CG_ASM.txt"), c.vertex);
    EXPECT_EQ(read(prefix + "_FRAG_CG_ASM.txt"), c.fragment);
    EXPECT_NE(read(prefix + "_VERT_CG.txt").find("mainVertexShader"), std::string::npos);
  }
  v = ki::data_bool(0);
  KiControlSet(KI_CTL_GL_PROGRAM_DEBUG, &v);
  std::filesystem::remove_all(dir);
}

TEST_F(CgBackEnd, WithoutCgNothingIsCreated) {
  context_.cg_available = false;
  EXPECT_EQ(ks_gl_cg_compile(&program_), 2u);
  // Not every recorder logs: latest_profile, get_error and the ones that return texts do not. An
  // empty log therefore rules out creating, loading and setting, but not those lookups.
  EXPECT_TRUE(g_log.empty());
}

TEST_F(CgBackEnd, FloatArrayMatricesNeverReadPastTheirValue) {
  // Row after row from the array; what a short array lacks stays the identity's.
  const struct {
    // The first case has 18 values, and the two nines past the sixteenth must be ignored. The
    // second has six, one row and a half, and the rest comes from the identity. The single 2
    // replaces element 0 and gives "other", which shows that the array is read at all. The last
    // has count 0 and a null pointer.
    std::vector<float> values;
    const char *expected;
  } cases[] = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 9, 9}, "identity"},
               {{1, 0, 0, 0, 0, 1}, "identity"},
               {{2}, "other"},
               {{}, "identity"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.values.size());
    g_log.clear();
    // Exactly as long as the value: a read beyond it is caught by the sanitizers.
    std::vector<float> held(c.values);
    GLProgramAttribute a = attribute("Frame", "Wrapped0Frame", kAttrFloat4x4, KI_TYPE_FLOAT_ARRAY);
    a.value.value.array.count = static_cast<KtNat32>(held.size());
    a.value.value.array.elements = held.empty() ? nullptr : held.data();
    EXPECT_EQ(KsOpenGLProgramSetAttribute(&g_handles.emplace_back("F"), &a), 0u);
    EXPECT_EQ(g_log, std::vector<std::string>{std::string("matrix F:Wrapped0Frame ") + c.expected});
  }
}

TEST_F(CgBackEnd, PassesBindBothProgramsAndUploadOnlyWhatChanged) {
  ASSERT_EQ(ks_gl_cg_compile(&program_), 0u);
  _KtOpenGLProcRenContext render{};
  DrawState *draw = draw_state();
  ASSERT_NE(draw, nullptr);
  _KtOpenGLProcRenContext *saved_context = draw->context;
  draw->context = &render;
  GLProgram *programs[1] = {&program_};
  _KtOpenGLMaterial material{};
  material.programs = programs;
  material.program_count = 1;
  vars()->eye[0] = 2;
  vars()->settings.shadow_mode = 1;
  // Returns the lines of the begin call and checks those of the end call itself, since they are
  // the same for each of these passes: the texture first, then the two profiles.
  const auto pass = [&] {
    g_log.clear();
    EXPECT_EQ(ks_gl_cg_material_begin_pass(&material, 0, nullptr, nullptr), 0u);
    const std::vector<std::string> begun = g_log;
    g_log.clear();
    EXPECT_EQ(ks_gl_cg_material_end_pass(&material, 0), 0u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"disable texture F:Wrapped0Map", "disable 6150", "disable 7000"}));
    return begun;
  };
  const std::vector<std::string> per_pass = {
      "enable 6150", "bind V", "enable 7000", "bind F",
      "3f V:eyePosition 2.00 0.00 0.00", "3f F:eyePosition 2.00 0.00 0.00", "1f F:AreShadowsOn 1.00",
      "matrixf V:ViewMatrix", "matrixf V:InvViewMatrix", "4f F:PrimParams 0.00 0.00 0.00 0.00",
      "4f V:VertParams 0.00 0.00 0.00 0.00", "3f V:NoLocalTrans 1.00 1.00 1.00"};
  const std::vector<std::string> textures = {"enable texture F:Wrapped0Map"};
  const auto with = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = per_pass;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), textures.begin(), textures.end());
    return all;
  };
  // An edit of the colour uploads its part once; the pass after it sends only the pass's values.
  program_.dirty = 0x1;
  // The dirty bit makes the colour's values go out between the per-pass values and the enabling of
  // the texture. The begin call clears it, so the next pass is back to the bare list.
  EXPECT_EQ(pass(), with({"1f F:Wrapped0Ks 0.50", "3f F:Wrapped0Tint 0.50 0.25 1.00", "texture F:Wrapped0Map 5"}));
  EXPECT_EQ(program_.dirty, 0u);
  EXPECT_EQ(pass(), with({}));
  // A change of the lights uploads the shadow matrices again, once.
  ++light_change_count();
  EXPECT_EQ(pass(), with({"matrix V:Spot0ShadowMatrix identity"}));
  EXPECT_EQ(pass(), with({}));
  for (const std::string &l : g_log) EXPECT_EQ(l.find("Kd"), std::string::npos) << l;
  // A mirror seen in a mirror is drawn opaque.
  vars()->render_flags = 0x1;
  g_log.clear();
  EXPECT_EQ(ks_gl_cg_material_begin_pass(&material, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(logged("1f F:reflectorAlpha 1.00"));
  EXPECT_EQ(ks_gl_cg_material_end_pass(&material, 0), 0u);
  vars()->render_flags = 0;
  // A program with the environment map: a sphere map gives the fragment program the view
  // as well; the map is enabled for the pass and disabled after it.
  program_.fragment->features |= kFeatureEnvironment;
  // The environment's feature bit is set only after the compile, so the text was built without it.
  // That is enough here, because named_parameter finds any name.
  program_environment().texture = 7;
  for (KtNat32 layout : {1u, 2u}) {
    SCOPED_TRACE(layout);
    program_environment().layout = layout;
    g_log.clear();
    EXPECT_EQ(ks_gl_cg_material_begin_pass(&material, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(logged("matrixf F:ViewMatrix"), layout == 2);
    EXPECT_TRUE(logged("matrixf V:ViewMatrix"));
    EXPECT_TRUE(logged("texture F:EnvironmentMap 7"));
    EXPECT_TRUE(logged("enable texture F:EnvironmentMap"));
    EXPECT_TRUE(logged("matrixf F:EnvironmentOrien"));
    g_log.clear();
    EXPECT_EQ(ks_gl_cg_material_end_pass(&material, 0), 0u);
    EXPECT_TRUE(logged("disable texture F:EnvironmentMap"));
  }
  // These values do not belong to the fixture, so what this test changed in them is put back for
  // the tests after it.
  program_environment() = ProgramEnvironment{};
  light_change_count() = program_lights().refreshed = 0;
  vars()->eye[0] = 0;
  vars()->settings.shadow_mode = 0;
  draw->context = saved_context;
}

}  // namespace
