// Reflectance classes, light sources and collectors, the source-context stack, which
// extended lights take part in a source context, lighting oracles and their thread
// copies, and the default oracle over sources, groups and collectors.

#include "lights/si_lights.h"
#include "lights_test.h"
#include "reflectance/si_reflectance.h"

namespace {

using namespace lighttest;

/* ---- reflectance classes ------------------------------------------------------------------------- */

int g_prerenders = 0;
// Returns a non-zero status so that the test can tell ORing from adding: two classes give 0x10 |
// 0x10 = 0x10, where a sum would be 0x20.
KtStatus count_prerender(KtReflectanceClass *) {
  ++g_prerenders;
  return 0x10;
}

// One record table is walked through its whole life here: a built-in id, then ids from 13 up,
// growth, destruction and re-creation. The steps depend on each other's results, so their order
// matters.
TEST_F(LightsTest, ReflectanceClassIdsAndTheirTable) {
  kitest::DiagnosticCapture capture;
  // Id 9 is a built-in id the module leaves to another module.
  KtReflectanceClass *nine = KiReflectanceClassCreate(9);
  ASSERT_NE(nine, nullptr);
  // A second create for a taken id answers null with a diagnostic; it does not hand back the
  // existing record.
  EXPECT_EQ(KiReflectanceClassCreate(9), nullptr);
  EXPECT_TRUE(capture.has(KI_DIAG_REFLCLASS_TAKEN));
  EXPECT_EQ(KiReflectanceClassGetMethod(nine, KI_REFLCLASS_METHOD_CONTRIBUTION),
            ki::as_func(ks_si_default_group_contribution));

  // The rows run in order and share the table's state. Id 15 is refused while the next id is 14,
  // since it would leave a gap, and is made once 14 exists. Ids 0 to 17 fill the 18 entries, so
  // making 18 grows the capacity by five to 23. A refused id changes neither number.
  struct Step {
    KtNat32 id;
    bool made;
    KtNat32 next, capacity;
  } steps[] = {
      {13, true, 14, 18}, {15, false, 14, 18}, {14, true, 15, 18}, {15, true, 16, 18},
      {16, true, 17, 18}, {17, true, 18, 18}, {18, true, 19, 23},
  };
  std::vector<KtReflectanceClass *> made;
  for (const Step &s : steps) {
    capture.clear();
    KtReflectanceClass *r = KiReflectanceClassCreate(s.id);
    EXPECT_EQ(r != nullptr, s.made) << s.id;
    // Refused ids are left out, so made[0] is id 13, made[1] is 14 and so on up to made[5], which
    // is 18. Later indices rely on this.
    if (r) made.push_back(r);
    if (!s.made) {
      EXPECT_TRUE(capture.has(KI_DIAG_REFLCLASS_UNAVAILABLE)) << s.id;
    }
    KtNat32 next = 0;
    EXPECT_EQ(KiReflectanceClassGetNextId(&next), 0u);
    EXPECT_EQ(next, s.next) << s.id;
    EXPECT_EQ(state().class_capacity, s.capacity) << s.id;
  }
  // The handle for 14 was taken at capacity 18 and is looked up at capacity 23, so growing the
  // table must not move the records that callers already hold.
  EXPECT_EQ(KiReflectanceClassFindById(14), made[1]) << "kept over the growth";
  // A destroyed id is made again in its entry; the next id stays.
  EXPECT_EQ(KiReflectanceClassDestroy(made[0]), 0u);
  capture.clear();
  EXPECT_EQ(KiReflectanceClassFindById(13), nullptr);
  EXPECT_TRUE(capture.has(KI_DIAG_REFLCLASS_UNKNOWN));
  KtReflectanceClass *again = KiReflectanceClassCreate(13);
  ASSERT_NE(again, nullptr);
  // The old handle in made[0] was destroyed above, so it is replaced with the new one for the
  // later destroy of id 13.
  made[0] = again;
  KtNat32 next = 0;
  KiReflectanceClassGetNextId(&next);
  // Making 13 again fills an entry below the next id, so the value stays one past the highest id
  // made, 18.
  EXPECT_EQ(next, 19u);

  EXPECT_EQ(KiReflectanceClassGetMethod(nine, 7), nullptr);
  EXPECT_EQ(KiReflectanceClassSetMethod(nine, 7, ki::as_func(count_prerender)), 0x20000012u);
  EXPECT_EQ(KiReflectanceClassGetMethod(nullptr, 0), nullptr);
  // Two classes get the call-back, the built-in 9 and the re-created 13, which is where the count
  // of 2 below comes from. The other classes have none set and add nothing to the count.
  EXPECT_EQ(KiReflectanceClassSetMethod(nine, KI_REFLCLASS_METHOD_PRERENDER, ki::as_func(count_prerender)), 0u);
  EXPECT_EQ(KiReflectanceClassSetMethod(again, KI_REFLCLASS_METHOD_PRERENDER, ki::as_func(count_prerender)), 0u);
  g_prerenders = 0;
  EXPECT_EQ(ks_si_prerender_reflection_classes(shadetest::context()), 0x10u) << "statuses ORed";
  EXPECT_EQ(g_prerenders, 2);
  EXPECT_EQ(ks_si_postrender_reflection_classes(shadetest::context()), 0u);

  capture.clear();
  EXPECT_EQ(KiReflectanceClassDestroy(nullptr), 0x20000012u);
  EXPECT_EQ(KiReflectanceClassGetNextId(nullptr), 0x20000012u);
  EXPECT_EQ(capture.numbered(KI_DIAG_LIGHTING_NULL_ARGUMENT).size(), 2u);
  EXPECT_EQ(KiReflectanceClassDestroy(made[0]), 0u);
  // A record built by hand with the id that was just destroyed. The destroy has to notice that id
  // 13 no longer has an entry and return the error status.
  KtReflectanceClass stale{13, nullptr, {}};
  EXPECT_EQ(KiReflectanceClassDestroy(&stale), 0x20000012u) << "already gone";
  // Starts at 1 because made[0] has already been destroyed.
  for (std::size_t i = 1; i < made.size(); ++i) KiReflectanceClassDestroy(made[i]);
  KiReflectanceClassDestroy(nine);
}

// A class handle made on the main thread is used on a worker. Data set through it there lands in
// the worker's own record, so the main thread's pointer is unchanged afterwards.
TEST_F(LightsTest, EachThreadHasItsOwnClassRecordsAndData) {
  KtReflectanceClass *cls = KiReflectanceClassCreate(13);
  ASSERT_NE(cls, nullptr);
  // Only the addresses matter: two distinct pointers show whose data is being read.
  static int main_data, worker_data;
  // With a last argument of 1 the call stores the pointer and returns it. With 0, as on the worker
  // below, the pointer passed is ignored and the stored one comes back, so the null there does not
  // erase anything.
  EXPECT_EQ(KiReflectanceClassThreadData(cls, &main_data, 1), &main_data);
  EXPECT_EQ(shadetest::on_worker([&] {
              EXPECT_EQ(KiReflectanceClassGetData(cls), &main_data) << "copied with the table";
              KiReflectanceClassSetData(cls, &worker_data);
              EXPECT_EQ(KiReflectanceClassThreadData(cls, nullptr, 0), &worker_data);
              EXPECT_NE(KiReflectanceClassFindById(13), cls) << "the worker's own record";
            }),
            0u);
  EXPECT_EQ(KiReflectanceClassGetData(cls), &main_data);
  EXPECT_EQ(KiReflectanceClassThreadData(nullptr, nullptr, 0), nullptr);
  KiReflectanceClassDestroy(cls);
}

/* ---- light sources -------------------------------------------------------------------------------- */

int g_image_begins = 0;
KtStatus count_image_begin(KtLightSource *) {
  ++g_image_begins;
  return 0;
}

// Registration is by type, and the capability table turns a type into contexts: type 1 reaches
// contexts 0, 2 and 4, type 0 only context 1. The call-back, flag and count checks below all
// follow from that spread.
TEST_F(LightsTest, SourcesRegisterByCapabilityAndRunOncePerContext) {
  KtLightSource *radiosity = KsLightSourceCreate();
  KtLightSource *plain = KsLightSourceCreate();
  ASSERT_TRUE(radiosity && plain);
  ASSERT_EQ(KsLightSourceSetCallBack(radiosity, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, ki::as_func(count_image_begin)), 0u);
  KtFunc f = nullptr;
  EXPECT_EQ(KsLightSourceGetCallBack(radiosity, KI_LIGHT_SOURCE_CB_IMAGE_BEGIN, &f), 0u);
  EXPECT_EQ(f, ki::as_func(count_image_begin));
  // Kind 6 is out of range for a set, and a null result pointer is refused by a get.
  EXPECT_EQ(KsLightSourceSetCallBack(radiosity, 6, f), 0x20000012u);
  EXPECT_EQ(KsLightSourceGetCallBack(radiosity, 0, nullptr), 0x20000012u);

  // Enabling needs an earlier registration; on an unregistered source it fails.
  EXPECT_EQ(KsLightSourceEnable(plain, 1), 0x20000012u) << "not registered";
  ASSERT_EQ(KsLightSourceRegister(radiosity, 1), 0u);
  ASSERT_EQ(KsLightSourceRegister(plain, 0), 0u);
  EXPECT_TRUE(KsLightSourceIsRegistered(radiosity));
  const SiLightSourceBlock &b = state().sources;
  for (KtNat32 context : {0u, 2u, 4u}) EXPECT_EQ(b.contexts[context].sources[0], radiosity) << context;
  EXPECT_EQ(b.contexts[1].sources[0], plain);
  g_image_begins = 0;
  SiContext *c = shadetest::context();
  // The radiosity source sits in three contexts and is called once for each of them, not once per
  // source. The plain source has no call-back for this step, so the step enables it by itself, and
  // the image-end step clears the flag again.
  EXPECT_EQ(ks_si_image_begin_sources_and_collectors(c), 0u);
  EXPECT_EQ(g_image_begins, 3) << "source contexts 0, 2 and 4";
  EXPECT_TRUE(plain->flags & KI_LIGHT_SOURCE_ENABLED) << "no image-begin call-back: enabled";
  EXPECT_EQ(ks_si_image_end_sources_and_collectors(c), 0u);
  EXPECT_FALSE(plain->flags & KI_LIGHT_SOURCE_ENABLED);

  // Type 6 is one past the last type. The registered flag is dropped before the type is checked,
  // so the failed call leaves the source flagged as unregistered, while its place in context 1
  // stays, as the counts further down show.
  EXPECT_EQ(KsLightSourceRegister(plain, 6), 0x20000012u);
  EXPECT_FALSE(KsLightSourceIsRegistered(plain)) << "the bit is cleared first";
  EXPECT_EQ(KsLightSourceUnregister(radiosity, 1), 0u);
  for (KtNat32 context : {0u, 2u, 4u}) EXPECT_EQ(b.contexts[context].source_count, 0u) << context;
  // The call above already took the source out of context 0, so removing it again is an error, not
  // a silent success.
  EXPECT_EQ(KsLightSourceUnregisterContext(radiosity, 0), 0x20000012u) << "an empty context";
  EXPECT_EQ(KsLightSourceRegisterContext(radiosity, 5), 0x20000012u);

  // A seventh source in one context is refused.
  std::vector<KtLightSource *> more;
  for (int i = 0; i < 5; ++i) {
    more.push_back(KsLightSourceCreate());
    ASSERT_EQ(KsLightSourceRegister(more.back(), 0), 0u);
  }
  // The five new sources join the plain one that is still held there: 1 + 5 = 6, the limit for one
  // context.
  EXPECT_EQ(b.contexts[1].source_count, 6u);
  // A refused registration must leave the full context as it was, which the unchanged count of 6
  // confirms.
  EXPECT_EQ(KsLightSourceRegister(radiosity, 0), 0x20000012u);
  EXPECT_FALSE(KsLightSourceIsRegistered(radiosity));
  EXPECT_EQ(b.contexts[1].source_count, 6u);

  // Destroying a source forgets it in every context that holds it.
  ASSERT_EQ(KsLightSourceRegisterContext(more[0], 3), 0u);
  // By now this source is in context 1 through its type and in context 3 through a direct
  // registration that type 0 would not give it. The destroy has to search all contexts, not just
  // those of the type: the counts go from 6 to 5 and from 1 to 0.
  EXPECT_EQ(KsLightSourceDestroy(more[0]), 0u);
  EXPECT_EQ(b.contexts[1].source_count, 5u);
  EXPECT_EQ(b.contexts[3].source_count, 0u);
  for (KtNat32 i = 0; i < b.contexts[1].source_count; ++i) EXPECT_NE(b.contexts[1].sources[i], more[0]);
  EXPECT_EQ(b.contexts[1].sources[0], plain) << "the others keep their order";
  for (std::size_t i = 1; i < more.size(); ++i) KsLightSourceDestroy(more[i]);
  KsLightSourceDestroy(plain);
  KsLightSourceDestroy(radiosity);
  EXPECT_EQ(b.contexts[1].source_count, 0u);
  EXPECT_EQ(KsLightSourceDestroy(nullptr), 0x20000012u);
}

int g_source_steps = 0, g_collector_steps = 0;
KtStatus source_step(KtLightSource *) {
  ++g_source_steps;
  return 0;
}
KtStatus collector_step(KtLightCollector *) {
  ++g_collector_steps;
  return 0;
}

TEST_F(LightsTest, ThreadStepsRunEnabledSourcesAndEveryCollector) {
  KtLightSource *src = KsLightSourceCreate();
  KtLightCollector *col = KsLightCollectorCreate();
  // Sources and collectors share the same call-back kind numbers, so one loop sets up both
  // objects.
  for (KtNat32 kind : {KI_LIGHT_SOURCE_CB_PRERENDER, KI_LIGHT_SOURCE_CB_POSTRENDER}) {
    KsLightSourceSetCallBack(src, kind, ki::as_func(source_step));
    KsLightCollectorSetCallBack(col, kind, ki::as_func(collector_step));
  }
  ASSERT_EQ(KsLightSourceRegister(src, 2), 0u);  // source context 3
  // A collector is registered by context number, while a source is registered by type. Type 2 and
  // context 3 therefore bring the two together in the same context.
  ASSERT_EQ(KsLightCollectorRegister(col, 3), 0u);
  EXPECT_EQ(KsLightCollectorRegister(col, 5), 0x20000012u);
  SiContext *c = shadetest::context();
  // Each case runs one prerender and one postrender step. A collector has no enabled state in this
  // test and counts 2 both times; the source counts 0 when disabled and 2 when enabled.
  struct Case {
    KtBoolean enabled;
    int sources, collectors;
  } cases[] = {{0, 0, 2}, {1, 2, 2}};
  for (const Case &k : cases) {
    ASSERT_EQ(KsLightSourceEnable(src, k.enabled), 0u);
    g_source_steps = g_collector_steps = 0;
    EXPECT_EQ(ks_si_prerender_sources_and_collectors(c), 0u);
    EXPECT_EQ(ks_si_postrender_sources_and_collectors(c), 0u);
    EXPECT_EQ(g_source_steps, k.sources) << int(k.enabled);
    EXPECT_EQ(g_collector_steps, k.collectors) << int(k.enabled);
  }
  // The collector is destroyed while still registered, so the context must drop its pointer as
  // part of the destroy.
  EXPECT_EQ(KsLightCollectorDestroy(col), 0u);
  EXPECT_EQ(state().sources.contexts[3].collector_count, 0u) << "a destroyed collector is forgotten";
  EXPECT_EQ(KsLightSourceUnregister(src, 2), 0u);
  // The last case left the source enabled, so it is the unregister that clears the flag.
  EXPECT_FALSE(src->flags & KI_LIGHT_SOURCE_ENABLED);
  KsLightSourceDestroy(src);
}

TEST_F(LightsTest, SourceReferenceRings) {
  KtLightSource *a = KsLightSourceCreate(), *b = KsLightSourceCreate(), *c = KsLightSourceCreate();
  // The ring is circular and its handle is the last element: after appending a, b and c the handle
  // is c, and c's next is a. Removing c therefore has to return a new handle, b, whose next is
  // still a.
  KtGenericReference ring = KsLightSourceReferenceAppend(
      KsLightSourceReferenceAppend(KsLightSourceReferenceCreate(a), KsLightSourceReferenceCreate(b)),
      KsLightSourceReferenceCreate(c));
  EXPECT_EQ(KsLightSourceListRemove(ring, nullptr), ring);
  ring = KsLightSourceListRemove(ring, c);  // the handle itself
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->datum, b);
  EXPECT_EQ(ring->next->datum, a);
  ring = KsLightSourceListRemove(ring, a);
  EXPECT_EQ(ring->datum, b);
  // A ring of one element points to itself, so code that walks it must stop at the handle and not
  // at null.
  EXPECT_EQ(ring->next, ring);
  // A source that is not in the ring leaves the handle unchanged; removing the last one gives
  // null. Callers must therefore store the returned handle each time.
  EXPECT_EQ(KsLightSourceListRemove(ring, c), ring) << "not in the ring";
  EXPECT_EQ(KsLightSourceListRemove(ring, b), nullptr);
  ring = KsLightSourceReferenceCreate(a);
  // The second argument of 1 also destroys the source in the reference, which is why a is not
  // destroyed again below.
  EXPECT_EQ(KsLightSourceReferenceDestroy(ring, 1), 0u) << "destroys the source too";
  KsLightSourceDestroy(b);
  KsLightSourceDestroy(c);
  EXPECT_EQ(KsLightSourceCopy(b), nullptr);
  EXPECT_EQ(KsLightSourceListSet(), KI_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(KsLightSourceListGet(), nullptr);
}

// The data records a module keeps with its sources: a copy goes through the record's
// copy call-back, a destroyed record through its destroy call-back.
int g_record_destroys = 0;
int g_owned = 7;
KtStatus count_record_destroy(KtLightSourceContext *record) {
  ++g_record_destroys;
  // The status depends on the data, so the test can tell which record was destroyed: 0x20 for the
  // one holding g_owned, 0 for its copy.
  return record->data == &g_owned ? 0x20u : 0u;
}
// The returned pointer becomes the data of the new record. The counter's address serves only as a
// value that differs from g_owned.
void *copy_owned(KtLightSourceContext *record) { return record->data == &g_owned ? &g_record_destroys : nullptr; }

TEST_F(LightsTest, DataRecordsCopyAndDestroyThroughTheirCallBacks) {
  KtLightSourceContext *record = KsLightSourceContextCreate();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->data, nullptr);
  int shared = 0;
  record->data = &shared;
  // No copy call-back is set yet, so the new record receives the same data pointer. Whoever owns
  // that data must outlive both records.
  KtLightSourceContext *plain = KsLightSourceContextCopy(record);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain, record);
  EXPECT_EQ(plain->data, &shared) << "the default copy shares the data";
  EXPECT_EQ(KsLightSourceContextDestroy(plain), 0u);

  ASSERT_EQ(KsLightSourceContextSetCallBack(record, KI_LIGHT_SOURCE_RECORD_CB_COPY, ki::as_func(copy_owned)), 0u);
  ASSERT_EQ(KsLightSourceContextSetCallBack(record, KI_LIGHT_SOURCE_RECORD_CB_DESTROY, ki::as_func(count_record_destroy)),
            0u);
  ASSERT_EQ(KsLightSourceContextSetCallBack(record, KI_LIGHT_SOURCE_RECORD_CB_CREATE, ki::as_func(copy_owned)), 0u);
  const struct {
    KtNat32 kind;
    KtFunc want;
  } kinds[] = {{KI_LIGHT_SOURCE_RECORD_CB_CREATE, ki::as_func(copy_owned)},
               {KI_LIGHT_SOURCE_RECORD_CB_COPY, ki::as_func(copy_owned)},
               {KI_LIGHT_SOURCE_RECORD_CB_DESTROY, ki::as_func(count_record_destroy)}};
  for (const auto &k : kinds) {
    KtFunc f = nullptr;
    EXPECT_EQ(KsLightSourceContextGetCallBack(record, k.kind, &f), 0u) << k.kind;
    EXPECT_EQ(f, k.want) << k.kind;
  }
  record->data = &g_owned;
  g_record_destroys = 0;
  KtLightSourceContext *copy = KsLightSourceContextCopy(record);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->data, &g_record_destroys) << "the copy call-back's answer";
  KtFunc f = nullptr;
  EXPECT_EQ(KsLightSourceContextGetCallBack(copy, KI_LIGHT_SOURCE_RECORD_CB_DESTROY, &f), 0u);
  EXPECT_EQ(f, ki::as_func(count_record_destroy)) << "the copy keeps the call-backs";
  EXPECT_EQ(g_record_destroys, 0) << "the create call-back is never called";
  // The copy holds the pointer that copy_owned returned, not g_owned, so its destroy call-back
  // answers 0. The original gives 0x20, and both calls are counted.
  EXPECT_EQ(KsLightSourceContextDestroy(copy), 0u);
  EXPECT_EQ(KsLightSourceContextDestroy(record), 0x20u) << "the destroy call-back's status";
  EXPECT_EQ(g_record_destroys, 2);

  KtFunc out = nullptr;
  KtLightSourceContext *other = KsLightSourceContextCreate();
  EXPECT_EQ(KsLightSourceContextDestroy(nullptr), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextCopy(nullptr), nullptr);
  // Kind 3 is one past the three record call-backs. The calls with a null record use the valid
  // kind 1, so that each check has a single cause of failure.
  EXPECT_EQ(KsLightSourceContextSetCallBack(other, 3, ki::as_func(copy_owned)), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextSetCallBack(nullptr, 1, ki::as_func(copy_owned)), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextGetCallBack(other, 3, &out), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextGetCallBack(other, 1, nullptr), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextGetCallBack(nullptr, 1, &out), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextDestroy(other), 0u);
}

TEST_F(LightsTest, TheCapabilityTableSaysWhichContextTakesWhichType) {
  // Rows are contexts and columns are types. Column 1 reads 1, 0, 1, 0, 1, for instance, so type 1
  // goes to contexts 0, 2 and 4.
  const KtBoolean table[KI_LIGHT_SOURCE_CONTEXTS][KI_LIGHT_SOURCE_TYPES] = {
      {0, 1, 0, 1, 1, 0}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0}};
  for (KtNat32 context = 0; context <= KI_LIGHT_SOURCE_CONTEXTS; ++context)
    for (KtNat32 type = 0; type <= KI_LIGHT_SOURCE_TYPES; ++type) {
      // Both loops run one past the end on purpose. The range test comes first, so the table is
      // not read there and the expected answer is 0.
      const KtBoolean want =
          context < KI_LIGHT_SOURCE_CONTEXTS && type < KI_LIGHT_SOURCE_TYPES ? table[context][type] : KtBoolean{0};
      EXPECT_EQ(KsLightSourceContextSupportsType(context, type), want) << context << " " << type;
    }
  EXPECT_EQ(KsLightSourceContextSupportsType(0xFFFFFFFFu, 1), 0);
  // The thread's copy answers: a context that no longer takes a type says so.
  state().sources.contexts[2].takes[1] = 0;
  EXPECT_EQ(KsLightSourceContextSupportsType(2, 1), 0);
  // The entry belongs to the thread's live state and not to a local copy, so it is put back.
  state().sources.contexts[2].takes[1] = 1;
}

// A push returns a status, but a pop returns the context that becomes current, not the one
// removed: with 3 and 4 pushed, the first pop gives 3 and the second gives the base context 0.
TEST_F(LightsTest, TheSourceContextStack) {
  EXPECT_EQ(KsLightSourceContextPop(), 0u) << "nothing to pop at 0";
  EXPECT_EQ(KsLightSourceContextGet(), 0u);
  ASSERT_EQ(KsLightSourceContextPush(3), 0u);
  ASSERT_EQ(KsLightSourceContextPush(4), 0u);
  EXPECT_EQ(KsLightSourceContextGet(), 4u);
  EXPECT_EQ(KsLightSourceContextPop(), 3u);
  EXPECT_EQ(KsLightSourceContextPop(), 0u);
  // The base context 0 does not use up a place, so exactly KI_LIGHT_SOURCE_STACK pushes succeed
  // and the next one is refused without changing the top.
  for (KtNat32 i = 0; i < KI_LIGHT_SOURCE_STACK; ++i) ASSERT_EQ(KsLightSourceContextPush(1), 0u) << i;
  EXPECT_EQ(KsLightSourceContextPush(2), 0x20000012u);
  EXPECT_EQ(KsLightSourceContextGet(), 1u) << "the stack stays";
}

TEST_F(LightsTest, WhichExtendedLightsTakePart) {
  KtGenericLight *point = KiLightGenericLightCreate(KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT);
  KtGenericLight *area = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
  // A point light, and likewise no light at all, takes full part in each context; the flags below
  // matter for the extended light.
  for (KtNat32 context = 0; context < KI_LIGHT_SOURCE_CONTEXTS; ++context) {
    EXPECT_EQ(KsLightSourceContextSupportsLight(context, point), KI_LIGHT_SERVES_ALL) << context;
    EXPECT_EQ(KsLightSourceContextSupportsLight(context, nullptr), KI_LIGHT_SERVES_ALL) << context;
  }
  // In context 3, bit 0x80 removes the diffuse part, and 0x200 adds the specular part unless 0x100
  // is also set: 0 gives diffuse, 0x200 gives all, 0x80 with 0x200 gives specular only, and adding
  // 0x100 to that leaves nothing. Context 4 looks for 0x400 instead. The last two rows show
  // contexts 0 and 1 serving the light whatever these bits say.
  struct Case {
    KtNat32 flags, context, want;
  } cases[] = {
      {0x800, 3, KI_LIGHT_SERVES_NONE},  // the control's default 0x70
      {0x800, 4, KI_LIGHT_SERVES_NONE},
      {0x80, 3, KI_LIGHT_SERVES_NONE},
      {0x80 | 0x200, 3, KI_LIGHT_SERVES_SPECULAR},
      {0x80 | 0x200 | 0x100, 3, KI_LIGHT_SERVES_NONE},
      {0, 3, KI_LIGHT_SERVES_DIFFUSE},
      {0x200, 3, KI_LIGHT_SERVES_ALL},
      {0x200 | 0x100, 3, KI_LIGHT_SERVES_DIFFUSE},
      {0x400, 4, KI_LIGHT_SERVES_ALL},
      {0, 4, KI_LIGHT_SERVES_NONE},
      {0, 0, KI_LIGHT_SERVES_ALL},
      {0x80, 1, KI_LIGHT_SERVES_ALL},
  };
  for (const Case &c : cases) {
    area->flags = c.flags;
    EXPECT_EQ(KsLightSourceContextSupportsLight(c.context, area), c.want) << std::hex << c.flags << " in " << c.context;
  }
  area->flags = 0;
  KiLightSetMethod(area, KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(count_image_begin));
  // With flags 0, context 4 answered none in the table above, so it is the presence of the
  // primitive method that changes the answer.
  EXPECT_EQ(KsLightSourceContextSupportsLight(4, area), KI_LIGHT_SERVES_ALL) << "a light with geometry";
  KiLightGenericLightDestroy(point);
  KiLightGenericLightDestroy(area);
}

/* ---- oracles ------------------------------------------------------------------------------------- */

KtStatus no_light(SiContext *, KtReflectanceClass *, KtColour *colour) {
  *colour = KtColour{0, 0, 0};
  return 0;
}

TEST_F(LightsTest, OracleSlotsAndTheirThreadCopies) {
  const SiLightSourceBlock &b = state().sources;
  ASSERT_NE(b.default_oracle, nullptr);
  for (KtNat32 i = 0; i < KI_LIGHTING_ORACLES; ++i) EXPECT_EQ(KsLightingOracleGet(i), b.default_oracle) << i;
  // The slots are numbered 0 to 12, so 13 is the first index out of range for both get and set.
  EXPECT_EQ(KsLightingOracleGet(13), nullptr);
  EXPECT_EQ(KsLightingOracleSet(13, nullptr), 0x20000012u);

  KtLightingOracle *own = KsLightingOracleCreate();
  ASSERT_NE(own, nullptr);
  own->function = no_light;
  // The same oracle goes into two slots so that the copy below can show whether sharing survives.
  ASSERT_EQ(KsLightingOracleSet(2, own), 0u);
  ASSERT_EQ(KsLightingOracleSet(5, own), 0u);
  // A thread's copy starts as a byte copy of the block.
  SiLightSourceBlock copy = b;
  // The byte copy still points at the original's oracles and contribution buffer. This call
  // replaces them with the copy's own, mapping equal pointers to one new object: slots with the
  // default get the new default, and slots 2 and 5 get a single copy of own.
  ASSERT_EQ(ks_si_light_source_copy_context(&state().sources, &copy), 0u);
  EXPECT_NE(copy.default_oracle, b.default_oracle);
  EXPECT_EQ(copy.default_oracle->function, b.default_oracle->function);
  for (KtNat32 i : {0u, 1u, 12u}) EXPECT_EQ(copy.slots[i], copy.default_oracle) << i;
  EXPECT_NE(copy.slots[2], own);
  EXPECT_EQ(copy.slots[2], copy.slots[5]) << "shared slots stay shared";
  EXPECT_EQ(copy.slots[2]->function, &no_light);
  EXPECT_NE(copy.contribution, b.contribution);
  EXPECT_EQ(ks_si_light_source_destroy_context(&copy), 0u);
  // Destroying the copied block released only its own objects, so the original oracle is still
  // there to be destroyed. The live slots 2 and 5 are then cleared along with the rest before the
  // default is put back.
  KsLightingOracleDestroy(own);
  ASSERT_EQ(KsLightingOracleSet(KI_LIGHTING_ORACLE_ALL, nullptr), 0u);
  for (KtNat32 i = 0; i < KI_LIGHTING_ORACLES; ++i) EXPECT_EQ(KsLightingOracleGet(i), nullptr) << i;
  ASSERT_EQ(KsLightingOracleSet(KI_LIGHTING_ORACLE_ALL, b.default_oracle), 0u);
  EXPECT_EQ(KsLightingOracleDestroy(nullptr), 0x20000012u);
}

TEST_F(LightsTest, AWorkerCopiesTheOraclesOfAnInitialisedImage) {
  SiContext *m = shadetest::context();
  KtLightingOracle *own = KsLightingOracleCreate();
  own->function = no_light;
  KsLightingOracleSet(1, own);
  KsLightingOracleSet(3, own);
  // The flag has to be set before the worker starts, as the oracles are copied for an image that
  // is already initialised.
  m->image_initialised = 1;
  EXPECT_EQ(shadetest::on_worker([&] {
              const SiLightSourceBlock &w = shadetest::context()->light.sources;
              EXPECT_NE(w.default_oracle, m->light.sources.default_oracle);
              EXPECT_EQ(w.slots[0], w.default_oracle);
              EXPECT_NE(w.slots[1], own);
              EXPECT_EQ(w.slots[1], w.slots[3]);
              EXPECT_NE(w.contribution, m->light.sources.contribution);
            }),
            0u);
  EXPECT_GT(shadetest::copy_under_allocation_failures(m), 2u);
  m->image_initialised = 0;
  // Slots 1 and 3 still hold own, so every slot goes back to the default before own is destroyed.
  KsLightingOracleSet(KI_LIGHTING_ORACLE_ALL, m->light.sources.default_oracle);
  KsLightingOracleDestroy(own);
}

// A stand-in class term: the sum of the samples' colours.
void sum_term(KtReflectanceClass *, KtShaderGlobals *, KtLightSample *list, KtColour *out) {
  // Colours are added to out and never assigned, so the result depends on what out held when the
  // call began.
  for (KtLightSample *s : samples(list)) {
    out->r += s->colour.r;
    out->g += s->colour.g;
    out->b += s->colour.b;
  }
}

// The counters are written by the call-backs below, while mask, colour and group_mask are set by
// the test and tell the call-backs what to answer.
struct SourceLog {
  int executes = 0, groups = 0, collects = 0, group_collects = 0;
  KtBitfield mask = 0;
  KtColour colour{0, 0, 0};
  KtBitfield group_mask = 0;
} g_log;

KtStatus source_execute(KtLightSource *, KtShaderGlobals *, KtReflectanceClass *, KtContribution *k) {
  ++g_log.executes;
  k->mask = g_log.mask;
  k->colour = g_log.colour;
  return 0;
}
KtStatus source_group(KtLightSource *, KtShaderGlobals *, KtLightGroup *, KtReflectanceClass *, KtContribution *k) {
  ++g_log.groups;
  // With a zero group_mask the contribution is left untouched, and the oracle goes on to evaluate
  // the group's lights itself.
  if (g_log.group_mask) {
    k->mask = g_log.group_mask;
    k->colour = KtColour{10, 10, 10};
  }
  return 0;
}
KtStatus collect(KtLightCollector *, KtShaderGlobals *, KtReflectanceClass *, KtContribution *k) {
  ++g_log.collects;
  // Blue is used by neither lamp, so a blue of 100 in a result can only come from this collector.
  k->colour = KtColour{0, 0, 100};
  return 0;
}
KtStatus collect_group(KtLightCollector *, KtShaderGlobals *, KtLightGroup *, KtReflectanceClass *, KtContribution *) {
  ++g_log.group_collects;
  return 0;
}

// Sets up one red and one green light, each in its own group, so every channel of a result shows
// which light or group contributed and at what scale.
class OracleTest : public LightsTest {
 protected:
  KtReflectanceClass *cls = nullptr;
  KtShader *red = nullptr, *green = nullptr;
  KtLightGroup *first = nullptr, *second = nullptr;
  void SetUp() override {
    LightsTest::SetUp();
    g_log = SourceLog{};
    cls = KiReflectanceClassCreate(13);
    ASSERT_NE(cls, nullptr);
    KiReflectanceClassSetMethod(cls, KI_REFLCLASS_METHOD_TERM, ki::as_func(sum_term));
    red = make_light("lamp", KtColour{1, 0, 0}, 1);
    green = make_light("lamp", KtColour{0, 1, 0}, 1);
    ASSERT_EQ(KiLightListSet(hold(list_of({red, green}))), 0u);
    first = group({red});
    second = group({green});
    ASSERT_EQ(KiLightShadingInitialise(0, nullptr), 0u);
    at_point(KtPoint{0, 0, 0}, &normal);
  }
  void TearDown() override {
    // Shading ends before the class is destroyed and before the base fixture is taken down, the
    // reverse of the order in SetUp.
    KiLightShadingTerminate();
    KiReflectanceClassDestroy(cls);
    LightsTest::TearDown();
  }
  KtColour term() {
    // The negative start values show that the oracle sets the result itself: if it only added to
    // it, a red and a green lamp would give 0, 0, -1 and not 1, 1, 0.
    KtColour out{-1, -1, -1};
    KtLightingOracle *o = KsLightingOracleGet(0);
    EXPECT_EQ(o->function(shadetest::context(), cls, &out), 0u);
    // Ends the light evaluation of this call, so that a test can call term several times with
    // changed scales or masks.
    KiShadingTerminateLights();
    return out;
  }
  void use_groups() {
    ASSERT_EQ(KiLightGroupListSet(hold_groups({first, second})), 0u);
    // The thread's shading is ended and begun again after the list is set, so that it starts with
    // the new groups. The scale of 0.5 is set only after that.
    KiLightShadingThreadEnd();
    ASSERT_EQ(KiLightShadingThreadBegin(nullptr), 0u);
    _data half = ki::data_float(0.5f);
    ASSERT_EQ(KiLightGroupSetArg(second, 0, &half), 0u);
  }
};

TEST_F(OracleTest, WithoutAGroupListTheDefaultGroupUnscaled) {
  // The default group holds both lamps, so red and green each arrive in full.
  EXPECT_EQ(term(), (KtColour{1, 1, 0}));
  _data half = ki::data_float(0.5f);
  ASSERT_EQ(KiLightGroupSetArg(fallback(), 0, &half), 0u);
  EXPECT_EQ(term(), (KtColour{1, 1, 0})) << "the default group's scale is not applied";
}

TEST_F(OracleTest, WithAGroupListTheActiveGroupsEachScaled) {
  use_groups();
  // The first group keeps scale 1 and the second has 0.5, so green is halved. Setting the first to
  // 0 then makes it inactive and removes red.
  EXPECT_EQ(term(), (KtColour{1, 0.5f, 0}));
  _data zero = ki::data_float(0.0f);
  ASSERT_EQ(KiLightGroupSetArg(first, 0, &zero), 0u);
  EXPECT_EQ(term(), (KtColour{0, 0.5f, 0})) << "an inactive group adds nothing";
}

TEST_F(OracleTest, SourcesAndCollectors) {
  KtLightSource *src = KsLightSourceCreate();
  KtLightCollector *col = KsLightCollectorCreate();
  ASSERT_TRUE(src && col);
  KsLightSourceSetCallBack(src, KI_LIGHT_SOURCE_CB_EXECUTE, ki::as_func(source_execute));
  KsLightSourceSetCallBack(src, KI_LIGHT_SOURCE_CB_GROUP, ki::as_func(source_group));
  KsLightCollectorSetCallBack(col, KI_LIGHT_SOURCE_CB_EXECUTE, ki::as_func(collect));
  KsLightCollectorSetCallBack(col, KI_LIGHT_SOURCE_CB_GROUP, ki::as_func(collect_group));
  ASSERT_EQ(KsLightSourceRegister(src, 3), 0u);  // source context 0 takes type 3
  // This must follow the registration, since enabling an unregistered source fails.
  ASSERT_EQ(KsLightSourceEnable(src, 1), 0u);
  ASSERT_EQ(KsLightCollectorRegister(col, 0), 0u);

  // Worked sums: in the first row red is 0.5 from the source plus 1 from the lamp. In the third,
  // green is 1 scaled by 0.5, and the collector's execute is called but its blue is not in the
  // result. In the last, the group call-back gives 10 for each group, so 10 * 1 + 10 * 0.5 = 15,
  // plus the source's 0.5 in red.
  struct Case {
    const char *what;
    bool groups;
    KtBitfield mask, group_mask;
    KtColour want;
    int collects, group_collects;
  } cases[] = {
      {"ungrouped: source, default group and the collector", false, 0, 0, KtColour{1.5f, 1, 100}, 1, 0},
      {"ungrouped: a full mask skips the lights, not the collector", false, KI_LIGHT_MASK_ALL, 0,
       KtColour{0.5f, 0, 100}, 1, 0},
      {"grouped: every active group scaled", true, 0, 0, KtColour{1.5f, 0.5f, 0}, 1, 2},
      {"grouped: a full mask short-circuits", true, KI_LIGHT_MASK_ALL, 0, KtColour{0.5f, 0, 0}, 0, 0},
      {"grouped: a group call-back replaces the groups", true, 0, KI_LIGHT_MASK_ALL, KtColour{15.5f, 15, 15}, 1, 0},
  };
  for (const Case &c : cases) {
    // Once set, the group list stays for the remaining cases, so the ungrouped rows must come
    // first in the table. The check avoids restarting the thread's shading for each grouped row.
    if (c.groups && !KiLightGroupListGet()) use_groups();
    g_log.mask = c.mask;
    g_log.group_mask = c.group_mask;
    g_log.colour = KtColour{0.5f, 0, 0};
    g_log.collects = g_log.group_collects = 0;
    EXPECT_EQ(term(), c.want) << c.what;
    EXPECT_EQ(g_log.collects, c.collects) << c.what;
    EXPECT_EQ(g_log.group_collects, c.group_collects) << c.what;
  }
  KsLightCollectorUnregister(col, 0);
  EXPECT_EQ(KsLightCollectorDestroy(col), 0u);
  EXPECT_EQ(KsLightSourceDestroy(src), 0u);
  EXPECT_EQ(KsLightCollectorDestroy(nullptr), 0x20000012u);
}

}  // namespace
