import os
import sys

import pytest
from hypothesis import HealthCheck, settings

# Tests import their shared helpers (reference evaluations, table checks) as
# plain modules from this directory.
sys.path.insert(0, os.path.dirname(__file__))

# Property-based tests: no example database (nothing is written into the
# checkout), no per-example deadline (sanitizer builds are slow), and a fixed
# budget. The everyday run draws the same few examples every time; the fuzz
# run (scripts/dev fuzz, --hypothesis-profile=fuzz) draws many fresh ones and
# prints a reproduction blob for any failure.
_common = dict(
    database=None,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                           HealthCheck.large_base_example],
)
settings.register_profile("kinetra", max_examples=40, derandomize=True, **_common)
settings.register_profile("fuzz", max_examples=1500, print_blob=True, **_common)
settings.load_profile("kinetra")


# The tiers. `scripts/dev test` runs what is neither slow nor realtime;
# `scripts/dev test --all` runs everything; `scripts/dev test --sanitize` and
# `scripts/dev leaks` run the native tests (ctest, and these) on their builds;
# `scripts/dev fuzz` runs the fuzz tests at their full budget.
MARKERS = {
    "native": "reaches native code through the kinetra extension (or the Link bridge): "
              "run again on the sanitizer build and under the debug interpreter",
    "fuzz": "property-based test of an entry point (scripts/dev fuzz runs it at its full budget)",
    "slow": "correct but long: left out of the everyday run, run by scripts/dev test --all",
    "realtime": "must keep real time (a JACK server, Link sessions, a device's rate): run once, "
                "by scripts/dev test --all, never on the sanitizer build",
}


def pytest_configure(config):
    for name, meaning in MARKERS.items():
        config.addinivalue_line("markers", f"{name}: {meaning}")


class FakeTime:
    """A monotonic clock for code that takes ``monotonic`` and ``sleep``: it moves
    only when slept on or advanced, so what happens at each moment is exact."""

    def __init__(self, now=1000.0):
        self.now = now

    def monotonic(self):
        return self.now

    def sleep(self, seconds):
        assert seconds >= 0
        self.now += seconds

    advance = sleep


@pytest.fixture
def fake_time():
    """A ``FakeTime`` at 1000 s: its ``monotonic`` and ``sleep`` stand in for time's."""
    return FakeTime()
