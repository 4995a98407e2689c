// Goniometric light data: the frame a position, aim, up point and spin give, the
// angles of points in it, the spherical integral of emission sets, the scaling by each
// unit kind, loading from files (the readers attaching their sets to the light and
// setting its lamp flux) and from emission images, and freeing.

#include <cmath>

#include "ki_gonio.h"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "photometry_support.h"
#include "po_gonio.h"

namespace {

using namespace phototest;

constexpr double kPi = 3.14159265358979323846;
constexpr float kWhiteLum = 179.0f;  // 47.1 + 117.2 + 14.7
const KtColour kWhite = {1, 1, 1};

struct Light {
  KtGonioLight *l = KiGonioLightCreate();
  ~Light() {
    if (l) {
      EXPECT_EQ(KiGonioLightFree(l), 0u);
    }
  }
  KtGonioLight *operator->() const { return l; }
  KtStatus load(const std::string &file, KtNat32 kind, float intensity, const KtColour &colour = kWhite,
                float *reported = nullptr) {
    float r = -1;
    return KiGonioLightLoad(l, &colour, nullptr, nullptr, nullptr, file.c_str(), kind, &intensity, nullptr,
                            reported ? reported : &r);
  }
  // The angles of `point` in degrees.
  void angles(const KtPoint &point, double *phi, double *theta) const {
    ASSERT_EQ(po::ks_po_maths_angles_from_points(l, &point, phi, theta), 0u);
    *phi *= 180 / kPi;
    *theta *= 180 / kPi;
  }
};

// A rotationally symmetric type C table peaking at 500 straight down.
const char *const kIes =
    "IESNA:LM-63-1995\n[TEST] gonio\nTILT=NONE\n"
    "1 2000 1 5 1 1 2 0 0 0\n1 1 50\n0 22.5 45 67.5 90\n0\n500 400 300 200 100\n";

std::string eulumdat(float flux) {
  std::string f = "identification\n1\n1\n4\n15\n19\n5\n";
  for (int i = 8; i <= 25; ++i) f += "line\n";
  f += "1\n1\nlamp\n" + std::to_string(flux) + "\n3000\n80\n100\n";
  for (int i = 0; i < 10; ++i) f += "0.5\n";
  for (int p = 0; p < 4; ++p) f += std::to_string(p * 90) + "\n";
  for (int c = 0; c < 19; ++c) f += std::to_string(c * 10) + "\n";
  for (int c = 0; c < 19; ++c) f += std::to_string(200 - c * 10) + "\n";
  return f;
}

TEST(GonioLight, CreateHoldsTheDefaultsAndNullsAreRefused) {
  Started k;
  Light g;
  ASSERT_TRUE(g.l);
  EXPECT_EQ(g->intensity, 1.0f);
  EXPECT_EQ(g->unit_kind, 0u);
  EXPECT_EQ(g->position.z, 1.0f);
  EXPECT_EQ(g->up.x, 1.0f);
  EXPECT_EQ(g->axis.z, 1.0f);
  EXPECT_EQ(g->plane1[1], 1.0f);
  EXPECT_EQ(g->plane2[0], 1.0f);
  EXPECT_EQ(g->emission, KiDefaultGonioEmissionFunc);
  EXPECT_EQ(g->normalise, KiDefaultGonioNormaliseFunc);
  EXPECT_EQ(g->free_func, nullptr);

  const KtPoint p = {0, 0, 0};
  float f = 1, r = 0;
  KtColour c = {1, 1, 1};
  EXPECT_EQ(KiGonioLightFree(nullptr), 0x40000012u);
  EXPECT_EQ(KiGonioLightOrient(nullptr, &p, &p, &p, 0), 0x40000012u);
  EXPECT_EQ(KiGonioLightLoad(nullptr, &kWhite, nullptr, nullptr, nullptr, nullptr, 0, &f, nullptr, &r), 0x40000012u);
  EXPECT_EQ(KiGonioLightLoadFromImage(nullptr, &kWhite, nullptr, nullptr, nullptr, nullptr, 0, &f, &r), 0x40000012u);
  EXPECT_EQ(po::ks_po_maths_calc_equator_planes(nullptr), 0x40000012u);
  EXPECT_EQ(po::ks_po_gonio_normalise(nullptr, &kWhite, 1, 1, 0), 0x40000012u);
  EXPECT_EQ(KiGonioLightGetData(nullptr, nullptr, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(KiGonioLightPower(nullptr), 0.0f);
  EXPECT_EQ(KiGonioRadiantIntensity(nullptr, &p, &c), 0);
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
}

TEST(GonioLight, WithoutAFileTheLightEmitsUniformlyByItsUnitKind) {
  Started k;
  struct Case {
    KtNat32 kind;
    double uniform;
  } cases[] = {
      {0, 100}, {1, 100 / 179.0}, {2, 1000 * 100 / 179.0}, {3, 0.07957747 * 100 / 179.0}, {4, 79.57747 * 100 / 179.0},
  };
  for (const Case &c : cases) {
    Light g;
    float reported = -1;
    // The default normalise function has no set to work on: its status is returned.
    EXPECT_EQ(g.load("", c.kind, 100, kWhite, &reported), 0x40000012u) << c.kind;
    EXPECT_TRUE(g->uniform);
    EXPECT_EQ(g->file_scale, 1.0f);
    EXPECT_NEAR(g->uniform_intensity, c.uniform, 1e-4 * c.uniform) << c.kind;
    EXPECT_NEAR(KiGonioLightPower(g.l), 4 * kPi * c.uniform, 1e-4 * 4 * kPi * c.uniform) << c.kind;
    EXPECT_EQ(reported, 0.0f);
    KtColour out;
    const KtPoint below = {3, -2, -5};
    EXPECT_EQ(KiGonioRadiantIntensity(g.l, &below, &out), 1);
    EXPECT_FLOAT_EQ(out.g, g->uniform_intensity);
    float scale = 0;
    EXPECT_EQ(KiGonioLightGetData(g.l, nullptr, nullptr, nullptr, &scale), 0u);
    EXPECT_EQ(scale, g->uniform_intensity);
  }
  // Kind 0 ignores the colour's brightness; the photometric kinds give nothing for black.
  Light dim;
  dim.load("", 0, 100, {0.1f, 0.1f, 0.1f});
  EXPECT_EQ(dim->uniform_intensity, 100.0f);
  Light black;
  black.load("", 1, 100, {0, 0, 0});
  EXPECT_EQ(black->uniform_intensity, 0.0f);
  KtColour out;
  const KtPoint p = {0, 0, 0};
  EXPECT_EQ(KiGonioRadiantIntensity(black.l, &p, &out), 0);
  Light bad;
  EXPECT_EQ(bad.load("", 5, 100), 0x40000012u | 0x102u);
}

TEST(GonioLight, TheFrameFollowsAimUpAndSpin) {
  Started k;
  Light g;
  double phi, theta;
  // Straight along the aim: theta 0, phi 0.
  g.angles({0, 0, -4}, &phi, &theta);
  EXPECT_NEAR(theta, 0, 1e-9);
  EXPECT_EQ(phi, 0);
  // phi 0 toward the up point, 90 toward plane 1's normal (+y).
  const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
  const KtPoint at30 = {float(c30), float(s30), 0};
  g.angles(at30, &phi, &theta);
  EXPECT_NEAR(phi, 30, 1e-4);
  EXPECT_NEAR(theta, 45, 1e-4);
  g.angles({0, 1, 1}, &phi, &theta);
  EXPECT_NEAR(phi, 90, 1e-4);
  EXPECT_NEAR(theta, 90, 1e-4);

  const KtPoint pos = {0, 0, 1}, aim = {0, 0, 0}, up = {1, 0, 1};
  ASSERT_EQ(KiGonioLightOrient(g.l, &pos, &aim, &up, 180), 0u);
  EXPECT_NEAR(g->plane1[1], -1, 1e-6);
  EXPECT_NEAR(g->plane2[0], -1, 1e-6);
  g.angles(at30, &phi, &theta);
  EXPECT_NEAR(phi, 210, 1e-4);
  EXPECT_NEAR(theta, 45, 1e-4);

  // Spins turn right-handed about the aim direction (here -z): plane 1's normal +y goes
  // to +x at 90 degrees.
  ASSERT_EQ(KiGonioLightOrient(g.l, &pos, &aim, &up, 90), 0u);
  EXPECT_NEAR(g->plane1[0], 1, 1e-6);
  EXPECT_NEAR(g->plane1[1], 0, 1e-6);

  // An aim point on the position looks straight down; the axis points up.
  const KtPoint p2 = {2, 3, 4};
  ASSERT_EQ(KiGonioLightOrient(g.l, &p2, &p2, &up, 0), 0u);
  EXPECT_EQ(g->axis.x, 0.0f);
  EXPECT_EQ(g->axis.y, 0.0f);
  EXPECT_EQ(g->axis.z, 1.0f);
  // An up point on the aim line: u is the axis of the aim's smallest component.
  const KtPoint from = {0, 0, 0}, to = {1, 0, 0.01f}, upline = {2, 0, 0.02f};
  ASSERT_EQ(KiGonioLightOrient(g.l, &from, &to, &upline, 0), 0u);
  // d is about +x with its smallest component along y: u = y, n = y x d = about -z.
  EXPECT_NEAR(g->plane1[2], -1, 1e-3);
  EXPECT_NEAR(std::hypot(g->plane2[0], std::hypot(g->plane2[1], g->plane2[2])), 1, 1e-6);
  EXPECT_NEAR(g->plane1[0] * g->plane2[0] + g->plane1[1] * g->plane2[1] + g->plane1[2] * g->plane2[2], 0, 1e-6);
  // The offsets put both planes through the position.
  const KtPoint off = {5, -1, 2}, aim2 = {5, -1, 0}, up2 = {6, -1, 2};
  ASSERT_EQ(KiGonioLightOrient(g.l, &off, &aim2, &up2, 0), 0u);
  EXPECT_NEAR(g->plane1[0] * 5 - g->plane1[1] + g->plane1[2] * 2 + g->plane1[3], 0, 1e-6);
  EXPECT_NEAR(g->plane2[0] * 5 - g->plane2[1] + g->plane2[2] * 2 + g->plane2[3], 0, 1e-6);

  // A point on the light has no angles.
  EXPECT_EQ(po::ks_po_maths_angles_from_points(g.l, &off, &phi, &theta), 0x40000002u);
  // With the origin given, phi is measured with the planes moved through the origin.
  const KtVector down = {0, 0, -1};
  const KtPoint origin = {0, 0, 0}, at = {1, 1, 0};
  ASSERT_EQ(po::ks_po_maths_angles_from_direction(g.l, &down, &origin, &at, &phi, &theta, true), 0u);
  EXPECT_NEAR(phi * 180 / kPi, 45, 1e-4);
  EXPECT_NEAR(theta * 180 / kPi, 180, 1e-4) << "the direction points away from the light's axis";
}

TEST(GonioLight, SphericalIntegralOfAUniformSetIsFourPi) {
  Started k;
  Set single(make({}, range(0, 22.5f, 9), std::vector<float>(9, 1), 4));
  ASSERT_EQ(KiEmissionSetPreProcess(single.s), 0u);
  float top = -1;
  EXPECT_NEAR(po::ks_po_maths_spherical_integrate(single.s, &top), 4 * kPi, 1e-4);
  EXPECT_EQ(top, 1.0f);
  Set planes(make(range(0, 90, 5), range(0, 45, 5), std::vector<float>(25, 2), 4));
  ASSERT_EQ(KiEmissionSetPreProcess(planes.s), 0u);
  EXPECT_NEAR(po::ks_po_maths_spherical_integrate(planes.s, &top), 8 * kPi, 1e-3);
  EXPECT_EQ(top, 2.0f);
  EXPECT_EQ(po::ks_po_maths_spherical_integrate(nullptr, &top), 0.0f);
  EXPECT_EQ(top, 0.0f);

  // The default normalise function pre-processes a set that is not, with word of it.
  Set raw(make({}, range(0, 22.5f, 9), std::vector<float>(9, 1), 4));
  float m = 0, integral = 0;
  ASSERT_EQ(KiDefaultGonioNormaliseFunc(raw.s, &m, &integral), 0u);
  EXPECT_TRUE(raw->flags & KI_EMISSION_PRE_PROCESSED);
  EXPECT_TRUE(k.capture->has(1015));
  EXPECT_TRUE(k.capture->has(1016));
  EXPECT_NEAR(integral, 4 * kPi, 1e-4);
  EXPECT_EQ(KiDefaultGonioNormaliseFunc(nullptr, &m, &integral), 0x40000012u);
}

TEST(GonioLight, AFileGivesTheScaleOfItsUnitKind) {
  Started k;
  Folder folder;
  const std::string ies = folder.write("lamp.ies", kIes);
  {
    Light g;
    float reported = 0;
    ASSERT_EQ(g.load(ies, 1, 1000, kWhite, &reported), 0u);
    EXPECT_FALSE(g->uniform);
    EXPECT_FALSE(g->load_failed);
    EXPECT_EQ(g->free_func, KiDefaultGonioFreeFunc);
    EXPECT_EQ(g->lamp_flux, 2000.0f) << "lamps x lumens per lamp";
    EXPECT_NEAR(g->file_scale, 1000 / (kWhiteLum * 500.0), 1e-9);
    float top = 0;
    const float integral = po::ks_po_maths_spherical_integrate(static_cast<KtEmissionSet *>(g->emission_data), &top);
    EXPECT_EQ(top, 500.0f);
    EXPECT_FLOAT_EQ(reported, integral);
    EXPECT_FLOAT_EQ(KiGonioLightPower(g.l), integral * g->file_scale);
    // Straight below: the peak; at 45 degrees: 300; on the light: nothing.
    KtColour c;
    const KtPoint below = {0, 0, -3}, at45 = {1, 0, 0}, on = {0, 0, 1};
    EXPECT_EQ(KiGonioRadiantIntensity(g.l, &below, &c), 1);
    EXPECT_NEAR(c.r, 500 * g->file_scale, 1e-5);
    EXPECT_EQ(KiGonioRadiantIntensity(g.l, &at45, &c), 1);
    EXPECT_NEAR(c.b, 300 * g->file_scale, 1e-4);
    EXPECT_EQ(KiGonioRadiantIntensity(g.l, &on, &c), 0);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    float axis[3], p1[4], p2[4], scale;
    ASSERT_EQ(KiGonioLightGetData(g.l, axis, p1, p2, &scale), 0u);
    EXPECT_EQ(scale, g->file_scale);
    EXPECT_EQ(axis[2], 1.0f);
    EXPECT_EQ(p1[1], 1.0f);
    EXPECT_EQ(p2[0], 1.0f);
    // Loading again replaces the set (the old one is freed: the leak check sees it).
    ASSERT_EQ(g.load(ies, 3, 1000), 0u);
    EXPECT_NEAR(KiGonioLightPower(g.l), 1000 / kWhiteLum, 1e-3) << "kind 3: the power is I / L";
    EXPECT_NEAR(g->file_scale, 1000 / (kWhiteLum * integral), 1e-6);
    EXPECT_EQ(g.load(ies, 5, 1000), 0x102u);
  }
  {
    // A file that cannot be opened: uniform emission, the reader's status.
    Light g;
    EXPECT_EQ(g.load(folder.file("none.ies"), 1, 100), 0x40000002u);
    EXPECT_TRUE(g->load_failed);
    EXPECT_TRUE(g->uniform);
    EXPECT_NEAR(g->uniform_intensity, 100 / kWhiteLum, 1e-5);
  }
  {
    // A read failing after a good one drops the old set; the light still frees.
    Light g;
    ASSERT_EQ(g.load(ies, 1, 10), 0u);
    const std::string bad = folder.write("bad.ies", "IESNA:LM-63-1995\nTILT=NONE\n1 2000 1 5\n");
    EXPECT_EQ(g.load(bad, 1, 10), 0x40000002u);
    EXPECT_EQ(g->emission_data, nullptr);
    EXPECT_TRUE(g->uniform);
    // An image load afterwards is not held back by the failed read.
    KtImage *image = nullptr;
    Set s(make({}, range(0, 45, 5), {4, 3, 2, 1, 0}, 4));
    ASSERT_EQ(KiEmissionSetToImage(s.s, &image), 0u);
    float intensity = 8, reported = 0;
    ASSERT_EQ(KiGonioLightLoadFromImage(g.l, &kWhite, nullptr, nullptr, nullptr, image, 0, &intensity, &reported), 0u);
    EXPECT_FALSE(g->uniform);
    EXPECT_FLOAT_EQ(g->file_scale, 2.0f) << "kind 0: I / peak";
    EXPECT_EQ(g->lamp_flux, 0.0f) << "the set's power";
    KiImageDestroy(image);
  }
}

TEST(GonioLight, ReadersSetTheLampFlux) {
  Started k;
  Folder folder;
  {
    // EULUMDAT values are per 1000 lumens: a lamp of 2000 reports twice the integral.
    Light g;
    float reported = 0;
    ASSERT_EQ(g.load(folder.write("lamp.ldt", eulumdat(2000)), 1, 10, kWhite, &reported), 0u);
    EXPECT_EQ(g->lamp_flux, 2000.0f);
    const float integral = po::ks_po_maths_spherical_integrate(static_cast<KtEmissionSet *>(g->emission_data), nullptr);
    EXPECT_GT(integral, 0.0f);
    EXPECT_FLOAT_EQ(reported, 2 * integral);
    ASSERT_EQ(g.load(folder.write("none.ldt", eulumdat(0)), 1, 10, kWhite, &reported), 0u);
    EXPECT_EQ(g->lamp_flux, 1000.0f);
    EXPECT_FLOAT_EQ(reported, integral);
  }
  {
    // CIBSE with no flux: the light's current power.
    Light g;
    g.load("", 0, 1);  // uniform, power 4 pi
    const float before = KiGonioLightPower(g.l);
    const std::string head = "CIBSE/1\n2\n3\n4\n5\n6\n7\n8\n";
    ASSERT_EQ(g.load(folder.write("a.cib", head + "1 1 1 1 1\n1 0 0\n0\n3 1\n0 45 90\n0\n10 20 30\n"), 0, 1), 0u);
    EXPECT_FLOAT_EQ(g->lamp_flux, before);
    ASSERT_EQ(g.load(folder.write("b.cib", head + "1 1 1 1 1\n1 950 0\n0\n3 1\n0 45 90\n0\n10 20 30\n"), 0, 1), 0u);
    EXPECT_EQ(g->lamp_flux, 950.0f);
  }
  {
    // Koito: the flux is the intensities' sum weighted by the solid angle of type A cells.
    Light g;
    std::string text = "0 0 10\n-90 0 10\n3 19\n";
    for (int i = 0; i < 3 * 19; ++i) text += "2\n";
    ASSERT_EQ(g.load(folder.write("lamp.kto", text), 0, 1), 0u);
    double sum = 0;
    const double cell = (10 * kPi / 180) * (10 * kPi / 180);
    for (int j = 0; j < 19; ++j) sum += 3 * 200 * std::fabs(std::cos((-90 + 10 * j) * kPi / 180)) * cell;
    EXPECT_NEAR(g->lamp_flux, sum, 1e-3 * sum);
    Set s;
    ASSERT_EQ(KiEmissionSetRead(folder.file("lamp.kto").c_str(), s.out()), 0u);
    EXPECT_EQ(s->power, 0.0f) << "the set itself carries no power";
  }
}

int g_free_calls = 0;
KtStatus failing_free(void *) {
  ++g_free_calls;
  return 0x40000002u;
}
KtStatus passing_free(void *data) {
  ++g_free_calls;
  delete static_cast<int *>(data);
  return 0;
}
KtFloat constant_emission(void *data, KtDouble, KtDouble) { return KtFloat(*static_cast<int *>(data)); }
KtStatus constant_normalise(void *data, KtFloat *maximum, KtFloat *integral) {
  *maximum = KtFloat(*static_cast<int *>(data));
  *integral = KtFloat(4 * kPi * *maximum);
  return 0;
}

TEST(GonioLight, CallersFunctionsAndAFailingFreeKeepTheRecord) {
  Started k;
  KtGonioLight *l = KiGonioLightCreate();
  ASSERT_TRUE(l);
  void *data = new int(5);
  KtGonioEmissionFunc e = constant_emission;
  KtGonioNormaliseFunc n = constant_normalise;
  KtGonioFreeFunc f = failing_free;
  const float intensity = 10;
  float reported = 0;
  ASSERT_EQ(KiGonioLightLoad(l, &kWhite, &e, &n, &f, nullptr, 0, &intensity, &data, &reported), 0u);
  EXPECT_FLOAT_EQ(reported, float(4 * kPi * 5));
  EXPECT_FLOAT_EQ(l->file_scale, 2.0f);
  KtColour c;
  const KtPoint p = {1, 2, 3};
  EXPECT_EQ(KiGonioRadiantIntensity(l, &p, &c), 1);
  EXPECT_FLOAT_EQ(c.r, 10.0f);
  g_free_calls = 0;
  EXPECT_EQ(KiGonioLightFree(l), 0x40000002u);
  EXPECT_EQ(g_free_calls, 1);
  // The record is still there: give it a free function that works.
  KtGonioFreeFunc ok = passing_free;
  ASSERT_EQ(KiGonioLightLoad(l, &kWhite, nullptr, nullptr, &ok, nullptr, 0, &intensity, nullptr, &reported), 0u);
  EXPECT_EQ(KiGonioLightFree(l), 0u);
  EXPECT_EQ(g_free_calls, 2);
}

TEST(GonioLight, CallBacksAnswerTheirFunctions) {
  Started k;
  struct Case {
    KtNat32 id;
    KtFunc f;
  } cases[] = {
      {KI_CB_DEFAULT_GONIO_FREE_FUNC, ki::as_func(KiDefaultGonioFreeFunc)},
      {KI_CB_DEFAULT_GONIO_EMISSION_FUNC, ki::as_func(KiDefaultGonioEmissionFunc)},
      {KI_CB_DEFAULT_GONIO_NORMALISE_FUNC, ki::as_func(KiDefaultGonioNormaliseFunc)},
      {KI_CB_GONIO_LIGHT_FREE, ki::as_func(KiGonioLightFree)},
      {KI_CB_GONIO_LIGHT_POWER, ki::as_func(KiGonioLightPower)},
      {KI_CB_GONIO_LIGHT_CREATE, ki::as_func(KiGonioLightCreate)},
      {KI_CB_GONIO_RADIANT_INTENSITY, ki::as_func(KiGonioRadiantIntensity)},
      {KI_CB_GONIO_LIGHT_ORIENT, ki::as_func(KiGonioLightOrient)},
      {KI_CB_GONIO_LIGHT_LOAD, ki::as_func(KiGonioLightLoad)},
      {KI_CB_GONIO_LIGHT_LOAD_FROM_IMAGE, ki::as_func(KiGonioLightLoadFromImage)},
      {KI_CB_GONIO_LIGHT_GET_DATA, ki::as_func(KiGonioLightGetData)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KiCallBackGet(c.id), c.f) << std::hex << c.id;
  }
}

}  // namespace
