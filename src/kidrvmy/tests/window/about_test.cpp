// The about dialog: its version line, its picture read once, and its links.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include <png.h>

#include "my_about.hpp"
#include "my_neutral.hpp"

namespace {

// Gives each test a temporary directory of its own as the application's root path, so a picture is
// there only when the test calls writePicture.
class AboutDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/about_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    ovApplicationInfo::instance().setRootPath(dir.c_str());
  }
  void TearDown() override {
    // Two of the tests return with the dialog still showing, so it is ended here and not carried
    // into the next test.
    ui::abortModal();
    // rmdir takes only an empty directory, so the picture goes first. Where no picture was written
    // this call fails without effect.
    std::remove((dir + "/VemralAbout.png").c_str());
    rmdir(dir.c_str());
    ovApplicationInfo::instance().setRootPath("");
  }
  void writePicture(int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w), image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    // Four bytes a pixel, all 200: an 8 by 4 picture takes 128 bytes. The row stride of 0 below
    // lets libpng work it out from the width.
    std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 4), 200);
    ASSERT_TRUE(png_image_write_to_file(&image, (dir + "/VemralAbout.png").c_str(), 0, px.data(), 0, nullptr));
  }
  std::string dir;
};

TEST_F(AboutDialog, FirstShowReadsThePictureAndDropsTheThanksLater) {
  writePicture(8, 4);
  aboutVL a;
  a.aboutWnd.frame = {300, 200};
  // The height of this text is what the window loses when the text is hidden: 200 - 40 = 160. The
  // width stays at 300.
  a.thanksText.frame = {280, 40};
  a.infoLink.text = "https://example.org/info";
  a.showAboutDialog();
  EXPECT_EQ(ui::modalWindow(), &a.aboutWnd);
  EXPECT_EQ(a.versionText.text, "Version 1.1.02");
  EXPECT_EQ(a.imgAbout.image.width, 8);
  EXPECT_EQ(a.imgAbout.image.height, 4);
  EXPECT_FALSE(a.thanksText.visible);
  EXPECT_DOUBLE_EQ(a.aboutWnd.frame.height, 160);
  EXPECT_DOUBLE_EQ(a.aboutWnd.frame.width, 300);
  EXPECT_EQ(a.infoLink.link.address, "https://example.org/info");
  a.okAction();
  EXPECT_EQ(ui::modalWindow(), nullptr);

  // With the file gone a second read could not succeed, so a width of 8 afterwards means the first
  // picture was kept.
  std::remove((dir + "/VemralAbout.png").c_str());
  a.showAboutDialog();  // the second show keeps the size and reads nothing
  EXPECT_EQ(a.pictureReads, 1);
  EXPECT_DOUBLE_EQ(a.aboutWnd.frame.height, 160);
  EXPECT_EQ(a.imgAbout.image.width, 8);
}

TEST_F(AboutDialog, AMissingPictureLeavesTheViewEmpty) {
  aboutVL a;
  a.showAboutDialog();
  EXPECT_EQ(ui::modalWindow(), &a.aboutWnd);
  EXPECT_EQ(a.imgAbout.image.width, 0);
  EXPECT_TRUE(a.imgAbout.image.rgba.empty());
}

TEST_F(AboutDialog, EveryLinkTextShowsInTheLinkStyle) {
  const struct {
    const char *text;
    bool valid;
  } cases[] = {{"https://example.org/support", true}, {"not an address", false}, {"", false}, {"a<b>", false}};
  for (const auto &c : cases) {
    ui::TextField f;
    f.text = c.text;
    aboutVL::setHyperlinkWithTextField(f, nullptr);
    EXPECT_EQ(f.link.text, c.text);
    EXPECT_TRUE(f.link.blue && f.link.underlined && f.link.handCursor) << c.text;
    // Text that is no address still gets the look of a link and keeps its words; the empty address
    // alone tells it apart.
    EXPECT_EQ(f.link.address.empty(), !c.valid) << c.text;
    EXPECT_TRUE(f.selectable && f.attributesEditable);
  }
}

}  // namespace
