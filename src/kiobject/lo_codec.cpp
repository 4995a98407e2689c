// The geometry codec table: the codecs that code a primitive list inside the
// geometry and primitive-list data objects, by codec id. Codec 1 is the raw codec.

#include "lo_internal.h"

namespace {

struct Codec {
  KtNat32 id;
  KtGeometryCompressFunc compress;
  KtGeometryDecompressFunc decompress;
};

struct CodecTable {
  KtNat32 count;
  Codec *entries;
};

CodecTable *g_codecs = nullptr;

constexpr KtNat32 kRawCodec = 1;
constexpr KtStatus kCodecNoTable = 6;

// The raw codec hands a list to the mesh-file module's writer and reader; the
// geometry bodies that call it are not part of this system yet.
KtStatus raw_compress(void *, KtObjectStream *) { return lo::kUnsupported; }
KtStatus raw_decompress(void **list, KtObjectStream *) {
  if (list) *list = nullptr;
  return lo::kUnsupported;
}

}  // namespace

KtStatus ks_lo_geom_initialise(void) {
  if (g_codecs) return lo::kBadArg;
  auto *t = static_cast<CodecTable *>(KiAllocate(sizeof(CodecTable)));
  if (!t) return lo::kNoMemory;
  t->count = 0;
  t->entries = nullptr;
  g_codecs = t;
  return KiGeometryCodecSetCallBack(kRawCodec, raw_compress, raw_decompress);
}

KtStatus ks_lo_geom_terminate(void) {
  CodecTable *t = g_codecs;
  if (!t) return kCodecNoTable;
  g_codecs = nullptr;
  KiDeallocate(t->entries);
  return KiDeallocate(t);
}

KI_API KtStatus KiGeometryCodecSetCallBack(KtNat32 codec, KtGeometryCompressFunc compress,
                                           KtGeometryDecompressFunc decompress) {
  CodecTable *t = g_codecs;
  if (!t) return kCodecNoTable;
  for (KtNat32 i = 0; i < t->count; ++i)
    if (t->entries[i].id == codec) return lo::kFail;
  auto *grown = static_cast<Codec *>(KiReallocate(t->entries, (t->count + 1) * KtNat32(sizeof(Codec))));
  if (!grown) return kCodecNoTable;
  t->entries = grown;
  t->entries[t->count++] = Codec{codec, compress, decompress};
  return 0;
}

KI_API KtStatus KiGeometryCodecGetCallBack(KtNat32 codec, KtGeometryCompressFunc *compress,
                                           KtGeometryDecompressFunc *decompress) {
  if (compress) *compress = nullptr;
  if (decompress) *decompress = nullptr;
  CodecTable *t = g_codecs;
  if (!t) return kCodecNoTable;
  for (KtNat32 i = 0; i < t->count; ++i) {
    if (t->entries[i].id != codec) continue;
    if (compress) *compress = t->entries[i].compress;
    if (decompress) *decompress = t->entries[i].decompress;
    return 0;
  }
  return lo::kUnsupported;
}
