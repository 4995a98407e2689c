// The host's document interfaces as the plug-in calls them, and the stand-in's
// registry that turns the integer handles the host's Ruby gives into documents.
#ifndef KI_MY_HOST_HPP
#define KI_MY_HOST_HPP

#include <cstdint>
#include <memory>
#include <string>

using HRESULT = std::int32_t;

// ---- host interface identifiers, variants and the reference holder ----------------------
// (host side: model conversion)
enum class SkpIID { Entity, DrawingElement, EntityProvider, AttributeProvider, ViewProvider, CorrectPerspective,
                    TextureWriter2, PlainFaces };
constexpr HRESULT kSkpNoInterface = -2147467262;  // the host's "no such interface"
constexpr HRESULT kSkpFail = -2147467259;         // the host's general failure

// A host variant: a 16-bit type code (3 a 32-bit integer, 5 a double, 8 a string,
// 11 a boolean) with its value.
struct SkpVariant {
  std::int16_t vt = 0;
  std::int32_t lVal = 0;
  double dblVal = 0;
  std::string bstrVal;
  void clear() { *this = SkpVariant(); }
};
// (end host side)

// Reference-counted interfaces; every call answers a result code, negative on failure.
struct ISkpUnknown {
  virtual ~ISkpUnknown() = default;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
  // Asks for another interface of the same object; the answer carries one reference.
  virtual HRESULT QueryInterface(SkpIID, void **out) {
    if (out) *out = nullptr;
    return kSkpNoInterface;
  }
};
struct ISkpPoint3d : ISkpUnknown {
  virtual HRESULT Get(double *x, double *y, double *z) = 0;
  virtual HRESULT GetX(double *x) = 0;
  virtual HRESULT GetY(double *y) = 0;
  virtual HRESULT GetZ(double *z) = 0;
};
struct ISkpVector3d : ISkpUnknown {
  virtual HRESULT GetX(double *x) = 0;
  virtual HRESULT GetY(double *y) = 0;
  virtual HRESULT GetZ(double *z) = 0;
};
struct ISkpTransform : ISkpUnknown {
  virtual HRESULT GetData(double m[16]) = 0;
};
struct ISkpLayer : ISkpUnknown {
  virtual HRESULT GetVisible(std::int32_t *flag) = 0;
};
struct ISkpMaterial : ISkpUnknown {
  virtual HRESULT GetName(const char **utf8) = 0;
  virtual HRESULT GetColor(std::uint32_t *bgr, std::int32_t *has) = 0;
  virtual HRESULT GetAlpha(double *alpha, std::int32_t *has) = 0;
  virtual HRESULT GetTextureFile(const char **path) = 0;
  // (host side) the material's texture, null without one: its file name, and a copy
  // written to a path.
  virtual HRESULT GetTexture(struct ISkpTexture **texture) = 0;
};
struct ISkpTexture : ISkpUnknown {
  virtual HRESULT GetFileName(const char **name) = 0;
  virtual HRESULT WriteToFile(const char *path) = 0;
};
struct ISkpEntity : ISkpUnknown {
  virtual HRESULT GetId(long *id) = 0;
};
struct ISkpDrawingElement : ISkpEntity {
  virtual HRESULT GetVisible(std::int32_t *flag) = 0;
  virtual HRESULT GetMaterial(ISkpMaterial **material) = 0;
  virtual HRESULT GetLayer(ISkpLayer **layer) = 0;
  virtual HRESULT GetBoundingBox(ISkpPoint3d **min, ISkpPoint3d **max) = 0;
  virtual HRESULT GetCastsShadows(std::int32_t *flag) = 0;
  virtual HRESULT GetReceivesShadows(std::int32_t *flag) = 0;
  // (host side) the flag the texture registration reads: whether the element's
  // textures are registered.
  virtual HRESULT GetTexturable(std::int32_t *flag) = 0;
};
struct ISkpFace;
struct ISkpImage;
struct ISkpGroup;
struct ISkpComponentInstance;
struct ISkpStatistics : ISkpUnknown {
  virtual HRESULT GetCount(int a, int b, long *count) = 0;
};
struct ISkpEntityProvider : ISkpUnknown {
  virtual HRESULT GetFaceCount(long *count) = 0;
  // (host side) the four collections (count, item by index) and the statistics.
  virtual HRESULT GetFace(long index, ISkpFace **face) = 0;
  virtual HRESULT GetComponentInstanceCount(long *count) = 0;
  virtual HRESULT GetComponentInstance(long index, ISkpComponentInstance **instance) = 0;
  virtual HRESULT GetGroupCount(long *count) = 0;
  virtual HRESULT GetGroup(long index, ISkpGroup **group) = 0;
  virtual HRESULT GetImageCount(long *count) = 0;
  virtual HRESULT GetImage(long index, ISkpImage **image) = 0;
  virtual HRESULT GetStatistics(ISkpStatistics **statistics) = 0;
};
// (host side) The faces of one entity provider as plain numbers (SkpIID::PlainFaces on
// the provider): what the face's mesh object answers corner by corner, readable from
// any thread while the provider is held, without making an object. Faces, triangles
// and corners count from 0 here.
struct ISkpPlainFaces : ISkpUnknown {
  virtual long FaceCount() const = 0;
  virtual long TriangleCount(long face) const = 0;
  // Corner j (0 to 2) of a triangle: its point, its normal and its front and back
  // (u, v, q), as GetPoint, GetNormal, GetFrontUVQ and GetBackUVQ give them.
  virtual void Corner(long face, long triangle, int j, double point[3], double normal[3], double front[3],
                      double back[3]) const = 0;
};
// (host side) the elements, their meshes, attributes, options, camera and application.
struct ISkpComponentInstance : ISkpUnknown {
  virtual HRESULT GetDefinition(ISkpUnknown **definition) = 0;  // offers ISkpEntityProvider
  virtual HRESULT GetTransform(ISkpTransform **transform) = 0;
};
struct ISkpGroup : ISkpUnknown {
  virtual HRESULT GetTransform(ISkpTransform **transform) = 0;
};
struct ISkpImage : ISkpUnknown {
  virtual HRESULT GetTransform(ISkpTransform **transform) = 0;
  virtual HRESULT GetWidth(double *width) = 0;
  virtual HRESULT GetHeight(double *height) = 0;
  virtual HRESULT GetNormal(double *x, double *y, double *z) = 0;
};
struct ISkpCorrectPerspective : ISkpUnknown {};
struct ISkpUVHelper : ISkpUnknown {};
struct ISkpPolygonMesh : ISkpUnknown {
  virtual HRESULT GetPolygonCount(long *count) = 0;
  virtual HRESULT GetPolygonPointCount(long polygon, long *count) = 0;  // polygons from 1
  virtual HRESULT GetPoint(long polygon, long vertex, ISkpPoint3d **point) = 0;  // vertices from 1
  virtual HRESULT GetPointIndex(long polygon, long vertex, long *index) = 0;
  virtual HRESULT GetNormal(long index, ISkpVector3d **normal) = 0;
  virtual HRESULT GetFrontUVQ(long index, ISkpPoint3d **uvq) = 0;
  virtual HRESULT GetBackUVQ(long index, ISkpPoint3d **uvq) = 0;
};
struct ISkpFace : ISkpUnknown {
  virtual HRESULT GetFrontMaterial(ISkpMaterial **material) = 0;
  virtual HRESULT GetBackMaterial(ISkpMaterial **material) = 0;
  virtual HRESULT GetUVHelper(bool front, bool back, ISkpCorrectPerspective *corrector, long handle,
                              ISkpUVHelper **helper) = 0;
  virtual HRESULT GetMesh(int flags, ISkpCorrectPerspective *corrector, ISkpPolygonMesh **mesh) = 0;
  virtual HRESULT GetMeshWithUVHelper(int flags, ISkpUVHelper *helper, ISkpPolygonMesh **mesh) = 0;
};
struct ISkpAttributeDictionary : ISkpUnknown {
  virtual HRESULT GetName(const char **name) = 0;
  virtual HRESULT GetValue(const char *key, SkpVariant *value) = 0;
};
struct ISkpAttributeProvider : ISkpUnknown {
  virtual HRESULT GetDictionaryCount(long *count) = 0;
  virtual HRESULT GetDictionary(long index, ISkpUnknown **dictionary) = 0;  // offers the dictionary
};
struct ISkpNamedValue : ISkpUnknown {
  virtual HRESULT GetName(const char **name) = 0;
  virtual HRESULT GetValue(SkpVariant *value) = 0;
};
struct ISkpNamedValues : ISkpUnknown {
  virtual HRESULT GetCount(long *count) = 0;
  virtual HRESULT GetItem(long index, ISkpNamedValue **value) = 0;
};
struct ISkpOptionsProvider : ISkpUnknown {
  virtual HRESULT GetName(const char **name) = 0;
  virtual HRESULT GetNamedValues(ISkpNamedValues **values) = 0;
};
struct ISkpOptionsManager : ISkpUnknown {
  virtual HRESULT GetCount(long *count) = 0;
  virtual HRESULT GetItem(const SkpVariant &index, ISkpOptionsProvider **provider) = 0;
};
struct ISkpCamera : ISkpUnknown {
  virtual HRESULT GetEye(ISkpPoint3d **eye) = 0;
  virtual HRESULT GetTarget(ISkpPoint3d **target) = 0;
  virtual HRESULT GetUp(ISkpVector3d **up) = 0;
  virtual HRESULT GetFOV(double *degrees) = 0;
  virtual HRESULT GetHeight(double *height) = 0;
  virtual HRESULT GetWidth(double *width) = 0;
  virtual HRESULT GetParallel(std::int32_t *flag) = 0;
  virtual HRESULT GetImagePlane(std::int32_t *flag) = 0;
  virtual HRESULT GetImagePlaneOffset(double *sx, double *sy) = 0;
  virtual HRESULT GetImagePlaneScale(double *scale) = 0;
};
struct ISkpView : ISkpUnknown {
  virtual HRESULT GetSize(int *width, int *height) = 0;
};
struct ISkpViewProvider : ISkpUnknown {
  virtual HRESULT GetView(ISkpView **view) = 0;
};
struct ISkpTextureWriter : ISkpUnknown {  // offers ISkpCorrectPerspective and ISkpTextureWriter2
  virtual HRESULT LoadImage(ISkpImage *image, long *handle) = 0;
  virtual HRESULT WriteTexture(long handle, const char *path) = 0;
};
struct ISkpTextureWriter2 : ISkpUnknown {
  virtual HRESULT LoadComponentInstance(ISkpComponentInstance *instance, long *handle) = 0;
  virtual HRESULT LoadGroup(ISkpGroup *group, long *handle) = 0;
  virtual HRESULT LoadGroup7(ISkpGroup *group, long *handle) = 0;  // the layout of version 7 hosts
};
struct ISkpDocument;
struct ISkpApplication : ISkpUnknown {  // offers ISkpViewProvider
  virtual HRESULT GetVersion(const char **text) = 0;
  virtual HRESULT GetActiveDocument(ISkpDocument **doc) = 0;
  virtual HRESULT GetTextureWriter(ISkpTextureWriter **writer) = 0;
};
// (end host side)
struct ISkpDocument : ISkpUnknown {
  virtual HRESULT GetLayerCount(long *count) = 0;
  virtual HRESULT GetLayer(long index, ISkpLayer **layer) = 0;
  virtual HRESULT GetEntityProvider(ISkpEntityProvider **provider) = 0;
  // (host side) what the conversion reads besides.
  virtual HRESULT GetApplication(ISkpApplication **) { return kSkpFail; }
  virtual HRESULT GetMaterialCount(long *) { return kSkpFail; }
  virtual HRESULT GetMaterial(long, ISkpMaterial **) { return kSkpFail; }
  virtual HRESULT GetOptionsManager(ISkpOptionsManager **) { return kSkpFail; }
  virtual HRESULT GetCamera(ISkpCamera **) { return kSkpFail; }
  // The items the user selected: how many, and the item at an index when it is a
  // component instance (kSkpNoInterface when it is something else).
  virtual HRESULT GetSelectionCount(long *) { return kSkpFail; }
  virtual HRESULT GetSelectedComponentInstance(long, ISkpComponentInstance **) { return kSkpFail; }
};

// Holds one reference to a host interface.
template <typename T> class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(T *p) : p_(p) { if (p_) p_->AddRef(); }
  CComPtr(const CComPtr &o) : CComPtr(o.p_) {}
  CComPtr(CComPtr &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~CComPtr() { Release(); }
  CComPtr &operator=(const CComPtr &o) {
    if (o.p_) o.p_->AddRef();
    Release();
    p_ = o.p_;
    return *this;
  }
  CComPtr &operator=(CComPtr &&o) noexcept {
    if (this != std::addressof(o)) {
      Release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  void Release() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T **operator&() {  // an out-parameter: the holder adopts the reference given
    Release();
    return &p_;
  }
  T *operator->() const { return p_; }
  T *get() const { return p_; }
  operator T *() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Asks the held object for another interface.
  // (out: &holder, which releases what the holder had)
  template <typename U> HRESULT QueryInterface(SkpIID iid, U **out) const {
    *out = nullptr;
    if (!p_) return kSkpNoInterface;
    void *v = nullptr;
    const HRESULT r = p_->QueryInterface(iid, &v);
    *out = static_cast<U *>(v);
    return r;
  }

 private:
  T *p_ = nullptr;
};

// The host stand-in's handles: a document is registered under an integer, and only a
// registered integer gives it back (with a reference taken).
long host_register_document(ISkpDocument *doc);
void host_unregister_document(long handle);
ISkpDocument *host_resolve_document(long handle);

#endif /* KI_MY_HOST_HPP */
