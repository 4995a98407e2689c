// A radiosity scene with the modules that carry saved solutions (mesh files,
// archives, object streams), the three carriers, and snapshots of a solution.
#ifndef KI_RP_SAVE_SCENE_H
#define KI_RP_SAVE_SCENE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_material.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kimeshio.h"
#include "kiobject.h"
#include "rp_scene.h"
#include "rp_store.h"
#include "rp_test.h"

namespace rpsave {

using rpscene::P3;
using Bytes = std::vector<unsigned char>;

// The scene modules with rays and the carriers of saved solutions.
struct Kernel : rpscene::Kernel {
  explicit Kernel(bool area_lights = false) : rpscene::Kernel(true, area_lights, true) {}
};

/* ---- a plain mesh file in memory ------------------------------------------------------------------------- */

inline Bytes &file_bytes() {
  // One buffer serves both directions because the hooks receive no context pointer of their own.
  // Only one file can be in use at a time: a save or a load replaces whatever the previous one
  // left here.
  static Bytes b;
  return b;
}
// The read position. Writing does not move it, so a function that installs file_read has to set it
// to 0 first.
inline size_t &file_at() {
  static size_t at = 0;
  return at;
}
// Appends, so the buffer must be cleared before a save starts.
inline KtStatus file_write(KtNat32 n, const void *bytes) {
  auto *p = static_cast<const unsigned char *>(bytes);
  file_bytes().insert(file_bytes().end(), p, p + n);
  return 0;
}
inline KtStatus file_read(KtNat32 *n, void *destination) {
  // Whole reads or nothing: a refused read copies no bytes and leaves the position alone. With 10
  // bytes and the position at 8, asking for 2 succeeds (10 > 10 is false) and asking for 4 fails
  // (12 > 10).
  if (!n || *n == 0 || file_at() + *n > file_bytes().size()) return KI_STATUS_FAIL;
  std::memcpy(destination, file_bytes().data() + file_at(), *n);
  file_at() += *n;
  return 0;
}

// Puts a hook of the mesh module in place for a scope.
struct Hook {
  KtNat32 id;
  KtFunc saved;
  // The old callback is fetched before the new one is set, so nested hooks on the same id unwind
  // correctly.
  Hook(KtNat32 i, KtFunc f) : id(i), saved(KiCallBackGet(i)) { KiCallBackSet(id, f); }
  ~Hook() { KiCallBackSet(id, saved); }
};

inline KtStatus save_to_file(Bytes &out) {
  file_bytes().clear();
  Hook hook(KI_CB_MESH_WRITE, ki::as_func(file_write));
  const KtStatus st = KiRadiositySave();
  // Copied even when the save failed; the caller must look at the status before using the bytes.
  out = file_bytes();
  return st;
}
inline KtStatus restore_from_file(const Bytes &in) {
  file_bytes() = in;
  file_at() = 0;
  Hook hook(KI_CB_MESH_READ, ki::as_func(file_read));
  return KiRadiosityRestore();
}
// The primitives of a solution file, as the mesh module reads them with its keys.
inline _pref *load_file(const Bytes &in) {
  file_bytes() = in;
  file_at() = 0;
  Hook hook(KI_CB_MESH_READ, ki::as_func(file_read));
  _data on = ki::data_bool(1), off = ki::data_bool(0);
  // The keys are on for this load only, and are switched off afterwards whatever they were before.
  // The caller destroys the returned list.
  KiControlSet(KI_CTL_MESH_KEYS, &on);
  _pref *list = KiMeshLoad();
  KiControlSet(KI_CTL_MESH_KEYS, &off);
  return list;
}

/* ---- the other carriers ------------------------------------------------------------------------------------------- */

enum class Carrier { file, archive, stream };

inline KtStatus save_to(Carrier c, Bytes &out) {
  out.clear();
  switch (c) {
    case Carrier::file: return save_to_file(out);
    case Carrier::stream: {
      KtObjectStream *s = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
      const KtStatus st = KiDataObjectWrite(rp::kSolutionType, nullptr, s);
      // The bytes are copied out while the stream is still open, as the pointer comes from the
      // stream.
      auto *p = static_cast<unsigned char *>(KsStreamMemoryStart(s));
      out.assign(p, p + KsStreamLength(s));
      KiStreamClose(s, 1);
      return st;
    }
    case Carrier::archive: {
      KcDataSource *source = KsKSACreateDataSourceMemory(0);
      // The object pointer is null, so the type needs KI_KSA_WRITE_NULL beside it.
      _KtKSAObject object{rp::kSolutionType | KI_KSA_WRITE_NULL, nullptr, 0, 0};
      const KtStatus st = KsKSAWrite(source, &object, 0);
      void *block = nullptr;
      const KtNat32 n = KsKSADataSourceMemoryGetBuffer(source, &block);
      out.assign(static_cast<unsigned char *>(block), static_cast<unsigned char *>(block) + n);
      KsKSADestroyDataSource(source);
      return st;
    }
  }
  return KI_STATUS_FAIL;
}

inline KtStatus restore_from(Carrier c, const Bytes &in) {
  switch (c) {
    case Carrier::file: return restore_from_file(in);
    case Carrier::stream: {
      // The stream takes a writable pointer, so it gets a copy, which must outlive the close. The
      // close below passes 0, where the save passes 1, because this memory belongs to the vector.
      Bytes copy = in;
      KtObjectStream *s = KiStreamOpenMemory(copy.data(), static_cast<KtNat32>(copy.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
      const KtStatus st = KiDataObjectRead(rp::kSolutionType, nullptr, s);
      KiStreamClose(s, 0);
      return st;
    }
    case Carrier::archive: {
      KcDataSource *source = KsKSACreateDataSourceMemory(0);
      void *block = KiAllocate(static_cast<KtNat32>(in.size()));
      std::memcpy(block, in.data(), in.size());
      KsKSADataSourceMemorySetBuffer(source, block, static_cast<KtNat32>(in.size()));
      _KtKSAObject object{};
      // Status of the archive read as a whole. When another element holds the solution, the
      // solution's own status goes to that parent, so this can be 0 although the restore was
      // refused.
      const KtStatus st = KsKSARead(source, &object);
      KsKSADestroyDataSource(source);
      return st;
    }
  }
  return KI_STATUS_FAIL;
}

/* ---- snapshots --------------------------------------------------------------------------------------------------------- */

// Everything a saved solution must give back.
struct Snapshot {
  std::vector<float> colours, unshot;
  std::vector<KtNat32> counts;
  std::vector<KtInt32> block;
  bool operator==(const Snapshot &o) const {
    // Exact comparison, without tolerance; a NaN among the floats makes a snapshot differ even
    // from itself.
    return colours == o.colours && unshot == o.unshot && counts == o.counts && block == o.block;
  }
};

inline Snapshot snapshot() {
  Snapshot out;
  for (rp::Entity *e : rpscene::entities()) {
    // Refreshes the layout shared by the whole module for this mesh. It must run for each entity
    // before any offset is used, or the walk would read with the previous mesh's offsets.
    rp::ks_ra_prim_get_offset(e->mesh);
    const rp::Layout &l = rp::ks_ra_model().layout;
    KtVert *first = rp::word<KtVert *>(e->mesh->properties, l.verts);
    // Ends at a null link as well as on returning to the first vertex, so open lists, rings and
    // empty meshes all work.
    for (KtVert *v = first; v;) {
      const KtFloat *c = rp::field<KtFloat>(v, l.v_colour);
      out.colours.insert(out.colours.end(), c, c + 3);
      // A negative offset means the vertices carry no such field; unshot then holds only the patch
      // values.
      if (l.v_delta_rad >= 0) {
        const KtFloat *d = rp::field<KtFloat>(v, l.v_delta_rad);
        out.unshot.insert(out.unshot.end(), d, d + 3);
      }
      v = rp::word<KtVert *>(v, l.v_next);
      if (v == first) break;
    }
    KtNat32 patches = 0;
    for (rp::Patch *p = e->patches; p; p = p->next, ++patches)
      out.unshot.insert(out.unshot.end(), {p->unshot.r, p->unshot.g, p->unshot.b});
    // Three counts per entity, then three totals: two entities give 2 * 3 + 3 = 9 numbers.
    out.counts.insert(out.counts.end(), {e->element_count, patches, e->flags});
  }
  rp::State &s = *rp::ks_ra_state();
  out.counts.insert(out.counts.end(), {s.elements, s.patches, s.bouncing_patches});
  // Sized first, since the call below fills the block through a bare pointer.
  out.block.resize(rp::kStateWords);
  EXPECT_EQ(rp::ks_rp_save_state_block(s, out.block.data()), 0u);
  out.block[66] = 0;  // the solution time, which depends on the machine
  return out;
}

inline double largest_difference(const std::vector<float> &a, const std::vector<float> &b) {
  // Different sizes give a value that fails any sensible bound.
  if (a.size() != b.size()) return 1e30;
  // Relative to b where its magnitude exceeds 1, absolute below that: 201 against 200 gives 0.005,
  // 0.3 against 0.1 gives 0.2.
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i)
    d = std::max(d, std::fabs(double(a[i]) - b[i]) / std::max(1.0, std::fabs(double(b[i]))));
  return d;
}

// Where the bytes of a block of words start in a file, or npos.
inline size_t find_words(const Bytes &file, const KtInt32 *words, size_t n) {
  // Compares the words as they lie in memory, at any byte offset, and the first match wins. Pass
  // enough words to be distinctive, since a lone small value could match elsewhere.
  const auto *p = reinterpret_cast<const unsigned char *>(words);
  auto it = std::search(file.begin(), file.end(), p, p + n * 4);
  return it == file.end() ? std::string::npos : size_t(it - file.begin());
}

}  // namespace rpsave

#endif
