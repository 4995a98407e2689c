// Shaders an application brings along: each descriptor defines its prototype in the
// shader database, and the session manager's shader table learns of it when the
// session manager's shaders are loaded.
#include "kiplugin.h"

#include "ki_support.hpp"
#include "kishaddb.h"

namespace {
constexpr KtNat32 kShaderTableModify = 0x1704B0u;  // the session manager's KsShaderTableModify
constexpr KtNat32 kEnterInTable = 3;               // add the prototype, or enable its entry again
using TableModify = KtStatus (*)(void *prototype, KtNat32 flags);
}  // namespace

KI_API KtStatus KiPlugInShaderInitialise(KtPlugInShaderDescriptor descriptor, KtNat32 class_id, const char *name) {
  if (!descriptor) return KI_STATUS_BAD_ARG;
  descriptor();
  if (!name || !KsShaderExists(class_id, name) || !KsShaderExists(KI_SHADER_CLASS_INTERFACE, "light studio")) return 0;
  KtShaderProto *prototype = KiShaderPrototypeFindFromName(class_id, name);
  auto modify = ki::callback<TableModify>(kShaderTableModify);
  if (!prototype || !modify) return 0;
  return modify(prototype, kEnterInTable);
}
