// The host's document interfaces as the plug-in calls them, and the stand-in's
// registry that turns the integer handles the host's Ruby gives into documents.
#ifndef KI_MY_HOST_HPP
#define KI_MY_HOST_HPP

#include <cstdint>

using HRESULT = std::int32_t;

// Reference-counted interfaces; every call answers a result code, negative on failure.
struct ISkpUnknown {
  virtual ~ISkpUnknown() = default;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;
};
struct ISkpPoint3d : ISkpUnknown {
  virtual HRESULT Get(double *x, double *y, double *z) = 0;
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
};
struct ISkpEntityProvider : ISkpUnknown {
  virtual HRESULT GetFaceCount(long *count) = 0;
};
struct ISkpDocument : ISkpUnknown {
  virtual HRESULT GetLayerCount(long *count) = 0;
  virtual HRESULT GetLayer(long index, ISkpLayer **layer) = 0;
  virtual HRESULT GetEntityProvider(ISkpEntityProvider **provider) = 0;
};

// The host stand-in's handles: a document is registered under an integer, and only a
// registered integer gives it back (with a reference taken).
long host_register_document(ISkpDocument *doc);
void host_unregister_document(long handle);
ISkpDocument *host_resolve_document(long handle);

#endif /* KI_MY_HOST_HPP */
