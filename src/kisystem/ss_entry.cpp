// Module 1, "kisystem": the kernel's own module. Its entry answers, its controls
// and execute, its variables, and the lists of service layers that its
// initialise, terminate and update run.

#include <atomic>

#include "ki_journal.h"
#include "ki_module.hpp"
#include "ki_support.hpp"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

// Ties the kernel's own services together as one module. KiEntrySystem answers queries from a
// constant module record, whose functions run ordered lists of service layers or dispatch a
// control id to the service that owns it. ks_ss_vars_create resets the process-wide words and
// makes the variables the layers rest on, and ks_ss_vars_destroy frees them. Pointers to functions
// of other modules are kept in one shared record, fetched when the variables are made and again on
// each update.
constexpr const char *kName = "kisystem";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";

// Kept for the application: the controls store and return it, and ks_ss_vars_create sets it back
// to 0.
std::atomic<KtNat32> g_application_word{0};

// ---- service layers -------------------------------------------------------------------
// Each list runs in order; statuses are ORed and a failing layer does not stop the list.

std::atomic<KsLayerObserver> g_layer_observer{nullptr};

KtStatus run_layers(const char *list, const KsLayer *layers, size_t count) {
  // Read once, so an observer installed while a list is running is first called for the next list.
  KsLayerObserver observe = g_layer_observer.load(std::memory_order_acquire);
  KtStatus s = 0;
  for (size_t i = 0; i < count; ++i) {
    const KtStatus r = layers[i].run();
    // The observer gets the layer's raw status, including an idle one that the sum below leaves
    // out.
    if (observe) observe(list, layers[i].name, r);
    // A layer's idle status means it had nothing to do, and does not count as a failure. If the
    // hash tables answer KI_STATUS_NOT_STARTED on terminate, s is unchanged; if they answer
    // KI_STATUS_NO_MEMORY, that is ORed in.
    if (r != layers[i].idle || r == 0) s |= r;
  }
  return s;
}

// Brought up by module 1's initialise (the first start).
constexpr KsLayer kInitialiseLayers[] = {
    {"clocks", ks_ss_clocks_initialise},
    {"threads", ks_ss_threads_initialise},
    {"contexts", ks_ss_contexts_initialise},
    {"sorting", ks_ss_sorting_initialise},
    {"files", ks_ss_files_initialise},
    {"fast roots", ks_ss_fast_roots_initialise},
    {"journal", ks_ss_journal_initialise},
    {"progress", ks_ss_progress_initialise},
    {"constraint types", ks_ss_constraint_types_initialise},
};

// Torn down by module 1's terminate.
constexpr KsLayer kTerminateLayers[] = {
    {"native stubs", ks_ss_stubs_terminate},
    {"constraint types", ks_ss_constraint_types_terminate},
    {"progress", ks_ss_progress_terminate},
    {"journal", ks_ss_journal_terminate},
    {"marshalling", ks_ss_marshal_terminate, KI_STATUS_ERROR | KI_COND_BAD_ARG},
    {"random numbers", ks_ss_random_terminate},
    {"fast roots", ks_ss_fast_roots_terminate},
    {"files", ks_ss_files_terminate},
    {"generic lists", ks_ss_generic_references_terminate},
    {"typed values", ks_ss_data_terminate},
    {"sorting", ks_ss_sorting_terminate},
    {"hash tables", ks_ss_hash_tables_terminate, KI_STATUS_NOT_STARTED},
    {"binary trees", ks_ss_binary_trees_terminate, KI_STATUS_NOT_STARTED},
    {"free lists", ks_ss_free_lists_terminate},
    {"contexts", ks_ss_contexts_terminate},
    {"threads", ks_ss_threads_terminate},
    {"clocks", ks_ss_clocks_terminate},
};

// Started by every KiSystemStart after the first, once the memory module is installed.
constexpr KsLayer kSecondStageLayers[] = {
    {"free lists", ks_ss_free_lists_start},
    {"typed values", ks_ss_data_start},
    {"generic lists", ks_ss_generic_references_start},
    {"random numbers", ks_ss_random_start},
    {"marshalling", ks_ss_marshal_start},
    {"hash tables", ks_ss_hash_tables_start},
    {"binary trees", ks_ss_binary_trees_start},
};

// Written by refetch alone and read through ks_ss_neighbours.
KsSsNeighbours g_neighbours{};

// Refetches what the services keep of other modules.
KtStatus refetch(void) {
  // Pairs a member of the record with the call-back id that fills it, so a further function needs
  // a member and a row here.
  static constexpr struct {
    KtFunc KsSsNeighbours::*slot;
    KtNat32 id;
  } kFetch[] = {
      {&KsSsNeighbours::geometry_journal, 0x20001},
      {&KsSsNeighbours::ksa_attribute_add, 0x960420},
      {&KsSsNeighbours::ksa_attribute_get, 0x960421},
      {&KsSsNeighbours::ksa_write_start_element, 0x960422},
      {&KsSsNeighbours::ksa_write_end_element, 0x960423},
      {&KsSsNeighbours::ksa_write_comment, 0x960451},
      {&KsSsNeighbours::ksa_read_stack_get_data, 0x960424},
      {&KsSsNeighbours::ksa_read_stack_set_data, 0x960425},
      {&KsSsNeighbours::ksa_read_stack_get_prev, 0x960426},
      {&KsSsNeighbours::ksa_read_stack_get_attribute, 0x960428},
      {&KsSsNeighbours::ksa_read_stack_return, 0x960429},
      {&KsSsNeighbours::ksa_read_stack_get_sub_elements, 0x96042B},
      {&KsSsNeighbours::ksa_read_stack_get_id, 0x96042C},
      {&KsSsNeighbours::ksa_interpreter_declare, 0x96042E},
      {&KsSsNeighbours::ksa_interpreter_assign_child, 0x960433},
      {&KsSsNeighbours::ksa_interpreter_define_enumeration, 0x960432},
      {&KsSsNeighbours::ksa_interpreter_declare_attribute_ex, 0x960431},
      {&KsSsNeighbours::ksa_interpreter_get, 0x960435},
      {&KsSsNeighbours::ksa_interpreter_write, 0x960436},
      {&KsSsNeighbours::ksa_data_type_get_tag, 0x960438},
      {&KsSsNeighbours::ksa_destroy_unknown_data, 0x96041E},
      {&KsSsNeighbours::ksa_element_writer_get_flags, 0x960452},
      {&KsSsNeighbours::data_dictionary_get, 0x9B0406},
      {&KsSsNeighbours::data_dictionary_find_definition, 0x9B0405},
  };
  // Each slot is overwritten with the current answer, even if that is null, so a function that is
  // no longer given out does not linger from an earlier fetch. Callers have to allow for an empty
  // slot.
  for (const auto &f : kFetch) g_neighbours.*(f.slot) = KiCallBackGet(f.id);
  return 0;
}

// The refetch comes before the parameter elements and the native stubs, so these two run with
// freshly fetched pointers.
constexpr KsLayer kUpdateLayers[] = {
    {"diagnostic output", ks_ss_diag_choose_output},
    {"refetch", refetch},
    {"parameter elements", ks_ss_parameters_io_update},
    {"native stubs", ks_ss_stubs_register},
};

// ---- controls and execute -------------------------------------------------------------

KtStatus control_set(KtNat32 id, _data *value) {
  // A null value gives KI_STATUS_BAD_ARG, while an unknown or read-only id gives KI_COND_BAD_ARG
  // at the end of the switch.
  if (!value) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_MESSAGE_FILE:
    case KI_CTL_DIAGNOSTIC_FILE:
    case KI_CTL_SEVERITY_MASK:
      return ks_ss_diag_control_set(id, value);
    case KI_CTL_APPLICATION_WORD:
      // The union member is read without a check of what the caller stored, so the caller must
      // have filled in nat32; the boolean controls below likewise expect boolean.
      g_application_word = value->value.nat32;
      return 0;
    case KI_CTL_EXECUTE_REPEAT:
      return ks_ss_execute_repeat_set(value->value.nat32);
    case KI_CTL_EXECUTE_TIMING:
      return ks_ss_execute_timing_set(value->value.boolean);
    case KI_CTL_FREELIST_RELEASE:
    case KI_CTL_FREELIST_PAGE_SIZE:
    case KI_CTL_FREELIST_GC:
    case KI_CTL_FREELIST_HEAP_BLOCK:
    case KI_CTL_FREELIST_THRESHOLD:
    case KI_CTL_FREELIST_SMALL_PAGES:
      return ks_ss_freelist_control_set(id, value);
    case KI_CTL_PROGRESS_STYLE:
      return ks_ss_progress_style_set(value->value.boolean);
    case KI_CTL_JOURNAL_FILE:
    case KI_CTL_JOURNAL_CONTROL:
    case KI_CTL_JOURNAL_PREFIX:
      return ks_ss_journal_control_set(id, value);
    // These two share the refusal of unknown ids, although control_get answers them.
    case KI_CTL_STATUS_WORD:  // read only
    case KI_CTL_TIME_VALUE:   // read only
    default:
      return KI_COND_BAD_ARG;
  }
}

KtStatus control_get(KtNat32 id, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_MESSAGE_FILE:
    case KI_CTL_DIAGNOSTIC_FILE:
    case KI_CTL_SEVERITY_MASK:
      return ks_ss_diag_control_get(id, answer);
    case KI_CTL_APPLICATION_WORD:
      return ki::answer(answer, ki::data_nat32(g_application_word));
    case KI_CTL_STATUS_WORD:
      // This control and the time value give out an address instead of a copy, so the caller can
      // keep the pointer and read later changes without asking again. The storage must therefore
      // stay in place.
      return ki::answer(answer, ki::data_ptr(ks_ss_status_word()));
    case KI_CTL_TIME_VALUE:
      return ki::answer(answer, ki::data_ptr(ks_ss_time_value()));
    case KI_CTL_EXECUTE_REPEAT:
      return ki::answer(answer, ki::data_nat32(ks_ss_execute_repeat()));
    case KI_CTL_EXECUTE_TIMING:
      return ki::answer(answer, ki::data_bool(ks_ss_execute_timing()));
    case KI_CTL_PROGRESS_STYLE:
      return ki::answer(answer, ki::data_bool(ks_ss_progress_style()));
    case KI_CTL_JOURNAL_FILE:
    case KI_CTL_JOURNAL_CONTROL:
    case KI_CTL_JOURNAL_PREFIX:
      return ks_ss_journal_control_get(id, answer);
    case KI_CTL_FREELIST_RELEASE:
    case KI_CTL_FREELIST_PAGE_SIZE:
    case KI_CTL_FREELIST_GC:
    case KI_CTL_FREELIST_HEAP_BLOCK:
    case KI_CTL_FREELIST_THRESHOLD:
    case KI_CTL_FREELIST_SMALL_PAGES:
      return ks_ss_freelist_control_get(id, answer);
    default:
      return KI_COND_BAD_ARG;
  }
}

// Module information is the one execute id served; any other is refused.
KtStatus execute(KtNat32 id) {
  if (id == KI_EXEC_MODULE_INFO) return ks_ss_module_info_diagnostics();
  return KI_COND_BAD_ARG;
}

}  // namespace

// The reference stays valid for the life of the process, and a later refetch shows through it. A
// function pointer copied out of the record does not follow along.
const KsSsNeighbours &ks_ss_neighbours(void) { return g_neighbours; }

// ---- layers, as the lifecycle runs them ----------------------------------------------------

KtStatus ks_ss_initialise(void) {
  // Nothing is rolled back when a layer fails: the ones before it stay up, the ones after it are
  // still tried, and the ORed status reports the failure.
  return run_layers("initialise", kInitialiseLayers, std::size(kInitialiseLayers));
}
// Takes down the second-stage services as well as the first. Contexts, threads and clocks go last,
// in the reverse of the order they came up.
KtStatus ks_ss_terminate(void) { return run_layers("terminate", kTerminateLayers, std::size(kTerminateLayers)); }
KtStatus ks_ss_update(void) { return run_layers("update", kUpdateLayers, std::size(kUpdateLayers)); }
KtStatus ks_ss_second_stage(void) {
  return run_layers("second stage", kSecondStageLayers, std::size(kSecondStageLayers));
}
void ks_ss_layers_observe(KsLayerObserver observer) {
  // Release pairs with the acquire load in run_layers, so data the observer relies on is visible
  // once it is called. Null turns observing off.
  g_layer_observer.store(observer, std::memory_order_release);
}

// The system-services variables: made before the module table, freed after the modules.
KtStatus ks_ss_vars_create(void) {
  ks_ss_status_word_reset();
  ks_ss_execute_state_reset();
  g_application_word = 0;
  KtStatus s = ks_ss_diag_vars_create();
  // Each step runs only if none before it failed.
  if (!KI_FAILED(s)) s |= ks_ss_free_lists_vars_create();
  if (!KI_FAILED(s)) s |= ks_ss_strings_vars_create();
  if (KI_FAILED(s)) {
    // Runs whichever step failed, so each destroy function must cope with variables that were
    // never made. The caller sees KI_STATUS_NO_MEMORY whatever the cause.
    ks_ss_vars_destroy();
    return KI_STATUS_NO_MEMORY;
  }
  // Fills the neighbours record before the first update. The result is refetch's 0, so status bits
  // in s that do not count as a failure are dropped here.
  return refetch();
}

KtStatus ks_ss_vars_destroy(void) {
  // The | operator does not short-circuit, so all three run even if one fails. C++ leaves the
  // order of its operands open, so none of them may depend on another having run first.
  return ks_ss_strings_vars_destroy() | ks_ss_free_lists_vars_destroy() | ks_ss_diag_vars_destroy();
}

// ---- entry ----------------------------------------------------------------------------------

namespace {
// Module 1 has no purge, pre-terminate, call-back, process-name or progress-control
// function: its call-backs are served by the kernel itself.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_SYSTEM,
    .name = kName,
    .banner = kBanner,
    .version = KI_VERSION_SYSTEM,
    .initialise = ks_ss_initialise,
    .terminate = ks_ss_terminate,
    .update = ks_ss_update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
};
}  // namespace

// Holds no logic of its own: ki::answer_entry works out the reply from kModule, so a change to
// what the module offers belongs in that record.
KI_API KtStatus KiEntrySystem(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
