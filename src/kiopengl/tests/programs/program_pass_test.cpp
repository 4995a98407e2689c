// Materials drawn with GPU programs on Mesa: decal materials split into one program
// per layer, passes bound and set up over each other, edits turned into uploads or
// rebuilds, the debug files, and the GLSL override of a material's own code.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_draw.h"
#include "gl_material.h"
#include "gl_program.h"
#include "gl_test.h"
#include "ki_diag_capture.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "ki_fault.hpp"
#include "kimemman.h"
#include "kishclas.h"
#include "kishlite.h"
#include "program_fixture.h"

namespace {

using namespace kiopengl;

// The three texts pass through ki::shframe::hex at compile time and are handed to register_shader
// as c_str(). At namespace scope they live for the whole run, so the pointers stay good after the
// test that registered them has ended.
constexpr auto kVertexText = ki::shframe::hex("void main() { gl_Position = ftransform(); }");
// E is the uniform the override test follows: it sets the eye's x to 4 and reads back 4 in the
// first component and 1 in the fourth. Since the colour is taken from E, the linker can't drop it.
constexpr auto kPipelineText = ki::shframe::hex("uniform vec4 E;\nvoid main() { gl_FragColor = E; }");
// This text serves two tests: as a colour's code it makes a generated program fail to compile, and
// as a pipeline's code it makes the override refuse the material.
constexpr auto kBrokenText = ki::shframe::hex("void main() { this is not GLSL }");

// A test puts shaders into material_, has KsGLProgramConvert or the override fill gl_, and then
// draws through the function pointers left in gl_. Whatever the test leaves in the members is
// released by TearDown, so a test that stops at a failed ASSERT needs no cleanup of its own,
// except for materials and programs it holds in local variables and for fields of vars() it
// changed.
class ProgramPasses : public ::testing::Test {
 protected:
  // The function given to kernel_ installs both shader modules, which hold the prototypes the
  // tests name. A fatal assertion can't be used in a constructor, so the outcome is checked in
  // SetUp through start_status.
  ProgramPasses()
      : kernel_([] {
          KiInstallModule(KiEntryLiteShaders);
          KiInstallModule(KiEntryClassicShaders);
        }) {}
  void SetUp() override {
    OD_NEED_EGL();
    ASSERT_EQ(kernel_.start_status & KI_STATUS_FAIL, 0u);
    gltest::open_program_image(&image_);
    // The ASSERTs in open_program_image return from that helper alone. Without this check SetUp
    // would carry on to draw_state() with no current context.
    if (HasFatalFailure()) return;
    ASSERT_NE(draw_state(), nullptr);
    ASSERT_NE(draw_state()->context, nullptr);
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
  }
  // GoogleTest runs this after a failed SetUp or test body too, so it has to cope with members
  // that were not filled. The order matters: programs go first, then the lights, the override and
  // the material, then the shaders these refer to. The image closes last because the GL objects
  // need its context to be current while they are deleted.
  void TearDown() override {
    drop_programs();
    destroy_program_lights();
    KiShaderReferenceDestroy(lights_, 0);
    if (auto *o = static_cast<GLSLOverride *>(gl_.override_program)) gl_glsl_override_destroy(o);
    KiMaterialDestroy(material_);
    for (auto it = shaders_.rbegin(); it != shaders_.rend(); ++it) KiShaderDestroy(*it);
    // The environment and the light counters are reached through functions and outlive the
    // fixture. A layout left at 2, for example, would decide whether the next test's environment
    // program counts as valid.
    program_environment() = ProgramEnvironment{};
    light_change_count() = program_lights().refreshed = 0;
    ks_glsl_debug_uniforms_output_end();
    // The path is empty unless dump_to ran, and then there is no folder to remove.
    if (!dump_dir_.empty()) std::filesystem::remove_all(dump_dir_);
    gltest::close_program_image(image_);
  }
  // The array is destroyed program by program and then freed itself. Clearing the pointer and the
  // count lets this run again: the decal chain test calls it halfway and at its end, and TearDown
  // then finds a null array and does nothing.
  void drop_programs() {
    auto **programs = static_cast<GLProgram **>(gl_.programs);
    for (KtNat32 i = 0; programs && i < gl_.program_count; ++i) KsOpenGLProgramDestroy(programs[i], 0);
    if (programs) KiDeallocate(programs);
    gl_.programs = nullptr;
    gl_.program_count = 0;
  }
  // Shaders made first are destroyed last, after the decals that hold them.
  KtShader *make(KtNat32 class_id, const char *name) {
    // The check is an EXPECT because a function that returns a value can't use ASSERT. A null
    // result is reported but kept out of shaders_, so TearDown destroys real shaders alone.
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  static void put(KtShader *on, const char *name, KtShader *value) {
    // data_ptr wraps the address as a plain pointer, so the type is overwritten to mark the
    // argument as a shader. A failed ASSERT here leaves put and not the calling test, which goes
    // on with the argument unset.
    _data d = ki::data_ptr(value);
    d.type = KI_TYPE_SHADER;
    ASSERT_EQ(KiShaderSetArg(on, name, &d), 0u) << name;
  }
  // The index must be below gl_.program_count, as nothing is checked here. The pointer lasts until
  // the programs are dropped or converted again; a rebuild through KsOpenGLProgramIsValid happens
  // in place and keeps it good.
  GLProgram *program(KtNat32 i) { return static_cast<GLProgram **>(gl_.programs)[i]; }
  // A null layer gives a null shader, so a comparison with the expected shader fails with a
  // message instead of crashing the run.
  KtShader *shader_of(const GLDecalLayer *layer, KtNat32 class_id) {
    return layer ? KiMaterialGetShader(layer->material, class_id) : nullptr;
  }
  // The light shaders join shaders_ and the list grows in lights_, which leaves both to TearDown.
  // Call it before the conversion, so that the programs are built with these lights.
  void lights(std::vector<const char *> names) { gltest::make_program_lights(names, shaders_, &lights_); }
  // With one plain colour, one reflectance and no decal, the conversion gives a single program.
  // Tests that use program(0) alone rely on this.
  void plastic_material() {
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  }
  // A reflectance decal over a plastic base, drawn in two programs.
  void one_reflectance_decal() {
    KtShader *base = make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
    KtShader *over = make(KI_SHADER_CLASS_REFLECTANCE, "matte");
    KtShader *decal = make(KI_SHADER_CLASS_REFLECTANCE, "decal");
    put(decal, "decal reflectance", over);
    put(decal, "base reflectance", base);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    ASSERT_EQ(KiMaterialSetShader(material_, decal), 0u);
  }
  // The answer is 0 when no program is in use, which is how the tests see that end_pass has gone
  // back to fixed function.
  static GLint current_program() {
    GLint p = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
  }
  // A file that can't be opened reads as an empty string, so a search for expected text fails the
  // test without a separate check that the file exists.
  static std::string read(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The search moves on by one character after a match, so overlapping matches count too: "aa" is
  // found twice in "aaa". The uniform lines it is used for can't overlap, as they end in a line
  // break.
  static size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // The vertex text is the same working one in both uses, and the caller picks the pipeline text,
  // so a refusal can be put down to the pipeline. The text must already have gone through hex,
  // because it is passed on unchanged.
  void register_override_shaders(const char *pipeline_text) {
    namespace sf = ki::shframe;
    ASSERT_EQ(sf::register_shader({.name = "test glsl vertex", .class_id = KI_SHADER_CLASS_VERTEX,
                                   .version = KI_VERSION_RAVD56, .cg = "", .glsl = kVertexText.c_str()}),
              0u);
    ASSERT_EQ(sf::register_shader({.name = "test glsl pipeline", .class_id = KI_SHADER_CLASS_PIPELINE,
                                   .version = KI_VERSION_RAVD56, .cg = "", .glsl = pipeline_text}),
              0u);
  }
  // Turns the debug files on, into a folder of the test's own; answers their prefix.
  std::string dump_to(const char *stem) {
    // The process number in the folder name keeps two runs at the same time from writing into each
    // other's files.
    dump_dir_ = std::filesystem::temp_directory_path() / (stem + std::to_string(::getpid()));
    std::filesystem::create_directories(dump_dir_);
    // Files are named by adding to this prefix, so the vertex text ends up in "m_VERT_GLSL.txt"
    // inside the folder. The prefix is set before the debug switch, so that no file is written
    // under an earlier prefix.
    const std::string prefix = (dump_dir_ / "m").string();
    _data v = ki::data_string(prefix.c_str());
    EXPECT_EQ(KiControlSet(KI_CTL_GL_PROGRAM_DEBUG_PREFIX, &v), 0u);
    v = ki::data_bool(1);
    EXPECT_EQ(KiControlSet(KI_CTL_GL_PROGRAM_DEBUG, &v), 0u);
    return prefix;
  }
  KtImage *image_ = nullptr;
  // The kernel is a member, so it is destroyed with the fixture, after TearDown has given back the
  // material, the shaders and the image that were made under it.
  gltest::SceneKernel kernel_;
  KtMaterial *material_ = nullptr;
  // It starts as all zeros, which several tests depend on: they expect num_passes and begin_pass
  // to be null still when nothing was installed, and TearDown reads null as nothing to destroy.
  _KtOpenGLMaterial gl_{};
  std::vector<KtShader *> shaders_;
  KtShaderReference lights_ = nullptr;
  std::filesystem::path dump_dir_;
};

TEST_F(ProgramPasses, DecalChainsGiveOneProgramPerLayerInOrder) {
  // A reflectance chain of two decals: both decals, then the base, built in that order.
  KtShader *base = make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  KtShader *first_over = make(KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtShader *second_over = make(KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtShader *inner = make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  KtShader *outer = make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  put(inner, "decal reflectance", second_over);
  put(inner, "base reflectance", base);
  put(outer, "decal reflectance", first_over);
  put(outer, "base reflectance", inner);
  ASSERT_EQ(KiMaterialSetShader(material_, outer), 0u);
  // The texture space belongs to the material as a whole. It is set here so that the rebuild loop
  // below can check that every layer's own material receives it.
  KtShader *space = make(KI_SHADER_CLASS_TEXTURE_SPACE, "auto axis");
  ASSERT_EQ(KiMaterialSetTextureSpace(material_, space), 0u);
  // Language 3 builds no code and installs no passes, but keeps one program per layer;
  // converting again replaces the programs.
  EXPECT_EQ(KsGLProgramConvert(material_, &gl_, 3), 0u);
  // If the second conversion added to the first one's programs, the count below would be 6 and not
  // 3.
  EXPECT_EQ(KsGLProgramConvert(material_, &gl_, 3), 0u);
  ASSERT_EQ(gl_.program_count, 3u);
  EXPECT_EQ(gl_.num_passes, nullptr);
  EXPECT_EQ(gl_.begin_pass, nullptr);
  EXPECT_EQ(gl_.incomplete, 0);
  EXPECT_EQ(gl_.material, material_);
  // The base layer names the decal it is the base of. With outer = (first_over, inner) and inner =
  // (second_over, base), both second_over and base belong to inner, so inner stands here twice.
  const KtShader *decals[3] = {outer, inner, inner};
  // Shaders are compared by address. The first two layers are both "matte", so a check by
  // prototype name would not notice them changing places.
  const KtShader *reflectances[3] = {first_over, second_over, base};
  for (KtNat32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const GLProgram *p = program(i);
    ASSERT_NE(p->decal_layer, nullptr);
    EXPECT_EQ(p->decal_layer->decal, decals[i]);
    EXPECT_EQ(p->decal_layer->base, i == 2 ? 1u : 0u);
    EXPECT_EQ(shader_of(p->decal_layer, KI_SHADER_CLASS_REFLECTANCE), reflectances[i]);
    EXPECT_EQ(p->material, p->decal_layer->material);
    EXPECT_EQ(p->glsl_program, 0u);
    EXPECT_EQ(p->fragment->colour, nullptr);
  }
  // A decal layer's own defaults fill what its decal leaves out.
  EXPECT_TRUE(shader_is_type(shader_of(program(0)->decal_layer, KI_SHADER_CLASS_COLOUR), "plain"));
  // Rebuilt after an edit, every layer draws what it drew before.
  for (KtNat32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    GLProgram *p = program(i);
    p->dirty = kProgramRebuild;
    // Asking whether a marked program is valid also rebuilds it, so the answer 1 means that the
    // rebuild succeeded. The layer is then read again from p, since the rebuild may have replaced
    // it.
    EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
    ASSERT_NE(p->decal_layer, nullptr);
    EXPECT_EQ(shader_of(p->decal_layer, KI_SHADER_CLASS_REFLECTANCE), reflectances[i]);
    EXPECT_EQ(KiMaterialGetTextureSpace(p->decal_layer->material), space);
  }

  // A colour decal whose colour is a decal under a "wrapped square": one layer for the
  // inner decal, selected by the outer transparency, then the base.
  drop_programs();
  KtShader *paint = make(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader *under = make(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader *square = make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  KtShader *colour_inner = make(KI_SHADER_CLASS_COLOUR, "decal");
  KtShader *colour_outer = make(KI_SHADER_CLASS_COLOUR, "decal");
  put(colour_inner, "decal colour", paint);
  put(colour_outer, "decal colour", colour_inner);
  put(colour_outer, "decal transparency", square);
  put(colour_outer, "base colour", under);
  // material_ already carries the reflectance chain, so the colour decal gets a material of its
  // own. It is a local one that TearDown doesn't know of, and the test destroys it at the end.
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShader(m, colour_outer), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  EXPECT_EQ(KsGLProgramConvert(m, &gl_, 3), 0u);
  ASSERT_EQ(gl_.program_count, 2u);
  const GLDecalLayer *layer = program(0)->decal_layer;
  ASSERT_NE(layer, nullptr);
  // The two fields come from different levels of the chain: the decal is the inner one, which
  // supplies paint, while the selector is the transparency of the outer one, which says where the
  // inner decal shows.
  EXPECT_EQ(layer->decal, colour_inner);
  EXPECT_EQ(layer->selector, square);
  EXPECT_EQ(shader_of(layer, KI_SHADER_CLASS_COLOUR), paint);
  const GLDecalLayer *bottom = program(1)->decal_layer;
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(bottom->selector, nullptr);
  EXPECT_EQ(bottom->decal, colour_outer);
  EXPECT_EQ(shader_of(bottom, KI_SHADER_CLASS_COLOUR), under);
  // The material's reflectance is no decal, so both colour layers share this one instance. The
  // loop checks by address that a rebuild finds it again and doesn't make a new "plastic".
  KtShader *plastic = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  EXPECT_EQ(shader_of(layer, KI_SHADER_CLASS_REFLECTANCE), plastic);
  for (KtNat32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    program(i)->dirty = kProgramRebuild;
    EXPECT_EQ(KsOpenGLProgramIsValid(program(i)), 1);
    EXPECT_EQ(shader_of(program(i)->decal_layer, KI_SHADER_CLASS_REFLECTANCE), plastic);
  }
  EXPECT_EQ(shader_of(program(0)->decal_layer, KI_SHADER_CLASS_COLOUR), paint);
  // The programs must go before m, the material they were converted from. TearDown would be too
  // late for this, as m is gone by then.
  drop_programs();
  KiMaterialDestroy(m);
}

TEST_F(ProgramPasses, ALayerThatCannotBeMadeKeepsTheLayersBeforeIt) {
  KtShader *base = make(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  KtShader *decal = make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  // The "decal reflectance" argument is left unset on purpose, as is the "base colour" of the
  // colour decal further down. The split has to fill these gaps with shaders of its own, and still
  // gives two layers for each material.
  put(decal, "base reflectance", base);
  KtShader *paint = make(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader *colour_decal = make(KI_SHADER_CLASS_COLOUR, "decal");
  put(colour_decal, "decal colour", paint);
  KtMaterial *colours = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShader(colours, colour_decal), 0u);
  ASSERT_EQ(KiMaterialSetShader(material_, decal), 0u);
  using Split = KtGenericReference (*)(KtMaterial *, KtNat32 *, KtStatus *);
  const struct {
    const char *what;
    Split split;
    KtMaterial *material;
  } cases[] = {{"reflectance", KsGLParseProgReflectanceDecal, material_},
               {"colour", KsGLParseProgColourDecal, colours}};
  const auto destroy = [](KtGenericReference list) {
    KiGenericReferenceDestroy(list, [](void *l) { KsGLDecalMatDestroy(static_cast<GLDecalLayer *>(l)); });
  };
  using ki::fault::Site;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The number is far beyond the allocations a split makes, so nothing is refused in this first
    // run. It is there to count the calls, which gives the loop below its upper end.
    ki::fault::arm(Site::allocate, 1u << 30);
    KtNat32 count = 0;
    KtStatus status = 0;
    destroy(c.split(c.material, &count, &status));
    // The count includes any allocation made while the list is destroyed. An nth that falls past
    // the split leaves it whole, with a count of 2, and the status is then not examined.
    const std::uint64_t total = ki::fault::calls(Site::allocate);
    ki::fault::disarm(Site::allocate);
    ASSERT_EQ(count, 2u);
    ASSERT_EQ(status, 0u);
    // Every allocation of the split refused in turn: the list holds whole layers only,
    // as many as it says, and a missing one is reported.
    for (std::uint64_t nth = 1; nth <= total; ++nth) {
      SCOPED_TRACE(nth);
      ki::fault::arm(Site::allocate, nth);
      // The split must write the count even when it fails early. With 99 left in place, the
      // comparison with the number of walked nodes would fail.
      count = 99;
      status = 0;
      KtGenericReference list = c.split(c.material, &count, &status);
      // The refusal is lifted before the list is walked, so the checks and the destruction below
      // run with a working allocator.
      ki::fault::disarm(Site::allocate);
      // The handle is the last node of a ring.
      KtNat32 walked = 0;
      // The walk starts after the handle and ends once the handle itself was visited. For layers A
      // and B the handle is B: the walk sees A, then B, then stops with walked at 2. An empty list
      // gives 0. The bound on walked ends the loop when the ring holds more nodes than count says,
      // and the comparison below then fails.
      for (KtGenericReference n = list ? KiGenericReferenceGetNext(list) : nullptr; n && walked <= count;
           n = n == list ? nullptr : KiGenericReferenceGetNext(n), ++walked) {
        auto *layer = static_cast<GLDecalLayer *>(KiGenericReferenceGetItem(n));
        ASSERT_NE(layer, nullptr);
        EXPECT_NE(layer->material, nullptr);
      }
      EXPECT_EQ(walked, count);
      // Fewer than two layers means that an allocation was refused, and all the bits of 0x20000006
      // must then be set in the status. A full list may come with any status, since some refusals
      // cost no layer.
      if (count < 2) {
        EXPECT_EQ(status & 0x20000006u, 0x20000006u);
      }
      destroy(list);
    }
  }
  KiMaterialDestroy(colours);
}

TEST_F(ProgramPasses, LaterPassesDrawOverTheFirstWithoutDepthWrites) {
  lights({"distant"});
  one_reflectance_decal();
  vars()->eye[0] = 1, vars()->eye[1] = 2, vars()->eye[2] = 3;
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  ASSERT_EQ(gl_.program_count, 2u);
  ASSERT_EQ(gl_.num_passes, ks_gl_glsl_material_num_pass);
  EXPECT_EQ(gl_.num_passes(&gl_), 2u);
  for (KtNat32 pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // The value 7 is a marker that no pass would produce by itself. It must survive both halves of
    // pass 0 and become 0 at the end of pass 1, which shows which pass completes the material.
    gl_.incomplete = 7;
    ASSERT_NE(program(pass)->glsl_program, 0u);
    EXPECT_EQ(gl_.begin_pass(&gl_, pass, nullptr, nullptr), 0u);
    EXPECT_EQ(static_cast<GLuint>(current_program()), program(pass)->glsl_program);
    EXPECT_EQ(vars()->current_material_pass, &gl_);
    const GLuint object = program(pass)->glsl_program;
    GLfloat eye[3] = {};
    glGetUniformfv(object, glGetUniformLocation(object, "eyePosition"), eye);
    EXPECT_EQ(eye[0], 1.0f);
    EXPECT_EQ(eye[2], 3.0f);
    GLboolean depth_writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    GLfloat factor = 0, units = 0;
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    // Pass 0 writes depth with no offset. Pass 1 draws the same surface again, so it leaves the
    // depth alone and uses an offset of -1, -1, which moves its fragments slightly towards the
    // viewer and lets them pass the depth test against the first pass.
    EXPECT_EQ(depth_writes == GL_TRUE, pass == 0);
    EXPECT_EQ(glIsEnabled(GL_POLYGON_OFFSET_FILL) == GL_TRUE, pass == 1);
    if (pass == 1) {
      EXPECT_EQ(factor, -1.0f);
      EXPECT_EQ(units, -1.0f);
    }
    // end_pass has to undo the state begin_pass changed. Depth writes left off would also stop a
    // later glClear from clearing the depth buffer.
    EXPECT_EQ(gl_.end_pass(&gl_, pass), 0u);
    EXPECT_EQ(current_program(), 0);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    EXPECT_EQ(depth_writes, GL_TRUE);
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
    // Only the last pass completes the material.
    EXPECT_EQ(gl_.incomplete, pass == 1 ? 0 : 7);
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // vars() is shared by all tests in the process, and TearDown doesn't reset the eye. The debug
  // file test expects an eye of zeros in its output.
  vars()->eye[0] = vars()->eye[1] = vars()->eye[2] = 0;
}

TEST_F(ProgramPasses, EditsBecomeUploadsOrRebuilds) {
  plastic_material();
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  ASSERT_EQ(gl_.program_count, 1u);
  GLProgram *p = program(0);
  ASSERT_EQ(p->dirty, 0u);
  // A colour argument change of a colour made for the program (baked or replaced)
  // rebuilds; of the material's own colour it uploads its attributes.
  const struct {
    // The mask is what changed, and dirty is the upload mark it should leave. Mask 0x20, for
    // example, gives the mark 0x1 when the colour is the material's own and a rebuild when it was
    // generated. In rows that rebuild, the dirty column is not compared. The last row is a change
    // that concerns no part, so nothing is marked.
    KtBitfield mask;
    bool generated_colour;
    bool rebuild;
    KtBitfield dirty;
  } cases[] = {
      {0x20, false, false, 0x1}, {0x20, true, true, 0},  {0x400, false, false, 0x1}, {0x100, false, false, 0x8},
      {0x200, false, false, 0x4}, {0x1, false, true, 0}, {0x8, false, true, 0},      {0x1000000, false, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    p->dirty = 0;
    // The shader made here belongs to shaders_, while a program destroys what stands in generated.
    // The slot is therefore cleared at the end of the round, or the shader would be destroyed
    // twice.
    p->fragment->generated[0] = c.generated_colour ? make(KI_SHADER_CLASS_COLOUR, "plain") : nullptr;
    EXPECT_EQ(KsGLProgramInvalidate(p, c.mask), 0u);
    EXPECT_EQ((p->dirty & kProgramRebuild) != 0, c.rebuild);
    if (!c.rebuild) {
      EXPECT_EQ(p->dirty, c.dirty);
    }
    p->fragment->generated[0] = nullptr;
  }
  // A program marked for rebuild is built again in place before it draws.
  p->dirty = kProgramRebuild;
  // GL may give the new program the number of the deleted one. The check that the old object is
  // gone is made below only when the two numbers differ.
  const GLuint before = p->glsl_program;
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
  EXPECT_EQ(p->dirty, 0u);
  EXPECT_NE(p->glsl_program, 0u);
  EXPECT_EQ(p->material, material_);
  EXPECT_EQ(p->language, kLanguageGLSL);
  if (p->glsl_program != before) {
    EXPECT_FALSE(glIsProgram(before));
  }
  // A rebuild that fails leaves the program marked until one succeeds.
  p->dirty = kProgramRebuild;
  ki::fault::arm(ki::fault::Site::allocate, 1, true);
  // The answer 0 tells the caller not to draw with the program, and the mark that stays makes the
  // next call try again. That next call, with the allocator working, answers 1.
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 0);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_NE(p->dirty & kProgramRebuild, 0u);
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
  EXPECT_NE(p->glsl_program, 0u);
  EXPECT_EQ(p->dirty, 0u);
  // The pass after an upload mark re-parses the part and clears the marks.
  p->dirty = 0x8;
  // Unlike a rebuild, an upload mark is dealt with by begin_pass, which is the point where the
  // program is in use and can take uniform values.
  EXPECT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(p->dirty, 0u);
  EXPECT_EQ(gl_.end_pass(&gl_, 0), 0u);
  // Lights made again make every program stale.
  ++program_lights().stamp;
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 0);
  --program_lights().stamp;
  EXPECT_EQ(KsOpenGLProgramIsValid(nullptr), 0);
}

// Before an upload a part that draws a shader made for it hands that shader the
// coordinate scales of the material's shader it stands for; one without such scales
// is left as it is, with no error raised.
TEST_F(ProgramPasses, AShaderMadeForAPartTakesTheScalesOfTheShaderItStandsFor) {
  plastic_material();
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  ASSERT_EQ(gl_.program_count, 1u);
  GLProgram *p = program(0);
  GLProgramInfo *f = p->fragment;
  ASSERT_TRUE(f->colour && f->reflectance);
  // The test swaps other shaders into these parts. The original ones are kept so that they can be
  // put back before the program is destroyed.
  KtShader *const colour_part = f->colour->shader, *const reflectance_part = f->reflectance->shader;
  // The material's colour now a picture of scale 2 over the unit square.
  KtShader *picture = make(KI_SHADER_CLASS_COLOUR, "wrapped image");
  const _data two = ki::data_float(2);
  ASSERT_EQ(KiShaderSetArg(picture, "scale", &two), 0u);
  ASSERT_EQ(KiMaterialSetShader(material_, picture), 0u);
  // The program owns the shaders made for its parts.
  KtShader *scaled = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "layout");
  KtShader *plastic = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "plastic");
  ASSERT_TRUE(scaled && plastic);
  // Both scales start at 1, a value the hand-over can't produce from a picture of scale 2. Reading
  // 2 at the end thus proves that begin_pass wrote them.
  const _data one = ki::data_float(1);
  ASSERT_EQ(KiShaderSetArg(scaled, "s scale", &one), 0u);
  ASSERT_EQ(KiShaderSetArg(scaled, "t scale", &one), 0u);
  // Slot 0 goes with the colour part and slot 4 with the reflectance part. The slot and the part's
  // shader have to be the same pointer for the part to count as drawing a generated shader.
  f->generated[0] = f->colour->shader = scaled;
  f->generated[4] = f->reflectance->shader = plastic;
  const GLProgramAttribute *const colour_records = f->colour->attributes;
  const KtNat32 colour_count = f->colour->attribute_count;
  ASSERT_NE(colour_records, nullptr);
  {
    kitest::DiagnosticCapture capture;
    // Mark 0x8 reaches the reflectance part, whose "plastic" has no scale arguments. The capture
    // proves that this is skipped quietly, without an error about a missing argument.
    p->dirty = 0x8;
    EXPECT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(gl_.end_pass(&gl_, 0), 0u);
    EXPECT_TRUE(capture.all().empty()) << capture.all().front().text;
  }
  EXPECT_EQ(f->reflectance->shader, plastic) << "a part keeps the shader made for it";
  p->dirty = 0x1;
  EXPECT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(gl_.end_pass(&gl_, 0), 0u);
  EXPECT_EQ(f->colour->shader, scaled);
  // The stand-in has no uniforms of its own: the part keeps the records it was built with.
  EXPECT_EQ(f->colour->attributes, colour_records);
  EXPECT_EQ(f->colour->attribute_count, colour_count);
  _data value = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(scaled, "s scale", &value), 0u);
  EXPECT_FLOAT_EQ(value.value.flt, 2) << "1 / (1 / (1 - 0) / 2)";
  ASSERT_EQ(KiShaderGetArg(scaled, "t scale", &value), 0u);
  EXPECT_FLOAT_EQ(value.value.flt, 2);
  f->colour->shader = colour_part;
  f->reflectance->shader = reflectance_part;
}

TEST_F(ProgramPasses, AnEnvironmentProgramIsValidOnlyForItsLayout) {
  plastic_material();
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, 3), 0u);
  GLProgram *p = program(0);
  // Language 3 builds no code, so the test writes by hand what a build would have recorded: that
  // the program reads the environment, and that it was built for layout 1.
  p->fragment->features |= kFeatureEnvironment;
  p->fragment->replacements |= built_layout_bit(1);
  const struct {
    KtNat32 layout;
    KtInt32 valid;
  } cases[] = {{1, 1}, {2, 0}, {3, 0}, {4, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    program_environment().layout = c.layout;
    EXPECT_EQ(KsOpenGLProgramIsValid(p), c.valid);
  }
  // Without the environment map the layout does not matter.
  p->fragment->features &= ~kFeatureEnvironment;
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
}

// While a primitive only marks the stencil (or is a mirror seen in a mirror) the texts
// write the reflector's alpha; a program built under the other value is built again.
TEST_F(ProgramPasses, TheReflectorBitRebuildsProgramsWithItsAlpha) {
  plastic_material();
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  GLProgram *p = program(0);
  ASSERT_NE(p->glsl_program, 0u);
  // The program is read from p at each call, since the rebuilds below replace it. A location of -1
  // means that the linked text doesn't use the uniform.
  const auto alpha_location = [&] { return glGetUniformLocation(p->glsl_program, "reflectorAlpha"); };
  EXPECT_EQ(alpha_location(), -1);
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
  // The three rounds cover switching on, switching off and switching on again, so each round
  // differs from the state the program was last built under and must rebuild it.
  for (const bool on : {true, false, true}) {
    SCOPED_TRACE(on);
    const GLuint before = p->glsl_program;
    // The off round sets 0x4 and not 0, which shows that bit 0x1 is what counts and that another
    // flag doesn't stand in for it.
    vars()->render_flags = on ? 0x1 : 0x4;
    EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
    EXPECT_NE(p->glsl_program, 0u);
    EXPECT_FALSE(glIsProgram(before));
    EXPECT_EQ(alpha_location() != -1, on);
    EXPECT_EQ(p->dirty, 0u);
    // The same bit again keeps the program.
    const GLuint built = p->glsl_program;
    EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
    EXPECT_EQ(p->glsl_program, built);
  }
  // The texts of both languages, with and without a transparency that sets the alpha.
  const struct {
    KtBitfield features;
    bool bit;
    const char *glsl_output, *cg_output;
    // The declaration follows the reflector bit and not the output line. In the third case the
    // uniform is declared although a transparency (0x40) provides the alpha through Alpha.
    bool declared;
  } cases[] = {{0, true, "gl_FragColor = vec4(Co, reflectorAlpha);", "Colour.a   = reflectorAlpha;", true},
               {0, false, "gl_FragColor = vec4(Co, 1.0);", "Colour.a   = 1.0;", false},
               {0x40, true, "gl_FragColor = vec4(Co, Alpha);", "Colour.a   = Alpha;", true},
               {0x100, false, "gl_FragColor = vec4(Co, Alpha);", "Colour.a   = Alpha;", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.features) + (c.bit ? " on" : " off"));
    vars()->render_flags = c.bit ? 0x1 : 0;
    for (KtNat32 language : {kLanguageGLSL, kLanguageCg}) {
      // These programs are parsed and turned into text but not compiled, so the Cg text can be
      // checked without a Cg runtime. They aren't held by gl_, which is why each one is destroyed
      // inside the loop.
      auto *q = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
      ASSERT_EQ(gl_program_initialise(q), 0u);
      q->language = language;
      ASSERT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, q), 0u);
      // The features are added after the parse has set its own and before the text is built from
      // them. Added later, they would have no effect on the source.
      q->fragment->features |= c.features;
      ASSERT_EQ(language == kLanguageGLSL ? ks_gl_program_glsl_source_build(q) : gl_program_source_build(q), 0u);
      const std::string f(q->fragment->source, q->fragment->length);
      EXPECT_NE(f.find(language == kLanguageGLSL ? c.glsl_output : c.cg_output), std::string::npos) << f;
      EXPECT_EQ(f.find("uniform float   reflectorAlpha") != std::string::npos, c.declared) << f;
      KsOpenGLProgramDestroy(q, 0);
    }
  }
  vars()->render_flags = 0;
}

// A mirror seen in a mirror is drawn by its program with the reflector's alpha, which
// the pass sets to 1, as opaque as the mirror is drawn without programs: an alpha
// test that keeps what is more than half covered keeps it.
TEST_F(ProgramPasses, AMirrorInAMirrorIsDrawnOpaque) {
  plastic_material();
  // The flag is set before the conversion, so the first build already declares reflectorAlpha and
  // no rebuild is needed. It is shared state and is cleared at the end.
  vars()->render_flags = 0x1;
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  GLProgram *p = program(0);
  const GLint location = glGetUniformLocation(p->glsl_program, "reflectorAlpha");
  ASSERT_NE(location, -1);
  // The background is pure blue with an alpha of 0, so a mirror whose fragments the alpha test
  // rejects leaves 255 in the blue channel.
  glClearColor(0, 0, 1, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDisable(GL_DEPTH_TEST);
  // With both matrices at identity, the quad from -1 to 1 fills the whole clip space, so the pixel
  // read at (2, 2) lies well inside it.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  ASSERT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
  GLfloat alpha = -1;
  glGetUniformfv(p->glsl_program, location, &alpha);
  EXPECT_EQ(alpha, 1.0f);
  glEnable(GL_ALPHA_TEST);
  // An alpha of 1 is greater than 0.5 and is kept. An alpha of 0 would be dropped, and the pixel
  // would stay blue.
  glAlphaFunc(GL_GREATER, 0.5f);
  glBegin(GL_QUADS);
  glNormal3f(0, 0, 1);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  glDisable(GL_ALPHA_TEST);
  ASSERT_EQ(gl_.end_pass(&gl_, 0), 0u);
  // The buffer starts as the background colour, so a read that fails leaves 255 and the test fails
  // with it.
  GLubyte rgb[3] = {0, 0, 255};
  glReadPixels(2, 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  EXPECT_LT(rgb[2], 200) << "the mirror (unlit, so dark) is drawn over the blue";
  vars()->render_flags = 0;
}

// A program built again in place keeps the environment layout it was built for.
TEST_F(ProgramPasses, AnEnvironmentProgramBuiltAgainStaysValidForItsLayout) {
  // A reflectance whose code reads the environment.
  ki::shframe::Flags flags = ki::shframe::flags_with(0, 0);
  // Entry 7 of the flags becomes the part's features, as the check of fragment->features after the
  // conversion confirms. Without it the program would not depend on the environment layout at all.
  flags[7] = kFeatureEnvironment;
  static constexpr auto kMirrorText = ki::shframe::hex("Co = textureCube(EnvironmentMap, vec3(1.0)).rgb;");
  ASSERT_EQ(ki::shframe::register_shader({.name = "test environment mirror", .class_id = KI_SHADER_CLASS_REFLECTANCE,
                                          .version = KI_VERSION_RAVD56, .flags = flags, .cg = "",
                                          .glsl = kMirrorText.c_str()}),
            0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "test environment mirror"), 0u);
  // The layout must be chosen before the conversion, because the program records the one it was
  // built for.
  program_environment().layout = 1;
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  GLProgram *p = program(0);
  ASSERT_NE(p->fragment->features & kFeatureEnvironment, 0u) << "the reflectance reads the environment";
  EXPECT_NE(p->glsl_program, 0u);
  p->dirty = kProgramRebuild;
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
  EXPECT_NE(p->glsl_program, 0u);
  // The first call did the rebuild. This second one finds no mark and compares the layout alone,
  // so it would answer 0 if the rebuild had lost the recorded layout.
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 1);
  program_environment().layout = 2;
  EXPECT_EQ(KsOpenGLProgramIsValid(p), 0);
}

TEST_F(ProgramPasses, TheDebugFilesHoldTheTextsAndTheFirstPassOnly) {
  // The files are switched on before the conversion, since the texts and the first uniform values
  // are written while the program is compiled.
  const std::string prefix = dump_to("ki_program_dump_");
  _data v = ki::data_none();
  lights({"distant"});
  plastic_material();
  ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
  // Both rounds draw pass 0 of the same program. The second must add nothing, which is why the
  // uniform lines below are expected exactly once.
  for (KtNat32 pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(gl_.end_pass(&gl_, 0), 0u);
  }
  // The output is switched off before the files are read, so that nothing more is added to them.
  v = ki::data_bool(0);
  KiControlSet(KI_CTL_GL_PROGRAM_DEBUG, &v);
  const std::string vertex = read(prefix + "_VERT_GLSL.txt"), fragment = read(prefix + "_FRAG_GLSL.txt");
  EXPECT_NE(vertex.find("void main"), std::string::npos);
  EXPECT_NE(fragment.find("gl_FragColor"), std::string::npos);
  // The files named for Cg receive the same GLSL texts, so the two names can be compared directly.
  EXPECT_EQ(read(prefix + "_VERT_CG.txt"), vertex);
  EXPECT_EQ(read(prefix + "_FRAG_CG.txt"), fragment);
  const std::string uniforms = read(prefix + "_UNIFORMS_GLSL.txt");
  // The compile's values, then those of the first pass alone.
  EXPECT_NE(uniforms.find("GLfloat PlasticReflect0Params[4] = { "), std::string::npos);
  EXPECT_EQ(count_of(uniforms, "GLfloat eyePosition[3] = { 0.000000, 0.000000, 0.000000 };\n"), 1u);
  EXPECT_EQ(count_of(uniforms, "GLfloat AreShadowsOn[1] = { 0.000000 };\n"), 1u);
  // Mesa compiles these without a log, so no log file is made.
  EXPECT_FALSE(std::filesystem::exists(prefix + "_VCOMPILE_GLSL.txt"));
}

// A program whose fragment text does not compile is still linked, so that the debug
// files hold the link's log beside the compiler's; the build answers 0x102.
TEST_F(ProgramPasses, AProgramThatDoesNotCompileIsLinkedForItsLog) {
  const std::string prefix = dump_to("ki_program_link_");
  _data v = ki::data_none();
  // The broken code replaces the colour "plain" that plastic_material sets below. The reflectance
  // stays a working one, so the fragment text fails because of the colour alone.
  ASSERT_EQ(ki::shframe::register_shader({.name = "test broken colour", .class_id = KI_SHADER_CLASS_COLOUR,
                                          .version = KI_VERSION_RAVD56, .cg = "", .glsl = kBrokenText.c_str()}),
            0u);
  plastic_material();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "test broken colour"), 0u);
  // The program is built directly and not through KsGLProgramConvert, so that the status of the
  // build itself can be checked. gl_ doesn't hold it, and the test destroys it.
  auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(gl_program_initialise(p), 0u);
  p->language = kLanguageGLSL;
  EXPECT_EQ(KsGLProgramBuild(p, material_, nullptr, nullptr, nullptr), 0x102u);
  // The failed program is linked for its log but must not stay behind: an object number other than
  // 0 would look like a program that can be drawn.
  EXPECT_EQ(p->glsl_program, 0u);
  KsOpenGLProgramDestroy(p, 0);
  v = ki::data_bool(0);
  KiControlSet(KI_CTL_GL_PROGRAM_DEBUG, &v);
  EXPECT_NE(read(prefix + "_FCOMPILE_GLSL.txt").find("--- Fragment Compilation Log ---\n"), std::string::npos);
  EXPECT_NE(read(prefix + "_COMPILE_GLSL.txt").find("--- Compiler Log ---\n"), std::string::npos);
}

TEST_F(ProgramPasses, TheOverrideDrawsTheMaterialsOwnCode) {
  register_override_shaders(kPipelineText.c_str());
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_VERTEX, "test glsl vertex"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_PIPELINE, "test glsl pipeline"), 0u);
  for (int round = 0; round < 2; ++round) {
    // A second override replaces the first.
    SCOPED_TRACE(round);
    // The second round runs on a record that already holds an override. TearDown destroys the one
    // found in gl_.override_program, so the call has to dispose of the earlier one itself.
    EXPECT_EQ(ks_gl_glsl_material_override(material_, &gl_), 0u);
    auto *o = static_cast<GLSLOverride *>(gl_.override_program);
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(glIsProgram(o->program));
    // The shader objects are not kept once the program is linked. The program object alone is
    // needed for drawing.
    EXPECT_EQ(o->vertex, 0u);
    EXPECT_EQ(o->fragment, 0u);
    ASSERT_EQ(gl_.num_passes, gl_glsl_override_num_pass);
    EXPECT_EQ(gl_.num_passes(&gl_), 1u);
    EXPECT_EQ(gl_.layer_count, 1);
  }
  auto *o = static_cast<GLSLOverride *>(gl_.override_program);
  // If E had not been found in the linked program, the location would be -1 and the query below
  // would raise a GL error.
  ASSERT_NE(o->eye_location, -1);
  vars()->eye[0] = 4;
  EXPECT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(static_cast<GLuint>(current_program()), o->program);
  GLfloat e[4] = {};
  glGetUniformfv(o->program, o->eye_location, e);
  // The eye is passed as a point: x is the 4 set above, and the fourth component, which
  // vars()->eye has no value for, is 1.
  EXPECT_EQ(e[0], 4.0f);
  EXPECT_EQ(e[3], 1.0f);
  EXPECT_EQ(gl_.end_pass(&gl_, 0), 0u);
  EXPECT_EQ(current_program(), 0);
  vars()->eye[0] = 0;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramPasses, AMaterialWhoseCodeCannotBeUsedIsNotOverridden) {
  register_override_shaders(kBrokenText.c_str());
  // A pipeline named "none" is never taken for its code, whatever it carries.
  ASSERT_EQ(ki::shframe::register_shader({.name = "none", .class_id = KI_SHADER_CLASS_PIPELINE,
                                          .version = KI_VERSION_RAVD56, .cg = "", .glsl = kPipelineText.c_str()}),
            0u);
  const struct {
    const char *pipeline;
    KtStatus status;
  } cases[] = {{"none", 0x100}, {"default", 0x100}, {"test glsl pipeline", 0x100}};
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_VERTEX, "test glsl vertex"), 0u);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pipeline);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_PIPELINE, c.pipeline), 0u);
    // A new capture for each case makes the expected single report 1380 belong to that case and
    // not to an earlier one.
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(ks_gl_glsl_material_override(material_, &gl_), c.status);
    const auto reports = capture.numbered(1380);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, c.status);
    // A refused override must leave the record untouched. A pass function installed without a
    // program behind it would be called at the next draw.
    EXPECT_EQ(gl_.override_program, nullptr);
    EXPECT_EQ(gl_.num_passes, nullptr);
    EXPECT_EQ(gl_.begin_pass, nullptr);
  }
  EXPECT_EQ(ks_gl_glsl_material_override(material_, nullptr), 2u);
}

TEST_F(ProgramPasses, TheEnvironmentMapIsBoundByItsLayout) {
  const struct {
    KtNat32 layout;
    const char *sampler, *lookup;
    GLenum target, binding;
  } cases[] = {{1, "samplerCube", "textureCube(EnvironmentMap, vec3(1.0))", GL_TEXTURE_CUBE_MAP,
                GL_TEXTURE_BINDING_CUBE_MAP},
               {2, "sampler2D", "texture2D(EnvironmentMap, vec2(0.5))", GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
               {3, "sampler2D", "texture2D(EnvironmentMap, vec2(0.5))", GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D}};
  // The extension table loads an extension's entry points when it is first asked for.
  ASSERT_TRUE(glsl_usable());
  ASSERT_TRUE(multitexture());
  // Element 12 of a column-major matrix is the x translation, the first entry of the fourth
  // column. The shader reads that column as ViewMatrix[3].
  vars()->modelview[12] = 5;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    // The text multiplies by both matrices so that the linker keeps them as active uniforms.
    // Unused ones would have no location, and the values could not be read back.
    const std::string text = std::string("uniform ") + c.sampler +
                             " EnvironmentMap;\nuniform mat4 ViewMatrix;\nuniform mat4 EnvironmentOrien;\n"
                             "void main() { gl_FragColor = " + c.lookup + " * ViewMatrix[3] * EnvironmentOrien[0]; }";
    const char *source = text.c_str();
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    const GLuint object = glCreateProgram();
    glAttachShader(object, shader);
    glLinkProgram(object);
    GLint linked = 0;
    glGetProgramiv(object, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(c.target, texture);
    ProgramEnvironment &e = program_environment();
    e.texture = texture;
    e.layout = c.layout;
    e.orientation[0] = 2;
    glUseProgram(object);
    // Starting at 3 shows that the map goes to the first free unit it is told of and not to a
    // fixed one. The counter comes back as 4, the next free unit.
    KtNat32 unit = 3;
    EXPECT_EQ(glsl_bind_environment_map(object, &unit), 0u);
    EXPECT_EQ(unit, 4u);
    glActiveTexture(GL_TEXTURE3);
    GLint bound = 0;
    glGetIntegerv(c.binding, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), texture);
    GLint sampler_unit = -1;
    glGetUniformiv(object, glGetUniformLocation(object, "EnvironmentMap"), &sampler_unit);
    EXPECT_EQ(sampler_unit, 3);
    GLfloat view[16] = {}, orientation[16] = {};
    glGetUniformfv(object, glGetUniformLocation(object, "ViewMatrix"), view);
    glGetUniformfv(object, glGetUniformLocation(object, "EnvironmentOrien"), orientation);
    // Only the sphere map reads the view.
    EXPECT_EQ(view[12], c.layout == 2 ? 5.0f : 0.0f);
    EXPECT_EQ(orientation[0], 2.0f);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &texture);
    glDeleteProgram(object);
    glDeleteShader(shader);
  }
  // The modelview matrix is shared state that TearDown doesn't reset, so the translation is taken
  // out again here.
  vars()->modelview[12] = 0;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramPasses, SamplersTakeUnitsInOrderAndUnbuiltOnesTheDummy) {
  ASSERT_TRUE(glsl_usable());
  ASSERT_TRUE(multitexture());
  const char *source = "uniform sampler2D A;\nuniform sampler2D C;\n"
                       "void main() { gl_FragColor = texture2D(A, vec2(0.5)) + texture2D(C, vec2(0.5)); }";
  const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  const GLuint object = glCreateProgram();
  glAttachShader(object, shader);
  glLinkProgram(object);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // The map lives on the stack, and so do the attribute records. They are passed to the binding
  // call directly and never attached to a program that would free them.
  GLTextureMap map{};
  map.name = texture;
  // B is not in the linked program: it takes no unit, so C gets the one after A's.
  GLProgramAttribute attributes[3]{};
  const char *names[3] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    attributes[i].name = const_cast<char *>(names[i]);
    attributes[i].type = kAttrSampler2D;
    attributes[i].flags = kAttrTexture;
    attributes[i].value.type = KI_TYPE_POINTER;
  }
  // A alone gets a texture map. B and C keep a null pointer, which is how a texture that was not
  // built looks to the binding code.
  attributes[0].value.value.ptr = &map;
  glUseProgram(object);
  KtNat32 unit = 0;
  // The counter runs from 0 to 2 for three records: A takes unit 0, B has no location and takes
  // none, and C takes unit 1 with the dummy texture.
  EXPECT_EQ(glsl_bind_samplers_to_texture_units(object, 3, attributes, &unit), 0u);
  EXPECT_EQ(unit, 2u);
  const struct {
    const char *name;
    GLint unit;
    GLuint texture;
  } expected[] = {{"A", 0, texture}, {"C", 1, glsl_get_dummy_texture(GL_TEXTURE_2D)}};
  for (const auto &e : expected) {
    SCOPED_TRACE(e.name);
    GLint u = -1, bound = 0;
    glGetUniformiv(object, glGetUniformLocation(object, e.name), &u);
    EXPECT_EQ(u, e.unit);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(e.unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), e.texture);
  }
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(0);
  glDeleteTextures(1, &texture);
  glDeleteProgram(object);
  glDeleteShader(shader);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

// The conversion takes the material's own GLSL when asked to, generated programs when
// the context runs them, and fixed function otherwise; a record holding programs
// serves only while they are valid and programs are in use.
TEST_F(ProgramPasses, TheConversionTakesTheRoadTheSettingsAllow) {
  register_override_shaders(kPipelineText.c_str());
  plastic_material();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_VERTEX, "test glsl vertex"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_PIPELINE, "test glsl pipeline"), 0u);
  Vars &v = *vars();
  // The settings belong to the whole process. They are copied here and put back at the end,
  // followed by KsOpenGLContextSet so that the context works by them again.
  const Settings saved = v.settings;
  v.current_context_id = KiOGLDrvContextGetCurrentID();
  // Changing the settings alone isn't enough: KsOpenGLContextSet has to run afterwards for them to
  // take effect. The conversions and validity checks that follow depend on it.
  const auto use = [&](KtNat32 own_code, KtNat32 programs) {
    v.settings.glsl_material_option = own_code;
    v.settings.programs_enabled = programs;
    v.settings.program_language = 0;
    EXPECT_EQ(KsOpenGLContextSet(), 0u);
  };
  // The record is reset between conversions, so what a road leaves null was really not filled by
  // it and is no remainder of the road before.
  const auto convert = [&](KtNat32 own_code, KtNat32 programs) {
    use(own_code, programs);
    EXPECT_EQ(material_reset(&gl_), 0u);
    EXPECT_EQ(material_get_gl(material_, &gl_), 0u);
    EXPECT_EQ(gl_.valid, 1);
    EXPECT_EQ(gl_.incomplete, 0);
    EXPECT_EQ(gl_.material, material_);
  };

  // Both roads are open here, and the material's own code wins: there is an override and not a
  // single generated program.
  convert(1, 1);
  EXPECT_NE(gl_.override_program, nullptr);
  EXPECT_EQ(gl_.program_count, 0u);
  EXPECT_EQ(gl_.num_passes, gl_glsl_override_num_pass);
  EXPECT_TRUE(KsOpenGLMaterialIsValid(&gl_));

  convert(0, 1);
  EXPECT_EQ(gl_.override_program, nullptr);
  ASSERT_EQ(gl_.program_count, 1u);
  EXPECT_EQ(gl_.layers, nullptr);
  EXPECT_EQ(gl_.num_passes, ks_gl_glsl_material_num_pass);
  EXPECT_TRUE(KsOpenGLMaterialIsValid(&gl_));
  // Parts rebuilt for other lights leave the program stale.
  ++program_lights().stamp;
  EXPECT_FALSE(KsOpenGLMaterialIsValid(&gl_));
  --program_lights().stamp;
  EXPECT_TRUE(KsOpenGLMaterialIsValid(&gl_));
  // A change of the colour's arguments reaches the program.
  program(0)->dirty = 0;
  const KtNat32 changes = gl_.change_count;
  EXPECT_EQ(KiOpenGLMaterialRepInvalidate(&gl_, 0x20), 0u);
  EXPECT_NE(program(0)->dirty, 0u);
  EXPECT_EQ(gl_.change_count, changes + 1);
  // Without programs the record must be made again, now by fixed function.
  use(0, 0);
  EXPECT_FALSE(KsOpenGLMaterialIsValid(&gl_));
  convert(0, 0);
  EXPECT_EQ(gl_.program_count, 0u);
  EXPECT_EQ(gl_.override_program, nullptr);
  EXPECT_NE(gl_.layers, nullptr);
  EXPECT_TRUE(KsOpenGLMaterialIsValid(&gl_));

  // The reset gives back the fixed function layers, which TearDown doesn't handle, as it looks for
  // programs and an override only. It runs while the settings are still those the record was made
  // under.
  EXPECT_EQ(material_reset(&gl_), 0u);
  v.settings = saved;
  EXPECT_EQ(KsOpenGLContextSet(), 0u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
