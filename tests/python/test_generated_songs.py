"""Generated songs of the beat corpus: the beats they claim are where their MIDI puts them."""

import sys
from pathlib import Path

import pytest

mido = pytest.importorskip("mido")
np = pytest.importorskip("numpy")

TRAINING = Path(__file__).resolve().parents[2] / "training"
sys.path.insert(0, str(TRAINING))
import corpus  # noqa: E402
import generated  # noqa: E402
from generated import midi, split  # noqa: E402

TEMPLATES = [t.name for t in generated.TEMPLATES]
SEEDS = range(4)


def songs(names=TEMPLATES, seeds=SEEDS):
    return [generated.build_song(name, seed) for name in names for seed in seeds]


def read_back(path):
    """[(seconds, channel, pitch)] of the note-ons of a MIDI file, timed by mido's own reading
    of its tempo map."""
    out, now = [], 0.0
    for message in mido.MidiFile(path):
        now += message.time
        if message.type == "note_on" and message.velocity > 0:
            out.append((now, message.channel, message.note))
    return out


def downbeat_of(song, tick):
    """The truth downbeat (seconds) of the bar holding `tick`."""
    downs = [t for t, p in song.truth_ticks() if p == 1]
    return song.seconds(max(d for d in downs if d <= tick))


@pytest.mark.parametrize("name", TEMPLATES)
def test_truth_agrees_with_the_midi(tmp_path, name):
    for song in songs([name]):
        truth = song.truth()
        assert truth and all(b[0] > a[0] for a, b in zip(truth, truth[1:]))
        # The file on the grid, read back by mido: the first sound at the song's origin, and
        # every note written on a bar line sounds on that bar's truth downbeat (to 1 ms),
        # whatever the meter, bar lengths, pickup, swing and tempo curve.
        path = midi.write_file(song, tmp_path / f"{song.name}.mid")
        heard = read_back(path)
        start = heard[0][0]
        assert start == pytest.approx(song.clock(song.origin), abs=1e-6)
        at = {}
        for t, channel, pitch in heard:
            at.setdefault((channel, pitch), []).append(t - start)
        ones = [n for n in song.notes if n.one]
        assert ones
        for note in ones:
            expected = downbeat_of(song, note.tick)
            assert min(abs(t - expected) for t in at[(note.channel, note.pitch)]) < 1e-3, note
        # The corpus' own reader of MIDI files finds the same beats and bar positions from
        # the file's tempo map and time signatures (it stops at the last note-on).
        _, beats, _ = corpus.read_midi(path.read_bytes())
        found = [(t - start, p) for t, p in beats if -1e-6 <= t - start <= truth[-1][0] + 1e-6]
        assert len(found) >= len(truth) - 7
        assert [p for _, p in found] == [p for _, p in truth[:len(found)]]
        assert np.allclose([t for t, _ in found], [t for t, _ in truth[:len(found)]], atol=1e-3)
        # Rendered with human timing, each such note is still within the jitter of its downbeat.
        lead_in = 0.5
        times = midi.note_times(song, lead_in, seed=3)
        bound = midi.max_shift(song) + 1e-3
        for note, (on, _) in zip(song.notes, times):
            if note.one:
                assert abs(on - lead_in - downbeat_of(song, note.tick)) <= bound
        # Most downbeats carry a note written on the bar line.
        marked = {downbeat_of(song, n.tick) for n in ones}
        downs = [t for t, p in truth if p == 1]
        assert len(marked & set(downs)) >= 0.75 * len(downs)


def test_messages_follow_the_note_times_and_are_deterministic():
    song = generated.build_song("funk", 2)
    again = generated.build_song("funk", 2)
    assert song.notes == again.notes and song.tempo == again.tempo
    messages = midi.messages(song, lead_in=1.0, seed=5, drum_kit=8)
    assert messages == midi.messages(again, lead_in=1.0, seed=5, drum_kit=8)
    ons = sorted(round(t, 9) for t, m in messages if m.type == "note_on")
    assert ons == sorted(round(on, 9) for on, _ in midi.note_times(song, 1.0, 5))
    # Human timing moves notes by some milliseconds, never past its bound.
    nominal = midi.note_times(without_timing(song), 1.0, 5)
    shifts = [a[0] - b[0] for a, b in zip(midi.note_times(song, 1.0, 5), nominal)]
    assert 0.001 < np.std(shifts) and max(map(abs, shifts)) <= midi.max_shift(song) + 1e-9
    assert [p.program for _, p in messages if p.type == "program_change" and p.channel == 9] == [8]


def without_timing(song):
    """The same song without human timing."""
    import copy

    plain = copy.copy(song)
    plain.jitter_ms, plain.laid_back_ms = 0.0, 0.0
    return plain


@pytest.mark.parametrize("name,meter,per_bar", [("six_eight", "6/8", 2), ("six_eight", "12/8", 4),
                                                ("jig", "6/8", 2), ("slow_twelve_eight", "12/8", 4)])
def test_compound_meters_count_dotted_quarters(name, meter, per_bar):
    chosen = [s for s in songs([name], range(12)) if s.meter == meter]
    assert chosen
    for song in chosen:
        ticks = song.truth_ticks()
        assert {b - a for (a, _), (b, _) in zip(ticks, ticks[1:])} == {720}
        assert max(p for _, p in ticks) == per_bar
        # The drums and chords move in eighths: three to a beat.
        offsets = {(n.tick - ticks[0][0]) % 720 for n in song.notes if n.part in ("drums", "comp")}
        assert offsets <= {0, 240, 480}


def test_pickups_start_before_bar_one():
    picked = [s for s in songs(TEMPLATES, range(3)) if s.pickup]
    assert len(picked) > 10
    for song in picked:
        bar_one = next(b for b in song.bars if b.index == 1)
        first = min(n.tick for n in song.notes)
        assert first == song.origin == bar_one.start - song.pickup
        ticks = song.truth_ticks()
        lead = [p for t, p in ticks if t < bar_one.start]
        meter = song.bars[0].beats
        # Whole beats of pickup are the last beats of a bar of the first bar's meter; an
        # eighth's pickup holds no beat.
        assert lead == list(range(meter - len(lead) + 1, meter + 1))
        assert len(lead) == song.pickup // song.bars[0].beat
        assert song.seconds(bar_one.start) > 0 and song.truth()[len(lead)][1] == 1


@pytest.mark.parametrize("shape", ["rit", "accel", "step", "rubato"])
def test_tempo_curves_move_the_beats_as_the_map_says(shape):
    chosen = [s for s in songs(TEMPLATES, range(4)) if s.tempo_shape == shape]
    assert chosen
    for song in chosen:
        ticks = np.array([t for t, _ in song.truth_ticks()])
        seconds = np.array([t for t, _ in song.truth()])
        beat = song.bars[-1].beat
        # Each beat lasts what the map's microseconds a quarter say, summed over its eighths.
        us = dict(song.tempo)
        marks = sorted(us)
        expected = []
        for a, b in zip(ticks, ticks[1:]):
            total = 0.0
            for e in range(a, b, 240):
                total += us[max(m for m in marks if m <= e)] * 240 / 480 / 1e6
            expected.append(total)
        assert np.allclose(np.diff(seconds), expected, atol=1e-6)
        bpm = 60 / np.diff(seconds)
        start = 60e6 * 480 / beat / us[0]
        assert bpm[0] == pytest.approx(start, rel=0.09 if shape == "rubato" else 1e-3)
        if shape == "rit":
            assert bpm[-1] < 0.9 * bpm[0]
        elif shape == "accel":
            assert bpm.max() > 1.05 * bpm[0] and bpm.min() == pytest.approx(bpm[0], rel=1e-3)
        elif shape == "step":
            assert len(set(np.round(bpm, 2))) == 2
        else:
            assert 1.05 < bpm.max() / bpm.min() < 1.2


def test_the_split_keeps_held_out_templates_out_of_training():
    held = {t.name for t in generated.TEMPLATES if t.held_out}
    assert len(held) >= 4
    chosen = split.songs(16, 4)
    parts = {}
    for song, template, _, part in chosen:
        parts.setdefault(template, set()).add(part)
        assert (part == "test") if template in held else True
    for template, seen in parts.items():
        assert seen == ({"test"} if template in held else {"train", "validation", "test"}), template
    items = [i for i in corpus.plan() if i["source"] == "generated"]
    assert {i["song"] for i in items} == {s for s, *_ in chosen}
    for item in items:
        if item["part"] != "test":
            assert item["template"] not in held
            assert corpus.FONTS[item["font"]][2], "a font kept for testing trained"
    # A song is in one part only, and the same plan comes again.
    assert len({i["song"] for i in items}) == len(items)
    assert [i["name"] for i in items] == [i["name"] for i in corpus.plan() if i["source"] == "generated"]


@pytest.mark.slow
def test_a_generated_item_renders_into_the_corpus_format(tmp_path):
    pytest.importorskip("soundfile")
    if not corpus.FONTS["fluidr3"][0].exists():
        pytest.skip("fluid-soundfont-gm is not installed")
    item = next(i for i in corpus.plan() if i["source"] == "generated" and i["template"] == "waltz")
    item = dict(item, part="validation", font="fluidr3", lead_in=1.25)
    entry = corpus.render_item(item, str(tmp_path))
    with np.load(tmp_path / f"{item['name']}.npz") as data:
        beats, downbeats, fps = data["beats"], data["downbeats"], float(data["fps"])
        frames = len(data["features"])
    truth = [line.split() for line in (tmp_path / f"{item['name']}.beats").read_text().splitlines()]
    assert np.allclose(beats, [float(t) for t, _ in truth], atol=1e-6)
    assert np.allclose(downbeats, [float(t) for t, p in truth if p == "1"], atol=1e-6)
    assert entry["meter"] == 3 and "3/4" in entry["tags"]
    assert beats[0] >= 1.25 and frames / fps >= beats[-1]
    assert (tmp_path / f"{item['name']}.flac").exists()
