// The colour displacements: the pixel factors they take from the view, the texel
// steps over a wrapped image, and the normal the brightness of the colour bends.

#include <cmath>
#include <vector>

#include "ki_image.h"
#include "kidriver.h"
#include "kixform.h"
#include "sl_test.h"

namespace {

// A view module that answers the current view's resolution, extent and projection.
KtNat32 g_width = 800, g_height = 600;
// The fake view hands out the addresses of this and of the projection, so a test changes the view
// by assigning to them and resetting the shader. SetUp() restores the values before each test.
KtFloat g_extent = 0.8f;
KtInt32 g_projection = 2;
// Only its address matters: it gives the fake view a current view that is not null.
int g_view = 0;
void *view_get() { return &g_view; }
KtStatus view_resolution(void *, KtNat32 *w, KtNat32 *h, KtDouble *aspect) {
  *w = g_width, *h = g_height;
  if (aspect) *aspect = 1;
  return 0;
}
// Answers two parameter ids with pointers into the globals above. For another id it returns 0x12
// and leaves the value as none.
KtStatus view_parameter(void *, KtNat32 id, _data *v) {
  *v = ki::data_none();
  if (id == 24) *v = ki::data_ptr(&g_extent);
  else if (id == 11) *v = ki::data_ptr(&g_projection);
  else return 0x12;
  return 0;
}

// Starts the memory module alone first and the others in a second start. Without the fake view
// nothing answers the requests for the current view, which is the case that
// DisplacementWithoutView needs.
struct DisplacementLibrary : kitest::KernelUp {
  explicit DisplacementLibrary(bool with_view) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    if (with_view) {
      auto &view = kitest::make_fake(9, "kiview");
      view.callbacks = {{0x9043Au, ki::as_func(view_get)}, {0x9041Du, ki::as_func(view_resolution)},
                        {0x90402u, ki::as_func(view_parameter)}};
      KiInstallModule(view.entry());
    }
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    // Kept for SetUp() to judge, since a fatal assertion cannot be used in a constructor.
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class Displacement : public ::testing::Test {
 protected:
  explicit Displacement(bool with_view = true) : lib(with_view) {}
  DisplacementLibrary lib;
  // Members are initialised in the order of their declaration, so lib has to stay above this line:
  // the system must be running before the globals are asked for.
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtPoint P{}, Pw{};
  KtVector N{0, 0, 1}, dPds{1, 0, 0}, dPdt{0, 1, 0};
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    g_width = 800, g_height = 600, g_extent = 0.8f, g_projection = 2;
    // The globals point into the fixture, so a shader that writes through them changes these
    // members, and bump() can read the bent normal straight from N.
    g->P = &P;
    g->Pw = &Pw;
    g->N = &N;
    g->dPds = &dPds;
    g->dPdt = &dPdt;
    g->ds = g->dt = 0.01f;
    g->modI = 1e20f;
  }
  void TearDown() override {
    // Newest first, so a displacement goes before the colour shader it refers to. The images
    // follow last, because the image shaders hold pointers to them.
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
    for (KtImage *i : images) {
      KiImageDeallocateData(i);
      KiImageDestroy(i);
    }
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    // A failed creation is not recorded, so TearDown() never meets a null shader.
    if (s) made.push_back(s);
    return s;
  }
  // A 512 by 256 picture whose grey level rises by one step per column.
  KtShader *wrapped_gradient(KtFloat aspect) {
    KtImage *image = KiImageCreate();
    image->width = 512, image->height = 256, image->depth = 24;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    auto *base = static_cast<unsigned char *>(image->data);
    // The low byte of the column is the grey level, so it climbs from 0 to 255 over columns 0 to
    // 255 and starts again at 0 in column 256. All rows are alike, which means no change along t.
    // Rows are addressed through row_offset and not through 3 * width.
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 512; ++x)
        for (int c = 0; c < 3; ++c) base[static_cast<size_t>(y) * image->row_offset + 3 * x + c] = static_cast<unsigned char>(x & 255);
    images.push_back(image);
    KtShader *colour = make(KI_SHADER_CLASS_COLOUR, "wrapped image");
    const _data v = ki::data_ptr(image), a = ki::data_float(aspect);
    EXPECT_EQ(KiShaderSetArg(colour, "image", &v), 0u);
    EXPECT_EQ(KiShaderSetArg(colour, "aspect ratio", &a), 0u);
    return colour;
  }
  KtShader *displacement(KtShader *colour, KtFloat amplitude, bool view_dependent = false) {
    KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
    _data c = ki::data_ptr(colour);
    // The helper tags the value as a plain pointer, but this argument takes a shader, so the tag
    // is replaced.
    c.type = KI_TYPE_SHADER;
    const _data a = ki::data_float(amplitude), v = ki::data_bool(view_dependent ? 1 : 0);
    EXPECT_EQ(KiShaderSetArg(s, "colour shader", &c), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "amplitude", &a), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "view dependent sampling", &v), 0u);
    // The reset comes after all arguments are set, because the uniforms that the tests read are
    // worked out from them. Only the failure bit counts; other status bits are accepted.
    EXPECT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    return s;
  }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  // The displacement's own shading function at (s, t); N starts along z.
  KtVector bump(KtShader *s, KtFloat sc, KtFloat tc) {
    // The shading function bends N in place, so it is set anew for each call. Otherwise a second
    // displacement would start from the result of the first.
    N = KtVector{0, 0, 1};
    g->s = sc, g->t = tc;
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &f), 0u);
    reinterpret_cast<KtShaderExecuteFunc>(f.value.func)(KiShaderGetShaderPrototype(s), g, KiShaderGetData(s));
    EXPECT_FLOAT_EQ(g->s, sc) << "s restored";
    EXPECT_FLOAT_EQ(g->t, tc) << "t restored";
    return N;
  }
};

TEST_F(Displacement, ViewFactorsFollowTheProjection) {
  KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, "link to colour");
  ASSERT_EQ(KiShaderReset(s), 0u);
  // 0.001 is the extent 0.8 over the width 800. With projection 1 below the extent is divided by
  // the height instead: 3 / 600 * 1.4 gives 0.007.
  EXPECT_FLOAT_EQ(data(s)->uniforms[1].value.flt, static_cast<KtFloat>(std::tan(0.001) * 1.8));
  EXPECT_EQ(data(s)->uniforms[2].value.enumeration, 0u);
  EXPECT_EQ(data(s)->uniforms[3].value.boolean, 1u);
  g_projection = 1, g_extent = 3;
  ASSERT_EQ(KiShaderReset(s), 0u);  // never up to date: the view is read again
  EXPECT_FLOAT_EQ(data(s)->uniforms[1].value.flt, 3.0f / 600 * 1.4f);
  EXPECT_EQ(data(s)->uniforms[2].value.enumeration, 1u);
  g_projection = 7;
  ASSERT_EQ(KiShaderReset(s), 0u);
  // A projection that is not recognised falls back to the factor 1, yet uniform 3 stays set
  // because the view did answer. Without any view the factor is also 1, but that uniform is 0.
  EXPECT_FLOAT_EQ(data(s)->uniforms[1].value.flt, 1.0f);
  EXPECT_EQ(data(s)->uniforms[3].value.boolean, 1u);
}

TEST_F(Displacement, AWrappedImageGivesItsTexelSteps) {
  KtShader *s = displacement(wrapped_gradient(2), 0.5f);
  EXPECT_EQ(data(s)->uniforms[1].value.boolean, 1u) << "through texture coordinates";
  EXPECT_EQ(data(s)->uniforms[2].value.boolean, 1u) << "texel steps known";
  EXPECT_FLOAT_EQ(data(s)->uniforms[3].value.flt, 0.5f) << "amplitude x scale";
  // The step along s is the aspect ratio over the width, since the picture spans s from 0 to 2. 2
  // / 512 and 1 / 256 are the same number, so here a texel is square in texture space.
  EXPECT_FLOAT_EQ(data(s)->uniforms[4].value.flt, 2.0f / 512);
  EXPECT_FLOAT_EQ(data(s)->uniforms[5].value.flt, 1.0f / 256);
}

TEST_F(Displacement, TheBrightnessBendsTheNormal) {
  KtShader *colour = wrapped_gradient(2);
  // The half puts s in the middle of the column: 2 * 100.5 / 512 is about 0.3926. Column 100 is
  // far from the drop from 255 to 0 at column 256, where the slope would change its sign.
  const KtFloat s = 2 * 100.5f / 512, t = 0.3f;  // column 100 of the picture
  // Rising brightness along s tilts the normal back against s; a negative amplitude
  // turns the bump into a dent, and 0 leaves the normal.
  const KtVector up = bump(displacement(colour, 10), s, t);
  EXPECT_LT(up.x, -0.01f);
  EXPECT_NEAR(up.y, 0, 1e-6f) << "no change along t";
  EXPECT_NEAR(up.x * up.x + up.y * up.y + up.z * up.z, 1, 1e-5f);
  const KtVector down = bump(displacement(colour, -10), s, t);
  EXPECT_NEAR(down.x, -up.x, 1e-6f);
  const KtVector flat = bump(displacement(colour, 0), s, t);
  EXPECT_NEAR(flat.x, 0, 1e-7f);
  EXPECT_NEAR(flat.z, 1, 1e-7f);
  EXPECT_FLOAT_EQ(P.x, 0) << "P restored";
}

TEST_F(Displacement, AUniformColourLeavesTheNormal) {
  KtShader *plain = make(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader *s = displacement(plain, 10, true);
  EXPECT_EQ(data(s)->uniforms[1].value.boolean, 0u) << "the surface path";
  // Already of length 1, since 0.36 + 0.64 is 1, so normalising cannot alter it. The function is
  // called directly because bump() would replace this tilted normal with the z axis.
  N = KtVector{0, 0.6f, 0.8f};
  g->s = 0.2f;
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &f), 0u);
  reinterpret_cast<KtShaderExecuteFunc>(f.value.func)(KiShaderGetShaderPrototype(s), g, KiShaderGetData(s));
  EXPECT_NEAR(N.x, 0, 1e-6f);
  EXPECT_NEAR(N.y, 0.6f, 1e-6f);
  EXPECT_NEAR(N.z, 0.8f, 1e-6f);
  // No colour shader: nothing changes.
  KtShader *none = make(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  ASSERT_EQ(KiShaderReset(none) & KI_STATUS_FAIL, 0u);
  // A length of 2 on purpose: if it survives, the function left the normal alone and did not even
  // normalise it.
  N = KtVector{0, 0, 2};
  ASSERT_EQ(KiShaderGetEntry(none, KI_SHADER_ENTRY_PREVIEW, &f), 0u);
  reinterpret_cast<KtShaderExecuteFunc>(f.value.func)(KiShaderGetShaderPrototype(none), g, KiShaderGetData(none));
  EXPECT_EQ(N.z, 2.0f);
}

class DisplacementWithoutView : public Displacement {
 protected:
  DisplacementWithoutView() : Displacement(false) {}
};

TEST_F(DisplacementWithoutView, AnUnknownViewGivesFactorOne) {
  KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, "link to colour");
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(data(s)->uniforms[1].value.flt, 1.0f);
  EXPECT_EQ(data(s)->uniforms[3].value.boolean, 0u);
}

}  // namespace
