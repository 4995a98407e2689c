// Shader entities, render styles, foregrounds, backgrounds and view configs: their
// variables, run-time copies, copies, the view a config resolves and its fit action,
// and their archive elements.

#include <cmath>

#include "kigeom.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "ki_shader_instance.h"
#include "la_internal.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "sessions/sn_session.h"
#include "shading/sn_shent.h"
#include "archive_test.h"
#include "sn_test.h"
#include "shading_test.h"

namespace {

using namespace sntest;

// One row per entity kind that is built around a shader. A class's variable ids are its prefix
// with a local number, so the background's shader class is read as 0x1300000 | 0x0004 = 0x1300004.
struct KindCase {
  const char *label;
  _KtEntity *(*create)(const char *, void *);
  KtNat32 type;
  KtNat32 class_code;
  const char *shader;
  KtNat32 prefix;       // the class's own variable ids
  KtNat16 class_local;  // its local number of the shader class
};

// The prefix is the type number shifted left by 20 bits: 4 gives 0x400000, 18 (0x12) gives
// 0x1200000. The icon test further down picks rows 0 and 2 by position, so new rows belong at the
// end.
const KindCase kKinds[] = {
    {"shader", ks_sn_shader_create, 4, 0x50001, "plain", 0x400000, 0x0003},
    {"foreground", ks_sn_foreground_create, 18, 0x50006, "none", 0x1200000, 0x0004},
    {"background", ks_sn_background_create, 19, 0x50007, "none", 0x1300000, 0x0004},
};

class ShentTest : public ShadingTest {};

struct Pinhole {
  KtStatus status;
  KtPoint from, to;
  KtVector up;
  KtEnum projection;
  KtDouble size;
};

// Status and fields come back together from a zeroed struct, so a caller checks the status first
// and then compares the fields it cares about.
Pinhole pinhole_of(KtView view) {
  Pinhole p{};
  p.status = KiViewGetPinhole(view, &p.from, &p.to, &p.up, &p.projection, &p.size);
  return p;
}

TEST_F(ShentTest, ShaderHoldersKeepARunTimeCopyOfTheirOwn) {
  for (const KindCase &k : kKinds) {
    SCOPED_TRACE(k.label);
    _KtShader *master = KiShaderCreate(k.class_code, k.shader);
    ASSERT_NE(master, nullptr);
    _KtEntity *e = k.create("held", master);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(sn_type_of(e), k.type);
    // Looks into the held record directly, because reading the run-time variable would bring on
    // the update that makes the copy and the null could not be seen.
    EXPECT_EQ(held(e)->run_time, nullptr) << "no copy before the first update";
    EXPECT_EQ(get(e, k.prefix | k.class_local).value.bits, k.class_code);
    EXPECT_EQ(get(e, 0x47).value.bits, k.class_code);
    EXPECT_EQ(get(e, 0x8045).value.nat32, ks_sn_shader_get_index(master));
    void *run_time = get(e, 0x41).value.ptr;  // read after the update the read brings
    ASSERT_NE(run_time, nullptr);
    EXPECT_NE(run_time, master);
    EXPECT_EQ(get(e, k.prefix | 0x0001).value.ptr, run_time);
    get(e, 0x4F, 2);          // no group variable
    get(e, k.prefix | 0x77, 2);

    // The source already has a run-time copy at this point, so the null checked next shows that
    // the entity copy starts without one and does not take over the source's pointer.
    _KtEntity *copy = KiEntityCopy(e, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(held(copy)->run_time, nullptr);
    // Destroying the source first is what gives the next read its meaning: the update of the copy
    // then has to work from a shader that the copy itself owns.
    EXPECT_EQ(KiEntityDestroy(e), 0u);
    void *copied = get(copy, 0x41).value.ptr;
    ASSERT_NE(copied, nullptr) << "the copy's own shader survives its source";
    EXPECT_STREQ(ks_sn_shader_get_type(copied, nullptr), k.shader);
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
  }
}

// Each row pairs a variable with a value of a type it does not take, for example a float for the
// shader index, which is read elsewhere as a nat32. A refused write has to leave the entity as it
// was.
TEST_F(ShentTest, WrongTypesAreRefused) {
  _KtEntity *e = ks_sn_shader_create("s", KiShaderCreate(0x50001, "plain"));
  ASSERT_NE(e, nullptr);
  const struct {
    KtNat32 id;
    _data value;
  } cases[] = {
      {0x8045, ki::data_float(1)},
      {0x8046, ki::data_nat32(0x100)},
      {0x8040, ki::data_bool(1)},
  };
  for (const auto &c : cases) {
    // The setter takes a pointer to a value it could change, and the table is const, so each row's
    // value is copied first.
    _data v = c.value;
    EXPECT_EQ(KiEntitySetVariable(e, c.id, &v), kSnBad) << std::hex << c.id;
  }
  EXPECT_EQ(get(e, 0x8046).value.bits, 0u) << "no snapshot taken";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(ShentTest, APurgedShaderEntityMakesANewCopyOnItsNextUpdate) {
  _KtEntity *e = ks_sn_shader_create("s", KiShaderCreate(0x50001, "plain"));
  ASSERT_NE(e, nullptr);
  EXPECT_NE(get(e, 0x41).value.ptr, nullptr);
  EXPECT_EQ(KiEntityPurge(e, 0), 0u);
  EXPECT_EQ(held(e)->run_time, nullptr);
  // Only a non-null pointer is asked for. Comparing it with the address from before the purge
  // would prove nothing, as the allocator may hand out the same block again.
  EXPECT_NE(get(e, 0x41).value.ptr, nullptr);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(ShentTest, RenderStylesServeTheMethodsOfTheirUpdateMode) {
  _KtEntity *style = ks_sn_render_style_create("style", KiShaderCreate(0x8C0001, "test style"));
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(sn_type_of(style), 17u);
  EXPECT_EQ(get(style, 0x4F).value.bits, 117u);
  EXPECT_EQ(get(style, 0x1100007).value.bits, 117u);
  EXPECT_EQ(get(style, 0x1108005).value.bits, 0u);
  // Of the eight bits offered only those the style can serve are kept: 0xFF comes back as 0x19,
  // that is 0x10 | 0x08 | 0x01.
  _data all = ki::data_bits(0xFF);
  EXPECT_EQ(KiEntitySetVariable(style, 0x1108005, &all), 0u);
  EXPECT_EQ(get(style, 0x1108005).value.bits, 0x19u);
  // Offering 0xFF once more counts as no change although the stored value is 0x19, so the
  // comparison has to be made with the reduced value and not with the one passed in.
  EXPECT_EQ(set_slot(style, 0x1108005, all), kSnNothingChanged);
  EXPECT_EQ(KiEntityDestroy(style), 0u);
}

TEST_F(ShentTest, AnIconSetByTheUserIsTheUsers) {
  _KtEntity *bg = ks_sn_background_create("bg", KiShaderCreate(0x50007, "none"));
  ASSERT_NE(bg, nullptr);
  EXPECT_EQ(get(bg, 0x8040).value.ptr, nullptr);  // no icons made here
  // The state says "made" even though the icon is null, so this state alone does not promise that
  // there is an image.
  EXPECT_EQ(held(bg)->icon_state, kSnIconMade);
  KtImage *icon = KiImageCreate();
  ASSERT_NE(icon, nullptr);
  _data v = ki::data_ptr(icon);
  // Setting the icon hands the image over to the entity. The test never destroys it, and the state
  // moves from made to user.
  EXPECT_EQ(KiEntitySetVariable(bg, 0x8040, &v), 0u);
  EXPECT_EQ(get(bg, 0x8040).value.ptr, icon);
  EXPECT_EQ(held(bg)->icon_state, kSnIconUser);
  EXPECT_EQ(KiEntityDestroy(bg), 0u);  // the icon goes with it
}

/* ---- view configs ---------------------------------------------------------------------------------------- */

KtView pinhole(KtPoint from, KtPoint to) {
  KtView v = KiViewCreate();
  KtVector up{0, 0, 1};
  // Projection 2 with a size of 60 is a perspective view of 60 degrees, which the orthographic
  // test below relies on. Up is +z, so the eye and the target should not lie on one vertical line.
  if (v) KiViewSetPinhole(v, &from, &to, &up, 2, 60.0);
  return v;
}

TEST_F(ShentTest, AFrozenCodeResolvesOnceAndReadsBackAsThePrivateCopy) {
  KtView current = KiViewGet();
  // The second argument is either a view or a small code cast to a pointer. Here it is 0x12 = 0x10
  // | 2: source 2, the view module's current view, with 0x10 asking for it to be frozen.
  _KtEntity *config = ks_sn_view_create("$View", reinterpret_cast<void *>(uintptr_t{0x12}));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(sn_type_of(config), 23u);
  // By now the code has been resolved, so the config no longer answers 0x12 (18) but 24, the code
  // that stands for its private copy.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(get(config, 0x1708007).value.ptr), 24u);
  auto *in_use = static_cast<KtView>(get(config, 0x1700008).value.ptr);
  ASSERT_NE(in_use, nullptr);
  EXPECT_NE(in_use, current) << "a copy";
  KtNat32 bits = 0;
  ASSERT_EQ(KiViewEvaluate(current), 0u);
  ASSERT_EQ(KiViewEvaluate(in_use), 0u);
  EXPECT_EQ(KiViewCompare(in_use, current, KI_VIEW_CMP_FROM, &bits), 0u);
  // The status above only tells that the comparison ran. The differences are reported in the bits,
  // and zero means that the eye positions agree.
  EXPECT_EQ(bits, 0u) << "the same eye";
  // A later change of the source does not reach the frozen copy.
  KtPoint from{9, 9, 9}, to{0, 0, 0};
  KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(current, &from, &to, &up, 2, 60.0), 0u);
  // The same address again shows that the config did not resolve a second time, even though its
  // former source now looks from (9, 9, 9).
  EXPECT_EQ(get(config, 0x1700008).value.ptr, in_use);
  EXPECT_EQ(get(config, 0x47).value.bits, 0x8C0001u);
  EXPECT_EQ(get(config, 0x4F).value.bits, 123u);
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

TEST_F(ShentTest, ATrackingCodeCopiesItsSourceOnlyAfterItChanges) {
  // Source 2, the view module's current view, tracked.
  _KtEntity *config = ks_sn_view_create("$View", reinterpret_cast<void *>(uintptr_t{0xA}));
  // The code 0xA is 0x8 | 2, where 0x8 stands for tracking and 2 for the source.
  ASSERT_NE(config, nullptr);
  KiEntityUpdate(config, 0);
  void *first = get(config, 0x1700008).value.ptr;
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, KiViewGet());
  // A forced update still compares the source with what was last copied, so forcing alone does not
  // replace the view in use.
  KiEntityUpdate(config, KI_ENTITY_UPDATE_FORCE);
  EXPECT_EQ(get(config, 0x1700008).value.ptr, first) << "unchanged source: the same copy";
  KtPoint from{4, 5, 6}, to{0, 0, 0};
  KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, 2, 60.0), 0u);
  // Reading the view is enough to notice the change; no explicit update is needed. The config now
  // answers with another view object, so a pointer kept from an earlier read must not be followed
  // after the source changes. Here the first one is only compared by address.
  void *second = get(config, 0x1700008).value.ptr;
  EXPECT_NE(second, first);
  KtPoint got{}, target{};
  KtEnum projection = 0;
  KtDouble size = 0;
  ASSERT_EQ(KiViewGetPinhole(static_cast<KtView>(second), &got, &target, &up, &projection, &size), 0u);
  // The new copy has to hold the changed eye at x = 4; a different address alone would not show
  // that the contents were taken over.
  EXPECT_FLOAT_EQ(got.x, 4);
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

// Code 0 follows the view of the current session: the one it uses, else its own copy
// of the default view; without a session a copy of the default view stands in.
TEST_F(ShentTest, CodeZeroFollowsTheViewOfTheCurrentSession) {
  _KtEntity *session = ks_sn_session_create("S", nullptr);
  ASSERT_NE(session, nullptr);
  // The session has to be the current one before the configs are read, since code 0 looks it up
  // when the view is resolved and not when the config is created.
  ASSERT_EQ(ks_sn_session_set(session), 0u);
  KtView used = pinhole({0, -7, 0}, {0, 0, 0});
  _data view = ki::data_ptr(used);
  // From here the session answers for the view. The test keeps the pointer only to compare
  // addresses and does not destroy it.
  ASSERT_EQ(KiEntitySetVariable(session, 0xC0800D, &view), 0u);
  // A null second argument is code 0, with neither the tracking nor the frozen bit.
  _KtEntity *follows = ks_sn_view_create("$View", nullptr);
  ASSERT_NE(follows, nullptr);
  EXPECT_EQ(get(follows, 0x1700008).value.ptr, used) << "the session's view itself";
  // Tracked, it takes a copy.
  _KtEntity *tracks = ks_sn_view_create("$View", reinterpret_cast<void *>(uintptr_t{0x8}));
  ASSERT_NE(tracks, nullptr);
  auto *copy = static_cast<KtView>(get(tracks, 0x1700008).value.ptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, used);
  // The eye at y = -7 is that of the session's view, which tells this copy apart from a copy of
  // the default view.
  EXPECT_EQ(pinhole_of(copy).from.y, -7.0f);
  EXPECT_EQ(KiEntityDestroy(tracks), 0u);
  // Without a current session the default view is copied.
  ASSERT_EQ(ks_sn_session_set(nullptr), 0u);
  // The same config that answered with the session's own view is read again. It must drop that
  // pointer and find a new view, because the session it followed is no longer current.
  void *alone = get(follows, 0x1700008).value.ptr;
  EXPECT_NE(alone, nullptr);
  EXPECT_NE(alone, used);
  EXPECT_EQ(KiEntityDestroy(follows), 0u);
  // The session goes after both configs, so the view they followed is still there while they are
  // taken down.
  EXPECT_EQ(KiEntityDestroy(session), 0u);
}

// The fit action of a view config records its flags and bounds in the journal when
// asked; its debug output is its descriptor's; its element keeps what no reader takes.
TEST_F(ShentTest, AViewConfigJournalsItsFitPrintsItsDescriptorAndKeepsForeignElements) {
  // A real view is passed here in place of a code, and the config uses it as its source.
  _KtEntity *config = ks_sn_view_create("$View", pinhole({0, -5, 0}, {0, 0, 0}));
  ASSERT_NE(config, nullptr);
  const KtFloat bounds[6] = {-1, 1, -2, 2, -3, 3};
  std::string journal;
  {
    // The block ends the journal capture before the recorder further down starts to collect the
    // debug output, so the two texts are kept apart.
    JournalCapture capture;
    // The action is taken from the class's callback table and called with the journal and query
    // bits set in the variable id, so the id it receives is exactly the one built here.
    auto action = reinterpret_cast<KtEntityActionFunc>(config->item->entity_class->callbacks[KI_ENTITY_CB_ACTION]);
    ASSERT_NE(action, nullptr);
    // The words stand in the order of the action's arguments: the flags, then the address of the
    // six bounds. The journal is expected to print both, the flags as 0x00030000 and the bounds by
    // value.
    KtEntityWord args[4] = {0x30000, reinterpret_cast<KtEntityWord>(bounds), 0, 0};
    journal = capture.record("KiEntityAction", [&] {
      EXPECT_EQ(action(config, config->item->data, 0x1708001u | KI_ENTITY_VAR_JOURNAL | KI_ENTITY_VAR_QUERY, args), 0u);
    });
  }
  EXPECT_NE(journal.find("KiEntityAction 0x00030000 [ -1 1 -2 2 -3 3 ]"), std::string::npos) << journal;
  Recorder rec;
  EXPECT_EQ(KiEntityDebug(config, 0x200), 0u);
  std::string text;
  // The notes are joined before the search, so the check does not depend on how the output is
  // split into notes.
  for (const Note &n : rec.notes) text += n.text;
  EXPECT_NE(text.find("N-Children: 0\n"), std::string::npos) << text;
  // Both sets of elements have to be declared before anything is written or read, because the
  // foreign child used below is one of them.
  ASSERT_EQ(declare_archive_elements(), 0u);
  ASSERT_EQ(declare_leaf_element(), 0u);
  const std::string xml = xml_with_foreign_child(config, "ViewEntity", "View");
  ASSERT_FALSE(xml.empty());
  std::vector<_KtEntity *> back = archive_read_entities(archive_source(xml, true));
  ASSERT_EQ(back.size(), 1u) << xml;
  KcDataSource *again = archive_write_as(back, true);
  ASSERT_NE(again, nullptr);
  const std::string rewritten = archive_bytes(again);
  const size_t kept = rewritten.find("<LeafData>");
  EXPECT_NE(kept, std::string::npos) << rewritten;
  // The kept element has to stand before the closing tag, so it was written back inside the
  // config's own element and not after it.
  EXPECT_LT(kept, rewritten.find("</ViewEntity>"));
  KsKSADestroyDataSource(again);
  for (_KtEntity *x : back) KiEntityDestroy(x);  // ASan: the kept elements go with the config
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

TEST_F(ShentTest, ACodeWithoutSourceUsesACopyOfTheDefaultView) {
  // None of these codes names a usable source. The last, 0xD, is 5 with the tracking bit 0x8, so
  // the fallback is covered for a tracking config as well.
  for (uintptr_t code : {uintptr_t{4}, uintptr_t{7}, uintptr_t{0xD}}) {
    _KtEntity *config = ks_sn_view_create("$View", reinterpret_cast<void *>(code));
    ASSERT_NE(config, nullptr) << code;
    void *in_use = get(config, 0x1700008).value.ptr;
    EXPECT_NE(in_use, nullptr) << code;
    // The fallback must not hand out the view module's current view itself, or changes made
    // through the config would reach everything else that uses that view.
    EXPECT_NE(in_use, KiViewGet()) << code;
    EXPECT_EQ(KiEntityDestroy(config), 0u);
  }
}

TEST_F(ShentTest, ViewFlagsAnswerNothingChangedForTheSameValue) {
  _KtEntity *config = ks_sn_view_create("$View", pinhole({0, -5, 0}, {0, 0, 0}));
  ASSERT_NE(config, nullptr);
  const _data auto_fit = ki::data_bits(0x1);
  // The first call changes the flags from 0 to 1 and answers 0. The second finds the same value
  // and answers that nothing changed.
  EXPECT_EQ(set_slot(config, 0x1708001, auto_fit), 0u);
  EXPECT_EQ(set_slot(config, 0x1708001, auto_fit), kSnNothingChanged);
  EXPECT_EQ(get(config, 0x1708001).value.bits, 0x1u);
  // A near distance given fixes the near clipping.
  _data near_clip = ki::data_double(0.25);
  EXPECT_EQ(KiEntitySetVariable(config, 0x1708009, &near_clip), 0u);
  // Setting the distance adds the flag 0x20 to the 0x1 already there, giving 0x21.
  EXPECT_EQ(get(config, 0x1708001).value.bits, 0x21u);
  EXPECT_DOUBLE_EQ(get(config, 0x1708009).value.dbl, 0.25);
  // The near distance variable takes two types: a double fixes the distance, and a false bool
  // lifts it again. Only 0x20 is cleared, so the automatic fit flag 0x1 remains.
  _data off = ki::data_bool(0);
  EXPECT_EQ(KiEntitySetVariable(config, 0x1708009, &off), 0u);
  EXPECT_EQ(get(config, 0x1708001).value.bits, 0x1u);
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

TEST_F(ShentTest, BoundsBehindAPerspectiveEyeClipFromZeroToAThousand) {
  _KtEntity *config = ks_sn_view_create("$View", pinhole({0, 0, 0}, {0, 1, 0}));
  ASSERT_NE(config, nullptr);
  const KtFloat behind[6] = {-1, 1, -10, -8, -1, 1};  // x, y, z ranges; the eye looks along +y
  EXPECT_EQ(KiEntityAction(config, 0x1708001, KtNat32{0x20000}, behind), 0u);
  auto *view = static_cast<KtView>(get(config, 0x1700008).value.ptr);
  // Both start at -1, which neither expected value equals, so a getter that left them alone could
  // not pass as success.
  KtDouble near_distance = -1, far_distance = -1;
  ASSERT_EQ(KiViewGetClipping(view, &near_distance, &far_distance), 0u);
  // All of the box lies at y from -10 to -8, behind an eye at the origin that looks towards +y, so
  // no clipping range can be taken from it and 0 to 1000 is used.
  EXPECT_DOUBLE_EQ(near_distance, 0.0);
  EXPECT_DOUBLE_EQ(far_distance, 1000.0);
  // The same again changes nothing.
  auto action = sn_slot<KtEntityActionFunc>(config->item->entity_class, KI_ENTITY_CB_ACTION);
  EXPECT_EQ(action(config, config->item->data, 0x1708001, words({0x20000, uintptr_t(behind)}).data()),
            kSnNothingChanged);
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

// The projection is changed as the view module changes it: the orthographic window
// shows about what the 60 degree view showed at its target, 5 away (5.8 across), not
// a window as wide as the angle's number.
TEST_F(ShentTest, TheProjectionFollowsTheOrthographicFlag) {
  _KtEntity *config = ks_sn_view_create("$View", pinhole({0, -5, 0}, {0, 0, 0}));
  ASSERT_NE(config, nullptr);
  KtBounds scene = {-1, 1, -1, 1, -1, 1};  // the update makes the scene's bounds current
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  // With the add flag the given bit is joined to the flags already set; without it the value would
  // replace them.
  _data ortho = ki::data_bits(KI_ENTITY_ADD_FLAGS | 0x4);
  EXPECT_EQ(KiEntitySetVariable(config, 0x1708001, &ortho), 0u);
  // No bounds are given, so the action has only the scene's bounds, set above, to go by.
  EXPECT_EQ(KiEntityAction(config, 0x1708001, KtNat32{0x100000}, nullptr), 0u);
  auto *view = static_cast<KtView>(get(config, 0x1700008).value.ptr);
  const Pinhole p = pinhole_of(view);
  ASSERT_EQ(p.status, 0u);
  EXPECT_EQ(p.projection, 1u);
  // At a distance of 5 a 60 degree view spans 2 * 5 * tan(30 degrees), about 5.77. The limits 2
  // and 12 leave room around that and still reject a window 60 wide.
  EXPECT_GT(p.size, 2.0);
  EXPECT_LT(p.size, 12.0);
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

// A fit asked for by the action's flag or pending from the view flags aims the view at
// the centre of the bounds given, from where it looked.
TEST_F(ShentTest, TheFitActionFitsTheViewToTheGivenBounds) {
  // The two rows reach the same fit by different ways. In the first the action's flag 0x10000 asks
  // for it; in the second the view flags carry the automatic fit bit 0x1 as well, and the action
  // only brings the bounds with 0x20000.
  struct Case {
    const char *label;
    KtNat32 view_flags;
    KtNat32 action_flags;
  };
  const Case cases[] = {
      {"asked for", 0x2, 0x10000},
      {"pending", 0x3, 0x20000},
  };
  // Ranges in the order x, y, z. The centre is ((4 + 6) / 2, 0, 0) = (5, 0, 0), away from the old
  // target, so a view that was not moved fails the check on x.
  const KtFloat box[6] = {4, 6, -1, 1, -1, 1};
  for (const Case &c : cases) {
    _KtEntity *config = ks_sn_view_create("$View", pinhole({0, -5, 0}, {0, 0, 0}));
    ASSERT_NE(config, nullptr) << c.label;
    _data flags = ki::data_bits(c.view_flags);
    ASSERT_EQ(KiEntitySetVariable(config, 0x1708001, &flags), 0u) << c.label;
    EXPECT_EQ(KiEntityAction(config, 0x1708001, c.action_flags, box), 0u) << c.label;
    auto *view = static_cast<KtView>(get(config, 0x1700008).value.ptr);
    const Pinhole p = pinhole_of(view);
    ASSERT_EQ(p.status, 0u) << c.label;
    EXPECT_NEAR(p.to.x, 5.0, 1e-4) << c.label;
    EXPECT_NEAR(p.to.y, 0.0, 1e-4) << c.label;
    EXPECT_NEAR(p.to.z, 0.0, 1e-4) << c.label;
    // The eye backs off along its old direction, past the box.
    EXPECT_NEAR(p.from.x, 5.0, 1e-4) << c.label;
    // The eye keeps looking along +y, so it must end in front of the nearest face of the box,
    // which lies at y = -1.
    EXPECT_LT(p.from.y, -1.0) << c.label;
    EXPECT_EQ(KiEntityDestroy(config), 0u) << c.label;
  }
}

// Bounds of no size cannot be fitted: the failure comes back and the view stays.
TEST_F(ShentTest, AFitThatFailsIsReturnedAndLeavesTheView) {
  _KtEntity *config = ks_sn_view_create("$View", pinhole({0, -5, 0}, {0, 0, 0}));
  ASSERT_NE(config, nullptr);
  _data flags = ki::data_bits(0x2);
  ASSERT_EQ(KiEntitySetVariable(config, 0x1708001, &flags), 0u);
  // Minimum and maximum are the same on each axis, which makes the box a single point at (1, 1,
  // 1).
  const KtFloat point[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_TRUE(KI_FAILED(KiEntityAction(config, 0x1708001, KtNat32{0x10000}, point)));
  auto *view = static_cast<KtView>(get(config, 0x1700008).value.ptr);
  const Pinhole p = pinhole_of(view);
  ASSERT_EQ(p.status, 0u);
  // Eye and target are both checked, because a fit that gave up halfway could already have moved
  // the target to x = 1.
  EXPECT_FLOAT_EQ(p.from.y, -5.0f);
  EXPECT_FLOAT_EQ(p.to.x, 0.0f);
  EXPECT_EQ(KiEntityDestroy(config), 0u);
}

/* ---- archives ---------------------------------------------------------------------------------------------- */

TEST_F(ShentTest, ShaderHoldersRoundTripThroughArchives) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  for (const KindCase &k : kKinds) {
    SCOPED_TRACE(k.label);
    _KtEntity *e = k.create("held", KiShaderCreate(k.class_code, k.shader));
    ASSERT_NE(e, nullptr);
    std::vector<_KtEntity *> back = round_trip({e});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(sn_type_of(back[0]), k.type);
    // The shader is found again by its table index, so the entity read back has to report the same
    // index as the one written.
    EXPECT_EQ(get(back[0], 0x8045).value.nat32, get(e, 0x8045).value.nat32);
    EXPECT_NE(get(back[0], 0x41).value.ptr, nullptr);
    // No icon was written, so the record read back stays in the made state. It turns to "read"
    // only when the element brings an icon.
    EXPECT_EQ(held(back[0])->icon_state, kSnIconMade);
    for (_KtEntity *x : back) KiEntityDestroy(x);
    KiEntityDestroy(e);
  }
  _KtEntity *style = ks_sn_render_style_create("style", KiShaderCreate(0x8C0001, "test style"));
  // The value has to lie within the modes the style can serve (0x19), otherwise it would be
  // reduced before it ever reached the archive.
  _data mode = ki::data_bits(0x10);
  ASSERT_EQ(KiEntitySetVariable(style, 0x1108005, &mode), 0u);
  std::vector<_KtEntity *> back = round_trip({style});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(get(back[0], 0x1108005).value.bits, 0x10u);
  for (_KtEntity *x : back) KiEntityDestroy(x);
  KiEntityDestroy(style);
}

// A shader entity's element carries its icon whatever made it; a background's made icon
// stays out while the saved icon kinds are the user's and the archive's only.
TEST_F(ShentTest, AShaderEntitysIconGoesToTheArchiveWhateverMadeIt) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  struct Case {
    const char *label;
    const KindCase *kind;
    KtNat32 icon_state;
    bool written;
  };
  const Case cases[] = {
      {"shader, made", &kKinds[0], kSnIconMade, true},
      {"shader, user", &kKinds[0], kSnIconUser, true},
      {"background, made", &kKinds[2], kSnIconMade, false},
      {"background, read", &kKinds[2], kSnIconRead, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    _KtEntity *e = c.kind->create("held", KiShaderCreate(c.kind->class_code, c.kind->shader));
    ASSERT_NE(e, nullptr);
    // Icon and state are written straight into the record. Setting the icon through its variable
    // would mark it as the user's, and the rows for made and read icons could not be set up.
    held(e)->icon = KiImageCreate();
    ASSERT_NE(held(e)->icon, nullptr);
    held(e)->icon_state = c.icon_state;
    std::vector<_KtEntity *> back = round_trip({e});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(held(back[0])->icon != nullptr, c.written);
    if (c.written) {
      // The state saved is not the state restored: an icon that comes from an archive is marked as
      // read, whether it was made or set by the user before.
      EXPECT_EQ(held(back[0])->icon_state, kSnIconRead);
    }
    for (_KtEntity *x : back) KiEntityDestroy(x);
    KiEntityDestroy(e);
  }
}

// A render style's children are the entities its shader's arguments hold; its debug
// output is its descriptor's.
TEST_F(ShentTest, ARenderStyleListsAndPrintsTheEntitiesItsShaderHolds) {
  _KtEntity *style = ks_sn_render_style_create("style", KiShaderCreate(0x8C0001, "test style"));
  ASSERT_NE(style, nullptr);
  _KtEntity *part = KiEntityCreateDirectory("part", KI_MASK_ALL);
  ASSERT_NE(part, nullptr);
  // The entity is put in as a shader argument and not added as a child, so the child list checked
  // below has to be gathered from the descriptor.
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(held(style)->desc, 1, part), 0u);
  KtEntityRef *children = nullptr;
  EXPECT_EQ(KiEntityGetChildren(style, KI_MASK_ALL, 0, &children), 1);
  ASSERT_NE(children, nullptr);
  EXPECT_EQ(children->entity, part);
  // The list belongs to the caller and is released here. This lets go of the references only; the
  // entity itself is still held by the style.
  ks_sn_entity_ref_destroy(children);
  Recorder rec;
  EXPECT_EQ(KiEntityDebug(style, 0x200), 0u);
  std::string text;
  for (const Note &n : rec.notes) text += n.text;
  EXPECT_NE(text.find("N-Children: 1\n"), std::string::npos) << text;
  // The test never destroys the part itself. Its only holder is the style's descriptor, so it has
  // to go when the style does.
  EXPECT_EQ(KiEntityDestroy(style), 0u);
  EXPECT_TRUE(sn_destroyed(part)) << "the style's child goes with it";
}

// A RenderStyleEntity keeps the elements no reader takes and writes them back.
TEST_F(ShentTest, ARenderStyleKeepsTheElementsNoReaderTakes) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  ASSERT_EQ(declare_leaf_element(), 0u);
  _KtEntity *style = ks_sn_render_style_create("style", KiShaderCreate(0x8C0001, "test style"));
  ASSERT_NE(style, nullptr);
  const std::string text = xml_with_foreign_child(style, "RenderStyleEntity", "ShaderDesc");
  // The style can go here because the text is a string of its own, and what is read back below
  // depends on nothing but that text.
  KiEntityDestroy(style);
  ASSERT_FALSE(text.empty());
  std::vector<_KtEntity *> back = archive_read_entities(archive_source(text, true));
  ASSERT_EQ(back.size(), 1u) << text;
  EXPECT_NE(held(back[0])->unknown, nullptr);
  KcDataSource *again = archive_write_as(back, true);
  ASSERT_NE(again, nullptr);
  // The whole text has to match, so the kept element must return to the same place and nothing
  // else in the output may differ.
  EXPECT_EQ(archive_bytes(again), text);
  KsKSADestroyDataSource(again);
  for (_KtEntity *x : back) KiEntityDestroy(x);  // ASan: the kept elements go with the style
}

// The built-in backgrounds are table shaders like the others: made or read back from an
// archive, each one keeps its table index (the session view wraps "graduated" by it),
// its update succeeds and its run-time copy has the colours set.
TEST_F(ShentTest, TheBuiltInBackgroundsUpdateInTheirColoursMadeAndReadBack) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  struct Case {
    const char *shader;
    KtNat32 index;
    std::vector<std::pair<const char *, KtColour>> colours;
  };
  // The numbers are positions in the shader table. An entry inserted ahead of one of these
  // backgrounds would shift its index and fail here.
  const Case cases[] = {
      {"plain", 62, {{"colour", {0.2f, 0.4f, 0.6f}}}},
      {"graduated", 81, {{"top colour", {0.1f, 0.2f, 0.3f}}, {"bottom colour", {0.7f, 0.8f, 0.9f}}}},
      {"graduated three colour",
       67,
       {{"top colour", {0.1f, 0.2f, 0.3f}}, {"middle colour", {0.4f, 0.5f, 0.6f}}, {"bottom colour", {0.7f, 0.8f, 0.9f}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shader);
    _KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, c.shader);
    ASSERT_NE(shader, nullptr);
    for (const auto &[name, value] : c.colours) {
      _data colour = ki::data_none();
      colour.type = KI_TYPE_COLOUR;
      colour.value.colour = value;
      ASSERT_EQ(KiShaderSetArg(shader, name, &colour), 0u) << name;
    }
    // The entity takes the shader over, colours included. From here on the colours are read from
    // the run-time copy, not from this shader.
    _KtEntity *e = ks_sn_background_create("sky", shader);
    ASSERT_NE(e, nullptr);
    std::vector<_KtEntity *> back = round_trip({e});
    ASSERT_EQ(back.size(), 1u);
    // The same checks run on both entities, so a failure on the second alone points to the archive
    // and not to the update.
    for (_KtEntity *x : {e, back[0]}) {
      SCOPED_TRACE(x == e ? "made" : "read back");
      _data index = ki::data_none();
      ASSERT_EQ(ks_sn_entity_get_variable(x, 0x8045u, &index), 0u);
      EXPECT_EQ(index.value.nat32, c.index);
      KtStatus st = 0;
      EXPECT_EQ(update(x, &st), 4);
      EXPECT_EQ(st, 0u);
      auto *run_time = static_cast<_KtShader *>(held(x)->run_time);
      ASSERT_NE(run_time, nullptr);
      for (const auto &[name, value] : c.colours) {
        _data got = ki::data_none();
        ASSERT_EQ(KiShaderGetArg(run_time, name, &got), 0u) << name;
        EXPECT_FLOAT_EQ(got.value.colour.r, value.r) << name;
        EXPECT_FLOAT_EQ(got.value.colour.g, value.g) << name;
        EXPECT_FLOAT_EQ(got.value.colour.b, value.b) << name;
      }
    }
    for (_KtEntity *x : back) KiEntityDestroy(x);
    KiEntityDestroy(e);
  }
}

TEST_F(ShentTest, ViewConfigsRoundTripTheirViewOrCode) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *own = ks_sn_view_create("own", pinhole({3, 2, 1}, {0, 0, 0}));
  // Code 2 without the tracking or frozen bit stays a code. It is expected back as 2, not as 24
  // like a frozen one.
  _KtEntity *coded = ks_sn_view_create("coded", reinterpret_cast<void *>(uintptr_t{2}));
  ASSERT_NE(own, nullptr);
  ASSERT_NE(coded, nullptr);
  _data flags = ki::data_bits(0x2);
  ASSERT_EQ(KiEntitySetVariable(coded, 0x1708001, &flags), 0u);
  std::vector<_KtEntity *> back = round_trip({own, coded});
  ASSERT_EQ(back.size(), 2u);
  auto *view = static_cast<KtView>(get(back[0], 0x1708007).value.ptr);
  // Values up to 24 are codes and not addresses. The test has to stop here if one comes back,
  // since the comparison below would follow it as a pointer.
  ASSERT_GT(reinterpret_cast<uintptr_t>(view), 24u);
  KtNat32 bits = 0;
  EXPECT_EQ(KiViewCompare(view, static_cast<KtView>(get(own, 0x1708007).value.ptr), KI_VIEW_CMP_FROM, &bits), 0u);
  EXPECT_EQ(bits, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(get(back[1], 0x1708007).value.ptr), 2u);
  EXPECT_EQ(get(back[1], 0x1708001).value.bits, 0x2u);
  for (_KtEntity *x : back) KiEntityDestroy(x);
  KiEntityDestroy(own);
  KiEntityDestroy(coded);
}

}  // namespace

namespace {

// Every allocation of a creation failing in turn: no entity or a whole one, and
// nothing left behind (the sanitizers see leaks and double frees).
TEST_F(ShentTest, CreationsSurviveEachFailingAllocation) {
  // The lambdas capture nothing, so they convert to plain function pointers. Each one has to clean
  // up after itself when a step returns null, or the sanitizers would report a leak of the test's
  // own making.
  const struct {
    const char *label;
    _KtEntity *(*make)();
  } cases[] = {
      {"shader", [] {
         _KtShader *s = KiShaderCreate(0x50001, "plain");
         _KtEntity *e = s ? ks_sn_shader_create("s", s) : nullptr;
         // The entity takes over the shader only when its creation succeeds. After a null the
         // shader still belongs to the caller and has to be destroyed here.
         if (s && !e) KiShaderDestroy(s);
         return e;
       }},
      {"background", [] {
         _KtShader *s = KiShaderCreate(0x50007, "none");
         _KtEntity *e = s ? ks_sn_background_create("b", s) : nullptr;
         if (s && !e) KiShaderDestroy(s);
         return e;
       }},
      {"material", [] { return ks_sn_material_create("m", nullptr); }},
      {"view config", [] { return ks_sn_view_create("v", reinterpret_cast<void *>(uintptr_t{0x12})); }},
      {"copy of a material", [] {
         _KtEntity *m = ks_sn_material_create("m", nullptr);
         _KtEntity *c = m ? KiEntityCopy(m, nullptr) : nullptr;
         // The source is destroyed whether or not the copy worked, and the copy is then used
         // without it.
         if (m) KiEntityDestroy(m);
         return c;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      if (_KtEntity *e = c.make()) {
        // The update is part of the sweep because the run-time copy is made there and not at
        // creation, so its allocations get their turn to fail too.
        KiEntityUpdate(e, 0);
        KiEntityDestroy(e);
      }
    });
    // A sweep that never ran would pass without having tested anything.
    EXPECT_GT(runs, 0u);
    _KtEntity *e = c.make();
    ASSERT_NE(e, nullptr) << "made once nothing fails";
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

}  // namespace

namespace {

// A RenderStyleEntity element written by hand, with the given descriptor children
// (group 1: written with the flag), inside an element of the test's own that keeps
// the status its children's reading answered and the style's record.
constexpr KtNat32 kHolderTag = 0x17FF10u;

// The record is detached from the element tree when it is stored here, so whoever receives it has
// to pass it on to an entity that will own it.
struct StyleRead {
  KtStatus status = 0;
  KtSnHeldShader *record = nullptr;
};
// The read callback gets only the element and a status, so its results go back to read_style
// through this variable, which is reset before each read.
StyleRead g_style_read;

KtStatus holder_read(KcTagStackElement *e, KtNat32 status) {
  g_style_read.status = status;
  // The sub-elements form a ring and the reference returned is its last node. The walk therefore
  // starts at the node after it and stops once the ring node itself has been handled, which also
  // covers a ring of one.
  KtGenericReference ring = KsKSAReadStackGetSubElements(e);
  for (KtGenericReference n = ring ? ring->next : nullptr; n; n = n->next) {
    auto *c = static_cast<_KtKSAObject *>(n->datum);
    if (c && (c->id & KI_KSA_ID_MASK) == 0x170018 && c->data && !g_style_read.record) {
      g_style_read.record = static_cast<KtSnHeldShader *>(c->data);
      // Clearing the data and ending the id takes the record out of the tree, so destroying the
      // tree afterwards does not free what the test still holds.
      c->data = nullptr;
      c->id = KI_KSA_END;
    }
    if (n == ring) break;
  }
  // The children's status is kept for the test to look at and is not passed on, so a warning or
  // failure from them does not become the holder's own answer.
  return 0;
}

StyleRead read_style(std::initializer_list<std::pair<KtSnShaderDesc *, KtNat8>> children) {
  g_style_read = StyleRead{};
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  KcObjectWriter ow;
  KtStatus st = ow.Open(s);
  // The results are joined with a bitwise or, so one check at the end catches a failure in any of
  // the writing steps.
  st |= ow.WriteRootStart();
  KcTagAttributes holder, a;
  st |= KsKSAWriteStartElement(ow.writer, kHolderTag, &holder);
  st |= KsKSAWriteStartElement(ow.writer, 0x170018, &a);
  for (const auto &[d, group] : children) st |= KsKSAInterpreterWrite(0x170065, ow.writer, group, 0, d);
  st |= ow.writer->SAX2EndElement(0x170018);
  st |= ow.writer->SAX2EndElement(kHolderTag);
  st |= ow.WriteRootEnd();
  st |= ow.Close();
  EXPECT_EQ(st, 0u);
  _KtKSAObject root{};
  ksa_read(s, &root);
  // The tree can be destroyed before the result is returned, since the callback has already taken
  // the record out of it.
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return g_style_read;
}

TEST_F(ShentTest, ARenderStyleElementTakesItsFirstUnflaggedDescriptor) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  ASSERT_NE(KsKSAInterpreterDeclare(kHolderTag, "Holder", 0, nullptr, holder_read, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
            nullptr);
  // Without this the style element would not be an accepted child of the holder, and the callback
  // would find no record to take.
  ASSERT_EQ(KsKSAInterpreterAssignChild(kHolderTag, 0x170018), 0u);
  _KtEntity *first = ks_sn_render_style_create("first", KiShaderCreate(0x8C0001, "test style"));
  _KtEntity *second = ks_sn_shader_create("second", KiShaderCreate(0x50001, "plain"));
  // Both descriptors are borrowed from their entities, which therefore stay alive until the last
  // read below is done.
  KtSnShaderDesc *a = held(first)->desc, *b = held(second)->desc;
  StyleRead two = read_style({{a, 0}, {b, 0}});
  EXPECT_EQ(two.status & 0x20000000u, 0x20000000u) << "a second descriptor is warned about";
  ASSERT_NE(two.record, nullptr);
  // The two descriptors come from different shaders, so the index tells which of them was taken.
  EXPECT_EQ(two.record->desc->index, a->index);
  // Handing the record to a new style entity gives it back.
  _KtEntity *style = KiEntityCreate("read", first->item->entity_class, two.record);
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(get(style, 0x8045).value.nat32, a->index);
  // The new entity took over the record, so destroying it also releases what the read had left in
  // the test's hands.
  EXPECT_EQ(KiEntityDestroy(style), 0u);

  StyleRead flagged = read_style({{a, 1}});
  // A descriptor written with group 1 does not count as the style's own, so the element ends up
  // without one and gives no record.
  EXPECT_EQ(flagged.record, nullptr);
  EXPECT_EQ(flagged.status & 0x2u, 0x2u) << "no descriptor";
  EXPECT_EQ(KiEntityDestroy(first), 0u);
  EXPECT_EQ(KiEntityDestroy(second), 0u);
}

}  // namespace
