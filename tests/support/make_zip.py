#!/usr/bin/env python3
"""Writes a ZIP archive with Python's zipfile, so that tests read packages made by another
program. Usage: make_zip.py OUT LISTING, LISTING a JSON list of entries {"name", "text" (or "hex"),
"repeat" (default 1), "method": "stored" | "deflate" | "bzip2" | "lzma" (default "deflate")}.
A repeated entry is written piece by piece, so a large entry never sits in memory."""
import json, sys, zipfile

METHODS = {'stored': zipfile.ZIP_STORED, 'deflate': zipfile.ZIP_DEFLATED,
           'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}

out, listing = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, 'w') as archive:
    for entry in listing:
        data = bytes.fromhex(entry['hex']) if 'hex' in entry else entry['text'].encode()
        info = zipfile.ZipInfo(entry['name'], date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = METHODS[entry.get('method', 'deflate')]
        with archive.open(info, 'w', force_zip64=entry.get('repeat', 1) * len(data) > 2**31) as f:
            for _ in range(entry.get('repeat', 1)):
                f.write(data)
