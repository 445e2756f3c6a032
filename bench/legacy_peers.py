#!/usr/bin/python3
"""The files and the peer readers of bench_legacy.

  legacy_peers.py make FOLDER       writes rows.xls, rows.ods (LibreOffice Calc, 65,000 rows of 10
                                    columns), rows.xlsb (SheetJS from the same rows), long.doc
                                    (LibreOffice Writer, 500 pages) and repeated.ods (one row of
                                    16384 values repeated 1,048,576 times)
  legacy_peers.py xlrd FILE         opens FILE with xlrd and reads every cell
  legacy_peers.py odf FILE          loads FILE with odfpy and walks every cell
  legacy_peers.py sheetjs FILE      reads FILE with SheetJS readFile under node

Each reader prints "<milliseconds> <cells>", the time of the reading alone (without the start of
the interpreter).
"""
import os
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, '..', 'tests', 'support', 'office_peers')
ROWS, COLUMNS, PAGES = 65000, 10, 500


def soffice(folder, source, target):
    profile = os.path.join(folder, 'profile')
    subprocess.run(['soffice', '-env:UserInstallation=file://' + profile, '--headless', '--convert-to', target,
                    '--outdir', folder, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def node(script, *args):
    env = dict(os.environ, NODE_PATH=os.path.join(PEERS, 'node_modules'))
    return subprocess.run(['node', '-e', script, *args], check=True, env=env, capture_output=True, text=True).stdout


def make(folder):
    os.makedirs(folder, exist_ok=True)
    csv = os.path.join(folder, 'rows.csv')
    with open(csv, 'w') as out:
        out.write(','.join('column %d' % c for c in range(1, COLUMNS + 1)) + '\n')
        for r in range(1, ROWS):
            out.write('%d,Customer %d,%d.%02d,%d,note %d,%d,%d.5,item %d,%d,%d\n'
                      % (r, r % 977, r % 100000, r % 100, r * 3, r, r % 7, r, r % 13, r * 11, r % 5))
    soffice(folder, csv, 'xls:MS Excel 97')
    soffice(folder, csv, 'ods:calc8')
    node("const X=require('xlsx');X.writeFile(X.readFile(process.argv[1]),process.argv[2],{bookType:'xlsb'})",
         csv, os.path.join(folder, 'rows.xlsb'))

    fodt = os.path.join(folder, 'long.fodt')
    with open(fodt, 'w') as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                  'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
                  'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                  'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" '
                  'office:mimetype="application/vnd.oasis.opendocument.text"><office:automatic-styles>'
                  '<style:style style:name="Break" style:family="paragraph">'
                  '<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>'
                  '<office:body><office:text>\n')
        for page in range(1, PAGES + 1):
            out.write('<text:h text:style-name="%s" text:outline-level="1">Section %d</text:h>\n'
                      % ('Break' if page > 1 else 'Standard', page))
            for p in range(12):
                out.write('<text:p>Paragraph %d of page %d describes the stock counted in the warehouse '
                          'and the prices agreed with every supplier of the region.</text:p>\n' % (p, page))
        out.write('</office:text></office:body></office:document>\n')
    soffice(folder, fodt, 'doc:MS Word 97')

    content = ('<?xml version="1.0" encoding="UTF-8"?>\n'
               '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">'
               '<office:body><office:spreadsheet><table:table table:name="Repeated">'
               '<table:table-row table:number-rows-repeated="1048576">'
               '<table:table-cell office:value-type="float" office:value="7" '
               'table:number-columns-repeated="16384"><text:p>7</text:p></table:table-cell>'
               '</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>\n')
    with zipfile.ZipFile(os.path.join(folder, 'repeated.ods'), 'w') as archive:
        archive.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet',
                         compress_type=zipfile.ZIP_STORED)
        archive.writestr('content.xml', content, compress_type=zipfile.ZIP_DEFLATED)


def read_xlrd(path):
    import xlrd
    start = time.perf_counter()
    book = xlrd.open_workbook(path)
    cells = 0
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for cell in sheet.row(r):
                cells += cell.value is not None
    return time.perf_counter() - start, cells


def read_odf(path):
    from odf.opendocument import load
    from odf.table import Table, TableCell, TableRow
    start = time.perf_counter()
    document = load(path)
    cells = 0
    for table in document.spreadsheet.getElementsByType(Table):
        for row in table.getElementsByType(TableRow):
            for cell in row.getElementsByType(TableCell):
                cells += int(cell.getAttribute('numbercolumnsrepeated') or 1) if cell.childNodes else 0
    return time.perf_counter() - start, cells


def read_sheetjs(path):
    out = node("const X=require('xlsx');const t=process.hrtime.bigint();const b=X.readFile(process.argv[1]);"
               "let n=0;for(const s of b.SheetNames){for(const k in b.Sheets[s]){if(k[0]!=='!')n++;}}"
               "console.log(Number(process.hrtime.bigint()-t)/1e9, n)", path)
    seconds, cells = out.split()
    return float(seconds), int(cells)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('make', 'xlrd', 'odf', 'sheetjs'):
        sys.exit(__doc__)
    if sys.argv[1] == 'make':
        make(sys.argv[2])
        return
    seconds, cells = {'xlrd': read_xlrd, 'odf': read_odf, 'sheetjs': read_sheetjs}[sys.argv[1]](sys.argv[2])
    print('%.1f %d' % (seconds * 1000, cells))


if __name__ == '__main__':
    main()
