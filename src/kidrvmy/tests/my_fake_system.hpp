// A stand-in rendering system for the binding's tests: entities with names, classes,
// shader indices, arguments, variables and children; shaders with named arguments; a
// shader string table; and records of what was rendered, purged and set. Installed
// into the binding's call table for the life of a FakeSystem.
#ifndef KI_MY_FAKE_SYSTEM_HPP
#define KI_MY_FAKE_SYSTEM_HPP

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "my_ks_calls.hpp"

namespace fake {

struct Shader {
  KtNat32 cls = 0;
  std::string name;
  std::map<std::string, _data> args;
};

struct Entity {
  std::string name;
  KtNat32 cls = 0;
  KtNat32 shader = 0;       // shader-table index (variable 0x8045)
  KtNat32 shaderClass = 0;  // class of the shader it carries (material slots)
  std::string shaderName;
  Shader *shaderObj = nullptr;
  std::map<KtNat32, _data> args;  // by string index
  std::map<KtNat32, _data> vars;
  std::map<KtNat32, KtBitfield> argFlags;  // attribute 0x170010 of an argument
  std::vector<Entity *> children;
  Entity *parent = nullptr;
  bool enabled = true;
  KtNat32 enableAction = 0;  // the id of the last enable action (0x8010, or 0x88010 without the class check)
  bool destroyed = false;
  bool refusesChildren = false;  // KiEntitySetEntity into it fails (copies keep it)
  Entity *copiedFrom = nullptr;
  // Session and session-view records.
  std::vector<std::pair<KtNat32, _data>> controls;
  std::vector<_pref *> primLists;
  int renders = 0;
  std::vector<KtNat32> purges;

  Entity *child(const std::string &n, KtNat32 c = 0) const;
  std::vector<Entity *> childrenOf(KtNat32 c) const;
  // The value of an argument by index, else by name through the string table.
  bool arg(KtNat32 index, _data *out) const;
  float argFloat(KtNat32 index) const;
};

inline _KtEntity *E(Entity *e) { return reinterpret_cast<_KtEntity *>(e); }
inline Entity *F(_KtEntity *e) { return reinterpret_cast<Entity *>(e); }

struct Prim {
  std::vector<KtPoint> vertices;
  bool castsShadow = true, sidedness = false, receivesShadow = true;
  std::vector<KtNat32> properties;                 // the extra vertex properties of the build
  std::vector<std::pair<float, float>> texcoords;  // one per vertex, when given
  KtPrimFlag flags = 0;
  std::map<KtNat32, Entity *> entities;
};

struct Pinhole {
  KtView view;
  KtPoint from, to;
  KtVector up;
  int projection;
  double dimension;
};

struct Transform {
  double scale[3] = {1, 1, 1};
  bool destroyed = false;
};

// Entity classes the fake gives references and texture spaces.
constexpr KtNat32 kReference = 0x7E, kTextureSpace = 0x7F;

struct TimeDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
};

class System {
 public:
  System();
  ~System();
  System(const System &) = delete;
  System &operator=(const System &) = delete;
  static System &current();

  // Making the world.
  Entity *make(const std::string &name, KtNat32 cls, Entity *parent = nullptr);
  Entity *shaderEntity(const std::string &name, KtNat32 cls, const std::string &shader_name, KtNat32 index,
                       Entity *parent = nullptr);
  void setArg(Entity *e, KtNat32 index, _data v) { e->args[index] = v; }
  void setString(const std::string &cls, const std::string &shader, const std::string &arg, KtNat32 index) {
    strings[{cls, shader, arg}] = index;
  }
  // An archive file the fake can open.
  void addArchive(const std::string &path, Entity *root) { archives[path] = root; }

  std::map<std::tuple<std::string, std::string, std::string>, KtNat32> strings;
  std::map<std::string, Entity *> archives;
  std::map<std::string, KtImage *> images;
  std::map<const KtImage *, std::map<std::string, _data>> imageAttributes;
  bool refuseAttributes = false;  // KiImageSetAttribute answers no memory
  std::vector<Entity *> sessions;
  std::vector<Entity *> sessionViews;
  std::vector<Entity *> copies;  // made by KiEntityCopy, in order
  std::vector<Shader *> shaders;
  std::vector<Prim *> prims;
  std::vector<TimeDate *> timeDates;
  std::vector<Transform *> transforms;
  std::vector<Pinhole> pinholes;
  int openglViews = 0, texturePurges = 0;
  std::map<KtNat32, _data> kernelControls;
  int threadRenderInits = 0, threadRenderTerms = 0, systemPurges = 0, garbageCollects = 0, renderCalls = 0;
  // What the render action runs (on the calling thread).
  void (*onRender)(Entity *view) = nullptr;
  _KtDriver *const imageDriver = reinterpret_cast<_KtDriver *>(0x1000);

  Entity *world;  // the parent of everything made without one
};

// Helpers for reading values.
inline float f(const _data &d) { return d.value.flt; }

}  // namespace fake

#endif /* KI_MY_FAKE_SYSTEM_HPP */
