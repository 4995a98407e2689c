// RPC-object entities, with a test creator standing in for the RPC primitive module:
// no object without it, the placement variables, the primitive the first update
// makes, the icon, enabling, the binary form by version and the archive element.

#include <string>

#include "archive_test.h"
#include "scene/interface_fakes.h"
#include "ki_fake_module.h"
#include "ki_image.h"
#include "ki_param.h"
#include "ki_scene.h"
#include "ki_shading.h"
#include "ki_shader_frame.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "scene/sn_rpcnt.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "entities/sn_tree.h"
#include "sn_entities.h"
#include "sn_persist.h"
#include "sn_test.h"

namespace {

using namespace ki::shframe;

constexpr KtNat32 kInterfaceClass = 0x8C0001u, kRpcIndex = 0x2370;
constexpr KtNat32 kNoWrite = 0x20000u;


// The test creator: procedural primitives of a class of its own.
KtProceduralClass *g_rpc_class = nullptr;
int g_made = 0;
KtPrim *create_rpc_primitive() {
  ++g_made;
  return KiPrimitiveCreateProcedural(g_rpc_class, nullptr);
}

constexpr Param arg(const char *name, KtNat32 uid, KtType type) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .version = 0x07050000u, .uid = uid};
}
constexpr Param kRpcArgs[] = {arg("file name", 49, KI_TYPE_STRING), arg("position", 50, KI_TYPE_POINT),
                              arg("up", 51, KI_TYPE_VECTOR),        arg("rpc object", 52, KI_TYPE_POINTER),
                              arg("primitive", 53, KI_TYPE_POINTER)};
constexpr KtNat32 kCaps[] = {16, 122};
KtStatus nothing_derived(void *) { return 0; }

struct RpcKernel : kitest::KernelUp {
  explicit RpcKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryObject);
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryShaderDatabase);
    sntest::install_fake_interfaces();
    status |= KiSystemStart();
    Shader rpc{"test rpc", kInterfaceClass, 0x07050000u};
    rpc.params = kRpcArgs;
    rpc.capabilities = kCaps;
    rpc.roles.uniforms = nothing_derived;
    status |= register_shader(rpc);
  }
  KtStatus status = 0;
};

class RpcTest : public ::testing::Test {
 protected:
  RpcKernel kernel;
  sntest::Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    sntest::add_table_entry(14, 0, kShadeClass, "interface", kInterfaceClass);
    sntest::add_table_entry(kRpcIndex, 14, kShadeShader, "test rpc");
    sntest::add_table_entry(0x5C1, kRpcIndex, 0x109, "position");
    sntest::add_table_entry(0x5C2, kRpcIndex, 0x108, "up");
    ASSERT_EQ(ks_sn_rpcnt_initialise(), 0u);
    EXPECT_EQ(ks_sn_rpcnt_initialise(), kSnBad) << "once";
    g_made = 0;
  }
  void TearDown() override {
    EXPECT_EQ(ks_sn_rpcnt_purge(), 0u);
    EXPECT_EQ(ks_sn_rpcnt_terminate(), 0u);
    EXPECT_EQ(ks_sn_rpcnt_update(), kSnBad);
    if (g_rpc_class) KiProceduralClassDestroy(g_rpc_class);
    g_rpc_class = nullptr;
  }
  // Module 147 with its creator, found by the unit's next update.
  void bind_creator() {
    g_rpc_class = KiProceduralClassCreate();
    ASSERT_NE(g_rpc_class, nullptr);
    kitest::FakeModule &rpc = kitest::make_fake(147, "kirpc");
    rpc.callbacks[0x930001u] = ki::as_func(create_rpc_primitive);
    KiInstallModule(rpc.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_rpcnt_update(), 0u);
  }
  static _KtShader *shader() { return KiShaderCreate(kInterfaceClass, "test rpc"); }
  _KtEntity *make() {
    _KtEntity *e = KiEntityCreateRPCObject("rpc", shader());
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtSnRpcObject *data_of(_KtEntity *e) { return static_cast<KtSnRpcObject *>(e->item->data); }
  static _data get(_KtEntity *e, KtNat32 id, KtStatus *status = nullptr) {
    _data v = ki::data_none();
    const KtStatus s = ks_sn_entity_get_variable(e, id, &v);
    if (status) *status = s;
    return v;
  }
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
};

TEST_F(RpcTest, NoObjectIsMadeWithoutTheRpcModule) {
  ASSERT_EQ(ks_sn_rpcnt_update(), 0u);
  _KtShader *s = shader();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ks_sn_rpc_object_create("rpc", s), nullptr);
  KiShaderDestroy(s);
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sn_type_of(e), 22u);
  // The create-from-shader call routes the interface here too.
  _KtEntity *routed = KiEntityCreateShader("routed", shader());
  ASSERT_NE(routed, nullptr);
  EXPECT_EQ(sn_type_of(routed), 22u);
  EXPECT_EQ(KiEntityDestroy(routed), 0u);
  EXPECT_EQ(get(e, 0x4F).value.bits, 122u);
  EXPECT_EQ(get(e, 0x1600006).value.bits, kInterfaceClass);
  EXPECT_EQ(get(e, 0x8045).value.nat32, kRpcIndex);
  KtStatus st = 0;
  get(e, 0x16000FF, &st);
  EXPECT_EQ(st, 2u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(RpcTest, PositionAndUpAreTheShadersArgumentsInDoubles) {
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  _data p = ki::data_none();
  p.type = KI_TYPE_DOUBLE_POINT;
  p.value.dpoint = {1.5, 2.25, -3};
  ASSERT_EQ(set(e, 0x8048, p), 0u);
  _data back = get(e, 0x1608002);
  EXPECT_EQ(back.type, KI_TYPE_DOUBLE_POINT);
  EXPECT_EQ(back.value.dpoint.x, 1.5);
  EXPECT_EQ(back.value.dpoint.y, 2.25);
  EXPECT_EQ(back.value.dpoint.z, -3.0);
  EXPECT_EQ(set(e, 0x804A, p), kSnBad) << "a vector is wanted";
  p.type = KI_TYPE_DOUBLE_VECTOR;
  ASSERT_EQ(set(e, 0x804A, p), 0u);
  EXPECT_EQ(get(e, 0x160000A).type, KI_TYPE_DOUBLE_VECTOR);
  EXPECT_EQ(get(e, 0x804A).value.dvector.y, 2.25);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(RpcTest, TheFirstUpdateMakesThePrimitiveAndHandsItTheShader) {
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(data_of(e)->primitive, nullptr);
  KiEntityUpdate(e, 0);
  KtPrim *p = data_of(e)->primitive;
  ASSERT_NE(p, nullptr);
  auto *s = static_cast<_KtShader *>(get(e, 0x41).value.ptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sntest::fake_get_interface(p), s);
  _data held = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(s, "primitive", &held), 0u);
  EXPECT_EQ(held.value.ptr, p);
  EXPECT_EQ(get(e, 0x4E).value.ptr, p);
  KiEntityUpdate(e, 0);
  EXPECT_EQ(data_of(e)->primitive, p);
  EXPECT_EQ(g_made, 1);
  _KtEntity *copy = ks_sn_entity_copy(e, "copy", 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(data_of(copy)->primitive, nullptr) << "until its own update";
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(RpcTest, TheIconIsNotMadeAutomaticallyAndNullDestroysIt) {
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(get(e, 0x8040).value.ptr, nullptr) << "nothing made";
  ASSERT_EQ(set(e, 0x8040, ki::data_ptr(KiImageCreate())), 0u);
  EXPECT_EQ(data_of(e)->icon_state, kSnIconUser);
  ASSERT_EQ(set(e, 0x1600003, ki::data_ptr(nullptr)), kSnBad) << "the class id is read-only";
  ASSERT_EQ(set(e, 0x8040, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(data_of(e)->icon, nullptr);
  EXPECT_EQ(data_of(e)->icon_state, kSnIconUser);
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_rpcnt_declare_ksa_interpreter(), 0u);
  KcDataSource *src = sntest::archive_write_as({e}, true);
  ASSERT_NE(src, nullptr);
  const std::string text = sntest::archive_bytes(src);
  KsKSADestroyDataSource(src);
  EXPECT_NE(text.find("RPCObjectEntity"), std::string::npos);
  EXPECT_EQ(text.find("user_image=\"true\""), std::string::npos);
  EXPECT_EQ(text.find("user_image=\"1\""), std::string::npos);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(RpcTest, EnablingChangesNothingAndTheIconActionNeedsWriteAccess) {
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  auto action = sn_slot<KtStatus (*)(_KtEntity *, void *, KtNat32, KtEntityWord *)>(sn_class_of(e), KI_ENTITY_CB_ACTION);
  const struct {
    KtNat32 id;
    KtEntityWord arg;
    KtStatus answer;
  } rows[] = {
      {0x8010, 1, 0}, {0x8010 | kNoWrite, 1, 2}, {0x8010 | kNoWrite, 2, 0}, {0x8010 | kNoWrite | KI_ENTITY_VAR_QUERY, 1, 0},
      {0x8001 | kNoWrite, 0, 2}, {0x1600001 | KI_ENTITY_VAR_QUERY, 0, 0},
  };
  for (const auto &row : rows) {
    KtEntityWord args[] = {row.arg};
    EXPECT_EQ(action(e, data_of(e), row.id, args), row.answer) << std::hex << row.id << " " << row.arg;
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// The icon view needs the "plain" background shader: without it no icon is made
// (0x20000006), and the object keeps the icon it had.
TEST_F(RpcTest, WithoutAPlainBackgroundNoIconIsMade) {
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ks_sn_entity_action(e, 0x8001, nullptr), kSnNoMemory);
  EXPECT_EQ(data_of(e)->icon, nullptr);
  EXPECT_EQ(data_of(e)->icon_state, kSnIconMade);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(RpcTest, TheBinaryFormHoldsTheDescriptorFrom19AndTheIconFrom20) {
  bind_creator();
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(set(e, 0x8040, ki::data_ptr(KiImageCreate())), 0u);
  auto save = sn_slot<KtStatus (*)(_KtEntity *, void *, void *)>(sn_class_of(e), KI_ENTITY_CB_SAVE);
  KtNat32 length[3] = {};
  for (KtNat32 version : {18u, 19u, 20u}) {
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    ks_sn_tree()->write_item_version = version;
    const KtStatus st = save(e, data_of(e), w);
    ks_sn_tree()->write_item_version = 0;
    EXPECT_EQ(st, version == 18 ? kSnBad : 0u) << version;
    length[version - 18] = KsStreamLength(w);
    KiStreamClose(w, 1);
  }
  // A new memory stream starts with its header: below 19 nothing more is written.
  KtObjectStream *empty = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(length[0], KsStreamLength(empty)) << "nothing below 19";
  KiStreamClose(empty, 1);
  EXPECT_GT(length[1], length[0]);
  EXPECT_GT(length[2], length[1]) << "the icon from 20";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(RpcTest, ObjectsComeBackFromBothArchiveFormsOnlyWithTheModule) {
  bind_creator();
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_rpcnt_declare_ksa_interpreter(), 0u);
  for (bool text : {false, true}) {
    _KtEntity *e = make();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(set(e, 0x8040, ki::data_ptr(KiImageCreate())), 0u);
    KcDataSource *src = sntest::archive_write_as({e}, text);
    ASSERT_NE(src, nullptr);
    const std::string bytes = sntest::archive_bytes(src);
    KsKSADestroyDataSource(src);
    std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(bytes, text));
    ASSERT_EQ(back.size(), 1u) << text;
    EXPECT_EQ(sn_type_of(back[0]), 22u);
    EXPECT_EQ(data_of(back[0])->icon_state, kSnIconUser) << text;
    EXPECT_NE(data_of(back[0])->icon, nullptr);
    EXPECT_EQ(get(back[0], 0x8045).value.nat32, kRpcIndex);
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

// The text form with the descriptor doubled reads the first; without one nothing is
// read.
TEST_F(RpcTest, TheFirstOfTwoDescriptorsIsTakenAndNoneReadsNothing) {
  bind_creator();
  ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
  ASSERT_EQ(ks_sn_rpcnt_declare_ksa_interpreter(), 0u);
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  KcDataSource *src = sntest::archive_write_as({e}, true);
  ASSERT_NE(src, nullptr);
  const std::string text = sntest::archive_bytes(src);
  KsKSADestroyDataSource(src);
  const auto [doubled, none] = sntest::child_doubled_and_dropped(text, "ShaderDesc");
  ASSERT_FALSE(doubled.empty()) << text;
  std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(doubled, true));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(sn_type_of(back[0]), 22u);
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  for (_KtEntity *x : sntest::archive_read_entities(sntest::archive_source(none, true))) {
    EXPECT_NE(sn_type_of(x), 22u);
    EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

}  // namespace
