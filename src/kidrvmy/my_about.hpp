// The about dialog: the product picture, the version line and three web links.
#ifndef KI_MY_ABOUT_HPP
#define KI_MY_ABOUT_HPP

#include <string>

#include "my_ui.hpp"

class aboutVL {
 public:
  void showAboutDialog();
  void okAction();
  // Makes a field a link to an address (none: the field's own text).
  static void setHyperlinkWithTextField(ui::TextField &field, const char *address);
  static ui::Hyperlink hyperlinkFromString(const std::string &text, const std::string &url);

  ui::Window aboutWnd;
  ui::View imgAbout;
  ui::TextField versionText, infoLink, supportLink, upgradeLink, thanksText;
  int pictureReads = 0;  // how often the picture file was read

 private:
  bool shown_ = false;
};

#endif /* KI_MY_ABOUT_HPP */
