// Build-time generator of the embedded front-end table.
//
//   embed_files <build-folder> <output.cpp>
//
// Embeds every file of the front end's build folder. When the folder has no index.html (the
// program is built without its front end) it embeds a small stand-in page instead, so that the
// program always builds. The output is rewritten only when its content changes, so an unchanged
// front end does not recompile the program.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/embedded/builder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_files <build-folder> <output.cpp>\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::filesystem::path output = argv[2];

  std::vector<zept::shell::SourceFile> files;
  bool placeholder = !std::filesystem::is_regular_file(folder / "index.html");
  if (placeholder) {
    std::fprintf(stderr, "embed_files: no front-end build in %s; embedding the stand-in page\n",
                 folder.c_str());
    files = zept::shell::placeholder_files();
  } else {
    auto read = zept::shell::read_build_folder(folder);
    if (!read) {
      std::fprintf(stderr, "embed_files: %s\n", read.error().text().c_str());
      return 1;
    }
    files = std::move(*read);
  }
  auto table = zept::shell::build_table(std::move(files), placeholder);
  if (!table) {
    std::fprintf(stderr, "embed_files: %s\n", table.error().text().c_str());
    return 1;
  }
  std::string source = table->to_cpp_source();

  std::ifstream existing(output, std::ios::binary);
  if (existing) {
    std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (old == source) return 0;
  }
  std::filesystem::create_directories(output.parent_path());
  auto temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::fprintf(stderr, "embed_files: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, output);
  return 0;
}
