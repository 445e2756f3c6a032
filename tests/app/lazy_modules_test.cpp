// The program as it starts: the code that needs the large libraries is in modules beside the
// executable, loaded by the first call that needs them, so that a command that needs none of
// them maps none of them. What the dynamic loader reports (LD_DEBUG=files) shows what was mapped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept {
namespace {

using testing_support::run_shell;

// The libraries a run of `zept` with these arguments mapped, one "file=..." a line, and the
// command's standard output after them.
std::string loaded_by(const std::filesystem::path& home, const std::string& arguments) {
  // No session bus: the credential store is read at every start, and must not load the
  // desktop's libraries to learn that there is none.
  const std::string environment = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR='" +
                                  home.string() + "' ZEPT_CREDENTIAL_STORE=file HOME='" +
                                  home.string() + "' ";
  return run_shell("cd '" + home.string() + "' && " + environment + "LD_DEBUG=files " +
                   ZEPT_BINARY + " " + arguments + " 2>'" + (home / "err").string() +
                   "'; grep -o 'file=[^ ]*' '" + (home / "err").string() + "' | sort -u");
}

TEST(LazyModules, ACommandMapsOnlyTheLibrariesItUses) {
  const std::filesystem::path binary = ZEPT_BINARY;
  if (!std::filesystem::exists(binary.parent_path() / "libzept_documents.so")) {
    GTEST_SKIP() << "the program is built as one piece";
  }
  testing_support::TempDir home;
  const auto status = loaded_by(home.path(), "call get_runtime_status");
  EXPECT_NE(status.find("\"version\""), std::string::npos) << status;
  for (const char* library :
       {"libzept_", "libpoppler", "libqpdf", "libcairo", "libpango", "libarchive", "libcurl",
        "libsecret", "libglib", "libicuuc", "libcrypto"}) {
    EXPECT_EQ(status.find(library), std::string::npos) << library << " at start:\n" << status;
  }

  // Reading an office document loads the readers, and neither the PDF writer nor the network.
  std::filesystem::copy_file(std::string(ZEPT_TEST_FIXTURES) + "/documents/document.docx",
                             home.path() / "document.docx");
  const auto read = loaded_by(home.path(), "tool filesystem_read '{\"path\":\"" +
                                               (home.path() / "document.docx").string() + "\"}'");
  EXPECT_NE(read.find("Main title"), std::string::npos) << read;
  EXPECT_NE(read.find("libzept_documents.so"), std::string::npos) << read;
  for (const char* library : {"libzept_pdf", "libzept_net", "libcairo", "libcurl"}) {
    EXPECT_EQ(read.find(library), std::string::npos) << library << " for a document:\n" << read;
  }
}

}  // namespace
}  // namespace zept
