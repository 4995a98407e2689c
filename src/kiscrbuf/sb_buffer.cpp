// The screen-buffer object: creation, copying, destruction, the planes' allocation
// and release, the controls of one screen buffer, its sub-image, the storage
// precisions and clearing.

#include <algorithm>

#include "kicolour.h"
#include "kidriver.h"
#include "kimemman.h"
#include "sb_internal.h"

namespace {

using namespace sb;

// The share of the record itself in sb->memory; planes add to it when allocated and subtract when
// freed.
constexpr KtNat32 kRecordBytes = sizeof(_KtScreenBuffer);

// Bytes of one stored component. A colour pixel thus takes 3 * 4 = 12 bytes as floats, 3 as bytes,
// and 4 as kRGBE, which has one component.
size_t unit_bytes(KtEnum precision) { return precision == kNat8 ? 1 : 4; }

// A thread's copy shares its planes with the record it copies: it may not free or
// rebuild them.
bool own_planes(const _KtScreenBuffer *sb) { return sb->origin == nullptr; }

// The corners are inclusive: a width of 20 gives x1 = 19. Width and height must not be 0, or the
// subtraction would wrap; set_control refuses zero for that reason.
void set_whole_sub_image(_KtScreenBuffer *sb) {
  sb->x0 = 0;
  sb->x1 = sb->width - 1;
  sb->y0 = 0;
  sb->y1 = sb->height - 1;
}

// The area the planes hold differs from the whole image.
bool partial_area(const _KtScreenBuffer *sb) {
  // Without planes the area fields are left over from earlier, so they are not looked at.
  return sb->contents && (sb->area_x0 || sb->area_y0 || sb->area_width != sb->width || sb->area_height != sb->height);
}

// Sets the layout a later allocation will use. It overwrites the data pointer without freeing, so
// it is for planes of a new record.
void init_plane(SbPlane &p, KtNat32 components, KtEnum precision) { p = SbPlane{components, 0, precision, 0, nullptr}; }

// The initial values of a plane: colour 0, alpha 1, depth 1.0e20, counter 0.
void initialise_plane(SbPlane &p, int plane) {
  // Pixels, not bytes: it serves as a byte count below only where a component is one byte.
  const size_t n = p.count;
  switch (plane) {
    case kColour: std::memset(p.data, 0, ks_sb_plane_bytes(p)); break;
    case kAlpha:
      if (p.precision == kNat8)
        std::memset(p.data, 255, n);
      else
        std::fill_n(static_cast<KtFloat *>(p.data), n, 1.0f);
      break;
    // Filled as floats without asking the precision, because convert_plane is called for colour
    // and alpha alone and depth keeps the kFloat it was created with.
    case kDepth: std::fill_n(static_cast<KtFloat *>(p.data), n, KI_SCREEN_BUFFER_DEPTH_CLEAR); break;
    default: std::memset(p.data, 0, n); break;
  }
}

/* ---- controls ---------------------------------------------------------------------------------------- */

// A new width and height: planes holding data are made afresh at the new size, the
// sub-image becomes the whole image. On failure the old size stays and no plane holds data.
KtStatus resize(_KtScreenBuffer *sb, KtNat32 width, KtNat32 height) {
  // Setting the size it already has keeps both the pixels and the sub-image.
  if (width == sb->width && height == sb->height) return 0;
  // Saved before set_whole_sub_image overwrites the sub-image, so that a failed allocation can put
  // everything back.
  const KtNat32 old_width = sb->width, old_height = sb->height;
  const KtNat32 old_rect[4] = {sb->x0, sb->x1, sb->y0, sb->y1};
  sb->width = width;
  sb->height = height;
  set_whole_sub_image(sb);
  // Remembered here because freeing the planes clears their bits in contents.
  const KtScreenBufferVal planes = sb->contents;
  if (!planes) return 0;
  // The old planes go before the new ones are requested, so the pixels are lost even when the
  // resize succeeds; the new planes start from their initial values.
  ks_sb_free_planes(sb, planes);
  if (ks_sb_allocate_planes(sb, planes) == 0) return 0;
  sb->width = old_width;
  sb->height = old_height;
  sb->x0 = old_rect[0];
  sb->x1 = old_rect[1];
  sb->y0 = old_rect[2];
  sb->y1 = old_rect[3];
  return ki::diagnostic(kNoMemory, 699, kModule);
}

// A size given: its flags are set once the size is taken.
KtStatus set_size(_KtScreenBuffer *sb, KtNat32 width, KtNat32 height, KtBitfield flags) {
  const KtStatus st = resize(sb, width, height);
  // Asking for the size already in force also counts as setting it: resize returns 0 and the flags
  // go on.
  if (st == 0) sb->flags |= flags;
  return st;
}

KtStatus set_operation(_KtScreenBuffer *sb, KtEnum *field, KtEnum code) {
  *field = code;
  // The pipeline depends on the operation codes, so it is set up again after each change. The code
  // stays stored whatever status comes back.
  return ks_sb_setup_pipeline(sb);
}

// A switch that may only go on while its plane holds data.
KtStatus set_switch(_KtScreenBuffer *sb, KtBoolean *field, KtBoolean on, int plane, KtNat32 refusal) {
  // A plane of -1 marks a switch that needs no plane. Switching off always succeeds, and a refusal
  // leaves the field as it was.
  if (on && plane >= 0 && !ks_sb_has(sb, plane)) return ki::diagnostic(kBad, refusal, kModule);
  *field = on ? 1 : 0;
  return 0;
}

KtStatus set_control(_KtScreenBuffer *sb, KtNat32 id, const _data *v) {
  switch (id) {
    case KI_CONTROL_SCREEN_BUFFER_WIDTH:
      if (v->value.nat32 == 0) return ki::diagnostic(kBad, 720, kModule);
      // A view has the planes of its origin and must not rebuild them. It may still be given the
      // width it has, or any width while it holds no planes.
      if (!own_planes(sb) && sb->contents && v->value.nat32 != sb->width) return ki::diagnostic(kBad, 690, kModule);
      return set_size(sb, v->value.nat32, sb->height, kWidthSet);
    case KI_CONTROL_SCREEN_BUFFER_HEIGHT:
      if (v->value.nat32 == 0) return ki::diagnostic(kBad, 719, kModule);
      if (!own_planes(sb) && sb->contents && v->value.nat32 != sb->height) return ki::diagnostic(kBad, 690, kModule);
      return set_size(sb, sb->width, v->value.nat32, kHeightSet);
    case KI_CONTROL_SCREEN_BUFFER_SIZE: {
      // Two values, width then height. A null pointer is treated as 0 by 0 and so gets both
      // diagnostics below.
      const auto *size = static_cast<const KtNat32 *>(v->value.ptr);
      const KtNat32 w = size ? size[0] : 0, h = size ? size[1] : 0;
      if (w == 0 || h == 0) {
        // Both dimensions are tested so that a call with two zeros reports both, the height first.
        if (h == 0) ki::diagnostic(kBad, 719, kModule);
        if (w == 0) ki::diagnostic(kBad, 720, kModule);
        return kBad;
      }
      if (!own_planes(sb) && sb->contents && (w != sb->width || h != sb->height))
        return ki::diagnostic(kBad, 690, kModule);
      return set_size(sb, w, h, kWidthSet | kHeightSet);
    }
    // Accumulation adds into planes that may come later, so no plane is asked for.
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE: return set_switch(sb, &sb->accumulate, v->value.boolean, -1, 0);
    case KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST: return set_switch(sb, &sb->depth_test, v->value.boolean, kDepth, 721);
    case KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND: return set_switch(sb, &sb->alpha_blend, v->value.boolean, kAlpha, 722);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST:
      return set_switch(sb, &sb->stencil_test, v->value.boolean, kCounter, 723);
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT: sb->accumulate_weight = v->value.flt; return 0;
    // Reference and mask keep the low eight bits of the value, the size of a counter pixel.
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE: sb->stencil_reference = static_cast<KtNat8>(v->value.nat32); return 0;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK: sb->stencil_mask = static_cast<KtNat8>(v->value.nat32); return 0;
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP: return set_operation(sb, &sb->accumulate_op, v->value.enumeration);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNCTION:
      return set_operation(sb, &sb->stencil_function, v->value.enumeration);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP: return set_operation(sb, &sb->stencil_pass_op, v->value.enumeration);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP: return set_operation(sb, &sb->stencil_fail_op, v->value.enumeration);
    case KI_CONTROL_SCREEN_BUFFER_MEMORY:
    // The memory figures are kept by the code itself: setting them is reported with status 0 and
    // changes nothing.
    case KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY: return ki::diagnostic(0, 1164, kModule);
    // Replaces the whole word, so bits such as kWidthSet or kSubImageSet go off unless the value
    // contains them.
    case KI_CONTROL_SCREEN_BUFFER_FLAGS: sb->flags = v->value.bits; return 0;
    default: return ki::diagnostic(kBad, 725, kModule);
  }
}

KtStatus get_control(const _KtScreenBuffer *sb, KtNat32 id, _data *v) {
  // The answer is built in d and copied out at the end, so an unknown id leaves the caller's value
  // untouched. KI_CONTROL_SCREEN_BUFFER_SIZE is not among the readable ids; width and height are
  // read separately.
  _data d = ki::data_none();
  switch (id) {
    case KI_CONTROL_SCREEN_BUFFER_WIDTH: d = ki::data_nat32(sb->width); break;
    case KI_CONTROL_SCREEN_BUFFER_HEIGHT: d = ki::data_nat32(sb->height); break;
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE: d = ki::data_bool(sb->accumulate); break;
    case KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST: d = ki::data_bool(sb->depth_test); break;
    case KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND: d = ki::data_bool(sb->alpha_blend); break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST: d = ki::data_bool(sb->stencil_test); break;
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT: d = ki::data_float(sb->accumulate_weight); break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE:
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK:
      // Handed out as a byte type, although set_control takes these two from nat32.
      d.type = KI_TYPE_NAT8;
      d.value.nat8 = id == KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK ? sb->stencil_mask : sb->stencil_reference;
      break;
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP:
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNCTION:
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP:
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP:
      d.type = KI_TYPE_ENUM;
      d.value.enumeration = id == KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP   ? sb->accumulate_op
                            : id == KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNCTION ? sb->stencil_function
                            : id == KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP  ? sb->stencil_pass_op
                                                                              : sb->stencil_fail_op;
      break;
    case KI_CONTROL_SCREEN_BUFFER_MEMORY: d = ki::data_nat32(sb->memory); break;
    case KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY: d = ki::data_nat32(sb->extra_memory); break;
    case KI_CONTROL_SCREEN_BUFFER_FLAGS: d = ki::data_bits(sb->flags); break;
    default: return ki::diagnostic(kBad, 725, kModule);
  }
  *v = d;
  return 0;
}

/* ---- precision ----------------------------------------------------------------------------------------- */

KtNat32 components_for(int plane, KtEnum precision) {
  if (plane != kColour) return 1;
  // kRGBE packs the three colour components into one word, so the plane counts one component per
  // pixel.
  return precision == kRGBE ? 1 : 3;
}

// Converts a plane to another precision, row by row through floats.
KtStatus convert_plane(_KtScreenBuffer *sb, int plane, KtEnum precision) {
  SbPlane &old = sb->planes[plane];
  if (old.precision == precision) return 0;
  const KtNat32 components = components_for(plane, precision);
  // Nothing to convert yet: the new layout is noted and the next allocation sizes the plane by it.
  if (!old.data) {
    old.precision = precision;
    old.components = components;
    return 0;
  }
  // The context lends the row buffer used for the conversion.
  SbContext *c = ks_sb_context();
  if (!c) return ki::diagnostic(kBad, kNoContext, kModule);
  // Same number of pixels, new size of each. For an area 100 wide the stride is 300 with three
  // components and 100 as kRGBE.
  SbPlane fresh{components, old.count, precision, static_cast<KtInt32>(sb->area_width * components), nullptr};
  const size_t bytes = ks_sb_plane_bytes(fresh);
  int slot = -1;
  // KiAllocate takes a 32-bit size, so a larger plane counts as out of memory instead of being cut
  // short by the cast.
  fresh.data = bytes <= 0xFFFFFFFFu ? KiAllocate(static_cast<KtNat32>(bytes)) : nullptr;
  // Three floats per pixel are enough for colour and more than alpha needs.
  KtFloat *row = fresh.data ? ks_sb_row_buffer(c, sb->area_width * 3, &slot) : nullptr;
  // Covers both a failed plane and a failed row buffer. The old plane has not been touched yet, so
  // its data and precision stay.
  if (!row) {
    KiDeallocate(fresh.data);
    return ki::diagnostic(kNoMemory, 831, kModule);
  }
  // Taken while old still describes the old plane; the assignment below replaces count, components
  // and precision.
  const size_t old_bytes = ks_sb_plane_bytes(old);
  const KtNat32 stride = plane == kColour ? 3 : 1;
  // Runs over the whole area the planes hold, not just the sub-image, since one plane cannot mix
  // two precisions.
  for (KtNat32 y = 0; y < sb->area_height; ++y) {
    const SbSpan s{static_cast<size_t>(y) * sb->area_width, sb->area_width};
    ks_sb_load(old, s, row, stride);
    ks_sb_store(fresh, s, row, stride);
  }
  ks_sb_row_release(c, slot);
  KiDeallocate(old.data);
  // old is a reference into sb->planes, so this puts the new plane in place.
  old = fresh;
  // A 20 by 20 colour plane going from floats to bytes shrinks from 4800 to 1200 bytes, so memory
  // falls by 3600.
  sb->memory = static_cast<KtNat32>(sb->memory - old_bytes + bytes);
  return 0;
}

/* ---- clearing --------------------------------------------------------------------------------------------- */

KtStatus clear_plane(_KtScreenBuffer *sb, int plane, const _data &value) {
  SbPlane &p = sb->planes[plane];
  // The loop below does a row before it tests for the end, so an empty sub-image has to be refused
  // here.
  if (sb->y1 < sb->y0 || sb->x1 < sb->x0) return kBad;
  // Clears the rows and columns of the sub-image; pixels of the area outside it keep their values.
  // The end test is at the bottom so that y is never stepped beyond y1.
  for (KtNat32 y = sb->y0;; ++y) {
    SbSpan s;
    // Rows cleared before a failure stay cleared.
    if (!ks_sb_span(sb, y, &s)) return kBad;
    if (plane == kCounter) {
      // Keeps the low eight bits, as KiScreenBufferSetPixel does: 256 clears to 0.
      std::memset(static_cast<KtNat8 *>(p.data) + s.pixel, static_cast<KtNat8>(value.value.nat32), s.count);
    } else if (plane == kColour) {
      // ks_sb_store writes nothing for a precision it does not know, and the copy loop would then
      // spread the old first pixel along the row.
      if (p.precision != kFloat && p.precision != kNat8 && p.precision != kRGBE) return kUnknown;
      // One pixel converted, then repeated along the span.
      const SbSpan first{s.pixel, 1};
      ks_sb_store(p, first, &value.value.colour.r, 3);
      // Bytes of one whole pixel: 12 as floats, 3 as bytes, 4 as kRGBE.
      const size_t unit = unit_bytes(p.precision) * p.components;
      auto *base = static_cast<unsigned char *>(p.data) + s.pixel * unit;
      // Starts at 1 because pixel 0 is the converted source of the copies.
      for (KtNat32 i = 1; i < s.count; ++i) std::memcpy(base + i * unit, base, unit);
    } else {
      if (p.precision == kFloat)
        std::fill_n(static_cast<KtFloat *>(p.data) + s.pixel, s.count, value.value.flt);
      else if (p.precision == kNat8)
        std::memset(static_cast<KtNat8 *>(p.data) + s.pixel, KsColourFloatToNat8(value.value.flt), s.count);
      else
        return kUnknown;
    }
    if (y == sb->y1) break;
  }
  return 0;
}

// Indexed by plane. A clear value has a single type, so alpha and depth can be cleared together,
// while colour and the counter each need a call of their own.
constexpr KtType kClearType[kPlanes] = {KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_NAT32};

}  // namespace

/* ---- planes -------------------------------------------------------------------------------------------------- */

size_t ks_sb_plane_bytes(const SbPlane &p) {
  // 20 by 20 pixels with three float components make 400 * 3 * 4 = 4800 bytes. The cast keeps the
  // product from wrapping at 32 bits where size_t is wider; a plane without pixels gives 0.
  return static_cast<size_t>(p.count) * p.components * unit_bytes(p.precision);
}

// Ownership is not asked here, so a caller must first rule out a view, whose planes belong to its
// origin. Planes without data are simply passed over.
void ks_sb_free_planes(_KtScreenBuffer *sb, KtScreenBufferVal planes) {
  for (int i = 0; i < kPlanes; ++i) {
    if (!(planes & bit(i))) continue;
    SbPlane &p = sb->planes[i];
    if (p.data) {
      // The size is computed from count, so this has to come before count is set to 0.
      sb->memory -= static_cast<KtNat32>(ks_sb_plane_bytes(p));
      KiDeallocate(p.data);
    }
    p.data = nullptr;
    // Components and precision are kept: a plane allocated again has the layout it had before.
    p.count = 0;
    p.stride = 0;
    sb->contents &= ~bit(i);
  }
}

KtStatus ks_sb_allocate_planes(_KtScreenBuffer *sb, KtScreenBufferVal planes) {
  // Drops bits that stand for no plane; if nothing remains, the call succeeds and does nothing.
  planes &= KI_SCREEN_BUFFER_ALL_PLANES;
  // A requested plane that already holds data is dropped and made afresh, so its pixels return to
  // their initial values.
  ks_sb_free_planes(sb, planes);
  if (!planes) return 0;
  // Planes that keep their data fix the area for the new ones too.
  if (!sb->contents) {
    // The planes cover the whole image unless a sub-image was set. kWholeImage overrides a set
    // sub-image, and kSubImageOnly overrides both.
    const bool whole = ((sb->flags & kWholeImage) || !(sb->flags & kSubImageSet)) && !(sb->flags & kSubImageOnly);
    if (whole) {
      sb->area_x0 = sb->area_y0 = 0;
      sb->area_width = sb->width;
      sb->area_height = sb->height;
    } else {
      sb->area_x0 = sb->x0;
      sb->area_y0 = sb->y0;
      // The corners are inclusive: x0 = 5 and x1 = 14 give a width of 10.
      sb->area_width = sb->x1 - sb->x0 + 1;
      sb->area_height = sb->y1 - sb->y0 + 1;
      // Keeps later allocations on the sub-image too, even after KiScreenBufferAllocateData has
      // set kWholeImage.
      sb->flags |= kSubImageOnly;
    }
  }
  const size_t count = static_cast<size_t>(sb->area_width) * sb->area_height;
  // The pixel count must fit the 32-bit count of a plane: 65536 by 65536 is one too many and fails
  // before any plane is touched.
  bool ok = count > 0 && count <= 0xFFFFFFFFu;
  for (int i = 0; i < kPlanes && ok; ++i) {
    if (!(planes & bit(i))) continue;
    SbPlane &p = sb->planes[i];
    p.count = static_cast<KtNat32>(count);
    p.stride = static_cast<KtInt32>(sb->area_width * p.components);
    const size_t bytes = ks_sb_plane_bytes(p);
    p.data = bytes <= 0xFFFFFFFFu ? KiAllocate(static_cast<KtNat32>(bytes)) : nullptr;
    if (!p.data) {
      // A plane without data must have no pixels either, so that its size in bytes stays 0.
      p.count = 0;
      p.stride = 0;
      ok = false;
      break;
    }
    sb->memory += static_cast<KtNat32>(bytes);
    // The bit goes on only once the memory is there: contents tells the other functions which
    // planes they may touch.
    sb->contents |= bit(i);
    initialise_plane(p, i);
  }
  if (ok) return 0;
  // Gives back the requested planes obtained before the failure. Planes outside the request keep
  // their data.
  ks_sb_free_planes(sb, planes);
  return kNoMemory;
}

// The record stays usable: size, controls and precisions remain, and memory falls back to the
// record's own share.
void ks_sb_release(_KtScreenBuffer *sb) { ks_sb_free_planes(sb, KI_SCREEN_BUFFER_ALL_PLANES); }

/* ---- creation and destruction -------------------------------------------------------------------------------- */

KI_API _KtScreenBuffer *KiScreenBufferCreate(void) {
  if (!ks_sb_context()) {
    ki::diagnostic(kBad, kNoContext, kModule);
    return nullptr;
  }
  _KtScreenBuffer *sb = ks_sb_record_new();
  if (!sb) {
    ki::diagnostic(kNoMemory, 701, kModule);
    return nullptr;
  }
  // The link is in use by the time the record arrives here, so it is carried over the clearing.
  _KtScreenBuffer *next = sb->next;
  std::memset(sb, 0, sizeof *sb);
  sb->next = next;
  sb->tag = kTag;
  // A starting size of 20 by 20. kWidthSet and kHeightSet stay off, which marks the size as not
  // chosen by the caller.
  sb->width = sb->height = 20;
  sb->stencil_function = kOpNone;
  sb->stencil_reference = 1;
  sb->stencil_mask = 255;
  sb->memory = kRecordBytes;
  sb->stencil_pass_op = KI_SCREEN_BUFFER_STENCIL_SET;
  sb->stencil_fail_op = kOpNone;
  sb->accumulate_weight = 0.5f;
  sb->accumulate_op = KI_SCREEN_BUFFER_ACCUMULATE_WEIGHTED;
  // Layouts only, no memory: pixels come with the first allocation.
  init_plane(sb->planes[kColour], 3, kFloat);
  init_plane(sb->planes[kAlpha], 1, kFloat);
  init_plane(sb->planes[kDepth], 1, kFloat);
  init_plane(sb->planes[kCounter], 1, kNat8);
  // Needs width and height, so it comes after them; likewise the pipeline is set up after the
  // operation codes.
  set_whole_sub_image(sb);
  ks_sb_setup_pipeline(sb);
  return sb;
}

KI_API KtStatus KiScreenBufferDestroy(_KtScreenBuffer *sb) {
  // Views are refused: their record comes from another allocation and their planes are not theirs
  // to free. KsScreenBufferViewDestroy is for them.
  if (!ks_sb_valid(sb) || !own_planes(sb)) return ki::diagnostic(kBad, 693, kModule);
  // A screen buffer that is current stops being so first: no row may reach it afterwards.
  if (SbContext *c = ks_sb_context(); c && c->current == sb) KiScreenBufferSet(nullptr);
  // The planes go before the record, which holds the only pointers to them that are known here.
  ks_sb_release(sb);
  ks_sb_record_free(sb);
  return 0;
}

KI_API KtStatus KiScreenBufferAllocateData(_KtScreenBuffer *sb, KtScreenBufferVal planes) {
  if (!ks_sb_valid(sb) || !own_planes(sb)) return ki::diagnostic(kBad, 696, kModule);
  if (ks_sb_allocate_planes(sb, planes) != 0) return ki::diagnostic(kNoMemory, 704, kModule);
  // Set after the allocation, so this call still follows a sub-image set earlier. Later
  // allocations then take the whole image, unless kSubImageOnly went on.
  sb->flags |= kWholeImage;
  return 0;
}

KI_API KtStatus KiScreenBufferDeallocateData(_KtScreenBuffer *sb, KtScreenBufferVal planes) {
  if (!ks_sb_valid(sb) || !own_planes(sb)) return ki::diagnostic(kBad, 697, kModule);
  ks_sb_free_planes(sb, planes);
  // These switches may be on only while their plane holds data, the rule set_switch applies, so
  // they go off with the plane.
  if (planes & bit(kAlpha)) sb->alpha_blend = 0;
  if (planes & bit(kDepth)) sb->depth_test = 0;
  if (planes & bit(kCounter)) sb->stencil_test = 0;
  return 0;
}

KI_API KtStatus KiScreenBufferCheckContents(_KtScreenBuffer *sb, KtScreenBufferVal *contents) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 697, kModule);
  if (!contents) return kBad;
  *contents = sb->contents;
  return 0;
}

KI_API KtStatus KiScreenBufferCopyContents(_KtScreenBuffer *dst, _KtScreenBuffer *src) {
  if (!ks_sb_valid(dst) || !ks_sb_valid(src) || !own_planes(dst)) return ki::diagnostic(kBad, 695, kModule);
  // Copying onto itself must end here, as the release below would free the source's own planes.
  if (dst == src) return 0;
  // src's planes are copied before dst gives up anything, so that running out of
  // memory leaves dst as it was.
  void *data[kPlanes] = {};
  for (int i = 0; i < kPlanes; ++i) {
    if (!ks_sb_has(src, i)) continue;
    const size_t bytes = ks_sb_plane_bytes(src->planes[i]);
    data[i] = KiAllocate(static_cast<KtNat32>(bytes));
    if (!data[i]) {
      // Entries not reached yet are still null and are skipped.
      for (void *d : data)
        if (d) KiDeallocate(d);
      return ki::diagnostic(kNoMemory, 703, kModule);
    }
    std::memcpy(data[i], src->planes[i].data, bytes);
  }
  // From here on nothing can fail, so dst may give up its own planes.
  ks_sb_release(dst);
  // Tag, link and memory count belong to dst's record and must survive the assignment of the whole
  // structure. Flags, controls, sub-image, area and pipeline settings come from src.
  const KtInt32 tag = dst->tag;
  _KtScreenBuffer *next = dst->next;
  const KtNat32 memory = dst->memory;  // the record alone now
  *dst = *src;
  dst->tag = tag;
  dst->next = next;
  // The planes are real copies, so dst owns them even when src is a view.
  dst->origin = nullptr;
  dst->memory = memory;
  dst->extra_memory = 0;
  // Built up again below from the planes actually copied.
  dst->contents = 0;
  for (int i = 0; i < kPlanes; ++i) {
    SbPlane &p = dst->planes[i];
    // The assignment has left src's pointer here; it must be replaced, or two records would hold
    // the same memory.
    p.data = data[i];
    if (!data[i]) {
      p.count = 0;
      p.stride = 0;
      continue;
    }
    dst->memory += static_cast<KtNat32>(ks_sb_plane_bytes(src->planes[i]));
    dst->contents |= bit(i);
  }
  return 0;
}

// Also a way to turn a view into a screen buffer with planes of its own, as both steps below
// produce an owning record.
KI_API _KtScreenBuffer *KiScreenBufferCopy(_KtScreenBuffer *sb) {
  if (!ks_sb_valid(sb)) {
    ki::diagnostic(kBad, 694, kModule);
    return nullptr;
  }
  _KtScreenBuffer *copy = KiScreenBufferCreate();
  if (!copy) {
    ki::diagnostic(kNoMemory, 702, kModule);
    return nullptr;
  }
  if (KiScreenBufferCopyContents(copy, sb) != 0) {
    // The new record holds no planes after a failed copy, but it still has to be given back.
    KiScreenBufferDestroy(copy);
    ki::diagnostic(kNoMemory, 702, kModule);
    return nullptr;
  }
  return copy;
}

/* ---- controls --------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferSetControl(_KtScreenBuffer *sb, KtNat32 id, _data *value) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 690, kModule);
  if (!value) return kBad;
  const KtStatus st = set_control(sb, id, value);
  // Tested after every control, whatever its status: the size is complete once width and height
  // have both been set and the sub-image lies inside the image.
  if ((sb->flags & kWidthSet) && (sb->flags & kHeightSet) && sb->x1 < sb->width && sb->y1 < sb->height)
    sb->flags |= kSizeComplete;
  return st;
}

KI_API KtStatus KiScreenBufferGetControl(_KtScreenBuffer *sb, KtNat32 id, _data *value) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 689, kModule);
  if (!value) return kBad;
  return get_control(sb, id, value);
}

/* ---- sub-image ------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiScreenBufferSetSubImage(_KtScreenBuffer *sb, const KtNat32 *rect) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 688, kModule);
  if (!rect) return kBad;
  // The order is x0, x1, y0, y1: both columns first, then both rows, all inclusive.
  const KtNat32 x0 = rect[0], x1 = rect[1], y0 = rect[2], y1 = rect[3];
  // A last column or row of 0 is the request for the whole picture, so a rectangle that ends in
  // column 0 or row 0 is read this way too. kSubImageSet is left as it is.
  if (x1 == 0 || y1 == 0) {
    // The whole picture: of the image, or of the part the planes hold.
    if (partial_area(sb)) {
      // Planes that hold just a part of the image cannot be read outside it, so the whole picture
      // then means their area.
      sb->x0 = sb->area_x0;
      sb->x1 = sb->area_x0 + sb->area_width - 1;
      sb->y0 = sb->area_y0;
      sb->y1 = sb->area_y0 + sb->area_height - 1;
    } else {
      set_whole_sub_image(sb);
    }
    return 0;
  }
  // The extent and the position must fit the image, or the area the planes hold.
  const KtNat32 ax0 = sb->contents ? sb->area_x0 : 0, ay0 = sb->contents ? sb->area_y0 : 0;
  // Once planes exist their area is the limit, because setting a sub-image does not allocate them
  // again.
  const KtNat32 aw = sb->contents ? sb->area_width : sb->width, ah = sb->contents ? sb->area_height : sb->height;
  KtStatus st = 0;
  // Unsigned arithmetic makes one test serve two cases: x0 = 10 and x1 = 5 give a huge x1 - x0,
  // which is refused as too wide.
  if (x1 - x0 > sb->width - 1 || y1 - y0 > sb->height - 1 || x1 >= sb->width || y1 >= sb->height || x0 < ax0 ||
      x1 - ax0 >= aw || y0 < ay0 || y1 - ay0 >= ah) {
    ki::diagnostic(kBad, 716, kModule, x0, x1, y0, y1, sb->width, sb->height);
    // Noted but not returned yet, so that a reversed rectangle also gets its own diagnostic from
    // the tests below.
    st = kBad;
  }
  if (x1 < x0) st = ki::diagnostic(kBad, 717, kModule, x0, x1);
  if (y1 < y0) return ki::diagnostic(kBad, 718, kModule, y0, y1);
  if (st) return st;
  // Workers begin their pictures row by row: that does not narrow the sub-image.
  if (y0 == y1 && ks_sb_multithreading(ks_sb_context())) return 0;
  sb->x0 = x0;
  sb->x1 = x1;
  sb->y0 = y0;
  sb->y1 = y1;
  // Makes a later first allocation cover this rectangle instead of the whole image.
  sb->flags |= kSubImageSet;
  return 0;
}

KI_API KtStatus KiScreenBufferGetSubImage(_KtScreenBuffer *sb, KtNat32 *rect) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 687, kModule);
  if (!rect) return kBad;
  // Same order as KiScreenBufferSetSubImage takes, so the rectangle can be saved and given back.
  rect[0] = sb->x0;
  rect[1] = sb->x1;
  rect[2] = sb->y0;
  rect[3] = sb->y1;
  return 0;
}

/* ---- precision ---------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferSetPrecision(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtEnum precision) {
  if (!ks_sb_valid(sb) || !own_planes(sb)) return ki::diagnostic(kBad, 829, kModule);
  const bool known = precision == kFloat || precision == kRGBE || precision == kNat8;
  // Statuses are combined with OR: a plane that is refused does not stop the others from being
  // converted.
  KtStatus st = 0;
  if (planes & bit(kColour)) st |= known ? convert_plane(sb, kColour, precision) : kUnknown;
  if (planes & bit(kAlpha)) {
    // kRGBE packs three components into a word, and alpha has one.
    if (precision == kRGBE)
      st |= ki::diagnostic(kBad, 832, kModule);
    else
      st |= known ? convert_plane(sb, kAlpha, precision) : kUnknown;
  }
  if ((planes & bit(kDepth)) && precision != kRGBE) st |= ki::diagnostic(kBad, 833, kModule);
  if (planes & bit(kCounter)) st |= ki::diagnostic(kBad, 834, kModule);
  return st;
}

KI_API KtStatus KiScreenBufferGetPrecision(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtEnum *precision) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 830, kModule);
  if (!precision) return kBad;
  // One result for several planes: the last one asked for, in index order, is what the caller
  // gets.
  for (int i = kColour; i <= kDepth; ++i)
    if (planes & bit(i)) *precision = sb->planes[i].precision;
  // Comes after the loop, so a request for the counter together with other planes still fills in
  // *precision before it is refused.
  if (planes & bit(kCounter)) return ki::diagnostic(kBad, 834, kModule);
  return 0;
}

/* ---- clearing ------------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiScreenBufferClear(_KtScreenBuffer *sb, KtScreenBufferVal planes, const _data *value) {
  if (!ks_sb_valid(sb) || !value) return ki::diagnostic(kBad, 707, kModule);
  // Stops at the first plane that is missing, has another value type or fails; planes cleared
  // before it stay cleared.
  for (int i = 0; i < kPlanes; ++i) {
    if (!(planes & bit(i))) continue;
    if (!ks_sb_has(sb, i)) return ki::diagnostic(kBad, 707, kModule);
    if (value->type != kClearType[i]) return ki::diagnostic(kBad, 714, kModule);
    if (const KtStatus st = clear_plane(sb, i, *value)) return ki::diagnostic(st, 730, kModule, st);
  }
  return 0;
}

KI_API _KtScreenBuffer *KsScreenBufferView(_KtScreenBuffer *sb) {
  if (!ks_sb_valid(sb)) return nullptr;
  // Allocated directly, not taken from the records that KiScreenBufferCreate uses, so it must end
  // in KsScreenBufferViewDestroy.
  auto *view = static_cast<_KtScreenBuffer *>(KiAllocate(sizeof(_KtScreenBuffer)));
  if (!view) return nullptr;
  // Copies the record but not the pixels: the view has its own controls and sub-image and writes
  // into the same planes. The pointers are copied as they are now, so the origin must not free or
  // rebuild its planes while a view is in use.
  std::memcpy(view, sb, sizeof *view);
  view->next = nullptr;
  // A view of a view refers to the first record, so origin always names the owner of the planes
  // directly.
  view->origin = sb->origin ? sb->origin : sb;
  return view;
}

KI_API KtStatus KsScreenBufferViewDestroy(_KtScreenBuffer *view) {
  // A record without an origin owns its planes and belongs to KiScreenBufferDestroy.
  if (!ks_sb_valid(view) || !view->origin) return kBad;
  view->tag = 0;
  // Frees the record alone; the planes stay with the origin.
  return KiDeallocate(view);
}
