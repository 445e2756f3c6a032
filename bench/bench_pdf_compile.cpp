// Times the Markdown-to-PDF compiler: the first compilation of the process (font scan
// included), a 50-page document once the font system exists, a document of 400,000
// characters, and the peak memory of a 200-page document. When LibreOffice is on the machine
// it converts the same document, written as HTML, for comparison (a whole process each time,
// start-up included, so it stands beside the first compilation).

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf/compiler/markdown_to_pdf.hpp"

namespace {

using namespace zept::pdf::compiler;
using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a difference between two readings
// is real elapsed time.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same document as Markdown and as HTML.
struct Document {
  std::string markdown;
  std::string html;
};

// Each section adds a heading, three paragraphs, a three-item list and a quote to both strings in
// step, so the two converters are given the same content. The code block and the 100-row table
// come once, after the last section, whatever the section count. A change to one string needs the
// same change in the other, or the comparison with LibreOffice no longer holds.
Document make_document(int sections) {
  Document doc;
  doc.html = "<html><head><meta charset=\"utf-8\"><title>Benchmark</title></head><body>\n";
  for (int s = 0; s < sections; ++s) {
    const auto n = std::to_string(s + 1);
    doc.markdown += "## Section " + n + "\n\n";
    doc.html += "<h2>Section " + n + "</h2>\n";
    for (int p = 0; p < 3; ++p) {
      const std::string words =
          "The quarter closed with steady growth in every region, and the team kept its costs "
          "within the plan while it opened two offices. ";
      // Bold, code, a link and accented Vietnamese letters share one paragraph, so it needs
      // several styles and glyphs beyond ASCII.
      doc.markdown += words +
                      "The **key figure** is `42`, see [the report](https://example.com/r/" + n +
                      "). Tiếng Việt có dấu: ắ ằ ẳ ẵ ặ ơ ư đ Đ.\n\n";
      doc.html += "<p>" + words +
                  "The <b>key figure</b> is <code>42</code>, see <a href=\"https://example.com/r/" +
                  n + "\">the report</a>. Tiếng Việt có dấu: ắ ằ ẳ ẵ ặ ơ ư đ Đ.</p>\n";
    }
    doc.markdown +=
        "- first point\n- second point\n- third point\n\n> A quoted remark on section " + n +
        ".\n\n";
    doc.html +=
        "<ul><li>first point</li><li>second point</li><li>third point</li></ul>\n<blockquote>A "
        "quoted remark on section " +
        n + ".</blockquote>\n";
  }
  doc.markdown +=
      "```\nint main() {\n  return 0;\n}\n```\n\n| Item | Count | Note |\n|---|---|---|\n";
  doc.html +=
      "<pre>int main() {\n  return "
      "0;\n}</pre>\n<table><tr><th>Item</th><th>Count</th><th>Note</th></tr>\n";
  for (int r = 0; r < 100; ++r) {
    const auto n = std::to_string(r);
    doc.markdown += "| item " + n + " | " + n + " | fine |\n";
    doc.html += "<tr><td>item " + n + "</td><td>" + n + "</td><td>fine</td></tr>\n";
  }
  doc.html += "</table></body></html>\n";
  return doc;
}

// A failure ends the process here, so callers read the page count without a check and no failed
// run enters a figure.
CompiledPdf compile(const std::string& markdown, const std::filesystem::path& path) {
  auto result = compile_pdf_document("Benchmark", markdown, path, std::nullopt);
  if (!result) {
    std::fprintf(stderr, "compilation failed: %s\n", result.error().display().c_str());
    std::exit(1);
  }
  return *result;
}

// `command -v` is built into the shell that std::system starts, and it exits with 0 when the
// program is found. The name goes in unquoted, so it must be a plain word.
bool has_program(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

}  // namespace

int main() {
  // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/zept-bench-pdf-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  const std::filesystem::path dir(pattern);
  // Built before the clock starts, so that making the text is not part of any figure.
  const auto doc = make_document(52);

  auto start = Clock::now();
  // No compilation may come before this one, or the font scan would fall outside the measured
  // time.
  const auto first = compile(doc.markdown, dir / "first.pdf");
  const double first_seconds = seconds_since(start);

  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    compile(doc.markdown, dir / "again.pdf");
    times.push_back(seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  // With five sorted times the index is 5 / 2 = 2, which leaves two faster and two slower runs.
  const double median = times[times.size() / 2];

  std::string large;
  // The line is 67 bytes, so the loop stops after 5,971 lines at 400,057 bytes and the resize cuts
  // the last one to its first 10. The text is ASCII, so bytes and characters agree. No blank line
  // separates the lines, which makes them one paragraph in Markdown.
  while (large.size() < 400'000)
    large += "A line of plain words for the large document, with a **bold** one.\n";
  large.resize(400'000);
  start = Clock::now();
  const auto large_result = compile(large, dir / "large.pdf");
  const double large_seconds = seconds_since(start);

  // One paragraph of 66,000 bold words: the text engine's cost grows with a piece's lines times
  // its styled spans.
  std::string bold;
  // Six bytes a word give 396,000 bytes, just under the size of the large document above.
  for (int i = 0; i < 66'000; ++i)
    bold += "**a** ";
  start = Clock::now();
  const auto bold_result = compile(bold, dir / "bold.pdf");
  const double bold_seconds = seconds_since(start);

  const auto two_hundred = compile(make_document(260).markdown, dir / "long.pdf");
  // The figure is the highest point of the whole process so far, earlier compilations included, so
  // the longest document is compiled last. RUSAGE_SELF leaves out child processes.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("document: %u pages (%zu bytes of Markdown)\n", first.pages, doc.markdown.size());
  std::printf("first compilation (font scan included): %.3f s\n", first_seconds);
  std::printf(
      "compilation with the font system made:   %.3f s (median of 5), %.1f pages/s (target: under "
      "1.5 s)\n",
      median, first.pages / median);
  std::printf("400,000 characters: %.3f s, %u pages (target: within 10 s)\n", large_seconds,
              large_result.pages);
  std::printf("one paragraph of 66,000 bold words: %.3f s, %u pages (target: within 10 s)\n",
              bold_seconds, bold_result.pages);
  // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB.
  std::printf("peak resident memory after a %u-page document: %.1f MiB (target: under 400 MiB)\n",
              two_hundred.pages, usage.ru_maxrss / 1024.0);

  if (has_program("soffice")) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // soffice opens it.
    std::ofstream(dir / "document.html") << doc.html;
    const auto profile = dir / "office-profile";
    // A profile inside the temporary folder keeps the user's own LibreOffice settings out of the
    // run, and it is removed with the folder.
    const auto command = fmt::format(
        "soffice -env:UserInstallation=file://{} --headless --convert-to pdf --outdir {} {} "
        ">/dev/null 2>&1",
        profile.string(), dir.string(), (dir / "document.html").string());
    std::system(command.c_str());  // the first run sets up its profile; it is not measured
    start = Clock::now();
    const int status = std::system(command.c_str());
    const double office_seconds = seconds_since(start);
    if (status == 0) {
      std::printf(
          "LibreOffice, the same document as HTML:   %.3f s (first compilation is %.0f%% of it; "
          "target: under 50%%)\n",
          office_seconds, 100.0 * first_seconds / office_seconds);
    } else {
      std::printf("LibreOffice failed to convert the document; the peer was not measured\n");
    }
  } else {
    std::printf(
        "soffice is not installed: the peer was not measured (bench/pdf_peer.sh installs it)\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
