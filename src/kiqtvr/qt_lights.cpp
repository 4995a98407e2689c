// Lights that follow an object movie's camera. The list is copied with its
// shaders (an area light with a copy of its primitive) so the scene's own lights
// are never moved; each frame places the copies from the source lights through
// the transform that carries the starting camera to the frame's camera.

#include <cmath>
#include <cstring>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_shadow.h"
#include "ki_support.hpp"
#include "qt_lights.h"

namespace qt {

namespace {

// Keeps a private copy of the light list in step with a moving camera. begin() remembers the
// scene's list, copies it and makes the copy current; move() then places each copied light it
// handles for one frame; end() makes the scene's list current again and destroys the copies.
// Positions are computed from the untouched source lights and the starting camera, so rounding
// errors do not build up from frame to frame.
constexpr KtStatus kCopyFailed = KI_STATUS_FATAL_MEMORY;  // 0x40000006

// Written as a negated test so that a NaN length is refused along with zero.
bool unit(double *v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(n > 0)) return false;
  for (int i = 0; i < 3; ++i) v[i] /= n;
  return true;
}

void cross(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

const char *prototype_name(const KtShader *shader) {
  return shader && shader->prototype ? shader->prototype->header.name : nullptr;
}

bool named(const KtShader *shader, const char *name) {
  const char *n = prototype_name(shader);
  return n && std::strcmp(n, name) == 0;
}

// The first node of a reference list (its handle is the last).
KtShaderReference first(KtShaderReference list) { return list ? list->next : nullptr; }

// Reads from the source and writes to the copy. An argument that is not a point leaves the copy as
// it was and returns the status of the read.
KtStatus move_point(KtShader *source, KtShader *copy, const char *arg, KtTransform t) {
  _data v = ki::data_none();
  KtStatus st = KiShaderGetArg(source, arg, &v);
  if (KI_FAILED(st) || v.type != KI_TYPE_POINT) return st;
  KtPoint moved;
  st = KiTransformPoint(&moved, &v.value.point, t);
  if (KI_FAILED(st)) return st;
  v.value.point = moved;
  return KiShaderSetArg(copy, arg, &v);
}

KtPrim *light_primitive(KtShader *light) {
  _data v = ki::data_none();
  if (KI_FAILED(KiShaderGetArg(light, "primitive", &v))) return nullptr;
  return static_cast<KtPrim *>(v.value.ptr);
}

// The resolution may be held as a float or an integer, so its type decides which member is read; a
// value below 1 counts as no shadow.
bool casts_shadows(KtShader *light) {
  _data on = ki::data_none(), resolution = ki::data_none();
  if (KI_FAILED(KiShaderGetArg(light, "shadows", &on)) || !on.value.boolean) return false;
  if (KI_FAILED(KiShaderGetArg(light, "shadow resolution", &resolution))) return false;
  return resolution.type == KI_TYPE_FLOAT ? resolution.value.flt >= 1 : resolution.value.int32 >= 1;
}

}  // namespace

// The given up vector need not be perpendicular to the view. From (0,0,5) to the origin with up
// (0,1,1), backward is (0,0,1), side (1,0,0) and the rebuilt up (0,1,0). An up parallel to the
// view gives a zero side and returns false.
bool camera_frame(const KtPoint &from, const KtPoint &to, const KtVector &up, CameraFrame *f) {
  f->eye[0] = from.x;
  f->eye[1] = from.y;
  f->eye[2] = from.z;
  double b[3] = {double(from.x) - to.x, double(from.y) - to.y, double(from.z) - to.z};
  double u[3] = {up.x, up.y, up.z}, s[3];
  if (!unit(b)) return false;
  cross(u, b, s);
  if (!unit(s)) return false;
  cross(b, s, u);
  std::memcpy(f->backward, b, sizeof b);
  std::memcpy(f->up, u, sizeof u);
  std::memcpy(f->side, s, sizeof s);
  return true;
}

// Points are rows (p' = p M): into the start camera's axes about its eye, then
// out of the frame camera's axes about the frame's eye.
KtTransform follow_transform(const CameraFrame &start, const CameraFrame &frame) {
  const double *a0[3] = {start.side, start.up, start.backward};
  const double *a1[3] = {frame.side, frame.up, frame.backward};
  KtMatrix into{}, out{};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      into[i][j] = a0[j][i];
      out[j][i] = a1[j][i];
    }
    // The last row shifts the start camera's eye to the origin of its own axes; the matching row
    // of out then puts that origin at the frame's eye.
    into[3][j] = -(start.eye[0] * a0[j][0] + start.eye[1] * a0[j][1] + start.eye[2] * a0[j][2]);
    out[3][j] = frame.eye[j];
  }
  into[3][3] = out[3][3] = 1;
  KtTransform t = KiTransformDefine(into);
  KtTransform second = t ? KiTransformDefine(out) : nullptr;
  if (!second || KI_FAILED(KiTransformConcatenate(t, second))) {
    KiTransformDestroy(t);
    t = nullptr;
  }
  KiTransformDestroy(second);
  return t;
}

KtStatus FollowingLights::begin(const CameraFrame &start) {
  start_ = start;
  saved_ = KiLightListGet();
  // Without a list copy_ stays null, which turns move() and end() into no-ops.
  if (!saved_) return 0;
  copy_ = KiShaderReferenceCopy(saved_, 1);
  if (!copy_) return kCopyFailed;
  // The list is circular and copy_ is its last node, so the walk starts one past it and stops
  // after handling it.
  for (KtShaderReference n = first(copy_);; n = n->next) {
    auto *light = static_cast<KtShader *>(n->datum);
    if (named(light, "area")) {
      KtPrim *source = light_primitive(light);
      // The copied shader still names the scene's primitive; without one of its own, moving the
      // light would move the scene's geometry.
      KtPrim *mine = source ? KiPrimitiveCopy(source, nullptr) : nullptr;
      if (source && !mine) {
        end();
        return kCopyFailed;
      }
      if (mine) {
        primitives_.push_back(mine);
        _data p = ki::data_ptr(mine);
        KiShaderSetArg(light, "primitive", &p);
      }
    }
    if (n == copy_) break;
  }
  return KiLightListSet(copy_);
}

KtStatus FollowingLights::move_light(KtShader *source, KtShader *copy, KtTransform t) {
  KtStatus st = 0;
  if (named(source, "point")) {
    st = move_point(source, copy, "location", t);
  } else if (named(source, "spot") || named(source, "distant")) {
    st = move_point(source, copy, "location", t);
    if (!KI_FAILED(st)) st = move_point(source, copy, "to", t);
  } else if (named(source, "area")) {
    KtPrim *from = light_primitive(source), *mine = light_primitive(copy);
    // Equal pointers mean that the copy has no primitive of its own, so it is left alone.
    if (!from || !mine || from == mine) return 0;
    KtTransform held = KiPrimitiveGetTransform(from);
    // The light's own transform applies first and the camera's motion second; a primitive without
    // a transform takes the motion alone.
    KtTransform placed = held ? KiTransformCopy(held) : KiTransformCopy(t);
    if (!placed) return kCopyFailed;
    if (held) st = KiTransformConcatenate(placed, t);
    if (!KI_FAILED(st)) st = KiPrimitiveSetTransform(mine, placed);
    KiTransformDestroy(placed);  // the primitive holds its own reference
  } else {
    return 0;
  }
  // A shadow made for the old position no longer fits the moved light, so it is destroyed and
  // created again.
  if (KI_FAILED(st) || !casts_shadows(copy)) return st;
  st = KiLightDestroyShadow(copy);
  return KI_FAILED(st) ? st : st | KiLightCreateShadow(copy);
}

KtStatus FollowingLights::move(const CameraFrame &frame) {
  if (!copy_) return 0;
  KtTransform t = follow_transform(start_, frame);
  if (!t) return kCopyFailed;
  KtStatus st = 0;
  KtShaderReference a = first(saved_), b = first(copy_);
  // Both circular lists are walked in step, so each copy meets its source. Any non-zero status
  // ends the walk, not only a failure.
  for (;; a = a->next, b = b->next) {
    st = move_light(static_cast<KtShader *>(a->datum), static_cast<KtShader *>(b->datum), t);
    if (st || b == copy_ || a == saved_) break;
  }
  KiTransformDestroy(t);
  return st;
}

KtStatus FollowingLights::end() {
  if (!copy_) return 0;
  // The saved list becomes current before the copy is destroyed, so the current list never points
  // at freed nodes. Clearing copy_ below makes a second call, such as the destructor's, harmless.
  KtStatus st = KiLightListSet(saved_);
  st |= KiShaderReferenceDestroy(copy_, 1);
  for (KtPrim *p : primitives_) st |= KiPrimitiveDestroy(p);
  primitives_.clear();
  copy_ = nullptr;
  return st;
}

}  // namespace qt
