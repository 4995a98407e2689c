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

}  // namespace
