"""The live decoder: forward filtering of the bar-pointer model, frame by frame.

The states are those of the bar-pointer model (``barpointer``) laid out per
frame: (meter, tempo, frames since the bar started). Each frame the state moves
one frame on, a bar that ends starts the next one, and at every beat of a bar
the tempo may move as the model allows, weighed by its tempo prior. A frame's
activations weigh the states on a beat by the model's observation (states
between beats are not weighed). The filter keeps the probability of every state
given the frames so far (no look back), with a little of it spread evenly each
frame so that a new song, a jump of phase or a tempo step larger than the
model's moves is found again within a few beats.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np

from .barpointer import BarPointer
from .settings import DEFAULT_SETTINGS, FollowSettings


class State(NamedTuple):
    """The likeliest state at one frame."""

    meter: int
    period: int       # frames a beat at its tempo
    beat: int         # beats since the bar started (0 = the downbeat's)
    into: int         # frames since that beat
    sure: float       # share of the probability at about that phase of the beat


class Filter:
    """Forward filtering of the bar-pointer ``model`` over activations given frame by frame.

    ``step`` gives, per frame, the likeliest state and how sure the filter is of the
    beat's phase: the share of the probability within ``settings.near`` of a beat of
    it; ``bar_belief`` the probability of each place in the bar of the beat nearest
    now, from all states together (the likeliest single state may jump between two
    readings of the bar that are nearly as likely).
    """

    def __init__(self, model: BarPointer, settings: FollowSettings = DEFAULT_SETTINGS.follow) -> None:
        self.model = model
        self.settings = settings
        self.fps = model.fps
        periods = self.periods = model.periods
        k_count = len(periods)
        self._move = model.move_matrix()

        meter_of, tempo_of, pos_of, prev = [], [], [], []
        starts: list[np.ndarray] = []   # per meter: (beats, tempos) indices of beat starts
        offset = 0
        for m in model.meters:
            first = np.empty((m, k_count), dtype=np.int64)
            for k, p in enumerate(periods):
                length = m * int(p)
                idx = offset + np.arange(length)
                prev.append(np.roll(idx, 1))          # position 0 comes from the bar's last
                meter_of.append(np.full(length, m))
                tempo_of.append(np.full(length, k))
                pos_of.append(np.arange(length))
                first[:, k] = offset + np.arange(m) * int(p)
                offset += length
            starts.append(first)
        self._prev = np.concatenate(prev)
        self._meter = np.concatenate(meter_of)
        self._tempo = np.concatenate(tempo_of)
        self._pos = np.concatenate(pos_of)
        self._starts = starts
        # Per meter: the states on a bar's first beat, and on its other beats.
        self._firsts = [s[0] for s in starts]
        self._others = [s[1:].ravel() for s in starts]
        # Every meter and tempo starts (and is spread to) alike, whatever its number of states.
        length = self._meter * periods[self._tempo]
        weight = np.array([np.exp(model.meter_log[m]) for m in model.meters])
        self._even = (np.exp(np.array([model.meter_log[int(m)] for m in self._meter]))
                      / weight.sum() / k_count / length)
        self._alpha = self._even.copy()
        self._marked = self._alpha
        period_of = periods[self._tempo]
        self._phase = (self._pos % period_of) / period_of   # share of its beat gone
        # Each state's nearest beat (the one it is in, or the next if that is closer), as
        # one number per meter and place in the bar.
        self._group_meter: list[int] = []
        self._group_beat: list[int] = []
        group = np.empty(len(self._alpha), dtype=np.int64)
        for m in model.meters:
            mine = self._meter == m
            nearest = np.floor(self._pos[mine] / period_of[mine] + 0.5).astype(np.int64) % m
            group[mine] = len(self._group_meter) + nearest
            self._group_meter += [m] * m
            self._group_beat += list(range(m))
        self._group = group

    def step(self, beat: float, down: float, heard: bool = True) -> State:
        """Moves on one frame whose activations are ``beat`` and ``down``; the likeliest state.

        A frame not ``heard`` (the music has paused) weighs no state: silence says
        nothing of the beat, and counted against every state at a beat it would
        favour the slowest tempos, which pass fewest beats. Nor does the tempo move in
        it: the beat runs on as it was last heard."""
        alpha = self._moved(self._alpha, heard)
        if heard:
            for m, firsts, others in zip(self.model.meters, self._firsts, self._others):
                other, first = self.model.observation(beat, down, m)
                alpha[others] *= np.exp(other)
                alpha[firsts] *= np.exp(first)
        return self._settle(alpha)

    def mark(self) -> None:
        """Keeps the probabilities as they are now, for ``unhear``."""
        self._marked = self._alpha.copy()

    def unhear(self, frames: int) -> State:
        """Goes back to the last ``mark``, ``frames`` frames ago, and moves on from there
        without weighing them: they turned out to be the start of a pause."""
        alpha = self._marked
        for _ in range(frames - 1):
            alpha = self._spread(self._moved(alpha, False))
        return self._settle(self._moved(alpha, False))

    def _moved(self, alpha: np.ndarray, tempo: bool = True) -> np.ndarray:
        """The probabilities ``alpha`` moved on one frame (a new array); at a beat the
        tempo moves as the model allows if ``tempo``, else it stays."""
        alpha = alpha[self._prev]
        if tempo:
            for first in self._starts:
                arriving = alpha[first]                      # (beats, tempos)
                alpha[first] = arriving @ self._move
        return alpha

    def _spread(self, alpha: np.ndarray) -> np.ndarray:
        """``alpha`` normalised, with a share of it spread evenly (in place)."""
        spread = self.settings.spread
        alpha *= (1 - spread) / alpha.sum()
        alpha += spread * self._even
        return alpha

    def _settle(self, alpha: np.ndarray) -> State:
        """Takes ``alpha`` (weighed) as the probabilities now; the likeliest state."""
        self._alpha = alpha = self._spread(alpha)
        top = int(np.argmax(alpha))
        meter = int(self._meter[top])
        period = int(self.periods[self._tempo[top]])
        beat_in_bar, into = divmod(int(self._pos[top]), period)
        # How much of the probability agrees with it on the phase of the beat.
        diff = np.abs(self._phase - self._phase[top])
        agree = np.minimum(diff, 1 - diff) <= self.settings.near
        return State(meter, period, beat_in_bar, into, float(alpha[agree].sum()))

    def nearest_beat(self) -> tuple[int, int, float]:
        """(meter, place in the bar from 0, probability) of the likeliest place in the bar
        of the beat nearest now."""
        belief = self.bar_belief()
        top = max(belief, key=belief.__getitem__)
        return top[0], top[1], belief[top]

    def bar_belief(self) -> dict[tuple[int, int], float]:
        """The probability of each (meter, place in the bar from 0) of the beat nearest now."""
        mass: np.ndarray = np.bincount(self._group, weights=self._alpha,
                                       minlength=len(self._group_meter)).astype(np.float64)
        mass /= mass.sum()
        return {(m, b): float(p) for m, b, p in zip(self._group_meter, self._group_beat, mass)}
