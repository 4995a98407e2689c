// The movie writer's settings and its big-endian atom fields.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiqtvr.h"
#include "qt_atoms.h"

namespace {

// Tests two parts of the movie writer: its settings, set and read back through the kernel's
// control calls, and the qt atom writer, driven directly on stdio streams. The settings tests run
// on a started kernel that holds the memory and QuickTime VR modules. A value read back may differ
// from the one set, since settings can be wrapped, rounded, ignored or refused, so the tests
// compare both the status and the stored value. The atom tests need no kernel and compare the
// bytes written to temporary files.
struct QtKernel : kitest::KernelUp {
  QtKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryQuickTimeVR);
    status = KiSystemStart();
  }
  KtStatus status = 0;
};

// GoogleTest builds a new fixture object for each TEST_F, so QtKernel's constructor, and with it
// the kernel start, runs again before each test body.
class QtvrTest : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT, so the status it kept is checked here; a fatal failure in
  // SetUp skips the test body.
  void SetUp() override { ASSERT_EQ(k.status, 0u); }
  KtStatus set(KtNat32 key, _data v) { return KiControlSet(key, &v); }
  _data get(KtNat32 key) {
    _data v = ki::data_none();
    EXPECT_EQ(KiControlGet(key, &v), 0u);
    return v;
  }
  QtKernel k;
};

TEST(QtvrModule, EntryAnswersItsQueries) {
  auto ask = [](KtNat32 query) {
    _data a = ki::data_none();
    KiEntryQuickTimeVR(query, &a);
    return a;
  };
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 80u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kiqtvr");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x45678278u);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  for (KtNat32 q : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_INITIALISE, KI_QUERY_EXECUTE,
                    KI_QUERY_TERMINATE, KI_QUERY_UPDATE, KI_QUERY_CALLBACK})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {KI_QUERY_PURGE, KI_QUERY_BUILD_MACHINE, KI_QUERY_PROCESS_NAME})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST_F(QtvrTest, PanAndTiltLimits) {
  EXPECT_EQ(set(KI_CONTROL_QTVR_PAN_START, ki::data_float(-30)), KI_COND_BAD_ARG) << "330 lies past pan initial 180";
  EXPECT_EQ(get(KI_CONTROL_QTVR_PAN_START).value.flt, 0.0f);
  // The order of the sets matters, as each limit is checked against the values stored so far: with
  // the initial pan at 340, a start of 330 now fits.
  EXPECT_EQ(set(KI_CONTROL_QTVR_PAN_INITIAL, ki::data_float(340)), 0u);
  EXPECT_EQ(set(KI_CONTROL_QTVR_PAN_START, ki::data_float(-30)), 0u);
  EXPECT_EQ(get(KI_CONTROL_QTVR_PAN_START).value.flt, 330.0f);
  EXPECT_EQ(set(KI_CONTROL_QTVR_PAN_END, ki::data_float(-330)), KI_COND_BAD_ARG) << "30, before the start";
  EXPECT_EQ(set(KI_CONTROL_QTVR_PAN_END, ki::data_float(720)), 0u);
  // 720 comes back as 360 and not as 0, so a full turn still lies after the start at 330.
  EXPECT_EQ(get(KI_CONTROL_QTVR_PAN_END).value.flt, 360.0f);
  EXPECT_EQ(set(KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(0)), KI_COND_BAD_ARG);
  EXPECT_EQ(set(KI_CONTROL_QTVR_TILT_START, ki::data_float(-91)), KI_COND_BAD_ARG);
  EXPECT_EQ(set(KI_CONTROL_QTVR_TILT_START, ki::data_float(20)), 0u);
  EXPECT_EQ(set(KI_CONTROL_QTVR_TILT_INITIAL, ki::data_float(10)), KI_COND_BAD_ARG) << "below the start";
  EXPECT_EQ(set(KI_CONTROL_QTVR_TILT_END, ki::data_float(5)), KI_COND_BAD_ARG) << "below the start";
  EXPECT_EQ(get(KI_CONTROL_QTVR_TILT_END).value.flt, 90.0f);
}

TEST_F(QtvrTest, StripsAndPanoramaLength) {
  struct Case {
    KtNat32 key, value, key_read, read;
  };
  // The rows run in order on one kernel and build on each other. The third leaves 1248 strips, and
  // the lengths read later, 3744, 2496 and 4992, are 3, 2 and 4 times that; moving a row can
  // change what the rows after it must expect.
  const Case cases[] = {
      {KI_CONTROL_QTVR_STRIPS, 100, KI_CONTROL_QTVR_STRIPS, 96},
      {KI_CONTROL_QTVR_STRIPS, 5, KI_CONTROL_QTVR_STRIPS, 12},
      {KI_CONTROL_QTVR_STRIPS, 5000, KI_CONTROL_QTVR_STRIPS, 1248},
      {KI_CONTROL_QTVR_PANORAMA_LENGTH, 4000, KI_CONTROL_QTVR_PANORAMA_LENGTH, 3744},
      {KI_CONTROL_QTVR_PANORAMA_LENGTH, 30000, KI_CONTROL_QTVR_PANORAMA_LENGTH, 3744},  // ignored
      {KI_CONTROL_QTVR_PANORAMA_LENGTH, 100, KI_CONTROL_QTVR_PANORAMA_LENGTH, 2496},
      {KI_CONTROL_QTVR_PANORAMA_LENGTH_STEP, 2, KI_CONTROL_QTVR_PANORAMA_LENGTH, 4992},
      {KI_CONTROL_QTVR_PANORAMA_LENGTH_STEP, 2, KI_CONTROL_QTVR_PANORAMA_LENGTH_STEP, 2},
      {KI_CONTROL_QTVR_PANORAMA_LENGTH_STEP, 11, KI_CONTROL_QTVR_PANORAMA_LENGTH, 4992},
      {KI_CONTROL_QTVR_WINDOW_WIDTH, 1, KI_CONTROL_QTVR_WINDOW_WIDTH, 4},
      {KI_CONTROL_QTVR_ZOOM_PERCENT, 101, KI_CONTROL_QTVR_ZOOM_PERCENT, 0},
  };
  for (const Case &c : cases) {
    // Values out of range still return 0 here: they are adjusted or ignored, unlike an angle that
    // breaks its limits, which is refused.
    EXPECT_EQ(set(c.key, ki::data_nat32(c.value)), 0u) << std::hex << c.key << " " << std::dec << c.value;
    EXPECT_EQ(get(c.key_read).value.nat32, c.read) << std::hex << c.key << " " << std::dec << c.value;
  }
}

TEST_F(QtvrTest, TextsAreCopiesAndOtherKeysAreRefused) {
  std::string text = "made here";
  set(KI_CONTROL_QTVR_COPYRIGHT, ki::data_string(text.c_str()));
  // Overwrites the caller's string, so a setting that had kept just the pointer could no longer
  // read the first text.
  text.assign("gone");
  EXPECT_STREQ(get(KI_CONTROL_QTVR_COPYRIGHT).value.string, "made here");
  set(KI_CONTROL_QTVR_COPYRIGHT, ki::data_string(nullptr));
  EXPECT_EQ(get(KI_CONTROL_QTVR_COPYRIGHT).value.string, nullptr);
  EXPECT_EQ(get(KI_CONTROL_QTVR_RENDERER).value.int32, 0x200001);
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_QTVR, 0x18), &v), KI_COND_BAD_ARG);
  EXPECT_EQ(get(KI_CONTROL_QTVR_FILE).value.ptr, stdout);
}

// An update reads the settings back and keeps them: each one, a text among them,
// is as it was set, those the update does not read as well.
TEST_F(QtvrTest, AnUpdateKeepsEverySetting) {
  // The order is needed: the initial pan goes to 340 before the start is set to -30. That start is
  // stored as 330 and would be refused against the initial pan of 180.
  const struct {
    KtNat32 key;
    _data value;
  } rows[] = {
      {KI_CONTROL_QTVR_PAN_INITIAL, ki::data_float(340)}, {KI_CONTROL_QTVR_PAN_START, ki::data_float(-30)},
      {KI_CONTROL_QTVR_PAN_END, ki::data_float(350)},     {KI_CONTROL_QTVR_PAN_STEPS, ki::data_nat32(7)},
      {KI_CONTROL_QTVR_TILT_START, ki::data_float(-45)},  {KI_CONTROL_QTVR_TILT_END, ki::data_float(60)},
      {KI_CONTROL_QTVR_TILT_INITIAL, ki::data_float(10)}, {KI_CONTROL_QTVR_TILT_STEPS, ki::data_nat32(3)},
      {KI_CONTROL_QTVR_INFO, ki::data_string("made here")}, {KI_CONTROL_QTVR_SOURCE, ki::data_string("scanned")},
      {KI_CONTROL_QTVR_STRIPS, ki::data_nat32(100)},      {KI_CONTROL_QTVR_LIGHTS_FOLLOW, ki::data_bool(1)},
      {KI_CONTROL_QTVR_PANORAMA_LENGTH, ki::data_nat32(4000)}, {KI_CONTROL_QTVR_WINDOW_WIDTH, ki::data_nat32(100)},
      {KI_CONTROL_QTVR_ZOOM_PERCENT, ki::data_nat32(50)},
  };
  for (const auto &r : rows) ASSERT_EQ(set(r.key, r.value), 0u) << std::hex << r.key;
  _data renderer = get(KI_CONTROL_QTVR_RENDERER);
  renderer.value.int32 = 0x200004;
  ASSERT_EQ(set(KI_CONTROL_QTVR_RENDERER, renderer), 0u);
  // Texts are compared as copies: the update must not leave the old pointer dangling.
  auto text_of = [](const _data &d) { return d.value.string ? std::string(d.value.string) : std::string("(null)"); };
  std::vector<_data> before;
  std::vector<std::string> texts;
  // Walks consecutive keys, so each key in the range must be readable, and in both vectors the
  // entry for a key sits at key - KI_CONTROL_QTVR_PAN_START.
  for (KtNat32 key = KI_CONTROL_QTVR_PAN_START; key <= KI_CONTROL_QTVR_RENDER_STYLE; ++key) {
    before.push_back(get(key));
    texts.push_back(before.back().type == KI_TYPE_STRING ? text_of(before.back()) : std::string());
  }
  // The second round works from what the first one kept, so a setting that survives one update but
  // not the next is seen too.
  for (int round = 0; round < 2; ++round) ASSERT_EQ(KiSystemUpdate(), 0u);
  for (KtNat32 key = KI_CONTROL_QTVR_PAN_START; key <= KI_CONTROL_QTVR_RENDER_STYLE; ++key) {
    const _data &was = before[key - KI_CONTROL_QTVR_PAN_START];
    const _data now = get(key);
    EXPECT_EQ(now.type, was.type) << std::hex << key;
    if (was.type == KI_TYPE_STRING) {
      EXPECT_EQ(text_of(now), texts[key - KI_CONTROL_QTVR_PAN_START]) << std::hex << key;
    } else {
      EXPECT_EQ(std::memcmp(now.value.bytes, was.value.bytes, sizeof now.value.bytes), 0) << std::hex << key;
    }
  }
  // The comparison above cannot show a value that was already wrong before the update, so a few
  // are checked against known results: -30 wrapped to 330, 100 strips brought to 96.
  EXPECT_EQ(get(KI_CONTROL_QTVR_PAN_START).value.flt, 330.0f);
  EXPECT_STREQ(get(KI_CONTROL_QTVR_INFO).value.string, "made here");
  EXPECT_EQ(get(KI_CONTROL_QTVR_STRIPS).value.nat32, 96u);
  EXPECT_EQ(get(KI_CONTROL_QTVR_RENDERER).value.int32, 0x200004);
}

TEST(QtvrAtoms, FixedPoint) {
  // 16.16 fixed point: 1.5 * 65536 = 98304 = 0x18000.
  EXPECT_EQ(qt::fixed32(1.5), 0x00018000u);
  EXPECT_EQ(qt::fixed32(360.0), 0x01680000u);
  // Negative values are two's complement: 2^32 - 90 * 65536 = 0xFFA60000.
  EXPECT_EQ(qt::fixed32(-90.0), 0xFFA60000u);
  EXPECT_EQ(qt::fixed32(-1.5), 0xFFFE8000u);
  EXPECT_EQ(qt::fixed32(0.0), 0u);
  EXPECT_EQ(qt::fixed16(1.0), 0x0100u);
}

// Returns the bytes from the start of the stream up to its current position, so the stream must
// stand at its end for the whole file to be seen.
std::vector<unsigned char> contents(FILE *f) {
  std::fflush(f);
  const long n = std::ftell(f);
  std::vector<unsigned char> b(static_cast<size_t>(n));
  std::rewind(f);
  EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
  // Goes back to the end so that the writer can append after this read; stdio also wants a
  // reposition between reading and writing.
  std::fseek(f, 0, SEEK_END);
  return b;
}

TEST(QtvrAtoms, StringsAndAtomSizes) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  qt::AtomWriter w(f);
  w.pstring("Photo - JPEG", 32);
  std::vector<unsigned char> b = contents(f);
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(b[0], 12);
  EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 13), "Photo - JPEG");
  for (size_t i = 13; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;

  const long outer = w.atom_begin("moov");
  const long inner = w.atom_begin("udta");
  w.inat_pstring("abc");
  w.atom_end(inner);
  w.nat16(0x0102);
  w.atom_end(outer);
  ASSERT_TRUE(w.ok());
  b = contents(f);
  // Sizes count the 8-byte header. The inner atom is 8 + 7 = 15, the 7 being a two-byte length,
  // two zero bytes and three unpadded characters; the outer one is 8 + 15 + 2 = 25.
  const std::vector<unsigned char> want = {0, 0, 0, 25, 'm', 'o', 'o', 'v', 0, 0, 0, 15, 'u', 'd', 't', 'a',
                                           0, 3, 0, 0, 'a', 'b', 'c', 1, 2};
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 32, b.end()), want);
  std::fclose(f);
}

TEST(QtvrAtoms, FailedWritesAndPipesAreSeen) {
  FILE *read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  qt::AtomWriter w(read_only);
  w.nat32(1);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.atom_begin("mdat"), -1);
  std::fclose(read_only);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *pipe_out = fdopen(fds[1], "w");
  EXPECT_FALSE(qt::seekable(pipe_out)) << "atom sizes cannot be patched in a pipe";
  // fclose also closes fds[1], which now belongs to the stream, so the read end is the one left to
  // close by hand.
  std::fclose(pipe_out);
  close(fds[0]);
  FILE *file = std::tmpfile();
  EXPECT_TRUE(qt::seekable(file));
  std::fclose(file);
}

}  // namespace
