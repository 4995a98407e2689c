/*
 * vm_internal.h - what the parts of the bytecode machine share: the module context
 * and its areas, the stub table, programs and their decoded instruction records,
 * call frames, and the table of opcodes that the decoder and the engine read. Not
 * part of the call interface.
 */
#ifndef KI_VM_INTERNAL_H
#define KI_VM_INTERNAL_H

#include <cstdint>
#include <mutex>

#include "ki_freelist.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kivm.h"

namespace vm {

constexpr KtNat32 kModule = KI_MODULE_VIRTUAL_MACHINE;
constexpr KtStatus kRefused = KI_STATUS_ERROR | KI_COND_VM;      // 0x40000022
constexpr KtStatus kFuncArgument = 0x40000100u;                  // a KtFunc argument of a run
constexpr KtStatus kBadArg = KI_STATUS_BAD_ARG;                  // 0x20000012
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;              // 0x20000006
constexpr KtStatus kGrowFailed = KI_COND_NO_MEMORY;              // 6: the stub table could not grow
constexpr KtStatus kNotFound = KI_STATUS_FAIL;                   // 2

constexpr KtNat32 kNativeArgs = 512;               // records of the native argument array
constexpr KtNat32 kStackBytes = 512u * 1024u;      // machine stack: arguments and locals
constexpr KtNat32 kHeapBytes = 1024u * 1024u;      // local heap
constexpr KtNat32 kOperandSlots = 64u * 1024u;     // operand stacks of the frames (8 bytes a slot)
constexpr KtNat32 kStubsInitial = 3000;            // stub table: first capacity and step
constexpr KtNat32 kStubsStep = 1000;
constexpr KtNat32 kOpcodes = 589;                  // opcodes 0 to 588
constexpr KtNat32 kGlobalsTable = 52;              // ldshadglob indexes 0 to 51
// Taken jumps between two interrupt checks of a run: a check (a call-back look-up and
// the driver's answer, some hundred nanoseconds) next to at least as many instructions.
constexpr KtInt32 kPollJumps = 1 << 16;

}  // namespace vm

/* ---- run-time values ------------------------------------------------------------------------- */

// One slot of an operand stack. A 32-bit value is held in the first 4 bytes with the
// others zero; a double, a pointer or a function pointer fills all 8.
union VmSlot {
  KtInt32 i;
  KtNat32 u;
  KtFloat r;
  KtDouble d;
  void *p;
  std::uint64_t bits;
};
static_assert(sizeof(VmSlot) == 8, "a slot is 8 bytes");

// The operands of a decoded instruction, already widened.
struct VmPair {
  KtInt32 a;
  KtInt32 b;
};
union VmOperands {
  VmPair w;             // operands 1 and 2
  KtFloat r;            // a real operand narrowed to a float
  KtDouble d;           // a double operand (operands 1 and 2 together)
  const KtInt32 *cases; // switch: {C, the C values}, the program's
};

// A decoded instruction: its opcode, its operands and the engine's code for it.
struct VmRecord {
  KtNat32 opcode;
  KtNat32 spare;
  VmOperands op;
  const void *handler;
};

// A function of a program: R records (then one that stops a run that passes the
// end), its operand stack depth D. A declared but undefined function has no records.
struct VmFunction {
  KtNat32 count;
  KtNat32 depth;
  VmRecord *records;
};

struct VmBlock {
  KtNat32 size;
  KtNat8 *bytes;
};

struct _KtByteCodeProgram {
  KtNat8 loaded;
  VmFunction *functions;
  KtByteCodeVariable *uniforms;
  VmBlock *blocks;
  KtVMStub *imports;
  KtNat32 function_count;
  KtNat32 uniform_count;
  KtNat32 block_count;
  KtNat32 import_count;
  char **function_names;    // null without a names section; an entry may be null
  KtNat32 *return_types;    // null without a return-types section
  KtNat32 *frame_sizes;     // null without a frame-sizes section: nothing can run
  KtByteCodeVariable globals;  // "$shader_globals"
  KtByteCodeVariable vertex;   // "$vertex"
};

/* ---- the stub table ------------------------------------------------------------------------- */

struct VmStubEntry {
  char *name;  // the table's own copy
  KtVMStub function;
  size_t length;
};

// Made by the module's master context; every thread's copy uses it by reference.
struct VmStubTable {
  std::mutex lock;
  VmStubEntry *entries = nullptr;
  KtNat32 capacity = 0;
  KtNat32 count = 0;
};

/* ---- frames and the context ---------------------------------------------------------------- */

struct VmFrame {
  VmFrame *caller;
  KtInt32 counter[3];
  const VmRecord *ip;   // the next record, while the frame is not running
  VmSlot *sp;           // its operand stack's first free slot, the same
  KtNat32 capacity;     // D
  VmSlot *stack;        // the operand stack (capacity slots)
  KtNat8 *base;         // its area of the machine stack: arguments, then locals
  KtNat8 *end;
  KtNat8 *argument;     // where the next argument of a prepared call goes
  KtNat32 arguments;
  KtNat8 *heap_mark;    // the local heap's top when the frame was made
  KtNat8 *heap_top;
  const VmRecord *code;
  KtInt32 function;
  KtBoolean outermost;
};

// One run of ks_vm_bytecode_execute on a thread, kept on the native stack while it
// lasts; runs nest when a stub runs bytecode.
struct VmRun {
  KtByteCodeProgram *program;
  VmRun *outer;
};

// The module context: one per thread. The master's areas are its own, and so are a
// worker copy's; the stub table is the master's.
struct VmContext {
  KtBoolean running;
  _data *native;          // kNativeArgs records
  KtNat32 native_count;
  KtNat8 *stack_base, *stack_top, *stack_end;
  KtNat8 *heap_base, *heap_top, *heap_end;
  VmSlot *operand_base, *operand_top, *operand_end;
  VmFrame *current;
  VmFrame *prepared;
  KtFreeList frames;
  VmStubTable *stubs;
  KtNat32 cursor;         // of the stub-name iteration
  KtByteCodeProgram *program;
  VmRun *runs;            // the innermost run on this thread
  bool master;
};

/* ---- the opcode table (vm_decode.cpp) ------------------------------------------------------- */

// Handlers of the engine: one label each; several opcodes share one.
#define VM_HANDLERS(X)                                                                              \
  X(nop) X(end) X(div_zero) X(div_neg) X(rem_neg)                                                   \
  X(jmp) X(jmp_im)                                                                                  \
  X(jmptr_i) X(jmptr_r) X(jmptr_d) X(jmptr_p) X(jmpf_i) X(jmpf_r) X(jmpf_d) X(jmpf_p)              \
  X(jmpeq_i) X(jmpeq_r) X(jmpeq_d) X(jmpeq_p) X(jmpneq_i) X(jmpneq_r) X(jmpneq_d) X(jmpneq_p)      \
  X(jmpge_i) X(jmpge_r) X(jmpge_d) X(jmpge_u) X(jmpge_p)                                            \
  X(jmpgt_i) X(jmpgt_r) X(jmpgt_d) X(jmpgt_u) X(jmpgt_p)                                            \
  X(jmple_i) X(jmple_r) X(jmple_d) X(jmple_u) X(jmple_p)                                            \
  X(jmpls_i) X(jmpls_r) X(jmpls_d) X(jmpls_u) X(jmpls_p)                                            \
  X(ldcnt) X(ldcnts) X(stcnts) X(loop) X(loopv0) X(loopv1) X(loopv2) X(loopi0) X(loopi1) X(loopi2) \
  X(ret) X(halt) X(dup) X(swap) X(pop) X(pop_n)                                                     \
  X(ldc_i) X(ldc_r) X(ldc_d) X(ldc_p)                                                               \
  X(ldi_i1) X(ldi_u1) X(ldi_i2) X(ldi_u2) X(ldi_4) X(ldi_8)                                         \
  X(ldio_i1) X(ldio_u1) X(ldio_i2) X(ldio_u2) X(ldio_4) X(ldio_8)                                   \
  X(ldis_i1) X(ldis_u1) X(ldis_i2) X(ldis_u2) X(ldis_4) X(ldis_8)                                   \
  X(ldiso_i1) X(ldiso_u1) X(ldiso_i2) X(ldiso_u2) X(ldiso_4) X(ldiso_8)                             \
  X(stind_1) X(stind_2) X(stind_4) X(stind_8) X(stindr_1) X(stindr_2) X(stindr_4) X(stindr_8)       \
  X(stini_1) X(stini_2) X(stini_4) X(stini_8) X(stinp_1) X(stinp_2) X(stinp_4) X(stinp_8)           \
  X(stvind_1) X(stvind_2) X(stvind_4) X(stvind_r) X(stvind_d)                                       \
  X(stvini_1) X(stvini_2) X(stvini_4) X(stvini_r) X(stvini_d)                                       \
  X(stvinp_1) X(stvinp_2) X(stvinp_4) X(stvinp_r) X(stvinp_d)                                       \
  X(add_ii) X(add_ri) X(add_di) X(add_i) X(add_r) X(add_d)                                          \
  X(sub_ii) X(sub_ri) X(sub_di) X(sub_i) X(sub_r) X(sub_d)                                          \
  X(mul_ii) X(mul_ri) X(mul_di) X(mul_i) X(mul_r) X(mul_d)                                          \
  X(div_ii) X(div_ri) X(div_di) X(div_i) X(div_r) X(div_u) X(div_d) X(div_ui)                       \
  X(rem_ii) X(rem_ri) X(rem_di) X(rem_ui) X(rem_i) X(rem_u) X(rem_r) X(rem_d)                       \
  X(neg) X(neg_r) X(neg_d)                                                                          \
  X(band) X(band_i) X(bor) X(bor_i) X(bxor) X(bxor_i) X(comp) X(not_i) X(not_r) X(not_p) X(not_d)        \
  X(shl) X(shr) X(ashr) X(shl_i) X(shr_i) X(ashr_i)                                                 \
  X(ceq_i) X(ceq_r) X(ceq_d) X(ceq_p) X(cneq_i) X(cneq_r) X(cneq_d) X(cneq_p)                       \
  X(cgt_i) X(cgt_r) X(cgt_d) X(cgt_u) X(cgt_p) X(clt_i) X(clt_r) X(clt_d) X(clt_u) X(clt_p)         \
  X(cge_i) X(cge_r) X(cge_d) X(cge_u) X(cge_p) X(cle_i) X(cle_r) X(cle_d) X(cle_u) X(cle_p)         \
  X(ceqs_i) X(ceqs_r) X(ceqs_d) X(ceqs_p) X(cneqs_i) X(cneqs_r) X(cneqs_d) X(cneqs_p)               \
  X(cgts_i) X(cgts_r) X(cgts_d) X(cgts_u) X(cgts_p) X(clts_i) X(clts_r) X(clts_d) X(clts_u)         \
  X(clts_p) X(cges_i) X(cges_r) X(cges_d) X(cges_u) X(cges_p) X(cles_i) X(cles_r) X(cles_d)         \
  X(cles_u) X(cles_p)                                                                               \
  X(alloc_i) X(alloc) X(free)                                                                       \
  X(memset_i1) X(memset_vi1) X(memset_t1) X(memcpy) X(memcpy_i4) X(memmove) X(memmove_i4)           \
  X(sin) X(cos) X(tan) X(pow) X(exp) X(rand) X(floor) X(ceil) X(round) X(abs) X(asin) X(acos)       \
  X(atan) X(atan2) X(sinh) X(cosh) X(tanh) X(log) X(log10) X(sqrt)                                  \
  X(sin_d) X(cos_d) X(tan_d) X(pow_d) X(exp_d) X(floor_d) X(ceil_d) X(round_d) X(abs_d) X(asin_d)   \
  X(acos_d) X(atan_d) X(atan2_d) X(sinh_d) X(cosh_d) X(tanh_d) X(log_d) X(log10_d) X(sqrt_d)        \
  X(toreal_i) X(toreal_u) X(toreal_d) X(todouble_i) X(todouble_u) X(todouble_r)                     \
  X(toint_r) X(toint_f) X(toint_c) X(toint_s) X(toint_rd) X(toint_fd) X(toint_cd) X(toint_sd)       \
  X(touint_r) X(touint_f) X(touint_c) X(touint_s) X(touint_rd) X(touint_fd) X(touint_cd)            \
  X(touint_sd) X(toptr_i)                                                                           \
  X(ldlocal) X(localloc) X(ldstr) X(preplocall) X(preplocall_s) X(locall)                           \
  X(pusharg_1) X(pusharg_2) X(pusharg_4) X(pusharg_r) X(pusharg_d) X(pusharg_s)                     \
  X(pusharg_s1) X(pusharg_s2) X(pusharg_s4) X(pusharg_sr) X(pusharg_s8) X(pusharg_ss)               \
  X(ncall) X(prep_ncall) X(narg_u8) X(narg_i16) X(narg_u16) X(narg_i32) X(narg_u32) X(narg_r)       \
  X(narg_d) X(snarg_u8) X(snarg_i16) X(snarg_u16) X(snarg_i32) X(snarg_u32) X(snarg_r) X(snarg_d)   \
  X(snarg_p) X(snarg_f) X(ldntv)                                                                    \
  X(switch) X(ixa) X(add_p2i) X(add_i2p) X(sub_pint) X(sub_p) X(add_pi) X(sub_pi)                   \
  X(ldargs) X(ldshadglob) X(push0) X(ldvert) X(inc_i) X(inc_r) X(inc_d) X(dec_i) X(dec_r) X(dec_d)  \
  X(add_p4) X(add_p8) X(sub_p4) X(sub_p8) X(zero_t) X(copy3) X(ixa_4i) X(ixa_8i) X(ixa_s4)         \
  X(ixa_s8)                                                                                         \
  X(scale_si) X(scale_su) X(scale_sr) X(scale_sd) X(scale_ii) X(scale_iu) X(scale_ir) X(scale_id)   \
  X(rscale_i) X(rscale_u) X(rscale_r) X(rscale_d) X(scale_sd_pop) X(scale_ir_pop) X(scale_id_pop)   \
  X(vect_add) X(vect_sub) X(lduniform) X(lduniform_v) X(ldself)

enum VmHandler : std::uint16_t {
#define VM_HANDLER_ENUM(name) kH_##name,
  VM_HANDLERS(VM_HANDLER_ENUM)
#undef VM_HANDLER_ENUM
  kHandlerCount
};

// Encoded operand formats.
enum VmFormat : std::uint8_t {
  kFNone,    // 2 bytes
  kFI8,      // byte 2 sign-extended: operand 1
  kFN8,      // byte 2 zero-extended
  kFI16,     // bytes 2-3 sign-extended
  kFN16,     // bytes 2-3 zero-extended
  kFI32,     // bytes 2-5
  kFDouble,  // bytes 2-9, a double: operands 1 and 2 together
  kFFloat,   // bytes 2-9, a double narrowed to a float: operand 1
  kFExpI,    // bytes 2-3, n: the int 2^n
  kFExpR,    // the float 2^n
  kFExpR1,   // the float 2^n - 1
  kFExpD,    // the double 2^n
  kFExpD1,   // the double 2^n - 1
  kFN16I32,  // bytes 2-3 zero-extended: operand 1; bytes 4-7: operand 2
  kFI32I32,  // bytes 2-5: operand 1; bytes 6-9: operand 2
  kFI32N16,  // bytes 2-5: operand 1; bytes 6-7 zero-extended: operand 2
  kFTable,   // bytes 2-5: C; then C int32 values
  kFDebug,   // byte 2: operand 1; bytes 3-5: 24-bit length L, operand 2; L payload bytes
  kFMeta,    // byte 2: kind; bytes 3-5: 24-bit length (see the decoder)
  kFI16B,    // as kFI16, into operand 2 (operand 1 is implied)
  kFI32B,    // as kFI32, into operand 2
  kFOne,     // no bytes; operand: the float 1.0
  kFOneD,    // no bytes; operand: the double 1.0
};

// What the loader checks of an operand once every section is read.
enum VmCheck : std::uint8_t {
  kCNone,
  kCJumpA,     // a jump by operand 1 records
  kCJumpB,     // a jump by operand 2 records
  kCJumpTo,    // a jump to record operand 1
  kCSwitch,    // the case table's offsets
  kCImport,    // operand 1 names an import
  kCBlock,     // operand 1 names a data block
  kCUniform,   // operand 1 names a uniform
  kCFunction,  // operand 2 names a function
  kCNative,    // operand 1 names a native argument record
};

struct VmOpInfo {
  VmHandler handler;
  VmFormat format;
  VmCheck check;
  KtInt32 implied;  // operand 1 the opcode implies (with kFNone, kFI16B, kFI32B)
};

// The description of an opcode below vm::kOpcodes.
const VmOpInfo &ks_vm_op_info(KtNat32 opcode);

/* ---- the engine (vm_engine.cpp) --------------------------------------------------------------- */

// The engine's code of every handler, by VmHandler.
const void *const *ks_vm_handler_code(void);
// The byte offset in the shader globals of ldshadglob's index (0 above 51).
KtNat32 ks_vm_shader_globals_get_offset(KtNat32 index);
KtStatus ks_vm_bytecode_execute(KtByteCodeProgram *program, KtNat32 function, _data *args, KtNat32 count,
                                _data *result);

/* ---- decoding (vm_decode.cpp) ------------------------------------------------------------------ */

// Decodes the body of function `f` that lies at [body, body + length) of the block:
// its records, and the switch case tables they own. False for a body that cannot be
// decoded (the function is then left empty).
bool vm_bytecode_create_instr(const KtNat8 *body, KtNat32 length, VmFunction *f);
// Releases a function's records and their case tables.
void ks_vm_function_release(VmFunction *f);
// Checks the static operands of every record of a loaded program: imports, data
// blocks, uniforms, functions, native argument records and jump targets.
bool ks_vm_verify_program(const KtByteCodeProgram *program);

/* ---- context and stubs (vm_module.cpp, vm_stubs.cpp) ------------------------------------------ */

// The calling thread's context; null while the module is down.
VmContext *ks_vm_context(void);
// The kernel's context call-backs: a thread's copy (areas of its own, the master's
// stub table), its deletion, its update (nothing).
KtStatus ks_vm_contx_copy(void *master, void **entry);
KtStatus ks_vm_contx_delete(void *context);
KtStatus ks_vm_contx_update(void *context);
// Makes and releases a context's own areas (native arguments, machine stack, local
// heap, operand area, frame free list).
KtStatus ks_vm_areas_create(VmContext *c);
void ks_vm_areas_release(VmContext *c);
KtStatus ks_vm_exports_table_initialise(VmContext *c);
KtStatus ks_vm_exports_table_release(VmContext *c);
// The stub of a name of `length` bytes (not terminated), or null.
KtVMStub ks_vm_exports_find(VmContext *c, const char *name, size_t length);
KtStatus ks_vm_default_stubs_register(void);
// The table's capacity (for the tests of its growth).
KtNat32 ks_vm_stub_capacity(void);
KtNat32 ks_vm_stub_count(void);

// The release rule of owned variable data.
void ks_vm_variable_release_owned(KtByteCodeVariable *v);

#endif /* KI_VM_INTERNAL_H */
