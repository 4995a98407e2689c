// The about dialog.
#include "my_about.hpp"

#include <cstdio>
#include <cstring>

#include "my_neutral.hpp"
#include "my_text.hpp"

namespace {
constexpr int kTextVersion = 122;
constexpr const char *kPictureFile = "VemralAbout.png";

// An address is valid when it is not empty and holds only characters a URL may carry.
bool valid_address(const std::string &s) {
  if (s.empty()) return false;
  // As unsigned, bytes from 0x80 up fail the upper test. The lower test also stops a zero byte
  // before strchr, which would find it as the string's terminator.
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7F || std::strchr("<>\"{}|\\^`", c)) return false;
  return true;
}
}  // namespace

ui::Hyperlink aboutVL::hyperlinkFromString(const std::string &text, const std::string &url) {
  ui::Hyperlink h;
  h.text = text;
  h.address = valid_address(url) ? url : std::string();
  h.blue = h.underlined = h.handCursor = true;
  return h;
}

// With a null address the field's own text serves as the address. One that fails valid_address
// leaves the link empty, though still drawn as a link.
void aboutVL::setHyperlinkWithTextField(ui::TextField &field, const char *address) {
  field.attributesEditable = true;
  field.selectable = true;
  field.link = hyperlinkFromString(field.text, address ? address : field.text);
}

void aboutVL::showAboutDialog() {
  for (ui::TextField *field : {&infoLink, &supportLink, &upgradeLink}) {
    setHyperlinkWithTextField(*field, nullptr);
    ++field->redraws;
  }
  char line[128];
  std::snprintf(line, sizeof line, "%s %s.%s.%s", text_of(kTextVersion), "1", "1", "02");
  versionText.text = line;
  // Runs on the first showing only; repeated, the window would lose the height of the thanks text
  // at every opening. If the picture cannot be read, the image stays as it was.
  if (!shown_) {
    shown_ = true;
    ++pictureReads;
    ui::loadPicture(std::string(ovApplicationInfo::instance().rootPath()) + "/" + kPictureFile, &imgAbout.image);
    thanksText.visible = false;
    aboutWnd.frame.height -= thanksText.frame.height;
  }
  ui::runModal(aboutWnd);
}

void aboutVL::okAction() { ui::abortModal(); }
