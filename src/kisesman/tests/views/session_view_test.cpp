// Session views: a new view's record and place, the application's views following
// the current session, the render method an update takes, children by class and
// styles, copies and destroys, and the variables and actions of the class.

#include <array>
#include <bit>
#include <cstring>

#include "ki_image.h"
#include "kidriver.h"
#include "kigeom.h"
#include "view_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace viewtest;
using sntest::Recorder;

constexpr KtNat32 kChild = 0xB08400u;  // plus a class: the child of that class

// Stand-in drivers, each answering the driver controls listed for it.
std::map<KtNat32, _data> g_answers[4];

template <int N>
KtStatus driver_control_get(KtNat32 key, _data *value) {
  auto it = g_answers[N].find(key);
  return it == g_answers[N].end() ? KI_STATUS_FAIL : ki::answer(value, it->second);
}

template <int N>
KtStatus driver_entry(KtNat32 query, _data *a) {
  static const char *const kNames[] = {"kidrvone", "kidrvtwo", "kidrvthr", "kidrvfou"};
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string(kNames[N]));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(driver_control_get<N>));
    default: return KI_STATUS_FAIL;
  }
}
constexpr KtModuleEntry kDrivers[] = {driver_entry<0>, driver_entry<1>, driver_entry<2>, driver_entry<3>};

class SessionViewTest : public ViewTest {
 protected:
  _KtEntity *make(const char *name = "view", _KtEntity *in = nullptr) {
    _KtEntity *e = KiEntityCreateSessionView(name, in ? in : session, nullptr, nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtSessionViewData *record(_KtEntity *e) { return ks_sn_session_view_data(e); }
  static _KtEntity *appl() { return reinterpret_cast<_KtEntity *>(uintptr_t{1}); }
  // The class's own answer (the entity model takes an unchanged value as success).
  static KtStatus own_set(_KtEntity *e, KtNat32 id, _data value) {
    return sn_session_view_set_var(e, record(e), id, &value);
  }
  static _data enumerated(KtNat32 v) {
    _data d = ki::data_none();
    d.type = KI_TYPE_ENUM;
    d.value.enumeration = v;
    return d;
  }
};

TEST_F(SessionViewTest, ThePartStartsOnceAndRefusesCallsWhenStopped) {
  EXPECT_EQ(ks_sn_view_purge(), 0u);
  _KtEntity *attached = KiEntityCreateSessionView(nullptr, appl(), nullptr, nullptr, nullptr);
  ASSERT_NE(attached, nullptr);
  ASSERT_EQ(ks_sn_view_terminate(), 0u);
  EXPECT_TRUE(sn_destroyed(attached));  // the application's views go with the part
  EXPECT_EQ(ks_sn_view_update(), kSnBad);
  EXPECT_EQ(ks_sn_view_purge(), kSnBad);
  EXPECT_EQ(ks_sn_view_terminate(), kSnBad);
  EXPECT_EQ(KiEntityCreateSessionView("v", nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(SessionViewTest, ANewViewHasTheRecordDefaults) {
  _KtEntity *e = make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sn_type_of(e), KI_ENTITY_TYPE_VIEW);
  // The view lives in the session's repository of views.
  EXPECT_EQ(e->parent, get(session, 0xC0040B).value.ptr);
  ASSERT_NE(e->parent, nullptr);
  KtSessionViewData *v = record(e);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->entity, e);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(session));
  EXPECT_EQ(v->driver, KiDriverGet());  // driver 0: the current one
  EXPECT_EQ(v->view_int_flags & ~kSnViewDriverKinds, 0xF0000u);
  const _data update = get(e, 0xB08024);
  EXPECT_EQ(update.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(update.value.enumeration, 5u);
  EXPECT_EQ(get(e, 0xB08014).value.enumeration, 0xA0001u);
  EXPECT_EQ(shader_name(v->std_method.interface), "vector");
  const KtColour fill = get(e, 0xB0801F).value.colour;
  EXPECT_EQ(std::bit_cast<KtNat32>(fill.r), 0u);
  EXPECT_EQ(std::bit_cast<KtNat32>(fill.g), 0x3EF0F0F1u);
  EXPECT_EQ(std::bit_cast<KtNat32>(fill.b), 0x3F20A0A1u);
  const KtColour high = get(e, 0xB08023).value.colour;
  EXPECT_EQ(high.r, 1.0f);
  EXPECT_EQ(high.g, 0.0f);
  EXPECT_EQ(high.b, 0.0f);
  EXPECT_EQ(get(e, 0xB08030).value.ptr, static_cast<void *>(KI_MASK_ALL_ENTITIES));
  EXPECT_EQ(v->prim_list.slot_count, kSnViewKindLists);
  EXPECT_EQ(get(e, 0xB08020).value.ptr, nullptr);  // no sub-image
  EXPECT_EQ(get(e, 0xB0800E).value.nat32, 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  // Without a session the view has no parent; a non-session is refused.
  _KtEntity *loose = ks_sn_session_view_create("loose", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->parent, nullptr);
  EXPECT_EQ(KiEntityDestroy(loose), 0u);
  EXPECT_EQ(KiEntityCreateSessionView("bad", loose == nullptr ? nullptr : sntest::root(), nullptr, nullptr, nullptr),
            nullptr);
}

TEST_F(SessionViewTest, ApplicationViewsFollowTheCurrentSession) {
  _KtEntity *e = KiEntityCreateSessionView(nullptr, appl(), nullptr, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sntest::name_of(e), "ApplSessionView");
  KtSessionViewData *v = record(e);
  EXPECT_TRUE(v->view_int_flags & kSnViewAttached);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(session));
  ASSERT_NE(e->parent, nullptr);
  EXPECT_EQ(sn_type_of(e->parent), KI_ENTITY_TYPE_DIRECTORY);
  // Another current session: the application's views are re-pointed.
  _KtEntity *other = ks_sn_session_create("T", nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(ks_sn_session_set(other), 0u);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(other)) << "the change of session re-points them";
  EXPECT_EQ(get(e, 0xB0040C).value.ptr, other);  // the session child
  EXPECT_EQ(ks_sn_session_view_set_appl_views(session), 0u);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(session));
  // A current session that goes leaves them with none.
  _KtEntity *brief = ks_sn_session_create("B", nullptr);
  ASSERT_NE(brief, nullptr);
  ASSERT_EQ(ks_sn_session_set(brief), 0u);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(brief));
  ASSERT_EQ(ks_sn_entity_destroy(brief, KI_ENTITY_DESTROY_FORCE), 0u);
  EXPECT_EQ(v->session, nullptr);
  ASSERT_EQ(ks_sn_session_set(other), 0u);
  // Given a session of its own the view leaves the application.
  EXPECT_EQ(ks_sn_session_view_set_session(e, session), 0u);
  EXPECT_FALSE(v->view_int_flags & kSnViewAttached);
  EXPECT_EQ(e->parent, nullptr);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(session));
  // Null attaches it again.
  EXPECT_EQ(ks_sn_session_view_set_session(e, nullptr), 0u);
  EXPECT_TRUE(v->view_int_flags & kSnViewAttached);
  EXPECT_EQ(ks_sn_session_view_set_session(sntest::root(), nullptr), kSnBad);
  EXPECT_EQ(ks_sn_session_view_set_session(e, sntest::root()), kSnBad);  // not a session
  EXPECT_TRUE(v->view_int_flags & kSnViewAttached);
  // A copy of an application's view is attached too.
  _KtEntity *copy = KiEntityCopy(e, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(record(copy)->view_int_flags & kSnViewAttached);
  EXPECT_EQ(copy->parent, e->parent);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  ks_sn_entity_destroy(other, KI_ENTITY_DESTROY_FORCE);
}

// The public call: the session 1 detaches a view from its session (it follows the
// application's current session then), a session takes it in, null is the current
// session; anything but a view and a session is refused.
TEST_F(SessionViewTest, ThePublicCallMovesAViewBetweenSessionsAndTheApplication) {
  _KtEntity *e = make("moved");
  KtSessionViewData *v = record(e);
  ASSERT_FALSE(v->view_int_flags & kSnViewAttached);
  EXPECT_EQ(KiSessionViewSetSession(e, appl()), 0u);
  EXPECT_TRUE(v->view_int_flags & kSnViewAttached);
  EXPECT_EQ(KiSessionViewSetSession(e, sntest::root()), kSnBad) << "not a session";
  EXPECT_EQ(KiSessionViewSetSession(sntest::root(), session), kSnBad) << "not a view";
  EXPECT_EQ(KiSessionViewSetSession(nullptr, session), kSnBad);
  EXPECT_TRUE(v->view_int_flags & kSnViewAttached);
  _KtEntity *other = ks_sn_session_create("other", nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(KiSessionViewSetSession(e, other), 0u);
  EXPECT_FALSE(v->view_int_flags & kSnViewAttached);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(other));
  EXPECT_EQ(ks_sn_entity_get_ancestor(e, KI_ENTITY_TYPE_SESSION), other);
  EXPECT_EQ(KiSessionViewSetSession(e, nullptr), 0u) << "the current session";
  EXPECT_EQ(v->session, ks_sn_session_from_entity(session));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  ks_sn_entity_destroy(other, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(SessionViewTest, TheUpdateMethodFollowsRedirectsAndFallsBack) {
  _KtEntity *e = make();
  KtSessionViewData *v = record(e);
  ASSERT_EQ(set(e, 0xB08022, enumerated(0xC0001)), 0u);  // auto
  // Standard "as the auto method": answered by the auto method.
  ASSERT_EQ(set(e, 0xB08014, enumerated(0x170015)), 0u);
  EXPECT_EQ(ks_sn_session_view_get_update_method(v, 0x1), &v->auto_method);
  EXPECT_EQ(sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_STANDARD), &v->auto_method);
  // A loop ends at the class default method.
  ASSERT_EQ(set(e, 0xB08022, enumerated(0x170016)), 0u);
  KtRenderMethod *fallback = ks_sn_session_view_get_update_method(v, 0x1);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->execute, 0xA0001u);
  EXPECT_NE(fallback, &v->std_method);
  // An invalid active method falls back to auto, then standard.
  g_make_interfaces = false;
  ASSERT_EQ(set(e, 0xB08021, enumerated(0xC0002)), 0u);
  g_make_interfaces = true;
  ASSERT_EQ(set(e, 0xB08022, enumerated(0x660001)), 0u);
  EXPECT_EQ(ks_sn_session_view_get_update_method(v, 0x8), &v->auto_method);
  ASSERT_EQ(set(e, 0xB08014, enumerated(0xC0003)), 0u);
  ASSERT_EQ(set(e, 0xB08022, enumerated(0x123)), 0u);  // invalid too
  EXPECT_EQ(ks_sn_session_view_get_update_method(v, 0x8), &v->std_method);
  // Flags naming no method choose none.
  EXPECT_EQ(sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_REPAINT), nullptr);
  // A refresh without a refresh method walks from the default update's method bit.
  EXPECT_EQ(sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_REFRESH), &v->std_method);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(SessionViewTest, VariablesCheckTypesAndReportUnchangedValues) {
  _KtEntity *e = make();
  {
    Recorder r;
    EXPECT_EQ(set(e, 0xB08015, ki::data_int32(640)), kSnBad);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_EQ(r.notes.back().text, "KiEntitySetVariable(): Bad type (1) expected 2 for variable 0xb08015\n");
  }
  EXPECT_EQ(set(e, 0xB08015, ki::data_nat32(640)), 0u);
  EXPECT_EQ(own_set(e, 0xB08015, ki::data_nat32(640)), kSnNothingChanged);
  EXPECT_EQ(get(e, 0xB08015).value.nat32, 640u);
  EXPECT_EQ(set(e, 0xB08024, enumerated(0x9)), kSnBad);  // only as a bit field
  EXPECT_EQ(set(e, 0xB08024, ki::data_bits(0x9)), 0u);
  EXPECT_EQ(get(e, 0xB08024).value.enumeration, 0x9u);
  // The probe bit: known ids answer 0 and change nothing, unknown ones 2.
  struct Probe {
    KtNat32 id;
    bool set;
    KtStatus answer;
  };
  for (const Probe &p : {Probe{0xB08015, true, 0}, Probe{0xB00012, false, 0}, Probe{0xB00012, true, 2},
                         Probe{0xB0800E, true, 0}, Probe{0xB08099, false, 2}, Probe{0xB08408, true, 0}}) {
    SCOPED_TRACE(p.id);
    _data v = ki::data_nat32(1);
    const KtNat32 id = p.id | KI_ENTITY_VAR_QUERY;
    EXPECT_EQ(p.set ? sn_session_view_set_var(e, record(e), id, &v) : sn_session_view_get_var(e, record(e), id, &v),
              p.answer);
  }
  EXPECT_EQ(get(e, 0xB08015).value.nat32, 640u);
  KtEntityWord none[3] = {};
  EXPECT_EQ(sn_session_view_action(e, record(e), 0xB00001u | KI_ENTITY_VAR_QUERY, none), 0u);
  EXPECT_EQ(sn_session_view_action(e, record(e), 0xB0000Bu | KI_ENTITY_VAR_QUERY, none), 2u);
  // Automatic geometry ids: consecutive, with bit 31.
  ASSERT_EQ(set(e, 0xB0800E, ki::data_nat32(0)), 0u);
  const KtNat32 first = get(e, 0xB0800E).value.nat32;
  ASSERT_EQ(set(e, 0xB0800E, ki::data_nat32(0)), 0u);
  const KtNat32 second = get(e, 0xB0800E).value.nat32;
  EXPECT_TRUE(first & 0x80000000u);
  EXPECT_EQ(second, first + 1);
  // Past the top the counter starts again at 1 and passes over ids in use.
  _KtEntity *other = make("other");
  *sn_session_view_geometry_counter() = 0x7FFFFFFFu;
  ASSERT_EQ(set(other, 0xB0800E, ki::data_nat32(0)), 0u);
  EXPECT_EQ(get(other, 0xB0800E).value.nat32, 0xFFFFFFFFu);
  record(e)->geom_id = 0x80000001u;
  ASSERT_EQ(set(other, 0xB0800E, ki::data_nat32(0)), 0u);
  EXPECT_EQ(get(other, 0xB0800E).value.nat32, 0x80000002u);
  EXPECT_EQ(KiEntityDestroy(other), 0u);
  EXPECT_EQ(set(e, 0xB0800E, ki::data_nat32(300)), 0u);
  EXPECT_EQ(own_set(e, 0xB0800E, ki::data_nat32(300)), 0u) << "a caller's id is stored, changed or not";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(SessionViewTest, ASubImageIsKeptAsGivenAndAFlagSwitchesItOnAndOff) {
  _KtEntity *e = make();
  ASSERT_EQ(set(e, 0xB08015, ki::data_nat32(100)), 0u);
  ASSERT_EQ(set(e, 0xB08016, ki::data_nat32(50)), 0u);
  auto rect = [&](std::array<KtNat32, 4> r) {
    _data d = ki::data_none();
    d.type = KI_TYPE_NAT32_PTR;
    d.value.ptr = r.data();
    return KiEntitySetVariable(e, 0xB08020, &d);
  };
  auto read = [&]() -> std::vector<KtNat32> {
    auto *p = static_cast<const KtNat32 *>(get(e, 0xB08020).value.ptr);
    return p ? std::vector<KtNat32>(p, p + 4) : std::vector<KtNat32>{};
  };
  // x0, x1, y0, y1 as the view configuration takes them; the update clamps them to the
  // render size where it uses them.
  for (const std::array<KtNat32, 4> given :
       {std::array<KtNat32, 4>{10, 30, 20, 40}, std::array<KtNat32, 4>{90, 200, 0, 60}}) {
    SCOPED_TRACE(given[1]);
    EXPECT_EQ(rect(given), 0u);
    EXPECT_EQ(read(), std::vector<KtNat32>(given.begin(), given.end()));
  }
  EXPECT_EQ(rect({1, 3, 2, 4}), 0u);
  std::array<KtNat32, 4> again = {1, 3, 2, 4};
  _data raw = ki::data_none();
  raw.type = KI_TYPE_NAT32_PTR;
  raw.value.ptr = again.data();
  EXPECT_EQ(sn_session_view_set_var(e, record(e), 0xB08020, &raw), kSnNothingChanged);
  EXPECT_EQ(set(e, 0xB08020, ki::data_bool(0)), 0u);
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(sn_session_view_set_var(e, record(e), 0xB08020, &raw), 0u) << "switched off, the same values are new";
  EXPECT_EQ(set(e, 0xB08020, ki::data_bool(0)), 0u);
  EXPECT_EQ(set(e, 0xB08020, ki::data_bool(1)), 0u);
  EXPECT_EQ(read(), (std::vector<KtNat32>{1, 3, 2, 4}));
  _data none = ki::data_none();
  none.type = KI_TYPE_NAT32_PTR;
  EXPECT_EQ(KiEntitySetVariable(e, 0xB08020, &none), 0u);
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(SessionViewTest, ViewFlagsDriveProjectionFitAndThePrimitiveMask) {
  _KtEntity *e = make();
  KtSessionViewData *v = record(e);
  ASSERT_EQ(set(e, 0xB0800B, ki::data_bits(KI_SESSION_VIEW_ORTHOGRAPHIC | KI_ENTITY_ADD_FLAGS)), 0u);
  EXPECT_EQ(v->view_int_flags & kSnViewProjection, 1u);
  ASSERT_EQ(set(e, 0xB0800B, ki::data_bits(KI_SESSION_VIEW_ORTHOGRAPHIC | KI_ENTITY_REMOVE_FLAGS)), 0u);
  EXPECT_EQ(v->view_int_flags & kSnViewProjection, 2u);
  EXPECT_EQ(own_set(e, 0xB0800B, ki::data_bits(0)), kSnNothingChanged);
  ASSERT_EQ(set(e, 0xB0800B, ki::data_bits(KI_SESSION_VIEW_AUTO_FIT_VIEW)), 0u);
  EXPECT_TRUE(v->view_int_flags & kSnViewFitPending);
  ASSERT_EQ(set(e, 0xB0800B, ki::data_bits(KI_SESSION_VIEW_AUTO_FIT_VIEW | KI_ENTITY_REMOVE_FLAGS)), 0u);
  EXPECT_FALSE(v->view_int_flags & kSnViewFitPending);
  // Scenery off and light geometry on, from the flags.
  ASSERT_EQ(set(e, 0xB0800B, ki::data_bits(KI_SESSION_VIEW_DISABLE_SCENERY | KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY)),
            0u);
  auto mask = static_cast<_KtMask>(get(e, 0xB08030).value.ptr);
  EXPECT_EQ(ks_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_SCENERY), 0);
  EXPECT_GT(ks_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_LIGHT), 0);
  // The mask sets the flags the other way.
  const KtNat32 with_all[] = {KI_ENTITY_TYPE_SCENERY, KI_ENTITY_TYPE_ENVIRONMENT, KI_ENTITY_TYPE_PRIMITIVE};
  _KtMask chosen = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 3, with_all);
  ASSERT_EQ(set(e, 0xB08030, ki::data_ptr(chosen)), 0u);
  EXPECT_EQ(own_set(e, 0xB08030, ki::data_ptr(chosen)), kSnNothingChanged);
  const KtBitfield flags = get(e, 0xB0800B).value.bits;
  EXPECT_FALSE(flags & KI_SESSION_VIEW_DISABLE_SCENERY);
  EXPECT_FALSE(flags & KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY);
  EXPECT_TRUE(flags & KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(SessionViewTest, RenderAndCapabilityActions) {
  _KtEntity *e = make();
  KtSessionViewData *v = record(e);
  // The completion of the update flags from the view's and the class's defaults.
  struct Case {
    KtNat32 given, completed;
  };
  for (const Case &c : {Case{0, 0x8440005}, Case{0x8, 0x8440008}, Case{0x100, 0x8440105}, Case{0x40000, 0x8440005}, Case{0x20008, 0x8420008},
                        Case{0x1000000, 0x1040005}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(sn_session_view_complete_update_flags(v, c.given), c.completed);
  }
  // No driver: refused; disabled: nothing to do.
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);
  ASSERT_EQ(set(e, 0xB0800B, ki::data_bits(KI_SESSION_VIEW_DISABLED)), 0u);
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(KiEntityAction(e, 0xB08002u, KtEntityWord{1}, KtEntityWord{2}, KtEntityWord{0}), 0u);
  EXPECT_EQ(KiEntityAction(e, 0xB08005u, KtEntityWord{1}, KtEntityWord{2}, KtEntityWord{0x4}), 0u);
  // The capability of the method the flags choose (flags 0: the default update's).
  ASSERT_EQ(set(e, 0xB08022, enumerated(0x660001)), 0u);
  KtBoolean answer = 1;
  EXPECT_EQ(KiEntityAction(e, 0xB00009u, KtEntityWord{0}, KtEntityWord{kSnCapabilityExecuteOnly}, &answer), 0u);
  EXPECT_FALSE(answer);
  EXPECT_EQ(KiEntityAction(e, 0xB00009u, KtEntityWord{0x10}, KtEntityWord{kSnCapabilityExecuteOnly}, &answer), 0u);
  EXPECT_TRUE(answer);
  EXPECT_EQ(KiEntityAction(e, 0xB00009u, KtEntityWord{0}, KtEntityWord{kSnCapabilityExecuteOnly}, nullptr), 2u);
  EXPECT_EQ(KiEntityAction(e, 0xB00009u, KtEntityWord{0x10}, KtEntityWord{kSnCapabilityExecuteOnly}, nullptr), 0u);
  // No controllers: none found.
  _KtEntity *found = e;
  EXPECT_EQ(KiEntityAction(e, 0xB0000Au, ks_sn_mask(302), KtEntityWord{0}, &found), 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KiEntityAction(e, 0xB08007u, KtEntityWord{3}, nullptr, nullptr), kSnBad);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// Under the journal bit an action records its arguments by their types, then ends
// the entry; the probe bit keeps it from doing anything else.
TEST_F(SessionViewTest, ActionsRecordTheirArgumentsInTheJournal) {
  _KtEntity *e = make();
  const KtDouble point[3] = {1, 2, 3};
  KtDouble distance = 2.5;
  KtEntityWord surface[4] = {2, reinterpret_cast<KtEntityWord>(point), reinterpret_cast<KtEntityWord>(point), 0};
  std::memcpy(&surface[3], &distance, sizeof distance);
  struct Case {
    KtNat32 id;
    std::array<KtEntityWord, 4> args;
    const char *written;
  };
  const Case cases[] = {
      {0xB00001, {0x5, 0, 0, 0}, "KiEntityAction 0x00000005"},
      {0xB00009, {0x1, 212, 0, 0}, "KiEntityAction 0x00000001 212 NULL"},
      {0xB0000A, {reinterpret_cast<KtEntityWord>(ks_sn_mask(301)), 0x10000, 0, 0}, "KiEntityAction 0x00010000 NULL"},
      {0xB08002, {10, static_cast<KtEntityWord>(-3), 2, 0}, "KiEntityAction 10 -3 2"},
      {0xB08007, {surface[0], surface[1], surface[2], surface[3]}, "2.5"},
  };
  sntest::JournalCapture capture;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    std::array<KtEntityWord, 4> args = c.args;
    const std::string text = capture.record("KiEntityAction", [&] {
      EXPECT_EQ(sn_session_view_action(e, record(e), c.id | KI_ENTITY_VAR_JOURNAL | KI_ENTITY_VAR_QUERY, args.data()), 0u);
    });
    EXPECT_NE(text.find(c.written), std::string::npos) << text;
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// A view the application places in a session renders for that session.
TEST_F(SessionViewTest, AViewPlacedInASessionRendersForIt) {
  _KtEntity *e = ks_sn_session_view_create("loose", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  KtSessionViewData *v = record(e);
  EXPECT_EQ(v->session, nullptr);
  _KtEntity *other = ks_sn_session_create("other", nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(KiEntitySetEntity(other, e, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  EXPECT_EQ(v->session, ks_sn_session_from_entity(other));
  ASSERT_NE(e->parent, nullptr);
  EXPECT_EQ(e->parent->parent, ks_sn_session_from_entity(other)->root_directory) << "in its repository of views";
  EXPECT_EQ(KiEntityDestroy(other), 0u);
}

TEST_F(SessionViewTest, ChildrenByClassAndStylesForTheirMethods) {
  KtEntityClass *scenes = sntest::Leaf::make("scene", KI_ENTITY_TYPE_SCENE);
  KtEntityClass *materials = sntest::Leaf::make("material", KI_ENTITY_TYPE_MATERIAL);
  ASSERT_NE(scenes, nullptr);
  _KtEntity *e = make();
  _KtEntity *scene = sntest::leaf(scenes, "scene");
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(scene)), 0u);
  EXPECT_EQ(scene->parent, e);
  EXPECT_EQ(get(e, 0xB00408).value.ptr, scene);
  // A second scene replaces the first, which goes.
  _KtEntity *next = sntest::leaf(scenes, "next");
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(next)), 0u);
  EXPECT_EQ(get(e, 0xB00408).value.ptr, next);
  EXPECT_EQ(sntest::Leaf::destroyed, 1);
  // An entity that already has a parent joins through a reference to it.
  _KtEntity *elsewhere = sntest::leaf(scenes, "elsewhere", sntest::root());
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(elsewhere)), 0u);
  EXPECT_EQ(elsewhere->parent, sntest::root());
  EXPECT_EQ(get(e, 0xB00408).value.ptr, elsewhere);  // the reference leads to it
  // Refused: another class, a class outside the children, the session.
  _KtEntity *material = sntest::leaf(materials, "material");
  EXPECT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(material)), kSnBad);
  EXPECT_EQ(set(e, kChild + KI_ENTITY_TYPE_MATERIAL, ki::data_ptr(material)), kSnBad);
  EXPECT_EQ(set(e, kChild + KI_ENTITY_TYPE_SESSION, ki::data_ptr(session)), kSnBad);
  get(e, 0xB00403, kSnBad);
  // A style goes to the methods its update mode names, and is the view's.
  _KtEntity *style = Style::make("style", "photorealistic", KI_SESSION_VIEW_UPDATE_AUTO);
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RENDER_STYLE, ki::data_ptr(style)), 0u);
  EXPECT_EQ(get(e, 0xB08037).value.ptr, style);
  EXPECT_EQ(get(e, 0xB08035).value.ptr, nullptr);
  KtSessionViewData *v = record(e);
  EXPECT_EQ(ks_sn_session_view_get_update_method(v, 0x10), &v->auto_method);
  EXPECT_EQ(shader_name(v->auto_method.interface), "photorealistic");
  EXPECT_EQ(set(e, 0xB08035, ki::data_ptr(material)), kSnBad);  // not a style
  // A style for two methods is held once: replacing it in one keeps it for the other.
  _KtEntity *both = Style::make("both", "simple shaded", KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_ACTIVE);
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RENDER_STYLE, ki::data_ptr(both)), 0u);
  EXPECT_EQ(get(e, 0xB08035).value.ptr, both);
  EXPECT_EQ(get(e, 0xB08036).value.ptr, both);
  ASSERT_EQ(set(e, 0xB08035, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(get(e, 0xB08035).value.ptr, nullptr);
  EXPECT_EQ(get(e, 0xB08036).value.ptr, both);
  EXPECT_EQ(Style::destroyed, 0);
  // A style placed in the view as a child fills the method its mode names; the
  // style it replaces there goes.
  _KtEntity *placed = Style::make("placed", "vector", KI_SESSION_VIEW_UPDATE_ACTIVE);
  ASSERT_EQ(KiEntitySetEntity(e, placed, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  EXPECT_EQ(get(e, 0xB08036).value.ptr, placed);
  EXPECT_EQ(placed->parent, nullptr);  // held by the method, not among the children
  EXPECT_EQ(Style::destroyed, 1);      // "both" served only the active method by then
  // The children go with the view, the borrowed one stays.
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(Style::destroyed, 3);
  EXPECT_EQ(sntest::Leaf::destroyed, 2);
  EXPECT_FALSE(sn_destroyed(elsewhere));
  KiEntityDestroy(material);
  KiEntityDestroy(elsewhere);
}

TEST_F(SessionViewTest, ASceneSetAsideComesBackBeforeItGoes) {
  KtEntityClass *scenes = sntest::Leaf::make("scene", KI_ENTITY_TYPE_SCENE);
  // As while a pre-defined geometry is shown: a temporary scene stands in the
  // children for the real one.
  auto show_predefined = [&](_KtEntity *e) {
    KtSessionViewData *v = record(e);
    _KtEntity *real = sntest::leaf(scenes, "real");
    _KtEntity *temporary = sntest::leaf(scenes, "temporary");
    EXPECT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(temporary)), 0u);
    v->saved_scene = real;
    v->predefined_flags |= 0x1u;
    return real;
  };
  _KtEntity *e = make();
  _KtEntity *shown = show_predefined(e);
  // Expanded, the view lists the real scene in place of the temporary one.
  KtEntityRef *children = nullptr;
  ks_sn_entity_expand(e, ks_sn_mask(KI_ENTITY_TYPE_SCENE), 0, &children);
  std::vector<_KtEntity *> listed;
  for (KtEntityRef *r = children; r; r = r->next) listed.push_back(r->entity);
  ks_sn_entity_ref_destroy(children);
  EXPECT_EQ(listed, std::vector<_KtEntity *>{shown});
  EXPECT_NE(get(e, 0xB00408).value.ptr, shown) << "the temporary one is back in the table";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(sntest::Leaf::destroyed, 2);  // the temporary and then the real one
  // Setting the scene child puts the real one back first; the new one replaces it.
  e = make();
  _KtEntity *real = show_predefined(e);
  _KtEntity *chosen = sntest::leaf(scenes, "chosen");
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(chosen)), 0u);
  EXPECT_EQ(get(e, 0xB00408).value.ptr, chosen);
  EXPECT_EQ(record(e)->saved_scene, nullptr);
  EXPECT_EQ(record(e)->predefined_flags & 0x1u, 0u);
  EXPECT_EQ(sntest::Leaf::destroyed, 4);  // the temporary, then the real one replaced
  EXPECT_TRUE(sn_destroyed(real) || !sn_handle_is_live(real));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(sntest::Leaf::destroyed, 5);
}

TEST_F(SessionViewTest, CopiesCarryTheirOwnChildrenAndStyles) {
  KtEntityClass *scenes = sntest::Leaf::make("scene", KI_ENTITY_TYPE_SCENE);
  _KtEntity *e = make();
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(sntest::leaf(scenes, "scene"))), 0u);
  ASSERT_EQ(set(e, 0xB08035, ki::data_ptr(Style::make("style", "simple shaded"))), 0u);
  ASSERT_EQ(set(e, 0xB08015, ki::data_nat32(320)), 0u);
  // What the source's updates counted is its own.
  KtSessionViewData *source = record(e);
  static int scenery = 0;
  source->view_change_count = source->std_view_change_count = source->list_change_count = 7;
  source->last_scene_state = 9;
  source->last_scenery = &scenery;
  source->class_change_counts[2] = 3;
  source->memory_limit = 4096;
  source->last_update_kind = source->previous_update_kind = 16;
  _KtEntity *copy = KiEntityCopy(e, nullptr);
  ASSERT_NE(copy, nullptr);
  KtSessionViewData *c = record(copy);
  EXPECT_EQ(c->entity, copy);
  EXPECT_EQ(c->view_int_flags & kSnViewMarkers, kSnViewMarkers);
  EXPECT_EQ(c->view_change_count + c->std_view_change_count + c->list_change_count + c->last_scene_state, 0u);
  EXPECT_EQ(c->last_scenery, nullptr);
  EXPECT_EQ(c->class_change_counts[2], 0u);
  EXPECT_EQ(c->memory_limit, 0u);
  EXPECT_EQ(c->last_update_kind, 0);
  EXPECT_EQ(c->previous_update_kind, 0);
  EXPECT_EQ(get(copy, 0xB08015).value.nat32, 320u);
  _KtEntity *scene = static_cast<_KtEntity *>(get(copy, 0xB00408).value.ptr);
  ASSERT_NE(scene, nullptr);
  EXPECT_NE(scene, get(e, 0xB00408).value.ptr);
  EXPECT_EQ(scene->parent, copy);
  _KtEntity *style = static_cast<_KtEntity *>(get(copy, 0xB08035).value.ptr);
  ASSERT_NE(style, nullptr);
  EXPECT_NE(style, get(e, 0xB08035).value.ptr);
  EXPECT_NE(c->std_method.style, record(e)->std_method.style);
  EXPECT_EQ(c->last_method.execute, 0u);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(Style::destroyed, 1);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(Style::destroyed, 2);
}

TEST_F(SessionViewTest, DestroyingAViewReleasesItsOwnListsWhoeverOwnsThePrimitives) {
  static int primitives[3];
  for (KtNat32 id : {0u, 300u, 0x80000005u}) {
    SCOPED_TRACE(id);
    _KtEntity *e = make();
    KtSessionViewData *v = record(e);
    _pref *list = nullptr;
    for (int &p : primitives)
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&p)));
    v->geometry = list;
    v->geom_id = id;  // not pre-defined: the primitives are the caller's
    v->selection = KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&primitives[0]));
    v->highlight_list = KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&primitives[1]));
    v->light_list = KiShaderReferenceCreate(reinterpret_cast<_KtShader *>(&primitives[2]));  // the last update's
    EXPECT_EQ(KiEntityDestroy(e), 0u);  // the sanitizer reports any node left behind
  }
}

// A view moved to another session is cleaned: the lights of its last update go with
// its lists, and the next update reads them again.
TEST_F(SessionViewTest, AViewCleanedForAnotherSessionLetsItsLastLightsGo) {
  static int lamp;
  _KtEntity *e = make("moved");
  KtSessionViewData *v = record(e);
  v->light_list = KiShaderReferenceCreate(reinterpret_cast<_KtShader *>(&lamp));
  ASSERT_NE(v->light_list, nullptr);
  _KtEntity *other = ks_sn_session_create("other", nullptr);
  ASSERT_NE(other, nullptr);
  void *node = v->light_list;
  ASSERT_EQ(KiSessionViewSetSession(e, other), 0u);
  EXPECT_EQ(v->light_list, nullptr);
  // The list's node went back to be used again: the next one made is that node.
  KtShaderReference next = KiShaderReferenceCreate(reinterpret_cast<_KtShader *>(&lamp));
  EXPECT_EQ(static_cast<void *>(next), node);
  KiShaderReferenceDestroy(next, 0);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  ks_sn_entity_destroy(other, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(SessionViewTest, TheDriverIsProbedForItsKind) {
  g_answers[0] = {{KI_CONTROL_DRIVER_CAPABILITY, ki::data_bits(0x100)}};
  g_answers[1] = {{KI_CONTROL_DRIVER_CAPABILITY, ki::data_bits(0x4)}, {KI_CONTROL_DRIVER_WINDOW, ki::data_bool(1)}};
  g_answers[2] = {{KI_CONTROL_DRIVER_FILE, ki::data_bool(1)}};
  g_answers[3] = {};
  const KtNat32 kinds[] = {kSnViewWindowDriver, kSnViewWindowDriver, kSnViewFileDriver, 0};
  _KtDriver *drivers[4];
  for (int i = 0; i < 4; ++i) ASSERT_NE(drivers[i] = KiDriverCreate(kDrivers[i]), nullptr);
  _KtDriver *current = KiDriverGet();
  _KtEntity *e = make();
  KtSessionViewData *v = record(e);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(drivers[i])), 0u);
    EXPECT_EQ(get(e, 0xB08017).value.ptr, drivers[i]);
    EXPECT_EQ(v->view_int_flags & kSnViewDriverKinds, kinds[i]);
    EXPECT_EQ(KiDriverGet(), current);  // the probes leave the current driver as it was
  }
  // The same driver again changes nothing.
  void *image = v->image = reinterpret_cast<void *>(uintptr_t{0x10});
  EXPECT_EQ(sn_session_view_set_driver(v, drivers[3]), kSnNothingChanged);
  EXPECT_EQ(v->image, image);
  v->image = nullptr;
  // A device: the same one again changes nothing, 1 stands for none.
  int device = 0;
  EXPECT_EQ(ks_sn_session_view_set_device(v, &device), 0u);
  EXPECT_EQ(ks_sn_session_view_set_device(v, &device), kSnNothingChanged);
  EXPECT_EQ(set(e, 0xB08018, ki::data_ptr(reinterpret_cast<void *>(uintptr_t{1}))), 0u);
  EXPECT_EQ(get(e, 0xB08018).value.ptr, nullptr);
  EXPECT_TRUE(v->view_int_flags & kSnViewNoDevice);
  // With a driver the update begins and fails for want of an image size.
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  for (_KtDriver *d : drivers) KiDriverDestroy(d);
}

TEST_F(SessionViewTest, CreationAndCopyThatRunOutOfMemoryLeaveNothingBehind) {
  KtEntityClass *scenes = sntest::Leaf::make("scene", KI_ENTITY_TYPE_SCENE);
  _KtEntity *source = make("source");
  ASSERT_EQ(set(source, kChild + KI_ENTITY_TYPE_SCENE, ki::data_ptr(sntest::leaf(scenes, "scene"))), 0u);
  ASSERT_EQ(set(source, 0xB08035, ki::data_ptr(Style::make("style", "vector"))), 0u);
  int made = 0, copied = 0;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _KtEntity *e = KiEntityCreateSessionView("v", appl(), nullptr, nullptr, nullptr);
    if (e) {
      ++made;
      EXPECT_TRUE(record(e)->view_int_flags & kSnViewAttached);
      EXPECT_EQ(KiEntityDestroy(e), 0u);
    }
    _KtEntity *copy = KiEntityCopy(source, nullptr);
    if (copy) {
      ++copied;
      EXPECT_NE(get(copy, 0xB00408).value.ptr, nullptr);
      EXPECT_NE(get(copy, 0xB08035).value.ptr, nullptr);
      EXPECT_EQ(KiEntityDestroy(copy), 0u);
    }
  });
  EXPECT_GT(runs, 3u);
  EXPECT_GT(made, 0);
  EXPECT_GT(copied, 0);
  EXPECT_EQ(KiEntityDestroy(source), 0u);
}

TEST_F(SessionViewTest, PurgeRadiosityResetAndTheUpdateOfTheEntity) {
  _KtEntity *e = make();
  KtSessionViewData *v = record(e);
  // The entity update reports the view up to date; an update takes the method of its
  // flags (the render itself is refused until the renderers' road exists).
  KtInt32 status = 0;
  ks_sn_entity_update_state(e, kSnUpdateForce, &status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(ks_sn_session_view_do_update(v, KI_SESSION_VIEW_UPDATE_REPAINT), 0u);
  EXPECT_EQ(v->current_method, nullptr);
  EXPECT_EQ(ks_sn_session_view_do_update(v, KI_SESSION_VIEW_UPDATE_STANDARD), kSnBad);
  EXPECT_EQ(v->current_method, &v->std_method);
  // A refresh that would render as last time, with an image, turns into a repaint.
  ASSERT_EQ(ks_sn_render_method_copy(&v->last_method, &v->std_method, 0), 0u);
  EXPECT_EQ(ks_sn_session_view_do_update(v, KI_SESSION_VIEW_UPDATE_REFRESH), kSnBad);
  EXPECT_EQ(v->current_method, &v->std_method);  // no image: rendered again
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  v->image = image;
  // An image without pixels cannot be shown again: the repaint fails.
  EXPECT_TRUE(KI_FAILED(ks_sn_session_view_do_update(v, KI_SESSION_VIEW_UPDATE_REFRESH)));
  EXPECT_EQ(v->current_method, &v->last_method);
  v->image = nullptr;
  KiImageDestroy(image);
  EXPECT_EQ(KiEntityPurge(e, 0x20000 | KI_ENTITY_PURGE_RAW_ANSWER), 2u);  // nothing to release
  v->busy = 1;
  EXPECT_EQ(KiEntityPurge(e, 0x80000), kSnBad);
  v->busy = 0;
  v->radiosity.run_flags = 7;
  // A selection mode with bit 0x4 empties the selection first and is kept without it.
  static int primitive;
  v->selection = KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&primitive));
  v->selection_count = 1;
  EXPECT_EQ(own_set(e, 0xB0C00F, ki::data_bits(0x5)), 0u);
  EXPECT_EQ(v->selection, nullptr);
  EXPECT_EQ(v->selection_count, 0u);
  EXPECT_EQ(get(e, 0xB0C00F).value.enumeration, 0x1u);
  EXPECT_NE(v->prim_list.slots, nullptr);  // the primitive list stays
  EXPECT_EQ(own_set(e, 0xB0C00F, enumerated(0x2)), kSnNothingChanged);
  EXPECT_EQ(get(e, 0xB0C00F).value.enumeration, 0x2u);
  ASSERT_EQ(set(e, 0xB0C032, ki::data_bits(KI_SESSION_VIEW_RADIOSITY_RESET | 0x1)), 0u);
  EXPECT_EQ(v->radiosity.run_flags, 0u);
  // The seconds the radiosity work has taken.
  v->radiosity.elapsed = 2.5f;
  EXPECT_FLOAT_EQ(get(e, 0xB00039).value.flt, 2.5f);
  EXPECT_EQ(get(e, 0xB0C032).value.bits, 0x1u);
  EXPECT_EQ(own_set(e, 0xB0C032, ki::data_bits(0x1)), kSnNothingChanged);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

}  // namespace
