/*
 * Gives the post-process tests a running kernel with a stub display, screen buffers filled from a
 * function, rings of shader references, shaders registered at run time and a recorder of progress
 * reports. Kernel's constructor zeroes the interrupt status and the row count that the driver
 * callbacks share with the tests, so a test changes them after construction. PostTest notes the
 * buffers and shaders it hands out and destroys them in TearDown. The progress recorder writes to
 * file-wide vectors behind one mutex, because its callback is a plain function with no object to
 * write to.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ki_progress.h"
#include "ki_shader_frame.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiview.h"
#include "kixform.h"
#include "pp_test.h"

namespace pptest {

// Whatever a test stores here becomes the status of the driver's interrupt check; 0 means carry
// on.
std::atomic<KtNat32> g_interrupt{0};
std::atomic<int> g_rows{0};

namespace {

// A display driver that takes rows and text and answers the interrupt check.
KtStatus quiet(void) { return 0; }
KtStatus check_interrupt(void) { return g_interrupt.load(); }
KtStatus text(const char *) { return 0; }
KtStatus image_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
// Counts the row and drops its pixels, so a test can see that output reached the display without
// holding a picture.
KtStatus row(KtInt32, const void *) {
  ++g_rows;
  return 0;
}
// Answers only a GET that supplies a place for the answer. An unknown id nulls that word before
// the refusal, so the caller is not left with an old function pointer.
KtStatus driver_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(quiet); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(row); return 0;
    case KI_CALLBACK_DRIVER_TEXT_OUTPUT: *word = ki::as_func(text); return 0;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(check_interrupt); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
}  // namespace

KtStatus display_entry(KtNat32 query, _data *a) {
  // Set before the switch, so a query not handled below returns 0 with an empty answer instead of
  // the caller's old contents.
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("post display"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(driver_call_back));
    default: return 0;
  }
}

// Memory and driver modules go in before the first system start, the rest before the second. The
// statuses are ORed into start, so a failure bit from any of these steps survives to the fixture's
// check in SetUp.
Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  start = KiSystemStart();
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryColourUtilities);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryPostprocess);
  start |= KiSystemStart();
  g_interrupt = 0;
  g_rows = 0;
  display = KiDriverCreate(display_entry);
  start |= display ? KiDriverSet(display) : KI_STATUS_FAIL;
  // The module reads the driver's interrupt check at its update.
  start |= KsModuleUpdate("kishpost");
}

Kernel::~Kernel() {
  if (display) KiDriverDestroy(display);
}

// The list and the current buffer are unset first; destroying the shaders and buffers before that
// would leave the kernel pointing at dead objects.
void PostTest::TearDown() {
  KiPostprocessListSet(nullptr);
  KiScreenBufferSet(nullptr);
  for (KtShader *s : shaders) KiShaderDestroy(s);
  for (_KtScreenBuffer *b : buffers) KiScreenBufferDestroy(b);
}

_KtScreenBuffer *PostTest::current(KtNat32 width, KtNat32 height, const std::function<KtColour(KtNat32, KtNat32)> &f,
                                   KtScreenBufferVal planes) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {width, height};
  _data v = ki::data_ptr(size);
  EXPECT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  EXPECT_EQ(KiScreenBufferAllocateData(sb, planes), 0u);
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x) {
      _data c = ki::data_none();
      c.type = KI_TYPE_COLOUR;
      c.value.colour = f(x, y);
      EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &c), 0u);
    }
  EXPECT_EQ(KiScreenBufferSet(sb), 0u);
  // The fixture owns the buffer from here on. A later call makes another one current, while this
  // one stays readable until TearDown.
  buffers.push_back(sb);
  return sb;
}

KtShader *PostTest::make(KtNat32 class_id, const char *name) {
  KtShader *s = KiShaderCreate(class_id, name);
  EXPECT_NE(s, nullptr) << name;
  // A failed creation is reported and returned as null but not stored, so TearDown destroys real
  // shaders only.
  if (s) shaders.push_back(s);
  return s;
}

// Builds a circular list and returns its last node, whose next is the first. For {a, b}: a points
// to itself, then b takes a's next and a points to b, so the result is b with b->next == a. No
// members give null. The links are addresses of elements of nodes, so that container must not move
// them as it grows.
KtShaderReference PostTest::list(const std::vector<KtShader *> &members) {
  KtShaderReference l = nullptr;
  for (KtShader *s : members) {
    KtShaderReference node = &nodes.emplace_back();
    node->datum = s;
    if (!l) {
      node->next = node;
    } else {
      node->next = l->next;
      l->next = node;
    }
    l = node;
  }
  return l;
}

KtStatus define(KtNat32 class_id, const char *name, KtInt32 mode, MainEntry main, DataEntry uniforms,
                std::vector<const char *> globals) {
  using namespace ki::shframe;
  // Static, so the names outlive the call. When the outer vector grows it moves the inner ones,
  // and a moved vector keeps its heap array, so the addresses of earlier entries stay good.
  static std::vector<std::vector<const char *>> kept;
  kept.push_back(std::move(globals));
  Shader sh{.name = name, .class_id = class_id, .version = 0x05060300u};
  sh.globals = kept.back();
  // The mode goes in twice, as flag word 3 and as sh.mode; the two must agree.
  sh.flags = {0, 0, 4, static_cast<KtNat32>(mode), 0, 0, 0, 0, 0};
  sh.mode = mode;
  sh.roles.preview = sh.roles.full = main;
  sh.roles.uniforms = uniforms;
  return register_shader(sh);
}

void write_ppm(_KtScreenBuffer *sb, KtNat32 w, KtNat32 h, const std::string &path, double gamma) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fprintf(f, "P6\n%u %u\n255\n", w, h);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const KtColour c = pixel(sb, x, y);
      // Negative channels become 0 first, since pow of a negative base with a fractional exponent
      // is not a number. With gamma 2, 0.25 is written as 0.5.
      for (KtFloat v : {c.r, c.g, c.b})
        std::fputc(KsColourFloatToNat8(static_cast<KtFloat>(std::pow(std::max(v, 0.0f), 1.0 / gamma))), f);
    }
  std::fclose(f);
}

// Row by row, so pixel (x, y) is at index y * width + x.
std::vector<KtColour> pixels(_KtScreenBuffer *sb) {
  _data w = ki::data_none(), h = ki::data_none();
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
  KiScreenBufferGetControl(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
  std::vector<KtColour> out;
  for (KtNat32 y = 0; y < h.value.nat32; ++y)
    for (KtNat32 x = 0; x < w.value.nat32; ++x) out.push_back(pixel(sb, x, y));
  return out;
}

KtColour pixel(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
  _data c = ki::data_none();
  EXPECT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &c), 0u);
  return c.value.colour;
}

namespace {
std::mutex g_lock;
std::vector<KtNat32> g_codes;
std::vector<std::string> g_names;
KtStatus record(KtNat32 id, _data *value) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The module sits above the low 16 bits and the event in the lowest byte: 0x440403 splits into
  // module 0x44 and event 0x03.
  if ((id >> 16) != KI_MODULE_POSTPROCESS) return 0;
  g_codes.push_back(id);
  if ((id & 0xFF) == KI_POSTPROCESS_EVENT_SHADER_BEGIN && value && value->type == KI_TYPE_STRING)
    g_names.emplace_back(value->value.string);
  return 0;
}
}  // namespace

// The vectors are shared by all captures, so keep one alive at a time: a second would empty the
// first's records, and its destructor would remove the callback for both.
ProgressCapture::ProgressCapture() {
  g_codes.clear();
  g_names.clear();
  // Every event byte of the module passes.
  _data mask = ki::data_bits(0xFEu);
  KiProgressControlSet(KI_MODULE_POSTPROCESS, KI_PROGRESS_MASK, &mask);
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record));
}
ProgressCapture::~ProgressCapture() { KsCallBackSet(KI_CB_PROGRESS, nullptr); }
std::vector<KtNat32> ProgressCapture::codes() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_codes;
}
std::vector<std::string> ProgressCapture::names() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_names;
}

KtStatus set_control(KtNat32 id, _data value) { return KiControlSet(id, &value); }
_data get_control(KtNat32 id) {
  _data v = ki::data_none();
  KiControlGet(id, &v);
  return v;
}

}  // namespace pptest
