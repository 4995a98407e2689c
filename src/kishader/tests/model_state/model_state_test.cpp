// Model state: snapshots and their classes and objects, the shading classes' stores and
// compares over a small scene, and the material, reflectance and primitive comparisons.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kiview.h"
#include "kixform.h"
#include "lights_test.h"
#include "model_state/si_model_state.h"

namespace {

using namespace lighttest;
using shadetest::define;
using shadetest::Quad;

// Answered to calls refused as they stand, such as comparing snapshots that were never stored or
// registering a class id twice.
constexpr KtStatus kBad = 0x40000012u;
// Answered where the class or object addressed is not held, such as removing an object that was
// never added.
constexpr KtStatus kMissing = 0x28000000u;

// A compare takes its mode as an enumeration and a store takes its parts as a bitfield; both
// helpers fill the same 32-bit value, so only the type tag tells the two apart.
_data enumeration(KtNat32 value) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.nat32 = value;
  return d;
}
_data bitfield(KtNat32 value) {
  _data d = ki::data_none();
  d.type = KI_TYPE_BITFIELD;
  d.value.nat32 = value;
  return d;
}
// Reads the list up to its end mark, which is not copied. A null pointer gives an empty vector
// too, so an empty answer does not tell a null list from one that holds the end mark alone.
std::vector<KtNat32> levels(const _data &r) {
  std::vector<KtNat32> out;
  EXPECT_EQ(r.type, KtType{KI_TYPE_ENUM_PTR});
  for (auto *p = static_cast<const KtNat32 *>(r.value.ptr); p && *p != KI_MODEL_STATE_LEVELS_END; ++p)
    out.push_back(*p);
  return out;
}
// The ids come in the order in which the class files its objects, not the order they were added,
// and the tests below rely on that. The comma expression collects the id and answers status 0 for
// the visit.
std::vector<KtNat32> object_ids(KtModelStateClass *k) {
  std::vector<KtNat32> ids;
  ks_si_ms_each_object(k, [&](KtModelStateObject *o) -> KtStatus { return ids.push_back(o->id), 0; });
  return ids;
}

KtStatus no_shading(KtShaderProto *, void *, void *) { return 0; }

// What the probe reflectance shader does on its n-th run (0 left, 1 right of a compare).
struct ProbeRun {
  bool specular = false;
  bool reflect = false;
  KtVector direction{0, 0, 1};
};
ProbeRun g_runs[2];
// Counts runs across compares and is taken modulo 2, so even runs read the left entry and odd runs
// the right one. This holds only while each compare runs the probe twice; one stray run would swap
// the sides for every later compare. SetUp sets it back to 0.
int g_run = 0;
// While this is set the probe shader also signals events. Tests set it just around one compare and
// clear it again, so that other runs of the probe stay silent.
KtEventHandler *g_follow = nullptr;
// Atomic because the call-back that raises it runs on a worker thread as well as on the test's
// own.
std::atomic<int> g_heard{0};
// The colour gathered here is dropped. What counts for a comparison are the calls made on the way,
// to the specular term and to the reflected ray, since those are what a shader asks for.
KtStatus probe_shading(KtShaderProto *, void *, void *) {
  const ProbeRun &r = g_runs[g_run++ % 2];
  KtColour out{};
  if (r.specular) KiSpecularTerm(&out, 10.0);
  if (r.reflect) {
    const KtPoint origin{0, 0, 0};
    KiRayTraceReflected(&out, &origin, &r.direction, 1.0);
  }
  if (g_follow) {
    // The handler keeps its call-back; this thread alone does not hear the event.
    KiEventSignal(KI_EVENT_REFRACTED_RAY_BEGIN, nullptr);
    shadetest::on_worker([] { KiEventSignal(KI_EVENT_REFRACTED_RAY_BEGIN, nullptr); });
  }
  return 0;
}
KtStatus heard(void *, KtNat32, void *) {
  ++g_heard;
  return 0;
}

// Everything the helpers make is pushed into a vector of the fixture, so a test can stop at any
// ASSERT and TearDown still destroys it. An object a test makes by hand has to be put into one of
// these vectors or destroyed by the test.
class ModelStateTest : public ::testing::Test {
 protected:
  shadetest::Kernel kernel{shadetest::Modules{.transform = true, .view = true, .shading = true, .polygons = true}};
  std::vector<KtShaderReference> lists;
  std::vector<KtLightGroupReference> group_lists;
  std::vector<KtLightGroup *> groups;
  std::vector<Quad> quads;
  std::vector<KtMaterial *> materials;
  _pref *list = nullptr;
  std::vector<KtModelState *> states;
  std::vector<KtShader *> shaders;

  KtShaderReference hold(KtShaderReference l) {
    lists.push_back(l);
    return l;
  }
  KtLightGroup *group(std::initializer_list<KtShader *> members) {
    KtLightGroup *g = KiLightGroupCreate();
    groups.push_back(g);
    KtShaderReference m = list_of(members);
    EXPECT_EQ(KiLightGroupAddLights(g, m), 0u);
    KiShaderReferenceDestroy(m, 0);
    return g;
  }
  KtLightGroupReference hold_groups(std::initializer_list<KtLightGroup *> members) {
    KtLightGroupReference l = nullptr;
    for (KtLightGroup *g : members) l = KiLightGroupReferenceAppend(l, KiLightGroupReferenceCreate(g));
    group_lists.push_back(l);
    return l;
  }
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    made().clear();
    define_light("lamp", KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT);
    shadetest::define_default_shaders();
    // These shaders do nothing when run, so instances of them are told apart by their prototype,
    // arguments and ids alone.
    ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "other plain", no_shading, {{"colour", shadetest::colour_value(1, 1, 1)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "probe", probe_shading));
    ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "flat", no_shading, {{"scale", ki::data_float(1)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_ALL, "all filter", no_shading));
    // By default the tone has a null table with one interval and two coefficients. A tone whose
    // table was never set is stored in this state by SnapshotsOfAChangingSceneTellWhatChanged, so
    // a store has to cope with the null.
    _data none = ki::data_ptr(nullptr);
    _data n = ki::data_none(), c = ki::data_none();
    n.type = c.type = KI_TYPE_INT32;
    n.value.int32 = 1;
    c.value.int32 = 2;
    ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "poly tone", no_shading,
                       {{"polynomial function", none}, {"interval count", n}, {"coefficient count", c}}));
    g_runs[0] = g_runs[1] = ProbeRun{};
    g_run = 0;
  }
  // The snapshots go first, while the kernel and the live scene are still there. The current lists
  // are then unset before their references are destroyed, primitives go before the materials they
  // use, and groups and lists go before their lights. The kernel is a member and so ends after all
  // of this.
  void TearDown() override {
    for (KtModelState *s : states) KiModelStateDestroy(s);
    KiPrimitiveListSet(nullptr);
    KiToneListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (Quad &q : quads) KiPrimitiveDestroy(q.prim);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    for (KtShader *s : shaders) KiShaderDestroy(s);
    KiLightGroupListSet(nullptr);
    KiLightListSet(nullptr);
    for (KtLightGroupReference r : group_lists) KiLightGroupReferenceDestroy(r, 0);
    for (KtLightGroup *g : groups) KiLightGroupDestroy(g);
    for (KtShaderReference r : lists) KiShaderReferenceDestroy(r, 0);
    for (KtShader *s : made()) KiShaderDestroy(s);
    made().clear();
  }
  KtModelState *snapshot() {
    states.push_back(KiModelStateCreate());
    EXPECT_NE(states.back(), nullptr);
    return states.back();
  }
  KtMaterial *material() {
    materials.push_back(KiMaterialCreate());
    return materials.back();
  }
  // The handle returned is the primitive's own pointer, so it stays good when a later quad makes
  // the vector grow and move its elements.
  KtPrim *quad(KtMaterial *m) {
    quads.push_back(shadetest::make_quad(false, false, m));
    return quads.back().prim;
  }
  // Takes in the quads made so far. A quad made after this call is not in the render list until it
  // is called again.
  void render_list() {
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    std::vector<KtPrim *> prims;
    for (Quad &q : quads) prims.push_back(q.prim);
    list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  // The instance is kept before it is returned, and one that could not be made is kept as a null.
  KtShader *shader(KtNat32 class_id, const char *name) {
    shaders.push_back(KiShaderCreate(class_id, name));
    return shaders.back();
  }
  // Without a status pointer the compare is expected to succeed, and with one the caller judges
  // the status. The number returned means something only for modes that answer an enumeration or
  // bits; for modes that answer a list, pass out and read its pointer.
  static KtNat32 compare(KtModelState *l, KtModelState *r, KtNat32 class_id, KtNat32 object_id, KtNat32 mode,
                         KtStatus *status = nullptr, _data *out = nullptr) {
    _data options = enumeration(mode), result = ki::data_none();
    const KtStatus s = KiModelStateCompare(l, r, class_id, object_id, &options, &result);
    if (status) *status = s;
    else EXPECT_EQ(s, 0u) << std::hex << class_id << " " << mode;
    if (out) *out = result;
    return result.value.nat32;
  }
};

/* ---- snapshots, classes and objects ------------------------------------------------------------------------ */

TEST_F(ModelStateTest, SnapshotsComparedOnlyWhenStoredAndByStructure) {
  kitest::DiagnosticCapture capture;
  KtModelState *a = snapshot(), *b = snapshot();
  EXPECT_EQ(b->id, a->id + 1);
  _data result = ki::data_none();
  EXPECT_EQ(KiModelStateCompare(a, b, 0, 0, nullptr, &result), kBad) << "never stored";
  EXPECT_TRUE(capture.has(KI_DIAG_MODEL_STATE_FAILED));
  EXPECT_EQ(result.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(result.value.ptr, nullptr);

  // A store without a store call-back changes nothing.
  ASSERT_EQ(KiModelStateSetCallBack(a, KI_MODEL_STATE_CB_STORE, nullptr), 0u);
  EXPECT_EQ(KiModelStateStore(a, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  // The status has to stay as it was: a store that did nothing must not pass for a stored snapshot
  // in a later compare.
  EXPECT_EQ(a->status, KI_MODEL_STATE_CREATED);
  // The store call-back is put back, because the compares that follow need this snapshot to be
  // really stored.
  ASSERT_EQ(KiModelStateSetCallBack(a, KI_MODEL_STATE_CB_STORE, ki::as_func(ks_si_RAVD_model_state_store)), 0u);

  ASSERT_EQ(KiModelStateStore(a, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  ASSERT_EQ(KiModelStateStore(b, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  EXPECT_EQ(compare(a, b, 0, 0, KI_MODEL_STATE_MODE_STRUCTURE), KI_MODEL_STATE_UNCHANGED);

  // An extra class instance on one side differs both ways; a second one of an id is a no-op.
  ASSERT_EQ(KiModelStateClassCreate(0x7F0001u), 0u);
  KtModelStateClass *extra = KiModelStateClassCreateInstance(a, 0x7F0001u);
  ASSERT_EQ(KiModelStateAddClass(a, extra), 0u);
  KtModelStateClass *again = KiModelStateClassCreateInstance(a, 0x7F0001u);
  EXPECT_EQ(KiModelStateAddClass(a, again), 0u);
  EXPECT_EQ(KiModelStateGetClass(a, 0x7F0001u), extra);
  // Instance ids count up within a class id even when the instance is not taken into the snapshot:
  // the extra one is 1 and this one is 2.
  EXPECT_EQ(KiModelStateClassGetInstanceId(again), 2u);
  // The snapshot did not take this instance, so it still belongs to the test. The extra one was
  // taken and is left to the snapshot.
  KiModelStateClassDestroyInstance(again);
  EXPECT_EQ(compare(a, b, 0, 0, KI_MODEL_STATE_MODE_STRUCTURE), KI_MODEL_STATE_CHANGED);
  EXPECT_EQ(compare(b, a, 0, 0, KI_MODEL_STATE_MODE_STRUCTURE), KI_MODEL_STATE_CHANGED);
  // The classes a compiled list names: the extra one only.
  _data added = ki::data_none();
  // The left snapshot is the base: the extra class is on the right only and so counts as added.
  // The answer is a ring, and a single entry is its own next.
  compare(b, a, 0, 0, KI_MODEL_STATE_MODE_ADDED, nullptr, &added);
  auto *compiled = static_cast<KtGenericReference>(added.value.ptr);
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(compiled->next, compiled);
  EXPECT_EQ(compiled->datum, extra);
  EXPECT_EQ(b->compiled_list, compiled) << "the left snapshot owns it";

  EXPECT_EQ(KiModelStateRemoveClass(a, extra), 0x100u);
  EXPECT_EQ(KiModelStateSetCallBack(a, 0x50009u, nullptr), 0x100u);
  EXPECT_EQ(KiModelStateClassSetCallBack(0x7F0001u, 0x50009u, nullptr), 0x100u);
  EXPECT_EQ(KiModelStateClassSetCallBack(0x7F0002u, KI_MODEL_STATE_CB_STORE, nullptr), kBad) << "not registered";
  EXPECT_EQ(KiModelStateClassCreate(0x7F0001u), kBad) << "registered once";
}

TEST_F(ModelStateTest, ClassesRunInCreationOrderAndObjectsByIdWrappingRound) {
  KtModelState *s = snapshot();
  std::vector<KtNat32> order;
  KtModelStateClass *first = KiModelStateGetFirstClass(s);
  // Ends on a null or when the next class would be the first again, so the walk comes to an end
  // whether or not the classes form a ring.
  for (KtModelStateClass *k = first; k; k = KiModelStateGetNextClass(s, k)) {
    order.push_back(k->id);
    if (KiModelStateGetNextClass(s, k) == first) break;
  }
  EXPECT_EQ(order, (std::vector<KtNat32>{0x50005, 0x50006, 0x50007, 0x50008, 0x50001, 0x5000A, 0x50002, 0x50004,
                                         0x50003, 0x50009}));

  KtModelStateClass *k = KiModelStateGetClass(s, KI_MODEL_STATE_CONTROLS);
  KtModelStateObject *lone = KiModelStateObjectCreateInstance(k, 40);
  ASSERT_EQ(KiModelStateClassAddObject(k, lone), 0u);
  EXPECT_EQ(KiModelStateClassGetNextObject(k, lone), lone) << "a lone object is its own next";
  // Added out of order, after 40 come 0 and then 3, so that the order read back below can only
  // come from the ids.
  KtModelStateObject *zero = KiModelStateObjectCreateInstance(k, 0), *small = KiModelStateObjectCreateInstance(k, 3);
  ASSERT_EQ(KiModelStateClassAddObject(k, zero), 0u);
  ASSERT_EQ(KiModelStateClassAddObject(k, small), 0u);
  // Adding a second object of id 3 answers success but leaves the first in place, so the test must
  // destroy the twin itself.
  KtModelStateObject *twin = KiModelStateObjectCreateInstance(k, 3);
  EXPECT_EQ(KiModelStateClassAddObject(k, twin), 0u);
  EXPECT_EQ(KiModelStateClassGetObject(k, 3), small) << "the first object of an id stays";
  KiModelStateObjectDestroyInstance(twin);
  EXPECT_EQ(KiModelStateClassGetObject(k, 0), zero) << "a null id is found by a null id";
  EXPECT_EQ(object_ids(k), (std::vector<KtNat32>{3, 40, 0})) << "the null id is filed under 2000000000";
  EXPECT_EQ(KiModelStateClassGetNextObject(k, zero), small) << "after the largest comes the smallest";

  // Enquiring and updating objects that are not there.
  kitest::DiagnosticCapture capture;
  // The result starts out as a non-null pointer, its own address, so the null found afterwards
  // must have been written by the call.
  _data result = ki::data_ptr(&result);
  // An absent object of a class that is held is a quiet answer for an enquiry, with status 0 and
  // no diagnostic, while an update of the same object is refused.
  EXPECT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_CONTROLS, 99, nullptr, &result), 0u);
  EXPECT_EQ(result.value.ptr, nullptr);
  EXPECT_TRUE(capture.all().empty());
  EXPECT_EQ(KiModelStateUpdate(s, KI_MODEL_STATE_CONTROLS, 99, nullptr), kBad);
  EXPECT_EQ(KiModelStateEnquire(s, 0, 0, nullptr, &result), kMissing);
  EXPECT_TRUE(capture.has(KI_DIAG_MODEL_STATE_ENQUIRE_STATE));
  EXPECT_TRUE(capture.has(KI_DIAG_MODEL_STATE_FAILED));
  // Drops what the calls above raised, so the check that follows sees only the diagnostics of the
  // removal.
  capture.clear();
  KtModelStateObject *absent = KiModelStateObjectCreateInstance(k, 77);
  EXPECT_EQ(KiModelStateClassRemoveObject(k, absent), kMissing);
  EXPECT_TRUE(capture.has(KI_DIAG_MODEL_STATE_NO_OBJECT));
  KiModelStateObjectDestroyInstance(absent);
}

// Calls addressed to what a snapshot does not hold: each raises its diagnostic with its
// severity and arguments, answers its status and, for an enquiry or a compare, no result.
TEST_F(ModelStateTest, MisaddressedCallsRaiseTheirDiagnosticsWithTheirArguments) {
  // Both snapshots are stored first, so that what the cases get back is due to the address they
  // use and not to an unstored snapshot.
  KtModelState *a = snapshot(), *b = snapshot();
  ASSERT_EQ(KiModelStateStore(a, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  ASSERT_EQ(KiModelStateStore(b, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  constexpr KtNat32 kAbsent = 0x7F0009u;  // a class no snapshot holds
  struct Raised {
    KtNat32 number;
    KtStatus severity;
    std::vector<std::string> strings;
    std::vector<KtNat32> words;  // the KtNat32 arguments, in order
  };
  // The call gets the slot for a result, which the updates ignore; answers is false for them, so
  // their slot is not looked at.
  struct Case {
    const char *what;
    std::function<KtStatus(_data *)> call;
    KtStatus status;
    std::vector<Raised> raised;
    bool answers = true;  // enquiries and compares answer no result
  };
  // The diagnostics of a case are listed in the order they are raised. In the first case 1171
  // names the function and the class id, then 1173 names the function only, and the call answers
  // the missing status.
  const Case cases[] = {
      {"enquire of a class the snapshot lacks",
       [&](_data *r) { return KiModelStateEnquire(a, kAbsent, 0, nullptr, r); }, kMissing,
       {{1171, 0x40000000u, {"KiModelStateEnquire"}, {kAbsent}}, {1173, 0x20000000u, {"KiModelStateEnquire"}, {}}}},
      {"enquire of an object without its class",
       [&](_data *r) { return KiModelStateEnquire(a, 0, 5, nullptr, r); }, kBad,
       {{1168, 0x40000000u, {"KiModelStateEnquire"}, {}}, {1173, 0x20000000u, {"KiModelStateEnquire"}, {}}}},
      {"enquire of a class without objects",
       [&](_data *r) { return KiModelStateEnquire(a, KI_MODEL_STATE_LIGHTS, 0, nullptr, r); }, 0,
       {{1170, 0x20000000u, {}, {KI_MODEL_STATE_LIGHTS}}}},
      {"update of a class the snapshot lacks", [&](_data *) { return KiModelStateUpdate(a, kAbsent, 0, nullptr); },
       kMissing, {{1171, 0x40000000u, {"KiModelStateUpdate"}, {kAbsent}}}, false},
      {"update of an object without its class", [&](_data *) { return KiModelStateUpdate(a, 0, 5, nullptr); },
       kMissing, {{1168, 0x40000000u, {"KiModelStateUpdate"}, {}}}, false},
      {"compare of an object without its class",
       [&](_data *r) {
         _data options = enumeration(KI_MODEL_STATE_MODE_FULL);
         return KiModelStateCompare(a, b, 0, 5, &options, r);
       },
       kMissing,
       {{1168, 0x20000000u, {"KiModelStateCompare"}, {}}, {1173, 0x20000000u, {"KiModelStateCompare"}, {}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kitest::DiagnosticCapture capture;
    // Starts as a pointer to itself, so that a call which leaves the result alone cannot pass for
    // one that answers null.
    _data result = ki::data_ptr(&result);
    EXPECT_EQ(c.call(&result), c.status);
    if (c.answers) {
      EXPECT_EQ(result.type, KtType{KI_TYPE_POINTER});
      EXPECT_EQ(result.value.ptr, nullptr) << "no result";
    }
    const std::vector<kitest::Diagnostic> &got = capture.all();
    // This has to be an ASSERT: the loop below indexes the expected list by the position of what
    // was raised, and would read past its end if more came than expected.
    ASSERT_EQ(got.size(), c.raised.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].number, c.raised[i].number);
      EXPECT_EQ(got[i].status, c.raised[i].severity) << got[i].number;
      EXPECT_EQ(got[i].module, KI_MODULE_SHADER);
      EXPECT_EQ(got[i].strings, c.raised[i].strings) << got[i].number;
      // Only the 32-bit unsigned arguments are gathered; string arguments are compared through
      // their own list above.
      std::vector<KtNat32> words;
      for (const KtDiagnosticArg &arg : got[i].args)
        if (arg.type == KI_TYPE_NAT32) words.push_back(arg.value.nat32);
      EXPECT_EQ(words, c.raised[i].words) << got[i].number;
    }
  }
}

TEST_F(ModelStateTest, ControlsAreStoredComparedAndReadAgain) {
  KtModelState *a = snapshot(), *b = snapshot();
  for (KtModelState *s : {a, b}) {
    KtModelStateClass *k = KiModelStateGetClass(s, KI_MODEL_STATE_CONTROLS);
    // The id of the object is the control to be stored. A store reads the controls that have an
    // object here, so both snapshots need one before they are stored.
    ASSERT_EQ(KiModelStateClassAddObject(k, KiModelStateObjectCreateInstance(k, KI_CTL_SHADING_SHADOWS)), 0u);
  }
  const _data store_bits = bitfield(KI_MODEL_STATE_STORE_CONTROLS);
  _data bits = store_bits;
  ASSERT_EQ(KiModelStateStore(a, 1, &bits), 0u);
  // The control changes between the two stores, so the first snapshot keeps the value from before
  // and the second one the value 0.
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_SHADOWS, ki::data_bool(0)), 0u);
  ASSERT_EQ(KiModelStateStore(b, 1, &bits), 0u);
  ASSERT_EQ(KiModelStateStore(b, 1, &bits), 0u) << "a store again reads the value again";
  EXPECT_EQ(compare(a, b, KI_MODEL_STATE_CONTROLS, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED);
  // An update reads the live control again into this one object, which brings the first snapshot
  // level with the second without another store.
  ASSERT_EQ(KiModelStateUpdate(a, KI_MODEL_STATE_CONTROLS, KI_CTL_SHADING_SHADOWS, nullptr), 0u);
  EXPECT_EQ(compare(a, b, KI_MODEL_STATE_CONTROLS, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED);
  _data value = ki::data_none();
  ASSERT_EQ(KiModelStateEnquire(a, KI_MODEL_STATE_CONTROLS, KI_CTL_SHADING_SHADOWS, nullptr, &value), 0u);
  EXPECT_EQ(value.type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(value.value.boolean, 0);
  shadetest::set_control(KI_CTL_SHADING_SHADOWS, ki::data_bool(1));
}

// Memory that runs out is an error of the model state (0x40000006), whichever of its
// records could not be had: a class's descriptor and tables, a control's item.
TEST_F(ModelStateTest, MemoryThatRunsOutIsAnErrorOfTheModelState) {
  constexpr KtStatus kNoMemory = 0x40000006u;
  {
    // The injected failure lasts for this block only, so the checks after it allocate normally.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiModelStateClassCreate(0x7F0011u), kNoMemory);
  }
  // A class whose registration failed answers size 0, like one that was never registered.
  EXPECT_EQ(KiModelStateClassGetObjectSize(0x7F0011u), 0) << "nothing kept";
  bool refused = false;
  // Each turn lets a different allocation of the store fail, the first, then the second and so on,
  // always on a new snapshot so that an earlier failure leaves no trace.
  for (std::uint64_t nth = 1; nth < 50; ++nth) {
    KtModelState *s = snapshot();
    KtModelStateClass *k = KiModelStateGetClass(s, KI_MODEL_STATE_CONTROLS);
    // The object is made before the failure is armed, so that only allocations of the store itself
    // are counted.
    ASSERT_EQ(KiModelStateClassAddObject(k, KiModelStateObjectCreateInstance(k, KI_CTL_SHADING_SHADOWS)), 0u);
    _data bits = bitfield(KI_MODEL_STATE_STORE_CONTROLS);
    KtStatus st;
    std::uint64_t injected = 0;
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, nth);
      st = KiModelStateStore(s, 1, &bits);
      injected = ki::fault::injected(ki::fault::Site::allocate);
    }
    // Success with nothing injected means the store makes fewer than nth allocations, so each of
    // them has had its turn. Success despite an injected failure does not end the loop.
    if (st == 0 && injected == 0) break;
    if (st != 0) {
      EXPECT_EQ(st, kNoMemory) << nth;
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << "some allocation of the store was needed";
}

TEST_F(ModelStateTest, TheMemoryEstimateFollowsTheObjects) {
  KtModelState *s = snapshot();
  // A new snapshot counts a fixed base, and for each of the view, the foreground and the
  // background the object size of the class and 4 more. An object size of 100 would add 104.
  KtNat32 expected = 660;
  for (KtNat32 id : {KI_MODEL_STATE_VIEW, KI_MODEL_STATE_FOREGROUND, KI_MODEL_STATE_BACKGROUND})
    expected += KtNat32(KiModelStateClassGetObjectSize(id)) + 4;
  EXPECT_EQ(KiModelStateMemory(s), expected);
  EXPECT_EQ(KiModelStateClassGetObjectSize(KI_MODEL_STATE_MATERIALS), KtInt32(4 * KsShaderMemory() + 144));
  EXPECT_EQ(KiModelStateClassGetObjectSize(KI_MODEL_STATE_VIEW), KtInt32(KiViewSize()));
  EXPECT_EQ(KiModelStateMemory(nullptr), 0u);
}

/* ---- the shading classes --------------------------------------------------------------------------------- */

TEST_F(ModelStateTest, AnEmptySceneStoresEveryShadingClassEmpty) {
  KtModelState *s = snapshot();
  ASSERT_EQ(KiModelStateStore(s, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  EXPECT_EQ(s->status, KI_MODEL_STATE_STORED);
  for (KtNat32 id : {KI_MODEL_STATE_LIGHTS, KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_TEXTURE_SPACES,
                     KI_MODEL_STATE_GEOMETRY, KI_MODEL_STATE_TONE, KI_MODEL_STATE_LIGHT_GROUPS}) {
    KtModelStateClass *k = KiModelStateGetClass(s, id);
    // The class status is what tells a class that was stored empty from one that was never stored,
    // as both have no first object.
    EXPECT_EQ(k->status, KI_MODEL_STATE_STORED) << std::hex << id;
    EXPECT_EQ(KiModelStateClassGetFirstObject(k), nullptr) << std::hex << id;
  }
}

TEST_F(ModelStateTest, PrimitivesShareTheirMaterialRecordAndTagsAreStoredOnce) {
  KtMaterial *shared = material();
  KtPrim *p = quad(shared), *q = quad(shared);
  // Has a material of its own but gets the tag of the second quad, so the render list holds three
  // primitives under two tags.
  KtPrim *twin = quad(material());
  KiPrimitiveSetTag(twin, KiPrimitiveGetTag(q));
  render_list();
  KtModelState *s = snapshot();
  ASSERT_EQ(KiModelStateStore(s, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  KtModelStateClass *mats = KiModelStateGetClass(s, KI_MODEL_STATE_MATERIALS);
  // Material objects are filed under the tag of the primitive that wears the material, not under
  // the id of the material, so one shared material gives two objects.
  EXPECT_EQ(object_ids(mats), (std::vector<KtNat32>{KiPrimitiveGetTag(p), KiPrimitiveGetTag(q)}));
  EXPECT_EQ(object_ids(KiModelStateGetClass(s, KI_MODEL_STATE_GEOMETRY)).size(), 2u) << "the twin tag is not stored";
  KtModelStateObject *a = KiModelStateClassGetObject(mats, KiPrimitiveGetTag(p));
  KtModelStateObject *b = KiModelStateClassGetObject(mats, KiPrimitiveGetTag(q));
  SiMaterialRecord *r = ks_si_find_material_from_state_object(a);
  // Both objects lead to one record, which counts its users: two primitives with one material give
  // one copy with a count of 2.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, ks_si_find_material_from_state_object(b));
  EXPECT_EQ(r->ref_count, 2);
  EXPECT_NE(r->material, shared) << "a copy";
  EXPECT_EQ(KiMaterialGetId(r->material), KiMaterialGetId(shared));

  // The geometry copy's material is the stored copy.
  _data prim = ki::data_none();
  ASSERT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_GEOMETRY, KiPrimitiveGetTag(p), nullptr, &prim), 0u);
  auto *copy = static_cast<KtPrim *>(prim.value.ptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(copy), r->material);
  EXPECT_EQ(KiPrimitiveGetTag(copy), KiPrimitiveGetTag(p));
  // A negative offset means the contents lack the property. The stored primitive has no polygons
  // while the live one still has them.
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(copy), KI_PRIM_PROPERTY_POLYS), 0) << "no polygons";
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PRIM_PROPERTY_POLYS), 0);

  // One object going keeps the record, the second releases it.
  auto destroy = reinterpret_cast<KtModelStateDestroyFunc>(ks_si_ms_object_callback(KI_MODEL_STATE_MATERIALS,
                                                                                     KI_MODEL_STATE_CB_DESTROY));
  // Taking the object out of its class comes first, then the destroy call-back lets go of the
  // shared record, and the instance goes last. The call-back needs the items of the object and so
  // cannot run after the instance is gone.
  ASSERT_EQ(KiModelStateClassRemoveObject(mats, a), 0u);
  ASSERT_EQ(destroy(a), 0u);
  KiModelStateObjectDestroyInstance(a);
  EXPECT_EQ(ks_si_find_material_from_state_object(b), r);
  EXPECT_EQ(r->ref_count, 1);
  ASSERT_EQ(KiModelStateClassRemoveObject(mats, b), 0u);
  // Copied by value, because the shared id is needed for the look-up below, after the object and
  // its items are gone.
  SiSharedItem held = *static_cast<SiSharedItem *>(b->items);
  ASSERT_EQ(destroy(b), 0u);
  KiModelStateObjectDestroyInstance(b);
  // The tree is keyed by the shared id turned into a pointer. With the last user gone the key is
  // expected to be gone as well.
  void *left = nullptr;
  EXPECT_EQ(KiBinaryTreeGetData(static_cast<SiSharedTree *>(mats->class_data)->tree,
                                reinterpret_cast<void *>(std::uintptr_t{held.shared_id}), &left),
            2u);

  // Storing again replaces the objects.
  ASSERT_EQ(KiModelStateStore(s, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  EXPECT_EQ(object_ids(mats).size(), 2u);
  EXPECT_EQ(ks_si_find_material_from_state_object(KiModelStateClassGetFirstObject(mats))->ref_count, 2);
}

TEST_F(ModelStateTest, PartialStoresTakeOnlyTheirClasses) {
  quad(material());
  render_list();
  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1);
  KiShaderSetId(lamp, 11);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  struct Case {
    KtNat32 bits;
    std::vector<KtNat32> stored;
  };
  // The bits 0x8 and 0x20 together take materials and geometry, 0x20 alone takes geometry only,
  // and 0x2 with 0x4 touches none of the four classes looked at below.
  for (const Case &c : {Case{0x8 | 0x20, {KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_GEOMETRY}}, Case{0x2 | 0x4, {}},
                        Case{0x20, {KI_MODEL_STATE_GEOMETRY}}}) {
    KtModelState *s = snapshot();
    _data bits = bitfield(c.bits);
    ASSERT_EQ(KiModelStateStore(s, 1, &bits), 0u);
    for (KtNat32 id : {KI_MODEL_STATE_LIGHTS, KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_GEOMETRY, KI_MODEL_STATE_TONE}) {
      const bool wanted = std::find(c.stored.begin(), c.stored.end(), id) != c.stored.end();
      EXPECT_EQ(KiModelStateGetClass(s, id)->status, wanted ? KI_MODEL_STATE_STORED : KI_MODEL_STATE_CREATED)
          << std::hex << c.bits << " " << id;
    }
    // A new snapshot already has its view object. The items stay null here because none of the
    // cases stores the view.
    EXPECT_EQ(KiModelStateClassGetFirstObject(KiModelStateGetClass(s, KI_MODEL_STATE_VIEW))->items, nullptr);
    if (c.bits == 0x20) {
      // Without stored materials the geometry copy holds none.
      auto *item = static_cast<SiGeometryItem *>(
          KiModelStateClassGetFirstObject(KiModelStateGetClass(s, KI_MODEL_STATE_GEOMETRY))->items);
      EXPECT_EQ(KiPrimitiveGetMaterial(item->primitive), nullptr);
    }
  }
}

TEST_F(ModelStateTest, AnInterruptedStoreFails) {
  quad(material());
  quad(material());
  render_list();
  SiContext *c = shadetest::context();
  const KtFunc check = c->interrupt_check;
  // The plus turns the lambda into a plain function pointer, which is what the hook can hold. It
  // reports an interrupt each time it is asked.
  c->interrupt_check = ki::as_func(+[]() -> KtBoolean { return 1; });
  KtModelState *s = snapshot();
  const KtStatus st = KiModelStateStore(s, KI_MODEL_STATE_MODE_FULL, nullptr);
  // The hook is put back before anything is checked, so that a failing check cannot leave every
  // later operation interrupted.
  c->interrupt_check = check;
  EXPECT_NE(st & KI_STATUS_INTERRUPTED, 0u);
  EXPECT_EQ(s->status, KI_MODEL_STATE_FAILED);
}

TEST_F(ModelStateTest, LightsAndLightGroupsCompareByWhatTheyHold) {
  // Both lamps are on the light list but only the first is in the group, so the two classes have
  // different ids to report: 21 and 22 for the lights, 21 alone inside the group.
  KtShader *a = make_light("lamp", KtColour{1, 1, 1}, 1), *b = make_light("lamp", KtColour{1, 1, 1}, 2);
  KiShaderSetId(a, 21);
  KiShaderSetId(b, 22);
  KtLightGroup *g = group({a});
  ASSERT_EQ(KiLightListSet(hold(list_of({a, b}))), 0u);
  ASSERT_EQ(KiLightGroupListSet(hold_groups({g})), 0u);
  KtModelState *before = snapshot();
  ASSERT_EQ(KiModelStateStore(before, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  EXPECT_EQ(object_ids(KiModelStateGetClass(before, KI_MODEL_STATE_LIGHTS)), (std::vector<KtNat32>{21, 22}));
  // The group's own snapshot holds its light; no class store ran on its lights class.
  KtModelStateObject *stored = KiModelStateClassGetFirstObject(KiModelStateGetClass(before, KI_MODEL_STATE_LIGHT_GROUPS));
  ASSERT_NE(stored, nullptr);
  // The item of a group keeps its lights in a snapshot of their own, which has its own status and
  // classes.
  KtModelState *nested = static_cast<SiGroupItem *>(stored->items)->lights;
  EXPECT_EQ(nested->status, KI_MODEL_STATE_STORED);
  KtModelStateClass *nested_lights = KiModelStateGetClass(nested, KI_MODEL_STATE_LIGHTS);
  EXPECT_EQ(object_ids(nested_lights), std::vector<KtNat32>{21});
  EXPECT_EQ(nested_lights->status, KI_MODEL_STATE_CREATED);

  // Another scale: changed without options, the same lights in structure mode.
  _data half = ki::data_float(0.5f);
  ASSERT_EQ(KiLightGroupSetArg(g, 0, &half), 0u);
  KtModelState *scaled = snapshot();
  ASSERT_EQ(KiModelStateStore(scaled, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  const KtNat32 gid = KiLightGroupGetId(g);
  EXPECT_EQ(compare(before, scaled, KI_MODEL_STATE_LIGHT_GROUPS, gid, 0), KI_MODEL_STATE_CHANGED);
  EXPECT_EQ(compare(before, scaled, KI_MODEL_STATE_LIGHT_GROUPS, gid, KI_MODEL_STATE_MODE_STRUCTURE),
            KI_MODEL_STATE_UNCHANGED);
  // The scale belongs to the group and not to its lights, so the lights class sees no difference.
  EXPECT_EQ(compare(before, scaled, KI_MODEL_STATE_LIGHTS, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED);

  // Another light in the group: the same scale again, other light ids.
  _data one = ki::data_float(1.0f);
  ASSERT_EQ(KiLightGroupSetArg(g, 0, &one), 0u);
  KtShaderReference more = list_of({b});
  ASSERT_EQ(KiLightGroupAddLights(g, more), 0u);
  KiShaderReferenceDestroy(more, 0);
  KtLightGroupReference groups_again = hold_groups({g});
  ASSERT_EQ(KiLightGroupListSet(groups_again), 0u);
  KtModelState *grown = snapshot();
  ASSERT_EQ(KiModelStateStore(grown, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  // The mirror of the case above: with the scale back at 1, a compare without options finds
  // nothing although the group gained light 22. Only the structure mode looks at the ids of the
  // lights held.
  EXPECT_EQ(compare(before, grown, KI_MODEL_STATE_LIGHT_GROUPS, gid, 0), KI_MODEL_STATE_UNCHANGED);
  EXPECT_EQ(compare(before, grown, KI_MODEL_STATE_LIGHT_GROUPS, gid, KI_MODEL_STATE_MODE_STRUCTURE),
            KI_MODEL_STATE_CHANGED);
  // Storing the class again replaces its objects.
  _data bits = bitfield(KI_MODEL_STATE_STORE_LIGHT_GROUPS);
  ASSERT_EQ(KiModelStateStore(grown, 1, &bits), 0u);
  EXPECT_EQ(object_ids(KiModelStateGetClass(grown, KI_MODEL_STATE_LIGHT_GROUPS)).size(), 1u);

  // Another light of the same id.
  define_light("glow", KI_LIGHT_KIND_NON_POSITIONAL, KI_LIGHT_FAMILY_AMBIENT);
  KtShader *moved = make_light("glow", KtColour{0, 1, 0}, 7);
  // Lights are paired by id. With the id of the lamp it replaces, this light is compared against
  // that lamp and comes out as changed, not as one removed and one added.
  KiShaderSetId(moved, 22);
  ASSERT_EQ(KiLightListSet(hold(list_of({a, moved}))), 0u);
  KtModelState *tinted = snapshot();
  ASSERT_EQ(KiModelStateStore(tinted, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  EXPECT_EQ(compare(grown, tinted, KI_MODEL_STATE_LIGHTS, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED);
  _data changed = ki::data_none();
  // The answer is a list of the right or left objects that differ. Light 21 is the same on both
  // sides, so the first entry has to be 22.
  compare(grown, tinted, KI_MODEL_STATE_LIGHTS, 0, KI_MODEL_STATE_MODE_CHANGED, nullptr, &changed);
  auto *names = static_cast<KtGenericReference>(changed.value.ptr);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(static_cast<KtModelStateObject *>(names->datum)->id, 22u);
}

TEST_F(ModelStateTest, AFailingLightGroupKeepsTheGroupsBeforeIt) {
  // Five groups with one lamp each, the lamps numbered 31 to 35, so that a failure can fall
  // before, between and after groups.
  std::vector<KtLightGroup *> five;
  for (int i = 0; i < 5; ++i) {
    KtShader *l = make_light("lamp", KtColour{1, 1, 1}, 1.0f + i);
    KiShaderSetId(l, 31 + i);
    five.push_back(group({l}));
  }
  KtLightGroupReference all = nullptr;
  for (KtLightGroup *g : five) all = KiLightGroupReferenceAppend(all, KiLightGroupReferenceCreate(g));
  // Handed to the fixture before any check that can leave the test, so TearDown destroys the list
  // whatever happens.
  group_lists.push_back(all);
  ASSERT_EQ(KiLightGroupListSet(all), 0u);
  // Each allocation of the store fails in turn: whatever fails keeps the groups stored before.
  bool third_seen = false;
  for (std::uint64_t nth = 1; nth < 400; ++nth) {
    KtModelState *s = snapshot();
    _data bits = bitfield(KI_MODEL_STATE_STORE_LIGHT_GROUPS);
    kitest::DiagnosticCapture capture;
    KtStatus st;
    std::uint64_t injected = 0;
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, nth);
      st = KiModelStateStore(s, 1, &bits);
      injected = ki::fault::injected(ki::fault::Site::allocate);
    }
    KtModelStateClass *k = KiModelStateGetClass(s, KI_MODEL_STATE_LIGHT_GROUPS);
    // Read after the failure is disarmed, since collecting the ids allocates as well.
    const auto ids = object_ids(k);
    // A success must hold all five groups, even if an allocation failed on the way. The loop ends
    // only at a success in which nothing was injected.
    if (st == 0) {
      EXPECT_EQ(ids.size(), 5u) << "a failure the store could do without";
      if (injected == 0) break;  // every allocation of the store has failed once
      continue;
    }
    EXPECT_EQ(s->status, KI_MODEL_STATE_FAILED);
    EXPECT_EQ(k->status, KI_MODEL_STATE_FAILED);
    const auto d = capture.numbered(KI_DIAG_MODEL_STATE_STORE);
    ASSERT_EQ(d.size(), 1u) << nth;
    EXPECT_EQ(d[0].strings, std::vector<std::string>{"LIGHT GROUPS"});
    // The ids kept must be the first ones of the five, in order. This compares by position and so
    // relies on group ids rising in the order the groups were made, as objects are read back by
    // id.
    for (KtNat32 i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i], KiLightGroupGetId(five[i]));
      auto *item = static_cast<SiGroupItem *>(KiModelStateClassGetObject(k, ids[i])->items);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->lights->status, KI_MODEL_STATE_STORED);
    }
    // Two groups kept means the failure fell on the third. Seeing this at least once shows that
    // the loop reached a failure in the middle of the list and not only at its start.
    third_seen = third_seen || ids.size() == 2;
  }
  EXPECT_TRUE(third_seen);
}

TEST_F(ModelStateTest, AToneKeepsItsOwnPolynomialTable) {
  for (KtInt32 coefficients : {2, 4}) {
    constexpr KtInt32 kIntervals = 3;
    // A row has one value more than the coefficient count. With 3 intervals, a count of 2 gives 3
    // times 3, or 9 values, and a count of 4 gives 3 times 5, or 15. A copy sized by the count
    // alone would lose the last values.
    std::vector<KtDouble> live(std::size_t(kIntervals) * (coefficients + 1));
    // The values 0.5, 1.5, 2.5 and so on are held exactly by a double, so the copy can be compared
    // for equality.
    for (std::size_t i = 0; i < live.size(); ++i) live[i] = 0.5 + double(i);
    KtShader *tone = shader(KI_SHADER_CLASS_TONE, "poly tone");
    _data n = ki::data_none(), c = ki::data_none(), table = ki::data_ptr(live.data());
    n.type = c.type = KI_TYPE_INT32;
    n.value.int32 = kIntervals;
    c.value.int32 = coefficients;
    ASSERT_EQ(KiShaderSetArg(tone, "interval count", &n), 0u);
    ASSERT_EQ(KiShaderSetArg(tone, "coefficient count", &c), 0u);
    ASSERT_EQ(KiShaderSetArg(tone, "polynomial function", &table), 0u);
    KiShaderSetId(tone, 50);
    ASSERT_EQ(KiToneListSet(KiShaderReferenceCreate(tone)), 0u);
    KtModelState *s = snapshot();
    _data bits = bitfield(KI_MODEL_STATE_STORE_TONE);
    ASSERT_EQ(KiModelStateStore(s, 1, &bits), 0u);
    _data stored = ki::data_none();
    ASSERT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_TONE, 50, nullptr, &stored), 0u);
    _data own = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(static_cast<KtShader *>(stored.value.ptr), "polynomial function", &own), 0u);
    // An ASSERT, since the checks below would prove nothing if the stored tone still pointed at
    // the live table.
    ASSERT_NE(own.value.ptr, live.data());
    // Every row of the table, all c + 1 coefficients of each, is the copy's own.
    const auto *copy = static_cast<const KtDouble *>(own.value.ptr);
    for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ(copy[i], live[i]) << coefficients << " " << i;
    // Changes the live table after the store; the copy must still hold the first value, 0.5.
    live[0] = -1;
    EXPECT_EQ(copy[0], 0.5);
    // The tone points at the live table, which ends with this turn of the loop, so the tone is
    // taken off the current list first.
    KiToneListSet(nullptr);
  }
}

TEST_F(ModelStateTest, GeometryComparesMaterialTextureSpaceAndTransform) {
  KtPrim *p = quad(material());
  KtShader *ts = shader(KI_SHADER_CLASS_TEXTURE_SPACE, "flat");
  // Two owners will let go of this shader, the primitive's side and the fixture's vector, so it
  // needs a count for each.
  KiShaderIncrementReferenceCount(ts);  // the primitive's own
  ASSERT_EQ(KiPrimitiveSetTextureSpace(p, ts), 0u);
  render_list();
  KtModelState *a = snapshot();
  ASSERT_EQ(KiModelStateStore(a, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  const KtNat32 tag = KiPrimitiveGetTag(p);
  EXPECT_EQ(object_ids(KiModelStateGetClass(a, KI_MODEL_STATE_TEXTURE_SPACES)), std::vector<KtNat32>{tag});

  // The texture space removed.
  KiPrimitiveSetTextureSpace(p, nullptr);
  // Gives back the count taken for the primitive. The one held for the fixture is given back in
  // TearDown.
  KiShaderDestroy(ts);
  KtModelState *b = snapshot();
  ASSERT_EQ(KiModelStateStore(b, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  // The mode answers one bit for each part that differs, and here only the texture space does.
  // Comparing a snapshot with itself gives 0.
  EXPECT_EQ(compare(a, b, KI_MODEL_STATE_GEOMETRY, tag, KI_MODEL_STATE_MODE_PRIMITIVE), 0x2u);
  EXPECT_EQ(compare(a, a, KI_MODEL_STATE_GEOMETRY, tag, KI_MODEL_STATE_MODE_PRIMITIVE), 0u)
      << "two present transforms are never a change";
  EXPECT_EQ(compare(a, b, KI_MODEL_STATE_GEOMETRY, tag, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED);
  EXPECT_EQ(compare(a, b, KI_MODEL_STATE_TEXTURE_SPACES, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED);
  // Missing on one side or on both.
  EXPECT_EQ(compare(a, b, KI_MODEL_STATE_GEOMETRY, tag + 1000, KI_MODEL_STATE_MODE_PRIMITIVE), 0u);
  KtModelState *empty = snapshot();
  KiPrimitiveListSet(nullptr);
  ASSERT_EQ(KiModelStateStore(empty, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
  // With the primitive on the left side only, all five low bits are set, whereas a tag that
  // neither side holds gave 0 above.
  EXPECT_EQ(compare(a, empty, KI_MODEL_STATE_GEOMETRY, tag, KI_MODEL_STATE_MODE_PRIMITIVE), 0x1Fu);
  EXPECT_EQ(compare(a, empty, KI_MODEL_STATE_GEOMETRY, tag, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED);
}

TEST_F(ModelStateTest, BackgroundTreesCompareChildByChildId) {
  _data layer = ki::data_none();
  layer.type = KI_TYPE_SHADER;
  ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "layered sky", no_shading, {{"layer", layer}}));
  KtShader *sky = shader(KI_SHADER_CLASS_BACKGROUND, "layered sky");
  const KtNat32 chained = KI_SHADER_FLAG_CHAIN_RESET;  // it has shader-valued arguments
  // The flag is set by hand on the instance, so that the store follows the shader-valued argument
  // and keeps the child.
  KsShaderSetFlags(sky, KI_SHADER_FLAG_CHAIN, &chained);
  // Both children come from one prototype with the same argument, so only their ids, 61 and 62,
  // tell them apart.
  KtShader *first = shader(KI_SHADER_CLASS_COLOUR, "other plain"), *second = shader(KI_SHADER_CLASS_COLOUR, "other plain");
  KiShaderSetId(first, 61);
  KiShaderSetId(second, 62);
  // The same live shader gets another child each time, so the comparison works only if each
  // snapshot kept its own copy of the tree. The checks inside are EXPECTs because an ASSERT cannot
  // be used in a function that returns a value.
  auto with_layer = [&](KtShader *child) {
    _data v = ki::data_none();
    v.type = KI_TYPE_SHADER;
    v.value.ptr = child;
    EXPECT_EQ(KiShaderSetArg(sky, "layer", &v), 0u);
    EXPECT_EQ(KiBackgroundSet(sky), 0u);
    KtModelState *s = snapshot();
    EXPECT_EQ(KiModelStateStore(s, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
    return s;
  };
  KtModelState *a = with_layer(first), *same = with_layer(first), *other = with_layer(second);
  auto *tree = static_cast<SiShaderState *>(KiModelStateClassGetFirstObject(KiModelStateGetClass(a, KI_MODEL_STATE_BACKGROUND))->items);
  ASSERT_NE(tree, nullptr);
  // An ASSERT, because the next line reads through the list of children.
  ASSERT_NE(tree->child_states, nullptr);
  EXPECT_EQ(KiShaderGetId(static_cast<SiShaderState *>(tree->child_states->datum)->shader), 61u);
  EXPECT_EQ(compare(a, same, KI_MODEL_STATE_BACKGROUND, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED);
  EXPECT_EQ(compare(a, other, KI_MODEL_STATE_BACKGROUND, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED)
      << "no child of the same id on the right";
  // The background is unset here because TearDown destroys the shader without unsetting it.
  KiBackgroundSet(nullptr);
}

// A scene stored, then stored again after a change: only the changed class differs.
TEST_F(ModelStateTest, SnapshotsOfAChangingSceneTellWhatChanged) {
  _data from = ki::data_none();
  from.type = KI_TYPE_POINT;
  from.value.point = KtPoint{0, 0, 3};
  // This light has an argument for its place, unlike the plain lamp, so moving it is a change of
  // one argument value.
  define_light("bulb", KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT, KI_LIGHT_TRANSFER_GENERIC, {{"from", from}});
  KtShader *bulb = make_light("bulb", KtColour{1, 1, 1}, 1);
  KiShaderSetId(bulb, 70);
  ASSERT_EQ(KiLightListSet(hold(list_of({bulb}))), 0u);
  KtShader *tone = shader(KI_SHADER_CLASS_TONE, "poly tone");
  KiShaderSetId(tone, 71);
  ASSERT_EQ(KiToneListSet(KiShaderReferenceCreate(tone)), 0u);
  KtMaterial *box = material();
  KtPrim *p = quad(box);
  quad(material());
  render_list();
  auto stored = [&] {
    KtModelState *s = snapshot();
    EXPECT_EQ(KiModelStateStore(s, KI_MODEL_STATE_MODE_FULL, nullptr), 0u);
    return s;
  };
  // Two stores of an untouched scene. They hold separate copies, so finding them equal shows that
  // the compare goes by content and not by address.
  KtModelState *first = stored(), *again = stored();
  for (KtNat32 id : {KI_MODEL_STATE_VIEW, KI_MODEL_STATE_LIGHTS, KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_GEOMETRY,
                     KI_MODEL_STATE_TONE, KI_MODEL_STATE_LIGHT_GROUPS, KI_MODEL_STATE_TEXTURE_SPACES})
    EXPECT_EQ(compare(first, again, id, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED) << std::hex << id;
  // Class 0 and object 0 address the whole snapshot, so this one compare covers the classes
  // together.
  EXPECT_EQ(compare(first, again, 0, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED);

  // The lamp moves.
  _data moved = from;
  moved.value.point = KtPoint{1, 0, 3};
  // Changes the live shader only; the snapshots taken before keep the old place, from which the
  // difference is found.
  ASSERT_EQ(KiShaderSetArg(bulb, "from", &moved), 0u);
  KtModelState *lamp_moved = stored();
  EXPECT_EQ(compare(again, lamp_moved, KI_MODEL_STATE_LIGHTS, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_CHANGED);
  for (KtNat32 id : {KI_MODEL_STATE_VIEW, KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_TONE})
    EXPECT_EQ(compare(again, lamp_moved, id, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED) << std::hex << id;

  // The box changes colour: its material differs in the colour slot only.
  const KtColour red{1, 0, 0};
  ASSERT_EQ(KiMaterialSetColour(box, &red), 0u);
  KtModelState *recoloured = stored();
  EXPECT_EQ(compare(lamp_moved, recoloured, KI_MODEL_STATE_MATERIALS, 0, KI_MODEL_STATE_MODE_FULL),
            KI_MODEL_STATE_CHANGED);
  // With the tag of the primitive and the slots mode the answer is exact: the colour bit and no
  // other.
  EXPECT_EQ(compare(lamp_moved, recoloured, KI_MODEL_STATE_MATERIALS, KiPrimitiveGetTag(p), KI_MODEL_STATE_MODE_SLOTS),
            KI_MODEL_STATE_SLOT_COLOUR);
  // Each snapshot is compared with the one just before it. The lamp moved in an earlier step and
  // is the same in both of these.
  EXPECT_EQ(compare(lamp_moved, recoloured, KI_MODEL_STATE_LIGHTS, 0, KI_MODEL_STATE_MODE_FULL), KI_MODEL_STATE_UNCHANGED);
  // The material is reported as the only part of the primitive that differs, so the recolouring
  // leaves its other parts equal.
  EXPECT_EQ(compare(lamp_moved, recoloured, KI_MODEL_STATE_GEOMETRY, KiPrimitiveGetTag(p), KI_MODEL_STATE_MODE_PRIMITIVE),
            KI_MODEL_STATE_PRIM_MATERIAL);
  // The current tone list refers to a shader of the fixture, so it is emptied once the snapshots
  // have been compared.
  KiToneListSet(nullptr);
}

/* ---- material comparisons ----------------------------------------------------------------------------------- */

TEST_F(ModelStateTest, MaterialsCompareBySlotsValuesAndFilters) {
  // Two separate materials, each fresh. They compare as unchanged below, so being different
  // objects is not in itself a difference.
  KtMaterial *a = material(), *b = material();
  // Two nulls are the same, with no slot bits. A null against a material is a change in every one
  // of the five low bits, 0x1F. In neither case are there any levels to list.
  struct NullCase {
    KtMaterial *l, *r;
    KtNat32 changed, slots;
  };
  for (const NullCase &c : {NullCase{nullptr, nullptr, KI_MODEL_STATE_UNCHANGED, 0},
                            NullCase{a, nullptr, KI_MODEL_STATE_CHANGED, 0x1F}}) {
    _data r = ki::data_none();
    ASSERT_EQ(KiMaterialCompare(c.l, c.r, 0, &r), 0u);
    EXPECT_EQ(r.value.nat32, c.changed);
    ASSERT_EQ(KiMaterialCompare(c.l, c.r, KI_MODEL_STATE_MODE_SLOTS, &r), 0u);
    EXPECT_EQ(r.type, KtType{KI_TYPE_BITFIELD});
    EXPECT_EQ(r.value.bits, c.slots);
    ASSERT_EQ(KiMaterialCompare(c.l, c.r, KI_MODEL_STATE_MODE_CLASSES_RIGHT, &r), 0u);
    EXPECT_TRUE(levels(r).empty());
  }
  _data r = ki::data_none();
  // A mode that the comparison does not know is refused and not treated as the plain comparison,
  // which is mode 0.
  EXPECT_EQ(KiMaterialCompare(a, b, 0x5008Fu + 7, &r), kBad);
  ASSERT_EQ(KiMaterialCompare(a, b, 0, &r), 0u);
  EXPECT_EQ(r.value.nat32, KI_MODEL_STATE_UNCHANGED);

  // Average colours: 1e-5 apart is the same, 1e-3 apart is not.
  for (const auto &[shift, want] : {std::pair{1e-5f, KI_MODEL_STATE_UNCHANGED}, std::pair{1e-3f, KI_MODEL_STATE_CHANGED}}) {
    // Works on copies of the struct, so the shift does not touch the material of the fixture. The
    // two shifts lie on either side of the tolerance: 0.00001 passes as equal and 0.001 does not.
    KtMaterial l = *a, rr = *a;
    rr.average_colour.r += shift;
    ASSERT_EQ(KiMaterialCompare(&l, &rr, 0, &r), 0u);
    EXPECT_EQ(r.value.nat32, want) << shift;
  }

  // An "all" filter on one side.
  KtMaterial filtered = *a;
  // The filter is set in the copy only; the shader belongs to the vector of the fixture, so it is
  // destroyed once.
  filtered.filters.all_filter = shader(KI_SHADER_CLASS_ALL, "all filter");
  ASSERT_EQ(KiMaterialCompare(a, &filtered, KI_MODEL_STATE_MODE_FULL, &r), 0u);
  EXPECT_EQ(r.value.nat32, KI_MODEL_STATE_CHANGED);

  // Only the colour shaders differ.
  ASSERT_EQ(KiMaterialSetShader(b, shader(KI_SHADER_CLASS_COLOUR, "other plain")), 0u);
  // The bits must equal the colour slot exactly, which also shows that the default shaders in the
  // other slots are found equal.
  ASSERT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_SLOTS, &r), 0u);
  EXPECT_EQ(r.value.bits, KI_MODEL_STATE_SLOT_COLOUR);
}

TEST_F(ModelStateTest, ReflectanceShadersAreComparedByWhatTheyAskFor) {
  KtMaterial *a = material(), *b = material();
  // Both materials get an instance of the same probe, so any difference found comes from what the
  // two run records make it do.
  ASSERT_EQ(KiMaterialSetShader(a, shader(KI_SHADER_CLASS_REFLECTANCE, "probe")), 0u);
  ASSERT_EQ(KiMaterialSetShader(b, shader(KI_SHADER_CLASS_REFLECTANCE, "probe")), 0u);
  // Noted here and checked at the end, because comparing rays puts another hook in place while the
  // shaders run.
  const KtFunc hook = shadetest::context()->ray_shade_hook;
  _data r = ki::data_none();

  // Specular light asked for on the right only.
  g_runs[1].specular = true;
  // Right means asked for by the right shader and not by the left one. With specular light on the
  // right only, this mode lists it and the left mode lists nothing.
  ASSERT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_CLASSES_RIGHT, &r), 0u);
  EXPECT_EQ(levels(r), std::vector<KtNat32>{KI_REFLCLASS_SPECULAR});
  ASSERT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_CLASSES_LEFT, &r), 0u);
  EXPECT_TRUE(levels(r).empty());
  // On both sides with the same power: nothing differs; the data copies are gone again.
  g_runs[0].specular = true;
  ASSERT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_CLASSES_DATA, &r), 0u);
  EXPECT_TRUE(levels(r).empty());
  // The data kept for each class belongs to the thread's two records. A pointer left behind would
  // be seen by the next comparison on this thread.
  for (const SiReflRecord &rec : {ks_si_ms_thread()->records[0], ks_si_ms_thread()->records[1]})
    for (void *d : rec.data) EXPECT_EQ(d, nullptr);

  // Reflected rays on both sides, 0.01 apart.
  g_runs[0] = g_runs[1] = ProbeRun{};
  // Both sides now trace a ray, so the modes for one side have nothing to list. The directions
  // differ by 0.01, which the differing mode reports as level 1.
  g_runs[0].reflect = g_runs[1].reflect = true;
  g_runs[1].direction = KtVector{0.01f, 0, 1};
  ASSERT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_RAYS_DIFFER, &r), 0u);
  EXPECT_EQ(levels(r), std::vector<KtNat32>{1});
  ASSERT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_RAYS_RIGHT, &r), 0u);
  EXPECT_TRUE(levels(r).empty());
  EXPECT_EQ(shadetest::context()->ray_shade_hook, hook) << "the hook comes back";
}

TEST_F(ModelStateTest, AReflectanceComparisonSilencesOnlyItsOwnThread) {
  KtMaterial *a = material(), *b = material();
  ASSERT_EQ(KiMaterialSetShader(a, shader(KI_SHADER_CLASS_REFLECTANCE, "probe")), 0u);
  ASSERT_EQ(KiMaterialSetShader(b, shader(KI_SHADER_CLASS_REFLECTANCE, "probe")), 0u);
  KtEventHandler *h = KiEventHandlerCreate();
  ASSERT_EQ(KiEventHandlerCallBackSet(h, KI_EVENT_REFRACTED_RAY_BEGIN, heard), 0u);
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  // The probe signals only from here until the pointer is cleared after the compare.
  g_follow = h;
  g_heard = 0;
  _data r = ki::data_none();
  EXPECT_EQ(KiMaterialCompare(a, b, KI_MODEL_STATE_MODE_RAYS_LEFT, &r), 0u);
  g_follow = nullptr;
  // Two runs: each signalled once here (not heard) and once on a worker (heard).
  EXPECT_EQ(g_heard.load(), 2);
  // The silence must not be made by taking the call-back off the handler, as other threads would
  // then not hear the event either.
  EXPECT_EQ(KiEventHandlerCallBackGet(h, KI_EVENT_REFRACTED_RAY_BEGIN), heard);
  EXPECT_EQ(KiEventSignal(KI_EVENT_REFRACTED_RAY_BEGIN, nullptr), 0u);
  // Two from the worker and one more from this thread, which hears the event again now that the
  // comparison is over.
  EXPECT_EQ(g_heard.load(), 3) << "heard again after the comparison";
  // The handler is taken out of service before it is destroyed, so that no event can reach it
  // afterwards.
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
}

// The child shaders kept with a stored material are compared for the levels of its
// reflectance: a slot's difference stays whatever a later slot finds, and below a
// slot only reflectance and transparency children are examined.
TEST_F(ModelStateTest, StoredChildShadersGiveTheLevelsOfEverySlot) {
  _data layer = ki::data_none();
  layer.type = KI_TYPE_SHADER;
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "layered colour", no_shading, {{"layer", layer}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_REFLECTANCE, "layered probe", probe_shading, {{"layer", layer}}));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "layered clear", no_shading, {{"layer", layer}}));
  const KtNat32 chained = KI_SHADER_FLAG_CHAIN_RESET;  // they have shader-valued arguments
  // Sets the chain flag on each instance and gives it an id, since stored children are paired by
  // id.
  auto layered = [&](KtNat32 class_id, const char *name, KtNat32 id) {
    KtShader *s = shader(class_id, name);
    KsShaderSetFlags(s, KI_SHADER_FLAG_CHAIN, &chained);
    KiShaderSetId(s, id);
    return s;
  };
  // A null child empties the argument again; the steps below use this to make one side lack a
  // child.
  auto hold_layer = [](KtShader *parent, KtShader *child) {
    _data v = ki::data_none();
    v.type = KI_TYPE_SHADER;
    v.value.ptr = child;
    EXPECT_EQ(KiShaderSetArg(parent, "layer", &v), 0u);
  };
  KtShader *colour = layered(KI_SHADER_CLASS_COLOUR, "layered colour", 81);
  KtShader *inner = layered(KI_SHADER_CLASS_COLOUR, "layered colour", 82);
  KtShader *deepest = layered(KI_SHADER_CLASS_COLOUR, "other plain", 83);
  KtShader *reflectance = layered(KI_SHADER_CLASS_REFLECTANCE, "layered probe", 84);
  KtShader *transparency = layered(KI_SHADER_CLASS_TRANSPARENCY, "layered clear", 85);
  KtShader *veil = layered(KI_SHADER_CLASS_TRANSPARENCY, "layered clear", 86);
  KtMaterial *m = material();
  // One material carries all three shaders, so each compare goes through the colour, reflectance
  // and transparency slots together.
  for (KtShader *s : {colour, reflectance, transparency}) ASSERT_EQ(KiMaterialSetShader(m, s), 0u);
  // The tag of the quad is the id under which its stored material is found, so it addresses the
  // compares below.
  const KtNat32 tag = KiPrimitiveGetTag(quad(m));
  render_list();
  const _data bits = bitfield(KI_MODEL_STATE_STORE_MATERIALS);
  // Stores the materials alone. Each call takes a new snapshot of the tree as it stands, so the
  // order of hold_layer and stored calls decides what a snapshot holds.
  auto stored = [&] {
    KtModelState *s = snapshot();
    _data b = bits;
    EXPECT_EQ(KiModelStateStore(s, 1, &b), 0u);
    return s;
  };
  auto right_only = [&](KtModelState *l, KtModelState *r) {
    _data out = ki::data_none();
    compare(l, r, KI_MODEL_STATE_MATERIALS, tag, KI_MODEL_STATE_MODE_CLASSES_RIGHT, nullptr, &out);
    return levels(out);
  };
  // Levels 0 to 12, the answer when a child differs. The run records are at their defaults in this
  // test, so the probe asks for nothing itself and any level listed comes from the child shaders.
  std::vector<KtNat32> every(13);
  for (KtNat32 i = 0; i < 13; ++i) every[i] = i;

  // A colour child whose own child went: colour shaders ask nothing of the lights.
  hold_layer(colour, inner);
  // Builds a chain of three, colour over inner over deepest, so that the change made next lies two
  // steps below the slot.
  hold_layer(inner, deepest);
  KtModelState *deep = stored();
  hold_layer(inner, nullptr);
  KtModelState *shallow = stored();
  EXPECT_TRUE(right_only(deep, shallow).empty());

  // A transparency child on the left only, a reflectance child equal on both sides.
  hold_layer(colour, nullptr);
  // The same child is in both snapshots, so this slot finds no difference, and its result must not
  // wipe out that of the transparency slot.
  hold_layer(reflectance, deepest);
  hold_layer(transparency, veil);
  KtModelState *veiled = stored();
  hold_layer(transparency, nullptr);
  KtModelState *bare = stored();
  EXPECT_EQ(right_only(veiled, bare), every) << "the transparency slot's difference is kept";
  // Unhooks the child from the live shader before the fixture destroys the shaders one after
  // another.
  hold_layer(reflectance, nullptr);
}

}  // namespace
