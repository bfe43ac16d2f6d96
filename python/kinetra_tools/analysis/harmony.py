"""Harmony and bass for the bars: where a bar starts, besides what the drums say.

Chords tend to change on a bar line, and the bass moves to a new note with them
(the harmonic and bass features of downbeat trackers such as Durand, Benetos and
Richard, "Feature adapted convolutional neural networks for downbeat tracking",
ICASSP 2016). ``Harmony`` is a second, cheap consumer of the blocks the analysis
reads (``spectrum`` is the first). For the pitch resolution a low note needs (a
semitone is 2.4 Hz at 41 Hz) its window is long, about 370 ms; to keep that
cheap the signal is first brought down to about ``LOW_RATE`` (a short low-pass
filter, then every ``q``-th sample) and a window is taken only every ``STEP``
frames of the spectrum. Each window gives

- a chroma vector: the spectrum's magnitude from ``CHROMA_HZ``, folded into the
  twelve pitch classes (C = 0), each bin shared between the two nearest semitones;
- a bass onset: how much the level of each semitone in ``BASS_HZ`` rose since the
  window before (log magnitude, rises only), summed. A new bass note rises in
  semitones that were quiet; a note repeated, much less.

Both are kept a window at a time (13 floats every ``STEP`` frames); a frame takes
the window nearest to it (``Harmony.frames``, ``held_window``).

``bar_evidence`` turns them into the Viterbi decoder's extra score (nats) for a
beat that starts a bar, per frame and tempo state, all at once; ``BarEvidence``
(``Harmony.evidence``) gives the same rows a block at a time as the decoder asks
for them, so that a long recording never holds a row per frame.
"""

from __future__ import annotations

import copy
import itertools
import math
from typing import Any

import numpy as np

from .settings import DEFAULT_SETTINGS, HarmonySettings

LOW_RATE = 2756.25          # Hz, about: the signal is analysed at the input rate over q
TAPS = 31                   # of the low-pass filter before keeping every q-th sample
WINDOW_SECONDS = 0.37       # the FFT window, rounded to a power of two of samples
STEP = 4                    # frames of the spectrum between windows
CHROMA_HZ = (100.0, 1300.0)
BASS_HZ = (35.0, 180.0)
BASS_COMPRESSION = 1000.0   # the bass levels are log(1 + this * magnitude)
A4 = 440.0
ONSET_LEAD = 0.6            # of a window: how much earlier than a note a window's bass onset shows it
BLOCK = 1024                # steps the evidence is computed (and its chroma sums kept) for at a time


def semitone_matrix(freqs: np.ndarray, lo: float, hi: float) -> tuple[np.ndarray, np.ndarray]:
    """(bins, semitones) weights sharing each bin from ``lo`` to ``hi`` Hz between its two
    nearest semitones (linearly in pitch), and the semitones' MIDI numbers."""
    inside = (freqs >= lo) & (freqs <= hi)
    pitch = np.zeros_like(freqs)
    pitch[inside] = 69.0 + 12.0 * np.log2(freqs[inside] / A4)
    first, last = math.floor(69 + 12 * math.log2(lo / A4)), math.ceil(69 + 12 * math.log2(hi / A4))
    notes = np.arange(first, last + 1)
    weights = np.clip(1.0 - np.abs(pitch[:, None] - notes[None, :]), 0.0, None)
    weights[~inside] = 0.0
    return weights.astype(np.float32), notes


def lowpass(q: int) -> np.ndarray:
    """A windowed-sinc low-pass filter passing up to 0.8 of the Nyquist frequency after
    keeping every ``q``-th sample."""
    n = np.arange(TAPS) - (TAPS - 1) / 2
    cutoff = 0.8 / (2 * q)                       # cycles a sample
    taps = 2 * cutoff * np.sinc(2 * cutoff * n) * np.hamming(TAPS)
    out: np.ndarray = (taps / taps.sum()).astype(np.float32)
    return out


class Harmony:
    """Chroma and bass onsets of a mono signal at ``rate``, fed block by block, lined up
    with the frames of a ``spectrum.Spectrum`` of ``hop`` samples a frame."""

    def __init__(self, rate: float, hop: int) -> None:
        self.q = q = max(1, round(rate / LOW_RATE))
        self.low_rate = rate / q
        self.hop = hop
        self.size = 1 << int(round(math.log2(WINDOW_SECONDS * self.low_rate)))
        self.filter = lowpass(q) if q > 1 else np.ones(1, np.float32)
        self.window = np.hanning(self.size + 2)[1:-1].astype(np.float32)
        freqs = np.arange(self.size // 2 + 1) * self.low_rate / self.size
        notes, midi = semitone_matrix(freqs, *CHROMA_HZ)
        fold = (midi[:, None] % 12 == np.arange(12)[None, :]).astype(np.float32)
        self.chroma_matrix = notes @ fold                          # (bins, 12)
        self.bass_matrix, _ = semitone_matrix(freqs, *BASS_HZ)     # (bins, semitones)
        self.bins = int(np.max(np.flatnonzero(self.chroma_matrix.any(axis=1)
                                              | self.bass_matrix.any(axis=1)))) + 1
        self.chroma_matrix = self.chroma_matrix[:self.bins]
        self.bass_matrix = self.bass_matrix[:self.bins]
        # Input samples (the filter centred on each kept one) and low-rate samples
        # (window j centred on input sample j * STEP * hop) still to be used, both
        # starting with half a filter or window of silence.
        self._input = np.zeros((len(self.filter) - 1) // 2, np.float32)
        self._low = np.zeros(self.size // 2, np.float32)
        self._low_start = 0            # the low-rate sample _low[0] is, counting the padding
        self._windows = 0
        self._last_bass: np.ndarray | None = None
        # The windows' chroma and bass onsets, in arrays of room to spare (doubled when full:
        # the room not yet written takes no memory).
        self._chroma = np.empty((256, 12), np.float32)
        self._bass = np.empty(256, np.float32)
        self.samples = 0

    def feed(self, block: np.ndarray) -> None:
        self.samples += len(block)
        data = np.concatenate((self._input, block.astype(np.float32, copy=False)))
        taps = len(self.filter)
        count = (len(data) - taps) // self.q + 1
        if count <= 0:
            self._input = data
            return
        runs = np.lib.stride_tricks.sliding_window_view(data, taps)[::self.q][:count]
        self._input = data[count * self.q:]
        self._low = np.concatenate((self._low, runs @ self.filter if taps > 1 else runs[:, 0]))
        self._cut()

    def _centre(self, j: np.ndarray | int) -> np.ndarray:
        """Where window j starts among the low-rate samples, padding counted."""
        return np.rint(np.asarray(j) * STEP * self.hop / self.q).astype(np.int64)

    def _cut(self) -> None:
        end = self._low_start + len(self._low)
        # Windows whose last sample has arrived.
        last = int((end - self.size) * self.q / (STEP * self.hop)) + 1
        while last > self._windows and self._centre(last - 1) + self.size > end:
            last -= 1
        if last <= self._windows:
            return
        j = np.arange(self._windows, last)
        starts = self._centre(j) - self._low_start
        windows = np.lib.stride_tricks.sliding_window_view(self._low, self.size)[starts]
        spectrum = np.abs(np.fft.rfft(windows * self.window, axis=1)[:, :self.bins]).astype(np.float32)
        if last > len(self._bass):
            room = max(last, 2 * len(self._bass))
            chroma, bass = np.empty((room, 12), np.float32), np.empty(room, np.float32)
            chroma[:self._windows], bass[:self._windows] = self._chroma[:self._windows], self._bass[:self._windows]
            self._chroma, self._bass = chroma, bass
        self._chroma[self._windows:last] = spectrum @ self.chroma_matrix
        levels = np.log1p(BASS_COMPRESSION * (spectrum @ self.bass_matrix))
        before = np.concatenate((levels[:1] if self._last_bass is None else self._last_bass[None], levels[:-1]))
        self._bass[self._windows:last] = np.maximum(levels - before, 0.0).sum(axis=1)
        self._last_bass = levels[-1]
        self._windows = last
        keep = int(self._centre(last)) - self._low_start
        self._low = self._low[keep:]
        self._low_start += keep

    def finish(self) -> None:
        """Take the last windows, padded with silence."""
        samples = self.samples
        self.feed(np.zeros(self.q * (self.size // 2 + 1) + len(self.filter), np.float32))
        self.samples = samples


    @property
    def lead(self) -> int:
        """Frames by which a frame's bass onset is taken from a later window than its chroma.
        A note's onset raises its log level most soon after it enters a window, about
        ``ONSET_LEAD`` of a window before the window's centre: a held frame shows it early."""
        return int(round(ONSET_LEAD * self.size * self.q / self.hop))

    def windows(self) -> tuple[np.ndarray, np.ndarray]:
        """(chroma (windows, 12), bass onsets (windows,)) of the windows so far, float32:
        window j is centred on frame j * ``STEP`` of the spectrum."""
        return self._chroma[:self._windows], self._bass[:self._windows]

    def frames(self, count: int) -> tuple[np.ndarray, np.ndarray]:
        """(chroma (count, 12), bass onsets (count,)) for the first ``count`` frames of the
        spectrum, each frame taking the window nearest to it (``held_window``; float32)."""
        chroma, bass = self.windows()
        if not len(bass):
            return np.zeros((count, 12), np.float32), np.zeros(count, np.float32)
        frames = np.arange(count)
        return chroma[held_window(frames, len(bass))], bass[held_window(frames, len(bass), self.lead)]

    def evidence(self, count: int, periods: np.ndarray,
                 settings: HarmonySettings = DEFAULT_SETTINGS.harmony) -> BarEvidence:
        """``bar_evidence`` of the first ``count`` frames (those of ``frames``), computed as it
        is asked for (``BarEvidence``)."""
        chroma, bass = self.windows()
        return BarEvidence(chroma, bass, count, periods, settings, self.lead)


def held_window(frames: np.ndarray, windows: int, shift: int = 0) -> np.ndarray:
    """The window each of ``frames`` takes: the one nearest the frame ``shift`` frames
    before it, within the ``windows`` there are."""
    out: np.ndarray = np.clip((frames - shift + STEP // 2) // STEP, 0, windows - 1)
    return out


def held_counts(frames: int, windows: int, shift: int = 0) -> np.ndarray:
    """How many of the first ``frames`` frames take each of ``windows`` windows (``held_window``)."""
    bounds = np.clip(np.arange(windows + 1) * STEP + shift - STEP // 2, 0, frames)
    bounds[0], bounds[-1] = 0, frames
    out: np.ndarray = np.diff(bounds)
    return out


def exact_mean(values: np.ndarray, counts: np.ndarray | None = None) -> float:
    """The mean of ``values``, each row counted ``counts`` times (once if None), rounded once
    (``math.fsum``): the same however the rows are grouped. Taken a block of rows at a time."""
    if counts is None:
        counts = np.ones(len(values), np.int64)
    weights = counts.reshape((-1,) + (1,) * (values.ndim - 1))
    items = int(counts.sum()) * (values[0].size if len(values) else 1)

    def block(a: int) -> list[float]:
        part: list[float] = (values[a:a + BLOCK].astype(np.float64) * weights[a:a + BLOCK]).ravel().tolist()
        return part

    total = math.fsum(itertools.chain.from_iterable(block(a) for a in range(0, len(values), BLOCK)))
    return total / items if items else 0.0


def change(before: np.ndarray, after: np.ndarray, w: int) -> np.ndarray:
    """One minus the cosine similarity of the rows of ``before`` and ``after``, the chroma
    totals of ``w`` steps either side of a step; silence on either side is no change."""
    dot = np.einsum("ij,ij->i", before, after)
    norms = np.sqrt(np.einsum("ij,ij->i", before, before) * np.einsum("ij,ij->i", after, after))
    floor = 1e-3 * (w * STEP) ** 2
    out: np.ndarray = 1.0 - (dot + floor) / (norms + floor)
    return out


def span_means(distance: np.ndarray) -> np.ndarray:
    """Each column's mean over the rows (float32 of a float64 sum), summed ``BLOCK`` rows at a
    time from the first, as ``BarEvidence`` sums them."""
    sums = np.zeros(distance.shape[1])
    for a in range(0, len(distance), BLOCK):
        sums += distance[a:a + BLOCK].sum(axis=0, dtype=np.float64)
    out: np.ndarray = (sums / max(len(distance), 1)).astype(np.float32)
    return out


def bar_evidence(chroma: np.ndarray, bass: np.ndarray, periods: np.ndarray,
                 settings: HarmonySettings = DEFAULT_SETTINGS.harmony) -> np.ndarray:
    """(frames, tempo states) float32: the extra log-odds (nats) that a beat at frame t of
    beat period ``periods[k]`` frames starts a bar, from per-frame ``chroma`` (frames, 12)
    and ``bass`` onsets (frames,).

    Two cues, summed and squashed into +-``settings.weight``: how far the chroma of the ``span`` beats before t
    lies from that of the ``span`` beats from t on (one minus their cosine similarity,
    against its mean over the recording, times ``chroma_gain``), and how much stronger
    the strongest bass onset within ``bass_reach`` frames of t is than those of the beats
    before and after it (in the recording's mean onsets, times ``bass_gain``). Computed
    every ``STEP`` frames and held between.

    All of it at once: ``BarEvidence`` gives the same rows a block at a time, from the
    windows of ``Harmony``."""
    s = settings
    n = len(chroma)
    periods = np.asarray(periods, dtype=np.int64)
    if not n or not len(periods):
        return np.zeros((n, len(periods)), np.float32)
    at = np.arange(0, n, STEP)
    score = np.zeros((len(at), len(periods)), np.float32)
    if s.chroma_gain:
        level = np.log1p(np.float32(s.compression / max(exact_mean(chroma), 1e-12)) * chroma)
        # Sums over whole steps: the totals of the frames before each step.
        steps = np.zeros((len(at) * STEP, 12), np.float32)
        steps[:n] = level
        total = np.zeros((len(at) + 1, 12))
        np.cumsum(steps.reshape(len(at), STEP, 12).sum(axis=1), axis=0, dtype=np.float64, out=total[1:])
        # Spans in whole steps, each computed once (neighbouring tempi share one).
        spans = np.maximum(1, np.rint(s.span * periods / STEP)).astype(np.int64)
        distinct, column = np.unique(spans, return_inverse=True)
        distance = np.empty((len(at), len(distinct)), np.float32)
        j = np.arange(len(at))
        middle = total[j]
        for c, w in enumerate(distinct):
            before = middle - total[np.maximum(j - w, 0)]
            after = total[np.minimum(j + w, len(at))] - middle
            distance[:, c] = change(before, after, int(w))
        distance -= span_means(distance)
        score += s.chroma_gain * distance[:, column]
    if s.bass_gain:
        onset = bass / max(exact_mean(bass), 1e-12)
        reach = max(0, s.bass_reach)
        padded = np.concatenate((np.zeros(reach), onset, np.zeros(reach)))
        peak = np.lib.stride_tricks.sliding_window_view(padded, 2 * reach + 1)[at].max(axis=1)
        # Against the mean of the beats either side: a bass onset on every beat is no bar.
        steps = np.maximum(1, np.rint(periods / STEP)).astype(np.int64)
        j = np.arange(len(at))[:, None]
        last = len(at) - 1
        around = peak[np.clip(j - steps, 0, last)] + peak[np.clip(j + steps, 0, last)]
        score += (s.bass_gain * (peak[:, None] - 0.5 * around)).astype(np.float32)
    out: np.ndarray = (s.weight * np.tanh(score)).astype(np.float32)
    return np.repeat(out, STEP, axis=0)[:n]


class BarEvidence:
    """``bar_evidence`` of a recording, computed a block of ``BLOCK`` steps at a time as the
    decoder asks for it, from the ``Harmony`` windows (one every ``STEP`` frames) of
    ``frames`` frames; ``lead``: the bass onsets' (``Harmony.lead``).

    Only the windows are kept (held, not copied), the sums of the chroma levels before
    every ``BLOCK``-th step (float64; the sums between are added up again from the nearest
    as a block needs them, in the same order: the same values), each step's strongest bass
    onset and the mean chroma change of each span. ``evidence[t0:t1]`` is the float32 rows
    of frames ``t0`` to ``t1``, equal to ``bar_evidence``'s; ``evidence[:, columns]`` the
    evidence of those tempo states."""

    def __init__(self, chroma: np.ndarray, bass: np.ndarray, frames: int, periods: np.ndarray,
                 settings: HarmonySettings = DEFAULT_SETTINGS.harmony, lead: int = 0) -> None:
        s = self.settings = settings
        periods = np.asarray(periods, dtype=np.int64)
        self.shape = (frames, len(periods))
        self.steps = count = -(-frames // STEP)
        if not len(bass):                   # nothing heard: as silence
            chroma, bass = np.zeros((1, 12), np.float32), np.zeros(1, np.float32)
        self._spans = np.maximum(1, np.rint(s.span * periods / STEP)).astype(np.int64)
        self._bass_steps = np.maximum(1, np.rint(periods / STEP)).astype(np.int64)
        self._cached: tuple[int, np.ndarray | None] = (-1, None)
        self._chroma: np.ndarray | None = None
        self._peak: np.ndarray | None = None
        if s.chroma_gain and count and len(periods):
            mean = exact_mean(chroma, held_counts(frames, len(chroma)))
            self._factor = np.float32(s.compression / max(mean, 1e-12))
            self._chroma = chroma
            self._sums = np.zeros((count // BLOCK + 1, 12))
            for b in range(1, len(self._sums)):
                self._sums[b] = self._totals_from((b - 1) * BLOCK, b * BLOCK, self._sums[b - 1])[-1]
            self._distinct, self._column = np.unique(self._spans, return_inverse=True)
            sums = np.zeros(len(self._distinct))
            for a in range(0, count, BLOCK):
                sums += self._distances(a, min(a + BLOCK, count), self._distinct).sum(axis=0, dtype=np.float64)
            self._means = (sums / count).astype(np.float32)
        if s.bass_gain and count and len(periods):
            onset = bass / max(exact_mean(bass, held_counts(frames, len(bass), lead)), 1e-12)
            reach = max(0, s.bass_reach)
            self._peak = np.empty(count)
            for a in range(0, count, BLOCK):
                b = min(a + BLOCK, count)
                around = np.arange(a * STEP - reach, (b - 1) * STEP + reach + 1)
                inside = (around >= 0) & (around < frames)
                padded = np.zeros(len(around))
                padded[inside] = onset[held_window(around[inside], len(onset), lead)]
                self._peak[a:b] = np.lib.stride_tricks.sliding_window_view(padded, 2 * reach + 1)[::STEP].max(axis=1)

    @property
    def dtype(self) -> np.dtype[np.float32]:
        return np.dtype(np.float32)

    def __len__(self) -> int:
        return self.shape[0]

    def __getitem__(self, key: slice | tuple[slice, Any]) -> Any:
        """``[t0:t1]``: the rows of those frames (float32 array); ``[:, columns]``: the
        evidence of those tempo states (a ``BarEvidence``)."""
        if isinstance(key, tuple):
            if len(key) != 2 or key[0] != slice(None):
                raise IndexError("BarEvidence takes [t0:t1] or [:, columns]")
            return self._columns(key[1])
        if not isinstance(key, slice):
            raise IndexError("BarEvidence takes [t0:t1] or [:, columns]")
        t0, t1, stride = key.indices(self.shape[0])
        if stride != 1:
            raise IndexError("BarEvidence takes frames in order, one after another")
        if t1 <= t0:
            return np.zeros((0, self.shape[1]), np.float32)
        first, last = t0 // STEP // BLOCK, (t1 - 1) // STEP // BLOCK
        blocks = [self._block(b) for b in range(first, last + 1)]
        rows = blocks[0] if len(blocks) == 1 else np.concatenate(blocks)
        return rows[np.arange(t0, t1) // STEP - first * BLOCK]

    def _columns(self, columns: Any) -> BarEvidence:
        chosen = np.arange(self.shape[1])[columns]
        if chosen.ndim != 1:
            raise IndexError("BarEvidence takes a list of tempo states")
        out = copy.copy(self)
        out.shape = (self.shape[0], len(chosen))
        out._spans, out._bass_steps = self._spans[chosen], self._bass_steps[chosen]
        out._cached = (-1, None)
        if self._chroma is not None:
            out._distinct, out._column = np.unique(out._spans, return_inverse=True)
            out._means = self._means[np.searchsorted(self._distinct, out._distinct)]
        return out

    def _block(self, b: int) -> np.ndarray:
        """The rows of the steps of block ``b`` (the last one asked for is kept)."""
        if self._cached[0] != b or self._cached[1] is None:
            self._cached = (b, self._rows(b * BLOCK, min((b + 1) * BLOCK, self.steps)))
        rows = self._cached[1]
        assert rows is not None
        return rows

    def _rows(self, j0: int, j1: int) -> np.ndarray:
        """(j1 - j0, tempo states) float32: the evidence of steps ``j0`` to ``j1``."""
        s = self.settings
        score = np.zeros((j1 - j0, self.shape[1]), np.float32)
        if self._chroma is not None and len(self._spans):
            distance = self._distances(j0, j1, self._distinct)
            distance -= self._means
            score += s.chroma_gain * distance[:, self._column]
        if self._peak is not None and len(self._spans):
            peak, last = self._peak, self.steps - 1
            j = np.arange(j0, j1)[:, None]
            around = peak[np.clip(j - self._bass_steps, 0, last)] + peak[np.clip(j + self._bass_steps, 0, last)]
            score += (s.bass_gain * (peak[j0:j1, None] - 0.5 * around)).astype(np.float32)
        out: np.ndarray = (s.weight * np.tanh(score)).astype(np.float32)
        return out

    def _distances(self, j0: int, j1: int, spans: np.ndarray) -> np.ndarray:
        """(j1 - j0, spans) float32: the chroma change (``change``) at steps ``j0`` to ``j1``
        between the ``w`` steps before and from each, for each span ``w``."""
        count = self.steps
        lo, hi = max(j0 - int(spans.max()), 0), min(j1 + int(spans.max()), count)
        total = self._totals(lo, hi)
        j = np.arange(j0, j1)
        middle = total[j - lo]
        out = np.empty((j1 - j0, len(spans)), np.float32)
        for c, w in enumerate(spans):
            before = middle - total[np.maximum(j - w, 0) - lo]
            after = total[np.minimum(j + w, count) - lo] - middle
            out[:, c] = change(before, after, int(w))
        return out

    def _totals(self, lo: int, hi: int) -> np.ndarray:
        """(hi - lo + 1, 12) float64: the sums of the frames' chroma levels before each of
        steps ``lo`` to ``hi``, added up from the nearest kept sum before them."""
        b = lo // BLOCK
        return self._totals_from(b * BLOCK, hi, self._sums[b])[lo - b * BLOCK:]

    def _totals_from(self, a: int, b: int, start: np.ndarray) -> np.ndarray:
        """(b - a + 1, 12): the sums before steps ``a`` to ``b``, that before ``a`` ``start``."""
        assert self._chroma is not None
        frames = np.arange(a * STEP, min(b * STEP, self.shape[0]))
        held = np.zeros(((b - a) * STEP, 12), np.float32)
        if len(frames):
            window = held_window(frames, len(self._chroma))
            first = int(window[0])
            level = np.log1p(self._factor * self._chroma[first:int(window[-1]) + 1])
            held[:len(frames)] = level[window - first]
        out: np.ndarray = np.cumsum(np.concatenate((start[None], held.reshape(b - a, STEP, 12).sum(axis=1))), axis=0)
        return out
