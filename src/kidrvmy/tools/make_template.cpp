// Makes the template archive from its readable source through the public calls:
//   make_template <source.json> <data folder> <archive out>
// Every folder and entry of the source becomes an entity below one directory, which
// is saved as a binary archive. An entry whose shader or entity kind the system cannot
// make yet is left out and named on the standard error; the archive holds the rest.
// The answer is 0 when the archive was written, 2 when it could not be.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ki_sesman.h"
#include "ki_shading.h"
#include "ki_support.hpp"
#include "kidrvmy.h"
#include "kishaddb.h"
#include "my_ks_calls.hpp"

using nlohmann::json;
using ks::calls;

namespace {

std::vector<std::string> g_missing;

constexpr KtNat32 kArchiveFile = 0x508002;  // an archive entity's file name
constexpr KtNat32 kColour = 0x50001, kReflectance = 0x50002, kTransparency = 0x50003, kDisplacement = 0x50004;

_KtMask all_classes() { return reinterpret_cast<_KtMask>(std::uintptr_t{5}); }

struct _KtShader *shader(KtNat32 cls, const std::string &name, const std::string &what) {
  struct _KtShader *s = calls().KiShaderCreate(cls, name.c_str());
  if (!s) g_missing.push_back(what + ": shader \"" + name + "\"");
  return s;
}

void set_args(struct _KtShader *s, const json &args) {
  if (!s || !args.is_object()) return;
  for (auto &[name, value] : args.items()) {
    _data d = value.is_boolean() ? ki::data_bool(value.get<bool>() ? 1 : 0) : ki::data_float(value.get<float>());
    if (calls().KiShaderSetArg(s, name.c_str(), &d) & 2u) g_missing.push_back("argument \"" + name + "\"");
  }
}

_KtEntity *make(const json &node);

void put_children(_KtEntity *parent, const json &node) {
  if (!parent || !node.contains("children")) return;
  for (const json &child : node["children"])
    if (_KtEntity *e = make(child)) ks::put(parent, e);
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
      if (struct _KtShader *s = shader(cls, node[key].get<std::string>(), name)) ks::put(m, ks::shader_entity(nullptr, s));
  return m;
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
  } else if (cls == "scheme") {
    e = KiEntityCreateScheme(name.c_str(), nullptr, all_classes());
  } else if (cls == "render style") {
    if (struct _KtShader *s = shader(KI_SHADER_CLASS_INTERFACE, node.value("shader", ""), name)) {
      set_args(s, node.value("args", json::object()));
      e = KiEntityCreateRenderStyle(name.c_str(), s);
    }
  } else if (cls == "control interface") {
    if (struct _KtShader *s = shader(KI_SHADER_CLASS_INTERFACE, node.value("shader", ""), name)) {
      set_args(s, node.value("args", json::object()));
      e = KiEntityCreateControlInterface(name.c_str(), s);
    }
  } else {
    // Lights have no public creator yet.
    g_missing.push_back(cls + " \"" + name + "\": no public creator");
    return nullptr;
  }
  if (!e) {
    g_missing.push_back(cls + " \"" + name + "\"");
    return nullptr;
  }
  put_children(e, node);
  return e;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_template <source.json> <data folder> <archive out>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  json source;
  try {
    source = json::parse(in);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make_template: %s: %s\n", argv[1], e.what());
    return 2;
  }
  if (KSInitialise(argv[2]) != 0) {
    std::fprintf(stderr, "make_template: the rendering system did not start\n");
    return 2;
  }
  _KtEntity *root = KiEntityCreateDirectory(source.value("name", "VemraLustrel").c_str(), all_classes());
  put_children(root, source);
  for (const std::string &m : g_missing) std::fprintf(stderr, "make_template: left out %s\n", m.c_str());
  int answer = 0;
  // The tree becomes the root of an archive in memory, which is then given its file.
  _KtEntity *archive = root ? KiEntityCreateArchive(nullptr, nullptr, root) : nullptr;
  _data file = ki::data_string(argv[3]);
  if (!archive || KI_FAILED(KiEntitySetVariable(archive, kArchiveFile | KI_ENTITY_VAR_WRITEABLE, &file)) ||
      KI_FAILED(KiEntitySave(archive, nullptr))) {
    std::fprintf(stderr, "make_template: %s could not be written\n", argv[3]);
    answer = 2;
  }
  KSTerminate();
  return answer;
}
