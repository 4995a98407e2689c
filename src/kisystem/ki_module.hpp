/*
 * ki_module.hpp - a module's entry answers from one table: every module's entry
 * function is ki::answer_entry over a constexpr ki::ModuleInfo of its own.
 */
#ifndef KI_MODULE_HPP
#define KI_MODULE_HPP

#include "ki_build.h"
#include "ki_support.hpp"

namespace ki {

// Describes a module as a table of constants and function pointers, and answers entry queries from
// it. A query first resets the caller's record to the null type, then a switch picks the matching
// field and writes it into that record. A null function pointer leaves the record at the null
// type, so the status alone does not tell whether an answer was given.
struct ModuleInfo {
  KtNat32 number;
  const char *name;
  const char *banner;
  KtNat32 version;
  // The slots from here on have defaults, so a table names only what its module supports. A
  // positional initialiser depends on this field order.
  KtModuleVoidFunc initialise = nullptr;
  KtModuleVoidFunc terminate = nullptr;
  KtModuleVoidFunc update = nullptr;
  KtModuleControlFunc control_set = nullptr;
  KtModuleControlFunc control_get = nullptr;
  KtModuleExecuteFunc execute = nullptr;
  KtModuleCallBackFunc callback = nullptr;
  KtModuleVoidFunc purge = nullptr;
  KtModuleVoidFunc pre_terminate = nullptr;
  KtModuleControlFunc progress_set = nullptr;
  KtModuleControlFunc progress_get = nullptr;
  KtModuleProcessNameFunc process_name = nullptr;
  KtNat32 build_time = KI_BUILD_TIME;
  const char *build_machine = KI_BUILD_MACHINE;
  // Reported as true unless the table sets it to 0.
  KtBoolean multithreaded = 1;
};

namespace entry_detail {
// A template because the slots have different function pointer types. With execute left null, for
// example, KI_QUERY_EXECUTE writes nothing and still returns 0.
template <typename F> inline KtStatus func(_data *a, F f) {
  if (f) answer(a, data_func(f));
  return 0;
}
}  // namespace entry_detail

/* Answers one entry query from the module's table; functions it lacks stay unanswered. */
inline KtStatus answer_entry(const ModuleInfo &m, KtNat32 query, _data *a) {
  using entry_detail::func;
  if (!a) return KI_STATUS_BAD_ARG;
  // Must come before the switch: the paths that answer nothing rely on it, and a reused record
  // would otherwise keep its earlier type.
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_CONTROL_SET: return func(a, m.control_set);
    case KI_QUERY_CONTROL_GET: return func(a, m.control_get);
    case KI_QUERY_INTERFACE_VERSION: return answer(a, data_int32(KI_ENTRY_INTERFACE_VERSION));
    case KI_QUERY_MODULE_NUMBER: return answer(a, data_nat32(m.number));
    case KI_QUERY_INITIALISE: return func(a, m.initialise);
    case KI_QUERY_NAME: return answer(a, data_string(m.name));
    case KI_QUERY_PURGE: return func(a, m.purge);
    case KI_QUERY_EXECUTE: return func(a, m.execute);
    case KI_QUERY_TERMINATE: return func(a, m.terminate);
    case KI_QUERY_UPDATE: return func(a, m.update);
    // A null banner counts as no answer, like a null function.
    case KI_QUERY_BANNER: return m.banner ? answer(a, data_string(m.banner)) : 0;
    case KI_QUERY_CALLBACK: return func(a, m.callback);
    case KI_QUERY_VERSION: return answer(a, data_nat32(m.version));
    case KI_QUERY_BUILD_MACHINE: return m.build_machine ? answer(a, data_string(m.build_machine)) : 0;
    case KI_QUERY_BUILD_TIME: return answer(a, data_nat32(m.build_time));
    case KI_QUERY_MULTITHREADED: return answer(a, data_bool(m.multithreaded));
    case KI_QUERY_PROGRESS_SET: return func(a, m.progress_set);
    case KI_QUERY_PROGRESS_GET: return func(a, m.progress_get);
    case KI_QUERY_PROCESS_NAME: return func(a, m.process_name);
    case KI_QUERY_PRE_TERMINATE: return func(a, m.pre_terminate);
    // An unknown query succeeds with the null type, exactly like a known one the module lacks.
    default: return 0;
  }
}

}  // namespace ki

#endif /* KI_MODULE_HPP */
