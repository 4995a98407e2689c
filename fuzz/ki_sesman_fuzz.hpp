// What the session manager's fuzz targets share: diagnostics and notices that go
// nowhere, the start of the manager's units up to its shader tables, the object-stream
// version control, the bytes of an entity written in the
// object-stream form or as an archive, and the entities of an archive read from memory.
#ifndef KI_SESMAN_FUZZ_HPP
#define KI_SESMAN_FUZZ_HPP

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ki_ksa_objects.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kisystem.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "la_internal.h"
#include "services/sn_services.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shader_desc.h"
#include "sn_persist.h"

namespace snfuzz {

inline constexpr KtNat32 kStreamArchiveVersion = 0x07030000u;  // the last archive version with the stream form
inline constexpr KtNat32 kEntityTag = 0x17000Au;

inline KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }
inline KtInt32 say_nothing(_KtEntity *, KtNat32, KtNat32, const char *, _data *, va_list) { return 0; }

// The manager's units in their order of start, the tree of classes, notices to nowhere
// and the shader tables of `shader_file`, as the manager's own start runs them.
inline KtStatus start_units(const char *shader_file) {
  KtStatus st = ks_sn_vars_initialise();
  for (KtStatus (*unit)(void) : {ks_sn_thred_initialise, ks_sn_notfy_initialise, ks_sn_strng_initialise,
                                 ks_sn_udata_initialise, ks_sn_msgs_initialise, ks_sn_utils_initialise,
                                 ks_sn_appl_initialise, ks_sn_defio_initialise, ks_sn_mask_initialise,
                                 ks_sn_tree_initialise, ks_sn_shdes_initialise, ks_sn_dir_initialise,
                                 ks_sn_ref_initialise, ks_sn_sess_initialise, ks_sn_shade_initialise,
                                 ks_sn_unknw_initialise})
    st |= unit();
  st |= ks_sn_tree_update();
  ks_sn_notify_set_handler(nullptr, say_nothing);
  st |= ks_sn_shade_set_shader_file(shader_file);
  st |= ks_sn_shade_load_tables(0);
  return st;
}

inline void set_version(KtNat32 version) {
  _data v = ki::data_nat32(version);
  v.type = KI_TYPE_ENUM;
  KiControlSet(KI_CTL_OBJECT_VERSION, &v);
}

// Reads the entity of an object stream made of `preamble` (the bytes a stream of this
// system begins with) and the input, and destroys it as `destroy` says.
inline void read_entity_stream(const std::vector<unsigned char> &preamble, const uint8_t *data, size_t size,
                               KtNat32 destroy) {
  std::vector<unsigned char> bytes(preamble);
  bytes.insert(bytes.end(), data, data + size);
  FILE *f = fmemopen(bytes.data(), bytes.size() ? bytes.size() : 1, "rb");
  if (!f) return;
  if (_KtEntity *e = ks_sn_entity_read(f, nullptr, 0)) ks_sn_entity_destroy(e, destroy);
  std::fclose(f);
}

// Writes a seed input to dir/name: the form byte the target switches on, then the
// bytes past the first `skip` (a preamble the target puts back itself).
inline void write_seed(const char *dir, const std::string &name, uint8_t form, const std::vector<unsigned char> &bytes,
                       size_t skip = 0) {
  if (bytes.size() < skip) return;
  const std::string path = std::string(dir) + "/" + name;
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&form, 1, 1, f);
    std::fwrite(bytes.data() + skip, 1, bytes.size() - skip, f);
    std::fclose(f);
  }
}

// The entity written in the object-stream form of the last archive version that has one.
inline std::vector<unsigned char> stream_of(_KtEntity *e) {
  std::vector<unsigned char> out;
  FILE *f = std::tmpfile();
  if (!f) return out;
  set_version(kStreamArchiveVersion);
  ks_sn_entity_write(e, f, nullptr, 0);
  set_version(KI_VERSION_CURRENT);
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  out.resize(size_t(std::ftell(f)));
  std::rewind(f);
  if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  std::fclose(f);
  return out;
}

// The entity written as the only child of an archive's root, in memory.
inline std::vector<unsigned char> archive_of(_KtEntity *e) {
  std::vector<unsigned char> out;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  if (!s) return out;
  KcObjectWriter w;
  KtStatus st = w.Open(s);
  st |= w.WriteRootStart();
  st |= w.Write(e, kEntityTag, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  void *bytes = nullptr;
  const KtNat32 n = KsKSADataSourceMemoryGetBuffer(s, &bytes);
  if (!KI_FAILED(st) && bytes) out.assign(static_cast<unsigned char *>(bytes), static_cast<unsigned char *>(bytes) + n);
  KsKSADestroyDataSource(s);
  return out;
}

// The entities an archive in memory holds at its top, read from a random-access
// source of its own (destroyed after the read: proxies that wait keep what they need).
inline std::vector<_KtEntity *> archive_entities(const uint8_t *data, size_t size) {
  std::vector<_KtEntity *> entities;
  KcDataSource *s = KsKSACreateDataSourceMemory(0);
  void *block = KiAllocate(static_cast<KtNat32>(size ? size : 1));
  if (!s || !block) {
    KiDeallocate(block);
    KsKSADestroyDataSource(s);
    return entities;
  }
  if (size) std::memcpy(block, data, size);
  KsKSADataSourceMemorySetBuffer(s, block, static_cast<KtNat32>(size));
  _KtKSAObject root{};
  if (!KI_FAILED(KsKSARead(s, &root)) && root.id == KI_KSA_ID_ROOT && root.data &&
      !(root.flags & KI_KSA_RECORD_UNKNOWN)) {
    auto *r = static_cast<KcRootElement *>(root.data);
    while (_KtKSAObject *c = r->ExtractNextChild()) {
      if (c->data && (c->id & KI_KSA_ID_MASK) == kEntityTag && !(c->flags & KI_KSA_RECORD_UNKNOWN))
        entities.push_back(static_cast<_KtEntity *>(c->data));
      else
        KiKSAObjectDestroy(c);
      KiDeallocate(c);
    }
  }
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(s);
  return entities;
}

}  // namespace snfuzz

#endif
