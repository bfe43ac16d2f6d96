"""The listening clock: the beat the worker heard, read as the pip sounding at a moment.

A reading carries the pip on from the frame last followed to the moment
asked (at most ``ahead_seconds``), so the pip read is the pip sounding then:
the input's latency and the tracker's look-ahead are made up for. Readings
never go back (when the tracker slows or moves its beat back, the pip waits
for it). While the worker runs on (no music, the input lost, listening
started afresh after a fault) they carry the pip on at the last tempo as far
as asked, and stand ``hold_after_seconds`` after the last beat, when that is
set.
"""

from __future__ import annotations

import math
import threading
import time
from collections.abc import Callable

from ...timeline import Barred
from .. import LiveReading
from .inputs import Input, open_input
from .settings import ListenSettings
from .worker import HeardBeat, ListenWorker, Tracker


class ListenClock(Barred):
    """The beat of the music on an audio input, as a live clock.

    ``source``: see the package's docstring. ``bpm`` is the tempo the pips run
    at before the first beat is followed (without it they stand still),
    ``meter`` fixes the beats a bar (else the tracker tells 3 from 4),
    ``bpm_range`` bounds the tempos it looks for. ``report`` is given a line
    when the source is lost, comes back, or overflows, or listening fails (from
    the worker thread). ValueError with one line when it cannot start.

    ``opener`` stands in for ``open_input``, ``make_tracker`` for what makes the
    beat tracker for the input, at the start and afresh after a fault
    (``analysis.online.Listener``, which ``bpm``, ``meter`` and ``bpm_range`` then
    do not reach); ``monotonic`` and ``sleep`` for
    ``time.monotonic`` and ``time.sleep`` (the inputs stamp their audio on
    ``time.monotonic``: tests pass a stand-in input with a fake pair). Without
    ``thread`` no thread runs the worker: the caller runs it, a
    ``clock.worker.step()`` at a time.
    """

    def __init__(self, source: str | None = None, *, bpm: float | None = None, meter: int | None = None,
                 bpm_range: tuple[float, float] | None = None,
                 report: Callable[[str], object] | None = None,
                 opener: Callable[[str | None], Input] | None = None,
                 make_tracker: Callable[[], Tracker] | None = None,
                 settings: ListenSettings = ListenSettings(),
                 monotonic: Callable[[], float] = time.monotonic,
                 sleep: Callable[[float], object] = time.sleep,
                 thread: bool = True) -> None:
        from ...analysis.online import Listener

        self.settings = settings
        self._monotonic = monotonic
        self._input = opener(source) if opener is not None else open_input(source, settings)
        self.source_name = self._input.name
        rate = self._input.rate
        try:
            if make_tracker is None:
                def make_tracker() -> Tracker:
                    # The listener brings the input to the analysis rate itself.
                    return Listener(rate, meter, bpm_range, bpm)

            self.worker = ListenWorker(self._input, make_tracker, report if report is not None else _quiet,
                                       settings=settings, monotonic=monotonic, sleep=sleep)
            self.bars = self.worker.bars
            self._lock = threading.Lock()
            self._shown = -math.inf  # the furthest pip read so far
            self._input.start(self.worker.deliver)
        except BaseException:
            self._input.close()
            raise
        self.worker.start(thread)

    def reading(self, at: float) -> LiveReading:
        pip, moving = self.pip_at(at)
        return LiveReading(math.floor(pip), self.worker.beat.followed.bpm, moving)

    def pip_at(self, at: float) -> tuple[float, bool]:
        """(the pip sounding at ``at``, with its fraction; whether the pips move), as
        ``reading`` gives it: never behind a pip given before."""
        heard = self.worker.beat
        followed = heard.followed
        since = at - heard.at
        moving = followed.speed > 0
        if not heard.running_on:
            since = min(since, self.settings.ahead_seconds)
        elif moving and self._held(heard, at):
            since, moving = self.settings.hold_after_seconds or 0.0, False
        pip = followed.pip_after(since) if followed.speed > 0 else followed.pip
        with self._lock:
            if pip < self._shown:
                pip = self._shown  # never back
            self._shown = pip
        return pip, moving

    def _held(self, heard: HeardBeat, at: float) -> bool:
        """Whether pips running on from ``heard`` stand by ``at`` (``hold_after_seconds``)."""
        hold = self.settings.hold_after_seconds
        return hold is not None and at - heard.at >= hold

    @property
    def bpm(self) -> float:
        return self.worker.beat.followed.bpm

    @property
    def lost(self) -> bool:
        """Whether the input is lost, or listening failed and starts afresh (the clock
        runs on meanwhile)."""
        return self.worker.lost

    @property
    def overflows(self) -> int:
        """Blocks of audio dropped because the worker fell behind: those its queue had
        no room for and those the input dropped (the periods JACK's capture ring had no
        room for, the buffers PortAudio says overflowed)."""
        return self.worker.overflows + self._input.overflows

    @property
    def following(self) -> bool:
        """Whether a beat is being followed now."""
        heard = self.worker.beat
        return heard.followed.following and not heard.running_on and not self.worker.lost

    @property
    def state(self) -> str:
        """What the clock is doing, in a few words for the terminal."""
        worker = self.worker
        reason = worker.lost_reason
        if reason is not None:
            return f"input lost: {reason}"
        heard = worker.beat
        followed = heard.followed
        if heard.running_on:
            moving = followed.speed > 0 and not self._held(heard, self._monotonic())
        elif followed.following:
            return "following"
        elif not worker.ever_followed:
            return "waiting for a beat"
        else:
            moving = followed.speed > 0
        return "running on" if moving else "holding"

    def close(self) -> None:
        try:
            # The worker first: it must not take the input it sees closing for a lost one.
            self.worker.stop()
        finally:
            self._input.close()

    def __repr__(self) -> str:
        return f"ListenClock({self.source_name!r}, {self.state})"


def _quiet(text: str) -> None:
    """The report of a clock given none: says nothing."""
