// The converter's view of the host camera and its reading of the host's display
// and unit options.
#include <cmath>
#include <cstring>

#include "my_convert.hpp"

namespace {

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(const float a[3]) { return std::sqrt(dot(a, a)); }

}  // namespace

// Builds a look-at matrix stored by columns, with the camera at the origin looking down negative
// z. It returns false, leaving m unwritten, when eye and target all but coincide, since there is
// then no direction to look in.
bool setViewMatrix(double m[16], const float eye[3], const float target[3], const float up[3]) {
  float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  float l = length(f);
  if (l < 1e-6f) return false;
  for (float &c : f) c /= l;
  float u[3];
  const float fu = dot(f, up);
  // Takes away the part of up that lies along the view, so that u is perpendicular to f.
  for (int i = 0; i < 3; ++i) u[i] = up[i] - f[i] * fu;
  // Up was parallel to the view and nothing is left of it, so the y axis stands in. Looking along
  // (0, 0, -1) with up (0, 0, 1) leaves zero, and y gives (0, 1, 0).
  if (length(u) < 1e-6f) {
    const float y[3] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) u[i] = y[i] - f[i] * f[1];
  }
  // Reached with a view along y itself, where the first substitute vanishes too; z is then
  // perpendicular.
  if (length(u) < 1e-6f) {
    const float z[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) u[i] = z[i] - f[i] * f[2];
  }
  l = length(u);
  if (l < 1e-6f) return false;
  for (float &c : u) c /= l;
  // The cross product of f and u is already of unit length, as both are unit vectors at right
  // angles. With f (0, 0, -1) and u (0, 1, 0) it is (1, 0, 0).
  const float s[3] = {f[1] * u[2] - f[2] * u[1], f[2] * u[0] - f[0] * u[2], f[0] * u[1] - f[1] * u[0]};
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1 : 0;
  for (int c = 0; c < 3; ++c) {
    m[4 * c + 0] = s[c];
    m[4 * c + 1] = u[c];
    m[4 * c + 2] = -f[c];
  }
  // The translation moves the eye to the origin. The third sign differs because that row holds -f.
  m[12] = -dot(s, eye);
  m[13] = -dot(u, eye);
  m[14] = dot(f, eye);
  return true;
}

// Returns false, with m untouched, for clip planes less than 0.01 apart or a field of view below
// about 1.15 degrees, where the divisions further down would blow up.
bool setProjectionMatrix(double m[16], float fov, float aspect, float nearClip, float farClip) {
  if (std::fabs(farClip - nearClip) < 0.01f) return false;
  if (std::fabs(std::sin(fov * M_PI / 180 * 0.5)) < 0.01) return false;
  const float half = static_cast<float>(fov * 0.017453292519943295) * 0.5f;
  // The cotangent of half the angle: 90 degrees gives 1, and a narrower view gives more and so
  // enlarges the picture.
  const float g = std::cos(half) / std::sin(half);
  for (int i = 0; i < 16; ++i) m[i] = 0;
  // aspect is height over width, so 800 by 600 scales x by 0.75. The field of view is thus the
  // vertical one.
  m[0] = g * aspect;
  m[5] = g;
  const float p10 = -farClip / (farClip - nearClip);
  m[10] = p10;
  m[11] = -1;
  // Makes w the distance in front of the camera, by which the perspective division shrinks far
  // points.
  m[14] = 2 * p10 * nearClip;
  return true;
}

int skToApp::createView(int width, int height) {
  HostView view{};
  CComPtr<ISkpDocument> doc = activeDocument();
  CComPtr<ISkpCamera> camera;
  // Without a camera the engine still receives a view, with every field zero.
  if (!doc || doc->GetCamera(&camera) < 0 || !camera) return engine_->setView(view);
  CComPtr<ISkpPoint3d> e, t;
  CComPtr<ISkpVector3d> u;
  camera->GetEye(&e);
  camera->GetTarget(&t);
  camera->GetUp(&u);
  const CPoint3d eye(e), target(t);
  const CVector3d up(u);
  double fov = 0, h = 0, w = 0, sx = 0, sy = 0, s = 1;
  std::int32_t plane = 0, parallel = 0;
  camera->GetFOV(&fov);
  camera->GetHeight(&h);
  camera->GetWidth(&w);
  camera->GetImagePlane(&plane);
  camera->GetImagePlaneOffset(&sx, &sy);
  camera->GetImagePlaneScale(&s);
  camera->GetParallel(&parallel);
  const float fe[3] = {float(eye.x), float(eye.y), float(eye.z)}, ft[3] = {float(target.x), float(target.y), float(target.z)},
              fu[3] = {float(up.x), float(up.y), float(up.z)};
  std::memcpy(view.eye, fe, sizeof fe);
  std::memcpy(view.target, ft, sizeof ft);
  std::memcpy(view.up, fu, sizeof fu);
  // dimension depends on the projection: the camera's height for a parallel view, its field of
  // view for a perspective one.
  if (parallel) {
    view.projection = 1;
    view.dimension = h;
  } else {
    view.projection = 2;
    view.dimension = fov;
    if (plane) {
      // A width or height of -1 means no output size was given, and the host camera's own
      // proportions are used.
      const double aspect = width != -1 && height != -1 ? double(height) / double(width) : h / w;
      double nearClip = 0, farClip = 0;
      // The clipping is asked for only after eye, target, up and dimension are in the view that is
      // passed.
      engine_->viewClipping(view, &nearClip, &farClip);
      double M[16], P[16];
      for (int i = 0; i < 16; ++i) M[i] = P[i] = i % 5 == 0 ? 1 : 0;
      const bool okM = setViewMatrix(M, fe, ft, fu);
      const bool okP = setProjectionMatrix(P, float(fov), float(aspect), float(nearClip), float(farClip));
      // If either matrix fails, opengl stays false and the view goes to the engine with just its
      // camera values.
      if (okM && okP) {
        // The shift and scale of the host's image plane.
        P[8] += sx / s;
        // These entries multiply z, and w is -z, so after the division the shift is the same at
        // every depth. With sx = 0.1 and s = 2, P[8] becomes 0.05 while P[0] and P[5] are halved.
        P[9] += sy / s;
        P[0] /= s;
        P[5] /= s;
        view.opengl = true;
        std::memcpy(view.M, M, sizeof M);
        std::memcpy(view.P, P, sizeof P);
      }
    }
  }
  return engine_->setView(view);
}

namespace {
// Gives 0 by 0 if any step towards the view fails.
std::pair<int, int> view_size(const CComPtr<ISkpApplication> &app) {
  CComPtr<ISkpViewProvider> provider;
  CComPtr<ISkpView> view;
  int w = 0, h = 0;
  if (app && app.QueryInterface(SkpIID::ViewProvider, &provider) >= 0 && provider && provider->GetView(&view) >= 0 && view)
    view->GetSize(&w, &h);
  return {w, h};
}
}  // namespace

int skToApp::viewWidth() { return view_size(app_).first; }
int skToApp::viewHeight() { return view_size(app_).second; }

namespace {
void colour_of(std::int32_t v, float c[3]) {
  const auto u = static_cast<std::uint32_t>(v);
  // The lowest byte becomes c[0]. This is a plain division by 255 without the gamma step used for
  // materials: 128 gives about 0.502.
  for (int k = 0; k < 3; ++k) c[k] = static_cast<float>(((u >> (8 * k)) & 0xFF) / 255.0);
}
int flag_of(std::int32_t v) { return (v & 0xFFFF) == 1 ? 1 : 0; }
}  // namespace

// Reads the host's options into the engine's render options by a table of names. Without a
// document or manager it leaves them unchanged and optionsRead is not called. The result is 0
// either way.
int skToApp::WalkOptions(const CComPtr<ISkpDocument> &doc) {
  CComPtr<ISkpOptionsManager> manager;
  if (!doc || doc->GetOptionsManager(&manager) < 0 || !manager) return 0;
  HostRenderOptions &o = engine_->renderOptions();
  using Apply = void (*)(HostRenderOptions &, std::int32_t);
  struct Key {
    const char *name;
    Apply apply;
  };
  // A null function marks a key that is recognised but has no effect, just like a name missing
  // from the table. The lambdas capture nothing, so they convert to plain function pointers and
  // take the options as an argument.
  static const Key kKeys[] = {
      {"BackgroundColor",
       [](HostRenderOptions &o, std::int32_t v) {
         colour_of(v, o.backgroundColour);
         for (int k = 0; k < 3; ++k) {
           o.ground[k] = o.backgroundColour[k];
           // Moves the colour three tenths of the way to white: 0.5 becomes 0.65. colour_of must
           // have run before, as this reads its result.
           o.horizonGround[k] = o.backgroundColour[k] + (1 - o.backgroundColour[k]) * 0.3f;
         }
       }},
      {"BankColor", [](HostRenderOptions &o, std::int32_t v) { colour_of(v, o.bankColour); }},
      {"ConstructionColor", [](HostRenderOptions &o, std::int32_t v) { colour_of(v, o.constructionColour); }},
      {"DepthQueWidth", nullptr},
      {"DisplayFog", [](HostRenderOptions &o, std::int32_t v) { o.displayFog = flag_of(v); }},
      {"DrawGround", [](HostRenderOptions &o, std::int32_t v) { o.drawGround = flag_of(v); }},
      {"DrawHidden", [](HostRenderOptions &o, std::int32_t v) { o.drawHidden = flag_of(v); }},
      {"DrawHorizon", [](HostRenderOptions &o, std::int32_t v) { o.drawHorizon = flag_of(v); }},
      {"DrawUnderground", [](HostRenderOptions &o, std::int32_t v) { o.drawUnderground = flag_of(v); }},
      {"FogColor", [](HostRenderOptions &o, std::int32_t v) { colour_of(v, o.fogColour); }},
      {"FogDensity", nullptr},
      {"FogEnd", nullptr},
      {"FogStart", nullptr},
      {"FogType", nullptr},
      {"FogUseBkColor", nullptr},
      {"ForegroundColor", [](HostRenderOptions &o, std::int32_t v) { colour_of(v, o.foregroundColour); }},
      {"GroundColor", [](HostRenderOptions &o, std::int32_t v) { colour_of(v, o.groundColour); }},
      {"GroundTransparency", [](HostRenderOptions &o, std::int32_t v) { o.groundTransparency = v; }},
      {"HorizonColor", [](HostRenderOptions &o, std::int32_t v) { colour_of(v, o.horizonColour); }},
      {"SkyColor",
       [](HostRenderOptions &o, std::int32_t v) {
         colour_of(v, o.skyColour);
         for (int k = 0; k < 3; ++k) {
           o.sky[k] = o.skyColour[k];
           // The horizon's sky lies about two thirds of the way to white: 0.5 becomes 0.833.
           o.horizonSky[k] = o.skyColour[k] + (1 - o.skyColour[k]) * 0.666f;
         }
       }},
      {"Texture", nullptr},
      {"LengthUnit",
       [](HostRenderOptions &o, std::int32_t v) {
         o.controlUnits = v;
         o.lengthUnitRead = true;
       }},
  };
  // Cleared before the walk so that afterwards it tells whether this walk met a LengthUnit.
  o.lengthUnitRead = false;
  long count = 0;
  manager->GetCount(&count);
  for (long i = 0; i < count; ++i) {
    SkpVariant index;
    // Type 3 marks a whole number held in lVal, here the position of the provider in the manager.
    index.vt = 3;
    index.lVal = static_cast<std::int32_t>(i);
    CComPtr<ISkpOptionsProvider> provider;
    if (manager->GetItem(index, &provider) < 0 || !provider) continue;
    const char *name = nullptr;
    provider->GetName(&name);
    CComPtr<ISkpNamedValues> values;
    provider->GetNamedValues(&values);
    // Other option groups are skipped whole, so a key of the same name in one of them cannot
    // change the render options.
    if (!name || !values || (std::strcmp(name, "UnitsOptions") != 0 && std::strcmp(name, "RenderingOptions") != 0))
      continue;
    long n = 0;
    values->GetCount(&n);
    for (long k = 0; k < n; ++k) {
      CComPtr<ISkpNamedValue> value;
      if (values->GetItem(k, &value) < 0 || !value) continue;
      const char *key = nullptr;
      value->GetName(&key);
      if (!key) continue;
      for (const Key &entry : kKeys) {
        if (std::strcmp(entry.name, key) != 0) continue;
        SkpVariant v;
        v.clear();
        value->GetValue(&v);
        if (entry.apply) entry.apply(o, v.lVal);
        break;
      }
    }
  }
  // Told once, after both groups have been applied, so the engine never reacts to half-read
  // options.
  engine_->optionsRead();
  return 0;
}

void skToApp::doWalk() {
  // May be null; WalkOptions tests for that.
  CComPtr<ISkpDocument> doc = activeDocument();
  WalkOptions(doc);
}
