// The execution engine: runs one function of a loaded program on the calling thread.
//
// The caller's typed arguments are laid out in a fresh frame on the machine stack;
// then the decoded records are followed by computed goto, each record holding the
// address of its handler, with the current record, the operand stack pointer and its
// bounds in registers. Frames come from the context's free list; operand stacks,
// arguments and locals, and local heap blocks from its bump areas, put back when a
// function returns. Nothing is looked up or allocated per instruction.
//
// A program that loops sees the render's interrupt: every vm::kPollJumps taken jumps
// the run asks the current image driver's interrupt check, and a yes ends it with
// 0x40, which also goes into the system status word as other modules' checks put it.
// Only jumps count, so straight-line code pays nothing, and every loop, even a jump
// to itself, passes through one.
//
// Every guard stops the run with 0x40000022 and brings the machine back to where the
// run began: an operand stack used past its depth (either end), the machine stack,
// the local heap or the native argument records exhausted, an integer division by
// zero or of INT_MIN by -1, a call with nothing prepared, a run past the end of a
// function. Indexes that are fixed in the code (imports, data blocks, uniforms,
// functions, native records, jump targets) were checked when the program loaded.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#include "ki_numeric.h"
#include "kishader.h"
#include "vm_internal.h"

namespace {

constexpr KtNat32 kDriverCheckInterrupt = 0x1A001Au;  // the current image driver's

/* ---- ldshadglob: the globals by name ---------------------------------------------------------- */

#define VM_GLOBAL(name) static_cast<KtNat32>(offsetof(KtShaderGlobals, name))
// An entry's position is the index that ks_vm_shader_globals_get_offset takes, so moving a name
// changes which global an index answers. Entries past the last name would hold 0, the same answer
// an index out of range gets.
constexpr KtNat32 kGlobalOffsets[vm::kGlobalsTable] = {
    VM_GLOBAL(Ci),          VM_GLOBAL(Co),          VM_GLOBAL(Cb),          VM_GLOBAL(Ti),
    VM_GLOBAL(To),          VM_GLOBAL(Pw),          VM_GLOBAL(P),           VM_GLOBAL(E),
    VM_GLOBAL(Ng),          VM_GLOBAL(N),           VM_GLOBAL(I),           VM_GLOBAL(s),
    VM_GLOBAL(t),           VM_GLOBAL(dPds),        VM_GLOBAL(dPdt),        VM_GLOBAL(xi),
    VM_GLOBAL(yi),          VM_GLOBAL(xp),          VM_GLOBAL(yp),          VM_GLOBAL(unitI),
    VM_GLOBAL(modI),        VM_GLOBAL(reverse),     VM_GLOBAL(alpha),       VM_GLOBAL(u),
    VM_GLOBAL(v),           VM_GLOBAL(dPdu),        VM_GLOBAL(dPdv),        VM_GLOBAL(du),
    VM_GLOBAL(dv),          VM_GLOBAL(ds),          VM_GLOBAL(dt),          VM_GLOBAL(phong_power),
    VM_GLOBAL(specular_power), VM_GLOBAL(kgauss),   VM_GLOBAL(kmean),       VM_GLOBAL(kabs),
    VM_GLOBAL(kmin),        VM_GLOBAL(kmax),        VM_GLOBAL(xf),          VM_GLOBAL(yf),
    VM_GLOBAL(Fwidth),      VM_GLOBAL(Fheight),     VM_GLOBAL(Bi),          VM_GLOBAL(Bo),
    VM_GLOBAL(xs),          VM_GLOBAL(ys),          VM_GLOBAL(inside_solid), VM_GLOBAL(inside_shadow),
    VM_GLOBAL(glob_kt),     VM_GLOBAL(sample_type), VM_GLOBAL(unnamed_word), VM_GLOBAL(Pm),
};
#undef VM_GLOBAL

/* ---- values ------------------------------------------------------------------------------------ */

template <typename T> inline T load(const void *p) {
  // Copying bytes lets a value be read at any address, aligned or not, and whatever type it was
  // stored as. Bytecode pointers and packed arguments give no alignment promise.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T> inline void store(void *p, T v) { std::memcpy(p, &v, sizeof v); }

// An address moved by a byte count (bytecode computes addresses freely).
inline void *at(const void *p, std::int64_t bytes) {
  // Unsigned arithmetic wraps, so a negative count works too: -4 is added as 2^64 - 4 and lands
  // four bytes lower.
  return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(bytes));
}

// The 32-bit setters write the whole slot and leave its upper half zero, so -1 is held as
// 0x00000000FFFFFFFF. The pointer comparisons look at all the bits and would otherwise see
// leftovers of an earlier value. A signed number that is to become a pointer needs toptr_i, which
// extends the sign.
inline void set_i(VmSlot &s, KtInt32 v) { s.bits = static_cast<KtNat32>(v); }
inline void set_u(VmSlot &s, KtNat32 v) { s.bits = v; }
inline void set_r(VmSlot &s, KtFloat v) { s.bits = std::bit_cast<KtNat32>(v); }
inline void set_d(VmSlot &s, KtDouble v) { s.d = v; }
inline void set_p(VmSlot &s, const void *v) { s.p = const_cast<void *>(v); }
inline void set_b(VmSlot &s, bool v) { s.bits = v ? 1u : 0u; }

// Going through unsigned makes overflow wrap instead of being undefined: INT32_MAX plus 1 gives
// INT32_MIN. sub32 and mul32 do the same.
inline KtInt32 add32(KtInt32 a, KtInt32 b) { return static_cast<KtInt32>(static_cast<KtNat32>(a) + static_cast<KtNat32>(b)); }
inline KtInt32 sub32(KtInt32 a, KtInt32 b) { return static_cast<KtInt32>(static_cast<KtNat32>(a) - static_cast<KtNat32>(b)); }
inline KtInt32 mul32(KtInt32 a, KtInt32 b) { return static_cast<KtInt32>(static_cast<KtNat32>(a) * static_cast<KtNat32>(b)); }

// Equal within the tolerances of the float and double comparisons.
inline bool near_r(KtFloat a, KtFloat b) {
  // The tolerance grows with the operands but has a floor from the 1: 0 and 0.000005 are equal,
  // and so are 1000 and 1000.01, whose difference of 0.01 is under 2001.01 * 1e-5. A NaN is equal
  // to nothing, and an infinity is not equal even to itself, since their difference is NaN. The
  // ordering comparisons do not use the tolerance, so two values can be both equal and less.
  const double s = a, t = b;
  return std::fabs(s - t) < (std::fabs(s) + 1 + std::fabs(t)) * 1e-5;
}
// The double form is ten times tighter: 0 and 0.0000015 differ here, while near_r takes them as
// equal.
inline bool near_d(KtDouble s, KtDouble t) { return std::fabs(s - t) < (1 + std::fabs(s) + std::fabs(t)) * 1e-6; }

// Conversions as the processor makes them: truncation, and the integer indefinite
// value for what no int holds; to a nat through 64 bits, keeping the low word.
inline KtInt32 to_int(KtFloat x) { return _mm_cvttss_si32(_mm_set_ss(x)); }
inline KtInt32 to_int(KtDouble x) { return _mm_cvttsd_si32(_mm_set_sd(x)); }
// -1.0 becomes 0xFFFFFFFF and 4294967296.0 becomes 0, since only the low 32 bits of the 64-bit
// result are kept. NaN also ends as 0, because the 64-bit indefinite value has an empty low word.
inline KtNat32 to_nat(KtFloat x) { return static_cast<KtNat32>(_mm_cvttss_si64(_mm_set_ss(x))); }
inline KtNat32 to_nat(KtDouble x) { return static_cast<KtNat32>(_mm_cvttsd_si64(_mm_set_sd(x))); }
template <typename R> inline KtNat32 to_nat_rounded(R x) {
  // The fraction is measured from the truncated value, so 2.5 gives 3. For a negative input the
  // fraction is negative and adds nothing: -2.7 gives the low word of -2.
  const R whole = std::trunc(x);
  return to_nat(whole) + (x - whole >= R(0.5) ? 1u : 0u);
}

inline void scale3(void *p, KtFloat k) {
  KtFloat v[3];
  std::memcpy(v, p, sizeof v);
  for (KtFloat &e : v) e *= k;
  std::memcpy(p, v, sizeof v);
}
inline void scale3(void *p, KtDouble k) {
  KtFloat v[3];
  std::memcpy(v, p, sizeof v);
  // The product is formed in double and narrowed once, so a factor that no float holds exactly is
  // not rounded before the multiplication.
  for (KtFloat &e : v) e = static_cast<KtFloat>(e * k);
  std::memcpy(p, v, sizeof v);
}
inline void add3(void *p, const void *q, KtFloat sign) {
  // Both vectors are read before anything is written, so p and q may be the same or overlap. The
  // sign only selects adding or subtracting; its size plays no part.
  KtFloat a[3], b[3];
  std::memcpy(a, p, sizeof a);
  std::memcpy(b, q, sizeof b);
  for (int k = 0; k < 3; ++k) a[k] = sign > 0 ? a[k] + b[k] : a[k] - b[k];
  std::memcpy(p, a, sizeof a);
}

inline void fill(void *p, KtInt32 byte, KtNat32 n) {
  // With a zero count the address is not touched, so it may be null; memset does not allow that
  // even for no bytes.
  if (n) std::memset(p, byte & 0xFF, n);
}
inline void move(void *to, const void *from, KtNat32 n) {
  // memmove allows the ranges to overlap. The memcpy handlers come through here as well, so
  // overlap is defined for them too.
  if (n) std::memmove(to, from, n);
}

// One bit for each type number whose value is an array. The same numbers stand in
// vm_one_param_push in the group that passes the elements' address; the two lists have to agree,
// or a uniform and an argument of one type would be reached differently.
constexpr std::uint64_t kArrayTypes = 1ull << 23 | 1ull << 24 | 1ull << 25 | 1ull << 26 | 1ull << 27 | 1ull << 30 |
                                      1ull << 32 | 1ull << 37 | 1ull << 38 | 1ull << 41 | 1ull << 47;
// The range test comes first because shifting a 64-bit word by 64 or more is undefined.
inline bool is_array(KtType t) { return t < 64 && (kArrayTypes >> t & 1u); }

inline void narg(_data &n, KtType type, std::uint64_t word) {
  n.type = type;
  // All eight bytes are written, so a narrower value sits in the low bytes with zeros above it and
  // nothing remains of the record's previous argument.
  std::memcpy(n.value.bytes, &word, sizeof word);
}

/* ---- frames --------------------------------------------------------------------------------------- */

// A frame for function `index` of the program: its operand stack from the operand
// area, its area of the machine stack starting (empty) at the stack top. Null with
// the status when neither the free list nor the operand area has room.
VmFrame *frame_make(VmContext *c, const KtByteCodeProgram *p, KtNat32 index, KtStatus *why) {
  const VmFunction &fn = p->functions[index];
  // Room is tested before a record is taken from the free list, so this refusal leaves nothing to
  // give back.
  if (static_cast<size_t>(c->operand_end - c->operand_top) < fn.depth) {
    *why = vm::kRefused;
    return nullptr;
  }
  auto *f = static_cast<VmFrame *>(KiFreeListAllocate(c->frames));
  if (!f) {
    *why = vm::kNoMemory;
    return nullptr;
  }
  // The caller is whatever frame is current when the frame is made. For a local call that is the
  // frame doing the preparing, which ret later goes back to.
  f->caller = c->current;
  f->counter[0] = f->counter[1] = f->counter[2] = 0;
  f->ip = nullptr;
  f->capacity = fn.depth;
  f->stack = f->sp = c->operand_top;
  c->operand_top += fn.depth;
  // All three start at the stack top, which makes the area empty. Whoever asked for the frame sets
  // its end and moves the context's stack top; this function does not.
  f->base = f->end = f->argument = c->stack_top;
  f->arguments = 0;
  // heap_mark stays put: locals are addressed from it, and ret sets the context's heap top back to
  // it.
  f->heap_mark = f->heap_top = c->heap_top;
  f->code = fn.records;
  f->function = static_cast<KtInt32>(index);
  // ks_vm_bytecode_execute sets this on the frame it starts with, which tells ret to leave the
  // engine instead of resuming a caller.
  f->outermost = 0;
  return f;
}

// Only the record goes back to the free list. The operand, stack and heap areas are put back
// separately, by ret or at the end of ks_vm_bytecode_execute.
inline void frame_release(VmContext *c, VmFrame *f) { KiFreeListDeallocate(c->frames, f); }

// Releases the frames from `f` through its callers up to and with `outer`.
void unwind(VmContext *c, VmFrame *f, VmFrame *outer) {
  for (;;) {
    // Both the caller and the end test are taken before the release, since the record must not be
    // read afterwards.
    VmFrame *caller = f->caller;
    const bool last = f == outer;
    frame_release(c, f);
    if (last || !caller) return;
    f = caller;
  }
}

// Drops a preparation that was not called.
inline void discard_prepared(VmContext *c) {
  // At most one preparation is pending at a time, so preparing again replaces the earlier one.
  // Only its record is freed here; the stack and operand space it took comes back when the
  // preparing function returns or the run ends.
  if (c->prepared) {
    frame_release(c, c->prepared);
    c->prepared = nullptr;
  }
}

// Prepares a call of function `index` with a frame area of `size` bytes.
KtStatus prepare(VmContext *c, const KtByteCodeProgram *p, KtNat32 index, std::uint64_t size) {
  // The size is compared with the room left before any pointer is formed from it, so an oversized
  // frame cannot produce an address past the stack's end.
  if (static_cast<std::uint64_t>(c->stack_end - c->stack_top) < size) return vm::kRefused;
  KtStatus why = 0;
  VmFrame *f = frame_make(c, p, index, &why);
  if (!f) return why;
  f->end = f->base + size;
  // The stack top moves only once the frame exists, so a failed frame_make leaves the context as
  // it was. Whatever is prepared or run next starts above this area.
  c->stack_top = f->end;
  c->prepared = f;
  return 0;
}

/* ---- the dispatch loop ------------------------------------------------------------------------ */

// Whether the render the program runs for is to stop. The check is fetched each time:
// the current driver may change between two runs.
bool interrupted() {
  auto check = ki::callback<KtStatus (*)(void)>(kDriverCheckInterrupt);
  // Without a check to ask, the run is treated as not interrupted.
  if (!check || check() == 0) return false;
  KsSystemStatusOr(KI_STATUS_INTERRUPTED);
  return true;
}

// Runs from `outer`, the current frame, until it returns (the frame is kept in
// *finished for its value), a halt, or a guard. With `code` set, answers the
// handlers' code instead.
KtStatus engine(VmContext *c, VmFrame *outer, VmFrame **finished, const void *const **code) {
  // Label addresses can be taken only inside the function that holds the labels, so the table
  // lives here. VM_HANDLERS gives the order, which makes a handler's position in that list its
  // index.
  static const void *const kCode[kHandlerCount] = {
#define VM_LABEL(name) &&h_##name,
      VM_HANDLERS(VM_LABEL)
#undef VM_LABEL
  };
  // This exit has to stay ahead of every use of c, outer and finished: ks_vm_handler_code passes
  // null for all three.
  if (code) {
    *code = kCode;
    return 0;
  }

  KtByteCodeProgram *const prog = c->program;
  // From here on f, ip, sp and the two limits are the live state, and the copies in the frame are
  // stale. They are written back where control leaves this frame: locall, ncall and the outermost
  // ret.
  VmFrame *f = outer;
  const VmRecord *ip = f->code;
  VmSlot *sp = f->stack;
  VmSlot *sbase = f->stack;
  VmSlot *slimit = f->stack + f->capacity;
  KtStatus status = 0;
  // The count belongs to one engine run and carries on across local calls, so jumps in called
  // functions use up the same allowance.
  KtInt32 jumps_left = vm::kPollJumps;
  *finished = nullptr;

#define DISPATCH() goto *ip->handler
#define NEXT() \
  do {         \
    ++ip;      \
    DISPATCH(); \
  } while (0)
// ip must already be at the jump's target when this runs, because poll resumes at ip.
#define TAKEN()                                            \
  do {                                                     \
    if (__builtin_expect(--jumps_left == 0, 0)) goto poll; \
    DISPATCH();                                            \
  } while (0)
// Offsets count records from the jump's own record: 0 jumps to itself and 1 is the same as going
// on.
#define JUMP(offset)  \
  do {                \
    ip += (offset);   \
    TAKEN();          \
  } while (0)
#define A (ip->op.w.a)
#define B (ip->op.w.b)
#define AR (ip->op.r)
#define AD (ip->op.d)
// The top three operands, worked out from sp at each use. A handler therefore has to finish with
// them before it moves sp, or the names mean other slots.
#define T (sp[-1])
#define S (sp[-2])
#define U (sp[-3])
// Has to come before operands are read, and before anything that a refused run should not have
// done. It jumps out of the handler, so no cleanup of the handler's own would run.
#define NEED(n) \
  if (__builtin_expect(sp < sbase + (n), 0)) goto fault
#define ROOM(n) \
  if (__builtin_expect(sp + (n) > slimit, 0)) goto fault
#define OP(name) h_##name:
// The room test comes before the value is evaluated, so alloc_i on a full operand stack stops
// without allocating. The macro ends in NEXT, so nothing written after it in a handler runs.
#define PUSH(setter, value) \
  do {                      \
    ROOM(1);                \
    setter(*sp, value);     \
    ++sp;                   \
    NEXT();                 \
  } while (0)

  DISPATCH();

  OP(nop) NEXT();
  OP(end) goto fault;  // ran past the last record
  OP(div_zero) goto fault;
  // Division by the constant -1 as a negation: 7 becomes -7. INT32_MIN has no positive counterpart
  // in 32 bits, and the processor's divide would trap on it.
  OP(div_neg) {
    NEED(1);
    if (T.i == INT32_MIN) goto fault;
    set_i(T, -T.i);
    NEXT();
  }
  // A remainder by -1 is 0 for every integer, INT32_MIN included, so nothing is divided and
  // nothing can trap.
  OP(rem_neg) {
    NEED(1);
    set_i(T, 0);
    NEXT();
  }

  /* jumps */
  OP(jmp) JUMP(A);
  OP(jmp_im) {
    // Here the operand counts from the function's first record, unlike jmp, which counts from
    // itself.
    ip = f->code + A;
    TAKEN();
  }
// The operand is popped whether or not the jump is taken; v still refers to the slot just above
// the new top, which nothing has overwritten. The CMP_JUMP handlers further on differ: they leave
// both operands on the stack on either path.
#define TEST_JUMP(name, cond) \
  OP(name) {                  \
    NEED(1);                  \
    --sp;                     \
    const VmSlot &v = *sp;    \
    if (cond) JUMP(A);        \
    NEXT();                   \
  }
  // Float and double truth has a tolerance: 0.000001f counts as false here, although not_r, which
  // compares with exact zero, does not take it as zero. A NaN satisfies neither the true nor the
  // false form, so both fall through.
  TEST_JUMP(jmptr_i, v.i != 0)
  TEST_JUMP(jmptr_r, std::fabs(static_cast<double>(v.r)) >= 1e-5)
  TEST_JUMP(jmptr_d, std::fabs(v.d) >= 1e-6)
  TEST_JUMP(jmptr_p, v.bits != 0)
  TEST_JUMP(jmpf_i, v.i == 0)
  TEST_JUMP(jmpf_r, std::fabs(static_cast<double>(v.r)) < 1e-5)
  TEST_JUMP(jmpf_d, std::fabs(v.d) < 1e-6)
  TEST_JUMP(jmpf_p, v.bits == 0)
#undef TEST_JUMP
#define CMP_JUMP(name, cond) \
  OP(name) {                 \
    NEED(2);                 \
    if (cond) JUMP(A);       \
    NEXT();                  \
  }
  CMP_JUMP(jmpeq_i, S.i == T.i)
  CMP_JUMP(jmpeq_r, near_r(S.r, T.r))
  CMP_JUMP(jmpeq_d, near_d(S.d, T.d))
  CMP_JUMP(jmpeq_p, S.bits == T.bits)
  CMP_JUMP(jmpneq_i, S.i != T.i)
  CMP_JUMP(jmpneq_r, !near_r(S.r, T.r))
  CMP_JUMP(jmpneq_d, !near_d(S.d, T.d))
  CMP_JUMP(jmpneq_p, S.bits != T.bits)
  CMP_JUMP(jmpge_i, S.i >= T.i)
  CMP_JUMP(jmpge_r, S.r >= T.r)
  CMP_JUMP(jmpge_d, S.d >= T.d)
  CMP_JUMP(jmpge_u, S.u >= T.u)
  CMP_JUMP(jmpge_p, S.bits >= T.bits)
  CMP_JUMP(jmpgt_i, S.i > T.i)
  CMP_JUMP(jmpgt_r, S.r > T.r)
  CMP_JUMP(jmpgt_d, S.d > T.d)
  CMP_JUMP(jmpgt_u, S.u > T.u)
  CMP_JUMP(jmpgt_p, S.bits > T.bits)
  CMP_JUMP(jmple_i, S.i <= T.i)
  CMP_JUMP(jmple_r, S.r <= T.r)
  CMP_JUMP(jmple_d, S.d <= T.d)
  CMP_JUMP(jmple_u, S.u <= T.u)
  CMP_JUMP(jmple_p, S.bits <= T.bits)
  CMP_JUMP(jmpls_i, S.i < T.i)
  CMP_JUMP(jmpls_r, S.r < T.r)
  CMP_JUMP(jmpls_d, S.d < T.d)
  CMP_JUMP(jmpls_u, S.u < T.u)
  CMP_JUMP(jmpls_p, S.bits < T.bits)
#undef CMP_JUMP

  /* loop counters */
  OP(ldcnt) {
    // The counters belong to the frame, so a function that is called gets three of its own and
    // cannot disturb its caller's loops.
    f->counter[A] = B;
    NEXT();
  }
  OP(ldcnts) {
    NEED(1);
    // The value is copied and stays on the operand stack.
    f->counter[A] = T.i;
    NEXT();
  }
  OP(stcnts) PUSH(set_i, f->counter[A]);
  OP(loop) {
    // The jump is the way out of the loop, and falling through goes on with it. A counter of 3
    // falls through at 2 and 1 and jumps at 0; one that starts at 0 drops to -1 and jumps at once.
    KtInt32 &k = f->counter[A];
    k = sub32(k, 1);
    if (k <= 0) JUMP(B);
    NEXT();
  }
// Counts down by the step in A and leaves by B. From 10 with a step of 4 it goes on at 6 and 2 and
// jumps at -2; testing for zero alone would step over the end.
#define LOOP_DOWN(name, n)      \
  OP(name) {                    \
    KtInt32 &k = f->counter[n]; \
    k = sub32(k, A);            \
    if (k <= 0) JUMP(B);        \
    NEXT();                     \
  }
// Counts up by one towards the limit in A. From 0 with a limit of 3 it goes on at 1 and 2 and
// jumps at 3.
#define LOOP_UP(name, n)        \
  OP(name) {                    \
    KtInt32 &k = f->counter[n]; \
    k = add32(k, 1);            \
    if (k >= A) JUMP(B);        \
    NEXT();                     \
  }
  LOOP_DOWN(loopv0, 0)
  LOOP_DOWN(loopv1, 1)
  LOOP_DOWN(loopv2, 2)
  LOOP_UP(loopi0, 0)
  LOOP_UP(loopi1, 1)
  LOOP_UP(loopi2, 2)
#undef LOOP_DOWN
#undef LOOP_UP

  /* calls and returns */
  OP(ret) {
    const bool give = A != 0;
    // Dropping both tops frees at once the function's local blocks, its own frame area and
    // whatever it prepared above that.
    c->heap_top = f->heap_mark;
    c->stack_top = f->base;
    discard_prepared(c);
    // The outermost frame is handed over unreleased, because the caller of the engine still reads
    // the value from its operand stack. A is not consulted there: the top slot counts if there is
    // one.
    if (f->outermost) {
      f->sp = sp;
      *finished = f;
      return 0;
    }
    VmSlot value{};
    if (give) {
      // Checked while f is still the returning frame. After the release below, a fault would
      // unwind a record that has already been given back.
      NEED(1);
      value = T;
    }
    VmFrame *caller = f->caller;
    // The callee's operand area began where the free part began when it was prepared, so its start
    // is the new top. It is read before the record is released.
    c->operand_top = f->stack;
    frame_release(c, f);
    f = caller;
    c->current = f;
    // locall stored the record after itself, so the caller goes on just past the call.
    ip = f->ip;
    sp = f->sp;
    sbase = f->stack;
    slimit = sbase + f->capacity;
    if (give) {
      // Tested against the caller's limits, which are in force by now. A function declared to fit
      // its own depth can still find its caller's stack full.
      ROOM(1);
      *sp++ = value;
    }
    DISPATCH();
  }
  OP(halt) {
    // A halt succeeds but leaves no finished frame, so the caller's result record is not written,
    // whatever is on the operand stack.
    unwind(c, f, outer);
    return 0;
  }
  OP(preplocall) {
    discard_prepared(c);
    // A function without records is passed over with nothing prepared, so the locall that follows
    // stops the run.
    if (prog->functions[B].records) {
      const KtStatus s = prepare(c, prog, static_cast<KtNat32>(B), static_cast<KtNat32>(A));
      if (s) {
        // The status is kept by going to fail: running out of frames and running out of room are
        // reported differently, and fault would overwrite both with one code.
        status = s;
        goto fail;
      }
    }
    NEXT();
  }
  OP(preplocall_s) {
    NEED(1);
    const KtNat32 index = T.u;
    --sp;
    discard_prepared(c);
    // A function out of range or without code, or no frame sizes: nothing is prepared.
    if (index < prog->function_count && prog->frame_sizes && prog->functions[index].records) {
      // Rounds down to eight and adds eight, which gives a multiple of eight above the declared
      // size: 20 becomes 24 and 24 becomes 32. The addition is done in 64 bits, so a size near the
      // top of the 32-bit range does not wrap to a small one. ks_vm_bytecode_execute uses the same
      // rule.
      const std::uint64_t size = (prog->frame_sizes[index] & ~7u) + std::uint64_t{8};
      const KtStatus s = prepare(c, prog, index, size);
      if (s) {
        status = s;
        goto fail;
      }
    }
    NEXT();
  }
  OP(locall) {
    VmFrame *p = c->prepared;
    if (!p) goto fault;
    c->prepared = nullptr;
    // The resume point and operand top are saved before f changes. The pushed arguments are
    // already in the new frame's area, so nothing is copied here.
    f->ip = ip + 1;
    f->sp = sp;
    c->current = f = p;
    ip = f->code;
    sp = sbase = f->stack;
    slimit = sbase + f->capacity;
    DISPATCH();
  }
// Declares pf for the handler and stops the run if nothing is prepared or fewer than n bytes of
// the prepared area remain. It has to precede the write, since PUT_ARG makes no test of its own.
#define ARG(n)                                                                                \
  VmFrame *pf = c->prepared;                                                                  \
  if (!pf || static_cast<std::uint64_t>(pf->end - pf->argument) < static_cast<std::uint64_t>(n)) \
    goto fault;
// The step may be larger than the value written. No padding is inserted beyond it, so the order
// and steps of the pushes alone decide the offsets the called function must use.
#define PUT_ARG(type, value, step) \
  do {                             \
    store<type>(pf->argument, value); \
    pf->argument += (step);        \
    ++pf->arguments;               \
  } while (0)
  OP(pusharg_1) {
    ARG(1);
    PUT_ARG(KtNat8, static_cast<KtNat8>(A), 1);
    NEXT();
  }
  OP(pusharg_2) {
    ARG(2);
    PUT_ARG(KtNat16, static_cast<KtNat16>(A), 2);
    NEXT();
  }
  OP(pusharg_4) {
    ARG(4);
    PUT_ARG(KtInt32, A, 4);
    NEXT();
  }
  // A float writes four bytes but takes eight, the same as vm_get_param_size gives it, so a
  // function finds it in the same way whether it is called locally or from outside.
  OP(pusharg_r) {
    ARG(8);
    PUT_ARG(KtFloat, AR, 8);
    NEXT();
  }
  OP(pusharg_d) {
    ARG(8);
    PUT_ARG(KtDouble, AD, 8);
    NEXT();
  }
  // Copies A bytes from the address on top and leaves that address on the stack, so it can be used
  // again.
  OP(pusharg_s) {
    NEED(1);
    const KtNat32 n = static_cast<KtNat32>(A);
    ARG(n);
    move(pf->argument, T.p, n);
    pf->argument += n;
    ++pf->arguments;
    NEXT();
  }
  OP(pusharg_s1) {
    NEED(1);
    ARG(1);
    PUT_ARG(KtNat8, static_cast<KtNat8>(T.u), 1);
    --sp;
    NEXT();
  }
  OP(pusharg_s2) {
    NEED(1);
    ARG(2);
    PUT_ARG(KtNat16, static_cast<KtNat16>(T.u), 2);
    --sp;
    NEXT();
  }
  OP(pusharg_s4) {
    NEED(1);
    ARG(4);
    PUT_ARG(KtNat32, T.u, 4);
    --sp;
    NEXT();
  }
  OP(pusharg_sr) {
    NEED(1);
    ARG(8);
    PUT_ARG(KtFloat, T.r, 8);
    --sp;
    NEXT();
  }
  OP(pusharg_s8) {
    NEED(1);
    ARG(8);
    PUT_ARG(std::uint64_t, T.bits, 8);
    --sp;
    NEXT();
  }
  // The byte count is on top with the address below it. Only the count is popped, and the block
  // counts as one argument however long it is.
  OP(pusharg_ss) {
    NEED(2);
    const KtNat32 n = T.u;
    ARG(n);
    move(pf->argument, S.p, n);
    pf->argument += n;
    ++pf->arguments;
    --sp;
    NEXT();
  }
#undef ARG
#undef PUT_ARG

  /* native calls */
  OP(ncall) {
    // An import without a stub is passed over: the run goes on and no value is pushed.
    if (KtVMStub stub = prog->imports[A]) {
      // A stub cannot see the engine's registers, so the frame is brought up to date before
      // control leaves.
      f->ip = ip;
      f->sp = sp;
      _data result;
      // A stub that returns nothing leaves this type alone, and then nothing is pushed. That is
      // why it is set before the call.
      result.type = KI_TYPE_NULL;
      stub(c->native, c->native_count, &result);
      if (result.type != KI_TYPE_NULL) {
        ROOM(1);
        sp->bits = load<std::uint64_t>(result.value.bytes);
        ++sp;
      }
    }
    NEXT();
  }
  OP(prep_ncall) {
    // Clearing the count is all it takes to begin a new list. ncall does not clear it, so without
    // this the next arguments would be appended to the old ones.
    c->native_count = 0;
    NEXT();
  }
// The limit is tested before the record is picked, so a full list stops the run instead of writing
// past the array.
#define NARG(type, word)                                        \
  do {                                                          \
    if (c->native_count >= vm::kNativeArgs) goto fault;         \
    narg(c->native[c->native_count++], (type), (word));         \
  } while (0)
  OP(narg_u8) {
    NARG(KI_TYPE_NAT8, static_cast<KtNat8>(A));
    NEXT();
  }
  // The cast cuts the value to 16 bits and leaves zeros above: -2 is stored as 0xFFFE, and the
  // type says how those bits are to be read.
  OP(narg_i16) {
    NARG(KI_TYPE_INT16, static_cast<KtNat16>(A));
    NEXT();
  }
  OP(narg_u16) {
    NARG(KI_TYPE_NAT16, static_cast<KtNat16>(A));
    NEXT();
  }
  OP(narg_i32) {
    NARG(KI_TYPE_INT32, static_cast<KtNat32>(A));
    NEXT();
  }
  OP(narg_u32) {
    NARG(KI_TYPE_NAT32, static_cast<KtNat32>(A));
    NEXT();
  }
  // The float's own bits go in the low word; it is not widened to a double.
  OP(narg_r) {
    NARG(KI_TYPE_FLOAT, std::bit_cast<KtNat32>(AR));
    NEXT();
  }
  OP(narg_d) {
    NARG(KI_TYPE_DOUBLE, std::bit_cast<std::uint64_t>(AD));
    NEXT();
  }
#define SNARG(name, type, word) \
  OP(name) {                    \
    NEED(1);                    \
    NARG(type, word);           \
    --sp;                       \
    NEXT();                     \
  }
  SNARG(snarg_u8, KI_TYPE_NAT8, static_cast<KtNat8>(T.u))
  SNARG(snarg_i16, KI_TYPE_INT16, static_cast<KtNat16>(T.u))
  SNARG(snarg_u16, KI_TYPE_NAT16, static_cast<KtNat16>(T.u))
  SNARG(snarg_i32, KI_TYPE_INT32, T.u)
  SNARG(snarg_u32, KI_TYPE_NAT32, T.u)
  SNARG(snarg_r, KI_TYPE_FLOAT, T.u)
  SNARG(snarg_d, KI_TYPE_DOUBLE, T.bits)
  SNARG(snarg_p, KI_TYPE_POINTER, T.bits)
  SNARG(snarg_f, KI_TYPE_FUNC, T.bits)
#undef SNARG
#undef NARG
  OP(ldntv) PUSH(set_p, &c->native[A]);

  /* the stack */
  OP(dup) {
    NEED(1);
    ROOM(1);
    *sp = sp[-1];
    ++sp;
    NEXT();
  }
  OP(swap) {
    NEED(2);
    std::swap(S, T);
    NEXT();
  }
  OP(pop) {
    NEED(1);
    --sp;
    NEXT();
  }
  // Several values are dropped in one step.
  OP(pop_n) {
    NEED(A);
    sp -= A;
    NEXT();
  }
  OP(ldc_i) PUSH(set_i, A);
  OP(ldc_r) PUSH(set_r, AR);
  OP(ldc_d) PUSH(set_d, AD);
  OP(ldc_p) PUSH(set_u, static_cast<KtNat32>(A));
  OP(push0) PUSH(set_u, 0u);

  /* loads */
#define LOAD(name, type, setter, address) \
  OP(name) {                              \
    NEED(1);                              \
    setter(T, load<type>(address));       \
    NEXT();                               \
  }
// The loaded value replaces the top slot and any operands below it stay: the indexed forms
// overwrite the index and keep the base address. One- and two-byte loads come signed and unsigned,
// so a byte of 0xFF loads as -1 or 255. The four-byte load serves floats as well, since it only
// moves bits.
#define LOAD_WIDTHS(prefix, need, address_of)                                  \
  OP(prefix##_i1) {                                                            \
    NEED(need);                                                                \
    set_i(T, load<std::int8_t>(address_of(1)));                                \
    NEXT();                                                                    \
  }                                                                            \
  OP(prefix##_u1) {                                                            \
    NEED(need);                                                                \
    set_u(T, load<KtNat8>(address_of(1)));                                     \
    NEXT();                                                                    \
  }                                                                            \
  OP(prefix##_i2) {                                                            \
    NEED(need);                                                                \
    set_i(T, load<KtInt16>(address_of(2)));                                    \
    NEXT();                                                                    \
  }                                                                            \
  OP(prefix##_u2) {                                                            \
    NEED(need);                                                                \
    set_u(T, load<KtNat16>(address_of(2)));                                    \
    NEXT();                                                                    \
  }                                                                            \
  OP(prefix##_4) {                                                             \
    NEED(need);                                                                \
    set_u(T, load<KtNat32>(address_of(4)));                                    \
    NEXT();                                                                    \
  }                                                                            \
  OP(prefix##_8) {                                                             \
    NEED(need);                                                                \
    T.bits = load<std::uint64_t>(address_of(8));                               \
    NEXT();                                                                    \
  }
// How each family finds its address, in elements of the loaded width. ldis with index 3, A of 2
// and width 4 reads 24 bytes past the base; ldiso with 2 and 1 on the stack and A of 3 reads (2 *
// 3 + 1) * 4 = 28 bytes past it. The products are formed in 64 bits and so do not wrap at 32.
#define AT_T(size) (T.p)
#define AT_T_A(size) at(T.p, static_cast<std::int64_t>(A) * (size))
#define AT_S_TA(size) at(S.p, static_cast<std::int64_t>(T.i) * A * (size))
#define AT_U_SAT(size) at(U.p, (static_cast<std::int64_t>(S.i) * A + T.i) * (size))
  LOAD_WIDTHS(ldi, 1, AT_T)
  LOAD_WIDTHS(ldio, 1, AT_T_A)
  LOAD_WIDTHS(ldis, 2, AT_S_TA)
  LOAD_WIDTHS(ldiso, 3, AT_U_SAT)
#undef AT_T
#undef AT_T_A
#undef AT_S_TA
#undef AT_U_SAT
#undef LOAD_WIDTHS
#undef LOAD

  /* stores */
  OP(stind_1) {
    // The address is below the value, and what remains is the value as stored, like an assignment
    // used as an expression: storing 200 in one byte leaves -56. The slot is overwritten only
    // after the store, because it holds the address until then.
    NEED(2);
    const std::int8_t v = static_cast<std::int8_t>(T.u);
    store(S.p, v);
    set_i(S, v);
    --sp;
    NEXT();
  }
  OP(stind_2) {
    NEED(2);
    const KtInt16 v = static_cast<KtInt16>(T.u);
    store(S.p, v);
    set_i(S, v);
    --sp;
    NEXT();
  }
  OP(stind_4) {
    NEED(2);
    store(S.p, T.u);
    set_u(S, T.u);
    --sp;
    NEXT();
  }
  OP(stind_8) {
    NEED(2);
    store(S.p, T.bits);
    S.bits = T.bits;
    --sp;
    NEXT();
  }
// The reverse order: the address is on top and the value below. The value stays as it was, not
// narrowed to the stored width.
#define STORE_AT_T(name, type, value) \
  OP(name) {                          \
    NEED(2);                          \
    store<type>(T.p, value);          \
    --sp;                             \
    NEXT();                           \
  }
  // Of the families after this one, stini keeps the address moved on to the next element, for
  // filling in sequence, and stinp drops both address and value. The stv forms do likewise with a
  // value held in the record.
  STORE_AT_T(stindr_1, KtNat8, static_cast<KtNat8>(S.u))
  STORE_AT_T(stindr_2, KtNat16, static_cast<KtNat16>(S.u))
  STORE_AT_T(stindr_4, KtNat32, S.u)
  STORE_AT_T(stindr_8, std::uint64_t, S.bits)
#undef STORE_AT_T
#define STORE_ADVANCE(name, type, value, step) \
  OP(name) {                                   \
    NEED(2);                                   \
    store<type>(S.p, value);                   \
    S.p = at(S.p, step);                       \
    --sp;                                      \
    NEXT();                                    \
  }
  STORE_ADVANCE(stini_1, KtNat8, static_cast<KtNat8>(T.u), 1)
  STORE_ADVANCE(stini_2, KtNat16, static_cast<KtNat16>(T.u), 2)
  STORE_ADVANCE(stini_4, KtNat32, T.u, 4)
  STORE_ADVANCE(stini_8, std::uint64_t, T.bits, 8)
#undef STORE_ADVANCE
#define STORE_POP(name, type, value) \
  OP(name) {                         \
    NEED(2);                         \
    store<type>(S.p, value);         \
    sp -= 2;                         \
    NEXT();                          \
  }
  STORE_POP(stinp_1, KtNat8, static_cast<KtNat8>(T.u))
  STORE_POP(stinp_2, KtNat16, static_cast<KtNat16>(T.u))
  STORE_POP(stinp_4, KtNat32, T.u)
  STORE_POP(stinp_8, std::uint64_t, T.bits)
#undef STORE_POP
#define STORE_IMMEDIATE(suffix, type, value, step) \
  OP(stvind_##suffix) {                            \
    NEED(1);                                       \
    store<type>(T.p, value);                       \
    NEXT();                                        \
  }                                                \
  OP(stvini_##suffix) {                            \
    NEED(1);                                       \
    store<type>(T.p, value);                       \
    T.p = at(T.p, step);                           \
    NEXT();                                        \
  }                                                \
  OP(stvinp_##suffix) {                            \
    NEED(1);                                       \
    store<type>(T.p, value);                       \
    --sp;                                          \
    NEXT();                                        \
  }
  STORE_IMMEDIATE(1, KtNat8, static_cast<KtNat8>(A), 1)
  STORE_IMMEDIATE(2, KtNat16, static_cast<KtNat16>(A), 2)
  STORE_IMMEDIATE(4, KtInt32, A, 4)
  STORE_IMMEDIATE(r, KtFloat, AR, 4)
  STORE_IMMEDIATE(d, KtDouble, AD, 8)
#undef STORE_IMMEDIATE

  /* arithmetic */
#define UNARY(name, expression) \
  OP(name) {                    \
    NEED(1);                    \
    expression;                 \
    NEXT();                     \
  }
#define BINARY(name, expression) \
  OP(name) {                     \
    NEED(2);                     \
    expression;                  \
    --sp;                        \
    NEXT();                      \
  }
  UNARY(add_ii, set_i(T, add32(T.i, A)))
  UNARY(add_ri, set_r(T, T.r + AR))
  UNARY(add_di, T.d = T.d + AD)
  BINARY(add_i, set_i(S, add32(S.i, T.i)))
  BINARY(add_r, set_r(S, S.r + T.r))
  BINARY(add_d, S.d = S.d + T.d)
  UNARY(sub_ii, set_i(T, sub32(T.i, A)))
  UNARY(sub_ri, set_r(T, T.r - AR))
  UNARY(sub_di, T.d = T.d - AD)
  BINARY(sub_i, set_i(S, sub32(S.i, T.i)))
  BINARY(sub_r, set_r(S, S.r - T.r))
  BINARY(sub_d, S.d = S.d - T.d)
  UNARY(mul_ii, set_i(T, mul32(T.i, A)))
  UNARY(mul_ri, set_r(T, T.r * AR))
  UNARY(mul_di, T.d = T.d * AD)
  BINARY(mul_i, set_i(S, mul32(S.i, T.i)))
  BINARY(mul_r, set_r(S, S.r * T.r))
  BINARY(mul_d, S.d = S.d * T.d)
  UNARY(div_ii, set_i(T, T.i / A))  // the decoder gave 0 and -1 forms of their own
  UNARY(div_ri, set_r(T, T.r / AR))
  UNARY(div_di, T.d = T.d / AD)
  OP(div_i) {
    NEED(2);
    // The two divisions that trap in the processor are caught here, because the divisor is not
    // known until the run.
    if (T.i == 0 || (T.i == -1 && S.i == INT32_MIN)) goto fault;
    set_i(S, S.i / T.i);
    --sp;
    NEXT();
  }
  // Floating-point division has no guard: dividing by zero gives an infinity or a NaN, and the run
  // goes on.
  BINARY(div_r, set_r(S, S.r / T.r))
  OP(div_u) {
    NEED(2);
    if (T.u == 0) goto fault;
    set_u(S, S.u / T.u);
    --sp;
    NEXT();
  }
  BINARY(div_d, S.d = S.d / T.d)
  UNARY(div_ui, set_u(T, T.u / static_cast<KtNat32>(A)))
  UNARY(rem_ii, set_i(T, T.i % A))
  UNARY(rem_ri, set_r(T, std::fmod(T.r, AR)))
  UNARY(rem_di, T.d = std::fmod(T.d, AD))
  UNARY(rem_ui, set_u(T, T.u % static_cast<KtNat32>(A)))
  OP(rem_i) {
    NEED(2);
    if (T.i == 0) goto fault;
    // Unlike in div_i, a divisor of -1 does not stop the run: the result is 0 for every dividend,
    // and INT32_MIN is kept away from the processor's divide.
    set_i(S, T.i == -1 ? 0 : S.i % T.i);
    --sp;
    NEXT();
  }
  OP(rem_u) {
    NEED(2);
    if (T.u == 0) goto fault;
    set_u(S, S.u % T.u);
    --sp;
    NEXT();
  }
  // fmod keeps the sign of the dividend: -7.5 by 2 gives -1.5. Among the bit operations below, shr
  // extends the sign and ashr brings in zeros, so -8 shifted by one is -4 or 0x7FFFFFFC. Shift
  // counts are cut to five bits, so 33 shifts by one and an oversized count is never undefined.
  BINARY(rem_r, set_r(S, std::fmod(S.r, T.r)))
  BINARY(rem_d, S.d = std::fmod(S.d, T.d))
  UNARY(neg, set_u(T, 0u - T.u))
  UNARY(neg_r, set_r(T, -T.r))
  UNARY(neg_d, T.d = -T.d)
  BINARY(band, set_u(S, S.u & T.u))
  UNARY(band_i, set_u(T, T.u & static_cast<KtNat32>(A)))
  BINARY(bor, set_u(S, S.u | T.u))
  UNARY(bor_i, set_u(T, T.u | static_cast<KtNat32>(A)))
  BINARY(bxor, set_u(S, S.u ^ T.u))
  UNARY(bxor_i, set_u(T, T.u ^ static_cast<KtNat32>(A)))
  UNARY(comp, set_u(T, ~T.u))
  UNARY(not_i, set_b(T, T.u == 0))
  UNARY(not_r, set_b(T, T.r == 0.0f))
  UNARY(not_p, set_b(T, T.bits == 0))
  UNARY(not_d, set_b(T, T.d == 0.0))
  BINARY(shl, set_u(S, S.u << (T.u & 31u)))
  BINARY(shr, set_i(S, S.i >> (T.u & 31u)))
  BINARY(ashr, set_u(S, S.u >> (T.u & 31u)))
  UNARY(shl_i, set_u(T, T.u << (static_cast<KtNat32>(A) & 31u)))
  UNARY(shr_i, set_i(T, T.i >> (static_cast<KtNat32>(A) & 31u)))
  UNARY(ashr_i, set_u(T, T.u >> (static_cast<KtNat32>(A) & 31u)))
  UNARY(inc_i, set_i(T, add32(T.i, 1)))
  UNARY(inc_r, set_r(T, T.r + 1.0f))
  UNARY(inc_d, T.d = T.d + 1.0)
  UNARY(dec_i, set_i(T, sub32(T.i, 1)))
  UNARY(dec_r, set_r(T, T.r - 1.0f))
  UNARY(dec_d, T.d = T.d - 1.0)

  /* comparisons */
#define CMP_POP(name, cond) BINARY(name, set_b(S, cond))
#define CMP_KEEP(name, cond) \
  OP(name) {                 \
    NEED(2);                 \
    ROOM(1);                 \
    const bool r = (cond);   \
    set_b(*sp, r);           \
    ++sp;                    \
    NEXT();                  \
  }
#define CMP_FAMILY(suffix, equal, less)                                                              \
  CMP_POP(ceq_##suffix, equal) CMP_POP(cneq_##suffix, !(equal)) CMP_KEEP(ceqs_##suffix, equal)      \
  CMP_KEEP(cneqs_##suffix, !(equal))
  CMP_FAMILY(i, S.i == T.i, _)
  CMP_FAMILY(r, near_r(S.r, T.r), _)
  CMP_FAMILY(d, near_d(S.d, T.d), _)
  CMP_FAMILY(p, S.bits == T.bits, _)
#undef CMP_FAMILY
#define ORDER_FAMILY(suffix, field)                                                              \
  CMP_POP(cgt_##suffix, S.field > T.field) CMP_POP(clt_##suffix, S.field < T.field)             \
  CMP_POP(cge_##suffix, S.field >= T.field) CMP_POP(cle_##suffix, S.field <= T.field)           \
  CMP_KEEP(cgts_##suffix, S.field > T.field) CMP_KEEP(clts_##suffix, S.field < T.field)         \
  CMP_KEEP(cges_##suffix, S.field >= T.field) CMP_KEEP(cles_##suffix, S.field <= T.field)
  ORDER_FAMILY(i, i)
  ORDER_FAMILY(r, r)
  ORDER_FAMILY(d, d)
  ORDER_FAMILY(u, u)
  ORDER_FAMILY(p, bits)
#undef ORDER_FAMILY
#undef CMP_POP
#undef CMP_KEEP

  /* memory */
  OP(alloc_i) PUSH(set_p, KiAllocate(static_cast<KtNat32>(A)));
  // The size on top is replaced by the block's address. Such a block does not belong to the frame:
  // returning does not give it back, as it does with localloc, and the code has to use free.
  UNARY(alloc, set_p(T, KiAllocate(T.u)))
  OP(free) {
    NEED(1);
    KiDeallocate(T.p);
    --sp;
    NEXT();
  }
  UNARY(memset_t1, fill(T.p, A, static_cast<KtNat32>(B)))
  OP(memset_i1) {
    // The address, byte and count all stay on the stack, so the code has to pop them itself.
    // memset_vi1, memcpy and memmove leave their operands in the same way.
    NEED(3);
    fill(U.p, S.i, T.u);
    NEXT();
  }
  OP(memset_vi1) {
    NEED(2);
    fill(S.p, A, T.u);
    NEXT();
  }
  OP(memcpy) {
    NEED(3);
    move(U.p, S.p, T.u);
    NEXT();
  }
  // Pops the source and keeps the destination, whereas memmove_i4 keeps both.
  BINARY(memcpy_i4, move(S.p, T.p, static_cast<KtNat32>(A)))
  OP(memmove) {
    NEED(3);
    move(U.p, S.p, T.u);
    NEXT();
  }
  OP(memmove_i4) {
    NEED(2);
    move(S.p, T.p, static_cast<KtNat32>(A));
    NEXT();
  }

  /* mathematics */
  UNARY(sin, set_r(T, std::sin(T.r)))
  UNARY(cos, set_r(T, std::cos(T.r)))
  UNARY(tan, set_r(T, std::tan(T.r)))
  BINARY(pow, set_r(S, std::pow(S.r, T.r)))
  UNARY(exp, set_r(T, std::exp(T.r)))
  OP(rand) {
    NEED(1);
    // The operand is a divisor, so zero stops the run.
    if (T.i == 0) goto fault;
    // Drawn before -1 is singled out, so the random sequence moves on by one whatever the operand
    // is.
    const KtInt32 r = KiRandomInt32();
    set_i(T, T.i == -1 ? 0 : r % T.i);
    NEXT();
  }
  // round takes halves away from zero. The toint conversions below apply these functions before
  // truncating: for -2.5, toint_r and toint_f give -3, while toint_c and toint_s give -2.
  UNARY(floor, set_r(T, std::floor(T.r)))
  UNARY(ceil, set_r(T, std::ceil(T.r)))
  UNARY(round, set_r(T, std::round(T.r)))
  UNARY(abs, set_r(T, std::fabs(T.r)))
  UNARY(asin, set_r(T, std::asin(T.r)))
  UNARY(acos, set_r(T, std::acos(T.r)))
  UNARY(atan, set_r(T, std::atan(T.r)))
  BINARY(atan2, set_r(S, std::atan2(S.r, T.r)))
  UNARY(sinh, set_r(T, std::sinh(T.r)))
  UNARY(cosh, set_r(T, std::cosh(T.r)))
  UNARY(tanh, set_r(T, std::tanh(T.r)))
  UNARY(log, set_r(T, std::log(T.r)))
  UNARY(log10, set_r(T, std::log10(T.r)))
  UNARY(sqrt, set_r(T, std::sqrt(T.r)))
  UNARY(sin_d, T.d = std::sin(T.d))
  UNARY(cos_d, T.d = std::cos(T.d))
  UNARY(tan_d, T.d = std::tan(T.d))
  BINARY(pow_d, S.d = std::pow(S.d, T.d))
  UNARY(exp_d, T.d = std::exp(T.d))
  UNARY(floor_d, T.d = std::floor(T.d))
  UNARY(ceil_d, T.d = std::ceil(T.d))
  UNARY(round_d, T.d = std::round(T.d))
  UNARY(abs_d, T.d = std::fabs(T.d))
  UNARY(asin_d, T.d = std::asin(T.d))
  UNARY(acos_d, T.d = std::acos(T.d))
  UNARY(atan_d, T.d = std::atan(T.d))
  BINARY(atan2_d, S.d = std::atan2(S.d, T.d))
  UNARY(sinh_d, T.d = std::sinh(T.d))
  UNARY(cosh_d, T.d = std::cosh(T.d))
  UNARY(tanh_d, T.d = std::tanh(T.d))
  UNARY(log_d, T.d = std::log(T.d))
  UNARY(log10_d, T.d = std::log10(T.d))
  UNARY(sqrt_d, T.d = std::sqrt(T.d))

  /* conversions */
  UNARY(toreal_i, set_r(T, static_cast<KtFloat>(T.i)))
  UNARY(toreal_u, set_r(T, static_cast<KtFloat>(T.u)))
  UNARY(toreal_d, set_r(T, static_cast<KtFloat>(T.d)))
  UNARY(todouble_i, set_d(T, static_cast<KtDouble>(T.i)))
  UNARY(todouble_u, set_d(T, static_cast<KtDouble>(T.u)))
  UNARY(todouble_r, set_d(T, static_cast<KtDouble>(T.r)))
  UNARY(toint_r, set_i(T, to_int(std::round(T.r))))
  UNARY(toint_f, set_i(T, to_int(std::floor(T.r))))
  UNARY(toint_c, set_i(T, to_int(std::ceil(T.r))))
  UNARY(toint_s, set_i(T, to_int(T.r)))
  UNARY(toint_rd, set_i(T, to_int(std::round(T.d))))
  UNARY(toint_fd, set_i(T, to_int(std::floor(T.d))))
  UNARY(toint_cd, set_i(T, to_int(std::ceil(T.d))))
  UNARY(toint_sd, set_i(T, to_int(T.d)))
  UNARY(touint_r, set_u(T, to_nat_rounded(T.r)))
  UNARY(touint_f, set_u(T, to_nat(std::floor(T.r))))
  UNARY(touint_c, set_u(T, to_nat(std::ceil(T.r))))
  UNARY(touint_s, set_u(T, to_nat(T.r)))
  UNARY(touint_rd, set_u(T, to_nat_rounded(T.d)))
  UNARY(touint_fd, set_u(T, to_nat(std::floor(T.d))))
  UNARY(touint_cd, set_u(T, to_nat(std::ceil(T.d))))
  UNARY(touint_sd, set_u(T, to_nat(T.d)))
  UNARY(toptr_i, T.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(T.i)))

  /* addresses */
  OP(ldlocal) PUSH(set_p, at(f->heap_mark, A));
  OP(localloc) {
    const KtNat32 n = static_cast<KtNat32>(A);
    // Nothing is pushed: the code reaches the block through ldlocal, by its offset from the
    // frame's heap mark. After blocks of 16 and 8 bytes, the second is at offset 16. The bytes are
    // not cleared.
    if (static_cast<size_t>(c->heap_end - c->heap_top) < n) goto fault;
    c->heap_top += n;
    f->heap_top += n;
    NEXT();
  }
  OP(ldstr) PUSH(set_p, prog->blocks[A].bytes);
  OP(ldargs) PUSH(set_p, at(f->base, A));
  OP(ldshadglob) PUSH(set_p, at(prog->globals.value.value.ptr, B));
  OP(ldvert) PUSH(set_p, prog->vertex.value.value.ptr);
  OP(ldself) PUSH(set_p, prog);
  OP(lduniform) PUSH(set_p, &prog->uniforms[A].value);
  OP(lduniform_v) {
    const _data &v = prog->uniforms[A].value;
    // An array uniform is reached through its separate element storage, other types in the record
    // itself. B is a byte offset into either.
    PUSH(set_p, at(is_array(v.type) ? v.value.array.elements : &v.value, B));
  }
  // T counts items of A bytes, so 5 with an A of 12 moves 60 bytes. In the family below, add_i2p
  // finds the pointer on top instead of below, and sub_p gives a difference in bytes, not
  // elements, cut to 32 bits.
  BINARY(ixa, S.p = at(S.p, static_cast<std::int64_t>(T.i) * A))
  BINARY(add_p2i, S.p = at(S.p, T.i))
  BINARY(add_i2p, S.p = at(T.p, S.i))
  BINARY(sub_pint, S.p = at(S.p, -static_cast<std::int64_t>(T.i)))
  BINARY(sub_p, set_i(S, static_cast<KtInt32>(S.bits - T.bits)))
  UNARY(add_pi, T.p = at(T.p, A))
  UNARY(sub_pi, T.p = at(T.p, -static_cast<std::int64_t>(A)))
  UNARY(add_p4, T.p = at(T.p, 4))
  UNARY(add_p8, T.p = at(T.p, 8))
  UNARY(sub_p4, T.p = at(T.p, -4))
  UNARY(sub_p8, T.p = at(T.p, -8))
  UNARY(zero_t, T.bits = 0)
  UNARY(ixa_4i, T.p = at(T.p, static_cast<std::int64_t>(A) * 4))
  UNARY(ixa_8i, T.p = at(T.p, static_cast<std::int64_t>(A) * 8))
  BINARY(ixa_s4, S.p = at(S.p, static_cast<std::int64_t>(T.i) * 4))
  BINARY(ixa_s8, S.p = at(S.p, static_cast<std::int64_t>(T.i) * 8))
  OP(switch) {
    NEED(1);
    // The first word is the number of words after it: the default offset, then pairs of value and
    // offset. With 5, then 7, 1, 10, 2, 20, a key of 2 jumps by 20 and a key of 9 by 7. The pairs
    // are searched in order, so the first of two equal values wins. The key stays on the operand
    // stack.
    const KtInt32 *cases = ip->op.cases;
    const KtInt32 n = cases[0];
    const KtInt32 *v = cases + 1;
    const KtInt32 key = T.i;
    for (KtInt32 k = 1; k + 1 < n; k += 2)
      if (v[k] == key) JUMP(v[k + 1]);
    JUMP(v[0]);
  }

  /* vectors and colours: three floats */
  BINARY(copy3, move(S.p, T.p, 3 * sizeof(KtFloat)))
  BINARY(scale_si, scale3(S.p, static_cast<KtFloat>(T.i)))
  BINARY(scale_su, scale3(S.p, static_cast<KtFloat>(T.u)))
  BINARY(scale_sr, scale3(S.p, T.r))
  BINARY(scale_sd, scale3(S.p, T.d))
  UNARY(scale_ii, scale3(T.p, static_cast<KtFloat>(A)))
  UNARY(scale_iu, scale3(T.p, static_cast<KtFloat>(static_cast<KtNat32>(A))))
  UNARY(scale_ir, scale3(T.p, AR))
  UNARY(scale_id, scale3(T.p, AD))
#define SCALE_POP_BOTH(name, factor) \
  OP(name) {                         \
    NEED(2);                         \
    scale3(T.p, factor);             \
    sp -= 2;                         \
    NEXT();                          \
  }
  SCALE_POP_BOTH(rscale_i, static_cast<KtFloat>(S.i))
  SCALE_POP_BOTH(rscale_u, static_cast<KtFloat>(S.u))
  SCALE_POP_BOTH(rscale_r, S.r)
  SCALE_POP_BOTH(rscale_d, S.d)
#undef SCALE_POP_BOTH
  OP(scale_sd_pop) {
    // scale_sd leaves the vector's address for further use; this form drops it along with the
    // factor.
    NEED(2);
    scale3(S.p, T.d);
    sp -= 2;
    NEXT();
  }
  OP(scale_ir_pop) {
    NEED(1);
    scale3(T.p, AR);
    --sp;
    NEXT();
  }
  OP(scale_id_pop) {
    NEED(1);
    scale3(T.p, AD);
    --sp;
    NEXT();
  }
  // The result goes into the lower vector, whose address stays on the stack so that further
  // operations can follow on it.
  BINARY(vect_add, add3(S.p, T.p, 1.0f))
  BINARY(vect_sub, add3(S.p, T.p, -1.0f))
#undef UNARY
#undef BINARY

poll:
  // ip is the jump's target: the run goes on there unless it is to stop.
  jumps_left = vm::kPollJumps;
  // The count has been renewed by now, so a run that goes on gets a full allowance before the next
  // check.
  if (!interrupted()) DISPATCH();
  status = KI_STATUS_INTERRUPTED;
  goto fail;
// Falls through to fail, which is entered directly when the status is already set.
fault:
  status = vm::kRefused;
fail:
  // Releases this run's frames, outer included, and leaves *finished null. A pending preparation
  // and the context's tops are left to ks_vm_bytecode_execute.
  unwind(c, f, outer);
  return status;

#undef DISPATCH
#undef NEXT
#undef TAKEN
#undef JUMP
#undef A
#undef B
#undef AR
#undef AD
#undef T
#undef S
#undef U
#undef NEED
#undef ROOM
#undef OP
#undef PUSH
}

/* ---- laying out the arguments ------------------------------------------------------------------ */

// The bytes an argument of a type takes at the start of the frame (0: skipped).
KtNat32 vm_get_param_size(KtType t) {
  // Type 3, a float, falls under the default and takes eight bytes. vm_one_param_push must write
  // no more than the size given here.
  switch (t) {
    case 0: case 20: case 28: return 0;
    case 1: case 2: case 5: case 6: case 21: case 22: case 39: return 4;
    case 33: case 34: return 2;
    case 45: return 1;
    default: return t > 50 ? 0 : 8;
  }
}

KtStatus vm_one_param_push(VmContext *c, VmFrame *f, _data *a, KtNat32 size) {
  // Measured against the end of the whole machine stack, because the frame's own end is not set
  // until the arguments are down.
  if (static_cast<size_t>(c->stack_end - f->argument) < size) return vm::kRefused;
  KtNat8 *to = f->argument;
  switch (a->type) {
    case 1: case 2: case 5: case 6: case 21: case 39: store(to, a->value.nat32); break;
    case 3: store(to, a->value.flt); break;
    case 4: store(to, a->value.dbl); break;
    case 33: case 34: store(to, a->value.nat16); break;
    case 45: store(to, a->value.nat8); break;
    // A function value is refused although it has a size, and that ends the run before it starts.
    case 22: return vm::kFuncArgument;
    case 23: case 24: case 25: case 26: case 27: case 30: case 32: case 37: case 38: case 41: case 47:
      // Only the address of the elements is passed, so what the function writes there is seen by
      // the caller.
      store(to, a->value.array.elements);
      break;
    case 7: case 8: case 9: case 31: case 42: case 43: case 44: case 48: case 49:
      store(to, static_cast<void *>(&a->value));  // read and written in the caller's record
      break;
    default: store(to, a->value.ptr); break;  // texts and pointers
  }
  f->argument += size;
  ++f->arguments;
  return 0;
}

// Eight-byte arguments first, then four, two and one, each pass in argument order.
KtStatus lay_out(VmContext *c, VmFrame *f, _data *args, KtNat32 count) {
  // Falling sizes keep each argument aligned to its width without padding. A four-byte, an
  // eight-byte and a one-byte argument land at offsets 8, 0 and 12. The called function reads by
  // these offsets, so the order of the passes is part of the calling convention.
  for (KtNat32 size : {8u, 4u, 2u, 1u})
    for (KtNat32 k = 0; k < count; ++k)
      if (vm_get_param_size(args[k].type) == size)
        if (const KtStatus s = vm_one_param_push(c, f, &args[k], size)) return s;
  return 0;
}

void save_returned_value(const KtByteCodeProgram *p, KtNat32 index, const VmFrame *f, _data *result) {
  // An empty operand stack means the function left no value, and the caller's record then keeps
  // what it held. f->sp is current because ret stored it.
  if (!result || f->sp == f->stack) return;
  const VmSlot &top = f->sp[-1];
  // A program without a table of return types yields 0 here, and no value is handed back.
  switch (p->return_types ? p->return_types[index] : 0) {
    case KI_TYPE_INT32: result->type = KI_TYPE_INT32; result->value.int32 = top.i; break;
    case KI_TYPE_NAT32: result->type = KI_TYPE_NAT32; result->value.nat32 = top.u; break;
    case KI_TYPE_FLOAT: result->type = KI_TYPE_FLOAT; result->value.flt = top.r; break;
    case KI_TYPE_DOUBLE: result->type = KI_TYPE_DOUBLE; result->value.dbl = top.d; break;
    case KI_TYPE_POINTER: result->type = KI_TYPE_POINTER; result->value.ptr = top.p; break;
    case KI_TYPE_FUNC: result->type = KI_TYPE_FUNC; result->value.func = reinterpret_cast<KtFunc>(top.p); break;
    default: break;  // no value of that type is handed back
  }
}

}  // namespace

const void *const *ks_vm_handler_code(void) {
  const void *const *code = nullptr;
  // With code given, the engine answers before it looks at the context, so this works with no
  // program loaded.
  engine(nullptr, nullptr, nullptr, &code);
  return code;
}

KtNat32 ks_vm_shader_globals_get_offset(KtNat32 index) {
  // 0 is also the offset of the structure's first member, so the answer alone does not show that
  // an index was out of range.
  return index < vm::kGlobalsTable ? kGlobalOffsets[index] : 0;
}

KtStatus ks_vm_bytecode_execute(KtByteCodeProgram *p, KtNat32 index, _data *args, KtNat32 count, _data *result) {
  VmContext *c = ks_vm_context();
  if (!p || !c || !c->stack_base) return vm::kRefused;
  if (index >= p->function_count) return vm::kRefused;
  const VmFunction &fn = p->functions[index];
  // A function that is truly empty succeeds without running and leaves the result untouched. One
  // that has a count but no records is refused.
  if (!fn.records) return fn.count ? vm::kRefused : 0;
  if (!p->frame_sizes) return vm::kRefused;  // no frame can be laid out
  if (count && !args) return vm::kBadArg;

  // Where the machine stands, to come back to whatever the run does.
  const KtBoolean was_running = c->running;
  KtByteCodeProgram *const was_program = c->program;
  VmFrame *const was_current = c->current;
  VmFrame *const was_prepared = c->prepared;
  KtNat8 *const stack_top = c->stack_top;
  KtNat8 *const heap_top = c->heap_top;
  VmSlot *const operand_top = c->operand_top;
  // This link lives on the native stack, so it has to be taken off the list again before the
  // function returns, on every path after this point.
  VmRun run{p, c->runs};
  c->runs = &run;
  c->running = 1;
  c->program = p;
  c->native_count = 0;
  // A stub may start a run while the run that called it has a call prepared. Clearing the field
  // keeps the inner run from using or dropping that frame; it is put back at the end.
  c->prepared = nullptr;

  KtStatus s = 0;
  // In a nested run this frame's caller is the outer run's current frame. unwind and ret both stop
  // at the frame made here, so the outer run's frames stay in place.
  VmFrame *f = frame_make(c, p, index, &s);
  if (f) {
    f->outermost = 1;
    // The arguments are written above the stack top before the top is moved, which is fine because
    // nothing else uses the stack until the engine starts.
    s = lay_out(c, f, args, count);
    if (s == 0) {
      const std::uint64_t area = (p->frame_sizes[index] & ~7u) + std::uint64_t{8};
      if (static_cast<std::uint64_t>(c->stack_end - f->base) < area) s = vm::kRefused;
      if (s == 0) {
        // The arguments may take more than the declared area. The frame then reaches to their end,
        // so that a function called from this one cannot be laid over them.
        f->end = std::max(f->base + area, f->argument);
        c->stack_top = f->end;
        c->current = f;
        VmFrame *finished = nullptr;
        s = engine(c, f, &finished, nullptr);
        // Set only by an ordinary return. The value has to be saved before the frame is released,
        // since the frame leads to the operand stack that holds it.
        if (finished) {
          save_returned_value(p, index, finished, result);
          frame_release(c, finished);
        }
        f = nullptr;  // released by the engine
      }
    }
    // Reached with a frame only if the engine was never entered, that is, if the arguments or the
    // frame area did not fit or were refused.
    if (f) frame_release(c, f);
  }
  // Has to come before the outer run's preparation is put back below, or that one would be
  // released instead.
  discard_prepared(c);

  c->current = was_current;
  c->prepared = was_prepared;
  // Resetting the three tops gives back everything the run took from the bump areas, however it
  // ended.
  c->stack_top = stack_top;
  c->heap_top = heap_top;
  c->operand_top = operand_top;
  c->running = was_running;
  c->program = was_program;
  c->runs = run.outer;
  return s;
}
