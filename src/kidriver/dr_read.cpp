// Reading image files: the driver is chosen by the name's suffix, then by asking
// every file driver; the file is kept encoded when a codec belongs to that driver
// and the module's controls ask for it.

#include <cctype>
#include <cstdio>

#include "dr_internal.h"
#include "ki_file.h"
#include "ki_progress.h"
#include "ki_string.h"

namespace {

using namespace dr;

constexpr KtNat32 kTexturePath = 0x50018u;  // the second texture search path
constexpr KtNat32 kProgressRead = 0x1A0102u, kProgressReadEnd = 0x1A0108u;
// Shown in warnings and stored as the image's file name when the caller gives no name.
constexpr const char *kUnknown = "UNKNOWN";

// The three-letter suffix of a name ("sky.TIF" gives "tif"), or false.
bool suffix_of(const char *name, char out[4]) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  // The length test comes first, so that name[n - 4] stays inside the string. Only a dot exactly
  // four from the end counts: "a.jpeg" has 'j' there and answers false, which leaves the choice to
  // the input tests alone.
  if (n <= 3 || name[n - 4] != '.') return false;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n - 3 + i])));
  out[3] = '\0';
  return true;
}

// Only the driver's side is lowered here, so the suffix passed in must already be lower case, as
// suffix_of leaves it.
bool suffix_matches(_KtDriver *d, const char *suffix) {
  _data v = ki::data_none();
  if (!d->control_get || d->control_get(KI_CONTROL_DRIVER_FILE_SUFFIX, &v) != 0) return false;
  if (v.type != KI_TYPE_STRING || !v.value.string) return false;
  const char *s = v.value.string;
  if (*s == '.') ++s;
  size_t i = 0;
  for (; s[i] && suffix[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != suffix[i]) return false;
  // Both strings must end together: a driver suffix of "ti" or "tiff" does not match "tif".
  return s[i] == '\0' && suffix[i] == '\0';
}

// A file driver that recognises the open file (its test never moves the file).
bool recognises(DrState *s, _KtDriver *d, KtImage *image) {
  return !ks_id_builtin(s, d) && d->slots[KI_CALLBACK_DRIVER_INPUT_TEST & 0xFFu] && KiDriverInputTest(d, image) == 0;
}

// The suffix only decides who is asked first. A driver whose suffix matches must still recognise
// the content, and a misnamed file is picked up by the second pass, in list order.
_KtDriver *choose(DrState *s, KtImage *image, const char *name) {
  char suffix[4];
  if (suffix_of(name, suffix)) {
    for (_KtDriver *d = s->drivers; d; d = d->next)
      if (!ks_id_builtin(s, d) && suffix_matches(d, suffix) && recognises(s, d, image)) return d;
  }
  for (_KtDriver *d = s->drivers; d; d = d->next)
    if (recognises(s, d, image)) return d;
  return nullptr;
}

// The whole file as the image's encoded data.
bool keep_file(KtImage *image, FILE *file, KtInt32 codec) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  // This turns away an empty file, a failed ftell (-1) and a size that would not fit the 32-bit
  // signed encoded_size.
  if (size <= 0 || size > 0x7FFFFFFF || std::fseek(file, 0, SEEK_SET) != 0) return false;
  void *bytes = KiAllocate(static_cast<KtNat32>(size));
  if (!bytes) return false;
  if (std::fread(bytes, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
    KiDeallocate(bytes);
    return false;
  }
  std::fseek(file, 0, SEEK_SET);
  // The image is changed only after a complete read, so a failure leaves no half-filled buffer
  // attached to it.
  image->encoded = bytes;
  image->encoded_size = static_cast<KtInt32>(size);
  image->codec = codec;
  return true;
}

const char *texture_path() {
  _data v = ki::data_none();
  if (KiControlGet(kTexturePath, &v) != 0 || v.type != KI_TYPE_STRING) return nullptr;
  return v.value.string;
}

}  // namespace

KtImage *ks_id_image_read(const char *name) {
  if (!KiFileGetContext()) KiFileSetContext(reinterpret_cast<void *>(1));
  return KiImageReadFromFile(nullptr, name);
}

KI_API KtImage *KiImageReadFromFile(FILE *file, const char *name) {
  DrState *s = ks_id_state();
  if (!s) return nullptr;
  const char *shown = name ? name : kUnknown;
  FILE *opened = nullptr;
  if (!file) {
    const char *found = nullptr;
    if (name) KiFileSearch(name, texture_path(), &found, 1);
    if (found) opened = KiFileOpen(found, KI_FILE_READ);
    if (!opened) {
      ki::diagnostic(KI_STATUS_WARNING, 517, kModule, shown);
      return nullptr;
    }
    file = opened;
  }
  // Each exit from here on goes through this. It closes only a file opened here, never the
  // caller's, and clears the image's file pointer so that it cannot outlive the handle.
  auto done = [&](KtImage *image) {
    if (opened) KiFileClose(opened);
    if (image) image->file = nullptr;
    return image;
  };
  KtImage *image = KiImageCreate();
  if (!image) return done(nullptr);
  image->file = file;
  if (!(image->file_name = KsStringNew(shown))) {
    KiImageDestroy(image);
    return done(nullptr);
  }
  _KtDriver *d = choose(s, image, name);
  if (!d) {
    ki::diagnostic(KI_STATUS_WARNING, 518, kModule, shown);
    KiImageDestroy(image);
    return done(nullptr);
  }
  const KtInt32 codec = KsImageCodecFromDriver(d);
  // Deferred decoding needs only a codec; keeping encoded data also needs the codec's own keep
  // flag. A codec of 0 always means decoding now.
  const bool encoded = codec && (s->defer_decode || (s->keep_encoded && (KsImageCodecGetProperties(codec) & KI_IMAGE_CODEC_KEEP_ENCODED)));
  if (encoded) {
    if (!keep_file(image, file, codec)) {
      KiImageDestroy(image);
      return done(nullptr);
    }
    return done(image);
  }
  // The input test is the only driver code that has run on the image so far, so whatever the
  // allocation needs from the driver must be set by that test.
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return done(nullptr);
  }
  auto input = dr_fn<KtDriverImageFunc>(d->slots[KI_CALLBACK_DRIVER_INPUT_DATA & 0xFFu]);
  if (!input || input(image) != 0) {
    ki::diagnostic(KI_STATUS_WARNING, 518, kModule, shown);
    KiImageDestroy(image);
    return done(nullptr);
  }
  return done(image);
}

KI_API KtImage *KiImageRead(const char *name) {
  KtImage *image = nullptr;
  // When this call takes the read, its image is returned as it stands, null included, with no
  // progress calls and no hook.
  if (ks_id_hand_read_to_farmer(name, &image)) return image;
  _data text = ki::data_string(name);
  KiProgress(kProgressRead, &text);
  auto hook = ki::callback<KtDriverImageReadFunc>(KI_CALLBACK_DRIVER_IMAGE_READ);
  image = hook ? hook(name) : nullptr;
  _data none = ki::data_none();
  // Sent after a failed read too, so that each start has its end.
  KiProgress(kProgressReadEnd, &none);
  return image;
}
