#!/usr/bin/env python3
"""The installed programs work from an install into a temporary prefix: links, companion files,
manual pages, completion scripts and the desktop entry.

Run as `packaging_test.py BUILD_DIR SOURCE_DIR`."""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv.pop(1))
SOURCE = os.path.abspath(sys.argv.pop(1))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, **kw):
    kw.setdefault("capture_output", True)
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(args, **kw)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zup_install_")
        cls.prefix = os.path.join(cls.root, "prefix")
        p = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        if p.returncode != 0:
            raise AssertionError(p.stdout.decode() + p.stderr.decode())
        cls.orvo = os.path.exists(os.path.join(cls.prefix, "bin", "Orvo"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_layout_links_programs_and_companion_files(self):
        self.assertEqual(os.readlink(self.path("bin", "zup")), "../lib/zup/zup")
        self.assertEqual(os.readlink(self.path("lib", "zup", "zup.ini")), "../../etc/zup/zup.ini")
        self.assertTrue(os.path.isfile(self.path("etc", "zup", "zup.ini")))
        if self.orvo:
            for p in ("Orvo", "orvo-sim", "orvo-ctl"):
                self.assertEqual(os.readlink(self.path("bin", p)), "../lib/orvo/" + p)
            self.assertEqual(os.readlink(self.path("lib", "orvo", "Orvo.ini")), "../../etc/orvo/Orvo.ini")

    def test_installed_zup_packs_extracts_and_reads_its_ini(self):
        work = tempfile.mkdtemp(dir=self.root)
        with open(os.path.join(work, "data.txt"), "wb") as f:
            f.write(b"installed zup\n" * 1000)
        ini = self.path("etc", "zup", "zup.ini")
        saved = read(ini)
        try:
            # The switch from the installed zup.ini (stored, -m0) shows in the archive.
            with open(ini, "ab") as f:
                f.write(b"switches=-m0\n")
            zup = self.path("bin", "zup")
            self.assertEqual(run([zup, "a", "arc.zup", "data.txt"], cwd=work).returncode, 0)
            doc = json.loads(run([zup, "l", "-json", "arc.zup"], cwd=work).stdout)
            self.assertEqual(doc["archives"][0]["entries"][0]["method"], 0)
            os.mkdir(os.path.join(work, "out"))
            self.assertEqual(run([zup, "x", "arc.zup", "out/"], cwd=work).returncode, 0)
            self.assertEqual(read(os.path.join(work, "out", "data.txt")), b"installed zup\n" * 1000)
        finally:
            with open(ini, "wb") as f:
                f.write(saved)

    def test_installed_orvo_starts_offscreen(self):
        if not self.orvo:
            self.skipTest("Orvo is not built")
        work = tempfile.mkdtemp(dir=self.root)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=work)
        env.pop("ORVO_INI", None)
        shot = os.path.join(work, "shot.png")
        p = run([self.path("bin", "Orvo"), "--screenshot", shot], cwd=work, env=env, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertTrue(os.path.getsize(shot) > 1000)
        p = run([self.path("bin", "orvo-ctl"), "--help"], env=env)
        self.assertIn(b"orvo-ctl", p.stdout + p.stderr)

    def test_manual_pages_render_without_warnings(self):
        pages = ["zup.1"] + (["Orvo.1", "orvo-sim.1", "orvo-ctl.1"] if self.orvo else [])
        for page in pages:
            gz = self.path("share", "man", "man1", page + ".gz")
            with gzip.open(gz) as f:
                text = f.read()
            p = run(["groff", "-ww", "-man", "-Tutf8", "-z"], input=text)
            self.assertEqual((p.returncode, p.stderr), (0, b""), page)
            p = run(["man", "--warnings", "-l", gz], env=dict(os.environ, MANWIDTH="80"))
            self.assertEqual(p.stderr, b"", page)

    def complete(self, script, words):
        """The words bash's completion function offers for the last of `words`."""
        bash_completion = "/usr/share/bash-completion/bash_completion"
        if not os.path.exists(bash_completion):
            self.fail("bash-completion is not installed")
        line = " ".join(words)
        code = (f"source {bash_completion}; source {script}; "
                f"COMP_WORDS=({line}); COMP_CWORD={len(words) - 1}; COMP_LINE='{line}'; COMP_POINT={len(line)}; "
                f"$(complete -p {words[0]} | sed 's/.*-F \\([^ ]*\\) .*/\\1/'); printf '%s\\n' \"${{COMPREPLY[@]}}\"")
        p = run(["bash", "-c", code])
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout.decode().split()

    def test_completion_of_commands_and_switches(self):
        comp = self.path("share", "bash-completion", "completions")
        self.assertEqual(self.complete(os.path.join(comp, "zup"), ["zup", "l"]), ["l", "lt", "lb"])
        self.assertEqual(self.complete(os.path.join(comp, "zup"), ["zup", "a", "-js"]), ["-json"])
        if self.orvo:
            self.assertEqual(self.complete(os.path.join(comp, "orvo-ctl"), ["orvo-ctl", "get", "vol"]), ["volumes"])
            self.assertIn("power", self.complete(os.path.join(comp, "orvo-ctl"), ["orvo-ctl", "--host", "h", ""]))

    def test_desktop_entry_and_icon(self):
        if not self.orvo:
            self.skipTest("Orvo is not built")
        desktop = self.path("share", "applications", "orvo.desktop")
        p = run(["desktop-file-validate", desktop])
        self.assertEqual((p.returncode, p.stdout + p.stderr), (0, b""))
        icon = self.path("share", "icons", "hicolor", "256x256", "apps", "orvo.png")
        self.assertEqual(read(icon)[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
