// The pixel helpers of the render image's library: a 24-bit pixel, the mix of two
// pixels and a gamma table.
#ifndef KI_MY_PIXELS_HPP
#define KI_MY_PIXELS_HPP

#include <cstdint>

struct t_rgb {
  std::uint8_t r, g, b;
};

// Moves two pixels towards each other: weight x of its own colour, 1 - x of the other.
void peMixColors(t_rgb *a, t_rgb *b, float x);

class cGammaTable {
 public:
  cGammaTable();
  bool InitTable(double gamma);
  std::uint8_t GetColor(std::uint8_t c) const { return table_[c]; }
  signed char GetColor(signed char c) const { return static_cast<signed char>(table_[static_cast<std::uint8_t>(c)]); }
  double Gamma() const { return gamma_; }

 private:
  std::uint8_t table_[256];
  double gamma_ = 1.0;
};

#endif /* KI_MY_PIXELS_HPP */
