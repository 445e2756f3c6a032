#pragma once

// Office Open XML workbooks read from their package parts by our own rules: shared strings,
// number formats, relationships, the sheet list and each worksheet's cells. Lenient by design:
// missing or damaged parts are skipped, and the two problems that are reported become warnings.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "documents/adapters/office/workbook.hpp"
#include "documents/adapters/office/zip_archive.hpp"

namespace zept::context::office {

// `max_rows`: the most data rows a sheet keeps; the others are counted only.
Workbook read_xlsx_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows);

// The same workbook read as typed cells into typed sheets (as the xls, xlsb and ods readers give
// it): numbers unformatted, dates by their date only, merged ranges not filled, no formula or merge
// flag. Only `sheets` and the warning of a sheet cut to its cell allowance are filled.
Workbook read_xlsx_typed_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows);

// The relationships of a workbook part ("xl/_rels/workbook.xml.rels" and its binary twin): each id
// to the entry its target names, an absolute target from the package root, a relative one from
// "xl/". A missing or damaged part gives what could be read, possibly nothing.
std::map<std::string, std::string> read_workbook_relationships(ZipArchive& archive, std::string_view part);

}  // namespace zept::context::office
