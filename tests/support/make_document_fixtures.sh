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

# The same document with a document type on the second line of its body, declaring an entity
# that the body uses; the header, footer and footnotes are LibreOffice's as they were.
/usr/bin/python3 - "$out/document.docx" "$out/doctype_body.docx" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:
    for item in source.infolist():
        data = source.read(item.filename)
        if item.filename == 'word/document.xml':
            declaration, rest = data.decode().split('\n', 1)
            rest = rest.replace('Closing paragraph.', 'Closing &a; paragraph.')
            data = (declaration + '\n<!DOCTYPE w:document [<!ENTITY a "expanded">]>\n' + rest).encode()
        out.writestr(item, data)
PY

/usr/bin/python3 - "$out/page_numbers_only.pdf" <<'PY'
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pageCompression=1, invariant=1)
for number in (1, 2, 3):
    c.drawString(300, 40, str(number))
    c.showPage()
c.save()
PY

# A presentation on LibreOffice's own template, whose placeholders survive the export: a title
# slide with a subtitle, a slide with an outline (one paragraph with a line break) and a table
# (a "|" cell and a cell of two paragraphs), and a slide without a title; notes on the first two.
# A copy with the slide list reversed stands for a package whose slides were moved.
/usr/bin/python3 - "$work/slides.odp" <<'PY'
import re, sys, zipfile
template = '/usr/lib/libreoffice/share/template/en-US/presnt/debian-presentation.otp'
def notes(text):
    body = '<text:p>%s</text:p>' % text if text else ''
    return ('<presentation:notes draw:style-name="dp2"><draw:frame presentation:style-name="pr5" '
            'draw:layer="layout" svg:width="16.8cm" svg:height="13.1cm" svg:x="2.1cm" svg:y="14.1cm" '
            'presentation:class="notes"><draw:text-box>%s</draw:text-box></draw:frame></presentation:notes>' % body)
def frame(kind, style, y, body):
    return ('<draw:frame presentation:style-name="%s" draw:layer="layout" svg:width="24cm" svg:height="3.5cm" '
            'svg:x="1cm" svg:y="%s" presentation:class="%s"><draw:text-box>%s</draw:text-box></draw:frame>' % (style, y, kind, body))
def page(n, layout, frames, note):
    return ('<draw:page draw:name="page%d" draw:style-name="dp1" draw:master-page-name="DebianTalk1" '
            'presentation:presentation-page-layout-name="%s">%s%s</draw:page>' % (n, layout, frames, note))
cell = lambda *ps: '<table:table-cell>%s</table:table-cell>' % ''.join('<text:p>%s</text:p>' % p for p in ps)
table = ('<draw:frame draw:layer="layout" svg:width="12cm" svg:height="3cm" svg:x="1cm" svg:y="12cm">'
         '<table:table><table:table-column/><table:table-column/>'
         '<table:table-row>%s%s</table:table-row><table:table-row>%s%s</table:table-row>'
         '</table:table></draw:frame>') % (cell('A|B'), cell('Amount'), cell('Apples'), cell('5', 'units'))
pages = ''.join([
    page(1, 'AL1T0', frame('title', 'pr1', '0.8cm', '<text:p>Quarterly review</text:p>') +
         frame('subtitle', 'pr2', '5cm', '<text:p>North region</text:p>'), notes('Open with the totals.')),
    page(2, 'AL2T1', frame('title', 'pr1', '0.8cm', '<text:p>Results</text:p>') +
         frame('outline', 'pr4', '5cm', '<text:list><text:list-item><text:p>North grew</text:p></text:list-item>'
               '<text:list-item><text:p>South held<text:line-break/>steady</text:p></text:list-item></text:list>') +
         table, notes('Mention the table.')),
    page(3, 'AL2T1', frame('outline', 'pr4', '5cm', '<text:p>Closing words</text:p>'), notes('')),
])
with zipfile.ZipFile(template) as source, zipfile.ZipFile(sys.argv[1], 'w') as out:
    out.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.presentation')
    for item in source.infolist():
        if item.filename in ('mimetype',) or item.filename.startswith('Thumbnails'):
            continue
        data = source.read(item.filename)
        if item.filename == 'content.xml':
            text = data.decode()
            text = re.sub(r'<office:presentation>.*</office:presentation>',
                          lambda m: '<office:presentation>' + pages + '</office:presentation>', text, flags=re.S)
            data = text.encode()
        if item.filename == 'META-INF/manifest.xml':
            data = data.replace(b'presentation-template', b'presentation')
        out.writestr(item.filename, data, zipfile.ZIP_DEFLATED)
PY
soffice -env:UserInstallation="file://$profile" --headless --convert-to pptx:"Impress MS PowerPoint 2007 XML" \
  --outdir "$work" "$work/slides.odp" >/dev/null 2>&1
cp "$work/slides.pptx" "$out/"
/usr/bin/python3 - "$out/slides.pptx" "$out/slides_reordered.pptx" <<'PY'
import re, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as source, zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:
    for item in source.infolist():
        data = source.read(item.filename)
        if item.filename == 'ppt/presentation.xml':
            text = data.decode()
            ids = re.findall(r'<p:sldId [^>]*/>', text)
            text = text.replace(''.join(ids), ''.join(reversed(ids)))
            data = text.encode()
        out.writestr(item, data)
PY

# 300 MiB of zeros in one entry, a few hundred kilobytes packed.
/usr/bin/python3 "$(dirname "$0")/make_zip.py" "$out/deflate_bomb.docx" \
  "[{\"name\": \"word/document.xml\", \"hex\": \"$(printf '0%.0s' $(seq 1 8192))\", \"repeat\": 76800}]"

qpdf --empty --static-id "$out/no_pages.pdf"
qpdf --static-id --encrypt secret secret 256 -- "$out/two_pages.pdf" "$out/locked.pdf"
ls -l "$out"
