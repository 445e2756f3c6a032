#!/usr/bin/env python3
"""An independent SipHash-1-3 (both keys zero) and the document fingerprint built on it.
Usage: siphash13.py bytes HEX | siphash13.py fingerprint PATH"""
import os, stat, struct, sys

M = (1 << 64) - 1
rotl = lambda x, b: ((x << b) | (x >> (64 - b))) & M

def sipround(v):
    v[0] = (v[0] + v[1]) & M; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
    v[2] = (v[2] + v[3]) & M; v[3] = rotl(v[3], 16) ^ v[2]
    v[0] = (v[0] + v[3]) & M; v[3] = rotl(v[3], 21) ^ v[0]
    v[2] = (v[2] + v[1]) & M; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)

def siphash13(data):
    v = [0x736f6d6570736575, 0x646f72616e646f6d, 0x6c7967656e657261, 0x7465646279746573]
    tail = len(data) % 8
    blocks = [struct.unpack('<Q', data[i:i + 8])[0] for i in range(0, len(data) - tail, 8)]
    blocks.append(((len(data) & 0xFF) << 56) | int.from_bytes(data[len(data) - tail:], 'little'))
    for m in blocks:
        v[3] ^= m; sipround(v); v[0] ^= m
    v[2] ^= 0xFF
    for _ in range(3): sipround(v)
    return v[0] ^ v[1] ^ v[2] ^ v[3]

def fingerprint(path):
    st = os.stat(path)
    data = path.encode() + b'\xff' + struct.pack('<Q', st.st_size)
    data += struct.pack('<QQ', st.st_mtime_ns // 1_000_000, 0)
    if stat.S_ISREG(st.st_mode):
        with open(path, 'rb') as f: head = f.read(4096)
        data += struct.pack('<Q', len(head)) + head
    return siphash13(data)

if __name__ == '__main__':
    kind, arg = sys.argv[1], sys.argv[2]
    print('%016x' % (siphash13(bytes.fromhex(arg)) if kind == 'bytes' else fingerprint(arg)))
