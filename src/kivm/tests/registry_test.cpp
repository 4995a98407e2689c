// The stub registry: order, duplicates, removal, growth and shrinking, iteration,
// the export of the names, and the names' own copies.

#include <cstdio>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "vm_test.h"

namespace {

using namespace vmtest;

// Exercises the stub registry of a running kernel through the public KsVirtualMachine calls,
// reading the entry count and table capacity beside them. The fixture starts a fresh kernel for
// each test and notes how many entries exist already, so a test can tell its own entries from
// those put there at start. The two stubs serve as distinct addresses to compare and are not
// called here. New entries go to the end, lookup and removal take the earliest match, and the walk
// over names keeps its position inside the machine, not in the caller.
KtStatus stub_a(_data *, KtNat32, _data *) { return 1; }
KtStatus stub_b(_data *, KtNat32, _data *) { return 2; }

std::vector<std::string> names() {
  std::vector<std::string> n;
  const char *name = nullptr;
  // The end of the walk shows as a null name, not as a status. Each name is copied at once, so the
  // list stays valid when entries are removed later. Calling this restarts the shared walk.
  for (KsVirtualMachineGetFirstStubName(&name); name; KsVirtualMachineGetNextStubName(&name)) n.push_back(name);
  return n;
}

class Registry : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    base = ks_vm_stub_count();
  }
  KtNat32 base = 0;
};

TEST_F(Registry, TheLibraryStubsComeFirstInTheirOrder) {
  const std::vector<std::string> n = names();
  // Guards the begin() + 45 range below; fatal, because a shorter list would be read past its end.
  ASSERT_GE(n.size(), 45u);
  const std::vector<std::string> expected = {
      "strcoll", "strcspn", "strncmp", "strspn",  "strxfrm", "ceil",    "floor",   "frexp",  "ldexp",
      "modf",    "hypot",   "clearerr", "fclose", "feof",    "ferror",  "fflush",  "fgetc",  "fgetpos",
      "fputc",   "fputs",   "fread",   "fsetpos", "fseek",   "ftell",   "fwrite",  "getc",   "getchar",
      "perror",  "putc",    "putchar", "puts",    "remove",  "rename",  "rewind",  "setbuf", "setvbuf",
      "ungetc",  "memcpy",  "memcmp",  "memset",  "strcpy",  "strcat",  "strcmp",  "strlen",
      "__dummy_kicomp_function__"};
  EXPECT_EQ(std::vector<std::string>(n.begin(), n.begin() + 45), expected);
  EXPECT_EQ(n[0], "strcoll");
  EXPECT_EQ(n[44], "__dummy_kicomp_function__");
}

TEST_F(Registry, ANameRegisteredTwiceFindsTheFirstUntilItIsRemoved) {
  ASSERT_EQ(KsVirtualMachineRegisterStub("twice", stub_a), 0u);
  ASSERT_EQ(KsVirtualMachineRegisterStub("twice", stub_b), 0u);
  EXPECT_EQ(ks_vm_stub_count(), base + 2);
  EXPECT_EQ(KsVirtualMachineFindStub("twice"), stub_a);
  // Removal by name takes the earlier entry only, so the later duplicate becomes visible to the
  // next lookup.
  EXPECT_EQ(KsVirtualMachineUnregisterStub("twice"), 0u);
  EXPECT_EQ(KsVirtualMachineFindStub("twice"), stub_b);
  EXPECT_EQ(KsVirtualMachineUnregisterStub("twice"), 0u);
  EXPECT_EQ(KsVirtualMachineFindStub("twice"), nullptr);
  EXPECT_EQ(KsVirtualMachineUnregisterStub("twice"), kRefused);
  EXPECT_EQ(KsVirtualMachineUnregisterStub(nullptr), kRefused);
  // Lookups compare whole names, exactly.
  ASSERT_EQ(KsVirtualMachineRegisterStub("Exact", stub_a), 0u);
  EXPECT_EQ(KsVirtualMachineFindStub("exact"), nullptr);
  EXPECT_EQ(KsVirtualMachineFindStub("Exac"), nullptr);
  EXPECT_EQ(KsVirtualMachineFindStub("Exactly"), nullptr);
  EXPECT_EQ(KsVirtualMachineFindStub(nullptr), nullptr);
}

TEST_F(Registry, RemovingAnyEntryKeepsTheOthersInOrder) {
  const std::vector<std::string> mine = {"one", "two", "three", "four", "five"};
  for (const std::string &which : mine) {
    for (const std::string &n : mine) ASSERT_EQ(KsVirtualMachineRegisterStub(n.c_str(), stub_a), 0u);
    ASSERT_EQ(KsVirtualMachineUnregisterStub(which.c_str()), 0u);
    std::vector<std::string> left = names();
    // Entries are appended, so dropping the first base names leaves just this test's own, in
    // registration order.
    left.erase(left.begin(), left.begin() + base);
    std::vector<std::string> expected;
    for (const std::string &n : mine)
      if (n != which) expected.push_back(n);
    EXPECT_EQ(left, expected) << "without " << which;
    // Empties the table back to base, so the next round registers all five names afresh without
    // duplicates.
    for (const std::string &n : expected) KsVirtualMachineUnregisterStub(n.c_str());
    EXPECT_EQ(ks_vm_stub_count(), base);
  }
}

TEST_F(Registry, TheTableGrowsAndShrinksInStepsOfAThousand) {
  std::vector<std::string> added;
  // Fills up to exactly 3000 entries whatever the base is: with a base of 45 it adds 2955 names,
  // "stub 45" to "stub 2999".
  for (KtNat32 n = base; n < 3000; ++n) {
    added.push_back("stub " + std::to_string(n));
    ASSERT_EQ(KsVirtualMachineRegisterStub(added.back().c_str(), stub_a), 0u);
  }
  EXPECT_EQ(ks_vm_stub_count(), 3000u);
  EXPECT_EQ(ks_vm_stub_capacity(), 3000u);
  ASSERT_EQ(KsVirtualMachineRegisterStub("the 3001st", stub_b), 0u);
  EXPECT_EQ(ks_vm_stub_capacity(), 4000u);
  EXPECT_EQ(KsVirtualMachineFindStub("the 3001st"), stub_b);
  ASSERT_EQ(KsVirtualMachineUnregisterStub("the 3001st"), 0u);
  // Falling back to 3000 entries does not shrink the table; the next removal, to 2999, does.
  // Removing and adding one entry around a full thousand therefore causes no reallocation each
  // time.
  EXPECT_EQ(ks_vm_stub_capacity(), 4000u) << "3000 entries";
  ASSERT_EQ(KsVirtualMachineUnregisterStub(added.back().c_str()), 0u);
  added.pop_back();
  EXPECT_EQ(ks_vm_stub_count(), 2999u);
  EXPECT_EQ(ks_vm_stub_capacity(), 3000u);
  while (ks_vm_stub_count() > 2000) {
    ASSERT_EQ(KsVirtualMachineUnregisterStub(added.back().c_str()), 0u);
    added.pop_back();
  }
  EXPECT_EQ(ks_vm_stub_capacity(), 3000u) << "2000 entries";
  ASSERT_EQ(KsVirtualMachineUnregisterStub(added.back().c_str()), 0u);
  EXPECT_EQ(ks_vm_stub_count(), 1999u);
  EXPECT_EQ(ks_vm_stub_capacity(), 2000u);
  // An entry from the front of the table must survive both the growth and the shrinking with its
  // address unchanged.
  EXPECT_EQ(KsVirtualMachineFindStub("strlen"), ks_vm_exports_find(context(), "strlen", 6));
}

TEST_F(Registry, ATableThatCannotGrowIsLeftAsItWas) {
  std::vector<std::string> added;
  // The table must be exactly full, or registering would need no reallocation and the second
  // allocation failure below would never occur.
  for (KtNat32 n = base; n < 3000; ++n) {
    added.push_back("stub " + std::to_string(n));
    ASSERT_EQ(KsVirtualMachineRegisterStub(added.back().c_str(), stub_a), 0u);
  }
  {
    // The name's copy, then the table's reallocation.
    ki::fault::Scope fail(ki::fault::Site::allocate, 2);
    EXPECT_EQ(KsVirtualMachineRegisterStub("no room", stub_b), 6u);
  }
  EXPECT_EQ(ks_vm_stub_count(), 3000u);
  EXPECT_EQ(ks_vm_stub_capacity(), 3000u);
  EXPECT_EQ(KsVirtualMachineFindStub("no room"), nullptr);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KsVirtualMachineRegisterStub("no copy", stub_b), 6u);
  }
  EXPECT_EQ(ks_vm_stub_count(), 3000u);
  // A shrink that cannot be made keeps the larger table.
  ASSERT_EQ(KsVirtualMachineRegisterStub("one more", stub_b), 0u);
  ASSERT_EQ(ks_vm_stub_capacity(), 4000u);
  // Leaves 3000 entries in room for 4000, so the next removal is the one that tries to shrink.
  KsVirtualMachineUnregisterStub("one more");
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    // The removal itself succeeds although the smaller table could not be allocated.
    EXPECT_EQ(KsVirtualMachineUnregisterStub(added.back().c_str()), 0u);
  }
  EXPECT_EQ(ks_vm_stub_count(), 2999u);
  EXPECT_EQ(ks_vm_stub_capacity(), 4000u);
}

TEST_F(Registry, IterationPastTheEndGivesNullAgainAndAgain) {
  const char *name = nullptr;
  ASSERT_EQ(KsVirtualMachineGetFirstStubName(&name), 0u);
  EXPECT_STREQ(name, "strcoll");
  // The first name is already taken, so base - 1 steps end on the last entry: 44 steps for 45
  // entries.
  for (KtNat32 k = 1; k < base; ++k) ASSERT_EQ(KsVirtualMachineGetNextStubName(&name), 0u);
  EXPECT_NE(name, nullptr);
  for (int k = 0; k < 3; ++k) {
    // A non-null value beforehand proves that the call itself writes the null.
    name = "x";
    EXPECT_EQ(KsVirtualMachineGetNextStubName(&name), 0u);
    EXPECT_EQ(name, nullptr);
  }
  ASSERT_EQ(KsVirtualMachineGetFirstStubName(&name), 0u);
  EXPECT_STREQ(name, "strcoll") << "first starts again";
  EXPECT_EQ(KsVirtualMachineGetFirstStubName(nullptr), 0x20000012u);
  EXPECT_EQ(KsVirtualMachineGetNextStubName(nullptr), 0x20000012u);
}

TEST_F(Registry, TheNamesAreWrittenOneALine) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KsVirtualMachineExportStubNames(f), 0u);
  // C requires a repositioning between writing and reading the same stream; this also returns to
  // the start.
  std::rewind(f);
  std::string text;
  // ch is an int so that EOF stays distinct from every byte value.
  for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
  std::fclose(f);
  std::string expected;
  for (const std::string &n : names()) expected += n + "\n";
  EXPECT_EQ(text, expected);
  // Each of the two names has 7 letters and a newline, which makes 16 characters.
  EXPECT_EQ(text.substr(0, 16), "strcoll\nstrcspn\n");
  EXPECT_EQ(KsVirtualMachineExportStubNames(nullptr), 0x20000012u);
}

// A registrant's text may go away (a bundle unloaded) while its entry stays.
TEST_F(Registry, TheRegistryKeepsItsOwnCopyOfEachName) {
  char *text = static_cast<char *>(std::malloc(16));
  std::strcpy(text, "bundle stub");
  ASSERT_EQ(KsVirtualMachineRegisterStub(text, stub_a), 0u);
  // Overwrites the 11 letters and their terminator before the free, so an entry that merely kept
  // the pointer could not match by luck on stale memory.
  std::memset(text, 'x', 15);
  std::free(text);
  EXPECT_EQ(KsVirtualMachineFindStub("bundle stub"), stub_a);
  EXPECT_EQ(names().back(), "bundle stub");
  EXPECT_EQ(KsVirtualMachineUnregisterStub("bundle stub"), 0u);
}

}  // namespace
