#!/usr/bin/env bash
# Writes the legacy workbook fixtures into tests/fixtures/workbooks: a source workbook written by
# openpyxl (sheets Sales, Empty and Long; dates, a percentage, a formula, a time, a boolean formula,
# a division by zero, a merged cell, a multi-line text), its xls and ods copies saved by LibreOffice
# Calc (and its xlsx copy, saved by Calc with the results of its formulas), a workbook in the 1904
# date system saved as xls, an xls whose long shared strings (Latin-1 only, and mixed with Cyrillic)
# cross the bounds of their records, and a workbook of the older BIFF5 format (a "Book" stream)
# written by SheetJS, which LibreOffice no longer writes. The results are committed; run this again
# only to renew them (after `npm ci` in tests/support/office_peers).
# (The xlsb copies are written by the tests' own SheetJS peer.)
set -euo pipefail
support="$(cd "$(dirname "$0")" && pwd)"
out="$support/../fixtures/workbooks"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

/usr/bin/python3 - "$work" <<'PY'
import datetime, sys
import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904
work = sys.argv[1]

book = openpyxl.Workbook()
sales = book.active
sales.title = 'Sales'
sales.append(['Region', 'Date', 'Share', 'Units', 'Price', 'Total', 'Note'])
sales.append(['North', datetime.date(2023, 3, 15), 0.256, 12, 2.5, '=D2*E2', 'A|B'])
sales.append(['South', datetime.date(2023, 3, 15), 0.5, 3, 1.2, '=D3*E3', 'line1\nline2'])
sales.append(['West', datetime.date(2023, 1, 1), 0.125, 7, '=1/3', '=D4*E4', None])
sales.append(['Merged note', None, None, 22, datetime.time(18, 0), '=1=1', '=1/0'])
for row in (2, 3, 4):
    sales.cell(row, 2).number_format = 'dd/mm/yyyy'
    sales.cell(row, 3).number_format = '0.0%'
sales['E5'].number_format = 'hh:mm:ss'
sales.merge_cells('A5:C5')
book.create_sheet('Empty')
long = book.create_sheet('Long')
long.append(['n', 'double'])
for n in range(1, 2501):
    long.append([n, n * 2])
book.save(work + '/legacy_book.xlsx')

old = openpyxl.Workbook()
old.epoch = CALENDAR_MAC_1904
dates = old.active
dates.title = 'Dates'
dates.append(['When'])
for day in (datetime.date(2023, 3, 15), datetime.date(2024, 2, 29)):
    dates.append([day])
    dates.cell(dates.max_row, 1).number_format = 'dd/mm/yyyy'
old.save(work + '/legacy_1904.xlsx')

# Short strings first, so that the long ones start well inside a record and cross into the next.
strings = openpyxl.Workbook()
texts = strings.active
texts.title = 'Strings'
texts.append(['Text'])
for n in range(300):
    texts.append(['word %03d' % n])
texts.append(['Latin-1 café ' * 900])
texts.append([('Latin-1 café ' * 300) + ('Кириллица ' * 300) + ('plain ascii ' * 300)])
texts.append(['after'])
strings.save(work + '/legacy_long_strings.xlsx')
PY

profile="$work/profile"
convert() {  # source, filter, output extension
  soffice -env:UserInstallation="file://$profile" --headless --convert-to "$3:$2" --outdir "$work/out" "$1" \
    >/dev/null 2>&1
}
mkdir -p "$work/out"
convert "$work/legacy_book.xlsx" "MS Excel 97" xls
convert "$work/legacy_book.xlsx" "calc8" ods
convert "$work/legacy_1904.xlsx" "MS Excel 97" xls
mkdir -p "$work/calc"
soffice -env:UserInstallation="file://$profile" --headless --convert-to "xlsx:Calc Office Open XML" \
  --outdir "$work/calc" "$work/legacy_book.xlsx" >/dev/null 2>&1
cp "$work/calc/legacy_book.xlsx" "$out/legacy_book_calc.xlsx"
convert "$work/legacy_long_strings.xlsx" "MS Excel 97" xls
(cd "$support/office_peers" && node -e '
const XLSX = require("xlsx");
const book = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([["Region", "Units"], ["North", 12]]), "Sales");
XLSX.writeFile(book, process.argv[1], {bookType: "biff5"});
' "$work/out/legacy_biff5.xls")
cp "$work/legacy_book.xlsx" "$out/legacy_book_source.xlsx"
cp "$work/out/legacy_book.xls" "$work/out/legacy_book.ods" "$work/out/legacy_1904.xls" \
  "$work/out/legacy_long_strings.xls" "$work/out/legacy_biff5.xls" "$out/"
ls -l "$out"/legacy_*
