// Images in archives: the "KtImage" element with its pixels encoded by an image
// codec as the contents (or a "BinaryCode" child), deferred decoding and kept
// encoded bytes, and one "KtImageAttr" child per named attribute.

#include "ki_image.h"
#include "kidriver.h"
#include "la_kinds.h"

namespace {

using la::kBadArg;
using la::kFail;
using la::kNoMemory;
using la::kNoObject;

// Used on writing: JPEG is the choice when there is no context to name a codec, and zlib replaces
// JPEG for float pixels.
constexpr KtInt32 kCodecZlib = 2, kCodecJpeg = 3;
// Returned by ReadPop when the image needs pixels but their memory could not be allocated.
constexpr KtNat32 kStatusNoPixels = 6;

// The values are the attribute ids of the image element; id 0 is its contents. The ten from kWidth
// to kYMax must stay consecutive and in this order, because ReadPop indexes its words by them and
// Atomise its fields by the id less one.
enum ImageAttr : KtNat32 {
  kWidth = 1, kHeight, kBpp, kXOffset, kYOffset, kRowOffset, kXMin, kYMin, kXMax, kYMax, kCodec, kSamples,
  kSampling, kFormat
};

// The bytes of an image's pixels: 0 for an empty image, kMaxImageBytes + 1 for
// one beyond the limits.
uint64_t pixel_bytes(uint64_t width, uint64_t height, uint64_t bpp) {
  if (width > la::kMaxImageSide || height > la::kMaxImageSide) return la::kMaxImageBytes + 1;
  // Bits are rounded up to whole bytes per pixel: 100 by 50 at 24 bits gives 15000 bytes, and 12
  // bits count as 2 bytes.
  const uint64_t n = width * height * ((bpp + 7) / 8);
  return n > la::kMaxImageBytes ? la::kMaxImageBytes + 1 : n;
}

// Negative sides or depths are refused before the casts, which would turn them into huge unsigned
// values.
uint64_t pixel_bytes(const KtImage *image) {
  if (image->width < 0 || image->height < 0 || image->depth < 0) return la::kMaxImageBytes + 1;
  return pixel_bytes(KtNat32(image->width), KtNat32(image->height), KtNat32(image->depth));
}

// When the control cannot be read the word is 0, so the option counts as off, and the caller still
// gets the status.
KtStatus control_word(KtNat32 id, KtNat32 *word) {
  _data d = ki::data_none();
  const KtStatus st = KiControlGet(id, &d);
  *word = st ? 0 : d.value.nat32;
  return st;
}

// What an image attribute element writes: the image and the attribute's name.
struct AttrPair {
  // Both pointers are borrowed. A pair lives on the stack of the image's Atomise, just for the one
  // Write call that receives it.
  KtImage *image;
  const char *name;
};

struct KcTagIntKtImage : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;

  // The image is created at the start of the element, not at its end, because the attribute
  // children are read in between and store their values in it through the parent's user_data.
  KtStatus ReadPush(KcTagStackElement *e) override {
    if (!e) return kBadArg;
    KtImage *image = KiImageCreate();
    if (!image) return kNoMemory;
    e->user_data = image;
    return 0;
  }

  KtStatus ReadPop(KcTagStackElement *e, KtNat32 status) override {
    if (!e) return kBadArg;
    auto *image = static_cast<KtImage *>(e->user_data);
    // From here the function owns the image. Clearing the field keeps ReadAbandon from destroying
    // it a second time.
    e->user_data = nullptr;
    if (!image) return kNoMemory;
    if (status & kFail) {
      KiImageDestroy(image);
      return status;
    }
    KtStatus st = 0;
    // Indexed by attribute id, so slot 0 stays unused. Each of the ten is required: one missing
    // value fails the image, but only after the loop.
    KtNat32 words[kYMax + 1] = {};
    for (KtNat32 a = kWidth; a <= kYMax; ++a) {
      const _data *v = e->GetAttrValue(a, 0);
      if (v) words[a] = v->value.nat32;
      else st |= kFail;
    }
    const _data *codec_value = e->GetAttrValue(kCodec, 0);
    const KtInt32 codec = codec_value ? KtInt32(codec_value->value.nat32) : 0;
    if (!codec_value) st |= kFail;
    // Sides and pixel bytes are checked before any pixel is allocated.
    const uint64_t bytes = pixel_bytes(words[kWidth], words[kHeight], words[kBpp]);
    if (bytes > la::kMaxImageBytes || words[kBpp] > 128 || words[kRowOffset] > 0x7FFFFFFFu) st |= kFail;
    if (st & kFail) {
      KiImageDestroy(image);
      return st;
    }
    image->width = KtInt32(words[kWidth]);
    image->height = KtInt32(words[kHeight]);
    image->depth = KtInt32(words[kBpp]);
    // Offsets and bounds may be negative. They are written as unsigned words and the cast brings
    // them back: -1 is stored as 0xFFFFFFFF and read as -1.
    image->xoffset = KtInt32(words[kXOffset]);
    image->yoffset = KtInt32(words[kYOffset]);
    image->row_offset = KtInt32(words[kRowOffset]);
    image->xmin = KtInt32(words[kXMin]);
    image->ymin = KtInt32(words[kYMin]);
    image->xmax = KtInt32(words[kXMax]);
    image->ymax = KtInt32(words[kYMax]);
    if (const _data *f = e->GetAttrValue(kFormat, 0)) image->format = KtInt32(f->value.nat32);
    // Atomise leaves out a sampling of 1, so a missing attribute has to mean 1 here.
    const _data *sampling = e->GetAttrValue(kSampling, 0);
    image->sampling = sampling ? KtInt32(sampling->value.nat32) : 1;
    // Whatever samples the new image came with are freed before the archive's array takes their
    // place.
    KiDeallocate(image->samples);
    image->samples = nullptr;
    image->sample_count = 0;
    if (_data *samples = e->GetAttrValue(kSamples, 1)) {
      image->sample_count = KtInt32(samples->value.array.count & 0x7FFFFFFFu);
      // The array was taken over from the element, so it either goes to the image or, when the
      // count is 0, has to be freed here.
      if (image->sample_count) image->samples = static_cast<KtFloat *>(samples->value.array.elements);
      else KiDeallocate(samples->value.array.elements);
    }

    // The encoded pixels: the contents, else a "BinaryCode" child.
    void *encoded = nullptr;
    KtNat32 length = 0;
    if (_data *contents = e->GetAttrValue(0, 1)) {
      encoded = contents->value.array.elements;
      length = contents->value.array.count;
    } else {
      bool found = false;
      la_each_child(e, [&](_KtKSAObject *r) {
        // Only the first matching child in group 0 is used; its pointer and length are copied out
        // before the holder is destroyed.
        if (found || r->group != 0 || r->id != la::kIdBinaryCode || !r->data) return;
        auto *code = static_cast<_data *>(r->data);
        encoded = code->value.array.elements;
        length = code->value.array.count;
        KiDataDestroy(code);
        la_consume(r);
        found = true;
      });
    }
    if (!encoded) length = 0;

    const KtInt32 properties = KsImageCodecGetProperties(codec);
    KtNat32 defer = 0, keep = 0;
    // The two controls are asked for only when the codec can defer decoding. For other codecs both
    // stay 0, and a failing control cannot affect the status.
    if (properties & KI_IMAGE_CODEC_DEFER_DECODE) {
      st |= control_word(KI_CONTROL_DRIVER_DEFER_DECODE, &defer);
      st |= control_word(KI_CONTROL_DRIVER_KEEP_ENCODED, &keep);
    }
    // The image takes the encoded bytes and its codec as they are; no pixels are allocated or
    // decoded here.
    if (defer) {
      image->encoded = encoded;
      image->encoded_size = KtInt32(length);
      image->codec = codec;
      return deliver(e, image, st);
    }
    // An empty image has no pixels to allocate. If allocation fails, the encoded bytes do not
    // belong to the image yet and must be freed separately.
    if (bytes) {
      st |= KiImageAllocateData(image);
      if (!image->data) {
        KiDeallocate(encoded);
        KiImageDestroy(image);
        return kStatusNoPixels;
      }
    }
    KtImageEncodeFunc encode = nullptr;
    KtImageDecodeFunc decode = nullptr;
    const KtStatus lookup = KiImageCodecGetCallBack(codec, &encode, &decode);
    if (lookup || !decode) {
      // Without a decoder the pixels are set to zero rather than left undefined, and the image is
      // still delivered, with the failure in the status.
      if (image->data) std::memset(image->data, 0, bytes);
      st |= kFail;
    } else if (encoded && length && image->data) {
      st |= decode(encoded, length, image, KtNat32(bytes));
    } else if (image->data) {
      std::memset(image->data, 0, bytes);
    }
    // The codec is remembered even when the encoded bytes are not kept, so that Atomise can write
    // the image with the same codec again.
    if ((properties & KI_IMAGE_CODEC_DEFER_DECODE) && keep) {
      image->codec = codec;
      if (properties & KI_IMAGE_CODEC_KEEP_ENCODED) {
        image->encoded = encoded;
        image->encoded_size = KtInt32(length);
      } else {
        KiDeallocate(encoded);
      }
    } else {
      KiDeallocate(encoded);
      image->encoded = nullptr;
      image->encoded_size = 0;
      image->codec = 0;
    }
    return deliver(e, image, st);
  }

  // For an element given up before ReadPop has taken the image; once it has, the field is null and
  // nothing happens.
  void ReadAbandon(KcTagStackElement *e) override {
    if (auto *image = static_cast<KtImage *>(e->user_data)) KiImageDestroy(image);
    e->user_data = nullptr;
  }

  // Hands the image to the element's receiver. Only a refusal destroys it; an earlier failure in
  // st is passed on along with the delivered image.
  static KtStatus deliver(KcTagStackElement *e, KtImage *image, KtStatus st) {
    const KtStatus r = e->Return(image);
    if (r) KiImageDestroy(image);
    return st | r;
  }

  // All attributes and the contents are gathered first, because the start of the element writes
  // them together; the named attributes follow as children. Failures are collected rather than
  // returned at once, so the start is matched by its end.
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    auto *image = static_cast<KtImage *>(object);
    KtStatus st = 0;
    auto add_word = [&](KtNat32 attribute, KtType type, KtNat32 word) {
      _data d = ki::data_nat32(word);
      d.type = type;
      st |= attributes->AddAttribute(attribute, &d, 1);
    };
    // In the order of the attribute ids: kBpp is 3 and takes fields[2], the depth.
    const KtInt32 fields[] = {image->width, image->height, image->depth, image->xoffset, image->yoffset,
                              image->row_offset, image->xmin, image->ymin, image->xmax, image->ymax};
    for (KtNat32 a = kWidth; a <= kYMax; ++a) add_word(a, KI_TYPE_NAT32, KtNat32(fields[a - 1]));

    KtNat32 keep = 0;
    const KtStatus keep_status = control_word(KI_CONTROL_DRIVER_KEEP_ENCODED, &keep);
    KtInt32 codec = 0;
    // With keeping switched on, an image goes out in the codec it was read with; otherwise the
    // context decides.
    if (!keep_status && keep && image->codec) {
      codec = image->codec;
    } else {
      LaContext *c = ks_la_context();
      codec = KtInt32(c ? c->image_codec : KtNat32(kCodecJpeg));
    }
    if (image->format == KI_IMAGE_FORMAT_FLOAT && codec == kCodecJpeg) {
      // JPEG would lose the float pixels: such images go lossless.
      ki::diagnostic(KI_STATUS_WARNING, la::kDiagFloatJpeg, la::kModule, KtNat32(3), KtNat32(image->format));
      codec = kCodecZlib;
    }
    add_word(kCodec, KI_TYPE_ENUM, KtNat32(codec));
    if (image->format != 0) add_word(kFormat, KI_TYPE_ENUM, KtNat32(image->format));
    if (image->sampling != 1) add_word(kSampling, KI_TYPE_ENUM, KtNat32(image->sampling));
    if (image->sample_count > 0 && image->samples) {
      _data s = ki::data_none();
      s.type = KI_TYPE_FLOAT_ARRAY;
      s.value.array.count = KtNat32(image->sample_count);
      s.value.array.elements = image->samples;
      st |= attributes->AddAttribute(kSamples, &s, 1);
    }

    _data contents = ki::data_none();
    contents.type = KI_TYPE_NAT8_ARRAY;
    bool has_contents = false;
    // Encoded bytes are reused only while the codec is unchanged. A kept JPEG with float pixels
    // was switched to zlib above, so 2 no longer equals 3 and its pixels are encoded afresh.
    if (codec == image->codec && image->encoded && image->encoded_size > 0) {
      contents.value.array.count = KtNat32(image->encoded_size);
      contents.value.array.elements = image->encoded;
      st |= attributes->AddAttribute(0, &contents, 1);
      has_contents = true;
    } else {
      KtImageEncodeFunc encode = nullptr;
      KtImageDecodeFunc decode = nullptr;
      const KtStatus lookup = KiImageCodecGetCallBack(codec, &encode, &decode);
      const uint64_t bytes = pixel_bytes(image);
      if (lookup || keep_status || !encode) {
        st |= lookup ? lookup : keep_status ? keep_status : KtStatus(kFail);
      } else if (bytes > la::kMaxImageBytes) {
        st |= kFail;
      } else if (bytes && image->data) {
        void *out = nullptr;
        KtNat32 length = 0;
        st |= encode(image, KtNat32(bytes), &out, &length);
        if (out) {
          contents.value.array.count = length;
          contents.value.array.elements = out;
          // Unlike the arrays above, which still belong to the image, these bytes were made by the
          // encoder and are not freed here after the call; they are passed with 0 instead of 1.
          st |= attributes->AddAttribute(0, &contents, 0);
          has_contents = true;
        }
      }
      // An image without pixels writes no contents.
    }
    (void)has_contents;
    st |= w->SAX2StartElement(id, attributes);
    if (image->attributes) {
      KtNat32 count = 0;
      KiCollectionGetCount(image->attributes, 0, &count);
      KcTagIntBase *attr = w->Scope(la::kIdImageAttr).interp;
      // Without an interpreter for the attribute kind the loop does not run, and the named
      // attributes are left out without an error.
      for (KtNat32 i = 0; i < count && attr; ++i) {
        void *element = nullptr;
        if (KiCollectionGetElement(image->attributes, 0, i, &element) || !element) continue;
        AttrPair pair{image, static_cast<KtNamedCollectable *>(element)->name};
        st |= attr->Write(la::kIdImageAttr, w, &pair, 1, 0);
      }
    }
    return st | w->SAX2EndElement(id);
  }

  void Destroy(_KtKSAObject *record) override {
    if (!record || !record->data) return;
    KiImageDestroy(static_cast<KtImage *>(record->data));
    record->data = nullptr;
  }
};

// Makes no object of its own: reading stores the name and value in the image of the enclosing
// element, and writing takes them from an AttrPair.
struct KcTagIntKtImageAttr : KcTagIntBase {
  using KcTagIntBase::KcTagIntBase;
  KtStatus ReadPush(KcTagStackElement *e) override { return e ? 0 : kBadArg; }
  KtStatus ReadPop(KcTagStackElement *e, KtNat32) override {
    if (!e) return kBadArg;
    auto *image = e->parent ? static_cast<KtImage *>(e->parent->user_data) : nullptr;
    // The parent's user_data is an image only if the parent is an image element, so its kind is
    // checked before the pointer is used.
    if (!image || !e->parent->interp || e->parent->interp->id != la::kIdImage) return kFail;
    _data *name = e->GetAttrValue(1, 1);
    if (!name) return kFail;
    _data *value = e->GetAttrValue(2, 1);
    if (!value) {
      // The name was taken over from the element, so it must be freed on this early return too.
      la_data_free_deep(name);
      return kFail;
    }
    const KtStatus st = name->type == KI_TYPE_STRING && name->value.string
                            ? KiImageSetAttribute(image, name->value.string, value)
                            : KtStatus(kFail);
    // The image copies a string value but adopts an array's elements: only what it
    // did not take is freed here.
    if (st || value->type == KI_TYPE_STRING) la_data_free_deep(value);
    la_data_free_deep(name);
    return st;
  }
  KtStatus Atomise(KcWriter *w, void *object, KcTagAttributes *attributes) override {
    if (!w || !object || !attributes) return kNoObject;
    const auto *pair = static_cast<const AttrPair *>(object);
    _data value = ki::data_none();
    // Returns before the element is started, so a value that cannot be read leaves nothing half
    // written.
    if (KtStatus st = KiImageGetAttribute(pair->image, pair->name, &value)) return st;
    _data name = ki::data_string(const_cast<char *>(pair->name));
    KtStatus st = attributes->AddAttribute(2, &value, 1);
    st |= attributes->AddAttribute(1, &name, 1);
    st |= w->SAX2StartElement(id, attributes);
    return st | w->SAX2EndElement(id);
  }
};

}  // namespace

// Every id other than kIdImage gives the attribute kind, so callers should pass only those two
// ids. The new object belongs to the caller.
KcTagIntBase *la_make_image_kind(KtNat32 id, const char *name, KtNat32 version) {
  if (id == la::kIdImage) return new KcTagIntKtImage(id, name, version);
  return new KcTagIntKtImageAttr(id, name, version);
}
