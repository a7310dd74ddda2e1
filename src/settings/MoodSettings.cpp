/*
 * Loads the settings into memory, changes them there and writes each change back by reading the
 * file again, altering the parts concerned and replacing it. The lists go through SaveAll or
 * SaveAllSoon, which share Write; single "Config" values go through WriteConfigKey. Both ways
 * read, change and write the same file, so FlushSaves comes before every direct write, and the
 * saver thread works only from a copied SaveState. Hotkeys are keyed by effect id, and a custom
 * effect's id is its place in the list, so dropping an entry means remapping the table. Until a
 * load has set the path, changes stay in memory.
 */
#include "MoodSettings.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <system_error>

#include "platform/HotKeyCode.h"
#include "ProfileFile.h"
#include "effects/MoodCatalogue.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"

namespace {


constexpr char16_t kConfig[] = u"Config";
constexpr char16_t kHotKey[] = u"HotKey";
constexpr char16_t kDiy[] = u"DIY";
constexpr char16_t kDiyPath[] = u"DIYPath";
constexpr char16_t kCount[] = u"count";
constexpr char16_t kStopHotKeyName[] = u"StopHotKey";

// The id, then the key code, four little-endian bytes each.
constexpr size_t kHotKeyEntryBytes = 8;
// Four bytes of kind leave 50 for the name, which is 25 UTF-16 units.
constexpr size_t kCustomEntryBytes = 54;  // kind + name of MoodRecord

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Lays the record out byte by byte, low byte first, so the stored form does not depend on the
// machine's byte order or on padding in MoodRecord. ReadCustomEffects undoes it. The path is not
// in here; it goes into a section of its own.
std::array<uint8_t, kCustomEntryBytes> EncodeCustomEntry(const MoodRecord& r) {
    std::array<uint8_t, kCustomEntryBytes> b{};
    PutLe32(b.data(), r.kind);
    for (size_t i = 0; i < MoodRecord::kNameUnits; ++i) {
        b[4 + 2 * i] = static_cast<uint8_t>(r.name[i] & 0xFF);
        b[5 + 2 * i] = static_cast<uint8_t>(r.name[i] >> 8);
    }
    return b;
}

}  // namespace

// The observers run after ReadAll, so they see the finished state, whether it came from the file
// or from the defaults.
bool MoodSettings::Load(const std::filesystem::path& dataFolder) {
    const bool loaded = ReadAll(dataFolder, true);
    if (volumeObserver_) volumeObserver_(volume_);
    if (customEffectsObserver_) customEffectsObserver_();
    return loaded;
}

bool MoodSettings::LoadWithoutWriting(const std::filesystem::path& dataFolder) {
    const bool loaded = ReadAll(dataFolder, false);
    // Must come after ReadAll, which clears the flag.
    leaveFileAlone_ = true;  // and no change made later writes it either
    if (volumeObserver_) volumeObserver_(volume_);
    if (customEffectsObserver_) customEffectsObserver_();
    return loaded;
}

bool MoodSettings::ReadAll(const std::filesystem::path& dataFolder, bool mayWrite) {
    // A queued save must reach the disk before the file is read, or this load would bring back the
    // state from before it.
    FlushSaves();
    settingsPath_ = dataFolder.empty() ? std::filesystem::path("/") / kFileName : dataFolder / kFileName;
    // A flag left by an earlier load must not carry over to this file.
    leaveFileAlone_ = false;
    if (mayWrite) ProfileFile::RemoveStaleTemporaries(settingsPath_);

    ProfileFile file;
    std::string why;
    switch (ProfileFile::TryRead(settingsPath_, file, &why)) {
        case ProfileFile::ReadResult::Missing:
            // With no file yet, hotkeys start switched on; for an unreadable file below they start
            // off.
            UseDefaults(1);
            if (mayWrite) SaveAll();
            return true;
        case ProfileFile::ReadResult::Unreadable:
            // The user's effects and hotkeys may be in there: run on the defaults for now and
            // never write over it. Hotkeys stay off rather than grab keys on a guess.
            DIAG_ERROR("%s cannot be read: %s; running on the defaults and leaving it as it is",
                       settingsPath_.c_str(), why.c_str());
            leaveFileAlone_ = true;
            UseDefaults(0);
            return true;
        case ProfileFile::ReadResult::Read:
            break;
    }

    // The order matters: the effects tell where each file entry ended up, the hotkeys are read
    // with the ids of the file, and only then can they be moved to the new places.
    std::vector<int> newIndex;
    ReadCustomEffects(file, newIndex);
    ReadHotKeys(file);
    RemapCustomHotKeys(newIndex);
    // Tested after the remapping, so a table whose entries were all dropped gets the defaults as
    // well.
    if (hotKeys_.empty()) FillDefaultHotKeys();
    volume_ = ReadProfileInt(file, kConfig, u"Volume", kDefaultVolume);
    topMost_ = ReadProfileInt(file, kConfig, u"TopMost", 0);
    language_ = ReadProfileInt(file, kConfig, u"Language", 0) != 0 ? 1 : 0;
    hotKeysEnabled_ = ReadProfileInt(file, kConfig, u"EnableHotKey", 0);
    stopHotKey_ = static_cast<uint32_t>(ReadProfileInt(file, kConfig, kStopHotKeyName, 0));
    return true;
}

// Fails only for a file that is unreadable or must be left alone. A missing one passes, and the
// caller goes on to write it.
bool MoodSettings::ReadForUpdate(ProfileFile& file) const {
    if (settingsPath_.empty() || leaveFileAlone_)
        return false;  // not loaded, or not ours to replace
    std::string why;
    if (ProfileFile::TryRead(settingsPath_, file, &why) == ProfileFile::ReadResult::Unreadable) {
        DIAG_ERROR("%s cannot be read: %s; the change is not saved", settingsPath_.c_str(),
                   why.c_str());
        return false;
    }
    return true;
}

// The mutex guards everything here but the thread. There is a single slot for the next state, so a
// newer request replaces one not yet started, while the callbacks of both collect in `told`.
// `wake` is for the thread, `idle` for FlushSaves.
struct MoodSettings::Saver {
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::optional<SaveState> next;
    std::vector<std::function<void(bool)>> told;  // of `next`
    bool writing = false, stopping = false;
    std::thread thread;
};

MoodSettings::MoodSettings() = default;

// SaveWork uses this object, so the thread has to be joined before the members go. Pending work is
// written first, then `stopping` is set under the lock so that the thread cannot miss it between
// its test and its wait.
MoodSettings::~MoodSettings() {
    if (!saver_) return;
    FlushSaves();
    {
        std::lock_guard lock(saver_->mutex);
        saver_->stopping = true;
    }
    saver_->wake.notify_all();
    saver_->thread.join();
}

// The values stand in the order of SaveState's fields. The language and the stop key are absent
// because WriteConfigKey writes each on its own, so a save of the lists leaves them as the file
// has them.
MoodSettings::SaveState MoodSettings::StateToSave() const {
    return {settingsPath_, customEffects_, hotKeys_, volume_, topMost_, hotKeysEnabled_};
}

// Replaces whatever state is waiting. If three requests arrive while a write runs, one more write
// follows with the state of the third, and all three callbacks get its result. When nothing may be
// written, `saved` is called with false at once, on the caller's thread.
void MoodSettings::SaveAllSoon(std::function<void(bool)> saved) {
    if (customEffectsObserver_) customEffectsObserver_();
    if (settingsPath_.empty() || leaveFileAlone_) {
        if (saved) saved(false);
        return;
    }
    if (!saver_) {
        // The Saver must be in place before the thread starts, since SaveWork dereferences it
        // first thing.
        saver_ = std::make_unique<Saver>();
        saver_->thread = std::thread([this] { SaveWork(); });
    }
    {
        std::lock_guard lock(saver_->mutex);
        saver_->next = StateToSave();
        if (saved) saver_->told.push_back(std::move(saved));
    }
    saver_->wake.notify_one();
}

void MoodSettings::SaveWork() {
    Saver& s = *saver_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        // A waiting state is taken even when stopping, so the loop ends only once the slot is
        // empty.
        s.wake.wait(lock, [&] { return s.stopping || s.next; });
        if (!s.next) return;  // stopping, and nothing left
        const SaveState state = std::move(*s.next);
        s.next.reset();
        auto told = std::move(s.told);
        s.told.clear();
        // Set under the same lock that emptied the slot, so FlushSaves cannot find both clear
        // while the state is still to be written.
        s.writing = true;
        lock.unlock();
        const bool written = Write(state);
        // Runs without the lock but before `writing` is cleared, so FlushSaves waits for the
        // callbacks too. A callback must therefore not call anything that flushes: it would wait
        // for itself.
        for (auto& t : told) t(written);
        lock.lock();
        s.writing = false;
        s.idle.notify_all();
    }
}

// Returns at once when SaveAllSoon was never used. Otherwise it blocks until the slot is empty and
// the running write, with its callbacks, is over.
void MoodSettings::FlushSaves() {
    if (!saver_) return;
    std::unique_lock lock(saver_->mutex);
    saver_->idle.wait(lock, [&] { return !saver_->writing && !saver_->next; });
}

// Changes memory only; whether the defaults are also written is up to ReadAll.
void MoodSettings::UseDefaults(int32_t hotKeysEnabled) {
    hotKeys_.clear();
    stopHotKey_ = 0;
    customEffects_.clear();
    FillDefaultHotKeys();
    topMost_ = 0;
    language_ = 0;
    volume_ = kDefaultVolume;
    hotKeysEnabled_ = hotKeysEnabled;
}

void MoodSettings::FillDefaultHotKeys() {
    // Numpad 1 to Numpad 8 on the first eight effects of the first tab.
    for (int32_t k = 0; k < 8; ++k) hotKeys_[kMoodIdFirst + k] = 0x61 + static_cast<uint32_t>(k);
}

// Pairs the entries of two sections by their number and keeps those where both halves are usable.
// newIndexOfFileEntry gets the list place of each file entry, or -1. If entry 1 of three does not
// decode, the result is {0, -1, 1}, and RemapCustomHotKeys moves the third effect's hotkey down
// with it.
void MoodSettings::ReadCustomEffects(const ProfileFile& file, std::vector<int>& newIndexOfFileEntry) {
    customEffects_.clear();
    const int32_t count = ReadProfileInt(file, kDiy, kCount, 0);
    // The clamp keeps a negative or huge count in the file from setting the size of the vector.
    newIndexOfFileEntry.assign(static_cast<size_t>(std::clamp<int32_t>(count, 0, kCustomMoodIdLast - kCustomMoodIdBase + 1)), -1);

    const auto structs = file.NumberedValues(kDiy, count);
    const auto paths = file.NumberedValues(kDiyPath, count);
    // Both lists are walked once, side by side, which relies on their numbers ascending.
    size_t p = 0;
    for (const auto& [index, text] : structs) {
        while (p < paths.size() && paths[p].first < index) ++p;
        // An entry without a path of the same number is dropped.
        if (p == paths.size() || paths[p].first != index) continue;
        const std::u16string_view path = paths[p].second;

        std::array<uint8_t, kCustomEntryBytes> bytes{};
        if (!DecodeProfileStruct(text, bytes)) continue;
        MoodRecord record;
        record.kind = GetLe32(bytes.data());
        for (size_t i = 0; i < MoodRecord::kNameUnits; ++i)
            record.name[i] = static_cast<char16_t>(bytes[4 + 2 * i] | bytes[5 + 2 * i] << 8);
        // The bytes come from the file and may fill the name to the last unit; this makes sure it
        // ends.
        record.name.back() = u'\0';
        // A longer path would have to be cut, and a cut path names another file.
        if (path.empty() || !record.SetSource(path)) continue;
        // A file that is missing now (an unmounted disk, a renamed folder) keeps its entry
        // and its hotkey: the board shows it as missing until it is deleted or re-pointed.

        if (index < newIndexOfFileEntry.size())
            newIndexOfFileEntry[index] = static_cast<int>(customEffects_.size());
        customEffects_.push_back(record);
    }
}

void MoodSettings::ReadHotKeys(const ProfileFile& file) {
    hotKeys_.clear();
    const int32_t count = ReadProfileInt(file, kHotKey, kCount, 0);
    for (const auto& [index, text] : file.NumberedValues(kHotKey, count)) {
        std::array<uint8_t, kHotKeyEntryBytes> bytes{};
        if (!DecodeProfileStruct(text, bytes)) continue;
        const auto id = static_cast<int32_t>(GetLe32(bytes.data()));
        const uint32_t code = GetLe32(bytes.data() + 4);
        // A code of 0 means no key, which the table expresses by having no entry.
        if (code == 0 || id < kMoodIdFirst) continue;
        hotKeys_[id] = code;  // a later entry for the same id wins
    }
}

// With newIndex {0, -1, 1}, the key of base + 0 stays, that of base + 1 is dropped and that of
// base + 2 goes to base + 1. Ids outside the range newIndex covers, such as the built-in effects,
// are left as they are.
void MoodSettings::RemapCustomHotKeys(const std::vector<int>& newIndex) {
    std::map<int32_t, uint32_t> moved;
    for (auto it = hotKeys_.begin(); it != hotKeys_.end();) {
        // Widened to 64 bits so that the subtraction cannot overflow, whatever the id.
        const int64_t offset = int64_t{it->first} - kCustomMoodIdBase;
        if (offset < 0 || offset >= static_cast<int64_t>(newIndex.size())) {
            ++it;
            continue;
        }
        const int to = newIndex[static_cast<size_t>(offset)];
        // Collected apart from the table, so that a moved key cannot land on an entry the loop has
        // still to read.
        if (to >= 0) moved[kCustomMoodIdBase + to] = it->second;
        it = hotKeys_.erase(it);
    }
    hotKeys_.merge(moved);
}

void MoodSettings::SaveAll() {
    // Every change to the list ends here, saved or not.
    if (customEffectsObserver_) customEffectsObserver_();
    // An older state still queued would otherwise be written after this one and undo it.
    FlushSaves();
    if (settingsPath_.empty() || leaveFileAlone_) return;  // not loaded, or not ours to replace
    Write(StateToSave());
}

// Static and fed from a copy, so it touches no member and can run on the saver thread while the UI
// thread changes the lists. True only when the file was written.
bool MoodSettings::Write(const SaveState& state) {
    // What else the file holds (other sections, keys of newer versions) stays.
    ProfileFile file;
    std::string why;
    if (ProfileFile::TryRead(state.path, file, &why) == ProfileFile::ReadResult::Unreadable) {
        DIAG_ERROR("%s cannot be read: %s; the change is not saved", state.path.c_str(), why.c_str());
        return false;
    }

    // The sections are dropped whole, because a list that shrank from three entries to two would
    // otherwise leave its old entry 2 behind.
    file.DeleteSection(kDiy);
    file.DeleteSection(kDiyPath);
    file.AppendNew(kDiy, kCount, text::FromInt(static_cast<long long>(state.customEffects.size())));
    for (size_t i = 0; i < state.customEffects.size(); ++i) {
        const std::u16string key = text::FromInt(static_cast<long long>(i));
        // The record and its path get the same number; ReadCustomEffects needs that to join them
        // again.
        file.AppendNew(kDiy, key, EncodeProfileStruct(EncodeCustomEntry(state.customEffects[i])));
        file.AppendNew(kDiyPath, key, state.customEffects[i].Source());
    }

    file.DeleteSection(kHotKey);
    file.AppendNew(kHotKey, kCount, text::FromInt(static_cast<long long>(state.hotKeys.size())));
    // Entries are numbered from 0 in order of id; the number means nothing beyond that.
    long long n = 0;
    for (const auto& [id, code] : state.hotKeys) {
        std::array<uint8_t, kHotKeyEntryBytes> bytes{};
        PutLe32(bytes.data(), static_cast<uint32_t>(id));
        PutLe32(bytes.data() + 4, code);
        file.AppendNew(kHotKey, text::FromInt(n++), EncodeProfileStruct(bytes));
    }

    file.Set(kConfig, u"Volume", text::FromInt(state.volume));
    file.Set(kConfig, u"TopMost", text::FromInt(state.topMost));
    file.Set(kConfig, u"EnableHotKey", text::FromInt(state.hotKeysEnabled));
    return file.Write(state.path);
}

// Changes one key and leaves the rest of the file as it is. The flush comes first because a save
// running on the other thread could replace the file between the read and the write here, and one
// of the two changes would be lost.
void MoodSettings::WriteConfigKey(std::u16string_view key, int32_t value) {
    FlushSaves();
    ProfileFile file;
    if (!ReadForUpdate(file)) return;
    file.Set(kConfig, key, text::FromInt(value));
    file.Write(settingsPath_);
}

void MoodSettings::SetVolume(int32_t percent) {
    volume_ = percent;
    // Told before the file is written, so the new volume does not wait for the disk.
    if (volumeObserver_) volumeObserver_(percent);
    WriteConfigKey(u"Volume", percent);
}

// Registers or unregisters only when the state really changes; switching on twice does not
// register twice.
void MoodSettings::SetHotKeysEnabled(int32_t on) {
    if (hotKeysEnabled_ && !on) UnregisterAllHotKeys();
    const bool wasOff = !hotKeysEnabled_;
    hotKeysEnabled_ = on;
    if (wasOff && on) RegisterAllHotKeys();
    WriteConfigKey(u"EnableHotKey", on);
}

void MoodSettings::SetTopMost(int32_t on) {
    topMost_ = on;
    WriteConfigKey(u"TopMost", on);
}

void MoodSettings::SetLanguage(int32_t language) {
    // Any other non-zero value becomes 1, as it does when the file is read.
    language_ = language != 0 ? 1 : 0;
    WriteConfigKey(u"Language", language_);
}

bool MoodSettings::CanStoreCustomEffectPath(std::u16string_view path) {
    // The size must stay below kSourceUnits, which leaves a unit for the terminator. The set of
    // forbidden characters is given its length of 3 because it holds a NUL, where a plain literal
    // would end.
    return !path.empty() && path.size() < MoodRecord::kSourceUnits &&
           path.find_first_of(std::u16string_view(u"\r\n\0", 3)) == std::u16string_view::npos;
}

// Returns the first reason that applies. Length is tested before CanStoreCustomEffectPath, which
// refuses a long path too but could not say why.
CustomFileRefusal MoodSettings::CheckNewCustomPath(std::u16string_view path, int32_t except) const {
    if (path.size() >= MoodRecord::kSourceUnits) return CustomFileRefusal::PathTooLong;
    if (!CanStoreCustomEffectPath(path)) return CustomFileRefusal::Unusable;
    for (size_t i = 0; i < customEffects_.size(); ++i)
        if (static_cast<int32_t>(i) != except && text::EqualsNoCase(customEffects_[i].Source(), path))
            return CustomFileRefusal::Duplicate;
    // Pointing an existing entry elsewhere needs no free id, so a full list refuses only new
    // effects.
    if (except < 0 && customEffects_.size() >= kMaxCustomEffects) return CustomFileRefusal::Full;
    return CustomFileRefusal::None;
}

CustomFileRefusal MoodSettings::CheckCustomFileOnDisk(std::u16string_view path) {
    const std::string bytes = text::ToUtf8(path);
    // A name that does not survive the conversion to text would name another file.
    if (text::FromUtf8(bytes) != path) return CustomFileRefusal::Unusable;
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file passes and a dangling one is Missing.
    // With the error code given, a path that cannot be resolved is reported in the same way
    // instead of throwing.
    const auto status = std::filesystem::status(std::filesystem::path(bytes), ec);
    if (!std::filesystem::exists(status)) return CustomFileRefusal::Missing;
    return std::filesystem::is_regular_file(status) ? CustomFileRefusal::None : CustomFileRefusal::NotAFile;
}

namespace {

// A fixed list, independent of the locale. It goes beyond ASCII, for instance to the ideographic
// space 0x3000.
bool IsSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into the same text, so it is valid only as long as that text is.
std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// "/a.b/Rain.v2.mp3" gives "Rain.v2", and "Rain" with a maxLength of 4. The folder goes first, so
// a dot in its name is never taken for the extension. A negative maxLength means no limit. The
// result can be empty, as for ".mp3".
std::u16string MoodSettings::NameForFile(std::u16string_view path, int maxLength) {
    std::u16string_view name = path;
    if (const size_t slash = name.rfind(u'/'); slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
    if (const size_t dot = name.rfind(u'.'); dot != std::u16string_view::npos) name = name.substr(0, dot);
    name = Trimmed(name);
    if (maxLength >= 0 && name.size() > static_cast<size_t>(maxLength)) {
        size_t cut = static_cast<size_t>(maxLength);
        // A high surrogate as the last unit kept would lose its other half, so the cut moves one
        // back.
        if (cut > 0 && name[cut - 1] >= 0xD800 && name[cut - 1] <= 0xDBFF) --cut;
        // Trimmed again because the cut may fall just after a space: "Deep Sea" cut to 5 is "Deep
        // ", which becomes "Deep".
        name = Trimmed(name.substr(0, cut));
    }
    return std::u16string(name);
}

// True says that the list took the effect, not that the file was written; `saved` tells that. When
// the path is refused, `saved` is not called.
bool MoodSettings::AddCustomEffect(const MoodRecord& record, std::function<void(bool)> saved) {
    if (!CanStoreCustomEffectPath(record.Source())) {
        DIAG_ERROR("a custom effect path must not be empty or hold a line break");
        return false;
    }
    customEffects_.push_back(MoodRecord(record));  // the argument may live in the list
    if (saved) SaveAllSoon(std::move(saved));
    else SaveAll();
    return true;
}

// The keys are unregistered while the table still has the old ids, and registered again once it
// has the new ones. In any other order the desktop would keep keys under ids that now belong to
// another effect.
void MoodSettings::RemoveCustomEffect(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= customEffects_.size()) return;
    // The ids of the later entries shift down; registrations follow the table.
    const bool registered = hotKeysEnabled_ != 0;
    if (registered) UnregisterAllHotKeys();
    std::vector<int> newIndex(customEffects_.size());
    for (size_t i = 0; i < newIndex.size(); ++i) {
        const auto idx = static_cast<int>(i);
        // Removing entry 1 of four gives {0, -1, 1, 2}.
        newIndex[i] = idx < index ? idx : idx == index ? -1 : idx - 1;
    }
    customEffects_.erase(customEffects_.begin() + index);
    RemapCustomHotKeys(newIndex);
    SaveAll();
    if (registered) RegisterAllHotKeys();
}

// The entry keeps its place, so its id and hotkey are unaffected. A name that SetName refuses is
// logged and nothing is saved.
void MoodSettings::RenameCustomEffect(int32_t index, std::u16string_view name) {
    if (index < 0 || static_cast<size_t>(index) >= customEffects_.size()) return;
    if (!customEffects_[static_cast<size_t>(index)].SetName(name)) {
        DIAG_ERROR("name of %zu units does not fit an effect record", name.size());
        return;
    }
    SaveAll();
}

bool MoodSettings::SetCustomEffectSource(int32_t index, std::u16string_view path) {
    if (index < 0 || static_cast<size_t>(index) >= customEffects_.size()) return false;
    MoodRecord& r = customEffects_[static_cast<size_t>(index)];
    // The characters are checked before SetSource is called, so a path with a line break never
    // reaches the record.
    if (!CanStoreCustomEffectPath(path) || !r.SetSource(path)) {
        DIAG_ERROR("a custom effect path must not be empty, hold a line break or be too long");
        return false;
    }
    SaveAll();
    return true;
}

// Ignores letter case, as the duplicate test in CheckNewCustomPath does.
bool MoodSettings::HasCustomEffectPath(const MoodRecord& record) const {
    return std::any_of(customEffects_.begin(), customEffects_.end(), [&](const MoodRecord& r) {
        return text::EqualsNoCase(r.Source(), record.Source());
    });
}

uint32_t MoodSettings::GetHotKey(int32_t id) const {
    if (id == kStopHotKeyId) return stopHotKey_;
    const auto it = hotKeys_.find(id);
    return it == hotKeys_.end() ? 0 : it->second;
}

// Changes the table and the file, not what is registered with the desktop. UnregisterAllHotKeys
// goes by the table as it is then, so a caller that wants the change to take effect unregisters
// before it and registers after it, as RemoveCustomEffect does.
void MoodSettings::SetHotKey(int32_t id, uint32_t code) {
    hotKeyProblems_.erase(id);  // found for the old key
    if (id == kStopHotKeyId) {
        // Its own key in the file: the table stays as older versions read it.
        if (stopHotKey_ == code) return;
        stopHotKey_ = code;
        WriteConfigKey(kStopHotKeyName, static_cast<int32_t>(code));
        return;
    }
    // A code of 0 removes the entry; if there was none, nothing has changed and nothing is
    // written.
    if (code != 0) {
        hotKeys_[id] = code;
    } else if (hotKeys_.erase(id) == 0) {
        return;
    }
    SaveAll();
}

// `id` is the one the code is meant for, so its own present key is no conflict. The stop key is
// compared separately because it is not in the table.
bool MoodSettings::IsHotKeyUsed(uint32_t code, int32_t id) const {
    if (code == 0) return false;
    if (id != kStopHotKeyId && stopHotKey_ == code) return true;
    return std::any_of(hotKeys_.begin(), hotKeys_.end(),
                       [&](const auto& e) { return e.first != id && e.second == code; });
}

std::u16string MoodSettings::HotKeyText(int32_t id) const { return HotKeyCodeText(GetHotKey(id)); }

// Starts from a clean list of problems and tries every key; one refusal does not stop the others.
void MoodSettings::RegisterAllHotKeys() {
    hotKeyProblems_.clear();
    stopKeylessRegistered_ = false;
    if (!registrar_) return;
    // A copy, so that the stop key can go through the same loop without entering the table.
    std::vector<std::pair<int32_t, uint32_t>> all(hotKeys_.begin(), hotKeys_.end());
    if (stopHotKey_ != 0) all.emplace_back(kStopHotKeyId, stopHotKey_);
    // Without a key of its own, stop is still offered where the desktop lets the user pick one.
    else if (registrar_->TakesKeylessShortcuts()) stopKeylessRegistered_ = registrar_->RegisterHotKey(kStopHotKeyId, 0, 0);
    for (const auto& [id, code] : all) {
        if (code == 0) continue;
        if (IsTypingKey(code)) {
            DIAG_WARN("hotkey of %d types a character without Ctrl, Alt or Super; not registered", id);
            hotKeyProblems_[id] = HotKeyProblem::TypingKey;
            continue;
        }
        if (!registrar_->RegisterHotKey(id, HotKeyModifiers(code), HotKeyVirtualKey(code))) {
            DIAG_ERROR("RegisterHotKey failed. id=%d\n", id);
            // Other refusals are only logged, and HotKeyProblemOf then still gives None.
            if (registrar_->LastKeyHeldElsewhere()) hotKeyProblems_[id] = HotKeyProblem::HeldElsewhere;
        }
    }
}

// Call it before the table or the stop key changes, since the ids to release are worked out from
// them.
void MoodSettings::UnregisterAllHotKeys() {
    hotKeyProblems_.clear();
    if (!registrar_) return;
    // A stop registered without a key has code 0 and is not in the list below, so it is released
    // here.
    if (stopKeylessRegistered_) registrar_->UnregisterHotKey(kStopHotKeyId);
    stopKeylessRegistered_ = false;
    std::vector<std::pair<int32_t, uint32_t>> all(hotKeys_.begin(), hotKeys_.end());
    if (stopHotKey_ != 0) all.emplace_back(kStopHotKeyId, stopHotKey_);
    for (const auto& [id, code] : all) {
        // Skips what RegisterAllHotKeys skipped, so that no failure is logged for a key that was
        // never registered.
        if (code == 0 || IsTypingKey(code)) continue;
        if (!registrar_->UnregisterHotKey(id)) DIAG_ERROR("UnregisterHotKey failed. id=%d\n", id);
    }
}

HotKeyProblem MoodSettings::HotKeyProblemOf(int32_t id) const {
    const auto it = hotKeyProblems_.find(id);
    return it == hotKeyProblems_.end() ? HotKeyProblem::None : it->second;
}
