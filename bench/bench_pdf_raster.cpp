// Times the raster rendering of documents beside the command-line tools that do the same work:
// a 50-page text rendered, encoded and written (pango-view beside it for the layout and
// painting); the JPEG encoding of one page (cjpeg beside it, target at most 1.25 times its
// time); the image-only PDF writer on 200 pages of 300 KB (img2pdf beside it, target at least its
// speed); and a 2 MB input, cut at 400,000 characters and 200 pages, in a process of its own for
// its peak memory (targets under 30 s and under 300 MiB). The peers come from
// bench/install-peers.sh; a missing one is reported and skipped.

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pdf/image_pdf.hpp"
#include "pdf/raster.hpp"
#include "pdf/raster_page.hpp"

namespace {

using namespace zept::pdf;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool have(const char* program) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) == 0;
}

// Seconds of one shell command, or a negative number when it failed.
double time_command(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  return status == 0 ? seconds_since(start) : -1;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Rows of text, 59 to a page (rows of 23.2 pixels and gaps of 4 on 1601 pixels).
std::string rows(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += fmt::format("Row {}: the quarter closed with steady growth in every region.\n", i);
  }
  return out;
}

// A page with text-like ink: short dark runs on the rows of a page of text.
RasterPage inked_page(double density) {
  RasterPage page;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> chance(0, 1);
  for (std::uint32_t y = 48; y < 1649; ++y) {
    if (y % 23 > 14)
      continue;
    for (std::uint32_t x = 48; x < 1152; ++x) {
      if (chance(random) < density)
        page.pixels()[y * page.width() + x] = 0xFF111827;
    }
  }
  return page;
}

std::string ppm_of(const RasterPage& page) {
  std::string out = fmt::format("P6\n{} {}\n255\n", page.width(), page.height());
  for (std::size_t i = 0; i < static_cast<std::size_t>(page.width()) * page.height(); ++i) {
    const auto pixel = page.pixels()[i];
    out += static_cast<char>((pixel >> 16) & 0xFF);
    out += static_cast<char>((pixel >> 8) & 0xFF);
    out += static_cast<char>(pixel & 0xFF);
  }
  return out;
}

// The 2 MB input alone, so that the peak memory is this rendering's.
int run_large(const fs::path& folder) {
  std::string markdown;
  for (std::size_t i = 0; markdown.size() < 2'000'000; ++i) {
    markdown += fmt::format("Row {} of a long export\n", i);
  }
  const auto start = Clock::now();
  const auto result = render_raster_pdf("Large", markdown, folder / "large.pdf");
  const double seconds = seconds_since(start);
  if (!result) {
    std::printf("2 MB input: failed: %s\n", result.error().display().c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("2 MB input (%zu bytes): %u pages, cut %s, %.2f s (target < 30 s)\n", markdown.size(),
              result->pages, result->cut_at_page_limit ? "yes" : "no", seconds);
  std::printf("peak resident memory of that rendering: %.1f MiB (target < 300 MiB)\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("zept-bench-raster-{}", getpid());
  fs::create_directories(folder);
  if (argc > 1 && std::string(argv[1]) == "--large") {
    const int status = run_large(folder);
    fs::remove_all(folder);
    return status;
  }

  // Warm the font system, which a process makes once.
  (void)render_raster_pdf("", "warm", folder / "warm.pdf");

  // 1. A 50-page text, whole and beside pango-view's layout and painting of the same pages.
  const std::size_t per_page = 59;
  const std::string text = rows(per_page * 50);
  auto start = Clock::now();
  const auto rendered = render_raster_pdf("", text, folder / "fifty.pdf");
  const double ours = seconds_since(start);
  if (!rendered) {
    std::printf("50-page rendering failed: %s\n", rendered.error().display().c_str());
    return 1;
  }
  std::printf(
      "raster rendering: %u pages, %.1f ms per page (layout, painting, encoding, writing)\n",
      rendered->pages, 1000 * ours / rendered->pages);
  if (have("pango-view")) {
    double total = 0;
    bool ok = true;
    for (int page = 0; page < 50 && ok; ++page) {
      const auto chunk = folder / fmt::format("page{}.txt", page);
      write_file(chunk, rows(per_page).c_str());
      const double t = time_command(
          fmt::format("pango-view -q --dpi=72 --width=1104 --margin=48 --font='sans-serif 16px' "
                      "--line-spacing=1.45 -o '{}' '{}' >/dev/null 2>&1",
                      (folder / "page.png").string(), chunk.string()));
      ok = t >= 0;
      total += t;
    }
    if (ok) {
      std::printf("pango-view, the same pages as PNG: %.1f ms per page (a process each)\n",
                  1000 * total / 50);
    } else {
      std::printf("pango-view failed; skipped\n");
    }
  } else {
    std::printf("pango-view not installed (bench/install-peers.sh); skipped\n");
  }

  // 2. One page encoded, beside cjpeg on the same pixels as PPM.
  const RasterPage page = inked_page(0.02);
  const int rounds = 20;
  start = Clock::now();
  std::size_t jpeg_size = 0;
  for (int i = 0; i < rounds; ++i)
    jpeg_size = encode_page_jpeg(page).value().data.size();
  const double encode = seconds_since(start) / rounds;
  std::printf("encode_page_jpeg: %.1f ms per page (%zu bytes)\n", 1000 * encode, jpeg_size);
  if (have("cjpeg")) {
    const auto ppm = folder / "page.ppm";
    write_file(ppm, ppm_of(page));
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
      total += time_command(fmt::format("cjpeg -quality 92 -sample 1x1 -baseline '{}' > '{}'",
                                        ppm.string(), (folder / "page.jpg").string()));
    }
    const double peer = total / rounds;
    std::printf(
        "cjpeg -quality 92 -sample 1x1 -baseline: %.1f ms per page; ours/cjpeg %.2f "
        "(target <= 1.25)\n",
        1000 * peer, encode / peer);
  } else {
    std::printf("cjpeg not installed (bench/install-peers.sh); skipped\n");
  }

  // 3. The writer on 200 pages of about 300 KB, beside img2pdf on the same files.
  JpegPage big = encode_page_jpeg(inked_page(0.008)).value();
  std::vector<JpegPage> pages(200, big);
  const double megabytes = 200.0 * static_cast<double>(big.data.size()) / 1e6;
  start = Clock::now();
  const auto written = write_image_pdf(pages, folder / "writer.pdf");
  const double writer = seconds_since(start);
  if (!written) {
    std::printf("write_image_pdf failed: %s\n", written.error().display().c_str());
    return 1;
  }
  std::printf("write_image_pdf: 200 pages of %zu bytes, %.0f MB/s\n", big.data.size(),
              megabytes / writer);
  if (have("img2pdf")) {
    std::string files;
    for (int i = 0; i < 200; ++i) {
      const auto file = folder / fmt::format("p{:03}.jpg", i);
      write_file(file, big.data);
      files += " '" + file.string() + "'";
    }
    const double peer =
        time_command(fmt::format("img2pdf{} -o '{}'", files, (folder / "img2pdf.pdf").string()));
    if (peer > 0) {
      std::printf("img2pdf on the same files: %.0f MB/s; ours/img2pdf %.2f (target >= 1)\n",
                  megabytes / peer, peer / writer);
    }
  } else {
    std::printf("img2pdf not installed (bench/install-peers.sh); skipped\n");
  }
  fs::remove_all(folder);

  // 4. The 2 MB input in a process of its own.
  std::fflush(stdout);
  return std::system(fmt::format("'/proc/{}/exe' --large", getpid()).c_str()) == 0 ? 0 : 1;
}
