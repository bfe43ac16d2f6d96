"""A recording's own clock: its beats and bars, as a ``Timeline``.

A ``BeatMap`` holds the times of a song's beats (seconds, ascending), which of
them start a bar (the downbeats) and the meter (``beats_per_bar``). It maps
seconds to pips and back through the beats themselves:

- pip 0 is the first downbeat, and pip 64·k is beat k counted from there
  (beats before the first downbeat get negative pips), so a pattern of whole
  bars starts every bar on its own pip 0 as long as the bars are regular;
- between two neighbouring beats, pips are spread evenly;
- before the first beat and after the last one, pips run on at the local
  tempo: that of the nearest pair of beats.

Beat times are taken at the decimal value they are written with, like every
other number of the tools (``numbers.exact``): 0.1 means 1/10. All mapping is
done in exact rational arithmetic, so ``pip_at(seconds_at(p)) == p`` for
every pip, and the beat times themselves map to multiples of 64 exactly.

Bars follow the map's own downbeats, so a bar of three beats among bars of
four counts exactly everywhere (``bar_beat``, ``bar_start``); before the first
downbeat and after the last, bars of ``beats_per_bar`` beats run on.

A map the analysis made also carries its ``Confidence``: how sure it is of
the level (which tempo octave is the beat), the phase (the beat rather than the
offbeat) and the bars (where they start, their meter), for the whole map and
for each ``Stretch`` where another reading came close.

Files (JSON, beat-annotation text) are read and written by ``beatmap_io``,
which builds on this module (this one knows nothing of files).
"""

from __future__ import annotations

import bisect
import math
import numbers
import statistics
from collections.abc import Iterable, Mapping
from dataclasses import dataclass, field
from fractions import Fraction

from .numbers import Number, exact, floor, integer
from .timeline import DEFAULT_METER, MAX_METER, PIPS_PER_BEAT, Bars, Timeline, check_meter

__all__ = ["BeatMap", "Confidence", "Stretch", "KINDS", "MAX_METER"]

# What a map may be unsure of: the tempo octave, the beat against the offbeat, the bars.
KINDS = ("level", "phase", "bars")
# What an alternative reading is chosen by: the analysis' parameters of the same names.
CHOICES = ("bpm_near", "first_downbeat", "meter")


def share_value(value: object, what: str) -> float:
    """A confidence: a number from 0 to 1."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 <= float(value) <= 1:
        raise ValueError(f"{what} must be a number from 0 to 1, not {value!r}")
    return float(value)


@dataclass(frozen=True)
class Stretch:
    """From ``start`` to ``end`` (seconds) the analysis weighed another reading of ``what``
    (one of ``KINDS``), and was ``confidence`` (0..1) sure of its own. ``alternative`` is that
    reading, as the parameters that choose it: ``bpm_near`` (its tempo), ``first_downbeat``
    (a bar's first beat, seconds) and, for bars of another meter, ``meter``."""

    start: float
    end: float
    what: str
    confidence: float
    alternative: Mapping[str, float | int] = field(default_factory=dict)

    def __post_init__(self) -> None:
        start = float(seconds_value(self.start, "a stretch's start"))
        end = float(seconds_value(self.end, "a stretch's end"))
        if not 0 <= start <= end:
            raise ValueError(f"a stretch runs from 0 s on, its start not after its end: {start!r} to {end!r}")
        if self.what not in KINDS:
            raise ValueError(f"a stretch's \"what\" is one of {', '.join(KINDS)}, not {self.what!r}")
        if not isinstance(self.alternative, Mapping):
            raise ValueError(f"a stretch's alternative is an object, not {self.alternative!r}")
        alternative: dict[str, float | int] = {}
        for key, value in self.alternative.items():
            if key not in CHOICES:
                raise ValueError(f"an alternative is chosen by {', '.join(CHOICES)}, not {key!r}")
            if key == "meter":
                alternative[key] = check_meter(value, "an alternative's meter")
            else:
                number = float(seconds_value(value, f"an alternative's {key}"))
                if number < 0:
                    raise ValueError(f"an alternative's {key} must not be negative: {value!r}")
                alternative[key] = number
        object.__setattr__(self, "start", start)
        object.__setattr__(self, "end", end)
        object.__setattr__(self, "confidence", share_value(self.confidence, "a stretch's confidence"))
        object.__setattr__(self, "alternative", alternative)

    def __hash__(self) -> int:
        return hash((self.start, self.end, self.what, self.confidence, tuple(sorted(self.alternative.items()))))


@dataclass(frozen=True)
class Confidence:
    """How sure a map is (each 0..1) of its ``level``, ``phase`` and ``bars`` over the whole
    recording, and the ``stretches`` where another reading came close (a doubt over the
    whole map is one stretch from its first beat to its last)."""

    level: float = 1.0
    phase: float = 1.0
    bars: float = 1.0
    stretches: tuple[Stretch, ...] = ()

    def __post_init__(self) -> None:
        for kind in KINDS:
            object.__setattr__(self, kind, share_value(getattr(self, kind), f"the {kind} confidence"))
        stretches = tuple(self.stretches)
        if not all(isinstance(s, Stretch) for s in stretches):
            raise ValueError("a confidence's stretches are Stretch objects")
        object.__setattr__(self, "stretches", stretches)

    @property
    def overall(self) -> float:
        """The confidence of the whole map: that of the least sure of its kinds."""
        return min(self.level, self.phase, self.bars)

    def doubts(self, sure: float) -> list[Stretch]:
        """Per kind whose whole-map confidence is under ``sure``, its longest stretch
        (the reading it doubts against), least sure kind first."""
        out = []
        for kind in sorted(KINDS, key=lambda k: getattr(self, k)):
            if getattr(self, kind) < sure:
                mine = [s for s in self.stretches if s.what == kind]
                if mine:
                    out.append(max(mine, key=lambda s: s.end - s.start))
        return out


def seconds_value(value: object, what: str) -> Fraction:
    """A time in seconds as given in a map (a number or its text), exactly."""
    if isinstance(value, float) and math.isnan(value):
        raise ValueError(f"{what} is not a number (NaN)")
    if not isinstance(value, (int, float, Fraction, str)) or isinstance(value, bool):
        raise ValueError(f"{what} must be a number of seconds, not {value!r}")
    return exact(value, what)


class BeatMap(Timeline):
    """The beats and bars of a recording: seconds to pips and back, exactly.

    ``beats``: the beat times in seconds, strictly ascending, at least two.
    ``downbeats``: the beats that start a bar (each one of ``beats``); by
    default every ``beats_per_bar``-th beat from the first. ``duration``: the
    length of the recording in seconds, when known. ``confidence``: how sure
    the analysis that made the map was of it (a ``Confidence``), when known.
    """

    __slots__ = ("_times", "_down", "_origin", "beats_per_bar", "duration", "confidence", "_beats_f",
                 "_down_f", "bars")

    def __init__(self, beats: Iterable[Number], downbeats: Iterable[Number] | None = None,
                 beats_per_bar: int = DEFAULT_METER, duration: Number | None = None,
                 confidence: Confidence | None = None) -> None:
        self.beats_per_bar: int = check_meter(beats_per_bar)
        if confidence is not None and not isinstance(confidence, Confidence):
            raise ValueError(f"confidence must be a Confidence, not {confidence!r}")
        self.confidence: Confidence | None = confidence
        times = [seconds_value(t, f"beat {i + 1}") for i, t in enumerate(beats)]
        if len(times) < 2:
            raise ValueError(f"a beat map needs at least two beats, got {len(times)}")
        for i in range(1, len(times)):
            if times[i] <= times[i - 1]:
                raise ValueError(f"beats must be strictly ascending: beat {i + 1} ({float(times[i])} s) "
                                 f"is not after beat {i} ({float(times[i - 1])} s)")
        if downbeats is None:
            down = list(range(0, len(times), self.beats_per_bar))
        else:
            index = {t: i for i, t in enumerate(times)}
            down = []
            for j, value in enumerate(downbeats):
                t = seconds_value(value, f"downbeat {j + 1}")
                if t not in index:
                    raise ValueError(f"downbeat {j + 1} ({float(t)} s) is not one of the beats")
                down.append(index[t])
            down = sorted(set(down))
            if not down:
                raise ValueError("a beat map needs at least one downbeat")
        self._times: list[Fraction] = times
        self._down: list[int] = down
        self._origin: int = down[0]
        self.duration: float | None = None
        if duration is not None:
            length = seconds_value(duration, "duration")
            if length < 0:
                raise ValueError(f"duration must not be negative: {duration!r}")
            self.duration = float(length)
        self._beats_f = tuple(float(t) for t in times)
        self._down_f = tuple(self._beats_f[i] for i in down)
        # Beat k (pip 64 k) is the map's beat origin + k; bars start on its downbeats.
        self.bars = Bars([i - self._origin for i in down], self.beats_per_bar)

    # ---- what it holds ------------------------------------------------------

    @property
    def beats(self) -> tuple[float, ...]:
        """Beat times in seconds, ascending."""
        return self._beats_f

    @property
    def downbeats(self) -> tuple[float, ...]:
        """The beats that start a bar, in seconds, ascending."""
        return self._down_f

    @property
    def bpm(self) -> float:
        """The tempo heard longest, in beats a minute: the median tempo of the longest
        stretch of steady tempo (the whole map, unless the tempo changes)."""
        gaps = [float(self._times[i + 1] - self._times[i]) for i in range(len(self._times) - 1)]
        return 60 / statistics.median(longest_steady(gaps))

    def bpm_at(self, seconds: Number) -> float:
        """The local tempo at ``seconds``: that of the beat interval around it (or nearest)."""
        i = self._interval(exact(seconds, "seconds"))
        return float(60 / (self._times[i + 1] - self._times[i]))

    def positions(self) -> list[int]:
        """Each beat's position in its bar, 1 for a downbeat.

        Beats before the first downbeat count back from the meter (a one-beat
        pickup in 4/4 is beat 4).
        """
        return [self.bars.bar_beat((i - self._origin) * PIPS_PER_BEAT).beat for i in range(len(self._times))]

    def span(self) -> tuple[Fraction, Fraction]:
        """The recording, from 0 to its duration when that is known; else its first to last beat."""
        if self.duration is not None:
            return Fraction(0), exact(self.duration, "duration")
        return self._times[0], self._times[-1]

    def __len__(self) -> int:
        return len(self._times)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, BeatMap):
            return NotImplemented
        return (self._times == other._times and self._down == other._down
                and self.beats_per_bar == other.beats_per_bar and self.duration == other.duration
                and self.confidence == other.confidence)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return (f"BeatMap({len(self._times)} beats, {len(self._down)} bars of {self.beats_per_bar}, "
                f"{self.bpm:.2f} BPM, {self._beats_f[0]:.3f}-{self._beats_f[-1]:.3f} s)")

    # ---- the timeline -------------------------------------------------------

    def _interval(self, t: Fraction) -> int:
        """Index i of the beat interval [t_i, t_i+1] that maps ``t`` (clamped to the ends)."""
        i = bisect.bisect_right(self._times, t) - 1
        return min(max(i, 0), len(self._times) - 2)

    def pip_at(self, seconds: Number) -> int:
        """The pip sounding at ``seconds``: the last one started by then."""
        t = exact(seconds, "seconds")
        times = self._times
        i = bisect.bisect_right(times, t) - 1
        if i >= len(times) - 1:
            i = len(times) - 1          # after the last beat: the last interval's tempo, from there
            start, gap = times[i], times[i] - times[i - 1]
        else:
            i = max(i, 0)               # before the first beat: the first interval's tempo
            start, gap = times[i], times[i + 1] - times[i]
        return (i - self._origin) * PIPS_PER_BEAT + floor((t - start) * PIPS_PER_BEAT / gap)

    def seconds_at(self, pip: int) -> Fraction:
        """The exact time at which ``pip`` starts."""
        beat, part = divmod(integer(pip, "pip"), PIPS_PER_BEAT)
        times = self._times
        i = beat + self._origin
        if i >= len(times) - 1:
            last = len(times) - 1
            return times[last] + (times[last] - times[last - 1]) * Fraction(pip - (last - self._origin)
                                                                            * PIPS_PER_BEAT, PIPS_PER_BEAT)
        if i < 0:
            return times[0] + (times[1] - times[0]) * Fraction(pip + self._origin * PIPS_PER_BEAT,
                                                               PIPS_PER_BEAT)
        return times[i] + (times[i + 1] - times[i]) * Fraction(part, PIPS_PER_BEAT)


# A beat interval further than this (as a ratio) from the median of the last
# STEADY_RECENT of its stretch starts a new stretch, so a gradual drift stays one
# stretch and a step does not; a single odd interval (a missed or doubled beat) does
# not either, since the intervals are first smoothed over STEADY_SMOOTHING beats.
STEADY_TOLERANCE = 0.1
STEADY_RECENT = 8
STEADY_SMOOTHING = 5


def longest_steady(gaps: list[float]) -> list[float]:
    """The beat intervals of the longest stretch (in seconds) of steady tempo."""
    half = STEADY_SMOOTHING // 2
    smooth = [statistics.median(gaps[max(0, i - half):i + half + 1]) for i in range(len(gaps))]
    best: tuple[float, int, int] = (0.0, 0, 0)
    first = 0
    for i in range(1, len(gaps) + 1):
        if i < len(gaps):
            typical = statistics.median(smooth[max(first, i - STEADY_RECENT):i])
            if abs(math.log(smooth[i] / typical)) <= math.log1p(STEADY_TOLERANCE):
                continue
        length = sum(gaps[first:i])
        if length > best[0]:
            best = (length, first, i)
        first = i
    return gaps[best[1]:best[2]]
