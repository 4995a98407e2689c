// The scene section of the script: the current view.

#include "ge_internal.h"
#include "kiview.h"

namespace kigeoout {

// Reads the current view's general settings and resolution and writes them as script lines, ending
// with the line that makes the view current. With no current view the name written is NULL, and
// the create line and the closing KiViewSet line are left out. Both reads come before the settings
// are written, so a failed read leaves no half-written command behind the create line.
KtStatus write_view() {
  KtView view = KiViewGet();
  const Name name = view ? name_of(view) : Name{"NULL"};
  KtStatus s = 0;
  if (view) s |= emit("%s = KiViewCreate\n", name.text);
  KtDoublePoint from{}, to{};
  KtDoubleVector up{}, vpn{}, vpr{};
  KtEnum projection = 0;
  KtDouble screen_size = 0;
  KtStatus read = KiViewGetGeneral(view, &from, &to, &up, &projection, &screen_size, &vpn, &vpr);
  if (KI_FAILED(read)) return s | read;
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  read = KiViewGetResolution(view, &width, &height, &aspect);
  if (KI_FAILED(read)) return s | read;
  s |= emit("KiViewSetGeneral %s\\\n   ", name.text);
  s |= emit("[ %lf %lf %lf ]\\\n   ", from.x, from.y, from.z);
  s |= emit("[ %lf %lf %lf ]\\\n   ", to.x, to.y, to.z);
  s |= emit("[ %lf %lf %lf ]\\\n   ", up.x, up.y, up.z);
  s |= emit("%d\\\n   ", KtInt32(projection));
  s |= emit("%lf\\\n   ", screen_size);
  s |= emit("[ %lf %lf %lf ]\\\n   ", vpn.x, vpn.y, vpn.z);
  s |= emit("[ %lf %lf %lf ]\n", vpr.x, vpr.y, vpr.z);
  s |= emit("KiViewSetResolution %s %d %d %lf\n\n", name.text, KtInt32(width), KtInt32(height), aspect);
  if (view) s |= emit("KiViewSet %s\n\n", name.text);
  return s;
}

}  // namespace kigeoout
