// The public calls' frame: the argument checks and answers of the calls, nested
// calls from class call-backs, and the guard that keeps a second thread waiting.

#include <chrono>
#include <future>

#include "sn_entry.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// Checks what the public calls answer when their arguments or the call guard stop them, and how
// the guard treats nested calls and other threads. Recorder shows whether a notification went out,
// and marker values show whether an output was touched. The guard is approached from three sides:
// starved of descriptors, re-entered from a class call-back, and held open by hand while another
// thread calls.
class ApiFrameTest : public SnTest {};

TEST_F(ApiFrameTest, ChecksAnswerBeforeTheWork) {
  // Address 1 is not an entity, so the calls given it have to refuse it without reading through
  // it.
  _KtEntity *const one = reinterpret_cast<_KtEntity *>(uintptr_t{1});
  KtEntityClass *leaf = Leaf::make();
  _KtEntity *e = KiEntityCreate("e", leaf, nullptr);
  ASSERT_NE(e, nullptr);
  Recorder recorder;
  EXPECT_EQ(KiSessionNotify(one, KI_NOTIFY_INFORMATION, 3, nullptr, "x"), KI_ANSWER_NONE);
  EXPECT_EQ(KiSessionNotify(e, KI_NOTIFY_INFORMATION, 3, nullptr, "x"), KI_ANSWER_NONE);
  EXPECT_TRUE(recorder.notes.empty());
  EXPECT_EQ(KiEntityIsType(nullptr, 0), 1);
  EXPECT_EQ(KiEntityIsType(e, 0), 1);
  EXPECT_EQ(KiEntityIsType(nullptr, 5), 0);
  EXPECT_EQ(KiEntityIsLeaf(nullptr), 1);
  // A recognisable non-null value, so that an untouched output differs from one set to null.
  KtEntityRef *marker = reinterpret_cast<KtEntityRef *>(uintptr_t{0x10});
  KtEntityRef *list = marker;
  EXPECT_EQ(KiEntityGetChildren(nullptr, nullptr, 0, &list), -1);
  EXPECT_EQ(list, marker);  // left untouched
  EXPECT_EQ(KiEntitySave(e, nullptr), kSnBad);
  EXPECT_EQ(KiEntitySave(e, ""), kSnBad);
  EXPECT_EQ(KiEntitySave(nullptr, "f"), kSnBad);
  EXPECT_EQ(KiEntityRefSetEntity(nullptr, e), kSnBad);
  EXPECT_EQ(KiEntityCreateArchive("a", nullptr, nullptr), nullptr);
  EXPECT_EQ(KiSessionSet(one), kSnBad);
  EXPECT_EQ(KiSessionSet(e), kSnBad);
  EXPECT_EQ(KiSessionLookup(""), nullptr);
  KiEntityDestroy(e);
}

// A call the guard refuses (no descriptor can be had) answers its function's refusal
// value and does nothing; the class type's answers share the status words.
TEST_F(ApiFrameTest, RefusedCallsAnswerTheirRefusalValues) {
  KtEntityClass *leaf = Leaf::make();
  {
    ki::fault::Scope fail(ki::fault::Site::free_list, 1, true);
    EXPECT_EQ(KiEntityClassGetType(leaf), 0x40000082u);
    EXPECT_EQ(KiEntityClassDestroy(leaf), 0x40000082u);
    EXPECT_EQ(KiEntityClassCreate("refused"), nullptr);
    EXPECT_EQ(KiEntityIsLeaf(nullptr), 1);
    // The same call answers 1 in the test above, so the 0 here comes from the refusal.
    // KiEntityIsLeaf on null gives 1 either way.
    EXPECT_EQ(KiEntityIsType(nullptr, 0), 0);
    EXPECT_EQ(KiEntityGetChildren(nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(KiMaskGetFlags(KI_MASK_NONE, nullptr), -1);
    EXPECT_EQ(KiSessionManagerTerminate(), 0x40000082u);
  }
  // The class still answers its type, so the refused destroy above did not take it away.
  EXPECT_EQ(KiEntityClassGetType(leaf), leaf->class_type);
  EXPECT_EQ(KiEntityClassGetType(nullptr), 0x20000012u);
}

TEST_F(ApiFrameTest, SessionsByNameAndTheCurrentOne) {
  _KtEntity *s = KiEntityCreateSession(nullptr, "scene.ksa");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(name_of(s), "scene.ksa");
  EXPECT_EQ(KiSessionLookup("scene.ksa"), s);
  ASSERT_EQ(KiSessionSet(s), 0u);
  EXPECT_EQ(KiSessionGet(), s);
  // Created after the first KiSessionSet, so it watches only the repeated one.
  Recorder recorder;
  EXPECT_EQ(KiSessionSet(s), 0u);  // the current one again: nothing happens
  EXPECT_TRUE(recorder.notes.empty());
  EXPECT_EQ(KiSessionSet(nullptr), 0u);
  EXPECT_EQ(KiSessionGet(), nullptr);
  EXPECT_EQ(KiEntityDestroy(s), 0u);
}

TEST_F(ApiFrameTest, PathKindsOneToFourChangeTheTextureSearch) {
  for (KtNat32 kind : {1u, 2u, 3u, 4u}) {
    const KtNat32 before = ks_sn_module()->files.contexts[2].items.count;
    const std::string folder = "/tmp/kind" + std::to_string(kind);
    EXPECT_EQ(KiApplicationModifyPath(kind, folder.c_str(), 0x10001u, nullptr), 0u) << kind;
    EXPECT_EQ(ks_sn_module()->files.contexts[2].items.count, before + 1) << kind;
  }
  // Kind 7 lands in a different search list from kinds 1 to 4.
  const KtNat32 before = ks_sn_module()->files.contexts[0].items.count;
  EXPECT_EQ(KiApplicationModifyPath(7, "/tmp/other", 0x10001u, nullptr), 0u);
  EXPECT_EQ(ks_sn_module()->files.contexts[0].items.count, before + 1);
  EXPECT_GE(KiApplicationGetThreadID(), 0);
}

TEST_F(ApiFrameTest, CallsFromClassCallBacksAreAdmitted) {
  KtEntityClass *c = Probe::make();
  Probe *probe = new Probe;
  _KtEntity *e = KiEntityCreate("p", c, probe);
  ASSERT_NE(e, nullptr);
  // Not a value KiEntityIsLeaf is expected to give, so a change shows that the nested call came
  // back.
  KtInt32 inner = -5;
  probe->during_update = [&](_KtEntity *self) { inner = KiEntityIsLeaf(self); };
  KiEntityUpdate(e, 0);
  EXPECT_NE(inner, -5);
  KiEntityDestroy(e);
}

TEST_F(ApiFrameTest, ASecondThreadWaitsForTheFirst) {
  // Takes the guard directly, so it stays held across several statements.
  KtSnFuncDesc *held = ks_sn_func_begin(KI_MODULE_SESMAN, 0);
  ASSERT_NE(held, nullptr);
  auto other = std::async(std::launch::async, [] { return KiEntityIsType(nullptr, 0); });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(KiEntityIsLeaf(nullptr), 1);  // the holder's own calls go on
  // Must come before other.get(), which would otherwise wait forever on the blocked thread.
  ks_sn_func_end(held);
  // A refusal would give 0, so 1 shows that the thread waited and was then admitted.
  EXPECT_EQ(other.get(), 1);
}

}  // namespace
