// One start of the real program in fresh data and runtime folders, on a given X display and
// sound server, with its output in a log file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/InstanceName.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

class ProgramRun {
public:
    // An empty `pulseServer` gives an address where no server answers; `extraEnv` ("NAME=value")
    // comes on top of the usual environment.
    ProgramRun(std::string display, std::string pulseServer, const std::vector<std::string>& args,
               std::vector<std::string> extraEnv = {})
        : display_(std::move(display)),
          pulseServer_(pulseServer.empty() ? "unix:" + (data.Path() / "no-server").string() : std::move(pulseServer)),
          extraEnv_(std::move(extraEnv)) {
        std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
        std::vector<std::string> argv{KORVANE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        process = testsupport::ChildProcess(argv, Env(), log, log);
    }
    std::vector<std::string> Env() const {
        std::vector<std::string> env{"DISPLAY=" + display_,
                "PULSE_SERVER=" + pulseServer_,
                "XDG_DATA_HOME=" + data.Path().string(),
                "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                "HOME=" + data.Path().string(),
                "TMPDIR=" + data.Path().string(),
                "PATH=/usr/bin:/bin",
                "QT_QPA_PLATFORM=xcb"};
        env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
        return env;
    }
    std::filesystem::path DataFolder() const { return data.Path() / "KorvaneRuvo"; }
    std::filesystem::path Settings() const { return DataFolder() / "ruvoconfig.ini"; }
    std::filesystem::path Lock() const { return runtime.Path() / (std::string(kInstanceMutexName) + ".lock"); }
    std::filesystem::path Socket() const { return runtime.Path() / (std::string(kInstanceMutexName) + ".sock"); }
    std::string Log() const { return testsupport::ReadText(log); }

    testsupport::TempDir data, runtime;
    std::filesystem::path log = data.Path() / "program.log";
    testsupport::ChildProcess process;

private:
    std::string display_, pulseServer_;
    std::vector<std::string> extraEnv_;
};
