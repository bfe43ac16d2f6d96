"""The bar-pointer model: tempo and place in the bar, how they move, and what the network's activations say of them.

A hidden state is a meter (beats a bar), a tempo and a place in the bar: the
bar pointer of Whiteley, Cemgil and Godsill ("Bayesian modelling of temporal
structure in musical audio", ISMIR 2006). As in the compact state space of
Krebs, Böck and Widmer ("An efficient state-space model for joint tempo and
meter tracking", ISMIR 2015), tempi are whole numbers of frames a beat, spaced
about evenly in log tempo, and the tempo may change only at a beat, to a
neighbouring state, with a probability falling exponentially with the size of
the change. The observation is a temporal convolutional network's per-frame
likelihood of a beat and of a downbeat (Davies and Böck, "Temporal
convolutional networks for musical audio beat tracking", EUSIPCO 2019): a
frame on a beat scores how much likelier the network finds a beat there than
none, a beat that starts a bar how likely that beat is to start one, and a
frame off the beats scores nothing (the same as scoring it as no beat).

Both decoders use this one model, each with the state layout that suits it:
``viterbi`` (offline) keeps a state per beat and jumps a whole beat period at a
time; ``forward`` (live) keeps a state per frame of the bar and moves one frame
a step. Units: ``fps`` frames a second; periods in frames a beat; tempi in BPM;
every score a natural log (nats) of a probability or a likelihood ratio.
"""

from __future__ import annotations

import math

import numpy as np

from .settings import DEFAULT_SETTINGS, ModelSettings

# The meters found when none is fixed: 3 and 4, and with a share of the prior of
# their own (``ModelSettings.other_meter_share``, ``two_share``), the rest of these.
METERS = (3, 4)
ALL_METERS = (2, 3, 4, 5, 6, 7)


def tempo_periods(fps: float, lo_bpm: float, hi_bpm: float, step: float) -> np.ndarray:
    """Beat periods in whole frames, from the fastest tempo to the slowest, at least
    one frame and about ``step`` (a ratio) apart. They reach the whole frames either
    side of the range, so that a path may alternate between them to keep any tempo in
    it (even an exact one, which is seldom a whole number of frames)."""
    shortest = max(1, math.floor(60.0 * fps / hi_bpm))
    longest = max(shortest + 1, math.ceil(60.0 * fps / lo_bpm))
    out = [shortest]
    while True:
        nxt = max(out[-1] + 1, int(round(out[-1] * step)))
        if nxt > longest:
            break
        out.append(nxt)
    return np.asarray(out, dtype=np.int64)


def meter_prior(meter: int | None, three_share: float, other_share: float = 0.0,
                two_share: float = 0.0) -> dict[int, float]:
    """Log prior (nats) of each meter considered: ``meter`` alone if fixed, else 3 and
    4 from the share of songs in three (taken within 0.02 to 0.98) the corpus held; the
    meters of ``ALL_METERS`` above 4 sharing ``other_share`` evenly, and 2 taking
    ``two_share`` (probabilities, together below 0.5; a meter whose share is 0 is left
    out); 3 and 4 share the rest, and no other meter is likelier than they are. The
    meters come in ascending order."""
    if meter is not None:
        return {meter: 0.0}
    share = min(max(three_share, 0.02), 0.98)
    if not (0.0 <= other_share and 0.0 <= two_share and other_share + two_share < 0.5):
        raise ValueError(f"the other meters' shares must be from 0 and below 0.5 together, "
                         f"not {other_share!r} and {two_share!r}")
    rest = 1.0 - other_share - two_share
    most = rest * min(share, 1 - share)
    above = [m for m in ALL_METERS if m > max(METERS)]
    chances = {2: two_share, 3: rest * share, 4: rest * (1 - share)}
    chances.update((m, other_share / len(above)) for m in above)
    return {m: math.log(min(p, most) if m not in METERS else p) for m, p in sorted(chances.items()) if p > 0}


class BarPointer:
    """The model at ``fps`` frames a second for the meters of ``meter_log`` (meter -> log
    prior), tempi from ``bpm_range`` (BPM), with the learned tempo prior (``prior_bpm``,
    ``prior_log``: log probability at tempi in BPM, interpolated in log tempo).

    - ``periods``: the tempo states' beat periods (frames, ascending); ``bpm`` their tempi;
    - ``tempo_log``: each tempo state's weighted prior (nats), scored at every beat;
    - ``reach``, ``move_log``: a beat may move from tempo state k to k + j for |j| <= reach at
      ``move_log[k, j + reach]`` (nats; -inf past the ends);
    - ``observation``: the scores of a beat and of a bar's first beat from the activations.
    """

    def __init__(self, fps: float, meter_log: dict[int, float], bpm_range: tuple[float, float] | None,
                 prior_bpm: np.ndarray, prior_log: np.ndarray,
                 settings: ModelSettings = DEFAULT_SETTINGS.model) -> None:
        self.settings = s = settings
        self.fps = fps
        self.meter_log = dict(meter_log)
        self.meters = tuple(self.meter_log)
        self.periods = tempo_periods(fps, *(bpm_range or s.default_bpm), s.tempo_step)
        self.bpm = 60.0 * fps / self.periods
        self.tempo_log = s.prior_weight * np.interp(np.log2(self.bpm), np.log2(prior_bpm), prior_log)
        count = len(self.periods)
        self.reach = s.tempo_reach
        moved = np.arange(count)[:, None] + np.arange(-self.reach, self.reach + 1)[None, :]
        inside = (moved >= 0) & (moved < count)
        ratio = np.abs(np.log(self.periods[np.clip(moved, 0, count - 1)] / self.periods[:, None]))
        self.move_log = np.where(inside, -s.change_cost * ratio, -np.inf)

    def move_matrix(self) -> np.ndarray:
        """(tempo before, tempo after): the probability of each tempo after a beat given
        the one before (each row summing to one), each column then weighed by the tempo
        prior, as the filter moves probability at a beat."""
        count = len(self.periods)
        out = np.zeros((count, count))
        for j in range(-self.reach, self.reach + 1):
            rows = np.arange(max(0, -j), min(count, count - j))
            out[rows, rows + j] = np.exp(self.move_log[rows, j + self.reach])
        out /= out.sum(axis=1, keepdims=True)
        prior: np.ndarray = out * np.exp(self.tempo_log)[None, :]
        return prior

    def observation(self, beat: np.ndarray | float, down: np.ndarray | float,
                    meter: int) -> tuple[np.ndarray, np.ndarray]:
        """(score of a beat that does not start a bar, score of one that does), in nats,
        for frames whose beat and downbeat activations are ``beat`` and ``down``, in bars
        of ``meter``: how much likelier a beat is there than none, and how likely a beat
        there is to start a bar (``bar_share``)."""
        s = self.settings
        b = np.clip(beat, s.floor, 1 - s.floor)
        gain = s.beat_weight * (np.log(b) - np.log(1 - b))
        share = self.bar_share(beat, down, meter)
        return gain + s.bar_weight * np.log(1 - share), gain + s.bar_weight * np.log(share)

    def bar_share(self, beat: np.ndarray | float, down: np.ndarray | float, meter: int) -> np.ndarray:
        """How likely a beat with these activations starts a bar of ``meter``, given that it
        is a beat: the downbeat's share of the beat's activation, where the network hears a
        beat; where it hears none it has no say on bars (one beat in ``meter`` starts one)."""
        s = self.settings
        b = np.clip(beat, s.floor, 1 - s.floor)
        d = np.clip(down, s.floor, 1 - s.floor)
        out: np.ndarray = np.clip((d + s.doubt / meter) / (b + s.doubt), s.certainty, 1 - s.certainty)
        return out
