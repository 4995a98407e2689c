// Output buffers and output channels: their API, the channel tree and lists, and the
// built-in channels (rgb, rgba, z, mat) with their data and information call-backs.

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "ki_string.h"
#include "kigeom.h"
#include "kishader.h"
#include "kiview.h"
#include "ou_internal.h"

namespace {

using namespace ou;

// Creates, looks up, registers and frees channel records, packs one element per pixel into a
// channel's buffer, and builds the type data a driver gets with the depth and material channels. A
// channel is found by id through the tree and joins output through the registered list; both hang
// off the main context. An information constructor must run before tile begin and the data
// call-backs, because it sets the format, the user data and, for materials, the element size. Tile
// begin then sizes and empties the buffer, the data call-backs append to it, and tile end passes
// the finished row to the driver.
constexpr KtNat32 kUnitsControl = 0x20005u, kUnitsScaleControl = 0x20004u;
constexpr KtNat32 kMaterialTableBuckets = 1000;
// Indices are 16 bits wide and start at 1, since 0 stands for a pixel without a material.
constexpr KtNat32 kMaxMaterials = 65535;
// This is 0xFFFFFFFE, one below the empty-pixel mark.
constexpr KtDouble kDepthRange = 4294967294.0;

/* ---- buffers ------------------------------------------------------------------------------------------- */

KtOutputBuffer *buffer_new(OuContext *c) {
  auto *b = static_cast<KtOutputBuffer *>(KiFreeListAllocate(c->buffers));
  // The whole record is overwritten so that no stale data pointer can reach KiReallocate or
  // KiDeallocate later.
  if (b) *b = KtOutputBuffer{0, 0, nullptr};
  return b;
}

void buffer_free(OuContext *c, KtOutputBuffer *b) {
  if (!b) return;
  KiDeallocate(b->data);
  KiFreeListDeallocate(c->buffers, b);
}

/* ---- the tree of channels by id ------------------------------------------------------------------------ */

KtOutputChannel *tree_find(OuContext *c, KtNat32 id) {
  // The list is kept in ascending id order, so the search can stop at the first larger id.
  for (KtOutputChannel *ch = c->tree; ch && ch->id <= id; ch = ch->tree_next)
    if (ch->id == id) return ch;
  return nullptr;
}

// Walks the links rather than the nodes, so inserting at the head needs no special case: with ids
// 1 and 3 present, id 2 goes in through the link held by 1. Duplicate ids are kept out by
// KiOutputChannelCreate, not here.
void tree_insert(OuContext *c, KtOutputChannel *channel) {
  KtOutputChannel **at = &c->tree;
  while (*at && (*at)->id < channel->id) at = &(*at)->tree_next;
  channel->tree_next = *at;
  *at = channel;
}

// Matches by address, not by id; a channel that is not in the tree leaves it unchanged.
void tree_remove(OuContext *c, KtOutputChannel *channel) {
  for (KtOutputChannel **at = &c->tree; *at; at = &(*at)->tree_next)
    if (*at == channel) {
      *at = channel->tree_next;
      channel->tree_next = nullptr;
      return;
    }
}

/* ---- channel data ------------------------------------------------------------------------------------ */

KtShaderGlobals *globals_of(void *g) { return static_cast<KtShaderGlobals *>(g); }

KtNat8 byte_of(KtFloat v) {
  // Negative and NaN components are 0: a cast of either would be undefined.
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) return 255;
  // The product is truncated, so 0.5 gives 127, whereas rounded_byte gives 128 for the same input.
  return static_cast<KtNat8>(v * 255.0f);
}

// A component of an average colour, rounded; out of range it is clamped.
KtNat8 rounded_byte(KtFloat v) {
  if (!(v > 0.0f)) return 0;
  return v >= 1.0f ? 255 : static_cast<KtNat8>(v * 255.0f + 0.5f);
}

KtStatus rgb_data(KtOutputChannel *channel, void *globals) {
  const KtShaderGlobals *g = globals_of(globals);
  if (!g) return kBad;
  const KtNat8 rgb[3] = {byte_of(g->Co.r), byte_of(g->Co.g), byte_of(g->Co.b)};
  return KiOutputBufferInsert(channel->buffer, rgb, 3);
}

KtStatus rgba_data(KtOutputChannel *, void *) { return 0; }

// Stores the distance beyond the near plane, measured along the view direction and scaled to 32
// bits. With near 1 and far 3 the scale is 2147483647, so a point at distance 2 stores 2147483647,
// one on the near plane 0 and one on the far plane 4294967294.
KtStatus z_data(KtOutputChannel *channel, void *globals) {
  const KtShaderGlobals *g = globals_of(globals);
  if (!g) return kBad;
  // A pixel with no primitive, no point or no depth description still stores an element, so later
  // pixels keep their column in the row.
  KtNat32 value = 0xFFFFFFFFu;
  const auto *depth = static_cast<const KtOutputDepthData *>(channel->user_data);
  if (g->prim && g->Pw && depth && depth->depth) {
    const KtOutputDepth &d = *depth->depth;
    const KtDouble p[3] = {g->Pw->x - d.eye[0], g->Pw->y - d.eye[1], g->Pw->z - d.eye[2]};
    // The direction has unit length, so the dot product is a distance in world units; it is not
    // the length of the ray from the eye.
    const KtDouble along = p[0] * d.direction[0] + p[1] * d.direction[1] + p[2] * d.direction[2] - d.near_distance;
    // Clamped to the depth range: 0xFFFFFFFF stays the mark of an empty pixel, and a
    // point outside the near and far planes (or NaN) must not overflow the cast.
    const KtDouble v = along * depth->scale + 0.5;
    // NaN fails the first comparison and becomes 0.
    value = v > 0.0 ? (v < kDepthRange ? static_cast<KtNat32>(v) : static_cast<KtNat32>(kDepthRange)) : 0u;
  }
  return KiOutputBufferInsert(channel->buffer, &value, 4);
}

KtStatus mat_data(KtOutputChannel *channel, void *globals) {
  const KtShaderGlobals *g = globals_of(globals);
  if (!g) return kBad;
  // The constructor sets size 0 when the scene has no materials; nothing is inserted, the count
  // stays 0 and tile end sends no row.
  if (channel->element_size == 0) return 0;
  KtNat32 index = 0;
  // The table holds the index itself in the pointer value, so the result is converted back to a
  // number and must not be dereferenced. No primitive, no table or no material leaves index 0.
  if (g->prim && channel->user_data)
    if (KtMaterial *m = KiPrimitiveGetMaterial(static_cast<struct _prim *>(g->prim)))
      index = static_cast<KtNat32>(
          reinterpret_cast<std::uintptr_t>(KiHashTableExtractRecord(static_cast<KtHashTable>(channel->user_data), m)));
  // The width follows the constructor's choice; one byte is enough there because the highest index
  // is then at most 255.
  if (channel->element_size == 1) {
    const KtNat8 b = static_cast<KtNat8>(index);
    return KiOutputBufferInsert(channel->buffer, &b, 1);
  }
  const KtNat16 w = static_cast<KtNat16>(index);
  return KiOutputBufferInsert(channel->buffer, &w, 2);
}

// The rgb channel's information: 8-bit RGB, no type data; the record's flush flag 0.
KtStatus rgb_constructor(KtOutputChannel *, KtOutputChannelImage *record) {
  if (!record) return kBad;
  // Replaces the "no driver output" format from the defaults, with which tile end would send
  // nothing.
  record->image.format = KI_OUTPUT_TYPE_RGB_NAT8;
  record->type_data = nullptr;
  record->image.flush = 0;
  return 0;
}

/* ---- depth information ---------------------------------------------------------------------------------- */

void unit_of(KtOutputDepth *d) {
  d->unit_scale = 1.0;
  _data units = ki::data_none();
  const KtInt32 code = KiControlGet(kUnitsControl, &units) == 0 ? static_cast<KtInt32>(units.value.nat32) : -1;
  switch (code) {
    case 0: d->unit_code = 7; break;
    case 1: d->unit_code = 8; break;
    // The cast rounds the factor to single precision first, so the stored double is the float's
    // value and not exactly 0.9144.
    case 2: d->unit_code = 4; d->unit_scale = static_cast<KtFloat>(0.9144); break;
    case 3: d->unit_code = 5; d->unit_scale = 1.609343994140625; break;
    case 4: d->unit_code = 2; break;
    case 5: d->unit_code = 3; break;
    case 7: d->unit_code = 5; break;
    case 8: {
      d->unit_code = 4;
      _data scale = ki::data_none();
      // If the scale control cannot be read, the scale stays 1.
      if (KiControlGet(kUnitsScaleControl, &scale) == 0) d->unit_scale = scale.value.flt;
      break;
    }
    case 11: d->unit_code = 9; break;
    case 12: d->unit_code = 10; break;
    default: d->unit_code = 4; break;
  }
}

// Rounds the length and each component to single precision although the vector is held in doubles;
// a zero vector is left as it is.
void normalise_single(KtDouble v[3]) {
  const KtFloat l = std::sqrt(static_cast<KtFloat>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  if (l > 0.0f)
    for (int i = 0; i < 3; ++i) v[i] = static_cast<KtFloat>(v[i] / l);
}

void normalise(KtDouble v[3]) {
  const KtDouble l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) v[i] /= l;
}

// Hands back the view's pointer, not a copy, so describe copies the numbers before
// depth_constructor destroys the view. On failure the output is left unset.
bool doubles(KtView view, KtNat32 id, const KtDouble **out) {
  _data v = ki::data_none();
  if (KiViewGetParameter(view, id, &v) != 0 || !v.value.ptr) return false;
  *out = static_cast<const KtDouble *>(v.value.ptr);
  return true;
}

// A vector in the description's axes.
void in_axes(const KtOutputDepth *d, const KtDouble v[3], KtDouble out[3]) {
  // Only rotates: a point must have the eye subtracted first, and the three axes must already be
  // filled in and normalised.
  const KtDouble *axes[3] = {d->x_axis, d->y_axis, d->direction};
  for (int i = 0; i < 3; ++i) out[i] = v[0] * axes[i][0] + v[1] * axes[i][1] + v[2] * axes[i][2];
}

// The image point projected into the world and met with the image plane, relative to
// the eye, in the description's axes.
bool corner(const KtOutputDepth *d, const KtDouble origin[3], const KtDouble normal[3], KtInt32 x, KtInt32 y,
            KtDouble out[3]) {
  // The projection takes no view argument and works on the current view, which is why
  // depth_constructor makes its copy current first.
  const KtInt32 pixel[2] = {x, y};
  KtPoint p{};
  KtVector dir{};
  if (KiViewProjectImageToWorld(pixel, &p, &dir) != 0) return false;
  const KtDouble pd[3] = {p.x, p.y, p.z}, dd[3] = {dir.x, dir.y, dir.z};
  const KtDouble den = dd[0] * normal[0] + dd[1] * normal[1] + dd[2] * normal[2];
  // The ray meets the plane at t = ((origin - p) . normal) / (dir . normal): from z = 0 with a z
  // step of 0.5, a plane at z = 1 gives t = 2. A ray parallel to the plane keeps t = 0, so the
  // projected point itself is used.
  KtDouble t = 0.0;
  if (den != 0.0)
    t = ((origin[0] - pd[0]) * normal[0] + (origin[1] - pd[1]) * normal[1] + (origin[2] - pd[2]) * normal[2]) / den;
  const KtDouble hit[3] = {pd[0] + t * dd[0] - d->eye[0], pd[1] + t * dd[1] - d->eye[1], pd[2] + t * dd[2] - d->eye[2]};
  in_axes(d, hit, out);
  return true;
}

// Fills the description from the evaluated current view.
bool describe(KtView view, const KtOutputChannelImage *record, KtOutputDepth *d) {
  const KtDouble *eye, *vpr, *direction, *vpn, *origin;
  if (!doubles(view, KI_VIEW_PARAM_FROM_D, &eye) || !doubles(view, KI_VIEW_PARAM_VPR_D, &vpr) ||
      !doubles(view, KI_VIEW_PARAM_DIRECTION_D, &direction) || !doubles(view, KI_VIEW_PARAM_VPN_D, &vpn) ||
      !doubles(view, KI_VIEW_PARAM_WINDOW_ORIGIN_D, &origin))
    return false;
  _data kind = ki::data_none(), near_v = ki::data_none(), far_v = ki::data_none();
  if (KiViewGetParameter(view, KI_VIEW_PARAM_PROJECTION, &kind) != 0 || !kind.value.ptr ||
      KiViewGetParameter(view, KI_VIEW_PARAM_NEAR, &near_v) != 0 || !near_v.value.ptr ||
      KiViewGetParameter(view, KI_VIEW_PARAM_FAR, &far_v) != 0 || !far_v.value.ptr)
    return false;
  d->zero = 0;
  // Every projection kind other than perspective counts as parallel.
  d->parallel = *static_cast<const KtEnum *>(kind.value.ptr) != KI_VIEW_PROJECTION_PERSPECTIVE ? 1 : 0;
  for (int i = 0; i < 3; ++i) {
    d->eye[i] = eye[i];
    d->x_axis[i] = vpr[i];
    // The second vector starts at element 3 of the same array, and its sign is turned round here.
    d->y_axis[i] = -vpr[3 + i];
    d->direction[i] = vpn[i];
  }
  normalise_single(d->x_axis);
  normalise_single(d->y_axis);
  normalise(d->direction);
  // Must follow the normalising of the axes, because in_axes projects onto them.
  in_axes(d, direction, d->view_direction);
  normalise(d->view_direction);
  d->near_distance = *static_cast<const KtFloat *>(near_v.value.ptr);
  d->far_distance = *static_cast<const KtFloat *>(far_v.value.ptr);
  unit_of(d);
  const KtChannelImage &r = record->image;
  // On failure the description is only partly filled, and the caller frees it.
  return corner(d, origin, d->direction, r.xmin, r.ymin, d->corner_first) &&
         corner(d, origin, d->direction, r.xmax, r.ymax, d->corner_last);
}

KtStatus depth_destructor(KtOutputChannel *channel, KtOutputChannelImage *record) {
  auto *pair = static_cast<KtOutputDepthData *>(channel->user_data);
  // The pair's depth pointer and the record's type data are the same block, so just one of the two
  // is freed; both pointers are then cleared so that neither is used or freed again.
  if (pair) KiDeallocate(pair->depth);
  else if (record) KiDeallocate(record->type_data);
  KiDeallocate(pair);
  channel->user_data = nullptr;
  if (record) record->type_data = nullptr;
  return 0;
}

// Works on a copy of the current view, so the caller's view keeps its viewport. On success the
// same description is reachable from the user data, for z_data, and from the record, for the
// driver; depth_destructor frees it once.
KtStatus depth_constructor(KtOutputChannel *channel, KtOutputChannelImage *record) {
  if (!record) return kBad;
  auto *d = static_cast<KtOutputDepth *>(KiAllocate(sizeof(KtOutputDepth)));
  auto *pair = static_cast<KtOutputDepthData *>(KiAllocate(sizeof(KtOutputDepthData)));
  KtStatus s = d && pair ? 0 : kNoMemory;
  KtView before = KiViewGet(), copy = nullptr;
  if (s == 0) {
    std::memset(d, 0, sizeof *d);
    copy = before ? KiViewCopy(before) : nullptr;
    KtNat32 sub[4] = {0, 0, 0, 0};
    KtNat32 width = 0, height = 0;
    KtDouble aspect = 1.0;
    // Each step needs the one before it, and the first failure skips the rest. Without a current
    // view there is no copy, and the result is kBad.
    bool ok = copy && KiViewEvaluate(copy) == 0 && KiViewGetSubImage(copy, sub) == 0 &&
              KiViewGetResolution(copy, &width, &height, &aspect) == 0;
    // A sub-image that is the whole image is its own viewport already; the views take
    // no viewport of one row or one column, which a whole image may be.
    const bool whole = sub[0] == 0 && sub[2] == 0 && sub[1] + 1 == width && sub[3] + 1 == height;
    ok = ok && (whole || KiViewSetViewport(copy, sub, 7) == 0);
    // Evaluated again because the viewport may have changed, and made current for the projections
    // in corner.
    ok = ok && KiViewEvaluate(copy) == 0 && KiViewSet(copy) == 0;
    ok = ok && describe(copy, record, d);
    if (copy) {
      // The earlier view is put back before the copy is destroyed, so the current view never
      // refers to a destroyed one. This runs on failure too.
      KiViewSet(before);
      KiViewDestroy(copy);
    }
    if (!ok) s = kBad;
  }
  // Written as a negation so that NaN distances are refused as well; it guarantees a positive
  // divisor for the scale below.
  if (s == 0 && !(d->far_distance > d->near_distance)) s = kBad;
  if (s != 0) {
    KiDeallocate(d);
    KiDeallocate(pair);
    channel->user_data = nullptr;
    record->type_data = nullptr;
    // With this format tile end sends nothing, and the cleared user data makes z_data store the
    // empty mark.
    record->image.format = kNoOutput;
    return s;
  }
  pair->depth = d;
  pair->scale = kDepthRange / (d->far_distance - d->near_distance);
  channel->user_data = pair;
  record->image.format = KI_OUTPUT_TYPE_DEPTH;
  record->type_data = d;
  return 0;
}

/* ---- material information ------------------------------------------------------------------------------- */

void material_list_free(KtOutputMaterial *list) {
  while (list) {
    // The link is read before its node is freed.
    KtOutputMaterial *next = list->next;
    KiDeallocate(list->name);
    KiDeallocate(list);
    list = next;
  }
}

KtStatus material_destructor(KtOutputChannel *channel, KtOutputChannelImage *record) {
  // Any other format means the constructor has not set up this channel, so its user data is not
  // taken for a hash table.
  if (!record || record->image.format != KI_OUTPUT_TYPE_MATERIAL) return 0;
  KiHashTableDestroy(static_cast<KtHashTable>(channel->user_data));
  material_list_free(static_cast<KtOutputMaterial *>(record->type_data));
  channel->user_data = nullptr;
  record->type_data = nullptr;
  return 0;
}

// Numbers the distinct materials of the scene from 1 in the order they are first met, recording
// each in the hash table for mat_data and in the list for the driver. Materials are told apart by
// address, so two with equal names or colours get separate indices.
KtStatus material_constructor(KtOutputChannel *channel, KtOutputChannelImage *record) {
  if (!record) return kBad;
  record->image.format = KI_OUTPUT_TYPE_MATERIAL;
  record->type_data = nullptr;
  channel->user_data = nullptr;
  _pref *prims = KiRenderPrimitiveListGet();
  if (!prims) {
    channel->element_size = 0;
    return 0;
  }
  KtHashTable table = KiHashTableCreate(kMaterialTableBuckets);
  KtOutputMaterial *list = nullptr;
  KtNat32 count = 0;
  KtStatus s = table ? 0 : kNoMemory;
  // The list is a ring: its handle is the last node, whose next is the first.
  for (_pref *r = prims->next; table; r = r->next) {
    // The handle is visited last and its own material still counts, so the end is tested after the
    // node's work.
    const bool end = r == prims;
    auto *prim = static_cast<struct _prim *>(r->datum);
    KtMaterial *m = prim ? KiPrimitiveGetMaterial(prim) : nullptr;
    if (!m || KiHashTableExtractRecord(table, m)) {
      // The test is needed on this path too: if the last node repeats a known material, a plain
      // continue would go round the ring for ever.
      if (end) break;
      continue;
    }
    // Checked before the increment, so the 16-bit index cannot wrap to 0.
    if (count >= kMaxMaterials) {
      s = kBad;
      break;
    }
    auto *rec = static_cast<KtOutputMaterial *>(KiAllocate(sizeof(KtOutputMaterial)));
    if (!rec) {
      s = kNoMemory;
      break;
    }
    // Clearing the record leaves the name null unless KiMaterialGetName sets it, which the test
    // below depends on.
    std::memset(rec, 0, sizeof *rec);
    rec->index = static_cast<KtNat16>(++count);
    KtColour avg{0, 0, 0};
    KiMaterialGetAverageColour(m, &avg);
    rec->red = rounded_byte(avg.r);
    rec->green = rounded_byte(avg.g);
    rec->blue = rounded_byte(avg.b);
    KiMaterialGetName(prim, m, &rec->name);
    if (!rec->name) {
      char text[64];
      std::snprintf(text, sizeof text, "%s%u", "Kestrova Zentil material ", count);
      rec->name = KsStringNew(text);
    }
    // Linked in before the name and the table entry are checked, so that a failure in either still
    // frees this record with the list.
    rec->next = list;
    list = rec;
    if (!rec->name) s = kNoMemory;
    else s = KiHashTableStoreRecord(table, m, reinterpret_cast<void *>(static_cast<std::uintptr_t>(count)));
    if (end || s != 0) break;
  }
  // Balances KiRenderPrimitiveListGet and is reached on the error paths as well, since the loop is
  // left by break and not by return.
  KiRenderPrimitiveListRelease();
  if (s != 0 || count == 0) {
    KiHashTableDestroy(table);
    material_list_free(list);
    // A scene without materials is a success; size 0 tells mat_data to store nothing.
    if (count == 0 && s == 0) channel->element_size = 0;
    return s;
  }
  channel->user_data = table;
  record->type_data = list;
  // 255 materials still fit one byte, 256 need two. Tile begin multiplies by this size, so it must
  // be settled before the first row.
  channel->element_size = count < 256 ? 1 : 2;
  return 0;
}

}  // namespace

/* ---- the built-in channels ------------------------------------------------------------------------------- */

void ks_ou_channel_defaults(KtOutputChannel *ch) {
  ch->record.image.format = kNoOutput;
  switch (ch->id) {
    case KI_OUTPUT_CHANNEL_RGB:
      ch->element_size = 3;
      ch->argument = 0;
      ch->data = rgb_data;
      ch->info_constructor = rgb_constructor;
      break;
    case KI_OUTPUT_CHANNEL_RGBA:
      ch->element_size = 4;
      ch->argument = 4;
      ch->data = rgba_data;
      break;
    case KI_OUTPUT_CHANNEL_Z:
      ch->element_size = 4;
      ch->argument = 1;
      ch->data = z_data;
      ch->info_constructor = depth_constructor;
      ch->info_destructor = depth_destructor;
      break;
    case KI_OUTPUT_CHANNEL_MAT:
      ch->element_size = 2;
      // Provisional: the constructor replaces it with 0, 1 or 2.
      ch->argument = 2;
      ch->data = mat_data;
      ch->info_constructor = material_constructor;
      ch->info_destructor = material_destructor;
      break;
    // Channels with other ids leave without tile call-backs and cannot be registered until these
    // and a data call-back are set.
    default: return;
  }
  ch->tile_begin = ks_ou_generic_tile_begin;
  ch->tile_end = ks_ou_generic_tile_end;
}

KtStatus ks_ou_generic_tile_begin(KtOutputChannel *channel, KtInt32, KtInt32, KtInt32 n, KtInt32) {
  // n is the last pixel's offset, not a count: n = 639 with 3-byte elements needs 1920 bytes. The
  // product is 64 bits wide so that a size beyond 32 bits is detected rather than wrapped.
  const std::uint64_t bytes = static_cast<std::uint64_t>(n + 1) * channel->element_size;
  if (n < 0 || bytes > UINT32_MAX) return kBad;
  KtStatus s = KiOutputBufferSetSize(channel->buffer, static_cast<KtNat32>(bytes));
  // The count is reset even when growing failed; the combined status is non-zero if either call
  // failed.
  return s | KiOutputBufferReset(channel->buffer);
}

KtStatus ks_ou_generic_tile_end(KtOutputChannel *channel) {
  OuContext *c = ks_ou_main();
  KtOutputBuffer *b = channel->buffer;
  if (!c || !b || b->count == 0 || channel->record.image.format == kNoOutput) return 0;
  // Sends a single row at the context's current y. The width comes from the context and not from
  // the buffer's count, so the buffer must hold an element for each column from left to right,
  // both included.
  return KiDriverImageExt(nullptr, channel->driver_handle, c->left, c->last[1], c->right - c->left + 1, 1, b->data);
}

void ks_ou_channel_free(OuContext *c, KtOutputChannel *channel) {
  buffer_free(c, channel->buffer);
  KiFreeListDeallocate(c->channels, channel);
}

/* ---- buffers --------------------------------------------------------------------------------------------- */

KI_API KtStatus KiOutputBufferReset(KtOutputBuffer *buffer) {
  if (!buffer) return kBad;
  // Memory and capacity are kept, so the next row reuses the allocation.
  buffer->count = 0;
  return 0;
}

KI_API KtStatus KiOutputBufferInsert(KtOutputBuffer *buffer, const void *element, KtNat32 length) {
  if (!buffer || (!element && length)) return kBad;
  // The position is derived from the count, so all elements between two resets must have the same
  // length: with length 3 and count 2 the new one fills bytes 6 to 8. The buffer never grows here;
  // a full one gives kBad.
  const std::uint64_t end = static_cast<std::uint64_t>(length) * (buffer->count + 1u);
  if (end > buffer->capacity) return kBad;
  std::memcpy(static_cast<char *>(buffer->data) + static_cast<std::uint64_t>(length) * buffer->count, element, length);
  ++buffer->count;
  return 0;
}

// The pointer may become stale when KiOutputBufferSetSize grows the buffer, and it is null before
// the first growth.
KI_API KtStatus KiOutputBufferGetDataPtr(KtOutputBuffer *buffer, void **data) {
  if (!buffer || !data) return kBad;
  *data = buffer->data;
  return 0;
}

// Gives the capacity in bytes, not the number of elements stored.
KI_API KtStatus KiOutputBufferGetSize(KtOutputBuffer *buffer, KtNat32 *size) {
  if (!buffer || !size) return kBad;
  *size = buffer->capacity;
  return 0;
}

KI_API KtStatus KiOutputBufferSetSize(KtOutputBuffer *buffer, KtNat32 size) {
  if (!buffer) return kBad;
  // Buffers only grow; a smaller request succeeds and changes nothing.
  if (size <= buffer->capacity) return 0;
  void *grown = KiReallocate(buffer->data, size);
  // The record still has its old pointer and capacity at this point.
  if (!grown) return kNoMemory;
  buffer->data = grown;
  buffer->capacity = size;
  return 0;
}

/* ---- channels -------------------------------------------------------------------------------------------- */

KI_API KtStatus KiOutputChannelDataSet(KtOutputChannel *channel, KtGenericPtr data) {
  if (!channel) return kBad;
  // The z and mat call-backs cast this pointer to their own structures, so on those channels a
  // foreign pointer would be misread.
  channel->user_data = data;
  return 0;
}

KI_API KtStatus KiOutputChannelDataGet(KtOutputChannel *channel, KtGenericPtr *data) {
  if (!channel || !data) return kBad;
  *data = channel->user_data;
  return 0;
}

KI_API KtStatus KiOutputChannelGetArg(KtOutputChannel *channel, KtNat32 id, _data *value) {
  if (!channel || !value) return kBad;
  switch (id) {
    case KI_OUTPUT_ARG_ELEMENT_SIZE: *value = ki::data_nat32(channel->element_size); return 0;
    case KI_OUTPUT_ARG_DRIVER_HANDLE: *value = ki::data_ptr(channel->driver_handle); return 0;
    case KI_OUTPUT_ARG_USER_DATA: *value = ki::data_ptr(channel->user_data); return 0;
    default: return kBad;
  }
}

KI_API KtStatus KiOutputChannelSetArg(KtOutputChannel *channel, KtNat32 id, const _data *value) {
  if (!channel || !value) return kBad;
  switch (id) {
    case KI_OUTPUT_ARG_ELEMENT_SIZE: channel->element_size = value->value.nat32; return 0;
    case KI_OUTPUT_ARG_DRIVER_HANDLE: channel->driver_handle = value->value.ptr; return 0;
    case KI_OUTPUT_ARG_USER_DATA: channel->user_data = value->value.ptr; return 0;
    default: return kBad;
  }
}

KI_API KtStatus KiOutputChannelStatusSet(KtOutputChannel *channel, KtEnum status) {
  if (!channel) return kBad;
  // Stored as given, without a check against the three defined statuses.
  channel->status = status;
  return 0;
}

KI_API KtStatus KiOutputChannelStatusGet(KtOutputChannel *channel, KtEnum *status) {
  if (!channel || !status) return kBad;
  *status = channel->status;
  return 0;
}

// The channel still owns the buffer and frees it when it is destroyed.
KI_API KtStatus KiOutputChannelBufferGet(KtOutputChannel *channel, KtOutputBuffer **buffer) {
  if (!channel || !buffer) return kBad;
  *buffer = channel->buffer;
  return 0;
}

// The function must really have the signature of its slot, since the cast hides a mismatch. Null
// is accepted, but a channel lacking tile begin, tile end or data cannot be registered.
KI_API KtStatus KiOutputChannelCallBackSet(KtOutputChannel *channel, KtNat32 id, KtFunc function) {
  if (!channel) return kBad;
  switch (id) {
    case KI_OUTPUT_CB_TILE_BEGIN: channel->tile_begin = reinterpret_cast<KtOutputTileBeginFunc>(function); return 0;
    case KI_OUTPUT_CB_TILE_END: channel->tile_end = reinterpret_cast<KtOutputTileEndFunc>(function); return 0;
    case KI_OUTPUT_CB_DATA: channel->data = reinterpret_cast<KtOutputDataFunc>(function); return 0;
    case KI_OUTPUT_CB_INFO_CONSTRUCTOR: channel->info_constructor = reinterpret_cast<KtOutputInfoFunc>(function); return 0;
    case KI_OUTPUT_CB_INFO_DESTRUCTOR: channel->info_destructor = reinterpret_cast<KtOutputInfoFunc>(function); return 0;
    default: return kBad;
  }
}

KI_API KtStatus KiOutputChannelCallBackGet(KtOutputChannel *channel, KtNat32 id, KtFunc *function) {
  if (!channel || !function) return kBad;
  switch (id) {
    case KI_OUTPUT_CB_TILE_BEGIN: *function = ki::as_func(channel->tile_begin); return 0;
    case KI_OUTPUT_CB_TILE_END: *function = ki::as_func(channel->tile_end); return 0;
    case KI_OUTPUT_CB_DATA: *function = ki::as_func(channel->data); return 0;
    case KI_OUTPUT_CB_INFO_CONSTRUCTOR: *function = ki::as_func(channel->info_constructor); return 0;
    case KI_OUTPUT_CB_INFO_DESTRUCTOR: *function = ki::as_func(channel->info_destructor); return 0;
    default: return kBad;
  }
}

// A miss sets the output to null as well as returning kBad.
KI_API KtStatus KiOutputChannelFindById(KtNat32 id, KtOutputChannel **channel) {
  OuContext *c = ks_ou_main();
  if (!channel) return kBad;
  *channel = c ? tree_find(c, id) : nullptr;
  return *channel ? 0 : kBad;
}

KI_API KtStatus KiOutputChannelUnRegister(KtOutputChannel *channel) {
  if (!channel) return kBad;
  // prev_next is the address of the link that leads here, either the list head or the previous
  // channel's next, so unlinking needs no search; null marks a channel that is not registered.
  if (!channel->prev_next) return 0;
  *channel->prev_next = channel->next;
  if (channel->next) channel->next->prev_next = channel->prev_next;
  channel->next = nullptr;
  channel->prev_next = nullptr;
  return 0;
}

KI_API KtStatus KiOutputChannelRegister(KtOutputChannel *channel) {
  OuContext *c = ks_ou_main();
  if (!c || !channel || !channel->tile_begin || !channel->tile_end || !channel->data) return kBad;
  // A channel bound to a driver handle must have a real element size before it can register.
  if (channel->driver_handle && channel->element_size == 0) return kBad;
  if (channel->prev_next) return 0;  // already registered
  channel->next = c->registered;
  // The old head is now reached through the new channel's next field, so its back link has to move
  // there from the list head.
  if (c->registered) c->registered->prev_next = &channel->next;
  channel->prev_next = &c->registered;
  c->registered = channel;
  return 0;
}

KI_API KtStatus KiOutputChannelDestroy(KtOutputChannel *channel) {
  OuContext *c = ks_ou_main();
  if (!c || !channel) return kBad;
  // Both lists must let go of the channel before its memory returns to the free list.
  KiOutputChannelUnRegister(channel);
  tree_remove(c, channel);
  ks_ou_channel_free(c, channel);
  return 0;
}

KI_API KtOutputChannel *KiOutputChannelCreate(KtNat32 id) {
  OuContext *c = ks_ou_main();
  if (!c || tree_find(c, id)) return nullptr;
  auto *ch = static_cast<KtOutputChannel *>(KiFreeListAllocate(c->channels));
  if (!ch) return nullptr;
  // Zeroing also marks the channel as unregistered, through the null prev_next.
  std::memset(ch, 0, sizeof *ch);
  ch->id = id;
  ch->status = KI_OUTPUT_CHANNEL_ON_WHEN_SUPPORTED;
  // Must follow the id assignment, because the defaults are chosen by id.
  ks_ou_channel_defaults(ch);
  ch->buffer = buffer_new(c);
  if (!ch->buffer) {
    // The channel is not in the tree yet, so giving back the record is enough.
    KiFreeListDeallocate(c->channels, ch);
    return nullptr;
  }
  tree_insert(c, ch);
  return ch;
}
