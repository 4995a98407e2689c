// Layer materials as material entities of the rendering system: colour, coverage,
// texture, displacement and finish shaders chosen from the material's settings and
// the template catalogue.
#include <cmath>
#include <cstring>

#include "ki_support.hpp"
#include "binding/my_ks_adapters.hpp"
#include "my_ks_calls.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_template.hpp"

using ks::calls;

namespace {
constexpr double kPi = 3.14159265358979323846;
// destroy reads this variable to learn whether an entity has been placed somewhere: a non-null
// result means it has an owner.
constexpr KtNat32 kVarParent = 2;

// Wraps a new shader in an unnamed shader entity and puts it into the material.
void put_shader(_KtEntity *entity, struct _KtShader *shader) {
  if (!shader) return;
  ks::put(entity, ks::shader_entity(nullptr, shader));
}

// The catalogue's entity is shared by all materials, so a copy goes into the material and the
// template stays unchanged.
void put_copy(_KtEntity *entity, _KtEntity *shader_entity) {
  ks::put(entity, calls().KiEntityCopy(shader_entity, nullptr));
}

// The buffer is a valid string on every path: empty on failure, and cut to size - 1 characters for
// a long name, since strncpy alone would leave that one unterminated. size must be at least 1. A
// null entity counts as a failure.
bool shader_name(_KtEntity *e, char *out, std::size_t size) {
  out[0] = 0;
  _data v = ki::data_none();
  if (!e || (ks::action(e, ks::kActionArgGet, 0u, ks::kAttrShaderName, &v) & 2u) || !v.value.string) return false;
  std::strncpy(out, v.value.string, size - 1);
  out[size - 1] = 0;
  return true;
}

// Callers treat an index of 0 as "this shader has no such argument"; setup_finish picks its kind
// of finish by that test.
KtNat32 reflectance_arg(const char *shader, const char *argument) {
  return calls().KiShaderStringGetIndex("reflectance", shader, argument);
}

// Multiplies a float argument by a factor when it can be read.
void scale_arg(_KtEntity *e, KtNat32 index, float factor) {
  _data v;
  if (ks::arg_get(e, index, &v)) ks::arg_set(e, index, ki::data_float(v.value.flt * factor));
}

void setup_default(_KtEntity *entity) {
  _KtEntity *d = TemplateEngine::instance().defaults.defaultMaterial;
  for (KtNat32 slot : {ks::kMatColour, ks::kMatReflectance, ks::kMatTransparency, ks::kMatDisplacement})
    if (_KtEntity *s = ks::entity_variable(d, slot)) put_copy(entity, s);
}

// Starts from the reflectance of the catalogue's "Glow" finish and changes only its light
// arguments. If that finish is absent or has no reflectance, the material is left as created.
void setup_glow(_KtEntity *entity, const ovMaterial &m) {
  _KtEntity *glow = TemplateEngine::instance().finishes.FindEntity("Glow");
  _KtEntity *reflectance = ks::entity_variable(glow, ks::kMatReflectance);
  if (!reflectance) return;
  _KtEntity *copy = calls().KiEntityCopy(reflectance, nullptr);
  if (!copy) return;
  ks::arg_set(copy, reflectance_arg("lit appearance", "light intensity"), ki::data_float(1000.0f));
  ks::arg_set(copy, reflectance_arg("lit appearance", "light intensity units"), ks::typed(KI_TYPE_ENUM, 3));
  ks::arg_set(copy, reflectance_arg("lit appearance", "light colour"), ks::colour_value(m.colour));
  ks::arg_set(copy, reflectance_arg("lit appearance", "surface area"),
              ki::data_float(ovKSMaterialFactory::glowSurfaceArea(m)));
  ks::put(entity, copy);
}

// Besides filling the entity, this writes back to the material: primitiveFlags and shadowCatcher
// for a shadow catcher, mirrorLike for a strong mirror. An unknown finish name changes nothing.
void setup_finish(_KtEntity *entity, ovMaterial &m) {
  _KtEntity *finish = TemplateEngine::instance().finishes.FindEntity(m.finish.c_str());
  if (!finish) return;
  _KtEntity *reflectance = ks::entity_variable(finish, ks::kMatReflectance);
  _KtEntity *displacement = ks::entity_variable(finish, ks::kMatDisplacement);
  if (reflectance) {
    _KtEntity *r = calls().KiEntityCopy(reflectance, nullptr);
    ks::put(entity, r);
    char name[256];
    bool named = shader_name(r, name, sizeof name);
    // A shadow catcher wraps another shader. The wrapped one is fetched and its name read again,
    // so that the scaling below acts on the inner shader; if there is none, named becomes false
    // and the scaling is skipped.
    if (named && std::strcmp(name, "shadow catcher") == 0) {
      r = ks::arg_entity(r, ks::kArgShadowCatcherWrapped);
      named = shader_name(r, name, sizeof name);
      m.primitiveFlags = 0x80000000u;
      m.shadowCatcher = true;
    }
    if (named && r) {
      // Picks the one argument that the reflectance setting scales. The order matters, because a
      // shader may have several: light intensity comes before mirror factor, and diffuse factor is
      // the last choice.
      enum { kNone, kPlain, kMirror, kDiffuse } kind = kNone;
      KtNat32 index = 0;
      const KtNat32 diffuse = reflectance_arg(name, "diffuse factor");
      if ((index = reflectance_arg(name, "light intensity")) != 0) kind = kPlain;
      else if ((index = reflectance_arg(name, "mirror factor")) != 0) kind = kMirror;
      else if ((index = diffuse) != 0) kind = kDiffuse;
      _data v;
      if (kind != kNone && ks::arg_get(r, index, &v)) {
        float value = v.value.flt;
        // Scaling a factor of practically zero would have no effect, so the diffuse factor takes
        // its place when the shader has one that can be read.
        if (std::fabs(value) < 0.000001f && diffuse && kind != kDiffuse && ks::arg_get(r, diffuse, &v)) {
          index = diffuse, kind = kDiffuse, value = v.value.flt;
        }
        // A reflectance of 0.5 leaves the template's value alone in both formulas: 2 * 0.25 + 0.5
        // = 1 and 2 * 0.5 = 1. At 0 the diffuse factor is halved while the others drop to zero; at
        // 1 they grow by 2.5 and 2.
        const float a = m.reflectance;
        const float factor = kind == kDiffuse ? 2 * a * a + 0.5f : 2 * a;
        const float scaled = factor * value;
        // Judged on the scaled value: a mirror factor of 0.3 counts at reflectance 0.5 (0.3) but
        // not at 0.25 (0.15).
        if (kind == kMirror && scaled > 0.2f) m.mirrorLike = true;
        ks::arg_set(r, index, ki::data_float(scaled));
      }
    }
  }
  // Textured materials are left out because setup_ordinary derives their relief from the picture.
  if (displacement && m.hasBumpiness && !m.textured) {
    _KtEntity *d = calls().KiEntityCopy(displacement, nullptr);
    // The fixed indices are fallbacks. When the displacement shader's name can be read, its own
    // "scale" and amplitude arguments replace them, the amplitude under either of two names.
    KtNat32 scale = ks::kArgDisplaceScale, amplitude = ks::kArgDisplaceAmplitude;
    char name[256];
    if (shader_name(d, name, sizeof name)) {
      if (KtNat32 s = calls().KiShaderStringGetIndex("displacement", name, "scale")) scale = s;
      if (KtNat32 a = calls().KiShaderStringGetIndex("displacement", name, "amplitude")) amplitude = a;
      else if (KtNat32 b = calls().KiShaderStringGetIndex("displacement", name, "displacement amplitude"))
        amplitude = b;
    }
    scale_arg(d, scale, m.bumpiness);
    scale_arg(d, amplitude, m.bumpiness);
    ks::put(entity, d);
  }
}

// The finish comes last since the steps before it can decide it: a translucent material without
// one is given "Glass" near the end.
void setup_ordinary(_KtEntity *entity, ovMaterial &m) {
  if (struct _KtShader *plain = calls().KiShaderCreate(ks::kShaderClassColour, "plain")) {
    const _data c = ks::colour_value(m.colour);
    calls().KiShaderSetArg(plain, "colour", &c);
    put_shader(entity, plain);
  }
  if (m.hasAlpha && m.opacity < 1.0) {
    if (struct _KtShader *coverage = calls().KiShaderCreate(ks::kShaderClassTransparency, "plain coverage")) {
      const _data c = ki::data_float(static_cast<float>(m.opacity));
      calls().KiShaderSetArg(coverage, "coverage", &c);
      put_shader(entity, coverage);
    }
  }
  // A texture whose picture could not be read keeps the plain colour: a "wrapped
  // image" without a picture would paint the material black.
  if (m.textured && m.textureImage) {
    _KtEntity *texture = TemplateEngine::instance().defaults.texture;
    put_copy(entity, ks::entity_variable(texture, ks::kMatReflectance));
    if (struct _KtShader *wrapped = calls().KiShaderCreate(ks::kShaderClassColour, "wrapped image")) {
      _KtEntity *e = ks::shader_entity(nullptr, wrapped);
      // The same picture is handed to the colour shader here and to the bump shader below. It
      // remains the material's textureImage, which ovKSMaterialFactory::destroy releases.
      ks::arg_set(e, ks::kArgWrappedImage, ki::data_ptr(m.textureImage));
      ks::arg_set(e, ks::kArgWrappedScaleS, ki::data_float(m.textureScaleS));
      ks::arg_set(e, ks::kArgWrappedScaleT, ki::data_float(m.textureScaleT));
      ks::put(entity, e);
    }
    if (m.bumpiness != 0) {
      _KtEntity *d = calls().KiEntityCopy(ks::entity_variable(texture, ks::kMatDisplacement), nullptr);
      if (d) {
        ks::arg_set(d, ks::kArgBumpImage, ki::data_ptr(m.textureImage));
        ks::arg_set(d, ks::kArgBumpScaleS, ki::data_float(m.textureScaleS));
        ks::arg_set(d, ks::kArgBumpScaleT, ki::data_float(m.textureScaleT));
        scale_arg(d, ks::kArgBumpAmplitude, m.bumpiness);
        ks::put(entity, d);
      }
    } else {
      // A bumpiness of zero clears the displacement explicitly by setting the variable to null.
      _data none = ki::data_ptr(nullptr);
      calls().KiEntitySetVariable(entity, ks::kMatDisplacement, &none);
    }
  }
  // Must precede the setup_finish call, which reads the name set here. The choice stays on the
  // material, so a later setup finds hasFinish already true.
  if (m.hasAlpha && m.opacity < 1.0 && !m.hasFinish && !m.textured) {
    m.hasFinish = true;
    m.setFinish("Glass");
  }
  if (m.hasFinish) setup_finish(entity, m);
}
}  // namespace

float ovKSMaterialFactory::glowSurfaceArea(const ovMaterial &m) {
  // The sizes are scaled by 0.0254, as from inches to metres. The area sums one face of each pair,
  // half the surface of the box: a flat 100 by 100 emitter gives 2.54 * 2.54, about 6.45.
  const double x = m.emitterSize[0] * 0.0254, y = m.emitterSize[1] * 0.0254, z = m.emitterSize[2] * 0.0254;
  const double area = x * y + x * z + y * z;
  const double cone = m.emitterConeAngle;
  if (!(cone <= 90.0)) return static_cast<float>(area);  // wider than 90 degrees, or not a number
  // h is half the cone angle. Light is taken as full up to 5 degrees inside the edge and fading
  // from there to the edge: a cone of 60 has full light to 25 degrees (c1 about 0.906) and none
  // beyond 30 (c2 about 0.866).
  const double rad = kPi / 180.0, h = cone * 0.5 * rad;
  const double c1 = std::cos(h - 5 * rad), c2 = std::cos(h);
  // The closed integral of cos² over the full part of the cone. For a cone of 60 it is (1 - 0.744)
  // * 2π / 3, about 0.535.
  double s = (1 - c1 * c1 * c1) * 2 * kPi / 3;
  // Holds only for cones wider than 5 degrees. In a narrower one h - 5 degrees lies further from
  // zero than h, so there is no rim to add.
  if (c1 > c2) {
    // Trapezoid rule over the rim in 20 equal steps, each weighted by the smooth step. The first
    // sample carries no weight call because the fade starts at 1 there.
    const double t0 = std::acos(c1), t1 = std::acos(c2), d = (t1 - t0) * 0.05;
    double previous = c1 * c1 * std::sin(t0), sum = 0;
    for (int i = 1; i <= 20; ++i) {
      const double t = t0 + d * i, c = std::cos(t);
      const double current = c * c * std::sin(t) * calls().KiSmoothStep(c2, c1, c);
      sum += previous + current;
      previous = current;
    }
    // d * kPi is the full turn 2π times the d / 2 of the trapezoid rule, since sum holds both ends
    // of each step.
    s += d * kPi * sum;
  }
  return static_cast<float>(area * s / (4 * kPi));
}

_KtEntity *ovKSMaterialFactory::create(ovMaterial *material) {
  KtMaterial *m = calls().KiMaterialCreate();
  _KtEntity *entity = calls().KiEntityCreateMaterial(material->name.c_str(), m);
  if (entity) _setupMaterial(entity, material);
  return entity;
}

void ovKSMaterialFactory::destroy(_KtEntity *entity, ovMaterial *material) {
  // An entity placed in a session belongs to it: the session's primitives still use it.
  if (entity && !ks::entity_variable(entity, kVarParent)) calls().KiEntityDestroy(entity);
  // The pixel data goes before the image that points to it. Clearing the pointer makes a second
  // destroy of the same material skip this block.
  if (material->textureImage) {
    calls().KiImageDeallocateData(material->textureImage);
    calls().KiImageDestroy(material->textureImage);
    material->textureImage = nullptr;
  }
}

// Exactly one branch runs, so a default material ignores its glow setting, and neither a default
// nor a glowing one gets colour, texture or finish from setup_ordinary.
void ovKSMaterialFactory::_setupMaterial(_KtEntity *entity, ovMaterial *material) {
  if (material->isDefault) setup_default(entity);
  else if (material->glow) setup_glow(entity, *material);
  else setup_ordinary(entity, *material);
}
