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
#include "pp_test.h"

namespace pptest {

Kernel::Kernel() {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  start = KiSystemStart();
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryColourUtilities);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryPostprocess);
  start |= KiSystemStart();
}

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
  buffers.push_back(sb);
  return sb;
}

KtShader *PostTest::make(KtNat32 class_id, const char *name) {
  KtShader *s = KiShaderCreate(class_id, name);
  EXPECT_NE(s, nullptr) << name;
  if (s) shaders.push_back(s);
  return s;
}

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
  static std::vector<std::vector<const char *>> kept;
  kept.push_back(std::move(globals));
  Shader sh{.name = name, .class_id = class_id, .version = 0x05060300u};
  sh.globals = kept.back();
  sh.flags = {0, 0, 4, static_cast<KtNat32>(mode), 0, 0, 0, 0, 0};
  sh.mode = mode;
  sh.roles.preview = sh.roles.full = main;
  sh.roles.uniforms = uniforms;
  return register_shader(sh);
}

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
  if ((id >> 16) != KI_MODULE_POSTPROCESS) return 0;
  g_codes.push_back(id);
  if ((id & 0xFF) == KI_POSTPROCESS_EVENT_SHADER_BEGIN && value && value->type == KI_TYPE_STRING)
    g_names.emplace_back(value->value.string);
  return 0;
}
}  // namespace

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
