/*
 * Manages one desktop entry in the user's autostart folder, so that the program starts with the
 * session. Read parses the existing file into three facts: it is present, it is hidden, it carries
 * this program's mark. Enable and Disable call it first and change the file only when it is absent
 * or marked as ours. Enable builds the command with ExecLine and replaces the file by a rename. No
 * state is cached, so each call sees the file as it is on disk at that moment.
 */
#include "AutostartEntry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "DataFolder.h"
#include "RegularFile.h"

namespace platform {
namespace {

// An autostart entry is a few lines; anything bigger is not one to read.
constexpr size_t kMaxEntryBytes = 64 * 1024;

// Stripping '\r' lets files with CRLF line ends parse. The result is a view into the caller's
// text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Characters that make a desktop-entry argument need quotes.
bool NeedsQuotes(std::string_view arg) {
    // An empty argument has to be written as a pair of quotes, or it would vanish from the
    // command.
    if (arg.empty()) return true;
    return arg.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. A call
// interrupted by a signal is retried; a result of 0 counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

AutostartEntry::AutostartEntry(std::string stem, std::string displayName)
    : stem_(std::move(stem)), displayName_(std::move(displayName)) {}

std::filesystem::path AutostartEntry::Path() const {
    std::filesystem::path base;
    // The XDG base directory rules have relative paths ignored, so only a value starting with '/'
    // counts.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = std::filesystem::path(home) / ".config";
    }
    return base / "autostart" / (stem_ + ".desktop");
}

AutostartEntry::Contents AutostartEntry::Read() const {
    Contents c;
    const std::filesystem::path path = Path();
    if (path.empty()) return c;
    const RegularFileRead file = ReadRegularFile(path, kMaxEntryBytes);
    if (file.status == RegularFileRead::Missing) return c;
    c.present = true;  // whatever it holds, it is there and it is not ours to overwrite
    // A file that is there but could not be read stays present and not ours, so Enable and Disable
    // leave it alone.
    if (file.status != RegularFileRead::Read) return c;
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    bool inEntry = false;
    size_t start = 0;
    // The last line may lack a newline: for "a\nb" (size 3) the lines start at 0 and 2, then start
    // becomes 4 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Keys count only inside this group; those of other groups, such as desktop actions,
            // are skipped.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, eq));
        const std::string_view value = Trim(line.substr(eq + 1));
        // Only the exact text "true" sets a flag, and the last of repeated keys decides.
        if (key == "Hidden") c.hidden = value == "true";
        else if (key == kMarkKey) c.ours = value == "true";
    }
    return c;
}

bool AutostartEntry::IsEnabled() const {
    const Contents c = Read();
    return c.present && !c.hidden;
}

bool AutostartEntry::IsOurs() const { return Read().ours; }

// Escapes in two layers: first the quoting of the argument, then that of the string value. The
// argument a$b is quoted as "a\$b" and written as "a\\$b"; a single backslash ends up as four, and
// 50% as 50%%. An empty result means that the command is empty or an argument holds a line break
// or NUL, which an entry cannot carry.
std::string AutostartEntry::ExecLine(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& arg : command) {
        if (arg.find_first_of("\r\n", 0) != std::string::npos || arg.find('\0') != std::string::npos) return {};
        if (!line.empty()) line += ' ';
        std::string quoted;
        if (NeedsQuotes(arg)) {
            quoted += '"';
            for (char ch : arg) {
                if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
                quoted += ch;
            }
            quoted += '"';
        } else {
            quoted = arg;
        }
        // A value of type string escapes its backslashes once more; '%' starts a field code.
        for (char ch : quoted) {
            if (ch == '\\') line += "\\\\";
            else if (ch == '%') line += "%%";
            else line += ch;
        }
    }
    return line;
}

// Rewrites an entry of ours even if it exists, so a moved program or new arguments take effect,
// and a Hidden key in it is gone afterwards. `why` is set only when the result is not Done.
AutostartEntry::Result AutostartEntry::Enable(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments, std::string& why) const {
    const std::filesystem::path path = Path();
    if (path.empty()) {
        why = "no home folder";
        return Result::Failed;
    }
    const Contents now = Read();
    if (now.present && !now.ours) {
        // Someone else's visible entry already counts as enabled, so it is kept as it is; only a
        // hidden one is reported as NotOurs.
        if (!now.hidden) return Result::Done;
        why = path.string() + " was not written by this program";
        return Result::NotOurs;
    }
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string exec = ExecLine(command);
    // The program needs its own check: an empty path is quoted to "" and so makes a non-empty
    // line.
    if (exec.empty() || program.empty()) {
        why = "the program's path cannot be written into a desktop entry";
        return Result::Failed;
    }
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=" + displayName_ + "\n"
                             "Exec=" + exec + "\n"
                             "Icon=" + stem_ + "\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n" +
                             std::string(kMarkKey) + "=true\n";

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        why = "cannot create " + path.parent_path().string() + ": " + ec.message();
        return Result::Failed;
    }
    // Written beside it and renamed over it: the desktop never reads half an entry.
    std::string temp = (path.parent_path() / ("." + stem_ + ".desktop.XXXXXX")).string();
    // mkstemp fills in the X's in place. The same folder keeps both names on one file system,
    // which rename needs to replace the entry in one step.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        why = "cannot write in " + path.parent_path().string() + ": " + std::strerror(errno);
        return Result::Failed;
    }
    // mkstemp creates the file with mode 0600, hence the fchmod. The fsync puts the content on
    // disk before the rename makes it visible under the final name.
    const bool written = WriteAll(fd, text) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Saved now because close may change errno.
    const int saved = errno;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        // If the writing succeeded, it was rename that failed and errno is still its own. Taken
        // before unlink can overwrite it.
        const int err = written ? errno : saved;
        ::unlink(temp.c_str());
        why = "cannot write " + path.string() + ": " + std::strerror(err);
        return Result::Failed;
    }
    return Result::Done;
}

AutostartEntry::Result AutostartEntry::Disable(std::string& why) const {
    const std::filesystem::path path = Path();
    const Contents now = Read();
    // Also the way out without a home folder: Read then reports nothing present.
    if (!now.present) return Result::Done;
    if (!now.ours) {
        why = path.string() + " was not written by this program";
        return Result::NotOurs;
    }
    // ENOENT means the file went away since Read, which is the result wanted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = "cannot remove " + path.string() + ": " + std::strerror(errno);
        return Result::Failed;
    }
    return Result::Done;
}

}  // namespace platform
