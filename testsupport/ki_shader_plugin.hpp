// A data plug-in of the shader class carrying a prototype, as a plug-in file holds
// one, for tests: its class, kind, data, required version and flags set, and its
// version and name when given.
#ifndef KI_SHADER_PLUGIN_HPP
#define KI_SHADER_PLUGIN_HPP

#include "ki_support.hpp"
#include "kiplugin.h"

struct _KtShaderProto;

namespace kitest {

struct ShaderPlugInArgs {
  KtNat32 required = 0x07070000u;
  KtBitfield flags = 0;
  KtNat32 version = 0;         // 0: not set
  const char *name = nullptr;  // null: not set
};

inline KtPlugIn shader_plugin(struct _KtShaderProto *prototype, const ShaderPlugInArgs &a = {}) {
  KtPlugIn plugin = KiPlugInCreate();
  if (!plugin) return nullptr;
  _data cls = ki::data_nat32(KI_PLUGIN_CLASS_SHADER), kind = ki::data_nat32(KI_PLUGIN_KIND_DATA),
        data = ki::data_ptr(prototype), required = ki::data_nat32(a.required), flags = ki::data_nat32(a.flags),
        version = ki::data_nat32(a.version), name = ki::data_string(a.name);
  KiPlugInSetArg(plugin, "KSD:class", nullptr, &cls);
  KiPlugInSetArg(plugin, "KSD:type", nullptr, &kind);
  KiPlugInSetArg(plugin, "KSD:data", nullptr, &data);
  KiPlugInSetArg(plugin, "KSD:required version", nullptr, &required);
  KiPlugInSetArg(plugin, "KSD:flags", nullptr, &flags);
  if (a.version) KiPlugInSetArg(plugin, "KSD:version", nullptr, &version);
  if (a.name) KiPlugInSetArg(plugin, "KSD:name", nullptr, &name);
  return plugin;
}

}  // namespace kitest

#endif  // KI_SHADER_PLUGIN_HPP
