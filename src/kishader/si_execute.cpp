// Running one shader outside the per-sample road: interface shaders (views, render
// styles) and any other class through the shader database's execution of its
// shading function.

#include "kishaddb.h"
#include "kishader.h"

namespace {

constexpr KtStatus kVertexShaderNotRun = 256;
constexpr KtNat32 kExecutionEntry = KI_SHADER_ENTRY_PREVIEW;

}  // namespace

KI_API KtStatus KiShaderExecute(struct _KtShader *shader) {
  if (!shader) return 0;
  const KtShaderProto *p = shader->prototype;
  if (p && p->header.id == KI_SHADER_CLASS_VERTEX) return kVertexShaderNotRun;
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (g) {
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
  }
  KsShaderPerformExecution(shader, g, kExecutionEntry);
  return 0;
}
