/* A program from outside the build: it sees the installed include folder and the
 * shared library, nothing else. It brings the kernel up, installs two modules
 * through the exported interface, has one of them do some work, and terminates. */
#include <stdio.h>

#include "ki.h"

static int failed(const char *what, KtStatus status) {
  fprintf(stderr, "%s: status 0x%08x\n", what, (unsigned)status);
  return 1;
}

int main(void) {
  KtStatus s = KiSystemInitialise();
  if (KI_FAILED(s)) return failed("KiSystemInitialise", s);
  s = KiInstallModule(KiEntryMemory);
  if (KI_FAILED(s)) return failed("KiInstallModule(KiEntryMemory)", s);
  s = KiInstallModule(KiEntryTransforms);
  if (KI_FAILED(s)) return failed("KiInstallModule(KiEntryTransforms)", s);
  s = KiSystemStart();
  if (KI_FAILED(s)) return failed("KiSystemStart", s);

  KtTransform t = KiTransformCreate();
  const KtDoubleVector shift = {1, 2, 3};
  const KtPoint in = {1, 1, 1};
  KtPoint out = {0, 0, 0};
  if (!t) return failed("KiTransformCreate", 0);
  s = KiTransformTranslate(t, &shift);
  if (!KI_FAILED(s)) s = KiTransformPoint(&out, &in, t);
  if (KI_FAILED(s)) return failed("KiTransformTranslate, KiTransformPoint", s);
  if (out.x != 2 || out.y != 3 || out.z != 4) {
    fprintf(stderr, "(1, 1, 1) translated by (1, 2, 3) is (%g, %g, %g)\n", out.x, out.y, out.z);
    return 1;
  }
  KiTransformDestroy(t);

  s = KiSystemTerminate();
  if (KI_FAILED(s)) return failed("KiSystemTerminate", s);
  printf("%s\n", KiVersionString(KiVersionCurrent()));
  return 0;
}
