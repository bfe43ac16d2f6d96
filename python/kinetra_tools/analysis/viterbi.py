"""The offline decoder: the likeliest path of beats through a whole recording (Viterbi).

The states are those of the bar-pointer model (``barpointer``) laid out per
beat: (meter, the beat's place in the bar, tempo). A beat of tempo k follows
the one before it by exactly ``periods[k]`` frames, at the next place in the
bar of the same meter, the tempo moving between them as the model allows.
Each beat scores the model's observation at its frame (the activations first
widened by a frame either side: a beat lands on whole frames, the network's
peak may sit between two), and extra evidence that it starts a bar if the
caller has any; the tempo prior; the first beat the prior of its meter. A path
runs through the whole recording, from a beat within a period of its start to
one within a period of its end, so a quiet passage keeps the pulse of the
music around it.

The work per frame: a beat's score is what its predecessor, one period back,
passed on, plus its own observation. What a frame passes on to each tempo (its
best move in tempo to that one, the move's cost and the tempo prior) is
computed once, as the frame's beats are scored, and kept in a ring as long as
the longest period. Since a beat depends only on frames at least a shortest
period earlier, a block of frames that long is computed at once, as arrays.

Memory stays bounded: the forward pass keeps no back pointers, only the ring
at every checkpoint (every ``checkpoint`` frames). The way back then scores
each stretch between checkpoints again from its checkpoint, last first, this
time noting which move each state took (one byte a state and frame, for that
stretch only), and follows the path through it. The scores are the same
floating-point operations in the same order either way, so the path equals
that of a decode that kept every back pointer, bit for bit.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, NamedTuple, Union

import numpy as np

from .barpointer import BarPointer

if TYPE_CHECKING:
    from .harmony import BarEvidence

# The evidence of where bars start that ``best_path`` takes: per frame and tempo state.
BarExtra = Union[np.ndarray, "BarEvidence"]

# Frames between two renormalisations of the scores (each a whole number of blocks):
# the best kept score is taken out of them all, and counted aside, so that the
# float32 scores of a long recording stay small and precise.
RENORMALISE = 4096
# Frames of activations turned into scores at a time (bounds the temporaries).
CHUNK = 1 << 16


class Path(NamedTuple):
    """The likeliest path of beats."""

    frames: np.ndarray      # each beat's frame, ascending
    positions: np.ndarray   # each beat's place in the bar (0 = a bar's first)
    meter: int
    score: float            # the path's total log score (nats), in the terms of ``best_path``


def widened(values: np.ndarray) -> np.ndarray:
    """Each frame's value the largest of its own and its neighbours' (float64)."""
    a = values.astype(np.float64)
    wide = a.copy()
    wide[1:] = np.maximum(wide[1:], a[:-1])
    wide[:-1] = np.maximum(wide[:-1], a[1:])
    return wide


class _Trellis:
    """The states, their scores' terms and one block's step of the decode, for ``best_path``.

    A state is a row (a meter and a place in its bar) and a tempo: scores are arrays of
    (frames, rows, tempi). ``ring`` holds, for each of the last frames, what a beat
    there passes on to each state of the next place in the bar."""

    def __init__(self, act: np.ndarray, model: BarPointer, bar_extra: BarExtra | None) -> None:
        self.n = n = len(act)
        self.periods = periods = model.periods.astype(np.int64)
        self.k_count = k_count = len(periods)
        self.reach = reach = model.reach
        meters = model.meters
        row_meter: list[int] = []
        row_place: list[int] = []
        row_column: list[int] = []
        prev_row: list[int] = []
        for i, m in enumerate(meters):
            first = len(row_meter)
            for b in range(m):
                row_meter.append(m)
                row_place.append(b)
                row_column.append(2 * i + (b == 0))
                prev_row.append(first + (b - 1) % m)
        self.row_meter = np.asarray(row_meter)
        self.row_place = np.asarray(row_place)
        self.row_column = np.asarray(row_column)
        self.prev_row = np.asarray(prev_row)
        self.first_rows = [int(r) for r in np.flatnonzero(self.row_place == 0)]
        rows = self.rows = len(row_meter)
        self.size = rows * k_count

        # Per frame, per meter: the score of a beat that does not start a bar, then of one that does.
        self.gains = np.empty((n, 2 * len(meters)), dtype=np.float32)
        for a in range(0, n, CHUNK):
            wide = widened(act[max(a - 1, 0):a + CHUNK + 1])
            wide = wide[(a > 0):len(wide) - (a + CHUNK < n)]
            for i, m in enumerate(meters):
                other, bar_first = model.observation(wide[:, 0], wide[:, 1], m)
                self.gains[a:a + len(wide), 2 * i] = other
                self.gains[a:a + len(wide), 2 * i + 1] = bar_first
        self.bar_extra = bar_extra

        tempo_log = model.tempo_log
        # What a beat of tempo k + j passes on to tempo k: the move's cost and k's prior.
        self.move = (model.move_log + tempo_log[:, None]).astype(np.float32)
        # Before the first frame, every state passes on the start: its meter's prior and
        # its tempo's (counted at the first beat twice, as the prior of a move to it).
        meter_log = np.array([model.meter_log[int(m)] for m in self.row_meter])
        self.start = (meter_log[:, None] + 2 * tempo_log[None, :]).astype(np.float32)

        self.block = block = int(periods[0])
        self.longest = int(periods[-1])
        # The ring holds a whole number of blocks, at least the longest period and a block.
        self.ring_blocks = -(-(self.longest + block) // block)
        ring_frames = self.ring_blocks * block
        # Where each state of a block's frames reads its predecessor's frame in the ring: the
        # same for every block whose first frame falls on the same ring row.
        # Each block's scores have ``reach`` tempi of -inf either side (read from one more
        # element past the ring), so that every move is a whole-width operation.
        into = np.arange(block)[:, None, None]
        k = np.arange(-reach, k_count + reach)[None, None, :]
        r = self.prev_row[None, :, None]
        inside = (k >= 0) & (k < k_count)
        kk = np.clip(k, 0, k_count - 1)
        self.reads = [np.where(inside, (((p * block + into - periods[kk]) % ring_frames) * rows + r) * k_count + kk,
                               ring_frames * self.size).reshape(block, -1)
                      for p in range(self.ring_blocks)]
        self.ring_frames = ring_frames
        # Renormalised every so many blocks.
        self.renormalise = max(1, RENORMALISE // block)

    def fresh_ring(self) -> np.ndarray:
        """(ring frames, rows, tempi) as before the first frame, followed in memory by
        one -inf (see ``reads``)."""
        flat = np.empty(self.ring_frames * self.size + 1, dtype=np.float32)
        flat[-1] = -np.inf
        ring = flat[:-1].reshape(self.ring_frames, self.rows, self.k_count)
        ring[:] = self.start
        return ring

    def kept(self, frame: int) -> np.ndarray:
        """The ring's rows a block starting at ``frame`` reads: the longest period before it."""
        return (frame - self.longest + np.arange(self.longest)) % self.ring_frames

    def step(self, ring: np.ndarray, t0: int, offset: float,
             back: np.ndarray | None = None) -> tuple[np.ndarray, float]:
        """Scores the block of frames from ``t0`` (a multiple of the block) and passes them
        on into ``ring``; ``offset``, the score taken out of the ring so far, is returned,
        grown if the scores were renormalised here. With ``back`` ((frames, rows, tempi),
        int8), notes there which move each state passed on (the tempo's index j + reach:
        from tempo k + j to tempo k). Returns the block's scores (frames, rows, tempi)."""
        index = t0 // self.block
        if index and index % self.renormalise == 0:
            top = float(ring[self.kept(t0)].max())
            ring -= np.float32(top)
            offset += top
        t1 = min(t0 + self.block, self.n)
        m = t1 - t0
        k_count, reach = self.k_count, self.reach
        whole = ring.base
        assert whole is not None        # the ring is a view of its array with the -inf past its end
        wide = whole.take(self.reads[index % self.ring_blocks][:m]).reshape(m, self.rows, k_count + 2 * reach)
        wide += self.gains[t0:t1][:, self.row_column][:, :, None]
        score = wide[:, :, reach:reach + k_count]
        if self.bar_extra is not None:
            extra = self.bar_extra[t0:t1]
            for r in self.first_rows:
                score[:, r, :] += extra
        move = self.move
        passed = score + move[:, reach]
        if back is not None:
            noted = back[:m]
            noted[:] = reach
            change = np.empty_like(noted)
        for j in range(1, reach + 1):
            for d in (reach + j, reach - j):
                cand = wide[:, :, d:d + k_count] + move[:, d]
                if back is not None:
                    # noted = d where the move beats the best so far (as arithmetic: fast).
                    np.subtract(np.int8(d), noted, out=change)
                    change *= (cand > passed).view(np.int8)
                    noted += change
                np.maximum(passed, cand, out=passed)
        at = (t0 % self.ring_frames)
        ring[at:at + m] = passed
        return score, offset


def best_path(act: np.ndarray, model: BarPointer, bar_extra: BarExtra | None = None,
              checkpoint: int | None = None) -> Path:
    """The likeliest path for activations ``act`` (frames, 2: beat, downbeat).

    ``bar_extra`` (frames, tempo states of ``model``), if given, is more evidence that a
    beat starts a bar: log odds (nats) added to the score of every beat at that frame and
    tempo that starts one, whatever its meter: an array, or anything with a ``shape`` whose
    ``[t0:t1]`` gives the float32 rows of those frames (``harmony.BarEvidence``, which
    computes them as they are asked for: a block of frames at a time, in order, each
    stretch between checkpoints again on the way back). ``checkpoint``: frames between the
    checkpoints of the forward pass (see the module docstring; rounded up to whole
    blocks; by default, the whole recording at once). The path's ``score`` is the sum of
    its beats' observations, extra evidence, tempo priors and moves, and its meter's
    prior (with its first beat's tempo prior counted twice)."""
    n = len(act)
    if n == 0:
        raise ValueError("no frames to decode")
    if bar_extra is not None:
        if isinstance(bar_extra, np.ndarray) or not hasattr(bar_extra, "shape"):
            bar_extra = np.asarray(bar_extra, dtype=np.float32)
        if tuple(bar_extra.shape) != (n, len(model.periods)):
            raise ValueError(f"bar_extra must be (frames, tempo states) = {(n, len(model.periods))}, "
                             f"not {bar_extra.shape}")
    trellis = _Trellis(act, model, bar_extra)
    block, periods = trellis.block, trellis.periods
    spacing = n if checkpoint is None else checkpoint
    spacing = max(1, -(-min(spacing, n) // block)) * block
    starts = list(range(0, n, spacing))
    shape = (min(spacing, n), trellis.rows, trellis.k_count)

    # Forward: the best end, and the ring at each checkpoint (the last stretch's moves noted).
    ring = trellis.fresh_ring()
    offset = 0.0
    saved: list[tuple[np.ndarray, float]] = []
    back = np.empty(shape, dtype=np.int8)
    best, best_at = -math.inf, (0, 0)
    for c in starts:
        saved.append((ring[trellis.kept(c)], offset))
        last = c == starts[-1]
        for t0 in range(c, min(c + spacing, n), block):
            score, offset = trellis.step(ring, t0, offset, back[t0 - c:] if last else None)
            if t0 + block - 1 + trellis.longest >= n:
                # A path ends with a beat within a period of the end.
                t = np.arange(t0, t0 + len(score))
                ends = np.where((t[:, None] + periods[None, :] >= n)[:, None, :], score, -np.inf)
                top = int(np.argmax(ends))
                value = float(ends.flat[top]) + offset
                if value > best:
                    best, best_at = value, (t0 + top // trellis.size, top % trellis.size)

    # Back, a stretch at a time from the last, its moves noted anew from its checkpoint.
    frames: list[int] = []
    rows: list[int] = []
    at, state = best_at
    row, k = divmod(state, trellis.k_count)
    stretch = len(starts) - 1
    while True:
        frames.append(at)
        rows.append(row)
        source = at - int(periods[k])
        if source < 0:
            break
        while source < starts[stretch]:
            stretch -= 1
            c = starts[stretch]
            ring = trellis.fresh_ring()
            kept, offset = saved[stretch]
            ring[trellis.kept(c)] = kept
            for t0 in range(c, min(c + spacing, source + 1), block):
                offset = trellis.step(ring, t0, offset, back[t0 - c:])[1]
        row = int(trellis.prev_row[row])
        k += int(back[source - starts[stretch], row, k]) - trellis.reach
        at = source
    positions = trellis.row_place[rows[::-1]]
    return Path(np.asarray(frames[::-1]), positions, int(trellis.row_meter[rows[0]]), best)
