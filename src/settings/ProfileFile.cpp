/*
 * Turns INI text into an ordered list of sections and entries, answers and edits by name, and puts
 * the result back on disk in one step. On the way in, TryRead resolves links and loads the bytes,
 * and Parse decodes and splits them. On the way out, Serialize builds the whole image and Write
 * swaps it in through a temporary file, which RemoveStaleTemporaries can later recognise by its
 * name. Lookups stop at the first matching section and key, so duplicates stay in the list unseen
 * by Get. Entries hold values as stored, quotes included, and ValueOf takes the quotes off at
 * reading time.
 */
#include "ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "platform/DiagLog.h"
#include "platform/TextUtil.h"
#include "platform/UniqueFd.h"

namespace {

constexpr int kMaxLinkHops = 40;         // as the kernel allows
constexpr size_t kTempSuffixLength = 6;  // mkstemp's XXXXXX
constexpr std::chrono::minutes kTempStaleAfter{1};
// A write goes to "." + the file's name + this + six characters, then is renamed over the
// file: hidden, and a name no user gives a file of their own.
constexpr char kTempMark[] = ".korvane-partial-";

// Stays in the target's own folder, since rename cannot cross file systems. For settings.ini the
// name is ".settings.ini" followed by kTempMark. Write and RemoveStaleTemporaries both build on
// this, so the cleanup matches exactly what the writer makes.
std::filesystem::path TempPrefix(const std::filesystem::path& target) {
    std::filesystem::path prefix = target;
    prefix.replace_filename("." + target.filename().string() + kTempMark);
    return prefix;
}

// Strictly newer, down to nanoseconds: equal times give false.
bool Newer(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Trim and StoredValue share this test. If they disagreed on what a blank is, a value could be
// stored unquoted and then lose its ends on reading.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The byte order mark picks the decoder; without one the bytes are taken as UTF-8. The mark itself
// is skipped, so it cannot become part of the first line.
std::u16string DecodeText(std::span<const uint8_t> bytes) {
    auto utf16 = [&](size_t from, bool bigEndian) {
        std::u16string out((bytes.size() - from) / 2, u'\0');  // an odd last byte is dropped
        const uint8_t* p = bytes.data() + from;
        const int hiShift = bigEndian ? 0 : 8;
        // The shift for the first byte of each pair, whichever half it holds: bytes 41 00 in
        // little-endian and 00 41 in big-endian both give 0x0041.
        const int loShift = bigEndian ? 8 : 0;
        for (size_t i = 0; i < out.size(); ++i, p += 2)
            out[i] = static_cast<char16_t>(p[0] << loShift | p[1] << hiShift);
        return out;
    };
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(2, false);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(2, true);
    size_t from = 0;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) from = 3;
    return text::FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + from,
                                           bytes.size() - from));
}

// What the reader takes apart: line breaks end a line, and NUL ends the text for the
// profile routines.
bool Storable(std::u16string_view s) {
    // The length 3 is given because a view made from the bare literal would stop at the NUL and
    // leave it out of the set.
    if (s.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos)
        return true;
    DIAG_ERROR("a name or value holding a line break cannot be stored");
    return false;
}

// The reader trims blanks and drops one pair of surrounding quotes; a value it would change
// goes into double quotes, which the reader then drops again (as the profile routines do).
std::u16string StoredValue(std::u16string_view value) {
    const bool blankEnds = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    // A value already in quotes needs a second pair: "a" with its quotes is stored as ""a"", and
    // the reader takes off only the outer pair. A lone quote character is too short to count as a
    // pair and is stored as it is.
    const bool quoted = value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front();
    if (!blankEnds && !quoted) return std::u16string(value);
    std::u16string out;
    out.reserve(value.size() + 2);
    out += u'"';
    out += value;
    out += u'"';
    return out;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

}  // namespace

// Blank lines are dropped, so they are gone after the next Write, while a comment line survives as
// an entry. Repeated headers make separate sections, and file order is kept throughout.
ProfileFile ProfileFile::Parse(std::span<const uint8_t> bytes) {
    ProfileFile file;
    const std::u16string content = DecodeText(bytes);
    std::u16string_view rest(content);
    // Points into file.sections_, which may move when it grows, so it is set again after every
    // push_back.
    Section* current = nullptr;
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && rest[end] != u'\r' && rest[end] != u'\n') ++end;
        if (end == rest.size()) end = std::u16string_view::npos;
        std::u16string_view raw = rest.substr(0, end);
        if (end == std::u16string_view::npos) {
            rest = {};
        } else {
            // CR LF counts as one break; a lone CR or a lone LF also ends a line.
            const size_t skip = (rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n') ? 2 : 1;
            rest.remove_prefix(end + skip);
        }
        const std::u16string_view line = Trim(raw);
        if (line.empty()) continue;
        if (line.front() == u'[') {
            std::u16string_view name = line.substr(1);
            // The last bracket closes the name, so "[a]b] x" names the section "a]b" and the rest
            // is dropped. Without a closing bracket the whole remainder of the line is the name.
            if (const size_t close = name.rfind(u']'); close != std::u16string_view::npos)
                name = name.substr(0, close);
            file.sections_.push_back({true, std::u16string(Trim(name)), {}});
            current = &file.sections_.back();
            continue;
        }
        // Lines ahead of the first header go into an unnamed section. Lookups skip it, but
        // Serialize writes it back without a header.
        if (!current) {
            file.sections_.push_back({false, {}, {}});
            current = &file.sections_.back();
        }
        Entry entry;
        // Only the first "=" splits: "a = b = c" gives key "a" and value "b = c". A line "a=" gets
        // an empty value, which differs from no value at all when the file is written back.
        if (const size_t eq = line.find(u'='); eq != std::u16string_view::npos) {
            entry.key = Trim(line.substr(0, eq));
            entry.value = std::u16string(Trim(line.substr(eq + 1)));
        } else {
            entry.key = line;
        }
        current->entries.push_back(std::move(entry));
    }
    return file;
}

std::filesystem::path ProfileFile::ResolveLinks(const std::filesystem::path& path, int& error) {
    error = 0;
    std::filesystem::path current = path;
    // The last pass only has to find that the path is no longer a link: a chain of 40 links
    // resolves, and one of 41, or a loop, ends in ELOOP.
    for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return current;  // names a missing file
            error = errno;
            return {};
        }
        if (!S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) {
            error = ec.value();
            return {};
        }
        // A relative target counts from the folder of the link, not from the working directory:
        // /a/b linking to c leads to /a/c.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    error = ELOOP;
    return {};
}

ProfileFile::ReadResult ProfileFile::TryRead(const std::filesystem::path& path, ProfileFile& out,
                                             std::string* why) {
    // Cleared first, so `out` is empty whenever the result is not Read.
    out = ProfileFile();
    auto unreadable = [why](const char* reason) {
        if (why) *why = reason;
        return ReadResult::Unreadable;
    };
    int error = 0;
    const std::filesystem::path target = ResolveLinks(path, error);
    if (error) return unreadable(std::strerror(error));
    // Non-blocking, so that a named pipe in the file's place cannot hang the start.
    const platform::UniqueFd file(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
        return unreadable(std::strerror(errno));
    }
    const int fd = file.Get();
    // Asked of the open descriptor, not the path, so the type and size belong to the very file
    // being read even if the path is replaced meanwhile.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return unreadable(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return unreadable("not a regular file");
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return unreadable("too large");

    // Room for one byte more than the size, to see the end (or a file that grew meanwhile).
    std::vector<uint8_t> bytes(std::min(static_cast<size_t>(st.st_size) + 1, kMaxFileBytes + 1));
    size_t done = 0;
    // Ends on a read of 0 bytes, not on the size from fstat. A file of 100 bytes gets a buffer of
    // 101: one read fills 100, and the next has room to report the end.
    for (;;) {
        if (done == bytes.size()) {
            // The buffer never exceeds the limit by more than one byte. Filling that byte proves
            // that the file is too large, while a file of exactly kMaxFileBytes still passes.
            if (bytes.size() > kMaxFileBytes) return unreadable("too large");
            bytes.resize(std::min(bytes.size() * 2, kMaxFileBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(std::strerror(errno));
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    out = Parse(bytes);
    return ReadResult::Read;
}

ProfileFile ProfileFile::Read(const std::filesystem::path& path) {
    ProfileFile file;
    TryRead(path, file);
    return file;
}

// A file has to pass every test below before it is unlinked; whatever cannot be checked stays.
void ProfileFile::RemoveStaleTemporaries(const std::filesystem::path& path) {
    int error = 0;
    const std::filesystem::path target = ResolveLinks(path, error);
    if (error) return;
    const std::string prefix = TempPrefix(target).filename().string();
    struct stat settingsFile{};
    // Without the file there is nothing to compare times with, and a leftover may be the only
    // copy, so every candidate is then kept.
    const bool haveFile = ::stat(target.c_str(), &settingsFile) == 0;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // The exact length and the letters-and-digits test on the suffix keep out files that
        // merely begin with the same prefix.
        if (name.size() != prefix.size() + kTempSuffixLength ||
            name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) {
                             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                                    (c >= 'a' && c <= 'z');
                         }))
            continue;
        struct stat st{};
        // lstat does not follow links, so a symbolic link with a matching name fails the
        // regular-file test and is left alone.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // A file written this very moment (by a second process running an effect from the
        // command line) is left to its writer.
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        // A time in the future gives a negative age, which also counts as too recent.
        if (now - modified < kTempStaleAfter) continue;
        // One written after the file may hold a change the file lacks: the user's to look at.
        if (!haveFile || Newer(st, settingsFile)) {
            DIAG_WARN("%s was written after %s and is left in place", it->path().c_str(), target.c_str());
            continue;
        }
        if (::unlink(it->path().c_str()) == 0)
            DIAG_INFO("removed %s, left by an interrupted write", it->path().c_str());
    }
}

// Measures first and then writes through a bare pointer, so the count must match the output
// exactly. Any change to what is written below needs the same change in the sum.
std::vector<uint8_t> ProfileFile::Serialize() const {
    size_t units = 0;
    for (const Section& section : sections_) {
        // The 4 stands for "[", "]", CR and LF. In the next line the 1 is the "=" and the 2 is CR
        // LF, so "a=bc" counts 1 + 3 + 2 = 6 units, or 12 bytes.
        if (section.named) units += section.name.size() + 4;
        for (const Entry& e : section.entries) units += e.key.size() + (e.value ? e.value->size() + 1 : 0) + 2;
    }
    std::vector<uint8_t> out(2 + 2 * units);
    out[0] = 0xFF;
    out[1] = 0xFE;
    uint8_t* p = out.data() + 2;
    // Writes the low byte first, whatever the byte order of the machine, to match the mark FF FE.
    auto put = [&p](std::u16string_view s) {
        for (char16_t c : s) {
            *p++ = static_cast<uint8_t>(c & 0xFF);
            *p++ = static_cast<uint8_t>(c >> 8);
        }
    };
    for (const Section& section : sections_) {
        if (section.named) {
            put(u"[");
            put(section.name);
            put(u"]\r\n");
        }
        for (const Entry& e : section.entries) {
            put(e.key);
            if (e.value) {
                put(u"=");
                put(*e.value);
            }
            put(u"\r\n");
        }
    }
    return out;
}

// The order matters: the data is written and synced under the temporary name, and only then
// renamed. Renaming first could leave the real name on a half-written file after a crash.
bool ProfileFile::Write(const std::filesystem::path& path) const {
    int error = 0;
    const std::filesystem::path target = ResolveLinks(path, error);
    if (error) {
        DIAG_ERROR("cannot write %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    const std::vector<uint8_t> bytes = Serialize();
    std::filesystem::path tmp = TempPrefix(target);
    tmp += "XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs a writable string, and the later
    // rename and unlink use the name it filled in.
    std::string tmpName = tmp.string();
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0) {
        DIAG_ERROR("cannot write %s: errno %d", target.c_str(), errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        // One write may take only part of the data, so the loop carries on from `done`.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Keep the mode of the file being replaced; a new file stays at mkstemp's 0600.
    if (struct stat old{}; ::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    if (ok && ::fsync(fd) != 0) ok = false;
    // Closed on the failure path too, so the descriptor does not leak. An error reported only at
    // close also stops the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpName.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        DIAG_ERROR("cannot write %s: errno %d", target.c_str(), errno);
        ::unlink(tmpName.c_str());
        return false;
    }
    // The rename itself is only durable once the folder is.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    if (const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Unnamed sections never match, not even an empty name. The pointer goes into sections_, so adding
// or deleting a section makes it invalid.
ProfileFile::Section* ProfileFile::FindSection(std::u16string_view name) {
    for (Section& s : sections_)
        if (s.named && text::EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

const ProfileFile::Section* ProfileFile::FindSection(std::u16string_view name) const {
    for (const Section& s : sections_)
        if (s.named && text::EqualsNoCase(s.name, name)) return &s;
    return nullptr;
}

std::optional<std::u16string> ProfileFile::Get(std::u16string_view section,
                                               std::u16string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return std::nullopt;
    for (const Entry& e : s->entries)
        if (text::EqualsNoCase(e.key, key)) return std::u16string(ValueOf(e));
    return std::nullopt;
}

// The view points into the entry and lives no longer than its text. Only one pair goes, and both
// ends must be the same character: "a' stays as it is, and a single quote character is not a pair.
std::u16string_view ProfileFile::ValueOf(const Entry& e) {
    std::u16string_view v = e.value ? std::u16string_view(*e.value) : std::u16string_view();
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

std::vector<std::pair<uint32_t, std::u16string_view>> ProfileFile::NumberedValues(
    std::u16string_view section, int64_t count) const {
    std::vector<std::pair<uint32_t, std::u16string_view>> out;
    const Section* s = FindSection(section);
    if (!s || count <= 0) return out;
    // Remembers the numbers already taken, which keeps the first of two equal keys without
    // searching `out` each time.
    std::unordered_set<uint64_t> seen;
    for (const Entry& e : s->entries) {
        // Only the canonical spelling matches: key "07" is not key "7".
        const std::u16string& k = e.key;
        // Ten digits come to 9999999999 at most, so the sum below cannot overflow 64 bits. "0"
        // itself passes; "00" does not.
        if (k.empty() || k.size() > 10 || (k.size() > 1 && k[0] == u'0')) continue;
        uint64_t n = 0;
        bool digits = true;
        for (char16_t c : k) {
            if (c < u'0' || c > u'9') {
                digits = false;
                break;
            }
            n = n * 10 + static_cast<uint64_t>(c - u'0');
        }
        if (!digits || n >= static_cast<uint64_t>(count)) continue;
        if (!seen.insert(n).second) continue;  // the first copy of a key wins
        out.emplace_back(static_cast<uint32_t>(n), ValueOf(e));
    }
    // Entries come in file order. The numbers are unique by now, so the sorted order is fully
    // determined.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// All three texts are checked before anything changes, so a refused call does not leave an empty
// section behind. An existing key keeps its place and its spelling, and only the first match is
// replaced, the one that Get reads.
bool ProfileFile::Set(std::u16string_view section, std::u16string_view key,
                      std::u16string_view value) {
    if (!Storable(section) || !Storable(key) || !Storable(value)) return false;
    Section* s = FindSection(section);
    if (!s) {
        sections_.push_back({true, std::u16string(section), {}});
        s = &sections_.back();
    }
    for (Entry& e : s->entries) {
        if (text::EqualsNoCase(e.key, key)) {
            e.value = StoredValue(value);
            return true;
        }
    }
    s->entries.push_back({std::u16string(key), StoredValue(value)});
    return true;
}

// If the key is there already, the new entry lands behind it and Get goes on returning the old
// value.
bool ProfileFile::AppendNew(std::u16string_view section, std::u16string_view key,
                            std::u16string_view value) {
    if (!Storable(section) || !Storable(key) || !Storable(value)) return false;
    Section* s = FindSection(section);
    if (!s) {
        sections_.push_back({true, std::u16string(section), {}});
        s = &sections_.back();
    }
    s->entries.push_back({std::u16string(key), StoredValue(value)});
    return true;
}

void ProfileFile::DeleteSection(std::u16string_view section) {
    // Every copy goes: a duplicate left behind would be read in place of the deleted one.
    std::erase_if(sections_, [&](const Section& s) { return s.named && text::EqualsNoCase(s.name, section); });
}

// The views point into the stored keys, so changing or destroying the file can invalidate them.
// Repeated keys are listed each time they occur.
std::vector<std::u16string_view> ProfileFile::Keys(std::u16string_view section) const {
    std::vector<std::u16string_view> keys;
    if (const Section* s = FindSection(section))
        for (const Entry& e : s->entries) keys.push_back(e.key);
    return keys;
}

bool ProfileFile::HasSection(std::u16string_view section) const { return FindSection(section) != nullptr; }

// "12abc" gives 12 and "abc" gives 0; the fallback is only for a missing or empty value.
int32_t ReadProfileInt(const ProfileFile& file, std::u16string_view section,
                       std::u16string_view key, int32_t fallback) {
    const auto value = file.Get(section, key);
    if (!value || value->empty()) return fallback;
    std::u16string_view v = *value;
    bool negative = false;
    if (!v.empty() && (v.front() == u'-' || v.front() == u'+')) {
        negative = v.front() == u'-';
        v.remove_prefix(1);
    }
    long long n = 0;
    for (char16_t c : v) {
        if (c < u'0' || c > u'9') break;
        // Capped at every digit so that a long number cannot overflow. The cap is one above
        // INT32_MAX, so "-2147483648" comes out exact, while "3000000000" stops at 2147483648 and
        // is clamped to 2147483647.
        n = std::min<long long>(n * 10 + (c - u'0'), static_cast<long long>(INT32_MAX) + 1);
    }
    if (negative) n = -n;
    return static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

// The bytes 01 FF give "01FF00": their sum is 0x100, of which the low byte 00 is kept. No bytes at
// all give "00".
std::u16string EncodeProfileStruct(std::span<const uint8_t> bytes) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(bytes.size() * 2 + 2);
    unsigned sum = 0;
    auto put = [&](uint8_t b) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    };
    for (uint8_t b : bytes) {
        put(b);
        sum += b;
    }
    put(static_cast<uint8_t>(sum & 0xFF));
    return out;
}

bool DecodeProfileStruct(std::u16string_view text, std::span<uint8_t> out) {
    // Two digits for each byte and two for the checksum. byteAt relies on this length and has no
    // bounds check of its own.
    if (text.size() != 2 * (out.size() + 1)) return false;
    auto byteAt = [&text](size_t i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        return (hi < 0 || lo < 0) ? -1 : hi << 4 | lo;
    };
    unsigned sum = 0;
    // Runs one step past the data: the last pair is the checksum, which is compared and not added.
    // A character that is no hex digit rejects the text at once.
    for (size_t i = 0; i <= out.size(); ++i) {
        const int b = byteAt(i);
        if (b < 0) return false;
        if (i < out.size()) sum += static_cast<unsigned>(b);
        else if ((sum & 0xFF) != static_cast<unsigned>(b)) return false;
    }
    // Checked whole before anything is written, so a rejected value leaves `out` alone.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(byteAt(i));
    return true;
}
