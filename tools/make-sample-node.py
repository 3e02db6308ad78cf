#!/usr/bin/env python3
"""Writes the sample node in sample/: the node directory and drive C:.

node/PCBOARD.DAT  line 29 C:\\PCB\\MAIN\\USERS, line 180 C:\\PCB\\MAIN\\USERS.INF
node/PCBOARD.SYS  caller 2 online
drive-c/PCB/MAIN/USERS, EXTUSER, USERS.INF  four users, 20 conferences
beyond the first 40, two applications (MYDOOR and TRIVIA).
"""
import os
import struct
import sys

top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")
EXTRA_CONFS = 20
CONFS = 40 + EXTRA_CONFS
BITSET = max(5, (CONFS + 7) // 8)
USERS = [
    ("JOHN DOE", "BOSTON, MA", "SWORDFISH", 20),
    ("MARY SMITH", "DENVER, CO", "ROSEBUD", 110),
    ("ALICE BROWN", "AUSTIN, TX", "PLUGH", 30),
    ("BOB JONES", "SALEM, OR", "XYZZY", 10),
]
APPS = [("MYDOOR", 1, 16, 1), ("TRIVIA", 2, 8, 2)]
BASE = 40


def text(s, n):
    return s.encode("ascii")[:n].ljust(n, b" ")


def mbf_single(v):
    if v == 0:
        return b"\0\0\0\0"
    e = v.bit_length() - 1
    mant = (v << (23 - e)) & 0x7FFFFF if e <= 23 else (v >> (e - 23)) & 0x7FFFFF
    return struct.pack("<I", mant) [:3] + bytes([129 + e])


def mbf_double(v):
    if v == 0:
        return bytes(8)
    e = v.bit_length() - 1
    mant = (v << (55 - e)) & ((1 << 55) - 1)
    return struct.pack("<Q", mant)[:7] + bytes([129 + e])


def users_record(n, name, city, password, security):
    r = bytearray()
    r += text(name, 25) + text(city, 24) + text(password, 12)
    r += text("617-555-%04d" % (1000 + n), 13) + text("617-555-%04d" % (2000 + n), 13)
    r += b"261221" + b"19:30" + b"Y" + b"Z" + bytes([0])
    r += b"261220" + bytes([security]) + struct.pack("<H", 40 + n) + bytes([24])
    r += struct.pack("<HH", 3 * n, 7 * n) + mbf_double(102400 * n)
    r += text("Likes the trivia door", 30) + text("Sysop note %d" % n, 30)
    r += struct.pack("<H", 15 * n) + b"271231" + bytes([security]) + bytes([n])
    r += bytes([0x0F, 0, 0, 0, 0]) + bytes([0x03, 0, 0, 0, 0]) + bytes(5)
    r += mbf_double(5000000 * n) + mbf_double(250000 * n) + b"N"
    for conf in range(40):
        r += mbf_single(100 * n + conf if conf < 4 else 0)
    r += struct.pack("<i", n) + b"\0" + struct.pack("<H", n) + bytes(4) + bytes(2)
    r += struct.pack("<H", 0)
    assert len(r) == 400, len(r)
    return bytes(r)


def ext_user(entries):
    size = 5 * entries + 119
    out = bytearray(size)
    out[0:2] = struct.pack("<H", entries)
    for n, (name, _, _, security) in enumerate(USERS, 1):
        rec = bytearray(size)
        rec[5:30] = text(name, 25)
        rec[39] = security
        for k in range(entries):
            rec[119 + 5 * k] = 0x80 if k % 3 == 0 else 0
            rec[120 + 5 * k:124 + 5 * k] = mbf_single(10 * k if k < 5 else 0)
        out += rec
    return bytes(out)


def users_inf():
    parts = BASE + 2 * BITSET + 3 * (BITSET - 5) + 4 * EXTRA_CONFS
    offsets, end = [], parts
    for _, _, static, conf in APPS:
        offsets.append(end)
        end += static + conf * CONFS
    out = struct.pack("<HHHIHI", 1, EXTRA_CONFS, BASE, 0, len(APPS), end)
    for (name, version, static, conf), offset in zip(APPS, offsets):
        out += name.encode().ljust(15, b"\0") + struct.pack("<HHH", version, static, conf)
        out += bytes(9) + struct.pack("<I", offset)
    for n in range(1, len(USERS) + 1):
        rec = bytearray(end)
        rec[0:25] = text(USERS[n - 1][0], 25)
        rec[25:33] = struct.pack("<ii", 120 * n, 12 * n)
        rec[BASE] = 0x01  # conference 0 in the first full bit set
        for i, (_, _, static, conf) in enumerate(APPS):
            section = offsets[i]
            rec[section:section + static] = bytes((i + 1) * 16 + b % 16 for b in range(static))
        out += bytes(rec)
    return out


def pcboard_dat():
    lines = []
    for k in range(1, 201):
        if k == 29:
            lines.append("C:\\PCB\\MAIN\\USERS")
        elif k == 180:
            lines.append("C:\\PCB\\MAIN\\USERS.INF")
        elif k == 1:
            lines.append("Sample node configuration: line 29 names USERS, line 180 USERS.INF")
        else:
            lines.append("# line %d not used by Zibrel" % k)
    return ("\r\n".join(lines) + "\r\n").encode()


def pcboard_sys(n):
    image = bytearray(b" " * 144)
    image[23:25] = struct.pack("<H", n)
    image[84:109] = text(USERS[n - 1][0], 25)
    return bytes(image)


def write(relative, data):
    path = os.path.join(top, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


write("node/PCBOARD.DAT", pcboard_dat())
write("node/PCBOARD.SYS", pcboard_sys(2))
write("drive-c/PCB/MAIN/USERS", b"".join(users_record(n, *u) for n, u in enumerate(USERS, 1)))
write("drive-c/PCB/MAIN/EXTUSER", ext_user(EXTRA_CONFS))
write("drive-c/PCB/MAIN/USERS.INF", users_inf())
sys.exit(0)
