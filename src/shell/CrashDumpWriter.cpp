#include "CrashDumpWriter.h"

// Everything reached from the signal handlers runs in a process in an unknown state: only
// system calls, lock-free atomics and the fixed buffers below, no allocation, no stdio, no
// locks. The core file follows the kernel's own layout (ELF header, one PT_NOTE, one
// PT_LOAD per mapping) so gdb reads it like a core the kernel wrote.

#include <elf.h>
#include <linux/futex.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/user.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <asm/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/DiagLog.h"
#include "platform/LocalSocket.h"

namespace {

// The signal handler writes its line by hand: it cannot format through the diagnostics.
constexpr char kSource[] = "shell";
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

constexpr size_t kMaxMappings = 16384;
constexpr size_t kMaxThreads = 512;
constexpr size_t kNamesBytes = 1 << 20;
constexpr size_t kCopyBytes = 64 * 1024;
constexpr size_t kAltStackBytes = 64 * 1024;
// How long the other threads get to hand over their registers.
constexpr long kCaptureWaitMs = 300;
// Every path and message buffer has this one size, so copies between them stay in bounds.
constexpr size_t kPathBytes = PATH_MAX + 256;

// ---- state set at installation -------------------------------------------------------

std::atomic<bool> g_installed{false};
char g_exeBaseName[NAME_MAX + 1];
char g_exeFolder[kPathBytes];
char g_dumpFolder[kPathBytes];
bool g_useExeFolder = false;  // the data folder was empty
// Where a dump may go when the first folder takes none (read-only, another user's, full):
// the private runtime folder, then the temporary folder. Chosen at installation.
constexpr size_t kMaxFallbacks = 2;
char g_fallbacks[kMaxFallbacks][kPathBytes];
size_t g_fallbackCount = 0;
char g_noFolderLine[kPathBytes];
long g_tzOffset = 0;          // seconds east of UTC at installation
std::atomic<long long> g_pinnedTime{-1};
int g_captureSignal = 0;
long g_pageSize = 4096;

// ---- state of the one crash being written --------------------------------------------

std::atomic<pid_t> g_writer{0};
std::atomic<int> g_parked{0};  // futex word the other threads sleep on, never woken

#if defined(__x86_64__)
constexpr bool kSupported = true;
constexpr uint16_t kMachine = EM_X86_64;
#else
constexpr bool kSupported = false;
constexpr uint16_t kMachine = EM_NONE;
#endif

struct ThreadRegs {
    std::atomic<pid_t> tid{0};
    std::atomic<int> ready{0};
    elf_gregset_t regs;
    elf_fpregset_t fpregs;
    bool fpValid;
};
ThreadRegs g_threads[kMaxThreads];
size_t g_threadCount = 0;

struct Mapping {
    uint64_t start, end, offset;
    uint64_t anonKb, swapKb;
    uint64_t dumpSize;
    uint32_t name;  // offset into g_names, or kNoName
    bool readable, writable, executable, shared;
    bool dontDump;  // VmFlags "dd" (MADV_DONTDUMP) or "io"
    bool vdso, vvar;
};
constexpr uint32_t kNoName = UINT32_MAX;
Mapping g_maps[kMaxMappings];
size_t g_mapCount = 0;
char g_names[kNamesBytes];
size_t g_namesUsed = 0;

char g_line[PATH_MAX + 512];
char g_readBuffer[64 * 1024];
alignas(8) unsigned char g_copy[kCopyBytes];
unsigned char g_auxv[8192];
size_t g_auxvBytes = 0;
char g_path[kPathBytes];
char g_tempPath[kPathBytes];
char g_message[kPathBytes];

// ---- small helpers (async-signal-safe) -----------------------------------------------

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

size_t Length(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// Appends to a fixed buffer, always zero-terminated; ok turns false once it did not fit.
struct Text {
    char* out;
    size_t cap;
    size_t len = 0;
    bool ok = true;
    Text(char* buffer, size_t capacity) : out(buffer), cap(capacity) { out[0] = 0; }
    Text& Add(const char* s, size_t n) {
        if (len + n >= cap) {
            ok = false;
            n = cap - 1 - len;
        }
        for (size_t i = 0; i < n; ++i) out[len++] = s[i];
        out[len] = 0;
        return *this;
    }
    Text& Add(const char* s) { return Add(s, Length(s)); }
    Text& Digits(unsigned long long v, int width) {
        char d[24];
        int n = 0;
        do {
            d[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 20);
        while (n < width) d[n++] = '0';
        char r[24];
        for (int i = 0; i < n; ++i) r[i] = d[n - 1 - i];
        return Add(r, static_cast<size_t>(n));
    }
};

void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

// One diagnostic line on stderr in the format of the program's other lines.
void DiagLine(int line, const char* function, const char* text) {
    Text t(g_message, sizeof g_message);
    t.Add(diag::kTag).Add(" E ").Add(kSource).Add(":").Digits(static_cast<unsigned>(line), 1);
    t.Add(" ").Add(function).Add(": ").Add(text).Add("\n");
    WriteAll(STDERR_FILENO, g_message, t.len);
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long long MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Reads /proc files line by line into g_line; longer lines are cut.
class LineReader {
public:
    explicit LineReader(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    bool Next(size_t& n) {
        n = 0;
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                const ssize_t r = ::read(fd_, g_readBuffer, sizeof g_readBuffer);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    g_line[n] = 0;
                    return any;
                }
                pos_ = 0;
                len_ = static_cast<size_t>(r);
            }
            any = true;
            const char c = g_readBuffer[pos_++];
            if (c == '\n') break;
            if (n + 1 < sizeof g_line) g_line[n++] = c;
        }
        g_line[n] = 0;
        return true;
    }

private:
    int fd_;
    size_t pos_ = 0, len_ = 0;
};

size_t ReadWholeFile(const char* path, void* out, size_t cap) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    size_t total = 0;
    while (total < cap) {
        const ssize_t r = ::read(fd, static_cast<char*>(out) + total, cap - total);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += static_cast<size_t>(r);
    }
    ::close(fd);
    return total;
}

uint64_t ParseHex(const char*& p) {
    uint64_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint64_t>(c - 'A' + 10);
        else return v;
    }
}

uint64_t ParseDec(const char*& p) {
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    return v;
}

bool StartsWith(const char* s, const char* prefix) {
    while (*prefix)
        if (*s++ != *prefix++) return false;
    return true;
}

bool EndsWith(const char* s, size_t n, const char* suffix) {
    const size_t k = Length(suffix);
    return n >= k && std::memcmp(s + n - k, suffix, k) == 0;
}

uint32_t StoreName(const char* s, size_t n) {
    // Mappings of one file come in a row: share the previous copy.
    if (g_mapCount > 0) {
        const uint32_t prev = g_maps[g_mapCount - 1].name;
        if (prev != kNoName && Length(g_names + prev) == n && std::memcmp(g_names + prev, s, n) == 0)
            return prev;
    }
    if (g_namesUsed + n + 1 > kNamesBytes) return kNoName;
    const auto at = static_cast<uint32_t>(g_namesUsed);
    std::memcpy(g_names + at, s, n);
    g_names[at + n] = 0;
    g_namesUsed += n + 1;
    return at;
}

// ---- memory that may not be readable -------------------------------------------------

int g_probe[2] = {-1, -1};

// Copies up to n bytes at addr into out through a pipe, so an unreadable page gives an
// error instead of a second fault. Answers the bytes copied (0 when the first is unreadable).
// The raw system call: a sanitizer's checked write() would take the redzones it keeps
// between objects for overflows.
size_t SafeCopy(uint64_t addr, void* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = syscall(SYS_write, g_probe[1], addr + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        size_t got = 0;
        while (got < static_cast<size_t>(w)) {
            const ssize_t r = ::read(g_probe[0], static_cast<char*>(out) + done + got, static_cast<size_t>(w) - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return done + got;
            got += static_cast<size_t>(r);
        }
        done += got;
    }
    return done;
}

// ---- mappings, following the kernel's default core filter (0x33) --------------------

void ReadMappings() {
    g_mapCount = 0;
    g_namesUsed = 0;
    LineReader in("/proc/self/smaps");
    if (!in.Ok()) return;
    Mapping* cur = nullptr;
    size_t n = 0;
    while (in.Next(n)) {
        const char c = g_line[0];
        const bool header = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (header) {
            if (g_mapCount == kMaxMappings) {
                cur = nullptr;
                continue;
            }
            Mapping m{};
            const char* p = g_line;
            m.start = ParseHex(p);
            if (*p++ != '-') continue;
            m.end = ParseHex(p);
            if (*p++ != ' ' || Length(p) < 5) continue;
            m.readable = p[0] == 'r';
            m.writable = p[1] == 'w';
            m.executable = p[2] == 'x';
            m.shared = p[3] == 's';
            p += 5;
            m.offset = ParseHex(p);
            while (*p == ' ') ++p;
            while (*p && *p != ' ') ++p;  // device
            while (*p == ' ') ++p;
            const uint64_t inode = ParseDec(p);
            while (*p == ' ') ++p;
            const size_t nameLen = Length(p);
            m.name = kNoName;
            if (inode != 0 && p[0] == '/') m.name = StoreName(p, nameLen);
            m.vdso = std::strcmp(p, "[vdso]") == 0;
            m.vvar = StartsWith(p, "[vvar");
            // Shared memory of an unlinked file (memfd, SysV, shared anonymous) is dumped,
            // shared mappings of real files are not.
            if (m.shared && inode != 0 && !EndsWith(p, nameLen, " (deleted)")) m.dontDump = true;
            g_maps[g_mapCount] = m;
            cur = &g_maps[g_mapCount++];
        } else if (cur) {
            const char* p = g_line;
            if (StartsWith(p, "Anonymous:")) {
                p += 10;
                while (*p == ' ') ++p;
                cur->anonKb = ParseDec(p);
            } else if (StartsWith(p, "Swap:")) {
                p += 5;
                while (*p == ' ') ++p;
                cur->swapKb = ParseDec(p);
            } else if (StartsWith(p, "VmFlags:")) {
                for (p += 8; *p; ++p) {
                    if (p[0] == ' ' && p[1] && p[2] && (p[3] == ' ' || p[3] == 0)) {
                        if ((p[1] == 'd' && p[2] == 'd') || (p[1] == 'i' && p[2] == 'o')) cur->dontDump = true;
                    }
                }
            }
        }
    }
}

bool StartsWithElfHeader(const Mapping& m) {
    unsigned char magic[SELFMAG];
    return SafeCopy(m.start, magic, SELFMAG) == SELFMAG && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

void ChooseDumpSizes() {
    for (size_t i = 0; i < g_mapCount; ++i) {
        Mapping& m = g_maps[i];
        const uint64_t size = m.end - m.start;
        m.dumpSize = 0;
        if (!m.readable || m.vvar) continue;
        if (m.vdso) m.dumpSize = size;
        else if (m.dontDump) continue;
        else if (m.shared) m.dumpSize = size;
        else if (m.anonKb > 0 || m.swapKb > 0) m.dumpSize = size;  // written to: whole
        else if (m.name != kNoName && m.offset == 0 && StartsWithElfHeader(m))
            m.dumpSize = static_cast<uint64_t>(g_pageSize);  // for the build id
    }
}

// ---- threads -------------------------------------------------------------------------

#if defined(__x86_64__)
void FillRegisters(ThreadRegs& t, const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    user_regs_struct r{};
    r.r15 = static_cast<unsigned long long>(g[REG_R15]);
    r.r14 = static_cast<unsigned long long>(g[REG_R14]);
    r.r13 = static_cast<unsigned long long>(g[REG_R13]);
    r.r12 = static_cast<unsigned long long>(g[REG_R12]);
    r.rbp = static_cast<unsigned long long>(g[REG_RBP]);
    r.rbx = static_cast<unsigned long long>(g[REG_RBX]);
    r.r11 = static_cast<unsigned long long>(g[REG_R11]);
    r.r10 = static_cast<unsigned long long>(g[REG_R10]);
    r.r9 = static_cast<unsigned long long>(g[REG_R9]);
    r.r8 = static_cast<unsigned long long>(g[REG_R8]);
    r.rax = static_cast<unsigned long long>(g[REG_RAX]);
    r.rcx = static_cast<unsigned long long>(g[REG_RCX]);
    r.rdx = static_cast<unsigned long long>(g[REG_RDX]);
    r.rsi = static_cast<unsigned long long>(g[REG_RSI]);
    r.rdi = static_cast<unsigned long long>(g[REG_RDI]);
    r.orig_rax = ~0ULL;  // not inside a system call
    r.rip = static_cast<unsigned long long>(g[REG_RIP]);
    r.eflags = static_cast<unsigned long long>(g[REG_EFL]);
    r.rsp = static_cast<unsigned long long>(g[REG_RSP]);
    // cs, gs, fs and ss share one 64-bit slot of the signal frame.
    const auto segments = static_cast<unsigned long long>(g[REG_CSGSFS]);
    r.cs = segments & 0xffff;
    r.gs = (segments >> 16) & 0xffff;
    r.fs = (segments >> 32) & 0xffff;
    r.ss = (segments >> 48) & 0xffff;
    if (r.ss == 0) r.ss = 0x2b;  // older kernels leave it out; user data segment
    unsigned long fsBase = 0;
    if (syscall(SYS_arch_prctl, ARCH_GET_FS, &fsBase) == 0) r.fs_base = fsBase;
    static_assert(sizeof r == sizeof t.regs);
    std::memcpy(t.regs, &r, sizeof r);
    t.fpValid = uc->uc_mcontext.fpregs != nullptr;
    if (t.fpValid) {
        static_assert(sizeof t.fpregs == 512);
        std::memcpy(&t.fpregs, uc->uc_mcontext.fpregs, sizeof t.fpregs);
    }
}
#else
void FillRegisters(ThreadRegs&, const ucontext_t*) {}
#endif

// Another thread's answer to the capture signal: its registers at the point it was
// interrupted, then it sleeps until the process ends, so its memory stays as dumped.
void OnCaptureSignal(int, siginfo_t*, void* context) {
    const pid_t self = CurrentTid();
    for (size_t i = 0; i < kMaxThreads; ++i) {
        ThreadRegs& t = g_threads[i];
        if (t.tid.load(std::memory_order_acquire) != self) continue;
        FillRegisters(t, static_cast<const ucontext_t*>(context));
        t.ready.store(1, std::memory_order_release);
        for (;;) syscall(SYS_futex, &g_parked, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }
}

void CaptureThreads(const ucontext_t* crashContext) {
    g_threadCount = 0;
    const pid_t self = CurrentTid();
    ThreadRegs& first = g_threads[g_threadCount++];
    first.tid.store(self, std::memory_order_release);
    FillRegisters(first, crashContext);
    first.ready.store(1, std::memory_order_release);

    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const pid_t pid = ::getpid();
    alignas(8) char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const auto* e = reinterpret_cast<const unsigned char*>(entries + off);
            uint16_t reclen;
            std::memcpy(&reclen, e + 16, sizeof reclen);
            const char* name = entries + off + 19;
            off += reclen;
            if (name[0] < '0' || name[0] > '9') continue;
            const char* p = name;
            const auto tid = static_cast<pid_t>(ParseDec(p));
            if (tid == self || g_threadCount == kMaxThreads) continue;
            ThreadRegs& t = g_threads[g_threadCount];
            t.ready.store(0, std::memory_order_relaxed);
            t.tid.store(tid, std::memory_order_release);
            if (syscall(SYS_tgkill, pid, tid, g_captureSignal) == 0) ++g_threadCount;
            else t.tid.store(0, std::memory_order_release);
        }
    }
    ::close(dir);

    const long long deadline = MonotonicMs() + kCaptureWaitMs;
    for (;;) {
        size_t ready = 0;
        for (size_t i = 0; i < g_threadCount; ++i) ready += g_threads[i].ready.load(std::memory_order_acquire) != 0;
        if (ready == g_threadCount || MonotonicMs() >= deadline) break;
        SleepMs(1);
    }
}

// ---- the core file -------------------------------------------------------------------

class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) {}
    bool Ok() const { return ok_; }
    uint64_t Offset() const { return off_; }
    void Seek(uint64_t off) { off_ = off; }
    void Put(const void* data, size_t n) {
        const char* p = static_cast<const char*>(data);
        while (ok_ && n > 0) {
            const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(off_));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok_ = false;
                return;
            }
            p += w;
            n -= static_cast<size_t>(w);
            off_ += static_cast<uint64_t>(w);
        }
    }
    void Pad(size_t align) {
        static const char zeros[8] = {};
        const size_t rest = static_cast<size_t>(off_ % align);
        if (rest) Put(zeros, align - rest);
    }

private:
    int fd_;
    uint64_t off_ = 0;
    bool ok_ = true;
};

constexpr size_t kNoteName = 8;  // "CORE" with its terminator, padded to 4
size_t NoteSize(size_t desc) { return sizeof(Elf64_Nhdr) + kNoteName + ((desc + 3) & ~size_t{3}); }

void PutNote(FileWriter& w, uint32_t type, const void* desc, size_t n) {
    Elf64_Nhdr h{};
    h.n_namesz = 5;
    h.n_descsz = static_cast<Elf64_Word>(n);
    h.n_type = type;
    w.Put(&h, sizeof h);
    w.Put("CORE\0\0\0", kNoteName);
    w.Put(desc, n);
    w.Pad(4);
}

size_t FileNoteEntries() {
    size_t count = 0;
    for (size_t i = 0; i < g_mapCount; ++i) count += g_maps[i].name != kNoName;
    return count;
}

size_t FileNoteSize() {
    size_t size = 2 * sizeof(uint64_t);
    for (size_t i = 0; i < g_mapCount; ++i)
        if (g_maps[i].name != kNoName) size += 3 * sizeof(uint64_t) + Length(g_names + g_maps[i].name) + 1;
    return size;
}

void PutFileNote(FileWriter& w) {
    Elf64_Nhdr h{};
    h.n_namesz = 5;
    h.n_descsz = static_cast<Elf64_Word>(FileNoteSize());
    h.n_type = NT_FILE;
    w.Put(&h, sizeof h);
    w.Put("CORE\0\0\0", kNoteName);
    const uint64_t head[2] = {FileNoteEntries(), static_cast<uint64_t>(g_pageSize)};
    w.Put(head, sizeof head);
    for (size_t i = 0; i < g_mapCount; ++i) {
        const Mapping& m = g_maps[i];
        if (m.name == kNoName) continue;
        const uint64_t entry[3] = {m.start, m.end, m.offset / static_cast<uint64_t>(g_pageSize)};
        w.Put(entry, sizeof entry);
    }
    for (size_t i = 0; i < g_mapCount; ++i)
        if (g_maps[i].name != kNoName) w.Put(g_names + g_maps[i].name, Length(g_names + g_maps[i].name) + 1);
    w.Pad(4);
}

elf_prstatus MakeStatus(const ThreadRegs& t, int sig, const siginfo_t* info) {
    elf_prstatus s{};
    s.pr_info.si_signo = sig;
    s.pr_info.si_code = info ? info->si_code : 0;
    s.pr_info.si_errno = info ? info->si_errno : 0;
    s.pr_cursig = static_cast<short>(sig);
    s.pr_pid = t.tid.load(std::memory_order_relaxed);
    s.pr_ppid = static_cast<pid_t>(syscall(SYS_getppid));
    s.pr_pgrp = static_cast<pid_t>(syscall(SYS_getpgid, 0));
    s.pr_sid = static_cast<pid_t>(syscall(SYS_getsid, 0));
    std::memcpy(s.pr_reg, t.regs, sizeof s.pr_reg);
    s.pr_fpvalid = t.fpValid ? 1 : 0;
    return s;
}

elf_prpsinfo MakeProcessInfo() {
    elf_prpsinfo p{};
    p.pr_state = 0;
    p.pr_sname = 'R';
    p.pr_uid = static_cast<__pr_uid_t>(::getuid());
    p.pr_gid = static_cast<__pr_gid_t>(::getgid());
    p.pr_pid = ::getpid();
    p.pr_ppid = static_cast<int>(syscall(SYS_getppid));
    p.pr_pgrp = static_cast<int>(syscall(SYS_getpgid, 0));
    p.pr_sid = static_cast<int>(syscall(SYS_getsid, 0));
    for (size_t i = 0; i + 1 < sizeof p.pr_fname && g_exeBaseName[i]; ++i) p.pr_fname[i] = g_exeBaseName[i];
    // The command line, its arguments separated by spaces as the kernel does.
    const size_t n = ReadWholeFile("/proc/self/cmdline", p.pr_psargs, sizeof p.pr_psargs - 1);
    for (size_t i = 0; i + 1 < n; ++i)
        if (p.pr_psargs[i] == 0) p.pr_psargs[i] = ' ';
    return p;
}

// Copies one mapping into the file at its offset; pages of zeros and pages that cannot be
// read stay holes (zeros), as in a core the kernel writes.
bool PutMemory(int fd, const Mapping& m, uint64_t fileOffset) {
    const auto page = static_cast<uint64_t>(g_pageSize);
    // Without swap, a page that is not resident in anonymous memory was never written.
    const bool skipAbsent = (m.name == kNoName || m.shared) && m.swapKb == 0;
    unsigned char resident[kCopyBytes / 4096 + 1];
    for (uint64_t at = 0; at < m.dumpSize; at += kCopyBytes) {
        const size_t chunk = static_cast<size_t>(m.dumpSize - at < kCopyBytes ? m.dumpSize - at : kCopyBytes);
        const bool haveResidency =
            skipAbsent && page == 4096 && ::mincore(reinterpret_cast<void*>(m.start + at), chunk, resident) == 0;
        for (size_t p = 0; p < chunk; p += page) {
            if (haveResidency && !(resident[p / page] & 1)) continue;
            const size_t len = chunk - p < page ? chunk - p : static_cast<size_t>(page);
            if (SafeCopy(m.start + at + p, g_copy, len) != len) continue;
            uint64_t bits = 0;
            for (size_t k = 0; k < len / 8; ++k) {
                uint64_t word;
                std::memcpy(&word, g_copy + k * 8, 8);
                bits |= word;
            }
            if (bits == 0) continue;
            FileWriter w(fd);
            w.Seek(fileOffset + at + p);
            w.Put(g_copy, len);
            if (!w.Ok()) return false;
        }
    }
    return true;
}

// What every copy of the core holds, taken once: the mappings, every thread's registers
// (the other threads stay parked from here on) and the auxiliary vector.
bool PrepareCore(const ucontext_t* context) {
    if (::pipe2(g_probe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ReadMappings();
    ChooseDumpSizes();
    CaptureThreads(context);
    g_auxvBytes = ReadWholeFile("/proc/self/auxv", g_auxv, sizeof g_auxv);
    return true;
}

bool WriteCore(int fd, int sig, const siginfo_t* info) {
    size_t threads = 0;
    for (size_t i = 0; i < g_threadCount; ++i) threads += g_threads[i].ready.load(std::memory_order_acquire) != 0;
    const size_t notesSize = threads * (NoteSize(sizeof(elf_prstatus)) + NoteSize(sizeof(elf_fpregset_t))) +
                             NoteSize(sizeof(elf_prpsinfo)) + NoteSize(sizeof(siginfo_t)) +
                             NoteSize(g_auxvBytes) + NoteSize(FileNoteSize());
    const size_t phnum = 1 + g_mapCount;
    const uint64_t notesOffset = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
    const auto page = static_cast<uint64_t>(g_pageSize);
    uint64_t dataOffset = (notesOffset + notesSize + page - 1) / page * page;

    FileWriter w(fd);
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = kMachine;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = static_cast<Elf64_Half>(phnum);
    w.Put(&eh, sizeof eh);

    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = notesOffset;
    note.p_filesz = notesSize;
    note.p_align = 4;
    w.Put(&note, sizeof note);
    uint64_t offset = dataOffset;
    for (size_t i = 0; i < g_mapCount; ++i) {
        const Mapping& m = g_maps[i];
        Elf64_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = offset;
        ph.p_vaddr = m.start;
        ph.p_memsz = m.end - m.start;
        ph.p_filesz = m.dumpSize;
        ph.p_flags = (m.readable ? PF_R : 0) | (m.writable ? PF_W : 0) | (m.executable ? PF_X : 0);
        ph.p_align = page;
        w.Put(&ph, sizeof ph);
        offset += m.dumpSize;
    }

    // Notes in the kernel's order: the crashing thread with the process notes, then the
    // others; gdb takes the first thread as the one that crashed.
    bool firstThread = true;
    for (size_t i = 0; i < g_threadCount; ++i) {
        const ThreadRegs& t = g_threads[i];
        if (!t.ready.load(std::memory_order_acquire)) continue;
        const elf_prstatus status = MakeStatus(t, sig, info);
        PutNote(w, NT_PRSTATUS, &status, sizeof status);
        if (firstThread) {
            const elf_prpsinfo process = MakeProcessInfo();
            PutNote(w, NT_PRPSINFO, &process, sizeof process);
            siginfo_t si{};
            if (info) std::memcpy(&si, info, sizeof si);
            else si.si_signo = sig;
            PutNote(w, NT_SIGINFO, &si, sizeof si);
            PutNote(w, NT_AUXV, g_auxv, g_auxvBytes);
            PutFileNote(w);
            firstThread = false;
        }
        PutNote(w, NT_PRFPREG, &t.fpregs, sizeof t.fpregs);
    }
    if (!w.Ok() || w.Offset() != notesOffset + notesSize) return false;

    for (size_t i = 0; i < g_mapCount; ++i) {
        const Mapping& m = g_maps[i];
        if (m.dumpSize && !PutMemory(fd, m, dataOffset)) return false;
        dataOffset += m.dumpSize;
    }
    // The tail may be holes; the file still has its full length.
    while (::ftruncate(fd, static_cast<off_t>(dataOffset)) != 0)
        if (errno != EINTR) return false;
    return true;
}

// ---- the dump file -------------------------------------------------------------------

// Creates the folders of the path one segment at a time; one-character segments are not
// created. Answers false for a path without any separator.
bool CreateFolders(const char* folder) {
    const size_t n = Length(folder);
    bool anySeparator = false;
    for (size_t i = 0; i < n; ++i) anySeparator |= folder[i] == '/';
    if (!anySeparator) return false;
    size_t segmentStart = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && folder[i] != '/') continue;
        if (i - segmentStart > 1) {
            Text t(g_path, sizeof g_path);
            t.Add(folder, i);
            if (t.ok) ::mkdir(g_path, 0700);  // errors ignored: it may exist already
        }
        segmentStart = i + 1;
    }
    return true;
}

// A folder that takes a dump of the whole memory: a folder of this user, or one that
// root keeps for everyone with the sticky bit (/tmp). Another user's folder could swap the
// file under us.
bool OwnFolder(const char* folder) {
    struct stat st{};
    if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::geteuid() || (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0);
}

enum class DumpResult { NoFile, Failed, Written };

// Writes the dump as <folder>/<exe>_<stamp>.dmp through a temporary name.
DumpResult WriteDumpIn(const char* folder, const char* stamp, int sig, const siginfo_t* info,
                       const ucontext_t* context, bool& prepared) {
    if (!folder[0] || !CreateFolders(folder) || !OwnFolder(folder)) return DumpResult::NoFile;
    Text name(g_path, sizeof g_path);
    name.Add(folder).Add("/").Add(g_exeBaseName).Add("_").Add(stamp).Add(".dmp");
    Text temp(g_tempPath, sizeof g_tempPath);
    temp.Add(g_path).Add(".").Digits(static_cast<unsigned long long>(::getpid()), 1).Add(".tmp");
    if (!name.ok || !temp.ok) return DumpResult::NoFile;
    const int fd = ::open(g_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return DumpResult::NoFile;
    if (!prepared) prepared = PrepareCore(context);
    const bool written = prepared && WriteCore(fd, sig, info);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(g_tempPath, g_path) != 0) {
        ::unlink(g_tempPath);
        return DumpResult::Failed;
    }
    return DumpResult::Written;
}

void SayFolder(int line, const char* text, const char* folder) {
    Text t(g_message, sizeof g_message);
    t.Add(text).Add(folder);
    char copy[sizeof g_message];
    std::memcpy(copy, g_message, t.len + 1);
    DiagLine(line, "WriteCrashDump", copy);
}

void WriteCrashDump(int sig, const siginfo_t* info, const ucontext_t* context) {
    if (!kSupported) return;
    long long now = g_pinnedTime.load(std::memory_order_relaxed);
    if (now < 0) {
        timespec ts{};
        if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return;
        now = ts.tv_sec;
    }
    now += g_tzOffset;
    const long long days = (now >= 0 ? now : now - 86399) / 86400;
    const long long secs = now - days * 86400;
    long long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);

    const char* folder = g_dumpFolder;
    if (g_useExeFolder) {
        // No window can be shown safely from here: the folder is named on stderr instead.
        WriteAll(STDERR_FILENO, g_noFolderLine, Length(g_noFolderLine));
        folder = g_exeFolder;
    }
    char stamp[32];
    Text when(stamp, sizeof stamp);
    when.Digits(static_cast<unsigned long long>(year), 4).Digits(month, 2).Digits(day, 2);
    when.Digits(static_cast<unsigned long long>(secs / 3600), 2).Digits(static_cast<unsigned long long>(secs / 60 % 60), 2);
    when.Digits(static_cast<unsigned long long>(secs % 60), 2);

    // A size limit on files must end the write with an error, not the process.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);

    bool prepared = false;
    for (size_t i = 0; i <= g_fallbackCount; ++i) {
        const char* at = i == 0 ? folder : g_fallbacks[i - 1];
        if (!at[0]) continue;
        if (WriteDumpIn(at, stamp, sig, info, context, prepared) == DumpResult::Written) {
            SayFolder(__LINE__, "crash dump written to ", g_path);
            return;
        }
        SayFolder(__LINE__, "no crash dump could be written in ", at);
    }
    DiagLine(__LINE__, __func__, "no crash dump was written anywhere");
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t self = CurrentTid();
    pid_t expected = 0;
    if (g_writer.compare_exchange_strong(expected, self)) {
        WriteCrashDump(sig, info, static_cast<const ucontext_t*>(context));
    } else if (expected != self) {
        // Another thread is writing the dump and will end the process; wait for that.
        for (;;) SleepMs(1000);
    }
    // Hand over to the default action: the signal, now pending, is delivered as soon as
    // this handler returns (a fault would also come back from the faulting instruction).
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    syscall(SYS_tgkill, ::getpid(), self, sig);
    errno = savedErrno;
}

bool ResolveExecutable() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    size_t len = static_cast<size_t>(n);
    exe[len] = 0;
    if (EndsWith(exe, len, " (deleted)")) exe[len -= 10] = 0;
    const char* slash = std::strrchr(exe, '/');
    const char* base = slash ? slash + 1 : exe;
    const size_t folderLen = slash ? static_cast<size_t>(slash - exe) : 0;
    std::memcpy(g_exeFolder, exe, folderLen);
    g_exeFolder[folderLen] = 0;
    if (slash == exe) std::strcpy(g_exeFolder, "/");
    size_t baseLen = Length(base);
    if (const char* dot = std::strrchr(base, '.'); dot && dot != base) baseLen = static_cast<size_t>(dot - base);
    if (baseLen > NAME_MAX) baseLen = NAME_MAX;
    std::memcpy(g_exeBaseName, base, baseLen);
    g_exeBaseName[baseLen] = 0;
    return baseLen > 0;
}

bool SetAlternateStack() {
    // Guard page below the stack, so an overflow of the handler itself faults cleanly.
    const size_t guard = static_cast<size_t>(g_pageSize);
    void* mem = ::mmap(nullptr, kAltStackBytes + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return false;
    ::mprotect(mem, guard, PROT_NONE);
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mem) + guard;
    ss.ss_size = kAltStackBytes;
    return ::sigaltstack(&ss, nullptr) == 0;
}

}  // namespace

void InstallCrashDumpWriter(const std::optional<std::filesystem::path>& folder) {
    if (g_installed.exchange(true)) return;
    if (!kSupported) {
        DIAG_ERROR("crash dumps are not written on this processor architecture");
        return;
    }
    g_pageSize = ::sysconf(_SC_PAGESIZE);
    if (!ResolveExecutable()) {
        DIAG_ERROR("the executable's path is unknown: no crash dumps");
        return;
    }

    std::string dumpFolder;
    if (folder) {
        dumpFolder = folder->string();
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') {
        dumpFolder = tmp;
    } else {
        dumpFolder = "/tmp";
    }
    while (dumpFolder.size() > 1 && dumpFolder.back() == '/') dumpFolder.pop_back();
    if (dumpFolder.size() >= PATH_MAX) {
        DIAG_ERROR("the dump folder's path is too long: no crash dumps");
        return;
    }
    std::memcpy(g_dumpFolder, dumpFolder.c_str(), dumpFolder.size() + 1);
    g_useExeFolder = dumpFolder.empty();
    const std::string first = g_useExeFolder ? std::string(g_exeFolder) : dumpFolder;
    std::string fallbacks[kMaxFallbacks] = {platform::PrivateRuntimeDir().string(), "/tmp"};
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') fallbacks[1] = tmp;
    for (std::string& f : fallbacks) {
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        bool seen = f.empty() || f.size() >= PATH_MAX || f == first;
        for (size_t k = 0; k < g_fallbackCount; ++k) seen |= f == g_fallbacks[k];
        if (!seen) std::memcpy(g_fallbacks[g_fallbackCount++], f.c_str(), f.size() + 1);
    }
    if (g_useExeFolder) {
        const std::string line = diag::FormatLine({diag::kTag, diag::kError, kSource, __LINE__, "WriteCrashDump",
                                                   std::string("no data folder: the crash dump goes to ") + g_exeFolder});
        std::strncpy(g_noFolderLine, line.c_str(), sizeof g_noFolderLine - 1);
    }

    // localtime_r is not safe in a handler: the offset is taken now.
    const time_t now = std::time(nullptr);
    tm local{};
    if (::localtime_r(&now, &local)) g_tzOffset = local.tm_gmtoff;

    g_captureSignal = SIGRTMIN + 4;
    struct sigaction capture{};
    capture.sa_sigaction = OnCaptureSignal;
    capture.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&capture.sa_mask);
    ::sigaction(g_captureSignal, &capture, nullptr);

    if (!SetAlternateStack()) DIAG_WARN("no alternate signal stack: a stack overflow is not written");

    struct sigaction fatal{};
    fatal.sa_sigaction = OnFatalSignal;
    fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&fatal.sa_mask);
    for (int sig : kFatalSignals) sigaddset(&fatal.sa_mask, sig);
    for (int sig : kFatalSignals) ::sigaction(sig, &fatal, nullptr);
}

namespace crashdump {
void PinClockForTesting(time_t when) { g_pinnedTime.store(when, std::memory_order_relaxed); }
}  // namespace crashdump
