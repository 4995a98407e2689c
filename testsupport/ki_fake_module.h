// Fake modules for tests: a module built from a table (number, name, controls,
// call-backs, results of its lifecycle functions) whose every call is recorded.
#ifndef KI_TEST_FAKE_MODULE_H
#define KI_TEST_FAKE_MODULE_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ki_kernel.h"

namespace kitest {

struct FakeModule {
  KtNat32 number = 0;
  std::string name;
  KtInt32 interface_version = KI_ENTRY_INTERFACE_VERSION;
  KtBoolean multithreaded = 1;
  bool answer_multithreaded = true;
  KtNat32 version = 0x07074303u;
  bool answer_version = true;
  std::string banner;  // empty: no answer to query 11
  std::string build_machine;  // empty: no answer to query 14
  bool answer_build_time = false;
  KtNat32 build_time = 0;

  // Which functions the entry gives out.
  bool has_initialise = true, has_terminate = true, has_update = true, has_purge = true,
       has_pre_terminate = true, has_execute = true, has_callback = true, has_controls = true,
       has_progress_controls = false, has_process_name = false;

  // Results of the lifecycle functions (the hooks below win when set).
  KtStatus initialise_status = 0, terminate_status = 0, update_status = 0, purge_status = 0,
           pre_terminate_status = 0;
  std::function<KtStatus()> on_initialise, on_terminate, on_update, on_purge, on_pre_terminate;
  std::function<KtStatus(KtNat32 id)> on_execute;  // default: 0 for known executes, else 0x12
  std::vector<KtNat32> executes;                     // indexes answered with 0
  std::function<const char *(KtNat32)> process_name;

  // Controls: id -> value; a get answers the value, a set of a known id stores it.
  std::map<KtNat32, _data> controls;
  // Call-backs: id -> function; a get of an unknown id answers 0x12, a set stores it.
  std::map<KtNat32, KtFunc> callbacks;
  std::map<KtNat32, _data> progress_controls;

  // Everything the kernel called, as "initialise", "update", "control-get 0x...", ...
  std::vector<std::string> calls;

  KtModuleEntry entry() const { return entry_; }
  int count(const std::string &call) const;

  KtModuleEntry entry_ = nullptr;
  int slot_ = -1;
};

// Makes a fake module in a free slot (at most 32 at once).
FakeModule &make_fake(KtNat32 number, const std::string &name);
// Forgets every fake module (their entry functions answer nothing afterwards).
void reset_fakes();
// Every call to any fake module, in order, as "<name>:<call>".
std::vector<std::string> &call_log();
// The call log restricted to calls whose name is one of the given ones (e.g. "initialise").
std::vector<std::string> calls_named(const std::vector<std::string> &kinds);

// Makes the free lists take every page with an allocation of its own (no heap
// blocks), so that failing allocations reach the records of single lists; called
// between the kernel's initialisation and the start that starts the free lists.
KtStatus plain_free_list_pages();

// Module 12 as far as a thread farm reads it, on any thread: control 0xC000F
// answers float RGB rows (0xC0002) and takes any set; the module is named
// "kirenstd" and runs multithreaded.
KtStatus float_row_scanline_entry(KtNat32 query, _data *answer);

// A kernel brought up for a test and torn down afterwards.
struct KernelUp {
  KernelUp();
  ~KernelUp();
  KtStatus init_status;
};

}  // namespace kitest

#endif
