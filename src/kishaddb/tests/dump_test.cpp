// The shading debug dump: its header, one line per argument definition, the
// change marks of a version, the option keys, and the real-time source dump.

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "db_test.h"
#include "ki_string.h"

namespace {

using dbtest::DbTest;
using dbtest::enum_value;
using dbtest::param;
using dbtest::V700;
using dbtest::V703;
using dbtest::V705;

// Fifteen columns. Every dump writes this line first, even one that then fails on an unknown
// class.
const std::string kHeader =
    "Class,Shader Name,Arg Name,Arg Version,UID,Standard,Predef,Scale,Angle,Dimension,Data Type,Default,Range,Hint,"
    "Changes\n";

// A stream into memory.
struct Stream {
  // The order of the members matters: open_memstream stores into buffer and size, so both must be
  // initialised before file. Declared after it, their own initialisers would overwrite what the
  // stream had set.
  char *buffer = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&buffer, &size);
  // The stream must be closed before the buffer is freed, because closing may still write to the
  // buffer or move it.
  ~Stream() {
    std::fclose(file);
    std::free(buffer);
  }
  std::string text() {
    // buffer and size are only up to date after a flush.
    std::fflush(file);
    return std::string(buffer, size);
  }
};

// The expected lines take the version text from the library, so the tests do not depend on how a
// version is written.
std::string version_text(KtNat32 v) {
  const char *t = nullptr;
  KiVersionToString(v, &t);
  return t;
}

std::string default_text(const KtParamDef *d) {
  _data v = ki::data_none();
  KiParameterEnquire(d, KI_PARAM_QUERY_DEFAULT, &v);
  const char *t = nullptr;
  KiDataToString(&v, &t);
  return t ? t : "??";
}

TEST_F(DbTest, OneLinePerArgumentWithItsProperties) {
  const _data half = ki::data_float(0.5f);
  // This argument has only the scale property and the next one has the four others, so each of the
  // five columns is seen with both Yes and No.
  KtParamDef *amount = param("amount", V700, 11, KI_PARAM_TYPE_SCALE, KI_TYPE_FLOAT, &half);
  KtParamDef *kind = param("kind", V700, 12, KI_PARAM_TYPE_STANDARD | KI_PARAM_TYPE_PREDEF | KI_PARAM_TYPE_ANGLE |
                                                 KI_PARAM_TYPE_DIMENSION, KI_TYPE_ENUM);
  KtParamConstraint *range = KiParamConstraintCreate(KI_TYPE_ENUM, KI_CONSTRAINT_ENUM);
  auto *values = static_cast<KtNat32 *>(KiAllocate(2 * sizeof(KtNat32)));
  values[0] = 3;
  values[1] = 5;
  // The arguments are the count, the values and a null pointer. Two values, 3 and 5, appear in the
  // range column as "{ 3, 5 }".
  _data two = ki::data_nat32(2), vals = ki::data_ptr(values), none = ki::data_ptr(nullptr);
  _data *args[] = {&two, &vals, &none};
  KiParamConstraintModify(range, args);
  _data c = ki::data_ptr(range);
  KiParameterOverride(kind, KI_PARAM_QUERY_RANGE, &c);
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "grain", V700, {amount, kind});
  ASSERT_NE(p, nullptr);

  Stream out;
  // A prototype dump takes the prototype itself as its first option, not a key, and an empty value
  // ends the list.
  _data options[] = {ki::data_ptr(p), ki::data_none()};
  EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_PROTOTYPE, options), 0u);
  const std::string v = version_text(V700);
  // Quotes surround a default or a range that is present, while a missing range or hint leaves its
  // column empty. Without a request for changes the last column is N/A.
  const std::string expected = kHeader +
                               "colour,grain,amount," + v + ",11,No,No,Yes,No,No,KtFloat,\"" + default_text(amount) +
                               "\",,,N/A\n"
                               "colour,grain,kind," + v + ",12,Yes,Yes,No,Yes,Yes,KtEnum,\"" + default_text(kind) +
                               "\",\"{ 3, 5 }\",,N/A\n";
  EXPECT_EQ(out.text(), expected);
  EXPECT_STREQ(KiTypeGetTypeName(KI_TYPE_FLOAT), "KtFloat");
}

TEST_F(DbTest, ObsoleteArgumentsShowNoTypeOrValues) {
  // A prototype as an archive reader holds it before its versions are built.
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  p->header.id = KI_SHADER_CLASS_COLOUR;
  p->header.name = "old";
  // An obsolete definition keeps its name, version, id and property columns; everything from the
  // data type on becomes N/A.
  KtCollection *params = dbtest::collection({param("gone", V705, 4, KI_PARAM_TYPE_OBSOLETE)});
  _data v = ki::data_ptr(params);
  KiShaderPrototypeSetArg(p, "KSD:parameters", nullptr, &v);
  Stream out;
  _data options[] = {ki::data_ptr(p), ki::data_none()};
  EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_PROTOTYPE, options), 0u);
  EXPECT_EQ(out.text(), kHeader + "colour,old,gone," + version_text(V705) + ",4,No,No,No,No,No,N/A,N/A,N/A,N/A,N/A\n");
  KiShaderPrototypeDestroyInstance(p);
}

TEST_F(DbTest, TheChangesOfTheCurrentVersion) {
  // Defined at 7.0 only, so it is unchanged at 7.5 and must not appear in the output.
  KtParamDef *size = param("size", V700, 1);
  KtParamDef *width1 = param("width", V700, 3), *width2 = param("width", V705, 3, 0, KI_TYPE_INT32);
  KtParamDef *fresh = param("fresh", V705, 4);
  // The collection holds all the definitions, and the history ties the two for "width" together.
  // "fresh" has no history and first appears at 7.5, which makes it new.
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"woven", V700}, {"woven", V705}}),
                                       dbtest::collection({size, width1, width2, fresh}),
                                       dbtest::histories({dbtest::history({width1, width2})}), nullptr);
  ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
  // A prototype in another class with nothing new at 7.5 must add neither lines nor blank lines.
  dbtest::define(KI_SHADER_CLASS_BACKGROUND, "unchanged", V700, {param("tint", V700, 9)});
  // The dump call takes no version, so this control has to be set before it to select the version
  // whose changes are listed.
  _data ui = enum_value(V705);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &ui), 0u);

  Stream out;
  EXPECT_EQ(KsShadingDumpInterfaceChanges(out.file), 0u);
  const std::string v0 = version_text(V700), v5 = version_text(V705);
  // A changed argument gives two lines, the current definition with its mark and then the earlier
  // one with N/A. A new argument gives a single line. A blank line closes each record. The type
  // mark is a list entry and keeps its semicolon and trailing space.
  const std::string expected = kHeader +
                               "colour,woven,width," + v5 + ",3,No,No,No,No,No,KtInt32,\"" + default_text(width2) +
                               "\",,,Type; \n"
                               "colour,woven,width," + v0 + ",3,No,No,No,No,No,KtFloat,\"" + default_text(width1) +
                               "\",,,N/A\n"
                               "\n"
                               "colour,woven,fresh," + v5 + ",4,No,No,No,No,No,KtFloat,\"" + default_text(fresh) +
                               "\",,,New!\n"
                               "\n";
  EXPECT_EQ(out.text(), expected);
}

// An argument retired at 7.5: its last live definition is marked obsolete there, and
// the mark ends its own line, so a blank line follows it before the record's own.
TEST_F(DbTest, AnArgumentRetiredInTheVersionIsMarkedObsoleteOnALineOfItsOwn) {
  KtParamDef *size = param("size", V700, 1);
  KtParamDef *width = param("width", V700, 3), *gone = param("width", V705, 3, KI_PARAM_TYPE_OBSOLETE);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"fading", V700}, {"fading", V705}}),
                                       dbtest::collection({size, width, gone}),
                                       dbtest::histories({dbtest::history({width, gone})}), nullptr);
  ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
  _data ui = enum_value(V705);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &ui), 0u);

  // The whole argument list, changes at the shaders version.
  Stream out;
  // The changes key takes the next value as its mask; 127 sets the low seven bits.
  _data options[] = {enum_value(KI_SHADING_DUMP_CHANGES), ki::data_bits(127), ki::data_none()};
  EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, options), 0u);
  // The line shows the definition from 7.0 with its type and default, not the obsolete one from
  // 7.5, which has neither to show.
  EXPECT_EQ(out.text(), kHeader + "colour,fading,width," + version_text(V700) +
                            ",3,No,No,No,No,No,KtFloat,\"" + default_text(width) + "\",,,Obsolete!\n\n"
                            "\n");
}

// A change a history cannot tell (a version before its first definition) ends the
// dump with the history's answer; the lines written before it stay.
TEST_F(DbTest, AChangeAHistoryCannotTellEndsTheDumpWithItsStatus) {
  KtParamDef *size = param("size", V700, 1);
  // The history starts at 7.3 and the version asked for below is 7.0, so the history has no
  // definition to compare from.
  KtParamDef *grain1 = param("grain", V703, 2), *grain2 = param("grain", V705, 2, 0, KI_TYPE_INT32);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"oak", V700}}),
                                       dbtest::collection({size, grain1, grain2}),
                                       dbtest::histories({dbtest::history({grain1, grain2})}), nullptr);
  ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
  _data ui = enum_value(V700);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &ui), 0u);

  Stream out;
  _data options[] = {enum_value(KI_SHADING_DUMP_CHANGES), ki::data_bits(127), ki::data_none()};
  EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, options), 0x20000012u);
  // "size" comes before "grain" and is complete with its blank line when the dump stops. It counts
  // as new because 7.0 is its own first version.
  EXPECT_EQ(out.text(), kHeader + "colour,oak,size," + version_text(V700) + ",1,No,No,No,No,No,KtFloat,\"" +
                            default_text(size) + "\",,,New!\n"
                            "\n");
}

TEST_F(DbTest, DumpOptionsSelectClassesPrototypesAndVersions) {
  KtParamDef *a = param("a", V700, 1), *b = param("b", V703, 2);
  // "b" starts at 7.3, so its presence shows whether a dump was limited to an earlier version.
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "two", V700, {a, b});
  dbtest::define(KI_SHADER_CLASS_LIGHT, "lamp", V700, {param("power", V700, 3)});
  auto lines = [](const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // Keeps the text before the third comma, which is class, shader and argument name. The
    // innermost find gives the first comma, and each outer one starts just after the comma before
    // it.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(0, l.find(',', l.find(',', l.find(',') + 1) + 1)));
    return out;
  };
  using V = std::vector<std::string>;
  {
    Stream out;
    EXPECT_EQ(KsShadingDumpInterface(out.file, V700), 0u);
    // At 7.0 "b" is left out, and both classes are listed because none was selected.
    EXPECT_EQ(lines(out.text()), (V{"Class,Shader Name,Arg Name", "colour,two,a", "light,lamp,power"}));
  }
  {
    Stream out;
    // A key is followed by its value. Selecting the class removes the light, and with no version
    // given "b" is listed as well.
    _data o[] = {enum_value(KI_SHADING_DUMP_CLASS), ki::data_nat32(KI_SHADER_CLASS_COLOUR), ki::data_none()};
    EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, o), 0u);
    EXPECT_EQ(lines(out.text()), (V{"Class,Shader Name,Arg Name", "colour,two,a", "colour,two,b"}));
  }
  {
    Stream out;
    // The keys combine in one list. The last one takes no value, so the end mark follows it
    // directly.
    _data o[] = {enum_value(KI_SHADING_DUMP_CLASS), ki::data_nat32(KI_SHADER_CLASS_COLOUR),
                 enum_value(KI_SHADING_DUMP_ONE_PROTOTYPE), ki::data_ptr(p), enum_value(KI_SHADING_DUMP_CURRENT),
                 ki::data_none()};
    EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, o), 0u);
    EXPECT_EQ(lines(out.text()), (V{"Class,Shader Name,Arg Name", "colour,two,a", "colour,two,b"}));
  }
  {
    Stream out;
    // The header is already written when the class turns out to be unknown, so a failed dump can
    // leave output behind.
    _data o[] = {enum_value(KI_SHADING_DUMP_CLASS), ki::data_nat32(0x123456), ki::data_none()};
    EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, o), 0x12u);
    EXPECT_EQ(out.text(), kHeader) << "only the header";
  }
  {
    Stream out;
    _data o[] = {ki::data_int32(5), ki::data_none()};
    EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, o), 0x12u) << "a key must be an enumeration";
    _data bad[] = {enum_value(KI_SHADING_DUMP_CHANGES), ki::data_bits(0), ki::data_none()};
    EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_CLASSES, bad), 0x12u) << "a zero mask";
    // The prototype dump needs a pointer as its first option, so a number is refused.
    _data proto[] = {ki::data_nat32(1), ki::data_none()};
    EXPECT_EQ(KiShadingDebugDump(out.file, KI_SHADING_DUMP_PROTOTYPE, proto), 0x12u);
    EXPECT_EQ(KiShadingDebugDump(out.file, 0x50003, nullptr), 0x12u);
  }
  Stream none;
  EXPECT_EQ(KiShadingDebugDump(nullptr, KI_SHADING_DUMP_CLASSES, nullptr), 0x12u);
  EXPECT_EQ(none.text(), "");
}

TEST_F(DbTest, SourceDumpWritesTheProgramText) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "gpu");
  // The program text is a copy made with KsStringNew, because it is handed over to the prototype.
  _data v = ki::data_ptr(KsStringNew("void main() {}"));
  KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, &v);
  // A library without texts sits beside the full program in the type-specific entry. It must add
  // nothing, so the output is exactly the program text.
  auto *lib = static_cast<KtShaderLibrary *>(KiAllocate(sizeof(KtShaderLibrary)));
  *lib = KtShaderLibrary{nullptr, nullptr, KI_SHADER_LIBRARY_OWNS_TEXTS};
  v = ki::data_ptr(lib);
  KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &v);
  Stream out;
  EXPECT_EQ(KsShadingDumpSource(out.file, KI_SHADER_CLASS_COLOUR, "gpu", KI_SHADER_CODE_OPENGL2_SHADER), 0u);
  EXPECT_EQ(out.text(), "void main() {}");
  EXPECT_EQ(KsShadingDumpSource(out.file, KI_SHADER_CLASS_COLOUR, "none", KI_SHADER_CODE_OPENGL2_SHADER), 0x12u);
  // A null stream answers 0 here, while KiShadingDebugDump refuses one with 0x12.
  EXPECT_EQ(KsShadingDumpSource(nullptr, KI_SHADER_CLASS_COLOUR, "gpu", KI_SHADER_CODE_OPENGL2_SHADER), 0u);
}

}  // namespace
