// Images: creation and destruction, pixel memory, duplicates, attributes, the data
// access that decodes encoded pixels, single pixels and the field accessors.

#include "dr_internal.h"
#include "ki_string.h"

namespace {

using namespace dr;

// Keeps images in a doubly linked list on the driver state and lets the pixels of each exist
// decoded, encoded or both. Pixels are read through data, while owned is the block allocated here;
// the two differ once a caller installs its own pixels, and only owned is freed. KiImageDataBegin
// and KiImageDataEnd bracket a counted access that may decode and later drop the pixels, whereas
// KiImageDataDecode gives up the encoded form for good. The Fast pixel functions neither test the
// image nor decode, so the plain ones do both first and then call them.
constexpr const char *kAttributes = "img attr";
// Byte 255 times this lands a hair above 1 in double precision, and the cast to float in
// KiImageGetPixelExt rounds it to exactly 1.
constexpr KtDouble kByteToUnit = 0.003921568627451;  // 1 / 255

// Gate for 32-bit depths, shared by all threads and therefore atomic. It is read only when a depth
// is set, so images that already have 32 bits keep them after it is turned off.
std::atomic<KtBoolean> g_32bpp{0};

// A worker thread hands reads and destructions of images to the farmer; the
// multithreading module may hand them back to this thread, which then does them.
thread_local bool t_handing_over = false;

// Sets the flag for the length of one call to the farmer and clears it on every way out. Both
// users test the flag before making one, so these never nest and no earlier value has to be
// restored.
struct HandOver {
  HandOver() { t_handing_over = true; }
  ~HandOver() { t_handing_over = false; }
};

/* ---- the image list ------------------------------------------------------------------------ */

void list_append(DrState *s, KtImage *image) {
  // New images go to the tail, so the list stays in creation order. An empty list has both ends
  // null, and then the image becomes head and tail at once.
  image->previous = s->images_tail;
  image->next = nullptr;
  if (s->images_tail)
    s->images_tail->next = image;
  else
    s->images = image;
  s->images_tail = image;
}

void list_unlink(DrState *s, KtImage *image) {
  // A missing neighbour means the image is at that end of the list, so the head or tail pointer
  // moves instead. Unlinking the only image leaves both ends null.
  if (image->previous)
    image->previous->next = image->next;
  else
    s->images = image->next;
  if (image->next)
    image->next->previous = image->previous;
  else
    s->images_tail = image->previous;
  image->previous = image->next = nullptr;
}

// Bits per pixel for a new image of the format. The 96 of float images is three 32-bit channels,
// the KtColour that float_at steps by.
KtInt32 depth_of(KtInt32 format) {
  switch (format) {
    case KI_IMAGE_FORMAT_8BIT: return 8;
    case KI_IMAGE_FORMAT_FLOAT: return 96;
    default: return 24;
  }
}

// Common path of the creating functions. The image has no pixels yet: width and height are zero,
// so they must be set before KiImageAllocateData, which refuses an empty size.
KtImage *image_new(KtInt32 format, KtInt32 depth) {
  DrState *s = ks_id_state();
  if (!s) return nullptr;
  auto *image = static_cast<KtImage *>(KiAllocate(sizeof(KtImage)));
  if (!image) return nullptr;
  // Zeroing makes every pointer null and the codec 0, which the data access reads as "nothing
  // encoded" and the freeing code relies on.
  std::memset(image, 0, sizeof *image);
  image->format = format;
  image->depth = depth;
  image->sampling = KI_IMAGE_SAMPLING_UNIFORM;
  list_append(s, image);
  return image;
}

/* ---- attributes ------------------------------------------------------------------------------ */

// Bytes of one element of an array value, 0 for values that are not arrays.
size_t array_element(KtType type) {
  switch (type) {
    case KI_TYPE_INT32_ARRAY:
    case KI_TYPE_NAT32_ARRAY:
    case KI_TYPE_FLOAT_ARRAY:
    case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY: return 4;
    case KI_TYPE_DOUBLE_ARRAY: return 8;
    case KI_TYPE_POINTER_ARRAY: return sizeof(void *);
    case KI_TYPE_INT16_ARRAY:
    case KI_TYPE_NAT16_ARRAY: return 2;
    case KI_TYPE_NAT8_ARRAY: return 1;
    default: return 0;
  }
}

// Frees what a value owns (a string copy or an array).
void value_release(_data *v) {
  if (v->type == KI_TYPE_STRING)
    KiDeallocate(v->value.string);
  else if (array_element(v->type))
    KiDeallocate(v->value.array.elements);
  // The type is reset so that a second release of the same value finds nothing to free.
  v->type = KI_TYPE_NULL;
}

// Passed to KiCollectionDestroy to free each element. The name was copied by KiImageSetAttribute,
// so it is freed with the attribute, and it must go before the struct that holds its pointer.
KtStatus attribute_destroy(void *element, KtNat32) {
  auto *a = static_cast<KtImageAttr *>(element);
  value_release(&a->value);
  KiDeallocate(const_cast<char *>(a->header.name));
  return KiDeallocate(a);
}

// Null stands for a missing name, a null name and an image without attributes alike. The
// collection is created by the first KiImageSetAttribute, so its absence is normal.
KtImageAttr *attribute_find(const KtImage *image, const char *name) {
  if (!image->attributes || !name) return nullptr;
  _data key = ki::data_string(name);
  void *element = nullptr;
  if (KiCollectionSearchBy(image->attributes, KI_COLLECTION_INDEX_NAME, &key, KI_COLLECTION_SEARCH_EXACT, nullptr,
                           &element) != 0)
    return nullptr;
  return static_cast<KtImageAttr *>(element);
}

// The value as an attribute holds it: strings copied, arrays as given.
bool value_take(const _data *from, _data *to) {
  *to = *from;
  // A copied string leaves the caller's own untouched. An array pointer is taken over instead:
  // after success the image frees it, so the caller must not.
  if (from->type == KI_TYPE_STRING && from->value.string) {
    to->value.string = KsStringNew(from->value.string);
    if (!to->value.string) return false;
  }
  return true;
}

// A copy of an array value for another image (each image frees its own).
bool array_copy(const _data *from, _data *to) {
  *to = *from;
  const size_t element = array_element(from->type);
  const KtDataArray &a = from->value.array;
  // Anything without elements to duplicate passes with the plain struct copy made above, which is
  // enough for numbers and also for strings, since value_take copies those later.
  if (!element || !a.elements || a.count == 0) return true;
  const size_t bytes = element * a.count;
  // KiAllocate is given a 32-bit size, so a larger array is refused here rather than cut short by
  // the cast.
  if (bytes > 0xFFFFFFFFu) return false;
  void *copy = KiAllocate(static_cast<KtNat32>(bytes));
  if (!copy) return false;
  std::memcpy(copy, a.elements, bytes);
  to->value.array.elements = copy;
  return true;
}

/* ---- pixels ---------------------------------------------------------------------------------- */

size_t row_bytes(const KtImage *image) { return static_cast<size_t>(image->width) * ks_id_pixel_bytes(image->depth); }

// Bytes from one row to the next as the pixels are laid out: float images are
// rows of width pixels, the others follow the row offset.
size_t row_stride(const KtImage *image) {
  // With a width of 5 and three bytes per pixel a row holds 15 bytes: a row offset of 16 gives a
  // stride of 16, and an offset of 0, never filled in, gives 15.
  const size_t bytes = row_bytes(image);
  if (image->format == KI_IMAGE_FORMAT_FLOAT) return bytes;
  return static_cast<size_t>(image->row_offset) > bytes ? static_cast<size_t>(image->row_offset) : bytes;
}

// Address of a pixel in an integer format. The products are formed in ptrdiff_t so that large
// images do not overflow 32 bits. The coordinates are not checked; callers keep them inside the
// image.
KtNat8 *pixel_at(const KtImage *image, KtInt32 x, KtInt32 y) {
  return static_cast<KtNat8 *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset +
         static_cast<ptrdiff_t>(x) * static_cast<ptrdiff_t>(ks_id_pixel_bytes(image->depth));
}

// Float rows are stepped by width and ignore row_offset, in agreement with row_stride. Changing
// one without the other would make KiImageDup copy the wrong rows.
KtColour *float_at(const KtImage *image, KtInt32 x, KtInt32 y) {
  return static_cast<KtColour *>(image->data) + static_cast<ptrdiff_t>(y) * image->width + x;
}

// Frees the pixel block the module made, noting pixels of another origin (they are
// never freed here).
void release_owned(KtImage *image, KtNat32 foreign_diagnostic) {
  // The number tells the callers apart in the log: 494 when the image is destroyed, 495 when new
  // pixels are allocated.
  if (image->data && image->data != image->owned) ki::diagnostic(KI_STATUS_DEBUG, foreign_diagnostic, kModule);
  if (image->owned) {
    // The pixel pointer is cleared only when it points at the block being freed. Pixels installed
    // by a caller stay reachable through data.
    if (image->data == image->owned) image->data = nullptr;
    KiDeallocate(image->owned);
    image->owned = nullptr;
  }
}

void encoded_release(KtImage *image) {
  KiDeallocate(image->encoded);
  image->encoded = nullptr;
  image->encoded_size = 0;
  // Codec 0 makes KiImageDataBegin and KiImageDataEnd treat the image as plain pixels from now on,
  // so the access count loses its meaning and is reset too.
  image->codec = 0;
  image->access_count = 0;
}

// The plain setters decode for good first; a decode that could only raise the
// access count is left out.
bool decoded(KtImage *image) {
  if (!image) return false;
  // Encoded data beside the pixels must also go before a write: KiImageDataEnd could otherwise
  // drop the changed pixels and a later access would decode the old ones again.
  if (!image->data || image->encoded) KiImageDataDecode(image);
  return image->data != nullptr;
}

// Reading leaves the encoded data alone when pixels are already there; only an image without
// pixels is decoded.
bool readable(KtImage *image) {
  if (!image) return false;
  if (!image->data) KiImageDataDecode(image);
  return image->data != nullptr;
}

KtImage *destroy_local(DrState *s, KtImage *image) {
  // The successor is fetched first because unlinking clears it and the image itself is freed
  // below. Returning it lets ks_id_images_destroy walk the list while emptying it.
  KtImage *next = image->next;
  list_unlink(s, image);
  release_owned(image, 494);
  KiDeallocate(image->file_name);
  KiDeallocate(image->samples);
  if (image->attributes) KiCollectionDestroy(image->attributes, attribute_destroy);
  KiDeallocate(image->encoded);
  KiDeallocate(image);
  return next;
}

}  // namespace

/* ---- module-internal ------------------------------------------------------------------------------ */

size_t ks_id_image_bytes(KtInt32 width, KtInt32 height, KtInt32 depth) {
  // Zero means the size cannot be allocated. With three bytes per pixel, 40000 by 40000 needs
  // 4,800,000,000 bytes, above the 32-bit limit of 4,294,967,295, and gives 0 although a row of
  // 120,000 bytes is fine.
  if (width <= 0 || height <= 0 || depth <= 0) return 0;
  const size_t row = static_cast<size_t>(width) * ks_id_pixel_bytes(depth);
  if (row > 0x7FFFFFFFu) return 0;  // the row offset is a KtInt32
  const size_t total = row * static_cast<size_t>(height);
  return total <= 0xFFFFFFFFu ? total : 0;  // a block is at most 32 bits long
}

bool ks_id_image_known(const DrState *s, const KtImage *image) {
  // Only addresses are compared and the image is never read, so a pointer to an image already
  // destroyed can be tested too. The cost grows with the number of images.
  if (!image) return false;
  for (const KtImage *i = s->images; i; i = i->next)
    if (i == image) return true;
  return false;
}

KtStatus ks_id_images_destroy(DrState *s) {
  for (KtImage *i = s->images; i;) i = destroy_local(s, i);
  return 0;
}

/* ---- creation and destruction ----------------------------------------------------------------------- */

KI_API KtImage *KiImageCreate(void) { return image_new(KI_IMAGE_FORMAT_RGB, 24); }
KI_API KtImage *KiKirtImageCreate(void) { return image_new(KI_IMAGE_FORMAT_8BIT, depth_of(KI_IMAGE_FORMAT_8BIT)); }
KI_API KtImage *KiHDRIImageCreate(void) { return image_new(KI_IMAGE_FORMAT_FLOAT, depth_of(KI_IMAGE_FORMAT_FLOAT)); }

KI_API KtImage *KiDisplayImageCreate(void) {
  DrState *s = ks_id_state();
  if (!s) return nullptr;
  // The display format is known only after a display driver has published it. If none has, the
  // current driver is given one chance below, and every way that fails falls back to an ordinary
  // RGB image.
  if (!s->published.format) {
    _KtDriver *d = s->display_driver;
    if (!d) {
      ki::diagnostic(KI_STATUS_DEBUG, 638, kModule);
      ki::diagnostic(KI_STATUS_DEBUG, 643, kModule);
      return KiImageCreate();
    }
    // A driver that is already active is not started again from inside its own work. The pop
    // belongs to a push that succeeded, so both sit within this condition.
    if (!ks_id_active(d) && ks_id_push_driver(d, s)) {
      // A display opened and closed lets the driver record its format.
      if (auto begin = dr_fn<KtDriverFunc>(d->slots[KI_CALLBACK_DRIVER_DISPLAY_BEGIN & 0xFFu])) begin();
      if (auto end = dr_fn<KtDriverFunc>(d->slots[KI_CALLBACK_DRIVER_DISPLAY_END & 0xFFu])) end();
      ks_id_pop_driver(s);
    }
    // Tested again because the callbacks may have filled it in; a driver that was active, could
    // not be pushed or published nothing leaves it at 0.
    if (!s->published.format) {
      ki::diagnostic(KI_STATUS_DEBUG, 639, kModule, d->name ? d->name : "?");
      ki::diagnostic(KI_STATUS_DEBUG, 643, kModule);
      return KiImageCreate();
    }
  }
  switch (s->published.format) {
    case 1: return image_new(KI_IMAGE_FORMAT_DISPLAY, 24);
    case 3:
    case 4:
    case 6: return image_new(KI_IMAGE_FORMAT_DISPLAY, 8);
    default:
      ki::diagnostic(KI_STATUS_DEBUG, 637, kModule, KtInt32{KI_IMAGE_FORMAT_DISPLAY});
      return KiImageCreate();
  }
}

KI_API KtStatus KiImageDestroy(KtImage *image) {
  // On the second entry, when the farmer passes the image back to this thread, the flag is set and
  // the image is destroyed below instead of being handed over forever.
  if (KiThreadIsChild() && !t_handing_over) {
    if (auto farmer = ki::callback<KtStatus (*)(KtImage *)>(kMtImageDestroy)) {
      HandOver busy;
      return farmer(image);
    }
  }
  DrState *s = ks_id_state();
  // Looking the image up first turns a null, foreign or already destroyed pointer into an error
  // before anything is freed.
  if (!s || !ks_id_image_known(s, image)) return kWrongState;
  destroy_local(s, image);
  return 0;
}

KI_API KtStatus KiImageAllocateData(KtImage *image) {
  DrState *s = ks_id_state();
  if (!s || !ks_id_image_known(s, image)) return kBadArg;
  // The old pixels and any encoded data are given up before the new size is checked, so a failed
  // call leaves the image without either. Callers that need the encoded data must detach it first,
  // as KiImageDataBegin does.
  release_owned(image, 495);
  image->data = nullptr;
  if (image->encoded) encoded_release(image);
  const size_t bytes = ks_id_image_bytes(image->width, image->height, image->depth);
  if (!bytes) return kBadArg;  // zero, negative or too large
  void *block = KiAllocate(static_cast<KtNat32>(bytes));
  if (!block) {
    // A row offset kept from earlier pixels would describe a block that is gone.
    image->row_offset = 0;
    KsSystemStatusOr(kNoMemory);
    return kNoMemory;
  }
  image->data = image->owned = block;
  // The region is inclusive and reset to the whole image: a width of 640 gives xmin 0 and xmax
  // 639. A narrower region has to be set after allocating.
  image->xmin = 0;
  image->xmax = image->width - 1;
  image->ymin = 0;
  image->ymax = image->height - 1;
  // The cast cannot overflow, as ks_id_image_bytes has already refused rows longer than a KtInt32
  // holds.
  image->row_offset = static_cast<KtInt32>(row_bytes(image));
  return 0;
}

// Frees one thing per call, the pixels first. An image holding pixels and encoded data therefore
// keeps the encoded data, and only a second call frees that.
KI_API KtStatus KiImageDeallocateData(KtImage *image) {
  DrState *s = ks_id_state();
  if (!s || !ks_id_image_known(s, image)) return kBadArg;
  if (image->data) {
    // Pixels set by a caller are not this module's to free, so they stay in place and the call
    // reports an error.
    if (image->data != image->owned) {
      ki::diagnostic(KI_STATUS_DEBUG, 494, kModule);
      return kBadArg;
    }
    KiDeallocate(image->owned);
    image->data = image->owned = nullptr;
    return 0;
  }
  if (image->encoded) {
    KiDeallocate(image->encoded);
    image->encoded = nullptr;
    image->encoded_size = 0;
    return 0;
  }
  if (image->owned) {  // a block the pixel pointer was moved away from
    KiDeallocate(image->owned);
    image->owned = nullptr;
    return 0;
  }
  return kBadArg;
}

// Makes an independent copy: pixels, names, samples and attributes are all duplicated. On any
// failure the half-built copy is destroyed and the output stays null.
KI_API KtStatus KiImageDup(KtImage *image, KtImage **out) {
  if (out) *out = nullptr;
  if (!image || !out) return kBad;
  KtImage *copy = KiImageCreate();
  if (!copy) return kNoMemory;
  // The links are saved around the block copy, since the copy has its own place in the list and
  // must not take over that of the source.
  KtImage *previous = copy->previous, *next = copy->next;
  std::memcpy(copy, image, offsetof(KtImage, owned));
  copy->previous = previous;
  copy->next = next;
  // Every pointer taken from the source is cleared before the first step that can fail. Otherwise
  // destroying the copy would free blocks the source still uses.
  copy->data = copy->owned = nullptr;
  copy->encoded = nullptr;
  copy->encoded_size = 0;
  copy->codec = 0;
  copy->access_count = 0;
  copy->file_name = nullptr;
  copy->samples = nullptr;
  copy->sample_count = 0;
  copy->attributes = nullptr;

  auto fail = [&](KtStatus st) {
    KiImageDestroy(copy);
    return st;
  };
  if (image->data) {
    KtStatus st = KiImageAllocateData(copy);
    if (st) return fail(st);
    const size_t bytes = row_bytes(copy);
    // The strides may differ: the source can have padded rows while the copy is packed. With 15
    // bytes of pixels and a source stride of 16, row 2 moves from byte 32 to byte 30.
    const size_t from = row_stride(image), to = row_stride(copy);
    for (KtInt32 y = 0; y < image->height; ++y)
      std::memcpy(static_cast<KtNat8 *>(copy->data) + y * to, static_cast<const KtNat8 *>(image->data) + y * from, bytes);
    // KiImageAllocateData has just widened the region to the whole image, so that of the source is
    // put back.
    copy->xmin = image->xmin;
    copy->xmax = image->xmax;
    copy->ymin = image->ymin;
    copy->ymax = image->ymax;
  }
  if (image->file_name && !(copy->file_name = KsStringNew(image->file_name))) return fail(kNoMemory);
  // Encoded data is copied only when there are no pixels. A copy with pixels keeps codec 0 and is
  // a plain image, even if the source still holds both forms.
  if (!image->data && image->encoded && image->encoded_size > 0) {
    copy->encoded = KiAllocate(static_cast<KtNat32>(image->encoded_size));
    if (!copy->encoded) return fail(kNoMemory);
    std::memcpy(copy->encoded, image->encoded, static_cast<size_t>(image->encoded_size));
    copy->encoded_size = image->encoded_size;
    copy->codec = image->codec;
  }
  if (image->samples && image->sample_count > 0) {
    const size_t bytes = static_cast<size_t>(image->sample_count) * sizeof(KtFloat);
    copy->samples = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(bytes)));
    if (!copy->samples) return fail(kNoMemory);
    std::memcpy(copy->samples, image->samples, bytes);
    copy->sample_count = image->sample_count;
  }
  if (image->attributes) {
    KtNat32 count = 0;
    KiCollectionGetCount(image->attributes, KI_COLLECTION_INDEX_INSERTION, &count);
    // Going through insertion order gives the attributes of the copy the same indices as in the
    // source.
    for (KtNat32 i = 0; i < count; ++i) {
      void *element = nullptr;
      KiCollectionGetElement(image->attributes, KI_COLLECTION_INDEX_INSERTION, i, &element);
      const auto *a = static_cast<const KtImageAttr *>(element);
      _data value;
      if (!array_copy(&a->value, &value)) return fail(kNoMemory);
      KtStatus st = KiImageSetAttribute(copy, a->header.name, &value);
      if (st) {
        // After a failed set the array still belongs to this function. A string needs no such
        // care, because the value still points at the one the source owns.
        if (array_element(value.type)) KiDeallocate(value.value.array.elements);
        return fail(st);
      }
    }
  }
  *out = copy;
  return 0;
}

// Returns the earlier setting, so a caller can restore it. The exchange reads and writes in one
// step, and any non-zero flag is stored as 1.
KI_API KtBoolean KsImageEnable32BPP(KtBoolean flag) { return g_32bpp.exchange(flag ? 1 : 0); }

// Changes only the number. Existing pixels are neither converted nor reallocated, so the depth
// belongs before KiImageAllocateData.
KI_API KtStatus KiImageSetDepth(KtImage *image, KtInt32 depth) {
  if (!image || (depth == 32 && !g_32bpp.load())) return kBad;
  image->depth = depth;
  return 0;
}

KI_API KtStatus KiImageSetArchiveFmtDepth(KtImage *image, KtInt32 depth) {
  // Only an RGB image without pixels qualifies, since a different pixel size would no longer match
  // an allocated block.
  if (!image || image->data || image->format != KI_IMAGE_FORMAT_RGB) return kBad;
  if (image->depth != 24 && image->depth != 32) return kBad;
  // An unchanged depth succeeds before the gate is consulted, so a 32-bit image can be set to 32
  // again even with the gate off.
  if (depth == image->depth) return 0;
  if (depth != 24 && depth != 32) return kBad;
  if (depth == 32 && !g_32bpp.load()) return kBad;
  image->depth = depth;
  return 0;
}

/* ---- attributes --------------------------------------------------------------------------------------- */

KI_API KtStatus KiImageSetAttribute(KtImage *image, const char *name, const _data *value) {
  // Replaces the value under an existing name or adds a new attribute. On success an array passes
  // to the image; on failure it remains the caller's.
  if (!image || !name || !value || value->type == KI_TYPE_NULL) return kBad;
  if (KtImageAttr *a = attribute_find(image, name)) {
    _data held;
    // The new value is taken before the old one is released, so passing in the string the
    // attribute already holds works, and a failed copy leaves the old value intact.
    if (!value_take(value, &held)) return kNoMemory;
    // A caller may get an array, change it in place and set it again. Releasing the old value
    // would then free the very elements being stored.
    const bool same_array = array_element(a->value.type) && array_element(value->type) &&
                            a->value.value.array.elements == value->value.array.elements;
    if (!same_array) value_release(&a->value);
    a->value = held;
    return 0;
  }
  if (!image->attributes && !(image->attributes = KiCollectionCreate(kAttributes))) return kNoMemory;
  auto *a = static_cast<KtImageAttr *>(KiAllocate(sizeof(KtImageAttr)));
  if (!a) return kNoMemory;
  std::memset(a, 0, sizeof *a);
  char *copy = KsStringNew(name);
  if (!copy || !value_take(value, &a->value)) {
    KiDeallocate(copy);
    KiDeallocate(a);
    return kNoMemory;
  }
  KtNat32 count = 0;
  KiCollectionGetCount(image->attributes, KI_COLLECTION_INDEX_INSERTION, &count);
  KiNamedCollectableInitialise(a, count, copy);
  a->index = static_cast<KtInt32>(count);
  if (KiCollectionAddElement(image->attributes, a) != 0) {
    // Only the string copy made here is freed. An array is still the caller's when the set fails,
    // and KiImageDup counts on that.
    if (a->value.type == KI_TYPE_STRING) KiDeallocate(a->value.value.string);
    KiDeallocate(copy);
    KiDeallocate(a);
    return kNoMemory;
  }
  return 0;
}

// Hands out the stored value itself, not a copy: strings and arrays still belong to the image,
// must not be freed and last until the attribute is replaced or the image destroyed.
KI_API KtStatus KiImageGetAttribute(KtImage *image, const char *name, _data *value) {
  if (!image || !value) return kBad;
  const KtImageAttr *a = attribute_find(image, name);
  if (!a) return kFail;
  value->type = a->value.type;
  value->value = a->value.value;
  return 0;
}

/* ---- data access ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiImageDataBegin(KtImage *image) {
  if (!image) return kBad;
  // The count stops at the largest KtInt32 instead of wrapping to a negative number, which
  // KiImageDataEnd would take for no access at all.
  if (image->access_count < 0x7FFFFFFF) image->access_count++;
  if (image->data || image->codec == 0) return 0;
  if (!image->encoded) return KI_STATUS_ERROR | 0x22u;
  void *encoded = image->encoded;
  const KtInt32 size = image->encoded_size;
  const KtInt32 count = image->access_count;
  // KiImageAllocateData frees the encoded data it finds and resets the codec, both of which the
  // decode below still needs.
  image->encoded = nullptr;  // kept apart while the pixels are made
  KtStatus st = KiImageAllocateData(image);
  image->access_count = count;
  if (st) {
    image->encoded = encoded;
    image->encoded_size = size;
    return KI_COND_NO_MEMORY;
  }
  const size_t bytes = ks_id_image_bytes(image->width, image->height, image->depth);
  KtImageDecodeFunc decode = nullptr;
  if (KiImageCodecGetCallBack(image->codec, nullptr, &decode) != 0 || !decode) {
    // No codec to read the data: the pixels are defined (zero), the data is kept.
    std::memset(image->data, 0, bytes);
    image->encoded = encoded;
    image->encoded_size = size;
    return kNotAvailable;
  }
  st = decode(encoded, static_cast<KtNat32>(size), image, static_cast<KtNat32>(bytes));
  DrState *s = ks_id_state();
  // Keeping both forms takes the setting on the driver state and a codec that allows it. Otherwise
  // the encoded data is freed after a successful decode, and the pixels then outlive
  // KiImageDataEnd.
  const bool keep = s && s->keep_encoded && (KsImageCodecGetProperties(image->codec) & KI_IMAGE_CODEC_KEEP_ENCODED);
  if (keep || KI_FAILED(st)) {
    // A failed decode loses nothing: the encoded data stays with the image.
    image->encoded = encoded;
    image->encoded_size = size;
  } else {
    KiDeallocate(encoded);
    image->encoded_size = 0;
  }
  return st;
}

KI_API KtStatus KiImageDataEnd(KtImage *image) {
  if (!image) return kBad;
  if (!image->data || image->codec == 0 || image->access_count <= 0) return 0;
  // Nested accesses share the pixels. After two begins the first end lowers the count from 2 to 1
  // and keeps them; the second reaches 0 and may drop them.
  if (--image->access_count > 0) return 0;
  DrState *s = ks_id_state();
  // Pixels are dropped only while encoded data remains to rebuild them from.
  if (s && s->keep_encoded && image->encoded) {
    if (image->data == image->owned) {
      KiDeallocate(image->owned);
      image->owned = nullptr;
    }
    image->data = nullptr;  // encoded only again
  }
  return 0;
}

KI_API KtStatus KiImageDataDecode(KtImage *image) {
  KtStatus st = KiImageDataBegin(image);
  if (KI_FAILED(st)) return st;
  // Releasing the encoded data also clears the codec and the count, so no KiImageDataEnd has to
  // follow and later ones leave the pixels alone.
  if (image->encoded) encoded_release(image);
  return st;
}

/* ---- single pixels ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiImageGetPixelExt(KtImage *image, KtInt32 x, KtInt32 y, KtColour *colour) {
  if (!image || !colour) return kBad;
  KtStatus st = KiImageDataBegin(image);
  if (image->width <= 0 || image->height <= 0 || !image->data) {
    KiImageDataEnd(image);
    return kBadArg;
  }
  // Coordinates wrap, so the image repeats: with a width of 256, x 260 reads column 4. A negative
  // x is taken as unsigned first, and -1 reads column 255 there.
  const auto px = static_cast<KtInt32>(static_cast<KtNat32>(x) % static_cast<KtNat32>(image->width));
  const auto py = static_cast<KtInt32>(static_cast<KtNat32>(y) % static_cast<KtNat32>(image->height));
  if (image->format >= KI_IMAGE_FORMAT_RGB && image->format <= KI_IMAGE_FORMAT_8BIT) {
    const KtNat8 *p = pixel_at(image, px, py);
    if (image->depth == 8) {
      *colour = KtColour{static_cast<KtFloat>(p[0] * kByteToUnit), 0.0f, 0.0f};
    } else if (image->depth == 24 || image->depth == 32) {
      *colour = KtColour{static_cast<KtFloat>(p[0] * kByteToUnit), static_cast<KtFloat>(p[1] * kByteToUnit),
                         static_cast<KtFloat>(p[2] * kByteToUnit)};
    }
  } else if (image->format == KI_IMAGE_FORMAT_FLOAT) {
    *colour = *float_at(image, px, py);
  }
  KiImageDataEnd(image);
  return st;
}

KI_API KtStatus KiImageSetPixelExt(KtImage *image, KtInt32 x, KtInt32 y, const KtColour *colour) {
  if (!image || !colour) return kBad;
  // A write needs the lasting decode, as a temporary access could throw the changed pixel away at
  // its end.
  KtStatus st = KiImageDataDecode(image);
  if (KI_FAILED(st)) return st;
  if (image->width <= 0 || image->height <= 0 || !image->data) return kBadArg;
  const auto px = static_cast<KtInt32>(static_cast<KtNat32>(x) % static_cast<KtNat32>(image->width));
  const auto py = static_cast<KtInt32>(static_cast<KtNat32>(y) % static_cast<KtNat32>(image->height));
  if (image->format >= KI_IMAGE_FORMAT_RGB && image->format <= KI_IMAGE_FORMAT_8BIT) {
    KtNat8 *p = pixel_at(image, px, py);
    p[0] = KsColourFloatToNat8(colour->r);
    if (image->depth == 24 || image->depth == 32) {
      p[1] = KsColourFloatToNat8(colour->g);
      p[2] = KsColourFloatToNat8(colour->b);
      if (image->depth == 32) p[3] = 0;
    }
  } else if (image->format == KI_IMAGE_FORMAT_FLOAT) {
    *float_at(image, px, py) = *colour;
  }
  return st;
}

// Packs the bytes with the first one lowest: 0x11, 0x22, 0x33 at depth 24 give 0x332211. The image
// must have pixels and the coordinates must lie inside it.
KI_API KtNat32 KiImageGetPixelFast(const KtImage *image, KtInt32 x, KtInt32 y) {
  const KtNat8 *p = pixel_at(image, x, y);
  switch (image->depth) {
    case 8: return p[0];
    case 24: return p[0] | (KtNat32{p[1]} << 8) | (KtNat32{p[2]} << 16);
    case 32: return p[0] | (KtNat32{p[1]} << 8) | (KtNat32{p[2]} << 16) | (KtNat32{p[3]} << 24);
    default: return 0;
  }
}

// The 8, 24 and 32-bit variants take the pixel size from their name and not from the depth, which
// saves the switch; the caller must pick the one that matches the image.
KI_API KtNat32 KiImageGetPixel8Fast(const KtImage *image, KtInt32 x, KtInt32 y) {
  return static_cast<const KtNat8 *>(image->data)[static_cast<ptrdiff_t>(y) * image->row_offset + x];
}

KI_API KtNat32 KiImageGetPixel24Fast(const KtImage *image, KtInt32 x, KtInt32 y) {
  const KtNat8 *p = static_cast<const KtNat8 *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset +
                    static_cast<ptrdiff_t>(x) * 3;
  return p[0] | (KtNat32{p[1]} << 8) | (KtNat32{p[2]} << 16);
}

KI_API KtNat32 KiImageGetPixel32Fast(const KtImage *image, KtInt32 x, KtInt32 y) {
  const KtNat8 *p = static_cast<const KtNat8 *>(image->data) + static_cast<ptrdiff_t>(y) * image->row_offset +
                    static_cast<ptrdiff_t>(x) * 4;
  return p[0] | (KtNat32{p[1]} << 8) | (KtNat32{p[2]} << 16) | (KtNat32{p[3]} << 24);
}

KI_API KtStatus KiImageSetPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) {
  KtNat8 *p = pixel_at(image, x, y);
  const size_t n = ks_id_pixel_bytes(image->depth);
  // Undoes the packing of KiImageGetPixelFast, lowest byte first. The limit of 4 keeps the shift
  // within the 32 bits of the value.
  for (size_t i = 0; i < n && i < 4; ++i) p[i] = static_cast<KtNat8>(value >> (8 * i));
  return 0;
}

KI_API KtStatus KiImageSetClipPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) {
  // Both ends of the region are inside. A pixel outside is skipped and still counts as success, so
  // drawing code can run over the edges.
  if (x < image->xmin || x > image->xmax || y < image->ymin || y > image->ymax) return 0;
  return KiImageSetPixelFast(image, x, y, value);
}

KI_API KtStatus KiImageGetPixelRGBFloatFast(const KtImage *image, KtInt32 x, KtInt32 y, KtColour *colour) {
  *colour = *float_at(image, x, y);
  return 0;
}

KI_API KtStatus KiImageSetPixelRGBFloatFast(KtImage *image, KtInt32 x, KtInt32 y, const KtColour *colour) {
  *float_at(image, x, y) = *colour;
  return 0;
}

KI_API KtNat32 KiImageGetPixel(KtImage *image, KtInt32 x, KtInt32 y) {
  return readable(image) ? KiImageGetPixelFast(image, x, y) : 0;
}
KI_API KtNat32 KiImageGetPixel8(KtImage *image, KtInt32 x, KtInt32 y) {
  return readable(image) ? KiImageGetPixel8Fast(image, x, y) : 0;
}
KI_API KtNat32 KiImageGetPixel24(KtImage *image, KtInt32 x, KtInt32 y) {
  return readable(image) ? KiImageGetPixel24Fast(image, x, y) : 0;
}
KI_API KtNat32 KiImageGetPixel32(KtImage *image, KtInt32 x, KtInt32 y) {
  return readable(image) ? KiImageGetPixel32Fast(image, x, y) : 0;
}
KI_API KtStatus KiImageSetPixel(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) {
  return decoded(image) ? KiImageSetPixelFast(image, x, y, value) : kBad;
}
KI_API KtStatus KiImageSetClipPixel(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value) {
  return decoded(image) ? KiImageSetClipPixelFast(image, x, y, value) : kBad;
}
KI_API KtStatus KiImageGetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, KtColour *colour) {
  if (!colour || !readable(image)) return kBad;
  return KiImageGetPixelRGBFloatFast(image, x, y, colour);
}
KI_API KtStatus KiImageSetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, const KtColour *colour) {
  if (!colour || !decoded(image)) return kBad;
  return KiImageSetPixelRGBFloatFast(image, x, y, colour);
}

/* ---- fields ------------------------------------------------------------------------------------------------ */

#define KI_IMAGE_FIELD(Name, field)                                                 \
  KI_API KtInt32 KiImageGet##Name(const KtImage *image) { return image ? image->field : 0; } \
  KI_API KtStatus KiImageSet##Name(KtImage *image, KtInt32 value) {                \
    if (!image) return kBad;                                                        \
    image->field = value;                                                           \
    return 0;                                                                       \
  }
// Each use defines a getter that gives 0 for a null image and a setter that stores the value
// unchecked. Setting a size or format leaves existing pixels as they are; KiImageAllocateData
// computes a fresh row offset and region.
KI_IMAGE_FIELD(Width, width)
KI_IMAGE_FIELD(Height, height)
KI_IMAGE_FIELD(XMin, xmin)
KI_IMAGE_FIELD(XMax, xmax)
KI_IMAGE_FIELD(YMin, ymin)
KI_IMAGE_FIELD(YMax, ymax)
KI_IMAGE_FIELD(RowOffset, row_offset)
KI_IMAGE_FIELD(XOffset, xoffset)
KI_IMAGE_FIELD(YOffset, yoffset)
KI_IMAGE_FIELD(Format, format)
KI_IMAGE_FIELD(Sampling, sampling)
#undef KI_IMAGE_FIELD

KI_API KtInt32 KiImageGetDepth(const KtImage *image) { return image ? image->depth : 0; }

// Decodes for good when there are no pixels, because the returned pointer is used without a
// matching KiImageDataEnd. The result is null if no pixels could be made.
KI_API void *KiImageGetData(KtImage *image) {
  if (!image) return nullptr;
  if (!image->data) KiImageDataDecode(image);
  return image->data;
}

KI_API void *KiImageGetDataFast(const KtImage *image) { return image ? image->data : nullptr; }

KI_API KtStatus KiImageSetData(KtImage *image, void *data) {
  if (!image) return kBad;
  // The encoded data describes the old picture and must not be decoded over the new pixels. A
  // block in owned is kept and freed later; the given data stays the caller's.
  encoded_release(image);
  image->data = data;
  return 0;
}

// Unlike KiImageSetData this leaves the encoded data, the codec and the access count untouched, so
// the data access still treats the image as encoded.
KI_API KtStatus KiImageSetDataFast(KtImage *image, void *data) {
  if (!image) return kBad;
  image->data = data;
  return 0;
}

KI_API KtStatus KiImageGetRegion(const KtImage *image, KtInt32 *xmin, KtInt32 *xmax, KtInt32 *ymin, KtInt32 *ymax) {
  if (!image || !xmin || !xmax || !ymin || !ymax) return kBad;
  *xmin = image->xmin;
  *xmax = image->xmax;
  *ymin = image->ymin;
  *ymax = image->ymax;
  return 0;
}

KI_API KtStatus KiImageSetRegion(KtImage *image, KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax) {
  if (!image) return kBad;
  image->xmin = xmin;
  image->xmax = xmax;
  image->ymin = ymin;
  image->ymax = ymax;
  return 0;
}

KI_API KtStatus KiImageGetXYOffset(const KtImage *image, KtInt32 *x, KtInt32 *y) {
  if (!image || !x || !y) return kBad;
  *x = image->xoffset;
  *y = image->yoffset;
  return 0;
}

KI_API KtStatus KiImageSetXYOffset(KtImage *image, KtInt32 x, KtInt32 y) {
  if (!image) return kBad;
  image->xoffset = x;
  image->yoffset = y;
  return 0;
}

// Returns the image's own array, which is valid until the samples are replaced or the image is
// destroyed.
KI_API KtStatus KiImageGetSamples(const KtImage *image, KtFloat **samples, KtInt32 *count) {
  if (!image || !samples || !count) return kBad;
  *samples = image->samples;
  *count = image->sample_count;
  return 0;
}

KI_API KtStatus KiImageSetSamples(KtImage *image, KtFloat *samples, KtInt32 count) {
  if (!image) return kBad;
  // The image takes over the array and frees it later, so it must come from KiAllocate. Setting
  // the same pointer again changes only the count and must not free it.
  if (image->samples != samples) KiDeallocate(image->samples);
  image->samples = samples;
  image->sample_count = samples ? count : 0;
  return 0;
}

KI_API const char *KiImageGetFileName(const KtImage *image) { return image ? image->file_name : nullptr; }

KI_API KtStatus KiImageSetFileName(KtImage *image, const char *name) {
  if (!image) return kBad;
  char *copy = nullptr;
  // Copying before freeing keeps the old name when memory runs out, and allows the image's own
  // name to be passed in. A null name clears it.
  if (name && !(copy = KsStringNew(name))) return kNoMemory;
  KiDeallocate(image->file_name);
  image->file_name = copy;
  return 0;
}

KI_API FILE *KiImageGetFilePtr(const KtImage *image) { return image ? image->file : nullptr; }

// Only the pointer is stored. Destroying the image does not close the stream, so that remains with
// whoever opened it.
KI_API KtStatus KiImageSetFilePtr(KtImage *image, FILE *file) {
  if (!image) return kBad;
  image->file = file;
  return 0;
}

/* ---- reading: a worker's read goes to the farmer ------------------------------------------------------------ */

bool ks_id_hand_read_to_farmer(const char *name, KtImage **image) {
  // False means nothing was read and the output is untouched, so the read is still to be done on
  // this thread. True means the farmer answered, and its image may be null.
  if (!KiThreadIsChild() || t_handing_over) return false;
  auto farmer = ki::callback<KtImage *(*)(const char *)>(kMtImageRead);
  if (!farmer) return false;
  HandOver busy;
  *image = farmer(name);
  return true;
}
