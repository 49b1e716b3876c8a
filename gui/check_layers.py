#!/usr/bin/env python3
"""The include check of the desktop application's three layers.

    check_layers.py GUI_FOLDER [--application FILE] [--crossings FILE] [--stamp FILE]

Reads every header and source under GUI_FOLDER's include/, src/ and features/, and every include of
them that names a file of the application ("tamsel/gui/..." or "features/..."), and fails (status 1)
when one runs against the arrows:

    application  the files app_layer.txt lists  may include any of the layers below
    features     features/<name>/               the kit, their own files, and of another feature
                                                only its *_state.hpp and *_view.hpp (the screen
                                                that shows a dialog draws it with its view)
    kit          the rest of include/ and src/  only the kit

Each crossing is reported as "file:line: includes "X": <from> -> <to>: <the rule it breaks>". The
crossings still to be moved are listed in layer_crossings.txt ("from -> to"); an allowed crossing
that is no longer there fails too, so that the list only shrinks. With --stamp, the file is written once
the check passes (the build's step).
"""

import argparse
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
SOURCES = ("include", "src", "features")
SUFFIXES = (".hpp", ".cpp", ".h")

RULES = {
    ("kit", "application"): "the kit includes no application file",
    ("kit", "feature"): "the kit includes no feature",
    ("feature", "application"): "a feature includes no application file",
    ("feature", "internals"): "a feature includes no other feature's internals (only its *_state.hpp "
    "and *_view.hpp); what two features share belongs in the kit",
}


def listed_lines(path):
    """The lines of a list file without its comments and blank lines, with their numbers."""
    for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if line:
            yield number, line


class Layers:
    def __init__(self, application_list, crossings_list):
        self.application_list = application_list
        self.crossings_list = crossings_list
        # Exact files, or folders ending in "/".
        self.application = [line for _, line in listed_lines(application_list)]
        self.allowed = {}  # (from, to) -> line number in the list of crossings
        for number, line in listed_lines(crossings_list):
            if "->" not in line:
                raise SystemExit(f"{crossings_list}:{number}: not \"from -> to\": {line!r}")
            source, target = (part.strip() for part in line.split("->", 1))
            self.allowed[(source, target)] = number

    def is_application(self, rel):
        return any(rel == entry or (entry.endswith("/") and rel.startswith(entry)) for entry in self.application)


def layer_of(rel, layers):
    if layers.is_application(rel):
        return "application"
    if rel.startswith("features/"):
        return "feature"
    return "kit"


def feature_of(rel):
    return rel.split("/")[1] if rel.startswith("features/") else None


def is_public(rel):
    name = rel.rsplit("/", 1)[-1]
    return name.endswith("_state.hpp") or name.endswith("_view.hpp")


def resolve(name):
    """The file, relative to the GUI folder, that an include names; none for another module's."""
    if name.startswith("features/"):
        return name
    if name.startswith("tamsel/gui/"):
        return "include/" + name
    return None


def crossing(source, target, layers):
    """The rule the include of `target` by `source` breaks, as (from, to) of RULES; none when it
    runs downwards or stays inside its layer."""
    here, there = layer_of(source, layers), layer_of(target, layers)
    if here == "application":
        return None
    if here == "kit":
        return (here, there) if there != "kit" else None
    if there == "application":
        return ("feature", "application")
    if there == "feature" and feature_of(target) != feature_of(source) and not is_public(target):
        return ("feature", "internals")
    return None


def crossings(gui, layers):
    """Every include that runs against the layers: (source, line, include as written, target, rule)."""
    for top in SOURCES:
        for path in sorted((gui / top).rglob("*")):
            if path.suffix not in SUFFIXES or not path.is_file():
                continue
            source = path.relative_to(gui).as_posix()
            for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(text)
                target = resolve(match.group(1)) if match else None
                if target is None:
                    continue
                broken = crossing(source, target, layers)
                if broken is not None:
                    yield source, number, match.group(1), target, broken


def check(gui, layers):
    problems = []
    for entry in layers.application:
        if not (gui / entry).exists():
            problems.append(f"{layers.application_list}: {entry} names no file or folder")
    seen = set()
    for source, number, written, target, broken in crossings(gui, layers):
        if (source, target) in layers.allowed:
            seen.add((source, target))
            continue
        here, there = broken
        problems.append(
            f"gui/{source}:{number}: includes \"{written}\": {here} -> {there} breaks the rule "
            f"\"{RULES[broken]}\" (move what is shared down into the kit, or hand it in through a port)"
        )
    for (source, target), number in sorted(layers.allowed.items(), key=lambda item: item[1]):
        if (source, target) not in seen:
            problems.append(
                f"{layers.crossings_list}:{number}: the allowed crossing {source} -> {target} is no longer there: "
                "take it off the list"
            )
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("gui", type=Path)
    parser.add_argument("--application", type=Path, help="the list of the application's files")
    parser.add_argument("--crossings", type=Path, help="the list of the crossings still allowed")
    parser.add_argument("--stamp", type=Path)
    parser.add_argument("--list", action="store_true", help="print every crossing as the list writes it")
    args = parser.parse_args()
    layers = Layers(args.application or args.gui / "app_layer.txt", args.crossings or args.gui / "layer_crossings.txt")
    if args.list:
        for source, _, _, target, _ in crossings(args.gui, layers):
            print(f"{source} -> {target}")
        return 0
    problems = check(args.gui, layers)
    if problems:
        print("The GUI's includes run against its layers (application -> features -> kit):", file=sys.stderr)
        for problem in problems:
            print("  " + problem, file=sys.stderr)
        return 1
    if args.stamp:
        args.stamp.write_text(f"{len(layers.allowed)} crossings still allowed\n", encoding="utf-8")
    print(f"GUI layers hold; {len(layers.allowed)} crossings still allowed in {layers.crossings_list}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
