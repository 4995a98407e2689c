/*
 * Brings up the kernel with the shader modules a lite test needs, and gives the tests helpers that
 * make shaders, images and argument values. The constructor starts the system twice: once with the
 * memory module alone, after which the diagnostic capture is made, and again once the other
 * modules are installed, keeping that second status. Shaders and images made through the fixture
 * are recorded in lists that the teardown destroys, so a test that destroys one itself must also
 * take it off its list.
 */
#include "lt_test.h"

#include <cstring>

#include "ki_string.h"
#include "kidrvtga.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishslte.h"
#include "kiview.h"

namespace lttest {

Kernel::Kernel(bool with_interfaces) {
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  capture = std::make_unique<kitest::DiagnosticCapture>();
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryDriverTga);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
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
  // Copied row by row because row_offset, the image's own step between rows, need not equal the 3
  // * width bytes of a picture row.
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(base + static_cast<size_t>(y) * image->row_offset, picture.row(y),
                static_cast<size_t>(picture.width) * 3);
  if (name) image->file_name = KsStringNew(name);
  images.push_back(image);
  return image;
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
