// A native plug-in for the tests, its answers chosen when it is built:
// PRECISION, THREADS, ANSWERS_DESTRUCTOR, LOCALES, MARKER (set in the environment
// by the constructor, so that a test sees whether the bundle was ever opened).
#include <cstdlib>
#include <cstring>

#include "ki_types.h"

namespace {

KtNat32 g_locale_count = LOCALES;  // a variable: LOCALES may be 0
const char *const kLocales[] = {"en", "de", "fr"};
const char *const kTexts[] = {"Test bundle", "Testbündel", "Paquet d'essai"};

__attribute__((constructor)) void mark_opened() { setenv(MARKER, "opened", 1); }

void give_word(_data *v, KtType type, KtNat32 word) {
  v->type = type;
  v->value.nat32 = word;
}

KtStatus destroy_data(void *, void *) { return 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) KtStatus KiPlugInDLLQuery(void *, const char *key, _data *qualifier,
                                                                             _data *value) {
  if (!key || !value) return 0x20000012u;
  if (!std::strcmp(key, "KSD:floating point precision")) give_word(value, KI_TYPE_NAT32, PRECISION);
  else if (!std::strcmp(key, "KSD:multithread support")) give_word(value, KI_TYPE_BOOLEAN, THREADS);
  else if (!std::strcmp(key, "KSD:class")) give_word(value, KI_TYPE_ENUM, 6);
  else if (!std::strcmp(key, "KSD:type")) give_word(value, KI_TYPE_ENUM, 2);
  else if (!std::strcmp(key, "KSD:version")) give_word(value, KI_TYPE_ENUM, 0x07070000u);
  else if (!std::strcmp(key, "KSD:required version")) give_word(value, KI_TYPE_ENUM, 0x07070000u);
  else if (!std::strcmp(key, "KSD:destructor") && ANSWERS_DESTRUCTOR) {
    value->type = KI_TYPE_FUNC;
    value->value.func = reinterpret_cast<KtFunc>(destroy_data);
  } else if (!std::strcmp(key, "KSD:name")) {
    value->type = KI_TYPE_STRING;
    value->value.string = const_cast<char *>(MARKER);
  } else if (!std::strcmp(key, "KSD:locale_info") && qualifier && qualifier->value.nat32 < g_locale_count) {
    const KtNat32 i = qualifier->value.nat32;
    qualifier->type = KI_TYPE_STRING;
    qualifier->value.string = const_cast<char *>(kLocales[i]);
    value->type = KI_TYPE_STRING;
    value->value.string = const_cast<char *>(kTexts[i]);
  } else {
    return 2;
  }
  return 0;
}

// Counts its calls in the environment: "KI_TEST_BUNDLE_INIT".
extern "C" __attribute__((visibility("default"))) KtStatus KiPlugInDLLInitialise(void *, KtFunc, KtFunc) {
  setenv("KI_TEST_BUNDLE_INIT", MARKER, 1);
  return 0;
}
