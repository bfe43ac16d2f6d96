"""The follower: a beat count that moves on with the forward filter's likeliest state.

Its pips only move on, 64 a beat of the filter's beats; bars start where the
filter or, once it has had its say, the bar vote (``barvote``) puts them.
"""

from __future__ import annotations

import dataclasses
from collections import deque

from ..timeline import Bars
from . import network
from .barpointer import BarPointer, meter_prior
from .barvote import FollowedBeat
from .forward import Filter, State
from .settings import DEFAULT_SETTINGS, AnalysisSettings


class Follower:
    """A beat count that follows the filter's likeliest state: pips that only move on.

    While it follows, the pip is 64 a beat of the filter's beats, counted on from
    where it was. Bars start where the filter puts them when it takes up the beat
    (and at every beat it is sure starts one), until a vote (``place_bars``, from
    a ``BarVote`` over the beats kept in ``beats``) places them. When
    the filter grows unsure it goes on at the last tempo (or at ``seed_bpm`` before
    the first beat was followed), and when the music stops it holds still. A pip
    never goes back: if the filter's beat moves behind it, it waits for it.
    """

    def __init__(self, fps: float, meter: int | None = None,
                 bpm_range: tuple[float, float] | None = None, seed_bpm: float | None = None,
                 net: network.BeatNetwork | None = None,
                 settings: AnalysisSettings = DEFAULT_SETTINGS) -> None:
        net = net if net is not None else network.live_network()
        self.settings = s = settings.follow
        self.model = BarPointer(fps, meter_prior(meter, float(net.meta["three_share"])), bpm_range,
                                net["prior_bpm"], net["prior_log"],
                                dataclasses.replace(settings.model, tempo_reach=s.tempo_reach))
        self.filter = Filter(self.model, s)
        self.fps = fps
        self.pip = 0.0                 # at the frame last stepped
        self.rate = 0.0                # pips a frame from there on
        self.bpm = float(seed_bpm) if seed_bpm else 120.0
        self.following = False
        self.meter = meter or 4
        self.bar_starts = [0]          # beats on which bars started, with ``meter`` on from the last
        self._seed = bool(seed_bpm)
        self._count = 0                # the whole beats of the filter's beat counted so far
        self._into = 0.0               # and the share of the current one gone
        self._quiet = max(1, int(round(s.quiet_seconds * fps)))
        self._hush = max(1, int(round(s.hush_seconds * fps)))
        self._frames = 0
        self._heard = -self._quiet     # the last frame with a beat activation of at least ``quiet``
        # The filter's last beats, numbered by ticks that run on whether followed or not;
        # the beat counted is the tick plus ``_offset``.
        self.beats: deque[FollowedBeat] = deque(maxlen=s.ticks_kept)
        self._tick = 0
        self._tick_into = 0.0
        self.slips = 0                # times the beats kept were forgotten
        self._offset = 0
        self._voted = False           # bars placed by a vote since the beat was taken up
        self._reading: tuple[int, int, int] | None = None   # the last vote's, and the slips then
        self._marked = (0.0, 0.0)     # pip and rate at the last frame heard
        self._bars: Bars | None = None
        self._bars_key = (0, 0)

    def step(self, beat: float, down: float, silent: bool = False) -> State:
        """Moves on one frame whose activations are ``beat`` and ``down``; a ``silent``
        frame (no sound at all) weighs no state, whatever the network makes of it."""
        if beat >= self.settings.quiet and not silent:
            self._heard = self._frames
        quiet = self._frames - self._heard
        if silent and quiet < self._hush:
            state = self.filter.step(beat, down, heard=False)
        elif quiet < self._hush:
            state = self.filter.step(beat, down)
            if quiet == 0:
                self.filter.mark()
                self._marked = (self.pip, self.rate)
        elif quiet == self._hush:
            # A pause: the frames since the last beat heard are taken back unweighed.
            state = self.filter.unhear(quiet)
        else:
            state = self.filter.step(beat, down, heard=False)
        self._frames += 1
        self._tick_on(state)
        music = quiet < self._quiet
        sure = state.sure >= (self.settings.lose if self.following else self.settings.lock)
        was = self.following
        # In a pause the filter weighs nothing, so its likeliest state is no news: the
        # pips run on at the last tempo until the music comes back or is over.
        self.following = music and sure and quiet < self._hush
        if self.following:
            into = state.into / state.period
            if was:
                # A beat is counted when the phase comes round (whichever bar the likeliest
                # state reads), and taken back if it goes back round.
                if into < self._into - 0.5:
                    self._count += 1
                    self._on_beat(self._count)
                elif into > self._into + 0.5:
                    self._count -= 1
            else:
                # Take up the beat nearest the pip reached.
                self._count = round(self.pip / 64 - into)
                self._offset = self._count - self._tick
                reading = self._reading
                if reading is not None and reading[2] == self.slips:
                    # Back after a pause whose beats kept their ticks: the bars voted stand.
                    self.place_bars(reading[0], reading[1])
                else:
                    self._voted = False
                    self._on_beat(self._count + (into > 0.5), placing=True)
            self._into = into
            self.pip = max(self.pip, 64.0 * (self._count + into))
            self.bpm = 60.0 * self.fps / state.period
            self.rate = 64.0 / state.period
        else:
            if was and quiet == self._hush:
                # A pause: the pips run on as they went at the last beat heard (the
                # frames since weighed its silence against the beat).
                pip, rate = self._marked
                self.rate = rate
                self.pip = max(self.pip, pip + rate * (self._hush - 1))
            if music and (self._seed or self.rate):
                self.rate = self.rate or 64.0 * self.bpm / 60.0 / self.fps
            else:
                self.rate = 0.0
            self.pip += self.rate
        return state

    def _tick_on(self, state: State) -> None:
        """Counts the filter's beats whether followed or not (a tick each time its
        likeliest phase comes round), keeping them for the bars to be judged. The
        ticks run on through a pause, so that what was heard of the bars before it
        still counts after it. The beats kept are forgotten when the phase jumps (a
        tick comes more than ``slip`` of a beat early or late, or goes back): the
        count may have slipped with it."""
        into = state.into / state.period
        beats = self.beats
        if into < self._tick_into - 0.5:
            self._tick += 1
            frame = self._frames - 1 - state.into
            if beats and abs(frame - beats[-1].frame - state.period) > self.settings.slip * state.period:
                beats.clear()
                self.slips += 1
            beats.append(FollowedBeat(self._tick, frame))
        elif into > self._tick_into + 0.5:
            self._tick -= 1
            beats.clear()
            self.slips += 1
        self._tick_into = into

    @property
    def bars(self) -> Bars:
        """The bars followed so far, and the meter on from the last (the same object
        until they change)."""
        key = (len(self.bar_starts), self.meter)
        if self._bars is None or key != self._bars_key:
            self._bars, self._bars_key = Bars(self.bar_starts, self.meter), key
        return self._bars

    def _on_beat(self, beat: int, placing: bool = False) -> None:
        """At beat ``beat`` (counted), places the bars where the filter is sure of them:
        a bar starts here if it says so (when ``placing``, the next bar starts where it
        says, whatever the bars counted before, which a hold may have put out of step)."""
        meter, place, share = self.filter.nearest_beat()
        if placing:
            self._bar(beat + (-place) % meter, meter)
        elif place == 0 and share >= self.settings.bar_sure and not self._voted:
            self._bar(beat, meter)

    def belief(self) -> dict[tuple[int, int], float]:
        """The filter's probability of each (meter, tick of the beats that start bars, modulo
        the meter)."""
        nearest = self._tick + (self._tick_into > 0.5)
        return {(m, (nearest - place) % m): p for (m, place), p in self.filter.bar_belief().items()}

    def place_bars(self, meter: int, first: int) -> None:
        """Bars of ``meter`` beats from the next beat on, started by the beats whose
        tick (see ``beats``) is ``first`` modulo ``meter`` (as a vote judged them)."""
        coming = self._count + 1
        self._bar(coming + (first - (coming - self._offset)) % meter, meter)
        self._voted = True
        self._reading = (meter, first, self.slips)

    def bar_beat_first(self, beat: int) -> bool:
        """Whether beat ``beat`` (counted from 0 at pip 0) starts a bar."""
        starts = self.bar_starts
        last = starts[-1]
        if beat >= last:
            return (beat - last) % self.meter == 0
        return beat in starts

    def _bar(self, start: int, meter: int) -> None:
        """Records a bar starting on beat ``start`` (after the last one recorded), and
        ``meter`` beats a bar from there on."""
        last = self.bar_starts[-1]
        if start <= last or (meter == self.meter and (start - last) % meter == 0):
            return
        self.bar_starts.extend(range(last + self.meter, start, self.meter))
        self.bar_starts.append(start)
        self.meter = meter
