// pdf_read of the whole text beside pdftotext -layout (both use the same PDF library), paired:
// on each set of PDFs the two run alternately, so that both see the same load, and the medians
// are compared as speeds (pdftotext's time over ours; target at least 0.95 on every set). The
// sets: 300 pages of paragraphs and tables and 120 pages of long paragraphs made by LibreOffice,
// and 260 pages of Markdown made by the program's own PDF compiler.
// Usage: pdf_read_bench [rounds; default 7] [folder for the files; default: a new temporary one]

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/compiler/markdown_to_pdf.hpp"
#include "pdf_sets.hpp"
#include "tools/pdf/read.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zept;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string long_paragraphs_body() {
  std::string body;
  for (int page = 1; page <= 120; ++page) {
    body +=
        fmt::format("<text:h text:style-name=\"{}\" text:outline-level=\"1\">Chapter {}</text:h>\n",
                    page > 1 ? "Break" : "Standard", page);
    for (int p = 0; p < 5; ++p) {
      body += "<text:p>";
      for (int s = 0; s < 9; ++s) {
        body += fmt::format(
            "Sentence {} of paragraph {} on page {} tells of invoices, ledgers and the accounts "
            "of the year, checked line by line. ",
            s, p, page);
      }
      body += "</text:p>\n";
    }
  }
  return body;
}

std::string markdown_document() {
  std::string markdown = "# Report\n\n";
  for (int section = 1; section <= 260; ++section) {
    markdown += fmt::format("## Section {}\n\n", section);
    for (int p = 0; p < 4; ++p) {
      markdown += fmt::format(
          "Paragraph {} of section {} lists what was bought, sold and kept in stock, with the "
          "prices agreed for each and the totals carried over to the next period.\n\n",
          p, section);
    }
    markdown += "| Item | Count | Price |\n|---|---|---|\n";
    for (int r = 0; r < 5; ++r)
      markdown += fmt::format("| Item {}.{} | {} | {}.50 |\n", section, r, r * 7, r * 3);
    markdown += "\n";
  }
  return markdown;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const fs::path folder = bench::files_folder(argc > 2 ? argv[2] : nullptr, "bench-pdf-read");
  if (folder.empty())
    return 1;

  struct Set {
    std::string what;
    fs::path pdf;
  };
  std::vector<Set> sets;
  const auto office = [&](const std::string& name, const std::string& what,
                          const std::string& body) {
    if (fs::exists(folder / (name + ".pdf")) || bench::make_office_pdf(folder, name, body)) {
      sets.push_back({what, folder / (name + ".pdf")});
    } else {
      std::printf("%s: LibreOffice could not make it (bench/install-peers.sh); skipped\n",
                  what.c_str());
    }
  };
  office("tables", "300 pages of paragraphs and tables (LibreOffice)",
         bench::paragraphs_and_tables_body());
  office("prose", "120 pages of long paragraphs (LibreOffice)", long_paragraphs_body());
  const fs::path compiled = folder / "compiled.pdf";
  if (fs::exists(compiled) ||
      pdf::compiler::compile_pdf_document("Report", markdown_document(), compiled, std::nullopt)) {
    sets.push_back({"260 sections of Markdown (the PDF compiler)", compiled});
  }

  for (const auto& set : sets) {
    std::vector<double> ours;
    std::vector<double> reference;
    std::size_t length = 0;
    const std::string command =
        fmt::format("pdftotext -layout '{}' '{}/out.txt'", set.pdf.string(), folder.string());
    // One round of each first, not counted: both then read the file from the page cache.
    for (int round = -1; round < rounds; ++round) {
      auto start = Clock::now();
      auto read = tools::pdf::read_pdf(
          json::Value{{"path", set.pdf.string()}, {"max_chars", std::uint64_t{1} << 40}});
      const double ours_ms = milliseconds_since(start);
      if (!read) {
        std::fprintf(stderr, "pdf_read: %s\n", read.error().display().c_str());
        return 1;
      }
      length = read->at("content").get_ref<const std::string&>().size();
      start = Clock::now();
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return 1;
      }
      const double reference_ms = milliseconds_since(start);
      if (round >= 0) {
        ours.push_back(ours_ms);
        reference.push_back(reference_ms);
      }
    }
    // Each also for the first page alone: the opening of the document (and pdftotext's own
    // start) set apart, the rest compares the reading of the other pages.
    std::vector<double> ours_first;
    std::vector<double> reference_first;
    const std::string first_page = fmt::format("pdftotext -layout -f 1 -l 1 '{}' '{}/out.txt'",
                                               set.pdf.string(), folder.string());
    for (int round = 0; round < rounds; ++round) {
      auto start = Clock::now();
      if (!tools::pdf::read_pdf(json::Value{{"path", set.pdf.string()}, {"page", 1}}))
        return 1;
      ours_first.push_back(milliseconds_since(start));
      start = Clock::now();
      if (std::system(first_page.c_str()) != 0)
        return 1;
      reference_first.push_back(milliseconds_since(start));
    }
    const double ours_median = median(ours);
    const double reference_median = median(reference);
    const double ours_rest = std::max(0.1, ours_median - median(ours_first));
    const double reference_rest = reference_median - median(reference_first);
    std::printf(
        "%s: pdf_read %.0f ms (%zu bytes), pdftotext -layout %.0f ms (with its start): speed "
        "%.2f of pdftotext's; past the first page %.0f ms against %.0f ms, speed %.2f (target at "
        "least 0.95)\n",
        set.what.c_str(), ours_median, length, reference_median, reference_median / ours_median,
        ours_rest, reference_rest, reference_rest / ours_rest);
  }
  if (argc <= 2)
    fs::remove_all(folder);
  return 0;
}
