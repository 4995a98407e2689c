// The controllers of a session view: the tree made on demand under the view's
// rendering controller, the radiosity control it holds for the view, finding
// controllers by capability (also in the session's), and what copies and destroys
// do with it.

#include "shading/sn_ctlif.h"
#include "sn_entry.h"
#include "sessions/sn_session.h"
#include "shaders/sn_shade.h"
#include "view_test.h"

namespace {

using namespace viewtest;

constexpr KtNat16 kIfArg = 0x13E;

// The shader table's rows of the controllers and their arguments.
void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
  ASSERT_NE(e, nullptr);
  if (word) e->word = word;
  ASSERT_EQ(sn_shade_add_entry_to_table(e, true), 0u) << name;
}

constexpr KtNat32 kChild = 0xB08400u;  // plus a class: the child of that class
constexpr KtNat32 kSearch = 0x1000000u;
constexpr KtNat32 kStandardRender = 1870, kAutoRender = 1871, kActiveRender = 1872, kRadiosityControl = 1878;

class ControllerTest : public ViewTest {
 protected:
  void SetUp() override {
    ks_sn_register_builtin_interfaces();
    add(14, 0, kShadeClass, "interface", 0x8C0001u);
    add(1864, 14, kShadeShader, "rendering controller");
    add(1865, 1864, kIfArg, "render control");
    add(1866, 1864, kIfArg, "GI control");
    add(1876, 14, kShadeShader, "radiosity controller");
    add(1878, 1876, kIfArg, "radiosity control");
    add(1869, 14, kShadeShader, "render controller");
    add(1870, 1869, kIfArg, "standard render");
    add(1871, 1869, kIfArg, "auto render");
    add(1872, 1869, kIfArg, "active render");
    add(1873, 14, kShadeShader, "GI controller");
    add(1874, 1873, kIfArg, "radiosity control");
    ViewTest::SetUp();
    ASSERT_EQ(ks_sn_control_if_initialise(), 0u);
  }
  void TearDown() override {
    ViewTest::TearDown();
    ks_sn_control_if_terminate();
  }
  _KtEntity *make_view(const char *name = "view") {
    _KtEntity *e = KiEntityCreateSessionView(name, session, nullptr, nullptr, nullptr);
    EXPECT_NE(e, nullptr);
    return e;
  }
  // A stand-in radiosity control (class 20 answers the control's capability 222).
  _KtEntity *control(const char *name) {
    if (!controls) controls = sntest::Leaf::make("radiosity-control", KI_ENTITY_TYPE_RADIOSITY_CONTROL);
    _KtEntity *c = sntest::leaf(controls, name);
    EXPECT_NE(c, nullptr);
    return c;
  }
  KtEntityClass *controls = nullptr;
  static std::string shader_of(_KtEntity *controller) {
    _data v = ki::data_none();
    if (KI_FAILED(ks_sn_entity_get_variable(controller, 0x41u, &v))) return "";
    return v.value.ptr ? shader_name(static_cast<_KtShader *>(v.value.ptr)) : "";
  }
};

TEST_F(ControllerTest, TheTreeIsMadeOnceWithWhatIsAskedFor) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  ASSERT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE), nullptr);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 304, kSearch, 0), nullptr);
  // The rendering controller alone.
  _KtEntity *radiosity = reinterpret_cast<_KtEntity *>(1);
  ASSERT_EQ(sn_session_view_init_controller(v, 0, 0, &radiosity), 0u);
  EXPECT_EQ(radiosity, nullptr);
  _KtEntity *root = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->parent, e);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 301, kSearch, 0), root);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 302, kSearch, 0), nullptr);
  // Then the render and the radiosity controller, the latter inside a GI controller.
  ASSERT_EQ(sn_session_view_init_controller(v, 1, 1, &radiosity), 0u);
  EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE), root);
  _KtEntity *render = ks_sn_session_view_find_controller(v, 302, kSearch, 0);
  _KtEntity *gi = ks_sn_session_view_find_controller(v, 303, kSearch, 0);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(gi, nullptr);
  ASSERT_NE(radiosity, nullptr);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 304, kSearch, 0), radiosity);
  EXPECT_EQ(render->parent, root);
  EXPECT_EQ(gi->parent, root);
  EXPECT_EQ(radiosity->parent, gi);
  ks_sn_entity_update_state(e, 0, nullptr);
  EXPECT_EQ(shader_of(root), "rendering controller");
  EXPECT_EQ(shader_of(render), "render controller");
  EXPECT_EQ(shader_of(gi), "GI controller");
  EXPECT_EQ(shader_of(radiosity), "radiosity controller");
  // Asking again makes nothing new.
  _KtEntity *again = nullptr;
  ASSERT_EQ(sn_session_view_init_controller(v, 1, 1, &again), 0u);
  EXPECT_EQ(again, radiosity);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 302, kSearch, 0), render);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// The phases look for their controllers again once the view has new ones: what they
// remembered of the old ones goes.
TEST_F(ControllerTest, NewControllersResetWhatThePhasesRememberOfTheOld) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  ASSERT_NE(v->execution, nullptr);
  KtSnPhase &gather = v->execution->phases[kSnPhaseFinalGather];
  gather.controller = e;  // stands for a controller seen by the last render
  gather.controller_time = 5;
  gather.flags = kSnPhaseSetUp;
  _KtEntity *radiosity = nullptr;
  ASSERT_EQ(sn_session_view_init_controller(v, 0, 0, &radiosity), 0u);
  EXPECT_EQ(gather.controller, nullptr);
  EXPECT_EQ(gather.controller_time, 0u);
  EXPECT_EQ(gather.flags, 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(ControllerTest, ARadiosityControlLivesInTheRadiosityController) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  _KtEntity *first = control("first");
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(first)), 0u);
  _KtEntity *controller = ks_sn_session_view_find_controller(v, 304, kSearch, 0);
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(first->parent, controller);
  EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_RADIOSITY_CONTROL), first);
  EXPECT_EQ(get(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL).value.ptr, first);
  // The search the radiosity phase makes finds it below the controller.
  EXPECT_EQ(ks_sn_entity_find_with_capability(controller, 222, 0x4000000u), first);
  // A second replaces the first, which goes.
  _KtEntity *second = control("second");
  ASSERT_EQ(KiEntitySetEntity(e, second, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  EXPECT_TRUE(sn_destroyed(first));
  EXPECT_EQ(second->parent, controller);
  EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_RADIOSITY_CONTROL), second);
  // One that belongs elsewhere joins through a reference and stays where it is.
  _KtEntity *elsewhere = sntest::leaf(controls, "elsewhere", sntest::root());
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(elsewhere)), 0u);
  EXPECT_TRUE(sn_destroyed(second));
  EXPECT_EQ(elsewhere->parent, sntest::root());
  EXPECT_EQ(get(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL).value.ptr, elsewhere);
  // Setting none empties the argument; the controllers stay.
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_RADIOSITY_CONTROL), nullptr);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 304, kSearch, 0), controller);
  EXPECT_FALSE(sn_destroyed(elsewhere));
  EXPECT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(nullptr)), 0u);  // nothing held
  // Destroying the view takes the tree and its control with it.
  _KtEntity *last = control("last");
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(last)), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_TRUE(sn_destroyed(last));
  EXPECT_TRUE(sn_destroyed(controller));
  KiEntityDestroy(elsewhere);
}

// A view read with its controllers: the radiosity control its children table brought
// goes to the radiosity controller that holds that very entity; another is a stray.
TEST_F(ControllerTest, AControlReadWithTheControllersGoesToTheOneThatHoldsIt) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held);
    _KtEntity *e = make_view();
    KtSessionViewData *v = ks_sn_session_view_data(e);
    _KtEntity *kept = control("kept");
    ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(kept)), 0u);
    _KtEntity *controller = ks_sn_session_view_find_controller(v, 304, kSearch, 0);
    ASSERT_NE(controller, nullptr);
    // As the reader leaves them: the root out of the children, a control in the table.
    _KtEntity *root = ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_CONTROL_INTERFACE);
    ASSERT_NE(root, nullptr);
    ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_CONTROL_INTERFACE, nullptr);
    v->view_int_flags &= ~kSnViewControllers;
    _KtEntity *read = held ? kept : control("stray");
    read->parent = nullptr;
    ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL, read);
    sn_session_view_take_read_controller(v, root);
    EXPECT_EQ(ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_CONTROL_INTERFACE), root);
    EXPECT_EQ(ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL), nullptr);
    EXPECT_TRUE(v->view_int_flags & kSnViewControllers);
    EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_RADIOSITY_CONTROL), kept);
    if (held) {
      EXPECT_EQ(kept->parent, controller);
    } else {
      EXPECT_TRUE(sn_destroyed(read));
    }
    EXPECT_EQ(KiEntityDestroy(e), 0u);
    EXPECT_TRUE(sn_destroyed(kept));
  }
}

TEST_F(ControllerTest, ACopyCarriesItsOwnControllersAndControl) {
  _KtEntity *e = make_view();
  _KtEntity *c = control("control");
  ASSERT_EQ(set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(c)), 0u);
  _KtEntity *copy = KiEntityCopy(e, nullptr);
  ASSERT_NE(copy, nullptr);
  KtSessionViewData *w = ks_sn_session_view_data(copy);
  _KtEntity *copied = ks_sn_session_view_get_child(w, KI_ENTITY_TYPE_RADIOSITY_CONTROL);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, c);
  _KtEntity *controller = ks_sn_session_view_find_controller(w, 304, kSearch, 0);
  ASSERT_NE(controller, nullptr);
  EXPECT_NE(controller, ks_sn_session_view_find_controller(ks_sn_session_view_data(e), 304, kSearch, 0));
  EXPECT_EQ(copied->parent, controller);
  // Each goes with its own view.
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_TRUE(sn_destroyed(c));
  EXPECT_FALSE(sn_destroyed(copied));
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_TRUE(sn_destroyed(copied));
}

TEST_F(ControllerTest, TheSessionsControllersAnswerWhenTheViewHasNone) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  KtSnSession *s = ks_sn_session_from_entity(session);
  ASSERT_NE(s, nullptr);
  sn_session_make_missing_parts(s);
  ASSERT_NE(s->rendering_controller, nullptr);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 301, kSearch, 1), s->rendering_controller);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 301, kSearch, 0), nullptr);
  // The controller action looks in the session's only when asked to (flag 0x10000).
  _KtEntity *found = nullptr;
  EXPECT_EQ(KiEntityAction(e, 0xB0000Au, reinterpret_cast<KtEntityWord>(ks_sn_mask(301)), KtEntityWord{0x10000},
                           reinterpret_cast<KtEntityWord>(&found)),
            0u);
  EXPECT_EQ(found, s->rendering_controller);
  EXPECT_EQ(KiEntityAction(e, 0xB0000Au, reinterpret_cast<KtEntityWord>(ks_sn_mask(301)), KtEntityWord{0}, KtEntityWord{0}),
            2u);
  // The view's own come first.
  ASSERT_EQ(sn_session_view_init_controller(v, 0, 0, nullptr), 0u);
  EXPECT_EQ(ks_sn_session_view_find_controller(v, 301, kSearch, 1),
            ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_CONTROL_INTERFACE));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(ControllerTest, ControllersThatCannotBeMadeLeaveNothingHalfDone) {
  using ki::fault::Site;
  int made = 0, refused = 0;
  for (std::uint64_t n = 1; n < 2000; ++n) {
    _KtEntity *e = make_view("v");
    _KtEntity *c = control("control");
    ASSERT_TRUE(e && c);
    KtSessionViewData *v = ks_sn_session_view_data(e);
    ki::fault::arm(Site::allocate, n);
    const KtStatus s = set(e, kChild + KI_ENTITY_TYPE_RADIOSITY_CONTROL, ki::data_ptr(c));
    const bool reached = ki::fault::injected(Site::allocate) > 0;
    ki::fault::disarm(Site::allocate);
    if (s == 0) {
      ++made;
      EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_RADIOSITY_CONTROL), c) << n;
    } else {
      // Refused: the control is still the caller's.
      ++refused;
      EXPECT_EQ(c->parent, nullptr) << n;
      EXPECT_NE(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_RADIOSITY_CONTROL), c) << n;
      KiEntityDestroy(c);
    }
    EXPECT_EQ(KiEntityDestroy(e), 0u) << n;
    if (!reached) break;
  }
  EXPECT_GT(refused, 2);
  EXPECT_GT(made, 0);
}

// What a controller holds in an argument.
_KtEntity *held(_KtEntity *controller, KtNat32 index) {
  _data v = ki::data_none();
  EXPECT_EQ(KiEntityAction(controller, 0x000Au, index, KtNat32{0x170002u}, &v), 0u) << index;
  return static_cast<_KtEntity *>(v.value.ptr);
}

// The first update moves what the methods and the children hold into the controllers;
// from then on the render controller holds the styles and the methods follow it.
TEST_F(ControllerTest, AfterAnUpdateTheStylesAndTheControlLiveInTheControllers) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  // As a view read from an archive: the methods and the children hold them.
  v->view_int_flags &= ~kSnViewControllers;
  _KtEntity *standard = Style::make("standard", "photorealistic"), *automatic = Style::make("auto", "vector"),
            *active = Style::make("active", "simple shaded"), *c = control("control");
  ASSERT_TRUE(standard && automatic && active && c);
  ASSERT_EQ(ks_sn_render_method_assign_style(&v->std_method, standard), 0u);
  ASSERT_EQ(ks_sn_render_method_assign_style(&v->auto_method, automatic), 0u);
  ASSERT_EQ(ks_sn_render_method_assign_style(&v->active_method, active), 0u);
  ASSERT_EQ(ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL, c), nullptr);
  c->parent = e;
  KiEntityUpdate(e, KI_ENTITY_UPDATE_FORCE);

  EXPECT_TRUE(v->view_int_flags & kSnViewControllers);
  _KtEntity *render = ks_sn_session_view_find_controller(v, 302, kSearch, 0);
  _KtEntity *radiosity = ks_sn_session_view_find_controller(v, 304, kSearch, 0);
  ASSERT_TRUE(render && radiosity);
  EXPECT_EQ(held(render, kStandardRender), standard);
  EXPECT_EQ(held(render, kAutoRender), automatic);
  EXPECT_EQ(held(render, kActiveRender), active);
  EXPECT_EQ(held(radiosity, kRadiosityControl), c);
  EXPECT_EQ(ks_sn_entity_table_get_entity(&v->children, KI_ENTITY_TYPE_RADIOSITY_CONTROL), nullptr);
  for (_KtEntity *style : {standard, automatic, active}) EXPECT_EQ(style->parent, render);
  EXPECT_EQ(c->parent, radiosity);
  EXPECT_EQ(ks_sn_session_view_get_update_method(v, KI_SESSION_VIEW_UPDATE_AUTO), &v->auto_method);
  EXPECT_EQ(v->auto_method.style, automatic);

  // A style set later goes to the controller, which lets the one before go.
  _KtEntity *next = Style::make("next", "photorealistic");
  ASSERT_EQ(set(e, 0xB08035, ki::data_ptr(next)), 0u);
  EXPECT_EQ(held(render, kStandardRender), next);
  EXPECT_EQ(v->std_method.style, next);
  EXPECT_EQ(Style::destroyed, 1);
  // A new control interface takes the old one's styles away with it: the methods
  // follow the controllers and hold nothing.
  _KtEntity *replacement = ks_sn_session_make_controller(kSnNameRenderingController, "rendering controller");
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(KiEntitySetEntity(e, replacement, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  EXPECT_EQ(Style::destroyed, 4);
  EXPECT_EQ(v->std_method.style, nullptr);
  EXPECT_EQ(v->auto_method.style, nullptr);
  EXPECT_EQ(v->active_method.style, nullptr);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(Style::destroyed, 4);  // each once
}

// The style variables read what the render controller holds now, not what the
// method took before.
TEST_F(ControllerTest, AStyleVariableReadsWhatTheRenderControllerHoldsNow) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  KiEntityUpdate(e, KI_ENTITY_UPDATE_FORCE);
  _KtEntity *standard = Style::make("standard", "photorealistic"), *other = Style::make("other", "vector");
  ASSERT_EQ(set(e, 0xB08035, ki::data_ptr(standard)), 0u);
  _KtEntity *render = ks_sn_session_view_find_controller(v, 302, kSearch, 0);
  ASSERT_NE(render, nullptr);
  _data value = ki::data_ptr(other);
  value.type = KI_TYPE_SHADER;
  ASSERT_EQ(KiEntityAction(render, 0x8009u, KtEntityWord{kStandardRender}, &value), 0u);
  EXPECT_EQ(v->std_method.style, standard) << "the method has not looked yet";
  EXPECT_EQ(get(e, 0xB08035).value.ptr, other);
  EXPECT_EQ(v->std_method.style, other);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(ControllerTest, ACopyOfAViewWithControllersLeavesTheStylesToItsControllers) {
  _KtEntity *e = make_view();
  KtSessionViewData *v = ks_sn_session_view_data(e);
  KiEntityUpdate(e, KI_ENTITY_UPDATE_FORCE);  // the controllers are initialised
  _KtEntity *standard = Style::make("standard", "photorealistic"), *automatic = Style::make("auto", "vector");
  ASSERT_EQ(set(e, 0xB08035, ki::data_ptr(standard)), 0u);
  ASSERT_EQ(set(e, 0xB08037, ki::data_ptr(automatic)), 0u);
  ASSERT_TRUE(v->view_int_flags & kSnViewControllers);
  _KtEntity *copy = KiEntityCopy(e, nullptr);
  ASSERT_NE(copy, nullptr);
  KtSessionViewData *w = ks_sn_session_view_data(copy);
  EXPECT_EQ(w->std_method.style, nullptr);
  EXPECT_EQ(w->auto_method.style, nullptr);
  _KtEntity *render = ks_sn_session_view_find_controller(w, 302, kSearch, 0);
  ASSERT_NE(render, nullptr);
  _KtEntity *own_standard = held(render, kStandardRender), *own_auto = held(render, kAutoRender);
  ASSERT_TRUE(own_standard && own_auto);
  EXPECT_NE(own_standard, standard);
  EXPECT_NE(own_auto, automatic);
  EXPECT_EQ(Style::destroyed, 0);
  // The copy's methods take the copied controller's styles.
  EXPECT_EQ(ks_sn_session_view_get_update_method(w, KI_SESSION_VIEW_UPDATE_STANDARD), &w->std_method);
  EXPECT_EQ(w->std_method.style, own_standard);
  EXPECT_EQ(w->auto_method.style, own_auto);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(Style::destroyed, 2);
  EXPECT_EQ(v->std_method.style, standard);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(Style::destroyed, 4);
}

}  // namespace
