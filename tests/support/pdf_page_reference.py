#!/usr/bin/env python3
"""The expected text of a PDF, written independently of the program: each page's text from
`pdftotext -layout -f N -l N`, put through the page rules (lines trimmed, blank lines dropped,
lines of cells set apart by three blanks gathered into Markdown tables, one empty line after a
table that text follows), pages headed "--- Page N ---" in documents of two or more pages.
Usage: pdf_page_reference.py FILE PAGES"""
import subprocess, sys

def table(rows):
    width = max(len(r) for r in rows)
    cell = lambda c: c.replace('|', '\\|').replace('\r\n', ' ').replace('\r', ' ').replace('\n', ' ')
    line = lambda r: '| ' + ''.join(cell(c) + ' | ' for c in r + [''] * (width - len(r)))
    return '\n'.join([line(rows[0]), '| ' + '--- | ' * width] + [line(r) for r in rows[1:]])

def page(text):
    out, rows = [], []
    for raw in text.split('\n'):
        line = raw.strip()
        if not line:
            continue
        cells = [c.strip() for c in line.split('   ') if c.strip()]
        if len(cells) >= 2:
            rows.append(cells)
            continue
        if rows:
            out += [table(rows), '']
            rows = []
        out.append(line)
    if rows:
        out.append(table(rows))
    return '\n'.join(out).strip()

path, count = sys.argv[1], int(sys.argv[2])
parts = []
for n in range(1, count + 1):
    raw = subprocess.run(['pdftotext', '-layout', '-f', str(n), '-l', str(n), path, '-'],
                         capture_output=True, check=True).stdout.decode()
    text = page(raw)
    if text:
        parts.append(text if count == 1 else '--- Page %d ---\n%s' % (n, text))
sys.stdout.write('\n\n'.join(parts))
