// The binding of the engine-neutral layer to the rendering system, as the rest of the
// plug-in reaches it: the render manager with its session and session view, and the
// engine that starts it all and turns the host's options into scene content. The
// lighting, lights, materials and render methods behind the layer's adapters are the
// binding's own (binding/my_ks_adapters.hpp).
#ifndef KI_MY_BINDING_HPP
#define KI_MY_BINDING_HPP

#include <atomic>
#include <string>
#include <unordered_set>

#include "ki_entity.h"
#include "ki_image.h"
#include "kigeom.h"
#include "kiview.h"
#include "my_neutral.hpp"

// ---- render manager ------------------------------------------------------------------------------
class ovKSRenderManager : public ovRenderManager {
 public:
  static ovKSRenderManager &instance();
  void setupFactories() override;
  void setupViewingParameters() override;
  void setupEnvironment(void *window) override;
  void updateWindow(void *window) override;
  using ovRenderManager::setupEnvironment;
  _KtEntity *session();
  KtImage *get_outputImage();
  void purge();
  // Destroys the session view, the session (with everything put into it) and the
  // output image; the next render makes them again.
  void terminate();

  void *window = nullptr;
  _KtEntity *sessionView = nullptr;
  _KtEntity *session_ = nullptr;
  KtImage *outputImage = nullptr;
  // Whether the last render reached the rendering system's render and it answered
  // success (false while no render ran), and what it answered (0 while none ran).
  std::atomic<bool> lastRenderDone{false};
  std::atomic<KtStatus> lastRenderStatus{0};

 private:
  ovKSRenderManager() = default;
};

// ---- the engine ----------------------------------------------------------------------------------------
class ovKSEngine {
 public:
  void initialise(const char *root_path);
  // Lets go of everything the binding made in the rendering system, before the system
  // itself is terminated.
  void terminate();
  void _initialiseTemplateEngine();
  void addMaterialToSessionIfAppropriate(ovMaterial *material);
  // While a model is converted the session's material repository changes only by what
  // the conversion adds: the names of its materials are gathered at the first material
  // and kept up as materials are added, so that each one is looked up among them rather
  // than by a search of the whole repository (a model of many materials took time in
  // their square). Outside a conversion every material is searched for.
  void beginConversion();
  void endConversion();
  void setPrims(_pref *list);
  void addBasePlane();
  void addBackground();
  // The environment settings' host colours from the sky and background colours.
  void storeHostColours();
  void setControlUnits(int host_unit);
  void setView(KtView view);

  float backgroundColour[3] = {}, bankColour[3] = {}, constructionColour[3] = {}, fogColour[3] = {},
        foregroundColour[3] = {}, groundColour[3] = {}, skyColour[3] = {}, horizonColour[3] = {};
  int displayFog = 0, drawGround = 0, drawHidden = 0, drawHorizon = 0, drawUnderground = 0;
  int groundTransparency = 0;
  _pref *prims = nullptr;
  KtView view = nullptr;

 private:
  bool converting_ = false;
  _KtEntity *namedRepository_ = nullptr;  // the repository whose names are gathered, null before
  std::unordered_set<std::string> materialNames_;
};

#endif /* KI_MY_BINDING_HPP */
