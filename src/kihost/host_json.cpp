// The JSON model file: every value is checked for its type and range, and anything
// out of place is refused with a message naming where it is.
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host_files.hpp"
#include "host_memory.hpp"
#include "host_model.hpp"

namespace host {
namespace {

using json = nlohmann::json;

[[noreturn]] void refuse(const std::string &where, const std::string &what) {
  throw ModelError("model file: " + where + ": " + what);
}

const json *member(const json &o, const char *key, const std::string &where) {
  if (!o.is_object()) refuse(where, "expected an object");
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

double number(const json &v, const std::string &where) {
  if (!v.is_number()) refuse(where, "expected a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) refuse(where, "expected a finite number");
  return d;
}

bool flag(const json &o, const char *key, bool fallback, const std::string &where) {
  const json *v = member(o, key, where);
  if (!v) return fallback;
  if (!v->is_boolean()) refuse(where + "." + key, "expected true or false");
  return v->get<bool>();
}

std::string text(const json &v, const std::string &where) {
  if (!v.is_string()) refuse(where, "expected a string");
  return v.get<std::string>();
}

Vec3 vec3(const json &v, const std::string &where) {
  if (!v.is_array() || v.size() != 3) refuse(where, "expected three numbers");
  return {number(v[0], where), number(v[1], where), number(v[2], where)};
}

Matrix matrix(const json &o, const std::string &where) {
  Matrix m = kIdentity;
  if (const json *t = member(o, "transform", where)) {
    if (!t->is_array() || t->size() != 16) refuse(where + ".transform", "expected sixteen numbers");
    for (int i = 0; i < 16; ++i) m[i] = number((*t)[i], where + ".transform");
  }
  if (const json *t = member(o, "translate", where)) {
    const Vec3 d = vec3(*t, where + ".translate");
    m[12] += d[0], m[13] += d[1], m[14] += d[2];
  }
  return m;
}

SkpVariant variant(const json &v, const std::string &where) {
  SkpVariant out;
  if (v.is_boolean()) {
    out.vt = 11;
    out.lVal = v.get<bool>() ? -1 : 0;
  } else if (v.is_number_integer()) {
    const auto i = v.get<long long>();
    if (i < INT32_MIN || i > UINT32_MAX) refuse(where, "integer out of range");
    out.vt = 3;
    out.lVal = static_cast<std::int32_t>(static_cast<std::uint32_t>(i));
  } else if (v.is_number()) {
    out.vt = 5;
    out.dblVal = number(v, where);
  } else if (v.is_string()) {
    out.vt = 8;
    out.bstrVal = v.get<std::string>();
  } else {
    refuse(where, "expected a number, string or boolean");
  }
  return out;
}

Attributes attributes(const json &o, const std::string &where) {
  Attributes out;
  const json *a = member(o, "attributes", where);
  if (!a) return out;
  if (!a->is_object()) refuse(where + ".attributes", "expected an object of dictionaries");
  for (auto &[name, dict] : a->items()) {
    const std::string w = where + ".attributes." + name;
    if (!dict.is_object()) refuse(w, "expected an object");
    AttributeDictionary d{name, {}};
    for (auto &[key, value] : dict.items()) d.values.emplace_back(key, variant(value, w + "." + key));
    out.push_back(std::move(d));
  }
  return out;
}

// The light a component instance carries in the plug-in's dictionary, checked as a
// material's colour is: the conversion takes whatever it finds there (a colour of -5, a
// cone of 360 degrees, an intensity given as text and read as 0) without a word. A cone
// angle of -1 is how the light dialog stores a light without a cone.
constexpr const char *kLightDictionary = "corvane";
void check_light(const json &dictionary, const std::string &where) {
  // Numbers with a fraction are read, as the conversion reads them.
  struct Bounds {
    const char *key;
    double low, high;
    bool open;  // low and high themselves are out
    const char *expected;
  };
  static constexpr Bounds kBounds[] = {
      {"lightintensity", 0, FLT_MAX, false, "expected a number from 0 to 3.4e38"},
      {"lightdimmer", 0, 100, false, "expected a number from 0 to 100"},
      {"lightconeangle", 0, 180, true, "expected -1 (no cone) or an angle above 0 and below 180 degrees"},
      {"lightcolr", 0, 255, false, "expected a number from 0 to 255"},
      {"lightcolg", 0, 255, false, "expected a number from 0 to 255"},
      {"lightcolb", 0, 255, false, "expected a number from 0 to 255"},
  };
  for (const Bounds &b : kBounds) {
    const json *v = member(dictionary, b.key, where);
    if (!v) continue;
    const std::string w = where + "." + b.key;
    if (!v->is_number()) refuse(w, b.expected);
    const double x = v->get<double>();
    if (x == -1 && std::string_view(b.key) == "lightconeangle") continue;
    const bool within = b.open ? x > b.low && x < b.high : x >= b.low && x <= b.high;
    if (!within) refuse(w, b.expected);
  }
}

struct HandOver {};  // the streaming reader leaves the file to the whole-document one

// The keys each kind of object reads; any other is warned of, since a key spelt wrongly
// ("entites") would otherwise leave out what it holds without a word.
using Keys = std::span<const std::string_view>;
#define KI_ELEMENT_KEYS "layer", "material", "visible", "castsShadows", "receivesShadows", "texturable"
constexpr std::string_view kTopKeys[] = {"version", "layers", "materials", "definitions", "entities",
                           "options", "camera", "view", "sun", "selection"};
constexpr std::string_view kEntitiesKeys[] = {"faces", "images", "groups", "instances"};
constexpr std::string_view kFaceKeys[] = {KI_ELEMENT_KEYS, "front", "back", "outer", "holes"};
constexpr std::string_view kImageKeys[] = {KI_ELEMENT_KEYS, "transform", "translate", "file", "width", "height", "normal"};
constexpr std::string_view kGroupKeys[] = {KI_ELEMENT_KEYS, "transform", "translate", "entities"};
constexpr std::string_view kInstanceKeys[] = {KI_ELEMENT_KEYS, "transform", "translate", "definition", "attributes"};
#undef KI_ELEMENT_KEYS
constexpr std::string_view kLayerKeys[] = {"name", "visible"};
constexpr std::string_view kMaterialKeys[] = {"name", "color", "alpha", "texture", "attributes"};
constexpr std::string_view kDefinitionKeys[] = {"name", "entities"};
constexpr std::string_view kCameraKeys[] = {"eye", "target", "up", "fov", "width", "height", "parallel", "imagePlane"};
constexpr std::string_view kImagePlaneKeys[] = {"offset", "scale"};
constexpr std::string_view kSunKeys[] = {"latitude", "longitude", "north", "direction", "time"};

bool known(Keys keys, std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

// A place's path with its list positions left out ("entities.faces[].colour"): the
// unknown keys met at each such place are warned of once.
std::string place_of(const std::string &path) {
  std::string out;
  bool inside = false;
  for (char c : path) {
    if (c == ']') inside = false;
    if (!inside) out += c;
    if (c == '[') inside = true;
  }
  return out;
}

struct Reader {
  Model &m;
  std::string folder;
  std::map<std::string, int> layers, materials, definitions;
  // Set while the streaming reader uses this one: a file with a key it does not know
  // is left to the whole-document reader, which warns of it.
  bool streaming = false;
  struct Unknown {
    std::string first;  // the path where it was met first
    long more = 0;      // the places met after
  };
  std::map<std::string, Unknown> unknown;  // by place_of

  // Notes the keys of `o` (at `where`, "" for the top level) that are not in `keys`.
  void only(const json &o, Keys keys, const std::string &where) {
    if (!o.is_object()) return;
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (known(keys, it.key())) continue;
      if (streaming) throw HandOver{};
      const std::string path = where.empty() ? it.key() : where + "." + it.key();
      auto [at, added] = unknown.try_emplace(place_of(path), Unknown{path});
      if (!added) ++at->second.more;
    }
  }
  void warn_of_unknown_keys() const {
    for (const auto &[place, u] : unknown)
      warn("model file: " + u.first + ": unknown key, ignored" +
           (u.more > 0 ? " (and at " + std::to_string(u.more) + " more places like it)" : ""));
  }

  std::string file(const json &v, const std::string &where) {
    std::string f = text(v, where);
    if (f.empty()) refuse(where, "empty file name");
    if (f[0] != '/') f = folder + "/" + f;
    return f;
  }

  int lookup(const std::map<std::string, int> &table, const json &o, const char *key, int fallback,
             const std::string &where) {
    const json *v = member(o, key, where);
    if (!v || v->is_null()) return fallback;
    const std::string name = text(*v, where + "." + key);
    auto it = table.find(name);
    if (it == table.end()) refuse(where + "." + key, "no such name \"" + name + "\"");
    return it->second;
  }

  void element(const json &o, Element &e, const std::string &where) {
    e.id = m.newId();
    e.layer = lookup(layers, o, "layer", 0, where);
    e.material = lookup(materials, o, "material", -1, where);
    e.visible = flag(o, "visible", true, where);
    e.castsShadows = flag(o, "castsShadows", true, where);
    e.receivesShadows = flag(o, "receivesShadows", true, where);
    e.texturable = flag(o, "texturable", true, where);
  }

  static constexpr int kMostDepth = 64;

  // The path of entities nested `depth` deep, its first and last steps: in full it
  // would be kilobytes of "entities.groups[0].".
  static std::string nested_path(const std::string &where, int depth) {
    const std::size_t first = where.find('.', where.find('.') + 1), last = where.rfind('.', where.rfind('.') - 1);
    if (first == std::string::npos || last == std::string::npos || first >= last) return where;
    return where.substr(0, first) + " ... " + where.substr(last + 1) + " (" + std::to_string(depth) + " deep)";
  }

  std::vector<Vec3> loop(const json &v, const std::string &where) {
    if (!v.is_array() || v.size() < 3) refuse(where, "expected a loop of at least three points");
    std::vector<Vec3> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(vec3(v[i], where + "[" + std::to_string(i) + "]"));
    return out;
  }

  void entities(const json &o, Entities &e, const std::string &where, int depth) {
    if (depth > kMostDepth) refuse(nested_path(where, depth), "groups nested too deeply (at most " + std::to_string(kMostDepth) + ")");
    if (!o.is_object()) refuse(where, "expected an object");
    only(o, kEntitiesKeys, where);
    auto list = [&](const char *key) -> const json * {
      const json *v = member(o, key, where);
      if (v && !v->is_array()) refuse(where + "." + key, "expected a list");
      return v;
    };
    if (const json *faces = list("faces")) {
      e.faces.reserve(e.faces.size() + faces->size());
      for (std::size_t i = 0; i < faces->size(); ++i) {
        if (i % kModelFacesBetweenStops == 0) stop_reading_if_asked("");
        Face face;
        read_face((*faces)[i], face, where + ".faces[" + std::to_string(i) + "]");
        e.faces.push_back(std::move(face));
      }
    }
    if (const json *images = list("images"))
      for (std::size_t i = 0; i < images->size(); ++i)
        e.images.push_back(image((*images)[i], where + ".images[" + std::to_string(i) + "]"));
    if (const json *groups = list("groups")) {
      for (std::size_t i = 0; i < groups->size(); ++i) {
        const std::string w = where + ".groups[" + std::to_string(i) + "]";
        const json &v = (*groups)[i];
        Group g;
        group_head(v, g, w);
        if (const json *c = member(v, "entities", w)) entities(*c, *g.entities, w + ".entities", depth + 1);
        e.groups.push_back(std::move(g));
      }
    }
    if (const json *instances = list("instances"))
      for (std::size_t i = 0; i < instances->size(); ++i)
        e.instances.push_back(instance((*instances)[i], where + ".instances[" + std::to_string(i) + "]"));
  }

  void read_face(const json &f, Face &face, const std::string &w) {
    only(f, kFaceKeys, w);
    element(f, face, w);
    face.material = lookup(materials, f, "front", face.material, w);
    face.back = lookup(materials, f, "back", -1, w);
    const json *outer = member(f, "outer", w);
    if (!outer) refuse(w, "a face needs its outer loop");
    std::vector<std::vector<Vec3>> loops;
    loops.push_back(loop(*outer, w + ".outer"));
    if (const json *holes = member(f, "holes", w)) {
      if (!holes->is_array()) refuse(w + ".holes", "expected a list of loops");
      for (std::size_t k = 0; k < holes->size(); ++k)
        loops.push_back(loop((*holes)[k], w + ".holes[" + std::to_string(k) + "]"));
    }
    face.loops.assign(loops);  // meshed once the model is read
  }

  Image image(const json &v, const std::string &w) {
    Image im;
    only(v, kImageKeys, w);
    element(v, im, w);
    im.transform = matrix(v, w);
    const json *f = member(v, "file", w);
    if (!f) refuse(w, "an image needs its file");
    im.file = file(*f, w + ".file");
    if (const json *x = member(v, "width", w)) im.width = number(*x, w + ".width");
    if (const json *x = member(v, "height", w)) im.height = number(*x, w + ".height");
    if (const json *x = member(v, "normal", w)) im.normal = vec3(*x, w + ".normal");
    return im;
  }

  // A group's own values, without its entities.
  void group_head(const json &v, Group &g, const std::string &w) {
    only(v, kGroupKeys, w);
    element(v, g, w);
    g.transform = matrix(v, w);
  }

  // With `named` the definition's name is not looked up: it goes to `*named`, for a
  // reader that knows the definitions only later.
  Instance instance(const json &v, const std::string &w, std::string *named = nullptr) {
    Instance in;
    only(v, kInstanceKeys, w);
    element(v, in, w);
    in.transform = matrix(v, w);
    const json *d = member(v, "definition", w);
    if (!d) refuse(w, "an instance needs its definition");
    if (named) {
      *named = text(*d, w + ".definition");
    } else {
      in.definition = lookup(definitions, v, "definition", 0, w);
    }
    in.attributes = attributes(v, w);
    if (const json *a = member(v, "attributes", w))
      if (const auto light = a->find(kLightDictionary); light != a->end())
        check_light(*light, w + ".attributes." + kLightDictionary);
    return in;
  }

  void layers_section(const json *v) {
    if (v) {
      if (!v->is_array()) refuse("layers", "expected a list");
      for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string w = "layers[" + std::to_string(i) + "]";
        const json &l = (*v)[i];
        const json *name = member(l, "name", w);
        if (!name) refuse(w, "a layer needs its name");
        only(l, kLayerKeys, w);
        Layer layer{m.newId(), text(*name, w + ".name"), flag(l, "visible", true, w)};
        if (!layers.emplace(layer.name, static_cast<int>(m.layers.size())).second) refuse(w, "a second layer \"" + layer.name + "\"");
        m.layers.push_back(layer);
      }
    }
    if (m.layers.empty()) {
      m.layers.push_back({m.newId(), "Layer0", true});
      layers.emplace("Layer0", 0);
    }
  }

  void materials_section(const json *v) {
    if (!v) return;
    if (!v->is_array()) refuse("materials", "expected a list");
    for (std::size_t i = 0; i < v->size(); ++i) {
      const std::string w = "materials[" + std::to_string(i) + "]";
      const json &o = (*v)[i];
      Material mat;
      mat.id = m.newId();
      const json *name = member(o, "name", w);
      if (!name) refuse(w, "a material needs its name");
      only(o, kMaterialKeys, w);
      mat.name = text(*name, w + ".name");
      if (const json *c = member(o, "color", w)) {
        if (!c->is_array() || c->size() != 3) refuse(w + ".color", "expected three bytes");
        std::uint32_t bgr = 0;
        for (int k = 0; k < 3; ++k) {
          const double b = number((*c)[k], w + ".color");
          if (b < 0 || b > 255 || b != static_cast<int>(b)) refuse(w + ".color", "expected whole numbers 0 to 255");
          bgr |= static_cast<std::uint32_t>(b) << (8 * k);
        }
        mat.hasColor = true;
        mat.color = bgr;
      }
      if (const json *a = member(o, "alpha", w)) {
        mat.alpha = number(*a, w + ".alpha");
        if (mat.alpha < 0 || mat.alpha > 1) refuse(w + ".alpha", "expected 0 to 1");
        mat.hasAlpha = true;
      }
      if (const json *t = member(o, "texture", w)) mat.texture = file(*t, w + ".texture");
      mat.attributes = attributes(o, w);
      if (!materials.emplace(mat.name, static_cast<int>(m.materials.size())).second) refuse(w, "a second material \"" + mat.name + "\"");
      m.materials.push_back(std::move(mat));
    }
  }

  // The sections that hold no names: options, camera, view, sun and selection.
  void settings_sections(const json &root) {
    if (const json *v = member(root, "options", "top level")) {
      if (!v->is_object()) refuse("options", "expected an object of option sets");
      for (auto &[name, set] : v->items()) {
        if (!set.is_object()) refuse("options." + name, "expected an object");
        OptionSet s{name, {}};
        for (auto &[key, value] : set.items()) s.values.emplace_back(key, variant(value, "options." + name + "." + key));
        m.options.push_back(std::move(s));
      }
    }
    if (const json *c = member(root, "camera", "top level")) {
      only(*c, kCameraKeys, "camera");
      Camera &cam = m.camera;
      if (const json *x = member(*c, "eye", "camera")) cam.eye = vec3(*x, "camera.eye");
      if (const json *x = member(*c, "target", "camera")) cam.target = vec3(*x, "camera.target");
      if (const json *x = member(*c, "up", "camera")) cam.up = vec3(*x, "camera.up");
      if (const json *x = member(*c, "fov", "camera")) cam.fov = number(*x, "camera.fov");
      if (const json *x = member(*c, "width", "camera")) cam.width = number(*x, "camera.width");
      if (const json *x = member(*c, "height", "camera")) cam.height = number(*x, "camera.height");
      cam.parallel = flag(*c, "parallel", false, "camera");
      if (const json *p = member(*c, "imagePlane", "camera")) {
        cam.imagePlane = true;
        only(*p, kImagePlaneKeys, "camera.imagePlane");
        if (const json *x = member(*p, "offset", "camera.imagePlane")) {
          if (!x->is_array() || x->size() != 2) refuse("camera.imagePlane.offset", "expected two numbers");
          cam.offsetX = number((*x)[0], "camera.imagePlane.offset");
          cam.offsetY = number((*x)[1], "camera.imagePlane.offset");
        }
        if (const json *x = member(*p, "scale", "camera.imagePlane")) cam.scale = number(*x, "camera.imagePlane.scale");
      }
    }
    if (const json *v = member(root, "view", "top level")) {
      if (!v->is_array() || v->size() != 2) refuse("view", "expected a width and a height");
      const double w = number((*v)[0], "view"), h = number((*v)[1], "view");
      if (w < 1 || h < 1 || w > 4096 || h > 4096 || w != int(w) || h != int(h)) refuse("view", "expected whole sizes 1 to 4096");
      m.viewWidth = static_cast<int>(w);
      m.viewHeight = static_cast<int>(h);
    }
    if (const json *s = member(root, "sun", "top level")) {
      only(*s, kSunKeys, "sun");
      if (const json *x = member(*s, "latitude", "sun")) m.sun.latitude = number(*x, "sun.latitude");
      if (const json *x = member(*s, "longitude", "sun")) m.sun.longitude = number(*x, "sun.longitude");
      if (const json *x = member(*s, "north", "sun")) m.sun.north = number(*x, "sun.north");
      if (const json *x = member(*s, "direction", "sun")) m.sun.direction = vec3(*x, "sun.direction");
      if (const json *x = member(*s, "time", "sun")) {
        if (!x->is_array() || x->size() != 7) refuse("sun.time", "expected seven whole numbers");
        for (int k = 0; k < 7; ++k) {
          const double t = number((*x)[k], "sun.time");
          if (t < -1e6 || t > 1e6 || t != static_cast<int>(t)) refuse("sun.time", "expected seven whole numbers");
          m.sun.time[k] = static_cast<int>(t);
        }
      }
    }
    if (const json *v = member(root, "selection", "top level")) {
      if (!v->is_array()) refuse("selection", "expected a list of ids");
      for (const json &id : *v) {
        if (!id.is_number_integer()) refuse("selection", "expected whole ids");
        m.selection.push_back(id.get<long>());
      }
    }
  }

  void read(const json &root) {
    if (!root.is_object()) refuse("top level", "expected an object");
    only(root, kTopKeys, "");
    if (const json *v = member(root, "version", "top level")) m.version = text(*v, "version");
    layers_section(member(root, "layers", "top level"));
    materials_section(member(root, "materials", "top level"));
    if (const json *v = member(root, "definitions", "top level")) {
      if (!v->is_array()) refuse("definitions", "expected a list");
      // Names first, so that definitions may use each other in any order.
      for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string w = "definitions[" + std::to_string(i) + "]";
        const json *name = member((*v)[i], "name", w);
        if (!name) refuse(w, "a definition needs its name");
        only((*v)[i], kDefinitionKeys, w);
        Definition d;
        d.id = m.newId();
        d.name = text(*name, w + ".name");
        if (!definitions.emplace(d.name, static_cast<int>(m.definitions.size())).second) refuse(w, "a second definition \"" + d.name + "\"");
        m.definitions.push_back(std::move(d));
      }
      for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string w = "definitions[" + std::to_string(i) + "]";
        if (const json *e = member((*v)[i], "entities", w)) entities(*e, m.definitions[i].entities, w + ".entities", 1);
      }
      check_cycles();
    }
    if (const json *e = member(root, "entities", "top level")) entities(*e, m.entities, "entities", 0);
    settings_sections(root);
  }

  // A definition that holds an instance of itself (directly or not) is refused.
  void check_cycles() {
    std::vector<int> state(m.definitions.size(), 0);
    std::function<void(const Entities &)> walk_entities;
    std::function<void(int)> visit = [&](int d) {
      if (state[d] == 2) return;
      if (state[d] == 1) refuse("definitions", "\"" + m.definitions[d].name + "\" holds an instance of itself");
      state[d] = 1;
      walk_entities(m.definitions[d].entities);
      state[d] = 2;
    };
    walk_entities = [&](const Entities &e) {
      for (const Instance &i : e.instances) visit(i.definition);
      for (const Group &g : e.groups) walk_entities(*g.entities);
    };
    for (std::size_t d = 0; d < m.definitions.size(); ++d) visit(static_cast<int>(d));
  }
};

// ---- the streaming reader ---------------------------------------------------------------
// Fills the model while the text is parsed, without a tree of the whole document: the
// faces go straight into the model, and only the small values around them (layers,
// materials, settings, images, instances, a group's or a definition's own values)
// are gathered as little trees and read by the reader above. A file it cannot take
// on its own terms (a value of the wrong kind, a name not known yet, a key given
// twice, a section after the faces that use it) is read again through the whole
// tree, which gives the answer and the message: so both readings accept the same
// files, fill the same model and refuse the same way.


class Streamer final : public nlohmann::json_sax<json> {
 public:
  explicit Streamer(Reader &r) : r_(r), m_(r.m) {}

  // After a complete parse: the sections read, instances joined to their definitions
  // and the ids given in the order the whole-document reader gives them.
  void finish() {
    names();
    if (!pending_.empty() || !m_.definitions.empty()) {
      for (Definition &d : m_.definitions) join(d.entities);
      join(m_.entities);
      r_.check_cycles();
    }
    if (const json *v = member(rest_, "version", "top level")) m_.version = text(*v, "version");
    r_.settings_sections(rest_);
    m_.nextId = 1;
    for (Layer &l : m_.layers) l.id = m_.newId();
    for (Material &mat : m_.materials) mat.id = m_.newId();
    for (Definition &d : m_.definitions) d.id = m_.newId();
    for (Definition &d : m_.definitions) number(d.entities);
    number(m_.entities);
  }

  bool null() override { return in_face() ? face_value(nullptr, nullptr, true) : scalar(json(nullptr)); }
  bool boolean(bool b) override { return in_face() ? face_value(nullptr, &b, false) : scalar(json(b)); }
  bool number_integer(number_integer_t n) override { return loop_ ? coordinate(static_cast<double>(n)) : scalar(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return loop_ ? coordinate(static_cast<double>(n)) : scalar(json(n)); }
  bool number_float(number_float_t d, const string_t &) override { return loop_ ? coordinate(d) : scalar(json(d)); }
  bool string(string_t &s) override { return in_face() ? face_value(&s, nullptr, false) : scalar(json(std::move(s))); }
  bool binary(binary_t &) override { throw HandOver{}; }

  bool start_object(std::size_t) override {
    if (loop_) throw HandOver{};  // a loop holds points
    if (stack_.empty()) {
      stack_.emplace_back(Kind::kTop);
      return true;
    }
    Frame &f = stack_.back();
    switch (f.kind) {
      case Kind::kTop:
        if (f.key == "entities") {
          names();
          open_entities(&m_.entities, 0);
        } else if (f.key == "definitions") {
          throw HandOver{};  // a list
        } else {
          open_capture(&rest_[f.key], json::value_t::object);
        }
        return true;
      case Kind::kEntities:
        if (listed(f.key)) throw HandOver{};  // "faces" and the others are lists
        skip();
        return true;
      case Kind::kList:
        if (f.list == kFaces) {
          stack_.emplace_back(Kind::kFace);
          stack_.back().entities = f.entities;
          face_ = FaceState{};
          loops_.resize(1);
          loops_[0].clear();
        } else if (f.list == kGroups) {
          Frame g{Kind::kGroup};
          g.entities = f.entities;
          g.depth = f.depth;
          g.value = json::object();
          g.group = std::make_unique<Group>();
          stack_.push_back(std::move(g));
        } else {
          Frame item{Kind::kItem};
          item.entities = f.entities;
          item.list = f.list;
          item.depth = f.depth;
          stack_.push_back(std::move(item));
          open_capture(&stack_.back().value, json::value_t::object);
        }
        return true;
      case Kind::kGroup:
      case Kind::kDefinition:
        if (f.key == "entities") {
          if (f.kind == Kind::kGroup) {
            open_entities(f.group->entities.get(), f.depth + 1);
          } else {
            open_entities(&m_.definitions[f.definition].entities, 1);
          }
        } else {
          open_capture(&f.value[f.key], json::value_t::object);
        }
        return true;
      case Kind::kDefinitions: {
        Frame d{Kind::kDefinition};
        d.value = json::object();
        d.definition = m_.definitions.size();
        m_.definitions.emplace_back();
        stack_.push_back(std::move(d));
        return true;
      }
      case Kind::kFace:
        if (face_key(f.key)) throw HandOver{};
        skip();
        return true;
      case Kind::kCapture:
        nest(json::value_t::object);
        return true;
      case Kind::kSkip:
        ++f.depth;
        return true;
      default:
        throw HandOver{};
    }
  }

  bool key(string_t &k) override {
    Frame &f = stack_.back();
    switch (f.kind) {
      case Kind::kTop:
        if (!f.seen.insert(k).second || !known(kTopKeys, k)) throw HandOver{};
        if ((k == "layers" || k == "materials") && named_) throw HandOver{};
        break;
      case Kind::kEntities:
      case Kind::kGroup:
      case Kind::kDefinition:
        if (!f.seen.insert(k).second) throw HandOver{};
        if (!known(f.kind == Kind::kEntities ? Keys(kEntitiesKeys) : f.kind == Kind::kGroup ? Keys(kGroupKeys) : Keys(kDefinitionKeys), k))
          throw HandOver{};
        break;
      case Kind::kFace: {
        const unsigned bit = face_key(k);
        if (!bit || (face_.bits & bit)) throw HandOver{};
        face_.bits |= bit;
        break;
      }
      case Kind::kCapture:
        f.capture.back()->operator[](k);  // the slot, filled by the value that follows
        break;
      default:
        break;
    }
    f.key = std::move(k);
    return true;
  }

  bool end_object() override {
    Frame &f = stack_.back();
    switch (f.kind) {
      case Kind::kTop:
        stack_.pop_back();
        return true;
      case Kind::kCapture:
        return unnest();
      case Kind::kSkip:
        if (--f.depth == 0) stack_.pop_back();
        return true;
      case Kind::kEntities:
        stack_.pop_back();
        return true;
      case Kind::kFace:
        end_face();
        return true;
      case Kind::kItem:
        end_item();
        return true;
      case Kind::kGroup: {
        Frame g = std::move(f);
        stack_.pop_back();
        r_.group_head(g.value, *g.group, "");
        g.entities->groups.push_back(std::move(*g.group));
        return true;
      }
      case Kind::kDefinition: {
        Frame d = std::move(f);
        stack_.pop_back();
        const json *name = member(d.value, "name", "");
        if (!name) throw HandOver{};
        Definition &def = m_.definitions[d.definition];
        def.name = text(*name, "");
        if (!r_.definitions.emplace(def.name, static_cast<int>(d.definition)).second) throw HandOver{};
        return true;
      }
      default:
        throw HandOver{};
    }
  }

  bool start_array(std::size_t) override {
    if (loop_) {
      if (loop_ == 2) throw HandOver{};  // a point holds numbers
      loop_ = 2;
      point_ = 0;
      return true;
    }
    if (stack_.empty()) throw HandOver{};  // the top level is an object
    Frame &f = stack_.back();
    switch (f.kind) {
      case Kind::kTop:
        if (f.key == "definitions") {
          names();
          stack_.emplace_back(Kind::kDefinitions);
        } else if (f.key == "entities") {
          throw HandOver{};  // an object
        } else {
          open_capture(&rest_[f.key], json::value_t::array);
        }
        return true;
      case Kind::kEntities: {
        Frame list{Kind::kList};
        list.entities = f.entities;
        list.depth = f.depth;
        if (f.key == "faces") list.list = kFaces, count_ = true;
        else if (f.key == "images") list.list = kImages;
        else if (f.key == "groups") list.list = kGroups;
        else if (f.key == "instances") list.list = kInstances;
        else {
          skip();
          return true;
        }
        stack_.push_back(std::move(list));
        return true;
      }
      case Kind::kFace:
        if (f.key == "outer") {
          begin_loop(false);
        } else if (f.key == "holes") {
          stack_.emplace_back(Kind::kHoles);
        } else if (face_key(f.key)) {
          throw HandOver{};
        } else {
          skip();
        }
        return true;
      case Kind::kHoles:
        begin_loop(true);
        return true;
      case Kind::kGroup:
      case Kind::kDefinition:
        if (f.key == "entities") throw HandOver{};  // an object
        open_capture(&f.value[f.key], json::value_t::array);
        return true;
      case Kind::kCapture:
        nest(json::value_t::array);
        return true;
      case Kind::kSkip:
        ++f.depth;
        return true;
      default:
        throw HandOver{};
    }
  }

  bool end_array() override {
    if (loop_) {
      end_loop_part();
      return true;
    }
    Frame &f = stack_.back();
    switch (f.kind) {
      case Kind::kCapture:
        return unnest();
      case Kind::kSkip:
        if (--f.depth == 0) stack_.pop_back();
        return true;
      case Kind::kList:
      case Kind::kDefinitions:
      case Kind::kHoles:
        stack_.pop_back();
        return true;
      default:
        throw HandOver{};
    }
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

  // Whether the list just begun is a list of faces, whose items the parse counts for
  // items() to take their room at once.
  bool wants_count() { return std::exchange(count_, false); }
  void items(std::size_t n) {
    std::vector<Face> &faces = stack_.back().entities->faces;
    try {
      faces.reserve(faces.size() + n);
    } catch (const std::bad_alloc &) {
      // the room is taken as the faces come, as a list of other items needs none
    } catch (const std::length_error &) {
    }
  }

 private:
  enum class Kind { kTop, kEntities, kList, kFace, kHoles, kItem, kGroup, kDefinitions, kDefinition, kCapture, kSkip };
  enum List { kFaces, kImages, kGroups, kInstances };

  struct Frame {
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    std::string key;                  // the last key of an object
    std::set<std::string> seen;       // the keys met, where a second one matters
    Entities *entities = nullptr;     // the entities a list, face, item or group goes into
    int list = 0;                     // which list of them
    int depth = 0;                    // group nesting; for kSkip the open containers
    json value;                       // a gathered item, or a group's or definition's own values
    std::vector<json *> capture;      // kCapture: the open containers, innermost last
    std::unique_ptr<Group> group;     // kGroup
    std::size_t definition = 0;       // kDefinition
  };

  // The face being read (one at a time: a face holds no faces), kept out of the
  // frames so that they stay small.
  struct FaceState {
    bool hasOuter = false;  // its loops are in loops_
    unsigned bits = 0;      // its keys met
    Face face;              // its values other than the loops
    std::string front, back, layer, material;
    bool hasFront = false, hasBack = false, hasLayer = false, hasMaterial = false;
  };

  // The layers and materials, read once before the first face that may name them.
  void names() {
    if (named_) return;
    named_ = true;
    r_.layers_section(member(rest_, "layers", "top level"));
    r_.materials_section(member(rest_, "materials", "top level"));
    rest_.erase("layers");
    rest_.erase("materials");
  }

  void open_entities(Entities *e, int depth) {
    if (depth > 64) throw HandOver{};
    Frame f{Kind::kEntities};
    f.entities = e;
    f.depth = depth;
    stack_.push_back(std::move(f));
  }

  void open_capture(json *slot, json::value_t type) {
    *slot = json(type);
    Frame f{Kind::kCapture};
    f.capture.push_back(slot);
    stack_.push_back(std::move(f));
  }

  void skip() {
    Frame f{Kind::kSkip};
    f.depth = 1;
    stack_.push_back(std::move(f));
  }

  // A container inside a gathered value.
  void nest(json::value_t type) {
    Frame &f = stack_.back();
    json *parent = f.capture.back();
    json *child = parent->is_array() ? &parent->emplace_back(type) : &(*parent)[f.key];
    *child = json(type);
    f.capture.push_back(child);
  }

  bool unnest() {
    Frame &f = stack_.back();
    f.capture.pop_back();
    if (!f.capture.empty()) return true;
    stack_.pop_back();
    if (!stack_.empty() && stack_.back().kind == Kind::kItem) end_item();
    return true;
  }

  static bool listed(const std::string &k) {
    return k == "faces" || k == "images" || k == "groups" || k == "instances";
  }

  // The keys a face reads, each its bit; 0 for the others, which it leaves alone.
  static unsigned face_key(const std::string &k) {
    // Views, so that a key of another length is passed over without comparing it.
    static constexpr std::string_view keys[] = {"outer", "holes", "layer", "material", "front", "back",
                                                "visible", "castsShadows", "receivesShadows", "texturable"};
    const std::string_view key(k);
    for (unsigned i = 0; i < std::size(keys); ++i)
      if (key == keys[i]) return 1u << i;
    return 0;
  }

  // A loop of a face is read without frames of its own: loop_ is 1 inside the loop,
  // 2 inside one of its points.
  void begin_loop(bool hole) {
    loop_ = 1;
    hole_ = hole;
    scratch_.clear();
  }

  bool coordinate(double d) {
    if (loop_ != 2 || point_ >= 3 || !std::isfinite(d)) throw HandOver{};  // a loop holds points of three
    xyz_[point_++] = d;
    return true;
  }

  // The end of a point, or of the loop.
  void end_loop_part() {
    if (loop_ == 2) {
      if (point_ != 3) throw HandOver{};
      scratch_.push_back(xyz_);
      loop_ = 1;
      return;
    }
    if (scratch_.size() < 3) throw HandOver{};
    loop_ = 0;
    if (hole_) {
      loops_.push_back(scratch_);
    } else {
      loops_[0].swap(scratch_);
      face_.hasOuter = true;
    }
  }

  bool scalar(json &&v) {
    if (stack_.empty() || loop_) throw HandOver{};  // a loop holds points of numbers
    Frame &f = stack_.back();
    switch (f.kind) {
      case Kind::kTop:
        if (f.key == "entities" || f.key == "definitions") throw HandOver{};
        rest_[f.key] = std::move(v);
        return true;
      case Kind::kCapture: {
        json *c = f.capture.back();
        if (c->is_array()) c->push_back(std::move(v));
        else (*c)[f.key] = std::move(v);
        return true;
      }
      case Kind::kSkip:
        return true;
      case Kind::kEntities:
        if (f.key == "faces" || f.key == "images" || f.key == "groups" || f.key == "instances") throw HandOver{};
        return true;
      case Kind::kGroup:
      case Kind::kDefinition:
        if (f.key == "entities") throw HandOver{};
        f.value[f.key] = std::move(v);
        return true;
      case Kind::kFace:
        if (face_key(f.key)) throw HandOver{};  // a number where a name, a flag or a loop is due
        return true;
      default:
        throw HandOver{};  // a number where a list was due, and the like
    }
  }

  bool in_face() const { return !loop_ && !stack_.empty() && stack_.back().kind == Kind::kFace; }

  // A face's value that is neither a list nor a number: a text (s), a flag (b) or null.
  bool face_value(const std::string *s, const bool *b, bool null) {
    FaceState &f = face_;
    const unsigned key = face_key(stack_.back().key);
    if (!key) return true;
    auto name = [&](std::string &out, bool &has) {
      if (null) return;
      if (!s) throw HandOver{};
      out = *s;
      has = true;
    };
    auto truth = [&](bool &out) {
      if (!b) throw HandOver{};
      out = *b;
    };
    switch (key) {
      case 1u << 2: name(f.layer, f.hasLayer); break;
      case 1u << 3: name(f.material, f.hasMaterial); break;
      case 1u << 4: name(f.front, f.hasFront); break;
      case 1u << 5: name(f.back, f.hasBack); break;
      case 1u << 6: truth(f.face.visible); break;
      case 1u << 7: truth(f.face.castsShadows); break;
      case 1u << 8: truth(f.face.receivesShadows); break;
      case 1u << 9: truth(f.face.texturable); break;
      default: throw HandOver{};  // the loops are lists
    }
    return true;
  }

  static int find(const std::map<std::string, int> &table, const std::string &name) {
    auto it = table.find(name);
    if (it == table.end()) throw HandOver{};
    return it->second;
  }

  void end_face() {
    FaceState &f = face_;
    if (!f.hasOuter) throw HandOver{};
    Face &face = f.face;
    face.layer = f.hasLayer ? find(r_.layers, f.layer) : 0;
    face.material = f.hasMaterial ? find(r_.materials, f.material) : -1;
    if (f.hasFront) face.material = find(r_.materials, f.front);
    face.back = f.hasBack ? find(r_.materials, f.back) : -1;
    face.loops.assign(loops_);  // meshed once the model is read
    std::vector<Face> &faces = stack_.back().entities->faces;
    faces.push_back(std::move(face));
    stack_.pop_back();
    if (++faces_read_ % kModelFacesBetweenStops == 0) stop_reading_if_asked("");
  }

  void end_item() {
    Frame item = std::move(stack_.back());
    stack_.pop_back();
    switch (item.list) {
      case kImages:
        item.entities->images.push_back(r_.image(item.value, ""));
        break;
      case kInstances: {
        std::string named;
        Instance in = r_.instance(item.value, "", &named);
        in.definition = static_cast<int>(pending_.size());
        pending_.push_back(std::move(named));
        item.entities->instances.push_back(std::move(in));
        break;
      }
      default:
        throw HandOver{};
    }
  }

  // Instances name their definitions: the names are looked up once all are known.
  void join(Entities &e) {
    for (Instance &in : e.instances) in.definition = find(r_.definitions, pending_.at(in.definition));
    for (Group &g : e.groups) join(*g.entities);
  }

  void number(Entities &e) {
    for (Face &f : e.faces) f.id = m_.newId();
    for (Image &im : e.images) im.id = m_.newId();
    for (Group &g : e.groups) {
      g.id = m_.newId();
      number(*g.entities);
    }
    for (Instance &in : e.instances) in.id = m_.newId();
  }

  Reader &r_;
  Model &m_;
  std::deque<Frame> stack_;  // a deque: what a frame holds stays where it is
  json rest_ = json::object();  // the top level's other sections, gathered
  bool named_ = false;
  std::vector<std::string> pending_;  // the definition names of instances, by number
  FaceState face_;
  std::vector<std::vector<Vec3>> loops_;  // the face being read: its outer loop, then holes
  std::vector<Vec3> scratch_;             // the loop being read
  Vec3 xyz_{};
  int point_ = 0;
  int loop_ = 0;        // see begin_loop
  bool hole_ = false;   // the loop being read is a hole
  bool count_ = false;  // see wants_count
  std::size_t faces_read_ = 0;
};

// simdjson's on-demand parse of a document, handed to the streaming reader as the
// events of nlohmann-json's parse of the same text: numbers of the same kinds (an
// integer with a minus signed, without one unsigned; with a fraction or an exponent
// a double, both parses rounding correctly) and texts unescaped alike. False for
// anything the parse does not take: a fault, and what simdjson leaves out (a byte
// order mark, an integer beyond 64 bits) or what is left to the other parse here (a
// number of more than 19 digits: this simdjson reads a fraction of more than 19 after
// "0." wrongly; nesting deeper than kFedDepth, which a model does not need). The
// whole-document reader decides then, with nlohmann-json's parse, and names the place.
namespace od = simdjson::ondemand;

constexpr int kFedDepth = 256;    // 64 nested groups take 200
constexpr long kFedDigits = 19;   // as many as a 64-bit integer holds whatever they are

bool feed(od::value v, Streamer &sax, int depth) {
  od::json_type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (++depth > kFedDepth || v.get_object().get(object)) return false;
      sax.start_object(static_cast<std::size_t>(-1));
      for (auto field : object) {
        std::string_view name;
        od::value value;
        if (field.unescaped_key().get(name) || field.value().get(value)) return false;
        std::string key(name);
        sax.key(key);
        if (!feed(value, sax, depth)) return false;
      }
      return sax.end_object();
    }
    case od::json_type::array: {
      od::array array;
      if (++depth > kFedDepth || v.get_array().get(array)) return false;
      sax.start_array(static_cast<std::size_t>(-1));
      if (sax.wants_count()) {
        std::size_t n = 0;
        if (array.count_elements().get(n)) return false;
        sax.items(n);
      }
      for (auto item : array) {
        od::value value;
        if (item.get(value) || !feed(value, sax, depth)) return false;
      }
      return sax.end_array();
    }
    case od::json_type::number: {
      const std::string_view token = v.raw_json_token();
      if (std::count_if(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }) > kFedDigits)
        return false;
      const bool minus = v.is_negative();
      od::number n;
      if (v.get_number().get(n)) return false;
      switch (n.get_number_type()) {
        case od::number_type::signed_integer:
          return minus ? sax.number_integer(n.get_int64()) : sax.number_unsigned(static_cast<std::uint64_t>(n.get_int64()));
        case od::number_type::unsigned_integer:
          return sax.number_unsigned(n.get_uint64());
        case od::number_type::floating_point_number: {
          static const std::string none;
          return sax.number_float(n.get_double(), none);
        }
      }
      return false;
    }
    case od::json_type::string: {
      std::string_view text;
      if (v.get_string().get(text)) return false;
      std::string value(text);
      return sax.string(value);
    }
    case od::json_type::boolean: {
      bool b = false;
      if (v.get_bool().get(b)) return false;
      return sax.boolean(b);
    }
    case od::json_type::null: {
      bool null = false;
      if (v.is_null().get(null) || !null) return false;
      return sax.null();
    }
  }
  return false;
}

// The parser picks its implementation for the processor once, taking memory in a call
// that may not throw: picked as the program starts, while memory is there.
[[maybe_unused]] const bool kPicked = !simdjson::get_active_implementation()->name().empty();

// The whole document through `feed`, and nothing after its value.
bool feed_document(const simdjson::padded_string &text, Streamer &sax) {
  od::parser parser;
  od::document doc;
  od::value root;
  // The parser's room is as large as the text: memory that runs out there ends the
  // reading, where the whole-document reader would take more again. The parser does
  // not look at two of its blocks (its string buffer and its depth stack, which it
  // would write through when missing): a shortfall counted meanwhile (under the
  // command line's watch), or a block of their size that cannot be had after them,
  // tells that there was no room for them.
  const long shortfalls = memory_shortfalls();
  const simdjson::error_code room = parser.allocate(text.size());
  if (room == simdjson::MEMALLOC || memory_shortfalls() != shortfalls) throw std::bad_alloc();
  const std::size_t unchecked = (5 * text.size() / 3 + simdjson::SIMDJSON_PADDING + 63) / 64 * 64 +
                                simdjson::DEFAULT_MAX_DEPTH * sizeof(const std::uint32_t *);
  if (!room) ::operator delete(::operator new(unchecked));  // called, not a new-expression: never left out
  const simdjson::error_code begun = room ? room : parser.iterate(text).get(doc);
  if (begun || doc.get_value().get(root) || !feed(root, sax, 0)) return false;
  const char *after = nullptr;
  return doc.current_location().get(after) != simdjson::SUCCESS;  // at the end
}

// The line and column (from 1) of the byte at `at` of the text.
std::string line_and_column(const std::string &text, std::size_t at) {
  at = std::min(at, text.size());
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
  const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1);
  const std::size_t column = start == std::string::npos ? at + 1 : at - start;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Where the word that ends at `at` begins: a string (its opening quote), a number or
// a literal; any other character is a word of its own.
std::size_t word_start(const std::string &text, std::size_t at) {
  auto in_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  if (text[at] == '"') {
    std::size_t i = at;
    while (i > 0 && !(text[i - 1] == '"' && (i < 2 || text[i - 2] != '\\'))) --i;
    return i > 0 ? i - 1 : at;
  }
  if (!in_word(text[at])) return at;
  std::size_t i = at;
  while (i > 0 && in_word(text[i - 1])) --i;
  return i;
}

// Why the parser refused the text, with where: the word it stopped at (a syntax
// error's position is the byte after the word that broke the syntax, a character's the
// byte after it), or the end of the text.
std::string syntax_error(const std::string &text, const json::parse_error &e) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "not JSON: the file is empty";
  const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
  if (at >= text.size()) return line_and_column(text, text.size()) + ": not JSON: the text ends early";
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x20 || c >= 0x7f) {
    char what[32];
    std::snprintf(what, sizeof what, "unexpected byte 0x%02X", c);
    return line_and_column(text, at) + ": not JSON: " + what;
  }
  const std::size_t start = std::string_view(e.what()).find("syntax error") != std::string_view::npos ? word_start(text, at) : at;
  constexpr std::size_t kShown = 24;  // of a longer word, its start
  std::string word = text.substr(start, std::min(at + 1 - start, kShown));
  if (at + 1 - start > kShown) word += "...";
  return line_and_column(text, start) + ": not JSON: unexpected " + (word.size() == 1 ? "'" + word + "'" : word);
}

// A number beyond any double: the parser names its text, found again for its place.
std::string number_error(const std::string &text, const json::exception &e) {
  const std::string said = e.what();
  const auto open = said.find('\''), close = said.rfind('\'');
  if (open == std::string::npos || close <= open) return "a number out of range";
  const std::string number = said.substr(open + 1, close - open - 1);
  const std::size_t at = text.find(number);
  return (at == std::string::npos ? "" : line_and_column(text, at) + ": ") + "the number " + number + " is out of range";
}

std::shared_ptr<Model> whole_document(const std::string &text, const std::string &folder, int threads) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error &e) {
    throw ModelError("model file: " + syntax_error(text, e));
  } catch (const json::exception &e) {  // a number out of range
    throw ModelError("model file: " + number_error(text, e));
  }
  auto m = std::make_shared<Model>();
  Reader r{*m, folder, {}, {}, {}, false, {}};
  r.read(root);
  r.warn_of_unknown_keys();
  const bool held = mesh_model_faces(m.get(), threads);
  check_model(*m, "", held);
  return m;
}

// Streams the text through the reader; null when the whole-document reader is to
// decide (a fault of the text, which that reader names, or a file the stream does
// not take on its own terms).
std::shared_ptr<Model> streamed(const std::string &folder, const simdjson::padded_string &text, int threads) {
  auto m = std::make_shared<Model>();
  Reader r{*m, folder, {}, {}, {}, false, {}};
  r.streaming = true;
  Streamer sax(r);
  bool held = false;
  try {
    if (!feed_document(text, sax)) return nullptr;
    sax.finish();
    held = mesh_model_faces(m.get(), threads);
  } catch (const HandOver &) {
    return nullptr;
  } catch (const ModelError &) {
    stop_reading_if_asked("");  // a stop is not read again
    return nullptr;
  }
  check_model(*m, "", held);
  return m;
}

std::string folder_of(const std::string &path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::shared_ptr<Model> load_json_document(const std::string &text, const std::string &folder, int threads) {
  return whole_document(text, folder, threads);
}

std::shared_ptr<Model> load_json_text(const std::string &text, const std::string &folder, int threads) {
  auto m = streamed(folder, simdjson::padded_string(text), threads);
  return m ? m : whole_document(text, folder, threads);
}

namespace {

// A refusal of the reader, which knows no path, with the file named as the OBJ
// reader names it ("model file: PATH: ..."); one that names it already stays.
std::string in_file(const std::string &path, const std::string &message) {
  static constexpr std::string_view kHead = "model file: ";
  if (message.compare(0, kHead.size(), kHead) != 0) return message;
  const std::string rest = message.substr(kHead.size());
  if (rest.compare(0, path.size() + 2, path + ": ") == 0 || rest.compare(0, 12 + path.size(), "cannot read " + path) == 0)
    return message;
  return std::string(kHead) + path + ": " + rest;
}

// Whether the model draws no face and no image, as the OBJ file without faces that
// the OBJ reader refuses: a definition counts only where it is instanced.
bool draws_nothing(const Model &m) {
  if (count_faces(m) > 0) return false;
  std::vector<int> drawn(m.definitions.size(), -1);  // a definition's images: -1 not yet known
  std::function<bool(const Entities &)> images = [&](const Entities &e) {
    if (!e.images.empty()) return true;
    for (const Group &g : e.groups)
      if (images(*g.entities)) return true;
    for (const Instance &i : e.instances) {
      int &d = drawn[i.definition];
      if (d < 0) d = images(m.definitions[i.definition].entities) ? 1 : 0;
      if (d) return true;
    }
    return false;
  };
  return !images(m.entities);
}

}  // namespace

std::shared_ptr<Model> load_json_file(const std::string &path, int threads) {
  std::shared_ptr<Model> m;
  try {
    ModelFile file(path);
    // Read whole, as far as its size when opened: the parse needs the padded text.
    const auto size = static_cast<std::size_t>(file.size());
    simdjson::padded_string text(size);
    if (!text.data()) throw std::bad_alloc();
    const std::size_t got = file.read_whole(text.data(), size, threads);
    if (got < size) {  // cut short since it was opened
      text = simdjson::padded_string(text.data(), got);
      if (!text.data()) throw std::bad_alloc();
    }
    m = streamed(folder_of(path), text, threads);
    if (!m) {
      stop_reading_if_asked(path);
      std::string whole(text.data(), text.size());
      text = simdjson::padded_string();
      m = whole_document(whole, folder_of(path), threads);
    }
    m->path = path;
    if (draws_nothing(*m)) throw ModelError("model file: " + path + ": no faces");
  } catch (const std::bad_alloc &) {
    memory_ran_out_reading(path);
  } catch (const ModelError &e) {
    std::optional<ModelError> named;
    try {
      named.emplace(in_file(path, e.what()));
    } catch (const std::bad_alloc &) {
      memory_ran_out_reading(path);
    }
    throw *named;
  }
  return m;
}

void drop_unused_materials(Model &model) {
  std::vector<int> kept(model.materials.size(), -1);  // a material's new index, -1 unused
  auto mark = [&](int material) {
    if (material >= 0 && static_cast<std::size_t>(material) < kept.size()) kept[material] = 0;
  };
  std::function<void(const Entities &)> used = [&](const Entities &e) {
    for (const Face &f : e.faces) mark(f.material), mark(f.back);
    for (const Image &i : e.images) mark(i.material);
    for (const Group &g : e.groups) {
      mark(g.material);
      used(*g.entities);
    }
    for (const Instance &i : e.instances) mark(i.material);
  };
  used(model.entities);
  for (const Definition &d : model.definitions) used(d.entities);
  int next = 0;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (kept[i] == 0) {
      kept[i] = next;
      if (static_cast<std::size_t>(next) != i) model.materials[static_cast<std::size_t>(next)] = std::move(model.materials[i]);
      ++next;
    }
  if (static_cast<std::size_t>(next) == kept.size()) return;
  model.materials.resize(static_cast<std::size_t>(next));
  auto moved = [&](int &material) {
    if (material >= 0 && static_cast<std::size_t>(material) < kept.size()) material = kept[material];
  };
  std::function<void(Entities &)> renumber = [&](Entities &e) {
    for (Face &f : e.faces) moved(f.material), moved(f.back);
    for (Image &i : e.images) moved(i.material);
    for (Group &g : e.groups) {
      moved(g.material);
      renumber(*g.entities);
    }
    for (Instance &i : e.instances) moved(i.material);
  };
  renumber(model.entities);
  for (Definition &d : model.definitions) renumber(d.entities);
}

std::shared_ptr<Model> load_model_file(const std::string &path, int threads) {
  auto ends = [&](const char *s) {
    const std::string x(s);
    if (path.size() < x.size()) return false;
    std::string tail = path.substr(path.size() - x.size());
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == x;
  };
  if (ends(".obj")) {
    // A material library's materials come into the document as the faces use them, as
    // a JSON model's materials are its own.
    std::shared_ptr<Model> model = load_obj_file(path);
    try {
      if (model) drop_unused_materials(*model);
    } catch (const std::bad_alloc &) {
      memory_ran_out_reading(path);
    }
    return model;
  }
  if (ends(".json")) return load_json_file(path, threads);
  throw ModelError("model file: " + path + ": expected a .json or .obj file");
}

long count_faces(const Model &model, const Entities &entities) {
  // Each definition counted once, however often it is instanced; a count beyond the
  // largest long stays at it.
  std::vector<long> memo(model.definitions.size(), -1);
  auto sum = [](long a, long b) { return a > std::numeric_limits<long>::max() - b ? std::numeric_limits<long>::max() : a + b; };
  std::function<long(const Entities &)> count = [&](const Entities &e) {
    long n = static_cast<long>(e.faces.size());
    for (const Group &g : e.groups) n = sum(n, count(*g.entities));
    for (const Instance &i : e.instances) {
      long &d = memo[i.definition];
      if (d < 0) d = count(model.definitions[i.definition].entities);
      n = sum(n, d);
    }
    return n;
  };
  return count(entities);
}

long count_faces(const Model &model) { return count_faces(model, model.entities); }

}  // namespace host
