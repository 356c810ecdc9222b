#!/usr/bin/env python3
"""Checks one run's JSON output against the schema and against the text
output of the same command in the same state.

    json-check.py SCHEMA JSON_FILE [TEXT_FILE [TEXT_ENCODING]]
    json-check.py SCHEMA --each JSON_FILE...

JSON_FILE must hold exactly one JSON document (and nothing else but
whitespace) that the schema validates. With TEXT_FILE (the text output,
banner included) the two must agree: the same devices, groups and controls
with the same numbers; each name, made as the text shows names (control
characters as blanks, in TEXT_ENCODING, cut to the record's field), equal to
the text's; the same percents and mute/select states; every group's own line
in JSON, the text showing it under group 0 only, named after its group past
group 0; no value writable that the line does not have; the same outcome of a SET,
the same error, the same usage lines. Prints each disagreement and exits 1;
exits 0 when there is none.
"""

import json
import re
import sys

import jsonschema

BANNER = ["Gainwright - Copyright (C) 2026 the Gainwright authors", "-" * 60]
DEVICE_NAME_BYTES = 31  # MAXPNAMELEN - 1
LINE_NAME_BYTES = 63  # MIXER_LONG_NAME_CHARS - 1



DEVICE_RE = re.compile(r"^\[mixer:(\d+)\] (.*)$", re.S)
GROUP_RE = re.compile(r"^    \[group:(\d+)\] (.*)$", re.S)
CONTROL_RE = re.compile(
    r"^        \[control:\s*(-?\d+)\] (.*?)volume:(n/a|\s*\d+%)  (mute|select):(on|off|n/a)$", re.S
)

# Characters a listing line may show as blanks: the C0 controls and DEL
# always; the C1 controls, the line and paragraph separators and the
# bidirectional controls where the program cleans them too.
C0 = {chr(c) for c in range(0x20)} | {"\x7f"}
WIDER = C0 | {chr(c) for c in range(0x80, 0xA0)} | {"\u2028", "\u2029"}
WIDER |= {chr(c) for c in range(0x202A, 0x202F)} | {chr(c) for c in range(0x2066, 0x206A)}


def cut(data, limit, encoding):
    """Bytes cut to at most limit at a character boundary."""
    if len(data) <= limit:
        return data
    if encoding.replace("-", "").lower() != "utf8":
        return data[:limit]
    end = limit
    while end > 0 and (data[end] & 0xC0) == 0x80:
        end -= 1
    return data[:end]


def text_forms(name, limit, encoding):
    """The ways the text listing may show a whole name, as bytes."""
    forms = set()
    for blanks in (set(), C0, WIDER):
        shown = "".join(" " if c in blanks else c for c in name)
        for replacement in ("\ufffd", "?"):
            encoded = shown.replace("\ufffd", replacement).encode(encoding, "replace")
            # A record's field holds limit bytes and its zero; a service may
            # fill the whole field and leave the zero out.
            for length in (limit, limit + 1):
                forms.add(cut(encoded, length, encoding).rstrip(b" "))
    return forms


class Checker:
    def __init__(self, encoding):
        self.encoding = encoding
        self.problems = []

    def problem(self, text):
        self.problems.append(text)

    def same_name(self, where, json_name, text_name, limit):
        # A text name may be followed by padding, or run into "volume:".
        text_bytes = text_name.encode(self.encoding, "surrogateescape").rstrip(b" ")
        # Bytes that are not text pass through some services to the listing
        # as they are; the document has U+FFFD for each.
        replaced = text_bytes.decode(self.encoding, "replace").encode(self.encoding)
        forms = text_forms(json_name, limit, self.encoding)
        if text_bytes not in forms and replaced not in forms:
            self.problem(f"{where}: name {json_name!r} is shown as {text_name!r} in the text")

    def writable_values_exist(self, where, control):
        for value, writable in control["writable"].items():
            # A mute or select state that could not be read is null and can
            # still be written; the text then shows it as off (listing()).
            if writable and control.get(value) is None and value == "volume":
                self.problem(f"{where}: {value} writable, but the line has none: {control}")

    def own_line_named_as_group(self, where, name, group_name):
        # The group and its own line are one destination line. A name the
        # service did not describe is its record's, cut short (a character
        # cut in two ends in U+FFFD).
        short, whole = sorted((name, group_name), key=len)
        if name != group_name and not whole.startswith(short.rstrip("\ufffd")):
            self.problem(f"{where}: own line named {name!r}, its group {group_name!r}")

    def listing(self, document, lines):
        devices = document["mixers"]
        expected = []  # (kind, numbers, name, state) per text line
        for line in lines:
            if line == "":
                continue
            if m := DEVICE_RE.match(line):
                expected.append(("mixer", (int(m[1]),), m[2], None))
            elif m := GROUP_RE.match(line):
                expected.append(("group", (int(m[1]),), m[2], None))
            elif m := CONTROL_RE.match(line):
                volume = None if m[3] == "n/a" else int(m[3].strip().rstrip("%"))
                switch = None if m[5] == "n/a" else m[5] == "on"
                expected.append(("control", (int(m[1]),), m[2], (volume, m[4], switch)))
            else:
                self.problem(f"text line not in the listing's shape: {line!r}")
        shown = []  # the JSON items the text shows, in order
        for device in devices:
            shown.append(("mixer", device, f"mixer {device['mixer']}"))
            for group in device["groups"]:
                where = f"mixer {device['mixer']} group {group['group']}"
                shown.append(("group", group, where))
                for control in group["controls"]:
                    self.writable_values_exist(f"{where} control {control['control']}", control)
                    if control["control"] == -1 and group["group"] != 0:
                        self.own_line_named_as_group(where, control["name"], group["name"])
                        continue  # the text lists a group's own line under group 0 only
                    shown.append(("control", control, f"{where} control {control['control']}"))
        if len(shown) != len(expected):
            self.problem(f"JSON shows {len(shown)} text lines' items, the text has {len(expected)}")
        for (kind, item, where), (text_kind, numbers, text_name, state) in zip(shown, expected):
            if kind != text_kind or item[kind] != numbers[0]:
                self.problem(f"{where}: the text has {text_kind} {numbers[0]} there")
                continue
            if kind == "control" and item["control"] == -1:
                if item["name"] != "Master Volume" or text_name.rstrip() != "Master Volume":
                    self.problem(f"{where}: own line named {item['name']!r} / {text_name!r}")
            else:
                limit = DEVICE_NAME_BYTES if kind == "mixer" else LINE_NAME_BYTES
                self.same_name(where, item["name"], text_name, limit)
            if kind == "control":
                volume, switch_kind, switch = state
                if item["volume"] != volume:
                    self.problem(f"{where}: volume {item['volume']} where the text shows {volume}")
                # A state not known is null, and the text shows it as off.
                unknown = switch is False and item.get(switch_kind, False) is None
                if switch_kind not in item or (item[switch_kind] != switch and not unknown):
                    self.problem(f"{where}: {switch_kind} {switch} in the text, JSON has {item}")
                if item.get(switch_kind, False) is None and not unknown and \
                        item["writable"].get(switch_kind):
                    self.problem(f"{where}: {switch_kind} writable, but the line has none: {item}")

    def set_outcome(self, document, lines):
        last = lines[-1] if lines else ""
        if "done" in document:
            if last != "Done!":
                self.problem(f"JSON says done, the text ends with {last!r}")
        elif not last.startswith("Error - ") or document["error"] != last[len("Error - "):]:
            self.problem(f"JSON error {document['error']!r}, the text ends with {last!r}")
        target = document["set"]
        heads = [line for line in lines if DEVICE_RE.match(line) or GROUP_RE.match(line)]
        if heads and not heads[0].startswith(f"[mixer:{target['mixer']}]"):
            self.problem(f"JSON sets mixer {target['mixer']}, the text names {heads[0]!r}")

    def check(self, document, lines):
        if lines[:2] == BANNER:
            lines = lines[2:]
        elif "error" not in document or lines:
            self.problem("the text output has no banner")
        if "mixers" in document:
            self.listing(document, lines)
        elif "set" in document:
            self.set_outcome(document, lines)
        elif "usage" in document:
            if document["usage"] != lines:
                self.problem(f"usage lines {document['usage']!r}, the text has {lines!r}")
        elif lines and lines != ["Error - " + document["error"]]:
            self.problem(f"JSON error {document['error']!r}, the text has {lines!r}")


def document_problems(validator, data):
    """The document in data, and what is wrong with it on its own."""
    try:
        # Strict UTF-8, one document, only whitespace around it.
        document = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        return None, [f"not one JSON document in UTF-8: {error}: {data[:200]!r}"]
    problems = []
    for error in validator.iter_errors(document):
        problems.append(f"schema: {error.message[:300]} at {list(error.absolute_path)}")
    if not data.endswith(b"\r\n") or data.count(b"\n") != 1:
        problems.append("the document is not one line ended by CR LF")
    return document, problems


def main(argv):
    if len(argv) < 3 or (argv[2] != "--each" and len(argv) > 5):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as schema_file:
        validator = jsonschema.Draft7Validator(json.load(schema_file))
    if argv[2] == "--each":
        problems = []
        for path in argv[3:]:
            with open(path, "rb") as json_file:
                problems += [f"{path}: {p}" for p in document_problems(validator, json_file.read())[1]]
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    with open(argv[2], "rb") as json_file:
        document, problems = document_problems(validator, json_file.read())
    if len(argv) >= 4 and not problems:
        encoding = argv[4] if len(argv) == 5 else "utf-8"
        with open(argv[3], "rb") as text_file:
            raw = text_file.read()
        text = raw.decode(encoding, "surrogateescape")
        lines = text.split("\r\n")
        if lines and lines[-1] == "":
            lines.pop()
        checker = Checker(encoding)
        checker.check(document, lines)
        problems += checker.problems
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
