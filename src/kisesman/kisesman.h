/*
 * kisesman.h - the session manager (module 23): the entity model, its texts and
 * messages, and the notifications it sends to the application.
 *
 * The session manager never prints: every text, question and report reaches the
 * application through its notification handler, with a message number of message
 * table 1 and the message's arguments.
 */
#ifndef KI_KISESMAN_H
#define KI_KISESMAN_H

#include <stdarg.h>

#include "ki_entity.h"
#include "ki_types.h"

#define KI_MODULE_SESMAN 23u

/* ---- notifications -------------------------------------------------------------------
 * A handler gets the session entity (or null), the kind, the message number, the
 * formatted text in the session manager's string type, a reply record (null when no
 * value is expected; its type is 0 on entry) and the message's arguments, unread. */
typedef KtInt32 (*KtNotifyHandler)(_KtEntity *entity, KtNat32 kind, KtNat32 message, const char *text,
                                   _data *reply, va_list arguments);

/* Kinds (the low 24 bits of the kind word). */
enum {
  KI_NOTIFY_DEBUG = 0,
  KI_NOTIFY_INFORMATION = 1,
  KI_NOTIFY_WARNING = 2,
  KI_NOTIFY_ERROR = 3,
  KI_NOTIFY_YES_NO = 4,
  KI_NOTIFY_YES_NO_CANCEL = 5,
  KI_NOTIFY_FILE_NAME = 6,
  KI_NOTIFY_POINT = 7,
  KI_NOTIFY_VECTOR = 8,
  KI_NOTIFY_TEXT = 9,
  KI_NOTIFY_INTERRUPT = 10,
  KI_NOTIFY_VALUE = 11,
  KI_NOTIFY_PROGRESS = 12,
  KI_NOTIFY_PLUG_IN = 13
};
/* Flag of the kind word: format the text, call no handler. */
#define KI_NOTIFY_FORMAT_ONLY 0x2000000u
#define KI_NOTIFY_KIND_MASK 0x00FFFFFFu

/* Answers. */
enum {
  KI_ANSWER_HANDLED = 0,
  KI_ANSWER_REPLIED = 1,
  KI_ANSWER_YES = 2,
  KI_ANSWER_NO = 3,
  KI_ANSWER_CANCEL = 4,
  KI_ANSWER_NONE = 5,
  KI_ANSWER_STOP = 6,
  KI_ANSWER_NOT_HANDLED = 7,
  KI_ANSWER_NEVER_ASK = 8
};

/* Sends a notification; the arguments follow the reply record. A session of 1, or an
 * entity that is not a session, answers 5. The arguments of the message numbers the
 * system knows are checked against the message text; a text whose placeholders do
 * not fit the arguments is delivered unformatted. */
KI_API KtInt32 KiSessionNotify(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply, ...);
KI_API KtInt32 KsSessionNotify(_KtEntity *session, KtNat32 kind, KtNat32 message, _data *reply,
                               va_list arguments);

/* ---- texts ---------------------------------------------------------------------------- */
/* The text of a message of table 1, in a module buffer the next call overwrites; null
 * when there is none. */
KI_API const char *KiMessageIdGetGString(KtNat32 message);
/* A new string of the session manager's string type made from the text. */
KI_API char *KiGStringCreate(const char *text);
KI_API KtStatus KiGStringDestroy(char *string);

/* ---- the shader table ------------------------------------------------------------------ */
/* Adds (0x1), disables (0x2) or replaces (0x3) the shader-table entry of a shader
 * prototype; the application is told the old and the new shader index. */
KI_API KtStatus KsShaderTableModify(void *prototype, KtNat32 flags);

#endif /* KI_KISESMAN_H */
