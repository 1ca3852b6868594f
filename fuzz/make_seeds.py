#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz/corpus/ and copies the real ZSM files
into the file corpus. Run from anywhere; it rewrites only the seeds it makes.

File seeds use header bytes 14-15 for the harness settings (see
fuzz_file.cpp): byte 14 the repeat count, byte 15 bit 7 repeat for ever,
bits 0-1 the SAA1099 setting (2-3: not driven), bit 2 the 4 MHz YM2151,
bit 3 no YM2151.
"""
import os
import shutil
import struct

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")
DATA = os.path.join(ROOT, "..", "tests", "data", "zsm")

FOREVER = 0x80


def header(loop=0, version=1, fm=0xFF, psg=0xFFFF, rate=60, repeat=0, settings=0):
    return bytes([0x7A, 0x6D, version, loop & 0xFF, (loop >> 8) & 0xFF, (loop >> 16) & 0xFF,
                  0, 0, 0, fm, psg & 0xFF, psg >> 8, rate & 0xFF, rate >> 8, repeat, settings])


def ym(*pairs):
    out = bytes([0x40 + len(pairs)])
    for r, v in pairs:
        out += bytes([r, v])
    return out


def psg(r, v):
    return bytes([r, v])


def delay(n):
    return bytes([0x80 | n])


END = b"\x80"


def pad_to(stream_len_now, offset):
    """Extension commands that bring the next command to file offset."""
    out = b""
    gap = offset - (16 + stream_len_now)
    assert gap == 0 or gap >= 2
    while gap > 0:
        n = min(gap - 2, 63)
        if gap - (2 + n) == 1:
            n -= 1
        out += bytes([0x40, n]) + b"\xEE" * n
        gap -= 2 + n
    return out


def file_seeds():
    s = {}
    song = ym((0x20, 0xC7), (0x28, 0x4A), (0x08, 0x78)) + psg(0, 0x10) + psg(1, 0x02) + psg(2, 0xFF) + \
        psg(3, 0xC0) + delay(2) + ym((0x08, 0x00)) + psg(2, 0) + delay(1)
    s["song_loop_r3"] = header(loop=16, repeat=3) + song + END
    s["song_saa8mhz_ym4mhz"] = header(loop=16, repeat=1, settings=0x05) + song + END
    s["song_no_saa"] = header(loop=16, repeat=1, settings=0x02) + song + END
    s["song_no_ym"] = header(loop=16, repeat=1, settings=0x08) + song + END
    s["empty"] = b""
    s["one_byte"] = b"\x7A"
    s["fifteen_bytes"] = header()[:15]
    s["header_alone"] = header()
    s["no_end_of_data"] = header(loop=16, repeat=2) + psg(0, 1) + delay(1) + psg(0, 2)
    s["loop_in_header"] = header(loop=3, repeat=5) + psg(0, 1) + delay(1) + END
    body = psg(0, 1) + delay(1) + END
    s["loop_at_end"] = header(loop=16 + len(body), repeat=2) + body
    s["loop_past_end"] = header(loop=0xFFFFFF, repeat=2) + body
    s["extension_past_end"] = header(loop=16, repeat=1) + psg(0, 1) + delay(1) + bytes([0x40, 0x3F, 0xEE])
    s["ym_cut_off"] = header() + psg(0, 1) + bytes([0x43, 0x20, 0x01, 0x21])
    s["timer_registers"] = header() + ym((0x14, 0x11), (0x12, 0x00), (0x10, 0xFF), (0x11, 0x03)) + delay(1) + END
    s["psg_loop_forever"] = header(loop=16, settings=FOREVER) + psg(0, 0x10) + psg(1, 0x02) + psg(2, 0x3F) + END
    dense = ym(*[(0x20 + (i & 7), i) for i in range(63)])
    s["ym_loop_forever"] = header(loop=16, settings=FOREVER) + dense + END
    s["delay_free"] = header() + b"".join(psg(i % 48, i & 0xFF) for i in range(2500)) + END
    s["high_voices"] = header() + b"".join(psg(r, 0xFF) for r in range(0x30, 0x40)) + delay(1) + END
    # TALLOP16's chunk boundary: a YM command whose pairs straddle it, and a
    # loop point in the second chunk.
    head = psg(0, 1)
    t = head + pad_to(len(head), 32766)
    t += ym((0x20, 0x31), (0x28, 0x4A)) + delay(1)
    loop = 16 + len(t)
    t += psg(5, 0x55) + delay(1) + END
    s["chunk_boundary"] = header(loop=loop, repeat=2) + t
    return s


def cmdline_seeds():
    def case(machine, mem, words):
        return bytes([machine, mem]) + b"\0".join(w.encode() for w in words)
    return {
        "no_arguments": case(0, 0, [""]),
        "help": case(0, 0, ["-h"]),
        "play": case(0, 0, ["p"]),
        "play_forever": case(0, 0, ["-r", "p"]),
        "play_r3_irq2": case(0x04, 0, ["-r3", "p"]),
        "system_timer": case(0x02, 0, ["p"]),
        "no_card": case(0x01, 0, ["p"]),
        "missing_file": case(0, 0, ["-x", "-q", "nosuchfile.zsm"]),
        "directory": case(0, 0, ["d"]),
        "empty_file": case(0, 0, ["e"]),
        "version2": case(0, 0, ["v"]),
        "nothing_to_play": case(0, 0, ["n"]),
        "saaym_a220": case(0x40, 0, ["A220", "p"]),
        "saaym_full": case(0x40, 0, ["A220 I5 Y0 S0", "-r2", "p"]),
        "saaym_no_card_there": case(0x40, 0, ["A300 Y0 S0", "p"]),
        "saaym_wrong_line": case(0x40, 0, ["A220 I7 Y0 S0", "-r", "p"]),
        "card_at_300": case(0xC0, 0, ["A300 I5 Y1 S1", "p"]),
        "noise_card_line": case(0x10, 0, ["-r", "p"]),
        "noise_line3": case(0x20, 0, ["p"]),
        "memory_tight": case(0, 80, ["p"]),
        "memory_tiny": case(0, 1, ["p"]),
        "dense_loop_system": case(0x02, 0, ["-r", "y"]),
        "psg_loop_timer_b": case(0x00, 0, ["-r", "x"]),
        "rate0": case(0x02, 0, ["0"]),
        "rate65535": case(0x02, 0, ["f"]),
        "rate1_timer_b": case(0x00, 0, ["s"]),
        "big": case(0x00, 0, ["b"]),
        "short_files": case(0x00, 0, ["-r", "1"]),
        "header_alone": case(0x00, 0, ["h"]),
        "loop_in_header": case(0x00, 0, ["-r5", "l"]),
        "extension_past_end": case(0x00, 0, ["-r", "k"]),
        "options_after_name": case(0x00, 0, ["p", "-r2"]),
    }


def saaym_seeds():
    return {
        "full": b"A220 I5 Y0 S0",
        "packed": b"y1s1a220i5",
        "alone": b"A220",
        "hex_digit_a": b"A2A0",
        "negative_line": b"I-1",
        "clamped": b"Y7 S-3",
        "letter_at_end": b"S",
        "prefix": b"A 0x300 I 12",
        "overflow": b"I99999999999 Y65536 A123456789ABC",
        "signs": b"A-0x220 S+1 Y-0",
    }


def write(kind, seeds):
    d = os.path.join(CORPUS, kind)
    os.makedirs(d, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def main():
    write("file", file_seeds())
    write("cmdline", cmdline_seeds())
    write("saaym", saaym_seeds())
    for name in sorted(os.listdir(DATA)):
        if name.endswith(".zsm"):
            shutil.copyfile(os.path.join(DATA, name), os.path.join(CORPUS, "file", "real_" + name[:-4]))


if __name__ == "__main__":
    main()
