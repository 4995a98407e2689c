// The registration of the plug-in's shaders.
#include "my_shaders.hpp"

#include "kishaddb.h"
#include "shaders/sd_internal.hpp"

namespace {
constexpr KtNat32 kBackground = 0x50007u, kReflectance = 0x50002u;

const PlugInShaderRow kRows[] = {
    {kss_Basic_GI_interface, KI_SHADER_CLASS_INTERFACE, "Basic GI"},
    {kss_Simple_GI_Controller_interf, KI_SHADER_CLASS_INTERFACE, "Simple GI Controller"},
    {kss_horizon_background, kBackground, "horizon"},
    {kss_auto_and_brighten_up_interf, KI_SHADER_CLASS_INTERFACE, "auto and brighten up"},
    {kss_auto_and_brightness_interfa, KI_SHADER_CLASS_INTERFACE, "auto and brightness"},
    {kss_lit_appearance_reflectance, kReflectance, "lit appearance"},
};
}  // namespace

// The reference leads to one span kept for the life of the program, so assigning to it changes the
// table every later caller gets, while the rows stay const.
std::span<const PlugInShaderRow> &plugin_shader_rows() {
  static std::span<const PlugInShaderRow> rows = kRows;
  return rows;
}

// Each row is tried whatever the row before it returned. The result is the status of the last row
// alone, and a row without a descriptor, like an empty table, counts as 0.
KtStatus register_plugin_shaders(std::span<const PlugInShaderRow> rows) {
  KtStatus last = 0;
  for (const PlugInShaderRow &row : rows)
    last = row.descriptor ? KiPlugInShaderInitialise(row.descriptor, row.class_id, row.name) : 0;
  return last;
}
