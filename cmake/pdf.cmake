# PDF writing: pango over harfbuzz and fontconfig lays text out, cairo's PDF surface writes the
# pages, libqpdf finishes the link annotations, libpng and libjpeg decode pictures. The Noto Sans
# faces of fonts-noto-core are built into the program so that every document has its body font,
# whatever the machine has installed.

# Each is a library of its own in cmake/floors.cmake, so that the floors name what they include.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf cairo-ft)
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangocairo pangoft2 harfbuzz)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)

set(ZEPT_NOTO_SANS_DIR /usr/share/fonts/truetype/noto CACHE PATH
    "Folder holding NotoSans-Regular.ttf and NotoSans-Bold.ttf (Debian: fonts-noto-core)")
foreach(face Regular Bold)
  if(NOT EXISTS ${ZEPT_NOTO_SANS_DIR}/NotoSans-${face}.ttf)
    message(FATAL_ERROR "NotoSans-${face}.ttf not found in ${ZEPT_NOTO_SANS_DIR} (install fonts-noto-core)")
  endif()
endforeach()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/pdf/embedded_fonts.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS
  ZEPT_NOTO_SANS_REGULAR="${ZEPT_NOTO_SANS_DIR}/NotoSans-Regular.ttf"
  ZEPT_NOTO_SANS_BOLD="${ZEPT_NOTO_SANS_DIR}/NotoSans-Bold.ttf")
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/pdf/embedded_fonts.cpp APPEND PROPERTY
  OBJECT_DEPENDS ${ZEPT_NOTO_SANS_DIR}/NotoSans-Regular.ttf ${ZEPT_NOTO_SANS_DIR}/NotoSans-Bold.ttf)
