// The colours that run other colour shaders: "layered" in its order, with the texture
// space its layers agree on, "wrapped random image" choosing an image and a mirroring
// from its selector, and the loops neither may form (refused when assigned, broken when
// an application stored one directly).

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "ki_thread_exit_probe.h"
#include "kishslte.h"
#include "patterns/po_links.h"
#include "po_test_kernel.h"

namespace {

constexpr KtNat32 kColourClass = KI_SHADER_CLASS_COLOUR;

std::tuple<float, float, float> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }

_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}
_data shader(KtShader *s) {
  _data d = ki::data_none();
  d.type = KI_TYPE_SHADER;
  d.value.ptr = s;
  return d;
}

// A layer for the tests: half its input colour plus its own "add"; it records the s and
// t it saw.
KtFloat g_seen_s = 0, g_seen_t = 0;
KtStatus tint(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtColour &add = static_cast<KtShaderData *>(data)->args[0].value.colour;
  const KtColour in = g->Ci ? *g->Ci : KtColour{0, 0, 0};
  g->Co = KtColour{0.5f * in.r + add.r, 0.5f * in.g + add.g, 0.5f * in.b + add.b};
  g_seen_s = g->s;
  g_seen_t = g->t;
  g->s = g->t = -99;  // the caller's coordinates must come back
  return 0;
}
constexpr KtNat32 kLayerCapabilities[] = {0, 226};
const ki::shframe::Param kTintParams[] = {{.name = "add", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL,
                                           .def = ki::shframe::rgb(0, 0, 0), .version = KI_VERSION_RAVD75, .uid = 49}};
constexpr const char *kTintGlobals[] = {"Ci", "Co", "s", "t"};
KtStatus register_tint(const char *name, bool layer) {
  return ki::shframe::register_shader({.name = name,
                                       .class_id = kColourClass,
                                       .version = KI_VERSION_RAVD75,
                                       .params = kTintParams,
                                       .globals = kTintGlobals,
                                       .roles = {.preview = tint, .full = tint},
                                       .capabilities = layer ? std::span<const KtNat32>(kLayerCapabilities)
                                                             : std::span<const KtNat32>(kLayerCapabilities).first(1)});
}

class CompositeColours : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(register_tint("test layer", true), 0u);
    ASSERT_EQ(register_tint("test colour", false), 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    g->Ci = nullptr;
    // Arguments first, so that no instance is destroyed while another holds it.
    for (KtShader *s : made) {
      auto *d = static_cast<KtShaderData *>(s->data);
      for (KtNat32 i = 0; i < d->arg_count; ++i)
        if (d->args[i].type == KI_TYPE_SHADER && d->args[i].value.ptr) {
          _data none = shader(nullptr);
          KiShaderSetArg(s, arg_name(s, i), &none);
        }
    }
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  static const char *arg_name(KtShader *s, KtNat32 i) {
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    KiShaderEnquire(s, &class_id, &name, &count, &names);
    return i < count ? names[i] : "";
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(kColourClass, name);
    EXPECT_NE(s, nullptr) << name;
    made.push_back(s);
    return s;
  }
  KtShader *layer(KtFloat r, KtFloat gr, KtFloat b, const char *kind = "test layer") {
    KtShader *s = make(kind);
    set(s, "add", colour(r, gr, b));
    return s;
  }
  static void set(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  KtColour run(KtShader *s, KtColour input) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    ci = input;
    g->Ci = &ci;
    g->Co = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Co;
  }

  potest::Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  KtColour ci{0, 0, 0};
  std::vector<KtShader *> made;
};

/* ---- layered ------------------------------------------------------------------------------------ */

TEST_F(CompositeColours, LayersRunInOrderEachOnThePreviousColour) {
  KtShader *s = make("layered");
  EXPECT_EQ(rgb(run(s, {0.2f, 0.4f, 0.8f})), std::make_tuple(0.2f, 0.4f, 0.8f)) << "no shader: the input";

  set(s, "layer 3 shader", shader(layer(0.5f, 0, 0)));
  EXPECT_EQ(rgb(run(s, {0.2f, 0.4f, 0.8f})), std::make_tuple(0.6f, 0.2f, 0.4f)) << "layer 3 on the input";

  set(s, "base shader", shader(layer(0, 0, 0.5f, "test colour")));
  set(s, "layer 1 shader", shader(layer(0, 0.25f, 0)));
  // base: (0.1, 0.2, 0.9); layer 1: (0.05, 0.35, 0.45); layer 3: (0.525, 0.175, 0.225)
  const KtColour out = run(s, {0.2f, 0.4f, 0.8f});
  EXPECT_NEAR(out.r, 0.525f, 1e-6);
  EXPECT_NEAR(out.g, 0.175f, 1e-6);
  EXPECT_NEAR(out.b, 0.225f, 1e-6);
  EXPECT_NEAR(ci.g, 0.35f, 1e-6) << "Ci holds the last layer's input";

  // Without an input colour the layers still see the colour so far.
  g->Ci = nullptr;
  g->Co = KtColour{0.2f, 0.4f, 0.8f};
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_NEAR(g->Co.r, 0.525f, 1e-6);
  EXPECT_EQ(g->Ci, nullptr);
}

TEST_F(CompositeColours, OnlyLayersMayBeLayers) {
  KtShader *s = make("layered");
  KtShader *plain = layer(0, 0, 0, "test colour");
  const _data v = shader(plain);
  EXPECT_NE(KiShaderSetArg(s, "layer 1 shader", &v), 0u) << "a colour without capability 226";
  EXPECT_EQ(KiShaderSetArg(s, "base shader", &v), 0u);
}

TEST_F(CompositeColours, TheLayersAgreeOnTheTextureSpaceTheyNeed) {
  const struct {
    std::vector<KtNat32> words;
    KtNat32 expected;
  } cases[] = {{{}, 3}, {{1, 0, 2}, 2}, {{1, 2}, 3}, {{0, 0}, 0}, {{2, 2, 0}, 0}, {{1}, 1}};
  const char *names[] = {"layer 1 shader", "layer 2 shader", "layer 3 shader"};
  for (const auto &c : cases) {
    KtShader *s = make("layered");
    for (size_t i = 0; i < c.words.size(); ++i) {
      KtShader *l = layer(0, 0, 0);
      ASSERT_EQ(KsShaderSetFlags(l, 0, &c.words[i]), 0u);
      set(s, names[i], shader(l));
    }
    // The database's chained reset leaves the word the shader settles, also when
    // a later reset finds the instance up to date.
    for (int reset = 0; reset < 2; ++reset) {
      ASSERT_EQ(KiShaderReset(s), 0u);
      KtNat32 word = 99;
      ASSERT_EQ(KiShaderGetFlags(s, 0, &word), 0u);
      EXPECT_EQ(word, c.expected) << c.words.size() << " layers, reset " << reset;
    }
  }
}

TEST_F(CompositeColours, AnAssignmentThatLoopsBackIsRefusedAndTheOldValueStays) {
  KtShader *a = make("layered"), *b = make("layered"), *c = make("layered");
  KtShader *base = layer(0.5f, 0, 0, "test colour");
  set(a, "base shader", shader(base));
  const _data self = shader(a);
  EXPECT_NE(KiShaderSetArg(a, "base shader", &self), 0u) << "itself";
  _data held = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(a, "base shader", &held), 0u);
  EXPECT_EQ(held.value.ptr, base) << "the old value stays";

  // a -> b -> c; c -> a would close the chain.
  set(a, "base shader", shader(b));
  set(b, "base shader", shader(c));
  const _data back = shader(a);
  EXPECT_NE(KiShaderSetArg(c, "base shader", &back), 0u);
  ASSERT_EQ(KiShaderGetArg(c, "base shader", &held), 0u);
  EXPECT_EQ(held.value.ptr, nullptr);
  // Through a random image too.
  KtShader *r = make("wrapped random image");
  set(c, "base shader", shader(r));
  EXPECT_NE(KiShaderSetArg(r, "image 1 shader", &back), 0u);
  EXPECT_EQ(rgb(run(a, {0.25f, 0.5f, 1})), std::make_tuple(-1.0f, -1.0f, -1.0f)) << "no image: Co as it came";
}

TEST_F(CompositeColours, AnInstanceReenteredOnTheThreadShadesAsUnset) {
  // A loop stored behind the database's back (as an archive might): reset and shading end.
  KtShader *a = make("layered");
  KtShader *base = layer(0.5f, 0, 0, "test colour");
  set(a, "base shader", shader(base));
  ASSERT_EQ(KiShaderReset(a), 0u);
  KtShaderData *d = data_of(a);
  d->args[0].value.ptr = a;
  KtNat32 word = 0;
  KiShaderGetFlags(a, 4, &word);
  const KtNat32 unchained = word & ~KI_SHADER_FLAG_CHAIN_RESET;
  KsShaderSetFlags(a, 4, &unchained);  // the database's own chained reset would not end
  d->last_change++;
  ASSERT_EQ(KiShaderReset(a), 0u);
  ci = KtColour{0.25f, 0.5f, 1};
  g->Ci = &ci;
  EXPECT_EQ(KiShaderExecute(a), 0u);
  EXPECT_EQ(rgb(g->Co), std::make_tuple(0.25f, 0.5f, 1.0f));
  d->args[0].value.ptr = base;
}

// The instances running on a shading thread are noted by the thread's key: the first
// layered colour a helper thread runs registers no thread-exit destructor, which the
// C library ends the process for when it has no memory to register it.
TEST(LayeredLinks, AThreadNotesItsRunningInstancesWithoutAThreadExitRegistration) {
  int instance = 0;
  const int registered = kitest::thread_exit_registrations([&] {
    po::links::Running first(&instance);
    EXPECT_TRUE(first.entered());
    po::links::Running again(&instance);
    EXPECT_FALSE(again.entered()) << "a loop";
  });
  EXPECT_EQ(registered, 0);
}

/* ---- wrapped random image ---------------------------------------------------------------------- */

TEST_F(CompositeColours, TheSelectorPicksAnImageAndAMirroring) {
  KtShader *s = make("wrapped random image");
  KtShader *two = layer(0.2f, 0, 0, "test colour"), *four = layer(0.4f, 0, 0, "test colour");
  set(s, "image 2 shader", shader(two));
  set(s, "image 4 shader", shader(four));
  const struct {
    KtFloat selector;
    KtShader *image;
    KtFloat s_factor, t_factor;
  } cases[] = {{0.3f, two, -1, 1}, {0.99f, four, -1, -1}, {0.0f, two, 1, 1}, {0.6f, two, 1, -1}, {1.0f, two, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.selector);
    set(s, "selector", ki::data_float(c.selector));
    g->s = 0.25f;
    g->t = 0.75f;
    const KtColour out = run(s, {0, 0, 0});
    EXPECT_EQ(out.r, c.image == two ? 0.2f : 0.4f);
    EXPECT_EQ(g_seen_s, 0.25f * c.s_factor);
    EXPECT_EQ(g_seen_t, 0.75f * c.t_factor);
    EXPECT_EQ(std::make_tuple(g->s, g->t), std::make_tuple(0.25f, 0.75f)) << "only Co changes";
    _data count = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "variants count", &count), 0u);
    EXPECT_EQ(count.value.nat32, 8u);
  }
}

TEST_F(CompositeColours, WithoutImagesTheColourStaysAndNoVariantsAreCounted) {
  KtShader *s = make("wrapped random image");
  set(s, "variants count", ki::data_nat32(12));
  ci = KtColour{0, 0, 0};
  g->Ci = &ci;
  ASSERT_EQ(KiShaderReset(s), 0u);
  g->Co = KtColour{0.1f, 0.2f, 0.3f};
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_EQ(rgb(g->Co), std::make_tuple(0.1f, 0.2f, 0.3f));
  _data count = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(s, "variants count", &count), 0u);
  EXPECT_EQ(count.value.nat32, 0u);
}

}  // namespace
