#!/usr/bin/env bash
# Writes the legacy Word and PowerPoint fixtures into tests/fixtures/documents: LibreOffice's
# .doc and .ppt copies of document.docx and slides.pptx, a Word package merely renamed .doc, and
# the synthetic compound files written by npm `cfb` (make_compound_file_fixtures.js). The results
# are committed; run this again only to renew them.
set -euo pipefail
support="$(cd "$(dirname "$0")" && pwd)"
out="$support/../fixtures/documents"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

profile="$work/profile"
soffice -env:UserInstallation="file://$profile" --headless --convert-to doc:"MS Word 97" \
  --outdir "$work" "$out/document.docx" >/dev/null 2>&1
soffice -env:UserInstallation="file://$profile" --headless --convert-to ppt:"MS PowerPoint 97" \
  --outdir "$work" "$out/slides.pptx" >/dev/null 2>&1
cp "$work/document.doc" "$work/slides.ppt" "$out/"
cp "$out/document.docx" "$out/renamed_docx.doc"

(cd "$support/office_peers" && [ -d node_modules ] || npm ci --no-audit --no-fund)
node "$support/make_compound_file_fixtures.js"
ls -l "$out"/*.doc "$out"/*.ppt
