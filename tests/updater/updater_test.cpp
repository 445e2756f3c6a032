/*
 * Checks the updater against a local HTTPS server, and the replacement of the program's files on
 * disk. A check asks the endpoints in order for a manifest; an install goes on to fetch the
 * package, verify its signature and put the new files in place, and the failing cases must leave
 * the old ones untouched. InterruptedInstall records the steps of one whole install, then kills a
 * child process after each of them and starts what is left. Two tests act as children of others:
 * they skip themselves unless an environment variable is set, and are started through this same
 * test binary with a filter.
 */
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/minisign_keys.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "test_paths.hpp"
#include "updater/process_image.hpp"

namespace zept::updater {
namespace {

using testing_support::MinisignKeys;
using testing_support::read_file_text;
using testing_support::release_manifest;
using testing_support::run_shell;
using testing_support::UpdateReply;
using testing_support::x86_64_package;
using Body = UpdateReply::Body;

// Holds the server and makes updaters that take 0.3.3 for the running version, so "newer" and
// "lower" in the tables are measured against that.
class UpdaterTest : public ::testing::Test {
 protected:
  // A path becomes an address on the server, while a full https address passes unchanged, which
  // lets a case name an endpoint elsewhere. The empty default key is enough for tests that check
  // without installing. Without trusted, no CA file is given and nothing vouches for the server's
  // certificate.
  Updater make(std::vector<std::string> paths, std::string pubkey = "", bool trusted = true) const {
    std::vector<std::string> endpoints;
    for (auto& path : paths)
      endpoints.push_back(path.starts_with("https://") ? path : server.url(path));
    auto updater = Updater::create(
        {.endpoints = endpoints, .pubkey = pubkey, .ca_file = trusted ? server.ca_file() : ""},
        *SemVer::parse("0.3.3"));
    EXPECT_TRUE(updater) << updater.error().text();
    return std::move(*updater);
  }

  // The check's outcome in one line.
  std::string check(std::vector<std::string> paths, bool trusted = true) const {
    auto result = make(std::move(paths), "", trusted).check();
    // The prefix carries the every_endpoint_not_found flag, because the message can be the same
    // with and without it: a 500 followed by a 404 ends in the same words as two 404s.
    if (!result) {
      return (result.error().every_endpoint_not_found ? "404s: " : "failed: ") +
             result.error().text;
    }
    // Two layers: the result fails when no endpoint gave a usable answer, and the optional inside
    // it is empty when there is nothing newer. Hence the double dereference below.
    if (!*result)
      return "none";
    const auto& update = **result;
    return update.version.to_string() + " " + update.notes.value_or("-") + " " +
           (update.published_at ? display_release_time(*update.published_at) : "-") + " " +
           update.url + " " + update.signature;
  }

  mutable testing_support::UpdateServer server;
};

TEST_F(UpdaterTest, CreationNeedsHttpsEndpoints) {
  auto current = *SemVer::parse("0.3.3");
  auto none = Updater::create(UpdaterSettings{}, current);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Updater does not have any endpoints set.");
  // One plain http address refuses the whole list although the first endpoint is fine, and the
  // message names the address at fault.
  auto plain =
      Updater::create({.endpoints = {"https://a/x", "http://127.0.0.1:1/alpha/latest.json"},
                       .pubkey = "",
                       .ca_file = ""},
                      current);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(),
            "the update endpoint must use https: http://127.0.0.1:1/alpha/latest.json");
}

TEST_F(UpdaterTest, ChecksTheEndpointsInOrder) {
  const std::string fallback =
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
      "`platforms` object";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, UpdateReply>> replies;
    std::vector<std::string> endpoints;
    // An expected text that ends in a colon and a blank is compared as a prefix.
    std::string expected;
  };
  // An https address on a port where no server is expected, to get a failed connection and not an
  // HTTP status.
  const std::string closed = "https://127.0.0.1:1/alpha/latest.json";
  // The version is judged before the platforms: a lower release for Windows alone is "none", a
  // newer one is a failure. Build metadata counts, so 0.3.3+1 is an update, while 0.3.3-rc.1 is
  // older than 0.3.3. An endpoint that fails passes the turn to the next, and a later 404 does not
  // replace the error of an earlier one. The 1 MiB limit holds both for an announced size and for
  // a body that never ends.
  const Case cases[] = {
      {"same version", {{"/a", UpdateReply::whole(release_manifest("0.3.3"))}}, {"/a"}, "none"},
      {"lower version", {{"/a", UpdateReply::whole(release_manifest("0.3.2"))}}, {"/a"}, "none"},
      {"no content", {{"/a", UpdateReply::whole("", 204)}}, {"/a"}, "none"},
      {"lower, other platforms only",
       {{"/a",
         UpdateReply::whole(
             R"({"version":"0.3.2","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})")}},
       {"/a"},
       "none"},
      {"newer, other platforms only",
       {{"/a",
         UpdateReply::whole(
             R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})")}},
       {"/a"},
       "failed: " + fallback},
      {"newer with notes and time",
       {{"/a", UpdateReply::whole(release_manifest(
                   "0.4.0", "https://h/p", "sig",
                   R"("notes":"New things","pub_date":"2025-06-01T09:05:03.120Z",)"))}},
       {"/a"},
       "0.4.0 New things 2025-06-01 9:05:03.12 +00:00:00 https://h/p sig"},
      {"time with an offset",
       {{"/a", UpdateReply::whole(release_manifest("0.4.0", "https://h/p", "sig",
                                                   R"("pub_date":"2025-06-01T12:00:00+02:00",)"))}},
       {"/a"},
       "0.4.0 - 2025-06-01 12:00:00.0 +02:00:00 https://h/p sig"},
      {"top-level package",
       {{"/a", UpdateReply::whole(R"({"name":"0.3.4","url":"https://h/p","signature":"sig"})")}},
       {"/a"},
       "0.3.4 - - https://h/p sig"},
      {"top-level without url",
       {{"/a", UpdateReply::whole(R"({"version":"0.3.4","signature":"sig"})")}},
       {"/a"},
       "failed: the `url` field was not set on the updater response"},
      {"pre-release of a newer version",
       {{"/a", UpdateReply::whole(release_manifest("0.3.4-beta.1"))}},
       {"/a"},
       "0.3.4-beta.1 - - https://x/p s"},
      {"pre-release of the same version",
       {{"/a", UpdateReply::whole(release_manifest("0.3.3-rc.1"))}},
       {"/a"},
       "none"},
      {"build of the same version",
       {{"/a", UpdateReply::whole(release_manifest("0.3.3+1"))}},
       {"/a"},
       "0.3.3+1 - - https://x/p s"},
      {"not found", {}, {"/a"}, "404s: Could not fetch a valid release JSON from the remote"},
      {"every endpoint not found",
       {},
       {"/a", "/b"},
       "404s: Could not fetch a valid release JSON from the remote"},
      {"not found, then a release",
       {{"/b", UpdateReply::whole(release_manifest("0.4.0"))}},
       {"/a", "/b"},
       "0.4.0 - - https://x/p s"},
      {"server error, then not found",
       {{"/a", UpdateReply::whole("oops", 500)}},
       {"/a", "/b"},
       "failed: Could not fetch a valid release JSON from the remote"},
      {"bad manifest, then a release",
       {{"/a", UpdateReply::whole("{nope")}, {"/b", UpdateReply::whole(release_manifest("0.4.0"))}},
       {"/a", "/b"},
       "0.4.0 - - https://x/p s"},
      {"bad manifest, then not found",
       {{"/a", UpdateReply::whole(R"({"version":"x","url":"u","signature":"s"})")}},
       {"/a", "/b"},
       "failed: the `version` of the updater response is not a semantic version: x"},
      {"endless manifest",
       {{"/a", UpdateReply::with(Body::Endless, std::string(65536, ' '))}},
       {"/a"},
       "failed: the release manifest is larger than 1 MiB"},
      {"2 GiB manifest",
       {{"/a", UpdateReply::with(Body::Huge, std::string(65536, ' '), "2147483648")}},
       {"/a"},
       "failed: the release manifest is larger than 1 MiB"},
      {"no server, then not found",
       {},
       {closed, "/b"},
       "failed: request to " + closed + " failed: "},
  };
  for (const auto& c : cases) {
    // A reply left from the previous case would answer a path that this case expects not to be
    // found.
    server.clear();
    for (const auto& [path, reply] : c.replies)
      server.set(path, reply);
    const std::string got = check(c.endpoints);
    // What follows the prefix is the connection error's own wording, which the test does not fix.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
  for (const auto& seen : server.seen())
    EXPECT_EQ(seen.accept, "application/json") << seen.path;
}

TEST_F(UpdaterTest, RefusesAServerItDoesNotTrust) {
  server.set("/a", UpdateReply::whole(release_manifest("0.4.0")));
  // The server would offer an update, so an updater that skipped the certificate check would
  // return 0.4.0 here. The word "certificate" shows that the request failed for lack of trust and
  // not, say, on a refused connection.
  const std::string got = check({"/a"}, /*trusted=*/false);
  EXPECT_TRUE(got.starts_with("failed: request to " + server.url("/a") + " failed: ")) << got;
  EXPECT_NE(got.find("certificate"), std::string::npos) << got;
}

// One call of the progress callback: the bytes it reported and the total it was given, which is
// empty when the server announced no usable size.
struct Piece {
  std::uint64_t length;
  std::optional<std::uint64_t> total;
};

// Adds a program file in a folder of its own and a key pair, so that a test can serve a signed
// package and then look at what the install left on disk.
class UpdaterInstallTest : public UpdaterTest {
 protected:
  // Called by the framework before each test and again by the tests for each case, to put the old
  // program back. Opening the file truncates it and follows links, so a test whose install leaves
  // a link in this place has to remove the link first.
  void SetUp() override {
    executable = dir.path() / "zept";
    std::ofstream(executable, std::ios::binary) << "the program before the update";
    std::filesystem::permissions(executable, std::filesystem::perms(0755));
  }

  // Serves a manifest for 0.4.0 whose package is the reply at "/pkg", then installs it.
  Result<void> install(UpdateReply package, const std::string& signature,
                       const std::string& url = "") {
    // The signature and address travel in the manifest and not with the package. A case can
    // therefore pair a package with a signature that does not fit it, or name an address outside
    // the server.
    server.set("/alpha/latest.json",
               UpdateReply::whole(
                   release_manifest("0.4.0", url.empty() ? server.url("/pkg") : url, signature)));
    package.content_type = "application/octet-stream";
    server.set("/pkg", package);
    auto updater = make({"/alpha/latest.json"}, keys.public_key());
    auto update = updater.check();
    EXPECT_TRUE(update && *update);
    // The callbacks below append to these members, and a test installs several times; without the
    // reset a case would count the pieces of the one before.
    pieces.clear();
    ended = false;
    return updater.download_and_install(
        **update, {executable, companions},
        {.on_piece =
             [this](std::uint64_t n, std::optional<std::uint64_t> t) {
               pieces.push_back({n, t});
             },
         .on_end = [this] { ended = true; }});
  }

  // Lists the names directly in the folder, which shows leftover temporary files as well. A
  // directory iterator gives no fixed order, so a test that expects several names sorts them.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::uint64_t received() const {
    std::uint64_t sum = 0;
    for (const auto& piece : pieces)
      sum += piece.length;
    return sum;
  }

  testing_support::TempDir dir;
  std::filesystem::path executable;
  // Empty for a program of one file, where the package is the executable itself. With entries, the
  // package must be a tar archive that holds the executable and each of these files.
  std::vector<std::filesystem::path> companions;
  MinisignKeys keys;
  std::vector<Piece> pieces;
  bool ended = false;
};

TEST_F(UpdaterInstallTest, InstallsAVerifiedPackageInPlace) {
  const std::string package = x86_64_package();
  struct Case {
    const char* what;
    UpdateReply reply;
    std::optional<std::uint64_t> total;
    MinisignKeys::Algorithm algorithm;
  };
  // The third column is the total handed to the callback. A wrong announcement does not fail the
  // install: "0" and "+1000" are passed on as 0 and 1000, and "12x" counts as no size. What
  // decides is the signature, here in both algorithms.
  const Case cases[] = {
      {"announced size", UpdateReply::whole(package), package.size(),
       MinisignKeys::Algorithm::Prehashed},
      {"no size", UpdateReply::with(Body::Chunked, package), std::nullopt,
       MinisignKeys::Algorithm::Plain},
      {"size 0 announced", UpdateReply::with(Body::ChunkedLength, package, "0"), 0,
       MinisignKeys::Algorithm::Prehashed},
      {"longer than announced", UpdateReply::with(Body::ChunkedLength, package, "+1000"), 1000,
       MinisignKeys::Algorithm::Prehashed},
      {"size not a number", UpdateReply::with(Body::ChunkedLength, package, "12x"), std::nullopt,
       MinisignKeys::Algorithm::Prehashed},
  };
  for (const auto& c : cases) {
    // The previous case has replaced the program, so the old one is written again.
    SetUp();
    auto done = install(c.reply, keys.sign(package, c.algorithm));
    ASSERT_TRUE(done) << c.what << ": " << done.error().text();
    EXPECT_TRUE(ended) << c.what;
    EXPECT_EQ(read_file_text(executable), package) << c.what;
    EXPECT_EQ(std::filesystem::status(executable).permissions(), std::filesystem::perms(0755));
    // The program is the sole file left, so whatever the download was stored in has been moved or
    // removed.
    EXPECT_EQ(folder(), std::vector<std::string>{"zept"}) << c.what;
    // More than one piece shows that progress is reported during the download and not once at its
    // end.
    ASSERT_GT(pieces.size(), 1u) << c.what;
    EXPECT_EQ(received(), package.size()) << c.what;
    for (const auto& piece : pieces)
      EXPECT_EQ(piece.total, c.total) << c.what;
  }
  // Without this flag the loop would pass when no recorded request names the package at all.
  bool asked_for_package = false;
  for (const auto& seen : server.seen()) {
    if (seen.path == "/pkg") {
      asked_for_package = true;
      EXPECT_EQ(seen.accept, "application/octet-stream");
    }
  }
  EXPECT_TRUE(asked_for_package);
}

TEST_F(UpdaterInstallTest, LeavesTheProgramAsItWasOnEveryFailure) {
  const std::string package = x86_64_package();
  std::string changed = package;
  // Flips one bit in the middle and keeps the length, so the size cannot give the change away.
  changed[changed.size() / 2] ^= 0x40;
  MinisignKeys other;
  const std::string mismatch = "The signature verification failed";
  struct Case {
    const char* what;
    UpdateReply reply;
    std::string signature;
    std::string url;  // empty: the server's "/pkg"
    std::string expected;
  };
  // The script that is no executable carries a valid signature, so its refusal comes from the look
  // at the content. The size 536870913 is 512 * 1024 * 1024 + 1, one byte over the limit, and the
  // announcement alone is enough to refuse it. The http address is refused both in the manifest
  // and as the target of a redirect.
  const Case cases[] = {
      {"signed by another key", UpdateReply::whole(package), other.sign(package), "", mismatch},
      {"changed after signing", UpdateReply::whole(changed), keys.sign(package), "", mismatch},
      {"forged trusted comment", UpdateReply::whole(package),
       keys.sign(package, MinisignKeys::Algorithm::Prehashed, "a", "b"), "", mismatch},
      {"not an executable", UpdateReply::whole("#!/bin/sh\necho hi\n"),
       keys.sign("#!/bin/sh\necho hi\n"), "", "package is not a linux-x86_64 executable"},
      {"server error", UpdateReply::whole("broken", 500), keys.sign(package), "",
       "`Download request failed with status: 500 Internal Server Error`"},
      {"not found", UpdateReply::whole("", 404), keys.sign(package), "",
       "`Download request failed with status: 404 Not Found`"},
      {"stream cut", UpdateReply::with(Body::Cut, package), keys.sign(package), "", "request to "},
      {"too large announced", UpdateReply::with(Body::ChunkedLength, package, "536870913"),
       keys.sign(package), "", "package larger than 512 MiB"},
      {"redirect to http", UpdateReply::redirect("http://127.0.0.1:1/pkg"), keys.sign(package), "",
       "request to " + server.url("/pkg") +
           " failed: only https addresses are fetched: http://127.0.0.1:1/pkg"},
      {"package over http", UpdateReply::whole(package), keys.sign(package),
       "http://127.0.0.1:1/pkg", "the package address must use https: http://127.0.0.1:1/pkg"},
      {"signature undecodable", UpdateReply::whole(package), "%%%", "",
       "invalid signature: the signature is not Base64 text"},
  };
  for (const auto& c : cases) {
    SetUp();
    auto done = install(c.reply, c.signature, c.url);
    ASSERT_FALSE(done) << c.what;
    // A trailing blank marks a prefix: how a cut stream is described after the address is left
    // open.
    if (c.expected.ends_with(" ")) {
      EXPECT_TRUE(done.error().text().starts_with(c.expected))
          << c.what << ": " << done.error().text();
    } else {
      EXPECT_EQ(done.error().text(), c.expected) << c.what;
    }
    // Both checks are needed: the old bytes must still be there, and no partial download may lie
    // beside them.
    EXPECT_EQ(read_file_text(executable), "the program before the update") << c.what;
    EXPECT_EQ(folder(), std::vector<std::string>{"zept"}) << c.what;
  }
}

TEST_F(UpdaterInstallTest, FollowsRedirectsToHttps) {
  const std::string package = x86_64_package();
  server.set("/moved", UpdateReply::whole(package));
  // "/pkg" answers with the redirect alone, and the signature is that of the bytes served at
  // "/moved". So the signature is checked against what finally arrived.
  auto done = install(UpdateReply::redirect(server.url("/moved")), keys.sign(package));
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(read_file_text(executable), package);
}

TEST_F(UpdaterInstallTest, ReplacesEveryFileOfAProgramOfSeveralFiles) {
  const auto module = dir.path() / "libzept_window.so";
  const std::string program = x86_64_package();
  // Any real x86-64 program will do for the module, as each member has to pass the same check for
  // an executable; the plain text below fails it.
  const std::string library = read_file_text("/bin/true");
  const std::string text = "not a program";
  testing_support::TempDir stage;
  // A tar archive of the named members, each with its content.
  auto archive = [&](const std::vector<std::pair<std::string, std::string>>& members) {
    std::string names;
    for (const auto& [name, content] : members) {
      std::ofstream(stage.path() / name, std::ios::binary) << content;
      names += " " + name;
    }
    const auto path = stage.path() / "package.tar";
    // Removed first so that a tar that fails cannot hand back the archive of an earlier call.
    // Files of earlier calls stay in the stage folder, but just the names listed are packed.
    std::filesystem::remove(path);
    run_shell("tar --format=ustar -cf " + path.string() + " -C " + stage.path().string() + names);
    return read_file_text(path);
  };
  struct Case {
    const char* what;
    std::string package;
    std::string expected;  // "ok" or the failure
  };
  const std::string refused = "package is not an archive of the program's files: ";
  // The members must match the program's files exactly, neither fewer nor more. The last case is a
  // package that would do for a program of one file; with a companion set it is refused for not
  // being an archive.
  const Case cases[] = {
      {"both files", archive({{"zept", program}, {"libzept_window.so", library}}), "ok"},
      {"one missing", archive({{"zept", program}}), refused + "it lacks libzept_window.so"},
      {"one too many",
       archive({{"zept", program}, {"libzept_window.so", library}, {"other", library}}),
       refused + "an unexpected member: other"},
      {"a member that is no program", archive({{"zept", program}, {"libzept_window.so", text}}),
       "package is not a linux-x86_64 executable"},
      {"the executable alone", program, refused + "not a tar archive"},
  };
  for (const auto& c : cases) {
    // The link an earlier case left goes with the folder it leads to.
    std::filesystem::remove(executable);
    std::filesystem::remove_all(dir.path() / "versions");
    SetUp();
    // Written anew for each case, because a successful install removes the old module from this
    // folder.
    std::ofstream(module, std::ios::binary) << "the module before the update";
    companions = {module};
    auto done = install(UpdateReply::whole(c.package), keys.sign(c.package));
    auto names = folder();
    std::sort(names.begin(), names.end());
    if (c.expected == "ok") {
      ASSERT_TRUE(done) << c.what << ": " << done.error().text();
      // The new version in a folder of its own, started by the link in the executable's place;
      // the files of the old one, which no start reaches any more, are gone.
      EXPECT_EQ(names, (std::vector<std::string>{"versions", "zept"})) << c.what;
      // The link's target is relative, so the folder as a whole can be moved without breaking it.
      EXPECT_EQ(std::filesystem::read_symlink(executable), "versions/0.4.0/zept") << c.what;
      // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
      EXPECT_TRUE(read_file_text(executable) == program) << c.what;
      EXPECT_TRUE(read_file_text(dir.path() / "versions/0.4.0/libzept_window.so") == library)
          << c.what;
      // status() follows the link, so this is the mode of the new executable in its version
      // folder.
      EXPECT_EQ(std::filesystem::status(executable).permissions(), std::filesystem::perms(0755));
    } else {
      ASSERT_FALSE(done) << c.what;
      // No "versions" folder either: a refused package leaves no trace of the new layout.
      EXPECT_EQ(names, (std::vector<std::string>{"libzept_window.so", "zept"})) << c.what;
      EXPECT_EQ(done.error().text(), c.expected) << c.what;
      EXPECT_EQ(read_file_text(executable), "the program before the update") << c.what;
      EXPECT_EQ(read_file_text(module), "the module before the update") << c.what;
    }
  }
}

// --- A stop at any moment of an install ---------------------------------------------------------
//
// The program is the probe (tests/support/update_probe_main.cpp) with a version written at its
// end, and its window module a small program with one too; started, the probe prints the
// version of each file it was started with. An install of a new version is killed (SIGKILL, in a
// process of its own) after each of its steps in turn, and each time the program left starts as
// one version: the old one before the link is switched, the new one after; a later install
// still succeeds.

std::string versioned(const std::string& bytes, const std::string& version) {
  // An ELF program still runs with bytes added after its end, so the mark changes the version but
  // not the behaviour. For "0.4.0" the file ends in a line "version 0.4.0".
  return bytes + "\nversion " + version + "\n";
}

// The parameter selects the layout the install starts from: false for files side by side, true for
// a folder of versions with a link.
class InterruptedInstall : public ::testing::TestWithParam<bool> {
 protected:
  // The old version 0.3.3 in the folder: side by side (the layout of a first install), or in a
  // folder of versions with the link (the layout an update leaves).
  void make_program(const std::filesystem::path& folder, bool in_versions) {
    // Each round starts from an empty folder, so nothing that a killed install left can reach the
    // next one.
    std::filesystem::remove_all(folder);
    const auto home = in_versions ? folder / "versions/0.3.3" : folder;
    std::filesystem::create_directories(home);
    write(home / "zept", versioned(probe, "0.3.3"));
    write(home / "libzept_window.so", versioned(library, "0.3.3"));
    if (in_versions)
      std::filesystem::create_symlink("versions/0.3.3/zept", folder / "zept");
  }
  // A new file gets no execute permission from the stream, so the mode is set afterwards; without
  // it the program could not be started.
  static void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
  }
  // The program's files as the running program names them.
  static ProgramFiles files_of(const std::filesystem::path& folder) {
    // Resolves the link first, because the module in use lies beside the real file: with the link
    // in place that is versions/0.3.3 and not the folder itself. launch_path_of then gives the
    // path that starts the program, which is the one an update switches.
    const auto real = std::filesystem::canonical(folder / "zept");
    return {launch_path_of(real), {real.parent_path() / "libzept_window.so"}};
  }
  static std::string started(const std::filesystem::path& folder) {
    // stderr is joined to the output, so a program that cannot start shows its reason in the
    // comparison.
    return run_shell((folder / "zept").string() + " 2>&1");
  }

  testing_support::TempDir dir;
  const std::string probe = read_file_text(ZEPT_UPDATE_PROBE);
  const std::string library = read_file_text("/bin/true");
};

TEST_P(InterruptedInstall, LeavesAProgramThatStartsAsOneVersion) {
  const bool in_versions = GetParam();
  const auto program = dir.path() / "program";
  testing_support::TempDir stage;
  write(stage.path() / "zept", versioned(probe, "0.4.0"));
  write(stage.path() / "libzept_window.so", versioned(library, "0.4.0"));
  const auto package = dir.path() / "package.tar";
  run_shell("tar --format=ustar -cf " + package.string() + " -C " + stage.path().string() +
            " zept libzept_window.so");

  // The steps of a whole install.
  make_program(program, in_versions);
  // Checks the starting point, so that a later mismatch can be put down to the install and not to
  // the set-up.
  ASSERT_EQ(started(program), "program 0.3.3 module 0.3.3\n");
  std::vector<std::string> steps;
  // This uninterrupted run records the name of each step. The list sets how many stops are tried
  // below, and it fits the child because the child starts from the same layout with the same
  // package.
  auto done = install_program(package, files_of(program), "0.4.0",
                              [&](std::string_view step) { steps.emplace_back(step); });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(started(program), "program 0.4.0 module 0.4.0\n");
  // An iterator into steps, used again inside the loop. It stays valid because the later installs
  // are called without the callback and add nothing to the list.
  const auto switched = std::find(steps.begin(), steps.end(), "link switched");
  ASSERT_NE(switched, steps.end());
  // At least two staging steps, so that some stop falls between the program's two files.
  ASSERT_GE(std::count_if(steps.begin(), steps.end(),
                          [](const std::string& step) { return step.starts_with("staged "); }),
            2);

  // The path of this test binary. The install to be killed runs in a second process of it, since
  // SIGKILL here would end the whole test run.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (std::size_t stop = 0; stop < steps.size(); ++stop) {
    const std::string after = "after \"" + steps[stop] + "\"";
    make_program(program, in_versions);
    // The shell reports a child ended by a signal as 128 plus its number, 137 for SIGKILL. That
    // also proves the stop was reached: a child that skipped itself or finished its install would
    // print 0.
    const std::string status = run_shell(
        "ZEPT_TEST_INSTALL_FOLDER=" + program.string() + " ZEPT_TEST_INSTALL_PACKAGE=" +
        package.string() + " ZEPT_TEST_INSTALL_STOP=" + std::to_string(stop) + " " + self +
        " --gtest_filter=InterruptedInstallChild.InstallsUntilKilled >/dev/null 2>&1; echo $?");
    EXPECT_EQ(status, std::to_string(128 + SIGKILL) + "\n") << after;
    // A step is reported once it is done, so a stop at the switch itself already counts as new. If
    // the switch had index 4, stops 0 to 3 would start 0.3.3 and those from 4 on 0.4.0.
    const bool is_new = stop >= static_cast<std::size_t>(switched - steps.begin());
    const std::string version = is_new ? "0.4.0" : "0.3.3";
    // The program and its module must agree: one new and one old file is the state this test
    // exists to rule out.
    EXPECT_EQ(started(program), "program " + version + " module " + version + "\n") << after;
    // What the stop left does not stand in the way of the next install (which, after the
    // switch, finds the version installed).
    done = install_program(package, files_of(program), "0.4.0");
    ASSERT_TRUE(done) << after << ": " << done.error().text();
    EXPECT_EQ(started(program), "program 0.4.0 module 0.4.0\n") << after;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, InterruptedInstall, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("FromAFolderOfVersions") : std::string("FromFilesSideBySide");
});

// The child of the test above: installs the package and kills itself after the step it is told.
TEST(InterruptedInstallChild, InstallsUntilKilled) {
  // The folder variable stands for all three: the other two are read without a check, so whoever
  // sets it must set them as well. A normal run of the test binary has none of them and skips.
  const char* folder = std::getenv("ZEPT_TEST_INSTALL_FOLDER");
  if (folder == nullptr)
    GTEST_SKIP() << "the child of InterruptedInstall.LeavesAProgramThatStartsAsOneVersion";
  const auto real = std::filesystem::canonical(std::filesystem::path(folder) / "zept");
  const ProgramFiles files{launch_path_of(real), {real.parent_path() / "libzept_window.so"}};
  const long stop = std::atol(std::getenv("ZEPT_TEST_INSTALL_STOP"));
  long step = 0;
  (void)install_program(std::getenv("ZEPT_TEST_INSTALL_PACKAGE"), files, "0.4.0",
                        [&](std::string_view) {
                          // Compares before counting up, so stop 0 kills after the first step.
                          // SIGKILL cannot be caught, so no destructor or clean-up runs and the
                          // disk stays as that step left it.
                          if (step++ == stop)
                            ::kill(::getpid(), SIGKILL);
                        });
}

// The running program's files: the window module beside the executable goes with it, so an
// update replaces both or neither.
TEST(ProgramFiles, TheWindowModuleBesideTheExecutableGoesWithIt) {
  testing_support::TempDir dir;
  // A hard link: the test program is large, and a link names the same file from another folder.
  const auto copy = dir.path() / "zept_tests_copy";
  std::error_code linked;
  // The link in /proc is read first, because the hard link has to name the binary itself and not
  // the symbolic link. Hard links cannot cross file systems; when the temporary folder lies on
  // another one, the error code is set and the file is copied.
  std::filesystem::create_hard_link(std::filesystem::read_symlink("/proc/self/exe"), copy, linked);
  if (linked)
    std::filesystem::copy_file("/proc/self/exe", copy);
  std::ofstream(dir.path() / "libzept_window.so") << "module";
  // A fresh process of the copy prints what it takes for its files.
  const std::string child = "ZEPT_TEST_PRINT_PROGRAM_FILES=1 " + copy.string();
  // The child also prints the test framework's own lines; grep keeps the one that
  // PrintsItsOwnFiles writes.
  const std::string out = run_shell(child +
                                    " --gtest_filter=ProgramFiles.PrintsItsOwnFiles 2>/dev/null"
                                    " | grep '^files:'");
  EXPECT_EQ(out,
            "files: " + copy.string() + " " + (dir.path() / "libzept_window.so").string() + "\n");
  // With the module gone the same command must list the executable alone: a companion is named if
  // it exists, not by assumption.
  std::filesystem::remove(dir.path() / "libzept_window.so");
  EXPECT_EQ(run_shell(child + " --gtest_filter=ProgramFiles.PrintsItsOwnFiles 2>/dev/null"
                              " | grep '^files:'"),
            "files: " + copy.string() + "\n");

  // Started by the link to a version in a folder of versions: the link is what an update
  // switches (and a restart starts), the module is the one beside the version's executable.
  const auto version = dir.path() / "versions" / "1.2.0";
  std::filesystem::create_directories(version);
  // The binary moves into the version folder and the link takes its old place, so the unchanged
  // command now starts it through the link.
  std::filesystem::rename(copy, version / "zept_tests_copy");
  std::filesystem::create_symlink("versions/1.2.0/zept_tests_copy", copy);
  std::ofstream(version / "libzept_window.so") << "module";
  EXPECT_EQ(run_shell(child + " --gtest_filter=ProgramFiles.PrintsItsOwnFiles 2>/dev/null"
                              " | grep '^files:'"),
            "files: " + copy.string() + " " + (version / "libzept_window.so").string() + "\n");
}

// The child of the test above, which reads its line; run alone it has nothing to check.
TEST(ProgramFiles, PrintsItsOwnFiles) {
  if (std::getenv("ZEPT_TEST_PRINT_PROGRAM_FILES") == nullptr) {
    GTEST_SKIP() << "the child of ProgramFiles.TheWindowModuleBesideTheExecutableGoesWithIt";
  }
  // Asked in the child, because the answer depends on where the running executable lies and how it
  // was started.
  const auto files = program_files();
  std::string line = "files: " + files.executable.string();
  // The executable comes first and the companions follow, separated by blanks, which is the line
  // the parent compares.
  for (const auto& companion : files.companions)
    line += " " + companion.string();
  std::printf("%s\n", line.c_str());
}

}  // namespace
}  // namespace zept::updater
