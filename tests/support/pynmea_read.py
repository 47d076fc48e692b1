"""Reads NMEA 0183 sentences, one a line on standard input, with pynmea2 (Debian's python3-nmea2),
checksums required, and writes what it read of each as one JSON object a line."""
import json
import sys

import pynmea2
from pynmea2.nmea_utils import LatLonFix


def read(line):
    try:
        sentence = pynmea2.parse(line, check=True)
    except pynmea2.ParseError as e:
        return {"error": type(e).__name__ + ": " + str(e)}
    kind = type(sentence).__name__
    out = {"talker": sentence.talker, "type": kind}
    if kind == "WPL":
        # The reader's own conversion of degrees and minutes with their hemispheres.
        out.update(lat=LatLonFix.latitude.fget(sentence), lon=LatLonFix.longitude.fget(sentence),
                   name=sentence.waypoint_id)
    elif kind == "RTE":
        out.update(count=sentence.num_in_seq, number=sentence.sen_num, start_type=sentence.start_type,
                   route=sentence.active_route_id, names=sentence.waypoint_list)
    return out


for raw in sys.stdin.buffer:
    print(json.dumps(read(raw.decode("ascii", "replace").rstrip("\r\n"))), flush=True)
