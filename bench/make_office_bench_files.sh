#!/usr/bin/env bash
# Writes the large documents of bench_office into the folder given: a 500-page Word document
# (headings, bold and italic runs, a table every tenth page) and a 200-slide presentation on
# LibreOffice's own template (title, outline, a table and notes on each slide), both saved by
# LibreOffice headless with a profile of its own. Files already there are kept.
set -euo pipefail
out="$1"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT

if [ ! -f "$out/pages_500.docx" ]; then
  /usr/bin/python3 - "$out/pages_500.fodt" <<'PY'
import sys
head = '''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph" style:parent-style-name="Heading_20_1"><style:paragraph-properties fo:break-before="page"/></style:style>
  <style:style style:name="B" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
  <style:style style:name="I" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
'''
words = 'the quarterly figures show steady growth across every region and the totals match the ledger'.split()
parts = [head]
for page in range(1, 501):
    parts.append('<text:h text:style-name="Break" text:outline-level="1">Section %d</text:h>' % page)
    for n in range(14):
        line = ' '.join(words[(n + k) % len(words)] for k in range(24))
        parts.append('<text:p>Paragraph %d of page %d: %s <text:span text:style-name="B">bold words</text:span> '
                     'and <text:span text:style-name="I">italic words</text:span>.</text:p>' % (n, page, line))
    if page % 10 == 0:
        rows = ''.join('<table:table-row><table:table-cell><text:p>r%d</text:p></table:table-cell>'
                       '<table:table-cell><text:p>%d</text:p></table:table-cell></table:table-row>' % (r, r * page)
                       for r in range(5))
        parts.append('<table:table><table:table-column table:number-columns-repeated="2"/>%s</table:table>' % rows)
parts.append('</office:text></office:body></office:document>\n')
open(sys.argv[1], 'w').write(''.join(parts))
PY
  soffice -env:UserInstallation="file://$profile" --headless --convert-to docx:"MS Word 2007 XML" \
    --outdir "$out" "$out/pages_500.fodt" >/dev/null 2>&1
  rm -f "$out/pages_500.fodt"
fi

if [ ! -f "$out/slides_200.pptx" ]; then
  /usr/bin/python3 - "$out/slides_200.odp" <<'PY'
import re, sys, zipfile
template = '/usr/lib/libreoffice/share/template/en-US/presnt/debian-presentation.otp'
def frame(kind, style, y, body):
    return ('<draw:frame presentation:style-name="%s" draw:layer="layout" svg:width="24cm" svg:height="3.5cm" '
            'svg:x="1cm" svg:y="%s" presentation:class="%s"><draw:text-box>%s</draw:text-box></draw:frame>' % (style, y, kind, body))
cell = lambda text: '<table:table-cell><text:p>%s</text:p></table:table-cell>' % text
def page(n):
    notes = ('<presentation:notes draw:style-name="dp2"><draw:frame presentation:style-name="pr5" draw:layer="layout" '
             'svg:width="16.8cm" svg:height="13.1cm" svg:x="2.1cm" svg:y="14.1cm" presentation:class="notes">'
             '<draw:text-box><text:p>Notes for slide %d.</text:p></draw:text-box></draw:frame></presentation:notes>' % n)
    bullets = ''.join('<text:list-item><text:p>Point %d of slide %d</text:p></text:list-item>' % (k, n) for k in range(5))
    table = ('<draw:frame draw:layer="layout" svg:width="12cm" svg:height="3cm" svg:x="1cm" svg:y="12cm"><table:table>'
             '<table:table-column/><table:table-column/><table:table-row>%s%s</table:table-row>'
             '<table:table-row>%s%s</table:table-row></table:table></draw:frame>') % (cell('Item'), cell('Amount'), cell('x%d' % n), cell(str(n)))
    return ('<draw:page draw:name="page%d" draw:style-name="dp1" draw:master-page-name="DebianTalk1" '
            'presentation:presentation-page-layout-name="AL2T1">%s%s%s%s</draw:page>'
            % (n, frame('title', 'pr1', '0.8cm', '<text:p>Slide title %d</text:p>' % n),
               frame('outline', 'pr4', '5cm', '<text:list>%s</text:list>' % bullets), table, notes))
pages = ''.join(page(n) for n in range(1, 201))
with zipfile.ZipFile(template) as source, zipfile.ZipFile(sys.argv[1], 'w') as out:
    out.writestr(zipfile.ZipInfo('mimetype'), 'application/vnd.oasis.opendocument.presentation')
    for item in source.infolist():
        if item.filename == 'mimetype' or item.filename.startswith('Thumbnails'):
            continue
        data = source.read(item.filename)
        if item.filename == 'content.xml':
            data = re.sub(r'<office:presentation>.*</office:presentation>',
                          lambda m: '<office:presentation>' + pages + '</office:presentation>', data.decode(), flags=re.S).encode()
        if item.filename == 'META-INF/manifest.xml':
            data = data.replace(b'presentation-template', b'presentation')
        out.writestr(item.filename, data, zipfile.ZIP_DEFLATED)
PY
  soffice -env:UserInstallation="file://$profile" --headless --convert-to pptx:"Impress MS PowerPoint 2007 XML" \
    --outdir "$out" "$out/slides_200.odp" >/dev/null 2>&1
  rm -f "$out/slides_200.odp"
fi
