#!/usr/bin/python3
"""The include check itself: a tree that keeps its floors passes, and each upward include
planted in it is named."""
import contextlib
import io
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import include_check  # noqa: E402

# A small tree: one module with one load, an engine file, a package file.
TREE = {
    "src/corvanta/mod/stock/order.hpp": '#include "corvanta/mod/stock/utils/const.hpp"\n',
    "src/corvanta/mod/stock/utils/const.hpp": '#include "ztquant/const.hpp"\n',
    "platform/ztquant/const.hpp": '#include "host/value.hpp"\n',
    "platform/ztquant/account.cpp": '#include "ztquant/const.hpp"\n',
    "platform/host/value.hpp": "",
    "platform/corvanta/mod/stock/model.hpp": '#include "ztquant/const.hpp"\n',
}
LOADS = "stock/order=stock/utils/const|\nstock/utils/const=|\n"

# Each planted include, the file it is planted in, and the words of the problem it makes.
PLANTED = [
    ("platform/ztquant/account.cpp", "corvanta/mod/stock/model.hpp", "the engine includes"),
    ("platform/ztquant/const.hpp", "corvanta/mod/stock/order.hpp", "platform includes"),
    ("platform/corvanta/mod/stock/model.hpp", "corvanta/mod/stock/utils/const.hpp", "of src/"),
    ("platform/corvanta/mod/stock/model.hpp", "run/backtest_mods.hpp", "of the run layer"),
    ("src/corvanta/mod/stock/order.hpp", "run/backtest_mods.hpp", "of the run layer"),
    ("src/corvanta/mod/stock/utils/const.hpp", "corvanta/mod/stock/order.hpp", "does not load"),
]


class IncludeCheckTest(unittest.TestCase):
    def check(self, planted=None):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, text in TREE.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            if planted:
                name, included = planted
                with (root / name).open("a") as file:
                    file.write(f'#include "{included}"\n')
            (root / "loads.txt").write_text(LOADS)
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                status = include_check.main(root, root / "loads.txt")
            return status, out.getvalue()

    def test_a_tree_that_keeps_its_floors_passes(self):
        self.assertEqual(self.check(), (0, ""))

    def test_each_planted_include_is_named(self):
        for name, included, words in PLANTED:
            with self.subTest(name=name, included=included):
                status, printed = self.check((name, included))
                self.assertEqual(status, 1)
                self.assertIn(f"{name}: ", printed)
                self.assertIn(included, printed)
                self.assertIn(words, printed)


if __name__ == "__main__":
    unittest.main()
