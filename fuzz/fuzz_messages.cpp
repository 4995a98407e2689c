// The message file and the texts made from it: any file, message number, status,
// arguments of every type and any buffer size, through the formatter and through
// the recorder with its default output.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "ki_fuzz.h"

namespace {

constexpr KtNat32 kMaxArgs = KI_DIAGNOSTIC_MAX_ARGS + 2;  // more than a record holds

void set_message_file(FILE *f) {
  _data v;
  std::memset(&v, 0, sizeof v);
  v.type = KI_TYPE_POINTER;
  v.value.ptr = f;
  kifuzz::check(!KI_FAILED(KiControlSet(KI_CTL_MESSAGE_FILE, &v)), "the message file control takes a file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kifuzz::start_kernel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  const KtNat32 buffer_size = in.ConsumeIntegralInRange<KtNat32>(1, 1200);
  const KtStatus status = in.ConsumeIntegral<KtStatus>();
  const KtNat32 number = in.ConsumeBool() ? in.PickValueInArray<KtNat32>({1, 2, 3, 5, 7, 42, 9999})
                                          : in.ConsumeIntegral<KtNat32>();
  const KtNat32 module = in.ConsumeIntegral<KtNat32>();
  const KtNat32 count = in.ConsumeIntegralInRange<KtNat32>(0, kMaxArgs);

  KtDiagnosticArg args[kMaxArgs];
  std::memset(args, 0, sizeof args);
  std::vector<std::string> texts;
  texts.reserve(count);  // the arguments point into these
  for (KtNat32 i = 0; i < count; ++i) {
    KtDiagnosticArg &a = args[i];
    a.type = in.PickValueInArray<KtType>({KI_TYPE_INT32, KI_TYPE_NAT32, KI_TYPE_DOUBLE, KI_TYPE_STRING,
                                          KI_TYPE_POINTER, KI_TYPE_FLOAT, KI_TYPE_NULL});
    switch (a.type) {
      case KI_TYPE_DOUBLE: a.value.dbl = in.ConsumeFloatingPoint<double>(); break;
      case KI_TYPE_STRING:
        if (in.ConsumeBool()) a.value.string = texts.emplace_back(in.ConsumeRandomLengthString(1200)).c_str();
        break;
      case KI_TYPE_POINTER: a.value.ptr = reinterpret_cast<const void *>(in.ConsumeIntegral<uintptr_t>()); break;
      default: a.value.nat32 = in.ConsumeIntegral<KtNat32>(); break;
    }
  }

  // The file: now and then one that holds the messages the kernel tests it for.
  std::string file = in.ConsumeBool() ? "1 one %d\n2 two\n003 three %s\n5 five %g\n" : "";
  file += in.ConsumeRemainingBytesAsString();
  FILE *f = file.empty() ? nullptr : fmemopen(file.data(), file.size(), "r");
  set_message_file(f);

  std::vector<char> text(buffer_size);
  KsDiagnosticFormat(text.data(), buffer_size, status, number, module, count, args);
  kifuzz::check(std::memchr(text.data(), 0, buffer_size) != nullptr, "the text ends inside its buffer");

  KiDiagnosticBegin(status, number, module);
  for (KtNat32 i = 0; i < count; ++i) {
    const KtDiagnosticArg &a = args[i];
    switch (a.type) {
      case KI_TYPE_INT32: KiDiagnosticInt32(a.value.int32); break;
      case KI_TYPE_NAT32: KiDiagnosticNat32(a.value.nat32); break;
      case KI_TYPE_DOUBLE: KiDiagnosticDouble(a.value.dbl); break;
      case KI_TYPE_STRING: KiDiagnosticString(a.value.string); break;
      case KI_TYPE_POINTER: KiDiagnosticGenericPtr(a.value.ptr); break;
      default: break;
    }
  }
  KiDiagnosticEnd();

  set_message_file(nullptr);
  if (f) std::fclose(f);
  return 0;
}
