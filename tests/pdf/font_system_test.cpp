/*
 * Checks that text can still be laid out when fontconfig offers no font folder: FONTCONFIG_FILE is
 * pointed at an empty configuration, a FontSystem is created under it, and the same word is shaped
 * at weights 400 and 700. The variable belongs to the whole process, so it is put back right after
 * the creation, before the fatal assertion on the result can leave the test.
 */
#include "pdf/font_system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/compiler/text_layout.hpp"
#include "pdf/embedded_fonts.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::pdf {
namespace {

TEST(PdfFontSystem, CarriesNotoSansWhenNoFontIsInstalled) {
  EXPECT_GT(noto_sans_regular().size(), 100'000u);
  EXPECT_EQ(noto_sans_regular().substr(0, 4), std::string_view("\0\1\0\0", 4));
  EXPECT_EQ(noto_sans_bold().substr(0, 4), std::string_view("\0\1\0\0", 4));

  // A configuration that names no font folder: only the built-in faces remain.
  testing_support::TempDir dir;
  testing_support::write_file_text(dir.path() / "fonts.conf",
                                   "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const char* previous = std::getenv("FONTCONFIG_FILE");
  // Copied, because the setenv call below may invalidate the pointer that getenv returned.
  const std::string kept = previous != nullptr ? previous : "";
  setenv("FONTCONFIG_FILE", (dir.path() / "fonts.conf").c_str(), 1);
  auto fonts = FontSystem::create();
  if (previous != nullptr) {
    setenv("FONTCONFIG_FILE", kept.c_str(), 1);
  } else {
    unsetenv("FONTCONFIG_FILE");
  }
  ASSERT_TRUE(fonts);

  std::vector<std::string> paths;
  for (const int weight : {400, 700}) {
    zept::pdf::compiler::TextBuffer buffer(
        **fonts, 16, 27.2f, zept::pdf::compiler::Wrap::Word, 400,
        zept::pdf::compiler::RichText{"Hello", {}},
        zept::pdf::compiler::TextAttributes{"sans-serif", weight});
    ASSERT_EQ(buffer.lines().size(), 1u);
    ASSERT_FALSE(buffer.lines()[0].glyphs.empty());
    const auto file = (*fonts)->file_of(buffer.lines()[0].glyphs[0].face.file);
    ASSERT_TRUE(file);
    // A path under /proc/self/fd names a descriptor this process holds open, not an installed font
    // file.
    EXPECT_TRUE(file->path.starts_with("/proc/self/fd/")) << file->path;
    paths.push_back(file->path);
  }
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);  // the bold face is a face of its own
}

}  // namespace
}  // namespace zept::pdf
