// libFuzzer target: the shader table's binary form read from hostile bytes. Every
// table that is accepted is walked the way its users walk it (classes, shaders,
// arguments, path lookups, the order by display name), and written again.
//
// With KI_SHADE_SEEDS set to a folder, the first run writes a few sound tables there.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"
#include "shaders/sn_shade.h"
#include "services/sn_services.h"
#include "sn_module.h"

namespace {

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }
KtInt32 silent(_KtEntity *, KtNat32, KtNat32, const char *, _data *, va_list) { return 0; }
void no_output(const char *) {}

// The static's initialiser runs the set-up once per process, however often this is called. A
// failure aborts, because no later input could reach the table reader.
void up() {
  static const bool done = [] {
    if (KI_FAILED(KiSystemInitialise()) || KI_FAILED(KiInstallModule(KiEntryMemory)) ||
        KI_FAILED(KiInstallModule(KiEntryObject)) || KI_FAILED(KiSystemStart()))
      std::abort();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, reinterpret_cast<KtFunc>(quiet));
    // Statuses are OR-ed, so the later units still run after one has failed, and the one test
    // below covers them together.
    KtStatus st = ks_sn_vars_initialise();
    st |= ks_sn_thred_initialise();
    st |= ks_sn_notfy_initialise();
    st |= ks_sn_strng_initialise();
    st |= ks_sn_msgs_initialise();
    st |= ks_sn_shade_initialise();
    if (KI_FAILED(st)) std::abort();
    ks_sn_notify_set_handler(nullptr, silent);
    sn_shade_table()->output = no_output;
    return true;
  }();
  (void)done;
}

// A word of 0 means keep what sn_shade_new_entry put there, so this helper cannot ask for a zero
// word. Parent 0 is passed for the entries at the top, the class and the enum type.
void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
  if (!e) std::abort();
  if (word) e->word = word;
  sn_shade_add_entry_to_table(e, false);
}

void write_seeds(const char *folder) {
  for (int n = 0; n < 3; ++n) {
    sn_shade_reset(sn_shade_table(), 0);
    add(1, 0, kShadeClass, "colour", 0x50001);
    // Table n gets n + 1 shaders with one argument each: for n = 2 the shaders are 8192 to 8194
    // and their arguments 8300 to 8302, each argument naming its shader as parent. None of these
    // indices meets 8400 or 8401.
    for (int i = 0; i <= n; ++i) {
      add(8192 + i, 1, kShadeShader, ("shader" + std::to_string(i)).c_str());
      add(8300 + i, 8192 + i, 0x103, "weight");
    }
    add(8400, 0, kShadeEnumType, "mode");
    add(8401, 8400, kShadeEnumValue, "fast", 1);
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    if (sn_shade_write_stream(w) == 0) {
      const std::string path = std::string(folder) + "/seed" + std::to_string(n) + ".lob";
      if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(KsStreamMemoryStart(w), 1, KsStreamLength(w), f);
        std::fclose(f);
      }
    }
    KiStreamClose(w, 1);
  }
  sn_shade_reset(sn_shade_table(), 0);
}

// Walks an accepted table as its users do.
void use() {
  KtSnShadeTable *t = sn_shade_table();
  KtNat32 visited = 0;
  // Sibling links come from the input and may form a loop, so the count bounds the walk: with a
  // count of 3 it makes at most four passes.
  for (KtNat32 c = t->first_class; c && visited <= t->count; ++visited) {
    KtSnShadeEntry *cls = sn_shade_table_lookup(c, 0);
    if (!cls) break;
    KtNat32 count = 0;
    const KtNat16 *list = nullptr;
    ks_sn_shade_get_prototypes(cls->word, 100, nullptr, &count, &list);
    for (KtNat32 i = 0; i < count; ++i) {
      const KtSnShadeEnquiry *record = nullptr;
      ks_sn_shader_index_enquire(list[i], &record);
      ks_sn_string_index_get_sub_indices(list[i], nullptr, nullptr, 0xFF);
      const char *names[] = {cls->name, ks_sn_shade_get_name(list[i])};
      ks_sn_shade_get_index(2, names);
    }
    c = cls->next_sibling;
  }
  // Ordering waits until the walk is over, so no list from ks_sn_shade_get_prototypes is still in
  // use while the table is rearranged.
  sn_shade_order_enums();
  sn_shade_order_shaders(true);
  KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
  sn_shade_write_stream(w);
  KiStreamClose(w, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  up();
  static bool seeded = false;
  if (!seeded) {
    seeded = true;
    if (const char *folder = std::getenv("KI_SHADE_SEEDS")) write_seeds(folder);
  }
  // The pushed byte only keeps copy.data() from being null on empty input; the stream is still
  // opened with the true size, 0.
  std::vector<unsigned char> copy(data, data + size);
  if (copy.empty()) copy.push_back(0);
  KtObjectStream *s = KiStreamOpenMemory(copy.data(), static_cast<KtNat32>(size), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
  if (!s) return 0;
  const KtStatus st = sn_shade_read_stream(s, "fuzz.lob");
  KiStreamClose(s, 0);
  if (!KI_FAILED(st)) use();
  // Needed after a refusal too, since entries read before the failure may remain in the shared
  // table and would reach the next input.
  sn_shade_reset(sn_shade_table(), 0);
  return 0;
}
