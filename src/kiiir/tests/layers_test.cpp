// Layers made from primitives: shared layers and states by key, texture planes by vertex
// properties, linked layers, sets by key and by pixel, the root layer, the bracket of a
// cache render (raised light groups, a stopped render dropping its layers) and the
// re-shading rewrite of a regeneration.
#include <memory>

#include "ir_layers.h"
#include "ir_store.h"
#include "ir_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_lighting.h"
#include "ki_material.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

namespace irtest {
namespace {

// Module 114 with geometry and the shading modules running (materials, light groups).
struct ShadingKernel : Kernel {
  ShadingKernel() : Kernel({KiEntryShaderDatabase, KiEntryGeometry, KiEntryView, KiEntryShader}) {}
};

constexpr KtNat32 kPoint = KI_VERT_PROPERTY_WORLD;

// Drives the layer code directly, without a render: a test opens and closes access_begin and
// access_end itself. Primitives, materials and the light group list are kept in members, so they
// are released even when an ASSERT ends a test early.
class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    object = KiIIRObjectCreate();
    ASSERT_NE(object, nullptr);
    object->screen_buffer = KiScreenBufferCreate();
    ASSERT_NE(object->screen_buffer, nullptr);
    // The descriptions belong to the module's context, so TearDown does not free them. Their
    // sample description is made here, before a test asks for a layer.
    d = ir::context()->descriptions;
    ASSERT_EQ(d->samples.make(), 0u);
  }
  void TearDown() override {
    // The object goes first, because its layer states keep pointers to primitives. Primitives go
    // before the materials set on them, and the light group list is taken out of use before it is
    // destroyed.
    KiIIRObjectDestroy(object);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    KiLightGroupListSet(nullptr);
    if (group_list) KiLightGroupReferenceDestroy(group_list, 1);
  }
  // Makes a new material on each call, even for an id used before. Two primitives with id 3 thus
  // have different material objects, and a layer they share was found by id and not by pointer.
  KtPrim *prim(KtNat32 material_id, std::vector<KtNat32> codes) {
    KtContents *contents = KiContentsMatch(static_cast<KtNat32>(codes.size()), codes.data());
    EXPECT_NE(contents, nullptr);
    KtPrim *p = KiPrimitiveCreate(contents, 0);
    EXPECT_NE(p, nullptr);
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetId(m, material_id);
    KiPrimitiveSetMaterial(p, m);
    prims.push_back(p);
    materials.push_back(m);
    return p;
  }
  // A failure is recorded but the pointer is returned all the same, so a caller must be ready for
  // null.
  ir::Layer *primary(KtPrim *p) {
    KtStatus s = 0;
    ir::Layer *l = ir::primary_layer(object, d, p, &s);
    EXPECT_EQ(s, 0u);
    return l;
  }
  // Writes a run of samples with their s, t (or u, v) and shaded colour words set.
  void write_run(ir::Layer *l, KtInt32 y, KtInt32 x0, KtInt32 x1) {
    KtStatus s = 0;
    // Both ends are included: 0 to 14 writes fifteen samples. Word 0 becomes 1000 + x, so a sample
    // read back tells which pixel it came from; x = 2 gives 1002.
    for (KtInt32 x = x0; x <= x1; ++x) {
      KtNat32 *w = ir::context()->store->new_sample(l->samples, x, y, &s);
      ASSERT_NE(w, nullptr);
      w[0] = 1000u + static_cast<KtNat32>(x);
      w[12] = static_cast<KtNat32>(x);
      w[13] = static_cast<KtNat32>(y);
      w[30] = 7;
    }
  }
  ShadingKernel kernel;
  KtIIRObject *object = nullptr;
  ir::LayerDescriptions *d = nullptr;
  std::vector<KtPrim *> prims;
  std::vector<KtMaterial *> materials;
  KtLightGroupReference group_list = nullptr;
};

// Two primitives with material id 3 and one with id 4 make two layers. The state count is 3
// because the root layer has a state too.
TEST_F(LayersTest, PrimitivesOfOneKeyShareOneLayerAndState) {
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  KtPrim *a = prim(3, {kPoint}), *b = prim(3, {kPoint}), *c = prim(4, {kPoint});
  ir::Layer *la = primary(a), *lb = primary(b), *lc = primary(c);
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(la->state, lb->state);
  EXPECT_NE(la, lc);
  EXPECT_NE(la->state, lc->state);
  EXPECT_EQ(la->kind, ir::kKindPrimary);
  EXPECT_EQ(la->action, ir::kActionFetch);
  EXPECT_EQ(la->flags2, ir::kFlags2Start);
  EXPECT_EQ(la->flags & 0x4u, 0x4u);  // the point's world point and normal
  // Root and the two primary layers.
  EXPECT_EQ(object->layer_states->size(), 3u);
  EXPECT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
}

// Each layer's staging buffer of ten samples counts in the data memory that the memory
// limit watches, from the layer's creation to its end.
TEST_F(LayersTest, EveryLayersStagingBufferCountsInTheDataMemory) {
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  // Taken after access_begin, which has already made the root layer: 10 samples of 144 give 1440.
  // Two more layers bring it to 4320.
  const std::uint64_t with_root = object->data_memory;
  EXPECT_EQ(with_root, 10u * 144u) << "the root layer";
  // The ids must differ: a second primitive with id 3 would get the first one's layer and add
  // nothing.
  ASSERT_NE(primary(prim(3, {kPoint})), nullptr);
  ASSERT_NE(primary(prim(4, {kPoint})), nullptr);
  EXPECT_EQ(object->data_memory, with_root + 2u * 10u * 144u);
  EXPECT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
  // Called directly so that the counter can be read while the object still exists; it must fall to
  // exactly 0.
  ir::layers_destroy(object);
  EXPECT_EQ(object->data_memory, 0u);
}

TEST_F(LayersTest, TexturePlanesFollowTheVertexProperties) {
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  ir::Layer *plain = primary(prim(1, {kPoint}));
  ir::Layer *both = primary(prim(2, {kPoint, KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_PARAMETRICCOORDS}));
  write_run(plain, 0, 0, 4);
  write_run(both, 1, 0, 4);
  // The planes are looked at only after the bracket is closed. A plane number of 0 means the layer
  // has none, which is what a primitive with points alone must give.
  ASSERT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
  EXPECT_EQ(plain->samples.plane(0), 0);
  EXPECT_EQ(plain->samples.plane(2), 0);
  ASSERT_NE(both->samples.plane(0), 0);
  ASSERT_NE(both->samples.plane(2), 0);
  // s and t come back from either plane: read with one of them gone.
  KtStatus s = 0;
  bool none = true;
  ASSERT_EQ(ir::access_begin(object, ir::kModeRegenerating), 0u);
  // Pixel (3, 1) lies in the run written to row 1, so words 12 and 13 must come back as 3 and 1.
  // Being unequal, they also show a swap.
  const KtNat32 *w = ir::context()->store->get_sample(both->samples, 3, 1, &none, &s);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(none);
  EXPECT_EQ(w[12], 3u);
  EXPECT_EQ(w[13], 1u);
  ASSERT_EQ(ir::access_end(object, ir::kModeRegenerating), 0u);
}

TEST_F(LayersTest, SetsFindByKeyAndByPixelAndTheRootCoversThePrimaryLayers) {
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  ASSERT_NE(object->root, nullptr);
  KtPrim *pa = prim(1, {kPoint}), *pb = prim(2, {kPoint});
  ir::Layer *a = primary(pa), *b = primary(pb);
  // Fifteen samples do not fit the ten of a staging buffer, so the run is stored in more than one
  // piece. The lookups at x = 3 and x = 12 below touch its early and late part.
  write_run(a, 0, 0, 14);  // longer than a staging buffer
  write_run(b, 0, 15, 19);
  write_run(a, 1, 5, 6);
  // A linked layer: reached from a along kind 1, found again, not in the primary set.
  KtStatus s = 0;
  // The second call with the same parent, kind and primitive must return this same layer, not make
  // another. Kind 4 is refused with null and 0x12.
  ir::Layer *seen = ir::linked_layer(object, d, a, 1, pb, &s);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->parent, a);
  EXPECT_EQ(seen->kind, 1u);
  EXPECT_EQ(ir::linked_layer(object, d, a, 1, pb, &s), seen);
  EXPECT_EQ(ir::linked_layer(object, d, a, 4, pb, &s), nullptr);
  EXPECT_EQ(s, 0x12u);
  // Row 2 is written through the linked layer alone. Pixel (1, 2) must then be found neither in
  // the primary set nor in the root's region.
  write_run(seen, 2, 0, 3);
  ASSERT_EQ(ir::access_end(object, ir::kModeCaching), 0u);

  ir::LayerSet *set = object->primary_set;
  const struct {
    KtInt32 x, y;
    ir::Layer *layer;
  } pixels[] = {{3, 0, a}, {12, 0, a}, {17, 0, b}, {6, 1, a}, {4, 1, nullptr}, {1, 2, nullptr}};
  // A lookup changes the set, as a match is moved to the head of the list. Code that walks the
  // list must not expect its order to survive a search.
  for (const auto &p : pixels) {
    EXPECT_EQ(ir::set_find_by_pixel(set, p.x, p.y), p.layer) << p.x << "," << p.y;
    if (p.layer) {
      EXPECT_EQ(set->first, p.layer) << "the match leads the list";
    }
    // The root's region holds a pixel exactly when a primary layer covers it, so both answers must
    // agree, also for the two pixels without a layer.
    const bool in_root = KiScreenBufferRegionContainsPixel(object->root->samples.region(), p.x, p.y);
    EXPECT_EQ(in_root, p.layer != nullptr) << p.x << "," << p.y;
  }
  ir::Layer *found = nullptr;
  EXPECT_EQ(ir::set_find(set, ir::primitive_key(pb), &found), 0u);
  EXPECT_EQ(found, b);
  // Removal only takes the layer out of the set; it still has to be destroyed, as done below.
  EXPECT_EQ(ir::set_remove(set, b), 0u);
  // kEmptySet is also the answer when the set has layers but none with this key: a is still in it.
  // The out pointer is reset to null, so an old result does not linger.
  EXPECT_EQ(ir::set_find(set, ir::primitive_key(pb), &found), ir::kEmptySet);
  EXPECT_EQ(found, nullptr);
  ir::layer_destroy(object, b);
  ir::LayerSet *empty = ir::set_create(object);
  EXPECT_EQ(ir::set_find(empty, ir::primitive_key(pa), &found), ir::kEmptySet);
  ir::set_destroy(object, empty, true);
}

TEST_F(LayersTest, CachingRaisesSilentGroupsAndSizesTheSlots) {
  KtLightGroup *silent = KiLightGroupCreate(), *lit = KiLightGroupCreate();
  _data zero = ki::data_float(0.0f), one = ki::data_float(1.0f);
  ASSERT_EQ(KiLightGroupSetArg(silent, 0, &zero), 0u);
  ASSERT_EQ(KiLightGroupSetArg(lit, 0, &one), 0u);
  KtLightGroup *list[] = {silent, lit};
  // Held in the fixture, so TearDown can take the list out of use and destroy it whichever way the
  // test ends.
  group_list = KiLightGroupReferenceListCreate(2, list);
  ASSERT_EQ(KiLightGroupListSet(group_list), 0u);

  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  _data scale = ki::data_none();
  ASSERT_EQ(KiLightGroupGetArg(silent, 0, &scale), 0u);
  // A scale of exactly 0 is lifted to 1e-12 for the cache render, while the lit group keeps its
  // 1.0.
  EXPECT_FLOAT_EQ(scale.value.flt, 1e-12f);
  ASSERT_EQ(KiLightGroupGetArg(lit, 0, &scale), 0u);
  EXPECT_FLOAT_EQ(scale.value.flt, 1.0f);
  auto *raised = static_cast<KtLightGroupReference>(object->raised_groups);
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(raised->datum, silent);
  // The list of raised groups is circular: with a single member, its next is itself. A walk must
  // stop on reaching the first member again, not on null.
  EXPECT_EQ(raised->next, raised);
  // Two groups give three slots, one more than there are groups.
  EXPECT_EQ(object->slot_count, 3u);
  // Both groups have slots of their own; their colours go through the store by id.
  ir::Layer *l = primary(prim(1, {kPoint}));
  ir::SampleStore &store = *ir::context()->store;
  object->masks->clear();
  // Red goes to the silent group and green to the lit one at the same pixel. Reading the lit group
  // must give green 1 and red 0; red would mean the two had shared a slot.
  ASSERT_EQ(store.store_reflectance(l->reflectances, KiLightGroupGetId(silent), 0, 2, 2, KtColour{1, 0, 0}), 0u);
  ASSERT_EQ(store.store_reflectance(l->reflectances, KiLightGroupGetId(lit), 0, 2, 2, KtColour{0, 1, 0}), 0u);
  ASSERT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
  ASSERT_EQ(ir::access_begin(object, ir::kModeRegenerating), 0u);
  object->masks->clear();
  KtColour c{};
  bool found = false;
  ASSERT_EQ(store.retrieve_reflectance(l->reflectances, KiLightGroupGetId(lit), 0, 2, 2, &c, &found), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(c.g, 1.0f);
  EXPECT_EQ(c.r, 0.0f);
  ASSERT_EQ(ir::access_end(object, ir::kModeRegenerating), 0u);
}

// Reports the stop through *state and returns 0, so what ends the render is the state and not a
// failing status.
KtStatus stop_interrupted(KtIIRObject *, KtNat32 *, KtNat32 *state, _data *) {
  *state = KI_IIR_CACHING_STOP_INTERRUPTED;
  return 0;
}

TEST_F(LayersTest, ACacheRenderStoppedByTheLimitDropsItsLayers) {
  ASSERT_EQ(KiCallBackSet(KI_CB_IIR_MEMORY_LIMIT, ki::as_func(stop_interrupted)), 0u);
  // A limit of 1 is passed at once, and cache_valid is set by hand so that its fall to 0 can be
  // seen.
  object->memory_limit = 1;
  object->cache_valid = 1;
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  ir::Layer *l = primary(prim(1, {kPoint}));
  write_run(l, 0, 0, 3);
  KtStatus s = 0;
  // The four samples of row 0 are still accepted. The stop shows when a sample on another row is
  // asked for: null, with status 0x40.
  EXPECT_EQ(ir::context()->store->new_sample(l->samples, 0, 1, &s), nullptr);
  EXPECT_EQ(s, 0x40u);
  // Closing a stopped render is no failure: it answers 0 and drops the layers, the root, the masks
  // and all the layer states, so no partial cache is left to be reused.
  EXPECT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
  EXPECT_EQ(object->primary_set, nullptr);
  EXPECT_EQ(object->root, nullptr);
  EXPECT_EQ(object->masks, nullptr);
  EXPECT_EQ(object->cache_valid, 0u);
  EXPECT_EQ(object->layer_states->size(), 0u);
  // The next cache render starts afresh.
  ASSERT_EQ(KiCallBackSet(KI_CB_IIR_MEMORY_LIMIT, ki::as_func(ir_default_memory_limit_fun)), 0u);
  // The limit is still 1 here; only the callback has been set back to the default.
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  EXPECT_NE(object->primary_set, nullptr);
  EXPECT_NE(object->root, nullptr);
  EXPECT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
}

TEST_F(LayersTest, ARewriteKeepsAllButTheShadedColour) {
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  ir::Layer *l = primary(prim(1, {kPoint}));
  write_run(l, 0, 0, 5);
  ASSERT_EQ(ir::access_end(object, ir::kModeCaching), 0u);

  ir::SampleStore &store = *ir::context()->store;
  // The order matters. The first round stores 99 in the shaded colour word; the second gets the
  // sample without rewrite, and its 55 must be lost, so both rounds expect 99.
  for (const bool rewrite : {true, false}) {
    ASSERT_EQ(ir::access_begin(object, ir::kModeRegenerating), 0u);
    KtStatus s = 0;
    bool none = true;
    KtNat32 *w = store.get_sample(l->samples, 2, 0, &none, &s, rewrite);
    ASSERT_NE(w, nullptr);
    w[30] = rewrite ? 99u : 55u;
    // Word 0 is overwritten in both rounds but must come back as 1002, its value from write_run: a
    // rewrite stores the shaded colour and nothing else.
    w[0] = 5u;
    ASSERT_EQ(ir::access_end(object, ir::kModeRegenerating), 0u);
    // Read from the planes again (another run first, so nothing stays staged).
    ASSERT_EQ(ir::access_begin(object, ir::kModeRegenerating), 0u);
    // Asks for a pixel on a row that was never written, just to move the store off the run at row
    // 0.
    store.get_sample(l->samples, 0, 5, &none, &s);
    w = store.get_sample(l->samples, 2, 0, &none, &s);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[30], 99u) << rewrite;  // the plain read wrote nothing back
    EXPECT_EQ(w[0], 1002u) << rewrite;
    ASSERT_EQ(ir::access_end(object, ir::kModeRegenerating), 0u);
  }
}

TEST_F(LayersTest, ACacheIsReusedOnlyWhileTheGeometryAndTheViewAreAsCached) {
  prim(1, {kPoint});
  _data on = ki::data_bool(1), off = ki::data_bool(0);
  ASSERT_EQ(KiControlSet(0x2000B, &on), 0u);
  // Records the scene with geometry contraction switched on. The later checks compare against this
  // record, and a check does not use it up: putting a setting back makes the answer 0 again.
  ASSERT_EQ(ir::scene_cache_begin(object), 0u);
  ASSERT_NE(object->cached_state, nullptr);
  EXPECT_EQ(object->contract_geometry, 1u);
  {
    // The capture lives in a block of its own, so it ends before the view checks. The first check
    // must report nothing, the second exactly one message that names the changed control.
    kitest::DiagnosticCapture diagnostics;
    EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0u);
    EXPECT_FALSE(diagnostics.has(1174));
    ASSERT_EQ(KiControlSet(0x2000B, &off), 0u);
    EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0x20000002u);
    const auto seen = diagnostics.numbered(1174);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].module, KI_MODULE_IIR);
    ASSERT_EQ(seen[0].strings.size(), 1u);
    EXPECT_EQ(seen[0].strings[0], "KI_CONTROL_CONTRACT_GEOMETRY");
  }
  ASSERT_EQ(KiControlSet(0x2000B, &on), 0u);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0u);
  // Another eye point: cache anew, whether or not the scene is compared.
  KtPoint from{0, 0, 0}, to{0, 0, 1};
  KtVector up{0, 1, 0};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  ASSERT_EQ(KiViewGetPinhole(KiViewGet(), &from, &to, &up, &projection, &dimension), 0u);
  KtPoint moved{from.x + 1.0f, from.y, from.z};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &moved, &to, &up, projection, dimension), 0u);
  // A moved eye answers 0x28000002, where the changed control above gave 0x20000002, so a caller
  // can tell the two apart.
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0x28000002u);
  // Bit 0x1 leaves out the scene comparison but not the one of the view, so the moved eye is still
  // noticed.
  _data skip = typed(KI_TYPE_BITFIELD, 0x1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &skip), 0u);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0x28000002u);
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, projection, dimension), 0u);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0u);
  // A material edit without the scene compared still needs the cached light groups.
  _data skip_and_edit = typed(KI_TYPE_BITFIELD, 0x3);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &skip_and_edit), 0u);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0u);
  KtLightGroup *group = KiLightGroupCreate();
  KtLightGroupReference groups = KiLightGroupReferenceListCreate(1, &group);
  ASSERT_EQ(KiLightGroupListSet(groups), 0u);
  // With 0x3, the edit bit 0x2 brings the light groups into the check, and a list set after
  // caching no longer matches. With 0x1 alone the same list passes.
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0x28000002u) << "another set of light groups";
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &skip), 0u);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(object), 0u) << "only an edit compares them";
  // This list is local to the test, so TearDown does not know it; it is taken out of use before it
  // is destroyed.
  KiLightGroupListSet(nullptr);
  KiLightGroupReferenceDestroy(groups, 1);
  _data none = typed(KI_TYPE_BITFIELD, 0);
  KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &none);
  // Without a cached scene, or with no object at all.
  KtIIRObject *fresh = KiIIRObjectCreate();
  EXPECT_EQ(KsIIRCheckBasicPreConditions(fresh), 0x28000002u);
  KiIIRObjectDestroy(fresh);
  KiIIRObjectSet(nullptr);
  EXPECT_EQ(KsIIRCheckBasicPreConditions(nullptr), 0x12u);
}

TEST_F(LayersTest, ALayerFailingAtAnyAllocationLeavesNothingBehind) {
  ASSERT_EQ(ir::access_begin(object, ir::kModeCaching), 0u);
  // Made before any allocation is refused, so the failures hit the making of the layer and not
  // that of its primitive.
  KtPrim *p = prim(1, {kPoint});
  // Both baselines are taken after access_begin, so they include what the root layer uses.
  const size_t states = object->layer_states->size();
  const std::uint64_t bookkeeping = object->bookkeeping;
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    int refused = 0;
    // Each run must end as it began, whatever happened. A refused layer has to undo its own work:
    // no new state, the same bookkeeping and an empty primary set. A layer that was made is
    // removed and destroyed here, or the next run would find it by key and allocate nothing.
    const auto runs = ki::fault::each_failure(site, [&](std::uint64_t) {
      KtStatus s = 0;
      ir::Layer *l = ir::primary_layer(object, d, p, &s);
      if (!l) {
        ++refused;
        EXPECT_EQ(s, 0x20000006u);
        EXPECT_EQ(object->layer_states->size(), states);
        EXPECT_EQ(object->bookkeeping, bookkeeping);
        EXPECT_EQ(object->primary_set->first, nullptr);
        return;
      }
      // Out of the set first, then destroyed; the other way round the set's list would still lead
      // to a freed layer.
      EXPECT_EQ(ir::set_remove(object->primary_set, l), 0u);
      ir::layer_destroy(object, l);
    });
    EXPECT_GE(runs, 1u);
    // Without a refusal the checks above would never have run, and the test would pass without
    // having shown anything.
    EXPECT_GT(refused, 0);
  }
  EXPECT_EQ(ir::access_end(object, ir::kModeCaching), 0u);
}

TEST_F(LayersTest, BadInput) {
  KtStatus s = 0;
  EXPECT_EQ(ir::primary_layer(object, d, nullptr, &s), nullptr);
  EXPECT_EQ(s, 0x12u);
  EXPECT_EQ(ir::primary_layer(nullptr, d, prims.empty() ? prim(1, {kPoint}) : prims[0], &s), nullptr);
  EXPECT_EQ(s, 0x12u);
  EXPECT_EQ(ir::access_begin(nullptr, ir::kModeCaching), 0x12u);
  // 3 is not a mode access_begin accepts, and it must answer 0x12 as it does for a null object.
  EXPECT_EQ(ir::access_begin(object, 3), 0x12u);
  EXPECT_EQ(ir::set_add(nullptr, nullptr), 0x12u);
}

}  // namespace
}  // namespace irtest
