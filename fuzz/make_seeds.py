#!/usr/bin/env python3
"""Writes the small starting inputs of the fuzz targets into fuzz/seeds/.

Run it again after changing an input layout in targets.h; the files it
writes are committed so that a fuzz run starts from well-formed examples."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds")


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def xstr(s):
    b = s.encode() if isinstance(s, str) else s
    return u32(len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


def strings(items):
    return u32(len(items)) + b"".join(xstr(s) for s in items)


def ints(*vs):
    return b"".join(u32(v) for v in vs)


class P:
    """Packets of one sub-protocol; calls from the server, replies to ours."""

    def __init__(self, protocol):
        self.protocol = protocol

    def call(self, pid, body):
        return u32(pid << 16 | len(body) // 4) + body

    def reply(self, serial, body):
        if self.protocol == 1:
            return u32(len(body) // 4) + body
        return u32(serial << 16 | 0x8000 | len(body) // 4) + body

    def error(self, serial, pid, code):
        return u32(0xFFFF0002) + u32(serial << 16 | pid) + u32(code)


def glyph_layered():
    row = ints(2) + ints(3, 100, 200, 300)
    layer = ints(1) + u32(1) + row
    return ints(0) + u32(1) + layer


def glyph_mapping():
    symdef = lambda rgb, d: u32(rgb) + xstr(d)
    sub = symdef(0, "ant") + u32(2) + symdef(0x10161, "giant") + symdef(0x20161, "soldier")
    mapping = xstr("") + ints(0xFFFFFFFF, 2) + symdef(0, "monster") + u32(1) + sub
    return ints(2) + u32(0) + u32(1) + mapping


def packets():
    seeds = {}
    for proto in (1, 2):
        p = P(proto)
        opts = (1 if proto == 2 else 0) | 4
        calls = b""
        if proto == 2:
            calls += p.call(1, u32(2) + ints(0x4FF3BEF0, 0x7678))
        else:
            calls += p.call(1, b"")
        calls += p.call(2, strings(["umbra", "-u", "fuzz"]))
        calls += p.call(9, ints(4))
        calls += p.call(14, ints(1, 1) + xstr("Hello, adventurer."))
        calls += p.call(46, ints(0) + strings(["Dlvl:1", "HP:10(10)", "T:1"]))
        calls += p.call(47, glyph_layered())
        calls += p.call(17, ints(3, 0, 1, ord("a"), 0, 0) + xstr("a dagger") + ints(0))
        calls += p.call(19, ints(3, 1))
        calls += p.call(33, xstr("Really quit?") + xstr("yn") + ints(ord("n")))
        calls += p.call(44, ints(2) + xstr("killed by a jackal"))
        seeds["session_p%d" % proto] = bytes([opts, 0]) + calls
        seeds["small_reads_p%d" % proto] = bytes([opts, 3]) + calls
        seeds["small_front_end_p%d" % proto] = bytes([opts | 2, 0]) + calls
    p = P(2)
    seeds["error_packets"] = bytes([1, 0]) + p.error(1, 12, 1) + p.error(2, 3, 4) + p.call(31, b"")
    # Replies to a call of ours (bits 3-7 of the first byte), serial 1.
    seeds["reply_glyph_mapping"] = bytes([1 | 5 << 3, 0]) + p.reply(1, glyph_mapping())
    seeds["reply_fgets_nested"] = (bytes([1 | 8 << 3, 0]) + p.call(14, ints(1, 0) + xstr("wait"))
                                   + p.reply(1, xstr("tile 0 \"ant\"\n")))
    # Our get_option waits (serial 1) while the server has us show a file:
    # its reply arrives first and is kept until the file's lines are read.
    seeds["nested_file_and_stored_reply"] = (bytes([1 | 7 << 3 | 4, 0]) + p.call(15, ints(3))
                                             + p.reply(1, xstr("yes")) + p.reply(2, xstr("line one\n"))
                                             + p.reply(3, xstr("")) + p.call(48, ints(4)) + p.reply(4, ints(14)))
    seeds["reply_fread"] = bytes([1 | 9 << 3, 0]) + p.reply(1, ints(3) + xstr(b"abcdefghijkl"))
    seeds["reply_valid_selections"] = (bytes([1 | 2 << 3, 0])
                                       + p.reply(1, ints(13, 5, 3, 2) + u32(2) + ints(0xFFFF, 0x0F0F)))
    seeds["reply_extensions"] = (bytes([1 | 6 << 3, 0])
                                 + p.reply(1, u32(1) + xstr("ext") + xstr("1.5") + ints(3)))
    seeds["reply_choices_p1"] = (bytes([1 << 3, 0])
                                 + P(1).reply(0, strings(["lawful"]) + strings(["male"]) +
                                              strings(["human"]) + u32(1) + xstr("Knight") + xstr("")))
    return seeds


def handshake():
    ann = b'DhExt game "Umbra" standard "1.0" version "0.3" protocols "1,2"\n'
    auth = b'DhExt game "Umbra" standard "1.0" version "0.3" protocols "2" authmethods "1"\n'
    p = P(2)
    after = p.call(1, u32(2) + ints(0x4FF3BEF0, 0x7678)) + p.call(14, ints(1, 0) + xstr("hi"))
    return {
        "plain": b"\0" + ann,
        "then_packets": b"\0" + ann + after,
        "sync_only": b"\1" + ann + P(1).call(1, b"") + P(1).call(31, b""),
        "auth": b"\2" + auth + after,
        "auth_refused": b"\6" + auth,
        "escaped": b'\0DhExt game "Um\\"bra\\\\" standard "1.10x" version "" protocols "3,12,1"\n',
        "error_line": b'\0Error mesg "The dungeon is closed for repairs today, come back later"\n',
        "not_dhext": b"\0Welcome to the dungeon.\r\nlogin: ",
    }


def tilemap():
    text = (b'# tile map\n'
            b'tile 0 "giant ant, monster"\n'
            b'tile 1 "ant/soldier ant"\n'
            b'tile 2 "*, pet"\n'
            b'tile 3 "wall\\, stone\\/dark, dungeon feature "\n'
            b'tile 40000 "too far"\n'
            b'tile -1 "negative"\n'
            b'tile 5 ""\n'
            b'tile 6 "unterminated\n')
    return {"sample_p1": b"\0" + text, "sample_p2": b"\1" + text}


def xdr():
    # Index into the codec table of targets.h.
    return {
        "subprot2_init": bytes([0]) + u32(2) + ints(1, 2),
        "init_dhwindow_req": bytes([1]) + strings(["a", "bcde"]),
        "init_dhwindow_res": bytes([2]) + ints(1) + strings(["x"]) + strings(["color", "mouse"]),
        "select_menu_res": bytes([4]) + ints(2) + u32(2) + ints(1, 0xFFFFFFFF, 7, 3),
        "status_req": bytes([5]) + ints(1) + strings(["St:18", ""]),
        "glyph_layered": bytes([8]) + glyph_layered(),
        "player_choices": bytes([10]) + strings(["l"]) + strings(["m", "f"]) + strings([]) +
        u32(1) + xstr("K") + xstr("Kn"),
        "valid_selections": bytes([11]) + ints(1, 2, 3, 4) + u32(1) + ints(0x80000000),
        "tilesets": bytes([14]) + u32(1) + xstr("Flat") + xstr("flat.png") + xstr("flat.map") + ints(1),
        "glyph_mapping": bytes([18]) + glyph_mapping(),
        "extensions": bytes([20]) + u32(2) + xstr("a") + xstr("1") + ints(1) + xstr("b") + xstr("2.0") + ints(0),
    }


def glyphs():
    symdef = lambda rgb, d: u32(rgb) + xstr(d)

    def mapping(flags, base, alt, sd, subs):
        return xstr(flags) + ints(base, alt) + sd + u32(len(subs)) + b"".join(subs)

    def sub(sd, glyphs):
        return sd + u32(len(glyphs)) + b"".join(glyphs)

    ants = sub(symdef(0, "ant"), [symdef(0x10161, "giant"), symdef(0x20161, "soldier")])
    monsters = mapping("", -1, 7, symdef(0, "monster"), [ants])
    pets = mapping("", 0, 7, symdef(0, "pet"), [sub(symdef(0, "tame"), [])])
    corpses = mapping("corpse", 0, 7, symdef(0x25, "corpse"), [])
    walls = mapping("", -1, 7, symdef(0, "dungeon feature"),
                    [sub(symdef(0, "wall"), [symdef(0x7C, "vertical"), symdef(0x2D, "horizontal")]),
                     sub(symdef(0x2E, "floor"), [])])
    # Glyph 0 shows what glyph 5 shows, and glyph 5 what glyph 6 does.
    alts = mapping("", -1, 5, symdef(0, "invisible"), [sub(symdef(0, "unseen"), [])])
    head = lambda n, maps: ints(n, 0xFF) + u32(len(maps)) + b"".join(maps)
    return {
        "monsters_pets_walls": head(7, [monsters, pets, walls]),
        "derived_without_subs": head(6, [monsters, pets, corpses]),
        "alt_glyphs": head(6, [alts, monsters, pets]),
        "empty": head(0, []),
    }


def profile():
    return {
        "lines": (b'version = "0.2"\n'
                  b'window.position(main) = (10, 20)\n'
                  b'window.size(main) = (640, 480)\n'
                  b'map.font = "Monospace 10"\n'
                  b'map.clip_dist2 = 25\n'
                  b'radar = 1\n'
                  b'connections = [{"local", "file", "jumbra", [synchronous, logged]}, {"net", "tcp", "127.0.0.1:1700"}]\n'
                  b'default_connection = "net"\n'
                  b'proxy.cachedir = "/tmp/cache"\n'
                  b'help.font = "Sans 12"\n'
                  b'future.setting(1, "two", three) = {4, [5, six], seven(8)}\n'),
        "broken": b'radar = \n = 3\nconnections = [{"a"\nversion = "9.9"\n',
        "store_file": (b"GtkDelverKey 1\n" + b"5 1\nradar1\n" + b"18 5\ndefault_connection\"net\"\n"),
    }


def rec(rtype, pid=0, a=b"", b=b"", flags=0, time=0):
    """One record of a recording: its frame, then its two fields."""
    return bytes([rtype, flags]) + struct.pack(">HIII", pid, time, len(a), len(b)) + a + b


def recording_file(records, finish=True):
    """A recording: the plain header, then the records as one zlib stream
    (ended, or synced as a writer that was killed leaves it)."""
    z = zlib.compressobj(6)
    body = z.compress(b"".join(records)) + z.flush(zlib.Z_FINISH if finish else zlib.Z_SYNC_FLUSH)
    return b"DHREC\r\n\x1a" + u32(1) + u32(0) + body


def session_records():
    """A short session of sub-protocol 2 as the client records it."""
    hello = rec(1, 2, b'DhExt game "Umbra" standard "1.0" version "0.3" protocols "1,2"',
                b'Ack windowtype "gtk" protocol "2"')
    init = rec(2, 1, u32(2) + ints(0x4FF3BEF0, 0x7678), time=1) + rec(3, 1, ints(1), time=1)
    windows = (rec(2, 2, strings(["umbra", "-u", "fuzz"]), time=2)
               + rec(4, 12, xstr("color"), xstr("yes"), flags=1, time=2)
               + rec(3, 2, ints(1) + strings([]) + strings(["color"]), time=3))
    calls = (rec(2, 9, ints(4), time=4) + rec(3, 9, ints(4), time=4)
             + rec(2, 14, ints(1, 1) + xstr("Hello, adventurer."), time=5) + rec(3, 14, time=5))
    tiles = rec(5, 0, b"umbra.map", b'tile 0 "giant ant, monster"\n', time=6)
    turn = (rec(2, 29, time=7) + rec(4, 7, xstr("umbra.map"), ints(0) + xstr("0123456789abcdef"), flags=1, time=8)
            + rec(3, 29, ints(ord("h")), time=9))
    return [hello, init, windows, calls, tiles, turn, turn]


def recording():
    s = session_records()
    return {
        "session": recording_file(s),
        "killed_mid_session": recording_file(s, finish=False)[:-7],
        "unknown_record_type": recording_file(s[:3] + [rec(9, 0, b"later", b"version")] + s[3:]),
        "claims_too_much": recording_file(s[:2] + [rec(2, 14)[:8] + u32(0xFFFFFFF0) + u32(0)]),
        "nested_calls": recording_file(s[:1] + [rec(2, 13, ints(1, 2, 3))] * 70),
        "foreign": b"DhExt game \"Umbra\"\n",
    }


def recording_follow():
    return {name: bytes([i * 37 % 256]) + data for i, (name, data) in enumerate(recording().items())}


def watch_list():
    games = b"game\t4242\tKaede\tValkyrie\t1\t5\t0\ngame\t77\tRen\tSamurai\t3\t180\t2\n"
    stream = recording_file(session_records(), finish=False)
    return {
        "list_then_stream": b"\x05DhWatch 1\n" + games + b".\nok\n" + stream,
        "empty_list": b"\x11DhWatch 1\n.\nerror no such game\n",
        "refused": b"\x22error Too many watchers (3); try again later\n",
        "odd_lines": b"\x33DhWatch 1\ngame\tx\ty\ngame\t1\ta\tb\tc\td\te\tf\nversion 2\n.\nok\n",
        "not_a_service": b"\x44SSH-2.0-OpenSSH_9.2\r\n",
        "finished_then_recording": b"\x55DhWatch 1\n" + games
        + "done\t12\t楓\t侍\t4\t901\t死亡\t1798000000\ndone\tx\tbroken\n".encode()
        + b".\nok " + str(len(stream)).encode() + b"\n" + stream + b"past the size",
        "finished_huge_size": b"\x66DhWatch 1\ndone\t3\ta\tb\t1\t2\tdied\t0\n.\nok 99999999999\n",
    }


def main():
    targets = {"packets": packets(), "handshake": handshake(), "tilemap": tilemap(),
               "xdr": xdr(), "profile": profile(), "glyphs": glyphs(), "recording": recording(),
               "recording_follow": recording_follow(), "watch_list": watch_list()}
    only = sys.argv[1:]
    for target, seeds in targets.items():
        if only and target not in only:
            continue
        d = os.path.join(OUT, target)
        os.makedirs(d, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
