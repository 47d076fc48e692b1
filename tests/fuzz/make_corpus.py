#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

Frames are laid out as tests/support/frame_builder.hpp lays them out: a 4-byte big-endian type code,
then the body; reserved bytes are 0xA5. The first byte of a fuzz_decoder input picks binary (even)
or text (odd). The race documents are copies of tests/data. Run it again after changing it; files
it does not write are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")
FILL = 0xA5
ID = bytes(range(16))


def write(target, name, content):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(content, str):
        content = content.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(content)


def fixed(degrees):
    return int(round(degrees * 10_000_000))


def body(length, fields):
    data = bytearray([FILL] * length)
    for offset, raw in fields:
        data[offset:offset + len(raw)] = raw
    return bytes(data)


LAYOUT = {20: (52, 36, 40), 26: (53, 37, 41), 18: (48, 32, 36), 19: (56, 32, 36), 25: (49, 33, 37),
          27: (49, 33, 37)}
SKIPPED = {100: 12, 101: 4, 103: 4, 104: 8, 105: 8, 36: 40}


def position(code, lat, lon, ts=1700000000000, ident=ID, lat_fixed=None, lon_fixed=None):
    length, lon_at, lat_at = LAYOUT[code]
    lat_i = fixed(lat) if lat_fixed is None else lat_fixed
    lon_i = fixed(lon) if lon_fixed is None else lon_fixed
    return struct.pack(">i", code) + body(length, [(8, struct.pack(">Q", ts)), (16, ident),
                                                   (lon_at, struct.pack(">i", lon_i)),
                                                   (lat_at, struct.pack(">i", lat_i))])


def end_stored(seq):
    return struct.pack(">ii", 102, seq)


def skipped(code):
    return struct.pack(">i", code) + bytes([FILL] * SKIPPED[code])


def binary(frame):
    return b"\x00" + frame


def text(payload):
    return b"\x01" + payload.encode("utf-8")


def decoder():
    write("fuzz_decoder", "history_then_mark.bin", binary(end_stored(26) + position(20, 60.2, 5.1)))
    write("fuzz_decoder", "every_position_code.bin",
          binary(b"".join(position(c, 50.0 + c / 100, -4.0 - c / 100) for c in (20, 26, 18, 19, 25, 27))))
    write("fuzz_decoder", "every_skipped_code.bin",
          binary(b"".join(skipped(c) for c in SKIPPED) + position(26, 1.0, 2.0)))
    write("fuzz_decoder", "range_bounds.bin",
          binary(position(20, 0, 0, lat_fixed=950_000_000) + position(20, 90.0, -180.0) +
                 position(18, 0, 0, lat_fixed=950_000_000) + position(26, -90.0, 180.0)))
    write("fuzz_decoder", "extremes.bin",
          binary(position(19, 0, 0, ts=2**64 - 1, ident=b"\xff" * 16, lat_fixed=-2**31, lon_fixed=2**31 - 1)))
    write("fuzz_decoder", "unknown_code_second.bin", binary(position(20, 1.0, 1.0) + struct.pack(">i", 35) +
                                                            position(20, 2.0, 2.0)))
    write("fuzz_decoder", "negative_code.bin", binary(struct.pack(">i", -1) + position(20, 1.0, 1.0)))
    write("fuzz_decoder", "cut_26.bin", binary(struct.pack(">i", 26) + bytes([FILL] * 52)))
    write("fuzz_decoder", "leftover_bytes.bin", binary(end_stored(20) + b"\x00\x00\x00"))
    write("fuzz_decoder", "items.txt", text('{"items": [{"id": "abc", "x": 5.1, "y": 60.2}, {"id": "no-x", "y": 1}]}'))
    write("fuzz_decoder", "positions_and_self.txt",
          text('{"positions": [{"uuid": "p", "x": "5.5", "y": " 60.5 "}], "uuid": "self", "x": -1e2, "y": 0}'))
    write("fuzz_decoder", "array.txt", text('[{"uuid": 12, "x": 1, "y": 2}, 5, null, {"id": "", "x": 1, "y": 1}]'))
    write("fuzz_decoder", "scalar.txt", text('"text"'))
    write("fuzz_decoder", "big_numbers.txt", text('[{"id": "a", "x": 1e300, "y": -1.7976931348623157e308}]'))


def documents():
    for name in ("race_live.json", "race_archived.json"):
        with open(os.path.join(DATA, name), "rb") as source:
            content = source.read()
        for target in ("fuzz_race_document", "fuzz_load_step", "fuzz_session_load", "fuzz_dataservers"):
            write(target, name, content)
    with open(os.path.join(DATA, "session", "race.json"), "rb") as source:
        content = source.read()
    for target in ("fuzz_load_step", "fuzz_session_load"):
        write(target, "session_race.json", content)
    odd = ('{"mapItems": [{"name": "A", "positionedItems": [{"uuid": "1", "name": "A"}, {"uuid": "2", "name": "B"},'
           ' {"uuid": "3", "name": "A"}, {"uuid": "1", "lat": "60", "lon": null, "lng": 5}]},'
           ' {"positionedItems": [{"uuid": 7}, {"uuid": ""}, "x", {"uuid": "8", "x": 5, "positions": [{"x": 1}]}]}],'
           ' "classes": [{"UUID": "k1", "Name": "  ", "name": "n"}, {"uuid": "k2", "name": "B"}, 3],'
           ' "competitors": [{"uuid": "c", "classId": "k2", "routeUUID": "r2"}, {"uuid": "c"}, 1],'
           ' "routes": {"r1": {"control_points": ["mi", "2", 7]}, "r2": {"control_points": "x"}, "r3": 5},'
           ' "raceDefaultRouteUUID": "r9", "eventName": 12}')
    for target in ("fuzz_race_document", "fuzz_load_step", "fuzz_session_load"):
        write(target, "odd_shapes.json", odd)
    write("fuzz_race_document", "not_utf8.json", b'{"raceName": "\xc3\x28"}')
    write("fuzz_race_document", "top_array.json", "[1, 2]")


def dataservers():
    write("fuzz_dataservers", "entry_forms.json",
          '{"parameters": {"ws_uri": "ws://u:p@H:8891/ds;p?q=1#f"}, "eventType": 7,'
          ' "dataservers": [{"uri": "ws://[::1]:8892/x"}, 8893.9, "0008894", "wss://h3", -5, 1e20,'
          ' {"uri": 5}, "ws://h:99999", "ws://h:", "http://h:1"]}')
    write("fuzz_dataservers", "staging.json",
          '{"dataservers": ["ws://ttstaging1:20891/a", "ws://ttstaging2:8891", "ws://10.0.0.5:8891",'
          ' "ws://999.1.1.1:1", "ws://1.2.3:1", "ws://h:20895/", "ws://h/x//", "WS://h:8891"]}')
    write("fuzz_dataservers", "bracket.txt", "ws://[h:8891/x")


def parse_url():
    write("fuzz_parse_url", "percent_utf8",
          "https://h/v?x=%ZZ&target=https%3A%2F%2Fh%2F%C3%A9%FF%E2%82.json&target=second")
    write("fuzz_parse_url", "upper_only", "https://h/v?Target=https://h/a.json&t=")
    write("fuzz_parse_url", "plain_with_query", "https://h/race.json?x=1")
    write("fuzz_parse_url", "upper_case_suffix", "https://h/race.JSON")
    write("fuzz_parse_url", "fragment_query", "https://h/r.json#?target=x")
    write("fuzz_parse_url", "unicode_blanks", "\u3000\u00a0https://h/r.json\u2029")
    write("fuzz_parse_url", "bracket", "https://[h/v?target=a")


def udp_lines():
    write("fuzz_udp_lines", "acks", "#ACK,1\r\n#ACK,2\n\r#ACK,3\r\r\n\v\f\x1c\x1d\x1e last")
    write("fuzz_udp_lines", "high_bytes", b"\x80ab\xff\r\n\xef\xbf\xbd\t\x1f")
    # 16 bytes of coordinates (two little-endian doubles), then a name.
    write("fuzz_udp_lines", "mark_name", struct.pack("<dd", 50.1234567, -4.5) + "TT Gate, Pin End é\u00df\u4e2d".encode())
    write("fuzz_udp_lines", "mark_extremes", struct.pack("<dd", -1e308, float("nan")) + b"A*#\t\r\n,x")


def settings():
    write("fuzz_settings", "unicode",
          '{"url": "https://h/\u00e9\U0001F600\\ud83d\\ude00", "theme": "light", "class_by_race": {"k": "\\u0000"}}')
    write("fuzz_settings", "reals", '{"a": [0.1, 1e-5, 1e16, 123456789012345678, -0.0, 1e400, 5e-324, 0.30000000000000004]}')
    write("fuzz_settings", "udp_forms",
          '{"udp": {"enabled": 1, "host": 5, "tx_port": " -12 ", "rx_port": 70000.9}, "udp2": {"tx_port": "+0"}}')
    write("fuzz_settings", "nested", '{"x": {"y": [[], {}, [{"z": null}]]}, "": true}')
    write("fuzz_settings", "duplicates", '{"url": "a", "url": "b", "theme": "dark"}')


decoder()
documents()
dataservers()
parse_url()
udp_lines()
settings()
