// Inside the pro shader library: the emission-set record, the line reader and
// tokenizer the photometric file readers share, the readers and writers of each
// format, and the resampler and lookup of emission sets.
#ifndef KI_PO_PHOTOMETRY_H
#define KI_PO_PHOTOMETRY_H

#include <cstdio>

#include "ki_emission.h"
#include "ki_gonio.h"
#include "ki_types.h"

struct _KtEmissionSet {
  KtNat32 plane_count;   // 1 for a single-plane (rotationally symmetric) set
  KtNat32 cone_count;    // at least 2
  KtNat32 value_count;
  KtFloat *plane_angles; // null for a single-plane set
  KtFloat *cone_angles;
  KtFloat *values;       // plane-major
  KtFloat plane_step;    // radians once pre-processed; -pi/180 for a single plane
  KtFloat cone_step;     // radians once pre-processed
  KtNat32 flags;         // photometry type bits, KI_EMISSION_PRE_PROCESSED
  KtFloat power;         // lamp flux in lumens as the file gave it
};

namespace po {

/* Statuses of the photometric files. */
constexpr KtStatus kFileBad = 0x40000002u;    // cannot open, end of file, malformed
constexpr KtStatus kNoSet = 0x40000022u;      // the set could not be built
constexpr KtStatus kNoMem = 0x40000006u;
constexpr KtStatus kNullArg = 0x40000012u;
constexpr KtStatus kUnsupported = 0x102u;     // a photometric type the format cannot hold
constexpr KtStatus kBadLayout = 0x40000102u;

/* The free list of set records (0x4C0001). */
KtStatus ks_po_emiss_init();
KtStatus ks_po_emiss_term();
bool po_emission_pool_ready();

/* The call-back function of an emission-set id, or null. */
KtFunc po_emission_call_back(KtNat32 id);

/* ---- lines and tokens ---- */
/* Reads one line of at most `count` characters into `buffer` (count + 2 bytes); a
 * line end (LF, CR, CR LF, LF CR) is stored as one LF. Null at end of file. */
char *ks_po_fgets(char *buffer, KtInt32 count, FILE *file);
/* Clears the calling thread's look-ahead character. */
void po_clear_look_ahead();
/* The next token at *cursor (cut out in place), or null when only white space is
 * left; mode non-zero also ends a token at '='. */
char *ks_po_parse_strip_first_token(char **cursor, KtInt32 mode);
KtInt32 ks_po_parse_is_in_string(const char *text, KtInt32 character);
/* Copies the last n characters of the name, lower-cased, when a '.' stands before
 * them; else 0x40000002. */
KtStatus po_lower_fname_ext(char *buffer, KtInt32 n, const char *file_name);
/* Numbers in the C locale whatever the host's: the leading decimal number, and the
 * leading integer part (0 for text). `end` receives where the number stopped. */
KtDouble po_number(const char *text, const char **end = nullptr);
long long po_integer(const char *text);
/* Whether a number survives narrowing to the single precision of the sets: "nan",
 * "inf" and 1e39 do not, and would reach every sample of the light. */
bool po_finite(KtDouble value);
/* A number a reader keeps (po_number), or kFileBad for one that is not finite. */
KtStatus po_value(const char *text, KtDouble *value);

/* Whole lines of an open file, however long (each ending with LF). */
class LineReader {
 public:
  explicit LineReader(FILE *file) : file_(file) {}
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;
  ~LineReader();
  /* 0 with *line set, kFileBad at end of file, kNoMem. */
  KtStatus next(char **line);
  void switch_to(FILE *file) {
    file_ = file;
    po_clear_look_ahead();
  }

 private:
  FILE *file_;
  char *buffer_ = nullptr;
  size_t capacity_ = 0;
};

/* Tokens over the lines of a file, as the readers take numbers from them. */
class Tokens {
 public:
  explicit Tokens(LineReader *lines) : lines_(lines) {}
  /* The next token, fetching lines as needed: 0, kFileBad at end of file, kNoMem. */
  KtStatus next(char **token);
  /* The next token on the current line only (null at its end). */
  char *on_line() { return cursor_ ? ks_po_parse_strip_first_token(&cursor_, 0) : nullptr; }
  /* Drops what is left of the current line: the next token starts a new line. */
  void new_line() { cursor_ = nullptr; }
  /* Makes `line` (a line of the reader) the current one, at `cursor`. */
  void set_line(char *cursor) { cursor_ = cursor; }
  KtStatus floats(KtNat32 n, KtFloat *out);

 private:
  LineReader *lines_;
  char *cursor_ = nullptr;
};

/* A working array of a reader, released with it (counts checked by po_counts_fit). */
struct Floats {
  KtFloat *p = nullptr;
  Floats() = default;
  Floats(const Floats &) = delete;
  Floats &operator=(const Floats &) = delete;
  ~Floats();
  bool make(long long n);
};

/* Checks the counts that size a reader's arrays (planes at least 1, cones at least 2,
 * each at most 10^4, their product at most 10^7). */
bool po_counts_fit(long long planes, long long cones);

/* What a reader reads from: the slot of the open file (a reader may replace it), the
 * name it was opened under, its lines and the light the set is for (null when the set
 * is handed back to the caller). */
struct Source {
  Source(FILE **s, const char *n, KtGonioLight *l = nullptr) : slot(s), name(n), lines(*s), light(l) {}
  FILE **slot;
  const char *name;
  LineReader lines;
  KtGonioLight *light;
  bool redirected = false;
};

/* The light's lamp flux from a reader's flux: the flux when above 0, else the light's
 * current power. Nothing without a light. */
void po_set_lamp_flux(Source *src, KtDouble flux);
/* Ends a reader with its new set: without a light the set goes to *out; with one it
 * becomes the light's emission data, is pre-processed (a failure is returned), the
 * lamp flux is set from `flux` (unless `flux_done`) and the light's equator planes are
 * recomputed. */
KtStatus po_finish_read(Source *src, KtEmissionSet *set, KtDouble flux, KtEmissionSet **out, bool flux_done = false);

/* Readers (the new set goes to *out, or to the source's light). */
KtStatus ks_po_ies_parse_file(Source *src, KtEmissionSet **out);
KtStatus ks_po_ies_parse_part_file(Source *src, KtEmissionSet **out);
KtStatus ks_po_cie_parse_file(Source *src, KtEmissionSet **out);
KtStatus ks_po_cibse_parse_file(Source *src, KtEmissionSet **out);
KtStatus ks_po_eulum_parse_file(Source *src, KtEmissionSet **out);
KtStatus ks_po_koito_parse_file(Source *src, KtEmissionSet **out);

/* The kind of an open file, 0 to 5 (lines read to find it are consumed); *status
 * becomes kNoMem when a line could not be read for want of memory. */
KtNat32 po_eval_file_type(Source *src, KtStatus *status = nullptr);
/* Detects the kind of an open file and runs its reader; the file in the slot is
 * left for the caller to close. */
KtStatus po_read_open_file(FILE **slot, const char *file_name, KtEmissionSet **out, KtNat32 *kind,
                           KtGonioLight *light = nullptr);
/* Opens, detects, reads and closes. With a light (and read_only 0) the file is the
 * light's file name, the light's old emission data are freed first and the set read
 * is attached to the light; otherwise the set goes to *out. */
KtStatus ks_po_conv_parse_gonio_file(KtGonioLight *light, const char *file_name, KtEmissionSet **out,
                                     KtInt32 read_only, KtNat32 *kind);

/* ---- writers ---- */
int ks_po_write_KtFloat(FILE *stream, const KtFloat *value);
int ks_po_write_KtNat32(FILE *stream, KtInt32 value);
int ks_po_write_newline(FILE *stream);
/* Writes `n` numbers with a line break after every sixth and one after the last. */
bool po_write_list(FILE *stream, const KtFloat *values, KtNat32 n);
bool po_write_text(FILE *stream, const char *text);
/* The provenance address the writers put in their files. */
extern const char *const kv_po_provenance;

/* A file written under a temporary name beside the target and renamed over it once
 * complete. */
class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;
  ~OutFile();
  bool open(const char *path);
  FILE *file() const { return file_; }
  /* Closes; renames when `ok`, else removes the temporary file. The close status,
   * with 0x40000002 when the write failed or could not be finished. */
  KtStatus finish(bool ok);

 private:
  FILE *file_ = nullptr;
  const char *path_ = nullptr;
  char *temporary_ = nullptr;
};

KtStatus ks_po_ies_file_write(const char *file_name, const KtEmissionSet *set);
KtStatus ks_po_cie_file_write(const char *file_name, const KtEmissionSet *set);
KtStatus ks_po_cibse_file_write(const char *file_name, const KtEmissionSet *set);
KtStatus ks_po_eulum_file_write(const char *file_name, const KtEmissionSet *set);

/* The photometry type of a set as written: A (1), B (2) or C (4); a pre-processed set
 * is laid out as type C whatever it was read as. */
KtNat32 po_written_type(const KtEmissionSet *set);

/* ---- resampling and lookup ---- */
KtFloat ks_po_conv_get_step(const KtFloat *angles, KtInt32 count, KtFloat span);
KtStatus ks_po_conv_convert_to_equal_intervals(KtEmissionSet *set);
KtFloat po_get_data_at_angle(KtNat32 planes, const KtFloat *plane_angles, KtNat32 cones, const KtFloat *cone_angles,
                             const KtFloat *values, KtDouble phi, KtDouble theta, KtInt32 kind);
void po_convert_theta_phi_to_type_A(KtFloat *plane, KtFloat *cone, KtDouble phi, KtDouble theta);
KtFloat ks_po_conv_get_light_intensity(const KtEmissionSet *set, KtDouble phi, KtDouble theta);

/* The largest resampled grid (values). */
constexpr KtNat32 kMaxGrid = 1u << 24;

}  // namespace po

#endif
