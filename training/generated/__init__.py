"""Generated songs for the beat corpus: many styles, the truth known by construction.

- `templates.py`: the style templates (meters, tempos, grooves, sounds, looseness) and the
  chord progressions;
- `patterns.py`: what drums, bass, chords and tune play in one bar;
- `song.py`: one song from a template and a seed: form (intro, verses, choruses, breakdown),
  pickup, bars, harmony, tempo map, notes, and the beats felt (`Song.truth`);
- `midi.py`: the song as timed MIDI messages for the renderer, or as a MIDI file.

Development only: it needs mido (through `midi.py`), never part of the shipped package.
"""

from .song import Song, build_song  # noqa: F401
from .templates import TEMPLATES, template  # noqa: F401
