"""Beats and bars followed as the music arrives: ``Listener`` for audio fed block by block.

The audio is brought to the analysis rate (``resample``), cut into the offline
analysis' frames (``spectrum``), run through the causal network (``network``),
and followed (``follower``: the forward filter of ``forward`` over the bar-pointer
model, its bars placed by the vote of ``barvote``). ``follow`` runs a recording
through a listener as it would be heard live.
"""

from __future__ import annotations

import math
from collections import deque
from collections.abc import Callable
from typing import NamedTuple

import numpy as np

from ..beatmap import BeatMap
from ..timeline import Bars
from . import network
from .audio import RATE
from .barvote import BarVote
from .follower import Follower
from .forward import State
from .resample import Resampler
from .settings import DEFAULT_SETTINGS, AnalysisSettings
from .spectrum import COMPRESSION, Spectrum, features_of


class Followed(NamedTuple):
    """Where the beat was at the frame last followed, and how it runs on from there."""

    pip: float          # the pip at that frame
    speed: float        # pips a second from there on (0 while the pips hold)
    seconds: float      # that frame's moment: seconds from the first sample fed
    bpm: float
    following: bool     # whether a beat is followed (else the pips run on or hold)

    def pip_after(self, seconds: float) -> float:
        """The pip ``seconds`` after that frame, run on at ``speed``."""
        return self.pip + self.speed * seconds


class Listener:
    """Follows the beat of mono audio at ``rate`` fed in blocks of any length.

    The audio is brought to the analysis rate (``resample``), cut into the offline analysis'
    frames, run through the causal network (which hears ``lookahead`` frames
    ahead) and followed (``Follower``). The follower's pip is that of the frame
    last followed, ``followed_at`` seconds into the audio fed; ``latency`` is how
    far that frame lies behind the end of the audio fed.
    """

    def __init__(self, rate: float, meter: int | None = None,
                 bpm_range: tuple[float, float] | None = None, seed_bpm: float | None = None,
                 settings: AnalysisSettings = DEFAULT_SETTINGS) -> None:
        if not rate > 0:
            raise ValueError(f"sample rate must be positive, not {rate!r}")
        self.rate = float(rate)
        self._resampler = Resampler(self.rate, RATE)
        self._spectrum = Spectrum(RATE)
        net = network.live_network()
        self._net = network.ForwardPass(net)
        self.follower = Follower(self._spectrum.fps, meter, bpm_range, seed_bpm, net, settings)
        self._vote = BarVote(self.follower.model, settings.vote)
        self._judge_every = max(1, int(round(settings.vote.judge_seconds * self._spectrum.fps)))
        self._slips = 0
        self._previous: np.ndarray | None = None
        # A frame is silent below this band level (a full-scale sine's band is about a
        # quarter of the window's length); the follower's frames come ``lookahead`` later.
        self._silent_level = math.log1p(COMPRESSION * self._spectrum.size / 4
                                        * 10 ** (settings.follow.silence_db / 20))
        self._silent: deque[bool] = deque([False] * self._net.lookahead)
        self._delay = settings.follow.delay_seconds
        self.frames = 0               # frames followed

    @property
    def fps(self) -> float:
        return self._spectrum.fps

    @property
    def hop(self) -> int:
        """Samples of the input a frame (about)."""
        return max(1, round(self._spectrum.hop * self.rate / RATE))

    @property
    def followed_at(self) -> float:
        """Seconds from the first sample fed to the frame last followed (the pip's moment:
        the frame's, and the network's delay, ``FollowSettings.delay_seconds``)."""
        return (self.frames - 1 - self._net.lookahead) / self.fps + self._delay

    @property
    def latency(self) -> float:
        """Seconds from the frame last followed (its moment, ``followed_at``) to the end of
        the audio fed: the network's look-ahead and half a window, less its delay."""
        return (self._net.lookahead + 0.5 * self._spectrum.size / self._spectrum.hop) / self.fps - self._delay

    def followed(self) -> Followed:
        """Where the beat was at the frame last followed."""
        f = self.follower
        return Followed(f.pip, f.rate * self.fps, self.followed_at, f.bpm, f.following)

    @property
    def bars(self) -> Bars:
        """The bars followed so far (the same object until they change)."""
        return self.follower.bars

    def feed(self, block: np.ndarray) -> list[State]:
        """Follows the beat through ``block``; the filter's states of the frames it completed."""
        block = self._resampler.feed(block)
        self._spectrum.feed(block)
        levels = self._spectrum.take()
        if not len(levels):
            return []
        before = self._previous if self._previous is not None else levels[:1]
        features = features_of(np.concatenate((before, levels)))[1:]
        self._previous = levels[-1:]
        act = self._net.push(features)
        self._vote.push(features)
        silent = self._silent
        silent.extend((levels.max(axis=1) < self._silent_level).tolist())
        follower = self.follower
        done = self.frames
        states = [follower.step(float(b), float(d), silent.popleft()) for b, d in act]
        self.frames += len(states)
        if follower.following and self.frames // self._judge_every > done // self._judge_every:
            # The follower's frames lie ``lookahead`` frames after the features' frames.
            if follower.slips != self._slips:
                self._slips = follower.slips   # the ticks slipped: the last reading may be off
                self._vote.forget()
            judged = self._vote.judge(list(follower.beats), self._net.lookahead, follower.belief())
            if judged is not None:
                follower.place_bars(*judged)
        return states


def follow(path: str, meter: int | None = None, bpm_range: tuple[float, float] | None = None,
           progress: Callable[[float], None] | None = None,
           settings: AnalysisSettings = DEFAULT_SETTINGS) -> BeatMap:
    """The beats a live listener would have followed in the recording at ``path``.

    The file is fed as it would be heard, block by block; after every frame the
    beat followed is carried on to the end of the audio heard so far, as a live
    clock shows it, and every whole beat it reaches is one of the map's beats, at
    the moment it is reached (a bar's first beat a downbeat). Raises ValueError
    naming the file if it cannot be read or no beat was followed.
    """
    from . import audio, check_heard

    recording = audio.open_audio(path, length=progress is not None)
    listener = Listener(recording.rate, meter, bpm_range, settings=settings)
    ahead = listener.latency
    follower = listener.follower
    beats: list[float] = []
    down: list[float] = []
    heard, peak = 0, 0.0
    last_pip: float | None = None
    last_at = 0.0
    step = listener.hop
    for block in recording.blocks():
        heard += len(block)
        if len(block):
            peak = max(peak, float(np.max(np.abs(block))))
        # A hop at a time, so that the clock is read after every frame.
        for first in range(0, len(block), step):
            if not listener.feed(block[first:first + step]):
                continue
            # The pip a live clock shows at the end of the audio heard so far.
            followed = listener.followed()
            at = followed.seconds + ahead
            pip = followed.pip_after(ahead)
            if followed.following and last_pip is not None:
                # Every whole beat between the pip shown before and the one shown now.
                for beat in range(math.floor(last_pip / 64) + 1, math.floor(pip / 64) + 1):
                    share = (64 * beat - last_pip) / (pip - last_pip)
                    t = round(last_at + share * (at - last_at), 5)
                    if not beats or t > beats[-1]:
                        beats.append(t)
                        if follower.bar_beat_first(beat):
                            down.append(t)
            last_pip, last_at = (pip, at) if followed.following else (None, at)
        if progress is not None and recording.seconds:
            progress(min(1.0, heard / recording.rate / recording.seconds))
    seconds = heard / recording.rate
    check_heard(path, heard, seconds, peak, settings)
    if len(beats) < 2 or not down:
        raise ValueError(f"{path}: no steady beat found")
    return BeatMap(beats, down, follower.meter, duration=round(seconds, 6))
