// Entities to and from files: the versions an archive version writes, trees of
// directories, shared items and class data in the object-stream form and in the
// archive form, headers, peeks, and restores that bring their file up to date.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "ki_sesman.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "sn_archive_entity.h"
#include "sn_persist.h"
#include "sn_session_record.h"
#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;



// What the stream layers are set to while an entity is written or read: the image
// codecs of the object streams and the archives, the object streams' string
// allocator, the archive layer's file open hook and the name it is given for the
// stream it opens.
struct StreamSettings {
  KtNat32 object_codec = 0, archive_codec = 0;
  KtFunc string_allocator = nullptr, open_hook = nullptr;
  std::string stream_name;
  bool seen = false;
  static KtNat32 control(KtNat32 id) {
    _data v = ki::data_none();
    return KiControlGet(id, &v) == 0 ? v.value.nat32 : 0;
  }
  void take() {
    if (seen) return;
    seen = true;
    object_codec = control(KI_CTL_OBJECT_IMAGE_CODEC);
    archive_codec = control(KI_CTL_KSA_IMAGE_CODEC);
    string_allocator = KiObjectGetFunc(KI_DATA_OBJECT_STRING, KI_OBJECT_FUNC_ALLOCATOR);
    open_hook = KiCallBackGet(KI_CB_OBJECT_STREAM_OPEN);
    _data name = ki::data_none();
    if (KiControlGet(KI_CTL_OBJECT_USER_DATA, &name) == 0 && name.value.ptr)
      stream_name = static_cast<const char *>(name.value.ptr);
  }
};
StreamSettings g_during;
bool g_take_settings_on_save = false;

// Stream functions that note the settings at their first call.
KtStatus noting_write(const void *bytes, KtNat32 count, void *stream) {
  g_during.take();
  return sn_file_stream_write(bytes, count, stream);
}
KtStatus noting_read(void *bytes, KtNat32 count, void *stream) {
  g_during.take();
  return sn_file_stream_read(bytes, count, stream);
}

// Leaves whose class data (an int) is written as one word, or as one attribute.
int g_save_failures = 0;  // saves still to fail
KtStatus leaf_save(_KtEntity *, void *data, void *stream) {
  if (g_take_settings_on_save) g_during.take();
  if (g_save_failures > 0 && --g_save_failures == 0) return KI_STATUS_FAIL;
  return ks_sn_word_save(static_cast<KtNat32>(*static_cast<int *>(data)), stream);
}

bool g_mark_modified = false;  // a restore that changes what it reads
KtStatus leaf_restore(_KtEntity *e, void *stream, void **data) {
  auto *v = static_cast<int *>(KiAllocate(sizeof(int)));
  if (!v) return KI_STATUS_NO_MEMORY;
  KtNat32 w = 0;
  const KtStatus st = ks_sn_word_restore(&w, stream);
  if (KI_FAILED(st)) {
    KiDeallocate(v);
    return st;
  }
  *v = static_cast<int>(w);
  *data = v;
  if (g_mark_modified && e && e->item) e->item->flags |= KI_ENTITY_CHILD_MODIFIED;
  return 0;
}

std::vector<_KtEntity *> kids_of(_KtEntity *directory) {
  std::vector<_KtEntity *> out;
  for (_KtEntity *c = static_cast<KtDirectory *>(directory->item->data)->first_child; c; c = c->next_sibling)
    out.push_back(c);
  return out;
}

class PersistTest : public ::testing::Test {
 protected:
  StreamKernel kernel;
  Units units;
  Folder folder;
  KtEntityClass *leaf_class = nullptr;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_schem_initialise(), 0u);
    leaf_class = Leaf::make("counter", KI_ENTITY_TYPE_LIGHT);
    ASSERT_NE(leaf_class, nullptr);
    leaf_class->callbacks[KI_ENTITY_CB_SAVE] = ki::as_func(leaf_save);
    leaf_class->callbacks[KI_ENTITY_CB_RESTORE] = ki::as_func(leaf_restore);
    leaf_class->archive_tag = static_cast<KtInt32>(kLeafElementTag);
    ASSERT_EQ(declare_leaf_element(), 0u);
    g_save_failures = 0;
    g_mark_modified = false;
    g_during = StreamSettings{};
    g_take_settings_on_save = false;
  }
  void TearDown() override {
    set_archive_version(KI_VERSION_CURRENT);
    ks_sn_schem_terminate();
  }

  static void set_archive_version(KtNat32 version) {
    _data v = ki::data_nat32(version);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &v), 0u);
  }
  _KtEntity *counter(const char *name, int value, _KtEntity *parent = nullptr) {
    _KtEntity *e = leaf(leaf_class, name, parent);
    *static_cast<int *>(e->item->data) = value;
    return e;
  }
  // A counter's value, its class data read first when they still wait in the file.
  static int value_of(const _KtEntity *e) {
    if (e && e->item && e->item->deferred_proxy) {
      _data flags = ki::data_none();
      ks_sn_entity_get_variable(const_cast<_KtEntity *>(e), KI_ENTITY_VAR_FLAGS, &flags);
    }
    return e && e->item && e->item->data ? *static_cast<int *>(e->item->data) : -1;
  }

  std::string file(const char *name) const { return folder.path + "/" + name; }

  // Writes the entity to a new file with the archive version and reads it back.
  KtStatus write(_KtEntity *e, const std::string &path, KtNat32 options = 0) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return KI_STATUS_FAIL;
    const KtStatus st = ks_sn_entity_write(e, f, nullptr, options);
    std::fclose(f);
    return st;
  }
  static _KtEntity *read(const std::string &path, KtNat32 flags = 0) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    _KtEntity *e = ks_sn_entity_read(f, nullptr, flags);
    std::fclose(f);
    return e;
  }
  // Writes the entity as one object of the object streams with the versions in
  // place (the item's record as the stream says, the class data as the tree says).
  static KtStatus raw_write(_KtEntity *e, const std::string &path) { return stream_write_raw(e, path); }
  static KtStatus write_as(_KtEntity *e, const std::string &path, KtNat32 stored_as, KtNat32 written_as) {
    KtStatus st = KiObjectSetVersion(kSnObjItem, stored_as);
    ks_sn_tree()->write_item_version = written_as;
    st |= raw_write(e, path);
    st |= KsEntityWriteSetVersion(0x07030200);
    ks_sn_tree()->write_item_version = 0;
    return st;
  }
  // A directory "top" holding a counter, a sub-directory with a counter, and a
  // second handle on the first counter's item.
  _KtEntity *tree() {
    _KtEntity *top = dir("top");
    _KtEntity *first = counter("first", 11, top);
    _KtEntity *sub = dir("sub", top);
    counter("deep", 22, sub);
    _KtEntity *linked = ks_sn_entity_copy(first, ks_sn_string_get_constant("linked"), KI_ENTITY_COPY_LINK);
    EXPECT_EQ(ks_sn_entity_exchange(linked, top, nullptr, 0x30008), 0u);
    return top;
  }
  static void expect_tree(_KtEntity *top) {
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(name_of(top), "top");
    EXPECT_EQ(children(top), (std::vector<std::string>{"first", "sub", "linked"}));
    std::vector<_KtEntity *> kids = kids_of(top);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(value_of(kids[0]), 11);
    EXPECT_EQ(kids[0]->item, kids[2]->item) << "the linked entities share one item again";
    EXPECT_EQ(ks_sn_item_use_count(kids[0]->item), 2u);
    for (_KtEntity *k : kids) EXPECT_EQ(k->parent, top);
    EXPECT_EQ(children(kids[1]), (std::vector<std::string>{"deep"}));
    std::vector<_KtEntity *> deep = kids_of(kids[1]);
    ASSERT_EQ(deep.size(), 1u);
    EXPECT_EQ(value_of(deep[0]), 22);
    EXPECT_EQ(deep[0]->parent, kids[1]);
    EXPECT_EQ(top->parent, nullptr);
    EXPECT_FALSE(top->item->flags & KI_ENTITY_MODIFIED);
  }
};

TEST_F(PersistTest, AnArchiveVersionPicksItsRow) {
  const struct {
    KtNat32 archive;
    KtNat32 item;
  } rows[] = {
      {0x06000100, 10}, {0x06010000, 10},  // between rows: the row below
      {0x04000000, 2},                     // below every row: the first
      {0x05061100, 9},  {0x07000100, 19}, {0x07030000, 23},
      {0x07030100, 0},  {0x08000000, 0},   // the archive form: no entity-item version
  };
  KtSnTree *t = ks_sn_tree();
  for (const auto &r : rows) {
    ASSERT_EQ(KsEntityWriteSetVersion(r.archive), 0u) << std::hex << r.archive;
    EXPECT_EQ(t->write_item_version, r.item) << std::hex << r.archive;
    EXPECT_EQ(t->write_version, r.archive);
  }
  ASSERT_EQ(KsEntityWriteSetVersion(0x06000100), 0u);
  EXPECT_EQ(ks_sn_entity_version_is_valid(nullptr, KI_ENTITY_TYPE_VIEW), 1);
  EXPECT_EQ(ks_sn_entity_version_is_valid(nullptr, KI_ENTITY_TYPE_PLUG_IN), 0);
  EXPECT_EQ(ks_sn_entity_version_is_valid(nullptr, KI_ENTITY_TYPE_RENDER_STYLE), 1);
  EXPECT_EQ(ks_sn_entity_version_is_valid(nullptr, KI_ENTITY_TYPE_FOREGROUND), 0);
  EXPECT_EQ(ks_sn_entity_version_in_range(10, 0), 1);
  EXPECT_EQ(ks_sn_entity_version_in_range(11, 0), 0);
  EXPECT_EQ(ks_sn_entity_version_in_range(2, 9), 0);
  // After an old version's write the object streams write this system's records again.
  ASSERT_EQ(KsEntityWriteSetVersion(0x06000100), 0u);
  ASSERT_EQ(KsEntityWriteSetVersion(0x07030200), 0u);
  t->write_item_version = 0;
  _KtEntity *e = counter("current", 4);
  ASSERT_EQ(raw_write(e, file("current")), 0u);
  FILE *f = std::fopen(file("current").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiObjectOpen(f, KI_OBJECT_OPEN_READ), 0u);
  EXPECT_EQ(KiObjectGetVersion(f, kSnObjItem), kSnItemVersion);
  EXPECT_EQ(KiObjectGetVersion(f, kSnObjClassData), 1u);
  KiObjectClose(f);
  std::fclose(f);
  ks_sn_entity_destroy(e, 1);
  ASSERT_EQ(KsEntityWriteSetVersion(KI_VERSION_CURRENT), 0u);
  EXPECT_EQ(ks_sn_entity_version_is_valid(nullptr, KI_ENTITY_TYPE_PLUG_IN), 1) << "no old version: all are valid";
  EXPECT_EQ(ks_sn_entity_version_in_range(0, 0), 1);
  EXPECT_EQ(ks_sn_entity_version_in_range(1, 0), 0);
}

// The same tree through both forms: the object streams of the older archive
// versions and the archive form of the current one.
TEST_F(PersistTest, ATreeComesBackWithItsOrderParentsDataAndSharedItems) {
  for (KtNat32 version : {0x07030000u, 0x07000100u, 0x06062100u, KI_VERSION_CURRENT}) {
    set_archive_version(version);
    _KtEntity *top = tree();
    const std::string path = file("tree");
    ASSERT_EQ(write(top, path), 0u) << std::hex << version;
    EXPECT_EQ(ks_sn_tree()->write_item_version, 0u) << "the write leaves no old version behind";
    _KtEntity *back = read(path);
    expect_tree(back);
    if (back) ks_sn_entity_destroy(back, 1);
    ks_sn_entity_destroy(top, 1);
  }
}

TEST_F(PersistTest, AClassAnOldVersionDoesNotKnowIsRefused) {
  KtEntityClass *view = Leaf::make("view-ish", KI_ENTITY_TYPE_VIEW);
  KtEntityClass *plugin = Leaf::make("plug-in-ish", KI_ENTITY_TYPE_PLUG_IN);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(plugin, nullptr);
  set_archive_version(0x06000100);
  _KtEntity *v = leaf(view, "v");
  _KtEntity *p = leaf(plugin, "p");
  EXPECT_EQ(write(v, file("v")), 0u);
  EXPECT_EQ(write(p, file("p")), 0x20000012u);
  EXPECT_EQ(ks_sn_tree()->write_item_version, 0u);
  _KtEntity *back = read(file("v"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->item->entity_class, view);
  ks_sn_entity_destroy(back, 1);
  ks_sn_entity_destroy(v, 1);
  ks_sn_entity_destroy(p, 1);
}

TEST_F(PersistTest, AClassWithASaveCallBackIsWrittenWithItsClassData) {
  set_archive_version(0x07030000);
  // The counters are lights with a save call-back.
  _KtEntity *top = dir("top");
  counter("kept", 5, top);
  ASSERT_EQ(write(top, file("counters")), 0u);
  _KtEntity *back = read(file("counters"));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(kids_of(back).size(), 1u);
  EXPECT_EQ(value_of(kids_of(back)[0]), 5);
  ks_sn_entity_destroy(back, 1);
  ks_sn_entity_destroy(top, 1);
}

// The flag is stored inverted up to entity-item version 19: a reader of another
// version than the writer sees it flipped.
TEST_F(PersistTest, SignificantIsStoredInvertedUpToVersion19) {
  const struct {
    KtNat32 written_as, stored_as;
    bool flipped;
  } cases[] = {{19, 19, false}, {20, 20, false}, {20, 19, true}, {19, 20, true}};
  for (const auto &c : cases) {
    _KtEntity *e = counter("flagged", 3);
    e->item->flags |= KI_ENTITY_SIGNIFICANT;
    const std::string path = file("flags");
    ASSERT_EQ(write_as(e, path, c.stored_as, c.written_as), 0u);
    _KtEntity *back = read(path);
    ASSERT_NE(back, nullptr) << c.written_as << " " << c.stored_as;
    EXPECT_EQ((back->item->flags & KI_ENTITY_SIGNIFICANT) == 0, c.flipped) << c.written_as << " " << c.stored_as;
    ks_sn_entity_destroy(back, 1);
    ks_sn_entity_destroy(e, 1);
  }
}

// A stream of the first entity-item version whose root is of the old class
// "archive", written as such a writer wrote it.
KtStatus first_version_item_write(void *value, KtObjectStream *stream) {
  auto *item = static_cast<KtEntityItem *>(value);
  char class_name[] = "archive";
  char old_name[] = "old archive name";
  KtNat32 id = item->id, flags = item->flags ^ KI_ENTITY_SIGNIFICANT, owner = item->user_spec;
  KtStatus st = KiDataObjectWrite(KI_DATA_OBJECT_STRING, class_name, stream);
  st |= KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &id, stream);
  st |= KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &flags, stream);
  st |= KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &owner, stream);
  st |= KiDataObjectWrite(KI_DATA_OBJECT_STRING, old_name, stream);
  // The directory record: no children, the mask as its first word.
  KtNat32 count = 0, mask_word = 0x2u;
  st |= KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &count, stream);
  st |= KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &mask_word, stream);
  return st;
}

TEST_F(PersistTest, AFirstVersionArchiveRootReadsAsADirectory) {
  set_archive_version(0x05000100);
  _KtEntity *e = dir("old root");
  KtFunc writer = KiObjectGetFunc(kSnObjItem, KI_OBJECT_FUNC_WRITER);
  ASSERT_EQ(KiObjectSetFunc(kSnObjItem, KI_OBJECT_FUNC_WRITER, ki::as_func(first_version_item_write)), 0u);
  ASSERT_EQ(KsEntityWriteSetVersion(0x05000100), 0u);
  const KtStatus written = write_as(e, file("v1"), 1, 1);
  KiObjectSetFunc(kSnObjItem, KI_OBJECT_FUNC_WRITER, writer);
  ASSERT_EQ(written, 0u);
  _KtEntity *back = read(file("v1"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), KtNat32(KI_ENTITY_TYPE_DIRECTORY));
  EXPECT_EQ(name_of(back), "old root");
  EXPECT_TRUE(children(back).empty());
  ks_sn_entity_destroy(back, 1);
  ks_sn_entity_destroy(e, 1);
}

TEST_F(PersistTest, AHeaderCarriesNoClassDataAndAPeekReadsItsVariables) {
  for (KtNat32 version : {0x07030000u, KI_VERSION_CURRENT}) {
    set_archive_version(version);
    _KtEntity *e = counter("headed", 5);
    const KtBitfield flags = e->item->flags;
    const std::string path = file("header");
    ASSERT_EQ(write(e, path, kSnWriteHeader), 0u) << std::hex << version;
    EXPECT_EQ(e->item->flags, flags);
    _KtEntity *back = read(path);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_TRUE(sn_header_only(back));
    EXPECT_EQ(back->item->data, nullptr);
    EXPECT_EQ(back->item->entity_class, leaf_class);
    ks_sn_entity_destroy(back, 1);

    // An entity that stands for another is written in full as a header.
    _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), nullptr, e);
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(write(ref, path, kSnWriteHeader), 0u);
    back = read(path);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(sn_header_only(back));
    EXPECT_NE(back->item->data, nullptr);
    ks_sn_entity_destroy(back, 1);
    ks_sn_entity_destroy(ref, 1);

    ASSERT_EQ(write(e, path), 0u);
    _data name = ki::data_none();
    ASSERT_EQ(ks_sn_entity_peek(path.c_str(), nullptr, KI_ENTITY_VAR_NAME, &name), 0u) << std::hex << version;
    ASSERT_EQ(name.type, static_cast<KtNat32>(KI_TYPE_STRING));
    EXPECT_STREQ(name.value.string, "headed");
    ks_sn_string_deallocate(name.value.string);
    ks_sn_entity_destroy(e, 1);
  }
  _data name = ki::data_none();
  EXPECT_EQ(ks_sn_entity_peek(file("missing").c_str(), nullptr, KI_ENTITY_VAR_NAME, &name), 0x20000012u);
}

// A restore whose entity changed while it was read writes its file again, beside
// it first: a failed write leaves the file as it was.
TEST_F(PersistTest, ARestoreThatChangedItsEntityRewritesTheFileOnlyWhenComplete) {
  set_archive_version(0x07030000);
  _KtEntity *e = counter("changing", 8);
  const std::string path = file("changing");
  ASSERT_EQ(write(e, path), 0u);
  const std::string before = file_content(path);
  g_mark_modified = true;
  for (bool fail : {true, false}) {
    g_save_failures = fail ? 1 : 0;
    Recorder notes;
    _KtEntity *back = ks_sn_entity_restore(path.c_str(), nullptr, 0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(value_of(back), 8);
    EXPECT_EQ(notes.numbered(204).size(), 1u);
    EXPECT_EQ(notes.numbered(207).size(), fail ? 1u : 0u);
    EXPECT_EQ(file_content(path), before) << "the same entity written again, or nothing";
    ks_sn_entity_destroy(back, 1);
  }
  // Nothing is left beside the file.
  int files = 0;
  if (DIR *d = opendir(folder.path.c_str())) {
    while (dirent *f = readdir(d)) files += f->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(files, 1);
  ks_sn_entity_destroy(e, 1);
}

// A restore reports its progress: one stream level for the file, and within it each
// item whose class data is read (top, first, sub, deep; the linked copy shares an
// item) with the share of the file read so far.
TEST_F(PersistTest, ARestoreReportsTheFileAndEachItemItReads) {
  for (KtNat32 version : {0x07030000u, 0x07070000u}) {
    set_archive_version(version);
    _KtEntity *top = tree();
    const std::string path = file("progress");
    ASSERT_EQ(write(top, path), 0u);
    // Read in full: items left waiting in the file are read outside the stream's level.
    KtSnControls &controls = ks_sn_module()->controls;
    const KtBoolean setting = controls.deferred_read;
    controls.deferred_read = 0;
    Recorder notes;
    _KtEntity *back = ks_sn_entity_restore(path.c_str(), nullptr, 0, 0);
    controls.deferred_read = setting;
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(notes.numbered(608).size(), 1u) << std::hex << version;
    EXPECT_EQ(notes.numbered(605).size(), 4u) << std::hex << version;
    EXPECT_EQ(notes.numbered(602).size(), 4u) << "as shares of the file's size";
    ks_sn_entity_destroy(back, 1);
    ks_sn_entity_destroy(top, 1);
  }
}

// A mask record of the first version holding type 193 or 194 holds types 1 and 4 as
// well; a later record is read as it is.
TEST_F(PersistTest, AFirstVersionMaskHoldingType193AlsoHoldsTypes1And4) {
  set_archive_version(0x07030000);
  const KtNat32 types[] = {193};
  _KtEntity *d = ks_sn_directory_create(ks_sn_string_get_constant("d"),
                                        ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 1, types));
  ASSERT_NE(d, nullptr);
  const std::string path = file("mask");
  for (KtNat32 version : {1u, 2u}) {
    ASSERT_EQ(KiObjectSetVersion(kSnObjMask, version), 0u);
    ASSERT_EQ(write(d, path), 0u) << version;
    ASSERT_EQ(KiObjectSetVersion(kSnObjMask, 2), 0u);
    _KtEntity *back = read(path);
    ASSERT_NE(back, nullptr) << version;
    _data mask = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(back, KI_ENTITY_VAR_CHILD_MASK, &mask), 0u);
    auto *m = static_cast<_KtMask>(mask.value.ptr);
    EXPECT_TRUE(ks_sn_mask_flag_in_mask(m, 193)) << version;
    EXPECT_EQ(ks_sn_mask_flag_in_mask(m, 1) && ks_sn_mask_flag_in_mask(m, 4), version == 1) << version;
    EXPECT_FALSE(ks_sn_mask_flag_in_mask(m, 161)) << version;
    ks_sn_entity_destroy(back, 1);
  }
  ks_sn_entity_destroy(d, 1);
}

TEST_F(PersistTest, AMissingFileOrAForeignStreamGivesNoEntity) {
  EXPECT_EQ(ks_sn_entity_restore(file("none").c_str(), nullptr, 0, 0), nullptr);
  const std::string junk = folder.write("junk", "not an archive at all");
  EXPECT_EQ(read(junk), nullptr);
}


// References keep their flags and path; one of a stream older than the present
// paths re-computes its path from the target at its first follow.
TEST_F(PersistTest, AReferenceKeepsItsFlagsAndPathAndAnOldOneRecomputesItsPath) {
  for (KtNat32 version : {0x07030000u, 0x05060100u, KI_VERSION_CURRENT}) {
    set_archive_version(version);
    // The reference and its target in one tree, where the reference finds it again.
    _KtEntity *holder = dir("holder");
    _KtEntity *target = counter("target", 1, holder);
    _KtEntity *ref = ks_sn_reference_create(ks_sn_string_get_constant("ref"), nullptr, target);
    ASSERT_NE(ref, nullptr);
    auto *record = static_cast<KtReference *>(ref->item->data);
    record->flags |= KI_REFERENCE_TRACKS_ENTITY;
    ASSERT_EQ(ks_sn_entity_exchange(ref, holder, nullptr, 0x30008), 0u);
    const std::string path = file("ref");
    ASSERT_EQ(write(holder, path), 0u) << std::hex << version;
    _KtEntity *back = read(path);
    ASSERT_NE(back, nullptr) << std::hex << version;
    std::vector<_KtEntity *> kids = kids_of(back);
    ASSERT_EQ(kids.size(), 2u);
    auto *read_record = static_cast<KtReference *>(kids[1]->item->data);
    ASSERT_NE(read_record, nullptr);
    EXPECT_EQ(read_record->owner, kids[1]);
    EXPECT_EQ(read_record->target, nullptr) << "resolved at its first follow";
    EXPECT_TRUE(read_record->flags & KI_REFERENCE_TRACKS_ENTITY);
    ASSERT_NE(read_record->path, nullptr);
    EXPECT_EQ(ks_sn_string_functions()->compare(read_record->path, record->path, -1), 0);
    const bool stale = version == 0x05060100u;
    EXPECT_EQ((read_record->flags & 0x1000000u) != 0, stale) << std::hex << version;
    EXPECT_EQ(sn_entity_follow(nullptr, kids[1], 0, nullptr), kids[0]);
    EXPECT_FALSE(read_record->flags & 0x1000000u) << "re-computed at the first follow";
    EXPECT_EQ(path_of(kids[0], true), ks_sn_string_to_utf8(read_record->path));
    ks_sn_entity_destroy(back, 1);
    ks_sn_entity_destroy(holder, 1);
  }
}

std::vector<std::string> expanded_names(_KtEntity *e) {
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, 0, &list);
  return names(take(list));
}

TEST_F(PersistTest, ASchemeIsWrittenFromVersion19AndComesBackWithItsDirectory) {
  _KtEntity *source = tree();
  _KtEntity *scheme = ks_sn_scheme_create(ks_sn_string_get_constant("scheme"), source, KI_MASK_ALL_ENTITIES);
  ASSERT_NE(scheme, nullptr);
  const std::vector<std::string> held = expanded_names(scheme);
  ASSERT_EQ(held.size(), 3u);
  // The class's own save: refused below the entity-item version that knew schemes.
  auto save = sn_slot<KtEntitySaveFunc>(scheme->item->entity_class, KI_ENTITY_CB_SAVE);
  ASSERT_NE(save, nullptr);
  KtSnTree *t = ks_sn_tree();
  for (KtNat32 v : {18u, 19u}) {
    KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    ASSERT_NE(s, nullptr);
    t->write_item_version = v;
    EXPECT_EQ(save(scheme, scheme->item->data, s), v < 19 ? 0x20000012u : 0u) << v;
    t->write_item_version = 0;
    KiStreamClose(s, 1);
  }
  set_archive_version(0x06062100);
  EXPECT_EQ(write(scheme, file("scheme")), 0x20000012u) << "an entity-item version 14 does not know schemes";
  for (KtNat32 version : {0x07000100u, KI_VERSION_CURRENT}) {
    set_archive_version(version);
    ASSERT_EQ(write(scheme, file("scheme")), 0u) << std::hex << version;
    _KtEntity *back = read(file("scheme"));
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(sn_type_of(back), KtNat32(KI_ENTITY_TYPE_SCHEME));
    EXPECT_EQ(expanded_names(back), held);
    ks_sn_entity_destroy(back, 1);
  }
  ks_sn_entity_destroy(scheme, 1);
  ks_sn_entity_destroy(source, 1);
}

// A class whose class data is an entity table, written relative to a root.
_KtEntity *g_table_root = nullptr;
KtStatus table_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *t = static_cast<KtEntityTable *>(data);
  const KtStatus st = ks_sn_entity_table_destroy(t, flags, 1);
  KiDeallocate(t);
  return st;
}
KtStatus table_save(_KtEntity *, void *data, void *stream) {
  return ks_sn_entity_table_save(static_cast<KtEntityTable *>(data), g_table_root, stream);
}
KtStatus table_restore(_KtEntity *, void *stream, void **data) {
  auto *t = static_cast<KtEntityTable *>(KiAllocate(sizeof(KtEntityTable)));
  if (!t || ks_sn_entity_table_init(t)) {
    KiDeallocate(t);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus st = ks_sn_entity_table_restore(t, 1, stream);
  if (KI_FAILED(st)) {
    table_destroy(nullptr, t, 1);
    return st;
  }
  *data = t;
  return 0;
}

TEST_F(PersistTest, TableEntriesComeBackAsEntitiesOrPathsAndAnEmptyTableIsOneWord) {
  // The empty table: the single word 0.
  KtEntityTable empty{};
  ASSERT_EQ(ks_sn_entity_table_init(&empty), 0u);
  KtObjectStream *a = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  KtObjectStream *b = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_EQ(ks_sn_entity_table_save(&empty, nullptr, a), 0u);
  ASSERT_EQ(ks_sn_word_save(0, b), 0u);
  ASSERT_EQ(KsStreamLength(a), KsStreamLength(b));
  EXPECT_EQ(std::memcmp(KsStreamMemoryStart(a), KsStreamMemoryStart(b), KsStreamLength(a)), 0);
  KiStreamClose(a, 1);
  KiStreamClose(b, 1);
  ks_sn_entity_table_destroy(&empty, 1, 1);

  KtEntityClass *tabled = Leaf::make("tabled", KI_ENTITY_TYPE_SCENERY);
  tabled->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(table_destroy);
  tabled->callbacks[KI_ENTITY_CB_SAVE] = ki::as_func(table_save);
  tabled->callbacks[KI_ENTITY_CB_RESTORE] = ki::as_func(table_restore);
  _KtEntity *elsewhere = counter("elsewhere", 31);  // held by no container: read back without parent
  const struct {
    _KtEntity *root;
    bool entity_by_path;
  } cases[] = {{nullptr, false}, {reinterpret_cast<_KtEntity *>(1), true}};
  set_archive_version(0x07030000);
  for (const auto &c : cases) {
    g_table_root = c.root;
    auto *table = static_cast<KtEntityTable *>(KiAllocate(sizeof(KtEntityTable)));
    ASSERT_EQ(ks_sn_entity_table_init(table), 0u);
    ks_sn_entity_table_set_entity(table, KI_ENTITY_TYPE_SCENE, counter("scene", 5));
    ASSERT_EQ(ks_sn_entity_table_set_path(table, KI_ENTITY_TYPE_VIEW_CONFIG, ks_sn_string_get_constant("/x/view")), 0u);
    ks_sn_entity_table_set_entity(table, KI_ENTITY_TYPE_LIGHT, elsewhere);
    _KtEntity *holder = ks_sn_entity_create(ks_sn_string_get_constant("holder"), tabled, table);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(write(holder, file("table")), 0u);
    ks_sn_entity_table_set_entity(table, KI_ENTITY_TYPE_LIGHT, nullptr);  // not the table's to destroy
    _KtEntity *back = read(file("table"));
    ASSERT_NE(back, nullptr);
    auto *read_table = static_cast<KtEntityTable *>(back->item->data);
    ASSERT_NE(read_table, nullptr);
    EXPECT_EQ(ks_sn_mask_flag_in_mask(read_table->path_types, KI_ENTITY_TYPE_VIEW_CONFIG), 1);
    EXPECT_EQ(ks_sn_mask_flag_in_mask(read_table->path_types, KI_ENTITY_TYPE_SCENE), c.entity_by_path ? 1 : 0);
    EXPECT_EQ(ks_sn_mask_flag_in_mask(read_table->path_types, KI_ENTITY_TYPE_LIGHT), c.entity_by_path ? 1 : 0);
    // An entity written by path comes back as its path; one read in full is a new entity.
    if (c.entity_by_path) {
      auto *text = static_cast<const char *>(KiHashTableExtractRecord(read_table->entries, reinterpret_cast<void *>(
                                                                          uintptr_t(KI_ENTITY_TYPE_LIGHT))));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(ks_sn_string_to_utf8(text), path_of(elsewhere));
    } else {
      _KtEntity *light = ks_sn_entity_table_get_entity(read_table, KI_ENTITY_TYPE_LIGHT);
      ASSERT_NE(light, nullptr);
      EXPECT_NE(light, elsewhere);
      EXPECT_EQ(value_of(light), 31);
      EXPECT_EQ(light->parent, nullptr) << "written without a parent, read without one";
      EXPECT_FALSE(light->item->flags & KI_ENTITY_INTERNAL_14);
      EXPECT_EQ(value_of(ks_sn_entity_table_get_entity(read_table, KI_ENTITY_TYPE_SCENE)), 5);
    }
    ks_sn_entity_destroy(back, 1);
    ks_sn_entity_destroy(holder, 1);
  }
  g_table_root = nullptr;
  ks_sn_entity_destroy(elsewhere, 1);
}

// The root of an archive entity goes to its file through the entity persistence
// and comes back at the first follow; the archive entity itself keeps its name and
// file in the class data of its container.
TEST_F(PersistTest, AnArchiveRootGoesToItsFileAndComesBackAtTheFirstFollow) {
  const std::string path = file("tree.ksa");
  {
    _KtEntity *e = ks_sn_archive_create(nullptr, nullptr, tree());
    ASSERT_NE(e, nullptr);
    _data v = ki::data_string(path.c_str());
    ASSERT_EQ(ks_sn_entity_set_variable(e, 0x508002u | KI_ENTITY_VAR_WRITEABLE, &v), 0u);
    Recorder notes;
    ASSERT_EQ(ks_sn_archive_save(e, nullptr), 0u);
    EXPECT_EQ(notes.numbered(118).size(), 1u);
    ks_sn_entity_destroy(e, 1);
  }
  ASSERT_TRUE(file_exists(path));
  _KtEntity *e = ks_sn_archive_create(nullptr, path.c_str(), nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(name_of(e), "top") << "the name the file holds";
  expect_tree(sn_entity_follow(nullptr, e, 0, nullptr));
  ks_sn_entity_destroy(e, 1);

  for (KtNat32 version : {0x07030000u, 0x05060100u, KI_VERSION_CURRENT}) {
    set_archive_version(version);
    _KtEntity *holder = dir("holder");
    _KtEntity *a = ks_sn_archive_create(ks_sn_string_get_constant("named"), path.c_str(), nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(a, holder, nullptr, 0x30008), 0u);
    ASSERT_EQ(write(holder, file("holder")), 0u) << std::hex << version;
    ks_sn_entity_destroy(holder, 1);  // and the record with it
    _KtEntity *back = read(file("holder"));
    ASSERT_NE(back, nullptr) << std::hex << version;
    std::vector<_KtEntity *> kids = kids_of(back);
    ASSERT_EQ(kids.size(), 1u);
    KtArchive *r = sn_archive_find_from_entity(kids[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(ks_sn_string_to_utf8(r->file), path.c_str());
    // Before entity-item version 8 only the file was stored: the name is the file's.
    EXPECT_STREQ(ks_sn_string_to_utf8(r->name), version == 0x05060100u ? "top" : path.c_str());
    ks_sn_entity_destroy(back, 1);
  }
}


// A write or read through a stream function keeps the images that go with entities
// lossless (zlib, not the default JPEG), lets the session manager's string service
// make and free the strings read, opens files again through its file search, and
// names the file a restore reads to the archive layer; afterwards everything is as
// it was. Without a stream function nothing of this is touched.
TEST_F(PersistTest, AWriteOrReadThroughAStreamFunctionSetsTheStreamLayersForItsDuration) {
  const StreamSettings before = [] {
    StreamSettings s;
    s.take();
    return s;
  }();
  ASSERT_EQ(before.object_codec, 3u);
  ASSERT_EQ(before.archive_codec, 3u);
  for (KtNat32 version : {0x07030000u, KI_VERSION_CURRENT}) {
    set_archive_version(version);
    _KtEntity *e = counter("noted", 4);
    const std::string path = file("noted");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    g_during = StreamSettings{};
    ASSERT_EQ(ks_sn_entity_write(e, f, noting_write, 0), 0u) << std::hex << version;
    std::fclose(f);
    EXPECT_EQ(g_during.object_codec, 2u) << std::hex << version;
    EXPECT_EQ(g_during.archive_codec, 2u) << std::hex << version;
    EXPECT_NE(g_during.string_allocator, before.string_allocator) << std::hex << version;
    EXPECT_NE(g_during.open_hook, before.open_hook) << std::hex << version;
    // A read names the file it restores from.
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    g_during = StreamSettings{};
    KtSnTree *t = ks_sn_tree();
    char *saved = t->restore_path;
    t->restore_path = const_cast<char *>(path.c_str());
    _KtEntity *back = ks_sn_entity_read(f, noting_read, 0);
    t->restore_path = saved;
    std::fclose(f);
    ASSERT_NE(back, nullptr) << std::hex << version;
    EXPECT_EQ(value_of(back), 4);
    EXPECT_EQ(g_during.object_codec, 2u) << std::hex << version;
    EXPECT_EQ(g_during.archive_codec, 2u) << std::hex << version;
    EXPECT_NE(g_during.string_allocator, before.string_allocator) << std::hex << version;
    EXPECT_EQ(g_during.stream_name, path) << std::hex << version;
    StreamSettings after;
    after.take();
    EXPECT_EQ(after.object_codec, before.object_codec);
    EXPECT_EQ(after.archive_codec, before.archive_codec);
    EXPECT_EQ(after.string_allocator, before.string_allocator);
    EXPECT_EQ(after.open_hook, before.open_hook);
    EXPECT_EQ(after.stream_name, "") << "the name is not left for the next stream opened";
    ks_sn_entity_destroy(back, 1);
    // Without a stream function the stream layers keep their settings (seen by the
    // class data's save of the object-stream form).
    if (version != KI_VERSION_CURRENT) {
      g_take_settings_on_save = true;
      g_during = StreamSettings{};
      ASSERT_EQ(write(e, path), 0u);
      EXPECT_EQ(g_during.object_codec, 3u);
      g_take_settings_on_save = false;
    }
    ks_sn_entity_destroy(e, 1);
  }
}

// A restore given an object stream opened already (read flag 0x02) reads it as it is,
// without opening it again.
TEST_F(PersistTest, ARestoreGivenAnOpenObjectStreamReadsIt) {
  _KtEntity *e = counter("open", 5);
  const std::string path = file("open");
  ASSERT_EQ(write(e, path), 0u);
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiObjectOpen(f, KI_STREAM_READ), 0u);
  _KtEntity *back = ks_sn_entity_restore(nullptr, f, 0, kSnReadOpen);
  std::fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(value_of(back), 5);
  ks_sn_entity_destroy(back, 1);
  ks_sn_entity_destroy(e, 1);
}

// An entity saved to a named file, alone or as the root of its archive, is written
// through the session manager's file stream function: its images are stored lossless.
TEST_F(PersistTest, AnEntitySavedToItsFileIsWrittenThroughTheFileStreamFunction) {
  set_archive_version(0x07030000);  // the object-stream form, whose class data the leaves save
  g_take_settings_on_save = true;
  _KtEntity *e = counter("saved", 6);
  ASSERT_EQ(ks_sn_entity_save(e, file("saved").c_str(), nullptr), 0u);
  EXPECT_EQ(g_during.object_codec, 2u);
  g_during = StreamSettings{};
  _KtEntity *a = ks_sn_archive_create(nullptr, nullptr, counter("root", 7));
  ASSERT_NE(a, nullptr);
  const std::string path = file("root.ksa");
  _data v = ki::data_string(path.c_str());
  ASSERT_EQ(ks_sn_entity_set_variable(a, 0x508002u | KI_ENTITY_VAR_WRITEABLE, &v), 0u);
  ASSERT_EQ(ks_sn_archive_save(a, nullptr), 0u);
  EXPECT_EQ(g_during.object_codec, 2u);
  ks_sn_entity_destroy(a, 1);
  ks_sn_entity_destroy(e, 1);
}

// The owner stored with an item: 0x800002 under the anonymous write; on reading the
// stored one, unless the items read are to belong to the current user.
TEST_F(PersistTest, OwnersAreStoredAnonymouslyOnRequestAndKeptOrTakenOnReading) {
  const KtNat32 current = ks_sn_module()->appl.context.current_user_word;
  ASSERT_NE(current, 0u);
  const struct {
    KtNat32 write_options, read_flags, owner;
  } cases[] = {
      {0, 0, 0x400005u},
      {kSnWriteAnonymousOwner, 0, 0x800002u},
      {0, kSnReadCurrentOwner, current},
  };
  for (KtNat32 version : {0x07030000u, KI_VERSION_CURRENT})
    for (const auto &c : cases) {
      set_archive_version(version);
      _KtEntity *e = counter("owned", 2);
      e->item->user_spec = 0x400005u;
      ASSERT_EQ(write(e, file("owned"), c.write_options), 0u);
      EXPECT_EQ(e->item->user_spec, 0x400005u);
      _KtEntity *back = read(file("owned"), c.read_flags);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->item->user_spec, c.owner) << std::hex << version << " " << c.write_options << " " << c.read_flags;
      ks_sn_entity_destroy(back, 1);
      ks_sn_entity_destroy(e, 1);
    }
}

// User data with a text comes back from a stream with its text, and the text the
// stream read is let go (the leak check sees any left).
TEST_F(PersistTest, UserDataTextsComeBackFromAStream) {
  set_archive_version(0x07030000);
  _KtEntity *e = counter("noted", 3);
  auto **list = reinterpret_cast<KtUserDataList *>(&e->item->user_data);
  _data text = ki::data_string(ks_sn_string_get_constant("brick"));
  ASSERT_EQ(ks_sn_user_data_set_value(list, ks_sn_string_get_constant("note"), 0x4, &text), 0u);
  ASSERT_EQ(write(e, file("noted")), 0u);
  _KtEntity *back = read(file("noted"));
  ASSERT_NE(back, nullptr);
  _data got = ki::data_none();
  ASSERT_EQ(ks_sn_user_data_get_value(static_cast<KtUserDataList>(back->item->user_data),
                                      ks_sn_string_get_constant("note"), 0, &got),
            0u);
  ASSERT_EQ(got.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(ks_sn_string_to_utf8(got.value.string), "brick");
  ks_sn_entity_destroy(back, 1);
  ks_sn_entity_destroy(e, 1);
}

}  // namespace

namespace {

// What a class saw of an archive write: the detail mask its element writer met, whether
// its own image was asked for with preview making on, and the purge modes it was given.
struct WriteSeen {
  KtNat32 detail = 99;
  int previews = 0;
  std::vector<KtNat32> purges;
};
WriteSeen g_seen;
constexpr KtNat32 kShotTag = 0x17FF12u;

KtStatus shot_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  if ((id & ~0xF0000u) != KI_ENTITY_VAR_OWN_IMAGE) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (ks_sn_module()->thumbnails) ++g_seen.previews;
  *value = ki::data_ptr(nullptr);
  return 0;
}

KtStatus shot_purge(_KtEntity *, void *, KtNat32 flags) {
  g_seen.purges.push_back(flags);
  return 0;
}

KtStatus shot_write(KcWriter *w, void *, KcTagAttributes *a) {
  g_seen.detail = ks_sn_archive_detail_mask();
  return KsKSAWriteStartElement(w, kShotTag, a);
}

TEST_F(PersistTest, PreviewAndDetailOptionsShapeEachItemWhileItIsWritten) {
  if (!KsKSAInterpreterGet(kShotTag)) {
    ASSERT_NE(KsKSAInterpreterDeclare(kShotTag, "ShotData", 0, nullptr, nullptr, shot_write, nullptr, nullptr, nullptr,
                                      nullptr),
              nullptr);
  }
  KtEntityClass *shots = Leaf::make("shot");
  shots->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(shot_get);
  shots->callbacks[KI_ENTITY_CB_PURGE] = ki::as_func(shot_purge);
  shots->archive_tag = static_cast<KtInt32>(kShotTag);
  const struct {
    KtNat32 options;
    KtNat32 detail;
    int previews;
    std::vector<KtNat32> purges;
  } cases[] = {
      {0, 0, 0, {}},
      {kSnWritePreview, 7, 1, {4}},
      {kSnWriteDetail, 1, 0, {}},
      {kSnWriteHeader | kSnWritePreview, 99, 0, {}},  // a header's item has no class data to shape
  };
  for (const auto &c : cases) {
    _KtEntity *e = leaf(shots, "shot");
    g_seen = WriteSeen{};
    write(e, file("shot"), c.options);
    EXPECT_EQ(g_seen.detail, c.detail) << std::hex << c.options;
    EXPECT_EQ(g_seen.previews, c.previews) << std::hex << c.options;
    EXPECT_EQ(g_seen.purges, c.purges) << std::hex << c.options;
    EXPECT_EQ(ks_sn_archive_detail_mask(), 0u) << "put back after the item";
    EXPECT_EQ(ks_sn_module()->thumbnails, 0) << "preview making off again";
    ks_sn_entity_destroy(e, 1);
  }
}

}  // namespace

namespace {

// An entity tree as (depth, shown name, class type) lines, children in order.
void listing(_KtEntity *e, int depth, std::vector<std::string> *out) {
  out->push_back(std::to_string(depth) + " " + name_of(e) + " " + std::to_string(sn_type_of(e)));
  KtEntityRef *list = nullptr;
  if (ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &list) <= 0) return;
  for (_KtEntity *c : take(list)) listing(c, depth + 1, out);
}

std::vector<std::string> listing(_KtEntity *e) {
  std::vector<std::string> out;
  listing(e, 0, &out);
  return out;
}

TEST_F(PersistTest, ASessionWrittenAndReadThroughThePublicCallsComesBackEntityByEntity) {
  _KtEntity *session = KiEntityCreateSession(ks_sn_string_get_constant("saved"), nullptr);
  ASSERT_NE(session, nullptr);
  _KtEntity *top = tree();
  ASSERT_EQ(KiEntitySetEntity(session, top, nullptr, 0x30000), 0u);
  const std::vector<std::string> before = listing(session);
  ASSERT_GT(before.size(), 4u);
  FILE *f = std::fopen(file("session").c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiEntityWrite(session, f, nullptr, 0), 0u);
  std::rewind(f);
  ks_sn_session_set(nullptr);
  _KtEntity *back = KiEntityRead(f, nullptr, 0);
  std::fclose(f);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, session);
  EXPECT_EQ(listing(back), before);
  ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_FORCE);
  ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(PersistTest, WithoutAStreamTheWriteGoesToStandardOutputAndARestoreNeedsAName) {
  EXPECT_EQ(KiEntityRestore(nullptr), nullptr);
  EXPECT_EQ(KiEntityRestore(ks_sn_string_get_constant("")), nullptr);
  _KtEntity *e = counter("out", 5);
  const std::string captured = file("stdout");
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  ASSERT_NE(std::freopen(captured.c_str(), "wb", stdout), nullptr);
  const KtStatus st = KiEntityWrite(e, nullptr, nullptr, 0);
  std::fflush(stdout);
  dup2(saved, fileno(stdout));
  close(saved);
  EXPECT_EQ(st, 0u);
  const std::string written = file_content(captured);
  EXPECT_EQ(written.rfind("KiKSA", 0), 0u) << written.size();
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(captured.c_str()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(value_of(back), 5);
  ks_sn_entity_destroy(back, 1);
  ks_sn_entity_destroy(e, 1);
}

}  // namespace
