// Message tables: loading message files with their keywords, reading messages,
// the built-in texts, message names and the translation list.

#include <cstring>

#include "sn_test.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"

namespace {

using namespace sntest;

// Fixture for message files: the folder serves as the application's root, so files written with
// data.write are found under the names a message file gives them, and the recorder keeps the
// notifications sent while a test runs. A test loads content with load() and reads the outcome
// back with text().
class MessageTest : public SnTest {
 protected:
  Folder data;
  Recorder recorder;

  void SetUp() override { ASSERT_EQ(ks_sn_appl_set_root(data.path.c_str()), 0u); }

  KtStatus load(const std::string &content) { return load_messages(data, content); }
  // Folds the status into the result so that one string comparison covers success and failure: a
  // failed lookup gives the status in decimal between angle brackets. 0x20000012 is 536870912 +
  // 18, hence the "<536870930>" expected below, and status 2 reads "<2>".
  static std::string text(KtNat32 number, KtSnTableId table = KI_SN_TABLE_SESMAN) {
    char buffer[kSnTextSize];
    const KtStatus s = ks_sn_message_lookup(table, number, buffer, sizeof buffer);
    return s == 0 ? std::string(buffer) : "<" + std::to_string(s) + ">";
  }
};

// A context adds a base to the numbers that follow it: under "context shader" 5 is stored as
// 0x1000 + 5 = 0x1005, under "context 4096" 6 becomes 4102, and "offset" without a value puts the
// base back to 0. Number 5 itself is therefore not in the file, and its lookup falls through to
// the built-in text.
TEST_F(MessageTest, NumbersTextsAndContexts) {
  ASSERT_EQ(load("# messages of the session manager\n"
                 "nonewline\n"
                 "100 plain text\n"
                 "context shader\n"
                 "5 shader five\n"
                 "context 4096\n"
                 "6 numbered context\n"
                 "offset\n"
                 "7 back at zero\n"),
            0u);
  EXPECT_EQ(text(100), "plain text");
  EXPECT_EQ(text(0x1005), "shader five");
  EXPECT_EQ(text(4096 + 6), "numbered context");
  EXPECT_EQ(text(7), "back at zero");
  EXPECT_EQ(text(5), "Error: %s\n");  // a built-in text
  EXPECT_EQ(text(101), "<536870930>");
  EXPECT_EQ(recorder.numbered(53).size(), 1u);
}

// A text asked for again and again is read once: what is given out still follows
// the number asked, a load of new files and the string type.
TEST_F(MessageTest, RepeatedLookupsFollowTheFilesAndTheStringType) {
  ASSERT_EQ(load("nonewline\n30 first\n31 second\n"), 0u);
  // Each pass asks for 30 twice running and then for 31, so a repeated number and a change of
  // number both occur. The failed lookup of 32 afterwards must not disturb the answer for 30
  // either.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(text(30), "first");
    EXPECT_EQ(text(30), "first");
    EXPECT_EQ(text(31), "second");
  }
  EXPECT_EQ(text(32), "<536870930>");
  EXPECT_EQ(text(30), "first");
  ASSERT_EQ(load("nonewline\n30 changed\n"), 0u);
  EXPECT_EQ(text(30), "changed");
  // The type changes right after 30 was read and without a new load, so a text kept in the old
  // type would show up here.
  ASSERT_EQ(ks_sn_messages_set_string_type("unicode"), 0u);
  char buffer[kSnTextSize];
  ASSERT_EQ(ks_sn_message_lookup(KI_SN_TABLE_SESMAN, 30, buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::string(KsGStringConvert(buffer, ks_sn_string_type(), KI_GSTRING_ASCII)), "changed");
  EXPECT_NE(std::memcmp(buffer, "changed", 7), 0) << "converted to the new type";
}

TEST_F(MessageTest, ContinuationLinesInBothModes) {
  // Consecutive lines with one number form one message. By default each line keeps its line end;
  // after "nonewline" the lines are joined with a space, and "nospace" drops that space too. In
  // message 11, \c takes the line end off "kept", so the joining space appears before "going", and
  // the carriage return of the last line is not part of the text.
  ASSERT_EQ(load("7 Hello\n"
                 "7 world\n"
                 "nonewline\n"
                 "8 Hello\n"
                 "8 world\n"
                 "nospace\n"
                 "9 Hello\n"
                 "9 world\n"
                 "space\n"
                 "10 one\\s\n"
                 "10 two\n"
                 "newline\n"
                 "11 kept\\c\n"
                 "11 going\r\n"),
            0u);
  EXPECT_EQ(text(7), "Hello\nworld\n");
  EXPECT_EQ(text(8), "Hello world");
  EXPECT_EQ(text(9), "Helloworld");
  EXPECT_EQ(text(10), "onetwo");  // \s turned the join off for the line
  EXPECT_EQ(text(11), "kept going\n");
}

TEST_F(MessageTest, EscapesRedefinitionsAndSeparatedLines) {
  // Only directly consecutive lines continue a message; a number met again later starts over. 13
  // stands between the two lines of 12 and a comment line between those of 14, so the later text
  // replaces the earlier one. An escape with no meaning of its own, \x, leaves just its letter.
  ASSERT_EQ(load("nonewline\n"
                 "12 first\n"
                 "13 a\\nb \\t\\\\ \\\"q\\\" \\x\n"
                 "12 second\n"
                 "14 one\n"
                 "# between\n"
                 "14 two\n"),
            0u);
  EXPECT_EQ(text(12), "second");
  EXPECT_EQ(text(13), "a\nb \t\\ \"q\" x");
  EXPECT_EQ(text(14), "two");  // the lines of a message follow one another directly
}

// "load french" reads french/messages under the root, while "include extra" names the file itself.
// "opt" lets an include be absent without failing the load, and message 22 shows that reading goes
// on after the nested files.
TEST_F(MessageTest, IncludesAndLoads) {
  data.write("extra", "nonewline\n20 from the include\n");
  data.write("french/messages", "nonewline\n21 from the load\n");
  ASSERT_EQ(load("include opt missing-file\n"
                 "include extra\n"
                 "load french\n"
                 "nonewline\n"
                 "22 after them\n"),
            0u);
  EXPECT_EQ(text(20), "from the include");
  EXPECT_EQ(text(21), "from the load");
  EXPECT_EQ(text(22), "after them");
}

// Without "opt" the absent file fails the load as a whole: message 30, read before the failing
// line, is not kept, and only numbers with a built-in text, such as 3, still answer.
TEST_F(MessageTest, AMissingIncludeFailsTheLoadAndTheBuiltInTextsAnswer) {
  EXPECT_TRUE(KI_FAILED(load("nonewline\n30 before\ninclude missing-file\n")));
  EXPECT_EQ(text(30), "<536870930>");
  EXPECT_EQ(text(3), "%s\n");
  EXPECT_EQ(recorder.numbered(56).size(), 1u);
  // The application was asked for the file it could not find.
  ASSERT_EQ(recorder.numbered(1).size(), 1u);
  EXPECT_EQ(recorder.numbered(1)[0].kind, static_cast<KtNat32>(KI_NOTIFY_FILE_NAME));
}

TEST_F(MessageTest, TheApplicationsAnswerOpensTheFile) {
  // The path is a named local, so its characters stay valid for as long as the reply refers to
  // them.
  const std::string elsewhere = data.write("elsewhere/mine", "nonewline\n40 found by the user\n");
  recorder.answer = KI_ANSWER_REPLIED;
  recorder.reply = ki::data_string(elsewhere.c_str());
  ASSERT_EQ(ks_sn_appl_load_messages(), 0u);  // no english_uk/messages in the data folder
  EXPECT_EQ(text(40), "found by the user");
}

TEST_F(MessageTest, SyntaxErrorsAreNotifiedAndFailTheLoad) {
  EXPECT_TRUE(KI_FAILED(load("1 fine\n12x not a number\nbogus keyword\ncontext nowhere\n")));
  const auto errors = recorder.numbered(55);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].kind, static_cast<KtNat32>(KI_NOTIFY_ERROR));
  EXPECT_NE(errors[0].text.find(":2\""), std::string::npos) << errors[0].text;
  EXPECT_NE(errors[0].text.find("12x"), std::string::npos);
  EXPECT_NE(errors[2].text.find("nowhere"), std::string::npos);
}

// The first three arguments are bit counts that split a number, and their sum sets the range. 9 +
// 11 + 12 = 32 takes in every 32-bit number; 9 + 4 + 0 = 13 ends at 8191, so 8192 is left out
// without failing the load; 20 + 10 + 3 = 33 exceeds 32 and no table is made.
TEST_F(MessageTest, IndexGeometryBoundsTheNumbers) {
  const std::string content = "nonewline\n4294967295 top\n8191 edge\n8192 beyond\n";
  data.write("wide", content);
  data.write("narrow", content);
  const char *wide = ks_sn_string_get_constant("wide");
  const char *narrow = ks_sn_string_get_constant("narrow");
  ASSERT_EQ(ks_sn_messages_load(ks_sn_messages_create(9, 11, 12, wide, 2), nullptr), 0u);
  ASSERT_EQ(ks_sn_messages_load(ks_sn_messages_create(9, 4, 0, narrow, 2), nullptr), 0u);
  EXPECT_EQ(text(0xFFFFFFFFu, wide), "top");
  EXPECT_EQ(text(8192, wide), "beyond");
  EXPECT_EQ(text(8191, narrow), "edge");
  EXPECT_EQ(text(8192, narrow), "<2>");
  EXPECT_EQ(text(0xFFFFFFFFu, narrow), "<2>");
  EXPECT_EQ(ks_sn_messages_create(20, 10, 3, nullptr, 0), nullptr);
}

// No load comes first: the lookup itself finds the file named after the table. A number absent
// from a loaded table gives 2, whereas a table without a file gives 0x20000012.
TEST_F(MessageTest, NamedTablesLoadFromTheDataFolderOnFirstUse) {
  data.write("shaderhelp", "nonewline\n3 help three\n");
  EXPECT_EQ(text(3, ks_sn_string_get_constant("shaderhelp")), "help three");
  EXPECT_EQ(text(4, ks_sn_string_get_constant("shaderhelp")), "<2>");  // no built-in fallback
  EXPECT_EQ(text(4, ks_sn_string_get_constant("absent")), "<536870930>");
  EXPECT_EQ(text(9, KI_SN_TABLE_NONE), "<2>");
}

// A plain TEST with its own kernel and units, because the fixture would set a root; here no
// message file is ever loaded. 16 has a built-in text and 17 has none.
TEST(MessageTables, WithoutAnyTableTheBuiltInTextsAnswer) {
  Kernel kernel;
  Units units;
  char b[128];
  EXPECT_EQ(ks_sn_message_lookup(KI_SN_TABLE_SESMAN, 16, b, sizeof b), 0u);
  EXPECT_STREQ(b, "RAVD(status[0x%x], module[%u], code[%u]):\n   %s\n");
  EXPECT_EQ(ks_sn_message_lookup(KI_SN_TABLE_NONE, 9, b, sizeof b), 0u);
  EXPECT_EQ(ks_sn_message_lookup(KI_SN_TABLE_NONE, 3, b, sizeof b), 2u);
  EXPECT_EQ(ks_sn_message_lookup(KI_SN_TABLE_SESMAN, 17, b, sizeof b), 0x20000012u);
}

// A missing or unknown type name in a file neither fails the load nor changes the type set before
// it, but the direct call reports the unknown name.
TEST_F(MessageTest, StringTypeKeyword) {
  ASSERT_EQ(load("string-type utf-8\nstring-type\nstring-type klingon\n"), 0u);
  EXPECT_EQ(ks_sn_string_type(), static_cast<KtNat32>(KI_GSTRING_UTF8));
  EXPECT_EQ(ks_sn_messages_set_string_type(ks_sn_string_get_constant("klingon")), 0x20000012u);
  EXPECT_EQ(ks_sn_messages_set_string_type(ks_sn_string_get_constant("")), 0u);
}

TEST_F(MessageTest, MessageNamesInBothDirections) {
  struct Case {
    KtSnTableId table;
    KtNat32 number;
    const char *name;
  };
  // A name starts with the byte 1. A number in a lettered range is written as letter and
  // remainder, so 0xE005 gives "u5"; another table puts "f", its name and a second byte 1 before
  // the number. The literals are split because a hex escape takes in all hex digits after it, and
  // "3101", "f" and "12" would be swallowed.
  const Case cases[] = {
      {KI_SN_TABLE_SESMAN, 0xE005, "\x01u5"},
      {KI_SN_TABLE_SESMAN, 3101, "\x01" "3101"},
      {ks_sn_string_get_constant("other"), 12, "\x01" "fother\x01" "12"},
  };
  for (const Case &c : cases) {
    char name[64];
    ASSERT_EQ(ks_sn_messages_make_name(c.table, c.number, name, sizeof name), 0u);
    EXPECT_STREQ(name, c.name);
    KtSnTableId table = KI_SN_TABLE_NONE;
    // Starts as a non-null value so that the null expected below must have been written by the
    // call.
    const char *rest = reinterpret_cast<const char *>(1);
    EXPECT_EQ(ks_sn_messages_get_name_id(name, &table, &rest), c.number);
    EXPECT_EQ(rest, nullptr);
    if (c.table == KI_SN_TABLE_SESMAN)
      EXPECT_EQ(table, KI_SN_TABLE_SESMAN);
    else
      EXPECT_STREQ(table, "other");
  }
  char name[16];
  EXPECT_EQ(ks_sn_messages_make_name(KI_SN_TABLE_NONE, 1, name, sizeof name), 0x20000012u);
  const char *rest = nullptr;
  KtSnTableId table = KI_SN_TABLE_NONE;
  // The number ends at the first character that is not a digit, and rest points at what follows.
  // Text without the leading byte 1 is no message name and gives 0 and no table.
  EXPECT_EQ(ks_sn_messages_get_name_id("\x01" "3104 (2)", &table, &rest), 3104u);
  EXPECT_STREQ(rest, " (2)");
  EXPECT_EQ(ks_sn_messages_get_name_id("plain", &table, &rest), 0u);
  EXPECT_EQ(table, KI_SN_TABLE_NONE);
  EXPECT_STREQ(ks_sn_messages_get_std_name(990), "\x01" "990");
}

TEST_F(MessageTest, BuiltInNamesMatchTheirTranslations) {
  register_builtin_classes();
  ASSERT_EQ(ks_sn_string_set_type(KI_GSTRING_UTF8), 0u);  // the translations are not single-byte text
  ASSERT_EQ(load("nonewline\ncontext names\n3103 Matériaux\n3101 Répertoire\n1000 Prédéfini\n"), 0u);
  // The same pair opens the table of cases below with the result 1, so the difference comes from
  // the update and not from the load.
  EXPECT_EQ(ks_sn_msg_strings_are_equal("Materials", "Matériaux"), 0);  // before the list is filled
  ASSERT_EQ(ks_sn_msgs_update(), 0u);
  struct Case {
    const char *a, *b;
    KtInt32 equal;
  };
  // Two texts are equal when both name the same message, in either order: "Materials", "material"
  // and "Matériaux" all belong to 3103. Names of different messages differ, and so do two
  // different texts that name none.
  const Case cases[] = {
      {"Materials", "Matériaux", 1}, {"Matériaux", "Materials", 1}, {"Materials", "material", 1},
      {"material", "Matériaux", 1},  {"directory", "Répertoire", 1}, {"Pre-defined", "Prédéfini", 1},
      {"Materials", "Répertoire", 0}, {"light", "Matériaux", 0},     {"nothing", "nothing else", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(ks_sn_msg_strings_are_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST_F(MessageTest, PublicTextOfAMessage) {
  ASSERT_EQ(load("nonewline\n77 seventy-seven\n"), 0u);
  EXPECT_STREQ(KiMessageIdGetGString(77), "seventy-seven");
  // A number without a text gives null here, not a status.
  EXPECT_EQ(KiMessageIdGetGString(78), nullptr);
}

}  // namespace
