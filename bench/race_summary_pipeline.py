#!/usr/bin/env python3
"""`quaymark-cli inspect LINK` written in Python, for comparison: the same download (urllib), the
same readers of the race document after json.loads, the same JSON object on standard output.

    python3 bench/race_summary_pipeline.py https://host/race.json

Only what the benchmark document needs of the live-server rules is written out (no staging hosts
beyond the built-in names, no limits on the number of servers)."""

import json
import math
import sys
import time
import urllib.parse
import urllib.request

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/122.0.0.0 Safari/537.36")
VIEWER_ORIGIN = "https://live.tractrac.com"
STAGING_HOSTS = ("ttstaging1", "ttstaging2")
STAGING_WS_PREFIX = "ws://ttstaging1:20891"


def fetch(url):
    request = urllib.request.Request(url, headers={
        "User-Agent": USER_AGENT, "Accept": "application/json, */*", "Origin": VIEWER_ORIGIN,
        "Referer": VIEWER_ORIGIN + "/", "Accept-Encoding": "identity"})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read().decode("utf-8", errors="strict"))


# --- The value rules ------------------------------------------------------------------------------

def is_filled(value):
    if value is None or value is False:
        return False
    if value is True:
        return True
    if isinstance(value, (int, float, str, list, dict)):
        return bool(value)
    return False


def filled_else(obj, first, second):
    if not isinstance(obj, dict):
        return None
    value = obj.get(first)
    return value if is_filled(value) else obj.get(second)


def as_text(value):
    if value is None:
        return ""
    if value is True:
        return "True"
    if value is False:
        return "False"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return value
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def as_real(value):
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, (int, float)):
        number = float(value)
    elif isinstance(value, str):
        try:
            number = float(value.strip())
        except ValueError:
            return None
    else:
        return None
    return number if math.isfinite(number) else None


# --- The readers ----------------------------------------------------------------------------------

def read_xy(source, position):
    lon = as_real(source.get("x"))
    if lon is None:
        return
    position[1] = lon
    lat = as_real(source.get("y"))
    if lat is not None:
        position[0] = lat


def read_lat_lon(source, position):
    lat = as_real(source.get("lat"))
    if lat is None:
        return
    position[0] = lat
    lon = source.get("lon")
    if lon is None:
        lon = source.get("lng")
    lon = as_real(lon)
    if lon is not None:
        position[1] = lon


def read_position(item):
    position = [None, None]
    complete = lambda: position[0] is not None and position[1] is not None
    positions = item.get("positions")
    if isinstance(positions, list) and positions and isinstance(positions[0], dict):
        read_xy(positions[0], position)
        if not complete():
            read_lat_lon(positions[0], position)
    target = item.get("target_position")
    if not complete() and isinstance(target, dict):
        read_xy(target, position)
        if not complete():
            read_lat_lon(target, position)
    if not complete():
        read_xy(item, position)
    if not complete():
        read_lat_lon(item, position)
    return position


def extract_marks(race):
    marks = {}
    map_items = race.get("mapItems")
    if not isinstance(map_items, list):
        return marks
    for map_item in map_items:
        if not isinstance(map_item, dict):
            continue
        positioned = map_item.get("positionedItems")
        if not isinstance(positioned, list) or not positioned:
            continue
        parent = filled_else(map_item, "name", "shortName")
        parent = as_text(parent) if is_filled(parent) else "Mark"
        kept = []
        for item in positioned:
            if not isinstance(item, dict):
                continue
            uuid = as_text(item.get("uuid"))
            if not uuid:
                continue
            name = item.get("name")
            kept.append((item, uuid, as_text(name) if is_filled(name) else parent))
        totals = {}
        for _, _, name in kept:
            totals[name] = totals.get(name, 0) + 1
        numbered = {}
        for item, uuid, name in kept:
            if totals[name] > 1:
                numbered[name] = numbered.get(name, 0) + 1
                display = f"{name} {numbered[name]}"
            else:
                display = name
            lat, lon = read_position(item)
            if lat is not None and lon is not None and not (-90 <= lat <= 90 and -180 <= lon <= 180):
                lat = lon = None
            marks[uuid] = {"uuid": uuid, "display_name": display, "parent_name": parent,
                           "is_static": is_filled(item.get("isStatic")), "lat": lat, "lon": lon}
    return marks


def entries_of(container):
    if isinstance(container, dict):
        return list(container.values())
    if isinstance(container, list):
        return container
    return []


def extract_boats(race):
    boats = set()
    for competitor in entries_of(race.get("competitors")):
        if isinstance(competitor, dict):
            uuid = as_text(competitor.get("uuid"))
            if uuid:
                boats.add(uuid)
    return boats


def extract_classes(race):
    classes = {}
    for entry in entries_of(race.get("classes")):
        if not isinstance(entry, dict):
            continue
        class_id = as_text(filled_else(entry, "UUID", "uuid"))
        if not class_id:
            continue
        name = as_text(filled_else(entry, "Name", "name")).strip()
        classes[class_id] = name or class_id[:8]
    return classes


def host_of(link):
    try:
        return (urllib.parse.urlsplit(link).hostname or "").lower()
    except ValueError:
        return ""


def is_historical_race(race, url):
    archived = lambda link: "historical" in host_of(link) or "archive" in host_of(link)
    if url and archived(url):
        return True
    servers = race.get("dataservers")
    if not isinstance(servers, list):
        return False
    for entry in servers:
        address = as_text(entry.get("uri")) if isinstance(entry, dict) else as_text(entry)
        if address and archived(address):
            return True
    return False


def select_class(classes):
    if len(classes) <= 1:
        return None
    return min(classes.items(), key=lambda item: item[1])[0]


def route_uuid_for_class(race, class_id):
    if class_id:
        for competitor in entries_of(race.get("competitors")):
            if not isinstance(competitor, dict):
                continue
            cls = competitor.get("classId")
            if (as_text(cls) if is_filled(cls) else "") != class_id:
                continue
            route = competitor.get("routeUUID")
            if is_filled(route):
                return as_text(route)
    fallback = race.get("raceDefaultRouteUUID")
    return as_text(fallback) if is_filled(fallback) else ""


def route_control_points(race, class_id):
    routes = race.get("routes")
    if not is_filled(routes) or not isinstance(routes, dict):
        return []
    route = routes.get(route_uuid_for_class(race, class_id))
    if not is_filled(route):
        route = next(iter(routes.values()))
    points = route.get("control_points") if isinstance(route, dict) else None
    return points if isinstance(points, list) else []


def build_mapitem_index(race):
    index = {}
    for item in race.get("mapItems") if isinstance(race.get("mapItems"), list) else []:
        if not isinstance(item, dict) or "uuid" not in item:
            continue
        item_id = as_text(item["uuid"])
        if not item_id:
            continue
        ids = []
        positioned = item.get("positionedItems")
        for pi in positioned if isinstance(positioned, list) else []:
            if isinstance(pi, dict) and is_filled(pi.get("uuid")):
                ids.append(as_text(pi["uuid"]))
        index[item_id] = ids
    return index


def build_course(control_points, index, marks):
    course, seen = [], set()
    for cp in control_points:
        text = as_text(cp)
        for mark_id in index.get(text, [text]):
            if mark_id in marks and mark_id not in seen:
                seen.add(mark_id)
                course.append(mark_id)
    return course


def to_wss(uri):
    if not uri.startswith("ws://") or uri.startswith(STAGING_WS_PREFIX):
        return uri
    parts = urllib.parse.urlsplit(uri)
    host = (parts.hostname or "").lower()
    port = parts.port
    if host == "localhost" or host in STAGING_HOSTS or host.replace(".", "").isdigit():
        return uri
    if port is None:
        return "wss://" + uri[len("ws://"):]
    if 20891 <= port <= 20899:
        return uri
    rebuilt = f"wss://{host}:1{port}{parts.path}"
    if parts.query:
        rebuilt += "?" + parts.query
    if parts.fragment:
        rebuilt += "#" + parts.fragment
    return rebuilt


def get_dataservers(race, now_ms):
    segment = "/" + as_text(race["eventType"]) if is_filled(race.get("eventType")) else ""
    query = f"?snapping=false&liveTime={now_ms}"
    servers = race.get("dataservers")
    found = []
    for entry in servers if isinstance(servers, list) else []:
        if isinstance(entry, dict):
            uri = entry.get("uri")
            address = uri if isinstance(uri, str) else ""
        else:
            address = as_text(entry)
        if not address.startswith("ws"):
            continue
        address = to_wss(address).rstrip("/") + segment + query
        if address not in found:
            found.append(address)
    return found


def describe(url, race):
    marks = extract_marks(race)
    classes = extract_classes(race)
    selected = select_class(classes)
    control_points = route_control_points(race, selected)
    course = build_course(control_points, build_mapitem_index(race), marks)
    listed = sorted(marks.values(), key=lambda mark: (mark["parent_name"], mark["display_name"]))
    name = filled_else(race, "raceName", "eventName")
    return {
        "race_json_url": url,
        "race_name": as_text(name) if is_filled(name) else "TracTrac Race",
        "is_historical": is_historical_race(race, url),
        "boats": len(extract_boats(race)),
        "classes": [{"id": class_id, "name": class_name} for class_id, class_name in classes.items()],
        "selected_class_id": selected,
        "marks": listed,
        "course": course,
        "control_points": [as_text(cp) for cp in control_points],
        "dataservers": get_dataservers(race, int(time.time() * 1000)),
    }


def main():
    url = sys.argv[1]
    print("Fetching race data…", file=sys.stderr)
    race = fetch(url)
    if not isinstance(race, dict):
        print("Failed to fetch race JSON: The race document is not a JSON object.", file=sys.stderr)
        return 1
    print(json.dumps(describe(url, race), ensure_ascii=False, separators=(",", ":")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
