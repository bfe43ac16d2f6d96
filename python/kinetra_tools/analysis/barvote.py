"""Where the followed bars start, voted by the offline network over the last seconds of audio.

The causal network hears each beat only up to the moment it sounds, which is
enough for the beat but not for the bar. Bars repeat, so where one started a
few seconds ago tells where the next ones start: the offline network, which
hears each beat with the music after it as well, places them far better.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from functools import partial

import numpy as np

from . import network
from .barpointer import BarPointer
from .settings import DEFAULT_SETTINGS, VoteSettings


class FollowedBeat:
    """A beat the follower's filter came round to: its ``tick`` (the count of such beats),
    the ``frame`` it fell on, and (once the vote has heard it) the offline network's beat
    and downbeat activations there (``heard``)."""

    __slots__ = ("tick", "frame", "heard", "change")

    def __init__(self, tick: int, frame: int) -> None:
        self.tick, self.frame = tick, frame
        self.heard: tuple[float, float] | None = None
        # How far the sound before the beat lies from the sound after it (see VoteSettings).
        self.change: float | None = None


class BarVote:
    """Where bars start, weighed over the last beats followed.

    The features of the last ``settings.window_seconds`` are kept; ``judge`` runs the
    offline network over them, notes its word at each beat there (the latest word,
    heard with the most music after the beat, counts), and weighs, for each meter of
    ``model`` and each place of the bar's first beat among the beats, how likely the
    model finds every beat to start a bar or not.
    """

    def __init__(self, model: BarPointer, settings: VoteSettings = DEFAULT_SETTINGS.vote,
                 net: network.BeatNetwork | None = None,
                 hear: Callable[[np.ndarray], np.ndarray] | None = None) -> None:
        self.net = net if net is not None else network.offline_network()
        # The activations (frames, 2) of a window of features: the network's, unless given.
        self._hear = hear if hear is not None else partial(network.activations, net=self.net)
        self.model = model
        self.settings = settings
        self.fps = model.fps
        # The last frames' features, frame ``n`` at row ``n % len``.
        self._ring = np.zeros((max(1, int(round(settings.window_seconds * self.fps))), len(self.net["mean"])),
                              dtype=np.float32)
        self.frames = 0   # frames pushed
        self.decided: tuple[int, int] | None = None

    def push(self, features: np.ndarray) -> None:
        """Keeps the features of the frames given (the next ones, in order)."""
        size = len(self._ring)
        first = self.frames + max(len(features) - size, 0)
        self.frames += len(features)
        rows = np.arange(first, self.frames) % size
        self._ring[rows] = features[len(features) - len(rows):]

    def forget(self) -> None:
        """Drops the reading last given: the beats' ticks slipped, so it may be off."""
        self.decided = None

    def _window(self) -> np.ndarray:
        """The features kept, oldest first."""
        size = len(self._ring)
        if self.frames <= size:
            return self._ring[:self.frames]
        start = self.frames % size
        return np.concatenate((self._ring[start:], self._ring[:start]))

    def judge(self, beats: list[FollowedBeat], ahead: int = 0,
              prior: dict[tuple[int, int], float] | None = None) -> tuple[int, int] | None:
        """(meter, tick of the beats that start bars, modulo the meter) from ``beats``, whose
        frames lie ``ahead`` frames after the frames pushed; None before enough are judged.
        ``prior`` is the causal filter's probability of each reading, in the same terms.
        The reading last given (``decided``) stays unless another is clearly likelier."""
        s = self.settings
        kept = min(self.frames, len(self._ring))
        first = self.frames - kept
        lo, hi = first + s.left_seconds * self.fps, self.frames - s.right_seconds * self.fps
        judged = [b for b in beats if lo <= b.frame - ahead <= hi]
        if judged:
            window = self._window()
            act = self._hear(window)
            for b in judged:
                at = b.frame - ahead - first
                near = act[max(at - 1, 0):at + 2]
                loudest = float(near[:, 0].max())
                # Where the network hears no beat (the music stopped) it has no say on bars.
                b.heard = (loudest, float(near[:, 1].max())) if loudest >= s.heard else None
            if s.change_weight:
                self._changes(beats, window, first, ahead)
        known = [b for b in beats if b.heard is not None][-s.beats_kept:]
        if len(known) < s.min_judged:
            return None
        ticks = np.array([b.tick for b in known])
        beat = np.array([b.heard[0] for b in known if b.heard is not None])
        down = np.array([b.heard[1] for b in known if b.heard is not None])
        change = np.zeros(len(known))
        changed = np.array([b.change is not None for b in known])
        if changed.sum() >= 2:
            values = np.array([b.change for b in known if b.change is not None])
            change[changed] = s.change_weight * np.tanh(s.change_gain * (values - values.mean()))
        scores: dict[tuple[int, int], float] = {}
        for m in self.model.meters:
            share = self.model.bar_share(beat, down, m)
            yes, no = np.log(share) + change, np.log(1 - share)
            for r in range(m):
                scores[(m, r)] = float(yes[ticks % m == r].sum() + no[ticks % m != r].sum()) + self.model.meter_log[m]
        if prior is not None:
            for key in scores:
                scores[key] += s.filter_weight * math.log(max(prior.get(key, 0.0), s.belief_floor))
        best = max(scores, key=scores.__getitem__)
        if self.decided not in scores or scores[best] - scores[self.decided] >= s.bar_margin:
            self.decided = best
        return self.decided

    def _changes(self, beats: list[FollowedBeat], window: np.ndarray, first: int, ahead: int) -> None:
        """Notes each beat's ``change`` once the window holds ``change_span`` beats of
        sound either side of it: one minus the cosine of the mean band levels (each less
        its mean over the bands) before the beat and from it on."""
        if len(beats) < 2:
            return
        frames = np.array([b.frame for b in beats])
        period = float(np.median(np.diff(frames)))
        width = max(1, int(round(self.settings.change_span * period)))
        levels = window[:, :window.shape[1] // 2]
        for b in beats:
            at = b.frame - ahead - first
            if b.change is not None or at - width < 0 or at + width > len(levels):
                continue
            before = levels[at - width:at].mean(axis=0)
            after = levels[at:at + width].mean(axis=0)
            before -= before.mean()
            after -= after.mean()
            norms = math.sqrt(float(before @ before) * float(after @ after))
            b.change = 1.0 - float(before @ after) / norms if norms > 0 else 0.0
