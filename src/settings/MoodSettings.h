#pragma once
// The user's settings for the whole run, kept in "ruvoconfig.ini" in the data folder, and
// the hotkey table. Every change is written when it happens; nothing is written at exit.
// UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/MoodRecord.h"

class ProfileFile;

// Where the hotkeys are registered with the desktop; the main window provides it.
class IHotKeyRegistrar {
public:
    virtual ~IHotKeyRegistrar() = default;
    virtual bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) = 0;
    virtual bool UnregisterHotKey(int32_t id) = 0;
    // After a refused registration: whether another program holds the key.
    virtual bool LastKeyHeldElsewhere() const { return false; }
    // Whether an id can be registered without a key (the desktop lets the user choose one).
    virtual bool TakesKeylessShortcuts() const { return false; }
};

// The global stop key's id in the hotkey calls (the stop button's id). It is kept beside
// the table, in "Config" "StopHotKey", and follows the table's conflict rules.
inline constexpr int32_t kStopHotKeyId = 7101;

// Why a file cannot become a new custom effect.
enum class CustomFileRefusal {
    None,
    PathTooLong,  // over 259 units: never cut, a cut path names another file
    Unusable,     // empty, or a line break or NUL the settings file cannot keep
    Duplicate,    // the same path, in any letter case, is a custom effect already
    Full,         // every custom id is taken
    Missing,      // nothing at that path
    NotAFile,     // a folder, a pipe, a device...
};

// Why a hotkey of the table does nothing while hotkeys are on.
enum class HotKeyProblem {
    None,
    HeldElsewhere,  // another program had the key first
    TypingKey,      // a key that types without Ctrl, Alt or Super: never registered
};

class MoodSettings {
public:
    static constexpr char kFileName[] = "ruvoconfig.ini";
    static constexpr int32_t kDefaultVolume = 76;

    MoodSettings();
    ~MoodSettings();
    MoodSettings(const MoodSettings&) = delete;
    MoodSettings& operator=(const MoodSettings&) = delete;

    // Creates the file with the defaults, or reads it. Always succeeds: what cannot be read
    // falls back to its default. A file that exists but cannot be read (permissions, not a
    // regular file, too large, I/O error) leaves the defaults in use and is never written
    // during this run.
    bool Load(const std::filesystem::path& dataFolder);
    // Reads the file as Load does but never creates, cleans up or writes anything, for
    // readers such as "--list"; a missing file reads as the defaults.
    bool LoadWithoutWriting(const std::filesystem::path& dataFolder);

    // Rewrites the custom effects, the hotkey table and the three "Config" keys.
    void SaveAll();
    // The same, written by a thread of its own (the file is synced to disk, which may take a
    // while): the UI thread only copies the lists. Saves asked for while one is written
    // become one. `saved` runs on that thread once a save that holds this state is on disk
    // (true) or failed (false). Every other write and a new Load wait for it first.
    void SaveAllSoon(std::function<void(bool written)> saved = {});
    // Waits until no save of SaveAllSoon is left to write.
    void FlushSaves();

    void SetVolume(int32_t percent);
    void SetHotKeysEnabled(int32_t on);
    // "Config" "TopMost": the main window stays above other windows while it is non-zero.
    void SetTopMost(int32_t on);
    // "Config" "Language": the interface language the user chose (0 Chinese, 1 English).
    // Written only once chosen, so a file nobody chose a language in stays as it was.
    void SetLanguage(int32_t language);

    // Whether an MP3 path can be kept as a custom effect: not empty, fits a record, and no
    // CR, LF or NUL (legal in file names here, but they would break the settings file). The
    // add flow asks before it offers the name dialog.
    static bool CanStoreCustomEffectPath(std::u16string_view path);
    // The checks a new custom effect's path passes before its file is read, from the path and
    // the list alone (no file system): length, line breaks, duplicates, room. `except`: the
    // entry being pointed elsewhere.
    CustomFileRefusal CheckNewCustomPath(std::u16string_view path, int32_t except = -1) const;
    // Whether something regular is at the path: a stat, never an open (a FIFO would block).
    static CustomFileRefusal CheckCustomFileOnDisk(std::u16string_view path);
    // The name a file's effect gets (the "+" dialog offers it): the file name without its
    // last extension, trimmed, as much of it as `maxLength` allows (never half a character).
    static std::u16string NameForFile(std::u16string_view path, int maxLength);
    // The longest custom effect name the board takes in a language (0 Chinese).
    static int NameLimit(int32_t language) { return language != 0 ? 21 : 5; }
    static constexpr size_t kMaxCustomEffects = 1000;  // ids 6000 to 6999
    // Appends and saves; false (nothing changed) for a path CanStoreCustomEffectPath refuses.
    // With `saved`, the save is SaveAllSoon's, and `saved` tells when it is on disk.
    bool AddCustomEffect(const MoodRecord& record, std::function<void(bool written)> saved = nullptr);
    void RemoveCustomEffect(int32_t index);
    void RenameCustomEffect(int32_t index, std::u16string_view name);
    // Points the effect at another file and saves; false (nothing changed) for a path that
    // cannot be stored.
    bool SetCustomEffectSource(int32_t index, std::u16string_view path);
    bool HasCustomEffectPath(const MoodRecord& record) const;
    std::vector<MoodRecord> CustomEffectsSnapshot() const { return customEffects_; }
    const std::vector<MoodRecord>& CustomEffects() const { return customEffects_; }

    // Hotkey table, keyed by MoodId; kStopHotKeyId is the stop key (0 none).
    uint32_t GetHotKey(int32_t id) const;
    void SetHotKey(int32_t id, uint32_t code);
    bool IsHotKeyUsed(uint32_t code, int32_t id) const;
    std::u16string HotKeyText(int32_t id) const;
    const std::map<int32_t, uint32_t>& HotKeys() const { return hotKeys_; }

    void SetHotKeyRegistrar(IHotKeyRegistrar* registrar) { registrar_ = registrar; }
    IHotKeyRegistrar* HotKeyRegistrar() const { return registrar_; }
    // Registers every entry but typing keys (an old file may hold one): grabbed, they would
    // take that character from every program.
    void RegisterAllHotKeys();
    void UnregisterAllHotKeys();
    // What the last RegisterAllHotKeys found wrong with the id's key; None while the keys
    // are not registered.
    HotKeyProblem HotKeyProblemOf(int32_t id) const;

    const std::filesystem::path& SettingsPath() const { return settingsPath_; }
    int32_t HotKeysEnabled() const { return hotKeysEnabled_; }
    int32_t Volume() const { return volume_; }
    int32_t TopMost() const { return topMost_; }
    int32_t Language() const { return language_; }

    // Told of every volume change (the effect player follows it).
    void SetVolumeObserver(std::function<void(int32_t percent)> observer) { volumeObserver_ = std::move(observer); }
    // Told whenever the list of custom effects may have changed (a load, and every save,
    // however the change was made); it reads CustomEffects() itself.
    void SetCustomEffectsObserver(std::function<void()> observer) { customEffectsObserver_ = std::move(observer); }

private:
    // What SaveAll writes, copied, so that another thread can write it.
    struct SaveState {
        std::filesystem::path path;
        std::vector<MoodRecord> customEffects;
        std::map<int32_t, uint32_t> hotKeys;
        int32_t volume = 0, topMost = 0, hotKeysEnabled = 0;
    };
    SaveState StateToSave() const;
    static bool Write(const SaveState& state);
    void SaveWork();
    bool ReadAll(const std::filesystem::path& dataFolder, bool mayWrite);
    void UseDefaults(int32_t hotKeysEnabled);
    void FillDefaultHotKeys();
    void ReadCustomEffects(const ProfileFile& file, std::vector<int>& newIndexOfFileEntry);
    void ReadHotKeys(const ProfileFile& file);
    // Keeps each custom effect's hotkey with it when earlier entries go away: entry i of the
    // old list becomes newIndex[i], or loses its hotkey when that is -1.
    void RemapCustomHotKeys(const std::vector<int>& newIndex);
    void WriteConfigKey(std::u16string_view key, int32_t value);
    // The file as it is now, to be changed and written back; false when it must not be written.
    bool ReadForUpdate(ProfileFile& file) const;

    std::filesystem::path settingsPath_;
    bool leaveFileAlone_ = false;  // it existed at start but could not be read
    int32_t hotKeysEnabled_ = 0;
    std::map<int32_t, uint32_t> hotKeys_;
    uint32_t stopHotKey_ = 0;
    bool stopKeylessRegistered_ = false;
    std::vector<MoodRecord> customEffects_;
    int32_t volume_ = kDefaultVolume;
    int32_t topMost_ = 0;
    int32_t language_ = 0;
    IHotKeyRegistrar* registrar_ = nullptr;
    std::map<int32_t, HotKeyProblem> hotKeyProblems_;
    std::function<void(int32_t)> volumeObserver_;
    std::function<void()> customEffectsObserver_;

    // SaveAllSoon's thread and the newest state it has to write.
    struct Saver;
    std::unique_ptr<Saver> saver_;
};
