// Lights and light studios in archives: a light comes back with its shader, the
// shader's arguments, its flags and its usage; a studio with its settings, their
// mirror in its interface, and its lights and inner studios.

#include <string>
#include <utility>

#include "archive_test.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "kiksaio.h"
#include "light_test.h"
#include "lights/sn_light_io.h"
#include "sn_persist.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"

namespace {

using namespace lighttest;

class LightArchiveTest : public LightTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base's SetUp returns only from the base, so the checks below still
    // run.
    LightTest::SetUp();
    // The session manager's archive elements, those of lights and studios among them.
    ASSERT_NE(KsKSAInterpreterGet(0x170016), nullptr);
    ASSERT_NE(KsKSAInterpreterGet(0x170017), nullptr);
  }
  // The one entity read back, kept for the end of the test.
  static _KtEntity *again(_KtEntity *e) {
    KtStatus written = 0;
    std::vector<_KtEntity *> back = sntest::archive_round_trip({e}, &written);
    // A status other than 0 passes as long as it is not a failure.
    EXPECT_FALSE(KI_FAILED(written));
    EXPECT_EQ(back.size(), 1u);
    // Every entity read is kept, even when the count is wrong, so that TearDown finds them all;
    // the caller gets null when nothing came back.
    for (_KtEntity *x : back) keep(x);
    return back.empty() ? nullptr : back[0];
  }
  static std::vector<std::string> children(_KtEntity *e) {
    std::vector<std::string> names;
    KtEntityRef *list = nullptr;
    // The names are copied out before the references are released, in the order the expansion
    // gives, so comparing two results compares the order too.
    if (ks_sn_entity_expand(e, KI_MASK_ALL, 0, &list) > 0)
      for (KtEntityRef *r = list; r; r = r->next) names.emplace_back(ks_sn_string_to_utf8(r->entity->name));
    ks_sn_entity_ref_destroy(list);
    return names;
  }
};

TEST_F(LightArchiveTest, ALightComesBackWithItsShaderArgumentsFlagsAndUsage) {
  // The distant light's usage of 15 lacks the 0xF0000 bits the other two carry, so the value read
  // is compared with what sn_light_usage_from_stored makes of the stored word, not with the word
  // itself.
  const struct {
    const char *kind;
    float intensity;
    KtPoint at;
    KtNat32 flags, usage;
  } cases[] = {
      {"point", 2.5f, {1, 2, 3}, 0, 0xF000Fu},
      {"spot", 0.5f, {-4, 0, 7}, 0x2u, 0xF0003u},
      {"distant", 1.0f, {0, 9, 0}, 0x1u, 15u},
  };
  for (const auto &c : cases) {
    _KtEntity *l = light(c.kind, c.kind, c.intensity, c.at);
    ASSERT_NE(l, nullptr);
    // Written straight into the light's data: setting the usage variable would bring the word into
    // its usual form first, as 0x12 becomes 0xF0002.
    sn_get_light_data(l)->flags = c.flags;
    sn_get_light_data(l)->usage = c.usage;
    _KtEntity *read = again(l);
    ASSERT_NE(read, nullptr) << c.kind;
    EXPECT_EQ(sn_type_of(read), KI_ENTITY_TYPE_LIGHT);
    KtLightData *r = sn_get_light_data(read);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(ks_sn_shader_get_type(static_cast<_KtShader *>(shader_of(read)), nullptr), c.kind);
    EXPECT_EQ(ks_sn_light_get_index(r), ks_sn_light_get_index(sn_get_light_data(l))) << c.kind;
    EXPECT_FLOAT_EQ(arg(read, "intensity"), c.intensity) << c.kind;
    EXPECT_FLOAT_EQ(point_arg(read, "location").z, c.at.z) << c.kind;
    EXPECT_EQ(r->flags, c.flags) << c.kind;
    EXPECT_EQ(r->usage, sn_light_usage_from_stored(c.usage)) << c.kind;
  }
}

TEST_F(LightArchiveTest, AStudioComesBackWithItsSettingsAndItsLights) {
  // The outer studio holds the lamp and the inner studio, which holds the beam, so the round trip
  // goes two levels deep.
  _KtEntity *s = studio("outer");
  ASSERT_EQ(set(s, 0x608004, ki::data_nat32(512)), 0u);
  ASSERT_EQ(set(s, 0x608005, ki::data_double(2.5)), 0u);
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_HARD_SHADOWS)), 0u);
  sn_light_studio_get(s)->usage = 0xF0005u;
  put(light("point", "lamp", 3), s);
  _KtEntity *inner = studio("inner", s);
  put(light("spot", "beam", 1, {0, 0, 2}), inner);

  _KtEntity *read = again(s);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(sn_type_of(read), KI_ENTITY_TYPE_LIGHT_STUDIO);
  EXPECT_EQ(get(read, 0x608004).value.nat32, 512u);
  EXPECT_EQ(get(read, 0x608005).value.dbl, 2.5);
  EXPECT_EQ(get(read, 0x60C001).value.bits, get(s, 0x60C001).value.bits);
  EXPECT_EQ(sn_light_studio_get(read)->usage, 0xF0005u);
  // The read studio has an interface of its own that mirrors the settings.
  KtLightStudioData *r = sn_light_studio_get(read);
  ASSERT_NE(r->descriptor, nullptr);
  EXPECT_EQ(ks_sn_shader_desc_get_index(r->descriptor), kSnStudioInterface);
  // Two studios sharing one descriptor would also share the mirrored settings and the owner
  // checked below.
  EXPECT_NE(r->descriptor, sn_light_studio_get(s)->descriptor);
  _data resolution = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(r->descriptor)), "shadow resolution",
                           &resolution),
            0u);
  EXPECT_EQ(resolution.value.nat32, 512u);
  _data owner = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(r->descriptor)), "kientity", &owner),
            0u);
  EXPECT_EQ(owner.value.ptr, read) << "the interface answers for the read studio";

  EXPECT_EQ(children(read), children(s));
  KtEntityRef *list = nullptr;
  ASSERT_EQ(ks_sn_entity_expand(read, KI_MASK_ALL, 0, &list), 2);
  _KtEntity *lamp = nullptr, *inner_read = nullptr;
  // The light goes to lamp, anything else to inner_read. With two of one kind the other pointer
  // stays null and the checks below catch it.
  for (KtEntityRef *n = list; n; n = n->next)
    (sn_type_of(n->entity) == KI_ENTITY_TYPE_LIGHT ? lamp : inner_read) = n->entity;
  // Gives back the references only; the entities belong to the read studio and are used further
  // on.
  ks_sn_entity_ref_destroy(list);
  ASSERT_NE(lamp, nullptr);
  ASSERT_NE(inner_read, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(lamp), read);
  EXPECT_FLOAT_EQ(arg(lamp, "intensity"), 3);
  EXPECT_EQ(children(inner_read), std::vector<std::string>{"beam"});
}

// An entity of the class whose class-data element has no children, written by hand.
std::vector<_KtEntity *> read_bare(const char *class_name, KtNat32 tag) {
  // Nests three elements: the entity with its name, the class element with class name, flags and
  // id, and the class-data element of the given tag with neither attributes nor children. They are
  // ended in reverse order. The statuses are or-ed and checked once after closing, so a failed
  // write shows up there and not just as an empty result.
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter ow;
  KtStatus st = ow.Open(s);
  st |= ow.WriteRootStart();
  KcWriter *w = ow.writer;
  KcTagAttributes ea, ia, da;
  _data name = ki::data_string("bare"), cls = ki::data_string(class_name), id = ki::data_nat32(3),
        flags = ki::data_bits(0);
  ea.AddAttribute(1, &name, 1);
  ia.AddAttribute(1, &cls, 1);
  ia.AddAttribute(2, &flags, 1);
  ia.AddAttribute(3, &id, 1);
  st |= w->SAX2StartElement(0x17000A, &ea);
  st |= w->SAX2StartElement(0x17000C, &ia);
  st |= w->SAX2StartElement(tag, &da);
  st |= w->SAX2EndElement(tag);
  st |= w->SAX2EndElement(0x17000C);
  st |= w->SAX2EndElement(0x17000A);
  st |= ow.WriteRootEnd();
  st |= ow.Close();
  EXPECT_EQ(st, 0u);
  return sntest::archive_read_entities(s);
}

TEST_F(LightArchiveTest, ALightWithoutItsShaderIsNotReadAndAStudioWithoutLightsGetsAnEmptyDirectory) {
  // Empty means refused here: the same hand-written form with the studio's class and tag does
  // yield an entity below.
  EXPECT_TRUE(read_bare("light", 0x170016).empty()) << "no light without a shader";
  std::vector<_KtEntity *> studios = read_bare("light-studio", 0x170017);
  ASSERT_EQ(studios.size(), 1u);
  keep(studios[0]);
  KtLightStudioData *r = sn_light_studio_get(studios[0]);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->lights, nullptr);
  EXPECT_TRUE(children(studios[0]).empty());
  // The element was written without attributes, so 256 and 1.0 cannot have come from the archive.
  EXPECT_EQ(r->shadow_resolution, 256u) << "the defaults of the element";
  EXPECT_FLOAT_EQ(r->intensity_scale, 1.0f);
  ASSERT_NE(r->descriptor, nullptr);
  EXPECT_EQ(ks_sn_shader_desc_get_index(r->descriptor), kSnStudioInterface);
}

// An element of a later system inside a light, a studio, a scene, a scenery or a
// primitive entity is kept with what is read and written back with it.
TEST_F(LightArchiveTest, ElementsThisSystemDoesNotKnowAreKeptAndWrittenBack) {
  _KtEntity *l = light("point", "p", 2.5f, {1, 2, 3});
  _KtEntity *s = studio("s");
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  _KtEntity *scenery = keep(ks_sn_scenery_create("scenery", 0));
  _KtEntity *prim = keep(ks_sn_primitive_create("prim", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t{2})));
  ASSERT_TRUE(scene && scenery && prim);
  // Each entity is paired with the tag of its own class-data element. The check is not fatal, so
  // one failing kind does not hide the others.
  for (const auto &[e, tag] : {std::pair{l, 0x170016u}, std::pair{s, 0x170017u}, std::pair{scene, 0x170019u},
                               std::pair{scenery, 0x17001Au}, std::pair{prim, 0x170024u}})
    EXPECT_EQ(sntest::later_element_round_trip(e, tag), 7) << std::hex << tag;
}

// A studio of another shader writes its own directory and descriptor, and then its
// children again in full in a plain directory; it reads back with its own.
TEST_F(LightArchiveTest, AStudioOfAnotherShaderAlsoWritesItsChildrenWhole) {
  _KtShader *eye = KiShaderCreate(0x50008, "eye");
  ASSERT_NE(eye, nullptr);
  _KtEntity *s = keep(ks_sn_light_studio_create("other", eye));
  ASSERT_NE(s, nullptr);
  _KtEntity *lamp = light("point", "lamp");
  // Added to the directory directly, so the parent is set by hand as well; without it TearDown
  // would take the lamp for a loose entity and destroy it on its own.
  ASSERT_EQ(ks_sn_dir_add(sn_light_studio_get(s)->lights, lamp, nullptr, 0x30000), 0u);
  lamp->parent = s;
  for (bool text : {false, true}) {
    const std::string bytes = sntest::archive_text_of({s}, text);
    ASSERT_FALSE(bytes.empty());
    if (text) {
      size_t directories = 0;
      // Only opening tags count, since a closing tag has a slash after the bracket. Two are
      // expected: the studio's own directory and the plain one.
      for (size_t at = bytes.find("<Directory"); at != std::string::npos; at = bytes.find("<Directory", at + 1))
        ++directories;
      EXPECT_EQ(directories, 2u) << bytes;
    }
    std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(bytes, text));
    ASSERT_EQ(back.size(), 1u) << text;
    KtLightStudioData *r = sn_light_studio_get(back[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ks_sn_shader_desc_get_index(r->descriptor), 130u) << "the eye light's descriptor";
    KtEntityRef *lights = nullptr;
    // The lamp was written twice but must arrive once.
    EXPECT_EQ(ks_sn_dir_expand(r->lights, nullptr, 0, &lights), 1) << text;
    ks_sn_entity_ref_destroy(lights);
    // Destroyed within the pass and therefore not kept: TearDown would otherwise come upon
    // pointers to entities already gone.
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
}

}  // namespace
