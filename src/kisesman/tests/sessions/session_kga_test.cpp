// Session archives: the form chosen by the archive version, the markers and the
// session, the primitives no primitive entity owns and what a load does to them, the
// entity paths of primitives resolved or their entities made again, and saves and
// loads that fail leaving the file and the current session as they were.

#include <dirent.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ki_entity_io.h"
#include "ki_file.h"
#include "ki_geom_entities.h"
#include "ki_material.h"
#include "ki_scene.h"
#include "ki_sesman.h"
#include "ki_shading.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "ki_session_view.h"
#include "kixform.h"
#include "sn_persist.h"
#include "scene/sn_primitive.h"
#include "sessions/sn_session.h"
#include "sessions/sn_session_kga.h"
#include "shading/sn_shent.h"
#include "sn_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kRootControl = 0x170007u;
constexpr KtNat32 kPrimitiveType = 0x20001u;
constexpr KtStatus kBad = 0x20000012u;

// The modules of sessions without a started session manager: geometry, shaders,
// the object streams, the archive layer and the object I/O manager.
struct StreamKernel : kitest::KernelUp {
  StreamKernel() {
    KiInstallModule(KiEntryMemory);
    status |= KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    status |= KiSystemStart();
    KiInstallModule(KiEntryTransforms);
    status |= KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntryShaderDatabase);
    status |= KiSystemStart();
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryView);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

// A session manager started in full, with its scenes, studios and lights.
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
  KtStatus status = 0;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using Corner = std::array<KtFloat, 5>;  // world x, y, z and texture u, v

/* ---- a primitive object type ------------------------------------------------------------------------------------ */
// The geometry module of these tests declares no primitive object of its own: this
// one carries the vertices' positions and texture coordinates. A primitive marked
// failing refuses to be written.

KtPrim *g_failing = nullptr;

KtContents *corner_contents() {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_TEXCOORDS};
  return KiContentsMatch(1, codes);
}

std::vector<KtVert *> vertices_of(KtPrim *p) {
  std::vector<KtVert *> out;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_VERTS, &v) != 0 || !v.value.ptr) return out;
  KtVert *first = *static_cast<KtVert **>(v.value.ptr);
  for (KtVert *x = first; x;) {
    out.push_back(x);
    _data next = ki::data_none();
    if (KiVertexGetProperty(p, x, KI_VERT_PROPERTY_NEXT, &next) != 0) break;
    x = *static_cast<KtVert **>(next.value.ptr);
    if (x == first) break;
  }
  return out;
}

// Fills an empty primitive with a ring of vertices.
bool add_corners(KtPrim *p, const std::vector<Corner> &corners) {
  KtVert *first = nullptr, *last = nullptr;
  for (const Corner &c : corners) {
    KtVert *v = KiVertexCreate(p);
    if (!v) return false;
    _data world = ki::data_ptr(c.data()), uv = ki::data_ptr(c.data() + 3);
    KiVertexSetProperty(p, v, KI_VERT_PROPERTY_WORLD, &world);
    KiVertexSetProperty(p, v, KI_VERT_PROPERTY_TEXCOORDS, &uv);
    if (!first) {
      first = v;
      _data f = ki::data_ptr(&first);
      KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_VERTS, &f);
    } else {
      _data link = ki::data_ptr(&v);
      KiVertexSetProperty(p, last, KI_VERT_PROPERTY_NEXT, &link);
    }
    _data back = ki::data_ptr(&first);
    KiVertexSetProperty(p, v, KI_VERT_PROPERTY_NEXT, &back);
    last = v;
  }
  return true;
}

KtPrim *make_prim(const std::vector<Corner> &corners) {
  KtPrim *p = KiPrimitiveCreate(corner_contents(), KI_PRIM_TYPE_POLYGON);
  if (p && !add_corners(p, corners)) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

KtStatus prim_write(void *value, KtObjectStream *s) {
  auto *p = static_cast<KtPrim *>(value);
  if (!p || p == g_failing) return kBad;
  const std::vector<KtVert *> vs = vertices_of(p);
  KtNat32 n = KtNat32(vs.size());
  KtStatus st = KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &n, s);
  for (KtVert *v : vs) {
    _data world = ki::data_none(), uv = ki::data_none();
    KiVertexGetProperty(p, v, KI_VERT_PROPERTY_WORLD, &world);
    KiVertexGetProperty(p, v, KI_VERT_PROPERTY_TEXCOORDS, &uv);
    for (int k = 0; k < 3; ++k) st |= KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, static_cast<KtFloat *>(world.value.ptr) + k, s);
    for (int k = 0; k < 2; ++k) st |= KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, static_cast<KtFloat *>(uv.value.ptr) + k, s);
  }
  return st;
}

KtStatus prim_read(void *value, KtObjectStream *s) {
  auto *p = static_cast<KtPrim *>(value);
  KtNat32 n = 0;
  KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_NAT32, &n, s);
  if (KI_FAILED(st) || n > 1000) return KI_FAILED(st) ? st : kBad;
  std::vector<Corner> corners(n);
  for (Corner &c : corners)
    for (KtFloat &f : c)
      if (KI_FAILED(st |= KiDataObjectRead(KI_DATA_OBJECT_FLOAT, &f, s))) return st;
  return add_corners(p, corners) ? 0 : 0x20000006u;
}

void *prim_allocate(KtNat32) { return KiPrimitiveCreate(corner_contents(), KI_PRIM_TYPE_POLYGON); }
KtStatus prim_free(void *p) { return KiPrimitiveDestroy(static_cast<KtPrim *>(p)); }

/* ---- the fixture ------------------------------------------------------------------------------------------------------- */

// What both fixtures share.
class KgaFiles {
 public:
  static void set_version(KtNat32 version) {
    _data v = ki::data_nat32(version);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &v), 0u);
  }
  static const char *s(const std::string &text) { return ks_sn_ascii_convert(text.c_str()); }
  static _KtEntity *session(const char *name) { return ks_sn_session_create(s(name), nullptr); }
  static _pref *prim_list(_KtEntity *e) {
    _data v = ki::data_none();
    return ks_sn_entity_get_variable(e, kSnSessVarPrimList, &v) == 0 ? static_cast<_pref *>(v.value.ptr) : nullptr;
  }
  static std::vector<KtPrim *> prims(_KtEntity *e) {
    std::vector<KtPrim *> out;
    if (_pref *l = prim_list(e))
      for (_pref *n = l->next;; n = n->next) {
        out.push_back(static_cast<KtPrim *>(n->datum));
        if (n == l) break;
      }
    return out;
  }
  // Gives the session the primitives as its own list.
  static KtStatus own(_KtEntity *e, const std::vector<KtPrim *> &ps) {
    _pref *list = nullptr;
    for (KtPrim *p : ps) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    KtEntityWord args[6] = {0x4u | 0x20u, 300, reinterpret_cast<KtEntityWord>(list)};
    return ks_sn_entity_action(e, 0xC08007u, args);
  }
  static size_t session_count() { return ks_sn_module()->sessions.all.count; }
  std::string file(const char *name) const { return folder.path + "/" + name; }
  std::vector<std::string> folder_files() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(folder.path.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The objects of a file as the object I/O manager reads them (types and words).
  static std::vector<std::pair<KtNat32, KtNat32>> objects(const std::string &path) {
    std::vector<std::pair<KtNat32, KtNat32>> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    _data automatic = ki::data_nat32(KI_OBJECT_MODE_AUTOMATIC);
    automatic.type = KI_TYPE_ENUM;
    KiControlSet(KI_CTL_OBJECT_MODE, &automatic);
    if (KiObjectOpen(f, KI_OBJECT_OPEN_READ) == 0) {
      for (int i = 0; i < 3; ++i) {
        _lob_struct r;
        std::memset(&r, 0, sizeof r);
        if (KI_FAILED(KiObjectRead(f, &r))) break;
        const KtNat32 type = r.type & KI_DATA_OBJECT_ID_MASK;
        out.emplace_back(type, type == KI_DATA_OBJECT_NAT32 ? r.value.nat32 : 0u);
        if (type == 0x170001u) ks_sn_entity_destroy(static_cast<_KtEntity *>(r.value.ptr), KI_ENTITY_DESTROY_RELAXED);
      }
      KiObjectClose(f);
    }
    std::fclose(f);
    return out;
  }

  Folder data, folder;
};

class SessionKgaTest : public ::testing::Test, public KgaFiles {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(load_messages(data, "nonewline\ncontext names\n980 User\n990 Root\n993 Scene\n994 Studio\n"
                                  "995 Scenery\n3101 Directories\n3103 Materials\n"),
              0u);
    ASSERT_EQ(ks_sn_mat_initialise(), 0u);
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
    // The geometry module declares the primitive type; the stand-in's coders take its place.
    for (const auto &[kind, f] : {std::pair{KI_OBJECT_FUNC_WRITER, ki::as_func(prim_write)},
                                  std::pair{KI_OBJECT_FUNC_READER, ki::as_func(prim_read)},
                                  std::pair{KI_OBJECT_FUNC_ALLOCATOR, ki::as_func(prim_allocate)},
                                  std::pair{KI_OBJECT_FUNC_DEALLOCATOR, ki::as_func(prim_free)}})
      ASSERT_EQ(KiObjectSetFunc(kPrimitiveType, kind, f), 0u);
    g_failing = nullptr;
  }
  void TearDown() override {
    set_version(KI_VERSION_CURRENT);
    ks_sn_prim_terminate();
    ks_sn_mat_terminate();
  }

  StreamKernel kernel;
  Units units;
};

class StartedSessionKgaTest : public ::testing::Test, public KgaFiles {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    const std::string from = KI_SESMAN_DATA_DIR;
    data.write("english_uk/messages", slurp(from + "/english_uk/messages"));
    data.write("shaders.lob", slurp(from + "/shaders.lob"));
    _data root = ki::data_string(data.path.c_str());
    ASSERT_EQ(KiControlSet(kRootControl, &root), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(KI_SESMAN_NO_PLUG_INS), 0u);
  }

  FullKernel kernel;
};

bool has_texcoords(KtPrim *p) { return KiContentsFindOffset(KiPrimitiveGetContents(p), KI_VERT_PROPERTY_TEXCOORDS) >= 0; }

std::vector<Corner> square(KtFloat u_at = 0, KtNat32 at = 0, KtNat32 count = 4) {
  std::vector<Corner> out;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtFloat a = KtFloat(i) * 0.5f;
    out.push_back({a, 1.0f - a, 0.0f, i == at ? u_at : 0.0f, 0.0f});
  }
  return out;
}

// The archive version chooses the form; a version older than the form is refused
// and writes nothing.
TEST_F(SessionKgaTest, TheArchiveVersionChoosesTheFormOfTheFile) {
  _KtEntity *e = session("plan");
  ASSERT_NE(e, nullptr);
  const struct {
    KtNat32 version;
    KtStatus status;
    const char *start;  // the first bytes, or null for the archive form
  } cases[] = {{0x07070000u, 0, nullptr}, {0x06050300u, 0, "KiOb"}, {0x06050200u, kBad, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    set_version(c.version);
    const std::string path = file("plan.kga");
    std::remove(path.c_str());
    EXPECT_EQ(KiSessionSaveToKGA(e, s(path)), c.status);
    const std::string content = file_content(path);
    if (c.status) {
      EXPECT_FALSE(file_exists(path));
      continue;
    }
    ASSERT_GE(content.size(), 4u);
    if (c.start) {
      EXPECT_EQ(content.substr(0, 4), c.start);
    } else {
      EXPECT_NE(content.substr(0, 4), "KiOb");
      EXPECT_EQ(KiObjectGetVersion(nullptr, 0), 0u);
    }
    // Markers 3 and 0, then the session.
    const auto found = objects(path);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], std::make_pair(KtNat32{KI_DATA_OBJECT_NAT32}, KtNat32{3}));
    EXPECT_EQ(found[1], std::make_pair(KtNat32{KI_DATA_OBJECT_NAT32}, KtNat32{0}));
    EXPECT_EQ(found[2].first, 0x170001u);
    // It reads back as a new current session without primitives.
    const size_t before = session_count();
    _KtEntity *back = KiSessionCreateFromKGA(s(path), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, e);
    EXPECT_EQ(name_of(back), "plan");
    EXPECT_EQ(session_count(), before + 1);
    EXPECT_EQ(KiSessionGet(), back);
    EXPECT_EQ(prim_list(back), nullptr);
    KiSessionSet(e);
    ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
  }
  EXPECT_EQ(KiSessionSaveToKGA(nullptr, s(file("none.kga"))), kBad);
  EXPECT_EQ(KiSessionSaveToKGA(root(), s(file("none.kga"))), kBad) << "not a session";
  EXPECT_FALSE(file_exists(file("none.kga")));
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

// Primitives no primitive entity owns follow the session; those that come back with
// texture coordinates of zero on their first ten vertices lose the property.
TEST_F(SessionKgaTest, FreePrimitivesComeBackAndEmptyTextureCoordinatesGo) {
  set_version(0x06050300u);
  _KtEntity *e = session("plan");
  ASSERT_NE(e, nullptr);
  KtPrim *plain = make_prim(square());                        // all zero
  KtPrim *late = make_prim(square(0.25f, 10, 12));            // only the eleventh vertex has one
  KtPrim *textured = make_prim(square(0.25f, 2));             // the third
  KtPrim *huge = make_prim(square(20000.0f, 1));              // out of range counts as none
  ASSERT_TRUE(plain && late && textured && huge);
  ASSERT_EQ(own(e, {plain, late, textured, huge}), 0u);
  // A primitive entity's primitive in the list stays with its entity.
  _KtEntity *entity = KiEntityCreatePrimitive(s("box"), KI_PRIMITIVE_ENTITY_SINGLE, make_prim(square(0.5f, 0)));
  ASSERT_NE(entity, nullptr);
  KtEntityWord add[6] = {0x4u | 0x1u, 255, reinterpret_cast<KtEntityWord>(entity)};
  ASSERT_EQ(ks_sn_entity_action(e, 0xC08007u, add), 0u);
  ASSERT_EQ(prims(e).size(), 5u);

  const std::string path = file("plan.kga");
  ASSERT_EQ(KiSessionSaveToKGA(e, s(path)), 0u);
  const auto found = objects(path);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[1].second, 1u) << "primitives follow";
  const KtNat32 counter = ks_sn_kga_update_counter();
  _KtEntity *back = KiSessionCreateFromKGA(s(path), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ks_sn_kga_update_counter(), counter + 1);
  const std::vector<KtPrim *> read = prims(back);
  ASSERT_EQ(read.size(), 4u);
  const std::vector<std::pair<bool, size_t>> expected = {{false, 4}, {false, 12}, {true, 4}, {false, 4}};
  for (size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(read[i], plain);
    EXPECT_EQ(has_texcoords(read[i]), expected[i].first);
    EXPECT_EQ(vertices_of(read[i]).size(), expected[i].second);
  }
  EXPECT_TRUE(has_texcoords(plain)) << "the saved session's primitives are untouched";
  KiSessionSet(e);
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
  // The entity's primitive leaves the list before the entity goes.
  KtEntityWord remove[6] = {0x4u | 0x2u, 255, reinterpret_cast<KtEntityWord>(entity)};
  ASSERT_EQ(ks_sn_entity_action(e, 0xC08007u, remove), 0u);
  ASSERT_EQ(prims(e).size(), 4u);
  ks_sn_entity_destroy(entity, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

// A save that fails part way (here a primitive that cannot be written) leaves the
// file as it was and nothing beside it.
TEST_F(SessionKgaTest, AFailedSaveLeavesTheFileAsItWas) {
  set_version(0x06050300u);
  _KtEntity *e = session("plan");
  ASSERT_NE(e, nullptr);
  KtPrim *a = make_prim(square()), *b = make_prim(square());
  ASSERT_EQ(own(e, {a, b}), 0u);
  const std::string path = folder.write("plan.kga", "the earlier file");
  g_failing = b;
  EXPECT_TRUE(KI_FAILED(KiSessionSaveToKGA(e, s(path))));
  EXPECT_EQ(file_content(path), "the earlier file");
  EXPECT_EQ(folder_files(), std::vector<std::string>{"plan.kga"});
  g_failing = nullptr;
  EXPECT_EQ(KiSessionSaveToKGA(e, s(path)), 0u);
  EXPECT_EQ(file_content(path).substr(0, 4), "KiOb");
  EXPECT_EQ(folder_files(), std::vector<std::string>{"plan.kga"});
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

// A load that fails (a cut file, a file of something else, a file of the oldest
// layout without what follows the session) answers null, keeps no session and leaves
// the current one current.
TEST_F(SessionKgaTest, AFailedLoadLeavesNoSessionAndTheCurrentOne) {
  set_version(0x06050300u);
  _KtEntity *current = session("current");
  _KtEntity *e = session("plan");
  ASSERT_TRUE(current && e);
  ASSERT_EQ(own(e, {make_prim(square()), make_prim(square(0.5f, 1))}), 0u);
  const std::string whole_path = file("plan.kga");
  ASSERT_EQ(KiSessionSaveToKGA(e, s(whole_path)), 0u);
  const std::string whole = file_content(whole_path);
  // The oldest layout begins with the session entity itself.
  const std::string unmarked = file("old.kga");
  ASSERT_EQ(ks_sn_entity_save(e, s(unmarked), 0), 0u);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  ASSERT_EQ(KiSessionSet(current), 0u);
  const size_t before = session_count();
  Recorder notes;
  std::vector<std::string> paths = {folder.write("junk.kga", "not an archive at all"), unmarked,
                                    file("missing.kga")};
  for (size_t cut : {whole.size() * 3 / 4, whole.size() / 2, size_t{12}, size_t{4}})
    paths.push_back(folder.write("cut" + std::to_string(cut) + ".kga", whole.substr(0, cut)));
  for (const std::string &p : paths) {
    SCOPED_TRACE(p);
    EXPECT_EQ(KiSessionCreateFromKGA(s(p), 0), nullptr);
    EXPECT_EQ(session_count(), before);
    EXPECT_EQ(KiSessionGet(), current);
  }
  _KtEntity *back = KiSessionCreateFromKGA(s(whole_path), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(prims(back).size(), 2u);
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(current, KI_ENTITY_DESTROY_RELAXED);
}

// Running out of memory anywhere in a save or a load fails it cleanly: no file
// replaced by half of one, no session left behind.
TEST_F(SessionKgaTest, RunningOutOfMemoryFailsSavesAndLoadsCleanly) {
  set_version(0x06050300u);
  _KtEntity *current = session("current");
  _KtEntity *e = session("plan");
  ASSERT_EQ(own(e, {make_prim(square(0.5f, 0)), make_prim(square())}), 0u);
  const std::string path = file("plan.kga");
  ASSERT_EQ(KiSessionSaveToKGA(e, s(path)), 0u);
  const std::string whole = file_content(path);
  const std::string target = file("again.kga");
  const std::uint64_t saves = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus st = KiSessionSaveToKGA(e, s(target));
    const std::string written = file_content(target);
    if (st == 0) {
      EXPECT_EQ(written, whole);
    }
    std::remove(target.c_str());
  });
  EXPECT_EQ(folder_files(), std::vector<std::string>{"plan.kga"});
  ASSERT_EQ(KiSessionSet(current), 0u);
  const size_t before = session_count();
  const std::uint64_t loads = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _KtEntity *back = KiSessionCreateFromKGA(s(path), 0);
    if (back) {
      ki::fault::disarm_all();
      EXPECT_EQ(KiSessionGet(), back);
      KiSessionSet(current);
      ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
    }
    ki::fault::disarm_all();
    EXPECT_EQ(session_count(), before);
    EXPECT_EQ(KiSessionGet(), current);
  });
  EXPECT_GE(saves, 1u);
  EXPECT_GT(loads, 10u);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(current, KI_ENTITY_DESTROY_RELAXED);
}

/* ---- entity paths ---------------------------------------------------------------------------------------------------- */

void set_paths(KtPrim *p, const char *material, const char *texture_space) {
  KtNat32 block[128] = {};
  std::strncpy(reinterpret_cast<char *>(block), material, 255);
  std::strncpy(reinterpret_cast<char *>(block) + 256, texture_space, 255);
  _data v = ki::data_ptr(block);
  v.type = KI_TYPE_NAT32_PTR;
  ASSERT_EQ(KiPrimitiveSetProperty(p, kSnEntityPathsCode, &v), 0u);
}

std::string plain_path(_KtEntity *e) {
  char buffer[kSnPathSize];
  if (sn_entity_get_path(e, 0, buffer, sizeof buffer) != 0) return {};
  return ks_sn_string_to_utf8(buffer);
}

std::vector<std::string> warnings(const Recorder &r) {
  std::vector<std::string> out;
  for (const Note &n : r.numbered(4)) out.push_back(n.text);
  return out;
}

// The property is declared once, answers zeros by default, is copied with the
// primitive and tells its two paths when debugged.
TEST_F(SessionKgaTest, TheEntityPathsPropertyIsDeclaredOnce) {
  ASSERT_EQ(ks_sn_kga_declare_paths(), 0u);
  EXPECT_EQ(ks_sn_kga_declare_paths(), 0u);
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0;
  ASSERT_EQ(KiPropertyEnquire(kSnEntityPathsCode, &name, &type, &count, nullptr), 0u);
  EXPECT_STREQ(name, "kisesman:entity-paths");
  EXPECT_EQ(type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(count, 128u);
  KtPrim *p = make_prim(square());
  _data v = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(p, kSnEntityPathsCode, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_NAT32_PTR});
  const char zeros[512] = {};
  EXPECT_EQ(std::memcmp(v.value.ptr, zeros, sizeof zeros), 0);
  set_paths(p, "/plan/brick", "/plan/st");
  KtPrim *copy = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(KiPrimitiveGetProperty(copy, kSnEntityPathsCode, &v), 0u);
  EXPECT_STREQ(static_cast<const char *>(v.value.ptr), "/plan/brick");
  EXPECT_STREQ(static_cast<const char *>(v.value.ptr) + 256, "/plan/st");
  Recorder notes;
  ASSERT_EQ(ks_sn_kga_paths_debug(copy), 0u);
  ASSERT_EQ(notes.numbered(2).size(), 1u);
  EXPECT_NE(notes.numbered(2)[0].text.find("   Material:  \"/plan/brick\"\n   Tex-Space: \"/plan/st\"\n"),
            std::string::npos);
  KiPrimitiveDestroy(copy);
  KiPrimitiveDestroy(p);
}

// A path that names an existing material associates it; a missing one is made from
// the primitive's material under the entity its parent path names, else under the
// session; without a material to make it from, or for a texture space, it is told
// as missing. The property is gone afterwards.
TEST_F(SessionKgaTest, EntityPathsFindOrMakeTheirEntities) {
  _KtEntity *e = session("plan");
  ASSERT_NE(e, nullptr);
  _KtEntity *brick = KiEntityCreateMaterial(s("brick"), nullptr);
  _KtEntity *shelf = KiEntityCreateDirectory(s("shelf"), KI_MASK_ALL_ENTITIES);
  ASSERT_TRUE(brick && shelf);
  ASSERT_EQ(ks_sn_entity_exchange(shelf, e, nullptr, EXCHANGE_ATTACH), 0u);
  ASSERT_EQ(ks_sn_entity_exchange(brick, shelf, nullptr, EXCHANGE_ATTACH), 0u);
  const std::string brick_path = plain_path(brick), shelf_path = plain_path(shelf);
  ASSERT_FALSE(brick_path.empty());
  ASSERT_EQ(ks_sn_kga_declare_paths(), 0u);

  KtPrim *found = make_prim(square());
  set_paths(found, brick_path.c_str(), "");
  KtPrim *under_shelf = make_prim(square());
  set_paths(under_shelf, (shelf_path + "/stone").c_str(), "");
  KtPrim *nowhere = make_prim(square());
  set_paths(nowhere, "/elsewhere/far/slate", "/elsewhere/grid");
  _pref *list = nullptr;
  for (KtPrim *p : {found, under_shelf, nowhere}) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  Recorder notes;
  KsSessionUniquePrim(nullptr);
  EXPECT_EQ(ks_sn_kga_update_primitives(e, list, kSnKgaPaths), 2u) << "the texture space is missing";
  KsSessionUniquePrim(nullptr);
  EXPECT_EQ(KiPrimitiveGetEntity(found, KI_ENTITY_TYPE_MATERIAL), brick);
  for (KtPrim *p : {found, under_shelf, nowhere})
    EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(p), kSnEntityPathsCode), 0);
  KtEntityRef *made = nullptr;
  ASSERT_EQ(ks_sn_entity_find(shelf, s("stone"), ks_sn_mask(KI_ENTITY_TYPE_MATERIAL), nullptr, 1, KI_SEARCH_EXACT, 0,
                              &made),
            1);
  EXPECT_EQ(ks_sn_entity_get_parent(made->entity), shelf);
  ks_sn_entity_ref_destroy(made);
  made = nullptr;
  ASSERT_EQ(ks_sn_entity_find(e, s("slate"), ks_sn_mask(KI_ENTITY_TYPE_MATERIAL), nullptr, 0, KI_SEARCH_EXACT, 0, &made),
            1);
  // No parent found: the session takes it (into its repository of materials).
  EXPECT_EQ(name_of(ks_sn_entity_get_parent(made->entity)), "Materials");
  EXPECT_EQ(ks_sn_entity_get_ancestor(made->entity, 0), e);
  ks_sn_entity_ref_destroy(made);
  // The texture space has no entity to make it from.
  EXPECT_EQ(warnings(notes), std::vector<std::string>{"Warning: Could not find texture-space for \"/elsewhere\"\n"});

  // A name the session has already is left alone; other classes are refused.
  char again[] = "/any/where/stone";
  EXPECT_EQ(ks_sn_kga_restore_entity(e, found, again, KI_ENTITY_TYPE_MATERIAL), 0u);
  EXPECT_STREQ(again, "/any/where");
  char other[] = "/plan/x";
  EXPECT_EQ(ks_sn_kga_restore_entity(e, found, other, KI_ENTITY_TYPE_LIGHT), kBad);
  char lone[] = "/clay";
  EXPECT_EQ(ks_sn_kga_restore_entity(e, found, lone, KI_ENTITY_TYPE_MATERIAL), 0u);
  EXPECT_STREQ(lone, "/clay") << "a leading slash belongs to the name";
  KiPrimitiveReferenceDestroy(list, 1);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

// Each primitive is looked at once in a pass; groups are followed into their
// children, and polygon meshes with empty bounds have them recomputed.
TEST_F(SessionKgaTest, AnUpdatePassMeetsEachPrimitiveOnce) {
  KtPrim *p = make_prim(square());
  EXPECT_EQ(KsSessionUniquePrim(nullptr), 1);
  EXPECT_EQ(KsSessionUniquePrim(p), 1);
  EXPECT_EQ(KsSessionUniquePrim(p), 0);
  EXPECT_EQ(KsSessionUniquePrim(nullptr), 1);
  EXPECT_EQ(KsSessionUniquePrim(p), 1);
  KsSessionUniquePrim(nullptr);
  // The same primitive twice in a list: its property goes, nothing is looked at twice.
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(p), KiPrimitiveReferenceCreate(p));
  EXPECT_EQ(ks_sn_kga_update_primitives(nullptr, list, kSnKgaTexCoords), 0u);
  EXPECT_FALSE(has_texcoords(p));
  KiPrimitiveReferenceDestroy(list, 0);
  KsSessionUniquePrim(nullptr);

  // A group holding a mesh whose bounds are all zero.
  const KtNat32 mesh_codes[] = {KI_PRIM_PROPERTY_BOUNDS, KI_VERT_PROPERTY_TEXCOORDS};
  KtPrim *mesh = KiPrimitiveCreate(KiContentsMatch(2, mesh_codes), KI_PRIM_TYPE_MESH);
  ASSERT_TRUE(add_corners(mesh, square(0.5f, 0)));
  const KtFloat zero[6] = {};
  _data b = ki::data_ptr(zero);
  ASSERT_EQ(KiPrimitiveSetProperty(mesh, KI_PRIM_PROPERTY_BOUNDS, &b), 0u);
  const KtNat32 group_codes[] = {KI_PRIM_PROPERTY_PREFS};
  KtPrim *group = KiPrimitiveCreate(KiContentsMatch(1, group_codes), KI_PRIM_TYPE_GROUP);
  _pref *children = KiPrimitiveReferenceCreate(mesh);
  _data c = ki::data_ptr(&children);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PRIM_PROPERTY_PREFS, &c), 0u);
  list = KiPrimitiveReferenceCreate(group);
  EXPECT_EQ(ks_sn_kga_update_primitives(nullptr, list, kSnKgaAll & ~kSnKgaPaths), 0u);
  KsSessionUniquePrim(nullptr);
  EXPECT_TRUE(has_texcoords(mesh));
  _data after = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PRIM_PROPERTY_BOUNDS, &after), 0u);
  const auto *bounds = static_cast<const KtFloat *>(after.value.ptr);
  EXPECT_EQ(bounds[1], 1.5f) << "x max of the recomputed bounds";
  KiPrimitiveReferenceDestroy(list, 0);
  _pref *none = nullptr;
  _data cleared = ki::data_ptr(&none);
  KiPrimitiveSetProperty(group, KI_PRIM_PROPERTY_PREFS, &cleared);
  KiPrimitiveDestroy(group);
  KiPrimitiveReferenceDestroy(children, 1);
  KiPrimitiveDestroy(p);
}

}  // namespace

namespace {

// A session of a started session manager (its scene, studio and scenery with it)
// comes back from the archive form as the current session.
TEST_F(StartedSessionKgaTest, ASessionOfTheStartedManagerComesBackAsTheCurrentOne) {
  constexpr KtNat32 kCurrentScene = 0xC00800u + KI_ENTITY_TYPE_SCENE;
  _KtEntity *e = KiEntityCreateSession(s("plan"), nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(KiSessionSet(e), 0u);
  _data scene = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(e, kCurrentScene, &scene), 0u);
  ASSERT_NE(scene.value.ptr, nullptr);
  const std::string path = file("plan.kga");
  ASSERT_EQ(KiSessionSaveToKGA(e, s(path)), 0u);
  _KtEntity *back = KiSessionCreateFromKGA(s(path), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, e);
  EXPECT_EQ(KiSessionGet(), back);
  EXPECT_EQ(name_of(back), "plan");
  _data read = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(back, kCurrentScene, &read), 0u);
  ASSERT_NE(read.value.ptr, nullptr);
  EXPECT_EQ(name_of(static_cast<_KtEntity *>(read.value.ptr)), name_of(static_cast<_KtEntity *>(scene.value.ptr)));
  ASSERT_EQ(KiSessionSet(e), 0u);
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

}  // namespace

namespace {

void set_form(KtNat32 form) {
  _data d = ki::data_nat32(form);
  d.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiControlSet(KI_CTL_KSA_FORM, &d), 0u);
}

// A session archive reads back in the form it was written in, whatever the form
// control says when it is read: the scene, the view and the primitives come back.
TEST_F(StartedSessionKgaTest, AnArchiveReadsBackInTheFormItWasWrittenIn) {
  constexpr KtNat32 kCurrentScene = 0xC00800u + KI_ENTITY_TYPE_SCENE;
  const struct {
    KtNat32 saved, loaded;
    const char *start;
  } cases[] = {{KI_KSA_FORM_BINARY, KI_KSA_FORM_BINARY, "KiKSA"}, {KI_KSA_FORM_TEXT, KI_KSA_FORM_BINARY, "<?xml"},
               {KI_KSA_FORM_TEXT, KI_KSA_FORM_TEXT, "<?xml"},
               {KI_KSA_FORM_BINARY, KI_KSA_FORM_TEXT, "KiKSA"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "saved " << c.saved << ", loaded " << c.loaded);
    _KtEntity *e = KiEntityCreateSession(s("plan"), nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(KiSessionSet(e), 0u);
    KtView view = KiViewCreate();
    KtPoint from{3, 2, 1}, to{0, 0, 0};
    KtVector vertical{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &vertical, 2, 60.0), 0u);
    _data use = ki::data_ptr(view);
    ASSERT_EQ(ks_sn_entity_set_variable(e, kSnSessVarUseView, &use), 0u);
    ASSERT_EQ(own(e, {make_prim(square(0.25f, 2))}), 0u);
    _data scene = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(e, kCurrentScene, &scene), 0u);
    ASSERT_NE(scene.value.ptr, nullptr);

    set_form(c.saved);
    const std::string path = file("plan.kga");
    ASSERT_EQ(KiSessionSaveToKGA(e, s(path)), 0u);
    EXPECT_EQ(file_content(path).substr(0, 5), c.start);
    set_form(c.loaded);
    _KtEntity *back = KiSessionCreateFromKGA(s(path), 0);
    set_form(KI_KSA_FORM_BINARY);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KiSessionGet(), back);
    EXPECT_EQ(name_of(back), "plan");
    _data read = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(back, kCurrentScene, &read), 0u);
    ASSERT_NE(read.value.ptr, nullptr);
    EXPECT_NE(read.value.ptr, scene.value.ptr);
    EXPECT_EQ(name_of(static_cast<_KtEntity *>(read.value.ptr)), name_of(static_cast<_KtEntity *>(scene.value.ptr)));
    _data read_view = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(back, kSnSessVarUseView, &read_view), 0u);
    ASSERT_NE(read_view.value.ptr, nullptr);
    EXPECT_NE(read_view.value.ptr, view);
    KtNat32 differ = 0;
    EXPECT_EQ(KiViewCompare(static_cast<KtView>(read_view.value.ptr), view, KI_VIEW_CMP_FROM, &differ), 0u);
    EXPECT_EQ(differ, 0u);
    const std::vector<KtPrim *> read_prims = prims(back);
    ASSERT_EQ(read_prims.size(), 1u);
    EXPECT_EQ(vertices_of(read_prims[0]).size(), 4u);
    EXPECT_TRUE(has_texcoords(read_prims[0]));
    ASSERT_EQ(KiSessionSet(e), 0u);
    ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  }
}

}  // namespace

namespace {

// The update-pass reports of the entity model, and whether any update was reported failed
// or incomplete on the output.
constexpr KtInt32 kUpdateFailed = 0x1, kUpdateDone = 0x4, kUpdateCurrent = 0x8;
bool reported_an_update(const sntest::Recorder &r) {
  for (const sntest::Note &n : r.notes)
    if (n.kind == KI_NOTIFY_DEBUG && n.text.find("Update of") != std::string::npos) return true;
  return false;
}

// A session view's view configuration is brought up to date once, then is current
// until its view changes: no update of the view or of the entities above it is
// reported failed or incomplete.
TEST_F(StartedSessionKgaTest, ASessionViewIsBroughtUpToDateOnceUntilItsViewChanges) {
  constexpr KtNat32 kSessionViewView = 0xB0800Du;
  _KtEntity *e = KiEntityCreateSession(s("plan"), nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(KiSessionSet(e), 0u);
  _KtEntity *view = KiEntityCreateSessionView(s("view"), e, nullptr, nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  sntest::Recorder r;
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "its view changed" : "made");
    if (changed) {
      _data own = ki::data_ptr(KiViewCreate());
      ASSERT_NE(own.value.ptr, nullptr);
      ASSERT_EQ(KiEntitySetVariable(view, kSessionViewView, &own), 0u);
    }
    KtInt32 first = 0, second = 0;
    ks_sn_entity_update_state(view, 0, &first);
    ks_sn_entity_update_state(view, 0, &second);
    EXPECT_EQ(first & (kUpdateFailed | kUpdateDone), kUpdateDone);
    EXPECT_EQ(second, kUpdateCurrent);
    EXPECT_FALSE(reported_an_update(r));
  }
  KiEntityDestroy(view);
  ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
}

}  // namespace
