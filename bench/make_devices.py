#!/usr/bin/env python3
"""Writes a device file of N devices, each with 8 destinations of 16 sources
with volume and mute; every second destination is a recording destination
whose sources are chosen by a multiplexer (and have volume only)."""
import json
import sys

DESTINATIONS = 8
SOURCES = 16


def source(d, s, recording):
    controls = [{"type": "volume", "values": [(d * 977 + s * 4099) % 65536] * 2}]
    if not recording:
        controls.append({"type": "mute", "uniform": True, "values": [s % 2]})
    return {"name": f"Source {d}.{s}", "channels": 2, "controls": controls}


def destination(d):
    recording = d % 2 == 1
    controls = [{"type": "volume", "values": [40000, 40000]},
                {"type": "mute", "uniform": True, "values": [0]}]
    if recording:
        controls = [{"type": "mux", "uniform": True,
                     "items": [{"line_id": d * 65536 + s, "name": f"Source {d}.{s}"}
                               for s in range(SOURCES)],
                     "values": [1 if s == 0 else 0 for s in range(SOURCES)]}]
    return {"name": ("Recording " if recording else "Playback ") + str(d), "channels": 2,
            "controls": controls,
            "sources": [source(d, s, recording) for s in range(SOURCES)]}


def main():
    devices = int(sys.argv[1])
    document = {"devices": [{"name": f"Bench Card {n}", "mid": 1,
                             "destinations": [destination(d) for d in range(DESTINATIONS)]}
                            for n in range(devices)]}
    json.dump(document, sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
