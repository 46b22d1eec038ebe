"""End-to-end runs of the workstation program on test system ROMs, headless,
checking standard output, the exit code, log.txt and the configuration file."""
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import time
import sys
import unittest

KAVELUND = os.environ["KVD_KAVELUND"]
ROMS = os.environ["KVD_E2E_ROMS"]
STOCK_LUA = "/usr/bin/lua5.4"
# The sanitizer build runs several times slower: its waits are longer, and
# figures of time are checked only in the optimised build.
SANITIZED = os.environ.get("KVD_SANITIZED") == "1"
SLOW = 5 if SANITIZED else 1
sys.path.insert(0, os.path.join(os.environ["KVD_SOURCE_DIR"], "tests", "pdisk"))


def place_program(exe):
    """The program at exe, beside the ROM its run reads: a hard link where
    the folders share a file system (no copy of a large sanitizer build for
    each run), a copy elsewhere."""
    try:
        os.link(KAVELUND, exe)
    except OSError:
        shutil.copy(KAVELUND, exe)


def read_blobs(path):
    with open(path, "rb") as f:
        data = f.read()
    blobs, at = [], 0
    while at + 4 <= len(data):
        (n,) = struct.unpack_from(">i", data, at)
        blobs.append(data[at + 4:at + 4 + n])
        at += 4 + n
    return blobs


def pack_blobs(blobs):
    return b"".join(struct.pack(">i", len(b)) + b for b in blobs)


class run:
    """One run of the program from a fresh folder of its own."""

    def __init__(self, case, rom=None, sysrom=None, args=None, timeout=60 * SLOW, start_only=False,
                 prepare=None, preexec=None):
        self.tmp = tempfile.mkdtemp(prefix="kvd_e2e_")
        case.addCleanup(shutil.rmtree, self.tmp, True)
        bin_dir = os.path.join(self.tmp, "bin")
        os.mkdir(bin_dir)
        self.exe = os.path.join(bin_dir, "kavelund")
        place_program(self.exe)
        if rom is not None:
            shutil.copy(os.path.join(ROMS, rom + ".dat"), os.path.join(bin_dir, "sysrom.dat"))
        elif sysrom is not None:
            with open(os.path.join(bin_dir, "sysrom.dat"), "wb") as f:
                f.write(sysrom)
        self.home = os.path.join(self.tmp, "home")
        self.appdata = os.path.join(self.tmp, "appdata")
        os.mkdir(self.home)
        if prepare:
            prepare(self)
        argv = [self.exe] + (args if args is not None else ["-x", "-home", self.appdata])
        env = dict(os.environ, HOME=self.home, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.pop("XDG_DATA_HOME", None)
        env.pop("XDG_DESKTOP_DIR", None)  # the desktop stays under the run's home
        argv = [a.replace("{appdata}", self.appdata) for a in argv]
        if start_only:
            self.proc = subprocess.Popen(argv, env=env, cwd=self.tmp, stdout=subprocess.PIPE,
                                         preexec_fn=preexec)
            return
        p = subprocess.run(argv, env=env, cwd=self.tmp, capture_output=True, timeout=timeout,
                           preexec_fn=preexec)
        self.rc = p.returncode
        self.out = p.stdout.decode("latin-1")
        self.err = p.stderr.decode("latin-1")

    def default_appdata(self, export="shared"):
        return os.path.join(self.home, ".local/share/Kavelund/exp", export)

    def log(self, folder=None):
        path = os.path.join(folder or self.appdata, "log.txt")
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        return re.sub(r"(?m)^\[\d{6,} \d{3,}\] ", "", text)


class startup_test(unittest.TestCase):
    def test_greeting_rom_boots_and_exits(self):
        r = run(self, "hello")
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.out, "hello from boot\nframe 1\nframe 2\nframe 3\n")
        log = r.log()
        self.assertTrue(log.startswith("load_kavelund_dat_files: sysrom.dat // from: " +
                                       r.exe.replace("kavelund", "sysrom.dat") + "\n"), log)
        for line in ["booting kavelund 0.2.1e\n", "build: 251114-054042\n",
                     "creating process 1 [root] [root]\n"]:
            self.assertIn(line, log)
        self.assertRegex(log, r"anywhen init: \d+ms\n")

    def test_failure_table(self):
        hello = read_blobs(os.path.join(ROMS, "hello.dat"))
        cases = [
            ("missing file", dict(), 1, "sysrom.dat not found\n"),
            ("one blob", dict(sysrom=pack_blobs(hello[:1])), 1,
             "sysrom.dat cannot be used: holds 1 blob, and the system ROM is blob 1\n"),
            ("no boot script", dict(rom="noboot"), 1, "could not find /system/boot.lua\n"),
        ]
        for name, kw, rc, out in cases:
            with self.subTest(name):
                r = run(self, **kw)
                self.assertEqual((r.rc, r.out), (rc, out))
                if out == "sysrom.dat not found\n":
                    self.assertIn(out, r.log())
        r = run(self, "badboot")
        self.assertEqual(r.rc, 1)
        self.assertRegex(r.out, r"^error in /system/boot\.lua\[string .*\]:3: .*'\)' expected.*\n$")

    def test_over_long_home_is_refused(self):
        tmp = tempfile.mkdtemp(prefix="kvd_e2e_home_")
        self.addCleanup(shutil.rmtree, tmp, True)
        for n in (1023, 1100):
            with self.subTest(n):
                home = os.path.join(tmp, "h" * (n - len(tmp) - 1))
                self.assertEqual(len(home), n)
                r = run(self, "hello", args=["-x", "-home", home])
                self.assertEqual((r.rc, r.out), (1, "ERROR: the -home folder name is too long\n"))
                self.assertEqual(os.listdir(tmp), [])  # nothing written beside it

    def test_start_up_files_that_cannot_be_used(self):
        """Odd host files where start-up reads: each reaches the first frame
        (or exits 1 for the system ROM) and is named with its reason on
        standard error and in the log."""
        hello = read_blobs(os.path.join(ROMS, "hello.dat"))
        garbage = random.Random(51).randbytes(5000).replace(b"\n", b" ")

        def at(where, name, make):
            def prepare(r):
                folder = os.path.dirname(r.exe) if where == "bin" else r.appdata
                os.makedirs(folder, exist_ok=True)
                make(os.path.join(folder, name))
            return prepare

        def data(b):
            def make(path):
                with open(path, "wb") as f:
                    f.write(b)
            return make

        def link(target):
            return lambda path: os.symlink(target, path)

        maps, cfg, rom = "sdl_controllers.txt", "kavelund_config.txt", "sysrom.dat"
        rows = [
            # (case, prepare, system ROM bytes or None for hello, exit code,
            #  first line of output, what standard error and the log say)
            ("mappings fifo", at("bin", maps, os.mkfifo), None, 0, "hello from boot",
             maps + " is a FIFO; not read"),
            ("mappings /dev/zero", at("appdata", maps, link("/dev/zero")), None, 0,
             "hello from boot", maps + " is a device; not read"),
            ("mappings /dev/urandom", at("bin", maps, link("/dev/urandom")), None, 0,
             "hello from boot", maps + " is a device; not read"),
            ("config fifo", at("appdata", cfg, os.mkfifo), None, 0, "hello from boot",
             cfg + " is a FIFO; nothing is mounted from it"),
            ("config folder", at("appdata", cfg, os.mkdir), None, 0, "hello from boot",
             cfg + " is a folder; nothing is mounted from it"),
            ("config oversized", at("appdata", cfg, data(b"#" * (1 << 24) + b"\n")), None, 0,
             "hello from boot", cfg + " is larger than 16777216 bytes; nothing is mounted from it"),
            ("config empty", at("appdata", cfg, data(b"")), None, 0, "hello from boot",
             cfg + " is empty; nothing is mounted at /"),
            ("config garbage", at("appdata", cfg, data(garbage)), None, 0, "hello from boot",
             cfg + " has no mount line for /; nothing is mounted there"),
            ("sysrom empty", None, b"", 1, "sysrom.dat cannot be used: is empty",
             "sysrom.dat cannot be used: "),
            ("sysrom cut in a length", None, pack_blobs(hello[:1]) + b"\0\0", 1,
             "sysrom.dat cannot be used: ends inside the length of blob 1 (2 of 4 bytes)",
             " ends inside the length of blob 1 (2 of 4 bytes)"),
            ("sysrom random bytes", None, b"\x9f" + garbage, 1,
             "sysrom.dat cannot be used: gives blob 0 a length out of range (-1" ,
             " gives blob 0 a length out of range (-1"),
            ("sysrom fifo", at("bin", rom, os.mkfifo), None, 1, "sysrom.dat cannot be used: is a FIFO",
             rom + " is a FIFO"),
            ("sysrom folder", at("bin", rom, os.mkdir), None, 1,
             "sysrom.dat cannot be used: is a folder", rom + " is a folder"),
        ]
        for name, prepare, sysrom, rc, first, said in rows:
            with self.subTest(name):
                def ready(r):
                    if name.startswith("sysrom") and prepare:
                        os.unlink(os.path.join(os.path.dirname(r.exe), rom))
                    if prepare:
                        prepare(r)
                r = run(self, "hello" if sysrom is None else None, sysrom=sysrom, prepare=ready,
                        timeout=20 * SLOW)
                self.assertEqual(r.rc, rc, r.err)
                self.assertTrue(r.out.startswith(first), r.out)
                self.assertIn(said, r.err)
                self.assertIn(said, r.log())
                if name.startswith("config"):
                    self.assertNotIn("mount: [/]", r.log())

        # The largest configuration read: a 10 MB comment line does not hide
        # the mount line after it.
        drive = tempfile.mkdtemp(prefix="kvd_e2e_drive_")
        self.addCleanup(shutil.rmtree, drive, True)
        tail = ("\nmount / %s\n" % drive).encode()
        big = b"#" * (10 << 20) + b"\n" + b"#" * ((1 << 24) - (10 << 20) - 1 - len(tail)) + tail
        self.assertEqual(len(big), 1 << 24)
        r = run(self, "hello", prepare=at("appdata", cfg, data(big)))
        self.assertEqual((r.rc, r.err), (0, ""))
        self.assertIn("mount: [/] [%s]\n" % drive, r.log())

    def test_the_default_configuration_is_written_whole_or_not_at_all(self):
        import resource

        def full_disk():  # every file stops at 16 bytes, the log too
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))
        r = run(self, "hello", preexec=full_disk)
        cfg = os.path.join(r.appdata, "kavelund_config.txt")
        self.assertEqual((r.rc, r.out), (1, "ERROR: could not write to %s\n" % cfg))
        self.assertIn("could not write the default configuration %s: File too large" % cfg, r.err)
        self.assertEqual(sorted(os.listdir(r.appdata)), ["drive", "log.txt"])
        # a later start with room writes it, and mounts the drive
        r2 = run(self, "hello", args=["-x", "-home", r.appdata])
        self.assertEqual(r2.rc, 0)
        with open(cfg, "rb") as f:
            self.assertEqual(f.read(), ("# kavelund config\n\nmount / %s/drive\n" % r.appdata).encode())
        self.assertIn("mount: [/] [%s/drive]" % r.appdata, r2.log(r.appdata))

    def test_the_capture_folder_is_made_with_its_parents(self):
        # no Desktop folder in the home: the capture folder is made with it
        r = run(self, "capture", args=["-home", "{appdata}"], timeout=60 * SLOW)
        self.assertEqual(r.rc, 0, r.err)
        self.assertEqual(r.out, "landed audio.raw,shot.png\n")
        desk = os.path.join(r.home, "Desktop", "kavelund_desktop")
        self.assertEqual(sorted(os.listdir(desk)), ["audio.raw", "shot.png"])
        # a desktop the folder cannot be made in is named on standard error
        r = run(self, "capture", args=["-home", "{appdata}"],
                prepare=lambda r: open(os.path.join(r.home, "Desktop"), "w").close())
        self.assertEqual((r.rc, r.out), (0, "no capture folder\n"))
        desk = os.path.join(r.home, "Desktop", "kavelund_desktop")
        said = "could not make the capture folder %s: Not a directory" % desk
        self.assertIn(said, r.err)
        self.assertIn(said, r.log())

    def test_mount_lines_leave_room_for_the_system_mounts(self):
        appdata = tempfile.mkdtemp(prefix="kvd_e2e_cfg_")
        self.addCleanup(shutil.rmtree, appdata, True)
        with open(os.path.join(appdata, "kavelund_config.txt"), "w") as f:
            f.write("".join("mount /m%d /tmp\n" % i for i in range(9000)))
        r = run(self, "hello", args=["-x", "-home", appdata])
        self.assertEqual((r.rc, r.out.splitlines()[0]), (0, "hello from boot"))
        log = r.log(appdata)
        self.assertIn("mount table nearly full; the remaining mount lines are skipped\n", log)
        # /ram before the file; 64 slots left for the system and userland.
        self.assertEqual(len(re.findall(r"mount: \[/m\d+\]", log)), 8192 - 1 - 64)

    def test_unwritable_configuration_file(self):
        r = run(self, "hello", args=["-x", "-home", "/dev/null/kvd"])
        self.assertEqual(r.rc, 1)
        self.assertEqual(r.out, "ERROR: could not write to /dev/null/kvd/kavelund_config.txt\n")

    def test_blob_runs(self):
        hello = read_blobs(os.path.join(ROMS, "hello.dat"))
        cases = {
            "empty export name": [b""] + hello[1:],
            "range-breaking length ends the run": None,
            "exported cartridge": read_blobs(os.path.join(ROMS, "hello_cart.dat")),
        }
        for name, blobs in cases.items():
            with self.subTest(name):
                data = pack_blobs(blobs) if blobs else pack_blobs(hello) + struct.pack(">i", -1) + b"junk"
                r = run(self, sysrom=data)
                self.assertEqual((r.rc, r.out.splitlines()[0]), (0, "hello from boot"))
        self.assertEqual(len(read_blobs(os.path.join(ROMS, "hello_cart.dat"))), 3)
        # Blob 0 names the export folder of the application data.
        r = run(self, "hello_cart", args=["-x"])
        self.assertIn("booting kavelund", r.log(r.default_appdata("demo")))

    def test_arguments(self):
        cases = [
            # (arguments, where the log goes: None is the default folder)
            (["-x", "-homedir", "{appdata}"], "appdata"),
            (["-xyz", "-display", "2", "-home", "{appdata}", "bare"], "appdata"),
            (["-x", "-foo", "{appdata}"], None),
            (["-x", ">", "-home", "{appdata}"], None),
            (["-x", "-use_system_rom", "{appdata}", "-home", "{appdata}"], "appdata"),
        ]
        for args, where in cases:
            with self.subTest(" ".join(args)):
                r = run(self, "hello", args=args)
                self.assertEqual(r.rc, 0)
                folder = r.appdata if where else r.default_appdata()
                log = r.log(folder)
                self.assertIn("booting kavelund", log)
                # Lines logged before the command line was read go there too.
                self.assertTrue(log.startswith("load_kavelund_dat_files: "), log)
                if where:
                    self.assertFalse(os.path.exists(os.path.join(r.default_appdata(), "log.txt")))
                else:
                    self.assertFalse(os.path.exists(r.appdata))

    def test_headless_skips_the_boot_hold(self):
        r = run(self, "gate", args=["-xyz", "-home", "{appdata}"])
        self.assertIn("child ran at frame 0\n", r.out)
        r = run(self, "gate", args=["-home", "{appdata}"])
        frame = int(re.search(r"child ran at frame (\d+)", r.out).group(1))
        self.assertGreaterEqual(frame, 2200 / 16.6)

    def test_configuration_file(self):
        r = run(self, "hello")
        drive = os.path.join(r.appdata, "drive")
        with open(os.path.join(r.appdata, "kavelund_config.txt"), "rb") as f:
            self.assertEqual(f.read(), ("# kavelund config\n\nmount / %s\n" % drive).encode())
        log = r.log()
        self.assertIn("writing default config to %s/kavelund_config.txt\n" % r.appdata, log)
        self.assertIn("mount: [/] [%s]\n" % drive, log)
        self.assertTrue(os.path.isdir(drive))

        # An existing file is read as it is: mount lines only.
        appdata = os.path.join(r.tmp, "second")
        os.mkdir(appdata)
        with open(os.path.join(appdata, "kavelund_config.txt"), "wb") as f:
            f.write(b"# comment\nmount /foo   /tmp/with space\r\nmount  /bar\nMount /x /y\nmount /z\t/t\n")
        r2 = run(self, "hello", args=["-x", "-home", appdata])
        log = r2.log(appdata)
        self.assertNotIn("writing default config", log)
        mounts = re.findall(r"mount: \[(.*?)\] \[(.*?)\]\n", log)
        self.assertEqual(mounts, [("/foo", "/tmp/with space"), ("", "/bar"), ("/z", "\t/t")])


class frames_test(unittest.TestCase):
    def test_exit_hold_runs_60_frames_then_120_shutdown_slices(self):
        r = run(self, "hold")
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.out, "".join("slice %d\n" % n for n in range(181)))

    def test_exit_follows_the_end_of_a_hold(self):
        r = run(self, "hold_release")
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.out, "".join("slice %d\n" % n for n in range(11)))

    def test_exact_budgets_and_debt(self):
        r = run(self, "budget")
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.out, "false 139810\nfalse 139810\nfalse 279620\ntrue 0\ntrue true\ntrue 0\n")

    def test_paused_prints_go_on_frame_by_frame(self):
        r = run(self, "print_pause")
        frames = lambda label, rows: [f"{label} {i} {row}" for i, row in enumerate(rows)]
        want = (frames("pause", ["#......."] * 4 + ["##......"] * 2)
                + frames("delay", ["#......."] * 2 + ["##......"] * 2 + ["###....."] * 2)
                + frames("reprint", ["#...#..."] * 4)
                + frames("retarget", ["#......."] * 4)
                + ["child -1"])
        self.assertEqual((r.rc, r.out.splitlines()), (0, want))

    def test_sigterm_ends_cleanly(self):
        r = run(self, "sigterm", start_only=True)
        self.assertEqual(r.proc.stdout.readline(), b"ready\n")
        r.proc.send_signal(signal.SIGTERM)
        self.assertEqual(r.proc.wait(timeout=30 * SLOW), 0)
        r.proc.stdout.close()

    def test_host_signals_end_the_program_in_time(self):
        # The watchdog ends a shutdown stuck for 1.5 s with exit code 1, so
        # each code below says the program ended in time; the wait is a
        # time-out for a frozen run, not a measure.
        cases = [
            # (rom, first line, signals, exit code)
            ("reboot_loop", b"boot\n", [signal.SIGTERM], 0),  # wins over the reboot
            ("reboot_gc", b"boot\n", [signal.SIGTERM], 0),  # a stuck finaliser in each reboot
            ("sigstuck", b"ready\n", [signal.SIGINT], 0),
            ("holdforever", b"ready\n", [signal.SIGTERM], 0),  # shutdown passes, no hold
            # A second signal during the shutdown passes ends the program at
            # once. The passes of a slow holder last long enough for the second
            # signal to find them running, where a busy holder's may already be
            # over (and end cleanly, with 0). A host busy enough to hold back
            # the watchdog until the passes are over ends it cleanly too: that
            # case gets three tries, of which one must find the passes.
            ("holdslow", b"ready\n", [signal.SIGTERM, signal.SIGTERM], 1),
            # Slices slow in time, not in cycles: the passes stop in time for a clean end.
            ("holdslow", b"ready\n", [signal.SIGTERM], 0),
        ]

        def ended_with(rom, first, signals):
            r = run(self, rom, start_only=True)
            guard = threading.Timer(30 * SLOW, r.proc.kill)  # a frozen run fails, not hangs
            guard.start()
            self.addCleanup(guard.cancel)
            self.assertEqual(r.proc.stdout.readline(), first)
            if rom.startswith("reboot"):
                self.assertEqual(r.proc.stdout.readline(), first)  # rebooted
            for sig in signals:  # the second comes during the shutdown passes
                r.proc.send_signal(sig)
                time.sleep(0.02)
            code = r.proc.wait(timeout=10 * SLOW)
            r.proc.stdout.close()
            self.assertIn("booting kavelund", r.log())
            return code

        for rom, first, signals, rc in cases:
            with self.subTest(rom=rom, signals=len(signals)):
                code = ended_with(rom, first, signals)
                for _ in range(2 if len(signals) > 1 else 0):
                    if code == rc:
                        break
                    self.assertEqual(code, 0)  # the passes were over: a clean end
                    code = ended_with(rom, first, signals)
                self.assertEqual(code, rc)

    def test_an_exit_asked_with_a_reboot_keeps_the_pace_of_the_frames(self):
        # The reboot goes first and clears the exit, so the frame that asked
        # for both is not the last one and is paced like any other: each boot
        # takes about a frame period (16 ms), where an unpaced one is a busy loop.
        r = run(self, "reboot_exit", start_only=True)
        guard = threading.Timer(30 * SLOW, r.proc.kill)  # a frozen run fails, not hangs
        guard.start()
        self.addCleanup(guard.cancel)
        self.assertEqual(r.proc.stdout.readline(), b"boot\n")
        t0 = time.monotonic()
        boots = 20
        for _ in range(boots):
            self.assertEqual(r.proc.stdout.readline(), b"boot\n")
        elapsed = time.monotonic() - t0
        r.proc.send_signal(signal.SIGTERM)
        self.assertEqual(r.proc.wait(timeout=10 * SLOW), 0)
        r.proc.stdout.close()
        self.assertGreaterEqual(elapsed, boots * 0.010, "%d boots in %.3f s" % (boots, elapsed))

    def test_closed_standard_output_does_not_kill(self):
        r = run(self, "hold", start_only=True)
        r.proc.stdout.close()
        self.assertEqual(r.proc.wait(timeout=30 * SLOW), 0)


def stock_lua_fields(pod_text):
    """The fields of the table a pod text denotes, as read by the stock
    interpreter, formatted like the test window manager's dump."""
    script = r"""
local t = assert(load("return " .. io.read("a")))()
local keys = {}
for k in pairs(t) do if k ~= "_sent_t" then keys[#keys + 1] = k end end
table.sort(keys)
local out = {}
for _, k in ipairs(keys) do out[#out + 1] = k .. "=" .. tostring(t[k]) end
io.write("{" .. table.concat(out, ",") .. "}")
"""
    p = subprocess.run([STOCK_LUA, "-e", script], input=pod_text.encode("latin-1"),
                       capture_output=True, check=True)
    return p.stdout.decode("latin-1")


class processes_test(unittest.TestCase):
    def test_process_control_and_messages(self):
        r = run(self, "procs")
        self.assertEqual(r.rc, 0, r.out)
        lines = r.out.splitlines()
        wm = [l for l in lines if l.startswith("wm ")]
        rest = [l for l in lines if not l.startswith("wm ")]
        self.assertEqual(rest, [
            "ids 4 5 6 7 8",
            "b: running as 5 inside 0",
            "a: nested true",
            "a: self true",
            "a: root true",
            "run a: true true nil",
            "h: halting",
            "run h: false true nil",
            "state h: 1",
            "run h again: false true nil",
            "e: ends",
            "run e: true true _run_process_slice: could not find lua state",
            "state e: -1",
            "r: start",
            "run r: true true nil",
            "state r after restart: 0",
            "r: start",
            "run r: true true nil",
            "state r after mode 2: 0",
            "state h after kill: -1",
            "run h after kill: true true _run_process_slice: bad process id",
            "run none: 0",
            "list 1 [root] [root] / 0.0",
            "list 2 two /system/two.lua / 0.0",
            "list 3 wm /system/wm.lua / 0.0",
            "list 4 a /system/a.lua / 1.0",
            "list 5 b /system/b.lua / 1.0",
            "list 7 r /system/r.lua / 1.0",
            "root got child_completed 8 from 2",
            "root got child_completed 6 from 2",
        ])
        got = [l[len("wm got "):] for l in wm if l.startswith("wm got ")]
        self.assertEqual(got, [
            "{_flags=1,_from=4,a=1} stamped",
            "{_flags=1,_from=4,b=two} stamped",
            "{_flags=1,_from=4,c=3} stamped",
        ])
        pods = [l[len("wm pod "):] for l in wm if l.startswith("wm pod ")]
        self.assertEqual(len(pods), 3)
        for text, dump in zip(pods, got):
            self.assertEqual(stock_lua_fields(text) + " stamped", dump)

    def test_out_of_memory_stops_the_process_and_the_system_lives_on(self):
        r = run(self, "oom")
        self.assertEqual(r.rc, 0, r.out)
        self.assertEqual(r.out, "hog state -1\nwm got report_error: *runtime error: out of memory from 4\n"
                                "alive after oom\n")
        self.assertIn("SYSTEM ERROR: *runtime error: out of memory\n", r.log())

    def test_out_of_memory_in_slot_1_only_removes_the_process(self):
        r = run(self, "wm_oom")
        self.assertEqual((r.rc, r.out), (0, "slot 1 state -1\n" * 2))
        self.assertEqual(r.log().count("SYSTEM ERROR: *runtime error: out of memory\n"), 2)

    def test_code_that_cannot_yield_is_ended(self):
        r = run(self, "stuck", timeout=30 * SLOW)
        self.assertEqual(r.rc, 0, r.out)
        lines = r.out.splitlines()
        for i in range(1, 5):
            self.assertIn("case %d removed true" % i, lines)
            self.assertTrue(any(l.startswith("wm got c%d:1:" % i) and
                                l.endswith("out of time in code that cannot yield") for l in lines), r.out)
        # A stuck finaliser ends its collection; the process lives on.
        self.assertEqual(lines[-2:], ["gc: after the collection", "gc state 0"])

    def test_memory_is_refused_when_taken(self):
        r = run(self, "memory", start_only=True)
        _, status, usage = os.wait4(r.proc.pid, 0)
        out = r.proc.stdout.read().decode("latin-1")
        r.proc.stdout.close()
        r.proc.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(r.proc.returncode, 0, out)
        lines = out.splitlines()
        self.assertEqual(lines[:3], ["hog state -1", "wm got *runtime error: out of memory from 4",
                                     "sender state -1"])
        # 1 MiB messages to an idle receiver: the 16 MiB cap takes 15.
        got = sum(int(l.split()[-1]) for l in lines if l.startswith("receiver got "))
        self.assertEqual(got, 15)
        # KiB; the hog asked for 1900 MiB. The sanitizers' shadow memory and
        # quarantine add to every block, so their builds get twice the room.
        bound = 600 if os.environ.get("KVD_SANITIZED") == "1" else 300
        self.assertLess(usage.ru_maxrss, bound * 1024)

    def test_a_flood_of_the_window_manager_keeps_the_others_pace(self):
        r = run(self, "wm_flood", start_only=True)
        _, status, usage = os.wait4(r.proc.pid, 0)
        out = r.proc.stdout.read().decode("latin-1")
        r.proc.stdout.close()
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, out)
        frames = int(out.split()[-1])
        # The frames of three seconds against the CPU time the whole run took,
        # so that a busy host (fewer frames, and less CPU time) keeps the
        # ratio: about 100 a CPU second at full pace, where a read that moved or
        # scanned the queue made it 2 frames in seconds of CPU. A pace is checked in the
        # optimised build only.
        cpu = usage.ru_utime + usage.ru_stime
        self.assertGreater(frames, 0, out)
        if not SANITIZED:
            self.assertGreater(frames / cpu, 5, "%d frames in %.2f s of CPU" % (frames, cpu))

    def test_the_boot_script_has_load(self):
        r = run(self, "rootload")
        self.assertEqual((r.rc, r.out), (0, "load is a function\nload gives 3\n"))

    def test_a_restart_keeps_the_parent(self):
        r = run(self, "family")
        self.assertEqual((r.rc, r.out), (0, "child: start\n" * 3 + "root got child_completed 2 true\ndone\n"))

    def test_errors_in_children_are_reported(self):
        r = run(self, "errors")
        self.assertEqual(r.rc, 0, r.out)
        lines = r.out.splitlines()
        self.assertEqual(lines[:3], ["syntax child: nil", "failing child id 5", "state after failure -1"])
        self.assertEqual(lines[3], "wm got report_error: *syntax error")
        self.assertRegex(lines[4], r"^wm got report_error: \[string \"x = = 1\"\]:1: |^wm got report_error: bad:1: ")
        self.assertEqual(lines[5], "wm got report_error: *runtime error")
        self.assertEqual(lines[6], "wm got report_error: fails:1: boom in child")
        self.assertTrue(lines[7].startswith("wm got report_error: stack traceback:"), lines[7])
        log = r.log()
        self.assertIn("creating process 4 bad /bad.lua\n", log)
        self.assertIn("SYSTEM ERROR: *syntax error\n", log)
        self.assertIn("syntax error. ** could not create process **\n", log)
        self.assertIn("run_process_slice() for process 5 error: 2 fails:1: boom in child\n", log)
        self.assertIn("--------\ntraceback:\nstack traceback:\n", log)
        self.assertIn("SYSTEM ERROR: *runtime error\nSYSTEM ERROR: fails:1: boom in child\n", log)

    def test_the_root_process_is_never_removed(self):
        cases = [
            ("root_return", "boot returns\n** RUNTIME ERROR IN KERNEL **\n", "root process ended"),
            ("kill_root", "child asked\nroot slice goes on\n** RUNTIME ERROR IN KERNEL **\n",
             "root process removed"),
        ]
        for rom, out, why in cases:
            with self.subTest(rom):
                r = run(self, rom)
                self.assertEqual((r.rc, r.out), (1, out))
                self.assertIn(why + "\n", r.log())
                self.assertNotIn("ASSERT", r.out)



class files_test(unittest.TestCase):
    def test_files_in_the_drive_in_ram_and_in_cartridges(self):
        import check_kvd_text
        import check_rom
        r = run(self, "files", start_only=True)
        drive = os.path.join(r.appdata, "drive")
        lines = []
        for line in r.proc.stdout:
            lines.append(line.decode("latin-1").rstrip("\n"))
            if lines[-1] == "stored":
                break
        carts = [os.path.join(drive, "c.kvd.rom"), os.path.join(drive, "t.kvd")]

        def written_back():
            # both cartridges in place, and no write of one still under way
            return (all(os.path.exists(c) for c in carts)
                    and not any("kvdtmp" in n for n in os.listdir(drive)))
        start = time.monotonic()
        while not written_back() and time.monotonic() - start < 10 * SLOW:
            time.sleep(0.01)
        # written back while the frames went on, not at exit (the wait is a
        # time-out: the program runs until it finds stop.txt)
        self.assertTrue(written_back(), lines)
        open(os.path.join(drive, "stop.txt"), "w").close()
        rest = r.proc.stdout.read().decode("latin-1").splitlines()
        self.assertEqual(r.proc.wait(timeout=30 * SLOW), 0)
        want = []
        for d in ["/work", "/ram/work", "/c.kvd.rom", "/t.kvd"]:
            want += ["mkdir %s" % d, "%s 5 x 5 v print(1) sub,main.lua,v.pod 1 file" % d]
        self.assertEqual(lines, want + ["stored"])
        self.assertEqual(rest, ["root ram,system,work,c.kvd.rom,stop.txt,t.kvd"])

        rom = {name: data for name, data in check_rom.parse_rom(open(carts[0], "rb").read())}
        self.assertEqual(sorted(rom), ["main.lua", "sub/", "sub/m.pod", "v.pod"])
        self.assertEqual(rom["main.lua"], b"print(1)")
        self.assertTrue(rom["v.pod"].startswith(b'--[[pod,title="v"]]'))
        files, folders = check_kvd_text.read_cart(open(carts[1], "rb").read())
        self.assertEqual(folders, {"sub"})
        self.assertEqual(sorted(files), ["main.lua", "sub/m.pod", "v.pod"])
        self.assertEqual(files["main.lua"], b"print(1)")
        self.assertEqual(files["sub/m.pod"], rom["sub/m.pod"])
        self.assertEqual(sorted(os.listdir(os.path.join(drive, "work"))),
                         ["main.lua", "sub", "v.pod"])

    def test_temporary_files_left_by_a_kill_are_removed_at_start(self):
        dead = 4194305  # above any process id the host can give
        stale = ["drive/.a.txt~kvdtmp~%d~0" % dead, "drive/sub/.b.pod~kvdtmp~%d~17" % dead,
                 "anywhen/blob/.%s.lz4~kvdtmp~%d~2" % ("0" * 32, dead)]
        kept = ["drive/.c.txt~kvdtmp~%d~0" % os.getpid(),  # its writer still runs
                "drive/.d.txt~kvdtmp~x~0", "drive/e~kvdtmp~%d~0" % dead, "drive/f.txt",
                # a person's files that a workstation path can name
                "drive/.plan.kvdtmp.%d.7" % dead, "drive/.x.kvdtmp.%d.0" % dead]

        def prepare(r):
            for rel in stale + kept:
                path = os.path.join(r.appdata, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"x" * 1000)
        r = run(self, "hello", prepare=prepare)
        self.assertEqual(r.rc, 0)
        for rel in stale:
            self.assertFalse(os.path.exists(os.path.join(r.appdata, rel)), rel)
        for rel in kept:
            self.assertTrue(os.path.exists(os.path.join(r.appdata, rel)), rel)

    def test_a_file_size_limit_refuses_the_write_and_ends_nothing(self):
        import resource
        limit = 100000  # the store of 300000 bytes is over it, the log stays under

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        r = run(self, "fsize", preexec=small_files)
        self.assertEqual(r.rc, 0, r.out)
        self.assertRegex(r.out, r"^big (?!nil\n).+\nsmall nil\nfetched kept\n$")
        drive = os.path.join(r.appdata, "drive")
        self.assertFalse(os.path.exists(os.path.join(drive, "big.txt")))
        self.assertEqual([n for n in os.listdir(drive) if "kvdtmp" in n], [])

    def test_a_reboot_keeps_the_cartridges_it_could_not_save(self):
        import resource
        limit = 100000  # the cartridge of 300000 bytes is over it

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        r = run(self, "reboot_keep", preexec=small_files)
        self.assertEqual((r.rc, r.out), (0, "after 300000\n"))
        log = r.log()
        self.assertIn("changes to /k.kvd were not saved before the reboot", log)
        self.assertIn("changes to /k.kvd were not saved at exit", log)

    def test_a_gif_recording_killed_keeps_every_finished_frame(self):
        # killed once the file has passed a few sizes: whatever the moment,
        # the file reads as whole frames (the closing byte aside)
        from PIL import Image, ImageSequence
        for at_least in (1, 3000, 9000):
            # with a (dummy) window: frames are drawn, and recorded
            r = run(self, "gifkill", start_only=True, args=["-home", "{appdata}"],
                    prepare=lambda r: os.mkdir(os.path.join(r.home, "Desktop")))
            self.addCleanup(r.proc.kill)
            self.assertEqual(r.proc.stdout.readline(), b"recording\n")
            gif, start = None, time.monotonic()
            while time.monotonic() - start < 30 * SLOW:
                found = [os.path.join(d, n) for d, _, names in os.walk(r.home) for n in names
                         if n.endswith(".gif")]
                gif = found[0] if found else None
                if gif and os.path.getsize(gif) >= at_least:
                    break
                time.sleep(0.002)
            r.proc.kill()
            r.proc.wait(timeout=10 * SLOW)
            r.proc.stdout.close()
            self.assertTrue(gif and os.path.getsize(gif) >= at_least, at_least)
            data = open(gif, "rb").read()
            self.assertEqual(data[:6], b"GIF89a")
            self.assertEqual(data[-1:], b"\0", at_least)  # the end of a frame's data
            with Image.open(gif) as im:
                frames = [f.convert("RGB").tobytes() for f in ImageSequence.Iterator(im)]
            self.assertGreaterEqual(len(frames), 1)
            self.assertEqual({len(f) for f in frames}, {64 * 32 * 3})

    def test_unsaved_cartridge_changes_are_written_at_every_exit(self):
        import check_kvd_text
        # held system ended by a host signal
        r = run(self, "hold_save", start_only=True)
        self.assertEqual(r.proc.stdout.readline(), b"ready\n")
        r.proc.send_signal(signal.SIGTERM)
        self.assertEqual(r.proc.wait(timeout=30 * SLOW), 0)
        r.proc.stdout.close()
        with open(os.path.join(r.appdata, "drive", "h.kvd"), "rb") as f:
            files, _ = check_kvd_text.read_cart(f.read())
        self.assertEqual(files, {"a.lua": b"print(1)"})
        # a runtime error in the root process
        r = run(self, "error_save")
        self.assertEqual(r.rc, 1)
        with open(os.path.join(r.appdata, "drive", "k.kvd"), "rb") as f:
            files, _ = check_kvd_text.read_cart(f.read())
        self.assertEqual(files, {"a.lua": b"print(2)"})


if __name__ == "__main__":
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import unittest_main
    unittest_main.main()
