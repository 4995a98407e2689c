// The public creators of light studios, lights, scenes, sceneries and primitive
// entities, and the public association of a primitive with its entities: what each
// accepts and what it refuses.

#include "ki_scene.h"
#include "ki_shading.h"
#include "light_test.h"
#include "scene_test.h"

namespace {

using namespace lighttest;

// Runs the creators through tables whose rows pair an input with the entity type expected, or with
// a refusal. Handles change owner on success: a shader or primitive that an entity was made of is
// not destroyed here, while one that was refused is. Entities go through keep() and are not
// destroyed by hand in these tests.
class SceneApiTest : public LightTest {
 protected:
  // Static, so that the captureless lambdas in the case table can call it and still convert to
  // plain function pointers. The class code is the same for every interface; the name picks which
  // one.
  static _KtShader *interface(const char *name) { return KiShaderCreate(0x8C0001, name); }
  static _KtShader *point() { return KiShaderCreate(0x50008, "point"); }
};

TEST_F(SceneApiTest, EachCreatorTakesOnlyTheShaderOfItsKind) {
  using Create = _KtEntity *(*)(const char *, void *);
  const struct {
    const char *what;
    Create create;
    // A function rather than a finished shader, so each row gets its own when its turn comes. A
    // shader cannot be shared between rows, because a successful creator keeps it.
    _KtShader *(*shader)();
    KtNat32 type;  // 0: refused
  } cases[] = {
      {"studio", KiEntityCreateLightStudio, [] { return interface("light studio"); }, KI_ENTITY_TYPE_LIGHT_STUDIO},
      {"studio of a scene", KiEntityCreateLightStudio, [] { return interface("scene"); }, 0},
      {"studio of a light", KiEntityCreateLightStudio, point, 0},
      {"scene", KiEntityCreateScene, [] { return interface("scene"); }, KI_ENTITY_TYPE_SCENE},
      {"scene of a studio", KiEntityCreateScene, [] { return interface("light studio"); }, 0},
      {"light", KiEntityCreateLight, point, KI_ENTITY_TYPE_LIGHT},
      {"light of an interface", KiEntityCreateLight, [] { return interface("scene"); }, 0},
      {"any shader: a light", KiEntityCreateShader, point, KI_ENTITY_TYPE_LIGHT},
      {"any shader: a studio", KiEntityCreateShader, [] { return interface("light studio"); },
       KI_ENTITY_TYPE_LIGHT_STUDIO},
      {"any shader: a scene", KiEntityCreateShader, [] { return interface("scene"); }, KI_ENTITY_TYPE_SCENE},
  };
  for (const auto &c : cases) {
    _KtShader *s = c.shader();
    ASSERT_NE(s, nullptr) << c.what;
    // On the refused rows keep() is handed null and has to pass it through.
    _KtEntity *e = keep(c.create(c.what, s));
    if (!c.type) {
      EXPECT_EQ(e, nullptr) << c.what;
      KiShaderDestroy(s);  // refused: still the caller's
      continue;
    }
    ASSERT_NE(e, nullptr) << c.what;
    EXPECT_EQ(sn_type_of(e), c.type) << c.what;
  }
  EXPECT_EQ(KiEntityCreateLight("none", nullptr), nullptr);
  // By the table index of the "light studio" interface: a new shader of it, which a
  // creator of another kind lets go again.
  void *studio_index = reinterpret_cast<void *>(uintptr_t{0x609});
  // The index travels in the same void * parameter as a handle, so the caller holds no shader to
  // destroy, whether the creator accepts it or not.
  _KtEntity *by_index = keep(KiEntityCreateLightStudio("by index", studio_index));
  ASSERT_NE(by_index, nullptr);
  EXPECT_EQ(sn_type_of(by_index), static_cast<KtNat32>(KI_ENTITY_TYPE_LIGHT_STUDIO));
  EXPECT_EQ(KiEntityCreateScene("not by that index", studio_index), nullptr);

  _KtEntity *y = keep(KiEntityCreateScenery("box", 2));
  ASSERT_NE(y, nullptr);
  KtEntityRef *children = nullptr;
  EXPECT_EQ(ks_sn_entity_expand(y, nullptr, 0x1000001u, &children), 3);
  // The expanded list belongs to the caller and is released apart from the scenery it came from.
  ks_sn_entity_ref_destroy(children);
  // A scenery interface given to the any-shader creator makes a plain scenery.
  _KtShader *face = interface("scenery");
  _KtEntity *plain = keep(KiEntityCreateShader("plain", face));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(sn_type_of(plain), static_cast<KtNat32>(KI_ENTITY_TYPE_SCENERY));
}

TEST_F(SceneApiTest, PrimitiveEntitiesNeedTheDataTheirKindReadsFrom) {
  KtPrim *a = scenetest::box_prim();
  _pref *open = KiPrimitiveReferenceCreate(a);
  ASSERT_NE(open, nullptr);
  // The ring and its primitives go to the entity made of them.
  _pref *ring = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(scenetest::box_prim()),
                                           KiPrimitiveReferenceCreate(scenetest::box_prim(2)));
  // The link is remembered because the ring is only broken for the table below and must be closed
  // again before the reference is destroyed.
  _pref *saved = open->next;
  open->next = nullptr;  // a ring broken open
  // Lives on the stack, which works only because the creator refuses it and so takes nothing over.
  KtEntityRef hole{nullptr, nullptr};
  const struct {
    const char *what;
    KtNat32 kind;
    void *data;
    bool made;
  } cases[] = {{"no kind", 0, a, false},
               {"no primitive", KI_PRIMITIVE_ENTITY_SINGLE, nullptr, false},
               {"an open ring", KI_PRIMITIVE_ENTITY_LIST, open, false},
               {"a list node without an entity", KI_PRIMITIVE_ENTITY_DIRECTORY, &hole, false},
               {"an empty directory", KI_PRIMITIVE_ENTITY_DIRECTORY, nullptr, true},
               {"a ring", KI_PRIMITIVE_ENTITY_LIST, ring, true}};
  for (const auto &c : cases) {
    _KtEntity *e = keep(KiEntityCreatePrimitive(c.what, c.kind, c.data));
    // A null pointer is refused as a single primitive but accepted as a directory, so null data
    // alone does not decide the outcome; the kind does.
    EXPECT_EQ(e != nullptr, c.made) << c.what;
  }
  open->next = saved;
  KiPrimitiveReferenceDestroy(open, 0);
  // Still the test's own: both rows that used it, directly or through the open ring, were refused.
  KiPrimitiveDestroy(a);
}

TEST_F(SceneApiTest, APrimitivesEntitiesAreAskedAndSetByClass) {
  _KtEntity *e = keep(KiEntityCreatePrimitive("box", KI_PRIMITIVE_ENTITY_SINGLE, scenetest::box_prim()));
  ASSERT_NE(e, nullptr);
  // The geometry is read back from the entity, so the checks below don't assume that it is the
  // very pointer handed to the creator.
  auto *geometry = static_cast<KtPrim *>(get(e, kSnPrimVarGeometry).value.ptr);
  ASSERT_NE(geometry, nullptr);
  // No KiPrimitiveSetEntity call came before this: creating the entity already made the
  // association.
  EXPECT_EQ(KiPrimitiveGetEntity(geometry, KI_ENTITY_TYPE_PRIMITIVE), e);
  EXPECT_EQ(KiPrimitiveGetEntity(geometry, 0), nullptr);
  EXPECT_EQ(KiPrimitiveGetEntity(nullptr, KI_ENTITY_TYPE_PRIMITIVE), nullptr);

  _KtEntity *lamp = light("point", "lamp");
  const struct {
    const char *what;
    KtPrim *primitive;
    KtNat32 type;
    _KtEntity *entity;
  } refused[] = {{"no primitive", nullptr, KI_ENTITY_TYPE_MATERIAL, nullptr},
                 {"no class and no entity", geometry, 0, nullptr},
                 {"an entity of another class", geometry, KI_ENTITY_TYPE_MATERIAL, lamp}};
  // Each row spoils one argument. The null entity in the first row is not what gets refused, since
  // the same null is accepted for a real primitive below.
  for (const auto &c : refused)
    EXPECT_EQ(KiPrimitiveSetEntity(c.primitive, c.type, c.entity), 0x20000012u) << c.what;
  // Clearing an association nobody made changes nothing and succeeds.
  KtPrim *loose = scenetest::box_prim();
  EXPECT_EQ(KiPrimitiveSetEntity(loose, KI_ENTITY_TYPE_MATERIAL, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(loose, KI_ENTITY_TYPE_MATERIAL), nullptr);
  KiPrimitiveDestroy(loose);
}

}  // namespace
