#!/usr/bin/env python3
"""Computes the table of embedding cases the memory tests check against, independently of the C++
code: full Unicode lower-casing (str.lower, final sigma included), tokens as maximal runs of
alphabetic or numeric characters, SipHash-1-3 feature indexes, and L2 normalisation in 32-bit
floats. Writes tests/fixtures/embedding_cases.json; run it again only when a case is added."""
import json, os, struct, sys, unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from siphash13 import siphash13

DIM = 64
f32 = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]

def alnum(c):
    # Letters (str.isalpha: the categories L*) or numbers Nd, Nl, No. The cases hold no mark
    # with the Other_Alphabetic property, where this and the Unicode property would part.
    return c.isalpha() or unicodedata.category(c) in ('Nd', 'Nl', 'No')

def index(token):
    return siphash13(token.encode() + b'\xff') % DIM

def embed(text):
    v = [0.0] * DIM
    tokens, cur = [], ''
    for c in text.lower():
        if alnum(c):
            cur += c
        elif cur:
            tokens.append(cur); cur = ''
    if cur:
        tokens.append(cur)
    for t in tokens:
        v[index(t)] = f32(v[index(t)] + 1.0)
        for i in range(len(t) - 2):
            w = t[i:i + 3]
            v[index(w)] = f32(v[index(w)] + 0.5)
    s = 0.0
    for x in v:
        s = f32(s + f32(x * x))
    if s > 0:
        r = f32(s ** 0.5)
        v = [f32(x / r) for x in v]
    return v

CASES = [
    "memory", "Memory", "MEMORY", "mem", "emo", "hello", "a", "",
    "!!! ... ???", "note-1 Memory of the quarterly report", "quarterly report",
    "ΟΔΟΣ", "Σίσυφος ΣΊΣΥΦΟΣ", "İstanbul", "Straße STRASSE",
    "2024 revenue 12% Q3", "x1y2z3 ٣٤٥", "tiếng Việt được", "Hà Nội, Việt Nam",
    "日本語のテキスト", "abc", "ab cd",
]

if __name__ == '__main__':
    assert index('memory') == 6 and index('mem') == 59 and index('emo') == 37
    assert index('hello') == 25 and index('a') == 51
    out = [{"text": t, "components": {str(i): x for i, x in enumerate(embed(t)) if x != 0.0}}
           for t in CASES]
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fixtures',
                        'embedding_cases.json')
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write('\n')
