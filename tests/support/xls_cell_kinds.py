"""Prints the cells of an xls workbook as python3-xlrd reads them, as JSON: the date mode and, per
sheet, its name and its rows of [kind, value] pairs (xlrd's cell types: 0 empty, 1 text, 2 number,
3 date, 4 boolean, 5 error code, 6 blank)."""
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1])
sheets = []
for sheet in book.sheets():
    rows = [[[cell.ctype, cell.value] for cell in sheet.row(r)] for r in range(sheet.nrows)]
    sheets.append({'name': sheet.name, 'rows': rows})
json.dump({'datemode': book.datemode, 'sheets': sheets}, sys.stdout, ensure_ascii=False)
