// A hand-made template catalogue on the stand-in rendering system: the folders and
// entries the catalogue looks for, with the string indices their arguments use.
#ifndef KI_MY_CATALOGUE_HPP
#define KI_MY_CATALOGUE_HPP

#include <string>

#include "ki_support.hpp"
#include "my_fake_system.hpp"

namespace cat {

// String indices of the stand-in table.
constexpr KtNat32 kAccuracy = 0x900, kSceneSize = 0x901, kSceneType = 0x902, kSiteVal = 0x910;
constexpr KtNat32 kHorizon = 0x300, kSky = 0x301, kHorizonSky = 0x302, kHorizonGround = 0x303, kGround = 0x304;
constexpr KtNat32 kLitIntensity = 0x500, kLitColour = 0x501, kLitUnits = 0x502, kLitArea = 0x503;
constexpr KtNat32 kMirrorShader = 0x600, kMirrorFactor = 0x601, kPlasticShader = 0x610, kDiffuseFactor = 0x611;
constexpr KtNat32 kDisplaceScale = 0x620, kDisplaceAmplitude = 0x621;
constexpr KtNat32 kScaledImageShader = 0x630;

constexpr const char *kArchive = "/fake/VemraLustrel/VemraLustrel.ksa";

struct Catalogue {
  fake::Entity *root, *weather, *controller, *giFolder, *lights, *finishes, *defaults, *renderStyles;
  fake::Entity *clear;  // the first weather scheme: its studio holds Sun, Sky and Ambient
};

inline _data colour(float r, float g, float b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = {r, g, b};
  return d;
}

// The standard stand-in catalogue; `weather_count` schemes in "Weather".
Catalogue build(fake::System &s, int weather_count = 2);

}  // namespace cat

#endif /* KI_MY_CATALOGUE_HPP */
