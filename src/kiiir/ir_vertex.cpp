// The vertex shader "IIR": the hook through which the module captures and restores the
// shading state at every shaded point. Its shader function hands the point to the
// module's current vertex-initialisation function; one instance serves every thread.

#include "ir_interface.h"
#include "ir_internal.h"
#include "ki_kernel.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"

namespace ir {
namespace {

using namespace ki::shframe;

constexpr KtNat32 kShaderDatabase = 155;
constexpr KtNat32 kVertexClass = 0x5000Fu;
constexpr KtNat32 kVersion = 0x07010300u;
constexpr KtNat32 kCapabilities[] = {14};

KtShader *g_instance = nullptr;

// A vertex shader runs as (prototype, globals, shader data, vertex data).
KtStatus vertex_shade(KtShaderProto *, void *globals, void *, void *vertex) {
  const Context *c = context();
  return c && c->vertex_init ? c->vertex_init(globals, vertex) : 0;
}
KtStatus vertex_data(void *data) { return vertex_shade(nullptr, nullptr, nullptr, data); }
const auto kVertexShade = reinterpret_cast<KtShaderExecuteFunc>(ki::as_func(vertex_shade));
KtStatus nothing(void *) { return 0; }

KtStatus register_vertex_shader() {
  return register_shader({.name = "IIR",
                          .class_id = kVertexClass,
                          .version = kVersion,
                          .flags = flags_with(0, 0),
                          .roles = {.preview = kVertexShade,
                                    .full = kVertexShade,
                                    .inverse = vertex_data,
                                    .autosetup = vertex_data,
                                    .uniforms = nothing,
                                    .prerender = nothing,
                                    .postrender = nothing},
                          .capabilities = kCapabilities});
}

}  // namespace

// Registered once per shader database, when one runs; the module works without it.
void vertex_shader_start() {
  if (KiModuleIsInitialised(kShaderDatabase, 0) != 0) return;
  if (!KsShaderExists(kVertexClass, "IIR") && register_vertex_shader() != 0) return;
  if (!g_instance) g_instance = KiShaderCreate(kVertexClass, "IIR");
}

void vertex_shader_stop() {
  if (g_instance) KiShaderDestroy(g_instance);
  g_instance = nullptr;
}

KtShader *vertex_shader() { return g_instance; }

}  // namespace ir
