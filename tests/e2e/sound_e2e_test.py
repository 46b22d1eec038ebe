"""End-to-end runs of the sound functions: on the sound test ROM a user
process plays and the workstation reports what it plays; on the notes ROM
each note is heard, at its pitch, in what SDL's disk driver received."""
import os
import shutil
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import run, ROMS  # noqa: E402
from host_e2e_test import workstation, peak_frequency  # noqa: E402


class sound_test(unittest.TestCase):
    def test_a_process_sees_note_sfx_and_music(self):
        r = run(self, "sound")
        self.assertEqual(r.rc, 0, r.out)
        lines = r.out.splitlines()
        self.assertEqual(lines[:4], [
            "player 4",
            "types function function function",
            "results 0 0 0",
            "loose true true true",
        ])


class sound_stat_test(unittest.TestCase):
    def test_stat_reports_the_note_a_process_plays(self):
        r = run(self, "sound")
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(r.out.splitlines()[4:], [
            "owner true",
            "sounding true",
            "note on true",
            "pitch true",
            "volume true",
            "idle channel true",
            "no music true",
            "root is not the owner true",
            "owner seen by root true",
        ])


class notes_heard_test(unittest.TestCase):
    """The cases of the notes ROM, in its order: (kind, pitch). Each starts
    after every channel has been stopped and silence has followed, so the
    audio callback has stopped mixing before it."""
    CASES = [("held", 57), ("held", 62), ("held", 64), ("held", 69), ("echo", 60),
             ("oneshot", 67)]
    BLOCK = 512  # frames the device asks for at a time
    DELAY = 200 * 126  # the echo's delay in frames
    LOUD = 1000

    def frames(self):
        """The left channel of what the device received so far."""
        with open(self.raw, "rb") as f:
            data = f.read()
        return np.frombuffer(data[:len(data) // 4 * 4], dtype="<i2")[0::2]

    def wait_frames(self, what, pred):
        """Waits for the output to satisfy pred; its frames then."""
        got = None

        def ready():
            nonlocal got
            got = self.frames() if os.path.exists(self.raw) else np.zeros(0, np.int16)
            return pred(got)

        self.assertTrue(self.w.wait_for(ready), "%s (%d frames)" % (what, len(got)))
        return got

    def wait_silence(self, what, after=0):
        """The frame count once the last four blocks received are silent,
        and more than eight blocks came after frame `after` (the device may
        have mixed three that are not written yet)."""
        n = 4 * self.BLOCK
        return len(self.wait_frames(
            what, lambda x: len(x) >= max(n, after + 2 * n) and not x[-n:].any()))

    def assert_pitch(self, x, pitch, what):
        want = 440.0 * 2 ** ((pitch - 57) / 12)
        cents = 1200 * np.log2(peak_frequency(x) / want)
        self.assertLess(abs(cents), 10, "%s: %.2f cents from %.2f Hz" % (what, cents, want))

    def test_every_note_is_heard_at_its_pitch(self):
        folder = tempfile.mkdtemp(prefix="kvd_notes_")
        self.addCleanup(shutil.rmtree, folder, True)
        self.raw = os.path.join(folder, "out.raw")
        self.w = w = workstation(self, os.path.join(ROMS, "notes.dat"), args=["-x"],
                                 env={"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "disk",
                                      "SDL_DISKAUDIOFILE": self.raw})
        self.assertTrue(w.wait_line("ready"), w.lines)
        drive = os.path.join(w.appdata, "drive")
        for i, (kind, pitch) in enumerate(self.CASES, 1):
            what = "case %d (%s, pitch %d)" % (i, kind, pitch)
            open(os.path.join(drive, "stop%d.txt" % i), "w").close()
            self.assertTrue(w.wait_line("stopped %d" % i), w.lines)
            start = self.wait_silence("silence before " + what, len(self.frames()))
            open(os.path.join(drive, "go%d.txt" % i), "w").close()
            self.assertTrue(w.wait_line("played %d" % i), w.lines)

            def onset(x):
                loud = np.flatnonzero(np.abs(x[start:]) > self.LOUD)
                return start + int(loud[0]) if len(loud) else None

            # A steady stretch of the note, or the whole of the one-shot.
            span = 16384 if kind == "held" else 4096
            x = self.wait_frames(what + " heard",
                                 lambda x: onset(x) is not None and len(x) >= onset(x) + 441 + span)
            at = onset(x)
            self.assert_pitch(x[at + 441:at + 441 + span], pitch, what)
            if kind == "oneshot":
                # Three steps of four ticks, then nothing.
                self.assertGreater(np.abs(x[at + 4096:at + 4300]).max(), self.LOUD, what)
                x = self.wait_frames(what + " ended", lambda x: len(x) >= at + 8192)
                self.assertFalse(x[at + 4404 + self.BLOCK:at + 8192].any(), what)
                continue
            open(os.path.join(drive, "release%d.txt" % i), "w").close()
            self.assertTrue(w.wait_line("released %d" % i), w.lines)
            if kind == "echo":
                # Once the note is released, nothing new enters the echo: each
                # delay's worth of sound is the last one's at half the level,
                # heard though silence may lie between the repeats. The
                # release lies at most four blocks past what was written when
                # it was printed (one mixed, two in the writer's buffer).
                released = len(self.frames()) + 4 * self.BLOCK
                d = self.DELAY
                x = self.wait_frames(what + " echoes",
                                     lambda x: len(x) >= released + 2 * d)
                first = x[released:released + d].astype(np.float64)
                second = x[released + d:released + 2 * d].astype(np.float64)
                rms = lambda v: np.sqrt(np.mean(v * v))
                self.assertGreater(rms(first), 200, what)
                self.assertAlmostEqual(rms(second) / rms(first), 0.5, delta=0.05, msg=what)
                self.assert_pitch(second, pitch, what + " echo")
        self.wait_silence("silence after the last case")
        self.assertEqual(w.stop(), 0, w.stderr()[-2000:])


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import unittest_main
    unittest_main.main()
