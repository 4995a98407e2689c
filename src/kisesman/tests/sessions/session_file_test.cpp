// Sessions in files: the object-stream and archive forms by the version written,
// sessions made from a file (the names tried, the questions asked, a plain
// directory of an older system converted), the session file the save action
// writes, and reads that fail.

#include <cstring>
#include <map>

#include "kiiomgr.h"
#include "kishaddb.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kiview.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "sessions/sn_session.h"
#include "sn_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kPlainKey = 0x280001u, kPointerKey = 0x280003u, kTextKey = 0x280004u;

// The object streams, the archive layer, the object I/O manager, views, and a module
// with two controls a session can keep.
struct FileKernel : kitest::KernelUp {
  FileKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    status = KiSystemStart();
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntryView);
    kitest::FakeModule &other = kitest::make_fake(40, "kiother");
    other.controls[kPlainKey] = ki::data_nat32(5);
    other.controls[kPointerKey] = ki::data_ptr(nullptr);
    other.controls[kTextKey] = ki::data_string("none");
    KiInstallModule(other.entry());
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

// Answers by message number; 201 replies with a path.
std::map<KtNat32, KtInt32> g_answers;
std::string g_reply;
std::vector<KtNat32> g_asked;
std::vector<std::string> g_output;

KtInt32 answering(_KtEntity *, KtNat32, KtNat32 message, const char *text, _data *reply, va_list) {
  g_asked.push_back(message);
  if (text) g_output.emplace_back(text);
  auto found = g_answers.find(message);
  if (found == g_answers.end()) return 0;
  if (found->second == KI_ANSWER_REPLIED && reply) *reply = ki::data_string(g_reply.c_str());
  return found->second;
}

class SessionFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(load_messages(data, "nonewline\ncontext names\n980 User\n990 Root\n993 Scene\n994 Studio\n995 Scenery\n"
                                  "3103 Materials\n"),
              0u);
    g_answers.clear();
    g_asked.clear();
    g_output.clear();
    previous = ks_sn_notify_get_handler(nullptr);
    ks_sn_notify_set_handler(nullptr, answering);
  }
  void TearDown() override {
    ks_sn_notify_set_handler(nullptr, previous);
    set_version(KI_VERSION_CURRENT);
  }

  static void set_version(KtNat32 version) {
    _data v = ki::data_nat32(version);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &v), 0u);
  }
  static KtSnSession *make(const char *name = nullptr, const std::string &path = "") {
    _KtEntity *e = ks_sn_session_create(name ? ks_sn_ascii_convert(name) : nullptr,
                                        path.empty() ? nullptr : ks_sn_ascii_convert(path.c_str()));
    return e ? ks_sn_session_from_entity(e) : nullptr;
  }
  static KtStatus set(KtSnSession *s, KtNat32 id, _data v) { return ks_sn_entity_set_variable(s->entity, id, &v); }
  static _KtEntity *entity_var(KtSnSession *s, KtNat32 id) {
    _data v = ki::data_none();
    return ks_sn_entity_get_variable(s->entity, id, &v) == 0 ? static_cast<_KtEntity *>(v.value.ptr) : nullptr;
  }
  static KtStatus set_control(KtSnSession *s, KtNat32 key, _data v) {
    KtEntityWord args[6] = {key, reinterpret_cast<KtEntityWord>(&v)};
    return ks_sn_entity_action(s->entity, 0xC08003u, args);
  }
  static const _data *control(KtSnSession *s, KtNat32 key) {
    return static_cast<const _data *>(KiHashTableExtractRecord(s->controls, reinterpret_cast<void *>(uintptr_t{key})));
  }
  static KtStatus save_action(KtSnSession *s, KtNat32 bits) {
    KtEntityWord args[6] = {bits};
    return ks_sn_entity_action(s->entity, 0xC08001u, args);
  }
  static size_t session_count() { return ks_sn_module()->sessions.all.count; }
  std::string file(const char *name) const { return folder.path + "/" + name; }

  FileKernel kernel;
  Units units;
  Folder data, folder;
  KtNotifyHandler previous = nullptr;
};

// A session with something in each of the places its forms carry.
KtSnSession *filled(KtSnSession *s, bool with_view) {
  if (!s) return nullptr;
  EXPECT_EQ(SessionFileTest::set(s, 0xC0C00Bu, ki::data_bits(0x1200u)), 0u);
  _data up = ki::data_none();
  up.type = KI_TYPE_DOUBLE_VECTOR;
  up.value.dvector = KtDoubleVector{0, 1, 0};
  EXPECT_EQ(SessionFileTest::set(s, 0xC08011u, up), 0u);
  _data tone = ki::data_none();
  tone.type = KI_TYPE_ENUM;
  tone.value.enumeration = 2;
  EXPECT_EQ(SessionFileTest::set(s, 0xC08010u, tone), 0u);
  _data bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  const KtFloat b[6] = {-1, 2, -3, 4, -5, 6};
  std::memcpy(bounds.value.floats, b, sizeof b);
  EXPECT_EQ(SessionFileTest::set(s, 0xC0800Cu, bounds), 0u);
  _KtEntity *repository = SessionFileTest::entity_var(s, 0xC00400u + KI_ENTITY_TYPE_MATERIAL);  // one made
  EXPECT_NE(repository, nullptr);
  EXPECT_EQ(SessionFileTest::set(s, 0xC08800u + KI_ENTITY_TYPE_DIRECTORY, ki::data_ptr(repository)), 0u);
  EXPECT_EQ(SessionFileTest::set_control(s, kPlainKey, ki::data_nat32(8)), 0u);
  EXPECT_EQ(SessionFileTest::set_control(s, kPointerKey, ki::data_ptr(s)), 0u);
  std::string text = "brick";  // the session keeps its own copy
  EXPECT_EQ(SessionFileTest::set_control(s, kTextKey, ki::data_string(text.c_str())), 0u);
  text = "stone";
  if (with_view) {
    KtView v = KiViewCreate();
    KtPoint from{3, 2, 1}, to{0, 0, 0};
    KtVector vertical{0, 0, 1};
    EXPECT_EQ(KiViewSetPinhole(v, &from, &to, &vertical, 2, 60.0), 0u);
    EXPECT_EQ(SessionFileTest::set(s, 0xC0800Du, ki::data_ptr(v)), 0u);
  }
  return s;
}

// Each form carries what its version knows of: the archive form and the streams of
// versions 23, 19, 14, 9, 4 and 2.
TEST_F(SessionFileTest, ASessionComesBackFromItsFileWithWhatItsVersionCarries) {
  struct Case {
    KtNat32 archive_version;
    KtNat32 item;      // the entity stream version it writes (0: the archive form)
    bool view;         // views go into the archive form only
  };
  const Case cases[] = {{KI_VERSION_CURRENT, 0, true}, {0x07030000u, 23, false}, {0x07000100u, 19, false},
                        {0x06062100u, 14, false},      {0x05061100u, 9, false},  {0x05050100u, 5, false},
                        {0x05000100u, 2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.archive_version);
    set_version(c.archive_version);
    const std::string path = file("plan.ksa");
    KtSnSession *s = filled(make("plan"), c.view);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert(path.c_str()))), 0u);
    ASSERT_EQ(save_action(s, 0x1u), 0u);
    ASSERT_TRUE(file_exists(path));
    const size_t before = session_count();
    _KtEntity *e = ks_sn_session_create(nullptr, ks_sn_ascii_convert(path.c_str()));
    ASSERT_NE(e, nullptr);
    KtSnSession *r = ks_sn_session_from_entity(e);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r, s);
    EXPECT_EQ(name_of(e), "plan");
    EXPECT_EQ(session_count(), before + 1);
    EXPECT_EQ(ks_sn_session_current(), s->entity) << "a session read is not made current";
    EXPECT_STREQ(ks_sn_string_to_utf8(r->file_name), path.c_str());
    ASSERT_NE(r->root_directory, nullptr);
    EXPECT_EQ(ks_sn_entity_get_parent(r->root_directory), e);
    const bool v2 = c.item == 2;
    EXPECT_EQ(r->flags, v2 ? 0u : 0x1200u | kSnSessBoundsUser);
    EXPECT_EQ(r->bounds[5], v2 ? 0.0f : 6.0f);
    EXPECT_EQ(r->model_up.y, c.item == 0 || c.item >= 17 ? 1.0f : 0.0f);
    EXPECT_EQ(ks_sn_radiosity_data_get_tone_mode(&r->radiosity_data), c.item == 0 || c.item >= 10 ? 2u : 0u);
    // The plain control comes back where the version has controls; one holding an
    // address is written to streams but reads as nothing.
    const _data *plain = control(r, kPlainKey);
    if (c.item == 0 || c.item >= 5) {
      ASSERT_NE(plain, nullptr);
      EXPECT_EQ(plain->value.nat32, 8u);
    } else {
      EXPECT_EQ(plain, nullptr);
    }
    EXPECT_EQ(control(r, kPointerKey), nullptr);
    EXPECT_STREQ(control(s, kTextKey)->value.string, "brick");
    const _data *text = control(r, kTextKey);
    if (c.item == 0 || c.item >= 5) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text->value.string, "brick");
    }
    // The repository made and the current entities are found again in the new tree.
    if (c.item == 0 || c.item >= 4) {
      _KtEntity *repository = entity_var(r, 0xC00400u + KI_ENTITY_TYPE_MATERIAL);
      ASSERT_NE(repository, nullptr);
      EXPECT_EQ(ks_sn_entity_get_parent(repository), r->root_directory);
      EXPECT_EQ(children(r->root_directory), children(s->root_directory)) << "the one read, not a new one";
      EXPECT_EQ(entity_var(r, 0xC00800u + KI_ENTITY_TYPE_DIRECTORY), repository) << "current again";

    }
    if (c.view) {
      ASSERT_NE(r->use_view, nullptr);
      KtNat32 bits = 0;
      EXPECT_EQ(KiViewCompare(static_cast<KtView>(r->use_view), static_cast<KtView>(s->use_view), KI_VIEW_CMP_FROM,
                              &bits),
                0u);
      EXPECT_EQ(bits, 0u);
    } else {
      EXPECT_EQ(r->use_view, nullptr);
    }
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
    EXPECT_EQ(session_count(), before - 1);
  }
}

// A session whose pre-defined archive was changed carries it in streams from version
// 7 on; older ones leave it and its flag out.
TEST_F(SessionFileTest, AChangedPreDefinedArchiveGoesWithTheSessionFromVersionSeven) {
  struct Case {
    KtNat32 archive_version;
    bool carried;
  };
  for (const Case c : {Case{0x07030000u, true}, Case{0x05050100u, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.archive_version);
    set_version(c.archive_version);
    KtSnSession *s = make("plan");
    ASSERT_NE(s, nullptr);
    _KtEntity *pre_defined = ks_sn_directory_create(ks_sn_ascii_convert("pre-defined"), KI_MASK_ALL_ENTITIES);
    ASSERT_EQ(sn_session_attach(s, pre_defined), 0u);
    s->pre_defined_archive = pre_defined;
    s->flags |= kSnSessArchiveModified;
    const std::string path = file("plan.lob");
    ASSERT_EQ(ks_sn_entity_save(s->entity, ks_sn_ascii_convert(path.c_str()), 0), 0u);
    _KtEntity *e = ks_sn_entity_restore(ks_sn_ascii_convert(path.c_str()), nullptr, 0, 0);
    ASSERT_NE(e, nullptr);
    KtSnSession *r = ks_sn_session_from_entity(e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((r->flags & kSnSessArchiveModified) != 0, c.carried);
    EXPECT_EQ(r->pre_defined_archive != nullptr, c.carried);
    if (r->pre_defined_archive) {
      EXPECT_EQ(name_of(r->pre_defined_archive), "pre-defined");
      EXPECT_EQ(ks_sn_entity_get_parent(r->pre_defined_archive), e);
    }
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  }
}

// The path with ".lob", then with ".ksa", then as given: the first that holds an
// entity is read.
TEST_F(SessionFileTest, APathIsTriedWithLobThenKsaThenAsGiven) {
  set_version(0x07030000u);
  struct Case {
    std::vector<const char *> saved;  // files written, each by a session of that name
    const char *asked;
    const char *read;                 // the name of the session read
  };
  const Case cases[] = {{{"a.lob", "a.ksa"}, "a.dat", "a.lob"},
                        {{"b.ksa", "b"}, "b", "b.ksa"},
                        {{"c.dat"}, "c.dat", "c.dat"},
                        {{"d.lob"}, "d", "d.lob"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    for (const char *name : c.saved) {
      KtSnSession *s = make(name);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(ks_sn_entity_save(s->entity, ks_sn_ascii_convert(file(name).c_str()), 0), 0u);
      ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
    }
    KtSnSession *r = make("unused", file(c.asked));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(name_of(r->entity), c.read);
    EXPECT_TRUE(g_asked.empty() || std::find(g_asked.begin(), g_asked.end(), 200u) == g_asked.end());
    ks_sn_entity_destroy(r->entity, KI_ENTITY_DESTROY_RELAXED);
  }
}

// Nothing to read: the application is asked (200); no (3) asks for the file (201),
// and the file it names is read. Any other answer makes a new session, named after
// a file that could not be read but never written over.
TEST_F(SessionFileTest, WithoutAFileTheApplicationIsAskedForOne) {
  set_version(0x07030000u);
  KtSnSession *elsewhere = make("elsewhere");
  ASSERT_NE(elsewhere, nullptr);
  g_reply = file("elsewhere.lob");
  ASSERT_EQ(ks_sn_entity_save(elsewhere->entity, ks_sn_ascii_convert(g_reply.c_str()), 0), 0u);
  ks_sn_entity_destroy(elsewhere->entity, KI_ENTITY_DESTROY_RELAXED);
  const std::string junk = folder.write("junk.ksa", "not a session");
  struct Case {
    std::string path;
    KtInt32 found, located;
    const char *name;               // the session's name
    std::vector<KtNat32> asked;
    std::string file_name;
  };
  const Case cases[] = {
      {file("missing.ksa"), KI_ANSWER_NO, KI_ANSWER_REPLIED, "elsewhere", {200, 201}, ""},
      {file("missing.ksa"), KI_ANSWER_YES, KI_ANSWER_REPLIED, "Untitled [0]", {200}, ""},
      {file("missing.ksa"), KI_ANSWER_NO, KI_ANSWER_CANCEL, "Untitled [1]", {200, 201}, ""},
      {junk, KI_ANSWER_YES, 0, "Untitled [2]", {200}, junk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_answers = {{200, c.found}, {201, c.located}};
    g_asked.clear();
    KtSnSession *s = make(nullptr, c.path);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(name_of(s->entity), c.name);
    std::vector<KtNat32> asked;
    for (KtNat32 m : g_asked)
      if (m == 200 || m == 201) asked.push_back(m);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(s->file_name ? std::string(ks_sn_string_to_utf8(s->file_name)) : std::string(), c.file_name);
    ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  }
  EXPECT_EQ(file_content(junk), "not a session");
}

// A plain directory of an older system holding a root directory becomes a session:
// its materials become the session's repository, and the file is written again as
// a session.
TEST_F(SessionFileTest, APlainDirectoryWithARootIsConvertedAndWrittenBack) {
  set_version(0x07030000u);
  const std::string root_name = ks_sn_string_to_utf8(ks_sn_messages_get_std_name(kSnNameRoot));
  _KtEntity *old = dir("old");
  _KtEntity *old_root = dir(root_name.c_str(), old);
  _KtEntity *materials = dir("Materials", old_root);
  dir("brick", materials);
  const std::string path = file("old.lob");
  ASSERT_EQ(ks_sn_entity_save(old, ks_sn_ascii_convert(path.c_str()), 0), 0u);
  ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_RELAXED);

  KtSnSession *s = make("given", path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(name_of(s->entity), "old") << "the directory's own name";
  EXPECT_EQ(ks_sn_session_current(), s->entity);
  EXPECT_STREQ(ks_sn_string_to_utf8(s->file_name), path.c_str());
  _KtEntity *repository = entity_var(s, 0xC00400u + KI_ENTITY_TYPE_MATERIAL);
  ASSERT_NE(repository, nullptr);
  EXPECT_EQ(name_of(repository), "Materials");
  EXPECT_EQ(ks_sn_entity_get_parent(repository), s->root_directory);
  EXPECT_EQ(children(repository), std::vector<std::string>{"brick"});
  EXPECT_NE(std::find(g_output.begin(), g_output.end(), "Convert directory -> session\n"), g_output.end());
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  // The file holds the session now.
  KtSnSession *again = make(nullptr, path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(name_of(again->entity), "old");
  EXPECT_EQ(sn_type_of(again->entity), KI_ENTITY_TYPE_SESSION);
  ks_sn_entity_destroy(again->entity, KI_ENTITY_DESTROY_RELAXED);

  // Without a root directory inside, nothing is made (203), and nothing is left.
  _KtEntity *bare = dir("bare");
  dir("Materials", bare);
  const std::string bare_path = file("bare.lob");
  ASSERT_EQ(ks_sn_entity_save(bare, ks_sn_ascii_convert(bare_path.c_str()), 0), 0u);
  ks_sn_entity_destroy(bare, KI_ENTITY_DESTROY_RELAXED);
  g_asked.clear();
  EXPECT_EQ(make("given", bare_path), nullptr);
  EXPECT_NE(std::find(g_asked.begin(), g_asked.end(), 203u), g_asked.end());
  EXPECT_EQ(session_count(), 0u);
}

// The save action writes the session file, with 0x2 then the archives the session
// holds (0x4 then renders the session's views, here none). Without a file name
// nothing is written.
TEST_F(SessionFileTest, TheSaveActionWritesTheSessionFile) {
  KtSnSession *s = make("plan");
  ASSERT_NE(s, nullptr);
  g_asked.clear();
  EXPECT_EQ(save_action(s, 0x1u), kSnBad);
  EXPECT_NE(std::find(g_asked.begin(), g_asked.end(), 206u), g_asked.end());
  EXPECT_EQ(save_action(s, 0x0u), 0u) << "no bit: nothing to do";
  const std::string path = file("plan.ksa");
  ASSERT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert(path.c_str()))), 0u);
  // A folder that is not there: the open fails and its status is the answer.
  ASSERT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert(file("none/plan.ksa").c_str()))), 0u);
  EXPECT_TRUE(KI_FAILED(save_action(s, 0x1u)));
  ASSERT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert(path.c_str()))), 0u);
  ASSERT_EQ(save_action(s, 0x4u), 0u);
  ASSERT_TRUE(file_exists(path));
  // 0x2: the archives the session holds are saved to their files as well.
  const std::string library = file("library.ksa");
  _KtEntity *archive = ks_sn_archive_create(ks_sn_ascii_convert("library"), library.c_str(), dir("library root"));
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(archive, s->entity, nullptr, EXCHANGE_ATTACH), 0u);
  ASSERT_FALSE(file_exists(library));
  ASSERT_EQ(save_action(s, 0x2u), 0u);
  EXPECT_TRUE(file_exists(library));
  _KtEntity *back = ks_sn_entity_restore(ks_sn_ascii_convert(path.c_str()), nullptr, 0, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), KI_ENTITY_TYPE_SESSION);
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_RELAXED);
}

// A stream read that fails anywhere leaves no session and none of its entities.
TEST_F(SessionFileTest, AFailedStreamReadLeavesNoSession) {
  set_version(0x07030000u);
  KtSnSession *s = filled(make("plan"), false);
  ASSERT_NE(s, nullptr);
  const std::string path = file("plan.lob");
  ASSERT_EQ(ks_sn_entity_save(s->entity, ks_sn_ascii_convert(path.c_str()), 0), 0u);
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    if (_KtEntity *e = ks_sn_entity_restore(ks_sn_ascii_convert(path.c_str()), nullptr, 0, 0))
      ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    EXPECT_EQ(session_count(), 1u);
  });
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
}

// A stream of a version below 2 is refused.
TEST_F(SessionFileTest, TheCallBacksRefuseVersionsBelowTwo) {
  KtSnSession *s = make("plan");
  ASSERT_NE(s, nullptr);
  ks_sn_tree()->write_item_version = 1;
  EXPECT_EQ(sn_session_save(s->entity, s, nullptr), kSnBad);
  ks_sn_tree()->write_item_version = 0;
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
}

}  // namespace
