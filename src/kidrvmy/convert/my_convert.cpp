// Host geometry values, the inheritance manager, and the converter's document
// binding, full conversion, model walk and face conversion.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "my_convert.hpp"
#include "convert/my_convert_helpers.hpp"
#include "convert/my_face_records.hpp"
#include "ki_freelist_ahead.hpp"
#include "ki_geom_run.hpp"

// ---- host geometry values ---------------------------------------------------------------
double EqualTol = 0.001, DivideByZeroTol = 1e-10, EqualTolSq = 0, DivideByZeroTolSq = 0;
namespace {
// Its constructor runs during static initialisation and fills the two squares from the tolerances
// above: 0.001 gives 1e-6 and 1e-10 gives 1e-20. A later change to EqualTol or DivideByZeroTol
// does not reach them.
struct SetSquares {
  SetSquares() {
    EqualTolSq = EqualTol * EqualTol;
    DivideByZeroTolSq = DivideByZeroTol * DivideByZeroTol;
  }
} g_set_squares;

// Both ends of the range count as near, and a NaN is near nothing. Equality built on this is not
// transitive: 0 is near 0.0008 and 0.0008 is near 0.0016, yet 0 is not near 0.0016.
bool near(double d) { return -EqualTol <= d && d <= EqualTol; }
}  // namespace

// A null pointer leaves the coordinates as the class initialises them, so callers can wrap
// whatever a host getter handed back without testing it first.
CPoint3d::CPoint3d(const CComPtr<ISkpPoint3d> &p) {
  if (!p) return;
  p->GetX(&x);
  p->GetY(&y);
  p->GetZ(&z);
}
CVector3d::CVector3d(const CComPtr<ISkpVector3d> &v) {
  if (!v) return;
  v->GetX(&x);
  v->GetY(&y);
  v->GetZ(&z);
}
CPoint3d CPoint3d::operator+(const CVector3d &v) const { return {x + v.x, y + v.y, z + v.z}; }
CPoint3d CPoint3d::operator-(const CVector3d &v) const { return {x - v.x, y - v.y, z - v.z}; }
CVector3d CPoint3d::operator-(const CPoint3d &p) const { return {x - p.x, y - p.y, z - p.z}; }
CPoint3d &CPoint3d::operator+=(const CVector3d &v) { return *this = *this + v; }
CPoint3d &CPoint3d::operator-=(const CVector3d &v) { return *this = *this - v; }
// The test is made on each axis, not on the distance: points 0.0009 apart on all three axes are
// equal although they lie about 0.0016 apart.
bool CPoint3d::operator==(const CPoint3d &p) const { return near(x - p.x) && near(y - p.y) && near(z - p.z); }
bool CVector3d::operator==(const CVector3d &v) const { return near(x - v.x) && near(y - v.y) && near(z - v.z); }
// Computes (a - b) x (a - c), which points to the side from which a, b, c run counter-clockwise.
// With a = (0,0,0), b = (1,0,0), c = (0,1,0) the result is (0,0,1). It is not normalised: its
// length is twice the triangle's area.
void CVector3d::cross(const CPoint3d &a, const CPoint3d &b, const CPoint3d &c) {
  const CVector3d u = a - b, w = a - c;
  *this = {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

void CTransform::SetToIdenity() {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1 : 0;
}
void CTransform::SetMatrix(const double v[16]) { std::memcpy(m, v, sizeof m); }
// Matrices are stored by column, so row r of column c is at m[4 * c + r]. The product applies b
// first and this transform second, which is why the manager multiplies parent by local.
CTransform CTransform::operator*(const CTransform &b) const {
  CTransform r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = s;
    }
  return r;
}
CPoint3d CTransform::operator*(const CPoint3d &p) const {
  double o[3];
  for (int i = 0; i < 3; ++i) o[i] = (m[i] * p.x + m[4 + i] * p.y + m[8 + i] * p.z + m[12 + i]) * m[15];
  return {o[0], o[1], o[2]};
}
// A direction has no position, so the translation in m[12] to m[14], which the point version adds,
// is left out.
CVector3d CTransform::operator*(const CVector3d &v) const {
  double o[3];
  for (int i = 0; i < 3; ++i) o[i] = (m[i] * v.x + m[4 + i] * v.y + m[8 + i] * v.z) * m[15];
  return {o[0], o[1], o[2]};
}

// ---- inheritance manager -------------------------------------------------------------------
HResult &HResult::operator=(HRESULT c) {
  // Zero and positive codes pass. The cast fixes the thrown type as long, because a handler
  // matches the exact arithmetic type and pushModelChecked catches long.
  code = c;
  if (c < 0) throw static_cast<long>(c);
  return *this;
}

namespace {
// Unlike the standard assert, this stays active when NDEBUG is defined. It ends the process, so
// pushModelChecked cannot turn it into an error text.
[[noreturn]] void stack_assert(const char *what) {
  std::fprintf(stderr, "Assertion failed: %s, file %s\n", what, "src/COM/InheritanceManager");
  std::abort();
}

CTransform read_transform(ISkpTransform *t) {
  double m[16];
  HResult hr;
  hr = t->GetData(m);
  return CTransform(m);
}
}  // namespace

// Every push adds one entry to each stack except m_Layers, which grows only when layer is true.
// m_PushedLayer records which case it was, so that PopElement can undo exactly this push.
void CInheritanceManager::push(const CTransform &local, CComPtr<ISkpMaterial> front, CComPtr<ISkpMaterial> back,
                               long handle, bool layer, CComPtr<ISkpLayer> l) {
  // The stack holds finished products, not local transforms: under a parent that moves by 10 in x,
  // a local move of 5 stores a move of 15. Popping therefore restores the parent with no inverse.
  m_Transforms.push_back(GetCurrentTransform() * local);
  m_FrontMaterials.push_back({std::move(front)});
  m_BackMaterials.push_back({std::move(back)});
  m_TextureHandles.push_back(handle);
  m_PushedLayer.push_back(layer);
  if (layer) m_Layers.push_back({std::move(l)});
}

// The empty materials and the handle -1 mean "nothing of its own", so lookups go on to the
// enclosing elements.
void CInheritanceManager::PushTransform(const CTransform &t) { push(t, {}, {}, -1, false, {}); }

void CInheritanceManager::PushElement(const CComPtr<ISkpFace> &face) {
  CComPtr<ISkpDrawingElement> element;
  HResult hr;
  hr = face.QueryInterface(SkpIID::DrawingElement, &element);
  CComPtr<ISkpMaterial> front, back;
  // A refused request leaves the holder empty, and an empty entry makes the face inherit the
  // material of its container.
  if (face->GetFrontMaterial(&front) < 0) front.Release();
  if (face->GetBackMaterial(&back) < 0) back.Release();
  push(CTransform(), front, back, -1, false, {});
}

namespace {
// An image's, group's or instance's own transform, material and (for an instance)
// layer; every host call passes through HResult.
// (material and layer: &holder)
template <typename T>
void read_container(const CComPtr<T> &element, CTransform *local, ISkpMaterial **material, ISkpLayer **layer) {
  HResult hr;
  CComPtr<ISkpTransform> t;
  hr = element->GetTransform(&t);
  *local = read_transform(t);
  CComPtr<ISkpDrawingElement> drawing;
  hr = element.QueryInterface(SkpIID::DrawingElement, &drawing);
  hr = drawing->GetMaterial(material);
  // Images and groups pass a null layer and are not asked for one; only instances take part in the
  // layer stack.
  if (layer) hr = drawing->GetLayer(layer);
}
}  // namespace

void CInheritanceManager::PushElement(const CComPtr<ISkpImage> &image) {
  CTransform local;
  CComPtr<ISkpMaterial> material;
  read_container(image, &local, &material, nullptr);
  // A container has a single material, so the same one goes on both the front and the back stack.
  push(local, material, material, -1, false, {});
}

void CInheritanceManager::PushElement(const CComPtr<ISkpGroup> &group, const long *handle) {
  CTransform local;
  CComPtr<ISkpMaterial> material;
  read_container(group, &local, &material, nullptr);
  push(local, material, material, handle ? *handle : -1, false, {});
}

void CInheritanceManager::PushElement(const CComPtr<ISkpComponentInstance> &instance, const long *handle) {
  CTransform local;
  CComPtr<ISkpMaterial> material;
  CComPtr<ISkpLayer> layer;
  read_container(instance, &local, &material, &layer);
  // The layer is pushed even when it is null. Such an instance then hides the layer of an outer
  // instance, and GetCurrentLayer answers null inside it.
  push(local, material, material, handle ? *handle : -1, true, layer);
}

// Must be called once for each push, in reverse order. The stacks shrink together, and an
// unmatched call aborts before anything is removed.
int CInheritanceManager::PopElement() {
  if (m_Transforms.empty()) stack_assert("m_Transforms.size() > 0");
  if (m_FrontMaterials.empty()) stack_assert("m_FrontMaterials.size() > 0");
  if (m_BackMaterials.empty()) stack_assert("m_BackMaterials.size() > 0");
  if (m_TextureHandles.empty()) stack_assert("m_TextureHandles.size() > 0");
  m_Transforms.pop_back();
  m_FrontMaterials.pop_back();
  m_BackMaterials.pop_back();
  m_TextureHandles.pop_back();
  // Only an instance's push added a layer, so its mark has to be read before the mark itself is
  // popped. Without the test, leaving a group would drop the layer of the instance around it.
  if (m_PushedLayer.back() && !m_Layers.empty()) m_Layers.pop_back();
  m_PushedLayer.pop_back();
  return 0;
}

void CInheritanceManager::Clear() {
  m_Transforms.clear();
  m_Layers.clear();
  m_FrontMaterials.clear();
  m_BackMaterials.clear();
  m_TextureHandles.clear();
  m_PushedLayer.clear();
}

CTransform CInheritanceManager::GetCurrentTransform() const {
  return m_Transforms.empty() ? CTransform() : m_Transforms.back();
}

namespace {
// Searches from the innermost element outwards and skips empty entries. For a red group holding an
// unpainted instance with an unpainted face, the stack is red, empty, empty and the answer is red.
CComPtr<ISkpMaterial> nearest(const std::vector<MaterialPtrWrapper> &stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (it->p) return it->p;
  return {};
}
}  // namespace

CComPtr<ISkpMaterial> CInheritanceManager::GetCurrentFrontMaterial() const { return nearest(m_FrontMaterials); }
CComPtr<ISkpMaterial> CInheritanceManager::GetCurrentBackMaterial() const { return nearest(m_BackMaterials); }
// Looks at the innermost pushed layer only and does not search outwards. The pointer is borrowed
// from the stack, so it must not be used after that entry is popped unless something else holds
// the layer.
ISkpLayer *CInheritanceManager::GetCurrentLayer() const { return m_Layers.empty() ? nullptr : m_Layers.back().p.get(); }
long CInheritanceManager::GetCurrentTextureHandle() const {
  for (auto it = m_TextureHandles.rbegin(); it != m_TextureHandles.rend(); ++it)
    if (*it != -1) return *it;
  return -1;
}

// ---- the converter ----------------------------------------------------------------------------
double skToApp::gamma = 2.2;

skToApp::skToApp(ScenePreparation *engine) : engine_(engine), faceVertices_(engine) {}
skToApp::~skToApp() {
  if (!folder_.empty()) ::rmdir(folder_.c_str());  // empty: every texture file was removed after its read
}

void skToApp::setCurrentDoc(const CComPtr<ISkpDocument> &doc) {
  CComPtr<ISkpApplication> app;
  app_.Release();  // never the application of an earlier document
  if (doc && doc->GetApplication(&app) >= 0 && app) {
    app_ = app;
    const char *text = nullptr;
    if (app->GetVersion(&text) >= 0 && text) {
      // atoi needs a terminated string, so the first character is copied in front of a zero: "8.0"
      // gives 8, and a text that does not start with a digit gives 0.
      const char digit[2] = {text[0], 0};
      version_ = std::atoi(digit);
    }
  }
  currentDoc_ = doc;
}

CComPtr<ISkpDocument> skToApp::activeDocument() {
  CComPtr<ISkpDocument> doc;
  // The application's active document comes first; the document set by setCurrentDoc serves when
  // there is no application, the request fails or nothing is active.
  if (app_ && app_->GetActiveDocument(&doc) >= 0 && doc) return doc;
  return currentDoc_;
}

// One hook shared by all converters. While it is null, a conversion is never asked to stop.
bool (*skToApp::stopRequested)() = nullptr;

namespace {
// Thrown by the walk when the application asks it to stop.
struct ConversionStopped : std::runtime_error {
  ConversionStopped() : std::runtime_error("interrupted") {}
};
}  // namespace

// Turns the exceptions of the walk into a false result and a text: refused host calls arrive as
// long, a requested stop as "interrupted". The error pointer may be null, and the text is left
// alone on success.
bool skToApp::pushModelChecked(std::string *error) {
  try {
    skToApp::pushModel();  // the walk itself, whatever overrides the engine's entry
    return true;
  } catch (long code) {
    if (error) {
      char text[96];
      std::snprintf(text, sizeof text, "the host refused a request during the conversion (code %ld)", code);
      *error = text;
    }
  } catch (const std::bad_alloc &) {
    if (error) *error = "out of memory";
  } catch (const std::exception &e) {
    if (error) *error = e.what();
  }
  // A throw skips the PopElement calls of the elements being walked. Without this reset the next
  // conversion would start under leftover transforms and materials, and possibly still count as
  // inside a small instance.
  manager_.Clear();
  insideSmall_ = 0;
  return false;
}

void skToApp::pushModel() {
  const FolderUse use(this);
  CComPtr<ISkpDocument> doc = activeDocument();
  faceTotal_ = facesDone_ = 0;
  CComPtr<ISkpEntityProvider> provider;
  if (doc) doc->GetEntityProvider(&provider);
  prims_.clear();
  // These caches are keyed by pointers. A new conversion may get a different material at an
  // address used before, so old answers must go before the walk.
  transparentTwoSided_.clear();
  lastTransparencyAsked_ = nullptr;
  faceMaterialEntities_.clear();
  lastFaceMaterial_ = nullptr;
  faceTotal_ = EnumerateFaceCount(provider);
  // The step also sets how often a stop request is noticed. 25000 faces give a step of 100, hence
  // 250 reports if each face is visited once; 10000 faces still use 10.
  step_ = faceTotal_ <= 10000 ? 10 : 100;
  engine_->textureCachePurge();
  // The default material must exist before the walk, since each face starts with its entity on
  // both sides.
  defaultMaterial_ = engine_->newMaterial(-1);
  defaultMaterial_->isDefault = true;
  defaultEntity_ = engine_->materialEntity(defaultMaterial_);
  engine_->gammaDefaultColour(defaultEntity_, gamma);
  engine_->addMaterial(defaultMaterial_);
  AddRadiosityRefs();
  if (doc) WalkOptions(doc);
  engine_->addBackground();
  WriteTextureFiles();
  // The walk looks texture handles up by entity id, and an id from an earlier document could match
  // one in this document.
  componentHandles_.clear();
  groupHandles_.clear();
  texturedDefinitions_.clear();
  if (provider) LoadTexturesFromEntities(provider);
  WriteMaterials();
  float t = 0;
  if (engine_->smallObjectThreshold(&t)) threshold_ = t;
  // Stays 1 until a face or image primitive is placed outside a small instance, so a model without
  // any primitive also ends with 1.
  allSmall_ = 1;
  // IsElementVisible gives the document's first layer special treatment; -1 stands for a layer
  // that could not be identified.
  firstLayer_ = -1;
  CComPtr<ISkpLayer> layer;
  long id = -1;
  if (doc && doc->GetLayer(0, &layer) >= 0 && layer && entity_id(layer, &id)) firstLayer_ = id;
  // The walk grows the engine's free lists by a new heap block every few faces:
  // while the command has other threads, one of them maps the next blocks ahead.
  std::optional<ki::freelist::BlocksAhead> ahead;
  if (provider && command_threads(engine_->workerThreads()) > 1) ahead.emplace();
  // Every face becomes a primitive of its own, in a reference ring of its corners and
  // a node of the scene's list: their records are taken in runs.
  const ki::geom::TakeAhead taken_ahead;
  if (provider) {
    // The perspective corrector every face's mesh is asked with is queried once a walk.
    struct Walking {
      explicit Walking(skToApp *c) : c(c) {
        if (c->writers().writer) c->writers().writer.QueryInterface(SkpIID::CorrectPerspective, &c->walkCorrector_);
        c->walking_ = true;
      }
      // Runs on a throw too. Otherwise writeFace would go on using the stored corrector outside a
      // walk, and faceMaterialEntity would keep answering from caches that only pushModel empties.
      ~Walking() {
        c->walking_ = false;
        c->walkCorrector_.Release();
      }
      skToApp *c;
    } walking(this);
    WalkGeometry(0, provider, &prims_, false);
  }
  // Reached with 1 only if no primitive landed outside a small instance. The flags then go to the
  // references used inside small instances: refs_[0] for one-sided and refs_[1] for two-sided
  // primitives.
  if (allSmall_ == 1) {
    engine_->setRadiosityFlag(refs_[0], 0x580, true);
    engine_->setRadiosityFlag(refs_[1], 0x580, true);
    engine_->setRadiosityFlag(refs_[0], 0x57f, true);
    engine_->setRadiosityFlag(refs_[1], 0x57f, true);
  }
  engine_->setPrims(prims_);
  std::vector<ScenePrim>().swap(prims_);  // the engine holds the list now
}

void skToApp::AddRadiosityRefs() { engine_->addRadiosityRefs(refs_); }

// Any failure gives 0 rather than an error, since the count only feeds the progress total and the
// report step.
int skToApp::EnumerateFaceCount(const CComPtr<ISkpEntityProvider> &provider) {
  if (!provider) return 0;
  CComPtr<ISkpStatistics> stats;
  long n = 0;
  if (provider->GetStatistics(&stats) < 0 || !stats) return 0;
  if (stats->GetCount(1, 1, &n) < 0) return 0;
  return static_cast<int>(n);
}

void skToApp::IncreaseLoadProcess() {
  ++facesDone_;
  // With a step of 10, reports come at faces 10, 20, 30 and so on. StopIfAsked may throw here,
  // which unwinds the whole walk.
  if (facesDone_ > 0 && facesDone_ % step_ == 0) {
    engine_->loadProgress(facesDone_, faceTotal_);
    StopIfAsked();
  }
}

void skToApp::StopIfAsked() {
  if (stopRequested && stopRequested()) throw ConversionStopped();
}

// Copies the matrix, optionally scaling its three axis columns to length 1, and can tell whether
// it mirrors. The translation is copied unchanged.
CTransform skToApp::GetLtTransform(const double m[16], bool normalise, bool *mirrored) {
  double s[3] = {1, 1, 1};
  if (normalise)
    for (int a = 0; a < 3; ++a) {
      // The length of column a. A column of zeros keeps the factor 1, which avoids a division by
      // zero. Scales of 2, 3 and 4 along the axes become 1, 1 and 1.
      const double l = std::sqrt(m[4 * a] * m[4 * a] + m[4 * a + 1] * m[4 * a + 1] + m[4 * a + 2] * m[4 * a + 2]);
      s[a] = l > 0 ? 1 / l : 1;
    }
  CTransform t(m);
  for (int a = 0; a < 3; ++a)
    for (int r = 0; r < 3; ++r) t.m[4 * a + r] = m[4 * a + r] * s[a];
  if (mirrored) {
    const double *x = t.m;
    // The determinant of the 3x3 part is negative when handedness flips: a scale of -1 in x alone
    // gives -1, while -1 in both x and y gives 1 and is only a rotation. The factors above are
    // positive, so normalising does not change the sign.
    const double det = x[0] * (x[5] * x[10] - x[9] * x[6]) - x[4] * (x[1] * x[10] - x[9] * x[2]) +
                       x[8] * (x[1] * x[6] - x[5] * x[2]);
    *mirrored = det < 0;
  }
  return t;
}

// Returns -1 when no id can be read; callers test for -1 before they look anything up.
long skToApp::GetMaterialId(const CComPtr<ISkpMaterial> &material) {
  long id = -1;
  return entity_id(material, &id) ? id : -1;
}

long skToApp::GetComponentId(const CComPtr<ISkpComponentInstance> &instance) {
  long id = -1;
  return entity_id(instance, &id) ? id : -1;
}

// An empty result makes the walk skip the instance. Instances of one definition each walk its
// entities again, under their own transform and materials.
CComPtr<ISkpEntityProvider> definition_provider(const CComPtr<ISkpComponentInstance> &instance) {
  CComPtr<ISkpUnknown> definition;
  CComPtr<ISkpEntityProvider> provider;
  if (instance->GetDefinition(&definition) >= 0 && definition)
    definition.QueryInterface(SkpIID::EntityProvider, &provider);
  return provider;
}

bool skToApp::IsElementVisible(const CComPtr<ISkpDrawingElement> &element, bool inherit) {
  if (!element) return false;
  // Both flags start at 0, so a flag that the host does not write counts as hidden.
  std::int32_t visible = 0, layerVisible = 0;
  element->GetVisible(&visible);
  CComPtr<ISkpLayer> layer;
  element->GetLayer(&layer);
  bool counted = false;
  // With inherit set, an element on the first layer follows its container and is shown even if
  // that layer is switched off. At the top level inherit is false, and the first layer's own flag
  // decides.
  if (inherit && layer) {
    long id = -1;
    if (entity_id(layer, &id) && id == firstLayer_) {
      layerVisible = 1;
      counted = true;
    }
  }
  if (!counted && layer) layer->GetVisible(&layerVisible);
  if (!layer && !counted) layerVisible = 1;  // an element without a layer has only its own flag
  return visible != 0 && layerVisible != 0;
}

namespace {
bool shadow_flag(const CComPtr<ISkpDrawingElement> &element, bool cast) {
  std::int32_t flag = 0x01010101;  // a flag the host leaves unwritten counts as true
  if (element) (cast ? element->GetCastsShadows(&flag) : element->GetReceivesShadows(&flag));
  return flag != 0;
}
}  // namespace

bool skToApp::ElementCastsShadows(const CComPtr<ISkpDrawingElement> &element) { return shadow_flag(element, true); }
bool skToApp::ElementReceivesShadows(const CComPtr<ISkpDrawingElement> &element) { return shadow_flag(element, false); }

// A two-sided primitive with its material, appended, with the radiosity reference of
// its place: "Component Double Sided" inside a small instance, else "Double Sided".
void skToApp::addTwoSided(ScenePrim p, SceneEntity material, std::vector<ScenePrim> *list) {
  engine_->setSidedness(p, 1);
  engine_->setEntity(p, 3, material);
  list->push_back(p);
  if (insideSmall_) {
    engine_->setEntity(p, 16, refs_[1]);
  } else {
    engine_->setEntity(p, 16, refs_[2]);
    allSmall_ = 0;
  }
}

// Answers from the last question, then from the map, then from the engine. An answer holds until
// pushModel clears the caches, so a change to a material during the walk would go unseen. A failed
// index request counts as false.
bool skToApp::oneSidedAsTwo(SceneEntity material) {
  if (material == lastTransparencyAsked_) return lastTransparencyAnswer_;
  auto it = transparentTwoSided_.find(material);
  if (it == transparentTwoSided_.end()) {
    int index = -1;
    it = transparentTwoSided_.emplace(material, engine_->transparencyIndex(material, &index) && index == 888).first;
  }
  lastTransparencyAsked_ = material;
  return lastTransparencyAnswer_ = it->second;
}

SceneEntity skToApp::faceMaterialEntity(HostMaterial *material) {
  // Outside a walk the caches may hold entities of an earlier conversion, so the engine is asked
  // directly.
  if (!walking_) return engine_->materialEntity(material);
  if (material == lastFaceMaterial_) return lastFaceMaterialEntity_;
  auto it = faceMaterialEntities_.find(material);
  if (it == faceMaterialEntities_.end()) it = faceMaterialEntities_.emplace(material, engine_->materialEntity(material)).first;
  lastFaceMaterial_ = material;
  return lastFaceMaterialEntity_ = it->second;
}

// Walks depth first: instances, groups, images, then the faces of this level. Each level collects
// into its own vector and replaces *list at the end, so earlier contents of *list are lost. A host
// refusal inside a push leaves as an exception, not through the return value.
int skToApp::WalkGeometry(int depth, const CComPtr<ISkpEntityProvider> &provider, std::vector<ScenePrim> *list,
                          bool inherit) {
  std::vector<ScenePrim> result;
  bool effective = inherit;
  // Once true, this stays true for everything below. Otherwise it is true only if the nearest
  // instance has a layer and that layer is visible; at the top level there is none, so it is
  // false.
  if (!inherit) {
    ISkpLayer *layer = manager_.GetCurrentLayer();
    std::int32_t v = 0;
    effective = layer && layer->GetVisible(&v) >= 0 && v != 0;
  }
  long count = 0;
  // Component instances.
  if (provider->GetComponentInstanceCount(&count) >= 0)
    for (long i = 0; i < count; ++i) {
      CComPtr<ISkpComponentInstance> instance;
      if (provider->GetComponentInstance(i, &instance) < 0 || !instance) continue;
      CComPtr<ISkpDrawingElement> element;
      instance.QueryInterface(SkpIID::DrawingElement, &element);
      if (!IsElementVisible(element, effective)) continue;
      const CComPtr<ISkpEntityProvider> child = definition_provider(instance);
      if (!child) continue;
      bool setSmall = false;
      // Tested only outside small instances, so nested ones belong to the outermost small one.
      // setSmall remembers which level set the mark, and only that level clears it.
      if (!insideSmall_) {
        CComPtr<ISkpPoint3d> lo, hi;
        if (element->GetBoundingBox(&lo, &hi) >= 0 && lo && hi) {
          const CPoint3d a(lo), b(hi);
          const float ext[3] = {static_cast<float>(b.x) - static_cast<float>(a.x),
                                static_cast<float>(b.y) - static_cast<float>(a.y),
                                static_cast<float>(b.z) - static_cast<float>(a.z)};
          int small = 0;
          // An instance is small when at least two of its three extents are below the threshold.
          // With a threshold of 5, a box of 2 x 3 x 40 is small and one of 2 x 30 x 40 is not.
          for (float e : ext) small += threshold_ > e ? 1 : 0;
          if (small >= 2) insideSmall_ = setSmall = true;
        }
      }
      long handle = -1;
      const long *h = nullptr;
      const long id = GetComponentId(instance);
      if (id != -1) {
        auto it = componentHandles_.find(id);
        if (it != componentHandles_.end()) handle = it->second, h = &handle;
      }
      manager_.PushElement(instance, h);
      std::vector<ScenePrim> children;
      WalkGeometry(depth + 1, child, &children, effective);
      // Called while the instance is still on the stacks and before its primitives are merged with
      // those of its siblings, so children holds this instance's primitives only.
      checkinstanceforlight(instance, children);
      manager_.PopElement();
      result.insert(result.end(), children.begin(), children.end());
      if (setSmall) insideSmall_ = 0;
    }
  // Groups.
  count = 0;
  if (provider->GetGroupCount(&count) >= 0)
    for (long i = 0; i < count; ++i) {
      CComPtr<ISkpGroup> group;
      if (provider->GetGroup(i, &group) < 0 || !group) continue;
      CComPtr<ISkpDrawingElement> element;
      group.QueryInterface(SkpIID::DrawingElement, &element);
      if (!IsElementVisible(element, effective)) continue;
      CComPtr<ISkpEntityProvider> child;
      // A group provides its entities itself, with no definition in between. It pushes no layer,
      // so its contents keep using the layer of the instance around it.
      if (group.QueryInterface(SkpIID::EntityProvider, &child) < 0 || !child) continue;
      long handle = -1;
      const long *h = nullptr;
      long id = -1;
      if (entity_id(group, &id)) {
        auto it = groupHandles_.find(id);
        if (it != groupHandles_.end()) handle = it->second, h = &handle;
      }
      manager_.PushElement(group, h);
      std::vector<ScenePrim> children;
      WalkGeometry(depth + 1, child, &children, effective);
      manager_.PopElement();
      result.insert(result.end(), children.begin(), children.end());
    }
  // Images.
  count = 0;
  if (provider->GetImageCount(&count) >= 0)
    for (long i = 0; i < count; ++i) {
      CComPtr<ISkpImage> image;
      if (provider->GetImage(i, &image) < 0 || !image) continue;
      CComPtr<ISkpDrawingElement> element;
      image.QueryInterface(SkpIID::DrawingElement, &element);
      const bool casts = ElementCastsShadows(element), receives = ElementReceivesShadows(element);
      if (!IsElementVisible(element, effective)) continue;
      manager_.PushElement(image);
      engine_->beginPolygonal();
      SceneEntity material = nullptr;
      WriteImage(image, &material);
      // A null primitive means that nothing was built. The image is then left out, but its push
      // still has to be undone below.
      if (ScenePrim p = engine_->endPolygonal()) {
        engine_->setShadowCast(p, casts);
        engine_->setShadowReceive(p, receives);
        bool mirrored = false;
        GetLtTransform(manager_.GetCurrentTransform().m, false, &mirrored);
        if (mirrored) ReverseNormals(p);
        addTwoSided(p, material, &result);
      }
      manager_.PopElement();
    }
  // Faces.
  count = 0;
  std::unique_ptr<FaceRecords> records;
  // Made after the nested walks have returned, so the walk holds the records of one level at a
  // time, and the stack top is again this level's own transform.
  if (provider->GetFaceCount(&count) >= 0 && count > 0) records = faceRecords(provider);
  // Restores the pointers on a throw as well. It is declared after the records and so destroyed
  // before them, which keeps records_ from pointing at freed memory.
  struct Recording {
    Recording(skToApp *c, FaceRecords *r) : c(c), before(c->records_) { c->records_ = r; }
    ~Recording() {
      c->records_ = before;
      c->faceRecord_ = nullptr;
    }
    skToApp *c;
    FaceRecords *before;
  } recording(this, records.get());
  if (count > 0)
    for (long i = 0; i < count; ++i) {
      // Counts hidden and unreadable faces too. A stop is thrown before the face is pushed.
      IncreaseLoadProcess();
      CComPtr<ISkpFace> face;
      // Stricter than the other loops: a positive result code also skips the face.
      if (provider->GetFace(i, &face) != 0 || !face) continue;
      CComPtr<ISkpDrawingElement> element;
      face.QueryInterface(SkpIID::DrawingElement, &element);
      const bool casts = ElementCastsShadows(element), receives = ElementReceivesShadows(element);
      if (!IsElementVisible(element, effective)) continue;
      SceneEntity front = defaultEntity_, back = defaultEntity_;
      // GetFaceMaterials and the transform are read from the stacks, so the face must be pushed
      // first.
      manager_.PushElement(face);
      bool mirrored = false;
      GetLtTransform(manager_.GetCurrentTransform().m, false, &mirrored);
      tMat2PrimFlags frontFlags, backFlags;
      GetFaceMaterials(face, &front, &back, &frontFlags, &backFlags);
      faceRecord_ = records ? records->face(i) : nullptr;
      engine_->beginPolygonal();
      WriteFace(face, 1, mirrored);
      ScenePrim p = engine_->endPolygonal();
      if (p) {
        ScenePrim q = nullptr;
        bool one = front == back;
        // Exactly one side is the default material here. If the other side's material qualifies,
        // it serves both sides: glass in front and default behind become one two-sided primitive.
        // Two different materials that are both not the default always give two primitives.
        if (!one && (front == defaultEntity_) != (back == defaultEntity_)) {
          SceneEntity z = front == defaultEntity_ ? back : front;
          if (oneSidedAsTwo(z)) {
            front = back = z;
            one = true;
          }
        }
        if (!one) {
          // The back gets a primitive of its own, begun only after the first has ended. Its
          // corners are written in the opposite order so that it faces the other way.
          engine_->beginPolygonal();
          WriteFaceReverseOrder(face, 0, mirrored);
          q = engine_->endPolygonal();
        }
        faceRecord_ = nullptr;
        engine_->setShadowCast(p, casts);
        engine_->setShadowReceive(p, receives);
        // A mirroring transform turns the winding round, so the side written as the front now
        // shows the back material. The normals are reversed to match.
        if (mirrored) {
          std::swap(front, back);
          ReverseNormals(p);
          if (q) ReverseNormals(q);
        }
        if (one) {
          addTwoSided(p, front, &result);
        } else {
          engine_->setSidedness(p, 0);
          engine_->setEntity(p, 3, front);
          result.push_back(p);
          if (q) {
            engine_->setSidedness(q, 0);
            engine_->setShadowCast(q, casts);
            engine_->setShadowReceive(q, receives);
            engine_->setEntity(q, 3, back);
            result.push_back(q);
          }
          if (insideSmall_) {
            engine_->setEntity(p, 16, refs_[0]);
            if (q) engine_->setEntity(q, 16, refs_[0]);
          } else {
            allSmall_ = 0;
          }
        }
        // The material's flags are added to those already on the primitive, which an assignment
        // alone would lose.
        if (frontFlags.set) engine_->setFlags(p, engine_->getFlags(p) | frontFlags.flags);
        if (q && backFlags.set) engine_->setFlags(q, engine_->getFlags(q) | backFlags.flags);
      }
      faceRecord_ = nullptr;
      manager_.PopElement();
    }
  *list = std::move(result);
  return 0;
}

// ---- faces ----------------------------------------------------------------------------------------
int cVertexList::add(const float position[3], const float normal[3], const float uv[2]) {
  Node n;
  std::memcpy(n.position, position, sizeof n.position);
  std::memcpy(n.normal, normal, sizeof n.normal);
  std::memcpy(n.uv, uv, sizeof n.uv);
  nodes_.push_back(n);
  ++count;
  // From the third corner on, each new one closes a triangle with the first corner and the one
  // before it. A unit square adds 1 for corners 1, 2, 3 and 1 for corners 1, 3, 4: a total of 2,
  // twice its area.
  if (accumulate && count >= 3)
    total += GetTriangleSquare(nodes_.front().position, nodes_[nodes_.size() - 2].position, nodes_.back().position);
  return 0;
}

// The length of the cross product, which is twice the triangle's area: (0,0,0), (2,0,0), (0,3,0)
// gives 6. The factor is left in, so tolerances compared with it must be doubled areas too.
float cVertexList::GetTriangleSquare(const float a[3], const float b[3], const float c[3]) {
  const float d1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, d2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const float x = d1[1] * d2[2] - d1[2] * d2[1], y = d1[2] * d2[0] - d1[0] * d2[2], z = d1[0] * d2[1] - d1[1] * d2[0];
  return std::sqrt(x * x + y * y + z * z);
}

// Sends the corners in the order they were added; the caller must have begun a polygon first.
void cVertexList::ks_compile() {
  for (const Node &n : nodes_) sink_->addVertex(n.position, n.normal, n.uv);
}

// Leaves accumulate as it is, so writeFace sets it for each polygon. The list is reused from face
// to face.
void cVertexList::clear() {
  nodes_.clear();
  count = 0;
  total = 0;
}


// Writes one side of a face as engine polygons, from the record made ahead when it fits and from
// the host's mesh otherwise. Both ways must agree in corner order, normals and texture side, since
// one may replace the other for any face.
int skToApp::writeFace(const CComPtr<ISkpFace> &face, int side, bool mirrored, bool reverse) {
  CComPtr<ISkpCorrectPerspective> asked;
  // During a walk the corrector is already held. Otherwise asked owns it until the function
  // returns, while corrector is only a plain pointer.
  if (!walking_ && writers().writer) writers().writer.QueryInterface(SkpIID::CorrectPerspective, &asked);
  ISkpCorrectPerspective *const corrector = walking_ ? walkCorrector_.get() : asked.get();
  const long handle = manager_.GetCurrentTextureHandle();
  CComPtr<ISkpUVHelper> helper;
  if (handle != -1) {
    // The face's own material of the side matters only under an inherited texture.
    CComPtr<ISkpMaterial> own;
    if (reverse) face->GetBackMaterial(&own);
    else face->GetFrontMaterial(&own);
    if (!own) {
      // Mirroring swaps the sides: the front is used for a forward write of an unmirrored face and
      // for a reversed write of a mirrored one.
      const bool useFront = reverse ? mirrored : !mirrored;
      face->GetUVHelper(useFront, !useFront, corrector, handle, &helper);
    }
  }
  const CTransform c = manager_.GetCurrentTransform();
  const bool frontPoints = (side == 1 && !mirrored) || (side == 0 && mirrored);
  // The face's corners made ahead, when they were made under this transform.
  const FaceRecord *record = faceRecord_;
  // A comparison of bits, so 0.0 and -0.0 differ. A mismatch costs only speed, as the face is then
  // read from its mesh.
  if (record && std::memcmp(records_->transform().m, c.m, sizeof c.m) != 0) record = nullptr;
  auto from_record = [&](long p) {
    // Polygon numbers start at 1 and each triangle has three corners in a row: p = 2 uses corners
    // 3 to 5. In kept, bit 1 admits the forward triangle and bit 2 the reversed one.
    const FaceCorner *k = record->corners + 3 * (p - 1);
    if (!(record->kept[p - 1] & (reverse ? 2 : 1))) return;
    engine_->beginPolygon();
    for (int j = 0; j < 3; ++j) {
      // Reversed, the corners go out as 0, 2, 1. The first stays first and the winding turns
      // round.
      const FaceCorner &v = k[reverse ? (j == 0 ? 0 : j == 1 ? 2 : 1) : j];
      engine_->addVertex(v.position, reverse ? v.reversed : v.normal, frontPoints ? v.front : v.back);
    }
  };
  // Plain faces answer their mesh corner by corner as the record holds it: the mesh is
  // asked for only where a texture-coordinate calculator makes it.
  if (record && !helper) {
    for (long p = 1; p <= record->triangles; ++p) from_record(p);
    return 0;
  }
  CComPtr<ISkpPolygonMesh> mesh;
  if (helper) face->GetMeshWithUVHelper(7, helper, &mesh);
  else face->GetMesh(7, corrector, &mesh);
  if (!mesh) return 0;
  const NormalTransform transform_normal(GetLtTransform(c.m, false));
  long polygons = 0;
  mesh->GetPolygonCount(&polygons);
  // The record serves a mesh the host gives here when it is the faces' own.
  if (record && record->triangles != polygons) record = nullptr;
  cVertexList &list = faceVertices_;
  for (long p = 1; p <= polygons; ++p) {
    long n = 0;
    mesh->GetPolygonPointCount(p, &n);
    if (record && n == 3) {
      from_record(p);
      continue;
    }
    list.clear();
    list.accumulate = true;
    for (long j = 0; j < n; ++j) {
      // The host numbers corners from 1. A reversed triangle is read as 1, 3, 2, the same order
      // that from_record uses.
      const long vertex = reverse ? (j == 0 ? 1 : j == 1 ? 3 : 2) : j + 1;
      CComPtr<ISkpPoint3d> point;
      // Normals and texture coordinates are stored by point index, not by corner number, so the
      // index has to be fetched before them.
      long index = 0;
      mesh->GetPoint(p, vertex, &point);
      mesh->GetPointIndex(p, vertex, &index);
      CComPtr<ISkpVector3d> normal;
      mesh->GetNormal(index, &normal);
      const CPoint3d w = c * CPoint3d(point);
      const float position[3] = {static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z)};
      const CVector3d hn(normal);
      float local[3] = {static_cast<float>(hn.x), static_cast<float>(hn.y), static_cast<float>(hn.z)};
      if (reverse)
        for (float &f : local) f = -f;
      float world[3];
      transform_normal(local, world);
      CComPtr<ISkpPoint3d> uvq;
      if (frontPoints) mesh->GetFrontUVQ(index, &uvq);
      else mesh->GetBackUVQ(index, &uvq);
      const CPoint3d tp(uvq);
      // Only the first two components are used, and v changes sign: (0.25, 0.75) becomes (0.25,
      // -0.75).
      const float uv[2] = {static_cast<float>(tp.x), static_cast<float>(-tp.y)};
      list.add(position, world, uv);
    }
    // list.total is twice the area. A total equal to the tolerance is kept, and so is a NaN,
    // because the comparison is then false. The polygon is begun only after this test, so a
    // dropped one leaves no empty polygon behind.
    if (!(degenerateTol_ > static_cast<double>(list.total))) {
      engine_->beginPolygon();
      list.ks_compile();
    }
  }
  return 0;
}

// A null result is no failure: without the interface or the memory, WalkGeometry sets no record
// and writeFace reads each face's mesh.
std::unique_ptr<FaceRecords> skToApp::faceRecords(const CComPtr<ISkpEntityProvider> &provider) {
  CComPtr<ISkpPlainFaces> faces;
  if (provider.QueryInterface(SkpIID::PlainFaces, &faces) < 0 || !faces) return nullptr;
  // The transform the faces' own push makes (their local transform is the identity).
  const CTransform transform = manager_.GetCurrentTransform() * CTransform();
  try {
    return std::make_unique<FaceRecords>(std::move(faces), transform, degenerateTol_, engine_->workerThreads());
  } catch (const std::bad_alloc &) {
    return nullptr;  // the faces are read from the host, one by one
  }
}

// Needs the face already pushed, so that its own materials come before inherited ones. The outputs
// must hold the defaults on entry, because a side without a usable material is left untouched.
void skToApp::GetFaceMaterials(const CComPtr<ISkpFace> &face, SceneEntity *front, SceneEntity *back,
                               tMat2PrimFlags *frontFlags, tMat2PrimFlags *backFlags) {
  const CComPtr<ISkpMaterial> F = manager_.GetCurrentFrontMaterial(), B = manager_.GetCurrentBackMaterial();
  // Whether the face has its own material of a side, asked only where a translucent
  // material would serve both sides.
  auto has_own = [&face](bool front) {
    // Asks the face itself, because the stacks do not tell an own material from an inherited one.
    CComPtr<ISkpMaterial> m;
    if (front) face->GetFrontMaterial(&m);
    else face->GetBackMaterial(&m);
    return static_cast<bool>(m);
  };
  auto of = [&](const CComPtr<ISkpMaterial> &m) -> HostMaterial * {
    const long id = GetMaterialId(m);
    return id == -1 ? nullptr : engine_->findMaterial(id);
  };
  // Null covers two cases: no material at all, or one the engine does not know. The tests on F and
  // B below tell them apart.
  HostMaterial *MF = F ? of(F) : nullptr, *MB = B ? of(B) : nullptr;
  if (MF) {
    *front = faceMaterialEntity(MF);
    *frontFlags = {MF->shadowCatcher, MF->primitiveFlags};
  }
  // The test is on B, not MB. A back material that the engine does not know keeps the default;
  // only a back with no material at all can take over a mirror-like front.
  if (B) {
    if (MB) {
      *back = faceMaterialEntity(MB);
      *backFlags = {MB->shadowCatcher, MB->primitiveFlags};
    }
  } else if (MF && MF->mirrorLike) {
    *back = faceMaterialEntity(MF);
    *backFlags = *frontFlags;
  }
  if (!F && MB && MB->mirrorLike) {
    *front = faceMaterialEntity(MB);
    *frontFlags = *backFlags;
  }
  // A translucent material replaces one that the other side merely inherits. A face with its own
  // glass in front, inside a painted group, gets glass on both sides and becomes one two-sided
  // primitive. The front is tried first, so it wins if both sides qualify.
  if (B && MF && MF->hasAlpha && MF->opacity > 0 && !has_own(false)) {
    *front = *back = faceMaterialEntity(MF);
    *backFlags = *frontFlags;
  } else if (F && MB && MB->hasAlpha && MB->opacity > 0 && !has_own(true)) {
    *front = *back = faceMaterialEntity(MB);
    *frontFlags = *backFlags;
  }
}
