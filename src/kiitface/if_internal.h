// Inside the interfaces module: the module record, shared by every thread.
#ifndef KI_IF_INTERNAL_H
#define KI_IF_INTERNAL_H

#include <atomic>

#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"

// Read and written by every thread without a lock: each word is atomic.
struct IfRecord {
  std::atomic<KtShader *> active{nullptr};
  std::atomic<KtStatus> global_status{0};
  KtNat32 property = 0;  // the code of the primitive property "kiitface:interface:331"
  ki::StubRegistry stubs;
};

IfRecord *ks_if_record(void);
void ks_if_set_record(IfRecord *record);

// The built-in shaders' descriptors in their start-up order: how many there are, and
// the place of one of them, counted from 1 (the dictionary of standard arguments), or
// 0 when it is not among them.
KtNat32 ks_if_descriptor_count(void);
KtNat32 ks_if_descriptor_place(KtStatus (*descriptor)(void));

#endif  // KI_IF_INTERNAL_H
