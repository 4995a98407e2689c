// The GPU program model: names of the parts, parsing a shader's uniforms into
// attributes, the shared real-time libraries, the literal check and destruction.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shader_calls.h"
#include "kimemman.h"

namespace {

using namespace kiopengl;

// Each test works on real shaders made through the kernel that this fixture holds, and on library
// records it puts in the module's cache by hand. Shaders made with make() belong to the fixture,
// while parts, names, lists and programs are given back by the test that asked for them.
class ProgramModel : public ::testing::Test {
 protected:
  // Runs while kernel_ still exists, since gtest calls it before the fixture's members are
  // destroyed. Parts keep a pointer to their shader, so tests destroy their parts before this
  // point.
  void TearDown() override {
    for (KtShader *s : shaders_) KiShaderDestroy(s);
  }
  // A failed creation returns null and is not recorded, so callers check the result and TearDown
  // sees only real shaders.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    if (s) shaders_.push_back(s);
    return s;
  }
  // Puts a library record in the module's cache as if it had been made before.
  void cache_library(const char *name) {
    auto *library = static_cast<GLProgramLibrary *>(KiAllocate(sizeof(GLProgramLibrary)));
    ASSERT_NE(library, nullptr);
    *library = GLProgramLibrary{};
    library->name = name;
    // Each record gets its own bit by order of caching: the first 0x10, the second 0x20, the third
    // 0x40. A test that checks flags therefore depends on the order of its cache_library calls.
    library->flags = 0x10u << cached_;
    ++cached_;
    ASSERT_EQ(cache_add_element(library_cache(), name, library), 0u);
  }
  static std::vector<std::string> names_of(const GLLibraryNode *list) {
    std::vector<std::string> out;
    for (; list; list = list->next) out.emplace_back(list->library->name);
    return out;
  }
  // Frees the nodes only. The library records they point to belong to the cache and may be shared
  // by other lists. The next pointer is read before its node goes.
  static void free_list(GLLibraryNode *list) {
    while (list) {
      GLLibraryNode *next = list->next;
      KiDeallocate(list);
      list = next;
    }
  }
  // Looks an attribute up by the shader's own uniform name, not by the longer name used in the
  // program. The result points into the part's array, so it is good only until the part is
  // destroyed; null means the uniform was not taken into the part.
  static const GLProgramAttribute *find(const GLProgramShader *part, const char *uniform) {
    for (KtNat32 i = 0; i < part->attribute_count; ++i)
      if (std::strcmp(part->attributes[i].uniform_name, uniform) == 0) return &part->attributes[i];
    return nullptr;
  }
  gltest::SceneKernel kernel_;
  std::vector<KtShader *> shaders_;
  // Starts at 0 for each test, because gtest builds a new fixture object every time.
  int cached_ = 0;
};

TEST_F(ProgramModel, PartNamesAreTheWordsCapitalisedWithTheClassSuffix) {
  const struct {
    KtNat32 class_id;
    const char *name;
    const char *expected;  // null: no name
  } cases[] = {
      {KI_SHADER_CLASS_REFLECTANCE, "plastic", "PlasticReflect"},
      {KI_SHADER_CLASS_COLOUR, "plain", "PlainColour"},
      {KI_SHADER_CLASS_TRANSPARENCY, "plain", "PlainTrans"},
      {KI_SHADER_CLASS_LIGHT, "distant", "DistantLight"},
      {KI_SHADER_CLASS_BACKGROUND, "plain", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = make(c.class_id, c.name);
    ASSERT_NE(s, nullptr);
    // The returned string is the caller's to free. A class without a suffix, here the background,
    // gives null even though the shader itself is valid.
    char *name = convert_shader_name(s);
    if (c.expected) {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, c.expected);
      KiDeallocate(name);
    } else {
      EXPECT_EQ(name, nullptr);
    }
  }
  EXPECT_EQ(convert_shader_name(nullptr), nullptr);
}

TEST_F(ProgramModel, AShaderParsesIntoAPartWithNamedTypedAttributes) {
  KtShader *plastic = make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_NE(plastic, nullptr);
  for (KtNat32 language : {kLanguageCg, kLanguageGLSL}) {
    SCOPED_TRACE(language);
    GLProgramShader *part = nullptr;
    // The index 1 goes into the attribute names between the part name and the uniform name, so
    // that "Params" becomes "PlasticReflect1Params". Two parts of the same shader in one program
    // are kept apart by it.
    ASSERT_EQ(KsOpenGLProgramParseShader(plastic, 1, language, &part), 0u);
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part->name, "PlasticReflect");
    EXPECT_EQ(part->index, 1u);
    EXPECT_EQ(part->shader, plastic);
    EXPECT_NE(part->source, nullptr);
    ASSERT_EQ(part->attribute_count, 3u);  // the software-only uniforms are left out
    const struct {
      const char *uniform, *name;
      KtNat32 type;
      KtType value_type;
    } expected[] = {{"Params", "PlasticReflect1Params", kAttrFloat4, KI_TYPE_HPOINT},
                    {"SpecExp", "PlasticReflect1SpecExp", kAttrFloat, KI_TYPE_FLOAT},
                    {"SpecularColour", "PlasticReflect1SpecularColour", kAttrFloat3, KI_TYPE_COLOUR}};
    for (const auto &e : expected) {
      const GLProgramAttribute *a = find(part, e.uniform);
      ASSERT_NE(a, nullptr) << e.uniform;
      EXPECT_STREQ(a->name, e.name);
      EXPECT_EQ(a->type, e.type) << e.uniform;
      EXPECT_EQ(a->value_type, e.value_type) << e.uniform;
      EXPECT_EQ(a->value.type, e.value_type) << e.uniform;
    }
    EXPECT_TRUE(find(part, "SpecExp")->flags & kAttrGlobal);
    // A re-parse refreshes the values in place.
    GLProgramAttribute *before = part->attributes;
    // The part's own count and array are handed back in. The same array address afterwards shows
    // that pointers to attributes held elsewhere survive a refresh.
    ASSERT_EQ(KsOpenGLProgramParseAttributes(plastic, part->name, part->index, KI_PARAM_TYPE_OPENGL2,
                                             &part->attribute_count, &part->attributes),
              0u);
    EXPECT_EQ(part->attributes, before);
    EXPECT_STREQ(find(part, "Params")->name, "PlasticReflect1Params");
    EXPECT_EQ(KsOpenGLProgramShaderDestroy(part), 0u);
  }
  // Starts as a non-null junk pointer, so the null found afterwards proves that the failing call
  // wrote it. Language 3 is neither of the two used above and is refused with 2.
  GLProgramShader *part = reinterpret_cast<GLProgramShader *>(1);
  EXPECT_EQ(KsOpenGLProgramParseShader(plastic, 0, 3, &part), 2u);
  EXPECT_EQ(part, nullptr);
}

TEST_F(ProgramModel, OnlyOneNoiseVariantIsKeptAndTheHighestWins) {
  // The order matters: "KSD inoise" comes second and so carries 0x20, the flag expected further
  // down.
  for (const char *name : {"KSD noise", "KSD inoise", "KSD snoise", "KSD extra"}) cache_library(name);
  const struct {
    std::vector<std::vector<const char *>> calls;  // each one a name list handed in
    std::vector<std::string> expected;             // the list, newest first
  } cases[] = {
      {{{"KSD snoise", "KSD noise"}}, {"KSD snoise"}},
      {{{"KSD noise"}, {"KSD snoise"}}, {"KSD snoise"}},
      {{{"KSD noise", "KSD extra", "KSD inoise"}}, {"KSD inoise", "KSD extra"}},
      {{{"KSD extra", "KSD extra"}, {"KSD extra"}}, {"KSD extra"}},
      {{{"KSD dump source"}}, {}},
      {{{"KSD not a library"}}, {}},
  };
  // In the third case "KSD noise" goes in, "KSD extra" is put before it, then "KSD inoise"
  // replaces the plain noise and takes the front, leaving inoise, extra. The first two cases show
  // that snoise wins whether it comes before or after noise. Repeated names add one node, and
  // names that give no library leave the list empty.
  for (const auto &c : cases) {
    GLLibraryNode *list = nullptr;
    for (const auto &names : c.calls) {
      std::vector<char *> v;
      for (const char *n : names) v.push_back(const_cast<char *>(n));
      // The name list has no count; the null entry ends it.
      v.push_back(nullptr);
      list = ks_gl_prog_add_libs(list, v.data());
    }
    EXPECT_EQ(names_of(list), c.expected) << c.calls.front().front();
    free_list(list);
  }
  // The variant setting chooses the noise a list asks for.
  vars()->settings.program_library_variant = 1;
  char noise[] = "KSD noise";
  char *names[] = {noise, nullptr};
  GLLibraryNode *list = ks_gl_prog_add_libs(nullptr, names);
  EXPECT_EQ(names_of(list), std::vector<std::string>{"KSD inoise"});
  // The flags come from the record chosen, not the one asked for: inoise was cached second, hence
  // 0x20.
  EXPECT_EQ(ks_gl_get_library_flags(list), 0x20u);
  free_list(list);
  // The setting lives in the module's shared variables, not in the fixture, so it is put back by
  // hand.
  vars()->settings.program_library_variant = 0;
  GLLibraryNode node{};
  // An unknown name with a good node gives 0x102; a known name without a node to fill gives 2.
  EXPECT_EQ(ks_gl_generate_library_info("KSD not a library", &node), 0x102u);
  EXPECT_EQ(ks_gl_generate_library_info("KSD noise", nullptr), 2u);
}

TEST_F(ProgramModel, ALiteralChangesOnlyBeyondTheTolerance) {
  KtShader *plastic = make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_NE(plastic, nullptr);
  GLProgramShader *part = nullptr;
  ASSERT_EQ(KsOpenGLProgramParseShader(plastic, 0, kLanguageGLSL, &part), 0u);
  ASSERT_NE(part, nullptr);
  const struct {
    const char *uniform;
    int component;
    KtFloat delta;
    bool changed;
  } cases[] = {
      {"SpecExp", 0, 0.0005f, false}, {"SpecExp", 0, 0.002f, true},        {"SpecExp", 0, -0.002f, true},
      {"SpecularColour", 2, 0.0005f, false}, {"SpecularColour", 2, 0.002f, true}, {"Params", 3, 0.002f, true},
  };
  // The shader is left alone and the part's stored value is moved, so the check compares the two.
  // A shift of 0.0005 is let pass and one of 0.002 is not, in either direction, and a change in
  // the last component of a colour or a point is enough.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.uniform) + " " + std::to_string(c.delta));
    auto *a = const_cast<GLProgramAttribute *>(find(part, c.uniform));
    ASSERT_NE(a, nullptr);
    const _data kept = a->value;
    a->flags |= kAttrLiteral;
    // The untouched value must count as unchanged first, otherwise the result after the shift
    // would prove nothing.
    EXPECT_FALSE(ks_gl_literal_changed(part));
    a->value.value.floats[c.component] += c.delta;
    EXPECT_EQ(ks_gl_literal_changed(part), c.changed);
    // Value and flag are restored because several rows use the same attribute, and a literal left
    // changed would decide the next row's answer.
    a->value = kept;
    a->flags &= ~kAttrLiteral;
  }
  // A value that cannot be read again counts as changed; a value that is not a literal never does.
  auto *a = const_cast<GLProgramAttribute *>(find(part, "SpecExp"));
  const KtNat32 index = a->uniform_index;
  // An index far past the shader's inputs makes the read fail. Without the literal flag that
  // failure does not matter, which shows that only flagged attributes are looked at.
  a->uniform_index = 1000;
  EXPECT_FALSE(ks_gl_literal_changed(part));
  a->flags |= kAttrLiteral;
  EXPECT_TRUE(ks_gl_literal_changed(part));
  a->uniform_index = index;
  EXPECT_EQ(KsOpenGLProgramShaderDestroy(part), 0u);
}

// A reflectance that samples the scene's environment through a global input.
constexpr auto kEnvironmentText = ki::shframe::hex("Co = vec3(1.0);\n");
// The extended field says which global input this is, and the parsed attribute must carry it as
// its kind. The array stands at namespace scope, so it outlives the test that registers it.
const ki::shframe::Param kEnvironmentInput[] = {
    {.source = ki::shframe::Source::uniform, .name = "EnvMap", .type = KI_TYPE_POINTER,
     .flags = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_EXTENDED,
     .extended = kGlobalEnvironmentMap}};

// The sampler of the environment input is the one the program binds: a cube for a
// cube map or none, one flat picture for the sphere, latitude-longitude and angular
// layouts.
TEST_F(ProgramModel, TheEnvironmentInputSamplesTheLayoutOfTheScenesEnvironment) {
  ASSERT_EQ(ki::shframe::register_shader({.name = "test environment sampler",
                                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                                          .version = 0x07070300u,
                                          .uniforms = kEnvironmentInput,
                                          .glsl = kEnvironmentText.c_str()}),
            0u);
  KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "test environment sampler");
  ASSERT_NE(s, nullptr);
  const struct {
    KtNat32 layout;
    KtNat32 type;
  } cases[] = {{0, kAttrSamplerCube}, {1, kAttrSamplerCube}, {2, kAttrSampler2D},
               {3, kAttrSampler2D},   {4, kAttrSampler2D},   {5, kAttrSamplerCube}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    // The layout has to be set before parsing, because the sampler type is settled when the
    // attribute is made. That is why every row parses a new part. Layouts 2, 3 and 4 are flat; 5,
    // past them, gives a cube like 0 and 1.
    program_environment().layout = c.layout;
    GLProgramShader *part = nullptr;
    ASSERT_EQ(KsOpenGLProgramParseShader(s, 0, kLanguageGLSL, &part), 0u);
    ASSERT_NE(part, nullptr);
    const GLProgramAttribute *a = find(part, "EnvMap");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, c.type);
    EXPECT_EQ(a->kind, kGlobalEnvironmentMap);
    EXPECT_EQ(KsOpenGLProgramShaderDestroy(part), 0u);
  }
  // The environment is shared by the module, so it goes back to its default state for later
  // parses.
  program_environment() = ProgramEnvironment{};
}

TEST_F(ProgramModel, AProgramStartsEmptyAndGoesWithEverythingItOwns) {
  // Allocated with KiAllocate rather than on the stack, since KsOpenGLProgramDestroy gives back
  // the record itself along with its contents.
  auto *program = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
  ASSERT_NE(program, nullptr);
  ASSERT_EQ(gl_program_initialise(program), 0u);
  EXPECT_EQ(program->language, 0u);
  EXPECT_EQ(program->cg_vertex_profile, kCgProfileUnknown);
  EXPECT_EQ(program->cg_fragment_profile, kCgProfileUnknown);
  EXPECT_EQ(program->dirty, kProgramAllDirty);
  ASSERT_NE(program->vertex, nullptr);
  ASSERT_NE(program->fragment, nullptr);
  KtShader *plastic = make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  // Parsed straight into the fragment half, which makes the part the program's to destroy. The
  // library nodes, source text and decal layer below are handed over the same way, so the test
  // frees none of them.
  ASSERT_EQ(KsOpenGLProgramParseShader(plastic, 0, kLanguageGLSL, &program->fragment->reflectance), 0u);
  cache_library("KSD extra");
  char extra[] = "KSD extra";
  char *names[] = {extra, nullptr};
  program->fragment->libraries = ks_gl_prog_add_libs(nullptr, names);
  program->fragment->source = static_cast<char *>(KiAllocate(16));
  program->decal_layer = static_cast<GLDecalLayer *>(KiAllocate(sizeof(GLDecalLayer)));
  program->decal_layer->material = nullptr;
  EXPECT_EQ(KsOpenGLProgramDestroy(program, 0), 0u);
  // The library record stays in the cache for the next program.
  EXPECT_NE(cache_find_element(library_cache(), "KSD extra"), nullptr);
  // Null is accepted by both calls and reported as success.
  EXPECT_EQ(gl_program_initialise(nullptr), 0u);
  EXPECT_EQ(KsOpenGLProgramDestroy(nullptr, 0), 0u);
}

// Kept at namespace scope because the callback is a plain function that receives only the
// program's pointer.
std::vector<void *> g_destroyed;
void record_destroy(void *program) { g_destroyed.push_back(program); }

TEST_F(ProgramModel, AResetDestroysCgProgramsInTheProgramsOwnContext) {
  // A context record of id 3 that offers Cg, its destroy call recorded.
  auto *record = static_cast<GLContext *>(KiAllocate(sizeof(GLContext)));
  ASSERT_NE(record, nullptr);
  // KiAllocate gives raw memory, so the record is constructed in place; the explicit destructor
  // call at the end pairs with this.
  new (record) GLContext;
  record->cg_available = true;
  record->cg[7] = reinterpret_cast<KtFunc>(record_destroy);
  Vars &v = *vars();
  v.gl_contexts[3] = record;
  GLContext *const before = v.current_gl_context;
  // Only the addresses of these serve as program handles. The recorder stores them and never reads
  // through them.
  int vertex = 0, fragment = 0;
  for (KtInt32 id : {3, -1}) {
    SCOPED_TRACE(id);
    g_destroyed.clear();
    GLProgram program{};
    ASSERT_EQ(gl_program_initialise(&program), 0u);
    program.cg_vertex = &vertex;
    program.cg_fragment = &fragment;
    EXPECT_EQ(gl_program_reset(&program, id), 0u);
    // Id 3 is the record's; an id below 1 takes the first slot, which has no record here.
    const std::vector<void *> expected = id == 3 ? std::vector<void *>{&vertex, &fragment} : std::vector<void *>{};
    // Comparing the lists also fixes the order, vertex before fragment. With id -1 nothing may be
    // recorded, as no context offers the destroy call.
    EXPECT_EQ(g_destroyed, expected);
    // The reset may work in another context, but the one that was current must be current again
    // when it returns.
    EXPECT_EQ(v.current_gl_context, before);
    EXPECT_EQ(program.vertex, nullptr);
    EXPECT_EQ(program.fragment, nullptr);
  }
  // The slot is emptied before the record is freed, so the module is not left with a pointer to
  // dead memory.
  v.gl_contexts[3] = nullptr;
  record->~GLContext();
  KiDeallocate(record);
}

TEST_F(ProgramModel, AHalfThatCannotBeMadeLeavesNoProgram) {
  GLProgram program{};
  // The first round fails the first allocation, so neither half is made. The second lets one half
  // through and fails the other, and the half already made must not stay in the program.
  for (int failing : {1, 2}) {
    ki::fault::arm(ki::fault::Site::allocate, failing);
    EXPECT_EQ(gl_program_initialise(&program), 0x40000006u) << failing;
    // Disarmed straight after the call, so that the checks and the next round start with
    // allocation working.
    ki::fault::disarm(ki::fault::Site::allocate);
    EXPECT_EQ(program.vertex, nullptr);
    EXPECT_EQ(program.fragment, nullptr);
  }
}

}  // namespace
