// CIE keyword files ("CIEF", after CIE publication 102) and CIBSE files ("CIBSE/1",
// after CIBSE TM14): their readers and writers.

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "ki_file.h"
#include "kimemman.h"
#include "po_photometry.h"

namespace po {
namespace {

// Turns two text formats into emission sets and sets back into text. Both readers pull lines from
// a Source, split the number tables with Tokens, fill flat arrays plane by plane and hand them to
// KiEmissionSetCreate, then pass the set to po_finish_read. The keyword reader must know the
// counts before it meets the cone angles, because these size the arrays; it may also switch the
// Source to a second file on the way. The writers send their text through an OutFile and let a
// single ok flag decide how it is finished.
enum Keyword { kNone, kTolu, kPtyp, kNcon, kNpla, kCona, kPhot };

// The keyword of a line: the upper-case letters before its first '='.
Keyword keyword_of(const char *line, const char *equals) {
  static const struct {
    const char *name;
    Keyword kind;
  } labels[] = {{"TOLU", kTolu}, {"PTYP", kPtyp}, {"NCON", kNcon}, {"NPLA", kNpla}, {"CONA", kCona}, {"PHOT", kPhot}};
  char key[5];
  size_t n = 0;
  for (const char *p = line; p < equals; ++p)
    if (*p >= 'A' && *p <= 'Z') {
      // A fifth capital means the label is no known keyword, and stopping here also keeps key
      // within its five bytes. Other characters are skipped, so "xx NCON=19" still gives NCON.
      if (n == 4) return kNone;
      key[n++] = *p;
    }
  key[n] = '\0';
  for (const auto &l : labels)
    if (std::strcmp(key, l.name) == 0) return l.kind;
  return kNone;
}

// An empty string counts as blank too, so a line such as "NCON=" is refused by the caller before
// it asks for a token.
bool only_space(const char *p) {
  for (; *p; ++p)
    if (!(*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) return false;
  return true;
}

// Continues the read in the data file a "PHOT" line names. The name is taken in the
// referring file's folder and may not leave it; the data file cannot redirect again.
KtStatus redirect(Source *src, const char *name) {
  if (src->redirected || name[0] == '/') return kFileBad;
  // Walks the name one path component at a time, so that just a component that is exactly ".." is
  // refused: "a/../b" fails, while "a..b" passes.
  for (const char *p = name; *p;) {
    const char *slash = std::strchr(p, '/');
    const size_t n = slash ? size_t(slash - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return kFileBad;
    p += n + (slash ? 1 : 0);
  }
  // The folder is what precedes the last slash of the referring name: "data/lamp.cie" with
  // "lamp.dat" gives "data/lamp.dat". Without a slash the name is used as it stands.
  std::string path(src->name ? src->name : "");
  const size_t folder = path.rfind('/');
  path.erase(folder == std::string::npos ? 0 : folder + 1);
  path += name;
  struct stat info;
  // Directories, pipes and devices are turned down before opening, since opening a pipe for
  // reading could block.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return kFileBad;
  FILE *file = KiFileOpen(path.c_str(), KI_FILE_READ);
  if (!file) return kFileBad;
  // The old file is closed once the new one is open, so a failed redirect leaves the slot as it
  // was. The slot then holds the new file for whoever closes it.
  if (*src->slot) KiFileClose(*src->slot);
  *src->slot = file;
  src->lines.switch_to(file);
  src->redirected = true;
  char *line = nullptr;
  // Reads past the first line of the data file, as the parser has already passed the header line
  // of the referring file; keywords are looked for from the second line on.
  return src->lines.next(&line);
}

// The next token of a plane record: on the current line or the next ones, but a line
// without tokens ends the record too early.
KtStatus record_token(Source *src, Tokens *tokens, char **token) {
  // Every return of 0 leaves a non-null token, which lets the caller convert it without a further
  // test.
  if ((*token = tokens->on_line())) return 0;
  char *line = nullptr;
  if (KtStatus st = src->lines.next(&line)) return st;
  tokens->set_line(line);
  return (*token = tokens->on_line()) ? 0 : kFileBad;
}

}  // namespace

// Works in two stages: keyword lines up to CONA set the type, flux and counts, then the numbers
// from CONA on fill the tables. A keyword given twice takes its last value, and without PTYP the
// table is type C.
KtStatus ks_po_cie_parse_file(Source *src, KtEmissionSet **out) {
  char *line = nullptr;
  // The first line with an equals sign is taken as the header and its content is not examined.
  do {
    if (KtStatus st = src->lines.next(&line)) return st;
  } while (!std::strchr(line, '='));
  long long ncon = 0, npla = 0;
  KtDouble flux = 0;
  KtNat32 flags = KI_EMISSION_TYPE_C;
  char *cona = nullptr;
  while (!cona) {
    if (KtStatus st = src->lines.next(&line)) return st;
    char *equals = std::strchr(line, '=');
    if (!equals) continue;
    const Keyword k = keyword_of(line, equals);
    char *value = equals + 1;
    if (k == kNone) continue;
    if (k == kPhot) {
      char *cursor = value;
      const char *name = ks_po_parse_strip_first_token(&cursor, 0);
      // No name, or INCLUDE, means that the photometric data follows in the same file.
      if (!name || std::strcmp(name, "INCLUDE") == 0) continue;
      // The name is copied before redirect reads a line from the other file, because the token may
      // lie in the line buffer that this read reuses.
      const std::string held(name);
      if (KtStatus st = redirect(src, held.c_str())) return st;
      continue;
    }
    if (k == kCona) {
      if (!*value) return kFileBad;
      // The cone angles begin right behind the equals sign, so the rest of this line becomes the
      // first token line below. No other line may be read before that.
      cona = value;
      break;
    }
    // A blank value stops here, which is why token can be used below without a null test.
    if (only_space(value)) return kFileBad;
    char *cursor = value;
    const char *token = ks_po_parse_strip_first_token(&cursor, 0);
    switch (k) {
      case kTolu:
        if (KtStatus st = po_value(token, &flux)) return st;
        break;
      case kNcon: ncon = po_integer(token); break;
      case kNpla: npla = po_integer(token); break;
      case kPtyp:
        switch (token[0]) {
          case 'A': case 'a': flags = KI_EMISSION_TYPE_A; break;
          case 'B': case 'b': flags = KI_EMISSION_TYPE_B; break;
          case 'C': case 'c': flags = KI_EMISSION_TYPE_C; break;
          default: return kFileBad;
        }
        break;
      default: break;
    }
  }
  // Must come before the allocations: the product of the counts and their narrowing to KtNat32
  // below rely on it.
  if (!po_counts_fit(npla, ncon)) return kFileBad;
  Floats cones, planes, values;
  if (!cones.make(ncon)) return kNoMem;
  Tokens tokens(&src->lines);
  tokens.set_line(cona);
  if (KtStatus st = tokens.floats(KtNat32(ncon), cones.p)) return st;
  if (!planes.make(npla) || !values.make(npla * ncon)) return kNoMem;
  for (long long p = 0; p < npla; ++p) {
    char *t = nullptr;
    if (KtStatus st = tokens.next(&t)) return st;
    KtDouble v = 0;
    if (KtStatus st = po_value(t, &v)) return st;
    planes.p[p] = static_cast<KtFloat>(v);
    for (long long c = 0; c < ncon; ++c) {
      if (KtStatus st = record_token(src, &tokens, &t)) return st;
      if (KtStatus st = po_value(t, &v)) return st;
      // Values lie plane after plane: with 19 cones, plane 2 and cone 3 go to index 2 * 19 + 3 =
      // 41.
      values.p[p * ncon + c] = static_cast<KtFloat>(v);
    }
    tokens.new_line();
  }
  KtEmissionSet *set = KiEmissionSetCreate(KtNat32(npla), planes.p, KtNat32(ncon), cones.p, values.p, flags);
  if (!set) return kNoSet;
  set->power = static_cast<KtFloat>(flux);
  return po_finish_read(src, set, flux, out);
}

// Writes a header that the reader above accepts: the CIEF line holds the first equals sign, IDNM
// is an unknown keyword and is skipped, and PHOT=INCLUDE keeps the read in the same file. The
// set's power is not written; TOLU is a constant -1.
KtStatus ks_po_cie_file_write(const char *file_name, const KtEmissionSet *set) {
  if (!set) return kNullArg;
  OutFile out;
  if (!file_name || !out.open(file_name)) return kFileBad;
  FILE *f = out.file();
  const KtNat32 type = po_written_type(set);
  const KtFloat zero = 0;
  bool ok = po_write_text(f, "CIEF=CIE File Format, Version 1.0 (CIE Publication 102-1993)\n\nFile generated by RAVD\n") &&
            po_write_text(f, kv_po_provenance) && po_write_text(f, "\n\nIDNM=0\nTOLU=-1\nPHOT=INCLUDE\nPTYP=") &&
            po_write_text(f, type == KI_EMISSION_TYPE_A ? "A" : type == KI_EMISSION_TYPE_B ? "B" : "C") &&
            po_write_text(f, "\nNCON=") && ks_po_write_KtNat32(f, KtInt32(set->cone_count)) &&
            po_write_text(f, "\nNPLA=") && ks_po_write_KtNat32(f, KtInt32(set->plane_count)) &&
            po_write_text(f, "\nCONA=");
  // A missing angle table turns ok off before anything reads through the null pointer; finish
  // still runs and gets the failure.
  if (set->cone_count != 1 && !set->cone_angles) ok = false;
  if (ok) ok = set->cone_count == 1 ? po_write_list(f, &zero, 1) : po_write_list(f, set->cone_angles, set->cone_count);
  if (set->plane_count > 1 && !set->plane_angles) ok = false;
  for (KtNat32 p = 0; ok && p < set->plane_count; ++p) {
    // A single-plane set needs no plane angle table, so its angle is written as 0.
    const KtFloat *angle = set->plane_count > 1 ? &set->plane_angles[p] : &zero;
    ok = ks_po_write_KtFloat(f, angle) && po_write_list(f, set->values + size_t(p) * set->cone_count, set->cone_count);
  }
  if (ok && set->plane_count > 1) ok = ks_po_write_newline(f);
  return out.finish(ok);
}

// Nothing is labelled here, so a number's meaning is its position: of the eleven leading numbers,
// index 1 is the type code, 6 the power, 9 the cone count and 10 the plane count.
KtStatus ks_po_cibse_parse_file(Source *src, KtEmissionSet **out) {
  char *line = nullptr;
  for (int i = 0; i < 7; ++i)
    if (KtStatus st = src->lines.next(&line)) return st;
  Tokens tokens(&src->lines);
  KtDouble number[11];
  long long whole[11];
  for (int k = 0; k < 11; ++k) {
    char *t = nullptr;
    if (KtStatus st = tokens.next(&t)) return st;
    if (KtStatus st = po_value(t, &number[k])) return st;
    whole[k] = po_integer(t);
  }
  tokens.new_line();
  const long long code = whole[1], nv = whole[9], nh = whole[10];
  if (!po_counts_fit(nh, nv)) return kFileBad;
  Floats cones, planes, values;
  if (!cones.make(nv) || !planes.make(nh) || !values.make(nh * nv)) return kNoMem;
  if (KtStatus st = tokens.floats(KtNat32(nv), cones.p)) return st;
  if (KtStatus st = tokens.floats(KtNat32(nh), planes.p)) return st;
  if (KtStatus st = tokens.floats(KtNat32(nh * nv), values.p)) return st;
  // The code is judged after the tables, so a truncated file with an unknown code reports the read
  // error and not kUnsupported.
  KtNat32 flags;
  switch (code) {
    case 1: flags = KI_EMISSION_TYPE_C; break;
    case 2: flags = KI_EMISSION_TYPE_A; break;
    default: return kUnsupported;
  }
  KtEmissionSet *set = KiEmissionSetCreate(KtNat32(nh), planes.p, KtNat32(nv), cones.p, values.p, flags);
  if (!set) return kNoSet;
  set->power = static_cast<KtFloat>(number[6]);
  return po_finish_read(src, set, number[6], out);
}

KtStatus ks_po_cibse_file_write(const char *file_name, const KtEmissionSet *set) {
  if (!set) return kNullArg;
  // The format's codes are type C and type A only: a type B table would be mislabelled.
  const KtNat32 type = po_written_type(set);
  if (type == KI_EMISSION_TYPE_B) return kUnsupported;
  OutFile out;
  if (!file_name || !out.open(file_name)) return kFileBad;
  FILE *f = out.file();
  const KtFloat zero = 0, one = 1, hundred = 100;
  bool ok = po_write_text(f, "CIBSE/1\n\n\n\n\n\nFile generated by RAVD\n") && po_write_text(f, kv_po_provenance) &&
            ks_po_write_newline(f);
  // These lines must yield eleven numbers in the order the reader indexes them: five here, then
  // three, one, and the two counts. The type code is the second, and the seventh, the power, is
  // written as 0.
  ok = ok && ks_po_write_KtNat32(f, 1) && ks_po_write_KtNat32(f, type == KI_EMISSION_TYPE_A ? 2 : 1) &&
       ks_po_write_KtFloat(f, &one) && ks_po_write_KtFloat(f, &one) && ks_po_write_KtFloat(f, &one) &&
       ks_po_write_newline(f);
  ok = ok && ks_po_write_KtFloat(f, &one) && ks_po_write_KtFloat(f, &zero) && ks_po_write_KtFloat(f, &zero) &&
       ks_po_write_newline(f) && ks_po_write_KtFloat(f, &zero) && ks_po_write_newline(f);
  ok = ok && ks_po_write_KtNat32(f, KtInt32(set->cone_count)) && ks_po_write_KtNat32(f, KtInt32(set->plane_count)) &&
       ks_po_write_newline(f);
  if ((set->cone_count != 1 && !set->cone_angles) || (set->plane_count != 1 && !set->plane_angles)) ok = false;
  if (ok) ok = set->cone_count == 1 ? po_write_list(f, &zero, 1) : po_write_list(f, set->cone_angles, set->cone_count);
  if (ok) ok = set->plane_count == 1 ? po_write_list(f, &zero, 1) : po_write_list(f, set->plane_angles, set->plane_count);
  // The offset is widened to size_t before multiplying, so that it cannot wrap in 32 bits.
  for (KtNat32 p = 0; ok && p < set->plane_count; ++p)
    ok = po_write_list(f, set->values + size_t(p) * set->cone_count, set->cone_count);
  ok = ok && ks_po_write_KtFloat(f, &hundred) && ks_po_write_KtFloat(f, &zero) && ks_po_write_KtFloat(f, &zero) &&
       ks_po_write_KtFloat(f, &zero) && ks_po_write_newline(f);
  return out.finish(ok);
}

}  // namespace po
