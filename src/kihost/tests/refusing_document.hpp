// A host document whose only group refuses its transform: a conversion of it ends at a
// raised host result.
#ifndef KI_REFUSING_DOCUMENT_HPP
#define KI_REFUSING_DOCUMENT_HPP

#include "my_host.hpp"

// Builds a two-level model by hand: the document hands out top as its entity provider, top reports
// one group, and that group reports nothing below it and answers GetTransform with kSkpFail. One
// struct serves both levels, told apart by whether inner is set. Reference counts are constants,
// so Release frees nothing and the document object must outlive the pointers it gives out.
struct RefusingGroup : ISkpGroup, ISkpDrawingElement, ISkpEntityProvider {
  explicit RefusingGroup(RefusingGroup *g = nullptr) : inner(g) {}
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  // The three interface bases sit at different places in the object, so each cast hands out the
  // address whose function table the caller will use. On refusal *out is left as it was.
  HRESULT QueryInterface(SkpIID iid, void **out) override {
    if (iid == SkpIID::DrawingElement) *out = static_cast<ISkpDrawingElement *>(this);
    else if (iid == SkpIID::EntityProvider) *out = static_cast<ISkpEntityProvider *>(this);
    else return kSkpNoInterface;
    return 0;
  }
  HRESULT GetTransform(ISkpTransform **) override { return kSkpFail; }
  HRESULT GetId(long *id) override { *id = 9; return 0; }
  HRESULT GetVisible(std::int32_t *f) override { *f = 1; return 0; }
  HRESULT GetMaterial(ISkpMaterial **m) override { *m = nullptr; return 0; }
  HRESULT GetLayer(ISkpLayer **l) override { *l = nullptr; return 0; }
  HRESULT GetBoundingBox(ISkpPoint3d **, ISkpPoint3d **) override { return kSkpFail; }
  HRESULT GetCastsShadows(std::int32_t *) override { return 0; }
  HRESULT GetReceivesShadows(std::int32_t *) override { return 0; }
  HRESULT GetTexturable(std::int32_t *f) override { *f = 0; return 0; }
  HRESULT GetFaceCount(long *n) override { *n = 0; return 0; }
  HRESULT GetFace(long, ISkpFace **) override { return kSkpFail; }
  HRESULT GetComponentInstanceCount(long *n) override { *n = 0; return 0; }
  HRESULT GetComponentInstance(long, ISkpComponentInstance **) override { return kSkpFail; }
  HRESULT GetGroupCount(long *n) override { *n = inner ? 1 : 0; return 0; }
  HRESULT GetGroup(long, ISkpGroup **g) override { *g = inner; return 0; }
  HRESULT GetImageCount(long *n) override { *n = 0; return 0; }
  HRESULT GetImage(long, ISkpImage **) override { return kSkpFail; }
  HRESULT GetStatistics(ISkpStatistics **) override { return kSkpFail; }
  RefusingGroup *inner = nullptr;  // the level's one group, null below it
};
struct RefusingDoc : ISkpDocument {
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
  HRESULT GetLayerCount(long *n) override { *n = 0; return 0; }
  HRESULT GetLayer(long, ISkpLayer **) override { return kSkpFail; }
  HRESULT GetEntityProvider(ISkpEntityProvider **p) override { *p = &top; return 0; }
  // top holds the address of its sibling, so a copy of the document would still point into the one
  // it was copied from.
  RefusingGroup group, top{&group};
};

#endif /* KI_REFUSING_DOCUMENT_HPP */
