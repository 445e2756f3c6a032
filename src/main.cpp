#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ZEPT %s\n", ZEPT_VERSION);
    return 0;
  }
  std::fprintf(stderr, "ZEPT %s: the desktop window is not built yet\n", ZEPT_VERSION);
  return 0;
}
