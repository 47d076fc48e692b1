#!/usr/bin/env python3
"""The whole `quaymark-cli inspect` of a 12 MB race document served from loopback, against the same
pipeline in Python (bench/race_summary_pipeline.py: urllib, json.loads, the same readers), in rounds that
take turns, and the peak memory of each process.

    race_summary_bench.py QUAYMARK_CLI [--rounds N] [--map-items N] [--competitors N]

The document has the shape of document_bench's (two buoys per map item, competitors with free
text, a route, four classes), eight times as large. Both outputs are checked to be the same race
before anything is timed."""

import argparse
import http.server
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def ident(kind, n):
    return f"{kind}-{n:04x}-4b1e-9c3d-{n * 7919:012x}"


def regatta_document(map_item_count, competitor_count):
    map_items = []
    control_points = []
    for i in range(map_item_count):
        positioned = []
        for j in range(2):
            item = {"uuid": ident("pi", i * 2 + j), "isStatic": (i % 3) != 0}
            if j == 0:
                item["positions"] = [{"x": 10.5 + i * 0.001, "y": 59.9 + i * 0.001, "t": 1700000000000 + i}]
            else:
                item["lat"] = f"{59.9 + i * 0.001:.6f}"
                item["lng"] = f"{10.5 + i * 0.001:.6f}"
            item["description"] = "Positioned item used for the benchmark"
            positioned.append(item)
        map_items.append({"uuid": ident("mi", i), "name": f"Gate {i}" if i % 2 == 0 else "",
                          "shortName": f"M{i}", "type": "GATE", "positionedItems": positioned})
        if i % 20 == 0:
            control_points.append(ident("mi", i))
    competitors = {}
    for i in range(competitor_count):
        competitors[ident("key", i)] = {
            "uuid": ident("co", i), "classId": ident("cl", i % 4), "routeUUID": ident("rt", 0),
            "name": f"Competitor number {i}", "shortName": f"C{i}", "nationality": "NOR",
            "description": f"Sail number NOR {i}, skipper and crew of a club boat, racing for the autumn series trophy.",
            "club": "Royal Harbour Yacht Club", "boatName": f"Sea Breeze {i % 97}", "startTime": 1700000000000 + i}
    race = {"raceName": "Bench Race", "eventName": "Bench Event", "mapItems": map_items,
            "competitors": competitors,
            "classes": [{"UUID": ident("cl", i), "Name": f"Class {i}"} for i in range(4)],
            "routes": {ident("rt", 0): {"control_points": control_points}},
            "raceDefaultRouteUUID": ident("rt", 0),
            "dataservers": ["ws://live.example:8891", {"uri": "ws://live2.example:8892"}]}
    return json.dumps(race, separators=(",", ":")).encode()


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, name="DocumentServer", daemon=True).start()
    return server


# Started from a small process of its own: a child's peak memory (ru_maxrss) counts the memory of
# the process it was forked from, which here would be this one with the document in it.
LAUNCHER = """
import os, sys, time
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    quiet = os.open(os.devnull, os.O_RDWR)
    os.dup2(quiet, 1)
    os.dup2(quiet, 2)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(time.perf_counter() - start, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status))
"""


def run(command):
    """Wall time in seconds and peak resident memory in bytes of one run of `command`."""
    result = subprocess.run([sys.executable, "-S", "-c", LAUNCHER, *command], stdout=subprocess.PIPE, text=True,
                            check=True)
    elapsed, peak, status = result.stdout.split()
    if int(status) != 0:
        raise SystemExit(f"{command[0]} ended with status {status}")
    return float(elapsed), int(peak)


def without_live_time(race):
    race["dataservers"] = [address.split("?")[0] for address in race["dataservers"]]
    return race


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--map-items", type=int, default=3200)
    parser.add_argument("--competitors", type=int, default=24000)
    # For timing another build, which may read the race otherwise (an older one read some reals off).
    parser.add_argument("--allow-differences", action="store_true")
    args = parser.parse_args()

    body = regatta_document(args.map_items, args.competitors)
    server = serve(body)
    url = f"http://127.0.0.1:{server.server_address[1]}/race.json"
    ours = [args.cli, "inspect", url]
    theirs = [sys.executable, os.path.join(HERE, "race_summary_pipeline.py"), url]

    # The same race from both, or the comparison means nothing.
    outputs = []
    for command in (ours, theirs):
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
        outputs.append(without_live_time(json.loads(result.stdout)))
    if outputs[0] != outputs[1]:
        differing = [key for key in outputs[0] if outputs[0][key] != outputs[1].get(key)]
        if not args.allow_differences:
            raise SystemExit(f"the two pipelines disagree on {', '.join(differing)}")
        print(f"(the two pipelines disagree on {', '.join(differing)})")

    times = {"cli": [], "python": []}
    peaks = {"cli": [], "python": []}
    for _ in range(args.rounds):
        for name, command in (("cli", ours), ("python", theirs)):
            elapsed, peak = run(command)
            times[name].append(elapsed)
            peaks[name].append(peak)
    server.shutdown()

    cli_ms = statistics.median(times["cli"]) * 1e3
    python_ms = statistics.median(times["python"]) * 1e3
    size_mb = len(body) / 1e6
    print(f"inspect of a {size_mb:.1f} MB document over loopback, median of {args.rounds} rounds taking turns: "
          f"quaymark-cli {cli_ms:.1f} ms (min {min(times['cli']) * 1e3:.1f}), "
          f"python {python_ms:.1f} ms (min {min(times['python']) * 1e3:.1f}), "
          f"{python_ms / cli_ms:.2f} times faster")
    print(f"peak memory: quaymark-cli {max(peaks['cli']) / 1e6:.1f} MB, python {max(peaks['python']) / 1e6:.1f} MB, "
          f"body {size_mb:.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
