#pragma once
// Adding files as custom effects without a dialog (files dropped on the board, the command
// line's --add): each named after its file, with the checks of the "+" button. The file is
// stat'ed and decoded on a thread of its own, one file at a time in the order asked; the
// list is checked again and the effect added on the UI thread, and the main window's custom
// tab follows at once.

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "settings/MoodSettings.h"

struct BoardContext;

struct CustomFileOutcome {
    std::u16string path;
    CustomFileRefusal refusal = CustomFileRefusal::None;
    std::string unplayable;  // why the player cannot decode the file; empty when it can
    std::u16string name;     // once added
    int32_t moodId = 0;      // once added
    bool Added() const { return moodId != 0; }
};

class CustomFileAdder {
public:
    using Done = std::function<void(const CustomFileOutcome&)>;

    explicit CustomFileAdder(BoardContext& app);
    ~CustomFileAdder();  // waits for the file being read, drops the rest
    CustomFileAdder(const CustomFileAdder&) = delete;
    CustomFileAdder& operator=(const CustomFileAdder&) = delete;

    // UI thread. `done` comes later on the UI thread, never before this returns; for a file
    // added, once the settings file holds it (written off the UI thread).
    void Add(std::u16string path, Done done);
    // Files asked for and not yet answered.
    size_t Pending() const { return pending_; }

    // The one of the application (made on first use).
    static CustomFileAdder& Of(BoardContext& app);

private:
    struct Job {
        std::u16string path;
        Done done;
    };
    void Work();
    void Finish(Job job, CustomFileRefusal refusal, std::string unplayable);

    BoardContext& app_;
    QObject context_;  // results cross to the UI thread through it
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    size_t pending_ = 0;
    std::thread worker_;
};
