// Files: read requests through the search contexts, the line and word reader,
// and the path iterator.

#include "sn_test.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

// Files in a temporary folder drive the read requests, the word reader and the path iterator of
// the session manager's file services. Requests look through folders that the test has first added
// to numbered search contexts. The reader works on a stack of files opened and closed by the tests
// themselves, so a push must come before any word is read. The path iterator keeps its state in a
// `KtSnPath` that runs from a begin call to an end call.
class FileTest : public SnTest {
 protected:
  Folder folder;
};

TEST_F(FileTest, ReadRequestsSearchTheContextFolders) {
  folder.write("data/english_uk/messages", "1 one\n");
  folder.write("archives/only-here.ksa", "x");
  folder.write("archives/both.ksa", "base");
  folder.write("archives/somewhere/both.ksa", "whole");
  // This folder is added with 0x10001 and the archives folder below with 0, which is why files
  // found here report 0x5 and those found there 0x1.
  ASSERT_EQ(ks_sn_file_context_modify_path(0, (folder.path + "/data").c_str(), 0x10001, nullptr), 0u);
  ASSERT_EQ(ks_sn_file_context_modify_path(1, (folder.path + "/archives").c_str(), 0, nullptr), 0u);
  struct Case {
    const char *name;
    KtNat32 flags;
    KtStatus status;
    KtNat32 found;
    std::string path;
  };
  // Bit 0x10000 selects context 0 and 0x20000 context 1, so 0x30005 searches both. A name with a
  // folder part is tried whole first and then by its base name, unless 0x400 is set:
  // "somewhere/only-here.ksa" is found with 0x20005 but not with 0x20405. The 0x80000484 request
  // names no context by these bits and still finds the file in context 0's folder.
  const Case cases[] = {
      {"english_uk/messages", 0x10004, 0, 0x5, folder.path + "/data/english_uk/messages"},  // a marked folder
      {"only-here.ksa", 0x30005, 0, 0x1, folder.path + "/archives/only-here.ksa"},
      {"only-here.ksa", 0x10005, 2, 0, ""},  // not in context 0
      {"somewhere/only-here.ksa", 0x20005, 0, 0x1, folder.path + "/archives/only-here.ksa"},  // by its base name
      {"somewhere/only-here.ksa", 0x20405, 2, 0, ""},  // not split
      {"somewhere/both.ksa", 0x20005, 0, 0x1, folder.path + "/archives/somewhere/both.ksa"},  // the whole name first
      {"english_uk/messages", 0x80000484, 0, 0x5, folder.path + "/data/english_uk/messages"},
      {"missing", 0x30005, 2, 0, ""},
  };
  for (const Case &c : cases) {
    // Starts at a value no case expects, so the zero of a failed search must have been written by
    // the call.
    KtNat32 found = 99;
    FILE *f = nullptr;
    const char *path = nullptr;
    EXPECT_EQ(ks_sn_file_open(c.name, c.flags, &found, &f, &path), c.status) << c.name << " " << std::hex << c.flags;
    EXPECT_EQ(found, c.found) << c.name;
    if (c.status == 0) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::string(path), c.path);
      ks_sn_file_close(nullptr, f);
    } else {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(path, nullptr);
    }
  }
}

TEST_F(FileTest, ExistenceChecksOpenNothing) {
  const std::string there = folder.write("present", "x");
  // A marker that is not a real file: finding null afterwards shows that the call cleared it.
  FILE *f = reinterpret_cast<FILE *>(1);
  EXPECT_EQ(ks_sn_file_open(there.c_str(), 0x1, nullptr, &f, nullptr), 0u);
  EXPECT_EQ(f, nullptr);
  // Bit 0x2 reverses the check: it succeeds only when the file is absent.
  EXPECT_EQ(ks_sn_file_open(there.c_str(), 0x2, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(ks_sn_file_open((folder.path + "/absent").c_str(), 0x2, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(ks_sn_file_open("", 0x4, nullptr, nullptr, nullptr), 2u);
}

TEST_F(FileTest, FoldersAreAddedOnce) {
  // Starts at 9 so that the first index, 0, is seen to be written. Adding "/a" again later gives
  // its old index instead of a new one.
  KtNat32 index = 9;
  EXPECT_EQ(ks_sn_file_context_modify_path(3, "/a", 1, &index), 0u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ks_sn_file_context_modify_path(3, "/b", 1, &index), 0u);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(ks_sn_file_context_modify_path(3, "/a", 1, &index), 0u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ks_sn_file_context_modify_path(3, "/c/file", 5, &index), 0u);  // the folder part of a path
  EXPECT_EQ(index, 2u);
  // An unaccepted flag word, a context number out of range and a null path all give the same
  // status.
  EXPECT_EQ(ks_sn_file_context_modify_path(3, "/d", 2, &index), 0x20000012u);
  EXPECT_EQ(ks_sn_file_context_modify_path(5, "/a", 1, &index), 0x20000012u);
  EXPECT_EQ(ks_sn_file_context_modify_path(0, nullptr, 1, &index), 0x20000012u);
}

TEST_F(FileTest, TheLineReaderSkipsCommentsAndSplitsWords) {
  const std::string file = folder.write("words",
                                        "\xEF\xBB\xBF# a comment\n"
                                        "\n"
                                        "   first, \"two words\" [bracketed] (x y) {z}  # rest\r\n"
                                        "\tsecond\n");
  FILE *f = std::fopen(file.c_str(), "rb");
  ASSERT_EQ(ks_sn_file_push(1, f), 0u);
  EXPECT_EQ(ks_sn_file_get_bom(), 1);
  std::vector<std::string> words;
  while (char *w = ks_sn_file_get_word()) words.push_back(w);
  // A null word ends the line, not the file, so the loop stops before "second". Quotes and
  // brackets group words and are removed, the comma separates, and the trailing comment is
  // dropped.
  EXPECT_EQ(words, (std::vector<std::string>{"first", "two words", "bracketed", "x y", "z"}));
  EXPECT_EQ(ks_sn_file_get_line_number(), 3u);
  EXPECT_EQ(ks_sn_file_get_line_offset(), 16);
  EXPECT_STREQ(ks_sn_file_get_word(), "second");
  EXPECT_EQ(ks_sn_file_get_word(), nullptr);
  EXPECT_EQ(ks_sn_file_get_word(), nullptr);  // the end of the file
  EXPECT_EQ(ks_sn_file_pop(1), nullptr);
  EXPECT_EQ(ks_sn_file_get_line_number(), 0u);
  EXPECT_EQ(ks_sn_file_get_line_offset(), -1);
  std::fclose(f);
}

TEST_F(FileTest, ReaderStackHoldsTenFilesOfOneGroup) {
  const std::string file = folder.write("f", "x\n");
  std::vector<FILE *> files;
  for (int i = 0; i < 11; ++i) files.push_back(std::fopen(file.c_str(), "rb"));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(ks_sn_file_push(1, files[i]), 0u) << i;
  EXPECT_EQ(ks_sn_file_push(1, files[10]), 2u);
  EXPECT_EQ(ks_sn_file_pop(2), nullptr);  // another group pops nothing
  // A pop returns the file that is on top afterwards: files[9] goes and files[8] is uncovered.
  EXPECT_EQ(ks_sn_file_pop(1), files[8]);
  // Nine of the ten places are taken here, so it is the group that causes the refusal, not a full
  // stack.
  EXPECT_EQ(ks_sn_file_push(2, files[10]), 2u);  // the stack belongs to group 1
  while (ks_sn_module()->files.reader_count) ks_sn_file_pop(1);
  // Once the stack is empty, another group can take it.
  EXPECT_EQ(ks_sn_file_push(2, files[10]), 0u);
  EXPECT_EQ(ks_sn_file_push(1, nullptr), 2u);
  ks_sn_file_pop(2);
  for (FILE *f : files) std::fclose(f);
}

TEST_F(FileTest, PathIteratorItemsArchivesAndQuotes) {
  struct Case {
    const char *path;
    const char *archive;
    std::vector<std::string> items;
  };
  // A leading double separator names an archive, while one further on merely leaves out the empty
  // item. Separators inside quotes do not split; the outer quotes are removed, but a doubled quote
  // within stays doubled.
  const Case cases[] = {
      {"//arch/dir/x", "arch", {"dir", "x"}},
      {"/dir//x/", nullptr, {"dir", "x"}},
      {"\"a/b\"/c", nullptr, {"a/b", "c"}},
      {"'it''s'/d", nullptr, {"it''s", "d"}},
      {"plain", nullptr, {"plain"}},
  };
  for (const Case &c : cases) {
    KtSnPath p;
    ASSERT_EQ(ks_sn_path_begin(&p, c.path, "/", "\"'"), 0u) << c.path;
    // Asked before the items, so that "arch" is not returned as the first of them. Without an
    // archive the answer is null and no item is lost.
    const char *a = ks_sn_path_get_archive(&p);
    if (c.archive)
      EXPECT_STREQ(a, c.archive) << c.path;
    else
      EXPECT_EQ(a, nullptr) << c.path;
    std::vector<std::string> items;
    while (const char *i = ks_sn_path_get_item(&p)) items.push_back(i);
    EXPECT_EQ(items, c.items) << c.path;
    EXPECT_EQ(ks_sn_path_has_item(&p), 0);
    ks_sn_path_end(&p);
  }
  KtSnPath p;
  // An empty path, one of 2048 characters and an overlong set of separators are all refused.
  EXPECT_EQ(ks_sn_path_begin(&p, "", "/", nullptr), 2u);
  EXPECT_EQ(ks_sn_path_begin(&p, std::string(2048, 'a').c_str(), "/", nullptr), 2u);
  EXPECT_EQ(ks_sn_path_begin(&p, "a", "/////////////", nullptr), 2u);
  ASSERT_EQ(ks_sn_path_begin(&p, "a/b", "/", nullptr), 0u);
  ks_sn_path_get_item(&p);
  // One item has been taken and "b" is still to come.
  EXPECT_EQ(ks_sn_path_has_item(&p), 1);
}

}  // namespace
