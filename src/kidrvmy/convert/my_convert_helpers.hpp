// The conversion's own helpers: the host result that raises, an instance's
// definition, a host object's entity id and the normals' transform.
#ifndef KI_MY_CONVERT_HELPERS_HPP
#define KI_MY_CONVERT_HELPERS_HPP

#include <cmath>

#include "my_convert.hpp"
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

// The normal under a transform: its inverse transposed, renormalised. The cofactors
// are the transform's, the same for every corner of a face: made once.
class NormalTransform {
 public:
  explicit NormalTransform(const CTransform &t) {
    const double *m = t.m;
    const double a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], k = m[10];
    // Cofactors: the inverse transposed is the cofactor matrix over the determinant.
    c00 = e * k - f * h, c01 = -(d * k - f * g), c02 = d * h - e * g;
    c10 = -(b * k - c * h), c11 = a * k - c * g, c12 = -(a * h - b * g);
    c20 = b * f - c * e, c21 = -(a * f - c * d), c22 = a * e - b * d;
    const double det = a * c00 + b * c01 + c * c02;
    s = det < 0 ? -1 : 1;
  }
  void operator()(const float in[3], float out[3]) const {
    // Component r of the cofactor matrix times the normal, divided by the determinant.
    double x, y, z;
    x = (c00 * in[0] + c01 * in[1] + c02 * in[2]) * s;
    y = (c10 * in[0] + c11 * in[1] + c12 * in[2]) * s;
    z = (c20 * in[0] + c21 * in[1] + c22 * in[2]) * s;
    const double l = std::sqrt(x * x + y * y + z * z);
    if (l > 0) x /= l, y /= l, z /= l;
    out[0] = static_cast<float>(x), out[1] = static_cast<float>(y), out[2] = static_cast<float>(z);
  }

 private:
  double c00, c01, c02, c10, c11, c12, c20, c21, c22, s;
};

#endif /* KI_MY_CONVERT_HELPERS_HPP */
