// Native plug-in bundles: ELF shared objects opened by path and asked for their keys
// through "KiPlugInDLLQuery". Opening a bundle runs its code, so a bundle is opened
// only from a folder the caller trusts and when nobody but its owner (the user or
// root) can have changed it.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ki_support.hpp"
#include "pl_internal.h"

namespace {

constexpr KtNat32 kDiagBuildType = 1357u, kNoteBuildType = 134u;
constexpr KtNat32 kPrecisionSingle = 4u, kPrecisionDouble = 8u;
constexpr KtNat32 kLocaleQueries = 1024u;
constexpr const char *kBuildTypes[] = {"single precision, single threaded", "single precision, multithreaded",
                                       "double precision, single threaded", "double precision, multithreaded"};
constexpr KtNat32 kThisBuild = 1;  // single precision, multithreaded

std::string real_path(const char *path) {
  char buffer[PATH_MAX];
  return path && realpath(path, buffer) ? std::string(buffer) : std::string();
}

// Owned by the user or root and writable by neither group nor others.
bool owner_only(const struct stat &st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool inside(const std::string &file, const std::string &folder) {
  return !folder.empty() && file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || file[folder.size()] == '/');
}

// An ELF shared object for this machine, judged by its header.
bool is_shared_object(int fd) {
  Elf64_Ehdr header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_type == ET_DYN && header.e_machine == EM_X86_64;
}

bool safe_to_open(const std::string &file) {
  const std::string folder = file.substr(0, file.rfind('/'));
  struct stat st, folder_st;
  if (stat(folder.empty() ? "/" : folder.c_str(), &folder_st) != 0 || !owner_only(folder_st)) return false;
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && owner_only(st) && is_shared_object(fd);
  close(fd);
  return ok;
}

KtNat32 build_type(KtNat32 precision, KtBoolean multithreaded) {
  return 2 * (precision == kPrecisionDouble ? 1 : 0) + (multithreaded ? 1 : 0);
}

// The build-type answers: refused unless single precision, multithreaded.
KtStatus check_build(KtPlugInDLLQuery query, KtPlugIn p, const char *path) {
  _data precision = ki::data_none(), threads = ki::data_none();
  if (query(p, "KSD:floating point precision", nullptr, &precision) != 0 ||
      query(p, "KSD:multithread support", nullptr, &threads) != 0)
    return pl::kNoPlugIn;
  if (threads.value.nat32 == 1 && precision.value.nat32 == kPrecisionSingle) return 0;
  const char *found = kBuildTypes[build_type(precision.value.nat32, threads.value.nat32)];
  ki::diagnostic(KI_STATUS_WARNING, kDiagBuildType, pl::kModule, path, found, kBuildTypes[kThisBuild]);
  ks_pl_notify_texts(kNoteBuildType, path, found, kBuildTypes[kThisBuild]);
  return pl::kNoPlugIn;
}

// Asks for one key and stores the answer; every key is asked even after a failure,
// but nothing more is stored then.
void ask(KtPlugInDLLQuery query, KtPlugIn p, const char *key, bool required, bool &failed) {
  _data value = ki::data_none();
  if (query(p, key, nullptr, &value) != 0) {
    if (required) failed = true;
    return;
  }
  if (!failed && KiPlugInSetArg(p, key, nullptr, &value) != 0) failed = true;
}

bool read_locales(KtPlugInDLLQuery query, KtPlugIn p) {
  for (KtNat32 index = 0; index < kLocaleQueries; ++index) {
    _data qualifier = ki::data_nat32(index), text = ki::data_none();
    if (query(p, "KSD:locale_info", &qualifier, &text) != 0) break;
    if (!qualifier.value.string || !text.value.string) continue;
    if (KiPlugInSetArg(p, "KSD:locale_info", &qualifier, &text) != 0) return false;
  }
  return true;
}

KtStatus fill_record(KtPlugInDLLQuery query, KtPlugIn p, const char *path) {
  if (const KtStatus s = check_build(query, p, path)) return s;
  bool failed = false;
  for (const char *key : {"KSD:class", "KSD:type", "KSD:version", "KSD:required version", "KSD:destructor"})
    ask(query, p, key, true, failed);
  for (const char *key : {"KSD:contents", "KSD:name", "KSD:supplier"}) ask(query, p, key, false, failed);
  if (failed || !read_locales(query, p)) return pl::kNoPlugIn;
  _data single = ki::data_nat32(kPrecisionSingle), no = ki::data_bool(0);
  if (KiPlugInSetArg(p, "KSD:multithread support", nullptr, &no) != 0 ||
      KiPlugInSetArg(p, "KSD:floating point precision", nullptr, &single) != 0)
    return pl::kNoPlugIn;
  return 0;
}

}  // namespace

// Opens the bundle at path when it is safe to (see above); null otherwise. A bundle
// is never unloaded: what it registered points into its code.
void *ks_plugin_load_library(const char *path, const char *trusted_folder) {
  const std::string file = real_path(path);
  if (file.empty() || !inside(file, real_path(trusted_folder)) || !safe_to_open(file)) return nullptr;
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void *ks_plugin_load_function(void *bundle, const char *name) {
  return bundle && name ? dlsym(bundle, name) : nullptr;
}

KtStatus ks_plugin_close_library(void *) { return 0; }

KI_API KtStatus KsPlugInCreateFromNativeLibrary(const char *path, const char *trusted_folder, KtPlugIn *plugin) {
  if (!plugin) return pl::kBad;
  *plugin = nullptr;
  void *bundle = ks_plugin_load_library(path, trusted_folder);
  if (!bundle) return pl::kNoPlugIn;
  auto query = reinterpret_cast<KtPlugInDLLQuery>(ks_plugin_load_function(bundle, "KiPlugInDLLQuery"));
  if (!query) return pl::kNoPlugIn | ks_plugin_close_library(bundle);
  KtPlugIn p = KiPlugInCreate();
  if (!p) return 6u | ks_plugin_close_library(bundle);
  if (fill_record(query, p, path) != 0) return pl::kNoPlugIn | KiPlugInDestroy(p) | ks_plugin_close_library(bundle);
  p->bundle = bundle;
  *plugin = p;
  return 0;
}
