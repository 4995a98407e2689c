// Module 102, "kitexgen": its record, settings, state property and free list, the
// bytecode stub of its entry, and the processes.

#include <new>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ki_progress.h"
#include "tx_internal.h"

namespace tx {
namespace {

constexpr const char *kName = "kitexgen";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
// Relative to the current folder. With the counter at 1 the file name becomes "tex/text001" and
// the driver's suffix.
constexpr const char *kDefaultPrefix = "tex/text";
constexpr KtFloat kDefaultSpare = 0.25f;
// Compared with width times height, so a 10 by 10 image is just large enough.
constexpr KtNat32 kDefaultMinimumPixels = 100;
// The image-file drivers, in the order the default is chosen.
constexpr const char *kDrivers[] = {"kidrvksi", "kidrvtif", "kidrvtga", "kidrvps", "kidrvbmp", "kidrvjpg"};

// Set once make_record has succeeded and null again after tx_terminate. The callbacks below test
// it first, since they can be called outside that span.
Vars *g_vars = nullptr;

const ki::StubEntry kStubs[] = {
    {"KiEntryTexGen", ki::native_status_stub<KiEntryTexGen>},
};

// Builds the record in a block of the memory module, so it is ended by an explicit destructor call
// and KiDeallocate, not by delete. g_vars is set last: when a step fails, the block is given back
// and the module still counts as not started.
KtStatus make_record() {
  void *block = KiAllocate(sizeof(Vars));
  if (!block) return kError;
  std::memset(block, 0, sizeof(Vars));
  Vars *v = new (block) Vars{};
  v->minimum_pixels = kDefaultMinimumPixels;
  v->spare_factor = kDefaultSpare;
  if (!replace_string(&v->prefix, kDefaultPrefix)) {
    v->~Vars();
    KiDeallocate(block);
    return kNoMemory;
  }
  // The first driver found wins. When none is found the driver stays null until a control sets
  // one.
  for (const char *name : kDrivers)
    if ((v->driver = KiDriverFindFromName(name))) break;
  // Remembered because restore_driver falls back to it when the caller's driver was the multiple
  // driver.
  v->initial_driver = KiDriverGet();
  g_vars = v;
  return 0;
}

// The state property, declared once per process (a declaration kept from an earlier
// start is used again), and its records' free list.
KtStatus make_property(Vars &v) {
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  const char *full = KiSprintf("kitexgen:%s:%d", "prim_state", static_cast<int>(KI_PRIM_PROPERTY_TEXGEN_STATE));
  const KtNat32 wanted = KI_PRIM_PROPERTY_TEXGEN_STATE;
  // The 19 characters compared are "kitexgen:prim_state" without the code that follows in the full
  // name. A property under the wanted code with another name is not taken over; a new one is
  // declared, and its code may differ, so the module reads state_code and not the constant.
  if (KiPropertyEnquire(wanted, &name, &type, &count, &size) == 0 && name &&
      std::strncmp(name, "kitexgen:prim_state", 19) == 0)
    v.state_code = wanted;
  else
    v.state_code = KiPrimitiveDeclareProperty(full, KI_TYPE_POINTER, 1);
  KtStatus s = v.state_code ? 0 : kFailed;
  // Made even when the declaration failed; tx_initialise then calls tx_terminate, which frees
  // whichever parts exist.
  v.states = KiFreeListCreate(KI_FREELIST_TEXGEN_STATE, static_cast<KtNat32>(sizeof(KtTexGenPrimState)));
  if (!v.states) s |= kNoMemory;
  return s;
}

KtStatus tx_terminate(void);

KtStatus tx_initialise(void) {
  // A second start without a terminate between is refused, and the running record stays as it is.
  if (g_vars) return kBad;
  KtStatus s = make_record();
  if (KI_FAILED(s)) return s;
  s |= make_property(*g_vars);
  // A module that did not start is not terminated: nothing of it is kept.
  if (KI_FAILED(s)) tx_terminate();
  return s;
}

KtStatus tx_terminate(void) {
  Vars *v = g_vars;
  // Terminating a module that is not running is no error, which also covers a start that failed
  // and has already cleaned up.
  if (!v) return 0;
  release_expansion(*v);
  // Destroys the list that the state records come from. The two arrays below give back only their
  // own blocks, not the primitives and polygons they point to.
  KtStatus s = v->states ? KiFreeListDestroy(v->states) : 0;
  v->textured.release();
  v->orientations.release();
  replace_string(&v->prefix, nullptr);
  replace_string(&v->file_name, nullptr);
  v->~Vars();
  g_vars = nullptr;
  return s | KiDeallocate(v);
}

KtStatus tx_update(void) {
  Vars *v = g_vars;
  // Goes through register_once because an update can come more than once in the life of a record.
  return v ? v->stubs.register_once(kStubs) : 0;
}

// Values are stored without a range check; their meaning is settled where they are used. A texel
// size of 0 lets image_size derive one from the frame, and a maximum size of 0 means no limit.
KtStatus tx_control_set(KtNat32 id, _data *value) {
  Vars *v = g_vars;
  if (!v || !value) return KI_STATUS_FAIL;
  const auto &w = value->value;
  switch (id) {
    case KI_CTL_TEXGEN_TEXEL_SIZE: v->texel_size = w.flt; return 0;
    case KI_CTL_TEXGEN_MAXIMUM_SIZE: v->maximum_size = w.flt; return 0;
    case KI_CTL_TEXGEN_MAXIMUM_COUNT: v->maximum_count = w.nat32; return 0;
    case KI_CTL_TEXGEN_SQUARE: v->square = w.boolean; return 0;
    case KI_CTL_TEXGEN_POWER_OF_TWO: v->power_of_two = w.boolean; return 0;
    case KI_CTL_TEXGEN_DRIVER: v->driver = static_cast<_KtDriver *>(w.ptr); return 0;
    case KI_CTL_TEXGEN_LIST_ORDER: v->list_order = w.boolean; return 0;
    case KI_CTL_TEXGEN_DESTROY_REPLACED: v->destroy_replaced = w.boolean; return 0;
    // The text is copied, so the caller keeps its own string. Null clears the prefix, and file
    // names then start with the number. Without memory the old prefix stays.
    case KI_CTL_TEXGEN_FILE_PREFIX: return replace_string(&v->prefix, w.string) ? 0 : kNoMemory;
    case KI_CTL_TEXGEN_SPARE_FACTOR: v->spare_factor = w.flt; return 0;
    case KI_CTL_TEXGEN_MINIMUM_PIXELS: v->minimum_pixels = w.nat32; return 0;
    default: return KI_STATUS_FAIL;
  }
}

KtStatus tx_control_get(KtNat32 id, _data *value) {
  Vars *v = g_vars;
  if (!v || !value) return KI_STATUS_FAIL;
  switch (id) {
    case KI_CTL_TEXGEN_TEXEL_SIZE: *value = ki::data_float(v->texel_size); return 0;
    case KI_CTL_TEXGEN_MAXIMUM_SIZE: *value = ki::data_float(v->maximum_size); return 0;
    case KI_CTL_TEXGEN_MAXIMUM_COUNT: *value = ki::data_nat32(v->maximum_count); return 0;
    case KI_CTL_TEXGEN_SQUARE: *value = ki::data_bool(v->square); return 0;
    case KI_CTL_TEXGEN_POWER_OF_TWO: *value = ki::data_bool(v->power_of_two); return 0;
    case KI_CTL_TEXGEN_DRIVER: *value = ki::data_ptr(v->driver); return 0;
    case KI_CTL_TEXGEN_LIST_ORDER: *value = ki::data_bool(v->list_order); return 0;
    case KI_CTL_TEXGEN_DESTROY_REPLACED: *value = ki::data_bool(v->destroy_replaced); return 0;
    // This can differ from what was set: open_image_file cuts the directory off the prefix when a
    // file cannot be opened there.
    case KI_CTL_TEXGEN_FILE_PREFIX: *value = ki::data_string(v->prefix); return 0;
    case KI_CTL_TEXGEN_SPARE_FACTOR: *value = ki::data_float(v->spare_factor); return 0;
    case KI_CTL_TEXGEN_MINIMUM_PIXELS: *value = ki::data_nat32(v->minimum_pixels); return 0;
    default: return KI_STATUS_FAIL;
  }
}

KtStatus tx_execute(KtNat32 id) {
  Vars *v = g_vars;
  if (!v) return kError;
  // The system status word answers for this process alone: what an earlier one left
  // in it (a render short of memory) is not this one's.
  if (id == KI_EXEC_TEXGEN_RUN || id == KI_EXEC_TEXGEN_UNDO) {
    _data word = ki::data_none();
    // Done before the process is chosen, so whatever the run or undo adds to the word afterwards
    // is kept.
    if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 && word.value.ptr)
      __atomic_store_n(static_cast<KtStatus *>(word.value.ptr), 0u, __ATOMIC_RELEASE);
  }
  switch (id) {
    case KI_EXEC_TEXGEN_RUN: return execute_run(*v);
    case KI_EXEC_TEXGEN_NOTHING: return 0;
    case KI_EXEC_TEXGEN_UNDO: return execute_undo(*v);
    default: return kBad;
  }
}

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_TEXGEN,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = tx_initialise,
    .terminate = tx_terminate,
    .update = tx_update,
    .control_set = tx_control_set,
    .control_get = tx_control_get,
    .execute = tx_execute,
};

}  // namespace

Vars *vars() { return g_vars; }

// The copy is made before the old text is freed, for two reasons. A failed allocation leaves the
// slot as it was, and text may point into the string being replaced, as when open_image_file
// passes the tail of the prefix itself.
bool replace_string(char **slot, const char *text) {
  char *copy = nullptr;
  if (text) {
    const size_t n = std::strlen(text) + 1;
    copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
    if (!copy) return false;
    std::memcpy(copy, text, n);
  }
  if (*slot) KiDeallocate(*slot);
  *slot = copy;
  return true;
}

}  // namespace tx

// The module's only exported function: answer_entry replies to each query from kInfo, through
// which the kernel reaches the callbacks above.
KI_API KtStatus KiEntryTexGen(KtNat32 query, _data *answer) { return ki::answer_entry(tx::kInfo, query, answer); }
