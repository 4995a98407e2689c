// The registration of the plug-in's shaders.
#include "my_shaders.hpp"

#include "kishaddb.h"

namespace {
// Keeps a fixed table of shader rows behind a replaceable view, and passes a given span's rows to
// the rendering system.
constexpr KtNat32 kBackground = 0x50007u, kReflectance = 0x50002u;

const PlugInShaderRow kRows[] = {
    {nullptr, KI_SHADER_CLASS_INTERFACE, "Basic GI"},
    {nullptr, KI_SHADER_CLASS_INTERFACE, "Simple GI Controller"},
    {nullptr, kBackground, "horizon"},
    {nullptr, KI_SHADER_CLASS_INTERFACE, "auto and brighten up"},
    {nullptr, KI_SHADER_CLASS_INTERFACE, "auto and brightness"},
    {nullptr, kReflectance, "lit appearance"},
};
}  // namespace

// The reference is to the static span itself, so assigning to it changes what later callers get;
// the span owns nothing, so the assigned rows must outlive its use.
std::span<const PlugInShaderRow> &plugin_shader_rows() {
  static std::span<const PlugInShaderRow> rows = kRows;
  return rows;
}

KtStatus register_plugin_shaders(std::span<const PlugInShaderRow> rows) {
  KtStatus last = 0;
  // With kRows every descriptor is null, so nothing is registered and the result is 0.
  for (const PlugInShaderRow &row : rows)
    last = row.descriptor ? KiPlugInShaderInitialise(row.descriptor, row.class_id, row.name) : 0;
  return last;
}
