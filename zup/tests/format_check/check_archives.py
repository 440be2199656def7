"""Makes archives with the zup binary and checks their bytes with the independent reader.

Usage: check_archives.py <zup binary> [unittest arguments]
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zup_format as zf  # noqa: E402

ZUP = None

# mtime seconds and nanoseconds of the source files: odd, even, odd with a fraction, even with
# one, so every branch of the modification time rule is taken.
TIMES = [(1700000001, 0), (1700000002, 0), (1700000003, 123456700), (1700000004, 500000000)]


def source_tree(root):
    """Writes a small tree and returns {archive name: disk path} for its files."""
    text = b"".join(b"line %d of a text that packs well\n" % i for i in range(3000))
    rnd = bytes((i * 7919 + (i >> 3) * 31) & 0xFF for i in range(20000))
    files = {
        "a.txt": text,
        "b.bin": rnd,
        "c.txt": b"short",
        "d.dat": text[:40000] + rnd[:5000],
        "e.txt": b"",
    }
    os.makedirs(os.path.join(root, "sub", "deep"), exist_ok=True)
    files["sub/f.txt"] = text[:7000]
    files["sub/deep/g.bin"] = rnd[:3000]
    out = {}
    for i, (name, data) in enumerate(sorted(files.items())):
        path = os.path.join(root, name)
        with open(path, "wb") as f:
            f.write(data)
        sec, ns = TIMES[i % len(TIMES)]
        os.utime(path, ns=(sec * 10**9 + ns, sec * 10**9 + ns))
        out[name] = path
    return out


def volume_order(names):
    """Volume names in the order of their numbers (part9 before part10)."""
    return sorted(names, key=lambda n: (len(n), n))


class Case(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zupfmt")
        self.src = os.path.join(self.tmp, "src")
        os.makedirs(self.src)
        self.files = source_tree(self.src)
        self.cwd = os.getcwd()
        os.chdir(self.src)

    def tearDown(self):
        os.chdir(self.cwd)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def zup(self, *args, stdin=b"", code=0):
        run = subprocess.run([ZUP, *args], input=stdin, capture_output=True, timeout=120,
                             env=dict(os.environ, TZ=os.environ.get("TZ", "UTC")))
        self.assertEqual(run.returncode, code, "zup %s\n%s%s" % (" ".join(args),
                         run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace")))
        return run.stdout

    def arc(self, name="t.zup"):
        return os.path.join(self.tmp, name)

    def read(self, path, password=None, problems=()):
        arc = zf.Archive(path, password)
        self.assertEqual(sorted(arc.problems), sorted(problems))
        return arc

    # Checks every file header against the disk item it was made from.
    def check_files(self, arc, names=None, method=3, password=None, solid=False, dict_code=None,
                    sources=None):
        sources = sources or self.files
        names = sorted(names if names is not None else sources)
        heads = arc.files()
        self.assertEqual(sorted(h["name"].replace("\\", "/") for h in heads
                                if h["name"].replace("\\", "/") in names), names)
        salts = set()
        for h in heads:
            name = h["name"].replace("\\", "/")
            path = sources.get(name) or os.path.join(self.src, name)
            st = os.lstat(path)
            f = h.fields
            is_dir = os.path.isdir(path) and not os.path.islink(path)
            with self.subTest(entry=name):
                self.assertEqual(f["host_os"], 3)
                self.assertEqual(f["attr"], st.st_mode)
                if os.path.islink(path):
                    content = os.readlink(path).encode()
                elif is_dir:
                    content = b""
                else:
                    with open(path, "rb") as fh:
                        content = fh.read()
                self.assertEqual(f["unp_size"], len(content))
                self.assertEqual(f["file_crc"], zf.crc32_value(content) if not is_dir else 0)
                stored = f["method"] == 0x30
                if is_dir or method == 0:
                    self.assertTrue(stored)
                else:
                    # A file that grows under compression is stored when nothing forbids it.
                    may_store = not solid and password is None and not arc.main.flags & 1
                    self.assertIn(f["method"], (0x30 + method, 0x30) if may_store else
                                  (0x30 + method,))
                expected_ver = 20 if (stored or is_dir) and password is None else 29
                self.assertEqual(f["unp_ver"], expected_ver)
                dict_bits = (h.flags & zf.FF_DICT_MASK) >> 5
                if is_dir:
                    self.assertEqual(dict_bits, 7)
                elif dict_code is not None:
                    self.assertEqual(dict_bits, dict_code)
                encrypt = password is not None and not is_dir
                self.assertEqual(bool(h.flags & zf.FF_ENCRYPTED), encrypt)
                self.assertEqual(bool(h.flags & zf.FF_SALT), encrypt)
                if encrypt:
                    salts.add(f["salt"])
                    self.assertEqual(f["pack_size"] % 16, 0)
                elif stored:
                    self.assertEqual(arc.data(h), content)
                self.assertFalse(h.flags & zf.FF_LARGE)
                if not solid:
                    self.assertFalse(h.flags & zf.FF_SOLID)
                self.check_name(h, name)
                self.check_times(h, st)
        self.assertLessEqual(len(salts), 1, "one salt per run")

    def check_name(self, h, name):
        wide = name.replace("/", "\\")
        needs_wide = any(not 0x20 <= ord(c) <= 0x7F for c in wide)
        self.assertEqual(bool(h.flags & zf.FF_UNICODE), needs_wide)
        if needs_wide:
            self.assertEqual(h["unicode_raw"], zf.encode_unicode_name(h["name8"], wide))
        else:
            self.assertEqual(h["name8"], wide.encode("ascii"))

    def check_times(self, h, st, mode_m=4, others=()):
        sec, ns = divmod(st.st_mtime_ns, 10**9)
        tm = time.localtime(sec)
        self.assertEqual(h["file_time"], zf.dos_time_of(tm))
        frac = ns // 100
        odd = tm.tm_sec % 2 == 1
        times = h["times"]
        written = mode_m and (odd or (mode_m >= 2 and frac))
        self.assertEqual(sorted(times), sorted((["m"] if written else []) + list(others)))
        self.assertEqual(bool(h.flags & zf.FF_EXTTIME), bool(times))
        if written:
            m = times["m"]
            self.assertEqual(m["odd"], odd)
            nbytes = mode_m - 1 if frac else 0
            self.assertEqual(m["nbytes"], nbytes)
            self.assertEqual(m["fraction"], frac >> (8 * (3 - nbytes)) << (8 * (3 - nbytes)))

    def check_end(self, arc, flags=0x4000, size=7):
        end = arc.blocks[-1]
        self.assertEqual(end.type, zf.END_HEAD)
        self.assertEqual((end.flags, end.head_size), (flags, size))
        if end.flags & zf.EF_DATA_CRC:
            self.assertEqual(end["data_crc"], zf.crc32_value(arc.bytes[:end.offset]))


class Plain(Case):
    def test_stored_and_every_level(self):
        for level in range(6):
            with self.subTest(level=level):
                path = self.arc("m%d.zup" % level)
                self.zup("a", "-m%d" % level, "-r", path, "*")
                arc = self.read(path)
                self.assertEqual(arc.sfx_size, 0)
                self.assertEqual(arc.main.flags, 0)
                names = list(self.files) + ["sub", "sub/deep"]
                # Non-solid: the dictionary is halved to the largest file, at least 64 KB.
                self.check_files(arc, names, method=level, dict_code=1 if level else None)
                self.check_end(arc)

    def test_solid_groups(self):
        order = lambda arc: [(h["name"], bool(h.flags & zf.FF_SOLID)) for h in arc.files()]
        path = self.arc("s.zup")
        self.zup("a", "-s", path, "a.txt", "b.bin", "c.txt", "d.dat")
        arc = self.read(path)
        self.assertEqual(arc.main.flags, zf.ARCF_SOLID)
        self.check_files(arc, ["a.txt", "b.bin", "c.txt", "d.dat"], solid=True, dict_code=4)
        self.assertEqual([s for _, s in order(arc)], [False, True, True, True])
        self.check_end(arc)

        path = self.arc("s2.zup")
        self.zup("a", "-s2", path, "a.txt", "b.bin", "c.txt", "d.dat")
        arc = self.read(path)
        self.assertEqual([s for _, s in order(arc)], [False, True, False, True])

        # The extension rule decides after each file whether the next one starts a new group:
        # it continues only when the file just packed has the extension of the one before it.
        for name in ("x1.txt", "x2.txt", "x3.txt", "y1.bin", "y2.bin", "y3.bin"):
            with open(name, "wb") as f:
                f.write(name.encode() * 300)
        path = self.arc("se.zup")
        self.zup("a", "-se", path, "x*.txt", "y*.bin")
        arc = self.read(path)
        self.assertEqual(arc.main.flags, zf.ARCF_SOLID)
        remembered, new_group, expected = "", True, []
        for name, _ in order(arc):
            expected.append((name, not new_group))
            ext = name.rpartition(".")[2]
            new_group, remembered = ext.lower() != remembered.lower(), ext
        self.assertEqual(order(arc), expected)

    def test_locked_and_no_end_block(self):
        path = self.arc("k.zup")
        self.zup("a", "-k", path, "a.txt")
        arc = self.read(path)
        self.assertEqual(arc.main.flags, zf.ARCF_LOCK)
        self.check_end(arc)
        path = self.arc("en.zup")
        self.zup("a", "-en", path, "a.txt", "c.txt")
        arc = self.read(path)
        self.assertEqual([b.type for b in arc.blocks], [zf.FILE_HEAD, zf.FILE_HEAD])

    def test_links_directories_and_names(self):
        os.symlink("a.txt", "link")
        os.mkdir("Привет мир")
        with open("Привет мир/ĀĒ文字.txt", "wb") as f:
            f.write(b"x" * 100)
        with open("ĀĒ文字.txt", "wb") as f:
            f.write(b"y")
        with open(b"caf\xe9.txt", "wb") as f:
            f.write(b"latin")
        path = self.arc("n.zup")
        self.zup("a", "-r", path, "link", "Привет мир", "ĀĒ文字.txt", "caf\xe9.txt".encode("latin-1").decode(
            "utf-8", "surrogateescape"), code=0)
        arc = self.read(path)
        names = {h["name"]: h for h in arc.files()}
        link = names["link"]
        self.assertEqual(link["attr"] & 0o170000, 0o120000)
        self.assertEqual(arc.data(link), b"a.txt")
        self.assertEqual(link["file_crc"], zf.crc32_value(b"a.txt"))
        self.assertEqual((names["Привет мир"].flags & zf.FF_DICT_MASK) >> 5, 7)
        wide = names["Привет мир\\ĀĒ文字.txt"]
        self.assertEqual(wide["unicode_raw"][0], 0x04)  # the high byte of the first wide one
        self.assertEqual(names["ĀĒ文字.txt"]["unicode_raw"][0], 0x01)
        self.assertEqual(names["caf\udce9.txt"]["unicode_raw"][0], 0xDC)
        for h in arc.files():
            self.check_name(h, h["name"].replace("\\", "/"))
        # 8-bit names are in the OEM code page (437 by default); a run of wide characters that
        # differ from the 8-bit name by one correction is coded as one operation.
        with open("né ĀĀĀĀĀ.txt", "wb") as f:
            f.write(b"z")
        self.zup("a", path, "né ĀĀĀĀĀ.txt")
        h = {b["name"]: b for b in self.read(path).files()}["né ĀĀĀĀĀ.txt"]
        self.assertEqual(h["name8"][:3], b"n\x82 ")
        self.check_name(h, "né ĀĀĀĀĀ.txt")
        self.assertIn(bytes([0x83, -h["name8"][3] & 0xFF]), h["unicode_raw"])
        odd = [h for h in arc.files() if h["name"] == "caf\udce9.txt"]
        self.assertEqual(len(odd), 1)
        self.assertEqual(odd[0]["name8"], b"caf?.txt")


class Features(Case):
    def test_encrypted_data_and_headers(self):
        path = self.arc("p.zup")
        self.zup("a", "-psecret", path, "a.txt", "b.bin")
        arc = self.read(path)
        self.check_files(arc, ["a.txt", "b.bin"], password="secret", dict_code=1)
        self.check_end(arc)

        path = self.arc("hp.zup")
        self.zup("a", "-hpsecret", path, "a.txt", "c.txt")
        with open(path, "rb") as f:
            raw = f.read()
        self.assertEqual(struct.unpack_from("<H", raw, 7 + 3)[0] & zf.ARCF_ENCHEADERS,
                         zf.ARCF_ENCHEADERS)
        arc = self.read(path, password="secret")
        self.assertEqual(arc.main.flags, zf.ARCF_ENCHEADERS)
        self.assertEqual(len(arc.header_salts), 1, "one header salt per archive")
        self.assertEqual(arc.blocks[0].offset, 20)
        self.check_files(arc, ["a.txt", "c.txt"], password="secret", dict_code=1)
        self.check_end(arc)

    def test_comments(self):
        with open("cmt.txt", "wb") as f:
            f.write(b"archive comment")
        path = self.arc("z.zup")
        self.zup("a", "-zcmt.txt", path, "a.txt", "c.txt")
        self.zup("cf", path, "c.txt", stdin="file comment é".encode())
        arc = self.read(path)
        cmt = arc.blocks[0]
        self.assertEqual((cmt.type, cmt["name"], cmt.flags, cmt["attr"], cmt["method"],
                          cmt["unp_ver"]), (zf.SUB_HEAD, "CMT", 0x8000, 0, 0x33, 29))
        self.assertEqual(cmt["unp_size"], len(b"archive comment"))
        self.assertEqual(cmt["file_crc"], zf.crc32_value(b"archive comment"))
        kinds = [(b.type, b["name"]) for b in arc.blocks[1:-1]]
        self.assertEqual(kinds, [(zf.FILE_HEAD, "a.txt"), (zf.FILE_HEAD, "c.txt"),
                                 (zf.SUB_HEAD, "CMT")])
        fc = arc.blocks[3]
        text = "file comment é".encode("utf-16-le")
        self.assertEqual((fc.flags, fc["attr"]), (0x8010, 0x80000001))
        self.assertEqual((fc["unp_size"], fc["file_crc"]), (len(text), zf.crc32_value(text)))
        self.check_files(arc, ["a.txt", "c.txt"], sources={"a.txt": self.files["a.txt"],
                                                          "c.txt": self.files["c.txt"]})

        self.zup("c", path, stdin=b"")
        arc = self.read(path)
        self.assertEqual([b["name"] for b in arc.blocks[:-1]], ["a.txt", "c.txt", "CMT"])

    def test_recovery_record(self):
        path = self.arc("rr.zup")
        self.zup("a", "-rr", "-m0", path, "a.txt", "b.bin")
        arc = self.read(path)
        self.assertEqual(arc.main.flags, zf.ARCF_RECOVERY)
        rr = arc.blocks[-2]
        self.assertEqual((rr.type, rr["name"]), (zf.SUB_HEAD, "RR"))
        r, n = zf.check_recovery_record(arc, rr)
        self.assertEqual(r, zf.recovery_sectors(-1, rr.offset))
        self.check_end(arc)
        self.assertEqual(arc.problems, [])

        self.zup("rr5", path)
        arc = self.read(path)
        r, _ = zf.check_recovery_record(arc, arc.blocks[-2])
        self.assertEqual(r, 5)
        self.assertEqual(arc.problems, [])

    def test_sfx(self):
        path = self.arc("x.zup")
        self.zup("a", "-sfx", path, "a.txt", "c.txt")
        exe = self.arc("x.exe")
        arc = self.read(exe)
        with open(os.path.join(os.path.dirname(ZUP), "default.sfx"), "rb") as f:
            module = f.read()
        self.assertEqual(arc.sfx_size, len(module))
        self.assertEqual(arc.bytes[:len(module)], module)
        self.check_files(arc, ["a.txt", "c.txt"], sources={"a.txt": self.files["a.txt"],
                                                          "c.txt": self.files["c.txt"]})
        self.check_end(arc)

        # Behind a module, encrypted headers begin right after the 20 plain bytes.
        path = self.arc("xh.zup")
        self.zup("a", "-sfx", "-hpsecret", path, "c.txt")
        arc = self.read(self.arc("xh.exe"), password="secret")
        self.assertEqual(arc.blocks[0].offset, len(module) + 20)
        self.assertEqual(arc.main.flags, zf.ARCF_ENCHEADERS)
        self.check_files(arc, ["c.txt"], password="secret",
                         sources={"c.txt": self.files["c.txt"]})
        self.check_end(arc)

    def test_convert_to_and_from_module(self):
        path = self.arc("cv.zup")
        self.zup("a", "-rr", path, "a.txt", "c.txt")
        self.zup("s", path)
        exe = self.read(self.arc("cv.exe"))
        self.assertGreater(exe.sfx_size, 0)
        self.assertEqual(exe.main.flags, zf.ARCF_RECOVERY if exe.blocks[-2]["name"] == "RR"
                         else 0)
        os.remove(path)
        self.zup("s-", self.arc("cv.exe"))
        plain = self.read(path)
        self.assertEqual(plain.sfx_size, 0)
        self.assertEqual([h["name"] for h in plain.files()], ["a.txt", "c.txt"])
        self.check_files(plain, ["a.txt", "c.txt"], sources={"a.txt": self.files["a.txt"],
                                                            "c.txt": self.files["c.txt"]})
        self.check_end(plain)

    def test_encrypted_file_comment(self):
        path = self.arc("hpc.zup")
        self.zup("a", "-hpsecret", path, "c.txt")
        self.zup("cf", "-psecret", path, "c.txt", stdin=b"note")
        arc = self.read(path, password="secret")
        fc = arc.blocks[1]
        self.assertEqual((fc["name"], fc.flags, fc["attr"], fc["unp_ver"]),
                         ("CMT", 0x8010 | zf.FF_ENCRYPTED | zf.FF_SALT, 0x80000000, 29))
        self.assertEqual(fc["pack_size"] % 16, 0)
        self.assertEqual(fc["file_crc"], zf.crc32_value(b"note"))

    def test_solid_update_raises_dictionary(self):
        path = self.arc("su.zup")
        self.zup("a", "-s", "-md64", path, "c.txt")
        arc = self.read(path)
        self.assertEqual((arc.files()[0].flags & zf.FF_DICT_MASK) >> 5, 0)
        self.zup("a", "-s", path, "a.txt")
        arc = self.read(path)
        self.assertEqual(arc.main.flags, zf.ARCF_SOLID)
        # An update keeps the whole dictionary (only new archives are sized to their files);
        # the kept entry's code is raised to the run's, the new file continues the stream.
        self.assertEqual([(h["name"], (h.flags & zf.FF_DICT_MASK) >> 5, bool(h.flags & zf.FF_SOLID))
                          for h in arc.files()], [("c.txt", 6, False), ("a.txt", 6, True)])

    def test_versions(self):
        path = self.arc("ver.zup")
        self.zup("a", path, "c.txt")
        with open("c.txt", "wb") as f:
            f.write(b"newer content")
        os.utime("c.txt", (1800000000, 1800000000))
        self.zup("u", "-ver", path, "c.txt")
        arc = self.read(path)
        heads = {h["name"]: h for h in arc.files()}
        self.assertEqual(sorted(heads), ["c.txt", "c.txt;1"])
        self.assertTrue(heads["c.txt;1"].flags & zf.FF_OLDVERSION)
        self.assertFalse(heads["c.txt"].flags & zf.FF_OLDVERSION)
        self.assertEqual(heads["c.txt;1"]["file_crc"], zf.crc32_value(b"short"))

    def test_owner_blocks(self):
        path = self.arc("ow.zup")
        self.zup("a", "-ow", path, "c.txt")
        arc = self.read(path)
        self.assertEqual([b.type for b in arc.blocks], [zf.FILE_HEAD, zf.OLD_SUB_HEAD,
                                                        zf.END_HEAD])
        ow = arc.blocks[1]
        self.assertEqual((ow["sub_type"], ow.flags & zf.BF_HAS_DATA, ow["data_size"]),
                         (0x101, zf.BF_HAS_DATA, 0))
        import grp
        import pwd
        st = os.lstat("c.txt")
        self.assertEqual(ow["owner"], pwd.getpwuid(st.st_uid).pw_name.encode())
        self.assertEqual(ow["group"], grp.getgrgid(st.st_gid).gr_name.encode())
        # Directories and links get theirs too, each right after its entry.
        os.symlink("c.txt", "ln")
        path = self.arc("ow2.zup")
        self.zup("a", "-ow", "-r", path, "ln", "sub")
        arc = self.read(path)
        kinds = [b.type for b in arc.blocks]
        self.assertEqual(kinds, [zf.FILE_HEAD, zf.OLD_SUB_HEAD] * 5 + [zf.END_HEAD])

    def test_large_times(self):
        path = self.arc("ts.zup")
        self.zup("a", "-tsm1", path, "a.txt", "b.bin", "c.txt", "d.dat")
        arc = self.read(path)
        for h in arc.files():
            self.check_times(h, os.lstat(self.files[h["name"]]), mode_m=1)

    def test_every_time_and_its_precision(self):
        os.utime("a.txt", ns=(1700000011 * 10**9 + 987654300, 1700000002 * 10**9 + 123456700))
        path = self.arc("tsall.zup")
        started = time.time()
        self.zup("a", "-ts", "-tsr3", path, "a.txt")
        arc = self.read(path)
        h = arc.files()[0]
        st = os.lstat("a.txt")
        self.assertEqual(sorted(h["times"]), ["a", "c", "m", "r"])
        self.check_times(h, st, others=("a", "c", "r"))
        acc = h["times"]["a"]
        # Reading the file may move its access time, so compare with the time set above.
        self.assertEqual((acc["dos"], acc["odd"], acc["nbytes"], acc["fraction"]),
                         (zf.dos_time_of(time.localtime(1700000011)), True, 3, 9876543))
        arch = h["times"]["r"]
        self.assertEqual(arch["nbytes"] in (0, 2), True)
        when = time.mktime(zf.dos_time_fields(arch["dos"])[:6] + (0, 0, -1)) + arch["odd"]
        self.assertLessEqual(abs(when - started), 3)

        # Precision 2 keeps the top byte of the fraction.
        path2 = self.arc("tsa2.zup")
        os.utime("c.txt", ns=(1700000011 * 10**9 + 987654300, 1700000002 * 10**9))
        self.zup("a", "-tsa2", path2, "c.txt")
        acc = self.read(path2).files()[0]["times"]["a"]
        self.assertEqual((acc["nbytes"], acc["raw"], acc["fraction"]),
                         (1, bytes([9876543 >> 16]), 9876543 >> 16 << 16))

        # Copied entries get their times encoded afresh with the settings of the run.
        self.zup("a", "-tsm1", "-ts-", path, "c.txt")
        arc = self.read(path)
        h = {b["name"]: b for b in arc.files()}["a.txt"]
        self.assertEqual(sorted(h["times"]), [])

    def test_comment_text_forms_and_lock(self):
        path = self.arc("c8.zup")
        self.zup("a", path, "c.txt")
        self.zup("c", path, stdin="Grüße".encode())
        self.zup("k", path)
        arc = self.read(path)
        self.assertEqual(arc.main.flags, zf.ARCF_LOCK)
        cmt = arc.blocks[0]
        text = "Grüße".encode("utf-16-le")
        self.assertEqual((cmt["name"], cmt["attr"], cmt["unp_size"], cmt["file_crc"]),
                         ("CMT", 1, len(text), zf.crc32_value(text)))
        self.check_files(arc, ["c.txt"], sources={"c.txt": self.files["c.txt"]})

    def test_encrypted_headers_with_comment_and_record(self):
        with open("cmt.txt", "wb") as f:
            f.write(b"hidden comment")
        path = self.arc("hpz.zup")
        self.zup("a", "-hpsecret", "-zcmt.txt", "-rr2", "-m0", path, "a.txt", "sub")
        arc = self.read(path, password="secret")
        self.assertEqual(arc.main.flags, zf.ARCF_ENCHEADERS | zf.ARCF_RECOVERY)
        self.assertEqual(len(arc.header_salts), 1)
        cmt = arc.blocks[0]
        self.assertEqual((cmt["name"], cmt.flags, cmt["unp_ver"]),
                         ("CMT", 0x8000 | zf.FF_ENCRYPTED | zf.FF_SALT, 29))
        self.assertEqual(cmt["file_crc"], zf.crc32_value(b"hidden comment"))
        # Headers, file data and sub-blocks each have a salt of their own.
        data_salts = {h["salt"] for h in arc.files() if h.flags & zf.FF_SALT}
        self.assertEqual(len(data_salts), 1)
        self.assertEqual(len({*arc.header_salts, *data_salts, cmt["salt"]}), 3)
        rr = arc.blocks[-2]
        self.assertEqual(rr["name"], "RR")
        self.assertEqual(zf.check_recovery_record(arc, rr)[0], 2)
        self.assertEqual(arc.problems, [])
        self.check_files(arc, ["a.txt", "sub"], method=0, password="secret",
                         sources={"a.txt": self.files["a.txt"],
                                  "sub": os.path.join(self.src, "sub")})
        self.check_end(arc)

    def test_stored_with_password(self):
        path = self.arc("pm0.zup")
        self.zup("a", "-m0", "-psecret", path, "c.txt", "a.txt")
        arc = self.read(path)
        self.check_files(arc, ["a.txt", "c.txt"], method=0, password="secret",
                         sources={"a.txt": self.files["a.txt"], "c.txt": self.files["c.txt"]})

    def test_rename_and_name_case(self):
        path = self.arc("rn.zup")
        self.zup("a", "-cu", path, "c.txt")
        arc = self.read(path)
        self.assertEqual(arc.files()[0]["name8"], b"C.TXT")
        self.zup("rn", path, "C.TXT", "Ωmega.txt")
        arc = self.read(path)
        h = arc.files()[0]
        self.assertEqual(h["name"], "Ωmega.txt")
        self.check_name(h, "Ωmega.txt")
        self.zup("rn", path, "Ωmega.txt", "plain.txt")
        h = self.read(path).files()[0]
        self.assertEqual((h["name8"], h.flags & zf.FF_UNICODE), (b"plain.txt", 0))


class Volumes(Case):
    def volume_set(self, *switches, size="50k", name="v.zup"):
        big = os.path.join(self.src, "big.bin")
        with open(big, "wb") as f:
            f.write(random.Random(5).randbytes(150000))
        self.files["big.bin"] = big
        self.zup("a", "-v" + size, *switches, self.arc(name), "a.txt", "big.bin", "c.txt")
        stem = name.partition(".")[0] + "."
        return volume_order(n for n in os.listdir(self.tmp) if n.startswith(stem))

    def test_part_numbers(self):
        names = self.volume_set("-m0")
        self.assertEqual(names[:2], ["v.part1.zup", "v.part2.zup"])
        self.check_set(names, zf.ARCF_NEWNAMES)
        # 256 KB in 10 KB volumes: the number gets two digits.
        for n in names:
            os.remove(self.arc(n))
        names = self.volume_set("-m0", size="10k")
        self.assertEqual(names[:2], ["v.part01.zup", "v.part02.zup"])
        self.check_set(names, zf.ARCF_NEWNAMES, size=10240)

    def test_old_style_names(self):
        names = self.volume_set("-m0", "-vn")
        self.assertEqual(names[-1], "v.zup")
        self.assertEqual(names[:2], ["v.z00", "v.z01"])
        self.check_set(["v.zup"] + names[:-1], 0)

    def test_compressed_solid_volumes_with_records(self):
        names = self.volume_set("-s", "-rr")
        self.check_set(names, zf.ARCF_NEWNAMES | zf.ARCF_SOLID | zf.ARCF_RECOVERY, method=3,
                       record=True)

    def test_encrypted_header_volumes(self):
        names = self.volume_set("-m0", "-hpsecret")
        self.check_set(names, zf.ARCF_NEWNAMES | zf.ARCF_ENCHEADERS, password="secret")

    def test_self_extracting_first_volume(self):
        # The module counts towards the first volume's size.
        names = self.volume_set("-m0", "-sfx", size="240k")
        self.assertEqual(names[:2], ["v.part1.exe", "v.part2.zup"])
        self.check_set(names, zf.ARCF_NEWNAMES, size=240 * 1024, sfx=True)

    def test_many_small_files(self):
        # Headers that no longer fit start the next volume: a plain end block fills the gap,
        # an encrypted one keeps its 18 bytes.
        os.mkdir("m")
        rnd = random.Random(3)
        for i in range(300):
            with open("m/f%03d.bin" % i, "wb") as f:
                f.write(rnd.randbytes(rnd.randint(10, 60)))
        self.files = {"m/f%03d.bin" % i: os.path.join(self.src, "m", "f%03d.bin" % i)
                      for i in range(300)}
        for switches, password in ((("-m0",), None), (("-m0", "-hpsecret"), "secret")):
            with self.subTest(switches=switches):
                self.zup("a", "-v3k", *switches, self.arc("m.zup"), "m")
                names = volume_order(n for n in os.listdir(self.tmp) if n.startswith("m."))
                self.check_set(names, zf.ARCF_NEWNAMES | (zf.ARCF_ENCHEADERS if password else 0),
                               size=3072, password=password)
                for n in names:
                    os.remove(self.arc(n))

    def test_without_end_block(self):
        names = self.volume_set("-m0", "-en")
        self.check_set(names, zf.ARCF_NEWNAMES, last_end=False)

    def check_set(self, names, arc_flags, size=50 * 1024, method=0, password=None, record=False,
                  sfx=False, last_end=True):
        vols = [self.read(os.path.join(self.tmp, n), password) for n in names]
        parts = {}
        salts = set()
        for i, arc in enumerate(vols):
            last = i == len(vols) - 1
            with self.subTest(volume=names[i]):
                self.assertEqual(arc.main.flags, zf.ARCF_VOLUME | arc_flags
                                 | (zf.ARCF_FIRSTVOL if i == 0 else 0))
                self.assertEqual(arc.sfx_size > 0, sfx and i == 0)
                if last and not last_end:
                    self.assertNotEqual(arc.blocks[-1].type, zf.END_HEAD)
                else:
                    end = arc.blocks[-1]
                    self.check_end(arc, 0x4006 if last else 0x4007, end.head_size)
                    if last or password:
                        self.assertEqual(end.head_size, 18)
                if not last:
                    self.assertLessEqual(len(arc.bytes), size)
                    if not password:
                        self.assertFalse(0 < size - len(arc.bytes) < 1024,
                                         "%d bytes short" % (size - len(arc.bytes)))
                rr = [b for b in arc.blocks if b.type == zf.SUB_HEAD and b["name"] == "RR"]
                self.assertEqual(len(rr), 1 if record else 0)
                if rr:
                    self.assertIs(rr[0], arc.blocks[-2])
                    zf.check_recovery_record(arc, rr[0])
                    self.assertEqual(arc.problems, [])
                salts |= arc.header_salts
            for h in arc.files():
                before, after = h.flags & zf.FF_SPLIT_BEFORE, h.flags & zf.FF_SPLIT_AFTER
                if (h.flags & zf.FF_DICT_MASK) == zf.FF_DICT_MASK:
                    continue
                parts.setdefault(h["name"].replace("\\", "/"), []).append(
                    (before, after, arc.data(h), h))
                if after:
                    self.assertEqual(h["file_crc"], zf.crc32_value(arc.data(h)))
        self.assertLessEqual(len(salts), 1)
        for name, chain in parts.items():
            with self.subTest(entry=name):
                self.assertFalse(chain[0][0])
                self.assertFalse(chain[-1][1])
                for b, a, _, _ in chain[1:]:
                    self.assertTrue(b)
                for b, a, _, _ in chain[:-1]:
                    self.assertTrue(a)
                with open(self.files[name], "rb") as f:
                    content = f.read()
                whole = b"".join(d for _, _, d, _ in chain)
                if method == 0 and not password:
                    self.assertEqual(whole, content)
                self.assertEqual(chain[-1][3]["file_crc"], zf.crc32_value(content))
                self.assertEqual(chain[-1][3]["unp_size"], len(content))
                for _, _, _, h in chain:
                    self.assertEqual(h["method"], 0x30 + method)


if __name__ == "__main__":
    ZUP = os.path.abspath(sys.argv.pop(1))
    unittest.main()
