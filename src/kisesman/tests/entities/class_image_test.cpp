// The icons of entity classes: the duplicate a class keeps of the image it is given,
// the image it takes as it stands, and the file of class icons read at the start.

#include <cstdio>
#include <string>
#include <vector>

#include "ki_image.h"
#include "kidriver.h"
#include "kiiomgr.h"
#include "kiobject.h"
#include "sn_test.h"
#include "sessions/sn_appl.h"
#include "sn_entities.h"

namespace {

using namespace sntest;

// Images in object streams as a width and a height, for the file of class icons.
KtStatus image_write(void *value, KtObjectStream *stream) {
  auto *image = static_cast<KtImage *>(value);
  KtStatus st = KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &image->width, stream);
  return st | KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &image->height, stream);
}
KtStatus image_read(void *value, KtObjectStream *stream) {
  auto *image = static_cast<KtImage *>(value);
  KtStatus st = KiDataObjectRead(KI_DATA_OBJECT_NAT32, &image->width, stream);
  return st | KiDataObjectRead(KI_DATA_OBJECT_NAT32, &image->height, stream);
}
void *image_allocate(KtNat32) { return KiImageCreate(); }
KtStatus image_deallocate(void *image) { return KiImageDestroy(static_cast<KtImage *>(image)); }

KtImage *image_of(KtInt32 width, KtInt32 height) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  return image;
}

KtInt32 icon_width(KtEntityClass *c) {
  _data v = ki::data_none();
  if (KI_FAILED(ks_sn_entity_class_get_attrib(c, KI_ENTITY_CLASS_ATTR_IMAGE, &v)) || !v.value.ptr) return 0;
  return static_cast<KtImage *>(v.value.ptr)->width;
}

class ClassImageTest : public ::testing::Test {
 protected:
  StreamKernel kernel;
  Units units;
  Folder data;
  KtEntityClass *leaf = nullptr, *other = nullptr;
  void SetUp() override {
    KiInstallModule(KiEntryDriver);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_appl_set_root(data.path.c_str()), 0u);
    leaf = Leaf::make("leafy");
    other = Leaf::make("other");
    ASSERT_TRUE(leaf && other);
    ASSERT_EQ(KiObjectSetFunc(KI_DATA_OBJECT_IMAGE, KI_OBJECT_FUNC_WRITER, ki::as_func(image_write)), 0u);
    ASSERT_EQ(KiObjectSetFunc(KI_DATA_OBJECT_IMAGE, KI_OBJECT_FUNC_READER, ki::as_func(image_read)), 0u);
    ASSERT_EQ(KiObjectSetFunc(KI_DATA_OBJECT_IMAGE, KI_OBJECT_FUNC_ALLOCATOR, ki::as_func(image_allocate)), 0u);
    ASSERT_EQ(KiObjectSetFunc(KI_DATA_OBJECT_IMAGE, KI_OBJECT_FUNC_DEALLOCATOR, ki::as_func(image_deallocate)), 0u);
  }

  // One object of the file: a word, a text or an image (made and destroyed here).
  struct Object {
    KtNat32 type;
    KtNat32 word;
    const char *text;
    KtInt32 width;
  };
  void write_icons(std::initializer_list<Object> objects) {
    _data mode = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
    mode.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_MODE, &mode), 0u);
    FILE *f = std::fopen((data.path + "/ksentycl.lob").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(KiObjectOpen(f, KI_OBJECT_OPEN_WRITE), 0u);
    // Images are written as shared objects, known by their address until the stream
    // closes: each lives until then, so that none is taken for another made at the
    // address of one destroyed.
    std::vector<KtImage *> images;
    for (const Object &o : objects) {
      _lob_struct record{};
      record.type = o.type;
      if (o.type == KI_DATA_OBJECT_NAT32) record.value.nat32 = o.word;
      if (o.type == KI_DATA_OBJECT_STRING) record.value.ptr = const_cast<char *>(o.text);
      if (o.type == KI_DATA_OBJECT_IMAGE) {
        images.push_back(image_of(o.width, 1));
        record.value.ptr = images.back();
      }
      EXPECT_EQ(KiObjectWrite(f, &record), 0u) << o.type;
    }
    EXPECT_EQ(KiObjectClose(f), 0u);
    for (KtImage *image : images) KiImageDestroy(image);
    std::fclose(f);
    mode.value.nat32 = KI_OBJECT_MODE_AUTOMATIC;
    KiControlSet(KI_CTL_OBJECT_MODE, &mode);
  }
};

TEST_F(ClassImageTest, AClassKeepsADuplicateOfTheIconItIsGiven) {
  KtImage *given = image_of(4, 2);
  ASSERT_NE(given, nullptr);
  ASSERT_EQ(KiImageAllocateData(given), 0u);
  _data value = ki::data_ptr(given);
  ASSERT_EQ(ks_sn_entity_class_set_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &value), 0u);
  _data held = ki::data_none();
  ASSERT_EQ(ks_sn_entity_class_get_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &held), 0u);
  EXPECT_NE(held.value.ptr, given);
  KiImageDestroy(given);
  EXPECT_EQ(icon_width(leaf), 4);  // the duplicate outlives the image it was made from

  // A duplicate that cannot be made leaves the icon the class has.
  KtImage *wider = image_of(8, 2);
  ASSERT_EQ(KiImageAllocateData(wider), 0u);
  value = ki::data_ptr(wider);
  {
    ki::fault::Scope no_memory(ki::fault::Site::allocate, 1, true);
    EXPECT_TRUE(KI_FAILED(ks_sn_entity_class_set_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &value)));
  }
  EXPECT_EQ(icon_width(leaf), 4);
  ASSERT_EQ(ks_sn_entity_class_set_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &value), 0u);
  EXPECT_EQ(icon_width(leaf), 8);
  KiImageDestroy(wider);

  // None clears the icon, and a class destroyed takes its icon with it: the image
  // module knows neither image any more.
  ASSERT_EQ(ks_sn_entity_class_get_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &held), 0u);
  value = ki::data_ptr(nullptr);
  ASSERT_EQ(ks_sn_entity_class_set_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &value), 0u);
  EXPECT_EQ(icon_width(leaf), 0);
  EXPECT_EQ(KiImageDestroy(static_cast<KtImage *>(held.value.ptr)), KI_DRIVER_WRONG_STATE);  // not known
  value = ki::data_ptr(image_of(3, 3));
  ASSERT_EQ(ks_sn_entity_class_set_attrib(other, KI_ENTITY_CLASS_ATTR_IMAGE, &value), 0u);
  KiImageDestroy(static_cast<KtImage *>(value.value.ptr));
  ASSERT_EQ(ks_sn_entity_class_get_attrib(other, KI_ENTITY_CLASS_ATTR_IMAGE, &held), 0u);
  EXPECT_EQ(ks_sn_entity_class_destroy(other), 0u);
  EXPECT_EQ(KiImageDestroy(static_cast<KtImage *>(held.value.ptr)), KI_DRIVER_WRONG_STATE);  // not known
}

TEST_F(ClassImageTest, AClassTakesTheImageItIsInitialisedWith) {
  KtImage *first = image_of(5, 1), *second = image_of(6, 1), *stray = image_of(7, 1);
  ASSERT_TRUE(first && second && stray);
  EXPECT_EQ(ks_sn_entity_class_init_image("leafy", nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_class_init_image(nullptr, first), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_class_init_image("nobody", stray), 0x20000012u);
  KiImageDestroy(stray);  // refused: still the caller's
  ASSERT_EQ(ks_sn_entity_class_init_image("leafy", first), 0u);
  _data held = ki::data_none();
  ASSERT_EQ(ks_sn_entity_class_get_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &held), 0u);
  EXPECT_EQ(held.value.ptr, first);
  ASSERT_EQ(ks_sn_entity_class_init_image("leafy", second), 0u);  // the first goes
  EXPECT_EQ(icon_width(leaf), 6);
  ASSERT_EQ(ks_sn_entity_class_init_image("leafy", second), 0u);  // the same image again stays
  EXPECT_EQ(icon_width(leaf), 6);
}

TEST_F(ClassImageTest, TheIconFileGivesTheNamedClassesTheirIcons) {
  write_icons({{KI_DATA_OBJECT_NAT32, 3, nullptr, 0},
               {KI_DATA_OBJECT_STRING, 0, "leafy", 0},
               {KI_DATA_OBJECT_IMAGE, 0, nullptr, 11},
               {KI_DATA_OBJECT_STRING, 0, "nobody", 0},  // passed over
               {KI_DATA_OBJECT_IMAGE, 0, nullptr, 12},
               {KI_DATA_OBJECT_STRING, 0, "other", 0},
               {KI_DATA_OBJECT_IMAGE, 0, nullptr, 13}});
  Recorder recorder;
  ASSERT_EQ(ks_sn_appl_load_entity_class_images(), 0u);
  EXPECT_EQ(icon_width(leaf), 11);
  EXPECT_EQ(icon_width(other), 13);
  EXPECT_TRUE(recorder.numbered(52).empty());
}

TEST_F(ClassImageTest, AnIconFileThatCannotBeReadIsToldTheApplication) {
  struct Case {
    const char *what;
    bool file;
    std::initializer_list<Object> objects;
    KtStatus status;  // 0: any failure
    KtInt32 leaf_width;
  };
  // A class keeps the icon it had when its pair is not read.
  const Case cases[] = {
      {"no file", false, {}, 0, 0},
      {"no count first", true, {{KI_DATA_OBJECT_STRING, 0, "leafy", 0}}, 0x20000012u, 0},
      {"a word for a name",
       true,
       {{KI_DATA_OBJECT_NAT32, 2, nullptr, 0},
        {KI_DATA_OBJECT_STRING, 0, "leafy", 0},
        {KI_DATA_OBJECT_IMAGE, 0, nullptr, 21},
        {KI_DATA_OBJECT_NAT32, 1, nullptr, 0}},
       0x20000012u,
       21},
      {"a text for an image",
       true,
       {{KI_DATA_OBJECT_NAT32, 1, nullptr, 0}, {KI_DATA_OBJECT_STRING, 0, "leafy", 0},
        {KI_DATA_OBJECT_STRING, 0, "other", 0}},
       0x20000012u,
       0},
      {"fewer pairs than counted",
       true,
       {{KI_DATA_OBJECT_NAT32, 2, nullptr, 0},
        {KI_DATA_OBJECT_STRING, 0, "leafy", 0},
        {KI_DATA_OBJECT_IMAGE, 0, nullptr, 22}},
       0,
       22},
  };
  for (const Case &c : cases) {
    _data none = ki::data_ptr(nullptr);
    ASSERT_EQ(ks_sn_entity_class_set_attrib(leaf, KI_ENTITY_CLASS_ATTR_IMAGE, &none), 0u);
    std::remove((data.path + "/ksentycl.lob").c_str());
    if (c.file) write_icons(c.objects);
    Recorder recorder;
    const KtStatus st = ks_sn_appl_load_entity_class_images();
    EXPECT_TRUE(KI_FAILED(st)) << c.what;
    if (c.status) {
      EXPECT_EQ(st, c.status) << c.what;
    }
    const std::vector<Note> told = recorder.numbered(52);
    ASSERT_EQ(told.size(), 1u) << c.what;
    EXPECT_EQ(told[0].kind, static_cast<KtNat32>(KI_NOTIFY_WARNING)) << c.what;
    EXPECT_EQ(told[0].entity, nullptr) << c.what;
    EXPECT_EQ(icon_width(leaf), c.leaf_width) << c.what;
  }
}

}  // namespace
