#pragma once
// An INI file the way the Windows profile routines keep it: UTF-16LE with the BOM FF FE,
// CR LF lines, "[section]" headers and "key=value" lines, names matched without regard to
// case. A new section goes to the end of the file, a new key to the end of its section, an
// existing key is replaced where it stands and a deleted section goes with all its keys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ProfileFile {
public:
    // Files above this size are not ours: 1000 custom effects with the longest paths and a
    // hotkey for every effect come to about 1 MB. Parsing costs tens of bytes per byte read.
    static constexpr size_t kMaxFileBytes = 4u << 20;

    enum class ReadResult {
        Read,        // the file was read (whatever it held)
        Missing,     // nothing is there (a symbolic link may name a missing file)
        Unreadable,  // something is there but cannot be read: never replace it
    };

    // Reads `bytes` as UTF-16LE (BOM FF FE), UTF-16BE (FE FF), UTF-8 (with or without BOM).
    // Anything is accepted; what is not an INI line becomes a key without a value.
    static ProfileFile Parse(std::span<const uint8_t> bytes);

    // Reads the file through any symbolic links. Only regular files up to kMaxFileBytes are
    // read; `why` gets the reason for Unreadable.
    static ReadResult TryRead(const std::filesystem::path& path, ProfileFile& out,
                              std::string* why = nullptr);

    // Reads the file; a missing, unreadable or oversized file reads as empty.
    static ProfileFile Read(const std::filesystem::path& path);

    // UTF-16LE with BOM, CR LF after every line.
    std::vector<uint8_t> Serialize() const;

    // Replaces the file atomically (temporary file "<name>.XXXXXX" beside it, then rename), so
    // a failed write leaves the old file as it was. A symbolic link is followed, so its target
    // is replaced and the link stays. False when the file could not be written.
    bool Write(const std::filesystem::path& path) const;

    // Where a path's symbolic links (a chain of them, each relative to its own folder) lead;
    // the path itself when it is no link. The result may name a missing file. Empty with
    // `error` set (ELOOP, EACCES, ...) when the chain cannot be followed.
    static std::filesystem::path ResolveLinks(const std::filesystem::path& path, int& error);

    // Removes temporary files that an interrupted Write left beside the file: only names
    // Write makes, regular files of this user, untouched for a minute and not newer than
    // the file itself (one newer may hold the last change, and stays).
    static void RemoveStaleTemporaries(const std::filesystem::path& path);

    // The value of the first matching key of the first matching section, trimmed of spaces
    // and tabs, with one pair of matching surrounding quotes removed. A key without "=" has
    // an empty value.
    std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key) const;

    // Get reads back exactly the value set: a value that the reader would trim or unquote is
    // stored in double quotes. Names or values holding CR, LF or NUL are refused (false):
    // they would write lines of their own.
    bool Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Adds a key known not to be in the section yet (after DeleteSection), without the
    // search that Set makes; keeps full saves of long lists linear.
    bool AppendNew(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Values of the keys "0", "1", ... below `count`, as Get would read them, in index order.
    // Linear in the size of the section whatever `count` claims.
    // The views stay valid until the file is changed or destroyed.
    std::vector<std::pair<uint32_t, std::u16string_view>> NumberedValues(std::u16string_view section,
                                                                         int64_t count) const;
    void DeleteSection(std::u16string_view section);

    // Key names of the first matching section, in file order.
    std::vector<std::u16string_view> Keys(std::u16string_view section) const;

    bool HasSection(std::u16string_view section) const;

private:
    struct Entry {
        std::u16string key;
        std::optional<std::u16string> value;  // none for a line without "="
    };
    struct Section {
        bool named = true;  // false for lines before the first header
        std::u16string name;
        std::vector<Entry> entries;
    };

    Section* FindSection(std::u16string_view name);
    const Section* FindSection(std::u16string_view name) const;
    static std::u16string_view ValueOf(const Entry& e);

    std::vector<Section> sections_;
};

// Integer read the way GetPrivateProfileInt does: the default when the key is missing or
// empty, otherwise the leading decimal number (0 when there is none), clamped to int32.
int32_t ReadProfileInt(const ProfileFile& file, std::u16string_view section,
                       std::u16string_view key, int32_t fallback);

// Profile struct text: every byte as two upper-case hex digits, then the byte sum modulo 256.
std::u16string EncodeProfileStruct(std::span<const uint8_t> bytes);

// Fills `out` only when the text has exactly 2 * (out.size() + 1) hex digits and the
// checksum matches.
bool DecodeProfileStruct(std::u16string_view text, std::span<uint8_t> out);
