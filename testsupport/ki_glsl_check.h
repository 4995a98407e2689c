// Compiling a real-time program text of a shader library as a GLSL fragment shader
// with the reference compiler, inside a frame that declares what the program generator
// would supply around it.
#ifndef KI_TEST_GLSL_CHECK_H
#define KI_TEST_GLSL_CHECK_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kitest {

inline bool have_glsl_compiler() { return std::system("command -v glslangValidator > /dev/null 2>&1") == 0; }

// The compiler's report on a whole shader of the stage ("frag" or "vert"); empty when
// it compiled.
inline std::string glsl_source_errors(const std::string &source, const char *stage) {
  char dir[] = "/tmp/ki_glsl_XXXXXX";
  if (!mkdtemp(dir)) return "no temporary directory";
  const std::string path = std::string(dir) + "/program." + stage, log_path = path + ".log";
  if (FILE *f = std::fopen(path.c_str(), "w")) {
    std::fputs(source.c_str(), f);
    std::fclose(f);
  }
  const int status = std::system(("glslangValidator " + path + " > " + log_path + " 2>&1").c_str());
  std::string log;
  if (FILE *l = std::fopen(log_path.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, l)) log += line;
    std::fclose(l);
  }
  std::remove(log_path.c_str());
  std::remove(path.c_str());
  rmdir(dir);
  return status == 0 ? std::string() : log + source;
}

// The compiler's report on `declarations`, then main() with `body` between
// `prologue` and `epilogue`; empty when it compiled.
inline std::string glsl_errors(const std::string &declarations, const std::string &prologue, const char *body,
                               const std::string &epilogue) {
  return glsl_source_errors(
      "#version 110\n" + declarations + "void main() {\n" + prologue + (body ? body : "") + epilogue + "}\n", "frag");
}

}  // namespace kitest

#endif
