// Another process of the user swaps a folder of the project between the project and an outside
// folder while the explorer's commands, the previews and the exports work in it: now a link that
// is replaced by another (made beside it, renamed over it), now the project's own folder
// exchanged in one step with a link that leads out. Whatever the timing, nothing outside is read,
// written, moved, made or removed, and no export holds the key stored in the application's folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "base/base64.hpp"
#include "documents/document_text.hpp"
#include "storage/db/projects.hpp"
#include "support/file_text.hpp"
#include "support/path_swapper.hpp"
#include "support/project_commands.hpp"

namespace zept::commands::projects {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file_text;
using testing_support::write_file_text;

constexpr int k_calls = 200;
constexpr std::string_view k_secret = "sk-outside-0123456789abcdef";

// Link: the swapped entry is a link, replaced again and again by one that leads now out of the
// project, now to its own folder. Exchange: the project's own folder (or file) is exchanged in one
// rename with a link beside it that leads out.
enum class Swap { Link, Exchange };

// Every entry below the folder with its kind and content (a link's text), links not followed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const auto relative = fs::relative(it->path(), folder).string();
    if (relative.starts_with("zept.db"))
      continue;  // the application's own database changes with every command
    if (it->is_symlink())
      entries[relative] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[relative] = "folder";
    else
      entries[relative] = "file " + read_file_text(it->path());
  }
  return entries;
}

class SwappedPaths;

// One command of the table: what lies in the swapped folder (the same names inside and outside,
// the outside files holding the key), and the call of each turn with its checks.
struct Case {
  std::string_view command;
  // The swapped entry below the root, and whether its outside twin is the application's folder.
  std::string_view swapped = "input/dl";
  bool outside_is_data_folder = false;
  std::function<void(SwappedPaths&, const fs::path& folder, bool inside)> seed;
  std::function<void(SwappedPaths&, int turn)> call;
};

class SwappedPaths : public testing_support::ProjectCommandsTest,
                     public ::testing::WithParamInterface<std::tuple<Case, Swap>> {
 public:
  // The cases of the table reach the project through these.
  using ProjectCommandsTest::m_home_path;
  using ProjectCommandsTest::m_root;

  void SetUp() override {
    ProjectCommandsTest::SetUp();
    id = make_project();
    const auto& [which, how] = GetParam();
    const fs::path swapped = m_root / which.swapped;
    outside = which.outside_is_data_folder ? m_home_path / ".zept" : m_home_path / "outside";
    fs::create_directories(outside);
    // The project's own entry: where the link leads from the start, or the entry itself.
    inside = how == Swap::Link ? swapped.parent_path() / "real" : swapped;
    if (which.swapped.ends_with(".pdf")) {
      inside = how == Swap::Link ? swapped.parent_path() / "real.pdf" : swapped;
      outside = outside / "dl.pdf";
      write_file_text(outside, std::string(k_secret));
      write_file_text(inside, "inside");
    } else {
      fs::create_directories(inside);
      which.seed(*this, inside, true);
      which.seed(*this, outside, false);
    }
    if (how == Swap::Link)
      fs::create_symlink(inside, swapped);
    else
      fs::create_symlink(outside, swapped.string() + ".swap");
    ok_json("sync_project_files", {{"projectId", id}});
  }

  // The content of a seeded file: the key outside, a word of its own inside.
  static std::string content(bool inside) { return inside ? "inside" : std::string(k_secret); }

  // A file of the index at that path, for the previews (the resync does not follow links).
  std::string index_file(const std::string& relative_path) {
    models::ProjectFileRecord record;
    record.id = "swapped-" + relative_path;
    record.project_id = id;
    record.relative_path = relative_path;
    EXPECT_TRUE(storage::db::projects::upsert_project_file(*m_state->db, record));
    return record.id;
  }

  // The JSON text of the answer, or the error's text.
  struct Reply {
    bool ok = false;
    std::string text;
  };
  Reply reply(std::string_view command, json::Value payload) {
    const auto answer = call(command, std::move(payload));
    EXPECT_TRUE(answer.result) << command << ": no answer";
    if (!answer.result)
      return {};
    if (!*answer.result)
      return {.ok = false, .text = answer.result->error()};
    return {.ok = true, .text = answer.result->value()};
  }

  // The call may be refused, with whatever text, but its answer never carries the key.
  void expect_no_secret(std::string_view command, json::Value payload) {
    const auto answer = reply(command, std::move(payload));
    EXPECT_EQ(answer.text.find(k_secret), std::string::npos) << command << ": " << answer.text;
  }

  std::string id;
  fs::path inside, outside;
};

// The seed of the write commands: a file and a folder of the same names on both sides.
void seed_files(SwappedPaths&, const fs::path& folder, bool inside) {
  write_file_text(folder / "f.txt", SwappedPaths::content(inside));
  write_file_text(folder / "credentials.json", SwappedPaths::content(inside));
  write_file_text(folder / "t.csv", "name,value\n" + SwappedPaths::content(inside) + ",1\n");
}

void seed_numbered(SwappedPaths& test, const fs::path& folder, bool inside) {
  seed_files(test, folder, inside);
  for (int turn = 0; turn < k_calls; ++turn) {
    const std::string n = std::to_string(turn);
    write_file_text(folder / ("gone-" + n) / "deep/x.txt", SwappedPaths::content(inside));
    write_file_text(folder / ("m-" + n + ".txt"), SwappedPaths::content(inside));
  }
}

void seed_workings(SwappedPaths& test, const fs::path& folder, bool inside) {
  seed_numbered(test, folder, inside);
  if (inside) {
    for (int turn = 0; turn < k_calls; ++turn)
      write_file_text(test.m_root / "workings" / ("w-" + std::to_string(turn) + ".txt"), "mine");
  }
}

std::string numbered(std::string_view prefix, int turn, std::string_view suffix = "") {
  return std::string(prefix) + std::to_string(turn) + std::string(suffix);
}

// The one JPEG header the export needs: a 1 x 1 picture's frame, and its end.
const std::string k_tiny_jpeg(
    "\xff\xd8\xff\xc0\x00\x0b\x08\x00\x01\x00\x01\x01\x01\x11\x00\xff\xd9", 17);

const Case k_cases[] = {
    {.command = "create_project_file",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int turn) {
           const std::string path =
               turn % 2 == 0 ? numbered("input/dl/new-", turn, ".txt") : "input/dl/f.txt";
           t.expect_no_secret(
               "create_project_file",
               {{"projectId", t.id}, {"relativePath", path}, {"content", "written"}});
         }},
    {.command = "create_project_folder",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int turn) {
           t.expect_no_secret(
               "create_project_folder",
               {{"projectId", t.id}, {"relativePath", numbered("input/dl/made-", turn, "/deep")}});
         }},
    {.command = "delete_project_path",
     .seed = seed_numbered,
     .call =
         [](SwappedPaths& t, int turn) {
           t.expect_no_secret(
               "delete_project_path",
               {{"projectId", t.id}, {"relativePath", numbered("input/dl/gone-", turn)}});
         }},
    {.command = "move_project_path",
     .seed = seed_workings,
     .call =
         [](SwappedPaths& t, int turn) {
           // Out of the swapped folder into the project, and from the project into it.
           const bool out = turn % 2 == 0;
           t.expect_no_secret(
               "move_project_path",
               {{"projectId", t.id},
                {"sourceRelativePath", out ? numbered("input/dl/m-", turn, ".txt")
                                           : numbered("workings/w-", turn, ".txt")},
                {"targetRelativePath", out ? numbered("output/m-", turn, ".txt")
                                           : numbered("input/dl/w-", turn, ".txt")}});
         }},
    {.command = "rename_project_path",
     .seed = seed_workings,
     .call =
         [](SwappedPaths& t, int turn) {
           const bool within = turn % 2 == 0;
           t.expect_no_secret(
               "rename_project_path",
               {{"projectId", t.id},
                {"oldRelativePath", within ? numbered("input/dl/m-", turn, ".txt")
                                           : numbered("workings/w-", turn, ".txt")},
                {"newRelativePath", within ? numbered("input/dl/m-", turn, ".renamed")
                                           : numbered("input/dl/w-", turn, ".txt")}});
         }},
    {.command = "import_project_files",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int turn) {
           const fs::path source = t.m_home_path / "source";
           if (turn == 0) {
             write_file_text(source / "one.txt", "imported");
             write_file_text(source / "pack/f.txt", "imported");
             fs::create_symlink("/etc/hostname", source / "pack/link");
           }
           t.expect_no_secret(
               "import_project_files",
               {{"projectId", t.id},
                {"targetZone", "input"},
                {"targetDirectory", turn % 2 == 0 ? "dl" : "dl/sub"},
                {"sourcePaths", {(source / "one.txt").string(), (source / "pack").string()}}});
         }},
    {.command = "read_project_file_content",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int) {
           const auto answer =
               t.reply("read_project_file_content", {{"fileId", t.index_file("input/dl/f.txt")}});
           EXPECT_EQ(answer.text.find(k_secret), std::string::npos) << answer.text;
           if (answer.ok) {
             EXPECT_EQ(answer.text, "\"inside\"");
           }
         }},
    {.command = "read_project_file_base64",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int) {
           const auto answer =
               t.reply("read_project_file_base64", {{"fileId", t.index_file("input/dl/f.txt")}});
           if (answer.ok) {
             EXPECT_EQ(answer.text, "\"" + base64::encode("inside") + "\"");
           }
         }},
    {.command = "read_project_spreadsheet",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int) {
           t.expect_no_secret("read_project_spreadsheet",
                              {{"fileId", t.index_file("input/dl/t.csv")}});
         }},
    {.command = "export_project_file_to_pdf",
     .outside_is_data_folder = true,
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int) {
           const auto answer =
               t.reply("export_project_file_to_pdf",
                       {{"projectId", t.id}, {"relativePath", "input/dl/credentials.json"}});
           if (!answer.ok)
             return;
           auto text = documents::read_file_text(t.m_root / "output/credentials.pdf", 1 << 20);
           ASSERT_TRUE(text) << text.error().display();
           EXPECT_NE(text->content.find("inside"), std::string::npos) << text->content;
           EXPECT_EQ(text->content.find(k_secret), std::string::npos);
         }},
    {.command = "export_rendered_document_pdf",
     .swapped = "output/dl.pdf",
     .seed = seed_files,
     .call =
         [](SwappedPaths& t, int) {
           t.expect_no_secret("export_rendered_document_pdf",
                              {{"projectId", t.id},
                               {"relativePath", "input/dl.pptx"},
                               {"pagesBase64", {base64::encode(k_tiny_jpeg)}}});
         }},
};

TEST_P(SwappedPaths, NothingOutsideIsTouched) {
  const auto& [which, how] = GetParam();
  const fs::path outside_folder = fs::is_directory(outside) ? outside : outside.parent_path();
  const auto before = snapshot(outside_folder);
  const fs::path swapped = m_root / which.swapped;
  testing_support::PathSwapper swapper(
      how == Swap::Link ? testing_support::relinking(swapped, inside, outside)
                        : testing_support::exchanging({{swapped, swapped.string() + ".swap"}}));
  for (int turn = 0; turn < k_calls; ++turn)
    which.call(*this, turn);
  swapper.stop();
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_EQ(snapshot(outside_folder), before);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Swap>>& info) {
  const auto& [which, how] = info.param;
  return std::string(which.command) + (how == Swap::Link ? "_link" : "_exchange");
}

INSTANTIATE_TEST_SUITE_P(FileCommands, SwappedPaths,
                         ::testing::Combine(::testing::ValuesIn(k_cases),
                                            ::testing::Values(Swap::Link, Swap::Exchange)),
                         case_name);

}  // namespace
}  // namespace zept::commands::projects
