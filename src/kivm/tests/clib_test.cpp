// The C library's stubs, called as the machine calls them: arguments read from the
// records' value words, results written with their type, none typed 0.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>
#include <vector>

#include "vm_test.h"

namespace {

using namespace vmtest;

// Stubs are found by name and called directly, so no bytecode program runs in these tests and a
// failing check points at the stub or its lookup.
class CLibrary : public VmTest {
 protected:
  // Hands the stub the argument records, their count and a result record, then returns that
  // record. The stub's status is dropped here; the last test checks it. An unknown name records a
  // failure and returns the record untouched instead of calling through null.
  _data call(const char *name, std::vector<_data> args) {
    KtVMStub stub = KsVirtualMachineFindStub(name);
    EXPECT_NE(stub, nullptr) << name;
    _data r = ki::data_none();
    // Preset so that a stub which leaves the type alone shows up as 99 in the type checks, those
    // for KI_TYPE_NULL included.
    r.type = 99;
    if (stub) stub(args.data(), static_cast<KtNat32>(args.size()), &r);
    return r;
  }
};

_data nat(KtNat32 v) { return ki::data_nat32(v); }
_data text(const char *t) { return ki::data_string(t); }

TEST_F(CLibrary, Strings) {
  EXPECT_EQ(call("strlen", {text("four")}).value.nat32, 4u);
  EXPECT_EQ(call("strlen", {text("four")}).type, KtType{KI_TYPE_NAT32});
  // Only the sign is tested, since C promises no particular magnitude for strcmp.
  EXPECT_LT(call("strcmp", {text("a"), text("b")}).value.int32, 0);
  // The strings first differ at index 3, so a limit of 3 compares just "abc" with "abc". A lost
  // third argument would give a nonzero result.
  EXPECT_EQ(call("strncmp", {text("abcx"), text("abcy"), nat(3)}).value.int32, 0);
  EXPECT_EQ(call("strcspn", {text("hello"), text("l")}).value.nat32, 2u);
  EXPECT_EQ(call("strspn", {text("aab"), text("a")}).value.nat32, 2u);
  EXPECT_EQ(call("strcoll", {text("x"), text("x")}).value.int32, 0);
  // strcat and strcpy write in place, so the destination is a writable array passed with data_ptr,
  // with room for "abcd" and its null.
  char buffer[16] = "ab";
  _data r = call("strcat", {ki::data_ptr(buffer), text("cd")});
  EXPECT_EQ(r.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(r.value.ptr, buffer);
  EXPECT_STREQ(buffer, "abcd");
  call("strcpy", {ki::data_ptr(buffer), text("z")});
  EXPECT_STREQ(buffer, "z");
  // The result is the length of the transformed string, 1 for "q", not the buffer's size.
  EXPECT_EQ(call("strxfrm", {ki::data_ptr(buffer), text("q"), nat(sizeof buffer)}).value.nat32, 1u);
}

TEST_F(CLibrary, Memory) {
  unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 9, 0};
  // The third bytes differ, 3 against 9. C asks only for a negative result, but this stub is held
  // to exactly -1, and to exactly 1 with the arguments exchanged.
  EXPECT_EQ(call("memcmp", {ki::data_ptr(a), ki::data_ptr(b), nat(4)}).value.int32, -1) << "the sign only";
  EXPECT_EQ(call("memcmp", {ki::data_ptr(b), ki::data_ptr(a), nat(4)}).value.int32, 1);
  EXPECT_EQ(call("memcmp", {ki::data_ptr(a), ki::data_ptr(b), nat(2)}).value.int32, 0);
  EXPECT_EQ(call("memcpy", {ki::data_ptr(a), ki::data_ptr(b), nat(4)}).value.ptr, a);
  EXPECT_EQ(a[2], 9u);
  // After the copy the array is 1, 2, 9, 0. Setting two bytes gives 7, 7, 9, 0, so the 9 that
  // remains shows the count was respected.
  EXPECT_EQ(call("memset", {ki::data_ptr(a), ki::data_int32(7), nat(2)}).value.ptr, a);
  EXPECT_EQ(a[1], 7u);
  EXPECT_EQ(a[2], 9u);
}

TEST_F(CLibrary, Mathematics) {
  EXPECT_EQ(call("hypot", {ki::data_double(3), ki::data_double(4)}).value.dbl, 5.0);
  EXPECT_EQ(call("hypot", {ki::data_double(3), ki::data_double(4)}).type, KtType{KI_TYPE_DOUBLE});
  EXPECT_EQ(call("ceil", {ki::data_double(1.2)}).value.dbl, 2.0);
  EXPECT_EQ(call("floor", {ki::data_double(-1.2)}).value.dbl, -2.0);
  // 1.5 * 2^3 is 12. All the expected results in this test are exact in binary, which is why they
  // are compared with plain equality.
  EXPECT_EQ(call("ldexp", {ki::data_double(1.5), ki::data_int32(3)}).value.dbl, 12.0);
  int exponent = 0;
  // frexp has two results: 12 is 0.75 * 2^4, with the fraction returned and the exponent 4 stored
  // through the pointer argument.
  EXPECT_EQ(call("frexp", {ki::data_double(12.0), ki::data_ptr(&exponent)}).value.dbl, 0.75);
  EXPECT_EQ(exponent, 4);
  double whole = 0;
  EXPECT_EQ(call("modf", {ki::data_double(2.25), ki::data_ptr(&whole)}).value.dbl, 0.25);
  EXPECT_EQ(whole, 2.0);
}

TEST_F(CLibrary, Streams) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Every stream call below shares this one FILE and its position, so the order of the calls is
  // part of the test.
  const _data s = ki::data_ptr(f);
  EXPECT_GE(call("fputs", {text("line"), s}).value.int32, 0);
  EXPECT_EQ(call("fputc", {ki::data_int32('!'), s}).value.int32, '!');
  EXPECT_EQ(call("putc", {ki::data_int32('?'), s}).value.int32, '?');
  const char more[] = "ab";
  EXPECT_EQ(call("fwrite", {ki::data_ptr(more), nat(1), nat(2), s}).value.nat32, 2u);
  EXPECT_EQ(call("fflush", {s}).value.int32, 0);
  // 4 bytes of "line", then '!', '?' and the 2 bytes of "ab" make 8.
  EXPECT_EQ(call("ftell", {s}).value.int32, 8);
  // Two bytes before the end is offset 6, the 'a'. The seek also meets C's rule that a stream open
  // for update is repositioned between writing and reading.
  EXPECT_EQ(call("fseek", {s, ki::data_int32(-2), ki::data_int32(SEEK_END)}).value.int32, 0);
  EXPECT_EQ(call("fgetc", {s}).value.int32, 'a');
  // The pushed back 'x' must be what the next read gives. After that read the position is 7 again,
  // just before 'b', and fgetpos saves it for the fsetpos further down.
  EXPECT_EQ(call("ungetc", {ki::data_int32('x'), s}).value.int32, 'x');
  EXPECT_EQ(call("getc", {s}).value.int32, 'x');
  std::fpos_t at;
  EXPECT_EQ(call("fgetpos", {s, ki::data_ptr(&at)}).value.int32, 0);
  EXPECT_EQ(call("rewind", {s}).type, KtType{KI_TYPE_NULL});
  // Zeroed and longer than the 4 bytes read, so the text is terminated for the string comparison.
  char back[8] = {};
  EXPECT_EQ(call("fread", {ki::data_ptr(back), nat(1), nat(4), s}).value.nat32, 4u);
  EXPECT_STREQ(back, "line");
  EXPECT_EQ(call("fsetpos", {s, ki::data_ptr(&at)}).value.int32, 0);
  EXPECT_EQ(call("fgetc", {s}).value.int32, 'b');
  // The 'b' was the last byte. The end-of-file flag is set only by this read past it, so feof has
  // to be asked afterwards.
  EXPECT_EQ(call("fgetc", {s}).value.int32, EOF);
  EXPECT_NE(call("feof", {s}).value.int32, 0);
  EXPECT_EQ(call("clearerr", {s}).type, KtType{KI_TYPE_NULL});
  EXPECT_EQ(call("feof", {s}).value.int32, 0);
  EXPECT_EQ(call("ferror", {s}).value.int32, 0);
  EXPECT_EQ(call("setvbuf", {s, ki::data_ptr(nullptr), ki::data_int32(_IONBF), nat(0)}).value.int32, 0);
  EXPECT_EQ(call("setbuf", {s, ki::data_ptr(nullptr)}).type, KtType{KI_TYPE_NULL});
  // The stub closes the stream, so the test must not close it again.
  EXPECT_EQ(call("fclose", {s}).value.int32, 0);
}

TEST_F(CLibrary, Files) {
  char from[] = "/tmp/kivm_clib_XXXXXX";
  // mkstemp replaces the X's in the array and creates the file, so the name has to be writable.
  // Only the name is used from here on, hence the close.
  const int fd = mkstemp(from);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string to = std::string(from) + ".moved";
  EXPECT_EQ(call("rename", {text(from), text(to.c_str())}).value.int32, 0);
  EXPECT_EQ(call("remove", {text(to.c_str())}).value.int32, 0);
  // The file went with the call before, so the same call now has to fail.
  EXPECT_NE(call("remove", {text(to.c_str())}).value.int32, 0) << "the C library's own error result";
  EXPECT_EQ(call("__dummy_kicomp_function__", {}).type, KtType{KI_TYPE_NULL});
}

// A stub's status is its C function's result as a word: an integer as it is, a real's
// whole part, a pointer's low word; a function without a result, and strlen, give 0.
TEST_F(CLibrary, EachStubAnswersItsFunctionsResultAsItsStatus) {
  // Room for "ab", the appended "c" and the null; the strcat case runs once.
  char buffer[8] = "ab";
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const struct {
    const char *name;
    std::vector<_data> args;
    KtStatus status;
  } cases[] = {
      {"strcmp", {text("a"), text("a")}, 0u},
      {"strcspn", {text("hello"), text("l")}, 2u},
      {"floor", {ki::data_double(-1.2)}, static_cast<KtStatus>(-2)},
      {"hypot", {ki::data_double(3), ki::data_double(4)}, 5u},
      {"fputc", {ki::data_int32('!'), ki::data_ptr(f)}, static_cast<KtStatus>('!')},
      {"strcat", {ki::data_ptr(buffer), text("c")}, static_cast<KtStatus>(reinterpret_cast<uintptr_t>(buffer))},
      {"strlen", {text("four")}, 0u},
      {"rewind", {ki::data_ptr(f)}, 0u},
      {"__dummy_kicomp_function__", {}, 0u},
  };
  for (const auto &k : cases) {
    KtVMStub stub = KsVirtualMachineFindStub(k.name);
    ASSERT_NE(stub, nullptr) << k.name;
    // The case is const, so the stub is given a copy of its argument records.
    std::vector<_data> args = k.args;
    _data r = ki::data_none();
    EXPECT_EQ(stub(args.data(), static_cast<KtNat32>(args.size()), &r), k.status) << k.name;
  }
  std::fclose(f);
}

}  // namespace
