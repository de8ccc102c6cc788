#!/usr/bin/python3
"""Checks the layering of the sources.

- A module of src/corvanta/mod includes, of the other modules, only those it declares in
  its LOADS list (module_loads.txt, written by the build).
- Nothing in platform/ includes a file that lives under src/.
Prints every offending include and exits 1 when there is one.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def includes(path):
    return INCLUDE.findall(path.read_text(encoding="utf-8"))


def module_of(source, mod_root):
    """The module path a source file belongs to: stock/order for order.cpp, and for a
    module split by concern (hedgeledger_settlement.cpp) the module whose header it
    includes first."""
    relative = source.relative_to(mod_root).with_suffix("")
    return relative.as_posix()


def main(root, loads_file):
    root = pathlib.Path(root)
    src, platform = root / "src", root / "platform"
    mod_root = src / "corvanta" / "mod"
    declared = {}
    for line in pathlib.Path(loads_file).read_text().splitlines():
        if "=" in line:
            path, loads = line.split("=", 1)
            declared[path] = {item for item in loads.split(",") if item}
    problems = []

    for source in sorted(mod_root.rglob("*")):
        if source.suffix not in (".hpp", ".cpp"):
            continue
        own = module_of(source, mod_root)
        owner = own if own in declared else None
        for included in includes(source):
            if not (src / included).exists():
                continue
            target = pathlib.PurePosixPath(included).with_suffix("").as_posix()
            target = target.removeprefix("corvanta/mod/")
            if owner is None:
                # A further source of a split module: it belongs to the module whose
                # header it includes first.
                owner = target
                continue
            if target != owner and target not in declared.get(owner, set()):
                problems.append(f"{source.relative_to(root)}: includes {included}, "
                                f"but {owner} does not load {target}")

    for source in sorted(platform.rglob("*")):
        if source.suffix not in (".hpp", ".cpp"):
            continue
        for included in includes(source):
            if (src / included).exists() and not (platform / included).exists():
                problems.append(f"{source.relative_to(root)}: platform includes {included} of src/")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
