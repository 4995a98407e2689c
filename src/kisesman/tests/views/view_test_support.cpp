#include "view_test.h"

#include "ki_param.h"
#include "kidriver.h"
#include "kiview.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kixform.h"
#include "ki_shader_frame.hpp"
#include "sn_entry.h"
#include "views/sn_sview_roads.h"

namespace viewtest {

// Read on every call of make_interface, so a test can switch it in mid-run to see how a method
// copes with a missing interface shader. The kernel constructor puts it back to true.
bool g_make_interfaces = true;
std::vector<KtNat32> g_stream;
std::vector<_KtEntity *> g_stream_entities;

namespace {

_KtShader *make_interface(const char *name) {
  return g_make_interfaces ? KiShaderCreate(0x8C0001u, name) : nullptr;
}

using namespace ki::shframe;

// Builds one local argument declaration. The default is the number 0 whatever the type, so an
// argument that still reads 0 in a test may simply never have been set.
constexpr Param flag(const char *name, KtNat32 uid, KtType type = KI_TYPE_BOOLEAN) {
  Param p;
  p.name = name;
  p.type = type;
  p.flags = KI_PARAM_TYPE_LOCAL;
  p.uid = uid;
  p.version = 0x07000000u;
  p.def = num(0);
  return p;
}

// Identifiers count from 1 within each table and mean nothing across tables: "transparency" is 2
// for the photorealistic interface, 3 for the real-time one and 1 for IIR. Tests should therefore
// look arguments up by name.
constexpr Param kVector[] = {flag("show all edges", 1), flag("show intersections", 2), flag("visible edges", 3),
                             flag("exclude marked edges", 4), flag("ignore edges", 5, KI_TYPE_BITFIELD)};
constexpr Param kSimple[] = {flag("use smoothing", 1), flag("smoothing effect", 2, KI_TYPE_ENUM)};
constexpr Param kPhoto[] = {flag("anti aliasing", 1),          flag("transparency", 2),
                            flag("reflections", 3),            flag("anti alias edges", 4),
                            flag("anti alias shadows", 5),     flag("texture quality", 6, KI_TYPE_ENUM),
                            flag("oversampling level", 7, KI_TYPE_NAT32), flag("contract geometry", 8),
                            flag("min ray contribution", 9, KI_TYPE_FLOAT), flag("max ray bounces", 10, KI_TYPE_NAT32)};
constexpr Param kRealTime[] = {flag("textures", 1),
                               flag("texture quality", 2, KI_TYPE_ENUM),
                               flag("transparency", 3),
                               flag("transparency quality", 4, KI_TYPE_ENUM),
                               flag("colour quality", 5, KI_TYPE_ENUM),
                               flag("background quality", 6, KI_TYPE_ENUM),
                               flag("faceting quality", 7, KI_TYPE_ENUM),
                               flag("precompile geometry", 8),
                               flag("save model memory", 9),
                               flag("guarantee frame rate", 10),
                               flag("frame rate", 11, KI_TYPE_FLOAT),
                               flag("shadows", 12, KI_TYPE_ENUM),
                               flag("shadow depth", 13, KI_TYPE_ENUM)};
constexpr Param kIir[] = {flag("transparency", 1),
                          flag("reflections", 2),
                          flag("oversampling level", 3, KI_TYPE_NAT32),
                          flag("contract geometry", 4),
                          flag("min ray contribution", 5, KI_TYPE_FLOAT),
                          flag("max ray bounces", 6, KI_TYPE_NAT32),
                          flag("use geometry groups", 7),
                          flag("regenerate flags", 8, KI_TYPE_BITFIELD),
                          flag("initial progress", 9, KI_TYPE_NAT32),
                          flag("progress frequency", 10, KI_TYPE_NAT32),
                          flag("initial interrupt", 11, KI_TYPE_NAT32),
                          flag("interrupt frequency", 12, KI_TYPE_NAT32),
                          flag("IIR memory limit", 13, KI_TYPE_NAT32)};
// The lists share 16 and 117; the real-time list adds 212 and the IIR list 218, so a capability
// query can tell those two interfaces from the plain ones.
constexpr KtNat32 kPlainCaps[] = {16, 117}, kRealTimeCaps[] = {16, 117, 212}, kIirCaps[] = {16, 117, 218};

// The shader description holds spans over the caller's arrays, which is why the tables are
// file-level constants and not temporaries. A failed ASSERT leaves only this function, so
// register_interfaces still goes on to the next prototype.
void define(const char *name, std::span<const Param> params, std::span<const KtNat32> caps) {
  Shader s{name, 0x8C0001u, 0x07000000u};
  s.params = params;
  s.capabilities = caps;
  ASSERT_EQ(register_shader(s), 0u) << name;
}

// Entities in class data go to a list of their own.
constexpr KtNat32 kEntityCode = 0x170001u | 0x1000000u;

// Takes two kinds of value: code 3 appends a 32-bit word to g_stream, and the entity code appends
// the pointer itself, without taking ownership. Another code fails, so a method that writes an
// unexpected type shows up as an error.
KtStatus stream_write(KtNat32 code, void *value, void *) {
  if (code == kEntityCode) {
    g_stream_entities.push_back(*static_cast<_KtEntity **>(value));
    return 0;
  }
  if (code != 3) return KI_STATUS_FAIL;
  g_stream.push_back(*static_cast<KtNat32 *>(value));
  return 0;
}

// Gives values back in the order they were written, taking from the front of the list that matches
// the code. A test can write with one method and read with its counterpart, or fill the lists by
// hand.
KtStatus stream_read(KtNat32 code, void *value, void *) {
  if (code == kEntityCode && !g_stream_entities.empty()) {
    *static_cast<_KtEntity **>(value) = g_stream_entities.front();
    g_stream_entities.erase(g_stream_entities.begin());
    return 0;
  }
  // An entity request on an empty entity list also ends here: its code is not 3, so it fails just
  // as a word request on an empty stream does.
  if (code != 3 || g_stream.empty()) return KI_STATUS_FAIL;
  *static_cast<KtNat32 *>(value) = g_stream.front();
  g_stream.erase(g_stream.begin());
  return 0;
}

// Style records live in a list of their own.
struct StyleClass {
  KtEntityClass *cls = nullptr;
};
StyleClass g_style;

// Destroys the shader before the record that owns it. The entity argument is unused, which lets
// Style::make call this with null when no entity came into being.
KtStatus style_destroy(_KtEntity *, void *data, KtNat32) {
  auto *s = static_cast<Style *>(data);
  if (s->interface) KiShaderDestroy(s->interface);
  delete s;
  ++Style::destroyed;
  return 0;
}

KtStatus style_copy(_KtEntity *, void *data, _KtEntity *, KtNat32, void **out) {
  auto *s = static_cast<Style *>(data);
  auto *c = new Style(*s);
  // The struct copy above duplicated the shader pointer. It has to be replaced by a shader of the
  // copy's own, or style_destroy would destroy the same shader twice.
  c->interface = s->interface ? KiShaderCopy(s->interface) : nullptr;
  *out = c;
  return 0;
}

KtStatus style_get(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *s = static_cast<Style *>(data);
  // Bits 16 to 19 of the identifier are modifiers, so 0x1110001 and 0x1100001 name the same
  // variable. Identifiers other than the two known ones give 2.
  const KtNat32 base = id & ~0xF0000u;
  if (base != 0x1100001u && base != 0x1108005u) return 2;
  // A query is answered before the value is touched, so it learns that the variable exists and
  // nothing is written.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (base == 0x1100001u) {
    *value = ki::data_none();
    value->type = KI_TYPE_SHADER;
    // The shader is lent, not copied: it stays owned by the style record and goes when that record
    // is destroyed.
    value->value.ptr = s->interface;
  } else {
    *value = ki::data_bits(s->update_mode);
  }
  return 0;
}

}  // namespace

int Style::destroyed = 0;

KtEntityClass *Style::cls() { return g_style.cls; }

_KtEntity *Style::make(const char *name, const char *shader, KtBitfield update_mode) {
  auto *s = new Style;
  s->interface = shader ? KiShaderCreate(0x8C0001u, shader) : nullptr;
  s->update_mode = update_mode;
  _KtEntity *e = ks_sn_entity_create(name, g_style.cls, s);
  // Without an entity nothing else would release the record, so it is destroyed here. This raises
  // Style::destroyed as well, which matters to a test that counts destructions around a failed
  // creation.
  if (!e) style_destroy(nullptr, s, 0);
  return e;
}

ViewKernel::ViewKernel(bool real_objects) {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryView);
  if (real_objects)
    for (KtModuleEntry e : {KiEntryGeometry, KiEntryTransforms, KiEntryObject, KiEntryKSAIO, KiEntryIOManager})
      KiInstallModule(e);
  kitest::FakeModule &interfaces = kitest::make_fake(140, "kiitface");
  interfaces.callbacks[kSnCallbackInterfaceCreate] = ki::as_func(make_interface);
  KiInstallModule(interfaces.entry());
  this->interfaces = &interfaces;
  if (!real_objects) {
    kitest::FakeModule &objects = kitest::make_fake(112, "kiobject");
    objects.callbacks[0x700004] = ki::as_func(stream_write);
    objects.callbacks[0x700005] = ki::as_func(stream_read);
    KiInstallModule(objects.entry());
  }
  g_stream.clear();
  g_stream_entities.clear();
  for (KtNat32 number : kControlModules) {
    kitest::FakeModule &m = kitest::make_fake(number, "stand-in " + std::to_string(number));
    modules[number] = &m;
    KiInstallModule(m.entry());
  }
  kitest::plain_free_list_pages();  // records of single lists can be made to fail
  // Statuses are gathered in start_status because a gtest ASSERT cannot be used in a constructor;
  // SetUp checks the result.
  start_status = KiSystemStart();
  _data mode = ki::data_bits(1);  // drivers made here do not become current
  start_status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  g_make_interfaces = true;
}

// The upper half of a control identifier is its module number: 0x020005 goes to module 2. A module
// outside kControlModules makes at() throw.
void ViewKernel::control(KtNat32 id, _data value) { modules.at(id >> 16)->controls[id] = value; }
void ViewKernel::remove_control(KtNat32 id) { modules.at(id >> 16)->controls.erase(id); }

void register_interfaces() {
  define("vector", kVector, kPlainCaps);
  define("simple shaded", kSimple, kPlainCaps);
  define("photorealistic", kPhoto, kPlainCaps);
  define("real time shaded", kRealTime, kRealTimeCaps);
  define("IIR", kIir, kIirCaps);
}

// A null shader, a failed enquiry and a missing name all give the empty string, so a test can
// compare names without checking the pointer first.
std::string shader_name(_KtShader *s) {
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  if (!s || KI_FAILED(KiShaderEnquire(s, &cls, &name, &count, &names)) || !name) return "";
  return name;
}

// A failed lookup marks the test as failed but does not stop it, and the value still comes back to
// the caller.
_data arg(_KtShader *s, const char *name) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
  return v;
}

void ViewTest::SetUp() {
  ASSERT_EQ(kernel.start_status, 0u);
  ASSERT_EQ(units.status, 0u);
  register_interfaces();
  const KtSnSlot slots[] = {{KI_ENTITY_CB_DESTROY, ki::as_func(style_destroy)},
                            {KI_ENTITY_CB_COPY, ki::as_func(style_copy)},
                            {KI_ENTITY_CB_GET_VAR, ki::as_func(style_get)}};
  // The class is looked up by type first and created only when the lookup finds none. The
  // callbacks are set just after a creation, so a class that was found keeps the ones it has.
  g_style.cls = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_RENDER_STYLE);
  if (!g_style.cls) {
    g_style.cls = ks_sn_entity_class_create("render-style", KI_ENTITY_TYPE_RENDER_STYLE);
    ASSERT_NE(g_style.cls, nullptr);
    for (const KtSnSlot &s : slots) ks_sn_entity_class_set_callback(g_style.cls, s.slot, s.function);
  }
  Style::destroyed = 0;
  ASSERT_EQ(ks_sn_view_initialise(), 0u);
  EXPECT_EQ(ks_sn_view_initialise(), kSnBad);  // once
  ASSERT_EQ(ks_sn_view_update(), 0u);
  ASSERT_EQ(ks_sn_sview_initialise(), 0u);
  ASSERT_EQ(ks_sn_sview_update(), 0u);
  session = ks_sn_session_create("S", nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(ks_sn_session_set(session), 0u);
}

// Ends the session views before the views, the reverse of SetUp. gtest also runs this after a
// fatal failure in SetUp, hence the check for a session that was never made.
void ViewTest::TearDown() {
  ks_sn_sview_terminate();
  ks_sn_view_terminate();
  if (session) ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
}

_data ViewTest::get(_KtEntity *e, KtNat32 id, KtStatus expect) {
  _data v = ki::data_none();
  EXPECT_EQ(KiEntityGetVariable(e, id, &v), expect) << std::hex << id;
  return v;
}

}  // namespace viewtest
