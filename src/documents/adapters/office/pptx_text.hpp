#pragma once

// Presentations in the Office Open XML package: the slides in presentation order with their
// titles, paragraphs, tables and speaker notes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "documents/adapters/office/zip_archive.hpp"

namespace zept::context::office {

struct SlideContent {
  std::vector<std::string> bullet_points;
  std::vector<std::vector<std::vector<std::string>>> tables;
  std::optional<std::string> title;
  std::optional<std::string> notes;
  std::uint64_t slide_number = 0;  // the slide's position in the presentation, from 1
};

struct PresentationContent {
  std::vector<SlideContent> slides;
  std::vector<std::string> warnings;
  std::uint64_t total_slides = 0;
  double confidence = 0.98;
};

// Never fails: missing or unreadable parts are skipped, XML errors of slides become warnings.
PresentationContent extract_pptx_text(ZipArchive& archive);

// A part name resolved against the folder of the part that names it ("../notesSlides/n.xml"
// from "ppt/slides" is "ppt/notesSlides/n.xml"); a target starting with "/" is taken from the
// package root.
std::string resolve_part_target(std::string_view folder, std::string_view target);

}  // namespace zept::context::office
