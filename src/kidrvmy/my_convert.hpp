// The model conversion: host geometry values, the inheritance manager, and the
// converter that walks a host document and hands materials, primitives, lights, the
// view and the display options to the scene-preparation interface.
#ifndef KI_MY_CONVERT_HPP
#define KI_MY_CONVERT_HPP

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "my_host.hpp"

// ---- host geometry values ---------------------------------------------------------------
extern double EqualTol, DivideByZeroTol, EqualTolSq, DivideByZeroTolSq;

struct CVector3d;
struct CPoint3d {
  double x = 0, y = 0, z = 0;
  CPoint3d() = default;
  CPoint3d(double x, double y, double z) : x(x), y(y), z(z) {}
  explicit CPoint3d(const CComPtr<ISkpPoint3d> &p);
  CPoint3d operator+(const CVector3d &v) const;
  CPoint3d operator-(const CVector3d &v) const;
  CVector3d operator-(const CPoint3d &p) const;
  CPoint3d operator+(const CPoint3d &p) const { return {x + p.x, y + p.y, z + p.z}; }
  CPoint3d &operator+=(const CVector3d &v);
  CPoint3d &operator-=(const CVector3d &v);
  bool operator==(const CPoint3d &p) const;
  bool operator!=(const CPoint3d &p) const { return !(*this == p); }
};

struct CVector3d {
  double x = 0, y = 0, z = 0;
  CVector3d() = default;
  CVector3d(double x, double y, double z) : x(x), y(y), z(z) {}
  explicit CVector3d(const CComPtr<ISkpVector3d> &v);
  CVector3d operator+(const CVector3d &v) const { return {x + v.x, y + v.y, z + v.z}; }
  CVector3d operator-(const CVector3d &v) const { return {x - v.x, y - v.y, z - v.z}; }
  CVector3d operator*(double s) const { return {x * s, y * s, z * s}; }
  CVector3d operator/(double s) const { return {x / s, y / s, z / s}; }
  CVector3d &operator+=(const CVector3d &v) { return *this = *this + v; }
  CVector3d &operator-=(const CVector3d &v) { return *this = *this - v; }
  CVector3d &operator*=(double s) { return *this = *this * s; }
  CVector3d &operator/=(double s) { return *this = *this / s; }
  bool operator==(const CVector3d &v) const;
  bool operator!=(const CVector3d &v) const { return !(*this == v); }
  bool isNullVector() const { return *this == CVector3d(0, 0, 0); }
  void cross(const CPoint3d &a, const CPoint3d &b, const CPoint3d &c);
};

struct CTransform {
  double m[16];
  CTransform() { SetToIdenity(); }
  explicit CTransform(const double v[16]) { SetMatrix(v); }
  void SetToIdenity();
  void SetMatrix(const double v[16]);
  CTransform operator*(const CTransform &b) const;
  CPoint3d operator*(const CPoint3d &p) const;
  CVector3d operator*(const CVector3d &v) const;
};

// ---- inheritance manager -------------------------------------------------------------------
template <typename T> struct PtrWrapper {
  CComPtr<T> p;
};
using LayerPtrWrapper = PtrWrapper<ISkpLayer>;
using MaterialPtrWrapper = PtrWrapper<ISkpMaterial>;

class CInheritanceManager {
 public:
  virtual ~CInheritanceManager() = default;
  void PushTransform(const CTransform &t);
  void PushElement(const CComPtr<ISkpFace> &face);
  void PushElement(const CComPtr<ISkpImage> &image);
  void PushElement(const CComPtr<ISkpGroup> &group, const long *handle);
  void PushElement(const CComPtr<ISkpComponentInstance> &instance, const long *handle);
  int PopElement();
  CTransform GetCurrentTransform() const;
  CComPtr<ISkpMaterial> GetCurrentFrontMaterial() const;
  CComPtr<ISkpMaterial> GetCurrentBackMaterial() const;
  ISkpLayer *GetCurrentLayer() const;
  long GetCurrentTextureHandle() const;
  // Empties every stack (after a conversion that ended at a host error).
  void Clear();
  std::size_t depth() const { return m_Transforms.size(); }

 private:
  void push(const CTransform &local, CComPtr<ISkpMaterial> front, CComPtr<ISkpMaterial> back, long handle, bool layer,
            CComPtr<ISkpLayer> l);
  std::vector<CTransform> m_Transforms;
  std::vector<LayerPtrWrapper> m_Layers;
  std::vector<MaterialPtrWrapper> m_FrontMaterials, m_BackMaterials;
  std::vector<long> m_TextureHandles;
  std::vector<bool> m_PushedLayer;  // whether the entry at that level added a layer
};

// ---- what the conversion hands over ------------------------------------------------------------
using SceneEntity = const void *;  // an engine entity: a material or a radiosity reference
using ScenePrim = void *;          // a primitive of the open session

// The material settings the conversion writes (the abstraction layer's material).
struct HostMaterial {
  long id = -1;
  bool isDefault = false;
  std::string name;
  bool hasFinish = false;
  std::string finish;
  bool hasBumpiness = false;
  float bumpiness = 0;
  float reflectance = 0.5f;
  float colour[3] = {1, 1, 1};
  bool hasAlpha = false;
  double opacity = 1;
  bool textured = false;
  std::string textureName;
  float textureScaleS = 1, textureScaleT = 1;
  void *texture = nullptr;  // the image read for it, null when none was
  bool glow = false;
  float emitterSize[3] = {0, 0, 0};
  float emitterConeAngle = 0;
  bool mirrorLike = false;
  bool shadowCatcher = false;
  std::uint32_t primitiveFlags = 0;
};

struct HostLight {
  long componentId = -1;
  std::string templateName;
  float intensity = 0, dimmer = 1, coneAngle = 60;
  float colour[3] = {1, 1, 1};
  int version = 0;
  float size[3] = {0, 0, 0};
  float location[3] = {0, 0, 0}, target[3] = {0, 0, 1};
};

// The light's engine entity, as far as the lamp material needs it.
struct HostLightEntity {
  bool exists = false;
  std::string name;       // its variable 0x8001
  int shaderIndex = -1;   // its variable 0x8045
};

struct HostView {
  int projection = 2;  // 1 parallel, 2 perspective
  float eye[3], target[3], up[3];
  double dimension = 0;  // height value or field of view
  bool opengl = false;   // M and P replace the pinhole settings
  double M[16], P[16];
};

struct HostRenderOptions {
  float backgroundColour[3] = {0, 0, 0}, bankColour[3] = {0, 0, 0}, constructionColour[3] = {0, 0, 0},
        fogColour[3] = {0, 0, 0}, foregroundColour[3] = {0, 0, 0}, groundColour[3] = {0, 0, 0},
        horizonColour[3] = {0, 0, 0}, skyColour[3] = {0, 0, 0};
  int displayFog = 0, drawGround = 0, drawHidden = 0, drawHorizon = 0, drawUnderground = 0;
  std::int32_t groundTransparency = 0;
  long controlUnits = 0;
  bool lengthUnitRead = false;  // "LengthUnit" was among the options read last
  // The environment's host colours.
  float ground[3] = {0, 0, 0}, horizonGround[3] = {0, 0, 0}, sky[3] = {0, 0, 0}, horizonSky[3] = {0, 0, 0};
};

// The plug-in's scene preparation: the engine, its material and lighting managers and
// the polygon builder of the rendering system, as the conversion reaches them.
class ScenePreparation {
 public:
  virtual ~ScenePreparation() = default;
  // Polygon builder: one primitive with the texture-coordinate property.
  virtual void beginPolygonal() = 0;
  virtual void beginPolygon() = 0;
  virtual void addVertex(const float position[3], const float normal[3], const float uv[2]) = 0;
  virtual ScenePrim endPolygonal() = 0;  // null when no primitive resulted
  // Primitives.
  virtual void setEntity(ScenePrim prim, int entityClass, SceneEntity entity) = 0;  // 3 material, 16 radiosity
  virtual void setShadowCast(ScenePrim prim, bool on) = 0;
  virtual void setShadowReceive(ScenePrim prim, bool on) = 0;
  virtual void setSidedness(ScenePrim prim, int sides) = 0;
  virtual std::uint32_t getFlags(ScenePrim prim) = 0;
  virtual void setFlags(ScenePrim prim, std::uint32_t flags) = 0;
  virtual void reverseNormals(ScenePrim prim) = 0;
  virtual void setPrims(const std::vector<ScenePrim> &list) = 0;
  // Materials: the manager keeps those with an id other than -1.
  virtual HostMaterial *findMaterial(long id) = 0;
  // The material of a host id only while the layer's manager still holds it (it is
  // emptied before every full render); asked once per conversion of a host material.
  virtual HostMaterial *heldMaterial(long id) { return findMaterial(id); }
  virtual HostMaterial *newMaterial(long id) = 0;
  virtual HostMaterial *newSystemMaterial(const std::string &name) = 0;
  // addMaterialToSessionIfAppropriate, then the material's engine entity.
  virtual SceneEntity addMaterial(HostMaterial *material) = 0;
  // The material's engine entity alone.
  virtual SceneEntity materialEntity(HostMaterial *material) = 0;
  // The colour shader's colour of the default material's entity raised to gamma.
  virtual void gammaDefaultColour(SceneEntity entity, double gamma) = 0;
  // The shader-table index of a material entity's transparency shader; false when it
  // cannot be read.
  virtual bool transparencyIndex(SceneEntity material, int *index) = 0;
  virtual void *readImage(const char *path) = 0;  // KiImageRead, linearised as host colours are
  virtual void textureCachePurge() = 0;
  // Radiosity references: the session's copies of "Component", "Component Double
  // Sided" and "Double Sided" (the first two attached to the session).
  virtual void addRadiosityRefs(SceneEntity refs[3]) = 0;
  virtual bool smallObjectThreshold(float *threshold) = 0;  // from the session view
  virtual void setRadiosityFlag(SceneEntity ref, int argument, bool value) = 0;
  virtual void addBackground() = 0;
  // The options just read (renderOptions) take effect in the engine.
  virtual void optionsRead() {}
  // Lights.
  virtual HostLightEntity pushLight(const HostLight &light) = 0;
  // The view; answers the engine's result.
  virtual void viewClipping(const HostView &view, double *nearClip, double *farClip) = 0;
  virtual int setView(const HostView &view) = 0;
  virtual HostRenderOptions &renderOptions() = 0;
  virtual void loadProgress(long done, long total) = 0;
  // Console text of the host (through the host's Ruby).
  virtual void rubyPrint(const char *text) = 0;
  // The threads of the render the conversion is for; 0 for the machine's processors.
  virtual int workerThreads() { return 0; }
};

// The threads of a command given `threads` (0: the machine's processors).
long command_threads(int threads);

// ---- the converter ----------------------------------------------------------------------------------
struct tMat2PrimFlags {
  bool set = false;
  std::uint32_t flags = 0;
};

struct tMaterialProps {
  char finish[256] = "";
  int bumpiness = 0;
  bool reverseBumps = false;
  int reflectance = 0;
  int version = 0;
};

class cVertexList {
 public:
  explicit cVertexList(ScenePreparation *sink) : sink_(sink) {}
  cVertexList(const cVertexList &) = delete;
  cVertexList &operator=(const cVertexList &) = delete;
  int add(const float position[3], const float normal[3], const float uv[2]);
  static float GetTriangleSquare(const float a[3], const float b[3], const float c[3]);
  void ks_compile();
  // Empties the list; its storage stays for the next polygon.
  void clear();
  int count = 0;
  float total = 0;
  bool accumulate = false;

 private:
  struct Node {
    float position[3], normal[3], uv[2];
  };
  std::vector<Node> nodes_;
  ScenePreparation *sink_;
};

class FaceRecords;
struct FaceRecord;

class skToApp {
 public:
  explicit skToApp(ScenePreparation *engine);
  virtual ~skToApp();
  skToApp(const skToApp &) = delete;
  skToApp &operator=(const skToApp &) = delete;

  void setCurrentDoc(const CComPtr<ISkpDocument> &doc);
  // What the execution engine calls (virtual, so that a test can stand in).
  virtual void setCurrentDoc(ISkpDocument *doc) { setCurrentDoc(CComPtr<ISkpDocument>(doc)); }
  bool isDocDifferent(const CComPtr<ISkpDocument> &doc) const { return doc.get() != currentDoc_.get(); }
  virtual void pushModel();
  // pushModel with a raised host result caught: false, and the inheritance stacks are
  // emptied, so that the next conversion starts clean.
  bool pushModelChecked(std::string *error);
  // Asked as the walk counts its faces, at every progress step: true ends the
  // conversion there, as interrupted. The application's (null: the walk runs on), so
  // that a conversion of millions of faces answers a stop it cannot see otherwise:
  // the host's main thread is in the walk.
  static bool (*stopRequested)();
  int WalkGeometry(int depth, const CComPtr<ISkpEntityProvider> &provider, std::vector<ScenePrim> *list, bool inherit);
  bool IsElementVisible(const CComPtr<ISkpDrawingElement> &element, bool inherit);
  bool ElementCastsShadows(const CComPtr<ISkpDrawingElement> &element);
  bool ElementReceivesShadows(const CComPtr<ISkpDrawingElement> &element);
  void AddRadiosityRefs();
  int EnumerateFaceCount(const CComPtr<ISkpEntityProvider> &provider);
  void IncreaseLoadProcess();
  // Ends the conversion, as interrupted, when the application asks it to stop.
  void StopIfAsked();
  // The host matrix as the rendering system's: scaled axes when normalised, and
  // whether it reverses orientation.
  static CTransform GetLtTransform(const double m[16], bool normalise, bool *mirrored = nullptr);
  void ReverseNormals(ScenePrim prim) { engine_->reverseNormals(prim); }
  static long GetMaterialId(const CComPtr<ISkpMaterial> &material);
  static long GetComponentId(const CComPtr<ISkpComponentInstance> &instance);

  // Faces.
  int WriteFace(const CComPtr<ISkpFace> &face, int side, bool mirrored) { return writeFace(face, side, mirrored, false); }
  int WriteFaceReverseOrder(const CComPtr<ISkpFace> &face, int side, bool mirrored) {
    return writeFace(face, side, mirrored, true);
  }
  void GetFaceMaterials(const CComPtr<ISkpFace> &face, SceneEntity *front, SceneEntity *back, tMat2PrimFlags *frontFlags,
                        tMat2PrimFlags *backFlags);

  // Materials and textures.
  void WriteMaterials();
  void WriteMaterial(const CComPtr<ISkpMaterial> &material);
  virtual void WriteMaterial(ISkpMaterial *material) { WriteMaterial(CComPtr<ISkpMaterial>(material)); }
  int GetMaterialInfo(const CComPtr<ISkpMaterial> &material, char name[257], tMaterialProps *settings);
  void WriteTextureFiles();
  void LoadTexturesFromEntities(const CComPtr<ISkpEntityProvider> &provider);
  void WriteImage(const CComPtr<ISkpImage> &image, SceneEntity *materialEntity);

  // Lights.
  bool GetLightAttributes(const CComPtr<ISkpComponentInstance> &instance, float *dimmer, float *cone, char *type,
                          std::size_t typeSize, float *intensity, float colour[3], int *version);
  void checkinstanceforlight(const CComPtr<ISkpComponentInstance> &instance, const std::vector<ScenePrim> &list);
  void GetLightAttributeInfo(const CComPtr<ISkpComponentInstance> &instance, float *dimmer, float *cone, char *type,
                             std::size_t typeSize, int *intensity, float colour[3], int *version, int *found,
                             int *count, int ids[2], signed char *nested);

  // The light of the one selected component instance and the components inside it;
  // nothing is written unless exactly one component instance is selected. Answers the
  // status of the last host call.
  long GetLightComponentInfo(float *dimmer, float *cone, char *type, std::size_t typeSize, int *intensity,
                             float colour[3], int *version, int *state, int *count, int *ids, signed char *nested);

  // The active document's material of an entity id (null when there is none).
  CComPtr<ISkpMaterial> FindMaterial(long id);

  // View and options.
  virtual int createView(int width, int height);
  int viewWidth();
  int viewHeight();
  int WalkOptions(const CComPtr<ISkpDocument> &doc);
  virtual void doWalk();

  // State, for inspection.
  int hostVersion() const { return version_; }
  float smallThreshold() const { return threshold_; }
  int allSmall() const { return allSmall_; }
  int faceTotal() const { return faceTotal_; }
  int progressStep() const { return step_; }
  long firstLayerId() const { return firstLayer_; }
  SceneEntity defaultMaterialEntity() const { return defaultEntity_; }
  const SceneEntity *radiosityRefs() const { return refs_; }
  CInheritanceManager &inheritance() { return manager_; }
  // The private folder texture files pass through (made on first need, mode 0700,
  // removed when the conversion or the material write that made it ends).
  const std::string &textureFolder();
  static double gamma;  // the application info's gamma

 private:
  int writeFace(const CComPtr<ISkpFace> &face, int side, bool mirrored, bool reverse);
  // The records of a level's faces made ahead, when the host gives its faces as plain
  // numbers (null otherwise, or when there is no room for them).
  std::unique_ptr<FaceRecords> faceRecords(const CComPtr<ISkpEntityProvider> &provider);
  void addTwoSided(ScenePrim p, SceneEntity material, std::vector<ScenePrim> *list);
  CComPtr<ISkpDocument> activeDocument();
  struct WriterPair {
    CComPtr<ISkpTextureWriter> writer;
    CComPtr<ISkpTextureWriter2> writer2;
  };
  WriterPair &writers() { return version_ == 7 ? writers_[1] : writers_[0]; }
  std::string textureFile(const char *pattern, int number);
  // Holds the texture folder for a conversion or a material's write: the last holder
  // to go removes it (empty by then: every texture file is removed after its read), so
  // that none is left behind however the process ends.
  struct FolderUse {
    explicit FolderUse(skToApp *c) : c(c) { ++c->folderUsers_; }
    ~FolderUse();
    FolderUse(const FolderUse &) = delete;
    FolderUse &operator=(const FolderUse &) = delete;
    skToApp *c;
  };

  ScenePreparation *engine_;
  CComPtr<ISkpApplication> app_;
  CComPtr<ISkpDocument> currentDoc_;
  CInheritanceManager manager_;
  std::vector<ScenePrim> prims_;
  cVertexList faceVertices_;  // a polygon's corners on their way to the engine, reused
  FaceRecords *records_ = nullptr;         // the faces pass's records, while it runs
  const FaceRecord *faceRecord_ = nullptr;  // the record of the face being written
  int version_ = 0;
  float threshold_ = 39.0f;
  int insideSmall_ = 0, allSmall_ = 0;
  SceneEntity refs_[3] = {nullptr, nullptr, nullptr};  // Component, Component Double Sided, Double Sided
  SceneEntity defaultEntity_ = nullptr;
  // Whether a material's transparency shader is the one that makes a face one
  // two-sided primitive, asked once per material in a walk rather than once per face.
  bool oneSidedAsTwo(SceneEntity material);
  std::map<SceneEntity, bool> transparentTwoSided_;
  // A face material's entity, looked up once per material in a walk: its settings
  // are the engine's by then, and a million faces share a handful of materials.
  SceneEntity faceMaterialEntity(HostMaterial *material);
  std::map<HostMaterial *, SceneEntity> faceMaterialEntities_;
  HostMaterial *lastFaceMaterial_ = nullptr;
  SceneEntity lastFaceMaterialEntity_ = nullptr;
  bool walking_ = false;  // those answers hold only while a walk runs
  CComPtr<ISkpCorrectPerspective> walkCorrector_;  // the texture writer's, while a walk runs
  SceneEntity lastTransparencyAsked_ = nullptr;
  bool lastTransparencyAnswer_ = false;
  HostMaterial *defaultMaterial_ = nullptr;
  int faceTotal_ = 0, facesDone_ = 0, step_ = 10;
  double degenerateTol_ = 1e-9;
  long firstLayer_ = -1;
  WriterPair writers_[2];
  std::map<long, long> componentHandles_, groupHandles_;
  std::set<long> texturedDefinitions_;  // the definitions LoadTexturesFromEntities has walked
  std::string folder_;
  int folderUsers_ = 0;
};

// The two process-wide file counters of textures and images.
int &material_texture_counter();
int &image_texture_counter();

#endif /* KI_MY_CONVERT_HPP */
