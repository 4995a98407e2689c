// Per-thread shaders and materials: the image's table of every material and shader it
// can reach, the exact duplicates and material copies a worker gets, the look-ups
// that turn a shared instance into the thread's own, the passes over the thread's
// shaders and the 2D texture-function caches.

#include <algorithm>
#include <mutex>
#include <set>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

// Builds small scenes of quads on a running kernel and compares the main context's thread tables
// with the ones a worker context receives. The fixture owns the quads, materials and primitive
// list, and scene() makes them current. A typical test then calls KiShadingInitialiseImage, looks
// at the tables here or inside on_worker, and calls KiShadingTerminateImage before TearDown
// destroys the objects. Two global vectors, filled under a mutex by the prerender and postrender
// callbacks, record which thread ran each pass. The cache and allocation tests work on the same
// tables directly.
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

std::mutex g_lock;
// One thread id is added per call, so comparing the whole vector checks the number of calls and
// the thread at once. The vectors are shared by whichever threads run the callbacks, hence the
// lock.
std::vector<std::thread::id> g_prerenders, g_postrenders;
KtStatus prerender(void *) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_prerenders.push_back(std::this_thread::get_id());
  return 0;
}
KtStatus postrender(void *) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_postrenders.push_back(std::this_thread::get_id());
  return 0;
}

class ThreadTablesTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so its Ki calls still find the kernel up.
  Kernel kernel{{.polygons = true}};
  std::vector<Quad> quads;
  std::vector<KtMaterial *> materials;
  // Null until scene() has run; TearDown tests it because some tests have no scene.
  _pref *list = nullptr;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    define_default_shaders();
    // The one argument holds a shader and defaults to null, which lets the tests chain shaders or
    // close a loop.
    ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "layered", nothing, {{"base", shader_value(nullptr)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "sky", nothing, {},
                       {{KI_SHADER_ENTRY_PRERENDER, ki::as_func(prerender)},
                        {KI_SHADER_ENTRY_POSTRENDER, ki::as_func(postrender)}}));
    // The vectors are globals and outlive a fixture, so ids from an earlier test must go.
    g_prerenders.clear();
    g_postrenders.clear();
  }
  // Goes from user to used: the current list is unset before it is destroyed, and the quads go
  // before the materials they were made with.
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (Quad &q : quads) KiPrimitiveDestroy(q.prim);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
  }
  static _data shader_value(KtShader *s) {
    _data d = ki::data_none();
    d.type = KI_TYPE_SHADER;
    d.value.ptr = s;
    return d;
  }
  KtMaterial *material() {
    materials.push_back(KiMaterialCreate());
    return materials.back();
  }
  // Makes one quad per entry, repeats included, so quads[1] carries the second material given.
  // Call it once per test: a second call would overwrite list and lose the first one. A failed
  // assertion here leaves this helper but not the calling test.
  void scene(const std::vector<KtMaterial *> &of) {
    for (KtMaterial *m : of) quads.push_back(make_quad(false, false, m));
    std::vector<KtPrim *> prims;
    for (Quad &q : quads) prims.push_back(q.prim);
    list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
};

// Every shader the image reaches once, sub-shaders of shader-valued arguments too.
TEST_F(ThreadTablesTest, TheImageListsEveryMaterialAndShaderItReachesOnce) {
  KtMaterial *a = material(), *b = material();
  // B's colour holds a shader of A's; the reflectance is one instance in both.
  KtShader *layered = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "layered");
  const _data base = shader_value(a->colour);
  ASSERT_EQ(KiShaderSetArg(layered, "base", &base), 0u);
  const KtNat32 chained = KI_SHADER_FLAG_CHAIN_RESET;
  KsShaderSetFlags(layered, KI_SHADER_FLAG_CHAIN, &chained);
  ASSERT_EQ(KiMaterialSetShader(b, layered), 0u);
  // The local pointer is given up here, so the checks below reach this shader through b->colour.
  KiShaderDestroy(layered);
  ASSERT_EQ(KiMaterialSetShader(b, a->reflectance), 0u);
  b->requires_raytrace = 1;
  scene({a, a, b});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  // A reference, not a copy: the checks after KiShadingTerminateImage must see the emptied tables.
  const SiShadingThreadTables &t = context()->thread_tables;
  ASSERT_EQ(t.material_count, 2u) << "a material shared by two primitives is listed once";
  EXPECT_EQ(t.raytrace_required, 1u);
  // b->reflectance is left out because it is the instance already listed for a, and the three
  // pipeline shaders are in although no material holds them.
  std::set<KtShader *> reachable = {a->colour, a->reflectance, a->transparency, a->displacement,
                                    b->colour, b->transparency, b->displacement, context()->shading_pipeline.shader,
                                    context()->vertex_pipeline.shader, context()->shadow_map_pipeline};
  ASSERT_EQ(t.shader_count, reachable.size());
  for (KtNat32 i = 0; i < t.shader_count; ++i) {
    EXPECT_EQ(reachable.count(t.shaders[i]), 1u) << i;
    // A shader has one id, so it cannot pass this check at two places. With the equal counts
    // above, the table is then exactly the reachable set.
    EXPECT_EQ(KsShaderGetVariableId(t.shaders[i]), i) << "its place is its index";
  }
  for (KtNat32 i = 0; i < t.material_count; ++i) EXPECT_EQ(t.materials[i]->thread_index, static_cast<KtInt32>(i));
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(t.shaders, nullptr);
  EXPECT_EQ(t.materials, nullptr);
  EXPECT_EQ(t.shader_count, 0u);
}

// A shader that holds itself, directly or through another, is listed once and the
// walk ends.
TEST_F(ThreadTablesTest, AShaderThatHoldsItselfIsListedOnce) {
  KtMaterial *a = material();
  KtShader *one = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "layered");
  KtShader *two = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "layered");
  const KtNat32 chained = KI_SHADER_FLAG_CHAIN_RESET;
  for (KtShader *s : {one, two}) KsShaderSetFlags(s, KI_SHADER_FLAG_CHAIN, &chained);
  // Set through the data record: the argument calls would copy or refuse the loop.
  auto *d1 = static_cast<KtShaderData *>(KiShaderGetData(one));
  auto *d2 = static_cast<KtShaderData *>(KiShaderGetData(two));
  d1->args[0] = shader_value(two);
  d2->args[0] = shader_value(one);
  ASSERT_EQ(KiMaterialSetShader(a, one), 0u);
  scene({a});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  const SiShadingThreadTables &t = context()->thread_tables;
  EXPECT_EQ(std::count(t.shaders, t.shaders + t.shader_count, one), 1);
  EXPECT_EQ(std::count(t.shaders, t.shaders + t.shader_count, two), 1);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  // Opens the loop again before the destroy calls, so that neither data record still points at the
  // other shader.
  d1->args[0] = d2->args[0] = shader_value(nullptr);
  KiShaderDestroy(one);
  KiShaderDestroy(two);
}

TEST_F(ThreadTablesTest, AWorkerGetsDuplicatesWiredToMaterialCopies) {
  KtMaterial *a = material(), *b = material();
  ASSERT_EQ(KiMaterialSetShader(b, a->reflectance), 0u);  // one instance, reachable twice
  scene({a, b});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  const SiShadingThreadTables &main = context()->thread_tables;
  // Inside the worker context() gives the worker's own tables, so the image's pointers are copied
  // out here for comparison.
  std::vector<KtShader *> shared(main.shaders, main.shaders + main.shader_count);
  Quad q = quads[1];
  EXPECT_EQ(on_worker([&] {
              SiContext *c = context();
              const SiShadingThreadTables &t = c->thread_tables;
              ASSERT_EQ(t.shader_count, shared.size()) << "one duplicate per reachable shader";
              ASSERT_EQ(t.material_count, 2u);
              for (KtNat32 i = 0; i < t.shader_count; ++i) {
                EXPECT_NE(t.shaders[i], shared[i]);
                EXPECT_EQ(t.shaders[i]->prototype, shared[i]->prototype) << "an exact duplicate";
                // Prototype and data are compared as pointers: the duplicate is a new object at
                // the same index, but it shares both with its original.
                EXPECT_EQ(t.shaders[i]->data, shared[i]->data);
                EXPECT_EQ(ks_si_thread_get_shader_func(&t, shared[i]), t.shaders[i]);
                EXPECT_EQ(ks_si_thread_get_shader_func(&t, t.shaders[i]), t.shaders[i]) << "the own one stays";
              }
              KtMaterial *own_b = ks_si_thread_get_material_func(&t, b);
              ASSERT_NE(own_b, b);
              EXPECT_EQ(own_b->id, b->id);
              for (KtShader *KtMaterial::*slot :
                   {&KtMaterial::colour, &KtMaterial::reflectance, &KtMaterial::transparency, &KtMaterial::displacement})
                EXPECT_EQ(own_b->*slot, ks_si_thread_get_shader_func(&t, b->*slot));
              EXPECT_EQ(own_b->reflectance, ks_si_thread_get_material_func(&t, a)->reflectance)
                  << "both copies hold the one duplicate";
              // The worker's samples shade with its own material.
              ASSERT_EQ(KiShadingInitialiseThread(), 0u);
              // The polygon belongs to the quad made with b, yet the globals must end up with the
              // worker's copy of b.
              ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
              EXPECT_EQ(c->globals->material, own_b);
              EXPECT_EQ(KiShadingTerminateThread(), 0u);
            }),
            0u);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

// An index is a place in the current image's table only: another object, an index
// left from an earlier image, or any look-up between images gives its argument back.
TEST_F(ThreadTablesTest, LookUpsOfObjectsNotInTheImageGiveThemBack) {
  KtMaterial *a = material();
  scene({a});
  KtShader *outside = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");  // variable id 0
  KtMaterial *stranger = material();
  // Index 0 is a real place in the table, as is the outside shader's id. A look-up that trusted
  // the index alone would return another object, so the entry found there has to be matched too.
  stranger->thread_index = 0;
  const SiShadingThreadTables &t = context()->thread_tables;
  EXPECT_EQ(ks_si_thread_get_shader_func(&t, a->colour), a->colour) << "between images";
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  ASSERT_GT(t.shader_count, 1u);
  EXPECT_EQ(ks_si_thread_get_shader_func(&t, outside), outside);
  EXPECT_EQ(ks_si_thread_get_material_func(&t, stranger), stranger);
  EXPECT_EQ(ks_si_thread_get_material_func(&t, a), a) << "the main context's entry is the material itself";
  EXPECT_EQ(on_worker([&] {
              const SiShadingThreadTables &own = context()->thread_tables;
              EXPECT_EQ(ks_si_thread_get_shader_func(&own, outside), outside);
              EXPECT_EQ(ks_si_thread_get_material_func(&own, stranger), stranger);
              EXPECT_NE(ks_si_thread_get_material_func(&own, a), a);
            }),
            0u);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  KiShaderDestroy(outside);
}

// The duplicates share their shared instances' data: the passes run once, on the
// image's own thread, whatever the workers do.
TEST_F(ThreadTablesTest, BackgroundDataIsPrerenderedOnceOnTheRenderThread) {
  KtShader *sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  scene({material()});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  // Three workers start and end their thread work; any pass run by one of them would add an id and
  // break the comparisons below.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(on_worker([] {
                EXPECT_EQ(KiShadingInitialiseThread(), 0u);
                EXPECT_EQ(KiShadingTerminateThread(), 0u);
              }),
              0u);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(g_prerenders, (std::vector<std::thread::id>{std::this_thread::get_id()}));
  EXPECT_EQ(g_postrenders, (std::vector<std::thread::id>{std::this_thread::get_id()}));
  // The background is a global setting, so it is cleared before its shader is destroyed.
  KiBackgroundSet(nullptr);
  KiShaderDestroy(sky);
}

TEST_F(ThreadTablesTest, AWorkerOfAnImageWithoutPrimitivesGetsNoMaterialsNorCaches) {
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  SiShadingThreadTables &t = context()->thread_tables;
  EXPECT_EQ(t.material_count, 0u);
  // The main context does have a cache at index 0 here, yet the worker below gets none because the
  // image has no primitives.
  EXPECT_EQ(ks_si_add_tf2d_cache(&t), 0u);
  EXPECT_EQ(on_worker([] {
              const SiShadingThreadTables &own = context()->thread_tables;
              EXPECT_EQ(own.materials, nullptr);
              EXPECT_EQ(own.tf2d_caches, nullptr);
              EXPECT_EQ(own.tf2d_cache_count, 0u);
              EXPECT_EQ(own.shader_count, 3u) << "the module's pipelines";
            }),
            0u);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

TEST_F(ThreadTablesTest, ARemovedCacheLeavesItsIndexForTheNext) {
  SiShadingThreadTables &t = context()->thread_tables;
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(ks_si_add_tf2d_cache(&t), i);
  void *third = ks_si_get_tf2d_cache(&t, 2);
  ASSERT_NE(third, nullptr);
  // Empties place 2 without moving the others. The next add returns 2 rather than 4 and the count
  // stays 4, so the count is one of places, not of live caches.
  EXPECT_EQ(ks_si_remove_tf2d_cache(&t, 2), 0u);
  EXPECT_EQ(ks_si_get_tf2d_cache(&t, 2), nullptr);
  EXPECT_EQ(ks_si_add_tf2d_cache(&t), 2u);
  EXPECT_EQ(t.tf2d_cache_count, 4u);
  EXPECT_EQ(ks_si_get_tf2d_cache(&t, 4), nullptr);
  // An index past the end is accepted and reported as success.
  EXPECT_EQ(ks_si_remove_tf2d_cache(&t, 9), 0u);
  // Every index valid on the main context is valid on a worker of an image.
  scene({material()});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(on_worker([] {
              const SiShadingThreadTables &own = context()->thread_tables;
              ASSERT_EQ(own.tf2d_cache_count, 4u);
              for (KtNat32 i = 0; i < 4; ++i) EXPECT_NE(ks_si_get_tf2d_cache(&own, i), nullptr) << i;
            }),
            0u);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  EXPECT_EQ(t.tf2d_cache_count, 4u) << "the caches outlive the image";
}

// Every allocation of a worker's tables failing in turn: the copy reports it and the
// deletion releases what the copy made, never the image's.
TEST_F(ThreadTablesTest, AWorkersTablesThatCannotBeMadeLeaveNothing) {
  scene({material(), material()});
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  SiContext *main = context();
  const KtNat32 shaders = main->thread_tables.shader_count;
  // The lower bound keeps the test from passing when hardly any allocation was reached.
  EXPECT_GT(copy_under_allocation_failures(main), 5u);
  EXPECT_EQ(main->thread_tables.shader_count, shaders);
  // Reads through each of the image's shaders again, which would show one released along with a
  // worker's partial tables.
  for (KtNat32 i = 0; i < shaders; ++i) EXPECT_NE(main->thread_tables.shaders[i]->prototype, nullptr);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

}  // namespace
