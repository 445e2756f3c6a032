#!/usr/bin/env bash
# Writes the PDF fixtures of the document tests into tests/fixtures/documents with the real
# programs that make such files: LibreOffice (from flat ODF sources written here), reportlab and
# qpdf. The results are committed; run this again only to renew them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/fixtures/documents"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

flat_text() { # $1 = file, $2 = body; optional $3 = shared styles, $4 = automatic styles, $5 = master styles
  cat > "$1" <<ODT
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:styles>${3:-}</office:styles>
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
  ${4:-}
 </office:automatic-styles>
 <office:master-styles>${5:-}</office:master-styles>
 <office:body><office:text>
$2
 </office:text></office:body>
</office:document>
ODT
}

cell() { echo "<table:table-cell office:value-type=\"string\"><text:p>$1</text:p></table:table-cell>"; }
row() { echo "<table:table-row>$(for c in "$@"; do cell "$c"; done)</table:table-row>"; }

flat_text "$work/two_pages.fodt" "
<text:h text:outline-level=\"1\">Inventory report</text:h>
<text:p>Stock counted at the end of the month.</text:p>
<table:table table:name=\"Stock\"><table:table-column table:number-columns-repeated=\"3\"/>
$(row Name Qty Price)
$(row Apples 3 1.20)
$(row Pears 12 0.80)
</table:table>
<text:p>Prices include tax.</text:p>
<text:p text:style-name=\"Break\">The second page holds one closing line.</text:p>"

flat_text "$work/three_pages_blank_middle.fodt" "
<text:p>First page with some text.</text:p>
<text:p text:style-name=\"Break\"/>
<text:p text:style-name=\"Break\">Third page with more text.</text:p>"

profile="$work/profile"
soffice -env:UserInstallation="file://$profile" --headless --convert-to pdf --outdir "$work" \
  "$work/two_pages.fodt" "$work/three_pages_blank_middle.fodt" >/dev/null 2>&1
cp "$work/two_pages.pdf" "$work/three_pages_blank_middle.pdf" "$out/"

# A Word document with what the DOCX reader must handle: headings 1 to 4, bold and italic runs, a
# bold paragraph style holding a plain run, a bullet list, a tab and a line break, a table with a
# "|" cell, a cell of two paragraphs and a nested table, a footnote, a header and a footer.
flat_text "$work/document.fodt" '
  <text:h text:style-name="Heading_20_1" text:outline-level="1">Main title</text:h>
  <text:h text:style-name="Heading_20_2" text:outline-level="2">Second level</text:h>
  <text:h text:style-name="Heading_20_3" text:outline-level="3">Third level</text:h>
  <text:h text:style-name="Heading_20_4" text:outline-level="4">Fourth level</text:h>
  <text:p>Some <text:span text:style-name="B">bold</text:span> and <text:span text:style-name="I">italic</text:span> words.<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>The footnote text.</text:p></text:note-body></text:note></text:p>
  <text:p text:style-name="Strong_20_Paragraph">Strong start <text:span text:style-name="N">then plain</text:span></text:p>
  <text:list text:style-name="Bullets">
   <text:list-item><text:p>First item</text:p></text:list-item>
   <text:list-item><text:p>Second item</text:p></text:list-item>
  </text:list>
  <text:p>Name:<text:tab/>Ann<text:line-break/>Role:<text:tab/>Lead</text:p>
  <table:table table:name="Grid"><table:table-column table:number-columns-repeated="2"/>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>A|B</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Grand</text:p><text:p>Total</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>Outer</text:p></table:table-cell>
    <table:table-cell>
     <table:table table:name="Inner"><table:table-column table:number-columns-repeated="2"/>
      <table:table-row><table:table-cell><text:p>x1</text:p></table:table-cell><table:table-cell><text:p>y1</text:p></table:table-cell></table:table-row>
      <table:table-row><table:table-cell><text:p>x2</text:p></table:table-cell><table:table-cell><text:p>y2</text:p></table:table-cell></table:table-row>
     </table:table>
    </table:table-cell>
   </table:table-row>
  </table:table>
  <text:p>Closing paragraph.</text:p>
 ' '
  <style:style style:name="Strong_20_Paragraph" style:display-name="Strong Paragraph" style:family="paragraph">
   <style:text-properties fo:font-weight="bold"/>
  </style:style>
  <style:style style:name="Heading" style:family="paragraph" style:class="text"/>
  <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="1"/>
  <style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="2"/>
  <style:style style:name="Heading_20_3" style:display-name="Heading 3" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="3"/>
  <style:style style:name="Heading_20_4" style:display-name="Heading 4" style:family="paragraph" style:parent-style-name="Heading" style:default-outline-level="4"/>
  <text:list-style style:name="Bullets">
   <text:list-level-style-bullet text:level="1" text:bullet-char="•"/>
  </text:list-style>
 ' '
  <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
  <style:style style:name="N" style:family="text"><style:text-properties fo:font-weight="normal"/></style:style>
  <style:page-layout style:name="Layout"><style:header-style/><style:footer-style/></style:page-layout>
 ' '
  <style:master-page style:name="Standard" style:page-layout-name="Layout">
   <style:header><text:p>Quarterly header</text:p></style:header>
   <style:footer><text:p>Page footer text</text:p></style:footer>
  </style:master-page>
 '
soffice -env:UserInstallation="file://$profile" --headless --convert-to docx:"MS Word 2007 XML" \
  --outdir "$work" "$work/document.fodt" >/dev/null 2>&1
cp "$work/document.docx" "$out/"

/usr/bin/python3 - "$out/page_numbers_only.pdf" <<'PY'
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pageCompression=1, invariant=1)
for number in (1, 2, 3):
    c.drawString(300, 40, str(number))
    c.showPage()
c.save()
PY

# 300 MiB of zeros in one entry, a few hundred kilobytes packed.
/usr/bin/python3 "$(dirname "$0")/make_zip.py" "$out/deflate_bomb.docx" \
  "[{\"name\": \"word/document.xml\", \"hex\": \"$(printf '0%.0s' $(seq 1 8192))\", \"repeat\": 76800}]"

qpdf --empty --static-id "$out/no_pages.pdf"
qpdf --static-id --encrypt secret secret 256 -- "$out/two_pages.pdf" "$out/locked.pdf"
ls -l "$out"
