// Orientations: the transform from the model's bounds by the scale modes, the user
// values' bits, the frames of the axes modes, fixing, and both stored forms.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "archive_test.h"
#include "kiobject.h"
#include "light_test.h"
#include "scene/sn_scene.h"
#include "sn_persist.h"
#include "sn_session_record.h"

namespace {

using namespace lighttest;

class OrientationTest : public LightTest {
 protected:
  // Gives an orientation with the two modes set and no user values, from zeroed memory. The tests
  // then write the fields directly.
  static KtOrientation fresh(KtNat32 axes_mode, KtNat32 scale_mode) {
    KtOrientation o{};
    EXPECT_EQ(ks_sn_orient_initialise(&o, axes_mode, scale_mode), 0u);
    return o;
  }
};

KtDoublePoint mapped(KtTransform t, KtDoublePoint p) {
  KtDoublePoint out{};
  EXPECT_EQ(KiTransformDoublePoint(&out, &p, t), 0u);
  return out;
}

// The orientation holds floats while the points are doubles, so the comparison needs a tolerance:
// 0.1 as a float is not 0.1 as a double.
void expect_near(const KtDoublePoint &got, const KtDoublePoint &want, const char *what) {
  EXPECT_NEAR(got.x, want.x, 1e-5) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

void expect_near(const KtDoubleVector &got, const KtDoubleVector &want, const char *what) {
  expect_near(KtDoublePoint{got.x, got.y, got.z}, KtDoublePoint{want.x, want.y, want.z}, what);
}

KtDoubleVector cross(const KtFloat *a, const KtFloat *b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The calls must come in this order: a second start, a second stop and a purge after the stop are
// each refused.
TEST_F(OrientationTest, ThePartStartsAndStopsOnce) {
  ASSERT_EQ(ks_sn_orien_initialise(), 0u);
  EXPECT_EQ(ks_sn_orien_initialise(), kSnBad);
  EXPECT_EQ(ks_sn_orien_purge(), 0u);
  EXPECT_EQ(ks_sn_orien_terminate(), 0u);
  EXPECT_EQ(ks_sn_orien_terminate(), kSnBad);
  EXPECT_EQ(ks_sn_orien_purge(), kSnBad);
}

TEST_F(OrientationTest, TheScaleModeSizesTheUnitSpaceAndTheCentreIsTheBase) {
  // The flat box has its centre at (2, 1, 0) and sizes 4, 2 and 0. Mode 1 uses 4 on each axis, so
  // (1, 1, 1) goes to (6, 5, 4). Mode 3 uses 4, 2 and the default 0.1, giving (6, 3, 0.1). Mode 2
  // uses the larger of x and y for both, giving (6, 5, 0.1).
  const KtBounds tall = {-1, 1, -2, 2, 0, 4}, flat = {0, 4, 0, 2, 0, 0};
  const struct {
    const char *what;
    KtNat32 scale_mode;
    const KtFloat *bounds;
    KtDoublePoint origin_to, corner_to;  // where (0, 0, 0) and (1, 1, 1) go
  } cases[] = {
      {"mode 0 only moves to the centre", 0, tall, {0, 0, 2}, {1, 1, 3}},
      {"mode 1 scales by the largest size", 1, flat, {2, 1, 0}, {6, 5, 4}},
      {"mode 3 scales each axis, a flat one by the default thickness", 3, flat, {2, 1, 0}, {6, 3, 0.1}},
      {"mode 2 scales x and y alike", 2, flat, {2, 1, 0}, {6, 5, 0.1}},
  };
  for (const auto &c : cases) {
    KtOrientation o = fresh(0, c.scale_mode);
    KtTransform t = ks_sn_orient_get_transform(&o, c.bounds, nullptr);
    ASSERT_NE(t, nullptr) << c.what;
    expect_near(mapped(t, {0, 0, 0}), c.origin_to, c.what);
    expect_near(mapped(t, {1, 1, 1}), c.corner_to, c.what);
    // The transform handed out belongs to the caller, so each pass has to destroy its own.
    KiTransformDestroy(t);
  }
}

TEST_F(OrientationTest, EmptyBoundsCountAsAUnitModelAtTheOrigin) {
  // Each low bound lies above its high bound, which marks the box as empty. Taken at face value it
  // would give a huge negative size.
  const KtBounds empty = {1e20f, -1e20f, 1e20f, -1e20f, 1e20f, -1e20f};
  KtOrientation o = fresh(0, 3);
  KtTransform t = ks_sn_orient_get_transform(&o, empty, nullptr);
  ASSERT_NE(t, nullptr);
  expect_near(mapped(t, {1, 2, 3}), {1, 2, 3}, "identity");
  KiTransformDestroy(t);
}

TEST_F(OrientationTest, AUserValueAppliesOnlyWhenItDiffersFromItsNeutralValues) {
  // Both 1 and 0 are neutral, judged for each component and with a little tolerance: (1.000001, 0,
  // 1) still does not apply. One component away from both, such as the 2 in the last row, is
  // enough.
  const struct {
    KtFloat scale[3];
    bool applies;
  } cases[] = {{{1, 1, 1}, false}, {{0, 0, 0}, false}, {{1.000001f, 0, 1}, false}, {{2, 1, 1}, true}};
  for (const auto &c : cases) {
    KtOrientation o = fresh(0, 3);
    // The bit is set beforehand, so the rows that expect it clear prove that the refresh removes
    // it and does not merely leave it unset.
    o.flags |= kSnOrientUserScale;
    for (int i = 0; i < 3; ++i) o.user_scale[i] = c.scale[i];
    o.flags |= kSnOrientScale;
    ks_sn_orient_refresh_flags(&o);
    EXPECT_EQ((o.flags & kSnOrientUserScale) != 0, c.applies) << c.scale[0] << " " << c.scale[1];
    EXPECT_EQ(o.flags & kSnOrientChanged, 0);
  }
  // Rotations each set their axis's bit; an offset its own.
  KtOrientation o = fresh(0, 0);
  o.user_rotation[1] = 30;
  o.user_offset[2] = -1;
  o.flags |= kSnOrientRotation | kSnOrientOffset;
  ks_sn_orient_refresh_flags(&o);
  // The whole word is compared: the rotations about x and z are zero and get no bit, and the bits
  // that marked the changes are gone.
  EXPECT_EQ(o.flags, kSnOrientRotateY | kSnOrientUserOffset);
}

TEST_F(OrientationTest, UserScaleRotationAndOffsetFollowTheSizeInTheFrame) {
  const KtBounds unit = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  KtOrientation o = fresh(0, 3);
  o.user_scale[0] = 2;
  o.user_rotation[2] = 90;  // about z: x goes to y
  o.user_offset[2] = 3;     // along w
  // The user values were written straight into the structure, so the changed bits are set to have
  // them taken up. The point (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and lifted to
  // (0, 2, 3).
  o.flags |= kSnOrientChanged;
  KtTransform t = ks_sn_orient_get_transform(&o, unit, nullptr);
  ASSERT_NE(t, nullptr);
  expect_near(mapped(t, {1, 0, 0}), {0, 2, 3}, "scaled, turned, lifted");
  KiTransformDestroy(t);
  // Keeping the base moves the scaled model up by half its growth in z.
  KtOrientation b = fresh(0, 3);
  b.user_scale[2] = 3;
  // Scaling z by 3 alone would take the base from -0.5 to -1.5. Keeping the base adds half the
  // growth, (3 - 1) / 2 = 1, and brings it back to -0.5.
  b.flags |= kSnOrientScale | kSnOrientFixBase;
  t = ks_sn_orient_get_transform(&b, unit, nullptr);
  ASSERT_NE(t, nullptr);
  expect_near(mapped(t, {0, 0, -0.5}), {0, 0, -0.5}, "the base stays");
  KiTransformDestroy(t);
  // Scale mode 3 takes the default thickness for any size below 1e-5, a negative
  // user scale too; mode 2 only for one near zero.
  for (const KtNat32 mode : {3u, 2u}) {
    KtOrientation n = fresh(0, mode);
    // The size in z is 1, so the scaled size is -2. Mode 3 sees a value below 1e-5 and uses 0.1,
    // while mode 2 keeps -2 and so mirrors the model.
    n.user_scale[2] = -2;
    n.flags |= kSnOrientScale;
    t = ks_sn_orient_get_transform(&n, unit, nullptr);
    ASSERT_NE(t, nullptr);
    expect_near(mapped(t, {0, 0, 1}), {0, 0, mode == 3 ? 0.1 : -2}, "a negative user scale");
    KiTransformDestroy(t);
  }
}

TEST_F(OrientationTest, TheAxesModesGiveTheirFrames) {
  // Mode 2 snaps A to the axis of its largest component and keeps the sign, so (0, 5, 1) gives w =
  // (0, 1, 0). In modes 3 and 4 the u axis points against B. Mode 0 ignores both vectors. Each
  // frame is right-handed, with w = u x v.
  const struct {
    const char *what;
    KtNat32 mode;
    KtDoubleVector a, b;
    KtDoubleVector u, v, w;
  } cases[] = {
      {"principal axes from a downward A", 2, {0, 0, -3}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
      {"principal axes from an upward A", 2, {0, 5, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {"w along A", 3, {0, 0, 2}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"u against B", 4, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {"none", 0, {3, 3, 3}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const auto &c : cases) {
    KtDoubleVector axes[3];
    ASSERT_EQ(ks_sn_orient_frame(c.mode, c.a, c.b, nullptr, nullptr, axes), 0u) << c.what;
    expect_near(axes[0], c.u, c.what);
    expect_near(axes[1], c.v, c.what);
    expect_near(axes[2], c.w, c.what);
  }
  // A parallel to B gives no frame.
  KtDoubleVector axes[3];
  // The two vectors point opposite ways and differ in length, but they still lie on one line,
  // which leaves the directions across it undefined.
  EXPECT_EQ(ks_sn_orient_frame(4, {0, 0, 1}, {0, 0, -2}, nullptr, nullptr, axes), kSnBad);
  // The session's up and front.
  const KtDoubleVector up = {0, 0, 1}, front = {0, -1, 0};
  // Mode 5 builds its frame from up and front, so the A and B passed here do not show in the
  // result: v = (0, 0, 1) x (0, -1, 0) = (1, 0, 0).
  ASSERT_EQ(ks_sn_orient_frame(5, {0, 0, 1}, {-1, 0, 0}, &up, &front, axes), 0u);
  expect_near(axes[2], up, "w is up");
  expect_near(axes[1], {1, 0, 0}, "v = w x front");
  const KtDoubleVector none = {0, 0, 0};
  EXPECT_EQ(ks_sn_orient_frame(5, {0, 0, 1}, {-1, 0, 0}, &none, &front, axes), kSnBad);
}

TEST_F(OrientationTest, AFailingFrameGivesNoTransform) {
  _KtEntity *session = ks_sn_session_create("S", nullptr);
  ASSERT_NE(session, nullptr);
  // The session has to be the current one, because an orientation in mode 5 takes its up vector
  // from there and not from an argument.
  ASSERT_EQ(ks_sn_session_set(session), 0u);
  KtSnSession *s = ks_sn_session_from_entity(nullptr);
  ASSERT_NE(s, nullptr);
  // A zero up vector makes the frame fail. The same failure shows as a null transform from one
  // call and as kSnBad from the other.
  s->model_up = KtVector{0, 0, 0};
  KtOrientation o = fresh(5, 0);
  EXPECT_EQ(ks_sn_orient_get_transform(&o, nullptr, nullptr), nullptr);
  EXPECT_EQ(ks_sn_orient_fix(&o, nullptr, 1, nullptr), kSnBad);
  EXPECT_FALSE(o.flags & kSnOrientAxes) << "a failed fix leaves the axes as they were";
  // With a usable up vector the same orientation works again, so the earlier failure left nothing
  // behind in it.
  s->model_up = KtVector{0, 0, 1};
  KtTransform t = ks_sn_orient_get_transform(&o, nullptr, nullptr);
  EXPECT_NE(t, nullptr);
  KiTransformDestroy(t);
  ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
}

TEST_F(OrientationTest, FixedBoundsNoLongerFollowTheModel) {
  const KtBounds first = {0, 2, 0, 2, 0, 2}, moved = {10, 14, 0, 2, 0, 2};
  KtOrientation o = fresh(0, 3);
  // Fixing stores size 2 and centre (1, 1, 1) in the orientation. Without it the second box, with
  // its centre at (12, 1, 1), would take the origin there.
  ASSERT_EQ(ks_sn_orient_fix(&o, first, 0, nullptr), 0u);
  KtTransform a = ks_sn_orient_get_transform(&o, first, nullptr);
  KtTransform b = ks_sn_orient_get_transform(&o, moved, nullptr);
  ASSERT_TRUE(a && b);
  expect_near(mapped(b, {0.5, 0.5, 0.5}), mapped(a, {0.5, 0.5, 0.5}), "fixed");
  expect_near(mapped(b, {0, 0, 0}), {1, 1, 1}, "the fixed centre");
  KiTransformDestroy(a);
  KiTransformDestroy(b);
  KtBounds got;
  // The bounds are worked out from the stored size and centre, so none need to be passed in.
  ASSERT_EQ(ks_sn_orient_get_bounds(&o, nullptr, got), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], first[i]) << i;
}

// An orientation with every optional vector, written and read in the binary form.
KtOrientation through_stream(KtOrientation *o, size_t *length) {
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  EXPECT_EQ(ks_sn_orient_save(o, w), 0u);
  const auto *start = static_cast<unsigned char *>(KsStreamMemoryStart(w));
  // The bytes are copied out before the stream is closed, because the memory they lie in belongs
  // to the stream.
  std::vector<unsigned char> bytes(start, start + KsStreamLength(w));
  *length = bytes.size();
  KiStreamClose(w, 1);
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  KtOrientation back{};
  // The target starts with modes 0 and 0, so modes that match after the restore must have come
  // from the stream.
  ks_sn_orient_initialise(&back, 0, 0);
  EXPECT_EQ(ks_sn_orient_restore(&back, r), 0u);
  KiStreamClose(r, 0);
  return back;
}

KtOrientation filled() {
  KtOrientation o{};
  ks_sn_orient_initialise(&o, 4, 2);
  const KtBounds b = {0, 2, 0, 4, 0, 6};
  // Fixes a box with sizes 2, 4 and 6 and its centre at (1, 2, 3). The axes are then filled by
  // hand, and their flag is set to match.
  ks_sn_orient_fix(&o, b, 0, nullptr);
  const KtFloat u[3] = {0, 1, 0}, v[3] = {-1, 0, 0};
  for (int i = 0; i < 3; ++i) {
    o.u_axis[i] = u[i];
    o.v_axis[i] = v[i];
    o.w_axis[i] = 7;  // not stored: rebuilt from u and v
  }
  o.flags |= kSnOrientAxes | kSnOrientChanged;
  o.user_scale[1] = 2;
  o.user_rotation[0] = 10;
  o.user_offset[2] = 0.5f;
  return o;
}

// The flags are compared exactly, so o must have been refreshed before the call. The w axis is
// checked against u x v instead of against o, since filled() puts a wrong w there on purpose.
void expect_same(const KtOrientation &back, const KtOrientation &o) {
  EXPECT_EQ(back.axes_mode, o.axes_mode);
  EXPECT_EQ(back.scale_mode, o.scale_mode);
  EXPECT_EQ(back.flags, o.flags);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(back.scale[i], o.scale[i]);
    EXPECT_FLOAT_EQ(back.offset[i], o.offset[i]);
    EXPECT_FLOAT_EQ(back.user_scale[i], o.user_scale[i]);
    EXPECT_FLOAT_EQ(back.user_rotation[i], o.user_rotation[i]);
    EXPECT_FLOAT_EQ(back.user_offset[i], o.user_offset[i]);
  }
  expect_near(KtDoubleVector{back.w_axis[0], back.w_axis[1], back.w_axis[2]}, cross(back.u_axis, back.v_axis), "w = u x v");
  expect_near(KtDoubleVector{back.w_axis[0], back.w_axis[1], back.w_axis[2]}, {0, 0, 1}, "w");
}

TEST_F(OrientationTest, TheBinaryFormKeepsWhatItsFlagsSayAndRebuildsW) {
  KtOrientation o = filled();
  size_t full = 0, bare = 0;
  KtOrientation back = through_stream(&o, &full);
  EXPECT_EQ(o.flags & kSnOrientChanged, 0) << "the write refreshes the flags";
  expect_same(back, o);
  // Without the flags only the packed word is written.
  KtOrientation plain = fresh(1, 1);
  // The mode comes back from the packed word alone. The lengths are only compared with each other,
  // so the test does not depend on the exact size of the form.
  KtOrientation plain_back = through_stream(&plain, &bare);
  EXPECT_EQ(plain_back.axes_mode, 1u);
  EXPECT_EQ(plain_back.flags, 0);
  EXPECT_LT(bare, full);
}

TEST_F(OrientationTest, TheArchiveFormOfASceneryKeepsItsOrientation) {
  _KtEntity *y = keep(ks_sn_scenery_create("scenery", 0));
  ASSERT_NE(y, nullptr);
  KtOrientation *o = ks_sn_scenery_get_orientation(sn_record_of<KtSceneryData>(y, KI_ENTITY_TYPE_SCENERY));
  ASSERT_NE(o, nullptr);
  *o = filled();
  // The pointer leads into the scenery's own record. Refreshing here clears the changed bits,
  // which the orientation read back would not have and expect_same would report.
  ks_sn_orient_refresh_flags(o);
  KtStatus written = 0;
  std::vector<_KtEntity *> back = sntest::archive_round_trip({y}, &written);
  EXPECT_FALSE(KI_FAILED(written));
  ASSERT_EQ(back.size(), 1u);
  keep(back[0]);
  const KtOrientation *read = ks_sn_scenery_get_orientation(sn_record_of<KtSceneryData>(back[0], KI_ENTITY_TYPE_SCENERY));
  ASSERT_NE(read, nullptr);
  expect_same(*read, *o);
}

// A scenery's children are primitive entities: the archive holds them whole.
TEST_F(OrientationTest, ASceneryWithPrimitiveChildrenIsWrittenAndReadBack) {
  _KtEntity *y = keep(ks_sn_scenery_create("scenery", 2));
  ASSERT_NE(y, nullptr);
  // The names are sorted so that the comparison does not depend on the order in which the children
  // are listed. The list is freed here, after its names are copied.
  auto names = [](_KtEntity *container) {
    KtEntityRef *list = nullptr;
    ks_sn_entity_expand(container, nullptr, 0x1000001u, &list);
    std::vector<std::string> out;
    for (KtEntityRef *p = list; p; p = p->next) out.push_back(sntest::name_of(p->entity));
    ks_sn_entity_ref_destroy(list);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> made = names(y);
  // The count is asserted first, since two empty lists would also compare equal further down.
  ASSERT_EQ(made.size(), 3u);
  KtStatus written = 0;
  std::vector<_KtEntity *> back = sntest::archive_round_trip({y}, &written);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(back.size(), 1u);
  keep(back[0]);
  EXPECT_EQ(names(back[0]), made);
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(back[0], nullptr, 0x1000001u, &list);
  // Equal names would not show what the children are, so the type of each one read back is checked
  // as well.
  for (KtEntityRef *p = list; p; p = p->next) EXPECT_EQ(sn_type_of(p->entity), KtNat32(KI_ENTITY_TYPE_PRIMITIVE));
  ks_sn_entity_ref_destroy(list);
}

}  // namespace
