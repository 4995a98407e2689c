// Sessions of a running session manager in their files: the scene, its light studio
// and scenery and what the session holds after them come back whole; entities that
// are not archives are saved to files of their own by the public save.

#include <fstream>
#include <sstream>

#include "ki_scene.h"
#include "ki_sesman.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"
#include "sn_persist.h"
#include "scene/sn_scene.h"
#include "sessions/sn_session.h"
#include "sn_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kRootControl = 0x170007u;
// The entity type is added to the base id, so one base serves the current entity of any type; here
// the sum asks for the current scene.
constexpr KtNat32 kCurrentScene = 0xC00800u + KI_ENTITY_TYPE_SCENE;
constexpr KtNat32 kSceneFlags = 0x80C001u, kSceneryOffset = 0x90800Eu, kSceneryRotation = 0x90800Du,
                  kSceneryScaleType = 0x90800Bu;

// The modules a started session manager with real archives needs: shaders,
// transforms and interfaces for its default lights, the archive layer and the
// object I/O manager for its files.
struct FullKernel : kitest::KernelUp {
  FullKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryView);
    KiInstallModule(kitest::make_fake(79, "kidrvjpg").entry());
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntrySessionManager);
    status = KiSystemStart();
  }
  // Kept in a member because a gtest ASSERT returns from its function and cannot be used in a
  // constructor; SetUp checks it first.
  KtStatus status = 0;
};

// A file that cannot be opened gives an empty string and no error, so a wrong source path only
// shows up later, when the copied data is used.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SessionSceneFileTest : public ::testing::Test {
 protected:
  // The session manager gets a data folder of its own: the two files are copied in and the root
  // control points at it before the manager is initialised, so keep this order.
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    const std::string from = KI_SESMAN_DATA_DIR;
    data.write("english_uk/messages", slurp(from + "/english_uk/messages"));
    data.write("shaders.lob", slurp(from + "/shaders.lob"));
    _data root = ki::data_string(data.path.c_str());
    ASSERT_EQ(KiControlSet(kRootControl, &root), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  }

  // Null means either that the read failed or that the variable holds no entity. The value's type
  // is not checked, so pass only ids whose value is an entity.
  static _KtEntity *entity_var(_KtEntity *e, KtNat32 id) {
    _data v = ki::data_none();
    return ks_sn_entity_get_variable(e, id, &v) == 0 ? static_cast<_KtEntity *>(v.value.ptr) : nullptr;
  }
  // A failed read is recorded but does not stop the test; the caller then goes on with whatever
  // the value holds, which starts as none.
  static _data get(_KtEntity *e, KtNat32 id) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(e, id, &v), 0u) << std::hex << id;
    return v;
  }
  // The value is taken by copy so that callers can pass a temporary, while the variable call still
  // gets an address.
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
  // In these tests index 0 is the light studio and index 1 the scenery.
  static _KtEntity *component(_KtEntity *scene, KtNat32 k) {
    _KtEntity *c = nullptr;
    EXPECT_EQ(ks_sn_scene_get_entity(scene, k, &c), 0u);
    return c;
  }
  // Names are copied out before the reference list is freed. The order of the list is kept, so
  // comparing two results checks the order of the children as well as their names.
  static std::vector<std::string> children(_KtEntity *e) {
    KtEntityRef *list = nullptr;
    ks_sn_entity_expand(e, nullptr, 0x1000001u, &list);
    std::vector<std::string> out;
    for (KtEntityRef *p = list; p; p = p->next) out.push_back(name_of(p->entity));
    ks_sn_entity_ref_destroy(list);
    return out;
  }
  std::string file(const char *name) const { return folder.path + "/" + name; }

  // Declared before the folders, so it is built first and destroyed last: the kernel is still up
  // while they go.
  FullKernel kernel;
  Folder data, folder;
};

// The scene is written with its components and the session's later children after
// it; the session read has the scene as its current one, as it was.
TEST_F(SessionSceneFileTest, ASavedSessionComesBackWithItsSceneAndWhatFollowsIt) {
  _KtEntity *e = ks_sn_session_create(ks_sn_ascii_convert("plan"), nullptr);
  ASSERT_NE(e, nullptr);
  KtSnSession *s = ks_sn_session_from_entity(e);
  _KtEntity *scene = entity_var(e, kCurrentScene);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(set(scene, kSceneFlags, ki::data_bits(KI_SCENE_DISABLE_FOREGROUND)), 0u);
  _KtEntity *scenery = component(scene, 1);
  ASSERT_NE(scenery, nullptr);
  _data offset = ki::data_none();
  offset.type = KI_TYPE_DOUBLE_VECTOR;
  offset.value.dvector = KtDoubleVector{1, 2, 3};
  ASSERT_EQ(set(scenery, kSceneryOffset, offset), 0u);
  // Only the vector changes; the type set for the offset stays and serves the rotation too.
  offset.value.dvector = KtDoubleVector{0, 0, 30};
  ASSERT_EQ(set(scenery, kSceneryRotation, offset), 0u);
  _data scale_type = ki::data_nat32(1);
  scale_type.type = KI_TYPE_ENUM;
  ASSERT_EQ(set(scenery, kSceneryScaleType, scale_type), 0u);
  // Whether a session has these two is not assumed. The state before the save is noted, and the
  // session read has to match it.
  const bool controller = s->rendering_controller != nullptr, user = s->user_directory != nullptr;
  const std::string path = file("plan.ksa");
  // This has to come before the save, which is refused for a session without a file name. The same
  // number names the variable here and the save action below; the two calls keep them apart.
  ASSERT_EQ(set(e, 0xC08001u, ki::data_string(ks_sn_ascii_convert(path.c_str()))), 0u);
  KtEntityWord save[6] = {0x1u};
  ASSERT_EQ(ks_sn_entity_action(e, 0xC08001u, save), 0u);

  // A path whose file holds no session still yields a new session, so a non-null result does not
  // prove that anything was read. The name, flag and vector checks below do that.
  _KtEntity *back = ks_sn_session_create(nullptr, ks_sn_ascii_convert(path.c_str()));
  ASSERT_NE(back, nullptr);
  // The first session is still alive under the same name; reading must build another one, not hand
  // that one back.
  ASSERT_NE(back, e);
  KtSnSession *r = ks_sn_session_from_entity(back);
  ASSERT_NE(r, nullptr);
  _KtEntity *read = entity_var(back, kCurrentScene);
  ASSERT_NE(read, nullptr) << "the session has its scene";
  EXPECT_NE(read, scene);
  EXPECT_EQ(name_of(read), name_of(scene));
  EXPECT_EQ(get(read, kSceneFlags).value.bits, KI_SCENE_DISABLE_FOREGROUND);
  _KtEntity *studio = component(read, 0), *placed = component(read, 1);
  ASSERT_TRUE(studio && placed);
  EXPECT_EQ(name_of(studio), name_of(component(scene, 0)));
  EXPECT_EQ(children(studio), children(component(scene, 0))) << "the studio's lights";
  EXPECT_EQ(name_of(placed), name_of(scenery));
  // The offset written was (1, 2, 3), so x must be 1 and z must be 3; swapped components would
  // fail.
  const _data moved = get(placed, kSceneryOffset);
  EXPECT_EQ(moved.value.dvector.x, 1.0);
  EXPECT_EQ(moved.value.dvector.z, 3.0);
  EXPECT_EQ(get(placed, kSceneryRotation).value.dvector.z, 30.0);
  EXPECT_EQ(get(placed, kSceneryScaleType).value.enumeration, 1u);
  EXPECT_EQ(get(placed, 0x908002u).value.enumeration, get(scenery, 0x908002u).value.enumeration) << "the type";
  // The scene's interface answers for the entity read.
  EXPECT_EQ(get(read, 0x8045u).value.nat32, get(scene, 0x8045u).value.nat32);
  // What the session holds after the scene came back too.
  ASSERT_NE(r->root_directory, nullptr);
  EXPECT_EQ(r->rendering_controller != nullptr, controller);
  EXPECT_EQ(r->user_directory != nullptr, user);
  EXPECT_EQ(children(r->root_directory), children(s->root_directory));
  // The fixture has no TearDown, so the test destroys both sessions itself while the kernel is
  // still up.
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

// The public save writes an entity that is not an archive to a file of its own,
// which reads back; without a file name it is refused.
TEST_F(SessionSceneFileTest, ThePublicSaveWritesEntitiesThatAreNotArchives) {
  _KtEntity *session = ks_sn_session_create(ks_sn_ascii_convert("plan"), nullptr);
  _KtEntity *directory = KiEntityCreateDirectory(ks_sn_ascii_convert("shelf"), KI_MASK_ALL_ENTITIES);
  // A copy is used because the loop at the end destroys it, and the default studio must survive
  // that.
  _KtEntity *studio = ks_sn_entity_copy(ks_sn_light_default_studio(), ks_sn_ascii_convert("studio"), 0);
  ASSERT_TRUE(session && directory && studio);
  // Puts "box" inside "shelf", so the comparison of children below has a name to find for the
  // directory.
  ASSERT_EQ(ks_sn_entity_exchange(KiEntityCreateDirectory(ks_sn_ascii_convert("box"), KI_MASK_ALL_ENTITIES), directory,
                                  nullptr, EXCHANGE_ATTACH),
            0u);
  const struct {
    _KtEntity *entity;
    const char *file;
    KtNat32 type;
  } cases[] = {{session, "session.ksa", KI_ENTITY_TYPE_SESSION},
               {directory, "shelf.ksa", KI_ENTITY_TYPE_DIRECTORY},
               {studio, "studio.ksa", KI_ENTITY_TYPE_LIGHT_STUDIO}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    // The session was created without a path and so has no file name to fall back on; it is
    // refused like the other two.
    EXPECT_EQ(KiEntitySave(c.entity, nullptr), 0x20000012u);
    const std::string path = file(c.file);
    ASSERT_EQ(KiEntitySave(c.entity, ks_sn_ascii_convert(path.c_str())), 0u);
    ASSERT_TRUE(file_exists(path));
    _KtEntity *back = ks_sn_entity_restore(ks_sn_ascii_convert(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(sn_type_of(back), c.type);
    EXPECT_EQ(name_of(back), name_of(c.entity));
    EXPECT_EQ(children(back), children(c.entity));
    // Each entity read back belongs to the test and goes before the next round; the three
    // originals are needed for the comparisons and go after the loop.
    ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
  }
  for (_KtEntity *e : {studio, directory, session}) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

}  // namespace
