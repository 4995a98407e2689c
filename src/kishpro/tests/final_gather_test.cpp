// The final-gather registry: classes by key, their call-back slots, one use of a
// class from begin to end with its data arguments, the diagnostics of bad keys,
// slots, directions and arguments, records and classes out of memory, the registry
// block's making and ending, and a class that a module registers at its start and
// destroys at its end, reached through the call-back ids.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_final_gather.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishpro.h"
#include "po_internal.h"

namespace {

constexpr KtStatus kRefused = 0x40000012u;
// Registry creates the first four as classes. kUnknown is left out, so that cases can ask for a
// class that is not there.
constexpr KtNat32 kBare = 7, kFull = 8, kFailing = 9, kRefusing = 10, kUnknown = 99;
constexpr KtStatus kBeginFailure = 0x20000022u, kArgumentRefusal = 0x40000102u;
constexpr KtNat32 kClassKey = 2;  // an argument the full class answers

// What the full class's call-backs saw.
struct Seen {
  // May point to a record that has since been released, after a failed begin for example, so the
  // tests only compare the address and do not read through it.
  KtFinalGatherData *began = nullptr;
  void *owner = nullptr;
  KtNat32 key = 0;
  KtVector direction{};
  int irradiance = 0, samples = 0, ends = 0;
  KtFloat argument = 0;
};
// Shared by all the call-backs below, which have no other way to report to a test. Each test that
// uses them starts by resetting it.
Seen g_seen;

// The record already exists when this runs, and *data points to it. Keeping that address lets a
// test check that the caller receives the same record.
KtStatus begin(void *owner, KtNat32 key, KtFinalGatherData **data) {
  g_seen.began = *data;
  g_seen.owner = owner;
  g_seen.key = key;
  return 0;
}
// Notes the record before failing, so that a test can see whether the registry gives it back to
// the free list.
KtStatus fail_to_begin(void *, KtNat32, KtFinalGatherData **data) {
  g_seen.began = *data;
  return kBeginFailure;
}
KtStatus end(KtFinalGatherData *) {
  ++g_seen.ends;
  return 0;
}
// Keeps the direction exactly as it arrives, which is how the tests see whether the registry has
// brought it to unit length.
KtStatus irradiance(KtFinalGatherData *, const KtPoint *, const KtVector *direction, KtColour *colour, KtBoolean *lit) {
  ++g_seen.irradiance;
  g_seen.direction = *direction;
  *colour = KtColour{0.25f, 0.5f, 0.75f};
  *lit = 1;
  return 0;
}
KtStatus samples(KtFinalGatherData *, const KtPoint *, const KtVector *, struct _KtLightSample **list) {
  ++g_seen.samples;
  *list = nullptr;
  return 0;
}
// Answers only key 2 and refuses any other. It takes the float without looking at the value's
// type, so callers must pass a float.
KtStatus set_arg(KtFinalGatherData *, KtNat32 key, const _data *value) {
  if (key != kClassKey) return kArgumentRefusal;
  g_seen.argument = value->value.flt;
  return 0;
}
KtStatus get_arg(KtFinalGatherData *, KtNat32 key, _data *value) {
  if (key != kClassKey) return kArgumentRefusal;
  *value = ki::data_float(g_seen.argument);
  return 0;
}

// Fills all the slots of a class, with the begin call-back chosen by the caller so that one class
// can be made to fail. The position in the array is the slot number, so the order must follow the
// registry's: begin, end, set argument, get argument, samples, irradiance.
void set_callbacks(KtNat32 key, KtFunc begin_with) {
  const KtFunc slots[KI_FINAL_GATHER_SLOTS] = {begin_with,          ki::as_func(end),     ki::as_func(set_arg),
                                               ki::as_func(get_arg), ki::as_func(samples), ki::as_func(irradiance)};
  for (KtNat32 slot = 0; slot < KI_FINAL_GATHER_SLOTS; ++slot)
    ASSERT_EQ(KiFinalGatherClassSetCallBack(key, slot, slots[slot]), 0u) << slot;
}

// Starts the system twice. Memory comes up first so that the capture is in place before the shader
// module starts, and anything raised during that second start is caught. The after hook runs
// between installing the module and the second start, so modules it installs start with it.
struct Kernel : kitest::KernelUp {
  explicit Kernel(const std::function<void()> &after = {}) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryProShaders);
    if (after) after();
    start_status = KiSystemStart();
  }
  // The capture is let go here, before the base class takes the kernel down.
  ~Kernel() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

// A started module with four classes: one without call-backs, one with all six, one
// whose begin fails, one whose argument call-backs refuse every key; a record begun
// of each but the failing one.
struct Registry {
  // Builds the classes and records in order and folds every status into ready, which the test
  // checks before running a case.
  Registry() {
    g_seen = Seen{};
    ready = (kernel.start_status & KI_STATUS_FAIL) == 0;
    for (KtNat32 key : {kBare, kFull, kFailing, kRefusing}) ready &= KiFinalGatherClassCreate(key) == 0;
    set_callbacks(kFull, ki::as_func(begin));
    set_callbacks(kFailing, ki::as_func(fail_to_begin));
    // These are the same two call-backs as the full class has, so key 2 would be answered; the
    // case that expects a refusal therefore asks for key 5.
    ready &= KiFinalGatherClassSetCallBack(kRefusing, KI_FINAL_GATHER_SLOT_SET_ARG, ki::as_func(set_arg)) == 0;
    ready &= KiFinalGatherClassSetCallBack(kRefusing, KI_FINAL_GATHER_SLOT_GET_ARG, ki::as_func(get_arg)) == 0;
    ready &= KiFinalGatherBegin(&owner, kBare, &bare) == 0;
    // Of the three classes begun here only the full one has a begin call-back, so g_seen still
    // describes this record after the refusing one has begun.
    ready &= KiFinalGatherBegin(&owner, kFull, &full) == 0;
    ready &= KiFinalGatherBegin(&owner, kRefusing, &refusing) == 0;
    // Drops whatever the set-up raised, so that each case counts only its own diagnostics.
    kernel.capture->clear();
  }
  // Declared first and so destroyed last; the record pointers below belong to the registry of this
  // kernel.
  Kernel kernel;
  bool ready = false;
  int owner = 0;
  KtFinalGatherData *bare = nullptr, *full = nullptr, *refusing = nullptr;
};
using FinalGather = Registry;

// One row of the table. The run function returns the status to compare, and the optional then
// function checks the state left behind, after the diagnostics have been counted.
struct Case {
  const char *what;
  std::function<KtStatus(FinalGather &)> run;
  KtStatus status;
  KtNat32 diagnostic = 0;                 // the one diagnostic raised, 0 for none
  std::vector<KtNat32> numbers = {};      // its Nat32 arguments
  std::vector<std::string> strings = {};  // its text arguments
  std::function<void(FinalGather &)> then = {};
};

const KtPoint kPoint{1, 2, 3};

// Returns only the status. What the class saw is read from g_seen, and the colour is thrown away.
KtStatus irradiance_along(KtFinalGatherData *d, KtVector direction) {
  KtColour colour{};
  KtBoolean lit = 0;
  return KiFinalGatherIrradiance(d, &kPoint, &direction, &colour, &lit);
}
KtStatus samples_of(KtFinalGatherData *d) {
  struct _KtLightSample *list = nullptr;
  const KtVector up{0, 0, 1};
  return KiFinalGatherSamples(d, &kPoint, &up, &list);
}
// Returns the value whatever the status, since a mismatch is noted without stopping. A caller that
// expects a refusal gives its status as the third argument.
_data read(KtFinalGatherData *d, KtNat32 key, KtStatus expected = 0) {
  _data v = ki::data_none();
  EXPECT_EQ(KiFinalGatherDataGetArg(d, key, &v), expected) << key;
  return v;
}
KtFunc callback_of(KtNat32 key, KtNat32 slot) {
  KtFunc f = nullptr;
  EXPECT_EQ(KiFinalGatherClassGetCallBack(key, slot, &f), 0u);
  return f;
}

// Each row runs on a Registry of its own, so a row is free to destroy classes, end records or
// force a state without disturbing the next.
const Case kCases[] = {
    {"the same key twice keeps the first class", [](FinalGather &) { return KiFinalGatherClassCreate(kFull); },
     kRefused, 0, {}, {},
     [](FinalGather &) { EXPECT_EQ(callback_of(kFull, KI_FINAL_GATHER_SLOT_BEGIN), ki::as_func(begin)); }},
    {"key 0 is never registered", [](FinalGather &) { return KiFinalGatherClassCreate(0); }, 0, 0, {}, {},
     [](FinalGather &) {
       // Creating key 0 answers 0 but registers nothing: a begin with that key is refused, while
       // destroying it again answers 0.
       KtFinalGatherData *d = nullptr;
       EXPECT_EQ(KiFinalGatherBegin(nullptr, 0, &d), kRefused);
       EXPECT_EQ(KiFinalGatherClassDestroy(0), 0u);
     }},
    {"a class without call-backs begins", [](FinalGather &f) { return f.bare ? 0u : kRefused; }, 0, 0, {}, {},
     [](FinalGather &f) { EXPECT_EQ(f.bare->state, 1u); }},
    {"a class without call-backs gives no irradiance",
     [](FinalGather &f) { return irradiance_along(f.bare, KtVector{0, 0, 1}); }, kRefused},
    {"a class without call-backs gives no samples", [](FinalGather &f) { return samples_of(f.bare); }, kRefused},
    {"a class without call-backs does not end, and keeps the record",
     [](FinalGather &f) { return KiFinalGatherEnd(f.bare); }, kRefused, 0, {}, {},
     [](FinalGather &f) {
       // State 1 and a readable owner show that the record was not handed back when its end was
       // refused.
       EXPECT_EQ(f.bare->state, 1u);
       EXPECT_EQ(read(f.bare, KI_FINAL_GATHER_DATA_OWNER).value.ptr, &f.owner);
     }},
    {"a failing begin releases its record",
     [](FinalGather &f) {
       KtFinalGatherData *d = &*f.bare;  // any non-null value: the failure clears it
       const KtStatus s = KiFinalGatherBegin(&f.owner, kFailing, &d);
       EXPECT_EQ(d, nullptr);
       return s;
     },
     kBeginFailure, 0, {}, {},
     [](FinalGather &f) {
       // The free list hands out the last released record first, so receiving the same address
       // again proves that the failed begin returned it.
       KtFinalGatherData *next = nullptr;
       ASSERT_EQ(KiFinalGatherBegin(&f.owner, kBare, &next), 0u);
       EXPECT_EQ(next, g_seen.began) << "the record the failed begin had is handed out again";
     }},
    {"the begin call-back sees the owner, the key and the record",
     [](FinalGather &f) { return g_seen.began == f.full && g_seen.owner == &f.owner && g_seen.key == kFull ? 0u : 1u; },
     0},
    {"data key 6 reads back as a bitfield",
     [](FinalGather &f) {
       // Written as a Nat32 but read back as a bitfield with the same bits, 0xA5: the type comes
       // from the key and not from the value that was stored.
       const _data v = ki::data_nat32(0xA5);  // stored whatever its type
       return KiFinalGatherDataSetArg(f.bare, KI_FINAL_GATHER_DATA_FLAGS, &v);
     },
     0, 0, {}, {},
     [](FinalGather &f) {
       const _data v = read(f.bare, KI_FINAL_GATHER_DATA_FLAGS);
       EXPECT_EQ(v.type, KtType{KI_TYPE_BITFIELD});
       EXPECT_EQ(v.value.bits, 0xA5u);
     }},
    {"data keys 0 and 1 read back as generic pointers",
     [](FinalGather &f) {
       const _data own = ki::data_ptr(&g_seen);
       return KiFinalGatherDataSetArg(f.bare, KI_FINAL_GATHER_DATA_OWN, &own);
     },
     0, 0, {}, {},
     [](FinalGather &f) {
       // The owner was stored by the begin, the other pointer by the call above; both come back
       // with the pointer type.
       const _data owner = read(f.bare, KI_FINAL_GATHER_DATA_OWNER), own = read(f.bare, KI_FINAL_GATHER_DATA_OWN);
       EXPECT_EQ(owner.type, KtType{KI_TYPE_POINTER});
       EXPECT_EQ(owner.value.ptr, &f.owner);
       EXPECT_EQ(own.type, KtType{KI_TYPE_POINTER});
       EXPECT_EQ(own.value.ptr, &g_seen);
     }},
    {"other data keys go to the class",
     [](FinalGather &f) {
       // Key 2 is not one the registry keeps itself, so the value travels through the class's set
       // call-back into g_seen and back through its get call-back.
       const _data v = ki::data_float(0.125f);
       return KiFinalGatherDataSetArg(f.full, kClassKey, &v);
     },
     0, 0, {}, {}, [](FinalGather &f) { EXPECT_EQ(read(f.full, kClassKey).value.flt, 0.125f); }},
    {"a data key without a class call-back is not handled",
     [](FinalGather &f) {
       // The bare class has no set call-back to ask, so the registry refuses by itself and names
       // the key and the function in its diagnostic.
       const _data v = ki::data_float(1);
       return KiFinalGatherDataSetArg(f.bare, kClassKey, &v);
     },
     kRefused, KI_DIAG_FINAL_GATHER_UNHANDLED_ARG, {kClassKey}, {"KiFinalGatherDataSetArg"}},
    {"a data key the class refuses to read answers its refusal",
     [](FinalGather &f) {
       // The class's own status comes back unchanged, and the diagnostic is raised on top of it.
       _data v = ki::data_none();
       return KiFinalGatherDataGetArg(f.refusing, 5, &v);
     },
     kArgumentRefusal, KI_DIAG_FINAL_GATHER_UNHANDLED_ARG, {5}, {"KiFinalGatherDataGetArg"}},
    {"the direction reaches the class at unit length",
     [](FinalGather &f) { return irradiance_along(f.full, KtVector{0, 0, 2}); }, 0, 0, {}, {},
     [](FinalGather &) {
       // The case passes (0,0,2), whose length is 2, so the class must receive (0,0,1). The exact
       // comparison holds because halving 2 gives exactly 1.
       EXPECT_EQ(g_seen.irradiance, 1);
       EXPECT_EQ(g_seen.direction.x, 0.0f);
       EXPECT_EQ(g_seen.direction.y, 0.0f);
       EXPECT_EQ(g_seen.direction.z, 1.0f);
     }},
    {"a direction shorter than 1e-6 is refused",
     [](FinalGather &f) { return irradiance_along(f.full, KtVector{0, 5e-7f, 0}); }, kRefused,
     KI_DIAG_FINAL_GATHER_NO_DIRECTION, {}, {}, [](FinalGather &) { EXPECT_EQ(g_seen.irradiance, 0); }},
    {"samples come from the class", [](FinalGather &f) { return samples_of(f.full); }, 0, 0, {}, {},
     [](FinalGather &) { EXPECT_EQ(g_seen.samples, 1); }},
    {"slot 6 is no slot",
     [](FinalGather &) { return KiFinalGatherClassSetCallBack(kFull, 6, ki::as_func(end)); }, kRefused,
     KI_DIAG_FINAL_GATHER_BAD_SLOT, {6}},
    {"a call-back of an unknown class",
     [](FinalGather &) {
       KtFunc f = nullptr;
       return KiFinalGatherClassGetCallBack(kUnknown, KI_FINAL_GATHER_SLOT_END, &f);
     },
     kRefused, KI_DIAG_FINAL_GATHER_UNKNOWN_CLASS, {kUnknown}},
    {"an unknown class does not begin",
     [](FinalGather &f) {
       // Starts as a valid record, so the null found afterwards shows that the failed begin
       // cleared the caller's pointer.
       KtFinalGatherData *d = f.bare;
       const KtStatus s = KiFinalGatherBegin(&f.owner, kUnknown, &d);
       EXPECT_EQ(d, nullptr);
       return s;
     },
     kRefused, KI_DIAG_FINAL_GATHER_UNKNOWN_CLASS, {kUnknown}},
    {"a record that has not begun does not end, and is kept",
     [](FinalGather &f) {
       // Sets the state back by hand to what a record has before its begin. End must then refuse
       // without running the call-back, and the record must stay readable.
       f.full->state = 0;
       return KiFinalGatherEnd(f.full);
     },
     kRefused, 0, {}, {},
     [](FinalGather &f) {
       EXPECT_EQ(g_seen.ends, 0);
       EXPECT_EQ(irradiance_along(f.full, KtVector{0, 0, 1}), kRefused) << "nor is it asked";
       EXPECT_EQ(read(f.full, KI_FINAL_GATHER_DATA_OWNER).value.ptr, &f.owner);
     }},
    {"the end call-back runs and the record goes", [](FinalGather &f) { return KiFinalGatherEnd(f.full); }, 0, 0, {},
     {},
     [](FinalGather &f) {
       EXPECT_EQ(g_seen.ends, 1);
       KtFinalGatherData *next = nullptr;
       // The next begin receives the address just ended, which shows that the record went back to
       // the free list and not merely out of use.
       ASSERT_EQ(KiFinalGatherBegin(&f.owner, kBare, &next), 0u);
       EXPECT_EQ(next, f.full) << "released to the free list";
     }},
    {"a destroyed class is unknown afterwards", [](FinalGather &) { return KiFinalGatherClassDestroy(kFailing); }, 0,
     0, {}, {}, [](FinalGather &) { EXPECT_EQ(KiFinalGatherClassDestroy(kFailing), 2u) << "not found"; }},
    {"no class record left", [](FinalGather &) {
       // The fault covers only this call. The check afterwards gets 2, not found, so a creation
       // that ran out of records leaves no half-made class behind.
       ki::fault::Scope fail(ki::fault::Site::free_list, 1);
       return KiFinalGatherClassCreate(kUnknown);
     },
     0x40000006u, 0, {}, {}, [](FinalGather &) { EXPECT_EQ(KiFinalGatherClassDestroy(kUnknown), 2u); }},
    {"no data record left",
     [](FinalGather &f) {
       // Here the class exists and only the record is missing, so this is the out-of-memory path
       // of begin itself; the caller's pointer must still come back null.
       ki::fault::Scope fail(ki::fault::Site::free_list, 1);
       KtFinalGatherData *d = f.bare;
       const KtStatus s = KiFinalGatherBegin(&f.owner, kFull, &d);
       EXPECT_EQ(d, nullptr);
       return s;
     },
     0x40000006u},
    {"a null record", [](FinalGather &) { return KiFinalGatherEnd(nullptr) | samples_of(nullptr); }, kRefused},
};

TEST(FinalGather, EachOperationAnswersAsItsClassAllows) {
  // Each round builds a fresh kernel and registry, runs the case, compares the diagnostics and
  // only then calls the follow-up, so diagnostics raised by the follow-up do not count against the
  // case.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Registry r;
    ASSERT_TRUE(r.ready);
    EXPECT_EQ(c.run(r), c.status);
    const auto &raised = r.kernel.capture->all();
    if (c.diagnostic == 0) {
      // The message is evaluated only when the check fails, that is when the list is not empty, so
      // front() is not called on an empty list.
      EXPECT_TRUE(raised.empty()) << "diagnostic " << raised.front().number;
    } else if (raised.size() != 1) {
      ADD_FAILURE() << raised.size() << " diagnostics";
    } else {
      EXPECT_EQ(raised[0].number, c.diagnostic);
      EXPECT_EQ(raised[0].module, KI_MODULE_PRO_SHADERS);
      EXPECT_EQ(raised[0].strings, c.strings);
      std::vector<KtNat32> numbers;
      // Keeps the Nat32 arguments in their order and skips the others, because text arguments are
      // compared separately through strings.
      for (const KtDiagnosticArg &a : raised[0].args)
        if (a.type == KI_TYPE_NAT32) numbers.push_back(a.value.nat32);
      EXPECT_EQ(numbers, c.numbers);
    }
    if (c.then) c.then(r);
  }
}

/* ---- a class of another module ------------------------------------------------------------- */

template <typename F> F by_id(KtNat32 id) { return reinterpret_cast<F>(KiCallBackGet(id)); }

// As the radiosity module will: class 1 with all six call-backs made when the module
// starts, through the call-back ids, and destroyed when it ends.
KtStatus register_class_one() {
  // The functions are looked up by id and not linked directly, as another module would do it. The
  // lookup gives null unless the shader module has registered them, and the start is then refused.
  auto create = by_id<KtStatus (*)(KtNat32)>(KI_CB_FINAL_GATHER_CLASS_CREATE);
  auto set = by_id<KtStatus (*)(KtNat32, KtNat32, KtFunc)>(KI_CB_FINAL_GATHER_CLASS_SET_CALL_BACK);
  if (!create || !set) return kRefused;
  KtStatus s = create(1);
  const KtFunc slots[KI_FINAL_GATHER_SLOTS] = {ki::as_func(begin),   ki::as_func(end),     ki::as_func(set_arg),
                                               ki::as_func(get_arg), ki::as_func(samples), ki::as_func(irradiance)};
  // ORing the statuses lets the whole table be set while any failure still reaches the module's
  // start status.
  for (KtNat32 slot = 0; slot < KI_FINAL_GATHER_SLOTS; ++slot) s |= set(1, slot, slots[slot]);
  return s;
}
// Starts at 1, a value that stands for not yet run, so the final check also fails if the module's
// end never called the function below.
KtStatus g_destroyed = 1;
KtStatus destroy_class_one() {
  auto destroy = by_id<KtStatus (*)(KtNat32)>(KI_CB_FINAL_GATHER_CLASS_DESTROY);
  // The result is kept in a global because it is examined after the kernel has gone; the module's
  // own end is told 0 either way.
  g_destroyed = destroy ? destroy(1) : kRefused;
  return 0;
}

TEST(FinalGather, AModulesClassLivesFromItsStartToItsEnd) {
  g_seen = Seen{};
  g_destroyed = 1;
  {
    // The lambda runs before the second start, so the fake module is started by the same
    // KiSystemStart as the shader module. The enclosing block ends the kernel, and with it the
    // module, before g_destroyed is checked.
    Kernel kernel([] {
      kitest::FakeModule &m = kitest::make_fake(250, "gathering");
      m.on_initialise = register_class_one;
      m.on_terminate = destroy_class_one;
      KiInstallModule(m.entry());
    });
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    // A renderer's use of the class, by call-back id as the session views reach it.
    auto start = by_id<decltype(&KiFinalGatherBegin)>(KI_CB_FINAL_GATHER_BEGIN);
    auto gather = by_id<decltype(&KiFinalGatherIrradiance)>(KI_CB_FINAL_GATHER_IRRADIANCE);
    auto finish = by_id<decltype(&KiFinalGatherEnd)>(KI_CB_FINAL_GATHER_END);
    ASSERT_TRUE(start && gather && finish);
    int emitters = 0;
    KtFinalGatherData *d = nullptr;
    // Class 1 was registered by the fake module, so the owner and key seen here travelled through
    // the registry into another module's call-back.
    ASSERT_EQ(start(&emitters, 1, &d), 0u);
    EXPECT_EQ(g_seen.owner, &emitters);
    EXPECT_EQ(g_seen.key, 1u);
    const _data bound = ki::data_float(0.05f);
    EXPECT_EQ(KiFinalGatherDataSetArg(d, kClassKey, &bound), 0u) << "the class's own settings";
    KtColour colour{};
    KtBoolean lit = 0;
    // The length of (3,0,4) is 5, so the class should see (0.6, 0, 0.8).
    const KtVector towards{3, 0, 4};
    EXPECT_EQ(gather(d, &kPoint, &towards, &colour, &lit), 0u);
    EXPECT_FLOAT_EQ(g_seen.direction.x, 0.6f);
    EXPECT_FLOAT_EQ(g_seen.direction.z, 0.8f);
    EXPECT_EQ(colour.g, 0.5f);
    EXPECT_EQ(lit, 1u);
    EXPECT_EQ(samples_of(d), 0u);
    EXPECT_EQ(finish(d), 0u);
    EXPECT_EQ(g_seen.ends, 1);
  }
  EXPECT_EQ(g_destroyed, 0u) << "the class was still registered when its module ended";
  // Runs after the kernel has ended, because until then the kernel still uses the fake module.
  kitest::reset_fakes();
}

/* ---- the registry block ------------------------------------------------------------------------- */

TEST(FinalGather, TheBlockIsMadeWholeOrNotAtAll) {
  // Only the memory module is running, so the block's init and term are called directly on a local
  // block and not by a module start.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(po::ks_po_gathr_init(nullptr), kRefused);
  EXPECT_EQ(po::ks_po_gathr_term(nullptr), kRefused);
  // Repeats the function with a later allocation failing each time, until a run succeeds. Each
  // failing run must answer out of memory and leave all three pointers null; the run that succeeds
  // ends its block so that nothing is left over.
  const std::uint64_t failed = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t n) {
    po::GatherRegistry block{};
    const KtStatus s = po::ks_po_gathr_init(&block);
    if (s == 0) {
      EXPECT_EQ(po::ks_po_gathr_term(&block), 0u);
      return;
    }
    EXPECT_EQ(s, 0x40000006u) << "allocation " << n;
    EXPECT_TRUE(!block.classes && !block.class_records && !block.data_records) << "allocation " << n;
  });
  // Guards against the loop passing without a single failure, which would prove nothing about the
  // error path.
  EXPECT_GT(failed, 0u);
  // An end whose lists are gone says so for each.
  po::GatherRegistry block{};
  ASSERT_EQ(po::ks_po_gathr_init(&block), 0u);
  EXPECT_EQ(KiFreeListDestroy(block.data_records), 0u);
  // Cleared after the list is destroyed by hand, so that the end finds it missing and does not
  // destroy it twice.
  block.data_records = nullptr;
  EXPECT_EQ(po::ks_po_gathr_term(&block), 0x40000022u);
  // The first end has emptied the block, so now both lists are missing. Their statuses are equal,
  // and ORing two equal values gives the same 0x40000022.
  EXPECT_EQ(po::ks_po_gathr_term(&block), 0x40000022u) << "both lists, ORed";
  EXPECT_EQ(block.classes, nullptr);
}

TEST(FinalGather, WithoutTheModuleNothingIsRegistered) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiFinalGatherClassCreate(1), kRefused);
  // Without the shader module the answer is a refusal, not the 2 that a running registry gives for
  // a class it does not find.
  EXPECT_EQ(KiFinalGatherClassDestroy(1), kRefused);
}

}  // namespace
