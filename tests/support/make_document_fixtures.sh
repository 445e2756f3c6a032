#!/usr/bin/env bash
# Writes the PDF fixtures of the document tests into tests/fixtures/documents with the real
# programs that make such files: LibreOffice (from flat ODF sources written here), reportlab and
# qpdf. The results are committed; run this again only to renew them.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/fixtures/documents"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

flat_text() { # $1 = file, $2 = body paragraphs and tables
  cat > "$1" <<ODT
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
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

/usr/bin/python3 - "$out/page_numbers_only.pdf" <<'PY'
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1], pageCompression=1, invariant=1)
for number in (1, 2, 3):
    c.drawString(300, 40, str(number))
    c.showPage()
c.save()
PY

qpdf --empty --static-id "$out/no_pages.pdf"
qpdf --static-id --encrypt secret secret 256 -- "$out/two_pages.pdf" "$out/locked.pdf"
ls -l "$out"
