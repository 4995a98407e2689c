// Session views in entity streams: what a record keeps through a write and a read by
// stream version, the drivers a view read back comes up on, and reads cut short.

#include <cstdio>
#include <string>

#include "archive_test.h"
#include "kidriver.h"
#include "kiiomgr.h"
#include "la_internal.h"
#include "kiobject.h"
#include "sn_module.h"
#include "sn_persist.h"
#include "services/sn_services.h"
#include "shading/sn_shent.h"
#include "view_test.h"

namespace {

using namespace viewtest;

constexpr KtNat32 kUseViewVar = 0x1708007u;
constexpr KtNat32 kOldExecute = 0x200001u;  // the method word streams before 17 carry
constexpr size_t kStreamTrailer = 24;

// A stand-in driver answering to a name; the window one says so.
std::string g_names[2] = {"kidrvcar", "kidrvone"};
template <int N>
KtStatus control_get(KtNat32 key, _data *value) {
  if (key == KI_CONTROL_DRIVER_NAME) return ki::answer(value, ki::data_string(g_names[N].c_str()));
  if (N == 0 && key == KI_CONTROL_DRIVER_WINDOW) return ki::answer(value, ki::data_bool(1));
  return KI_STATUS_FAIL;
}
template <int N>
KtStatus driver_entry(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string(g_names[N].c_str()));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(control_get<N>));
    default: return KI_STATUS_FAIL;
  }
}

class SessionViewPersistTest : public ViewTest {
 protected:
  SessionViewPersistTest() : ViewTest(true) {}
  sntest::Folder folder;
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_EQ(ks_sn_vwcfg_initialise(), 0u);
  }
  void TearDown() override {
    ks_sn_tree()->write_item_version = 0;
    ViewTest::TearDown();
    ks_sn_vwcfg_terminate();
  }
  std::string path() const { return folder.path + "/view"; }
  // Writes the entity as one object of the object streams at the item version.
  KtStatus write(_KtEntity *e, KtNat32 version) {
    _data mode = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
    mode.type = KI_TYPE_ENUM;
    KtStatus st = KiControlSet(KI_CTL_OBJECT_MODE, &mode);
    st |= KiObjectSetVersion(kSnObjItem, version);
    ks_sn_tree()->write_item_version = version;
    FILE *f = std::fopen(path().c_str(), "wb");
    if (!f) return KI_STATUS_FAIL;
    st |= KiObjectOpen(f, KI_OBJECT_OPEN_WRITE);
    _lob_struct object{};
    object.type = kSnObjEntity | KI_DATA_OBJECT_REFERENCE;
    object.value.ptr = e;
    object.by_reference = 1;
    st |= KiObjectWrite(f, &object);
    st |= KiObjectClose(f);
    std::fclose(f);
    ks_sn_tree()->write_item_version = 0;
    KiObjectSetVersion(kSnObjItem, kSnItemVersion);
    mode.value.nat32 = KI_OBJECT_MODE_AUTOMATIC;
    KiControlSet(KI_CTL_OBJECT_MODE, &mode);
    return st;
  }
  _KtEntity *read() {
    FILE *f = std::fopen(path().c_str(), "rb");
    _KtEntity *back = f ? ks_sn_entity_read(f, nullptr, 0) : nullptr;
    if (f) std::fclose(f);
    return back;
  }
  _KtEntity *again(_KtEntity *e, KtNat32 version) {
    const KtStatus st = write(e, version);
    EXPECT_FALSE(KI_FAILED(st)) << version << " " << std::hex << st;
    return KI_FAILED(st) ? nullptr : read();
  }
  _KtEntity *make() {
    _KtEntity *e = ks_sn_session_view_create("view", session, nullptr, nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    return e;
  }
  static uintptr_t use_view(KtSessionViewData *v) {
    _KtEntity *config = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG);
    _data value = ki::data_none();
    if (!config || KI_FAILED(ks_sn_entity_get_variable(config, kUseViewVar, &value))) return ~uintptr_t{0};
    return reinterpret_cast<uintptr_t>(value.value.ptr);
  }
  static void destroy(_KtEntity *e) {
    if (e) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
  }
};

TEST_F(SessionViewPersistTest, ARecordKeepsItsFieldsByVersion) {
  for (KtNat32 version : {11u, 17u, 23u, 24u}) {
    SCOPED_TRACE(version);
    _KtEntity *e = make();
    KtSessionViewData *v = ks_sn_session_view_data(e);
    ASSERT_NE(v, nullptr);
    v->view_flags = 0x1234;
    v->fill_colour = KtColour{0.25f, 0.5f, 0.75f};
    v->highlight_colour = KtColour{0, 1, 0};
    for (int i = 0; i < 6; ++i) v->bounds[i] = static_cast<KtFloat>(i + 1);
    v->width = 640, v->height = 480, v->dev_width = 320, v->dev_height = 240, v->x_offset = 7, v->y_offset = 9;
    v->def_update = 0x5;
    v->radiosity.radio_flags = 0x3;
    v->lfrt_flags = 0x11;
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->auto_method, 0xC0003), 0u);
    _KtEntity *back = again(e, version);
    ASSERT_NE(back, nullptr);
    KtSessionViewData *b = ks_sn_session_view_data(back);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(back, e);
    ASSERT_NE(b, v);
    EXPECT_EQ(b->entity, back);
    EXPECT_EQ(b->view_flags & 0x1234u, 0x1234u);
    EXPECT_FLOAT_EQ(b->fill_colour.g, 0.5f);
    EXPECT_FLOAT_EQ(b->highlight_colour.g, 1);
    EXPECT_FLOAT_EQ(b->bounds[5], 6);
    EXPECT_EQ(b->width, 640u);
    EXPECT_EQ(b->dev_height, 240u);
    EXPECT_EQ(b->y_offset, 9u);
    EXPECT_EQ(b->def_update, 0x5u);
    EXPECT_EQ(b->radiosity.radio_flags, 0x3u);
    EXPECT_EQ(b->lfrt_flags, version >= 17 ? 0x11u : 0u);
    EXPECT_EQ(b->auto_method.execute, version >= 17 ? 0xC0003u : kOldExecute);
    // Every version leaves the view with a view-config child; from 24 it follows the
    // session (use-view code 0).
    ASSERT_NE(ks_sn_session_view_get_child(b, KI_ENTITY_TYPE_VIEW_CONFIG), nullptr);
    if (version >= 24) {
      EXPECT_EQ(use_view(b), 0u);
    }
    destroy(back);
    destroy(e);
  }
}

TEST_F(SessionViewPersistTest, TheGeometryIdIsKeptOnlyWhenTheViewsOwn) {
  for (const auto &c : {std::pair{7u, 7u}, std::pair{252u, 252u}, std::pair{253u, 0u}, std::pair{300u, 0u}}) {
    _KtEntity *e = make();
    ks_sn_session_view_data(e)->geom_id = c.first;
    ASSERT_EQ(write(e, kSnItemVersion), 0u);
    ks_sn_session_view_data(e)->geom_id = 0;  // nothing of its own to release
    _KtEntity *back = read();
    ASSERT_NE(back, nullptr) << c.first;
    EXPECT_EQ(ks_sn_session_view_data(back)->geom_id, c.second) << c.first;
    ks_sn_session_view_data(back)->geom_id = 0;
    destroy(back);
    destroy(e);
  }
}

// While a pre-defined geometry is shown a temporary scene stands in the children for
// the view's real one: the real scene is the one written, in either form.
TEST_F(SessionViewPersistTest, AViewShowingPreDefinedGeometryWritesItsRealScene) {
  KtEntityClass *scenes = sntest::Leaf::make("scene", KI_ENTITY_TYPE_SCENE);
  ASSERT_NE(scenes, nullptr);
  scenes->archive_tag = static_cast<KtInt32>(sntest::kLeafElementTag);
  ks_sn_persist_declare();
  ASSERT_EQ(sntest::declare_leaf_element(), 0u);
  _KtEntity *e = make();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  _KtEntity *real = sntest::leaf(scenes, "real"), *temporary = sntest::leaf(scenes, "temporary");
  ASSERT_EQ(set(e, 0xB08400u + KI_ENTITY_TYPE_SCENE, ki::data_ptr(temporary)), 0u);
  v->saved_scene = real;
  v->predefined_flags |= 0x1u;
  auto scene_of = [](_KtEntity *view) {
    _KtEntity *scene = ks_sn_session_view_get_child(ks_sn_session_view_data(view), KI_ENTITY_TYPE_SCENE);
    return scene ? sntest::name_of(scene) : std::string("(none)");
  };
  _KtEntity *back = again(e, kSnItemVersion);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(scene_of(back), "real");
  EXPECT_EQ(ks_sn_session_view_data(back)->saved_scene, nullptr);
  destroy(back);
  EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE), temporary) << "the write puts the stand-in back";
  // (The stand-in scenes are leaves: the element is looked at, not read back as a scene.)
  KcDataSource *text = sntest::archive_write_as({e}, true);
  ASSERT_NE(text, nullptr);
  const std::string bytes = sntest::archive_bytes(text);
  EXPECT_NE(bytes.find("\"real\""), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("temporary"), std::string::npos) << bytes;
  KsKSADestroyDataSource(text);
  destroy(e);
}

TEST_F(SessionViewPersistTest, ADriverComesBackByNameOrOnTheNullDriver) {
  void *null_driver = KiDriverFindFromName("kidrvnul");
  ASSERT_NE(null_driver, nullptr);
  // Slot 1's driver not installed: a window view falls back.
  KtBitfield flags = kSnViewWindowDriver | kSnViewAttached;
  EXPECT_EQ(sn_session_view_read_driver(nullptr, &flags), null_driver);
  EXPECT_EQ(flags, kSnViewAttached) << "the driver-kind bits go with the null driver";
  _KtDriver *window = KiDriverCreate(driver_entry<0>);
  _KtDriver *other = KiDriverCreate(driver_entry<1>);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(ks_sn_utils_update_drivers(), 0u);
  const struct {
    const char *name;
    KtBitfield flags;
    void *driver;
    KtBitfield kept;
  } cases[] = {
      {nullptr, kSnViewWindowDriver, window, kSnViewWindowDriver},     // standard slot 1
      {"kidrvone", kSnViewFileDriver, other, kSnViewFileDriver},
      {"kidrvgone", kSnViewFileDriver, null_driver, 0},                // not installed
      {"none", kSnViewControlDriver, null_driver, 0},
      {"", 0, null_driver, 0},
  };
  for (const auto &c : cases) {
    KtBitfield f = c.flags;
    EXPECT_EQ(sn_session_view_read_driver(c.name, &f), c.driver) << (c.name ? c.name : "window");
    EXPECT_EQ(f, c.kept) << (c.name ? c.name : "window");
  }
  // Through a stream: the window view stores no name and takes slot 1 again; a named
  // driver not installed where the view is read comes back on the null driver.
  _KtEntity *e = make();
  ASSERT_EQ(sn_session_view_set_driver(ks_sn_session_view_data(e), window), 0u);
  ASSERT_TRUE(ks_sn_session_view_data(e)->view_int_flags & kSnViewWindowDriver);
  _KtEntity *back = again(e, kSnItemVersion);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ks_sn_session_view_data(back)->driver, window);
  EXPECT_TRUE(ks_sn_session_view_data(back)->view_int_flags & kSnViewWindowDriver);
  destroy(back);
  ASSERT_EQ(sn_session_view_set_driver(ks_sn_session_view_data(e), other), 0u);
  ASSERT_EQ(write(e, kSnItemVersion), 0u);
  g_names[1] = "kidrvlost";  // the driver answers to another name where it is read
  back = read();
  g_names[1] = "kidrvone";
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ks_sn_session_view_data(back)->driver, null_driver);
  EXPECT_EQ(ks_sn_session_view_data(back)->view_int_flags & kSnViewDriverKinds, 0u);
  destroy(back);
  destroy(e);
  KiDriverDestroy(window);
  KiDriverDestroy(other);
}

TEST_F(SessionViewPersistTest, AReadCutShortGivesNothingAndLeavesNoRecord) {
  _KtEntity *e = make();
  ks_sn_session_view_data(e)->width = 77;
  ASSERT_EQ(write(e, kSnItemVersion), 0u);
  FILE *f = std::fopen(path().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string whole;
  for (int ch; (ch = std::fgetc(f)) != EOF;) whole.push_back(static_cast<char>(ch));
  std::fclose(f);
  ASSERT_GT(whole.size(), 16u);
  size_t cut_inside = 0;
  // The last bytes close the object stream itself, past the view's record.
  const size_t record_end = whole.size() - kStreamTrailer;
  for (size_t cut = 1; cut < record_end; ++cut) {
    f = std::fopen(path().c_str(), "wb");
    std::fwrite(whole.data(), 1, cut, f);
    std::fclose(f);
    // Cut inside the record nothing comes back; cut in what follows the entity the
    // view is whole. A cut just past the view's own data leaves a view restored whole
    // inside a record that failed: it is freed with the record.
    _KtEntity *back = read();
    if (back) {
      ASSERT_NE(ks_sn_session_view_data(back), nullptr) << cut;
      EXPECT_EQ(ks_sn_session_view_data(back)->width, 77u) << cut;
    }
    cut_inside += back == nullptr;
    destroy(back);
  }
  EXPECT_GT(cut_inside, record_end * 9 / 10);
  destroy(e);
}

}  // namespace

namespace {

using namespace viewtest;

/* ---- the archive element ---------------------------------------------------------------------------------------------- */

class SessionViewArchiveTest : public SessionViewPersistTest {
 protected:
  void SetUp() override {
    SessionViewPersistTest::SetUp();
    ks_sn_persist_declare();  // the elements of absent modules' classes fail here
    for (KtNat32 tag : {0x17001Eu, 0x17000Au, 0x170068u}) ASSERT_NE(KsKSAInterpreterGet(tag), nullptr) << std::hex << tag;
  }
};

TEST_F(SessionViewArchiveTest, AnElementKeepsTheFieldsAndGivesTheStyleToTheWaitingMethod) {
  _KtEntity *e = make();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  v->view_flags = 0x21;
  v->view_aux_flags = 0x4;
  v->fill_colour = KtColour{0.5f, 0.25f, 0.125f};
  v->width = 800, v->height = 600, v->y_offset = 3;
  v->geom_id = 400;
  v->lfrt_flags = 0x9;
  v->def_update = 0x5;
  // Any entity stands for a style here: the auto method waits, the others have executes.
  _KtEntity *style = sntest::dir("style");
  ASSERT_EQ(ks_sn_render_method_assign_style(&v->auto_method, style), 0u);
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->active_method, 0xC0003), 0u);
  KcDataSource *text = sntest::archive_write_as({e}, true);
  ASSERT_NE(text, nullptr);
  const std::string bytes = sntest::archive_bytes(text);
  EXPECT_NE(bytes.find("SessionViewEntity"), std::string::npos);
  EXPECT_NE(bytes.find(std::to_string(kSnMethodByStyle)), std::string::npos) << bytes;
  std::vector<_KtEntity *> back = sntest::archive_read_entities(text);
  ASSERT_EQ(back.size(), 1u);
  KtSessionViewData *b = ks_sn_session_view_data(back[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->entity, back[0]);
  EXPECT_EQ(b->view_flags & 0x21u, 0x21u);
  EXPECT_EQ(b->view_aux_flags, 0x4u);
  EXPECT_FLOAT_EQ(b->fill_colour.b, 0.125f);
  EXPECT_EQ(b->width, 800u);
  EXPECT_EQ(b->y_offset, 3u);
  EXPECT_EQ(b->geom_id, 0u) << "an id above 252 is not the view's own";
  EXPECT_EQ(b->lfrt_flags, 0x9u);
  EXPECT_EQ(b->def_update, 0x5u);
  EXPECT_EQ(b->active_method.execute, 0xC0003u);
  ASSERT_NE(b->auto_method.style, nullptr);
  EXPECT_EQ(sntest::name_of(b->auto_method.style), "style");
  EXPECT_EQ(b->std_method.style, nullptr);
  EXPECT_NE(ks_sn_session_view_get_child(b, KI_ENTITY_TYPE_VIEW_CONFIG), nullptr);
  ks_sn_render_method_terminate(&b->auto_method, 1);
  ks_sn_render_method_terminate(&v->auto_method, 1);
  destroy(back[0]);
  destroy(e);
}

// An element inside a view's that no reader takes is kept with the view and written
// back where it was.
TEST_F(SessionViewArchiveTest, ElementsNoReaderTakesAreKeptWithTheViewAndWrittenBack) {
  ASSERT_EQ(sntest::declare_leaf_element(), 0u);
  _KtEntity *e = make();
  const std::string text = sntest::xml_with_foreign_child(e, "SessionViewEntity", "EntityTable>");
  destroy(e);
  ASSERT_FALSE(text.empty());
  std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(text, true));
  ASSERT_EQ(back.size(), 1u) << text;
  KtSessionViewData *b = ks_sn_session_view_data(back[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->unknown_elements, nullptr);
  KcDataSource *again = sntest::archive_write_as(back, true);
  ASSERT_NE(again, nullptr);
  // The view read back runs on the null driver; its children and the kept element are
  // written as before.
  auto inside = [](const std::string &t) {
    const size_t from = t.find("<EntityTable>"), to = t.find("</SessionViewEntity>");
    return from == std::string::npos || to == std::string::npos ? std::string() : t.substr(from, to - from);
  };
  const std::string rewritten = sntest::archive_bytes(again);
  EXPECT_EQ(inside(rewritten), inside(text));
  EXPECT_NE(inside(rewritten).find("<LeafData>"), std::string::npos) << rewritten;
  KsKSADestroyDataSource(again);
  destroy(back[0]);  // ASan: the kept elements go with the view
}

}  // namespace
