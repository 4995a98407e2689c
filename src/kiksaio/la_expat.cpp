// The XML parser behind the archive module's parser hooks: libexpat, reporting the
// document's elements, their attributes and their whole texts through the entry
// points of the XML reader. The entities of the document are those of this
// system's own DTD, given to the parser whatever the document names: the parser
// loads nothing the document names (no external DTD, entity or network).

#include <expat.h>

#include <cstdio>

#include "la_internal.h"

// The entry points the parser reports through (la_xml.cpp).
KI_API KtStatus KsSAX2StartElement(void *reader, const char *name, const _data *attributes);
KI_API KtStatus KsSAX2EndElement(void *reader, const char *name);
KI_API KtStatus KsSAX2ElementContents(void *reader, const char *text);
KI_API KtStatus KsSAX2EndOfFile(void *reader);
KI_API KtStatus KsSAX2Error(KtInt32 fatal, const char *message);

namespace {

constexpr size_t kChunk = 1 << 16;

// The text of one open element, gathered until it is given whole.
struct Text {
  char *b = nullptr;
  size_t n = 0, cap = 0;
  bool given = false;
};

struct Parse {
  void *reader = nullptr;
  XML_Parser parser = nullptr;
  KtStatus status = 0;  // the first failure an entry point reported
  bool dtd_given = false;
  Text *open = nullptr;
  size_t depth = 0, capacity = 0;
  ~Parse() {
    for (size_t i = 0; i < capacity; ++i) KiDeallocate(open[i].b);
    KiDeallocate(open);
  }
  void fail(KtStatus st) {
    if (!st) return;
    if (!status) status = st;
    XML_StopParser(parser, XML_FALSE);
  }
};

bool all_space(const Text &t) {
  for (size_t i = 0; i < t.n; ++i)
    if (t.b[i] != ' ' && t.b[i] != '\t' && t.b[i] != '\r' && t.b[i] != '\n') return false;
  return true;
}

// Gives the element on top its text, once: at its end, or when a child starts (then
// only text that is more than the writer's layout). Once a child has started, later
// text is not the element's own and is no longer gathered, so the white space
// between many children is neither kept nor looked at again.
void give_text(Parse *p, bool at_end) {
  if (!p->depth) return;
  Text &t = p->open[p->depth - 1];
  if (t.given) return;
  t.given = true;
  if (!t.n || (!at_end && all_space(t))) return;
  t.b[t.n] = 0;
  p->fail(KsSAX2ElementContents(p->reader, t.b));
}

void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
  auto *p = static_cast<Parse *>(data);
  if (p->status) return;
  // Text before a child is its parent's.
  give_text(p, false);
  if (p->depth == p->capacity) {
    const size_t n = p->capacity ? 2 * p->capacity : 16;
    auto *g = static_cast<Text *>(KiReallocate(p->open, KtNat32(n * sizeof(Text))));
    if (!g) return p->fail(la::kNoMemory);
    for (size_t i = p->capacity; i < n; ++i) ::new (&g[i]) Text;
    p->open = g;
    p->capacity = n;
  }
  Text &t = p->open[p->depth++];
  t.n = 0;
  t.given = false;
  KtNat32 count = 0;
  while (attributes[count]) ++count;
  _data list = ki::data_none();
  list.type = KI_TYPE_POINTER_ARRAY;
  list.value.array.count = count;
  list.value.array.elements = const_cast<XML_Char **>(attributes);
  p->fail(KsSAX2StartElement(p->reader, name, &list));
}

void XMLCALL on_end(void *data, const XML_Char *name) {
  auto *p = static_cast<Parse *>(data);
  if (p->status) return;
  give_text(p, true);
  if (p->depth) --p->depth;
  p->fail(KsSAX2EndElement(p->reader, name));
}

void XMLCALL on_text(void *data, const XML_Char *s, int len) {
  auto *p = static_cast<Parse *>(data);
  if (p->status || !p->depth || len <= 0) return;
  Text &t = p->open[p->depth - 1];
  if (t.given) return;
  if (t.n + size_t(len) + 1 > t.cap) {
    size_t cap = t.cap ? t.cap : 256;
    while (cap < t.n + size_t(len) + 1) cap *= 2;
    if (cap > 0xFFFFFFFFu) return p->fail(la::kFail);
    auto *g = static_cast<char *>(KiReallocate(t.b, KtNat32(cap)));
    if (!g) return p->fail(la::kNoMemory);
    t.b = g;
    t.cap = cap;
  }
  std::memcpy(t.b + t.n, s, size_t(len));
  t.n += size_t(len);
}

// External entities: the document's DTD is this system's own; nothing else is loaded.
int XMLCALL on_external(XML_Parser parser, const XML_Char *context, const XML_Char *, const XML_Char *,
                        const XML_Char *) {
  auto *p = static_cast<Parse *>(XML_GetUserData(parser));
  if (context || p->dtd_given) return XML_STATUS_ERROR;
  p->dtd_given = true;
  KcGrowBuffer dtd(4096, 1024);
  LaText out(&dtd);
  if (la_dtd_text(out) || out.flush()) return XML_STATUS_ERROR;
  XML_Parser sub = XML_ExternalEntityParserCreate(parser, nullptr, nullptr);
  if (!sub) return XML_STATUS_ERROR;
  void *bytes = nullptr;
  const KtNat32 length = dtd.GetBuffer(&bytes);
  const enum XML_Status st = XML_Parse(sub, static_cast<const char *>(bytes), int(length), 1);
  XML_ParserFree(sub);
  return st;
}

void report(Parse *p) {
  char message[256];
  std::snprintf(message, sizeof message, "line %lu: %s", static_cast<unsigned long>(XML_GetCurrentLineNumber(p->parser)),
                XML_ErrorString(XML_GetErrorCode(p->parser)));
  KsSAX2Error(1, message);
}

}  // namespace

KtStatus ks_la_expat_start(const char *) { return 0; }
KtStatus ks_la_expat_end(void) { return 0; }

KtStatus ks_la_expat_parse(void *reader, KtNat32, void *source) {
  auto *r = static_cast<KcTxtReader *>(reader);
  if (!r || !source) return la::kBadArg;
  Parse p;
  p.reader = reader;
  p.parser = XML_ParserCreate("UTF-8");
  if (!p.parser) return la::kNoMemory;
  XML_SetUserData(p.parser, &p);
  XML_SetElementHandler(p.parser, on_start, on_end);
  XML_SetCharacterDataHandler(p.parser, on_text);
  XML_SetExternalEntityRefHandler(p.parser, on_external);
  XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
  // A document without a DOCTYPE line still has this system's entities.
  XML_UseForeignDTD(p.parser, XML_TRUE);
  enum XML_Status st = XML_STATUS_OK;
  if (r->source_is_name) {
    FILE *f = KiFileOpen(static_cast<const char *>(source), KI_FILE_READ);
    if (!f) {
      XML_ParserFree(p.parser);
      return la::kFail;
    }
    for (bool last = false; st == XML_STATUS_OK && !last && !p.status;) {
      void *b = XML_GetBuffer(p.parser, int(kChunk));
      if (!b) {
        st = XML_STATUS_ERROR;
        break;
      }
      const size_t n = std::fread(b, 1, kChunk, f);
      last = n < kChunk;
      st = XML_ParseBuffer(p.parser, int(n), last);
    }
    KiFileClose(f);
  } else {
    auto *buffer = static_cast<KcGrowBuffer *>(source);
    void *bytes = nullptr;
    const KtNat32 length = buffer->GetBuffer(&bytes);
    if (length > 0x7FFFFFFFu) {
      XML_ParserFree(p.parser);
      return la::kFail;
    }
    st = XML_Parse(p.parser, static_cast<const char *>(bytes), int(length), 1);
  }
  KtStatus result = p.status;
  if (!result && st != XML_STATUS_OK) {
    report(&p);
    result = la::kFail;
  }
  XML_ParserFree(p.parser);
  if (!result) result = KsSAX2EndOfFile(reader);
  return result;
}
