// Small services of the plug-ins manager: string lists, the trusted suppliers, path
// and name functions, the files of a folder, and copying, deleting and moving files.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ki_file.h"
#include "ki_string.h"
#include "kimemman.h"
#include "pn_internal.h"

/* ---- string lists --------------------------------------------------------------------------------- */

PnStringList *ks_pn_string_list_create(void) { return new (std::nothrow) PnStringList; }
void ks_pn_string_list_destroy(PnStringList *list) { delete list; }
bool ks_pn_string_list_is_empty(const PnStringList *list) { return !list || list->strings.empty(); }
KtNat32 ks_pn_string_list_count(const PnStringList *list) {
  return list ? static_cast<KtNat32>(list->strings.size()) : 0;
}

// The texts are compared by content and with regard to case. A null list or text is simply not
// found.
bool ks_pn_string_list_find(const PnStringList *list, const char *text) {
  return list && text && std::find(list->strings.begin(), list->strings.end(), text) != list->strings.end();
}

KtStatus ks_pn_string_list_add(PnStringList *list, const char *text, bool duplicates) {
  if (!list || !text) return pn::kBad;
  // A text that is already listed counts as added, so callers need not look first.
  if (!duplicates && ks_pn_string_list_find(list, text)) return 0;
  try {
    list->strings.emplace_back(text);
  } catch (const std::bad_alloc &) {
    return pn::kNoMemory;
  }
  // The cached array points into the strings, and growing the vector can move them, so the array
  // has to be made again before its next use.
  list->array_valid = false;
  return 0;
}

// Takes out the first match only. A text that is not there, or a null argument, is no error.
KtStatus ks_pn_string_list_remove(PnStringList *list, const char *text) {
  if (!list || !text) return 0;
  auto at = std::find(list->strings.begin(), list->strings.end(), text);
  if (at == list->strings.end()) return 0;
  list->strings.erase(at);
  list->array_valid = false;
  return 0;
}

// The array belongs to the list, and its pointers hold until the list next changes. Null with a
// count of 0 can mean an empty list as well as a want of memory, so a caller who cares must check
// whether the list has strings.
const char *const *ks_pn_string_list_get_as_array(PnStringList *list, KtNat32 *count) {
  *count = 0;
  if (!list) return nullptr;
  if (!list->array_valid) {
    try {
      // Clearing first lets a rebuild start afresh after one that ran out of memory halfway; the
      // flag is set only once the array is complete.
      list->array.clear();
      for (const std::string &s : list->strings) list->array.push_back(s.c_str());
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
    list->array_valid = true;
  }
  *count = static_cast<KtNat32>(list->array.size());
  return list->array.data();
}

/* ---- names and paths ------------------------------------------------------------------------------ */

char *ks_pn_build_full_file_path(const char *folder, const char *name) {
  if (!folder || !name) return nullptr;
  // Made without the standard library's strings: render threads build these paths
  // when they copy the manager's context, and a want of memory there is answered null.
  const std::size_t a = std::strlen(folder), b = std::strlen(name);
  // The two extra bytes are for the "/" and the closing null: "/a" and "b.ksp" need 2 + 5 + 2 = 9.
  auto *full = static_cast<char *>(KiAllocate(static_cast<KtNat32>(a + b + 2)));
  if (!full) return nullptr;
  std::memcpy(full, folder, a);
  full[a] = '/';
  std::memcpy(full + a + 1, name, b + 1);
  return full;
}

bool ks_pn_file_exists(const char *path) {
  FILE *f = path ? KiFileOpen(path, KI_FILE_READ) : nullptr;
  if (!f) return false;
  KiFileClose(f);
  return true;
}

// The extension is given with its dot and is compared from the last dot on, with regard to case:
// "a.b.ksp" has ".ksp", "a.KSP" does not.
bool ks_pn_file_name_has_this_extension(const char *name, const char *extension) {
  const char *dot = name ? std::strrchr(name, '.') : nullptr;
  return dot && extension && std::strcmp(dot, extension) == 0;
}

bool ks_pn_are_strings_the_same(const char *a, const char *b) {
  return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

// Null sorts after every text, and two nulls are equal, which gives std::sort a consistent order.
int ks_pn_safe_compare_strings(const char *a, const char *b) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  return std::strcmp(a, b);
}

// The copy is made before the old string is freed. The field therefore keeps its value when memory
// runs out, and the text may even be the field's own string. A null text clears the field.
KtStatus ks_pn_replace_string_with_string_copy(char **field, const char *text) {
  char *copy = nullptr;
  if (text && !(copy = KsStringNew(text))) return pn::kNoMemory;
  KiDeallocate(*field);
  *field = copy;
  return 0;
}

// A path without "/" comes back whole, and one that ends in "/" gives an empty name.
std::string ks_plgman_get_file_name_from_path(const char *path) {
  if (!path) return {};
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool ks_pn_is_bare_name(const char *name) {
  return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

namespace {
// Resolves links and ".." parts. The path has to exist; otherwise the answer is empty.
std::string real_path(const char *path) {
  char buffer[PATH_MAX];
  return path && realpath(path, buffer) ? std::string(buffer) : std::string();
}
}  // namespace

bool ks_pn_path_is_inside(const char *path, const char *folder) {
  const std::string file = real_path(path), dir = real_path(folder);
  if (file.empty() || dir.empty()) return false;
  // A common beginning is not enough: "/p/plugins/x" starts with "/p/plug", but its next character
  // is "i" and not "/". The size test rules out the folder itself, and the test of the last
  // character serves the root folder, which already ends in "/".
  return file.size() > dir.size() + 1 && file.compare(0, dir.size(), dir) == 0 &&
         (dir.back() == '/' || file[dir.size()] == '/');
}

/* ---- folders and files ------------------------------------------------------------------------------ */

std::vector<std::string> ks_plgman_folder_files(const char *folder, KtNat32 kind) {
  // Indexed by kind; the null at 0 is never reached because the range check refuses kinds outside
  // 1 to 3.
  static const char *const kExtensions[] = {nullptr, ".bundle", ".ksa", ".ksp"};
  std::vector<std::string> names;
  if (!folder || kind < 1 || kind > 3) return names;
  DIR *dir = opendir(folder);
  if (!dir) return names;
  try {
    while (const dirent *e = readdir(dir)) {
      if (!ks_pn_is_bare_name(e->d_name) || !ks_pn_file_name_has_this_extension(e->d_name, kExtensions[kind]))
        continue;
      const std::string path = std::string(folder) + "/" + e->d_name;
      struct stat st;
      // stat follows links, so a link to a regular file is listed, while a folder with a matching
      // extension is not.
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
  } catch (const std::bad_alloc &) {
    // A listing cut short by a want of memory is dropped whole. Control then goes on to closedir,
    // so the handle is released here too.
    names.clear();
  }
  closedir(dir);
  // readdir promises no order; sorting makes the result the same for the same files.
  std::sort(names.begin(), names.end());
  return names;
}

KtStatus ks_plgman_copy_file(const char *from, const char *to) {
  FILE *in = from ? std::fopen(from, "rb") : nullptr;
  if (!in) return pn::kFail;
  // The target is opened only after the source, because "wb" empties an existing file at once and
  // a missing source must not cost the target its contents.
  FILE *out = to ? std::fopen(to, "wb") : nullptr;
  if (!out) {
    std::fclose(in);
    return pn::kFail;
  }
  char buffer[8192];
  bool ok = true;
  for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    ok = std::fwrite(buffer, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  // Buffered bytes may be written only at the close, so a full disk can show up here first. The
  // close stands before the "&&" so that it happens after an earlier failure too.
  ok = std::fclose(out) == 0 && ok;
  return ok ? 0 : pn::kFail;
}

KtStatus ks_plgman_remove_file(const char *path) { return path && std::remove(path) == 0 ? 0 : pn::kFail; }

KtStatus ks_plgman_move_file(const char *from_folder, const char *name, const char *to_folder) {
  if (!from_folder || !to_folder || !ks_pn_is_bare_name(name)) return pn::kBad;
  // The result is not looked at: if the folder cannot be had, opening the target fails in the
  // copy.
  KiDirectoryCreate(to_folder);
  const std::string from = std::string(from_folder) + "/" + name, to = std::string(to_folder) + "/" + name;
  // Moving is copying and then deleting, which also works between file systems. The source is
  // deleted only after a complete copy; if the deletion fails, both files remain and the failure
  // is returned.
  if (const KtStatus s = ks_plgman_copy_file(from.c_str(), to.c_str())) return s;
  return ks_plgman_remove_file(from.c_str());
}

/* ---- trusted suppliers ----------------------------------------------------------------------------------- */

KI_API KtStatus KiPlugInsTrustedSupplierAdd(const char *supplier) {
  PnShared *s = ks_pn_shared();
  if (!supplier || !s) return pn::kBad;
  // The list is made when the first supplier is added, so the other functions have to accept a
  // null one.
  if (!s->suppliers && !(s->suppliers = ks_pn_string_list_create())) return pn::kNoMemory;
  return ks_pn_string_list_add(s->suppliers, supplier, false);
}

KI_API KtBoolean KiPlugInsTrustedSupplierFind(const char *supplier) {
  PnShared *s = ks_pn_shared();
  return s && ks_pn_string_list_find(s->suppliers, supplier) ? 1 : 0;
}

KI_API KtStatus KiPlugInsGetTrustedSuppliers(KtNat32 *count, const char *const **names) {
  if (!count || !names) return pn::kBad;
  *count = 0;
  *names = nullptr;
  PnShared *s = ks_pn_shared();
  if (!s || !s->suppliers) return 0;
  KtNat32 n = 0;
  const char *const *array = ks_pn_string_list_get_as_array(s->suppliers, &n);
  // An empty list may also give a null array, so only null with strings present is taken as a want
  // of memory.
  if (!array && !s->suppliers->strings.empty()) return pn::kNoMemory;
  // Sorts the list's cached array in place, while the strings keep the order in which they were
  // added. The names handed out remain the list's property and must not be freed or kept past the
  // next change.
  auto *sortable = const_cast<const char **>(array);
  if (n > 1)
    std::sort(sortable, sortable + n, [](const char *a, const char *b) { return ks_pn_safe_compare_strings(a, b) < 0; });
  *count = n;
  *names = array;
  return 0;
}

KI_API KtStatus KiPlugInsTrustedSupplierRemove(const char *supplier) {
  if (!supplier) return pn::kBad;
  PnShared *s = ks_pn_shared();
  return s ? ks_pn_string_list_remove(s->suppliers, supplier) : 0;
}

KI_API KtStatus KiPlugInsTrustedSuppliersClear(void) {
  PnShared *s = ks_pn_shared();
  if (!s || !s->suppliers) return 0;
  s->suppliers->strings.clear();
  // The cached pointers would point at freed texts once the strings are gone, so they are dropped
  // with them. The list itself stays for later additions.
  s->suppliers->array.clear();
  s->suppliers->array_valid = false;
  return 0;
}
