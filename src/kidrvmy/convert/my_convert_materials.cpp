// The converter's materials, textures, images and light components. Texture files
// pass through a private folder of the converter's own (mode 0700): the host writes
// each to a new file there, which is removed once it has been read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "my_convert.hpp"
#include "convert/my_convert_helpers.hpp"

// Turns the host's materials, images and light components into engine materials, vertices and
// lights, with extra settings taken from "corvane" attribute dictionaries. Pictures travel by
// file: textureFile names a file in a folder made on demand, the host writes it, the engine reads
// it and the file is unlinked. WriteTextureFiles has to obtain the texture writers before
// LoadTexturesFromEntities can record handles by entity id or WriteImage can write a picture.
// FolderUse counts the folder's users and removes it when the last one ends.
int &material_texture_counter() {
  static int n = 0;
  return n;
}
// Separate from the material counter. WriteImage reads it for the file name and advances it once
// the host has written the file, so an image that fails earlier leaves its number to the next one.
int &image_texture_counter() {
  static int n = 0;
  return n;
}

namespace {

// Cuts the text to size - 1 characters and always ends it with a zero byte; a null source gives an
// empty string. A size of 0 leaves the buffer untouched, since there is no room even for the zero
// byte.
void copy_text(char *to, std::size_t size, const char *from) {
  if (size == 0) return;
  std::snprintf(to, size, "%s", from ? from : "");
}

// The colour byte as a linear component: 0 stays 0, else ((b - 0.5) / 255) ^ gamma.
float linear(std::uint32_t b, double gamma) {
  // Zero is answered apart because the shifted value would be negative and has no logarithm. For
  // 128 the base is 127.5 / 255 = 0.5, so the result is 0.5 ^ gamma; 255 ends just below 1.
  if (b == 0) return 0;
  return static_cast<float>(std::exp(gamma * std::log((static_cast<double>(b) - 0.5) / 255.0)));
}

// The "corvane" dictionaries of an attribute provider, in collection order.
template <typename F> void each_corvane(const CComPtr<ISkpAttributeProvider> &provider, F &&f) {
  // A missing provider or a failed count means no dictionaries, not an error. When several bear
  // the name, f runs for each in turn, so a later one can overwrite what an earlier one set.
  if (!provider) return;
  long count = 0;
  if (provider->GetDictionaryCount(&count) < 0) return;
  for (long i = 0; i < count; ++i) {
    CComPtr<ISkpUnknown> item;
    if (provider->GetDictionary(i, &item) < 0 || !item) continue;
    // The provider hands out dictionaries themselves.
    CComPtr<ISkpAttributeDictionary> d(static_cast<ISkpAttributeDictionary *>(item.get()));
    const char *name = nullptr;
    if (d->GetName(&name) < 0 || !name || std::strcmp(name, "corvane") != 0) continue;
    f(d);
  }
}

}  // namespace

// A real (a model file may store one) is read as the nearest whole number; one that is
// not finite or beyond an int is not read.
void GetAttribDicItemInt(ISkpAttributeDictionary *dictionary, const char *key, int *value, long *result) {
  SkpVariant v;
  const HRESULT r = dictionary->GetValue(key, &v);
  *result = r;
  // Any code but 0, even a positive one, leaves *value as the caller set it, so callers can
  // preload a default and test *result for 0.
  if (r != 0) return;
  // Type 5 holds a real in dblVal; other types are read through lVal. 2.5 becomes 3 and -2.5
  // becomes -3, as lround rounds halves away from zero. The range test is also false for NaN,
  // which therefore ends in the failure branch.
  if (v.vt != 5) {
    *value = v.lVal;
  } else if (std::fabs(v.dblVal) < 2147483647.5) {
    *value = static_cast<int>(std::lround(v.dblVal));
  } else {
    *result = kSkpFail;
  }
}

namespace {

// A number by key as it is stored, whole or real; one that is not finite is not read.
void GetAttribDicItemNumber(ISkpAttributeDictionary *dictionary, const char *key, float *value, long *result) {
  SkpVariant v;
  const HRESULT r = dictionary->GetValue(key, &v);
  *result = r;
  if (r != 0) return;
  const double d = v.vt == 5 ? v.dblVal : v.lVal;
  // The range is checked before the cast because a double beyond FLT_MAX has no defined float
  // value. On failure *value keeps what the caller put there, such as the default intensity in
  // GetLightAttributes.
  if (std::isfinite(d) && std::fabs(d) <= FLT_MAX) *value = static_cast<float>(d);
  else *result = kSkpFail;
}

}  // namespace

// Makes the folder on first use and keeps its path in folder_. If that fails, folder_ stays empty,
// so the caller gets an empty string and the next call tries again.
const std::string &skToApp::textureFolder() {
  if (folder_.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
    // string and not a literal. An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vemra-textures-XXXXXX";
    if (char *made = mkdtemp(pattern.data())) folder_ = made;  // mkdtemp makes it 0700
    else std::fprintf(stderr, "VemraLustrel: no folder for the textures: %s\n", std::strerror(errno));
  }
  return folder_;
}

// With nested uses the count falls from 2 to 1 and the folder stays; only the fall to 0 removes
// it. rmdir removes nothing but an empty folder, so the files in it must be unlinked before the
// last use ends.
skToApp::FolderUse::~FolderUse() {
  if (--c->folderUsers_ == 0 && !c->folder_.empty()) {
    ::rmdir(c->folder_.c_str());
    // Clearing the path makes the next textureFolder call create a new folder instead of returning
    // the one just removed.
    c->folder_.clear();
  }
}

// The pattern must take exactly one int: ".suptmp%d.jpg" with 3 gives "<folder>/.suptmp3.jpg". An
// empty result means there is no folder, and callers must test for it before handing the path to
// the host.
std::string skToApp::textureFile(const char *pattern, int number) {
  const std::string &folder = textureFolder();
  if (folder.empty()) return {};
  char name[64];
  std::snprintf(name, sizeof name, pattern, number);
  return folder + "/" + name;
}

void skToApp::WriteMaterials() {
  CComPtr<ISkpDocument> doc = activeDocument();
  long count = 0;
  if (!doc || doc->GetMaterialCount(&count) < 0) return;
  for (long i = 0; i < count; ++i) {
    // Each material added looks up those before it in the session: thousands take long
    // enough for a stop to be asked for meanwhile.
    StopIfAsked();
    CComPtr<ISkpMaterial> m;
    // A material that cannot be fetched is passed over and the rest are still written.
    if (doc->GetMaterial(i, &m) >= 0 && m) WriteMaterial(m);
  }
}

void skToApp::WriteMaterial(const CComPtr<ISkpMaterial> &material) {
  if (!material) return;
  // Holds the folder for the length of this call. Inside an outer use it merely raises the count;
  // without one, the folder goes when this material is done.
  const FolderUse use(this);
  char name[257];
  tMaterialProps settings;
  const int flags = GetMaterialInfo(material, name, &settings);
  const long id = GetMaterialId(material);
  // An id of -1 identifies nothing, so it is never looked up and such a material always gets a new
  // entry. Otherwise a material already held under the id is filled in again.
  HostMaterial *m = id == -1 ? nullptr : engine_->heldMaterial(id);
  if (!m) m = engine_->newMaterial(id);
  m->name = name;
  // The bits come from GetMaterialInfo: 1 for bumpiness, 2 for finish, 4 for reflectance. A field
  // of settings is used only when its bit is set.
  m->hasFinish = (flags & 2) != 0;
  if (m->hasFinish) m->finish = settings.finish;
  m->hasBumpiness = (flags & 1) != 0;
  // Stored as a percentage: 50 becomes 0.5. Reflectance is scaled the same way.
  if (m->hasBumpiness) m->bumpiness = static_cast<float>(settings.bumpiness * 0.01);
  if (flags & 4) m->reflectance = static_cast<float>(settings.reflectance * 0.01);
  std::uint32_t bgr = 0;
  std::int32_t has = 0;
  // The lowest byte goes to colour[0]: 0x0000FF gives a first component just below 1 and two
  // zeros. Without a colour from the host, the material's colour is left as it was.
  if (material->GetColor(&bgr, &has) >= 0 && has)
    for (int k = 0; k < 3; ++k) m->colour[k] = linear((bgr >> (8 * k)) & 0xFF, gamma);
  double alpha = 1;
  std::int32_t hasAlpha = 0;
  material->GetAlpha(&alpha, &hasAlpha);
  m->hasAlpha = hasAlpha != 0;
  if (m->hasAlpha) m->opacity = alpha;
  CComPtr<ISkpTexture> texture;
  if (material->GetTexture(&texture) >= 0 && texture) {
    const char *file = nullptr;
    texture->GetFileName(&file);
    m->textureName = file ? file : "";
    m->textured = true;
    // Both scales are set to 1 whenever there is a texture, so a material filled in again does not
    // keep earlier ones.
    m->textureScaleS = m->textureScaleT = 1.0f;
    // A texture bumps the surface by half its amount unless the material sets its own.
    if (!m->hasBumpiness) m->bumpiness = 0.5f;
    // The counter advances even when no folder could be made, so a number is never used for two
    // materials.
    const std::string path = textureFile(".suptmp%d.jpg", material_texture_counter()++);
    // Cleared first so that a material filled in again cannot keep its former picture when no
    // folder is available. It still counts as textured.
    m->texture = nullptr;
    if (!path.empty()) {
      texture->WriteToFile(path.c_str());
      m->texture = engine_->readImage(path.c_str());
      ::unlink(path.c_str());
    }
  }
  // Added last, once every field is filled in.
  engine_->addMaterial(m);
}

// Fills name in every case, but a settings field only when the dictionary holds it. The returned
// bits tell the caller which of finish, bumpiness and reflectance were found; 0 means none of
// them. The version has no bit of its own.
int skToApp::GetMaterialInfo(const CComPtr<ISkpMaterial> &material, char name[257], tMaterialProps *settings) {
  int flags = 0;
  engine_->rubyPrint(" I'm in material info \n ");
  const char *n = nullptr;
  material->GetName(&n);
  copy_text(name, 257, n);
  engine_->rubyPrint((std::string(" The name of the material is : ") + name + "\n ").c_str());
  CComPtr<ISkpAttributeProvider> provider;
  material.QueryInterface(SkpIID::AttributeProvider, &provider);
  // A material without attributes is a normal case: its name is already copied and the flags stay
  // 0.
  if (!provider) return flags;
  long count = 0;
  provider->GetDictionaryCount(&count);
  for (long i = 0; i < count; ++i) {
    engine_->rubyPrint(" in attributes \n ");
    CComPtr<ISkpUnknown> item;
    if (provider->GetDictionary(i, &item) < 0 || !item) continue;
    CComPtr<ISkpAttributeDictionary> d(static_cast<ISkpAttributeDictionary *>(item.get()));
    const char *dn = nullptr;
    if (d->GetName(&dn) < 0 || !dn || std::strcmp(dn, "corvane") != 0) continue;
    SkpVariant v;
    if (d->GetValue("finish", &v) == 0) {
      flags |= 2;
      copy_text(settings->finish, sizeof settings->finish, v.bstrVal.c_str());
    }
    long r = 0;
    // r is written anew by each call, so the test after it speaks of that key alone and a missing
    // key does not hide the next.
    GetAttribDicItemInt(d, "bumpiness", &settings->bumpiness, &r);
    if (r == 0) flags |= 1;
    GetAttribDicItemInt(d, "reflectance", &settings->reflectance, &r);
    if (r == 0) flags |= 4;
    GetAttribDicItemInt(d, "version", &settings->version, &r);
  }
  return flags;
}

void skToApp::WriteTextureFiles() {
  WriterPair &pair = writers();
  // The writers are fetched once and then shared through writers(); a later call returns here.
  if (pair.writer || !app_) return;
  // The second interface is asked of the first. If the host does not offer it, writer2 stays null,
  // and LoadTexturesFromEntities then records no handles while WriteImage can still work.
  if (app_->GetTextureWriter(&pair.writer) >= 0 && pair.writer)
    pair.writer.QueryInterface(SkpIID::TextureWriter2, &pair.writer2);
}

// Walks the tree of instances and groups depth first, loading each texturable one into the writer
// and keeping its handle by entity id. The provider must not be null, as it is used without a
// test.
void skToApp::LoadTexturesFromEntities(const CComPtr<ISkpEntityProvider> &provider) {
  WriterPair &pair = writers();
  long count = 0;
  if (provider->GetComponentInstanceCount(&count) >= 0)
    for (long i = 0; i < count; ++i) {
      CComPtr<ISkpComponentInstance> instance;
      if (provider->GetComponentInstance(i, &instance) < 0 || !instance) continue;
      CComPtr<ISkpDrawingElement> element;
      // Texturable unless the element says otherwise, so an object without the drawing interface
      // is still loaded. The flag governs the object's own handle, not the walk into its children.
      std::int32_t texturable = 1;
      if (instance.QueryInterface(SkpIID::DrawingElement, &element) >= 0 && element) element->GetTexturable(&texturable);
      long id = -1, handle = -1;
      if (texturable && pair.writer2 && entity_id(instance, &id)) {
        pair.writer2->LoadComponentInstance(instance, &handle);
        componentHandles_[id] = handle;
      }
      // A definition is walked once, however often it is instanced: its instances and
      // groups are the same entities in every instance of it.
      long definition = -1;
      // insert reports true only for an id not seen before. With ten instances of one definition,
      // the first walks it and the other nine stop here. A definition whose id cannot be read is
      // walked every time, as it cannot be recognised.
      if (const CComPtr<ISkpEntityProvider> child = definition_provider(instance))
        if (!entity_id(child, &definition) || texturedDefinitions_.insert(definition).second) LoadTexturesFromEntities(child);
    }
  // Reset so that a failed group count cannot leave the number of instances behind.
  count = 0;
  if (provider->GetGroupCount(&count) >= 0)
    for (long i = 0; i < count; ++i) {
      CComPtr<ISkpGroup> group;
      if (provider->GetGroup(i, &group) < 0 || !group) continue;
      CComPtr<ISkpDrawingElement> element;
      std::int32_t texturable = 1;
      if (group.QueryInterface(SkpIID::DrawingElement, &element) >= 0 && element) element->GetTexturable(&texturable);
      long id = -1, handle = -1;
      if (texturable && pair.writer2 && entity_id(group, &id)) {
        if (version_ == 7) pair.writer2->LoadGroup7(group, &handle);
        else pair.writer2->LoadGroup(group, &handle);
        groupHandles_[id] = handle;
      }
      CComPtr<ISkpEntityProvider> child;
      // Groups are entered through their own provider and are not entered in texturedDefinitions_.
      if (group.QueryInterface(SkpIID::EntityProvider, &child) >= 0 && child) LoadTexturesFromEntities(child);
    }
}

void skToApp::WriteImage(const CComPtr<ISkpImage> &image, SceneEntity *materialEntity) {
  WriterPair &pair = writers();
  // The checks up to the reading of the picture come before anything is added to the engine, so an
  // image that fails leaves *materialEntity and the vertices untouched.
  if (!pair.writer) return;
  const std::string path = textureFile("sketchuptmpi%d.jpg", image_texture_counter());
  if (path.empty()) return;
  long handle = -1;
  pair.writer->LoadImage(image, &handle);
  if (pair.writer->WriteTexture(handle, path.c_str()) < 0) return;
  void *picture = engine_->readImage(path.c_str());
  ::unlink(path.c_str());
  // The increment comes first, so the image written to file number 0 is named "image_texture_#1".
  // A file that was written but could not be read still uses up its number.
  const int number = ++image_texture_counter();
  if (!picture) return;
  // Searches downwards for a free id: with -1 and -2 taken, the image gets -3. Host materials that
  // have been identified are not overwritten by it.
  long id = -1;
  while (engine_->findMaterial(id)) --id;
  HostMaterial *m = engine_->newMaterial(id);
  char name[48];
  std::snprintf(name, sizeof name, "image_texture_#%d", number);
  m->name = name;
  m->hasFinish = m->hasAlpha = false;
  m->texture = picture;
  m->textured = true;
  m->bumpiness = 0;
  m->hasBumpiness = false;
  m->textureScaleS = m->textureScaleT = 1.0f;
  *materialEntity = engine_->addMaterial(m);
  double w = 1, h = 1, nx = 0, ny = 0, nz = 1;
  image->GetWidth(&w);
  image->GetHeight(&h);
  image->GetNormal(&nx, &ny, &nz);
  const CTransform t = GetLtTransform(manager_.GetCurrentTransform().m, true);
  const float normal[3] = {static_cast<float>(-nx), static_cast<float>(-ny), static_cast<float>(-nz)};
  // The image's own plane, starting at the upper left corner and going round by the upper right.
  // Corner k goes with uvs[k], so (0, h) takes (0, 0) and (w, 0) takes (1, 1): the second texture
  // coordinate runs downwards.
  const double corners[4][3] = {{0, h, 0}, {w, h, 0}, {w, 0, 0}, {0, 0, 0}};
  const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) {
    const CPoint3d p = t * CPoint3d(corners[k][0], corners[k][1], corners[k][2]);
    const float position[3] = {static_cast<float>(p.x + 0.001 * nx), static_cast<float>(p.y + 0.001 * ny),
                               static_cast<float>(p.z + 0.001 * nz)};
    engine_->addVertex(position, normal, uvs[k]);
  }
}

// ---- light components ------------------------------------------------------------------------
bool skToApp::GetLightAttributes(const CComPtr<ISkpComponentInstance> &instance, float *dimmer, float *cone, char *type,
                                 std::size_t typeSize, float *intensity, float colour[3], int *version) {
  *dimmer = 1.0f;
  *cone = 60.0f;
  // These defaults stand for each key that is missing or unreadable. *version gets none and keeps
  // the caller's value.
  copy_text(type, typeSize, "Point Light");
  *intensity = 1200;
  colour[0] = colour[1] = colour[2] = 1.0f;
  bool answer = false;
  CComPtr<ISkpAttributeProvider> provider;
  instance.QueryInterface(SkpIID::AttributeProvider, &provider);
  each_corvane(provider, [&](const CComPtr<ISkpAttributeDictionary> &d) {
    SkpVariant v;
    // Returning here leaves only this dictionary; the walk goes on with the next. An empty type or
    // "None" also makes no light.
    if (d->GetValue("light", &v) != 0) return;
    copy_text(type, typeSize, v.bstrVal.c_str());
    if (type[0] == 0 || std::strcmp(type, "None") == 0) return;
    int value = 0;
    long r = 0;
    GetAttribDicItemInt(d, "version", version, &r);
    GetAttribDicItemInt(d, "lightdimmer", &value, &r);
    // 75 becomes 0.75. The test of r matters because value still holds the number from an earlier
    // key when a read fails.
    if (r == 0) *dimmer = static_cast<float>(value * 0.01);
    GetAttribDicItemInt(d, "lightconeangle", &value, &r);
    if (r == 0) *cone = static_cast<float>(value);
    GetAttribDicItemNumber(d, "lightintensity", intensity, &r);  // as the model gives it, whole or not
    const char *keys[3] = {"lightcolr", "lightcolg", "lightcolb"};
    for (int k = 0; k < 3; ++k) {
      GetAttribDicItemInt(d, keys[k], &value, &r);
      if (r == 0) colour[k] = static_cast<float>(value / 255.0);
    }
    answer = true;
  });
  return answer;
}

// Adds a light for the instance if its attributes describe one, then gives the primitives in list
// a glowing material. The current transform must already be that of the instance, as it places the
// light.
void skToApp::checkinstanceforlight(const CComPtr<ISkpComponentInstance> &instance, const std::vector<ScenePrim> &list) {
  // Stays zero when the bounding box cannot be read; the light is made all the same.
  float size[3] = {0, 0, 0};
  CComPtr<ISkpDrawingElement> element;
  if (instance.QueryInterface(SkpIID::DrawingElement, &element) >= 0 && element) {
    CComPtr<ISkpPoint3d> lo, hi;
    if (element->GetBoundingBox(&lo, &hi) >= 0 && lo && hi) {
      const CPoint3d a(lo), b(hi);
      size[0] = static_cast<float>(b.x) - static_cast<float>(a.x);
      size[1] = static_cast<float>(b.y) - static_cast<float>(a.y);
      size[2] = static_cast<float>(b.z) - static_cast<float>(a.z);
    }
  }
  const CTransform t = GetLtTransform(manager_.GetCurrentTransform().m, false);
  const CVector3d direction = t * CVector3d(0, 0, 1);
  HostLight light;
  char type[256];
  int version = 0;
  if (!GetLightAttributes(instance, &light.dimmer, &light.coneAngle, type, sizeof type, &light.intensity,
                          light.colour, &version))
    return;
  // The light's colour reaches the render as every other host colour does, decoded from
  // its display bytes to light (read here as the dialog shows them, the bytes / 255).
  for (float &c : light.colour) c = linear(static_cast<std::uint32_t>(std::clamp(std::lround(c * 255.0f), 0l, 255l)), gamma);
  light.componentId = GetComponentId(instance);
  light.templateName = type;
  light.version = version;
  std::memcpy(light.size, size, sizeof size);
  // The light stands at the transformed origin, and its target is that point plus the transformed
  // z axis, so it points along the instance's own z.
  const CPoint3d location = t * CPoint3d(0, 0, 0);
  light.location[0] = static_cast<float>(location.x);
  light.location[1] = static_cast<float>(location.y);
  light.location[2] = static_cast<float>(location.z);
  light.target[0] = static_cast<float>(location.x + direction.x);
  light.target[1] = static_cast<float>(location.y + direction.y);
  light.target[2] = static_cast<float>(location.z + direction.z);
  const HostLightEntity entity = engine_->pushLight(light);
  // Without an entity there is no name to make a lamp material under, so the primitives keep their
  // material and shadows.
  if (!entity.exists) return;
  HostMaterial *lamp = engine_->newSystemMaterial(entity.name);
  lamp->name = entity.name;
  const float lampCone = entity.shaderIndex == 122 ? light.coneAngle : 180.0f;
  // A component of 0 is raised to 1/255 in the lamp material alone: (1, 0, 0) becomes about (1,
  // 0.0039, 0.0039). The light keeps its zeros.
  for (int k = 0; k < 3; ++k) lamp->colour[k] = light.colour[k] == 0 ? 1.0f / 255.0f : light.colour[k];
  lamp->glow = true;
  std::memcpy(lamp->emitterSize, size, sizeof size);
  lamp->emitterConeAngle = lampCone;
  const SceneEntity lampEntity = engine_->addMaterial(lamp);
  // The component's geometry takes the glowing material and casts no shadow, so it does not shade
  // the light placed at its origin.
  for (ScenePrim p : list) {
    engine_->setShadowCast(p, false);
    engine_->setEntity(p, 3, lampEntity);
  }
}

// Searches an instance and everything below it for lights. *found goes from 0 (none) to 1 (one) to
// 2 (several), and the search ends at 2. The settings returned are those of the first light met.
// The caller must zero *found, *count and *nested beforehand, because the recursion shares them.
void skToApp::GetLightAttributeInfo(const CComPtr<ISkpComponentInstance> &instance, float *dimmer, float *cone,
                                    char *type, std::size_t typeSize, int *intensity, float colour[3], int *version,
                                    int *found, int *count, int ids[2], signed char *nested) {
  float d = 1, c = 60, col[3], in = 1200;
  char t[256];
  int v = *version;
  if (GetLightAttributes(instance, &d, &c, t, sizeof t, &in, col, &v)) {
    // ids has room for two, so the bound is tested before the write while the count goes up
    // regardless.
    if (*count < 2) ids[*count] = static_cast<int>(GetComponentId(instance));
    ++*count;
    if (*found == 0) {
      *dimmer = d, *cone = c, *intensity = static_cast<int>(std::lround(in)), *version = v;  // the dialog's whole number
      copy_text(type, typeSize, t);
      std::memcpy(colour, col, sizeof col);
      *found = 1;
    } else {
      *found = 2;
      return;
    }
  }
  const CComPtr<ISkpEntityProvider> child = definition_provider(instance);
  if (!child) return;
  long n = 0;
  child->GetComponentInstanceCount(&n);
  for (long i = 0; i < n; ++i) {
    CComPtr<ISkpComponentInstance> inner;
    if (child->GetComponentInstance(i, &inner) < 0 || !inner) continue;
    // Remembered for each child, as a change afterwards is the only sign that a light lies in or
    // below it. A plain component holding lights A and B goes 0 to 1 at A, whose settings are
    // copied, then 1 to 2 at B, which adds only its id.
    const int before = *found;
    float d2 = 1, c2 = 60, col2[3] = {1, 1, 1};
    char t2[256] = "";
    int in2 = 1200, v2 = 0;
    GetLightAttributeInfo(inner, &d2, &c2, t2, sizeof t2, &in2, col2, &v2, found, count, ids, nested);
    if (*found != before) {
      *nested = 1;
      // Only the first light's settings move up. If one was found earlier, the outputs already
      // hold it and must not be overwritten.
      if (before == 0) {
        *dimmer = d2, *cone = c2, *intensity = in2, *version = v2;
        copy_text(type, typeSize, t2);
        std::memcpy(colour, col2, sizeof col2);
      }
      if (*found == 2) return;
    }
  }
}
