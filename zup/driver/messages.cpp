/*
 * Serves the program's texts by numeric id from a compiled-in English table, which a loaded
 * translation file can override. A translation is tied to its text by a checksum of the English
 * wording, not by the id. Loading unescapes the file's message section, indexes its entries and
 * installs the result as one shared object behind a mutex. A text is looked up in that object when
 * it is first asked for and then kept in its cache. Before a load succeeds, and again after an
 * unload, texts come straight from the table.
 */
#include "zup/driver/messages.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zup/driver/platform.h"
#include "zup/integrity/crc32.h"

namespace zup {

namespace {

// One row of the table. The text points to a string literal, so it stays valid for the whole run.
struct Entry {
  int id;
  const char* text;
};

// The built-in English texts, sorted by id.
constexpr Entry kCatalogue[] = {
    {3002, "_Yes_No"},
    {3004, "_Yes_No_All"},
    {3006, "_Yes_No_All_nEver_Rename_Quit"},
    {3008, "_Continue_Quit"},
    {3010, "_Retry_Abort"},
    {3012, "\nZUP %d.%02d    %d %s %d"},
    {3022, "Jan"},
    {3024, "Feb"},
    {3026, "Mar"},
    {3028, "Apr"},
    {3030, "May"},
    {3032, "Jun"},
    {3034, "Jul"},
    {3036, "Aug"},
    {3038, "Sep"},
    {3040, "Oct"},
    {3042, "Nov"},
    {3044, "Dec"},
    {3046, "Usage:     zup <command> -<switch 1> -<switch N> <archive> <files...>"},
    {3050, "               <@listfiles...> <path_to_extract\\>"},
    {3052, "\n<Commands>"},
    {3054, "  a             Add files to archive"},
    {3056, "  c             Add archive comment"},
    {3058, "  cf            Add files comment"},
    {3060, "  cw            Write archive comment to file"},
    {3062, "  d             Delete files from archive"},
    {3064, "  e             Extract files to current directory"},
    {3066, "  f             Freshen files in archive"},
    {3068, "  i[par]=<str>  Find string in archives"},
    {3070, "  k             Lock archive"},
    {3072, "  l[t,b]        List archive [technical, bare]"},
    {3074, "  m[f]          Move to archive [files only]"},
    {3076, "  p             Print file to stdout"},
    {3078, "  r             Repair archive"},
    {3080, "  rc            Reconstruct missing volumes"},
    {3082, "  rn            Rename archived files"},
    {3084, "  rr[N]         Add data recovery record"},
    {3086, "  rv[N]         Create recovery volumes"},
    {3088, "  s[name|-]     Convert archive to or from SFX"},
    {3090, "  t             Test archive files"},
    {3092, "  u             Update files in archive"},
    {3094, "  v[t,b]        Verbosely list archive [technical,bare]"},
    {3096, "  x             Extract files with full path"},
    {3098, "\n<Switches>"},
    {3100, "  -             Stop switches scanning"},
    {3102, "  ac            Clear Archive attribute after compression or extraction"},
    {3104, "  ad            Append archive name to destination path"},
    {3106, "  ag[format]    Generate archive name using the current date"},
    {3108, "  ao            Add files with Archive attribute set"},
    {3110, "  ap<path>      Set path inside archive"},
    {3112, "  as            Synchronize archive contents"},
    {3118, "  c-            Disable comments show"},
    {3120, "  cfg-          Disable read configuration"},
    {3122, "  cl            Convert names to lower case"},
    {3124, "  cu            Convert names to upper case"},
    {3126, "  df            Delete files after archiving"},
    {3128, "  dh            Open shared files"},
    {3130, "  ds            Disable name sort for solid archive"},
    {3132, "  e<attr>       Set file exclude attributes"},
    {3134, "  ed            Do not add empty directories"},
    {3136, "  ee            Do not save and extract extended attributes"},
    {3138, "  en            Do not put 'end of archive' block"},
    {3140, "  ep            Exclude paths from names"},
    {3142, "  ep1           Exclude base directory from names"},
    {3144, "  ep2           Expand paths to full"},
    {3146, "  f             Freshen files"},
    {3148, "  hp[password]  Encrypt both file data and headers"},
    {3150, "  idp           Disable percentage display"},
    {3152, "  ieml[addr]    Send archive by email"},
    {3154, "  ierr          Send all messages to stderr"},
    {3156, "  ilog[name]    Log errors to file"},
    {3158, "  inul          Disable all messages"},
    {3160, "  ioff          Turn PC off after completing an operation"},
    {3162, "  isnd          Enable sound"},
    {3164, "  k             Lock archive"},
    {3166, "  kb            Keep broken extracted files"},
    {3168, "  m<0..5>       Set compression level (0-store...3-default...5-maximal)"},
    {3170, "  mc<par>       Set advanced compression parameters"},
    {3172, "  md<size>      Dictionary size in KB (64,128,256,512,1024,2048,4096 or A-G)"},
    {3174, "  ms[ext;ext]   Specify file types to store"},
    {3176, "  o+            Overwrite existing files"},
    {3178, "  o-            Do not overwrite existing files"},
    {3180, "  ol            Save symbolic links as the link instead of the file"},
    {3182, "  os            Save NTFS streams"},
    {3184, "  ow            Save or restore file owner and group"},
    {3186, "  p[password]   Set password"},
    {3188, "  p-            Do not query password"},
    {3190, "  r             Recurse subdirectories"},
    {3192, "  r0            Recurse subdirectories for wildcard names only"},
    {3194, "  ri<P>[:<S>]   Set priority (0-default,1-min..15-max) and sleep time in ms"},
    {3196, "  rr[N]         Add data recovery record"},
    {3198, "  rv[N]         Create recovery volumes"},
    {3200, "  s[<N>,v[-],e] Create solid archive"},
    {3202, "  s-            Disable solid archiving"},
    {3204, "  sfx[name]     Create SFX archive"},
    {3206, "  si[name]      Read data from standard input (stdin)"},
    {3208, "  t             Test files after archiving"},
    {3210, "  tk            Keep original archive time"},
    {3212, "  tl            Set archive time to latest file"},
    {3214, "  tn<time>      Process files newer than <time>"},
    {3216, "  to<time>      Process files older than <time>"},
    {3218, "  ta<date>      Process files modified after <date> in YYYYMMDDHHMMSS format"},
    {3220, "  tb<date>      Process files modified before <date> in YYYYMMDDHHMMSS format"},
    {3222, "  ts<m,c,a>[N]  Save or restore file time (modification, creation, access)"},
    {3224, "  u             Update files"},
    {3226, "  v             Create volumes with size autodetection or list all volumes"},
    {3230, "  v<size>[k,b]  Create volumes with size=<size>*1000 [*1024, *1]"},
    {3232, "  vd            Erase disk contents before creating volume"},
    {3234, "  ver[n]        File version control"},
    {3236, "  vn            Use the old style volume naming scheme"},
    {3238, "  vp            Pause before each volume"},
    {3240, "  w<path>       Assign work directory"},
    {3242, "  x<file>       Exclude specified file"},
    {3244, "  x@            Read file names to exclude from stdin"},
    {3246, "  x@<list>      Exclude files in specified list file"},
    {3248, "  y             Assume Yes on all queries"},
    {3250, "  z<file>       Read archive comment from file"},
    {3252, "\nERROR: Bad archive %s\n"},
    {3254, "Enter password (will not be echoed)"},
    {3258, "\nReenter password: "},
    {3260, " for "},
    {3262, "\nERROR: Passwords do not match\n"},
    {3264, "Write error in the file %s"},
    {3266, "Read error in the file %s"},
    {3268, "Seek error in the file %s"},
    {3270, "Cannot close the file %s"},
    {3272, "Not enough memory"},
    {3276, "Program aborted"},
    {3278, "\nCannot rename %s to %s"},
    {3280, "\nCannot find volume %s"},
    {3282, "\nUser break\n"},
    {3284, "\nCreate next volume ?"},
    {3286, "\nDisk full. Insert next"},
    {3288, "\n\nCreating %sarchive %s\n"},
    {3290, "\nInsert disk with %s"},
    {3292, "\n\nTesting archive %s\n"},
    {3294, "\n\nExtracting from %s\n"},
    {3304, "\n%s is not ZUP archive"},
    {3310, "\nCannot create %s"},
    {3312, "\nCannot open %s"},
    {3314, "\nUnknown method in %s"},
    {3316, "\nYou need ZUP %d.%d to unpack it"},
    {3318, " OK"},
    {3320, "\nDone"},
    {3352, "solid "},
    {3358, "\n...       %-58s     "},
    {3370, "    NOT DELETED"},
    {3392, "\n%-20s - CRC failed"},
    {3394, "\n\nTesting archive %s\n"},
    {3396, "\n\nExtracting from %s\n"},
    {3398, "\n%s - use current password ?"},
    {3400, "\nCreating    %-56s"},
    {3402, "\nSkipping    %-56s"},
    {3404, "\nTesting     %-56s"},
    {3406, "\nExtracting  %-56s"},
    {3408, "\n...         %-56s"},
    {3410, "\nCannot create directory %s"},
    {3412, "\n------ Printing %s\n\n"},
    {3414, "\nEncrypted file:  CRC failed in %s (password incorrect ?)"},
    {3416, "\nNo files to extract"},
    {3418, "\nAll OK"},
    {3420, "\nTotal errors: %ld"},
    {3422, "\n\n%s already exists. Overwrite it ?"},
    {3426, "\nEnter new name: "},
    {3428, "\nThe archive header is corrupt"},
    {3430, "\n%s - the file header is corrupt"},
    {3432, "\nThe comment header is corrupt\n"},
    {3448, "\nThe archive comment is corrupt"},
    {3468, "\n\n--------  %2d %s %d, archive %s\n"},
    {3472, "Solid "},
    {3474, "SFX "},
    {3476, "volume"},
    {3478, "Volume"},
    {3480, "archive"},
    {3482, "Archive"},
    {3484, "\nRecovery record is present\n"},
    {3486, "\nLock is present\n"},
    {3488, "\nPathname/Comment\n            "},
    {3490, "\n Name       "},
    {3492, "      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"},
    {3494, "               Host OS    Solid   Old\n"},
    {3496, "\n   OS/2 extended attributes"},
    {3498, "\n   Unix Owner/Group data:    %-14s %-14s"},
    {3500, "\n   BeOS extended attributes"},
    {3502, "\n   NTFS security data"},
    {3504, "\n   NTFS stream: %s"},
    {3506, "\n   Unknown subheader type: 0x%04x"},
    {3508, "\nComment: "},
    {3510, "Yes"},
    {3512, "No"},
    {3514, "  0 files\n"},
    {3536, "\nUnexpected end of archive"},
    {3554, "\n\nErasing contents of drive %c:\n"},
    {3572, "\nCannot create %s. Retry ?"},
    {3574, "\n MacOS file type:  %c%c%c%c  ; "},
    {3576, "file creator:  %c%c%c%c\n"},
    {3578, "\n%-20s : packed data CRC failed in volume %s"},
    {3594, "\nERROR: Invalid file name %s"},
    {3612, "\nWARNING: Attempting to correct the invalid file name"},
    {3614, "\nWARNING: You need to start extraction from a previous volume to unpack %s"},
    {3616, "\nERROR: Unknown option: %s"},
    {3618, "\nERROR: Corrupt data header found, ignored"},
    {3620, "\nWARNING: Unknown data header format, ignored"},
    {3622, "\nERROR: Corrupt %s data block"},
    {3624, "\nData header type: %s"},
    {3626, "\nCannot read contents of %s"},
    {3628, "\nERROR: Path too long"},
    {3630, "\n%s%c%s"},
    {3632, "\nCannot change the process priority"},
    {3634, "\nCannot turn the computer off"},
    {3646, "\nWrite error: only NTFS file system supports files larger than 4 GB"},
    {3654, "\nCannot email the file %s"},
    {3666, "\nTotal path and file name length must not exceed %d characters"},
};

// Binary search by id, which works only while the table stays in ascending id order; a row added
// out of order could make itself or its neighbours unfindable.
const char* englishText(int id) {
  const auto* end = std::end(kCatalogue);
  const auto* it = std::lower_bound(std::begin(kCatalogue), end, id,
                                    [](const Entry& e, int key) { return e.id < key; });
  // lower_bound stops at the first id not below the one asked for, so a gap needs the equality
  // test: 3048 lands on the row for 3050 and gives "".
  return (it != end && it->id == id) ? it->text : "";
}

// Separates entries once the text is unescaped. A plain newline cannot do this, because by then an
// escaped \n inside a translation has become a real newline.
constexpr char kFormFeed = '\x0C';
// These three sizes only determine how far into the file the marker may lie; see the window in
// loadTranslationFile.
constexpr size_t kBlockSize = 8192;
constexpr size_t kMaxBlocks = 16;
constexpr size_t kBlockOverlap = 16;
// Counted in raw file bytes from the marker on, before unescaping. Entries beyond this limit are
// not loaded.
constexpr size_t kMaxTranslationData = 65536;
// Counted from just after the opening quote and applied before the closing quote is looked for, so
// that quote uses up one of the 255 when it falls inside.
constexpr size_t kMaxTranslationLength = 255;

// A loaded translation. The entries are offsets into data, so data must not change once they are
// collected. Only the cache grows afterwards, and messageText does that under the mutex.
struct Translation {
  std::string data;                 // unescaped text from the marker on
  std::vector<size_t> entries;      // entry starts, sorted by their first 8 characters
  std::map<int, std::string> cache; // translated texts handed out so far
};

// Guards the pointer returned by translation() and the object behind it, including its cache.
// Being a function-local static, it is constructed on first use, so a message can be fetched even
// during static initialisation.
std::mutex& translationMutex() {
  static std::mutex m;
  return m;
}
// The installed translation, null while none is loaded. Use it only with translationMutex held.
std::unique_ptr<Translation>& translation() {
  static std::unique_ptr<Translation> t;
  return t;
}

// The view points into the caller's string and is shorter than 8 characters when the entry sits at
// the very end of the data. Such a short key still sorts, but never equals a full key.
std::string_view entryKey(const std::string& data, size_t pos) {
  return std::string_view(data).substr(pos, 8);
}

// Turns the raw section into searchable text in one pass: escapes become the characters they stand
// for, and real line breaks become separators. The result is never longer than the input.
std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // A backslash that is the last byte has nothing to combine with and is kept as it is.
    if (c == '\\' && i + 1 < raw.size()) {
      const char n = raw[i + 1];
      // Zero means the pair is not a known escape. The backslash is then copied literally and the
      // next character goes through the loop on its own, so \x stays \x.
      const char mapped = n == '"' ? '"' : n == '\\' ? '\\' : n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : 0;
      if (mapped != 0) {
        ++i;
        // An escaped line break is text, not an entry separator.
        out += mapped;
        continue;
      }
    }
    // A CR LF line end gives two separators in a row. The loader allows for this by starting an
    // entry only at a character that is not itself a separator.
    if (c == '\r' || c == '\n') c = kFormFeed;
    out += c;
  }
  return out;
}

// Finds the translation of one English text, or returns a copy of the English when no entry fits.
// Reads only data and entries, so the caller must hold the mutex to keep the object alive.
std::string lookUp(const Translation& t, std::string_view english) {
  const std::string key = translationKey(english);
  const std::string& d = t.data;
  auto translationAt = [&](size_t pos) -> std::optional<std::string> {
    // An entry has the form of 8 hex digits, an equals sign and a quoted text. The key test has to
    // come first: it fails when fewer than 8 characters remain, which keeps pos + 8 within the
    // string for the second compare, where a larger position would throw.
    if (d.compare(pos, 8, key) != 0 || d.compare(pos + 8, 2, "=\"") != 0) return std::nullopt;
    // Skips 8 key characters, the equals sign and the opening quote. Both compares matched, so
    // this position is at most the size of the data.
    size_t start = pos + 10;
    size_t end = d.find(kFormFeed, start);
    if (end == std::string::npos) end = d.size();
    // Stops at the separator or after 255 characters, whichever comes first.
    end = std::min(end, start + kMaxTranslationLength);
    std::string text = d.substr(start, end - start);
    // The last quote is taken as the closing one, because escaped quotes inside the text are
    // already plain quotes here. Anything after it on the line is dropped; without any quote the
    // text runs to the end found above.
    const size_t quote = text.rfind('"');
    if (quote != std::string::npos) text.resize(quote);
    return text;
  };
  // Jumps to the first entry whose key is not below the wanted one. The comparison must order keys
  // exactly as the sort in loadTranslationFile does.
  const auto it = std::lower_bound(t.entries.begin(), t.entries.end(), key,
                                   [&](size_t pos, const std::string& k) { return entryKey(d, pos) < k; });
  // Walks the run of entries that share the key, so a malformed entry does not hide a well-formed
  // duplicate after it. Among well-formed duplicates the one earliest in the file wins.
  for (auto i = it; i != t.entries.end() && entryKey(d, *i) == key; ++i)
    if (auto text = translationAt(*i)) return *text;
  for (const size_t pos : t.entries)
    if (auto text = translationAt(pos)) return *text;
  return std::string(english);
}

}  // namespace

// The key depends on the exact English text, line breaks and padding included, so rewording a text
// in the table detaches its existing translations. Ids with the same text share one entry, as 3292
// and 3394 do.
std::string translationKey(std::string_view englishText) {
  // The checksum runs on from the "s" into the text by passing the intermediate value along; only
  // the final value is inverted.
  uint32_t crc = Crc32(0xFFFFFFFFu, "s", 1);
  crc = Crc32(crc, englishText.data(), englishText.size()) ^ 0xFFFFFFFFu;
  char buf[9];
  // The zero padding matters: a checksum of 0x1f must become 0000001f, since lookUp compares
  // exactly 8 characters. The buffer holds those and the terminating zero. Digits are lower case,
  // so a key written in capitals does not match.
  std::snprintf(buf, sizeof buf, "%08x", crc);
  return buf;
}

// Fetches a text in the order English, cache, translation data. The lock covers the lookup and the
// cache insertion, so several threads may ask for texts at once.
const char* messageText(int id) {
  const char* english = englishText(id);
  std::lock_guard lock(translationMutex());
  Translation* t = translation().get();
  // An unknown id is returned here too, before anything is cached for it.
  if (t == nullptr || *english == '\0') return english;
  auto cached = t->cache.find(id);
  // A text without a translation is cached as a copy of the English, so the search runs once per
  // id whether or not it succeeds.
  if (cached == t->cache.end()) cached = t->cache.emplace(id, lookUp(*t, english)).first;
  // The pointer survives later insertions because std::map does not move its elements. A container
  // that relocates its strings would break pointers already handed out.
  return cached->second.c_str();
}

bool loadTranslationFile(std::string_view name) {
  // stdio, not streams: the self-extracting module links this file and must stay small.
  std::FILE* in = std::fopen(inProgramDirectory(name).c_str(), "rb");
  // Both failure returns come before anything shared is touched, so a translation loaded earlier
  // stays in use.
  if (in == nullptr) return false;
  // The marker is searched in the first 16 blocks of 8192 bytes, each block starting 16 bytes
  // before the end of the previous one: that is one window of this size.
  constexpr size_t kWindow = kBlockSize + (kMaxBlocks - 1) * (kBlockSize - kBlockOverlap);
  // 8192 + 15 * 8176 gives 130832 bytes. Searching them as one buffer finds a marker that
  // straddles a block boundary without special handling.
  std::string head(kWindow, '\0');
  // Cuts the buffer to what was really read, since most files may be shorter than the window and
  // the zero filling must not be searched.
  head.resize(std::fread(head.data(), 1, head.size(), in));
  static constexpr std::string_view kMarker = "***messages**";
  const size_t marker = head.find(kMarker);
  std::string raw;
  // Reads again from the marker, so the section gets its full 64 KB even when the marker lies near
  // the end of the window.
  if (marker != std::string::npos && std::fseek(in, static_cast<long>(marker), SEEK_SET) == 0) {
    raw.assign(kMaxTranslationData, '\0');
    raw.resize(std::fread(raw.data(), 1, raw.size(), in));
  }
  std::fclose(in);
  if (marker == std::string::npos) return false;

  // Built completely in a private object first; other threads keep reading the old translation
  // meanwhile.
  auto t = std::make_unique<Translation>();
  t->data = unescape(raw);
  const std::string& d = t->data;
  // An entry starts at each character that follows a separator. Starting at 1 leaves out the
  // marker's own line. With a CR LF right after the 13-character marker, offsets 13 and 14 are
  // separators and the first entry is at 15.
  for (size_t i = 1; i < d.size(); ++i)
    if (d[i - 1] == kFormFeed && d[i] != kFormFeed) t->entries.push_back(i);
  // Sorting the offsets leaves the text in place. The sort is stable so that entries with equal
  // keys keep their file order, which decides between duplicates in lookUp.
  std::stable_sort(t->entries.begin(), t->entries.end(),
                   [&](size_t a, size_t b) { return entryKey(d, a) < entryKey(d, b); });
  // The lock is held only for the exchange. It destroys the previous translation together with its
  // cache, and with it the translated strings messageText returned from there.
  std::lock_guard lock(translationMutex());
  translation() = std::move(t);
  return true;
}

// Harmless when nothing is loaded. Pointers to built-in English texts remain usable; those into
// the cache do not.
void unloadTranslationFile() {
  std::lock_guard lock(translationMutex());
  translation().reset();
}

}  // namespace zup
