// What the module gives libjpeg: errors and messages routed to the kernel's
// diagnostics, a memory source that ends cleanly at the end of its data, and a
// memory destination in a block of the kernel's allocator.
//
// Errors leave through longjmp: the functions they leave hold nothing that needs
// a destructor.

#include <cstring>

#include "ki_support.hpp"
#include "jp_internal.h"
#include "kimemman.h"

namespace jpg {
namespace {

constexpr int kMaxScans = 500;  // more than any real progression takes
constexpr size_t kDestinationStep = 4096;

void report(KtStatus severity, j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  c->err->format_message(c, text);
  ki::diagnostic(severity, kLibraryMessage, kModule, static_cast<const char *>(text));
}

void ks_jp_error_exit(j_common_ptr c) {
  auto *e = reinterpret_cast<ErrorManager *>(c->err);
  if (!e->quiet) report(KI_STATUS_ERROR, c);
  jpeg_destroy(c);
  std::longjmp(e->jump, 1);
}

void ks_jp_emit_message(j_common_ptr c, int level) {
  auto *e = reinterpret_cast<ErrorManager *>(c->err);
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) e->cut_short = true;
  if (e->quiet) return;
  jpeg_error_mgr *err = c->err;
  if (level < 0) {
    // A warning: the first one, or every one when tracing.
    if (err->num_warnings == 0 || err->trace_level >= 3) report(KI_STATUS_WARNING, c);
    err->num_warnings++;
  } else if (level == 0 || level <= err->trace_level) {
    report(KI_STATUS_INFO, c);
  }
}

void count_scans(j_common_ptr c) {
  auto *d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxScans) ks_jp_fail(c, "the JPEG data has more scans than a picture needs");
}

/* ---- the memory source ---------------------------------------------------------------------- */

void source_init(j_decompress_ptr) {}

// The data has run out: an end-of-image marker ends the stream where it stops.
boolean source_fill(j_decompress_ptr c) {
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  WARNMS(c, JWRN_JPEG_EOF);
  c->src->next_input_byte = kEnd;
  c->src->bytes_in_buffer = 2;
  return TRUE;
}

void source_skip(j_decompress_ptr c, long n) {
  if (n <= 0) return;
  jpeg_source_mgr *s = c->src;
  if (static_cast<size_t>(n) > s->bytes_in_buffer) {
    s->next_input_byte += s->bytes_in_buffer;
    s->bytes_in_buffer = 0;  // the next read finds the end
    return;
  }
  s->next_input_byte += n;
  s->bytes_in_buffer -= static_cast<size_t>(n);
}

void source_term(j_decompress_ptr) {}

/* ---- the memory destination ---------------------------------------------------------------------- */

void destination_init(j_compress_ptr c) {
  auto *d = reinterpret_cast<MemoryDestination *>(c->dest);
  d->buffer = static_cast<JOCTET *>(KiAllocate(kDestinationStep));
  if (!d->buffer) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
  d->size = kDestinationStep;
  d->used = 0;
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = d->size;
}

// The block is full: it grows by 4096 bytes.
boolean destination_empty(j_compress_ptr c) {
  auto *d = reinterpret_cast<MemoryDestination *>(c->dest);
  const size_t grown = d->size + kDestinationStep;
  void *bigger = grown <= 0xFFFFFFFFu ? KiReallocate(d->buffer, static_cast<KtNat32>(grown)) : nullptr;
  if (!bigger) ERREXIT1(c, JERR_OUT_OF_MEMORY, 1);
  d->buffer = static_cast<JOCTET *>(bigger);
  d->pub.next_output_byte = d->buffer + d->size;
  d->pub.free_in_buffer = grown - d->size;
  d->size = grown;
  return TRUE;
}

void destination_term(j_compress_ptr c) {
  auto *d = reinterpret_cast<MemoryDestination *>(c->dest);
  d->used = d->size - d->pub.free_in_buffer;
}

}  // namespace

jpeg_error_mgr *ks_jp_error_manager(ErrorManager *e, bool quiet) {
  jpeg_std_error(&e->pub);
  e->pub.error_exit = ks_jp_error_exit;
  e->pub.emit_message = ks_jp_emit_message;
  e->quiet = quiet;
  e->cut_short = false;
  return &e->pub;
}

void ks_jp_fail(j_common_ptr c, const char *text) {
  auto *e = reinterpret_cast<ErrorManager *>(c->err);
  if (!e->quiet) ki::diagnostic(KI_STATUS_ERROR, kLibraryMessage, kModule, text);
  jpeg_destroy(c);
  std::longjmp(e->jump, 1);
}

void ks_jp_limit_scans(j_decompress_ptr c, jpeg_progress_mgr *progress) {
  std::memset(progress, 0, sizeof *progress);
  progress->progress_monitor = count_scans;
  c->progress = progress;
}

void ks_jp_memory_source(j_decompress_ptr c, MemorySource *source, const void *data, size_t size) {
  source->pub.init_source = source_init;
  source->pub.fill_input_buffer = source_fill;
  source->pub.skip_input_data = source_skip;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = source_term;
  source->pub.next_input_byte = static_cast<const JOCTET *>(data);
  source->pub.bytes_in_buffer = size;
  c->src = &source->pub;
}

void ks_jp_memory_destination(j_compress_ptr c, MemoryDestination *destination) {
  destination->pub.init_destination = destination_init;
  destination->pub.empty_output_buffer = destination_empty;
  destination->pub.term_destination = destination_term;
  destination->buffer = nullptr;
  destination->size = destination->used = 0;
  c->dest = &destination->pub;
}

void ks_jp_settings(const State &s, j_compress_ptr c, KtInt32 width, KtInt32 height) {
  c->image_width = static_cast<JDIMENSION>(width);
  c->image_height = static_cast<JDIMENSION>(height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, static_cast<int>(s.quality), TRUE);
  c->smoothing_factor = static_cast<int>(s.smoothing);
}

void ks_jp_write_title(j_compress_ptr c) {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_DRIVER_TITLE, &v);
  if (v.type != KI_TYPE_STRING || !v.value.string || !*v.value.string) return;
  const size_t n = std::strlen(v.value.string);
  // A marker holds at most 65533 bytes.
  jpeg_write_marker(c, JPEG_COM, reinterpret_cast<const JOCTET *>(v.value.string),
                    static_cast<unsigned int>(n < 65533 ? n : 65533));
}

}  // namespace jpg
