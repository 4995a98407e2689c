// Photometric data files: detection of their kind, the line reader and tokenizer, the
// readers of IES LM-63, CIE, CIBSE, EULUMDAT and Koito files and the writers, on small
// files the tests write (hostile ones included), in any host locale.

#include <locale.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "ki_fault.hpp"
#include "ki_file.h"
#include "ki_gonio.h"
#include "po_gonio.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "photometry_support.h"

namespace {

using namespace phototest;

// Checks reading, writing and recognising photometric files by writing small texts into a test
// folder, running the kernel's readers on them and comparing the planes, cones, values, flags and
// power of the resulting set. Files carries that path: read() goes through the public reader,
// kind() runs the type detection alone, and lines() returns a written file for checks of its
// layout. Format fixtures such as kIesBody, kCie, eulumdat() and koito() are whole valid files
// that later tests damage in one place, so a refusal can be traced to that change. The flags value
// 1, 2 or 4 stands for a type A, B or C table throughout.
struct Files : Started {
  Folder folder;
  // Reads a file written into the folder under `name`.
  KtStatus read(const std::string &name, const std::string &text, Set *set) {
    // The name matters as much as the text: an .ldt or .kto extension picks the reader before the
    // content is looked at. Writing the same name again replaces the earlier text, so one name can
    // serve a whole table of cases.
    folder.write(name, text);
    return KiEmissionSetRead(folder.file(name).c_str(), set->out());
  }
  KtNat32 kind(const std::string &name, const std::string &text) {
    folder.write(name, text);
    FILE *f = std::fopen(folder.file(name).c_str(), "rb");
    const std::string path = folder.file(name);
    // The line reader can hold a character it has read past a line end. Clearing it before a new
    // stream keeps a leftover from an earlier file from becoming the first character of this one.
    po::po_clear_look_ahead();
    po::Source src(&f, path.c_str());
    const KtNat32 k = po::po_eval_file_type(&src);
    std::fclose(f);
    return k;
  }
  // The lines of a written file.
  std::vector<std::string> lines(const std::string &name) const {
    std::vector<std::string> out;
    std::stringstream s(folder.read(name));
    // getline drops the newline and gives no extra entry for the one that ends the file, so back()
    // is the last written row. The writers' trailing space stays, which is why expected rows end
    // in one.
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
  }
};

// Counts by white space, so the space a writer leaves after the last number on a row adds nothing.
size_t numbers_on(const std::string &line) {
  std::stringstream s(line);
  size_t n = 0;
  for (std::string t; s >> t;) ++n;
  return n;
}

/* ---- detection, lines, tokens ---- */

TEST(PhotometricFiles, DetectionGoesByExtensionThenFirstToken) {
  Files t;
  // The extensions ldt and kto decide in either case and override the content, even an empty one;
  // "ldt" without a dot is no extension. Otherwise the first token after blank lines decides, and
  // it is case-sensitive: "CIEF" gives 1 but "cief" gives 5. 5 is the answer for an unrecognised
  // token, yet it is no refusal: the 2002 IES header lands there and such a file still reads as
  // IES.
  struct Case {
    const char *name, *text;
    KtNat32 kind;
  } cases[] = {
      {"lamp.LDT", "IESNA:LM-63-1995\n", 3},
      {"lamp.ldt", "", 3},
      {"lamp.Kto", "CIEF\n", 4},
      {"lamp.ldt2", "IESNA:LM-63-1995\n", 0},
      {"ldt", "IESNA91\n", 0},
      {"lamp.ies", "\n  \r\n\tIESNA91 rest\n", 0},
      {"lamp.ies", "IESNA:LM-63-2002\n", 5},
      {"lamp.cie", "CIEF=CIE File Format\n", 1},
      {"lamp.cie", "cief\n", 5},
      {"lamp.cib", "CIBSE/1\n", 2},
      {"lamp.txt", "", 5},
      {"lamp.txt", "\n\n", 5},
  };
  for (const Case &c : cases) EXPECT_EQ(t.kind(c.name, c.text), c.kind) << c.name << " " << c.text;
}

TEST(PhotometricFiles, EveryLineEndReadsAsOneAndLongLinesComeInPieces) {
  Started k;
  // The text holds CR LF, LF CR, CR alone and LF alone, and a last line with no end at all. Each
  // must come back as one line closed by a single \n, with no empty line made out of the second
  // half of a pair.
  const std::string text = "a\r\nb\n\rc\rd\ne";
  FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
  po::po_clear_look_ahead();
  // The limit of 255 counts characters without the terminator, so the buffer needs at least 256
  // bytes.
  char buffer[257];
  std::vector<std::string> got;
  while (po::ks_po_fgets(buffer, 255, f)) got.push_back(buffer);
  EXPECT_EQ(got, (std::vector<std::string>{"a\n", "b\n", "c\n", "d\n", "e\n"}));
  std::fclose(f);

  // 301 characters against a limit of 255 come as 255 x's without a newline, then 45 x's with one.
  // A missing newline is thus how a caller can tell that the line goes on.
  const std::string long_line = std::string(300, 'x') + "\n";
  f = fmemopen(const_cast<char *>(long_line.data()), long_line.size(), "rb");
  ASSERT_NE(po::ks_po_fgets(buffer, 255, f), nullptr);
  EXPECT_EQ(std::strlen(buffer), 255u);
  ASSERT_NE(po::ks_po_fgets(buffer, 255, f), nullptr);
  EXPECT_EQ(std::string(buffer), std::string(45, 'x') + "\n");
  EXPECT_EQ(po::ks_po_fgets(buffer, 255, f), nullptr);
  // A limit of 0 returns the buffer holding an empty string, even at the end of the file where a
  // normal call returns null.
  EXPECT_EQ(po::ks_po_fgets(buffer, 0, f), buffer);
  EXPECT_STREQ(buffer, "");
  std::fclose(f);
}

TEST(PhotometricFiles, TokensEndAtWhiteSpaceOrInModeOneAtEquals) {
  char text[] = "  CIEF=CIE File \t";
  char *cursor = text;
  // In mode 1 the equals sign ends a token and is consumed with it, so "CIEF=CIE File" yields
  // CIEF, then CIE. Mode 0 would split at white space alone.
  EXPECT_STREQ(po::ks_po_parse_strip_first_token(&cursor, 1), "CIEF");
  EXPECT_STREQ(po::ks_po_parse_strip_first_token(&cursor, 1), "CIE");
  EXPECT_STREQ(po::ks_po_parse_strip_first_token(&cursor, 0), "File");
  // With nothing but white space left the result is null and the cursor does not move.
  char *end = cursor;
  EXPECT_EQ(po::ks_po_parse_strip_first_token(&cursor, 0), nullptr);
  EXPECT_EQ(cursor, end);
  // A text starting with the equals sign gives an empty token, not null, so an empty keyword can
  // be told from the end of the line. The cursor ends up behind the sign, on the x.
  char eq[] = "=x";
  cursor = eq;
  EXPECT_STREQ(po::ks_po_parse_strip_first_token(&cursor, 1), "");
  EXPECT_STREQ(cursor, "x");
  // A token that runs to the end of the text leaves the cursor on the terminator and not past it,
  // so a further call stays inside the string.
  char last[] = "tail";
  cursor = last;
  EXPECT_STREQ(po::ks_po_parse_strip_first_token(&cursor, 0), "tail");
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(po::ks_po_parse_is_in_string("NCON=3", '='), 1);
  EXPECT_EQ(po::ks_po_parse_is_in_string("NCON 3", '='), 0);
}

/* ---- IES ---- */

const char *const kIesHead = "IESNA:LM-63-1995\n[TEST] small table\n[MANUFAC] test\n";
// Thirteen header numbers come first: 1 lamp of 1000 lumens, multiplier 1, 5 cones, 3 planes, then
// type 1, which is type C. Next stand the 5 cone angles, the 3 plane angles and 15 values, plane
// after plane. The tests replace parts of this text by matching it, so a change here has to keep
// those patterns.
const char *const kIesBody =
    "1 1000 1 5 3 1 2 0.5 0.5 0.1 1 1 50\n"
    "0 22.5 45 67.5 90\n"
    "0 45 90\n"
    "100 90 70 40 0\n110 95 72 41 0\n120 100 75 42 0\n";

// ASSERT_TRUE leaves this helper alone, not the calling test, which carries on after a missing
// set. The power of 1000 is 1 lamp times 1000 lumens.
void expect_ies_table(const Set &s) {
  ASSERT_TRUE(s);
  EXPECT_EQ(planes_of(s.s), (std::vector<float>{0, 45, 90}));
  EXPECT_EQ(cones_of(s.s), (std::vector<float>{0, 22.5f, 45, 67.5f, 90}));
  EXPECT_EQ(values_of(s.s), (std::vector<float>{100, 90, 70, 40, 0, 110, 95, 72, 41, 0, 120, 100, 75, 42, 0}));
  EXPECT_EQ(s->flags, 4u);
  EXPECT_EQ(s->power, 1000.0f);
}

TEST(PhotometricFiles, IesTiltDataAreSkippedByCount) {
  Files t;
  // After TILT=INCLUDE come one number, the count 3, three angles and three factors. They are
  // counted as numbers, not lines; if lines were counted, the third form would leave "0.8" to be
  // taken for the lamp count. The file lamp.tlt is not created here, so the last form shows that a
  // named tilt file need not exist for the read to succeed.
  const std::string tilts[] = {
      "TILT=NONE\n",
      "TILT=INCLUDE\n1\n3\n0 45 90\n1 0.9 0.8\n",
      "TILT=INCLUDE\n1\n3\n0 45\n90\n1 0.9\n0.8\n",  // lists over several lines
      "TILT=lamp.tlt\n",
  };
  for (const std::string &tilt : tilts) {
    Set s;
    EXPECT_EQ(t.read("lamp.ies", kIesHead + tilt + kIesBody, &s), 0u) << tilt;
    expect_ies_table(s);
  }
}

// Running out of memory anywhere in a read, the line that tells the file's kind
// included, fails the read (a set the reader could not build is its own status): the
// file is never read as another kind instead.
TEST(PhotometricFiles, AReadOutOfMemoryFailsAsOutOfMemory) {
  Files t;
  // Written before the sweep starts, so the test's own file is complete whichever allocation of
  // the read is made to fail.
  const std::string file = t.folder.write("lamp.ies", std::string(kIesHead) + "TILT=NONE\n" + kIesBody);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    Set s;
    const KtStatus st = KiEmissionSetRead(file.c_str(), s.out());
    // A run with no injected failure has got through the whole read, and so must deliver the full
    // table. In the other runs the status must be one of the two memory ones and the caller must
    // be left without a set.
    if (ki::fault::injected(ki::fault::Site::allocate) == 0) {
      EXPECT_EQ(st, 0u);
      expect_ies_table(s);
    } else {
      EXPECT_TRUE(st == po::kNoMem || st == po::kNoSet) << "allocation " << n << ": " << std::hex << st;
      EXPECT_FALSE(s) << "allocation " << n;
    }
  });
  // Keeps the sweep from passing when no allocation was failed at all.
  EXPECT_GT(runs, 1u);
}

TEST(PhotometricFiles, IesHeaderFormsAndLabels) {
  Files t;
  Set s;
  EXPECT_EQ(t.read("a.ies", std::string(kIesHead) + "A label\nTILT=NONE\n" + kIesBody, &s), 0x40000002u)
      << "1995 form: only bracketed lines before TILT";
  EXPECT_FALSE(s);
  EXPECT_EQ(t.read("b.ies", std::string("IESNA:LM-63-2002\nA label\n[X] y\nanother\nTILT=NONE\n") + kIesBody, &s), 0u);
  expect_ies_table(s);
  // The same wrapper takes the next read, so its set is destroyed by hand and the pointer cleared;
  // otherwise it would go on holding a freed set.
  KiEmissionSetDestroy(s.s);
  s.s = nullptr;
  EXPECT_EQ(t.read("c.ies", "no tilt line here\n1 2 3\n", &s), 0x40000002u);
}

TEST(PhotometricFiles, IesHeaderNumbersReadAsAStream) {
  Files t;
  // The body without its header line, so that each header form below meets the same angles and
  // values.
  const std::string rest = std::string(kIesBody).substr(std::string(kIesBody).find('\n') + 1);
  // The reader collects thirteen numbers over as many lines as it takes and drops what follows the
  // last one on its line. In the second form "ignored tokens" must not be mistaken for the first
  // cone angle.
  const std::string headers[] = {
      "1 1000 1 5 3 1 2 0.5 0.5 0.1 1 1 50\n",
      "1 1000 1 5 3 1 2 0.5 0.5 0.1\n1 1 50 ignored tokens\n",
      "1\n1000\n1\n5\n3\n1\n2\n0.5\n0.5\n0.1\n1\n1\n50\n",
      "1 1000 2 5 3 1 2 0.5 0.5 0.1 1 1 50\n",  // a candela multiplier of 2 changes nothing
  };
  for (const std::string &h : headers) {
    Set s;
    EXPECT_EQ(t.read("lamp.ies", std::string(kIesHead) + "TILT=NONE\n" + h + rest, &s), 0u) << h;
    expect_ies_table(s);
  }
}

TEST(PhotometricFiles, IesPlanesTypesAndPower) {
  Files t;
  Set one;
  // Two plane angles are announced, both 0, but one row of three values follows. The planes
  // collapse into one and the read must not ask for a second row. The power is 2 lamps times -1
  // lumens, so the sign is kept.
  EXPECT_EQ(t.read("one.ies",
                   std::string(kIesHead) + "TILT=NONE\n2 -1 1 3 2 1 2 0 0 0 1 1 0\n0 45 90\n0 0\n5 4 3\n",
                   &one),
            0u);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->plane_count, 1u);
  EXPECT_EQ(values_of(one.s), (std::vector<float>{5, 4, 3}));
  EXPECT_EQ(one->power, -2.0f) << "lamps x lumens per lamp";
  Set four;
  // The sixth header number, 4, is no known photometric type. That gets status 0x102, different
  // from the 0x40000002 of a malformed file.
  EXPECT_EQ(t.read("four.ies", std::string(kIesHead) + "TILT=NONE\n1 1 1 3 1 4 2 0 0 0 1 1 0\n0 45 90\n0\n5 4 3\n",
                   &four),
            0x102u);
  EXPECT_FALSE(four);
  Set b;
  // Type 2 in the header becomes flags 2, with angles from -90 to 90 both ways.
  EXPECT_EQ(t.read("b.ies", std::string(kIesHead) + "TILT=NONE\n1 1 1 3 3 2 2 0 0 0 1 1 0\n-90 0 90\n-90 0 90\n" +
                                "1 2 3\n4 5 6\n7 8 9\n",
                   &b),
            0u);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->flags, 2u);
}

TEST(PhotometricFiles, IesLinesOfAnyLengthKeepTheirNumbers) {
  Files t;
  // 91 cone angles of 9 characters each on one line of 819: numbers stand across the
  // 255-character pieces of the line reader.
  std::string cones, values;
  for (int c = 0; c <= 90; ++c) {
    char n[32];
    std::snprintf(n, sizeof n, "%f ", double(c));
    cones += n;
    // Each value takes 12 characters, so the row of 91 is 1092 long. A cut after 255 falls three
    // characters into the 22nd number: 1021.000000 would be seen as 102 and 1.000000 if the pieces
    // were parsed one by one.
    std::snprintf(n, sizeof n, "%f ", 1000.0 + c);
    values += n;
  }
  Set s;
  ASSERT_EQ(t.read("long.ies", std::string(kIesHead) + "TILT=NONE\n1 1 1 91 1 1 2 0 0 0 1 1 0\n" + cones + "\n0\n" +
                                   values + "\n",
                   &s),
            0u);
  ASSERT_TRUE(s);
  EXPECT_EQ(cones_of(s.s), range(0, 1, 91));
  for (int c = 0; c <= 90; ++c) EXPECT_EQ(s->values[c], 1000.0f + c) << c;
}

TEST(PhotometricFiles, IesWriterLaysOutSixNumbersALine) {
  Files t;
  std::vector<float> values;
  for (int c = 0; c < 19; ++c) values.push_back(float(100 - c));
  Set s(make({}, range(0, 5, 19), values, 4));
  ASSERT_EQ(KiEmissionSetWrite(s.s, t.folder.file("w.ies").c_str(), 7), 0u) << "kind 7 writes IES";
  const auto l = t.lines("w.ies");
  ASSERT_GE(l.size(), 15u);
  EXPECT_EQ(l[0], "IESNA:LM-63-1995");
  EXPECT_EQ(l[1], "[OTHER] File generated by RAVD");
  EXPECT_EQ(l[3], "TILT=NONE");
  // The header's thirteen numbers are split ten and three. The 19 cone angles then take three rows
  // of six and a fourth row with the one left over, 90, before the plane angle and the values.
  EXPECT_EQ(l[4], "1 -1 1 19 1 1 2 1 1 1 ");
  EXPECT_EQ(l[5], "1 1 0 ");
  EXPECT_EQ(numbers_on(l[6]), 6u);
  EXPECT_EQ(numbers_on(l[7]), 6u);
  EXPECT_EQ(numbers_on(l[8]), 6u);
  EXPECT_EQ(l[9], "90 ");
  EXPECT_EQ(l[10], "0 ");
  EXPECT_EQ(l[11], "100 99 98 97 96 95 ");
  Set back;
  ASSERT_EQ(KiEmissionSetRead(t.folder.file("w.ies").c_str(), back.out()), 0u);
  ASSERT_TRUE(back);
  EXPECT_EQ(cones_of(back.s), cones_of(s.s));
  EXPECT_EQ(values_of(back.s), values);
  EXPECT_EQ(back->plane_count, 1u);
  EXPECT_EQ(back->flags, 4u);
}

TEST(PhotometricFiles, WritersRoundTripEveryType) {
  Files t;
  std::vector<float> values;
  // The values are multiples of an eighth with at most five digits, the largest being 20.125. They
  // survive six-digit text exactly, so the round trip can be compared without a tolerance.
  for (int i = 0; i < 9; ++i) values.push_back(float(i) * 2.5f + 0.125f);
  // Type B is missing for kind 2, and types A and B for kind 3, because those formats refuse them;
  // WritersNeverMislabelAngles checks that.
  struct Case {
    KtNat32 kind;
    const char *name;
    KtNat32 flags;
    std::vector<float> planes, cones;
  } cases[] = {
      {0, "c.ies", 4, {0, 90, 180}, {0, 45, 90}},  {0, "a.ies", 1, {-90, 0, 90}, {-90, 0, 90}},
      {0, "b.ies", 2, {-90, 0, 90}, {-90, 0, 90}}, {1, "c.cie", 4, {0, 90, 180}, {0, 45, 90}},
      {1, "b.cie", 2, {-90, 0, 90}, {-90, 0, 90}}, {1, "a.cie", 1, {-90, 0, 90}, {-90, 0, 90}},
      {2, "c.cib", 4, {0, 90, 180}, {0, 45, 90}},  {2, "a.cib", 1, {-90, 0, 90}, {-90, 0, 90}},
      {3, "c.ldt", 4, {0, 90, 180}, {0, 45, 90}},
  };
  for (const Case &c : cases) {
    Set s(make(c.planes, c.cones, values, c.flags));
    ASSERT_TRUE(s);
    ASSERT_EQ(KiEmissionSetWrite(s.s, t.folder.file(c.name).c_str(), c.kind), 0u) << c.name;
    Set back;
    ASSERT_EQ(KiEmissionSetRead(t.folder.file(c.name).c_str(), back.out()), 0u) << c.name;
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(planes_of(back.s), c.planes) << c.name;
    EXPECT_EQ(cones_of(back.s), c.cones) << c.name;
    EXPECT_EQ(values_of(back.s), values) << c.name;
    EXPECT_EQ(back->flags, c.flags) << c.name;
    // The power read back here follows from the format: -1 from IES and CIE, 0 from CIBSE and 1000
    // from EULUMDAT.
    EXPECT_EQ(back->power, c.kind == 3 ? 1000.0f : c.kind == 1 ? -1.0f : c.kind == 2 ? 0.0f : -1.0f) << c.name;
  }
}

TEST(PhotometricFiles, WritersNeverMislabelAngles) {
  Files t;
  const std::string old = "the old file\n";
  // A type B table has no CIBSE code; type A or B tables as read are no C planes.
  Set b(make({-90, 0, 90}, {-90, 0, 90}, std::vector<float>(9, 1.0f), 2));
  Set a(make({-90, 0, 90}, {-90, 0, 90}, std::vector<float>(9, 1.0f), 1));
  // The old file stands under the target name, so the refusal has to come before the target is
  // opened for writing.
  t.folder.write("b.cib", old);
  EXPECT_EQ(KiEmissionSetWrite(b.s, t.folder.file("b.cib").c_str(), 2), 0x102u);
  EXPECT_EQ(t.folder.read("b.cib"), old);
  t.folder.write("a.ldt", old);
  EXPECT_EQ(KiEmissionSetWrite(a.s, t.folder.file("a.ldt").c_str(), 3), 0x102u);
  EXPECT_EQ(KiEmissionSetWrite(b.s, t.folder.file("a.ldt").c_str(), 3), 0x102u);
  EXPECT_EQ(t.folder.read("a.ldt"), old);
  // Once pre-processed the table is laid out as type C, and is written so.
  ASSERT_EQ(KiEmissionSetPreProcess(b.s), 0u);
  for (KtNat32 kind : {0u, 1u, 2u, 3u}) {
    // Kind 3 needs a name ending in .ldt. The others get names such as p0.ldtx, since with a plain
    // .ldt the reader would take them for EULUMDAT by extension and not look at the text.
    const std::string name = "p" + std::to_string(kind) + ".ldt";
    const std::string path = t.folder.file(kind == 3 ? name : name + "x");
    ASSERT_EQ(KiEmissionSetWrite(b.s, path.c_str(), kind), 0u) << kind;
    Set back;
    ASSERT_EQ(KiEmissionSetRead(path.c_str(), back.out()), 0u) << kind;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags, 4u) << kind;
    EXPECT_EQ(values_of(back.s), values_of(b.s)) << kind;
  }
}

// On Linux /dev/full opens normally and fails writes for lack of space. As stdio buffers, a small
// table may show the error no earlier than the flush or close, so the writer has to check those
// too. open_none covers the other stage, an open that fails.
FILE *open_full(const char *, KtNat32, void *) { return std::fopen("/dev/full", "wb"); }
FILE *open_none(const char *, KtNat32, void *) { return nullptr; }

TEST(PhotometricFiles, AFailedWriteLeavesTheOldFile) {
  Files t;
  Set s(make({}, {0, 45, 90}, {1, 2, 3}, 4));
  const std::string old = "kept\n";
  // The hook is global to the kernel, so the one in place is saved here and put back straight
  // after each write, before the results are checked.
  const KtFunc open = KiCallBackGet(KI_CB_FILE_OPEN);
  for (auto hook : {open_full, open_none})
    for (KtNat32 kind : {0u, 1u, 2u, 3u}) {
      t.folder.write("lamp.ldt", old);
      ASSERT_EQ(KiCallBackSet(KI_CB_FILE_OPEN, ki::as_func(hook)) & KI_STATUS_FAIL, 0u);
      const KtStatus st = KiEmissionSetWrite(s.s, t.folder.file("lamp.ldt").c_str(), kind);
      KiCallBackSet(KI_CB_FILE_OPEN, open);
      EXPECT_EQ(st & 0x40000002u, 0x40000002u) << kind;
      EXPECT_EQ(t.folder.read("lamp.ldt"), old) << kind;
    }
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.folder.path), {}), 1);
  // A null set or null path is an argument error, 0x40000012, while a folder that does not exist
  // is a file error, 0x40000002.
  EXPECT_EQ(KiEmissionSetWrite(nullptr, "x.ies", 0), 0x40000012u);
  EXPECT_EQ(KiEmissionSetWrite(s.s, nullptr, 0), 0x40000012u);
  EXPECT_EQ(KiEmissionSetWrite(s.s, (t.folder.path + "/no/such/x.ies").c_str(), 0), 0x40000002u);
}

/* ---- CIE and CIBSE ---- */

const char *const kCie =
    "CIEF=CIE File Format\n"
    "IDNM=1\n"
    "TOLU = 1200\n"
    "PTYP = c\n"
    "NCON=3\n"
    "NPLA=1\n"
    "CONA=0 45 90\n"
    "0 100 80 0\n";

TEST(PhotometricFiles, CieKeywordsAndRecords) {
  Files t;
  Set s;
  // The spaces around the equals sign and the lower-case c of PTYP are accepted. A record starts
  // with its plane angle, so "0 100 80 0" is plane 0 with the values 100, 80 and 0.
  ASSERT_EQ(t.read("lamp.cie", kCie, &s), 0u);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->plane_count, 1u);
  EXPECT_EQ(cones_of(s.s), (std::vector<float>{0, 45, 90}));
  EXPECT_EQ(values_of(s.s), (std::vector<float>{100, 80, 0}));
  EXPECT_EQ(s->flags, 4u);
  EXPECT_EQ(s->power, 1200.0f);

  // The line after CIEF is skipped, which is why the later texts spend it on X=1; in the first
  // case it swallows TOLU and the power stays 0. Cone angles may run over lines with blank ones
  // between, and a record may run over lines too, but a blank line inside a record is an error.
  // Power and flags are not compared where a failure is expected.
  struct Case {
    const char *what, *text;
    KtStatus status;
    float power;
    KtNat32 flags;
  } cases[] = {
      {"the first keyword line is skipped", "CIEF\nTOLU=1200\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 2 3\n", 0, 0, 4},
      {"cone angles over lines", "CIEF\nX=1\nNCON=3\nNPLA=2\nPTYP=B\nCONA=\n-90\n\n0 90\n-10 1 2 3\n10 4\n5 6\n", 0, 0, 2},
      {"lower-case keywords are none", "CIEF\nX=1\nncon=3\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 2 3\n", 0, 0, 4},
      {"PTYP D", "CIEF\nX=1\nPTYP=D\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 2 3\n", 0x40000002, 0, 0},
      {"a value missing", "CIEF\nX=1\nTOLU=  \nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 2 3\n", 0x40000002, 0, 0},
      {"an empty line inside a record", "CIEF\nX=1\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1\n\n2 3\n", 0x40000002, 0, 0},
      {"end of file in a record", "CIEF\nX=1\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 2\n", 0x40000002, 0, 0},
      {"no planes", "CIEF\nX=1\nNCON=3\nNPLA=0\nCONA=0 45 90\n0 1 2 3\n", 0x40000002, 0, 0},
      {"cones before their count", "CIEF\nX=1\nCONA=0 45 90\nNCON=3\nNPLA=1\n0 1 2 3\n", 0x40000002, 0, 0},
  };
  for (const Case &c : cases) {
    Set r;
    EXPECT_EQ(t.read("case.cie", c.text, &r), c.status) << c.what;
    if (c.status) {
      EXPECT_FALSE(r) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->power, c.power) << c.what;
    EXPECT_EQ(r->flags, c.flags) << c.what;
  }
}

TEST(PhotometricFiles, CieDataFilesStayInTheReferringFolder) {
  Files t;
  // The first line of a data file is dropped, as it is in the main file. The table comes from the
  // data file while the flux of 500 stays that of the main one.
  t.folder.write("data.cie", "dropped first line\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 7 8 9\n");
  Set s;
  ASSERT_EQ(t.read("main.cie", "CIEF\nIDNM=1\nTOLU=500\nPHOT=data.cie\n", &s), 0u);
  ASSERT_TRUE(s);
  EXPECT_EQ(values_of(s.s), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(s->power, 500.0f);

  std::filesystem::create_directory(t.folder.file("sub"));
  t.folder.write("sub/inner.cie", "x\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 1 1\n");
  // This file holds a complete table after its PHOT line, so its refusal is due to that reference
  // to itself and not to missing data.
  t.folder.write("loop.cie", "x\nPHOT=loop.cie\nNCON=3\nNPLA=1\nCONA=0 45 90\n0 1 1 1\n");
  // The path sub/../data.cie leads back to a file inside the folder and is refused all the same.
  // The folder sub exists by now, so that entry tests a directory given as a data file, not a
  // missing name.
  const char *refused[] = {"/etc/passwd", "../data.cie", "sub/../data.cie", "sub", "missing.cie", "loop.cie"};
  for (const char *name : refused) {
    Set r;
    EXPECT_EQ(t.read("main.cie", std::string("CIEF\nIDNM=1\nPHOT=") + name + "\n", &r), 0x40000002u) << name;
    EXPECT_FALSE(r) << name;
  }
  Set inner;
  EXPECT_EQ(t.read("main.cie", "CIEF\nIDNM=1\nPHOT=sub/inner.cie\n", &inner), 0u) << "a sub-folder is inside";
}

TEST(PhotometricFiles, CibseCodesAndRoundTrip) {
  Files t;
  const std::string head = "CIBSE/1\n2\n3\n4\n5\n6\n7\n8\n";
  Set s;
  // Only the second number of the ninth line matters to this refusal: 3 gives 0x102, while 1 in
  // the next file reads as a table. The flux comes from the line below, 950 there.
  EXPECT_EQ(t.read("a.cib", head + "1 3 1 1 1\n1 0 0\n0\n3 1\n0 45 90\n0\n10 20 30\n", &s), 0x102u);
  EXPECT_FALSE(s);
  ASSERT_EQ(t.read("b.cib", head + "1 1 1 1 1\n1 950 0\n0\n3 1\n0 45 90\n0\n10 20 30\n", &s), 0u);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->power, 950.0f);
  EXPECT_EQ(values_of(s.s), (std::vector<float>{10, 20, 30}));
  ASSERT_EQ(KiEmissionSetWrite(s.s, t.folder.file("w.cib").c_str(), 2), 0u);
  const auto l = t.lines("w.cib");
  ASSERT_GE(l.size(), 12u);
  EXPECT_EQ(l[0], "CIBSE/1");
  EXPECT_EQ(l[6], "File generated by RAVD");
  EXPECT_EQ(l[8], "1 1 1 1 1 ");
  EXPECT_EQ(l[11], "3 1 ");
  // The writer ends with a row behind the intensities, and the read that follows shows that it
  // does not disturb the reader.
  EXPECT_EQ(l.back(), "100 0 0 0 ");
  Set back;
  ASSERT_EQ(KiEmissionSetRead(t.folder.file("w.cib").c_str(), back.out()), 0u);
  ASSERT_TRUE(back);
  EXPECT_EQ(values_of(back.s), values_of(s.s));
  // The 950 of the source is not carried over: a written CIBSE file reads back with power 0.
  EXPECT_EQ(back->power, 0.0f);
}

/* ---- EULUMDAT and Koito ---- */

std::string eulumdat(int isym, int mc, int ng, const std::vector<float> &fluxes, int carried) {
  std::string f = "identification\n1\n" + std::to_string(isym) + "\n" + std::to_string(mc) + "\n15\n" +
                  std::to_string(ng) + "\n5\n";
  for (int i = 8; i <= 25; ++i) f += "line " + std::to_string(i) + "\n";
  f += std::to_string(fluxes.size()) + "\n";
  for (float flux : fluxes) f += "1\nlamp type\n" + std::to_string(flux) + "\n3000\n80\n100\n";
  for (int i = 0; i < 10; ++i) f += "0.5\n";
  for (int p = 0; p < mc; ++p) f += std::to_string(p * 360.0 / mc) + "\n";
  for (int c = 0; c < ng; ++c) f += std::to_string(c * 180.0 / (ng - 1)) + "\n";
  // The number of planes written is separate from mc and isym, so a test can carry fewer than the
  // symmetry calls for. Plane p, cone c holds p * 100 + c, which tells from a value where it came
  // from.
  for (int p = 0; p < carried; ++p)
    for (int c = 0; c < ng; ++c) f += std::to_string(p * 100 + c) + "\n";
  return f;
}

TEST(PhotometricFiles, EulumdatSymmetriesPickTheirPlanes) {
  Files t;
  // With 24 planes the step is 15 degrees. Symmetry 4 carries a quarter, 24 / 4 + 1 = 7 planes
  // from 0 to 90; symmetries 2 and 3 carry a half, 24 / 2 + 1 = 13, from 0 to 180 and from 90 to
  // 270. Symmetry 0 carries the whole list, and symmetry 1 a single row without plane angles.
  struct Case {
    int isym, mc, carried;
    std::vector<float> planes;
  } cases[] = {
      {4, 24, 7, range(0, 15, 7)},
      {3, 24, 13, range(90, 15, 13)},
      {2, 24, 13, range(0, 15, 13)},
      {0, 4, 4, range(0, 90, 4)},
      {1, 24, 1, {}},
  };
  for (const Case &c : cases) {
    Set s;
    ASSERT_EQ(t.read("lamp.ldt", eulumdat(c.isym, c.mc, 19, {1000}, c.carried), &s), 0u) << c.isym;
    ASSERT_TRUE(s);
    EXPECT_EQ(planes_of(s.s), c.planes) << c.isym;
    EXPECT_EQ(s->cone_count, 19u);
    EXPECT_EQ(s->value_count, KtNat32(c.carried * 19));
    // The last value shows that the rows were read to the end in order: for symmetry 4 it is 6 *
    // 100 + 18 = 618.
    EXPECT_EQ(s->values[s->value_count - 1], float((c.carried - 1) * 100 + 18)) << c.isym;
    EXPECT_EQ(s->flags, 4u);
  }
  Set q;
  ASSERT_EQ(t.read("lamp.ldt", eulumdat(4, 24, 19, {1000}, 7), &q), 0u);
  ASSERT_EQ(KiEmissionSetPreProcess(q.s), 0u);
  // 24 steps of 15 degrees plus the closing plane at 360 make 25.
  EXPECT_EQ(q->plane_count, 25u) << "unfolded to the full circle";
}

TEST(PhotometricFiles, EulumdatFluxAndRefusals) {
  Files t;
  // A flux of 0 and an empty lamp list both fall back to 1000. Two lamp sets of 1000 and 2000 give
  // 2000, not their sum.
  struct Case {
    std::string text;
    KtStatus status;
    float power;
  } cases[] = {
      {eulumdat(0, 2, 3, {0}, 2), 0, 1000},
      {eulumdat(0, 2, 3, {1000, 2000}, 2), 0, 2000},
      {eulumdat(0, 2, 3, {}, 2), 0, 1000},
      {eulumdat(5, 2, 3, {1000}, 2), 0x40000002, 0},
      {eulumdat(-1, 2, 3, {1000}, 2), 0x40000002, 0},
      {eulumdat(0, 2, 3, {1000}, 1), 0x40000002, 0},  // values cut short
      // Isym 1 and 3 read a plane from the list: a list of none has no plane there.
      {eulumdat(3, 0, 3, {1000}, 1), 0x40000002, 0},
      {eulumdat(1, 0, 3, {1000}, 1), 0x40000002, 0},
      {eulumdat(0, 0, 3, {1000}, 0), 0x40000002, 0},
      {eulumdat(0, 2, 1, {1000}, 2), 0x40000002, 0},
  };
  for (const Case &c : cases) {
    Set s;
    EXPECT_EQ(t.read("lamp.ldt", c.text, &s), c.status) << c.text.substr(0, 40);
    if (!c.status) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->power, c.power);
    } else {
      EXPECT_FALSE(s);
    }
  }
}

TEST(PhotometricFiles, EulumdatWriterNamesAndRoundTrip) {
  Files t;
  Set s(make({0, 90, 180, 270}, {0, 45, 90}, range(1, 1, 12), 4));
  const std::string old = "old\n";
  t.folder.write("lamp.ld", old);
  EXPECT_EQ(KiEmissionSetWrite(s.s, t.folder.file("lamp.ld").c_str(), 3), 0x40000002u);
  EXPECT_EQ(t.folder.read("lamp.ld"), old) << "a refused name leaves the file";
  const std::string cwd = std::filesystem::current_path();
  // The writer puts the start of the path it was given into the file, so relative names keep the
  // expected text free of the test folder's own path. The working directory belongs to the whole
  // process; the checks up to the switch back are EXPECTs, as an ASSERT could return with it still
  // changed.
  std::filesystem::current_path(t.folder.path);
  EXPECT_EQ(KiEmissionSetWrite(s.s, "lamp.ldt", 3), 0u);
  std::filesystem::create_directory("sub");
  EXPECT_EQ(KiEmissionSetWrite(s.s, "sub/averyverylongname.ldt", 3), 0u);
  std::filesystem::current_path(cwd);
  auto l = t.lines("lamp.ldt");
  // 26 lines up to the lamp count, 6 for one lamp set and 10 ratios make the 42 lines before the
  // angles. Index 3 is thus the number of planes and index 27 the lamp type, which is written
  // empty.
  ASSERT_GE(l.size(), 42u);
  EXPECT_EQ(l[0].rfind("Generated by RAVD: ", 0), 0u);
  EXPECT_EQ(l[3], "4 ");
  EXPECT_EQ(l[10], "lamp");
  EXPECT_EQ(l[27], "");
  EXPECT_EQ(t.lines("sub/averyverylongname.ldt")[10], "sub/aver") << "the name up to its first '.', eight at most";
  Set back;
  ASSERT_EQ(KiEmissionSetRead(t.folder.file("lamp.ldt").c_str(), back.out()), 0u);
  ASSERT_TRUE(back);
  EXPECT_EQ(planes_of(back.s), planes_of(s.s));
  EXPECT_EQ(cones_of(back.s), cones_of(s.s));
  EXPECT_EQ(values_of(back.s), values_of(s.s));
  EXPECT_EQ(back->power, 1000.0f);
}

std::string koito(const std::string &header, int values, const char *value = "1.5") {
  std::string f = header;
  for (int i = 0; i < values; ++i) f += std::string(value) + "\n";
  return f;
}

TEST(PhotometricFiles, KoitoHeaderAndValues) {
  Files t;
  Set s;
  // The header is eight numbers over any line breaks: start 0 and step 5 for the planes, start -90
  // and step 5 for the cones, then 3 planes and 37 cones. The rest of the line that holds the last
  // number is dropped.
  std::string text = "0 0 5\n-90 0 5\n3 37 ignored\n";
  for (int j = 0; j < 37; ++j)
    for (int i = 0; i < 3; ++i) text += std::to_string(j) + "." + std::to_string(i) + "5 trailing\n";
  ASSERT_EQ(t.read("lamp.kto", text, &s), 0u);
  ASSERT_TRUE(s);
  EXPECT_EQ(planes_of(s.s), (std::vector<float>{0, 5, 10}));
  EXPECT_EQ(cones_of(s.s), range(-90, 5, 37));
  EXPECT_EQ(s->flags, 1u);
  EXPECT_EQ(s->power, 0.0f);
  // The file runs through the planes first and the set through the cones, so the reader
  // transposes. The line for cone 2, plane 1 is number 2 * 3 + 1 counted from 0, and lands at 1 *
  // 37 + 2.
  EXPECT_FLOAT_EQ(s->values[1 * 37 + 2], 215.0f) << "plane 1, cone 2: the line 2.15, times 100";
  Set r;
  EXPECT_EQ(t.read("b.kto", koito("0 0 5 -90 0 5 3 37\n", 111), &r), 0u);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values[0], 150.0f);
  Set bad;
  // 3 times 37 asks for 111 values. A blank line, a word or the end of the file in place of the
  // last one all fail; a blank line is not passed over.
  EXPECT_EQ(t.read("c.kto", koito("0 0 5 -90 0 5 3 37\n", 110) + "\n", &bad), 0x40000002u) << "a line without a number";
  EXPECT_EQ(t.read("c.kto", koito("0 0 5 -90 0 5 3 37\n", 110) + "text\n", &bad), 0x40000002u);
  EXPECT_EQ(t.read("c.kto", koito("0 0 5 -90 0 5 3 37\n", 110), &bad), 0x40000002u);
  EXPECT_FALSE(bad);
}

/* ---- hostile files ---- */

TEST(PhotometricFiles, CountsThatSizeArraysAreCheckedFirst) {
  Files t;
  const std::string ies = std::string(kIesHead) + "TILT=NONE\n";
  const std::string cib = "CIBSE/1\n2\n3\n4\n5\n6\n7\n8\n1 1 1 1 1\n1 0 0\n0\n";
  // 4294967298 is 2^32 + 2. Cut to 32 bits it would be 2, and the two angles and two values that
  // follow would then read as a good table, so the range has to be checked before narrowing.
  struct Case {
    const char *what;
    std::string name, text;
  } cases[] = {
      {"IES 10^5 cones", "a.ies", ies + "1 1 1 100000 1 1 2 0 0 0 1 1 0\n0 1\n"},
      {"IES 5000 x 5000", "a.ies", ies + "1 1 1 5000 5000 1 2 0 0 0 1 1 0\n0 1\n"},
      {"IES no planes", "a.ies", ies + "1 1 1 3 0 1 2 0 0 0 1 1 0\n0 45 90\n\n1 2 3\n"},
      {"IES negative cones", "a.ies", ies + "1 1 1 -3 1 1 2 0 0 0 1 1 0\n"},
      {"IES one cone", "a.ies", ies + "1 1 1 1 1 1 2 0 0 0 1 1 0\n0\n0\n1\n"},
      {"IES cones past 2^32", "a.ies", ies + "1 1 1 4294967298 1 1 2 0 0 0 1 1 0\n0 45\n0\n1 2\n"},
      {"IES tilt count", "a.ies", std::string(kIesHead) + "TILT=INCLUDE\n1\n-1\n" + kIesBody},
      {"CIE 10^9 planes", "a.cie", "CIEF\nX=1\nNCON=3\nNPLA=1000000000\nCONA=0 45 90\n"},
      {"CIBSE 0 cones", "a.cib", cib + "0 1\n\n0\n"},
      {"CIBSE 20000 planes", "a.cib", cib + "3 20000\n0 45 90\n"},
      {"EULUMDAT 10^6 cones", "a.ldt", eulumdat(1, 1, 3, {1}, 1).replace(0, 0, "")},
      {"Koito 10^8 values", "a.kto", "0 0 1 -90 0 1 10000 10000\n1\n"},
      {"Koito one cone", "a.kto", "0 0 1 -90 0 1 1 1\n1\n"},
  };
  // The EULUMDAT case: Ng on line 6 of a million.
  cases[10].text = [] {
    std::string f = eulumdat(1, 1, 3, {1}, 1);
    size_t at = 0;
    for (int i = 0; i < 5; ++i) at = f.find('\n', at) + 1;
    return f.replace(at, 1, "1000000");
  }();
  for (const Case &c : cases) {
    Set s;
    EXPECT_EQ(t.read(c.name, c.text, &s), 0x40000002u) << c.what;
    EXPECT_FALSE(s) << c.what;
  }
  Set none;
  EXPECT_EQ(KiEmissionSetRead(t.folder.file("missing.ies").c_str(), none.out()), 0x40000002u);
  EXPECT_EQ(KiEmissionSetRead(nullptr, none.out()), 0x40000002u);
  EXPECT_FALSE(none);
}

// The text with its first `what` replaced by `with`.
std::string with(std::string text, const std::string &what, const std::string &by) {
  // If the pattern is absent, find returns npos and replace throws std::out_of_range, so a pattern
  // that no longer fits its fixture stops the test instead of reading an unchanged file.
  return text.replace(text.find(what), what.size(), by);
}

TEST(PhotometricFiles, NumbersThatAreNotFiniteAreRefusedLikeABadFile) {
  Files t;
  // A small IES table whose first candela value is "nan", as found in the field.
  const std::string nan_candela = std::string(kIesHead) + "TILT=NONE\n" + with(kIesBody, "100 90", "nan 90");
  const std::string ies = std::string(kIesHead) + "TILT=NONE\n" + kIesBody;
  const std::string ldt = eulumdat(0, 2, 3, {1000}, 2);
  const std::string cib = "CIBSE/1\n2\n3\n4\n5\n6\n7\n8\n1 1 1 1 1\n1 950 0\n0\n3 1\n0 45 90\n0\n10 20 30\n";
  const std::string kto = koito("0 0 5 -90 0 5 3 37\n", 111);
  // Line breaks in the patterns pin down the intended number: the EULUMDAT planes are 0 and 180,
  // so "\n90." can only hit the middle cone angle. 1e39 is beyond the largest float, about 3.4e38;
  // the Koito 1e37 fits until its scaling by 100 makes it 1e39.
  struct Case {
    const char *what;
    std::string name, text;
  } cases[] = {
      {"IES candela nan", "a.ies", nan_candela},
      {"IES candela inf", "a.ies", with(ies, "110 95", "inf 95")},
      {"IES candela -infinity", "a.ies", with(ies, "120 100", "-infinity 100")},
      {"IES candela past the largest float", "a.ies", with(ies, "120 100", "1e39 100")},
      {"IES cone angle nan", "a.ies", with(ies, "0 22.5", "0 nan")},
      {"IES plane angle inf", "a.ies", with(ies, "0 45 90\n1", "0 45 inf\n1")},
      {"IES lumens per lamp nan", "a.ies", with(ies, "1 1000", "1 nan")},
      {"EULUMDAT intensity nan", "a.ldt", with(ldt, "\n101\n", "\nnan\n")},
      {"EULUMDAT cone angle inf", "a.ldt", with(ldt, "\n90.", "\ninf")},
      {"EULUMDAT lamp flux nan", "a.ldt", with(ldt, "\n1000.", "\nnan")},
      {"CIE intensity nan", "a.cie", with(kCie, "100 80", "nan 80")},
      {"CIE total flux inf", "a.cie", with(kCie, "1200", "inf")},
      {"CIBSE intensity nan", "a.cib", with(cib, "10 20", "nan 20")},
      {"Koito value nan", "a.kto", with(kto, "1.5", "nan")},
      {"Koito value past the largest float once scaled", "a.kto", with(kto, "1.5", "1e37")},
  };
  for (const Case &c : cases) {
    Set s;
    EXPECT_EQ(t.read(c.name, c.text, &s), 0x40000002u) << c.what;
    EXPECT_FALSE(s) << c.what;
  }
  // A goniometric light given the file emits uniformly instead of shading NaN.
  const std::string path = t.folder.write("nan.ies", nan_candela);
  KtGonioLight *light = KiGonioLightCreate();
  ASSERT_NE(light, nullptr);
  const KtColour white{1, 1, 1};
  const KtFloat intensity = 1;
  const KtStatus st =
      KiGonioLightLoad(light, &white, nullptr, nullptr, nullptr, path.c_str(), 0, &intensity, nullptr, nullptr);
  EXPECT_EQ(st & 0x40000002u, 0x40000002u);
  EXPECT_EQ(light->emission_data, nullptr);
  EXPECT_EQ(light->load_failed, 1);
  EXPECT_EQ(KiGonioLightFree(light), 0u);
  // Values near the ends of the float range still read.
  Set small;
  // Too small is not refused: 1e-50 becomes 0, while 3e38 still fits a float. With five cones to a
  // plane, indices 5 and 6 are the first two values of the second plane.
  ASSERT_EQ(t.read("b.ies", with(ies, "110 95", "1e-50 3e38"), &small), 0u);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->values[5], 0.0f);
  EXPECT_EQ(small->values[6], 3e38f);
}

TEST(PhotometricFiles, BadAnglesFailTheBuild) {
  Files t;
  Set s;
  // The cone angles 0, 90, 45 go back down, so the file parses but the set cannot be built. That
  // has its own status, 0x40000022, and reports message 1014.
  EXPECT_EQ(t.read("a.ies", std::string(kIesHead) + "TILT=NONE\n1 1 1 3 1 1 2 0 0 0 1 1 0\n0 90 45\n0\n1 2 3\n", &s),
            0x40000022u);
  EXPECT_TRUE(t.capture->has(1014));
  // With a step of 0 the 37 cone angles would all be -90.
  EXPECT_EQ(t.read("b.kto", koito("0 0 5 -90 0 0 3 37\n", 111), &s), 0x40000022u) << "a cone step of 0";
  EXPECT_FALSE(s);
  // Angles a hair apart read, but their grid is refused when the set is resampled.
  ASSERT_EQ(t.read("c.ies", std::string(kIesHead) + "TILT=NONE\n1 1 1 3 2 1 2 0 0 0 1 1 0\n0 0.0001 90\n0 1e-4\n" +
                                "1 2 3 4 5 6\n",
                   &s),
            0u);
  EXPECT_EQ(KiEmissionSetPreProcess(s.s), 0x40000006u);
  EXPECT_TRUE(t.capture->has(1017));
}

TEST(PhotometricFiles, ThreadsReadTheirFilesAtTheSameTime) {
  Files t;
  // Lines ended by CR alone: every line end leaves a look-ahead character behind.
  auto cr = [](std::string text) {
    // After a lone CR the reader must fetch the next character to see whether an LF follows, and
    // then keep it. If that character were shared between threads, it would turn up in the other
    // thread's file.
    for (char &c : text)
      if (c == '\n') c = '\r';
    return text;
  };
  t.folder.write("one.ies", cr(std::string(kIesHead) + "TILT=NONE\n" + kIesBody));
  t.folder.write("two.cie", cr(kCie));
  // Each thread writes its own element and the test reads them after both joins, so no lock is
  // needed.
  bool ok[2] = {true, true};
  auto reader = [&](int which) {
    const std::string path = t.folder.file(which ? "two.cie" : "one.ies");
    for (int i = 0; i < 200; ++i) {
      KtEmissionSet *s = nullptr;
      // The two files differ in their cone count, 5 against 3, so mixed-up content shows even when
      // the read reports success.
      if (KiEmissionSetRead(path.c_str(), &s) != 0 || !s || s->cone_count != (which ? 3u : 5u)) ok[which] = false;
      if (s) KiEmissionSetDestroy(s);
    }
  };
  std::thread a(reader, 0), b(reader, 1);
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

/* ---- locale ---- */

// A locale whose decimal point is a comma, made for the test with the C library's
// locale compiler.
struct CommaLocale {
  CommaLocale() {
    const std::string source = folder.write("comma.src",
                                            "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                                            "END LC_NUMERIC\n");
    const std::string cmd = "localedef -c -i " + source + " -f UTF-8 " + folder.file("comma") + " >/dev/null 2>&1";
    // The source defines LC_NUMERIC alone, so localedef may complain and return an error although
    // it wrote the category. The exit code is therefore ignored if the file is there; without it
    // ok stays false and the test is skipped.
    if (std::system(cmd.c_str()) != 0 && !std::filesystem::exists(folder.file("comma/LC_NUMERIC"))) return;
    ::setenv("LOCPATH", folder.path.c_str(), 1);
    ok = std::setlocale(LC_NUMERIC, "comma") != nullptr;
  }
  ~CommaLocale() {
    // The locale is process-wide, so it goes back to C here for the tests that follow. The folder
    // with the compiled locale is a member and is destroyed after this body, when the locale is no
    // longer in use.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
  }
  Folder folder;
  bool ok = false;
};

TEST(PhotometricFiles, NumbersStayInTheCLocaleWhateverTheHosts) {
  Files t;
  CommaLocale comma;
  if (!comma.ok) GTEST_SKIP() << "no locale compiler";
  char text[16];
  std::snprintf(text, sizeof text, "%g", 2.5);
  // Shows that printf now writes a comma; without this the checks below would pass without testing
  // anything.
  ASSERT_STREQ(text, "2,5") << "the host's locale is in force";
  EXPECT_EQ(po::po_number("2.5"), 2.5);
  Set s(make({}, {0, 2.5f, 90}, {1.5f, 2.25f, 0.125f}, 4));
  ASSERT_EQ(KiEmissionSetWrite(s.s, t.folder.file("l.ies").c_str(), 0), 0u);
  EXPECT_NE(t.folder.read("l.ies").find("0 2.5 90 "), std::string::npos);
  Set back;
  ASSERT_EQ(KiEmissionSetRead(t.folder.file("l.ies").c_str(), back.out()), 0u);
  ASSERT_TRUE(back);
  EXPECT_EQ(cones_of(back.s), (std::vector<float>{0, 2.5f, 90}));
  EXPECT_EQ(values_of(back.s), (std::vector<float>{1.5f, 2.25f, 0.125f}));
}

TEST(PhotometricFiles, NumberWritersFormatAsPrintfInTheCLocale) {
  // The kernel is not started here: the number writers work on a plain stream.
  Folder folder;
  const std::string path = folder.file("n.txt");
  FILE *f = std::fopen(path.c_str(), "wb");
  const float values[] = {0.1f, 1e-5f, 123456789.0f, -2.5f, 100.0f, 1.0f / 3};
  for (const float &v : values) EXPECT_NE(po::ks_po_write_KtFloat(f, &v), 0);
  EXPECT_NE(po::ks_po_write_KtNat32(f, -7), 0);
  EXPECT_NE(po::ks_po_write_newline(f), 0);
  std::fclose(f);
  // Numbers come out as with %g, six significant digits, each followed by a space: 123456789 turns
  // into 1.23457e+08. The integer writer keeps the sign of -7.
  EXPECT_EQ(folder.read("n.txt"), "0.1 1e-05 1.23457e+08 -2.5 100 0.333333 -7 \n");
}

}  // namespace

namespace {

// The writers' own figures, in the C locale and again under a locale with a decimal
// comma (the host's German one when installed, else one made for the test).
TEST(PhotometricFiles, NumberWritersKeepTheirTextUnderADecimalComma) {
  Folder folder;
  const auto written = [&](const char *name) {
    FILE *f = std::fopen(folder.file(name).c_str(), "wb");
    const float half = 0.5f, small = 1e-7f;
    EXPECT_EQ(po::ks_po_write_KtFloat(f, &half), 1);
    EXPECT_EQ(po::ks_po_write_KtFloat(f, &small), 1);
    EXPECT_EQ(po::ks_po_write_KtNat32(f, 3), 1);
    EXPECT_EQ(po::ks_po_write_newline(f), 1);
    // Closing flushes the stream, so the text has to be read back after this.
    std::fclose(f);
    return folder.read(name);
  };
  EXPECT_EQ(written("c.txt"), "0.5 1e-07 3 \n");
  // Declared outside the branch so that the made locale and its folder last through the second
  // write.
  std::unique_ptr<CommaLocale> made;
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    made = std::make_unique<CommaLocale>();
    if (!made->ok) GTEST_SKIP() << "no locale with a decimal comma";
  }
  EXPECT_EQ(written("comma.txt"), "0.5 1e-07 3 \n");
  // The German locale has no object that restores it, so the whole locale is set back by hand.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
