// The JSON model file: every value is checked for its type and range, and anything
// out of place is refused with a message naming where it is.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <fstream>
#include <map>
#include <sstream>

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

struct Reader {
  Model &m;
  std::string folder;
  std::map<std::string, int> layers, materials, definitions;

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

  std::vector<Vec3> loop(const json &v, const std::string &where) {
    if (!v.is_array() || v.size() < 3) refuse(where, "expected a loop of at least three points");
    std::vector<Vec3> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(vec3(v[i], where + "[" + std::to_string(i) + "]"));
    return out;
  }

  void entities(const json &o, Entities &e, const std::string &where, int depth) {
    if (depth > 64) refuse(where, "groups nested too deeply");
    if (!o.is_object()) refuse(where, "expected an object");
    auto list = [&](const char *key) -> const json * {
      const json *v = member(o, key, where);
      if (v && !v->is_array()) refuse(where + "." + key, "expected a list");
      return v;
    };
    if (const json *faces = list("faces")) {
      for (std::size_t i = 0; i < faces->size(); ++i) {
        const std::string w = where + ".faces[" + std::to_string(i) + "]";
        const json &f = (*faces)[i];
        Face face;
        element(f, face, w);
        face.material = lookup(materials, f, "front", face.material, w);
        face.back = lookup(materials, f, "back", -1, w);
        const json *outer = member(f, "outer", w);
        if (!outer) refuse(w, "a face needs its outer loop");
        face.loops.push_back(loop(*outer, w + ".outer"));
        if (const json *holes = member(f, "holes", w)) {
          if (!holes->is_array()) refuse(w + ".holes", "expected a list of loops");
          for (std::size_t k = 0; k < holes->size(); ++k)
            face.loops.push_back(loop((*holes)[k], w + ".holes[" + std::to_string(k) + "]"));
        }
        mesh_face(face.loops, &face.mesh);
        e.faces.push_back(std::move(face));
      }
    }
    if (const json *images = list("images")) {
      for (std::size_t i = 0; i < images->size(); ++i) {
        const std::string w = where + ".images[" + std::to_string(i) + "]";
        const json &v = (*images)[i];
        Image im;
        element(v, im, w);
        im.transform = matrix(v, w);
        const json *f = member(v, "file", w);
        if (!f) refuse(w, "an image needs its file");
        im.file = file(*f, w + ".file");
        if (const json *x = member(v, "width", w)) im.width = number(*x, w + ".width");
        if (const json *x = member(v, "height", w)) im.height = number(*x, w + ".height");
        if (const json *x = member(v, "normal", w)) im.normal = vec3(*x, w + ".normal");
        e.images.push_back(std::move(im));
      }
    }
    if (const json *groups = list("groups")) {
      for (std::size_t i = 0; i < groups->size(); ++i) {
        const std::string w = where + ".groups[" + std::to_string(i) + "]";
        const json &v = (*groups)[i];
        Group g;
        element(v, g, w);
        g.transform = matrix(v, w);
        if (const json *c = member(v, "entities", w)) entities(*c, *g.entities, w + ".entities", depth + 1);
        e.groups.push_back(std::move(g));
      }
    }
    if (const json *instances = list("instances")) {
      for (std::size_t i = 0; i < instances->size(); ++i) {
        const std::string w = where + ".instances[" + std::to_string(i) + "]";
        const json &v = (*instances)[i];
        Instance in;
        element(v, in, w);
        in.transform = matrix(v, w);
        if (!member(v, "definition", w)) refuse(w, "an instance needs its definition");
        in.definition = lookup(definitions, v, "definition", 0, w);
        in.attributes = attributes(v, w);
        e.instances.push_back(std::move(in));
      }
    }
  }

  void read(const json &root) {
    if (!root.is_object()) refuse("top level", "expected an object");
    if (const json *v = member(root, "version", "top level")) m.version = text(*v, "version");
    if (const json *v = member(root, "layers", "top level")) {
      if (!v->is_array()) refuse("layers", "expected a list");
      for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string w = "layers[" + std::to_string(i) + "]";
        const json &l = (*v)[i];
        const json *name = member(l, "name", w);
        if (!name) refuse(w, "a layer needs its name");
        Layer layer{m.newId(), text(*name, w + ".name"), flag(l, "visible", true, w)};
        if (!layers.emplace(layer.name, static_cast<int>(m.layers.size())).second) refuse(w, "a second layer \"" + layer.name + "\"");
        m.layers.push_back(layer);
      }
    }
    if (m.layers.empty()) {
      m.layers.push_back({m.newId(), "Layer0", true});
      layers.emplace("Layer0", 0);
    }
    if (const json *v = member(root, "materials", "top level")) {
      if (!v->is_array()) refuse("materials", "expected a list");
      for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string w = "materials[" + std::to_string(i) + "]";
        const json &o = (*v)[i];
        Material mat;
        mat.id = m.newId();
        const json *name = member(o, "name", w);
        if (!name) refuse(w, "a material needs its name");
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
    if (const json *v = member(root, "definitions", "top level")) {
      if (!v->is_array()) refuse("definitions", "expected a list");
      // Names first, so that definitions may use each other in any order.
      for (std::size_t i = 0; i < v->size(); ++i) {
        const std::string w = "definitions[" + std::to_string(i) + "]";
        const json *name = member((*v)[i], "name", w);
        if (!name) refuse(w, "a definition needs its name");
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

}  // namespace

std::shared_ptr<Model> load_json_text(const std::string &text, const std::string &folder) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception &e) {  // a syntax error, or a number out of range
    throw ModelError(std::string("model file: not JSON: ") + e.what());
  }
  auto m = std::make_shared<Model>();
  Reader r{*m, folder, {}, {}, {}};
  r.read(root);
  check_model(*m, "");
  return m;
}

std::shared_ptr<Model> load_json_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModelError("model file: cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  const auto slash = path.find_last_of('/');
  auto m = load_json_text(s.str(), slash == std::string::npos ? "." : path.substr(0, slash));
  m->path = path;
  return m;
}

std::shared_ptr<Model> load_model_file(const std::string &path) {
  auto ends = [&](const char *s) {
    const std::string x(s);
    if (path.size() < x.size()) return false;
    std::string tail = path.substr(path.size() - x.size());
    for (char &c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == x;
  };
  if (ends(".obj")) return load_obj_file(path);
  if (ends(".json")) return load_json_file(path);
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
