#!/usr/bin/env node
// Writes the binary workbook fixtures into tests/fixtures/workbooks with SheetJS (the npm peer of
// tests/support/office_peers): legacy_book.xlsb from legacy_book.xls (its cached formula results
// become plain cells, its texts go to a shared string table), and legacy_1904.xlsb from
// legacy_1904.xls. SheetJS does not write the 1904 date flag, so this script sets the flag bit of
// the workbook properties record itself. The results are committed; run this again only to renew
// them:  node tests/support/make_xlsb_fixtures.js
'use strict';
const path = require('path');
const peers = path.join(__dirname, 'office_peers', 'node_modules');
const XLSX = require(path.join(peers, 'xlsx'));
const CFB = XLSX.CFB;

const fixtures = path.join(__dirname, '..', 'fixtures', 'workbooks');

// Record header: a type of one or two bytes and a size of one to four bytes, seven bits each.
function records(bytes, visit) {
  let at = 0;
  while (at < bytes.length) {
    let type = bytes[at++];
    if (type & 0x80) type = (type & 0x7f) | ((bytes[at++] & 0x7f) << 7);
    let size = 0;
    for (let shift = 0; shift < 28; shift += 7) {
      const byte = bytes[at++];
      size |= (byte & 0x7f) << shift;
      if (!(byte & 0x80)) break;
    }
    visit(type, at, size);
    at += size;
  }
}

function write_xlsb(source, target, date1904) {
  const book = XLSX.readFile(path.join(fixtures, source), {cellNF: true});
  const written = XLSX.write(book, {bookType: 'xlsb', type: 'buffer', bookSST: true, compression: true});
  if (!date1904) {
    require('fs').writeFileSync(path.join(fixtures, target), written);
    return;
  }
  const zip = CFB.read(written, {type: 'buffer'});
  const entry = CFB.find(zip, '/xl/workbook.bin');
  const bytes = Buffer.from(entry.content);
  let found = false;
  records(bytes, (type, at) => {
    if (type === 0x99) {  // workbook properties: bit 0 of its flags is the 1904 date system
      bytes[at] |= 0x01;
      found = true;
    }
  });
  if (!found) throw new Error('no workbook properties record in ' + target);
  entry.content = bytes;
  CFB.writeFile(zip, path.join(fixtures, target), {fileType: 'zip', compression: true});
}

write_xlsb('legacy_book.xls', 'legacy_book.xlsb', false);
write_xlsb('legacy_1904.xls', 'legacy_1904.xlsb', true);
