"""How sure the offline analysis is of its map: of its level, its phase and its bars.

The decode chose one path of beats. This weighs it against the readings it
might have chosen instead, each scored on the chosen beats as the decoder
scores a beat (``barpointer``: the activations, widened by a frame either
side, at the beat's frame, and the tempo prior at its interval):

- level: the beat at twice or three times the tempo (beats added evenly between
  the chosen ones), or at a half or a third (every second or third of them, from
  whichever beat scores best), each where that tempo is in the decode's range;
- phase: the beats moved by half a beat (to between the chosen ones);
- bars: the same beats with the bars starting on each other beat of the bar,
  and in each other meter the decode weighed (its prior counted).

The beats of another level or phase are put in the bars that suit them best
(the meter and the beat they start from, over the whole map). Every reading
follows the chosen path's tempo, so of the tempo moves only those that keep a
tempo between two whole periods are counted, alike for each. The margin of the chosen reading
over the best other, in nats a beat (a bar, for the bars: each bar has its
say where it starts), gives the confidence through a logistic (0.5 where the
two score alike, near 1 where the chosen one is far ahead),
over the whole map and over every run of ``window_beats`` beats, where the
doubtful runs join into stretches. Nothing is decoded again: each reading is a
few array operations on the path's beats.
"""

from __future__ import annotations

import math
from collections.abc import Callable
from dataclasses import dataclass

import numpy as np

from ..beatmap import Confidence, Stretch
from .barpointer import BarPointer
from .settings import DEFAULT_SETTINGS, ConfidenceSettings
from .viterbi import widened

# Tempo ratios of the other levels of the beat weighed.
LEVELS = (2, 3)


@dataclass
class Reading:
    """Another reading of one ``kind``: its beats at ``frames`` and each one's score;
    ``alternative`` says how to choose it over the chosen beats a to b (its
    ``Stretch.alternative``); ``prior``, its meter's log prior over the chosen one's."""

    kind: str
    frames: np.ndarray
    scores: np.ndarray
    alternative: Callable[[int, int], dict[str, float | int]]
    prior: float = 0.0          # log prior (nats) over the whole map, against the chosen one


def logistic(x: float) -> float:
    return 0.5 * (1.0 + math.tanh(0.5 * x))


def assess(act: np.ndarray, model: BarPointer, frames: np.ndarray, positions: np.ndarray, meter: int,
           times: np.ndarray, anchor: int | None = None,
           settings: ConfidenceSettings = DEFAULT_SETTINGS.confidence) -> Confidence:
    """How sure the path of beats at ``frames`` (frames, possibly fractional), at ``positions``
    in bars of ``meter``, is under ``model`` for activations ``act`` (frames, 2); ``times`` are
    the beats' times (seconds) as the map has them. ``anchor``: the beat a user put a bar's start
    on, which settles the phase and where the bars start (only another meter is weighed)."""
    frames = np.asarray(frames, dtype=np.float64)
    count = len(frames)
    if count < 2:
        return Confidence()
    wide = widened(act)
    n = len(wide)
    fps = model.fps
    s = model.settings

    def at(x: np.ndarray) -> np.ndarray:
        out: np.ndarray = np.clip(np.rint(x).astype(np.int64), 0, n - 1)
        return out

    def tempo_prior(x: np.ndarray) -> np.ndarray:
        """Each beat's tempo score at frames ``x``: the prior at its interval to the next, less
        what the moves between whole periods that keep that tempo cost (a tempo of p + f frames
        a beat takes a move between p and p + 1 frames on 2 min(f, 1 - f) of its beats)."""
        gaps = np.diff(x)
        if not len(gaps):
            return np.zeros(len(x))
        gaps = np.append(gaps, gaps[-1])
        bpm = 60.0 * fps / np.maximum(gaps, 1.0)
        prior = np.interp(np.log2(bpm), np.log2(model.bpm[::-1]), model.tempo_log[::-1])
        local = np.convolve(np.pad(gaps, (2, 1), mode="edge"), np.full(4, 0.25), mode="valid")
        whole = np.maximum(np.floor(local), 1.0)
        part = np.clip(local - whole, 0.0, 1.0)
        moves = s.change_cost * np.log((whole + 1) / whole) * 2 * np.minimum(part, 1 - part)
        out: np.ndarray = prior - moves
        return out

    def observed(x: np.ndarray, m: int) -> tuple[np.ndarray, np.ndarray]:
        """(score of each beat at ``x`` if it does not start a bar of ``m``, if it does)."""
        off, on = model.observation(wide[at(x), 0], wide[at(x), 1], m)
        return np.broadcast_to(off, x.shape), np.broadcast_to(on, x.shape)

    def with_bars(x: np.ndarray) -> tuple[np.ndarray, np.ndarray, int]:
        """(each beat's score, which start a bar, meter) of the beats at ``x`` in the bars that
        score best: the meter and the beat they start from over the whole map."""
        best: tuple[float, np.ndarray, np.ndarray, int] | None = None
        index = np.arange(len(x))
        for m in model.meters:
            off, on = observed(x, m)
            sums = np.bincount(index % m, weights=on - off, minlength=m)
            o = int(np.argmax(sums))
            total = float(off.sum() + sums[o]) + model.meter_log[m]
            if best is None or total > best[0]:
                starts = index % m == o
                best = (total, np.where(starts, on, off), starts, m)
        assert best is not None
        return best[1] + tempo_prior(x), best[2], best[3]

    def beat_reading(kind: str, x: np.ndarray,
                     alternative: Callable[[int, int, np.ndarray], dict[str, float | int]]) -> Reading:
        scores, starts, m = with_bars(x)
        return Reading(kind, x, scores, lambda a, b: alternative(a, b, starts),
                       model.meter_log[m] - model.meter_log[meter])

    gaps = np.diff(frames)
    # Each span of chosen beats [a, b) holds the frames from half a frame before beat a
    # to half a frame before beat b (after the last, for b = count).
    bounds = np.append(frames - 0.5, frames[-1] + 0.5)

    def tempo(a: int, b: int) -> float:
        return float(60.0 * fps / np.median(gaps[a:max(a + 1, b - 1)]))

    def first(a: int, b: int, picked: np.ndarray, at_times: np.ndarray) -> float:
        """The time of the first beat that ``picked`` marks among those of ``at_times`` within
        the chosen beats a to b (else of the first of them)."""
        inside = np.flatnonzero((at_times >= times[a]) & (at_times <= times[b - 1]))
        if not len(inside):
            inside = np.array([int(np.argmin(np.abs(at_times - times[a])))])
        hits = inside[picked[inside]]
        return round(float(at_times[hits[0] if len(hits) else inside[0]]), 3)

    def near_tempo(factor: int, faster: bool) -> Callable[[int, int, np.ndarray], dict[str, float | int]]:
        def choose(a: int, b: int, starts: np.ndarray) -> dict[str, float | int]:
            return {"bpm_near": round(tempo(a, b) * factor if faster else tempo(a, b) / factor, 1)}
        return choose

    def bars_at(starts: np.ndarray, m: int) -> Callable[[int, int], dict[str, float | int]]:
        def choose(a: int, b: int) -> dict[str, float | int]:
            return {"first_downbeat": first(a, b, starts, times), **({"meter": m} if m != meter else {})}
        return choose

    readings: list[Reading] = []
    lowest, highest = float(model.bpm.min()), float(model.bpm.max())
    typical = tempo(0, count)
    for factor in LEVELS:
        if lowest <= typical * factor <= highest:
            parts = [frames[:-1] + gaps * (j / factor) for j in range(factor)]
            faster = np.append(np.stack(parts, axis=1).ravel(), frames[-1])
            readings.append(beat_reading("level", faster, near_tempo(factor, True)))
        if lowest <= typical / factor <= highest and count >= 2 * factor:
            for offset in range(factor):
                slower = frames[offset::factor]
                readings.append(beat_reading("level", slower, near_tempo(factor, False)))
    if anchor is None:
        between = frames[:-1] + gaps / 2
        off_times = times[:-1] + np.diff(times) / 2
        readings.append(beat_reading("phase", between,
                                     lambda a, b, st: {"first_downbeat": first(a, b, st, off_times)}))

    # Bars: the chosen beats, the bars starting elsewhere or of another meter.
    chosen_scores = np.zeros(count)
    prior = tempo_prior(frames)
    index = np.arange(count)
    for m in model.meters:
        off, on = observed(frames, m)
        if m == meter:
            chosen_scores = np.where(positions == 0, on, off) + prior
        for offset in range(m):
            starts = (index - offset) % m == 0
            if m == meter and np.array_equal(starts, positions == 0):
                continue
            if anchor is not None and not starts[anchor]:
                continue
            readings.append(Reading("bars", frames, np.where(starts, on, off) + prior, bars_at(starts, m),
                                    model.meter_log[m] - model.meter_log[meter]))

    chosen = np.concatenate(([0.0], np.cumsum(chosen_scores)))
    ahead: dict[str, list[tuple[np.ndarray, Reading]]] = {"level": [], "phase": [], "bars": []}
    for r in readings:
        total = np.concatenate(([0.0], np.cumsum(r.scores)))
        theirs = total[np.searchsorted(r.frames, bounds, side="left")]
        # The chosen reading's lead over this one from the first beat to each beat.
        ahead[r.kind].append((chosen - theirs - r.prior * np.arange(count + 1) / count, r))

    sure: dict[str, float] = {}
    stretches: list[Stretch] = []
    window = max(2, settings.window_beats)
    for kind, leads in ahead.items():
        if not leads:
            sure[kind] = 1.0
            continue
        # The lead a beat, or for the bars a bar (each has its say where it starts).
        unit = settings.scale / (meter if kind == "bars" else 1)

        def against(a: int, b: int) -> tuple[float, Reading]:
            lead, reading = min(((float(lead[b] - lead[a]) / (b - a), r) for lead, r in leads),
                                key=lambda x: x[0])
            return logistic(lead / unit), reading

        whole, rival = against(0, count)
        sure[kind] = round(whole, 3)
        if whole < settings.sure:
            stretches.append(Stretch(round(float(times[0]), 3), round(float(times[-1]), 3), kind,
                                     round(whole, 3), rival.alternative(0, count)))
            continue
        if count <= window:
            continue
        starts = np.arange(count - window + 1)
        worst = np.min([(lead[starts + window] - lead[starts]) / window for lead, _ in leads], axis=0)
        doubtful = 0.5 * (1.0 + np.tanh(0.5 * worst / unit)) < settings.sure
        j = 0
        while j < len(doubtful):
            if not doubtful[j]:
                j += 1
                continue
            a, end = j, j + window
            while j < len(doubtful) and j <= end and (doubtful[j] or j < end):
                if doubtful[j]:
                    end = j + window
                j += 1
            local, rival = against(a, end)
            if local < settings.sure:
                stretches.append(Stretch(round(float(times[a]), 3), round(float(times[end - 1]), 3), kind,
                                         round(local, 3), rival.alternative(a, end)))
    stretches.sort(key=lambda st: (st.start, st.what))
    return Confidence(sure["level"], sure["phase"], sure["bars"], tuple(stretches))
