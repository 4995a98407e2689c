// The "point oct tree" interface shader: the prototype's registration and the
// uniforms function that hands an instance's settings to the tree it configures.

#include <cstring>

#include "ki_collection.h"
#include "ki_param.h"
#include "ki_shader_instance.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "ki_geom_expand.h"
#include "kimemman.h"
#include "kiptstor.h"
#include "kishaddb.h"

namespace {

constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtNat32 kVersion = KI_PTSTOR_INTERFACE_VERSION;
constexpr KtNat32 kNameTag = 0x1120u;
constexpr KtNat32 kCapabilityPointStore = 100u;
constexpr KtNat32 kDefaultFlags[9] = {0, 0, 4, 35, 0, 0, 0, 0, 0};
// After the shading, the uniforms: entries 14 and 15, then these, stay empty.
constexpr KtNat32 kEmptyBeforeUniforms[] = {KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP};
constexpr KtNat32 kEmptyAfterUniforms[] = {
    KI_SHADER_ENTRY_PRERENDER,   KI_SHADER_ENTRY_POSTRENDER,       KI_SHADER_ENTRY_PRESCATTER,
    KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER,     KI_SHADER_ENTRY_POSTSCATTER,
    KI_SHADER_ENTRY_LOAD,        KI_SHADER_ENTRY_BOUNDS,           KI_SHADER_ENTRY_ON_SET_ARG,
    KI_SHADER_ENTRY_UNLOAD};

// The arguments in their positions.
enum { kMaxPoints, kUseSceneBounds, kBounds, kInterfaceData, kArgCount };

struct ArgSpec {
  const char *name;
  KtType type;
  KtBitfield flags;
  KtNat32 uid;
  _data value;
};

_data no_bounds() {
  _data d = ki::data_none();
  d.type = KI_TYPE_BOUNDS;
  return d;
}

KtStatus destroy_definition(void *element, KtNat32) { return KiParameterDestroy(static_cast<KtParamDef *>(element)); }

KtStatus destroy_name(void *element, KtNat32) {
  auto *r = static_cast<KtHistoryElement *>(element);
  KiDeallocate(const_cast<char *>(r->name));
  KiDeallocate(r);
  return 0;
}

// The history naming the prototype, or null with the status in s.
KtHistory *make_names(KtStatus &s) {
  KtHistory *names = KiHistoryCreate();
  auto *record = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  char *name = KsStringNew(KI_PTSTOR_KIND_OCT_TREE);
  if (!names || !record || !name) {
    s |= kNoMemory;
    KiDeallocate(record);
    KiDeallocate(name);
    if (names) KiHistoryDestroy(names, destroy_name);
    return nullptr;
  }
  KiHistoryElementInitialise(record, KI_SHADER_CLASS_INTERFACE, name, kVersion);
  record->kind = kNameTag;
  const KtStatus added = KiHistoryAddElement(names, record);
  if (KI_FAILED(added)) {
    s |= added;
    destroy_name(record, 0);
  }
  return names;
}

// The collection of the four definitions, made only when every definition was.
KtCollection *make_parameters(KtStatus &s) {
  const ArgSpec args[kArgCount] = {
      {"max points per node", KI_TYPE_NAT32, KI_PARAM_TYPE_LOCAL, 49, ki::data_nat32(0)},
      {"use scene bounds", KI_TYPE_BOOLEAN, KI_PARAM_TYPE_LOCAL, 50, ki::data_bool(1)},
      {"bounds", KI_TYPE_BOUNDS, KI_PARAM_TYPE_LOCAL, 51, no_bounds()},
      {"interface data", KI_TYPE_POINTER, KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, 13, ki::data_ptr(nullptr)},
  };
  KtParamDef *defs[kArgCount] = {};
  bool made = true;
  for (int i = 0; i < kArgCount; ++i) {
    const ArgSpec &a = args[i];
    const _data *value = i == kMaxPoints ? nullptr : &a.value;
    const KtStatus c = KiParameterCreate(a.flags, a.type, 0, a.name, value, kVersion, a.uid, &defs[i]);
    if (KI_FAILED(c) || !defs[i]) {
      s |= c ? c : kNoMemory;
      made = false;
    }
  }
  KtCollection *collection = made ? KiCollectionCreate(KI_PTSTOR_KIND_OCT_TREE "_params") : nullptr;
  if (made && !collection) s |= kNoMemory;
  for (int i = 0; i < kArgCount; ++i) {
    if (!defs[i]) continue;
    const KtStatus added = collection ? KiCollectionAddElement(collection, defs[i]) : kNoMemory;
    if (collection && KI_FAILED(added)) s |= added;
    if (!collection || KI_FAILED(added)) KiParameterDestroy(defs[i]);
  }
  return collection;
}

KtStatus set_entries(KtShaderProto *p) {
  _data flags = ki::data_ptr(kDefaultFlags);
  KtStatus s = KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &flags);
  auto entry = [&s](KtNat32 code, KtFunc f) {
    _data v = ki::data_func(f);
    s |= KiShaderSetEntry(code, &v);
  };
  const KtFunc shade = ki::as_func(ki_shader_function_point_oct_tree_interface);
  entry(KI_SHADER_ENTRY_PREVIEW, shade);
  entry(KI_SHADER_ENTRY_FULL, shade);
  for (KtNat32 code : kEmptyBeforeUniforms) entry(code, nullptr);
  entry(KI_SHADER_ENTRY_UNIFORMS, ki::as_func(ki_uniforms_function_point_oct_tree_interface));
  for (KtNat32 code : kEmptyAfterUniforms) entry(code, nullptr);
  s |= KsShaderPrototypeAddCapability(p, KI_SHADER_CAPABILITY_INTERFACE);
  s |= KsShaderPrototypeAddCapability(p, kCapabilityPointStore);
  return s;
}

}  // namespace

KI_INNER KtStatus kss_point_oct_tree_interface(void) {
  KtStatus s = 0;
  KtHistory *names = make_names(s);
  KtCollection *parameters = make_parameters(s);
  bool owned = false;
  if (names && parameters && !KI_FAILED(s)) {
    s = KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, names, parameters, nullptr, nullptr);
    KtShaderProto *p = KsShaderGetCurrentProto();
    owned = p && p->names == names;
    if (owned && !KI_FAILED(s)) s |= set_entries(p);
  }
  if (!owned) {
    // Nothing took the pieces: they are given back here.
    if (parameters) KiCollectionDestroy(parameters, destroy_definition);
    if (names) KiHistoryDestroy(names, destroy_name);
    if (!KI_FAILED(s)) s |= kNoMemory;
  }
  return KiShaderPrototypeCommit(s);
}

KI_INNER KtStatus ki_shader_function_point_oct_tree_interface(void *, void *, void *) { return 0; }

KI_INNER KtStatus ki_uniforms_function_point_oct_tree_interface(void *data) {
  auto *shader = static_cast<KtShaderData *>(data);
  if (!shader || !shader->args) return 0;
  _data *a = shader->args;
  auto *tree = static_cast<KtPointOctTreeSettings *>(a[kInterfaceData].value.ptr);
  if (!tree) return 0;
  tree->max_points_per_node = a[kMaxPoints].value.nat32;
  if (tree->in_use) {
    // A tree in use keeps its bounds; the instance reports them.
    a[kBounds].type = KI_TYPE_BOUNDS;
    std::memcpy(a[kBounds].value.floats, tree->bounds, sizeof tree->bounds);
  } else if (a[kUseSceneBounds].value.boolean) {
    return KiBoundsGet(tree->bounds);
  } else {
    std::memcpy(tree->bounds, a[kBounds].value.floats, sizeof tree->bounds);
  }
  return 0;
}
