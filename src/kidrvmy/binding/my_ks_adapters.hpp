// The binding's side of the engine-neutral layer: the lighting manager, the lights,
// the material factory and the render methods of the rendering system, with the
// adapters, identifiers and factories through which the layer reaches them.
#ifndef KI_MY_KS_ADAPTERS_HPP
#define KI_MY_KS_ADAPTERS_HPP

#include "ki_entity.h"
#include "ki_image.h"
#include "my_neutral.hpp"

// ---- lighting -------------------------------------------------------------------------------------
class ovKSLightingManager {
 public:
  void initialiseLighting();
  void setupLighting();
  void setupSun(int year, int month, int day, int hour, int minute, int second, int zone, float latitude,
                float longitude, float north, float altitude, float azimuth, bool use_direction);
  void pushLight(const ovRefPtr<ovLight> &light);
  void clearLights();
  void setupLightMaterials();
  void setArtificialLightsOn(bool on) { artificialLightsOn = on; }
  void setNaturalLightsOn(bool on) { naturalLightsOn = on; }
  void setUseAccurateLighting(bool on) { useAccurateLighting = on; }
  void setWeather(const char *name) { weather = name ? name : ""; }
  // Forgets the studios and lights of the last initialisation (their session is gone);
  // the settings stay.
  void forgetEntities();

  _KtEntity *lightingStudio = nullptr, *naturalStudio = nullptr, *artificialStudio = nullptr;
  _KtEntity *naturalAmbient = nullptr, *artificialAmbient = nullptr, *modelLights = nullptr;
  _KtEntity *sun = nullptr, *sky = nullptr, *artificialSky = nullptr;
  bool useAccurateLighting = false;
  ovString weather;
  bool naturalLightsOn = true, artificialLightsOn = true;

 private:
  // The sun's and the sky's intensities in the weather scheme's own studio.
  float sunTemplate_ = 0, skyTemplate_ = 0;
  bool haveSunTemplate_ = false, haveSkyTemplate_ = false;
};

class ovKSLightingManagerIdentifier : public ovObjectIdentifier {
 public:
  explicit ovKSLightingManagerIdentifier(ovKSLightingManager *m) : manager(m) {}
  ~ovKSLightingManagerIdentifier() override { delete manager; }
  virtual ovKSLightingManagerIdentifier *Destroy() {
    manager = nullptr;
    return this;
  }
  ovKSLightingManager *manager;
};

class ovKSLightingManagerAdapterImpl : public ovLightingManagerAdapterImpl {
 public:
  using ovLightingManagerAdapterImpl::ovLightingManagerAdapterImpl;
  void initialiseLighting() override { if (ks()) ks()->initialiseLighting(); }
  void setupLighting() override { if (ks()) ks()->setupLighting(); }
  void pushLight(ovRefPtr<ovLight> light) override { if (ks()) ks()->pushLight(light); }
  void clearLights() override { if (ks()) ks()->clearLights(); }
  void setArtificialLightsOn(bool v) override { if (ks()) ks()->setArtificialLightsOn(v); }
  void setNaturalLightsOn(bool v) override { if (ks()) ks()->setNaturalLightsOn(v); }
  void setupSun(float year, float month, float day, float hour, float minute, float second, float zone,
                float latitude, float longitude, float north, float altitude, float azimuth,
                bool use_direction) override {
    if (ks())
      ks()->setupSun(int(year), int(month), int(day), int(hour), int(minute), int(second), int(zone), latitude,
                     longitude, north, altitude, azimuth, use_direction);
  }
  void setUseAccurateLighting(bool v) override { if (ks()) ks()->setUseAccurateLighting(v); }
  void setWeather(const char *name) override { if (ks()) ks()->setWeather(name); }
  void setupLightMaterials() override { if (ks()) ks()->setupLightMaterials(); }
  ovKSLightingManager *ks() const { return static_cast<ovKSLightingManagerIdentifier *>(identifier)->manager; }
};

class ovKSLightingManagerAdapterFactory : public ovLightingManagerAdapterFactory {
 public:
  ovLightingManagerAdapter *create(ovLightingManager *manager) override;
};

class ovKSLightAdapterImpl : public ovLightAdapterImpl {
 public:
  using ovLightAdapterImpl::ovLightAdapterImpl;
  void setDimmer(float) override {}
  void setPower(float) override {}
  void setColor(float, float, float) override {}
  void setLocation(float, float, float) override {}
  void setTarget(float, float, float) override {}
  void setConeAngle(float) override {}
  void setLightType(int) override {}
  void *getEngineEntity() override;
};

class ovKSLightIdentifier : public ovObjectIdentifier {
 public:
  explicit ovKSLightIdentifier(_KtEntity *e) : entity(e) {}
  virtual ovKSLightIdentifier *Destroy() {
    entity = nullptr;
    return this;
  }
  _KtEntity *entity;
};

class ovKSLightAdapterFactory : public ovLightAdapterFactory {
 public:
  ovLightAdapter *create(ovLight *light) override;
};

// ---- materials ------------------------------------------------------------------------------------
class ovKSMaterialFactory : public ovMaterialFactory {
 public:
  _KtEntity *create(ovMaterial *material) override;
  void apply(ovMaterial *material, _KtEntity *entity) override { _setupMaterial(entity, material); }
  void destroy(_KtEntity *entity, ovMaterial *material) override;
  bool materialHasReflectance(ovMaterial *) override { return true; }
  // The lit surface area of a light-emitting material (square metres, scaled by the
  // share of the sphere its cone lights).
  static float glowSurfaceArea(const ovMaterial &material);

 private:
  void _setupMaterial(_KtEntity *entity, ovMaterial *material);
};

// ---- render methods --------------------------------------------------------------------------------
class ovKSRender {
 public:
  explicit ovKSRender(ovRender *r) : render(r) {}
  void doRender();
  void doRenderToFile(const char *) {}  // a render to a file is not offered
  void setupControllers();
  void applyImageControls(_KtEntity *controller);
  void setupEnvironment();
  void updateRender(int width, int height);
  static void DeGammaImage(KtImage *image);
  // A texture's picture linearised by the rule DeGammaImage follows, into float texels
  // (linear bytes would leave a texel below 24 0 or 1): its bytes stay as they are and
  // carry the texel table the texture reads them through, so that no float copy of a
  // large picture is held beside it. Without room for the table the bytes are
  // linearised as a background's are.
  static void DeGammaTexture(KtImage *image);
  ovRender *render;
};

class ovKSRenderIdentifier : public ovObjectIdentifier {
 public:
  explicit ovKSRenderIdentifier(ovKSRender *r) : render(r) {}
  ~ovKSRenderIdentifier() override { delete render; }
  virtual ovKSRenderIdentifier *Destroy() {
    render = nullptr;
    return this;
  }
  ovKSRender *render;
};

class ovKSRenderAdapterImpl : public ovRenderAdapterImpl {
 public:
  using ovRenderAdapterImpl::ovRenderAdapterImpl;
  void setLightingAccuracy(int) override {}
  void setImageQuality(int) override {}
  void setUseAccurateLighting(bool) override {}
  void setRenderType(int) override {}
  void doRender() override { if (ks()) ks()->doRender(); }
  void doRenderToFile(const char *file) override { if (ks()) ks()->doRenderToFile(file); }
  void setupControllers(bool) override { if (ks()) ks()->setupControllers(); }
  void setupEnvironment(bool) override { if (ks()) ks()->setupEnvironment(); }
  void updateRender(int w, int h) override { if (ks()) ks()->updateRender(w, h); }
  void *getEngineEntity() override { return ks(); }
  ovKSRender *ks() const { return static_cast<ovKSRenderIdentifier *>(identifier)->render; }
};

class ovKSRenderAdapterFactory : public ovRenderAdapterFactory {
 public:
  ovRenderAdapter *create(ovRender *render) override;
};

// Sets the four colours of a "horizon" background shader.
void ovKSSetHorizonColours(struct _KtShader *shader, const ovColourSet &colours);

#endif /* KI_MY_KS_ADAPTERS_HPP */
