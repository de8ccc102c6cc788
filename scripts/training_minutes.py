#!/usr/bin/python3
"""Adds minute tables to a sample store for the optimised build's training run.

Writes, for the index and every stock of the store at HOME, the minute bars of each
trading day from FIRST to LAST (YYYY-MM-DD), made from the day's daily bar as the minute
run's end-to-end check makes them, so that the training's minute backtest runs the minute
loop over the whole universe.

usage: training_minutes.py HOME FIRST LAST
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))

from backtest_e2e import Store, day_text  # noqa: E402
from minute_e2e import write_minute_tables  # noqa: E402


def main():
    home, first, last = sys.argv[1:4]
    store = Store(home)
    days = [day for day in store.calendar if first <= day_text(day) <= last]
    if not days:
        print("training_minutes.py: no trading day of the store from %s to %s" % (first, last), file=sys.stderr)
        return 1
    write_minute_tables(store, home, days)
    return 0


if __name__ == "__main__":
    sys.exit(main())
