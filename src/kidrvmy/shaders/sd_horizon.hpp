// The horizon of one render, as the "horizon" background keeps it in its instance:
// the up direction, the horizon line on the image plane and the gradient's scales.
#ifndef KI_SD_HORIZON_HPP
#define KI_SD_HORIZON_HPP

#include <array>

#include "ki_types.h"

namespace sd {

// What the view gives for one render (world coordinates, in the view's own floats).
struct HorizonView {
  using V3 = std::array<KtFloat, 3>;
  V3 vpn{}, eye{}, origin{}, right{}, down{}, vup{};
  KtInt32 projection = 0;  // 1: parallel
};

struct HorizonState {
  using V3 = HorizonView::V3;
  V3 up{0, 0, 1};
  V3 vpn{}, origin{}, right{}, down{};
  KtInt32 projection = 0;
  bool sky_only = true, ground_only = false;
  V3 horizon{}, hup{}, hp1{};  // the line's direction, the skyward normal, a point of it
  KtFloat max_sky = 0, max_ground = 0, band = 0;
  KtFloat sky_ratio = 0, ground_ratio = 0, band_ratio = 0;
  bool framed = false;            // worked out from the current view
};

// Works out the horizon of a view; `blend` is "horizon blend" (a percentage). A view
// that is not finite (an eye on its target) shows sky only.
void horizon_frame(HorizonState *state, const HorizonView &view, KtFloat blend);
// The background colour at the normalised screen position (x, y) from the sky, horizon
// sky, horizon ground and ground colours.
KtColour horizon_colour(const HorizonState &state, const KtColour colours[4], KtFloat x, KtFloat y);

}  // namespace sd

#endif
