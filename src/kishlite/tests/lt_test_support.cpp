#include "lt_test.h"

#include <cmath>
#include <cstring>

#include "ki_string.h"
#include "ki_antialias.h"
#include "ki_pipeline.h"
#include "kidrvtga.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace lttest {

Kernel::Kernel(bool with_interfaces) {
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  capture = std::make_unique<kitest::DiagnosticCapture>();
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryDriverTga);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  if (with_interfaces) KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntrySuperLiteShaders);
  KiInstallModule(KiEntryLiteShaders);
  start_status = KiSystemStart();
}

Kernel::~Kernel() { capture.reset(); }

void Lite::TearDown() {
  for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
  for (KtImage *i : images) KiImageDestroy(i);
}

KtShader *Lite::make(KtNat32 class_id, const char *name) {
  KtShader *s = KiShaderCreate(class_id, name);
  EXPECT_NE(s, nullptr) << name;
  if (s) made.push_back(s);
  return s;
}

KtImage *Lite::image_of(const kitest::Picture &picture, const char *name) {
  KtImage *image = KiImageCreate();
  EXPECT_NE(image, nullptr);
  if (!image) return nullptr;
  image->width = picture.width;
  image->height = picture.height;
  image->depth = 24;
  EXPECT_EQ(KiImageAllocateData(image), 0u);
  auto *base = static_cast<unsigned char *>(image->data);
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(base + static_cast<size_t>(y) * image->row_offset, picture.row(y),
                static_cast<size_t>(picture.width) * 3);
  if (name) image->file_name = KsStringNew(name);
  images.push_back(image);
  return image;
}

Seen g_seen;

namespace {
KtStatus record_footprint(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  Seen &seen = g_seen;
  ++seen.queries;
  seen.s = g->s, seen.t = g->t, seen.ds = g->ds, seen.dt = g->dt, seen.modI = g->modI;
  seen.pw = *g->Pw, seen.n = *g->N, seen.ng = g->Ng, seen.dpds = *g->dPds, seen.dpdt = *g->dPdt;
  seen.record_storage = g->dPds == &g->dPds_storage || g->dPdt == &g->dPdt_storage || g->N == &g->N_storage ||
                        g->Pw == &g->Pw_storage;
  static KtSTRect square;
  square = KtSTRect{g->s - 0.001f, g->s + 0.001f, g->t - 0.001f, g->t + 0.001f};
  *count = 1;
  *rectangles = &square;
  return 0;
}
}  // namespace

EyeSample::EyeSample() {
  KiShadingInitialiseImage(kAreaSampling);
  ctx_ = KiAAContextCreate();
  ctx_->enabled = 1;
  ctx_->find_decomposed_st_area = record_footprint;
  saved_ = KiAAContextGetShadingContext(KI_AA_INDEX_EYE);
  KiAAContextSetShadingContext(ctx_, KI_AA_INDEX_EYE);
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size_);
  g_seen = Seen{};
}

EyeSample::~EyeSample() {
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, size_);
  KiAAContextSetShadingContext(saved_, KI_AA_INDEX_EYE);
  KiAAContextDestroy(ctx_);
  KiShadingTerminateImage();
}

kitest::Picture positional(int width, int height) {
  kitest::Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char *q = p.rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
      q[0] = static_cast<unsigned char>(x & 0xFF);
      q[1] = static_cast<unsigned char>(y & 0xFF);
      q[2] = static_cast<unsigned char>((x >> 8) | ((y >> 8) << 4));
    }
  return p;
}
Texel texel_of(const KtColour &c) {
  const long r = std::lround(c.r * 255), g = std::lround(c.g * 255), b = std::lround(c.b * 255);
  return {r + 256 * (b & 15), g + 256 * (b >> 4)};
}
std::string Lite::tga_file(const kitest::Picture &picture) {
  files.push_back(std::make_unique<kitest::TempFile>("picture.tga"));
  kitest::write_tga(files.back()->path(), picture);
  return files.back()->path();
}

KtShader *Lite::with_picture(KtNat32 class_id, const char *name, KtImage *image, const char *file) {
  KtShader *s = make(class_id, name);
  if (!s) return nullptr;
  if (image) set(s, "image", ki::data_ptr(image));
  if (file) set(s, "file name", ki::data_string(file));
  EXPECT_EQ(KiShaderReset(s), 0u);
  return s;
}

_data typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

void set(KtShader *s, const char *name, const _data &v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }

}  // namespace lttest
