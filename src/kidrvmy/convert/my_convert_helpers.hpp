// The conversion's own helpers: the host result that raises, an instance's
// definition and a host object's entity id.
#ifndef KI_MY_CONVERT_HELPERS_HPP
#define KI_MY_CONVERT_HELPERS_HPP

#include "my_host.hpp"

// A host result code; a negative one is raised (as a long).
struct HResult {
  HRESULT code = 0;
  HResult &operator=(HRESULT c);
};

// The entity provider of an instance's definition; null when there is none.
CComPtr<ISkpEntityProvider> definition_provider(const CComPtr<ISkpComponentInstance> &instance);
// The entity id of a host object that offers ISkpEntity; false when it cannot be read.
template <typename T> bool entity_id(const CComPtr<T> &object, long *id) {
  CComPtr<ISkpEntity> e;
  return object && object.QueryInterface(SkpIID::Entity, &e) >= 0 && e && e->GetId(id) >= 0;
}

#endif /* KI_MY_CONVERT_HELPERS_HPP */
