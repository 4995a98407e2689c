// The shading sections of the script: typed values, shaders and shader lists,
// materials and their binding to the primitives, lights and light groups, and the
// background and foreground of the scene.

#include <cstring>
#include <initializer_list>

#include "ge_internal.h"
#include "ki_collection.h"
#include "ki_environment.h"
#include "ki_kernel.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "ki_param.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kishaddb.h"

namespace kigeoout {
namespace {

// Turns shaders, materials, lights and the scene's background and foreground into script lines
// that recreate them. write_shader and write_data call each other, because an argument's value may
// itself be a shader. Objects are written before the list, set or bind lines that name them. The
// state behind record() remembers what was already written, holds the shared text buffer for list
// lines, and keeps the default material, which find_default_material has to set before
// write_materials can leave it out. Status bits are gathered along the way, and a failure or an
// interrupt ends a walk early.
constexpr KtStatus kNoName = KI_STATUS_WARNING | 0x22u;
// The version whose arguments a shader's create and set lines describe.
constexpr KtNat32 kArgumentsVersion = 0x07070000u;
// A parameter the shader database sets itself: never written.
constexpr KtBitfield kParamPredefined = 0x4u;

// The classes write_material asks a material for. class_text spells the same numbers out again, so
// a value changed here must be changed there too.
constexpr KtNat32 kClassColour = 0x50001u, kClassReflectance = 0x50002u, kClassTransparency = 0x50003u,
                  kClassDisplacement = 0x50004u, kClassTextureSpace = 0x50005u;

// Each text ends in a space because write_shader prints it directly before the quoted prototype
// name. A class outside the table gives null, which write_shader turns into a create line without
// a class and a kNoName status.
const char *class_text(KtNat32 klass) {
  switch (klass) {
    case 0x50001u: return "KI_SHADER_CLASS_COLOUR ";
    case 0x50002u: return "KI_SHADER_CLASS_REFLECTANCE ";
    case 0x50003u: return "KI_SHADER_CLASS_TRANSPARENCY ";
    case 0x50004u: return "KI_SHADER_CLASS_DISPLACEMENT ";
    case 0x50005u: return "KI_SHADER_CLASS_TEXTURE_SPACE ";
    case 0x50006u: return "KI_SHADER_CLASS_FOREGROUND ";
    case 0x50007u: return "KI_SHADER_CLASS_BACKGROUND ";
    case 0x50008u: return "KI_SHADER_CLASS_LIGHT ";
    case 0x50009u: return "KI_SHADER_CLASS_REFLECTANCE_USE ";
    case 0x5000Au: return "KI_SHADER_CLASS_FILTER ";
    case 0x5000Cu: return "KI_SHADER_CLASS_TONE ";
    case 0x5000Du: return "KI_SHADER_CLASS_DICTIONARY ";
    case 0x5000Eu: return "KI_SHADER_CLASS_PIPELINE ";
    case 0x5000Fu: return "KI_SHADER_CLASS_VERTEX ";
    case 0x440001u: return "KI_SHADER_CLASS_POSTPROCESS ";
    default: return nullptr;
  }
}

// Null stands for a missing prototype as well as for an enquiry that returned anything but 0, so
// light_primitive needs a single test.
const char *prototype_name(KtShaderProto *proto) {
  _data d = ki::data_none();
  if (!proto || KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_NAME, nullptr, &d) != 0) return nullptr;
  return d.value.string;
}

// The shader held in a shader's argument, or null.
void *argument_pointer(KtShader *shader, const char *argument) {
  _data d = ki::data_none();
  // Accepting a null shader lets light_primitive nest two lookups: if the inner one finds nothing,
  // the outer one gives null as well.
  if (!shader || KiShaderGetArg(shader, argument, &d) != 0) return nullptr;
  return d.value.ptr;
}

// Calls f on every datum of a reference ring, from the node that designates it.
template <class F> KtStatus each_reference(_KtGenericReference *list, F f) {
  KtStatus s = 0;
  for (_KtGenericReference *n = list; n;) {
    s |= f(n->datum);
    // Warnings are collected and the walk goes on; a failure or an interrupt reported by f ends it
    // at this node, and the callers test for the same two conditions.
    if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
    n = n->next;
    // Coming back to the starting node ends a closed ring, while a null next ends an open chain
    // through the loop condition. A null list never calls f and returns 0.
    if (n == list) break;
    if (const KtStatus i = interrupted()) return s | i;
  }
  return s;
}

// "%d" of a word's bits, as the script's integer literals.
KtInt32 as_int(KtNat32 word) {
  KtInt32 v;
  // Copies the bits without converting the value, so 0xFFFFFFFF is printed as -1.
  std::memcpy(&v, &word, sizeof v);
  return v;
}

}  // namespace

// Writes the line that loads a value into the script variable adv; the caller then writes the line
// that uses adv. A null value gives an empty line, and a null string is written as an empty one.
KtStatus write_data(const _data *value) {
  if (!value) return put("\n");
  if (value->type == KI_TYPE_STRING)
    return emit("KiDataSetString adv \"%s\"\n", value->value.string ? value->value.string : "");
  KtStatus s = 0;
  // A shader value is written out in full first. Its own arguments also go through adv, so doing
  // this after the KiDataSet line would overwrite the value just loaded, and that line would name
  // a shader not yet created.
  if (value->type == KI_TYPE_SHADER) s |= write_shader(static_cast<KtShader *>(value->value.ptr));
  const char *type_name = KiDataGetTypeName(value);
  // Drops the first two characters of the type name to form the command: KtFloat would give
  // KiDataSetFloat. A missing name, or one of two characters or fewer, leaves the suffix empty.
  const char *suffix = type_name && std::strlen(type_name) > 2 ? type_name + 2 : "";
  const auto &v = value->value;
  switch (value->type) {
    case KI_TYPE_INT32:
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BITFIELD: return s | emit("KiDataSet%s adv %d\n", suffix, as_int(v.nat32));
    case KI_TYPE_FLOAT: return s | emit("KiDataSet%s adv %f\n", suffix, double(v.flt));
    case KI_TYPE_DOUBLE: return s | emit("KiDataSet%s adv %lf\n", suffix, v.dbl);
    case KI_TYPE_BOOLEAN: return s | emit("KiDataSet%s adv %s\n", suffix, v.boolean ? "TRUE" : "FALSE");
    case KI_TYPE_COLOUR:
      return s | emit("KiDataSet%s adv [%f, %f, %f]\n", suffix, double(v.colour.r), double(v.colour.g),
                      double(v.colour.b));
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      return s | emit("KiDataSet%s adv [%f, %f, %f]\n", suffix, double(v.point.x), double(v.point.y),
                      double(v.point.z));
    case KI_TYPE_POINTER:
    case KI_TYPE_SHADER: return s | emit("KiDataSet%s adv %s\n", suffix, name_of(v.ptr).text);
    default: return s | emit("KiDataSet%s adv # unsuported data type\n", suffix);
  }
}

// Writes a shader once: its create line, then a value line and a set line for each argument that
// differs from its default. A null shader, or one already written, returns 0 with no output, so
// callers may ask for the same shader freely.
KtStatus write_shader(KtShader *shader) {
  GeRecord *r = record();
  if (!shader || !r || in(r->shaders_written, shader)) return 0;
  // Marked before its arguments are visited, so a shader that reaches itself through an argument
  // meets the test above and the recursion ends.
  KtStatus s = mark(r->shaders_written, shader);
  if (KI_FAILED(s)) return s;
  KtShaderProto *proto = KiShaderGetShaderPrototype(shader);
  if (!proto) return s;
  _data klass = ki::data_none(), pname = ki::data_none(), params = ki::data_none();
  const _data version = ki::data_word(KI_TYPE_ENUM, kArgumentsVersion);
  KtStatus q = KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_CLASS, nullptr, &klass);
  if (!q) q = KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_NAME, nullptr, &pname);
  if (!q) q = KiShaderPrototypeEnquire(proto, KI_SHADER_PROTO_QUERY_ARGUMENTS, &version, &params);
  // Any nonzero status from the three enquiries stops here, before a line is written. The shader
  // stays marked, so a later call does not try again.
  if (q) return s | q;
  if (!pname.value.string) return s | kNoName;
  const Name name = name_of(shader);
  const char *text = class_text(klass.value.nat32);
  const KtStatus created = emit("%s = KiShaderCreate %s\"%s\"\n", name.text, text ? text : "", pname.value.string);
  s |= created;
  if (!text) return s | kNoName;
  auto *collection = static_cast<KtCollection *>(params.value.ptr);
  if (KI_FAILED(created) || !collection) return s;
  KtNat32 count = 0;
  s |= KiCollectionGetCount(collection, KI_COLLECTION_INDEX_NAME, &count);
  for (KtNat32 i = 0; i < count; ++i) {
    void *element = nullptr;
    // An element that cannot be fetched or described is passed over without touching the status;
    // the remaining arguments are still written.
    if (KiCollectionGetElement(collection, KI_COLLECTION_INDEX_NAME, i, &element) != 0 || !element) continue;
    const auto *def = static_cast<const KtParamDef *>(element);
    _data flags = ki::data_none(), arg = ki::data_none(), fallback = ki::data_none(), current = ki::data_none();
    if (KiParameterEnquire(def, KI_PARAM_QUERY_FLAGS, &flags) || KiParameterEnquire(def, KI_PARAM_QUERY_NAME, &arg) ||
        KiParameterEnquire(def, KI_PARAM_QUERY_DEFAULT, &fallback) || !arg.value.string)
      continue;
    if (flags.value.bits & kParamPredefined) continue;
    if (KiShaderGetArg(shader, arg.value.string, &current) != 0) continue;
    KtBoolean equal = 0;
    // An argument is left out only when the comparison succeeds and reports equality. If the two
    // values cannot be compared, the argument is written.
    if (KiDataCompare(&current, &fallback, &equal) == 0 && equal) continue;
    s |= write_data(&current);
    s |= emit("KiShaderSetArg %s \"%s\" adv\n", name.text, arg.value.string);
  }
  return s;
}

// Works in two passes over the list: the first writes and counts the shaders, the second joins
// their names into one create line. The count is of nodes, so a shader listed twice adds 2 to it
// although its own lines appear once.
KtStatus write_shader_list(KtShaderReference list) {
  GeRecord *r = record();
  KtNat32 count = 0;
  KtStatus s = each_reference(list, [&](void *shader) {
    ++count;
    return write_shader(static_cast<KtShader *>(shader));
  });
  if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
  Text &pending = r->pending;
  // The buffer is shared through the record, so it is cleared before use; the line goes out in one
  // piece, and only if every append succeeded.
  text_clear(pending);
  s |= text_append(pending, "\n%s = KiShaderListCreate %u [\\\n   ", name_of(list).text, count);
  for (KtShaderReference n = list; n;) {
    s |= text_append(pending, "%s", name_of(n->datum).text);
    n = n->next;
    if (n == list) break;
  }
  s |= text_append(pending, "]\n\n");
  return KI_FAILED(s) ? s : s | put(pending.chars);
}

namespace {

KtMaterial *default_material() { return record()->default_material; }

// Writes a material once, with each shader it holds written before the line that attaches it. The
// default material is skipped here and in bind_materials, so the script never names it.
KtStatus write_material(KtMaterial *material) {
  GeRecord *r = record();
  if (!material || material == default_material() || in(r->materials_written, material)) return 0;
  KtStatus s = mark(r->materials_written, material);
  if (KI_FAILED(s)) return s;
  const Name name = name_of(material);
  s |= emit("%s = KiMaterialCreate\n", name.text);
  for (KtNat32 klass : {kClassColour, kClassDisplacement, kClassTextureSpace, kClassTransparency, kClassReflectance}) {
    KtShader *shader = KiMaterialGetShader(material, klass);
    if (!shader) continue;
    s |= write_shader(shader);
    s |= emit("KiMaterialSetShader %s %s\n", name.text, name_of(shader).text);
  }
  return s | put("\n");
}

_pref *prefs_of(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v)) || !v.value.ptr) return nullptr;
  // The property value holds the address of the member list pointer, not the list itself, hence
  // the extra dereference. Null means the primitive has no members to descend into.
  return *static_cast<_pref **>(v.value.ptr);
}

// Calls f on every primitive of the list from its first node, each after the
// members of its groups and instances.
template <class F> KtStatus each_primitive_deep(_pref *first, F &f) {
  return each_reference(first, [&](void *datum) {
    auto *prim = static_cast<KtPrim *>(datum);
    if (!prim) return KtStatus(0);
    KtStatus s = 0;
    // Members are visited before their owner: a group G holding A and B, followed by C, gives the
    // order A, B, G, C. A failure or interrupt among the members returns before f sees the owner.
    if (_pref *members = prefs_of(prim)) s |= each_primitive_deep(members, f);
    if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
    return s | f(prim);
  });
}

KtStatus create_materials(_pref *first) {
  auto create = [](KtPrim *prim) {
    KtStatus s = 0;
    if (KtMaterial *m = KiPrimitiveGetMaterial(prim)) s |= write_material(m);
    // A texture space may sit on the primitive itself, apart from its material, so its shader is
    // written here for bind_materials to name.
    if (KtShader *space = KiPrimitiveGetTextureSpace(prim)) s |= write_shader(space);
    return s;
  };
  return each_primitive_deep(first, create);
}

// Writes the lines that attach materials and texture spaces to primitives. It creates nothing
// itself, so create_materials must have run over the same list first.
KtStatus bind_materials(_pref *first) {
  GeRecord *r = record();
  auto bind = [r](KtPrim *prim) {
    KtStatus s = 0;
    KtMaterial *m = KiPrimitiveGetMaterial(prim);
    const Name name = name_of(prim);
    // A primitive can be reached more than once, for instance through several instances; the bound
    // set keeps its material line to one.
    if (m && m != default_material() && !in(r->bound, prim)) {
      s |= mark(r->bound, prim);
      s |= emit("KiPrimitiveSetMaterial %s %s\n", name.text, name_of(m).text);
    }
    if (KtShader *space = KiPrimitiveGetTextureSpace(prim))
      s |= emit("KiPrimitiveSetTextureSpace %s %s\n", name.text, name_of(space).text);
    return s;
  };
  return each_primitive_deep(first, bind);
}

// The primitive a light of the area kinds is made over, or null.
KtPrim *light_primitive(KtShader *light) {
  const char *kind = prototype_name(KiShaderGetShaderPrototype(light));
  if (!kind) return nullptr;
  if (!std::strcmp(kind, "area") || !std::strcmp(kind, "portal") || !std::strcmp(kind, "line goniometric"))
    return static_cast<KtPrim *>(argument_pointer(light, "primitive"));
  // These two kinds hold the primitive one step further away: the light's "area shader" argument
  // gives a shader, and that shader's "primitive" argument gives the primitive.
  if (!std::strcmp(kind, "area goniometric") || !std::strcmp(kind, "area sky"))
    return static_cast<KtPrim *>(argument_pointer(static_cast<KtShader *>(argument_pointer(light, "area shader")),
                                                  "primitive"));
  return nullptr;
}

// Writes the geometry of area lights, then the light shaders, then the line that sets the list.
// Geometry comes first because a light's "primitive" argument is written as a name, which the
// script must already have defined.
KtStatus write_light_list(KtShaderReference lights) {
  bool header = false;
  KtStatus s = each_reference(lights, [&](void *light) {
    KtPrim *prim = light_primitive(static_cast<KtShader *>(light));
    if (!prim) return KtStatus(0);
    KtStatus st = 0;
    // The heading is held back until the first light with a primitive turns up, so a list without
    // such lights gets no empty geometry section.
    if (!header) {
      header = true;
      st |= put("\n\n#\n# Create light geometry \n#\n\n\n");
    }
    return st | write_primitive(prim);
  });
  if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
  s |= put("\n\n#\n# Create lights \n#\n\n\n");
  s |= write_shader_list(lights);
  return s | emit("KiLightListSet %s\n", name_of(lights).text);
}

// Writes one group: its lights, its create line, then its intensity and colour. A light already
// written for the light list or another group is not created again, only named in this group's
// list.
KtStatus write_light_group(KtLightGroup *group) {
  const Name name = name_of(group);
  KtShaderReference lights = KiLightGroupGetLights(group);
  KtStatus s = 0;
  if (lights) s |= write_shader_list(lights);
  s |= emit("%s = KiLightGroupCreate\n", name.text);
  s |= emit("KiLightGroupSetLights %s %s\n", name.text, name_of(lights).text);
  // The reference obtained above is released here, after its last use for the list and its name.
  if (lights) KiShaderReferenceDestroy(lights, 0);
  _data v = ki::data_none();
  const KtStatus intensity = KiLightGroupGetArg(group, 0, &v);
  // A failed read leaves out its own two lines but does not prevent the colour from being tried.
  // The failure stays in the returned status, which makes write_light_groups stop after this
  // group.
  s |= intensity;
  if (!KI_FAILED(intensity)) {
    s |= emit("KiDataSetFloat adv %f\n", double(v.value.flt));
    s |= emit("KiLightGroupSetArg %s KI_LIGHT_GROUP_ARG_INTENSITY adv\n", name.text);
  }
  v = ki::data_none();
  const KtStatus colour = KiLightGroupGetArg(group, 1, &v);
  s |= colour;
  if (!KI_FAILED(colour)) {
    s |= emit("KiDataSetColour adv [%f %f %f]\n", double(v.value.colour.r), double(v.value.colour.g),
              double(v.value.colour.b));
    s |= emit("KiLightGroupSetArg %s KI_LIGHT_GROUP_ARG_COLOUR adv\n", name.text);
  }
  return s;
}

KtStatus write_light_groups(KtLightGroupReference groups) {
  GeRecord *r = record();
  KtStatus s = put("\n\n#\n# Create light groups \n#\n\n\n");
  KtNat32 count = 0;
  s |= each_reference(groups, [&](void *group) {
    ++count;
    return write_light_group(static_cast<KtLightGroup *>(group));
  });
  if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
  const Name name = name_of(groups);
  Text &pending = r->pending;
  // write_shader_list fills this same buffer for each group's lights, so the group list line can
  // be built only once the walk over the groups has finished.
  text_clear(pending);
  s |= text_append(pending, "\n%s = KiLightGroupListCreate %u [\\\n   ", name.text, count);
  for (KtLightGroupReference n = groups; n;) {
    s |= text_append(pending, "%s", name_of(n->datum).text);
    n = n->next;
    if (n == groups) break;
  }
  s |= text_append(pending, "]\n\n");
  if (KI_FAILED(s)) return s;
  s |= put(pending.chars);
  return s | emit("KiLightGroupListSet %s\n\n", name.text);
}

}  // namespace

// Finds the default material by creating a throwaway polygon and reading the material it has
// without being given one. Later code recognises the default by comparing pointers. If the probe
// cannot be created the pointer stays null, and no material is then taken for the default.
KtStatus find_default_material() {
  GeRecord *r = record();
  r->default_material = nullptr;
  KtPrim *probe = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  if (!probe) return KI_STATUS_NO_MEMORY;
  r->default_material = KiPrimitiveGetMaterial(probe);
  return KiPrimitiveDestroy(probe);
}

// Writes all materials before any binding, since the binding lines refer to them by name. A
// failure or interrupt in the first pass leaves the second out. A null list writes nothing, not
// even the headings.
KtStatus write_materials(_pref *list) {
  if (!list) return 0;
  KtStatus s = put("\n\n#\n# Create Materials\n#\n\n\n");
  // Entering a ring at the node after list means the node list points to is visited last; both
  // passes start at the same place and so keep the same order.
  s |= create_materials(list->next);
  if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
  s |= put("\n\n#\n# Connect materials to geometry.\n#\n\n\n");
  return s | bind_materials(list->next);
}

// The light list goes before the groups, and either may be absent. A failure or interrupt while
// writing the list means the groups are not read at all.
KtStatus write_lights() {
  KtStatus s = 0;
  if (KtShaderReference lights = KiLightListGet()) s |= write_light_list(lights);
  if (KI_FAILED(s) || (s & KI_STATUS_INTERRUPTED)) return s;
  if (KtLightGroupReference groups = KiLightGroupListGet()) s |= write_light_groups(groups);
  return s;
}

// Writes the background and foreground, each shader ahead of the line that sets it, and then the
// view. The heading appears if any of the three scene objects exists, while write_view is called
// in every case, even after an earlier step has failed.
KtStatus write_scene() {
  KtShader *background = KiBackgroundGet();
  KtShader *foreground = KiForegroundGet();
  KtEnvironment *environment = KiEnvironmentGet();
  KtStatus s = 0;
  if (background || foreground || environment) s |= put("\n\n#\n# Create Scene\n#\n\n\n");
  if (background) {
    s |= write_shader(background);
    s |= emit("KiBackgroundSet %s\n\n", name_of(background).text);
  }
  if (foreground) {
    s |= write_shader(foreground);
    s |= emit("KiForegroundSet %s\n\n", name_of(foreground).text);
  }
  if (environment) s |= put("#\n# environments not yet supported\n#\n");
  return s | write_view();
}

}  // namespace kigeoout
