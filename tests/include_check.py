#!/usr/bin/python3
"""Checks the layering of the sources.

- A module of src/corvanta/mod includes, of the other modules, only those it declares in
  its LOADS list (module_loads.txt, written by the build: "path=load,load|extra.cpp").
  The further source files of a module split by concern, and their headers, belong to it.
- The floors, from the bottom: host runtime (platform/host), engine (platform/ztquant),
  package stand-ins (platform/corvanta), system modules (src/), then the run layer (run/)
  and the example strategies (examples/) side by side, and the command line (apps/) with
  the example trading programs (examples/trading), which run the whole system, on top. A file includes nothing of a floor above its own, nor of the floor beside it. An
  include is found where the compiler would find it: beside the file, then under the
  include roots platform/, src/ and the repository root; quoted and angled alike.
Prints every offending include and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.MULTILINE)

# Each floor's folder and height; floors of one height stand side by side.
# A folder inside another floor's is a floor of its own, listed before the one it lies in.
FLOORS = [("platform/host", 0), ("platform/ztquant", 1), ("platform/corvanta", 2), ("src", 3), ("run", 4),
          ("examples/trading", 5), ("examples", 4), ("apps", 5)]


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def read_modules(loads_file):
    """The declared loads of each module, and the owning module of every file stem."""
    declared, owner_of = {}, {}
    for line in pathlib.Path(loads_file).read_text().splitlines():
        if "=" not in line:
            continue
        path, rest = line.split("=", 1)
        loads, _, extras = rest.partition("|")
        declared[path] = {item for item in loads.split(",") if item}
        owner_of[path] = path
        for extra in filter(None, extras.split(",")):
            owner_of[extra.removesuffix(".cpp")] = path
    return declared, owner_of


def floor_of(root, path):
    """The floor a file of the tree stands on: its folder and height, or None."""
    relative = path.resolve().relative_to(root.resolve()).as_posix()
    for folder, height in FLOORS:
        if relative.startswith(folder + "/"):
            return folder, height
    return None


def resolve(root, source, included):
    """The file an include names, found as the compiler finds it; None for a file outside the tree."""
    for base in (source.parent, root / "platform", root / "src", root):
        candidate = base / included
        if candidate.is_file() and candidate.resolve().is_relative_to(root.resolve()):
            return candidate
    return None


def floor_problems(root):
    problems = []
    for folder, height in FLOORS:
        for source in sorted((root / folder).rglob("*")):
            if source.suffix not in (".hpp", ".cpp", ".h") or floor_of(root, source)[0] != folder:
                continue
            for included in ANY_INCLUDE.findall(source.read_text(encoding="utf-8")):
                target = resolve(root, source, included)
                floor = target and floor_of(root, target)
                if not floor or floor[0] == folder or floor[1] < height:
                    continue
                where = "above it" if floor[1] > height else "beside it"
                problems.append(f"{source.relative_to(root)}: includes {included} of {floor[0]}/, a floor {where}")
    return problems


def main(root, loads_file):
    root = pathlib.Path(root)
    src, platform = root / "src", root / "platform"
    mod_root = src / "corvanta" / "mod"
    declared, owner_of = read_modules(loads_file)
    problems = []

    for source in sorted(mod_root.rglob("*")):
        if source.suffix not in (".hpp", ".cpp"):
            continue
        stem = source.relative_to(mod_root).with_suffix("").as_posix()
        owner = owner_of.get(stem)
        if owner is None:
            problems.append(f"{source.relative_to(root)}: belongs to no declared module")
            continue
        for included in includes(source):
            if not (src / included).exists():
                if not included.startswith(("corvanta/", "host/", "ztquant/", "run/")):
                    problems.append(f"{source.relative_to(root)}: includes {included} by a relative path")
                continue
            target = pathlib.PurePosixPath(included).with_suffix("").as_posix()
            target = owner_of.get(target.removeprefix("corvanta/mod/"), target)
            if target != owner and target not in declared[owner]:
                problems.append(f"{source.relative_to(root)}: includes {included}, "
                                f"but {owner} does not load {target}")

    problems.extend(floor_problems(root))

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
