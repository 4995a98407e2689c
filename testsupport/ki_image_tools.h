// Tests of image files: files of a test's own, pictures in the portable pixmap
// form the command-line image tools read and write, and running those tools (a
// test skips when one is missing).
#ifndef KI_TEST_IMAGE_TOOLS_H
#define KI_TEST_IMAGE_TOOLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kitest {

using Bytes = std::vector<unsigned char>;

// A path under the test's temporary folder, named after the running test and
// `suffix` ("sky.tif" gives ".../<test>_sky.tif"); the file goes with the object.
class TempFile {
 public:
  explicit TempFile(const std::string &suffix);
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }
  const char *c_str() const { return path_.c_str(); }
  Bytes bytes() const;
  void write(const Bytes &bytes) const;

 private:
  std::string path_;
};

Bytes read_bytes(const std::string &path);
void write_bytes(const std::string &path, const Bytes &bytes);

// 8-bit RGB pixels, rows top first.
struct Picture {
  int width = 0, height = 0;
  Bytes rgb;  // width x height x 3
  const unsigned char *row(int y) const { return rgb.data() + static_cast<size_t>(y) * width * 3; }
};
// A picture whose every pixel differs from its neighbours in a way that shows
// swapped channels, rows or columns.
Picture test_picture(int width, int height);
// P6 (and P5, read as grey) portable pixmaps.
void write_ppm(const std::string &path, const Picture &picture);
bool read_ppm(const std::string &path, Picture *picture);
// An uncompressed 24-bit true-colour TGA file, rows from the top.
void write_tga(const std::string &path, const Picture &picture);

// Whether a command is found on the search path.
bool have_tool(const std::string &name);
// Runs a shell command: its exit status and what it wrote on standard output.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run(const std::string &command);

// The largest difference of two equal-sized pictures' bytes and the mean of the
// differences (255 and 255 when the sizes differ).
struct Difference {
  int largest = 255;
  double mean = 255.0;
};
Difference difference(const Picture &a, const Picture &b);

}  // namespace kitest

// Skips the running test unless the tool is there.
#define KITEST_NEED_TOOL(name)                                                   \
  do {                                                                           \
    if (!kitest::have_tool(name)) GTEST_SKIP() << (name) << " is not installed"; \
  } while (0)

#endif
