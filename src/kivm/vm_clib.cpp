// The C library's string, memory, mathematics and standard-I/O functions as native
// stubs, registered when the machine starts so that programs import them by name.
//
// Argument k is read from record k as the function needs it: a pointer or an integer
// from the record's first value word, a double from its 8 value bytes. A result is
// written with its type code; a function without one leaves the result typed 0.
// A stub's status is the C function's result as a 32-bit word (a pointer's low word,
// a real's whole part), 0 for a function without one; the machine does not read it.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vm_internal.h"

namespace {

inline void *ptr(const _data *a, int k) { return a[k].value.ptr; }
inline char *str(const _data *a, int k) { return a[k].value.string; }
inline FILE *stream(const _data *a, int k) { return static_cast<FILE *>(a[k].value.ptr); }
inline KtInt32 int32(const _data *a, int k) { return a[k].value.int32; }
inline size_t count(const _data *a, int k) { return a[k].value.nat32; }
inline KtDouble dbl(const _data *a, int k) { return a[k].value.dbl; }

// A real's whole part as a word; a value no 64-bit integer holds gives 0.
inline KtStatus word_of(KtDouble v) {
  constexpr KtDouble kLimit = 9.2233720368547758e18;
  return std::isfinite(v) && std::fabs(v) < kLimit ? static_cast<KtStatus>(static_cast<long long>(v)) : 0u;
}

inline KtStatus give_int(_data *r, KtInt32 v) {
  r->type = KI_TYPE_INT32;
  r->value.int32 = v;
  return static_cast<KtStatus>(v);
}
inline KtStatus give_nat(_data *r, size_t v) {
  r->type = KI_TYPE_NAT32;
  r->value.nat32 = static_cast<KtNat32>(v);
  return static_cast<KtStatus>(v);
}
inline KtStatus give_double(_data *r, KtDouble v) {
  r->type = KI_TYPE_DOUBLE;
  r->value.dbl = v;
  return word_of(v);
}
inline KtStatus give_pointer(_data *r, void *v) {
  r->type = KI_TYPE_POINTER;
  r->value.ptr = v;
  return static_cast<KtStatus>(reinterpret_cast<uintptr_t>(v));
}
inline KtStatus give_none(_data *r) {
  r->type = KI_TYPE_NULL;
  return 0;
}

#define VM_STUB(name) KtStatus ks_vm_autostub_##name(_data *a, KtNat32, _data *r)

VM_STUB(strcoll) { return give_int(r, std::strcoll(str(a, 0), str(a, 1))); }
VM_STUB(strcspn) { return give_nat(r, std::strcspn(str(a, 0), str(a, 1))); }
VM_STUB(strncmp) { return give_int(r, std::strncmp(str(a, 0), str(a, 1), count(a, 2))); }
VM_STUB(strspn) { return give_nat(r, std::strspn(str(a, 0), str(a, 1))); }
VM_STUB(strxfrm) { return give_nat(r, std::strxfrm(str(a, 0), str(a, 1), count(a, 2))); }
VM_STUB(ceil) { return give_double(r, std::ceil(dbl(a, 0))); }
VM_STUB(floor) { return give_double(r, std::floor(dbl(a, 0))); }
VM_STUB(frexp) { return give_double(r, std::frexp(dbl(a, 0), static_cast<int *>(ptr(a, 1)))); }
VM_STUB(ldexp) { return give_double(r, std::ldexp(dbl(a, 0), int32(a, 1))); }
VM_STUB(modf) { return give_double(r, std::modf(dbl(a, 0), static_cast<double *>(ptr(a, 1)))); }
VM_STUB(hypot) { return give_double(r, std::hypot(dbl(a, 0), dbl(a, 1))); }
VM_STUB(clearerr) {
  std::clearerr(stream(a, 0));
  return give_none(r);
}
VM_STUB(fclose) { return give_int(r, std::fclose(stream(a, 0))); }
VM_STUB(feof) { return give_int(r, std::feof(stream(a, 0))); }
VM_STUB(ferror) { return give_int(r, std::ferror(stream(a, 0))); }
VM_STUB(fflush) { return give_int(r, std::fflush(stream(a, 0))); }
VM_STUB(fgetc) { return give_int(r, std::fgetc(stream(a, 0))); }
VM_STUB(fgetpos) { return give_int(r, std::fgetpos(stream(a, 0), static_cast<std::fpos_t *>(ptr(a, 1)))); }
VM_STUB(fputc) { return give_int(r, std::fputc(int32(a, 0), stream(a, 1))); }
VM_STUB(fputs) { return give_int(r, std::fputs(str(a, 0), stream(a, 1))); }
VM_STUB(fread) { return give_nat(r, std::fread(ptr(a, 0), count(a, 1), count(a, 2), stream(a, 3))); }
VM_STUB(fsetpos) {
  return give_int(r, std::fsetpos(stream(a, 0), static_cast<const std::fpos_t *>(ptr(a, 1))));
}
VM_STUB(fseek) { return give_int(r, std::fseek(stream(a, 0), int32(a, 1), int32(a, 2))); }
VM_STUB(ftell) { return give_int(r, static_cast<KtInt32>(std::ftell(stream(a, 0)))); }
VM_STUB(fwrite) { return give_nat(r, std::fwrite(ptr(a, 0), count(a, 1), count(a, 2), stream(a, 3))); }
VM_STUB(getc) { return give_int(r, std::getc(stream(a, 0))); }
VM_STUB(getchar) {
  (void)a;
  return give_int(r, std::getchar());
}
VM_STUB(perror) {
  std::perror(str(a, 0));
  return give_none(r);
}
VM_STUB(putc) { return give_int(r, std::putc(int32(a, 0), stream(a, 1))); }
VM_STUB(putchar) { return give_int(r, std::putchar(int32(a, 0))); }
VM_STUB(puts) { return give_int(r, std::puts(str(a, 0))); }
VM_STUB(remove) { return give_int(r, std::remove(str(a, 0))); }
VM_STUB(rename) { return give_int(r, std::rename(str(a, 0), str(a, 1))); }
VM_STUB(rewind) {
  std::rewind(stream(a, 0));
  return give_none(r);
}
VM_STUB(setbuf) {
  std::setbuf(stream(a, 0), str(a, 1));
  return give_none(r);
}
VM_STUB(setvbuf) { return give_int(r, std::setvbuf(stream(a, 0), str(a, 1), int32(a, 2), count(a, 3))); }
VM_STUB(ungetc) { return give_int(r, std::ungetc(int32(a, 0), stream(a, 1))); }
VM_STUB(memcpy) { return give_pointer(r, std::memcpy(ptr(a, 0), ptr(a, 1), count(a, 2))); }
VM_STUB(memcmp) {
  const int d = std::memcmp(ptr(a, 0), ptr(a, 1), count(a, 2));
  return give_int(r, (d > 0) - (d < 0));
}
VM_STUB(memset) { return give_pointer(r, std::memset(ptr(a, 0), int32(a, 1), count(a, 2))); }
VM_STUB(strcpy) { return give_pointer(r, std::strcpy(str(a, 0), str(a, 1))); }
VM_STUB(strcat) { return give_pointer(r, std::strcat(str(a, 0), str(a, 1))); }
VM_STUB(strcmp) { return give_int(r, std::strcmp(str(a, 0), str(a, 1))); }
VM_STUB(strlen) {
  give_nat(r, std::strlen(str(a, 0)));
  return 0;
}
VM_STUB(__dummy_kicomp_function__) {
  (void)a;
  return give_none(r);
}

#undef VM_STUB

struct DefaultStub {
  const char *name;
  KtVMStub stub;
};

#define VM_DEFAULT(name) {#name, ks_vm_autostub_##name}
const DefaultStub kDefaults[] = {
    VM_DEFAULT(strcoll),  VM_DEFAULT(strcspn), VM_DEFAULT(strncmp), VM_DEFAULT(strspn),  VM_DEFAULT(strxfrm),
    VM_DEFAULT(ceil),     VM_DEFAULT(floor),   VM_DEFAULT(frexp),   VM_DEFAULT(ldexp),   VM_DEFAULT(modf),
    VM_DEFAULT(hypot),    VM_DEFAULT(clearerr), VM_DEFAULT(fclose), VM_DEFAULT(feof),    VM_DEFAULT(ferror),
    VM_DEFAULT(fflush),   VM_DEFAULT(fgetc),   VM_DEFAULT(fgetpos), VM_DEFAULT(fputc),   VM_DEFAULT(fputs),
    VM_DEFAULT(fread),    VM_DEFAULT(fsetpos), VM_DEFAULT(fseek),   VM_DEFAULT(ftell),   VM_DEFAULT(fwrite),
    VM_DEFAULT(getc),     VM_DEFAULT(getchar), VM_DEFAULT(perror),  VM_DEFAULT(putc),    VM_DEFAULT(putchar),
    VM_DEFAULT(puts),     VM_DEFAULT(remove),  VM_DEFAULT(rename),  VM_DEFAULT(rewind),  VM_DEFAULT(setbuf),
    VM_DEFAULT(setvbuf),  VM_DEFAULT(ungetc),  VM_DEFAULT(memcpy),  VM_DEFAULT(memcmp),  VM_DEFAULT(memset),
    VM_DEFAULT(strcpy),   VM_DEFAULT(strcat),  VM_DEFAULT(strcmp),  VM_DEFAULT(strlen),
    VM_DEFAULT(__dummy_kicomp_function__),
};
#undef VM_DEFAULT
static_assert(sizeof kDefaults / sizeof kDefaults[0] == 45, "the C library's 45 stubs");

}  // namespace

// A name the table could not take stays unregistered; a program importing it then
// fails to load.
KtStatus ks_vm_default_stubs_register(void) {
  for (const DefaultStub &d : kDefaults) KsVirtualMachineRegisterStub(d.name, d.stub);
  return 0;
}
