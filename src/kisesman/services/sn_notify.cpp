// Notifications to the application: the core that turns a message number and its
// arguments into a text and hands both to the session's handler or the global one,
// the handler registry, the default handler (standard error and input), and the
// argument signatures of the messages the system sends.

#include <cstdlib>
#include <cstring>

#include "sn_entry.h"
#include "services/sn_progress.h"
#include "services/sn_services.h"
#include "sn_session_record.h"

namespace {

constexpr KtNat32 kProgressListId = 0x170004u;
// The free list hands out blocks of this fixed size, and the progress code places a KtSnProgress
// in each one. If the structure grows past 96 bytes the assertion below stops the build, and this
// number has to be raised with it.
constexpr KtNat32 kProgressRecordSize = 96;
static_assert(sizeof(KtSnProgress) <= kProgressRecordSize);
constexpr KtNat32 kInputSize = 4096;
// The first argument of this message is itself a format string followed by its own arguments, so
// it has no entry in the signature table and gets a branch of its own in ks_sn_session_notify.
constexpr KtNat32 kFreeText = 2;
constexpr KtNat32 kUnknownMessage = 0;
constexpr KtNat32 kRadiosityModule = 6, kCbRadiosityInterruptionProgress = 0x60021u;

// Null before ks_sn_notfy_initialise has finished and again after ks_sn_notfy_terminate. Functions
// here use this test to refuse work or to fall back to the default handler.
KtSnNotify *unit() {
  KtSnModule *m = ks_sn_module();
  return m && m->notify.initialised ? &m->notify : nullptr;
}

// Null stands for the standard stream. The pointers are atomic because the default handler may
// read them on one thread while another replaces them.
std::atomic<FILE *> g_input{nullptr};
std::atomic<FILE *> g_output{nullptr};

FILE *input_stream() {
  FILE *f = g_input.load(std::memory_order_acquire);
  return f ? f : stdin;
}
FILE *output_stream() {
  FILE *f = g_output.load(std::memory_order_acquire);
  return f ? f : stderr;
}

// Each thread reads its answers into its own buffers: the line, and the line in the
// session manager's string type handed out as a reply.
thread_local char t_input[kInputSize];
// Sized for a full line in which each byte widens to one wchar_t, which is 4096 * 4 = 16384 bytes
// where wchar_t has four. A reply points into this buffer, so it holds only until the same thread
// answers its next text question.
thread_local char t_reply[kInputSize * sizeof(wchar_t)];

}  // namespace

// Passing null for either stream returns that side to stdin or stderr. The streams are not closed
// here when they are replaced, so closing them stays with the caller.
void ks_sn_notify_set_streams(FILE *input, FILE *output) {
  g_input.store(input, std::memory_order_release);
  g_output.store(output, std::memory_order_release);
}

/* ---- notification data records ------------------------------------------------------------------- */

KtStatus ks_sn_notify_data_initialise(KtSnNotifyData *d) {
  if (!d) return kSnBad;
  d->words[0] = d->words[1] = 0;
  d->text = static_cast<char *>(KiAllocate(kSnNotifyDataText));
  if (!d->text) return kSnNoMemory;
  d->text[0] = '\0';
  d->position = d->text;
  return 0;
}

// Both pointers are cleared after the buffer is freed, since ks_sn_notfy_terminate looks at the
// text pointer to decide whether there is a record to take down.
KtStatus ks_sn_notify_data_terminate(KtSnNotifyData *d) {
  if (!d) return kSnBad;
  KiDeallocate(d->text);
  d->text = d->position = nullptr;
  return 0;
}

/* ---- handlers -------------------------------------------------------------------------------------- */

KtStatus ks_sn_notify_set_handler(std::atomic<KtNotifyHandler> *slot, KtNotifyHandler handler) {
  // A given slot takes the handler as it is, null included, and a null there sends later
  // notifications on to the global handler. Without a slot the global handler is set, and null
  // puts the default handler back instead of leaving the slot empty.
  if (slot) {
    slot->store(handler, std::memory_order_release);
    return 0;
  }
  KtSnNotify *n = unit();
  if (!n) return kSnBad;
  n->notify_handler.store(handler ? handler : sn_notify_default_handler, std::memory_order_release);
  return 0;
}

// A null result for a slot means that it has no handler of its own. For the global handler it
// means that the unit is not up.
KtNotifyHandler ks_sn_notify_get_handler(std::atomic<KtNotifyHandler> *slot) {
  if (slot) return slot->load(std::memory_order_acquire);
  KtSnNotify *n = unit();
  return n ? n->notify_handler.load(std::memory_order_acquire) : nullptr;
}

// -- output messages (begin): a formatted line to the application's output, handed
// to the session's handler (else the global one) as a debug notification.
KtStatus ks_sn_session_output_message(_KtEntity *entity, const char *format, ...) {
  KtSnNotify *n = unit();
  if (!n || !format) return kSnBad;
  // The format literal is first brought into the session manager's string type, because the
  // formatter and the handler both work on text of that type.
  const char *typed_format = ks_sn_string_get_constant(format);
  if (!typed_format) return kSnNoMemory;
  char output[kSnOutputSize];
  va_list list;
  va_start(list, format);
  const KtStatus s = ks_sn_string_vsprintf(output, sizeof output, typed_format, list);
  va_end(list);
  if (KI_FAILED(s)) return s;
  // A null entity is still looked up. When that yields a session, the handler receives the
  // session's own entity in place of null.
  KtSnSession *session = ks_sn_session_from_entity(entity);
  if (!entity && session) entity = session->entity;
  KtNotifyHandler handler = session ? session->notify_handler.load(std::memory_order_acquire) : nullptr;
  if (!handler) handler = n->notify_handler.load(std::memory_order_acquire);
  if (!handler) handler = sn_notify_default_handler;
  // The depth counts handler calls in progress on all threads. A return added between this line
  // and the matching fetch_sub would leave it raised for good.
  n->notify_depth.fetch_add(1, std::memory_order_acq_rel);
  // The handler's signature demands an argument list, and the first one was used up by the
  // formatting and ended, so a new one is started for the call.
  va_list none;
  va_start(none, format);
  handler(entity, KI_NOTIFY_DEBUG, 0, output, nullptr, none);
  va_end(none);
  n->notify_depth.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}
// -- output messages (end)
KtStatus ks_sn_session_output_data(_KtEntity *, const _data *) { return 0; }

/* ---- the default handler ----------------------------------------------------------------------------- */

namespace {

// Expects text in the session manager's string type and writes its multibyte form. Null text and a
// failed conversion both print as "<Null>". The flush makes a prompt visible before the handler
// waits for input.
KtStatus output_text(const char *text) {
  const char *out = text ? KsGStringConvert(text, ks_sn_string_type(), KI_GSTRING_MULTIBYTE) : nullptr;
  if (!out) out = "<Null>";
  FILE *f = output_stream();
  if (std::fputs(out, f) < 0) return KI_STATUS_FAIL;
  std::fflush(f);
  return 0;
}

// One line of input without its newline; false when nothing could be read or the line
// has no newline (the buffer then holds what was read).
bool input_text(char *buffer, KtNat32 size) {
  // fgets stores at most size - 1 characters, so with 4096 bytes the longest accepted answer is
  // 4094 characters plus its newline. Whatever lies beyond that stays in the stream for the next
  // read.
  if (!std::fgets(buffer, static_cast<int>(size), input_stream())) {
    buffer[0] = '\0';
    return false;
  }
  const size_t n = std::strlen(buffer);
  if (n == 0 || buffer[n - 1] != '\n') return false;
  buffer[n - 1] = '\0';
  return true;
}

void output_plugin_string(const char *name, const char *version, const char *supplier) {
  output_text(name);
  output_text(ks_sn_ascii_convert(" "));
  output_text(version);
  output_text(ks_sn_ascii_convert(" ("));
  output_text(supplier);
  output_text(ks_sn_ascii_convert(")"));
}

// A string variable of a plug-in entity, read through its class.
const char *plugin_text(_KtEntity *e, KtNat32 id) {
  // The class may lack the callback, the call may report a failure, or the variable may hold
  // another type. Each case gives null, and install_query then asks its question without the
  // plug-in's details.
  auto get = sn_slot<KtEntityVarFunc>(sn_class_of(e), KI_ENTITY_CB_GET_VAR);
  if (!get) return nullptr;
  _data v = ki::data_none();
  if (get(e, e->item->data, id, &v) != 0 || v.type != KI_TYPE_STRING) return nullptr;
  return v.value.string;
}

// Walks a linked list of entities and an array of flags side by side, asking only about entries
// whose flag is 1 and writing the answer back into the flag. With flags {1,0,1,1} and the answers
// "n" and "a" the result is {0,0,1,1}: the second entry is skipped and the fourth is settled by
// "a" without a question.
KtInt32 install_query(va_list args) {
  auto *entities = va_arg(args, KtEntityRef *);
  auto *flags = va_arg(args, KtNat32 *);
  const KtNat32 count = va_arg(args, unsigned);
  int all = -1;  // 1 after "all", 0 after "none"
  KtEntityRef *node = entities;
  // The node moves on in the loop header so that it keeps in step with the index even when the
  // body continues early. A list shorter than the count leaves the node null, and the question is
  // then asked without a name.
  for (KtNat32 i = 0; flags && i < count; ++i, node = node ? node->next : nullptr) {
    if (flags[i] != 1) continue;
    if (all >= 0) {
      flags[i] = static_cast<KtNat32>(all);
      continue;
    }
    _KtEntity *e = node ? node->entity : nullptr;
    const char *name = e ? plugin_text(e, 0x1800002u) : nullptr;
    const char *version = e ? plugin_text(e, 0x1800004u) : nullptr;
    const char *supplier = e ? plugin_text(e, 0x1800005u) : nullptr;
    output_text(ks_sn_ascii_convert("Install "));
    if (name && version && supplier) output_plugin_string(name, version, supplier);
    output_text(ks_sn_ascii_convert("? "));
    output_text(ks_sn_ascii_convert("([y]es/[n]o/[a]ll/n[o]ne): "));
    // This also withdraws entries that were accepted earlier in the loop, since the whole flag
    // array is cleared and not just the rest.
    if (!input_text(t_input, kInputSize)) {
      // No answer can be read: nothing is installed.
      for (KtNat32 k = 0; k < count; ++k) flags[k] = 0;
      return KI_ANSWER_NONE;
    }
    // Only the first character counts. The letter for "none" is 'o', as the prompt brackets it,
    // because 'n' already means no for the single entry. Any other input, an empty line included,
    // counts as no.
    switch (t_input[0]) {
      case 'a': flags[i] = 1; all = 1; break;
      case 'o': flags[i] = 0; all = 0; break;
      case 'y': flags[i] = 1; break;
      default: flags[i] = 0; break;
    }
  }
  return KI_ANSWER_YES;
}

// The low 12 bits are dropped before the comparison, so 0x2005 becomes 0x2000 and gives 147. The
// rest must equal one case exactly, and a status with two of these bits set gets the general 146.
// The numbers do not simply follow the bits, as 0x4000000 gives 161 and 0x8000000 gives 160, so a
// computed index would not match.
KtNat32 reason_of(KtStatus failure) {
  switch (failure & ~0xFFFu) {
    case 0x2000: return 147;
    case 0x4000: return 148;
    case 0x8000: return 149;
    case 0x10000: return 150;
    case 0x20000: return 151;
    case 0x40000: return 152;
    case 0x80000: return 153;
    case 0x100000: return 154;
    case 0x200000: return 155;
    case 0x400000: return 156;
    case 0x800000: return 157;
    case 0x1000000: return 158;
    case 0x2000000: return 159;
    case 0x4000000: return 161;
    case 0x8000000: return 160;
    default: return 146;
  }
}

// The reads must keep the order and types of signature "susu" for message 903: name, version
// number, supplier, failure status. va_arg has no means of noticing a mismatch.
KtInt32 plugin_failed(va_list args) {
  const char *name = va_arg(args, const char *);
  const KtNat32 version = va_arg(args, unsigned);
  const char *supplier = va_arg(args, const char *);
  const KtStatus failure = va_arg(args, unsigned);
  const char *version_text = nullptr;
  KiVersionToString(version, &version_text);
  output_plugin_string(name, version_text ? KsStringToGString(version_text) : nullptr, supplier);
  if (const char *reason = KiMessageIdGetGString(reason_of(failure))) {
    output_text(ks_sn_ascii_convert(" : "));
    output_text(reason);
  }
  return KI_ANSWER_HANDLED;
}

// Reads three numbers from one line, separated by white space: "1 2.5 -3" gives {1, 2.5, -3}. In
// the C locale "1,2,3" fails at the second number, because a comma cannot start one. Text after
// the third number is ignored, and a failure may leave the first elements already written.
bool read_three(float out[3]) {
  if (!input_text(t_input, kInputSize)) return false;
  const char *p = t_input;
  for (int i = 0; i < 3; ++i) {
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return false;
    out[i] = static_cast<float>(v);
    p = end;
  }
  return true;
}

}  // namespace

// Prints the text first and then uses the kind to decide whether a line of input is read. Kinds
// without a case, such as progress, are printed and answered with KI_ANSWER_NONE.
KtInt32 sn_notify_default_handler(_KtEntity *, KtNat32 kind, KtNat32 message, const char *text, _data *reply,
                                  va_list args) {
  // Must come before the output below, otherwise each interrupt query would print its text.
  if (kind == KI_NOTIFY_INTERRUPT) return KI_ANSWER_HANDLED;
  output_text(text);
  switch (kind) {
    case KI_NOTIFY_DEBUG:
    case KI_NOTIFY_INFORMATION:
    case KI_NOTIFY_WARNING:
    case KI_NOTIFY_ERROR:
      return KI_ANSWER_HANDLED;
    case KI_NOTIFY_YES_NO:
    case KI_NOTIFY_YES_NO_CANCEL:
      if (!input_text(t_input, kInputSize)) return KI_ANSWER_NONE;
      // The answer is recognised by its first character, in lower case only. A 'c' counts only
      // when the question offered cancelling; for a plain yes/no question it gives KI_ANSWER_NONE.
      if (t_input[0] == 'y') return KI_ANSWER_YES;
      if (t_input[0] == 'n') return KI_ANSWER_NO;
      if (t_input[0] == 'c' && kind == KI_NOTIFY_YES_NO_CANCEL) return KI_ANSWER_CANCEL;
      return KI_ANSWER_NONE;
    case KI_NOTIFY_FILE_NAME:
    case KI_NOTIFY_TEXT:
      if (!input_text(t_input, kInputSize)) return KI_ANSWER_NONE;
      if (reply) {
        const char *converted = KsStringToGString(t_input);
        // Clearing the width of one wchar_t makes the buffer an empty string for narrow and wide
        // text alike, so a failed conversion replies with an empty string and not with the
        // previous answer.
        std::memset(t_reply, 0, sizeof(wchar_t));
        if (converted) sn_str_copy(t_reply, sizeof t_reply, converted);
        *reply = ki::data_string(t_reply);
      }
      return KI_ANSWER_REPLIED;
    case KI_NOTIFY_POINT:
    case KI_NOTIFY_VECTOR: {
      float v[3];
      if (!read_three(v)) return KI_ANSWER_NONE;
      if (reply) {
        *reply = ki::data_none();
        // Both kinds store their numbers through the point member, and only the type tells the
        // receiver which of the two it got.
        reply->type = kind == KI_NOTIFY_POINT ? KI_TYPE_POINT : KI_TYPE_VECTOR;
        reply->value.point = KtPoint{v[0], v[1], v[2]};
      }
      return KI_ANSWER_REPLIED;
    }
    case KI_NOTIFY_PLUG_IN:
      // These messages read their C arguments directly, which is why ks_sn_session_notify passes
      // on an unread copy of the caller's list. For 901 and 902 the text printed above is all
      // there is to do.
      if (message == 900) return install_query(args);
      if (message == 901 || message == 902) return KI_ANSWER_HANDLED;
      if (message == 903) return plugin_failed(args);
      return KI_ANSWER_NOT_HANDLED;
    default:
      return KI_ANSWER_NONE;
  }
}

/* ---- the core --------------------------------------------------------------------------------------------- */

KtInt32 ks_sn_session_notify(_KtEntity *entity, KtNat32 kind_word, KtNat32 message, _data *reply, const KtSnArgs &args,
                             va_list raw) {
  // May be null here. The notification is still formatted and delivered, but without the global
  // handler and the depth count.
  KtSnNotify *n = unit();
  KtSnModule *m = ks_sn_module();
  // The kind word carries two things: the bits under the mask choose the kind of notification, and
  // the rest are option flags such as KI_NOTIFY_FORMAT_ONLY. Handlers are given the bare kind.
  const KtNat32 flags = kind_word & ~KI_NOTIFY_KIND_MASK;
  const KtNat32 kind = kind_word & KI_NOTIFY_KIND_MASK;
  KtSnSession *session = ks_sn_session_from_entity(entity);
  if (!entity && session) entity = session->entity;
  char text[kSnTextSize];
  char output[kSnOutputSize];
  // Four zero bytes end the string whether a character takes one, two or four bytes.
  output[0] = output[1] = output[2] = output[3] = '\0';
  KtStatus looked = ks_sn_message_lookup(KI_SN_TABLE_SESMAN, message, text, sizeof text);
  bool formatted = false;
  if (looked == 0) {
    if (message == kFreeText) {
      // Free text is expanded in two passes. The caller's format and arguments first become the
      // inner text, which then goes as a single string argument into the text of message 2. With
      // the format "%d of %d" and the values 3 and 5 the inner text is "3 of 5", and a percent
      // sign in it is not read as a placeholder again.
      char inner[kSnOutputSize];
      bool ok = false;
      if (args.typed && args.count >= 1 && args.args[0].type == KI_TYPE_STRING && args.args[0].value.string) {
        KtSnArgs rest;
        // The format occupies argument 0, so the others move down by one to line up with its
        // placeholders.
        for (KtNat32 i = 1; i < args.count; ++i) rest.args[rest.count++] = args.args[i];
        ok = ks_sn_string_ext_format(inner, sizeof inner, args.args[0].value.string, rest) == 0;
      } else if (!args.typed) {
        // Reading happens on a copy because the handler call further down still needs the list
        // from its first argument.
        va_list copy;
        va_copy(copy, raw);
        const char *format = va_arg(copy, const char *);
        ok = format && ks_sn_string_vsprintf(inner, sizeof inner, format, copy) == 0;
        va_end(copy);
      }
      if (ok) {
        KtSnArgs one;
        one.add_string(inner);
        formatted = ks_sn_string_ext_format(output, sizeof output, text, one) == 0;
      }
    } else {
      formatted = ks_sn_string_ext_format(output, sizeof output, text, args) == 0;
    }
  } else {
    // For a number without a text, message 0 supplies the wording and the number becomes its
    // argument. If that text is missing too, the built-in line is used, so 12345 reads "Warning:
    // Unknown message id: 12345". That last step needs an initialised manager; otherwise the
    // function returns 0 without calling a handler.
    KtSnArgs number;
    number.add_nat(message);
    if (ks_sn_message_lookup(KI_SN_TABLE_SESMAN, kUnknownMessage, text, sizeof text) != 0) {
      if (!m || !(m->manager_flags & kSnManagerInitialised)) return 0;
      const char *fallback = ks_sn_string_get_constant("Warning: Unknown message id: %d\n");
      if (!fallback) return kSnNoMemory;
      sn_str_copy(text, sizeof text, fallback);
    }
    formatted = ks_sn_string_ext_format(output, sizeof output, text, number) == 0;
  }
  if (!formatted) sn_str_copy(output, sizeof output, text);  // delivered as it stands
  KtInt32 answer = KI_ANSWER_HANDLED;
  // With this flag set no handler is called and the answer stays KI_ANSWER_HANDLED, yet the
  // session check at the end still runs.
  if (!(flags & KI_NOTIFY_FORMAT_ONLY)) {
    KtNotifyHandler handler = session ? session->notify_handler.load(std::memory_order_acquire) : nullptr;
    if (!handler && n) handler = n->notify_handler.load(std::memory_order_acquire);
    if (!handler) handler = sn_notify_default_handler;
    // Resetting the type first keeps an old value in the caller's record from passing for an
    // answer in the file name test below.
    if (reply) reply->type = KI_TYPE_NULL;
    if (n) n->notify_depth.fetch_add(1, std::memory_order_acq_rel);
    va_list copy;
    va_copy(copy, raw);
    answer = handler(entity, kind, message, output, reply, copy);
    va_end(copy);
    if (n) n->notify_depth.fetch_sub(1, std::memory_order_acq_rel);
    // A file name counts as given only if the reply is a string that is not empty. A handler that
    // claims to have replied without one has its answer turned into KI_ANSWER_NONE.
    if (kind == KI_NOTIFY_FILE_NAME && answer == KI_ANSWER_REPLIED) {
      const KtGStringFuncs *f = ks_sn_string_functions();
      const bool given = reply && reply->type == KI_TYPE_STRING && reply->value.string && !f->is_null(reply->value.string);
      if (!given) answer = KI_ANSWER_NONE;
    }
  }
  ks_sn_session_check_notify(message, args);
  return answer;
}

extern "C" KtInt32 ks_sn_notify_typed(_KtEntity *entity, KtNat32 kind, KtNat32 message, _data *reply,
                                      const char *signature, ...) {
  // Two lists run over the same arguments. Decoding uses up one to build the typed array for
  // formatting, and the other stays at the first argument for the handler.
  va_list raw;
  va_start(raw, signature);
  va_list decode;
  va_copy(decode, raw);
  KtSnArgs args;
  ks_sn_args_decode(&args, signature, decode);
  va_end(decode);
  const KtInt32 answer = ks_sn_session_notify(entity, kind, message, reply, args, raw);
  va_end(raw);
  return answer;
}

/* ---- the public entries ------------------------------------------------------------------------------------- */

namespace {

// The argument signatures of the messages whose arguments the system fixes; the texts
// of other messages print only when they have no placeholders.
struct MessageSignature {
  KtNat32 message;
  const char *signature;
};

constexpr MessageSignature kSignatures[] = {
    {0, "u"},         {1, "ssu"},       {3, "s"},          {4, "s"},        {5, "s"},         {9, "sus"},
    {16, "uuus"},     {51, "ssu"},      {52, ""},          {53, "s"},       {54, "s"},        {55, "sus"},
    {56, "s"},        {57, "psuu"},     {100, "usp"},      {102, "sp"},     {105, "spsp"},    {106, "spspusp"},
    {107, "s"},       {108, "spspsp"},  {111, "sps"},      {113, "sp"},     {114, "usp"},      {115, "spspu"},   {116, "pss"},
    {117, "sp"},      {122, "spspu"},   {123, "spspu"},    {127, "spspusp"}, {128, "sp"},     {131, "sp"},
    {132, "ppppu"},   {133, "spu"},     {170, "spspsp"},   {216, "s"},      {217, ""},        {301, "uuu"},
    {303, "puu"},     {501, "pu"},      {504, "pupup"},    {506, "pp"},     {507, "pp"},      {508, "piiup"},
    {550, "spuuu"},   {551, "spuuu"},   {552, "spu"},      {553, "spuu"},   {554, "spu"},     {555, "spuu"},
    {600, "uuu"},     {601, "uu"},      {602, "ud"},       {603, "uu"},     {604, "u"},       {605, "s"},
    {607, "ss"},      {608, "ss"},      {800, "spu"},      {900, "ppu"},    {903, "susu"},
    // >>> sessions
    {200, "s"},       {201, "ss"},      {203, "s"},        {205, "uppp"},   {206, "p"},       {208, "s"},
    {210, "pp"},      {211, "pdd"},     {212, "s"},        {214, "sp"},     {215, "pdd"},
    // <<< sessions
};

}  // namespace

// Null and "" differ: null means that the message is not listed and its arguments stay undecoded,
// while "" (52 and 217) states that it takes none.
const char *ks_sn_message_signature(KtNat32 message) {
  for (const MessageSignature &s : kSignatures)
    if (s.message == message) return s.signature;
  return nullptr;
}

namespace {

KtInt32 ks_sn_api_session_notify(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, va_list list) {
  SnFrame frame;
  // The value 1 is turned away before the entity is looked at, since it is no usable pointer. A
  // null session means the current one; any other must be a session entity that has not been
  // destroyed.
  if (!frame || reinterpret_cast<uintptr_t>(session) == 1) return KI_ANSWER_NONE;
  if (!session) {
    session = ks_sn_session_current();
  } else if (sn_destroyed(session) || sn_type_of(session) != KI_ENTITY_TYPE_SESSION) {
    return KI_ANSWER_NONE;
  }
  return ks_sn_notify_by_message(session, kind, message, reply, list);
}

}  // namespace

// Typed arguments are available only for messages in the table. For the others, free text
// included, the typed mark is cleared, which makes ks_sn_session_notify take a free text format
// from the raw list.
KtInt32 ks_sn_notify_by_message(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, va_list list) {
  KtSnArgs args;
  const char *signature = message == kFreeText ? nullptr : ks_sn_message_signature(message);
  if (signature) {
    va_list decode;
    va_copy(decode, list);
    ks_sn_args_decode(&args, signature, decode);
    va_end(decode);
  } else {
    args.typed = false;
  }
  return ks_sn_session_notify(session, kind, message, reply, args, list);
}

KI_API KtInt32 KiSessionNotify(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, ...) {
  va_list list;
  va_start(list, reply);
  const KtInt32 answer = ks_sn_api_session_notify(session, kind, message, reply, list);
  va_end(list);
  return answer;
}

// For callers that already hold an argument list. The functions below read copies of it, and
// ending the original stays with the caller.
KI_API KtInt32 KsSessionNotify(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, va_list arguments) {
  return ks_sn_api_session_notify(session, kind, message, reply, arguments);
}

/* ---- the unit --------------------------------------------------------------------------------------------------- */

KtStatus ks_sn_notfy_initialise(void) {
  KtSnModule *m = ks_sn_module();
  // Looks at the module directly because unit() gives null at this stage. A second call without a
  // terminate in between is refused and leaves the running unit untouched.
  if (!m || m->notify.initialised) return kSnBad;
  KtSnNotify &n = m->notify;
  n.progress_records = KiFreeListCreate(kProgressListId, kProgressRecordSize);
  // The lock is attempted only if the free list exists, so a null lock covers both failures, and
  // the list is destroyed in the one case where it was made.
  n.lock = n.progress_records ? ks_sn_lock_create(0) : nullptr;
  if (!n.lock) {
    if (n.progress_records) KiFreeListDestroy(n.progress_records);
    n.progress_records = nullptr;
    return kSnNoMemory;
  }
  n.notify_handler.store(sn_notify_default_handler, std::memory_order_release);
  ks_sn_progress_new_generation();
  n.notify_depth.store(0, std::memory_order_relaxed);
  n.progress_mode = 0;
  n.interrupted.store(0, std::memory_order_relaxed);
  // The value 1 means that the kernel's hook has not been taken over yet. Null cannot serve for
  // this, because it may be the genuine previous hook that has to be put back.
  n.saved_progress_hook = 1;
  n.radiosity_offset_hook = nullptr;
  n.notify_update_pending = 1;
  n.notify_data = KtSnNotifyData{};
  // Set last, since unit() starts handing out the structure as soon as this is non-zero.
  n.initialised = 1;
  return 0;
}

// The first update makes the module's notification data record and routes the
// kernel's progress events into the progress stacks.
KtStatus ks_sn_notfy_update(void) {
  KtSnNotify *n = unit();
  if (!n || !n->progress_records) return kSnBad;
  if (n->saved_progress_hook == 1) {
    // The previous hook must be saved before it is replaced, as terminate restores it from here.
    // The stored value also keeps later updates from saving sn_ravd_progress as its own
    // predecessor.
    n->saved_progress_hook = reinterpret_cast<uintptr_t>(KiCallBackGet(KI_CB_PROGRESS));
    KiCallBackSet(KI_CB_PROGRESS, ki::as_func(sn_ravd_progress));
  }
  // Later updates end here. If making the data record fails, the pending mark stays set, so the
  // next update tries again without touching the hook.
  if (!n->notify_update_pending) return 0;
  KtStatus s = ks_sn_notify_data_initialise(&n->notify_data);
  if (KI_FAILED(s)) return s;
  n->notify_update_pending = 0;
  // Radiosity percentages are reported less what an interrupted solution had reached.
  if (KiModuleIsInitialised(kRadiosityModule, 0) != 0)
    n->radiosity_offset_hook = nullptr;
  else if (!n->radiosity_offset_hook)
    n->radiosity_offset_hook = KiCallBackGet(kCbRadiosityInterruptionProgress);
  return 0;
}

KtStatus ks_sn_notfy_purge(void) {
  KtSnNotify *n = unit();
  if (!n) return kSnBad;
  return KiFreeListPurge(n->progress_records);
}

KtStatus ks_sn_notfy_terminate(void) {
  KtSnNotify *n = unit();
  if (!n) return kSnBad;
  // The kernel's hook goes back first, so that new kernel events no longer reach the progress
  // stacks while their free list and lock are taken down.
  if (n->saved_progress_hook != 1) {
    KiCallBackSet(KI_CB_PROGRESS, reinterpret_cast<KtFunc>(n->saved_progress_hook));
    n->saved_progress_hook = 1;
  }
  // Must precede the destruction of the free list: threads may still hold pointers to its records,
  // and the new generation makes them forget these at their next access.
  ks_sn_progress_new_generation();
  KiFreeListDestroy(n->progress_records);
  ks_sn_lock_destroy(n->lock);
  n->progress_records = nullptr;
  n->lock = nullptr;
  if (n->notify_data.text) ks_sn_notify_data_terminate(&n->notify_data);
  n->initialised = 0;
  return 0;
}
