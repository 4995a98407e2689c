// The template catalogue's entities from the readable source, through the public calls.
#include "template_builder.hpp"

#include <cstdint>
#include <string>

#include "ki_scene.h"
#include "ki_sesman.h"
#include "ki_shading.h"
#include "ki_support.hpp"
#include "kishaddb.h"
#include "kishader.h"
#include "kipoly.h"
#include "my_ks_calls.hpp"

using nlohmann::json;
using ks::calls;

namespace {

std::vector<std::string> *g_missing_list = nullptr;

void missing(const std::string &what) { g_missing_list->push_back(what); }

constexpr KtNat32 kColour = 0x50001, kReflectance = 0x50002, kTransparency = 0x50003, kDisplacement = 0x50004;

_KtMask all_classes() { return reinterpret_cast<_KtMask>(std::uintptr_t{5}); }

struct _KtShader *shader(KtNat32 cls, const std::string &name, const std::string &what) {
  struct _KtShader *s = calls().KiShaderCreate(cls, name.c_str());
  if (!s) missing(what + ": shader \"" + name + "\"");
  return s;
}

// The shader class of a source's "class" word, and its name in the shader table.
KtNat32 shader_class(const std::string &cls) {
  if (cls == "background") return KI_SHADER_CLASS_BACKGROUND;
  if (cls == "tone") return KI_SHADER_CLASS_TONE;
  if (cls == "post process") return KI_SHADER_CLASS_POSTPROCESS;
  if (cls == "colour") return kColour;
  if (cls == "reflectance") return kReflectance;
  if (cls == "transparency") return kTransparency;
  if (cls == "displacement") return kDisplacement;
  return KI_SHADER_CLASS_INTERFACE;
}
const char *table_class(KtNat32 cls) {
  switch (cls) {
    case KI_SHADER_CLASS_BACKGROUND: return "background";
    case KI_SHADER_CLASS_TONE: return "tone map";
    case KI_SHADER_CLASS_POSTPROCESS: return "post process";
    case KI_SHADER_CLASS_LIGHT: return "light";
    case kColour: return "colour";
    case kReflectance: return "reflectance";
    case kTransparency: return "transparency";
    case kDisplacement: return "displacement";
    default: return "interface";
  }
}

// A whole number for the argument: a count, an integer or a float where the argument
// is one (an intensity written 6 rather than 6.0), else an enumeration.
_data whole_number(struct _KtShader *s, const std::string &name, const json &value) {
  _data type = ki::data_none();
  const bool known = KiShaderParameterEnquire(s, name.c_str(), KI_SHADER_PARAM_QUERY_TYPE, &type) == 0;
  if (known && type.value.nat32 == KI_TYPE_NAT32) return ki::data_nat32(value.get<KtNat32>());
  if (known && type.value.nat32 == KI_TYPE_INT32) return ki::data_int32(value.get<KtInt32>());
  if (known && type.value.nat32 == KI_TYPE_FLOAT) return ki::data_float(value.get<float>());
  return ks::typed(KI_TYPE_ENUM, value.get<KtNat32>());
}

KtPoint point(const json &value) { return KtPoint{value[0].get<float>(), value[1].get<float>(), value[2].get<float>()}; }

// The scalar arguments: true/false are switches, whole numbers enumerations (or counts,
// integers and floats where the argument is one), numbers with a point floats and three
// numbers a colour (or a point where the argument is one). Arguments that hold a shader of their own are attached to the
// entity (attach_shader_args).
void set_args(struct _KtShader *s, const json &args) {
  if (!s || !args.is_object()) return;
  for (auto &[name, value] : args.items()) {
    if (value.is_object()) continue;
    _data d = ki::data_none();
    if (value.is_array() && value.size() == 3) {
      _data type = ki::data_none();
      const bool known = KiShaderParameterEnquire(s, name.c_str(), KI_SHADER_PARAM_QUERY_TYPE, &type) == 0;
      const KtPoint p = point(value);
      if (known && type.value.nat32 == KI_TYPE_POINT) {
        d.type = KI_TYPE_POINT;
        d.value.point = p;
      } else {
        d.type = KI_TYPE_COLOUR;
        d.value.colour = KtColour{p.x, p.y, p.z};
      }
    } else {
      d = value.is_boolean()          ? ki::data_bool(value.get<bool>() ? 1 : 0)
          : value.is_number_integer() ? whole_number(s, name, value)
                                      : ki::data_float(value.get<float>());
    }
    if (calls().KiShaderSetArg(s, name.c_str(), &d) & 2u) missing("argument \"" + name + "\"");
  }
}

// An argument holding a shader of its own, {"class": ..., "shader": ..., "args": {...}}:
// an entity of that shader (a control interface for an interface shader) attached to
// the argument of `e`, whose shader is `shader_name` of class `cls`.
void attach_shader_args(_KtEntity *e, KtNat32 cls, const std::string &shader_name, const json &args) {
  if (!e || !args.is_object()) return;
  for (auto &[name, value] : args.items()) {
    if (!value.is_object()) continue;
    const KtNat32 sub_class = shader_class(value.value("class", "interface"));
    const std::string sub_name = value.value("shader", "");
    struct _KtShader *sub = shader(sub_class, sub_name, name);
    if (!sub) continue;
    set_args(sub, value.value("args", json::object()));
    // An interface that is no controller (the radiosity control and refinement) is
    // held by the entity its capabilities call for.
    _KtEntity *held = sub_class == KI_SHADER_CLASS_INTERFACE ? KiEntityCreateControlInterface(sub_name.c_str(), sub)
                      : sub_class == KI_SHADER_CLASS_TONE    ? KiEntityCreateToneMap(sub_name.c_str(), sub)
                                                             : nullptr;
    if (!held && sub_class != KI_SHADER_CLASS_TONE) held = calls().KiEntityCreateShader(sub_name.c_str(), sub);
    if (!held) {
      calls().KiShaderDestroy(sub);
      missing("argument \"" + name + "\"");
      continue;
    }
    attach_shader_args(held, sub_class, sub_name, value.value("args", json::object()));
    const KtNat32 index = calls().KiShaderStringGetIndex(table_class(cls), shader_name.c_str(), name.c_str());
    if (!index || (ks::arg_set(e, index, ks::entity_value(held)) & 2u)) {
      calls().KiEntityDestroy(held);
      missing("argument \"" + name + "\"");
    }
  }
}

_KtEntity *make(const json &node);

void put_children(_KtEntity *parent, const json &node) {
  if (!parent || !node.contains("children")) return;
  for (const json &child : node["children"])
    if (_KtEntity *e = make(child)) ks::put(parent, e);
}

// The shader entity of a material slot: a shader name, or {"shader": ..., "args": {...}}
// with arguments that may hold shaders of their own (the reflectance a shadow catcher
// hands the point on to, for one).
_KtEntity *slot_shader(KtNat32 cls, const json &spec, const std::string &what) {
  const std::string shader_name = spec.is_object() ? spec.value("shader", "") : spec.get<std::string>();
  const json args = spec.is_object() ? spec.value("args", json::object()) : json::object();
  struct _KtShader *s = shader(cls, shader_name, what);
  set_args(s, args);
  _KtEntity *e = ks::shader_entity(nullptr, s);
  attach_shader_args(e, cls, shader_name, args);
  return e;
}

_KtEntity *material(const json &node, const std::string &name) {
  KtMaterial *record = calls().KiMaterialCreate();
  _KtEntity *m = calls().KiEntityCreateMaterial(name.c_str(), record);
  if (!m) {
    if (record) KiMaterialDestroy(record);
    return nullptr;
  }
  const std::pair<const char *, KtNat32> slots[] = {
      {"colour", kColour}, {"reflectance", kReflectance}, {"transparency", kTransparency}, {"displacement", kDisplacement}};
  for (auto [key, cls] : slots)
    if (node.contains(key))
      if (_KtEntity *s = slot_shader(cls, node[key], name)) ks::put(m, s);
  return m;
}

// An entity over one shader of its kind, the source's arguments set on the shader.
_KtEntity *from_shader(const std::string &cls, const json &node, const std::string &name) {
  const bool light = cls == "light", background = cls == "background";
  const KtNat32 kind = light ? KI_SHADER_CLASS_LIGHT : background ? KI_SHADER_CLASS_BACKGROUND : KI_SHADER_CLASS_INTERFACE;
  struct _KtShader *s = shader(kind, node.value("shader", ""), name);
  if (!s) return nullptr;
  set_args(s, node.value("args", json::object()));
  _KtEntity *e = light                    ? KiEntityCreateLight(name.c_str(), s)
                 : background            ? KiEntityCreateBackground(name.c_str(), s)
                 : cls == "render style" ? KiEntityCreateRenderStyle(name.c_str(), s)
                                         : KiEntityCreateControlInterface(name.c_str(), s);
  if (!e) {
    calls().KiShaderDestroy(s);
    missing(cls + " \"" + name + "\"");
    return nullptr;
  }
  attach_shader_args(e, kind, node.value("shader", ""), node.value("args", json::object()));
  return e;
}

// A session of its own: its primitive entities (pre-defined shapes by number) and
// session views go into the session's repositories, its light studios and
// background into the session's scene.
constexpr KtNat32 kSessionScene = 0xC08808, kViewStandardMethod = 0xB08014;

_KtEntity *session_view(_KtEntity *session, const json &node, const std::string &name) {
  KtView view = calls().KiViewCreate();
  if (!view) return nullptr;
  const KtPoint eye = point(node.at("eye")), target = point(node.at("target")), up_point = point(node.at("up"));
  const KtVector up{up_point.x, up_point.y, up_point.z};
  if (calls().KiViewSetPinhole(view, &eye, &target, &up, KI_VIEW_PROJECTION_PERSPECTIVE,
                               node.value("field of view", 30.0)) & 2u) {
    KiViewDestroy(view);
    return nullptr;
  }
  _KtEntity *e = calls().KiEntityCreateSessionView(name.c_str(), session, nullptr, nullptr, view);
  if (!e) {
    KiViewDestroy(view);
    return nullptr;
  }
  // The render method it renders with (an execute id, written in hex).
  if (node.contains("standard method")) {
    _data method =
        ks::typed(KI_TYPE_ENUM, static_cast<KtNat32>(std::stoul(node["standard method"].get<std::string>(), nullptr, 0)));
    if (calls().KiEntitySetVariable(e, kViewStandardMethod, &method) & 2u) {
      calls().KiEntityDestroy(e);
      return nullptr;
    }
  }
  return e;
}

// A primitive entity: "cube", a cube of unit size about the origin whose faces face
// outwards (a mesh of its own, so that the material the entity is given shades it).
_KtEntity *primitive(const json &node, const std::string &name) {
  if (node.value("shape", "") != "cube") return nullptr;
  static const KtFloat corners[8][3] = {{0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f},
                                        {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f},
                                        {-0.5f, 0.5f, 0.5f},  {-0.5f, -0.5f, 0.5f}};
  static const KtNat32 faces[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  static const KtNat32 sides[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(corners)};
  KtPrim *mesh = KiPrimitiveCreateMesh(6, nullptr, sides, faces, 1, codes, values);
  if (!mesh) return nullptr;
  _KtEntity *e = KiEntityCreatePrimitive(name.c_str(), KI_PRIMITIVE_ENTITY_SINGLE, mesh);
  if (!e) KiPrimitiveDestroy(mesh);
  return e;
}

_KtEntity *session(const json &node, const std::string &name) {
  _KtEntity *s = calls().KiEntityCreateSession(name.c_str(), "");
  if (!s || !node.contains("children")) return s;
  _KtEntity *scene = ks::entity_variable(s, kSessionScene);
  for (const json &child : node["children"]) {
    const std::string cls = child.value("class", ""), child_name = child.value("name", "");
    _KtEntity *e = nullptr;
    if (cls == "primitive") {
      e = primitive(child, child_name);
      if (e && (ks::put(s, e) & 2u)) {
        calls().KiEntityDestroy(e);
        e = nullptr;
      }
    } else if (cls == "session view") {
      e = session_view(s, child, child_name);
    } else if (cls == "light studio" || cls == "background") {
      e = make(child);
      if (!e) continue;  // make() has said what is missing
      if (!scene || (ks::put(scene, e) & 2u)) {
        calls().KiEntityDestroy(e);
        e = nullptr;
      }
    } else {
      missing(cls + " \"" + child_name + "\": no such entity kind in a session");
      continue;
    }
    if (!e) missing(cls + " \"" + child_name + "\" of session \"" + name + "\"");
  }
  return s;
}

_KtEntity *make(const json &node) {
  if (node.contains("folder")) {
    _KtEntity *dir = KiEntityCreateDirectory(node["folder"].get<std::string>().c_str(), all_classes());
    put_children(dir, node);
    return dir;
  }
  const std::string cls = node.value("class", ""), name = node.value("name", "");
  _KtEntity *e = nullptr;
  if (cls == "material") {
    e = material(node, name);
  } else if (cls == "light studio") {
    e = calls().KiEntityCreateLightStudio(name.c_str(), 0x609);
  } else if (cls == "session") {
    return session(node, name);
  } else if (cls == "scheme") {
    e = KiEntityCreateScheme(name.c_str(), nullptr, all_classes());
  } else if (cls == "control interface" || cls == "render style" || cls == "light" || cls == "background") {
    e = from_shader(cls, node, name);
    if (!e) return nullptr;
  } else {
    missing(cls + " \"" + name + "\": no such entity kind");
    return nullptr;
  }
  if (!e) {
    missing(cls + " \"" + name + "\"");
    return nullptr;
  }
  put_children(e, node);
  return e;
}

}  // namespace

namespace tmpl {

_KtEntity *build(const json &source, std::vector<std::string> &missing_out) {
  g_missing_list = &missing_out;
  _KtEntity *root = KiEntityCreateDirectory(source.value("name", "VemraLustrel").c_str(), all_classes());
  put_children(root, source);
  g_missing_list = nullptr;
  return root;
}

}  // namespace tmpl
