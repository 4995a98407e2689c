/*
 * ss_internal.h - what the layers of the system-services module share inside
 * the module. Not part of the call interface.
 */
#ifndef KI_SS_INTERNAL_H
#define KI_SS_INTERNAL_H

#include <array>
#include <atomic>
#include <cstring>

#include "ki_hook_words.hpp"
#include "ki_kernel.h"
#include "ki_time.h"

/* ---- layers -------------------------------------------------------------------
 * Module 1 brings its services up and down as lists of layers (ss_entry.cpp).
 * Every layer function returns a status; the lists OR them and go on. A layer's
 * `idle` status is the answer of a teardown that found nothing to tear down (a
 * service that never started): it is not ORed into the list's status. */
struct KsLayer {
  const char *name;
  KtStatus (*run)(void);
  KtStatus idle = 0;
};
/* Sees every layer run, with the list's name ("initialise", "terminate", "update",
 * "second stage") and the layer's own status; null stops watching. For tests. */
using KsLayerObserver = void (*)(const char *list, const char *layer, KtStatus status);
void ks_ss_layers_observe(KsLayerObserver observer);

/* Run by KiSystemInitialise before the module table exists (the variables). */
KtStatus ks_ss_vars_create(void);
KtStatus ks_ss_vars_destroy(void);
/* Module 1's initialise, terminate and update. */
KtStatus ks_ss_initialise(void);
KtStatus ks_ss_terminate(void);
KtStatus ks_ss_update(void);
/* Second-stage initialisers, run by every KiSystemStart after the first. */
KtStatus ks_ss_second_stage(void);
/* Purge and garbage collection of the free lists (KiSystemPurge, KiSystemGarbageCollect). */
KtStatus ks_ss_free_lists_purge(void);
KtStatus ks_ss_free_lists_garbage_collect(void);

/* ---- module 1's call-back table (ss_callback.cpp) ------------------------------ */
KtStatus ks_ss_callbacks_defaults(void); /* KiSystemInitialise step 3 */
KtStatus ks_ss_callbacks_destroy(void);
inline bool ks_ss_hook_settable(KtNat32 index) {
  return index < kKsHookCount && index != 0x0F && index != 0x16;
}
/* The function in a settable slot of module 1, null when the id has no slot. Read on
 * every free-list allocation, so it is inline: a constant id folds to one atomic load. */
inline KtFunc ks_ss_hook(KtNat32 id) {
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  return ks_ss_hook_settable(index) ? ks_ss_hooks[index].load(std::memory_order_acquire) : nullptr;
}
/* Stores a hook without the update pass; 0x20000012 for ids outside the settable set. */
KtStatus ks_ss_hook_set(KtNat32 id, KtFunc function);
KtFunc ks_ss_callback_get(KtNat32 id);
/* Default of a hook that has one (file hooks restore their default when set to null). */
void ks_ss_hook_set_default(KtNat32 id, KtFunc function);

template <typename F> inline F ks_ss_hook_as(KtNat32 id) {
  return reinterpret_cast<F>(ks_ss_hook(id));
}

/* ---- module table (ss_module.cpp) ---------------------------------------------- */
inline bool ks_ss_kernel_up(void) { return ks_ss_kernel_up_flag.load(std::memory_order_acquire); }
/* The dispatch functions of every module number, published while the module can be
 * reached (installed and initialised, the kernel up) and null otherwise, so that an
 * id resolves by one load. Never moved or freed: readers on any thread are safe. */
struct KsModuleDispatch {
  std::atomic<KtModuleControlFunc> control_get{nullptr};
  std::atomic<KtModuleControlFunc> control_set{nullptr};
  std::atomic<KtModuleExecuteFunc> execute{nullptr};
  std::atomic<KtModuleCallBackFunc> callback{nullptr};
};
constexpr KtNat32 kKsModuleNumbers = 0x10000;  /* module numbers are 16 bits */
extern std::array<KsModuleDispatch, kKsModuleNumbers> ks_ss_dispatch;
inline const KsModuleDispatch &ks_ss_dispatch_of(KtNat32 id) { return ks_ss_dispatch[KI_ID_MODULE(id) & 0xFFFFu]; }
/* Functions of an installed and initialised module, null when it cannot be reached. */
inline KtModuleControlFunc ks_ss_module_control_set(KtNat32 module) {
  return ks_ss_dispatch[module & 0xFFFFu].control_set.load(std::memory_order_acquire);
}
inline KtModuleControlFunc ks_ss_module_control_get(KtNat32 module) {
  return ks_ss_dispatch[module & 0xFFFFu].control_get.load(std::memory_order_acquire);
}
inline KtModuleExecuteFunc ks_ss_module_execute(KtNat32 module) {
  return ks_ss_dispatch[module & 0xFFFFu].execute.load(std::memory_order_acquire);
}
inline KtModuleCallBackFunc ks_ss_module_callback(KtNat32 module) {
  return ks_ss_dispatch[module & 0xFFFFu].callback.load(std::memory_order_acquire);
}
/* Raises diagnostic 392 for every initialised module (execute 0x10001). */
KtStatus ks_ss_module_info_diagnostics(void);
/* Size of the module table's slot array (0 while the kernel is down). */
KtNat32 ks_ss_module_slot_count(void);
/* The module information KsSystemJournalModuleInfo writes, text by text. */
typedef void (*KsTextSink)(const char *text, void *arg);
void ks_ss_module_info_texts(KsTextSink sink, void *arg);

/* ---- the API journal (ss_journal.cpp) ------------------------------------------------ */
KtStatus ks_ss_journal_initialise(void);
KtStatus ks_ss_journal_terminate(void);
/* Controls 0x10005, 0x10006 and 0x1000A; any other key gives 16. */
KtStatus ks_ss_journal_control_set(KtNat32 id, const _data *value);
KtStatus ks_ss_journal_control_get(KtNat32 id, _data *answer);

/* ---- execute state and controls (ss_dispatch.cpp, ss_controls.cpp) ------------- */
KtStatus ks_ss_control_set(KtNat32 id, _data *value);
KtStatus ks_ss_control_get(KtNat32 id, _data *answer);
KtStatus ks_ss_execute(KtNat32 id);
KtStatus ks_ss_execute_state_reset(void);
KtNat32 ks_ss_execute_repeat(void);
KtBoolean ks_ss_execute_timing(void);
KtStatus ks_ss_execute_repeat_set(KtNat32 count);
KtStatus ks_ss_execute_timing_set(KtBoolean flag);

/* ---- status word and diagnostics (ss_diag.cpp) ---------------------------------- */
KtStatus *ks_ss_status_word(void);
KtStatus ks_ss_status_word_reset(void);
KtStatus ks_ss_diag_vars_create(void);  /* the diagnostic lock, with the variables */
KtStatus ks_ss_diag_vars_destroy(void);
KtStatus ks_ss_diag_initialise(void);   /* KiSystemInitialise step 5 */
KtStatus ks_ss_diag_terminate(void);    /* KiSystemTerminate step 5 */
KtStatus ks_ss_diag_choose_output(void); /* module 1's update, control 0x10002 */
KtStatus ks_ss_diag_control_set(KtNat32 id, _data *value); /* 0x10001-0x10003 */
KtStatus ks_ss_diag_control_get(KtNat32 id, _data *answer);

/* ---- threads and contexts (ss_thread.cpp, ss_context.cpp) ----------------------- */
KtStatus ks_ss_threads_initialise(void);
KtStatus ks_ss_threads_terminate(void);
KtStatus ks_ss_contexts_initialise(void);
KtStatus ks_ss_contexts_terminate(void);
/* The render thread's table: master contexts shared, nothing copied. */
KtStatus ks_ss_context_share(void);
KtStatus ks_ss_context_release(void);
/* The key of the module contexts (published as call-back 0x10430). */
KtThreadSpecificData ks_ss_context_key(void);

/* ---- free lists and generic references (ss_freelist.cpp) --------------------------- */
KtStatus ks_ss_free_lists_vars_create(void);  /* the list-chain, page and counter locks */
KtStatus ks_ss_free_lists_vars_destroy(void);
KtStatus ks_ss_free_lists_hooks_defaults(void); /* the free-list and plain page hooks */
KtStatus ks_ss_free_lists_start(void);          /* second stage */
KtStatus ks_ss_free_lists_terminate(void);
KtStatus ks_ss_freelist_control_set(KtNat32 id, _data *value); /* 0x10008 0x10009 0x1000E 0x10011 0x10012 0x10014 */
KtStatus ks_ss_freelist_control_get(KtNat32 id, _data *answer);
KtStatus ks_ss_generic_references_start(void);  /* second stage */
KtStatus ks_ss_generic_references_terminate(void);

/* ---- hash tables and binary trees (ss_hash.cpp) ------------------------------------- */
KtStatus ks_ss_hash_tables_start(void);   /* second stage */
KtStatus ks_ss_hash_tables_terminate(void);
KtStatus ks_ss_binary_trees_start(void);  /* second stage */
KtStatus ks_ss_binary_trees_terminate(void);
/* For tests: the height of a tree after checking its order, stored heights and
 * balance (-1 when any is wrong); *root (may be null) gets the root's key. */
KtInt32 ks_ss_binary_tree_check(struct _KtBinaryTree *tree, void **root);

/* ---- strings (ss_string.cpp) -------------------------------------------------------- */
KtStatus ks_ss_strings_vars_create(void); /* the global strings, with the variables */
KtStatus ks_ss_strings_vars_destroy(void);

/* ---- progress (ss_progress.cpp) ------------------------------------------------------ */
KtStatus ks_ss_progress_initialise(void); /* progress style 0 */
KtStatus ks_ss_progress_terminate(void);
KtBoolean ks_ss_progress_style(void);     /* control 0x10013 */
KtStatus ks_ss_progress_style_set(KtBoolean style);

/* ---- constraint types (ss_constraint.cpp) ------------------------------------------ */
KtStatus ks_ss_constraint_types_initialise(void); /* registers the built-in types */
KtStatus ks_ss_constraint_types_terminate(void);  /* destroys the registry */

/* ---- what module 1 keeps of other modules (ss_entry.cpp) --------------------------- */
/* Refetched at every update pass; null while the module is absent. */
struct KsSsNeighbours {
  KtFunc geometry_journal;        /* 0x20001 */
  KtFunc ksa_attribute_add;       /* 0x960420 */
  KtFunc ksa_attribute_get;       /* 0x960421 */
  KtFunc ksa_write_start_element; /* 0x960422 */
  KtFunc ksa_write_end_element;   /* 0x960423 */
  KtFunc ksa_write_comment;       /* 0x960451 */
  KtFunc ksa_read_stack_get_data; /* 0x960424 */
  KtFunc ksa_read_stack_set_data; /* 0x960425 */
  KtFunc ksa_read_stack_get_prev; /* 0x960426 */
  KtFunc ksa_read_stack_get_attribute;    /* 0x960428 */
  KtFunc ksa_read_stack_return;           /* 0x960429 */
  KtFunc ksa_read_stack_get_sub_elements; /* 0x96042B */
  KtFunc ksa_read_stack_get_id;           /* 0x96042C */
  KtFunc ksa_interpreter_declare;         /* 0x96042E */
  KtFunc ksa_interpreter_assign_child;    /* 0x960433 */
  KtFunc ksa_interpreter_define_enumeration; /* 0x960432 */
  KtFunc ksa_interpreter_declare_attribute_ex; /* 0x960431 */
  KtFunc ksa_interpreter_get;             /* 0x960435 */
  KtFunc ksa_interpreter_write;           /* 0x960436 */
  KtFunc ksa_data_type_get_tag;           /* 0x960438 */
  KtFunc ksa_destroy_unknown_data;        /* 0x96041E */
  KtFunc ksa_element_writer_get_flags;    /* 0x960452 */
  KtFunc data_dictionary_get;             /* 0x9B0406 */
  KtFunc data_dictionary_find_definition; /* 0x9B0405 */
};
const KsSsNeighbours &ks_ss_neighbours(void);

/* Declares the archive elements of parameter definitions ("ArgDef", its locale texts
 * and constraints) once the archive module is up (ss_param_io.cpp). */
KtStatus ks_ss_parameters_io_update(void);

/* Registers module 1's native stubs with the bytecode machine, once per start of the
 * kernel; terminating forgets the registration (the machine's table goes with it). */
KtStatus ks_ss_stubs_register(void);
KtStatus ks_ss_stubs_terminate(void);

/* ---- files (ss_file.cpp) -------------------------------------------------------------- */
/* Starts the file services and installs the default file hooks (0x10012-0x10014). */
KtStatus ks_ss_files_initialise(void);
KtStatus ks_ss_files_terminate(void);

/* ---- clocks, timers and the current time value (ss_time.cpp) ------------------------- */
KtStatus ks_ss_clocks_initialise(void);
KtStatus ks_ss_clocks_terminate(void);
/* The standard clocks, made when module 1 starts. */
enum {
  KI_SS_CLOCK_CPU,
  KI_SS_CLOCK_WALL,
  KI_SS_CLOCK_THREAD_USER,
  KI_SS_CLOCK_THREAD_KERNEL,
  KI_SS_CLOCK_PROCESS_USER,
  KI_SS_CLOCK_PROCESS_KERNEL,
  KI_SS_CLOCKS
};
KtTimerClock ks_ss_clock(KtNat32 which);
/* Timing of an execute ("KiExecute": wall, process user, process kernel): the timer
 * made and started, null when it cannot be had. */
KtTimer ks_ss_timer_execute_start(void);
/* The timer "thread %u" with the thread-user and thread-kernel clocks, made but not
 * started: the thread itself starts and stops it, so that its clocks read that thread. */
KtTimer ks_ss_timer_thread_make(KtNat32 number);
/* Outputs and destroys a timer that has been stopped. */
KtStatus ks_ss_timer_report(KtTimer timer);
/* Stops such a timer, outputs it and destroys it; a null timer does nothing. */
KtStatus ks_ss_timer_finish(KtTimer timer);
/* The current time value of KiTimeSet and KiTimeGet (control 0x1000D). */
KtDouble *ks_ss_time_value(void);

/* ---- typed values (ss_data.cpp) -------------------------------------------------- */
KtStatus ks_ss_data_start(void);     /* second stage */
KtStatus ks_ss_data_terminate(void);

/* ---- numeric utilities (ss_numeric.cpp, ss_random.cpp) -------------------------------- */
KtStatus ks_ss_sorting_initialise(void);
KtStatus ks_ss_sorting_terminate(void);
KtStatus ks_ss_fast_roots_initialise(void);
KtStatus ks_ss_fast_roots_terminate(void);
KtStatus ks_ss_random_start(void);      /* second stage */
KtStatus ks_ss_random_terminate(void);
KtStatus ks_ss_marshal_start(void);     /* second stage */
KtStatus ks_ss_marshal_terminate(void);

/* ---- texts (ss_param.cpp) ------------------------------------------------------------ */
/* Whether two texts are equal; a null text equals only another null. */
inline bool ks_ss_texts_equal(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}
/* Frees an owned array of `count` owned strings (a null array: nothing). */
void ks_ss_strings_free(char **strings, KtNat32 count);

#endif /* KI_SS_INTERNAL_H */
