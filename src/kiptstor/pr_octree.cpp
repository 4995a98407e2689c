// The "point oct tree" interface shader: the prototype's registration and the
// uniforms function that hands an instance's settings to the tree it configures.

#include <cstring>

#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_geom_expand.h"
#include "ki_support.hpp"
#include "kiptstor.h"
#include "kishaddb.h"

namespace {

constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtNat32 kVersion = KI_PTSTOR_INTERFACE_VERSION;
constexpr KtNat32 kCapabilityPointStore = 100u;
// The prototype is given the address of this array, which has static storage and so outlives the
// registration. The registration test checks entries 2 and 3.
constexpr KtNat32 kDefaultFlags[9] = {0, 0, 4, 35, 0, 0, 0, 0, 0};
// Empty entries: 14 and 15 between the shading and the uniforms functions, these after
// them, in this order.
constexpr KtNat32 kEmptyBeforeUniforms[] = {KI_SHADER_ENTRY_INVERSE, KI_SHADER_ENTRY_AUTOSETUP};
constexpr KtNat32 kEmptyAfterUniforms[] = {
    KI_SHADER_ENTRY_PRERENDER,   KI_SHADER_ENTRY_POSTRENDER,       KI_SHADER_ENTRY_PRESCATTER,
    KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_ENTRY_SCATTER,     KI_SHADER_ENTRY_POSTSCATTER,
    KI_SHADER_ENTRY_LOAD,        KI_SHADER_ENTRY_BOUNDS,           KI_SHADER_ENTRY_ON_SET_ARG,
    KI_SHADER_ENTRY_UNLOAD};

// The arguments in their positions.
enum { kMaxPoints, kUseSceneBounds, kBounds, kInterfaceData, kArgCount };

using ki::shframe::num;
using ki::shframe::Param;

// The registration test expects 0x1 for this and 0x5 for the predefined form below.
constexpr KtBitfield kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// "max points per node" has no default; the bounds default to six zeros.
const Param kArgs[kArgCount] = {
    {.name = "max points per node", .type = KI_TYPE_NAT32, .flags = kLocal, .version = kVersion, .uid = 49},
    {.name = "use scene bounds", .type = KI_TYPE_BOOLEAN, .flags = kLocal, .def = num(1), .version = kVersion, .uid = 50},
    {.name = "bounds", .type = KI_TYPE_BOUNDS, .flags = kLocal, .def = num(0), .version = kVersion, .uid = 51},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = kPredefined, .def = num(0), .version = kVersion, .uid = 13},
};

// Steps run on after a failure and their statuses are gathered by OR, so one bad step shows in the
// result whatever follows it. KiShaderSetEntry is given no prototype, so p must be the current
// one, as the caller sees to.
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

// Builds the names and the parameters, hands them to a new prototype, fills its entries and
// commits. Until a prototype holds the pieces they belong to this function.
KI_INNER KtStatus kss_point_oct_tree_interface(void) {
  KtHistory *names = nullptr;
  KtCollection *parameters = nullptr;
  KtStatus s = ki::shframe::make_names(KI_SHADER_CLASS_INTERFACE, KI_PTSTOR_KIND_OCT_TREE, kVersion, &names);
  s |= ki::shframe::make_parameters(kArgs, KI_PTSTOR_KIND_OCT_TREE "_params", &parameters);
  bool owned = false;
  // Either piece may be null after a failed allocation, and then no prototype is created.
  if (names && parameters && !KI_FAILED(s)) {
    s = KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, names, parameters, nullptr, nullptr);
    KtShaderProto *p = KsShaderGetCurrentProto();
    // The current prototype may be another one or none when the creation failed. Finding our own
    // names pointer in it shows that it took the pieces, and freeing them here as well would free
    // them twice.
    owned = p && p->names == names;
    if (owned && !KI_FAILED(s)) s |= set_entries(p);
  }
  if (!owned) {
    // Nothing took the pieces: they are given back here.
    ki::shframe::release_parameters(parameters, true);
    ki::shframe::release_names(names);
    // Without a prototype the commit must not see success, so a status that is no failure gets the
    // no-memory code added.
    if (!KI_FAILED(s)) s |= kNoMemory;
  }
  // The commit is called on the failure paths too, with the gathered status telling it how the
  // registration went.
  return KiShaderPrototypeCommit(s);
}

KI_INNER KtStatus ki_shader_function_point_oct_tree_interface(void *, void *, void *) { return 0; }

// Expects the four arguments in the order of kArgs, since they are read by position and arg_count
// is not consulted. Missing data, arguments or tree answer 0 and change nothing.
KI_INNER KtStatus ki_uniforms_function_point_oct_tree_interface(void *data) {
  auto *shader = static_cast<KtShaderData *>(data);
  if (!shader || !shader->args) return 0;
  _data *a = shader->args;
  auto *tree = static_cast<KtPointOctTreeSettings *>(a[kInterfaceData].value.ptr);
  if (!tree) return 0;
  // Copied before the bounds are considered, so a tree already in use takes a new limit as well.
  tree->max_points_per_node = a[kMaxPoints].value.nat32;
  // Tested before "use scene bounds", so that flag has no effect on a tree that already holds
  // points.
  if (tree->in_use) {
    // A tree in use keeps its bounds; the instance reports them.
    a[kBounds].type = KI_TYPE_BOUNDS;
    std::memcpy(a[kBounds].value.floats, tree->bounds, sizeof tree->bounds);
  } else if (a[kUseSceneBounds].value.boolean) {
    // Writes straight into the tree and passes the status on. The instance's own "bounds" argument
    // keeps its value.
    return KiBoundsGet(tree->bounds);
  } else {
    std::memcpy(tree->bounds, a[kBounds].value.floats, sizeof tree->bounds);
  }
  return 0;
}
