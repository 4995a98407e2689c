// The hand-made template catalogue of the binding's tests.
#include "my_catalogue.hpp"

#include "binding/my_ks_indices.hpp"

namespace cat {
namespace {
using fake::Entity;

Entity *slot(fake::System &s, Entity *material, KtNat32 var, const std::string &shader, KtNat32 shader_class,
             KtNat32 index = 0) {
  Entity *e = s.shaderEntity("", 4, shader, index, material);
  e->shaderClass = shader_class;
  material->vars[var] = ki::data_ptr(e);
  return e;
}

// With `sun` false the studio holds Sky and Ambient alone, which is how the artificial scheme is
// built. Ambient has the studio's own class, not the light class, so a search for lights by class
// does not return it.
void studio_with_lights(fake::System &s, Entity *scheme, const char *name, bool sun) {
  Entity *studio = s.make(name, ks::kClassLightStudio, scheme);
  if (sun) s.setArg(s.make("Sun", ks::kClassLight, studio), ks::kSunIntensity, ki::data_float(2.0f));
  s.setArg(s.make("Sky", ks::kClassLight, studio), ks::kSkyIntensity, ki::data_float(4.0f));
  s.make("Ambient", ks::kClassLightStudio, studio);
}

// Fills in the four colours under the string indices that build registers for the "horizon"
// shader. The caller picks the parent: a scheme for a direct background, or the world for one
// reached through an argument.
Entity *horizon(fake::System &s, const char *name, Entity *parent) {
  Entity *b = s.shaderEntity(name, ks::kClassBackground, "horizon", kHorizon, parent);
  s.setArg(b, kSky, colour(0.1f, 0.2f, 0.9f));
  s.setArg(b, kHorizonSky, colour(0.7f, 0.7f, 0.9f));
  s.setArg(b, kHorizonGround, colour(0.5f, 0.4f, 0.3f));
  s.setArg(b, kGround, colour(0.2f, 0.2f, 0.1f));
  return b;
}
}  // namespace

// The System must be alive and current, since the shader created below goes through the call table
// its constructor installs. The returned pointers outlive that System, because entities are kept
// to the end of the process. With a `weather_count` of 0, `clear` stays null.
Catalogue build(fake::System &s, int weather_count) {
  for (auto [arg, index] : {std::pair{"lighting accuracy", kAccuracy}, {"scene size", kSceneSize},
                            {"scene type", kSceneType}})
    s.setString("interface", "Basic GI", arg, index);
  const char *vals[5] = {"scene_type_site_val", "scene_type_building_val", "scene_type_room_val",
                         "scene_type_large_object_val", "scene_type_object_val"};
  // The five values take consecutive indices, 0x910 for the site up to 0x914 for the object, so
  // the order of `vals` must match the offsets added to kSiteVal.
  for (KtNat32 i = 0; i < 5; ++i) s.setString("interface", "Basic GI", vals[i], kSiteVal + i);
  // An empty argument name registers the shader itself. Creating an entity over a "horizon"
  // background shader looks up this same key and so gets index 0x300.
  s.setString("background", "horizon", "", kHorizon);
  s.setString("background", "horizon", "sky colour", kSky);
  s.setString("background", "horizon", "horizon sky colour", kHorizonSky);
  s.setString("background", "horizon", "horizon ground colour", kHorizonGround);
  s.setString("background", "horizon", "ground colour", kGround);
  s.setString("background", "ray cube", "", ks::kShaderRayCube);
  s.setString("background", "scaled image", "", kScaledImageShader);
  s.setString("reflectance", "lit appearance", "light intensity", kLitIntensity);
  s.setString("reflectance", "lit appearance", "light colour", kLitColour);
  s.setString("reflectance", "lit appearance", "light intensity units", kLitUnits);
  s.setString("reflectance", "lit appearance", "surface area", kLitArea);
  s.setString("reflectance", "mirror", "mirror factor", kMirrorFactor);
  s.setString("reflectance", "plastic", "diffuse factor", kDiffuseFactor);
  s.setString("displacement", "bumps", "scale", kDisplaceScale);
  s.setString("displacement", "bumps", "amplitude", kDisplaceAmplitude);

  Catalogue c{};
  c.root = s.make("template engine", 1);
  // Opening an archive by exactly this path hands back the root itself, not a copy, so changes
  // made through that handle show in the catalogue.
  s.addArchive(kArchive, c.root);

  c.renderStyles = s.make("Render Styles", 1, c.root);
  s.shaderEntity("wire frame", 17, "wire frame", 0x701, c.renderStyles);
  s.shaderEntity("scan line", 17, "scan line", 0x702, c.renderStyles);
  Entity *photo = s.shaderEntity("photorealistic", 17, "photorealistic", ks::kShaderThreadedStyle, c.renderStyles);
  photo->vars[ks::kStyleShaderIndex] = ki::data_nat32(ks::kShaderThreadedStyle);
  photo->vars[ks::kStyleShader] = ki::data_ptr(ks::calls().KiShaderCreate(0x50008, "photorealistic"));

  Entity *materials = s.make("Materials", 1, c.root);
  c.finishes = s.make("Finishes", 1, materials);
  slot(s, s.make("Glass", 3, c.finishes), ks::kMatReflectance, "glass", 0x50002);
  Entity *mirror = s.make("Mirror", 3, c.finishes);
  s.setArg(slot(s, mirror, ks::kMatReflectance, "mirror", 0x50002, kMirrorShader), kMirrorFactor, ki::data_float(0.4f));
  Entity *plastic = s.make("Plastic", 3, c.finishes);
  s.setArg(slot(s, plastic, ks::kMatReflectance, "plastic", 0x50002, kPlasticShader), kDiffuseFactor,
           ki::data_float(0.6f));
  // The second shader of Plastic goes into the displacement slot, so the reflectance one above
  // stays in place.
  Entity *bumps = slot(s, plastic, ks::kMatDisplacement, "bumps", 0x50004);
  s.setArg(bumps, kDisplaceScale, ki::data_float(2.0f));
  s.setArg(bumps, kDisplaceAmplitude, ki::data_float(3.0f));
  slot(s, s.make("Glow", 3, c.finishes), ks::kMatReflectance, "lit appearance", 0x50002);
  Entity *catcher = slot(s, s.make("Shadow", 3, c.finishes), ks::kMatReflectance, "shadow catcher", 0x50002);
  // The wrapped mirror is a child of the catcher as well as its argument. Copying the catcher
  // therefore copies the mirror too and points the copied argument at the new one.
  Entity *wrapped = s.shaderEntity("", 4, "mirror", kMirrorShader, catcher);
  s.setArg(wrapped, kMirrorFactor, ki::data_float(0.3f));
  s.setArg(catcher, ks::kArgShadowCatcherWrapped, ki::data_ptr(wrapped));

  c.defaults = s.make("Defaults", 1, materials);
  // This material fills all four shader slots; "Plain" below fills none, and "Texture" and
  // "Ground" fill some, so the lookups meet present and absent slots.
  Entity *def = s.make("Default", 3, c.defaults);
  slot(s, def, ks::kMatColour, "plain", 0x50001);
  slot(s, def, ks::kMatReflectance, "matte", 0x50002);
  slot(s, def, ks::kMatTransparency, "plain coverage", 0x50003);
  slot(s, def, ks::kMatDisplacement, "none", 0x50004);
  s.make("Plain", 3, c.defaults);
  Entity *texture = s.make("Texture", 3, c.defaults);
  slot(s, texture, ks::kMatReflectance, "plastic", 0x50002, kPlasticShader);
  s.setArg(slot(s, texture, ks::kMatDisplacement, "texture bumps", 0x50004), ks::kArgBumpAmplitude,
           ki::data_float(2.0f));
  Entity *ground = s.make("Ground", 3, c.defaults);
  slot(s, ground, ks::kMatColour, "plain", 0x50001);

  // Shares its name with the "Ground" material but has class 16 where that has 3, so a search from
  // the root by name alone finds both and needs a class mask to tell them apart.
  s.make("Ground", 16, s.make("Radiosity Refinements", 1, c.root));
  Entity *studios = s.make("Light Studios", 1, c.root);
  s.make("Artificial Lighting", 6, studios);
  s.make("Natural Lighting", 6, studios);

  Entity *schemes = s.make("Schemes", 1, c.root);
  c.weather = s.make("Weather", 1, schemes);
  for (int i = 0; i < weather_count; ++i) {
    // A count of 4 gives "Clear Day", "Overcast", "Scheme 2" and "Scheme 3": the number in the
    // name is the loop index.
    const std::string name = i == 0 ? "Clear Day" : i == 1 ? "Overcast" : "Scheme " + std::to_string(i);
    Entity *scheme = s.make(name, 21, c.weather);
    studio_with_lights(s, scheme, "Natural", true);
    s.make(name + " Controls", ks::kClassControl, scheme);
    if (i == 0) {
      horizon(s, "Clear Sky", scheme);
      c.clear = scheme;
    } else if (i == 1) {
      Entity *cube = s.shaderEntity("Cube", ks::kClassBackground, "ray cube", ks::kShaderRayCube, scheme);
      // The inner horizon hangs below the world, not below the cube. A copy of the cube or its
      // scheme therefore still refers to this same entity, and a search below the scheme does not
      // meet it.
      s.setArg(cube, ks::kArgPrimaryShader, ki::data_ptr(horizon(s, "Overcast Sky", s.world)));
    } else {
      s.shaderEntity("Plain Sky", ks::kClassBackground, "plain", 0x305, scheme);
    }
  }
  Entity *defaults = s.make("Default", 1, schemes);
  Entity *artificial = s.make("Artificial Lighting", 21, defaults);
  studio_with_lights(s, artificial, "Artificial", false);
  s.make("Artificial Controls", ks::kClassControl, artificial);
  horizon(s, "Night Sky", artificial);
  // Left without studio, controls or background, in contrast to the artificial scheme above.
  s.make("Natural Lighting", 21, defaults);

  s.make("Cube", 12, s.make("Preview Geometry", 1, c.root));

  c.lights = s.make("Lights", 1, c.root);
  Entity *point = s.shaderEntity("Point Light", 7, "point light", ks::kShaderPointLight, c.lights);
  s.setArg(point, ks::kPointIntensity, ki::data_float(2.7f));
  s.setArg(point, ks::kPointColour, colour(1, 0.5f, 0.25f));
  Entity *spot = s.shaderEntity("Spot Light", 7, "spot light", ks::kShaderSpotLight, c.lights);
  s.setArg(spot, ks::kSpotIntensity, ki::data_float(3.0f));
  s.setArg(spot, ks::kSpotColour, colour(1, 1, 1));
  s.setArg(spot, ks::kSpotConeAngle, ki::data_float(40));
  s.setArg(spot, ks::kSpotConeDelta, ki::data_float(10));
  s.shaderEntity("Area Light", 7, "area light", 0x77, c.lights);

  Entity *controls = s.make("Controls", 1, c.root);
  c.controller = s.make("Controller", 1, controls);
  // The settings go below the world, outside the catalogue's tree, so they are reached through the
  // kArgGIController argument of a control and not by searching from the root.
  auto gi_settings = [&](const char *name, int accuracy) {
    Entity *g = s.shaderEntity(name, 4, "Basic GI", 0x800, s.world);
    s.setArg(g, kAccuracy, ki::data_int32(accuracy));
    return g;
  };
  Entity *main = s.make("Controller", ks::kClassControl, c.controller);
  Entity *basic = gi_settings("Controller GI", 0);
  s.setArg(basic, kSceneType, ki::data_int32(static_cast<KtInt32>(kSceneType) + 2 + 3));
  s.setArg(basic, kSceneSize, ki::data_float(12.5f));
  s.setArg(main, ks::kArgGIController, ki::data_ptr(basic));
  s.setArg(main, ks::kArgControllerEntity, ki::data_ptr(s.make("Renderer Settings", 4, s.world)));
  // The number beside each name becomes the kAccuracy argument of that method's own settings
  // entity, so Presentation reads back 7. The three are added after "Controller" and keep this
  // order among the folder's children.
  const std::pair<const char *, int> methods[] = {{"Preview", 0}, {"Standard", 3}, {"Presentation", 7}};
  for (auto [name, accuracy] : methods)
    s.setArg(s.make(name, ks::kClassControl, c.controller), ks::kArgGIController,
             ki::data_ptr(gi_settings(name, accuracy)));
  c.giFolder = s.make("GI Controller", 1, controls);
  for (auto [name, site] : {std::pair{"Interior", 4.0f}, {"Object", 0.25f}}) {
    Entity *g = s.shaderEntity(name, ks::kClassControl, "Basic GI", 0x800, c.giFolder);
    s.setArg(g, kSiteVal, ki::data_float(site));
  }
  // Relies on "Object" being the last entry of the loop above, since back() is the child added
  // last. It then holds 0.25 at index 0x910 and 37.75 at 0x914, the index of
  // "scene_type_object_val".
  s.setArg(c.giFolder->children.back(), kSiteVal + 4, ki::data_float(37.75f));  // the object size
  s.make("Garden", 9, s.make("Scenery", 1, c.root));
  return c;
}

}  // namespace cat
