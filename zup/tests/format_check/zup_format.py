"""A reader of ZUP archives that shares no code with zup.

It walks the blocks of an archive (or of every volume of a set), decodes every header field,
and records each rule of the block layout that the bytes break in `Archive.problems`. It never
decodes compressed data; stored data is checked against its CRC. Headers of archives made with
a header password are decrypted when the password is given (AES-128 CBC, key from the salted
SHA-1 derivation; only passwords short enough never to touch the derivation's in-place rule).
"""

import hashlib
import struct
import zlib

MARKER = b"Zup!\x1a\x07\x00"

MARKER_BLOCK, MAIN_HEAD, FILE_HEAD, COMMENT_HEAD = 0x72, 0x73, 0x74, 0x75
OLD_SUB_HEAD, PROTECT_HEAD, SUB_HEAD, END_HEAD = 0x77, 0x78, 0x7A, 0x7B

BF_HAS_DATA, BF_SKIP_UNKNOWN = 0x8000, 0x4000

ARCF_VOLUME, ARCF_COMMENT, ARCF_LOCK, ARCF_SOLID = 0x01, 0x02, 0x04, 0x08
ARCF_NEWNAMES, ARCF_RECOVERY, ARCF_ENCHEADERS, ARCF_FIRSTVOL = 0x10, 0x40, 0x80, 0x100

FF_SPLIT_BEFORE, FF_SPLIT_AFTER, FF_ENCRYPTED, FF_COMMENT = 0x01, 0x02, 0x04, 0x08
FF_SOLID, FF_DICT_MASK, FF_LARGE, FF_UNICODE = 0x10, 0xE0, 0x100, 0x200
FF_SALT, FF_OLDVERSION, FF_EXTTIME = 0x400, 0x800, 0x1000
FF_KNOWN = 0x1FFF | BF_HAS_DATA

EF_NEXT_VOLUME, EF_DATA_CRC, EF_REV_SPACE = 0x01, 0x02, 0x04


def crc32(data, start=0xFFFFFFFF):
    """The CRC-32 register after `data`, started at `start`, without the final complement."""
    # zlib.crc32 complements on entry and exit, so feed it the complement of the register.
    return zlib.crc32(data, start ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def crc32_value(data):
    return crc32(data) ^ 0xFFFFFFFF


def header_check(data):
    return crc32_value(data) & 0xFFFF


# --- Unicode names ---------------------------------------------------------------------------

def decode_unicode_name(name8, enc):
    """Decodes the encoded wide name that follows the 8-bit name and its zero byte."""
    out = []
    if not enc:
        return ""
    high = enc[0]
    pos, flags, flag_bits = 1, 0, 0
    while pos < len(enc) and len(out) < 1024:
        if flag_bits == 0:
            flags = enc[pos]
            pos += 1
            flag_bits = 8
            if pos >= len(enc):
                break
        flag_bits -= 2
        op = (flags >> flag_bits) & 3
        if op == 0:
            out.append(enc[pos])
            pos += 1
        elif op == 1:
            out.append(enc[pos] | (high << 8))
            pos += 1
        elif op == 2:
            if pos + 1 >= len(enc):
                break
            out.append(enc[pos] | (enc[pos + 1] << 8))
            pos += 2
        else:
            length = enc[pos]
            pos += 1
            if length & 0x80:
                if pos >= len(enc):
                    break
                corr = enc[pos]
                pos += 1
                for _ in range((length & 0x7F) + 2):
                    if len(out) >= 1024:
                        break
                    ref = name8[len(out)] if len(out) < len(name8) else 0
                    out.append(((ref + corr) & 0xFF) | (high << 8))
            else:
                for _ in range(length + 2):
                    if len(out) >= 1024:
                        break
                    out.append(name8[len(out)] if len(out) < len(name8) else 0)
    if 0 in out:
        out = out[:out.index(0)]
    return utf16_units_to_str(out)


def utf16_units_to_str(units):
    raw = b"".join(struct.pack("<H", u) for u in units)
    return raw.decode("utf-16-le", errors="surrogatepass")


def str_to_utf16_units(text):
    raw = text.encode("utf-16-le", errors="surrogatepass")
    return [raw[i] | (raw[i + 1] << 8) for i in range(0, len(raw), 2)]


def encode_unicode_name(name8, wide):
    """The writer's encoding of a wide name against its 8-bit form."""
    units = str_to_utf16_units(wide)
    high = next((u >> 8 for u in units if u > 255), 1)
    out = bytearray([high])
    ops = []  # (op, bytes)
    pos = 0
    while pos < len(units):
        if pos < len(name8):
            same = 0
            while (pos + same < len(units) and pos + same < len(name8) and same < 129
                   and units[pos + same] == name8[pos + same]):
                same += 1
            if same >= 2:
                ops.append((3, bytes([same - 2])))
                pos += same
                continue
            if units[pos] >> 8 == high:
                corr = ((units[pos] & 0xFF) - name8[pos]) & 0xFF
                run = 0
                while (pos + run < len(units) and pos + run < len(name8) and run < 129
                       and units[pos + run] >> 8 == high
                       and ((units[pos + run] & 0xFF) - name8[pos + run]) & 0xFF == corr):
                    run += 1
                if run >= 2:
                    ops.append((3, bytes([(run - 2) | 0x80, corr])))
                    pos += run
                    continue
        u = units[pos]
        if u >> 8 == high:
            ops.append((1, bytes([u & 0xFF])))
        elif u > 255:
            ops.append((2, bytes([u & 0xFF, u >> 8])))
        else:
            ops.append((0, bytes([u])))
        pos += 1
    for i in range(0, len(ops), 4):
        group = ops[i:i + 4]
        flag = 0
        for j, (op, _) in enumerate(group):
            flag |= op << (6 - 2 * j)
        out.append(flag)
        for _, payload in group:
            out += payload
    return bytes(out)


# --- times -----------------------------------------------------------------------------------

def dos_time_fields(value):
    return (((value >> 25) & 0x7F) + 1980, (value >> 21) & 0x0F, (value >> 16) & 0x1F,
            (value >> 11) & 0x1F, (value >> 5) & 0x3F, (value & 0x1F) * 2)


def dos_time_of(tm):
    """DOS form of a `time.struct_time` (local time)."""
    return ((tm.tm_year - 1980) << 25 | tm.tm_mon << 21 | tm.tm_mday << 16 | tm.tm_hour << 11
            | tm.tm_min << 5 | tm.tm_sec // 2)


def parse_ext_time(buf, pos, end):
    """Returns ({'m','c','a','r': {present, odd, fraction, nbytes, dos}}, new position)."""
    if pos + 2 > end:
        raise FormatError("extended time field cut short")
    ext_flags = struct.unpack_from("<H", buf, pos)[0]
    pos += 2
    times = {}
    for key, shift in (("m", 12), ("c", 8), ("a", 4), ("r", 0)):
        group = (ext_flags >> shift) & 0xF
        if not group & 8:
            continue
        entry = {"group": group, "odd": bool(group & 4), "nbytes": group & 3, "dos": None}
        if key != "m":
            if pos + 4 > end:
                raise FormatError("extended time cut short")
            entry["dos"] = struct.unpack_from("<I", buf, pos)[0]
            pos += 4
        n = group & 3
        if pos + n > end:
            raise FormatError("extended time fraction cut short")
        frac = 0
        for j in range(n):
            frac |= buf[pos + j] << ((j + 3 - n) * 8)
        entry["fraction"] = frac
        entry["raw"] = bytes(buf[pos:pos + n])
        pos += n
        times[key] = entry
    return ext_flags, times, pos


# --- AES-128 (decryption only) and key derivation -------------------------------------------

def _aes_tables():
    sbox = [0] * 256
    p = q = 1
    while True:
        p = p ^ ((p << 1) & 0xFF) ^ (0x1B if p & 0x80 else 0)
        q ^= q << 1
        q ^= q << 2
        q ^= q << 4
        q &= 0xFF
        if q & 0x80:
            q ^= 0x09
        x = q ^ ((q << 1) | (q >> 7)) ^ ((q << 2) | (q >> 6)) ^ ((q << 3) | (q >> 5)) \
            ^ ((q << 4) | (q >> 4))
        sbox[p] = (x ^ 0x63) & 0xFF
        if p == 1:
            break
    sbox[0] = 0x63
    inv = [0] * 256
    for i, v in enumerate(sbox):
        inv[v] = i
    return sbox, inv


_SBOX, _INV_SBOX = _aes_tables()


def _xtime(b):
    return ((b << 1) ^ 0x1B) & 0xFF if b & 0x80 else b << 1


def _mul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = _xtime(a)
        b >>= 1
    return r


def _expand_key(key):
    words = [list(key[i:i + 4]) for i in range(0, 16, 4)]
    rcon = 1
    for i in range(4, 44):
        t = list(words[i - 1])
        if i % 4 == 0:
            t = t[1:] + t[:1]
            t = [_SBOX[b] for b in t]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        words.append([a ^ b for a, b in zip(words[i - 4], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(11)]


def _decrypt_block(rounds, block):
    s = [a ^ b for a, b in zip(block, rounds[10])]
    for r in range(9, -1, -1):
        # inverse shift rows (state is column-major: s[c*4 + row])
        s = [s[((c - row) % 4) * 4 + row] for c in range(4) for row in range(4)]
        s = [_INV_SBOX[b] for b in s]
        s = [a ^ b for a, b in zip(s, rounds[r])]
        if r:
            t = []
            for c in range(4):
                a = s[c * 4:c * 4 + 4]
                t += [_mul(a[0], 14) ^ _mul(a[1], 11) ^ _mul(a[2], 13) ^ _mul(a[3], 9),
                      _mul(a[0], 9) ^ _mul(a[1], 14) ^ _mul(a[2], 11) ^ _mul(a[3], 13),
                      _mul(a[0], 13) ^ _mul(a[1], 9) ^ _mul(a[2], 14) ^ _mul(a[3], 11),
                      _mul(a[0], 11) ^ _mul(a[1], 13) ^ _mul(a[2], 9) ^ _mul(a[3], 14)]
            s = t
    return bytes(s)


def aes_cbc_decrypt(key, iv, data):
    rounds = _expand_key(key)
    out = bytearray()
    prev = iv
    for i in range(0, len(data) - len(data) % 16, 16):
        block = data[i:i + 16]
        out += bytes(a ^ b for a, b in zip(_decrypt_block(rounds, block), prev))
        prev = block
    return bytes(out)


_KEYS = {}


def derive_key(password, salt):
    """AES key and vector for a password and an 8-byte salt (or None)."""
    cache_key = (password, salt)
    if cache_key in _KEYS:
        return _KEYS[cache_key]
    buf = password.encode("utf-16-le")[:254] + (salt or b"")
    if len(buf) >= 64 - 3:
        raise FormatError("password too long for this reader's key derivation")
    sha = hashlib.sha1()
    iv = bytearray(16)
    for i in range(0x40000):
        sha.update(buf)
        sha.update(bytes((i & 0xFF, (i >> 8) & 0xFF, (i >> 16) & 0xFF)))
        if i % 0x4000 == 0:
            iv[i // 0x4000] = sha.copy().digest()[19]
    digest = sha.digest()
    key = b"".join(digest[4 * j:4 * j + 4][::-1] for j in range(4))
    _KEYS[cache_key] = (key, bytes(iv))
    return _KEYS[cache_key]


# --- blocks ----------------------------------------------------------------------------------

class FormatError(Exception):
    pass


class Block:
    """One block: `offset` in the volume, the common fields, `fields` by name, `data` offset."""

    def __init__(self, offset, head_type, flags, head_size, head_crc):
        self.offset = offset
        self.type = head_type
        self.flags = flags
        self.head_size = head_size
        self.head_crc = head_crc
        self.fields = {}
        self.data_offset = 0
        self.data_size = 0
        self.header = b""
        self.end = 0

    def __getitem__(self, key):
        return self.fields[key]

    def __repr__(self):
        return "Block(0x%02x at %d, flags 0x%04x, %r)" % (self.type, self.offset, self.flags,
                                                         self.fields.get("name"))


class Archive:
    """A parsed volume: `sfx_size`, `main` (Block), `blocks`, `problems` (texts)."""

    def __init__(self, path, password=None):
        self.path = path
        self.password = password
        with open(path, "rb") as f:
            self.bytes = f.read()
        self.problems = []
        self.blocks = []
        self.main = None
        self.comment_head = None
        self.sfx_size = 0
        self.header_salts = set()
        self._parse()

    def problem(self, text):
        self.problems.append("%s: %s" % (self.path, text))

    # Finds the marker that is followed by a main header with a right check: a self-extracting
    # module may hold the marker's bytes itself.
    def _find_marker(self):
        buf = self.bytes
        pos = buf.find(MARKER)
        while pos >= 0:
            head = buf[pos + 7:pos + 20]
            if len(head) == 13 and head[2] == MAIN_HEAD \
                    and struct.unpack_from("<H", head, 0)[0] == header_check(head[2:13]):
                return pos
            pos = buf.find(MARKER, pos + 1)
        return -1

    def _parse(self):
        buf = self.bytes
        self.sfx_size = self._find_marker()
        if self.sfx_size < 0:
            self.problem("no marker block")
            return
        pos = self.sfx_size + 7
        crc, htype, flags, hsize = struct.unpack_from("<HBHH", buf, pos)
        main = Block(pos, htype, flags, hsize, crc)
        main.fields["reserved1"], main.fields["reserved2"] = struct.unpack_from("<HI", buf, pos + 7)
        main.header = buf[pos:pos + hsize]
        self.main = main
        if main.fields["reserved1"] or main.fields["reserved2"]:
            self.problem("main header reserved fields not zero")
        if flags & 0x20:
            self.problem("main header bit 0x0020 set")
        if flags & ~0x1DF & 0xFFFF:
            self.problem("main header has unknown flags 0x%04x" % flags)
        if flags & ARCF_COMMENT:
            if hsize < 13 + 13:
                self.problem("main header too small for its comment")
            else:
                self.comment_head = self._parse_comment_head(pos + 13, pos + hsize)
        elif hsize != 13:
            self.problem("main header size %d, not 13" % hsize)
        pos += hsize
        encrypted = bool(flags & ARCF_ENCHEADERS)
        while pos < len(buf):
            try:
                block = self._read_block(pos, encrypted)
            except FormatError as err:
                self.problem("block at %d: %s" % (pos, err))
                return
            self.blocks.append(block)
            pos = block.end
            if block.type == END_HEAD:
                break
        if pos != len(buf):
            self.problem("%d bytes after the last block" % (len(buf) - pos))

    def _parse_comment_head(self, pos, end):
        buf = self.bytes
        crc, htype, flags, hsize, unp, ver, meth, comm_crc = struct.unpack_from("<HBHHHBBH", buf, pos)
        block = Block(pos, htype, flags, hsize, crc)
        block.fields.update(unp_size=unp, unp_ver=ver, method=meth, comm_crc=comm_crc,
                            data=buf[pos + 13:pos + hsize])
        if htype != COMMENT_HEAD:
            self.problem("comment inside main header has type 0x%02x" % htype)
        if crc != header_check(buf[pos + 2:pos + 13]):
            self.problem("comment header check wrong")
        if pos + hsize != end:
            self.problem("comment header does not fill the main header")
        return block

    def _header_bytes(self, pos, encrypted):
        """Returns (plain header, offset of the first byte after the stored header, salt)."""
        buf = self.bytes
        if not encrypted:
            if pos + 7 > len(buf):
                raise FormatError("common header cut short")
            hsize = struct.unpack_from("<H", buf, pos + 5)[0]
            if hsize < 7 or pos + hsize > len(buf):
                raise FormatError("header size %d out of the file" % hsize)
            return buf[pos:pos + hsize], pos + hsize, None
        salt = buf[pos:pos + 8]
        if len(salt) < 8:
            raise FormatError("header salt cut short")
        self.header_salts.add(salt)
        if self.password is None:
            raise FormatError("encrypted header and no password given")
        key, iv = derive_key(self.password, salt)
        first = aes_cbc_decrypt(key, iv, buf[pos + 8:pos + 24])
        if len(first) < 16:
            raise FormatError("encrypted header cut short")
        hsize = struct.unpack_from("<H", first, 5)[0]
        stored = (hsize + 15) // 16 * 16
        if hsize < 7 or pos + 8 + stored > len(buf):
            raise FormatError("header size %d out of the file" % hsize)
        plain = aes_cbc_decrypt(key, iv, buf[pos + 8:pos + 8 + stored])
        if any(plain[hsize:]):
            self.problem("header at %d: padding after the header is not zero" % pos)
        return plain[:hsize], pos + 8 + stored, salt

    def _read_block(self, pos, encrypted):
        head, after, salt = self._header_bytes(pos, encrypted)
        crc, htype, flags, hsize = struct.unpack_from("<HBHH", head, 0)
        block = Block(pos, htype, flags, hsize, crc)
        block.header = head
        block.header_salt = salt
        block.data_offset = after
        if htype in (FILE_HEAD, SUB_HEAD):
            self._parse_file_head(block)
            check_end = hsize
            if flags & FF_COMMENT:
                self.problem("%r: FF_COMMENT is never written" % block)
        elif htype == END_HEAD:
            self._parse_end_head(block)
            check_end = hsize
        elif htype == OLD_SUB_HEAD:
            self._parse_old_sub(block)
            check_end = hsize
        elif htype == PROTECT_HEAD:
            if hsize < 26:
                raise FormatError("protect header too small")
            size, ver, rec, total = struct.unpack_from("<IBHI", head, 7)
            block.fields.update(data_size=size, version=ver, rec_sectors=rec, total_blocks=total,
                                mark=head[18:26])
            block.data_size = size
            check_end = 26
        else:
            block.fields["unknown"] = True
            if flags & BF_HAS_DATA:
                block.data_size = struct.unpack_from("<I", head, 7)[0]
            check_end = hsize
        if crc != header_check(head[2:check_end]):
            self.problem("%r: header check 0x%04x, computed 0x%04x"
                         % (block, crc, header_check(head[2:check_end])))
        block.end = block.data_offset + block.data_size
        if block.end > len(self.bytes):
            raise FormatError("data area runs past the end of the file")
        return block

    def _parse_file_head(self, block):
        head, flags = block.header, block.flags
        if len(head) < 32:
            raise FormatError("file header shorter than 32 bytes")
        (pack, unp, host, crc, ftime, ver, meth, nsize, attr) = struct.unpack_from(
            "<IIBIIBBHI", head, 7)
        pos = 32
        high_pack = high_unp = 0
        if flags & FF_LARGE:
            high_pack, high_unp = struct.unpack_from("<II", head, 32)
            pos = 40
        if pos + nsize > len(head):
            raise FormatError("name runs past the header")
        f = block.fields
        f.update(pack_size=pack | high_pack << 32, unp_size=unp | high_unp << 32, host_os=host,
                 file_crc=crc, file_time=ftime, unp_ver=ver, method=meth, name_size=nsize,
                 attr=attr, high_pack=high_pack, high_unp=high_unp)
        name_field = head[pos:pos + nsize]
        pos += nsize
        if block.type == FILE_HEAD:
            name8, _, enc = name_field.partition(b"\0")
            f["name8"] = name8
            f["unicode_raw"] = enc if flags & FF_UNICODE else None
            f["name"] = decode_unicode_name(name8, enc) if flags & FF_UNICODE else \
                name8.decode("latin-1")
            f["sub_data"] = b""
        else:
            f["name"] = name_field.decode("latin-1")
            f["name8"] = name_field
            # The sub-block's own data lies between the name and the salt (or the times).
            tail = len(head) - pos
            if flags & FF_SALT:
                tail -= 8
            f["sub_data"] = head[pos:pos + max(tail, 0)] if not flags & FF_EXTTIME else None
            if f["sub_data"] is not None:
                pos += len(f["sub_data"])
        f["salt"] = None
        if flags & FF_SALT:
            if pos + 8 > len(head):
                raise FormatError("salt runs past the header")
            f["salt"] = head[pos:pos + 8]
            pos += 8
        f["ext_flags"], f["times"] = None, {}
        if flags & FF_EXTTIME:
            f["ext_flags"], f["times"], pos = parse_ext_time(head, pos, len(head))
        if pos != len(head):
            self.problem("%r: header size %d, fields end at %d" % (block, len(head), pos))
        if not flags & BF_HAS_DATA:
            self.problem("%r: BF_HAS_DATA clear" % block)
        block.data_size = f["pack_size"]
        if flags & ~FF_KNOWN & 0xFFFF and not (block.type == SUB_HEAD and flags & BF_SKIP_UNKNOWN):
            self.problem("%r: unknown flags 0x%04x" % (block, flags & ~FF_KNOWN & 0xFFFF))
        if high_pack == 0 and high_unp == 0 and flags & FF_LARGE:
            pass  # allowed: the flag follows the size rule, checked by the caller

    def _parse_end_head(self, block):
        head = block.header
        f = block.fields
        f["data_crc"] = None
        if block.flags & EF_DATA_CRC:
            if len(head) < 11:
                raise FormatError("end block too short for its data CRC")
            f["data_crc"] = struct.unpack_from("<I", head, 7)[0]
        f["padding"] = head[11:] if block.flags & EF_DATA_CRC else head[7:]
        if any(f["padding"]):
            self.problem("end block padding not zero")
        if block.flags & EF_REV_SPACE and len(head) < 18:
            self.problem("end block with EF_REV_SPACE shorter than 18 bytes")
        if block.flags & BF_HAS_DATA:
            self.problem("end block with BF_HAS_DATA")
        if not block.flags & BF_SKIP_UNKNOWN:
            self.problem("end block without BF_SKIP_UNKNOWN")

    def _parse_old_sub(self, block):
        head = block.header
        if len(head) < 14:
            raise FormatError("older sub-block shorter than 14 bytes")
        size, sub_type, level = struct.unpack_from("<IHB", head, 7)
        f = block.fields
        f.update(data_size=size, sub_type=sub_type, level=level)
        block.data_size = size if block.flags & BF_HAS_DATA else 0
        if sub_type == 0x101:
            osize, gsize = struct.unpack_from("<HH", head, 14)
            f["owner"] = head[18:18 + osize]
            f["group"] = head[18 + osize:18 + osize + gsize]
            f["rest"] = head[18 + osize + gsize:]
            if 18 + osize + gsize > len(head):
                self.problem("%r: owner and group names run past the header" % block)

    # --- helpers for the checks ----------------------------------------------------------

    def files(self):
        return [b for b in self.blocks if b.type == FILE_HEAD]

    def data(self, block):
        return self.bytes[block.data_offset:block.data_offset + block.data_size]

    def end_block(self):
        return next((b for b in self.blocks if b.type == END_HEAD), None)


def recovery_sectors(amount, area):
    """Recovery sectors for an amount (> 0 sectors, < 0 a percentage) and an area length."""
    if amount < 0:
        r = area * (10 * -amount - 4) // 512000 + 2
    else:
        r = amount
    if r * 512 > area:
        r = area // 512 + 1
    if r > 4:
        r |= 1
    return min(r, 524288)


def check_recovery_record(arc, block):
    """Checks a "RR" sub-block against the bytes before it; returns (R, N)."""
    f = block.fields
    sub = f["sub_data"] or b""
    if block.flags != 0xC000:
        arc.problem("recovery record flags 0x%04x, not 0xC000" % block.flags)
    if f["method"] != 0x30 or f["unp_ver"] != 29:
        arc.problem("recovery record method 0x%02x version %d" % (f["method"], f["unp_ver"]))
    if len(sub) != 20 or sub[:8] != b"Protect+":
        arc.problem("recovery record extra data %r" % sub)
        return None
    r, n = struct.unpack_from("<IQ", sub, 8)
    area = arc.bytes[:block.offset]
    if n != (len(area) + 511) // 512:
        arc.problem("recovery record covers %d sectors, area has %d bytes" % (n, len(area)))
    data = arc.data(block)
    if len(data) != 2 * n + 512 * r or f["unp_size"] != f["pack_size"]:
        arc.problem("recovery record data size %d, expected %d" % (len(data), 2 * n + 512 * r))
        return r, n
    if crc32(data, 0x0FFFFFFF) ^ 0xFFFFFFFF != f["file_crc"]:
        arc.problem("recovery record data CRC wrong")
    padded = area + bytes(n * 512 - len(area))
    parity = [bytearray(512) for _ in range(r)]
    for i in range(n):
        sector = padded[512 * i:512 * i + 512]
        if struct.unpack_from("<H", data, 2 * i)[0] != crc32(sector) & 0xFFFF:
            arc.problem("recovery table entry %d wrong" % i)
            break
        acc = parity[i % r]
        acc[:] = (int.from_bytes(acc, "little") ^ int.from_bytes(sector, "little")).to_bytes(
            512, "little")
    for k in range(r):
        if data[2 * n + 512 * k:2 * n + 512 * k + 512] != parity[k]:
            arc.problem("recovery parity sector %d wrong" % k)
            break
    return r, n
