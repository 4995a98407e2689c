// The shader table: lookups and walks, path lookups, display names, the shader
// order, the enquiry, and the binary form with its checks.

#include <functional>

#include "ki_sesman.h"
#include "kiobject.h"
#include "shaders/sn_shade.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// The table's output callback is handed a text and nothing else, so a capturing lambda cannot
// stand in for it. The running test's vector is therefore reached through this pointer. While it
// is null, capture_output drops the text.
std::vector<std::string> *g_output = nullptr;
void capture_output(const char *text) {
  if (g_output) g_output->push_back(text);
}

// All modules are installed before KiSystemStart is called. A constructor returns no value, so the
// status of the start is kept in start_status.
struct ObjectKernel : kitest::KernelUp {
  ObjectKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryObject);
    start_status = KiSystemStart();
  }
  KtStatus start_status;
};

class ShadeTest : public ::testing::Test {
 protected:
  ObjectKernel kernel;
  Units units;
  std::vector<std::string> output;
  // Runs once the members are constructed, so the kernel's start has already made the table whose
  // callback is set here. A table made later by a second initialise needs the callback set again.
  void SetUp() override {
    g_output = &output;
    sn_shade_table()->output = capture_output;
  }
  // Members are destroyed in reverse order, output before kernel. Clearing the pointer first means
  // that text written while the kernel goes down is dropped and does not reach a vector that is
  // gone.
  void TearDown() override { g_output = nullptr; }

  // Makes one entry and puts it in the table. A word of 0 means "leave it": the entry then keeps
  // the word that sn_shade_new_entry gave it. The pointer returned may be used to change the entry
  // after it was added, as the round trip test does with its enum argument.
  KtSnShadeEntry *add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    EXPECT_NE(e, nullptr);
    if (!e) return nullptr;
    if (word) e->word = word;
    EXPECT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
    return e;
  }
  // A class "colour" (1) with shaders added as zeta, alpha, mid (they come out in
  // reverse, then sorted), "interface" (2) with one shader, an enum type.
  void build() {
    // The last argument is the entry's word. For a class it is the class code, by which shaders_of
    // later asks for the class, while parent links use the table index: 0x50001 and index 1 name
    // the same class.
    add(1, 0, kShadeClass, "colour", 0x50001);
    add(2, 0, kShadeClass, "interface", 0x8C0001);
    add(8200, 1, kShadeShader, "zeta");
    add(8201, 1, kShadeShader, "alpha");
    add(8202, 1, kShadeShader, "mid");
    // Two arguments of "alpha" with different kinds, so that a walk filtered by kind can be told
    // from one that takes whatever comes first.
    add(8210, 8201, 0x103, "weight");
    add(8211, 8201, 0x107, "tint");
    add(8203, 2, kShadeShader, "render controller");
    add(8300, 0, kShadeEnumType, "mode");
    add(8301, 8300, kShadeEnumValue, "fast", 1);
    // Sorting comes last because it works on the entries present. With it the table holds ten
    // entries, a number that the restart test counts on.
    ASSERT_EQ(sn_shade_order_shaders(false), 0u);
  }
  // Returns the names in the order the table lists them, so comparing with a vector checks both
  // the members and their order. The list holds 16-bit table indices, which are turned into names
  // one by one.
  std::vector<std::string> shaders_of(KtNat32 class_code) {
    KtNat32 count = 0;
    const KtNat16 *list = nullptr;
    // Count and list start at zero and null, so if the call fails without setting them the loop
    // below does nothing and the result is empty.
    EXPECT_EQ(ks_sn_shade_get_prototypes(class_code, 100, nullptr, &count, &list), 0u);
    std::vector<std::string> out;
    for (KtNat32 i = 0; i < count; ++i) out.push_back(ks_sn_shade_get_name(list[i]));
    return out;
  }
};

TEST_F(ShadeTest, LookupsWalksAndDisabledEntries) {
  build();
  const KtNat32 size = sn_shade_table()->size;
  // Usable indices run from 1 to size - 1. Tried here are the reserved 0, the first index past the
  // end, one further on and the largest 16-bit value. Each must give null or 0 from every
  // accessor.
  for (KtNat32 index : {0u, size, size + 7, 0xFFFFu}) {
    EXPECT_EQ(sn_shade_table_lookup(index, 0), nullptr) << index;
    EXPECT_EQ(ks_sn_shade_get_name(index), nullptr);
    EXPECT_EQ(ks_sn_shade_get_string(index), nullptr);
    EXPECT_EQ(ks_sn_shader_index_get_class(index), 0u);
  }
  // Entry 8201 was added without a word, so the code comes from its parent, class 1. Index 2 is
  // itself a class and answers with its own word.
  EXPECT_EQ(ks_sn_shader_index_get_class(8201), 0x50001u);
  EXPECT_EQ(ks_sn_shader_index_get_class(2), 0x8C0001u);
  EXPECT_EQ(shaders_of(0x50001), (std::vector<std::string>{"alpha", "mid", "zeta"}));
  EXPECT_EQ(shaders_of(0x8C0001), (std::vector<std::string>{"render controller"}));
  // A first child that does not pass the filter does not end the walk.
  const KtSnShadeEntry *alpha = sn_shade_table_lookup(8201, kShadeShader);
  ASSERT_NE(alpha, nullptr);
  const KtSnShadeEntry *first = sn_shade_first_entry(alpha, 0x107);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "tint");
  // Disabled: skipped by walks, still found directly.
  sn_shade_table_lookup(8202, 0)->flags |= kShadeDisabled;
  EXPECT_EQ(shaders_of(0x50001), (std::vector<std::string>{"alpha", "zeta"}));
  // The class part of this path still resolves. It is the disabled last name that turns the whole
  // answer into 0.
  const char *path[] = {"colour", "mid"};
  EXPECT_EQ(ks_sn_shade_get_index(2, path), 0u);
  EXPECT_EQ(ks_sn_string_index_get_sub_index(1, "mid"), 0u);
  EXPECT_STREQ(ks_sn_shade_get_name(8202), "mid");
  EXPECT_STREQ(ks_sn_shade_get_string(8202), "Mid");
  // The parent link is untouched by the disabled flag, so the child test still says 1 for the
  // right class and 0 for the other.
  EXPECT_EQ(ks_sn_shade_index_is_child(1, 8202), 1);
  EXPECT_EQ(ks_sn_shade_index_is_child(2, 8202), 0);
}

TEST_F(ShadeTest, PathsLeadThroughClassesThenEnumTypes) {
  build();
  // The length passed to the lookup is names.size(), so a trailing null counts as a name and the
  // lookup itself has to deal with it.
  struct Case {
    std::vector<const char *> names;
    KtNat32 index;
  };
  // A null after a name that was found leaves the index reached so far: "interface" followed by
  // null is still 2. An unknown name at any level gives 0 and not the last index that matched.
  const Case cases[] = {
      {{"interface"}, 2},
      {{"interface", ""}, 2},
      {{"interface", nullptr}, 2},
      {{"colour", "alpha", "tint"}, 8211},
      {{"mode", "fast"}, 8301},  // not a class: the enum types
      {{"colour", "nothing"}, 0},
      {{"unknown"}, 0},
      {{""}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ks_sn_shade_get_index(static_cast<KtNat32>(c.names.size()), c.names.data()), c.index)
        << (c.names[0] ? c.names[0] : "null");
  EXPECT_EQ(ks_sn_string_index_get_sub_index(8301, "fast"), 8301u);  // among its type's values
  KtNat32 count = 0;
  const KtNat16 *list = nullptr;
  ASSERT_EQ(ks_sn_string_index_get_sub_indices(8201, &count, &list, 0), 0u);
  ASSERT_EQ(count, 2u);
  // "alpha" has two arguments. With "weight" hidden, a listing with flags 0 has one left, and
  // passing kShadeHidden brings the count back to two.
  sn_shade_table_lookup(8210, 0)->flags |= kShadeHidden;
  ASSERT_EQ(ks_sn_string_index_get_sub_indices(8201, &count, &list, 0), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(ks_sn_string_index_get_sub_indices(8201, &count, &list, kShadeHidden), 0u);
  EXPECT_EQ(count, 2u);
  // No entry was added at 9999. A missing parent is an error status, not an empty list with status
  // 0.
  EXPECT_EQ(ks_sn_string_index_get_sub_indices(9999, &count, &list, 0), 0x20000012u);
}

TEST_F(ShadeTest, DisplayNamesComeFromMessagesOrTheCapitalisedName) {
  Folder data;
  ASSERT_EQ(load_messages(data, "5101 Sheen\n"), 0u);  // index 1005's display name
  add(1, 0, kShadeClass, "colour", 0x50001);
  add(1005, 1, kShadeShader, "sheen one");
  add(3500, 1, kShadeShader, "quiet-one");
  add(5000, 1, kShadeShader, "loud one");
  add(8192, 1, kShadeShader, "run time");
  // The field written says whether the first request for this string sends a line to the table's
  // output.
  struct Case {
    KtNat32 index;
    const char *shown;
    bool written;
  };
  // Only 1005 has a message, so it shows "Sheen" and not its own name. The others fall back to the
  // name with each word capitalised after a space; a hyphen starts no new word, hence "Quiet-one"
  // but "Loud One". Of the three without a message, only 5000 is reported.
  const Case cases[] = {
      {1005, "Sheen", false}, {3500, "Quiet-one", false}, {5000, "Loud One", true}, {8192, "Run Time", false}};
  for (const Case &c : cases) {
    // Cleared for each case, so that the sizes checked below count the lines of this index alone.
    output.clear();
    EXPECT_STREQ(ks_sn_shade_get_string(c.index), c.shown);
    EXPECT_EQ(output.size(), c.written ? 1u : 0u) << c.index;
    if (c.written) {
      EXPECT_EQ(output[0], "Cannot load locale name for ID=5000\n");
    }
    // The second request must give the same text without a second line: for 5000 the size stays at
    // 1, which shows that the fallback was kept and the message not looked for again.
    EXPECT_STREQ(ks_sn_shade_get_string(c.index), c.shown);  // kept
    EXPECT_EQ(output.size(), c.written ? 1u : 0u);
  }
  EXPECT_EQ(ks_sn_shade_get_help_string(8192), nullptr);
}

TEST_F(ShadeTest, TheEnquiryIsCachedAndHoldsEveryVisibleArgument) {
  add(1, 0, kShadeClass, "colour", 0x50001);
  add(8192, 1, kShadeShader, "wide");
  // Arguments 8300 to 8399. Hiding 8350 leaves 99 of the 100 for the enquiry to report.
  for (KtNat32 i = 0; i < 100; ++i) add(8300 + i, 8192, 0x103, ("arg" + std::to_string(i)).c_str());
  sn_shade_table_lookup(8350, 0)->flags |= kShadeHidden;
  const KtSnShadeEnquiry *record = nullptr;
  ASSERT_EQ(ks_sn_shader_index_enquire(8192, &record), 0u);
  EXPECT_EQ(record->class_code, 0x50001u);
  EXPECT_EQ(record->arguments.count, 99u);  // more than 64 fit
  const KtSnShadeEnquiry *again = nullptr;
  ASSERT_EQ(ks_sn_shader_index_enquire(8192, &again), 0u);
  // Comparing the pointers, not the contents, is what proves the cache: a record built anew with
  // equal fields would fail here.
  EXPECT_EQ(again, record);
  EXPECT_EQ(ks_sn_shader_index_enquire(0, &again), 0x20000012u);
  EXPECT_EQ(ks_sn_shader_index_enquire(8300, &again), 0x20000012u);  // an argument
}

TEST_F(ShadeTest, ThePublicEnquiriesAnswerABadIndexForIndexZero) {
  build();
  KtNat32 class_code = 0, flags = 0, count = 0;
  const KtNat16 *list = nullptr;
  // 0x10000 does not fit the table's 16-bit indices, and cut to 16 bits it would become 0. The
  // size is the first index past the end. All three must give the same status from both calls.
  for (KtNat32 index : {0u, 0x10000u, sn_shade_table()->size}) {
    EXPECT_EQ(KiShaderEnquireByIndex(index, &class_code, &flags, &count, &list), 0x20000012u) << index;
    EXPECT_EQ(KiShaderEnumGetIndices(index, &count, &list), 0x20000012u) << index;
  }
  ASSERT_EQ(KiShaderEnquireByIndex(8201, &class_code, &flags, &count, &list), 0u);
  EXPECT_EQ(class_code, 0x50001u);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(KiShaderEnumGetIndices(8300, &count, &list), 0u);
  // A fatal check, because the next line reads list[0], which exists only if the count is at least
  // 1.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0], 8301u);
}

TEST_F(ShadeTest, ClassesOfManyShadersAreSortedWhole) {
  add(1, 0, kShadeClass, "colour", 0x50001);
  // 7 and 300 share no factor, so i * 7 % 300 takes each value from 0 to 299 once, out of order: i
  // = 1 gives s007, i = 43 gives 301 % 300, s001. The three padded digits make alphabetical order
  // the same as numerical order.
  for (KtNat32 i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03u", (i * 7) % 300);
    add(8192 + i, 1, kShadeShader, name);
  }
  ASSERT_EQ(sn_shade_order_shaders(false), 0u);
  const auto names = shaders_of(0x50001);
  // Checked before the order, since a list cut short, or an empty one, could be sorted as well.
  ASSERT_EQ(names.size(), 300u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

/* ---- the binary form ---------------------------------------------------------------------------------------- */

struct Memory {
  // Opened for writing as big endian. read_back opens its stream with the same byte order, and the
  // two must agree for the words to come back unchanged.
  KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  std::vector<unsigned char> bytes;
  // The bytes are copied out before the stream is closed, as the start pointer belongs to the open
  // stream. Setting s to null afterwards keeps the destructor from closing it a second time.
  void close() {
    const auto *start = static_cast<unsigned char *>(KsStreamMemoryStart(s));
    bytes.assign(start, start + KsStreamLength(s));
    KiStreamClose(s, 1);
    s = nullptr;
  }
  // Takes effect when a fatal check leaves the test before close() was reached.
  ~Memory() {
    if (s) KiStreamClose(s, 1);
  }
};

// Taken by value: the stream reads from this function's own buffer, which must live until
// KiStreamClose. The status is handed back unchecked, because the tests of damaged tables expect a
// failure.
KtStatus read_back(std::vector<unsigned char> bytes) {
  KtObjectStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  const KtStatus s = sn_shade_read_stream(r, "test.lob");
  KiStreamClose(r, 0);
  return s;
}

// Writes the table object with words of the test's own (the real encoder put back).
std::function<void(KtObjectStream *)> g_words;
// An encoder is a plain function and cannot carry captures, so the words to write come from
// g_words. It must be set before this function is installed.
KtStatus words_encoder(KtNat32, KtNat32, void *, KtObjectStream *s) {
  g_words(s);
  return 0;
}
void word(KtObjectStream *s, KtNat32 w) { KsDataObjectWrite(KiDataObjectGet(0x170003), KI_DATA_OBJECT_NAT32, &w, s); }
void text(KtObjectStream *s, const char *t) {
  KsDataObjectWrite(KiDataObjectGet(0x170003), KI_DATA_OBJECT_STRING, const_cast<char *>(t), s);
}

// Only the content of the table object is replaced. sn_shade_write_stream still writes whatever
// surrounds it, so the reader gets a well-formed object with contents chosen by the test. The real
// encoder is put back at once, or later writes in the process would use g_words too.
std::vector<unsigned char> crafted(std::function<void(KtObjectStream *)> words) {
  const KtDataObjectEncoder real = KiDataObjectGetEncoder(0x170003);
  g_words = std::move(words);
  KiDataObjectSetEncoder(0x170003, words_encoder);
  Memory m;
  EXPECT_EQ(sn_shade_write_stream(m.s), 0u);
  KiDataObjectSetEncoder(0x170003, real);
  m.close();
  return m.bytes;
}

// One entry's items.
void entry(KtObjectStream *s, const char *name, KtNat32 parent, KtNat32 index, KtNat32 kind, KtNat32 first, KtNat32 next,
           std::vector<KtNat32> more = {}) {
  text(s, name);
  // Two 16-bit numbers share a word, the first in the high half: parent 1 and index 2 give
  // 0x00010002. The links below are packed the same way, first child high and next sibling low.
  word(s, parent << 16 | index);
  word(s, kind << 16);
  word(s, first << 16 | next);
  // The number of further words depends on the kind. The callers here give a class or a shader one
  // more and an enum type none.
  for (KtNat32 w : more) word(s, w);
}

TEST_F(ShadeTest, TheBinaryFormRoundTrips) {
  build();
  // These fields keep their defaults in build(), so values are set here to show that each one is
  // written and read back.
  sn_shade_table_lookup(8210, 0)->link_group = 7;
  sn_shade_table_lookup(8210, 0)->level = 3;
  sn_shade_table_lookup(8203, 0)->product = 0x5A;
  KtSnShadeEntry *arg = add(8212, 8201, kShadeArgEnum, "mode");
  // The argument's value is the index of the enum type "mode", entry 8300. It has to come back as
  // the same index, since it refers to another entry of the table.
  arg->value.type = KI_TYPE_NAT32;
  arg->value.value.nat32 = 8300;
  KtSnShadeTable *t = sn_shade_table();
  t->ident = KsStringNew("test table");
  t->version = 0x07070100;
  // Taken before the read, which fills the same table object. The pointer t stays usable
  // throughout, but its fields are replaced.
  const KtNat32 count = t->count, size = t->size;
  Memory m;
  ASSERT_EQ(sn_shade_write_stream(m.s), 0u);
  m.close();
  ASSERT_EQ(read_back(m.bytes), 0u);
  EXPECT_EQ(t->count, count);
  EXPECT_EQ(t->size, size);
  EXPECT_STREQ(t->ident, "test table");
  EXPECT_EQ(t->version, 0x07070100u);
  EXPECT_EQ(shaders_of(0x50001), (std::vector<std::string>{"alpha", "mid", "zeta"}));
  EXPECT_EQ(sn_shade_table_lookup(8210, 0)->link_group, 7u);
  EXPECT_EQ(sn_shade_table_lookup(8210, 0)->level, 3u);
  EXPECT_EQ(sn_shade_table_lookup(8203, 0)->product, 0x5Au);
  EXPECT_EQ(sn_shade_table_lookup(8203, 0)->word, 100u);  // interface kind not yet known
  EXPECT_EQ(sn_shade_table_lookup(8212, 0)->value.value.nat32, 8300u);
  const char *path[] = {"colour", "alpha", "tint"};
  EXPECT_EQ(ks_sn_shade_get_index(3, path), 8211u);
  // A table of size 0: empty, no list heads.
  sn_shade_reset(t, 0);
  Memory empty;
  ASSERT_EQ(sn_shade_write_stream(empty.s), 0u);
  empty.close();
  ASSERT_EQ(read_back(empty.bytes), 0u);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(t->first_class, 0u);
}

TEST_F(ShadeTest, StoredTablesAreCheckedBeforeUse) {
  Recorder recorder;
  // Kind 0 is read through and not stored.
  ASSERT_EQ(read_back(crafted([](KtObjectStream *s) {
              text(s, "t");
              word(s, 0x07070300);
              // The count of entries is in the high half and the number of slots in the low half:
              // two entries in 16 slots. The next word holds the list heads, the first class high
              // and the first enum type low, so 1 << 16 starts the class list at index 1 and
              // leaves the enum types empty.
              word(s, 2u << 16 | 16);
              word(s, 1u << 16);
              // Counted among the two stored entries, so its items must still be consumed,
              // otherwise the reader would take them for the start of "colour". The table ends
              // with a count of 1.
              entry(s, "skipped", 0, 5, 0, 0, 0);
              entry(s, "colour", 0, 1, kShadeClass, 0, 0, {1});
            })),
            0u);
  EXPECT_EQ(sn_shade_table()->count, 1u);
  EXPECT_EQ(ks_sn_shader_index_get_class(1), 0x50001u);  // a class code below 32 is completed
  struct Case {
    const char *what;
    std::function<void(KtObjectStream *)> words;
  };
  // Each case gives only what follows the ident and the version, which the loop below writes for
  // all of them.
  const Case damaged[] = {
      {"index 0", [](KtObjectStream *s) { word(s, 1u << 16 | 16); word(s, 0); entry(s, "x", 0, 0, kShadeEnumType, 0, 0); }},
      {"index beyond the size",
       [](KtObjectStream *s) { word(s, 1u << 16 | 16); word(s, 0); entry(s, "x", 0, 16, kShadeEnumType, 0, 0); }},
      {"a filled slot",
       [](KtObjectStream *s) {
         // Two entries claim index 3. The second must be refused and not replace the first.
         word(s, 2u << 16 | 16);
         word(s, 3);
         entry(s, "x", 0, 3, kShadeEnumType, 0, 0);
         entry(s, "y", 0, 3, kShadeEnumType, 0, 0);
       }},
      {"a count above the size", [](KtObjectStream *s) { word(s, 20u << 16 | 16); word(s, 0); }},
      {"a looping list",
       [](KtObjectStream *s) {
         // Both entries are valid by themselves, but their sibling links run 1, 2, 1 and so on, so
         // a walk without a check would not end.
         word(s, 2u << 16 | 16);
         word(s, 1u << 16);
         entry(s, "a", 0, 1, kShadeClass, 0, 2, {1});
         entry(s, "b", 0, 2, kShadeClass, 0, 1, {2});
       }},
      {"a child looping to itself",
       [](KtObjectStream *s) {
         // The top level is sound here. The loop lies one level down: the first child of class 1
         // is entry 2, whose next sibling is 2 again.
         word(s, 2u << 16 | 16);
         word(s, 1u << 16);
         entry(s, "a", 0, 1, kShadeClass, 2, 0, {1});
         entry(s, "b", 1, 2, kShadeShader, 0, 2, {0});
       }},
      {"a link to an empty slot",
       [](KtObjectStream *s) { word(s, 1u << 16 | 16); word(s, 1u << 16); entry(s, "a", 0, 1, kShadeClass, 9, 0, {1}); }},
      {"a short stream", [](KtObjectStream *s) { word(s, 3u << 16 | 16); word(s, 0); entry(s, "a", 0, 1, kShadeClass, 0, 0, {1}); }},
  };
  for (const Case &c : damaged) {
    recorder.notes.clear();
    // The lambda refers to c by reference, which works because crafted() runs it before returning.
    const auto bytes = crafted([&](KtObjectStream *s) {
      text(s, "t");
      word(s, 0x07070300);
      c.words(s);
    });
    EXPECT_TRUE(KI_FAILED(read_back(bytes))) << c.what;
    // A table refused halfway must not keep the entries already read, such as "x" in the case of
    // the filled slot.
    EXPECT_EQ(sn_shade_table()->count, 0u) << c.what;
    const auto told = recorder.numbered(54);
    ASSERT_FALSE(told.empty()) << c.what;
    EXPECT_EQ(told.back().kind, 3u);
  }
}

// Decodes as an object of the given version.
KtDataObjectDecoder g_real_decoder = nullptr;
// Passes everything on to the real decoder but replaces the stored version with 1, so the current
// writer can produce an object that is read by the rules for old ones.
KtStatus as_version_1(KtNat32 owner, KtNat32 type, void *value, KtNat32, KtObjectStream *s) {
  return g_real_decoder(owner, type, value, 1, s);
}

TEST_F(ShadeTest, OldObjectsHaveNoIdentAndTheVersionCheckCompletesThem) {
  Recorder recorder;
  // One word of 0: no entries and no slots, and so no list heads either. Nothing stands before it,
  // as an object of version 1 has no ident or version to read.
  const auto bytes = crafted([](KtObjectStream *s) { word(s, 0); });
  g_real_decoder = KiDataObjectGetDecoder(0x170003);
  KiDataObjectSetDecoder(0x170003, as_version_1);
  ASSERT_EQ(read_back(bytes), 0u);
  KiDataObjectSetDecoder(0x170003, g_real_decoder);
  KtSnShadeTable *t = sn_shade_table();
  EXPECT_STREQ(t->ident, "unknown");
  EXPECT_EQ(t->version, 0u);
  EXPECT_EQ(sn_shade_check_version(t), 0u);
  // Version 0 stands for "not stated". The check fills in 0x07070300, still answers 0 and leaves
  // one note numbered 51.
  EXPECT_EQ(t->version, 0x07070300u);
  EXPECT_EQ(recorder.numbered(51).size(), 1u);
  struct Case {
    KtNat32 version;
    KtStatus status;
  };
  // The same and an earlier version pass. 0x07080000 and 0x07070C00 are both refused, but with
  // different statuses, so the two refusals can be told apart.
  const Case cases[] = {{0x07070300, 0}, {0x07060000, 0}, {0x07080000, 0x20000012}, {0x07070C00, 0x20000022}};
  for (const Case &c : cases) {
    t->version = c.version;
    EXPECT_EQ(sn_shade_check_version(t), c.status) << std::hex << c.version;
  }
}

// Each allocation of the start failing in turn is out of memory and leaves nothing
// behind: the table starts again afterwards.
TEST_F(ShadeTest, AStartThatRunsOutOfMemoryLeavesNothingBehind) {
  // The fixture's kernel has already initialised the table, so it has to be taken down before the
  // start can be tried again. A second terminate finds nothing and says so.
  ASSERT_EQ(ks_sn_shade_terminate(), 0u);
  EXPECT_EQ(ks_sn_shade_terminate(), 0x20000012u);
  const std::uint64_t failures = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t n) {
    const KtStatus st = ks_sn_shade_initialise();
    if (st == 0) {
      // An attempt that succeeds must be undone, since initialise refuses to run while a table
      // exists.
      EXPECT_EQ(ks_sn_shade_terminate(), 0u) << n;
    } else {
      EXPECT_EQ(st, 0x20000006u) << n;
      EXPECT_EQ(sn_shade_table(), nullptr) << n;
    }
  });
  EXPECT_GE(failures, 4u) << "the record, then one free list per record form";
  ASSERT_EQ(ks_sn_shade_initialise(), 0u);
  EXPECT_EQ(ks_sn_shade_initialise(), 0x20000012u);
  // This is a new table, so the callback that SetUp gave to the old one has to be set again.
  sn_shade_table()->output = capture_output;
  // Every record form has a list of its own to come from and go back to.
  build();
  EXPECT_EQ(sn_shade_table()->count, 10u);
  EXPECT_EQ(ks_sn_shade_purge(), 0u);
}

TEST_F(ShadeTest, TheTableFileIsLoadedThroughTheSearch) {
  build();
  Folder data;
  const std::string file = data.path + "/custom.lob";
  {
    FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    KtObjectStream *s = KiStreamFileAttach(f, KI_STREAM_WRITE);
    ASSERT_EQ(sn_shade_write_stream(s), 0u);
    KiStreamClose(s, 0);  // closes the file
  }
  // Emptied so that the shaders found after loading can only have come from the file.
  sn_shade_reset(sn_shade_table(), 0);
  ASSERT_EQ(ks_sn_shade_set_shader_file(file.c_str()), 0u);
  const char *copy = ks_sn_shade_get_shader_file();
  EXPECT_STREQ(copy, file.c_str());
  // The name returned belongs to the caller, who has to free it with KiDeallocate.
  KiDeallocate(const_cast<char *>(copy));
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  EXPECT_EQ(shaders_of(0x50001), (std::vector<std::string>{"alpha", "mid", "zeta"}));
  // A table made for a later release is reported, and loaded all the same.
  sn_shade_table()->version = 0x07080000;
  {
    FILE *f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    KtObjectStream *s = KiStreamFileAttach(f, KI_STREAM_WRITE);
    ASSERT_EQ(sn_shade_write_stream(s), 0u);
    KiStreamClose(s, 0);
  }
  {
    Recorder recorder;
    EXPECT_EQ(ks_sn_shade_load_tables(0), 0u);
    EXPECT_EQ(shaders_of(0x50001), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    bool reported = false;
    // Other notes with number 54 may be present, so one of kind 3 among them is enough.
    for (const auto &n : recorder.numbered(54)) reported |= n.kind == 3;
    EXPECT_TRUE(reported) << "the version is reported as an error";
  }
  ASSERT_EQ(ks_sn_shade_set_shader_file(""), 0u);
  EXPECT_EQ(ks_sn_shade_get_shader_file(), nullptr);
  EXPECT_TRUE(KI_FAILED(ks_sn_shade_load_tables(0)));  // no shaders.lob anywhere
}

}  // namespace
