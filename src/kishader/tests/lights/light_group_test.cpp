// Light groups and the light list: arguments and the active rule, sorting the light
// list into the groups (the default group takes the rest), hidden lights, a worker's
// copies with aliases, per-point lighting of a group, the ambient colour, and the
// module's default "eye" light.

#include "lights_test.h"

namespace {

using namespace lighttest;

// The diagnostic carries two arguments, and the second is the number of the bad parameter, counted
// from 1. The failure test below matches on that number.
constexpr KtNat32 kGroupDiag = KI_DIAG_LIGHTING_NULL_ARGUMENT;

// Follows next and keeps the list's own order, which is the reverse of the order the lights were
// sorted in. It relies on the shader link that the sorting writes, and it does not see hidden
// lights, which hang on hidden_next.
std::vector<KtShader *> shaders_of(KtGenericLight *list) {
  std::vector<KtShader *> out;
  for (KtGenericLight *l = list; l; l = l->next) out.push_back(static_cast<KtShader *>(l->shader));
  return out;
}

TEST_F(LightsTest, GroupArgumentsAndTheActiveRule) {
  KtLightGroup *g = KiLightGroupCreate();
  ASSERT_NE(g, nullptr);
  groups.push_back(g);
  EXPECT_EQ(g->active, 0) << "no lights";
  EXPECT_EQ(g->id, 2u) << "the default group took id 1";
  _data one = ki::data_float(1.0f);
  ASSERT_EQ(KiLightGroupSetArg(g, 0, &one), 0u);
  // A scale of 1 changes nothing, so the group is not marked as scaled.
  EXPECT_EQ(g->scaled, 0u) << "scale 1 on a fresh group";

  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1);
  KtShaderReference members = list_of({lamp});
  // The group makes its own references, which is why the caller's list can be destroyed straight
  // away. The 0 in that call leaves the shaders alive.
  ASSERT_EQ(KiLightGroupAddLights(g, members), 0u);
  KiShaderReferenceDestroy(members, 0);
  // A group is active when it has lights and its effective colour is not black. Either condition
  // failing takes it off the active list, as the rows further down show.
  EXPECT_EQ(g->active, 1);
  hold_groups({g});
  ASSERT_EQ(KiLightGroupListSet(group_lists.back()), 0u);
  // The active list is a ring held by its last node, so next is the first group.
  EXPECT_EQ(state().active->next->datum, g) << "the default group has no lights";

  _data half = ki::data_float(0.5f), tint = shadetest::colour_value(1, 0.5f, 0);
  ASSERT_EQ(KiLightGroupSetArg(g, 1, &tint), 0u);
  ASSERT_EQ(KiLightGroupSetArg(g, 0, &half), 0u);
  // The effective colour is tint times scale: (1 * 0.5, 0.5 * 0.5, 0 * 0.5) = (0.5, 0.25, 0).
  // Reading the arguments back still gives the tint and the scale as they were set, not the
  // product.
  EXPECT_EQ(g->effective, (KtColour{0.5f, 0.25f, 0}));
  EXPECT_EQ(g->scaled, KI_LIGHT_GROUP_SCALED_COLOUR | KI_LIGHT_GROUP_SCALED_SCALE);
  _data out = ki::data_none();
  ASSERT_EQ(KiLightGroupGetArg(g, 1, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_COLOUR);
  EXPECT_EQ(out.value.colour, (KtColour{1, 0.5f, 0}));
  ASSERT_EQ(KiLightGroupGetArg(g, 0, &out), 0u);
  EXPECT_EQ(out.type, KI_TYPE_FLOAT);
  EXPECT_EQ(out.value.flt, 0.5f);

  struct Zero {
    const char *what;
    _data value;
  } zeros[] = {{"scale 0", ki::data_float(0.0f)}, {"black colour", shadetest::colour_value(0, 0, 0)}};
  // Each row blacks out the group through one argument and then puts the old value back, so the
  // second row starts from an active group again. The value's type decides the index: a float is
  // argument 0, a colour argument 1.
  for (const Zero &z : zeros) {
    ASSERT_EQ(KiLightGroupSetArg(g, z.value.type == KI_TYPE_FLOAT ? 0 : 1, &z.value), 0u) << z.what;
    EXPECT_EQ(g->active, 0) << z.what;
    // The group was the only active one, so the active list becomes null. Code that walks the ring
    // has to test for that before it follows next.
    EXPECT_EQ(state().active, nullptr) << z.what << ": dropped from the active list";
    _data back = z.value.type == KI_TYPE_FLOAT ? half : tint;
    ASSERT_EQ(KiLightGroupSetArg(g, z.value.type == KI_TYPE_FLOAT ? 0 : 1, &back), 0u);
    EXPECT_EQ(g->active, 1) << z.what;
  }

  // An inactive group lights nothing.
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  ASSERT_EQ(KiLightGroupSetArg(g, 0, &zeros[0].value), 0u);
  ASSERT_EQ(KiLightGenericLightInitialise(light_of(lamp)), 0u);
  // The list starts at a real sample, so the null below shows that the call clears it. The status
  // is 0: a light in an inactive group is skipped, not refused.
  KtLightSample *list = &light_of(lamp)->context.embedded_sample;
  EXPECT_EQ(KiLightIlluminatePoint(lamp, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0u);
  EXPECT_EQ(list, nullptr);
  // The light's methods were not even called, so an inactive group costs no lighting work.
  EXPECT_EQ(probe().creates, 0);
}

TEST_F(LightsTest, GroupFailuresNameTheArgument) {
  // The capture has to exist before the table, because the table's initialisers already make the
  // failing calls.
  kitest::DiagnosticCapture capture;
  KtLightGroup *g = group({});
  _data out = ki::data_none(), flt = ki::data_float(1), text = ki::data_string("x");
  struct Case {
    const char *what;
    KtStatus got;
    // One call can report more than one argument: reading from a null group into a null result
    // reports 1 and then 3. The ten rows thus expect eleven diagnostics, in the order of the rows.
    std::vector<KtInt32> arguments;
  } cases[] = {
      {"get index 2", KiLightGroupGetArg(g, 2, &out), {2}},
      {"get into null", KiLightGroupGetArg(g, 0, nullptr), {3}},
      {"get of null into null", KiLightGroupGetArg(nullptr, 0, nullptr), {1, 3}},
      {"set a string scale", KiLightGroupSetArg(g, 0, &text), {3}},
      {"set a float colour", KiLightGroupSetArg(g, 1, &flt), {3}},
      {"set index 5", KiLightGroupSetArg(g, 5, &flt), {2}},
      {"set on null", KiLightGroupSetArg(nullptr, 0, &flt), {1}},
      {"destroy null", KiLightGroupDestroy(nullptr), {1}},
      {"add to null", KiLightGroupAddLights(nullptr, nullptr), {1}},
      {"id of null", KiLightGroupSetId(nullptr, 3), {1}},
  };
  std::size_t seen = 0;
  const auto all = capture.numbered(kGroupDiag);
  for (const Case &c : cases) {
    EXPECT_EQ(c.got, 0x20000012u) << c.what;
    for (KtInt32 a : c.arguments) {
      // An ASSERT and not an EXPECT, since the next lines index all[seen] and would run past the
      // end if a report were absent.
      ASSERT_LT(seen, all.size()) << c.what;
      ASSERT_EQ(all[seen].args.size(), 2u) << c.what;
      EXPECT_EQ(all[seen].args[1].value.int32, a) << c.what;
      ++seen;
    }
  }
  // Catches reports beyond the expected ones. The two calls below lie outside this count because
  // all was read before them.
  EXPECT_EQ(seen, all.size());
  EXPECT_EQ(KiLightGroupCopy(nullptr), nullptr);
  EXPECT_EQ(KiLightGroupGetId(nullptr), 0u);
}

TEST_F(LightsTest, SortingTheLightListIntoGroups) {
  KtShader *a = make_light("lamp", KtColour{1, 0, 0}, 1);
  KtShader *b = make_light("lamp", KtColour{0, 1, 0}, 1);
  KtShader *c = make_light("lamp", KtColour{0, 0, 1}, 1);
  KtShader *glow = make_light("glow", KtColour{0.1f, 0.1f, 0.1f}, 0);
  KtShader *panel = make_light("panel", KtColour{1, 1, 1}, 0);
  // The lamp c is named by both groups on purpose, and b by neither, to show who gets a light that
  // is claimed twice or not at all.
  KtLightGroup *first = group({a, c, glow});
  KtLightGroup *second = group({c, panel});
  ASSERT_EQ(KiLightListSet(hold(list_of({a, b, c, glow, panel}))), 0u);
  EXPECT_EQ(state().count, 5u);
  // Each light is put in front of its list, so the order a, b, c of the light list comes out as c,
  // b, a.
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{c, b, a})) << "no group list yet";
  EXPECT_EQ(state().active->next->datum, fallback()) << "the only active group";

  // Setting the group list sorts the lights again. The first group that names a light keeps it, so
  // c leaves the second group with no positional light; its panel alone keeps that group active.
  ASSERT_EQ(KiLightGroupListSet(hold_groups({first, second})), 0u);
  EXPECT_EQ(shaders_of(first->positional), (std::vector<KtShader *>{c, a})) << "reverse order; c goes to the first";
  EXPECT_EQ(shaders_of(first->ambient), (std::vector<KtShader *>{glow}));
  EXPECT_EQ(shaders_of(second->positional), (std::vector<KtShader *>{}));
  EXPECT_EQ(shaders_of(second->extended), (std::vector<KtShader *>{panel}));
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{b})) << "unclaimed";
  EXPECT_EQ(light_of(c)->group, first);
  EXPECT_EQ(light_of(b)->group, fallback());
  EXPECT_EQ(light_of(a)->shader, a);
  std::vector<void *> active;
  // The walk begins behind the last node and stops after visiting it, so each group is taken once.
  // The ring must not be null here.
  for (KtGenericReference n = state().active->next;; n = n->next) {
    active.push_back(n->datum);
    if (n == state().active) break;
  }
  EXPECT_EQ(active, (std::vector<void *>{fallback(), first, second}));

  // Copies: a new id for the caller's, the same id for a worker's.
  KtLightGroup *copy = KiLightGroupCopy(first);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->id, first->id);
  EXPECT_NE(copy->lights, first->lights) << "its own references";
  groups.push_back(copy);
  // Read after the caller's copy above has used up an id, so that the worker's copies can be
  // checked to use none.
  const KtNat32 next = state().next_group_id;
  SiContext *m = shadetest::context();
  const KtFunc farming = m->is_farming;
  // The module asks this function whether it is farming, and a worker gets aliases of the lights
  // when it is. The unary plus turns the lambda into a plain function pointer, which as_func
  // needs.
  m->is_farming = ki::as_func(+[]() -> KtBoolean { return 1; });
  EXPECT_EQ(shadetest::on_worker([&] {
              SiLightState &w = shadetest::context()->light;
              ASSERT_NE(w.group_list, nullptr);
              // The worker's group list is a ring of its own, and its first group is the copy of
              // first. It keeps the id, so one number names the same group on both threads.
              auto *wfirst = static_cast<KtLightGroup *>(w.group_list->next->datum);
              EXPECT_NE(wfirst, first);
              EXPECT_EQ(wfirst->id, first->id);
              EXPECT_EQ(w.next_group_id, next) << "no id used up";
              EXPECT_EQ(shaders_of(wfirst->positional), (std::vector<KtShader *>{c, a}));
              KtGenericLight *alias = KiLightAliasGetLight(a);
              EXPECT_NE(alias, light_of(a)) << "the worker's own alias";
              // The worker's positional list is c, a, so the alias of a is the second node. Alone
              // in the default group, the alias of b is the head there.
              EXPECT_EQ(alias, wfirst->positional->next);
              EXPECT_EQ(alias->group, wfirst);
              EXPECT_EQ(KiLightAliasGetLight(b), w.default_group->positional);
            }),
            0u);
  // The flag belongs to the main context and later tests would see it. A failed ASSERT in the
  // worker leaves just the lambda, so this line still runs.
  m->is_farming = farming;
}

TEST_F(LightsTest, AWorkersGroupCopiesUnderAllocationFailures) {
  KtShader *a = make_light("lamp", KtColour{1, 0, 0}, 1);
  KtShader *b = make_light("lamp", KtColour{0, 1, 0}, 1);
  // With a in g and b left to the default group, the worker has to copy lights in both groups
  // while allocations fail.
  KtLightGroup *g = group({a});
  ASSERT_EQ(KiLightListSet(hold(list_of({a, b}))), 0u);
  ASSERT_EQ(KiLightGroupListSet(hold_groups({g})), 0u);
  EXPECT_GT(shadetest::copy_under_allocation_failures(shadetest::context()), 3u);
}

TEST_F(LightsTest, HiddenLightsKeepTheirOwnLink) {
  _data none = ki::data_none();
  // A shader-typed value with a null pointer: the parameter's default is no inner light until one
  // is set on the holder.
  none.type = KI_TYPE_SHADER;
  define_light("holder", KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_SPOT, KI_LIGHT_TRANSFER_GENERIC, {{"inner", none}});
  KtShader *holder = make_light("holder", KtColour{1, 1, 1}, 1);
  KtShader *inner = make_light("lamp", KtColour{1, 1, 1}, 1);
  _data v = none;
  v.value.ptr = inner;
  ASSERT_EQ(KiShaderSetArg(holder, "inner", &v), 0u);
  KtNat32 flags = 0;
  KiShaderGetFlags(holder, 4, &flags);
  // The flags are read, extended by the one bit and written back, so that the others stay as they
  // were.
  flags |= 0x10;
  ASSERT_EQ(KsShaderSetFlags(holder, 4, &flags), 0u);
  // The inner light is hidden in the group and also sorted into it.
  ASSERT_EQ(KiLightListSet(hold(list_of({holder, inner}))), 0u);
  KtLightGroup *g = fallback();
  ASSERT_NE(g->hidden, nullptr);
  EXPECT_EQ(g->hidden, light_of(inner));
  // The inner light sits in two lists at once, positional through next and hidden through
  // hidden_next. With one shared link, the later insertion would cut or loop the other list.
  EXPECT_EQ(g->hidden->hidden_next, nullptr) << "the hidden list is the inner light alone";
  EXPECT_EQ(shaders_of(g->positional), (std::vector<KtShader *>{inner, holder}));
  // Sorting again finds the same lists, not a corrupted one.
  ASSERT_EQ(KiLightGroupListSet(nullptr), 0u);
  EXPECT_EQ(g->hidden, light_of(inner));
  EXPECT_EQ(g->hidden->hidden_next, nullptr);
  EXPECT_EQ(shaders_of(g->positional), (std::vector<KtShader *>{inner, holder}));
}

TEST_F(LightsTest, ANonLightInTheListKeepsThePreviousList) {
  kitest::DiagnosticCapture capture;
  KtShader *a = make_light("lamp", KtColour{1, 0, 0}, 1);
  KtShader *b = make_light("lamp", KtColour{0, 1, 0}, 1);
  KtShaderReference good = hold(list_of({a}));
  ASSERT_EQ(KiLightListSet(good), 0u);
  shadetest::define_default_shaders();
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(colour, nullptr);
  made().push_back(colour);
  // Drops whatever the set-up raised, so the count below covers the next call alone.
  capture.clear();
  EXPECT_EQ(KiLightListSet(hold(list_of({a, b, colour}))), 0x20000012u);
  const auto raised = capture.numbered(KI_DIAG_LIGHT_NOT_A_LIGHT);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].status, 0x20000012u);
  // A shader of another class refuses the whole list: b was a good light but is not taken over
  // either, and the list before stays in force with its one light.
  EXPECT_EQ(KiLightListGet(), good);
  EXPECT_EQ(state().count, 1u);
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{a})) << "re-sorted from the kept list";

  // A light of a family no list takes is reported and left out; the others are sorted.
  define_light("odd", KI_LIGHT_KIND_NON_POSITIONAL, KI_LIGHT_FAMILY_POINT);
  KtShader *odd = make_light("odd", KtColour{1, 1, 1}, 0);
  capture.clear();
  // The same status as above with a different outcome. This shader is a light, so the list is
  // accepted and counts 2, while the odd light merely finds no place in a group. The status alone
  // does not tell a caller which list is in force.
  EXPECT_EQ(KiLightListSet(hold(list_of({odd, b}))), 0x20000012u);
  ASSERT_EQ(capture.numbered(KI_DIAG_LIGHT_NOT_A_LIGHT).size(), 1u);
  EXPECT_EQ(capture.numbered(KI_DIAG_LIGHT_NOT_A_LIGHT)[0].args[0].value.ptr, odd);
  EXPECT_EQ(state().count, 2u) << "the list itself is set";
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{b}));
  EXPECT_EQ(fallback()->ambient, nullptr);
  EXPECT_EQ(fallback()->other, nullptr);
}

// A light-class prototype registered without light data (a placeholder, or a plug-in
// shader that gives none) says no kind of light: it is no light of the list, lights
// nothing and is sorted nowhere, and the lights beside it are set as if it were not
// there, without a report.
TEST_F(LightsTest, ALightShaderWithoutLightDataTakesNoPartInTheLists) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_LIGHT, "bare"));
  KtShader *bare = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "bare");
  ASSERT_NE(bare, nullptr);
  made().push_back(bare);
  // With no light data there is no light to return, so code that goes from a shader to its light
  // has to expect null even for the light class.
  EXPECT_EQ(KiLightAliasGetLight(bare), nullptr);
  KtShader *b = make_light("lamp", KtColour{0, 1, 0}, 1);
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiLightListSet(hold(list_of({bare, b}))), 0u);
  EXPECT_TRUE(capture.numbered(KI_DIAG_LIGHT_NOT_A_LIGHT).empty());
  // The list names two shaders but one light is counted.
  EXPECT_EQ(state().count, 1u);
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{b}));
  EXPECT_EQ(fallback()->ambient, nullptr);
  EXPECT_EQ(fallback()->other, nullptr);
  EXPECT_EQ(KiLightCreateShadow(bare), 0u) << "no shadow to make";
}

/* ---- per-point lighting ------------------------------------------------------------------------- */

TEST_F(LightsTest, AGroupLightsEachKindOncePerPoint) {
  const KtColour c{0.5f, 1.0f, 2.0f};
  const KtFloat d = 3.0f;
  KtShader *lamp = make_light("lamp", c, d);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  KtNat32 kinds = 0;
  // The lights are prepared here once before any point is lit. The result holds a bit for the
  // kinds present, and the matching terminate call runs the postrender method.
  ASSERT_EQ(KiLightShadingInitialise(0, &kinds), 0u);
  EXPECT_EQ(kinds, 2u) << "positional lights";
  EXPECT_EQ(probe().prerenders, 1);
  at_point(KtPoint{1, 2, 3}, &normal);
  KtLightGroup *g = fallback();
  for (KtInt32 kind = 1; kind <= 5; ++kind) {
    // The fall-off kind is read at each lighting, so it can change between points without
    // preparing the light again.
    light_of(lamp)->fall_off = kind;
    const int before = probe().creates;
    ASSERT_EQ(KiShadingInitialiseLightsFromLightGroup(g, KI_LIGHT_MASK_POSITIONAL), 0u);
    const auto got = samples(g->list_a);
    ASSERT_EQ(got.size(), 1u) << kind;
    // The law at distance 3 gives 1/(3 + 1) = 0.25 for kind 2 and 1/(9 + 1) = 0.1 for kind 3, so
    // red 0.5 becomes 0.125 and 0.05. The product is made in double and narrowed, hence the
    // comparison that allows rounding.
    const KtDouble f = KiLightFallOff(kind, nullptr, d, d * d);
    EXPECT_FLOAT_EQ(got[0]->colour.r, static_cast<KtFloat>(c.r * f)) << kind;
    EXPECT_FLOAT_EQ(got[0]->colour.b, static_cast<KtFloat>(c.b * f)) << kind;
    EXPECT_EQ(light_of(lamp)->context.point, (KtPoint{1, 2, 3})) << kind;
    // The group remembers the masks it has served in done, and a repeated mask is skipped with its
    // samples kept.
    EXPECT_EQ(KiShadingInitialiseLightsFromLightGroup(g, KI_LIGHT_MASK_POSITIONAL), 0u);
    EXPECT_EQ(probe().creates, before + 1) << "the same mask again lights nothing";
    EXPECT_EQ(samples(g->list_a).size(), 1u);
    // Ends the point: it empties the lists and clears done. Without it the next kind would be
    // taken as already lit and the old sample would be checked again.
    KiShadingTerminateLights();
    EXPECT_EQ(g->list_a, nullptr);
    EXPECT_EQ(g->done, 0u);
  }
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
  EXPECT_EQ(probe().postrenders, 1);
}

TEST_F(LightsTest, ScaledGroupsScaleTheirSamplesAndTheAmbientSumsEveryGroup) {
  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1);
  KtShader *glow1 = make_light("glow", KtColour{0.1f, 0.2f, 0.3f}, 0);
  KtShader *glow2 = make_light("glow", KtColour{1, 1, 1}, 0);
  KtShader *glow3 = make_light("glow", KtColour{0.5f, 0.5f, 0.5f}, 0);
  KtLightGroup *first = group({lamp, glow1});
  KtLightGroup *second = group({glow2});
  KtLightGroup *off = group({glow3});
  _data half = ki::data_float(0.5f), zero = ki::data_float(0.0f);
  // The scales of these two groups are set before sorting and the tint of first afterwards; both
  // orders have to reach the sums below.
  ASSERT_EQ(KiLightGroupSetArg(second, 0, &half), 0u);
  ASSERT_EQ(KiLightGroupSetArg(off, 0, &zero), 0u);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp, glow1, glow2, glow3}))), 0u);
  ASSERT_EQ(KiLightGroupListSet(hold_groups({first, second, off})), 0u);
  _data tint = shadetest::colour_value(0.5f, 1, 1);
  ASSERT_EQ(KiLightGroupSetArg(first, 1, &tint), 0u);
  KtNat32 kinds = 0;
  ASSERT_EQ(KiLightShadingInitialise(0, &kinds), 0u);
  // The lone positional lamp in the test above gave 2. The ambient lights add the bit 1.
  EXPECT_EQ(kinds, 3u);
  const SiLightGlobals *lg = ks_si_light_globals(KiShaderGetGlobals());
  // Red is 0.1 * 0.5 from the tinted first group plus 1 * 0.5 from the half-scaled second, 0.55 in
  // all. Green is 0.2 * 1 + 0.5 = 0.7. The group scaled to 0 would have added to each channel had
  // it been counted.
  EXPECT_FLOAT_EQ(lg->ambient.r, 0.1f * 0.5f + 0.5f);
  EXPECT_FLOAT_EQ(lg->ambient.g, 0.2f + 0.5f);
  EXPECT_FLOAT_EQ(lg->ambient.b, 0.3f + 0.5f) << "the inactive group adds nothing";
  at_point(KtPoint{0, 0, 0}, &normal);
  KtLightSample *list = nullptr;
  ASSERT_EQ(KiLightIlluminatePoint(lamp, 0, nullptr, nullptr, &point, &normal, 0, 1, 0.1f, &list), 0u);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->colour, (KtColour{0.5f, 1, 1})) << "times the group's effective colour";
  ASSERT_EQ(KiShadingInitialiseLights(), 0u);
  EXPECT_EQ(samples(first->list_a).size(), 1u);
  KiShadingTerminateLights();
  EXPECT_EQ(first->list_a, nullptr);
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
}

TEST_F(LightsTest, TheDefaultEyeLightUntilAListIsSet) {
  define_eye();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  // The default light is in force and counted, yet the getter answers null, since it reports just
  // a list that a caller has set.
  EXPECT_EQ(KiLightListGet(), nullptr);
  ASSERT_NE(state().default_light, nullptr);
  ASSERT_EQ(state().count, 1u);
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{state().default_light}));
  // This light was made by the module and not by make_light, so the test gives it a colour itself.
  light_of(state().default_light)->colour = KtColour{1, 1, 1};
  ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
  at_point(KtPoint{0, 0, 0}, &normal);
  ASSERT_EQ(KiShadingInitialiseLights(), 0u);
  EXPECT_EQ(samples(fallback()->list_a).size(), 1u) << "lit by the eye light";
  KiShadingTerminateLights();
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
  // A second update must not add another eye light.
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(state().count, 1u) << "one default light for the module's life";
}

// The lights' module step starts with no default light, no list and no shadow bounds.
TEST_F(LightsTest, TheLightsModuleStepForgetsTheShadowBounds) {
  const KtFloat bounds[6] = {-1, 1, -2, 2, -3, 3};
  ASSERT_EQ(KiShadowBoundsSet(bounds), 0u);
  SiContext *c = shadetest::context();
  // The step overwrites the module's whole light state, so the state is kept as a plain copy and
  // put back at the end. Otherwise the lists would be lost to the rest of the run.
  const SiLightState kept = c->light;
  EXPECT_EQ(ks_si_init_lights(c), 0u);
  KtFloat out[6];
  // With the bounds forgotten the getter answers 2 instead of 0, although they were set just
  // before.
  EXPECT_EQ(KiShadowBoundsGet(out), 2u);
  EXPECT_EQ(c->light.list, nullptr);
  EXPECT_EQ(c->light.default_list, nullptr);
  c->light = kept;
}

// Setting back what `KiLightListGet` answered (null while the default is in force)
// puts the default eye light back in force, not an empty list.
TEST_F(LightsTest, ARestoredLightListKeepsTheDefaultEyeLight) {
  define_eye();
  ASSERT_EQ(KiSystemUpdate(), 0u);
  KtShader *eye = state().default_light;
  ASSERT_NE(eye, nullptr);
  const KtShaderReference saved = KiLightListGet();
  ASSERT_EQ(saved, nullptr);
  KtShader *lamp = make_light("lamp", KtColour{1, 0, 0}, 1);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{lamp}));
  // Null is not an empty list here: it brings back the same eye light that was made before, not a
  // new one.
  ASSERT_EQ(KiLightListSet(saved), 0u);
  EXPECT_EQ(KiLightListGet(), nullptr);
  EXPECT_EQ(state().default_light, eye);
  EXPECT_EQ(state().count, 1u);
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{eye}));
  light_of(eye)->colour = KtColour{1, 1, 1};
  ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
  at_point(KtPoint{0, 0, 0}, &normal);
  ASSERT_EQ(KiShadingInitialiseLights(), 0u);
  EXPECT_EQ(samples(fallback()->list_a).size(), 1u) << "lit by the eye light";
  KiShadingTerminateLights();
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
}


TEST_F(LightsTest, ExtendedLightsServeTheClassesTheSourceContextAllows) {
  KtShader *panel = make_light("panel", KtColour{1, 1, 1}, 1);
  KtGenericLight *light = light_of(panel);
  ASSERT_EQ(KiLightListSet(hold(list_of({panel}))), 0u);
  ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
  KtLightGroup *g = fallback();
  struct Case {
    KtNat32 flags, context;
    // A pointer to member names the list that must hold the sample. Null matches none of the
    // three, so such a row expects all of them empty.
    KtLightSample *KtLightGroup::*list;  // null: left out
  } cases[] = {
      {0, 0, &KtLightGroup::list_a},
      {0, 3, &KtLightGroup::list_b},
      {0x80 | 0x200, 3, &KtLightGroup::list_c},
      {0x80, 3, nullptr},
      {0x400, 4, &KtLightGroup::list_a},
  };
  for (const Case &c : cases) {
    // The light's flags and the pushed source context together pick the list. In context 3 a light
    // without flags goes to list_b, 0x80 alone shuts it out, and 0x80 with 0x200 moves it to
    // list_c.
    light->flags = c.flags;
    ASSERT_EQ(KsLightSourceContextPush(c.context), 0u);
    at_point(KtPoint{0, 0, 0}, &normal);
    ASSERT_EQ(KiShadingInitialiseLightsFromLightGroup(g, KI_LIGHT_MASK_EXTENDED), 0u);
    // All three lists are looked at, so a sample in the wrong one fails as well as a missing one.
    for (auto list : {&KtLightGroup::list_a, &KtLightGroup::list_b, &KtLightGroup::list_c})
      EXPECT_EQ(samples(g->*list).size(), list == c.list ? 1u : 0u) << std::hex << c.flags << " in " << c.context;
    // Asking for extended lights marks the own-primitive kind as done too, even when the light was
    // left out. A later request for that kind at the same point would therefore light nothing
    // until the lights are terminated.
    EXPECT_EQ(g->done, KI_LIGHT_MASK_EXTENDED | KI_LIGHT_MASK_OWN_PRIMITIVE);
    KiShadingTerminateLights();
    // The loop empties the context stack, so the next row starts with its own entry alone.
    while (KsLightSourceContextPop()) {
    }
  }
  // The kind of lights whose geometry is the shaded primitive: an instance, shaded
  // itself or through a part of its expansion (whose ancestors hold it); a primitive
  // of its own is not lit by it.
  light->flags = 0;
  // Static because the method below is a lambda without captures, which is what converts to a
  // plain function pointer; it can reach a static but not a local.
  static KtPrim *owner;
  KtPrim *member = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  KtPrim *stranger = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  _pref *members = KiPrimitiveReferenceCreate(member);
  owner = KiPrimitiveCreateInstance(members);
  // The references are released without their primitive, which the instance goes on using.
  KiPrimitiveReferenceDestroy(members, 0);
  ASSERT_NE(owner, nullptr);
  // The expansion gives a part that is not the member itself, and the ancestors kept with it are
  // what ties the part back to the owner.
  _pref *parts = KiPrimitiveExpand(owner, nullptr, KI_EXPAND_FULL | KI_EXPAND_ANCESTORS);
  ASSERT_NE(parts, nullptr);
  KtPrim *part = static_cast<KtPrim *>(parts->datum);
  ASSERT_NE(part, member);
  auto owner_method = [](KtGenericLight *, void **primitive) -> KtStatus {
    *primitive = owner;
    return 0;
  };
  KiLightSetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(+owner_method));
  KtShaderGlobals *sg = KiShaderGetGlobals();
  const struct {
    KtPrim *shaded;
    size_t lit;
  } shaded[] = {{owner, 1}, {part, 1}, {stranger, 0}};
  for (const auto &p : shaded) {
    // The shaded primitive decides the result: the light names owner as its geometry, so owner and
    // its part find it and the unrelated polygon does not.
    sg->prim = p.shaded;
    ASSERT_EQ(KiShadingInitialiseLightsFromLightGroup(g, KI_LIGHT_MASK_OWN_PRIMITIVE), 0u);
    EXPECT_EQ(samples(g->list_a).size(), p.lit);
    KiShadingTerminateLights();
  }
  // The globals must not keep a pointer to a primitive that is destroyed below, and the expansion
  // is released before the instance it came from.
  sg->prim = nullptr;
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
  KiPrimitiveReferenceContract(parts);
  for (KtPrim *p : {owner, member, stranger}) KiPrimitiveDestroy(p);
}

KtStatus appearance(KtGenericLight *, const KtVector *, KtColour *out) {
  *out = KtColour{1, 2, 4};
  return 0;
}

TEST_F(LightsTest, RadianceOfTheExtendedLightsAlongADirection) {
  KtShader *panel = make_light("panel", KtColour{1, 1, 1}, 1);
  // The second panel cannot answer for a direction. It has to be passed over without an error and
  // without changing the sum.
  KtShader *dark = make_light("panel", KtColour{1, 1, 1}, 1);  // no appearance method
  KtGenericLight *light = light_of(panel);
  light->flags = 0x80;  // capability 0x10
  KiLightSetMethod(light, KI_LIGHT_METHOD_APPEARANCE, ki::as_func(appearance));
  ASSERT_EQ(KiLightListSet(hold(list_of({panel, dark}))), 0u);
  ASSERT_EQ(KiLightShadingBegin(0, nullptr), 0u);
  const KtVector up{0, 0, 1};
  // Mask 0 asks for nothing and accepts the light. With all set, the light needs each bit of the
  // mask, so 0x10 matches and 0x30 does not; without it one shared bit is enough, so 0x30 matches
  // and 0x20 does not.
  struct Case {
    KtBitfield mask;
    KtBoolean all;
    KtColour want;
  } cases[] = {
      {0, 0, KtColour{1, 2, 4}},         {0x10, 1, KtColour{1, 2, 4}}, {0x30, 1, KtColour{0, 0, 0}},
      {0x30, 0, KtColour{1, 2, 4}},      {0x20, 0, KtColour{0, 0, 0}},
  };
  for (const Case &c : cases) {
    KtColour out{9, 9, 9};
    EXPECT_EQ(KsShadingSampleExtendedLightRadiance(&up, c.mask, c.all, &out), 0u);
    EXPECT_EQ(out, c.want) << std::hex << c.mask << " all " << c.all;
  }
  _data half = ki::data_float(0.5f);
  // The scale is changed after shading has begun and still counts: (1, 2, 4) * 0.5 = (0.5, 1, 2).
  ASSERT_EQ(KiLightGroupSetArg(fallback(), 0, &half), 0u);
  KtColour out{};
  EXPECT_EQ(KsShadingSampleExtendedLightRadiance(&up, 0, 0, &out), 0u);
  EXPECT_EQ(out, (KtColour{0.5f, 1, 2})) << "scaled by the group";
  EXPECT_EQ(KsShadingSampleExtendedLightRadiance(nullptr, 0, 0, &out), 0x20000012u);
  EXPECT_EQ(KiLightShadingEnd(), 0u);
  // The list of extended lights exists between begin and end, so the sampling calls belong inside
  // that pair.
  EXPECT_EQ(state().extended, nullptr);
}

TEST_F(LightsTest, DestroyingTheModulesGroupListForgetsIt) {
  KtShader *lamp = make_light("lamp", KtColour{1, 1, 1}, 1);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  // Made directly and not through the fixture's helper, because this test hands the group over to
  // be destroyed with its list; a second owner would destroy it twice.
  KtLightGroup *g = KiLightGroupCreate();
  KtShaderReference members = list_of({lamp});
  KiLightGroupAddLights(g, members);
  KiShaderReferenceDestroy(members, 0);
  KtLightGroupReference list = KiLightGroupReferenceCreate(g);
  ASSERT_EQ(KiLightGroupListSet(list), 0u);
  ASSERT_NE(state().active, nullptr);
  // The flag 1 destroys the group as well. The module held both the list and an active ring that
  // named the group, so it has to drop the two at once or keep pointers to freed memory.
  EXPECT_EQ(KiLightGroupReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(KiLightGroupListGet(), nullptr);
  EXPECT_EQ(state().active, nullptr);
  // Re-sorting puts the light back into the default group.
  ASSERT_EQ(KiLightGroupListSet(nullptr), 0u);
  EXPECT_EQ(shaders_of(fallback()->positional), (std::vector<KtShader *>{lamp}));
}

TEST_F(LightsTest, LightingThePointOfTheGlobalsByOneLight) {
  KtShader *lamp = make_light("lamp", KtColour{1, 2, 3}, 1);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  // Only the address is used, to give the globals a primitive that the call has to clear.
  int prim;
  g->prim = &prim;
  const KtPoint p{4, 5, 6};
  EXPECT_EQ(KiShadingInitLightsShadingPoint(lamp, const_cast<KtPoint *>(&p), nullptr), 0u);
  EXPECT_EQ(g->prim, nullptr) << "no normal: no surface";
  EXPECT_EQ(g->xs, -1.0f);
  EXPECT_EQ(light_of(lamp)->context.point, p);
  KtBoolean lit = 0;
  KtFloat transmission = 0;
  KtColour colour{};
  // Reads the sample that the call above left in the light, so it has to follow a successful
  // lighting of the same light.
  EXPECT_EQ(KiLightGetIntensity(lamp, &lit, &transmission, &colour), 0u);
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(colour, (KtColour{1, 2, 3}));
  EXPECT_EQ(KiShadingInitLightsShadingPoint(nullptr, const_cast<KtPoint *>(&p), &normal), 0x20000012u);
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
}

TEST_F(LightsTest, WorkersLightTheirOwnAliasesWhileFarming) {
  KtShader *lamp = make_light("lamp", KtColour{1, 2, 3}, 1);
  ASSERT_EQ(KiLightListSet(hold(list_of({lamp}))), 0u);
  KtGenericLight *master = light_of(lamp);
  SiContext *m = shadetest::context();
  const KtFunc farming = m->is_farming;
  m->is_farming = ki::as_func(+[]() -> KtBoolean { return 1; });
  // Marks the master's sample. If a worker lit the master instead of its alias, this colour would
  // be gone at the end.
  master->context.embedded_sample.colour = KtColour{7, 7, 7};
  KtLightGroup *main_group = fallback();
  // The workers run one after the other, and each has to prepare and light an alias of its own.
  for (int worker = 0; worker < 2; ++worker) {
    EXPECT_EQ(shadetest::on_worker([&] {
                // This call prepares the worker's aliases, which is why the prerender count is 2
                // at the end. The point comes after it and the lights after the point.
                ASSERT_EQ(KiLightShadingThreadBegin(nullptr), 0u);
                KtPoint p{1, 1, 1};
                KiShadingInitialisePoint(&p, &normal);
                ASSERT_EQ(KiShadingInitialiseLights(), 0u);
                KtLightGroup *own = shadetest::context()->light.default_group;
                ASSERT_NE(own, main_group);
                const auto got = samples(own->list_a);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0]->context->light, KiLightAliasGetLight(lamp));
                EXPECT_NE(got[0]->context->light, master);
                EXPECT_EQ(got[0]->colour, (KtColour{1, 2, 3}));
                KiShadingTerminateLights();
                EXPECT_EQ(KiLightShadingThreadEnd(), 0u);
              }),
              0u);
  }
  EXPECT_EQ(master->context.embedded_sample.colour, (KtColour{7, 7, 7})) << "the master's sample is untouched";
  EXPECT_EQ(probe().prerenders, 2) << "each worker prepared its alias";
  m->is_farming = farming;
}

TEST_F(LightsTest, VisibleSamplesAreNotAvailable) {
  KtLightSample *list = KiLightSampleCreate();
  // The call sets list to null without destroying the sample, so a second pointer is kept to free
  // it.
  KtLightSample *keep = list;
  EXPECT_EQ(KiShadingGetVisibleSamples(&list), 0x20000102u);
  EXPECT_EQ(list, nullptr);
  KiLightSampleDestroy(keep);
}

}  // namespace

TEST_F(LightsTest, AnExtendedLightTheImageCannotListIsReported) {
  KtShader *panel = make_light("panel", KtColour{1, 1, 1}, 1);
  ASSERT_EQ(KiLightListSet(hold(list_of({panel}))), 0u);
  // Counts over both failure sites together. The expected total of 1 says that a single failure
  // point costs the light its place in the list, and that it is reported there.
  int lost = 0;
  for (const ki::fault::Site site : {ki::fault::Site::allocate, ki::fault::Site::free_list})
    ki::fault::each_failure(site, [&](std::uint64_t n) {
      const KtStatus s = KiLightShadingBegin(0, nullptr);
      // Other injected failures may leave the list intact, and those runs are not judged. The
      // status is checked when a failure was really injected and the extended light is missing.
      if (ki::fault::injected(site) > 0 && !state().extended) {
        EXPECT_EQ(s, 0x20000004u) << n;
        ++lost;
      }
      // Ends each run, also a failed one, so that the list checked in the next run cannot be left
      // over from this one.
      KiLightShadingEnd();
    });
  EXPECT_EQ(lost, 1);
}
