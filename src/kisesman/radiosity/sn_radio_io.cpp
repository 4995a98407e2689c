// Solutions kept outside the radiosity module: the temporary file of a session whose
// solution the module does not hold, written and read through the mesh writer and
// reader with hooks of the part's own, and a session's radiosity data in binary
// object streams.

#include <cstdio>

#include "ki_support.hpp"
#include "radiosity/sn_radio_ids.h"
#include "radiosity/sn_radio.h"
#include "sn_persist.h"

namespace {

constexpr KtNat32 kObjInt32 = 1, kObjWord = 2, kObjWord32 = 3, kObjFloat = 4, kObjSolution = 0x60002u;

FILE *g_hook_file = nullptr;

KtStatus file_write(KtNat32 length, const void *bytes) {
  if (!g_hook_file) return kSnBad;
  if (length && std::fwrite(bytes, 1, length, g_hook_file) != length) return 0x20000022u;
  return 0;
}

// Reads the asked count into the buffer; answers the count read.
KtStatus file_read(KtNat32 *length, void *destination) {
  if (!g_hook_file || !length) return kSnBad;
  const size_t n = *length ? std::fread(destination, 1, *length, g_hook_file) : 0;
  *length = KtNat32(n);
  return KtStatus(n);
}

// Installs a mesh call-back for the duration of one save or restore, and puts the one
// before back afterwards.
class MeshHook {
 public:
  MeshHook(KtNat32 id, KtFunc hook, FILE *file) : id_(id) {
    g_hook_file = file;
    before_ = KiCallBackGet(id);
    _data form = ki::data_none();
    form.type = KI_TYPE_ENUM;
    form.value.enumeration = snradio::kMeshFormBinary;
    status_ = KiControlSet(snradio::kMeshForm, &form);
    if (!KI_FAILED(status_)) status_ |= KiCallBackSet(id, hook);
  }
  ~MeshHook() {
    if (before_) KiCallBackSet(id_, before_);
    g_hook_file = nullptr;
  }
  MeshHook(const MeshHook &) = delete;
  MeshHook &operator=(const MeshHook &) = delete;
  KtStatus status() const { return status_; }

 private:
  KtNat32 id_;
  KtFunc before_ = nullptr;
  KtStatus status_ = 0;
};

KtStatus save_to_file(KtRadiosityData *d) {
  auto save = snradio::calls().save;
  if (!save) return kSnBad;
  ks_sn_session_output_message(nullptr, "Saving rdata data: 0x%p\n", static_cast<void *>(d));
  if (d->solution_file) {
    // Written from its start, and cut to what this save writes.
    std::fclose(d->solution_file);
    d->solution_file = nullptr;
  }
  d->solution_file = std::tmpfile();
  if (!d->solution_file) return 0x20000022u;
  KtStatus st = 0;
  {
    MeshHook hook(snradio::kMeshWrite, ki::as_func(file_write), d->solution_file);
    st = hook.status();
    if (!KI_FAILED(st)) st = save();
  }
  if (!KI_FAILED(st) && std::fflush(d->solution_file) != 0) st = 0x20000022u;
  return st;
}

KtStatus restore_from_file(KtRadiosityData *d) {
  ks_sn_session_output_message(nullptr, "Restoring rdata data: 0x%p\n", static_cast<void *>(d));
  auto restore = snradio::calls().restore;
  if (!d->solution_file || !restore) return kSnBad;
  std::rewind(d->solution_file);
  MeshHook hook(snradio::kMeshRead, ki::as_func(file_read), d->solution_file);
  KtStatus st = hook.status();
  if (!KI_FAILED(st)) st = restore();
  return st;
}

}  // namespace

KtStatus snradio::stream_file(KtRadiosityData *d, bool writing, FILE **file) {
  *file = nullptr;
  KtRadiosityData *current = ks_sn_radiosity_current_data();
  if (d == current) return 0;
  if (!current) {
    if (writing) {
      // The data becomes current, so its solution is in the module to be written.
      const KtStatus s = sn_radiosity_data_set(d);
      if (KI_FAILED(s)) return s;
      *file = nullptr;
      return 0;
    }
  } else if (current->phase != -1) {
    // The module's solution is another session's: it goes into that session's file
    // first, and this data's own file is used.
    if (const KtStatus s = save_to_file(current); KI_FAILED(s)) return s;
  }
  if (!d->solution_file) d->solution_file = std::tmpfile();
  if (!d->solution_file) return 0x20000022u;
  std::rewind(d->solution_file);
  *file = d->solution_file;
  return 0;
}

KtStatus ks_sn_radiosity_save(KtRadiosityData *d, void *stream) {
  if (!d) return kSnBad;
  if (!stream) return save_to_file(d);
  KtStatus st = 0;
  KtInt32 phase = d->phase;
  KtNat32 zero = 0, shadows = d->overridden_shadows, flags = d->int_flags;
  st |= ks_sn_data_save(kObjInt32, &phase, stream);
  st |= ks_sn_data_save(kObjWord32, &zero, stream);
  st |= ks_sn_data_save(kObjWord, &shadows, stream);
  st |= ks_sn_data_save(kObjWord, &flags, stream);
  st |= ks_sn_data_save(kObjFloat, &d->convergence, stream);
  for (KtFloat &limit : d->phase_limit) st |= ks_sn_data_save(kObjFloat, &limit, stream);
  if (KI_FAILED(st)) return st;
  FILE *file = nullptr;
  if (const KtStatus s = snradio::stream_file(d, true, &file); KI_FAILED(s)) return st | s;
  if (file) std::fflush(file);
  return st | ks_sn_data_save(kObjSolution, file, stream);
}

KtStatus ks_sn_radiosity_restore(KtRadiosityData *d, void *stream) {
  if (!d) return kSnBad;
  if (!stream) return restore_from_file(d);
  KtStatus st = 0;
  KtNat32 zero = 0;
  st |= ks_sn_data_restore(kObjInt32, &d->phase, stream);
  st |= ks_sn_data_restore(kObjWord32, &zero, stream);
  st |= ks_sn_data_restore(kObjWord, &d->overridden_shadows, stream);
  st |= ks_sn_data_restore(kObjWord, &d->int_flags, stream);
  st |= ks_sn_data_restore(kObjFloat, &d->convergence, stream);
  for (KtFloat &limit : d->phase_limit) st |= ks_sn_data_restore(kObjFloat, &limit, stream);
  for (int i = 0; i < 3; ++i) d->phase_fraction[i] = d->convergence > 0 ? d->phase_limit[i] / d->convergence : 0.0f;
  if (KI_FAILED(st)) return st;
  FILE *file = nullptr;
  if (const KtStatus s = snradio::stream_file(d, false, &file); KI_FAILED(s)) return st | s;
  st |= ks_sn_data_restore(kObjSolution, file, stream);
  if (file) std::fflush(file);
  return st;
}
