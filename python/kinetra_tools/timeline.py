"""Musical time, whatever keeps it: one model of beats and bars for every clock the tools use.

A *timeline* says where pips fall in seconds and where its bars start. The
constant tempo (``clock.Tempo``) is one; a song's beat map is another. Every
tool that turns seconds into pips (export, the terminal trace, video frames)
takes a ``Timeline`` and nothing more specific; live clocks (``live``) read
pips at moments of the monotonic clock and count bars with the same ``Bars``.

Rules every timeline keeps:

- ``pip_at(t)`` is the pip sounding at ``t`` seconds: the last pip that has
  started by then (a time exactly on a pip boundary gives the new pip);
- ``seconds_at(p)`` is the time at which pip ``p`` starts, and
  ``pip_at(seconds_at(p)) == p`` for every pip the timeline covers;
- both are monotonic: later times never give earlier pips;
- pip 0 starts bar 1, and bars are whole beats (``PIPS_PER_BEAT`` pips each):
  ``bar_beat(pip)`` counts bars from 1 at pip 0 (bar 0 and below before it,
  for a pickup) and beats within the bar from 1.

Frames of a video or a light show are mapped by ``frames.Frames``.
"""

from __future__ import annotations

import bisect
from abc import ABC, abstractmethod
from collections.abc import Callable, Sequence
from fractions import Fraction
from typing import Final, NamedTuple

import kinetra

from .numbers import Number

PIPS_PER_BEAT: Final[int] = kinetra.PIPS_PER_BEAT
# The pips the module takes: a signed 32-bit count.
PIP_MIN: Final = -(2**31)
PIP_MAX: Final = 2**31 - 1
# Beats in a bar when nothing says otherwise, and the most a bar may have.
DEFAULT_METER: Final = 4
MAX_METER: Final = 16

__all__ = ["DEFAULT_METER", "MAX_METER", "PIPS_PER_BEAT", "PIP_MAX", "PIP_MIN", "BarBeat", "Barred", "Bars",
           "LiveBars", "Timeline", "check_meter"]


def check_meter(value: object, what: str = "meter") -> int:
    """A meter (beats in a bar) of 1 to ``MAX_METER``; ValueError otherwise."""
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= MAX_METER:
        raise ValueError(f"{what} must be a whole number of beats from 1 to {MAX_METER}, not {value!r}")
    return value


class BarBeat(NamedTuple):
    """Where a pip lies in the bars: both counted from 1."""

    bar: int  # 1 at pip 0; 0 and below before it
    beat: int  # 1 on the bar's first beat

    def __str__(self) -> str:
        return f"{self.bar}.{self.beat}"


def _bar_index(starts: Sequence[int], meter: int, beat: int) -> int:
    """Bar of ``beat``, counted from 0 at pip 0, in bars that start on ``starts`` and run on at ``meter``."""
    if beat < 0:
        return beat // meter
    last = len(starts) - 1
    if beat >= starts[last]:
        return last + (beat - starts[last]) // meter
    return bisect.bisect_right(starts, beat) - 1


def _start_beat(starts: Sequence[int], meter: int, index: int) -> int:
    """The beat on which bar ``index`` (from 0 at pip 0) starts, in the same bars."""
    if index < 0:
        return index * meter
    last = len(starts) - 1
    if index > last:
        return starts[last] + (index - last) * meter
    return starts[index]


class Bars:
    """Where bars start, in beats from pip 0: known bar starts, then a meter on either side.

    ``starts`` are the beats (counted from 0 at pip 0) on which known bars
    start, ascending, the first of them 0; before the first and after the
    last, bars of ``meter`` beats run on. ``Bars.regular(m)`` is a bar of
    ``m`` beats from pip 0 on, both ways.
    """

    # (starts, meter) as one value: ``LiveBars`` replaces it whole.
    __slots__ = ("_layout",)

    def __init__(self, starts: Sequence[int] = (0,), meter: int = DEFAULT_METER) -> None:
        if isinstance(meter, bool) or not isinstance(meter, int) or meter < 1:
            raise ValueError(f"meter must be a whole number of beats, at least 1, not {meter!r}")
        known = tuple(starts)
        if not known or known[0] != 0 or any(b <= a for a, b in zip(known, known[1:])):
            raise ValueError("bar starts must ascend from beat 0")
        self._layout: tuple[tuple[int, ...], int] = (known, meter)

    @staticmethod
    def regular(meter: int = DEFAULT_METER) -> Bars:
        """Bars of ``meter`` beats from pip 0 on, both ways."""
        return Bars((0,), meter)

    @property
    def meter(self) -> int:
        """Beats in each bar after the last known start (and before pip 0)."""
        return self._layout[1]

    def bar_beat(self, pip: int) -> BarBeat:
        """The bar (from 1 at pip 0) and the beat in it (from 1) of ``pip``."""
        starts, meter = self._layout
        beat = pip // PIPS_PER_BEAT
        index = _bar_index(starts, meter, beat)
        return BarBeat(index + 1, beat - _start_beat(starts, meter, index) + 1)

    def bar_start(self, bar: int) -> int:
        """The pip on which bar ``bar`` (counted from 1 at pip 0) starts."""
        starts, meter = self._layout
        return _start_beat(starts, meter, bar - 1) * PIPS_PER_BEAT

    def beats_per_bar_at(self, pip: int) -> int:
        """The number of beats in the bar that holds ``pip``."""
        starts, meter = self._layout
        index = _bar_index(starts, meter, pip // PIPS_PER_BEAT)
        return _start_beat(starts, meter, index + 1) - _start_beat(starts, meter, index)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Bars):
            return NotImplemented
        return self._layout == other._layout

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        starts, meter = self._layout
        if len(starts) == 1:
            return f"Bars.regular({meter})"
        return f"Bars({len(starts)} known bars, then {meter} beats a bar)"


class LiveBars(Bars):
    """The bars of a live clock that learns them as it goes: always the bars last
    given to ``change_to`` (at first ``bars``, or a regular meter).

    Outputs that count bars keep this one object while its bars change under
    it. A change is one assignment, so a reader in another thread sees the bars
    before it or after it, never a mix of the two.
    """

    __slots__ = ()

    def __init__(self, bars: Bars | None = None) -> None:
        super().__init__()
        if bars is not None:
            self.change_to(bars)

    def change_to(self, bars: Bars) -> None:
        """From now on, the bars of ``bars``."""
        self._layout = bars._layout

    def __repr__(self) -> str:
        return f"LiveBars({Bars.__repr__(self)})"


class Barred:
    """Something that counts bars with a ``Bars``: timelines and live clocks."""

    bars: Bars

    def bar_beat(self, pip: int) -> BarBeat:
        """The bar (from 1 at pip 0; 0 and below for a pickup) and beat in it (from 1) of ``pip``."""
        return self.bars.bar_beat(pip)

    def bar_start(self, bar: int) -> int:
        """The pip on which bar ``bar`` starts (bar 1 starts at pip 0)."""
        return self.bars.bar_start(bar)

    def beats_per_bar_at(self, pip: int) -> int:
        """The number of beats in the bar that holds ``pip``."""
        return self.bars.beats_per_bar_at(pip)


class Timeline(Barred, ABC):
    """Seconds to pips and back, and the bars of those pips."""

    @abstractmethod
    def pip_at(self, seconds: Number) -> int:
        """The pip sounding at ``seconds``: the last one started by then."""

    @abstractmethod
    def seconds_at(self, pip: int) -> Fraction:
        """The exact time, in seconds, at which ``pip`` starts."""

    @property
    @abstractmethod
    def bpm(self) -> float | Fraction:
        """The tempo a listener would name, in beats a minute."""

    def span(self) -> tuple[Fraction, Fraction] | None:
        """The first and last time the timeline covers; None when it runs on without end."""
        return None

    def frame_pips(self, fps: Fraction) -> Callable[[int], int]:
        """frame -> the pip sounding when frame n (shown at n / fps seconds) is on screen.

        A timeline may override this with an exact form that is quicker per frame.
        """
        pip_at = self.pip_at

        def pip(frame: int) -> int:
            return pip_at(Fraction(frame) / fps)

        return pip
