#!/usr/bin/python3
"""Checks the layering of the sources.

- A module of src/corvanta/mod includes, of the other modules, only those it declares in
  its LOADS list (module_loads.txt, written by the build: "path=load,load|extra.cpp").
  The further source files of a module split by concern, and their headers, belong to it.
- The floors: host, engine (platform/ztquant), package stand-ins (platform/corvanta), system
  modules (src/), run layer (run/), command line (apps/). Nothing includes a floor above
  its own: platform/ never includes a file of src/ or run/, platform/ztquant none of
  platform/corvanta/ either, and src/ none of run/.
Prints every offending include and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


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

    for source in sorted(platform.rglob("*")):
        if source.suffix not in (".hpp", ".cpp"):
            continue
        engine = source.is_relative_to(platform / "ztquant")
        for included in includes(source):
            if (src / included).exists() and not (platform / included).exists():
                problems.append(f"{source.relative_to(root)}: platform includes {included} of src/")
            elif engine and (platform / included).exists() and included.startswith("corvanta/"):
                problems.append(f"{source.relative_to(root)}: the engine includes {included} of the package")
            elif included.startswith("run/"):
                problems.append(f"{source.relative_to(root)}: platform includes {included} of the run layer")

    for source in sorted(src.rglob("*")):
        if source.suffix in (".hpp", ".cpp"):
            problems.extend(f"{source.relative_to(root)}: a system module includes {included} of the run layer"
                            for included in includes(source) if included.startswith("run/"))

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
