#!/usr/bin/env python3
"""python3-odf as a second reader and as a writer of ods files.
Usage: ods_cells.py read FILE   prints, as JSON, each table's name, the height and width of the
                                range of its cells that hold a value, and the texts of its string
                                cells (error results left out) in the first 100 rows of that range ("row,column" from 1,1);
       ods_cells.py write FILE  writes a sheet of texts with runs of blanks, tabs and line feeds
                                (which odfpy spells as text:s, text:tab and text:line-break) and a
                                repeated number."""
import json, sys
from odf import teletype
from odf.namespaces import TABLENS, TEXTNS
from odf.opendocument import OpenDocumentSpreadsheet, load
from odf.table import Table, TableCell, TableRow
from odf.text import P

CALCEXT = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0"
TEXTS = [["a  b", "tab\there", "two\nlines"], ["   lead", "x", "  y  z  "]]


def write(path):
    doc = OpenDocumentSpreadsheet()
    table = Table(name="Written")
    for values in TEXTS:
        row = TableRow()
        for value in values:
            cell = TableCell(valuetype="string")
            paragraph = P()
            teletype.addTextToElement(paragraph, value)
            cell.addElement(paragraph)
            row.addElement(cell)
        table.addElement(row)
    row = TableRow(numberrowsrepeated=2)
    row.addElement(TableCell(valuetype="float", value="2.5", numbercolumnsrepeated=3))
    table.addElement(row)
    doc.spreadsheet.addElement(table)
    doc.save(path)


def count(element, name):
    return int(element.getAttrNS(TABLENS, name) or 1)


def read(path):
    sheets = []
    for table in load(path).spreadsheet.getElementsByType(Table):
        cells = []  # (row, column, columns repeated, rows repeated, value type, text, error mark)
        r = 1
        for row in table.getElementsByType(TableRow):
            rows = count(row, "number-rows-repeated")
            c = 1
            for cell in row.childNodes:
                if cell.qname not in ((TABLENS, "table-cell"), (TABLENS, "covered-table-cell")):
                    continue
                columns = count(cell, "number-columns-repeated")
                paragraphs = [teletype.extractText(p) for p in cell.childNodes if p.qname == (TEXTNS, "p")]
                text = "\n".join(paragraphs)
                kind = cell.getAttrNS("urn:oasis:names:tc:opendocument:xmlns:office:1.0", "value-type")
                if cell.qname[1] == "table-cell" and (kind or text):
                    error = cell.getAttrNS(CALCEXT, "value-type") == "error"
                    cells.append((r, c, columns, rows, kind, text, error))
                c += columns
            r += rows
        sheet = {"name": table.getAttrNS(TABLENS, "name"), "height": 0, "width": 0, "texts": {}}
        if cells:
            first_row = min(x[0] for x in cells)
            first_column = min(x[1] for x in cells)
            sheet["height"] = max(x[0] + x[3] - 1 for x in cells) - first_row + 1
            sheet["width"] = max(x[1] + x[2] - 1 for x in cells) - first_column + 1
            for row, column, _, _, kind, text, error in cells:
                if kind == "string" and row - first_row < 100 and not error:
                    sheet["texts"][f"{row - first_row + 1},{column - first_column + 1}"] = text.strip()
        sheets.append(sheet)
    print(json.dumps(sheets))


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
