// The session manager's image drivers: twelve built-in names by place, completed
// by the drivers the kernel has installed, and the file-filter text built from the
// drivers that read or write the kind of image a file request asks for.

#include <cstring>
#include <string>
#include <vector>

#include "kidriver.h"
#include "kishaddb.h"
#include "services/sn_services.h"
#include "sn_module.h"

namespace {

// Holds a list of driver entries, brings it up to date from the kernel's list, and turns it into
// the filter text of a file dialog. An entry starts as a bare name; sn_driver_spec_get_driver
// finds its driver and capabilities at first use and then tests them against the bits a request
// requires or excludes. Lookup by place and the filter builder both go through it. The list, the
// text and the key the text was built for belong to the module's file unit, so that unit must be
// initialised first. An update marks the text as stale and the next request rebuilds it.
struct Builtin {
  const char *name;
  KtNat32 description_message;
};

// The order is part of the interface: ks_sn_driver_lookup takes the numbers 1 to 12 as places
// here, so 3 means "kidrvtga". A message of 0 makes description_of fall back to the format name.
constexpr Builtin kBuiltins[] = {
    {"kidrvcar", 0},   {"kidrvtif", 404}, {"kidrvtga", 403}, {"kidrvbmp", 401}, {"kidrvjpg", 402}, {"kidrvzen", 412},
    {"kidrvwpp", 0},   {"kidrvps", 406},  {"kidrvimg", 0},   {"kidrvksi", 405}, {"kidrvhdr", 416}, {"kidrvexr", 417},
};
constexpr KtNat32 kPlaces = sizeof kBuiltins / sizeof kBuiltins[0];
constexpr KtNat32 kMayTakePlace1 = 0x1, kReads = 0x100, kWrites = 0x200, kFurtherWrite = 0x400, kFurtherRead = 0x4000;
constexpr KtNat32 kFormatNameControl = 0x1A002Eu, kShaderControl = 0x10015u;

KtSnFiles *files() {
  KtSnModule *m = ks_sn_module();
  return m && m->files.initialised ? &m->files : nullptr;
}

// The zeroed entry has a null driver, which marks it as not looked up yet.
KtSnDriverSpec spec_of(const char *name, KtNat32 message) {
  KtSnDriverSpec s{};
  std::snprintf(s.driver_name, sizeof s.driver_name, "%s", name);
  s.description_message = message;
  return s;
}

KtSnDriverSpec *at(KtSnArray *list, KtNat32 i) { return static_cast<KtSnDriverSpec *>(ks_sn_variable_array_at(list, i)); }

KtNat32 capabilities_of(_KtDriver *driver) {
  _data value = ki::data_none();
  // A missing driver or a failed control gives 0, so it cannot meet a request that requires a bit.
  return driver && KiDriverGetControl(driver, KI_CONTROL_DRIVER_CAPABILITY, &value) == 0 ? value.value.bits : 0u;
}

// The text a driver control answers, or empty.
std::string text_control(_KtDriver *driver, KtNat32 key) {
  _data value = ki::data_none();
  if (KiDriverGetControl(driver, key, &value) != 0 || value.type != KI_TYPE_STRING || !value.value.string) return {};
  return value.value.string;
}

// Required and excluded capability bits of a request.
void bits_of(KtNat32 flags, KtNat32 *required, KtNat32 *excluded) {
  *required = *excluded = 0;
  // 0x2000 wins over 0x4000. Flags 0x4 require 0x100; with 0x2000 added they require 0x4100; with
  // 0x4000 added instead they require 0x100 and exclude 0x4000.
  const bool further = flags & 0x2000, plain = !(flags & 0x2000) && (flags & 0x4000);
  if (flags & (0x4 | 0x1)) {
    *required |= further ? (kReads | kFurtherRead) : kReads;
    if (plain) *excluded |= kFurtherRead;
  }
  // Reading and writing add up: flags 0xC require 0x300, so one driver must do both.
  if (flags & 0x8) {
    *required |= further ? (kWrites | kFurtherWrite) : kWrites;
    if (plain) *excluded |= kFurtherWrite;
  }
}

}  // namespace

// A message's text without the line ends that close it; false when it has none.
bool sn_utils_message_text(KtNat32 message, char *text, size_t size) {
  if (ks_sn_message_lookup(KI_SN_TABLE_SESMAN, message, text, static_cast<KtNat32>(size)) != 0) return false;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
  return true;
}

namespace {

// The driver's format name: the "format name" argument of the driver's shader,
// else the driver's own format-name control.
std::string format_name_of(_KtDriver *driver) {
  _data shader = ki::data_none();
  if (KiDriverGetControl(driver, kShaderControl, &shader) == 0 &&
      (shader.type == KI_TYPE_SHADER || shader.type == KI_TYPE_POINTER) && shader.value.ptr) {
    _data name = ki::data_none();
    KtBoolean found = 0;
    if (KiShaderGetPredefinedArg(static_cast<_KtShader *>(shader.value.ptr), "format name", &name, &found) == 0 && found &&
        name.type == KI_TYPE_STRING && name.value.string && name.value.string[0])
      return name.value.string;
  }
  return text_control(driver, kFormatNameControl);
}

// Tries the entry's own message, then the name set into message 418, then the bare name. The
// entry's driver must be looked up before, as format_name_of queries it; the filter builder does
// so through sn_driver_spec_get_driver.
std::string description_of(const KtSnDriverSpec &spec) {
  char text[kSnTextSize];
  if (spec.description_message && sn_utils_message_text(spec.description_message, text, sizeof text)) return text;
  std::string name = format_name_of(static_cast<_KtDriver *>(spec.driver));
  if (name.empty()) name = spec.driver_name;
  if (sn_utils_message_text(418, text, sizeof text)) {
    KtSnArgs args;
    args.add_string(name.c_str());
    char out[kSnTextSize];
    if (ks_sn_string_ext_format(out, sizeof out, text, args) == 0) return out;
  }
  return name;
}

}  // namespace

KtStatus sn_utils_init_drivers(KtSnArray *list, KtNat32 update) {
  if (!list) return kSnBad;
  if (update == 0) {
    ks_sn_variable_array_init(list, sizeof(KtSnDriverSpec), 6);
    for (const Builtin &b : kBuiltins) {
      const KtSnDriverSpec s = spec_of(b.name, b.description_message);
      if (!ks_sn_variable_array_resize(list, -1, &s)) {
        // Empties the list, so a failed start leaves no partial set of built-ins.
        ks_sn_variable_array_resize(list, 0, nullptr);
        return kSnNoMemory;
      }
    }
    return 0;
  }
  KtNat32 count = 0;
  const char **names = nullptr;
  const KtStatus listed = KiDriverGetList(&count, &names);
  if (KI_FAILED(listed)) return listed;
  // In the kernel's order: place 1 goes to the first unlisted driver that may take
  // it, unless its own driver is met first.
  bool replaceable = true;
  for (KtNat32 i = 0; i < count; ++i) {
    const char *name = names[i];
    if (!name || std::strcmp(name, "kidrvmul") == 0) continue;
    bool known = false;
    // Compared with the list and not with kBuiltins, so a driver that took place 1 in an earlier
    // update counts as known.
    for (KtNat32 p = 0; p < kPlaces && p < list->count; ++p)
      if (std::strcmp(at(list, p)->driver_name, name) == 0) known = true;
    if (known) {
      if (std::strcmp(name, kBuiltins[0].name) == 0) replaceable = false;
      continue;
    }
    _KtDriver *driver = replaceable ? KiDriverFindFromName(name) : nullptr;
    if (driver && (capabilities_of(driver) & kMayTakePlace1)) {
      if (list->count == 0) return kSnBad;
      KtSnDriverSpec *first = at(list, 0);
      *first = spec_of(name, 0);
      first->driver = driver;
      first->capabilities = capabilities_of(driver);
      replaceable = false;
      continue;
    }
    // Added by name alone and looked up when needed. After the twelve built-ins the first addition
    // is place 13, which ks_sn_driver_lookup does not accept as a number.
    const KtSnDriverSpec s = spec_of(name, 0);
    if (!ks_sn_variable_array_resize(list, -1, &s)) return kSnNoMemory;
  }
  return 0;
}

void sn_utils_drivers_destroy(KtSnArray *list) {
  if (list) ks_sn_variable_array_resize(list, 0, nullptr);
}

KtStatus ks_sn_utils_update_drivers(void) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  const KtStatus s = sn_utils_init_drivers(&f->drivers, 1);
  // Cleared also when the update failed, since the list may have changed before the failure.
  f->image_filter_built = 0;
  return s;
}

void *sn_driver_spec_get_driver(KtSnDriverSpec *spec, KtNat32 required, KtNat32 excluded) {
  if (!spec) return nullptr;
  // A driver that was not found leaves the pointer null, so the next call looks again.
  if (!spec->driver) {
    spec->driver = KiDriverFindFromName(spec->driver_name);
    spec->capabilities = capabilities_of(static_cast<_KtDriver *>(spec->driver));
  }
  if (!spec->driver) return nullptr;
  // With required 0x100 and excluded 0x4000, capabilities 0x300 pass and 0x4300 do not.
  if ((spec->capabilities & required) != required || (spec->capabilities & excluded)) return nullptr;
  return spec->driver;
}

// One value carries three forms: 0 is the kernel's current driver, 1 to 12 a place in the list,
// and a larger number is the driver pointer itself, handed back unchanged.
void *ks_sn_driver_lookup(uintptr_t driver) {
  if (driver == 0) return KiDriverGet();
  if (driver <= kPlaces) {
    KtSnFiles *f = files();
    if (!f || driver > f->drivers.count) return nullptr;
    return sn_driver_spec_get_driver(at(&f->drivers, static_cast<KtNat32>(driver - 1)), 0, 0);
  }
  return reinterpret_cast<void *>(driver);
}

KtStatus ks_sn_utils_update_image_filter(KtNat32 flags) {
  KtSnFiles *f = files();
  if (!f) return kSnBad;
  KtNat32 required, excluded;
  bits_of(flags, &required, &excluded);
  // The key covers everything the text depends on: requests with the same required
  // bits but other exclusions or without the all-images entry get their own text.
  const KtNat32 key = required | excluded << 16 | (flags & 0x1000u ? 0x80000000u : 0u);
  // Flags 0x5004 require 0x100, exclude 0x4000 and ask for the all-images entry, which gives the
  // key 0xC0000100.
  if (f->image_filter_built && key == f->image_filter_key) return 0;
  struct Entry {
    std::string description, pattern;
  };
  std::vector<Entry> entries;
  for (KtNat32 i = 0; i < f->drivers.count; ++i) {
    KtSnDriverSpec *spec = at(&f->drivers, i);
    auto *driver = static_cast<_KtDriver *>(sn_driver_spec_get_driver(spec, required, excluded));
    if (!driver) continue;
    const std::string extension = text_control(driver, KI_CONTROL_DRIVER_FILE_SUFFIX);
    if (extension.empty()) continue;
    entries.push_back({description_of(*spec), "*" + extension});
  }
  std::string text;
  if (flags & 0x1000u) {
    char all[kSnTextSize];
    if (!sn_utils_message_text(413, all, sizeof all)) all[0] = '\0';
    std::string patterns;
    // Suffixes ".tif" and ".bmp" give "*.tif;*.bmp" as the single pattern of the all-images entry.
    for (const Entry &e : entries) patterns += (patterns.empty() ? "" : ";") + e.pattern;
    text = std::string(all) + "|" + patterns + "|";
  }
  for (const Entry &e : entries) {
    const std::string one = e.description + " (" + e.pattern + ")|" + e.pattern + "|";
    // The comparison with >= keeps one byte for the closing null.
    if (text.size() + one.size() >= kSnImageFilterSize) break;  // whole entries only
    text += one;
  }
  // The all-images entry is put in without a length test, so the total is tested here before the
  // copy into the fixed buffer.
  if (text.size() >= kSnImageFilterSize) text.clear();
  std::memcpy(f->image_filter, text.c_str(), text.size() + 1);
  f->image_filter_key = key;
  f->image_filter_built = 1;
  return 0;
}

KtStatus ks_sn_utils_get_image_filter(KtNat32 flags, const char **text) {
  const KtStatus s = ks_sn_utils_update_image_filter(flags);
  if (KI_FAILED(s)) return s;
  // The text stays in the unit's buffer, and a later request with another key overwrites it.
  if (text) *text = files()->image_filter;
  return 0;
}
