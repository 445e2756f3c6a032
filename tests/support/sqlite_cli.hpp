#pragma once

// Runs the real sqlite3 command line on a database file, so that tests look at and build files
// with a program other than the one under test.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zept::testing_support {

struct CliResult {
  int status = -1;
  std::string output;
};

// Feeds `script` to `sqlite3 -bail <database>` and returns what it printed (standard output and
// standard error together) and its exit status.
inline CliResult run_sqlite3(const std::string& database, const std::string& script) {
  const std::string script_path = database + ".cli-script.sql";
  {
    std::ofstream out(script_path, std::ios::binary);
    out << script;
  }
  const std::string command = "sqlite3 -bail '" + database + "' < '" + script_path + "' 2>&1";
  CliResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    std::size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      result.output.append(buffer, count);
    }
    result.status = pclose(pipe);
  }
  std::filesystem::remove(script_path);
  return result;
}

// The output of `.schema` with white space collapsed: runs of blanks and line breaks become one
// blank, and no blank stands after "(" or before ")" and ",".
inline std::string normalized_schema(const std::string& database) {
  const std::string raw = run_sqlite3(database, ".schema\n").output;
  std::string out;
  bool pending_blank = false;
  for (const char c : raw) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !out.empty() && out.back() != '(' && out.back() != '\n' && c != ')' &&
        c != ',') {
      out += ' ';
    }
    pending_blank = false;
    out += c;
    if (c == ';') {
      out += '\n';
      pending_blank = false;
    }
  }
  return out;
}

}  // namespace zept::testing_support
