/*
 * Builds slide and presentation records whose derived members agree with the lists they come from.
 */
#include "models/previews.hpp"

#include "base/text.hpp"

namespace zept::models {

SlidePreview make_slide_preview(std::uint64_t slide_number, std::optional<std::string> title,
                                std::vector<std::string> bullet_points) {
  SlidePreview slide;
  slide.slide_number = slide_number;
  // Only an absent title is replaced; an empty one stays empty.
  slide.title = title ? std::move(*title) : "Slide " + std::to_string(slide_number);
  // Joined before the next line moves the list away.
  slide.raw_text = text::join(bullet_points, "\n");
  slide.bullet_points = std::move(bullet_points);
  return slide;
}

PresentationPreview make_presentation_preview(std::string filename,
                                              std::vector<SlidePreview> slides) {
  if (slides.empty()) {
    slides.push_back(make_slide_preview(1, "Empty Presentation", {}));
  }
  PresentationPreview preview;
  preview.filename = std::move(filename);
  // Counted after the placeholder is added and before the move, so an empty presentation reports
  // 1.
  preview.total_slides = slides.size();
  preview.slides = std::move(slides);
  return preview;
}

}  // namespace zept::models
