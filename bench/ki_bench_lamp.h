// The photometric file the goniometric benchmarks load: a type C web of 25 planes by
// 37 cones (every 15 and 5 degrees) of intensities round 1000 candela.
#ifndef KI_BENCH_LAMP_H
#define KI_BENCH_LAMP_H

#include <fstream>
#include <string>

namespace kibench {

// Writes the lamp into `folder` and gives its path.
inline std::string write_lamp(const std::string &folder) {
  std::string cones, planes, values;
  for (int c = 0; c < 37; ++c) cones += std::to_string(c * 5) + " ";
  for (int p = 0; p < 25; ++p) planes += std::to_string(p * 15) + " ";
  for (int i = 0; i < 25 * 37; ++i) values += std::to_string(1000 + (i * 37) % 101) + ((i + 1) % 10 ? " " : "\n");
  const std::string path = folder + "/lamp.ies";
  std::ofstream(path, std::ios::binary) << "IESNA:LM-63-1995\n[TEST] bench\nTILT=NONE\n1 1000 1 37 25 1 2 0 0 0\n"
                                           "1 1 50\n" + cones + "\n" + planes + "\n" + values + "\n";
  return path;
}

}  // namespace kibench

#endif
