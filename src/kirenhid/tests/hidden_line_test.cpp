// The hidden-line module over small scenes in an 8 x 8 orthographic view seen down
// -z: its entry and controls, the call sequence a recording driver sees, progress,
// interrupts, and what is visible, hidden, cut and dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_progress.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "ki_shader_instance.h"
#include "kimemman.h"
#include "hl_internal.h"
#include "kirenhid.h"
#include "kiview.h"
#include "ki_diag_capture.h"
#include "renderer_test_support.h"

namespace {

struct Line {
  KtNat32 flags;
  KtNat32 type;
  float x0, y0, z0, x1, y1, z1;  // divided screen points
  bool framed;
  bool parametric = false;
  float s0 = 0, t0 = 0, s1 = 0, t1 = 0;  // the ends' parametric coordinates, when sent
};

struct Recorder {
  std::vector<std::string> calls;
  std::vector<Line> lines;
  std::vector<KtNat32> flag_calls;
  std::vector<std::pair<KtNat32, double>> progress;
  KtNat32 flags = 0;
  bool in_prim = false;
  int polls = 0;
  int interrupt_after = -1;  // "interrupted" from this poll on
  int refuse_line = -1;      // the driver refuses this line (counted from 0)
  std::vector<std::pair<KtInt32, KtInt32>> hl_offsets;  // of each primitive shown: polygon and edge record
};
Recorder g_rec;

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  g_rec.calls.push_back(rendertest::begin_call(x0, x1, y0, y1));
  return 0;
}
KtStatus image_end() {
  g_rec.calls.push_back("end");
  return 0;
}
KtStatus image_type(KtInt32 t) {
  g_rec.calls.push_back("type " + std::to_string(t));
  return 0;
}
KtStatus prim_begin(KtInt32 a) {
  g_rec.in_prim = true;
  g_rec.calls.push_back("prim-begin " + std::to_string(a));
  return 0;
}
KtStatus prim_end() {
  g_rec.in_prim = false;
  g_rec.calls.push_back("prim-end");
  return 0;
}
KtStatus edge_flag(KtNat32 f) {
  g_rec.flags = f;
  g_rec.flag_calls.push_back(f);
  g_rec.calls.push_back("flag");
  return 0;
}
KtStatus primitive(KtBitfield type, KtInt32 count, const KtImagePrimitivePoints *points) {
  EXPECT_EQ(count, 2);
  g_rec.calls.push_back("line");
  Line l{g_rec.flags, type, 0, 0, 0, 0, 0, 0, g_rec.in_prim};
  if ((type & 0xFu) == KI_IMAGE_PRIM_SCREEN_POINTS) {
    const KtHPoint &a = *points->screen[0], &b = *points->screen[1];
    l.x0 = a.x / a.w, l.y0 = a.y / a.w, l.z0 = a.z / a.w;
    l.x1 = b.x / b.w, l.y1 = b.y / b.w, l.z1 = b.z / b.w;
  } else {
    const auto *rec = reinterpret_cast<const KtHlImagePrimitive *>(points);
    l.x0 = rec->world[0][0], l.y0 = rec->world[0][1], l.z0 = rec->world[0][2];
    l.x1 = rec->world[1][0], l.y1 = rec->world[1][1], l.z1 = rec->world[1][2];
    EXPECT_EQ(rec->world[0][3], 1.0f);
  }
  if (type & KI_HL_PRIM_PARAMETRIC) {
    const auto *rec = reinterpret_cast<const KtHlImagePrimitive *>(points);
    l.parametric = true;
    l.s0 = rec->parametric[0][0], l.t0 = rec->parametric[0][1];
    l.s1 = rec->parametric[1][0], l.t1 = rec->parametric[1][1];
  }
  g_rec.lines.push_back(l);
  return int(g_rec.lines.size()) - 1 == g_rec.refuse_line ? KI_STATUS_FAIL | 0x100u : 0;
}
KtStatus prim_geometry(void *p) {
  KtContents *c = static_cast<KtPrim *>(p)->contents;
  g_rec.hl_offsets.emplace_back(KiContentsFindOffset(c, KI_POLY_PROPERTY_HL_DATA),
                                KiContentsFindOffset(c, KI_EDGE_PROPERTY_HL_DATA));
  return 0;
}
KtStatus check_interrupt() {
  const int n = g_rec.polls++;
  return g_rec.interrupt_after >= 0 && n >= g_rec.interrupt_after ? 1 : 0;
}
KtStatus on_progress(KtNat32 id, _data *value) {
  g_rec.progress.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.dbl : -1.0);
  return 0;
}

struct ProgressCapture {
  ProgressCapture() {
    _data on = ki::data_bool(1), mask = ki::data_bits(0xFFu);
    KsModuleProgressControlSet(KI_MODULE_HIDDEN_LINE, KI_PROGRESS_ENABLED, &on);
    KsModuleProgressControlSet(KI_MODULE_HIDDEN_LINE, KI_PROGRESS_MASK, &mask);
    KsCallBackSet(KI_CB_PROGRESS, ki::as_func(on_progress));
  }
  ~ProgressCapture() { KsCallBackSet(KI_CB_PROGRESS, nullptr); }
};

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    start = KiSystemStart();
    kitest::FakeModule &d = kitest::make_fake(26, "kidriver");
    d.callbacks[0x1A0003] = ki::as_func(image_begin);
    d.callbacks[0x1A0004] = ki::as_func(image_end);
    d.callbacks[0x1A0005] = ki::as_func(prim_begin);
    d.callbacks[0x1A0006] = ki::as_func(prim_end);
    d.callbacks[0x1A001F] = ki::as_func(edge_flag);
    d.callbacks[0x1A0020] = ki::as_func(image_type);
    d.callbacks[0x1A0022] = ki::as_func(primitive);
    d.callbacks[0x1A001A] = ki::as_func(check_interrupt);
    d.callbacks[0x1A002F] = ki::as_func(prim_geometry);
    KiInstallModule(d.entry());
    // The geometry operators as far as the run reaches them: the intersection process.
    kitest::FakeModule &ops = kitest::make_fake(22, "kigeops");
    ops.executes = {2};
    operators = &ops;
    KiInstallModule(ops.entry());
    rendertest::install_scene_modules();
    KiInstallModule(KiEntryHiddenLine);
    start |= KiSystemStart();
  }
  KtStatus start = 0;
  kitest::FakeModule *operators = nullptr;
};

KtInt32 g_hook_answer = 1;
int g_hook_calls = 0;
KtInt32 visible_segment_hook(KtPrim *, void *) {
  ++g_hook_calls;
  return g_hook_answer;
}

class HiddenLineTest : public ::testing::Test {
 protected:
  Kernel kernel;
  std::vector<KtPrim *> prims;
  void SetUp() override {
    ASSERT_EQ(kernel.start, 0u);
    g_rec = Recorder{};
    const KtPoint from{4, 4, 10}, to{4, 4, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 8, 8, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 100.0), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    for (auto it = prims.rbegin(); it != prims.rend(); ++it) KiPrimitiveDestroy(*it);
  }
  KtPrim *keep(KtPrim *p) {
    EXPECT_NE(p, nullptr);
    if (p) prims.push_back(p);
    return p;
  }
  KtPrim *polygon(std::vector<float> world) {
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world.data());
    return keep(KiPrimitiveCreatePolygon(KtNat32(world.size() / 3), 1, &code, &value));
  }
  KtPrim *square(float x0, float y0, float x1, float y1, float z) {
    return polygon({x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z});
  }
  KtPrim *poly_line(std::vector<float> world) {
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world.data());
    return keep(KiPrimitiveCreatePolyLine(KtNat32(world.size() / 3), 1, &code, &value));
  }
  // A poly-line whose vertices carry parametric coordinates (s, t pairs).
  KtPrim *poly_line(std::vector<float> world, std::vector<float> st) {
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_PARAMETRICCOORDS};
    const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(st.data())};
    return keep(KiPrimitiveCreatePolyLine(KtNat32(world.size() / 3), 2, codes, values));
  }
  // A closed box, faces wound outwards.
  KtPrim *box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const float v[24] = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0,
                         x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    const KtNat32 loops[6] = {4, 4, 4, 4, 4, 4};
    const KtNat32 idx[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(v);
    return keep(KiPrimitiveCreateMesh(6, nullptr, loops, idx, 1, &code, &value));
  }
  // One primitive of two quadrilaterals, four vertices each.
  KtPrim *two_quads(const std::vector<float> &world) {
    const KtNat32 loops[2] = {4, 4};
    const KtNat32 idx[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(const_cast<float *>(world.data()));
    return keep(KiPrimitiveCreateMesh(2, nullptr, loops, idx, 1, &code, &value));
  }
  void scene(std::vector<KtPrim *> top) {
    _pref *list = KiPrimitiveListCreate(static_cast<KtNat32>(top.size()), top.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  void set(KtNat32 id, _data v) { ASSERT_EQ(KiControlSet(id, &v), 0u); }
  KtStatus run(KtNat32 process = KI_PROCESS_HIDDEN_LINE) {
    const int after = g_rec.interrupt_after, refused = g_rec.refuse_line;
    g_rec = Recorder{};
    g_rec.interrupt_after = after, g_rec.refuse_line = refused;
    return KiExecute(process);
  }
  std::vector<Line> with(KtNat32 bit) const {
    std::vector<Line> out;
    for (const Line &l : g_rec.lines)
      if (l.flags & bit) out.push_back(l);
    return out;
  }
};

/* ---- entry and controls ------------------------------------------------------------------------ */

TEST_F(HiddenLineTest, EntryAnswersItsTable) {
  _data a = ki::data_none();
  const std::pair<KtNat32, _data> answers[] = {
      {3, ki::data_int32(4)},          {4, ki::data_nat32(25)},         {13, ki::data_nat32(0x07074303u)},
      {15, ki::data_nat32(0x47162be9u)}, {16, ki::data_bool(1)},
  };
  for (const auto &[query, want] : answers) {
    ASSERT_EQ(KiEntryHiddenLine(query, &a), 0u);
    EXPECT_EQ(a.type, want.type) << query;
    EXPECT_EQ(a.value.nat32, want.value.nat32) << query;
  }
  ASSERT_EQ(KiEntryHiddenLine(6, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "kirenhid");
  ASSERT_EQ(KiEntryHiddenLine(11, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  for (KtNat32 query : {1u, 2u, 5u, 8u, 9u, 10u, 12u, 20u}) {
    ASSERT_EQ(KiEntryHiddenLine(query, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << query;
  }
  for (KtNat32 query : {7u, 14u, 17u, 99u}) {
    ASSERT_EQ(KiEntryHiddenLine(query, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << query;
  }
  ASSERT_EQ(KiEntryHiddenLine(20, &a), 0u);
  auto name = reinterpret_cast<KtModuleProcessNameFunc>(a.value.func);
  EXPECT_STREQ(name(1), "Hidden Line");
  EXPECT_STREQ(name(2), "Continuous Hidden Line");
  EXPECT_EQ(name(3), nullptr);
  EXPECT_EQ(KiExecute(0x190003u), 0x102u);
}

// The run's free lists as the kernel sees them made and destroyed; creation fails
// for one id on demand.
struct ListSpy {
  std::vector<std::pair<KtNat32, KtFreeList>> made;
  std::vector<KtFreeList> destroyed;
  KtNat32 refuse = 0;
  KtFreeListCreateFunc create = nullptr;
  KtFreeListDestroyFunc destroy = nullptr;
};
ListSpy g_lists;
KtFreeList spy_create(KtNat32 id, KtNat32 size) {
  if (id == g_lists.refuse) return nullptr;
  KtFreeList l = g_lists.create(id, size);
  if (id >= 0x190001u && id <= 0x190007u) g_lists.made.emplace_back(id, l);
  return l;
}
KtStatus spy_destroy(KtFreeList l) {
  g_lists.destroyed.push_back(l);
  return g_lists.destroy(l);
}

// The module's own initialise and terminate, with the kernel's creation and
// destruction of free lists watched.
struct ModuleStart {
  KtModuleVoidFunc initialise = nullptr, terminate = nullptr;
  bool spied = false;
  ModuleStart() {
    _data a = ki::data_none();
    if (KiEntryHiddenLine(5, &a) == 0) initialise = reinterpret_cast<KtModuleVoidFunc>(a.value.func);
    if (KiEntryHiddenLine(9, &a) == 0) terminate = reinterpret_cast<KtModuleVoidFunc>(a.value.func);
    g_lists = ListSpy{};
    g_lists.create = reinterpret_cast<KtFreeListCreateFunc>(KiCallBackGet(KI_CB_FREELIST_CREATE));
    g_lists.destroy = reinterpret_cast<KtFreeListDestroyFunc>(KiCallBackGet(KI_CB_FREELIST_DESTROY));
    spied = KsCallBackSet(KI_CB_FREELIST_CREATE, ki::as_func(spy_create)) == 0 &&
            KsCallBackSet(KI_CB_FREELIST_DESTROY, ki::as_func(spy_destroy)) == 0;
  }
};

// Seven lists 0x190001 to 0x190007 are made at the start and destroyed at the end;
// every run renews the edge-list nodes' list (0x190006); a start that cannot make
// one of them answers 2 and leaves nothing behind, so a later start succeeds.
TEST_F(HiddenLineTest, TheRunsFreeListsLiveWithTheModule) {
  const ModuleStart start;
  ASSERT_TRUE(start.initialise && start.terminate && start.spied);
  const KtModuleVoidFunc initialise = start.initialise, terminate = start.terminate;
  auto ids = [] {
    std::vector<KtNat32> out;
    for (const auto &m : g_lists.made) out.push_back(m.first);
    return out;
  };
  auto all_destroyed = [](const std::vector<std::pair<KtNat32, KtFreeList>> &lists) {
    for (const auto &m : lists)
      if (std::count(g_lists.destroyed.begin(), g_lists.destroyed.end(), m.second) != 1) return false;
    return true;
  };
  const std::vector<KtNat32> seven = {0x190001, 0x190002, 0x190003, 0x190004, 0x190005, 0x190006, 0x190007};

  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(initialise(), 0u);
  EXPECT_EQ(ids(), seven);
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  auto started = g_lists.made;

  scene({square(2, 2, 6, 6, -5)});
  g_lists.made.clear();
  g_lists.destroyed.clear();
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(ids(), std::vector<KtNat32>{0x190006});
  EXPECT_EQ(std::count(g_lists.destroyed.begin(), g_lists.destroyed.end(), started[5].second), 1);
  EXPECT_FALSE(g_rec.lines.empty());
  started[5] = g_lists.made[0];
  // A continuous run's post-processing takes its split parameters from the run's
  // parameter list: of the seven it makes again only the edge-list nodes' list.
  g_lists.made.clear();
  g_lists.destroyed.clear();
  EXPECT_EQ(run(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
  EXPECT_EQ(ids(), std::vector<KtNat32>{0x190006});
  EXPECT_FALSE(g_rec.lines.empty());
  started[5] = g_lists.made[0];

  g_lists.destroyed.clear();
  EXPECT_EQ(terminate(), 0u);
  EXPECT_TRUE(all_destroyed(started));

  g_lists.made.clear();
  g_lists.destroyed.clear();
  g_lists.refuse = 0x190004;
  EXPECT_EQ(initialise(), KI_STATUS_FAIL);
  EXPECT_EQ(ids(), (std::vector<KtNat32>{0x190001, 0x190002, 0x190003}));
  EXPECT_TRUE(all_destroyed(g_lists.made));
  g_lists.refuse = 0;
  g_lists.made.clear();
  EXPECT_EQ(initialise(), 0u);
  EXPECT_EQ(ids(), seven);
  KsCallBackSet(KI_CB_FREELIST_CREATE, ki::as_func(g_lists.create));
  KsCallBackSet(KI_CB_FREELIST_DESTROY, ki::as_func(g_lists.destroy));
  KiSystemUpdate();
}

// Procedurals that record the flags they are expanded with and yield what they hold.
std::vector<std::pair<KtPrim *, KtNat32>> g_expanded;
_pref *yield_held(KtPrim *p, void *data, void *, KtNat32 flags) {
  g_expanded.emplace_back(p, flags);
  return data ? KiPrimitiveReferenceCreate(static_cast<KtPrim *>(data)) : nullptr;
}

// A procedural holding a procedural holding a square: with 0x190064 set the outer
// one is expanded in one call (0x4 and 0x8); clear, each level is asked without 0x4,
// Items taken from and purges of the run's lists, by id; one list refuses its items
// on demand.
struct ItemSpy {
  std::vector<std::pair<KtNat32, KtFreeList>> lists;  // 0x190001 to 0x190007 as made
  std::vector<KtNat32> taken, purged;
  KtNat32 refuse = 0;
  KtFreeListAllocateFunc allocate = nullptr;
  KtFreeListPurgeFunc purge = nullptr;
  KtNat32 id_of(KtFreeList l) const {
    for (const auto &m : lists)
      if (m.second == l) return m.first;
    return 0;
  }
};
ItemSpy g_items;
void *spy_allocate(KtFreeList l) {
  const KtNat32 id = g_items.id_of(l);
  if (id && id == g_items.refuse) return nullptr;
  if (id) g_items.taken.push_back(id);
  return g_items.allocate(l);
}
KtStatus spy_purge(KtFreeList l) {
  if (const KtNat32 id = g_items.id_of(l)) g_items.purged.push_back(id);
  return g_items.purge(l);
}

// Segmentation and visibility take their parameter nodes (0x190001), segment-list
// nodes (0x190002), occluder nodes (0x190004) and the cells' edge lists (two-word
// nodes, 0x190007) from the module's lists, and give the free pages of the first
// three back; a list that has no item to give ends the run with 0x20000006 and
// draws nothing.
TEST_F(HiddenLineTest, SegmentsAndOccludersAreTheModulesListItems) {
  const ModuleStart start;
  ASSERT_TRUE(start.initialise && start.terminate && start.spied);
  const KtModuleVoidFunc initialise = start.initialise, terminate = start.terminate;
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(initialise(), 0u);
  ASSERT_EQ(g_lists.made.size(), 7u);
  KsCallBackSet(KI_CB_FREELIST_CREATE, ki::as_func(g_lists.create));
  KsCallBackSet(KI_CB_FREELIST_DESTROY, ki::as_func(g_lists.destroy));
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  g_items = ItemSpy{};
  g_items.lists = g_lists.made;
  g_items.allocate = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
  g_items.purge = reinterpret_cast<KtFreeListPurgeFunc>(KiCallBackGet(KI_CB_FREELIST_PURGE));
  ASSERT_EQ(KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(spy_allocate)), 0u);
  ASSERT_EQ(KsCallBackSet(KI_CB_FREELIST_PURGE, ki::as_func(spy_purge)), 0u);

  // A line behind a square: five candidates, the line cut twice, seven segments, one occluder.
  scene({square(3, 0.5, 5, 3.5, -3), poly_line({1, 2, -6, 7, 2, -6})});
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  ASSERT_EQ(run(), 0u);
  auto taken = [](KtNat32 id) { return std::count(g_items.taken.begin(), g_items.taken.end(), id); };
  auto purged = [](KtNat32 id) { return std::count(g_items.purged.begin(), g_items.purged.end(), id); };
  EXPECT_EQ(g_rec.lines.size(), 7u);
  EXPECT_EQ(taken(0x190001), 2 * 5 + 2) << "[0, 1] for each candidate and the line's two cuts";
  EXPECT_GE(taken(0x190002), 7);
  EXPECT_GE(taken(0x190004), 1);
  EXPECT_GE(taken(0x190007), 5) << "the segmentation's cell lists";
  EXPECT_GE(purged(0x190001), 1);
  EXPECT_GE(purged(0x190002), 1);
  EXPECT_GE(purged(0x190004), 1);
  for (KtNat32 refused : {0x190001u, 0x190002u, 0x190004u, 0x190007u}) {
    g_items.refuse = refused;
    EXPECT_EQ(run(), KI_STATUS_NO_MEMORY) << std::hex << refused;
    EXPECT_TRUE(g_rec.lines.empty()) << std::hex << refused;
    ASSERT_FALSE(g_rec.calls.empty());
    EXPECT_EQ(g_rec.calls.back(), "end") << std::hex << refused;
  }
  g_items.refuse = 0;
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.lines.size(), 7u) << "nothing of the refused runs stays behind";
  KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(g_items.allocate));
  KsCallBackSet(KI_CB_FREELIST_PURGE, ki::as_func(g_items.purge));
  KiSystemUpdate();
}

// the run expanding the inner one itself. Both ways draw the square's four sides.
TEST_F(HiddenLineTest, NonTrivialPrimitivesAreExpandedAtOnceOrLevelByLevel) {
  KtProceduralClass *cls = KiProceduralClassCreate();
  ASSERT_NE(cls, nullptr);
  KiProceduralClassSetCallBack(cls, KI_PROC_CB_EXPAND, ki::as_func(yield_held));
  KtPrim *inner = keep(KiPrimitiveCreateProcedural(cls, square(2, 2, 6, 6, -5)));
  KtPrim *outer = keep(KiPrimitiveCreateProcedural(cls, inner));
  for (bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "at once" : "level by level");
    set(KI_CTL_HL_EXPAND_AT_ONCE, ki::data_bool(at_once));
    scene({outer});
    g_expanded.clear();
    EXPECT_EQ(run(), 0u);
    EXPECT_EQ(g_rec.lines.size(), 4u);
    ASSERT_FALSE(g_expanded.empty());
    EXPECT_EQ(g_expanded[0].first, outer);
    if (at_once) {
      EXPECT_EQ(g_expanded[0].second & 0xcu, 0xcu);
    } else {
      ASSERT_EQ(g_expanded.size(), 2u);
      EXPECT_EQ(g_expanded[1].first, inner);
      for (const auto &[p, flags] : g_expanded) EXPECT_EQ(flags & 0xcu, 0u);
    }
  }
  set(KI_CTL_HL_EXPAND_AT_ONCE, ki::data_bool(1));
  KiPrimitiveListSet(nullptr);
  for (auto it = prims.rbegin(); it != prims.rend(); ++it) KiPrimitiveDestroy(*it);
  prims.clear();
  KiProceduralClassDestroy(cls);
}

// The module's polygon and edge properties are declared at its start and carried by
// every primitive a run draws.
TEST_F(HiddenLineTest, TheRunsPropertiesAreDeclaredAndCarried) {
  for (KtNat32 code : {KI_POLY_PROPERTY_HL_DATA, KI_EDGE_PROPERTY_HL_DATA}) {
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 count = 0, size = 0;
    ASSERT_EQ(KiPropertyEnquire(code, &name, &type, &count, &size), 0u) << code;
    EXPECT_EQ(std::string(name), "kirenhid:hl_data") << code;
    EXPECT_EQ(type, KtType(KI_TYPE_POINTER));
    EXPECT_EQ(count, 1u);
  }
  scene({square(2, 2, 6, 6, -5)});
  set(KI_CTL_HL_PRIM_GEOMETRY, ki::data_bool(1));
  ASSERT_EQ(run(), 0u);
  set(KI_CTL_HL_PRIM_GEOMETRY, ki::data_bool(0));
  ASSERT_FALSE(g_rec.hl_offsets.empty());
  for (const auto &[polygon, edge] : g_rec.hl_offsets) {
    EXPECT_GE(polygon, 0);
    EXPECT_GE(edge, 0);
  }
}

TEST_F(HiddenLineTest, ControlsReadTheirDefaultsAndRefuseOtherTypes) {
  struct Default {
    KtNat32 key;
    KtType type;
    double value;
  };
  const Default defaults[] = {
      {0x190001, KI_TYPE_BITFIELD, 0x206}, {0x190002, KI_TYPE_BITFIELD, 0x8}, {0x190003, KI_TYPE_DOUBLE, 1e-5},
      {0x190004, KI_TYPE_BOOLEAN, 0},      {0x190005, KI_TYPE_BOOLEAN, 0},   {0x190006, KI_TYPE_BOOLEAN, 0},
      {0x190007, KI_TYPE_DOUBLE, 1e-4},    {0x190008, KI_TYPE_BOOLEAN, 0},   {0x190009, KI_TYPE_DOUBLE, 1e-4},
      {0x19000a, KI_TYPE_BOOLEAN, 0},      {0x19000b, KI_TYPE_FLOAT, 1e-5},  {0x19000c, KI_TYPE_BOOLEAN, 0},
      {0x19000d, KI_TYPE_BOOLEAN, 1},      {0x19000e, KI_TYPE_BOOLEAN, 1},   {0x19000f, KI_TYPE_DOUBLE, 1e-5},
      {0x190010, KI_TYPE_INT32, 0},        {0x190011, KI_TYPE_INT32, 0},     {0x190012, KI_TYPE_INT32, 0},
      {0x190013, KI_TYPE_INT32, 0},        {0x190014, KI_TYPE_BOOLEAN, 0},   {0x190015, KI_TYPE_BOOLEAN, 0},
      {0x190016, KI_TYPE_BOOLEAN, 0},      {0x190017, KI_TYPE_DOUBLE, 0},    {0x190018, KI_TYPE_DOUBLE, 1},
      {0x190019, KI_TYPE_BOOLEAN, 0},      {0x19001a, KI_TYPE_BITFIELD, 0},  {0x19001b, KI_TYPE_BOOLEAN, 0},
      {0x19001c, KI_TYPE_POINTER, 0},      {0x19001d, KI_TYPE_BOOLEAN, 0},   {0x19001e, KI_TYPE_NAT32, 0},
      {0x190064, KI_TYPE_BOOLEAN, 1},      {0x190065, KI_TYPE_NAT32, 14},    {0x190066, KI_TYPE_NAT32, 4},
      {0x190067, KI_TYPE_NAT32, 4},        {0x190068, KI_TYPE_NAT32, 2},
  };
  for (const Default &d : defaults) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(d.key, &v), 0u) << std::hex << d.key;
    EXPECT_EQ(v.type, d.type) << std::hex << d.key;
    double got = 0;
    switch (d.type) {
      case KI_TYPE_DOUBLE: got = v.value.dbl; break;
      case KI_TYPE_FLOAT: got = v.value.flt; break;
      case KI_TYPE_INT32: got = v.value.int32; break;
      case KI_TYPE_BOOLEAN: got = v.value.boolean; break;
      case KI_TYPE_POINTER: got = v.value.ptr ? 1 : 0; break;
      default: got = v.value.nat32; break;
    }
    EXPECT_NEAR(got, d.value, std::fabs(d.value) * 1e-6) << std::hex << d.key;
  }
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(0x19001fu, &v), 0x102u);
  EXPECT_EQ(KiControlGet(0x190063u, &v), 0x102u);
  _data wrong = ki::data_nat32(0x20);
  EXPECT_EQ(KiControlSet(KI_CTL_HL_OUTPUT_EDGES, &wrong), 0x20000012u);
  ASSERT_EQ(KiControlGet(KI_CTL_HL_OUTPUT_EDGES, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x8u) << "a refused value stores nothing";
}

TEST_F(HiddenLineTest, DepthToleranceRaisesTheBoundaryToleranceOnly) {
  _data v = ki::data_none();
  set(KI_CTL_HL_DEPTH_TOLERANCE, ki::data_double(1e-3));
  ASSERT_EQ(KiControlGet(KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE, &v), 0u);
  EXPECT_DOUBLE_EQ(v.value.dbl, 1e-3);
  set(KI_CTL_HL_DEPTH_TOLERANCE, ki::data_double(1e-6));
  ASSERT_EQ(KiControlGet(KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE, &v), 0u);
  EXPECT_DOUBLE_EQ(v.value.dbl, 1e-3);
}

TEST_F(HiddenLineTest, HookSlotsHoldWhatIsSetExceptTheMissingOne) {
  EXPECT_EQ(KiCallBackGet(KI_CB_HL_VISIBLE_SEGMENT), nullptr);
  EXPECT_EQ(KiCallBackSet(0x190007u, ki::as_func(visible_segment_hook)), 2u);
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(visible_segment_hook)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_HL_VISIBLE_SEGMENT), ki::as_func(visible_segment_hook));
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr), 0u);
}

/* ---- the process -------------------------------------------------------------------------------- */

TEST_F(HiddenLineTest, EmptySceneSendsImageBeginAndEnd) {
  KiPrimitiveListSet(nullptr);
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"type 1", "begin 0 7 0 7", "end"}));
}

TEST_F(HiddenLineTest, FailedViewEvaluationSendsNothing) {
  scene({poly_line({1, 1, -5, 3, 1, -5})});
  // An orthographic window of no size cannot be evaluated.
  auto *data = static_cast<KtShaderData *>(KiShaderGetData(static_cast<KtShader *>(KiViewGetInterface(nullptr))));
  ASSERT_NE(data, nullptr);
  data->args[4].value.dbl = 0;  // "view dimension"
  const KtStatus s = run();
  EXPECT_TRUE(s & KI_STATUS_FAIL) << std::hex << s;
  EXPECT_TRUE(g_rec.calls.empty());
  EXPECT_TRUE(g_rec.lines.empty());
}

TEST_F(HiddenLineTest, OneLineIsSentFramedWithItsFlagsOnce) {
  scene({poly_line({1, 1, -5, 3, 1, -5, 3, 3, -5})});
  ASSERT_EQ(run(), 0u);
  const std::vector<std::string> want = {"type 1",    "begin 0 7 0 7", "flag", "prim-begin 0", "line", "prim-end",
                                         "prim-begin 0", "line",       "prim-end", "end"};
  EXPECT_EQ(g_rec.calls, want) << "the flag word is sent on change only";
  ASSERT_EQ(g_rec.lines.size(), 2u) << "an open poly-line of three vertices has two edges";
  for (const Line &l : g_rec.lines) {
    EXPECT_EQ(l.flags, 0x6u | KI_HL_EDGE_VISIBLE);
    EXPECT_EQ(l.type, KI_HL_PRIM_LINE_SCREEN);
    EXPECT_TRUE(l.framed);
  }
  // The first edge, from (1, 1) to (3, 1), whichever is sent first.
  auto first_edge = [] {
    return *std::min_element(g_rec.lines.begin(), g_rec.lines.end(),
                             [](const Line &a, const Line &b) { return a.x0 < b.x0; });
  };
  EXPECT_NEAR(first_edge().x0, 1 / 8.0, 1e-5);
  EXPECT_NEAR(first_edge().x1, 3 / 8.0, 1e-5);
  // World output: the same line as world points.
  set(KI_CTL_HL_WORLD_OUTPUT, ki::data_bool(1));
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(g_rec.lines.size(), 2u);
  EXPECT_EQ(g_rec.lines[0].type, KI_HL_PRIM_LINE_WORLD);
  EXPECT_NEAR(first_edge().x0, 1, 1e-4);
  EXPECT_NEAR(first_edge().x1, 3, 1e-4);
  EXPECT_NEAR(first_edge().z0, -5, 1e-4);
}

// A line the driver refuses is the run's answer, whichever line it was; the others are
// still sent.
TEST_F(HiddenLineTest, ALineTheDriverRefusesIsAnswered) {
  scene({poly_line({1, 1, -5, 3, 1, -5, 3, 3, -5})});
  for (int refused : {0, 1}) {
    g_rec.refuse_line = refused;
    EXPECT_EQ(run() & (KI_STATUS_FAIL | 0x100u), KI_STATUS_FAIL | 0x100u) << "line " << refused;
    EXPECT_EQ(g_rec.lines.size(), 2u) << "line " << refused;
  }
  g_rec.refuse_line = -1;
}

TEST_F(HiddenLineTest, ProgressReportsFollowTheStep) {
  ProgressCapture capture;
  scene({poly_line({1, 1, -5, 3, 1, -5})});
  ASSERT_EQ(run(), 0u);
  ASSERT_FALSE(g_rec.progress.empty());
  EXPECT_EQ(g_rec.progress.front().first, 0x190103u);
  EXPECT_EQ(g_rec.progress.back().first, 0x190109u);
  double last = -1;
  int percents = 0;
  for (const auto &[id, value] : g_rec.progress)
    if (id == 0x190105u) {
      EXPECT_GE(value, last);
      last = value;
      ++percents;
    }
  EXPECT_GT(percents, 4);
  EXPECT_DOUBLE_EQ(last, 100.0);
  set(KI_CTL_HL_PROGRESS_STEP, ki::data_double(200));
  ASSERT_EQ(run(), 0u);
  std::vector<double> reported;
  for (const auto &[id, value] : g_rec.progress)
    if (id == 0x190105u) reported.push_back(value);
  EXPECT_EQ(reported, (std::vector<double>{100.0, 100.0})) << "only phase 7's reports";
}

// The visibility phase counts its segments: a line cut in two and a whole one report
// three steps after the phase's start at 60 percent of the plain run, then its end.
TEST_F(HiddenLineTest, TheVisibilityPhaseReportsOnceASegment) {
  ProgressCapture capture;
  scene({poly_line({1, 4, -5, 7, 4, -5}), poly_line({4, 1, -6, 4, 7, -6})});
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(g_rec.lines.size(), 3u);
  std::vector<double> phase4;
  for (const auto &[id, value] : g_rec.progress) {
    if (id != 0x190105u) continue;
    if (value == 60.0) phase4.clear();  // phase 3's end and phase 4's start
    else if (value > 60.0 && value < 100.0) phase4.push_back(value);
  }
  const std::vector<double> expected = {60.0 + 39.0 * 0.33, 60.0 + 39.0 * 0.66, 99.0, 99.0};
  ASSERT_EQ(phase4.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(phase4[i], expected[i], 1e-9) << i;
}

// "show intersections" runs the intersection process after the expansion whatever
// became of it: also in a run interrupted there.
TEST_F(HiddenLineTest, IntersectionsRunAfterEveryExpansion) {
  scene({square(2, 2, 6, 6, -5)});
  set(KI_CTL_HL_SHOW_INTERSECTIONS, ki::data_bool(1));
  for (int interrupt_after : {-1, 0}) {
    g_rec.interrupt_after = interrupt_after;
    const int before = kernel.operators->count("execute 0x160002");
    run();
    EXPECT_EQ(kernel.operators->count("execute 0x160002"), before + 1) << interrupt_after;
  }
  g_rec.interrupt_after = -1;
  set(KI_CTL_HL_SHOW_INTERSECTIONS, ki::data_bool(0));
}

TEST_F(HiddenLineTest, InterruptEndsTheRunWithImageBeginAndEnd) {
  ProgressCapture capture;
  scene({poly_line({1, 1, -5, 3, 1, -5}), poly_line({1, 2, -5, 3, 2, -5})});
  g_rec.interrupt_after = 0;
  EXPECT_EQ(run(), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"type 1", "begin 0 7 0 7", "end"}));
  for (const auto &p : g_rec.progress) EXPECT_NE(p.first, 0x190109u);
  g_rec.interrupt_after = -1;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.lines.size(), 2u);
}

TEST_F(HiddenLineTest, ContinuousRunEndsWithoutItsStoreAndResetsItsMode) {
  scene({poly_line({1, 1, -5, 3, 1, -5})});
  set(KI_CTL_HL_CONTINUOUS, ki::data_bool(1));
  EXPECT_EQ(run(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
  EXPECT_EQ(g_rec.calls,
            (std::vector<std::string>{"type 1", "begin 0 7 0 7", "flag", "prim-begin 0", "line", "prim-end", "end"}));
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_HL_CONTINUOUS, &v), 0u);
  EXPECT_EQ(v.value.boolean, 0);
}

TEST_F(HiddenLineTest, ContinuousRunWithPolygonAreasDrawsTheSquaresOnce) {
  // Two squares sharing their lower-left corner: the shared stretches of their sides
  // are drawn once, with or without the polygons' areas deciding which side stays
  // (the area control also lets chains run through junctions).
  scene({square(1, 1, 7, 7, -5), square(1, 1, 3, 3, -5)});
  for (bool area : {false, true}) {
    SCOPED_TRACE(area);
    set(KI_CTL_HL_AREA, ki::data_bool(area));
    set(KI_CTL_HL_CONTINUOUS, ki::data_bool(1));
    EXPECT_EQ(run(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
    double length = 0;
    for (const Line &l : g_rec.lines) length += std::hypot(l.x1 - l.x0, l.y1 - l.y0);
    // The large square's outline and the small one's two inner sides, in eighths.
    EXPECT_NEAR(length, (24 + 4) / 8.0, 1e-4);
  }
}

TEST_F(HiddenLineTest, ContinuousRunTakesItsSegmentsThroughTheStore) {
  scene({poly_line({1, 1, -5, 3, 1, -5}), poly_line({2, 1, -5, 6, 1, -5})});
  ProgressCapture capture;
  set(KI_CTL_HL_DETAILED_PROGRESS, ki::data_bool(1));
  EXPECT_EQ(run(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
  // The overlap is drawn once: the pieces of the two primitives meet at x = 3.
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"type 1", "begin 0 7 0 7", "flag", "prim-begin 0", "line",
                                                   "prim-end", "flag", "prim-begin 0", "line", "prim-end", "end"}));
  std::vector<double> percents;
  for (const auto &p : g_rec.progress)
    if (p.first == 0x190205u) percents.push_back(p.second);
  for (double phase_edge : {49.5, 90.0, 99.0})
    EXPECT_NE(std::find(percents.begin(), percents.end(), phase_edge), percents.end()) << phase_edge;
  ASSERT_FALSE(g_rec.progress.empty());
  EXPECT_EQ(g_rec.progress.back().first, 0x190209u);
  // The store is released after the run: the next one starts it again.
  EXPECT_EQ(run(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
}

std::vector<KtHlDrvEdge> g_taken;
KtStatus take_segment(KtHlDrvEdge *edge) {
  g_taken.push_back(*edge);
  return 1;
}

TEST_F(HiddenLineTest, ContinuousStretchesMarkTheEndsThatLieInsideTheirEdge) {
  // A line along y behind one along x is cut where they cross; in a continuous
  // drawing its pieces say which of their ends lie inside the edge, and its chains
  // end there.
  scene({poly_line({1, 4, -5, 7, 4, -5}), poly_line({4, 1, -6, 4, 7, -6})});
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_SEGMENT_FILTER, ki::as_func(take_segment)), 0u);
  g_taken.clear();
  EXPECT_EQ(run(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
  constexpr KtNat32 kInside = KI_HL_EDGE_STARTS_INSIDE | KI_HL_EDGE_ENDS_INSIDE;
  std::vector<KtNat32> along_y;
  for (const KtHlDrvEdge &e : g_taken) {
    if (std::fabs(e.start[0] - e.end[0]) < 1e-6f) along_y.push_back(e.flags & kInside);
    else EXPECT_EQ(e.flags & kInside, 0u) << "the front line is whole";
  }
  std::sort(along_y.begin(), along_y.end());
  EXPECT_EQ(along_y, (std::vector<KtNat32>{KI_HL_EDGE_STARTS_INSIDE, KI_HL_EDGE_ENDS_INSIDE}));
  EXPECT_EQ(g_rec.lines.size(), 3u);
  // A plain drawing sends the flags without them.
  g_taken.clear();
  EXPECT_EQ(run(), 0u);
  ASSERT_EQ(g_rec.lines.size(), 3u);
  for (const Line &l : g_rec.lines) EXPECT_EQ(l.flags & kInside, 0u);
}

/* ---- visibility ---------------------------------------------------------------------------------- */

TEST_F(HiddenLineTest, FaceOnBoxDrawsItsOutlineAsSilhouettes) {
  scene({box(2, 2, -7, 6, 6, -3)});
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(g_rec.lines.size(), 4u) << "the front face's outline only";
  for (const Line &l : g_rec.lines) {
    EXPECT_TRUE(l.flags & KI_HL_EDGE_SILHOUETTE);
    EXPECT_TRUE(l.flags & KI_HL_EDGE_VISIBLE);
    EXPECT_NEAR(l.z0, l.z1, 1e-6) << "edges of the front face";
  }
  // Asking for hidden stretches too adds nothing: the back edges are no candidates.
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(with(KI_HL_EDGE_HIDDEN).size(), 0u);
}

TEST_F(HiddenLineTest, ARimEdgeIsASilhouetteByItsVertexNormalWhenTheVerticesHaveOne) {
  // A face-on square whose vertices carry normals: its outline edges have one
  // polygon each, and only silhouettes are drawn (with a line elsewhere).
  struct Case {
    bool normals_in_run;
    float nx, nz;
    size_t square_sides;
  } cases[] = {
      {true, 1, 0, 4},   // normals across the view: the rim of a smooth surface
      {true, 0, 1, 0},   // normals towards the eye
      {false, 1, 0, 0},  // the run carries no normals: the flat polygon decides
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "normals " << c.normals_in_run << " nx " << c.nx);
    KiPrimitiveListSet(nullptr);
    const float world[12] = {3, 3, -5, 5, 3, -5, 5, 5, -5, 3, 5, -5};
    const float normals[12] = {c.nx, 0, c.nz, c.nx, 0, c.nz, c.nx, 0, c.nz, c.nx, 0, c.nz};
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    const _data values[2] = {ki::data_ptr(const_cast<float *>(world)), ki::data_ptr(const_cast<float *>(normals))};
    KtPrim *sq = keep(KiPrimitiveCreatePolygon(4, 2, codes, values));
    scene({sq, poly_line({1, 1, -5, 2, 1, -5})});
    const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
    set(KI_CTL_HL_EXTRA_CONTENTS, ki::data_ptr(c.normals_in_run ? KiContentsMatch(1, &normal) : nullptr));
    set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(KI_HL_EDGE_SILHOUETTE));
    ASSERT_EQ(run(), 0u);
    EXPECT_EQ(g_rec.lines.size(), c.square_sides + 1);
  }
}

TEST_F(HiddenLineTest, SquareHidesTheLineBehindIt) {
  // A line from x = 1 to 7 behind a square over x in [3, 5]: the middle is hidden.
  scene({square(3, 0.5, 5, 3.5, -3), poly_line({1, 2, -6, 7, 2, -6})});
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  ASSERT_EQ(run(), 0u);
  std::vector<Line> hidden = with(KI_HL_EDGE_HIDDEN);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_NEAR(std::min(hidden[0].x0, hidden[0].x1), 3 / 8.0, 1e-5);
  EXPECT_NEAR(std::max(hidden[0].x0, hidden[0].x1), 5 / 8.0, 1e-5);
  // The visible pieces of the line, and the square's four sides.
  EXPECT_EQ(with(KI_HL_EDGE_VISIBLE).size(), 2u + 4u);
  // Only the visible ones with the default mask; a line in front is not hidden.
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x8));
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(with(KI_HL_EDGE_HIDDEN).size(), 0u);
  EXPECT_EQ(g_rec.lines.size(), 6u);
}

// The depth tolerance decides a crossing, also for boundary-kind lines (poly-lines),
// whose own tolerance is for occlusion alone; in all-edges mode every crossing cuts
// both lines. The screen's halving does not change what is cut: the crossing lies on
// the first split lines, and with one edge a cell enough the cells go to the depth's end.
TEST_F(HiddenLineTest, CrossingsCutTheFartherLineOnly) {
  struct Case {
    float z_second;
    size_t first_pieces, second_pieces;
    double boundary_tolerance = 1e-5;
    bool all_edges = false;
  };
  // The first line at z = -5 runs along x, the second along y.
  const Case cases[] = {{-6, 1, 2}, {-4, 2, 1}, {-5, 2, 2}, {-6, 1, 2, 0.1}, {-6, 2, 2, 1e-5, true}};
  struct Cells {
    KtNat32 depth, few;
  };
  for (const Cells &k : {Cells{14, 4}, Cells{14, 1}, Cells{1, 1}, Cells{5, 2}})
    for (const Case &c : cases) {
      set(KI_CTL_HL_SUBDIVISION_DEPTH, ki::data_nat32(k.depth));
      set(KI_CTL_HL_SEGMENT_CELL_EDGES, ki::data_nat32(k.few));
      set(KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE, ki::data_double(c.boundary_tolerance));
      set(KI_CTL_HL_ALL_EDGES, ki::data_bool(c.all_edges));
      KiPrimitiveListSet(nullptr);
      KtPrim *a = poly_line({1, 4, -5, 7, 4, -5});
      KtPrim *b = poly_line({4, 1, c.z_second, 4, 7, c.z_second});
      scene({a, b});
      ASSERT_EQ(run(), 0u);
      size_t along_x = 0, along_y = 0;
      for (const Line &l : g_rec.lines) (std::fabs(l.y0 - l.y1) < 1e-6 ? along_x : along_y)++;
      const std::string at = std::to_string(c.z_second) + " " + std::to_string(c.boundary_tolerance) + " " +
                             std::to_string(c.all_edges) + " cells " + std::to_string(k.depth) + "/" +
                             std::to_string(k.few);
      EXPECT_EQ(along_x, c.first_pieces) << at;
      EXPECT_EQ(along_y, c.second_pieces) << at;
    }
  set(KI_CTL_HL_SUBDIVISION_DEPTH, ki::data_nat32(14));
  set(KI_CTL_HL_SEGMENT_CELL_EDGES, ki::data_nat32(4));
  set(KI_CTL_HL_BOUNDARY_DEPTH_TOLERANCE, ki::data_double(1e-5));
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(false));
}

// The segmentation halves the screen (first along y, at the middle of the edges' box)
// while a cell holds at least the set number of edges, and polls the interrupt in
// every cell: a square's four sides make a top cell and two halves of three sides each,
// its sides along y going to both.
TEST_F(HiddenLineTest, TheSegmentationHalvesCellsOfManyEdges) {
  scene({square(2, 2, 6, 6, -3)});
  struct Case {
    KtNat32 depth, few;
    int cells;
  };
  std::vector<int> polls;
  for (const Case &c : {Case{14, 1000, 1}, Case{1, 4, 1}, Case{14, 4, 3}, Case{2, 4, 3}}) {
    set(KI_CTL_HL_SUBDIVISION_DEPTH, ki::data_nat32(c.depth));
    set(KI_CTL_HL_SEGMENT_CELL_EDGES, ki::data_nat32(c.few));
    ASSERT_EQ(run(), 0u);
    EXPECT_EQ(g_rec.lines.size(), 4u) << c.depth << " " << c.few;
    polls.push_back(g_rec.polls - c.cells);
  }
  // Every other poll of the run is the same in each case.
  for (int p : polls) EXPECT_EQ(p, polls[0]);
  set(KI_CTL_HL_SUBDIVISION_DEPTH, ki::data_nat32(14));
  set(KI_CTL_HL_SEGMENT_CELL_EDGES, ki::data_nat32(4));
}

// A pair of edges is cut at its crossing only when both could change visibility: an
// edge-on outline (hidden bit) that the considered edges take is drawn whole and cuts
// nothing, except in all-edges mode, where every crossing counts.
TEST_F(HiddenLineTest, AHiddenCandidateCutsNothingOutsideAllEdgesMode) {
  // A two-sided rectangle in the plane x = 4, seen exactly edge-on (no occluder), in
  // front of a line along x.
  KtPrim *rect = polygon({4, 1, -2, 4, 7, -2, 4, 7, -4, 4, 1, -4});
  ASSERT_EQ(KiPrimitiveSetFlags(rect, KiPrimitiveGetFlags(rect) | KI_PRIM_FLAG_SIDEDNESS), 0u);
  scene({rect, poly_line({1, 4, -6, 7, 4, -6})});
  set(KI_CTL_HL_EDGE_ON_TOLERANCE, ki::data_double(0.5));
  struct Case {
    bool all_edges;
    size_t line_pieces;
  };
  for (const Case &k : {Case{false, 1}, Case{true, 2}}) {
    set(KI_CTL_HL_ALL_EDGES, ki::data_bool(k.all_edges));
    ASSERT_EQ(run(), 0u);
    size_t pieces = 0;
    for (const Line &l : g_rec.lines)
      if (std::fabs(l.y0 - l.y1) < 1e-6 && std::fabs(l.x0 - l.x1) > 1e-6) ++pieces;
    EXPECT_EQ(pieces, k.line_pieces) << k.all_edges;
  }
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(false));
}

// Two lines on one screen line at different depths: the farther is cut where the
// nearer one's ends lie on it, whichever way the line runs; the nearer is not cut.
TEST_F(HiddenLineTest, AColinearNearerLineCutsTheFartherAtItsEnds) {
  struct Case {
    const char *name;
    std::vector<float> farther, nearer;
    size_t farther_pieces, nearer_pieces;
  };
  const Case cases[] = {
      {"along x", {1, 4, -6, 7, 4, -6}, {3, 4, -4, 5, 4, -4}, 3, 1},
      {"rising", {1, 1, -6, 7, 7, -6}, {3, 3, -4, 5, 5, -4}, 3, 1},
      {"falling", {1, 7, -6, 7, 1, -6}, {3, 5, -4, 5, 3, -4}, 3, 1},
      {"nearer overhanging one end", {1, 4, -6, 5, 4, -6}, {3, 4, -4, 7, 4, -4}, 2, 1},
  };
  for (const Case &c : cases) {
    KiPrimitiveListSet(nullptr);
    KtPrim *far = poly_line(c.farther), *near = poly_line(c.nearer);
    scene({far, near});
    ASSERT_EQ(run(), 0u) << c.name;
    std::vector<float> depths;
    for (const Line &l : g_rec.lines) depths.push_back(l.z0);
    std::sort(depths.begin(), depths.end());
    // Screen depth grows away from the eye: the farther line's pieces have the larger z.
    const float split = 0.5f * (depths.front() + depths.back());
    size_t far_pieces = 0, near_pieces = 0;
    for (float z : depths) (z > split ? far_pieces : near_pieces)++;
    EXPECT_EQ(far_pieces, c.farther_pieces) << c.name;
    EXPECT_EQ(near_pieces, c.nearer_pieces) << c.name;
  }
}

// Crossings are those of the two edges' screen lines inside the cell's overlap of
// their boxes, widened by 1e-4: a nearer line ending just short of a farther one (a
// T-junction drawn with a gap below the widening) still cuts it where its line meets
// the farther one; a wider gap or a line beside it does not.
TEST_F(HiddenLineTest, ALineEndingJustShortOfAFartherOneCutsIt) {
  struct Case {
    float end_y;  // of the nearer vertical line from y = 1, the farther one at y = 4
    size_t farther_pieces;
  } cases[] = {{5, 2}, {3.9996f, 2}, {3.996f, 1}, {3, 1}};
  for (const Case &c : cases) {
    KiPrimitiveListSet(nullptr);
    scene({poly_line({1, 4, -6, 7, 4, -6}), poly_line({4, 1, -5, 4, c.end_y, -5})});
    ASSERT_EQ(run(), 0u);
    size_t along_x = 0;
    for (const Line &l : g_rec.lines) along_x += std::fabs(l.y0 - l.y1) < 1e-6;
    EXPECT_EQ(along_x, c.farther_pieces) << c.end_y;
  }
}

// Segments go out cell by cell: the segment list holds the last edge's segment first,
// and a cell with as many segments as control 0x190067 (and occluders as 0x190068) is
// halved, first along y, the lower half first, each half keeping the list's order.
TEST_F(HiddenLineTest, SegmentsGoOutCellByCell) {
  // Four short lines, from the left, two low and two high: one segment each.
  scene({poly_line({1, 1, -5, 1, 2, -5}), poly_line({3, 5, -5, 3, 6, -5}), poly_line({5, 1, -5, 5, 2, -5}),
         poly_line({7, 5, -5, 7, 6, -5})});
  auto order = [] {
    std::vector<int> xs;
    for (const Line &l : g_rec.lines) xs.push_back(int(std::lround(l.x0 * 8)));
    return xs;
  };
  set(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS, ki::data_nat32(1000));
  set(KI_CTL_HL_VISIBILITY_CELL_POLYGONS, ki::data_nat32(1000));
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(order(), (std::vector<int>{7, 5, 3, 1})) << "one cell: the list's order";
  const bool low_first = g_rec.lines[3].y0 < g_rec.lines[2].y0;  // the line at x = 1 below the one at x = 3
  set(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS, ki::data_nat32(4));
  set(KI_CTL_HL_VISIBILITY_CELL_POLYGONS, ki::data_nat32(2));
  ASSERT_EQ(run(), 0u);
  const std::vector<int> two_cells = low_first ? std::vector<int>{5, 1, 7, 3} : std::vector<int>{7, 3, 5, 1};
  EXPECT_EQ(order(), two_cells) << "two cells, the lower half first";
  // A line the driver refuses in the first cell is the answer; the other cell is drawn.
  g_rec.refuse_line = 0;
  EXPECT_EQ(run() & (KI_STATUS_FAIL | 0x100u), KI_STATUS_FAIL | 0x100u);
  g_rec.refuse_line = -1;
  EXPECT_EQ(order(), two_cells);
}

// A walk along an occluder's outline in the visibility subdivision stops at the step
// limit and warns (1288, once a run); the occluder then stays in the half with the side
// it had, judged by its outline there, so the drawing is the same as without a limit.
TEST_F(HiddenLineTest, AWalkCutShortByTheStepLimitWarnsAndHidesTheSame) {
  // A line behind a square and, beside it, lines that nothing hides.
  scene({square(3, 0.5, 5, 3.5, -3), poly_line({1, 2, -6, 7, 2, -6}), poly_line({1, 6, -6, 7, 6, -6}),
         poly_line({6, 1, -6, 6, 7, -6}), poly_line({1.5, 5, -6, 2.5, 7, -6})});
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  auto drawing = [] {
    std::vector<std::tuple<KtNat32, float, float, float, float>> out;
    for (const Line &l : g_rec.lines) out.emplace_back(l.flags & 0x9u, l.x0, l.y0, l.x1, l.y1);
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(run(), 0u);
  const auto unlimited = drawing();
  ASSERT_EQ(with(KI_HL_EDGE_HIDDEN).size(), 1u);
  struct Case {
    KtNat32 limit, cells_segments, cells_polygons;
    bool warns;
  };
  for (const Case &c : {Case{0, 4, 2, false}, Case{1, 1, 1, true}, Case{2, 1, 1, true}, Case{1, 1000, 1000, false}}) {
    set(KI_CTL_HL_WALK_LIMIT, ki::data_nat32(c.limit));
    set(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS, ki::data_nat32(c.cells_segments));
    set(KI_CTL_HL_VISIBILITY_CELL_POLYGONS, ki::data_nat32(c.cells_polygons));
    kitest::DiagnosticCapture diags;
    ASSERT_EQ(run(), 0u) << c.limit;
    EXPECT_EQ(drawing(), unlimited) << c.limit << " " << c.cells_segments;
    EXPECT_EQ(diags.numbered(KI_DIAG_HL_WALK_FAILED).size(), c.warns ? 1u : 0u) << c.limit << " " << c.cells_segments;
    for (const auto &d : diags.numbered(KI_DIAG_HL_WALK_FAILED)) EXPECT_EQ(d.status, KI_STATUS_WARNING);
  }
  set(KI_CTL_HL_WALK_LIMIT, ki::data_nat32(0));
  set(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS, ki::data_nat32(4));
  set(KI_CTL_HL_VISIBILITY_CELL_POLYGONS, ki::data_nat32(2));
}

// Flags the edges of the current primitive list that join two world points (either
// way round), as another module may before the edges are classified.
void flag_edges_between(const KtPoint &a, const KtPoint &b, KtNat32 flag) {
  _pref *list = KiPrimitiveListGet();
  if (!list) return;
  auto same = [](const KtPoint &p, const KtPoint &q) { return p.x == q.x && p.y == q.y && p.z == q.z; };
  for (_pref *n = list->next;; n = n->next) {
    if (auto *p = static_cast<KtPrim *>(n->datum)) {
      KtContents *c = KiPrimitiveGetContents(p);
      const KtInt32 edges = KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES),
                    next = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT),
                    flags = KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS),
                    vrefs = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS),
                    world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
      if (edges >= 0 && next >= 0 && flags >= 0 && vrefs >= 0 && world >= 0) {
        auto word = [](void *record, KtInt32 at) { return static_cast<char *>(record) + at; };
        void *first = *reinterpret_cast<void **>(word(p->properties, edges));
        size_t guard = 0;
        for (void *e = first; e && ++guard < 1000;) {
          auto *v = *reinterpret_cast<KtVertexReference **>(word(e, vrefs));
          if (v && v->next) {
            const KtPoint &p0 = *reinterpret_cast<KtPoint *>(word(v->datum, world));
            const KtPoint &p1 = *reinterpret_cast<KtPoint *>(word(v->next->datum, world));
            if ((same(p0, a) && same(p1, b)) || (same(p0, b) && same(p1, a)))
              *reinterpret_cast<KtNat32 *>(word(e, flags)) |= flag;
          }
          e = *reinterpret_cast<void **>(word(e, next));
          if (e == first) break;
        }
      }
    }
    if (n == list) break;
  }
}

// The walks that carry an occluder down the visibility cells follow its outline's
// edges and step over those flagged 0x20: a half that only such an edge crosses is
// judged by its centre, covered when the centre lies inside the outline, else not
// reached. One split at x = 4 (world) over two lines behind the occluder, the long
// one cut where it passes under the outline, the short one beside it in the right
// half; the flagged side A-B is the only side crossing the right half's band.
TEST_F(HiddenLineTest, OccluderWalksStepOverEdgesFlaggedToBeSkipped) {
  struct Case {
    const char *name;
    std::vector<KtPoint> outline;  // counter-clockwise from A, B last
    bool flagged;
    bool long_right_hidden, short_hidden;
    bool beside_border = false;  // one primitive with a quadrilateral crossing the view's left border
  };
  const std::vector<KtPoint> triangle = {{5.2f, 1, -3}, {7.95f, 1, -3}, {6.4f, 7, -3}};
  const std::vector<KtPoint> quad = {{4.2f, 1, -3}, {7.95f, 1, -3}, {7.95f, 7, -3}, {5.4f, 7, -3}};
  const Case cases[] = {
      // The right half's centre (5.5, 4.25) lies outside the triangle: skipping the
      // side leaves the half without it, and the stretch under it is drawn.
      {"triangle", triangle, false, true, false},
      {"triangle, side skipped", triangle, true, false, false},
      // It lies inside the quadrilateral: skipping the side makes it cover the half,
      // and the short line beside it is hidden too.
      {"quadrilateral", quad, false, true, false},
      {"quadrilateral, side skipped", quad, true, true, true},
      // Wholly inside the view in a primitive that crosses it, it keeps its own edges.
      {"quadrilateral beside the border", quad, false, true, false, true},
      {"quadrilateral beside the border, side skipped", quad, true, true, true, true},
  };
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x4));
  set(KI_CTL_HL_SUBDIVISION_DEPTH, ki::data_nat32(1));
  set(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS, ki::data_nat32(1));
  set(KI_CTL_HL_SHOW_INTERSECTIONS, ki::data_bool(1));
  auto on_screen = [](float x, float y) {
    const KtPoint w{x, y, -6};
    KtHPoint h{};
    KiViewProjectWorldToScreen(&w, &h);
    return std::pair<float, float>{h.x / h.w, h.y / h.w};
  };
  const float split_x = on_screen(4, 4).first, long_y = on_screen(4, 4).second, short_y = on_screen(4, 4.5f).second;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KiPrimitiveListSet(nullptr);
    std::vector<float> world;
    for (const KtPoint &p : c.outline) world.insert(world.end(), {p.x, p.y, p.z});
    if (c.beside_border) world.insert(world.end(), {-1, 1, -3, 0.5f, 1, -3, 0.5f, 2, -3, -1, 2, -3});
    scene({c.beside_border ? two_quads(world) : polygon(world), poly_line({1, 4, -6, 7, 4, -6}),
           poly_line({4.1f, 4.5f, -6, 4.6f, 4.5f, -6})});
    const KtPoint a = c.outline.front(), b = c.outline.back();
    kernel.operators->on_execute = [&](KtNat32) -> KtStatus {
      if (c.flagged) flag_edges_between(a, b, 0x20);
      return 0;
    };
    ASSERT_EQ(run(), 0u);
    kernel.operators->on_execute = nullptr;
    bool long_right_hidden = false, long_left_hidden = false, short_hidden = false, short_seen = false;
    size_t long_pieces = 0;
    for (const Line &l : g_rec.lines) {
      const bool hidden = l.flags & KI_HL_EDGE_HIDDEN;
      if (std::fabs(l.y0 - long_y) < 1e-5 && std::fabs(l.y1 - long_y) < 1e-5) {
        ++long_pieces;
        ((l.x0 + l.x1) / 2 > split_x ? long_right_hidden : long_left_hidden) |= hidden;
      } else if (std::fabs(l.y0 - short_y) < 1e-5 && std::fabs(l.y1 - short_y) < 1e-5) {
        short_seen = true;
        short_hidden |= hidden;
      }
    }
    EXPECT_EQ(long_pieces, 2u);
    EXPECT_TRUE(short_seen);
    EXPECT_FALSE(long_left_hidden);
    EXPECT_EQ(long_right_hidden, c.long_right_hidden);
    EXPECT_EQ(short_hidden, c.short_hidden);
  }
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206));
  set(KI_CTL_HL_SUBDIVISION_DEPTH, ki::data_nat32(14));
  set(KI_CTL_HL_VISIBILITY_CELL_SEGMENTS, ki::data_nat32(4));
  set(KI_CTL_HL_SHOW_INTERSECTIONS, ki::data_bool(0));
}

// A crossing within the relative tolerance 1e-4 of either end of the farther line, or
// of a crossing already found, does not cut it again.
TEST_F(HiddenLineTest, ACrossingNearAnEndOrAnotherCrossingAddsNoCut) {
  struct Case {
    std::vector<float> crossers;  // x of the nearer vertical lines
    size_t pieces;                // of the farther line along x, from 1 to 7
  } cases[] = {{{6.9988f}, 1}, {{1.0003f}, 1}, {{4}, 2}, {{4, 4.0009f}, 2}, {{4, 4.1f}, 3}};
  for (const Case &c : cases) {
    KiPrimitiveListSet(nullptr);
    std::vector<KtPrim *> lines = {poly_line({1, 4, -6, 7, 4, -6})};
    for (float x : c.crossers) lines.push_back(poly_line({x, 1, -5, x, 7, -5}));
    scene(lines);
    ASSERT_EQ(run(), 0u);
    size_t along_x = 0;
    for (const Line &l : g_rec.lines) along_x += std::fabs(l.y0 - l.y1) < 1e-6;
    EXPECT_EQ(along_x, c.pieces) << c.crossers.front() << " and " << c.crossers.size() - 1 << " more";
  }
}

TEST_F(HiddenLineTest, EdgeOnPolygonHidesNothing) {
  // A polygon in the plane x = 4, seen edge-on, in front of a line.
  scene({polygon({4, 1, -2, 4, 7, -2, 4, 7, -4, 4, 1, -4}), poly_line({1, 4, -6, 7, 4, -6})});
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  ASSERT_EQ(run(), 0u);
  for (const Line &l : g_rec.lines) {
    if (std::fabs(l.y0 - 0.5f) < 1e-5 && std::fabs(l.y1 - 0.5f) < 1e-5) {
      EXPECT_FALSE(l.flags & KI_HL_EDGE_HIDDEN);
    }
  }
}

TEST_F(HiddenLineTest, EdgeOnToleranceHidesTheOutlineOfAPolygonTurnedJustAway) {
  // A rectangle 0.2 rad short of edge-on (its sides along x and nearly along the
  // view), its back to the viewer.
  const float c = std::cos(0.2f), s = std::sin(0.2f);
  // A line elsewhere gives the run a candidate edge.
  scene({polygon({2, 3, -5, 2, 3 + 2 * s, -5 + 2 * c, 5, 3 + 2 * s, -5 + 2 * c, 5, 3, -5}),
         poly_line({1, 1, -5, 2, 1, -5})});
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(KI_HL_EDGE_SILHOUETTE));
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  struct Case {
    double tolerance;
    size_t hidden;
  };
  for (const Case &k : {Case{0.0, 0}, Case{0.1, 0}, Case{0.5, 4}}) {
    set(KI_CTL_HL_EDGE_ON_TOLERANCE, ki::data_double(k.tolerance));
    ASSERT_EQ(run(), 0u);
    EXPECT_EQ(with(KI_HL_EDGE_HIDDEN).size(), k.hidden) << k.tolerance;
    EXPECT_EQ(with(KI_HL_EDGE_VISIBLE).size(), 1u) << k.tolerance << ": the line";
  }
}

// In a perspective view the edge-on tolerance is a factor of the facing row's length
// (the third row of the screen-to-world matrix) against the polygon's plane at that
// row, not a cosine at one of the polygon's points: the two differ by the eye's
// distance from the origin against its distance from the polygon.
TEST_F(HiddenLineTest, TheEdgeOnToleranceIsAFactorOfTheFacingRowsLength) {
  const KtPoint from{4, 4, 10}, to{4, 4, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  const float c = std::cos(0.2f), s = std::sin(0.2f);
  const std::vector<float> rect = {2, 3, -5, 2, 3 + 2 * s, -5 + 2 * c, 5, 3 + 2 * s, -5 + 2 * c, 5, 3, -5};
  scene({polygon(rect), poly_line({1, 1, -5, 2, 1, -5})});
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(KI_HL_EDGE_SILHOUETTE));
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  ASSERT_FALSE(KiViewEvaluate(nullptr) & KI_STATUS_FAIL);
  _data m = ki::data_none();
  ASSERT_EQ(KiViewParamGet(KI_VIEW_PARAM_SCREEN_TO_WORLD, &m), 0u);
  const KtDouble *row = static_cast<const KtDouble *>(m.value.ptr) + 8;
  // The rectangle's plane: normal (0, c, -s) through its first point, unit length.
  const double n[3] = {0, c, -s}, d = -(n[1] * rect[1] + n[2] * rect[2]);
  const double a = std::fabs(n[0] * row[0] + n[1] * row[1] + n[2] * row[2] + d * row[3]);
  double len = 0;
  for (int i = 0; i < 4; ++i) len += double(KtFloat(row[i])) * double(KtFloat(row[i]));
  const double threshold = a / std::sqrt(len);
  // The cosine at the first point lies well below the threshold here.
  const double to_eye[3] = {from.x - rect[0], from.y - rect[1], from.z - rect[2]};
  const double cosine = std::fabs(n[1] * to_eye[1] + n[2] * to_eye[2]) /
                        std::sqrt(to_eye[0] * to_eye[0] + to_eye[1] * to_eye[1] + to_eye[2] * to_eye[2]);
  ASSERT_LT(cosine, 0.85 * threshold);
  struct Case {
    double factor;
    size_t hidden;
  };
  for (const Case &k : {Case{0.85, 0}, Case{1.15, 4}}) {
    set(KI_CTL_HL_EDGE_ON_TOLERANCE, ki::data_double(k.factor * threshold));
    ASSERT_EQ(run(), 0u);
    EXPECT_EQ(with(KI_HL_EDGE_HIDDEN).size(), k.hidden) << k.factor;
    EXPECT_EQ(with(KI_HL_EDGE_VISIBLE).size(), 1u) << k.factor << ": the line";
  }
}

// An edge-on outline edge that the considered edges take (a two-sided polygon's,
// whose turned-away polygons still count) is a candidate like any other: its test
// alone decides its visibility, the hidden bit is not sent with it.
TEST_F(HiddenLineTest, AnEdgeOnOutlineTakenAsACandidateIsJudgedByItsTest) {
  const float c = std::cos(0.2f), s = std::sin(0.2f);
  KtPrim *rect = polygon({2, 3, -5, 2, 3 + 2 * s, -5 + 2 * c, 5, 3 + 2 * s, -5 + 2 * c, 5, 3, -5});
  ASSERT_EQ(KiPrimitiveSetFlags(rect, KiPrimitiveGetFlags(rect) | KI_PRIM_FLAG_SIDEDNESS), 0u);
  scene({rect, poly_line({1, 1, -5, 2, 1, -5})});
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_HIDDEN));
  set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
  set(KI_CTL_HL_EDGE_ON_TOLERANCE, ki::data_double(0.5));
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(with(KI_HL_EDGE_HIDDEN).size(), 0u);
  EXPECT_EQ(with(KI_HL_EDGE_VISIBLE).size(), 5u) << "the outline and the line";
}

// A two-sided primitive's polygons all hide what lies behind them, but its edges are
// classed by the true facing: a face-on two-sided box draws its front outline as
// silhouettes, as a one-sided one does.
TEST_F(HiddenLineTest, ATwoSidedBoxIsClassedByItsTrueFacing) {
  KtPrim *b = box(2, 2, -7, 6, 6, -3);
  ASSERT_EQ(KiPrimitiveSetFlags(b, KiPrimitiveGetFlags(b) | KI_PRIM_FLAG_SIDEDNESS), 0u);
  scene({b});
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(g_rec.lines.size(), 4u) << "the front face's outline";
  for (const Line &l : g_rec.lines) {
    EXPECT_EQ(l.flags & (KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_VISIBLE), KI_HL_EDGE_SILHOUETTE | KI_HL_EDGE_VISIBLE);
    EXPECT_NEAR(l.z0, l.z1, 1e-6);
  }
}

// The sides along the view border are drawn only when the considered edges take the
// border they lie on: by default they cut other edges but are not drawn.
TEST_F(HiddenLineTest, SidesOnTheViewBorderBecomeBoundaryEdges) {
  struct Case {
    float x0, y0, x1, y1;
    KtNat32 considered;
    std::vector<KtNat32> border_flags;
    size_t inside;  // sides of the square inside the view
  };
  const Case cases[] = {
      {6, 2, 10, 4, 0x206 | KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y, {0x2002u}, 3},           // over the right border
      {6, 6, 10, 10, 0x206 | KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y, {0x2002u, 0x4002u}, 2},  // over the top right corner
      {6, 6, 10, 10, 0x206 | KI_HL_EDGE_CLIP_Y, {0x4002u}, 2},
      {6, 6, 10, 10, 0x206, {}, 2},
      // Its own right side lies inside the border by less than the boundary
      // tolerance: an edge of its own, drawn once, not a boundary edge besides; only
      // the side the clipping made is one.
      {4, 6, 7.99996f, 10, 0x206 | KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y, {0x4002u}, 3},
  };
  for (const Case &c : cases) {
    set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(c.considered));
    KiPrimitiveListSet(nullptr);
    scene({square(c.x0, c.y0, c.x1, c.y1, -5)});
    ASSERT_EQ(run(), 0u);
    std::vector<KtNat32> border;
    for (const Line &l : g_rec.lines)
      if (l.flags & (KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y)) border.push_back(l.flags & ~KI_HL_EDGE_VISIBLE);
    std::sort(border.begin(), border.end());
    EXPECT_EQ(border, c.border_flags) << c.x0 << " " << c.y0 << " " << std::hex << c.considered;
    EXPECT_EQ(g_rec.lines.size(), c.border_flags.size() + c.inside) << "and the sides inside the view";
    for (const Line &l : g_rec.lines) {
      EXPECT_LE(std::max(l.x0, l.x1), 1.0f + 1e-5f);
      EXPECT_LE(std::max(l.y0, l.y1), 1.0f + 1e-5f);
    }
  }
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206));
}

TEST_F(HiddenLineTest, VisibleSegmentHookDecidesTheOutput) {
  scene({poly_line({1, 1, -5, 3, 1, -5, 3, 3, -5})});
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(visible_segment_hook)), 0u);
  g_hook_calls = 0;
  g_hook_answer = 0;
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.lines.size(), 0u);
  EXPECT_EQ(g_hook_calls, 2);
  // All-edges mode does not ask it.
  set(KI_CTL_HL_ALL_EDGES, ki::data_bool(1));
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.lines.size(), 2u);
  EXPECT_EQ(g_hook_calls, 2);
  g_hook_answer = 1;
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr), 0u);
}

// What a segment hook learns of the edges it is asked about.
struct SeenEdge {
  void *edge;
  KtNat32 flags;
  float x0;  // the edge's first vertex, world x
};
std::vector<SeenEdge> g_seen;
KtInt32 recording_hook(KtPrim *prim, void *edge) {
  SeenEdge s{edge, 0, -1};
  _data f = ki::data_none(), v = ki::data_none();
  // Properties are answered as the address of their value.
  if (edge && KiEdgeGetProperty(prim, static_cast<KtEdge *>(edge), KI_EDGE_PROPERTY_FLAGS, &f) == 0 && f.value.ptr)
    s.flags = *static_cast<const KtNat32 *>(f.value.ptr);
  if (edge && KiEdgeGetProperty(prim, static_cast<KtEdge *>(edge), KI_EDGE_PROPERTY_VREFS, &v) == 0 && v.value.ptr &&
      *static_cast<KtVertexReference *const *>(v.value.ptr)) {
    const KtVertexReference *node = *static_cast<KtVertexReference *const *>(v.value.ptr);
    _data w = ki::data_none();
    if (KiVertexGetProperty(prim, static_cast<KtVert *>(node->datum), KI_VERT_PROPERTY_WORLD, &w) == 0 && w.value.ptr)
      s.x0 = static_cast<const KtPoint *>(w.value.ptr)->x;
  }
  g_seen.push_back(s);
  return 1;
}

// A poly-line's lines are its own edges, made for the run along its vertex loop: one
// a step, flags 0x6, which the hooks and call-backs are handed with the primitive.
TEST_F(HiddenLineTest, APolyLinesStretchesComeWithTheEdgesMadeForThem) {
  scene({poly_line({1, 1, -5, 3, 1, -5, 3, 3, -5, 5, 3, -5})});
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(recording_hook)), 0u);
  g_seen.clear();
  ASSERT_EQ(run(), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr), 0u);
  ASSERT_EQ(g_rec.lines.size(), 3u);
  ASSERT_EQ(g_seen.size(), 3u);
  std::vector<float> firsts;
  for (size_t i = 0; i < g_seen.size(); ++i) {
    EXPECT_NE(g_seen[i].edge, nullptr) << i;
    EXPECT_EQ(g_seen[i].flags, KI_HL_EDGE_BOUNDARY | KI_HL_EDGE_SILHOUETTE) << i;
    EXPECT_FLOAT_EQ(g_rec.lines[i].x0 * 8, g_seen[i].x0) << i << ": the line starts at its edge's first vertex";
    firsts.push_back(g_seen[i].x0);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(g_seen[i].edge, g_seen[j].edge) << i << " " << j;
  }
  std::sort(firsts.begin(), firsts.end());
  EXPECT_EQ(firsts, (std::vector<float>{1, 3, 3})) << "one edge a step of the vertex loop";
}

TEST_F(HiddenLineTest, BadGeometryGivesAStatusNotACrash) {
  const float nan = std::nanf("");
  // The creators refuse some of these; what they make is drawn or skipped.
  std::vector<KtPrim *> top;
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const std::vector<std::vector<float>> polygons = {{1, 1, -5, 2, 1, -5, 3, 1, -5}, {nan, 1, -5, 3, nan, -5, 3, 3, -5}};
  const std::vector<std::vector<float>> lines = {{2, 2, -5, 2, 2, -5}, {nan, 1, -5, 3, nan, -5}};
  for (const auto &w : polygons) {
    const _data value = ki::data_ptr(w.data());
    if (KtPrim *p = KiPrimitiveCreatePolygon(KtNat32(w.size() / 3), 1, &code, &value)) top.push_back(keep(p));
  }
  for (const auto &w : lines) {
    const _data value = ki::data_ptr(w.data());
    if (KtPrim *p = KiPrimitiveCreatePolyLine(KtNat32(w.size() / 3), 1, &code, &value)) top.push_back(keep(p));
  }
  top.push_back(square(1, 1, 3, 3, -5));
  scene(top);
  const KtStatus s = run();
  EXPECT_FALSE(KI_FAILED(s)) << std::hex << s;
  EXPECT_EQ(g_rec.calls.back(), "end");
}

// The edge records of a primitive's ring in ring order, each with its flags and the
// vertex reference it starts at: a rebuilt ring differs even where its storage does not.
struct RingEdge {
  void *edge, *vrefs;
  KtNat32 flags;
  bool operator==(const RingEdge &) const = default;
};
std::vector<RingEdge> edge_ring(KtPrim *p) {
  KtContents *c = KiPrimitiveGetContents(p);
  const KtInt32 edges = KiContentsFindOffset(c, KI_PRIM_PROPERTY_EDGES),
                next = KiContentsFindOffset(c, KI_EDGE_PROPERTY_NEXT),
                flags = KiContentsFindOffset(c, KI_EDGE_PROPERTY_FLAGS),
                vrefs = KiContentsFindOffset(c, KI_EDGE_PROPERTY_VREFS);
  std::vector<RingEdge> ring;
  if (edges < 0 || next < 0 || flags < 0 || vrefs < 0) return ring;
  auto word = [](void *record, KtInt32 at) { return static_cast<char *>(record) + at; };
  void *last = *reinterpret_cast<void **>(word(p->properties, edges));
  for (void *e = last; e && ring.size() < 1000;) {
    ring.push_back({e, *reinterpret_cast<void **>(word(e, vrefs)), *reinterpret_cast<KtNat32 *>(word(e, flags))});
    e = *reinterpret_cast<void **>(word(e, next));
    if (e == last) break;
  }
  return ring;
}

// Gives a primitive an edge ring of its own.
void build_edges(KtPrim *p) {
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_NEXT, KI_EDGE_PROPERTY_FLAGS,
                           KI_EDGE_PROPERTY_VREFS, KI_EDGE_PROPERTY_POLYS};
  KtContents *with = KiContentsUnion(KiPrimitiveGetContents(p), 5, codes);
  ASSERT_NE(with, nullptr);
  ASSERT_EQ(KiPrimitiveSetContents(p, with), 0u);
  ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES), 0u);
  ASSERT_FALSE(edge_ring(p).empty());
}

// The run draws from copies or from the expansion's own results (a placed box), whose
// edges it builds again: the scene's edge ring stays as it was, record for record.
TEST_F(HiddenLineTest, RunLeavesTheScenesEdgesAsTheyWere) {
  for (bool placed : {false, true}) {
    SCOPED_TRACE(placed);
    KtPrim *b = placed ? box(1, 1, -7, 5, 5, -3) : box(2, 2, -7, 6, 6, -3);
    build_edges(b);
    if (placed) {
      const KtDoubleVector by{1, 1, 0};
      KtTransform t = KsTranslateTransformation(&by);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(KiPrimitiveSetTransform(b, t), 0u);
    }
    scene({b});
    for (bool all : {false, true}) {
      set(KI_CTL_HL_ALL_EDGES, ki::data_bool(all));
      const std::vector<RingEdge> before = edge_ring(b);
      ASSERT_EQ(run(), 0u);
      EXPECT_EQ(edge_ring(b), before) << all;
      ASSERT_EQ(run(), 0u);
      EXPECT_EQ(g_rec.lines.size(), 4u) << "the same drawing twice";
    }
  }
}

TEST_F(HiddenLineTest, ParametricCoordinatesFollowTheVisibleStretches) {
  // A line from x = 1 to 7 with s running 0 to 1 and t 10 to 40, behind a square
  // over x in [3, 5]: its visible stretches end where s and t are interpolated.
  scene({square(3, 0.5, 5, 3.5, -3), poly_line({1, 2, -6, 7, 2, -6}, {0, 10, 1, 40})});
  for (bool carried : {false, true}) {
    SCOPED_TRACE(carried);
    set(KI_CTL_HL_PARAMETRIC, ki::data_bool(carried));
    ASSERT_EQ(run(), 0u);
    std::vector<Line> line;
    for (const Line &l : g_rec.lines)  // screen y runs down: the line's y is 1 - 2 / 8
      if (std::fabs(l.y0 - 0.75) < 1e-5 && std::fabs(l.y1 - 0.75) < 1e-5) line.push_back(l);
    ASSERT_EQ(line.size(), 2u);
    for (const Line &l : line) {
      EXPECT_EQ(l.parametric, carried);
      EXPECT_EQ(l.type, KI_HL_PRIM_LINE_SCREEN | (carried ? KI_HL_PRIM_PARAMETRIC : 0u));
      if (!carried) continue;
      // s and t at each end, from where the end lies along the line.
      for (const auto &[x, ps, pt] : {std::tuple{l.x0, l.s0, l.t0}, std::tuple{l.x1, l.s1, l.t1}}) {
        const double u = (x * 8 - 1) / 6;
        EXPECT_NEAR(ps, u, 1e-5) << x;
        EXPECT_NEAR(pt, 10 + 30 * u, 1e-4) << x;
      }
    }
  }
  // Without a vertex-topology property declared the run still carries the pairs.
  const char *name = nullptr;
  EXPECT_NE(KiPropertyEnquire(1040, &name, nullptr, nullptr, nullptr), 0u);
}

TEST_F(HiddenLineTest, BoundaryEdgeOfATurnedAwayPolygonIsTestedInsideIt) {
  // A two-sided square over x, y in [2, 6] at z = -6 behind an occluder whose left
  // side lies 5e-4 right of the square's left side. The left side's midpoint is just
  // outside the occluder; moved 10 x offset into the square it is behind it, when
  // the square turns away from the viewer (wound clockwise as seen).
  struct Case {
    bool turned_away;
    double offset;
    bool hidden;
  } cases[] = {
      {true, 1e-4, true},    // the default offset moves the point by 1e-3
      {true, 0.0, false},    // no offset: the midpoint itself
      {false, 1e-4, false},  // a facing polygon's side keeps its midpoint
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.turned_away << " " << c.offset);
    KiPrimitiveListSet(nullptr);
    const std::vector<float> ccw = {2, 2, -6, 6, 2, -6, 6, 6, -6, 2, 6, -6};
    const std::vector<float> cw = {2, 2, -6, 2, 6, -6, 6, 6, -6, 6, 2, -6};
    KtPrim *back = polygon(c.turned_away ? cw : ccw);
    ASSERT_EQ(KiPrimitiveSetSidedness(back, 1), 0u);
    scene({square(2.0005f, 0, 8, 8, -3), back});
    set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9));
    set(KI_CTL_HL_BOUNDARY_OFFSET, ki::data_double(c.offset));
    ASSERT_EQ(run(), 0u);
    std::vector<Line> left;
    for (const Line &l : g_rec.lines)
      if (std::fabs(l.x0 - 2 / 8.0) < 1e-6 && std::fabs(l.x1 - 2 / 8.0) < 1e-6) left.push_back(l);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].flags & (KI_HL_EDGE_HIDDEN | KI_HL_EDGE_VISIBLE),
              c.hidden ? KI_HL_EDGE_HIDDEN : KI_HL_EDGE_VISIBLE);
  }
}

/* ---- primitives crossing the view border -------------------------------------------------------- */

// What a segment hook sees of an edge of a primitive crossing the border during the
// run: the edge's clipped ends and its first polygon's clipped outline.
struct ClipView {
  float x0, x1;       // world x of the edge's own ends
  bool own_ends;      // vrefsclip is the edge's vrefs
  int clip_nodes;     // nodes of its vrefsclip ring
  bool unlinked;      // both vrefsclip vertices in no ring, each its own co-vertex
  float sx[2], wx[2]; // their screen x (divided) and world x
  bool poly_own;      // the first polygon's vrefsclip is its vrefs
};
std::vector<ClipView> g_clip_views;

template <typename T> T edge_prop(KtPrim *p, void *e, KtNat32 code) {
  _data v = ki::data_none();
  EXPECT_EQ(KiEdgeGetProperty(p, static_cast<KtEdge *>(e), code, &v), 0u);
  return v.value.ptr ? *static_cast<const T *>(v.value.ptr) : T{};
}
template <typename T> const T *vert_prop(KtPrim *p, void *v, KtNat32 code) {
  _data d = ki::data_none();
  return KiVertexGetProperty(p, static_cast<KtVert *>(v), code, &d) == 0 ? static_cast<const T *>(d.value.ptr)
                                                                          : nullptr;
}

KtInt32 clip_view_hook(KtPrim *prim, void *edge) {
  ClipView c{};
  auto *vrefs = edge_prop<KtVertexReference *>(prim, edge, KI_EDGE_PROPERTY_VREFS);
  auto *clip = edge_prop<KtVertexReference *>(prim, edge, KI_EDGE_PROPERTY_VREFSCLIP);
  c.x0 = vert_prop<KtPoint>(prim, vrefs->datum, KI_VERT_PROPERTY_WORLD)->x;
  c.x1 = vert_prop<KtPoint>(prim, vrefs->next->datum, KI_VERT_PROPERTY_WORLD)->x;
  c.own_ends = clip == vrefs;
  c.unlinked = true;
  for (KtVertexReference *n = clip; n && c.clip_nodes < 8;) {
    if (c.clip_nodes < 2) {
      const KtFloat *sc = vert_prop<KtFloat>(prim, n->datum, KI_VERT_PROPERTY_SCREEN);
      c.sx[c.clip_nodes] = sc[0];
      c.wx[c.clip_nodes] = vert_prop<KtPoint>(prim, n->datum, KI_VERT_PROPERTY_WORLD)->x;
      c.unlinked = c.unlinked && *vert_prop<void *>(prim, n->datum, KI_VERT_PROPERTY_NEXT) == nullptr;
      if (KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_COVERT) >= 0)
        c.unlinked = c.unlinked && *vert_prop<void *>(prim, n->datum, KI_VERT_PROPERTY_COVERT) == n->datum;
    }
    ++c.clip_nodes;
    n = n->next;
    if (n == clip) break;
  }
  const auto polys = edge_prop<std::array<KtPolygon *, 2>>(prim, edge, KI_EDGE_PROPERTY_POLYS);
  if (polys[0]) {
    _data a = ki::data_none(), b = ki::data_none();
    KiPolygonGetProperty(prim, polys[0], KI_POLY_PROPERTY_VREFS, &a);
    KiPolygonGetProperty(prim, polys[0], KI_POLY_PROPERTY_VREFSCLIP, &b);
    c.poly_own = a.value.ptr && b.value.ptr &&
                 *static_cast<KtVertexReference *const *>(a.value.ptr) ==
                     *static_cast<KtVertexReference *const *>(b.value.ptr);
  }
  g_clip_views.push_back(c);
  return 1;
}

// One primitive of two squares at z = -5, one inside the view, one over its right
// border at x = 8: during the run an edge inside keeps its own ends; one crossing the
// border has two clip vertices of its own, in no ring, its end moved onto the border
// (its screen point divided, its world point interpolated), each its own co-vertex
// when the run's vertices carry one; the edge beyond the border reaches no segment.
// The inside square's outline is its own, not clipped; the other square's is.
TEST_F(HiddenLineTest, AnEdgeCrossingTheBorderIsClippedOnVerticesOfItsOwn) {
  for (const bool covert : {false, true}) {
    SCOPED_TRACE(covert ? "with co-vertices" : "without co-vertices");
    const KtNat32 covert_code = KI_VERT_PROPERTY_COVERT;
    set(KI_CTL_HL_EXTRA_CONTENTS, ki::data_ptr(covert ? KiContentsMatch(1, &covert_code) : nullptr));
    KiPrimitiveListSet(nullptr);
    scene({two_quads({1, 2, -5, 3, 2, -5, 3, 4, -5, 1, 4, -5, 6, 2, -5, 10, 2, -5, 10, 4, -5, 6, 4, -5})});
    g_clip_views.clear();
    ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(clip_view_hook)), 0u);
    ASSERT_EQ(run(), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr), 0u);
    int inside = 0, crossing = 0;
    for (const ClipView &c : g_clip_views) {
      SCOPED_TRACE(testing::Message() << "edge from x " << c.x0 << " to " << c.x1);
      EXPECT_FALSE(c.x0 == 10 && c.x1 == 10) << "the side beyond the border is dropped";
      const bool crosses = (c.x0 < 8) != (c.x1 < 8);
      if (!crosses) {
        ++inside;
        EXPECT_TRUE(c.own_ends);
        EXPECT_EQ(c.poly_own, c.x0 < 5) << "only the square over the border is clipped";
        continue;
      }
      ++crossing;
      EXPECT_FALSE(c.own_ends);
      EXPECT_FALSE(c.poly_own);
      EXPECT_EQ(c.clip_nodes, 2);
      EXPECT_TRUE(c.unlinked);
      const int moved = c.x0 < 8 ? 1 : 0;  // the end beyond the border
      EXPECT_NEAR(c.sx[moved], 1.0f, 2e-6f);
      EXPECT_NEAR(c.wx[moved], 8.0f, 2e-5f);
      EXPECT_NEAR(c.sx[1 - moved], 6 / 8.0f, 1e-6f) << "the inside end, divided";
      EXPECT_NEAR(c.wx[1 - moved], 6.0f, 1e-6f);
    }
    EXPECT_EQ(inside, 5) << "the inside square's four sides and the other's left side";
    EXPECT_EQ(crossing, 2);
  }
}

// A polygon of a primitive crossing the border whose outline edges all keep their
// ends is not clipped: a side lying on the border itself is its own edge only, not a
// boundary edge besides. A polygon covering the view, none of its edges in it, hides
// what is behind it and gives no boundary edges; one the view volume leaves nothing of
// hides nothing. Such a polygon is clipped even when its plane leaves the depth range
// at the window's centre: a plane tilted across the near plane there hides the line
// behind its far part.
TEST_F(HiddenLineTest, PolygonsAreClippedByWhatTheirEdgesReach) {
  // Along the right border, with a second square over the top border in the same
  // primitive: the side on x = 8 is drawn once.
  {
    scene({two_quads({5, 2, -5, 8, 2, -5, 8, 4, -5, 5, 4, -5, 1, 6, -5, 3, 6, -5, 3, 10, -5, 1, 10, -5})});
    set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206 | KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y));
    ASSERT_EQ(run(), 0u);
    size_t on_border = 0;
    std::vector<KtNat32> boundary;
    for (const Line &l : g_rec.lines) {
      if (std::fabs(l.x0 - 1) < 1e-6 && std::fabs(l.x1 - 1) < 1e-6) ++on_border;
      if (l.flags & (KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y)) boundary.push_back(l.flags & ~KI_HL_EDGE_VISIBLE);
    }
    EXPECT_EQ(on_border, 1u) << "the right side of the first square, once";
    EXPECT_EQ(boundary, std::vector<KtNat32>{0x4002u}) << "the top border across the second square only";
    EXPECT_EQ(g_rec.lines.size(), 4u + 3u + 1u);
    set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206));
  }
  struct Case {
    const char *what;
    std::vector<float> poly;
    bool hidden;
  } cases[] = {
      {"covering", {-10, -10, -5, 18, -10, -5, 18, 18, -5, -10, 18, -5}, true},
      {"behind the far plane", {-10, -10, -95, 18, -10, -95, 18, 18, -95, -10, 18, -95}, false},
      // z = 9.5 - 2 (x - 4): in front of the near plane (z = 9) at the centre, x = 4.
      {"tilted across the near plane", {-10, -10, 37.5f, 18, -10, -18.5f, 18, 18, -18.5f, -10, 18, 37.5f}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KiPrimitiveListSet(nullptr);
    scene({polygon(c.poly), poly_line({5.5f, 4, -30, 7.5f, 4, -30})});
    set(KI_CTL_HL_OUTPUT_EDGES, ki::data_bits(0x9 | KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y | KI_HL_EDGE_CLIP_Z));
    set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206 | KI_HL_EDGE_CLIP_X | KI_HL_EDGE_CLIP_Y | KI_HL_EDGE_CLIP_Z));
    ASSERT_EQ(run(), 0u);
    ASSERT_EQ(g_rec.lines.size(), 1u) << "the line alone: no side of the polygon, no boundary edge";
    EXPECT_EQ(g_rec.lines[0].flags & (KI_HL_EDGE_HIDDEN | KI_HL_EDGE_VISIBLE),
              c.hidden ? KI_HL_EDGE_HIDDEN : KI_HL_EDGE_VISIBLE);
    EXPECT_NEAR(g_rec.lines[0].x0, 5.5f / 8, 1e-6f);
    EXPECT_NEAR(g_rec.lines[0].x1, 7.5f / 8, 1e-6f);
  }
}

// Memory running out anywhere in a run over a primitive crossing the border (its
// clip vertices and their references among the rest) is answered as a failure, never
// as a drawing with lines missing.
TEST_F(HiddenLineTest, MemoryRunningOutWhileClippingIsAnsweredNotDrawnShort) {
  scene({two_quads({1, 2, -5, 3, 2, -5, 3, 4, -5, 1, 4, -5, 6, 2, -5, 10, 2, -5, 10, 4, -5, 6, 4, -5})});
  ASSERT_EQ(run(), 0u);
  const size_t full = g_rec.lines.size();
  ASSERT_EQ(full, 4u + 3u);
  for (const ki::fault::Site site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    const std::uint64_t failed = ki::fault::each_failure(site, [&](std::uint64_t n) {
      const KtStatus status = run();
      if (ki::fault::injected(site) && status == 0) {
        EXPECT_EQ(g_rec.lines.size(), full) << n;
      }
    });
    EXPECT_GT(failed, 0u);
  }
  ASSERT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.lines.size(), full) << "and a later run draws it whole";
}

// The items the run takes from its lists and gives back, by list.
struct RecordSpy {
  std::map<void *, KtFreeList> out;  // items taken and not given back
  std::map<KtFreeList, int> taken;
  std::vector<KtFreeList> order;  // of the items taken
  KtFreeListAllocateFunc allocate = nullptr;
  KtFreeListDeallocateFunc deallocate = nullptr;
};
RecordSpy g_records_out;
void *spy_take(KtFreeList l) {
  void *item = g_records_out.allocate(l);
  if (item) g_records_out.out[item] = l, ++g_records_out.taken[l], g_records_out.order.push_back(l);
  return item;
}
KtStatus spy_give(KtFreeList l, void *item) {
  g_records_out.out.erase(item);
  return g_records_out.deallocate(l, item);
}

// What a segment hook finds of the edge's data record and its first polygon's screen
// plane: the largest miss of the line and the plane at the edge's ends on screen.
struct RecordView {
  bool data = false, plane = false;
  KtNat32 flags = 0;
  double line_miss = 0, plane_miss = 0, normal = 0;
};
std::vector<RecordView> g_records;
KtInt32 record_hook(KtPrim *prim, void *edge) {
  RecordView v;
  const auto *d = edge_prop<const kirenhid::KtHlEdgeData *>(prim, edge, KI_EDGE_PROPERTY_HL_DATA);
  auto *clip = edge_prop<KtVertexReference *>(prim, edge, KI_EDGE_PROPERTY_VREFSCLIP);
  const auto polys = edge_prop<std::array<KtPolygon *, 2>>(prim, edge, KI_EDGE_PROPERTY_POLYS);
  const KtFloat *plane = nullptr;
  if (polys[0]) {
    _data pd = ki::data_none();
    if (KiPolygonGetProperty(prim, polys[0], KI_POLY_PROPERTY_HL_DATA, &pd) == 0 && pd.value.ptr)
      plane = *static_cast<const KtFloat *const *>(pd.value.ptr);
  }
  v.data = d, v.plane = plane;
  v.flags = edge_prop<KtNat32>(prim, edge, KI_EDGE_PROPERTY_FLAGS);
  for (KtVertexReference *n : {clip, clip ? clip->next : nullptr}) {
    if (!n) continue;
    const KtFloat *h = vert_prop<KtFloat>(prim, n->datum, KI_VERT_PROPERTY_SCREEN);
    const double x = h[0] / h[3], y = h[1] / h[3], z = h[2] / h[3];
    if (d) v.line_miss = std::max(v.line_miss, std::fabs(d->a * x + d->b * y + d->c));
    if (d) v.normal = double(d->a) * d->a + double(d->b) * d->b;
    if (plane) v.plane_miss = std::max(v.plane_miss, std::fabs(plane[0] * x + plane[1] * y + plane[2] * z + plane[3]));
  }
  g_records.push_back(v);
  return 1;
}

// The records of the classification come from the run's lists: each edge drawn from,
// a clip edge along the clipped outline among them, carries its data record (the screen
// line through its ends, a candidate's and a clip edge's parameter list [0, 1]) and its
// polygon its screen plane while the run lasts, the nodes of the edge lists are the
// list 0x190006's and those of the occluder list the list 0x190004's;
// every item goes back by the run's end. When the run cannot make that list again the
// run says so, a run without it fails before drawing, and one once it can be made draws.
TEST_F(HiddenLineTest, TheClassificationsRecordsComeFromTheRunsLists) {
  const ModuleStart start;
  ASSERT_TRUE(start.initialise && start.terminate && start.spied);
  const KtModuleVoidFunc initialise = start.initialise, terminate = start.terminate;
  g_records_out = RecordSpy{};
  g_records_out.allocate = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
  g_records_out.deallocate = reinterpret_cast<KtFreeListDeallocateFunc>(KiCallBackGet(KI_CB_FREELIST_DEALLOCATE));
  ASSERT_EQ(KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(spy_take)), 0u);
  ASSERT_EQ(KsCallBackSet(KI_CB_FREELIST_DEALLOCATE, ki::as_func(spy_give)), 0u);
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(initialise(), 0u);
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  std::map<KtNat32, KtFreeList> list;
  for (const auto &[id, l] : g_lists.made) list[id] = l;
  auto outstanding = [] {
    size_t n = 0;
    for (const auto &[item, l] : g_records_out.out)
      for (const auto &[id, made] : g_lists.made)
        if (made == l) ++n;
    return n;
  };

  scene({two_quads({1, 2, -5, 3, 2, -5, 3, 4, -5, 1, 4, -5, 6, 2, -5, 10, 2, -5, 10, 4, -5, 6, 4, -5})});
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206 | KI_HL_EDGE_CLIP_X));
  g_records.clear();
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(record_hook)), 0u);
  EXPECT_EQ(run(), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr), 0u);
  const size_t full = g_rec.lines.size();
  EXPECT_EQ(full, 4u + 3u + 1u) << "the squares' sides in view and the border";
  ASSERT_EQ(g_records.size(), 8u) << "the border's line too is an edge of the primitive";
  EXPECT_EQ(std::count_if(g_records.begin(), g_records.end(), [](const RecordView &v) { return v.flags == 0x2002u; }),
            1);
  for (const RecordView &v : g_records) {
    EXPECT_TRUE(v.data);
    EXPECT_TRUE(v.plane);
    EXPECT_NEAR(v.normal, 1.0, 1e-6);
    EXPECT_LT(v.line_miss, 1e-6);
    EXPECT_LT(v.plane_miss, 1e-6);
  }
  // The edges in view (the one beyond the border none) and the four sides of the
  // clipped outline; the candidates, the border's among them, and the clip edges.
  EXPECT_EQ(g_records_out.taken[list[0x190005]], 7 + 4);
  EXPECT_EQ(g_records_out.taken[list[0x190003]], 2);
  EXPECT_EQ(g_records_out.taken[list[0x190006]], 7 + 1 + 4);
  // Every edge with a record and a parameter list [0, 1] is one the segmentation may
  // cut, or a clip edge; the lists are made with the records, before the polygons'
  // screen planes.
  EXPECT_EQ(g_records_out.taken[list[0x190001]], 2 * (7 + 4));
  const auto &order = g_records_out.order;
  const auto last_plane = std::find(order.rbegin(), order.rend(), list[0x190003]).base() - order.begin();
  EXPECT_LT(std::find(order.begin(), order.end(), list[0x190001]) - order.begin(), last_plane);
  // So is the occluder list, a node a polygon with its screen plane.
  EXPECT_GE(g_records_out.taken[list[0x190004]], 2);
  EXPECT_LT(std::find(order.begin(), order.end(), list[0x190004]) - order.begin(), last_plane);
  EXPECT_EQ(outstanding(), 0u) << "every record given back";

  // The renewal of the edge-list nodes' list refused.
  g_lists.refuse = 0x190006;
  EXPECT_EQ(run() & KI_STATUS_FAIL, KI_STATUS_FAIL);
  EXPECT_EQ(g_rec.lines.size(), full) << "the drawing itself is whole";
  EXPECT_EQ(run() & KI_STATUS_FAIL, KI_STATUS_FAIL);
  EXPECT_TRUE(g_rec.lines.empty());
  g_lists.refuse = 0;
  EXPECT_EQ(run(), 0u);
  EXPECT_EQ(g_rec.lines.size(), full);
  EXPECT_EQ(outstanding(), 0u);

  KsCallBackSet(KI_CB_FREELIST_CREATE, ki::as_func(g_lists.create));
  KsCallBackSet(KI_CB_FREELIST_DESTROY, ki::as_func(g_lists.destroy));
  KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(g_records_out.allocate));
  KsCallBackSet(KI_CB_FREELIST_DEALLOCATE, ki::as_func(g_records_out.deallocate));
  KiSystemUpdate();
  set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206));
}

// What a segment hook finds of its edge's first polygon: its world plane and the
// screen plane the run gave it.
struct PlaneView {
  std::array<double, 4> world{}, screen{};
  bool found = false;
};
PlaneView g_plane_view;
KtInt32 plane_hook(KtPrim *prim, void *edge) {
  const auto polys = edge_prop<std::array<KtPolygon *, 2>>(prim, edge, KI_EDGE_PROPERTY_POLYS);
  _data w = ki::data_none(), d = ki::data_none();
  if (polys[0] && KiPolygonGetProperty(prim, polys[0], KI_POLY_PROPERTY_PLANE, &w) == 0 && w.value.ptr &&
      KiPolygonGetProperty(prim, polys[0], KI_POLY_PROPERTY_HL_DATA, &d) == 0 && d.value.ptr &&
      *static_cast<const KtFloat *const *>(d.value.ptr)) {
    const auto *world = static_cast<const KtFloat *>(w.value.ptr);
    const KtFloat *screen = *static_cast<const KtFloat *const *>(d.value.ptr);
    for (int i = 0; i < 4; ++i) g_plane_view.world[i] = world[i], g_plane_view.screen[i] = screen[i];
    g_plane_view.found = true;
  }
  return 1;
}

// An occluder's screen plane is its world plane taken through the screen-to-world
// matrix, turned to the viewer and of unit normal, not a plane fitted to its outline on
// screen: in perspective the two part for a quadrilateral that is not quite flat.
TEST_F(HiddenLineTest, AnOccludersScreenPlaneIsItsWorldPlaneOnScreen) {
  const KtPoint from{4, 4, 10}, to{4, 4, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  struct Case {
    const char *name;
    std::vector<float> quad;
  };
  const Case cases[] = {
      {"flat, facing", {2, 2, -5, 6, 2, -5, 6, 6, -5, 2, 6, -5}},
      {"flat, turned away", {2, 2, -5, 2, 6, -5, 6, 6, -5, 6, 2, -5}},
      {"one corner raised", {2, 2, -5, 6, 2, -5, 6, 6, -3, 2, 6, -5}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    KiPrimitiveListSet(nullptr);
    KtPrim *quad = polygon(k.quad);
    ASSERT_EQ(KiPrimitiveSetFlags(quad, KiPrimitiveGetFlags(quad) | KI_PRIM_FLAG_SIDEDNESS), 0u);
    scene({quad});
    set(KI_CTL_HL_CONSIDERED_EDGES, ki::data_bits(0x206));
    ASSERT_FALSE(KiViewEvaluate(nullptr) & KI_STATUS_FAIL);
    _data m = ki::data_none();
    ASSERT_EQ(KiViewParamGet(KI_VIEW_PARAM_SCREEN_TO_WORLD, &m), 0u);
    const auto *to_world = static_cast<const KtDouble *>(m.value.ptr);
    g_plane_view = PlaneView{};
    ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, ki::as_func(plane_hook)), 0u);
    EXPECT_EQ(run(), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CB_HL_VISIBLE_SEGMENT, nullptr), 0u);
    ASSERT_TRUE(g_plane_view.found);
    std::array<double, 4> want{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) want[i] += to_world[4 * i + j] * g_plane_view.world[j];
    if (!(want[2] < 0))
      for (double &c : want) c = -c;
    const double len = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(g_plane_view.screen[i], want[i] / len, 1e-5) << i;
  }
}

}  // namespace
