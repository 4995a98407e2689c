// The render window's picture save.
#ifndef KI_MY_SAVE_HPP
#define KI_MY_SAVE_HPP

#include <cstdint>
#include <string>

// Writes the picture (rows of width * 3 bytes, encoded for display with `gamma`) as
// "jpg", "tiff" or "png" to a temporary file beside the path and renames it over the
// path; a PNG names its gamma. False with the encoder's or the system's text in *error.
bool write_picture(const std::string &type, const std::string &path, const std::uint8_t *rgb, int width,
                   int height, double gamma, std::string *error);

#endif /* KI_MY_SAVE_HPP */
