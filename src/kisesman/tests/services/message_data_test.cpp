// The session manager's own message file: its notification texts print over the
// arguments their senders give and end their line, names carry no line end, and
// every class and shader of the shipped shader table has a display name there.

#include "shaders/sn_shade.h"
#include "sn_test.h"
#include "services/sn_services.h"
#include "sn_session_record.h"

namespace {

using namespace sntest;

std::vector<std::string> *g_output = nullptr;
void capture_output(const char *text) {
  if (g_output) g_output->push_back(text);
}

// Arguments of the types a signature names.
KtSnArgs sample(const char *signature) {
  static int anything;
  KtSnArgs args;
  for (const char *p = signature; *p; ++p) {
    switch (*p) {
      case 'i': args.add_int(-3); break;
      case 'u': args.add_nat(7); break;
      case 'd': args.add_double(0.5); break;
      case 's': args.add_string(ks_sn_ascii_convert("text")); break;
      default: args.add_pointer(&anything); break;
    }
  }
  return args;
}

class MessageDataTest : public ::testing::Test {
 protected:
  TableKernel kernel;
  Units units;
  Folder data;
  std::vector<std::string> output;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(units.status, 0u);
    g_output = &output;
    sn_shade_table()->output = capture_output;
    ASSERT_EQ(load_messages(data, shipped_messages()), 0u);
  }
  void TearDown() override { g_output = nullptr; }

  // The text of a message of the file (not a built-in one), as plain text.
  static bool text_of(KtNat32 number, std::string *text) {
    char buffer[kSnTextSize], builtin[kSnTextSize];
    if (ks_sn_message_lookup(KI_SN_TABLE_SESMAN, number, buffer, sizeof buffer) != 0) return false;
    if (sn_message_lookup_standard(number, builtin, sizeof builtin) == 0 &&
        ks_sn_string_functions()->are_equal(buffer, builtin))
      return false;
    const char *plain = KsGStringConvert(buffer, ks_sn_string_type(), KI_GSTRING_MULTIBYTE);
    *text = plain ? plain : "";
    return true;
  }
};

// The texts the handler was given, in order, as plain text.
void expect_texts(const Recorder &recorder, const std::vector<std::string> &expected) {
  ASSERT_EQ(recorder.notes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const char *plain = KsGStringConvert(recorder.notes[i].text.c_str(), ks_sn_string_type(), KI_GSTRING_MULTIBYTE);
    EXPECT_EQ(std::string(plain ? plain : ""), expected[i]) << recorder.notes[i].message;
  }
}

constexpr KtNat32 kShaderNames = 0x1000, kPresetFirst = 900, kPresetLast = 906, kDiagnostic = 54;

TEST_F(MessageDataTest, EveryNotificationTextPrintsOverItsArguments) {
  for (KtNat32 n = 0; n < kShaderNames; ++n) {
    std::string text;
    if (!text_of(n, &text) || text.find('%') == std::string::npos) continue;
    const char *signature = ks_sn_message_signature(n);
    ASSERT_NE(signature, nullptr) << n << ": " << text;
    char format[kSnTextSize];
    ASSERT_EQ(ks_sn_message_lookup(KI_SN_TABLE_SESMAN, n, format, sizeof format), 0u);
    char out[kSnOutputSize];
    EXPECT_EQ(ks_sn_string_ext_format(out, sizeof out, format, sample(signature)), 0u) << n << ": " << text;
  }
}

TEST_F(MessageDataTest, TextsEndTheirLineAndNamesCarryNone) {
  int texts = 0, names = 0;
  for (KtNat32 n = 0; n < 0x10000; ++n) {
    std::string text;
    if (!text_of(n, &text)) continue;
    ASSERT_FALSE(text.empty()) << n;
    const bool name = n >= kShaderNames || (n >= kPresetFirst && n <= kPresetLast);
    if (name || n == kDiagnostic) {
      EXPECT_EQ(text.find('\n'), std::string::npos) << n << ": " << text;
      ++names;
    } else {
      EXPECT_EQ(text.back(), '\n') << n << ": " << text;
      EXPECT_EQ(text.find('\n'), text.size() - 1) << n << ": " << text;
      ++texts;
    }
  }
  EXPECT_GT(texts, 0);
  EXPECT_GT(names, 0);
}

// What the handler is given for messages whose senders' arguments come in another
// order than the text shows them, that the text only partly shows, or that print a
// number with a literal percent sign.
TEST_F(MessageDataTest, SendersArgumentsPrintWhereTheTextPutsThem) {
  Recorder recorder;
  static int prototype;
  KtSnSession *none = nullptr;
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 57, nullptr, static_cast<const void *>(&prototype), "plain",
             KtNat32{20}, KtNat32{8192});
  _data reply = ki::data_none();
  KiSessionNotify(nullptr, KI_NOTIFY_VALUE, 301, &reply, KtNat32{20}, KtNat32{26}, KtNat32{KI_TYPE_FLOAT});
  sn::notify(nullptr, KI_NOTIFY_WARNING, kDiagnostic, nullptr, ks_sn_ascii_convert("Warning: replaced\n"));
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 205, nullptr, KtNat32{0xC08808}, static_cast<const void *>(none),
             static_cast<const void *>(&prototype), static_cast<const void *>(nullptr));
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 114, nullptr, KtNat32{0x8009}, ks_sn_ascii_convert("User"),
             static_cast<const void *>(&prototype));
  sn::notify(nullptr, KI_NOTIFY_PROGRESS, 602, nullptr, KtNat32{0x170300}, KtDouble{25.0});
  const std::vector<std::string> expected = {
      "Shader \"plain\" changed: index 20 -> 8192\n",
      "A value is wanted for argument 26 of shader 20\n",
      "Warning: replaced\n",
      "Session place 0xc08808 changed\n",
      "Variable 0x8009 of \"User\" changed\n",
      "Progress 0x170300: 25%\n",
  };
  expect_texts(recorder, expected);
}

// The session views' notifications, sent with the arguments their senders give
// (a render's memory limit is reported by the cached renderer with its object and by
// the renderer with a zero there), all have a text of their own.
TEST_F(MessageDataTest, TheSessionViewsNotificationsHaveTexts) {
  Recorder recorder;
  static int view, driver, device, object;
  const void *v = &view, *d = &driver, *dv = &device, *o = &object;
  const KtNat32 execute = 0x170014u;
  sn::notify(nullptr, KI_NOTIFY_INTERRUPT, 501, nullptr, v, execute, o);
  sn::notify(nullptr, KI_NOTIFY_INTERRUPT, 501, nullptr, v);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 502, nullptr, v, execute);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 503, nullptr, v, execute, o);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 504, nullptr, v, execute, o, KtNat32{1u << 20}, o);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 504, nullptr, v, execute, KtNat32{0}, KtNat32{4096}, o);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 505, nullptr, v);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 506, nullptr, v, d, dv, execute, o);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 507, nullptr, v, d, dv, KtNat32{0});
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 508, nullptr, v, KtInt32{12}, KtInt32{-3}, KtNat32{0x10000}, o);
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 509, nullptr, v, o);
  // The public entry takes them with the arguments their signatures fix.
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, 504, nullptr, v, execute, o, KtNat32{64}, o);
  KiSessionNotify(nullptr, KI_NOTIFY_INFORMATION, 508, nullptr, v, KtInt32{1}, KtInt32{2}, KtNat32{0}, o);
  const std::vector<std::string> expected = {
      "Should the update of the view stop?\n",
      "Should the update of the view stop?\n",
      "The radiosity solution changed: the view can show it\n",
      "Setting the memory limit of the render\n",
      "The render reached its memory limit of 1048576 bytes\n",
      "The render reached its memory limit of 4096 bytes\n",
      "The view changed with its update\n",
      "The render starts\n",
      "The render ended\n",
      "Picked at 12, -3\n",
      "The selection changed\n",
      "The render reached its memory limit of 64 bytes\n",
      "Picked at 1, 2\n",
  };
  expect_texts(recorder, expected);
}

TEST_F(MessageDataTest, EveryClassAndShaderOfTheShippedTableHasADisplayName) {
  ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
  ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
  for (const std::string &line : output) EXPECT_EQ(line.find("Cannot load locale name"), std::string::npos) << line;
  const KtSnShadeTable *t = sn_shade_table();
  int shaders = 0;
  for (KtNat32 c = t->first_class; c;) {
    const KtSnShadeEntry *cls = sn_shade_table_lookup(c, 0);
    ASSERT_NE(cls, nullptr) << c;
    std::string name;
    EXPECT_TRUE(text_of(4096 + c, &name)) << "class " << cls->name;
    for (KtNat32 s = cls->first_child; s;) {
      const KtSnShadeEntry *shader = sn_shade_table_lookup(s, 0);
      ASSERT_NE(shader, nullptr) << s;
      if (shader->kind == kShadeShader) {
        EXPECT_TRUE(text_of(4096 + s, &name)) << s << " " << shader->name;
        EXPECT_STREQ(KsGStringConvert(ks_sn_shade_get_string(s), ks_sn_string_type(), KI_GSTRING_MULTIBYTE),
                     name.c_str());
        ++shaders;
      }
      s = shader->next_sibling;
    }
    c = cls->next_sibling;
  }
  EXPECT_GT(shaders, 0);
  EXPECT_TRUE(output.empty());
}

}  // namespace
