#!/usr/bin/env bash
# Writes the workbook fixtures of the spreadsheet tests into tests/fixtures/workbooks: sources
# written by openpyxl, the same workbooks saved again by LibreOffice Calc, a copy re-packed with
# every method Python's zipfile writes, and hostile packages (a bzip2 bomb in the shared strings,
# a deflate bomb in a sheet). The results are committed; run this again only to renew them.
set -euo pipefail
support="$(cd "$(dirname "$0")" && pwd)"
out="$support/../fixtures/workbooks"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

/usr/bin/python3 - "$out" <<'PY'
import datetime, sys
import openpyxl
from openpyxl.styles import Alignment
from openpyxl.utils.datetime import CALENDAR_MAC_1904
out = sys.argv[1]

book = openpyxl.Workbook()
sales = book.active
sales.title = 'Sales'
sales.append(['Item', 'Date', 'Share', 'Rate', 'Growth', 'Third', 'Time', 'Flag', 'Error', 'Note', 'Text'])
sales.append(['A|B', datetime.date(2023, 3, 15), 0.256, 0.5, 0.125, '=1/3', datetime.time(18, 0), True,
              '=1/0', 'Merged note', 'line1\nline2'])
sales.append(['Pears', datetime.date(2024, 2, 29), 0.1, 0.25, 0.05, '=2/3', datetime.time(6, 30), False,
              '=NA()', None, 'plain'])
sales.append(['Plums', 45000, 1, 0.125, 1, '=1+1', 0.5, True, '=1/0', None, 'last'])
sales['B2'].number_format = 'mm-dd-yy'      # built-in 14
sales['B3'].number_format = 'mm-dd-yy'
sales['B4'].number_format = 'dd/mm/yyyy'    # a custom code
for cell in ('C2', 'C3', 'C4'):
    sales[cell].number_format = '0%'        # built-in 9
for cell in ('D2', 'D3', 'D4'):
    sales[cell].number_format = '0.00%'     # built-in 10
for cell in ('E2', 'E3', 'E4'):
    sales[cell].number_format = '0.0%'      # a custom code
for cell in ('G2', 'G3', 'G4'):
    sales[cell].number_format = 'h:mm:ss'   # built-in 21
sales['K2'].alignment = Alignment(wrap_text=True)
sales.merge_cells('J2:J4')
book.create_sheet('Empty')
long = book.create_sheet('Long')
long.append(['n', 'double'])
for n in range(1, 2501):
    long.append([n, n * 2])
book.save(out + '/openpyxl_book.xlsx')

old = openpyxl.Workbook()
old.epoch = CALENDAR_MAC_1904
dates = old.active
dates.title = 'Dates'
dates.append(['When'])
for day in (datetime.date(2023, 3, 15), datetime.date(2024, 2, 29)):
    dates.append([day])
    dates.cell(dates.max_row, 1).number_format = 'dd/mm/yyyy'
old.save(out + '/openpyxl_1904.xlsx')

big = openpyxl.Workbook()
rows = big.active
rows.title = 'Rows'
rows.append(['id', 'name'])
for n in range(1, 6001):
    rows.append([n, 'row %d' % n])
big.save(out + '/rows_6000.xlsx')
PY

profile="$work/profile"
for name in openpyxl_book openpyxl_1904; do
  soffice -env:UserInstallation="file://$profile" --headless --convert-to xlsx:"Calc MS Excel 2007 XML" \
    --outdir "$work" "$out/$name.xlsx" >/dev/null 2>&1
done
cp "$work/openpyxl_book.xlsx" "$out/calc_book.xlsx"
cp "$work/openpyxl_1904.xlsx" "$out/calc_1904.xlsx"

# The LibreOffice workbook re-packed, each entry with another method.
/usr/bin/python3 - "$out/calc_book.xlsx" "$out/repacked_book.xlsx" <<'PY'
import sys, zipfile
methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], 'w') as out:
    for i, item in enumerate(source.infolist()):
        out.writestr(item.filename, source.read(item.filename), methods[i % len(methods)])
PY

# The LibreOffice workbook with 300 MiB of blanks in its shared strings (bzip2, a few kilobytes)
# and with 300 MiB of zeros as its first sheet (deflate, a few hundred kilobytes).
/usr/bin/python3 - "$out/calc_book.xlsx" "$out" <<'PY'
import sys, zipfile
def bomb(target, part, head, piece, method):
    with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(target, 'w') as out:
        for item in source.infolist():
            if item.filename == part:
                info = zipfile.ZipInfo(part, date_time=(2024, 1, 1, 0, 0, 0))
                info.compress_type = method
                with out.open(info, 'w') as f:
                    f.write(head)
                    for _ in range(300 * 16):
                        f.write(piece)
            else:
                out.writestr(item, source.read(item.filename))
bomb(sys.argv[2] + '/bzip2_bomb.xlsx', 'xl/sharedStrings.xml', b'<sst>', b' ' * 65536, zipfile.ZIP_BZIP2)
bomb(sys.argv[2] + '/deflate_bomb.xlsx', 'xl/worksheets/sheet1.xml', b'', b'0' * 65536, zipfile.ZIP_DEFLATED)
PY
ls -l "$out"
