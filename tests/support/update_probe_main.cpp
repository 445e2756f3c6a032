// A stand-in for the program in the tests of updates: started by whatever path, it prints the
// version written at the end of its own file and at the end of the window module beside its real
// path (where the program finds its modules), as "program <version> module <version>". A file's
// version is the text after its last "\nversion ", up to the next line end.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string version_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "<missing>";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto mark = bytes.rfind("\nversion ");
  if (mark == std::string::npos)
    return "<none>";
  const auto start = mark + 9;
  return bytes.substr(start, bytes.find('\n', start) - start);
}

}  // namespace

int main() {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  std::printf("program %s module %s\n", version_of(self).c_str(),
              version_of(self.parent_path() / "libzept_window.so").c_str());
  return 0;
}
