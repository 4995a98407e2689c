// Converting materials to GLSL programs on Mesa's software renderer: parsing, writing
// both texts, compiling, linking, setting uniforms and validating 100 materials,
// against compiling and linking the same 100 text pairs alone in the same context.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "gl_program.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_image.h"
#include "ki_material.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

using namespace kiopengl;

// Sets both the length of the list and the items counted per iteration, so the two stay in step.
constexpr int kMaterials = 100;
constexpr const char *kReflectances[] = {"plastic", "matte", "metal", "phong", "constant"};

// The renderer with an image target current and 100 materials, or empty without an EGL device.
std::vector<KtMaterial *> &materials() {
  // Built once and shared by both benchmarks. An empty list is the sign of failure, and the
  // materials are not freed before the process ends.
  static std::vector<KtMaterial *> list = [] {
    std::vector<KtMaterial *> m;
    setenv("EGL_PLATFORM", "surfaceless", 0);
    kibench::kernel();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryTransforms, KiEntryShaderDatabase, KiEntryGeometry, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryOGLDrv, KiEntryOpenGL})
      KiInstallModule(e);
    KiSystemStart();
    KtImage *i = KiImageCreate();
    i->width = i->height = 16;
    if (KiOGLDrvImageInitialise(i, nullptr) != 0 || KiOGLDrvContextMakeCurrent(0) != 0 || KsOpenGLContextSet() != 0)
      return m;
    for (int k = 0; k < kMaterials; ++k) {
      KtMaterial *material = KiMaterialCreate();
      KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_COLOUR, "plain");
      // The 5 is the length of kReflectances and must change with it. Together with the odd-even
      // choice below, the materials go through ten combinations, ten times each: k = 7 gives
      // "metal" with a transparency shader.
      KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, kReflectances[k % 5]);
      if (k % 2) KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_TRANSPARENCY, "plain");
      m.push_back(material);
    }
    return m;
  }();
  return list;
}

// Returns the program even when the status is not zero, so the caller has to destroy it in either
// case.
GLProgram *converted(KtMaterial *material, KtStatus *status) {
  auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
  // KiAllocate hands over raw storage and no constructor runs, so the fields must be initialised
  // before the language is chosen.
  gl_program_initialise(p);
  p->language = kLanguageGLSL;
  *status = KsOpenGLProgramParseMaterial(material, nullptr, nullptr, nullptr, p) | ks_gl_glsl_compile(p);
  return p;
}

void BM_ConvertGLSLMaterials(benchmark::State &state) {
  std::vector<KtMaterial *> &m = materials();
  if (m.empty()) return state.SkipWithError("no EGL device");
  for (auto _ : state) {
    for (KtMaterial *material : m) {
      KtStatus s = 0;
      GLProgram *p = converted(material, &s);
      if (s) state.SkipWithError("a material was not converted");
      // Destroying inside the loop keeps one converted program alive at a time and counts the
      // teardown, as the anchor counts its own deletes.
      KsOpenGLProgramDestroy(p, 0);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kMaterials);
}

// Gets its texts from the same materials through the renderer's parser and source builder, all
// before the timed loop, so that only GL calls are measured.
void BM_CompileAndLinkTexts(benchmark::State &state) {
  std::vector<KtMaterial *> &m = materials();
  if (m.empty()) return state.SkipWithError("no EGL device");
  std::vector<std::pair<std::string, std::string>> texts;
  for (KtMaterial *material : m) {
    auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    gl_program_initialise(p);
    p->language = kLanguageGLSL;
    KsOpenGLProgramParseMaterial(material, nullptr, nullptr, nullptr, p);
    ks_gl_program_glsl_source_build(p);
    // The pair copies both texts, which lets them outlive the program destroyed on the next line.
    texts.emplace_back(p->vertex->source, p->fragment->source);
    KsOpenGLProgramDestroy(p, 0);
  }
  for (auto _ : state) {
    for (const auto &[vertex, fragment] : texts) {
      const GLuint program = glCreateProgram();
      const GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
      const char *sources[2] = {vertex.c_str(), fragment.c_str()};
      for (int i = 0; i < 2; ++i) {
        // A null length array makes GL read up to the terminating zero, which c_str() provides.
        glShaderSource(shaders[i], 1, &sources[i], nullptr);
        glCompileShader(shaders[i]);
        glAttachShader(program, shaders[i]);
      }
      glLinkProgram(program);
      // One query covers all the steps, since a shader that did not compile also makes the link
      // fail. Starting from 0 counts an unanswered query as a failure.
      GLint linked = 0;
      glGetProgramiv(program, GL_LINK_STATUS, &linked);
      if (!linked) state.SkipWithError("a text did not link");
      // A shader still attached is only marked for deletion here; it goes when the program is
      // deleted below.
      glDeleteShader(shaders[0]);
      glDeleteShader(shaders[1]);
      glDeleteProgram(program);
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kMaterials);
}

}  // namespace

BENCHMARK(BM_ConvertGLSLMaterials)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileAndLinkTexts)->Unit(benchmark::kMillisecond);

// A main of its own, because the ratio can be worked out only once both benchmarks have their
// times.
int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratio (same materials, same context)",
                          {{"BM_ConvertGLSLMaterials", "BM_CompileAndLinkTexts"}});
  });
}
