/*
 * ki_point_object.hpp - the items of point and sphere stores: a point with nearness
 * and distance tests, and a point with a radius and a containment test (derived
 * classes supply the radius). Every test computes in single precision.
 */
#ifndef KI_POINT_OBJECT_HPP
#define KI_POINT_OBJECT_HPP

#include "ki_types.h"

class KcPointObject {
 public:
  KcPointObject() = default;
  virtual ~KcPointObject() = default;
  // True when the point lies within d of the position on every axis and within d
  // of it overall; the squared distance goes out then, 1e20 otherwise.
  bool Near(const KtFloat *point, KtFloat d, KtFloat *squared) const;
  KtFloat SqDistance(const KtFloat *point) const;

  KtFloat position[3] = {0, 0, 0};
};

class KcSphereObject : public KcPointObject {
 public:
  virtual KtFloat Radius() const = 0;
  // A point on the sphere counts as inside.
  bool Contains(const KtFloat *point) const;
};

#endif /* KI_POINT_OBJECT_HPP */
