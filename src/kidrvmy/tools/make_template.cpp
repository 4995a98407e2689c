// Makes the template archive from its readable source through the public calls:
//   make_template <source.json> <data folder> <archive out>
// Every folder and entry of the source becomes an entity below one directory, which
// is saved as a binary archive. An entry whose shader or entity kind the system cannot
// make yet is reported and left out; the answer is then 1 and no archive is written.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ki_sesman.h"
#include "kidrvmy.h"
#include "my_ks_calls.hpp"
#include "template_builder.hpp"

using nlohmann::json;
using ks::calls;

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_template <source.json> <data folder> <archive out>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  json source;
  try {
    source = json::parse(in);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "make_template: %s: %s\n", argv[1], e.what());
    return 2;
  }
  if (KSInitialise(argv[2]) != 0) {
    std::fprintf(stderr, "make_template: the rendering system did not start\n");
    return 2;
  }
  std::vector<std::string> missing;
  _KtEntity *root = tmpl::build(source, missing);
  for (const std::string &m : missing) std::fprintf(stderr, "make_template: cannot make %s\n", m.c_str());
  int answer = missing.empty() && root ? 0 : 1;
  _KtEntity *archive = answer == 0 ? calls().KiEntityCreateArchive(nullptr, nullptr, root) : nullptr;
  if (answer == 0 && !archive) {
    std::fprintf(stderr, "make_template: no archive over the catalogue\n");
    answer = 2;
  }
  const KtStatus saved = archive ? KiEntitySave(archive, argv[3]) : 0;
  if (saved & 2u) {
    std::fprintf(stderr, "make_template: %s could not be written (status 0x%x)\n", argv[3], saved);
    answer = 2;
  }
  KSTerminate();
  return answer;
}
