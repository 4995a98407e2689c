#include "shading_test.h"

#include "core/si_core.h"
#include "ki_param.h"
#include "kipoly.h"
#include <cstring>
#include "ki_string.h"
#include "kidriver.h"
#include "kiitface.h"
#include "kiview.h"
#include "kixform.h"

namespace shadetest {

int g_plain_runs = 0;

// The memory module is installed and started alone, then the chosen modules are installed and a
// second start covers them. start_status ORs both results, so a failure of either start shows.
Kernel::Kernel(Modules m) {
  KiInstallModule(KiEntryMemory);
  start_status |= KiSystemStart();
  if (m.images) {
    KiInstallModule(KiEntryDriver);
  }
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  if (m.polygons) KiInstallModule(KiEntryPolygons);
  if (m.transform) KiInstallModule(KiEntryTransforms);
  if (m.view) {
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
  }
  if (m.shading) KiInstallModule(KiEntryShader);
  start_status |= KiSystemStart();
}

namespace {
KtStatus uniforms(void *) { return 0; }
}  // namespace

// The entry calls name no prototype, so they belong between the create and the commit of the one
// being built. Statuses are ORed into s and handed to the commit, so an earlier failure reaches it
// instead of being lost. Without args the parameter collection stays null.
bool define(KtNat32 class_id, const char *name, ShadeFunc shade, const std::vector<Arg> &args,
            const std::vector<Entry> &entries) {
  // Raised before each parameter is made: the first gets 50001, and later prototypes go on from
  // there instead of reusing ids.
  static KtNat32 uid = 50000;
  constexpr KtNat32 kVersion = 0x07000000u;
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), kVersion);
  KiHistoryAddElement(names, r);
  KtCollection *params = nullptr;
  if (!args.empty()) {
    params = KiCollectionCreate("stand-in parameters");
    for (const Arg &a : args) {
      KtParamDef *d = nullptr;
      EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, a.value.type, 0, a.name, &a.value, kVersion, ++uid, &d), 0u)
          << a.name;
      KiCollectionAddElement(params, d);
    }
  }
  KtStatus s = KiShaderPrototypeCreate(class_id, names, params, nullptr, nullptr);
  _data u = ki::data_func(uniforms);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  if (shade) {
    _data f = ki::data_func(shade);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  }
  for (const Entry &e : entries) {
    _data f = ki::data_func(e.function);
    s |= KiShaderSetEntry(e.code, &f);
  }
  return KiShaderPrototypeCommit(s) == 0;
}

namespace {

KtStatus plain(KtShaderProto *, void *globals, void *data) {
  ++g_plain_runs;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (g && d && d->arg_count > 0) g->Co = d->args[0].value.colour;
  return 0;
}

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

_data float_value(float f) { return ki::data_float(f); }

struct WorkerRun {
  const std::function<void()> *body;
  KtStatus copy_status;
};

// The body runs between the copy and the destroy, and it runs even when the copy failed; the
// caller of on_worker learns of that from copy_status.
void worker(void *argument) {
  auto *run = static_cast<WorkerRun *>(argument);
  run->copy_status = KiContextCopy();
  (*run->body)();
  KiContextDestroy();
}

}  // namespace

KtStatus half_transparency(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->alpha = 0.5f;
  g->To = KtColour{0.6f, 0.6f, 0.6f};
  return 0;
}

void define_default_shaders() {
  g_plain_runs = 0;
  EXPECT_TRUE(define(KI_SHADER_CLASS_COLOUR, "plain", plain, {{"colour", colour_value(0.25f, 0.5f, 0.75f)}}));
  EXPECT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "matte", nothing,
                     {{"reflectance kd", float_value(0.8f)}, {"reflectance kt", float_value(0.0f)}}));
  EXPECT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "none", nothing));
  EXPECT_TRUE(define(KI_SHADER_CLASS_DISPLACEMENT, "none", nothing));
}

Quad make_quad(bool texcoords, bool two_sided, KtMaterial *material) {
  static const float kWorld[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  static const float kNormals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
  static const float kTexcoords[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
  const _data values[3] = {ki::data_ptr(kWorld), ki::data_ptr(kNormals), ki::data_ptr(kTexcoords)};
  Quad q;
  q.prim = KiPrimitiveCreatePolygon(4, texcoords ? 3 : 2, codes, values);
  EXPECT_NE(q.prim, nullptr);
  if (!q.prim) return q;
  KiPrimitiveSetTag(q.prim, KiPrimitiveTagGenerate());
  KiPrimitiveSetSidedness(q.prim, two_sided ? 1 : 0);
  if (material) KiPrimitiveSetMaterial(q.prim, material);
  _data v = ki::data_none();
  KiPrimitiveGetProperty(q.prim, KI_PRIM_PROPERTY_POLYS, &v);
  q.poly = *static_cast<KtPolygon **>(v.value.ptr);
  KiPrimitiveGetProperty(q.prim, KI_PRIM_PROPERTY_VERTS, &v);
  KtVert *first = *static_cast<KtVert **>(v.value.ptr);
  // The link to the next vertex is found by its byte offset in this primitive's vertex contents
  // and copied from the raw bytes. The walk ends at a null link or back at the first vertex, so a
  // ring of four gives four entries; the bound of 8 stops a chain that never closes.
  const KtInt32 next = KiContentsFindOffset(q.prim->contents, KI_VERT_PROPERTY_NEXT);
  KtVert *at = first;
  do {
    q.vertices.push_back(at);
    std::memcpy(&at, reinterpret_cast<char *>(at) + next, sizeof at);
  } while (at && at != first && q.vertices.size() < 8);
  return q;
}

namespace {

// The one log that follows events now (call-backs are not told their handler).
EventLog *g_log = nullptr;
std::mutex g_event_lock;

// Both vectors grow together under the lock, so entry i of each describes the same event even when
// several threads raise events. Without a live log the event is dropped.
KtStatus record_event(void *, KtNat32 id, void *) {
  std::lock_guard<std::mutex> hold(g_event_lock);
  if (g_log) {
    g_log->ids.push_back(id);
    g_log->threads.push_back(std::this_thread::get_id());
  }
  return 0;
}

}  // namespace

EventLog::EventLog(std::initializer_list<KtNat32> follow) {
  handler = KiEventHandlerCreate();
  EXPECT_NE(handler, nullptr);
  for (KtNat32 id : follow) KiEventHandlerCallBackSet(handler, id, record_event);
  EXPECT_EQ(KiEventHandlerRegister(handler), 0u);
  g_log = this;
}

EventLog::~EventLog() {
  // Cleared before the handler is unregistered, so an event raised during the teardown is not
  // written to the dying log.
  g_log = nullptr;
  KiEventHandlerUnregister(handler);
  KiEventHandlerDestroy(handler);
}

int EventLog::count(KtNat32 id) const {
  std::lock_guard<std::mutex> hold(g_event_lock);
  int n = 0;
  for (KtNat32 i : ids) n += i == id;
  return n;
}

// A copy that makes three allocations must fail for n = 1, 2 and 3; at n = 4 nothing is injected,
// the copy must succeed and 4 is returned. A result of 1000 means that every attempt had a failure
// injected.
std::uint64_t copy_under_allocation_failures(SiContext *source) {
  std::uint64_t n = 1;
  for (; n < 1000; ++n) {
    bool injected = false;
    KtStatus s = 0;
    std::thread worker([&] {
      void *copy = nullptr;
      ki::fault::arm(ki::fault::Site::allocate, n);
      s = ks_si_contx_copy(source, &copy);
      // Read before the disarm, and the disarm comes before the delete, so only the copy itself
      // runs with the fault armed.
      injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
      ki::fault::disarm(ki::fault::Site::allocate);
      ks_si_contx_delete(copy);
    });
    worker.join();
    if (!injected) {
      EXPECT_EQ(s, 0u) << n;
      break;
    }
    EXPECT_TRUE(KI_FAILED(s)) << n;
  }
  return n;
}

KtStatus on_worker(const std::function<void()> &body) {
  WorkerRun run{&body, KI_STATUS_FAIL};
  KtThread t = KiThreadCreate(worker, &run, nullptr);
  EXPECT_NE(t, nullptr);
  if (!t) return KI_STATUS_FAIL;
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  return run.copy_status;
}

}  // namespace shadetest
