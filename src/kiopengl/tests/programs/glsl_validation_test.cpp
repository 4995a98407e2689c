// What a GLSL program's validation answers decide, with the validation's answers
// given through the extension seam, and the dummy texture of unbuilt samplers made
// afresh in each context and deleted when the renderer stops.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <EGL/egl.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame_scene.h"
#include "gl_program.h"
#include "ki_material.h"

// Textures deleted while a test listens, each with the EGL context it was deleted in;
// every deletion goes on to GL.
std::vector<std::pair<GLuint, EGLContext>> *g_deleted_textures = nullptr;

// This definition takes the place of the GL library's symbol for calls bound by name. It notes
// each texture with the context current at that moment, then hands the call on so that the texture
// is really deleted.
extern "C" void GLAPIENTRY glDeleteTextures(GLsizei n, const GLuint *textures) {
  using Delete = void(GLAPIENTRY *)(GLsizei, const GLuint *);
  // RTLD_NEXT finds the definition after this one in load order; a plain call by name would come
  // back here without end. The static keeps the lookup to the first call.
  static const auto next = reinterpret_cast<Delete>(dlsym(RTLD_NEXT, "glDeleteTextures"));
  for (GLsizei i = 0; g_deleted_textures && i < n; ++i)
    g_deleted_textures->emplace_back(textures[i], eglGetCurrentContext());
  next(n, textures);
}

namespace {

using namespace framescene;

// The validation as the seam tells it: for the program last validated, this status and
// this log; every other question goes to the machine.
struct Validation {
  // 0 stands for no program validated yet.
  GLhandleARB validated = 0;
  GLint status = 1;
  std::string log;
};
Validation g_validation;
// told_function stores each real entry point in the same step in which it hands out the
// replacement, so a replacement is not reached through the seam before its real function is known.
PFNGLVALIDATEPROGRAMARBPROC g_real_validate = nullptr;
PFNGLGETOBJECTPARAMETERIVARBPROC g_real_parameter = nullptr;
PFNGLGETINFOLOGARBPROC g_real_log = nullptr;

void APIENTRY told_validate(GLhandleARB object) {
  // The real validation still runs; only the answers about it are replaced later.
  g_real_validate(object);
  g_validation.validated = object;
}
void APIENTRY told_parameter(GLhandleARB object, GLenum name, GLint *value) {
  // The test for a nonzero object keeps handle 0 from matching the initial validated value of 0.
  // Compile and link status go to GL even for the validated program. The length told counts the
  // terminator, as GL does: "Validation passed." has 18 characters and gives 19.
  if (object && object == g_validation.validated && name == GL_OBJECT_VALIDATE_STATUS_ARB) {
    *value = g_validation.status;
  } else if (object && object == g_validation.validated && name == GL_OBJECT_INFO_LOG_LENGTH_ARB) {
    *value = static_cast<GLint>(g_validation.log.size() + 1);
  } else {
    g_real_parameter(object, name, value);
  }
}
void APIENTRY told_log(GLhandleARB object, GLsizei most, GLsizei *length, GLcharARB *log) {
  if (!object || object != g_validation.validated) return g_real_log(object, most, length, log);
  // One place is kept for the terminator, so a buffer of 10 gets at most 9 characters. The length
  // reported leaves the terminator out.
  const size_t n = std::min(g_validation.log.size(), static_cast<size_t>(most > 0 ? most - 1 : 0));
  std::memcpy(log, g_validation.log.data(), n);
  log[n] = 0;
  if (length) *length = static_cast<GLsizei>(n);
}

// The real lookup comes first and its failure is passed on unchanged. Three names are then swapped
// for the told functions, and any other keeps the real pointer.
KtStatus told_function(const char *name, void **function) {
  const KtStatus s = KiOGLDrvExtensionGetFunction(name, function);
  if (s) return s;
  const std::string n = name;
  if (n == "glValidateProgramARB") {
    g_real_validate = reinterpret_cast<PFNGLVALIDATEPROGRAMARBPROC>(*function);
    *function = reinterpret_cast<void *>(told_validate);
  } else if (n == "glGetObjectParameterivARB") {
    g_real_parameter = reinterpret_cast<PFNGLGETOBJECTPARAMETERIVARBPROC>(*function);
    *function = reinterpret_cast<void *>(told_parameter);
  } else if (n == "glGetInfoLogARB") {
    g_real_log = reinterpret_cast<PFNGLGETINFOLOGARBPROC>(*function);
    *function = reinterpret_cast<void *>(told_log);
  }
  return 0;
}

class GlslValidation : public FrameScene {
 protected:
  void SetUp() override {
    FrameScene::SetUp();
    // The base SetUp can fail or skip, and its return does not end this one.
    if (HasFatalFailure() || IsSkipped()) return;
    g_validation = Validation{};
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  }
  void TearDown() override {
    for (GLProgram *p : programs_) KsOpenGLProgramDestroy(p, 0);
    if (material_) KiMaterialDestroy(material_);
    // The setting and g_validation are shared by the whole process, so they are put back for the
    // next test. The base teardown comes last because destroying the programs needs GL.
    vars()->settings.allow_software_glsl = 0;
    g_validation = Validation{};
    FrameScene::TearDown();
  }
  // A target of its own context, current, whose table reads the told validation.
  KtImage *told_target() {
    // The driver is set before the new context exists, so that the functions looked up for that
    // context come from told_function.
    ks_gl_set_extension_driver(nullptr, told_function);
    KtImage *i = KiImageCreate();
    i->width = i->height = kSide;
    EXPECT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    targets_.push_back(i);
    make_current(i);
    EXPECT_EQ(KiViewSetResolution(nullptr, kSide, kSide, 1.0), 0u);
    return i;
  }
  // The order counts: the image becomes current, then its context, and only then is the renderer
  // told to take the context over. The function returns void because ASSERT needs that, and a
  // failure here ends this function but not its caller.
  static void make_current(KtImage *i) {
    ASSERT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
    ASSERT_EQ(KsOpenGLContextSet(), 0u);
    ASSERT_TRUE(glsl_usable());
  }
  // This stops after the parse, so a test can set the status, the log and the setting before it
  // compiles.
  GLProgram *parsed() {
    auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    EXPECT_EQ(gl_program_initialise(p), 0u);
    programs_.push_back(p);
    p->language = kLanguageGLSL;
    EXPECT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, p), 0u);
    return p;
  }
  KtMaterial *material_ = nullptr;
  std::vector<GLProgram *> programs_;
};

TEST_F(GlslValidation, AProgramThatWouldRunInSoftwareIsRefusedUnlessAllowed) {
  told_target();
  const struct {
    const char *what;
    GLint status;
    const char *log;
    bool allowed;
    bool kept;
  } cases[] = {
      {"an empty log, whatever the status", 0, "", false, true},
      {"validated with a remark", 1, "Validation passed.", false, true},
      {"refused with a log", 0, "Sampler units clash.", false, false},
      {"validated but in software", 1, "Fragment program will run in software.", false, false},
      {"in software, allowed", 1, "Fragment program will run in software.", true, true},
      {"in software, allowed but refused", 0, "Fragment program will run in software.", true, false},
  };
  // A program is kept when the log is empty, or when the status is 1 and the log does not speak of
  // software or software is allowed. The last row shows that the setting does not excuse a status
  // of 0.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    g_validation.status = c.status;
    g_validation.log = c.log;
    // Clearing the handle lets the check below prove that this row's compile asked for a
    // validation, and not an earlier one.
    g_validation.validated = 0;
    vars()->settings.allow_software_glsl = c.allowed;
    GLProgram *p = parsed();
    ASSERT_NE(p, nullptr);
    const KtStatus s = ks_gl_glsl_compile(p);
    EXPECT_NE(g_validation.validated, 0u) << "the seam's validation was asked";
    EXPECT_EQ(s, c.kept ? 0u : 0x102u);
    EXPECT_EQ(p->glsl_program != 0, c.kept);
    if (!c.kept) {
      // The program itself has dropped its handle by now, so the one seen by the seam is used to
      // show that the refused object was deleted.
      EXPECT_FALSE(glIsProgram(g_validation.validated));
    }
  }
}

TEST_F(GlslValidation, EachContextGetsItsOwnDummyTexture) {
  KtImage *first = told_target();
  const GLuint a = glsl_get_dummy_texture(GL_TEXTURE_2D);
  ASSERT_NE(a, 0u);
  EXPECT_TRUE(glIsTexture(a));
  EXPECT_EQ(glsl_get_dummy_texture(GL_TEXTURE_2D), a) << "kept while the context stays";
  GLint width = 0, height = 0;
  // The size query answers for the bound texture, so the dummy is bound for it and unbound again.
  glBindTexture(GL_TEXTURE_2D, a);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);
  const KtInt32 first_id = vars()->current_context_id;
  // Another context: the first one's texture is deleted there, a new one made here.
  told_target();
  ASSERT_NE(vars()->current_context_id, first_id);
  const GLuint b = glsl_get_dummy_texture(GL_TEXTURE_2D);
  // The name is not compared with a, since separate contexts may hand out the same number for
  // different textures. What counts is that b is a texture in the context now current.
  ASSERT_NE(b, 0u);
  EXPECT_TRUE(glIsTexture(b)) << "made in the context now current";
  EXPECT_EQ(glsl_get_dummy_texture(GL_TEXTURE_2D), b);
  // An unbuilt sampler of a program of this context binds it.
  GLProgram *p = parsed();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(ks_gl_glsl_compile(p), 0u);
  EXPECT_EQ(glsl_get_dummy_texture(GL_TEXTURE_2D), b);
  make_current(first);
  EXPECT_FALSE(glIsTexture(a)) << "deleted in its own context";
}

// The renderer's end deletes the dummy texture in the context that made it, though
// another is current then; the next one is made afresh.
TEST_F(GlslValidation, TheDummyTextureGoesWithTheRenderersEnd) {
  KtImage *first = told_target();
  const GLuint a = glsl_get_dummy_texture(GL_TEXTURE_2D);
  ASSERT_NE(a, 0u);
  const EGLContext made_in = eglGetCurrentContext();
  told_target();
  ASSERT_NE(eglGetCurrentContext(), made_in);
  std::vector<std::pair<GLuint, EGLContext>> deleted;
  // The listener points at a local vector, so it is set just for the terminate call and cleared
  // before the vector goes out of scope.
  g_deleted_textures = &deleted;
  EXPECT_EQ(KiOpenGLTerminate(), 0u);
  g_deleted_textures = nullptr;
  // The pair is searched, not the number alone, because the same number deleted in the other
  // context would prove nothing.
  EXPECT_NE(std::find(deleted.begin(), deleted.end(), std::make_pair(a, made_in)), deleted.end());
  // The image's own context outlives the renderer's end and can be made current again, after which
  // a new dummy can be asked for.
  make_current(first);
  EXPECT_TRUE(glIsTexture(glsl_get_dummy_texture(GL_TEXTURE_2D)));
}

}  // namespace
