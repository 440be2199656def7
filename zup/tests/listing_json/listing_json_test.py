#!/usr/bin/env python3
"""zup l -json: one valid JSON document on standard output, checked against the column listing.

Run as `listing_json_test.py ZUP_BINARY`; exits non-zero on the first failure."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ZUP = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.environ.get("ZUP_BIN", ""), "zup"))


def zup(*args, cwd, check=True):
    p = subprocess.run([ZUP, *args, "-cfg-"], cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL)
    if check and p.returncode not in (0, 1):
        raise AssertionError(f"zup {' '.join(args)} exited {p.returncode}: {p.stderr!r} {p.stdout!r}")
    return p


def column_entries(text):
    """(name, size, packed, crc, attr) of each entry of a `vt` listing."""
    lines = text.split("\n")
    out = []
    row = re.compile(r"^\s+(\d+)\s+(\d+)\s+(?:\d+%|<->|<--|-->)\s+\S+ \S+ (\S+)\s+([0-9A-F]{8}) m\d")
    for i, line in enumerate(lines[:-1]):
        m = row.match(lines[i + 1])
        if m and line[:1] in (" ", "*") and not line.startswith("  "):
            out.append((line[1:], int(m.group(1)), int(m.group(2)), m.group(4), m.group(3)))
    return out


class JsonListing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zup_json_")
        self.tree = os.path.join(self.dir, "tree")
        os.makedirs(os.path.join(self.tree, "sub dir", "deeper"))
        self.names = {
            "plain.txt": b"plain text\n" * 10,
            "\u00fcnic\u00f8de \u65e5\u672c.txt": b"unicode",
            "quote\" and back` tick.txt": b"q",
            "tab\there.txt": b"t",
            "x" * 200 + ".long": b"long name",
            "sub dir/deeper/nested.bin": bytes(range(256)) * 40,
        }
        for name, data in self.names.items():
            with open(os.path.join(self.tree, name), "wb") as f:
                f.write(data)
        os.symlink("plain.txt", os.path.join(self.tree, "link"))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def listing(self, *args):
        p = zup("l", "-json", *args, cwd=self.dir, check=False)
        self.assertIn(p.returncode, (0, 1, 6), p.stderr)
        doc = json.loads(p.stdout.decode("utf-8"))  # strict: the document is valid UTF-8
        return p, doc

    def test_matches_column_listing(self):
        zup("a", "-r", "-m3", "arc.zup", "tree", cwd=self.dir)
        p, doc = self.listing("arc.zup")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(len(doc["archives"]), 1)
        arc = doc["archives"][0]
        self.assertEqual(arc["name"], "arc.zup")
        entries = {e["name"]: e for e in arc["entries"]}
        for name, data in self.names.items():
            e = entries["tree/" + name]
            self.assertEqual(e["kind"], "file")
            self.assertEqual(e["size"], len(data))
        self.assertEqual(entries["tree/sub dir"]["kind"], "directory")
        self.assertIsNone(entries["tree/sub dir"]["dictionary"])
        link = entries["tree/link"]
        self.assertEqual((link["kind"], link["linkTarget"], link["mode"]), ("symlink", "plain.txt", "0777"))
        self.assertRegex(entries["tree/plain.txt"]["mtime"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,7})?$")
        self.assertEqual(arc["totals"]["files"], len(arc["entries"]))

        columns = zup("vt", "arc.zup", cwd=self.dir).stdout.decode("utf-8", "surrogateescape")
        rows = column_entries(columns)
        # The columns show a control character in a name as \xNN, so that the row stays one line.
        printable = {re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02X" % ord(m.group()), n): e for n, e in entries.items()}
        self.assertEqual(sorted(r[0] for r in rows), sorted(printable))
        for name, size, packed, crc, attr in rows:
            if name in printable:
                e = printable[name]
                self.assertEqual((e["size"], e["packedSize"], e["crc"], e["attributeText"]), (size, packed, crc, attr))

    def test_same_document_for_every_listing_command(self):
        zup("a", "-r", "arc.zup", "tree", cwd=self.dir)
        docs = {c: zup(c, "-json", "arc.zup", cwd=self.dir).stdout for c in ("l", "v", "lt", "vt")}
        self.assertEqual(len(set(docs.values())), 1, docs)

    def test_solid_encrypted_and_comment(self):
        with open(os.path.join(self.dir, "c.txt"), "wb") as f:
            f.write(b"line one\nline two\n")
        zup("a", "-r", "-s", "-psecret", "-zc.txt", "arc.zup", "tree", cwd=self.dir)
        _, doc = self.listing("arc.zup")
        arc = doc["archives"][0]
        self.assertTrue(arc["solid"])
        self.assertEqual(arc["comment"].strip(), "line one\nline two")
        files = [e for e in arc["entries"] if e["kind"] == "file"]
        self.assertTrue(all(e["encrypted"] for e in files))
        self.assertTrue(any(e["solid"] for e in files))

    def test_encrypted_headers_and_errors(self):
        zup("a", "-r", "-hpsecret", "arc.zup", "tree", cwd=self.dir)
        p, doc = self.listing("-psecret", "arc.zup")
        self.assertTrue(doc["archives"][0]["encryptedHeaders"])
        self.assertGreater(len(doc["archives"][0]["entries"]), 5)
        p, doc = self.listing("missing.zup")
        self.assertEqual(p.returncode, 6)
        self.assertEqual(doc["archives"], [])

    def test_invalid_utf8_name_is_escaped(self):
        raw = os.fsencode(os.path.join(self.tree, "")) + b"bad\xffname"
        with open(raw, "wb") as f:
            f.write(b"b")
        zup("a", "-r", "arc.zup", "tree", cwd=self.dir)
        p, doc = self.listing("arc.zup")
        names = [os.fsencode(e["name"]) for e in doc["archives"][0]["entries"]]
        self.assertIn(b"tree/bad\xffname", names)  # the escape maps back to the byte on disk

    def test_backslash_in_a_name_is_a_backslash(self):
        with open(os.path.join(self.tree, "back\\slash.txt"), "wb") as f:
            f.write(b"b")
        zup("a", "-r", "arc.zup", "tree", cwd=self.dir)
        _, doc = self.listing("arc.zup")
        self.assertIn("tree/back\\slash.txt", [e["name"] for e in doc["archives"][0]["entries"]])

    def test_split_entries(self):
        big = os.urandom(300000)
        with open(os.path.join(self.dir, "big.bin"), "wb") as f:
            f.write(big)
        zup("a", "-m0", "-v100k", "vol.zup", "big.bin", cwd=self.dir)
        volumes = sorted(n for n in os.listdir(self.dir) if n.startswith("vol"))
        self.assertGreaterEqual(len(volumes), 3)
        flags = []
        for name in volumes:
            _, doc = self.listing(name)
            arc = doc["archives"][0]
            self.assertTrue(arc["volume"])
            e = arc["entries"][0]
            flags.append((e["splitBefore"], e["splitAfter"]))
        self.assertEqual(flags[0], (False, True))
        self.assertEqual(flags[1], (True, True))
        self.assertEqual(flags[-1], (True, False))


if __name__ == "__main__":
    unittest.main(verbosity=2)
