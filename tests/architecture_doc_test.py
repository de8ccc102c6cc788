#!/usr/bin/python3
"""Every repository path that docs/architecture.md names resolves in the tree.

A path is an inline code span (`...`, outside fenced blocks) of one word that holds a "/"
and ends in a file extension, in a pattern ("run/feed_bars.*", "apps/corvanta/drawing*.cpp":
at least one file matches) or in "/" (a folder). A brace group names each of its files
("apps/corvanta/options.{hpp,cpp}": both exist). Paths are relative to the repository
root: argv[1], or the folder above this script's.
Usage: architecture_doc_test.py [ROOT]
"""
import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = "docs/architecture.md"

CODE_SPAN = re.compile(r"`([^`\n]+)`")
PATH_CHARS = re.compile(r"^[A-Za-z0-9_.\-/*{},+]+$")
# A last component with an extension (".cpp", ".*") or a pattern ("drawing*.cpp").
FILE_END = re.compile(r"\.([A-Za-z0-9]+|\*)$")
BRACES = re.compile(r"\{([^{}]*)\}")


def names_file_or_folder(path):
    return path.endswith(("/", "*")) or FILE_END.search(path) is not None


def doc_paths(text):
    """The path-like code spans of `text`, in order, without repeats."""
    paths, fenced = [], False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for token in CODE_SPAN.findall(line):
            token = token.strip()
            if "/" not in token or not PATH_CHARS.match(token) or token.startswith(("/", "~")):
                continue
            if all(names_file_or_folder(one) for one in expand(token)) and token not in paths:
                paths.append(token)
    return paths


def expand(path):
    """The paths a brace group stands for, every one of them."""
    match = BRACES.search(path)
    if match is None:
        return [path]
    head, tail = path[: match.start()], path[match.end():]
    return [name for part in match.group(1).split(",") for name in expand(head + part + tail)]


def resolves(root, path):
    """Whether `path` (one brace alternative) names something inside `root`."""
    if ".." in pathlib.PurePosixPath(path).parts:
        return False
    if "*" in path:
        return any(found.is_file() for found in root.glob(path.rstrip("/")))
    if path.endswith("/"):
        return (root / path).is_dir()
    return (root / path).is_file()


def unresolved(root, text):
    """The doc's paths that do not resolve under `root`."""
    return [path for path in doc_paths(text) if not all(resolves(root, one) for one in expand(path))]


class ArchitectureDocTest(unittest.TestCase):
    def test_every_named_path_resolves(self):
        text = (ROOT / DOC).read_text(encoding="utf-8")
        self.assertGreater(len(doc_paths(text)), 20, f"{DOC} names too few paths: is it the map?")
        missing = unresolved(ROOT, text)
        self.assertFalse(missing, f"{DOC} names paths that do not resolve under {ROOT}: " + ", ".join(missing))

    def test_the_reader_of_paths(self):
        text = ("`run/feed_bars.*` and `corvanta::run` and `a b/c.cpp` and `1d|1m`\n"
                "```\n`not/read.cpp`\n```\n`src/` `apps/corvanta/drawing*.cpp` `x/o.{hpp,cpp}` `/usr/x.sh`\n")
        self.assertEqual(doc_paths(text), ["run/feed_bars.*", "src/", "apps/corvanta/drawing*.cpp", "x/o.{hpp,cpp}"])
        self.assertEqual(expand("x/o.{hpp,cpp}"), ["x/o.hpp", "x/o.cpp"])
        self.assertEqual(unresolved(ROOT, "`run/feed_bars.*` `run/no_such_file.*` `run/` `run/feed_bars.cpp/`"),
                         ["run/no_such_file.*", "run/feed_bars.cpp/"])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        ROOT = pathlib.Path(sys.argv.pop(1)).resolve()
    unittest.main()
