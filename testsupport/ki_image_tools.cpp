/*
 * Gives image tests their files, pictures, tool runs and comparisons. A test can write a generated
 * picture as PPM or TGA, pass its path to a command through run(), read the result with read_ppm
 * and measure it with difference(). The file access goes through read_bytes and write_bytes, which
 * report no errors: a file that cannot be opened reads as empty, and read_ppm then refuses it.
 */
#include "ki_image_tools.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kitest {

// Only the path is made here; the file appears when something writes to it. Two objects with the
// same suffix in one test share a path, and the first one destroyed removes the file for both.
// Parameterised tests have slashes in their names, which would otherwise read as folders.
TempFile::TempFile(const std::string &suffix) {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "test";
  for (char &c : name)
    if (c == '/') c = '_';
  // The process id keeps two runs of the same test (two build trees) apart.
  path_ = ::testing::TempDir() + name + "_" + std::to_string(::getpid()) + "_" + suffix;
}

TempFile::~TempFile() { std::remove(path_.c_str()); }
Bytes TempFile::bytes() const { return read_bytes(path_); }
void TempFile::write(const Bytes &bytes) const { write_bytes(path_, bytes); }

Bytes read_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Picture test_picture(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char *q = p.rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
      // With width 5, x = 1 gives 255 / 4 = 63 and x = 4 gives 255. A side of one pixel divides by
      // 1 instead of 0.
      q[0] = static_cast<unsigned char>(x * 255 / (width > 1 ? width - 1 : 1));
      q[1] = static_cast<unsigned char>(y * 255 / (height > 1 ? height - 1 : 1));
      q[2] = static_cast<unsigned char>((x * 7 + y * 13) % 256);
    }
  return p;
}

void write_ppm(const std::string &path, const Picture &p) {
  std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  Bytes b(head.begin(), head.end());
  b.insert(b.end(), p.rgb.begin(), p.rgb.end());
  write_bytes(path, b);
}

void write_tga(const std::string &path, const Picture &p) {
  constexpr size_t kHeader = 18;
  constexpr unsigned char kTrueColour = 2, kBitsPerPixel = 24, kRowsFromTop = 0x20;
  Bytes b(kHeader, 0);
  b[2] = kTrueColour;
  // Sizes are stored low byte first: 300 becomes 0x2C, 0x01. Sixteen bits limit each side to
  // 65535.
  b[12] = static_cast<unsigned char>(p.width & 0xFF);
  b[13] = static_cast<unsigned char>(p.width >> 8);
  b[14] = static_cast<unsigned char>(p.height & 0xFF);
  b[15] = static_cast<unsigned char>(p.height >> 8);
  b[16] = kBitsPerPixel;
  b[17] = kRowsFromTop;
  // TGA keeps a pixel as blue, green, red, the reverse of Picture.
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) b.insert(b.end(), {p.rgb[i + 2], p.rgb[i + 1], p.rgb[i]});
  write_bytes(path, b);
}

// Each refusal comes before *p is touched, so a failed read leaves the caller's picture as it was.
bool read_ppm(const std::string &path, Picture *p) {
  const Bytes b = read_bytes(path);
  size_t at = 0;
  // The next number of the header, comments skipped.
  auto number = [&](long *v) {
    while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
      if (b[at] == '#')
        while (at < b.size() && b[at] != '\n') ++at;
      else
        ++at;
    }
    if (at >= b.size() || !std::isdigit(b[at])) return false;
    *v = 0;
    while (at < b.size() && std::isdigit(b[at])) *v = *v * 10 + (b[at++] - '0');
    return true;
  };
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '6' && b[1] != '5')) return false;
  const bool grey = b[1] == '5';
  at = 2;
  long w, h, max;
  // A maximum of 255 means one byte a sample with no scaling, which the copy below relies on.
  if (!number(&w) || !number(&h) || !number(&max) || max != 255) return false;
  ++at;  // the one white-space byte before the pixels
  const size_t n = static_cast<size_t>(w) * h * (grey ? 1 : 3);
  if (b.size() < at + n) return false;
  p->width = static_cast<int>(w);
  p->height = static_cast<int>(h);
  p->rgb.clear();
  if (grey) {
    for (size_t i = 0; i < n; ++i) p->rgb.insert(p->rgb.end(), 3, b[at + i]);
  } else {
    p->rgb.assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  }
  return true;
}

bool have_tool(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

RunResult run(const std::string &command) {
  RunResult r;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = pclose(pipe);
  // A command killed by a signal answers -1, the same as a pipe that could not be opened.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

Difference difference(const Picture &a, const Picture &b) {
  Difference d;
  // Keeps the defaults of 255 and 255, so two empty pictures count as different too.
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return d;
  d.largest = 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const int e = std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    if (e > d.largest) d.largest = e;
    sum += e;
  }
  d.mean = sum / static_cast<double>(a.rgb.size());
  return d;
}

}  // namespace kitest
