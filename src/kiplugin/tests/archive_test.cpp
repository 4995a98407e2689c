// Plug-in archive files: a shader plug-in written and read back with its prototype
// and locale texts, the supplier and name made when the file has none, files whose
// first object is not a plug-in, files of several plug-ins, session-manager entities
// holding plug-ins (against a stand-in session manager), and damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_ksa_client.hpp"
#include "ki_shader_frame.hpp"
#include "ki_shader_plugin.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kiplugin.h"
#include "pl_internal.h"
#include "kishaddb.h"
#include "kishader.h"

// Both stay incomplete, so the fake callbacks can be written with pointers to them. What an entity
// pointer really addresses here is a FakeEntity, reached by cast alone.
struct _KtEntity;  // the session manager's records, opaque here
struct _KtMaskRecord;

namespace {

namespace sf = ki::shframe;
namespace fs = std::filesystem;

constexpr KtNat32 kVersion = 0x07070000u, kShaderObject = 30u;
constexpr KtStatus kNotAPlugIn = 0x20000100u;

// The fixture starts the modules in two rounds, with the diagnostic capture made between them, and
// gives each test an empty folder. The static helpers build plug-ins, read their arguments back as
// plain values, and write archive files holding chosen objects.
struct Archives : ::testing::Test, kitest::KernelUp {
  Archives() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    // These modules are installed once the capture exists, so diagnostics raised while they start
    // fall within its life.
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryKSAIO, KiEntryObject,
                            KiEntryIOManager, KiEntryPlugIn})
      KiInstallModule(e);
    KiSystemStart();
    KiSystemUpdate();
    // The process id keeps test processes running at the same time out of each other's folder.
    // Within one process the destructor removes the folder, and the next test makes it anew.
    folder = fs::temp_directory_path() / ("kiplugin_archive_" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  ~Archives() override { fs::remove_all(folder); }

  std::string file(const char *name) const { return (folder / name).string(); }

  // A prototype as a plug-in carries it: made, then taken out of the database.
  static KtShaderProto *carried(const char *name) {
    // Each failure gives nullptr rather than an assertion, so a test notices it only by what it
    // does next with the result. Unregistering is tried only when the lookup found a prototype.
    const sf::Shader s = {.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion};
    if (sf::register_shader(s)) return nullptr;
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
    return p && KiShaderPrototypeUnregister(p) == 0 ? p : nullptr;
  }
  static KtPlugIn shader_plugin(KtShaderProto *p, const char *name) {
    // The version 0x07070100 differs from the required version 0x07070000, so a reader that mixed
    // up the two words would fail the first test.
    return kitest::shader_plugin(p, {.required = kVersion, .flags = KI_PLUGIN_FLAG_HIDDEN, .version = 0x07070100u,
                                     .name = name});
  }
  // A failed call and a null string both come back as "(none)", so a comparison prints something
  // readable instead of building a std::string from null. The locale is passed as the qualifier
  // only when one is given.
  static std::string text(KtPlugIn p, const char *key, const char *locale = nullptr) {
    _data q = ki::data_string(locale), v = ki::data_none();
    if (KiPlugInGetArg(p, key, locale ? &q : nullptr, &v) || !v.value.string) return "(none)";
    return v.value.string;
  }
  // 0xDEAD stands for a call that failed, and no test expects it as a value.
  static KtNat32 word(KtPlugIn p, const char *key) {
    _data v = ki::data_none();
    return KiPlugInGetArg(p, key, nullptr, &v) ? 0xDEADu : v.value.nat32;
  }
  // This takes two steps: the plug-in's "KSD:data" is the prototype itself, and the name is then
  // asked of that prototype.
  static std::string prototype_name(KtPlugIn p) {
    _data d = ki::data_none(), n = ki::data_none();
    if (KiPlugInGetArg(p, "KSD:data", nullptr, &d) || !d.value.ptr) return "(none)";
    KiShaderPrototypeGetArg(static_cast<KtShaderProto *>(d.value.ptr), "KSD:name", nullptr, &n);
    return n.value.string ? n.value.string : "(none)";
  }

  // Writes the objects as one archive file.
  static KtStatus write_objects(const std::string &path, const std::vector<_lob_struct> &objects) {
    // The object mode is switched for the length of this write only. No path returns before the
    // old mode is put back, so a file that cannot be opened does not leave the mode changed for
    // later reads.
    _data old = ki::data_none(), archives = ki::data_word(KI_TYPE_ENUM, KI_OBJECT_MODE_ARCHIVES);
    KiControlGet(KI_CTL_OBJECT_MODE, &old);
    KiControlSet(KI_CTL_OBJECT_MODE, &archives);
    FILE *f = std::fopen(path.c_str(), "wb");
    KtStatus s = f ? KiObjectOpen(f, KI_OBJECT_OPEN_WRITE) : 2u;
    // The loop takes each object by value because KiObjectWrite gets a non-const pointer while the
    // vector is const. After the first failure the remaining objects are skipped, but the file is
    // still closed below.
    for (_lob_struct o : objects)
      if (!s) s = KiObjectWrite(f, &o);
    if (f) {
      // The close status is joined to the earlier one, so a failure that shows only on closing
      // still makes the result nonzero. After two failures the value is a mix of both, so callers
      // compare it with 0.
      s |= KiObjectClose(f);
      std::fclose(f);
    }
    KiControlSet(KI_CTL_OBJECT_MODE, &old);
    return s;
  }
  // The record borrows the pointer: whoever made the object still destroys it after the write.
  static _lob_struct object(KtNat32 type, void *p) {
    _lob_struct o{};
    o.type = type;
    o.value.ptr = p;
    return o;
  }

  std::unique_ptr<kitest::DiagnosticCapture> capture;
  fs::path folder;
};

TEST_F(Archives, AShaderPlugInComesBackWithItsPrototypeAndLocaleTexts) {
  KtPlugIn written = shader_plugin(carried("test acme oak"), "Oak shader");
  _data en = ki::data_string("en"), fr = ki::data_string("fr"), oak = ki::data_string("Oak"),
        chene = ki::data_string("Chene");
  // The locale goes in as the qualifier and the text as the value. The second call must add to the
  // first and not replace it, since both texts are read back below.
  ASSERT_EQ(KiPlugInSetArg(written, "KSD:locale_info", &en, &oak), 0u);
  ASSERT_EQ(KiPlugInSetArg(written, "KSD:locale_info", &fr, &chene), 0u);
  const std::string path = file("oak.ksp");
  ASSERT_EQ(KsPlugInSaveToArchiveFile(path.c_str(), written), 0u);

  KtPlugIn read = nullptr;
  ASSERT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(word(read, "KSD:class"), KI_PLUGIN_CLASS_SHADER);
  EXPECT_EQ(word(read, "KSD:type"), KI_PLUGIN_KIND_DATA);
  EXPECT_EQ(word(read, "KSD:version"), 0x07070100u);
  EXPECT_EQ(word(read, "KSD:required version"), kVersion);
  EXPECT_EQ(word(read, "KSD:flags"), KI_PLUGIN_FLAG_HIDDEN);
  EXPECT_EQ(text(read, "KSD:name"), "Oak shader");
  EXPECT_EQ(text(read, "KSD:supplier"), "Kestrova Design");  // none was written
  EXPECT_EQ(text(read, "KSD:locale_info", "en"), "Oak");
  EXPECT_EQ(text(read, "KSD:locale_info", "fr"), "Chene");
  EXPECT_EQ(prototype_name(read), "test acme oak");
  KiPlugInDestroy(read);
  KiPlugInDestroy(written);
}

TEST_F(Archives, ANamelessShaderPlugInIsNamedAfterItsPrototype) {
  // A name too long for a fixed buffer comes back whole.
  const std::string long_name(600, 'w');
  for (const std::string &shader : {std::string("wood"), long_name}) {
    // The null name leaves the plug-in without one, so both the supplier and the name must be made
    // from the prototype's name when the file is read.
    KtPlugIn written = shader_plugin(carried(("Acme:" + shader).c_str()), nullptr);
    const std::string path = file("wood.ksp");
    ASSERT_EQ(KsPlugInSaveToArchiveFile(path.c_str(), written), 0u);
    KtPlugIn read = nullptr;
    ASSERT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), 0u);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(text(read, "KSD:supplier"), "Acme");
    // For "Acme:wood" the part before the colon becomes the supplier, and the name is the colour
    // class's name, a space and "wood". With 600 letters after the colon the same rule must hold
    // with nothing cut off.
    EXPECT_EQ(text(read, "KSD:name"), std::string(KsShaderClassGetName(KI_SHADER_CLASS_COLOUR)) + " " + shader);
    KiPlugInDestroy(read);
    KiPlugInDestroy(written);
  }
}

TEST_F(Archives, AFileWhoseFirstObjectIsNoPlugInHoldsNone) {
  const sf::Shader s = {.name = "test stored", .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion};
  ASSERT_EQ(sf::register_shader(s), 0u);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test stored");
  ASSERT_NE(shader, nullptr);
  const std::string path = file("shader.ksp");
  ASSERT_EQ(write_objects(path, {object(kShaderObject, shader)}), 0u);
  KiShaderDestroy(shader);

  // The pointer starts as its own address, which is not null, so the check below proves that the
  // failing call itself wrote null.
  KtPlugIn read = reinterpret_cast<KtPlugIn>(&read);
  // Clearing the capture ties the diagnostic found below to this read and not to an earlier step.
  capture->clear();
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), kNotAPlugIn);
  EXPECT_EQ(read, nullptr);
  ASSERT_TRUE(capture->has(1403));
  EXPECT_EQ(capture->numbered(1403)[0].strings.at(0), path);

  KtGenericReference list = nullptr;
  // Only the bits of kNotAPlugIn are compared here, so the status may carry further bits as well.
  EXPECT_EQ(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list) & kNotAPlugIn, kNotAPlugIn);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(file("missing.ksp").c_str(), nullptr, &read), 2u);
  EXPECT_EQ(KsPlugInSaveToArchiveFile(nullptr, nullptr), KI_STATUS_BAD_ARG);
}

TEST_F(Archives, EveryPlugInOfAFileIsListedInOrder) {
  KtPlugIn first = shader_plugin(carried("test first"), "first");
  KtPlugIn second = shader_plugin(carried("test second"), "second");
  const std::string path = file("both.ksa");
  ASSERT_EQ(write_objects(path, {object(KI_PLUGIN_OBJECT, first), object(KI_PLUGIN_OBJECT, second)}), 0u);
  KtGenericReference list = nullptr;
  ASSERT_EQ(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list), 0u);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  // The end is tested after the datum is taken, so the node that holds the ring is visited too:
  // with two nodes the loop sees list->next, then list. A ring of one node is visited once. The
  // list must not be null, which the assertion above ensures.
  for (KtGenericReference n = list->next;; n = n->next) {  // a ring held by its last node
    names.push_back(text(static_cast<KtPlugIn>(n->datum), "KSD:name"));
    if (n == list) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  KiPlugInReferenceDestroy(list, 1);
  KiPlugInDestroy(first);
  KiPlugInDestroy(second);
}

/* ---- session-manager entities ------------------------------------------------------------------ */

// A stand-in for the session manager's entities: a plug-in entity holds one use of its
// plug-in; a studio holds plug-in entities. They travel in archives as one element
// mapped to the entity object type, its plug-ins as "PlugIn" children.
struct FakeEntity {
  bool plugin_entity = false;
  // This is null for a studio, and also for a plug-in entity that has none. Otherwise it stands
  // for one use, given back through KiPlugInDestroy when the entity goes.
  KtPlugIn plugin = nullptr;
  // The children are owned: destroying the entity destroys them as well.
  std::vector<FakeEntity *> children;
};
// fake_find allocates one node for each hit and fake_ref_destroy frees them. A node does not own
// its entity, and the chain ends in null, unlike the ring of a KtGenericReference.
struct FakeNode {  // the session manager's reference-list node
  _KtEntity *entity;
  FakeNode *next;
};

// The tag lies in the session manager's range: archives take elements of installed modules.
constexpr KtNat32 kEntityObject = 0x170001u, kEntityTag = 0x1700F0u, kPlugInTag = 0x940001u;
// The second attribute carries the number of children without plug-in. Such children write no
// "PlugIn" element, so without the count they would be lost on the way through the file.
constexpr KtNat32 kKindAttr = 1, kEmptyAttr = 2;
constexpr KtNat32 kKindPlugIn = 1, kKindStudio = 2;

// The live counts rise and fall with each allocation and release in the fakes, and the fixture's
// destructor expects both to be 0. The member list notes what each mask call asked for.
struct Sessions {
  int live_entities = 0, live_nodes = 0;
  std::vector<KtNat32> mask_members;
};
Sessions g_sessions;

FakeEntity *fake(_KtEntity *e) { return reinterpret_cast<FakeEntity *>(e); }
_KtEntity *entity(FakeEntity *e) { return reinterpret_cast<_KtEntity *>(e); }

// The entity takes over a use the caller already has; the count is not raised here. A caller that
// wants to keep the plug-in raises it first, as studio() does.
FakeEntity *make_entity(bool plugin_entity, KtPlugIn plugin) {
  ++g_sessions.live_entities;
  return new FakeEntity{plugin_entity, plugin, {}};
}

// Destruction goes depth first: the children, then the entity's use of its plug-in, then the
// entity itself. Each level lowers the live count by one, which balances make_entity.
KtStatus fake_destroy(_KtEntity *e) {
  FakeEntity *f = fake(e);
  if (!f) return 0x20000012u;
  for (FakeEntity *c : f->children) fake_destroy(entity(c));
  if (f->plugin) KiPlugInDestroy(f->plugin);
  delete f;
  --g_sessions.live_entities;
  return 0;
}
// A single variable is known, and only on plug-in entities. An entity without plug-in still
// answers 0, with a null pointer as the value, so the caller has to look at the pointer as well as
// the status.
KtStatus fake_get_variable(_KtEntity *e, KtNat32 id, _data *value) {
  if (id != 0x1800001u || !fake(e)->plugin_entity) return 2;
  *value = ki::data_ptr(fake(e)->plugin);
  return 0;
}
// No mask record is made. The member is hidden in the returned address, so member 24 gives 0x1018,
// which fake_find recognises by comparison and does not dereference. An operation other than 1 is
// noted as 0xFFFF, which makes the check on the members fail.
_KtMaskRecord *fake_mask(_KtMaskRecord *, KtNat32 operation, KtNat32 member) {
  g_sessions.mask_members.push_back(operation == 1 ? member : 0xFFFFu);
  return reinterpret_cast<_KtMaskRecord *>(static_cast<uintptr_t>(0x1000u + member));
}
KtInt32 fake_find(_KtEntity *root, const char *, _KtMaskRecord *mask, void *, KtInt32 depth, KtNat32, KtNat32,
                  FakeNode **list) {
  *list = nullptr;
  // Anything but the mask for member 24 at depth 0 finds nothing, so a reader that asks
  // differently gets an empty list and the tests notice.
  if (mask != reinterpret_cast<_KtMaskRecord *>(static_cast<uintptr_t>(0x1000u + 24u)) || depth != 0) return 0;
  KtInt32 n = 0;
  // The children are walked backwards because each node is put at the front: for a, b, c the nodes
  // are added as c, b, a and the list reads a, b, c.
  for (auto c = fake(root)->children.rbegin(); c != fake(root)->children.rend(); ++c, ++n) {
    if (!(*c)->plugin_entity) continue;
    *list = new FakeNode{entity(*c), *list};
    ++g_sessions.live_nodes;
  }
  return n;
}
KtStatus fake_ref_destroy(FakeNode *list) {
  if (!list) return 0x20000012u;
  while (list) {
    FakeNode *next = list->next;
    delete list;
    --g_sessions.live_nodes;
    list = next;
  }
  return 0;
}

const _data *entity_attribute(KcTagStackElement *e, KtNat32 id) { return KsKSAReadStackGetAttribute(e, id, 1); }

KtStatus entity_read(KcTagStackElement *e, KtNat32 status) {
  // Both early returns come before the entity is made, so they have nothing to release.
  if (status & KI_STATUS_FAIL) return status;
  const _data *kind = entity_attribute(e, kKindAttr), *empty = entity_attribute(e, kEmptyAttr);
  if (!kind) return 2;
  FakeEntity *f = make_entity(kind->value.nat32 == kKindPlugIn, nullptr);
  // A plug-in entity keeps the first plug-in found, and a studio wraps each one in a new plug-in
  // entity. Only a plug-in that was taken is claimed; a second one under a plug-in entity leaves
  // the lambda before the claim.
  ki::ksa::each_record(KsKSAReadStackGetSubElements(e), [&](_KtKSAObject *r) {
    if (r->id != kPlugInTag || !r->data) return;
    auto *p = static_cast<KtPlugIn>(r->data);
    if (f->plugin_entity && !f->plugin) f->plugin = p;
    else if (!f->plugin_entity) f->children.push_back(make_entity(true, p));
    else return;
    ki::ksa::claim(r);
  });
  // The empty children are made again from their count, so they always come last: a, empty, b
  // would return as a, b, empty. A missing attribute counts as none.
  for (KtNat32 k = 0; empty && k < empty->value.nat32; ++k) f->children.push_back(make_entity(true, nullptr));
  const KtStatus s = KsKSAReadStackReturn(e, f);
  // When the entity cannot be handed over nobody else holds it, so it is destroyed here together
  // with the plug-ins claimed above.
  if (s) fake_destroy(entity(f));
  return s;
}

KtStatus entity_write(KcWriter *w, void *object, KcTagAttributes *a) {
  FakeEntity *f = static_cast<FakeEntity *>(object);
  KtNat32 empty = 0;
  for (FakeEntity *c : f->children) empty += c->plugin ? 0 : 1;
  _data kind = ki::data_word(KI_TYPE_ENUM, f->plugin_entity ? kKindPlugIn : kKindStudio),
        none = ki::data_word(KI_TYPE_ENUM, empty);
  // The attributes are gathered first because the start of the element takes them; the plug-ins
  // follow as its content. The statuses are joined, so every step runs and any failure shows in
  // the result.
  KtStatus s = KsKSAAttributeAdd(a, kKindAttr, &kind, 1) | KsKSAAttributeAdd(a, kEmptyAttr, &none, 1);
  s |= KsKSAWriteStartElement(w, kEntityTag, a);
  if (f->plugin) s |= KsKSAInterpreterWrite(kPlugInTag, w, 0, 0, f->plugin);
  // A studio's child entities are not written as elements of their own. Only their plug-ins are,
  // and entity_read wraps them again.
  for (FakeEntity *c : f->children)
    if (c->plugin) s |= KsKSAInterpreterWrite(kPlugInTag, w, 0, 0, c->plugin);
  return s;
}

void entity_destroy(_KtKSAObject *record) {
  if (record && record->data) fake_destroy(entity(static_cast<FakeEntity *>(record->data)));
  // With the pointer cleared, a second call on the same record destroys nothing.
  if (record) record->data = nullptr;
}

struct EntityArchives : Archives {
  EntityArchives() {
    // The counts are global and outlast a test, so each one starts from zero here, before any
    // entity is made.
    g_sessions = Sessions{};
    // Module 23 is 0x17, the upper half of the callback numbers below and of kEntityTag.
    kitest::FakeModule &sesman = kitest::make_fake(23, "kisesman");
    sesman.callbacks[0x17041Eu] = ki::as_func(fake_find);
    sesman.callbacks[0x170427u] = ki::as_func(fake_get_variable);
    sesman.callbacks[0x170429u] = ki::as_func(fake_destroy);
    sesman.callbacks[0x170431u] = ki::as_func(fake_mask);
    sesman.callbacks[0x170432u] = ki::as_func(fake_ref_destroy);
    KiInstallModule(sesman.entry());
    KiSystemStart();
    // The table is static, so the address handed over in the row stays valid after the constructor
    // returns.
    static constexpr ki::ksa::AttributeRow kAttributes[] = {{kKindAttr, "kind", KI_TYPE_ENUM, false},
                                                            {kEmptyAttr, "empty", KI_TYPE_ENUM, false}};
    const ki::ksa::Declarers d{KsKSAInterpreterDeclare, KsKSAInterpreterGet, KsKSAInterpreterDeclareAttributeEx};
    const ki::ksa::ElementRow row{kEntityTag,   "TestEntity",   0x07070000u, nullptr,
                                  entity_read,  entity_write,   entity_destroy, nullptr,
                                  kAttributes,  std::size(kAttributes)};
    // A constructor cannot use the ASSERT macros, so the joined status is kept and each test
    // asserts that it is 0 before relying on the element.
    declared = ki::ksa::declare_element(d, row, 2, 0x20000006u) | KsKSAInterpreterAssignChild(kEntityTag, kPlugInTag) |
               KsKSAMapTAG2LOB(kEntityTag, kEntityObject);
  }
  ~EntityArchives() override {
    EXPECT_EQ(g_sessions.live_entities, 0) << "every entity read is destroyed";
    EXPECT_EQ(g_sessions.live_nodes, 0) << "every found list is released";
  }

  // Reading entities depends on this interface shader. The test that leaves it out gets status 0
  // but no plug-in.
  static KtStatus light_studio() {
    const sf::Shader s = {.name = "light studio", .class_id = KI_SHADER_CLASS_INTERFACE, .version = kVersion};
    return sf::register_shader(s);
  }
  // A file of the entities (destroyed once written).
  KtStatus write_entities(const std::string &path, std::initializer_list<FakeEntity *> entities) {
    std::vector<_lob_struct> objects;
    for (FakeEntity *e : entities) objects.push_back(object(kEntityObject, e));
    const KtStatus s = write_objects(path, objects);
    // The entities go even when the write failed, so after this call the tests hold only the uses
    // they kept for themselves.
    for (FakeEntity *e : entities) fake_destroy(entity(e));
    return s;
  }
  KtPlugIn plugin_named(const char *name) { return shader_plugin(carried(name), name); }
  static FakeEntity *studio(std::initializer_list<KtPlugIn> plugins, size_t empty = 0) {
    FakeEntity *s = make_entity(false, nullptr);
    for (KtPlugIn p : plugins) {
      // The caller keeps its own use and the new entity gets another, so one plug-in can be put
      // into several studios and still be destroyed by the test at the end.
      KsPlugInIncrementUseCount(p);
      s->children.push_back(make_entity(true, p));
    }
    for (size_t k = 0; k < empty; ++k) s->children.push_back(make_entity(true, nullptr));
    return s;
  }
  // A null list gives an empty vector, so tests may pass whatever a failed read left behind.
  static std::vector<KtPlugIn> listed(KtGenericReference list) {
    std::vector<KtPlugIn> out;
    if (!list) return out;
    for (KtGenericReference n = list->next;; n = n->next) {
      out.push_back(static_cast<KtPlugIn>(n->datum));
      if (n == list) break;
    }
    return out;
  }

  KtStatus declared = 0;
};

TEST_F(EntityArchives, APlugInEntityGivesItsPlugInWithAHolderForTheCaller) {
  ASSERT_EQ(declared, 0u);
  ASSERT_EQ(light_studio(), 0u);
  KtPlugIn written = plugin_named("test held");
  // The count goes from 1 to 2: the entity takes one use, which write_entities gives back, and the
  // other lasts until the test destroys the plug-in.
  KsPlugInIncrementUseCount(written);
  const std::string path = file("entity.ksp");
  ASSERT_EQ(write_entities(path, {make_entity(true, written)}), 0u);
  KtPlugIn read = nullptr;
  ASSERT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, written);
  EXPECT_EQ(text(read, "KSD:name"), "test held");
  EXPECT_EQ(read->use_count, 1u) << "the entity let go of its holder, the caller keeps one";
  EXPECT_EQ(KiPlugInDestroy(read), 0u);
  KiPlugInDestroy(written);

  // A plug-in entity without plug-in holds none: the file is refused.
  ASSERT_EQ(write_entities(path, {make_entity(true, nullptr)}), 0u);
  read = reinterpret_cast<KtPlugIn>(&read);
  capture->clear();
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), kNotAPlugIn);
  EXPECT_EQ(read, nullptr);
  EXPECT_TRUE(capture->has(1403));
}

TEST_F(EntityArchives, AStudioGivesEveryPlugInUnderItEachWithOneMoreHolder) {
  ASSERT_EQ(declared, 0u);
  ASSERT_EQ(light_studio(), 0u);
  KtPlugIn a = plugin_named("test a"), b = plugin_named("test b"), c = plugin_named("test c");
  const std::string path = file("studio.ksa");
  ASSERT_EQ(write_entities(path, {studio({a, b, c})}), 0u);
  KtGenericReference list = nullptr;
  ASSERT_EQ(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list), 0u);
  std::vector<std::string> names;
  for (KtPlugIn p : listed(list)) {
    names.push_back(text(p, "KSD:name"));
    EXPECT_EQ(p->use_count, 1u) << "the list's holder is all that is left";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"test a", "test b", "test c"}));
  // A single entry also shows that the mask was built in one call, with operation 1.
  EXPECT_EQ(g_sessions.mask_members, std::vector<KtNat32>{24u}) << "the plug-in entity class";
  KiPlugInReferenceDestroy(list, 1);

  // A plug-in entity without plug-in fails the file; what was found before stays listed
  // for the caller to release, and a later studio is read and let go.
  ASSERT_EQ(write_entities(path, {studio({a}, 1), studio({b})}), 0u);
  list = nullptr;
  EXPECT_EQ(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list), 2u);
  // Only "test a" is listed: the empty entity behind it stops the listing, and "test b" from the
  // second studio is not added.
  ASSERT_EQ(listed(list).size(), 1u);
  EXPECT_EQ(text(listed(list)[0], "KSD:name"), "test a");
  KiPlugInReferenceDestroy(list, 1);
  for (KtPlugIn p : {a, b, c}) EXPECT_EQ(p->use_count, 1u) << "the written plug-ins are as they were";
  for (KtPlugIn p : {a, b, c}) KiPlugInDestroy(p);
}

TEST_F(EntityArchives, WithoutTheSessionManagersShadersAnEntityGivesNothing) {
  ASSERT_EQ(declared, 0u);
  KtPlugIn p = plugin_named("test unseen");
  const std::string single = file("entity.ksp"), multi = file("studio.ksa");
  KsPlugInIncrementUseCount(p);
  ASSERT_EQ(write_entities(single, {make_entity(true, p)}), 0u);
  ASSERT_EQ(write_entities(multi, {studio({p})}), 0u);
  KtPlugIn read = reinterpret_cast<KtPlugIn>(&read);
  // The file is not refused here: the status is 0 and the pointer is null, so a caller must check
  // both. The entity that was read must still be destroyed, which the fixture's destructor checks.
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(single.c_str(), nullptr, &read), 0u);
  EXPECT_EQ(read, nullptr);
  KtGenericReference list = nullptr;
  EXPECT_EQ(KsPlugInCreateFromMultiArchiveFile(multi.c_str(), nullptr, &list), 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(g_sessions.mask_members.empty()) << "nothing was looked for";
  KiPlugInDestroy(p);
}

TEST_F(Archives, AMaterialReadAsTheFilesObjectIsReleased) {
  const sf::Shader s = {.name = "test material colour", .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion};
  ASSERT_EQ(sf::register_shader(s), 0u);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "test material colour");
  KtMaterial *material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(KiMaterialSetShader(material, shader), 0u);
  KiShaderDestroy(shader);
  KtPlugIn p = shader_plugin(carried("test before"), "before");
  const std::string alone = file("material.ksp"), after = file("after.ksa");
  ASSERT_EQ(write_objects(alone, {object(31, material)}), 0u);
  ASSERT_EQ(write_objects(after, {object(KI_PLUGIN_OBJECT, p), object(31, material)}), 0u);
  KiMaterialDestroy(material);

  KtPlugIn read = nullptr;
  capture->clear();
  EXPECT_EQ(KsPlugInCreateFromArchiveFile(alone.c_str(), nullptr, &read), kNotAPlugIn);
  EXPECT_EQ(read, nullptr);
  EXPECT_TRUE(capture->has(1403));
  KtGenericReference list = nullptr;
  // The failure comes at the second object, and the plug-in found before it stays in the list for
  // the caller to release, although the status is not 0.
  EXPECT_EQ(KsPlugInCreateFromMultiArchiveFile(after.c_str(), nullptr, &list), kNotAPlugIn);
  ASSERT_NE(list, nullptr);
  // With one node in the ring, the node that holds it is also the first, so its datum can be read
  // directly.
  EXPECT_EQ(text(static_cast<KtPlugIn>(list->datum), "KSD:name"), "before");
  KiPlugInReferenceDestroy(list, 1);
  KiPlugInDestroy(p);
}

TEST_F(Archives, DamagedFilesAreRefusedWithNothingMade) {
  KtPlugIn written = shader_plugin(carried("test damaged"), "damaged");
  const std::string whole = file("whole.ksp");
  ASSERT_EQ(KsPlugInSaveToArchiveFile(whole.c_str(), written), 0u);
  KiPlugInDestroy(written);
  std::string bytes;
  {
    FILE *f = std::fopen(whole.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The character is kept as an int so that a byte of 0xFF is not taken for the end of the file.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
  }
  // The length makes each cut below a real one: even at 17 bytes the half is 8, the cut before the
  // end leaves 13 and the head is 8.
  ASSERT_GT(bytes.size(), 16u);
  const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in half", bytes.substr(0, bytes.size() / 2)},
      {"cut before its end", bytes.substr(0, bytes.size() - 4)},
      {"not an archive", std::string(64, 'x')},
      {"its head and noise", bytes.substr(0, 8) + std::string(64, '\x7f')},
  };
  for (const auto &c : cases) {
    const std::string path = file("damaged.ksp");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    KtPlugIn read = reinterpret_cast<KtPlugIn>(&read);
    EXPECT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &read), kNotAPlugIn) << c.what;
    EXPECT_EQ(read, nullptr) << c.what;
    KtGenericReference list = nullptr;
    // Reading several plug-ins may fail with different statuses depending on the damage, so any
    // nonzero one will do, while the single read must give kNotAPlugIn each time.
    EXPECT_NE(KsPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list), 0u) << c.what;
    EXPECT_EQ(list, nullptr) << c.what;
  }
}

}  // namespace
