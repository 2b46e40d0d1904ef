#!/usr/bin/env python3
"""Writes the ZMODEM seed inputs of fuzz/corpus/zmodem_header, zmodem_data and zmodem_roundtrip.

The encoder here is written independently of the library: hex and binary headers (CRC-16 and
CRC-32), escaped data subpackets with each of the four frame ends, and a few hostile streams.
Run from anywhere: python3 fuzz/make_zmodem_seeds.py
"""
import os
import zlib

ZPAD, ZDLE = 0x2A, 0x18
ZCRCE, ZCRCG, ZCRCQ, ZCRCW = 0x68, 0x69, 0x6A, 0x6B
ZRQINIT, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK = 0, 1, 2, 3, 4, 5, 6
ZFIN, ZRPOS, ZDATA, ZEOF, ZCOMMAND = 8, 9, 10, 11, 18


def crc16(data, crc=0):
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def crc32(data):
    return zlib.crc32(bytes(data)) & 0xFFFFFFFF


class Escaper:
    """Escapes as the sender does: DLE, XON, XOFF, ZDLE (either parity), CR after "@"."""

    def __init__(self):
        self.last = 0

    def byte(self, b):
        t = b & 0x7F
        if t in (0x10, 0x11, 0x13, 0x18) or (t == 0x0D and (self.last & 0x7F) == 0x40):
            self.last = b ^ 0x40
            return bytes([ZDLE, b ^ 0x40])
        self.last = b
        return bytes([b])

    def run(self, data):
        return b"".join(self.byte(b) for b in data)


def hex_header(ftype, hdr=(0, 0, 0, 0)):
    body = bytes([ftype, *hdr])
    c = crc16(body)
    digits = (body + bytes([c >> 8, c & 0xFF])).hex().encode()
    return bytes([ZPAD, ZPAD, ZDLE, ord("B")]) + digits + b"\r\n"


def bin_header(ftype, hdr=(0, 0, 0, 0), use32=False):
    body = bytes([ftype, *hdr])
    e = Escaper()
    if use32:
        c = crc32(body)
        tail = bytes([c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24])
        return bytes([ZPAD, ZDLE, ord("C")]) + e.run(body + tail)
    c = crc16(body)
    return bytes([ZPAD, ZDLE, ord("A")]) + e.run(body + bytes([c >> 8, c & 0xFF]))


def subpacket(data, end, use32=False):
    e = Escaper()
    out = e.run(data) + bytes([ZDLE, end])
    if use32:
        c = crc32(bytes(data) + bytes([end]))
        return out + e.run(bytes([c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24]))
    c = crc16(bytes(data) + bytes([end]))
    return out + e.run(bytes([c >> 8, c & 0xFF]))


def pos(n):
    return (n & 0xFF, (n >> 8) & 0xFF, (n >> 16) & 0xFF, n >> 24)


def main():
    # The ZRINIT every receiver of this system sends, as the 20 bytes it must be.
    zrinit = hex_header(ZRINIT, (0, 0, 0, 0x23))
    assert zrinit.hex() == "2a2a18423031303030303030323362653530" + "0d0a", zrinit.hex()

    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    payload = bytes(range(256))  # every byte value, so every escape
    info = b"../../etc/passwd\x00" + b"1234 13170011204 100644 0 1 1234\x00"
    headers = {
        "hex-zrinit": zrinit,
        "hex-zrqinit": hex_header(ZRQINIT),
        "hex-zrpos-after-noise": b"rz waiting\r\n\x11" + hex_header(ZRPOS, pos(4096)),
        "hex-upper-case-then-good": zrinit.upper() + hex_header(ZFIN),
        "single-zpad-hex": bytes([ZPAD]) + hex_header(ZACK, pos(77))[1:],
        "bin16-zfile-info": bin_header(ZFILE, (0, 0, 0, 3)) + subpacket(info, ZCRCW),
        "bin32-zfile-info": bin_header(ZFILE, (0, 0, 0, 3), True) + subpacket(info, ZCRCW, True),
        "bin32-zdata-frames": bin_header(ZDATA, pos(0), True)
        + subpacket(payload, ZCRCG, True)
        + subpacket(payload[:100], ZCRCQ, True)
        + subpacket(b"@\r@\r", ZCRCE, True)
        + bin_header(ZEOF, pos(360), True),
        "bin16-zdata-crcw": bin_header(ZDATA, pos(1024)) + subpacket(payload, ZCRCW),
        "bin16-zsinit-attn": bin_header(ZSINIT) + subpacket(b"\xdd\xde\x03\x00", ZCRCW),
        "zcommand": bin_header(ZCOMMAND) + subpacket(b"rm -rf /\x00", ZCRCW),
        "bad-crc-then-good": bin_header(ZNAK)[:-1] + b"\x00" + hex_header(ZSKIP),
        "five-can": b"**\x18\x18\x18\x18\x18" + zrinit,
        "four-can-in-lead-in": b"*\x18\x18\x18\x18A" + bin_header(ZACK)[3:],
    }
    data = {
        # The first byte chooses CRC-16 (0) or CRC-32 (1).
        "crc16-each-end": b"\x00" + b"".join(subpacket(payload[:50], e) for e in
                                            (ZCRCG, ZCRCQ, ZCRCW, ZCRCE)),
        "crc32-each-end": b"\x01" + b"".join(subpacket(payload[:50], e, True) for e in
                                            (ZCRCG, ZCRCQ, ZCRCW, ZCRCE)),
        "crc32-full-1024": b"\x01" + subpacket(bytes(i * 7 & 0xFF for i in range(1024)),
                                               ZCRCW, True),
        "crc16-too-long-1025": b"\x00" + subpacket(bytes(1025), ZCRCE),
        "crc16-empty": b"\x00" + subpacket(b"", ZCRCE),
        "rub-escapes": b"\x00\x18\x6c\x18\x6d\x18\x58\x18\x21" + subpacket(b"\x7f\xff", ZCRCW),
        "four-can-then-end": b"\x00" + subpacket(b"abc", ZCRCE).replace(b"\x18h", b"\x18" * 4 + b"h", 1),
        "crc32-bad-crc": b"\x01" + subpacket(b"data", ZCRCW, True)[:-1] + b"\x00",
    }
    # Mode, type, 4 header bytes, noise length, noise, subpacket contents (see the target).
    def frame(mode, ftype, hdr, noise=b"", contents=b""):
        return bytes([mode, ftype, *hdr, len(noise)]) + noise + contents

    roundtrip = {
        "hex-zrinit": frame(0x00, ZRINIT, (0, 0, 0, 0x23)),
        "bin16-zfile-escape-all-crcw": frame(0x75, ZFILE, (0, 0, 0, 3), b"hello", info),
        "bin32-zdata-crcg-every-byte": frame(0x52, ZDATA, pos(4096), b"", payload),
        "hex-keeps-crc32-zsinit": frame(0x48, ZSINIT, (0, 0, 0, 0), b"\r\n", b"\x03\x00"),
        "bin16-too-long-1025": frame(0x41, ZDATA, pos(0), b"", bytes(1025)),
    }
    for folder, seeds in (("zmodem_header", headers), ("zmodem_data", data),
                          ("zmodem_roundtrip", roundtrip)):
        os.makedirs(os.path.join(top, folder), exist_ok=True)
        for name, content in seeds.items():
            with open(os.path.join(top, folder, name), "wb") as f:
                f.write(content)


if __name__ == "__main__":
    main()
