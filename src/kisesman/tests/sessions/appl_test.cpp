// The application context's first start, customise texts and the diagnostic
// handler that turns kernel diagnostics into notifications.

#include <string>

#include "kishaddb.h"
#include "kiview.h"
#include "sn_test.h"
#include "sessions/sn_appl.h"

namespace {

using namespace sntest;

// The kind starts at 99, a value the handler doesn't send here, so 99 after a call shows that
// capture() stored nothing.
struct Diagnosis {
  KtNat32 kind = 99, status = 0, module = 0, code = 0;
  std::string text;
};
// At file scope because capture() is a plain function and can't reach a test's locals. Reset it
// before each handler call.
Diagnosis g_seen;

// The va_arg reads must keep this order and these types: three KtNat32 values, then a string.
// Other messages are left before any argument is read, as theirs may differ. The text is copied,
// so it outlasts the call.
KtInt32 capture(_KtEntity *, KtNat32 kind, KtNat32 message, const char *, _data *, va_list args) {
  if (message != 16) return 0;
  g_seen.kind = kind;
  g_seen.status = va_arg(args, KtNat32);
  g_seen.module = va_arg(args, KtNat32);
  g_seen.code = va_arg(args, KtNat32);
  g_seen.text = va_arg(args, const char *);
  return 0;
}

class ApplTest : public SnTest {};

TEST_F(ApplTest, AfterTheFirstStartDiagnosticsArriveAsNotifications) {
  KtApplContext *c = ks_sn_appl();
  // Kept to show that the failed start leaves this handler in place and that terminate restores
  // it.
  const KtFunc kernel_handler = KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT);
  // Without the view module there is no default view: the start stays pending and
  // changes nothing.
  EXPECT_EQ(ks_sn_appl_update(), 0x20000006u);
  EXPECT_EQ(c->first_start_pending, 1u);
  EXPECT_EQ(c->default_view, nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT), kernel_handler);
  EXPECT_EQ(ks_sn_file_get_mode() & 0x8u, 0u);
  // Both modules must be installed and the system started again before the pending first start can
  // succeed.
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(ks_sn_appl_update(), 0u);
  EXPECT_EQ(c->first_start_pending, 0u);
  ASSERT_NE(c->default_view, nullptr);
  EXPECT_EQ(KiViewEvaluate(static_cast<KtView>(c->default_view)), 0u);
  EXPECT_EQ(ks_sn_file_get_mode() & 0x8u, 0x8u);
  void *const view = c->default_view;
  EXPECT_EQ(ks_sn_appl_update(), 0u);  // only the first does anything
  EXPECT_EQ(c->default_view, view);
  auto handler = reinterpret_cast<KtDiagnosticOutputFunc>(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT));
  ASSERT_EQ(reinterpret_cast<KtFunc>(handler), ki::as_func(sn_appl_ravd_diagnostic_handler));
  ks_sn_notify_set_handler(nullptr, capture);
  // The handler sends notifications only while this bit is set; the test clears it further down.
  ks_sn_module()->state_word |= kSnStateInitialised;
  KtDiagnosticArg arg{};
  arg.type = KI_TYPE_STRING;
  arg.value.string = const_cast<char *>("detail");
  struct Case {
    std::string argument;
    bool formatted;
  };
  // The short argument fits into the formatted text. With 2000 characters a fixed text arrives
  // instead, but status, module and code must still be right.
  const Case cases[] = {{"detail", true}, {std::string(2000, 'x'), false}};
  for (const Case &k : cases) {
    g_seen = Diagnosis{};
    arg.value.string = const_cast<char *>(k.argument.c_str());
    // The code (7) comes before the module (23) here, but after it in the notification. Different
    // numbers make a swap visible.
    handler(0x40000012u, 7, 23, 1, &arg);
    EXPECT_EQ(g_seen.kind, 0u);
    EXPECT_EQ(g_seen.status, 0x40000012u);
    EXPECT_EQ(g_seen.module, 23u);
    EXPECT_EQ(g_seen.code, 7u);
    if (k.formatted) {
      EXPECT_NE(g_seen.text.find("detail"), std::string::npos) << g_seen.text;
    } else {
      EXPECT_EQ(g_seen.text, "Unknown RAVD diagnostic!");
    }
  }
  // While the module is not initialised the former handler serves.
  ks_sn_module()->state_word &= ~kSnStateInitialised;
  // With the bit cleared capture() must not be reached, so the kind stays 99.
  g_seen = Diagnosis{};
  handler(0x40000012u, 7, 23, 0, nullptr);
  EXPECT_EQ(g_seen.kind, 99u);
  ks_sn_notify_set_handler(nullptr, nullptr);
  // The terminate puts the kernel's handler and the file calls back.
  ASSERT_EQ(ks_sn_appl_terminate(), 0u);
  EXPECT_EQ(c->default_view, nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT), kernel_handler);
  EXPECT_EQ(ks_sn_file_get_mode() & 0x8u, 0u);
  // Leaves the context initialised again after the terminate above.
  ASSERT_EQ(ks_sn_appl_initialise(), 0u);
}

// The text is split at colons: after an empty first field come user, group, password and locale.
// Thus ":5:0:secret::" names user 5 with a password, and "::::german" only a locale.
TEST_F(ApplTest, CustomiseChoosesUsersGroupsAndLocale) {
  KtApplContext *c = ks_sn_appl();
  ASSERT_EQ(ks_sn_appl_create_user(5, 1, "five"), 0u);
  ASSERT_EQ(ks_sn_appl_set_user_passwd(5, nullptr, "secret"), 0u);
  // A wrong password is refused and user 1 stays current.
  EXPECT_EQ(ks_sn_appl_customise(":5:0:wrong"), 0x20000402u);
  EXPECT_EQ(c->current_user, 1u);
  EXPECT_EQ(ks_sn_appl_customise(":5:0:secret::"), 0u);
  EXPECT_EQ(c->current_user, 5u);
  // A group id alone makes the group (if missing) and its own user current.
  EXPECT_EQ(ks_sn_appl_customise("::7"), 0u);
  ASSERT_NE(sn_appl_find_group(7), nullptr);
  // A group's own user is numbered group times 4096 plus 1, so group 7 gives 28673.
  EXPECT_EQ(c->current_user, 7u * 4096u + 1u);
  EXPECT_EQ(c->customised_group, 7u);
  EXPECT_EQ(ks_sn_appl_customise("::::german"), 0u);
  EXPECT_STREQ(c->locale, "german");
  // Empty, null, a user that isn't a number and an overlong password are all refused, and the
  // locale set before must survive. The cast gives the list a single element type, which a bare
  // nullptr would prevent.
  for (const char *bad : {"", static_cast<const char *>(nullptr), ":x", "::7:a-password-far-too-long-for-it"})
    EXPECT_EQ(ks_sn_appl_customise(bad), 0x20000012u) << (bad ? bad : "null");
  EXPECT_STREQ(c->locale, "german");
}

}  // namespace
