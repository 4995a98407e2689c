// The text shader table: numbers, lines and options, includes, the check against the
// shader database, and the binary form written beside the source.

#include <sys/stat.h>

#include "ki_shader_frame.hpp"
#include "kiobject.h"
#include "kishaddb.h"
#include "sn_entry.h"
#include "shaders/sn_shade.h"
#include "shaders/sn_shade_compile.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// Takes the place of the table's output function in SetUp and drops the text it is given.
void quiet(const char *) {}

// Each test writes a source text into a folder of its own, compiles it into the shared shader
// table, and then looks at three results: the status, the notes caught by the recorder, and the
// entries or files left behind.
class CompileTest : public ::testing::Test {
 protected:
  TableKernel kernel;
  Units units;
  Recorder recorder;
  Folder folder;
  void SetUp() override {
    sn_shade_table()->output = quiet;
    // Message 54 gets the bare format %s, so its argument appears in a note with nothing around it
    // for reported() to search.
    ASSERT_EQ(load_messages(folder, "nonewline\n54 %s\n"), 0u);
  }

  // The smallest prefix a body can build on: class 1 exists, so shaders can name 1 as their
  // parent. Bodies take their own indices from 2 up, unless they want a duplicate.
  static std::string header() { return "IDENT test\nVERSION 07070300\n1 0 colour CLASS value=1\n"; }
  // Compiles `text` (written as name) without the database check unless `check`.
  KtStatus compile(const std::string &text, const std::string &name = "t.dat", bool check = false) {
    // Flag 0x1 is what leaves the database check out. It is set before the load because the check
    // is part of the compilation.
    if (!check) KsSesmanShaderCompSetFlags(0x1);
    // Without this, reported() could find a text left by an earlier compile() of the same test.
    recorder.notes.clear();
    // The path is a temporary string that lives until the full expression ends, so the pointer
    // stays valid for the whole call.
    return sn_shade_load_ascii_shader_tables(sn_shade_table(), folder.write(name, text).c_str());
  }
  // Looks for the part in the notes since the last compile(), so a test need not repeat a whole
  // message.
  bool reported(const std::string &part) const {
    for (const Note &n : recorder.notes)
      if (n.text.find(part) != std::string::npos) return true;
    return false;
  }
  // True for whatever stat can reach, a folder as well as a file.
  static bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
};

TEST(CompileNumbers, BinaryBitAndPrefixedForms) {
  struct Case {
    const char *word;
    bool accepted;
    KtNat32 value;
  };
  // A dash inside a binary number only separates digits: "0b1-0" is binary 10, so 2. A leading 0
  // means octal, so "010" is 8, and "bit31" is 1 shifted left by 31. Refused are a prefix without
  // digits, a digit outside the base, trailing letters, bit numbers from 32 and values that need
  // more than 32 bits.
  const Case cases[] = {{"0b1-0", true, 2},     {"0b10", true, 2},         {"2", true, 2},
                        {"bit31", true, 0x80000000u}, {"bit0", true, 1},   {"bit32", false, 0},
                        {"0x1F", true, 31},     {"010", true, 8},          {"0b", false, 0},
                        {"0b102", false, 0},    {"abc", false, 0},         {"bit", false, 0},
                        {"12x", false, 0},      {"0x100000000", false, 0}};
  for (const Case &c : cases) {
    // 0xDEAD is none of the expected values, so an accepted word that left v unwritten would be
    // noticed.
    KtNat32 v = 0xDEAD;
    EXPECT_EQ(sn_shade_parse_number(c.word, &v), c.accepted) << c.word;
    if (c.accepted) {
      EXPECT_EQ(v, c.value) << c.word;
    }
  }
}

TEST(CompileNumbers, TheBinaryFormSitsBesideTheSource) {
  // A final ".dat" gives way to ".lob" only if something stands before it. Otherwise ".lob" is
  // appended, as for a file named just ".dat", for ".data" and for a name without an ending.
  const std::pair<const char *, const char *> cases[] = {{"/d/shaders.dat", "/d/shaders.lob"},
                                                         {"table", "table.lob"},
                                                         {".dat", ".dat.lob"},
                                                         {"a.data", "a.data.lob"}};
  for (const auto &[source, out] : cases) EXPECT_EQ(sn_shade_binary_path(source), out) << source;
}

TEST_F(CompileTest, AHeaderAloneFailsTheCheckUnlessItIsSkipped) {
  const std::string text = "IDENT only\nVERSION 07070300\n";
  // The table has no shader entry at all, yet the check fails it, and a failed compilation leaves
  // no binary form beside the source.
  EXPECT_EQ(compile(text, "h.dat", true), kSnBad);
  EXPECT_TRUE(reported("SHADER/ARGS MISMATCH"));
  EXPECT_TRUE(reported("Compilation failed"));
  EXPECT_FALSE(exists(folder.path + "/h.lob"));
  // The same text and file name once more, so only the skipped check can explain the different
  // outcome.
  EXPECT_EQ(compile(text, "h.dat"), 0u);
  EXPECT_TRUE(exists(folder.path + "/h.lob"));
  EXPECT_STREQ(sn_shade_table()->ident, "only");
}

TEST_F(CompileTest, ErrorsEndTheCompilationWithTheirTexts) {
  struct Case {
    const char *body;
    const char *text;
  };
  // Each row is a body after the header and a fragment of the message it must cause. The rows go
  // through a line's fields, from index, parent, name and type to the value and the options, and
  // end with includes. Several depend on the header: it has used index 1 and set a version that
  // does not read "scale".
  const Case cases[] = {
      {"x 0 a CLASS value=1\n", "(x)"},
      {"2 zz a CLASS value=1\n", "(PID)"},
      {"2 0\n", "(IDENT)"},
      {"2 0 name\n", "(ARG-TYPE)"},
      {"2 0 name WIDGET\n", "(ARG-TYPE/ALLOC)"},
      {"2 1 name CLASS value=2\n", "(ARG-TYPE/ALLOC)"},   // a class with a parent
      {"30 1 arg FLOAT\n", "(ARG-TYPE/ALLOC)"},           // an argument under a class
      {"30 0 loose SHADER\n", "(ADD-ENTRY-TO-CLASSES)"},    // a shader of no class is no class
      {"30 0 loose FLOAT\n", "(ADD-TO-PARENT)"},
      {"30 1 value ENUM-VAL value=1\n", "(ARG-TYPE/ALLOC)"},  // a value needs its type
      {"2 0 other CLASS\n", "(Missing value)"},
      {"2 0 other CLASS value=*\n", "(VALUE)"},
      {"2 0 other CLASS value\n", "(VALUE=)"},
      {"1 0 again CLASS value=3\n", "(Duplicate table entry)"},
      {"20 1 s SHADER level3\n", "(LEVEL()"},
      {"20 1 s SHADER level(\n", "(LEVEL)"},
      {"20 1 s SHADER level(3\n", "(LEVEL())"},
      {"20 1 s SHADER group(x)\n", "(GROUP)"},
      {"20 1 s SHADER link(2\n", "(LINK())"},
      {"20 1 s SHADER scale\n", "(scale)"},  // unknown in a table of this version
      {"20 1 s SHADER shiny\n", "(shiny)"},
      {"include\n", "(include <filename>)"},
      {"include missing.dat\n", "Could not find include file\"missing.dat\""},
  };
  // The rows share one table, and the header declares class 1 again each time. Were entries of an
  // earlier row still counted, a row would stop at that duplicate and never reach its own message.
  for (const Case &c : cases) {
    EXPECT_TRUE(KI_FAILED(compile(header() + c.body))) << c.body;
    EXPECT_TRUE(reported(c.text)) << c.body;
    EXPECT_TRUE(reported("Compilation failed")) << c.body;
  }
}

TEST_F(CompileTest, EntriesTakeTheirOptionsAndValues) {
  // Names with spaces stand in quotes or parentheses, and # starts a comment. Class 3 gives no
  // value and still passes because it is disabled; the same line without "disabled" ends in
  // "(Missing value)".
  const std::string body =
      "2 0 \"texture space\" CLASS value=0x50005 # a comment\n"
      "3 0 spare CLASS disabled\n"
      "20 1 (a b) SHADER level(3) hidden\n"
      "21 20 weight FLOAT level(4) group(0x1FF) internal\n"
      "22 20 mode ENUM value=100\n"
      "23 20 bits BITFIELD ignore\n"
      "100 0 modes ENUM-DEF\n"
      "101 100 fast ENUM-VAL value=0b1-1\n"
      "102 100 named ENUM-VAL\n";
  ASSERT_EQ(compile(header() + body), 0u);
  // This text and the next are warnings only: the compilation has already returned 0.
  EXPECT_TRUE(reported("Option: class not valid"));
  EXPECT_TRUE(reported("Expected value"));
  const KtSnShadeEntry *cls = sn_shade_table_lookup(2, 0);
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->name, "texture space");
  // A full class code is stored as written, in contrast to the short code of class 1 below.
  EXPECT_EQ(cls->word, 0x50005u);
  EXPECT_EQ(sn_shade_table_lookup(1, 0)->word, 0x50001u);  // a code below 32 is a class number
  const KtSnShadeEntry *spare = sn_shade_table_lookup(3, 0);
  ASSERT_NE(spare, nullptr);
  EXPECT_TRUE(spare->flags & kShadeDisabled);
  const KtSnShadeEntry *shader = sn_shade_table_lookup(20, 0);
  EXPECT_STREQ(shader->name, "a b");
  // level(3) on a shader has no effect, while level(4) on its argument 21 is kept.
  EXPECT_EQ(shader->level, 0);
  EXPECT_TRUE(shader->flags & kShadeHidden);
  const KtSnShadeEntry *weight = sn_shade_table_lookup(21, 0);
  EXPECT_EQ(weight->level, 4);
  // group(0x1FF) comes out as 0xFF, so larger group numbers do not survive.
  EXPECT_EQ(weight->link_group, 0xFF);
  // "internal" alone sets both flags; comparing against the whole mask demands both of them, where
  // a plain truth test would pass with one.
  EXPECT_EQ(weight->flags & (kShadeInternal | kShadeDisabled), kShadeInternal | kShadeDisabled);
  const KtSnShadeEntry *mode = sn_shade_table_lookup(22, 0);
  EXPECT_EQ(mode->value.type, KI_TYPE_ENUM);
  // The value of an ENUM argument is the index of its ENUM-DEF entry. Entry 100 follows further
  // down in the file, so a line may refer to a later one.
  EXPECT_EQ(mode->value.value.enumeration, 100u);
  const KtSnShadeEntry *bits = sn_shade_table_lookup(23, 0);
  EXPECT_EQ(bits->value.type, KI_TYPE_ENUM);  // '*' accepted on an ignored entry
  EXPECT_EQ(bits->value.value.enumeration, 0u);
  // "0b1-1" is binary 11, so 3.
  EXPECT_EQ(sn_shade_table_lookup(101, 0)->word, 3u);
  // Without value= the line is not refused: the entry turns from an enum value into a string
  // value.
  EXPECT_EQ(sn_shade_table_lookup(102, 0)->kind, kShadeStringValue);
  // Arguments keep the file's order.
  EXPECT_EQ(shader->first_child, 21);
}

TEST_F(CompileTest, ScaleIsReadByOlderTablesOnly) {
  const std::string text =
      "IDENT old\nVERSION 07010200\n1 0 colour CLASS value=1\n20 1 s SHADER\n21 20 size FLOAT scale\n";
  // The same option that ends a compilation under the header's version 07070300 is accepted under
  // 07010200.
  ASSERT_EQ(compile(text), 0u);
  EXPECT_TRUE(sn_shade_table_lookup(21, 0)->flags & kShadeScaled);
  // Only the line of argument 21 says "scale", but its shader 20 is marked as well.
  EXPECT_TRUE(sn_shade_table_lookup(20, 0)->flags & kShadeScaled);
}

TEST_F(CompileTest, DeprecatedArgumentTypesAreReadWithAWarning) {
  ASSERT_EQ(compile(header() + "20 1 s SHADER\n21 20 inner SH-COL value=1\n22 20 view IF-VIEW\n"), 0u);
  EXPECT_TRUE(reported("Shader argument type \"SH-COL\" has been deprecated"));
  // The old type names still lead to kinds of their own, so such entries stay usable after the
  // warning.
  EXPECT_EQ(sn_shade_table_lookup(21, 0)->kind, 0x134);
  EXPECT_EQ(sn_shade_table_lookup(22, 0)->kind, 0x13E);
}

TEST_F(CompileTest, IncludesOptionalAndReplacing) {
  // Three files that give index 30 to different entries. The first two put it under class 1, the
  // third under class 2, which decides whether it may replace the first.
  folder.write("more.dat", "30 1 extra SHADER\n");
  folder.write("swap.dat", "30 1 swapped SHADER\n");
  folder.write("wrong.dat", "30 2 moved SHADER\n");
  // "opt" lets a file that is not there be passed over; without it the same line is an error.
  EXPECT_EQ(compile(header() + "include opt nowhere.dat\ninclude more.dat\n"), 0u);
  EXPECT_TRUE(reported("Including"));
  EXPECT_STREQ(sn_shade_table_lookup(30, 0)->name, "extra");

  // Entry 30 of the compilation before does not count here: "replace" is needed only against
  // more.dat of the same run.
  EXPECT_EQ(compile(header() + "include more.dat\ninclude replace swap.dat\n"), 0u);
  EXPECT_STREQ(sn_shade_table_lookup(30, 0)->name, "swapped");
  // Without "replace" the second line is a duplicate.
  EXPECT_TRUE(KI_FAILED(compile(header() + "include more.dat\ninclude swap.dat\n")));
  EXPECT_TRUE(reported("Duplicate table entry"));
  // Replacing under another parent is refused.
  EXPECT_TRUE(KI_FAILED(compile(header() + "2 0 other CLASS value=2\ninclude more.dat\ninclude opt replace wrong.dat\n")));
  // The body declares class 2 itself, so the parent exists and it is the move from parent 1 to 2
  // that fails.
  EXPECT_TRUE(reported("parent mismatch"));
  // An include line ends with its file name; a further word is an error.
  EXPECT_TRUE(KI_FAILED(compile(header() + "include more.dat extra\n")));
  EXPECT_TRUE(reported("TRAILING-GARBAGE"));
}

TEST_F(CompileTest, ShadersUnknownToTheDatabaseAreDisabled) {
  const std::string text = header() + "20 1 missing SHADER\n21 1 kept SHADER internal\n";
  // The check is on, yet an unknown shader does not fail the compilation. It costs only that
  // entry, which is kept but disabled.
  ASSERT_EQ(compile(text, "c.dat", true), 0u);
  EXPECT_TRUE(reported("Shader \"missing\" is uninitialised"));
  EXPECT_TRUE(sn_shade_table_lookup(20, 0)->flags & kShadeDisabled);
  // An entry marked "internal" is not reported, though the database does not know "kept" either.
  EXPECT_FALSE(reported("\"kept\""));
}

TEST_F(CompileTest, TheCheckComparesEachShadersArgumentsWithItsPrototype) {
  using namespace ki::shframe;
  const Param params[] = {
      {.name = "size", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = 0x07060300u, .uid = 49},
      {.name = "fresh", .type = KI_TYPE_COLOUR, .flags = 0x1, .def = rgb(1, 1, 1), .version = 0x07060300u, .uid = 50},
  };
  // Registered before the compilations, since the check looks the prototype up by name and class.
  // Class 0x50001 is the one the header's class 1 stands for.
  ASSERT_EQ(register_shader({.name = "probe", .class_id = 0x50001, .version = 0x07060300u, .params = params}), 0u);
  // Of the right type the table compiles; the prototype's argument it lacks is named.
  EXPECT_EQ(compile(header() + "20 1 probe SHADER\n21 20 size FLOAT\n", "c.dat", true), 0u);
  // An argument the table lacks is only reported, whereas a wrong type below fails the
  // compilation.
  EXPECT_TRUE(reported("Arg = \"fresh\"\n   New argument"));
  EXPECT_FALSE(reported("Incorrect type"));
  // Of another type the argument is disabled and the compilation fails.
  EXPECT_TRUE(KI_FAILED(compile(header() + "20 1 probe SHADER\n21 20 size COLOUR\n", "c.dat", true)));
  EXPECT_TRUE(reported("Arg = \"size\"\n   Incorrect type"));
  EXPECT_TRUE(reported("SHADER/ARGS MISMATCH"));
}

TEST_F(CompileTest, ShadersDatBecomesShadersLobAndTheTableFile) {
  // The name matters: the binary form of shaders.dat also becomes the table file asked for below.
  ASSERT_EQ(compile(header(), "shaders.dat"), 0u);
  const std::string lob = folder.path + "/shaders.lob";
  EXPECT_TRUE(exists(lob));
  // The binary form is first written under a .tmp name and then renamed, so a finished run leaves
  // only the .lob.
  EXPECT_FALSE(exists(lob + ".tmp"));
  EXPECT_TRUE(reported("Compilation succeeded"));
  const char *file = ks_sn_shade_get_shader_file();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file), lob);
  // The returned name belongs to the caller; the cast is needed because it comes back as const.
  KiDeallocate(const_cast<char *>(file));
  // The binary form loads back into the same table.
  sn_shade_reset(sn_shade_table(), 0);
  // Loaded after the reset, so that the name found below is read from the binary file and is not
  // left over from the compilation.
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  EXPECT_STREQ(ks_sn_shade_get_name(1), "colour");
}

TEST_F(CompileTest, AFailedWriteLeavesNoPartialFile) {
  // The binary form's place is taken by a folder: the rename fails.
  mkdir((folder.path + "/busy.lob").c_str(), 0700);
  EXPECT_TRUE(KI_FAILED(compile(header(), "busy.dat")));
  EXPECT_TRUE(reported("Internal error writing"));
  // After the failed rename the temporary file is removed, so no half-finished result stays in the
  // folder.
  EXPECT_FALSE(exists(folder.path + "/busy.lob.tmp"));
}

TEST_F(CompileTest, AMissingSourceIsReported) {
  // compile() cannot be used here, as it would write the source first; the flag is therefore set
  // by hand.
  KsSesmanShaderCompSetFlags(0x1);
  EXPECT_TRUE(KI_FAILED(sn_shade_load_ascii_shader_tables(sn_shade_table(), (folder.path + "/none.dat").c_str())));
  EXPECT_TRUE(reported("Could not find"));
}

// Every entry the system's own table must hold: the indices named by number, with
// their class and kind.
TEST_F(CompileTest, TheProjectTableListsTheNumberedEntries) {
  // The file must be named before the load, which takes no path itself.
  ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  struct Case {
    KtNat32 index;
    KtNat16 kind;
    KtNat32 parent_or_code;  // classes: their code; others: their parent
    // Null where only the index, kind and parent are fixed and the name is left open.
    const char *name;
  };
  const Case cases[] = {
      {1, kShadeClass, 0x50001, "colour"},        {2, kShadeClass, 0x50002, "reflectance"},
      {3, kShadeClass, 0x50003, "transparency"},  {4, kShadeClass, 0x50004, "displacement"},
      {5, kShadeClass, 0x50005, "texture space"}, {8, kShadeClass, 0x50008, "light"},
      {14, kShadeClass, 0x8C0001, "interface"},   {20, kShadeShader, 1, "plain"},
      {25, kShadeShader, 1, nullptr},             {27, kShadeShader, 2, nullptr},
      {28, kShadeShader, 2, nullptr},             {31, kShadeShader, 2, nullptr},
      {41, kShadeShader, 2, nullptr},             {381, kShadeShader, 2, nullptr},
      {888, kShadeShader, 3, nullptr},            {1209, kShadeShader, 5, "st layout"},
      {1210, 0x103, 1209, "rotation"},            {1211, 0x103, 1209, "s scale"},
      {1212, 0x103, 1209, "t scale"},             {1213, 0x103, 1209, "s offset"},
      {1214, 0x103, 1209, "t offset"},            {1215, 0x106, 1209, "s reflect"},
      {1216, 0x106, 1209, "t reflect"},           {1217, 0x106, 1209, "offset centre"},
      {1224, kShadeArgEnum, 1209, "decal mode"},  {107, kShadeShader, 8, "point"},
      {587, kShadeShader, 8, "goniometric"},  {1465, kShadeShader, 14, nullptr},
      {1514, kShadeShader, 14, "fixed cube map"}, {1529, kShadeShader, 14, "infinite cube map"},
      {1564, kShadeShader, 14, nullptr},
  };
  for (const Case &c : cases) {
    const KtSnShadeEntry *e = sn_shade_table_lookup(c.index, 0);
    // Ends the test on a missing entry, as the lines below read its fields.
    ASSERT_NE(e, nullptr) << c.index;
    EXPECT_EQ(e->kind, c.kind) << c.index;
    EXPECT_FALSE(e->flags & kShadeDisabled) << c.index;
    if (c.kind == kShadeClass)
      EXPECT_EQ(e->word, c.parent_or_code) << c.index;
    else
      EXPECT_EQ(e->parent, c.parent_or_code) << c.index;
    if (c.name) {
      EXPECT_STREQ(e->name, c.name) << c.index;
    }
  }
  // The preset materials' arguments.
  const char *const reflectance_args[][3] = {{"reflectance", "matte", "diffuse factor"},
                                             {"reflectance", "plastic", "specular colour"},
                                             {"reflectance", "mirror", "mirror factor"},
                                             {"reflectance", "metal", "roughness"},
                                             {"transparency", "plain coverage", "coverage"},
                                             {"colour", "plain", "colour"}};
  // Each path runs from class to shader to argument, and index 0 means not found.
  for (const auto &path : reflectance_args) EXPECT_NE(ks_sn_shade_get_index(3, path), 0u) << path[1];
}

}  // namespace
