/*
 * qt_lights.h - lights that follow an object movie's camera: a copy of the light
 * list whose positions are carried from the starting camera to each frame's.
 */
#ifndef KI_QT_LIGHTS_H
#define KI_QT_LIGHTS_H

#include <vector>

#include "ki_geom_entities.h"
#include "ki_shading_util.h"
#include "kishaddb.h"
#include "kixform.h"

namespace qt {

// An orthonormal camera frame: eye, backward, up and side.
struct CameraFrame {
  double eye[3], backward[3], up[3], side[3];
};
// The frame of a pinhole camera; false when its directions are degenerate.
bool camera_frame(const KtPoint &from, const KtPoint &to, const KtVector &up, CameraFrame *frame);
// The transform that carries what is fixed to the start camera along to the frame camera.
KtTransform follow_transform(const CameraFrame &start, const CameraFrame &frame);

class FollowingLights {
 public:
  // Copies the current light list (area lights with their primitives) and makes
  // the copy current; 0 when there is no list to copy, 0x40000006 when a copy fails.
  KtStatus begin(const CameraFrame &start);
  bool active() const { return copy_ != nullptr; }
  // Moves the copied lights with the camera; the first failing status stops it.
  KtStatus move(const CameraFrame &frame);
  // Drops the copies and makes the saved light list current again.
  KtStatus end();
  ~FollowingLights() { end(); }

 private:
  KtStatus move_light(KtShader *source, KtShader *copy, KtTransform t);
  KtShaderReference saved_ = nullptr, copy_ = nullptr;
  std::vector<KtPrim *> primitives_;  // the area lights' copied primitives
  CameraFrame start_{};
};

}  // namespace qt

#endif /* KI_QT_LIGHTS_H */
