// The engine-neutral layer of the plug-in: lights and the lighting settings, layer
// materials, render methods and the render settings, the environment and image
// settings, the adapters and factories through which all of them reach a rendering
// system, the application info and the execution engine.
#ifndef KI_MY_NEUTRAL_HPP
#define KI_MY_NEUTRAL_HPP

#include <cstdint>

#include "my_host.hpp"
#include "my_layer.hpp"

// Keeps the settings for lights, materials, renders, environment, pictures and lighting in plain
// objects, and reaches the rendering system through abstract implementations that a binding
// supplies. A call on a settings object goes to its adapter and from there to the adapter's
// implementation, and it ends without effect where a link is null. Lights, the lighting manager
// and render methods get their adapters through factories installed by static setters; materials
// use a factory that works on engine entities directly. Several settings classes pair reset,
// backup and revert with a private memento, so a new setting has to be added to the memento as
// well if it is to be restored. The execution engine at the end ties the host document, the
// converter and the engine together.
struct _KtEntity;
struct _image;
class ovLight;
class ovRender;
class ovLightingManager;
class ovMaterial;
class ovKSEngine;

// ---- adapters and factories ----------------------------------------------------------------
class ovObjectIdentifier {
 public:
  // Implementations delete their identifier through this base, so the destructor has to be virtual
  // for a derived identifier to be destroyed whole.
  virtual ~ovObjectIdentifier() = default;
};

class ovRenderAdapterImpl {
 public:
  // Takes over id, which the destructor deletes, and only borrows r. The identifier must therefore
  // come from new and must not be given to a second implementation; a null one does no harm, since
  // deleting null does nothing.
  ovRenderAdapterImpl(ovObjectIdentifier *id, ovRender *r) : identifier(id), render(r) {}
  virtual ~ovRenderAdapterImpl() { delete identifier; }
  virtual void setLightingAccuracy(int) = 0;
  virtual void setImageQuality(int) = 0;
  virtual void setUseAccurateLighting(bool) = 0;
  virtual void setRenderType(int) = 0;
  virtual void doRender() = 0;
  virtual void doRenderToFile(const char *file) = 0;
  virtual void setupControllers(bool) = 0;
  virtual void setupEnvironment(bool) = 0;
  virtual void updateRender(int width, int height) = 0;
  virtual void *getEngineEntity() = 0;
  ovObjectIdentifier *identifier;
  // A back pointer that is not deleted here: the render owns the chain that leads down to this
  // object, so deleting it would run the ownership in a circle.
  ovRender *render;
};

class ovLightAdapterImpl {
 public:
  ovLightAdapterImpl(ovObjectIdentifier *id, ovLight *l) : identifier(id), light(l) {}
  virtual ~ovLightAdapterImpl() { delete identifier; }
  virtual void setDimmer(float) = 0;
  virtual void setPower(float) = 0;
  virtual void setColor(float, float, float) = 0;
  virtual void setLocation(float, float, float) = 0;
  virtual void setTarget(float, float, float) = 0;
  virtual void setConeAngle(float) = 0;
  virtual void setLightType(int) = 0;
  virtual void *getEngineEntity() = 0;
  ovObjectIdentifier *identifier;
  ovLight *light;
};

class ovLightingManagerAdapterImpl {
 public:
  ovLightingManagerAdapterImpl(ovObjectIdentifier *id, ovLightingManager *m) : identifier(id), manager(m) {}
  virtual ~ovLightingManagerAdapterImpl() { delete identifier; }
  virtual void initialiseLighting() = 0;
  virtual void setupLighting() = 0;
  // Taken by value, so an implementation can move the reference into a list of its own without
  // changing the caller's pointer.
  virtual void pushLight(ovRefPtr<ovLight> light) = 0;
  virtual void clearLights() = 0;
  virtual void setArtificialLightsOn(bool) = 0;
  virtual void setNaturalLightsOn(bool) = 0;
  virtual void setupSun(float year, float month, float day, float hour, float minute, float second, float zone,
                        float latitude, float longitude, float north, float altitude, float azimuth,
                        bool use_direction) = 0;
  virtual void setUseAccurateLighting(bool) = 0;
  virtual void setWeather(const char *name) = 0;
  virtual void setupLightMaterials() = 0;
  ovObjectIdentifier *identifier;
  ovLightingManager *manager;
};

// The handles: each forwards to the implementation set into it. A handle belongs to
// the object it serves, its implementation to the handle and the identifier to the
// implementation.
class ovRenderAdapter {
 public:
  ovRenderAdapter() = default;
  // Two handles with the same implementation would both delete it, so copying is ruled out.
  ovRenderAdapter(const ovRenderAdapter &) = delete;
  ovRenderAdapter &operator=(const ovRenderAdapter &) = delete;
  virtual ~ovRenderAdapter() { delete impl_; }
  // Virtual, so that a derived handle can supply the entity in its own way; the base answers null
  // until an implementation is set, and callers have to expect that.
  virtual void *getEngineEntity() { return impl_ ? impl_->getEngineEntity() : nullptr; }
  void setRenderImpl(ovRenderAdapterImpl *impl) {
    // The test keeps a repeated set from deleting the object that is about to be stored. With A
    // held, setting B deletes A and keeps B; setting B again changes nothing; setting null deletes
    // B, and later calls have no effect.
    if (impl != impl_) delete impl_;
    impl_ = impl;
  }
  // A borrowed pointer, valid until another implementation is set or the handle ends; the caller
  // must not delete it.
  ovRenderAdapterImpl *impl() const { return impl_; }
  // Without an implementation the value is dropped, not remembered, so one that is set later does
  // not learn of it from the handle. The same goes for the other forwards below.
  void setLightingAccuracy(int v) { if (impl_) impl_->setLightingAccuracy(v); }
  void setImageQuality(int v) { if (impl_) impl_->setImageQuality(v); }
  void setUseAccurateLighting(bool v) { if (impl_) impl_->setUseAccurateLighting(v); }
  void setRenderType(int v) { if (impl_) impl_->setRenderType(v); }
  void doRender() { if (impl_) impl_->doRender(); }
  void doRenderToFile(const char *file) { if (impl_) impl_->doRenderToFile(file); }
  void setupControllers(bool f) { if (impl_) impl_->setupControllers(f); }
  void setupEnvironment(bool f) { if (impl_) impl_->setupEnvironment(f); }
  void updateRender(int w, int h) { if (impl_) impl_->updateRender(w, h); }

 private:
  ovRenderAdapterImpl *impl_ = nullptr;
};

class ovLightAdapter {
 public:
  ovLightAdapter() = default;
  ovLightAdapter(const ovLightAdapter &) = delete;
  ovLightAdapter &operator=(const ovLightAdapter &) = delete;
  virtual ~ovLightAdapter() { delete impl_; }
  virtual void *getEngineEntity() { return impl_ ? impl_->getEngineEntity() : nullptr; }
  void setLightImpl(ovLightAdapterImpl *impl) {
    if (impl != impl_) delete impl_;
    impl_ = impl;
  }
  // This handle has no forwards for dimmer, power, colour and the rest, unlike the render handle.
  // Those calls go through this pointer, and the caller has to test it for null.
  ovLightAdapterImpl *impl() const { return impl_; }

 private:
  ovLightAdapterImpl *impl_ = nullptr;
};

class ovLightingManagerAdapter {
 public:
  ovLightingManagerAdapter() = default;
  ovLightingManagerAdapter(const ovLightingManagerAdapter &) = delete;
  ovLightingManagerAdapter &operator=(const ovLightingManagerAdapter &) = delete;
  virtual ~ovLightingManagerAdapter() { delete impl_; }
  void setLightingManagerImpl(ovLightingManagerAdapterImpl *impl) {
    if (impl != impl_) delete impl_;
    impl_ = impl;
  }
  ovLightingManagerAdapterImpl *impl() const { return impl_; }
  void initialiseLighting() { if (impl_) impl_->initialiseLighting(); }
  void setupLighting() { if (impl_) impl_->setupLighting(); }
  void pushLight(const ovRefPtr<ovLight> &light) {
    if (impl_) impl_->pushLight(ovRefPtr<ovLight>(light));  // a reference of its own
  }
  void clearLights() { if (impl_) impl_->clearLights(); }
  void setArtificialLightsOn(bool v) { if (impl_) impl_->setArtificialLightsOn(v); }
  void setNaturalLightsOn(bool v) { if (impl_) impl_->setNaturalLightsOn(v); }
  void setupSun(float y, float mo, float d, float h, float mi, float s, float z, float lat, float lon, float north,
                float alt, float az, bool dir) {
    if (impl_) impl_->setupSun(y, mo, d, h, mi, s, z, lat, lon, north, alt, az, dir);
  }
  void setUseAccurateLighting(bool v) { if (impl_) impl_->setUseAccurateLighting(v); }
  void setWeather(const char *name) { if (impl_) impl_->setWeather(name); }
  void setupLightMaterials() { if (impl_) impl_->setupLightMaterials(); }

 private:
  ovLightingManagerAdapterImpl *impl_ = nullptr;
};

class ovRenderAdapterFactory {
 public:
  virtual ~ovRenderAdapterFactory() = default;
  virtual ovRenderAdapter *create(ovRender *render) = 0;
};
class ovLightAdapterFactory {
 public:
  virtual ~ovLightAdapterFactory() = default;
  // A light deletes the adapter it holds, so an adapter made for one must come from new and serve
  // that light alone.
  virtual ovLightAdapter *create(ovLight *light) = 0;
};
class ovLightingManagerAdapterFactory {
 public:
  virtual ~ovLightingManagerAdapterFactory() = default;
  virtual ovLightingManagerAdapter *create(ovLightingManager *manager) = 0;
};
// Materials have no adapter object. The factory makes, updates and ends the engine entity itself,
// and the material is passed along in each call, so an implementation need not keep a link between
// the two.
class ovMaterialFactory {
 public:
  virtual ~ovMaterialFactory() = default;
  virtual _KtEntity *create(ovMaterial *material) = 0;
  virtual void apply(ovMaterial *material, _KtEntity *entity) = 0;
  virtual void destroy(_KtEntity *entity, ovMaterial *material) = 0;
  virtual bool materialHasReflectance(ovMaterial *material) = 0;
};

// ---- lights and the lighting settings ---------------------------------------------------------
class ovLight : public ovObject {
 public:
  explicit ovLight(int component_id);
  // Ends the whole chain: the adapter deletes its implementation, which deletes its identifier.
  // The engineEntity pointer is not touched here.
  ~ovLight() override { delete adapter; }
  _KtEntity *getEngineEntity();
  static void setAdapterFactory(ovLightAdapterFactory *factory);

  float coneAngle = 0, dimmer = 1, intensity = 0;
  float colour[3] = {1, 1, 1};
  float location[3] = {0, 0, 0}, target[3] = {0, 0, 0};
  float size[3] = {1, 1, 1};
  // The only number in this class without a default, so a constructor has to set it before
  // anything reads it.
  int componentId;
  int version = 0;
  ovString templateName;
  ovLightAdapter *adapter = nullptr;
  _KtEntity *engineEntity = nullptr;
};

class ovLightingMemento;

class ovLightingManager {
 public:
  ovLightingManager();
  virtual ~ovLightingManager();
  static ovLightingManager &instance();
  static void setAdapterFactory(ovLightingManagerAdapterFactory *factory);

  // Two null tests guard this path: the one here for the adapter and the one in the adapter for
  // its implementation.
  void initialiseLighting() { if (adapter) adapter->initialiseLighting(); }
  void setupLighting() { if (adapter) adapter->setupLighting(); }
  void setupLightMaterials() { if (adapter) adapter->setupLightMaterials(); }
  void processSun();
  void setArtificialLightsOn(bool on);
  void setNaturalLightsOn(bool on);
  void setUseAccurateLighting(bool on);
  void setWeather(const char *name);
  void setupSun(float year, float month, float day, float hour, float minute, float second, float zone,
                float latitude, float longitude, float north, float altitude, float azimuth, bool use_direction);
  void pushLight(const ovRefPtr<ovLight> &light);
  void clearLights();
  int numArtificialLights() { return lights.GetCount(); }
  // Copies the stored sun angles over the override angles and leaves the override switch as it is.
  // With azimuth 170 and altitude 30, the starting overrides of 0 and 45 become 170 and 30.
  void setOverridesToDefaults() { overrideAzimuth_ = azimuth_, overrideAltitude_ = altitude_; }
  void reset();
  void backup();
  void revert();

  bool artificialLightsOn() const { return artificialLightsOn_; }
  bool naturalLightsOn() const { return naturalLightsOn_; }
  const ovString &weather() const { return weather_; }
  bool useAccurateLighting() const { return useAccurateLighting_; }
  float naturalFactor() const { return naturalFactor_; }
  // Only stores the value, with no range check and no call to the adapter. The override, azimuth
  // and altitude setters below work the same way, so a change has to be passed on by a separate
  // step.
  void setNaturalFactor(float v) { naturalFactor_ = v; }
  float artificialFactor() const { return artificialFactor_; }
  void setArtificialFactor(float v) { artificialFactor_ = v; }
  float overrideAzimuth() const { return overrideAzimuth_; }
  void setOverrideAzimuth(float v) { overrideAzimuth_ = v; }
  float overrideAltitude() const { return overrideAltitude_; }
  void setOverrideAltitude(float v) { overrideAltitude_ = v; }
  bool overrideAzAlt() const { return overrideAzAlt_; }
  void setOverrideAzAlt(bool v) { overrideAzAlt_ = v; }
  float azimuth() const { return azimuth_; }
  void setAzimuth(float v) { azimuth_ = v; }
  float altitude() const { return altitude_; }
  void setAltitude(float v) { altitude_ = v; }

  ovLightingManagerAdapter *adapter = nullptr;
  ovVector<ovRefPtr<ovLight>> lights;
  // The stored sun data.
  float latitude = 0, longitude = 0, northAngle = 0;
  // Whole numbers here, although setupSun takes floats; a float holds integers of this size
  // exactly, so nothing is lost on the way out.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zone = 0;
  bool useDirection = false;

 private:
  friend class ovLightingMemento;
  // The memento type is only declared in this header. Code that frees it must see the full
  // definition, or its destructor would not run, which is why the manager's destructor has no body
  // here.
  ovLightingMemento *memento_ = nullptr;
  bool artificialLightsOn_ = true, naturalLightsOn_ = true;
  float naturalFactor_ = 0.5f, artificialFactor_ = 1.0f;
  ovString weather_;
  bool useAccurateLighting_ = false;
  float overrideAzimuth_ = 0, overrideAltitude_ = 45.0f;
  bool overrideAzAlt_ = false;
  float altitude_ = 0, azimuth_ = 0;
};

// ---- layer materials ---------------------------------------------------------------------------
class ovMaterial : public ovObject {
 public:
  // Host materials are made from a number, named ones from text. A literal 0 selects this
  // constructor, nullptr the other.
  explicit ovMaterial(int host_id);
  explicit ovMaterial(const char *name);
  ~ovMaterial() override;
  void initialise();
  void setTexture(struct _image *image);
  // Changes the name alone: hasFinish keeps its value, so a caller that relies on the flag has to
  // set it too.
  void setFinish(const char *name) { finish = name; }
  bool hasReflectance();
  _KtEntity *getEngineEntity(bool update, bool fresh);
  static void setFactory(ovMaterialFactory *factory);
  static ovMaterialFactory *factory();

  bool glow = false;
  ovString name;
  float colour[3] = {1, 1, 1};
  ovString textureName;
  float bumpiness = 0;
  ovString finish;
  int hostId = -1;
  double opacity = 0.0;
  float textureScaleS = 1, textureScaleT = 1;
  // These flags stand apart from the values they go with. A bumpiness of 0 with hasBumpiness set
  // is a different state from 0 without it, so both have to be kept in step.
  bool hasFinish = false, hasBumpiness = false, textured = false, isDefault = false, hasAlpha = false;
  float emitterSize[3] = {1, 1, 1};
  float emitterConeAngle = 180;
  float reflectance = 0.5f;
  std::uint32_t primitiveFlags = 0;
  bool shadowCatcher = false, mirrorLike = false;
  _KtEntity *engineEntity = nullptr;
  struct _image *textureImage = nullptr;
};

// Holds references, so a material stays alive at least as long as its entry. This map is keyed by
// number and the next one by text, like the two constructors of the material.
class ovMaterialManager : public ovIntKeyMap<ovRefPtr<ovMaterial>> {
 public:
  static ovMaterialManager &instance();
};
class ovSysMaterialManager : public ovStringKeyMap<ovRefPtr<ovMaterial>> {
 public:
  static ovSysMaterialManager &instance();
};

// ---- render methods and the render settings -------------------------------------------------
class ovRender : public ovObject {
 public:
  explicit ovRender(const char *method_name);
  ~ovRender() override;
  void reset();
  void backup();
  void revert();
  void doRender() { if (adapter) adapter->doRender(); }
  // The file comes from the argument; the stored fileName_ is neither read nor changed.
  void doRenderToFile(const char *file) { if (adapter) adapter->doRenderToFile(file); }
  void setupControllers(bool f) { if (adapter) adapter->setupControllers(f); }
  void setupEnvironment(bool f) { if (adapter) adapter->setupEnvironment(f); }
  void updateRender(int w, int h) { if (adapter) adapter->updateRender(w, h); }
  // Storing a name does not switch renderToFile on; the two are set separately.
  void setFileName(const char *name) { fileName_ = name; }
  const ovString &fileName() const { return fileName_; }
  static void setAdapterFactory(ovRenderAdapterFactory *factory);

  bool renderToFile = false;
  ovRenderAdapter *adapter = nullptr;
  ovString methodName;
  int lightingAccuracy = 0;
  int imageQuality = 0;
  int renderType = 1;
  bool useAccurateLighting = false;

 private:
  // Covers these four values only. The method name, renderToFile and the file name are not in it,
  // so a revert cannot bring them back from here.
  struct Memento {
    int lightingAccuracy, imageQuality, renderType;
    bool useAccurateLighting;
  };
  Memento *memento_ = nullptr;
  ovString fileName_;
};

// Maps method names to render methods, while currentRender holds a further reference to the one in
// use. The pure virtual methods leave the window and factory work to a derived binding, so this
// class cannot be created by itself.
class ovRenderManager : public ovStringKeyMap<ovRefPtr<ovRender>> {
 public:
  // The binding's manager (null before the binding has made it).
  static ovRenderManager *instance();
  virtual void setupFactories() = 0;
  virtual ~ovRenderManager();
  virtual void setupViewingParameters() = 0;
  // Shares its name with the bool overload below, which forwards to the current render instead. A
  // derived class that overrides this one hides the other from calls on the derived type unless it
  // adds a using declaration.
  virtual void setupEnvironment(void *window) = 0;
  virtual void updateWindow(void *window) = 0;

  // Kept out of the constructor because it calls a pure virtual method: while the base constructor
  // runs, the derived override cannot be reached yet.
  void initialise() { setupFactories(); }
  void setRenderMethod(const char *name);
  void doRender(const char *name);
  void doRenderToFile(const char *name, const char *file);
  // The call passes from the manager to the current render, its adapter and then the
  // implementation, with a null test at each of the three steps. Before a method is chosen it does
  // nothing.
  void setupControllers(bool f) { if (currentRender) currentRender->setupControllers(f); }
  void setupEnvironment(bool f) { if (currentRender) currentRender->setupEnvironment(f); }
  // The pointer is tested first, so the answer is false when no render is current.
  bool currentAccurateLighting() const { return currentRender && currentRender->useAccurateLighting; }
  void updateRender(int w, int h) { if (currentRender) currentRender->updateRender(w, h); }
  void reset(bool all);
  void backup(bool all);
  void revert(bool all);
  void interruptRender() {}
  void setUpSceneSizes() {}
  void setUpLightingVector() {}

  ovRefPtr<ovRender> currentRender;
  bool autoUpdateScene = false;
  bool sceneRendered = false;
  int lighting = 1;
  float sceneSizeValue = 0;
  int sceneSize = 0;
  int threads = -1;

 protected:
  ovRenderManager();
  // Answers a reference to the pointer, so the same function serves to read the manager and to
  // replace it.
  static ovRenderManager *&slot();

 private:
  // The current render, the thread count and sceneRendered are not part of this snapshot, so
  // restoring it leaves them as they are.
  struct Memento {
    bool autoUpdateScene;
    int lighting;
    float sceneSizeValue;
    int sceneSize;
  };
  Memento *memento_ = nullptr;
};

// ---- environment and image settings --------------------------------------------------------
struct ovColourSet {
  // Plain arrays without defaults: the managers' members are zeroed by their empty braces, but a
  // local variable declared without them holds indeterminate values.
  float sky[3], horizonSky[3], ground[3], horizonGround[3];
};

class ovEnvironmentManager {
 public:
  static ovEnvironmentManager &instance();
  ovEnvironmentManager();
  ~ovEnvironmentManager();
  void reset();
  void backup();
  void revert();

  int backgroundType = 0;
  ovString imageName;
  // Three separate sets, so filling one leaves the colours of the other two as they were.
  ovColourSet weatherColours{};
  ovColourSet customColours{};
  ovColourSet hostColours{};

 private:
  struct Memento {
    int backgroundType;
    ovString imageName;
    ovColourSet weather, custom, host;
  };
  Memento *memento_ = nullptr;
};

class ovImageControlManager {
 public:
  static ovImageControlManager &instance();
  ovImageControlManager();
  ~ovImageControlManager();
  void reset();
  void backup();
  void revert();

  float contrast = 0.5f, brightness = 0.5f;
  int width = 0, height = 0, secondaryWidth = 0, secondaryHeight = 0;
  bool fixAspect = false, fixSecondaryAspect = true, useWindowSize = true;

 private:
  // Mirrors all nine public settings above. A setting added there needs a field here and a place
  // in values(), or it would be left out of the backup.
  struct Values {
    float contrast, brightness;
    int width, height, secondaryWidth, secondaryHeight;
    bool fixAspect, fixSecondaryAspect, useWindowSize;
  };
  // Returns a copy, so later edits to the settings do not change a snapshot already taken.
  Values values() const;
  Values *memento_ = nullptr;
};

// ---- application info and the execution engine ----------------------------------------------
class ovApplicationInfo {
 public:
  static ovApplicationInfo &instance();
  // Points into the stored string, so the result must not be kept across a later setRootPath. The
  // temporary path behaves alike.
  const char *rootPath() const { return root_.c_str(); }
  const char *tempPath() const { return temp_.c_str(); }
  // Assigning a null pointer to std::string is undefined, so null is stored as an empty path.
  void setRootPath(const char *p) { root_ = p ? p : ""; }
  void setTempPath(const char *p) { temp_ = p ? p : ""; }
  std::int32_t settingsVersion = 130;
  float gamma = 2.2f;

 private:
  std::string root_, temp_;
};

// The converter of the host model (my_convert.hpp); the execution engine drives it
// through setCurrentDoc, doWalk, pushModel, createView and WriteMaterial.
class skToApp;

class ovExecutionEngine {
 public:
  static ovExecutionEngine &instance();
  // What makes the converter of the host model over the engine (none: no converter).
  using ConverterMaker = skToApp *(*)(ovKSEngine *engine);
  // Answers a reference, so a maker is installed by assigning to the result. It is a plain
  // function pointer: a lambda that captures anything will not convert to it.
  static ConverterMaker &converterMaker();

  void initialise();
  // The orderly end of the binding: the converter and everything the binding made in
  // the rendering system go; a later initialise starts it again.
  void terminate();
  // The binding is started (initialise has run).
  bool initialised() const { return initialised_; }
  const char *rootPath() const { return root_.c_str(); }
  void setCurrentDoc(ISkpDocument *document, const char *path);
  skToApp *exp();
  void doWalk();
  // Only stores the size, without a check and without calling the converter. After 1280 and 720
  // the fields hold those values in place of the -1 they start with.
  void pushViewportDims(std::int32_t w, std::int32_t h) { viewportWidth = w, viewportHeight = h; }
  int pushModel();
  void execute();
  void complexModelUpdate();
  void WriteMaterial(ISkpMaterial *material);
  // A borrowed pointer that starts as null, so callers have to allow for there being no engine
  // yet.
  ovKSEngine *engine() const { return engine_; }

  std::int32_t artificialLights = 0;
  std::int32_t viewportWidth = -1, viewportHeight = -1;
  std::string documentPath;

 private:
  // Private, so objects can be made only from within the class, and callers go through instance().
  // The lighting, environment and image managers above leave their constructors public.
  ovExecutionEngine();
  // The converter and engine types are only declared here, so a source that deletes or calls into
  // them has to include their definitions.
  skToApp *converter_ = nullptr;
  ovKSEngine *engine_ = nullptr;
  bool initialised_ = false;
  std::string root_;
};

#endif /* KI_MY_NEUTRAL_HPP */
