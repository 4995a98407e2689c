// The plug-in's own shaders and their registration at the start of the rendering
// system. Each shader's descriptor is built with the shader frame
// (ki_shader_frame.hpp) in a unit of its own.
#ifndef KI_MY_SHADERS_HPP
#define KI_MY_SHADERS_HPP

#include <span>

#include "kiplugin.h"

struct PlugInShaderRow {
  KtPlugInShaderDescriptor descriptor;  // null while the shader is not written yet
  KtNat32 class_id;
  const char *name;
};

// The rows registered by the start, in their order (the six shaders of the plug-in).
std::span<const PlugInShaderRow> &plugin_shader_rows();

// Registers the rows that have a descriptor, in order; the status of the last row's
// registration, 0 when the last row has no descriptor.
KtStatus register_plugin_shaders(std::span<const PlugInShaderRow> rows);

#endif /* KI_MY_SHADERS_HPP */
