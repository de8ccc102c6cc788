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

# A small tree: one module with one load, and a file or two of every floor.
TREE = {
    "src/corvanta/mod/stock/order.hpp": '#include "corvanta/mod/stock/utils/const.hpp"\n',
    "src/corvanta/mod/stock/utils/const.hpp": '#include "ztquant/const.hpp"\n',
    "platform/ztquant/const.hpp": '#include "host/value.hpp"\n#include <vector>\n',
    "platform/ztquant/account.cpp": '#include "ztquant/const.hpp"\n',
    "platform/host/value.hpp": "",
    "platform/host/frame.hpp": '#include "value.hpp"\n',
    "platform/corvanta/mod/stock/model.hpp": '#include "ztquant/const.hpp"\n',
    "run/backtest_mods.hpp": '#include "corvanta/mod/stock/order.hpp"\n',
    "examples/strategies/ma_cross.hpp": '#include "ztquant/const.hpp"\n',
    "apps/corvanta/options.hpp": '#include "run/backtest_mods.hpp"\n#include "examples/strategies/ma_cross.hpp"\n',
    "examples/trading/relay.cpp": '#include "run/backtest_mods.hpp"\n#include "examples/strategies/ma_cross.hpp"\n',
}
LOADS = "stock/order=stock/utils/const|\nstock/utils/const=|\n"

# Each planted include, the file it is planted in, and the words of the problem it makes.
PLANTED = [
    ("platform/ztquant/account.cpp", '"corvanta/mod/stock/model.hpp"', "of platform/corvanta/, a floor above it"),
    ("platform/ztquant/const.hpp", '"corvanta/mod/stock/order.hpp"', "of src/, a floor above it"),
    ("platform/host/value.hpp", '"ztquant/const.hpp"', "of platform/ztquant/, a floor above it"),
    ("platform/host/frame.hpp", "<corvanta/mod/stock/model.hpp>", "of platform/corvanta/, a floor above it"),
    ("platform/corvanta/mod/stock/model.hpp", '"run/backtest_mods.hpp"', "of run/, a floor above it"),
    ("platform/corvanta/mod/stock/model.hpp", '"examples/strategies/ma_cross.hpp"', "of examples/"),
    ("platform/ztquant/account.cpp", '"../../apps/corvanta/options.hpp"', "of apps/, a floor above it"),
    ("src/corvanta/mod/stock/order.hpp", "<run/backtest_mods.hpp>", "of run/, a floor above it"),
    ("run/backtest_mods.hpp", '"examples/strategies/ma_cross.hpp"', "of examples/, a floor beside it"),
    ("examples/strategies/ma_cross.hpp", '"run/backtest_mods.hpp"', "of run/, a floor beside it"),
    ("examples/strategies/ma_cross.hpp", '"examples/trading/relay.cpp"', "of examples/trading/, a floor above it"),
    ("examples/trading/relay.cpp", '"apps/corvanta/options.hpp"', "of apps/, a floor beside it"),
    ("src/corvanta/mod/stock/utils/const.hpp", '"corvanta/mod/stock/order.hpp"', "does not load"),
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
                    file.write(f"#include {included}\n")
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
                self.assertIn(included.strip('"<>'), printed)
                self.assertIn(words, printed)


if __name__ == "__main__":
    unittest.main()
